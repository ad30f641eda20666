// Windows outside dialogs: the handle map, message maps with inheritance, command routing through
// OnCmdMsg, update handlers, notifications and self-deleting windows.
#include <gtest/gtest.h>

#include "afxwin.h"

#include <vector>

namespace {

// The system hands out this number at run time, so it cannot be a compile-time constant like
// WM_APP + 1. The message map and the test both go through this variable.
const UINT kRegistered = ::RegisterWindowMessageW(L"OrvFrameworkTestMessage");
// The range includes both ends, so 606 is the first id past it.
const UINT ID_FIRST = 500, ID_RANGE_LO = 600, ID_RANGE_HI = 605, ID_ROUTED = 700, ID_NOBODY = 701;

// Stands in for a document or application object further down a command route.
class CRouteTarget : public CCmdTarget {
public:
    std::vector<UINT> commands;
    int updates = 0;

protected:
    void OnRouted() { commands.push_back(ID_ROUTED); }
    // Disabling is the opposite of what a command with a handler gets by default, so the probe can
    // tell this decision from the default one.
    void OnUpdateRouted(CCmdUI* pCmdUI) { ++updates; pCmdUI->Enable(FALSE); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRouteTarget, CCmdTarget)
    ON_COMMAND(ID_ROUTED, &CRouteTarget::OnRouted)
    ON_UPDATE_COMMAND_UI(ID_ROUTED, &CRouteTarget::OnUpdateRouted)
END_MESSAGE_MAP()

class CBaseWnd : public CWnd {
public:
    std::vector<UINT> log;

protected:
    void OnFirst() { log.push_back(ID_FIRST); }
    // The offset keeps timer ids apart from command ids in the shared log: timer 9 is logged as
    // 0x1009.
    afx_msg void OnTimer(UINT_PTR id) { log.push_back(0x1000 + (UINT)id); }
    DECLARE_MESSAGE_MAP()
};

// CTestWnd's map names this class as its base, so whatever finds no entry there is looked up here
// next, and then in CWnd.
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
    ON_COMMAND(ID_FIRST, &CBaseWnd::OnFirst)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class CTestWnd : public CBaseWnd {
public:
    // Borrowed, not owned. While it is null, commands the window does not handle stop here.
    CRouteTarget* route = nullptr;
    int created = 0;
    int notifies = 0;
    LRESULT notifyResult = 0;
    WPARAM lastW = 0;

    // The window's own maps come first and the route is asked only if they decline. Commands and
    // update queries both pass through this function, so one override extends the route for both.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override
    {
        if (CBaseWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
        return route && route->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    }

protected:
    // The base result is passed on because WM_CREATE answers with -1 to refuse the window.
    afx_msg int OnCreate(LPCREATESTRUCT cs)
    {
        ++created;
        return CBaseWnd::OnCreate(cs);
    }
    void OnRange(UINT id) { log.push_back(id); }
    // Doubling the argument shows that the parameter arrives and the return value gets back to the
    // sender: 21 comes back as 42.
    LRESULT OnRegistered(WPARAM w, LPARAM l) { lastW = w; return l * 2; }
    LRESULT OnPlain(WPARAM w, LPARAM) { lastW = w; return 77; }
    // The sender of WM_NOTIFY gets the value stored through r. notifyResult, in spite of its name,
    // keeps the id of the control that sent it.
    void OnNotifyClick(NMHDR* p, LRESULT* r) { ++notifies; *r = 5; notifyResult = (LRESULT)p->idFrom; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestWnd, CBaseWnd)
    ON_WM_CREATE()
    ON_COMMAND_RANGE(ID_RANGE_LO, ID_RANGE_HI, &CTestWnd::OnRange)
    ON_REGISTERED_MESSAGE(kRegistered, &CTestWnd::OnRegistered)
    ON_MESSAGE(WM_APP + 1, &CTestWnd::OnPlain)
    ON_NOTIFY(NM_CLICK, 42, &CTestWnd::OnNotifyClick)
END_MESSAGE_MAP()

class CSelfDeleting : public CWnd {
public:
    // Static, because the object no longer exists when the test reads the count.
    static int deleted;
    ~CSelfDeleting() override { ++deleted; }
    // Objects of this class must come from new, and the pointer is dead once the window has been
    // destroyed.
    void PostNcDestroy() override { delete this; }
};
int CSelfDeleting::deleted = 0;

class CmdUIProbe : public CCmdUI {
public:
    // -1 means that Enable was not called at all, as opposed to 0 for disabled and 1 for enabled.
    int enabled = -1;
    // This replaces the base version, so it has to set m_bEnableChanged itself to show that a
    // decision was made.
    void Enable(BOOL bOn) override { enabled = bOn; m_bEnableChanged = TRUE; }
};

TEST(WindowTest, MessageMapsRouteCommandsAndMessages)
{
    CTestWnd wnd;
    CRouteTarget route;
    wnd.route = &route;
    ASSERT_TRUE(wnd.CreateEx(0, AfxRegisterWndClass(0), L"test", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr));
    EXPECT_EQ(wnd.created, 1) << "WM_CREATE reaches the object";
    // The object created this window, so both lookups return that very object and not a temporary
    // one.
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    EXPECT_EQ(CWnd::FromHandle(wnd.m_hWnd), &wnd);

    // A handled WM_COMMAND returns 1 and an unhandled one 0. The high word of w is 0 for a menu
    // and 1 for an accelerator; ON_COMMAND accepts both, and l is 0 because no control is
    // involved.
    struct Case {
        const char* name;
        UINT msg;
        WPARAM w;
        LPARAM l;
        LRESULT result;
        std::vector<UINT> log;
    } cases[] = {
        {"menu command of the base map", WM_COMMAND, ID_FIRST, 0, 1, {ID_FIRST}},
        {"accelerator command", WM_COMMAND, MAKEWPARAM(ID_FIRST, 1), 0, 1, {ID_FIRST}},
        {"command range", WM_COMMAND, ID_RANGE_LO + 3, 0, 1, {ID_RANGE_LO + 3}},
        {"outside the range", WM_COMMAND, ID_RANGE_HI + 1, 0, 0, {}},
        {"timer of the base map", WM_TIMER, 9, 0, 0, {0x1009}},
        {"registered message", kRegistered, 3, 21, 42, {}},
        {"ON_MESSAGE", WM_APP + 1, 8, 0, 77, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so the expected log lists only what that row caused.
        wnd.log.clear();
        EXPECT_EQ(wnd.SendMessage(c.msg, c.w, c.l), c.result);
        EXPECT_EQ(wnd.log, c.log);
    }

    // A command nobody in the window handles goes down the route.
    wnd.SendMessage(WM_COMMAND, ID_ROUTED, 0);
    EXPECT_EQ(route.commands, std::vector<UINT>{ID_ROUTED});

    CmdUIProbe ui;
    ui.m_nID = ID_ROUTED;
    // TRUE asks for the command to be disabled when no handler is found; ID_NOBODY below depends
    // on it.
    ui.DoUpdate(&wnd, TRUE);
    EXPECT_EQ(route.updates, 1);
    EXPECT_EQ(ui.enabled, 0) << "the update handler down the route decides";
    CmdUIProbe none;
    none.m_nID = ID_NOBODY;
    none.DoUpdate(&wnd, TRUE);
    EXPECT_EQ(none.enabled, 0) << "a command without handler is disabled";
    CmdUIProbe handled;
    handled.m_nID = ID_FIRST;
    handled.DoUpdate(&wnd, TRUE);
    EXPECT_EQ(handled.enabled, 1) << "a command with a handler is enabled (again, after an earlier disable)";

    // The NM_ codes are negative while the field is unsigned, hence the cast.
    NMHDR hdr{wnd.m_hWnd, 42, (UINT)NM_CLICK};
    // hwndFrom is a window without an object of its own, so nothing is reflected.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, wnd.m_hWnd, (HMENU)42, nullptr, nullptr);
    hdr.hwndFrom = other;
    EXPECT_EQ(wnd.SendMessage(WM_NOTIFY, 42, (LPARAM)&hdr), 5);
    EXPECT_EQ(wnd.notifies, 1);
    // For a child window the menu argument carries the control id. No ON_NOTIFY entry names 43, so
    // the result is 0 and the count stays at 1.
    HWND other43 = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, wnd.m_hWnd, (HMENU)43, nullptr, nullptr);
    NMHDR hdr43{other43, 43, (UINT)NM_CLICK};
    EXPECT_EQ(wnd.SendMessage(WM_NOTIFY, 43, (LPARAM)&hdr43), 0);
    EXPECT_EQ(wnd.notifies, 1);

    // The framework owns this object. Asking again gives the same pointer until the temporary map
    // is emptied, so the test must not delete it.
    CWnd* temp = CWnd::FromHandle(other);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(other), nullptr) << "a temporary object is not in the permanent map";
    EXPECT_EQ(CWnd::FromHandle(other), temp);

    // Kept aside because destroying the window clears m_hWnd, and the lookup afterwards still
    // needs the old handle.
    HWND h = wnd.m_hWnd;
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_hWnd, nullptr) << "the object forgets its window at WM_NCDESTROY";
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    // Comes last, since it frees the temporary objects and leaves temp dangling.
    CWnd::DeleteTempMap();
}

// A child control that takes its own notifications back from the parent.
class CNotifyingChild : public CWnd {
public:
    int clicks = 0;
    int dblClicks = 0;

protected:
    // The child answers 11 and the parent 22 or 33, so the result alone tells whose handler had
    // the last word.
    void OnClick(NMHDR*, LRESULT* r) { ++clicks; *r = 11; }
    BOOL OnDblClk(NMHDR*, LRESULT*) { ++dblClicks; return FALSE; }  // the parent may look too
    DECLARE_MESSAGE_MAP()
};
// A plain reflect handler ends the matter by running; with the _EX form the handler's return value
// decides whether the parent's map is tried.
BEGIN_MESSAGE_MAP(CNotifyingChild, CWnd)
    ON_NOTIFY_REFLECT(NM_CLICK, &CNotifyingChild::OnClick)
    ON_NOTIFY_REFLECT_EX(NM_DBLCLK, &CNotifyingChild::OnDblClk)
END_MESSAGE_MAP()

class CNotifyParent : public CWnd {
public:
    int clicks = 0;
    int dblClicks = 0;

protected:
    void OnClick(NMHDR*, LRESULT* r) { ++clicks; *r = 22; }
    void OnDblClk(NMHDR*, LRESULT* r) { ++dblClicks; *r = 33; }
    DECLARE_MESSAGE_MAP()
};
// 77 must match the id the child is created with in the test.
BEGIN_MESSAGE_MAP(CNotifyParent, CWnd)
    ON_NOTIFY(NM_CLICK, 77, &CNotifyParent::OnClick)
    ON_NOTIFY(NM_DBLCLK, 77, &CNotifyParent::OnDblClk)
END_MESSAGE_MAP()

TEST(WindowTest, ReflectedNotifications)
{
    CNotifyParent parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
    CNotifyingChild child;
    ASSERT_TRUE(child.Create(nullptr, L"child", WS_VISIBLE, CRect(0, 0, 20, 20), &parent, 77));
    NMHDR click{child.m_hWnd, 77, (UINT)NM_CLICK};
    // Sent to the parent, as a real control would do. The parent finds the child object through
    // hwndFrom and offers it the notification before using its own map.
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 77, (LPARAM)&click), 11);
    EXPECT_EQ(child.clicks, 1);
    EXPECT_EQ(parent.clicks, 0) << "the child took the notification";
    NMHDR dbl{child.m_hWnd, 77, (UINT)NM_DBLCLK};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 77, (LPARAM)&dbl), 33);
    EXPECT_EQ(child.dblClicks, 1);
    EXPECT_EQ(parent.dblClicks, 1) << "an _EX handler that returns FALSE passes it on";
    parent.DestroyWindow();
    EXPECT_EQ(child.m_hWnd, nullptr) << "children go with their parent";
}

// Tool tips of the child controls, with the texts from a hit test.
class CTipWnd : public CWnd {
public:
    // Mutable because OnToolHitTest is const but still has to count its calls.
    mutable int hitTests = 0;
    INT_PTR OnToolHitTest(CPoint point, TOOLINFOW* pTI) const override
    {
        ++hitTests;
        INT_PTR nHit = CWnd::OnToolHitTest(point, pTI);
        // The text is a heap copy because, by MFC's convention, the framework releases lpszText
        // with free; a literal would not survive that.
        if (nHit != -1 && pTI) pTI->lpszText = _wcsdup(nHit == 51 ? L"First button" : L"Second button");
        return nHit;
    }
};

TEST(WindowTest, ToolTipsFollowTheHitTest)
{
    // Registers the common control classes, the tool tip class among them, before a tip window is
    // needed.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    CTipWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, L"tips", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, nullptr));
    HWND b1 = ::CreateWindowExW(0, L"BUTTON", L"1", WS_CHILD | WS_VISIBLE, 0, 0, 50, 30, wnd.m_hWnd, (HMENU)51, nullptr, nullptr);
    HWND b2 = ::CreateWindowExW(0, L"BUTTON", L"2", WS_CHILD | WS_VISIBLE, 100, 0, 50, 30, wnd.m_hWnd, (HMENU)52, nullptr, nullptr);
    wnd.EnableToolTips(TRUE);
    // x and y are screen coordinates and go into the message's pt. The window sits at 50, 50
    // without a border, so 50 + 110 is client x 110, inside the second button, which spans 100 to
    // 149.
    auto move = [&](HWND target, int x, int y) {
        MSG msg{target, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), ::GetTickCount(), {x, y}};
        return wnd.PreTranslateMessage(&msg);
    };
    // The tip is expected to hold one tool at a time, so any other count returns a marker text
    // that fails the comparison.
    auto toolText = [&]() {
        HWND tip = CWnd::GetToolTipWindow();
        if (!tip || ::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0) != 1) return CString(L"<no single tool>");
        wchar_t text[80] = {0};
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.lpszText = text;
        ::SendMessageW(tip, TTM_ENUMTOOLSW, 0, (LPARAM)&ti);
        return CString(text);
    };
    // FALSE means the mouse move is only observed and still goes on to its target.
    EXPECT_FALSE(move(b1, 50 + 10, 50 + 10));
    EXPECT_EQ(toolText(), L"First button");
    // A move within the same button must cost exactly one more hit test, not skip it or repeat it.
    int before = wnd.hitTests;
    move(b1, 50 + 12, 50 + 10);
    EXPECT_EQ(wnd.hitTests, before + 1);
    EXPECT_EQ(toolText(), L"First button") << "the same tool stays";
    move(b2, 50 + 110, 50 + 10);
    EXPECT_EQ(toolText(), L"Second button");
    move(wnd.m_hWnd, 50 + 180, 50 + 80);
    EXPECT_EQ(::SendMessageW(CWnd::GetToolTipWindow(), TTM_GETTOOLCOUNT, 0, 0), 0) << "no tool over the empty area";
    wnd.EnableToolTips(FALSE);
    wnd.DestroyWindow();
}

TEST(WindowTest, SubclassAndSelfDeletingWindows)
{
    HWND h = ::CreateWindowExW(0, L"STATIC", L"plain", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Remembered so that the end of the block can show the control got its own procedure back.
    WNDPROC original = (WNDPROC)::GetWindowLongPtrW(h, GWLP_WNDPROC);
    {
        CBaseWnd sub;
        ASSERT_TRUE(sub.SubclassWindow(h));
        ::SendMessageW(h, WM_TIMER, 3, 0);
        EXPECT_EQ(sub.log, std::vector<UINT>{0x1003});
        CString text;
        sub.GetWindowText(text);
        EXPECT_EQ(text, L"plain") << "unhandled messages reach the control's own procedure";
        // The window already belongs to sub, so a second object is refused.
        CBaseWnd second;
        EXPECT_FALSE(second.SubclassWindow(h)) << "one object per window";
        // Must happen before sub goes out of scope: as the next block shows, an object still
        // attached destroys its window.
        EXPECT_EQ(sub.UnsubclassWindow(), h);
    }
    EXPECT_EQ((WNDPROC)::GetWindowLongPtrW(h, GWLP_WNDPROC), original);
    ::DestroyWindow(h);

    HWND orphan = nullptr;
    {
        CBaseWnd shortLived;
        ASSERT_TRUE(shortLived.CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
        // Copied out, since the object that holds the handle is gone at the closing brace.
        orphan = shortLived.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(orphan)) << "an object that goes takes its window with it";

    CSelfDeleting::deleted = 0;
    // Has no matching delete: destroying the window leads to PostNcDestroy, which deletes the
    // object. Afterwards p may not be used, so only the static counter is checked.
    CSelfDeleting* p = new CSelfDeleting;
    ASSERT_TRUE(p->CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    ::DestroyWindow(p->m_hWnd);
    EXPECT_EQ(CSelfDeleting::deleted, 1) << "PostNcDestroy runs after the window is gone";
}

}  // namespace
