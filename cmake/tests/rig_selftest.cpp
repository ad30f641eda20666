// The Wine rig: a private prefix with no Z: drive, the S: and T: folders, a display for windows.
#include <windows.h>

#include <cstdio>

// Failed checks so far; both the summary line and the exit code come from it.
static int failures = 0;

// A failure is only counted, so the checks after it still run and get reported.
static void Check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

int main()
{
    Check(GetDriveTypeW(L"Z:\\") == DRIVE_NO_ROOT_DIR, "no Z: drive (the host is not browsable)");
    Check(GetFileAttributesW(L"S:\\CMakeLists.txt") != INVALID_FILE_ATTRIBUTES, "S: is the source tree");
    Check(GetFileAttributesW(L"T:\\") != INVALID_FILE_ATTRIBUTES, "T: is the test work folder");
    // Zeroed so that an unset variable leaves an empty string, which fails the comparison below.
    wchar_t src[16] = {}, work[64] = {};
    GetEnvironmentVariableW(L"ORV_SRC", src, 16);
    GetEnvironmentVariableW(L"ORV_WORK", work, 64);
    Check(lstrcmpW(src, L"S:\\") == 0 && lstrcmpW(work, L"T:\\rig_selftest") == 0,
          "ORV_SRC and ORV_WORK reach the test");
    Check(GetDriveTypeW(L"R:\\") == DRIVE_CDROM && GetDriveTypeW(L"U:\\") == DRIVE_CDROM &&
              GetDriveTypeW(L"V:\\") == DRIVE_CDROM,
          "R:, U: and V: are folder-backed CD-ROM drives");
    // STATIC is a class the system registers itself, so the test needs no window procedure of its
    // own.
    HWND wnd = CreateWindowExW(0, L"STATIC", L"rig", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    Check(wnd != nullptr, "a window can be created (display present)");
    if (wnd) DestroyWindow(wnd);
    // The 6 is the number of Check calls above and must change with them; two failures print "4
    // passed, 2 failed".
    std::printf("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
