// A class object for filters made in this process: registered with CoRegisterClassObject, so
// CoCreateInstance finds them without a registry entry.
#pragma once

#include "jobs/dshow/ds_unknown.h"

namespace dshow {

using CreateFn = HRESULT (*)(REFIID riid, void** ppv);
// For objects that can be aggregated: they take the outer unknown themselves.
using CreateAggregatedFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

class CClassFactory final : public CSimpleUnknown<IClassFactory, IID_IClassFactory> {
public:
    explicit CClassFactory(CreateFn create) : m_create(create) {}
    explicit CClassFactory(CreateAggregatedFn create) : m_createAggregated(create) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ~CClassFactory() override = default;

    CreateFn m_create = nullptr;
    CreateAggregatedFn m_createAggregated = nullptr;
};

}  // namespace dshow
