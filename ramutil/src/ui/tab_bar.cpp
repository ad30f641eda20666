/*
 * Builds the tab row from subclassed owner-drawn buttons that are given the parent's font. The
 * background comes first, since creating it stores the parent and instance that the tabs are made
 * with; tabs are then added, laid out and selected by id. An unselected tab that gains the focus
 * sends the parent a click, and it is for the parent to answer with a selection. A draw request is
 * offered to each tab, which ignores items other than its own.
 */
#include "ui/tab_bar.h"
#include <algorithm>

namespace vorUiVistaTypeB {

BOOL TabButton::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                     DWORD dwMsgMapID) {
    if (uMsg == WM_SETFOCUS && !m_bSelected) {
        if (OnSetFocus(reinterpret_cast<HWND>(wParam))) {
            lResult = 0;
            return TRUE;
        }
        return FALSE;
    }
    return FooterButton::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

// SendMessageW waits for the parent to handle the click, so the next tab stop is looked up in the
// state the parent leaves behind.
bool TabButton::OnSetFocus(HWND lost) {
    HWND parent = ::GetParent(m_hWnd);
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), BN_CLICKED), (LPARAM)m_hWnd);
    if (lost && ::IsWindow(lost) && ::GetParent(lost) == parent) {
        RECT mine{}, theirs{};
        ::GetWindowRect(m_hWnd, &mine);
        ::GetWindowRect(lost, &theirs);
        if (mine.top == theirs.top)
            return false;  // arrow keys along the row: the focus stays on the tab
    }
    HWND next = ::GetNextDlgTabItem(parent, m_hWnd, FALSE);
    // With no other tab stop the search can give this tab back, and the focus then stays.
    if (next && next != m_hWnd)
        ::SetFocus(next);
    return true;
}

void TabButton::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (!lpDIS || !m_hWnd || lpDIS->hwndItem != m_hWnd)
        return;
    const RamSkinIds& ids = GetRamSkin();
    // Hot comes before selected, so a tab that is both shows the hot bitmap.
    UINT id = m_bHot ? ids.tabHot : m_bSelected ? ids.tabSelected : ids.tabNormal;
    DrawSkinBitmap(lpDIS->hDC, &lpDIS->rcItem, ids.hInstance, id);
    if (lpDIS->itemState & ODS_FOCUS)
        ::DrawFocusRect(lpDIS->hDC, &lpDIS->rcItem);
    DrawCaption(lpDIS);
}

void TabButton::DrawCaption(LPDRAWITEMSTRUCT lpDIS) {
    CString text;
    GetWindowText(text);
    if (text.IsEmpty())
        return;
    ::SetBkMode(lpDIS->hDC, TRANSPARENT);
    COLORREF colour = (lpDIS->itemState & ODS_DISABLED) ? skincolour::kTabDisabled : RGB(0, 0, 0);
    COLORREF old = ::SetTextColor(lpDIS->hDC, colour);
    RECT r = lpDIS->rcItem;
    ::DrawTextW(lpDIS->hDC, text, text.GetLength(), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    ::SetTextColor(lpDIS->hDC, old);
}

}  // namespace vorUiVistaTypeB

using vorUiVistaTypeB::TabButton;

int TabBar::Height() const { return SkinBitmapHeight(GetRamSkin().tabNormal); }

BOOL TabBar::CreateBackground(HWND parent, HINSTANCE instance) {
    m_hParent = parent;
    m_hInstance = instance;
    RECT client{};
    ::GetClientRect(parent, &client);
    HWND h = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW, 0, 0,
                               client.right, Height(), parent, (HMENU)(INT_PTR)1001, instance, nullptr);
    if (!h)
        return FALSE;
    ::SendMessageW(h, WM_SETFONT, ::SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
    // Kept out of m_tabs, so it is neither counted, selected nor laid out; DrawItem fills it with
    // a plain colour.
    m_background = new TabButton;
    m_background->SubclassWindow(h);
    return TRUE;
}

int TabBar::AddTab(int id, LPCWSTR caption) {
    // WS_GROUP on the first tab alone puts the tabs in one group, through which the arrow keys
    // move.
    DWORD style = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | (m_tabs.empty() ? WS_GROUP : 0);
    HWND h = ::CreateWindowExW(0, L"BUTTON", caption, style, 0, 0, 96, Height(), m_hParent, (HMENU)(INT_PTR)id,
                               m_hInstance, nullptr);
    if (!h)
        return -1;
    ::SendMessageW(h, WM_SETFONT, ::SendMessageW(m_hParent, WM_GETFONT, 0, 0), FALSE);
    ++m_count;
    auto* tab = new TabButton;
    tab->SubclassWindow(h);
    // The first tab starts out selected, without a click sent to the parent.
    if (m_selected == -1) {
        m_selected = id;
        tab->SetSelected(true);
        ::SetWindowLongPtrW(h, GWL_STYLE, ::GetWindowLongPtrW(h, GWL_STYLE) | WS_TABSTOP);
    }
    m_tabs.push_back(tab);
    return id;
}

void TabBar::Layout(int x) {
    int widest = 0;
    for (TabButton* t : m_tabs)
        widest = std::max(widest, t->GetTextWidth());
    // All tabs get the width that suits the widest caption: 100 gives 116, so from x = 10 the tabs
    // start at 10, 128 and 246. Up to 79 the width is 96.
    int w = WidthFor(widest), h = Height();
    for (TabButton* t : m_tabs) {
        ::SetWindowPos(t->m_hWnd, nullptr, x, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        x += w + 2;
    }
}

// An unknown id changes nothing. Only the selected tab keeps WS_TABSTOP, so the Tab key enters the
// row there.
BOOL TabBar::Select(int id) {
    if (!Tab(id))
        return FALSE;
    m_selected = id;
    for (TabButton* t : m_tabs) {
        bool selected = ::GetDlgCtrlID(t->m_hWnd) == id;
        bool changed = selected != t->IsSelected();
        t->SetSelected(selected);
        LONG_PTR style = ::GetWindowLongPtrW(t->m_hWnd, GWL_STYLE);
        ::SetWindowLongPtrW(t->m_hWnd, GWL_STYLE, selected ? (style | WS_TABSTOP) : (style & ~LONG_PTR(WS_TABSTOP)));
        if (changed)
            ::InvalidateRect(t->m_hWnd, nullptr, TRUE);
    }
    return TRUE;
}

TabButton* TabBar::Tab(int id) const {
    for (TabButton* t : m_tabs)
        if (t->m_hWnd && ::GetDlgCtrlID(t->m_hWnd) == id)
            return t;
    return nullptr;
}

void TabBar::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (!lpDIS)
        return;
    for (TabButton* t : m_tabs)
        t->DrawItem(lpDIS);
    if (m_background && lpDIS->hwndItem == m_background->m_hWnd) {
        HBRUSH brush = ::CreateSolidBrush(skincolour::kTabRow);
        ::FillRect(lpDIS->hDC, &lpDIS->rcItem, brush);
        ::DeleteObject(brush);
    }
}

// Clears the pointers as well, so a second call, such as the destructor's, finds nothing to
// delete.
void TabBar::Destroy() {
    for (TabButton* t : m_tabs)
        delete t;
    m_tabs.clear();
    delete m_background;
    m_background = nullptr;
    m_count = 0;
    m_selected = -1;
}
