#include "kelvas_fixture.h"

#include "afxwin.h"
#include "shell/kelvas_app.h"

#include <shlwapi.h>

#include <cstdio>
#include <mutex>
#include <string>

const wchar_t kSettingsKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\Settings";

namespace {

// A test that runs far beyond its waits is hung: name it, show the windows and end the program,
// so that the run reports it at once instead of at the ctest time-out.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    Watchdog() { ::CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr); }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> g(lock_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        start_ = ::GetTickCount();
        running_ = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> g(lock_);
        running_ = false;
    }

private:
    static DWORD WINAPI Watch(LPVOID p)
    {
        Watchdog* self = static_cast<Watchdog*>(p);
        for (;;) {
            ::Sleep(1000);
            std::lock_guard<std::mutex> g(self->lock_);
            if (self->running_ && ::GetTickCount() - self->start_ > 120000) {
                fprintf(stderr, "watchdog: %s still running after 120 s\nwindows:\n%s", self->name_.c_str(),
                        uidriver::WindowTree().c_str());
                fflush(stdout);
                fflush(stderr);
                ::TerminateProcess(::GetCurrentProcess(), 3);
            }
        }
    }
    std::mutex lock_;
    std::string name_;
    DWORD start_ = 0;
    bool running_ = false;
};

struct InstallWatchdog {
    InstallWatchdog() { ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog); }
} g_installWatchdog;

}  // namespace

void KelvasTest::SetUp()
{
    ::SHDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    uidriver::EnableSeams();
}

void KelvasTest::TearDown()
{
    EXPECT_EQ(0, uidriver::CancelOpenDialogs()) << "a test left a dialog open";
}

RunningApp::RunningApp()
{
    thread_ = std::make_unique<uidriver::UiThread>([this] {
        CKelvasApp app;
        app.m_hInstance = ::GetModuleHandleW(nullptr);
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_USEREX_CLASSES};
        ::InitCommonControlsEx(&icc);
        BOOL ok = app.InitInstance();
        ::InterlockedExchange(&initResult_, ok ? 1 : 0);
        int code;
        if (ok) {
            mainWnd_ = app.m_pMainWnd ? app.m_pMainWnd->m_hWnd : nullptr;
            code = app.Run();
        } else {
            if (app.m_pMainWnd && app.m_pMainWnd->m_hWnd) app.m_pMainWnd->DestroyWindow();
            code = app.ExitInstance();
        }
        ::InterlockedExchange(&exitCode_, code);
    });
}

RunningApp::~RunningApp()
{
    if (!thread_->Finished()) {
        if (mainWnd_) ::PostMessageW(mainWnd_, WM_CLOSE, 0, 0);
        thread_->Join();
    }
}

HWND RunningApp::WaitForMainWindow(DWORD timeoutMs)
{
    uidriver::WaitUntil([this] { return initResult_ != -1 || thread_->Finished(); }, timeoutMs, "the application's start-up");
    return initResult_ == 1 ? mainWnd_ : nullptr;
}

int RunningApp::CloseAndWait(DWORD timeoutMs)
{
    if (mainWnd_) ::PostMessageW(mainWnd_, WM_CLOSE, 0, 0);
    thread_->Join(timeoutMs);
    return exitCode_;
}
