/*
 * Shares a window handle between processes through a small named mapping, which one process writes
 * and another reads.
 */
#include "shell/window_block.h"

const wchar_t kMainWindowBlockName[] = L"Local\\VORANTE Platterforge(HWND)";

namespace {

HANDLE OpenBlock(LPCWSTR lpszName)
{
    // Opens the block if the name exists, else creates it filled with zeros; reader and writer can
    // therefore come in either order.
    return ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), lpszName);
}

}  // namespace

BOOL PublishWindowHandle(LPCWSTR lpszName, HWND hWnd, HANDLE* phBlock)
{
    if (!*phBlock) *phBlock = OpenBlock(lpszName);
    if (!*phBlock) return FALSE;
    void* view = ::MapViewOfFile(*phBlock, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
    if (!view) return FALSE;
    *static_cast<volatile LONG*>(view) = HandleToLong(hWnd);
    ::UnmapViewOfFile(view);
    return TRUE;
}

BOOL ReadPublishedWindow(LPCWSTR lpszName, HWND* phWnd)
{
    *phWnd = nullptr;
    // If nobody has published yet, this creates an empty block, and the caller gets TRUE with a
    // NULL window.
    HANDLE block = OpenBlock(lpszName);
    if (!block) return FALSE;
    const void* view = ::MapViewOfFile(block, FILE_MAP_READ, 0, 0, sizeof(LONG));
    if (view) {
        // Sign-extended back, as the system does for 32-bit handles.
        *phWnd = static_cast<HWND>(LongToHandle(*static_cast<const volatile LONG*>(view)));
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(block);
    return view != nullptr;
}
