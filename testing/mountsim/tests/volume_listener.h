// A top-level window of the test thread that counts the media broadcasts of one drive letter.
#pragma once

#include <windows.h>
#include <dbt.h>

// Create and destroy it on the same thread, since DestroyWindow refuses windows of another thread.
// The counters and the mask are static because Proc has no object to reach, so a later listener
// replaces the mask and clears the counts of an earlier one.
struct VolumeListener {
    inline static int arrivals = 0;
    inline static int removals = 0;

    explicit VolumeListener(DWORD unitMask) {
        s_mask = unitMask;
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MountsimVolumeListener";
        RegisterClassW(&wc);  // fails harmlessly for the second listener
        // Not shown, yet top-level, which broadcasts need; a message-only window would get none.
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"listener", WS_OVERLAPPED, 0, 0, 100, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
        arrivals = removals = 0;
    }
    ~VolumeListener() { DestroyWindow(hwnd); }
    VolumeListener(const VolumeListener&) = delete;
    VolumeListener& operator=(const VolumeListener&) = delete;

    HWND hwnd;

private:
    inline static DWORD s_mask = 0;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_DEVICECHANGE) {
            const auto* vol = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lp);
            // The mask must match exactly: a listener for 1 << 17 ignores a broadcast that names
            // two letters at once.
            if (vol && vol->dbcv_devicetype == DBT_DEVTYP_VOLUME && vol->dbcv_unitmask == s_mask &&
                vol->dbcv_flags == DBTF_MEDIA) {
                if (wp == DBT_DEVICEARRIVAL) ++arrivals;
                if (wp == DBT_DEVICEREMOVECOMPLETE) ++removals;
            }
            return TRUE;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
};
