// The main program's single top-level window: the tool bar, the status bar and, inside a painted
// border, the main splitter with the source and the target pane. Nearly all of its state is in
// its second base, the controller.
#pragma once
#include "afxwin.h"
#include "frame/dde_command.h"
#include "frame/main_frame_ctrl.h"
#include "shell/dde_link.h"

class CMainFrame : public CFrameWnd, public CMainFrameCtrl {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    // The frame shows the program's title, not the document's name.
    void OnUpdateFrameTitle(BOOL bAddToTitle) override;
    // The frame places its bars and the splitter itself (OnSize); the framework's layout would
    // put them where the border is painted.
    void RecalcLayout(BOOL bNotify = TRUE) override;

    CDdeLinkServer& GetDdeServer() { return m_ddeServer; }
    HMODULE GetMediaRuntime() const { return m_hMediaRuntime; }
    // The bars' rows are left out of the layout while a bar is hidden.
    BOOL m_bStatusBarShown = TRUE;
    BOOL m_bToolBarShown = TRUE;

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;

    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* lpMMI);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnClose();
    afx_msg LRESULT OnSizeMove(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    int ToolBarRows() const { return m_bToolBarShown ? 29 : 0; }
    int StatusBarRows() const { return m_bStatusBarShown ? 20 : 0; }
    LRESULT OnMediaLock(WPARAM wParam, LPARAM lParam);
    LRESULT OnDdeCommand(WPARAM wParam, LPARAM lParam);
    // TRUE when the compilation would be lost by closing and the user wants to keep it.
    BOOL KeepOpenForCompilation();
    void DestroyModeCombo();
    static void ReportFailure(int nLine, int nCategory);

    HMODULE m_hMediaRuntime = nullptr;
    CDdeLinkServer m_ddeServer;
    tagDDENAMEBLOCK m_ddeNames;
};
