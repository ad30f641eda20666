/*
 * Builds the source and target pane frames inside a main window's splitter and keeps a list that
 * pairs each window with its role. The constructor creates the splitter, lets each frame make its
 * own children, then gathers the frames, header bars, views and write column. Touch later sends a
 * message to the windows on that list, and the destructor takes the tree down through the
 * splitter. PaneLog holds one call log for the whole process, so entries last until a test clears
 * them.
 */
#include "standins/pane_standins.h"

#include "jobs/write_ctrl_wnd.h"
#include "panes/info_scrl_views.h"
#include "panes/source_ctrl_wnd.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

PaneRecord& PaneLog()
{
    static PaneRecord record;
    return record;
}

// A call shorter than the prefix does not match, and an empty prefix returns the whole log.
std::vector<std::string> PaneRecord::Calls(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

// ---------------------------------------------------------------- the nesting

StandInPanes::StandInPanes(CMainFrameCtrl& ctrl, CWnd& parent) : ctrl_(ctrl)
{
    // The pane frames build their own children, as in the main window.
    CMySplitterWnd& main = ctrl.m_wndSplitter;
    main.CreateStatic(&parent, 1, 2, WS_CHILD | WS_VISIBLE);
    main.CreateView(0, 0, RUNTIME_CLASS(CSourceFrameWnd), CSize(400, 400), nullptr);
    main.CreateView(0, 1, RUNTIME_CLASS(CTargetFrameWnd), CSize(400, 400), nullptr);
    // The cast gives null for a pane of another class; that side then adds no entries.
    if (CSourceFrameWnd* pSource = dynamic_cast<CSourceFrameWnd*>(main.GetPane(0, 0))) {
        windows_.emplace_back(PANE_SOURCE_FRAME, pSource);
        windows_.emplace_back(PANE_SOURCE_CTRL, &pSource->GetHeaderBar());
        windows_.emplace_back(PANE_SOURCE_TREE, pSource->GetInnerSplitter().GetPane(0, 0));
        windows_.emplace_back(PANE_SOURCE_LIST, pSource->GetInnerSplitter().GetPane(0, 1));
        windows_.emplace_back(PANE_SOURCE_INFO, pSource->GetOuterSplitter().GetPane(1, 0));
    }
    if (CTargetFrameWnd* pTarget = dynamic_cast<CTargetFrameWnd*>(main.GetPane(0, 1))) {
        windows_.emplace_back(PANE_TARGET_FRAME, pTarget);
        windows_.emplace_back(PANE_TARGET_CTRL, &pTarget->GetHeaderBar());
        windows_.emplace_back(PANE_TARGET_TREE, pTarget->GetInnerSplitter().GetPane(0, 0));
        windows_.emplace_back(PANE_TARGET_LIST, pTarget->GetInnerSplitter().GetPane(0, 1));
        windows_.emplace_back(PANE_TARGET_INFO, pTarget->GetOuterSplitter().GetPane(1, 0));
        windows_.emplace_back(PANE_WRITE_CTRL, &pTarget->GetWriteColumn());
    }
    main.MoveWindow(0, 0, 800, 400);
}

StandInPanes::~StandInPanes()
{
    // The frames delete themselves and take their children with them.
    if (ctrl_.m_wndSplitter.GetSafeHwnd()) ctrl_.m_wndSplitter.DestroyWindow();
}

void StandInPanes::Touch()
{
    // The list holds plain pointers, so Touch must run while the frames still live; the handle
    // check only skips objects without a window.
    for (auto& [role, pWnd] : windows_)
        if (pWnd && pWnd->GetSafeHwnd()) pWnd->SendMessage(WM_NULL);
}
