// The main program's application object: start-up and shutdown, the single-instance mutex, the
// start request of the command line and the state of the music-player commands.
#pragma once
#include "afxwin.h"
#include "jobs/filters/conversion_filters.h"
#include "shell/startup_seams.h"

#include <vector>

// The document class of the main window. The library gives the program's document; an entry
// that links only part of the program may give its own.
CRuntimeClass* KelvasDocumentClass();
// The class of the main window; Kelvas.exe names its own until the panes and the write column are
// part of it.
CRuntimeClass* KelvasFrameClass();

class CKelvasApp : public CWinApp {
public:
    CKelvasApp();
    ~CKelvasApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Replace the real start-up calls, the start-up menu and the process's command line; set
    // before InitInstance. The objects must outlive the application's start-up and shutdown.
    void SetStartupEngine(CStartupEngine* pEngine) { m_pEngine = pEngine; }
    CStartupEngine& GetStartupEngine() const { return *m_pEngine; }
    void SetStartMenu(CStartMenu* pMenu) { m_pStartMenu = pMenu; }
    void SetCommandLineText(LPCWSTR lpszCommandLine) { m_strCommandLine = lpszCommandLine; m_bOwnCommandLine = TRUE; }
    CString GetCommandLineText() const;

    // The paths of the command line in their order; TakeStartParameters empties the list.
    const std::vector<CString>& GetStartParameters() const { return m_startParams; }
    std::vector<CString> TakeStartParameters();
    CString GetStartupProject() const { return m_strProjectPath; }
    int GetStartMode() const { return m_nStartMode; }
    const OSVERSIONINFOEXW& GetOsVersion() const { return m_osVersion; }
    // 0: all four player commands; 1: Play/Pause and Stop only; 2: none of them.
    int GetPlayerCommandState() const { return m_nPlayerState; }
    void SetPlayerCommandState(int nState) { m_nPlayerState = nState; }
    DWORD GetAutoPlayCookie() const { return m_dwRotCookie; }
    // This process installed the AutoPlay hook, so it may remove it.
    BOOL OwnsAutoRunHook() const { return m_bHooked; }
    HANDLE GetInstanceMutex() const { return m_hMutex; }

    // FALSE when another instance runs or the mutex was refused (then after a message box).
    BOOL CheckSingleInstance();
    // Reads the command line and chooses the start mode (the menu when no mode was asked for);
    // FALSE when the user cancelled the menu.
    BOOL SelectStartMode();

protected:
    afx_msg void OnAppAbout();
    // The player commands themselves are handled by the main window's tool bar.
    afx_msg void OnUpdatePlayPauseStop(CCmdUI* pCmdUI);
    afx_msg void OnUpdatePlayNextPrevious(CCmdUI* pCmdUI);
    afx_msg void OnUpdatePlayMute(CCmdUI* pCmdUI);
    DECLARE_MESSAGE_MAP()

private:
    BOOL RunServerCommand(int nShellCommand);
    // A second start: brings the running instance's window (and its start-up menu) forward and
    // hands the command line over.
    void HandOver();

    HANDLE m_hMutex = nullptr;
    std::vector<CString> m_startParams;
    CString m_strProjectPath;
    int m_nStartMode = 0;
    OSVERSIONINFOEXW m_osVersion = {};
    int m_nPlayerState = 0;
    DWORD m_dwRotCookie = 0;
    filters::ConversionFilterCookies m_filterCookies;  // the conversion graph's own filters

    BOOL m_bComInitialized = FALSE;
    BOOL m_bHooked = FALSE;          // this process installed the AutoPlay hook
    int m_nServerExitCode = -1;      // exit code of a registration start, -1 for other starts
    CStartupEngine* m_pEngine;
    CStartMenu* m_pStartMenu;
    CString m_strCommandLine;
    BOOL m_bOwnCommandLine = FALSE;
};
