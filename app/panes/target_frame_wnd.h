// The target pane's child frame (splitter column 1 of the main window): the header bar on top,
// the write control column at the right edge, and the splitters as in the source pane.
#pragma once
#include "afxwin.h"
#include "controls/my_splitter_wnd.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/target_ctrl_wnd.h"

class CTargetFrameWnd : public CFrameWnd {
    DECLARE_DYNCREATE(CTargetFrameWnd)
public:
    CTargetFrameWnd();
    ~CTargetFrameWnd() override;

    // 1 when applied, 0 when a splitter or a view is missing.
    int SetMode(int nMode);
    // 1 shows, 0 hides the data-disc tree; other values only lay the pane out again. 0.
    int ShowTree(BOOL bShow);
    // Nothing to do for this pane; 0.
    int SetWideLayout(BOOL bWide);
    int UpdateHeaderBar(int nMode);
    int SetDiscPicture(int nState);
    // The media-size entry (0-6) that the inserted disc matches; 0.
    int SetInsertedMediaSize(int nEntry);
    // The write control column's result.
    int SetCapacity(ULONGLONG ullCapacity);

    int GetMode() const { return m_nMode; }
    CMySplitterWnd& GetInnerSplitter() { return m_wndInner; }
    CMySplitterWnd& GetOuterSplitter() { return m_wndOuter; }
    CTargetCtrlWnd& GetHeaderBar() { return m_wndHeader; }
    CWriteCtrlWnd& GetWriteColumn() { return m_wndWriteCtrl; }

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
    int m_nMode = 0;
    CWriteCtrlWnd m_wndWriteCtrl;
    CTargetCtrlWnd m_wndHeader;
    BOOL m_bRegistered = FALSE;
};
