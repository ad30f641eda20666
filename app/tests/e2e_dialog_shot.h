// A picture of a modal dialog taken from inside its own message loop, once it shows and is ready:
// for dialogs a test does not drive itself (a recording's verify, say). Several may wait at once.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

class DialogShot {
public:
    // dialog<templateId>_<state>.png, taken at the first poll where the dialog shows and ready
    // (when given) holds.
    DialogShot(UINT templateId, std::string state, std::function<bool(HWND)> ready = {});
    ~DialogShot();
    DialogShot(const DialogShot&) = delete;
    DialogShot& operator=(const DialogShot&) = delete;
    bool taken = false;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD);
    UINT templateId_;
    std::string state_;
    std::function<bool(HWND)> ready_;
    UINT_PTR timer_ = 0;
};
