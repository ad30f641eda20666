// The main program's own window messages.
#pragma once

// Sent by the engine's eject watcher while a tray is locked: wParam ORV_EJECTMSG_* (32 the eject
// button was pressed, 16 the watcher ended).
#define UWM_MEDIA_LOCK 0x800F
