// Drive handles, the filter's drive hold, and the outside access service.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

constexpr int kMaxDriveNumber = 26;

// Nonzero when the filter accepted the request. Recording goes ahead either way.
int HoldDrive(int driveNumber);
int ReleaseDrive(int driveNumber);
// 1 held, 2 not held, 0 unknown (no control device, or the request failed).
int QueryDriveHold(int driveNumber);

// The letter byte the filter keeps for the handle, 0 if none.
uint8_t GetBoundDriveLetter(HDRIVE drive);

// CreateFileW that asks the access service once when Windows answers access denied.
HANDLE OpenWithAccessService(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile);
// One exchange with the access service: ORV_OK, ORV_ERR_SERVICE_PIPE, ORV_ERR_FAILED.
unsigned long SendAccessServiceCommand(const char* command);

inline bool IsBadHandle(const void* h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// Set while this process holds the drive (used by DRV_CloseDrive and the media lock).
bool DriveOpenedAfterHold(HDRIVE drive, int driveNumber);
// True when `drive` came from DRV_OpenDrive and has not been closed by DRV_CloseDrive.
bool IsTrackedOpenDrive(HDRIVE drive);

}  // namespace orv
