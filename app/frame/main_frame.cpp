#include "frame/main_frame.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

void CMainFrame::OnUpdateFrameTitle(BOOL)
{
    SetWindowText(AfxGetAppTitle());
}
