/*
 * Records the texts that the verify dialog's source and target lines receive, and measures whether
 * a dialog's texts fit. A thread hook finds the two controls at creation and puts LineProc in
 * front of their own window procedure. LineProc then adds each text to the current watch before
 * passing it on.
 */
#include "compare_watch.h"

#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
// The callbacks have no argument for the object, so one watch at a time is reached through here.
CompareWatch* g_watch = nullptr;
}  // namespace

CompareWatch::CompareWatch()
{
    g_watch = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &CompareWatch::Hook, nullptr, ::GetCurrentThreadId());
}

CompareWatch::~CompareWatch()
{
    if (hook_)
        ::UnhookWindowsHookEx(hook_);
    // A newer watch may have taken the place; it is left alone.
    if (g_watch == this)
        g_watch = nullptr;
}

// Pairs the texts by position. A source whose target has not arrived yet gets an empty one.
std::vector<std::pair<std::wstring, std::wstring>> CompareWatch::Files() const
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (size_t i = 0; i < sources_.size(); ++i)
        out.emplace_back(sources_[i], i < targets_.size() ? targets_[i] : std::wstring());
    return out;
}

// Window property holding the procedure that LineProc replaced, kept per control so that it
// outlives the watch.
const wchar_t kOldProc[] = L"CompareWatchProc";

LRESULT CALLBACK CompareWatch::Hook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && g_watch) {
        const HWND hwnd = reinterpret_cast<HWND>(wParam);
        const CREATESTRUCTW* cs = reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs;
        const INT_PTR id = reinterpret_cast<INT_PTR>(cs->hMenu);
        // For a child window hMenu carries the control id; for others it is a menu handle, hence
        // the style test first.
        if ((cs->style & WS_CHILD) && (id == IDC_COMPARE_SOURCE || id == IDC_COMPARE_TARGET)) {
            const LONG_PTR old = ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LineProc));
            ::SetPropW(hwnd, kOldProc, reinterpret_cast<HANDLE>(old));
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CompareWatch::LineProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const auto old = reinterpret_cast<WNDPROC>(reinterpret_cast<LONG_PTR>(::GetPropW(hwnd, kOldProc)));
    // Clearing a line is not recorded, as it would shift the pairing.
    if (msg == WM_SETTEXT && lParam && *reinterpret_cast<const wchar_t*>(lParam) && g_watch) {
        const HWND parent = ::GetParent(hwnd);
        if (uidriver::DialogTemplateId(parent) == IDD_DATA_DISC_COMPARE) {
            g_watch->dialog_ = parent;
            const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
            (::GetDlgCtrlID(hwnd) == IDC_COMPARE_SOURCE ? g_watch->sources_ : g_watch->targets_).push_back(text);
        }
    }
    // Last message of a window: the old procedure goes back and the property is removed. The local
    // copy still serves the call below.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        ::RemovePropW(hwnd, kOldProc);
    }
    return ::CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

std::vector<std::wstring> ClippedTexts(HWND dialog)
{
    std::vector<std::wstring> clipped;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        ::GetClassNameW(child, cls, 32);
        const std::wstring text = uidriver::GetText(child);
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        if (text.empty() || !(style & WS_VISIBLE))
            continue;
        RECT client = {};
        ::GetClientRect(child, &client);
        HDC dc = ::GetDC(child);
        // DrawText measures with the selected font, so the control's own must be in the context.
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(child, WM_GETFONT, 0, 0)));
        RECT need = client;
        UINT flags = DT_CALCRECT | DT_NOPREFIX;
        const bool isStatic = lstrcmpiW(cls, L"Static") == 0;
        // A path line cuts its middle short on purpose; it must still fit one line.
        if (isStatic && !(style & SS_PATHELLIPSIS))
            flags |= DT_WORDBREAK;
        ::DrawTextW(dc, text.c_str(), -1, &need, flags);
        ::SelectObject(dc, old);
        ::ReleaseDC(child, dc);
        // Word wrapping cannot split a long word; the measured width then grows past the control,
        // which the height alone would not show.
        const bool tooWide = !(style & SS_PATHELLIPSIS) && need.right - need.left > client.right - client.left;
        if (need.bottom - need.top > client.bottom - client.top || tooWide)
            clipped.push_back(text);
    }
    return clipped;
}
