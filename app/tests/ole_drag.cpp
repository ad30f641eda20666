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
LRESULT CALLBACK NoteTakenMouse(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) {
        g_takenX = msg->pt.x;
        g_takenY = msg->pt.y;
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
    HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, &NoteTakenMouse, nullptr, ::GetCurrentThreadId());
    EXPECT_TRUE(hook);
    std::thread helper([&] {
        auto hoverUntil = [&](POINT at, DWORD limit, const std::function<bool()>& wanted, int step) {
            const DWORD start = ::GetTickCount();
            for (int i = 0; ::GetTickCount() - start < limit; ++i) {
                uidriver::SendMouse(MOUSEEVENTF_MOVE, POINT{at.x + (i % 2) * step, at.y});
                if (wanted()) return true;
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            }
            return false;
        };
        ::SetCursorPos(from.x, from.y);
        uidriver::SendMouse(MOUSEEVENTF_MOVE, from);
        uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, from);
        out.began = hoverUntil(from, 15000, began, 10);
        out.reached = out.began && hoverUntil(to, 15000, reached, 1);
        if (out.reached) {
            // A last move to a point of its own; the release waits until the drag loop took it,
            // and with it every older move.
            const POINT last{to.x + 3, to.y};
            uidriver::SendMouse(MOUSEEVENTF_MOVE, last);
            // Wine's GetCursorPos on this thread can lag behind; the scaled point may round by one.
            const POINT at = last;
            const DWORD start = ::GetTickCount();
            auto taken = [&] { return std::abs(g_takenX - at.x) <= 1 && std::abs(g_takenY - at.y) <= 1; };
            while (!taken() && ::GetTickCount() - start < 15000)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            if (!taken()) ADD_FAILURE() << "the last move to " << at.x << "," << at.y << " was not taken; last taken " << g_takenX << "," << g_takenY;
            out.reached = taken() && reached();
        }
        out.shown = shown();
        if (out.reached && atTarget) atTarget();
        uidriver::SendMouse(MOUSEEVENTF_LEFTUP, to);
        done = true;
    });
    const bool ended = uidriver::WaitUntil([&] { return done.load(); }, 40000, "the drag to end");
    helper.join();
    if (hook) ::UnhookWindowsHookEx(hook);
    EXPECT_TRUE(ended);
    uidriver::Pump();
    return out;
}
