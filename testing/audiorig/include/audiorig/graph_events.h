// Graph events taken the way the program takes them: at a window given to SetNotifyWindow.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <initializer_list>
#include <vector>

namespace audiorig {

struct GraphEvent {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class GraphEventWindow {
public:
    // Creates a message-only window on the calling thread and hands it to the graph.
    explicit GraphEventWindow(IMediaEventEx* events);
    ~GraphEventWindow();
    GraphEventWindow(const GraphEventWindow&) = delete;
    GraphEventWindow& operator=(const GraphEventWindow&) = delete;

    bool Attached() const { return m_attached; }
    // Pumps this thread's messages until one of the codes arrives at the window. The guard only
    // ends a hung graph: it returns 0 then, and the caller's check fails.
    long WaitFor(std::initializer_list<long> codes, DWORD guardMs = 60000);
    const std::vector<GraphEvent>& Seen() const { return m_seen; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Drain();

    IMediaEventEx* m_events;
    HWND m_hwnd = nullptr;
    bool m_attached = false;
    std::vector<GraphEvent> m_seen;
};

}  // namespace audiorig
