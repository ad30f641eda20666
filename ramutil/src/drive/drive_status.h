// The status of one drive as a page shows it, read on a short-lived worker, and the drive's
// name for the drive lists.
#pragma once

#include <windows.h>

#include <cstdint>

enum : DWORD {
    STATUSQUERY_FORMAT = 1,
    STATUSQUERY_WRITEPROTECT = 2,
};

// Windows-style results of this layer and its callers.
constexpr HRESULT RAM_QUERY_PENDING = HRESULT(0x800703E5);
constexpr HRESULT RAM_E_ACCESS_DENIED = HRESULT(0x80070005);
constexpr HRESULT RAM_E_NO_DRIVE = HRESULT(0x80070057);
constexpr HRESULT RAM_E_NO_MEMORY = HRESULT(0x80070008);
constexpr HRESULT RAM_E_COMMAND_FAILED = HRESULT(0x8007045D);
constexpr HRESULT RAM_E_CANCELLED = HRESULT(0x800704C7);

inline HRESULT ResultFromWin32(DWORD error) {
    return error == 0 ? 0 : HRESULT(0x80070000u | (error & 0xFFFF));
}

// One per page. The lock guards every field; only the latest query's worker stores its answer.
// Destroying the record waits for its running workers, which then store and post nothing.
struct tagDRIVESTATUS {
    explicit tagDRIVESTATUS(DWORD queryFlags);
    ~tagDRIVESTATUS();
    tagDRIVESTATUS(const tagDRIVESTATUS&) = delete;
    tagDRIVESTATUS& operator=(const tagDRIVESTATUS&) = delete;

    // Snapshot of the answer fields under the lock.
    void Read(WCHAR* letter, DWORD* mediaBit, DWORD* writeProtectState, DWORD* formatState) const;
    bool IsClosing() const;

    const DWORD queryFlags;
    WCHAR driveLetter = 0;
    DWORD mediaBit = 0;
    DWORD writeProtectState = 0;
    DWORD formatState = 0;
    uint32_t latestWorker = 0;  // 0: none (a query run in place)
    HANDLE lock = nullptr;

    // Worker bookkeeping for the destroy-time wait (guarded by lock).
    uint32_t nextWorker = 0;
    uint32_t runningWorkers = 0;
    bool closing = false;
    HANDLE idle = nullptr;  // manual-reset, set while no worker runs
};
typedef tagDRIVESTATUS DRIVESTATUS;

// Starts a status query for drive letter. With a window the query runs on a worker and the call
// returns RAM_QUERY_PENDING; the answer follows as UWM_RAM_STATUS_READY. Without one the query
// runs in place and its result is returned.
HRESULT StartStatusQuery(WCHAR letter, HWND window, tagDRIVESTATUS* status);

// "(X:)" and the vendor, product and revision identifiers, into a 260-character buffer that is
// left empty on failure.
HRESULT GetDriveDisplayText(WCHAR* text260, WCHAR letter);
