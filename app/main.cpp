// Entry of the main program. The application's static objects live here only, so that test
// programs can link everything else and build their own. They are constructed in this order.
#include "shell/kelvas_app.h"
#include "shell/kelvas_module.h"
#include "shell/query_cancel_autoplay.h"

[[maybe_unused]] static const UINT s_uQueryCancelAutoPlay = RegisterQueryCancelAutoPlayMessage();
CKelvasModule _AtlModule;
CKelvasApp theApp;

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
