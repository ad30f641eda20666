// Entry of the main program. The application's static objects live here only, so that test
// programs can link everything else and build their own. They are constructed in this order.
#include "frame/start_frame.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_module.h"
#include "shell/query_cancel_autoplay.h"

[[maybe_unused]] static const UINT s_uQueryCancelAutoPlay = RegisterQueryCancelAutoPlayMessage();
CKelvasModule _AtlModule;
CKelvasApp theApp;

// The document links every job dialog of the program; until all of them are part of it, the
// program starts with an empty document, as before.
class CStartDocument : public CDocument {
    DECLARE_DYNCREATE(CStartDocument)
};
IMPLEMENT_DYNCREATE(CStartDocument, CDocument)

CRuntimeClass* KelvasDocumentClass() { return RUNTIME_CLASS(CStartDocument); }
CRuntimeClass* KelvasFrameClass() { return RUNTIME_CLASS(CStartFrame); }

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
