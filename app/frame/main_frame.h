// The main program's single top-level window.
#pragma once
#include "afxwin.h"

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;
    // The frame shows the program's title, not the document's name.
    void OnUpdateFrameTitle(BOOL bAddToTitle) override;
};
