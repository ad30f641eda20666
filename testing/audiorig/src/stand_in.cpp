#include "audiorig/stand_in.h"

#include <gtest/gtest.h>

namespace audiorig {

namespace {

LONG g_live = 0;

class CFactory final : public IClassFactory {
public:
    explicit CFactory(CreateFn create) : m_create(create) {}
    explicit CFactory(CreateAggregatedFn create) : m_createAggregated(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG ref = InterlockedDecrement(&m_ref);
        if (ref == 0)
            delete this;
        return ref;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (m_createAggregated != nullptr)
            return m_createAggregated(outer, riid, ppv);
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return m_create(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    LONG m_ref = 1;
    CreateFn m_create = nullptr;
    CreateAggregatedFn m_createAggregated = nullptr;
};

}  // namespace

LONG LiveStandIns()
{
    return InterlockedCompareExchange(&g_live, 0, 0);
}

LiveCount::LiveCount()
{
    InterlockedIncrement(&g_live);
}

LiveCount::~LiveCount()
{
    InterlockedDecrement(&g_live);
}

StandInScope::StandInScope() : m_liveAtStart(LiveStandIns())
{
}

StandInScope::~StandInScope()
{
    if (!m_ended) {
        LONG left = End();
        if (left != 0)
            ADD_FAILURE() << left << " stand-in object(s) still alive at the end of the scope: a graph leaked";
    }
}

HRESULT StandInScope::Register(const CLSID& clsid, CreateFn create)
{
    return RegisterFactory(clsid, new CFactory(create));
}

HRESULT StandInScope::Register(const CLSID& clsid, CreateAggregatedFn create)
{
    return RegisterFactory(clsid, new CFactory(create));
}

HRESULT StandInScope::RegisterFactory(const CLSID& clsid, IClassFactory* factory)
{
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (SUCCEEDED(hr))
        m_cookies.push_back(cookie);
    return hr;
}

LONG StandInScope::End()
{
    for (DWORD cookie : m_cookies)
        CoRevokeClassObject(cookie);
    m_cookies.clear();
    m_ended = true;
    return LiveStandIns() - m_liveAtStart;
}

}  // namespace audiorig
