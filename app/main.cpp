// Entry of the main program. The application's static objects live here only, so that test
// programs can link everything else and build their own.
#include "shell/kelvas_app.h"

CKelvasApp theApp;

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
