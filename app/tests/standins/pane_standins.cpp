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

#include <cstdarg>
#include <cstdio>

PaneRecord& PaneLog()
{
    static PaneRecord record;
    return record;
}

std::vector<std::string> PaneRecord::Calls(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

namespace {

void Log(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    PaneLog().calls.emplace_back(line);
}

void Register(CWnd* pWnd, UINT nRole, BOOL& bRegistered)
{
    if (bRegistered) return;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) bRegistered = pCtrl->SetPane(nRole, pWnd);
}

int Kind(const tagVIEWUPDATEPARAM* p) { return p ? p->nKind : -1; }
int Action(const tagVIEWUPDATEPARAM* p) { return p ? p->nAction : -1; }

}  // namespace

#define PANE_WINDOWPROC(cls, base, role)                                      \
    LRESULT cls::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)       \
    {                                                                         \
        Register(this, role, m_bRegistered);                                  \
        return base::WindowProc(message, wParam, lParam);                     \
    }

// ---------------------------------------------------------------- lists and trees

IMPLEMENT_DYNCREATE(CSourceListView, CListView)
CSourceListView::CSourceListView() = default;
CSourceListView::~CSourceListView() = default;
void CSourceListView::SetMode(int nMode) { Log("CSourceListView::SetMode %d", nMode); }
PANE_WINDOWPROC(CSourceListView, CListView, PANE_SOURCE_LIST)
void CSourceListView::NavigateTo(tagVIEWUPDATEPARAM* p) { Log("CSourceListView::NavigateTo %d %d", Kind(p), Action(p)); }
void CSourceListView::SetViewStyle(int nStyle) { Log("CSourceListView::SetViewStyle %d", nStyle); }
CList<ITEMIDLIST*>* CSourceListView::CollectSelection()
{
    Log("CSourceListView::CollectSelection");
    return nullptr;
}
int CSourceListView::PlayAdjacentTrack(int nDirection, LPCWSTR pszPath, int nRow)
{
    Log("CSourceListView::PlayAdjacentTrack %d %d", nDirection, nRow);
    return PaneLog().onPlayAdjacent ? PaneLog().onPlayAdjacent(nDirection, pszPath ? pszPath : L"", nRow) : 1;
}
void CSourceListView::SelectItemByPidl(ITEMIDLIST* pidl) { Log("CSourceListView::SelectItemByPidl %p", (void*)pidl); }

// The audio track list, drag and drop, the drive list and the image path row of the target list.
void CTargetListView::ConvertCdTextWidth(int nMode) { Log("CTargetListView::ConvertCdTextWidth %d", nMode); }
int CTargetListView::ConvertTracksToWav()
{
    Log("CTargetListView::ConvertTracksToWav");
    return PaneLog().convertTracksResult;
}
int CTargetListView::MoveSelectedTracks(int nWhere)
{
    Log("CTargetListView::MoveSelectedTracks %d", nWhere);
    return 1;
}
void CTargetListView::ShowImagePath() { Log("CTargetListView::ShowImagePath"); }
int CTargetListView::BrowseImageFile(int nFlag)
{
    Log("CTargetListView::BrowseImageFile %d", nFlag);
    return PaneLog().browseImageResult;
}
int CTargetListView::AddDraggedTracks(CList<tagDRAGDROPPARAM>* pList)
{
    Log("CTargetListView::AddDraggedTracks %d", pList ? (int)pList->GetCount() : -1);
    if (!pList || pList->IsEmpty()) return 0;
    pList->RemoveAll();
    return 1;
}
int CTargetListView::AddSourceItems(CList<ITEMIDLIST*>* pItems)
{
    // NULL entries pass through unchanged: the stand-in only counts them.
    Log("CTargetListView::AddSourceItems %d", pItems ? (int)pItems->GetCount() : -1);
    return pItems ? 1 : 0;
}
int CTargetListView::PlayAdjacentTrack(int nDirection, LPCWSTR pszPath, int nRow)
{
    Log("CTargetListView::PlayAdjacentTrack %d %d", nDirection, nRow);
    return PaneLog().onPlayAdjacent ? PaneLog().onPlayAdjacent(nDirection, pszPath ? pszPath : L"", nRow) : 1;
}
void CTargetListView::EnableImageButton(BOOL bEnable) { Log("CTargetListView::EnableImageButton %d", bEnable); }

// Dropping shell items on the data disc's tree comes with its drag and drop.
int CTargetTreeView::AddItemsToDataDisc(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder)
{
    Log("CTargetTreeView::AddItemsToDataDisc %d %p", pItems ? (int)pItems->GetCount() : -1, (void*)hFolder);
    return pItems && !pItems->IsEmpty() ? 1 : 0;
}

// ---------------------------------------------------------------- the nesting

StandInPanes::StandInPanes(CMainFrameCtrl& ctrl, CWnd& parent) : ctrl_(ctrl)
{
    // The pane frames build their own children, as in the main window.
    CMySplitterWnd& main = ctrl.m_wndSplitter;
    main.CreateStatic(&parent, 1, 2, WS_CHILD | WS_VISIBLE);
    main.CreateView(0, 0, RUNTIME_CLASS(CSourceFrameWnd), CSize(400, 400), nullptr);
    main.CreateView(0, 1, RUNTIME_CLASS(CTargetFrameWnd), CSize(400, 400), nullptr);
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
    for (auto& [role, pWnd] : windows_)
        if (pWnd && pWnd->GetSafeHwnd()) pWnd->SendMessage(WM_NULL);
}
