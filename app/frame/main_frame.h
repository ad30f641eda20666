// The main program's single top-level window: the tool bar, the status bar and, inside a painted
// border, the main splitter with the source and the target pane. Nearly all of its state is in
// its second base, the controller.
#pragma once
#include "afxwin.h"
#include "frame/dde_command.h"
#include "frame/main_frame_ctrl.h"
#include "shell/dde_link.h"

// Shows the help file; tests give their own caller (NULL: HtmlHelpW of "hhctrl.ocx").
typedef HWND(WINAPI* HtmlHelpCaller)(HWND hOwner, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
void SetHtmlHelpCaller(HtmlHelpCaller pCaller);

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

    // The commands the panes' header bars and lists also call directly.
    afx_msg void OnSourceViewIcons();
    afx_msg void OnSourceViewSmallIcons();
    afx_msg void OnSourceViewList();
    afx_msg void OnSourceViewDetails();
    afx_msg void OnSourceShowTree();
    afx_msg void OnTargetViewIcons();
    afx_msg void OnTargetViewSmallIcons();
    afx_msg void OnTargetViewList();
    afx_msg void OnTargetViewDetails();
    afx_msg void OnTargetShowTree();
    afx_msg void OnSourceUpFolder();
    afx_msg void OnTargetUpFolder();
    afx_msg void OnDiscInfo();
    afx_msg void OnEraseDisc();
    afx_msg void OnStartRecording();

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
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
    // The menu's, the tool bar's and the accelerators' commands.
    afx_msg void OnModeCommand(UINT nID);
    afx_msg void OnUpdateModeCommand(CCmdUI* pCmdUI);
    afx_msg void OnUpdateSourceViewStyle(CCmdUI* pCmdUI);
    afx_msg void OnUpdateSourceShowTree(CCmdUI* pCmdUI);
    afx_msg void OnUpdateTargetViewStyle(CCmdUI* pCmdUI);
    afx_msg void OnUpdateTargetShowTree(CCmdUI* pCmdUI);
    afx_msg void OnUpdateSourceUpFolder(CCmdUI* pCmdUI);
    afx_msg void OnUpdateTargetUpFolder(CCmdUI* pCmdUI);
    afx_msg void OnEjectDisc();
    afx_msg void OnUpdateRecordToDisc(CCmdUI* pCmdUI);
    afx_msg void OnBootableDisc();
    afx_msg void OnUpdateBootableDisc(CCmdUI* pCmdUI);
    afx_msg void OnRecordingSettings();
    afx_msg void OnAppOption();
    afx_msg void OnAppHelp();
    afx_msg void OnAudioSettings();
    afx_msg void OnDataSettings();
    afx_msg void OnDiscBackupSettings();
    afx_msg void OnImageToDiscSettings();
    afx_msg void OnCreateImageFile();
    afx_msg void OnUpdateCreateImageFile(CCmdUI* pCmdUI);
    afx_msg void OnDivideCenter();
    afx_msg BOOL OnBarToggle(UINT nID);
    afx_msg void OnUpdateBarToggle(CCmdUI* pCmdUI);
    afx_msg void OnRefresh();
    afx_msg void OnSaveDataProject();
    afx_msg void OnUpdateSaveDataProject(CCmdUI* pCmdUI);
    afx_msg void OnOpenDataProject();
    afx_msg void OnUpdateOpenDataProject(CCmdUI* pCmdUI);
    DECLARE_MESSAGE_MAP()

    // The copying notice before a copy mode; the notice's result.
    INT_PTR ShowCopyingNotice();
    void SetSourceViewStyle(int nStyle);
    void SetTargetViewStyle(int nStyle);
    // Shows the copy settings of a mode (MODE_DISC_BACKUP or MODE_IMAGE_TO_DISC).
    void ShowCopySettings(int nMode);
    // FALSE when the target drive cannot be opened (message 15295 shown unless the close failed).
    BOOL CheckTargetDriveOpens(CKelvasDoc* pDoc);
    int ToolBarRows() const { return m_bToolBarShown ? 29 : 0; }
    int StatusBarRows() const { return m_bStatusBarShown ? 20 : 0; }
    LRESULT OnMediaLock(WPARAM wParam, LPARAM lParam);
    LRESULT OnDdeCommand(WPARAM wParam, LPARAM lParam);
    // The start-up command ahead of its timer, for a hand-over that came before it.
    void RunStartupCommandFirst();
    // TRUE when the compilation would be lost by closing and the user wants to keep it.
    BOOL KeepOpenForCompilation();
    void DestroyModeCombo();
    static void ReportFailure(int nLine, int nCategory);

    HMODULE m_hMediaRuntime = nullptr;
    // How deep this window's messages nest, and a close that waits for the outermost to end.
    int m_nMessageDepth = 0;
    BOOL m_bCloseWaiting = FALSE;
    CDdeLinkServer m_ddeServer;
    tagDDENAMEBLOCK m_ddeNames;
};
