// The locked-drive list and its eject watchers.
#pragma once
#include <windows.h>

#include "orvantix.h"

namespace orv {

// Holding a drive parks its watcher between two polls; releasing lets it go on.
void PauseEjectWatcher(int driveNumber);
void ResumeEjectWatcher(int driveNumber);

// True when the drive is locked through a handle other than `drive` that is still open; closing
// `drive` must then leave the lock alone.
bool LockedThroughOtherHandle(int driveNumber, HDRIVE drive);

// 0, 1 or 2: how the filter learns of the eject button.
int GetDetectionMode(HDRIVE drive);

}  // namespace orv
