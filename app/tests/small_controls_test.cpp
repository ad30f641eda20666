// The combo box that reports its list closing, the in-place editor (keys, focus, upper case)
// and the slider whose thumb jumps to the click, each on a parent that records what it gets.
#include "kelvas_fixture.h"

#include "controls/small_controls.h"
#include "frame/frame_defs.h"

#include <vector>

namespace {

// A top-level parent that records the notifications and messages its children send it.
class CRecordingParent : public CWnd {
public:
    CRecordingParent()
    {
        // Topmost keeps other ordinary windows from covering the children when the last slider
        // step clicks with the real pointer, and WS_VISIBLE is needed because IsWindowVisible
        // reports a child as hidden while its parent is.
        CreateEx(WS_EX_TOPMOST, AfxRegisterWndClass(0, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_BTNFACE + 1)),
                 L"controls", WS_POPUP | WS_VISIBLE, CRect(40, 40, 440, 240), nullptr, 0);
    }
    ~CRecordingParent() override { DestroyWindow(); }
    std::vector<UINT> codes;               // WM_COMMAND codes the parent itself received
    std::vector<UINT> messages;            // UWM_* messages
    std::vector<std::pair<UINT, int>> scrolls;  // WM_HSCROLL code and position

    int Count(const std::vector<UINT>& v, UINT x) const
    {
        int n = 0;
        for (UINT y : v) n += y == x;
        return n;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // The base class first offers the notification back to the child that sent it. If the
        // child handles it, TRUE comes back and nothing is recorded, so codes holds just what got
        // past the child.
        if (CWnd::OnCommand(wParam, lParam)) return TRUE;
        codes.push_back(HIWORD(wParam));
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == UWM_COMBO_CLOSEUP || message == UWM_EDIT_END) messages.push_back(message);
        // The position fits the 16-bit high word because the slider range ends at 10000. It
        // carries meaning for the thumb codes, not for TB_ENDTRACK.
        if (message == WM_HSCROLL) scrolls.emplace_back(LOWORD(wParam), (int)HIWORD(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(KelvasTest, ComboBoxReportsItsListClosingInsteadOfCloseUp)
{
    CRecordingParent parent;
    CMyComboBox combo;
    // The height of 200 includes the dropped list, not just the closed box.
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(8, 2, 200, 202), &parent, 10011));
    for (const wchar_t* text : {L"one", L"two"}) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT;
        item.iItem = -1;
        item.pszText = const_cast<wchar_t*>(text);
        combo.InsertItem(&item);
    }
    // The extended combo box wraps an ordinary one, and it is this inner window that drops and
    // closes the list.
    HWND inner = (HWND)combo.SendMessage(CBEM_GETCOMBOCONTROL);
    ASSERT_NE(nullptr, inner);
    ::SendMessageW(inner, CB_SHOWDROPDOWN, TRUE, 0);
    uidriver::Pump(50);
    ::SendMessageW(inner, CB_SHOWDROPDOWN, FALSE, 0);
    uidriver::Pump(50);
    EXPECT_EQ(1, parent.Count(parent.codes, CBN_DROPDOWN));  // other notifications pass
    EXPECT_EQ(0, parent.Count(parent.codes, CBN_CLOSEUP));
    EXPECT_EQ(1, parent.Count(parent.messages, UWM_COMBO_CLOSEUP));
}

TEST_F(KelvasTest, InPlaceEditorKeysFocusAndUpperCase)
{
    struct Row {
        const char* name;
        int endOnLeave;
        bool enter;           // Enter, else Tab (key down, then its character)
        bool visibleAfter;
        int endMessages;
    } rows[] = {
        {"Enter with end-on-leave", 1, true, false, 1},
        {"Tab with end-on-leave", 1, false, false, 1},
        {"Enter without end-on-leave", 0, true, true, 0},
        {"Tab without end-on-leave", 0, false, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh parent for each row starts the message counts at zero. It is declared before the
        // editor, so it is destroyed after it.
        CRecordingParent parent;
        CMyEdit edit;
        ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, CRect(10, 10, 200, 32), &parent, 1234));
        edit.m_bEndOnLeave = r.endOnLeave;
        ::SetForegroundWindow(parent.m_hWnd);
        edit.SetFocus();
        uidriver::Pump();
        // The focus checks below mean something only if the editor really had the focus before the
        // key.
        ASSERT_EQ(edit.m_hWnd, ::GetFocus());
        if (r.enter) {
            edit.SendMessage(WM_KEYDOWN, VK_RETURN, 1);
        } else {
            edit.SendMessage(WM_KEYDOWN, VK_TAB, 1);
            EXPECT_EQ(edit.m_hWnd, ::GetFocus()) << "the Tab key itself is swallowed";
            // A key sent straight to the window skips TranslateMessage, so no character follows by
            // itself. It is sent by hand here, and this is the step after which the focus must
            // have moved.
            edit.SendMessage(WM_CHAR, L'\t', 1);
        }
        uidriver::Pump(50);
        // The focus goes to the parent in all four rows; the flag decides only whether the editor
        // hides and reports its end.
        EXPECT_EQ(parent.m_hWnd, ::GetFocus());
        EXPECT_EQ(r.visibleAfter, ::IsWindowVisible(edit.m_hWnd) != FALSE);
        EXPECT_EQ(r.endMessages, parent.Count(parent.messages, UWM_EDIT_END));
        EXPECT_EQ(L"", uidriver::GetText(edit.m_hWnd)) << "neither key is typed into the text";
        // The focus coming back shows the editor again.
        edit.SetFocus();
        uidriver::Pump();
        EXPECT_TRUE(::IsWindowVisible(edit.m_hWnd));
    }

    SCOPED_TRACE("focus lost to no window and upper case");
    CRecordingParent parent;
    CMyEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, CRect(10, 10, 200, 32), &parent, 1234));
    edit.m_bEndOnLeave = 1;
    ::SetForegroundWindow(parent.m_hWnd);
    edit.SetFocus();
    uidriver::Pump();
    ::SetFocus(nullptr);
    uidriver::Pump(50);
    // With the flag set, losing the focus to no window at all must neither hide the editor nor end
    // the edit.
    EXPECT_TRUE(::IsWindowVisible(edit.m_hWnd));
    EXPECT_EQ(0, parent.Count(parent.messages, UWM_EDIT_END));

    // Without the flag the text stays as typed; EN_CHANGE never reaches the parent either way.
    edit.SetFocus();
    for (wchar_t c : std::wstring(L"ab")) edit.SendMessage(WM_CHAR, c, 1);
    EXPECT_EQ(L"ab", uidriver::GetText(edit.m_hWnd));
    edit.SetWindowText(L"");
    edit.m_bUpperCase = 1;
    // The sample covers plain letters, a hyphen that has no upper case, and an accented letter
    // outside ASCII.
    for (wchar_t c : std::wstring(L"cd-x\x00e9")) edit.SendMessage(WM_CHAR, c, 1);
    EXPECT_EQ(L"CD-X\x00c9", uidriver::GetText(edit.m_hWnd));
    // EM_GETSEL packs the selection start in the low word and its end in the high word. Both are 5
    // when the caret stands after the five typed characters.
    DWORD sel = (DWORD)edit.SendMessage(EM_GETSEL);
    EXPECT_EQ(5, LOWORD(sel));
    EXPECT_EQ(5, HIWORD(sel));
    // Typing in the middle keeps the caret after the typed letter.
    edit.SendMessage(EM_SETSEL, 2, 2);
    // The caret stands between D and the hyphen, so Q lands at index 2 and the caret must end at
    // 3. Replacing the whole text without restoring the selection would lose that place.
    edit.SendMessage(WM_CHAR, L'q', 1);
    EXPECT_EQ(L"CDQ-X\x00c9", uidriver::GetText(edit.m_hWnd));
    sel = (DWORD)edit.SendMessage(EM_GETSEL);
    EXPECT_EQ(3, HIWORD(sel));
    uidriver::Pump();
    EXPECT_EQ(0, parent.Count(parent.codes, EN_CHANGE));
}

struct SliderGeometry {
    CRect thumb, channel;
    int start, end;
};


// The thumb's centre cannot come nearer to a channel end than half its width. With a channel from
// 10 to 190 and a thumb 10 wide, start is 15 and end is 185. The thumb rectangle is that of the
// current position, so measure again after SetPos before aiming at the thumb.
SliderGeometry Measure(CMySliderCtrl& s)
{
    SliderGeometry g;
    s.GetThumbRect(&g.thumb);
    s.GetChannelRect(&g.channel);
    g.start = g.channel.left + g.thumb.Width() / 2;
    g.end = g.channel.right - g.thumb.Width() / 2;
    return g;
}

TEST_F(KelvasTest, SliderThumbJumpsToTheClickedPoint)
{
    CRecordingParent parent;
    CMySliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_BOTH | TBS_NOTICKS, CRect(20, 20, 220, 38), &parent, 1165));
    slider.SetRange(0, 10000, TRUE);
    SliderGeometry g = Measure(slider);
    // The span is a divisor in the expected positions below, so it must not be zero.
    ASSERT_GT(g.end, g.start);
    const int y = g.thumb.CenterPoint().y;
    auto click = [&](int x) {
        parent.scrolls.clear();
        // Both messages are posted, so the release is already queued when the press is handled and
        // starts a drag.
        slider.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        slider.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        uidriver::Pump(50);
    };
    auto thumbPositions = [&] {
        std::vector<int> v;
        for (auto& s : parent.scrolls)
            if (s.first == TB_THUMBPOSITION) v.push_back(s.second);
        return v;
    };

    struct Row {
        const char* name;
        int x;
        int expected;
    } rows[] = {
        {"a quarter along the usable channel", g.start + (g.end - g.start) / 4,
         10000 * ((g.end - g.start) / 4) / (g.end - g.start)},
        {"the channel's start", g.channel.left, 0},
        {"beyond the usable end", g.channel.right - 1, 10000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        slider.SetPos(5000);
        click(r.x);
        // The expected value belongs to the whole pixel clicked, not to an exact quarter. With 170
        // usable pixels, the offset is 42 and the position 10000 * 42 / 170 = 2470. Clicks outside
        // the usable span clamp to 0 or 10000.
        EXPECT_EQ(r.expected, slider.GetPos());
        // The jump itself sends nothing; the drag that starts from it ends with the position.
        EXPECT_EQ(std::vector<int>{r.expected}, thumbPositions());
        // Calling back() on an empty vector is undefined, so the test stops here if nothing
        // arrived.
        ASSERT_FALSE(parent.scrolls.empty());
        EXPECT_EQ((UINT)TB_ENDTRACK, parent.scrolls.back().first);
    }

    SCOPED_TRACE("a click on the thumb only drags");
    slider.SetPos(2500);
    // SetPos moved the thumb, so the earlier rectangle no longer says where to click.
    g = Measure(slider);
    click(g.thumb.CenterPoint().x);
    // Exactly 2500 shows that no jump took place: a position worked out from the pixel would move
    // in steps of about 58 on a 170-pixel span.
    EXPECT_EQ(2500, slider.GetPos());
    EXPECT_EQ(std::vector<int>{2500}, thumbPositions());

    SCOPED_TRACE("outside the channel's band: the control's own handling");
    slider.SetPos(2500);
    parent.scrolls.clear();
    // Two pixels below the thumb is outside the band where a click makes the thumb jump.
    slider.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(g.start + (g.end - g.start) * 3 / 4, g.thumb.bottom + 2));
    slider.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(g.start + (g.end - g.start) * 3 / 4, g.thumb.bottom + 2));
    uidriver::Pump(50);
    EXPECT_TRUE(thumbPositions().empty());
    EXPECT_NE(slider.GetPos(), 10000 * 3 / 4);

    SCOPED_TRACE("a real click of the pointer");
    slider.SetPos(5000);
    parent.scrolls.clear();
    g = Measure(slider);
    POINT p{g.start + (g.end - g.start) / 4, y};
    // This must come before ClientToScreen, which overwrites p with screen coordinates while g
    // stays in client coordinates.
    const int expected = 10000 * (p.x - g.start) / (g.end - g.start);
    slider.ClientToScreen(&p);
    ::SetCursorPos(p.x, p.y);
    uidriver::SendMouse(MOUSEEVENTF_MOVE, p);
    uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, p);
    uidriver::SendMouse(MOUSEEVENTF_LEFTUP, p);
    // Injected input arrives through the system queue at no fixed moment, so the test waits for
    // the drag's last notification instead of pumping for a set time.
    uidriver::WaitUntil([&] { return !parent.scrolls.empty() && parent.scrolls.back().first == TB_ENDTRACK; }, 5000,
                        "the end of the click's drag");
    EXPECT_EQ(expected, slider.GetPos());
    EXPECT_EQ(std::vector<int>{expected}, thumbPositions());
}

}  // namespace
