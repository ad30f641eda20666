// What the application's start-up asks of the outside, each behind a replaceable object: the
// engine's calls (a test program must not install the desktop-wide AutoPlay hook) and the
// start-up menu.
#pragma once
#include <windows.h>

class CStartupEngine {
public:
    virtual ~CStartupEngine() = default;
    virtual BOOL HookAutoRun();          // nonzero when this call installed the hook
    virtual DWORD InitializeDriver();
    virtual BOOL UnhookAutoRun();
};

struct StartMenuResult {
    int result = -1;     // 0: a mode was chosen; IDCANCEL; -1: the menu could not be set up
    int mode = 0;        // the chosen mode when result is 0
    int doNotShow = 0;   // the do-not-show-again box was ticked
};

class CStartMenu {
public:
    virtual ~CStartMenu() = default;
    virtual StartMenuResult Show();
};

// The real ones, used unless the application is given others.
CStartupEngine& DefaultStartupEngine();
CStartMenu& DefaultStartMenu();
