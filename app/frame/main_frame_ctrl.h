// The main window's mediator: the panes, the tool bar and the splitter reach each other and the
// document through it. It is a base of the main frame window, so every window finds it through
// the application's main window.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "afxext.h"
#include "orvantix.h"

#include "controls/main_tool_bar.h"
#include "controls/my_splitter_wnd.h"
#include "frame/frame_defs.h"
#include "jobs/audio_write_set_dlg.h"
#include "jobs/boot_disc_set_dlg.h"
#include "jobs/copy_right_dlg.h"
#include "jobs/copy_write_set_dlg.h"
#include "jobs/data_write_set_dlg.h"
#include "jobs/disc_info_dlg.h"
#include "shell/app_option_dlg.h"

#include <shlobj.h>
#include <dbt.h>

class CKelvasDoc;

// One item collected during a drag from the source pane or by the add command.
struct tagDRAGDROPPARAM {
    HDATADISKFILE hParent;
    HDATADISKFILE hNode;
    ITEMIDLIST* pidl;
    int nTrack;      // CD track 1-99
    DWORD dwExtra;   // filled by the panes; not read here
};

// A request to change what one pane shows, built on the requester's stack.
struct tagVIEWUPDATEPARAM {
    ITEMIDLIST* pidl = nullptr;       // source kinds; not owned
    int nKind = 0;                    // VIEWUPDATE_*
    HDATADISKFILE hNode = nullptr;    // target kinds; NULL: the root
    int nAction = 0;                  // meaning depends on the kind
    CString strText;                  // target tree: a name or the volume label
};

// The window of each role PANE_*.
class CPaneTable {
public:
    CPaneTable() { Clear(); }
    CPaneTable& Clear();
    // FALSE, storing nothing, for a NULL window or a role above 11; a later window replaces an
    // earlier one.
    BOOL SetPane(UINT nRole, CWnd* pWnd);
    CWnd* GetPane(UINT nRole) const;

private:
    CWnd* m_apWnd[PANE_ROLE_COUNT];
};

class CMainFrameCtrl {
public:
    CMainFrameCtrl();
    // Defined here so that no file holds the class's type information alone: windows that only
    // look the controller up do not pull in its members.
    virtual ~CMainFrameCtrl() { Destroy(); }
    CMainFrameCtrl(const CMainFrameCtrl&) = delete;
    CMainFrameCtrl& operator=(const CMainFrameCtrl&) = delete;

    // The application's document; NULL when there is none.
    CKelvasDoc* GetDocument();
    // 0 audio, 1 data, 2 copy, 3 bootable disc, 4 options, 5 disc information, 6 data; else NULL.
    CWnd* GetSettingsDlg(int nIndex);
    // The settings dialog of a mode; NULL for Disc to Image and unknown modes.
    CDialog* GetWriteSetDlg(int nMode);
    int GetCdTextMode() const;
    void SetCdTextMode(int nMode);
    // The write column's media-size list refilled; 0 without a target frame.
    int RefreshMediaSizeList();
    // The target list's image-file dialog; 0 without a target list.
    int BrowseImageFile(int nFlag);
    // IDYES or IDNO; owned by the frame window.
    int AskYesNo(UINT nIDString);
    BOOL ClearDragDropList();
    // Appended only when it suits the mode: a valid node in Data mode, a track 1-99 in Audio CD.
    BOOL AddDragDropParam(tagDRAGDROPPARAM param);
    void LoadCurrentMode();
    void SaveCurrentMode();

    // Enters a window in the window-role table (PANE_*); FALSE when it was not taken.
    BOOL SetPane(UINT nRole, CWnd* pWnd) { return m_paneTable.SetPane(nRole, pWnd); }
    CWnd* GetPane(UINT nRole) const { return m_paneTable.GetPane(nRole); }
    // Hands the request to the pane of its kind; always 0.
    int UpdateView(tagVIEWUPDATEPARAM* pParam);

    // Adds shell items (NULL: the focused source view's selection) to the compilation; the
    // result of the pane that added them, 0 when nothing was added.
    int AddItemsToTarget(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder);
    // Deletes the selected items of the focused target view; TRUE when a delete ran.
    BOOL DeleteTargetSelection();
    // The panes' and the tool bar's requests to the preview player (PLAYER_*).
    int PlayerCommand(int nOperation, LPCWSTR pszPathOrFlag, int nRow, int nPane);
    // Chooses the guide pictures (-1: from the media in the drives); 0.
    int UpdateHeaderState(int nState);
    int GetPlayerState();
    // Asks before a compilation would be lost; FALSE when the user kept the current mode.
    BOOL ChangeMode(int nMode);
    // Applies a mode to every pane; also resets the current mode after a job.
    BOOL SetMode(int nMode);
    // blocks: audio blocks, all ones for none.
    BOOL UpdateCompilationSize(ULONGLONG ullBlocks);
    BOOL UpdateTargetMediaInfo();
    int UpdateImageSize();
    // Index 0 the disc title or volume label, 1 the disc artist.
    BOOL GetTargetHeaderText(CString& strText, int nIndex);
    BOOL SetTargetHeaderText(CString strText, int nIndex);
    // 0 the target, 1 the source, else that drive number (1 = A:).
    BOOL EjectDisc(int nDrive);
    BOOL SetFocusedView(int nFocus);
    // 3 the source side's button, 4 the target side's; 0.
    int ToggleSplitterLayout(int nButton);
    // SIDE_SOURCE or SIDE_TARGET; 0.
    int GoUpFolder(int nSide);
    // 0 top, 1 up, 2 down, 3 bottom.
    int MoveSelectedTrack(int nWhere);
    // Non-zero to go on with a recording or an erase.
    DWORD CheckPowerSource();
    // Reads the source tree afresh, and in Data mode the target tree; 0.
    int RefreshTrees();

    // What reaches the program from outside: a second start's command, the start-up command,
    // volumes coming and going, standby and the end of the session.
    // A prefix line or a path list; FALSE makes the second start's hand-over fail.
    BOOL ProcessCommand(CString strCommand);
    BOOL RunStartupCommand();
    // An empty path asks for one. The loader's result, 0 when nothing was loaded.
    int OpenProject(CString strPath, int nWording);
    int SelectSourceItem(int nFlag, ITEMIDLIST* pidl);
    BOOL OnDeviceChange(UINT nEvent, DEV_BROADCAST_HDR* pHeader);
    BOOL OnArrivalTimer();
    BOOL OnDriveArrived();
    BOOL OnMediaArrived();
    BOOL OnDeviceRemoved();
    BOOL NotifyDeviceChange(UINT nMessage, int nDrive);
    void RefreshCopyPanes();
    LRESULT OnPowerBroadcast(WPARAM nEvent, LPARAM nData);
    // bBaseAgrees: the frame base's own answer, returned when FALSE.
    BOOL OnQueryEndSession(BOOL bBaseAgrees);
    // TRUE when WM_ENDSESSION is answered here (0, without default processing).
    BOOL OnEndSession();
    // The arrival and resume timers; FALSE for other timers.
    BOOL OnOutsideTimer(UINT_PTR nIDEvent);
    // An erase, a recording or a copy job runs: standby and the session's end are refused.
    BOOL IsDiscJobRunning();
    // The frame's window procedure gives each message here first; TRUE when it was answered.
    BOOL RouteOutsideMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // The refusal boxes on screen; their flags live outside the frame, which may go first.
    static BOOL IsShutdownBoxShown();
    static BOOL IsPowerBoxShown();

    // The three guards, each with its one setter. The job flag is set while a disc is erased or
    // written (shutdown and standby are refused); the busy flag while a job or modal step runs
    // (device, DDE, media-lock and focus events are ignored); the closing flag once the frame
    // closes (view updates are refused).
    BOOL IsJobRunning() const { return m_bErasing; }
    void SetJobRunning(BOOL bSet) { m_bErasing = bSet; }
    BOOL IsBusy() const { return m_bBusy; }
    void SetBusy(BOOL bSet) { m_bBusy = bSet; }
    BOOL IsClosing() const { return m_bClosing; }
    void SetClosing(BOOL bSet) { m_bClosing = bSet; }

    int GetMode() const { return m_nMode; }
    CFrameWnd* GetFrame() const { return m_pFrame; }
    void SetFrame(CFrameWnd* pFrame) { m_pFrame = pFrame; }
    CMySplitterWnd& GetSplitter() { return m_wndSplitter; }
    CList<tagDRAGDROPPARAM>& GetDragDropList() { return m_dragList; }

    CAudioWriteSetDlg m_audioSettings;
    CDataWriteSetDlg m_dataSettings;
    CBootDiscSetDlg m_bootSettings;
    CCopyWriteSetDlg m_copySettings;
    CAppOptionDlg m_appOptions;
    CCopyRightDlg m_copyRightDlg;
    CDiscInfoDlg m_discInfoDlg;
    CStatusBar m_wndStatusBar;
    CMainToolBar m_wndToolBar;
    CFrameWnd* m_pFrame;
    CMySplitterWnd m_wndSplitter;
    HANDLE m_hShutdownBoxThread;
    HANDLE m_hPowerBoxThread;
    int m_nFocusView;
    int m_nMode;
    BOOL m_bBusy;
    BOOL m_bErasing;
    int m_nSplitterLayout;
    int m_nSourceListStyle;
    int m_nTargetListStyle;
    CList<tagDRAGDROPPARAM> m_dragList;
    UINT_PTR m_nArrivalDelayTimer;
    UINT_PTR m_nArrivalRefreshTimer;
    UINT_PTR m_nResumeTimer;
    UINT_PTR m_nStartupTimer;
    BOOL m_bMediaEvent;
    int m_nEventDrive;
    CPaneTable m_paneTable;
    BOOL m_bClosing;
    int m_nStartupStage;
    CString m_strCommandPrefix;
    // The panes' folder trees shown, and the values kept while a disc mode hides them.
    BOOL m_bSourceTreeShown = FALSE;
    BOOL m_bTargetTreeShown = FALSE;
    BOOL m_bSavedSourceTree = FALSE;
    BOOL m_bSavedTargetTree = FALSE;

protected:
    void Destroy();
    // The tool bar as it registered itself; NULL before.
    CMainToolBar* ToolBar() const { return static_cast<CMainToolBar*>(GetPane(PANE_TOOLBAR)); }
    // An error report of this file at that line; category ERRCAT_API.
    static void Report(int nLine);
};

// The shell allocator's item ID lists: their size (0 for NULL); a copy, the allocator gaining an
// AddRef that the caller balances with a Release after freeing the copy; the last id cut off
// in place (FALSE for NULL or an empty list).
UINT GetItemIdListSize(const ITEMIDLIST* pidl);
ITEMIDLIST* CopyItemIdList(IMalloc* pMalloc, const ITEMIDLIST* pidl);
BOOL RemoveLastItemId(ITEMIDLIST* pidl);

// Starts a frame timer; tests give their own starter to fire the timers themselves (NULL: the
// system's SetTimer).
typedef UINT_PTR (*FrameTimerStarter)(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse);
void SetFrameTimerStarter(FrameTimerStarter pStarter);

// Reads the power status; tests give their own reader (NULL: the system's).
typedef BOOL (*PowerStatusReader)(SYSTEM_POWER_STATUS* pStatus);
void SetPowerStatusReader(PowerStatusReader pReader);

// The controller of the application's main window; NULL while there is none.
inline CMainFrameCtrl* GetMainFrameCtrl() { return dynamic_cast<CMainFrameCtrl*>(AfxGetMainWnd()); }
