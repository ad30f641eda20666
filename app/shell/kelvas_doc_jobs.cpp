// The document's work that goes through the main window: view updates, the long data-disc runs
// and the recording jobs.
#include "shell/kelvas_doc.h"

#include "frame/main_frame_ctrl.h"
#include "jobs/audio_write_set_dlg.h"
#include "jobs/copy_write_set_dlg.h"
#include "jobs/data_write_set_dlg.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_list_view.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <cwchar>
#include <vector>

namespace {

// The result of LoadString is not checked: an ID without a string resource gives an empty text,
// and the caller goes on with that.
CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

// Returns the button pressed, which callers compare with IDYES or IDOK. The box has no owner
// window while there is no main window. nID picks the text and is also passed on as the last
// argument.
int Ask(UINT nID, UINT nType)
{
    CWnd* pMain = AfxGetMainWnd();
    return OrvMessageBox(pMain ? pMain->GetSafeHwnd() : nullptr, LoadText(nID), LoadText(AFX_IDS_APP_TITLE), nType, nID);
}

// The row's text in a column of the audio list.
CString RowText(CListCtrl& list, int nRow, int nColumn) { return list.GetItemText(nRow, nColumn); }

// The disc title (0) or artist (1) of the target header bar; empty when unavailable.
CString HeaderText(CMainFrameCtrl* pCtrl, int nIndex)
{
    // The cast gives null for an absent pane or one of another class, so both cases fall through
    // to the empty text. The text is emptied again when GetFieldText fails, in case the call has
    // already written to it.
    CString text;
    if (!pCtrl) return text;
    if (CTargetCtrlWnd* pBar = dynamic_cast<CTargetCtrlWnd*>(pCtrl->GetPane(PANE_TARGET_CTRL)))
        if (!pBar->GetFieldText(text, nIndex)) text.Empty();
    return text;
}

}  // namespace

int CKelvasDoc::UpdateView(int nKind)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return 0;
    tagVIEWUPDATEPARAM param;
    param.nKind = nKind;
    return pCtrl->UpdateView(&param);
}

// Returns 0 on both paths, so the result says nothing about success. The busy state is restored
// rather than cleared, and the controller is given the target drive before it rebuilds the disc.
int CKelvasDoc::RecreateDataDisc()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return 0;
    // A caller that is busy already (a mode applied after a recording) stays busy afterwards.
    const BOOL bWasBusy = pCtrl->IsBusy();
    pCtrl->SetBusy(TRUE);
    m_dataCtrl.SetTargetDrive(GetTargetDrive());
    m_dataCtrl.RecreateDataDisc(GetTargetDrive());
    pCtrl->SetBusy(bWasBusy);
    return 0;
}

int CKelvasDoc::AddFilesToDataDisc(CMapStringToString* pItems)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pItems || !pCtrl) return 0;
    const BOOL bWasBusy = pCtrl->IsBusy();
    pCtrl->SetBusy(TRUE);
    int result = m_dataCtrl.AddItems(pItems);
    pCtrl->SetBusy(bWasBusy);
    return result;
}

// Counts characters, without terminators, in the same header fields and columns 1 and 3 that
// WriteAudioCd sends. With a header of 5 and 6 characters and two rows of 10 and 8 each, the total
// is 11 + 18 + 18 = 47. An empty list gives 0 even when the header has text.
int CKelvasDoc::GetCdTextLength()
{
    if (!m_pAudioList) return 0;
    CListCtrl& list = m_pAudioList->GetListCtrl();
    const int rows = list.GetItemCount();
    if (rows == 0) return 0;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    int total = HeaderText(pCtrl, 0).GetLength() + HeaderText(pCtrl, 1).GetLength();
    for (int i = 0; i < rows; ++i) total += RowText(list, i, 1).GetLength() + RowText(list, i, 3).GetLength();
    return total;
}

int CKelvasDoc::WriteAudioCd(CAudioWriteSetDlg* pSettings)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl || !pSettings || !m_pAudioList) return 0;
    CListCtrl& list = m_pAudioList->GetListCtrl();
    const int rows = list.GetItemCount();
    if (rows == 0) return 0;
    // A total of exactly 3000 still passes. Above that, Yes gives up the job so that the names can
    // be shortened, while any other answer goes on without CD-Text and clears the flag in the
    // caller's settings.
    if (pSettings->bCdText && GetCdTextLength() > 3000) {
        if (Ask(IDS_ASK_CDTEXT_TOO_LONG, MB_YESNO | MB_ICONINFORMATION) == IDYES) return 0;
        pSettings->bCdText = 0;
    }
    // Names travel with their tracks: a row that gives no file drops its names too, so later
    // tracks keep their own CD-Text.
    CList<CString> paths;
    // Entry 0 of both lists belongs to the disc, so track n has its names at index n and each list
    // is one longer than the list of paths.
    std::vector<CString> titles{HeaderText(pCtrl, 0)}, artists{HeaderText(pCtrl, 1)};
    for (int i = 0; i < rows; ++i) {
        const tagTARGETLISTITEM* pItem = reinterpret_cast<const tagTARGETLISTITEM*>(list.GetItemData(i));
        // A row without an item list, or with an empty one, ends the whole job. A row whose item
        // merely has no file system path is skipped below.
        if (!pItem || !pItem->pidl || pItem->pidl->mkid.cb == 0) return 0;
        wchar_t path[MAX_PATH] = {};
        if (!::SHGetPathFromIDListW(pItem->pidl, path)) continue;
        paths.AddTail(path);
        titles.push_back(RowText(list, i, 1));
        artists.push_back(RowText(list, i, 3));
    }
    const int target = pSettings->nTargetDrive ? pSettings->nTargetDrive : GetTargetDrive();
    // The write goes where the user confirmed the disc: the document's target drive.
    m_audioCtrl.SetTargetDrive(GetTargetDrive() ? GetTargetDrive() : target);
    if (paths.IsEmpty()) return 0;
    if (!pSettings->bCdText) return m_audioCtrl.WriteAudioCd(paths, nullptr, nullptr, 0, 0, FALSE);
    // Copies the texts into separately allocated buffers, each with room for its terminator: a
    // title of 5 characters takes 6. The arrays carry no length, so the matching vector's size has
    // to go to FreeCdTextArray.
    auto toArray = [](const std::vector<CString>& texts) {
        wchar_t** out = new wchar_t*[texts.size()];
        for (size_t i = 0; i < texts.size(); ++i) {
            out[i] = new wchar_t[texts[i].GetLength() + 1];
            wcscpy(out[i], texts[i]);
        }
        return out;
    };
    wchar_t** ppTitles = toArray(titles);
    wchar_t** ppArtists = toArray(artists);
    const int twoByte = pSettings->b2ByteCdText;
    BOOL result = m_audioCtrl.WriteAudioCd(paths, &ppTitles, &ppArtists, twoByte ? 0x69 : 0x09, twoByte, TRUE);
    CORVAudioCtrl::FreeCdTextArray(ppTitles, (int)titles.size());
    CORVAudioCtrl::FreeCdTextArray(ppArtists, (int)artists.size());
    return result;
}

// File system and data mode are set only when the write state is neither merge nor imported; in
// those two states the controller keeps what it has. Closing the disc gives method 2 there and 3
// otherwise, and leaving it open gives 1 in both cases.
int CKelvasDoc::WriteDataDisc(tagDATASETPARAM* pSettings)
{
    if (!pSettings) return 0;
    int method;
    if (m_nWriteState == WRITESTATE_MERGE || m_nWriteState == WRITESTATE_IMPORTED) {
        method = pSettings->bCloseDisc ? 2 : 1;
    } else {
        tagDRIVEPARAM record;
        if (GetDriveRecord(GetTargetDrive(), &record)) {
            const DWORD media = record.mediaInfo.Media;
            // The masks are tested in order and the first match decides. Each group accepts only
            // its own file system values and replaces others with its default: a CD setting of 2
            // becomes 1, a DVD setting of 1 becomes 3. Without a drive record or a matching bit,
            // both settings stay as they were.
            if (media & 0x6) {
                int fs = pSettings->nCdFileSystem;
                m_dataCtrl.SetFileSystem(fs == 1 || fs == 3 ? fs : 1);
                int dm = pSettings->nCdDataMode;
                m_dataCtrl.SetDataMode(dm == 1 || dm == 2 ? dm : 1);
            } else if (media & 0xE390) {
                int fs = pSettings->nDvdFileSystem;
                m_dataCtrl.SetFileSystem(fs == 2 || fs == 3 ? fs : 3);
                m_dataCtrl.SetDataMode(1);
            } else if (media & 0xA0000) {
                int fs = pSettings->nHdDvdFileSystem;
                m_dataCtrl.SetFileSystem(fs == 4 || fs == 5 ? fs : 4);
                m_dataCtrl.SetDataMode(1);
            }
        }
        method = pSettings->bCloseDisc ? 3 : 1;
    }
    m_dataCtrl.SetWriteMethod(method);
    m_dataCtrl.SetCompareMode(pSettings->nVerifyMode);
    // The disc confirmed for the job lies in the document's target drive.
    const int target = GetTargetDrive() ? GetTargetDrive() : pSettings->nTargetDrive;
    m_dataCtrl.SetTargetDrive(target);
    return m_dataCtrl.WriteDataDisc();
}

// The copy controller leaves its text in a member, which is copied out whatever the result, so the
// caller gets the text after a FALSE too. The three builders below work the same way.
BOOL CKelvasDoc::BuildSourceDiscText(CString* pText)
{
    if (!pText) {
        Report(2438);
        return FALSE;
    }
    // Zeroed first because the lookup's result is not checked: a drive missing from the list must
    // not pass on indeterminate fields.
    tagDRIVEPARAM source = {};
    GetDriveRecord(GetSourceDrive(), &source);
    BOOL result = m_copyCtrl.SourceDiscInfo(&source, &m_sourceTracks);
    *pText = m_copyCtrl.m_strSourceInfo;
    return result;
}

BOOL CKelvasDoc::BuildBackupTargetText(CString* pSource, CString* pTarget)
{
    if (!pSource) {
        Report(2463);
        return FALSE;
    }
    if (!pTarget) {
        Report(2468);
        return FALSE;
    }
    tagDRIVEPARAM source = {}, target = {};
    GetDriveRecord(GetSourceDrive(), &source);
    GetDriveRecord(GetTargetDrive(), &target);
    BOOL result = m_copyCtrl.BackupTargetInfo(&source, &target);
    *pSource = m_copyCtrl.m_strTargetStatus;
    *pTarget = m_copyCtrl.m_strTargetList;
    return result;
}

int CKelvasDoc::BuildDiscToImageText(CString* pText)
{
    if (!pText) {
        Report(2492);
        return 0;
    }
    tagDRIVEPARAM source = {};
    GetDriveRecord(GetSourceDrive(), &source);
    int result = m_copyCtrl.ImageTargetInfo(&source, &m_sourceTracks);
    *pText = m_copyCtrl.m_strTargetStatus;
    return result;
}

BOOL CKelvasDoc::BuildImageRecordText(CString* pText)
{
    if (!pText) {
        Report(2515);
        return FALSE;
    }
    tagDRIVEPARAM target = {};
    GetDriveRecord(GetTargetDrive(), &target);
    BOOL result = m_copyCtrl.ImageFileInfo(&target, &m_sourceTracks);
    *pText = m_copyCtrl.m_strTargetStatus;
    return result;
}

// Returns IDCANCEL when a precondition fails, the declined answer when the user says no, and
// otherwise the copy controller's own result. Both flags tested first must already be set on the
// controller, as nothing here sets them.
int CKelvasDoc::RunCopyJob(CCopyWriteSetDlg* pSettings, int nMode)
{
    if (!m_copyCtrl.m_bSourceSupported || !m_copyCtrl.m_bReadyToStart) return IDCANCEL;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return IDCANCEL;
    CString folder;
    // Only jobs that store an image need the space check: a backup within one drive, and disc to
    // image. A backup between two drives leaves the folder empty and skips it.
    if (nMode == MODE_DISC_BACKUP && GetSourceDrive() == GetTargetDrive())
        folder = pCtrl->m_appOptions.strTempPath;
    else if (nMode == MODE_DISC_TO_IMAGE)
        folder = m_copyCtrl.m_strImagePath;
    if (!folder.IsEmpty()) {
        wchar_t root[MAX_PATH] = {};
        // One character less than the buffer is copied, so the zeroed last element always ends the
        // string.
        wcsncpy(root, folder, MAX_PATH - 1);
        if (::PathStripToRootW(root)) {
            CGeneralUtil util;
            ULONGLONG freeBytes = 0;
            // Free space equal to the source size is refused as well. If the root or the free
            // space cannot be determined, the job goes on unchecked.
            if (util.GetFreeDiskSpace(root, &freeBytes) && freeBytes <= m_copyCtrl.m_ullSourceSize) {
                Ask(IDS_MSG_15207, MB_ICONEXCLAMATION);
                return IDCANCEL;
            }
        }
    }
    m_copyCtrl.m_nMode = nMode;
    // Disc to image reads nothing from the settings, so it alone may pass null; the other two
    // modes take the verify flag from them.
    if (!pSettings && nMode != MODE_DISC_TO_IMAGE) {
        Report(2638);
        return IDCANCEL;
    }
    int answer;
    switch (nMode) {
    case MODE_DISC_BACKUP:
        answer = Ask(IDS_ASK_START_BACKUP, MB_OKCANCEL | MB_ICONQUESTION);
        if (answer != IDOK) return answer;
        m_copyCtrl.m_bCompare = pSettings->m_bVerify;
        m_copyCtrl.m_strTempFolder = pCtrl->m_appOptions.strTempPath;
        return (int)m_copyCtrl.BackupDisc(GetSourceDrive(), GetTargetDrive());
    case MODE_DISC_TO_IMAGE: {
        CString path = m_copyCtrl.m_strImagePath;
        // An .iso name, in any letter case, is refused while m_bIsoFile is clear. The user must
        // then agree to browse for another file, and cancelling either step ends the job.
        if (!m_copyCtrl.m_bIsoFile && path.GetLength() >= 4 && path.Right(4).CompareNoCase(L".iso") == 0) {
            answer = Ask(IDS_ASK_ISO_NOT_POSSIBLE, MB_OKCANCEL | MB_ICONQUESTION);
            if (answer != IDOK) return IDCANCEL;
            if (!pCtrl->BrowseImageFile(1)) return IDCANCEL;
        }
        answer = Ask(IDS_ASK_START_DISC_TO_IMAGE, MB_OKCANCEL | MB_ICONQUESTION);
        if (answer != IDOK) return answer;
        return (int)m_copyCtrl.CreateImage(GetSourceDrive());
    }
    case MODE_IMAGE_TO_DISC:
        answer = Ask(IDS_ASK_START_IMAGE_TO_DISC, MB_OKCANCEL | MB_ICONQUESTION);
        if (answer != IDOK) return answer;
        m_copyCtrl.m_bCompare = pSettings->m_bVerify;
        return (int)m_copyCtrl.WriteImage(GetTargetDrive());
    default:
        return IDCANCEL;
    }
}
