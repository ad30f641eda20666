// Another process's view of the AutoPlay object: looks it up in the running-object table under
// its class moniker and asks it. Usage: rot_probe <result file> [<path> <content type>]...
// The file gets "missing", or "found", the answer to an IDispatch request ("qi <hr> null|set")
// and one HRESULT per question, each on its own line.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    FILE* out = _wfopen(argv[1], L"w");
    if (!out) return 2;
    ::CoInitialize(nullptr);
    const CLSID clsid = {0xA0943006, 0xD9A1, 0x4B74, {0x83, 0x0A, 0xF7, 0xEC, 0x43, 0x1A, 0x7F, 0x91}};
    const IID iid = {0xDDEFE873, 0x6997, 0x4E68, {0xBE, 0x26, 0x39, 0xB6, 0x33, 0xAD, 0xBE, 0x12}};
    IMoniker* moniker = nullptr;
    IRunningObjectTable* rot = nullptr;
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(::CreateClassMoniker(clsid, &moniker)) && SUCCEEDED(::GetRunningObjectTable(0, &rot)) &&
        rot->GetObject(moniker, &unknown) == S_OK) {
        fprintf(out, "found\n");
        IDispatch* dispatch = reinterpret_cast<IDispatch*>(1);
        HRESULT hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        fprintf(out, "qi %08lx %s\n", (unsigned long)hr, dispatch ? "set" : "null");
        if (SUCCEEDED(hr) && dispatch) dispatch->Release();
        IQueryCancelAutoPlay* query = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&query)))) {
            for (int i = 2; i + 1 < argc; i += 2) {
                DWORD content = (DWORD)wcstoul(argv[i + 1], nullptr, 0);
                fprintf(out, "%08lx\n", (unsigned long)query->AllowAutoPlay(argv[i], content, L"", 0));
            }
            query->Release();
        }
        unknown->Release();
    } else {
        fprintf(out, "missing\n");
    }
    if (rot) rot->Release();
    if (moniker) moniker->Release();
    fclose(out);
    ::CoUninitialize();
    return 0;
}
