/*
 * Ids tying the dialog's resources to its test.
 */
#pragma once
/* The test's strings also spell out 300. */
#define IDD_DRIVEN 300
#define IDC_NAME 1001
#define IDC_APPLY 1002
#define IDC_LIST 1003
#define IDC_TREE 1004
#define IDC_COMBO 1005
#define IDC_ASK 1006
#define IDC_ECHO 1007
#define IDS_QUESTION 2001
