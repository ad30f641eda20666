// A second process for the AutoPlay hook tests.
//   hook_window window        opens a window, prints its handle, runs until the window closes
//   hook_window install DLL   calls the DLL's UTL_AutoRunHook, prints and exits with its result
//                             (a hook it installed is removed again before it exits)
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const LRESULT kOtherAnswer = 0x5A5A;

UINT g_queryCancelAutoPlay = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == g_queryCancelAutoPlay) return 0;  // this window lets AutoPlay go ahead
    if (message == WM_APP + 7) return kOtherAnswer;
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int RunWindow()
{
    g_queryCancelAutoPlay = RegisterWindowMessageW(L"QueryCancelAutoPlay");
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvHookWindow";
    if (!RegisterClassW(&wc)) return 2;
    HWND window = CreateWindowW(L"OrvHookWindow", L"hook window", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 3;
    std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int Install(const wchar_t* dll)
{
    HMODULE module = LoadLibraryW(dll);
    if (!module) return 10;
    using Fn = BOOL(__cdecl*)(void);
    auto hook = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, "UTL_AutoRunHook")));
    auto unhook = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, "UTL_AutoRunUnhook")));
    if (!hook || !unhook) return 11;
    const BOOL installed = hook();
    std::printf("%d\n", installed ? 1 : 0);
    std::fflush(stdout);
    if (installed) unhook();
    return installed ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && std::wcscmp(argv[1], L"window") == 0) return RunWindow();
    if (argc >= 3 && std::wcscmp(argv[1], L"install") == 0) return Install(argv[2]);
    return 1;
}
