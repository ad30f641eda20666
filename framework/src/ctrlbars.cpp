// Control bars: the plain tool bar with its idle update, tool tips and fly-by prompts, and the
// status bar over the common status control.
#include "afxext.h"

#include <algorithm>
#include <string>

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

namespace {
const UINT_PTR kFlyByTimer = 0xE0F1;  // checks whether the pointer left the control of the prompt
const LPCWSTR kToolBarResource = MAKEINTRESOURCEW(241);

// The comparison ignores case. Fifteen characters are enough: a longer class name is cut, but
// cannot turn into "Button".
bool IsButton(HWND h)
{
    wchar_t cls[16] = L"";
    ::GetClassNameW(h, cls, 16);
    return _wcsicmp(cls, L"Button") == 0;
}
}  // namespace

BEGIN_MESSAGE_MAP(CControlBar, CWnd)
END_MESSAGE_MAP()

CSize CControlBar::CalcFixedLayout(BOOL, BOOL) { return CSize(32767, m_nBarHeight > 0 ? m_nBarHeight : 29); }

CFrameWnd* CControlBar::GetDockingFrame() const
{
    // Climbs until a window in the permanent map is a frame, so a bar nested in other windows
    // still finds it. Parents with no permanent object give null, which dynamic_cast passes
    // through.
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
        if (CFrameWnd* f = dynamic_cast<CFrameWnd*>(FromHandlePermanent(h))) return f;
    return nullptr;
}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_IDLEUPDATECMDUI:
        // Hidden bars skip the idle update. wParam says whether controls without a command handler
        // are to be disabled.
        if (::IsWindowVisible(m_hWnd)) {
            if (CFrameWnd* pFrame = GetDockingFrame()) OnUpdateCmdUI(pFrame, (BOOL)wParam);
        }
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY: {
        // What the bar does not handle itself goes to the frame that owns it.
        LRESULT lResult = 0;
        if (OnWndMsg(message, wParam, lParam, &lResult)) return lResult;
        // Sent rather than posted: the data behind lParam is valid only during the call, and the
        // control gets the frame's result back.
        HWND hOwner = ::GetParent(m_hWnd);
        return hOwner ? ::SendMessageW(hOwner, message, wParam, lParam) : 0;
    }
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

void CControlBar::PostNcDestroy()
{
    // With m_bAutoDelete set, the object must come from new and is gone after this line.
    if (m_bAutoDelete) delete this;
}

// ---------------------------------------------------------------- tool bar
CToolBar::~CToolBar()
{
    // The tip window is owned by the bar's window and may have been destroyed with it, hence the
    // IsWindow test.
    if (m_hWndToolTip && ::IsWindow(m_hWndToolTip)) ::DestroyWindow(m_hWndToolTip);
}

BOOL CToolBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID)
{
    return CreateEx(pParentWnd, 0, dwStyle, CRect(0, 0, 0, 0), nID);
}

BOOL CToolBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, CRect rcBorders, UINT nID)
{
    m_dwCtrlStyle = dwCtrlStyle;
    SetBorders(rcBorders.left, rcBorders.top, rcBorders.right, rcBorders.bottom);
    SetBarStyle(dwStyle);
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_BTNFACE + 1));
    // The CBRS_* bits mean something to the framework only; passed on, Windows would read them as
    // window styles. WS_CLIPCHILDREN keeps the bar's painting off its controls.
    DWORD ws = (dwStyle & ~CBRS_ALL) | WS_CHILD | WS_CLIPCHILDREN;
    if (!CWnd::CreateEx(0, cls, nullptr, ws, CRect(0, 0, 0, 0), pParentWnd, nID)) return FALSE;
    // The tip window is made only if the style is set by now. While there is none, EnsureTool does
    // nothing.
    if (m_dwStyle & CBRS_TOOLTIPS) {
        m_hWndToolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                          AfxGetInstanceHandle(), nullptr);
    }
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT nIDResource) { return LoadToolBar(MAKEINTRESOURCEW(nIDResource)); }

BOOL CToolBar::LoadToolBar(LPCWSTR lpszResourceName)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceW(hInst, lpszResourceName, kToolBarResource);
    if (!hRes) return FALSE;
    HGLOBAL hGlobal = ::LoadResource(hInst, hRes);
    const BYTE* p = hGlobal ? static_cast<const BYTE*>(::LockResource(hGlobal)) : nullptr;
    DWORD size = ::SizeofResource(hInst, hRes);
    // The four header words take 8 bytes, so anything shorter cannot be read.
    if (!p || size < 8) return FALSE;
    // Little-endian words: version (1), image width, image height, count, then the command ids.
    auto word = [p](DWORD off) { return (UINT)(p[off] | (p[off + 1] << 8)); };
    if (word(0) != 1) return FALSE;
    UINT cx = word(2), cy = word(4), count = word(6);
    // Keeps the id loop inside the resource: 3 ids need 8 + 6 = 14 bytes. The count is at most
    // 65535, so the sum cannot overflow.
    if (8 + count * 2 > size) return FALSE;
    CArray<UINT> ids;
    for (UINT i = 0; i < count; ++i) ids.Add(word(8 + i * 2));
    m_sizeImage = CSize((int)cx, (int)cy);
    // Each button is 7 pixels larger than its image both ways: a 16 x 15 image gives a 23 x 22
    // button.
    m_sizeButton = CSize((int)cx + 7, (int)cy + 7);
    // With no ids there is no element 0 whose address could be taken. SetButtons copies the
    // values, so the local array may go.
    return SetButtons(count ? &ids[0] : nullptr, (int)count);
}

BOOL CToolBar::SetButtons(const UINT* lpIDArray, int nIDCount)
{
    m_buttons.RemoveAll();
    int image = 0;
    for (int i = 0; i < nIDCount; ++i) {
        // iImage has two meanings: the image number for a button, the width in pixels for a
        // separator. Separators use up no image, so button, separator, button get 0, 6 and 1.
        Button b{lpIDArray ? lpIDArray[i] : 0, TBBS_BUTTON, 0};
        if (b.nID == ID_SEPARATOR) {
            b.nStyle = TBBS_SEPARATOR;
            b.iImage = 6;  // separator width
        } else {
            b.iImage = image++;
        }
        m_buttons.Add(b);
    }
    return TRUE;
}

UINT CToolBar::GetItemID(int nIndex) const
{
    return nIndex >= 0 && nIndex < GetCount() ? m_buttons[nIndex].nID : 0;
}

int CToolBar::CommandToIndex(UINT nIDFind) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_buttons[i].nID == nIDFind) return i;
    return -1;
}

void CToolBar::GetButtonInfo(int nIndex, UINT& nID, UINT& nStyle, int& iImage) const
{
    if (nIndex < 0 || nIndex >= GetCount()) {
        nID = nStyle = 0;
        iImage = 0;
        return;
    }
    nID = m_buttons[nIndex].nID;
    nStyle = m_buttons[nIndex].nStyle;
    iImage = m_buttons[nIndex].iImage;
}

void CToolBar::SetButtonInfo(int nIndex, UINT nID, UINT nStyle, int iImage)
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    m_buttons[nIndex] = Button{nID, nStyle, iImage};
}

void CToolBar::GetItemRect(int nIndex, LPRECT lpRect) const
{
    ::SetRectEmpty(lpRect);
    // A bad index leaves the rectangle empty.
    if (nIndex < 0 || nIndex >= GetCount()) return;
    int x = m_cxLeftBorder;
    for (int i = 0; i <= nIndex; ++i) {
        const Button& b = m_buttons[i];
        // Positions are not stored but summed from the left border. With 23-pixel buttons, no
        // border and a separator of 6 between them, the third entry spans 29 to 52. Only an entry
        // whose low style word is exactly TBSTYLE_SEP takes its width from iImage.
        int w = (b.nStyle & TBBS_SEPARATOR) == TBBS_SEPARATOR && LOWORD(b.nStyle) == TBSTYLE_SEP ? b.iImage : m_sizeButton.cx;
        if (i == nIndex) ::SetRect(lpRect, x, m_cyTopBorder, x + w, m_cyTopBorder + m_sizeButton.cy);
        x += w;
    }
}

CSize CToolBar::CalcFixedLayout(BOOL, BOOL)
{
    // A height set by the owner wins over the computed one. The width of 32767 means as wide as
    // possible.
    if (m_nBarHeight > 0) return CSize(32767, m_nBarHeight);
    // Button height 22 without borders gives 28, or 30 with WS_BORDER for its two edge lines.
    int cy = m_sizeButton.cy + m_cyTopBorder + m_cyBottomBorder + 6;
    if (GetStyle() & WS_BORDER) cy += 2;
    return CSize(32767, cy);
}

void CToolBar::EnsureTool(HWND hCtrl)
{
    if (!m_hWndToolTip) return;
    // A mark on the control remembers that it has its tool already.
    static const wchar_t kMark[] = L"OrvFwToolBarTip";
    // OnUpdateCmdUI calls this at every idle update, and the mark keeps the tool from being added
    // again. It holds the tip window's handle, so a different tip window would get its own tool.
    if (::GetPropW(hCtrl, kMark) == (HANDLE)m_hWndToolTip) return;
    ::SetPropW(hCtrl, kMark, (HANDLE)m_hWndToolTip);
    TTTOOLINFOW ti{};
    // The V2 size leaves out the last field, which older common controls do not know; they reject
    // a larger structure.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = m_hWnd;
    ti.uId = (UINT_PTR)hCtrl;
    // TTF_SUBCLASS lets the tip watch the control's mouse messages itself. The callback text below
    // makes it ask ti.hwnd, this bar, with TTN_GETDISPINFOW, which WindowProc answers.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(m_hWndToolTip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler)
{
    CCmdUI state;
    for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
        UINT nID = (UINT)::GetDlgCtrlID(h);
        // Controls without a real id, such as static texts with -1, stand for no command.
        if (nID == 0 || LOWORD(nID) == 0xFFFF) continue;
        // Done here and not at creation, so that controls added to the bar later get their tip
        // too.
        if (m_dwStyle & CBRS_TOOLTIPS) EnsureTool(h);
        state.m_nID = nID;
        state.m_pOther = CWnd::FromHandle(h);
        // Buttons without an update handler follow whether a command handler exists; other
        // controls (combo boxes, sliders) are only changed by an update handler of their own.
        state.DoUpdate(pTarget, bDisableIfNoHndler && IsButton(h));
    }
}

void CToolBar::ShowFlyBy(UINT nID)
{
    // WM_SETCURSOR comes with every mouse move; only a change of control is passed to the frame.
    if (nID == m_nFlyByID) return;
    m_nFlyByID = nID;
    CFrameWnd* pFrame = GetDockingFrame();
    if (!pFrame) return;
    pFrame->SendMessage(WM_SETMESSAGESTRING, nID ? nID : AFX_IDS_IDLEMESSAGE);
    // Once the pointer leaves the bar, no WM_SETCURSOR tells it so. The timer therefore checks
    // every 200 ms while a prompt is showing, and ends with it.
    if (nID)
        ::SetTimer(m_hWnd, kFlyByTimer, 200, nullptr);
    else
        ::KillTimer(m_hWnd, kFlyByTimer);
}

LRESULT CToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        NMHDR* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->hwndFrom == m_hWndToolTip && hdr->code == TTN_GETDISPINFOW) {
            // The tool tip: the text after '\n' of the control's string.
            static thread_local std::wstring s_tip;
            NMTTDISPINFOW* di = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // For tools added by EnsureTool idFrom is a window handle, and the command id has to
            // be read from that window.
            UINT nID = (di->uFlags & TTF_IDISHWND) ? (UINT)::GetDlgCtrlID((HWND)hdr->idFrom) : (UINT)hdr->idFrom;
            CString full, tip;
            // "Open a file\nOpen" gives "Open", the part with index 1. A string without '\n'
            // leaves the tip empty, so none is shown.
            if (full.LoadString(nID)) AfxExtractSubString(tip, full, 1);
            // The tip control reads the text after this function has returned, so a local string
            // would be gone by then. The buffer lasts until the thread's next request.
            s_tip = (LPCWSTR)tip;
            di->lpszText = const_cast<LPWSTR>(s_tip.c_str());
            // Null marks lpszText as text and not as a string resource.
            di->hinst = nullptr;
            return 0;
        }
    }
    if (message == WM_SETCURSOR && (m_dwStyle & CBRS_FLYBY)) {
        // Children pass WM_SETCURSOR to their parent: the pointer is over that direct child.
        HWND h = (HWND)wParam;
        while (h && h != m_hWnd && ::GetParent(h) != m_hWnd) h = ::GetParent(h);
        // The loop above climbs from an inner window, such as the edit field of a combo box, to
        // the control that carries the command id. The bar's own surface counts as 0. The message
        // then goes on to the base class, which still sets the cursor.
        ShowFlyBy(h && h != m_hWnd ? (UINT)::GetDlgCtrlID(h) : 0);
    }
    if (message == WM_TIMER && wParam == kFlyByTimer) {
        POINT pt;
        ::GetCursorPos(&pt);
        HWND h = ::WindowFromPoint(pt);
        // The prompt ends when the pointer is over another window or over the bar's bare surface;
        // over a child control it stays.
        if (!h || (h != m_hWnd && !::IsChild(m_hWnd, h)) || h == m_hWnd) ShowFlyBy(0);
        return 0;
    }
    return CControlBar::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- status bar
namespace {
// Update of one indicator: disabled indicators show no text, checked ones pop out.
class CStatusCmdUI : public CCmdUI {
public:
    // Must be set before DoUpdate, as the overrides below use it unchecked.
    CStatusBar* pBar = nullptr;
    void Enable(BOOL bOn) override
    {
        m_bEnableChanged = TRUE;
        UINT style = pBar->GetPaneStyle((int)m_nIndex);
        UINT next = bOn ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED);
        // Sets the style only on a change; otherwise each idle update would redraw the pane.
        if (next != style) pBar->SetPaneStyle((int)m_nIndex, next);
    }
    void SetCheck(int nCheck) override
    {
        UINT style = pBar->GetPaneStyle((int)m_nIndex);
        UINT next = nCheck ? (style | SBPS_POPOUT) : (style & ~SBPS_POPOUT);
        if (next != style) pBar->SetPaneStyle((int)m_nIndex, next);
    }
    void SetText(LPCWSTR lpszText) override { pBar->SetPaneText((int)m_nIndex, lpszText); }
};
}  // namespace

BEGIN_MESSAGE_MAP(CStatusBar, CControlBar)
    ON_WM_SIZE()
END_MESSAGE_MAP()

CStatusBar::~CStatusBar() = default;

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) { return CreateEx(pParentWnd, 0, dwStyle, nID); }

BOOL CStatusBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, UINT nID)
{
    SetBarStyle(dwStyle);
    // The frame places the bar: the control must not move or size itself.
    DWORD ws = (dwStyle & ~CBRS_ALL) | dwCtrlStyle | WS_CHILD | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NOMOVEY | CCS_NODIVIDER;
    if (!CWnd::CreateEx(0, STATUSCLASSNAMEW, nullptr, ws, CRect(0, 0, 0, 0), pParentWnd, nID)) return FALSE;
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, (HFONT)SendMessage(WM_GETFONT));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    // Room for one line of the bar's font plus 7 pixels, at least 20: a text height of 16 gives
    // 23, one of 12 gives 20.
    m_nBarHeight = std::max<int>(20, tm.tmHeight + 7);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount)
{
    BOOL ok = TRUE;
    m_panes.RemoveAll();
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, (HFONT)SendMessage(WM_GETFONT));
    for (int i = 0; i < nIDCount; ++i) {
        Pane p{lpIDArray[i], SBPS_NORMAL, 0, CString()};
        if (p.nID == ID_SEPARATOR) {
            // A separator entry is the pane that takes the leftover width, without text or border.
            p.nStyle = SBPS_STRETCH | SBPS_NOBORDERS;
        } else {
            if (!p.strText.LoadString(p.nID)) ok = FALSE;  // the indicator keeps an empty text
            SIZE sz{0, 0};
            ::GetTextExtentPoint32W(dc, p.strText, p.strText.GetLength(), &sz);
            // The width is measured once, from the indicator's string in the bar's font, with 8
            // pixels to spare. Later texts do not change it.
            p.cxText = sz.cx + 8;
        }
        m_panes.Add(p);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    // The parts must exist before ApplyPane, because the control refuses text for a part it does
    // not have.
    UpdateParts();
    for (int i = 0; i < GetCount(); ++i) ApplyPane(i);
    return ok;
}

int CStatusBar::CommandToIndex(UINT nIDFind) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_panes[i].nID == nIDFind) return i;
    return -1;
}

void CStatusBar::UpdateParts()
{
    int n = GetCount();
    if (!m_hWnd || n == 0) return;
    CRect rc;
    GetClientRect(&rc);
    int fixed = 0;
    for (int i = 0; i < n; ++i)
        if (!(m_panes[i].nStyle & SBPS_STRETCH)) fixed += m_panes[i].cxText;
    // What the fixed panes leave over, and 0 in a window too narrow for them.
    int stretch = std::max(0, rc.Width() - fixed);
    CArray<int> edges;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        x += (m_panes[i].nStyle & SBPS_STRETCH) ? stretch : m_panes[i].cxText;
        // The control wants right edges, not widths, and -1 runs the last part to the window's
        // edge. In a bar 400 wide, a stretching pane and two of 40 give 320, 360 and -1.
        edges.Add(i == n - 1 ? -1 : x);
    }
    SendMessage(SB_SETPARTS, (WPARAM)n, (LPARAM)&edges[0]);
}

void CStatusBar::ApplyPane(int nIndex)
{
    const Pane& p = m_panes[nIndex];
    // The control takes the drawing flags in the same value as the part index. Stretch and
    // disabled are the framework's own bits and are left out.
    UINT flags = p.nStyle & (SBT_NOBORDERS | SBT_POPOUT | SBT_OWNERDRAW);
    // The stored text stays, so the pane shows it again once enabled. nIndex is not checked here;
    // callers do that.
    LPCWSTR text = (p.nStyle & SBPS_DISABLED) ? L"" : (LPCWSTR)p.strText;
    SendMessage(SB_SETTEXTW, (WPARAM)(nIndex | flags), (LPARAM)text);
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCWSTR lpszNewText, BOOL bUpdate)
{
    if (nIndex < 0 || nIndex >= GetCount()) return FALSE;
    Pane& p = m_panes[nIndex];
    CString text = lpszNewText ? lpszNewText : L"";
    // The same text again counts as success but sends nothing, which avoids flicker when handlers
    // set it at every idle update.
    if (p.strText == text) return TRUE;
    p.strText = text;
    ApplyPane(nIndex);
    if (bUpdate) UpdateWindow();
    return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const
{
    return nIndex >= 0 && nIndex < GetCount() ? m_panes[nIndex].strText : CString();
}

void CStatusBar::SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth)
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    Pane& p = m_panes[nIndex];
    p.nID = nID;
    p.nStyle = nStyle;
    p.cxText = cxWidth;
    // Width or stretch may have changed, and that moves the edges of the other panes as well.
    UpdateParts();
    ApplyPane(nIndex);
}

void CStatusBar::GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const
{
    if (nIndex < 0 || nIndex >= GetCount()) {
        nID = nStyle = 0;
        cxWidth = 0;
        return;
    }
    nID = m_panes[nIndex].nID;
    nStyle = m_panes[nIndex].nStyle;
    cxWidth = m_panes[nIndex].cxText;
}

// Redraws the pane but does not lay out the parts; for a change of width or SBPS_STRETCH use
// SetPaneInfo.
void CStatusBar::SetPaneStyle(int nIndex, UINT nStyle)
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    m_panes[nIndex].nStyle = nStyle;
    ApplyPane(nIndex);
}

CSize CStatusBar::CalcFixedLayout(BOOL, BOOL) { return CSize(32767, m_nBarHeight > 0 ? m_nBarHeight : 20); }

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL)
{
    CStatusCmdUI state;
    state.pBar = this;
    state.m_pOther = this;
    state.m_nIndexMax = (UINT)GetCount();
    for (int i = 0; i < GetCount(); ++i) {
        state.m_nID = m_panes[i].nID;
        state.m_nIndex = (UINT)i;
        // Separator panes have no command to update and keep the text given to them.
        if (state.m_nID == ID_SEPARATOR) continue;
        // FALSE: an indicator without an update handler stays as it is and is not disabled.
        state.DoUpdate(pTarget, FALSE);
    }
}

void CStatusBar::OnSize(UINT, int, int)
{
    // The control first handles the new size itself; the part edges are then computed from the new
    // client width.
    Default();
    UpdateParts();
}
