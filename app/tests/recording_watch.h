// The person and the system around the recording dialog (211), seen from a thread timer of the
// test thread, which keeps running inside the dialog's modal loop: it notes each dialog's title
// and the total bar at every look, announces the new disc's arrival on the prefix's CD letters
// (as Windows does once the drive is released) and presses Cancel where a test asks.
#pragma once
#include <windows.h>

#include "dialog_script.h"
#include "resource.h"

#include <functional>
#include <string>
#include <vector>

class RecordingWatch {
public:
    void Start();
    void Stop();
    ~RecordingWatch() { Stop(); }

    // Presses Cancel (answered Yes) once a dialog shows, then runs after (e.g. to let a held
    // drive command go on).
    void CancelWhenShown(std::function<void()> after);
    // Whether the arrival is announced (on by default).
    bool announceArrival = true;

    std::vector<std::wstring> titles;   // one per dialog seen
    std::vector<int> totalPositions;    // the total bar's position at every look
    std::vector<int> totalRanges;       // and its upper end

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Look();

    UINT_PTR timer_ = 0;
    HWND seen_ = nullptr;
    bool announced_ = false;
    bool cancelPending_ = false;
    std::function<void()> afterCancel_;
};
