// Ground for the main program's tests: each test starts with the settings key deleted and the
// framework's seams on, and can run the application on a user-interface thread of its own.
#pragma once
#include <gtest/gtest.h>

#include "afxwin.h"
#include "orvfw_seams.h"
#include "shell/modes.h"
#include "shell/os_version.h"
#include "shell/startup_seams.h"
#include "uidriver/uidriver.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A Windows version for the code that asks which one it runs on (SetOsVersionSource).
class CFixedVersion : public COsVersionSource {
public:
    CFixedVersion(DWORD major, DWORD minor) : major_(major), minor_(minor) {}
    BOOL Read(OSVERSIONINFOEXW& info) override
    {
        ZeroMemory(&info, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
        info.dwMajorVersion = major_;
        info.dwMinorVersion = minor_;
        info.dwPlatformId = VER_PLATFORM_WIN32_NT;
        return TRUE;
    }

private:
    DWORD major_, minor_;
};

class KelvasTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Records the engine's start-up calls instead of making them (the real hook is desktop-wide).
class RecordingEngine : public CStartupEngine {
public:
    BOOL hookResult = TRUE;
    BOOL HookAutoRun() override { Add("hook"); return hookResult; }
    DWORD InitializeDriver() override { Add("init"); return 0; }
    BOOL UnhookAutoRun() override { Add("unhook"); return TRUE; }
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

private:
    void Add(const char* call)
    {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(call);
    }
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

// The start-up menu answered from a script.
class ScriptedMenu : public CStartMenu {
public:
    StartMenuResult answer;
    StartMenuResult Show() override
    {
        ::InterlockedIncrement(&shown);
        return answer;
    }
    volatile LONG shown = 0;
};

// How a test starts the application: its command line (program name first), what the hook
// call answers and what the start-up menu answers.
struct StartSetup {
    std::wstring commandLine = L"Kelvas.exe";
    BOOL hookResult = TRUE;
    StartMenuResult menu = {0, MODE_DATA_DISC, 0};
    // Runs on the application's thread once it has left Run (or ExitInstance), before the
    // application object goes.
    std::function<void()> afterExit;
    // The copy modes' copying notice, a modal box of the start-up command: off unless a test
    // answers it.
    bool copyingNotice = false;
    // The real start-up menu (CModeSelectDlg) instead of the scripted answer.
    bool realStartMenu = false;
};

// Starts CKelvasApp the way the program's entry does, on a thread of its own; the thread ends
// when the application's message loop does. MainWindow() is the frame once start-up is done.
class RunningApp {
public:
    explicit RunningApp(const StartSetup& setup = StartSetup());
    ~RunningApp();
    HWND WaitForMainWindow(DWORD timeoutMs = uidriver::kDefaultTimeoutMs);
    // Closes the main window and waits for the application to end; its exit code.
    int CloseAndWait(DWORD timeoutMs = uidriver::kDefaultTimeoutMs);
    uidriver::UiThread& thread() { return *thread_; }
    bool InitSucceeded() const { return initResult_ == 1; }
    // Waits for the end of a start-up that is expected to fail; the exit code.
    int WaitForEnd(DWORD timeoutMs = uidriver::kDefaultTimeoutMs);
    const RecordingEngine& engine() const { return *engine_; }
    const ScriptedMenu& menu() const { return *menu_; }
    // What the application held once its start-up was over.
    std::vector<std::wstring> StartParameters() const { return params_; }
    DWORD AutoPlayCookie() const { return cookie_; }

private:
    std::unique_ptr<RecordingEngine> engine_;
    std::unique_ptr<ScriptedMenu> menu_;
    std::vector<std::wstring> params_;
    DWORD cookie_ = 0;
    std::unique_ptr<uidriver::UiThread> thread_;
    volatile LONG initResult_ = -1;
    volatile LONG exitCode_ = -1;
    volatile HWND mainWnd_ = nullptr;
};

// The settings key of the program.
extern const wchar_t kSettingsKey[];
// The program's title, also the name of its single-instance mutex after "Global\\".
extern const wchar_t kAppTitle[];

// A program of the build folder (ORV_BUILD), e.g. L"\\app\\Kelvas.exe".
std::wstring BuildPath(const wchar_t* relative);

struct ProcessEnd {
    bool ended = false;
    DWORD code = 99;
};
// Starts a program and waits for its end, pumping this thread's messages; a program still
// running after timeoutMs is ended and reported as not ended.
ProcessEnd RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs);
// The real program; a start that does not end by itself within the time failed (a window or a
// menu would keep it running).
ProcessEnd RunKelvas(const std::wstring& args, DWORD timeoutMs = 30000);
