// The plug-in a notification host loads: its only real work is starting the main program that
// sits beside it.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

HMODULE g_module = nullptr;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    else if (reason == DLL_PROCESS_DETACH)
        g_module = nullptr;
    return TRUE;
}

INT WINAPI InitializeNotifyDll(INT) {
    return 0;
}

INT WINAPI GetDisplayPict(INT* first, INT* second) {
    if (first)
        *first = 1;
    if (second)
        *second = 0;
    return 0;
}

INT WINAPI GetDisplayText(INT* first, INT* second) {
    if (first)
        *first = 0;
    if (second)
        *second = 0;
    return 0;
}

INT WINAPI Execute(INT) {
    WCHAR module[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_module, module, MAX_PATH);
    // A path that filled the buffer came back cut and unterminated: start nothing.
    if (length == 0 || length >= MAX_PATH - 1)
        return 0;
    module[length] = L'\0';

    // Drive and folder of the plug-in, then the main program's file name.
    std::wstring program(module, length);
    size_t cut = program.find_last_of(L"\\/:");
    program.erase(cut == std::wstring::npos ? 0 : cut + 1);
    program += L"Kelvas.exe";
    if (program.size() >= MAX_PATH)
        return 0;
    ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return 0;
}

INT WINAPI ShowContextMenu(INT) {
    return 0;
}

INT FinalizeNotifyDll(void) {
    return 0;
}

}  // extern "C"
