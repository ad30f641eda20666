/*
 * Runs the application under test either inside the test process on a thread of its own, or as a
 * separate program from the build folder. In process, the engine and the menu go in before
 * InitInstance, and the thread hands its results back through RunningApp's fields, the exit code
 * last. SetUp has to run before a RunningApp is built, because it deletes the settings key that
 * the constructor may write to. A listener installed during static initialisation watches the
 * running test, so that a crash or a hang ends the process with a message on standard error.
 */
#include "kelvas_fixture.h"

#include "afxwin.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_module.h"
#include "shell/query_cancel_autoplay.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// The extern declarations in the header give these two constants external linkage; a
// namespace-scope const would otherwise be private to this file.
const wchar_t kSettingsKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\Settings";
const wchar_t kAppTitle[] = L"VORANTE Platterforge";

// The program's static objects other than the application, which each test builds.
[[maybe_unused]] static const UINT s_uQueryCancelAutoPlay = RegisterQueryCancelAutoPlayMessage();
CKelvasModule g_testModule;

namespace {

// The running test's name, for the crash report (read without a lock: a crashed thread may hold it).
char g_runningTest[256] = "";

// Goes straight to the handle, past the C runtime's streams and their locks, which a crashed or
// hung thread may hold.
void WriteRaw(const char* text)
{
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)lstrlenA(text), &n, nullptr);
}

// A crash names the test and where it happened, then ends the program, instead of leaving the
// run to its time-out with nothing printed.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* p)
{
    const void* at = p->ExceptionRecord->ExceptionAddress;
    char module[MAX_PATH] = "?";
    HMODULE h = nullptr;
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             (LPCSTR)at, &h))
        ::GetModuleFileNameA(h, module, MAX_PATH);
    // wsprintfA writes at most 1024 bytes, so this size holds its longest result.
    char line[1024];
    // The offset stays the same when the module loads elsewhere: address 0x7ff610001234 in a
    // module at 0x7ff610000000 gives 0x1234. If no module holds the address, h is null, the name
    // stays "?" and the offset equals the address.
    wsprintfA(line, "crash: %s: exception %08lx at %p (%s, offset %p) in thread %lu\n", g_runningTest,
              p->ExceptionRecord->ExceptionCode, at, module, (void*)((const char*)at - (const char*)h),
              ::GetCurrentThreadId());
    WriteRaw(line);
#ifdef _WIN64
    // A call through a bad pointer leaves its return address on top of the stack.
    const void* caller = *reinterpret_cast<void* const*>(p->ContextRecord->Rsp);
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             (LPCSTR)caller, &h) &&
        ::GetModuleFileNameA(h, module, MAX_PATH)) {
        wsprintfA(line, "crash: top of stack %p (%s, offset %p)\n", caller, module,
                  (void*)((const char*)caller - (const char*)h));
        WriteRaw(line);
    }
    const CONTEXT* c = p->ContextRecord;
    wsprintfA(line, "crash: rbx %p rcx %p rsi %p rdi %p\n", (void*)c->Rbx, (void*)c->Rcx, (void*)c->Rsi, (void*)c->Rdi);
    WriteRaw(line);
    MEMORY_BASIC_INFORMATION mbi{};
    // Only a committed page that is not a guard page is read. With rbx at 0 the query reports free
    // memory and the line is left out.
    if (::VirtualQuery((LPCVOID)c->Rbx, &mbi, sizeof mbi) && mbi.State == MEM_COMMIT && !(mbi.Protect & PAGE_GUARD)) {
        const void* const* words = reinterpret_cast<const void* const*>(c->Rbx);
        wsprintfA(line, "crash: [rbx] %p %p %p %p\n", words[0], words[1], words[2], words[3]);
        WriteRaw(line);
    }
#endif
    // TerminateProcess does not flush the runtime's buffers, so test output still held there would
    // be lost. Exit code 4 means a crash, 3 a hang.
    fflush(stdout);
    ::TerminateProcess(::GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A test that runs far beyond its waits is hung: name it, show the windows and end the program,
// so that the run reports it at once instead of at the ctest time-out.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    // The thread starts in the body, when the mutex and the other members already have their
    // initial values.
    Watchdog()
    {
        ::SetUnhandledExceptionFilter(&ReportCrash);
        ::CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
    }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> g(lock_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        // Cuts the name to 255 characters and always terminates it.
        lstrcpynA(g_runningTest, name_.c_str(), sizeof g_runningTest);
        start_ = ::GetTickCount();
        running_ = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> g(lock_);
        running_ = false;
    }

private:
    // Ten minutes: far beyond any test's own waits even on a machine loaded five times over (a
    // tight limit failed sound tests there); a benchmark (a program of figures, not a test) may
    // give its cases more through ORV_TEST_LIMIT_S.
    static DWORD LimitSeconds()
    {
        // The call returns the length when the value fits and the needed size when it does not, so
        // n below 16 means a complete text. "1800" gives 1800 seconds; an unset variable, "abc" or
        // "-5" gives 600.
        char text[16] = {};
        const DWORD n = ::GetEnvironmentVariableA("ORV_TEST_LIMIT_S", text, sizeof text);
        const long v = (n > 0 && n < sizeof text) ? std::strtol(text, nullptr, 10) : 0;
        return v > 0 ? static_cast<DWORD>(v) : 600;
    }
    static DWORD WINAPI Watch(LPVOID p)
    {
        Watchdog* self = static_cast<Watchdog*>(p);
        for (;;) {
            ::Sleep(1000);
            // Taken after the sleep and released at the end of each pass, so a test's start or end
            // does not wait out the second.
            std::lock_guard<std::mutex> g(self->lock_);
            const DWORD limitS = LimitSeconds();
            // The unsigned difference stays right when the tick count wraps past zero.
            if (self->running_ && ::GetTickCount() - self->start_ > limitS * 1000) {
                // The name first: describing the windows may itself stall.
                WriteRaw(("watchdog: " + self->name_ + " still running after " + std::to_string(limitS) + " s\n").c_str());
                fprintf(stderr, "windows:\n%s", uidriver::WindowTree().c_str());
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

// Its constructor runs before main and so installs the listener without any call from a test. The
// listener list takes ownership of the Watchdog.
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

RunningApp::RunningApp(const StartSetup& setup) : engine_(new RecordingEngine), menu_(new ScriptedMenu)
{
    engine_->hookResult = setup.hookResult;
    menu_->answer = setup.menu;
    // Written before the thread exists, so the application finds it however early it reads the
    // settings.
    if (!setup.copyingNotice) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            const DWORD off = 0;
            ::RegSetValueExW(key, L"ChkCopyRightDlg", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
            ::RegCloseKey(key);
        }
    }
    // Copied because setup may be the default argument, a temporary that is gone once the
    // constructor returns while the thread runs on.
    const std::wstring commandLine = setup.commandLine;
    const std::function<void()> afterExit = setup.afterExit;
    CStartMenu* startMenu = setup.realStartMenu ? &DefaultStartMenu() : menu_.get();
    // Started in the body, not in the initialiser list: initResult_ and exitCode_ are declared
    // after thread_, and their initial -1 could otherwise overwrite what the thread has stored.
    thread_ = std::make_unique<uidriver::UiThread>([this, commandLine, afterExit, startMenu] {
        CKelvasApp app;
        app.m_hInstance = ::GetModuleHandleW(nullptr);
        app.SetStartupEngine(engine_.get());
        app.SetStartMenu(startMenu);
        app.SetCommandLineText(commandLine.c_str());
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_USEREX_CLASSES};
        ::InitCommonControlsEx(&icc);
        BOOL ok = app.InitInstance();
        // Stored before initResult_ changes from -1, so a test that has seen start-up finish can
        // read the parameters and the cookie.
        for (const CString& p : app.GetStartParameters()) params_.push_back((LPCWSTR)p);
        cookie_ = app.GetAutoPlayCookie();
        ::InterlockedExchange(&initResult_, ok ? 1 : 0);
        int code;
        if (ok) {
            mainWnd_ = app.m_pMainWnd ? app.m_pMainWnd->m_hWnd : nullptr;
            code = app.Run();
        } else {
            // Run is skipped after a failed start-up, so a window that InitInstance left behind is
            // destroyed here before ExitInstance.
            if (app.m_pMainWnd && app.m_pMainWnd->m_hWnd) app.m_pMainWnd->DestroyWindow();
            code = app.ExitInstance();
        }
        if (afterExit) afterExit();
        ::InterlockedExchange(&exitCode_, code);
    });
}

RunningApp::~RunningApp()
{
    // The thread uses this object's engine, menu and result fields, so it is joined before they
    // are destroyed.
    if (!thread_->Finished()) {
        if (mainWnd_) ::PostMessageW(mainWnd_, WM_CLOSE, 0, 0);
        thread_->Join();
    }
}

HWND RunningApp::WaitForMainWindow(DWORD timeoutMs)
{
    // A thread that has finished also ends the wait, so a failed start-up does not use up the
    // whole time-out.
    uidriver::WaitUntil([this] { return initResult_ != -1 || thread_->Finished(); }, timeoutMs, "the application's start-up");
    return initResult_ == 1 ? mainWnd_ : nullptr;
}

int RunningApp::CloseAndWait(DWORD timeoutMs)
{
    if (mainWnd_) ::PostMessageW(mainWnd_, WM_CLOSE, 0, 0);
    thread_->Join(timeoutMs);
    return exitCode_;
}

int RunningApp::WaitForEnd(DWORD timeoutMs)
{
    // Nothing is posted here: the application has to end by itself.
    thread_->Join(timeoutMs);
    return exitCode_;
}

std::wstring BuildPath(const wchar_t* relative)
{
    wchar_t build[MAX_PATH] = L"";
    if (!::GetEnvironmentVariableW(L"ORV_BUILD", build, MAX_PATH)) return L"";
    // The relative part needs its leading backslash: C:\out and \app\Kelvas.exe give
    // C:\out\app\Kelvas.exe.
    return std::wstring(build) + relative;
}

ProcessEnd RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs)
{
    ProcessEnd r;
    // The quotes keep a path with spaces together as the program's first argument. CreateProcessW
    // may write to the command line, hence a modifiable string.
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << std::string(exe.begin(), exe.end()) << ": " << ::GetLastError();
        return r;
    }
    // Messages are pumped meanwhile: the program may send to this thread's windows.
    const DWORD start = ::GetTickCount();
    for (;;) {
        // Each wait gets only what is left, so messages cannot extend the limit: 12000 ms into a
        // limit of 30000, the next wait is at most 18000.
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) break;
        DWORD w = ::MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) {
            r.ended = true;
            break;
        }
        MSG msg;
        // Empties the queue, because the wait above wakes for new input only and would not report
        // messages already seen.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (!r.ended) ::TerminateProcess(pi.hProcess, 99);
    ::GetExitCodeProcess(pi.hProcess, &r.code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return r;
}

ProcessEnd RunKelvas(const std::wstring& args, DWORD timeoutMs)
{
    return RunProgram(BuildPath(L"\\app\\Kelvas.exe"), args, timeoutMs);
}

