/*
 * Makes the two conversion filters creatable through COM by class identifier, or directly through
 * the Create functions. Both ways end in the same template, since the class factories are given
 * those functions as callbacks. Registration fills a pair of cookies that revoking later consumes.
 */
#include "jobs/filters/conversion_filters.h"

#include "jobs/dshow/ds_class_factory.h"
#include "jobs/filters/progress_monitor.h"
#include "jobs/filters/wav_converter.h"

const CLSID CLSID_VorProgressMonitor = {0x76c6522b, 0x124b, 0x40cb, {0xa0, 0xb9, 0x83, 0x1d, 0x94, 0x6d, 0x20, 0x2c}};
const CLSID CLSID_VorWavConverter = {0x777b3831, 0xf9cf, 0x4f26, {0xa5, 0x34, 0x49, 0xb5, 0x81, 0x2c, 0x29, 0xca}};
const IID IID_IConvertProgress = {0x7a6b3e9c, 0x8820, 0x418c, {0xaa, 0x5f, 0x92, 0x1f, 0x87, 0x49, 0xc1, 0x82}};

namespace filters {

namespace {

using dshow::CreateFn;

template <class T>
HRESULT Create(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    T* filter = dshow::CreateObject<T>();
    HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the creation reference: on success the caller's interface pointer keeps the filter
    // alive, on failure this destroys it.
    filter->Release();
    return hr;
}

HRESULT RegisterOne(const CLSID& clsid, CreateFn create, DWORD* cookie)
{
    auto* factory = dshow::CreateObject<dshow::CClassFactory>(create);
    HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
    // COM holds its own reference to a registered factory until it is revoked.
    factory->Release();
    if (FAILED(hr))
        *cookie = 0;
    return hr;
}

}  // namespace

HRESULT CreateProgressMonitor(REFIID riid, void** ppv)
{
    return Create<CProgressMonitor>(riid, ppv);
}

HRESULT CreateWavConverter(REFIID riid, void** ppv)
{
    return Create<CWavConverter>(riid, ppv);
}

// Both or neither: if the converter fails, the monitor is revoked again. Pass zeroed cookies,
// because a monitor failure leaves the converter's unwritten and the cleanup reads it.
HRESULT RegisterConversionFilters(ConversionFilterCookies* cookies)
{
    if (cookies == nullptr)
        return E_POINTER;
    HRESULT hr = RegisterOne(CLSID_VorProgressMonitor, &CreateProgressMonitor, &cookies->monitor);
    if (SUCCEEDED(hr))
        hr = RegisterOne(CLSID_VorWavConverter, &CreateWavConverter, &cookies->converter);
    if (FAILED(hr))
        RevokeConversionFilters(cookies);
    return hr;
}

void RevokeConversionFilters(ConversionFilterCookies* cookies)
{
    if (cookies == nullptr)
        return;
    // Zero means not registered, so a repeated call does nothing.
    for (DWORD* cookie : {&cookies->monitor, &cookies->converter}) {
        if (*cookie != 0)
            CoRevokeClassObject(*cookie);
        *cookie = 0;
    }
}

}  // namespace filters
