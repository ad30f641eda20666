/*
 * Sets up an empty main window that takes commands handed over by a second start: creation starts
 * the DDE server, then publishes the window handle, and each later message is read through that
 * server and run by the command sink.
 */
#include "frame/start_frame.h"

#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/window_block.h"
#include "shell/window_messages.h"

namespace {

// Stays open for the life of the process, so that a second start finds the window.
HANDLE g_hStartWindowBlock = nullptr;

}  // namespace

IMPLEMENT_DYNCREATE(CStartFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CStartFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_MESSAGE(UWM_DDE_COMMAND, &CStartFrame::OnDdeCommand)
END_MESSAGE_MAP()

CStartFrame::CStartFrame() = default;
CStartFrame::~CStartFrame() = default;

void CStartFrame::OnUpdateFrameTitle(BOOL)
{
    SetWindowText(AfxGetAppTitle());
}

int CStartFrame::OnCreate(LPCREATESTRUCT lpcs)
{
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    tagDDENAMEBLOCK names;
    FillDdeNameBlock(&names);
    m_ddeServer.Start(names, m_hWnd);
    // Published last, so nobody finds the handle before Start has been called. A failure is
    // reported, but the window still opens.
    if (!PublishWindowHandle(kMainWindowBlockName, m_hWnd, &g_hStartWindowBlock))
        CErrorObject(ERRSRC_MAIN_FRAME, __LINE__, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
    return 0;
}

// Returns 0 only if the sink ran the command; with no sink the command is not even read.
LRESULT CStartFrame::OnDdeCommand(WPARAM wParam, LPARAM lParam)
{
    CString command;
    CDdeCommandSink* pSink = GetDdeCommandSink();
    if (!pSink || !ReadHandedOverCommand(m_ddeServer, wParam, lParam, &command)) return -1;
    return pSink->RunCommand(command) ? 0 : -1;
}
