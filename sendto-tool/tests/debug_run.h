// Runs a program under a debug loop and collects its debugger output and exit code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DebugRun {
    bool started = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> output;  // one entry per OutputDebugString call
    std::wstring AllOutput() const;
};

// commandLine is passed as it stands; the run is given up (and started stays true, exitCode
// STILL_ACTIVE) when the program is not done after timeoutMs of real time.
DebugRun RunUnderDebugger(const std::wstring& program, const std::wstring& commandLine,
                          const std::wstring& folder, DWORD timeoutMs = 60000);
