// The conversion graph's own filters in real graphs: the progress monitor and the WAV converter
// between the platform's (or the audio rig's) sources and decoders and the file writer. The
// written files are read back here by the engine and afterwards by sox and ffprobe
// (check_conversion.py, from the manifest this program leaves).
#include "audiorig/acm_pass_through.h"
#include "audiorig/asf_objects.h"
#include "audiorig/graph_build.h"
#include "audiorig/graph_events.h"
#include "audiorig/mp3_frames.h"
#include "audiorig/stand_in.h"
#include "audiorig/wm_reader.h"
#include "audiorig/wma_decoder_dmo.h"
#include "jobs/filters/conversion_filters.h"
#include "jobs/filters/pcm_to_cd.h"
#include "jobs/filters/wav_converter.h"
#include "orvantix.h"
#include "stream_file_sink.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

#include <gtest/gtest.h>

#include <dmodshow.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
using audiorig::CWmReader;
using audiorig::GraphEventWindow;
using audiorig::StandInScope;

namespace {

// Widens byte by byte with no code page, so the text comes out right for plain ASCII only; the
// paths built here must stay ASCII.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The result has no trailing backslash: the callers put "\\" and a file name after it, and
// SiblingDir cuts at its last backslash.
std::string WorkDir()
{
    const char* work = std::getenv("ORV_WORK");
    return work != nullptr ? work : "T:\\conversion_filter_tests";
}

// A folder beside the work folder: "audio" (the rig's files) or "conversion_fixtures".
std::string SiblingDir(const char* name)
{
    // With the default folder, "T:\conversion_filter_tests" is cut at its last backslash and
    // "audio" gives "T:\audio". A work folder without any backslash keeps its whole name, so the
    // result then lies inside it.
    std::string dir = WorkDir();
    size_t cut = dir.find_last_of('\\');
    return (cut == std::string::npos ? dir : dir.substr(0, cut)) + "\\" + name;
}

// A file that can't be opened gives an empty vector rather than an error. ParseWav turns that into
// ok == false, and other callers have to check the size themselves.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before the shift, since a top byte of 0x80 or more shifted
    // by 24 as an int would run into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p)
{
    // The sum is made in int, where it fits, and cut back to 16 bits; callers that need a signed
    // sample cast the result to int16_t.
    return uint16_t(p[0] | (p[1] << 8));
}

// The "fmt " and "data" chunks of a RIFF WAVE file.
struct WavFile {
    // Set only when a data chunk was reached after a fmt chunk of at least 16 bytes; until then
    // the other fields may be empty or partly filled.
    bool ok = false;
    std::vector<uint8_t> fmt;
    size_t dataOffset = 0;
    uint32_t dataBytes = 0;
};

// Walks the chunk list from the front and stops at the first data chunk, so a fmt chunk that comes
// after the data isn't seen and leaves ok false.
WavFile ParseWav(const std::vector<uint8_t>& f)
{
    WavFile w;
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return w;
    // A chunk header is 8 bytes, a four-letter id and a size. The condition keeps both inside the
    // file, so contents never exceeds f.size() and the subtraction at the data chunk can't wrap.
    for (size_t at = 12; at + 8 <= f.size();) {
        uint32_t size = Le32(&f[at + 4]);
        size_t contents = at + 8;
        // A fmt chunk that runs past the end of the file is left out whole, never copied in part,
        // so fmt stays empty and ok stays false.
        if (std::memcmp(&f[at], "fmt ", 4) == 0 && contents + size <= f.size())
            w.fmt.assign(f.begin() + contents, f.begin() + contents + size);
        if (std::memcmp(&f[at], "data", 4) == 0) {
            w.dataOffset = contents;
            // A data size larger than what is left of the file is clipped to the bytes present.
            // CheckCdWav therefore also compares the header's RIFF size with the file's real
            // length.
            w.dataBytes = uint32_t(std::min<size_t>(size, f.size() - contents));
            // The format checks read fields up to offset 15 of fmt, so 16 bytes is the least that
            // makes those reads valid.
            w.ok = w.fmt.size() >= 16;
            return w;
        }
        // RIFF chunks start on even offsets, and an odd size is followed by one pad byte that it
        // doesn't count. A 5-byte chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        at = contents + size + (size & 1);
    }
    return w;
}

// Wave reads through the async file source and the Wave Parser and has no decoder; the other three
// read through the ASF reader and differ in the decoder that follows the monitor.
enum class Chain { Wave, Mp3Decoder, Mp3Dmo, WmaDmo };
// StreamSink and SampleSink are the same CStreamFileSink built with a different flag: with the
// first the header arrives through IStream, with the second as an ordinary sample.
enum class Sink { FileWriter, StreamSink, SampleSink };

// What one Convert call saw. The defaults are values the tests don't expect (position 1 instead of
// 0, E_FAIL instead of S_OK), so a field that was never filled in shows up as a failure.
struct Conversion {
    long event = 0;
    ULONG positionBeforeRun = 1;
    HRESULT stoppedHr = E_FAIL;
    ULONG finalPosition = 0;
    // Filled only by the two CStreamFileSink kinds; with the file writer this stays empty and
    // streamWrites stays 0.
    std::vector<CStreamFileSink::Poll> polls;
    int streamWrites = 0;
};

// Builds the conversion graph in the program's order, from source to sink, runs it to its end
// at a notify window on this thread, stops it and lets every filter go. With restart, the graph
// is first run and stopped at once, wherever the stream then is.
void Convert(const std::string& source, Chain chain, Sink sinkKind, const std::string& output, Conversion* got,
             bool restart = false)
{
    // Declared first so that it outlives every pointer to a filter in this function; its End is
    // called at the bottom, once those pointers are gone.
    StandInScope scope;
    // These registrations must precede the creation calls below, which ask for the classes by id.
    // A failing ASSERT leaves only this function, which is why callers test HasFatalFailure before
    // they use the results.
    ASSERT_EQ(S_OK, scope.Register(CLSID_ACMWrapper, &CAcmPassThrough::Create));
    ASSERT_EQ(S_OK, scope.Register(CLSID_WMAsfReader, &CWmReader::Create));
    ASSERT_EQ(S_OK, scope.Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
    std::wstring out = Widen(output);
    // A file left by an earlier run could otherwise pass for this run's output. The result is
    // ignored, because usually there is nothing to delete.
    DeleteFileW(out.c_str());
    // Both are declared outside the block so that they outlast the graph: the monitor is asked for
    // its position, and the sink for its records, after every other pointer has been let go.
    Ptr<IConvertProgress> progress;
    Ptr<CStreamFileSink> ownSink;
    {
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.OutV()));
        Ptr<IMediaControl> control;
        Ptr<IMediaEventEx> events;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.OutV()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.OutV()));

        // MP3 files go through the ASF reader as well, so only plain WAVE sources need the
        // separate parser.
        const bool wave = chain == Chain::Wave;
        Ptr<IBaseFilter> reader, parser, monitor, decoder, acm, converter, writer;
        ASSERT_EQ(S_OK, AddByClsid(graph.p, wave ? CLSID_AsyncReader : CLSID_WMAsfReader,
                                   wave ? L"File Source (Async) Filter" : L"WM ASF Reader", reader.Out()));
        Ptr<IFileSourceFilter> load;
        ASSERT_EQ(S_OK, reader->QueryInterface(IID_IFileSourceFilter, load.OutV()));
        // The file is loaded before the first Join, because the type on the source's output pin
        // depends on the file.
        ASSERT_EQ(S_OK, load->Load(Widen(source).c_str(), nullptr));
        // The tail of the chain built so far. It holds no reference of its own; the Ptr variables
        // above keep the filters alive.
        IBaseFilter* last = reader.p;
        if (wave) {
            ASSERT_EQ(S_OK, AddByClsid(graph.p, kWaveParser, L"Wave Parser", parser.Out()));
            ASSERT_EQ(S_OK, Join(graph.p, last, parser.p));
            last = parser.p;
        }
        ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_VorProgressMonitor, L"VORANTE Progress Monitor", monitor.Out()));
        ASSERT_EQ(S_OK, Join(graph.p, last, monitor.p));
        // This interface is a reference to the monitor itself, so it keeps the monitor alive when
        // the graph and the filter pointer are released.
        ASSERT_EQ(S_OK, monitor->QueryInterface(IID_IConvertProgress, progress.OutV()));
        last = monitor.p;
        if (chain == Chain::Mp3Decoder) {
            ASSERT_EQ(S_OK, AddByClsid(graph.p, kMp3Decoder, L"MPEG Layer-3 Decoder", decoder.Out()));
        } else if (chain == Chain::Mp3Dmo) {
            ASSERT_EQ(S_OK, AddDmoDecoder(graph.p, kMp3Dmo, L"MP3 Decoder DMO", decoder.Out()));
        } else if (chain == Chain::WmaDmo) {
            ASSERT_EQ(S_OK, AddDmoDecoder(graph.p, audiorig::CLSID_WmaDecoderDmo, L"WMA Decoder DMO", decoder.Out()));
        }
        // The Wave chain leaves decoder null, and the monitor is then joined straight to the ACM
        // wrapper.
        if (decoder.p != nullptr) {
            ASSERT_EQ(S_OK, Join(graph.p, last, decoder.p));
            last = decoder.p;
        }
        ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_ACMWrapper, L"ACM Wrapper", acm.Out()));
        ASSERT_EQ(S_OK, Join(graph.p, last, acm.p));
        last = acm.p;
        ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_VorWavConverter, L"VORANTE WAV Converter", converter.Out()));
        ASSERT_EQ(S_OK, Join(graph.p, last, converter.p));
        if (sinkKind == Sink::FileWriter) {
            ASSERT_EQ(S_OK, AddByClsid(graph.p, CLSID_FileWriter, L"File Writer", writer.Out()));
            ASSERT_EQ(S_OK, Join(graph.p, converter.p, writer.p));
            Ptr<IFileSinkFilter> name;
            // The file writer needs its file name before the graph runs, so it is set here, while
            // the graph is still stopped.
            ASSERT_EQ(S_OK, writer->QueryInterface(IID_IFileSinkFilter, name.OutV()));
            ASSERT_EQ(S_OK, name->SetFileName(out.c_str(), nullptr));
        } else {
            ownSink.p = dshow::CreateObject<CStreamFileSink>(out, sinkKind == Sink::StreamSink);
            // The sink gets the monitor's interface before the run, so that it can poll the
            // position while data streams; the polls are collected after the graph is gone.
            ownSink->WatchProgress(progress.p);
            ASSERT_EQ(S_OK, graph->AddFilter(ownSink.p, L"Stream Sink"));
            ASSERT_EQ(S_OK, Join(graph.p, converter.p, ownSink.p));
        }
        // Nothing was put in between the filters the graph was given.
        EXPECT_EQ(CLSID_VorWavConverter, UpstreamClass(sinkKind == Sink::FileWriter ? writer.p : ownSink.p));
        EXPECT_EQ(CLSID_VorProgressMonitor, UpstreamClass(decoder.p != nullptr ? decoder.p : acm.p));
        EXPECT_EQ(CLSID_ACMWrapper, UpstreamClass(converter.p));

        // Read while nothing has run yet; the tests expect 0.
        EXPECT_EQ(S_OK, progress->GetPosition(&got->positionBeforeRun));
        if (restart) {
            // Run may return S_FALSE while the filters are still getting ready, so success is
            // tested rather than S_OK.
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            ASSERT_TRUE(SUCCEEDED(control->Stop()));
            long code;
            LONG_PTR p1, p2;
            // Empties the event queue of the first pass; otherwise an EC_COMPLETE from a very
            // short first run could be taken for the end of the second. The timeout of 0 ends the
            // loop as soon as the queue is empty, and each event fetched has to have its
            // parameters freed.
            while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
                events->FreeEventParams(code, p1, p2);
        }
        // Attached before Run, so the end of even a very short conversion reaches the window.
        GraphEventWindow window(events.p);
        ASSERT_TRUE(window.Attached());
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // The error and abort codes are in the list so that a failed run ends the wait too. The
        // code is only stored here; the tests compare it with EC_COMPLETE.
        got->event = window.WaitFor({EC_COMPLETE, EC_ERRORABORT, EC_USERABORT, EC_STREAM_ERROR_STOPPED});
        // An EXPECT, not an ASSERT: even after a failed stop the filters still have to be taken
        // out of the graph below.
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        // The owner removes every filter after the end; the writer closes its file then.
        Ptr<IEnumFilters> all;
        ASSERT_EQ(S_OK, graph->EnumFilters(all.Out()));
        IBaseFilter* f = nullptr;
        // Removing a filter puts the enumerator out of step with the graph, so it is reset after
        // each removal and starts again at the first filter left. Every pass removes one, which
        // ends the loop. The reference from Next is released last, so the filter stays alive
        // during its own removal.
        while (all->Next(1, &f, nullptr) == S_OK) {
            graph->RemoveFilter(f);
            all->Reset();
            f->Release();
        }
    }
    // Out of the graph and stopped, the monitor still answers.
    got->stoppedHr = progress->GetPosition(&got->finalPosition);
    EXPECT_EQ(E_POINTER, progress->GetPosition(nullptr));
    // Copied out before the sink is released, and the file is closed so that the caller can read
    // it as soon as Convert returns.
    if (ownSink.p != nullptr) {
        got->polls = ownSink->Polls();
        got->streamWrites = ownSink->StreamWrites();
        ownSink->CloseFile();
    }
    // The last references to the monitor and the sink go before End is checked; one still held
    // here would be a live object at that point.
    progress.Reset();
    ownSink.Reset();
    EXPECT_EQ(0, scope.End());
}

// Gives each test COM on its own thread and the program's filters registered under their class
// ids, so that CoCreateInstance finds them without an installation.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SUCCEEDED also takes S_FALSE, which COM returns when the thread was initialized already;
        // that call needs its CoUninitialize all the same.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(S_OK, filters::RegisterConversionFilters(&m_cookies));
        // The result is ignored because the folder usually exists already. Only the last level is
        // created, so its parent must be there.
        CreateDirectoryW(Widen(WorkDir()).c_str(), nullptr);
    }
    void TearDown() override
    {
        // The class registrations are revoked while COM is still up; after CoUninitialize it would
        // be too late.
        filters::RevokeConversionFilters(&m_cookies);
        CoUninitialize();
    }

    // Filled by SetUp and needed unchanged by TearDown to revoke the same registrations.
    filters::ConversionFilterCookies m_cookies;
};

// The engine's view of a written file: its WAV check, and a track added to an audio disc.
void CheckEngineTakes(const std::string& path, uint32_t dataBytes)
{
    std::wstring wpath = Widen(path);
    // Worked through for one second of CD audio: (176400 + 2351) / 2352 = 75 frames, which the
    // minimum raises to 300. One byte more of data would make it 76 before that.
    unsigned long sectors = 0;
    EXPECT_EQ(ORV_OK, AUD_GetWaveFileDataLength(wpath.c_str(), &sectors));
    // 2352-byte frames, at least 300 (the length the engine's header promises).
    EXPECT_EQ(std::max<unsigned long>(300, (dataBytes + 2351) / 2352), sectors);
    // Local to the call, so each file meets a fresh drive and disc. It is declared before the
    // handles and outlives them.
    vdrive::VirtualSystem sys;
    auto drive = sys.AddDrive('W', vdrive::DriveConfig::CdRw());
    drive->Insert(vdrive::CdDisc::R().Open());
    // The engine numbers the drives from A = 1, so W is 22 + 1 = 23.
    HDRIVE h = DRV_OpenDrive('W' - 'A' + 1);
    ASSERT_NE(nullptr, h);
    HAUDIODISK disk = AUD_CreateAudiodisk(h);
    // The two handles report failure differently: a drive handle is compared with null, a disk
    // handle with ORV_INVALID_HANDLE_VALUE.
    ASSERT_NE(ORV_INVALID_HANDLE_VALUE, disk);
    EXPECT_EQ(ORV_OK, AUD_AddAudioTrack(disk, wpath.c_str()));
    EXPECT_EQ(1, AUD_GetNumberOfAudioTrack(disk));
    // Taken down in the reverse of the order of creation: the audio disk was made from the drive
    // handle, so it goes first.
    EXPECT_EQ(ORV_OK, AUD_DestroyAudiodisk(disk));
    EXPECT_EQ(ORV_OK, DRV_CloseDrive(h));
}

// What every output must be: a CD-audio WAVE file whose header holds the true sizes.
WavFile CheckCdWav(const std::string& path)
{
    std::vector<uint8_t> f = ReadFile(path);
    WavFile w = ParseWav(f);
    // An EXPECT with an early return, because ASSERT can't be used in a function that returns a
    // value. Callers look at ok to skip the checks that need a parsed file.
    EXPECT_TRUE(w.ok) << path << ": " << f.size() << " bytes, no RIFF WAVE with fmt and data";
    if (!w.ok)
        return w;
    // The smallest layout: 12 bytes of RIFF header, 8 + 16 for fmt and 8 for the data chunk's
    // header make 44, so no other chunk may come before the data.
    EXPECT_EQ(44u, w.dataOffset);
    // The RIFF size leaves out its own 8-byte header. For one second of audio the file has 44 +
    // 176400 = 176444 bytes and the field holds 176436.
    EXPECT_EQ(f.size() - 8, Le32(&f[4])) << "RIFF size";
    EXPECT_EQ(f.size() - 44, w.dataBytes) << "data size";
    EXPECT_EQ(WAVE_FORMAT_PCM, Le16(&w.fmt[0]));
    EXPECT_EQ(2, Le16(&w.fmt[2]));
    EXPECT_EQ(44100u, Le32(&w.fmt[4]));
    // Bytes per second: 44100 frames of 4 bytes. The fields from here on must agree with each
    // other as well as with the CD format.
    EXPECT_EQ(176400u, Le32(&w.fmt[8]));
    EXPECT_EQ(4, Le16(&w.fmt[12]));
    EXPECT_EQ(16, Le16(&w.fmt[14]));
    // Only whole stereo frames of 4 bytes; a remainder would mean a sample was cut at the end.
    EXPECT_EQ(0u, w.dataBytes % 4);
    return w;
}

// The manifest for the outside check: output, source, kind, frames allowed off the duration.
void Manifest(const std::string& output, const std::string& source, const char* kind, int slack)
{
    // Opened for appending and closed again on every call, so rows already written stay on disk if
    // a later test fails. The fields are split by tabs, and none of them may contain one.
    std::ofstream m(WorkDir() + "\\manifest.tsv", std::ios::app);
    m << output << '\t' << source << '\t' << kind << '\t' << slack << '\n';
}

// Each run starts a new manifest.
class ManifestReset : public ::testing::Environment {
public:
    // Runs once before the first test. Since Manifest only appends, rows of an earlier run would
    // otherwise stay in the list. The global below does the registering, and googletest owns and
    // deletes the object.
    void SetUp() override { DeleteFileW(Widen(WorkDir() + "\\manifest.tsv").c_str()); }
};
::testing::Environment* const g_manifestReset = ::testing::AddGlobalTestEnvironment(new ManifestReset);

// "vbr.mp3" gives "vbr". A name without a dot comes back whole, as the search then returns npos.
std::string Stem(const std::string& file)
{
    return file.substr(0, file.find_last_of('.'));
}

// ---- The converter's sums, without a graph ----

std::vector<uint8_t> MakeInput(const filters::PcmShape& s, size_t frames, std::mt19937* rng)
{
    // The bytes depend on how far the generator has been advanced, so a new shape put ahead of
    // others in a test changes their input too.
    std::vector<uint8_t> v(frames * s.blockAlign);
    for (uint8_t& b : v)
        b = uint8_t((*rng)());
    // Random bits read as floats would include NaN and huge values, so they are replaced by values
    // from -1.0 to 1.0 in steps of 0.001: a remainder of 0 gives -1.0, 1000 gives 0 and 2000 gives
    // 1.0.
    if (s.isFloat)
        for (size_t i = 0; i + 4 <= v.size(); i += 4) {
            float x = float(int((*rng)() % 2001) - 1000) / 1000.0f;
            std::memcpy(&v[i], &x, 4);
        }
    return v;
}

filters::PcmShape Shape(bool isFloat, uint16_t channels, uint16_t bits, uint32_t rate, uint32_t mask = 0)
{
    filters::PcmShape s;
    s.isFloat = isFloat;
    s.channels = channels;
    s.bits = bits;
    s.rate = rate;
    // Bytes per frame, without padding: 6 channels of 16 bits give 6 * 16 / 8 = 12.
    s.blockAlign = uint16_t(channels * bits / 8);
    s.channelMask = mask;
    return s;
}

// Converts the same input once in a single call and once in random slices, with two separate
// converters, and compares the results byte for byte.
TEST_F(ConversionTest, SlicingOfTheInputChangesNothing)
{
    // Samples split frames anywhere; the carry and the resampler's history must not care.
    const filters::PcmShape shapes[] = {Shape(false, 2, 16, 44100), Shape(false, 1, 8, 11025),
                                        Shape(false, 2, 24, 96000), Shape(true, 2, 32, 48000),
                                        Shape(false, 6, 16, 48000, KSAUDIO_SPEAKER_5POINT1)};
    // A fixed seed gives the same input and the same cuts on every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.channels << "ch " << s.bits << "bit " << s.rate);
        std::vector<uint8_t> in = MakeInput(s, 30000, &rng);
        std::vector<uint8_t> whole, sliced;
        filters::CPcmToCd a, b;
        a.Start(s);
        a.Convert(in.data(), in.size(), &whole);
        // Finish belongs after the last Convert and appends to the same vector; the length below
        // is that of the whole output, tail included.
        a.Finish(&whole);
        b.Start(s);
        for (size_t at = 0; at < in.size();) {
            // From 1 to 5000 bytes, capped at what is left. Odd lengths cut inside a sample as
            // well as between the samples of a frame.
            size_t n = std::min<size_t>(in.size() - at, 1 + rng() % 5000);
            b.Convert(&in[at], n, &sliced);
            at += n;
        }
        b.Finish(&sliced);
        // The length check that follows, worked for 96,000 Hz: 30000 * 44100 / 96000 = 13781.25,
        // which rounds up to 13782 frames or 55128 bytes. The division comes before the factor 4,
        // so the size is in whole frames.
        EXPECT_TRUE(whole == sliced);
        // The output lasts as long as the input: ceil(frames x 44,100 / rate) frames.
        EXPECT_EQ((30000ull * 44100 + s.rate - 1) / s.rate * 4, whole.size());
        // Holds for the first shape only: it already has the output's rate, channels and width, so
        // neither mixing, scaling nor resampling may touch it.
        if (s.rate == 44100 && s.channels == 2 && s.bits == 16 && !s.isFloat) {
            EXPECT_TRUE(whole == in) << "CD audio passes byte for byte";
        }
    }
}

// Feeds one frame at 44,100 Hz per case, so that only the change of sample width and the spreading
// to two channels are at work, not the resampler.
TEST_F(ConversionTest, SamplesAreScaledRoundedAndClipped)
{
    struct Case {
        const char* name;
        filters::PcmShape shape;
        std::vector<uint8_t> frame;
        int16_t left, right;
    };
    // Packs a stereo pair as the raw bytes a float stream would carry.
    auto f32 = [](float l, float r) {
        std::vector<uint8_t> v(8);
        std::memcpy(&v[0], &l, 4);
        std::memcpy(&v[4], &r, 4);
        return v;
    };
    // 8-bit samples are unsigned around 0x80, so 0xFF gives 127 * 256 = 32512. In the 24-bit case
    // 0x123480 lies exactly half way and rounds up to 0x1235, while 0x80007F rounds down to
    // 0x8000, which is -32768. The small floats scale to 0.5 and -0.4 and round to 1 and 0.
    const Case cases[] = {
        {"8-bit silence", Shape(false, 1, 8, 44100), {0x80}, 0, 0},
        {"8-bit lowest", Shape(false, 1, 8, 44100), {0x00}, -32768, -32768},
        {"8-bit highest", Shape(false, 1, 8, 44100), {0xFF}, 32512, 32512},
        {"16-bit mono duplicated", Shape(false, 1, 16, 44100), {0x34, 0x12}, 0x1234, 0x1234},
        {"24-bit keeps its top 16 bits, rounded", Shape(false, 2, 24, 44100), {0x80, 0x34, 0x12, 0x7F, 0x00, 0x80},
         0x1235, -32768},
        {"32-bit", Shape(false, 2, 32, 44100), {0, 0, 0, 0x40, 0, 0, 0, 0xC0}, 16384, -16384},
        {"float over full scale clips", Shape(true, 2, 32, 44100), f32(1.5f, -2.0f), 32767, -32768},
        {"float rounds to nearest", Shape(true, 2, 32, 44100), f32(0.5f / 32768, -0.4f / 32768), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filters::CPcmToCd conv;
        conv.Start(c.shape);
        std::vector<uint8_t> out;
        conv.Convert(c.frame.data(), c.frame.size(), &out);
        conv.Finish(&out);
        // One frame in must give one frame out, and the reads of out below depend on those 4
        // bytes.
        ASSERT_EQ(4u, out.size());
        EXPECT_EQ(c.left, int16_t(Le16(&out[0])));
        EXPECT_EQ(c.right, int16_t(Le16(&out[2])));
    }
}

TEST_F(ConversionTest, SurroundIsMixedDownToItsSides)
{
    // 5.1: a frame with only the front left, only the back right, only the LFE and all alike.
    const filters::PcmShape s = Shape(false, 6, 16, 44100, KSAUDIO_SPEAKER_5POINT1);
    // Writes the samples low byte first. The cast to uint16_t before the shift keeps a negative
    // sample's high byte a plain bit pattern.
    auto frame = [](std::initializer_list<int16_t> v) {
        std::vector<uint8_t> b;
        for (int16_t x : v) {
            b.push_back(uint8_t(x));
            b.push_back(uint8_t(uint16_t(x) >> 8));
        }
        return b;
    };
    // The inputs follow the 5.1 channel order: front left, front right, centre, LFE, back left,
    // back right. Exactly one flag is set per case and selects the check made below.
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        bool leftLouder, rightLouder, silent, equal;
    } const cases[] = {
        {"front left", frame({20000, 0, 0, 0, 0, 0}), true, false, false, false},
        {"back right", frame({0, 0, 0, 0, 0, 20000}), false, true, false, false},
        {"LFE only", frame({0, 0, 0, 20000, 0, 0}), false, false, true, false},
        {"all alike keep their level", frame({20000, 20000, 20000, 20000, 20000, 20000}), false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filters::CPcmToCd conv;
        conv.Start(s);
        std::vector<uint8_t> out;
        // There is no Finish here: at 44,100 Hz the frame has to come out of Convert itself.
        conv.Convert(c.in.data(), c.in.size(), &out);
        ASSERT_EQ(4u, out.size());
        int l = int16_t(Le16(&out[0])), r = int16_t(Le16(&out[2]));
        if (c.leftLouder) {
            EXPECT_TRUE(l > 0 && r == 0) << l << " " << r;
        }
        if (c.rightLouder) {
            EXPECT_TRUE(r > 0 && l == 0) << l << " " << r;
        }
        if (c.silent) {
            EXPECT_TRUE(l == 0 && r == 0) << l << " " << r;
        }
        // Since the LFE adds nothing, 20000 on all channels stays 20000 only if the weights of the
        // remaining ones add up to one on each side. Larger weights would make loud surround clip.
        if (c.equal) {
            EXPECT_EQ(20000, l);
            EXPECT_EQ(20000, r);
        }
    }
}

// The sine of one frequency that best fits the left channel of CD frames (least squares), as its
// amplitude and the RMS of what the sine leaves unexplained.
struct ToneFit {
    // Both are on a scale where full scale is 1.0; the amplitude is a peak value, the residual an
    // RMS value.
    double amplitude, residual;
};

// Takes from and count in frames, and cd must hold 4 * (from + count) bytes. The phase is left
// free by fitting a sine and a cosine together, so it doesn't matter where in the tone the window
// starts or how much the converter delays it.
ToneFit FitTone(const std::vector<uint8_t>& cd, size_t from, size_t count, double hz)
{
    const double pi = 3.14159265358979323846;
    std::vector<double> x(count), sn(count), cs(count);
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < count; ++i) {
        // Four bytes per frame with the left sample first; dividing by 32768 brings it to the
        // range from -1 to 1.
        x[i] = int16_t(Le16(&cd[(from + i) * 4])) / 32768.0;
        sn[i] = std::sin(2 * pi * hz * double(i) / 44100);
        cs[i] = std::cos(2 * pi * hz * double(i) / 44100);
        ss += sn[i] * sn[i];
        cc += cs[i] * cs[i];
        sc += sn[i] * cs[i];
        xs += x[i] * sn[i];
        xc += x[i] * cs[i];
    }
    // Solves the two normal equations of the fit by Cramer's rule. The determinant vanishes when
    // the sine is zero at every sample, as at 0 Hz or 22,050 Hz, so hz must not be a multiple of
    // 22,050.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double rest = 0;
    for (size_t i = 0; i < count; ++i) {
        const double e = x[i] - a * sn[i] - b * cs[i];
        rest += e * e;
    }
    // a and b are the sine and cosine parts of one tone, so its peak is the length of the vector
    // (a, b).
    return {std::sqrt(a * a + b * b), std::sqrt(rest / double(count))};
}

TEST_F(ConversionTest, ResamplingKeepsTheBandAndRejectsWhatCannotBeHeld)
{
    // A tone the CD can hold keeps its level; one above 22,050 Hz must not fold back into the
    // band as a false tone at 44,100 - f. Rates with a small common grid and one without.
    struct Case {
        uint32_t rate;
        double hz;
        bool kept;
    } const cases[] = {
        {48000, 1000, true},  {48000, 18000, true}, {48000, 23500, false}, {96000, 1000, true},
        {96000, 30000, false}, {32000, 12000, true}, {22050, 5000, true},   {8000, 3000, true},
        {44101, 1000, true},  {44101, 16000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz input, " << c.hz << " Hz tone");
        const filters::PcmShape s = Shape(true, 2, 32, c.rate);
        // As many frames as the rate, so every case gives exactly 44100 output frames, even at
        // 44101 Hz, where 44101 * 44100 / 44101 leaves no remainder.
        const size_t frames = c.rate;  // one second
        std::vector<uint8_t> in(frames * 8);
        for (size_t i = 0; i < frames; ++i) {
            // Half of full scale, so that overshoot in the resampler doesn't reach the clipping
            // limit and distort the measurement.
            const float v = float(0.5 * std::sin(2 * 3.14159265358979323846 * c.hz * double(i) / c.rate));
            std::memcpy(&in[i * 8], &v, 4);
            std::memcpy(&in[i * 8 + 4], &v, 4);
        }
        filters::CPcmToCd conv;
        conv.Start(s);
        std::vector<uint8_t> out;
        conv.Convert(in.data(), in.size(), &out);
        conv.Finish(&out);
        // Fatal, because the fit below reads frames 11025 to 33074 without checking the length.
        ASSERT_EQ(44100u * 4, out.size());
        // The middle half second, away from the edges' silence. A kept tone within 0.1 dB, and
        // nothing else above 70 dB under it (taps taken at the wrong offsets leave a residue);
        // a rejected one leaves no more than 60 dB under its level, of any frequency.
        const ToneFit fit = FitTone(out, 11025, 22050, c.hz);
        // 0.1 dB is a factor of 1.0116, so the amplitude may be off by 0.0058. 70 dB below 0.5 is
        // about 0.00016, still well above the rounding noise of 16-bit samples, which is about
        // 0.00001.
        if (c.kept) {
            EXPECT_NEAR(0.5, fit.amplitude, 0.5 * 0.0116);
            EXPECT_LT(fit.residual, 0.5 * std::pow(10.0, -70 / 20.0));
        } else {
            EXPECT_LT(fit.residual, 0.5 * 0.001);
        }
        // Left and right went through the same taps.
        for (size_t i = 0; i < out.size(); i += 4)
            ASSERT_EQ(Le16(&out[i]), Le16(&out[i + 2])) << "frame " << i / 4;
    }
}

// ---- The filters' faces ----

struct TypeCase {
    const char* name;
    GUID subtype;
    WORD tag;
    WORD channels;
    WORD bits;
    GUID subFormat;  // EXTENSIBLE only
    // Added to the right block align to describe a broken header: stereo 16-bit with a delta of 2
    // claims 6 bytes per frame instead of 4.
    int alignDelta;
    bool accepted;
};

// The returned type points into the caller's format vector, so that vector must outlive it and
// stay unchanged, and the type must not go to DeleteMediaType, which would try to free the
// vector's memory.
AM_MEDIA_TYPE MakeAudioType(const TypeCase& c, std::vector<BYTE>& format)
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = c.subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    // Room for the larger, extensible structure in every case; cbFormat below tells how much of it
    // counts, so a plain format shows only its WAVEFORMATEX part.
    format.assign(sizeof(WAVEFORMATEXTENSIBLE), 0);
    auto* wf = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format.data());
    wf->Format.wFormatTag = c.tag;
    wf->Format.nChannels = c.channels;
    wf->Format.nSamplesPerSec = 48000;
    wf->Format.wBitsPerSample = c.bits;
    wf->Format.nBlockAlign = WORD(c.channels * c.bits / 8 + c.alignDelta);
    wf->Format.nAvgBytesPerSec = 48000u * wf->Format.nBlockAlign;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
        // The bytes that follow WAVEFORMATEX in the extensible structure: 40 - 18 = 22.
        wf->Format.cbSize = 22;
        wf->Samples.wValidBitsPerSample = c.bits;
        wf->SubFormat = c.subFormat;
        mt.cbFormat = sizeof(WAVEFORMATEXTENSIBLE);
    } else
        mt.cbFormat = sizeof(WAVEFORMATEX);
    mt.pbFormat = format.data();
    return mt;
}

TEST_F(ConversionTest, ConverterTakesDecodedAudioAndOffersAWaveStream)
{
    const GUID ext = audiorig::WaveSubtype(WAVE_FORMAT_EXTENSIBLE);
    const GUID pcm = audiorig::WaveSubtype(WAVE_FORMAT_PCM);
    const GUID flt = audiorig::WaveSubtype(WAVE_FORMAT_IEEE_FLOAT);
    // The rows with 8 and 9 channels mark the upper bound from both sides. The last row carries
    // the extensible tag and a plausible 16-bit layout, so only its SubFormat can get it refused.
    const TypeCase cases[] = {
        {"pcm 8", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 1, 8, GUID_NULL, 0, true},
        {"pcm 16", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 16, GUID_NULL, 0, true},
        {"pcm 24", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 24, GUID_NULL, 0, true},
        {"pcm 32", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 32, GUID_NULL, 0, true},
        {"float 32", MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 2, 32, GUID_NULL, 0, true},
        {"extensible pcm 8 channels", ext, WAVE_FORMAT_EXTENSIBLE, 8, 16, pcm, 0, true},
        {"extensible float", ext, WAVE_FORMAT_EXTENSIBLE, 6, 32, flt, 0, true},
        {"float 64", MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 2, 64, GUID_NULL, 0, false},
        {"pcm 12", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 12, GUID_NULL, 0, false},
        {"9 channels", ext, WAVE_FORMAT_EXTENSIBLE, 9, 16, pcm, 0, false},
        {"block align off", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 16, GUID_NULL, 2, false},
        {"mp3", audiorig::WaveSubtype(WAVE_FORMAT_MPEGLAYER3), WAVE_FORMAT_MPEGLAYER3, 2, 0, GUID_NULL, 0, false},
        {"extensible mp3", ext, WAVE_FORMAT_EXTENSIBLE, 2, 16, audiorig::WaveSubtype(WAVE_FORMAT_MPEGLAYER3), 0,
         false},
    };
    Ptr<IBaseFilter> converter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VorWavConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     converter.OutV()));
    CLSID clsid{};
    ASSERT_EQ(S_OK, converter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_VorWavConverter, clsid);
    Ptr<IPin> in, out;
    ASSERT_EQ(S_OK, FreePin(converter.p, PINDIR_INPUT, in.Out()));
    ASSERT_EQ(S_OK, FreePin(converter.p, PINDIR_OUTPUT, out.Out()));
    for (const TypeCase& c : cases) {
        std::vector<BYTE> format;
        AM_MEDIA_TYPE mt = MakeAudioType(c, format);
        // A refusal is S_FALSE, which SUCCEEDED would count as a success, so the exact value is
        // compared.
        EXPECT_EQ(c.accepted ? S_OK : S_FALSE, in->QueryAccept(&mt)) << c.name;
    }
    // The output offers one type: a WAVE byte stream.
    Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, out->EnumMediaTypes(types.Out()));
    // Two are asked for so that a second type would show: S_FALSE with a count of 1 means the list
    // ended after the first.
    AM_MEDIA_TYPE* mt[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, types->Next(2, mt, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(MEDIATYPE_Stream, mt[0]->majortype);
    EXPECT_EQ(MEDIASUBTYPE_WAVE, mt[0]->subtype);
    // The caller owns a media type that an enumerator hands out, along with its format block; only
    // the first entry was filled.
    dshow::DeleteMediaType(mt[0]);
}

TEST_F(ConversionTest, MonitorAnswersForAsLongAsItLives)
{
    Ptr<IBaseFilter> monitor;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VorProgressMonitor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     monitor.OutV()));
    Ptr<IConvertProgress> progress;
    ASSERT_EQ(S_OK, monitor->QueryInterface(IID_IConvertProgress, progress.OutV()));
    // Starts at a value other than the expected 0, so a call that returns S_OK without writing the
    // position is noticed.
    ULONG pos = 99;
    EXPECT_EQ(S_OK, progress->GetPosition(&pos));
    EXPECT_EQ(0u, pos);
    EXPECT_EQ(E_POINTER, progress->GetPosition(nullptr));
    // One input and one output.
    Ptr<IPin> in, out, more;
    EXPECT_EQ(S_OK, FreePin(monitor.p, PINDIR_INPUT, in.Out()));
    EXPECT_EQ(S_OK, FreePin(monitor.p, PINDIR_OUTPUT, out.Out()));
    Ptr<IEnumPins> pins;
    ASSERT_EQ(S_OK, monitor->EnumPins(pins.Out()));
    // Skip(2) succeeds only if there are at least two pins, and the S_FALSE from Next then shows
    // there is no third.
    EXPECT_EQ(S_OK, pins->Skip(2));
    EXPECT_EQ(S_FALSE, pins->Next(1, more.Out(), nullptr));
    // Held on its own interface after the filter's own pointer went, it still answers.
    in.Reset();
    // Pins and enumerator can keep their filter alive, so they are all let go first; after
    // monitor.Reset the progress interface is the only reference this test still holds.
    out.Reset();
    pins.Reset();
    monitor.Reset();
    EXPECT_EQ(S_OK, progress->GetPosition(&pos));
}

// ---- Whole graphs ----

struct WavRow {
    const char* file;  // in conversion_fixtures
    Chain chain;
};

// Runs each fixture through the full graph into the file writer, then checks the result from three
// sides: the header here, the engine's own reader, and a manifest row for the outside check.
TEST_F(ConversionTest, WavFilesOfEveryShapeBecomeCdTracks)
{
    const WavRow rows[] = {
        {"cd_44k16s.wav", Chain::Wave},       {"u8_11k_mono.wav", Chain::Wave},   {"s16_22k_mono.wav", Chain::Wave},
        {"s16_48k.wav", Chain::Wave},         {"s24_96k.wav", Chain::Wave},       {"ext6_48k.wav", Chain::Wave},
        {"f32_48k.wav", Chain::Wave},
    };
    for (const WavRow& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string source = SiblingDir("conversion_fixtures") + "\\" + r.file;
        const std::string output = WorkDir() + "\\" + Stem(r.file) + "_out.wav";
        // The source is parsed by the same code as the output, and its data size and format give
        // the expected values below.
        const WavFile in = ParseWav(ReadFile(source));
        ASSERT_TRUE(in.ok) << source;
        Conversion got;
        Convert(source, r.chain, Sink::FileWriter, output, &got);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(EC_COMPLETE, got.event);
        EXPECT_EQ(0u, got.positionBeforeRun);
        EXPECT_EQ(S_OK, got.stoppedHr);
        // The Wave Parser hands on the data chunk: the monitor counts exactly those bytes.
        EXPECT_EQ(in.dataBytes, got.finalPosition);
        const WavFile w = CheckCdWav(output);
        // The failure is already recorded by CheckCdWav, so the loop goes on and the other files
        // still get their turn.
        if (!w.ok)
            continue;
        // Held in 64 bits because of the product with 44100 below, which would overflow 32 bits
        // from 97,392 frames on, about two seconds of audio. 48000 frames at 48,000 Hz give an
        // expected length of 44100, and 16 frames either way are allowed.
        const uint64_t inFrames = in.dataBytes / Le16(&in.fmt[12]);
        const uint64_t rate = Le32(&in.fmt[4]);
        EXPECT_NEAR(double((inFrames * 44100 + rate - 1) / rate), double(w.dataBytes / 4), 16.0);
        if (std::string(r.file) == "cd_44k16s.wav") {
            std::vector<uint8_t> a = ReadFile(source), b = ReadFile(output);
            EXPECT_TRUE(std::equal(a.begin() + ptrdiff_t(in.dataOffset), a.begin() + ptrdiff_t(in.dataOffset + in.dataBytes),
                                   b.begin() + 44, b.end())
                        && b.size() - 44 == in.dataBytes)
                << "CD audio must pass byte for byte";
        }
        CheckEngineTakes(output, w.dataBytes);
        Manifest(Stem(r.file) + "_out.wav", "conversion_fixtures/" + std::string(r.file),
                 std::string(r.file) == "cd_44k16s.wav" ? "same" : "wav", 16);
    }
}

struct CodedRow {
    const char* file;  // in the rig's audio folder
    Chain chain;
    // Goes into the output's name, so the same MP3 file sent through both decoders gives two
    // files, cbr_id3v23_l3_out.wav and cbr_id3v23_dmo_out.wav, instead of one overwriting the
    // other.
    const char* via;
};

// What the reader sends of a file: its MPEG frames, or its ASF stream's media objects.
size_t CompressedBytes(const std::vector<uint8_t>& file, Chain chain)
{
    // Adds up the sizes of the frames or objects only, so tags and container headers aren't in the
    // sum and the file's size would be the wrong number to compare with.
    size_t bytes = 0;
    if (chain == Chain::WmaDmo) {
        audiorig::AsfAudio asf;
        EXPECT_TRUE(audiorig::ReadAsfAudio(file.data(), file.size(), &asf));
        for (const audiorig::AsfObject& o : asf.objects)
            bytes += o.size;
    } else {
        audiorig::Mp3Stream frames;
        EXPECT_TRUE(audiorig::FindMp3Frames(file.data(), file.size(), &frames));
        for (const audiorig::Mp3Frame& f : frames.frames)
            bytes += f.size;
    }
    return bytes;
}

TEST_F(ConversionTest, Mp3AndWmaFilesThroughEachDecoderBecomeCdTracks)
{
    const CodedRow rows[] = {
        {"cbr_id3v23.mp3", Chain::Mp3Decoder, "l3"}, {"mpeg2_22k.mp3", Chain::Mp3Decoder, "l3"},
        {"vbr.mp3", Chain::Mp3Decoder, "l3"},        {"cbr_id3v23.mp3", Chain::Mp3Dmo, "dmo"},
        {"cbr_id3v22.mp3", Chain::Mp3Dmo, "dmo"},    {"tone_wmav2.wma", Chain::WmaDmo, "wmadmo"},
        {"tone_wmav1.wma", Chain::WmaDmo, "wmadmo"},
    };
    for (const CodedRow& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " via " + r.via);
        const std::string source = SiblingDir("audio") + "\\" + r.file;
        const std::string name = Stem(r.file) + "_" + r.via + "_out.wav";
        const std::string output = WorkDir() + "\\" + name;
        const size_t compressed = CompressedBytes(ReadFile(source), r.chain);
        // Rules out a comparison of 0 with 0 below, which would pass without any data having been
        // sent.
        ASSERT_GT(compressed, 0u);
        // The count carries over from earlier rows, so it is read before the run and only the
        // difference is judged: one more for a WMA row, none for an MP3 row.
        const LONG wmaMade = audiorig::CWmaDecoderDmo::Made();
        Conversion got;
        Convert(source, r.chain, Sink::FileWriter, output, &got);
        if (HasFatalFailure())
            return;
        // The DMO wrapper took the WMA decoder by its class id.
        EXPECT_EQ(r.chain == Chain::WmaDmo ? wmaMade + 1 : wmaMade, audiorig::CWmaDecoderDmo::Made());
        EXPECT_EQ(EC_COMPLETE, got.event);
        EXPECT_EQ(S_OK, got.stoppedHr);
        // The monitor sits before the decoder: it counts the compressed bytes the reader sent.
        EXPECT_EQ(compressed, got.finalPosition);
        const WavFile w = CheckCdWav(output);
        if (!w.ok)
            continue;
        CheckEngineTakes(output, w.dataBytes);
        // Coded audio is stored in blocks and decoders may add or drop samples at the ends, so the
        // outside check allows 4096 frames, about 93 ms. The length isn't compared in this test
        // itself.
        Manifest(name, "audio/" + std::string(r.file), "coded", 4096);
    }
}

TEST_F(ConversionTest, HeaderThroughIStreamOrAsFirstSampleGivesOneFile)
{
    // Resampled and mixed, so the two runs must also agree on every computed byte.
    const std::string source = SiblingDir("conversion_fixtures") + "\\s24_96k.wav";
    const std::string viaStream = WorkDir() + "\\header_istream.wav";
    const std::string viaSample = WorkDir() + "\\header_sample.wav";
    Conversion stream, sample;
    Convert(source, Chain::Wave, Sink::StreamSink, viaStream, &stream);
    if (HasFatalFailure())
        return;
    Convert(source, Chain::Wave, Sink::SampleSink, viaSample, &sample);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(EC_COMPLETE, stream.event);
    EXPECT_EQ(EC_COMPLETE, sample.event);
    EXPECT_EQ(1, stream.streamWrites) << "the header goes through the pin's IStream";
    EXPECT_EQ(0, sample.streamWrites);
    std::vector<uint8_t> a = ReadFile(viaStream), b = ReadFile(viaSample);
    // Two files that couldn't be read would both be empty and compare equal; this check rules that
    // out, for the comparison with the restarted file as well.
    EXPECT_GT(a.size(), 44u);
    EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
    CheckCdWav(viaStream);
    // The second field names the other output instead of a source file, since this pair is to be
    // compared with each other.
    Manifest("header_istream.wav", "header_sample.wav", "cmp", 0);

    // Stopped wherever the stream was and run again, the filters start over: the same file, and
    // the monitor counts one pass.
    const std::string restarted = WorkDir() + "\\header_restarted.wav";
    // Uses the sample sink like the run it is compared with, so the restart is the only difference
    // between the two.
    Conversion again;
    Convert(source, Chain::Wave, Sink::SampleSink, restarted, &again, true);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(EC_COMPLETE, again.event);
    EXPECT_TRUE(ReadFile(restarted) == b);
    // If the count weren't set back at the second start, the bytes of the broken-off first pass
    // would be added to it.
    EXPECT_EQ(sample.finalPosition, again.finalPosition);

    // Polled from the streaming thread: every answer S_OK, never going back, never past the end.
    ASSERT_FALSE(sample.polls.empty());
    // Equal neighbours are allowed, since two polls may fall between two samples; only a step back
    // fails.
    ULONG previous = 0;
    for (const CStreamFileSink::Poll& p : sample.polls) {
        EXPECT_EQ(S_OK, p.hr);
        EXPECT_GE(p.position, previous);
        EXPECT_LE(p.position, sample.finalPosition);
        previous = p.position;
    }
    // Without this, a monitor that answered 0 throughout would satisfy every check in the loop
    // above.
    EXPECT_GT(sample.finalPosition, 0u);
}

}  // namespace
