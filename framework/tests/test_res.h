// Resource ids of the framework's test program.
#pragma once
// The string tests load some of these by id and expect 9999 to be missing, so no string may take
// that number.
#define IDS_HELLO 100
#define IDS_FORMAT 101
#define IDS_JAPANESE 102
#define IDS_PROCEED 103
#define IDS_ERASE_Q 104
#define IDS_EMPTYISH 105
#define IDS_KOREAN 106

#define IDD_TEST 300
#define IDD_PAGE 301
#define IDD_BROKEN 302

#define IDC_OWNERDRAW 1001
#define IDC_REFLECTED_STATIC 1002
#define IDC_PLAIN_STATIC 1003
#define IDC_COMBO 1004
#define IDC_EDIT 1005
#define IDC_SLIDER 1006
#define IDC_PROGRESS 1007
#define IDC_PAGE_BUTTON 1101
