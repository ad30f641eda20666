// A real mouse drag for tests of the main window: SendInput from a helper thread while the
// calling thread pumps, released only once the drag loop took the last move.
#pragma once
#include <windows.h>

#include <functional>

struct DragOutcome {
    bool began = false;
    bool reached = false;
    DWORD shown = 0xFFFF;  // a DROPEFFECT
};

// An OLE drag runs on that thread: the drag loop holds the mouse through a window of its own.
bool OleDragRunning(DWORD thread, HWND notThis);

// Makes frame the active window and focus the keyboard's, presses at from, leaves the drag
// rectangle until began() holds, moves to to until reached() holds, notes shown() and calls
// atTarget there, then releases (screen points).
DragOutcome RealDrag(HWND frame, HWND focus, POINT from, POINT to, const std::function<bool()>& began,
                     const std::function<bool()>& reached, const std::function<DWORD()>& shown,
                     const std::function<void()>& atTarget = {});
