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

int CSourceListView::PlayAdjacentTrack(int nDirection, LPCWSTR pszPath, int nRow)
{
    Log("CSourceListView::PlayAdjacentTrack %d %d", nDirection, nRow);
    return PaneLog().onPlayAdjacent ? PaneLog().onPlayAdjacent(nDirection, pszPath ? pszPath : L"", nRow) : 1;
}
void CSourceListView::ShowCdTracks(int nDrive) { Log("CSourceListView::ShowCdTracks %d", nDrive); }

IMPLEMENT_DYNCREATE(CTargetListView, CListView)
CTargetListView::CTargetListView() = default;
CTargetListView::~CTargetListView() = default;
void CTargetListView::SetMode(int nMode) { Log("CTargetListView::SetMode %d", nMode); }
LRESULT CTargetListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    Register(this, PANE_TARGET_LIST, m_bRegistered);
    if (message == WM_CREATE)
        if (CKelvasDoc* pDoc = GetAppDocument()) pDoc->SetAudioList(this);
    if (message == WM_DESTROY)
        if (CKelvasDoc* pDoc = GetAppDocument())
            if (pDoc->GetAudioList() == this) pDoc->SetAudioList(nullptr);
    if (message == LVM_DELETEITEM || message == LVM_DELETEALLITEMS || message == WM_DESTROY) {
        // The rows own their records and the item IDs in them.
        CListCtrl& list = GetListCtrl();
        int first = message == LVM_DELETEITEM ? (int)wParam : 0;
        int last = message == LVM_DELETEITEM ? (int)wParam : list.GetItemCount() - 1;
        for (int i = first; i <= last && i >= 0; ++i) {
            tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(i));
            if (!pItem) continue;
            if (pItem->pidl) ::CoTaskMemFree(pItem->pidl);
            ::CoTaskMemFree(pItem);
        }
    }
    return CListView::WindowProc(message, wParam, lParam);
}
void CTargetListView::ConvertCdTextWidth(int nMode) { Log("CTargetListView::ConvertCdTextWidth %d", nMode); }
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
void CTargetListView::OnDelete() { Log("CTargetListView::OnDelete"); }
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
void CTargetListView::ShowDataFolder(tagVIEWUPDATEPARAM* p) { Log("CTargetListView::ShowDataFolder %d %d", Kind(p), Action(p)); }
void CTargetListView::SetViewStyle(int nStyle) { Log("CTargetListView::SetViewStyle %d", nStyle); }
int CTargetListView::PlayAdjacentTrack(int nDirection, LPCWSTR pszPath, int nRow)
{
    Log("CTargetListView::PlayAdjacentTrack %d %d", nDirection, nRow);
    return PaneLog().onPlayAdjacent ? PaneLog().onPlayAdjacent(nDirection, pszPath ? pszPath : L"", nRow) : 1;
}
void CTargetListView::EnableImageButton(BOOL bEnable) { Log("CTargetListView::EnableImageButton %d", bEnable); }

IMPLEMENT_DYNCREATE(CSourceTreeView, CTreeView)
CSourceTreeView::CSourceTreeView() = default;
CSourceTreeView::~CSourceTreeView() = default;
void CSourceTreeView::SetMode(int nMode) { Log("CSourceTreeView::SetMode %d", nMode); }
LRESULT CSourceTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    Register(this, PANE_SOURCE_TREE, m_bRegistered);
    if (message == TVM_DELETEITEM) {
        // Each item's data is a block holding its absolute item ID list.
        CTreeCtrl& tree = GetTreeCtrl();
        HTREEITEM h = (HTREEITEM)lParam;
        if (h && h != TVI_ROOT)
            if (ITEMIDLIST** pBlock = reinterpret_cast<ITEMIDLIST**>(tree.GetItemData(h))) {
                ::CoTaskMemFree(*pBlock);
                delete pBlock;
            }
    }
    return CTreeView::WindowProc(message, wParam, lParam);
}
void CSourceTreeView::NavigateTo(tagVIEWUPDATEPARAM* p) { Log("CSourceTreeView::NavigateTo %d %d", Kind(p), Action(p)); }
void CSourceTreeView::GoToParentFolder() { Log("CSourceTreeView::GoToParentFolder"); }

IMPLEMENT_DYNCREATE(CTargetTreeView, CTreeView)
CTargetTreeView::CTargetTreeView() = default;
CTargetTreeView::~CTargetTreeView() = default;
void CTargetTreeView::SetMode(int nMode) { Log("CTargetTreeView::SetMode %d", nMode); }
PANE_WINDOWPROC(CTargetTreeView, CTreeView, PANE_TARGET_TREE)
void CTargetTreeView::NavigateTo(tagVIEWUPDATEPARAM* p) { Log("CTargetTreeView::NavigateTo %d %d", Kind(p), Action(p)); }
void CTargetTreeView::GoToParentFolder() { Log("CTargetTreeView::GoToParentFolder"); }
void CTargetTreeView::ApplyUpdate(tagVIEWUPDATEPARAM* p)
{
    Log("CTargetTreeView::ApplyUpdate %d %d", Kind(p), Action(p));
    PaneLog().treeText = p ? (LPCWSTR)p->strText : L"";
}
void CTargetTreeView::DeleteWithPrompt(HTREEITEM hItem) { Log("CTargetTreeView::DeleteWithPrompt %p", (void*)hItem); }
void CTargetTreeView::SyncRootFolders() { Log("CTargetTreeView::SyncRootFolders"); }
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
