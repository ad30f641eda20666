// The main program's single top-level window.
#pragma once
#include "afxwin.h"
#include "shell/dde_link.h"

// Runs the command text a second start handed over; FALSE when it cannot be run now.
class CDdeCommandSink {
public:
    virtual ~CDdeCommandSink() = default;
    virtual BOOL RunCommand(const CString& strCommand) = 0;
};

// The sink of the process's main frame; without one every handed-over command is refused.
void SetDdeCommandSink(CDdeCommandSink* pSink);

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;
    // The frame shows the program's title, not the document's name.
    void OnUpdateFrameTitle(BOOL bAddToTitle) override;
    CDdeLinkServer& GetDdeServer() { return m_ddeServer; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg LRESULT OnDdeCommand(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    CDdeLinkServer m_ddeServer;
};
