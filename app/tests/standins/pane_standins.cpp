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

// ---------------------------------------------------------------- frames and header bars

IMPLEMENT_DYNCREATE(CSourceFrameWnd, CFrameWnd)
CSourceFrameWnd::CSourceFrameWnd() = default;
CSourceFrameWnd::~CSourceFrameWnd() = default;
PANE_WINDOWPROC(CSourceFrameWnd, CFrameWnd, PANE_SOURCE_FRAME)
void CSourceFrameWnd::SetMode(int nMode) { Log("CSourceFrameWnd::SetMode %d", nMode); }
void CSourceFrameWnd::ShowTree(BOOL bShow) { Log("CSourceFrameWnd::ShowTree %d", bShow); }
int CSourceFrameWnd::SetWideLayout(BOOL bWide)
{
    Log("CSourceFrameWnd::SetWideLayout %d", bWide);
    return 0;
}
void CSourceFrameWnd::UpdateHeaderBar(int nMode) { Log("CSourceFrameWnd::UpdateHeaderBar %d", nMode); }
void CSourceFrameWnd::SetDiscPicture(int nState) { Log("CSourceFrameWnd::SetDiscPicture %d", nState); }
void CSourceFrameWnd::SetCurrentFolder(ITEMIDLIST* pidl) { Log("CSourceFrameWnd::SetCurrentFolder %s", pidl ? "item" : "none"); }

IMPLEMENT_DYNCREATE(CTargetFrameWnd, CFrameWnd)
CTargetFrameWnd::CTargetFrameWnd() = default;
CTargetFrameWnd::~CTargetFrameWnd() = default;
PANE_WINDOWPROC(CTargetFrameWnd, CFrameWnd, PANE_TARGET_FRAME)
void CTargetFrameWnd::SetMode(int nMode) { Log("CTargetFrameWnd::SetMode %d", nMode); }
void CTargetFrameWnd::ShowTree(BOOL bShow) { Log("CTargetFrameWnd::ShowTree %d", bShow); }
int CTargetFrameWnd::SetWideLayout(BOOL bWide)
{
    Log("CTargetFrameWnd::SetWideLayout %d", bWide);
    return 0;
}
void CTargetFrameWnd::UpdateHeaderBar(int nMode) { Log("CTargetFrameWnd::UpdateHeaderBar %d", nMode); }
void CTargetFrameWnd::SetDiscPicture(int nState) { Log("CTargetFrameWnd::SetDiscPicture %d", nState); }
void CTargetFrameWnd::SetInsertedMediaSize(int nEntry) { Log("CTargetFrameWnd::SetInsertedMediaSize %d", nEntry); }
int CTargetFrameWnd::SetCapacity(ULONGLONG ullCapacity)
{
    Log("CTargetFrameWnd::SetCapacity %llu", ullCapacity);
    return 1;
}

CSourceCtrlWnd::CSourceCtrlWnd() = default;
CSourceCtrlWnd::~CSourceCtrlWnd() = default;
PANE_WINDOWPROC(CSourceCtrlWnd, CWnd, PANE_SOURCE_CTRL)

CTargetCtrlWnd::CTargetCtrlWnd() = default;
CTargetCtrlWnd::~CTargetCtrlWnd() = default;
PANE_WINDOWPROC(CTargetCtrlWnd, CWnd, PANE_TARGET_CTRL)
BOOL CTargetCtrlWnd::GetFieldText(CString& strText, int nIndex)
{
    Log("CTargetCtrlWnd::GetFieldText %d", nIndex);
    if (!PaneLog().fieldsAvailable || nIndex < 0 || nIndex > 1) return FALSE;
    strText = PaneLog().fieldText[nIndex].c_str();
    return TRUE;
}
BOOL CTargetCtrlWnd::SetFieldText(CString strText, int nIndex)
{
    Log("CTargetCtrlWnd::SetFieldText %d", nIndex);
    if (nIndex < 0 || nIndex > 1) return FALSE;
    PaneLog().fieldText[nIndex] = (LPCWSTR)strText;
    return TRUE;
}
void CTargetCtrlWnd::EnableFields(BOOL bEnable) { Log("CTargetCtrlWnd::EnableFields %d", bEnable); }

// ---------------------------------------------------------------- lists and trees

IMPLEMENT_DYNCREATE(CSourceListView, CListView)
CSourceListView::CSourceListView() = default;
CSourceListView::~CSourceListView() = default;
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

IMPLEMENT_DYNCREATE(CTargetListView, CListView)
CTargetListView::CTargetListView() = default;
CTargetListView::~CTargetListView() = default;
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
PANE_WINDOWPROC(CTargetTreeView, CTreeView, PANE_TARGET_TREE)
void CTargetTreeView::NavigateTo(tagVIEWUPDATEPARAM* p) { Log("CTargetTreeView::NavigateTo %d %d", Kind(p), Action(p)); }
void CTargetTreeView::GoToParentFolder() { Log("CTargetTreeView::GoToParentFolder"); }
void CTargetTreeView::ApplyUpdate(tagVIEWUPDATEPARAM* p) { Log("CTargetTreeView::ApplyUpdate %d %d", Kind(p), Action(p)); }
void CTargetTreeView::DeleteWithPrompt(HTREEITEM hItem) { Log("CTargetTreeView::DeleteWithPrompt %p", (void*)hItem); }
void CTargetTreeView::SyncRootFolders() { Log("CTargetTreeView::SyncRootFolders"); }
int CTargetTreeView::AddItemsToDataDisc(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder)
{
    Log("CTargetTreeView::AddItemsToDataDisc %d %p", pItems ? (int)pItems->GetCount() : -1, (void*)hFolder);
    return pItems && !pItems->IsEmpty() ? 1 : 0;
}

// ---------------------------------------------------------------- information views

IMPLEMENT_DYNCREATE(CSourceInfoScrlView, CScrollView)
CSourceInfoScrlView::CSourceInfoScrlView() = default;
CSourceInfoScrlView::~CSourceInfoScrlView() = default;
PANE_WINDOWPROC(CSourceInfoScrlView, CScrollView, PANE_SOURCE_INFO)
void CSourceInfoScrlView::UpdateInfo(int nMode) { Log("CSourceInfoScrlView::UpdateInfo %d", nMode); }

IMPLEMENT_DYNCREATE(CTargetInfoScrlView, CScrollView)
CTargetInfoScrlView::CTargetInfoScrlView() = default;
CTargetInfoScrlView::~CTargetInfoScrlView() = default;
PANE_WINDOWPROC(CTargetInfoScrlView, CScrollView, PANE_TARGET_INFO)
int CTargetInfoScrlView::UpdateInfo(int nMode)
{
    Log("CTargetInfoScrlView::UpdateInfo %d", nMode);
    return PaneLog().targetInfoResult;
}

// ---------------------------------------------------------------- the nesting

namespace {

const wchar_t* PaneClass() { return AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1)); }

}  // namespace

StandInPanes::StandInPanes(CMainFrameCtrl& ctrl, CWnd& parent) : ctrl_(ctrl)
{
    CMySplitterWnd& main = ctrl.m_wndSplitter;
    main.CreateStatic(&parent, 1, 2, WS_CHILD | WS_VISIBLE);
    for (int side = 0; side < 2; ++side) {
        CFrameWnd* pFrame = side == 0 ? static_cast<CFrameWnd*>(new CSourceFrameWnd) : new CTargetFrameWnd;
        pFrame->CreateEx(0, PaneClass(), L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, CRect(0, 0, 400, 400), &main,
                         main.IdFromRowCol(0, side));
        windows_.emplace_back(side == 0 ? PANE_SOURCE_FRAME : PANE_TARGET_FRAME, pFrame);

        CWnd* pBar = side == 0 ? static_cast<CWnd*>(new CSourceCtrlWnd) : new CTargetCtrlWnd;
        pBar->CreateEx(0, PaneClass(), L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 40), pFrame, 1);
        windows_.emplace_back(side == 0 ? PANE_SOURCE_CTRL : PANE_TARGET_CTRL, pBar);

        auto outer = std::make_unique<CSplitterWnd>();
        outer->CreateStatic(pFrame, 2, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST);
        auto inner = std::make_unique<CSplitterWnd>();
        inner->CreateStatic(outer.get(), 1, 2, WS_CHILD | WS_VISIBLE, outer->IdFromRowCol(0, 0));
        inner->CreateView(0, 0, side == 0 ? RUNTIME_CLASS(CSourceTreeView) : RUNTIME_CLASS(CTargetTreeView), CSize(150, 200),
                          nullptr);
        inner->CreateView(0, 1, side == 0 ? RUNTIME_CLASS(CSourceListView) : RUNTIME_CLASS(CTargetListView), CSize(250, 200),
                          nullptr);
        outer->CreateView(1, 0, side == 0 ? RUNTIME_CLASS(CSourceInfoScrlView) : RUNTIME_CLASS(CTargetInfoScrlView),
                          CSize(400, 150), nullptr);
        windows_.emplace_back(side == 0 ? PANE_SOURCE_TREE : PANE_TARGET_TREE, inner->GetPane(0, 0));
        windows_.emplace_back(side == 0 ? PANE_SOURCE_LIST : PANE_TARGET_LIST, inner->GetPane(0, 1));
        windows_.emplace_back(side == 0 ? PANE_SOURCE_INFO : PANE_TARGET_INFO, outer->GetPane(1, 0));
        if (side == 1) {
            CWriteCtrlWnd* pColumn = new CWriteCtrlWnd;
            pColumn->CreateEx(0, PaneClass(), L"", WS_CHILD | WS_VISIBLE, CRect(300, 40, 400, 400), pFrame, 2);
            pColumn->CreateControls();
            windows_.emplace_back(PANE_WRITE_CTRL, pColumn);
        }
        // The header bar on top, the splitters below it.
        outer->MoveWindow(0, 40, 300, 360);
        splitters_.push_back(std::move(inner));
        splitters_.push_back(std::move(outer));
    }
    main.MoveWindow(0, 0, 800, 400);
}

StandInPanes::~StandInPanes()
{
    // Views and frames delete themselves; the bars, the column and the splitters are ours.
    for (auto& [role, pWnd] : windows_) {
        if (role == PANE_SOURCE_CTRL || role == PANE_TARGET_CTRL || role == PANE_WRITE_CTRL) {
            if (pWnd->GetSafeHwnd()) pWnd->DestroyWindow();
            delete pWnd;
        }
    }
    if (ctrl_.m_wndSplitter.GetSafeHwnd()) ctrl_.m_wndSplitter.DestroyWindow();
    splitters_.clear();
}

void StandInPanes::Touch()
{
    for (auto& [role, pWnd] : windows_)
        if (pWnd && pWnd->GetSafeHwnd()) pWnd->SendMessage(WM_NULL);
}
