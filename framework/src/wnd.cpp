// Windows: the handle map, subclassing, creation hook, message dispatch and reflection.
#include "afxwin.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------- run-time classes
const CRuntimeClass CObject::classCObject = {"CObject", (int)sizeof(CObject), nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

// Classes are compared by the address of their CRuntimeClass, walking from this class towards the
// root. A class counts as derived from itself, and a null pBase gives FALSE.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBase) const
{
    for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
        if (p == pBase) return TRUE;
    return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

// ---------------------------------------------------------------- per-thread state
namespace {

// One instance per thread, reached through State(). It carries what has to pass between calls that
// cannot hand it over as arguments: the message being handled, the object waiting for its window,
// and the tool last registered with the tip window.
struct ThreadState {
    // The message now being handled on this thread. AfxCallWndProc sets and restores it; Default
    // and ReflectLastMsg read it.
    MSG lastSentMsg{};
    CWinThread* pThread = nullptr;
    // Set only between AfxHookWindowCreate and the moment the hook attaches the new window. If it
    // is still set when the hook is removed, no window was attached.
    CWnd* pWndInit = nullptr;
    HHOOK hHookCbt = nullptr;
    HWND hToolTip = nullptr;        // the thread's tool-tip window
    // Valid together with nLastHit: -1 there means that no tool is registered and this pointer is
    // null. FilterToolTipMessage only compares it and does not call through it.
    const CWnd* pLastHitWnd = nullptr;
    INT_PTR nLastHit = -1;
    TOOLINFOW lastTool{};
};

ThreadState& State()
{
    static thread_local ThreadState s;
    return s;
}

// Guards the permanent map, the temporary map and the retired list. The mutex is not recursive, so
// a function that holds it must not call Attach, Detach, FromHandle or FromHandlePermanent.
std::mutex g_mapLock;
// Objects attached to their windows. The map does not own them; an entry lives from Attach to
// Detach. As a function-local static it is built at first use and does not depend on the order of
// static initialisation.
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    static std::unordered_map<HWND, CWnd*> m;
    return m;
}
// Wrappers made by FromHandle for windows without an object. These are owned by the map and
// deleted by DeleteTempMap.
std::unordered_map<HWND, CWnd*>& TempMap()
{
    static std::unordered_map<HWND, CWnd*> m;
    return m;
}
// Temporary objects whose window became permanent: callers may still hold them until idle time.
std::vector<CWnd*>& RetiredTemps()
{
    static std::vector<CWnd*> v;
    return v;
}

// Null means that resources come from the executable itself.
HINSTANCE g_hResource = nullptr;

}  // namespace

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return g_hResource ? g_hResource : ::GetModuleHandleW(nullptr); }
void AfxSetResourceHandle(HINSTANCE hInst) { g_hResource = hInst; }

// ---------------------------------------------------------------- command targets
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The root of each map chain: the entry with a null pfn ends the table scan in
    // FindMessageEntry, and the null base pointer ends its walk through the classes.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first and returns the first match, so a derived entry hides a base
// entry for the same message. The id range is inclusive: an entry for 100 to 110 accepts 105 and
// 110. Window messages are looked up with code 0 and id 0.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* pMap, UINT nMsg, UINT nCode, UINT nID)
{
    for (; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn; ++e) {
            if (e->pnRegistered) {
                // A registered message gets its number at run time, so the entry holds the address
                // of the variable. The test against 0 keeps a variable that has not been filled
                // yet from matching.
                if (*e->pnRegistered == nMsg && nMsg != 0) return e;
                continue;
            }
            if (e->nMessage == nMsg && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID) return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    UINT nMsg = WM_COMMAND;
    UINT code = (UINT)nCode;
    void* extra = pExtra;
    LRESULT dummy = 0;
    LRESULT* pResult = &dummy;
    // Ordinary control codes fit in 16 bits and leave the high word 0, so they stay WM_COMMAND.
    // The update code is excluded first, so that its bits are not split into a message number and
    // a code.
    if (code != CN_UPDATE_COMMAND_UI && HIWORD(code) != 0) {
        // MAKELONG(notification, WM_NOTIFY) or a reflected message number.
        nMsg = HIWORD(code);
        code = LOWORD(code);
        if (nMsg == WM_NOTIFY || nMsg == WM_REFLECT_BASE + WM_NOTIFY) {
            AFX_NOTIFY* pNotify = static_cast<AFX_NOTIFY*>(pExtra);
            extra = pNotify ? pNotify->pNMHDR : nullptr;
            if (pNotify && pNotify->pResult) pResult = pNotify->pResult;
        }
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), nMsg, code, nID);
    if (!e) return FALSE;
    // With a handler-info structure the call is only a question: the target and entry are reported
    // and no handler runs. DoUpdate uses this to learn whether a command has a handler.
    if (pHandlerInfo) {
        pHandlerInfo->pTarget = this;
        pHandlerInfo->pEntry = e;
        return TRUE;
    }
    AFX_MSGCALL call{nMsg, 0, 0, nID, code, extra, pResult};
    if (nMsg == WM_COMMAND && code == CN_UPDATE_COMMAND_UI && extra) {
        // An update handler may pass the update on to the next target (ContinueRouting).
        CCmdUI* pCmdUI = static_cast<CCmdUI*>(extra);
        // Cleared before the call so that only this handler's wish counts. If it asks to continue,
        // FALSE is returned as though nothing was found, and the flag is cleared again for the
        // next target.
        pCmdUI->m_bContinueRouting = FALSE;
        e->pfn(this, call);
        BOOL bHandled = !pCmdUI->m_bContinueRouting;
        pCmdUI->m_bContinueRouting = FALSE;
        return bHandled;
    }
    // A handler that returns FALSE counts as not having handled the command.
    return e->pfn(this, call);
}

// The application counts the requests so that nested waits end together.
void CCmdTarget::BeginWaitCursor()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
    else ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}
void CCmdTarget::EndWaitCursor()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
    else ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}
void CCmdTarget::RestoreWaitCursor()
{
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
    else ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

// ---------------------------------------------------------------- command UI
void CCmdUI::Enable(BOOL bOn)
{
    if (m_pMenu) {
        ::EnableMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    } else if (m_pOther) {
        // A disabled window cannot take keyboard input, so the focus moves to the next control
        // before this one is disabled.
        if (!bOn && ::GetFocus() == m_pOther->m_hWnd) {
            HWND hParent = ::GetParent(m_pOther->m_hWnd);
            if (hParent) ::SendMessageW(hParent, WM_NEXTDLGCTL, 0, FALSE);
        }
        m_pOther->EnableWindow(bOn);
    }
    // Tells DoUpdate that a handler has made the decision, whichever way it went, so the automatic
    // enabling is skipped.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck)
{
    if (m_pMenu) {
        ::CheckMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_pOther && (::SendMessageW(m_pOther->m_hWnd, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) {
        // Reached only by controls that report themselves as buttons through WM_GETDLGCODE; other
        // controls are left alone.
        m_pOther->SendMessage(BM_SETCHECK, (WPARAM)nCheck);
    }
}

void CCmdUI::SetText(LPCWSTR lpszText)
{
    if (m_pMenu) {
        // ModifyMenuW replaces the item's flags as a whole. The present state is read first so
        // that a check mark or greying survives the new text, while the type bits are masked out
        // because the item becomes a string.
        UINT state = ::GetMenuState(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION);
        ::ModifyMenuW(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | (state & ~(MF_POPUP | MF_OWNERDRAW | MF_BITMAP | MF_SEPARATOR)),
                      m_nID, lpszText);
    } else if (m_pOther) {
        CString old;
        m_pOther->GetWindowText(old);
        // Updates come again with each idle period; writing only a changed text avoids needless
        // repainting.
        if (old != lpszText) m_pOther->SetWindowText(lpszText);
    }
}

BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler)
{
    // Id 0 and 0xFFFF do not name a command, so such items are reported as done without routing.
    if (m_nID == 0 || LOWORD(m_nID) == 0xFFFF) return TRUE;
    m_bEnableChanged = FALSE;
    BOOL bResult = pTarget->OnCmdMsg(m_nID, (int)CN_UPDATE_COMMAND_UI, this, nullptr);
    // The update handler goes first, and its call to Enable stands. If there was none, a command
    // with an ON_COMMAND entry is enabled and one without is greyed.
    if (bDisableIfNoHndler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info{nullptr, nullptr};
        // Enabled exactly when somebody handles the command.
        BOOL bHandler = pTarget->OnCmdMsg(m_nID, CN_COMMAND, this, &info);
        Enable(bHandler);
    }
    return bResult;
}

// ---------------------------------------------------------------- threads and the message pump
CWinThread::CWinThread()
{
    m_nThreadID = ::GetCurrentThreadId();
    // The first thread object made on a thread represents it. CWinApp derives from CWinThread, so
    // the application registers here for the thread that constructs it.
    if (!State().pThread) State().pThread = this;
}

CWinThread::~CWinThread()
{
    if (State().pThread == this) State().pThread = nullptr;
}

CWinThread* AfxGetThread() { return State().pThread; }

CWnd* AfxGetMainWnd()
{
    CWinThread* t = AfxGetThread();
    return t ? t->GetMainWnd() : nullptr;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->hwnd == nullptr) return FALSE;
    CWnd* pMainWnd = AfxGetMainWnd();
    // The target window and its parents are asked from the inside out, up to and including the
    // main window.
    if (CWnd::WalkPreTranslateTree(pMainWnd->GetSafeHwnd(), pMsg)) return TRUE;
    // Messages of other top-level windows still reach the main window's accelerators.
    if (pMainWnd && pMainWnd->m_hWnd) {
        HWND hTop = pMsg->hwnd;
        while (hTop && (::GetWindowLongPtrW(hTop, GWL_STYLE) & WS_CHILD)) hTop = ::GetParent(hTop);
        // If the message belongs to the main window's own tree, the walk above has already asked
        // it.
        if (hTop != pMainWnd->m_hWnd) return pMainWnd->PreTranslateMessage(pMsg);
    }
    return FALSE;
}

// TRUE means that idle work is due again once the queue is empty. Run then resets its counter to
// 0, which brings another command-UI update.
BOOL CWinThread::IsIdleMessage(MSG* pMsg)
{
    // Mouse moves without movement and the caret's blink do not end idle time.
    static POINT ptLast{-1, -1};
    static UINT nMsgLast = 0;
    if (pMsg->message == WM_MOUSEMOVE || pMsg->message == WM_NCMOUSEMOVE) {
        // Windows can send a mouse move at an unchanged position. Only the same message at the
        // same screen point is ignored, so a change from client area to frame still counts.
        if (pMsg->message == nMsgLast && pMsg->pt.x == ptLast.x && pMsg->pt.y == ptLast.y) return FALSE;
        ptLast = pMsg->pt;
        nMsgLast = pMsg->message;
        return TRUE;
    }
    return pMsg->message != WM_PAINT && pMsg->message != 0x0118 /* WM_SYSTIMER */;
}

BOOL CWinThread::PumpMessage()
{
    // GetMessageW returns 0 only for WM_QUIT, and FALSE then makes the caller leave its loop.
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
    // A message consumed here, such as an accelerator or a dialog key, must not be dispatched a
    // second time.
    if (!AfxPreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::OnIdle(LONG lCount)
{
    // Temporary objects outlive the pass with count 0 and are deleted from count 1 on, when no
    // message is waiting.
    if (lCount >= 1) CWnd::DeleteTempMap();
    return FALSE;
}

int CWinThread::Run()
{
    // Idle work (command-UI updates, temporary objects) runs each time the queue runs dry.
    BOOL bIdle = TRUE;
    LONG lIdleCount = 0;
    MSG msg;
    for (;;) {
        // The peek leaves the message in the queue for PumpMessage. On an empty queue
        // CWinApp::OnIdle(0) returns TRUE and OnIdle(1) returns FALSE, bIdle drops, and
        // PumpMessage then blocks in GetMessageW without using processor time.
        while (bIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(lIdleCount++)) bIdle = FALSE;
        }
        do {
            // WM_QUIT is the only way out of this function, and the exit code comes from
            // ExitInstance.
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                bIdle = TRUE;
                lIdleCount = 0;
            }
        } while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL AfxPreTranslateMessage(MSG* pMsg)
{
    CWinThread* t = AfxGetThread();
    if (t) return t->PreTranslateMessage(pMsg);
    return CWnd::WalkPreTranslateTree(nullptr, pMsg);
}

BOOL AfxPumpMessage()
{
    CWinThread* t = AfxGetThread();
    // Goes through the thread object when there is one, so that m_msgCur is filled and
    // ExitInstance can later read the quit code from it. The code below serves a thread without
    // such an object.
    if (t) return t->PumpMessage();
    MSG msg;
    if (!::GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
    if (!AfxPreTranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return TRUE;
}

void AfxPostQuitMessage(int nExitCode) { ::PostQuitMessage(nExitCode); }

// ---------------------------------------------------------------- window classes
static BOOL RegisterClassOnce(LPCWSTR name, UINT style, HCURSOR hCursor, HBRUSH hbr, HICON hIcon)
{
    WNDCLASSW wc{};
    // A class already registered under this name is used as it is, and the other arguments are
    // then ignored.
    if (::GetClassInfoW(AfxGetInstanceHandle(), name, &wc)) return TRUE;
    wc.style = style;
    wc.lpfnWndProc = ::DefWindowProcW;  // the creation hook subclasses every window to AfxWndProc
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = hCursor;
    wc.hbrBackground = hbr;
    wc.hIcon = hIcon;
    wc.lpszClassName = name;
    return ::RegisterClassW(&wc) != 0;
}

LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon)
{
    static std::mutex lock;
    static std::unordered_map<std::wstring, int> names;
    wchar_t buf[96];
    // The name is made from the attributes, so equal attributes give the same class and a repeated
    // call registers nothing new.
    swprintf(buf, 96, L"OrvFw:%x:%p:%p:%p", nClassStyle, (void*)hCursor, (void*)hbrBackground, (void*)hIcon);
    std::lock_guard<std::mutex> g(lock);
    auto it = names.find(buf);
    if (it == names.end()) {
        RegisterClassOnce(buf, nClassStyle, hCursor, hbrBackground, hIcon);
        it = names.emplace(buf, 0).first;
    }
    // The pointer leads into a key of the static map. Entries are never erased and growing the map
    // does not move them, so it stays valid after the lock is released.
    return it->first.c_str();
}

// ---------------------------------------------------------------- the handle map
CWnd::~CWnd()
{
    // An object that dies before its window takes the window with it (its own handlers no longer
    // run: the derived parts are gone). A window of another thread cannot be destroyed from here;
    // it gets its previous procedure back instead.
    if (m_hWnd && ::IsWindow(m_hWnd) && ::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId())
        ::DestroyWindow(m_hWnd);
    // DestroyWindow normally clears m_hWnd by way of WM_NCDESTROY in AfxCallWndProc. What remains
    // here is a window that belongs to another thread or could not be destroyed, or a handle whose
    // window is already gone.
    if (m_hWnd) {
        HWND h = m_hWnd;
        // The procedure is put back only while ours is the outermost one. If other code has
        // subclassed the window since, overwriting the pointer would cut that code out.
        if (::IsWindow(h) && m_pfnSuper && (WNDPROC)::GetWindowLongPtrW(h, GWLP_WNDPROC) == AfxWndProc)
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
        Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    if (!hWnd) return nullptr;
    std::lock_guard<std::mutex> g(g_mapLock);
    auto it = PermanentMap().find(hWnd);
    return it == PermanentMap().end() ? nullptr : it->second;
}

// Gives an object for any non-null handle, making a temporary one if needed. Such a pointer must
// not be stored, because DeleteTempMap deletes it in idle time; use FromHandlePermanent to learn
// whether the window has an object of its own.
CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd) return nullptr;
    std::lock_guard<std::mutex> g(g_mapLock);
    auto it = PermanentMap().find(hWnd);
    if (it != PermanentMap().end()) return it->second;
    auto& temp = TempMap();
    auto t = temp.find(hWnd);
    if (t != temp.end()) return t->second;
    // The wrapper is not subclassed into the window, so it receives no messages and serves only
    // for calls on the handle.
    CWnd* p = new CWnd;
    p->m_hWnd = hWnd;
    temp.emplace(hWnd, p);
    return p;
}

void CWnd::DeleteTempMap()
{
    std::unordered_map<HWND, CWnd*> old;
    std::vector<CWnd*> retired;
    {
        std::lock_guard<std::mutex> g(g_mapLock);
        // The containers are emptied by swapping under the lock and the objects are deleted after
        // it is released, so no destructor runs while the mutex is held.
        old.swap(TempMap());
        retired.swap(RetiredTemps());
    }
    for (auto& kv : old) retired.push_back(kv.second);
    for (CWnd* p : retired) {
        // Without this the destructor would take the live window for its own and destroy it.
        p->m_hWnd = nullptr;
        delete p;
    }
    AfxDeleteTempGdiMaps();
}

BOOL CWnd::Attach(HWND hWndNew)
{
    if (!hWndNew) return FALSE;
    std::lock_guard<std::mutex> g(g_mapLock);
    m_hWnd = hWndNew;
    // Replaces an entry that another object may have had for this handle; Detach allows for that.
    PermanentMap()[hWndNew] = this;
    // A temporary object of the same window is no longer handed out.
    auto t = TempMap().find(hWndNew);
    if (t != TempMap().end()) {
        // The wrapper is set aside rather than deleted, since code further up the call stack may
        // still be using it.
        RetiredTemps().push_back(t->second);
        TempMap().erase(t);
    }
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard<std::mutex> g(g_mapLock);
        auto it = PermanentMap().find(h);
        // The entry is removed only if it still names this object. If another object has attached
        // the same handle meanwhile, its entry stays.
        if (it != PermanentMap().end() && it->second == this) PermanentMap().erase(it);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    if (!hWnd || !::IsWindow(hWnd)) return FALSE;
    CWnd* existing = FromHandlePermanent(hWnd);
    if (existing && existing != this) return FALSE;  // another object owns it
    // An object stands for one window at a time. Calling again with the window it already has is
    // allowed.
    if (m_hWnd && m_hWnd != hWnd) return FALSE;
    if (!Attach(hWnd)) return FALSE;
    // The handle is attached before this virtual call, so an override can use the window. The
    // procedure is exchanged only afterwards, so messages caused here still go to the old one.
    PreSubclassWindow();
    WNDPROC old = (WNDPROC)::GetWindowLongPtrW(hWnd, GWLP_WNDPROC);
    // If our procedure is already installed it must not be stored as the previous one:
    // DefWindowProc would then call AfxWndProc again, and so on without end.
    if (old != AfxWndProc) {
        m_pfnSuper = old;
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)AfxWndProc);
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    // A missing parent or an unknown id yields no control, and the result is FALSE.
    HWND hControl = ::GetDlgItem(pParent->GetSafeHwnd(), (int)nID);
    return hControl ? SubclassWindow(hControl) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    if (!m_hWnd) return nullptr;
    // This needs the handle, so it comes before Detach. The window itself lives on, and its handle
    // is returned to the caller.
    if (m_pfnSuper && (WNDPROC)::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC) == AfxWndProc)
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
    m_pfnSuper = nullptr;
    return Detach();
}

// ---------------------------------------------------------------- creation
static LRESULT CALLBACK CbtFilterHook(int code, WPARAM wParam, LPARAM lParam)
{
    ThreadState& st = State();
    // Windows calls the hook before the new window gets its first message, so the object sees its
    // creation messages from WM_NCCREATE on.
    if (code == HCBT_CREATEWND && st.pWndInit) {
        HWND hWnd = (HWND)wParam;
        // The input-method window Windows creates on the side is not ours.
        if (!(::GetClassLongPtrW(hWnd, GCL_STYLE) & CS_IME)) {
            CWnd* p = st.pWndInit;
            // Cleared before any virtual call. Otherwise a further window created from
            // PreSubclassWindow or during WM_CREATE would be attached to the same object.
            st.pWndInit = nullptr;
            p->Attach(hWnd);
            p->PreSubclassWindow();
            WNDPROC old = (WNDPROC)::GetWindowLongPtrW(hWnd, GWLP_WNDPROC);
            if (old != AfxWndProc) {
                // This is the procedure of the window's class: the control's own for a system
                // control, DefWindowProcW for classes registered by RegisterClassOnce.
                // DefWindowProc passes on to it what the object does not handle.
                p->m_pfnSuper = old;
                ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)AfxWndProc);
            }
        }
    }
    return ::CallNextHookEx(st.hHookCbt, code, wParam, lParam);
}

void AfxHookWindowCreate(CWnd* pWnd)
{
    ThreadState& st = State();
    // The hook covers only the calling thread and is installed once, even if a second request
    // comes before it is removed.
    if (!st.hHookCbt) st.hHookCbt = ::SetWindowsHookExW(WH_CBT, CbtFilterHook, nullptr, ::GetCurrentThreadId());
    st.pWndInit = pWnd;
}

// TRUE means that the hook took the waiting object and attached it, even if the creation failed
// later. FALSE means that the object never got a window. CreateEx needs this difference to decide
// who calls PostNcDestroy.
BOOL AfxUnhookWindowCreate()
{
    ThreadState& st = State();
    if (st.hHookCbt) {
        ::UnhookWindowsHookEx(st.hHookCbt);
        st.hHookCbt = nullptr;
    }
    if (st.pWndInit) {
        st.pWndInit = nullptr;
        return FALSE;  // the window was never created
    }
    return TRUE;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    // Supplies the framework's default class when the caller named none. It has no background
    // brush, so erasing is left to the window's own handlers.
    if (!cs.lpszClass) {
        RegisterClassOnce(AFX_WND_CLASS, CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), nullptr, nullptr);
        cs.lpszClass = AFX_WND_CLASS;
    }
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam)
{
    if (m_hWnd) return FALSE;
    CREATESTRUCTW cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = dwStyle;
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    if (!PreCreateWindow(cs)) {
        // Lets objects that delete themselves in PostNcDestroy go even though no window was made.
        // The object may no longer exist afterwards, so the function returns at once.
        PostNcDestroy();
        return FALSE;
    }
    AfxHookWindowCreate(this);
    HWND hWnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy,
                                  cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // The hook is removed as soon as the call returns, so later windows of this thread are not
    // caught by it.
    if (!AfxUnhookWindowCreate()) {
        PostNcDestroy();
        return FALSE;
    }
    if (!hWnd) {
        // Creation failed after the hook attached us (WM_CREATE returned -1): WM_NCDESTROY has
        // detached the object already and PostNcDestroy may have deleted it; leave it alone.
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam)
{
    // The rectangle becomes position and size: left 10 and right 110 give x 10 and width 100. For
    // a child window Windows reads the menu argument as the control id, hence the cast.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), (HMENU)(UINT_PTR)nID, lpParam);
}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, void* pContext)
{
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID, pContext);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd) return FALSE;
    // An object that deletes itself in PostNcDestroy is gone when this call returns.
    return ::DestroyWindow(m_hWnd);
}

// ---------------------------------------------------------------- dispatch
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    // Only permanent objects take part; a window that has lost its object falls back to the
    // system's default handling.
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd) return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    return AfxCallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
}

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    ThreadState& st = State();
    // Handlers often send further messages, which overwrite the record. Restoring it afterwards
    // keeps Default and ReflectLastMsg working on the outer message for the rest of the outer
    // handler.
    MSG saved = st.lastSentMsg;
    st.lastSentMsg.hwnd = hWnd;
    st.lastSentMsg.message = nMsg;
    st.lastSentMsg.wParam = wParam;
    st.lastSentMsg.lParam = lParam;
    LRESULT lResult = pWnd->WindowProc(nMsg, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets. The handle is compared as well because the
    // handler may already have detached the object.
    if (nMsg == WM_NCDESTROY && pWnd->m_hWnd == hWnd) {
        // The window is gone: give the procedure back, forget the handle, let the object go.
        ::RemovePropW(hWnd, AFX_DIALOG_ID_PROP);
        WNDPROC super = pWnd->m_pfnSuper;
        if (super && (WNDPROC)::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == AfxWndProc)
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)super);
        pWnd->m_pfnSuper = nullptr;
        pWnd->Detach();
        st.lastSentMsg = saved;
        // This comes last because an override may delete the object; pWnd is not touched after it.
        pWnd->PostNcDestroy();
        return lResult;
    }
    st.lastSentMsg = saved;
    return lResult;
}

const MSG* CWnd::GetCurrentMessage() { return &State().lastSentMsg; }

LRESULT CWnd::Default()
{
    // Replays the message as it arrived. A handler that changed its own arguments has to call
    // DefWindowProc with the new values for them to take effect.
    const MSG& m = State().lastSentMsg;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Without a previous procedure, as in a temporary wrapper, the system's default handling is
    // used.
    if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT lResult = 0;
    // FALSE from OnWndMsg means that nobody took the message, and default handling supplies the
    // result.
    if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProc(message, wParam, lParam);
    return lResult;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    LRESULT lResult = 0;
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            if (pResult) *pResult = 1;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        NMHDR* pNMHDR = (NMHDR*)lParam;
        if (pNMHDR && pNMHDR->hwndFrom && OnNotify(wParam, lParam, &lResult)) {
            if (pResult) *pResult = lResult;
            return TRUE;
        }
        return FALSE;
    }
    UINT lookup = message;
    UINT code = 0;
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        lookup = WM_CTLCOLOR;
        // The offset runs from 0 for a message box to 6 for a static control: WM_CTLCOLORSTATIC is
        // 0x138 and WM_CTLCOLORMSGBOX is 0x132.
        code = message - WM_CTLCOLORMSGBOX;
    }
    // ON_WM_CTLCOLOR entries serve all seven messages; the control type travels in the call.
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), lookup, 0, 0);
    if (!e) return FALSE;
    AFX_MSGCALL call{message, wParam, lParam, 0, code, nullptr, &lResult};
    // Finding an entry is not enough: a handler that returns FALSE still sends the message on to
    // default handling.
    if (!e->pfn(this, call)) return FALSE;
    if (pResult) *pResult = lResult;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT nID = LOWORD(wParam);
    HWND hWndCtrl = (HWND)lParam;
    int nCode = HIWORD(wParam);
    if (hWndCtrl == nullptr) {
        // Menus (code 0) and accelerators (code 1) are both plain commands.
        nCode = CN_COMMAND;
    } else {
        // The control's own object gets the first say; what it handles the parent never sees.
        if (ReflectLastMsg(hWndCtrl)) return TRUE;
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult)
{
    NMHDR* pNMHDR = (NMHDR*)lParam;
    HWND hWndCtrl = pNMHDR->hwndFrom;
    // The sender's control id (a tool tip's notifications carry the tool in idFrom, their sender has 0).
    UINT nID = (UINT)::GetDlgCtrlID(hWndCtrl);
    int nCode = (int)pNMHDR->code;
    if (ReflectLastMsg(hWndCtrl, pResult)) return TRUE;
    AFX_NOTIFY notify{pResult, pNMHDR};
    // The message number and the code share one integer. NM_CLICK is -2, or 0xFFFE in 16 bits, and
    // with WM_NOTIFY, 0x4E, this makes 0x4EFFFE, which OnCmdMsg splits again.
    return OnCmdMsg(nID, (int)MAKELONG((WORD)nCode, WM_NOTIFY), &notify, nullptr);
}

// Works on the recorded message instead of taking one, so it may be called only while the parent
// is handling the message to be reflected. TRUE means that the child has dealt with it and the
// parent should stop.
BOOL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult)
{
    CWnd* pWnd = FromHandlePermanent(hWndChild);
    if (!pWnd) return FALSE;
    const MSG& m = State().lastSentMsg;
    if (m.hwnd == hWndChild) return FALSE;  // a window's message about itself is not reflected
    LRESULT dummy = 0;
    return pWnd->OnChildNotify(m.message, m.wParam, m.lParam, pResult ? pResult : &dummy);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    switch (message) {
    case WM_COMMAND: {
        // Reflected entries are told apart from the control's ordinary ones by the offset
        // WM_REFLECT_BASE. The id is 0 because the control is looking in its own map.
        const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0);
        if (!e) return FALSE;
        LRESULT lResult = 0;
        AFX_MSGCALL call{WM_REFLECT_BASE + WM_COMMAND, wParam, lParam, LOWORD(wParam), HIWORD(wParam), nullptr, &lResult};
        return e->pfn(this, call);
    }
    case WM_NOTIFY: {
        NMHDR* pNMHDR = (NMHDR*)lParam;
        const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), WM_REFLECT_BASE + WM_NOTIFY, (WORD)pNMHDR->code, 0);
        if (!e) return FALSE;
        AFX_MSGCALL call{WM_REFLECT_BASE + WM_NOTIFY, wParam, lParam, (UINT)pNMHDR->idFrom, (WORD)pNMHDR->code, pNMHDR, pResult};
        return e->pfn(this, call);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // lParam carries the control type, 0 to 6, in place of the window handle, since the
        // control is itself the receiver. The result is the brush for the parent to return.
        return CWnd::OnWndMsg(WM_REFLECT_BASE + WM_CTLCOLOR, wParam, (LPARAM)(message - WM_CTLCOLORMSGBOX), pResult);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The qualified call goes to this class's version, so an override of OnWndMsg does not
        // meet the shifted message numbers.
        return CWnd::OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, pResult);
    default:
        return FALSE;
    }
}

BOOL CWnd::PreTranslateMessage(MSG* pMsg)
{
    // The tool-tip filter only watches the message. FALSE is returned either way, so normal
    // handling continues.
    if (m_nFlags & WF_TOOLTIPS) FilterToolTipMessage(pMsg);
    return FALSE;
}

BOOL CWnd::EnableToolTips(BOOL bEnable)
{
    BOOL old = (m_nFlags & WF_TOOLTIPS) != 0;
    if (bEnable) m_nFlags |= WF_TOOLTIPS;
    else {
        m_nFlags &= ~WF_TOOLTIPS;
        ThreadState& st = State();
        // The tip window is shared by the whole thread, so it is cleared only if the present tool
        // belongs to this window.
        if (st.pLastHitWnd == this) CancelToolTips();
    }
    return old;
}

HWND CWnd::GetToolTipWindow() { return State().hToolTip; }

void CWnd::CancelToolTips()
{
    ThreadState& st = State();
    // The control finds the tool by the window and id in the structure, so the one kept from the
    // registration is passed.
    if (st.hToolTip && st.nLastHit != -1) ::SendMessageW(st.hToolTip, TTM_DELTOOLW, 0, (LPARAM)&st.lastTool);
    st.nLastHit = -1;
    st.pLastHitWnd = nullptr;
}

void CWnd::FilterToolTipMessage(MSG* pMsg)
{
    UINT m = pMsg->message;
    if (m != WM_MOUSEMOVE && m != WM_NCMOUSEMOVE && m != WM_LBUTTONDOWN && m != WM_LBUTTONUP &&
        m != WM_RBUTTONDOWN && m != WM_RBUTTONUP && m != WM_MBUTTONDOWN && m != WM_MBUTTONUP)
        return;
    if (!m_hWnd || (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd))) return;
    ThreadState& st = State();
    // One tip window serves the whole thread. It is made at the first mouse message that needs it,
    // and again if it has been destroyed since, in which case the remembered tool is void too.
    if (!st.hToolTip || !::IsWindow(st.hToolTip)) {
        st.hToolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                        GetTopLevelParent()->GetSafeHwnd(), nullptr, AfxGetInstanceHandle(), nullptr);
        if (!st.hToolTip) return;
        ::SendMessageW(st.hToolTip, TTM_SETMAXTIPWIDTH, 0, SHRT_MAX);
        st.nLastHit = -1;
        st.pLastHitWnd = nullptr;
    }
    POINT pt = pMsg->pt;
    ::ScreenToClient(m_hWnd, &pt);
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    INT_PTR nHit = OnToolHitTest(CPoint(pt), &ti);
    // At most one tool is registered at a time. Moving from hit 5 to hit 7 removes tool 5 and adds
    // tool 7; moving to an empty place only removes. The window is compared as well, because two
    // windows may use the same hit number.
    if (nHit != st.nLastHit || st.pLastHitWnd != this) {
        if (st.nLastHit != -1) ::SendMessageW(st.hToolTip, TTM_DELTOOLW, 0, (LPARAM)&st.lastTool);
        st.nLastHit = -1;
        st.pLastHitWnd = nullptr;
        if (nHit != -1) {
            if (!ti.hwnd) ti.hwnd = m_hWnd;
            // A hit test that gave no rectangle means the whole client area.
            if (!(ti.uFlags & TTF_IDISHWND) && ::IsRectEmpty(&ti.rect)) ::GetClientRect(m_hWnd, &ti.rect);
            if (!ti.uId && !(ti.uFlags & TTF_IDISHWND)) ti.uId = (UINT_PTR)nHit;
            if (!ti.lpszText) ti.lpszText = LPSTR_TEXTCALLBACKW;
            ::SendMessageW(st.hToolTip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
            // An override of OnToolHitTest that supplies its own text must allocate it with
            // malloc. The pointer is cleared next, so lastTool does not keep freed memory.
            if (ti.lpszText != LPSTR_TEXTCALLBACKW) free(ti.lpszText);  // the control keeps its own copy
            ti.lpszText = nullptr;
            st.lastTool = ti;
            st.nLastHit = nHit;
            st.pLastHitWnd = this;
        }
    } else if (ti.lpszText && ti.lpszText != LPSTR_TEXTCALLBACKW) {
        // The hit test runs for each mouse message and may allocate a text each time. For an
        // unchanged hit that text is not needed.
        free(ti.lpszText);
    }
    if (st.nLastHit == -1) return;
    // A copy is changed, since the original message still has to be dispatched to its own window.
    MSG relay = *pMsg;
    if (!(st.lastTool.uFlags & TTF_IDISHWND) && relay.hwnd != m_hWnd) {
        // A tool of this window's client area: the event in this window's coordinates.
        relay.hwnd = m_hWnd;
        relay.lParam = MAKELPARAM(pt.x, pt.y);
    }
    ::SendMessageW(st.hToolTip, TTM_RELAYEVENT, 0, (LPARAM)&relay);
}

// Asks the innermost window first and then its parents, passing over windows without a permanent
// object. The stop window is still asked before the walk ends; with a null stop the walk goes on
// until there is no parent.
BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg)
{
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        CWnd* p = FromHandlePermanent(h);
        if (p && p->PreTranslateMessage(pMsg)) return TRUE;
        if (h == hWndStop) break;
    }
    return FALSE;
}

BOOL CWnd::PreTranslateInput(MSG* pMsg)
{
    if ((pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) &&
        (pMsg->message < WM_MOUSEFIRST || pMsg->message > WM_MOUSELAST))
        return FALSE;
    // TRUE means that IsDialogMessageW has already processed the message, so the caller must not
    // dispatch it.
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

INT_PTR CWnd::OnToolHitTest(CPoint point, TOOLINFOW* pTI) const
{
    // The child control under the point, with its id as the tool.
    HWND hChild = ::ChildWindowFromPointEx(m_hWnd, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!hChild || hChild == m_hWnd) return -1;
    INT_PTR nHit = ::GetDlgCtrlID(hChild);
    if (pTI && pTI->cbSize >= sizeof(TTTOOLINFOW) - sizeof(void*)) {
        pTI->hwnd = m_hWnd;
        // With TTF_IDISHWND the tool is identified by the child's window handle; the control id
        // serves only as the hit number that is returned.
        pTI->uId = (UINT_PTR)hChild;
        pTI->uFlags |= TTF_IDISHWND;
        pTI->lpszText = LPSTR_TEXTCALLBACKW;
    }
    return nHit;
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep)
{
    for (HWND h = ::GetTopWindow(m_hWnd); h; h = ::GetNextWindow(h, GW_HWNDNEXT)) {
        ::SendMessageW(h, message, wParam, lParam);
        if (bDeep && ::GetTopWindow(h)) {
            // Borrows the handle for the recursion without entering it in the maps. It is set to
            // null again before the destructor runs, which would otherwise destroy the window.
            CWnd tmp;
            tmp.m_hWnd = h;
            tmp.SendMessageToDescendants(message, wParam, lParam, bDeep);
            tmp.m_hWnd = nullptr;
        }
    }
}

// ---------------------------------------------------------------- modal loop
int CWnd::RunModalLoop(DWORD dwFlags)
{
    (void)dwFlags;
    BOOL bIdle = TRUE;
    // A window created hidden is shown when the queue first runs dry or after the first message,
    // whichever comes sooner, so that its set-up is not seen on screen.
    BOOL bShowIdle = !(GetStyle() & WS_VISIBLE);
    m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
    MSG msg;
    for (;;) {
        while (bIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (bShowIdle) {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                bShowIdle = FALSE;
            }
            bIdle = FALSE;
        }
        // Showing the window may already have ended the loop. Testing here avoids waiting in
        // GetMessageW for a message that may not come.
        if (!ContinueModal()) break;
        do {
            if (!AfxPumpMessage()) {
                // This loop has taken WM_QUIT out of the queue. It is posted again so that the
                // outer loop ends too, and -1 tells the caller that no result was chosen.
                AfxPostQuitMessage(0);
                m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
                return -1;
            }
            // The message just handled may have destroyed the window, hence the test of the
            // handle.
            if (bShowIdle && m_hWnd) {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                bShowIdle = FALSE;
            }
            // Tested after each message, since any of them may have called EndModalLoop; messages
            // still waiting are left to the outer loop.
            if (!ContinueModal()) goto ExitModal;
            bIdle = TRUE;
        } while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    }
ExitModal:
    m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
    return m_nModalResult;
}

void CWnd::EndModalLoop(int nResult)
{
    m_nModalResult = nResult;
    if (m_nFlags & WF_CONTINUEMODAL) {
        // The loop may be blocked in GetMessageW and would not notice the cleared flag, so an
        // empty message is posted to wake it. A second call before the loop has ended only
        // replaces the result.
        m_nFlags &= ~WF_CONTINUEMODAL;
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
    }
}

// ---------------------------------------------------------------- helpers
void CWnd::GetWindowText(CString& rString) const
{
    int n = ::GetWindowTextLengthW(m_hWnd);
    // The extra character is for the terminating null. The reported length may be larger than the
    // real one, so the string is cut to the count actually copied.
    LPWSTR p = rString.GetBufferSetLength(n + 1);
    int got = ::GetWindowTextW(m_hWnd, p, n + 1);
    rString.ReleaseBuffer(got > 0 ? got : 0);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const
{
    HWND h = ::GetDlgItem(m_hWnd, nID);
    rString.Empty();
    // A missing control gives an empty string and 0, the same as a control without text.
    if (!h) return 0;
    int n = ::GetWindowTextLengthW(h);
    LPWSTR p = rString.GetBufferSetLength(n + 1);
    int got = ::GetWindowTextW(h, p, n + 1);
    rString.ReleaseBuffer(got > 0 ? got : 0);
    return rString.GetLength();
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    // A null pWndInsertAfter has the value of HWND_TOP, so the window moves to the front unless
    // nFlags contains SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
}

// A RECT is laid out as two points, so the upper left and the lower right corner are converted one
// after the other, in place.
void CWnd::ClientToScreen(LPRECT lpRect) const
{
    ::ClientToScreen(m_hWnd, (LPPOINT)lpRect);
    ::ClientToScreen(m_hWnd, ((LPPOINT)lpRect) + 1);
}

void CWnd::ScreenToClient(LPRECT lpRect) const
{
    ::ScreenToClient(m_hWnd, (LPPOINT)lpRect);
    ::ScreenToClient(m_hWnd, ((LPPOINT)lpRect) + 1);
}

// Enlarges the client rectangle in place by the borders and caption that the window's present
// styles call for. A menu bar is not counted.
void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT)
{
    ::AdjustWindowRectEx(lpClientRect, GetStyle(), FALSE, GetExStyle());
}

// A window that is not a child is its own result. The object may be a temporary one, since it
// comes from FromHandle.
CWnd* CWnd::GetTopLevelParent() const
{
    HWND h = m_hWnd;
    while (h && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
    return FromHandle(h);
}

HWND CWnd::GetSafeOwner_(HWND hParent, HWND* pWndTop)
{
    HWND hWnd = hParent;
    if (!hWnd) {
        CWnd* pMain = AfxGetMainWnd();
        hWnd = pMain->GetSafeHwnd();
        // Before a main window exists (a start-up dialog), the thread's active window.
        if (!hWnd) hWnd = ::GetActiveWindow();
    }
    while (hWnd && (::GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD)) hWnd = ::GetParent(hWnd);
    HWND hWndTop = hWnd;
    // Reports the top-level window before the popup step below. With dialog D open over main
    // window M and no parent given, this receives M while the function returns D.
    if (pWndTop) *pWndTop = hWndTop;
    // Without an explicit parent the owner is the main window's active popup (a dialog on top).
    if (!hParent && hWnd) hWnd = ::GetLastActivePopup(hWnd);
    return hWnd;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD style = GetStyle();
    // A bit named in both arguments ends up set. FALSE in the next line means that nothing had to
    // change, not that the call failed.
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, (LONG_PTR)newStyle);
    // Windows keeps frame data cached, so a change that affects the frame needs SWP_FRAMECHANGED
    // in nFlags to show.
    if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD style = GetExStyle();
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, (LONG_PTR)newStyle);
    if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner)
{
    DWORD style = GetStyle();
    HWND hCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
    // Without an alternate owner a child is centred in its parent and any other window over its
    // owner.
    if (!hCenter) hCenter = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    CRect rcDlg;
    GetWindowRect(&rcDlg);
    CRect rcArea, rcCenter;
    if (!(style & WS_CHILD)) {
        HMONITOR hMon = ::MonitorFromWindow(hCenter ? hCenter : m_hWnd, MONITOR_DEFAULTTONEAREST);
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        ::GetMonitorInfoW(hMon, &mi);
        rcArea = mi.rcWork;
        // A hidden or minimised owner has no useful position on screen, so the window is then
        // centred in the monitor's work area.
        if (hCenter && ::IsWindowVisible(hCenter) && !::IsIconic(hCenter))
            ::GetWindowRect(hCenter, &rcCenter);
        else
            rcCenter = rcArea;
    } else {
        // A child is positioned in its parent's client coordinates, so both rectangles are brought
        // into that system.
        HWND hParent = ::GetParent(m_hWnd);
        ::GetClientRect(hParent, &rcArea);
        ::GetClientRect(hCenter, &rcCenter);
        ::MapWindowPoints(hCenter, hParent, (LPPOINT)&rcCenter, 2);
    }
    // With a centre area from 100 to 900 and a window 300 wide, x is 500 - 150 = 350.
    int x = (rcCenter.left + rcCenter.right) / 2 - rcDlg.Width() / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - rcDlg.Height() / 2;
    // The right edge is corrected before the left, and the bottom before the top. A window 1200
    // wide in an area from 0 to 1000 first gets x = -200 and then 0, so its upper left corner with
    // the caption stays visible.
    if (x + rcDlg.Width() > rcArea.right) x = rcArea.right - rcDlg.Width();
    if (x < rcArea.left) x = rcArea.left;
    if (y + rcDlg.Height() > rcArea.bottom) y = rcArea.bottom - rcDlg.Height();
    if (y < rcArea.top) y = rcArea.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The device context is borrowed from the window: each GetDC or GetWindowDC needs its ReleaseDC on
// the same window.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* pDC) { return ::ReleaseDC(m_hWnd, pDC->GetSafeHdc()); }

void CWnd::DragAcceptFiles(BOOL bAccept)
{
    ModifyStyleEx(bAccept ? 0 : WS_EX_ACCEPTFILES, bAccept ? WS_EX_ACCEPTFILES : 0);
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType)
{
    CString caption = lpszCaption ? CString(lpszCaption) : AfxGetAppTitle();
    return OrvMessageBox(m_hWnd, lpszText, caption, nType, 0);
}

// ---------------------------------------------------------------- default handlers
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
    ON_WM_DRAWITEM()
    ON_WM_MEASUREITEM()
    ON_WM_CTLCOLOR()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

int CWnd::OnCreate(LPCREATESTRUCT) { return (int)Default(); }
// The handlers in this group are the base versions that a derived handler calls to continue with
// normal processing. They ignore their parameters because Default takes the message from the
// thread's record.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return (BOOL)Default(); }

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT)
{
    LRESULT lResult = 0;
    // The control may choose its own colours first. Only if it has no object or no reflected
    // handler does the default brush apply.
    if (pWnd && pWnd->m_hWnd != m_hWnd && ReflectLastMsg(pWnd->m_hWnd, &lResult)) return (HBRUSH)lResult;
    return (HBRUSH)Default();
}

void CWnd::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct)
{
    // For a menu item hwndItem holds a menu handle instead of a window, so there is no control to
    // reflect to.
    if (nIDCtl != 0 && lpDrawItemStruct->CtlType != ODT_MENU && ReflectLastMsg(lpDrawItemStruct->hwndItem)) return;
    Default();
}

void CWnd::OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct)
{
    if (nIDCtl != 0 && lpMeasureItemStruct->CtlType != ODT_MENU) {
        // This structure carries no window handle, so the control is looked up by its id.
        HWND hCtl = ::GetDlgItem(m_hWnd, nIDCtl);
        if (hCtl && ReflectLastMsg(hCtl)) return;
    }
    Default();
}

void CWnd::OnHScroll(UINT, UINT, CScrollBar* pScrollBar)
{
    // A null pScrollBar means the window's own scroll bar, and there is no control that could
    // handle the message.
    if (pScrollBar && ReflectLastMsg(pScrollBar->m_hWnd)) return;
    Default();
}

void CWnd::OnVScroll(UINT, UINT, CScrollBar* pScrollBar)
{
    if (pScrollBar && ReflectLastMsg(pScrollBar->m_hWnd)) return;
    Default();
}

void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnSizing(UINT, LPRECT) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnNcLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnNcMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return (BOOL)Default(); }
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) { return (int)Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
void CWnd::OnNcPaint() { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
BOOL CWnd::OnQueryEndSession() { return (BOOL)Default(); }
void CWnd::OnEndSession(BOOL) { Default(); }
UINT CWnd::OnPowerBroadcast(UINT, LPARAM) { return (UINT)Default(); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return (BOOL)Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return (HCURSOR)Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return (BOOL)Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnActivateApp(BOOL, DWORD) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnDropFiles(HDROP) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnSettingChange(UINT, LPCWSTR) { Default(); }
void CWnd::OnSysColorChange() { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnCancelMode() { Default(); }
UINT CWnd::OnGetDlgCode() { return (UINT)Default(); }
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
void CWnd::OnMenuSelect(UINT, UINT, HMENU) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return (BOOL)Default(); }
void CWnd::OnParentNotify(UINT, LPARAM) { Default(); }

// ---------------------------------------------------------------- menus
CMenu* CMenu::FromHandle(HMENU h)
{
    if (!h) return nullptr;
    static std::mutex lock;
    static std::unordered_map<HMENU, CMenu*> temps;
    // The lock covers both the search and the insertion, so two threads asking for the same handle
    // get the same wrapper. Unlike temporary windows, these wrappers are not deleted in idle time.
    std::lock_guard<std::mutex> g(lock);
    auto it = temps.find(h);
    if (it != temps.end()) return it->second;
    CMenu* p = new CMenu;
    p->m_hMenu = h;
    temps.emplace(h, p);
    return p;
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect)
{
    (void)lpRect;
    // The window receives the menu's messages, including the WM_COMMAND for the chosen item. If
    // nFlags contains TPM_RETURNCMD, the return value is the chosen id, or 0 when nothing was
    // chosen.
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd->GetSafeHwnd(), nullptr);
}
