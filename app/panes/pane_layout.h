// Sizes and identifiers the two pane frames share.
#pragma once
#include "afxwin.h"

const int kHeaderHeight = 55;          // the header bar across the top
const int kSplitterTop = 56;           // below the separator line at y = 55
const int kTreeColumnWidth = 150;
const int kWriteColumnWidth = 76;      // target pane only
const int kWriteColumnShortfall = 28;  // its height is the client height less this
const int kBrowseListRow = 1000;       // ideal outer row heights in the browsing modes
const int kBrowseInfoRow = 0;
const int kDiscListRow = 80;           // ... and in the disc-copy modes
const int kDiscInfoRow = 1000;
const COLORREF kSeparatorColour = 0x907A7A;

#define IDC_SOURCE_HEADER_BAR 10049
#define IDC_TARGET_HEADER_BAR 10050
#define IDC_WRITE_COLUMN 1000

// The window class of the header bars and the write column.
inline LPCWSTR HeaderBarClass()
{
    return AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1));
}
