// Ids of the application-layer test program (shared by the .rc and the test).
#pragma once
#ifndef IDR_MAINFRAME
#define IDR_MAINFRAME 128
#endif
#ifndef ID_VIEW_TOOLBAR
#define ID_VIEW_TOOLBAR 0xE800
#define ID_VIEW_STATUS_BAR 0xE801
#define ID_INDICATOR_CAPS 0xE701
#define ID_INDICATOR_SCRL 0xE703
#define AFX_IDS_APP_TITLE 0xE000
#endif
#define ID_TEST_DOC_CMD 2001
#define ID_TEST_APP_CMD 2002
#define ID_MENU_NOHANDLER 2003
#define ID_MENU_UPDATE 2004
#define ID_BTN_HANDLED 2101
#define ID_BTN_NOHANDLER 2102
#define ID_BTN_UPDATE 2103
#define ID_COMBO_PLAIN 2104
