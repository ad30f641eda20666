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

#ifndef PANE_TOOLBAR
#define PANE_TOOLBAR 11
#endif

#ifndef UWM_EDIT_END
#define UWM_EDIT_END 0x800A
#endif
#ifndef UWM_PREVIEW_EVENT
#define UWM_PREVIEW_EVENT 0x800D
#endif
#ifndef UWM_CDPLAY_STOPPED
#define UWM_CDPLAY_STOPPED 0x800E
#endif
#ifndef UWM_COMBO_CLOSEUP
#define UWM_COMBO_CLOSEUP 0x8015
#endif

// Position timers of the preview player on the tool bar.
#ifndef IDT_PREVIEW_POSITION
#define IDT_PREVIEW_POSITION 55
#define IDT_CDPLAY_POSITION 56
#endif
