// A desktop-wide window-procedure hook that answers "QueryCancelAutoPlay" with TRUE for
// every window, so that AutoPlay stays away from discs while the suite works on them.
#include <atomic>

#include "core/process_state.h"
#include "orvantix.h"

namespace orv {
namespace {

// Registered on first use in each process the hook procedure runs in.
std::atomic<UINT> g_queryCancelAutoPlay{0};

LRESULT CALLBACK AutoPlayHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    UINT message = g_queryCancelAutoPlay.load();
    if (!message) {
        message = ::RegisterWindowMessageW(L"QueryCancelAutoPlay");
        g_queryCancelAutoPlay.store(message);
    }
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code < 0 || code == 3 || !call || !message || call->message != message)
        return ::CallNextHookEx(GetSharedHookHandle(), code, wParam, lParam);
    // The sender's SendMessage returns TRUE at once: AutoPlay is cancelled.
    ::ReplyMessage(TRUE);
    return 0;
}

}  // namespace
}  // namespace orv

using namespace orv;

BOOL ORV_CALL UTL_AutoRunHook(void)
{
    if (GetSharedHookHandle()) return 0;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, AutoPlayHookProc, g_moduleInstance, 0);
    if (!hook) return 0;
    // Two processes starting together may both get this far; the one that loses takes its own
    // hook away again, or no one could ever remove it.
    if (ExchangeSharedHookHandle(nullptr, hook) != nullptr) {
        ::UnhookWindowsHookEx(hook);
        return 0;
    }
    return 1;
}

BOOL ORV_CALL UTL_AutoRunUnhook(void)
{
    HHOOK hook = GetSharedHookHandle();
    if (!hook) return 0;
    const BOOL done = ::UnhookWindowsHookEx(hook);
    if (done) ExchangeSharedHookHandle(hook, nullptr);
    return done ? 1 : 0;
}
