// The top-level window Kelvas.exe starts with while its panes and write column are not part of
// the program: an empty frame that answers a second start.
#pragma once
#include "afxwin.h"
#include "frame/dde_command.h"

class CStartFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CStartFrame)
public:
    CStartFrame();
    ~CStartFrame() override;
    // The frame shows the program's title, not the document's name.
    void OnUpdateFrameTitle(BOOL bAddToTitle) override;
    CDdeLinkServer& GetDdeServer() { return m_ddeServer; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg LRESULT OnDdeCommand(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    CDdeLinkServer m_ddeServer;
};
