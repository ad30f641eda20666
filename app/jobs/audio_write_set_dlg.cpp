/*
 * Holds the audio-disc settings, lets the user change them together with the target writer, and
 * shows the media-player notice. The constructor lays stored registry values over the defaults,
 * OnInitDialog copies the fields into the controls, OnOK copies the controls back, and the
 * destructor stores the result. One table drives both loading and storing. State lives in the
 * fields and not in the window, so the same object can be shown repeatedly. Ticking the
 * media-player box or calling CheckWmpSettings may bring up the notice, whose answer is kept as a
 * setting too.
 */
#include "jobs/audio_write_set_dlg.h"

#include "jobs/wmp_cd_info.h"
#include "resource.h"
#include "shell/registry_ctrl.h"

#include <cwchar>

namespace {

CString Str(UINT id)
{
    CString s;
    // Id 0 means no text and gives an empty string, which the notice uses for its unused lines.
    if (id) s.LoadString(id);
    return s;
}

// The stored values in the order they are read and written.
struct StoredFlag {
    UINT name;
    int CAudioWriteSetDlg::*field;
};
// Loading and storing both walk this table, so a row added here is handled on both sides. The
// first three fields belong to the base struct; a pointer to a base member converts to one of the
// derived class.
const StoredFlag kStored[] = {
    {IDS_REG_CHKUSEWMP, &CAudioWriteSetDlg::bUseWmp},
    {IDS_REG_CHKUSECDTEXT, &CAudioWriteSetDlg::bCdText},
    {IDS_REG_CHKUSE2BYTE, &CAudioWriteSetDlg::b2ByteCdText},
    {IDS_REG_CHKAUDIOWMPSET, &CAudioWriteSetDlg::m_bWmpSetRefused},
    {IDS_REG_CHKAUDIOWMPNOT, &CAudioWriteSetDlg::m_bWmpNotRefused},
};

// Players up to this major version cannot name CD tracks for us.
const DWORD kOldestUsablePlayer = 9;

}  // namespace

// ---------------------------------------------------------------- settings

BEGIN_MESSAGE_MAP(CAudioWriteSetDlg, CDialog)
    ON_BN_CLICKED(IDC_AUDIO_CDTEXT, &CAudioWriteSetDlg::OnCdTextClicked)
    ON_BN_CLICKED(IDC_AUDIO_WMP, &CAudioWriteSetDlg::OnWmpClicked)
END_MESSAGE_MAP()

bool CAudioWriteSetDlg::IsTwoByteCodePage(UINT codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

CAudioWriteSetDlg::CAudioWriteSetDlg(CWnd* pParent) : CDialog(IDD, pParent), m_rowToDrive(10)
{
    m_rowToDrive.InitHashTable(17);
    // The system code page gives just the starting value; a stored one replaces it in the loop
    // below. A value that cannot be read leaves its field at the default.
    b2ByteCdText = IsTwoByteCodePage(::GetACP()) ? 1 : 0;
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    for (const StoredFlag& f : kStored) {
        DWORD value = 0;
        if (reg.QueryDWORDValue(HKEY_CURRENT_USER, key, Str(f.name), &value) == ERROR_SUCCESS) this->*f.field = (int)value;
    }
}

CAudioWriteSetDlg::~CAudioWriteSetDlg()
{
    // Write failures are not reported: the next start falls back to the defaults.
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    for (const StoredFlag& f : kStored) reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(f.name), (DWORD)(this->*f.field));
}

INT_PTR CAudioWriteSetDlg::ShowModal(CList<tagDRIVEPARAM>* pList)
{
    if (pList) pDriveList = pList;
    return DoModal();
}

BOOL CAudioWriteSetDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    HWND combo = ::GetDlgItem(m_hWnd, IDC_AUDIO_DRIVE);
    // Rows from an earlier showing would otherwise still point to drives of the old list.
    m_rowToDrive.RemoveAll();
    if (!pDriveList) {
        OrvMessageBox(m_hWnd, Str(IDS_MSG_15028), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15028);
    } else if (!pDriveList->IsEmpty()) {
        int selection = 0;
        for (POSITION pos = pDriveList->GetHeadPosition(); pos;) {
            const tagDRIVEPARAM& d = pDriveList->GetNext(pos);
            // Skipped drives put the combo rows out of step with the list positions, so the map
            // records the drive number behind a row.
            if (!d.deviceSpecs.WritableMedia) continue;
            wchar_t text[96];
            // Drive number 1 is A: number 4 gives 64 + 4 = 68, the letter D.
            swprintf(text, 96, L"(%c:) %ls %ls (%ls)", (wchar_t)(64 + d.nDriveNumber), d.deviceInfo.Vendor,
                     d.deviceInfo.Product, d.deviceInfo.Revision);
            const int row = (int)::SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)text);
            if (row < 0) continue;
            m_rowToDrive[row] = (DWORD)d.nDriveNumber;
            if (d.bTarget) {
                selection = row;
                nTargetDrive = d.nDriveNumber;
            }
        }
        ::SendMessageW(combo, CB_SETCURSEL, (WPARAM)selection, 0);
    }
    CheckDlgButton(IDC_AUDIO_CDTEXT, bCdText ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_AUDIO_2BYTE, bCdText && b2ByteCdText ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_AUDIO_2BYTE), bCdText ? TRUE : FALSE);
    CheckDlgButton(IDC_AUDIO_WMP, bUseWmp ? BST_CHECKED : BST_UNCHECKED);
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_AUDIO_2BYTE), IsTwoByteCodePage(::GetACP()) ? SW_SHOW : SW_HIDE);
    return TRUE;
}

void CAudioWriteSetDlg::OnCdTextClicked()
{
    // Only the dialog follows the box; the setting changes at OK, so Cancel leaves it alone.
    const BOOL on = IsDlgButtonChecked(IDC_AUDIO_CDTEXT) == BST_CHECKED;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_AUDIO_2BYTE), on);
}

void CAudioWriteSetDlg::OnWmpClicked()
{
    if (IsDlgButtonChecked(IDC_AUDIO_WMP) == BST_CHECKED) ShowWmpNoticeIfDue(true);
}

void CAudioWriteSetDlg::OnOK()
{
    // With nothing selected this is CB_ERR (-1), and the target drive stays as it was.
    const int row = (int)::SendDlgItemMessageW(m_hWnd, IDC_AUDIO_DRIVE, CB_GETCURSEL, 0, 0);
    DWORD drive = 0;
    if (row >= 0 && m_rowToDrive.Lookup(row, drive)) nTargetDrive = (int)drive;
    bCdText = IsDlgButtonChecked(IDC_AUDIO_CDTEXT) == BST_CHECKED;
    b2ByteCdText = IsDlgButtonChecked(IDC_AUDIO_2BYTE) == BST_CHECKED;
    bUseWmp = IsDlgButtonChecked(IDC_AUDIO_WMP) == BST_CHECKED;
    CDialog::OnOK();
}

int CAudioWriteSetDlg::CheckWmpSettings()
{
    ShowWmpNoticeIfDue(false);
    return 0;
}

// Shows at most one notice per call. With player version 8 and no earlier refusal it shows 15281
// and returns; once that is refused, the same version goes on to the metadata check.
void CAudioWriteSetDlg::ShowWmpNoticeIfDue(bool bWmpTicked)
{
    WmpCdInfo player;
    const DWORD version = player.GetPlayerVersion();
    // CheckWmpSettings can run while the dialog has no window, and the notice then gets no
    // explicit owner.
    CWnd* pOwner = m_hWnd ? this : nullptr;
    if (version < kOldestUsablePlayer && !m_bWmpNotRefused) {
        CAudioWMPCDDBDlg notice(pOwner);
        notice.m_nText1 = IDS_MSG_15281;
        m_bWmpNotRefused = (int)notice.DoModal();
        return;
    }
    // A box ticked just now counts as on, though the setting itself changes only at OK.
    if (m_bWmpSetRefused || !(bUseWmp || bWmpTicked)) return;
    if (IsMetadataRetrievalEnabled()) return;
    CAudioWMPCDDBDlg notice(pOwner);
    notice.m_nText1 = IDS_MSG_15285;
    notice.m_nText2 = IDS_MSG_15287;
    notice.m_nText3 = IDS_MSG_15288;
    m_bWmpSetRefused = (int)notice.DoModal();
}

// ---------------------------------------------------------------- the media-player notice

BEGIN_MESSAGE_MAP(CAudioWMPCDDBDlg, CDialog)
    ON_STN_CLICKED(IDC_WMP_NOTE_1, &CAudioWMPCDDBDlg::OnText1Clicked)
END_MESSAGE_MAP()

CAudioWMPCDDBDlg::CAudioWMPCDDBDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CAudioWMPCDDBDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_WMP_NOTE_1, Str(m_nText1));
    SetDlgItemText(IDC_WMP_NOTE_2, Str(m_nText2));
    SetDlgItemText(IDC_WMP_NOTE_3, Str(m_nText3));
    return TRUE;
}

// Ends with the state of the box instead of IDOK, because ShowWmpNoticeIfDue stores the DoModal
// result directly as its refusal flag.
void CAudioWMPCDDBDlg::OnOK() { EndDialog(IsDlgButtonChecked(IDC_WMP_DONT_SHOW) == BST_CHECKED ? 1 : 0); }
