#include "jobs/filters/progress_monitor.h"

namespace filters {

CProgressMonitor::CProgressMonitor() : CTransInPlaceFilter(CLSID_VorProgressMonitor)
{
}

STDMETHODIMP CProgressMonitor::GetPosition(ULONG* position)
{
    if (position == nullptr)
        return E_POINTER;
    *position = ULONG(InterlockedCompareExchange(&m_bytes, 0, 0));
    return S_OK;
}

STDMETHODIMP CProgressMonitor::Pause()
{
    // A run from the stopped state streams the file from its start again.
    EnterCriticalSection(Lock());
    if (State() == State_Stopped)
        InterlockedExchange(&m_bytes, 0);
    HRESULT hr = CTransInPlaceFilter::Pause();
    LeaveCriticalSection(Lock());
    return hr;
}

HRESULT CProgressMonitor::CheckInputType(const AM_MEDIA_TYPE*)
{
    // Compressed audio from the reader and PCM from the Wave Parser alike.
    return S_OK;
}

HRESULT CProgressMonitor::Transform(IMediaSample* sample)
{
    LONG bytes = sample->GetActualDataLength();
    if (bytes > 0)
        InterlockedExchangeAdd(&m_bytes, bytes);
    return S_OK;
}

HRESULT CProgressMonitor::QueryOtherInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IConvertProgress) {
        *ppv = static_cast<IConvertProgress*>(this);
        AddRef();
        return S_OK;
    }
    return CTransInPlaceFilter::QueryOtherInterface(riid, ppv);
}

}  // namespace filters
