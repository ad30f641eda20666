// The static splitter: a fixed grid of panes (views, frames or other splitters) with bars the
// user drags to resize the columns and rows.
#include "afxext.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

BEGIN_MESSAGE_MAP(CSplitterWnd, CWnd)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSEMOVE()
    ON_WM_SETCURSOR()
    ON_WM_CANCELMODE()
    ON_WM_CAPTURECHANGED()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

namespace {
// Sizes one dimension: every column (row) but the last gets its ideal size unless that is below
// its minimum (then it collapses); the last takes what is left.
void LayoutRowCol(CSplitterWnd::CRowColInfo* info, int n, int nSize, int nGap)
{
    // Worked example with nSize 300, a gap of 6 and ideals of 100, 80 and 50: the first gets 100
    // and leaves 194, the second gets 80 and leaves 108, and the last gets all 108, whatever its
    // own ideal says.
    int remaining = nSize;
    for (int i = 0; i < n; ++i) {
        // The gap is subtracted even when nothing is left for it. With 3 pixels left and a gap of
        // 6, remaining becomes -3, and without this reset the last entry would get a negative
        // size.
        if (remaining < 0) remaining = 0;
        if (i == n - 1) {
            info[i].nCurSize = remaining;
            break;
        }
        // An ideal below the minimum is not raised to the minimum but drops to 0, so dragging a
        // bar close to the edge closes the pane. The ideal itself stays as stored.
        int cur = info[i].nIdealSize < info[i].nMinSize ? 0 : info[i].nIdealSize;
        // The inner max catches a negative ideal, the outer min keeps an entry from reaching past
        // the space that is left.
        cur = std::min(std::max(cur, 0), remaining);
        info[i].nCurSize = cur;
        remaining -= cur + nGap;
    }
}
}  // namespace

CSplitterWnd::CSplitterWnd() = default;

CSplitterWnd::~CSplitterWnd()
{
    delete[] m_pColInfo;
    delete[] m_pRowInfo;
}

BOOL CSplitterWnd::CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle, UINT nID)
{
    // The limit of 16 belongs to the pane ids: IsChildPane splits an id into row and column by
    // dividing by 16, so a larger grid would give two panes the same id.
    if (m_hWnd || nRows < 1 || nCols < 1 || nRows > 16 || nCols > 16) return FALSE;
    m_nRows = m_nMaxRows = nRows;
    m_nCols = m_nMaxCols = nCols;
    // Arrays can remain from an earlier call whose window was not created or has since gone. They
    // are replaced before the new window exists, because WM_SIZE can arrive during creation and
    // RecalcLayout reads them.
    delete[] m_pColInfo;
    delete[] m_pRowInfo;
    m_pColInfo = new CRowColInfo[nCols]();
    m_pRowInfo = new CRowColInfo[nRows]();
    // The splitter draws the borders of its panes itself; no scroll bars.
    DWORD style = (dwStyle & ~(WS_HSCROLL | WS_VSCROLL | WS_BORDER)) | WS_CHILD | WS_CLIPCHILDREN;
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_BTNFACE + 1));
    return CWnd::CreateEx(0, cls, nullptr, style, CRect(0, 0, 0, 0), pParentWnd, nID);
}

// Fills one cell of the grid. The size is stored for the whole column and row, so the last pane
// created in a column decides its width until SetColumnInfo or a drag changes it. The method does
// not lay out the grid itself; the sizes count from the next RecalcLayout.
BOOL CSplitterWnd::CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext)
{
    if (!m_hWnd || row < 0 || row >= m_nRows || col < 0 || col >= m_nCols || !pViewClass) return FALSE;
    if (::GetDlgItem(m_hWnd, IdFromRowCol(row, col))) return FALSE;  // the pane exists
    m_pColInfo[col].nIdealSize = sizeInit.cx;
    m_pRowInfo[row].nIdealSize = sizeInit.cy;
    CWnd* pWnd = dynamic_cast<CWnd*>(pViewClass->CreateObject());
    if (!pWnd) return FALSE;
    // A pane that cannot be created deletes itself (PostNcDestroy of views and frames).
    if (!pWnd->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW & ~WS_BORDER, CRect(CPoint(0, 0), sizeInit), this,
                      (UINT)IdFromRowCol(row, col), pContext))
        return FALSE;
    return TRUE;
}

// Reports the size from the last layout, not the ideal. Both outputs are zeroed before the range
// check, so the caller gets defined values for a bad index too.
void CSplitterWnd::GetRowInfo(int row, int& cyCur, int& cyMin) const
{
    cyCur = cyMin = 0;
    if (row < 0 || row >= m_nRows) return;
    cyCur = m_pRowInfo[row].nCurSize;
    cyMin = m_pRowInfo[row].nMinSize;
}

// Only stores the wishes for the row. The panes stay where they are until RecalcLayout turns the
// ideal into a current size, so callers that want to see the change must call it.
void CSplitterWnd::SetRowInfo(int row, int cyIdeal, int cyMin)
{
    if (row < 0 || row >= m_nRows) return;
    m_pRowInfo[row].nIdealSize = cyIdeal;
    m_pRowInfo[row].nMinSize = cyMin;
}

void CSplitterWnd::GetColumnInfo(int col, int& cxCur, int& cxMin) const
{
    cxCur = cxMin = 0;
    if (col < 0 || col >= m_nCols) return;
    cxCur = m_pColInfo[col].nCurSize;
    cxMin = m_pColInfo[col].nMinSize;
}

// Like SetRowInfo, this needs a RecalcLayout afterwards to become visible.
void CSplitterWnd::SetColumnInfo(int col, int cxIdeal, int cxMin)
{
    if (col < 0 || col >= m_nCols) return;
    m_pColInfo[col].nIdealSize = cxIdeal;
    m_pColInfo[col].nMinSize = cxMin;
}

// The splitter keeps no table of panes. A cell is found by its child window id, so a window made
// elsewhere counts as a pane as soon as it is a child with the id of that cell.
CWnd* CSplitterWnd::GetPane(int row, int col) const
{
    if (!m_hWnd || row < 0 || row >= m_nRows || col < 0 || col >= m_nCols) return nullptr;
    return CWnd::FromHandle(::GetDlgItem(m_hWnd, IdFromRowCol(row, col)));
}

// Reverses the id scheme: an offset of 18 from AFX_IDW_PANE_FIRST gives row 1, column 2. Only
// direct children count, so a pane inside a nested splitter is refused. Either output pointer may
// be null, and on FALSE neither output is written.
BOOL CSplitterWnd::IsChildPane(CWnd* pWnd, int* pRow, int* pCol)
{
    if (!pWnd || ::GetParent(pWnd->m_hWnd) != m_hWnd) return FALSE;
    int id = pWnd->GetDlgCtrlID() - AFX_IDW_PANE_FIRST;
    int row = id / 16, col = id % 16;
    // The sign needs its own test because C++ division rounds towards zero: an offset of -1 would
    // give row 0 and pass the row check.
    if (id < 0 || row >= m_nRows || col >= m_nCols) return FALSE;
    if (pRow) *pRow = row;
    if (pCol) *pCol = col;
    return TRUE;
}

// Layout, drawing, hit testing and tracking all start from this rectangle and add up current sizes
// and gaps from its top left corner. A change to the origin belongs here, or the bars would be
// drawn in one place and grabbed in another.
void CSplitterWnd::GetInsideRect(CRect& rect) const
{
    ::GetClientRect(m_hWnd, &rect);
    rect.InflateRect(m_cxBorderShare, m_cyBorderShare);
}

// Turns ideal sizes into current sizes, then moves each existing pane into its cell. Cells without
// a pane still take up their space. Drawing and hit testing read the current sizes, so they are
// right only after this has run.
void CSplitterWnd::RecalcLayout()
{
    if (!m_hWnd || !m_pColInfo) return;
    CRect inside;
    GetInsideRect(inside);
    LayoutRowCol(m_pColInfo, m_nCols, inside.Width(), m_cxSplitterGap);
    LayoutRowCol(m_pRowInfo, m_nRows, inside.Height(), m_cySplitterGap);
    int y = inside.top;
    for (int row = 0; row < m_nRows; ++row) {
        int x = inside.left;
        int cy = m_pRowInfo[row].nCurSize;
        for (int col = 0; col < m_nCols; ++col) {
            int cx = m_pColInfo[col].nCurSize;
            HWND hPane = ::GetDlgItem(m_hWnd, IdFromRowCol(row, col));
            if (hPane) {
                // The border is taken off on both sides: a cell from 100 to 150 with a border of 2
                // gives a pane from 102 to 148.
                CRect r(x + m_cxBorder, y + m_cyBorder, x + cx - m_cxBorder, y + cy - m_cyBorder);
                // In a collapsed cell the borders cross: with cx 0 and a border of 2 the right
                // edge lies 4 pixels left of the left edge. The pane then gets width 0 instead of
                // a negative one.
                if (r.right < r.left) r.right = r.left;
                if (r.bottom < r.top) r.bottom = r.top;
                ::MoveWindow(hPane, r.left, r.top, r.Width(), r.Height(), TRUE);
            }
            x += cx + m_cxSplitterGap;
        }
        y += cy + m_cySplitterGap;
    }
    // Bars and borders are drawn again at the next paint.
    DrawAllSplitBars(nullptr, inside.Width(), inside.Height());
}

// Walks the grid once for the bars and once for the cell borders, and leaves the drawing to
// OnDrawSplitter. With a null pDC the same walk only invalidates those areas, which is how
// RecalcLayout uses it.
void CSplitterWnd::DrawAllSplitBars(CDC* pDC, int cxInside, int cyInside)
{
    CRect inside;
    GetInsideRect(inside);
    (void)cxInside;
    (void)cyInside;
    int x = inside.left;
    // Bars lie only between columns, hence one fewer than there are columns. With widths of 100
    // and 80 and a gap of 6, the first two bars cover 100 to 106 and 186 to 192.
    for (int col = 0; col < m_nCols - 1; ++col) {
        x += m_pColInfo[col].nCurSize;
        if (m_cxSplitterGap > 0) OnDrawSplitter(pDC, splitBar, CRect(x, inside.top, x + m_cxSplitterGap, inside.bottom));
        x += m_cxSplitterGap;
    }
    int y = inside.top;
    for (int row = 0; row < m_nRows - 1; ++row) {
        y += m_pRowInfo[row].nCurSize;
        if (m_cySplitterGap > 0) OnDrawSplitter(pDC, splitBar, CRect(inside.left, y, inside.right, y + m_cySplitterGap));
        y += m_cySplitterGap;
    }
    if (m_cxBorder > 0 || m_cyBorder > 0) {
        int yy = inside.top;
        for (int row = 0; row < m_nRows; ++row) {
            int xx = inside.left;
            for (int col = 0; col < m_nCols; ++col) {
                CRect cell(xx, yy, xx + m_pColInfo[col].nCurSize, yy + m_pRowInfo[row].nCurSize);
                // A collapsed row or column has no area to frame.
                if (!cell.IsRectEmpty()) OnDrawSplitter(pDC, splitBorder, cell);
                xx += m_pColInfo[col].nCurSize + m_cxSplitterGap;
            }
            yy += m_pRowInfo[row].nCurSize + m_cySplitterGap;
        }
    }
}

void CSplitterWnd::OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect)
{
    if (!pDC) {
        // No device context: the caller asks for the area to be drawn at the next paint.
        ::RedrawWindow(m_hWnd, &rect, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN);
        return;
    }
    HDC dc = pDC->m_hDC;
    CRect r = rect;
    // Draws a ring one pixel wide and shrinks the rectangle by that pixel, so the next ring or
    // fill lands inside it. The bottom and right edges are full length and the other two stop one
    // pixel short, so the br colour owns those corners.
    auto frame = [dc](CRect& rr, COLORREF tl, COLORREF br) {
        HBRUSH b1 = ::CreateSolidBrush(tl), b2 = ::CreateSolidBrush(br);
        CRect t(rr.left, rr.top, rr.right - 1, rr.top + 1), l(rr.left, rr.top, rr.left + 1, rr.bottom - 1);
        CRect bt(rr.left, rr.bottom - 1, rr.right, rr.bottom), rt(rr.right - 1, rr.top, rr.right, rr.bottom);
        ::FillRect(dc, &t, b1);
        ::FillRect(dc, &l, b1);
        ::FillRect(dc, &bt, b2);
        ::FillRect(dc, &rt, b2);
        ::DeleteObject(b1);
        ::DeleteObject(b2);
        rr.DeflateRect(1, 1);
    };
    switch (nType) {
    case splitBorder:
        frame(r, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
        if (r.Width() > 1 && r.Height() > 1) frame(r, ::GetSysColor(COLOR_WINDOWFRAME), ::GetSysColor(COLOR_BTNFACE));
        break;
    case splitBar:
        // A bar needs at least 3 pixels each way for a bevel: the ring takes 2 and leaves 1 for
        // the face. Thinner bars get the plain face colour.
        if (r.Width() > 2 && r.Height() > 2) frame(r, ::GetSysColor(COLOR_BTNHIGHLIGHT), ::GetSysColor(COLOR_BTNSHADOW));
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        break;
    default:
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        break;
    }
}

void CSplitterWnd::OnPaint()
{
    PAINTSTRUCT ps;
    HDC hdc = ::BeginPaint(m_hWnd, &ps);
    CDC dc;
    dc.Attach(hdc);
    CRect inside;
    GetInsideRect(inside);
    DrawAllSplitBars(&dc, inside.Width(), inside.Height());
    // The handle belongs to BeginPaint and EndPaint. It has to leave the CDC first, or the
    // destructor would dispose of it a second time.
    dc.Detach();
    ::EndPaint(m_hWnd, &ps);
}

// TRUE tells Windows that the background is done, so the class brush is not painted before OnPaint
// draws the bars and borders.
BOOL CSplitterWnd::OnEraseBkgnd(CDC*) { return TRUE; }

void CSplitterWnd::OnSize(UINT nType, int, int)
{
    // A minimized window has no client area, and a layout then would shrink every pane to nothing.
    if (nType != SIZE_MINIMIZED) RecalcLayout();
}

// Columns are tested first, so where two bars cross the vertical one wins. The ranges are half
// open: a column 100 wide with a gap of 6 is hit from 100 to 105.
int CSplitterWnd::HitTest(CPoint pt) const
{
    CRect inside;
    GetInsideRect(inside);
    int x = inside.left;
    for (int col = 0; col < m_nCols - 1; ++col) {
        x += m_pColInfo[col].nCurSize;
        if (pt.x >= x && pt.x < x + m_cxSplitterGap) return vSplitterBar1 + col;
        x += m_cxSplitterGap;
    }
    int y = inside.top;
    for (int row = 0; row < m_nRows - 1; ++row) {
        y += m_pRowInfo[row].nCurSize;
        if (pt.y >= y && pt.y < y + m_cySplitterGap) return hSplitterBar1 + row;
        y += m_cySplitterGap;
    }
    return noHit;
}

// Gives the rectangle of a bar for a code from HitTest. Any other code gives an empty rectangle,
// which StartTracking takes as a reason not to start.
void CSplitterWnd::GetHitRect(int ht, CRect& rect) const
{
    CRect inside;
    GetInsideRect(inside);
    rect = inside;
    if (ht >= vSplitterBar1 && ht < vSplitterBar1 + m_nCols - 1) {
        int col = ht - vSplitterBar1, x = inside.left;
        for (int i = 0; i < col; ++i) x += m_pColInfo[i].nCurSize + m_cxSplitterGap;
        x += m_pColInfo[col].nCurSize;
        rect.left = x;
        // At least one pixel wide, so that the tracker can be seen and does not count as empty.
        rect.right = x + std::max(m_cxSplitter, 1);
    } else if (ht >= hSplitterBar1 && ht < hSplitterBar1 + m_nRows - 1) {
        int row = ht - hSplitterBar1, y = inside.top;
        for (int i = 0; i < row; ++i) y += m_pRowInfo[i].nCurSize + m_cySplitterGap;
        y += m_pRowInfo[row].nCurSize;
        rect.top = y;
        rect.bottom = y + std::max(m_cySplitter, 1);
    } else {
        rect.SetRectEmpty();
    }
}

// Inverts the pixels under the bar, so a second call with the same rectangle restores them. Calls
// must therefore come in pairs: each place that draws the tracker relies on a later call that
// removes it.
void CSplitterWnd::OnInvertTracker(const CRect& rect)
{
    if (rect.IsRectEmpty()) return;
    static const WORD pattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    HBITMAP bmp = ::CreateBitmap(8, 8, 1, 1, pattern);
    HBRUSH brush = ::CreatePatternBrush(bmp);
    // Drawn over the panes too (the splitter's own DC without child clipping).
    HDC dc = ::GetDCEx(m_hWnd, nullptr, DCX_CACHE);
    HGDIOBJ old = ::SelectObject(dc, brush);
    ::PatBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, PATINVERT);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    ::DeleteObject(brush);
    ::DeleteObject(bmp);
}

void CSplitterWnd::StartTracking(int ht)
{
    if (ht == noHit || m_bTracking) return;
    m_htTrack = ht;
    GetHitRect(ht, m_rectTracker);
    if (m_rectTracker.IsRectEmpty()) return;
    // The bar may move between the start of its column (row) and the end of the next one.
    GetInsideRect(m_rectLimit);
    // With widths of 100 and 80, a gap of 6 and an inside edge at 0, the bar starts at 100 and the
    // limits are 0 and 186. A tracker 6 wide can then move its left edge from 0 to 180.
    if (ht >= vSplitterBar1) {
        int col = ht - vSplitterBar1;
        m_rectLimit.left = m_rectTracker.left - m_pColInfo[col].nCurSize;
        m_rectLimit.right = m_rectTracker.left + m_cxSplitterGap + m_pColInfo[col + 1].nCurSize;
    } else {
        int row = ht - hSplitterBar1;
        m_rectLimit.top = m_rectTracker.top - m_pRowInfo[row].nCurSize;
        m_rectLimit.bottom = m_rectTracker.top + m_cySplitterGap + m_pRowInfo[row + 1].nCurSize;
    }
    // The capture brings mouse moves from outside the window, and the focus brings Escape and
    // Return to OnKeyDown.
    m_bTracking = TRUE;
    ::SetCapture(m_hWnd);
    ::SetFocus(m_hWnd);
    OnInvertTracker(m_rectTracker);
}

// Every end of a drag comes through here: button up, Return, Escape, cancel mode and lost capture.
// The tracker is removed in each case, but only bAccept changes the sizes.
void CSplitterWnd::StopTracking(BOOL bAccept)
{
    if (!m_bTracking) return;
    m_bTracking = FALSE;  // before the capture goes: WM_CAPTURECHANGED comes back here
    OnInvertTracker(m_rectTracker);
    // When the capture was lost to another window there is nothing to release, and that window
    // must keep it.
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    if (!bAccept) return;
    if (m_htTrack >= vSplitterBar1 && m_htTrack < vSplitterBar1 + m_nCols - 1)
        TrackColumnSize(m_rectTracker.left, m_htTrack - vSplitterBar1);
    else if (m_htTrack >= hSplitterBar1 && m_htTrack < hSplitterBar1 + m_nRows - 1)
        TrackRowSize(m_rectTracker.top, m_htTrack - hSplitterBar1);
    RecalcLayout();
}

// Turns the position of the bar into an ideal width for the column before it: with column 0 at
// 100, a gap of 6 and x at 150, column 1 gets 44. It adds up current sizes, so it must run before
// RecalcLayout changes them.
void CSplitterWnd::TrackColumnSize(int x, int col)
{
    CRect inside;
    GetInsideRect(inside);
    int left = inside.left;
    for (int i = 0; i < col; ++i) left += m_pColInfo[i].nCurSize + m_cxSplitterGap;
    m_pColInfo[col].nIdealSize = std::max(0, x - left);
}

void CSplitterWnd::TrackRowSize(int y, int row)
{
    CRect inside;
    GetInsideRect(inside);
    int top = inside.top;
    for (int i = 0; i < row; ++i) top += m_pRowInfo[i].nCurSize + m_cySplitterGap;
    m_pRowInfo[row].nIdealSize = std::max(0, y - top);
}

void CSplitterWnd::OnLButtonDown(UINT, CPoint point)
{
    if (m_bTracking) return;
    int ht = HitTest(point);
    if (ht == noHit) return;
    CRect bar;
    GetHitRect(ht, bar);
    // Remembers where in the bar the user pressed. A press at 103 on a bar that starts at 100
    // gives 3, and OnMouseMove subtracts it so the bar does not jump to the pointer.
    m_ptTrackOffset = CPoint(point.x - bar.left, point.y - bar.top);
    StartTracking(ht);
}

void CSplitterWnd::OnMouseMove(UINT, CPoint point)
{
    if (!m_bTracking) return;
    CRect next = m_rectTracker;
    if (m_htTrack >= vSplitterBar1) {
        // The right limit is applied last and allows for the width of the tracker, so its far edge
        // stays inside.
        int x = std::min(std::max(point.x - m_ptTrackOffset.x, m_rectLimit.left), m_rectLimit.right - next.Width());
        next.OffsetRect(x - next.left, 0);
    } else {
        int y = std::min(std::max(point.y - m_ptTrackOffset.y, m_rectLimit.top), m_rectLimit.bottom - next.Height());
        next.OffsetRect(0, y - next.top);
    }
    // Without a change, inverting twice would only flicker.
    if (next == m_rectTracker) return;
    // Removes the old tracker, stores the new place and draws it there. m_rectTracker has to match
    // what is on the screen, because StopTracking inverts it once more to clean up.
    OnInvertTracker(m_rectTracker);
    m_rectTracker = next;
    OnInvertTracker(m_rectTracker);
}

void CSplitterWnd::OnLButtonUp(UINT, CPoint) { StopTracking(TRUE); }

BOOL CSplitterWnd::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    // Over a pane pWnd is the pane, and the cursor is left to the default handling.
    if (nHitTest == HTCLIENT && pWnd == this) {
        POINT pt;
        ::GetCursorPos(&pt);
        ::ScreenToClient(m_hWnd, &pt);
        int ht = m_bTracking ? m_htTrack : HitTest(pt);
        // The range tests rely on the order of the hit codes: horizontal bars, then vertical bars,
        // then intersections.
        if (ht >= vSplitterBar1 && ht < splitterIntersection1) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        if (ht >= hSplitterBar1 && ht < vSplitterBar1) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_SIZENS));
            return TRUE;
        }
    }
    (void)message;
    return (BOOL)Default();
}

void CSplitterWnd::OnCancelMode() { StopTracking(FALSE); }

void CSplitterWnd::OnCaptureChanged(CWnd* pWnd)
{
    // The release in StopTracking arrives here as well, but the tracking flag is already off and
    // the call returns at once.
    if (pWnd != this) StopTracking(FALSE);
}

void CSplitterWnd::OnKeyDown(UINT nChar, UINT, UINT)
{
    if (nChar == VK_ESCAPE)
        StopTracking(FALSE);
    else if (nChar == VK_RETURN)
        StopTracking(TRUE);
    else
        Default();
}

BOOL CSplitterWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    // Commands of the panes' controls go on to the frame that holds the splitter.
    HWND hParent = ::GetParent(m_hWnd);
    return hParent && ::SendMessageW(hParent, WM_COMMAND, wParam, lParam);
}

// The splitter's own handlers come first. After that the parent's answer is final: TRUE is
// returned whatever the parent replied, and the reply travels in pResult.
BOOL CSplitterWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (CWnd::OnNotify(wParam, lParam, pResult)) return TRUE;
    HWND hParent = ::GetParent(m_hWnd);
    if (!hParent) return FALSE;
    *pResult = ::SendMessageW(hParent, WM_NOTIFY, wParam, lParam);
    return TRUE;
}
