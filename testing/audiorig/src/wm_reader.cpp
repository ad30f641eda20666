/*
 * A source filter that answers to the WM ASF Reader's class id, loads an ASF or MP3 file whole and
 * pushes its compressed audio out of one pin. Load picks the parser, and LoadAsf or LoadMp3 fills
 * m_type, m_packets and m_payload, which the pin reads while streaming. The pin appears only after
 * a successful Load. Global switches, copied by each reader at construction, make it fail the
 * load, stall, or raise an error at a chosen packet.
 */
#include "audiorig/wm_reader.h"

#include "audiorig/acm_pass_through.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

namespace audiorig {

namespace {

ReaderSwitches g_switches;
// Manual reset: once a reader stalls, this stays signalled until the switches are set again.
HANDLE g_stalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);

}  // namespace

// Call this before the reader is created, since existing readers keep their own copy. Resetting
// the event keeps an earlier stall from satisfying the next wait.
void SetReaderSwitches(const ReaderSwitches& switches)
{
    g_switches = switches;
    ResetEvent(g_stalled);
}

HANDLE ReaderStalled()
{
    return g_stalled;
}

CWmReader::CWmReader() : CBaseFilter(CLSID_WMAsfReader), m_switches(g_switches), m_out(this)
{
}

HRESULT CWmReader::Create(REFIID riid, void** ppv)
{
    auto* reader = dshow::CreateObject<CWmReader>();
    HRESULT hr = reader->QueryInterface(riid, ppv);
    // Drops the creation reference, leaving only the caller's; if the query failed, the reader is
    // destroyed here.
    reader->Release();
    return hr;
}

HRESULT CWmReader::QueryOtherInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IFileSourceFilter) {
        *ppv = static_cast<IFileSourceFilter*>(this);
        AddRef();
        return S_OK;
    }
    return CBaseFilter::QueryOtherInterface(riid, ppv);
}

dshow::CBasePin* CWmReader::PinAt(int index)
{
    return index == 0 && m_loaded ? &m_out : nullptr;
}

STDMETHODIMP CWmReader::Load(LPCOLESTR path, const AM_MEDIA_TYPE*)
{
    if (path == nullptr)
        return E_POINTER;
    // A reader takes one file in its life. A failed Load leaves m_loaded false, so it may be tried
    // again.
    if (m_loaded)
        return E_UNEXPECTED;
    if (m_switches.failLoad)
        return E_FAIL;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    // Files of 256 MB or more are refused, which also keeps the size within the DWORD that
    // ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x10000000;
    std::vector<uint8_t> data;
    if (ok) {
        data.resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and is turned down below, as neither parser accepts it.
        ok = data.empty() || (ReadFile(file, data.data(), DWORD(data.size()), &got, nullptr) && got == data.size());
    }
    CloseHandle(file);
    if (!ok)
        return E_FAIL;

    // This error stands when neither parser knows the file. ASF goes first because it starts with
    // an exact 16-byte id.
    HRESULT hr = VFW_E_INVALID_FILE_FORMAT;
    AsfAudio asf;
    Mp3Stream mp3;
    if (ReadAsfAudio(data.data(), data.size(), &asf))
        hr = LoadAsf(asf);
    else if (FindMp3Frames(data.data(), data.size(), &mp3))
        hr = LoadMp3(data, mp3);
    if (FAILED(hr))
        return hr;
    m_path = path;
    m_loaded = true;
    return S_OK;
}

HRESULT CWmReader::LoadMp3(std::vector<uint8_t>& file, const Mp3Stream& mp3)
{
    // The type a WM reader gives compressed MP3: MPEGLAYER3WAVEFORMAT.
    MPEGLAYER3WAVEFORMAT wf{};
    wf.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    wf.wfx.nChannels = WORD(mp3.channels);
    wf.wfx.nSamplesPerSec = mp3.rate;
    // Bits to bytes: 128000 bits a second become 16000.
    wf.wfx.nAvgBytesPerSec = mp3.firstBitrate / 8;
    wf.wfx.nBlockAlign = 1;
    wf.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    wf.wID = MPEGLAYER3_ID_MPEG;
    wf.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    wf.nBlockSize = WORD(mp3.frames[0].size);
    wf.nFramesPerBlock = 1;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = WaveSubtype(WAVE_FORMAT_MPEGLAYER3);
    mt.bFixedSizeSamples = FALSE;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof wf;
    mt.pbFormat = reinterpret_cast<BYTE*>(&wf);
    HRESULT hr = m_type.Set(mt);
    if (FAILED(hr))
        return hr;
    m_packets.clear();
    for (size_t i = 0; i < mp3.frames.size(); ++i) {
        // Times are in 100 ns units, worked out from the frame index so that rounding does not add
        // up. With 1152 samples at 44100 Hz, frame 1 starts at 11520000000 / 44100 = 261224,
        // exactly where frame 0 stops.
        const REFERENCE_TIME start = REFERENCE_TIME(i) * mp3.samplesPerFrame * 10000000 / mp3.rate;
        const REFERENCE_TIME stop = REFERENCE_TIME(i + 1) * mp3.samplesPerFrame * 10000000 / mp3.rate;
        m_packets.push_back({mp3.frames[i].offset, mp3.frames[i].size, start, stop});
    }
    // Takes over the file's bytes without copying them. The packet offsets count from the start of
    // the file, so it must be kept whole, tags included.
    m_payload.swap(file);
    return S_OK;
}

HRESULT CWmReader::LoadAsf(AsfAudio& asf)
{
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(asf.format.data());
    // cbSize may be read only once a whole WAVEFORMATEX is known to be there. A zero byte rate is
    // refused because it is a divisor below.
    if (asf.format.size() < sizeof(WAVEFORMATEX) || sizeof(WAVEFORMATEX) + wf->cbSize > asf.format.size()
        || wf->nAvgBytesPerSec == 0)
        return VFW_E_INVALID_FILE_FORMAT;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = WaveSubtype(wf->wFormatTag);
    mt.bFixedSizeSamples = FALSE;
    mt.lSampleSize = wf->nBlockAlign;
    mt.formattype = FORMAT_WaveFormatEx;
    // Only the structure and the extra bytes cbSize claims are passed on, even if the file's block
    // is longer.
    mt.cbFormat = ULONG(sizeof(WAVEFORMATEX) + wf->cbSize);
    mt.pbFormat = asf.format.data();
    HRESULT hr = m_type.Set(mt);
    if (FAILED(hr))
        return hr;
    m_packets.clear();
    for (size_t i = 0; i < asf.objects.size(); ++i) {
        const AsfObject& o = asf.objects[i];
        // One millisecond is 10000 units. An object normally stops where the next one starts; a
        // last object of 5000 bytes at 20000 bytes a second gets 2500000 units, a quarter of a
        // second.
        const REFERENCE_TIME start = REFERENCE_TIME(o.timeMs) * 10000;
        // The last object lasts as long as its bytes at the stream's rate.
        const REFERENCE_TIME stop = i + 1 < asf.objects.size()
                                        ? REFERENCE_TIME(asf.objects[i + 1].timeMs) * 10000
                                        : start + REFERENCE_TIME(o.size) * 10000000 / wf->nAvgBytesPerSec;
        m_packets.push_back({o.offset, o.size, start, stop});
    }
    m_payload.swap(asf.data);
    return S_OK;
}

STDMETHODIMP CWmReader::GetCurFile(LPOLESTR* path, AM_MEDIA_TYPE* mt)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    if (!m_loaded)
        return E_FAIL;
    // One more character for the terminating null, which the copy below includes. The caller frees
    // the path with CoTaskMemFree.
    size_t bytes = (m_path.size() + 1) * sizeof(wchar_t);
    *path = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*path == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(*path, m_path.c_str(), bytes);
    if (mt != nullptr)
        return dshow::CopyMediaType(mt, &m_type);
    return S_OK;
}

CWmReader::COutput::COutput(CWmReader* reader) : CPushPin(reader, L"Raw Audio 0"), m_reader(reader)
{
}

HRESULT CWmReader::COutput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    // Only the loaded file's own type connects, the same one GetMediaType offers.
    return dshow::SameMediaType(*mt, m_reader->m_type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CWmReader::COutput::GetMediaType(int position, dshow::CMediaType* mt)
{
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_reader->m_type);
}

HRESULT CWmReader::COutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // FillBuffer puts a whole packet into one sample, so a buffer has to hold the largest.
    size_t largest = 0;
    for (const Packet& p : m_reader->m_packets)
        largest = p.size > largest ? p.size : largest;
    if (request->cBuffers < 8)
        request->cBuffers = 8;
    if (request->cbBuffer < LONG(largest))
        request->cbBuffer = LONG(largest);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    // An allocator may grant less than was asked, so the actual size is what counts.
    if (SUCCEEDED(hr) && (actual.cbBuffer < LONG(largest) || actual.cBuffers < 1))
        hr = E_FAIL;
    return hr;
}

// Starts again from the first packet whenever the thread starts, with a segment running from 0 to
// the last packet's stop time.
void CWmReader::COutput::OnThreadStart()
{
    m_next = 0;
    const std::vector<Packet>& packets = m_reader->m_packets;
    DeliverNewSegment(0, packets.empty() ? 0 : packets.back().stop, 1.0);
}

HRESULT CWmReader::COutput::FillBuffer(IMediaSample* sample)
{
    const std::vector<Packet>& packets = m_reader->m_packets;
    const ReaderSwitches& sw = m_reader->m_switches;
    // Tells the test that the stall was reached, then blocks until the pin is asked to stop. With
    // stallAfter at 3, packets 0 to 2 go out and the fourth call hangs. A negative value turns
    // this off.
    if (sw.stallAfter >= 0 && m_next == size_t(sw.stallAfter)) {
        SetEvent(g_stalled);
        WaitForSingleObject(StopEvent(), INFINITE);
        return S_FALSE;
    }
    if (sw.errorAfter >= 0 && m_next == size_t(sw.errorAfter)) {
        // For EC_ERRORABORT the fill itself fails and no event is sent from here. Other codes are
        // sent to the graph, and the stream then ends as it does after the last packet.
        if (sw.errorCode == EC_ERRORABORT)
            return E_FAIL;
        m_reader->NotifyEvent(sw.errorCode, E_FAIL, 0);
        return S_FALSE;
    }
    if (m_next >= packets.size())
        return S_FALSE;
    const Packet& f = packets[m_next];
    BYTE* p = nullptr;
    HRESULT hr = sample->GetPointer(&p);
    if (FAILED(hr))
        return hr;
    if (LONG(f.size) > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(p, m_reader->m_payload.data() + f.offset, f.size);
    sample->SetActualDataLength(LONG(f.size));
    // SetTime takes pointers to non-const values, so the packet's times are copied first.
    REFERENCE_TIME start = f.start, stop = f.stop;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Only the first packet after a start is marked as a break in the stream.
    sample->SetDiscontinuity(m_next == 0);
    ++m_next;
    return S_OK;
}

}  // namespace audiorig
