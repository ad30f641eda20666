#include "jobs/dshow/ds_push_pin.h"

#include "jobs/dshow/ds_filter.h"

#include <evcode.h>
#include <process.h>

namespace dshow {

CPushPin::CPushPin(CBaseFilter* filter, const wchar_t* name)
    : CBaseOutputPin(filter, name), m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CPushPin::~CPushPin()
{
    // The filter stops its pins before it goes; this only guards a filter that never did.
    if (m_thread != nullptr) {
        InterlockedExchange(&m_stop, 1);
        SetEvent(m_stopEvent);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    CloseHandle(m_stopEvent);
}

HRESULT CPushPin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr) || m_thread != nullptr)
        return hr;
    InterlockedExchange(&m_stop, 0);
    ResetEvent(m_stopEvent);
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CPushPin::ThreadMain, this, 0, nullptr));
    return m_thread != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPushPin::Inactive()
{
    InterlockedExchange(&m_stop, 1);
    SetEvent(m_stopEvent);
    // Decommitting wakes a thread that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread != nullptr) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    return hr;
}

unsigned __stdcall CPushPin::ThreadMain(void* self)
{
    static_cast<CPushPin*>(self)->Push();
    return 0;
}

void CPushPin::Push()
{
    OnThreadStart();
    while (!StopRequested()) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample);
        if (FAILED(hr))
            break;  // decommitted: the filter is stopping
        hr = FillBuffer(sample);
        if (hr == S_OK) {
            hr = StopRequested() ? S_FALSE : Deliver(sample);
            sample->Release();
            // Downstream refusing more data (S_FALSE) or failing ends this run quietly;
            // the filter that failed reports its own error.
            if (hr != S_OK)
                break;
            continue;
        }
        sample->Release();
        if (hr == S_FALSE) {
            if (!StopRequested())
                DeliverEndOfStream();
        } else {
            // The error goes first, so that the graph's owner sees it before any completion
            // the end of stream may bring from the renderers.
            m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
            DeliverEndOfStream();
        }
        break;
    }
}

}  // namespace dshow
