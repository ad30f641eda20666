#include "frame/main_frame.h"

#include "shell/error_object.h"
#include "shell/window_block.h"

namespace {

CDdeCommandSink* g_pDdeSink = nullptr;

// Stays open for the life of the process, so that a second start finds the window.
HANDLE g_hMainWindowBlock = nullptr;

}  // namespace

void SetDdeCommandSink(CDdeCommandSink* pSink) { g_pDdeSink = pSink; }

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_MESSAGE(UWM_DDE_COMMAND, &CMainFrame::OnDdeCommand)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

void CMainFrame::OnUpdateFrameTitle(BOOL)
{
    SetWindowText(AfxGetAppTitle());
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs)
{
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    tagDDENAMEBLOCK names;
    FillDdeNameBlock(&names);
    m_ddeServer.Start(names, m_hWnd);
    if (!PublishWindowHandle(kMainWindowBlockName, m_hWnd, &g_hMainWindowBlock))
        CErrorObject(ERRSRC_MAIN_FRAME, __LINE__, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
    return 0;
}

LRESULT CMainFrame::OnDdeCommand(WPARAM wParam, LPARAM lParam)
{
    if (!wParam || !g_pDdeSink) return -1;
    // Any process can send this message: only the copy our own server is handing over now is
    // read, and no further than its size.
    const void* pPoke = m_ddeServer.CurrentPoke();
    if (reinterpret_cast<const void*>(wParam) != pPoke || lParam < 0 || (DWORD)lParam > m_ddeServer.CurrentPokeSize()) return -1;
    CString command = DdeCommandText(pPoke, (size_t)lParam);
    return g_pDdeSink->RunCommand(command) ? 0 : -1;
}
