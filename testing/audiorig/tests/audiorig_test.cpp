// The audio rig's stand-ins and capture sink in real graphs, against the sample files.
#include "audiorig/acm_pass_through.h"
#include "audiorig/graph_events.h"
#include "audiorig/pcm_capture_sink.h"
#include "audiorig/stand_in.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <mmreg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using audiorig::CAcmPassThrough;
using audiorig::CPcmCaptureSink;
using audiorig::GraphEventWindow;
using audiorig::StandInScope;
using audiorig::WaveSubtype;

namespace {

// {D51BD5A1-7548-11CF-A520-0080C77EF58A}
const CLSID kWaveParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

template <class T>
struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { Reset(); }
    void Reset()
    {
        if (p != nullptr)
            p->Release();
        p = nullptr;
    }
    T** Out()
    {
        Reset();
        return &p;
    }
    void** OutV() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The sample files sit beside this program's work folder (T:\audio).
std::string AudioDir()
{
    const char* work = std::getenv("ORV_WORK");
    std::string dir = work != nullptr ? work : "T:\\audiorig_tests";
    size_t cut = dir.find_last_of('\\');
    return (cut == std::string::npos ? dir : dir.substr(0, cut)) + "\\audio";
}

// fixtures.tsv: name, duration, rate, channels, title, artist (what ffprobe read).
std::map<std::string, double> FixtureDurations()
{
    std::map<std::string, double> out;
    std::ifstream in(AudioDir() + "\\fixtures.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name, duration;
        if (std::getline(row, name, '\t') && std::getline(row, duration, '\t'))
            out[name] = std::strtod(duration.c_str(), nullptr);
    }
    return out;
}

// First channel as signed values, whatever the sample width.
std::vector<long> FirstChannel(const std::vector<BYTE>& pcm, const WAVEFORMATEX& wf)
{
    std::vector<long> out;
    unsigned bytes = wf.wBitsPerSample / 8;
    for (size_t at = 0; at + wf.nBlockAlign <= pcm.size(); at += wf.nBlockAlign) {
        const BYTE* s = &pcm[at];
        long v = 0;
        if (bytes == 1)
            v = long(s[0]) - 128;
        else if (bytes == 2)
            v = int16_t(s[0] | (s[1] << 8));
        else if (bytes == 3)
            v = int32_t((uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24)) >> 8;
        out.push_back(v);
    }
    return out;
}

// Frequency from upward zero crossings, measured between the first and the last one.
double ToneHz(const std::vector<long>& v, DWORD rate)
{
    long first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (first < 0)
                first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - first);
}

HRESULT AddByClsid(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name, IBaseFilter** out)
{
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(out));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(*out, name);
    if (FAILED(hr)) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION want, IPin** out)
{
    Ptr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Out());
    if (FAILED(hr))
        return hr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want && FAILED(pin->ConnectedTo(&peer))) {
            *out = pin;
            return S_OK;
        }
        if (peer != nullptr)
            peer->Release();
        pin->Release();
    }
    return E_FAIL;
}

HRESULT Join(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down)
{
    Ptr<IPin> out, in;
    HRESULT hr = FreePin(up, PINDIR_OUTPUT, out.Out());
    if (SUCCEEDED(hr))
        hr = FreePin(down, PINDIR_INPUT, in.Out());
    if (SUCCEEDED(hr))
        hr = graph->Connect(out.p, in.p);
    return hr;
}

// The class of the filter feeding a filter's first input pin.
CLSID UpstreamClass(IBaseFilter* filter)
{
    CLSID clsid = GUID_NULL;
    Ptr<IEnumPins> pins;
    Ptr<IPin> pin, peer;
    if (SUCCEEDED(filter->EnumPins(pins.Out())) && pins->Next(1, pin.Out(), nullptr) == S_OK
        && SUCCEEDED(pin->ConnectedTo(peer.Out()))) {
        PIN_INFO info{};
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
            info.pFilter->GetClassID(&clsid);
            info.pFilter->Release();
        }
    }
    return clsid;
}

class AudioRig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// ---- The ACM stand-in's type check ----

struct TypeCase {
    const char* name;
    GUID subtype;
    WORD tag;
    WORD bits;
    GUID subFormat;  // EXTENSIBLE only
    bool accepted;
};

AM_MEDIA_TYPE* MakeAudioType(const TypeCase& c, std::vector<BYTE>& format)
{
    static AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof mt);
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = c.subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    format.assign(sizeof(WAVEFORMATEXTENSIBLE), 0);
    auto* wf = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format.data());
    wf->Format.wFormatTag = c.tag;
    wf->Format.nChannels = 2;
    wf->Format.nSamplesPerSec = 44100;
    wf->Format.wBitsPerSample = c.bits;
    wf->Format.nBlockAlign = WORD(2 * c.bits / 8);
    wf->Format.nAvgBytesPerSec = 44100u * wf->Format.nBlockAlign;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
        wf->Format.cbSize = 22;
        wf->Samples.wValidBitsPerSample = c.bits;
        wf->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        wf->SubFormat = c.subFormat;
        mt.cbFormat = sizeof(WAVEFORMATEXTENSIBLE);
    } else
        mt.cbFormat = sizeof(WAVEFORMATEX);
    mt.pbFormat = format.data();
    return &mt;
}

TEST_F(AudioRig, AcmStandInPassesPcmAndRefusesCompressedAudio)
{
    const GUID kExtSub = WaveSubtype(WAVE_FORMAT_EXTENSIBLE);
    const TypeCase cases[] = {
        {"pcm_16", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 16, GUID_NULL, true},
        {"pcm_8", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 8, GUID_NULL, true},
        {"extensible_pcm_24", kExtSub, WAVE_FORMAT_EXTENSIBLE, 24, WaveSubtype(WAVE_FORMAT_PCM), true},
        {"extensible_float", kExtSub, WAVE_FORMAT_EXTENSIBLE, 32, WaveSubtype(WAVE_FORMAT_IEEE_FLOAT), false},
        {"mp3", WaveSubtype(WAVE_FORMAT_MPEGLAYER3), WAVE_FORMAT_MPEGLAYER3, 0, GUID_NULL, false},
        {"wma2", WaveSubtype(WAVE_FORMAT_WMAUDIO2), WAVE_FORMAT_WMAUDIO2, 0, GUID_NULL, false},
        {"pcm_subtype_mp3_tag", MEDIASUBTYPE_PCM, WAVE_FORMAT_MPEGLAYER3, 16, GUID_NULL, false},
    };
    StandInScope scope;
    ASSERT_EQ(S_OK, scope.Register(CLSID_ACMWrapper, &CAcmPassThrough::Create));
    {
        // The platform's class id now yields the stand-in.
        Ptr<IBaseFilter> acm;
        LONG before = audiorig::LiveStandIns();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, acm.OutV()));
        EXPECT_EQ(before + 1, audiorig::LiveStandIns());
        Ptr<IPin> in;
        ASSERT_EQ(S_OK, FreePin(acm.p, PINDIR_INPUT, in.Out()));
        for (const TypeCase& c : cases) {
            std::vector<BYTE> format;
            EXPECT_EQ(c.accepted ? S_OK : S_FALSE, in->QueryAccept(MakeAudioType(c, format))) << c.name;
        }
        // Unconnected, the output offers nothing to connect with.
        Ptr<IPin> out;
        ASSERT_EQ(S_OK, FreePin(acm.p, PINDIR_OUTPUT, out.Out()));
        std::vector<BYTE> format;
        EXPECT_EQ(S_FALSE, out->QueryAccept(MakeAudioType(cases[0], format)));
    }
    EXPECT_EQ(0, scope.End());

    // Revoked: the class id gives the platform's own filter again, which is no stand-in.
    LONG before = audiorig::LiveStandIns();
    Ptr<IBaseFilter> platform;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, platform.OutV()));
    EXPECT_EQ(before, audiorig::LiveStandIns());
}

// ---- Whole graphs to the capture sink ----

struct WavCase {
    const char* file;
    WORD channels;
    WORD bits;
};

TEST_F(AudioRig, WaveChainDeliversTheWholeToneToTheSink)
{
    const WavCase cases[] = {
        {"tone_44k16s.wav", 2, 16},
        {"tone_22k16m.wav", 1, 16},
        {"tone_44k8m.wav", 1, 8},
        {"tone_48k24s_ext.wav", 2, 24},
    };
    std::map<std::string, double> durations = FixtureDurations();
    ASSERT_FALSE(durations.empty()) << "no fixture table in " << AudioDir();

    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(1u, durations.count(c.file));
        StandInScope scope;
        ASSERT_EQ(S_OK, scope.Register(CLSID_ACMWrapper, &CAcmPassThrough::Create));
        Ptr<CPcmCaptureSink> sinkRef;
        sinkRef.p = dshow::CreateObject<CPcmCaptureSink>();
        CPcmCaptureSink* sink = sinkRef.p;
        {
            Ptr<IGraphBuilder> graph;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                             graph.OutV()));
            Ptr<IMediaControl> control;
            Ptr<IMediaEventEx> events;
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.OutV()));
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.OutV()));

            Ptr<IBaseFilter> source, parser, acm;
            ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_AsyncReader, L"File Source (Async) Filter", source.Out()));
            Ptr<IFileSourceFilter> load;
            ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, load.OutV()));
            std::wstring path = Widen(AudioDir() + "\\" + c.file);
            ASSERT_EQ(S_OK, load->Load(path.c_str(), nullptr));
            ASSERT_EQ(S_OK, AddByClsid(graph.p, kWaveParser, L"Wave Parser", parser.Out()));
            ASSERT_EQ(S_OK, Join(graph.p, source.p, parser.p));
            ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_ACMWrapper, L"ACM Wrapper", acm.Out()));
            ASSERT_EQ(S_OK, Join(graph.p, parser.p, acm.p));
            ASSERT_EQ(S_OK, graph->AddFilter(sink, L"PCM Capture"));
            ASSERT_EQ(S_OK, Join(graph.p, acm.p, sink));
            // The sink is fed by the stand-in, with nothing put in between.
            EXPECT_EQ(CLSID_ACMWrapper, UpstreamClass(sink));
            EXPECT_EQ(kWaveParser, UpstreamClass(acm.p));

            GraphEventWindow window(events.p);
            ASSERT_TRUE(window.Attached());
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            EXPECT_EQ(EC_COMPLETE, window.WaitFor({EC_COMPLETE, EC_ERRORABORT, EC_USERABORT}));
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
        }
        const WAVEFORMATEX* wf = sink->Format();
        ASSERT_NE(nullptr, wf);
        EXPECT_EQ(c.channels, wf->nChannels);
        EXPECT_EQ(c.bits, wf->wBitsPerSample);
        EXPECT_TRUE(sink->EndOfStreamSeen());
        std::vector<BYTE> pcm = sink->Data();
        double expected = durations[c.file] * wf->nAvgBytesPerSec;
        EXPECT_NEAR(expected, double(pcm.size()), wf->nBlockAlign) << "samples " << sink->Samples();
        EXPECT_NEAR(1000.0, ToneHz(FirstChannel(pcm, *wf), wf->nSamplesPerSec), 10.0);
        sinkRef.Reset();
        EXPECT_EQ(0, scope.End());
    }
}

}  // namespace
