/*
 * Receives decoded PCM on an input pin, converts it to CD audio and sends it downstream as the
 * bytes of a WAVE file. Receive appends converted bytes to m_pending, and SendPending passes them
 * to Send, which stamps them with offsets that start behind the space kept for the header.
 * EndOfStream drains the converter and writes the header last, because only then is the data
 * length known. The converter, m_pending, m_written and m_failed are shared under m_receiveLock
 * and are reset when Pause leaves the stopped state. After a failed delivery, m_failed turns away
 * further samples and keeps the header from being written.
 */
#include "jobs/filters/wav_converter.h"

#include "jobs/filters/conversion_filters.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cstring>

namespace filters {

namespace {

// The format tag sits in the first field of the GUID base that wave formats share. The subtype
// says nothing about the sample layout, so ReadPcmShape has to look inside the format block.
const GUID kSubtypeExtensible = {WAVE_FORMAT_EXTENSIBLE, 0x0000, 0x0010,
                                 {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Lowest byte first, as RIFF requires: 176,400 (0x0002B110) is stored as 10 B1 02 00.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The largest data chunk whose RIFF size (36 + data) still fits in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

}  // namespace

void BuildCdWavHeader(uint32_t dataBytes, uint8_t h[kWavHeaderBytes])
{
    std::memcpy(h + 0, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36 header bytes plus the data.
    // The limit in SendPending keeps this sum from wrapping.
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    Put16(h + 20, WAVE_FORMAT_PCM);
    Put16(h + 22, 2);
    Put32(h + 24, kCdRate);
    // Bytes per second: 44,100 frames of 4 bytes give 176,400.
    Put32(h + 28, kCdRate * kCdFrameBytes);
    Put16(h + 32, kCdFrameBytes);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
}

CWavConverter::CWavConverter() : CBaseFilter(CLSID_VorWavConverter), m_in(this), m_out(this)
{
    InitializeCriticalSection(&m_receiveLock);
}

CWavConverter::~CWavConverter()
{
    DeleteCriticalSection(&m_receiveLock);
}

dshow::CBasePin* CWavConverter::PinAt(int index)
{
    if (index == 0)
        return &m_in;
    if (index == 1)
        return &m_out;
    return nullptr;
}

STDMETHODIMP CWavConverter::Pause()
{
    // Where both locks are held, the filter lock is taken before m_receiveLock; the reverse order
    // elsewhere could deadlock.
    EnterCriticalSection(Lock());
    // Pausing a running graph keeps the converter and the byte count, so the same file continues.
    // A connected input also means that SetMediaType has filled m_shape.
    if (State() == State_Stopped && m_in.IsConnected()) {
        // No streaming thread is inside the filter while it is stopped.
        EnterCriticalSection(&m_receiveLock);
        m_convert.Start(m_shape);
        m_pending.clear();
        m_written = 0;
        m_failed = false;
        LeaveCriticalSection(&m_receiveLock);
    }
    HRESULT hr = CBaseFilter::Pause();
    LeaveCriticalSection(Lock());
    return hr;
}

STDMETHODIMP CWavConverter::Stop()
{
    // The pins refuse new samples and the allocator wakes a thread waiting for a buffer; then
    // wait until the streaming thread has left Receive, so a new run starts from clean state.
    HRESULT hr = CBaseFilter::Stop();
    // Acquiring the lock is the whole wait. It must follow the base class's Stop: Send can block
    // for a buffer while its caller holds this lock, and would otherwise keep it.
    EnterCriticalSection(&m_receiveLock);
    LeaveCriticalSection(&m_receiveLock);
    return hr;
}

// Spreads the span over as many samples as the buffers require: 150,000 bytes in 65,536-byte
// buffers go out as 65,536, 65,536 and 18,928.
HRESULT CWavConverter::Send(const uint8_t* data, size_t size, uint64_t offset)
{
    while (size > 0) {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_out.GetDeliveryBuffer(&sample);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        size_t n = std::min(size, size_t(sample->GetSize()));
        // A buffer without room would make no progress and keep the loop running forever.
        if (buffer == nullptr || n == 0) {
            sample->Release();
            return E_UNEXPECTED;
        }
        std::memcpy(buffer, data, n);
        sample->SetActualDataLength(LONG(n));
        // The file writer puts each sample at the byte offset its times give.
        REFERENCE_TIME start = REFERENCE_TIME(offset);
        // The stop value is exclusive: a first data sample of 65,536 bytes runs from 44 to 65,580.
        REFERENCE_TIME stop = REFERENCE_TIME(offset + n);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        hr = m_out.Deliver(sample);
        sample->Release();
        // S_FALSE from downstream means it takes no more data. It counts as a success code, so it
        // is turned into an error that the callers notice.
        if (hr != S_OK)
            return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
        data += n;
        size -= n;
        offset += n;
    }
    return S_OK;
}

HRESULT CWavConverter::SendPending()
{
    if (m_pending.empty())
        return S_OK;
    // Checked before anything is sent, so m_written stays within 32 bits and WriteHeader can
    // narrow it without loss.
    if (m_written + m_pending.size() > kMaxDataBytes)
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    HRESULT hr = Send(m_pending.data(), m_pending.size(), kWavHeaderBytes + m_written);
    if (SUCCEEDED(hr))
        m_written += m_pending.size();
    // Emptied after a failure too. Both callers then set m_failed, so no later data is sent at
    // offsets that no longer fit.
    m_pending.clear();
    return hr;
}

// Needs the final m_written, so it runs after the last SendPending. With a stream from the sink
// the header is written there directly; otherwise it travels as an ordinary sample at offset 0.
HRESULT CWavConverter::WriteHeader()
{
    uint8_t header[kWavHeaderBytes];
    BuildCdWavHeader(uint32_t(m_written), header);
    IStream* stream = m_out.Stream();
    if (stream == nullptr)
        return Send(header, sizeof header, 0);
    LARGE_INTEGER zero{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    ULONG done = 0;
    hr = stream->Write(header, sizeof header, &done);
    // A short write without an error code still leaves an incomplete header, so it is reported as
    // a full medium.
    if (SUCCEEDED(hr) && done != sizeof header)
        hr = STG_E_MEDIUMFULL;
    return FAILED(hr) ? hr : S_OK;
}

// Input pin

CWavConverter::CInput::CInput(CWavConverter* owner) : CBaseInputPin(owner, L"Input"), m_owner(owner)
{
}

HRESULT CWavConverter::CInput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    if (mt == nullptr || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->subtype != MEDIASUBTYPE_PCM && mt->subtype != MEDIASUBTYPE_IEEE_FLOAT && mt->subtype != kSubtypeExtensible)
        return VFW_E_TYPE_NOT_ACCEPTED;
    PcmShape shape;
    // A missing format block is passed with size 0, whatever cbFormat claims.
    if (!ReadPcmShape(reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat), mt->pbFormat ? mt->cbFormat : 0, &shape))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Leaves the parsed shape in the filter's m_shape; the converter takes it up at the next Pause
// from the stopped state.
HRESULT CWavConverter::CInput::SetMediaType(const AM_MEDIA_TYPE* mt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (SUCCEEDED(hr)
        && !ReadPcmShape(reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat), mt->cbFormat, &m_owner->m_shape))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

STDMETHODIMP CWavConverter::CInput::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Tests for S_OK rather than SUCCEEDED, so that S_FALSE from the base class also ends the call
    // before the sample is touched.
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    LONG size = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || data == nullptr || size < 0)
        return E_POINTER;
    EnterCriticalSection(&m_owner->m_receiveLock);
    // S_FALSE asks the upstream filter to stop sending; the failure itself was already returned by
    // the call that met it.
    if (m_owner->m_failed)
        hr = S_FALSE;
    else {
        m_owner->m_convert.Convert(data, size_t(size), &m_owner->m_pending);
        // Whole buffers go now; the rest waits for the next sample or the end of the stream.
        if (m_owner->m_pending.size() >= 65536)
            hr = m_owner->SendPending();
        if (FAILED(hr))
            m_owner->m_failed = true;
    }
    LeaveCriticalSection(&m_owner->m_receiveLock);
    return hr;
}

STDMETHODIMP CWavConverter::CInput::EndOfStream()
{
    HRESULT hr = CBaseInputPin::EndOfStream();
    if (hr != S_OK)
        return hr;
    EnterCriticalSection(&m_owner->m_receiveLock);
    if (m_owner->m_failed)
        hr = E_FAIL;
    else {
        // The order matters: Finish adds the resampler's last frames, SendPending brings m_written
        // to its final value, and WriteHeader records it.
        m_owner->m_convert.Finish(&m_owner->m_pending);
        hr = m_owner->SendPending();
        if (SUCCEEDED(hr))
            hr = m_owner->WriteHeader();
        if (FAILED(hr))
            m_owner->m_failed = true;
    }
    LeaveCriticalSection(&m_owner->m_receiveLock);
    if (FAILED(hr)) {
        // A file without its true header is no track: the graph must not report completion.
        if (m_owner->State() != State_Stopped)
            m_owner->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    // Reached only with the header written, so the sink sees the end of the stream after a
    // complete file.
    return m_owner->m_out.DeliverEndOfStream();
}

STDMETHODIMP CWavConverter::CInput::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    return m_owner->m_out.IsConnected() ? m_owner->m_out.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP CWavConverter::CInput::EndFlush()
{
    CBaseInputPin::EndFlush();
    return m_owner->m_out.IsConnected() ? m_owner->m_out.DeliverEndFlush() : S_OK;
}

STDMETHODIMP CWavConverter::CInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBaseInputPin::NewSegment(start, stop, rate);
    return m_owner->m_out.IsConnected() ? m_owner->m_out.DeliverNewSegment(start, stop, rate) : S_OK;
}

// Output pin

CWavConverter::COutput::COutput(CWavConverter* owner) : CBaseOutputPin(owner, L"Output"), m_owner(owner)
{
}

CWavConverter::COutput::~COutput()
{
    // Covers a pin destroyed while it still holds the stream; BreakConnect nulls the pointer, so
    // it is not released twice.
    if (m_stream != nullptr)
        m_stream->Release();
}

HRESULT CWavConverter::COutput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    if (mt == nullptr || mt->majortype != MEDIATYPE_Stream || mt->subtype != MEDIASUBTYPE_WAVE)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CWavConverter::COutput::GetMediaType(int position, dshow::CMediaType* mt)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_WAVE;
    type.formattype = FORMAT_None;
    type.bFixedSizeSamples = FALSE;
    type.lSampleSize = 1;
    return mt->Set(type);
}

HRESULT CWavConverter::COutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // The values are only raised, so a larger request from the peer stands.
    if (request->cBuffers < 4)
        request->cBuffers = 4;
    if (request->cbBuffer < 65536)
        request->cbBuffer = 65536;
    if (request->cbAlign < 1)
        request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than was asked. Send copes with small buffers by splitting, and
    // 44 bytes is enough to keep the header in one sample.
    return actual.cbBuffer >= LONG(kWavHeaderBytes) && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CWavConverter::COutput::CompleteConnect(IPin* peer)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(peer);
    // The stream is optional, so its absence does not fail the connection. The reference gained
    // here is held until BreakConnect.
    if (SUCCEEDED(hr) && FAILED(peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&m_stream))))
        m_stream = nullptr;
    return hr;
}

void CWavConverter::COutput::BreakConnect()
{
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    CBaseOutputPin::BreakConnect();
}

}  // namespace filters
