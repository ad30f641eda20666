/*
 * Attaches C++ objects to existing windows by replacing the window procedure, and routes each
 * message to the object. A map from window handle to object, guarded by g_lock, links the two:
 * SubclassWindow fills it, StaticWindowProc looks the object up through FromHandle. What
 * ProcessWindowMessage does not handle goes on to DefWindowProc. The link ends in
 * UnsubclassWindow, in the destructor or at WM_NCDESTROY. The lock is held just for map access,
 * not while messages are handled.
 */
#include "atlwin.h"

#include <mutex>
#include <unordered_map>

namespace {
std::mutex g_lock;
std::unordered_map<HWND, CWindowImplRoot*>& Map()
{
    static std::unordered_map<HWND, CWindowImplRoot*> m;
    return m;
}
}  // namespace

CWindowImplRoot* CWindowImplRoot::FromHandle(HWND hWnd)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Map().find(hWnd);
    return it == Map().end() ? nullptr : it->second;
}

CWindowImplRoot::~CWindowImplRoot()
{
    // The object goes but the window stays: it keeps its previous behaviour.
    if (m_hWnd) UnsubclassWindow();
    // Still set when UnsubclassWindow refused because a later subclass sits on top. Dropping the
    // map entry makes StaticWindowProc fall back to DefWindowProcW for this window.
    if (m_hWnd) {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = Map().find(m_hWnd);
        if (it != Map().end() && it->second == this) Map().erase(it);
        m_hWnd = nullptr;
    }
}

BOOL CWindowImplRoot::SubclassWindow(HWND hWnd)
{
    if (m_hWnd || !::IsWindow(hWnd)) return FALSE;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (Map().count(hWnd)) return FALSE;  // one object per window
        // Entered before the procedure is switched, so StaticWindowProc finds the object from its
        // first message on.
        Map()[hWnd] = this;
    }
    WNDPROC old = (WNDPROC)::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)GetWindowProc());
    if (!old) {
        std::lock_guard<std::mutex> g(g_lock);
        Map().erase(hWnd);
        return FALSE;
    }
    m_pfnSuperWindowProc = old;
    m_hWnd = hWnd;
    return TRUE;
}

BOOL CWindowImplRoot::IsSubclassed() const
{
    return m_hWnd && (WNDPROC)::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC) == StaticWindowProc;
}

HWND CWindowImplRoot::UnsubclassWindow(BOOL bForce)
{
    if (!m_hWnd) return nullptr;
    if (!IsSubclassed() && !bForce) return nullptr;  // someone subclassed it after us
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuperWindowProc);
    m_pfnSuperWindowProc = ::DefWindowProcW;
    HWND h = m_hWnd;
    {
        std::lock_guard<std::mutex> g(g_lock);
        Map().erase(h);
    }
    m_hWnd = nullptr;
    return h;
}

LRESULT CALLBACK CWindowImplRoot::StaticWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CWindowImplRoot* p = FromHandle(hWnd);
    if (!p) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
    // Handlers can cause nested messages; the outer message is restored once the inner one is
    // done.
    const MSG* saved = p->m_pCurrentMsg;
    p->m_pCurrentMsg = &msg;
    LRESULT lResult = 0;
    BOOL handled = p->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
    p->m_pCurrentMsg = saved;
    if (!handled) lResult = p->DefWindowProc(uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) {
        // Last message: the previous procedure is put back and the object lets go of the window.
        if ((WNDPROC)::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == StaticWindowProc)
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)p->m_pfnSuperWindowProc);
        {
            std::lock_guard<std::mutex> g(g_lock);
            Map().erase(hWnd);
        }
        p->m_hWnd = nullptr;
        p->m_pfnSuperWindowProc = ::DefWindowProcW;
        // Called last, with the object already detached; p is not touched afterwards.
        p->OnFinalMessage(hWnd);
    }
    return lResult;
}
