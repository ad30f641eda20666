// A renderer that keeps every PCM byte it receives, for checks of what a graph decoded. Made
// with packets = true it takes compressed audio too and keeps each sample apart, for checks of
// what a source sends.
#pragma once

#include "audiorig/stand_in.h"
#include "jobs/dshow/ds_filter.h"

#include <vector>

namespace audiorig {

class CPcmCaptureSink : public dshow::CBaseFilter, public IAMFilterMiscFlags {
public:
    explicit CPcmCaptureSink(bool packets = false);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBaseFilter::Release(); }
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    int PinCount() override { return 1; }
    dshow::CBasePin* PinAt(int index) override;

    // The format of the last connection, kept after the graph let go; null before one.
    const WAVEFORMATEX* Format() const { return m_in.LastType().WaveFormat(); }
    std::vector<BYTE> Data() const;
    // The length of each sample received, in order (the data holds them back to back).
    std::vector<LONG> SampleSizes() const;
    LONG Samples() const;
    LONG LargestSample() const;
    bool EndOfStreamSeen() const;

protected:
    ~CPcmCaptureSink() override;
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;
    void OnStop() override;
    void OnRun() override;

private:
    class CInput : public dshow::CBaseInputPin {
    public:
        explicit CInput(CPcmCaptureSink* sink);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        STDMETHODIMP Receive(IMediaSample* sample) override;
        STDMETHODIMP EndOfStream() override;
        STDMETHODIMP BeginFlush() override;
        HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
        const dshow::CMediaType& LastType() const { return m_last; }

    private:
        CPcmCaptureSink* m_sink;
        dshow::CMediaType m_last;
    };

    void SignalComplete();

    const bool m_packets;
    CInput m_in;
    mutable CRITICAL_SECTION m_dataLock;
    std::vector<BYTE> m_data;
    std::vector<LONG> m_sizes;
    LONG m_samples = 0;
    LONG m_largest = 0;
    bool m_eos = false;
    bool m_completePending = false;
    LiveCount m_live;
};

}  // namespace audiorig
