/*
 * Forwards the start-up calls to the engine and runs the menu dialog, packing its outcome into one
 * result.
 */
#include "shell/startup_seams.h"

#include "orvantix.h"
#include "shell/mode_select_dlg.h"

BOOL CStartupEngine::HookAutoRun() { return UTL_AutoRunHook(); }

DWORD CStartupEngine::InitializeDriver() { return DRV_Initialize(); }

BOOL CStartupEngine::UnhookAutoRun() { return UTL_AutoRunUnhook(); }

StartMenuResult CStartMenu::Show()
{
    CModeSelectDlg dlg;
    StartMenuResult r;
    r.result = (int)dlg.DoModal();
    // The dialog object outlives its window, so its members can still be read after DoModal.
    r.mode = dlg.m_nChosenMode;
    r.doNotShow = dlg.m_nDoNotShow;
    return r;
}

CStartupEngine& DefaultStartupEngine()
{
    static CStartupEngine engine;
    return engine;
}

CStartMenu& DefaultStartMenu()
{
    static CStartMenu menu;
    return menu;
}
