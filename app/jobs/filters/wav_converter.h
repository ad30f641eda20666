// "VORANTE WAV Converter": takes decoded PCM and sends a RIFF WAVE file of CD audio downstream
// as a byte stream, each sample stamped with its byte offset; the header follows at the end.
#pragma once

#include "jobs/dshow/ds_filter.h"
#include "jobs/filters/pcm_to_cd.h"

#include <vector>

namespace filters {

constexpr uint32_t kWavHeaderBytes = 44;

// The 44-byte header of a CD-audio WAVE file with dataBytes of samples.
void BuildCdWavHeader(uint32_t dataBytes, uint8_t header[kWavHeaderBytes]);

class CWavConverter : public dshow::CBaseFilter {
public:
    CWavConverter();

    int PinCount() override { return 2; }
    dshow::CBasePin* PinAt(int index) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

private:
    class CInput : public dshow::CBaseInputPin {
    public:
        explicit CInput(CWavConverter* owner);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
        STDMETHODIMP Receive(IMediaSample* sample) override;
        STDMETHODIMP EndOfStream() override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;
        STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    private:
        CWavConverter* m_owner;
    };

    class COutput : public dshow::CBaseOutputPin {
    public:
        explicit COutput(CWavConverter* owner);
        ~COutput() override;
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
        HRESULT CompleteConnect(IPin* peer) override;
        void BreakConnect() override;
        // The sink's IStream when it offers one (a file writer that takes a header late).
        IStream* Stream() const { return m_stream; }

    private:
        CWavConverter* m_owner;
        IStream* m_stream = nullptr;
    };

    ~CWavConverter() override;
    // The rest run on the streaming thread under m_receiveLock.
    HRESULT Send(const uint8_t* data, size_t size, uint64_t offset);
    HRESULT SendPending();
    HRESULT WriteHeader();

    CInput m_in;
    COutput m_out;
    CRITICAL_SECTION m_receiveLock;
    CPcmToCd m_convert;
    PcmShape m_shape;
    std::vector<uint8_t> m_pending;
    uint64_t m_written = 0;  // data bytes sent so far, after the header's place
    bool m_failed = false;   // a delivery failed: the stream ends without a header
};

}  // namespace filters
