/*
 * Lets the user give a data disc a boot image, read from a floppy drive or from a file, and save
 * or remove it. The image itself lives in the document; the dialog keeps the emulation, the source
 * path and the name for a visible copy. OnReadFile and OnBrowse hand the image to the document at
 * once, while the visible entry is created in OnOK. Choosing another emulation discards the
 * present image after a question. Cancel discards it as well, unless an earlier OK accepted it.
 */
#include "jobs/boot_disc_set_dlg.h"

#include "afxdlgs.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

#include <dbt.h>

namespace {

class SystemDrives : public LogicalDriveSource {
public:
    DWORD Mask() override { return ::GetLogicalDrives(); }
};

SystemDrives g_systemDrives;
// DetectFloppy asks through this pointer, so another source can take the place of the system's
// drive mask.
LogicalDriveSource* g_drives = &g_systemDrives;

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// The emulations are six consecutive string ids from IDS_MSG_15041, and a combo row is the offset
// from the first: row 3 is IDS_MSG_15044. Ids, rows and these constants have to change together.
constexpr int kEmulationCount = 6;
constexpr int kFloppyIndex144 = 3;

bool IsFloppyIndex(int index) { return index >= 2 && index <= 4; }

// The open dialog's filter and default extension for an emulation.
struct ImageFilter {
    int emulation;
    UINT filter;
    const wchar_t* defExt;
};
// The last row doubles as the fallback in OnBrowse, so the entry for all files has to stay at the
// end.
const ImageFilter kFilters[] = {
    {IDS_MSG_15041, IDS_FILTER_BOOT_EXE, L"exe;com"},
    {IDS_MSG_15042, IDS_FILTER_BOOT_EXE, L"exe;com"},
    {IDS_MSG_15043, IDS_FILTER_BOOT_FD12, L"img"},
    {IDS_MSG_15044, IDS_FILTER_BOOT_FD144, L"img"},
    {IDS_MSG_15045, IDS_FILTER_BOOT_FD288, L"img"},
    {IDS_MSG_15046, IDS_FILTER_ALL_FILES, nullptr},
};

}  // namespace

// Returns the source used until now, so that a caller can put it back; null selects the system's
// drives again. The pointer is not owned, and the object must live as long as it is set.
LogicalDriveSource* SetLogicalDriveSource(LogicalDriveSource* source)
{
    LogicalDriveSource* previous = g_drives;
    g_drives = source ? source : &g_systemDrives;
    return previous;
}

BEGIN_MESSAGE_MAP(CBootDiscSetDlg, CDialog)
    ON_BN_CLICKED(IDC_BOOT_READ_FILE, &CBootDiscSetDlg::OnReadFile)
    ON_BN_CLICKED(IDC_BOOT_BROWSE, &CBootDiscSetDlg::OnBrowse)
    ON_BN_CLICKED(IDC_BOOT_SAVE, &CBootDiscSetDlg::OnSave)
    ON_BN_CLICKED(IDC_BOOT_FROM_FLOPPY, &CBootDiscSetDlg::OnFloppyRoute)
    ON_BN_CLICKED(IDC_BOOT_FROM_FILE, &CBootDiscSetDlg::OnFileRoute)
    ON_BN_CLICKED(IDC_BOOT_RESET, &CBootDiscSetDlg::OnResetButton)
    ON_CBN_SELCHANGE(IDC_BOOT_EMULATION, &CBootDiscSetDlg::OnEmulationChange)
END_MESSAGE_MAP()

CBootDiscSetDlg::CBootDiscSetDlg(CWnd* pParent) : CDialog(IDD, pParent) { DetectFloppy(); }

CBootDiscSetDlg::~CBootDiscSetDlg() = default;

// Reports a missing document through the error object, with nLine as the caller's position, and
// returns null. Callers have to test the result.
CKelvasDoc* CBootDiscSetDlg::Doc(int nLine)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc)
        CErrorObject(ERRSRC_BOOT_DISC_SET_DLG, nLine, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
    return pDoc;
}

BOOL CBootDiscSetDlg::HasImage(CKelvasDoc* pDoc) { return pDoc->IsBootImage(0); }

// The id is passed twice, once as the text to show and once as the number of the message.
int CBootDiscSetDlg::Box(UINT nId, UINT nType) { return OrvMessageBox(m_hWnd, Str(nId), AfxGetAppTitle(), nType, nId); }

bool CBootDiscSetDlg::InRoot(CKelvasDoc* pDoc, const CString& name) { return pDoc->FindDataFullPath(name) != nullptr; }

// Bit 0 of the mask is A and bit 1 is B, and A wins if both exist. A mask of 6 (B and C) gives
// drive 2; 12 (C and D) gives 0, no floppy drive.
void CBootDiscSetDlg::DetectFloppy()
{
    const DWORD mask = g_drives->Mask();
    m_nFloppyDrive = (mask & 1) ? 1 : (mask & 2) ? 2 : 0;
}

// Sets both route buttons explicitly and enables just the action that belongs to the route: Browse
// for a file, Read for a floppy.
void CBootDiscSetDlg::SetRoute(BOOL bFloppy)
{
    CheckDlgButton(IDC_BOOT_FROM_FLOPPY, bFloppy ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_BOOT_FROM_FILE, bFloppy ? BST_UNCHECKED : BST_CHECKED);
    GetDlgItem(IDC_BOOT_BROWSE)->EnableWindow(!bFloppy);
    GetDlgItem(IDC_BOOT_READ_FILE)->EnableWindow(bFloppy);
}

BOOL CBootDiscSetDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (CKelvasDoc* pDoc = Doc(231))
        Open(pDoc);
    return TRUE;
}

// Brings the controls to their starting state, for a newly opened dialog and again after the reset
// button.
void CBootDiscSetDlg::Open(CKelvasDoc* pDoc)
{
    m_nEmulation = IDS_MSG_15044;
    CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_BOOT_EMULATION));
    combo->ResetContent();
    for (int i = 0; i < kEmulationCount; ++i)
        combo->AddString(Str(IDS_MSG_15041 + i));
    combo->SetCurSel(kFloppyIndex144);
    ApplyEmulation(pDoc);

    CheckDlgButton(IDC_BOOT_SHOW_FILE, m_bShowFile ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(IDC_BOOT_BROWSE)->EnableWindow(TRUE);
    GetDlgItem(IDC_BOOT_READ_FILE)->EnableWindow(FALSE);
    CheckDlgButton(IDC_BOOT_FROM_FILE, BST_CHECKED);
    CheckDlgButton(IDC_BOOT_FROM_FLOPPY, BST_UNCHECKED);

    DetectFloppy();
    // The floppy route can be chosen only if DetectFloppy has just found a drive.
    GetDlgItem(IDC_BOOT_FROM_FLOPPY)->EnableWindow(m_nFloppyDrive != 0);

    if (HasImage(pDoc) && !m_strImagePath.IsEmpty())
        SetDlgItemText(IDC_BOOT_PATH, m_strImagePath);
    else
        SetDlgItemText(IDC_BOOT_SAVE_PATH, L"");
}

void CBootDiscSetDlg::OnEmulationChange()
{
    if (CKelvasDoc* pDoc = Doc(626))
        ApplyEmulation(pDoc);
}

// An image is read for one particular emulation, so it cannot stay when another is chosen. The
// user is asked first, and the new row takes effect only after the old image is gone.
void CBootDiscSetDlg::ApplyEmulation(CKelvasDoc* pDoc)
{
    CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_BOOT_EMULATION));
    const int index = combo->GetCurSel();
    // Choosing the row already applied must not ask about the image or delete it; -1 means that no
    // row is selected.
    if (index == m_nAppliedIndex || index < 0)
        return;
    if (HasImage(pDoc)) {
        if (Box(IDS_MSG_15049, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            // CB_SETCURSEL sends no selection-change notification, so putting the old row back
            // does not lead here again.
            combo->SetCurSel(m_nAppliedIndex);
            return;
        }
        pDoc->DeleteBootImage();
        SetDlgItemText(IDC_BOOT_PATH, L"");
        SetDlgItemText(IDC_BOOT_SAVE_PATH, L"");
    }
    m_nAppliedIndex = index;
    m_nEmulation = IDS_MSG_15041 + index;
    // Rows 2 to 4 are the floppy emulations; for the others the choice of route disappears and a
    // file is the sole source.
    const int show = IsFloppyIndex(index) ? SW_SHOW : SW_HIDE;
    for (int id : {IDC_BOOT_FROM_FLOPPY, IDC_BOOT_FROM_FILE, IDC_BOOT_READ_FILE})
        GetDlgItem(id)->ShowWindow(show);
    if (IsFloppyIndex(index)) {
        GetDlgItem(IDC_BOOT_FROM_FLOPPY)->EnableWindow(m_nFloppyDrive != 0);
        SetRoute(FALSE);
    } else {
        // OnBrowse does nothing while this button is checked, so a hidden tick would block the
        // remaining way to choose an image.
        CheckDlgButton(IDC_BOOT_FROM_FLOPPY, BST_UNCHECKED);
        GetDlgItem(IDC_BOOT_BROWSE)->EnableWindow(TRUE);
    }
}

void CBootDiscSetDlg::OnFloppyRoute() { SetRoute(TRUE); }

void CBootDiscSetDlg::OnFileRoute() { SetRoute(FALSE); }

// Follows drives that come and go while a floppy emulation is applied. The message still goes on
// to the base class afterwards.
LRESULT CBootDiscSetDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
        IsFloppyIndex(m_nAppliedIndex)) {
        DetectFloppy();
        if (m_nFloppyDrive) {
            GetDlgItem(IDC_BOOT_FROM_FLOPPY)->EnableWindow(TRUE);
        } else {
            // Moves to the file route before the floppy button is disabled, or the dialog would be
            // left on a route that cannot be used.
            SetRoute(FALSE);
            GetDlgItem(IDC_BOOT_FROM_FLOPPY)->EnableWindow(FALSE);
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CBootDiscSetDlg::OnReadFile()
{
    CKelvasDoc* pDoc = Doc(292);
    if (!pDoc)
        return;
    // A second image is refused, not swapped in; the present one has to be removed by a reset or a
    // change of emulation first.
    if (HasImage(pDoc)) {
        Box(IDS_MSG_15047, MB_ICONINFORMATION);
        return;
    }
    if (!m_nFloppyDrive) {
        Box(IDS_MSG_15012, MB_ICONINFORMATION);
        return;
    }
    // A drive number with a null path reads the floppy; OnBrowse makes the same call with drive 0
    // and a path.
    if (!pDoc->ReadBootImage(this, m_nFloppyDrive, nullptr, m_nEmulation)) {
        Box(IDS_MSG_15011, MB_ICONINFORMATION);
        return;
    }
    if (IsDlgButtonChecked(IDC_BOOT_SHOW_FILE) != BST_CHECKED)
        return;
    CString name = L"BOOTDISK.IMG";
    // Tries BOOTDISK.IMG, then BOOTDISK(1).IMG, BOOTDISK(2).IMG and so on until the name is free
    // in the compilation.
    for (int n = 1; InRoot(pDoc, name); ++n)
        name.Format(L"%s(%d).%s", L"BOOTDISK", n, L"IMG");
    // Just the name is noted here; the entry appears when OnOK runs.
    m_strEntryName = name;
}

void CBootDiscSetDlg::OnBrowse()
{
    if (IsDlgButtonChecked(IDC_BOOT_FROM_FLOPPY) == BST_CHECKED)
        return;
    CKelvasDoc* pDoc = Doc(398);
    if (!pDoc)
        return;
    if (HasImage(pDoc)) {
        Box(IDS_MSG_15047, MB_ICONINFORMATION);
        return;
    }
    m_strImagePath.Empty();
    const ImageFilter* filter = &kFilters[kEmulationCount - 1];
    for (const ImageFilter& f : kFilters)
        if (f.emulation == m_nEmulation)
            filter = &f;
    // One boot image: a multiple selection would hand over its folder instead of a file.
    CFileDialog dlg(TRUE, filter->defExt, nullptr, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST,
                    Str(filter->filter), this);
    if (dlg.DoModal() != IDOK)
        return;
    const CString path = dlg.GetPathName();
    const int slash = path.ReverseFind(L'\\');
    // The part after the last backslash becomes the entry name; a path without one is used whole.
    const CString name = slash >= 0 ? path.Mid(slash + 1) : path;
    const bool show = IsDlgButtonChecked(IDC_BOOT_SHOW_FILE) == BST_CHECKED;
    // Checked before the image is read, so a name clash leaves the document without a new image.
    if (show && InRoot(pDoc, name)) {
        Box(IDS_MSG_15269, MB_ICONINFORMATION);
        return;
    }
    if (!pDoc->ReadBootImage(this, 0, path, m_nEmulation)) {
        Box(IDS_MSG_15268, MB_ICONINFORMATION);
        return;
    }
    if (show)
        m_strEntryName = name;
    SetDlgItemText(IDC_BOOT_PATH, path);
    m_strImagePath = path;
}

void CBootDiscSetDlg::OnSave()
{
    CKelvasDoc* pDoc = Doc(553);
    if (!pDoc || !HasImage(pDoc))
        return;
    CFileDialog dlg(FALSE, L"img", nullptr, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, Str(IDS_FILTER_BOOT_SAVE), this);
    if (dlg.DoModal() != IDOK)
        return;
    const CString path = dlg.GetPathName();
    pDoc->SaveBootImageFile(path);
    SetDlgItemText(IDC_BOOT_SAVE_PATH, path);
}

// Removes the image and forgets its path, entry name and acceptance, so that a later Cancel treats
// the next image as unconfirmed.
void CBootDiscSetDlg::Reset(CKelvasDoc* pDoc)
{
    if (HasImage(pDoc))
        pDoc->DeleteBootImage();
    m_strImagePath.Empty();
    m_strEntryName.Empty();
    SetDlgItemText(IDC_BOOT_PATH, L"");
    SetDlgItemText(IDC_BOOT_SAVE_PATH, L"");
    m_bAccepted = 0;
}

void CBootDiscSetDlg::OnResetButton()
{
    CKelvasDoc* pDoc = Doc(757);
    if (!pDoc || !HasImage(pDoc))
        return;
    if (Box(IDS_MSG_15049, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Reset comes first: with the image gone, ApplyEmulation inside Open has no reason to repeat
    // the question just answered.
    Reset(pDoc);
    Open(pDoc);
}

void CBootDiscSetDlg::OnOK()
{
    CKelvasDoc* pDoc = Doc(788);
    if (!pDoc)
        return;
    if (!HasImage(pDoc)) {
        m_bAccepted = 0;
    } else {
        // The box is read again here, so clearing it after the image was read leaves out the
        // visible entry while the image stays.
        if (IsDlgButtonChecked(IDC_BOOT_SHOW_FILE) == BST_CHECKED && !m_strEntryName.IsEmpty())
            pDoc->CreateBootImageEntry(m_strEntryName);
        // An image the user confirmed stays, with or without its visible file: a later Cancel
        // must not drop it and leave the disc to be written unbootable.
        m_bAccepted = 1;
    }
    EndDialog(IDOK);
}

void CBootDiscSetDlg::OnCancel()
{
    CKelvasDoc* pDoc = Doc(704);
    if (!pDoc)
        return;
    // The flag outlasts a showing: after OK with an image, reopening the dialog and cancelling
    // keeps that image, while one never confirmed is deleted.
    if (!m_bAccepted)
        Reset(pDoc);
    EndDialog(IDCANCEL);
}
