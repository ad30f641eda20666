// The filter base: state, graph membership, pin enumeration and events to the graph.
#pragma once

#include "jobs/dshow/ds_pin.h"
#include "jobs/dshow/ds_unknown.h"

#include <string>

namespace dshow {

class CBaseFilter : public IBaseFilter {
public:
    explicit CBaseFilter(const CLSID& clsid);
    CBaseFilter(const CBaseFilter&) = delete;
    CBaseFilter& operator=(const CBaseFilter&) = delete;

    // IUnknown; a derived filter adds interfaces through QueryOtherInterface.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    virtual int PinCount() = 0;
    virtual CBasePin* PinAt(int index) = 0;

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    FILTER_STATE State() const { return m_state; }
    REFERENCE_TIME StartTime() const { return m_start; }
    IFilterGraph* Graph() const { return m_graph; }
    CRITICAL_SECTION* Lock() { return &m_lock; }

protected:
    virtual ~CBaseFilter();
    virtual HRESULT QueryOtherInterface(REFIID riid, void** ppv);
    // Hooks run under the filter lock after the pins changed state.
    virtual void OnStop() {}
    virtual void OnRun() {}

private:
    LONG m_ref = 0;
    CLSID m_clsid;
    CRITICAL_SECTION m_lock;
    FILTER_STATE m_state = State_Stopped;
    REFERENCE_TIME m_start = 0;
    IReferenceClock* m_clock = nullptr;
    // The graph holds the filter, so the filter keeps weak pointers back.
    IFilterGraph* m_graph = nullptr;
    IMediaEventSink* m_sink = nullptr;
    std::wstring m_name;
};

}  // namespace dshow
