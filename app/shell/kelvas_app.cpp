#include "shell/kelvas_app.h"

#include "frame/main_frame.h"
#include "orvantix.h"
#include "resource.h"
#include "shell/kelvas_doc.h"

CKelvasApp::CKelvasApp() = default;

BOOL CKelvasApp::InitInstance()
{
    ::InitCommonControls();
    CWinApp::InitInstance();
    // Puts the filter driver first below every CD-ROM drive; the result does not stop the start.
    DRV_Initialize();
    if (!AfxOleInit()) {
        AfxMessageBox(IDS_OLE_INIT_FAILED, MB_OK);
        return FALSE;
    }
    AfxEnableControlContainer();

    // One document in the main frame; the frame has no view of its own.
    CSingleDocTemplate* pTemplate =
        new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CKelvasDoc), RUNTIME_CLASS(CMainFrame), nullptr);
    AddDocTemplate(pTemplate);

    // Always a plain new document: paths of the command line are handled by the frame later.
    CCommandLineInfo cmdInfo;
    if (!ProcessShellCommand(cmdInfo)) return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

int CKelvasApp::ExitInstance() { return CWinApp::ExitInstance(); }
