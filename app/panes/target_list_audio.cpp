// The audio mode of the target list: the tracks of the audio CD being compiled, from files and
// from CD tracks, their CD-Text titles and artists, their order and the preview.
#include "panes/target_list_view.h"

#include "controls/small_controls.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/audio_tag_reader.h"
#include "jobs/audio_track_dlgs.h"
#include "jobs/file_ripping_dlg.h"
#include "jobs/my_direct_show.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <vector>

using headerbar::LoadText;

namespace {

// This limit, the most tracks an audio CD can hold, caps both the rows of the list and the track
// number read from a ".cda" name.
const int kMaxTracks = 99;
const UINT kCellEditorId = 1001;
// DirectShow counts time in units of 100 nanoseconds, so a duration is divided by this to get
// seconds.
const LONGLONG kUnitsPerSecond = 10000000;

// The error code is whatever the thread's last Win32 call left, so call this before another API
// call can overwrite it.
void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

int Inform(HWND hOwner, UINT nID, const CString& strText)
{
    return OrvMessageBox(hOwner, strText, LoadText(AFX_IDS_APP_TITLE), MB_ICONINFORMATION, nID);
}

// The ANSI code pages of Japanese (932), Simplified Chinese (936), Korean (949) and Traditional
// Chinese (950), which have double-byte characters.
bool IsEastAsianCodePage()
{
    const UINT acp = ::GetACP();
    return acp == 932 || acp == 936 || acp == 949 || acp == 950;
}

CString FullWidth(const CString& text) { return CGeneralUtil().LocaleMapString(text, LCMAP_FULLWIDTH); }
CString HalfWidth(const CString& text) { return CGeneralUtil().LocaleMapString(text, LCMAP_HALFWIDTH); }
BOOL HasDbcs(const CString& text) { return CGeneralUtil().HasDbcsLeadByte(text); }

// Full-width where the code page has such characters, half-width elsewhere.
CString ByCodePage(const CString& text) { return IsEastAsianCodePage() ? FullWidth(text) : HalfWidth(text); }

// A title or artist taken over without asking: bAdding picks the single-byte rule of a new track.
CString WidthRule(const CString& text, int nMode, bool bAdding)
{
    // In single-byte mode a new track's text with double-byte characters is dropped and other text
    // is kept as it is, while existing text is mapped to half-width instead. Switching CD-Text off
    // yields an empty string, and an unknown mode leaves the text alone.
    switch (nMode) {
    case CDTEXT_DOUBLE_BYTE:
        return ByCodePage(text);
    case CDTEXT_SINGLE_BYTE:
        if (bAdding) return HasDbcs(text) ? CString() : text;
        return HalfWidth(text);
    case CDTEXT_OFF:
        return CString();
    default:
        return text;
    }
}

// Returns an empty string for a null item and for one without a file system path, such as a
// virtual folder. Callers test for that instead of an error code.
CString PathOf(const ITEMIDLIST* pidl)
{
    wchar_t path[MAX_PATH] = L"";
    if (!pidl || !::SHGetPathFromIDListW(pidl, path)) return CString();
    return path;
}

// A zero size in the first entry is the list's terminator, so such an ID names no item below the
// root.
bool IsEmptyId(const ITEMIDLIST* pidl) { return !pidl || pidl->mkid.cb == 0; }

// A ".cda" entry's track: what follows the name's first five characters must be one or two
// decimal digits, 1-99; 0 for anything else.
int CdaTrackNumber(const CString& strPath)
{
    // With no backslash ReverseFind gives -1, so Mid(0) keeps the whole string. "D:\Track07.cda"
    // becomes "Track07", seven characters long; the digits at positions 5 and 6 give 0 * 10 + 7 =
    // 7. "Track7" gives 7 as well, while "Track00" fails the range test and gives 0.
    CString name = strPath.Mid(strPath.ReverseFind(L'\\') + 1);
    const int dot = name.ReverseFind(L'.');
    if (dot >= 0) name = name.Left(dot);
    if (name.GetLength() < 6 || name.GetLength() > 7) return 0;
    int nTrack = 0;
    for (int i = 5; i < name.GetLength(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return 0;
        nTrack = nTrack * 10 + (name[i] - L'0');
    }
    return nTrack >= 1 && nTrack <= kMaxTracks ? nTrack : 0;
}

// A WAV the program made that no row took: it must not stay in the temporary folder.
void DropTempWav(const CString& strPath)
{
    // For a track added from the user's own file the path is empty, and nothing is deleted.
    if (!strPath.IsEmpty()) ::DeleteFileW(strPath);
}

bool IsLowQuality(const CString& strExt, const tagAUDIOFILEINFO& info)
{
    // The order of the tests matters, and strExt must already be lower case. An MP3 is never
    // questioned, and neither is a WAV in CD format, where 44100 samples * 16 bits * 2 channels =
    // 1411200 bits per second. A mono WAV at 44100 Hz and 16 bits has 705600 and counts as low.
    if (strExt == L".mp3") return false;
    if (strExt == L".wav" && info.dwBitRate == 1411200 && info.wBitsPerSample == 16 && info.dwChannels == 2 && info.dwSampleRate == 44100)
        return false;
    if (info.dwSampleRate < 44100) return true;
    if (strExt == L".wav" && info.dwBitRate < 1411200) return true;
    if (strExt == L".wma" && info.dwBitRate < 96000) return true;
    return false;
}

// Orders count from 0 in the code and from 1 on screen, so order 0 is shown as track 1.
CString TrackText(int nOrder)
{
    CString text;
    text.Format(LoadText(IDS_CD_TRACK_FORMAT), nOrder + 1);
    return text;
}

CString PlayTimeText(DWORD dwLength)
{
    CString text;
    // Lengths are in CD frames, 75 to a second, shown as minutes:seconds.frames. 4537 frames are
    // 60 seconds and 37 frames, shown as "1:00.37". A length of 0 leaves the cell empty.
    if (dwLength) text.Format(L"%ld:%02ld.%02ld", (long)(dwLength / 75 / 60), (long)(dwLength / 75 % 60), (long)(dwLength % 75));
    return text;
}

}  // namespace

// ---------------------------------------------------------------- adding tracks

int CTargetListView::AddAudioTrack(ITEMIDLIST* pidl, int nInsert, int nTrack)
{
    // The result tells a batch whether to go on: 0 ends it, 1 lets the next item follow. The limit
    // is tested first, so a full list neither stops the preview nor rips anything.
    CListCtrl& list = GetListCtrl();
    if (list.GetItemCount() >= kMaxTracks) {
        Inform(m_hWnd, IDS_MSG_15029, LoadText(IDS_MSG_15029));
        return 0;
    }
    // nTrack is -1 when the caller has no track number to give; then the item itself must say what
    // to add.
    if (IsEmptyId(pidl) && nTrack == -1) return 0;
    CString strPath = PathOf(pidl);
    CString strTitle, strArtist;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return 0;
    }
    if (strPath.IsEmpty()) return 0;
    // The extension is lower-cased once here, because the comparisons below and in IsLowQuality
    // are case-sensitive.
    CString strExt = strPath.Right(4);
    strExt.MakeLower();
    const bool bAudioFile = strExt == L".wav" || strExt == L".mp3" || strExt == L".wma";
    // A path with some other extension gets through only with a track number. It then serves for
    // its drive letter, and the number picks the track to rip.
    if (!bAudioFile && strExt != L".cda" && nTrack == -1) return 0;
    // Only what may become a track stops the preview.
    if (pCtrl->GetPlayerState() == 2) pCtrl->PlayerCommand(PLAYER_STOP, nullptr, -1, 1);
    // The document is needed for CD tracks only: they are read and ripped through it.
    CKelvasDoc* pDoc = GetAppDocument();

    const CString strTempFolder = pCtrl->m_appOptions.strTempPath;
    // Empty for the user's own audio file. Both the clean-up in refuse and the row's bTempWav flag
    // go by this string.
    CString strTempWav;  // the WAV this call made; deleted on every path where no row takes it
    ITEMIDLIST* pidlWav = nullptr;
    tagAUDIOFILEINFO info;
    if (strExt == L".cda" || !bAudioFile) {
        if (!pDoc) {
            Report(__LINE__);
            return 0;
        }
        // Drives are numbered from 1 for A, so a path on "D:\" gives 4.
        const int nDrive = ::towupper(strPath[0]) - L'A' + 1;
        const int nDiscType = pDoc->GetAudioDiscType(nDrive);
        if (nDiscType == 0) {
            Inform(m_hWnd, IDS_MSG_15261, LoadText(IDS_MSG_15261));
            return 0;
        }
        DWORD dwIgnored = 0;
        if (strExt == L".cda") {
            pDoc->LoadSourceCdTrackNames(1, nDrive);
            pDoc->GetCdaTrackInfo(strPath, &strTitle, &strArtist, &dwIgnored);
            // The number in the file name replaces the one passed in; a name without a valid
            // number ends the batch before anything is ripped.
            nTrack = CdaTrackNumber(strPath);
            if (nTrack == 0) return 0;
        } else {
            // Disc type 3 looks its tracks up from 0 and the others use the number as given, so
            // track 5 is asked for as 4 on type 3. The ripping below takes the unshifted number in
            // both cases.
            pDoc->GetSourceTrackInfo(nDiscType == 3 ? nTrack - 1 : nTrack, &strTitle, &strArtist, &dwIgnored);
        }
        // From here on the ripped WAV stands in for the CD track: pidl and strPath are switched to
        // it, so the icon, the length and the path column all come from the WAV.
        strTempWav = pDoc->RipSourceTrack(nTrack, nDrive, strTempFolder);
        if (strTempWav.IsEmpty()) return 0;
        pidlWav = PathToItemIdList(strTempWav);
        pidl = pidlWav;
        strPath = strTempWav;
    } else {
        wchar_t root[MAX_PATH] = L"";
        // An audio file lying on a CD-ROM volume is refused with a message, which also ends the
        // batch.
        if (::GetVolumePathNameW(strPath, root, MAX_PATH) && ::GetDriveTypeW(root) == DRIVE_CDROM) {
            Inform(m_hWnd, IDS_MSG_15185, LoadText(IDS_MSG_15185));
            return 0;
        }
        LONGLONG llDuration = 0;
        const HRESULT hr = CMyDirectShow::GetPlaybackTime(&llDuration, strPath);
        const BOOL bRead = CAudioTagReader().ReadFileInfo(strPath, &info);
        // Both readers must succeed: the tags have to be read and the playing time must be above
        // zero. Only S_OK counts, so another success code such as S_FALSE is refused too.
        if (!bRead || llDuration <= 0 || hr != S_OK) {
            CWnd* pMain = AfxGetMainWnd();
            Inform(pMain ? pMain->m_hWnd : m_hWnd, IDS_MSG_15263,
                   LoadText(IDS_MSG_15263) + L"\n\n" + LoadText(IDS_MSG_15174) + L"\n" + strPath);
            return 0;
        }
        if (IsLowQuality(strExt, info)) {
            // The prompt object lives on between files, because it holds the yes-to-all answer.
            // Once that is set, later low-quality files are added without a question.
            if (!m_pRatePrompt) NewRatePrompt();
            CAudioRateDlg* pPrompt = static_cast<CAudioRateDlg*>(m_pRatePrompt);
            if (!pPrompt->m_bYesToAll) {
                pPrompt->SetFileName(LoadText(IDS_MSG_15174) + L"\n" + strPath);
                // Ours while it is on screen: a batch that starts meanwhile (a command pumped by
                // the modal loop) makes a prompt of its own instead of deleting this one.
                m_pRatePrompt = nullptr;
                const INT_PTR answer = pPrompt->DoModal();
                // Normally the prompt goes back into the member, so that its yes-to-all holds for
                // the next file. If another batch has put its own prompt there meanwhile, that one
                // stays and this one is deleted, which leaves one owner for each.
                if (!m_pRatePrompt) m_pRatePrompt = pPrompt;
                else delete pPrompt;
                // Declining one file returns 0 and so ends the whole batch, not just this file.
                // Rows added before it stay.
                if (answer != IDOK) return 0;
            }
        }
    }

    // From here on the row owns the item ID's copy and the WAV; until then both are ours to drop.
    auto refuse = [&](int nResult) {
        // The lambda captures by reference and so sees the values at the time of the call. For the
        // user's own file both are empty, and it merely passes the result on.
        if (pidlWav) ::CoTaskMemFree(pidlWav);
        DropTempWav(strTempWav);
        return nResult;
    };
    // This also catches a ripped WAV for which no item ID could be made; the file is deleted
    // again.
    if (IsEmptyId(pidl)) return refuse(0);
    SHFILEINFOW shell{};
    // SHGFI_PIDL makes the shell read the first argument as an item ID instead of a path string.
    // SHGFI_ICON hands out an icon that the caller must destroy.
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_ATTRIBUTES | SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_ICON | SHGFI_PIDL | SHGFI_SMALLICON;
    // The result 1 skips this item without adding a row, and lets the batch go on.
    if (!::SHGetFileInfoW((LPCWSTR)pidl, 0, &shell, sizeof shell, flags)) return refuse(1);
    if (shell.hIcon) ::DestroyIcon(shell.hIcon);
    // The structure is copied into the row's item below, which must not carry the handle of a
    // destroyed icon. The row draws by the image list index, which remains valid.
    shell.hIcon = nullptr;

    DWORD dwLength = 0;
    if (!strTempWav.IsEmpty()) {
        if (!pDoc->GetWaveDataLength(strPath, &dwLength)) dwLength = 0;
    } else {
        // Whole seconds are taken before the change to frames: 2009000000 units give 200 seconds,
        // and 200 * 75 = 15000 frames.
        LONGLONG llDuration = 0;
        if (CMyDirectShow::GetPlaybackTime(&llDuration, strPath) == S_OK && llDuration > 0)
            dwLength = (DWORD)(llDuration / kUnitsPerSecond) * 75;
    }
    // A track whose length cannot be had cannot be written.
    if (dwLength == 0) return refuse(0);

    tagTARGETLISTITEM* pItem = static_cast<tagTARGETLISTITEM*>(m_pMalloc ? m_pMalloc->Alloc(sizeof *pItem) : ::CoTaskMemAlloc(sizeof *pItem));
    // The row needs a copy of its own, since the ID passed in stays the caller's and the one made
    // for the ripped WAV is freed below.
    ITEMIDLIST* pidlCopy = ::ILClone(pidl);
    if (!pItem || !pidlCopy) {
        if (pItem) ::CoTaskMemFree(pItem);
        if (pidlCopy) ::ILFree(pidlCopy);
        Report(__LINE__);
        return refuse(0);
    }
    ::ZeroMemory(pItem, sizeof *pItem);
    const int nCount = list.GetItemCount();
    // A negative position or one past the end appends. With 5 rows, -1 and 9 both become 5, while
    // 2 is kept.
    const int nAt = nInsert < 0 || nInsert > nCount ? nCount : nInsert;
    pItem->nOrder = nAt;
    pItem->pidl = pidlCopy;
    pItem->smallInfo = shell;
    pItem->largeInfo.iIcon = shell.iIcon;
    pItem->dwLength = dwLength;
    // ConvertTracksToWav goes by this flag: a row that has it needs no conversion, only a check
    // that its WAV can be opened.
    pItem->bTempWav = !strTempWav.IsEmpty();

    // The item is attached as the row's LPARAM, and the other methods get it back with
    // GetItemData. If the insertion fails, no row holds the item, so it is freed here.
    const int nRow = list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, nAt, TrackText(nAt), 0, 0, shell.iIcon, (LPARAM)pItem);
    if (nRow < 0) {
        ::ILFree(pidlCopy);
        ::CoTaskMemFree(pItem);
        Report(__LINE__);
        return refuse(0);
    }
    // The row has its own clone, so only the ID is freed. The WAV itself stays, as the row now
    // depends on it.
    if (pidlWav) ::CoTaskMemFree(pidlWav);
    // The sum is kept in frames and grows only once the row exists. Batch callers pass it to
    // UpdateCompilationSize once at their end.
    m_ullAudioTotal += dwLength;
    // An insertion in the middle pushes the later rows down, so their order and shown number are
    // set again. Inserting at 2 into 5 rows renumbers rows 2 to 5.
    for (int i = nInsert < 0 ? 0 : nRow; i < list.GetItemCount(); ++i) {
        if (tagTARGETLISTITEM* p = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(i))) p->nOrder = i;
        list.SetItemText(i, 0, TrackText(i));
    }
    const int nTextMode = pCtrl->GetCdTextMode();
    // What the disc supplied wins; next comes the file's own tag, and last its ID3 value.
    if (strTitle.IsEmpty()) strTitle = !info.strTitle.IsEmpty() ? info.strTitle : info.strId3Title;
    if (strArtist.IsEmpty()) strArtist = !info.strArtist.IsEmpty() ? info.strArtist : info.strId3Artist;
    // The adding rule is used, so a batch is never held up by a CD-Text question. In single-byte
    // mode a double-byte title is left empty instead.
    list.SetItemText(nRow, 1, WidthRule(strTitle, nTextMode, true));
    list.SetItemText(nRow, 2, PlayTimeText(dwLength));
    list.SetItemText(nRow, 3, WidthRule(strArtist, nTextMode, true));
    // Column 4 keeps the path the track was added from, which ConvertTracksToWav reads later.
    // Column 5 holds the program's WAV and stays empty until there is one; for a ripped track both
    // columns show the same path.
    list.SetItemText(nRow, 4, strPath);
    list.SetItemText(nRow, 5, strTempWav);
    UpdatePlayerCommandState();
    return 1;
}

void CTargetListView::NewRatePrompt()
{
    // A new object forgets an earlier yes-to-all, so each batch started from AddSourceItems asks
    // afresh. Deleting a null pointer does nothing.
    delete m_pRatePrompt;
    m_pRatePrompt = new CAudioRateDlg(this);
}

int CTargetListView::AddSourceItems(CList<ITEMIDLIST*>* pItems)
{
    if (m_nMode != MODE_AUDIO_CD || !pItems) return 0;
    NewRatePrompt();
    // Drawing is off during the batch, because each added row also renumbers others. There is no
    // return between here and SetRedraw(TRUE), which would otherwise leave the list frozen.
    SetRedraw(FALSE);
    int nResult = 1;
    // The first 0 ends the loop, and the rows added so far remain. An empty list of items returns
    // 1.
    for (POSITION pos = pItems->GetHeadPosition(); pos && nResult;) nResult = AddAudioTrack(pItems->GetNext(pos), -1, -1);
    SetRedraw(TRUE);
    Invalidate();
    // The size is updated after a stopped batch too, since some rows may have been added before it
    // ended.
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->UpdateCompilationSize(m_ullAudioTotal);
    return nResult;
}

int CTargetListView::AddDraggedTracks(CList<tagDRAGDROPPARAM>* pList)
{
    if (!pList || pList->IsEmpty()) return 0;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return 0;
    }
    // Both states are set for the whole loop and taken back in reverse order. An early return
    // added in between would leave them on.
    pCtrl->SetBusy(TRUE);
    pCtrl->SetJobRunning(TRUE);
    int nResult = 1;
    for (POSITION pos = pList->GetHeadPosition(); pos && nResult;) {
        // The reference points into the list itself, so the list may be emptied only after the
        // loop.
        const tagDRAGDROPPARAM& param = pList->GetNext(pos);
        nResult = AddAudioTrack(param.pidl, -1, param.nTrack);
    }
    pCtrl->SetJobRunning(FALSE);
    pCtrl->SetBusy(FALSE);
    pCtrl->UpdateCompilationSize(m_ullAudioTotal);
    pCtrl->ClearDragDropList();
    // The list handed in may be the controller's own, which the clear has emptied already.
    pList->RemoveAll();
    return nResult;
}

// ---------------------------------------------------------------- order

void CTargetListView::RenumberTracks()
{
    if (m_nMode != MODE_AUDIO_CD) return;
    CListCtrl& list = GetListCtrl();
    // The rows' present positions become their order, which closes the gaps left by removed rows:
    // orders 0, 2, 3 turn into 0, 1, 2.
    for (int i = 0; i < list.GetItemCount(); ++i) {
        if (tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(i))) pItem->nOrder = i;
        list.SetItemText(i, 0, TrackText(i));
    }
    list.SortItems(&CTargetListView::CompareTrackOrder, 0);
    UpdatePlayerCommandState();
}

int CALLBACK CTargetListView::CompareTrackOrder(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    // The sorts in this class's audio code pass 0; any other value makes all rows equal.
    if (lParamSort) return 0;
    const tagTARGETLISTITEM* p1 = reinterpret_cast<const tagTARGETLISTITEM*>(lParam1);
    const tagTARGETLISTITEM* p2 = reinterpret_cast<const tagTARGETLISTITEM*>(lParam2);
    if (!p1 || !p2) {
        Report(__LINE__);
        return 0;
    }
    return p1->nOrder < p2->nOrder ? -1 : p1->nOrder > p2->nOrder ? 1 : 0;
}

int CTargetListView::MoveSelectedTracks(int nWhere)
{
    // Moves the selected tracks to the top (0), up by one (1), down by one (2) or to the bottom
    // (3). They end up as one block in their old sequence, even if they were scattered. The new
    // order is worked out for every row first, and then one sort puts the rows in place.
    CListCtrl& list = GetListCtrl();
    const int nCount = list.GetItemCount();
    std::vector<bool> selected((size_t)nCount, false);
    int k = 0, nFirst = -1, nLast = -1;
    // One pass collects the selection flags, the first and last selected row and their number k,
    // from which all target positions follow.
    for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0 && row < nCount; row = list.GetNextItem(row, LVNI_SELECTED)) {
        selected[(size_t)row] = true;
        if (nFirst < 0) nFirst = row;
        nLast = row;
        ++k;
    }
    if (k == 0 || nWhere < 0 || nWhere > 3) return 0;
    std::vector<int> orders((size_t)nCount);
    int r = 0, above = 0;  // r: the selected row's rank; above: selected rows above row i
    for (int i = 0; i < nCount; ++i) {
        int& order = orders[(size_t)i];
        if (selected[(size_t)i]) {
            switch (nWhere) {
            case 0: order = r; break;
            // The block starts one row above the first selected one, or stays at the top. With
            // rows A B C D E and B and D selected, B gets 0 and D gets 1.
            case 1: order = nFirst == 0 ? r : nFirst - 1 + r; break;
            // The block ends one row below the last selected one, or stays at the bottom. With B
            // and D of A B C D E selected, nLast is 3 and k is 2, so B gets 3 and D gets 4.
            case 2: order = nLast == nCount - 1 ? nCount - k + r : nLast + 1 - (k - 1) + r; break;
            default: order = nCount - k + r; break;
            }
            ++r;
            ++above;
            continue;
        }
        switch (nWhere) {
        case 0: order = i + k - above; break;
        // Rows above the block's new place keep their order; the others make room for the selected
        // rows still to come. In A B C D E with B and D moving up, A gets 0 + 2 - 0 = 2, C gets 2
        // + 2 - 1 = 3 and E stays 4.
        case 1: order = i < nFirst - 1 ? i : i + k - above; break;
        // Rows below the block's new place stay, and the others close up over the selected rows
        // above them. In the same example moving down, A stays 0, C gets 2 - 1 = 1 and E gets 4 -
        // 2 = 2.
        case 2: order = i > nLast + 1 ? i : i - above; break;
        default: order = i - above; break;
        }
    }
    for (int i = 0; i < nCount; ++i) {
        tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(i));
        if (!pItem) {
            Report(__LINE__);
            return 0;
        }
        pItem->nOrder = orders[(size_t)i];
        // The final number is written while the row is still in its old place; the sort then
        // carries it along with the other columns.
        list.SetItemText(i, 0, TrackText(pItem->nOrder));
    }
    list.SortItems(&CTargetListView::CompareTrackOrder, 0);
    return 1;
}

// ---------------------------------------------------------------- preview

CString CTargetListView::AudioRowPath(int nRow)
{
    // The item's own ID comes first, because it points to the WAV once a track has been ripped or
    // converted. Column 4 is the fallback when the ID gives no path.
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(GetListCtrl().GetItemData(nRow));
    CString strPath = pItem ? PathOf(pItem->pidl) : CString();
    if (strPath.IsEmpty()) strPath = GetListCtrl().GetItemText(nRow, 4);
    return strPath;
}

void CTargetListView::UpdatePlayerCommandState()
{
    if (m_nMode != MODE_AUDIO_CD) return;
    CKelvasApp* pApp = dynamic_cast<CKelvasApp*>(AfxGetApp());
    if (!pApp) return;
    // Every audio row is playable.
    const int nRows = GetListCtrl().GetItemCount();
    // The state is 0 for two or more rows, 1 for a single row and 2 for an empty list, so call
    // this after each change in the number of rows.
    pApp->SetPlayerCommandState(nRows >= 2 ? 0 : nRows == 1 ? 1 : 2);
}

int CTargetListView::PlayAdjacentTrack(int nDirection, LPCWSTR pszPath, int nRow)
{
    (void)pszPath;
    CListCtrl& list = GetListCtrl();
    const int nLast = list.GetItemCount() - 1;
    if (nLast < 0) return 0;
    int nNew;
    // Both directions wrap around. With 3 rows, next from row 2 goes to 0 and previous from row 0
    // goes to 2. A row of -1 starts at the first or the last track.
    if (nDirection == PLAYER_NEXT) nNew = nRow >= nLast ? 0 : nRow + 1;
    else if (nDirection == PLAYER_PREVIOUS) nNew = nRow <= 0 ? nLast : nRow - 1;
    else return 0;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(nNew));
    if (!pCtrl || !pItem) {
        Report(__LINE__);
        return 0;
    }
    // The old row is deselected only if it still exists, as the player's row number may lie
    // outside the present list.
    if (nRow >= 0 && nRow <= nLast) list.SetItemState(nRow, 0, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(nNew, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    pCtrl->PlayerCommand(PLAYER_SET_ITEM, PathOf(pItem->pidl), nNew, 1);
    UpdatePlayerCommandState();
    RedrawWindow();
    return 1;
}

void CTargetListView::OnAudioClick(NMITEMACTIVATE* pActivate)
{
    const int nRow = pActivate->iItem;
    if (nRow >= 0) {
        // The program's WAV is preferred, and the source file is used while column 5 is still
        // empty.
        CString strPath = GetListCtrl().GetItemText(nRow, 5);
        if (strPath.IsEmpty()) strPath = GetListCtrl().GetItemText(nRow, 4);
        CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
        if (pCtrl && CGeneralUtil().AudioFileType(strPath) != 0) {
            pCtrl->PlayerCommand(PLAYER_SET_ITEM, strPath, nRow, 1);
            UpdatePlayerCommandState();
        }
        const int nColumn = pActivate->iSubItem;
        // Only a second click on the same row starts the editing, and only in the title or artist
        // column. The last clicked row is therefore stored at the end, after this comparison; a
        // click on empty space stores -1 and starts the count again.
        if (pCtrl && pCtrl->GetCdTextMode() != CDTEXT_OFF && nRow == m_nLastClickedRow && (nColumn == 1 || nColumn == 3)) {
            m_nEditRow = nRow;
            m_nEditColumn = nColumn;
            BeginCellEdit(nRow, nColumn);
        }
    }
    m_nLastClickedRow = nRow;
}

void CTargetListView::OnAudioDblClick(int nRow)
{
    if (nRow < 0) return;
    const CString strPath = AudioRowPath(nRow);
    if (strPath.IsEmpty() || CGeneralUtil().AudioFileType(strPath) == 0) return;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->PlayerCommand(PLAYER_PLAY, strPath, nRow, 1);
}

void CTargetListView::OnPlayPause()
{
    CListCtrl& list = GetListCtrl();
    // The context row is checked against the present number of rows before GetItemData is asked
    // for it.
    if (m_nMode != MODE_AUDIO_CD || m_nContextRow < 0 || m_nContextRow >= list.GetItemCount()) return;
    list.SetItemState(m_nContextRow, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const CString strPath = AudioRowPath(m_nContextRow);
    if (CGeneralUtil().AudioFileType(strPath) == 0) return;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->PlayerCommand(PLAYER_PLAY, strPath, m_nContextRow, 1);
}

// ---------------------------------------------------------------- CD-Text

void CTargetListView::ConvertCdTextWidth(int nMode)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return;
    }
    // The range test relies on CDTEXT_OFF being the lowest mode and CDTEXT_DOUBLE_BYTE the
    // highest.
    if (nMode < CDTEXT_OFF || nMode > CDTEXT_DOUBLE_BYTE) return;
    // Header text 0 is the disc title and 1 the disc artist. They follow the same rule as the
    // tracks, so the whole disc keeps one width; CDTEXT_OFF empties them all.
    for (int nIndex = 0; nIndex < 2; ++nIndex) {
        CString text;
        if (pCtrl->GetTargetHeaderText(text, nIndex)) pCtrl->SetTargetHeaderText(WidthRule(text, nMode, false), nIndex);
    }
    CListCtrl& list = GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) {
        list.SetItemText(i, 1, WidthRule(list.GetItemText(i, 1), nMode, false));
        list.SetItemText(i, 3, WidthRule(list.GetItemText(i, 3), nMode, false));
    }
}

void CTargetListView::BeginCellEdit(int nRow, int nColumn)
{
    CListCtrl& list = GetListCtrl();
    if (nRow < 0 || nRow >= list.GetItemCount() || (nColumn != 1 && nColumn != 3)) return;
    CRect rc;
    if (!ListView_GetSubItemRect(list.m_hWnd, nRow, nColumn, LVIR_LABEL, &rc)) return;
    // The cell is remembered here, because the text is written back much later, when OnSetFocus or
    // OnLButtonDown ends the editing.
    m_nEditRow = nRow;
    m_nEditColumn = nColumn;
    // The editor is created on first use and then only moved and shown again, until a click that
    // commits its text destroys it.
    if (!m_pCellEditor) {
        CMyEdit* pEdit = new CMyEdit;
        if (!pEdit->Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, rc, this, kCellEditorId)) {
            delete pEdit;
            Report(__LINE__);
            return;
        }
        pEdit->m_bEndOnLeave = 1;
        m_pCellEditor = pEdit;
    }
    m_pCellEditor->MoveWindow(rc);
    m_pCellEditor->ShowWindow(SW_SHOW);
    // The font is a member because a window does not copy the font it is given; it has to outlive
    // the editor. It is created once from the list's font.
    if (!m_fontCellEdit.GetSafeHandle()) {
        LOGFONTW lf{};
        if (CFont* pFont = GetListCtrl().GetFont()) pFont->GetLogFont(&lf);
        else ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
        m_fontCellEdit.CreateFontIndirect(&lf);
    }
    m_pCellEditor->SetFont(&m_fontCellEdit);
    m_pCellEditor->SetWindowText(list.GetItemText(nRow, nColumn));
    m_pCellEditor->SendMessage(EM_SETSEL, 0, -1);
    m_pCellEditor->SendMessage(EM_SCROLLCARET);
    // Focus goes to the editor last. When it returns to the list, OnSetFocus hides the editor and
    // takes the text over.
    m_pCellEditor->SetFocus();
}

void CTargetListView::RenameCell(int nColumn)
{
    if (m_nMode != MODE_AUDIO_CD || m_nContextRow < 0 || m_nContextRow >= GetListCtrl().GetItemCount()) return;
    // Both rename commands work on the row of the context menu, not on the selection.
    m_nEditRow = m_nContextRow;
    m_nEditColumn = nColumn;
    BeginCellEdit(m_nEditRow, m_nEditColumn);
    m_nContextRow = m_nLastClickedRow;
}

void CTargetListView::OnRenameTitle() { RenameCell(1); }
void CTargetListView::OnRenameArtist() { RenameCell(3); }

// Hides the editor; TRUE when its text would change the audio cell it edits.
BOOL CTargetListView::HideCellEditor(CString& text)
{
    // The editor must exist with its window, which the caller checks. The text can still be read
    // after hiding.
    m_pCellEditor->ShowWindow(SW_HIDE);
    m_pCellEditor->GetWindowText(text);
    CListCtrl& list = GetListCtrl();
    // The row is checked again because the list may have changed since the editing began. An
    // unchanged text gives FALSE, so no CD-Text question is asked for it.
    return m_nMode == MODE_AUDIO_CD && m_nEditRow >= 0 && m_nEditRow < list.GetItemCount() && (m_nEditColumn == 1 || m_nEditColumn == 3) &&
           text != list.GetItemText(m_nEditRow, m_nEditColumn);
}

// Question 15200; Yes switches every CD-Text to double-byte.
BOOL CTargetListView::AskDoubleByteCdText(CMainFrameCtrl* pCtrl)
{
    if (OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15200), LoadText(AFX_IDS_APP_TITLE), MB_YESNO | MB_ICONQUESTION, IDS_MSG_15200) != IDYES)
        return FALSE;
    // The conversion covers the rows and the disc texts already stored. A text still being entered
    // is not among them, so the callers widen that themselves.
    pCtrl->SetCdTextMode(CDTEXT_DOUBLE_BYTE);
    ConvertCdTextWidth(CDTEXT_DOUBLE_BYTE);
    return TRUE;
}

void CTargetListView::OnSetFocus(CWnd* pOldWnd)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    CString text;
    // HideCellEditor stands before the test of pCtrl so that the editor disappears even without a
    // controller; only the commit needs one.
    if (m_pCellEditor && m_pCellEditor->GetSafeHwnd() && HideCellEditor(text) && pCtrl) {
        switch (pCtrl->GetCdTextMode()) {
        case CDTEXT_DOUBLE_BYTE:
            text = WidthRule(text, CDTEXT_DOUBLE_BYTE, false);
            break;
        case CDTEXT_SINGLE_BYTE:
            // Plain text is mapped to half-width without asking. For double-byte text the user
            // decides: Yes switches the whole disc and keeps the text, No leaves the cell empty.
            if (!HasDbcs(text)) text = HalfWidth(text);
            else text = AskDoubleByteCdText(pCtrl) ? FullWidth(text) : CString();
            break;
        default:
            text.Empty();
            break;
        }
        GetListCtrl().SetItemText(m_nEditRow, m_nEditColumn, text);
    }
    if (pCtrl) pCtrl->SetFocusedView(FOCUS_TARGET_LIST);
    CListView::OnSetFocus(pOldWnd);
}

void CTargetListView::OnLButtonDown(UINT nFlags, CPoint point)
{
    if (m_pCellEditor && m_pCellEditor->GetSafeHwnd()) {
        CListCtrl& list = GetListCtrl();
        CString text;
        m_pCellEditor->GetWindowText(text);
        const int nRow = m_nEditRow;
        // An empty or unchanged text is not committed here. m_nEditRow then stays valid, and the
        // focus change caused by hiding settles the text in OnSetFocus.
        const bool bCommit = m_nMode == MODE_AUDIO_CD && nRow >= 0 && nRow < list.GetItemCount() && (m_nEditColumn == 1 || m_nEditColumn == 3) &&
                             !text.IsEmpty() && text != list.GetItemText(nRow, m_nEditColumn);
        // Hiding the focused editor hands the focus to the list at once: the focus commit must
        // not decide a text this click commits.
        if (bCommit) m_nEditRow = -1;
        m_pCellEditor->ShowWindow(SW_HIDE);
        m_nEditRow = nRow;
        if (bCommit) {
            list.SetItemText(nRow, m_nEditColumn, ByCodePage(text));
            // The window is destroyed before its object is deleted, and the null pointer makes the
            // next BeginCellEdit create a new editor.
            m_pCellEditor->DestroyWindow();
            delete m_pCellEditor;
            m_pCellEditor = nullptr;
        }
    }
    CListView::OnLButtonDown(nFlags, point);
}

void CTargetListView::OnProperty()
{
    CListCtrl& list = GetListCtrl();
    // With several rows selected, the dialog shows and changes only the first.
    const int nRow = list.GetNextItem(-1, LVNI_SELECTED);
    if (m_nMode != MODE_AUDIO_CD || nRow < 0) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return;
    }
    CAudioPropertyDlg dlg(this);
    dlg.m_strTrackTitle = list.GetItemText(nRow, 1);
    dlg.m_strTrackArtist = list.GetItemText(nRow, 3);
    CString text;
    if (pCtrl->GetTargetHeaderText(text, 0)) dlg.m_strDiscTitle = text;
    if (pCtrl->GetTargetHeaderText(text, 1)) dlg.m_strDiscArtist = text;
    // Nothing has been written up to here, so Cancel leaves both the row and the disc texts as
    // they were.
    if (dlg.DoModal() != IDOK) return;
    CString* texts[] = {&dlg.m_strTrackTitle, &dlg.m_strTrackArtist, &dlg.m_strDiscTitle, &dlg.m_strDiscArtist};
    switch (pCtrl->GetCdTextMode()) {
    case CDTEXT_DOUBLE_BYTE:
        for (CString* p : texts) *p = WidthRule(*p, CDTEXT_DOUBLE_BYTE, false);
        break;
    case CDTEXT_SINGLE_BYTE: {
        bool bDbcs = false;
        // One double-byte text among the four is enough, and the user is asked once for all of
        // them.
        for (CString* p : texts) bDbcs = bDbcs || HasDbcs(*p);
        if (!bDbcs) {
            for (CString* p : texts) *p = HalfWidth(*p);
        } else if (AskDoubleByteCdText(pCtrl)) {
            // AskDoubleByteCdText has converted the stored texts, but these four come from the
            // dialog and are written only below.
            for (CString* p : texts) *p = FullWidth(*p);
        } else {
            // After No just the texts with double-byte characters are emptied; the others stay as
            // typed.
            for (CString* p : texts)
                if (HasDbcs(*p)) p->Empty();
        }
        break;
    }
    case CDTEXT_OFF:
        for (CString* p : texts) p->Empty();
        break;
    default:
        break;
    }
    list.SetItemText(nRow, 1, dlg.m_strTrackTitle);
    list.SetItemText(nRow, 3, dlg.m_strTrackArtist);
    pCtrl->SetTargetHeaderText(dlg.m_strDiscTitle, 0);
    pCtrl->SetTargetHeaderText(dlg.m_strDiscArtist, 1);
}

// ---------------------------------------------------------------- before writing

int CTargetListView::ConvertTracksToWav()
{
    // Gives each track a WAV in the temporary folder and returns 1 when the loop gets through all
    // rows. A failure returns 0 but keeps the rows converted so far, whose bTempWav flag spares
    // them a second conversion on the next call.
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return 0;
    }
    CListCtrl& list = GetListCtrl();
    if (list.GetItemCount() == 0) return 0;
    const CString strTempFolder = pCtrl->m_appOptions.strTempPath;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(i));
        if (!pItem) {
            Report(__LINE__);
            return 0;
        }
        if (pItem->bTempWav) {
            if (!pItem->pidl) {
                Report(__LINE__);
                return 0;
            }
            if (IsEmptyId(pItem->pidl)) return 0;
            const CString strPath = PathOf(pItem->pidl);
            if (strPath.IsEmpty()) continue;
            // The file is opened and closed at once, just to find out before writing whether it is
            // still there and readable.
            HANDLE h = ::CreateFileW(strPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                // The error code is saved first, since building the message could overwrite it.
                const DWORD dwError = ::GetLastError();
                CString strTail;
                strTail.Format(L"\n%s\n\n", (LPCWSTR)strPath);
                CErrorObject(ERRSRC_TARGET_LIST_VIEW, __LINE__, ERRCAT_BAD_HANDLE, LoadText(IDS_MSG_15242) + LoadText(IDS_MSG_15174) + strTail,
                             dwError, m_hWnd);
                return 0;
            }
            ::CloseHandle(h);
            continue;
        }
        CFileRippingDlg dlg;
        // Column 4 is the source, that is, the file the track was added from. An empty result
        // stops the whole preparation.
        const CString strWav = dlg.ConvertFile(list.GetItemText(i, 4), strTempFolder);
        if (strWav.IsEmpty()) return 0;
        ITEMIDLIST* pidlWav = PathToItemIdList(strWav);
        if (IsEmptyId(pidlWav)) {
            if (pidlWav) ::CoTaskMemFree(pidlWav);
            // No row has taken this WAV yet, so it is deleted before giving up.
            DropTempWav(strWav);
            return 0;
        }
        // The old ID is freed only now that its replacement is certain, so a failed conversion
        // leaves the row with the ID it had.
        if (pItem->pidl) {
            if (m_pMalloc) m_pMalloc->Free(pItem->pidl);
            else ::CoTaskMemFree(pItem->pidl);
        }
        pItem->pidl = pidlWav;
        pItem->bTempWav = TRUE;
        // With column 5 filled, a click on the row previews the WAV instead of the source file.
        list.SetItemText(i, 5, strWav);
    }
    return 1;
}
