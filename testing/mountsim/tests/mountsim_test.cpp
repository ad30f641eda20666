/*
 * Checks mountsim against hand-worked values and against what Windows itself reports. The CDA
 * tests compare a file image in memory byte by byte, then the files written to a folder on T:. The
 * letter tests cover which drive letters are accepted and what the prefix exposes. The broadcast
 * test starts a second thread owning a plain window and a modal dialog; their procedures record
 * into globals, which the test thread compares after each broadcast before it closes the dialog
 * and waits for the thread.
 */
#include "mountsim/mountsim.h"

#include <dbt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Takes the lowest byte first, so 94 11 00 00 (hex) gives 4500. The last byte is made unsigned
// before the shift because 0x80 or more would not fit a signed int there.
uint32_t Get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Times run at 75 frames a second. A start at block 4500 plus 150 pregap blocks is 4650 frames, or
// 01:02:00; a length of 13574 gets no offset and is 03:00:74.
struct CdaCase {
    mountsim::AudioTrack track;
    uint8_t startMsf[3];   // minute, second, frame
    uint8_t lengthMsf[3];
};

// Start addresses count the 2 s pregap (LBA 0 is 00:02:00); lengths do not.
const CdaCase kCdaCases[] = {
    {{1, 0, 4500}, {0, 2, 0}, {1, 0, 0}},
    {{2, 4500, 13574}, {1, 2, 0}, {3, 0, 74}},
    {{12, 329849, 75}, {73, 19, 74}, {0, 1, 0}},
};

TEST(CdaFile, CarriesTrackSerialStartAndLength) {
    for (const CdaCase& c : kCdaCases) {
        SCOPED_TRACE(c.track.number);
        const auto f = mountsim::MakeCdaFile(c.track, 0x12345678u);
        EXPECT_EQ(0, std::memcmp(f.data(), "RIFF", 4));
        EXPECT_EQ(36u, Get32(f.data() + 4));  // file size less the first 8 bytes
        EXPECT_EQ(0, std::memcmp(f.data() + 8, "CDDAfmt ", 8));
        EXPECT_EQ(24u, Get32(f.data() + 16));
        EXPECT_EQ(c.track.number, f[22] | (f[23] << 8));
        EXPECT_EQ(0x12345678u, Get32(f.data() + 24));
        EXPECT_EQ(c.track.startLba, Get32(f.data() + 28));
        EXPECT_EQ(c.track.lengthBlocks, Get32(f.data() + 32));
        // The file holds the frame first, then the second, then the minute, the reverse of the
        // table's order.
        EXPECT_EQ(c.startMsf[2], f[36]);
        EXPECT_EQ(c.startMsf[1], f[37]);
        EXPECT_EQ(c.startMsf[0], f[38]);
        EXPECT_EQ(c.lengthMsf[2], f[40]);
        EXPECT_EQ(c.lengthMsf[1], f[41]);
        EXPECT_EQ(c.lengthMsf[0], f[42]);
    }
}

TEST(CdaFile, ThreeTracksListAsReadOnlyTrackFiles) {
    const std::wstring folder = L"T:\\mountsim-cda";
    const std::vector<mountsim::AudioTrack> tracks = {{1, 0, 1000}, {2, 1000, 2000}, {3, 3000, 500}};
    ASSERT_TRUE(mountsim::WriteCdaFiles(folder, tracks, 7));

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*.cda").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    do {
        names.push_back(fd.cFileName);
        EXPECT_EQ(44u, fd.nFileSizeLow);
        EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // FindFirstFileW promises no order, so the names are sorted; comparing whole vectors also
    // catches a missing or extra .cda file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Track01.cda", L"Track02.cda", L"Track03.cda"}), names);

    // The second file reads back the second track's TOC entry.
    h = CreateFileW((folder + L"\\Track02.cda").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Larger than the expected 44 bytes, so that a file that is too long shows up in got.
    uint8_t buf[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &got, nullptr));
    CloseHandle(h);
    ASSERT_EQ(44u, got);
    EXPECT_EQ(1000u, Get32(buf + 28));
    EXPECT_EQ(2000u, Get32(buf + 32));
}

TEST(Letters, OnlyCdLettersBind) {
    std::wstring error;
    EXPECT_TRUE(mountsim::CheckCdLetter(L'R', &error)) << std::string(error.begin(), error.end());
    EXPECT_FALSE(mountsim::CheckCdLetter(L'T', &error));  // a plain folder letter
    // Checked before the next call, which is given the same string.
    EXPECT_NE(std::wstring::npos, error.find(L"scripts/lib.sh"));
    EXPECT_FALSE(mountsim::CheckCdLetter(L'Q', &error));  // no such letter
}

TEST(Letters, PrefixHasTheFloppyAndNoRootOnTheDesktop) {
    EXPECT_EQ(static_cast<UINT>(DRIVE_REMOVABLE), GetDriveTypeW(L"A:\\"));
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(
        HKEY_LOCAL_MACHINE,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\Namespace\\"
        L"{9D20AAE8-0625-44B0-9CA7-71889C2254D9}",
        0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
}

// A UI thread with a plain window and a modal dialog over it, both recording what they get.
struct Seen {
    WPARAM what = 0;
    DWORD mask = 0;
    WORD flags = 0;
    int count = 0;
};
// Filled on the UI thread and read by the test thread once BroadcastVolume has returned.
Seen g_plain, g_modal;
HANDLE g_dialogUp;

void Record(Seen& seen, WPARAM wp, LPARAM lp) {
    const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
    // A device change can arrive without data, and the type must be known before the block is read
    // as a volume.
    if (!hdr || hdr->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
    const auto* vol = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lp);
    seen.what = wp;
    seen.mask = vol->dbcv_unitmask;
    seen.flags = vol->dbcv_flags;
    ++seen.count;
}

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DEVICECHANGE) {
        Record(g_plain, wp, lp);
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // The plain window was created before the dialog, so this one event vouches for both.
        SetEvent(g_dialogUp);
        return TRUE;
    case WM_DEVICECHANGE:
        Record(g_modal, wp, lp);
        return TRUE;
    case WM_CLOSE:
        EndDialog(hwnd, 0);
        return TRUE;
    }
    return FALSE;
}

HWND g_plainWindow;

// Runs no message loop of its own: the modal dialog's loop also serves the plain window, until
// EndDialog lets the dialog call return.
DWORD WINAPI UiThread(void*) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MountsimPlain";
    RegisterClassW(&wc);
    g_plainWindow = CreateWindowExW(0, wc.lpszClassName, L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                    100, nullptr, nullptr, wc.hInstance, nullptr);
    // The zeros after the header mean no menu, the default dialog class and an empty title; the
    // zero item count means no controls.
    alignas(4) WORD tmpl[32] = {};
    auto* dt = reinterpret_cast<DLGTEMPLATE*>(tmpl);
    dt->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    dt->cx = 100;
    dt->cy = 50;
    DialogBoxIndirectParamW(wc.hInstance, dt, g_plainWindow, DialogProc, 0);
    DestroyWindow(g_plainWindow);
    return 0;
}

TEST(Broadcast, ReachesPlainAndModalWindowsWithTheLettersMask) {
    g_dialogUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ui = CreateThread(nullptr, 0, UiThread, nullptr, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_dialogUp, 30000));

    struct Case {
        wchar_t letter;
        mountsim::VolumeEvent event;
        WPARAM what;
        DWORD mask;
    };
    // R is 17 letters after A, hence bit 17; a lowercase a must give bit 0.
    const Case cases[] = {
        {L'R', mountsim::VolumeEvent::Arrival, DBT_DEVICEARRIVAL, 1u << 17},
        {L'a', mountsim::VolumeEvent::RemoveComplete, DBT_DEVICEREMOVECOMPLETE, 1u},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.letter));
        int unanswered = -1;
        EXPECT_GE(mountsim::BroadcastVolume(c.letter, c.event, &unanswered), 2);
        EXPECT_EQ(0, unanswered);
        // The counts are not reset between cases, so each window must stand at 1, then at 2; a
        // lost or doubled delivery fails.
        ++n;
        for (const Seen* s : {&g_plain, &g_modal}) {
            EXPECT_EQ(n, s->count);
            EXPECT_EQ(c.what, s->what);
            EXPECT_EQ(c.mask, s->mask);
            EXPECT_EQ(DBTF_MEDIA, s->flags);
        }
    }

    // 32770 is the class atom of standard dialogs. Other processes may have some open, so the
    // search goes on until the process id matches.
    HWND dialog = FindWindowExW(nullptr, nullptr, MAKEINTATOM(32770), nullptr);
    while (dialog) {
        DWORD pid = 0;
        GetWindowThreadProcessId(dialog, &pid);
        if (pid == GetCurrentProcessId()) break;
        dialog = FindWindowExW(nullptr, dialog, MAKEINTATOM(32770), nullptr);
    }
    ASSERT_NE(nullptr, dialog);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ui, 30000));
    CloseHandle(ui);
    CloseHandle(g_dialogUp);
}

}  // namespace
