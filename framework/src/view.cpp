// Views: attached to their document through the creation context, drawn through OnDraw, and the
// scrolling view.
#include "afxwin.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CScrollView, CView)

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_WM_MOUSEACTIVATE()
    ON_MESSAGE(WM_INITIALUPDATE, &CView::OnInitialUpdateMsg)
END_MESSAGE_MAP()

CView::~CView()
{
    // Also covers a view that is deleted without ever having had a window, where OnDestroy does
    // not run.
    if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCTW& cs)
{
    // Only a missing class name is filled in, so a derived view can choose its own. The two redraw
    // styles repaint the whole view when its size changes.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, ::LoadCursorW(nullptr, IDC_ARROW),
                                           (HBRUSH)(COLOR_WINDOW + 1));
    return TRUE;
}

// The creation context given to Create arrives as lpCreateParams, and this is where the view joins
// its document. Returning -1 makes Windows give up the creation, so the document is not told about
// such a view.
int CView::OnCreate(LPCREATESTRUCT lpcs)
{
    if (Default() == -1) return -1;
    CCreateContext* pContext = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    if (pContext && pContext->m_pCurrentDoc) pContext->m_pCurrentDoc->AddView(this);
    return 0;
}

// The window still exists here, so the chain of parents can be walked. The frame and the document
// let go of the view now, because PostNcDestroy deletes it shortly afterwards.
void CView::OnDestroy()
{
    CFrameWnd* pFrame = GetParentFrame();
    if (pFrame && pFrame->GetActiveView() == this) pFrame->SetActiveView(nullptr, FALSE);
    if (m_pDocument) m_pDocument->RemoveView(this);
    Default();
}

// The view owns itself: it must be created with new, and nobody may use the pointer after its
// window is gone.
void CView::PostNcDestroy() { delete this; }

void CView::OnPaint()
{
    CPaintDC dc(this);
    // Must come before OnDraw: the scrolling view shifts the origin here, so that OnDraw can use
    // document coordinates.
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

int CView::OnMouseActivate(CWnd*, UINT, UINT)
{
    int nResult = (int)Default();
    // A refusal to activate is passed on unchanged and the active view stays as it was.
    if (nResult == MA_NOACTIVATE || nResult == MA_NOACTIVATEANDEAT) return nResult;
    CFrameWnd* pFrame = GetParentFrame();
    if (pFrame) pFrame->SetActiveView(this);
    return nResult;
}

LRESULT CView::OnInitialUpdateMsg(WPARAM, LPARAM)
{
    OnInitialUpdate();
    return 0;
}

// Goes through OnUpdate with no sender and no hint, so a view that overrides only OnUpdate is
// filled the first time too.
void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnActivateView(BOOL bActivate, CView* pActivateView, CView*)
{
    // The focus is left alone when it is already in the view or in one of its child windows;
    // otherwise activating the view would pull it out of a control the user is typing in.
    if (bActivate && pActivateView == this && m_hWnd && ::GetFocus() != m_hWnd && !::IsChild(m_hWnd, ::GetFocus())) SetFocus();
}

// Climbs from parent to parent, past splitters, to the nearest window whose C++ object is a
// CFrameWnd. The permanent lookup is enough, as a temporary wrapper would not have that type.
CFrameWnd* CView::GetParentFrame() const
{
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
        if (CFrameWnd* f = dynamic_cast<CFrameWnd*>(FromHandlePermanent(h))) return f;
    return nullptr;
}

// Commands are offered to the view first and to its document second, so a handler in the view
// hides one in the document.
BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

DROPEFFECT CView::OnDragEnter(COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
DROPEFFECT CView::OnDragOver(COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
void CView::OnDragLeave() {}
BOOL CView::OnDrop(COleDataObject*, DROPEFFECT, CPoint) { return FALSE; }
// In MFC -1 means not handled here, and the drop then goes to OnDrop.
DROPEFFECT CView::OnDropEx(COleDataObject*, DROPEFFECT, DROPEFFECT, CPoint) { return (DROPEFFECT)-1; }

// ---------------------------------------------------------------- scrolling view
const SIZE CScrollView::sizeDefault = {0, 0};

BEGIN_MESSAGE_MAP(CScrollView, CView)
    ON_WM_SIZE()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

void CScrollView::SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage, const SIZE& sizeLine)
{
    m_nMapMode = nMapMode;
    m_totalLog = sizeTotal;
    m_totalDev = sizeTotal;  // MM_TEXT: logical units are pixels
    m_pageDev = sizePage;
    m_lineDev = sizeLine;
    // A page of 0 stands for a tenth of the total and a line of 0 for a tenth of the page: a total
    // of 1000 gives 100 and 10. A total of 50 gives 5 and 0, and the line is then raised to 1 so
    // that the arrows still move.
    if (m_pageDev.cx == 0) m_pageDev.cx = m_totalDev.cx / 10;
    if (m_pageDev.cy == 0) m_pageDev.cy = m_totalDev.cy / 10;
    if (m_lineDev.cx == 0) m_lineDev.cx = m_pageDev.cx / 10;
    if (m_lineDev.cy == 0) m_lineDev.cy = m_pageDev.cy / 10;
    if (m_lineDev.cx < 1) m_lineDev.cx = 1;
    if (m_lineDev.cy < 1) m_lineDev.cy = 1;
    // Before the window exists the sizes are only stored; the first WM_SIZE sets up the bars.
    if (m_hWnd) {
        UpdateBars();
        Invalidate(TRUE);
    }
}

void CScrollView::GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage, SIZE& sizeLine) const
{
    nMapMode = m_nMapMode;
    sizeTotal = m_totalDev;
    sizePage = m_pageDev;
    sizeLine = m_lineDev;
}

// The scroll bars themselves hold the position; there is no copy in the class. Whoever changes a
// bar therefore moves the origin used for drawing.
CPoint CScrollView::GetScrollPosition() const
{
    return CPoint(::GetScrollPos(m_hWnd, SB_HORZ), ::GetScrollPos(m_hWnd, SB_VERT));
}

void CScrollView::UpdateBars()
{
    // Showing or hiding a bar resizes the client area, which comes back here through WM_SIZE.
    static thread_local bool s_inside = false;
    if (!m_hWnd || s_inside) return;
    struct Guard {
        Guard() { s_inside = true; }
        ~Guard() { s_inside = false; }
    } guard;
    // The client area without bars decides which bars are needed.
    CRect rc;
    GetClientRect(&rc);
    DWORD style = GetStyle();
    // Adds back the bars that are showing now. Otherwise the decision would depend on the previous
    // state and the bars could switch on and off in turn.
    int cx = rc.Width() + ((style & WS_VSCROLL) ? ::GetSystemMetrics(SM_CXVSCROLL) : 0);
    int cy = rc.Height() + ((style & WS_HSCROLL) ? ::GetSystemMetrics(SM_CYHSCROLL) : 0);
    bool needH = m_totalDev.cx > cx, needV = m_totalDev.cy > cy;
    // One bar takes room from the other direction. With 300 x 200 available, bars of 17 and a
    // total of 400 x 190, the horizontal bar leaves a height of 183, so the vertical one is needed
    // too.
    if (needH && !needV) needV = m_totalDev.cy > cy - ::GetSystemMetrics(SM_CYHSCROLL);
    if (needV && !needH) needH = m_totalDev.cx > cx - ::GetSystemMetrics(SM_CXVSCROLL);
    int pageX = cx - (needV ? ::GetSystemMetrics(SM_CXVSCROLL) : 0);
    int pageY = cy - (needH ? ::GetSystemMetrics(SM_CYHSCROLL) : 0);
    CPoint pos = GetScrollPosition();
    SCROLLINFO si{sizeof(si), SIF_PAGE | SIF_RANGE | SIF_POS, 0, 0, 0, 0, 0};
    // The range includes its end, hence the total less 1.
    si.nMax = needH ? m_totalDev.cx - 1 : 0;
    si.nPage = needH ? (UINT)pageX : 0;
    // The last position shows the end of the document at the edge of the view: a total of 400 and
    // a page of 283 give at most 117. When the view grows, the old position may lie beyond that
    // and is pulled back.
    si.nPos = needH ? std::min<int>(pos.x, std::max<int>(0, m_totalDev.cx - pageX)) : 0;
    int dx = pos.x - si.nPos;
    ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    si.nMax = needV ? m_totalDev.cy - 1 : 0;
    si.nPage = needV ? (UINT)pageY : 0;
    si.nPos = needV ? std::min<int>(pos.y, std::max<int>(0, m_totalDev.cy - pageY)) : 0;
    int dy = pos.y - si.nPos;
    ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    ::ShowScrollBar(m_hWnd, SB_HORZ, needH);
    ::ShowScrollBar(m_hWnd, SB_VERT, needV);
    // A position that was pulled back leaves old pixels in the wrong place, since nothing was
    // scrolled here.
    if (dx || dy) Invalidate(TRUE);
}

void CScrollView::ScrollToPosition(POINT pt)
{
    CPoint pos = GetScrollPosition();
    OnScrollBy(CSize(pt.x - pos.x, pt.y - pos.y), TRUE);
}

// All scrolling by the user or by ScrollToPosition ends here, and the limits are applied here. The
// result tells whether the position changes; with bDoScroll FALSE it is only the answer and
// nothing moves.
BOOL CScrollView::OnScrollBy(CSize sizeScroll, BOOL bDoScroll)
{
    DWORD style = GetStyle();
    CPoint pos = GetScrollPosition();
    CPoint newPos = pos;
    SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    if ((style & WS_HSCROLL) && ::GetScrollInfo(m_hWnd, SB_HORZ, &si)) {
        // Gives the same limit as UpdateBars: nMax 399 and a page of 283 give 399 - 282 = 117.
        int maxPos = si.nMax - (int)(si.nPage ? si.nPage - 1 : 0);
        newPos.x = std::max<int>(0, std::min<int>(pos.x + sizeScroll.cx, maxPos));
    }
    si = SCROLLINFO{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    if ((style & WS_VSCROLL) && ::GetScrollInfo(m_hWnd, SB_VERT, &si)) {
        int maxPos = si.nMax - (int)(si.nPage ? si.nPage - 1 : 0);
        newPos.y = std::max<int>(0, std::min<int>(pos.y + sizeScroll.cy, maxPos));
    }
    if (newPos == pos) return FALSE;
    if (bDoScroll) {
        ::ScrollWindowEx(m_hWnd, pos.x - newPos.x, pos.y - newPos.y, nullptr, nullptr, nullptr, nullptr,
                         SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN);
        // The bar is set after the pixels have moved. The paint for the uncovered strip comes
        // later and reads the new position from it.
        if (newPos.x != pos.x) ::SetScrollPos(m_hWnd, SB_HORZ, newPos.x, TRUE);
        if (newPos.y != pos.y) ::SetScrollPos(m_hWnd, SB_VERT, newPos.y, TRUE);
    }
    return TRUE;
}

BOOL CScrollView::OnScroll(int nBar, UINT nSBCode)
{
    SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    if (!::GetScrollInfo(m_hWnd, nBar, &si)) return FALSE;
    int line = nBar == SB_HORZ ? m_lineDev.cx : m_lineDev.cy;
    int page = (int)si.nPage ? (int)si.nPage : (nBar == SB_HORZ ? m_pageDev.cx : m_pageDev.cy);
    int delta = 0;
    switch (nSBCode) {
    case SB_LINEUP: delta = -line; break;
    case SB_LINEDOWN: delta = line; break;
    case SB_PAGEUP: delta = -page; break;
    case SB_PAGEDOWN: delta = page; break;
    case SB_TOP: delta = -si.nPos; break;
    // Aims past the last valid position on purpose; OnScrollBy cuts it back.
    case SB_BOTTOM: delta = si.nMax - si.nPos; break;
    case SB_THUMBTRACK:
    // The position in the message has only 16 bits, so the full value is taken from nTrackPos.
    case SB_THUMBPOSITION: delta = si.nTrackPos - si.nPos; break;
    default: return FALSE;
    }
    return OnScrollBy(nBar == SB_HORZ ? CSize(delta, 0) : CSize(0, delta), TRUE);
}

void CScrollView::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar)
{
    // Messages from a scroll bar control inside the view are not about the view's own bars and go
    // to the base class.
    if (pScrollBar && pScrollBar->m_hWnd && pScrollBar->m_hWnd != m_hWnd) {
        CView::OnHScroll(nSBCode, nPos, pScrollBar);
        return;
    }
    OnScroll(SB_HORZ, nSBCode);
}

void CScrollView::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar)
{
    if (pScrollBar && pScrollBar->m_hWnd && pScrollBar->m_hWnd != m_hWnd) {
        CView::OnVScroll(nSBCode, nPos, pScrollBar);
        return;
    }
    OnScroll(SB_VERT, nSBCode);
}

BOOL CScrollView::OnMouseWheel(UINT, short zDelta, CPoint)
{
    DWORD style = GetStyle();
    if (!(style & (WS_VSCROLL | WS_HSCROLL))) return FALSE;
    // Stays at 3 if the system setting cannot be read.
    UINT lines = 3;
    ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // The wheel moves the vertical direction and falls back to the horizontal one only when there
    // is no vertical bar.
    bool vert = (style & WS_VSCROLL) != 0;
    int line = vert ? m_lineDev.cy : m_lineDev.cx;
    int page = vert ? m_pageDev.cy : m_pageDev.cx;
    // The page setting is a marker, not a count, and has to be recognised before it is multiplied.
    int amount = lines == WHEEL_PAGESCROLL ? page : (int)lines * line;
    // Turning the wheel forward is positive and scrolls up, hence the minus. With 3 lines of 10
    // pixels a full notch of 120 gives -30, and a partial step of 40 gives -10.
    int delta = -MulDiv(amount, zDelta, WHEEL_DELTA);
    return OnScrollBy(vert ? CSize(0, delta) : CSize(delta, 0), TRUE);
}

void CScrollView::OnSize(UINT nType, int cx, int cy)
{
    CView::OnSize(nType, cx, cy);
    UpdateBars();
}

void CScrollView::OnPrepareDC(CDC* pDC, void* pInfo)
{
    CView::OnPrepareDC(pDC, pInfo);
    if (m_nMapMode) ::SetMapMode(pDC->m_hDC, m_nMapMode);
    // Moves the origin up and left by the scroll position: at position 120, document row 120
    // appears at the top of the client area.
    CPoint pos = GetScrollPosition();
    ::SetViewportOrgEx(pDC->m_hDC, -pos.x, -pos.y, nullptr);
}
