// The program as a whole: in-process on a user-interface thread, and the real Kelvas.exe
// started through the build folder's drive letter.
#include "kelvas_fixture.h"

#include "resource.h"
#include "shell/error_sources.h"

#include "orvantix.h"

#include <string>
#include <vector>

namespace {

const wchar_t kTitle[] = L"VORANTE Platterforge";

void ExpectMainMenu(HWND frame)
{
    HMENU menu = ::GetMenu(frame);
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(5, ::GetMenuItemCount(menu));
    EXPECT_EQ((UINT)ID_MODE_AUDIO_CD, ::GetMenuItemID(::GetSubMenu(menu, 0), 0));
    EXPECT_EQ((UINT)ID_DISC_INFO, ::GetMenuItemID(::GetSubMenu(menu, 2), 0));
}

TEST_F(KelvasTest, InProcessStartShowsTheFrameAndEndsOnClose)
{
    RunningApp app;
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(frame, uidriver::FindWindowByTitle(kTitle));
    ExpectMainMenu(frame);
    // The frame carries the program's icon.
    EXPECT_NE(nullptr, (HICON)::SendMessageW(frame, WM_GETICON, ICON_BIG, 0));
    EXPECT_TRUE(uidriver::SaveWindowPng(frame, "pane_mainframe_started"));
    EXPECT_EQ(0, app.CloseAndWait());
    EXPECT_FALSE(::IsWindow(frame));
}

// The real program, started as a user would: found by its title, closed by WM_CLOSE, ended.
TEST_F(KelvasTest, SmokeStartOfTheProgram)
{
    wchar_t build[MAX_PATH] = L"";
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"ORV_BUILD", build, MAX_PATH)) << "ORV_BUILD names the build folder's letter";
    std::wstring exe = std::wstring(build) + L"\\app\\Kelvas.exe";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(exe.c_str())) << "no program at the build letter";
    // No start-up menu: the frame comes straight up.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const DWORD off = 0;
    ::RegSetValueExW(key, L"ChkModeDlg", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    ::RegCloseKey(key);
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    // Wine's folder-backed CD letters take no SCSI pass-through: the program reports each command
    // the drive refuses while it reads the drives, and then comes up as usual.
    CString source, refusal;
    source.Format(L"Error Code: %02X", ERRSRC_ORV_CTRL);
    refusal.Format(L"-%02X-%08X", ORV_ERR_COMMAND_FAILED & 0xFF, (unsigned)ERROR_NOT_SUPPORTED);
    std::vector<std::wstring> boxes;
    // Answers one such box when there is one (they may come before the frame, and on a loaded
    // machine after it, while the program closes).
    auto answerBox = [&] {
        if (HWND box = uidriver::TryFindWindow(L"Error", pi.dwProcessId)) {
            boxes.push_back(uidriver::GetText(uidriver::Control(box, 0xFFFF)));
            uidriver::Click(box, IDOK);
            uidriver::WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, 10000, "the box to close");
        }
    };
    HWND frame = nullptr;
    uidriver::WaitUntil(
        [&] {
            if ((frame = uidriver::TryFindWindow(kTitle, pi.dwProcessId)) != nullptr) return true;
            answerBox();
            return false;
        },
        120000, "the main window");
    if (frame) {
        // Wine keeps menus per process: another process sees the handle but not its items.
        EXPECT_NE(nullptr, ::GetMenu(frame));
        EXPECT_TRUE(uidriver::SaveWindowPng(frame, "pane_mainframe_smoke"));
        uidriver::Close(frame);
    }
    const bool ended = uidriver::WaitUntil(
        [&] {
            if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) return true;
            answerBox();
            return false;
        },
        120000, "the program to end");
    for (const std::wstring& text : boxes)
        EXPECT_TRUE(text.find(source.GetString()) != std::wstring::npos && text.find(refusal.GetString()) != std::wstring::npos)
            << "an unexpected report: " << text;
    if (!ended) ::TerminateProcess(pi.hProcess, 99);
    DWORD code = 99;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_TRUE(ended);
    EXPECT_EQ(0u, code);
}

}  // namespace
