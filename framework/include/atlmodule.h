// A program's COM module: class-object registration, the registry scripts of its "REGISTRY"
// resources and the type library in its "TYPELIB" resource 1.
#pragma once
#include "afxwin.h"

#include <objbase.h>

// One %NAME% replacement of a registry script.
struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

// Runs a registry script: with bRegister its keys and values are written, otherwise the keys it
// names are removed (keys marked NoRemove stay; their listed values and sub-keys go). The script
// is parsed in full before anything is written, so a faulty script changes nothing.
// Keys:  [NoRemove|ForceRemove] name [= s 'default'] [{ ... }]
// Values inside a key:  val name = s 'text'   or   val name = d number
// Root keys: HKCR, HKCU, HKLM, HKU (also spelled out). Names and texts may be quoted with '...'
// ('' stands for one quote); %NAME% is replaced from pMapEntries ("%%" is one percent sign).
HRESULT AtlRunRegistryScript(LPCWSTR lpszScript, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries);

class CAtlMfcModule {
public:
    CAtlMfcModule();
    virtual ~CAtlMfcModule();
    CAtlMfcModule(const CAtlMfcModule&) = delete;
    CAtlMfcModule& operator=(const CAtlMfcModule&) = delete;

    // The class-object map is empty: there is nothing to register or revoke.
    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
    HRESULT RevokeClassObjects();

    // The script of resource nResID (type "REGISTRY", ANSI or UTF-8 text) of the module.
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr);
    // The module's own entries (its AppID); nothing by default.
    virtual HRESULT UpdateRegistryAppId(BOOL bRegister);

    // The AppID entries, then (when asked) the type library of the module's file.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib);
    HRESULT RegisterTypeLib();
    HRESULT UnRegisterTypeLib();

    LONG Lock() { return ::InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() { return ::InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const { return m_nLockCnt; }

    // The module whose resources and file are used (the process's program by default).
    HINSTANCE m_hInstResource = nullptr;

private:
    volatile LONG m_nLockCnt = 0;
};

// The module of the process: the first one constructed.
extern CAtlMfcModule* _pAtlModule;
