/*
 * Keeps the program's settings in fields that a modal dialog can edit. The constructor loads them
 * from the registry over built-in defaults and the destructor writes them back, so pressing OK
 * alone stores nothing in the registry. While the dialog is open, the browse button and the
 * Windows-folder box change strTempPath directly; OnInitDialog therefore keeps copies of the paths
 * for OnCancel to restore. The tick boxes reach their fields only in OnOK.
 */
#include "shell/app_option_dlg.h"

#include "afxdlgs.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/registry_ctrl.h"

#include <ole2.h>
#include <shlobj.h>

namespace {

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CAppOptionDlg, CDialog)
    ON_BN_CLICKED(IDC_OPTION_BROWSE, &CAppOptionDlg::OnBrowse)
    ON_BN_CLICKED(IDC_OPTION_USE_WIN_TEMP, &CAppOptionDlg::OnUseWinTemp)
    ON_BN_CLICKED(IDC_OPTION_INITIALIZE, &CAppOptionDlg::OnInitialize)
END_MESSAGE_MAP()

CAppOptionDlg::CAppOptionDlg(CWnd* pParent) : CDialog(IDD_APP_OPTION, pParent)
{
    // The folder browser needs OLE on this thread.
    m_bOleInitialized = SUCCEEDED(::OleInitialize(nullptr));
    Load();
}

CAppOptionDlg::~CAppOptionDlg()
{
    // Runs whether or not the dialog was ever shown; after a Cancel the fields again hold the
    // values from before that showing.
    Store();
    if (m_bOleInitialized) ::OleUninitialize();
}

CString CAppOptionDlg::WindowsTempPath()
{
    wchar_t shortPath[MAX_PATH + 1] = {0};
    wchar_t longPath[MAX_PATH + 1] = {0};
    ::GetTempPathW(MAX_PATH, shortPath);
    // GetLongPathNameW returns 0 on failure, and the path is then used as GetTempPathW gave it.
    CString path = ::GetLongPathNameW(shortPath, longPath, MAX_PATH) ? longPath : shortPath;
    // GetTempPathW ends its result with a backslash, while the code here adds its own before a
    // file name: "C:\Temp\" becomes "C:\Temp".
    if (path.GetLength() > 0 && path[path.GetLength() - 1] == L'\\') path = path.Left(path.GetLength() - 1);
    return path;
}

void CAppOptionDlg::Load()
{
    strTempPath = WindowsTempPath();
    strLogFilePath = strTempPath + L"\\" + Str(IDS_REG_ERRORLOG_FILE);

    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    struct Flag {
        UINT name;
        int* field;
    };
    // Pairs each registry name with the field it fills. Store writes the same names one by one, so
    // a new stored flag has to be added in both places.
    const Flag flags[] = {{IDS_REG_CHKMODEDLG, &bShowModeDlg},
                          {IDS_REG_CHKAPPENDDLG, &bShowAppendDlg},
                          {IDS_REG_CHKCOPYRIGHTDLG, &bShowCopyrightDlg},
                          {IDS_REG_CHKUSEWINTEMP, &bUseWinTemp}};
    for (const Flag& f : flags) {
        DWORD value = 0;
        // A flag that cannot be read keeps the default from tagAPPSETPARAM, which is 1.
        if (reg.QueryDWORDValue(HKEY_CURRENT_USER, key, Str(f.name), &value) == ERROR_SUCCESS) *f.field = (int)value;
    }
    // Needs bUseWinTemp from the loop above. When it is set, a stored TempPath is ignored and the
    // folder is asked from Windows again, so a changed Windows setting is followed.
    if (bUseWinTemp)
        strTempPath = WindowsTempPath();
    else
        reg.QueryStringValue(HKEY_CURRENT_USER, key, Str(IDS_REG_TEMPPATH), &strTempPath);
    reg.QueryStringValue(HKEY_CURRENT_USER, key, Str(IDS_REG_LOGFILEPATH), &strLogFilePath);
}

void CAppOptionDlg::Store()
{
    // Failures are not reported: the next start falls back to the defaults.
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKMODEDLG), (DWORD)bShowModeDlg);
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKAPPENDDLG), (DWORD)bShowAppendDlg);
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKCOPYRIGHTDLG), (DWORD)bShowCopyrightDlg);
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKUSEWINTEMP), (DWORD)bUseWinTemp);
    reg.SetStringValue(HKEY_CURRENT_USER, key, Str(IDS_REG_TEMPPATH), strTempPath);
    reg.SetStringValue(HKEY_CURRENT_USER, key, Str(IDS_REG_LOGFILEPATH), strLogFilePath);
}

BOOL CAppOptionDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_OPTION_TEMP_PATH, strTempPath);
    m_strSavedTempPath = strTempPath;
    m_strSavedLogFilePath = strLogFilePath;
    CheckDlgButton(IDC_OPTION_USE_WIN_TEMP, bUseWinTemp ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_OPTION_BROWSE), !bUseWinTemp);
    CheckDlgButton(IDC_OPTION_HIDE_HIDDEN, bHideHiddenFiles ? BST_CHECKED : BST_UNCHECKED);
    m_bInitialize = 0;
    return TRUE;
}

void CAppOptionDlg::OnUseWinTemp()
{
    BOOL ticked = IsDlgButtonChecked(IDC_OPTION_USE_WIN_TEMP) == BST_CHECKED;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_OPTION_BROWSE), !ticked);
    // Clearing the tick only enables the browse button: strTempPath keeps the Windows folder until
    // another one is chosen.
    if (ticked) {
        strTempPath = WindowsTempPath();
        SetDlgItemText(IDC_OPTION_TEMP_PATH, strTempPath);
    }
}

BOOL CAppOptionDlg::IsFolderWritable(const CString& folder)
{
    const CString probe = folder + L"\\KVC_Buf.tmp";
    BOOL created = TRUE;
    // CREATE_NEW fails when the file exists, so success proves that this call made it and may
    // delete it. Otherwise the second open tests write access on the existing file without
    // changing its contents.
    HANDLE h = ::CreateFileW(probe, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        created = FALSE;
        h = ::CreateFileW(probe, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    ::CloseHandle(h);
    // Only the probe's own file goes; one that was there already is someone else's.
    if (created) ::DeleteFileW(probe);
    return TRUE;
}

void CAppOptionDlg::OnBrowse()
{
    IMalloc* pMalloc = nullptr;
    if (FAILED(::SHGetMalloc(&pMalloc)) || !pMalloc) {
        CErrorObject(ERRSRC_APP_OPTION_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        return;
    }
    CString chosen;
    if (OrvBrowseForFolder(m_hWnd, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, nullptr, strTempPath, chosen) == IDOK) {
        if (!chosen.IsEmpty() && IsFolderWritable(chosen)) {
            SetDlgItemText(IDC_OPTION_TEMP_PATH, chosen);
            strTempPath = chosen;
        } else {
            // A folder that fails the test changes nothing: the field and the text in the dialog
            // keep the previous path.
            OrvMessageBox(m_hWnd, Str(IDS_MSG_15238), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15238);
        }
    }
    pMalloc->Release();
}

// Only sets a mark. The three flags go back to 1 in OnOK, so Cancel also takes back this button.
void CAppOptionDlg::OnInitialize() { m_bInitialize = 1; }

void CAppOptionDlg::OnOK()
{
    GetDlgItemText(IDC_OPTION_TEMP_PATH, strTempPath);
    m_strSavedTempPath = strTempPath;
    bUseWinTemp = IsDlgButtonChecked(IDC_OPTION_USE_WIN_TEMP) == BST_CHECKED;
    bHideHiddenFiles = IsDlgButtonChecked(IDC_OPTION_HIDE_HIDDEN) == BST_CHECKED;
    if (m_bInitialize == 1) {
        bShowModeDlg = 1;
        bShowAppendDlg = 1;
        bShowCopyrightDlg = 1;
    }
    CDialog::OnOK();
}

void CAppOptionDlg::OnCancel()
{
    // Only the strings need restoring, because no handler writes the tick box fields before OnOK.
    strTempPath = m_strSavedTempPath;
    strLogFilePath = m_strSavedLogFilePath;
    m_bInitialize = 0;
    CDialog::OnCancel();
}
