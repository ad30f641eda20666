// Entry of the DVD-RAM utility; the application object lives here only, so that the tests can
// link everything else.
#include "ui/ram_app.h"

CVorRamUtilApp theApp;

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow) {
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
