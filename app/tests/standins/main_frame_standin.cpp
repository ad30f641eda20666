/*
 * Provides a real window that acts as main frame and controller, and records the commands it
 * receives in one shared record. Messages go to the controller's routing first, then to the
 * frame's message map.
 */
#include "standins/main_frame_standin.h"

#include "jobs/write_sequence.h"
#include "resource.h"

MainFrameCtrlRecord& StandInCtrl()
{
    static MainFrameCtrlRecord record;
    return record;
}

BEGIN_MESSAGE_MAP(CStandInMainFrame, CFrameWnd)
    ON_COMMAND_RANGE(ID_MODE_AUDIO_CD, ID_MODE_IMAGE_TO_DISC, &CStandInMainFrame::OnModeCommand)
    ON_COMMAND(ID_RECORD_TO_DISC, &CStandInMainFrame::OnRecordToDisc)
END_MESSAGE_MAP()

CStandInMainFrame::CStandInMainFrame()
{
    SetFrame(this);
    CreateEx(0, AfxRegisterWndClass(0), L"stand-in main window", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0);
    if (!AfxGetThread()) m_pOwnThread = new CWinThread;
    m_pOldMain = AfxGetThread()->m_pMainWnd;
    AfxGetThread()->m_pMainWnd = this;
}

CStandInMainFrame::~CStandInMainFrame()
{
    // Needs the thread object, so m_pOwnThread is deleted last; restoring first also keeps the
    // thread from pointing at a destroyed window.
    AfxGetThread()->m_pMainWnd = m_pOldMain;
    if (m_hWnd) DestroyWindow();
    delete m_pOwnThread;
}

LRESULT CStandInMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RouteOutsideMessage(message, wParam, lParam, &result)) return result;
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CStandInMainFrame::OnModeCommand(UINT nID)
{
    StandInCtrl().modeCommands.push_back(nID);
    if (StandInCtrl().onModeCommand) StandInCtrl().onModeCommand(nID);
}

void CStandInMainFrame::OnRecordToDisc()
{
    // Counted before Run, so code called during the sequence already sees the new number.
    ++StandInCtrl().recordCommands;
    CWriteSequence sequence;
    sequence.Run(m_nMode);
}
