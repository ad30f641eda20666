// The start-up menu, the options dialog and the cancel question, shown modally on a user-interface
// thread of their own and worked with real keys and clicks where the user would use them.
#include "kelvas_fixture.h"

#include "resource.h"
#include "shell/app_option_dlg.h"
#include "shell/common_cancel_dlg.h"
#include "shell/mode_select_dlg.h"
#include "shell/modes.h"
#include "shell/registry_ctrl.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

#include <string>

namespace {

// Gives the code page this run is meant to have, taken from the environment: "932" becomes 932. An
// unset variable gives 0, which the font test takes as no demand.
UINT ExpectedAcp()
{
    wchar_t buf[16] = {0};
    return ::GetEnvironmentVariableW(L"ORV_EXPECT_ACP", buf, 16) ? (UINT)_wtoi(buf) : 0;
}


// Works in screen coordinates, which the mouse helpers expect. Halves are cut off: edges at 100
// and 167 give 133.
POINT CentreOf(HWND h)
{
    RECT r;
    ::GetWindowRect(h, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Moves the real cursor, so it affects whatever window lies at that point. The tests call it with
// {0, 0} to park the pointer in the corner of the screen.
void MoveTo(POINT p)
{
    ::SetCursorPos(p.x, p.y);
    uidriver::SendMouse(MOUSEEVENTF_MOVE, p);
}

void ClickOn(HWND h)
{
    // The press and release carry a screen point and no window handle, so the control must be
    // visible and uncovered at its centre. The centre is read afresh on each call, which matters
    // for buttons that move.
    POINT p = CentreOf(h);
    MoveTo(p);
    uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, p);
    uidriver::SendMouse(MOUSEEVENTF_LEFTUP, p);
}

// Brings the dialog to the front, then types the key into it.
void PressKey(HWND dlg, WORD vk)
{
    ::SetForegroundWindow(dlg);
    // SendInput feeds whichever window has the keyboard, so a key sent before the dialog is in
    // front would go elsewhere.
    uidriver::WaitUntil([dlg] { return ::GetForegroundWindow() == dlg; }, uidriver::kDefaultTimeoutMs,
                        "the dialog in front");
    // Press and release go out in one SendInput call, so no other input can fall between them and
    // leave the key down.
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
}

RECT WindowRect(HWND h)
{
    // Zeroed first, so a failed call yields an empty rectangle and the size checks fail with plain
    // numbers.
    RECT r{};
    ::GetWindowRect(h, &r);
    return r;
}

// The value of the shared block as a second start would read it; -1 when there is none.
LONG ReadMenuBlock()
{
    // Opens the block by name and never creates it, so a missing block is told apart from one that
    // holds 0. The handle is closed again below, since an open one would keep the block alive
    // after its owner let go.
    HANDLE h = ::OpenFileMappingW(FILE_MAP_READ, FALSE, kMenuBlockName);
    if (!h) return -1;
    LONG value = -1;
    if (const void* view = ::MapViewOfFile(h, FILE_MAP_READ, 0, 0, sizeof(LONG))) {
        // The menu's side writes this memory, so volatile forces a real read. If the view cannot
        // be mapped, the value stays -1 as for a missing block.
        value = *static_cast<const volatile LONG*>(view);
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(h);
    return value;
}

COLORREF BitmapPixel(UINT id, int x, int y)
{
    // Loads the bitmap from the test program's own resources at its stored size, as the two zero
    // sizes ask.
    HBITMAP bmp = (HBITMAP)::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The previous bitmap is kept because it must be selected back before clean-up: a bitmap still
    // selected into a device context cannot be deleted.
    HGDIOBJ old = ::SelectObject(dc, bmp);
    COLORREF c = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bmp);
    return c;
}

COLORREF ScreenPixel(HWND h, int x, int y)
{
    POINT p{x, y};
    ::ClientToScreen(h, &p);
    // Reads the screen itself and not the window's own drawing, so the result is what the user
    // sees, including anything that covers the point. x and y are client coordinates of h.
    HDC dc = ::GetDC(nullptr);
    COLORREF c = ::GetPixel(dc, p.x, p.y);
    ::ReleaseDC(nullptr, dc);
    return c;
}

// A start-up menu shown modally on a thread of its own.
struct MenuRun {
    // -2 marks a dialog that has not returned; it differs from IDCANCEL, from 0 and from the -1 of
    // a failed DoModal.
    INT_PTR result = -2;
    int mode = 0, doNotShow = 0;
    HWND hWnd = nullptr;
    // Declared after the fields it writes, because members are initialised in order and the thread
    // may start at once. The dialog lives only inside the lambda, so its answers are copied out
    // before it goes. Read them only after Join.
    uidriver::UiThread ui{[this] {
        CModeSelectDlg dlg;
        result = dlg.DoModal();
        mode = dlg.m_nChosenMode;
        doNotShow = dlg.m_nDoNotShow;
    }};
    // Runs on the test's thread once the menu's thread has been created; tests check hWnd before
    // they use it.
    MenuRun() { hWnd = uidriver::FindDialog(IDD_MODE_SELECT); }
};

}  // namespace

TEST_F(KelvasTest, ModeMenuEndsOnlyByModeButtonOrClose)
{
    // result is what DoModal returns: IDCANCEL when the menu is closed, 0 when a mode button ends
    // it. The mode itself comes back separately, and stays 0 on a close.
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR result;
        int mode, doNotShow;
    };
    const Case cases[] = {
        {"enter then esc",
         [](HWND h) {
             // Enter must neither pick a mode nor answer IDOK: after it the menu has to be there
             // still for Esc, and the case expects IDCANCEL with mode 0.
             PressKey(h, VK_RETURN);
             PressKey(h, VK_ESCAPE);
         },
         IDCANCEL, 0, 0},
        {"close button", [](HWND h) { ClickOn(uidriver::Control(h, IDCANCEL)); }, IDCANCEL, 0, 0},
        {"close box", [](HWND h) { uidriver::Close(h); }, IDCANCEL, 0, 0},
        {"backup with box ticked",
         [](HWND h) {
             HWND box = uidriver::Control(h, IDC_MODE_DONT_SHOW);
             ClickOn(box);
             // Real clicks are handled later on the menu's thread. The tick has to be seen before
             // the next click, because that one ends the menu and the tick is read from it.
             uidriver::WaitUntil([box] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; },
                                 uidriver::kDefaultTimeoutMs, "the box ticked");
             ClickOn(uidriver::Control(h, IDC_MODE_DISC_BACKUP));
         },
         0, MODE_DISC_BACKUP, 1},
        {"audio with box clear", [](HWND h) { ClickOn(uidriver::Control(h, IDC_MODE_AUDIO_CD)); }, 0, MODE_AUDIO_CD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new menu, so a tick or a mode from one case cannot reach the next.
        MenuRun run;
        ASSERT_NE(nullptr, run.hWnd);
        c.act(run.hWnd);
        // Join also makes the reads below sound, as the menu's thread writes these fields until it
        // ends.
        ASSERT_TRUE(run.ui.Join());
        EXPECT_EQ(c.result, run.result);
        EXPECT_EQ(c.mode, run.mode);
        EXPECT_EQ(c.doNotShow, run.doNotShow);
        // Keeps the next menu from opening under a pointer left on a button.
        MoveTo({0, 0});
    }
}

TEST_F(KelvasTest, ModeMenuViewsAndFooter)
{
    MenuRun run;
    HWND h = run.hWnd;
    ASSERT_NE(nullptr, h);
    const RECT first = WindowRect(h);
    EXPECT_EQ(427, first.right - first.left);
    EXPECT_EQ(374, first.bottom - first.top);
    // The block is a LONG; window handles fit in 32 bits, so the shortened handle still names the
    // window.
    EXPECT_EQ(HandleToLong(h), ReadMenuBlock()) << "the block names the open menu";

    HWND advanced = uidriver::Control(h, IDC_MODE_ADVANCED);
    HWND close = uidriver::Control(h, IDCANCEL);
    auto checkFooter = [&](const char* view) {
        SCOPED_TRACE(view);
        RECT client;
        ::GetClientRect(h, &client);
        // The client area's corner is turned into screen coordinates to compare with window
        // rectangles. Right and bottom edges lie one past the last pixel in both, so equal values
        // mean flush edges.
        POINT bottomRight{client.right, client.bottom};
        ::ClientToScreen(h, &bottomRight);
        RECT rc = WindowRect(close), ra = WindowRect(advanced);
        EXPECT_EQ(bottomRight.y, rc.bottom);
        EXPECT_EQ(bottomRight.y, ra.bottom);
        EXPECT_EQ(bottomRight.x, rc.right) << "Close is rightmost";
        EXPECT_EQ(67, rc.right - rc.left);
        EXPECT_LE(ra.right, rc.left) << "Advanced left of Close";
    };
    // IsWindowVisible also looks at the parents, so this holds only while the menu itself is
    // shown.
    auto visible = [&](int id) { return ::IsWindowVisible(uidriver::Control(h, id)) != FALSE; };

    checkFooter("standard");
    EXPECT_EQ(L"Advanced Menu", uidriver::GetText(advanced));
    EXPECT_FALSE(visible(IDC_MODE_DISC_TO_IMAGE));
    EXPECT_FALSE(visible(IDC_MODE_IMAGE_TO_DISC));
    EXPECT_TRUE(visible(IDC_MODE_PICTURE_STANDARD));
    uidriver::SaveDialogPng(h, IDD_MODE_SELECT, "standard");

    ClickOn(advanced);
    // The label is the last thing the switch touches.
    uidriver::WaitUntil([&] { return visible(IDC_MODE_ADVANCED_LABEL); }, uidriver::kDefaultTimeoutMs,
                        "the advanced view");
    // The advanced view is 150 pixels taller, 524 in all. With the top edge checked below to be
    // unchanged, the growth is all downwards.
    EXPECT_EQ(374 + 150, WindowRect(h).bottom - WindowRect(h).top);
    checkFooter("advanced");
    EXPECT_EQ(first.top, WindowRect(h).top);
    EXPECT_EQ(L"Standard Menu", uidriver::GetText(advanced));
    EXPECT_TRUE(visible(IDC_MODE_DISC_TO_IMAGE));
    EXPECT_TRUE(visible(IDC_MODE_IMAGE_TO_DISC));
    EXPECT_TRUE(visible(IDC_MODE_ADVANCED_LABEL));
    EXPECT_TRUE(visible(IDC_MODE_PICTURE_ADVANCED));
    EXPECT_FALSE(visible(IDC_MODE_PICTURE_STANDARD));
    RECT box = WindowRect(uidriver::Control(h, IDC_MODE_DONT_SHOW));
    // Turned into client coordinates, so the check does not depend on where the menu stands. 453
    // lies below the whole 374-pixel standard window, so the box must sit in the added part.
    POINT boxAt{box.left, box.top};
    ::ScreenToClient(h, &boxAt);
    EXPECT_EQ(453, boxAt.y);
    uidriver::Pump();
    uidriver::SaveDialogPng(h, IDD_MODE_SELECT, "advanced");

    // The footer has moved down with the bottom edge, so this click lands elsewhere than the first
    // one.
    ClickOn(advanced);
    uidriver::WaitUntil([&] { return !visible(IDC_MODE_ADVANCED_LABEL); }, uidriver::kDefaultTimeoutMs,
                        "the standard view again");
    // A full round trip: the height, the footer, the button's text and the hidden controls must
    // all return to the first state.
    EXPECT_EQ(374, WindowRect(h).bottom - WindowRect(h).top);
    checkFooter("standard again");
    EXPECT_EQ(L"Advanced Menu", uidriver::GetText(advanced));
    EXPECT_FALSE(visible(IDC_MODE_DISC_TO_IMAGE));
    EXPECT_FALSE(visible(IDC_MODE_IMAGE_TO_DISC));
    EXPECT_FALSE(visible(IDC_MODE_ADVANCED_LABEL));

    MoveTo({0, 0});
    uidriver::Command(h, IDCANCEL);
    ASSERT_TRUE(run.ui.Join());
    EXPECT_EQ(IDCANCEL, run.result);
    // 0 means the block still exists but names no menu; a block that is gone would read as -1.
    EXPECT_EQ(0, ReadMenuBlock()) << "a closed menu leaves no handle behind";
}

TEST_F(KelvasTest, ModeMenuButtonFacesFollowThePointer)
{
    // Parked before the menu opens, so that no button starts out hot.
    MoveTo({0, 0});
    MenuRun run;
    HWND h = run.hWnd;
    ASSERT_NE(nullptr, h);
    // A point of the face away from the picture, the title and the description.
    const int x = 380, y = 30;
    // The resource ids of a button's two bitmaps; the colour at one point tells which of them is
    // on the screen.
    struct Face {
        int id;
        UINT normal, hot;
    };
    const Face faces[] = {{IDC_MODE_AUDIO_CD, 5031, 5037}, {IDC_MODE_DATA_DISC, 5032, 5038},
                          {IDC_MODE_DISC_BACKUP, 5034, 5040}};
    for (const Face& f : faces) {
        SCOPED_TRACE(f.id);
        HWND b = uidriver::Control(h, f.id);
        // If both bitmaps had the same colour at this point, the waits below would pass without
        // any change of face.
        ASSERT_NE(BitmapPixel(f.normal, x, y), BitmapPixel(f.hot, x, y)) << "faces that can be told apart";
        // Waits instead of comparing once, because the button paints at some time after the menu
        // appears or the pointer moves.
        uidriver::WaitUntil([&] { return ScreenPixel(b, x, y) == BitmapPixel(f.normal, x, y); },
                            uidriver::kDefaultTimeoutMs, "the normal face");
        MoveTo(CentreOf(b));
        uidriver::WaitUntil([&] { return ScreenPixel(b, x, y) == BitmapPixel(f.hot, x, y); },
                            uidriver::kDefaultTimeoutMs, "the hot face under the pointer");
        MoveTo({0, 0});
        uidriver::WaitUntil([&] { return ScreenPixel(b, x, y) == BitmapPixel(f.normal, x, y); },
                            uidriver::kDefaultTimeoutMs, "the normal face once the pointer left");
    }
    uidriver::Command(h, IDCANCEL);
    ASSERT_TRUE(run.ui.Join());
}

// Also run under code page 932 (the filter of the second test entry).
TEST(ModeMenu, CaptionFontsFollowTheCodePage)
{
    // This test does not use the fixture, so it switches the seams on itself, before the menu
    // opens.
    uidriver::EnableSeams();
    MenuRun run;
    HWND h = run.hWnd;
    ASSERT_NE(nullptr, h);
    // Without this check a run meant for code page 932 could start under another one and pass
    // without reaching the Japanese branch.
    if (UINT acp = ExpectedAcp()) {
        ASSERT_EQ(acp, ::GetACP());
    }
    const bool japanese = ::GetACP() == 932;
    for (int id : {IDC_MODE_TITLE, IDC_MODE_STANDARD_LABEL, IDC_MODE_ADVANCED_LABEL, IDC_MODE_DESCRIPTION}) {
        SCOPED_TRACE(id);
        HFONT font = (HFONT)::SendMessageW(uidriver::Control(h, id), WM_GETFONT, 0, 0);
        LOGFONTW lf{};
        ASSERT_TRUE(font && ::GetObjectW(font, sizeof lf, &lf));
        // Of the four texts only the description is in normal weight, and it keeps an empty face
        // name under each code page.
        const bool bold = id != IDC_MODE_DESCRIPTION;
        EXPECT_EQ(bold ? FW_BOLD : FW_NORMAL, lf.lfWeight);
        // A positive height asks for a cell of 12 pixels; a negative one would mean the height of
        // the characters.
        EXPECT_EQ(12, lf.lfHeight);
        // Under 932 the title expects "MS UI Gothic"; under 1252 it expects an empty name, which
        // leaves the face to the system.
        EXPECT_EQ(bold && japanese ? std::wstring(L"MS UI Gothic") : std::wstring(), std::wstring(lf.lfFaceName));
    }
    uidriver::Command(h, IDCANCEL);
    ASSERT_TRUE(run.ui.Join());
    EXPECT_EQ(IDCANCEL, run.result);
}

// ---------------------------------------------------------------- options

namespace {

CString Stored(const wchar_t* name)
{
    wchar_t buf[MAX_PATH] = {0};
    // The size is in bytes, not characters: 260 wide characters make 520.
    DWORD size = sizeof buf, type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS)
        return L"<none>";
    if (type == REG_DWORD) {
        CString s;
        DWORD value = 0;
        // The buffer holds the number's raw bytes here, so they are copied into a DWORD and not
        // read as characters.
        memcpy(&value, buf, sizeof value);
        s.Format(L"%lu", value);
        return s;
    }
    return buf;
}

// A folder of its own under the work folder.
std::wstring FreshFolder(const wchar_t* name)
{
    // The folder may remain from an earlier run; creating it again then simply fails. The probe's
    // file is removed, so each run starts without it, but other files stay.
    std::wstring dir = uidriver::WorkDir() + L"\\" + name;
    ::CreateDirectoryW(dir.c_str(), nullptr);
    ::DeleteFileW((dir + L"\\KVC_Buf.tmp").c_str());
    return dir;
}

// Shows a dialog object that the test owns, so its fields can be checked after the run. dlg is set
// before ui because the thread uses it at once, and the test should leave the object alone until
// Join.
struct OptionRun {
    CAppOptionDlg& dlg;
    INT_PTR result = -2;
    HWND hWnd = nullptr;
    uidriver::UiThread ui{[this] { result = dlg.DoModal(); }};
    explicit OptionRun(CAppOptionDlg& d) : dlg(d) { hWnd = uidriver::FindDialog(IDD_APP_OPTION); }
};

}  // namespace

TEST_F(KelvasTest, OptionsFirstStartDefaultsAndStoring)
{
    const CString winTemp = CAppOptionDlg::WindowsTempPath();
    ASSERT_FALSE(winTemp.IsEmpty());
    // No backslash at the end, so joining a file name with one, as in the log path below, does not
    // double it.
    EXPECT_NE(L'\\', winTemp[winTemp.GetLength() - 1]);
    {
        // Nothing here calls a save: the values reach the registry when opt is destroyed at the
        // end of the block, which is why the stored values are checked after it.
        CAppOptionDlg opt;
        EXPECT_EQ(1, opt.bShowModeDlg);
        EXPECT_EQ(1, opt.bShowAppendDlg);
        EXPECT_EQ(1, opt.bShowCopyrightDlg);
        EXPECT_EQ(1, opt.bUseWinTemp);
        EXPECT_EQ(1, opt.bHideHiddenFiles);
        EXPECT_EQ(winTemp, opt.strTempPath);
        EXPECT_EQ(winTemp + L"\\KelvasErrorFile.log", opt.strLogFilePath);
        opt.bShowModeDlg = 0;
        opt.bHideHiddenFiles = 0;
        opt.strLogFilePath = L"T:\\log.txt";
    }
    // The six values, never the hide flag.
    EXPECT_EQ(L"0", Stored(L"ChkModeDlg"));
    EXPECT_EQ(L"1", Stored(L"ChkAppendDlg"));
    EXPECT_EQ(L"1", Stored(L"ChkCopyRightDlg"));
    EXPECT_EQ(L"1", Stored(L"ChkUseWinTemp"));
    EXPECT_EQ(winTemp, Stored(L"TempPath"));
    EXPECT_EQ(L"T:\\log.txt", Stored(L"LogFilePath"));
    DWORD count = 0;
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key));
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
    // Counting the values catches an extra one under whatever name, such as a stored hide flag.
    EXPECT_EQ(6u, count);

    // A stored folder counts only while the Windows folder is not chosen.
    CRegistryCtrl reg;
    // ChkUseWinTemp is still 1 from the first block, so this folder must be passed over in favour
    // of the Windows one.
    reg.SetStringValue(HKEY_CURRENT_USER, kSettingsKey, L"TempPath", L"T:\\elsewhere");
    {
        CAppOptionDlg opt;
        EXPECT_EQ(0, opt.bShowModeDlg);
        // It was set to 0 before, but since it is not stored each new object starts with 1 again.
        EXPECT_EQ(1, opt.bHideHiddenFiles);
        EXPECT_EQ(winTemp, opt.strTempPath);
    }
    // Written a second time because the object just destroyed stored the Windows folder over it.
    reg.SetStringValue(HKEY_CURRENT_USER, kSettingsKey, L"TempPath", L"T:\\elsewhere");
    reg.SetDWORDValue(HKEY_CURRENT_USER, kSettingsKey, L"ChkUseWinTemp", 0);
    CAppOptionDlg opt;
    EXPECT_EQ(L"T:\\elsewhere", opt.strTempPath);
}

TEST_F(KelvasTest, OptionsBrowseAcceptsOnlyWritableFolders)
{
    const std::wstring good = FreshFolder(L"options_temp");
    const std::wstring withProbe = FreshFolder(L"options_probe");
    const std::wstring probe = withProbe + L"\\KVC_Buf.tmp";
    // A file under the probe's own name that was there first. The folder must still be accepted,
    // and the file must outlive the check.
    HANDLE f = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    DWORD written = 0;
    ::WriteFile(f, "keep", 4, &written, nullptr);
    ::CloseHandle(f);
    const std::wstring aFile = uidriver::WorkDir() + L"\\options_plain_file";
    // A path that runs through a plain file can never be a folder, so nothing can be written
    // there.
    f = ::CreateFileW(aFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(f);

    struct Case {
        const char* name;
        std::wstring chosen;
        bool accepted;
    };
    const Case cases[] = {
        {"writable folder", good, true},
        {"folder holding the probe's file", withProbe, true},
        {"missing folder", uidriver::WorkDir() + L"\\options_missing", false},
        {"path through a file", aFile + L"\\sub", false},
        {"outside the file system", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::SHDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
        uidriver::EnableSeams();
        // Browse is enabled only while the Windows folder is not in use, so the flag has to be 0.
        // The known folder shows whether a choice was taken or refused.
        CRegistryCtrl().SetDWORDValue(HKEY_CURRENT_USER, kSettingsKey, L"ChkUseWinTemp", 0);
        CRegistryCtrl().SetStringValue(HKEY_CURRENT_USER, kSettingsKey, L"TempPath", L"T:\\before");
        {
            CAppOptionDlg opt;
            // Queued before the dialog opens, so the answer is ready when Browse asks. The picker
            // answers OK in each case; only the path decides the outcome.
            orvfw::FolderBrowserSeam::Script(IDOK, c.chosen.c_str());
            OptionRun run(opt);
            ASSERT_NE(nullptr, run.hWnd);
            EXPECT_TRUE(::IsWindowEnabled(uidriver::Control(run.hWnd, IDC_OPTION_BROWSE)));
            uidriver::Click(run.hWnd, IDC_OPTION_BROWSE);
            const std::wstring expect = c.accepted ? c.chosen : L"T:\\before";
            // The two outcomes need different signs to wait for: an accepted folder appears in the
            // field, while a refused one leaves the field as it was and shows only in a message
            // box.
            if (c.accepted)
                uidriver::WaitUntil([&] { return uidriver::GetText(uidriver::Control(run.hWnd, IDC_OPTION_TEMP_PATH)) == expect; },
                                    uidriver::kDefaultTimeoutMs, "the browsed folder shown");
            else
                uidriver::WaitUntil([] { return !uidriver::MessageBoxes().empty(); }, uidriver::kDefaultTimeoutMs,
                                    "the refusal");
            auto records = orvfw::FolderBrowserSeam::Records();
            ASSERT_EQ(1u, records.size());
            // The picker must open at the folder the dialog shows, not at a default one.
            EXPECT_EQ(CString(L"T:\\before"), records[0].initialFolder);
            EXPECT_EQ((UINT)(BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE), records[0].flags);
            EXPECT_EQ(run.hWnd, records[0].hOwner);
            auto boxes = uidriver::MessageBoxes();
            if (c.accepted) {
                EXPECT_TRUE(boxes.empty());
            } else {
                ASSERT_EQ(1u, boxes.size());
                EXPECT_EQ((UINT)IDS_MSG_15238, boxes[0].stringId);
                EXPECT_TRUE(boxes[0].type & MB_ICONINFORMATION);
            }
            EXPECT_EQ(expect, uidriver::GetText(uidriver::Control(run.hWnd, IDC_OPTION_TEMP_PATH)));
            // OK is pressed after a refusal too: the dialog must still work and keep the former
            // folder.
            uidriver::Click(run.hWnd, IDOK);
            ASSERT_TRUE(run.ui.Join());
            EXPECT_EQ(IDOK, run.result);
        }
        // Checked outside the block, once opt has been destroyed and has stored its values.
        EXPECT_EQ(CString(c.accepted ? c.chosen.c_str() : L"T:\\before"), Stored(L"TempPath"));
        EXPECT_EQ(L"0", Stored(L"ChkUseWinTemp"));
    }
    // The probe's own file goes, one that was there stays.
    EXPECT_FALSE(::PathFileExistsW((good + L"\\KVC_Buf.tmp").c_str()));
    EXPECT_TRUE(::PathFileExistsW(probe.c_str()));
}

TEST_F(KelvasTest, OptionsCheckBoxAndInitialize)
{
    const CString winTemp = CAppOptionDlg::WindowsTempPath();
    CRegistryCtrl reg;
    // All four start at 0, so that a change made by Initialize or by a tick can be seen.
    for (const wchar_t* name : {L"ChkModeDlg", L"ChkAppendDlg", L"ChkCopyRightDlg", L"ChkUseWinTemp"})
        reg.SetDWORDValue(HKEY_CURRENT_USER, kSettingsKey, name, 0);
    reg.SetStringValue(HKEY_CURRENT_USER, kSettingsKey, L"TempPath", L"T:\\mine");
    // One object serves both runs, so the first can show that Cancel leaves its fields alone and
    // the second starts from the same values.
    CAppOptionDlg opt;
    ASSERT_EQ(L"T:\\mine", opt.strTempPath);

    // Ticking shows the Windows folder at once and disables Browse; Initialize then Cancel
    // changes nothing.
    {
        OptionRun run(opt);
        ASSERT_NE(nullptr, run.hWnd);
        HWND box = uidriver::Control(run.hWnd, IDC_OPTION_USE_WIN_TEMP);
        HWND browse = uidriver::Control(run.hWnd, IDC_OPTION_BROWSE);
        HWND edit = uidriver::Control(run.hWnd, IDC_OPTION_TEMP_PATH);
        EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(box, BM_GETCHECK, 0, 0));
        EXPECT_TRUE(::IsWindowEnabled(browse));
        EXPECT_EQ(BST_CHECKED, ::SendMessageW(uidriver::Control(run.hWnd, IDC_OPTION_HIDE_HIDDEN), BM_GETCHECK, 0, 0));
        ClickOn(box);
        uidriver::WaitUntil([&] { return !::IsWindowEnabled(browse); }, uidriver::kDefaultTimeoutMs, "Browse disabled");
        // Read after Browse is seen disabled, so the tick has been handled on the dialog's thread
        // by then.
        EXPECT_EQ(std::wstring(winTemp), uidriver::GetText(edit));
        ClickOn(box);
        uidriver::WaitUntil([&] { return ::IsWindowEnabled(browse) != FALSE; }, uidriver::kDefaultTimeoutMs,
                            "Browse enabled");
        EXPECT_EQ(std::wstring(winTemp), uidriver::GetText(edit)) << "clearing keeps the folder shown";
        uidriver::SaveDialogPng(run.hWnd, IDD_APP_OPTION, "cleared");
        uidriver::Click(run.hWnd, IDC_OPTION_INITIALIZE);
        uidriver::Click(run.hWnd, IDCANCEL);
        ASSERT_TRUE(run.ui.Join());
        EXPECT_EQ(IDCANCEL, run.result);
    }
    EXPECT_EQ(L"T:\\mine", opt.strTempPath);
    EXPECT_EQ(0, opt.bShowModeDlg);
    EXPECT_EQ(0, opt.bShowAppendDlg);
    EXPECT_EQ(0, opt.bShowCopyrightDlg);
    EXPECT_EQ(0, opt.bUseWinTemp);

    // Initialize then OK brings every hidden dialog back; the ticked box takes the Windows folder.
    {
        OptionRun run(opt);
        ASSERT_NE(nullptr, run.hWnd);
        // The first run ended with the Windows folder in the field; a new run fills it from the
        // object, which Cancel left unchanged.
        EXPECT_EQ(L"T:\\mine", uidriver::GetText(uidriver::Control(run.hWnd, IDC_OPTION_TEMP_PATH)));
        ClickOn(uidriver::Control(run.hWnd, IDC_OPTION_USE_WIN_TEMP));
        // The hide box starts ticked, so this click clears it. Initialize follows and must not
        // tick it again: the flag ends as 0 while the three dialog flags become 1.
        ClickOn(uidriver::Control(run.hWnd, IDC_OPTION_HIDE_HIDDEN));
        uidriver::Click(run.hWnd, IDC_OPTION_INITIALIZE);
        // Enter stands for OK here, unlike in the start-up menu.
        PressKey(run.hWnd, VK_RETURN);
        ASSERT_TRUE(run.ui.Join());
        EXPECT_EQ(IDOK, run.result);
    }
    EXPECT_EQ(1, opt.bShowModeDlg);
    EXPECT_EQ(1, opt.bShowAppendDlg);
    EXPECT_EQ(1, opt.bShowCopyrightDlg);
    EXPECT_EQ(1, opt.bUseWinTemp);
    EXPECT_EQ(0, opt.bHideHiddenFiles);
    EXPECT_EQ(winTemp, opt.strTempPath);
    MoveTo({0, 0});
}

// ---------------------------------------------------------------- cancel question

TEST_F(KelvasTest, CancelQuestionTextAndAnswers)
{
    struct Case {
        const char* name;
        int messageId;
        std::wstring text;
        std::function<void(HWND)> act;
        INT_PTR result;
    };
    // Besides the keys, the cases cover a posted command without any input, and two ids without a
    // text, 0 and 14999, for which the question must still open and answer.
    const Case cases[] = {
        {"enter answers OK", IDS_MSG_15239, L"Do you wish to cancel the process for reading a boot image?\n",
         [](HWND h) { PressKey(h, VK_RETURN); }, IDOK},
        {"esc answers Cancel", IDS_MSG_15241, L"Do you wish to cancel the process for appending data?\n",
         [](HWND h) { PressKey(h, VK_ESCAPE); }, IDCANCEL},
        {"posted cancel closes it", 0, L"", [](HWND h) { ::PostMessageW(h, WM_COMMAND, IDCANCEL, 0); }, IDCANCEL},
        {"unknown id shows nothing", 14999, L"", [](HWND h) { ClickOn(uidriver::Control(h, IDOK)); }, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before ui because the thread writes to it by reference and must not outlive it.
        INT_PTR result = -2;
        uidriver::UiThread ui([&] {
            CCommonCancelDlg dlg;
            // The id has to be set before DoModal, as the test gives the dialog no other chance to
            // learn its text.
            dlg.m_nMessageID = c.messageId;
            result = dlg.DoModal();
        });
        HWND h = uidriver::FindDialog(IDD_COMMON_CANCEL);
        ASSERT_NE(nullptr, h);
        std::wstring shown = uidriver::GetText(::GetDlgItem(h, IDC_STATIC));
        // Static controls keep the text as given; the line break at the end stays.
        EXPECT_EQ(c.text, shown);
        // One picture is enough, so only the boot image case saves it, while the question is still
        // open.
        if (c.messageId == IDS_MSG_15239) uidriver::SaveDialogPng(h, IDD_COMMON_CANCEL, "boot_image");
        c.act(h);
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(c.result, result);
    }
    MoveTo({0, 0});
}
