// A message-only window for the tests of the eject watcher's notifications.
#pragma once
#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

constexpr UINT kMediaLockMessage = 0x800F;  // the main program's UWM_MEDIA_LOCK

// A message-only window that records the media-lock messages it receives.
class MessageWindow {
public:
    MessageWindow()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvMediaLockTest";
        ::RegisterClassW(&wc);
        hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MessageWindow() { ::DestroyWindow(hwnd); }

    std::vector<WPARAM> Received()
    {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    size_t Count(WPARAM what)
    {
        size_t n = 0;
        for (WPARAM w : Received())
            n += w == what;
        return n;
    }
    // Handles messages until the condition holds or the real-time limit passes (a guard against
    // a hang, far beyond what a loaded machine needs).
    bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 60000)
    {
        DWORD start = ::GetTickCount();
        for (;;) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
            if (done())
                return true;
            if (::GetTickCount() - start > limitMs)
                return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    void PumpFor(DWORD ms)
    {
        PumpUntil([] { return false; }, ms);
    }

    HWND hwnd = nullptr;
    std::function<void(WPARAM)> onMessage;

private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
    {
        auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
        if (self && msg == kMediaLockMessage) {
            {
                std::lock_guard<std::mutex> g(self->lock);
                self->received.push_back(wp);
            }
            if (self->onMessage)
                self->onMessage(wp);
            return 0;
        }
        return ::DefWindowProcW(w, msg, wp, lp);
    }

    std::mutex lock;
    std::vector<WPARAM> received;
};

