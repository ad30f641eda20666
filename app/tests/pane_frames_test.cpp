// The two pane frames and the disc information views: the layout of every child by mode, tree
// flag and width, the order in which the panes hear a mode, the image path across modes, the
// late registration, failed client creation, and the views' drawing, scroll sizes and wheel.
#include "frame_rig.h"

#include "panes/target_tree_view.h"
#include "panes/info_scrl_views.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "shell/modes.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A child's rectangle in its frame's client coordinates.
CRect In(CWnd& frame, CWnd* pChild)
{
    // GetWindowRect gives screen coordinates. ScreenToClient then moves both corners, so the
    // result compares directly with rectangles given to MoveWindow on the frame's children.
    CRect rc;
    pChild->GetWindowRect(&rc);
    frame.ScreenToClient(&rc);
    return rc;
}

// Reads the window's own WS_VISIBLE bit and not IsWindowVisible, so a pane under a hidden parent
// can still count as shown. The height test catches a pane that keeps the bit but sits in a row of
// height zero.
bool Shown(CWnd* pWnd)
{
    CRect rc;
    pWnd->GetWindowRect(&rc);
    return (pWnd->GetStyle() & WS_VISIBLE) && rc.Height() > 0;
}

// The calls that announce a mode or a view style, in order.
std::vector<std::string> ModeCalls()
{
    std::vector<std::string> out;
    // The trailing space in both patterns ties the match to a logged argument and keeps out longer
    // method names that merely start the same way.
    for (const std::string& c : PaneLog().calls)
        if (c.find("::SetMode ") != std::string::npos || c.find("::SetViewStyle ") != std::string::npos) out.push_back(c);
    return out;
}

// A top-level window to hold frames and views without a main window; shown only for pictures.
class Host : public CWnd {
public:
    explicit Host(bool visible = false)
    {
        // A popup without border or caption has a client area equal to its window, so children can
        // use the full 800 by 500.
        CreateEx(0, AfxRegisterWndClass(0), L"host", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0, 800, 500, nullptr,
                 nullptr);
    }
    ~Host() override
    {
        // Some tests destroy the host themselves, which leaves m_hWnd null; the check prevents a
        // second destruction. The frames and views made with new go with their windows, so no test
        // deletes them.
        if (m_hWnd) DestroyWindow();
    }
    int Children() const
    {
        int n = 0;
        // Walks the direct children through their sibling chain. Windows nested deeper are not
        // counted.
        for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) ++n;
        return n;
    }
};

// Fails the n-th creation of a child window with the first pane identifier (outer splitter,
// inner splitter, then the tree in inner pane 0, 0).
struct PaneCreationFailure {
    // The hook callback receives no object pointer, so its state has to be static. For that reason
    // two of these objects must not be alive at once.
    static int failAt, seen;
    static HHOOK hook;
    static LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
            // For a child window hMenu carries the control identifier. The test for it comes
            // before ++seen, so other windows do not advance the count. Returning 1 from a CBT
            // hook refuses the creation; with failAt 2 the first match passes and the second
            // fails.
            if ((cs->style & WS_CHILD) && (UINT_PTR)cs->hMenu == AFX_IDW_PANE_FIRST && ++seen == failAt) return 1;
        }
        return ::CallNextHookEx(hook, code, wParam, lParam);
    }
    explicit PaneCreationFailure(int n)
    {
        failAt = n;
        seen = 0;
        // The hook is limited to the current thread, so it sees the windows this test makes and
        // leaves other threads alone.
        hook = ::SetWindowsHookExW(WH_CBT, Filter, nullptr, ::GetCurrentThreadId());
    }
    ~PaneCreationFailure() { ::UnhookWindowsHookEx(hook); }
};
int PaneCreationFailure::failAt = 0;
int PaneCreationFailure::seen = 0;
HHOOK PaneCreationFailure::hook = nullptr;

// The views with their drawing open to the test.
class DrawnSourceInfo : public CSourceInfoScrlView {
public:
    using CInfoScrlViewBase::OnDraw;
};
class DrawnTargetInfo : public CTargetInfoScrlView {
public:
    using CInfoScrlViewBase::OnDraw;
};

// A white 24-bit picture that a view draws into.
class Canvas {
public:
    Canvas(int cx, int cy) : cx_(cx), cy_(cy)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = cx;
        // The negative height makes the bitmap top-down, which lets At find row y by counting
        // forward from bits_. With a positive height the picture would be read upside down.
        bi.bmiHeader.biHeight = -cy;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        dc_ = ::CreateCompatibleDC(nullptr);
        bmp_ = ::CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        // The previous bitmap is kept because a bitmap still selected into a device context cannot
        // be deleted; the destructor selects the old one back first.
        old_ = ::SelectObject(dc_, bmp_);
        RECT rc{0, 0, cx, cy};
        ::FillRect(dc_, &rc, (HBRUSH)::GetStockObject(WHITE_BRUSH));
    }
    ~Canvas()
    {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bmp_);
        ::DeleteDC(dc_);
    }
    CDC* DC() { return CDC::FromHandle(dc_); }
    COLORREF At(int x, int y)
    {
        ::GdiFlush();
        // Rows of a DIB are padded to a multiple of four bytes. A width of 5 takes 15 bytes, and
        // (15 + 3) & ~3 gives a stride of 16. GDI batches its drawing, hence the flush before the
        // memory is read.
        const BYTE* p = bits_ + y * ((cx_ * 3 + 3) & ~3) + x * 3;
        // The bytes of a 24-bit pixel lie in the order blue, green, red.
        return RGB(p[2], p[1], p[0]);
    }
    // Rows holding a pure red pixel (red) or a grey or black one (ink; the smoothed edges of red
    // letters are neither).
    std::vector<int> Rows(bool red)
    {
        // Rows come out in ascending order and once each, as the inner loop breaks at its first
        // hit. Callers rely on this when they take front() as the top row and back() as the bottom
        // one.
        std::vector<int> rows;
        for (int y = 0; y < cy_; ++y)
            for (int x = 0; x < cx_; ++x) {
                COLORREF c = At(x, y);
                const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
                // White fails the limit of 224, and so does a smoothed red edge such as (255, 128,
                // 128), whose channels also lie too far apart. A dark grey such as (90, 90, 90)
                // passes.
                const bool grey = r < 224 && std::abs(r - g) < 24 && std::abs(g - b) < 24;
                if (red ? c == RGB(255, 0, 0) : grey) {
                    rows.push_back(y);
                    break;
                }
            }
        return rows;
    }

private:
    int cx_, cy_;
    HDC dc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
    BYTE* bits_ = nullptr;
};

// What a text takes in a font made as the views make theirs.
CSize Extent(const CString& text, int height, int weight)
{
    // An empty text takes no room at all, so a missing notice adds nothing to the expected total
    // size and leaves its band with no rows.
    if (text.IsEmpty()) return CSize(0, 0);
    // Height, weight and family have to match the fonts the views use; otherwise the measured
    // heights would no longer mark where one text ends and the next begins.
    HFONT font = ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"");
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    // DT_CALCRECT grows this rectangle and draws nothing. Line breaks in the text start new lines,
    // but without DT_WORDBREAK long lines are not wrapped, so the width is that of the longest
    // line.
    RECT rc{0, 0, 0, 0};
    ::DrawTextW(dc, text, text.GetLength(), &rc, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(font);
    return CSize(rc.right - rc.left, rc.bottom - rc.top);
}

// The accessors go through main_ and doc_, so a test has to call MakeFrame before Source or
// Target, and MakeDoc before Copy. The frame tests that build their own windows leave the first
// two alone.
class PaneFrameTest : public FrameTest {
protected:
    CSourceFrameWnd& Source() { return *static_cast<CSourceFrameWnd*>(main_->GetPane(PANE_SOURCE_FRAME)); }
    CTargetFrameWnd& Target() { return *static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME)); }
    CORVCopyCtrl& Copy() { return doc_->m_copyCtrl; }
};

}  // namespace

TEST_F(PaneFrameTest, LayoutByModeTreeFlagAndWidth)
{
    AddStandardDrives();
    MakeDoc();
    MakeFrame();
    const int cy = 400;
    for (int side = 0; side < 2; ++side) {
        CFrameWnd& frame = side == 0 ? static_cast<CFrameWnd&>(Source()) : Target();
        CMySplitterWnd& outer = side == 0 ? Source().GetOuterSplitter() : Target().GetOuterSplitter();
        CMySplitterWnd& inner = side == 0 ? Source().GetInnerSplitter() : Target().GetInnerSplitter();
        CWnd* header = side == 0 ? static_cast<CWnd*>(&Source().GetHeaderBar()) : &Target().GetHeaderBar();
        // Counting from the first mode to the last relies on the mode constants being consecutive,
        // with MODE_AUDIO_CD lowest and MODE_IMAGE_TO_DISC highest.
        for (int mode = MODE_AUDIO_CD; mode <= MODE_IMAGE_TO_DISC; ++mode) {
            // The information row: the copy modes of each side.
            const bool info = mode == MODE_DISC_BACKUP || mode == MODE_DISC_TO_IMAGE ||
                              (side == 1 && mode == MODE_IMAGE_TO_DISC);
            for (int tree : {0, 1}) {
                // The last two widths are the edge cases of the target side, whose write column
                // takes 76: at 76 nothing is left for the splitter, at 60 the remainder is
                // negative.
                for (int cx : {800, 200, 76, 60}) {
                    SCOPED_TRACE(std::string(side == 0 ? "source" : "target") + " mode " + std::to_string(mode) +
                                 " tree " + std::to_string(tree) + " width " + std::to_string(cx));
                    if (side == 0) {
                        Source().SetMode(mode);
                        // The tree flag is set after the mode, so the column width checked below
                        // follows from this call and not from what the mode change left behind.
                        Source().ShowTree(tree);
                    } else {
                        Target().SetMode(mode);
                        Target().ShowTree(tree);
                    }
                    frame.MoveWindow(0, 0, cx, cy, TRUE);
                    CRect client;
                    frame.GetClientRect(&client);
                    // The expectations below are computed from cx and cy, so they hold only if the
                    // frame has no border of its own. A mismatch here ends the test at once.
                    ASSERT_EQ(CSize(cx, cy), client.Size());

                    // The header takes rows 0 to 54. Row 55 stays free for the separator line, and
                    // the content starts at 56.
                    EXPECT_EQ(CRect(0, 0, cx, 55), In(frame, header));
                    const int outerWidth = side == 0 ? cx : cx - 76;
                    // The remaining width is clamped at zero: a target frame 200 wide leaves 124
                    // for the splitter, and one 60 wide would leave -16 but is expected to give 0.
                    EXPECT_EQ(CRect(0, 56, std::max(0, outerWidth), cy), In(frame, &outer));
                    if (side == 1) {
                        // The column keeps its width of 76 and is cy - 28 = 372 high from y 56,
                        // which puts its bottom at 428. It is not clamped either: in a frame 60
                        // wide its left edge lies at -16.
                        EXPECT_EQ(CRect(cx - 76, 56, cx, 56 + cy - 28), In(frame, &Target().GetWriteColumn()));
                    }

                    // Ideal sizes are compared because they express the wish of the mode and stay
                    // the same at each width, whereas the real sizes depend on the room available.
                    EXPECT_EQ(info ? 80 : 1000, outer.m_pRowInfo[0].nIdealSize);
                    EXPECT_EQ(info ? 1000 : 0, outer.m_pRowInfo[1].nIdealSize);
                    EXPECT_EQ(tree ? 150 : 0, inner.m_pColInfo[0].nIdealSize);
                    // The wide bar under the list in the copy modes, the thin one else; between
                    // tree and list the wide bar while the tree shows.
                    EXPECT_EQ(info ? 7 : 1, outer.m_cySplitter);
                    EXPECT_EQ(tree ? 7 : 0, inner.m_cxSplitter);
                    // At target widths 76 and 60 the splitter has no width left, so nothing is
                    // claimed about the information pane there.
                    if (outerWidth > 0 && info) {
                        EXPECT_TRUE(Shown(outer.GetPane(1, 0)));
                    }
                    if (!info) {
                        EXPECT_FALSE(Shown(outer.GetPane(1, 0)));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(PaneFrameTest, PanesHearTheModeInOrder)
{
    AddStandardDrives();
    MakeDoc();
    MakeFrame();
    // Each row runs on the state the previous one left, and the check after the loop depends on
    // the last target row being MODE_IMAGE_TO_DISC.
    struct Row {
        int side, mode;
        std::vector<std::string> calls;  // of the stand-in views, without the mode, which follows each
                                         // (the target tree and list are real: they hold the mode)
    } rows[] = {
        // The source list and tree and the target list and tree are real: each is checked by the
        // mode it holds.
        {0, MODE_AUDIO_CD, {}},
        {0, MODE_DATA_DISC, {}},
        {0, MODE_DISC_BACKUP, {}},
        {0, MODE_DISC_TO_IMAGE, {}},
        {0, MODE_IMAGE_TO_DISC, {}},
        {1, MODE_AUDIO_CD, {}},
        {1, MODE_DATA_DISC, {}},
        {1, MODE_DISC_BACKUP, {}},
        {1, MODE_DISC_TO_IMAGE, {}},
        {1, MODE_IMAGE_TO_DISC, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.side) + " " + std::to_string(r.mode));
        // The log keeps growing, so it is emptied before each row; what ModeCalls returns then
        // belongs to this row alone.
        PaneLog().calls.clear();
        // The list is first moved off the start folder. Without that, a list that went back there
        // could not be told from one that never moved.
        if (r.side == 0) MoveSourceListAway(*main_);
        const std::wstring listedBefore = SourceListFolder(*main_);
        const int result = r.side == 0 ? Source().SetMode(r.mode) : Target().SetMode(r.mode);
        // The two frames differ in their result: SetMode gives 0 on the source side and 1 on the
        // target side.
        EXPECT_EQ(r.side == 0 ? 0 : 1, result);
        std::vector<std::string> expected;
        for (const std::string& c : r.calls)
            expected.push_back(c + " " + (c.find("SetViewStyle") != std::string::npos ? "0" : std::to_string(r.mode)));
        EXPECT_EQ(expected, ModeCalls());
        // The source tree goes to the mode's start folder, which the list then shows.
        const bool browsing = r.mode == MODE_AUDIO_CD || r.mode == MODE_DATA_DISC || r.mode == MODE_IMAGE_TO_DISC;
        if (r.side == 0 && browsing) {
            EXPECT_FALSE(SourceListStayedAway(*main_));
            EXPECT_TRUE(SourceListShowsTreeFolder(*main_));
        } else {
            // Covers the two disc-reading modes on the source side and each target row: a mode
            // change on the target must not move the source list either.
            EXPECT_EQ(listedBefore, SourceListFolder(*main_));
        }
        EXPECT_EQ(r.mode, r.side == 0 ? Source().GetMode() : Target().GetMode());
        // The header bar and the write column are real windows: they hold the mode afterwards.
        EXPECT_EQ(r.mode, r.side == 0 ? Source().GetHeaderBar().GetMode() : Target().GetHeaderBar().GetMode());
        if (r.side == 1) {
            EXPECT_EQ(r.mode, Target().GetWriteColumn().m_nMode);
            EXPECT_EQ(r.mode, static_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE))->GetMode());
            EXPECT_EQ(r.mode, static_cast<CTargetListView*>(main_->GetPane(PANE_TARGET_LIST))->GetMode());
        } else {
            // The list sits in column 1 of the inner splitter, to the right of the tree.
            CSourceListView* pList = static_cast<CSourceListView*>(Source().GetInnerSplitter().GetPane(0, 1));
            EXPECT_EQ(r.mode, pList->GetMode());
            // In the two modes that read a disc the list has to be in icon view. For the other
            // modes the style is left open.
            if (r.mode == MODE_DISC_BACKUP || r.mode == MODE_DISC_TO_IMAGE) {
                EXPECT_EQ((DWORD)LVS_ICON, pList->GetStyle() & LVS_TYPEMASK);
            }
        }
    }
    // A value outside the modes is stored, lays out and reaches the header bar and the column only.
    PaneLog().calls.clear();
    EXPECT_EQ(1, Target().SetMode(4711));
    EXPECT_TRUE(ModeCalls().empty());
    EXPECT_EQ(4711, Target().GetHeaderBar().GetMode());
    EXPECT_EQ(4711, Target().GetWriteColumn().m_nMode);
    EXPECT_EQ(4711, Target().GetMode());
    // The tree still holds the mode of the last table row, which shows that the unknown value did
    // not get through to it.
    EXPECT_EQ(MODE_IMAGE_TO_DISC, static_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE))->GetMode());
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(PaneFrameTest, ImagePathSurvivesOnlyARepeatedImageMode)
{
    AddStandardDrives();
    MakeDoc();
    MakeFrame();
    // By these rows, entering an image mode from a different mode clears the path, while repeating
    // the same image mode keeps it. Disc backup clears it even when repeated, and the data and
    // audio modes leave it alone.
    struct Row {
        int from, to;
        bool kept;
    } rows[] = {
        {MODE_IMAGE_TO_DISC, MODE_IMAGE_TO_DISC, true},  {MODE_DISC_TO_IMAGE, MODE_DISC_TO_IMAGE, true},
        {MODE_DISC_TO_IMAGE, MODE_IMAGE_TO_DISC, false}, {MODE_IMAGE_TO_DISC, MODE_DISC_TO_IMAGE, false},
        {MODE_DISC_BACKUP, MODE_DISC_BACKUP, false},     {MODE_DATA_DISC, MODE_IMAGE_TO_DISC, false},
        {MODE_IMAGE_TO_DISC, MODE_DATA_DISC, true},      {MODE_IMAGE_TO_DISC, MODE_AUDIO_CD, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to));
        Target().SetMode(r.from);
        // The path is set after the first mode change, since that change may itself clear it. This
        // way the outcome depends on the second change alone.
        doc_->SetImagePath(L"T:\\copy.kvi");
        Target().SetMode(r.to);
        EXPECT_STREQ(r.kept ? L"T:\\copy.kvi" : L"", (LPCWSTR)Copy().m_strImagePath);
    }
}

TEST_F(PaneFrameTest, FrameMadeBeforeTheMainWindowRegistersLater)
{
    MakeDoc();
    Host host;
    // Both frames are created while no main window exists, so they have nowhere to register at
    // creation.
    CSourceFrameWnd* source = new CSourceFrameWnd;
    CTargetFrameWnd* target = new CTargetFrameWnd;
    ASSERT_TRUE(source->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 300), &host));
    ASSERT_TRUE(target->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(300, 0, 600, 300), &host));
    CStandInMainFrame main;
    // Building the main window does not go looking for frames that already exist; both roles are
    // still empty.
    EXPECT_EQ(nullptr, main.GetPane(PANE_SOURCE_FRAME));
    EXPECT_EQ(nullptr, main.GetPane(PANE_TARGET_FRAME));
    // WM_NULL asks for nothing, but it passes through the frame's window procedure, and that is
    // enough for the frame to register with the main window that now exists.
    source->SendMessage(WM_NULL);
    target->SendMessage(WM_NULL);
    EXPECT_EQ(source, main.GetPane(PANE_SOURCE_FRAME));
    EXPECT_EQ(target, main.GetPane(PANE_TARGET_FRAME));
    // Registered once: a later frame of the role is not replaced by the first one's messages.
    main.SetPane(PANE_SOURCE_FRAME, &host);
    source->SendMessage(WM_NULL);
    EXPECT_EQ(&host, main.GetPane(PANE_SOURCE_FRAME));
    // Destroyed here by hand because main was declared after host and would otherwise go first;
    // the frames are to end while it still exists.
    host.DestroyWindow();
}

TEST_F(PaneFrameTest, FailedSplitterOrViewEndsTheFrameCleanly)
{
    MakeDoc();
    struct Row {
        const char* name;
        int side, failAt;
        // The report codes expected for this failure, in order. A row with an empty list demands
        // that nothing is reported.
        std::vector<std::wstring> reports;
    } rows[] = {
        {"source outer splitter", 0, 1, {L"270190-F0"}},
        {"source inner splitter", 0, 2, {L"2701A7-F0"}},
        {"source tree: no box", 0, 3, {}},
        {"target outer splitter", 1, 1, {L"2C01C5-F0"}},
        {"target inner splitter", 1, 2, {L"2C01D5-F0"}},
        {"target tree", 1, 3, {L"2C01E0-F0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reports add up over the rows, so the count taken here marks where this row's own entries
        // begin.
        const size_t before = Reports().size();
        Host host;
        CFrameWnd* frame = r.side == 0 ? static_cast<CFrameWnd*>(new CSourceFrameWnd) : new CTargetFrameWnd;
        {
            // The inner block confines the hook to this one creation. Its end removes the hook
            // before the leftovers are counted and before the next row installs its own.
            PaneCreationFailure failure(r.failAt);
            // The frame deletes itself when its creation fails.
            EXPECT_FALSE(frame->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 300), &host));
            // The count equals the failing position when creation stopped there; a higher one
            // would mean the frame went on making panes after the failure. The frame pointer is
            // dangling by now and must not be used.
            EXPECT_EQ(r.failAt, PaneCreationFailure::seen);
        }
        // With a failure at 2 or 3 the earlier windows already existed, so this shows that they
        // were taken down together with the frame.
        EXPECT_EQ(0, host.Children());
        std::vector<std::wstring> reports = Reports();
        EXPECT_EQ(r.reports, std::vector<std::wstring>(reports.begin() + before, reports.end()));
    }
}

TEST_F(PaneFrameTest, SeparatorLineAndTheTargetsWhiteGround)
{
    MakeDoc();
    Host host;
    CSourceFrameWnd* source = new CSourceFrameWnd;
    CTargetFrameWnd* target = new CTargetFrameWnd;
    ASSERT_TRUE(source->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 120, 100), &host));
    ASSERT_TRUE(target->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 120, 100), &host));
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        Canvas canvas(120, 100);
        // An odd colour that neither frame paints. Where it survives, the frame left the ground
        // untouched, which is expected of the source frame, while the target has to cover it with
        // white.
        canvas.DC()->FillSolidRect(0, 0, 120, 100, RGB(1, 2, 3));
        (side == 0 ? static_cast<CWnd*>(source) : target)->SendMessage(WM_ERASEBKGND, (WPARAM)canvas.DC()->m_hDC);
        const COLORREF ground = side == 0 ? RGB(1, 2, 3) : RGB(255, 255, 255);
        // Both ends and the middle show that the line spans the full width, and the rows directly
        // above and below show that it is one pixel high.
        for (int x : {0, 60, 119}) {
            EXPECT_EQ(RGB(122, 122, 144), canvas.At(x, 55)) << x;
            EXPECT_EQ(ground, canvas.At(x, 54)) << x;
            EXPECT_EQ(ground, canvas.At(x, 56)) << x;
        }
    }
}

TEST_F(PaneFrameTest, InfoViewsDrawTheThreeTextsInTheCopyModes)
{
    AddStandardDrives();
    MakeDoc();
    Host host;
    DrawnSourceInfo* source = new DrawnSourceInfo;
    DrawnTargetInfo* target = new DrawnTargetInfo;
    ASSERT_TRUE(source->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 300), &host, 1, nullptr));
    ASSERT_TRUE(target->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 300), &host, 2, nullptr));
    // The host is a plain window and sends no initial update, so the test does. Until something is
    // drawn the view has a placeholder scroll size of 1 by 1.
    source->SendMessage(WM_INITIALUPDATE);
    EXPECT_EQ(CSize(1, 1), source->GetTotalSize());

    // The texts mix tabs, line breaks and one empty notice, so that measuring has to handle each.
    // Rows that must stay blank still carry texts, so an empty picture there is due to the mode.
    struct Row {
        int side, mode;
        bool drawn;
        const wchar_t *description, *notice, *closing;
    } rows[] = {
        {0, MODE_DISC_BACKUP, true, L"Source disc\tin R:\nCD-ROM, 1 track", L"Insert a disc", L"Readable:\nCD-ROM\nDVD-ROM"},
        {0, MODE_DISC_TO_IMAGE, true, L"Source disc", L"", L"Readable:\nCD-ROM"},
        {0, MODE_AUDIO_CD, false, L"Source disc", L"Insert a disc", L"Readable"},
        {0, MODE_DATA_DISC, false, L"Source disc", L"Insert a disc", L"Readable"},
        {0, MODE_IMAGE_TO_DISC, false, L"Source disc", L"Insert a disc", L"Readable"},
        {1, MODE_DISC_BACKUP, true, L"Target drive U:", L"Insert a blank disc", L"Writable:\nDVD-R\nDVD+R"},
        {1, MODE_DISC_TO_IMAGE, true, L"Own image format", L"Choose the image file", L"x"},
        {1, MODE_IMAGE_TO_DISC, true, L"Image of 1 track", L"Ready", L"Writable:\nCD-R"},
        {1, MODE_AUDIO_CD, false, L"Target", L"Ready", L"Writable"},
        {1, MODE_DATA_DISC, false, L"Target", L"Ready", L"Writable"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.side) + " " + std::to_string(r.mode));
        CInfoScrlViewBase* view = r.side == 0 ? static_cast<CInfoScrlViewBase*>(source) : target;
        if (r.side == 0)
            source->UpdateInfo(r.mode);
        else
            target->UpdateInfo(r.mode);
        // The row's texts go in after UpdateInfo, because that call can rewrite the same strings
        // from the drives and would replace them.
        EXPECT_EQ(r.mode, view->GetMode());
        (r.side == 0 ? Copy().m_strSourceStatus : Copy().m_strTargetStatus) = r.description;
        (r.side == 0 ? Copy().m_strSourceAdvice : Copy().m_strTargetAdvice) = r.notice;
        (r.side == 0 ? Copy().m_strSourceInfo : Copy().m_strTargetList) = r.closing;
        Canvas canvas(400, 300);
        if (r.side == 0)
            source->OnDraw(canvas.DC());
        else
            target->OnDraw(canvas.DC());
        std::vector<int> ink = canvas.Rows(false), red = canvas.Rows(true);
        if (!r.drawn) {
            EXPECT_TRUE(ink.empty());
            EXPECT_TRUE(red.empty());
            continue;
        }
        const CSize d = Extent(r.description, 12, FW_NORMAL), n = Extent(r.notice, 15, FW_BOLD),
                    c = Extent(r.closing, 12, FW_NORMAL);
        // Drawing also sets the scroll size: the widest text and the sum of the heights, each with
        // a margin of 10 on both sides.
        EXPECT_EQ(CSize(std::max({d.cx, n.cx, c.cx}) + 20, d.cy + n.cy + c.cy + 20), view->GetTotalSize());
        // Description from y 10, the notice in pure red below it, the closing part below that.
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.front(), 10);
        EXPECT_LT(ink.back(), 10 + d.cy + n.cy + c.cy);
        // If d.cy were 36 and n.cy 15, red could lie in rows 46 to 60 only, and ink in rows 10 to
        // 45 or from 61 on.
        for (int y : red) {
            EXPECT_GE(y, 10 + d.cy);
            EXPECT_LT(y, 10 + d.cy + n.cy);
        }
        // Red has to appear exactly when there is a notice, so the row with the empty one must
        // show none.
        EXPECT_EQ(n.cy > 0, !red.empty());
        for (int y : ink) EXPECT_TRUE(y < 10 + d.cy || y >= 10 + d.cy + n.cy) << y;
        // The loop above would also pass with one of the two plain texts missing; these checks
        // demand ink both above and below the notice.
        EXPECT_TRUE(std::any_of(ink.begin(), ink.end(), [&](int y) { return y < 10 + d.cy; }));
        EXPECT_TRUE(std::any_of(ink.begin(), ink.end(), [&](int y) { return y >= 10 + d.cy + n.cy; }));
        // The view's own text colour is back after the notice.
        EXPECT_NE(RGB(255, 0, 0), ::GetTextColor(canvas.DC()->m_hDC));
    }
    host.DestroyWindow();
}

TEST_F(PaneFrameTest, InfoViewsRefreshByRecord)
{
    AddStandardDrives();
    MakeDoc();
    Host host;
    CSourceInfoScrlView* source = new CSourceInfoScrlView;
    CTargetInfoScrlView* target = new CTargetInfoScrlView;
    ASSERT_TRUE(source->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 300), &host, 1, nullptr));
    ASSERT_TRUE(target->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 300), &host, 2, nullptr));

    // Modes a view does not show build nothing.
    EXPECT_EQ(0, source->UpdateInfo(MODE_AUDIO_CD));
    EXPECT_EQ(0, source->UpdateInfo(MODE_IMAGE_TO_DISC));
    EXPECT_EQ(0, target->UpdateInfo(MODE_DATA_DISC));
    // The copy controller builds the texts for the empty drives.
    source->UpdateInfo(MODE_DISC_BACKUP);
    EXPECT_FALSE(Copy().m_strSourceStatus.IsEmpty() && Copy().m_strSourceAdvice.IsEmpty() && Copy().m_strSourceInfo.IsEmpty());

    // Disc backup without the target drive's record: the target texts stay.
    ASSERT_TRUE(doc_->RemoveDriveRecord(doc_->GetTargetDrive()));
    // A marker that no refresh would produce, so finding it again proves the text was left alone.
    Copy().m_strTargetStatus = L"kept";
    EXPECT_EQ(0, target->UpdateInfo(MODE_DISC_BACKUP));
    EXPECT_STREQ(L"kept", (LPCWSTR)Copy().m_strTargetStatus);
    // Image to disc without it: emptied.
    Copy().m_strTargetAdvice = L"old";
    EXPECT_EQ(1, target->UpdateInfo(MODE_IMAGE_TO_DISC));
    EXPECT_TRUE(Copy().m_strTargetStatus.IsEmpty() && Copy().m_strTargetAdvice.IsEmpty() && Copy().m_strTargetList.IsEmpty());

    // No source record: both sides emptied, whatever the mode.
    ASSERT_TRUE(doc_->RemoveDriveRecord(doc_->GetSourceDrive()));
    for (int mode : {MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE}) {
        SCOPED_TRACE(mode);
        Copy().m_strSourceStatus = Copy().m_strSourceAdvice = Copy().m_strSourceInfo = L"old";
        Copy().m_strTargetStatus = Copy().m_strTargetAdvice = Copy().m_strTargetList = L"old";
        EXPECT_EQ(1, source->UpdateInfo(mode));
        EXPECT_TRUE(Copy().m_strSourceStatus.IsEmpty() && Copy().m_strSourceAdvice.IsEmpty() && Copy().m_strSourceInfo.IsEmpty());
        // In disc backup the same call returned 0 and kept the texts while the source record still
        // existed. Without that record it empties them and returns 1.
        EXPECT_EQ(1, target->UpdateInfo(mode));
        EXPECT_TRUE(Copy().m_strTargetStatus.IsEmpty() && Copy().m_strTargetAdvice.IsEmpty() && Copy().m_strTargetList.IsEmpty());
    }
    // Without a document nothing at all.
    host.DestroyWindow();
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(PaneFrameTest, WheelScrollsByAFifthOfTheDeltaFirst)
{
    AddStandardDrives();
    MakeDoc();
    // Visible, because the scrolled view is saved as a picture at the end.
    Host host(true);
    DrawnTargetInfo* view = new DrawnTargetInfo;
    ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &host, 1, nullptr));
    view->UpdateInfo(MODE_IMAGE_TO_DISC);
    CString longText;
    // Sixty long lines overflow the 300 by 200 view in both directions, giving the wheel room to
    // scroll up and down without reaching an end.
    for (int i = 0; i < 60; ++i) longText.AppendFormat(L"line %d of a long description that is a good deal wider than the view it is drawn in\n", i);
    Copy().m_strTargetStatus = longText;
    Copy().m_strTargetAdvice = L"notice";
    Copy().m_strTargetList = L"closing";
    Canvas canvas(300, 200);
    // The scroll range comes from drawing, so the view has to draw once before it has scroll bars
    // or a position to set.
    view->OnDraw(canvas.DC());
    ASSERT_TRUE(view->GetStyle() & WS_VSCROLL);
    ASSERT_TRUE(view->GetStyle() & WS_HSCROLL);
    int mapMode = 0;
    SIZE total{}, page{}, line{};
    view->GetDeviceScrollSizes(mapMode, total, page, line);
    // Stays at 3 if the system setting cannot be read.
    UINT lines = 3;
    ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    struct Row {
        short delta;
        int fromY, expectedY;
    } rows[] = {
        // One notch down: 24 px of its own, then the standard lines.
        {-120, 100, 100 + 24 + (int)lines * line.cy},
        {120, 300, 300 - 24 - (int)lines * line.cy},
        {-60, 100, 100 + 12 + ::MulDiv((int)lines * line.cy, 60, 120)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.delta);
        view->ScrollToPosition(CPoint(40, r.fromY));
        // Confirms that the start position was not clamped, as the expected end is computed from
        // it.
        ASSERT_EQ(CPoint(40, r.fromY), view->GetScrollPosition());
        // The delta travels in the high word of wParam; the cast to WORD keeps the bit pattern of
        // a negative value. The low word 0 means that no key or button is held.
        view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)r.delta), MAKELPARAM(10, 10));
        // The horizontal position started at 40 and is expected at 0: a wheel step also takes the
        // view back to the left edge.
        EXPECT_EQ(CPoint(0, r.expectedY), view->GetScrollPosition());
    }
    view->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
    EXPECT_TRUE(uidriver::SaveWindowPng(view->m_hWnd, "pane_info_view_scrolled"));
    host.DestroyWindow();
}

TEST_F(PaneFrameTest, PicturesOfBothPanesInEachMode)
{
    AddStandardDrives();
    MakeDoc();
    Host host(true);
    CStandInMainFrame main;
    StandInPanes panes(main, host);
    // The frames are looked up after this call, and the assertion below stops the test if either
    // role is still empty.
    panes.Touch();
    auto* source = static_cast<CSourceFrameWnd*>(main.GetPane(PANE_SOURCE_FRAME));
    auto* target = static_cast<CTargetFrameWnd*>(main.GetPane(PANE_TARGET_FRAME));
    ASSERT_TRUE(source && target);
    // Fills the host's whole client area, so the pictures show both panes at full size.
    main.m_wndSplitter.MoveWindow(0, 0, 800, 500);
    for (int mode = MODE_AUDIO_CD; mode <= MODE_IMAGE_TO_DISC; ++mode) {
        SCOPED_TRACE(mode);
        source->SetMode(mode);
        target->SetMode(mode);
        static_cast<CSourceInfoScrlView*>(main.GetPane(PANE_SOURCE_INFO))->UpdateInfo(mode);
        static_cast<CTargetInfoScrlView*>(main.GetPane(PANE_TARGET_INFO))->UpdateInfo(mode);
        // Painting is forced at once and through all nested children; otherwise the picture could
        // still show the previous mode.
        host.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        // The mode number in the name keeps the pictures apart. The test checks that each one is
        // saved, not what it shows.
        EXPECT_TRUE(uidriver::SaveWindowPng(host.m_hWnd, "pane_frames_" + std::to_string(mode)));
    }
}
