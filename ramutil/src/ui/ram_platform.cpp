/*
 * Sends the utility's calls to outside services through one replaceable table, and keeps the DPI
 * factors used for scaling. The table is filled on first use; the functions that older systems
 * lack are looked up at each call. Keeping the system awake goes through the same table, so
 * replaced members take effect there too.
 */
#include "ui/ram_platform.h"

#include "afxwin.h"
#include "ui/resource.h"

#include <cstring>

namespace {

// Looked up at run time: a static import of a Vista-only function keeps the program from
// loading on XP.
template <typename Fn>
Fn User32Proc(const char* name) {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    FARPROC proc = user32 ? ::GetProcAddress(user32, name) : nullptr;
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof proc, "function pointers of one size");
    // Copies the pointer's bits; a null proc gives a null fn, which the callers test.
    std::memcpy(&fn, &proc, sizeof fn);
    return fn;
}

RamPlatform SystemPlatform() {
    RamPlatform p;
    p.SHFormatDrive = [](HWND owner, UINT drive, UINT id, UINT options) {
        return ::SHFormatDrive(owner, drive, id, options);
    };
    p.SetThreadExecutionState = [](DWORD flags) { return DWORD(::SetThreadExecutionState(flags)); };
    p.ShutdownBlockReasonCreate = [](HWND window, LPCWSTR reason) -> BOOL {
        using Fn = BOOL(WINAPI*)(HWND, LPCWSTR);
        Fn fn = User32Proc<Fn>("ShutdownBlockReasonCreate");
        return fn ? fn(window, reason) : FALSE;
    };
    p.ShutdownBlockReasonDestroy = [](HWND window) -> BOOL {
        using Fn = BOOL(WINAPI*)(HWND);
        Fn fn = User32Proc<Fn>("ShutdownBlockReasonDestroy");
        return fn ? fn(window) : FALSE;
    };
    p.GetLogicalDrives = [] { return ::GetLogicalDrives(); };
    p.GetDriveTypeW = [](LPCWSTR root) { return ::GetDriveTypeW(root); };
    p.ShowPowerWarning = [](HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
        return OrvMessageBox(owner, text, caption, type, IDS_STANDBY_REFUSED);
    };
    return p;
}

}  // namespace

RamPlatform& GetRamPlatform() {
    static RamPlatform platform = SystemPlatform();
    return platform;
}

// Assigns into the same object, so references already taken stay valid.
void RestoreRamPlatform() { GetRamPlatform() = SystemPlatform(); }

DWORD KeepSystemAwake() {
    constexpr DWORD kContinuous = 0x80000000, kSystemRequired = 0x1, kAwayMode = 0x40;
    RamPlatform& p = GetRamPlatform();
    // The state lasts until the same thread sets another, so the caller passes the returned value
    // back when done. A return of 0 means the flags were refused.
    DWORD previous = p.SetThreadExecutionState(kContinuous | kSystemRequired | kAwayMode);
    if (previous == 0)
        previous = p.SetThreadExecutionState(kContinuous | kSystemRequired);
    return previous;
}

RamDpi& GetRamDpi() {
    static RamDpi dpi;
    return dpi;
}

void ComputeRamDpi() {
    HDC screen = ::GetDC(nullptr);
    if (!screen)
        return;
    // 120 DPI gives 1.25, so ScaleX(80) is 100. Without a screen DC the earlier factors stay.
    GetRamDpi().fx = ::GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    GetRamDpi().fy = ::GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
    ::ReleaseDC(nullptr, screen);
}
