#include "audiorig/wm_reader.h"

#include "audiorig/acm_pass_through.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

namespace audiorig {

namespace {

ReaderSwitches g_switches;
HANDLE g_stalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);

}  // namespace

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
    if (m_loaded)
        return E_UNEXPECTED;
    if (m_switches.failLoad)
        return E_FAIL;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x10000000;
    std::vector<uint8_t> data;
    if (ok) {
        data.resize(size_t(size.QuadPart));
        DWORD got = 0;
        ok = data.empty() || (ReadFile(file, data.data(), DWORD(data.size()), &got, nullptr) && got == data.size());
    }
    CloseHandle(file);
    if (!ok)
        return E_FAIL;

    Mp3Stream mp3;
    if (!FindMp3Frames(data.data(), data.size(), &mp3))
        return VFW_E_INVALID_FILE_FORMAT;

    // The type a WM reader gives compressed MP3: MPEGLAYER3WAVEFORMAT.
    MPEGLAYER3WAVEFORMAT wf{};
    wf.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    wf.wfx.nChannels = WORD(mp3.channels);
    wf.wfx.nSamplesPerSec = mp3.rate;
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
    m_file.swap(data);
    m_mp3 = mp3;
    m_path = path;
    m_loaded = true;
    return S_OK;
}

STDMETHODIMP CWmReader::GetCurFile(LPOLESTR* path, AM_MEDIA_TYPE* mt)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    if (!m_loaded)
        return E_FAIL;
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
    size_t largest = 0;
    for (const Mp3Frame& f : m_reader->m_mp3.frames)
        largest = f.size > largest ? f.size : largest;
    if (request->cBuffers < 8)
        request->cBuffers = 8;
    if (request->cbBuffer < LONG(largest))
        request->cbBuffer = LONG(largest);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (SUCCEEDED(hr) && (actual.cbBuffer < LONG(largest) || actual.cBuffers < 1))
        hr = E_FAIL;
    return hr;
}

void CWmReader::COutput::OnThreadStart()
{
    m_next = 0;
    const Mp3Stream& s = m_reader->m_mp3;
    REFERENCE_TIME length = REFERENCE_TIME(s.frames.size()) * s.samplesPerFrame * 10000000 / s.rate;
    DeliverNewSegment(0, length, 1.0);
}

HRESULT CWmReader::COutput::FillBuffer(IMediaSample* sample)
{
    const Mp3Stream& s = m_reader->m_mp3;
    const ReaderSwitches& sw = m_reader->m_switches;
    if (sw.stallAfter >= 0 && m_next == size_t(sw.stallAfter)) {
        SetEvent(g_stalled);
        WaitForSingleObject(StopEvent(), INFINITE);
        return S_FALSE;
    }
    if (sw.errorAfter >= 0 && m_next == size_t(sw.errorAfter)) {
        if (sw.errorCode == EC_ERRORABORT)
            return E_FAIL;
        m_reader->NotifyEvent(sw.errorCode, E_FAIL, 0);
        return S_FALSE;
    }
    if (m_next >= s.frames.size())
        return S_FALSE;
    const Mp3Frame& f = s.frames[m_next];
    BYTE* p = nullptr;
    HRESULT hr = sample->GetPointer(&p);
    if (FAILED(hr))
        return hr;
    if (LONG(f.size) > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(p, m_reader->m_file.data() + f.offset, f.size);
    sample->SetActualDataLength(LONG(f.size));
    REFERENCE_TIME start = REFERENCE_TIME(m_next) * s.samplesPerFrame * 10000000 / s.rate;
    REFERENCE_TIME stop = REFERENCE_TIME(m_next + 1) * s.samplesPerFrame * 10000000 / s.rate;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(m_next == 0);
    ++m_next;
    return S_OK;
}

}  // namespace audiorig
