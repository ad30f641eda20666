// The program's splitter: ratio, arrow buttons by mode and focus, bar sizes by style and layout,
// its drawing by pixel, a drag of the bar, tool tips, swallowed scrolls and the arrow commands.
#include "kelvas_fixture.h"

#include "afxcview.h"
#include "controls/my_splitter_wnd.h"
#include "frame/frame_defs.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/general_util.h"
#include "standins/main_frame_standin.h"
#include "standins/pane_standins.h"

#include <algorithm>
#include <string>

namespace {

// A top-level window holding a 1 x 2 splitter with two plain panes.
struct SplitterHost {
    CWnd host;
    CMySplitterWnd splitter;
    explicit SplitterHost(int cx = 600, int cy = 400)
    {
        // Topmost, so that other windows do not cover the bar when the drag test uses the real
        // pointer.
        host.CreateEx(WS_EX_TOPMOST, AfxRegisterWndClass(0, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1)),
                      L"splitter", WS_POPUP | WS_VISIBLE, CRect(30, 30, 30 + cx, 30 + cy), nullptr, 0);
        splitter.CreateStatic(&host, 1, 2, WS_CHILD | WS_VISIBLE);
        // Plain static windows stand in for the panes. CSplitterWnd finds its panes by control id,
        // so each needs the one that IdFromRowCol gives for its cell.
        for (int col = 0; col < 2; ++col)
            ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_WHITERECT, 0, 0, 10, 10, splitter.m_hWnd,
                              (HMENU)(INT_PTR)splitter.IdFromRowCol(0, col), nullptr, nullptr);
        // Only stores the wanted width of 250 and the minimum of 10. The layout that applies them
        // comes with the move on the next line, so the order matters.
        splitter.SetColumnInfo(0, 250, 10);
        splitter.MoveWindow(0, 0, cx, cy);
        uidriver::Pump();
    }
    // Destroying the host takes the splitter, its panes and its buttons with it, before the
    // splitter object itself goes.
    ~SplitterHost() { host.DestroyWindow(); }
    // The width the column has now, not the one that was asked for.
    int Column0() const
    {
        int cur = 0, min = 0;
        splitter.GetColumnInfo(0, cur, min);
        return cur;
    }
    int Row0() const
    {
        int cur = 0, min = 0;
        splitter.GetRowInfo(0, cur, min);
        return cur;
    }
    // Makes the main splitter: ready, then the two size messages that create the buttons.
    void MakeReady()
    {
        // Both flags must be up before the size messages, because a splitter that is not ready
        // creates no buttons.
        splitter.m_bReady = splitter.m_bFrameLayout = 1;
        CRect r;
        splitter.GetClientRect(&r);
        // The size stays as it is; the message is sent for its side effect, one button each time.
        splitter.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.Width(), r.Height()));
        splitter.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.Width(), r.Height()));
    }
    // The button's place in the splitter's client coordinates, which Column0() and Row0() can be
    // compared with. The rectangle is mapped as two points.
    CRect ButtonRect(CMenuBitmapButton& b) const
    {
        CRect r;
        b.GetWindowRect(&r);
        ::MapWindowPoints(nullptr, splitter.m_hWnd, (POINT*)&r, 2);
        return r;
    }
};

TEST_F(KelvasTest, SplitterRatioAndButtonsByModeAndFocus)
{
    SplitterHost h;
    // The ratio before anything has set it. A negative value falls back to the same 0.481.
    EXPECT_DOUBLE_EQ(0.481, h.splitter.GetRatio());
    h.splitter.m_dRatio = -1;
    EXPECT_DOUBLE_EQ(0.481, h.splitter.GetRatio());
    // The position is taken against the splitter's width: 300 of 600 gives 0.5.
    EXPECT_EQ(0, h.splitter.SetRatioFromPos(300));
    EXPECT_DOUBLE_EQ(0.5, h.splitter.GetRatio());

    // Not ready: no buttons, and the focus state is refused.
    EXPECT_EQ(0, h.splitter.SetFocusState(FOCUS_SOURCE_LIST));
    EXPECT_EQ(0, h.splitter.GetFocusState());
    EXPECT_EQ(nullptr, h.splitter.AddButton().m_hWnd);

    // One button per size message once ready, placed in the bar at the bitmaps' size.
    h.splitter.m_bReady = 1;
    CRect client;
    h.splitter.GetClientRect(&client);
    // The first message creates the add button and the second the delete button, hence the null
    // check in between.
    h.splitter.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
    EXPECT_NE(nullptr, h.splitter.AddButton().m_hWnd);
    EXPECT_EQ(nullptr, h.splitter.DeleteButton().m_hWnd);
    h.splitter.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
    ASSERT_NE(nullptr, h.splitter.DeleteButton().m_hWnd);
    EXPECT_EQ(1190, h.splitter.AddButton().GetDlgCtrlID());
    EXPECT_EQ(1191, h.splitter.DeleteButton().GetDlgCtrlID());
    // Both buttons occupy the same 28 x 37 place, so at most one of them may be visible. With a
    // first column of 250 they span 252 to 280.
    for (CMenuBitmapButton* b : {&h.splitter.AddButton(), &h.splitter.DeleteButton()}) {
        CRect r = h.ButtonRect(*b);
        EXPECT_EQ(CRect(h.Column0() + 2, h.Row0() / 2, h.Column0() + 30, h.Row0() / 2 + 37), r);
        // All three faces, as the size message loads them.
        EXPECT_NE(nullptr, b->m_bitmap.m_hObject);
        EXPECT_NE(nullptr, b->m_bitmapSel.m_hObject);
        EXPECT_NE(nullptr, b->m_bitmapFocus.m_hObject);
    }

    // Looks at the button's own style bit, so the answer does not depend on whether its parents
    // are visible.
    auto visible = [&](CMenuBitmapButton& b) { return (b.GetStyle() & WS_VISIBLE) != 0; };
    // The order of the rows matters: a row that changes nothing is expected to show what the row
    // before it left. Focus none follows Disc Backup with both buttons hidden, and the mode out of
    // range follows the source tree with the add button shown.
    struct Row {
        const char* name;
        bool byMode;
        int value;
        bool add, del;
    } rows[] = {
        {"Audio CD", true, MODE_AUDIO_CD, true, false},
        {"focus on the target tree", false, FOCUS_TARGET_TREE, false, true},
        {"Data CD/DVD", true, MODE_DATA_DISC, true, false},
        {"focus on the target list", false, FOCUS_TARGET_LIST, false, true},
        {"focus on the source list", false, FOCUS_SOURCE_LIST, true, false},
        {"Disc Backup", true, MODE_DISC_BACKUP, false, false},
        {"focus none changes nothing", false, FOCUS_NONE, false, false},
        {"Disc to Image", true, MODE_DISC_TO_IMAGE, false, false},
        {"Image to Disc", true, MODE_IMAGE_TO_DISC, false, false},
        {"focus on the source tree", false, FOCUS_SOURCE_TREE, true, false},
        {"a mode out of range changes nothing", true, 15005, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.byMode) {
            EXPECT_TRUE(h.splitter.ShowButtonsForMode(r.value));
            // Even a mode out of range is stored, although the buttons stay as they were.
            EXPECT_EQ(r.value, h.splitter.GetMode());
        } else {
            EXPECT_EQ(1, h.splitter.SetFocusState(r.value));
            EXPECT_EQ(r.value, h.splitter.GetFocusState());
        }
        EXPECT_EQ(r.add, visible(h.splitter.AddButton()));
        EXPECT_EQ(r.del, visible(h.splitter.DeleteButton()));
    }
}

TEST_F(KelvasTest, SplitterBarSizesByStyleSplitBarAndLayout)
{
    // The bar's width, the border share, the gap between panes and the border in x and y, in the
    // order of the expected values below.
    struct Sizes {
        int bar, share, gap, bx, by;
    };
    // Bar, gap and border share must be equal in both directions, so one number stands for each.
    // The borders may differ, as in style 1 with 2 and 3, and are kept apart.
    auto sizes = [](const CMySplitterWnd& s) {
        EXPECT_EQ(s.m_cxSplitter, s.m_cySplitter);
        EXPECT_EQ(s.m_cxSplitterGap, s.m_cySplitterGap);
        EXPECT_EQ(s.m_cxBorderShare, s.m_cyBorderShare);
        return Sizes{s.m_cxSplitter, s.m_cxBorderShare, s.m_cxSplitterGap, s.m_cxBorder, s.m_cyBorder};
    };
    auto expectSizes = [&](const CMySplitterWnd& s, Sizes e) {
        Sizes a = sizes(s);
        EXPECT_EQ(e.bar, a.bar);
        EXPECT_EQ(e.share, a.share);
        EXPECT_EQ(e.gap, a.gap);
        EXPECT_EQ(e.bx, a.bx);
        EXPECT_EQ(e.by, a.by);
    };
    {
        // A splitter no one has set up yet: a bar of 30 with the wide flag on.
        CMySplitterWnd fresh;
        expectSizes(fresh, {30, 0, 30, 1, 1});
        EXPECT_EQ(1, fresh.IsWideBar());
    }
    // Style 7 has no sizes of its own: the number is stored and the starting sizes remain. In
    // style 0 the bar has no width, but the gap is still 1.
    struct StyleRow {
        int style;
        Sizes sizes;
    } styles[] = {{0, {0, 0, 1, 0, 0}}, {1, {1, 0, 1, 2, 3}}, {2, {2, 0, 2, 3, 3}}, {7, {30, 0, 30, 1, 1}}};
    for (const StyleRow& r : styles) {
        SCOPED_TRACE("style " + std::to_string(r.style));
        CMySplitterWnd s;
        s.SetBarStyle(r.style);
        EXPECT_EQ(r.style, s.GetBarStyle());
        expectSizes(s, r.sizes);
    }
    // Shown gives a bar of 7 in place of the style's size. Hidden takes the bar away, except in
    // style 1, which keeps its own sizes. A value other than 0 or 1 is stored without changing the
    // sizes.
    struct SplitBarRow {
        const char* name;
        int style, show;
        Sizes sizes;
    } splitBars[] = {
        {"shown", 0, 1, {7, 0, 7, 0, 0}},
        {"hidden, style 0", 0, 0, {0, 0, 1, 0, 0}},
        {"hidden, style 1", 1, 0, {1, 0, 1, 2, 3}},
        {"hidden, style 2", 2, 0, {0, 0, 1, 0, 0}},
        {"other value", 2, 5, {2, 0, 2, 3, 3}},
    };
    for (const SplitBarRow& r : splitBars) {
        SCOPED_TRACE(r.name);
        CMySplitterWnd s;
        s.SetBarStyle(r.style);
        EXPECT_EQ(0, s.ShowSplitBar(r.show));
        EXPECT_EQ(r.show, s.IsWideBar());
        expectSizes(s, r.sizes);
    }
    // The Audio CD source side and both data sides get the shown bar of 7, and the Audio CD target
    // side the hidden one, which depends on the style. Without a side, or in Disc Backup, the
    // style's sizes stay and the wide flag keeps its starting 1.
    struct LayoutRow {
        const char* name;
        int style, mode, side;
        Sizes sizes;
        int wide;
    } layouts[] = {
        {"Audio CD, source", 0, MODE_AUDIO_CD, SIDE_SOURCE, {7, 0, 7, 0, 0}, 1},
        {"Audio CD, target, style 0", 0, MODE_AUDIO_CD, SIDE_TARGET, {0, 0, 1, 0, 0}, 0},
        {"Audio CD, target, style 1", 1, MODE_AUDIO_CD, SIDE_TARGET, {1, 0, 1, 2, 3}, 0},
        {"Data, source", 2, MODE_DATA_DISC, SIDE_SOURCE, {7, 0, 7, 0, 0}, 1},
        {"Data, target", 1, MODE_DATA_DISC, SIDE_TARGET, {7, 0, 7, 0, 0}, 1},
        {"Data, no side", 2, MODE_DATA_DISC, 0, {2, 0, 2, 3, 3}, 1},
        {"Disc Backup", 2, MODE_DISC_BACKUP, SIDE_SOURCE, {2, 0, 2, 3, 3}, 1},
    };
    for (const LayoutRow& r : layouts) {
        SCOPED_TRACE(r.name);
        CMySplitterWnd s;
        s.SetBarStyle(r.style);
        EXPECT_EQ(0, s.SetLayout(r.mode, r.side));
        EXPECT_EQ(r.mode, s.GetMode());
        EXPECT_EQ(r.side, s.GetSide());
        EXPECT_EQ(r.wide, s.IsWideBar());
        expectSizes(s, r.sizes);
        // The same mode again changes nothing, whatever the side.
        s.SetBarStyle(r.style);
        // Setting the style again has put back the style's own sizes. In the first row the bar is
        // now 0 instead of 7, so a layout that was wrongly applied again would show.
        Sizes before = sizes(s);
        EXPECT_EQ(0, s.SetLayout(r.mode, r.side == SIDE_SOURCE ? SIDE_TARGET : SIDE_SOURCE));
        // The call returns before it stores the side, so the first one remains.
        EXPECT_EQ(r.side, s.GetSide());
        expectSizes(s, before);
    }
}

// Draws one kind into a 20 x 12 bitmap filled with a marker colour; the pixels read back.
struct Drawn {
    // Indexed by row first, then column: px[y][x].
    COLORREF px[12][20];
};
// A colour that none of the drawing uses, so a pixel that still has it was not painted.
const COLORREF kMarker = RGB(0x12, 0x34, 0x56);

Drawn DrawKind(CMySplitterWnd& s, CSplitterWnd::ESplitType type)
{
    Drawn d{};
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    // Made from the screen's DC, because a new memory DC holds a monochrome bitmap and one made
    // from it would lose the colours.
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, 20, 12);
    ::ReleaseDC(nullptr, screen);
    // The earlier bitmap is kept to be selected back, since a bitmap cannot be deleted while a DC
    // still holds it.
    HGDIOBJ old = ::SelectObject(mem, bmp);
    RECT all{0, 0, 20, 12};
    HBRUSH marker = ::CreateSolidBrush(kMarker);
    ::FillRect(mem, &all, marker);
    ::DeleteObject(marker);
    CDC dc;
    dc.Attach(mem);
    s.OnDrawSplitter(&dc, type, CRect(0, 0, 20, 12));
    // The CDC would delete the DC in its destructor, but mem is still needed to read the pixels
    // and is deleted by hand.
    dc.Detach();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) d.px[y][x] = ::GetPixel(mem, x, y);
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    return d;
}

// Colour of the pixel at the given depth from the rectangle's edge (the middle of the left edge).
COLORREF AtDepth(const Drawn& d, int depth) { return d.px[6][depth]; }
// One pixel of another colour is enough to fail, so this proves both a full fill and a drawing
// that left everything alone.
bool AllOf(const Drawn& d, COLORREF c)
{
    for (auto& row : d.px)
        for (COLORREF p : row)
            if (p != c) return false;
    return true;
}

TEST_F(KelvasTest, SplitterDrawingByReadyFlagAndStyle)
{
    const COLORREF grey = RGB(0xCC, 0xCC, 0xCC), white = RGB(0xFF, 0xFF, 0xFF), border = RGB(0x67, 0x67, 0x67);
    SplitterHost h;
    CMySplitterWnd& s = h.splitter;
    {
        SCOPED_TRACE("style 0 without the ready flag draws nothing");
        for (auto t : {CSplitterWnd::splitBox, CSplitterWnd::splitBar, CSplitterWnd::splitIntersection, CSplitterWnd::splitBorder})
            EXPECT_TRUE(AllOf(DrawKind(s, t), kMarker)) << t;
    }
    {
        SCOPED_TRACE("style 1: grey box, bar and intersection, two white border frames");
        s.SetBarStyle(1);
        for (auto t : {CSplitterWnd::splitBox, CSplitterWnd::splitBar, CSplitterWnd::splitIntersection})
            EXPECT_TRUE(AllOf(DrawKind(s, t), grey)) << t;
        Drawn b = DrawKind(s, CSplitterWnd::splitBorder);
        EXPECT_EQ(white, AtDepth(b, 0));
        EXPECT_EQ(white, AtDepth(b, 1));
        // The two frames are one pixel wide each, so the third pixel must be untouched.
        EXPECT_EQ(kMarker, AtDepth(b, 2));
        EXPECT_EQ(white, b.px[0][10]);
        // Row 10 of the 12 is the second from the bottom, where the inner frame runs.
        EXPECT_EQ(white, b.px[10][10]);
    }
    {
        SCOPED_TRACE("style 2: no border");
        s.SetBarStyle(2);
        EXPECT_TRUE(AllOf(DrawKind(s, CSplitterWnd::splitBorder), kMarker));
        EXPECT_TRUE(AllOf(DrawKind(s, CSplitterWnd::splitBar), grey));
    }
    {
        SCOPED_TRACE("ready: flat grey, a one-pixel dark border, the buttons placed");
        // Back to style 0, which drew nothing before, so that what is drawn now comes from the
        // ready state.
        s.SetBarStyle(0);
        h.MakeReady();
        for (auto t : {CSplitterWnd::splitBox, CSplitterWnd::splitBar, CSplitterWnd::splitIntersection})
            EXPECT_TRUE(AllOf(DrawKind(s, t), grey)) << t;
        Drawn b = DrawKind(s, CSplitterWnd::splitBorder);
        EXPECT_EQ(border, AtDepth(b, 0));
        // The bottom row, to show that the frame is closed and not just drawn on the left.
        EXPECT_EQ(border, b.px[11][5]);
        EXPECT_EQ(kMarker, AtDepth(b, 1));
        // A button moved away comes back to its place with the next drawing of the bar.
        s.AddButton().MoveWindow(0, 0, 20, 28);
        // Called for its side effect: the pixels are dropped, and only the button's return counts.
        DrawKind(s, CSplitterWnd::splitBar);
        EXPECT_EQ(CRect(h.Column0() + 2, h.Row0() / 2, h.Column0() + 30, h.Row0() / 2 + 37), h.ButtonRect(s.AddButton()));
    }
    s.ShowButtonsForMode(MODE_DATA_DISC);
    s.Invalidate();
    // Gives the repaint time to finish before the picture is taken.
    uidriver::Pump(50);
    EXPECT_TRUE(uidriver::SaveWindowPng(h.host.m_hWnd, "pane_splitter_ready"));
}

TEST_F(KelvasTest, SplitterDragToolTipsAndScrolls)
{
    SplitterHost h;
    CMySplitterWnd& s = h.splitter;
    h.MakeReady();
    s.ShowButtonsForMode(MODE_DATA_DISC);
    s.SetFocusState(FOCUS_TARGET_LIST);
    uidriver::Pump();
    const int col0 = h.Column0();
    CRect client;
    s.GetClientRect(&client);

    {
        SCOPED_TRACE("scroll messages change nothing");
        CRect pane;
        ::GetWindowRect(::GetDlgItem(s.m_hWnd, s.IdFromRowCol(0, 1)), &pane);
        // Taken before the messages, because a scroll handled by the base class could move the
        // panes without touching the ratio, or the other way round.
        double ratio = s.GetRatio();
        for (UINT m : {(UINT)WM_HSCROLL, (UINT)WM_VSCROLL})
            for (WPARAM code : {(WPARAM)SB_LINEDOWN, (WPARAM)SB_PAGEUP, (WPARAM)MAKEWPARAM(SB_THUMBPOSITION, 90)})
                s.SendMessage(m, code, 0);
        uidriver::Pump();
        CRect after;
        ::GetWindowRect(::GetDlgItem(s.m_hWnd, s.IdFromRowCol(0, 1)), &after);
        EXPECT_EQ(pane, after);
        EXPECT_EQ(col0, h.Column0());
        EXPECT_DOUBLE_EQ(ratio, s.GetRatio());
    }
    {
        SCOPED_TRACE("a drag of the bar ends in the ratio and the buttons' new place");
        // Above the buttons, which sit from the middle of the row down.
        const int y = 10, x = col0 + 10;
        // The messages are posted, so they wait in the queue and are handled in order by the pump
        // below. The start lies 10 pixels into the bar.
        s.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        s.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 30, y));
        s.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 60, y));
        s.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(x + 60, y));
        uidriver::Pump(50);
        EXPECT_FALSE(s.IsTracking());
        // The column moves by the pointer's way, 60 pixels, and not to the pointer itself: the 10
        // pixels between the bar's edge and the grip are kept.
        EXPECT_EQ(col0 + 60, h.Column0());
        // With a column of 250 in a width of 600 this is 310 / 600, about 0.517.
        EXPECT_DOUBLE_EQ((double)(col0 + 60) / client.Width(), s.GetRatio());
        for (CMenuBitmapButton* b : {&s.AddButton(), &s.DeleteButton()})
            EXPECT_EQ(CRect(col0 + 62, h.Row0() / 2, col0 + 90, h.Row0() / 2 + 37), h.ButtonRect(*b));
    }
    {
        SCOPED_TRACE("a drag with the real pointer");
        const int before = h.Column0();
        POINT p{before + 10, 10};
        s.ClientToScreen(&p);
        const auto mouse = uidriver::SendMouse;
        ::SetCursorPos(p.x, p.y);
        mouse(MOUSEEVENTF_MOVE, p);
        mouse(MOUSEEVENTF_LEFTDOWN, p);
        // Real input arrives through the system's queue at its own time, so the test waits for the
        // tracking state instead of assuming it.
        ASSERT_TRUE(uidriver::WaitUntil([&] { return s.IsTracking() != FALSE; }, 5000, "the drag to start"));
        // Four steps of 10 pixels to the left, so the other direction is covered as well.
        for (int dx = 10; dx <= 40; dx += 10) mouse(MOUSEEVENTF_MOVE, POINT{p.x - dx, p.y});
        mouse(MOUSEEVENTF_LEFTUP, POINT{p.x - 40, p.y});
        ASSERT_TRUE(uidriver::WaitUntil([&] { return !s.IsTracking(); }, 5000, "the drag to end"));
        EXPECT_EQ(before - 40, h.Column0());
        EXPECT_DOUBLE_EQ((double)(before - 40) / client.Width(), s.GetRatio());
        // The place follows from the new column, before - 40: adding 2 gives before - 38 and
        // adding 30 gives before - 10.
        EXPECT_EQ(CRect(before - 38, h.Row0() / 2, before - 10, h.Row0() / 2 + 37), h.ButtonRect(s.AddButton()));
        ::SetCursorPos(0, 0);
    }
    {
        SCOPED_TRACE("tool tips: the string of the button's id");
        s.SetFocusState(FOCUS_SOURCE_TREE);  // the add button shows
        struct Row {
            CMenuBitmapButton* button;
            INT_PTR id;
            const wchar_t* text;
        } rows[] = {{&s.AddButton(), 1190, L"Adds data to target."}, {&s.DeleteButton(), 1191, L"Deletes the data in the target."}};
        for (const Row& r : rows) {
            SCOPED_TRACE((int)r.id);
            // The two buttons lie on the same spot, so the hit test can tell them apart only if
            // just the wanted one is visible.
            s.AddButton().ShowWindow(r.id == 1190 ? SW_SHOW : SW_HIDE);
            s.DeleteButton().ShowWindow(r.id == 1191 ? SW_SHOW : SW_HIDE);
            TOOLINFOW ti{};
            ti.cbSize = sizeof ti;
            EXPECT_EQ(r.id, s.OnToolHitTest(h.ButtonRect(*r.button).CenterPoint(), &ti));
            ASSERT_NE(nullptr, ti.lpszText);
            // The text must be handed over directly, not left to a later request.
            ASSERT_NE(LPSTR_TEXTCALLBACKW, ti.lpszText);
            EXPECT_STREQ(r.text, ti.lpszText);
            EXPECT_EQ((UINT)TTTOOLINFOW_V2_SIZE, ti.cbSize);
            // The hit test allocates the text with malloc and leaves it to the caller, as MFC
            // expects of OnToolHitTest.
            free(ti.lpszText);
        }
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        // A point on the bar but above the buttons belongs to no tool, which is -1.
        EXPECT_EQ(-1, s.OnToolHitTest(CPoint(h.Column0() + 15, 3), &ti));
    }
}

TEST_F(KelvasTest, SplitterArrowCommandsByFocusAndWithoutMainWindow)
{
    SplitterHost h;
    CMySplitterWnd& s = h.splitter;
    {
        SCOPED_TRACE("without a main window: an error report of the splitter's file");
        h.MakeReady();
        s.SetFocusState(FOCUS_SOURCE_LIST);
        // The same command a click would send, sent straight to the splitter.
        s.SendMessage(WM_COMMAND, MAKEWPARAM(1190, BN_CLICKED), (LPARAM)s.AddButton().m_hWnd);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_NE(std::wstring::npos, boxes[0].text.find(L" 2401A5-F0-")) << std::string(boxes[0].text.begin(), boxes[0].text.end());
    }
    // Created only after the first block, which needs the program to have no main window.
    CStandInMainFrame frame;
    StandInPanes panes(frame, frame);
    panes.Touch();
    StandInCtrl() = MainFrameCtrlRecord();
    // In Audio CD mode the add reaches the target list: the source tree's selected folder, or
    // the source list's selection.
    frame.m_nMode = MODE_AUDIO_CD;
    CTreeCtrl& sourceTree = static_cast<CTreeView*>(frame.GetPane(PANE_SOURCE_TREE))->GetTreeCtrl();
    // The selected item is an audio file, so that the target list takes it as a track.
    std::wstring tone = uidriver::WorkDir();
    // The audio files lie beside the work folder: its last part is cut off and the audio folder
    // put in its place.
    tone = tone.substr(0, tone.find_last_of(L'\\')) + L"\\audio\\tone_44k16s.wav";
    ITEMIDLIST* desktop = PathToItemIdList(tone.c_str());
    ASSERT_NE(nullptr, desktop);
    HTREEITEM folder = sourceTree.InsertItem(L"folder");
    // The item's data is not the id list itself but a pointer to a heap cell that holds the list's
    // address.
    sourceTree.SetItemData(folder, (DWORD_PTR) new ITEMIDLIST*(desktop));
    sourceTree.SelectItem(folder);
    // The target tree in data mode with an item selected asks before it deletes.
    CTargetTreeView& targetTree = *static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE));
    targetTree.SetMode(MODE_DATA_DISC);
    targetTree.GetTreeCtrl().SelectItem(targetTree.GetTreeCtrl().InsertItem(L"kept"));
    // Counts over the whole log of boxes, which is not cleared between the rows, so each row
    // compares with the count taken before it.
    auto treeDeletes = [] {
        int n = 0;
        for (UINT id : uidriver::MessageBoxIds()) n += id == IDS_MSG_15009;
        return n;
    };
    // The tracks the target list took beyond its one row.
    CListCtrl& tracks = static_cast<CListView*>(frame.GetPane(PANE_TARGET_LIST))->GetListCtrl();
    // The row put in by the test is not counted. After a delete the list is empty, and the
    // difference of -1 is raised to 0.
    auto adds = [&tracks] { return std::max(0, tracks.GetItemCount() - 1); };
    // The button is the one that is clicked, which in two rows is not the one that belongs to the
    // focus: the command must go by the focus and not by the button.
    struct Row {
        const char* name;
        int ready, focus;
        UINT button;
        int adds, deletes;
    } rows[] = {
        {"source tree, add", 1, FOCUS_SOURCE_TREE, 1190, 1, 0},
        // The real source list, without a document, has no rows: its add hands over nothing, and
        // the target list keeps its row.
        {"source list, delete button: still by focus", 1, FOCUS_SOURCE_LIST, 1191, 0, 0},
        {"target tree, delete", 1, FOCUS_TARGET_TREE, 1191, 0, 1},
        {"target list, add button: still by focus", 1, FOCUS_TARGET_LIST, 1190, 0, 1},
        {"no focus", 1, FOCUS_NONE, 1190, 0, 0},
        {"not ready", 0, FOCUS_SOURCE_TREE, 1190, 0, 0},
    };
    // The target list (in its first mode, Audio CD) holds one selected row, which its delete
    // takes away after its question.
    CListCtrl& targetList = static_cast<CListView*>(frame.GetPane(PANE_TARGET_LIST))->GetListCtrl();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StandInCtrl() = MainFrameCtrlRecord();
        PaneLog() = PaneRecord();
        const int questionsBefore = treeDeletes();
        targetList.DeleteAllItems();
        // The row carries a zeroed record as its item data, so that its fields are empty rather
        // than random.
        auto* pRecord = static_cast<tagTARGETLISTITEM*>(::CoTaskMemAlloc(sizeof(tagTARGETLISTITEM)));
        ZeroMemory(pRecord, sizeof *pRecord);
        targetList.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, L"track", 0, 0, 0, (LPARAM)pRecord);
        // The delete works on the selection, so an unselected row would never bring up the
        // question.
        targetList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        // The tree's question is refused (its item stays), the list's accepted.
        uidriver::ScriptMessageBox(IDS_MSG_15009, r.focus == FOCUS_TARGET_TREE ? IDNO : IDYES);
        frame.m_nFocusView = r.focus;
        // A splitter that is not ready refuses a focus state. The flag is therefore raised for the
        // call and set to the row's own value afterwards.
        s.m_bReady = 1;
        s.SetFocusState(r.focus);
        s.m_bReady = r.ready;
        CMenuBitmapButton& b = r.button == 1190 ? s.AddButton() : s.DeleteButton();
        // The focus may have just hidden this button, and some rows click exactly that one.
        b.ShowWindow(SW_SHOW);
        b.SendMessage(BM_CLICK);
        uidriver::Pump();
        EXPECT_EQ(r.adds, adds());
        // The focused target view deletes its selection.
        EXPECT_EQ(r.deletes, treeDeletes() - questionsBefore);
        // After the accepted delete the list is empty. An add from the source tree makes 1 + 1 = 2
        // rows, and in the other cases the single row remains.
        EXPECT_EQ(r.focus == FOCUS_TARGET_LIST && r.deletes ? 0 : 1 + (r.focus == FOCUS_SOURCE_TREE ? r.adds : 0),
                  targetList.GetItemCount());
    }
    targetList.DeleteAllItems();
    // One question from each target view; the tree kept its item after No.
    EXPECT_EQ(2, treeDeletes());
    EXPECT_EQ(L"kept", std::wstring(targetTree.GetTreeCtrl().GetItemText(targetTree.GetTreeCtrl().GetRootItem())));
}

}  // namespace
