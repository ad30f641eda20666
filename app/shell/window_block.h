// A named 4-byte shared block that tells a second start which window to bring forward. The
// handle is stored as 32 bits (window handles fit) so that 32- and 64-bit programs read it alike.
#pragma once
#include <windows.h>

extern const wchar_t kMainWindowBlockName[];  // the main window
extern const wchar_t kMenuBlockName[];        // the start-up menu while it is open

// Creates (or opens) the block and stores hWnd in it. The block's handle goes to *phBlock, which
// the caller keeps open for the life of the process (pass the same handle again to update).
BOOL PublishWindowHandle(LPCWSTR lpszName, HWND hWnd, HANDLE* phBlock);
// Reads the block; FALSE when no view of it could be made (then *phWnd is NULL).
BOOL ReadPublishedWindow(LPCWSTR lpszName, HWND* phWnd);
