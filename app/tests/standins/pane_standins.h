// Stand-ins of the source and target panes: real windows, nested as the main window holds them,
// that register their roles, record every call and answer from the test's script.
#pragma once
#include "afxwin.h"
#include "frame/main_frame_ctrl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PaneRecord {
    // "<class>::<operation> <arguments>", in call order.
    std::vector<std::string> calls;
    // Only the calls that start with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const;
};

PaneRecord& PaneLog();

// The panes of a main window: its splitter's two pane frames, which build their header bars,
// splitters, views and the write column themselves. Windows register on their first messages.
class StandInPanes {
public:
    // Builds them in the controller's splitter, created in parent.
    StandInPanes(CMainFrameCtrl& ctrl, CWnd& parent);
    ~StandInPanes();
    // Sends every pane a message, so each registers itself.
    void Touch();
    std::vector<std::pair<UINT, CWnd*>> Windows() const { return windows_; }

private:
    CMainFrameCtrl& ctrl_;
    std::vector<std::pair<UINT, CWnd*>> windows_;
};
