// A message-only window that answers the engine's file events by a script, for the file-worker
// tests: it records every event with its text and ends its message loop at the finish event.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvantix.h"

namespace orv {
namespace test {

constexpr UINT kFileProgressMessage = 0x8100;

struct FileEvent {
    UINT code;
    std::wstring text;
};

class ScriptWindow {
public:
    // The reply to one event; `text` is the engine's buffer (writable for ORV_FILEMSG_BAD_NAME).
    using Script = std::function<LRESULT(UINT code, wchar_t* text)>;

    explicit ScriptWindow(Script script = nullptr) : script_(std::move(script))
    {
        static const wchar_t* const kClass = L"OrvFileProgressTestWindow";
        WNDCLASSW wc{};
        wc.lpfnWndProc = &ScriptWindow::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);  // fails harmlessly when already registered
        hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
        EXPECT_NE(hwnd_, nullptr);
    }
    ~ScriptWindow() { Destroy(); }
    ScriptWindow(const ScriptWindow&) = delete;
    ScriptWindow& operator=(const ScriptWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    void SetScript(Script script) { script_ = std::move(script); }
    void Destroy()
    {
        if (hwnd_) DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }

    // Pumps messages until the finish event (true) or until the real-time limit (false).
    bool RunUntilFinished(DWORD limitMs = 30000)
    {
        const DWORD start = GetTickCount();
        while (!finished_) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (finished_) break;
            if (GetTickCount() - start > limitMs) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        return true;
    }

    const std::vector<FileEvent>& Events() const { return events_; }
    bool Finished() const { return finished_; }
    void Reset()
    {
        events_.clear();
        finished_ = false;
    }
    // The codes of the events received, in order (the finish event included).
    std::vector<UINT> Codes() const
    {
        std::vector<UINT> codes;
        for (const FileEvent& e : events_) codes.push_back(e.code);
        return codes;
    }
    size_t Count(UINT code) const
    {
        size_t n = 0;
        for (const FileEvent& e : events_) n += e.code == code;
        return n;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<ScriptWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == kFileProgressMessage) return self->OnEvent(static_cast<UINT>(wParam), lParam);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    LRESULT OnEvent(UINT code, LPARAM lParam)
    {
        wchar_t* text = reinterpret_cast<wchar_t*>(lParam);
        events_.push_back({code, text ? std::wstring(text) : std::wstring()});
        if (code == ORV_FILEMSG_FINISHED) {
            finished_ = true;
            return 0;
        }
        return script_ ? script_(code, text) : 0;
    }

    HWND hwnd_ = nullptr;
    Script script_;
    std::vector<FileEvent> events_;
    bool finished_ = false;
};

}  // namespace test
}  // namespace orv
