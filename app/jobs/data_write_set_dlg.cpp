/*
 * Holds the data-disc settings from construction to destruction: the constructor reads them from
 * the registry and the destructor writes them back, so in between the members are the live copy.
 * Each showing fills the drive combo from the caller's list and then sets the controls from the
 * members. OK carries the controls back into the members; after Cancel the settings stay as they
 * were. The combo index is the key that ties a selected row to its copied drive record.
 */
#include "jobs/data_write_set_dlg.h"

#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/registry_ctrl.h"

#include <cwchar>

namespace {

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// The stored values in the order they are read and written.
struct Stored {
    // The name is the string resource that holds the registry value's name, the field a pointer to
    // member, so one loop can serve loading and another saving.
    UINT name;
    int tagDATASETPARAM::*field;
};
// The target drive is not in the table, so it starts at 0 with each new object.
const Stored kStored[] = {
    {IDS_REG_DATADVDFILESYSTEM, &tagDATASETPARAM::nDvdFileSystem},
    {IDS_REG_DATACDFILESYSTEM, &tagDATASETPARAM::nCdFileSystem},
    {IDS_REG_DATACDWRITEMODE, &tagDATASETPARAM::nCdDataMode},
    {IDS_REG_DATAVERIFYMODE, &tagDATASETPARAM::nVerifyMode},
    {IDS_REG_CHKDATADISCCLOSE, &tagDATASETPARAM::bCloseDisc},
    {IDS_REG_DATAHDDVDFILESYSTEM, &tagDATASETPARAM::nHdDvdFileSystem},
};

// A drive counts as a writer as soon as one bit of its writable-media mask is set.
bool CanWrite(const tagDRIVEPARAM& r) { return r.deviceSpecs.WritableMedia != 0; }

}  // namespace

BEGIN_MESSAGE_MAP(CDataWriteSetDlg, CDialog)
    ON_CBN_SELCHANGE(IDC_DATASET_TARGET_DRIVE, &CDataWriteSetDlg::OnDriveChange)
    ON_BN_CLICKED(IDC_SETTINGS_VERIFY, &CDataWriteSetDlg::OnVerifyClicked)
    ON_BN_CLICKED(IDC_DATASET_DEFAULT, &CDataWriteSetDlg::OnDefault)
END_MESSAGE_MAP()

CDataWriteSetDlg::CDataWriteSetDlg(CWnd* pParent) : CDialog(IDD, pParent)
{
    // A value that cannot be read leaves the header's default standing; without a stored verify
    // mode, for example, nVerifyMode stays 1. Values are taken unchecked, and ShowStored maps
    // unknown ones to a radio button.
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    for (const Stored& s : kStored) {
        DWORD value = 0;
        if (reg.QueryDWORDValue(HKEY_CURRENT_USER, key, Str(s.name), &value) == ERROR_SUCCESS)
            this->*s.field = static_cast<int>(value);
    }
}

CDataWriteSetDlg::~CDataWriteSetDlg()
{
    // This runs even if the dialog was never shown, and then writes back the loaded or default
    // values.
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    for (const Stored& s : kStored)
        reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(s.name), static_cast<DWORD>(this->*s.field));
}

INT_PTR CDataWriteSetDlg::ShowModal(CList<tagDRIVEPARAM>* pList)
{
    // Only the pointer is kept, so the list has to stay alive while the dialog can still use it.
    if (pList)
        pDriveList = pList;
    return DoModal();
}

BOOL CDataWriteSetDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    FillDrives();
    ShowStored();
    return TRUE;
}

void CDataWriteSetDlg::FillDrives()
{
    CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_DATASET_TARGET_DRIVE));
    combo->ResetContent();
    // The map goes together with the combo rows, because its keys are their indexes.
    m_entries.clear();
    // Without a list the user gets a message and an empty combo; OnInitDialog still goes on to set
    // the other controls.
    if (!pDriveList) {
        OrvMessageBox(m_hWnd, Str(IDS_MSG_15028), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15028);
        return;
    }
    // The first writer becomes the provisional choice. The target flag is set in the copy only, so
    // the list's record keeps its own.
    for (POSITION pos = pDriveList->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& r = pDriveList->GetNext(pos);
        if (CanWrite(r)) {
            m_chosenDrive = r;
            m_chosenDrive.bTarget = TRUE;
            break;
        }
    }
    int selected = -1;
    for (POSITION pos = pDriveList->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& r = pDriveList->GetNext(pos);
        if (!CanWrite(r))
            continue;
        // Drive numbers count from 1 for A:, so number 4 gives L'A' + 3 and the row begins with
        // (D:).
        wchar_t text[96];
        swprintf(text, 96, L"(%c:) %s %s (%s)", static_cast<wchar_t>(L'A' + r.nDriveNumber - 1), r.deviceInfo.Vendor,
                 r.deviceInfo.Product, r.deviceInfo.Revision);
        // The map relies on rows being appended: in a sorting combo a later row could shift the
        // indexes already stored.
        const int index = combo->AddString(text);
        if (index < 0)
            continue;
        m_entries[index] = r;
        // The first record flagged as target wins; with none flagged, the first row is selected
        // below.
        if (r.bTarget && selected < 0)
            selected = index;
    }
    if (combo->GetCount() > 0)
        combo->SetCurSel(selected >= 0 ? selected : 0);
}

void CDataWriteSetDlg::ShowStored()
{
    if (!GetAppDocument()) {
        CErrorObject(ERRSRC_DATA_WRITE_SET_DLG, 323, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        return;
    }
    for (int id : {IDC_DATASET_DVD_BRIDGE, IDC_DATASET_DVD_UDF, IDC_DATASET_CD_JOLIET, IDC_DATASET_CD_BRIDGE,
                   IDC_DATASET_MODE1, IDC_DATASET_MODE2})
        GetDlgItem(id)->EnableWindow(TRUE);

    // Whatever is not Mode 2, including the 0 of a mode never chosen, is shown as Mode 1.
    const bool mode2 = nCdDataMode == ORV_DATAMODE_MODE2_XA;
    CheckDlgButton(IDC_DATASET_MODE2, mode2 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_DATASET_MODE1, mode2 ? BST_UNCHECKED : BST_CHECKED);

    // A stored 1 matches neither DVD radio; OK then keeps the stored pair.
    CheckDlgButton(IDC_DATASET_DVD_UDF, nDvdFileSystem == 2 ? BST_CHECKED : BST_UNCHECKED);
    // The default 3 lands here, as does an unknown value such as 0.
    CheckDlgButton(IDC_DATASET_DVD_BRIDGE, nDvdFileSystem != 1 && nDvdFileSystem != 2 ? BST_CHECKED : BST_UNCHECKED);

    CheckDlgButton(IDC_DATASET_CD_BRIDGE, nCdFileSystem == 3 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_DATASET_CD_JOLIET, nCdFileSystem != 3 ? BST_CHECKED : BST_UNCHECKED);

    if (bCloseDisc)
        CheckDlgButton(IDC_DATASET_CLOSE_DISC, BST_CHECKED);

    // With verify off, the file-open radio is still checked but disabled, so ticking the box again
    // starts from mode 1.
    CheckDlgButton(IDC_SETTINGS_VERIFY, nVerifyMode != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_DATASET_FULL_COMPARE, nVerifyMode == 2 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_DATASET_FILE_OPEN, nVerifyMode != 2 ? BST_CHECKED : BST_UNCHECKED);
    EnableVerifyRadios(nVerifyMode != 0);
}

void CDataWriteSetDlg::EnableVerifyRadios(BOOL bEnable)
{
    GetDlgItem(IDC_DATASET_FILE_OPEN)->EnableWindow(bEnable);
    GetDlgItem(IDC_DATASET_FULL_COMPARE)->EnableWindow(bEnable);
}

void CDataWriteSetDlg::OnDriveChange()
{
    const int index = static_cast<CComboBox*>(GetDlgItem(IDC_DATASET_TARGET_DRIVE))->GetCurSel();
    // With nothing selected GetCurSel gives -1, which is never a key, and the earlier choice
    // stays.
    const auto found = m_entries.find(index);
    if (found != m_entries.end())
        m_chosenDrive = found->second;
    ShowStored();
}

void CDataWriteSetDlg::OnVerifyClicked()
{
    EnableVerifyRadios(IsDlgButtonChecked(IDC_SETTINGS_VERIFY) == BST_CHECKED);
}

void CDataWriteSetDlg::OnDefault()
{
    // Both buttons of a pair are listed because CheckDlgButton does not clear the other one. Only
    // controls change here; the members follow at OK.
    const struct {
        int id;
        UINT check;
    } defaults[] = {
        {IDC_DATASET_DVD_BRIDGE, BST_CHECKED}, {IDC_DATASET_DVD_UDF, BST_UNCHECKED},
        {IDC_DATASET_CD_JOLIET, BST_CHECKED},  {IDC_DATASET_CD_BRIDGE, BST_UNCHECKED},
        {IDC_DATASET_MODE1, BST_CHECKED},      {IDC_DATASET_MODE2, BST_UNCHECKED},
        {IDC_DATASET_CLOSE_DISC, BST_UNCHECKED}, {IDC_SETTINGS_VERIFY, BST_CHECKED},
        {IDC_DATASET_FILE_OPEN, BST_CHECKED},  {IDC_DATASET_FULL_COMPARE, BST_UNCHECKED},
    };
    for (const auto& d : defaults)
        CheckDlgButton(d.id, d.check);
    // SetCurSel sends no selection message, so OnDriveChange does not run; OnOK reads the combo
    // itself.
    static_cast<CComboBox*>(GetDlgItem(IDC_DATASET_TARGET_DRIVE))->SetCurSel(0);
    // CheckDlgButton raises no click either, so the radios have to be enabled by hand.
    EnableVerifyRadios(TRUE);
}

void CDataWriteSetDlg::OnOK()
{
    auto checked = [this](int id) { return IsDlgButtonChecked(id) == BST_CHECKED; };
    // The HD DVD value follows the DVD radio: there is no choosing it alone.
    if (checked(IDC_DATASET_DVD_UDF)) {
        nDvdFileSystem = ORV_FS_UDF102;
        nHdDvdFileSystem = ORV_FS_UDF250;
    } else if (checked(IDC_DATASET_DVD_BRIDGE)) {
        nDvdFileSystem = ORV_FS_UDF102_BRIDGE;
        nHdDvdFileSystem = ORV_FS_UDF250_BRIDGE;
    }
    if (checked(IDC_DATASET_CD_JOLIET))
        nCdFileSystem = ORV_FS_ISO9660_JOLIET;
    else if (checked(IDC_DATASET_CD_BRIDGE))
        nCdFileSystem = 3;
    if (checked(IDC_DATASET_MODE1))
        nCdDataMode = ORV_DATAMODE_MODE1;
    else if (checked(IDC_DATASET_MODE2))
        nCdDataMode = ORV_DATAMODE_MODE2_XA;

    const int index = static_cast<CComboBox*>(GetDlgItem(IDC_DATASET_TARGET_DRIVE))->GetCurSel();
    const auto found = m_entries.find(index);
    if (found != m_entries.end())
        m_chosenDrive = found->second;
    // With no drive listed the previous target stays.
    if (m_chosenDrive.nDriveNumber)
        nTargetDrive = m_chosenDrive.nDriveNumber;

    bCloseDisc = checked(IDC_DATASET_CLOSE_DISC) ? 1 : 0;
    // Mode 2 needs full compare checked and file-open clear; any other combination under a ticked
    // box gives 1.
    if (!checked(IDC_SETTINGS_VERIFY))
        nVerifyMode = 0;
    else
        nVerifyMode = checked(IDC_DATASET_FULL_COMPARE) && !checked(IDC_DATASET_FILE_OPEN) ? 2 : 1;
    // The registry is not touched here; the new values reach it in the destructor.
    EndDialog(IDOK);
}
