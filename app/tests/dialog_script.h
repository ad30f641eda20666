// Test-thread helpers for driving a modal dialog from inside its own message loop.
#pragma once
#include <windows.h>

#include "resource.h"

#include <functional>

// Runs script once, inside the modal loop, when the dialog of that template (the recording
// dialog unless told) shows; what the script sends the dialog is handled before it returns.
class DialogScript {
public:
    explicit DialogScript(std::function<void(HWND)> script, UINT templateId = IDD_WRITE_MEDIA_PROGRESS);
    ~DialogScript();
    bool ran = false;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    std::function<void(HWND)> script_;
    UINT templateId_;
    UINT_PTR timer_ = 0;
};

// Handles only messages other threads send to this one for up to ms (posted ones wait).
void TakeSentMessages(DWORD ms);

// Sends a volume broadcast for letter to a window, as the system's mount does.
void SendVolumeArrival(HWND window, char letter, DWORD flags, DWORD deviceType);
