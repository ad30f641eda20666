/*
 * Shows what is on the disc in one drive, with its tracks and sizes, and can have that disc
 * erased. The combo is filled from m_pDriveList, which must be set before the dialog opens, while
 * the disc data comes from the application document by drive number. m_nDrive is the drive on show
 * and links the two. RefreshDrive fills the fields; it is reached from the combo, after an erase
 * and from the messages caught in WindowProc.
 */
#include "jobs/disc_info_dlg.h"

#include <shlwapi.h>

#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/erase_disc_dlg.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

namespace {

constexpr ULONGLONG kBlockBytes = 2048;
constexpr DWORD kSectorsPerSecond = 75;

// Removes one comma at the very end; text that is empty or ends in a line break stays as it is.
void TrimComma(CString& text)
{
    if (!text.IsEmpty() && text[text.GetLength() - 1] == L',')
        text.Delete(text.GetLength() - 1);
}

}  // namespace

// Goes through the mask from the lowest bit up, adding each name with a comma and trimming that
// comma before a line break and at the end. DVD-RAM is left out, and an empty mask gives an empty
// text.
CString RecordableDiscsText(DWORD writableMedia)
{
    CGeneralUtil util;
    CString text;
    bool dvdRwListed = false;
    for (int bit = 0; bit < 32; ++bit) {
        const DWORD media = 1u << bit;
        if (!(writableMedia & media) || media == ORV_MEDIA_DVD_RAM)
            continue;
        // The two DVD-RW recording modes are one kind of disc to the user, so only the lower of
        // the two bits adds an entry.
        if (media == ORV_MEDIA_DVD_RW_RO || media == ORV_MEDIA_DVD_RW_SEQ) {
            if (dvdRwListed)
                continue;
            dvdRwListed = true;
        }
        if (media == ORV_MEDIA_HD_DVD_R) {
            TrimComma(text);
            text += L"\n";
        }
        CString entry;
        entry.Format(L" %s,", util.MediaTypeName(media));
        text += entry;
        if (media == ORV_MEDIA_CD_RW || media == ORV_MEDIA_DVD_PLUS_R_DL) {
            TrimComma(text);
            text += L"\n";
        }
    }
    TrimComma(text);
    return text;
}

CString TrackLengthText(DWORD sectors)
{
    // Full minutes: a DVD track runs to hundreds of them.
    const DWORD frames = sectors % kSectorsPerSecond;
    // For 16000 sectors this gives 213 seconds with 25 frames left over, shown as 16000 /
    // 03:33.25. Minutes are not wrapped into hours: 300000 sectors read 66:40.00.
    const DWORD seconds = sectors / kSectorsPerSecond;
    CString text;
    text.Format(L"%lu / %02lu:%02lu.%02lu", static_cast<unsigned long>(sectors),
                static_cast<unsigned long>(seconds / 60), static_cast<unsigned long>(seconds % 60),
                static_cast<unsigned long>(frames));
    return text;
}

CString DiscSizeText(DWORD blocks)
{
    // The cast has to come before the multiplication: 2295104 blocks are 4700372992 bytes, more
    // than 32 bits can hold.
    const ULONGLONG bytes = static_cast<ULONGLONG>(blocks) * kBlockBytes;
    wchar_t shortSize[32] = {};
    ::StrFormatByteSizeW(static_cast<LONGLONG>(bytes), shortSize, 32);
    CString text;
    text.Format(L"%s (%I64u Byte)\n", shortSize, bytes);
    return text;
}

BEGIN_MESSAGE_MAP(CDiscInfoDlg, CDialog)
    ON_CBN_SELCHANGE(IDC_INFO_DRIVE, &CDiscInfoDlg::OnDriveChanged)
    ON_BN_CLICKED(IDC_INFO_ERASE, &CDiscInfoDlg::OnDiscErase)
END_MESSAGE_MAP()

CDiscInfoDlg::CDiscInfoDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CDiscInfoDlg::~CDiscInfoDlg() = default;

void CDiscInfoDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INFO_DRIVE, m_cbDrive);
    DDX_Control(pDX, IDC_INFO_TRACKS, m_lcTracks);
}

BOOL CDiscInfoDlg::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches m_cbDrive and m_lcTracks; neither can be
    // used before it.
    CDialog::OnInitDialog();
    CRect client;
    m_lcTracks.GetClientRect(&client);
    const int w = client.Width() / 5;
    const UINT headings[] = {IDS_MSG_15164, IDS_MSG_15165, IDS_MSG_15166, IDS_MSG_15167};
    for (int i = 0; i < 4; ++i) {
        CString heading;
        heading.LoadString(headings[i]);
        // The width is split into fifths, the last column taking two less the scroll bar. With 500
        // pixels and a 17-pixel bar the columns are 100, 100, 100 and 183 wide.
        const int width = i < 3 ? w : 2 * w - ::GetSystemMetrics(SM_CXVSCROLL);
        m_lcTracks.InsertColumn(i, heading, i == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT, width);
    }
    // 0 asks for no particular drive, so the first writer is shown.
    BuildDriveList(0);
    return TRUE;
}

void CDiscInfoDlg::BuildDriveList(int nSelect)
{
    if (!m_pDriveList) {
        CErrorObject(ERRSRC_DISC_INFO_DLG, 123, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        return;
    }
    if (m_pDriveList->IsEmpty()) {
        CString text;
        text.LoadString(IDS_MSG_15028);
        OrvMessageBox(m_hWnd, text, AfxGetAppTitle(), MB_OK | MB_ICONINFORMATION, IDS_MSG_15028);
        return;
    }
    m_cbDrive.ResetContent();
    // Combo and map are emptied together, since the map leads from a row's index to its drive
    // number.
    m_entryMap.RemoveAll();
    int selected = -1, first = 0;
    for (POSITION p = m_pDriveList->GetHeadPosition(); p;) {
        const tagDRIVEPARAM& r = m_pDriveList->GetNext(p);
        if (r.deviceSpecs.WritableMedia == 0)
            continue;
        CString row;
        row.Format(L"(%c:) %s %s (%s)", L'A' + r.nDriveNumber - 1, r.deviceInfo.Vendor, r.deviceInfo.Product,
                   r.deviceInfo.Revision);
        const int index = m_cbDrive.AddString(row);
        if (index < 0)
            continue;
        m_entryMap.SetAt(index, r.nDriveNumber);
        // Drive numbers start at 1 for A:, so 0 can stand for no writer found yet.
        if (first == 0)
            first = r.nDriveNumber;
        if (nSelect != 0 && r.nDriveNumber == nSelect && selected < 0) {
            m_nDrive = r.nDriveNumber;
            selected = index;
        }
    }
    // A drive to show that is gone leaves the first one shown, as its entry is selected.
    if (selected < 0)
        m_nDrive = first;
    // SetCurSel does not raise OnDriveChanged, so the refresh is called directly. With no writer
    // in the list m_nDrive is 0 and RefreshDrive returns at once.
    m_cbDrive.SetCurSel(selected < 0 ? 0 : selected);
    RefreshDrive(m_nDrive);
}

void CDiscInfoDlg::OnDriveChanged()
{
    int drive = 0;
    // Without a selection the index is -1, the lookup fails and the display stays.
    if (!m_entryMap.Lookup(m_cbDrive.GetCurSel(), drive))
        return;
    m_nDrive = drive;
    RefreshDrive(m_nDrive);
}

void CDiscInfoDlg::RefreshDrive(int nDrive)
{
    // A disc change in a drive that is not on show is ignored here.
    if (nDrive == 0 || nDrive != m_nDrive)
        return;
    CKelvasDoc* pDoc = GetAppDocument();
    tagDRIVEPARAM record = {};
    // Without a record the function returns before clearing anything, so the old contents stay
    // visible.
    if (!pDoc || !pDoc->GetDriveRecord(nDrive, &record))
        return;

    m_lcTracks.DeleteAllItems();
    CString current, used, free, capacity;
    // With no readable disc only a message is shown: the track list is already empty and the sizes
    // stay blank. The recordable types still appear, as they belong to the drive.
    if (record.dwMediaResult != ORV_OK) {
        current.LoadString(record.dwMediaResult == ORV_ERR_NOT_READY ? IDS_MSG_15090 : IDS_MSG_15169);
    } else {
        const _MEDIAINFORMATION& media = record.mediaInfo;
        CGeneralUtil util;
        current = util.MediaTypeName(media.Media);
        current += L" ";
        CString state;
        switch (media.DiscState) {
        case ORV_DISC_CLOSED: state.LoadString(IDS_MSG_15117); break;
        case ORV_DISC_BLANK: state.LoadString(IDS_MSG_15168); break;
        case ORV_DISC_APPENDABLE: state.LoadString(IDS_MSG_15118); break;
        default: break;
        }
        current += state;
        used = DiscSizeText(media.RecordedEnd);
        free = DiscSizeText(media.FreeBlocks);
        capacity = DiscSizeText(media.Capacity);

        // The target is read once, so the unlock below names the same drive as the lock.
        const int target = pDoc->GetTargetDrive();
        pDoc->LockTargetMedia(1, target);
        // Track number 0 with no buffer asks for the count; the tracks themselves are numbered
        // from 1.
        const int count = pDoc->GetTrackInformation(nDrive, 0, nullptr);
        if (count != 0 && media.DiscState != ORV_DISC_BLANK) {
            for (int n = 1; n <= count; ++n) {
                _TRACKINFORMATION track = {};
                if (!pDoc->GetTrackInformation(nDrive, static_cast<WORD>(n), &track))
                    continue;
                CString text;
                text.Format(L"%d", n);
                // If an earlier track could not be read, n - 1 lies past the end and the list
                // appends the row. The returned index, not n - 1, is therefore used for the other
                // columns.
                const int row = m_lcTracks.InsertItem(n - 1, text);
                if (row < 0)
                    continue;
                m_lcTracks.SetItemText(row, 1, util.TrackModeName(static_cast<int>(track.Type)));
                text.Format(L"%ld", static_cast<long>(track.Start));
                m_lcTracks.SetItemText(row, 2, text);
                m_lcTracks.SetItemText(row, 3, TrackLengthText(track.Length));
            }
        }
        pDoc->LockTargetMedia(0, target);
    }

    SetDlgItemText(IDC_INFO_CURRENT_DISC, current);
    SetDlgItemText(IDC_INFO_RECORDABLE, RecordableDiscsText(record.deviceSpecs.WritableMedia));
    SetDlgItemText(IDC_INFO_USED, used);
    SetDlgItemText(IDC_INFO_FREE, free);
    SetDlgItemText(IDC_INFO_CAPACITY, capacity);
}

void CDiscInfoDlg::OnDiscErase()
{
    CKelvasDoc* pDoc = GetAppDocument();
    CList<tagDRIVEPARAM> drives;
    tagDRIVEPARAM record = {};
    // The erase dialog gets a list of just the drive on show, or an empty one if its record cannot
    // be had.
    if (pDoc && pDoc->GetDriveRecord(m_nDrive, &record))
        drives.AddTail(record);

    CEraseDiscDlg dlg(this);
    dlg.m_pDriveList = &drives;
    const INT_PTR answer = dlg.DoModal();
    // Only a confirmed mode erases anything.
    if (answer != IDOK || !pDoc ||
        (dlg.m_nEraseMode != ERASE_MODE_QUICK && dlg.m_nEraseMode != ERASE_MODE_FULL))
        return;

    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    // Both states are set around the erase and taken back in reverse order, on the same frame
    // object.
    if (pCtrl) {
        pCtrl->SetBusy(TRUE);
        pCtrl->SetJobRunning(TRUE);
    }
    pDoc->EraseDisc(dlg.m_nEraseMode, dlg.m_nDrive);
    if (pCtrl) {
        pCtrl->SetJobRunning(FALSE);
        pCtrl->SetBusy(FALSE);
    }
    pDoc->EjectDisc(m_nDrive);
    // The document's record has to be renewed first, because RefreshDrive only displays what that
    // record holds.
    pDoc->RefreshDriveMedia(dlg.m_nDrive);
    RefreshDrive(m_nDrive);
}

LRESULT CDiscInfoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // For a disc change wParam is the drive concerned; for a changed drive list it is the drive to
    // select, 0 meaning the first. Both messages still go on to the base class.
    if (message == UWM_DISC_CHANGED)
        RefreshDrive(static_cast<int>(wParam));
    else if (message == UWM_DRIVES_CHANGED)
        BuildDriveList(static_cast<int>(wParam));
    return CDialog::WindowProc(message, wParam, lParam);
}
