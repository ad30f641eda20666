// A one-in, one-out filter that changes samples where they lie and passes them on.
#pragma once

#include "jobs/dshow/ds_filter.h"

namespace dshow {

class CTransInPlaceFilter : public CBaseFilter {
public:
    explicit CTransInPlaceFilter(const CLSID& clsid);

    int PinCount() override { return 2; }
    CBasePin* PinAt(int index) override;

    // The input types the filter takes; the output then offers exactly the input's type.
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) = 0;
    // Works on the sample in place: S_OK passes it on, S_FALSE drops it.
    virtual HRESULT Transform(IMediaSample* sample) = 0;

protected:
    class CInput : public CBaseInputPin {
    public:
        explicit CInput(CTransInPlaceFilter* filter);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        STDMETHODIMP Receive(IMediaSample* sample) override;
        STDMETHODIMP EndOfStream() override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;
        STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    private:
        CTransInPlaceFilter* Owner() const { return static_cast<CTransInPlaceFilter*>(m_filter); }
    };

    class COutput : public CBaseOutputPin {
    public:
        explicit COutput(CTransInPlaceFilter* filter);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        HRESULT GetMediaType(int position, CMediaType* mt) override;
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
        HRESULT DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) override;
        HRESULT Active() override;
        HRESULT Inactive() override;

    private:
        CTransInPlaceFilter* Owner() const { return static_cast<CTransInPlaceFilter*>(m_filter); }
        bool m_borrowed = false;  // the upstream's allocator: its owner commits it
    };

    CInput m_in;
    COutput m_out;
};

}  // namespace dshow
