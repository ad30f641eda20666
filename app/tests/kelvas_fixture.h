// Ground for the main program's tests: each test starts with the settings key deleted and the
// framework's seams on, and can run the application on a user-interface thread of its own.
#pragma once
#include <gtest/gtest.h>

#include "orvfw_seams.h"
#include "uidriver/uidriver.h"

#include <windows.h>

#include <memory>

class KelvasTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Starts CKelvasApp the way the program's entry does, on a thread of its own; the thread ends
// when the application's message loop does. MainWindow() is the frame once start-up is done.
class RunningApp {
public:
    RunningApp();
    ~RunningApp();
    HWND WaitForMainWindow(DWORD timeoutMs = uidriver::kDefaultTimeoutMs);
    // Closes the main window and waits for the application to end; its exit code.
    int CloseAndWait(DWORD timeoutMs = uidriver::kDefaultTimeoutMs);
    uidriver::UiThread& thread() { return *thread_; }
    bool InitSucceeded() const { return initResult_ == 1; }

private:
    std::unique_ptr<uidriver::UiThread> thread_;
    volatile LONG initResult_ = -1;
    volatile LONG exitCode_ = -1;
    volatile HWND mainWnd_ = nullptr;
};

// The settings key of the program.
extern const wchar_t kSettingsKey[];
