// "VORANTE Progress Monitor": passes every sample unchanged and counts its bytes for the bar.
#pragma once

#include "jobs/dshow/ds_trans_in_place.h"
#include "jobs/filters/conversion_filters.h"

namespace filters {

class CProgressMonitor : public dshow::CTransInPlaceFilter, public IConvertProgress {
public:
    CProgressMonitor();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBaseFilter::Release(); }

    // Read on the UI thread while samples stream; answers for as long as the filter lives.
    STDMETHODIMP GetPosition(ULONG* position) override;

    STDMETHODIMP Pause() override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
    HRESULT Transform(IMediaSample* sample) override;

protected:
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;

private:
    volatile LONG m_bytes = 0;
};

}  // namespace filters
