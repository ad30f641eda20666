// Footer buttons and bar on a real dialog: the layout's widths and order, the stretched face,
// the face and caption colour by state, the focus rectangle, records for other controls, and
// hover with the real pointer (one redraw on entry, none inside, the normal face after the leave).
#include <gtest/gtest.h>

#include "afxwin.h"
#include "footer_button.h"
#include "footer_res.h"
#include "uidriver/uidriver.h"

#include <map>
#include <vector>

namespace {

const COLORREF kNormalFace = RGB(0xD6, 0xDB, 0xE9), kNormalEdge = RGB(0x5A, 0x6E, 0x96);
const COLORREF kHotFace = RGB(0xB4, 0xD2, 0xF5);
const COLORREF kPressedFace = RGB(0x6E, 0x8C, 0xC8), kPressedEdge = RGB(0x14, 0x28, 0x64);

void UseSkin(UINT normal = IDB_FOOTER_NORMAL)
{
    FooterSkin.hInstance = ::GetModuleHandleW(nullptr);
    FooterSkin.nNormalBitmap = normal;
    FooterSkin.nHotBitmap = IDB_FOOTER_HOT;
    FooterSkin.nPressedBitmap = IDB_FOOTER_PRESSED;
}

// A button whose caption width the test chooses.
class FixedWidthButton : public vorUiVista::FooterButton {
public:
    int width = 0;
    int GetTextWidth() override { return width; }
};

class CFooterDlg : public CDialog {
public:
    CFooterDlg() : CDialog(IDD_FOOTER) {}
    vorUiVista::FooterButton advanced, close, spacer;
    FooterBar bar;
    std::map<int, int> draws;  // WM_DRAWITEM per control id

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        advanced.SubclassWindow(::GetDlgItem(m_hWnd, IDC_ADVANCED));
        close.SubclassWindow(::GetDlgItem(m_hWnd, IDCANCEL));
        spacer.SubclassWindow(::GetDlgItem(m_hWnd, IDC_SPACER));
        bar.SetMiddle(&spacer);
        bar.AddRight(&close);
        bar.AddRight(&advanced);
        CRect r;
        GetClientRect(&r);
        bar.Layout(r.left, r.right, r.bottom);
        return TRUE;
    }
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDIS)
    {
        ++draws[nIDCtl];
        bar.DrawItem(lpDIS);
    }
    void OnCancel() override {}  // the tests close it themselves
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CFooterDlg, CDialog)
    ON_WM_DRAWITEM()
END_MESSAGE_MAP()

CRect ClientRectOf(HWND h, HWND parent)
{
    CRect r;
    ::GetWindowRect(h, &r);
    ::MapWindowPoints(nullptr, parent, (LPPOINT)&r, 2);
    return r;
}

COLORREF ScreenPixel(int x, int y)
{
    HDC dc = ::GetDC(nullptr);
    COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(nullptr, dc);
    return c;
}

class Footer : public ::testing::Test {
protected:
    void SetUp() override { UseSkin(); }
};

TEST_F(Footer, LayoutWidthsOrderAndMiddle)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), L"bar", WS_POPUP, 0, 0, 600, 100, nullptr, nullptr));
    struct Row {
        int textWidth, width;
    } rows[] = {{0, 67}, {50, 67}, {51, 67}, {52, 68}, {100, 116}};
    for (const Row& r : rows) {
        HWND h = ::CreateWindowExW(0, L"BUTTON", L"x", WS_CHILD | BS_PUSHBUTTON, 0, 0, 10, 10, parent.m_hWnd, nullptr,
                                   nullptr, nullptr);
        FixedWidthButton b;
        ASSERT_TRUE(b.SubclassWindow(h));
        b.width = r.textWidth;
        FooterBar bar;
        bar.AddLeft(&b);
        bar.Layout(0, 600, 100);
        CRect rc = ClientRectOf(h, parent.m_hWnd);
        EXPECT_EQ(r.width, rc.Width()) << r.textWidth;
        EXPECT_EQ(21, rc.Height());
        EXPECT_EQ(79, rc.top);
        ::DestroyWindow(h);
    }

    // Right list Cancel then Advanced: Cancel rightmost; the middle fills the gap from the left.
    HWND hc = ::CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    HWND ha = ::CreateWindowExW(0, L"BUTTON", L"Advanced", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    HWND hm = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    FixedWidthButton cancel, advanced, middle;
    cancel.width = 40;
    advanced.width = 60;
    ASSERT_TRUE(cancel.SubclassWindow(hc) && advanced.SubclassWindow(ha) && middle.SubclassWindow(hm));
    FooterBar bar;
    bar.AddRight(&cancel);
    bar.AddRight(&advanced);
    bar.SetMiddle(&middle);
    bar.Layout(0, 600, 100);
    EXPECT_EQ(CRect(533, 79, 600, 100), ClientRectOf(hc, parent.m_hWnd));
    EXPECT_EQ(CRect(457, 79, 533, 100), ClientRectOf(ha, parent.m_hWnd));
    EXPECT_EQ(CRect(0, 79, 457, 100), ClientRectOf(hm, parent.m_hWnd));

    // Without its normal bitmap the footer has no height: the buttons sit on the bottom edge.
    UseSkin(4242);
    bar.Layout(0, 600, 100);
    EXPECT_EQ(CRect(533, 100, 600, 100), ClientRectOf(hc, parent.m_hWnd));
    UseSkin();
    parent.DestroyWindow();
}

TEST_F(Footer, SubclassingMakesAnyButtonOwnerDrawnAtFooterHeight)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), L"p", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr));
    for (DWORD type : {(DWORD)BS_PUSHBUTTON, (DWORD)BS_DEFPUSHBUTTON, (DWORD)BS_AUTOCHECKBOX, (DWORD)BS_GROUPBOX}) {
        HWND h = ::CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD | type, 5, 5, 80, 30, parent.m_hWnd, nullptr, nullptr, nullptr);
        vorUiVista::FooterButton b;
        ASSERT_TRUE(b.SubclassWindow(h));
        EXPECT_EQ((DWORD)BS_OWNERDRAW, (DWORD)::GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK) << type;
        CRect r = ClientRectOf(h, parent.m_hWnd);
        EXPECT_EQ(CRect(5, 5, 85, 26), r) << type;
        ::DestroyWindow(h);
    }
    // An object that goes before its window gives the window its own procedure back.
    HWND h = ::CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD, 0, 0, 80, 30, parent.m_hWnd, nullptr, nullptr, nullptr);
    LONG_PTR before = ::GetWindowLongPtrW(h, GWLP_WNDPROC);
    {
        vorUiVista::FooterButton b;
        ASSERT_TRUE(b.SubclassWindow(h));
        EXPECT_NE(before, ::GetWindowLongPtrW(h, GWLP_WNDPROC));
    }
    EXPECT_EQ(before, ::GetWindowLongPtrW(h, GWLP_WNDPROC));
    ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));  // still a working button
    parent.DestroyWindow();
}

// A 67-pixel face drawn 200 wide keeps its edge columns and stretches the 65 inner ones.
TEST_F(Footer, SkinBitmapStretchesTheInsideOnly)
{
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP target = ::CreateCompatibleBitmap(screen, 220, 30);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old = ::SelectObject(mem, target);
    RECT all{0, 0, 220, 30};
    ::FillRect(mem, &all, (HBRUSH)::GetStockObject(BLACK_BRUSH));
    RECT rc{10, 2, 210, 28};
    DrawSkinBitmap(mem, &rc, ::GetModuleHandleW(nullptr), IDB_FOOTER_NORMAL);
    EXPECT_EQ(kNormalEdge, ::GetPixel(mem, 10, 5));
    EXPECT_EQ(kNormalEdge, ::GetPixel(mem, 209, 5));
    for (int x = 11; x <= 208; x += 11) EXPECT_EQ(kNormalFace, ::GetPixel(mem, x, 5)) << x;
    EXPECT_EQ(kNormalFace, ::GetPixel(mem, 208, 22));
    EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(mem, 9, 5));    // nothing left of the rectangle
    EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(mem, 210, 5));  // nor right of it
    EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(mem, 50, 23));  // the bitmap's height, not the rectangle's
    // A missing bitmap draws nothing.
    RECT other{0, 0, 100, 30};
    DrawSkinBitmap(mem, &other, ::GetModuleHandleW(nullptr), 4242);
    EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(mem, 5, 5));
    ::SelectObject(mem, old);
    ::DeleteObject(target);
    ::DeleteDC(mem);
}

// Faces and caption colours by state, the focus rectangle, and records meant for others.
TEST_F(Footer, FaceAndCaptionByState)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), L"p", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr));
    HWND h = ::CreateWindowExW(0, L"BUTTON", L"Close", WS_CHILD, 0, 0, 120, 21, parent.m_hWnd, nullptr, nullptr, nullptr);
    HWND other = ::CreateWindowExW(0, L"BUTTON", L"x", WS_CHILD, 0, 30, 120, 21, parent.m_hWnd, nullptr, nullptr, nullptr);
    vorUiVista::FooterButton b;
    ASSERT_TRUE(b.SubclassWindow(h));
    ::SendMessageW(h, WM_SETFONT, (WPARAM)::GetStockObject(DEFAULT_GUI_FONT), FALSE);

    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, 120, 21);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ oldBmp = ::SelectObject(mem, bmp);
    ::SelectObject(mem, ::GetStockObject(DEFAULT_GUI_FONT));
    auto draw = [&](HWND item, UINT state) {
        RECT all{0, 0, 120, 21};
        ::FillRect(mem, &all, (HBRUSH)::GetStockObject(BLACK_BRUSH));
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = state;
        dis.hwndItem = item;
        dis.hDC = mem;
        dis.rcItem = all;
        b.DrawItem(&dis);
    };
    auto count = [&](COLORREF c) {
        int n = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 120; ++x) n += ::GetPixel(mem, x, y) == c;
        return n;
    };

    struct Row {
        const char* name;
        bool hot;
        UINT state;
        COLORREF face, caption;
    } rows[] = {
        {"normal", false, 0, kNormalFace, RGB(0, 0, 0)},
        {"hot", true, 0, kHotFace, RGB(0, 0, 0)},
        {"pressed beats hot", true, ODS_SELECTED, kPressedFace, RGB(255, 255, 255)},
        {"disabled", false, ODS_DISABLED, kNormalFace, RGB(0x86, 0x89, 0x67)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.hot != b.IsHot()) {
            if (r.hot)
                ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
            else
                ::SendMessageW(h, WM_MOUSELEAVE, 0, 0);
        }
        ASSERT_EQ(r.hot, b.IsHot());
        draw(h, r.state);
        EXPECT_EQ(r.face, ::GetPixel(mem, 3, 2));
        EXPECT_GT(count(r.caption), 10);  // the 8-pt caption draws unblended
    }

    // The focus rectangle (a dotted line) runs 1 pixel inside the button: only pixels of that
    // ring change.
    auto snapshot = [&] {
        std::vector<COLORREF> px;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 120; ++x) px.push_back(::GetPixel(mem, x, y));
        return px;
    };
    draw(h, 0);
    std::vector<COLORREF> plain = snapshot();
    draw(h, ODS_FOCUS);
    std::vector<COLORREF> focused = snapshot();
    int ring = 0, elsewhere = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 120; ++x) {
            if (plain[(size_t)(y * 120 + x)] == focused[(size_t)(y * 120 + x)]) continue;
            bool onRing = ((x == 1 || x == 118) && y >= 1 && y <= 19) || ((y == 1 || y == 19) && x >= 1 && x <= 118);
            ++(onRing ? ring : elsewhere);
        }
    EXPECT_GT(ring, 100);
    EXPECT_EQ(0, elsewhere);

    // A record for another control draws nothing.
    draw(other, 0);
    EXPECT_EQ(120 * 21, count(RGB(0, 0, 0)));

    ::SelectObject(mem, oldBmp);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    parent.DestroyWindow();
}

void MoveMouse(int x, int y)
{
    ::SetCursorPos(x, y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in.mi.dx = MulDiv(x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = MulDiv(y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    ::SendInput(1, &in, sizeof in);
}

// The real pointer over a dialog's footer: one redraw on entry, none while inside, and the
// normal face again after the leave (which Wine sends from a timer, up to about 1.3 s later).
TEST_F(Footer, HoverWithTheRealPointer)
{
    CFooterDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_FOOTER));
    // Away from the centre, where other test programs' windows open, and above them.
    ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    dlg.UpdateWindow();
    uidriver::Pump(100);
    MoveMouse(900, 900);
    uidriver::Pump(100);
    HWND close = ::GetDlgItem(dlg.m_hWnd, IDCANCEL);
    CRect r;
    ::GetWindowRect(close, &r);
    // The bar: Close rightmost, Advanced left of it, both at the bottom edge.
    CRect client;
    dlg.GetClientRect(&client);
    CRect rc = ClientRectOf(close, dlg.m_hWnd), ra = ClientRectOf(::GetDlgItem(dlg.m_hWnd, IDC_ADVANCED), dlg.m_hWnd);
    EXPECT_EQ(client.right, rc.right);
    EXPECT_EQ(client.bottom, rc.bottom);
    EXPECT_EQ(rc.left, ra.right);

    int before = dlg.draws[IDCANCEL];
    // Moved again on every poll: the first move can come before the window is on the X screen.
    ASSERT_TRUE(uidriver::WaitUntil(
        [&] {
            if (!dlg.close.IsHot()) MoveMouse(r.left + 10, r.top + 5);
            return dlg.close.IsHot();
        },
        3000, "the hover"));
    uidriver::Pump(200);
    EXPECT_EQ(before + 1, dlg.draws[IDCANCEL]);
    EXPECT_EQ(kHotFace, ScreenPixel(r.left + 3, r.top + 2));
    for (int i = 0; i < 5; ++i) {
        MoveMouse(r.left + 12 + i * 3, r.top + 6);
        uidriver::Pump(40);
    }
    EXPECT_EQ(before + 1, dlg.draws[IDCANCEL]);  // no redraw while inside
    uidriver::SaveDialogPng(dlg.m_hWnd, IDD_FOOTER, "hot");  // repaints everything once
    before = dlg.draws[IDCANCEL] - 1;
    MoveMouse(r.right + 150, r.bottom + 60);
    ASSERT_TRUE(uidriver::WaitUntil([&] { return !dlg.close.IsHot(); }, 3000, "the leave"));  // WM_MOUSELEAVE comes from a timer
    uidriver::Pump(200);
    EXPECT_EQ(before + 2, dlg.draws[IDCANCEL]);
    EXPECT_EQ(kNormalFace, ScreenPixel(r.left + 3, r.top + 2));
    dlg.DestroyWindow();
}

// A pressed footer button dragged off by the mouse pops up, as a normal button does: the
// button's own procedure still sees the moves.
TEST_F(Footer, PressedButtonDraggedOffPopsUp)
{
    CFooterDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_FOOTER));
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
    uidriver::Pump(100);
    HWND adv = ::GetDlgItem(dlg.m_hWnd, IDC_ADVANCED);
    CRect r;
    ::GetWindowRect(adv, &r);
    MoveMouse(r.left + 10, r.top + 5);
    uidriver::Pump(100);
    INPUT down{};
    down.type = INPUT_MOUSE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ::SendInput(1, &down, sizeof down);
    ASSERT_TRUE(uidriver::WaitUntil([&] { return (::SendMessageW(adv, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }, 3000,
                                    "the press"));
    EXPECT_TRUE(dlg.advanced.IsPressed());
    MoveMouse(r.left - 100, r.top - 50);
    EXPECT_TRUE(uidriver::WaitUntil([&] { return (::SendMessageW(adv, BM_GETSTATE, 0, 0) & BST_PUSHED) == 0; }, 3000,
                                    "the button to pop up"));
    INPUT up{};
    up.type = INPUT_MOUSE;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &up, sizeof up);
    uidriver::Pump(100);
    dlg.DestroyWindow();
}

}  // namespace
