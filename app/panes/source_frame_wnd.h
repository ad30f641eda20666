// The source pane's child frame (splitter column 0 of the main window): the header bar on top,
// below it an outer splitter whose upper row holds the inner splitter (tree, list) and whose
// lower row holds the disc information view.
#pragma once
#include "afxwin.h"
#include "controls/my_splitter_wnd.h"
#include "panes/source_ctrl_wnd.h"
#include <shlobj.h>

class CSourceFrameWnd : public CFrameWnd {
    DECLARE_DYNCREATE(CSourceFrameWnd)
public:
    CSourceFrameWnd();
    ~CSourceFrameWnd() override;

    // 0 always; the mode is stored even when the splitters have no window yet.
    int SetMode(int nMode);
    // 1 shows, 0 hides the tree column; other values only lay the pane out again. 0.
    int ShowTree(BOOL bShow);
    // Nothing to do for this pane; 0.
    int SetWideLayout(BOOL bWide);
    int UpdateHeaderBar(int nMode);
    int SetDiscPicture(int nState);
    // Puts the folder at the top of the header bar's history; 0 for an empty list.
    int SetCurrentFolder(ITEMIDLIST* pidl);

    int GetMode() const { return m_nMode; }
    CMySplitterWnd& GetInnerSplitter() { return m_wndInner; }
    CMySplitterWnd& GetOuterSplitter() { return m_wndOuter; }
    CSourceCtrlWnd& GetHeaderBar() { return m_wndHeader; }

protected:
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnPaint();
    DECLARE_MESSAGE_MAP()

    CMySplitterWnd m_wndInner;
    CMySplitterWnd m_wndOuter;
    CSourceCtrlWnd m_wndHeader;
    int m_nMode = 0;
    BOOL m_bRegistered = FALSE;
};
