// Pins of the filter base: type negotiation, allocator choice and the streaming calls.
#pragma once

#include "jobs/dshow/ds_media_type.h"

#include <string>

namespace dshow {

class CBaseFilter;

// A pin lives inside its filter and shares the filter's reference count.
class CBasePin : public IPin {
public:
    CBasePin(CBaseFilter* filter, PIN_DIRECTION dir, const wchar_t* name);
    virtual ~CBasePin();
    CBasePin(const CBasePin&) = delete;
    CBasePin& operator=(const CBasePin&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // What a derived pin decides.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
    // The types the pin offers, by position; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
    virtual HRESULT CompleteConnect(IPin* peer);
    virtual void BreakConnect();
    // Called by the filter on leaving and entering the stopped state.
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    bool IsConnected() const { return m_peer != nullptr; }
    IPin* Peer() const { return m_peer; }
    const CMediaType& MediaType() const { return m_mt; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const std::wstring& Name() const { return m_name; }
    CBaseFilter* Filter() const { return m_filter; }

protected:
    HRESULT AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt);
    HRESULT TryTypesOf(IPin* receive, IPin* source, const AM_MEDIA_TYPE* partial);

    CBaseFilter* m_filter;
    PIN_DIRECTION m_dir;
    std::wstring m_name;
    IPin* m_peer = nullptr;
    CMediaType m_mt;
    REFERENCE_TIME m_segStart = 0;
    REFERENCE_TIME m_segStop = 0;
    double m_segRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(CBaseFilter* filter, const wchar_t* name);
    ~CBaseInputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Checks the state; a derived pin calls this first and then handles the sample.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT Inactive() override;
    void BreakConnect() override;

    IMemAllocator* Allocator() const { return m_allocator; }
    bool ReadOnly() const { return m_readOnly; }
    bool Flushing() const { return m_flushing; }
    bool AtEndOfStream() const { return m_eos; }

protected:
    // What Receive and EndOfStream check: stopped, flushing, already at end of stream.
    HRESULT CheckStreaming();

    IMemAllocator* m_allocator = nullptr;
    bool m_readOnly = false;
    volatile bool m_flushing = false;
    volatile bool m_eos = false;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(CBaseFilter* filter, const wchar_t* name);
    ~CBaseOutputPin() override;

    // The buffers this pin asks of the allocator it is given.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // Takes the peer's allocator, or this pin's own when the peer has none that fits.
    virtual HRESULT DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator);

    HRESULT CompleteConnect(IPin* peer) override;
    void BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Input-only calls refused on an output pin.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    HRESULT GetDeliveryBuffer(IMediaSample** sample);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* Allocator() const { return m_allocator; }

protected:
    IMemInputPin* m_input = nullptr;
    IMemAllocator* m_allocator = nullptr;
};

}  // namespace dshow
