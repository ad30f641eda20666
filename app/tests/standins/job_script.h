// The person in front of the job dialogs' stand-ins, and what the stand-ins did. A test sets the
// script before it starts a job and reads the log afterwards; each test starts with a fresh one.
#pragma once
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct JobScript {
    // Cancel is pressed once the job's position reaches this value (-1: never).
    long cancelAtPosition = -1;
    // Answers to the dialogs' questions, in order; an empty queue answers with the default.
    std::deque<int> answers;
    // The dialog cannot set its timers.
    bool timersFail = false;
    // Runs once a stand-in has asked its job to cancel (to let a held drive command go on).
    std::function<void()> onCancel;

    // One line per call, field and event: "<class>::<call> name=value ...".
    std::vector<std::string> log;

    void Log(const char* format, ...);
    // The lines that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const;
    int NextAnswer(int fallback);

    static JobScript& Current();
    static void Reset();
};

// Handles what is queued for this thread (sent messages of other threads' SendMessage included)
// and passes ms of the current clock, as a modal dialog's loop would between two timer ticks.
void PumpFor(DWORD ms);
