// The person and the system around the conversion and ripping dialog (208), seen from a thread
// timer of the test thread, which keeps running inside the dialog's modal loop and inside the
// cancel question's (227): it notes each dialog, its source line and its bar at every look,
// announces the disc's arrival as Windows does once the drive is released, presses Cancel and
// answers the question where a test asks.
#pragma once
#include <windows.h>

#include "dialog_script.h"

#include <functional>
#include <string>
#include <vector>

class RipWatch {
public:
    void Start();
    void Stop();
    ~RipWatch() { Stop(); }

    // Presses Cancel once a dialog shows and its bar stands at atPosition or beyond, answers the
    // question with answer, then runs after (e.g. to let a held drive command go on).
    void CancelWhenShown(int answer, std::function<void()> after = {}, int atPosition = 0);
    // Sends the arrival of a CD letter ('\0': every CD letter of the prefix) once per dialog.
    bool announceArrival = true;
    char arrivalLetter = '\0';
    // Runs at every look while a dialog shows (after the notes are taken).
    std::function<void(HWND dialog)> onLook;
    // Runs when the cancel question shows, before it is answered.
    std::function<void()> beforeAnswer;

    int shown = 0;                      // dialogs seen
    int questions = 0;                  // cancel questions answered
    std::vector<std::wstring> sources;  // the source line of each dialog, at its first look
    std::vector<int> positions;         // the bar's position at every look
    std::vector<int> ranges;            // and its upper end

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Look();

    UINT_PTR timer_ = 0;
    HWND seen_ = nullptr;
    bool announced_ = false;
    bool cancelPending_ = false;
    bool answerPending_ = false;
    int answer_ = IDOK;
    int cancelAt_ = 0;
    std::function<void()> afterCancel_;
};
