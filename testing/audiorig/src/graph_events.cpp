/*
 * Waits for DirectShow graph events through a hidden message-only window. The constructor asks the
 * graph to post kGraphNotify there, WaitFor pumps the thread's messages, and Drain moves queued
 * events into m_seen, which later waits search first. Messages go to the thread that made the
 * window, so WaitFor must run on that same thread.
 */
#include "audiorig/graph_events.h"

#include <algorithm>

namespace audiorig {

namespace {

const UINT kGraphNotify = WM_APP + 0x146;
const UINT_PTR kGuardTimer = 1;
const wchar_t kClass[] = L"OrvAudioRigEvents";

}  // namespace

GraphEventWindow::GraphEventWindow(IMediaEventEx* events) : m_events(events)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = &GraphEventWindow::WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);  // fails harmlessly when already registered
    m_hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (m_hwnd != nullptr && m_events != nullptr)
        m_attached = SUCCEEDED(m_events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hwnd), kGraphNotify, 0));
}

GraphEventWindow::~GraphEventWindow()
{
    // Detach before the window goes, or the graph would post to a dead handle.
    if (m_attached)
        m_events->SetNotifyWindow(0, 0, 0);
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
}

LRESULT CALLBACK GraphEventWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void GraphEventWindow::Drain()
{
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // One notification may stand for several events, so the queue is emptied; the timeout of 0
    // keeps this from blocking.
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        m_seen.push_back({code, p1, p2});
        m_events->FreeEventParams(code, p1, p2);
    }
}

// Returns 0 when the guard time runs out or the window never attached. Matches are not consumed,
// so waiting again for a code already seen returns at once.
long GraphEventWindow::WaitFor(std::initializer_list<long> codes, DWORD guardMs)
{
    if (!m_attached)
        return 0;
    auto wanted = [&](long c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); };
    for (const GraphEvent& e : m_seen)
        if (wanted(e.code))
            return e.code;
    SetTimer(m_hwnd, kGuardTimer, guardMs, nullptr);
    long found = 0;
    MSG msg;
    // No window filter, so other windows on this thread keep getting their messages. WM_QUIT ends
    // the wait with 0.
    while (found == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == m_hwnd && msg.message == WM_TIMER && msg.wParam == kGuardTimer)
            break;
        if (msg.hwnd == m_hwnd && msg.message == kGraphNotify) {
            size_t before = m_seen.size();
            Drain();
            for (size_t i = before; i < m_seen.size() && found == 0; ++i)
                if (wanted(m_seen[i].code))
                    found = m_seen[i].code;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(m_hwnd, kGuardTimer);
    return found;
}

}  // namespace audiorig
