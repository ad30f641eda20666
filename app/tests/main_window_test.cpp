// The main window itself: its layout and painting, the start-up timer, the messages it answers,
// the accelerators it hands to the lists, and closing with a compilation.
#include "main_window_rig.h"

#include "afxcview.h"
#include "dialog_script.h"
#include "frame/main_frame.h"
#include "orvfw_seams.h"
#include "panes/source_frame_wnd.h"
#include "panes/target_frame_wnd.h"
#include "shell/modes.h"
#include "shell/window_block.h"
#include "vdrive/discs.h"

#include <cmath>

#include <string>
#include <vector>

namespace {

// Drives count from A = 1, so 'U' (85) - 'A' (65) + 1 gives 21. SetTargetDrive takes this number,
// while AddDrive takes the letter itself.
const int kU = 'U' - 'A' + 1;

// Compared as text so that a failed check prints the whole rectangle as position and size:
// CRect(8, 55, 992, 674) becomes "8,55 984x619".
std::string Str(const CRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height());
}

// The real main window that also records the mode commands it is sent (their handlers come with
// the commands) and whether a second start was held off meanwhile.
class RecordingMainFrame : public CMainFrame {
public:
    std::vector<UINT> modeCommands;
    // Runs parallel to modeCommands, one entry for each command.
    std::vector<BOOL> serverBusy;
    CMySplitterWnd& Splitter() { return GetSplitter(); }
    int StartupStage() const { return m_nStartupStage; }

protected:
    // The busy flag is read here, inside the handler, because it is down again by the time the
    // sender gets control back.
    void OnModeCommand(UINT nID)
    {
        modeCommands.push_back(nID);
        serverBusy.push_back(GetDdeServer().IsBusy());
    }
    DECLARE_MESSAGE_MAP()
};

// A derived map is searched before its base, so the recorder takes the whole range, both ends
// included, ahead of anything CMainFrame maps for these ids.
BEGIN_MESSAGE_MAP(RecordingMainFrame, CMainFrame)
    ON_COMMAND_RANGE(ID_MODE_AUDIO_CD, ID_MODE_IMAGE_TO_DISC, &RecordingMainFrame::OnModeCommand)
END_MESSAGE_MAP()

// A window that records the commands posted to it.
class CommandSink : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> got;
    BOOL CreateIn(CWnd* parent)
    {
        // Created without WS_VISIBLE, so it takes messages as a child of the frame but never
        // covers anything on the screen.
        return CreateEx(0, AfxRegisterWndClass(0), L"", WS_CHILD, CRect(0, 0, 10, 10), parent, 0);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Only the two forwarded kinds are kept; creation, sizing and other housekeeping messages
        // would spoil the exact comparison with the expected list. All of them still go on to
        // CWnd.
        if (message == WM_COMMAND || message == UWM_CDINFO_CHANGED) got.emplace_back(message, wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class MainWindowTest : public MainWindowRig<RecordingMainFrame> {
protected:
    // Where a child window lies in the main window's client area.
    CRect ChildRect(CWnd& child)
    {
        CRect r;
        child.GetWindowRect(&r);
        // The CRect overload converts both corners, so the size survives the change from screen to
        // client coordinates.
        win_->ScreenToClient(&r);
        return r;
    }
};

TEST_F(MainWindowTest, BarsAndSplitterFollowTheShownBarsAndTheClientSize)
{
    RecordingMainFrame& w = MakeMainWindow();
    const DWORD shown = WS_CHILD | WS_VISIBLE;
    // Each style is masked to the bits under test, so further bits set by Windows or MFC do not
    // matter.
    EXPECT_EQ(shown | WS_BORDER, (DWORD)::GetWindowLongW(w.m_wndToolBar.m_hWnd, GWL_STYLE) & (shown | WS_BORDER));
    EXPECT_EQ((DWORD)(CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC),
              w.m_wndToolBar.GetBarStyle() & (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC));
    EXPECT_EQ((DWORD)TBSTYLE_FLAT, w.m_wndToolBar.GetCtrlStyle() & TBSTYLE_FLAT);
    EXPECT_EQ(shown, (DWORD)::GetWindowLongW(w.m_wndStatusBar.m_hWnd, GWL_STYLE) & shown);
    EXPECT_EQ((DWORD)(CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP),
              w.m_wndStatusBar.GetBarStyle() & (CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP));
    EXPECT_EQ(3, w.m_wndStatusBar.GetCount());
    EXPECT_EQ((UINT)ID_INDICATOR_CAPS, w.m_wndStatusBar.GetItemID(1));
    EXPECT_EQ((UINT)ID_INDICATOR_SCRL, w.m_wndStatusBar.GetItemID(2));
    UINT id = 0, style = 0;
    int width = 0;
    w.m_wndToolBar.GetButtonInfo(0, id, style, width);
    EXPECT_EQ((UINT)ID_MODE_COMBO, id);
    // For a separator, MFC hands back its width in pixels in the last argument, where a real
    // button gives its image index. The first item keeps 200 pixels free for the combo.
    EXPECT_EQ(200, width);
    EXPECT_TRUE(::IsWindow(w.m_wndToolBar.ModeCombo().m_hWnd));
    EXPECT_NE(nullptr, w.GetMediaRuntime()) << "wmvcore.dll";
    // The panes are checked by their real class, source on the left and target on the right, since
    // GetPane returns a plain CWnd.
    EXPECT_NE(nullptr, dynamic_cast<CSourceFrameWnd*>(w.Splitter().GetPane(0, 0)));
    EXPECT_NE(nullptr, dynamic_cast<CTargetFrameWnd*>(w.Splitter().GetPane(0, 1)));
    HWND published = nullptr;
    // The frame publishes its handle under a fixed name; reading it back through that name must
    // give this very window.
    EXPECT_TRUE(ReadPublishedWindow(kMainWindowBlockName, &published));
    EXPECT_EQ(w.m_hWnd, published);

    // With T = 29 for a shown tool bar and S = 20 for a shown status bar, the first row gives a
    // top of 29 + 26 = 55 and a height of 700 - 20 - 29 - 32 = 619, so the foot is at 674. A
    // hidden bar counts as 0: the second row gives 26 and 668, so 694. The sides keep 8 pixels
    // each.
    static const struct {
        BOOL toolBar, statusBar;
        int W, H;
        CRect splitter, status;
    } cases[] = {
        // The splitter starts at T + 26 and is H - S - T - 32 high: its foot on the border's
        // inner line at H - S - 6.
        {TRUE, TRUE, 1000, 700, CRect(8, 55, 992, 674), CRect(0, 680, 1000, 700)},
        {FALSE, FALSE, 1000, 700, CRect(8, 26, 992, 694), CRect(0, 700, 1000, 700)},
        {TRUE, FALSE, 900, 650, CRect(8, 55, 892, 644), CRect(0, 650, 900, 650)},
        {FALSE, TRUE, 1200, 800, CRect(8, 26, 1192, 774), CRect(0, 780, 1200, 800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toolBar << c.statusBar << " " << c.W << "x" << c.H);
        // The flags go first, since the layout reads them. A size that does not change brings no
        // WM_SIZE, so the layout is then asked for explicitly.
        w.m_bToolBarShown = c.toolBar;
        w.m_bStatusBarShown = c.statusBar;
        SetClientSize(c.W, c.H);
        w.RecalcLayout();
        EXPECT_EQ(Str(c.splitter), Str(ChildRect(w.Splitter())));
        // The tool bar's rectangle is the same in every row, 29 pixels below the 19-pixel band,
        // even where its flag is off: only the splitter moves up. A status bar that is off shrinks
        // to no height at the bottom edge instead.
        EXPECT_EQ(Str(CRect(0, 19, c.W, 48)), Str(ChildRect(w.m_wndToolBar)));
        EXPECT_EQ(Str(c.status), Str(ChildRect(w.m_wndStatusBar)));
        int cur = 0, min = 0;
        w.Splitter().GetColumnInfo(0, cur, min);
        // The first column gets 48.1% of the width inside the two 8-pixel sides, rounded up: for
        // 1000 that is 0.481 * 984 = 473.304, so 474.
        EXPECT_EQ((int)std::ceil(0.481 * (c.W - 16)), w.Splitter().m_pColInfo[0].nIdealSize);
    }
}

TEST_F(MainWindowTest, NarrowWidthsKeepTheColumnsAndTheMinimumSizeHolds)
{
    RecordingMainFrame& w = MakeMainWindow();
    const int ideal = w.Splitter().m_pColInfo[0].nIdealSize;
    ASSERT_EQ((int)std::ceil(0.481 * (1000 - 16)), ideal);
    // The sides take 16 pixels, so these widths leave nothing or less for the columns. The column
    // must then keep its last ideal width of 474, and the splitter's width must stop at 0 and not
    // go negative.
    for (int cx : {16, 10, 0}) {
        SCOPED_TRACE(cx);
        // The message is sent by hand, so the handler sees widths that the window's minimum size
        // would keep a user from reaching.
        w.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(cx, 700));
        EXPECT_EQ(ideal, w.Splitter().m_pColInfo[0].nIdealSize);
        CRect r = ChildRect(w.Splitter());
        EXPECT_EQ(0, r.Width());
    }
    // One pixel past the sides is enough to size the columns again: ceil(0.481 * 1) = 1.
    w.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(17, 700));
    EXPECT_EQ(1, w.Splitter().m_pColInfo[0].nIdealSize);

    // Starts zeroed, so both minimum values below can only have come from the handler.
    MINMAXINFO mmi{};
    w.SendMessage(WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
    EXPECT_EQ(880, mmi.ptMinTrackSize.x);
    EXPECT_EQ(610, mmi.ptMinTrackSize.y);
    EXPECT_EQ(0, w.SendMessage(WM_ENTERSIZEMOVE));
    EXPECT_EQ(0, w.SendMessage(WM_EXITSIZEMOVE));
    // The shell's query has no fixed number and must be looked up by name; answering 1 tells it
    // not to start AutoPlay.
    EXPECT_EQ(1, w.SendMessage(::RegisterWindowMessageW(L"QueryCancelAutoPlay")));
}

// The top band and the border, read back from the screen, and the start-up timer of the first
// paint only.
TEST_F(MainWindowTest, PaintingDrawsTheBandAndTheBorderAndStartsTheTimerOnce)
{
    RecordingMainFrame& w = MakeMainWindow(1000, 700);
    // The stage is 0 before the first paint, 1 while the timer runs and 2 once the start-up
    // command has been run.
    ASSERT_EQ(0, w.StartupStage());
    ::SetWindowPos(w.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // UpdateWindow paints before it returns, so the stage can be read on the next line without
    // pumping messages.
    w.UpdateWindow();
    EXPECT_EQ(1, w.StartupStage());
    // KillTimer succeeds only for a timer that exists, so it serves as the test for one. It also
    // keeps the timer from firing later in this test.
    EXPECT_TRUE(w.KillTimer(IDT_STARTUP_COMMAND)) << "the first paint set the timer";
    w.Invalidate(TRUE);
    w.UpdateWindow();
    EXPECT_FALSE(w.KillTimer(IDT_STARTUP_COMMAND)) << "the second paint set none";
    EXPECT_EQ(1, w.StartupStage());

    // The band is built from two bitmaps: a one-pixel column repeated across the width, and a
    // 65-pixel end piece at the right. Both are 19 high, which is why the tool bar starts at row
    // 19.
    CBitmap fill, end;
    ASSERT_TRUE(fill.LoadBitmap(5169));
    ASSERT_TRUE(end.LoadBitmap(5170));
    BITMAP bf{}, be{};
    fill.GetBitmap(&bf);
    end.GetBitmap(&be);
    EXPECT_EQ(1, bf.bmWidth);
    EXPECT_EQ(19, bf.bmHeight);
    EXPECT_EQ(65, be.bmWidth);
    EXPECT_EQ(19, be.bmHeight);
    CDC mem;
    mem.Attach(::CreateCompatibleDC(nullptr));
    HDC screen = ::GetDC(w.m_hWnd);
    // The first bitmap is kept and selected back at the end, since a bitmap still selected into a
    // DC cannot be deleted.
    CBitmap* old = mem.SelectObject(&fill);
    // The top, middle and bottom rows of the band. The last column read, 1000 - 66 = 934, is the
    // last one before the end piece, which starts at 935.
    for (int y : {0, 9, 18}) {
        SCOPED_TRACE(y);
        const COLORREF c = ::GetPixel(mem.m_hDC, 0, y);
        EXPECT_EQ(c, ::GetPixel(screen, 0, y));
        EXPECT_EQ(c, ::GetPixel(screen, 500, y));
        EXPECT_EQ(c, ::GetPixel(screen, 1000 - 66, y));
    }
    mem.SelectObject(&end);
    // The end piece's first, middle and last columns, found on the screen at 935, 967 and 999.
    for (int x : {0, 32, 64})
        for (int y : {0, 18}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(::GetPixel(mem.m_hDC, x, y), ::GetPixel(screen, 1000 - 65 + x, y));
        }
    mem.SelectObject(old);
    // Rows of the border below the tool bar (T 29) and above the status bar (S 20).
    static const struct {
        // A COLORREF holds blue, green and red from high to low, so 0x907A7A is red 7A, green 7A,
        // blue 90. Row 48 is the first below the tool bar (19 + 29), and rows 674 to 679 lie
        // between the splitter's foot and the status bar at 680. On the right, 992 is the first
        // column past the splitter.
        int x, y;
        COLORREF colour;
    } border[] = {
        {500, 48, 0x907A7A}, {500, 49, 0xE8E5E6}, {500, 51, 0x676767}, {500, 53, 0xCCCCCC},
        {1, 300, 0xE8E5E6},  {4, 300, 0x676767},  {6, 300, 0xCCCCCC},  {998, 300, 0xE8E5E6},
        {994, 300, 0x676767}, {992, 300, 0xCCCCCC}, {500, 679, 0xE8E5E6}, {500, 676, 0x676767},
        {500, 674, 0xCCCCCC},
    };
    for (const auto& b : border) {
        SCOPED_TRACE(testing::Message() << b.x << "," << b.y);
        EXPECT_EQ(b.colour, ::GetPixel(screen, b.x, b.y));
    }
    ::ReleaseDC(w.m_hWnd, screen);

    // The window in each mode as the tool bar shows it (the panes are stand-ins here).
    static const struct {
        int mode;
        const char* png;
    } shots[] = {{MODE_AUDIO_CD, "main_window_audio_cd"},       {MODE_DATA_DISC, "main_window_data_disc"},
                 {MODE_DISC_BACKUP, "main_window_disc_backup"}, {MODE_DISC_TO_IMAGE, "main_window_disc_to_image"},
                 {MODE_IMAGE_TO_DISC, "main_window_image_to_disc"}};
    for (const auto& s : shots) {
        SCOPED_TRACE(s.png);
        // Only the tool bar is switched; the frame's own mode stays as it was.
        EXPECT_TRUE(w.m_wndToolBar.SetMode(s.mode));
        // RDW_UPDATENOW paints the frame and its children before the call returns, so the picture
        // cannot catch the mode before.
        w.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(uidriver::SaveWindowPng(w.m_hWnd, s.png));
    }
}

// The start-up timer's expiry runs the mode command of the current mode once, with a second
// start held off meanwhile, and shows the frame with the program's title.
TEST_F(MainWindowTest, StartupTimerRunsTheModeCommandOnce)
{
    // The mode commands have consecutive ids in the order of the modes. The last row covers mode
    // 0, no mode at all, which falls back to the Audio CD command.
    static const struct {
        int mode;
        UINT command;
    } cases[] = {
        {MODE_AUDIO_CD, ID_MODE_AUDIO_CD},         {MODE_DATA_DISC, ID_MODE_AUDIO_CD + 1},
        {MODE_DISC_BACKUP, ID_MODE_AUDIO_CD + 2},  {MODE_DISC_TO_IMAGE, ID_MODE_AUDIO_CD + 3},
        {MODE_IMAGE_TO_DISC, ID_MODE_IMAGE_TO_DISC}, {0, ID_MODE_AUDIO_CD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new window for each row, because the stage only moves forward and the command runs
        // once in a window's life.
        RecordingMainFrame& w = MakeMainWindow();
        w.m_nMode = c.mode;
        // A different title is set first, so that the check at the end proves that the start-up
        // command put the program's title back.
        w.SetWindowText(L"other");
        // An expiry at stage 0, before any paint, must be ignored.
        w.SendMessage(WM_TIMER, IDT_STARTUP_COMMAND);
        EXPECT_TRUE(w.modeCommands.empty()) << "no timer was running";
        EXPECT_EQ(0, w.StartupStage());
        w.UpdateWindow();
        // A hidden window gets no WM_PAINT, so it has to be shown for the first paint to move the
        // stage to 1.
        w.ShowWindow(SW_SHOWNOACTIVATE);
        w.UpdateWindow();
        ASSERT_EQ(1, w.StartupStage());
        // The first expiry runs the command and moves the stage to 2; the second finds it there
        // and does nothing. Both vectors compared below therefore hold exactly one entry.
        w.SendMessage(WM_TIMER, IDT_STARTUP_COMMAND);
        w.SendMessage(WM_TIMER, IDT_STARTUP_COMMAND);
        EXPECT_EQ(std::vector<UINT>{c.command}, w.modeCommands);
        EXPECT_EQ(std::vector<BOOL>{TRUE}, w.serverBusy);
        EXPECT_FALSE(w.GetDdeServer().IsBusy());
        EXPECT_EQ(2, w.StartupStage());
        EXPECT_TRUE(w.IsWindowVisible());
        CString title;
        w.GetWindowText(title);
        EXPECT_EQ(std::wstring(AfxGetAppTitle()), (LPCWSTR)title);
        CloseWindow();
    }
}

// A second start that hands its files over while the start-up timer runs: the start-up command
// runs first, so that its fresh compilation does not wipe what came, and only once.
TEST_F(MainWindowTest, HandOverBeforeTheStartupCommandComesAfterIt)
{
    struct Sink : CDdeCommandSink {
        RecordingMainFrame* frame = nullptr;
        std::vector<std::wstring> commands;
        // The number of mode commands already run when each handed-over command arrives: 0 would
        // mean that the hand-over overtook the start-up command.
        std::vector<size_t> modeCommandsBefore;
        BOOL RunCommand(const CString& strCommand) override
        {
            commands.push_back((LPCWSTR)strCommand);
            modeCommandsBefore.push_back(frame->modeCommands.size());
            return TRUE;
        }
    } sink;
    RecordingMainFrame& w = MakeMainWindow();
    w.m_nMode = MODE_DATA_DISC;
    w.ShowWindow(SW_SHOWNOACTIVATE);
    w.UpdateWindow();
    ASSERT_EQ(1, w.StartupStage());
    // Held back, so that the hand-over comes first however slow the machine is.
    ASSERT_EQ((UINT_PTR)IDT_STARTUP_COMMAND, w.SetTimer(IDT_STARTUP_COMMAND, 3600 * 1000));
    sink.frame = &w;
    SetDdeCommandSink(&sink);
    // The running instance's mutex, so that Kelvas.exe starts as a second instance.
    const std::wstring mutexName = std::wstring(L"Global\\") + kAppTitle;
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutexName.c_str());
    // Both commands must have reached the sink by the time this returns, since the sink is taken
    // away right after it.
    const ProcessEnd r = RunKelvas(L"/SendTo:DD C:\\a.txt");
    if (mutex) ::ReleaseMutex(mutex), ::CloseHandle(mutex);
    // The sink is a local object, so it is unregistered before the first ASSERT that could leave
    // the test. The mutex is likewise closed before its handle is checked.
    SetDdeCommandSink(nullptr);
    ASSERT_NE(nullptr, mutex);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(0u, r.code);
    // One hand-over arrives as two commands: the line that names the kind of compilation, then the
    // file list with a newline after the path.
    EXPECT_EQ((std::vector<std::wstring>{L"Send To Data:", L"C:\\a.txt\n"}), sink.commands);
    EXPECT_EQ((std::vector<size_t>{1, 1}), sink.modeCommandsBefore) << "the start-up command ran first";
    EXPECT_EQ(2, w.StartupStage());
    EXPECT_FALSE(w.GetDdeServer().IsBusy());
    // Its timer is gone, and a stray expiry runs nothing.
    EXPECT_FALSE(w.KillTimer(IDT_STARTUP_COMMAND));
    w.SendMessage(WM_TIMER, IDT_STARTUP_COMMAND);
    EXPECT_EQ(std::vector<UINT>{ID_MODE_AUDIO_CD + 1}, w.modeCommands);
    EXPECT_EQ(std::vector<BOOL>{TRUE}, w.serverBusy);
    EXPECT_TRUE(w.IsWindowVisible());
}

TEST_F(MainWindowTest, HandedOverCommandsAreRefusedWhenTheFrameCannotRunThem)
{
    RecordingMainFrame& w = MakeMainWindow();
    // A readable string of 13 characters and the terminator, so sizeof gives 28 bytes. It is a
    // good pointer in this process, yet not one that the server passed.
    static const wchar_t text[] = L"Send To Data:";
    enum Guard { NONE, BUSY, ERASING, SHUTDOWN_BOX, ENGINE_BUSY, NO_DOCUMENT };
    static const struct {
        const char* name;
        Guard guard;
        WPARAM wParam;
    } cases[] = {
        {"NULL", NONE, 0},
        {"a pointer that is not the server's poke", NONE, (WPARAM)text},
        {"an address that is no memory", NONE, (WPARAM)0x10},
        {"busy", BUSY, (WPARAM)text},
        {"erasing", ERASING, (WPARAM)text},
        {"shutdown box shown", SHUTDOWN_BOX, (WPARAM)text},
        {"engine controller busy", ENGINE_BUSY, (WPARAM)text},
    };
    struct Sink : CDdeCommandSink {
        int runs = 0;
        // The comma counts the run and then returns TRUE; no row may get this far.
        BOOL RunCommand(const CString&) override { return ++runs, TRUE; }
    } sink;
    SetDdeCommandSink(&sink);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets or clears every flag, so no guard is carried over from the row before.
        w.SetBusy(c.guard == BUSY);
        w.SetJobRunning(c.guard == ERASING);
        if (c.guard == SHUTDOWN_BOX) {
            // The refusal of a session's end during a job, still on screen after the job.
            w.SetJobRunning(TRUE);
            orvfw::MessageBoxSeam::Clear();
            orvfw::MessageBoxSeam::Hold(IDS_MSG_15172);
            // The refusal comes back while the box is still held open, so the next step waits for
            // the box to be on screen.
            EXPECT_EQ(FALSE, w.SendMessage(WM_QUERYENDSESSION, 0, 0));
            ASSERT_TRUE(uidriver::WaitUntil([] { return orvfw::MessageBoxSeam::OpenCount() == 1; },
                                            uidriver::kDefaultTimeoutMs, "the shutdown box"));
            // The job is over again, which leaves the open box as the only guard of the row.
            w.SetJobRunning(FALSE);
        }
        doc_->m_pCurrentCtrl = &doc_->m_dataCtrl;
        doc_->m_dataCtrl.m_bBusy = c.guard == ENGINE_BUSY;
        // A refused command answers -1, which a caller can tell from a BOOL result.
        EXPECT_EQ(-1, w.SendMessage(UWM_DDE_COMMAND, c.wParam, sizeof text));
        if (c.guard == SHUTDOWN_BOX) {
            orvfw::MessageBoxSeam::Release();
            // The row ends only when the frame itself no longer counts the box as shown; otherwise
            // the next row would still meet this guard.
            ASSERT_TRUE(uidriver::WaitUntil([] { return !CMainFrameCtrl::IsShutdownBoxShown(); },
                                            uidriver::kDefaultTimeoutMs, "the shutdown box to close"));
            orvfw::MessageBoxSeam::Clear();
        }
    }
    SetDdeCommandSink(nullptr);
    doc_->m_dataCtrl.m_bBusy = 0;
    w.SetBusy(FALSE);
    w.SetJobRunning(FALSE);
    EXPECT_EQ(0, sink.runs);
}

// The eject button on a locked tray: only Data mode ejects, asking first for an imported disc.
TEST_F(MainWindowTest, EjectButtonOnTheLockedTrayEjectsInDataModeOnly)
{
    // To eject, a row needs Data mode, an idle frame and event 0x20. The question comes only for
    // an imported disc, and there the answer decides; an idle write state ejects unasked, even
    // with No scripted. Event 0x10 neither asks nor ejects.
    static const struct {
        const char* name;
        int mode;
        BOOL busy;
        WPARAM event;
        int writeState;
        int answer;
        bool asked, ejected;
    } cases[] = {
        {"data, imported disc, yes", MODE_DATA_DISC, FALSE, 0x20, WRITESTATE_IMPORTED, IDYES, true, true},
        {"data, imported disc, no", MODE_DATA_DISC, FALSE, 0x20, WRITESTATE_IMPORTED, IDNO, true, false},
        {"data, idle", MODE_DATA_DISC, FALSE, 0x20, WRITESTATE_IDLE, IDNO, false, true},
        {"data, watcher ended", MODE_DATA_DISC, FALSE, 0x10, WRITESTATE_IMPORTED, IDYES, false, false},
        {"data, busy", MODE_DATA_DISC, TRUE, 0x20, WRITESTATE_IDLE, IDYES, false, false},
        {"audio", MODE_AUDIO_CD, FALSE, 0x20, WRITESTATE_IDLE, IDYES, false, false},
        {"backup", MODE_DISC_BACKUP, FALSE, 0x20, WRITESTATE_IMPORTED, IDYES, false, false},
    };
    auto u = AddDrive('U', vdrive::DriveConfig::CdRw());
    RecordingMainFrame& w = MakeMainWindow();
    // The frame acts on the document's target drive, so it must be the virtual drive U for the
    // tray to show the outcome.
    doc_->SetTargetDrive(kU);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row may have ended with the disc out, so each one starts with a new disc in the drive.
        u->Insert(vdrive::CdDisc::R().Open());
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15155, c.answer);
        w.m_nMode = c.mode;
        w.SetBusy(c.busy);
        doc_->SetWriteState(c.writeState);
        w.SendMessage(UWM_MEDIA_LOCK, c.event);
        // The right side is true only when exactly one box was shown and it was this question.
        EXPECT_EQ(c.asked, uidriver::MessageBoxIds() == std::vector<UINT>{IDS_MSG_15155});
        EXPECT_EQ(c.ejected, u->TrayOpen());
        u->CloseTray();
    }
    w.SetBusy(FALSE);
}

// The real path: a tray locked for an imported disc, the eject button, the engine's watcher.
TEST_F(MainWindowTest, PressedEjectButtonAsksAndEjectsTheImportedDisc)
{
    auto u = AddDrive('U', vdrive::DriveConfig::CdRw());
    u->Insert(vdrive::CdDisc::R().Open());
    RecordingMainFrame& w = MakeMainWindow();
    doc_->SetTargetDrive(kU);
    w.m_nMode = MODE_DATA_DISC;
    doc_->SetWriteState(WRITESTATE_IMPORTED);
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15155, IDYES);
    // The tray is locked before the button is pressed: on a locked tray the press is only
    // reported, and the program decides.
    ASSERT_TRUE(doc_->LockTargetMedia(1, -1));
    u->PressEjectButton();
    // The ejection comes by way of the watcher and the frame's question, so the tray is polled for
    // up to 15 seconds and not checked at once.
    EXPECT_TRUE(uidriver::WaitUntil([&] { return u->TrayOpen(); }, 15000, "the disc ejected"));
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15155}, uidriver::MessageBoxIds());
}

TEST_F(MainWindowTest, EditAcceleratorsGoToTheFocusedList)
{
    RecordingMainFrame& w = MakeMainWindow();
    // Plain windows take the places of the two lists, so what the frame forwards can be read back
    // exactly.
    CommandSink source, target;
    ASSERT_TRUE(source.CreateIn(&w));
    ASSERT_TRUE(target.CreateIn(&w));
    w.SetPane(PANE_SOURCE_LIST, &source);
    w.SetPane(PANE_TARGET_LIST, &target);
    // The high word of a WM_COMMAND is 1 for an accelerator and 0 for a menu, and this alone
    // separates the two copy rows of the source list: only an accelerator is forwarded. A tree
    // with the focus gets nothing either.
    static const struct {
        const char* name;
        WPARAM command;
        int focus;
        int receiver;  // 0 none, 1 source, 2 target
    } cases[] = {
        {"Ctrl+A in the source list", MAKEWPARAM(ID_SELECT_ALL, 1), FOCUS_SOURCE_LIST, 1},
        {"Ctrl+C in the target list", MAKEWPARAM(ID_LIST_COPY, 1), FOCUS_TARGET_LIST, 2},
        {"Ctrl+V in the target list", MAKEWPARAM(ID_LIST_PASTE, 1), FOCUS_TARGET_LIST, 2},
        {"Ctrl+C in the source tree", MAKEWPARAM(ID_LIST_COPY, 1), FOCUS_SOURCE_TREE, 0},
        {"Ctrl+V in the target tree", MAKEWPARAM(ID_LIST_PASTE, 1), FOCUS_TARGET_TREE, 0},
        {"copy from the menu", MAKEWPARAM(ID_LIST_COPY, 0), FOCUS_SOURCE_LIST, 0},
        {"another accelerator", MAKEWPARAM(ID_MODE_COMBO, 1), FOCUS_SOURCE_LIST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.got.clear();
        target.got.clear();
        // The frame goes by this field, so the test needs no real keyboard focus.
        w.m_nFocusView = c.focus;
        w.SendMessage(WM_COMMAND, c.command, 0);
        // The frame posts the command on to the list, so it arrives only once the queue is pumped.
        uidriver::Pump(0);
        // The list must get the command unchanged, high word included; a window that is not the
        // receiver must have an empty record.
        std::vector<std::pair<UINT, WPARAM>> expected{{WM_COMMAND, c.command}};
        EXPECT_EQ(c.receiver == 1 ? expected : decltype(expected){}, source.got);
        EXPECT_EQ(c.receiver == 2 ? expected : decltype(expected){}, target.got);
    }

    // The media player's new names reach the source list in Audio CD mode only.
    static const struct {
        int mode;
        BOOL busy;
        bool forwarded;
    } infos[] = {{MODE_AUDIO_CD, FALSE, true}, {MODE_AUDIO_CD, TRUE, false}, {MODE_DATA_DISC, FALSE, false}};
    for (const auto& c : infos) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.busy);
        source.got.clear();
        w.m_nMode = c.mode;
        w.SetBusy(c.busy);
        w.SendMessage(UWM_CDINFO_CHANGED);
        uidriver::Pump(0);
        EXPECT_EQ(c.forwarded ? 1u : 0u, source.got.size());
    }
    w.SetBusy(FALSE);
    // Closing here destroys the two child windows while their C++ objects still exist; those go at
    // the end of this scope.
    CloseWindow();
}

// Closing asks 15304 only while a compilation would be lost; No keeps the window.
TEST_F(MainWindowTest, ClosingWithACompilationAsksFirst)
{
    // What counts as a compilation depends on the mode: rows in the target list for audio, the
    // merge state for data even with no rows. Disc backup has both here and still closes without
    // asking.
    static const struct {
        const char* name;
        int mode;
        int rows;
        int writeState;
        int answer;
        bool asked, closed;
    } cases[] = {
        {"audio tracks, no", MODE_AUDIO_CD, 2, WRITESTATE_IDLE, IDNO, true, false},
        {"audio tracks, yes", MODE_AUDIO_CD, 2, WRITESTATE_IDLE, IDYES, true, true},
        {"audio, no tracks", MODE_AUDIO_CD, 0, WRITESTATE_IDLE, IDNO, false, true},
        {"data, merge, no", MODE_DATA_DISC, 0, WRITESTATE_MERGE, IDNO, true, false},
        {"data, empty", MODE_DATA_DISC, 0, WRITESTATE_IDLE, IDNO, false, true},
        {"backup", MODE_DISC_BACKUP, 2, WRITESTATE_MERGE, IDNO, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A closed frame cannot be used again, so each row gets a new document and window.
        MakeDoc();
        RecordingMainFrame& w = MakeMainWindow();
        CListCtrl list;
        ASSERT_TRUE(list.Create(WS_CHILD | LVS_REPORT, CRect(0, 0, 50, 50), &w, 1));
        list.InsertColumn(0, L"Title");
        for (int i = 0; i < c.rows; ++i) list.InsertItem(i, L"track");
        w.SetPane(PANE_TARGET_LIST, &list);
        w.m_nMode = c.mode;
        doc_->SetWriteState(c.writeState);
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_ASK_CLOSE_AUDIO_LIST, c.answer);
        // Not the thread's main window: closing must not end the test's message loop.
        AfxGetThread()->m_pMainWnd = oldMain_;
        // After a Yes the frame object is gone, so from here on only the handle may be used until
        // IsWindow has shown that the window lives.
        HWND h = w.m_hWnd;
        const BOOL comboBefore = ::IsWindow(w.m_wndToolBar.ModeCombo().m_hWnd);
        ::SendMessageW(h, WM_CLOSE, 0, 0);
        EXPECT_EQ(c.asked, uidriver::MessageBoxIds() == std::vector<UINT>{IDS_ASK_CLOSE_AUDIO_LIST});
        EXPECT_EQ(c.closed, !::IsWindow(h));
        if (::IsWindow(h)) {
            EXPECT_TRUE(comboBefore && ::IsWindow(w.m_wndToolBar.ModeCombo().m_hWnd));
            // A No must leave the frame fully usable: neither flag may stay set, and the combo
            // must still exist.
            EXPECT_FALSE(w.IsBusy());
            EXPECT_FALSE(w.IsClosing());
            CloseWindow();
        } else {
            // The window is gone already, so the fixture must forget its pointer and not close it
            // a second time.
            win_ = nullptr;
        }
    }
}

// A close that comes while a command's dialog runs its own loop waits for the command to end:
// closing then would delete the window under the command.
TEST_F(MainWindowTest, CloseDuringACommandsDialogWaitsForTheCommand)
{
    RecordingMainFrame& w = MakeMainWindow();
    // Disc backup closes without a question, so no message box can hold up the close.
    w.m_nMode = MODE_DISC_BACKUP;
    AfxGetThread()->m_pMainWnd = oldMain_;
    const HWND h = w.m_hWnd;
    bool stillOpenInside = false;
    {
        // The script runs inside the option dialog's own loop. It posts the close, pumps so that
        // the frame handles it there, notes that both windows still exist, and then cancels the
        // dialog so that the command can end.
        DialogScript script(
            [&](HWND dialog) {
                ::PostMessageW(h, WM_CLOSE, 0, 0);
                uidriver::Pump(0);
                stillOpenInside = ::IsWindow(h) && ::IsWindow(dialog);
                ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            },
            IDD_APP_OPTION);
        ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(ID_APP_OPTION, 0), 0);
        EXPECT_TRUE(script.ran);
    }
    EXPECT_TRUE(stillOpenInside);
    // The command has returned, but the close has not been carried out yet; it takes the message
    // loop that WaitUntil runs next.
    EXPECT_TRUE(::IsWindow(h));
    EXPECT_TRUE(uidriver::WaitUntil([&] { return !::IsWindow(h); }, 10000, "the waiting close"));
    if (!::IsWindow(h)) win_ = nullptr;
}

// A refused mode change puts the tool bar's combo back on the mode that stays.
TEST_F(MainWindowTest, RefusedChangeModeResetsTheCombo)
{
    // Every mode but Data, which is the one that stays.
    static const int modes[] = {MODE_AUDIO_CD, MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE, MODE_IMAGE_TO_DISC};
    RecordingMainFrame& w = MakeMainWindow();
    uidriver::Pump(0);
    ASSERT_EQ(&w.m_wndToolBar, w.GetPane(PANE_TOOLBAR));
    w.m_nMode = MODE_DATA_DISC;
    w.m_wndToolBar.SetMode(MODE_DATA_DISC);
    CComboBoxEx& combo = w.m_wndToolBar.ModeCombo();
    const int dataIndex = combo.GetCurSel();
    // GetCurSel gives -1 when nothing is selected, and the comparison in the loop would then prove
    // nothing.
    ASSERT_NE(-1, dataIndex);
    for (int mode : modes) {
        SCOPED_TRACE(mode);
        // The merge state makes the mode change ask, and a No must leave it in place.
        doc_->SetWriteState(WRITESTATE_MERGE);
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_ASK_CHANGE_MODE, IDNO);
        // Plays the user's pick: the items stand in the order of the modes, so the difference is
        // the index. SetCurSel sends no notification, so ChangeMode is called directly.
        combo.SetCurSel(mode - MODE_AUDIO_CD);
        EXPECT_FALSE(w.ChangeMode(mode));
        EXPECT_EQ(std::vector<UINT>{IDS_ASK_CHANGE_MODE}, uidriver::MessageBoxIds());
        EXPECT_EQ(dataIndex, combo.GetCurSel());
        EXPECT_EQ(MODE_DATA_DISC, w.GetMode());
        EXPECT_EQ(WRITESTATE_MERGE, doc_->GetWriteState());
    }
}

}  // namespace
