/*
 * Checks on a real BUTTON window that a wrapper object can take over its messages and hand them
 * back. The test attaches one object, expects a second to be refused, sends handled and unhandled
 * messages through the first, detaches it, then attaches it again so that destroying the parent
 * exercises the final callback.
 */
#include <gtest/gtest.h>

#include "atlwin.h"

namespace {

class CHoverButton : public CWindowImpl<CHoverButton> {
public:
    int moves = 0;
    int finals = 0;

    BEGIN_MSG_MAP(CHoverButton)
        MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        MESSAGE_HANDLER(WM_APP + 5, OnAsk)
    END_MSG_MAP()

    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ++moves;
        bHandled = FALSE;  // the button still sees it
        return 0;
    }
    LRESULT OnAsk(UINT, WPARAM w, LPARAM, BOOL&) { return (LRESULT)w * 3; }
    void OnFinalMessage(HWND) override { ++finals; }
};

TEST(AtlWindowTest, SubclassHandlesAndRestores)
{
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND button = ::CreateWindowExW(0, L"BUTTON", L"Close", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 60, 20, parent,
                                    (HMENU)2, nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    // Read before subclassing, so the check after UnsubclassWindow has the button's own procedure
    // to compare with.
    WNDPROC original = (WNDPROC)::GetWindowLongPtrW(button, GWLP_WNDPROC);

    CHoverButton b;
    ASSERT_TRUE(b.SubclassWindow(button));
    CHoverButton other;
    EXPECT_FALSE(other.SubclassWindow(button)) << "one object per window";
    EXPECT_TRUE(b.IsSubclassed());
    // OnAsk triples wParam, 7 * 3 = 21, so this shows that the handler's return value reaches the
    // sender.
    EXPECT_EQ(b.SendMessage(WM_APP + 5, 7), 21);
    b.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(b.moves, 1);
    b.SendMessage(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(b.SendMessage(BM_GETCHECK), BST_CHECKED) << "unhandled messages keep the button's behaviour";
    CString text;
    b.GetWindowText(text);
    EXPECT_EQ(text, L"Close");

    EXPECT_EQ(b.UnsubclassWindow(), button);
    EXPECT_EQ((WNDPROC)::GetWindowLongPtrW(button, GWLP_WNDPROC), original);

    // Attached again because the callback is tied to the window's destruction, and destroying the
    // parent destroys its child button too. A count of 1 also means the earlier detach did not
    // trigger it.
    ASSERT_TRUE(b.SubclassWindow(button));
    ::DestroyWindow(parent);
    EXPECT_EQ(b.finals, 1) << "OnFinalMessage after WM_NCDESTROY";
    EXPECT_EQ(b.m_hWnd, nullptr);
}

}  // namespace
