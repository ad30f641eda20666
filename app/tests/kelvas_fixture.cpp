#include "kelvas_fixture.h"

#include "afxwin.h"
#include "shell/kelvas_app.h"

#include <shlwapi.h>

const wchar_t kSettingsKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\Settings";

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
