/*
 * Lets the user choose a writable drive and a quick or full erase; it erases nothing itself but
 * leaves the choice in m_nDrive and m_nEraseMode for the caller. OnInitDialog fills the combo box
 * from m_pDriveList, which must be set by then, and m_rowMap ties rows to drive numbers. OnStart
 * finds the drive's record again, checks its disc and asks for consent before closing with IDOK.
 */
#include "jobs/erase_disc_dlg.h"

#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"

BEGIN_MESSAGE_MAP(CEraseDiscDlg, CDialog)
    ON_BN_CLICKED(IDOK, &CEraseDiscDlg::OnStart)
    ON_BN_CLICKED(IDC_ERASE_INTRO, &CEraseDiscDlg::OnIntro)
END_MESSAGE_MAP()

CEraseDiscDlg::CEraseDiscDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CEraseDiscDlg::~CEraseDiscDlg() = default;

void CEraseDiscDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ERASE_QUICK, m_btnQuick);
    DDX_Control(pDX, IDC_ERASE_FULL, m_btnFull);
    DDX_Control(pDX, IDC_ERASE_DRIVE, m_cbDrive);
}

int CEraseDiscDlg::Inform(UINT nID, UINT nType)
{
    CString text;
    text.LoadString(nID);
    return OrvMessageBox(m_hWnd, text, AfxGetAppTitle(), nType, nID);
}

BOOL CEraseDiscDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_nDrive = 0;
    m_nEraseMode = ERASE_MODE_NONE;
    // The map outlives the window, so rows from an earlier showing must go.
    m_rowMap.RemoveAll();
    m_btnQuick.SetCheck(BST_CHECKED);
    m_btnFull.SetCheck(BST_UNCHECKED);
    // The dialog stays open without rows, and OnStart then finds no drive and repeats the message.
    if (!m_pDriveList || m_pDriveList->IsEmpty()) {
        Inform(IDS_MSG_15028, MB_OK | MB_ICONINFORMATION);
        return TRUE;
    }
    int selected = -1;
    for (POSITION p = m_pDriveList->GetHeadPosition(); p;) {
        const tagDRIVEPARAM& r = m_pDriveList->GetNext(p);
        if (r.deviceSpecs.WritableMedia == 0)
            continue;
        CString row;
        // Drive numbers count from 1, so 3 shows as C.
        row.Format(L"(%c:) %s %s (%s)", L'A' + r.nDriveNumber - 1, r.deviceInfo.Vendor, r.deviceInfo.Product,
                   r.deviceInfo.Revision);
        const int index = m_cbDrive.AddString(row);
        if (index < 0)
            continue;
        m_rowMap.SetAt(index, static_cast<DWORD>(r.nDriveNumber));
        if (r.bTarget && selected < 0)
            selected = index;
    }
    // The first target drive wins; without one the first row is selected.
    m_cbDrive.SetCurSel(selected < 0 ? 0 : selected);
    return TRUE;
}

void CEraseDiscDlg::OnStart()
{
    // Cleared first, so that every early return leaves no mode behind.
    m_nEraseMode = ERASE_MODE_NONE;
    if (!GetAppDocument()) {
        CErrorObject(ERRSRC_ERASE_DISC_DLG, 172, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        // Nothing was chosen: the caller must not erase.
        EndDialog(IDCANCEL);
        return;
    }
    DWORD drive = 0;
    // With nothing selected GetCurSel gives -1, which is never a key in the map.
    if (!m_rowMap.Lookup(m_cbDrive.GetCurSel(), drive)) {
        Inform(IDS_MSG_15028, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_nDrive = static_cast<int>(drive);

    const tagDRIVEPARAM* record = nullptr;
    if (m_pDriveList)
        for (POSITION p = m_pDriveList->GetHeadPosition(); p && !record;) {
            const tagDRIVEPARAM& r = m_pDriveList->GetNext(p);
            // Points into the list rather than copying, so the list must stay unchanged while the
            // record is in use.
            if (r.deviceSpecs.WritableMedia != 0 && r.nDriveNumber == m_nDrive)
                record = &r;
        }
    if (!record)
        return;

    const _MEDIAINFORMATION& media = record->mediaInfo;
    // The media fields count only when the query for them succeeded.
    const bool erasable = record->dwMediaResult == ORV_OK && media.Erasable != 0;
    if (!erasable) {
        Inform(IDS_MSG_15065, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Both are bit masks: a drive mask of 6 and a disc of 1 share no bit, so the disc is refused.
    if ((record->deviceSpecs.WritableMedia & media.Media) == 0) {
        Inform(IDS_MSG_15173, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const bool quick = m_btnQuick.GetCheck() == BST_CHECKED;
    const bool full = m_btnFull.GetCheck() == BST_CHECKED;
    // Only a quick erase of a blank disc gets this extra question; answering no keeps the dialog
    // open.
    if (media.DiscState == ORV_DISC_BLANK && quick &&
        Inform(IDS_MSG_15067, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    UINT question;
    if (quick) {
        question = IDS_MSG_15026;
    } else if (full) {
        question = IDS_MSG_15066;
    } else {
        // No mode chosen is no consent to any erase.
        EndDialog(IDCANCEL);
        return;
    }
    if (Inform(question, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Set only after a yes, just before IDOK, so a mode other than none means the user agreed.
    m_nEraseMode = quick ? ERASE_MODE_QUICK : ERASE_MODE_FULL;
    EndDialog(IDOK);
}
