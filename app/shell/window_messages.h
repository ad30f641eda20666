// The main program's own window messages, all in the WM_APP range. 0x800B and 0x8011 are not
// used; 0x8013 has no sender.
#pragma once

// Posted by the in-place editor to the target list after it lost the focus and hid itself.
#define UWM_EDIT_END 0x800A
// The audio conversion graph's events, to the ripping dialog.
#define UWM_CONVERT_EVENT 0x800C
// The preview graph's events, to the tool bar.
#define UWM_PREVIEW_EVENT 0x800D
// Sent by the CD player to the tool bar when it stopped.
#define UWM_CDPLAY_STOPPED 0x800E
// Sent by the engine's eject watcher while a tray is locked: wParam ORV_EJECTMSG_* (32 the eject
// button was pressed, 16 the watcher ended).
#define UWM_MEDIA_LOCK 0x800F
// Posted to the disc information dialog while its window exists: wParam the drive (1 = A:).
#define UWM_DISC_CHANGED 0x8010
#define UWM_DRIVES_CHANGED 0x8012
// The media player's playlist changed: to the main frame, which passes it to the source list.
#define UWM_CDINFO_CHANGED 0x8014
// A mode combo box closed its list, to its parent.
#define UWM_COMBO_CLOSEUP 0x8015
// Sent by the DDE server to its window for each poke it takes: wParam the poked UTF-16 text (not
// necessarily terminated), lParam its length in bytes. -1 refuses the command.
#define UWM_DDE_COMMAND 0x8016
// The engine's file workers, to the file progress dialog: wParam ORV_FILEMSG_*, lParam a path.
#define UWM_FILE_PROGRESS 0x8100
