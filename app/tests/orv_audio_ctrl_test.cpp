// The audio controller against the real engine and virtual CD drives: disc kinds, CD-Text of a
// source CD, WAV lengths, ripping to temporary WAV files and writing audio CDs with CD-Text.
#include "controller_rig.h"
#include "cdtext_packs.h"
#include "ripping_watch.h"

#include "controllers/orv_audio_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "standins/job_script.h"
#include "vdrive/discs.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::TrackMode;

namespace {

constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kStartStopUnit = 0x1B;
// One CD audio frame is 1/75 second: 44100 samples of 4 bytes are 176400 bytes, and 176400 / 75 =
// 2352.
constexpr uint32_t kFrame = 2352;

// The number of virtual drive handles still open. Tests compare it with 0 after a controller call,
// so a path that returns without closing its handle shows up there.
size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

// ---------------------------------------------------------------- fixtures

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // The lowest byte goes first, as RIFF files need it: 44100 (0xAC44) in 4 bytes becomes 44 AC
    // 00 00. bytes may be at most 4, since a shift by 32 or more is undefined for a 32-bit value.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-bit stereo PCM tone of `bytes` sample bytes.
std::vector<uint8_t> ToneSamples(uint32_t bytes, double hz, uint32_t rate = 44100)
{
    std::vector<uint8_t> out;
    out.reserve(bytes);
    // The loop is bounded by the bytes produced, not by i. Each pass adds one stereo sample of 4
    // bytes, so the vector may end up to 3 bytes too long, and the resize below cuts it to the
    // exact length.
    for (uint32_t i = 0; out.size() < bytes; ++i) {
        const int16_t left = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
        // The right channel is the left one inverted at half volume, so swapped, doubled or
        // dropped channels would give other bytes in the comparisons with the disc.
        const int16_t right = static_cast<int16_t>(-left / 2);
        PutLe(out, static_cast<uint16_t>(left), 2);
        PutLe(out, static_cast<uint16_t>(right), 2);
    }
    out.resize(bytes);
    return out;
}

// Puts a 44-byte header before the samples: 12 bytes of RIFF and WAVE, 24 of the format chunk and
// 8 of the data chunk's head. No pad byte is added, so the sample data should have an even length.
std::vector<uint8_t> Wav(const std::vector<uint8_t>& samples, uint32_t rate = 44100)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 header bytes plus the samples.
    PutLe(out, static_cast<uint32_t>(36 + samples.size()), 4);
    for (char c : std::string("WAVEfmt "))
        out.push_back(static_cast<uint8_t>(c));
    // The format chunk has 16 bytes: PCM (1), 2 channels, the sample rate, bytes per second, 4
    // bytes per stereo sample and 16 bits. At 44100 Hz the bytes per second are 44100 * 4 =
    // 176400.
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 2, 2);
    PutLe(out, rate, 4);
    PutLe(out, rate * 4, 4);
    PutLe(out, 4, 2);
    PutLe(out, 16, 2);
    for (char c : std::string("data"))
        out.push_back(static_cast<uint8_t>(c));
    PutLe(out, static_cast<uint32_t>(samples.size()), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Copies the texts, so the result stays valid after the array is freed. None of the count pointers
// may be null, because a std::wstring can't be built from one.
std::vector<std::wstring> Entries(wchar_t** texts, int count)
{
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i)
        out.push_back(texts[i]);
    return out;
}

// Pointers into a list of texts, as the document hands them over.
struct TextArray {
    explicit TextArray(std::vector<std::wstring> t) : texts(std::move(t))
    {
        // The pointers are taken only once texts has its final content. Adding to texts or
        // changing a string's length later could leave them dangling, and a copied TextArray would
        // still point into the strings of its source. An empty string gives a pointer to its
        // terminator, not null.
        for (std::wstring& s : texts)
            pointers.push_back(&s[0]);
        array = pointers.data();
    }
    std::vector<std::wstring> texts;
    std::vector<wchar_t*> pointers;
    wchar_t** array;
};

// The Monday of the name rule's example: 13 November 2006, 13:13:47.
SYSTEMTIME ExampleTime()
{
    SYSTEMTIME t = {};
    t.wYear = 2006;
    t.wMonth = 11;
    t.wDay = 13;
    // SYSTEMTIME counts Sunday as 0, so Monday is 1. The temporary name shows this day plus one,
    // hence the final 2 in 200611131313472.
    t.wDayOfWeek = 1;
    t.wHour = 13;
    t.wMinute = 13;
    t.wSecond = 47;
    return t;
}

// Every name stamped with one second, so that rips follow each other within it.
class OneSecondAudioCtrl : public CORVAudioCtrl {
public:
    SYSTEMTIME time = ExampleTime();

protected:
    void GetNameTime(SYSTEMTIME* pTime) override { *pTime = time; }
};

class AudioCtrlTest : public ControllerTest {
protected:
    // Puts a recorder with the given disc at letter U. The test keeps the returned pointer to look
    // at the drive's log, tray and disc behind the controller's back.
    std::shared_ptr<vdrive::VirtualDrive> Writer(vdrive::Disc disc)
    {
        auto drive = AddDrive('U', DriveConfig::CdRw());
        drive->Insert(std::move(disc));
        return drive;
    }
    // The recorded user data of a block (2352 bytes for audio).
    static std::vector<uint8_t> Block(vdrive::VirtualDrive& drive, uint32_t lba)
    {
        // The drive's mutex guards the disc against commands running at the same time. It is a
        // plain std::mutex, so a caller that already holds it must not call Block or DiscBlank.
        std::lock_guard<std::mutex> g(drive.lock());
        std::vector<uint8_t> out(kFrame);
        drive.disc().ReadUser(lba, out.data(), out.size());
        return out;
    }
    static bool DiscBlank(vdrive::VirtualDrive& drive)
    {
        std::lock_guard<std::mutex> g(drive.lock());
        return drive.disc().Blank();
    }
    // Each box of the seam that carries that string id.
    static std::vector<orvfw::MessageBoxRecord> BoxesOf(UINT id)
    {
        // Filtering by string id lets a test count one particular message, whatever other boxes
        // were recorded.
        std::vector<orvfw::MessageBoxRecord> out;
        for (const orvfw::MessageBoxRecord& r : orvfw::MessageBoxSeam::Records())
            if (r.nIDPrompt == id)
                out.push_back(r);
        return out;
    }
    static CString Text(UINT id)
    {
        // Expected texts come from the string table rather than from literals, so a reworded
        // resource doesn't break the tests.
        CString s;
        s.LoadString(id);
        return s;
    }
};

// ---------------------------------------------------------------- disc kinds

struct KindCase {
    const char* name;
    // A function rather than a disc, so that each disc is built when its test runs and not while
    // the test table is set up. The lambdas in the table capture nothing and so convert to this
    // pointer type.
    vdrive::Disc (*disc)();
    // The cases below fix the values: 1 for audio only, 2 for audio followed by a data session, 3
    // for data followed by audio, and 0 for a disc without audio tracks.
    int kind;
};

class AudioDiscKindTest : public AudioCtrlTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(AudioDiscKindTest, KindOfTheDiscInTheDrive)
{
    auto drive = Writer(GetParam().disc());
    CORVAudioCtrl ctrl;
    // The first query names the drive while no target is set yet. The second passes 0 and so
    // depends on SetTargetDrive having been called before it.
    EXPECT_EQ(GetParam().kind, ctrl.GetAudioDiscType(DriveNumber('U')));
    ctrl.SetTargetDrive(DriveNumber('U'));
    // The target drive stands for 0.
    EXPECT_EQ(GetParam().kind, ctrl.GetAudioDiscType(0));
    // A mere query must leave nothing behind: the tray is not locked, no handle stays open and no
    // error was reported.
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioDiscKindTest,
    ::testing::Values(
        KindCase{"AllAudio", [] { return CdDisc::Rom().Audio(600).Audio(400).Audio(300).Closed(); }, 1},
        KindCase{"AudioThenData",
                 [] { return CdDisc::Rom().Audio(600).Audio(400).CloseSession().Data(TrackMode::Mode1, 500).Closed(); }, 2},
        KindCase{"DataThenAudio", [] { return CdDisc::Rom().Data(TrackMode::Mode1, 500).Audio(600).Closed(); }, 3},
        KindCase{"DataOnly", [] { return CdDisc::Rom().Data(TrackMode::Mode1, 500).Closed(); }, 0},
        KindCase{"BlankCdR", [] { return CdDisc::R().Open(); }, 0}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(AudioCtrlTest, NoDriveNoKindAndNoBox)
{
    // The drive is there but holds no disc, and the controller is never told to use it. Both calls
    // must then give 0 quietly.
    AddDrive('U', DriveConfig::CdRom());
    CORVAudioCtrl ctrl;
    EXPECT_EQ(0, ctrl.GetAudioDiscType(0));
    CArray<_TRACKINFORMATION> tracks;
    wchar_t** titles = nullptr;
    wchar_t** performers = nullptr;
    EXPECT_EQ(0, ctrl.ReadCdText(&titles, &performers, tracks, 0));
    // With a result of 0 the out pointer stays null, so there is nothing to free.
    EXPECT_EQ(nullptr, titles);
    EXPECT_TRUE(BoxesOf(IDS_MSG_15028).empty());
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- CD-Text of a source CD

struct TextCase {
    const char* name;
    int audioTracks;
    std::vector<TextBlock> blocks;
    // The number of audio tracks on the disc when CD-Text was found, however many names the text
    // holds, or 0 without usable CD-Text. With 3 tracks and one track name it is still 3.
    WORD result;
    std::vector<std::wstring> titles, performers;  // expected entries (result + 1 of each)
};

class ReadCdTextTest : public AudioCtrlTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ReadCdTextTest, ArraysOfOneEntryPerTrackAndTheDisc)
{
    const TextCase& c = GetParam();
    CdDisc fixture = CdDisc::Rom();
    // Each track has its own length (300, 310, 320 frames), so the tracks can be told apart.
    for (int i = 0; i < c.audioTracks; ++i)
        fixture.Audio(300 + 10 * i);
    // A case without blocks gives a disc that has no CD-Text at all, rather than one with an empty
    // set of packs.
    if (!c.blocks.empty())
        fixture.CdText(CdTextPacks(c.blocks));
    auto drive = Writer(fixture.Closed());

    CORVAudioCtrl ctrl;
    CArray<_TRACKINFORMATION> tracks;
    // An entry put in beforehand shows that ReadCdText appends to the caller's array and doesn't
    // clear it.
    _TRACKINFORMATION earlier = {};
    earlier.TrackNumber = 42;
    tracks.Add(earlier);
    wchar_t** titles = nullptr;
    wchar_t** performers = nullptr;
    EXPECT_EQ(c.result, ctrl.ReadCdText(&titles, &performers, tracks, DriveNumber('U')));

    // The audio tracks are appended whether or not CD-Text was found.
    ASSERT_EQ(c.audioTracks + 1, tracks.GetSize());
    EXPECT_EQ(42, tracks[0].TrackNumber);
    // The earlier entry takes index 0, so from here the index and the track number are the same.
    for (int i = 1; i <= c.audioTracks; ++i) {
        EXPECT_EQ(i, tracks[i].TrackNumber);
        EXPECT_EQ(static_cast<uint32_t>(ORV_TRACK_AUDIO), tracks[i].Type);
    }
    if (c.result == 0) {
        EXPECT_EQ(nullptr, titles);
        EXPECT_EQ(nullptr, performers);
    } else {
        ASSERT_NE(nullptr, titles);
        ASSERT_NE(nullptr, performers);
        // Entry 0 belongs to the disc and entries 1 to result to the tracks, so two tracks give
        // three entries. The texts are compared before the arrays are freed.
        EXPECT_EQ(c.titles, Entries(titles, c.result + 1));
        EXPECT_EQ(c.performers, Entries(performers, c.result + 1));
        // The caller owns both arrays and frees each one with the same count, the disc's entry
        // included.
        CORVAudioCtrl::FreeCdTextArray(titles, c.result + 1);
        CORVAudioCtrl::FreeCdTextArray(performers, c.result + 1);
    }
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

// Pack type 0x80 carries titles and 0x81 performers, the album's text first. Missing names become
// empty strings (one name on 3 tracks gives 4 entries, two of them empty) and surplus names are
// dropped (four names on 2 tracks leave 3 entries). When the first block has no titles, its
// performers are left out too, and both lists come from the second block.
INSTANTIATE_TEST_SUITE_P(Discs, ReadCdTextTest,
    ::testing::Values(
        TextCase{"NoCdText", 2, {}, 0, {}, {}},
        TextCase{"AsManyNamesAsTracks", 2,
                 {{0x09, {{0x80, {"ALBUM", "One", "Two"}}, {0x81, {"BAND", "Singer A", "Singer B"}}}, 2}}, 2,
                 {L"ALBUM", L"One", L"Two"}, {L"BAND", L"Singer A", L"Singer B"}},
        TextCase{"FewerNamesThanTracks", 3,
                 {{0x09, {{0x80, {"ALBUM", "One"}}, {0x81, {"BAND", "Singer A"}}}, 1}}, 3,
                 {L"ALBUM", L"One", L"", L""}, {L"BAND", L"Singer A", L"", L""}},
        TextCase{"MoreNamesThanTracks", 2,
                 {{0x09, {{0x80, {"ALBUM", "One", "Two", "Three", "Four"}}, {0x81, {"BAND", "A", "B", "C", "D"}}}, 4}}, 2,
                 {L"ALBUM", L"One", L"Two"}, {L"BAND", L"A", L"B"}},
        TextCase{"FirstBlockWithoutTitlesPassedOver", 2,
                 {{0x08, {{0x81, {"DIE BAND", "Saenger A", "Saenger B"}}}, 2},
                  {0x09, {{0x80, {"ALBUM", "One", "Two"}}, {0x81, {"BAND", "Singer A", "Singer B"}}}, 2}}, 2,
                 {L"ALBUM", L"One", L"Two"}, {L"BAND", L"Singer A", L"Singer B"}},
        TextCase{"TitlesWithoutPerformers", 2, {{0x09, {{0x80, {"ALBUM", "One", "Two"}}}, 2}}, 2,
                 {L"ALBUM", L"One", L"Two"}, {L"", L"", L""}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- WAV length

TEST_F(AudioCtrlTest, WaveDataLength)
{
    const std::wstring dir = FreshFolder(L"audio_ctrl_length");
    const std::wstring good = dir + L"\\one second.wav", rate48 = dir + L"\\48k.wav", missing = dir + L"\\gone.wav";
    ASSERT_TRUE(WriteBytes(good, Wav(ToneSamples(176400, 440))));
    // 192000 bytes are one second at 48000 Hz (48000 * 4), so this file differs from the good one
    // in its rate and not in its playing time.
    ASSERT_TRUE(WriteBytes(rate48, Wav(ToneSamples(192000, 440, 48000), 48000)));
    CORVAudioCtrl ctrl;

    DWORD length = 0;
    EXPECT_TRUE(ctrl.GetWaveDataLength(good.c_str(), &length));
    EXPECT_EQ(300u, length);  // a second is 75 frames; the shortest track is 300
    // A null path is refused without a box. This is checked before the 48 kHz file, whose box
    // would otherwise be among the records.
    EXPECT_FALSE(ctrl.GetWaveDataLength(nullptr, &length));
    EXPECT_TRUE(orvfw::MessageBoxSeam::Records().empty());

    EXPECT_FALSE(ctrl.GetWaveDataLength(rate48.c_str(), &length));
    std::vector<orvfw::MessageBoxRecord> boxes = BoxesOf(IDS_MSG_15263);
    ASSERT_EQ(1u, boxes.size());
    // The box is made of the reason, a label and the full path, so the user can tell which file of
    // a list was refused.
    EXPECT_EQ(Text(IDS_MSG_15263) + L"\n\n" + Text(IDS_MSG_15174) + L"\n" + rate48.c_str(), boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), boxes[0].type);
    EXPECT_EQ(AfxGetAppTitle(), boxes[0].caption);
    // A wrong sample rate is the user's to solve, so it gives an information box and no error
    // report. The missing file below goes the other way and is reported.
    EXPECT_TRUE(Reports().empty());

    EXPECT_FALSE(ctrl.GetWaveDataLength(missing.c_str(), &length));
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_AUDIO_CTRL, 337, ORV_ERR_CREATE_FILE)}, Reports());
}

// ---------------------------------------------------------------- temporary names

struct NameCase {
    const char* name;
    // The length counts the closing backslash as well.
    size_t folderLength;         // 0: "D:\Work\"
    SYSTEMTIME time;
    std::vector<std::wstring> existing;  // names (without the folder) that are taken
    std::wstring expected;               // without the folder; empty: no name
};

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD dow, WORD h, WORD mi, WORD s)
{
    // Nothing here checks that dow fits the date. One case below uses this: 2 January 2007 was a
    // Tuesday, yet it passes 0 and expects the digit 1, so the digit comes from wDayOfWeek and not
    // from the date.
    SYSTEMTIME t = {};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wDayOfWeek = dow;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    return t;
}

class TempWavNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TempWavNameTest, StampThenSuffixWithinMaxPath)
{
    const NameCase& c = GetParam();
    CString folder = L"D:\\Work\\";
    if (c.folderLength) {
        folder = L"D:\\";
        // Fills up to one character short of the wanted length, leaving room for the backslash:
        // for 240 the loop stops at 239.
        while (static_cast<size_t>(folder.GetLength()) < c.folderLength - 1)
            folder += L'f';
        folder += L'\\';
    }
    std::vector<CString> asked;
    // Stands in for the disk: it answers from the case's list and notes every path it is asked
    // about. The rule can so be tested with folders that don't exist.
    auto exists = [&](const CString& path) {
        asked.push_back(path);
        for (const std::wstring& e : c.existing)
            if (path == folder + e.c_str())
                return true;
        return false;
    };
    const CString name = CORVAudioCtrl::TempWavName(folder, c.time, exists);
    EXPECT_EQ(c.expected.empty() ? CString() : folder + c.expected.c_str(), name);
    if (!c.expected.empty()) {
        // Each taken name costs one question and the free one another, so two taken names mean
        // three questions. This shows that the suffix goes up by one and that the search stops at
        // the first free name.
        EXPECT_EQ(c.existing.size() + 1, asked.size());
    }
}

// The stamp and ".wav" have 19 characters. A folder of 240 gives 259, the most that fits under
// MAX_PATH (260) with the terminator. A folder of 241 gives 260 and fails, and so does 240 with
// "_1", which makes 261. An empty name is then the answer, never a shortened one.
INSTANTIATE_TEST_SUITE_P(Rule, TempWavNameTest,
    ::testing::Values(
        NameCase{"ExampleMonday", 0, At(2006, 11, 13, 1, 13, 13, 47), {}, L"200611131313472.wav"},
        NameCase{"FieldsPaddedSundayIsOne", 0, At(2007, 1, 2, 0, 3, 4, 5), {}, L"200701020304051.wav"},
        NameCase{"SameSecondTakesASuffix", 0, At(2006, 11, 13, 1, 13, 13, 47), {L"200611131313472.wav"},
                 L"200611131313472_1.wav"},
        NameCase{"SuffixCountsOn", 0, At(2006, 11, 13, 1, 13, 13, 47),
                 {L"200611131313472.wav", L"200611131313472_1.wav"}, L"200611131313472_2.wav"},
        NameCase{"LongestThatFits", 240, At(2006, 11, 13, 1, 13, 13, 47), {}, L"200611131313472.wav"},
        NameCase{"FolderTooLong", 241, At(2006, 11, 13, 1, 13, 13, 47), {}, L""},
        NameCase{"SuffixTooLong", 240, At(2006, 11, 13, 1, 13, 13, 47), {L"200611131313472.wav"}, L""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- ripping

class RipTest : public AudioCtrlTest {
protected:
    void SetUp() override
    {
        AudioCtrlTest::SetUp();
        // The two tracks differ in length, so a rip of the wrong one already fails on the file
        // size.
        drive = Writer(CdDisc::Rom().Audio(300).Audio(310).Closed());
        folder = FreshFolder(L"audio_ctrl_rip");
        ctrl.SetTargetDrive(DriveNumber('U'));
        rip.arrivalLetter = 'U';
        rip.Start();
    }
    void TearDown() override
    {
        // The watcher is stopped before the base class tears down, in the reverse order of SetUp.
        rip.Stop();
        AudioCtrlTest::TearDown();
    }
    std::wstring Expected(const std::wstring& name) { return folder + L"\\" + name; }
    // The frames of track 2 (the last: no following pregap) as the disc holds them.
    std::vector<uint8_t> SecondTrackAudio()
    {
        _TRACKINFORMATION t = {};
        // A failure here doesn't end the helper: t.Length stays 0, the result is empty, and the
        // caller's size check then stops the test.
        EXPECT_NE(0, ctrl.QueryTrackInformation(0, 2, &t, 0));
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < t.Length; ++i) {
            // Only the track's place comes from the controller. The frames are read straight from
            // the virtual disc, so the comparison doesn't rest on the ripping code it is meant to
            // check.
            std::vector<uint8_t> b = Block(*drive, t.Start + i);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    std::shared_ptr<vdrive::VirtualDrive> drive;
    std::wstring folder;
    OneSecondAudioCtrl ctrl;
    RipWatch rip;
};

TEST_F(RipTest, TrackEqualsTheDiscsAudio)
{
    // No backslash at the end: one is added.
    const CString path = ctrl.RipTrackToTempWav(2, 0, folder.c_str());
    EXPECT_EQ(CString(Expected(L"200611131313472.wav").c_str()), path);
    const std::vector<uint8_t> file = ReadBytes(path.GetString());
    const std::vector<uint8_t> audio = SecondTrackAudio();
    ASSERT_EQ(310u * kFrame, audio.size());
    // 310 frames are 729120 bytes, and with the header of 44 the file has 729164. The exact size
    // also rules out extra chunks or padding after the audio.
    ASSERT_EQ(44 + audio.size(), file.size());
    EXPECT_EQ(0, std::memcmp(file.data(), "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(file.data() + 8, "WAVEfmt ", 8));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 44));
    EXPECT_EQ(1, rip.shown);
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(RipTest, TwoRipsInOneSecondKeepBothFiles)
{
    // This folder ends in a backslash and the one of the second rip doesn't. Both must lead to the
    // same place, or the two names would never collide.
    const CString first = ctrl.RipTrackToTempWav(2, 0, (folder + L"\\").c_str());
    ASSERT_EQ(CString(Expected(L"200611131313472.wav").c_str()), first);
    const std::vector<uint8_t> before = ReadBytes(first.GetString());
    ASSERT_FALSE(before.empty());

    const CString second = ctrl.RipTrackToTempWav(1, 0, folder.c_str());
    EXPECT_EQ(CString(Expected(L"200611131313472_1.wav").c_str()), second);
    EXPECT_FALSE(ReadBytes(second.GetString()).empty());
    EXPECT_EQ(before, ReadBytes(first.GetString()));

    // A rip that fails within the same second deletes only its own file.
    ASSERT_TRUE(drive->InjectScript("be sense=3/11/00 times=forever"));
    // The names without a suffix and with "_1" are both taken by now, so this rip needs a third
    // name. When it fails, that file must go and the two finished ones must stay, which the file
    // count and the compared bytes show.
    EXPECT_EQ(CString(), ctrl.RipTrackToTempWav(2, 0, folder.c_str()));
    EXPECT_EQ(before, ReadBytes(first.GetString()));
    EXPECT_EQ(2u, FilesIn(folder).size());
    EXPECT_EQ(1u, Reports().size());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(RipTest, CancelLeavesNoFile)
{
    // The first read waits until the cancel has been asked for.
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(kReadCd);
    // Must be set up before the rip, because RipTrackToTempWav returns only when the rip is over.
    // The lambda holds its own reference to the gate, and IDOK is the answer to the question
    // whether to cancel. If the gate were never released, the held read would not go on.
    rip.CancelWhenShown(IDOK, [gate] { gate->Release(); });
    EXPECT_EQ(CString(), ctrl.RipTrackToTempWav(2, 0, folder.c_str()));
    EXPECT_EQ(1, rip.questions);
    EXPECT_TRUE(FilesIn(folder).empty());
    // A cancel the user confirmed is not an error, so the empty path comes back without a report.
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(RipTest, OverLongFolderIsReportedAndNothingWritten)
{
    // A folder that exists but leaves no room for the name under MAX_PATH.
    std::wstring deep = folder;
    // Nests folders with names of at most 60 characters until the path has exactly 246. That is
    // still below the 248 at which CreateDirectoryW refuses a plain path, but a backslash and the
    // 19 characters of the name make 266, too many for MAX_PATH.
    while (deep.size() < 246) {
        deep += L"\\" + std::wstring(std::min<size_t>(60, 246 - deep.size() - 1), L'd');
        // A folder left by an earlier run is as good as a new one.
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(CString(), ctrl.RipTrackToTempWav(2, 0, deep.c_str()));
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_AUDIO_CTRL, 388, ERRCAT_API)}, Reports());
    // No progress window and no read command: the name is settled before the drive is touched.
    EXPECT_EQ(0, rip.shown);
    EXPECT_TRUE(FilesIn(deep).empty());
    EXPECT_TRUE(drive->LogOf(kReadCd).empty());
}

TEST_F(RipTest, SampleFileForOutsideReaders)
{
    // sox and ffprobe read this one on the host.
    const std::wstring dir = FreshFolder(L"audio_ctrl_sox");
    const CString path = ctrl.RipTrackToTempWav(2, 0, dir.c_str());
    EXPECT_EQ(CString((dir + L"\\200611131313472.wav").c_str()), path);
}

// ---------------------------------------------------------------- writing an audio CD

class WriteTest : public AudioCtrlTest {
protected:
    void SetUp() override
    {
        AudioCtrlTest::SetUp();
        // An open, empty CD-R, so whatever is found on it later was put there by the write under
        // test.
        drive = Writer(CdDisc::R().Open());
        folder = FreshFolder(L"audio_ctrl_write");
        ctrl.SetTargetDrive(DriveNumber('U'));
    }
    std::wstring AddWav(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        const std::wstring path = folder + L"\\" + name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        // The order of the calls is the order of the tracks. The path is added even if writing the
        // file failed, which the EXPECT above has then already reported.
        paths.AddTail(CString(path.c_str()));
        return path;
    }
    // The write ended before recording: nothing written, the disc blank and out.
    void ExpectEndedBeforeRecording()
    {
        EXPECT_TRUE(drive->LogOf(kWrite10).empty());
        EXPECT_TRUE(DiscBlank(*drive));
        // The START STOP UNIT command in the log goes with the open tray: the disc was put out by
        // a command.
        EXPECT_FALSE(drive->LogOf(kStartStopUnit).empty());
        EXPECT_TRUE(drive->TrayOpen());
        EXPECT_FALSE(drive->Prevented());
        EXPECT_EQ(0u, OpenHandles());
        EXPECT_TRUE(watch_.titles.empty());
    }

    // The disc's CD-Text read back through the controller: `tracks` tracks, the album's entry
    // first, equal to what was written.
    void ExpectCdTextReadBack(int tracks, const TextArray& titles, const TextArray& performers)
    {
        CArray<_TRACKINFORMATION> info;
        wchar_t** readTitles = nullptr;
        wchar_t** readPerformers = nullptr;
        // An ASSERT in a helper ends only the helper. Callers therefore check HasFatalFailure
        // afterwards, or they would go on with data that was never read.
        ASSERT_EQ(tracks, ctrl.ReadCdText(&readTitles, &readPerformers, info, 0));
        EXPECT_EQ(titles.texts, Entries(readTitles, tracks + 1));
        EXPECT_EQ(performers.texts, Entries(readPerformers, tracks + 1));
        CORVAudioCtrl::FreeCdTextArray(readTitles, tracks + 1);
        CORVAudioCtrl::FreeCdTextArray(readPerformers, tracks + 1);
    }

    // The packs as READ TOC format 5 gives them (header included), for libcdio on the host.
    void ReadCdTextPacks(std::vector<uint8_t>* all)
    {
        uint8_t head[4] = {};
        ASSERT_EQ(0, drive->Command({0x43, 0, 5, 0, 0, 0, 0, 0, 4, 0}, vdrive::DataDirection::In, head, 4).status);
        // The first two bytes hold the length, high byte first, without counting themselves. For
        // two packs of 18 bytes they say 38 (36 and two more header bytes), so the whole answer
        // has 40.
        const uint32_t length = (uint32_t(head[0]) << 8 | head[1]) + 2;
        all->assign(length, 0);
        // The second read asks for the full length, split over bytes 7 and 8 of the command, where
        // the first one asked for the 4 header bytes only.
        ASSERT_EQ(0, drive->Command({0x43, 0, 5, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0},
                                    vdrive::DataDirection::In, all->data(), length)
                         .status);
    }

    std::shared_ptr<vdrive::VirtualDrive> drive;
    std::wstring folder;
    CList<CString> paths;
    CORVAudioCtrl ctrl;
};

TEST_F(WriteTest, ThreeTracksWithCdTextReadBack)
{
    // Lengths that end inside a frame, and a track below the shortest length.
    const std::vector<std::vector<uint8_t>> samples = {ToneSamples(300 * kFrame + 1200, 440),
                                                       ToneSamples(320 * kFrame, 660),
                                                       ToneSamples(100 * kFrame + 4, 880)};
    AddWav(L"first tone.wav", Wav(samples[0]));
    AddWav(L"second tone.wav", Wav(samples[1]));
    AddWav(L"third tone.wav", Wav(samples[2]));
    TextArray titles({L"TONE ALBUM", L"First Tone", L"Second Tone", L"Third Tone"});
    TextArray performers({L"The Oscillators", L"Sine One", L"Sine Two", L"Sine Three"});
    // The controller takes the address of an array pointer, so each array needs a variable of its
    // own to point at.
    wchar_t** titleArray = titles.array;
    wchar_t** performerArray = performers.array;

    EXPECT_TRUE(ctrl.WriteAudioCd(paths, &titleArray, &performerArray, 0x09, 0, TRUE));
    EXPECT_TRUE(Reports().empty());
    for (const std::string& v : drive->Violations())
        ADD_FAILURE() << v;
    // The controller keeps the caller's pointers and makes no copy, so the texts must stay alive
    // for as long as it uses them.
    EXPECT_EQ(titles.array, ctrl.m_ppCdTextTitles);
    EXPECT_EQ(performers.array, ctrl.m_ppCdTextPerformers);
    EXPECT_EQ(std::vector<std::wstring>{L"Creating Audio CD"}, watch_.titles);
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());

    // Three audio tracks whose frames are the WAV data padded to whole frames.
    drive->CloseTray();
    // 300 frames and 1200 bytes round up to 301, and 320 is already whole. 100 frames and 4 bytes
    // would be 101 but are raised to the shortest length, 300.
    const uint32_t frames[] = {301, 320, 300};
    for (int t = 0; t < 3; ++t) {
        _TRACKINFORMATION info = {};
        ASSERT_NE(0, ctrl.QueryTrackInformation(0, t + 1, &info, 0)) << t;
        EXPECT_EQ(static_cast<uint32_t>(ORV_TRACK_AUDIO), info.Type);
        std::vector<uint8_t> want = samples[t];
        // The expected audio is filled up with zeros, so the padding on the disc must be silence
        // and not left-over buffer content.
        want.resize(size_t(frames[t]) * kFrame, 0);
        for (uint32_t f = 0; f < frames[t]; ++f)
            ASSERT_TRUE(std::equal(want.begin() + ptrdiff_t(f) * kFrame, want.begin() + ptrdiff_t(f + 1) * kFrame,
                                   Block(*drive, info.Start + f).begin()))
                << "track " << t + 1 << " frame " << f;
    }

    EXPECT_EQ(1, ctrl.GetAudioDiscType(0));
    ExpectCdTextReadBack(3, titles, performers);
    if (HasFatalFailure()) return;

    // The packs as READ TOC format 5 gives them, for libcdio on the host.
    std::vector<uint8_t> all;
    ReadCdTextPacks(&all);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WriteBytes(uidriver::WorkDir() + L"\\audio_ctrl_cdtext_packs.bin", all));
    EXPECT_EQ(0u, OpenHandles());
}

// Under the ANSI code pages 932 and 936 (kelvas_tests_cp932, kelvas_tests_cp936): two-byte
// CD-Text as the document hands it over (language 0x69, double-byte), from WAV files with names
// in the code page, read back from the disc; the packs go to the host's libcdio and codec check.
TEST_F(WriteTest, CjkCdTextReadBack)
{
    struct Row {
        UINT codePage;
        // Entry 0 is the album. Entries 1 and 2 of the titles also serve as the names of the WAV
        // files.
        std::vector<std::wstring> titles, performers;
    };
    const Row rows[] = {
        {932,
         {L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF", L"\u8868\u793A", L"\u30BD\u30D5\u30C8 2"},
         {L"\u6B4C\u624B", L"A\u8868\u793A\u30BD\u30D5\u30C8\u97F3", L"\u30BD\u30D5\u30C8\u8868\u793A\u97F3"}},
        {936,
         {L"\u5149\u76D8\u523B\u5F55", L"\u8AA0", L"\u97F3\u4E50 2"},
         {L"\u6B4C\u624B", L"A\u5149\u76D8\u523B\u5F55\u97F3\u4E50", L"\u5149\u76D8\u523B\u5F55\u97F3\u4E50"}},
    };
    const Row* row = nullptr;
    // The process has one ANSI code page, so at most one row fits a run. Under any other code page
    // the test is skipped, not failed.
    for (const Row& r : rows)
        if (r.codePage == ::GetACP()) row = &r;
    if (!row) GTEST_SKIP() << "needs ANSI code page 932 or 936";
    AddWav(row->titles[1] + L".wav", Wav(ToneSamples(300 * kFrame, 440)));
    AddWav(row->titles[2] + L".wav", Wav(ToneSamples(300 * kFrame, 660)));
    TextArray titles(row->titles);
    TextArray performers(row->performers);
    wchar_t** titleArray = titles.array;
    wchar_t** performerArray = performers.array;

    // Unlike the English test, this passes language 0x69 and 1 for double-byte text.
    EXPECT_TRUE(ctrl.WriteAudioCd(paths, &titleArray, &performerArray, 0x69, 1, TRUE));
    EXPECT_TRUE(Reports().empty());
    for (const std::string& v : drive->Violations())
        ADD_FAILURE() << v;
    drive->CloseTray();
    ExpectCdTextReadBack(2, titles, performers);
    if (HasFatalFailure()) return;

    std::vector<uint8_t> all;
    ReadCdTextPacks(&all);
    if (HasFatalFailure()) return;
    const std::wstring tag = row->codePage == 932 ? L"cp932" : L"cp936";
    EXPECT_TRUE(WriteBytes(uidriver::WorkDir() + L"\\cjk_cdtext_" + tag + L".bin", all));
    // The expected texts in plain UTF-8 for the check on the host: one line each with language,
    // kind, track number and text, where track 0 is the album, as in "69 title 0" followed by its
    // name.
    std::string listed = "languages 69\ntracks 1 2\n";
    for (int column = 0; column < 2; ++column) {
        const std::vector<std::wstring>& texts = column ? row->performers : row->titles;
        for (size_t t = 0; t < texts.size(); ++t) {
            // Far more than needed: the longest text here has seven characters of 3 bytes, so 21
            // bytes and the terminator.
            char utf8[256] = {};
            ::WideCharToMultiByte(CP_UTF8, 0, texts[t].c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
            listed += std::string("69 ") + (column ? "performer " : "title ") + std::to_string(t) + " " + utf8 + "\n";
        }
    }
    EXPECT_TRUE(WriteBytes(uidriver::WorkDir() + L"\\cjk_cdtext_" + tag + L".txt",
                           std::vector<uint8_t>(listed.begin(), listed.end())));
}

TEST_F(WriteTest, WithoutCdTextNothingIsHandedOver)
{
    AddWav(L"only.wav", Wav(ToneSamples(300 * kFrame, 440)));
    EXPECT_TRUE(ctrl.WriteAudioCd(paths, nullptr, nullptr, 0, 0, FALSE));
    EXPECT_EQ(nullptr, ctrl.m_ppCdTextTitles);
    // The lock is held for both checks below, so Blank is asked of the disc directly. DiscBlank
    // would lock the same mutex a second time.
    std::lock_guard<std::mutex> g(drive->lock());
    EXPECT_TRUE(drive->disc().cdText.empty());
    EXPECT_FALSE(drive->disc().Blank());
}

struct FailCase {
    const char* name;
    int bad;                   // 0 missing, 1 48 kHz, 2 opened exclusively elsewhere
    UINT box;                  // the information box shown, 0: none
    int line;                  // the report, 0: none
    DWORD category;
};

class WriteFailureTest : public WriteTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(WriteFailureTest, EndsBeforeRecordingNamingTheFile)
{
    const FailCase& c = GetParam();
    // The bad file stands between two good ones. So the job must not start with the first track,
    // nor pass over the bad one and go on, and the message has to name the right file.
    AddWav(L"good.wav", Wav(ToneSamples(300 * kFrame, 440)));
    std::wstring bad = folder + L"\\bad one.wav";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.bad == 0) {
        // Only the path goes into the list; no such file is created.
        paths.AddTail(CString(bad.c_str()));
    } else if (c.bad == 1) {
        AddWav(L"bad one.wav", Wav(ToneSamples(192000, 440, 48000), 48000));
    } else {
        AddWav(L"bad one.wav", Wav(ToneSamples(300 * kFrame, 550)));
        // A share mode of 0 makes every other attempt to open the file fail for as long as this
        // handle is open.
        held = ::CreateFileW(bad.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    AddWav(L"after.wav", Wav(ToneSamples(300 * kFrame, 330)));

    EXPECT_FALSE(ctrl.WriteAudioCd(paths, nullptr, nullptr, 0, 0, FALSE));
    // Closed as soon as the write has returned and before the checks, since a failing ASSERT would
    // leave the test with the handle still open.
    if (held != INVALID_HANDLE_VALUE)
        ::CloseHandle(held);
    ExpectEndedBeforeRecording();

    std::vector<std::wstring> reports = Reports();
    if (c.line) {
        ASSERT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_AUDIO_CTRL, c.line, c.category)}, reports);
        const std::vector<uidriver::ShownBox> shown = uidriver::MessageBoxes();
        ASSERT_EQ(1u, shown.size());
        const std::wstring message = (Text(IDS_MSG_15242) + Text(IDS_MSG_15174) + L"\n" + bad.c_str() + L"\n\n").Str();
        // Position 0 means the box starts with this message. What follows it is left open.
        EXPECT_EQ(0u, shown[0].text.find(message)) << std::string(shown[0].text.begin(), shown[0].text.end());
    } else {
        EXPECT_TRUE(reports.empty());
    }
    if (c.box) {
        std::vector<orvfw::MessageBoxRecord> boxes = BoxesOf(c.box);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(Text(IDS_MSG_15263) + L"\n\n" + Text(IDS_MSG_15174) + L"\n" + bad.c_str(), boxes[0].text);
    }
}

// A missing file and a locked one are reported from the same place, 666, and differ only in the
// category. The 48 kHz file gives an information box and no report.
INSTANTIATE_TEST_SUITE_P(Files, WriteFailureTest,
    ::testing::Values(FailCase{"MissingWav", 0, 0, 666, ORV_ERR_SOURCE_MISSING},
                      FailCase{"Wav48kHz", 1, IDS_MSG_15263, 0, 0},
                      FailCase{"OpenedExclusivelyElsewhere", 2, 0, 666, ORV_ERR_CREATE_FILE}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST_F(WriteTest, CancelMidWriteIsNoError)
{
    AddWav(L"one.wav", Wav(ToneSamples(400 * kFrame, 440)));
    // The first WRITE waits until the cancel has been asked for.
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(kWrite10);
    // Set up before the write, which returns only when it is over. As the first WRITE is held
    // until then, the cancel always falls into the recording and doesn't depend on timing.
    watch_.CancelWhenShown([gate] { gate->Release(); });
    EXPECT_FALSE(ctrl.WriteAudioCd(paths, nullptr, nullptr, 0, 0, FALSE));
    std::vector<UINT> boxes;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        boxes.push_back(b.stringId);
    // Exactly one box, the one for a cancelled write. The full list is compared, so an additional
    // error message would fail the test as well.
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15218}, boxes);
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(WriteTest, NoTargetDriveNoMessage)
{
    // A controller of its own, because SetUp has already given ctrl the drive U.
    CORVAudioCtrl none;
    none.SetTargetDrive(0);  // a chosen "no drive"
    // A valid file, so that only the lack of a drive can be the reason for the refusal.
    AddWav(L"one.wav", Wav(ToneSamples(300 * kFrame, 440)));
    EXPECT_FALSE(none.WriteAudioCd(paths, nullptr, nullptr, 0, 0, FALSE));
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(BoxesOf(IDS_MSG_15028).empty());
    EXPECT_EQ(0u, OpenHandles());
}

}  // namespace
