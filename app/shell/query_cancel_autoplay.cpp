/*
 * Answers the shell's question whether AutoPlay may start. Register puts an object into the
 * running-object table, where the shell can find it by its class moniker; AllowAutoPlay then gives
 * the answer, until Revoke takes the object out with the cookie from Register. The registered
 * window message is a separate way, for which only the number is obtained here.
 */
#include "shell/query_cancel_autoplay.h"

#include <new>

// {A0943006-D9A1-4B74-830A-F7EC431A7F91}
const CLSID CLSID_KelvasQueryCancelAutoplay = {0xA0943006, 0xD9A1, 0x4B74, {0x83, 0x0A, 0xF7, 0xEC, 0x43, 0x1A, 0x7F, 0x91}};

// {DDEFE873-6997-4E68-BE26-39B633ADBE12}
static const IID kIidQueryCancelAutoPlay = {0xDDEFE873, 0x6997, 0x4E68, {0xBE, 0x26, 0x39, 0xB6, 0x33, 0xAD, 0xBE, 0x12}};

UINT g_uQueryCancelAutoPlayMsg = 0;

UINT RegisterQueryCancelAutoPlayMessage()
{
    // Windows gives every program the same number for the same text, which is how the shell's
    // message is recognised; 0 means failure.
    g_uQueryCancelAutoPlayMsg = ::RegisterWindowMessageW(L"QueryCancelAutoPlay");
    return g_uQueryCancelAutoPlayMsg;
}

STDMETHODIMP CQueryCancelAutoplay::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidQueryCancelAutoPlay)) {
        *ppv = static_cast<IQueryCancelAutoPlay*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CQueryCancelAutoplay::AddRef() { return (ULONG)::InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CQueryCancelAutoplay::Release()
{
    LONG n = ::InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return (ULONG)n;
}

STDMETHODIMP CQueryCancelAutoplay::AllowAutoPlay(LPCWSTR pszPath, DWORD dwContentType, LPCWSTR, DWORD)
{
    // Both conditions must hold. With the mask 0x3FE a content type of 0x4 on an optical drive is
    // cancelled, while 0x400 lies outside the mask and is allowed.
    if (::GetDriveTypeW(pszPath) == DRIVE_CDROM && (dwContentType & m_dwContentMask) != 0) return S_FALSE;
    return S_OK;
}

HRESULT CQueryCancelAutoplay::Register(REFCLSID clsid, DWORD dwContentMask, DWORD* pdwCookie)
{
    IMoniker* moniker = nullptr;
    HRESULT hr = ::CreateClassMoniker(clsid, &moniker);
    if (FAILED(hr)) return hr;
    IRunningObjectTable* rot = nullptr;
    hr = ::GetRunningObjectTable(0, &rot);
    if (SUCCEEDED(hr)) {
        // The object starts with a count of 1, which belongs to this method.
        CQueryCancelAutoplay* object = new (std::nothrow) CQueryCancelAutoplay(dwContentMask);
        if (!object) {
            hr = E_OUTOFMEMORY;
        } else {
            IUnknown* unknown = nullptr;
            hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
            if (SUCCEEDED(hr)) {
                hr = rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, unknown, moniker, pdwCookie);
                unknown->Release();
            }
            // Gives up the creating reference. After a successful registration the table's own
            // reference keeps the object alive; after a failure the count drops to 0 here and the
            // object deletes itself.
            object->Release();
        }
        rot->Release();
    }
    moniker->Release();
    return hr;
}

// The table drops its reference, which deletes the object unless someone else still holds one. The
// result is 0 even when the table could not be reached.
HRESULT CQueryCancelAutoplay::Revoke(DWORD dwCookie)
{
    IRunningObjectTable* rot = nullptr;
    if (SUCCEEDED(::GetRunningObjectTable(0, &rot))) {
        rot->Revoke(dwCookie);
        rot->Release();
    }
    return 0;
}
