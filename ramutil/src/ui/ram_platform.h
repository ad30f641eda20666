// The calls of the utility that reach beyond the drive: the shell's format dialog, power and
// shutdown services, and the list of drives. Tests replace them; by default they are the system's.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>

struct RamPlatform {
    std::function<DWORD(HWND, UINT, UINT, UINT)> SHFormatDrive;
    std::function<DWORD(DWORD)> SetThreadExecutionState;
    // Vista and later; on older systems these do nothing and return FALSE.
    std::function<BOOL(HWND, LPCWSTR)> ShutdownBlockReasonCreate;
    std::function<BOOL(HWND)> ShutdownBlockReasonDestroy;
    std::function<DWORD()> GetLogicalDrives;
    std::function<UINT(LPCWSTR)> GetDriveTypeW;
    // The refused-power warning, shown modally on its own thread.
    std::function<int(HWND, LPCWSTR, LPCWSTR, UINT)> ShowPowerWarning;
};

// The process's calls; a test assigns members and RestoreRamPlatform() puts the system's back.
RamPlatform& GetRamPlatform();
void RestoreRamPlatform();

// Keeps the system awake while a disc is changed: with away mode first, without it where the
// system refuses away mode (XP). Returns the previous state, 0 when both calls failed.
DWORD KeepSystemAwake();

// The DPI factors of the skin, computed once at start-up; tests set them.
struct RamDpi {
    double fx = 1.0;
    double fy = 1.0;
};
RamDpi& GetRamDpi();
void ComputeRamDpi();
inline int ScaleX(int n) { return int(n * GetRamDpi().fx); }
inline int ScaleY(int n) { return int(n * GetRamDpi().fy); }
