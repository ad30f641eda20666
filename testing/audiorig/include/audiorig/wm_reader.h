// The "WM ASF Reader" stand-in: sends a file's compressed audio as it lies in the file.
// ASF: the audio stream's media objects, typed by its WAVEFORMATEX. MP3: the frames without ID3
// tags, as MEDIASUBTYPE_MP3. Other files: VFW_E_INVALID_FILE_FORMAT.
#pragma once

#include "audiorig/asf_objects.h"
#include "audiorig/mp3_frames.h"
#include "audiorig/stand_in.h"
#include "jobs/dshow/ds_filter.h"
#include "jobs/dshow/ds_push_pin.h"

#include <evcode.h>

#include <string>
#include <vector>

namespace audiorig {

// Faults a test makes the reader show; they apply to readers created after they are set.
struct ReaderSwitches {
    bool failLoad = false;      // Load answers E_FAIL
    long errorAfter = -1;       // after this many samples: the error event below, then the end
    long errorCode = EC_ERRORABORT;  // EC_ERRORABORT or EC_STREAM_ERROR_STOPPED
    long stallAfter = -1;       // after this many samples: no more data until the graph stops
};
void SetReaderSwitches(const ReaderSwitches& switches);
// Set when a reader has stalled; cleared by SetReaderSwitches.
HANDLE ReaderStalled();

class CWmReader : public dshow::CBaseFilter, public IFileSourceFilter {
public:
    CWmReader();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBaseFilter::Release(); }

    STDMETHODIMP Load(LPCOLESTR path, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* path, AM_MEDIA_TYPE* mt) override;

    int PinCount() override { return m_loaded ? 1 : 0; }
    dshow::CBasePin* PinAt(int index) override;

    // For StandInScope::Register(CLSID_WMAsfReader, ...).
    static HRESULT Create(REFIID riid, void** ppv);

protected:
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;

private:
    class COutput : public dshow::CPushPin {
    public:
        explicit COutput(CWmReader* reader);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
        HRESULT FillBuffer(IMediaSample* sample) override;
        void OnThreadStart() override;

    private:
        CWmReader* m_reader;
        size_t m_next = 0;
    };

    // One sample to send: bytes of m_payload and its times.
    struct Packet {
        size_t offset, size;
        REFERENCE_TIME start, stop;
    };
    HRESULT LoadMp3(std::vector<uint8_t>& file, const Mp3Stream& mp3);
    HRESULT LoadAsf(AsfAudio& asf);

    std::wstring m_path;
    bool m_loaded = false;
    std::vector<uint8_t> m_payload;
    std::vector<Packet> m_packets;
    ReaderSwitches m_switches;
    dshow::CMediaType m_type;
    COutput m_out;
    LiveCount m_live;
};

}  // namespace audiorig
