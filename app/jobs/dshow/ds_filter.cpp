/*
 * Carries a filter through its stopped, paused and running states and ties it to its graph, clock
 * and pins. A derived class supplies the pins through PinCount and PinAt; Pause activates the
 * connected ones on the way out of the stopped state, and Stop deactivates them. State changes run
 * under the filter lock, which the pins share for their connection work. The filter owns a
 * reference on its clock but none on the graph or its event sink, and its pins count their
 * references on the filter itself.
 */
#include "jobs/dshow/ds_filter.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <vector>

namespace dshow {

namespace {

// A snapshot of the filter's pins, taken when the enumerator is made.
class CEnumPins final : public CSimpleUnknown<IEnumPins, IID_IEnumPins> {
public:
    // A pin's AddRef goes to its filter, so the one reference taken here stands for the whole list
    // of plain pointers.
    CEnumPins(CBaseFilter* filter, ULONG pos) : m_filter(filter), m_pos(pos)
    {
        m_filter->AddRef();
        EnterCriticalSection(m_filter->Lock());
        for (int i = 0; i < m_filter->PinCount(); ++i)
            m_pins.push_back(m_filter->PinAt(i));
        LeaveCriticalSection(m_filter->Lock());
    }

    // With two pins left and three asked for, it hands out two, each with a reference for the
    // caller, and returns S_FALSE. The fetched count may be null only when at most one pin is
    // asked for.
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        if (pins == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        ULONG got = 0;
        while (got < count && m_pos < m_pins.size()) {
            pins[got] = m_pins[m_pos++];
            pins[got]->AddRef();
            ++got;
        }
        if (fetched != nullptr)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // The position may pass the end; Next then hands out nothing.
        m_pos += count;
        return m_pos <= m_pins.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    // The clone keeps the position but takes a fresh snapshot of the pins.
    STDMETHODIMP Clone(IEnumPins** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = CreateObject<CEnumPins>(m_filter, m_pos);
        return S_OK;
    }

private:
    ~CEnumPins() override { m_filter->Release(); }

    CBaseFilter* m_filter;
    ULONG m_pos;
    std::vector<IPin*> m_pins;
};

}  // namespace

// The reference count starts at zero, so the creator must take a reference before any AddRef and
// Release pair runs, or that pair would delete the filter.
CBaseFilter::CBaseFilter(const CLSID& clsid) : m_clsid(clsid)
{
    InitializeCriticalSection(&m_lock);
}

CBaseFilter::~CBaseFilter()
{
    if (m_clock != nullptr)
        m_clock->Release();
    DeleteCriticalSection(&m_lock);
}

STDMETHODIMP CBaseFilter::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    // Interfaces beyond the base set are the derived filter's business; the default version clears
    // the pointer and refuses.
    return QueryOtherInterface(riid, ppv);
}

HRESULT CBaseFilter::QueryOtherInterface(REFIID, void** ppv)
{
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CBaseFilter::AddRef()
{
    return InterlockedIncrement(&m_ref);
}

STDMETHODIMP_(ULONG) CBaseFilter::Release()
{
    LONG ref = InterlockedDecrement(&m_ref);
    if (ref == 0)
        delete this;
    return ref;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid)
{
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Stopping does not give up halfway: a pin that fails does not keep the others from being told,
// the state still becomes stopped, and the first failure is what the caller gets.
STDMETHODIMP CBaseFilter::Stop()
{
    EnterCriticalSection(&m_lock);
    HRESULT result = S_OK;
    if (m_state != State_Stopped) {
        // Inputs first, so that a push thread upstream is not left blocked in a Receive.
        for (int pass = 0; pass < 2; ++pass) {
            PIN_DIRECTION dir = pass == 0 ? PINDIR_INPUT : PINDIR_OUTPUT;
            for (int i = 0; i < PinCount(); ++i) {
                CBasePin* pin = PinAt(i);
                if (pin->Direction() == dir && pin->IsConnected()) {
                    // For an output pin this decommits its allocator, which releases a thread
                    // waiting for a buffer.
                    HRESULT hr = pin->Inactive();
                    if (FAILED(hr) && SUCCEEDED(result))
                        result = hr;
                }
            }
        }
        m_state = State_Stopped;
        OnStop();
    }
    LeaveCriticalSection(&m_lock);
    return result;
}

STDMETHODIMP CBaseFilter::Pause()
{
    EnterCriticalSection(&m_lock);
    HRESULT result = S_OK;
    // Coming from running, the pins are already active and only the state changes.
    if (m_state == State_Stopped) {
        for (int i = 0; i < PinCount() && SUCCEEDED(result); ++i) {
            CBasePin* pin = PinAt(i);
            if (pin->IsConnected())
                result = pin->Active();
        }
    }
    if (SUCCEEDED(result))
        m_state = State_Paused;
    LeaveCriticalSection(&m_lock);
    return result;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start)
{
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    // Pins are activated in one place, Pause. It enters the same lock again, which a critical
    // section allows its own thread.
    if (m_state == State_Stopped)
        hr = Pause();
    if (SUCCEEDED(hr)) {
        // Set before the hook so that OnRun can read the new StartTime.
        m_start = start;
        m_state = State_Running;
        OnRun();
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

// The timeout is unused because Stop, Pause and Run set the state before they return.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (state == nullptr)
        return E_POINTER;
    *state = m_state;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    EnterCriticalSection(&m_lock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it.
    if (clock != nullptr)
        clock->AddRef();
    if (m_clock != nullptr)
        m_clock->Release();
    m_clock = clock;
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (clock == nullptr)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    *clock = m_clock;
    if (m_clock != nullptr)
        m_clock->AddRef();
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (pins == nullptr)
        return E_POINTER;
    *pins = CreateObject<CEnumPins>(this, 0UL);
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (id == nullptr || pin == nullptr)
        return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < PinCount(); ++i) {
        // The id is the pin's name, the same string QueryId returns, compared exactly.
        if (PinAt(i)->Name() == id) {
            *pin = PinAt(i);
            (*pin)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (info == nullptr)
        return E_POINTER;
    // Longer names are cut to fit the fixed array, terminator included. The caller must release
    // the graph pointer it gets.
    lstrcpynW(info->achName, m_name.c_str(), MAX_FILTER_NAME);
    info->pGraph = m_graph;
    if (m_graph != nullptr)
        m_graph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    // A null graph means the filter is leaving: both weak pointers are cleared, so NotifyEvent
    // stops sending.
    EnterCriticalSection(&m_lock);
    m_graph = graph;
    m_sink = nullptr;
    if (graph != nullptr) {
        // Kept without a reference: the graph owns this filter.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_sink))))
            m_sink->Release();
        else
            m_sink = nullptr;
    }
    m_name = name != nullptr ? name : L"";
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    // Read once, so that the test and the call use the same pointer.
    IMediaEventSink* sink = m_sink;
    if (sink == nullptr)
        return E_NOTIMPL;
    // EC_COMPLETE names its sender, so the graph can count its renderers.
    if (code == EC_COMPLETE)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

}  // namespace dshow
