// Values the main frame and its windows share: the side a pane belongs to, the focused view,
// the preview player's request codes, and the window messages and timers of the controls.
#pragma once
#include "shell/modes.h"

#ifndef SIDE_SOURCE
#define SIDE_SOURCE 1000
#define SIDE_TARGET 1001
#endif

#ifndef FOCUS_SOURCE_TREE
#define FOCUS_NONE 0
#define FOCUS_SOURCE_TREE 1
#define FOCUS_SOURCE_LIST 2
#define FOCUS_TARGET_TREE 3
#define FOCUS_TARGET_LIST 4
#endif

#ifndef PLAYER_SET_ITEM
#define PLAYER_SET_ITEM 0
#define PLAYER_PLAY 1
#define PLAYER_STOP 2
#define PLAYER_NEXT 5
#define PLAYER_PREVIOUS 6
#endif

// Window roles of the pane table.
#ifndef PANE_TOOLBAR
#define PANE_SOURCE_FRAME 0
#define PANE_TARGET_FRAME 1
#define PANE_SOURCE_CTRL 2
#define PANE_TARGET_CTRL 3
#define PANE_SOURCE_LIST 4
#define PANE_TARGET_LIST 5
#define PANE_SOURCE_TREE 6
#define PANE_TARGET_TREE 7
#define PANE_SOURCE_INFO 8
#define PANE_TARGET_INFO 9
#define PANE_WRITE_CTRL 10
#define PANE_TOOLBAR 11
#endif
#define PANE_ROLE_COUNT 12

// Kinds of view update: the pane a tagVIEWUPDATEPARAM addresses.
#define VIEWUPDATE_SOURCE_TREE 0
#define VIEWUPDATE_SOURCE_LIST 1
#define VIEWUPDATE_TARGET_TREE 2
#define VIEWUPDATE_TARGET_LIST 3
#define VIEWUPDATE_SOURCE_INFO 4
#define VIEWUPDATE_TARGET_INFO 5
#define VIEWUPDATE_SOURCE_MODE 6
#define VIEWUPDATE_TARGET_MODE 7

// CD-Text as the audio settings' two flags give it.
#define CDTEXT_OFF 0
#define CDTEXT_SINGLE_BYTE 1
#define CDTEXT_DOUBLE_BYTE 2

// The document's write state.
#define WRITESTATE_IDLE 0
#define WRITESTATE_MERGE 1
#define WRITESTATE_NO_MERGE 2
#define WRITESTATE_IMPORTED 3
#define WRITESTATE_WAIT_MEDIA 4

#include "shell/window_messages.h"

// Timers of the main frame.
#define IDT_ARRIVAL_DELAY 100
#define IDT_RESUME_DELAY 500
#define IDT_STARTUP_COMMAND 650
#define IDT_ARRIVAL_REFRESH 1000  // period 1010 ms

// Position timers of the preview player on the tool bar.
#ifndef IDT_PREVIEW_POSITION
#define IDT_PREVIEW_POSITION 55
#define IDT_CDPLAY_POSITION 56
#endif
