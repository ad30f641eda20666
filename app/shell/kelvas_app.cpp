#include "shell/kelvas_app.h"

#include "atlmodule.h"
#include "resource.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "shell/my_command_line_info.h"
#include "shell/query_cancel_autoplay.h"
#include "shell/registry_ctrl.h"
#include "shell/dde_link.h"
#include "shell/window_block.h"

namespace {

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

bool IsMode(int nMode) { return nMode >= MODE_AUDIO_CD && nMode <= MODE_IMAGE_TO_DISC; }

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
};

}  // namespace

BEGIN_MESSAGE_MAP(CKelvasApp, CWinApp)
    ON_COMMAND(ID_APP_ABOUT, &CKelvasApp::OnAppAbout)
    ON_COMMAND(ID_FILE_NEW, &CWinApp::OnFileNew)
    ON_COMMAND(ID_FILE_OPEN, &CWinApp::OnFileOpen)
    ON_UPDATE_COMMAND_UI(ID_PLAY_PAUSE, &CKelvasApp::OnUpdatePlayPauseStop)
    ON_UPDATE_COMMAND_UI(ID_PLAY_STOP, &CKelvasApp::OnUpdatePlayPauseStop)
    ON_UPDATE_COMMAND_UI(ID_PLAY_NEXT, &CKelvasApp::OnUpdatePlayNextPrevious)
    ON_UPDATE_COMMAND_UI(ID_PLAY_PREVIOUS, &CKelvasApp::OnUpdatePlayNextPrevious)
    ON_UPDATE_COMMAND_UI(ID_PLAY_MUTE, &CKelvasApp::OnUpdatePlayMute)
END_MESSAGE_MAP()

CKelvasApp::CKelvasApp() : m_pEngine(&DefaultStartupEngine()), m_pStartMenu(&DefaultStartMenu())
{
    if (SUCCEEDED(::CoInitialize(nullptr))) {
        m_bComInitialized = TRUE;
        if (FAILED(CQueryCancelAutoplay::Register(CLSID_KelvasQueryCancelAutoplay, kAutoPlayContentMask, &m_dwRotCookie)))
            m_dwRotCookie = 0;
    }
}

CKelvasApp::~CKelvasApp()
{
    if (m_bComInitialized) ::CoUninitialize();
}

CString CKelvasApp::GetCommandLineText() const { return m_bOwnCommandLine ? m_strCommandLine : CString(::GetCommandLineW()); }

std::vector<CString> CKelvasApp::TakeStartParameters()
{
    std::vector<CString> params;
    params.swap(m_startParams);
    return params;
}

BOOL CKelvasApp::InitInstance()
{
    ::InitCommonControls();
    CWinApp::InitInstance();
    m_bHooked = m_pEngine->HookAutoRun() ? TRUE : FALSE;
    m_pEngine->InitializeDriver();
    if (!AfxOleInit()) {
        AfxMessageBox(IDS_OLE_INIT_FAILED, MB_OK);
        return FALSE;
    }
    AfxEnableControlContainer();
    // The conversion graph reaches its progress monitor and WAV converter by class id from this
    // apartment; a failure here only makes a later conversion fail.
    filters::RegisterConversionFilters(&m_filterCookies);

    // The server switches are read before the single-instance check: a registration or an
    // embedding start must neither be refused nor handed to a running instance.
    CCommandLineInfo cmdInfo;
    AfxParseCommandLineText(cmdInfo, GetCommandLineText());
    const BOOL bServerStart = cmdInfo.m_bRunEmbedded || cmdInfo.m_bRunAutomated ||
                              cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister ||
                              cmdInfo.m_nShellCommand == CCommandLineInfo::AppUnregister;
    if (!bServerStart && !CheckSingleInstance()) return FALSE;

    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (!_pAtlModule || FAILED(_pAtlModule->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) return FALSE;
    if (cmdInfo.m_bRunEmbedded || cmdInfo.m_bRunAutomated) return TRUE;
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister || cmdInfo.m_nShellCommand == CCommandLineInfo::AppUnregister)
        return RunServerCommand(cmdInfo.m_nShellCommand);

    LoadStdProfileSettings(4);
    if (!SelectStartMode()) return FALSE;

    // One document in the main frame; the frame has no view of its own.
    CSingleDocTemplate* pTemplate =
        new CSingleDocTemplate(IDR_MAINFRAME, KelvasDocumentClass(), KelvasFrameClass(), nullptr);
    if (!pTemplate) return FALSE;
    AddDocTemplate(pTemplate);
    EnableShellOpen();
    RegisterShellFileTypes(FALSE);

    ::ZeroMemory(&m_osVersion, sizeof m_osVersion);
    m_osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&m_osVersion))) {
        m_osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&m_osVersion))) return FALSE;
    }

    // Always a new document: the paths of the command line are run by the frame once it painted.
    CCommandLineInfo newDoc;
    if (!ProcessShellCommand(newDoc)) return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

BOOL CKelvasApp::RunServerCommand(int nShellCommand)
{
    HRESULT hr;
    if (nShellCommand == CCommandLineInfo::AppUnregister)
        hr = _pAtlModule->UnregisterServer(TRUE);
    else
        hr = _pAtlModule->RegisterServer(TRUE);
    m_nServerExitCode = SUCCEEDED(hr) ? 0 : 1;
    return FALSE;  // the start ends here in both cases
}

int CKelvasApp::ExitInstance()
{
    if (_pAtlModule) _pAtlModule->RevokeClassObjects();
    filters::RevokeConversionFilters(&m_filterCookies);
    if (m_hMutex && m_hMutex != INVALID_HANDLE_VALUE) {
        ::ReleaseMutex(m_hMutex);
        ::CloseHandle(m_hMutex);
    }
    m_hMutex = nullptr;
    CQueryCancelAutoplay::Revoke(m_dwRotCookie);
    m_dwRotCookie = 0;
    // Only the process that installed the hook removes it: the handle is shared, and a second
    // start would otherwise take the running instance's hook away.
    if (m_bHooked) m_pEngine->UnhookAutoRun();
    m_bHooked = FALSE;
    int code = CWinApp::ExitInstance();
    return m_nServerExitCode >= 0 ? m_nServerExitCode : code;
}

BOOL CKelvasApp::CheckSingleInstance()
{
    CString name = L"Global\\" + Str(AFX_IDS_APP_TITLE);
    m_hMutex = ::CreateMutexW(nullptr, TRUE, name);
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        HandOver();
        return FALSE;
    }
    if (err == ERROR_ACCESS_DENIED) {
        if (m_hMutex) ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        OrvMessageBox(nullptr, Str(IDS_ALREADY_RUNNING), Str(AFX_IDS_APP_TITLE), MB_ICONINFORMATION, IDS_ALREADY_RUNNING);
        return FALSE;
    }
    return TRUE;
}

void CKelvasApp::HandOver()
{
    const CString commandLine = GetCommandLineText();
    HWND hMain = nullptr;
    if (ReadPublishedWindow(kMainWindowBlockName, &hMain)) {
        ::ShowWindow(hMain, SW_SHOW);
        ::SetForegroundWindow(hMain);
        StartRequest request;
        if (ParseStartCommandLine(commandLine, &request)) {
            CDdeLinkClient client;
            tagDDENAMEBLOCK names;
            FillDdeNameBlock(&names);
            client.Connect(names);  // without a server the pokes do nothing
            CString prefix = HandOverPrefix(commandLine);
            CMyCommandLineInfo info;
            AfxParseCommandLineText(info, commandLine);
            CString params = info.GetParameters();
            const DWORD kTimeoutMs = 300000;
            if (client.PokeAcknowledged((LPCWSTR)prefix, (DWORD)(prefix.GetLength() + 1) * sizeof(wchar_t), kTimeoutMs))
                client.PokeAcknowledged((LPCWSTR)params, (DWORD)(params.GetLength() + 1) * sizeof(wchar_t), kTimeoutMs);
            client.Disconnect();
        }
    }
    HWND hMenu = nullptr;
    if (ReadPublishedWindow(kMenuBlockName, &hMenu) && hMenu) {
        ::ShowWindow(hMenu, SW_SHOW);
        ::SetForegroundWindow(hMenu);
    }
}

BOOL CKelvasApp::SelectStartMode()
{
    StartRequest request;
    BOOL bNamed = ParseStartCommandLine(GetCommandLineText(), &request);
    m_startParams = request.params;
    m_strProjectPath = request.strProjectPath;
    m_nStartMode = request.nMode;

    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    const CString modeName = Str(IDS_REG_CURRENTWRITEMODE);
    const CString menuName = Str(IDS_REG_CHKMODEDLG);
    reg.CreateKey(HKEY_CURRENT_USER, key);

    // Only a real mode is stored: an unknown switch would leave the program without one, since
    // the frame writes the value back at its end.
    if (bNamed) {
        if (IsMode(m_nStartMode)) reg.SetDWORDValue(HKEY_CURRENT_USER, key, modeName, (DWORD)m_nStartMode);
        return TRUE;
    }
    DWORD showMenu = 1;
    reg.QueryDWORDValue(HKEY_CURRENT_USER, key, menuName, &showMenu);
    if (!showMenu) return TRUE;
    StartMenuResult menu = m_pStartMenu->Show();
    if (menu.result == IDCANCEL) return FALSE;
    // A menu that could not be set up chose nothing: the stored mode stays.
    if (menu.result == -1) return TRUE;
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, menuName, menu.doNotShow ? 0 : 1);
    if (IsMode(menu.mode)) reg.SetDWORDValue(HKEY_CURRENT_USER, key, modeName, (DWORD)menu.mode);
    return TRUE;
}

void CKelvasApp::OnAppAbout()
{
    CAboutDlg dlg;
    dlg.DoModal();
}

void CKelvasApp::OnUpdatePlayPauseStop(CCmdUI* pCmdUI) { pCmdUI->Enable(m_nPlayerState != 2); }

void CKelvasApp::OnUpdatePlayNextPrevious(CCmdUI* pCmdUI) { pCmdUI->Enable(m_nPlayerState == 0); }

void CKelvasApp::OnUpdatePlayMute(CCmdUI*) {}
