// The erase progress dialog (204) seen from hooks of the test thread, which runs its modal loop:
// what the caller handed it once it is initialised, the look before each of its polls and the
// look and flags it ends with. Deterministic: nothing is sampled on a timer of its own.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct EraseLook {
    int pos = 0, range = 0;  // progress bar 1060
    std::wstring elapsed;    // static 1062
    DWORD tick = 0;          // the clock's tick count when seen
};

struct EraseRun {
    bool progressSet = false;
    int drive = 0;  // drive number of the handle
    int flag = 0;   // the engine's quick flag
    EraseLook first;
    std::vector<EraseLook> polls;  // before each poll: what the previous one left
    EraseLook last;                // as the window goes
    BOOL done = FALSE, reported = FALSE;
};

class EraseWatch {
public:
    EraseWatch();
    ~EraseWatch();
    EraseWatch(const EraseWatch&) = delete;
    EraseWatch& operator=(const EraseWatch&) = delete;

    std::vector<EraseRun> runs;
    // Runs as the dialog is initialised (before its start tick), with the dialog.
    std::function<void(HWND)> onInit;
    // Runs before each poll is handled, with the dialog and the poll's index from 0.
    std::function<void(HWND, size_t)> beforePoll;
    // The bar is taken away before the dialog initialises (a template that lost it).
    bool dropBar = false;

private:
    static LRESULT CALLBACK CallWnd(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK CallRet(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GetMsg(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam);
    HHOOK callWnd_ = nullptr, callRet_ = nullptr, getMsg_ = nullptr, cbt_ = nullptr;
};

EraseLook LookAtEraseDialog(HWND dialog);
