#include "ole_drag.h"

#include <gtest/gtest.h>

#include "uidriver/uidriver.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// The last mouse point this thread took from its queue. Under Wine the drag loop reads the button
// from the key state at once but the point from its queued messages, so a release injected while
// older moves still wait would drop at their point.
std::atomic<LONG> g_takenX{0}, g_takenY{0};
// The release point while it is watched: once the drag loop took a move there, any mouse message
// elsewhere before the button's release is a stray one that may take the drag off the target.
std::atomic<bool> g_watching{false}, g_atTaken{false};
std::atomic<LONG> g_atX{0}, g_atY{0};
std::atomic<int> g_strays{0};
std::atomic<LONG> g_strayX{0}, g_strayY{0};
std::atomic<UINT> g_strayMessage{0};
// The last barrier the thread took: a message posted after a move is taken after its handling.
const WPARAM kBarrier = 0x0D7A6;
std::atomic<LPARAM> g_barrier{0};
// Mouse input is given from the window's own thread. Under Wine each injected move also warps the
// X pointer from the injecting thread, and the window's thread takes the X echoes of a warp made
// on another thread as new moves, late and at old points (one put a release back over the source
// list); warps of its own it knows and skips.
const WPARAM kInject = 0x0D7A7;
std::atomic<DWORD> g_injectFlags{0};
std::atomic<LONG> g_injectX{0}, g_injectY{0};
std::atomic<LPARAM> g_injected{0};

bool Near(LONG x, LONG y, LONG atX, LONG atY) { return std::abs(x - atX) <= 1 && std::abs(y - atY) <= 1; }

LRESULT CALLBACK NoteTakenMouse(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    // Only what is taken counts: a message merely peeked at is still to be handled.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        if (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) {
            g_takenX = msg->pt.x;
            g_takenY = msg->pt.y;
            if (g_watching) {
                if (Near(msg->pt.x, msg->pt.y, g_atX, g_atY)) {
                    g_atTaken = true;
                } else if (g_atTaken) {
                    ++g_strays;
                    g_strayX = msg->pt.x;
                    g_strayY = msg->pt.y;
                    g_strayMessage = msg->message;
                }
                if (msg->message == WM_LBUTTONUP) g_watching = false;
            }
        } else if (!msg->hwnd && msg->message == WM_NULL && msg->wParam == kBarrier) {
            g_barrier = msg->lParam;
        } else if (!msg->hwnd && msg->message == WM_NULL && msg->wParam == kInject) {
            uidriver::SendMouse(g_injectFlags, POINT{g_injectX, g_injectY});
            g_injected = msg->lParam;
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool OleDragRunning(DWORD thread, HWND notThis)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    const BOOL ok = ::GetGUIThreadInfo(thread, &info);
    wchar_t name[64] = L"";
    if (info.hwndCapture) ::GetClassNameW(info.hwndCapture, name, 64);
    if (!ok || !info.hwndCapture || info.hwndCapture == notThis) return false;
    return lstrcmpiW(name, L"SysListView32") != 0;
}

DragOutcome RealDrag(HWND frame, HWND focus, POINT from, POINT to, const std::function<bool()>& began,
                     const std::function<bool()>& reached, const std::function<DWORD()>& shown,
                     const std::function<void()>& atTarget)
{
    // The window becomes the active one first: an activation that arrived during the drag
    // would hand the keyboard to another pane, which ends an internal drag of the list.
    ::SetForegroundWindow(frame);
    EXPECT_TRUE(uidriver::WaitUntil([&] { return ::GetForegroundWindow() == frame; }, 10000, "the window to be active"));
    ::SetFocus(focus);
    EXPECT_TRUE(uidriver::WaitUntil([&] { return ::GetFocus() == focus; }, 10000, "the pane to have the keyboard"));
    uidriver::Pump();
    DragOutcome out;
    std::atomic<bool> done{false};
    const DWORD uiThread = ::GetCurrentThreadId();
    HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, &NoteTakenMouse, nullptr, ::GetCurrentThreadId());
    EXPECT_TRUE(hook);
    std::thread helper([&] {
        LPARAM injection = 0;
        auto mouse = [&](DWORD flags, POINT at) {
            g_injectFlags = flags;
            g_injectX = at.x;
            g_injectY = at.y;
            ::PostThreadMessageW(uiThread, WM_NULL, kInject, ++injection);
            const DWORD start = ::GetTickCount();
            while (g_injected != injection && ::GetTickCount() - start < 15000)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            if (g_injected != injection) ADD_FAILURE() << "the window's thread gave no mouse input for 15 s";
        };
        auto hoverUntil = [&](POINT at, DWORD limit, const std::function<bool()>& wanted, int step) {
            const DWORD start = ::GetTickCount();
            for (int i = 0; ::GetTickCount() - start < limit; ++i) {
                mouse(MOUSEEVENTF_MOVE, POINT{at.x + (i % 2) * step, at.y});
                if (wanted()) return true;
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            }
            return false;
        };
        mouse(MOUSEEVENTF_MOVE, from);
        mouse(MOUSEEVENTF_LEFTDOWN, from);
        out.began = hoverUntil(from, 15000, began, 10);
        out.reached = out.began && hoverUntil(to, 15000, reached, 1);
        // The release point: a move to a point of its own, taken by the drag loop and handled,
        // with no other mouse message since, and the target's answer to it. reached() alone may
        // still hold from an earlier drag, or from before the pointer left the target; a stray
        // message means another try.
        LPARAM barrier = 0;
        bool settled = false;
        for (int attempt = 0; out.reached && !settled && attempt < 3; ++attempt) {
            const POINT at{to.x + 3 + attempt, to.y};
            g_strays = 0;
            g_atTaken = false;
            g_atX = at.x;
            g_atY = at.y;
            g_watching = true;
            mouse(MOUSEEVENTF_MOVE, at);
            const DWORD start = ::GetTickCount();
            while (!g_atTaken && ::GetTickCount() - start < 15000) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            // Posted messages go before input, so the barrier is posted only once the move was
            // taken; the thread takes it when it has handled the move.
            ::PostThreadMessageW(uiThread, WM_NULL, kBarrier, ++barrier);
            while (g_atTaken && g_barrier != barrier && ::GetTickCount() - start < 15000)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            if (!g_atTaken || g_barrier != barrier) {
                ADD_FAILURE() << "the move to " << at.x << "," << at.y << " was not handled; last taken " << g_takenX << ","
                              << g_takenY;
                break;
            }
            settled = g_strays == 0 && reached();
        }
        out.reached = settled;
        out.shown = shown();
        if (out.reached && atTarget) atTarget();
        mouse(MOUSEEVENTF_LEFTUP, POINT{g_atX, g_atY});
        done = true;
    });
    const bool ended = uidriver::WaitUntil([&] { return done.load(); }, 40000, "the drag to end");
    helper.join();
    // The drag loop ends at the release, so the pump above took it.
    if (out.reached && g_strays != 0)
        ADD_FAILURE() << "a mouse message (" << std::hex << g_strayMessage << std::dec << ") at " << g_strayX << ","
                      << g_strayY << " came between the last move and the release: the drop may have gone astray";
    g_watching = false;
    if (hook) ::UnhookWindowsHookEx(hook);
    EXPECT_TRUE(ended);
    uidriver::Pump();
    return out;
}
