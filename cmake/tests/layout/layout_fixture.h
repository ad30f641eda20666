// Ids of the test's own dialog that breaks each layout check once.
#pragma once
#define IDD_LAYOUT_FIXTURE 100
#define IDC_FX_NARROW_BUTTON 1001
#define IDC_FX_CHECK_NO_GLYPH_ROOM 1002
#define IDC_FX_STATIC_WRAPS 1003
#define IDC_FX_STATIC_MULTI 1004
#define IDC_FX_ELLIPSIS 1005
#define IDC_FX_RUNTIME 1006
#define IDC_FX_GROUP_LONG 1007
#define IDC_FX_IN_GROUP 1008
#define IDC_FX_STACK_A 1009
#define IDC_FX_STACK_B 1010
#define IDC_FX_OUTSIDE 1011
#define IDC_FX_OVERLAP_A 1012
#define IDC_FX_OVERLAP_B 1013
