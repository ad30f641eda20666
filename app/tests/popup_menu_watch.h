// What a context menu holds while it is open: the test opens it on this thread and reads it from
// inside the menu's own loop through a message posted to the main window.
#pragma once
#include <windows.h>

#include <functional>
#include <ostream>
#include <vector>

struct MenuEntry {
    UINT id;  // 0: a separator
    bool grayed, checked;
    bool operator==(const MenuEntry& o) const { return id == o.id && grayed == o.grayed && checked == o.checked; }
};
inline std::ostream& operator<<(std::ostream& os, const MenuEntry& e)
{
    return os << e.id << (e.grayed ? " grayed" : "") << (e.checked ? " checked" : "");
}

namespace popupwatch {
inline WNDPROC& OldProc()
{
    static WNDPROC proc = nullptr;
    return proc;
}
inline std::function<void()>& InMenu()
{
    static std::function<void()> f;
    return f;
}
const UINT kLookAtMenu = WM_APP + 0x3A9;
inline LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == kLookAtMenu && InMenu()) InMenu()();
    return ::CallWindowProcW(OldProc(), h, m, w, l);
}
// Each item in order; a submenu's items follow in its place.
inline void ReadMenu(HMENU hMenu, std::vector<MenuEntry>& out)
{
    for (int i = 0; hMenu && i < ::GetMenuItemCount(hMenu); ++i) {
        const UINT state = ::GetMenuState(hMenu, i, MF_BYPOSITION);
        if (HMENU sub = ::GetSubMenu(hMenu, i)) ReadMenu(sub, out);
        else if (state & MF_SEPARATOR) out.push_back({0u, false, false});
        else out.push_back({::GetMenuItemID(hMenu, i), !!(state & MF_GRAYED), !!(state & MF_CHECKED)});
    }
}
}  // namespace popupwatch

// Runs open(), which shows a popup menu, and closes the menu after reading it; *shown tells
// whether a menu came up.
inline std::vector<MenuEntry> ReadPopupMenu(HWND mainWnd, const std::function<void()>& open, bool* shown)
{
    std::vector<MenuEntry> seen;
    *shown = false;
    popupwatch::OldProc() = (WNDPROC)::SetWindowLongPtrW(mainWnd, GWLP_WNDPROC, (LONG_PTR)popupwatch::Proc);
    popupwatch::InMenu() = [&] {
        HWND h = ::FindWindowW(L"#32768", nullptr);
        if (!h) return;
        *shown = true;
        popupwatch::ReadMenu((HMENU)::SendMessageW(h, MN_GETHMENU, 0, 0), seen);
        ::EndMenu();
    };
    ::PostMessageW(mainWnd, popupwatch::kLookAtMenu, 0, 0);
    open();
    popupwatch::InMenu() = nullptr;
    ::SetWindowLongPtrW(mainWnd, GWLP_WNDPROC, (LONG_PTR)popupwatch::OldProc());
    return seen;
}
