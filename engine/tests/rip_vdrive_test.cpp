// Copying tracks of the disc in the virtual drive into files: DRV_RippingTrack, and the image
// track copier that disc images are read with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/track_copier.h"
#include "audio_test_util.h"
#include "core/byte_order.h"
#include "datadisc/datadisk_stream.h"
#include "drive/drive_access.h"
#include "orvantix.h"
#include "progress/progress.h"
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
using vdrive::DvdDisc;
using vdrive::TrackMode;
using vdrive::WriteStyle;

// 12 bytes of RIFF and WAVE, 24 of the fmt chunk and 8 of the data chunk's head; the samples start
// right after them, so frame n of a ripped track lies at 44 + n * 2352.
constexpr size_t kWavHeader = 44;

// True for a folder as well as a file, since it asks just whether the path has attributes.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts each wide character down to one char, which is right for ASCII paths alone.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Holds one virtual drive at letter R with one open handle. A test may call Open again to go on
// with another disc; the expected bytes come from the disc model through User, the copied ones
// from the file through Ripped, and the drive's log tells which commands were used.
class RipFixture : public ::testing::Test {
protected:
    void Open(vdrive::Disc disc, DriveConfig config = DriveConfig::CdRw())
    {
        // The old handle has to go before the letter gets a new drive. Setting it to null keeps
        // TearDown from closing it a second time should the new open fail.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
            h = nullptr;
        }
        drive = sys.AddDrive('R', std::move(config));
        drive->Insert(std::move(disc));
        // Drives are numbered from 1 for A, so R is 18.
        h = DRV_OpenDrive('R' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // A drive can answer its first commands after a disc change with an error, so this asks up
        // to 20 times and stops at the first success. The outcome is not asserted here; a drive
        // that stays unready shows up in the test's own calls.
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // Drops the commands of opening and polling, so that the counts the tests take from the
        // log cover just their own calls.
        drive->ClearLog();
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    // The user data the disc holds at an address (2352 bytes of audio, 2048 of Mode 1).
    std::vector<uint8_t> User(uint32_t lba, size_t bytes)
    {
        // The model is shared with the thread that runs drive commands, hence the lock. Reading it
        // directly also puts no read command into the log the tests count.
        std::lock_guard<std::mutex> g(drive->lock());
        std::vector<uint8_t> v(bytes);
        drive->disc().ReadUser(lba, v.data(), bytes);
        return v;
    }
    std::vector<uint8_t> Ripped(const std::wstring& path) { return ReadFileBytes(Narrow(path)); }

    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    // Null means nothing is open; Open and TearDown both go by this.
    HDRIVE h = nullptr;
    test::WorkFolder wf{L"rip"};
};

// With a progress object the copy runs on a worker: the call returns once it has started, a second
// call is turned away as busy, and the outcome is collected with WorkerResult. The file is then
// checked field by field against a 4 minute track (18000 frames at 75 a second).
TEST_F(RipFixture, AudioTrackBecomesAWavFile)
{
    Open(CdDisc::R().Audio(18000).Closed());
    const std::wstring out = wf.Path(L"track1.wav");
    HPROGRESS p = PRG_CreateProgress();
    // ORV_OK here says that the copy has started, not that it has succeeded.
    ASSERT_EQ(DRV_RippingTrack(h, 1, p, out.c_str()), ORV_OK);
    // Has to come before WorkerResult, which waits for the first copy to end.
    EXPECT_EQ(DRV_RippingTrack(h, 1, p, wf.Path(L"again.wav").c_str()), ORV_ERR_BUSY);
    EXPECT_EQ(WorkerResult(p), ORV_OK);
    unsigned long phase = 0, position = 0, total = 0;
    EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), ORV_PROGRESS_DONE);
    EXPECT_EQ(phase, ORV_PHASE_RIP);
    EXPECT_EQ(position, 18000u);
    EXPECT_EQ(total, 18000u);
    // The worker reports into this object, so it is destroyed after WorkerResult has returned and
    // the counters have been read.
    PRG_DestroyProgress(p);
    EXPECT_FALSE(FileExists(wf.Path(L"again.wav")));

    const std::vector<uint8_t> f = Ripped(out);
    ASSERT_EQ(f.size(), kWavHeader + 18000u * 2352);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and length: 44 + 42336000 - 8 = 42336036.
    EXPECT_EQ(GetLe32(&f[4]), 42336036u);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    // A 16-byte fmt chunk: format 1 is PCM, then 2 channels at 44100 Hz, 4 bytes for a stereo
    // sample of 16 bits, and so 44100 * 4 = 176400 bytes a second.
    EXPECT_EQ(GetLe32(&f[16]), 16u);
    EXPECT_EQ(GetLe16(&f[20]), 1u);
    EXPECT_EQ(GetLe16(&f[22]), 2u);
    EXPECT_EQ(GetLe32(&f[24]), 44100u);
    EXPECT_EQ(GetLe32(&f[28]), 176400u);
    EXPECT_EQ(GetLe16(&f[32]), 4u);
    EXPECT_EQ(GetLe16(&f[34]), 16u);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
    EXPECT_EQ(GetLe32(&f[40]), 42336000u);
    // The first two frames, the pair on either side of the first 16-frame chunk border, one in the
    // middle and the last. A chunk written at the wrong offset would show at 15 and 16.
    for (uint32_t lba : {0u, 1u, 15u, 16u, 9000u, 17999u})
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + ptrdiff_t(kWavHeader + size_t(lba) * 2352),
                                       f.begin() + ptrdiff_t(kWavHeader + size_t(lba + 1) * 2352)),
                  User(lba, 2352))
            << "frame " << lba;
    // Raw with formatted Q, expected sector type CD-DA, 16 frames at a time.
    for (const vdrive::LogEntry& e : drive->LogOf(0xBE)) {
        EXPECT_EQ((e.cdb[1] >> 2) & 7, 1) << "expected sector type";
        EXPECT_EQ(e.cdb[10] & 7, 2) << "sub-channel";
        EXPECT_LE(GetBe16(&e.cdb[7]), 16u);
    }
    // 18000 divides evenly into 1125 chunks, so a short, repeated or extra read would change the
    // count.
    EXPECT_EQ(drive->LogOf(0xBE).size(), 18000u / 16);
}

TEST_F(RipFixture, FramesFromTheNextTracksPregapAreSilent)
{
    // Track 2's pregap (150 frames) is part of track 1's length; frame 590 of track 1 already
    // carries track 2's index 0, so it and every later frame is silence.
    vdrive::Disc disc = CdDisc::R().Audio(600).Audio(300).Closed();
    // Only the track and index reported for frame 590 are set here. The file has to turn silent
    // because the copier looks at the Q of each frame, not because the disc was given silent
    // samples.
    disc.qFaults[590].track = 2;
    disc.qFaults[590].index = 0;
    Open(std::move(disc));
    const std::wstring out = wf.Path(L"two.wav");
    // Without a progress object the call returns when the copy is over, so its result is the final
    // one and the file can be read at once.
    ASSERT_EQ(DRV_RippingTrack(h, 1, nullptr, out.c_str()), ORV_OK);
    const std::vector<uint8_t> f = Ripped(out);
    ASSERT_EQ(f.size(), kWavHeader + 750u * 2352);
    EXPECT_EQ(GetLe32(&f[40]), 750u * 2352);
    std::vector<uint8_t> want;
    for (uint32_t lba = 0; lba < 750; ++lba) {
        // 590 frames from the disc, then 160 of zeros: the last 10 of track 1 and the 150 of the
        // pregap.
        const std::vector<uint8_t> frame = lba < 590 ? User(lba, 2352) : std::vector<uint8_t>(2352, 0);
        want.insert(want.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(std::equal(want.begin(), want.end(), f.begin() + kWavHeader)) << "samples differ";
    // For sox on the host: the file and the samples it must hold.
    const std::wstring folder = Widen(FixtureFolder());
    // FALSE lets the copy replace the file an earlier run left there.
    EXPECT_TRUE(CopyFileW(out.c_str(), (folder + L"\\ripped.wav").c_str(), FALSE));
    EXPECT_TRUE(WriteFileW(folder + L"\\ripped_expected.raw", want));
}

TEST_F(RipFixture, DataTracks)
{
    // Reads go 16 sectors at a time, so the last one holds the remainder: 1000 = 62 * 16 + 8 and
    // 100 = 6 * 16 + 4. Mode 1 is stored as 2048-byte blocks read with READ(10), Mode 2 as whole
    // 2352-byte sectors read with READ CD.
    struct Row {
        const char* name;
        vdrive::Disc disc;
        uint32_t sectors;       // the file holds this many
        uint32_t sectorBytes;
        uint32_t lastChunk;     // sectors of the last read command
        uint8_t readOpcode;
    } rows[] = {
        {"Mode 1, 1000 blocks", CdDisc::R().Data(TrackMode::Mode1, 1000).Closed(), 1000, 2048, 8, 0x28},
        {"Mode 2, 100 raw sectors", CdDisc::R().Data(TrackMode::Mode2Xa, 100).Closed(), 100, 2352, 4, 0xBE},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The disc is moved out of its row, so a row can be opened once; the plain fields stay
        // usable for the checks below.
        Open(std::move(r.disc));
        const std::wstring out = wf.Path(L"data.bin");
        HPROGRESS p = PRG_CreateProgress();
        ASSERT_EQ(DRV_RippingTrack(h, 1, p, out.c_str()), ORV_OK);
        EXPECT_EQ(WorkerResult(p), ORV_OK);
        unsigned long phase = 0, position = 0, total = 0;
        EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), ORV_PROGRESS_DONE);
        EXPECT_EQ(total, r.sectors);
        EXPECT_EQ(position, r.sectors);
        PRG_DestroyProgress(p);
        const std::vector<uint8_t> f = Ripped(out);
        ASSERT_EQ(f.size(), size_t(r.sectors) * r.sectorBytes);
        std::vector<vdrive::LogEntry> reads = drive->LogOf(r.readOpcode);
        ASSERT_FALSE(reads.empty());
        // READ(10) and READ CD both keep the low 16 bits of their length in bytes 7 and 8, so one
        // check serves both rows.
        EXPECT_EQ(GetBe16(&reads.back().cdb[7]), r.lastChunk);
        for (uint32_t lba = 0; lba < r.sectors; ++lba) {
            const uint8_t* s = f.data() + size_t(lba) * r.sectorBytes;
            if (r.sectorBytes == 2048) {
                ASSERT_EQ(std::vector<uint8_t>(s, s + 2048), User(lba, 2048)) << "block " << lba;
                continue;
            }
            // A whole raw sector: sync, the header with its own address and mode 2, the data.
            static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
            ASSERT_EQ(std::memcmp(s, kSync, 12), 0) << "sector " << lba;
            // Sector addresses in headers count from 2 seconds before block 0. Sector 99 gives
            // 249, which is 3 * 75 + 24, so minute 0, second 3, frame 24.
            const uint32_t msf = lba + 150;
            const uint8_t m = uint8_t(msf / 4500), sec = uint8_t(msf / 75 % 60), fr = uint8_t(msf % 75);
            // The header holds its three address bytes in BCD: frame 24 is stored as 0x24, not
            // 0x18.
            EXPECT_EQ(s[12], uint8_t((m / 10) << 4 | m % 10));
            EXPECT_EQ(s[13], uint8_t((sec / 10) << 4 | sec % 10));
            EXPECT_EQ(s[14], uint8_t((fr / 10) << 4 | fr % 10));
            EXPECT_EQ(s[15], 2);
            // The user data follow 12 bytes of sync, 4 of header and 8 of the XA subheader.
            ASSERT_EQ(std::vector<uint8_t>(s + 24, s + 24 + 2048), User(lba, 2048)) << "sector " << lba;
        }
    }
}

// Shows which read errors the copier forgives. In the last chunk an unreadable sector ends the
// real data and the rest of the file is zeros; the same error earlier, or a hardware error even in
// the last chunk, fails the copy and removes the file.
TEST_F(RipFixture, ReadFailuresAtTheEndAndElsewhere)
{
    // With 16-sector chunks the last one of 1000 blocks starts at 992, so 995 and 996 lie in it
    // and 500 does not. For 400 audio frames it starts at 384, so 398 lies in it and 100 does not.
    // A zerosFrom of 995 means 995 to 999 are all expected as zeros, not just the block that
    // failed.
    struct Row {
        const char* name;
        vdrive::Disc disc;
        const char* script;      // injected before the rip
        uint32_t result;
        uint32_t sectors;        // of the file
        uint32_t zerosFrom;      // first sector stored as zeros (sectors: none)
    } rows[] = {
        // The two run-out blocks of a track written track at once fail READ(10).
        {"run-out of a track-at-once track", CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Closed(),
         "", ORV_OK, 1002, 1000},
        {"an unreadable block in the last chunk", CdDisc::R().Data(TrackMode::Mode1, 1000).Closed(),
         "28 sense=3/11/05 lba=995 times=forever", ORV_OK, 1000, 995},
        // The drive calls one sector another mode: its user data come from the raw sector.
        {"illegal mode in the last chunk", CdDisc::R().Data(TrackMode::Mode1, 1000).Closed(),
         "28 sense=5/64/00 lba=996 times=forever", ORV_OK, 1000, 1000},
        {"an unreadable block elsewhere", CdDisc::R().Data(TrackMode::Mode1, 1000).Closed(),
         "28 sense=3/11/05 lba=500", ORV_ERR_COMMAND_FAILED, 0, 0},
        {"a hardware error in the last chunk", CdDisc::R().Data(TrackMode::Mode1, 1000).Closed(),
         "28 sense=4/44/00 lba=995 times=forever", ORV_ERR_COMMAND_FAILED, 0, 0},
        {"an unreadable audio frame in the last chunk", CdDisc::R().Audio(400).Closed(),
         "be sense=3/11/05 lba=398 times=forever", ORV_OK, 400, 398},
        {"an unreadable audio frame elsewhere", CdDisc::R().Audio(400).Closed(),
         "be sense=3/11/05 lba=100", ORV_ERR_COMMAND_FAILED, 0, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Has to be read before the move in the next line, which takes the track list away.
        const bool audio = r.disc.tracks[0].mode == TrackMode::Audio;
        Open(std::move(r.disc));
        ASSERT_TRUE(drive->InjectScript(r.script));
        const std::wstring out = wf.Path(audio ? L"end.wav" : L"end.iso");
        EXPECT_EQ(DRV_RippingTrack(h, 1, nullptr, out.c_str()), r.result);
        if (r.result != ORV_OK) {
            EXPECT_FALSE(FileExists(out)) << "a failed copy leaves no file";
            continue;
        }
        const size_t bytes = audio ? 2352 : 2048, header = audio ? kWavHeader : 0;
        const std::vector<uint8_t> f = Ripped(out);
        ASSERT_EQ(f.size(), header + r.sectors * bytes);
        for (uint32_t lba = 0; lba < r.sectors; ++lba) {
            const std::vector<uint8_t> want = lba < r.zerosFrom ? User(lba, bytes) : std::vector<uint8_t>(bytes, 0);
            // Sectors are compared one by one, so a failure names the exact place where real data
            // should have ended or zeros begun.
            ASSERT_TRUE(std::equal(want.begin(), want.end(), f.begin() + ptrdiff_t(header + lba * bytes)))
                << "sector " << lba;
        }
    }
}

// The requests are turned down with no file left behind. Track 2 of the open disc differs from
// track 2 of the closed one: the blank track exists, so it passes the range check and fails later
// with ORV_ERR_COMMAND_FAILED.
TEST_F(RipFixture, Refusals)
{
    struct Row {
        const char* name;
        vdrive::Disc disc;
        unsigned short track;
        const wchar_t* file;
        const char* script;  // injected before the call
        uint32_t result;
    } rows[] = {
        {"illegal character", CdDisc::R().Audio(300).Closed(), 1, L"a?b.wav", "", ORV_ERR_ILLEGAL_CHARACTER},
        {"track 0", CdDisc::R().Audio(300).Closed(), 0, L"t0.wav", "", ORV_ERR_INVALID_PARAMETER},
        {"above the last track", CdDisc::R().Audio(300).Closed(), 2, L"t2.wav", "", ORV_ERR_INVALID_PARAMETER},
        {"the blank track of an open disc", CdDisc::R().Data(TrackMode::Mode1, 500, WriteStyle::TrackAtOnce).Open(), 2,
         L"blank.iso", "", ORV_ERR_COMMAND_FAILED},
        {"no disc information", CdDisc::R().Audio(300).Closed(), 1, L"noinfo.wav", "51 sense=3/11/00 times=forever",
         ORV_ERR_COMMAND_FAILED},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        Open(std::move(r.disc));
        ASSERT_TRUE(drive->InjectScript(r.script));
        const std::wstring out = wf.Path(r.file);
        EXPECT_EQ(DRV_RippingTrack(h, r.track, nullptr, out.c_str()), r.result);
        EXPECT_FALSE(FileExists(out));
    }
    // The handle is still that of the last row, whose drive fails READ DISC INFORMATION for good.
    // The calls below nevertheless expect parameter and handle errors, so the arguments have to be
    // checked before the disc is asked anything.
    EXPECT_EQ(DRV_RippingTrack(nullptr, 1, nullptr, wf.Path(L"x.wav").c_str()), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(DRV_RippingTrack(h, 1, nullptr, nullptr), ORV_ERR_INVALID_PARAMETER);
    // An invalid progress handle has to be reported, not treated like null, which is a valid way
    // to ask for a copy without progress.
    EXPECT_EQ(DRV_RippingTrack(h, 1, reinterpret_cast<HPROGRESS>(-1), wf.Path(L"x.wav").c_str()),
              ORV_ERR_INVALID_HANDLE);
    EXPECT_FALSE(FileExists(wf.Path(L"x.wav")));
}

TEST_F(RipFixture, DvdTracks)
{
    // A plain DVD track is read with READ(10); a layer-jump track is refused before any file.
    Open(DvdDisc::MinusR().Track(1000).Closed(), DriveConfig::DvdWriter());
    const std::wstring out = wf.Path(L"dvd.iso");
    ASSERT_EQ(DRV_RippingTrack(h, 1, nullptr, out.c_str()), ORV_OK);
    const std::vector<uint8_t> f = Ripped(out);
    ASSERT_EQ(f.size(), 1000u * 2048);
    for (uint32_t lba : {0u, 500u, 999u})
        EXPECT_TRUE(std::equal(f.begin() + ptrdiff_t(lba * 2048), f.begin() + ptrdiff_t((lba + 1) * 2048),
                               User(lba, 2048).begin()))
            << "block " << lba;
    // READ CD is for CDs, so none may be sent to a DVD drive.
    EXPECT_TRUE(drive->LogOf(0xBE).empty());
    EXPECT_FALSE(drive->LogOf(0x28).empty());

    vdrive::Disc jump = DvdDisc::MinusRDl(true).Track(4000).Closed();
    // The two fields are set by hand to mark the track as recorded with a layer jump. The 4000
    // blocks end long before the jump address, so the refusal has to come from the track's
    // description and not from a read that reaches the jump.
    jump.tracks[0].layerJumpStatus = 2;
    jump.tracks[0].lastLayerJump = 2085855;  // the last block of layer 0
    Open(std::move(jump), DriveConfig::DvdWriter());
    const std::wstring out2 = wf.Path(L"jump.iso");
    EXPECT_EQ(DRV_RippingTrack(h, 1, nullptr, out2.c_str()), ORV_ERR_MEDIA_UNSUPPORTED);
    EXPECT_FALSE(FileExists(out2));
}

TEST_F(RipFixture, CancelDeletesTheFile)
{
    Open(CdDisc::R().Audio(1000).Closed());
    const std::wstring out = wf.Path(L"cancel.wav");
    // Set before the copy starts; otherwise the worker could have its first READ CD done before
    // the gate exists.
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(0xBE);
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(DRV_RippingTrack(h, 1, p, out.c_str()), ORV_OK);
    // Once the first read stands at the gate, the worker has got past creating the file, which
    // makes the next check reliable.
    ASSERT_TRUE(gate->WaitHeld(1));
    EXPECT_TRUE(FileExists(out));
    // The cancel arrives with the first chunk still pending. A full copy would take 63 reads (62
    // of 16 frames and one of 8), so the single one in the log shows that the worker stopped
    // between chunks.
    EXPECT_EQ(CancelWhileHeld(p, *gate), ORV_OK);
    EXPECT_EQ(WorkerResult(p), ORV_ERR_CANCELLED);
    unsigned long phase = 0, position = 0, total = 0;
    EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), ORV_PROGRESS_CANCELLED);
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(drive->LogOf(0xBE).size(), 1u) << "the copy ends after the chunk in hand";
    PRG_DestroyProgress(p);
}

// The reader of disc images: raw sectors without sub-channel, no pregap check, and a layer-jump
// track read in its two extents.
TEST_F(RipFixture, ImageTrackCopier)
{
    // What one run gave: the first error of copying or flushing, and the bytes found in the file
    // afterwards.
    struct Copy {
        uint32_t result;
        std::vector<uint8_t> bytes;
    };
    // Runs the copier by hand the way its callers must: open file, writer, buffer, copy, Finish,
    // close. The sector size follows from the track type and sets both the chunk's byte count and
    // the size of the file.
    auto copyTrack = [this](const _TRACKINFORMATION& t, const TrackCopyPlan& plan) {
        Copy c{};
        const std::wstring path = wf.Path(L"image.bin");
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return c;
        {
            // The inner block ends the writer's life before the handle it writes to is closed.
            ImageFileWriter writer(file);
            std::vector<uint8_t> buffer(kCopyBufferBytes);
            const uint32_t size = CopySectorSize(t.Type);
            TrackCopy copy{h, &writer, nullptr, &t, buffer.data(), kCopyChunkSectors * size, size};
            c.result = ImageTrackCopier(copy, plan);
            // Finish is called even after a failed copy, but its error counts only if the copy
            // itself went well, so the first failure is the one reported.
            const uint32_t written = writer.Finish();
            if (c.result == ORV_OK) c.result = written;
        }
        CloseHandle(file);
        // The file was opened without sharing, so it can be read back only after CloseHandle.
        c.bytes = Ripped(path);
        return c;
    };

    // The same disc as in the pregap test, with the opposite result: frames 590 and 599 must now
    // hold the disc's own data.
    vdrive::Disc disc = CdDisc::R().Audio(600).Audio(300).Closed();
    disc.qFaults[590].track = 2;
    disc.qFaults[590].index = 0;
    Open(std::move(disc));
    _TRACKINFORMATION t{};
    // The value returned is the number of the last track on the disc, 2 on this closed one.
    ASSERT_EQ(DRV_GetTrackInformation(h, 1, &t, FALSE), 2);
    TrackCopyPlan plan{};
    ASSERT_TRUE(PlanTrackCopy(h, t, &plan));
    EXPECT_EQ(plan.length, 750u);
    // Planning may send commands of its own; the checks on the log are meant for the copier's
    // reads.
    drive->ClearLog();
    Copy c = copyTrack(t, plan);
    ASSERT_EQ(c.result, ORV_OK);
    ASSERT_EQ(c.bytes.size(), 750u * 2352);
    for (uint32_t lba : {0u, 589u, 590u, 599u})
        EXPECT_TRUE(std::equal(c.bytes.begin() + ptrdiff_t(lba * 2352), c.bytes.begin() + ptrdiff_t((lba + 1) * 2352),
                               User(lba, 2352).begin()))
            << "frame " << lba;
    for (const vdrive::LogEntry& e : drive->LogOf(0xBE)) {
        EXPECT_EQ((e.cdb[1] >> 2) & 7, 0) << "any sector type";
        EXPECT_EQ(e.cdb[10] & 7, 0) << "no sub-channel";
    }

    // Blocks 0-1989 lie before the jump; block 1990 of the track is the jump's layer-1 address.
    Open(DvdDisc::Rom(100000).Closed(), DriveConfig::DvdRom());
    // Filled in by hand, since the DVD-ROM in the drive has no jump. Its 100000 blocks cover both
    // extents: 1990 blocks from 0 to 1989, then 50 from 60000 to 60049, together the 2040 of
    // Length.
    _TRACKINFORMATION j{};
    j.Start = 0;
    j.Length = 2040;
    j.Type = ORV_TRACK_MODE1;
    j.TrackNumber = 1;
    j.SessionNumber = 1;
    j.LayerJumpStatus = 2;
    j.LastLayerJumpAddress = 1989;
    j.Layer1Address = 60000;
    TrackCopyPlan dvd{};
    ASSERT_TRUE(PlanTrackCopy(h, j, &dvd));
    EXPECT_FALSE(dvd.cd);
    drive->ClearLog();
    c = copyTrack(j, dvd);
    ASSERT_EQ(c.result, ORV_OK);
    ASSERT_EQ(c.bytes.size(), 2040u * 2048);
    for (uint32_t i : {0u, 1989u, 1990u, 1999u, 2039u}) {
        // Maps a block of the file to the disc: 1989 stays 1989, 1990 becomes 60000 and 2039
        // becomes 60049.
        const uint32_t lba = i < 1990 ? i : 60000 + (i - 1990);
        EXPECT_TRUE(std::equal(c.bytes.begin() + ptrdiff_t(i * 2048), c.bytes.begin() + ptrdiff_t((i + 1) * 2048),
                               User(lba, 2048).begin()))
            << "block " << i;
    }
    // The chunk at 1984 crosses the jump: 6 blocks there, 10 from layer 1.
    std::vector<vdrive::LogEntry> reads = drive->LogOf(0x28);
    // 124 reads of 16 up to block 1984, two for the chunk split at the jump, and three for the
    // last 40 blocks (16, 16 and 8). The last starts at 60000 + 10 + 32 = 60042.
    ASSERT_EQ(reads.size(), 129u);
    EXPECT_EQ(GetBe32(&reads[124].cdb[2]), 1984u);
    EXPECT_EQ(GetBe16(&reads[124].cdb[7]), 6u);
    EXPECT_EQ(GetBe32(&reads[125].cdb[2]), 60000u);
    EXPECT_EQ(GetBe16(&reads[125].cdb[7]), 10u);
    EXPECT_EQ(GetBe32(&reads[128].cdb[2]), 60042u);
    EXPECT_EQ(GetBe16(&reads[128].cdb[7]), 8u);
}

}  // namespace
