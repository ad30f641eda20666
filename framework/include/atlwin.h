// A small window-implementation layer in the style the footer and tab buttons are written in:
// CWindow (a window handle with helpers), CMessageMap and CWindowImpl, which subclasses an
// existing window and hands its messages to the class's message map (BEGIN_MSG_MAP ...).
// Messages the map leaves unhandled go to the window's previous procedure.
#pragma once
#include "afxstr.h"
#include "afxtypes.h"

// Wraps a window handle without owning it: there is no destructor that destroys the window, copies
// refer to the same window, and both conversions to and from HWND are implicit. Most members pass
// m_hWnd straight to the Win32 call of the same name, so their results and failure values are
// those of that call.
class CWindow {
public:
    HWND m_hWnd = nullptr;
    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    operator HWND() const { return m_hWnd; }
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    // Gives up the handle and leaves the window itself alive; the caller gets the old value, which
    // is null if nothing was attached.
    HWND Detach() { HWND h = m_hWnd; m_hWnd = nullptr; return h; }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::SendMessageW(m_hWnd, message, wParam, lParam); }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::PostMessageW(m_hWnd, message, wParam, lParam); }
    // m_hWnd is not cleared here. Windows lets only the thread that created a window destroy it.
    BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
    // The buffer has one place more than the reported length, for the terminating null. The
    // reported length can exceed the real one, so the string is cut to the count actually copied:
    // for "Save" n is 4, the buffer 5 and got 4. Empty text or a failed call gives an empty string
    // and 0.
    int GetWindowText(CString& s) const
    {
        int n = ::GetWindowTextLengthW(m_hWnd);
        LPWSTR p = s.GetBufferSetLength(n + 1);
        int got = ::GetWindowTextW(m_hWnd, p, n + 1);
        s.ReleaseBuffer(got > 0 ? got : 0);
        return s.GetLength();
    }
    BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    DWORD GetStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_STYLE); }
    DWORD GetExStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE); }
    // Bits are removed before others are added, so a bit in both masks ends up set: style 5 with
    // remove 4 and add 2 becomes 3. If nothing changes it returns FALSE, and nFlags is then not
    // applied either.
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0)
    {
        DWORD style = GetStyle(), newStyle = (style & ~dwRemove) | dwAdd;
        if (style == newStyle) return FALSE;
        ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, (LONG_PTR)newStyle);
        // Windows caches frame data, so a change to border or caption styles shows only after a
        // call with SWP_FRAMECHANGED in nFlags. The fixed flags keep size, position, z-order and
        // activation as they are.
        if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
        return TRUE;
    }
    BOOL GetWindowRect(LPRECT r) const { return ::GetWindowRect(m_hWnd, r); }
    BOOL GetClientRect(LPRECT r) const { return ::GetClientRect(m_hWnd, r); }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) { return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags); }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, cx, cy, bRepaint); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
    BOOL InvalidateRect(LPCRECT r, BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, r, bErase); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    // Each device context obtained here must be given back through ReleaseDC, on the same thread.
    HDC GetDC() { return ::GetDC(m_hWnd); }
    int ReleaseDC(HDC hDC) { return ::ReleaseDC(m_hWnd, hDC); }
    // Null means that the control draws with the system font.
    HFONT GetFont() const { return (HFONT)SendMessage(WM_GETFONT); }
    // The control does not take ownership of the font, so hFont must stay valid while the control
    // uses it.
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE) { SendMessage(WM_SETFONT, (WPARAM)hFont, bRedraw); }
};

class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    // TRUE means the message is finished and lResult is its answer; FALSE means it is still
    // unhandled.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID = 0) = 0;
};

struct CControlWinTraits {
    // The default applies only when dwStyle is 0. Any other value replaces it whole, so passing
    // just WS_BORDER yields neither WS_CHILD nor WS_VISIBLE.
    static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle ? dwStyle : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN; }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle; }
};
typedef CControlWinTraits CWinTraitsControl;

// The subclassing core shared by every CWindowImpl: one window procedure serves all objects and
// finds each window's object through a handle map.
class CWindowImplRoot : public CWindow, public CMessageMap {
public:
    ~CWindowImplRoot() override;
    // The procedure the window had before; it receives every message the map leaves unhandled.
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;
    // Read by the DefWindowProc overload without arguments; while it is null, that overload
    // returns 0 and calls nothing.
    const MSG* m_pCurrentMsg = nullptr;

    BOOL SubclassWindow(HWND hWnd);
    // Puts the previous procedure back (only while ours is still the window's procedure, unless bForce).
    HWND UnsubclassWindow(BOOL bForce = FALSE);
    // TRUE while this object's procedure is the window's current one.
    BOOL IsSubclassed() const;
    virtual WNDPROC GetWindowProc() { return StaticWindowProc; }
    virtual void OnFinalMessage(HWND) {}
    // Goes to the previous procedure directly, so the message map is not entered again.
    // CallWindowProcW is needed because a stored WNDPROC may be a special handle for ANSI/Unicode
    // conversion rather than a callable address.
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, uMsg, wParam, lParam);
    }
    // Passes on the current message with the parameters stored in it, not with values a handler
    // has changed in its own copies.
    LRESULT DefWindowProc()
    {
        const MSG* m = m_pCurrentMsg;
        return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
    }
    // Static because Windows calls it without an object pointer.
    static LRESULT CALLBACK StaticWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static CWindowImplRoot* FromHandle(HWND hWnd);
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot {
public:
    static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }
};

// The derived class's map is reached through the virtual ProcessWindowMessage; a class that
// supplies none stays abstract.
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {};

// Handler: LRESULT f(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled); a handler that
// clears bHandled lets the message go on to the previous procedure.
#define BEGIN_MSG_MAP(theClass)                                                                          \
public:                                                                                                  \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,      \
                              DWORD dwMsgMapID = 0) override                                             \
    {                                                                                                    \
        BOOL bHandled = TRUE;                                                                            \
        (void)hWnd; (void)uMsg; (void)wParam; (void)lParam; (void)lResult; (void)bHandled;               \
        switch (dwMsgMapID) {                                                                            \
        case 0:
// Entries are tried in the order written. bHandled is set again before each call because an
// earlier handler may have cleared it; once cleared, the later entries still get their turn at the
// same message.
#define MESSAGE_HANDLER(msg, func)                                \
    if (uMsg == (msg)) {                                          \
        bHandled = TRUE;                                          \
        lResult = func(uMsg, wParam, lParam, bHandled);           \
        if (bHandled) return TRUE;                                \
    }
// Both ends are included: 0x0201 to 0x0203 matches three messages. uMsg tells the handler which
// one arrived.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)            \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                \
        bHandled = TRUE;                                          \
        lResult = func(uMsg, wParam, lParam, bHandled);           \
        if (bHandled) return TRUE;                                \
    }
// The qualified name makes this a non-virtual call, so the base class's own map runs instead of
// the override calling itself without end. No map ID is passed, so the base's map 0 is used.
#define CHAIN_MSG_MAP(theChainClass)                                                              \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
// Closes the switch and the function opened by BEGIN_MSG_MAP, so the two must be used as a pair.
// An unknown map ID, like a message without a finishing entry, ends in FALSE.
#define END_MSG_MAP()  \
        break;         \
        default:       \
            break;     \
        }              \
        return FALSE;  \
    }
