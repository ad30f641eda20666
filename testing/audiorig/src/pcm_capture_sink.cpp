/*
 * A DirectShow renderer that stores what it receives instead of playing it. The input pin appends
 * samples to the sink's buffers under m_dataLock, so a test thread can take copies while the graph
 * streams. End of stream sets m_eos and sends EC_COMPLETE at once if running, or leaves
 * m_completePending for OnRun. Where both locks are held, the filter lock is taken before
 * m_dataLock.
 */
#include "audiorig/pcm_capture_sink.h"

#include "audiorig/acm_pass_through.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

namespace audiorig {

// {5B1E7C42-3D0A-4F6B-9E25-81C4A7D3E610}: the sink is made in code, never through COM.
static const CLSID CLSID_PcmCaptureSink = {0x5b1e7c42, 0x3d0a, 0x4f6b, {0x9e, 0x25, 0x81, 0xc4, 0xa7, 0xd3, 0xe6, 0x10}};

CPcmCaptureSink::CPcmCaptureSink(bool packets) : CBaseFilter(CLSID_PcmCaptureSink), m_packets(packets), m_in(this)
{
    InitializeCriticalSection(&m_dataLock);
}

CPcmCaptureSink::~CPcmCaptureSink()
{
    DeleteCriticalSection(&m_dataLock);
}

HRESULT CPcmCaptureSink::QueryOtherInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMFilterMiscFlags) {
        *ppv = static_cast<IAMFilterMiscFlags*>(this);
        AddRef();
        return S_OK;
    }
    return CBaseFilter::QueryOtherInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CPcmCaptureSink::GetMiscFlags()
{
    // The graph counts renderers to know when every stream has completed.
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

dshow::CBasePin* CPcmCaptureSink::PinAt(int index)
{
    return index == 0 ? &m_in : nullptr;
}

// Returns a copy, so the caller can go on using it while more samples arrive.
std::vector<BYTE> CPcmCaptureSink::Data() const
{
    EnterCriticalSection(&m_dataLock);
    std::vector<BYTE> copy = m_data;
    LeaveCriticalSection(&m_dataLock);
    return copy;
}

std::vector<LONG> CPcmCaptureSink::SampleSizes() const
{
    EnterCriticalSection(&m_dataLock);
    std::vector<LONG> copy = m_sizes;
    LeaveCriticalSection(&m_dataLock);
    return copy;
}

LONG CPcmCaptureSink::Samples() const
{
    EnterCriticalSection(&m_dataLock);
    LONG n = m_samples;
    LeaveCriticalSection(&m_dataLock);
    return n;
}

LONG CPcmCaptureSink::LargestSample() const
{
    EnterCriticalSection(&m_dataLock);
    LONG n = m_largest;
    LeaveCriticalSection(&m_dataLock);
    return n;
}

bool CPcmCaptureSink::EndOfStreamSeen() const
{
    EnterCriticalSection(&m_dataLock);
    bool eos = m_eos;
    LeaveCriticalSection(&m_dataLock);
    return eos;
}

// A completion still waiting belongs to the session that is ending and must not be reported by the
// next Run. The captured data and m_eos are kept.
void CPcmCaptureSink::OnStop()
{
    EnterCriticalSection(&m_dataLock);
    m_completePending = false;
    LeaveCriticalSection(&m_dataLock);
}

void CPcmCaptureSink::OnRun()
{
    // A renderer reports completion only while running; an end seen while paused waits for Run.
    EnterCriticalSection(&m_dataLock);
    // Read and cleared in one locked step, so a pending completion is sent once. The event goes
    // out after the lock is released, so m_dataLock is not held during the call.
    bool pending = m_completePending;
    m_completePending = false;
    LeaveCriticalSection(&m_dataLock);
    if (pending)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CPcmCaptureSink::SignalComplete()
{
    // The state check and the pending flag share the filter lock. Otherwise a change to running
    // that takes this lock could fall between them, and the completion would be lost.
    EnterCriticalSection(Lock());
    bool running = State() == State_Running;
    if (!running) {
        EnterCriticalSection(&m_dataLock);
        m_completePending = true;
        LeaveCriticalSection(&m_dataLock);
    }
    LeaveCriticalSection(Lock());
    if (running)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
}

CPcmCaptureSink::CInput::CInput(CPcmCaptureSink* sink) : CBaseInputPin(sink, L"In"), m_sink(sink)
{
}

HRESULT CPcmCaptureSink::CInput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    // In packet mode any audio type will do, compressed included; otherwise only PCM connects.
    if (m_sink->m_packets)
        return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return IsPcmType(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPcmCaptureSink::CInput::SetMediaType(const AM_MEDIA_TYPE* mt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (SUCCEEDED(hr))
        hr = m_last.Set(*mt);
    return hr;
}

STDMETHODIMP CPcmCaptureSink::CInput::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK, S_FALSE included, means the base did not take the sample, so it must not
    // be recorded.
    if (hr != S_OK)
        return hr;
    BYTE* p = nullptr;
    hr = sample->GetPointer(&p);
    if (FAILED(hr))
        return hr;
    // The length in use, not the buffer's capacity, so the entries in m_sizes add up to the bytes
    // appended to m_data.
    LONG n = sample->GetActualDataLength();
    EnterCriticalSection(&m_sink->m_dataLock);
    m_sink->m_data.insert(m_sink->m_data.end(), p, p + n);
    m_sink->m_sizes.push_back(n);
    ++m_sink->m_samples;
    if (n > m_sink->m_largest)
        m_sink->m_largest = n;
    LeaveCriticalSection(&m_sink->m_dataLock);
    return S_OK;
}

STDMETHODIMP CPcmCaptureSink::CInput::EndOfStream()
{
    HRESULT hr = CBaseInputPin::EndOfStream();
    if (hr != S_OK)
        return hr;
    EnterCriticalSection(&m_sink->m_dataLock);
    m_sink->m_eos = true;
    LeaveCriticalSection(&m_sink->m_dataLock);
    // m_dataLock must be free by now: SignalComplete takes the filter lock first, and holding
    // m_dataLock here would reverse the order.
    m_sink->SignalComplete();
    return S_OK;
}

STDMETHODIMP CPcmCaptureSink::CInput::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    EnterCriticalSection(&m_sink->m_dataLock);
    // A flush cancels an end of stream that came before it, as new data may follow.
    m_sink->m_completePending = false;
    LeaveCriticalSection(&m_sink->m_dataLock);
    return S_OK;
}

}  // namespace audiorig
