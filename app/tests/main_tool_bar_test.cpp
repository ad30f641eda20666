// The main tool bar on a stand-in main window: controls at their places, separators and colours
// by pixel, the mode combo box (selection, drop-down rebuild, picks), the player buttons' looks
// following the real preview player, the mute look by Windows version, registration, prompts and tips.
#include "bare_track_rows.h"
#include "kelvas_fixture.h"
#include "shell/kelvas_app.h"

#include "afxframe.h"
#include "controls/main_tool_bar.h"
#include "frame/frame_defs.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/os_version.h"
#include "player_rig.h"
#include "standins/main_frame_standin.h"
#include "standins/pane_standins.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The application with its document, the stand-in main window with a status bar, and the bar
// made as the frame makes it: from resource 140, the placeholder turned into the combo's place.
struct BarRig {
    // C++ destroys members in reverse order of declaration, so the application object and the
    // drive system outlive the windows declared after them, and `version` goes first of all. The
    // destructor body relies on this order.
    struct App : CWinApp {
    } app;
    // The document lists the prefix's optical drives: each answers as an empty CD-ROM drive.
    vdrive::VirtualSystem system{true, true};
    // Kept so that a test can change the disc in R: while the bar is running; the handles of U:
    // and V: are not kept because both drives stay empty.
    std::shared_ptr<vdrive::VirtualDrive> driveR;
    // Stays null in a rig without a document. AddDocTemplate hands the template to the
    // application, which deletes it, so the rig must not.
    CSingleDocTemplate* tmpl = nullptr;
    CKelvasDoc* doc = nullptr;
    // Held by pointer so that the window is made after the document and the version source are in
    // place, and can be dropped at a chosen point in the destructor.
    std::unique_ptr<CStandInMainFrame> frame;
    CStatusBar status;
    CMainToolBar bar;
    // SetOsVersionSource receives a raw pointer to this object, so it has to live until the source
    // is reset to null.
    std::unique_ptr<CFixedVersion> version;

    // The version defaults to 6.1, the number the mute table lists as Windows 7. Clearing
    // `withDocument` leaves `doc` and `tmpl` null; clearing `acceptPane` takes the main window
    // away before the bar is created.
    explicit BarRig(DWORD major = 6, DWORD minor = 1, bool withDocument = true, BOOL acceptPane = TRUE)
    {
        // The record is shared by all rigs. Resetting it drops mode commands and any callback left
        // by an earlier rig, whose captured references would no longer be valid.
        StandInCtrl() = MainFrameCtrlRecord();
        driveR = system.AddDrive('R', vdrive::DriveConfig::CdRom());
        for (char letter : {'U', 'V'}) system.AddDrive(letter, vdrive::DriveConfig::CdRom());
        version = std::make_unique<CFixedVersion>(major, minor);
        // The version must be in force before CreateControls and SetMode run, because the bar's
        // first mute state depends on it.
        SetOsVersionSource(version.get());
        if (withDocument) {
            tmpl = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CKelvasDoc), RUNTIME_CLASS(CFrameWnd), nullptr);
            app.AddDocTemplate(tmpl);
            doc = static_cast<CKelvasDoc*>(tmpl->CreateNewDocument());
        }
        frame = std::make_unique<CStandInMainFrame>();
        // Without a main window the controller cannot be reached, so the bar is not registered.
        if (!acceptPane) AfxGetThread()->m_pMainWnd = nullptr;
        // Tests read pixels from the screen and send real mouse input, so the frame must stay
        // above ordinary windows. Its width of 900 leaves room for the mute button, whose right
        // edge is at 839.
        frame->ModifyStyleEx(0, WS_EX_TOPMOST);
        ::SetWindowPos(frame->m_hWnd, HWND_TOPMOST, 10, 10, 900, 160, SWP_SHOWWINDOW);
        ::SetCursorPos(0, 0);  // the pointer away from the buttons
        // CBRS_TOOLTIPS creates the tip control and CBRS_FLYBY puts the prompt in the status bar
        // while the pointer is over a button; the last test needs both.
        bar.CreateEx(frame.get(), TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY);
        EXPECT_TRUE(bar.LoadToolBar(IDR_MAIN_TOOLBAR));
        EXPECT_EQ(1, bar.GetCount());
        EXPECT_EQ((UINT)ID_MODE_COMBO, bar.GetItemID(0));
        // For an item with the separator style the last argument is a width in pixels, not an
        // image index, so this reserves 200 pixels for the combo box.
        bar.SetButtonInfo(0, ID_MODE_COMBO, TBBS_SEPARATOR, 200);
        // The one pane is a separator at index 0, where MFC shows message text. The prompt test
        // reads it back with GetPaneText(0).
        static const UINT indicators[] = {ID_SEPARATOR};
        status.Create(frame.get());
        status.SetIndicators(indicators, 1);
        frame->RecalcLayout();
    }
    ~BarRig()
    {
        // The player test destroys the bar's window itself, so the handle may already be null
        // here. Otherwise both bars go while their parent frame still exists.
        if (bar.m_hWnd) bar.DestroyWindow();
        if (status.m_hWnd) status.DestroyWindow();
        frame.reset();
        if (doc) {
            // The template remembers its single document. Taking it out first leaves no pointer to
            // a deleted document in the template, which lives on until the application object
            // goes.
            tmpl->RemoveDocument(doc);
            delete doc;
        }
        // Must come before the members are destroyed, or the global source would point at a
        // deleted version object.
        SetOsVersionSource(nullptr);
    }
    // Paints the bar now.
    void Paint()
    {
        // RDW_UPDATENOW makes the painting happen inside this call and RDW_ALLCHILDREN includes
        // the buttons, so pixels read afterwards are current.
        bar.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        uidriver::Pump();
    }
    CRect Place(HWND h) const
    {
        // The rectangle arrives in screen coordinates and is treated as two points when it is
        // mapped into the bar's client area. The result does not depend on where the frame stands.
        CRect r;
        ::GetWindowRect(h, &r);
        ::MapWindowPoints(nullptr, bar.m_hWnd, (POINT*)&r, 2);
        return r;
    }
};

COLORREF Pixel(HWND h, int x, int y)
{
    // The coordinates are client coordinates of `h`. GetPixel returns CLR_INVALID for a spot
    // outside the clipping region, and that equals none of the colours the tests expect.
    HDC dc = ::GetDC(h);
    COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(h, dc);
    return c;
}

COLORREF BitmapPixel(UINT id, int x, int y)
{
    // Size 0 by 0 without LR_DEFAULTSIZE loads the bitmap at its own size, so x and y are the
    // resource's pixels. The bitmap is loaded and freed on each call, which keeps the helper free
    // of state.
    HBITMAP bmp = (HBITMAP)::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The old object is selected back before the cleanup, because a bitmap cannot be deleted while
    // it is selected into a device context.
    HGDIOBJ old = ::SelectObject(dc, bmp);
    COLORREF c = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bmp);
    return c;
}

// A spot where two faces differ.
POINT DifferingSpot(UINT a, UINT b)
{
    // The search covers 26 by 23 pixels, the size of most buttons on the bar (242 - 216 and 25 -
    // 2). It goes row by row and stops at the first difference.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 26; ++x)
            if (BitmapPixel(a, x, y) != BitmapPixel(b, x, y)) return POINT{x, y};
    // No real pixel has a negative coordinate, so this marks two faces that are alike over the
    // whole area. ShownFace turns it into -1.
    return POINT{-1, -1};
}

// Which of two faces the button shows on the screen: 0 the first, 1 the second, -1 neither.
int ShownFace(CMenuBitmapButton& b, UINT first, UINT second)
{
    // One pixel is enough to tell the faces apart, as it is chosen where they differ. The bitmap's
    // coordinates are used unchanged on the button, so the face has to be drawn from the button's
    // top left corner.
    POINT p = DifferingSpot(first, second);
    if (p.x < 0) return -1;
    b.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    uidriver::Pump();
    COLORREF c = Pixel(b.m_hWnd, p.x, p.y);
    if (c == BitmapPixel(first, p.x, p.y)) return 0;
    if (c == BitmapPixel(second, p.x, p.y)) return 1;
    // The pixel belongs to neither face, for example because another window covers it. Callers
    // expect 0 or 1, so this fails the test instead of passing as one of the looks.
    return -1;
}

TEST_F(KelvasTest, ToolBarControlsPlacesSeparatorsAndColours)
{
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    // Rectangles are in the bar's client coordinates, with right and bottom exclusive.
    // Neighbouring disc buttons are 33 pixels apart: 26 of button and a gap of 7, so 216 is
    // followed by 249.
    struct Row {
        int id;
        CRect rect;
    } rows[] = {
        {ID_ERASE_DISC, CRect(216, 2, 242, 25)},     {ID_DISC_INFO, CRect(249, 2, 275, 25)},
        {ID_DIVIDE_CENTER, CRect(282, 2, 308, 25)},  {ID_RECORDING_SETTINGS, CRect(315, 2, 341, 25)},
        {ID_APP_OPTION, CRect(348, 2, 374, 25)},     {ID_APP_HELP, CRect(381, 2, 407, 25)},
        {ID_PLAY_PAUSE, CRect(450, 2, 476, 25)},     {ID_PLAY_STOP, CRect(483, 2, 509, 25)},
        {ID_PLAY_PREVIOUS, CRect(516, 2, 547, 25)},  {IDC_PLAY_POSITION, CRect(554, 5, 754, 23)},
        {ID_PLAY_NEXT, CRect(754, 2, 785, 25)},      {ID_PLAY_MUTE, CRect(813, 2, 839, 25)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        // The controls are child windows with their command as control id, not items of the tool
        // bar control; that is why the bar itself counts just one item, the placeholder.
        HWND h = ::GetDlgItem(rig.bar.m_hWnd, r.id);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(r.rect, rig.Place(h));
        // The player controls start disabled; the disc buttons enabled.
        bool player = (r.id >= ID_PLAY_PREVIOUS && r.id <= ID_PLAY_MUTE) || r.id == IDC_PLAY_POSITION;
        // The range test above depends on the numeric order of the command ids: play, stop and
        // next must lie between previous and mute. The slider's id is outside that run and is
        // tested separately.
        EXPECT_EQ(!player, ::IsWindowEnabled(h) != FALSE);
    }
    CRect combo = rig.Place(rig.bar.ModeCombo().m_hWnd);
    EXPECT_EQ(8, combo.left);
    EXPECT_EQ(2, combo.top);
    EXPECT_EQ(192, combo.Width());
    EXPECT_EQ(ID_MODE_COMBO, rig.bar.ModeCombo().GetDlgCtrlID());
    uidriver::ComboContents items = uidriver::ReadCombo(rig.bar.ModeCombo().m_hWnd);
    // The order matters as much as the texts: the bar takes an entry's index as the mode's
    // distance from MODE_AUDIO_CD, so index 4 is MODE_IMAGE_TO_DISC.
    EXPECT_EQ((std::vector<std::wstring>{L"Audio CD", L"Data CD/DVD", L"Disc Backup", L"Disc to Image", L"Image to Disc"}),
              items.items);
    EXPECT_EQ(5, rig.bar.ModeImages().GetImageCount());
    CSliderCtrl& slider = rig.bar.Slider();
    EXPECT_EQ(0, slider.GetRangeMin());
    // A position is a share of the file in ten-thousandths, whatever its length: 5000 in a 120
    // second file is 60 seconds.
    EXPECT_EQ(10000, slider.GetRangeMax());
    EXPECT_TRUE(slider.GetExStyle() & WS_EX_TRANSPARENT);

    // A separator is two pixels wide, a dark column with a white one to its right; everything
    // around it has the background colour.
    const COLORREF background = RGB(0xE4, 0xE4, 0xEC), dark = RGB(0x7A, 0x7A, 0x90), white = RGB(0xFF, 0xFF, 0xFF);
    // The second separator, at x 799 and 800, closes the player group and is drawn only when the
    // player is shown. Otherwise both columns must be plain background.
    struct ModeRow {
        int mode;
        bool player;
        COLORREF at799, at800;
    } modes[] = {
        {MODE_DATA_DISC, false, background, background},
        {MODE_AUDIO_CD, true, dark, white},
        {MODE_IMAGE_TO_DISC, false, background, background},
    };
    // The rows hide, show and hide the player again, so a separator left over from the audio mode
    // would show up in the last row.
    for (const ModeRow& m : modes) {
        SCOPED_TRACE(m.mode);
        EXPECT_TRUE(rig.bar.SetMode(m.mode));
        EXPECT_EQ(m.mode - MODE_AUDIO_CD, uidriver::ReadCombo(rig.bar.ModeCombo().m_hWnd).selection);
        for (int i = 0; i < CMainToolBar::PLAYER_BUTTONS; ++i)
            EXPECT_EQ(m.player, ::IsWindowVisible(rig.bar.PlayerButton(i).m_hWnd) != FALSE) << i;
        EXPECT_EQ(m.player, ::IsWindowVisible(slider.m_hWnd) != FALSE);
        rig.Paint();
        // Rows 2, 13 and 24 are the top, middle and bottom of the line, which spans the same
        // height as the buttons. Rows 1 and 25, checked below, lie just outside it.
        for (int y : {2, 13, 24}) {
            EXPECT_EQ(dark, Pixel(rig.bar.m_hWnd, 419, y));
            EXPECT_EQ(white, Pixel(rig.bar.m_hWnd, 420, y));
        }
        EXPECT_EQ(background, Pixel(rig.bar.m_hWnd, 419, 1));
        EXPECT_EQ(background, Pixel(rig.bar.m_hWnd, 420, 25));
        EXPECT_EQ(m.at799, Pixel(rig.bar.m_hWnd, 799, 13));
        EXPECT_EQ(m.at800, Pixel(rig.bar.m_hWnd, 800, 13));
        // A spot in the gap between the first separator and the play button at 450, to show that
        // the background is filled between controls too.
        EXPECT_EQ(background, Pixel(rig.bar.m_hWnd, 430, 13));
        if (m.mode == MODE_AUDIO_CD) { EXPECT_TRUE(uidriver::SaveWindowPng(rig.bar.m_hWnd, "pane_toolbar_audio_cd")); }
    }

    // The slider's background: one brush of the bar's colour, made once.
    HDC dc = ::GetDC(slider.m_hWnd);
    // The message a track bar sends its parent before it paints, sent here by hand with the
    // slider's own DC. The brush returned remains the bar's, so the test does not delete it.
    HBRUSH b1 = (HBRUSH)rig.bar.SendMessage(WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)slider.m_hWnd);
    HBRUSH b2 = (HBRUSH)rig.bar.SendMessage(WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)slider.m_hWnd);
    EXPECT_EQ(background, ::GetBkColor(dc));
    EXPECT_EQ(TRANSPARENT, ::GetBkMode(dc));
    ::ReleaseDC(slider.m_hWnd, dc);
    ASSERT_NE(nullptr, b1);
    // The same handle both times means no new brush is made per message; one made on each repaint
    // would use up GDI handles.
    EXPECT_EQ(b1, b2);
    LOGBRUSH lb{};
    ASSERT_TRUE(::GetObjectW(b1, sizeof lb, &lb));
    EXPECT_EQ(background, lb.lbColor);

    // The bar entered itself in the window-role table, under its own role only.
    for (UINT role = 0; role < PANE_ROLE_COUNT; ++role)
        EXPECT_EQ(role == PANE_TOOLBAR ? &rig.bar : nullptr, rig.frame->GetPane(role)) << role;
    EXPECT_TRUE(rig.bar.IsRegistered());
}

// Records the CB_SETCURSEL messages the combo box receives.
std::vector<WPARAM> g_setCurSel;
// The handle of the outer ComboBoxEx control. It wraps an ordinary combo box as a child, which is
// why the hook also accepts messages whose target has this window as its parent.
HWND g_watched = nullptr;
// A WH_CALLWNDPROC hook sees sent messages before the window procedure gets them. One selection
// can be recorded twice, at the outer control and at the inner one, so the test compares counts
// before and after, not fixed totals.
LRESULT CALLBACK WatchCombo(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && m->message == CB_SETCURSEL && (m->hwnd == g_watched || ::GetParent(m->hwnd) == g_watched))
        g_setCurSel.push_back(m->wParam);
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(KelvasTest, ToolBarModeComboSelectionRebuildAndPicks)
{
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    HWND combo = rig.bar.ModeCombo().m_hWnd;
    g_watched = combo;
    g_setCurSel.clear();
    // The hook is limited to this thread, so it needs no module handle and sees no other thread's
    // messages.
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, WatchCombo, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    {
        SCOPED_TRACE("a mode outside the list: player hidden, no selection sent, FALSE");
        EXPECT_TRUE(rig.bar.SetMode(MODE_AUDIO_CD));
        EXPECT_TRUE(rig.bar.SetMode(MODE_DISC_BACKUP));
        size_t before = g_setCurSel.size();
        // Proves that the hook does record selections. Without this, the unchanged counts below
        // would also hold if it recorded nothing.
        ASSERT_GE(before, 2u);
        EXPECT_EQ(2u, g_setCurSel.back());
        // SetMode keeps the new mode even when the list has no entry for it: GetMode returns 15005
        // while the combo box receives no selection message.
        EXPECT_FALSE(rig.bar.SetMode(15005));
        EXPECT_EQ(before, g_setCurSel.size());
        EXPECT_EQ(15005, rig.bar.GetMode());
        EXPECT_FALSE(::IsWindowVisible(rig.bar.PlayerButton(CMainToolBar::PLAY_PAUSE).m_hWnd));
        EXPECT_FALSE(rig.bar.SetMode(14999));
        EXPECT_EQ(before, g_setCurSel.size());
    }
    ::UnhookWindowsHookEx(hook);

    // Puts the selection at index 3 before the rebuild, so the check below can tell a restored
    // selection from a default first entry.
    rig.bar.SetMode(MODE_DISC_TO_IMAGE);
    {
        SCOPED_TRACE("two drop-downs rebuild the list, keep one image per mode and the current mode");
        // Dropping down is a matter for the inner combo box, so its handle is fetched and the
        // messages go straight to it.
        HWND inner = (HWND)rig.bar.ModeCombo().SendMessage(CBEM_GETCOMBOCONTROL);
        // Opened twice because repetition shows what a rebuild fails to clear: entries or images
        // added without removing the old ones would exceed five.
        for (int i = 0; i < 2; ++i) {
            ::SendMessageW(inner, CB_SHOWDROPDOWN, TRUE, 0);
            uidriver::Pump(30);
            ::SendMessageW(inner, CB_SHOWDROPDOWN, FALSE, 0);
            uidriver::Pump(30);
        }
        uidriver::ComboContents c = uidriver::ReadCombo(combo);
        EXPECT_EQ(5u, c.items.size());
        EXPECT_EQ(3, c.selection);
        EXPECT_EQ(5, rig.bar.ModeImages().GetImageCount());
        for (int i = 0; i < 5; ++i) {
            COMBOBOXEXITEMW item{};
            // The mask names the fields GetItem fills in; without CBEIF_SELECTEDIMAGE the second
            // image index would stay 0 from the initialisation.
            item.mask = CBEIF_IMAGE | CBEIF_SELECTEDIMAGE;
            item.iItem = i;
            ASSERT_TRUE(rig.bar.ModeCombo().GetItem(&item));
            EXPECT_EQ(i, item.iImage);
            EXPECT_EQ(i, item.iSelectedImage);
        }
        // Rebuilding restores the selection in code, and that must not be taken for a user's pick
        // and reach the main window as a mode command.
        EXPECT_TRUE(StandInCtrl().modeCommands.empty());
    }
    // `pick` is the index the user chooses and `shown` the index that must be selected afterwards.
    // The rows build on one another: the refused pick of 1 goes back to 0 because the first row
    // left mode 0 in force.
    struct PickRow {
        const char* name;
        int pick;
        bool refuse;
        int shown;
    } picks[] = {
        {"accepted", 0, false, 0},
        {"refused: the combo box goes back", 1, true, 0},
        {"accepted again", 4, false, 4},
    };
    for (const PickRow& p : picks) {
        SCOPED_TRACE(p.name);
        StandInCtrl().modeCommands.clear();
        int before = rig.bar.GetMode();
        // Plays the main window's part: it either changes the bar to the mode asked for or sets
        // the old one again. Pick 4 arrives as ID_MODE_AUDIO_CD + 4 and becomes MODE_AUDIO_CD + 4.
        // The captured references hold for this pass of the loop, and the next pass replaces the
        // callback.
        StandInCtrl().onModeCommand = [&](UINT id) { rig.bar.SetMode(p.refuse ? before : (int)(MODE_AUDIO_CD + id - ID_MODE_AUDIO_CD)); };
        // CB_SETCURSEL changes the selection without notifying the parent, so the CBN_SELCHANGE a
        // real pick would cause is sent by hand in the next step.
        rig.bar.ModeCombo().SendMessage(CB_SETCURSEL, (WPARAM)p.pick);
        rig.bar.SendMessage(WM_COMMAND, MAKEWPARAM(ID_MODE_COMBO, CBN_SELCHANGE), (LPARAM)combo);
        EXPECT_EQ(std::vector<UINT>{(UINT)(ID_MODE_AUDIO_CD + p.pick)}, StandInCtrl().modeCommands);
        EXPECT_EQ(MODE_AUDIO_CD + p.shown, rig.bar.GetMode());
        EXPECT_EQ(p.shown, uidriver::ReadCombo(combo).selection);
    }
    {
        SCOPED_TRACE("a change to no selection is ignored");
        StandInCtrl().modeCommands.clear();
        // An index of -1 clears the selection. The bar must not turn it into a command id one
        // below ID_MODE_AUDIO_CD, and the mode of the last accepted pick stays.
        rig.bar.ModeCombo().SendMessage(CB_SETCURSEL, (WPARAM)-1);
        rig.bar.SendMessage(WM_COMMAND, MAKEWPARAM(ID_MODE_COMBO, CBN_SELCHANGE), (LPARAM)combo);
        EXPECT_TRUE(StandInCtrl().modeCommands.empty());
        EXPECT_EQ(MODE_IMAGE_TO_DISC, rig.bar.GetMode());
        EXPECT_TRUE(uidriver::MessageBoxes().empty());
    }
    // The callback captures the rig by reference while the record outlives it, so it is removed
    // before the rig is destroyed.
    StandInCtrl().onModeCommand = nullptr;
}


void ClickAt(POINT screen)
{
    ::SetCursorPos(screen.x, screen.y);
    uidriver::SendMouse(MOUSEEVENTF_MOVE, screen);
    uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, screen);
    uidriver::SendMouse(MOUSEEVENTF_LEFTUP, screen);
}

TEST_F(KelvasTest, ToolBarModePickedWithTheMouse)
{
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    // Starts from another mode, since choosing the entry already selected is no change and would
    // produce no command.
    rig.bar.SetMode(MODE_DATA_DISC);
    StandInCtrl().onModeCommand = [&](UINT id) { rig.bar.SetMode((int)(MODE_AUDIO_CD + id - ID_MODE_AUDIO_CD)); };
    HWND combo = rig.bar.ModeCombo().m_hWnd;
    HWND inner = (HWND)rig.bar.ModeCombo().SendMessage(CBEM_GETCOMBOCONTROL);
    CRect r;
    ::GetWindowRect(inner, &r);
    ClickAt(r.CenterPoint());
    // Injected mouse input arrives through the message queue, so the list is not open yet when
    // ClickAt returns.
    ASSERT_TRUE(uidriver::WaitUntil([&] { return ::SendMessageW(inner, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 5000,
                                    "the mode list to open"));
    // The open list is a separate window, not found among the combo box's children;
    // GetComboBoxInfo gives its handle, provided `cbSize` is set first.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(::GetComboBoxInfo(inner, &info));
    CRect item;
    // The rectangle of entry 0 is in the list's client coordinates and has to be mapped to the
    // screen before it can be clicked.
    ASSERT_NE(LB_ERR, ::SendMessageW(info.hwndList, LB_GETITEMRECT, 0, (LPARAM)&item));
    ::MapWindowPoints(info.hwndList, nullptr, (POINT*)&item, 2);
    ClickAt(item.CenterPoint());
    ASSERT_TRUE(uidriver::WaitUntil([&] { return !StandInCtrl().modeCommands.empty(); }, 5000, "the mode command"));
    // Lets messages that follow the first command arrive, so that a second command for the same
    // click would be seen by the comparison below.
    uidriver::Pump(50);
    EXPECT_EQ(std::vector<UINT>{ID_MODE_AUDIO_CD}, StandInCtrl().modeCommands);
    EXPECT_EQ(MODE_AUDIO_CD, rig.bar.GetMode());
    EXPECT_EQ(0, uidriver::ReadCombo(combo).selection);
    EXPECT_EQ(5, rig.bar.ModeImages().GetImageCount());
    EXPECT_TRUE(::IsWindowVisible(rig.bar.PlayerButton(CMainToolBar::PLAY_PAUSE).m_hWnd));
    StandInCtrl().onModeCommand = nullptr;
    ::SetCursorPos(0, 0);
}

// Posts a graph event into the player's graph as a filter would.
void NotifyGraph(CMusicPlayer* player, long code)
{
    IMediaEventSink* sink = nullptr;
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_NE(nullptr, player->m_directShow.Graph());
    ASSERT_EQ(S_OK, player->m_directShow.Graph()->QueryInterface(IID_IMediaEventSink, (void**)&sink));
    // Notify puts the event in the graph's queue and returns. The player handles it when messages
    // are pumped, so the caller has to wait before checking the result.
    EXPECT_EQ(S_OK, sink->Notify(code, 0, 0));
    sink->Release();
}

TEST_F(KelvasTest, ToolBarPlayPauseStopAndPlayerEvents)
{
    // Declared before the rig so that COM is still initialised when the rig's destruction releases
    // the graph.
    playerrig::ComScope com;
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    rig.bar.SetMode(MODE_AUDIO_CD);
    CMenuBitmapButton& play = rig.bar.PlayerButton(CMainToolBar::PLAY_PAUSE);
    for (int i = 0; i < CMainToolBar::PLAYER_BUTTONS; ++i) rig.bar.PlayerButton(i).EnableWindow(TRUE);
    CMusicPlayer* player = rig.bar.GetMusicPlayer();
    // At 120 seconds the file cannot reach its end by itself during the steps, so a stop seen in
    // the test comes from the step under test.
    const std::wstring longFile = playerrig::SilentWav(L"toolbar_long.wav", 120);
    ASSERT_FALSE(longFile.empty());
    player->SetItem(longFile.c_str(), 2, 0);
    // The button shows what a press would do next: the pause look while the file plays, the play
    // look while it is paused or stopped. In ShownFace's terms that is 1 and 0.
    const UINT playLook = 5014, pauseLook = 5018;
    ASSERT_EQ(0, ShownFace(play, playLook, pauseLook));

    // The presses run on one item and each starts from the state the previous one left, so the
    // order of the rows cannot be changed.
    struct Row {
        const char* name;
        int state;
        int face;
        bool timer;
    } presses[] = {
        {"play", PLAYSTATE_PLAYING, 1, true},
        {"pause", PLAYSTATE_PAUSED, 0, false},
        {"resume", PLAYSTATE_PLAYING, 1, true},
    };
    for (const Row& r : presses) {
        SCOPED_TRACE(r.name);
        rig.bar.OnPlayPause();
        EXPECT_EQ(r.state, player->m_item.playState);
        EXPECT_EQ(r.face, ShownFace(play, playLook, pauseLook));
        // The timer runs only while the file plays; paused and stopped items have none.
        EXPECT_EQ(r.timer, player->m_directShow.PositionTimer() != 0);
        OAFilterState graphState = State_Stopped;
        IMediaControl* control = player->m_directShow.m_pControl;
        ASSERT_NE(nullptr, control);
        // The graph changes state asynchronously. GetState waits up to 2000 milliseconds for the
        // change to finish, so the state read is not a passing one.
        control->GetState(2000, &graphState);
        EXPECT_EQ(r.state == PLAYSTATE_PLAYING ? State_Running : State_Paused, graphState);
    }
    // The item was a file on a fixed drive, which has no tracks.
    EXPECT_EQ(0, player->m_item.cdTrack);
    EXPECT_TRUE(::IsWindowEnabled(rig.bar.Slider().m_hWnd));
    // Durations are in units of 100 nanoseconds: 120 seconds is 1,200,000,000 and the tolerance of
    // 500,000 is 50 milliseconds.
    EXPECT_NEAR(120 * 10000000LL, player->m_directShow.Duration(), 10000000LL / 20);
    // The position timer moves the slider while the file plays.
    ASSERT_TRUE(uidriver::WaitUntil([&] { return rig.bar.Slider().GetPos() > 0; }, 10000, "the slider to move"));

    struct EventRow {
        const char* name;
        long event;
        bool stops;
    } events[] = {
        {"a pause notice", EC_PAUSED, false},
    };
    for (const EventRow& e : events) {
        SCOPED_TRACE(e.name);
        if (player->m_item.playState != PLAYSTATE_PLAYING) rig.bar.OnPlayPause();
        ASSERT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        NotifyGraph(player, e.event);
        if (e.stops) {
            ASSERT_TRUE(uidriver::WaitUntil([&] { return player->m_item.playState == PLAYSTATE_STOPPED; }, 10000,
                                            "the graph's event"));
            EXPECT_EQ(0, rig.bar.Slider().GetPos());
        } else {
            // For an event that must change nothing there is no condition to wait for, so messages
            // are pumped for a fixed time and the state is checked afterwards.
            uidriver::Pump(300);
            EXPECT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        }
        EXPECT_EQ(e.stops ? 0 : 1, ShownFace(play, playLook, pauseLook));
    }
    {
        SCOPED_TRACE("the file's end: the Play look, state stopped, slider at the start");
        rig.bar.OnStop();
        // A short clip that ends by itself, so here the graph produces the end event without help
        // from the test.
        player->SetItem(playerrig::AudioFile(L"tone_44k16s.wav").c_str(), 0, 0);
        rig.bar.OnPlayPause();
        ASSERT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        ASSERT_TRUE(uidriver::WaitUntil([&] { return player->m_item.playState == PLAYSTATE_STOPPED; }, 15000,
                                        "the clip's end"));
        EXPECT_EQ(0, ShownFace(play, playLook, pauseLook));
        EXPECT_EQ(0, rig.bar.Slider().GetPos());
        EXPECT_EQ(0u, player->m_directShow.PositionTimer());
    }
    player->SetItem(longFile.c_str(), 2, 0);
    {
        SCOPED_TRACE("a CD track played to its end, and the CD player stopping");
        rig.bar.OnPlayPause();
        ASSERT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        // A superseded notice means another command replaced the request, not that playing ended,
        // so the item must go on. The successful notice below is the one that stops it.
        rig.bar.SendMessage(MM_MCINOTIFY, MCI_NOTIFY_SUPERSEDED, 0);
        EXPECT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        rig.bar.SendMessage(MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 0);
        EXPECT_EQ(PLAYSTATE_STOPPED, player->m_item.playState);
        EXPECT_EQ(0, ShownFace(play, playLook, pauseLook));
        rig.bar.OnPlayPause();
        // Moves the slider away from the start first; otherwise the 0 checked below could simply
        // mean that it had never moved.
        rig.bar.Slider().SetPos(7000);
        rig.bar.SendMessage(UWM_CDPLAY_STOPPED, 0, 0);
        EXPECT_EQ(PLAYSTATE_STOPPED, player->m_item.playState);
        EXPECT_EQ(0, rig.bar.Slider().GetPos());
        EXPECT_EQ(0, ShownFace(play, playLook, pauseLook));
    }
    {
        SCOPED_TRACE("Stop, timers, seeking and the window's end");
        rig.bar.OnPlayPause();
        rig.bar.OnStop();
        EXPECT_EQ(PLAYSTATE_STOPPED, player->m_item.playState);
        EXPECT_EQ(0, ShownFace(play, playLook, pauseLook));
        // A seek by the slider's messages while stopped: stopped at the new place.
        rig.bar.Slider().SetPos(5000);
        // These are the notifications a track bar sends its parent during a drag and at its end.
        // Both are needed, since SetPos alone sends none.
        rig.bar.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 5000), (LPARAM)rig.bar.Slider().m_hWnd);
        rig.bar.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), (LPARAM)rig.bar.Slider().m_hWnd);
        LONGLONG at = 0;
        ASSERT_EQ(S_OK, player->m_directShow.m_pSeeking->GetCurrentPosition(&at));
        // Half of the slider's range is half of 120 seconds, so the position is 60 seconds, within
        // a tenth of a second.
        EXPECT_NEAR(60 * 10000000LL, at, 10000000LL / 10);
        // The timer message runs the calculation the other way: 60 of 120 seconds puts the slider
        // back at 5000, with 10 steps allowed for rounding and for where the seek landed.
        rig.bar.SendMessage(WM_TIMER, IDT_PREVIEW_POSITION, 0);
        EXPECT_NEAR(5000, rig.bar.Slider().GetPos(), 10);
        // Playing is started again so that the window is destroyed while a graph is alive, the
        // case in which the graph has to be released.
        rig.bar.OnPlayPause();
        ASSERT_NE(nullptr, player->m_directShow.Graph());
        // Only the window goes; the bar object belongs to the rig and lives on, so `player` can
        // still be examined.
        rig.bar.DestroyWindow();
        EXPECT_EQ(nullptr, player->m_directShow.Graph());
        EXPECT_FALSE(player->m_directShow.IsReady());
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// The slider's thumb dragged with the mouse to a share of the channel.
void DragThumb(CSliderCtrl& slider, int toPos, const std::function<void()>& whileHeld)
{
    // Both rectangles are read in the slider's client coordinates and turned into screen
    // coordinates only after the target has been worked out.
    CRect thumb, channel;
    slider.SendMessage(TBM_GETTHUMBRECT, 0, (LPARAM)&thumb);
    slider.SendMessage(TBM_GETCHANNELRECT, 0, (LPARAM)&channel);
    POINT from = thumb.CenterPoint();
    // The thumb's centre runs over the channel less the thumb's width.
    const int usable = channel.Width() - thumb.Width();
    // With a channel from 8 that is 190 wide and a thumb of 10, the centre has 180 pixels to run;
    // position 7500 gives 135, so the target is 8 + 5 + 135 = 148.
    POINT to{channel.left + thumb.Width() / 2 + MulDiv(usable, toPos, 10000), from.y};
    ::ClientToScreen(slider.m_hWnd, &from);
    ::ClientToScreen(slider.m_hWnd, &to);
    ::SetCursorPos(from.x, from.y);
    uidriver::SendMouse(MOUSEEVENTF_MOVE, from);
    uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, from);
    uidriver::Pump(50);
    // A stop halfway gives the slider a series of moves, as in a real drag, not one jump from
    // start to target.
    POINT mid{(from.x + to.x) / 2, from.y};
    uidriver::SendMouse(MOUSEEVENTF_MOVE, mid);
    uidriver::Pump(50);
    uidriver::SendMouse(MOUSEEVENTF_MOVE, to);
    uidriver::Pump(50);
    // Called before the button is released, so the caller can look at the graph in the middle of
    // the drag.
    whileHeld();
    uidriver::SendMouse(MOUSEEVENTF_LEFTUP, to);
    uidriver::Pump(50);
    ::SetCursorPos(0, 0);
}

TEST_F(KelvasTest, ToolBarSliderDraggedWithTheMouseSeeksTheFile)
{
    playerrig::ComScope com;
    // With version 6.1 the bar's mute is the machine's master mute, which OnMute changes below.
    // Declared before the rig, the keeper is destroyed after it.
    playerrig::MasterMuteKeeper keepMute;
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    rig.bar.SetMode(MODE_AUDIO_CD);
    for (int i = 0; i < CMainToolBar::PLAYER_BUTTONS; ++i) rig.bar.PlayerButton(i).EnableWindow(TRUE);
    CMusicPlayer* player = rig.bar.GetMusicPlayer();
    const std::wstring file = playerrig::SilentWav(L"toolbar_drag.wav", 120);
    ASSERT_FALSE(file.empty());
    player->SetItem(file.c_str(), 0, 0);
    auto graphState = [&] {
        OAFilterState s = State_Stopped;
        player->m_directShow.m_pControl->GetState(2000, &s);
        return s;
    };
    // `to` is where the thumb is let go, `after` the graph's state once the drag is over and
    // `state` the player's own record of it.
    struct Row {
        const char* name;
        bool playing;
        int to;
        OAFilterState after;
        int state;
    } rows[] = {
        {"while playing", true, 7500, State_Running, PLAYSTATE_PLAYING},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.bar.OnStop();
        rig.bar.OnPlayPause();
        ASSERT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        if (!r.playing) rig.bar.OnStop();
        OAFilterState during = State_Stopped;
        DragThumb(rig.bar.Slider(), r.to, [&] { during = graphState(); });
        // The graph is held paused while the thumb is down and runs again after the release, so
        // playing does not move on during the drag.
        EXPECT_EQ(State_Paused, during);
        ASSERT_TRUE(uidriver::WaitUntil([&] { return graphState() == r.after; }, 5000, "the graph after the drag"));
        EXPECT_EQ(r.state, player->m_item.playState);
        LONGLONG at = 0;
        ASSERT_EQ(S_OK, player->m_directShow.m_pSeeking->GetCurrentPosition(&at));
        // Within two per cent of where the thumb was let go.
        EXPECT_NEAR(120.0 * r.to / 10000, at / 1e7, 2.4);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());

    // The bar's looks while playing, paused and muted.
    rig.bar.OnPlayPause();
    rig.Paint();
    EXPECT_TRUE(uidriver::SaveWindowPng(rig.bar.m_hWnd, "pane_toolbar_playing"));
    rig.bar.OnPlayPause();
    rig.Paint();
    EXPECT_TRUE(uidriver::SaveWindowPng(rig.bar.m_hWnd, "pane_toolbar_paused"));
    rig.bar.OnMute();
    rig.Paint();
    EXPECT_TRUE(uidriver::SaveWindowPng(rig.bar.m_hWnd, "pane_toolbar_muted"));
}

TEST_F(KelvasTest, ToolBarKindOfItemFromTypeDriveAndTrack)
{
    // Row 4 of the list is track 5; the disc in R: gives track 5 the other type than the rest, so
    // only a question for track 5 of R: yields the row's answer.
    auto audioFifth = [] {
        // Four data tracks and then audio make track 5 the only audio track, so a question for
        // another track would give the wrong answer.
        return vdrive::CdDisc::Rom().Data(vdrive::TrackMode::Mode1, 300).Data(vdrive::TrackMode::Mode1, 300)
            .Data(vdrive::TrackMode::Mode1, 300).Data(vdrive::TrackMode::Mode1, 300).Audio(300).Closed();
    };
    auto dataFifth = [] {
        // The mirror image: four audio tracks, and the data track 5 in a second session.
        return vdrive::CdDisc::Rom().Audio(300).Audio(300).Audio(300).Audio(300).CloseSession()
            .Data(vdrive::TrackMode::Mode1, 300).Closed();
    };
    // The disc is chosen to contradict the rows that must not ask it. The .cda file expects 1
    // although track 5 is data, and the network path expects 0 although track 5 is audio.
    struct Row {
        const char* name;
        const wchar_t* path;
        bool fifthIsAudio;
        int cdTrack;
    } rows[] = {
        {"a CD track file: no question", L"R:\\Track01.cda", false, 1},
        {"an audio track of a disc", L"R:\\x.wav", true, 1},
        {"a data track", L"R:\\x.wav", false, 0},
        {"no drive: no question", L"\\\\server\\share\\x.mp3", true, 0},
    };
    {
    BarRig rig;
    ASSERT_TRUE(rig.bar.CreateControls());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.driveR->RemoveDisc();
        rig.driveR->Insert(r.fifthIsAudio ? audioFifth() : dataFifth());
        rig.bar.GetMusicPlayer()->SetItem(r.path, 4, 1);
        // Neither 0 nor 1, so the value checked after PrepareItem must have been written by that
        // call.
        rig.bar.GetMusicPlayer()->m_item.cdTrack = -1;
        EXPECT_TRUE(rig.bar.PrepareItem());
        EXPECT_EQ(r.cdTrack, rig.bar.GetMusicPlayer()->m_item.cdTrack);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    }

    SCOPED_TRACE("without a document: an error report of the bar's file");
    BarRig bare(6, 1, false);
    ASSERT_TRUE(bare.bar.CreateControls());
    EXPECT_FALSE(bare.bar.PrepareItem());
    std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(L" 1D031E-F0-"));
}

TEST_F(KelvasTest, ToolBarNextPreviousAndMuteByVersion)
{
    playerrig::ComScope com;
    playerrig::MasterMuteKeeper keepMute;
    const std::wstring first = playerrig::SilentWav(L"toolbar_a.wav", 120);
    const std::wstring next = playerrig::SilentWav(L"toolbar_next.wav", 120);
    const std::wstring prev = playerrig::SilentWav(L"toolbar_prev.wav", 120);
    ASSERT_FALSE(first.empty() || next.empty() || prev.empty());
    {
        // The block limits this rig's life, because the mute rows below make rigs of their own
        // with other versions.
        BarRig rig;
        ASSERT_TRUE(rig.bar.CreateControls());
        rig.bar.SetMode(MODE_AUDIO_CD);
        CMenuBitmapButton& play = rig.bar.PlayerButton(CMainToolBar::PLAY_PAUSE);
        play.EnableWindow(TRUE);
        CMusicPlayer* player = rig.bar.GetMusicPlayer();
        // The target list of the main window answers the steps.
        StandInPanes panes(*rig.frame, *rig.frame);
        panes.Touch();
        // The panes go under the bar, as in the main window: overlapping it, their painting
        // would cover the button whose face is read from the screen.
        CRect barRect;
        rig.bar.GetWindowRect(&barRect);
        rig.frame->ScreenToClient(&barRect);
        rig.frame->m_wndSplitter.MoveWindow(0, barRect.bottom, 800, 400);
        PaneLog() = PaneRecord();
        // The target list's rows 4 and 6, before and after the current row 5, hold the files.
        CTargetListView& list = *static_cast<CTargetListView*>(rig.frame->GetPane(PANE_TARGET_LIST));
        CListCtrl& tracks = list.GetListCtrl();
        // Seven rows have the indices 0 to 6, so the current row 5 has one neighbour on either
        // side. The values returned are the rows' records, whose item lists are filled in next.
        const std::vector<LPARAM> records = InsertBareTrackRows(tracks, 7);
        reinterpret_cast<tagTARGETLISTITEM*>(records[4])->pidl = PathToItemIdList(prev.c_str());
        reinterpret_cast<tagTARGETLISTITEM*>(records[6])->pidl = PathToItemIdList(next.c_str());
        // The real source list, empty, has disabled the player commands; the rows are the test's.
        if (CKelvasApp* app = dynamic_cast<CKelvasApp*>(AfxGetApp())) app->SetPlayerCommandState(0);
        // `state` holds both before and after the step: moving to another row must not start a
        // paused or stopped player. `face` is 1, the pause look, just for the playing rows.
        struct Row {
            const char* name;
            int state;
            bool next;
            int face;
        } rows[] = {
            {"Next while paused", PLAYSTATE_PAUSED, true, 0},
            {"Next while stopped", PLAYSTATE_STOPPED, true, 0},
            {"Next while playing", PLAYSTATE_PLAYING, true, 1},
            {"Previous while playing", PLAYSTATE_PLAYING, false, 1},
            {"Previous while paused", PLAYSTATE_PAUSED, false, 0},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            rig.bar.OnStop();
            player->SetItem(first.c_str(), 5, 1);
            // One press starts the item and a second one pauses it, so the paused rows pass
            // through playing first.
            if (r.state != PLAYSTATE_STOPPED) rig.bar.OnPlayPause();
            if (r.state == PLAYSTATE_PAUSED) rig.bar.OnPlayPause();
            ASSERT_EQ(r.state, player->m_item.playState);
            PaneLog().calls.clear();
            // The time is turned into the graph's unit below: microseconds times 10 are units of
            // 100 nanoseconds, so a step of 3 milliseconds gives 30,000.
            const auto stepStart = std::chrono::steady_clock::now();
            r.next ? rig.bar.OnNext() : rig.bar.OnPrevious();
            // The step plays the new item for as long as it takes to pause it; on a loaded
            // machine that is the whole call.
            const LONGLONG stepTicks =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stepStart).count() * 10;
            // Pane 1: the target list, never the source list; it selects the new row.
            EXPECT_EQ(1, player->m_item.pane);
            EXPECT_EQ(r.next ? 6 : 4, tracks.GetNextItem(-1, LVNI_SELECTED));
            EXPECT_EQ(r.state, player->m_item.playState);
            EXPECT_EQ(r.next ? 6 : 4, player->m_item.row);
            EXPECT_EQ(r.face, ShownFace(play, 5014, 5018));
            if (r.state != PLAYSTATE_STOPPED) {
                // The new item is the one in the graph, held at its start when paused.
                EXPECT_EQ(r.next ? next : prev, playerrig::SourceFile(player->m_directShow.Graph()));
                if (r.state == PLAYSTATE_PAUSED) {
                    LONGLONG at = -1;
                    ASSERT_EQ(S_OK, player->m_directShow.m_pSeeking->GetCurrentPosition(&at));
                    // A paused step may have played for as long as the call lasted, plus one
                    // second of margin. A position beyond that would mean the item was not held
                    // near its start.
                    EXPECT_LT(at, stepTicks + 10000000LL);
                }
            }
        }
        // A refused step (the list has no rows) changes nothing more.
        tracks.DeleteAllItems();
        // The last row left the item paused, so this one press makes it play.
        rig.bar.OnPlayPause();
        ASSERT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        const std::wstring before = player->m_item.path;
        rig.bar.OnNext();
        EXPECT_EQ(PLAYSTATE_PLAYING, player->m_item.playState);
        EXPECT_EQ(before, player->m_item.path);
        EXPECT_TRUE(uidriver::MessageBoxes().empty());
    }
    // The rig's mixer has a master line and no CD line: asking it on XP and Server 2003 fails.
    struct MuteRow {
        // `master` is the machine's mute before the bar exists, `box` whether an error is shown,
        // and `muted` the state the bar starts with. Vista and 2000 have the master muted yet
        // start at 0, which shows that it was not asked.
        const char* name;
        DWORD major, minor;
        int master;
        bool box;
        int muted;
    } mutes[] = {
        {"XP: no CD line", 5, 1, 1, true, 0},
        {"Server 2003: no CD line", 5, 2, 0, true, 0},
        {"Vista: not asked", 6, 0, 1, false, 0},
        {"7, muted", 6, 1, 1, false, 1},
        {"7, not muted", 6, 1, 0, false, 0},
        {"2000: not asked", 5, 0, 1, false, 0},
    };
    for (const MuteRow& m : mutes) {
        SCOPED_TRACE(m.name);
        // Set before the bar is made, because the bar has taken its first mute state by the time
        // SetMode returns.
        ASSERT_TRUE(playerrig::SetMasterMute(m.master));
        uidriver::EnableSeams();
        BarRig rig(m.major, m.minor);
        ASSERT_TRUE(rig.bar.CreateControls());
        rig.bar.SetMode(MODE_AUDIO_CD);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        // The count is asserted before `boxes[0]` is read, since an empty list has no first
        // element.
        ASSERT_EQ(m.box ? 1u : 0u, boxes.size());
        if (m.box) {
            EXPECT_EQ((UINT)IDS_MSG_15260, boxes[0].stringId);
            EXPECT_EQ(L"Error", boxes[0].caption);
            EXPECT_EQ(rig.bar.m_hWnd, boxes[0].owner);
        }
        CMenuBitmapButton& mute = rig.bar.PlayerButton(CMainToolBar::MUTE);
        mute.EnableWindow(TRUE);
        EXPECT_EQ(m.muted, rig.bar.GetMusicPlayer()->m_item.mute);
        const UINT mutedLook = 5017, unmutedLook = 5019;
        EXPECT_EQ(m.muted ? 0 : 1, ShownFace(mute, mutedLook, unmutedLook));
        // One press reverses the state. With version 6.1 and no mute, the item and the master both
        // go from 0 to 1; with XP the item changes while the master stays at 1.
        rig.bar.OnMute();
        EXPECT_EQ(!m.muted, rig.bar.GetMusicPlayer()->m_item.mute);
        EXPECT_EQ(m.muted ? 1 : 0, ShownFace(mute, mutedLook, unmutedLook));
        // From Vista on the file's mute is the master mute; before, the graph's volume (none yet).
        EXPECT_EQ(m.major >= 6 ? !m.muted : m.master, playerrig::MasterMute());
    }
}

TEST_F(KelvasTest, ToolBarRegistrationRetriedAndPromptsAndTips)
{
    // The last argument leaves the thread without a main window, so the bar is created with
    // nowhere to register.
    BarRig rig(6, 1, true, FALSE);
    ASSERT_TRUE(rig.bar.CreateControls());
    EXPECT_FALSE(rig.bar.IsRegistered());
    EXPECT_EQ(nullptr, rig.frame->GetPane(PANE_TOOLBAR));
    AfxGetThread()->m_pMainWnd = rig.frame.get();
    // WM_NULL asks for nothing by itself. It shows that the bar tries again on an ordinary message
    // once a main window can be reached.
    rig.bar.SendMessage(WM_NULL);
    EXPECT_TRUE(rig.bar.IsRegistered());
    EXPECT_EQ(&rig.bar, rig.frame->GetPane(PANE_TOOLBAR));
    // Once taken, the bar does not register again: a window entered after it stays.
    rig.frame->SetPane(PANE_TOOLBAR, rig.frame.get());
    // The frame has just been put in the bar's place in the table; a bar that still registered on
    // each message would overwrite it here.
    rig.bar.SendMessage(WM_NULL);
    EXPECT_EQ(rig.frame.get(), rig.frame->GetPane(PANE_TOOLBAR));

    struct Row {
        UINT id;
        const wchar_t* prompt;
        const wchar_t* tip;
    } rows[] = {
        {ID_ERASE_DISC, L"Erases the rewritable disc.", L"Erase RW disc"},
        {ID_DISC_INFO, L"Displays the disc information.", L"Disc information"},
        {ID_DIVIDE_CENTER, L"The window is centrally displayed.", L"Centering displayed"},
        {ID_RECORDING_SETTINGS, L"Sets the Recording settings.", L"Recording settings"},
        {ID_APP_OPTION, L"Sets the application option settings.", L"Application option"},
        {ID_APP_HELP, L"Opens Application Help", L"Help"},
    };
    HWND tip = rig.bar.GetToolTips();
    ASSERT_NE(nullptr, tip);
    for (const Row& r : rows) {
        SCOPED_TRACE((int)r.id);
        HWND h = ::GetDlgItem(rig.bar.m_hWnd, r.id);
        ASSERT_NE(nullptr, h);
        // The pointer over a button: its prompt in the status bar.
        rig.bar.SendMessage(WM_SETCURSOR, (WPARAM)h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        // The hit test and WM_MOUSEMOVE sent above are what a pointer moving over the button would
        // produce; the text must be there as soon as the message returns.
        EXPECT_EQ(r.prompt, std::wstring((LPCWSTR)rig.status.GetPaneText(0)));
        // A tip request built by hand. With TTF_IDISHWND, `idFrom` is the button's window handle
        // and not its command id, so the bar has to get the id from the window.
        NMTTDISPINFOW di{};
        di.hdr.hwndFrom = tip;
        di.hdr.idFrom = (UINT_PTR)h;
        di.hdr.code = TTN_GETDISPINFOW;
        di.uFlags = TTF_IDISHWND;
        rig.bar.SendMessage(WM_NOTIFY, 0, (LPARAM)&di);
        ASSERT_NE(nullptr, di.lpszText);
        EXPECT_STREQ(r.tip, di.lpszText);
    }
}

}  // namespace
