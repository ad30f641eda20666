/*
 * Registers class factories with COM for the length of a test scope and counts live objects to
 * catch leaks. Each LiveCount raises g_live while it exists; StandInScope notes the count at its
 * start, and End revokes the factories and returns the difference.
 */
#include "audiorig/stand_in.h"

#include "jobs/dshow/ds_class_factory.h"

#include <gtest/gtest.h>

namespace audiorig {

namespace {

LONG g_live = 0;

}  // namespace

LONG LiveStandIns()
{
    // Swapping 0 for 0 changes nothing, which makes this an atomic read.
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
    // After an explicit End, checking the result was the caller's job.
    if (!m_ended) {
        LONG left = End();
        if (left != 0)
            ADD_FAILURE() << left << " stand-in object(s) still alive at the end of the scope: a graph leaked";
    }
}

HRESULT StandInScope::Register(const CLSID& clsid, CreateFn create)
{
    return RegisterFactory(clsid, dshow::CreateObject<dshow::CClassFactory>(create));
}

HRESULT StandInScope::Register(const CLSID& clsid, CreateAggregatedFn create)
{
    return RegisterFactory(clsid, dshow::CreateObject<dshow::CClassFactory>(create));
}

HRESULT StandInScope::RegisterFactory(const CLSID& clsid, IClassFactory* factory)
{
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // Registration holds its own reference, so ours goes whether or not it succeeded.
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
