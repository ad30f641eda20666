// The source pane's child frame (splitter column 0 of the main window).
#pragma once
#include "afxwin.h"
#include <shlobj.h>

class CSourceFrameWnd : public CFrameWnd {
    DECLARE_DYNCREATE(CSourceFrameWnd)
public:
    CSourceFrameWnd();
    ~CSourceFrameWnd() override;

    void SetMode(int nMode);
    void ShowTree(BOOL bShow);
    int SetWideLayout(BOOL bWide);
    void UpdateHeaderBar(int nMode);
    void SetDiscPicture(int nState);
    // Puts the folder at the top of the header bar's history; an empty list is ignored.
    void SetCurrentFolder(ITEMIDLIST* pidl);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
