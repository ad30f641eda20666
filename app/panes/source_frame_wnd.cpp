/*
 * Builds the source side of the main window and keeps its layout in step with the program mode.
 * OnCreateClient puts a tree-and-list splitter into the upper row of a two-row splitter, the
 * information view into the lower row, and the header bar beside them as a separate child. SetMode
 * stores the mode and passes it to the inner splitter, list, tree and header bar, while ShowTree
 * opens or closes the tree column. OnSize places the bar and the outer splitter by hand. The erase
 * handler draws the line under the bar.
 */
#include "panes/source_frame_wnd.h"

#include "frame/main_frame_ctrl.h"
#include "panes/info_scrl_views.h"
#include "panes/pane_layout.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

IMPLEMENT_DYNCREATE(CSourceFrameWnd, CFrameWnd)

BEGIN_MESSAGE_MAP(CSourceFrameWnd, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

// The thread's last error is read here, so call this straight after the failed call, before
// another API call can replace it.
void Report(int nLine, DWORD dwCategory)
{
    CErrorObject(ERRSRC_SOURCE_FRAME_WND, nLine, dwCategory, CString(), ::GetLastError(), nullptr);
}

}  // namespace

CSourceFrameWnd::CSourceFrameWnd() = default;
CSourceFrameWnd::~CSourceFrameWnd() = default;

LRESULT CSourceFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The frame may exist before the main window does; every message tries again.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_SOURCE_FRAME, this);
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

int CSourceFrameWnd::OnCreate(LPCREATESTRUCT lpcs)
{
    // The base handler calls OnCreateClient, so the child windows exist when it returns; -1 makes
    // the creation of the frame fail.
    return CFrameWnd::OnCreate(lpcs) == -1 ? -1 : 0;
}

BOOL CSourceFrameWnd::OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext)
{
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER;
    if (!m_wndOuter.CreateStatic(this, 2, 1, style, AFX_IDW_PANE_FIRST)) {
        Report(400, ERRCAT_API);
        return FALSE;
    }
    if (!::IsWindow(m_wndOuter.GetSafeHwnd())) {
        Report(411, ERRCAT_BAD_HANDLE);
        return FALSE;
    }
    m_wndOuter.SetBarStyle(1);
    // The inner splitter takes its bar sizes for the mode before it has a window.
    m_wndInner.SetLayout(m_nMode, SIDE_SOURCE);
    // The cell's id makes the inner splitter the outer one's upper pane; GetPane and the layout
    // code find panes by that id.
    if (!m_wndInner.CreateStatic(&m_wndOuter, 1, 2, style, m_wndOuter.IdFromRowCol(0, 0))) {
        Report(423, ERRCAT_API);
        return FALSE;
    }
    m_wndInner.SetBarStyle(2);
    if (!m_wndInner.CreateView(0, 0, RUNTIME_CLASS(CSourceTreeView), CSize(kTreeColumnWidth, lpcs ? lpcs->cy : 0),
                               pContext))
        return FALSE;
    if (!m_wndInner.CreateView(0, 1, RUNTIME_CLASS(CSourceListView), CSize(100, 100), pContext)) {
        Report(439, ERRCAT_API);
        return FALSE;
    }
    // The view starts without a size; SetMode gives its row a height.
    if (!m_wndOuter.CreateView(1, 0, RUNTIME_CLASS(CSourceInfoScrlView), CSize(0, 0), pContext)) return FALSE;
    // The first WM_SIZE places the bar.
    if (!m_wndHeader.CreateEx(WS_EX_WINDOWEDGE, HeaderBarClass(), L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this,
                              IDC_SOURCE_HEADER_BAR)) {
        Report(459, ERRCAT_API);
        return FALSE;
    }
    m_wndHeader.CreateControls();
    return CFrameWnd::OnCreateClient(lpcs, pContext);
}

// The base handler is not called, so MFC's own layout does not stretch the outer splitter over the
// header bar. Both handles are tested because a size can arrive before OnCreateClient has made the
// windows.
void CSourceFrameWnd::OnSize(UINT, int cx, int cy)
{
    if (m_wndOuter.GetSafeHwnd()) m_wndOuter.MoveWindow(0, kSplitterTop, cx, cy - kSplitterTop, TRUE);
    if (m_wndHeader.GetSafeHwnd()) m_wndHeader.MoveWindow(0, 0, cx, kHeaderHeight, TRUE);
}

// Fills just the one-pixel line below the header bar; TRUE tells Windows that the background is
// done.
BOOL CSourceFrameWnd::OnEraseBkgnd(CDC* pDC)
{
    CRect rc;
    GetClientRect(&rc);
    pDC->FillSolidRect(0, kHeaderHeight, rc.Width(), 1, kSeparatorColour);
    return TRUE;
}

void CSourceFrameWnd::OnPaint()
{
    // The children draw everything; the separator comes with the background.
    ::ValidateRect(m_hWnd, nullptr);
}

int CSourceFrameWnd::SetMode(int nMode)
{
    // Stored ahead of the window tests: OnCreateClient and ShowTree both read the mode from here.
    m_nMode = nMode;
    if (!m_wndInner.m_hWnd) return 0;
    if (!::IsWindow(m_wndInner.m_hWnd)) {
        Report(95, ERRCAT_BAD_HANDLE);
        return 0;
    }
    m_wndInner.SetLayout(nMode, SIDE_SOURCE);
    if (!m_wndOuter.m_hWnd) return 0;
    if (!::IsWindow(m_wndOuter.m_hWnd)) {
        Report(100, ERRCAT_BAD_HANDLE);
        return 0;
    }
    CSourceTreeView* pTree = dynamic_cast<CSourceTreeView*>(m_wndInner.GetPane(0, 0));
    if (!pTree) {
        Report(107, ERRCAT_API);
        return 0;
    }
    CSourceListView* pList = dynamic_cast<CSourceListView*>(m_wndInner.GetPane(0, 1));
    if (!pList) {
        Report(114, ERRCAT_API);
        return 0;
    }
    switch (nMode) {
    case MODE_AUDIO_CD:
    case MODE_DATA_DISC:
    case MODE_IMAGE_TO_DISC:
        m_wndOuter.SetRowInfo(0, kBrowseListRow, 0);
        m_wndOuter.SetRowInfo(1, kBrowseInfoRow, 0);
        m_wndOuter.ShowSplitBar(0);
        m_wndInner.SetColumnInfo(0, kTreeColumnWidth, 0);
        // The list must know its mode before the tree's navigation fills it.
        pList->SetMode(nMode);
        pTree->SetMode(nMode);
        // Each handled mode starts with the tree column closed; ShowTree(1) opens it.
        ShowTree(0);
        break;
    case MODE_DISC_BACKUP:
    case MODE_DISC_TO_IMAGE:
        m_wndOuter.SetRowInfo(0, kDiscListRow, 0);
        m_wndOuter.SetRowInfo(1, kDiscInfoRow, 0);
        m_wndOuter.ShowSplitBar(1);
        ShowTree(0);
        pList->SetMode(nMode);
        pList->SetViewStyle(0);
        pTree->SetMode(nMode);
        break;
    default: break;
    }
    // The row and column sizes set above are applied by these calls. The outer splitter goes first
    // because it sizes the window of the inner one.
    m_wndOuter.RecalcLayout();
    m_wndInner.RecalcLayout();
    UpdateHeaderBar(nMode);
    return 0;
}

int CSourceFrameWnd::ShowTree(BOOL bShow)
{
    m_wndInner.SetLayout(m_nMode, SIDE_SOURCE);
    if (!m_wndInner.m_hWnd) return 0;
    if (!::IsWindow(m_wndInner.m_hWnd)) {
        Report(226, ERRCAT_BAD_HANDLE);
        return 0;
    }
    if (bShow == 1)
        m_wndInner.SetColumnInfo(0, kTreeColumnWidth, 0);
    else if (bShow == 0)
        m_wndInner.SetColumnInfo(0, 0, 0);
    m_wndInner.ShowSplitBar(bShow);
    if (m_wndOuter.GetSafeHwnd()) m_wndOuter.RecalcLayout();
    m_wndInner.RecalcLayout();
    return 0;
}

int CSourceFrameWnd::SetWideLayout(BOOL)
{
    return 0;
}

int CSourceFrameWnd::UpdateHeaderBar(int nMode)
{
    // The bar's drive list is set before its SetMode runs, since that call lays the bar out.
    if (m_wndHeader.GetSafeHwnd())
        if (CKelvasDoc* pDoc = GetAppDocument()) m_wndHeader.m_pDriveList = pDoc->GetDriveList();
    return m_wndHeader.SetMode(nMode);
}

int CSourceFrameWnd::SetDiscPicture(int nState)
{
    if (!m_wndHeader.GetSafeHwnd()) return 0;
    return m_wndHeader.SetDiscPicture(nState);
}

int CSourceFrameWnd::SetCurrentFolder(ITEMIDLIST* pidl)
{
    if (!pidl) return 0;
    return m_wndHeader.SetCurrentFolder(pidl);
}
