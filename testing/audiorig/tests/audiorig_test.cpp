// The audio rig's stand-ins and capture sink in real graphs, against the sample files.
#include "audiorig/acm_pass_through.h"
#include "audiorig/graph_build.h"
#include "audiorig/graph_events.h"
#include "audiorig/pcm_capture_sink.h"
#include "audiorig/stand_in.h"
#include "audiorig/wm_reader.h"
#include "audiorig/wma_decoder_dmo.h"

#include <gtest/gtest.h>

#include <dmodshow.h>
#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using audiorig::CAcmPassThrough;
using audiorig::AddByClsid;
using audiorig::AddDmoDecoder;
using audiorig::FreePin;
using audiorig::Join;
using audiorig::kMp3Decoder;
using audiorig::kMp3Dmo;
using audiorig::kWaveParser;
using audiorig::Ptr;
using audiorig::UpstreamClass;
using audiorig::CPcmCaptureSink;
using audiorig::GraphEventWindow;
using audiorig::CWmReader;
using audiorig::ReaderSwitches;
using audiorig::StandInScope;
using audiorig::WaveSubtype;

namespace {

// Each char becomes one wchar_t with no code page conversion, so the result is right only for
// ASCII text. The fixture names are ASCII; the work folder's path has to be as well.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The sample files sit beside this program's work folder (T:\audio).
std::string AudioDir()
{
    // The last path component is swapped for "audio": the fallback T:\audiorig_tests is cut at
    // index 2, leaving "T:", and gives T:\audio. A value that ends in a backslash loses only that
    // backslash, so "audio" is then looked for inside the folder instead of beside it. With no
    // backslash at all, the whole value is kept and "\audio" is added.
    const char* work = std::getenv("ORV_WORK");
    std::string dir = work != nullptr ? work : "T:\\audiorig_tests";
    size_t cut = dir.find_last_of('\\');
    return (cut == std::string::npos ? dir : dir.substr(0, cut)) + "\\audio";
}

// fixtures.tsv: name, duration, rate, channels, title, artist (what ffprobe read).
std::map<std::string, double> FixtureDurations()
{
    // A table that can't be opened gives an empty map, not an error, so the caller has to check
    // for that before it trusts a lookup.
    std::map<std::string, double> out;
    std::ifstream in(AudioDir() + "\\fixtures.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name, duration;
        // Only the first two columns are read. A line without a second field is skipped, and a
        // duration that isn't a number is stored as 0.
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
    // Steps by whole sample frames and drops a partial frame at the end. nBlockAlign must not be
    // zero, or the position would never advance. A width other than 8, 16 or 24 bits yields zeros,
    // which ToneHz turns into 0 Hz.
    for (size_t at = 0; at + wf.nBlockAlign <= pcm.size(); at += wf.nBlockAlign) {
        const BYTE* s = &pcm[at];
        long v = 0;
        // 8-bit PCM is unsigned with silence at 128, so it is shifted to centre on zero. The
        // 24-bit case puts its three bytes in the top of a 32-bit word and shifts back down by 8
        // to carry the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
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

// Frequency from upward crossings, measured between the first and the last one. A crossing
// counts only after the signal has swung past a tenth of its peak both ways, so that a
// decoder's near-silent start and end (encoder delay and padding) add none.
double ToneHz(const std::vector<long>& v, DWORD rate)
{
    long peak = 0;
    for (long x : v)
        peak = std::max(peak, std::labs(x));
    // The band scales with the peak, so the measurement doesn't depend on sample width or volume.
    // For pure silence the band is 0, no value lies below it, and no crossing is counted.
    long band = peak / 10;
    long first = -1, last = -1, crossings = 0;
    bool low = false;
    for (size_t i = 0; i < v.size(); ++i) {
        // A crossing is armed by a swing below the negative band and fires on the next value above
        // the positive one. Values in between change nothing, so small ripples around zero can't
        // count twice.
        if (v[i] < -band)
            low = true;
        else if (low && v[i] > band) {
            low = false;
            if (first < 0)
                first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    // With fewer than two crossings there is no full period to measure, and first would equal last
    // in the division below.
    if (crossings < 2)
        return 0;
    // N crossings enclose N-1 periods. For example, 11 crossings from sample 100 to sample 541 at
    // 44100 Hz give 10 * 44100 / 441 = 1000 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

// Gives each test a single-threaded COM apartment on the test's own thread. Interface pointers
// must therefore be gone by the end of the test body, before CoUninitialize runs, and long waits
// on this thread have to pump messages.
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
    // Decides between S_OK and S_FALSE as the expected answer of QueryAccept.
    bool accepted;
};

// Returns a static media type whose pbFormat points into the caller's vector. The result holds
// only until the next call or until that vector changes or dies, and it must not be freed as a
// task-allocated type.
AM_MEDIA_TYPE* MakeAudioType(const TypeCase& c, std::vector<BYTE>& format)
{
    static AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof mt);
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = c.subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    // The buffer always has room for the extensible form, while cbFormat further down announces
    // only as much of it as the tag calls for.
    format.assign(sizeof(WAVEFORMATEXTENSIBLE), 0);
    auto* wf = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format.data());
    wf->Format.wFormatTag = c.tag;
    wf->Format.nChannels = 2;
    wf->Format.nSamplesPerSec = 44100;
    wf->Format.wBitsPerSample = c.bits;
    // For 24 bits this is 2 * 24 / 8 = 6 bytes a frame and so 264600 bytes a second. The
    // compressed cases pass 0 bits, which leaves both fields 0.
    wf->Format.nBlockAlign = WORD(2 * c.bits / 8);
    wf->Format.nAvgBytesPerSec = 44100u * wf->Format.nBlockAlign;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
        // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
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

TEST_F(AudioRig, AcmStandInPassesPcmAndFloatAndRefusesCompressedAudio)
{
    const GUID kExtSub = WaveSubtype(WAVE_FORMAT_EXTENSIBLE);
    // The two refused rows with a PCM or float subtype carry a tag that contradicts it: subtype
    // and format tag have to agree, and neither is enough alone. In the extensible rows the
    // subtype only repeats the extensible tag, and SubFormat tells PCM from float.
    const TypeCase cases[] = {
        {"pcm_16", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 16, GUID_NULL, true},
        {"pcm_8", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 8, GUID_NULL, true},
        {"extensible_pcm_24", kExtSub, WAVE_FORMAT_EXTENSIBLE, 24, WaveSubtype(WAVE_FORMAT_PCM), true},
        {"float_32", MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 32, GUID_NULL, true},
        {"extensible_float", kExtSub, WAVE_FORMAT_EXTENSIBLE, 32, WaveSubtype(WAVE_FORMAT_IEEE_FLOAT), true},
        {"float_subtype_pcm_tag", MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_PCM, 32, GUID_NULL, false},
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
        // This is the 16-bit PCM type the input has just accepted, so the refusal comes from the
        // missing input connection and not from the type.
        EXPECT_EQ(S_FALSE, out->QueryAccept(MakeAudioType(cases[0], format)));
    }
    // The inner block has ended by now, so the filter and its pins are released before End is
    // asked for its result.
    EXPECT_EQ(0, scope.End());

    // Revoked: the class id gives the platform's own filter again, which is no stand-in.
    LONG before = audiorig::LiveStandIns();
    Ptr<IBaseFilter> platform;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, platform.OutV()));
    EXPECT_EQ(before, audiorig::LiveStandIns());
}

// ---- Whole graphs to the capture sink ----

enum class Chain { WaveParser, Mp3Decoder, Mp3Dmo, WmaDmo };

// Takes copies of what the sink saw, so a test can look at them after the graph and the sink are
// gone. An event of 0 means that none was recorded.
struct Captured {
    long event = 0;
    bool endOfStream = false;
    WAVEFORMATEX format{};
    std::vector<BYTE> pcm;
};

// Pumps this thread's messages until the handle is set; false when the guard ran out.
bool PumpUntil(HANDLE h, DWORD guardMs = 60000)
{
    DWORD start = GetTickCount();
    for (;;) {
        // If the guard has already run out, this unsigned subtraction wraps to a huge value, but
        // the check that follows returns before it is used. Unsigned tick differences also stay
        // right when GetTickCount itself wraps.
        DWORD left = guardMs - (GetTickCount() - start);
        if (GetTickCount() - start >= guardMs)
            return false;
        DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, left, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        // With one handle, WAIT_OBJECT_0 + 1 means that messages are waiting. A timeout or a
        // failed wait ends here as false.
        if (r != WAIT_OBJECT_0 + 1)
            return false;
        MSG msg;
        // The queue is emptied completely, because MsgWaitForMultipleObjects wakes for new input
        // only and wouldn't report messages left over from an earlier look.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// Builds source -> decoder -> "ACM Wrapper" (the stand-in) -> sink the way the program does,
// runs it and takes the events at a notify window on this thread.
// stallStop: wait for the reader's stall instead of an event, then stop the graph mid-stream.
void RunToSink(const std::string& file, Chain chain, Captured* got, bool stallStop = false)
{
    StandInScope scope;
    ASSERT_EQ(S_OK, scope.Register(CLSID_ACMWrapper, &CAcmPassThrough::Create));
    ASSERT_EQ(S_OK, scope.Register(CLSID_WMAsfReader, &CWmReader::Create));
    ASSERT_EQ(S_OK, scope.Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
    // Held outside the graph's block so that the format and the bytes can still be read once the
    // graph has been released.
    Ptr<CPcmCaptureSink> sink;
    sink.p = dshow::CreateObject<CPcmCaptureSink>();
    {
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.OutV()));
        Ptr<IMediaControl> control;
        Ptr<IMediaEventEx> events;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.OutV()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.OutV()));

        Ptr<IBaseFilter> source, decoder, acm;
        bool wave = chain == Chain::WaveParser;
        // Only the WAV chain reads through the platform's file source. The other three get
        // CWmReader, which the scope has registered for the reader's class id.
        ASSERT_EQ(S_OK, AddByClsid(graph.p, wave ? CLSID_AsyncReader : CLSID_WMAsfReader,
                                   wave ? L"File Source (Async) Filter" : L"WM ASF Reader", source.Out()));
        Ptr<IFileSourceFilter> load;
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, load.OutV()));
        std::wstring path = Widen(AudioDir() + "\\" + file);
        // The file is loaded before anything is joined, because the reader has no pin to connect
        // until a load has succeeded.
        ASSERT_EQ(S_OK, load->Load(path.c_str(), nullptr));
        if (chain == Chain::WaveParser)
            ASSERT_EQ(S_OK, AddByClsid(graph.p, kWaveParser, L"Wave Parser", decoder.Out()));
        else if (chain == Chain::Mp3Decoder)
            ASSERT_EQ(S_OK, AddByClsid(graph.p, kMp3Decoder, L"MPEG Layer-3 Decoder", decoder.Out()));
        else if (chain == Chain::Mp3Dmo)
            ASSERT_EQ(S_OK, AddDmoDecoder(graph.p, kMp3Dmo, L"MP3 Decoder DMO", decoder.Out()));
        else
            ASSERT_EQ(S_OK, AddDmoDecoder(graph.p, audiorig::CLSID_WmaDecoderDmo, L"WMA Decoder DMO", decoder.Out()));
        ASSERT_EQ(S_OK, Join(graph.p, source.p, decoder.p));
        ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_ACMWrapper, L"ACM Wrapper", acm.Out()));
        ASSERT_EQ(S_OK, Join(graph.p, decoder.p, acm.p));
        ASSERT_EQ(S_OK, graph->AddFilter(sink.p, L"PCM Capture"));
        ASSERT_EQ(S_OK, Join(graph.p, acm.p, sink.p));
        // Nothing was put in between: the sink hangs on the stand-in, the stand-in on the decoder.
        EXPECT_EQ(CLSID_ACMWrapper, UpstreamClass(sink.p));
        // The decoder is asked for its own class id, so one comparison serves both plain filters
        // and those added through AddDmoDecoder.
        CLSID decoderClass = GUID_NULL;
        decoder->GetClassID(&decoderClass);
        EXPECT_EQ(decoderClass, UpstreamClass(acm.p));

        // Attached before Run, so that events reach this window from the start of the stream, and
        // declared after the event interface, so that it goes away first.
        GraphEventWindow window(events.p);
        ASSERT_TRUE(window.Attached());
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        if (stallStop) {
            // A stalled stream is expected to send no event, so the wait is on the reader's
            // handle. Pumping keeps this thread's windows and COM calls served in the meantime.
            ASSERT_TRUE(PumpUntil(audiorig::ReaderStalled()));
            // Stop must reach the push thread waiting in the reader and end it.
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
            // Keeps the first nonzero code and leaves 0 if the window saw nothing, so an
            // unexpected event of any kind shows up in the result.
            for (const audiorig::GraphEvent& e : window.Seen())
                got->event = got->event != 0 ? got->event : e.code;
        } else {
            // The error codes are awaited along with completion, so a broken stream is reported by
            // its own code.
            got->event = window.WaitFor({EC_COMPLETE, EC_ERRORABORT, EC_USERABORT, EC_STREAM_ERROR_STOPPED});
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
        }
    }
    ASSERT_NE(nullptr, sink->Format());
    // Copies only the base WAVEFORMATEX part. For the extensible WAV file the extra fields are
    // dropped, and the checks don't need them.
    got->format = *sink->Format();
    got->endOfStream = sink->EndOfStreamSeen();
    got->pcm = sink->Data();
    // The captured data has to be copied out before this. It drops the last object held here,
    // ahead of the check on End.
    sink.Reset();
    EXPECT_EQ(0, scope.End());
}

// One file and decoder chain, with the channel count and sample rate that must arrive at the sink.
struct GraphCase {
    const char* file;
    Chain chain;
    WORD channels;
    DWORD rate;
};

// Checks each chain for length and content: the byte count shows that nothing was lost or
// repeated, and the measured frequency shows that the bytes were decoded in the right format.
TEST_F(AudioRig, GraphsDeliverTheWholeToneToTheSink)
{
    const GraphCase cases[] = {
        {"tone_44k16s.wav", Chain::WaveParser, 2, 44100},
        {"tone_22k16m.wav", Chain::WaveParser, 1, 22050},
        {"tone_44k8m.wav", Chain::WaveParser, 1, 44100},
        {"tone_48k24s_ext.wav", Chain::WaveParser, 2, 48000},
        {"cbr_id3v23.mp3", Chain::Mp3Decoder, 2, 44100},
        {"cbr_id3v24.mp3", Chain::Mp3Decoder, 2, 44100},
        {"cbr_id3v22.mp3", Chain::Mp3Decoder, 2, 44100},
        {"vbr.mp3", Chain::Mp3Decoder, 2, 44100},
        {"mpeg2_22k.mp3", Chain::Mp3Decoder, 1, 22050},
        // Wine's MP3 DMO behind the DMO wrapper ends an MPEG-2 stream after its first 1152
        // samples, so the 22.05-kHz file runs through the decoder filter only.
        {"cbr_id3v23.mp3", Chain::Mp3Dmo, 2, 44100},
        {"vbr.mp3", Chain::Mp3Dmo, 2, 44100},
        {"cbr_id3v22.mp3", Chain::Mp3Dmo, 2, 44100},
        {"tone_wmav2.wma", Chain::WmaDmo, 2, 44100},
        {"tone_wmav1.wma", Chain::WmaDmo, 2, 44100},
    };
    std::map<std::string, double> durations = FixtureDurations();
    ASSERT_FALSE(durations.empty()) << "no fixture table in " << AudioDir();

    for (const GraphCase& c : cases) {
        // Some MP3 files run through both decoders, so the trace names the chain as well as the
        // file.
        SCOPED_TRACE(std::string(c.file) + (c.chain == Chain::Mp3Dmo ? " via the MP3 DMO" : ""));
        // The lookup further down uses operator[], which would quietly insert a duration of 0 for
        // a name the table lacks.
        ASSERT_EQ(1u, durations.count(c.file));
        Captured got;
        // The counter runs on across cases, so each case compares against its own baseline: one
        // more for a WMA chain, no change for the others.
        const LONG wmaMade = audiorig::CWmaDecoderDmo::Made();
        RunToSink(c.file, c.chain, &got);
        if (HasFatalFailure())
            return;
        // The DMO wrapper took the WMA stand-in by its class id.
        EXPECT_EQ(c.chain == Chain::WmaDmo ? wmaMade + 1 : wmaMade, audiorig::CWmaDecoderDmo::Made());
        EXPECT_EQ(EC_COMPLETE, got.event);
        EXPECT_TRUE(got.endOfStream);
        const WAVEFORMATEX& wf = got.format;
        EXPECT_EQ(c.channels, wf.nChannels);
        EXPECT_EQ(c.rate, wf.nSamplesPerSec);
        // Within one packet of what ffprobe measured: a sample frame for WAV, an MPEG frame
        // (1152 samples at most) for MP3, a WMA frame (2048 samples at 44.1 kHz) for WMA.
        double packet = c.chain == Chain::WaveParser ? wf.nBlockAlign
                        : c.chain == Chain::WmaDmo   ? 2048.0 * wf.nBlockAlign
                                                     : 1152.0 * wf.nBlockAlign;
        EXPECT_NEAR(durations[c.file] * wf.nAvgBytesPerSec, double(got.pcm.size()), packet);
        EXPECT_NEAR(1000.0, ToneHz(FirstChannel(got.pcm, wf), wf.nSamplesPerSec), 10.0);
    }
}

// ---- The reader stand-in on its own ----

TEST_F(AudioRig, ReaderRefusesWhatIsNoCompressedAudio)
{
    // The WAV file is a valid one that the WaveParser chain plays; this reader must still refuse
    // it, since it takes compressed audio only. A missing file has to keep its Win32 error and not
    // be reported as a bad format.
    struct {
        const char* file;
        HRESULT expected;
    } const cases[] = {
        {"noise.mp3", VFW_E_INVALID_FILE_FORMAT},
        {"empty.wav", VFW_E_INVALID_FILE_FORMAT},
        {"tone_44k16s.wav", VFW_E_INVALID_FILE_FORMAT},
        {"missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    StandInScope scope;
    ASSERT_EQ(S_OK, scope.Register(CLSID_WMAsfReader, &CWmReader::Create));
    for (const auto& c : cases) {
        Ptr<IFileSourceFilter> reader;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSourceFilter,
                                         reader.OutV()));
        std::wstring path = Widen(AudioDir() + "\\" + c.file);
        EXPECT_EQ(c.expected, reader->Load(path.c_str(), nullptr)) << c.file;
        // A reader that failed to load offers no pin to connect.
        Ptr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, reader->QueryInterface(IID_IBaseFilter, filter.OutV()));
        Ptr<IEnumPins> pins;
        Ptr<IPin> pin;
        ASSERT_EQ(S_OK, filter->EnumPins(pins.Out()));
        // S_FALSE means that fewer pins came back than the one asked for. The count pointer may be
        // null only because a single pin is requested.
        EXPECT_EQ(S_FALSE, pins->Next(1, pin.Out(), nullptr)) << c.file;
    }
}

// ---- What the reader sends (MP3 frames, ASF media objects), for the host's check against ffprobe ----

// Runs reader -> packet sink over each compressed fixture and writes what arrived to
// <work>\\packets\\<file>.hex, one sample a line; the host compares them with ffprobe's packets.
TEST_F(AudioRig, ReaderSendsEveryPacketOfTheFile)
{
    const struct {
        const char* name;
        WORD tag;  // the format tag the reader types the stream with
    } files[] = {
        {"cbr_id3v23.mp3", WAVE_FORMAT_MPEGLAYER3}, {"cbr_id3v24.mp3", WAVE_FORMAT_MPEGLAYER3},
        {"cbr_id3v22.mp3", WAVE_FORMAT_MPEGLAYER3}, {"vbr.mp3", WAVE_FORMAT_MPEGLAYER3},
        {"mpeg2_22k.mp3", WAVE_FORMAT_MPEGLAYER3},  {"tone_wmav2.wma", WAVE_FORMAT_WMAUDIO2},
        {"tone_wmav1.wma", 0x0160 /* WMA version 1 */},
    };
    // There is no fallback folder here, unlike in AudioDir: the host has to find the output, so
    // the variable must be set.
    const char* work = std::getenv("ORV_WORK");
    ASSERT_NE(nullptr, work);
    const std::string out = std::string(work) + "\\packets";
    // The results aren't checked, because the folders may exist from an earlier run. A folder that
    // really is missing shows up when the file is opened below.
    CreateDirectoryA(work, nullptr);
    CreateDirectoryA(out.c_str(), nullptr);
    for (const auto& entry : files) {
        const char* file = entry.name;
        SCOPED_TRACE(file);
        StandInScope scope;
        ASSERT_EQ(S_OK, scope.Register(CLSID_WMAsfReader, &CWmReader::Create));
        Ptr<CPcmCaptureSink> sink;
        sink.p = dshow::CreateObject<CPcmCaptureSink>(true);
        {
            Ptr<IGraphBuilder> graph;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                             graph.OutV()));
            Ptr<IMediaControl> control;
            Ptr<IMediaEventEx> events;
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.OutV()));
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.OutV()));
            Ptr<IBaseFilter> source;
            ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_WMAsfReader, L"WM ASF Reader", source.Out()));
            Ptr<IFileSourceFilter> load;
            ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, load.OutV()));
            std::wstring path = Widen(AudioDir() + "\\" + file);
            ASSERT_EQ(S_OK, load->Load(path.c_str(), nullptr));
            ASSERT_EQ(S_OK, graph->AddFilter(sink.p, L"Packet Capture"));
            ASSERT_EQ(S_OK, Join(graph.p, source.p, sink.p));
            GraphEventWindow window(events.p);
            ASSERT_TRUE(window.Attached());
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            EXPECT_EQ(EC_COMPLETE, window.WaitFor({EC_COMPLETE, EC_ERRORABORT, EC_USERABORT}));
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
        }
        ASSERT_NE(nullptr, sink->Format());
        EXPECT_EQ(entry.tag, sink->Format()->wFormatTag);
        // Both are copied before the sink is dropped: the bytes of all samples in one run, and the
        // size of each sample.
        const std::vector<BYTE> data = sink->Data();
        const std::vector<LONG> sizes = sink->SampleSizes();
        sink.Reset();
        EXPECT_EQ(0, scope.End());
        // Without this, a run that delivered nothing would write an empty file and leave the
        // failure to the host's comparison.
        ASSERT_FALSE(sizes.empty());
        std::FILE* f = std::fopen((out + "\\" + file + ".hex").c_str(), "w");
        ASSERT_NE(nullptr, f);
        size_t at = 0;
        // The sizes cut the flat data back into samples, so both must be in arrival order and add
        // up. Sizes 3 and 2 put bytes 0 to 2 on the first line and bytes 3 and 4 on the second.
        // Each byte becomes two hex digits with no separator.
        for (LONG n : sizes) {
            for (LONG i = 0; i < n; ++i)
                std::fprintf(f, "%02x", data[at + size_t(i)]);
            std::fputc('\n', f);
            at += size_t(n);
        }
        std::fclose(f);
    }
}

// ---- The reader's switches ----

class ReaderSwitchTest : public AudioRig {
protected:
    // The switches are set through a free function and outlast a single reader, so they go back to
    // their defaults after each test, including a failed one. Otherwise an error or a stall would
    // carry over into the next test in the process.
    void TearDown() override
    {
        SetReaderSwitches(ReaderSwitches());
        AudioRig::TearDown();
    }
};

// RunToSink waits for completion and for the errors alike and returns the one that comes, so a
// completion sent ahead of the error would show as the wrong code.
TEST_F(ReaderSwitchTest, ErrorsReachTheNotifyWindowBeforeAnyCompletion)
{
    struct {
        const char* name;
        long code;
    } const cases[] = {
        {"abort", EC_ERRORABORT},
        {"stream_stopped", EC_STREAM_ERROR_STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderSwitches sw;
        sw.errorAfter = 5;
        sw.errorCode = c.code;
        SetReaderSwitches(sw);
        Captured got;
        RunToSink("cbr_id3v23.mp3", Chain::Mp3Decoder, &got);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(c.code, got.event);
        // Five frames went down before the error, never the whole file.
        EXPECT_LT(got.pcm.size(), size_t(8 * 1152 * got.format.nBlockAlign));
    }
}

// The stream halts after three samples with the push thread still waiting. The test passes only if
// Stop returns, the graph comes apart and no end of stream has reached the sink.
TEST_F(ReaderSwitchTest, StallEndsWhenTheGraphStops)
{
    ReaderSwitches sw;
    sw.stallAfter = 3;
    SetReaderSwitches(sw);
    Captured got;
    RunToSink("cbr_id3v23.mp3", Chain::Mp3Decoder, &got, true);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(0, got.event) << "a stalled stream neither completes nor fails";
    EXPECT_FALSE(got.endOfStream);
}

TEST_F(ReaderSwitchTest, LoadFailsWhenSwitched)
{
    ReaderSwitches sw;
    sw.failLoad = true;
    SetReaderSwitches(sw);
    StandInScope scope;
    ASSERT_EQ(S_OK, scope.Register(CLSID_WMAsfReader, &CWmReader::Create));
    Ptr<IFileSourceFilter> reader;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSourceFilter,
                                     reader.OutV()));
    std::wstring path = Widen(AudioDir() + "\\cbr_id3v23.mp3");
    // The same file loads and plays in the other tests, so the failure can come only from the
    // switch. E_FAIL also sets it apart from the codes for a bad format or a missing file.
    EXPECT_EQ(E_FAIL, reader->Load(path.c_str(), nullptr));
}

}  // namespace
