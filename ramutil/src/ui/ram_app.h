// The DVD-RAM utility's application: one copy on the computer, the main dialog run modally.
#pragma once

#include "afxwin.h"
#include "afxframe.h"

class CVorRamUtilApp : public CWinApp {
public:
    CVorRamUtilApp();
    BOOL InitInstance() override;
    int ExitInstance() override;

    // FALSE when another copy runs (it is brought forward) or another user's copy holds the name.
    BOOL CheckSingleInstance();
    // Skin ids with the module that holds them; the DPI factors of the screen.
    static void SetUpSkin(HINSTANCE resources);

    HANDLE m_hMutex = nullptr;
};
