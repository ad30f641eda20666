// The application object: start-up helpers, the message loop with idle updates, the command line
// and the wait cursor.
#include "afxwin.h"

#include <ole2.h>

namespace {
// Not owned: the first CWinApp constructed puts itself here and its destructor clears it.
// AfxGetApp therefore returns null when no application object exists, and the wait-cursor code
// tests for that.
CWinApp* g_pApp = nullptr;
}

CWinApp* AfxGetApp() { return g_pApp; }

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
    ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName)
{
    // A second application object leaves the first one registered.
    if (!g_pApp) g_pApp = this;
    m_hInstance = ::GetModuleHandleW(nullptr);
    if (lpszAppName) {
        m_strAppName = lpszAppName;
        // The pointer refers to the buffer of m_strAppName, so it must be set again after each
        // change of the string. InitInstance takes a null pointer as the sign that a title still
        // has to be found.
        m_pszAppName = m_strAppName;
    }
}

CWinApp::~CWinApp()
{
    // The application owns its templates. GetNext moves pos on before the delete runs, and the
    // list still holds the dead pointers until RemoveAll.
    for (POSITION pos = m_templateList.GetHeadPosition(); pos;) delete static_cast<CDocTemplate*>(m_templateList.GetNext(pos));
    m_templateList.RemoveAll();
    if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    // The title: the program's string AFX_IDS_APP_TITLE, else the name of the executable.
    wchar_t path[MAX_PATH] = L"";
    ::GetModuleFileNameW(m_hInstance, path, MAX_PATH);
    // For C:\Tools\Viewer.exe the last backslash is at 8, so Mid(9) gives Viewer.exe. The last dot
    // is then at 6, and Left(6) gives Viewer. A dot at position 0 is kept, so the name cannot
    // become empty that way.
    CString exe = path;
    int slash = exe.ReverseFind(L'\\');
    if (slash >= 0) exe = exe.Mid(slash + 1);
    int dot = exe.ReverseFind(L'.');
    if (dot > 0) exe = exe.Left(dot);
    m_strExeName = exe;
    m_pszExeName = m_strExeName;
    if (!m_pszAppName) {
        if (!m_strAppName.LoadString(AFX_IDS_APP_TITLE)) m_strAppName = exe;
        m_pszAppName = m_strAppName;
    }
    AfxSetAppTitle(m_pszAppName);
    return TRUE;
}

// CWinThread::Run calls this right after WM_QUIT was taken from the queue, so wParam is the code
// that was given to PostQuitMessage. AfxWinMain also calls it when InitInstance returns FALSE.
int CWinApp::ExitInstance() { return (int)m_msgCur.wParam; }

int CWinApp::Run()
{
    // Without a main window nobody could ever end the loop (there are no server objects).
    if (!m_pMainWnd || !m_pMainWnd->GetSafeHwnd()) AfxPostQuitMessage(0);
    // The loop is entered even after the quit request above: it still handles the messages already
    // posted and then leaves through ExitInstance.
    return CWinThread::Run();
}

// Idle work takes two passes. Count 0 updates the command UI and returns TRUE, so Run calls again;
// count 1 goes to the base class for the temporary objects and returns FALSE, which ends idle work
// until IsIdleMessage accepts another message.
BOOL CWinApp::OnIdle(LONG lCount)
{
    if (lCount <= 0) {
        CWnd* pMainWnd = m_pMainWnd;
        if (pMainWnd && pMainWnd->m_hWnd && ::IsWindowVisible(pMainWnd->m_hWnd)) {
            // SendMessageToDescendants reaches only the windows below, so the main window itself
            // gets the message here, straight through its object.
            AfxCallWndProc(pMainWnd, pMainWnd->m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
            pMainWnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE);
        }
        return TRUE;
    }
    CWinThread::OnIdle(lCount);  // temporary objects
    return FALSE;
}

BOOL CWinApp::PreTranslateMessage(MSG* pMsg) { return CWinThread::PreTranslateMessage(pMsg); }

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate)
{
    // Ownership passes to the application here: the template must come from new and be added once,
    // because the destructor deletes each entry.
    pTemplate->LoadTemplate();
    m_templateList.AddTail(pTemplate);
}

CDocument* CWinApp::OpenDocumentFile(LPCWSTR lpszFileName)
{
    // Only the template added first is used, whatever the file's extension. Without a template the
    // result is null.
    POSITION pos = m_templateList.GetHeadPosition();
    if (!pos) return nullptr;
    return static_cast<CDocTemplate*>(m_templateList.GetNext(pos))->OpenDocumentFile(lpszFileName);
}

void CWinApp::CloseAllDocuments(BOOL bEndSession)
{
    for (POSITION pos = m_templateList.GetHeadPosition(); pos;)
        static_cast<CDocTemplate*>(m_templateList.GetNext(pos))->CloseAllDocuments(bEndSession);
}

BOOL CWinApp::SaveAllModified()
{
    // The first template that refuses ends the loop, and those after it are not asked.
    for (POSITION pos = m_templateList.GetHeadPosition(); pos;)
        if (!static_cast<CDocTemplate*>(m_templateList.GetNext(pos))->SaveAllModified()) return FALSE;
    return TRUE;
}

void CWinApp::OnFileNew()
{
    POSITION pos = m_templateList.GetHeadPosition();
    if (pos) static_cast<CDocTemplate*>(m_templateList.GetNext(pos))->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen()
{
    // The documents of this program have no stored form, so there is no file to choose.
    OnFileNew();
}

void CWinApp::OnAppExit()
{
    // WM_CLOSE is sent instead of destroying the window directly, so the window's own close
    // handling runs and may decline.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) { AfxParseCommandLineText(rCmdInfo, ::GetCommandLineW()); }

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo)
{
    switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        OnFileNew();
        // OnFileNew returns nothing, so success is read from whether a main window now exists.
        return m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(rCmdInfo.m_strFileName) != nullptr;
    case CCommandLineInfo::FileNothing:
    case CCommandLineInfo::FileDDE:
        return TRUE;
    default:
        // Registration and printing are the program's own business; the start ends here.
        return FALSE;
    }
}

// Callers pass 1 to begin, -1 to end and 0 to set the cursor again for the present count. Two
// nested waits count 1, 2, 1, 0, and the arrow returns only at 0. A surplus end is held at 0, so
// it cannot cancel a later wait.
void CWinApp::DoWaitCursor(int nCode)
{
    m_nWaitCursorCount += nCode;
    if (m_nWaitCursorCount < 0) m_nWaitCursorCount = 0;
    ::SetCursor(::LoadCursorW(nullptr, m_nWaitCursorCount > 0 ? IDC_WAIT : IDC_ARROW));
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey)
{
    m_strRegistryKey = lpszRegistryKey;
    m_pszRegistryKey = m_strRegistryKey;
}

void CWinApp::RegisterShellFileTypes(BOOL bCompat)
{
    (void)bCompat;  // the print verbs are never registered
    wchar_t exe[MAX_PATH] = L"";
    if (!::GetModuleFileNameW(m_hInstance, exe, MAX_PATH)) return;
    for (POSITION pos = m_templateList.GetHeadPosition(); pos;) {
        CDocTemplate* t = static_cast<CDocTemplate*>(m_templateList.GetNext(pos));
        CString typeId, typeName;
        // A template without a type id has no key to write under and is skipped.
        if (!t->GetDocString(typeId, CDocTemplate::regFileTypeId) || typeId.IsEmpty()) continue;
        t->GetDocString(typeName, CDocTemplate::regFileTypeName);
        CString command;
        // The doubled percent sign comes out of Format as a single one, giving "C:\App\a.exe"
        // "%1". The shell puts the document's path in place of %1, and the quotes keep paths with
        // spaces whole.
        command.Format(L"\"%s\" \"%%1\"", exe);
        CString key = typeId;
        ::RegSetValueW(HKEY_CLASSES_ROOT, key, REG_SZ, typeName, (DWORD)(typeName.GetLength() * sizeof(wchar_t)));
        CString openKey = key + L"\\shell\\open\\command";
        ::RegSetValueW(HKEY_CLASSES_ROOT, openKey, REG_SZ, command, (DWORD)(command.GetLength() * sizeof(wchar_t)));
        if (m_bShellOpen) {
            CString dde = key + L"\\shell\\open\\ddeexec";
            LPCWSTR ddeCmd = L"[open(\"%1\")]";
            ::RegSetValueW(HKEY_CLASSES_ROOT, dde, REG_SZ, ddeCmd, (DWORD)(wcslen(ddeCmd) * sizeof(wchar_t)));
        }
        CString filterExt;
        if (t->GetDocString(filterExt, CDocTemplate::filterExt) && !filterExt.IsEmpty())
            ::RegSetValueW(HKEY_CLASSES_ROOT, filterExt, REG_SZ, typeId, (DWORD)(typeId.GetLength() * sizeof(wchar_t)));
    }
}

BOOL AfxOleInit()
{
    // S_FALSE, meaning OLE was already initialised on this thread, also counts as success.
    HRESULT hr = ::OleInitialize(nullptr);
    return SUCCEEDED(hr);
}

void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow)
{
    // The application object must exist before this runs, which a global object does.
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_USEREX_CLASSES};
    ::InitCommonControlsEx(&icc);
    int nReturn;
    if (!app->InitInstance()) {
        // When InitInstance fails the message loop is never entered, so a window it left behind is
        // destroyed here and ExitInstance is called directly. On the other path Run calls
        // ExitInstance itself.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        nReturn = app->ExitInstance();
    } else {
        nReturn = app->Run();
    }
    return nReturn;
}

// ---------------------------------------------------------------- command line
CCommandLineInfo::CCommandLineInfo() : m_nShellCommand(FileNew) {}

void CCommandLineInfo::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast)
{
    if (bFlag)
        ParseParamFlag(pszParam);
    else
        ParseParamNotFlag(pszParam);
    ParseLast(bLast);
}

void CCommandLineInfo::ParseParamFlag(const wchar_t* pszParam)
{
    // The framework's own switches, whatever their letter case.
    if (_wcsicmp(pszParam, L"pt") == 0)
        m_nShellCommand = FilePrintTo;
    else if (_wcsicmp(pszParam, L"p") == 0)
        m_nShellCommand = FilePrint;
    else if (_wcsicmp(pszParam, L"Register") == 0 || _wcsicmp(pszParam, L"Regserver") == 0)
        m_nShellCommand = AppRegister;
    else if (_wcsicmp(pszParam, L"Unregister") == 0 || _wcsicmp(pszParam, L"Unregserver") == 0)
        m_nShellCommand = AppUnregister;
    else if (_wcsicmp(pszParam, L"dde") == 0)
        m_nShellCommand = FileDDE;
    else if (_wcsicmp(pszParam, L"Embedding") == 0) {
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (_wcsicmp(pszParam, L"Automation") == 0) {
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    }
}

// Plain arguments fill the fields in order: after /pt, the words a.txt Laser drv LPT1 become file,
// printer, driver and port. Without /pt before them, everything after the file name is ignored.
void CCommandLineInfo::ParseParamNotFlag(const wchar_t* pszParam)
{
    if (m_strFileName.IsEmpty())
        m_strFileName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPrinterName.IsEmpty())
        m_strPrinterName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strDriverName.IsEmpty())
        m_strDriverName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPortName.IsEmpty())
        m_strPortName = pszParam;
}

void CCommandLineInfo::ParseLast(BOOL bLast)
{
    // Only the default command turns into FileOpen, so a.txt /p still prints. With no arguments at
    // all this is never reached and FileNew stands.
    if (bLast && m_nShellCommand == FileNew && !m_strFileName.IsEmpty()) m_nShellCommand = FileOpen;
}

void AfxParseCommandLineText(CCommandLineInfo& rCmdInfo, LPCWSTR lpszCommandLine)
{
    int argc = 0;
    // The first word counts as the program name. For null or empty text the placeholder gives argc
    // 1, and the loop below finds no arguments.
    LPWSTR* argv = ::CommandLineToArgvW(lpszCommandLine && *lpszCommandLine ? lpszCommandLine : L"x", &argc);
    if (!argv) return;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* p = argv[i];
        BOOL bFlag = FALSE;
        // One leading character is removed, so --p arrives as -p and matches no switch.
        if (p[0] == L'-' || p[0] == L'/') {
            bFlag = TRUE;
            ++p;
        }
        rCmdInfo.ParseParam(p, bFlag, i == argc - 1);
    }
    ::LocalFree(argv);
}

// ---------------------------------------------------------------- wait cursor
CWaitCursor::CWaitCursor()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
    else ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

CWaitCursor::~CWaitCursor()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
    else ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

void CWaitCursor::Restore()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
}

// With the text a;b;;c and the separator ; index 0 gives a, index 2 gives an empty string with
// TRUE, index 3 gives c and index 4 returns FALSE. The result is emptied first, so it never keeps
// old text after a failure.
BOOL AfxExtractSubString(CString& rString, LPCWSTR lpszFullString, int iSubString, WCHAR chSep)
{
    rString.Empty();
    if (!lpszFullString) return FALSE;
    const wchar_t* p = lpszFullString;
    while (iSubString--) {
        p = wcschr(p, chSep);
        if (!p) return FALSE;
        ++p;
    }
    const wchar_t* end = wcschr(p, chSep);
    size_t n = end ? (size_t)(end - p) : wcslen(p);
    rString = CString(p, (int)n);
    return TRUE;
}
