// The copy progress dialog (221) seen from hooks of the test thread, which runs its modal loop:
// the pass fields and first state once it is initialised, the state before each of its polls
// and the state it ends with. Deterministic: nothing is sampled on a timer of its own.
#pragma once
#include <windows.h>

#include "dialog_script.h"

#include <functional>
#include <string>
#include <vector>

struct CopyDialogLook {
    std::wstring phase;    // control 1281
    std::wstring elapsed;  // control 1285
    int current, currentRange;
    int total, totalRange;
    DWORD tick;            // the clock's tick count when seen
};

struct CopyDialogPass {
    // The pass fields as the caller set them.
    int mode;
    DWORD count, index;
    BOOL plain, weighted;
    DWORD startTick, pauseStart, pauseEnd;
    std::wstring title;
    CopyDialogLook first;               // after initialisation
    std::vector<CopyDialogLook> polls;  // before each poll: what the previous one left
    CopyDialogLook last;                // as the dialog goes
};

class CopyDialogWatch {
public:
    CopyDialogWatch();
    ~CopyDialogWatch();
    CopyDialogWatch(const CopyDialogWatch&) = delete;
    CopyDialogWatch& operator=(const CopyDialogWatch&) = delete;

    std::vector<CopyDialogPass> passes;
    // Runs before a poll is handled (e.g. to press Cancel) with the dialog and the look.
    std::function<void(HWND, const CopyDialogLook&)> beforePoll;
    // Runs as each pass's dialog goes, its job's result read (a user acting between passes).
    std::function<void()> afterPass;

    // "mode=.. count=.. index=.. plain=.. tao=.." of each pass.
    std::vector<std::string> Lines() const;

private:
    static LRESULT CALLBACK CallRet(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GetMsg(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam);
    HHOOK callRet_ = nullptr, getMsg_ = nullptr, cbt_ = nullptr;
};

CopyDialogLook LookAtCopyDialog(HWND dialog);

// Whether a static's text fits its control in the control's font (no clipped lines or words).
bool TextFits(HWND control);
