/*
 * Sizes and draws the bar between the panes and keeps two arrow buttons on it, for adding to the
 * target and deleting from it. Until m_bReady is set no button is made and the bar is drawn by its
 * style number. SetFocusState stores the role of the focused view, which decides both the visible
 * button and what a click does. The size methods only change the base class's measures, so the
 * panes move at the next RecalcLayout. Size changes and finished drags create the buttons and put
 * them back in place.
 */
#include "controls/my_splitter_wnd.h"

#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"

#include <cstdlib>
#include <cstring>

IMPLEMENT_DYNAMIC(CMySplitterWnd, CSplitterWnd)

BEGIN_MESSAGE_MAP(CMySplitterWnd, CSplitterWnd)
    ON_COMMAND_RANGE(IDS_ADD_TO_TARGET, IDS_DELETE_FROM_TARGET, &CMySplitterWnd::OnArrowCommand)
    ON_WM_SIZE()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

namespace {
// The first column's share of the client width while none has been set.
const double kDefaultRatio = 0.481;
const COLORREF kBarGrey = RGB(0xCC, 0xCC, 0xCC);
const COLORREF kBorderGrey = RGB(0x67, 0x67, 0x67);
const COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
// The arrow buttons take the size of their bitmaps.
const int kButtonWidth = 28;
const int kButtonHeight = 37;

// Draws a one-pixel frame and shrinks the caller's rectangle by a pixel on each side, so a second
// call draws inside the first: a width of 10 becomes 8, then 6.
void Frame(CDC* pDC, CRect& r, COLORREF c)
{
    pDC->Draw3dRect(&r, c, c);
    r.DeflateRect(1, 1);
}
}  // namespace

CMySplitterWnd::CMySplitterWnd()
{
    // 30 pixels take a button's width of 28 and the 2 pixels PlaceButtons leaves to its left.
    m_cxSplitter = m_cySplitter = 30;
    m_cxBorderShare = m_cyBorderShare = 0;
    m_cxSplitterGap = m_cySplitterGap = 30;
    m_cxBorder = m_cyBorder = 1;
    EnableToolTips(TRUE);
}

CMySplitterWnd::~CMySplitterWnd() = default;

double CMySplitterWnd::GetRatio()
{
    // A negative ratio means not yet set.
    if (m_dRatio < 0) m_dRatio = kDefaultRatio;
    return m_dRatio;
}

void CMySplitterWnd::UpdateRatio(int cxColumn0)
{
    CRect client;
    if (m_hWnd) ::GetClientRect(m_hWnd, &client);
    // Without a width (not created, minimised) there is nothing to take a share of.
    if (client.Width() <= 0) return;
    // The casts keep the fraction: 481 of 1000 pixels gives 0.481, where integer division would
    // give 0.
    m_dRatio = (double)cxColumn0 / (double)client.Width();
}

int CMySplitterWnd::SetRatioFromPos(int cxColumn0)
{
    UpdateRatio(cxColumn0);
    return 0;
}

BOOL CMySplitterWnd::ShowButtonsForMode(int nMode)
{
    if (m_bReady && nMode >= MODE_AUDIO_CD && nMode <= MODE_IMAGE_TO_DISC) {
        BOOL bAdd = nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC;
        if (m_btnAdd.m_hWnd) m_btnAdd.ShowWindow(bAdd ? SW_SHOW : SW_HIDE);
        if (m_btnDelete.m_hWnd) m_btnDelete.ShowWindow(SW_HIDE);
    }
    // SetLayout compares against this same field, so a later SetLayout with this mode returns
    // early and leaves the bar's sizes as they are.
    m_nMode = nMode;
    return TRUE;
}

int CMySplitterWnd::SetFocusState(int nFocus)
{
    if (!m_bReady) return 0;
    m_nFocusState = nFocus;
    // -1 leaves both buttons as they are for any other focus value. The value is stored all the
    // same, and OnArrowCommand then does nothing.
    int showAdd = -1;
    if (nFocus == FOCUS_SOURCE_TREE || nFocus == FOCUS_SOURCE_LIST)
        showAdd = 1;
    else if (nFocus == FOCUS_TARGET_TREE || nFocus == FOCUS_TARGET_LIST)
        showAdd = 0;
    if (showAdd >= 0) {
        if (m_btnAdd.m_hWnd) m_btnAdd.ShowWindow(showAdd ? SW_SHOW : SW_HIDE);
        if (m_btnDelete.m_hWnd) m_btnDelete.ShowWindow(showAdd ? SW_HIDE : SW_SHOW);
    }
    return 1;
}

void CMySplitterWnd::SetSizes(int nBar, int nGap, int cxBorder, int cyBorder)
{
    m_cxSplitter = m_cySplitter = nBar;
    m_cxBorderShare = m_cyBorderShare = 0;
    m_cxSplitterGap = m_cySplitterGap = nGap;
    m_cxBorder = cxBorder;
    m_cyBorder = cyBorder;
}

void CMySplitterWnd::SetBarStyle(int nStyle)
{
    // An unknown style is stored but keeps the current sizes. While the splitter is not ready,
    // OnDrawSplitter also goes by this number.
    m_nBarStyle = nStyle;
    switch (nStyle) {
    case 0: SetSizes(0, 1, 0, 0); break;
    case 1: SetSizes(1, 1, 2, 3); break;
    case 2: SetSizes(2, 2, 3, 3); break;
    default: break;
    }
}

int CMySplitterWnd::ShowSplitBar(int nShow)
{
    m_nWideBar = nShow;
    if (nShow == 1) {
        SetSizes(7, 7, 0, 0);
    } else if (nShow == 0) {
        // Style 1 returns to its one-pixel bar; any other style, 2 included, shrinks to no bar
        // with a gap of 1.
        if (m_nBarStyle == 1)
            SetBarStyle(1);
        else
            SetSizes(0, 1, 0, 0);
    }
    return 0;
}

int CMySplitterWnd::SetLayout(int nMode, int nSide)
{
    // A change of side alone is ignored while the mode stays the same.
    if (nMode == m_nMode) return 0;
    m_nMode = nMode;
    m_nSide = nSide;
    bool bothSides = nSide == SIDE_SOURCE || nSide == SIDE_TARGET;
    // Modes other than audio and data fall through both branches and keep the present bar.
    if ((nMode == MODE_AUDIO_CD && nSide == SIDE_SOURCE) || (nMode == MODE_DATA_DISC && bothSides)) {
        m_nWideBar = 1;
        SetSizes(7, 7, 0, 0);
    } else if (nMode == MODE_AUDIO_CD && nSide == SIDE_TARGET) {
        m_nWideBar = 0;
        if (m_nBarStyle == 1)
            SetBarStyle(1);
        else
            SetSizes(0, 1, 0, 0);
    }
    return 0;
}

// nID serves as control id, command id and, in OnToolHitTest, as the id of the tool-tip string.
BOOL CMySplitterWnd::CreateArrowButton(CMenuBitmapButton& button, UINT nID)
{
    // Normal, pressed and hover faces.
    if (nID == IDS_ADD_TO_TARGET)
        button.LoadBitmaps(IDB_SPLIT_ADD, IDB_SPLIT_ADD_SEL, IDB_SPLIT_ADD_HOT);
    else
        button.LoadBitmaps(IDB_SPLIT_DELETE, IDB_SPLIT_DELETE_SEL, IDB_SPLIT_DELETE_HOT);
    // A failure leaves the button without a window; the next size or drag tries again.
    return button.Create(L"", WS_CHILD | WS_VISIBLE | BS_BITMAP | BS_OWNERDRAW,
                         CRect(0, 0, kButtonWidth, kButtonHeight), this, nID);
}

// Both buttons get the same place, so SetFocusState shows one and hides the other. With a first
// column of 300 and a first row of 400 the top left corner is at 302, 200.
void CMySplitterWnd::PlaceButtons(BOOL bRedrawNow)
{
    int cxCol0 = 0, cyRow0 = 0, cxMin = 0, cyMin = 0;
    GetColumnInfo(0, cxCol0, cxMin);
    GetRowInfo(0, cyRow0, cyMin);
    for (CMenuBitmapButton* b : {&m_btnAdd, &m_btnDelete}) {
        if (!b->m_hWnd) continue;
        ::MoveWindow(b->m_hWnd, cxCol0 + 2, cyRow0 / 2, kButtonWidth, kButtonHeight, TRUE);
        if (bRedrawNow) ::RedrawWindow(b->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

void CMySplitterWnd::OnSize(UINT nType, int cx, int cy)
{
    // The base class lays out the panes first, so PlaceButtons reads the new column width.
    CSplitterWnd::OnSize(nType, cx, cy);
    if (!m_bReady) return;
    // One button per size message: the add button first, then the delete button.
    if (!m_btnAdd.m_hWnd)
        CreateArrowButton(m_btnAdd, IDS_ADD_TO_TARGET);
    else if (!m_btnDelete.m_hWnd)
        CreateArrowButton(m_btnDelete, IDS_DELETE_FROM_TARGET);
    PlaceButtons(FALSE);
}

void CMySplitterWnd::OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect)
{
    if (!pDC) {
        // A null device context is the framework's request to invalidate the area, which the base
        // class handles.
        CSplitterWnd::OnDrawSplitter(pDC, nType, rect);
        return;
    }
    CRect r = rect;
    if (m_bReady) {
        switch (nType) {
        case splitBorder:
            pDC->Draw3dRect(&r, kBorderGrey, kBorderGrey);
            return;
        case splitBox:
            Frame(pDC, r, kBarGrey);
            Frame(pDC, r, kBarGrey);
            pDC->FillSolidRect(&r, kBarGrey);
            break;
        case splitBar:
            Frame(pDC, r, kBarGrey);
            pDC->Draw3dRect(&r, kBarGrey, kBarGrey);
            pDC->FillSolidRect(&r, kBarGrey);
            break;
        case splitIntersection:
            pDC->FillSolidRect(&r, kBarGrey);
            break;
        }
        // Painting the bar also moves the buttons, so they follow a layout change that came
        // without a size message.
        PlaceButtons(FALSE);
        return;
    }
    // Other styles draw nothing at all, since the base class is not called.
    if (m_nBarStyle != 1 && m_nBarStyle != 2) return;
    switch (nType) {
    case splitBox:
        Frame(pDC, r, kBarGrey);
        Frame(pDC, r, kBarGrey);
        pDC->FillSolidRect(&r, kBarGrey);
        break;
    case splitBar:
        Frame(pDC, r, kBarGrey);
        pDC->Draw3dRect(&r, kBarGrey, kBarGrey);
        pDC->FillSolidRect(&r, kBarGrey);
        break;
    case splitIntersection:
        pDC->FillSolidRect(&r, kBarGrey);
        break;
    case splitBorder:
        if (m_nBarStyle == 1) {
            Frame(pDC, r, kWhite);
            Frame(pDC, r, kWhite);
        }
        break;
    }
}

void CMySplitterWnd::StopTracking(BOOL bAccept)
{
    // The base class applies an accepted drag, so the column width has to be read after it. After
    // a cancelled drag the width is unchanged and the ratio is taken from it again.
    CSplitterWnd::StopTracking(bAccept);
    if (!m_bReady) return;
    if (!m_btnAdd.m_hWnd)
        CreateArrowButton(m_btnAdd, IDS_ADD_TO_TARGET);
    else if (!m_btnDelete.m_hWnd)
        CreateArrowButton(m_btnDelete, IDS_DELETE_FROM_TARGET);
    int cxCol0 = 0, cxMin = 0;
    GetColumnInfo(0, cxCol0, cxMin);
    UpdateRatio(cxCol0);
    PlaceButtons(TRUE);
}

INT_PTR CMySplitterWnd::OnToolHitTest(CPoint point, TOOLINFOW* pTI) const
{
    INT_PTR nHit = CSplitterWnd::OnToolHitTest(point, pTI);
    if (nHit == -1 || !pTI) return nHit;
    // The tool's text is the string of the control's id; the tool-tip filter frees it.
    CString text;
    text.LoadString(AfxGetResourceHandle(), (UINT)nHit);
    size_t bytes = ((size_t)text.GetLength() + 1) * sizeof(wchar_t);
    // MFC releases this text with free, so it has to come from malloc. A missing string gives an
    // empty text, and if the allocation fails the base class's setting stays.
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy) {
        memcpy(copy, (LPCWSTR)text, bytes);
        pTI->cbSize = TTTOOLINFOW_V2_SIZE;
        pTI->lpszText = copy;
    }
    return nHit;
}

void CMySplitterWnd::OnArrowCommand(UINT nID)
{
    if (!m_bReady) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        CErrorObject(ERRSRC_MY_SPLITTER_WND, 0x1A5, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return;
    }
    (void)nID;  // both buttons act by the focused view
    // The stored role is used instead of the window with the keyboard focus, because the arrow
    // button takes that focus as soon as the mouse moves over it.
    if (m_nFocusState == FOCUS_SOURCE_TREE || m_nFocusState == FOCUS_SOURCE_LIST)
        pCtrl->AddItemsToTarget(nullptr, nullptr);
    else if (m_nFocusState == FOCUS_TARGET_TREE || m_nFocusState == FOCUS_TARGET_LIST)
        pCtrl->DeleteTargetSelection();
}

// These replace the base class's handlers, which would pass messages of shared scroll bars on to
// the panes; here they end.
void CMySplitterWnd::OnHScroll(UINT, UINT, CScrollBar*) {}
void CMySplitterWnd::OnVScroll(UINT, UINT, CScrollBar*) {}
