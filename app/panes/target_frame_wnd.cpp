/*
 * Builds the target pane and rearranges it for each working mode. An outer splitter stacks the
 * browsing area above the info view, and an inner splitter in its top cell holds the tree and the
 * list; the header bar and write column are separate children placed by OnSize. SetMode is the
 * centre: it sets row heights and tree width, passes the mode to the list, tree, header bar and
 * write column, and then lays out both splitters. It needs the windows made in OnCreateClient and
 * returns 0 if a splitter or one of the two browsing views is missing.
 */
#include "panes/target_frame_wnd.h"

#include "frame/main_frame_ctrl.h"
#include "panes/info_scrl_views.h"
#include "panes/pane_layout.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

IMPLEMENT_DYNCREATE(CTargetFrameWnd, CFrameWnd)

BEGIN_MESSAGE_MAP(CTargetFrameWnd, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

// Here nLine is a fixed number given by the caller, not __LINE__, so it identifies the failing
// step even when code moves.
void Report(int nLine, DWORD dwCategory)
{
    CErrorObject(ERRSRC_TARGET_FRAME_WND, nLine, dwCategory, CString(), ::GetLastError(), nullptr);
}

}  // namespace

CTargetFrameWnd::CTargetFrameWnd() = default;
CTargetFrameWnd::~CTargetFrameWnd() = default;

LRESULT CTargetFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The frame may exist before the main window does; every message tries again.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_TARGET_FRAME, this);
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

int CTargetFrameWnd::OnCreate(LPCREATESTRUCT lpcs)
{
    return CFrameWnd::OnCreate(lpcs) == -1 ? -1 : 0;
}

// Creation runs from the outside in, since each window needs its parent to exist. The first
// failure is reported and returns FALSE, which makes the frame's creation fail.
BOOL CTargetFrameWnd::OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext)
{
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER;
    if (!m_wndOuter.CreateStatic(this, 2, 1, style, AFX_IDW_PANE_FIRST)) {
        Report(453, ERRCAT_API);
        return FALSE;
    }
    if (::IsWindow(m_wndOuter.GetSafeHwnd())) m_wndOuter.SetBarStyle(1);
    // The inner splitter takes the child ID of the outer splitter's cell (0, 0). The outer
    // splitter finds its panes by ID, so with another ID it would not treat the inner one as its
    // top pane.
    if (!m_wndInner.CreateStatic(&m_wndOuter, 1, 2, style, m_wndOuter.IdFromRowCol(0, 0))) {
        Report(469, ERRCAT_API);
        return FALSE;
    }
    m_wndInner.SetBarStyle(2);
    if (!m_wndInner.CreateView(0, 0, RUNTIME_CLASS(CTargetTreeView), CSize(kTreeColumnWidth, lpcs ? lpcs->cy : 0),
                               pContext)) {
        Report(480, ERRCAT_API);
        return FALSE;
    }
    if (!m_wndInner.CreateView(0, 1, RUNTIME_CLASS(CTargetListView), CSize(100, 100), pContext)) {
        Report(487, ERRCAT_API);
        return FALSE;
    }
    if (!m_wndOuter.CreateView(1, 0, RUNTIME_CLASS(CTargetInfoScrlView), CSize(0, 0), pContext)) {
        Report(495, ERRCAT_API);
        return FALSE;
    }
    // The header bar and the write column start with an empty rectangle and get their real place
    // in OnSize.
    if (!m_wndHeader.CreateEx(WS_EX_WINDOWEDGE, HeaderBarClass(), L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this,
                              IDC_TARGET_HEADER_BAR)) {
        Report(505, ERRCAT_API);
        return FALSE;
    }
    // The bar's controls are its child windows, so they can be made only after the bar itself
    // exists.
    m_wndHeader.CreateControls();
    if (!m_wndWriteCtrl.CreateEx(WS_EX_WINDOWEDGE, HeaderBarClass(), L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0),
                                 this, IDC_WRITE_COLUMN)) {
        Report(517, ERRCAT_API);
        return FALSE;
    }
    m_wndWriteCtrl.CreateControls();
    return CFrameWnd::OnCreateClient(lpcs, pContext);
}

void CTargetFrameWnd::OnSize(UINT nType, int cx, int cy)
{
    CFrameWnd::OnSize(nType, cx, cy);
    // Nothing is clamped: below 76 px the column stands left of the frame's edge.
    if (m_wndOuter.GetSafeHwnd()) m_wndOuter.MoveWindow(0, kSplitterTop, cx - kWriteColumnWidth, cy - kSplitterTop, TRUE);
    // Size messages can arrive while the frame is still being created, so each child is moved only
    // once it has a window.
    if (m_wndHeader.GetSafeHwnd()) m_wndHeader.MoveWindow(0, 0, cx, kHeaderHeight, TRUE);
    if (m_wndWriteCtrl.GetSafeHwnd())
        m_wndWriteCtrl.MoveWindow(cx - kWriteColumnWidth, kSplitterTop, kWriteColumnWidth, cy - kWriteColumnShortfall, TRUE);
}

BOOL CTargetFrameWnd::OnEraseBkgnd(CDC* pDC)
{
    BOOL bResult = CFrameWnd::OnEraseBkgnd(pDC);
    CRect rc;
    GetClientRect(&rc);
    pDC->FillSolidRect(&rc, RGB(255, 255, 255));
    // A one-pixel line directly under the header bar, drawn over the white fill and therefore
    // after it.
    pDC->FillSolidRect(0, kHeaderHeight, rc.Width(), 1, kSeparatorColour);
    return bResult;
}

void CTargetFrameWnd::OnPaint()
{
    ::ValidateRect(m_hWnd, nullptr);
}

int CTargetFrameWnd::SetMode(int nMode)
{
    if (!m_wndInner.m_hWnd) return 0;
    if (!::IsWindow(m_wndInner.m_hWnd)) {
        Report(96, ERRCAT_BAD_HANDLE);
        return 0;
    }
    m_wndInner.SetLayout(nMode, SIDE_TARGET);
    // The old mode is kept for the image-path rule further down. m_nMode changes before the
    // remaining checks, so GetMode gives the new mode even when this call then returns 0.
    const int nPrevious = m_nMode;
    m_nMode = nMode;
    if (!m_wndOuter.m_hWnd) return 0;
    if (!::IsWindow(m_wndOuter.m_hWnd)) {
        Report(101, ERRCAT_BAD_HANDLE);
        return 0;
    }
    CTargetTreeView* pTree = dynamic_cast<CTargetTreeView*>(m_wndInner.GetPane(0, 0));
    if (!pTree) {
        Report(113, ERRCAT_API);
        return 0;
    }
    CTargetListView* pList = dynamic_cast<CTargetListView*>(m_wndInner.GetPane(0, 1));
    if (!pList) {
        Report(119, ERRCAT_API);
        return 0;
    }
    switch (nMode) {
    case MODE_AUDIO_CD:
    case MODE_DATA_DISC:
        m_wndOuter.SetRowInfo(0, kBrowseListRow, 0);
        m_wndOuter.SetRowInfo(1, kBrowseInfoRow, 0);
        m_wndOuter.ShowSplitBar(0);
        // Both browsing modes start with the tree hidden; it appears only when ShowTree(1) is
        // called later.
        ShowTree(0);
        if (nMode == MODE_AUDIO_CD) {
            if (pTree->GetSafeHwnd() && pList->GetSafeHwnd()) {
                pTree->SetMode(nMode);
                pList->SetMode(nMode);
            }
        } else {
            pList->SetMode(nMode);
            pTree->SetMode(nMode);
        }
        break;
    case MODE_DISC_BACKUP:
    case MODE_DISC_TO_IMAGE:
    case MODE_IMAGE_TO_DISC: {
        m_wndOuter.SetRowInfo(0, kDiscListRow, 0);
        m_wndOuter.SetRowInfo(1, kDiscInfoRow, 0);
        m_wndInner.SetColumnInfo(0, 0, 0);
        m_wndOuter.ShowSplitBar(1);
        ShowTree(0);
        // The chosen image survives only a repeat of the same image mode.
        const bool bSameImageMode = (nPrevious == MODE_DISC_TO_IMAGE || nPrevious == MODE_IMAGE_TO_DISC) && nMode == nPrevious;
        // Going from MODE_DISC_TO_IMAGE to MODE_IMAGE_TO_DISC clears the path, and so does
        // arriving from a browsing mode. Choosing MODE_DISC_BACKUP clears it each time, even when
        // repeated.
        if (!bSameImageMode)
            if (CKelvasDoc* pDoc = GetAppDocument()) pDoc->SetImagePath(L"");
        pList->SetMode(nMode);
        pTree->SetMode(nMode);
        break;
    }
    default: break;
    }
    // Reached for an unknown mode too: the splitter rows then stay as they were, but the header
    // bar and the write column still receive the mode.
    UpdateHeaderBar(nMode);
    if (m_wndWriteCtrl.GetSafeHwnd()) m_wndWriteCtrl.SetMode(nMode);
    // New row and column sizes take effect only when a splitter is laid out again. The outer one
    // goes first because it sets the space the inner one has to divide.
    m_wndOuter.RecalcLayout();
    m_wndInner.RecalcLayout();
    return 1;
}

int CTargetFrameWnd::ShowTree(BOOL bShow)
{
    if (!m_wndInner.m_hWnd) return 0;
    if (!::IsWindow(m_wndInner.m_hWnd)) {
        Report(264, ERRCAT_BAD_HANDLE);
        return 0;
    }
    // BOOL is an int, so values other than 0 and 1 can arrive. They leave the column width alone
    // but still reach ShowSplitBar and the new layout.
    if (bShow == 1)
        m_wndInner.SetColumnInfo(0, kTreeColumnWidth, 0);
    else if (bShow == 0)
        m_wndInner.SetColumnInfo(0, 0, 0);
    m_wndInner.ShowSplitBar(bShow);
    if (m_wndOuter.GetSafeHwnd()) m_wndOuter.RecalcLayout();
    m_wndInner.RecalcLayout();
    return 0;
}

int CTargetFrameWnd::SetWideLayout(BOOL)
{
    return 0;
}

int CTargetFrameWnd::UpdateHeaderBar(int nMode)
{
    if (::IsWindow(m_wndHeader.GetSafeHwnd()))
        if (CKelvasDoc* pDoc = GetAppDocument()) m_wndHeader.m_pDriveList = pDoc->GetDriveList();
    return m_wndHeader.SetMode(nMode);
}

int CTargetFrameWnd::SetDiscPicture(int nState)
{
    if (!::IsWindow(m_wndHeader.GetSafeHwnd())) return 0;
    return m_wndHeader.SetDiscPicture(nState);
}

int CTargetFrameWnd::SetInsertedMediaSize(int nEntry)
{
    // The column's own result is not passed on; callers get 0 whatever the entry was.
    m_wndWriteCtrl.SetInsertedSize(nEntry);
    return 0;
}

int CTargetFrameWnd::SetCapacity(ULONGLONG ullCapacity)
{
    return m_wndWriteCtrl.SetCapacity(ullCapacity);
}
