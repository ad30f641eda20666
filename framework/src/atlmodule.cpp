// The program's COM module: registry scripts from resources and the type library of its file.
#include "atlmodule.h"

#include <oleauto.h>

#include <string>

// Null before any constructor runs, so a module built as a global can test it. The first module
// constructed takes the slot; later ones leave it alone, and the destructor clears it only for its
// holder.
CAtlMfcModule* _pAtlModule = nullptr;

CAtlMfcModule::CAtlMfcModule()
{
    if (!_pAtlModule) _pAtlModule = this;
}

CAtlMfcModule::~CAtlMfcModule()
{
    if (_pAtlModule == this) _pAtlModule = nullptr;
}

HRESULT CAtlMfcModule::RegisterClassObjects(DWORD, DWORD) { return S_OK; }

HRESULT CAtlMfcModule::RevokeClassObjects() { return S_OK; }

HRESULT CAtlMfcModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries)
{
    // Without a resource instance of its own, the module reads from the program's executable.
    HINSTANCE hInst = m_hInstResource ? m_hInstResource : ::GetModuleHandleW(nullptr);
    HRSRC res = ::FindResourceW(hInst, MAKEINTRESOURCEW(nResID), L"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL data = ::LoadResource(hInst, res);
    const char* text = data ? static_cast<const char*>(::LockResource(data)) : nullptr;
    DWORD size = ::SizeofResource(hInst, res);
    if (!text) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    // Scripts are stored as 8-bit text; the first NUL, if any, ends them.
    int len = 0;
    while ((DWORD)len < size && text[len]) ++len;
    // MultiByteToWideChar fails for a length of 0, so an empty script skips both calls and runs as
    // an empty string.
    int wide = len ? ::MultiByteToWideChar(CP_UTF8, 0, text, len, nullptr, 0) : 0;
    std::wstring script((size_t)wide, L'\0');
    if (wide) ::MultiByteToWideChar(CP_UTF8, 0, text, len, &script[0], wide);
    return AtlRunRegistryScript(script.c_str(), bRegister, pMapEntries);
}

HRESULT CAtlMfcModule::UpdateRegistryAppId(BOOL) { return S_OK; }

HRESULT CAtlMfcModule::RegisterServer(BOOL bRegTypeLib)
{
    HRESULT hr = UpdateRegistryAppId(TRUE);
    if (SUCCEEDED(hr) && bRegTypeLib) hr = RegisterTypeLib();
    return hr;
}

HRESULT CAtlMfcModule::UnregisterServer(BOOL bUnRegTypeLib)
{
    HRESULT hr = UpdateRegistryAppId(FALSE);
    // The type library is removed even if the AppId step failed; the first failure is the one
    // reported.
    if (bUnRegTypeLib) {
        HRESULT hrLib = UnRegisterTypeLib();
        if (SUCCEEDED(hr)) hr = hrLib;
    }
    return hr;
}

namespace {

// On success the caller owns the reference in *ppLib and must release it. REGKIND_NONE loads the
// library without registering it as a side effect.
HRESULT LoadModuleTypeLib(HINSTANCE hInst, std::wstring* path, ITypeLib** ppLib)
{
    wchar_t file[MAX_PATH + 1] = L"";
    DWORD n = ::GetModuleFileNameW(hInst ? hInst : ::GetModuleHandleW(nullptr), file, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so n equal to
    // MAX_PATH means a truncated name.
    if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    *path = file;
    return ::LoadTypeLibEx(file, REGKIND_NONE, ppLib);
}

}  // namespace

HRESULT CAtlMfcModule::RegisterTypeLib()
{
    std::wstring path;
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadModuleTypeLib(m_hInstResource, &path, &lib);
    if (FAILED(hr)) return hr;
    // The :: matters: it picks the OLE function, not the member of the same name.
    hr = ::RegisterTypeLib(lib, &path[0], nullptr);
    lib->Release();
    return hr;
}

HRESULT CAtlMfcModule::UnRegisterTypeLib()
{
    std::wstring path;
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadModuleTypeLib(m_hInstResource, &path, &lib);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        // The registration is found by the library's id, version, locale and platform, which are
        // read from the file itself. The attribute block belongs to lib and goes back before lib
        // is released.
        hr = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return hr;
}
