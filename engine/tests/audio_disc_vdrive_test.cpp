// Audio discs through the exports: WAV tracks, the track list, and CD-Text read from and
// recorded into the lead-in of a CD on the virtual drive.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_disc.h"
#include "audio/cdtext.h"
#include "audio/wav_file.h"
#include "audio_test_util.h"
#include "core/byte_order.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "work_folder.h"

namespace {

using namespace orv;
using namespace orv::audiotest;
using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::Injection;

// Exercises the audio disc exports against a virtual drive, from WAV parsing and track list
// editing to CD-Text read from a disc and written into a lead-in. The fixture owns the virtual
// system, the drive handle and the audio disc handles. Tests that need a drive call Open first,
// because NewDisc creates audio discs on its handle. Expected CD-Text comes from TwoBlockPacks,
// which builds a title and a performer column in two languages, and ExportTexts reads texts back
// through the exports. TearDown destroys the audio discs before it closes the drive they were
// created on.
class AudioDiscFixture : public ::testing::Test {
protected:
    void Open(vdrive::Disc disc, DriveConfig config = DriveConfig::CdRw())
    {
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        // Drives are numbered from 1 for A, so W is 'W' - 'A' + 1 = 23.
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Polls until the newly inserted disc is ready, at most 20 times. Running out of tries
        // does not fail here, so a drive that stays busy shows up in the test's own calls.
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // Drops the commands of opening and polling, so that tests which count log entries see
        // just what they caused themselves.
        drive->ClearLog();
    }
    // Creates an audio disc and hands its ownership to the fixture. A test must not destroy this
    // handle itself, since TearDown expects its own destroy call to succeed. EXPECT is used
    // because a gtest ASSERT cannot return from a function with a result.
    HAUDIODISK NewDisc()
    {
        HAUDIODISK d = AUD_CreateAudiodisk(h);
        EXPECT_NE(d, ORV_INVALID_HANDLE_VALUE);
        discs.push_back(d);
        return d;
    }
    void TearDown() override
    {
        for (HAUDIODISK d : discs) EXPECT_EQ(AUD_DestroyAudiodisk(d), ORV_OK);
        // The handle stays null in a test that needs no drive or is skipped before Open.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    // Declared before the drive pointer, so it is destroyed after that reference is released.
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    std::vector<HAUDIODISK> discs;
};

// ---- WAV files ----------------------------------------------------------------------------------

TEST_F(AudioDiscFixture, WavFilesTable)
{
    // Each row goes through both the length query and the add call, which must agree on the result
    // and the frame count.
    Open(CdDisc::R().Open());
    test::WorkFolder wf(L"audio_wav");
    const std::wstring sox = Widen(FixtureFolder());
    // The 26 bytes behind the samples must not count as audio: the row expects 1000 data bytes,
    // not the rest of the file.
    auto list = Riff({{"fmt ", Fmt()}, {"data", Samples(1000)}, {"LIST", std::vector<uint8_t>(26, 'i')}});
    // The header claims 900000 bytes but 5000 follow, so the expected size is what the file really
    // holds.
    auto lyingData = Riff({{"fmt ", Fmt()}, {"data", Samples(5000), 900000}});
    auto hugeFmt = Riff({{"fmt ", Fmt(), 0x7FFFFFF0}, {"data", Samples(100)}});
    const std::vector<uint8_t> fmt = Fmt();
    // Fourteen bytes cut off the last field of the chunk, the bits per sample.
    const std::vector<uint8_t> fmt14(fmt.begin(), fmt.begin() + 14);
    // Two extra bytes make a longer but acceptable chunk and move the samples from offset 44 to
    // 46.
    std::vector<uint8_t> fmt18 = Fmt();
    fmt18.push_back(0);
    fmt18.push_back(0);
    struct Row {
        const char* name;
        std::wstring soxFile;          // a sox fixture, else the bytes below
        std::vector<uint8_t> bytes;
        uint32_t result;
        // Frames are 2352 bytes, rounded up, with a minimum of 300: 2353 bytes need 2 frames and
        // become 300, while 300 * 2352 + 1 bytes give 301. The plain offset is 12 + 8 + 16 + 8 =
        // 44. A 3-byte chunk before the format adds 8 + 3 bytes and one of padding, hence 56.
        uint32_t frames, offset, dataBytes;
    } rows[] = {
        {"sox: 1 s of 44.1 kHz 16-bit stereo", L"one_second.wav", {}, ORV_OK, 300, 44, 176400},
        {"sox: mono", L"mono.wav", {}, ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"sox: 48 kHz", L"rate48k.wav", {}, ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"sox: 8-bit", L"bits8.wav", {}, ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"2353 bytes: 2 frames, then the minimum", L"", PlainWav(2353), ORV_OK, 300, 44, 2353},
        {"300 frames", L"", PlainWav(300 * 2352), ORV_OK, 300, 44, 300 * 2352},
        {"300 frames and a byte", L"", PlainWav(300 * 2352 + 1), ORV_OK, 301, 44, 300 * 2352 + 1},
        {"no samples", L"", PlainWav(0), ORV_OK, 300, 44, 0},
        {"data before fmt", L"", Riff({{"data", Samples(100)}, {"fmt ", Fmt()}}), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"fmt of 14 bytes", L"", Riff({{"fmt ", fmt14}, {"data", Samples(100)}}),
         ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"fmt of 18 bytes", L"", Riff({{"fmt ", fmt18}, {"data", Samples(100)}}), ORV_OK, 300, 46, 100},
        {"fmt claiming 2 GB", L"", hugeFmt, ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"float samples", L"", Riff({{"fmt ", Fmt(3)}, {"data", Samples(100)}}), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"extensible format", L"", Riff({{"fmt ", Fmt(0xFFFE)}, {"data", Samples(100)}}), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"odd chunk before fmt", L"", Riff({{"junk", {1, 2, 3}}, {"fmt ", Fmt()}, {"data", Samples(10)}}), ORV_OK, 300, 56, 10},
        {"odd chunk between fmt and data", L"", Riff({{"fmt ", Fmt()}, {"fact", {9}}, {"data", Samples(10)}}), ORV_OK, 300, 54, 10},
        {"LIST after data", L"", list, ORV_OK, 300, 44, 1000},
        {"data size past the end", L"", lyingData, ORV_OK, 300, 44, 5000},
        {"RIFF size past the end", L"", Riff({{"fmt ", Fmt()}, {"data", Samples(700)}}, 10000000), ORV_OK, 300, 44, 700},
        {"RIFF ends before data", L"", Riff({{"fmt ", Fmt()}, {"data", Samples(700)}}, 4 + 24), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"RIFF ends inside fmt", L"", Riff({{"fmt ", Fmt()}, {"data", Samples(700)}}, 4 + 20), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"not WAVE", L"", Riff({{"fmt ", Fmt()}, {"data", Samples(10)}}, -1, "AVI "), ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"empty file", L"", {}, ORV_ERR_BAD_FORMAT, 0, 0, 0},
        {"only a RIFF header", L"", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, ORV_ERR_BAD_FORMAT, 0, 0, 0},
    };
    // Counts generated files only, so each gets a name of its own; the sox rows use existing
    // files.
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::wstring path;
        if (!r.soxFile.empty()) {
            path = sox + L"\\" + r.soxFile;
        } else {
            path = wf.Path(L"case" + std::to_wstring(n++) + L".wav");
            ASSERT_TRUE(WriteFileW(path, r.bytes));
        }
        // A marker value: after a refused file it must still be there, which shows that the output
        // is written on success alone.
        unsigned long sectors = 12345;
        EXPECT_EQ(AUD_GetWaveFileDataLength(path.c_str(), &sectors), r.result);
        EXPECT_EQ(sectors, r.result == ORV_OK ? r.frames : 12345u);

        // A new disc for each row makes its first track the one this row added.
        HAUDIODISK d = NewDisc();
        EXPECT_EQ(AUD_AddAudioTrack(d, path.c_str()), r.result);
        const AudioDisc* disc = LookupAudiodisk(d);
        ASSERT_NE(disc, nullptr);
        if (r.result != ORV_OK) {
            // A refused file must leave no half-built entry in the list, and there is no track to
            // examine further.
            EXPECT_EQ(disc->first, nullptr);
            continue;
        }
        ASSERT_NE(disc->first, nullptr);
        EXPECT_EQ(disc->first->frames, r.frames);
        EXPECT_EQ(disc->first->dataOffset, r.offset);
        EXPECT_EQ(disc->first->dataBytes, r.dataBytes);
        EXPECT_EQ(std::wstring(disc->first->path), path);
    }
    unsigned long sectors = 0;
    // The length query reports a missing file as a failed open, whereas adding the same kind of
    // path as a track gives ORV_ERR_SOURCE_MISSING.
    EXPECT_EQ(AUD_GetWaveFileDataLength(wf.Path(L"missing.wav").c_str(), &sectors), ORV_ERR_CREATE_FILE);
    EXPECT_EQ(AUD_GetWaveFileDataLength(wf.Path(L"a?.wav").c_str(), &sectors), ORV_ERR_ILLEGAL_CHARACTER);
    // No a.wav exists in the folder, so this result also shows that the output pointer is checked
    // before the file is opened.
    EXPECT_EQ(AUD_GetWaveFileDataLength(wf.Path(L"a.wav").c_str(), nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(AUD_GetWaveFileDataLength(wf.Path(L"a.wav").c_str(), static_cast<unsigned long*>(ORV_INVALID_HANDLE_VALUE)),
              ORV_ERR_INVALID_HANDLE);
}

TEST_F(AudioDiscFixture, TrackListAndFailedFiles)
{
    Open(CdDisc::R().Open());
    test::WorkFolder wf(L"audio_tracks");
    std::wstring files[3];
    for (int i = 0; i < 3; ++i) {
        files[i] = wf.Path(L"t" + std::to_wstring(i + 1) + L".wav");
        // Lengths of 400, 401 and 402 frames tell the three tracks apart after a deletion.
        ASSERT_TRUE(WriteFileW(files[i], PlainWav(size_t(400 + i) * 2352)));
    }
    HAUDIODISK d = NewDisc();
    wchar_t name[261];
    // Without a failure the track number is 0 and the name is an empty string.
    EXPECT_EQ(AUD_GetErrorWavFileName(d, name), 0);
    EXPECT_EQ(std::wstring(name), L"");
    EXPECT_EQ(AUD_GetNumberOfAudioTrack(d), 0);
    for (const std::wstring& f : files) ASSERT_EQ(AUD_AddAudioTrack(d, f.c_str()), ORV_OK);
    EXPECT_EQ(AUD_GetNumberOfAudioTrack(d), 3);

    // A failed file is recorded under the number it would have had, 4 behind three tracks. Names
    // refused for their characters or length record nothing. The long names are sized from the
    // work folder plus one separator, so that the whole path has exactly 260 or 259 characters.
    struct Row {
        const char* name;
        std::wstring path;
        uint32_t result;
        uint16_t failedTrack;  // 0: no failure recorded by this add
    } rows[] = {
        {"missing file", wf.Path(L"gone.wav"), ORV_ERR_SOURCE_MISSING, 4},
        {"? in the name, before the file is looked at", wf.Path(L"what?.wav"), ORV_ERR_ILLEGAL_CHARACTER, 0},
        {"| in the name", wf.Path(L"a|b.wav"), ORV_ERR_ILLEGAL_CHARACTER, 0},
        {": in the name", wf.Path(L"a:b.wav"), ORV_ERR_ILLEGAL_CHARACTER, 0},
        {"a path of 260 characters", wf.Path(std::wstring(260 - wf.Root().size() - 1, L'n')), ORV_ERR_NAME_TOO_LONG, 0},
        {"a missing path of 259 characters", wf.Path(std::wstring(259 - wf.Root().size() - 1, L'm')), ORV_ERR_SOURCE_MISSING, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the failure of the row before; otherwise a row that expects 0 would still see
        // track 4.
        RecordFailedTrack(LookupAudiodisk(d), L"", 0);
        EXPECT_EQ(AUD_AddAudioTrack(d, r.path.c_str()), r.result);
        EXPECT_EQ(AUD_GetNumberOfAudioTrack(d), 3);
        // One element more than the call may use. A path of 259 characters and its terminator fill
        // 0 to 259, so index 260 has to keep its mark.
        std::vector<wchar_t> buffer(261, L'#');
        EXPECT_EQ(AUD_GetErrorWavFileName(d, buffer.data()), r.failedTrack);
        EXPECT_EQ(std::wstring(buffer.data()), r.failedTrack ? r.path : L"");
        EXPECT_EQ(buffer[260], L'#') << "wrote past the 260-character buffer";
    }
    EXPECT_EQ(AUD_AddAudioTrack(d, nullptr), ORV_ERR_INVALID_PARAMETER);

    // Deleting renumbers the tracks behind.
    EXPECT_EQ(AUD_DeleteAudioTrack(d, 0), ORV_ERR_INVALID_PARAMETER);
    // Track numbers run from 1 to the count, so with three tracks both 0 and 4 are out of range.
    EXPECT_EQ(AUD_DeleteAudioTrack(d, 4), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(AUD_DeleteAudioTrack(d, 1), ORV_OK);
    EXPECT_EQ(AUD_GetNumberOfAudioTrack(d), 2);
    const AudioDisc* disc = LookupAudiodisk(d);
    EXPECT_EQ(std::wstring(disc->first->path), files[1]);
    EXPECT_EQ(disc->first->frames, 401u);
    EXPECT_EQ(std::wstring(disc->first->next->path), files[2]);
    // Two tracks are left, so 3, valid before the first deletion, is now refused.
    EXPECT_EQ(AUD_DeleteAudioTrack(d, 3), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(AUD_DeleteAudioTrack(d, 2), ORV_OK);
    EXPECT_EQ(std::wstring(disc->first->path), files[1]);
    EXPECT_EQ(disc->first->next, nullptr);

    // 99 tracks at most.
    HAUDIODISK full = NewDisc();
    // The three files are used in turn, which also shows that one file may appear as several
    // tracks.
    for (int i = 0; i < 99; ++i) ASSERT_EQ(AUD_AddAudioTrack(full, files[i % 3].c_str()), ORV_OK) << i;
    EXPECT_EQ(AUD_AddAudioTrack(full, files[0].c_str()), ORV_ERR_TOO_MANY_TRACKS);
    EXPECT_EQ(AUD_GetNumberOfAudioTrack(full), 99);
}

TEST_F(AudioDiscFixture, BadHandles)
{
    Open(CdDisc::R().Open());
    // Created without NewDisc because the test destroys it here, and TearDown would fail on a
    // second destroy.
    HAUDIODISK gone = AUD_CreateAudiodisk(h);
    ASSERT_EQ(AUD_DestroyAudiodisk(gone), ORV_OK);
    int notADisc = 0;
    // Null, the invalid handle value, a destroyed disc and a pointer to something else must all be
    // told apart from a live disc.
    const HAUDIODISK bad[] = {nullptr, static_cast<HAUDIODISK>(ORV_INVALID_HANDLE_VALUE), gone,
                              reinterpret_cast<HAUDIODISK>(&notADisc)};
    _CDTEXTITEM item{};
    wchar_t buffer[260];
    for (HAUDIODISK b : bad) {
        SCOPED_TRACE(static_cast<void*>(b));
        EXPECT_EQ(AUD_DestroyAudiodisk(b), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(AUD_AddAudioTrack(b, L"x.wav"), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(AUD_DeleteAudioTrack(b, 1), ORV_ERR_INVALID_HANDLE);
        // The count has no separate error result, so 0xFFFF marks a bad handle; 0 already means a
        // disc without tracks.
        EXPECT_EQ(AUD_GetNumberOfAudioTrack(b), 0xFFFF);
        EXPECT_EQ(AUD_GetErrorWavFileName(b, buffer), 0xFFFF);
        EXPECT_EQ(AUD_AddCdTextItem(b, &item, 0), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(AUD_GetCdTextItem(b, &item, 0, 0), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(b), -1);
    }
    // A failed creation gives the invalid handle value rather than null, so callers must compare
    // with that.
    EXPECT_EQ(AUD_CreateAudiodisk(nullptr), ORV_INVALID_HANDLE_VALUE);
    EXPECT_EQ(AUD_CreateAudiodisk(static_cast<HDRIVE>(ORV_INVALID_HANDLE_VALUE)), ORV_INVALID_HANDLE_VALUE);
}

// Random damage to the headers of a good WAV file: the check answers, and what it accepts lies
// inside the file.
TEST_F(AudioDiscFixture, MutatedWavFilesStayInsideTheFile)
{
    // Works on files alone and opens no drive. The fixed seed below makes a failing round
    // repeatable.
    test::WorkFolder wf(L"audio_mutated");
    std::mt19937 rng(4417);
    const std::vector<uint8_t> base =
        Riff({{"junk", {1, 2, 3}}, {"fmt ", Fmt()}, {"LIST", std::vector<uint8_t>(9, 'x')}, {"data", Samples(6000)}});
    // Offsets of the RIFF size and the four chunk sizes in the base file. For example, the junk
    // chunk starts at 12 and takes 8 + 3 + 1 bytes, so the format chunk starts at 24 with its size
    // at 28. Changing the chunks above means recomputing these.
    const size_t sizeFields[] = {4, 16, 28, 52, 70};
    uint32_t accepted = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> w = base;
        switch (round % 3) {
        case 0:
            // Overwrites one to four bytes; the bound is drawn anew at each turn of the loop. The
            // first 90 bytes cover all headers, which end at 74, and the first 16 bytes of
            // samples.
            for (int e = 0; e < 1 + int(rng() % 4); ++e) w[rng() % 90] = uint8_t(rng());
            break;
        case 1:
            // Three times in four the size is any 32-bit number, mostly far past the end;
            // otherwise it is below 64, so that the next chunk is looked for inside nearby data.
            PutLe32(&w[sizeFields[rng() % 5]], rng() % 4 ? uint32_t(rng()) : uint32_t(rng() % 64));
            break;
        default:
            // Cuts the file anywhere, down to an empty one.
            w.resize(rng() % w.size());
            break;
        }
        const std::wstring path = wf.Path(L"m.wav");
        ASSERT_TRUE(WriteFileW(path, w));
        WavTrackInfo info{};
        const uint32_t r = CheckWavFile(path.c_str(), &info);
        ASSERT_TRUE(r == ORV_OK || r == ORV_ERR_BAD_FORMAT) << r;
        if (r != ORV_OK) continue;
        ++accepted;
        // Added in 64 bits, so that a huge offset or size cannot wrap around and pass.
        EXPECT_LE(uint64_t(info.dataOffset) + info.dataBytes, w.size());
        EXPECT_EQ(info.frames, WavFramesOf(info.dataBytes));
    }
    // Guards against a check that refuses everything, in which case the bounds above would never
    // be tested.
    EXPECT_GT(accepted, 10u);
}

// ---- CD-Text from the disc in the drive ---------------------------------------------------------

std::vector<uint8_t> TwoBlockPacks()
{
    // Uses a model on the stack instead of an exported handle, so its texts have to be freed by
    // hand below. Column 0 holds titles and column 1 performers, the disc's text first. English is
    // added first and becomes block 0, German block 1.
    AudioDisc disc{};
    EXPECT_EQ(AddTexts(&disc, 9, false, 0, {L"VIRTUAL ALBUM", L"First Song", L"Second Song"}, 1252), ORV_OK);
    EXPECT_EQ(AddTexts(&disc, 9, false, 1, {L"The Band", L"Singer One", L"Singer Two"}, 1252), ORV_OK);
    EXPECT_EQ(AddTexts(&disc, 8, false, 0, {L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"}, 1252), ORV_OK);
    EXPECT_EQ(AddTexts(&disc, 8, false, 1, {L"Die Band", L"Saenger Eins", L"Saenger Zwei"}, 1252), ORV_OK);
    uint32_t total = 0;
    // Has to run before the packs are built: it completes the size information for two tracks and
    // gives the pack count that sizes the buffer. Here that is 20 packs, 10 for each language, or
    // 360 bytes.
    EXPECT_EQ(CompleteCdTextSizeInfo(disc.cdText, 2, &total), ORV_OK);
    std::vector<uint8_t> packs(size_t(total) * 18);
    BuildCdTextPacks(disc.cdText, packs.data());
    FreeCdTextModel(disc.cdText);
    return packs;
}

ReadBack ExportTexts(HAUDIODISK d, int block, int column)
{
    // GetTexts calls this twice, first for the count and capacity and then with buffers of that
    // size.
    return GetTexts([&](_CDTEXTITEM* item) { return AUD_GetCdTextItem(d, item, block, column); });
}

TEST_F(AudioDiscFixture, BlankDiscHasNoCdText)
{
    Open(CdDisc::R().Open());
    HAUDIODISK d = NewDisc();
    EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(d), 0);
    ReadBack rb = ExportTexts(d, 0, 0);
    EXPECT_EQ(rb.result, ORV_ERR_NO_CDTEXT);
    // GetTexts starts both fields at 77, so zeros prove that the failing call cleared them.
    EXPECT_EQ(rb.count, 0u);
    EXPECT_EQ(rb.capacity, 0u);
    // Asked again when read: READ TOC format 5 at creation and at the read.
    uint32_t reads = 0;
    // The low four bits of byte 2 hold the READ TOC format. The failed export counts once, because
    // GetTexts stops after its first call.
    for (const vdrive::LogEntry& e : drive->LogOf(0x43))
        if ((e.cdb[2] & 0x0F) == 5) ++reads;
    EXPECT_EQ(reads, 2u);
}

TEST_F(AudioDiscFixture, CdTextOfAPressedDisc)
{
    Open(CdDisc::Rom().Audio(1000).Audio(1000).CdText(TwoBlockPacks()).Closed(), DriveConfig::CdRom());
    HAUDIODISK d = NewDisc();
    EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(d), 2);
    // Block indexes follow the order in which the languages were added, not the language codes, so
    // index 1 is German with code 8.
    ReadBack rb = ExportTexts(d, 1, 0);
    EXPECT_EQ(rb.result, ORV_OK);
    EXPECT_EQ(rb.language, 8u);
    EXPECT_EQ(rb.texts, (std::vector<std::wstring>{L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"}));
    EXPECT_EQ(ExportTexts(d, 2, 0).result, ORV_ERR_INVALID_PARAMETER);
}

// A drive that answers READ TOC format 5 with a wrong length or fewer bytes than it announced.
TEST_F(AudioDiscFixture, LyingCdTextLengths)
{
    // The disc itself has no CD-Text, so any language found comes from the injected reply.
    Open(CdDisc::Rom().Audio(1000).Audio(1000).Closed(), DriveConfig::CdRom());
    const std::vector<uint8_t> packs = TwoBlockPacks();
    // Builds a reply of a big-endian length, two zero bytes and the first packBytes of the packs.
    // The length is passed separately so that it can disagree with the data.
    auto reply = [&](uint16_t length, size_t packBytes) {
        std::vector<uint8_t> r(4 + packBytes, 0);
        PutBe16(r.data(), length);
        std::copy(packs.begin(), packs.begin() + std::ptrdiff_t(packBytes), r.begin() + 4);
        return r;
    };
    // The length field does not count its own two bytes but does count the two behind it: 360 + 2
    // = 362.
    const uint16_t trueLength = uint16_t(packs.size() + 2);
    // The smaller of announced and received data decides. Half a pack short leaves 19 whole packs
    // and still two languages; a length of 2 + 8 * 18 = 146 leaves 8 packs, short of the first
    // block's 10, yet its texts remain readable.
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int languages;
    } rows[] = {
        {"L 0", reply(0, 0), 0},
        {"L 1", reply(1, 0), 0},
        {"L 2", reply(2, 0), 0},
        {"L 19", reply(19, 17), 0},
        {"the true length", reply(trueLength, packs.size()), 2},
        {"L 65535 over the same packs", reply(0xFFFF, packs.size()), 2},
        {"L past the data, half a pack short", reply(trueLength, packs.size() - 9), 2},
        {"only the first block's packs sent", reply(trueLength, 10 * 18), 1},
        {"L shorter than the packs", reply(2 + 8 * 18, packs.size()), 1},
        {"two bytes in all", {0x01, 0x00}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Removes the previous row's reply before the next one is set.
        drive->ClearInjections();
        drive->Inject(Injection::Reply(0x43, r.bytes, 5, 2));
        // The disc is created after the injection, since creation already reads the CD-Text, and
        // destroyed within the row.
        HAUDIODISK d = AUD_CreateAudiodisk(h);
        ASSERT_NE(d, ORV_INVALID_HANDLE_VALUE);
        EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(d), r.languages);
        if (r.languages) {
            ReadBack rb = ExportTexts(d, 0, 0);
            EXPECT_EQ(rb.texts, (std::vector<std::wstring>{L"VIRTUAL ALBUM", L"First Song", L"Second Song"}));
        }
        EXPECT_EQ(AUD_DestroyAudiodisk(d), ORV_OK);
    }
}

// ---- CD-Text into the lead-in -------------------------------------------------------------------

TEST_F(AudioDiscFixture, LeadInCarriesThePacks)
{
    Open(CdDisc::R().Open());
    HAUDIODISK d = NewDisc();
    struct Item {
        uint32_t language;
        int column;
        std::vector<std::wstring> texts;
    } items[] = {
        {9, 0, {L"VIRTUAL ALBUM", L"First Song", L"Second Song"}},
        {9, 1, {L"The Band", L"Singer One", L"Singer Two"}},
        {8, 0, {L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"}},
        {8, 1, {L"Die Band", L"Saenger Eins", L"Saenger Zwei"}},
    };
    for (const Item& it : items) {
        // The item takes writable pointers; these borrow the row's strings, which outlive the
        // call.
        std::vector<wchar_t*> p;
        for (const std::wstring& t : it.texts) p.push_back(const_cast<wchar_t*>(t.c_str()));
        _CDTEXTITEM item{it.language, FALSE, p.data(), 0, uint32_t(p.size())};
        ASSERT_EQ(AUD_AddCdTextItem(d, &item, it.column), ORV_OK);
    }
    EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(d), 2);
    CdTextModel* model = LookupAudiodisk(d)->cdText;
    uint32_t total = 0;
    ASSERT_EQ(CompleteCdTextSizeInfo(model, 2, &total), ORV_OK);
    std::vector<uint8_t> packs(size_t(total) * 18);
    BuildCdTextPacks(model, packs.data());
    // Texts added through the exports must give the same packs, byte for byte, as those added
    // directly to a model.
    EXPECT_EQ(packs, TwoBlockPacks());

    // Session at once: page, cue sheet with CD-Text, lead-in, pregap and two tracks.
    ASSERT_EQ(SelectWriteParameters(h, ORV_WRITE_DAO, ORV_TRACK_AUDIO), ORV_OK);
    // Track type, number and length in frames. The audio written further down has to match these
    // 300 + 400 frames.
    const CueTrack tracks[] = {{ORV_TRACK_AUDIO, 1, 300}, {ORV_TRACK_AUDIO, 2, 400}};
    uint32_t cueBytes = 0;
    uint8_t* cue = BuildCueSheet(0, tracks, 2, true, &cueBytes);
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(MmcSendCueSheet(h, cue, cueBytes), ORV_OK);
    FreeCueSheet(cue);
    uint8_t di[34] = {};
    ASSERT_EQ(MmcReadDiscInformation(h, di), ORV_OK);
    // Bytes 17 to 19 give the lead-in start as minute, second and frame. Times near the end of the
    // 100-minute range stand for negative addresses: 97:26:66 is 438516 frames, and less 450000
    // and the 150 of the pregap that is -11634.
    const int32_t leadIn = (di[17] * 60 + di[18]) * 75 + di[19] - 450150;
    EXPECT_EQ(leadIn, -11634);
    drive->ClearLog();
    ASSERT_EQ(WriteCdTextLeadIn(h, leadIn, packs.data(), total, nullptr), ORV_OK);
    std::vector<vdrive::LogEntry> writes = drive->LogOf(0x2A);
    // From -11634 to -150 there are 11484 blocks: 358 writes of 32 and a last one of 28.
    ASSERT_EQ(writes.size(), 359u);
    int32_t at = leadIn;
    for (size_t i = 0; i < writes.size(); ++i) {
        // Bytes 7 and 8 of the WRITE(10) command hold the block count and bytes 2 to 5 the
        // address, which is read as signed because the lead-in lies below zero.
        const uint16_t blocks = GetBe16(&writes[i].cdb[7]);
        EXPECT_EQ(int32_t(GetBe32(&writes[i].cdb[2])), at) << i;
        EXPECT_EQ(blocks, i + 1 < writes.size() ? 32 : 28) << i;
        EXPECT_EQ(writes[i].dataLength, blocks * 96u) << i;
        at += blocks;
    }
    // The lead-in must end exactly where the pregap begins, or the next write would leave a gap or
    // overlap.
    EXPECT_EQ(at, -150);

    // The first 150 blocks are the silent pregap; the pattern starts with track 1 at address 0.
    std::vector<uint8_t> audio(size_t(150 + 700) * 2352, 0);
    for (size_t i = 150 * 2352; i < audio.size(); ++i) audio[i] = uint8_t(i * 7);
    // The conversion wraps -150 to the 32-bit pattern that the command carries, continuing where
    // the lead-in stopped.
    ASSERT_EQ(WriteBlocksChunked(h, uint32_t(-150), 2352, audio.data(), uint32_t(audio.size()), 0), ORV_OK);
    ASSERT_EQ(SynchronizeCacheAndWait(h, nullptr), ORV_OK);
    // gtest evaluates the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(drive->Violations().empty()) << drive->Violations().front();

    // READ TOC format 5 gives the packs back; libcdio reads the same bytes on the host.
    std::vector<uint8_t> toc(4 + packs.size());
    uint32_t returned = 0;
    ASSERT_EQ(MmcReadTocPmaAtip(h, 0, 5, 0, toc.data(), uint16_t(toc.size()), &returned), ORV_OK);
    ASSERT_EQ(returned, toc.size());
    EXPECT_EQ(GetBe16(toc.data()), packs.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(toc.begin() + 4, toc.end()), packs);
    EXPECT_TRUE(WriteFileW(Widen(FixtureFolder()) + L"\\recorded_cdtext.bin", toc));

    // A new audio disc takes its texts from the recorded lead-in, not from the model they were
    // built from.
    HAUDIODISK back = NewDisc();
    EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(back), 2);
    for (const Item& it : items) {
        ReadBack rb = ExportTexts(back, it.language == 9 ? 0 : 1, it.column);
        EXPECT_EQ(rb.result, ORV_OK);
        EXPECT_EQ(rb.language, it.language);
        EXPECT_EQ(rb.texts, it.texts);
    }
}

TEST_F(AudioDiscFixture, LeadInStopsAtTheFirstFailingWrite)
{
    Open(CdDisc::R().Open());
    const std::vector<uint8_t> packs = TwoBlockPacks();
    ASSERT_EQ(SelectWriteParameters(h, ORV_WRITE_DAO, ORV_TRACK_AUDIO), ORV_OK);
    const CueTrack tracks[] = {{ORV_TRACK_AUDIO, 1, 300}};
    uint32_t cueBytes = 0;
    uint8_t* cue = BuildCueSheet(0, tracks, 1, true, &cueBytes);
    ASSERT_EQ(MmcSendCueSheet(h, cue, cueBytes), ORV_OK);
    FreeCueSheet(cue);
    drive->ClearLog();
    // Makes a WRITE(10) fail with sense key 3 and code 0C/00, a write error on the medium.
    drive->Inject(Injection::Check(0x2A, {3, 0x0C, 0x00}, 1));
    EXPECT_EQ(WriteCdTextLeadIn(h, -11634, packs.data(), uint32_t(packs.size() / 18), nullptr), ORV_ERR_COMMAND_FAILED);
    // One logged write means that the failed block run is neither repeated nor followed by the
    // rest of the lead-in.
    EXPECT_EQ(drive->LogOf(0x2A).size(), 1u);
    _COMMANDERRORINFOMATION e{};
    DRV_GetLastCommandError(&e);
    // The stored error must still name the failing write, so no later command may replace it.
    EXPECT_EQ(e.Cdb[0], 0x2A);
    EXPECT_EQ(WriteCdTextLeadIn(h, -11634, nullptr, 0, nullptr), ORV_ERR_INVALID_PARAMETER);
}

// Under ANSI code page 932 (engine_tests_cp932 runs these with LC_ALL=ja_JP.UTF-8): Japanese
// texts through the exports, into packs, onto a disc and back.
TEST_F(AudioDiscFixture, AudioCp932TextsRoundTrip)
{
    if (GetACP() != 932) GTEST_SKIP() << "needs ANSI code page 932";
    Open(CdDisc::R().Open());
    HAUDIODISK d = NewDisc();
    struct Item {
        BOOL doubleByte;
        uint32_t language;
        std::vector<std::wstring> texts;
        // The first 12 bytes of the stored column. Double-byte text ends with two zero bytes, as
        // after 8C EA; the other row ends with one, although it too holds two-byte characters.
        std::string firstBytes;
    } items[] = {
        {TRUE, 0x69, {L"\u65E5\u672C\u8A9E", L"\u66F2", L"\u6B4C\u3067\u3059"}, "93 FA 96 7B 8C EA 00 00 8B C8 00 00"},
        {FALSE, 0x09, {L"\u30A2\u30EB\u30D0\u30E0 A", L"One", L"\u6B4C"}, "83 41 83 8B 83 6F 83 80 20 41 00 4F"},
    };
    for (const Item& it : items) {
        std::vector<wchar_t*> p;
        for (const std::wstring& t : it.texts) p.push_back(const_cast<wchar_t*>(t.c_str()));
        _CDTEXTITEM item{it.language, it.doubleByte, p.data(), 0, uint32_t(p.size())};
        ASSERT_EQ(AUD_AddCdTextItem(d, &item, 0), ORV_OK);
    }
    CdTextModel* model = LookupAudiodisk(d)->cdText;
    for (int b = 0; b < 2; ++b) {
        std::string hex;
        char x[4];
        for (int i = 0; i < 12; ++i) {
            // Puts a space before each byte but the first, to match the expected strings.
            std::snprintf(x, sizeof x, i ? " %02X" : "%02X", model->blocks[b]->columns[0][i]);
            hex += x;
        }
        EXPECT_EQ(hex, items[b].firstBytes);
    }
    uint32_t total = 0;
    ASSERT_EQ(CompleteCdTextSizeInfo(model, 2, &total), ORV_OK);
    // Reads the texts back from the model first, so that a conversion error is told apart from one
    // in the packs.
    for (int b = 0; b < 2; ++b) {
        ReadBack rb = ExportTexts(d, b, 0);
        EXPECT_EQ(rb.result, ORV_OK);
        EXPECT_EQ(rb.doubleByte, items[b].doubleByte);
        EXPECT_EQ(rb.texts, items[b].texts);
    }
    std::vector<uint8_t> packs(size_t(total) * 18);
    BuildCdTextPacks(model, packs.data());

    // Replaces the blank disc with a pressed one that carries the packs; the drive handle stays
    // open, so readiness has to be polled again.
    drive->Insert(CdDisc::Rom().Audio(1000).Audio(1000).CdText(packs).Closed());
    for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    // The first audio disc still holds the texts added above, so only a new one shows what the
    // inserted disc carries.
    HAUDIODISK back = NewDisc();
    ASSERT_EQ(AUD_GetCdTextNumberOfLanguage(back), 2);
    for (int b = 0; b < 2; ++b) {
        ReadBack rb = ExportTexts(back, b, 0);
        EXPECT_EQ(rb.language, items[b].language);
        EXPECT_EQ(rb.doubleByte, items[b].doubleByte);
        EXPECT_EQ(rb.texts, items[b].texts);
    }
}

}  // namespace
