// The utility's windows in-process against the virtual drive at R:, in virtual time: the skin's
// geometry and colours, the tabs, the pages' status tables, a format and a write-protect switch
// end to end, and the refusals of power and shutdown requests while a disc is changed.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "afxwin.h"
#include "devio/devio.h"
#include "drive/ram_commands.h"
#include "uidriver/resource_texts.h"
#include "uidriver/uidriver.h"
#include "ui/main_dlg.h"
#include "ui/ram_app.h"
#include "ui/ram_platform.h"
#include "ui/resource.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::DriveConfig;
using vdrive::DvdDisc;

struct Calls {
    std::mutex lock;
    std::vector<std::vector<UINT>> formats;  // drive, id, options
    std::vector<DWORD> executionStates;
    std::vector<std::wstring> blockReasons;
    int blockWithdrawals = 0;
    int powerBoxes = 0;
};

COLORREF ScreenPixel(HWND window, int x, int y) {
    RECT r{};
    ::GetWindowRect(window, &r);
    HDC dc = ::GetDC(nullptr);
    COLORREF c = ::GetPixel(dc, r.left + x, r.top + y);
    ::ReleaseDC(nullptr, dc);
    return c;
}

std::wstring Text(HWND parent, int id) { return uidriver::GetText(::GetDlgItem(parent, id)); }
bool Enabled(HWND parent, int id) { return ::IsWindowEnabled(::GetDlgItem(parent, id)) != FALSE; }

class RamDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        uidriver::EnableSeams();
        CVorRamUtilApp::SetUpSkin(::GetModuleHandleW(nullptr));
        GetRamDpi() = RamDpi{};
        drive_ = sys_.AddDrive('R', DriveConfig::DvdWriter());
        RamPlatform& p = GetRamPlatform();
        p.GetLogicalDrives = [this] { return letters_.load(); };
        p.GetDriveTypeW = [this](LPCWSTR root) -> UINT {
            int i = ::towupper(root[0]) - L'A';
            return i >= 0 && i < 26 && (letters_.load() & (1u << i)) ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
        };
        p.SHFormatDrive = [this](HWND, UINT drive, UINT id, UINT options) -> DWORD {
            std::lock_guard<std::mutex> g(calls_.lock);
            calls_.formats.push_back({drive, id, options});
            return 0;
        };
        p.SetThreadExecutionState = [this](DWORD flags) -> DWORD {
            std::lock_guard<std::mutex> g(calls_.lock);
            calls_.executionStates.push_back(flags);
            return refuseAwayMode_ && (flags & 0x40) ? 0 : 0x80000000u;
        };
        p.ShutdownBlockReasonCreate = [this](HWND, LPCWSTR reason) -> BOOL {
            std::lock_guard<std::mutex> g(calls_.lock);
            calls_.blockReasons.push_back(reason);
            return TRUE;
        };
        p.ShutdownBlockReasonDestroy = [this](HWND) -> BOOL {
            std::lock_guard<std::mutex> g(calls_.lock);
            ++calls_.blockWithdrawals;
            return TRUE;
        };
        boxClosed_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        p.ShowPowerWarning = [this](HWND, LPCWSTR text, LPCWSTR caption, UINT type) -> int {
            {
                std::lock_guard<std::mutex> g(calls_.lock);
                ++calls_.powerBoxes;
                powerText_ = text;
                powerCaption_ = caption;
                powerType_ = type;
            }
            ::WaitForSingleObject(boxClosed_, 60000);
            return IDOK;
        };
    }

    void TearDown() override {
        ::SetEvent(boxClosed_);
        if (ui_) {
            if (dlg_ && ::IsWindow(dlg_))
                ui_->Invoke([this] { dialog_->EndDialog(IDCANCEL); });
            ui_->Join(30000);
            ui_.reset();
        }
        RestoreRamPlatform();
        GetRamDpi() = RamDpi{};
        ::CloseHandle(boxClosed_);
        EXPECT_TRUE(drive_->Violations().empty()) << (drive_->Violations().empty() ? "" : drive_->Violations().front());
    }

    // Runs the main dialog modally on its own thread; returns its window.
    HWND Start() {
        ui_ = std::make_unique<uidriver::UiThread>([this] {
            CVorRamUtilDlg dialog;
            dialog_ = &dialog;
            result_ = int(dialog.DoModal());
            dialog_ = nullptr;
        });
        dlg_ = uidriver::FindDialog(IDD_VORRAMUTIL_DIALOG);
        return dlg_;
    }
    HWND Page(int id) {
        HWND page = nullptr;
        ui_->Invoke([&] {
            page = id == IDD_PHYSICAL_FORMAT ? dialog_->FormatPage().m_hWnd : dialog_->WriteProtectPage().m_hWnd;
        });
        return page;
    }
    bool WaitText(HWND page, int id, const std::wstring& text) {
        return uidriver::WaitUntil([&] { return Text(page, id) == text; }, 30000, "status text");
    }
    bool WorkerRunning() {
        bool running = false;
        ui_->Invoke([&] { running = dialog_->IsWorkerRunning(); });
        return running;
    }
    bool WaitWorkerEnd() {
        return uidriver::WaitUntil([&] { return !WorkerRunning(); }, 30000, "the page worker's end");
    }
    std::vector<UINT> BoxIds() {
        std::vector<UINT> ids;
        for (const auto& b : uidriver::MessageBoxes())
            ids.push_back(b.stringId);
        return ids;
    }
    // Synchronous, so that the first answer waited for is the new page's own.
    void ShowWriteProtectPage() {
        ui_->Invoke([this] { dialog_->SwitchTab(IDC_TAB_WRITEPROTECT); });
    }
    size_t Count(uint8_t opcode) { return drive_->LogOf(opcode).size(); }

    vdrive::VirtualSystem sys_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::atomic<DWORD> letters_{1u << ('R' - 'A')};
    Calls calls_;
    bool refuseAwayMode_ = false;
    HANDLE boxClosed_ = nullptr;
    std::wstring powerText_, powerCaption_;
    UINT powerType_ = 0;
    std::unique_ptr<uidriver::UiThread> ui_;
    CVorRamUtilDlg* dialog_ = nullptr;
    HWND dlg_ = nullptr;
    int result_ = -1;
};

// ---------------------------------------------------------------- skin

// The header's rows by the number of description lines, on the page template's font.
TEST_F(RamDialogTest, HeaderGeometryFollowsTheDpiFactors) {
    const std::wstring many =
        L"A description long enough to wrap over three lines or more in the header of a page, so that the "
        L"header grows with its text instead of cutting it off at the bottom edge of the band.";
    struct Row {
        double factor;
        const wchar_t* description;
        int height, titleX, titleY, descriptionTop;  // height 0: taller than the one-line header
    } rows[] = {
        {1.0, L"Short.", 76, 80, 20, 43},
        {1.25, L"Short.", 95, 100, 25, 53},
        {1.0, many.c_str(), 0, 80, 11, 34},
        {1.25, many.c_str(), 0, 100, 13, 42},
    };
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), L"p", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr));
    for (const Row& r : rows) {
        GetRamDpi() = RamDpi{r.factor, r.factor};
        CDialog page;
        ASSERT_TRUE(page.Create(IDD_PHYSICAL_FORMAT, &parent));
        RECT before{};
        ::GetWindowRect(page.m_hWnd, &before);
        PageSkin skin;
        skin.Attach(page.m_hWnd);
        skin.SetUp(nullptr, L"Title", r.description);
        const HeaderPanel& h = skin.header();
        if (r.height)
            EXPECT_EQ(r.height, h.height) << r.factor;
        else
            EXPECT_GT(h.height, int(76 * r.factor)) << r.factor;
        EXPECT_EQ(r.titleX, h.titlePosition.x) << r.factor;
        EXPECT_EQ(r.titleY, h.titlePosition.y) << r.factor;
        EXPECT_EQ(r.descriptionTop, h.descriptionRect.top) << r.factor;
        EXPECT_EQ(r.titleX, h.descriptionRect.left) << r.factor;
        EXPECT_EQ(r.descriptionTop + h.height, h.descriptionRect.bottom) << r.factor;
        // The page grows by the header's height, keeping its width.
        RECT after{};
        ::GetWindowRect(page.m_hWnd, &after);
        EXPECT_EQ(before.bottom - before.top + h.height, after.bottom - after.top);
        EXPECT_EQ(before.right - before.left, after.right - after.left);
        page.DestroyWindow();
    }
    parent.DestroyWindow();
}

// On the real page at 96 and 120 DPI: the header in the non-client area, the 48-pixel icon
// unscaled at x = 16 fx.
TEST_F(RamDialogTest, PageHeaderAndIconOnScreen) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    for (double factor : {1.0, 1.25}) {
        GetRamDpi() = RamDpi{factor, factor};
        HWND dlg = Start();
        ASSERT_NE(nullptr, dlg);
        HWND page = Page(IDD_PHYSICAL_FORMAT);
        int height = 0;
        ui_->Invoke([&] { height = dialog_->FormatPage().Skin().header().height; });
        POINT origin{0, 0};
        ::ClientToScreen(page, &origin);
        RECT window{};
        ::GetWindowRect(page, &window);
        EXPECT_EQ(height, origin.y - window.top);
        int iconX = int(16 * factor), ringY = (height - 48) / 2 + 6;
        // The dialog paints on its own thread: wait for the icon rather than for a while.
        uidriver::WaitUntil([&] { return ScreenPixel(page, iconX + 24, ringY) == RGB(0, 0, 255); },
                            uidriver::kDefaultTimeoutMs, "the painted icon");
        EXPECT_EQ(RGB(0, 0, 255), ScreenPixel(page, iconX + 24, ringY)) << factor;
        EXPECT_EQ(skincolour::kHeader, ScreenPixel(page, iconX - 1, ringY)) << factor;
        EXPECT_EQ(skincolour::kHeader, ScreenPixel(page, iconX + 48, ringY)) << factor;
        uidriver::SaveDialogPng(page, IDD_PHYSICAL_FORMAT, factor == 1.0 ? "dpi96" : "dpi120");
        ui_->Invoke([this] { dialog_->EndDialog(IDCANCEL); });
        ui_->Join(30000);
        ui_.reset();
    }
}

TEST_F(RamDialogTest, SkinColoursOnScreen) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted"));
    int h = 0, separator = 0;
    RECT band{}, body{};
    ui_->Invoke([&] {
        const PageSkin& skin = dialog_->FormatPage().Skin();
        h = skin.header().height;
        separator = skin.body().separators.at(0);
        band = skin.band().rect;
        body = skin.body().rect;
    });
    HWND background = ::GetDlgItem(dlg, IDC_TAB_BACKGROUND);
    RECT bg{};
    ::GetClientRect(background, &bg);
    // The dialog paints on its own thread: wait for the last of its parts to reach the screen.
    uidriver::WaitUntil([&] { return ScreenPixel(page, 3, h + band.bottom - 2) == skincolour::kBand &&
                                     ScreenPixel(background, bg.right - 3, 5) == skincolour::kTabRow; },
                        uidriver::kDefaultTimeoutMs, "the painted page");
    // Page window coordinates: the client area starts h below the window's top.
    EXPECT_EQ(skincolour::kHeader, ScreenPixel(page, 5, 5));
    EXPECT_EQ(skincolour::kDarkLine, ScreenPixel(page, 5, h - 2));
    EXPECT_EQ(skincolour::kLightLine, ScreenPixel(page, 5, h - 1));
    EXPECT_EQ(skincolour::kBody, ScreenPixel(page, 3, h + separator - 3));
    EXPECT_EQ(skincolour::kSeparator, ScreenPixel(page, 5, h + separator));
    EXPECT_EQ(skincolour::kLightLine, ScreenPixel(page, 5, h + body.bottom));
    EXPECT_EQ(skincolour::kDarkLine, ScreenPixel(page, 5, h + body.bottom + 1));
    EXPECT_EQ(skincolour::kBand, ScreenPixel(page, 3, h + band.bottom - 2));
    // Tab row: the background tab right of the two tabs.
    EXPECT_EQ(skincolour::kTabRow, ScreenPixel(background, bg.right - 3, 5));
    EXPECT_EQ(21, bg.bottom);
    uidriver::SaveDialogPng(dlg, IDD_VORRAMUTIL_DIALOG, "physical_format");
    ShowWriteProtectPage();
    HWND wp = Page(IDD_WRITE_PROTECT);
    ASSERT_TRUE(WaitText(wp, IDC_WP_STATUS, L"Write-Protect : OFF"));
    uidriver::Pump(200);
    uidriver::SaveDialogPng(dlg, IDD_VORRAMUTIL_DIALOG, "write_protect");
}

// ---------------------------------------------------------------- tabs

TEST(RamTabBar, WidthFollowsTheWidestCaption) {
    struct Row {
        int widest, width;
    } rows[] = {{0, 96}, {70, 96}, {79, 96}, {80, 96}, {85, 101}, {120, 136}};
    for (const Row& r : rows)
        EXPECT_EQ(r.width, TabBar::WidthFor(r.widest)) << r.widest;
}

TEST_F(RamDialogTest, TabsStandTwoPixelsApartAndOnlyTheSelectedOneIsATabStop) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND t1 = ::GetDlgItem(dlg, IDC_TAB_FORMAT), t2 = ::GetDlgItem(dlg, IDC_TAB_WRITEPROTECT);
    RECT a{}, b{};
    ::GetWindowRect(t1, &a);
    ::GetWindowRect(t2, &b);
    int widest = 0;
    ui_->Invoke([&] {
        widest = std::max(dialog_->Tabs().Tab(IDC_TAB_FORMAT)->GetTextWidth(),
                          dialog_->Tabs().Tab(IDC_TAB_WRITEPROTECT)->GetTextWidth());
    });
    EXPECT_EQ(TabBar::WidthFor(widest), a.right - a.left);
    EXPECT_EQ(a.right + 2, b.left);
    EXPECT_EQ(21, a.bottom - a.top);
    EXPECT_TRUE(::GetWindowLongW(t1, GWL_STYLE) & WS_TABSTOP);
    EXPECT_FALSE(::GetWindowLongW(t2, GWL_STYLE) & WS_TABSTOP);
}

TEST_F(RamDialogTest, TabFocusFromOutsidePassesOnAndFromANeighbourStays) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND t1 = ::GetDlgItem(dlg, IDC_TAB_FORMAT), t2 = ::GetDlgItem(dlg, IDC_TAB_WRITEPROTECT);
    HWND close = ::GetDlgItem(dlg, IDCANCEL);
    HWND focus = nullptr;
    int selected = 0;
    CVorRamUtilChildDlg* current = nullptr;
    // From the Close button: the write-protect page comes up and the focus moves on.
    ui_->Invoke([&] {
        ::SetForegroundWindow(dlg);
        ::SetFocus(close);
        ::SetFocus(t2);
        focus = ::GetFocus();
        selected = dialog_->Tabs().Selected();
        current = dialog_->CurrentPage();
    });
    EXPECT_EQ(IDC_TAB_WRITEPROTECT, selected);
    EXPECT_EQ(static_cast<CVorRamUtilChildDlg*>(&dialog_->WriteProtectPage()), current);
    EXPECT_NE(t2, focus);
    EXPECT_NE(nullptr, focus);
    // From the selected tab to its neighbour (arrow keys): the page switches, the focus stays.
    ui_->Invoke([&] {
        ::SetFocus(t2);
        ::SetFocus(t1);
        focus = ::GetFocus();
        selected = dialog_->Tabs().Selected();
    });
    EXPECT_EQ(IDC_TAB_FORMAT, selected);
    EXPECT_EQ(t1, focus);
    EXPECT_TRUE(::IsWindowVisible(Page(IDD_PHYSICAL_FORMAT)));
    EXPECT_FALSE(::IsWindowVisible(Page(IDD_WRITE_PROTECT)));
}

// ---------------------------------------------------------------- status tables

TEST_F(RamDialogTest, FormatPageStatusTable) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted"));
    EXPECT_TRUE(Enabled(page, IDOK));
    struct Row {
        const char* name;
        HRESULT result;
        DWORD mediaBit, formatState;
        const wchar_t* text;
        bool start;
    } rows[] = {
        {"pending", HRESULT(0x800703E5), 0, 0, L"Getting information", false},
        {"access denied", HRESULT(0x80070005), 0, 0, L"Disc in use", false},
        {"other failure", HRESULT(0x80070015), 0, 0, L"", false},
        {"no disc", 0, 0, FMTSTATE_DISC_UNSUPPORTED, L"No disc", false},
        {"disc not supported", 0, 0x10, FMTSTATE_DISC_UNSUPPORTED, L"Disc Not Supported", false},
        {"drive not supported", 0, 0, FMTSTATE_DRIVE_UNSUPPORTED, L"Drive Not Supported", false},
        {"illegal", 0, 0x10, FMTSTATE_ILLEGAL_FORMAT, L"Illegal format", true},
        {"unformatted", 0, 0x10, FMTSTATE_UNFORMATTED, L"Not Formatted", true},
        {"formatted", 0, 0x10, FMTSTATE_FORMATTED, L"Physical formatted", true},
        {"write-protected", 0, 0x10, FMTSTATE_WRITE_PROTECTED, L"Write-Protected", false},
        {"unknown state", 0, 0x10, 9, L"", false},
    };
    for (const Row& r : rows) {
        UINT_PTR timer = 0;
        std::wstring text;
        bool start = false;
        // Read and the retry timer stopped in one go, so that no retry's answer comes between.
        ui_->Invoke([&] {
            tagDRIVESTATUS& s = dialog_->FormatPage().Status();
            ::WaitForSingleObject(s.lock, INFINITE);
            s.mediaBit = r.mediaBit;
            s.formatState = r.formatState;
            ::ReleaseMutex(s.lock);
            dialog_->FormatPage().ShowStatus(r.result);
            timer = dialog_->RetryTimer();
            text = Text(page, IDC_PF_STATUS);
            start = Enabled(page, IDOK);
            dialog_->StopRetryTimer();
        });
        EXPECT_EQ(std::wstring(r.text), text) << r.name;
        EXPECT_EQ(r.start, start) << r.name;
        EXPECT_EQ(r.result < 0 && (DWORD(r.result) & 0xFFFF) != 997, timer != 0) << r.name;
    }
}

TEST_F(RamDialogTest, WriteProtectPageStatusTableAndChoice) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    ShowWriteProtectPage();
    HWND page = Page(IDD_WRITE_PROTECT);
    ASSERT_TRUE(WaitText(page, IDC_WP_STATUS, L"Write-Protect : OFF"));
    struct Row {
        const char* name;
        HRESULT result;
        DWORD mediaBit, wpState;
        const wchar_t* text;
        bool radios;
    } rows[] = {
        {"pending", HRESULT(0x800703E5), 0, 0, L"Getting information", false},
        {"access denied", HRESULT(0x80070005), 0, 0, L"Disc in use", false},
        {"other failure", HRESULT(0x80070002), 0, 0, L"", false},
        {"no disc", 0, 0, WPSTATE_DISC_UNSUPPORTED, L"No disc", false},
        {"disc not supported", 0, 0x10, WPSTATE_DISC_UNSUPPORTED, L"Disc Not Supported", false},
        {"drive not supported", 0, 0, WPSTATE_DRIVE_UNSUPPORTED, L"Drive Not Supported", false},
        {"on", 0, 0x10, WPSTATE_ON, L"Write-Protect : ON", true},
        {"off", 0, 0x10, WPSTATE_OFF, L"Write-Protect : OFF", true},
        {"unknown state", 0, 0x10, 7, L"", false},
    };
    for (const Row& r : rows) {
        std::wstring text;
        bool on = false, off = false, set = false;
        ui_->Invoke([&] {
            ::CheckRadioButton(page, IDC_WP_ON, IDC_WP_OFF, IDC_WP_OFF);
            tagDRIVESTATUS& s = dialog_->WriteProtectPage().Status();
            ::WaitForSingleObject(s.lock, INFINITE);
            s.mediaBit = r.mediaBit;
            s.writeProtectState = r.wpState;
            ::ReleaseMutex(s.lock);
            dialog_->WriteProtectPage().ShowStatus(r.result);
            text = Text(page, IDC_WP_STATUS);
            on = Enabled(page, IDC_WP_ON);
            off = Enabled(page, IDC_WP_OFF);
            set = Enabled(page, IDOK);
            dialog_->StopRetryTimer();
        });
        EXPECT_EQ(std::wstring(r.text), text) << r.name;
        EXPECT_EQ(r.radios, on) << r.name;
        EXPECT_EQ(r.radios, off) << r.name;
        // OFF chosen: Set only where that changes the disc.
        EXPECT_EQ(r.radios && r.wpState == WPSTATE_ON, set) << r.name;
    }
    // ON reported, OFF chosen: Set enabled; choosing ON disables it and shows the ON picture.
    ui_->Invoke([&] {
        tagDRIVESTATUS& s = dialog_->WriteProtectPage().Status();
        ::WaitForSingleObject(s.lock, INFINITE);
        s.mediaBit = 0x10;
        s.writeProtectState = WPSTATE_ON;
        ::ReleaseMutex(s.lock);
        ::CheckRadioButton(page, IDC_WP_ON, IDC_WP_OFF, IDC_WP_OFF);
        dialog_->WriteProtectPage().ShowStatus(0);
    });
    EXPECT_TRUE(Enabled(page, IDOK));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_WP_ICON_ON)));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(page, IDC_WP_ICON_OFF)));
    ui_->Invoke([&] {
        ::CheckRadioButton(page, IDC_WP_ON, IDC_WP_OFF, IDC_WP_ON);
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_WP_ON, BN_CLICKED), (LPARAM)::GetDlgItem(page, IDC_WP_ON));
    });
    EXPECT_FALSE(Enabled(page, IDOK));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(page, IDC_WP_ICON_ON)));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_WP_ICON_OFF)));
}

TEST_F(RamDialogTest, FailedOpenStartsTheRetryTimerAndATabSwitchStopsIt) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    sys_.Device('R')->DenyOpens(ERROR_ACCESS_DENIED, -1);
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    // The failed answer shown with the timer running; the switch in the same call stops it.
    UINT_PTR after = 1;
    bool switched = false;
    ASSERT_TRUE(uidriver::WaitUntil(
        [&] {
            ui_->Invoke([&] {
                if (Text(page, IDC_PF_STATUS) == L"Disc in use" && dialog_->RetryTimer() == IDT_STATUS_RETRY) {
                    dialog_->SwitchTab(IDC_TAB_WRITEPROTECT);
                    after = dialog_->RetryTimer();
                    switched = true;
                }
            });
            return switched;
        },
        30000, "the failed query with its retry timer"));
    EXPECT_EQ(0u, after);
    // The new page's own query fails in turn and retries; once the drive opens, the page shows it.
    HWND wp = Page(IDD_WRITE_PROTECT);
    ASSERT_TRUE(WaitText(wp, IDC_WP_STATUS, L"Disc in use"));
    sys_.Device('R')->DenyOpens(0, 0);
    ASSERT_TRUE(WaitText(wp, IDC_WP_STATUS, L"Write-Protect : OFF"));
}

TEST_F(RamDialogTest, NoOpticalDriveEndsTheDialogWithItsMessage) {
    letters_ = 0;
    uidriver::UiThread ui([this] {
        CVorRamUtilDlg dialog;
        result_ = int(dialog.DoModal());
    });
    ASSERT_TRUE(ui.Join(30000));
    EXPECT_EQ(0, result_);
    ASSERT_EQ(std::vector<UINT>{IDS_NO_DRIVE}, BoxIds());
    EXPECT_EQ(UINT(MB_ICONERROR), uidriver::MessageBoxes()[0].type & MB_ICONMASK);
    EXPECT_EQ(L"VORANTE DVD-RAM Utility", uidriver::MessageBoxes()[0].caption);
}

TEST_F(RamDialogTest, ShellChangesRefreshOnlyTheCurrentDrive) {
    letters_ = (1u << ('R' - 'A')) | (1u << ('Q' - 'A'));
    sys_.AddDrive('Q', DriveConfig::DvdWriter());
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    uidriver::ComboContents combo = uidriver::ReadCombo(::GetDlgItem(page, IDC_PF_DRIVE));
    ASSERT_EQ(2u, combo.items.size());
    ::SendMessageW(::GetDlgItem(page, IDC_PF_DRIVE), CB_SETCURSEL, 1, 0);
    uidriver::Pump();
    ui_->Invoke([&] { dialog_->FormatPage().QueryStatus(); });
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted"));
    struct Row {
        const char* name;
        const wchar_t* path;
        LONG event;
        bool refresh;
    } rows[] = {
        {"media removed on R", L"R:\\", SHCNE_MEDIAREMOVED, true},
        {"media inserted on r", L"r:\\", SHCNE_MEDIAINSERTED, true},
        {"other drive", L"Q:\\", SHCNE_MEDIAREMOVED, false},
        {"event not registered", L"R:\\", SHCNE_RENAMEITEM, false},
        {"no item list", nullptr, SHCNE_MEDIAREMOVED, false},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted")) << r.name;
        size_t before = Count(0x46);  // GET CONFIGURATION of a status query
        std::wstring text;
        ui_->Invoke([&] {
            PIDLIST_ABSOLUTE pidl = r.path ? ::ILCreateFromPathW(r.path) : nullptr;
            dialog_->OnShellChange(r.event, pidl);
            if (pidl)
                ::ILFree(pidl);
            text = Text(page, IDC_PF_STATUS);  // before the query's answer can arrive
        });
        EXPECT_EQ(r.refresh, text == L"Getting information") << r.name;
        ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted")) << r.name;
        EXPECT_EQ(r.refresh, Count(0x46) > before) << r.name;
    }
}

// ---------------------------------------------------------------- the format

TEST_F(RamDialogTest, FormatEndToEnd) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted"));
    EXPECT_EQ(L"Elapsed time   0:00", Text(page, IDC_PF_ELAPSED));
    uidriver::ScriptMessageBox(IDS_PF_ASK_DATA, IDYES);
    uidriver::ScriptMessageBox(IDS_PF_ASK_LONG, IDYES);
    uidriver::ScriptMessageBox(IDS_PF_ASK_LOGICAL, IDYES);
    // The drive reports the format in progress until the test lets it end.
    vdrive::Injection busy = vdrive::Injection::Busy(0x00, {2, 0x04, 0x04}, 0x6AAA, -1);
    drive_->Inject(busy);
    auto gate = drive_->Hold(0x00, -1, 1);
    uidriver::Click(page, IDOK);
    ASSERT_TRUE(gate->WaitHeld(1));

    // Held in the middle of the format.
    EXPECT_TRUE(WorkerRunning());
    for (int id : {IDC_PF_DRIVE, IDC_PF_STATUS, IDOK})
        EXPECT_FALSE(Enabled(page, id)) << id;
    for (int id : {IDCANCEL, IDC_TAB_FORMAT, IDC_TAB_WRITEPROTECT})
        EXPECT_FALSE(Enabled(dlg, id)) << id;
    UINT menuState = 0;
    ui_->Invoke([&] { menuState = ::GetMenuState(::GetSystemMenu(dlg, FALSE), SC_CLOSE, MF_BYCOMMAND); });
    EXPECT_TRUE(menuState & MF_GRAYED);
    EXPECT_EQ(L"The disc is being formatted physically.", Text(page, IDC_PF_STATUS));
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        ASSERT_EQ(1u, calls_.blockReasons.size());
        EXPECT_EQ(L"Disc format in process. Retry when format is complete.", calls_.blockReasons[0]);
        ASSERT_EQ(1u, calls_.executionStates.size());
        EXPECT_EQ(0x80000041u, calls_.executionStates[0]);
    }
    // 65 s after the start.
    DWORD start = 0;
    ui_->Invoke([&] { start = dialog_->FormatPage().FormatStart(); });
    ASSERT_NE(0u, start);
    sys_.clock()->AdvanceMicroseconds(uint64_t(start + 65000 - devio::GetTickCount()) * 1000);
    ::SendMessageW(page, UWM_RAM_FORMAT_PROGRESS, 16, 41);
    EXPECT_EQ(L"Elapsed time   1:05", Text(page, IDC_PF_ELAPSED));
    EXPECT_EQ(41, (int)::SendMessageW(::GetDlgItem(page, IDC_PF_PROGRESS), PBM_GETPOS, 0, 0));
    uidriver::SaveDialogPng(dlg, IDD_VORRAMUTIL_DIALOG, "formatting");

    // Power, shutdown and closing are refused; one warning for two requests.
    LRESULT suspend = 0, standby = 0, endSession = 1;
    ui_->Invoke([&] {
        suspend = ::SendMessageW(dlg, WM_POWERBROADCAST, 0, 0);
        standby = ::SendMessageW(dlg, WM_POWERBROADCAST, 1, 0);
        endSession = ::SendMessageW(dlg, WM_QUERYENDSESSION, 0, 0);
    });
    EXPECT_EQ(BROADCAST_QUERY_DENY, suspend);
    EXPECT_EQ(BROADCAST_QUERY_DENY, standby);
    EXPECT_EQ(FALSE, endSession);
    ASSERT_TRUE(uidriver::WaitUntil([&] { std::lock_guard<std::mutex> g(calls_.lock); return calls_.powerBoxes == 1; },
                                    30000, "the power warning"));
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        EXPECT_EQ(1, calls_.powerBoxes);
        EXPECT_EQ(L"Request for standby or idle has been cancelled. Retry after process is complete.", powerText_);
        EXPECT_EQ(L"VORANTE DVD-RAM Utility", powerCaption_);
        EXPECT_EQ(UINT(MB_ICONWARNING), powerType_);
    }
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
    ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    ::PostMessageW(dlg, WM_KEYDOWN, VK_ESCAPE, 0);
    ui_->Drain();
    EXPECT_TRUE(::IsWindow(dlg));
    EXPECT_FALSE(ui_->Finished());
    ::SetEvent(boxClosed_);

    // The drive finishes.
    gate->Release();
    drive_->ClearInjections();
    ASSERT_TRUE(WaitWorkerEnd());
    EXPECT_EQ((std::vector<UINT>{IDS_PF_ASK_DATA, IDS_PF_ASK_LONG, IDS_PF_ASK_LOGICAL}), BoxIds());
    for (const auto& box : uidriver::MessageBoxes()) {
        EXPECT_EQ(L"VORANTE DVD-RAM Utility", box.caption);
        EXPECT_EQ(page, box.owner);
    }
    EXPECT_EQ(UINT(MB_DEFBUTTON2), uidriver::MessageBoxes()[1].type & MB_DEFMASK);
    EXPECT_EQ(UINT(MB_DEFBUTTON1), uidriver::MessageBoxes()[2].type & MB_DEFMASK);
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        ASSERT_EQ(1u, calls_.formats.size());
        EXPECT_EQ((std::vector<UINT>{17, SHFMT_ID_DEFAULT, SHFMT_OPT_FULL}), calls_.formats[0]);
        EXPECT_EQ(1, calls_.blockWithdrawals);
        ASSERT_EQ(2u, calls_.executionStates.size());
        EXPECT_EQ(0x80000000u, calls_.executionStates[1]);  // the previous state restored
    }
    EXPECT_EQ(1u, Count(0x04));  // FORMAT UNIT
    for (int id : {IDC_PF_DRIVE, IDC_PF_STATUS})
        EXPECT_TRUE(Enabled(page, id)) << id;
    for (int id : {IDCANCEL, IDC_TAB_FORMAT, IDC_TAB_WRITEPROTECT})
        EXPECT_TRUE(Enabled(dlg, id)) << id;
    EXPECT_EQ(0, (int)::SendMessageW(::GetDlgItem(page, IDC_PF_PROGRESS), PBM_GETPOS, 0, 0));
    EXPECT_EQ(L"Elapsed time   0:00", Text(page, IDC_PF_ELAPSED));
    // A fresh query follows, and power requests are answered again.
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Physical formatted"));
    EXPECT_TRUE(Enabled(page, IDOK));
    LRESULT again = 0;
    ui_->Invoke([&] { again = ::SendMessageW(dlg, WM_POWERBROADCAST, 0, 0); });
    EXPECT_EQ(TRUE, again);
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
}

struct FormatOutcome {
    const char* name;
    bool formatted;
    int answerData, answerLong;
    std::vector<UINT> boxes;
    size_t formatUnits;
};

TEST_F(RamDialogTest, FormatQuestionsAndFailures) {
    const FormatOutcome rows[] = {
        {"unformatted disc: one question", false, IDYES, IDYES, {IDS_PF_ASK_LONG, IDS_PF_ASK_LOGICAL}, 1},
        {"declined data question", true, IDNO, IDYES, {IDS_PF_ASK_DATA}, 0},
        {"declined long question", true, IDYES, IDNO, {IDS_PF_ASK_DATA, IDS_PF_ASK_LONG}, 0},
    };
    for (const FormatOutcome& r : rows) {
        drive_->Insert(DvdDisc::Ram(r.formatted).Open());
        HWND dlg = Start();
        ASSERT_NE(nullptr, dlg);
        HWND page = Page(IDD_PHYSICAL_FORMAT);
        ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, r.formatted ? L"Physical formatted" : L"Not Formatted")) << r.name;
        uidriver::EnableSeams();
        uidriver::ScriptMessageBox(IDS_PF_ASK_DATA, r.answerData);
        uidriver::ScriptMessageBox(IDS_PF_ASK_LONG, r.answerLong);
        uidriver::ScriptMessageBox(IDS_PF_ASK_LOGICAL, IDNO);
        size_t units = Count(0x04);
        uidriver::Click(page, IDOK);
        ASSERT_TRUE(uidriver::WaitUntil([&] { return BoxIds().size() >= r.boxes.size(); }, 30000, r.name));
        ASSERT_TRUE(WaitWorkerEnd());
        EXPECT_EQ(r.boxes, BoxIds()) << r.name;
        EXPECT_EQ(r.formatUnits, Count(0x04) - units) << r.name;
        EXPECT_TRUE(Enabled(dlg, IDCANCEL)) << r.name;
        EXPECT_FALSE(drive_->Prevented()) << r.name;
        ui_->Invoke([this] { dialog_->EndDialog(IDCANCEL); });
        ui_->Join(30000);
        ui_.reset();
        drive_->RemoveDisc();
    }
}

TEST_F(RamDialogTest, FormatFailuresReportTheirMessages) {
    drive_->Insert(DvdDisc::Ram(false).Open());
    refuseAwayMode_ = true;  // as XP answers: the format goes on without away mode
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND page = Page(IDD_PHYSICAL_FORMAT);
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Not Formatted"));

    // The drive fails the format: 3124 with the command result.
    uidriver::ScriptMessageBox(IDS_PF_ASK_LONG, IDYES);
    drive_->Inject(vdrive::Injection::Check(0x04, {3, 0x31, 0x00}));
    uidriver::Click(page, IDOK);
    ASSERT_TRUE(uidriver::WaitUntil([&] { return BoxIds().size() >= 2; }, 30000, "the error message"));
    ASSERT_TRUE(WaitWorkerEnd());
    ASSERT_EQ((std::vector<UINT>{IDS_PF_ASK_LONG, IDS_PF_ERROR}), BoxIds());
    EXPECT_EQ(L"An error occurred during physical formatting.\n(Error code:04033100)",
              uidriver::MessageBoxes()[1].text);
    EXPECT_EQ(UINT(MB_ICONERROR), uidriver::MessageBoxes()[1].type & MB_ICONMASK);
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        EXPECT_EQ((std::vector<DWORD>{0x80000041u, 0x80000001u, 0x80000000u}), calls_.executionStates);
        EXPECT_TRUE(calls_.formats.empty());
    }

    // Another program holds the drive: 3006, no question, nothing sent.
    ASSERT_TRUE(WaitText(page, IDC_PF_STATUS, L"Not Formatted"));
    uidriver::EnableSeams();
    HANDLE other = devio::CreateFileW(L"\\\\.\\R:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    size_t units = Count(0x04);
    uidriver::Click(page, IDOK);
    ASSERT_TRUE(uidriver::WaitUntil([&] { return !BoxIds().empty(); }, 30000, "the in-use message"));
    ASSERT_TRUE(WaitWorkerEnd());
    devio::CloseHandle(other);
    ASSERT_EQ(std::vector<UINT>{IDS_DRIVE_IN_USE}, BoxIds());
    EXPECT_EQ(UINT(MB_ICONWARNING), uidriver::MessageBoxes()[0].type & MB_ICONMASK);
    EXPECT_EQ(units, Count(0x04));
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        EXPECT_EQ(2, calls_.blockWithdrawals);
    }
}

TEST_F(RamDialogTest, SuspendIsNotRefusedBeforeTheDiscIsChanged) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static HANDLE s_release;
    s_release = release;
    BOOL started = FALSE;
    // A worker that is still asking its questions: running, the disc not yet being changed.
    ui_->Invoke([&] {
        started = dialog_->StartWorker(
            [](LPVOID page) -> DWORD {
                ::WaitForSingleObject(s_release, 60000);
                static_cast<CVorRamUtilChildDlg*>(page)->MainDialog()->WorkerFinished();
                return 0;
            },
            &dialog_->FormatPage());
    });
    ASSERT_TRUE(started);
    LRESULT suspend = 0, endSession = 0;
    BOOL second = TRUE;
    ui_->Invoke([&] {
        suspend = ::SendMessageW(dlg, WM_POWERBROADCAST, 0, 0);
        endSession = ::SendMessageW(dlg, WM_QUERYENDSESSION, 0, 0);
        second = dialog_->StartWorker([](LPVOID) -> DWORD { return 0; }, &dialog_->FormatPage());
    });
    EXPECT_EQ(TRUE, suspend);
    EXPECT_NE(FALSE, endSession);
    EXPECT_FALSE(second);  // one worker at a time
    ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    ui_->Drain();
    EXPECT_TRUE(::IsWindow(dlg));
    ::SetEvent(release);
    ASSERT_TRUE(WaitWorkerEnd());
    {
        std::lock_guard<std::mutex> g(calls_.lock);
        EXPECT_EQ(0, calls_.powerBoxes);
        EXPECT_EQ(1, calls_.blockWithdrawals);
    }
    ::CloseHandle(release);
}

// ---------------------------------------------------------------- write protection

TEST_F(RamDialogTest, WriteProtectOnAndOffEndToEnd) {
    struct Row {
        const char* name;
        bool on;
        UINT question;
        uint8_t sentByte4;
    } rows[] = {{"on", true, IDS_WP_ASK_ON, 0x02}, {"off", false, IDS_WP_ASK_OFF, 0x00}};  // PWP is bit 1
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    ShowWriteProtectPage();
    HWND page = Page(IDD_WRITE_PROTECT);
    for (const Row& r : rows) {
        ASSERT_TRUE(WaitText(page, IDC_WP_STATUS, r.on ? L"Write-Protect : OFF" : L"Write-Protect : ON")) << r.name;
        uidriver::EnableSeams();
        ui_->Invoke([&] {
            ::CheckRadioButton(page, IDC_WP_ON, IDC_WP_OFF, r.on ? IDC_WP_ON : IDC_WP_OFF);
            ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(r.on ? IDC_WP_ON : IDC_WP_OFF, BN_CLICKED), 0);
        });
        ASSERT_TRUE(Enabled(page, IDOK)) << r.name;
        uidriver::ScriptMessageBox(r.question, IDYES);
        drive_->ClearLog();
        uidriver::Click(page, IDOK);
        ASSERT_TRUE(uidriver::WaitUntil([&] { return BoxIds().size() >= 2; }, 30000, r.name));
        ASSERT_TRUE(WaitWorkerEnd());
        EXPECT_EQ((std::vector<UINT>{r.question, IDS_WP_DONE}), BoxIds()) << r.name;
        EXPECT_EQ(UINT(MB_ICONINFORMATION), uidriver::MessageBoxes()[1].type & MB_ICONMASK);
        std::vector<vdrive::LogEntry> sent = drive_->LogOf(0xBF);
        ASSERT_EQ(1u, sent.size()) << r.name;
        EXPECT_EQ(0xC0, sent[0].cdb[7]) << r.name;
        ASSERT_EQ(8u, sent[0].dataOut.size()) << r.name;
        EXPECT_EQ(0x00, sent[0].dataOut[0]);
        EXPECT_EQ(0x06, sent[0].dataOut[1]);
        EXPECT_EQ(r.sentByte4, sent[0].dataOut[4]) << r.name;
        // Ejected: the next status is "No disc".
        EXPECT_TRUE(drive_->TrayOpen()) << r.name;
        ASSERT_TRUE(WaitText(page, IDC_WP_STATUS, L"No disc")) << r.name;
        EXPECT_FALSE(Enabled(page, IDOK));
        drive_->CloseTray();
        ui_->Invoke([&] { dialog_->WriteProtectPage().QueryStatus(); });
    }
    uidriver::Pump(100);
    uidriver::SaveDialogPng(dlg, IDD_VORRAMUTIL_DIALOG, "write_protect_done");
}

TEST_F(RamDialogTest, DeclinedWriteProtectSendsNothing) {
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    ShowWriteProtectPage();
    HWND page = Page(IDD_WRITE_PROTECT);
    ASSERT_TRUE(WaitText(page, IDC_WP_STATUS, L"Write-Protect : OFF"));
    ui_->Invoke([&] {
        ::CheckRadioButton(page, IDC_WP_ON, IDC_WP_OFF, IDC_WP_ON);
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_WP_ON, BN_CLICKED), 0);
    });
    uidriver::EnableSeams();
    uidriver::ScriptMessageBox(IDS_WP_ASK_ON, IDNO);
    uidriver::Click(page, IDOK);
    ASSERT_TRUE(uidriver::WaitUntil([&] { return !BoxIds().empty(); }, 30000, "the question"));
    ASSERT_TRUE(WaitWorkerEnd());
    ASSERT_TRUE(WaitText(page, IDC_WP_STATUS, L"Write-Protect : OFF"));
    EXPECT_EQ(std::vector<UINT>{IDS_WP_ASK_ON}, BoxIds());
    EXPECT_EQ(UINT(MB_DEFBUTTON2), uidriver::MessageBoxes()[0].type & MB_DEFMASK);
    EXPECT_TRUE(drive_->LogOf(0xBF).empty());
    EXPECT_FALSE(drive_->TrayOpen());
    EXPECT_FALSE(drive_->Prevented());
    std::lock_guard<std::mutex> g(calls_.lock);
    EXPECT_TRUE(calls_.executionStates.empty());
}

// ---------------------------------------------------------------- the real program

TEST(RamProgram, SecondStartEndsAtOnceAndTheFirstClosesOnWmClose) {
    wchar_t build[MAX_PATH] = L"";
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"ORV_BUILD", build, MAX_PATH));
    std::wstring exe = std::wstring(build) + L"\\ramutil\\VorRamUtil.exe";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(exe.c_str()));
    auto start = [&](PROCESS_INFORMATION* pi) {
        std::wstring cmd = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        return ::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != FALSE;
    };
    PROCESS_INFORMATION first{}, second{};
    ASSERT_TRUE(start(&first)) << ::GetLastError();
    HWND window = uidriver::FindWindowByTitle(L"VORANTE DVD-RAM Utility", 30000, first.dwProcessId);
    EXPECT_NE(nullptr, window);
    ASSERT_TRUE(start(&second)) << ::GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(second.hProcess, 30000));
    DWORD code = 99;
    ::GetExitCodeProcess(second.hProcess, &code);
    EXPECT_EQ(0u, code);
    if (window) {
        EXPECT_TRUE(::IsWindow(window));
        uidriver::SaveWindowPng(window, "dialog102_smoke");
        uidriver::Close(window);
    }
    bool ended = ::WaitForSingleObject(first.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended)
        ::TerminateProcess(first.hProcess, 99);
    EXPECT_TRUE(ended);
    for (PROCESS_INFORMATION* pi : {&first, &second}) {
        ::CloseHandle(pi->hThread);
        ::CloseHandle(pi->hProcess);
    }
}

}  // namespace

// ---------------------------------------------------------------- the language runs

// The utility in the language of the run (LC_ALL and ORV_LANG set by each language's ctest
// entry): its window and both pages show that language's own resources; lang_<language>_ramutil.png.
class RamLanguageRunTest : public RamDialogTest {
protected:
    void SetUp() override {
        RamDialogTest::SetUp();
        const std::string skip =
            uidriver::LanguageRunSkipReason(::GetModuleHandleW(nullptr), RT_DIALOG, MAKEINTRESOURCEW(IDD_VORRAMUTIL_DIALOG));
        if (!skip.empty())
            GTEST_SKIP() << skip;
        lang_ = uidriver::LanguageOfRun().id;
    }
    LANGID lang_ = 0;
};

TEST_F(RamLanguageRunTest, WindowAndPages) {
    const HMODULE module = ::GetModuleHandleW(nullptr);
    drive_->Insert(DvdDisc::Ram(true).Open());
    HWND dlg = Start();
    ASSERT_NE(nullptr, dlg);
    HWND format = Page(IDD_PHYSICAL_FORMAT);
    ASSERT_TRUE(WaitText(format, IDC_PF_STATUS, uidriver::StringOf(module, IDS_PF_FORMATTED, lang_)));
    uidriver::ExpectDialogInLanguage(dlg, module, IDD_VORRAMUTIL_DIALOG, lang_);
    uidriver::ExpectDialogInLanguage(format, module, IDD_PHYSICAL_FORMAT, lang_);
    ShowWriteProtectPage();
    HWND wp = Page(IDD_WRITE_PROTECT);
    ASSERT_TRUE(WaitText(wp, IDC_WP_STATUS, uidriver::StringOf(module, IDS_WP_STATE_OFF, lang_)));
    uidriver::ExpectDialogInLanguage(wp, module, IDD_WRITE_PROTECT, lang_);
    ui_->Invoke([this] { dialog_->SwitchTab(IDC_TAB_FORMAT); });
    ASSERT_TRUE(WaitText(format, IDC_PF_STATUS, uidriver::StringOf(module, IDS_PF_FORMATTED, lang_)));
    ::RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(uidriver::SaveWindowPng(dlg, "lang_" + uidriver::LanguageOfRun().tag + "_ramutil"));
}
