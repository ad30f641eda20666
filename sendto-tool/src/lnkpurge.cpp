// lnkpurge: /A spreads the three SendTo shortcuts to every profile, /R takes them away.
// No window; the exit code and a few debugger lines are the only report.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>

#include "sendto_walk.h"

namespace {

bool ReadVersion(DWORD* major) {
    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended))) {
        *major = extended.dwMajorVersion;
        return true;
    }
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (GetVersionExW(&basic)) {
        *major = basic.dwMajorVersion;
        return true;
    }
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    DWORD major = 0;
    if (!ReadVersion(&major))
        return 0;

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    lnkpurge::Action action = (argv && argc > 1) ? lnkpurge::ParseSwitch(argv[1]) : lnkpurge::Action::None;
    if (argv)
        LocalFree(argv);

    HRESULT com = CoInitialize(nullptr);
    DWORD result = lnkpurge::Walk(action);
    if (action == lnkpurge::Action::Add) {
        WCHAR line[64];
        swprintf(line, ARRAYSIZE(line), L"dwMajorVersion %lu ", static_cast<unsigned long>(major));
        OutputDebugStringW(line);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return result != ERROR_SUCCESS ? 1 : 0;
}
