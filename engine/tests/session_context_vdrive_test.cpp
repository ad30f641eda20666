// CD sessions and tracks through the session context, judged by the virtual drive's log, its
// disc and its protocol checks.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_disc.h"
#include "audio/cdtext.h"
#include "core/byte_order.h"
#include "disc_test_util.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::Disc;
using vdrive::DriveConfig;
using vdrive::TrackMode;
using vdrive::WriteStyle;

// Within a block the bytes run through all 256 values, and each next block is shifted by 7, so a
// block stored at a neighbour's place is noticed. The pattern repeats after 256 blocks; the seed
// keeps the data of different tracks apart.
std::vector<uint8_t> Pattern(uint32_t blocks, uint8_t seed)
{
    std::vector<uint8_t> v(size_t(blocks) * 2048);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t((i / 2048) * 7 + i * 13 + seed);
    return v;
}

// Counts this process's threads, so that a test can tell whether a ring's writer thread is running
// or has ended.
size_t ThreadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    // Thread32First fails unless the size has been filled in first.
    e.dwSize = sizeof e;
    size_t n = 0;
    // A thread snapshot covers the whole system whatever process is asked for, hence the filter on
    // the owner.
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// Gives each test a virtual recorder at letter W and judges it twice: by the test's own look at
// log and disc, and by the protocol violations that Close turns into failures. Track, ReadBack,
// WriteStarts, Pages and Opcodes reduce the recording steps and the log to values that are easy to
// compare.
class SessionFixture : public ::testing::Test {
protected:
    void Open(Disc disc, DriveConfig config = DriveConfig::CdRw())
    {
        // Going through Close means the previous drive's violations are reported before that drive
        // is dropped.
        if (drive)
            Close();
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Tries up to 20 times, because a freshly loaded drive may first answer with an error.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        drive->ClearLog();
    }
    // The handle is closed first, so that commands sent by closing are judged as well. Each
    // violation becomes its own non-fatal failure, and resetting the drive tells TearDown that
    // nothing is left to do.
    void Close()
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        for (const std::string& v : drive->Violations())
            ADD_FAILURE() << "drive protocol: " << v;
        drive.reset();
    }
    void TearDown() override
    {
        if (drive)
            Close();
    }
    // One track through the context: start, data, finish.
    unsigned long Track(orv::SessionContext* c, uint32_t start, const std::vector<uint8_t>& data,
                        uint32_t type = ORV_TRACK_MODE1)
    {
        // A tail shorter than 2048 bytes would not be counted, so callers pass whole blocks.
        const uint32_t blocks = uint32_t(data.size() / 2048);
        unsigned long r = orv::StartCdTrack(c, start, blocks, 150, type, nullptr);
        if (r != ORV_OK)
            return r;
        // Mode 2 data have their own way into the ring, but both take 2048 bytes of user data a
        // block here.
        r = type == ORV_TRACK_MODE2 ? orv::RingBufferPutMode2(c->ring, data.data(), uint32_t(data.size()))
                                    : orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size()));
        // The track is finished even when filling the ring failed, so the writer is not left
        // running. The error from filling wins over the one from finishing, as it came first.
        const unsigned long f = orv::FinishCdTrack(c, nullptr);
        return r != ORV_OK ? r : f;
    }
    // Reads through the drive with real commands, which therefore appear in the log, unlike a look
    // at the disc model.
    std::vector<uint8_t> ReadBack(uint32_t lba, uint32_t blocks)
    {
        std::vector<uint8_t> out(size_t(blocks) * 2048);
        EXPECT_EQ(orv::ReadBlocksChunked(h, lba, out.data(), uint32_t(out.size()), 2048), ORV_OK);
        return out;
    }
    // The start address of each WRITE(10) in the order sent, from bytes 2 to 5 of the command.
    // Addresses before block 0 come out as large unsigned values: -150 is 0xFFFFFF6A.
    std::vector<uint32_t> WriteStarts()
    {
        std::vector<uint32_t> out;
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A))
            out.push_back(orv::GetBe32(e.cdb.data() + 2));
        return out;
    }
    // Page 05h bytes 2-5 of each MODE SELECT (after the 8-byte header).
    std::vector<std::vector<uint8_t>> Pages()
    {
        std::vector<std::vector<uint8_t>> out;
        // The page's own code and length bytes follow the 8-byte header, so page byte 2 lies at
        // offset 10. Index 0 of a result is thus page byte 2, and index 1 is byte 3.
        for (const vdrive::LogEntry& e : drive->LogOf(0x55))
            out.push_back(std::vector<uint8_t>(e.dataOut.begin() + 10, e.dataOut.begin() + 14));
        return out;
    }
    // Writes each command as two hex digits and a space. A search for "2A " can then match only at
    // the start of an opcode, and comparing find positions compares the order of commands.
    std::string Opcodes()
    {
        std::string s;
        char b[4];
        for (const vdrive::LogEntry& e : drive->Log()) {
            std::snprintf(b, sizeof b, "%02X ", e.opcode());
            s += b;
        }
        return s;
    }

    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

// Walks the whole order of calls for one track-at-once track: create the context, start the
// session, start, fill and finish the track, finish the session, destroy. The log must show the
// data, one cache flush and one session close, and the disc must stay open for more.
TEST_F(SessionFixture, WriteModeOneOnBlankCdR)
{
    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    ASSERT_NE(c, nullptr);
    // On a blank disc both are 0, so the numbering starts with session 1 and track 1.
    EXPECT_EQ(c->discLastSession, 0u);
    EXPECT_EQ(c->discLastTrack, 0u);
    // Leaves out what creating the context sent, so the counts below belong to the recording
    // steps.
    drive->ClearLog();
    const std::vector<uint8_t> data = Pattern(300, 1);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, 0, data), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);

    ASSERT_EQ(Pages().size(), 1u);
    // Page byte 2 holds the underrun protection bit 0x40 and write type 1, track at once. Byte 3
    // holds 0xC0, another session may follow, and 4 for a data track. Byte 4 is block type 8, Mode
    // 1 with 2048 bytes.
    EXPECT_EQ(Pages()[0], (std::vector<uint8_t>{0x41, 0xC4, 0x08, 0x00}));
    const auto rti = drive->LogOf(0x52);
    ASSERT_EQ(rti.size(), 1u);
    // Address type 1 asks by track number, and number 0xFF stands for the track not yet recorded;
    // its answer gives the address to write at.
    EXPECT_EQ(rti[0].cdb[1] & 3, 1);
    EXPECT_EQ(orv::GetBe32(rti[0].cdb.data() + 2), 0xFFu);
    EXPECT_EQ(WriteStarts().front(), 0u);
    const auto sync = drive->LogOf(0x35), close = drive->LogOf(0x5B);
    ASSERT_EQ(sync.size(), 1u);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].cdb[2] & 7, 2) << "close session";
    // The last WRITE has to precede the flush and the flush the close, or data still in the
    // drive's cache would be missing when the session is closed.
    const std::string ops = Opcodes();
    EXPECT_LT(ops.rfind("2A "), ops.find("35 "));
    EXPECT_LT(ops.find("35 "), ops.find("5B "));
    EXPECT_EQ(ReadBack(0, 300), data);
    _MEDIAINFORMATION mi = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    EXPECT_EQ(mi.DiscState, unsigned(ORV_DISC_APPENDABLE));
}

TEST_F(SessionFixture, LaterTracksStartAtTheDrivesNextWritableAddress)
{
    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 2, ORV_WRITE_TAO_OPEN);
    ASSERT_NE(c, nullptr);
    const std::vector<uint8_t> a = Pattern(100, 2), b = Pattern(50, 3);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, 0, a), ORV_OK);
    // Makes the first WRITE in the log that of the second track.
    drive->ClearLog();
    ASSERT_EQ(Track(c, 77777, b), ORV_OK);  // whatever the caller says
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    const uint32_t nwa = 100 + 2 + 150;  // run-out and the next pregap
    EXPECT_EQ(WriteStarts().front(), nwa);
    EXPECT_EQ(ReadBack(nwa, 50), b);
    _TRACKINFORMATION info;
    // The result is 3 for two recorded tracks, because the disc is still open and its blank track
    // counts as the last one.
    EXPECT_EQ(DRV_GetTrackInformation(h, 2, &info, FALSE), 3);
    EXPECT_EQ(info.Start, nwa);
    EXPECT_EQ(info.TrackNumber, 2);
}

// The context is told about 3 tracks, so it can tell which is the last. That track's write
// parameters forbid a further session, which is what closes the disc.
TEST_F(SessionFixture, WriteModeTwoClosesTheDiscWithItsLastTrack)
{
    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 3, ORV_WRITE_TAO_CLOSE);
    ASSERT_NE(c, nullptr);
    drive->ClearLog();
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Track(c, 0, Pattern(40, uint8_t(i))), ORV_OK);
    EXPECT_EQ(c->writeType, 2u);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    // One MODE SELECT per track. The top two bits of page byte 3 say whether another session may
    // follow: 11 allows it, 00 does not.
    const auto pages = Pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0][1] & 0xC0, 0xC0);
    EXPECT_EQ(pages[1][1] & 0xC0, 0xC0);
    EXPECT_EQ(pages[2][1] & 0xC0, 0x00) << "the last track closes the disc";
    _MEDIAINFORMATION mi = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    EXPECT_EQ(mi.DiscState, unsigned(ORV_DISC_CLOSED));
    EXPECT_EQ(DRV_GetLastTrack(h), 3);
}

// Session at once: the cue sheet describes the whole session before any data, the pregap is
// written by the host, and no CLOSE command is needed since the flush ends the session.
TEST_F(SessionFixture, WriteModeThreeOnBlankDisc)
{
    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_DAO);
    ASSERT_NE(c, nullptr);
    drive->ClearLog();
    const std::vector<uint8_t> data = Pattern(300, 4);  // 4 seconds: the shortest track
    orv::CueTrack t = {ORV_TRACK_MODE1, 1, 300};
    uint32_t bytes = 0;
    uint8_t* cue = orv::BuildCueSheet(0, &t, 1, false, &bytes);
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, cue, bytes, nullptr, 0, nullptr), ORV_OK);
    // The sheet belongs to the caller and is freed as soon as the session has started, so the
    // context must not need it afterwards.
    orv::FreeCueSheet(cue);
    ASSERT_EQ(Track(c, 0, data), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    ASSERT_EQ(Pages().size(), 1u);
    EXPECT_EQ(Pages()[0][0] & 0x0F, 2) << "session at once";
    EXPECT_EQ(drive->LogOf(0x5D).size(), 1u);
    const std::vector<uint32_t> starts = WriteStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0xFFFFFF6Au) << "the pregap from -150";
    // Exactly one write starts at 0, so the pregap stops at -1 and no chunk runs across the border
    // into the track.
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 0u), 1) << "the track from 0";
    EXPECT_EQ(drive->LogOf(0x35).size(), 1u);
    EXPECT_TRUE(drive->LogOf(0x5B).empty());
    const std::string ops = Opcodes();
    EXPECT_LT(ops.find("5D "), ops.find("2A "));
    EXPECT_EQ(ReadBack(0, 300), data);
}

TEST_F(SessionFixture, WriteModeThreeWithCdTextLeadIn)
{
    // Packs of one block: a title for the disc and its track.
    orv::AudioDisc model{};
    wchar_t album[] = L"ALBUM", song[] = L"SONG";
    // The first text belongs to the disc and the second to track 1, which makes the two entries
    // the item announces.
    wchar_t* texts[] = {album, song};
    _CDTEXTITEM item{9, FALSE, texts, 0, 2};
    ASSERT_EQ(orv::AddCdTextItem(&model, &item, 0, 1252), ORV_OK);
    uint32_t count = 0;
    // Has to come before the packs are built: it gives their number and so the size of the buffer,
    // at 18 bytes a pack.
    ASSERT_EQ(orv::CompleteCdTextSizeInfo(model.cdText, 1, &count), ORV_OK);
    std::vector<uint8_t> packs(size_t(count) * 18);
    orv::BuildCdTextPacks(model.cdText, packs.data());
    // The packs are finished bytes by now, so the model can go before recording starts.
    orv::FreeCdTextModel(model.cdText);

    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_DAO);
    ASSERT_NE(c, nullptr);
    drive->ClearLog();
    orv::CueTrack t = {ORV_TRACK_AUDIO, 1, 300};
    uint32_t bytes = 0;
    uint8_t* cue = orv::BuildCueSheet(0, &t, 1, true, &bytes);
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_AUDIO, cue, bytes, packs.data(), count, nullptr), ORV_OK);
    orv::FreeCueSheet(cue);
    std::vector<uint8_t> audio(size_t(300) * 2352);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 5 + 1);
    // The steps are spelled out because the Track helper counts blocks of 2048 bytes, while audio
    // frames have 2352.
    ASSERT_EQ(orv::StartCdTrack(c, 0, 300, 150, ORV_TRACK_AUDIO, nullptr), ORV_OK);
    ASSERT_EQ(orv::RingBufferPut(c->ring, audio.data(), uint32_t(audio.size())), ORV_OK);
    ASSERT_EQ(orv::FinishCdTrack(c, nullptr), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);

    // Cue sheet, the lead-in from -11634 to -150, the pregap at -150, the track from 0.
    const std::vector<uint32_t> starts = WriteStarts();
    // The lead-in spans 11634 - 150 = 11484 blocks, which takes 359 writes of up to 32. Add at
    // least one for the pregap and one for the track and the log has no fewer than 361.
    ASSERT_GE(starts.size(), 361u);
    EXPECT_EQ(starts[0], uint32_t(-11634));
    // The last lead-in write starts at -11634 + 11456 = -178 and is only 28 blocks long, so that
    // it ends right where the pregap begins.
    EXPECT_EQ(starts[358], uint32_t(-11634 + 358 * 32));
    EXPECT_EQ(starts[359], uint32_t(-150));
    const auto track = std::find(starts.begin(), starts.end(), 0u);
    EXPECT_GT(track - starts.begin(), 359);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 0u), 1);
    EXPECT_EQ(drive->LogOf(0x35).size(), 1u);
    EXPECT_TRUE(drive->LogOf(0x5B).empty());
    const std::string ops = Opcodes();
    EXPECT_LT(ops.find("5D "), ops.find("2A "));
    // The answer to READ TOC format 5 starts with 4 bytes of header, followed by the packs as
    // stored in the lead-in.
    std::vector<uint8_t> toc(4 + packs.size());
    uint32_t returned = 0;
    ASSERT_EQ(orv::MmcReadTocPmaAtip(h, 0, 5, 0, toc.data(), uint16_t(toc.size()), &returned), ORV_OK);
    ASSERT_EQ(returned, toc.size());
    EXPECT_EQ(std::vector<uint8_t>(toc.begin() + 4, toc.end()), packs);
}

// Each session gets its own context, which learns from the disc how far the numbering has come.
// The second recording must therefore become session 2 and track 2, at the address the drive
// reports as next writable.
TEST_F(SessionFixture, SecondSessionContinuesTheNumbering)
{
    Open(CdDisc::R().Open());
    const std::vector<uint8_t> one = Pattern(120, 5), two = Pattern(80, 6);
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, 0, one), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);

    c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->discLastSession, 1u);
    EXPECT_EQ(c->discLastTrack, 1u);
    _MEDIAINFORMATION mi = {};
    // Asked for before the log is cleared; the address is both handed to the track and used as the
    // expected start.
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    drive->ClearLog();
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, mi.NextWritableAddress, two), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    EXPECT_EQ(WriteStarts().front(), mi.NextWritableAddress);
    EXPECT_EQ(ReadBack(mi.NextWritableAddress, 80), two);

    _TRACKINFORMATION info;
    ASSERT_EQ(DRV_GetTrackInformation(h, 2, &info, TRUE), 3);
    EXPECT_EQ(info.SessionNumber, 2);
    EXPECT_EQ(info.TrackNumber, 2);
    EXPECT_EQ(info.Start, mi.NextWritableAddress);
    // 3 again, although track 1 was asked for: the result is the last track's number, here the
    // blank one after the two recorded.
    ASSERT_EQ(DRV_GetTrackInformation(h, 1, &info, TRUE), 3);
    EXPECT_EQ(info.Length, 120u + 2u) << "the session gap taken off, run-out kept";
    // A third context is created just to see that the second session was counted, and is destroyed
    // without recording.
    c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    EXPECT_EQ(c->discLastSession, 2u);
    EXPECT_EQ(c->discLastTrack, 2u);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
}

// The 2048 bytes put in for each block must come back unchanged when read as 2048-byte blocks, and
// the track must be listed as Mode 2 instead of Mode 1.
TEST_F(SessionFixture, ModeTwoXaTrackReadsBackAsFormOneData)
{
    Open(CdDisc::R().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    const std::vector<uint8_t> data = Pattern(64, 7);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE2, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, 0, data, ORV_TRACK_MODE2), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    EXPECT_EQ(ReadBack(0, 64), data);
    _TRACKINFORMATION info;
    // Track 1 and the blank track of the open disc make 2.
    ASSERT_EQ(DRV_GetTrackInformation(h, 1, &info, FALSE), 2);
    EXPECT_EQ(info.Type, unsigned(ORV_TRACK_MODE2));
}

// Follows the counters through the steps: creating the context sets the planned sessions and
// tracks in elements 3 and 4, starting a session or a track moves elements 0 and 1 on.
TEST_F(SessionFixture, ProgressCountersFollowSessionsAndTracks)
{
    Open(CdDisc::R().Open());
    orv::ProgressObject* p = orv::CreateProgressObject();
    ASSERT_NE(p, nullptr);
    orv::SessionContext* c = orv::CreateSessionContextWithProgress(h, 1, 2, ORV_WRITE_TAO_OPEN, p);
    EXPECT_EQ(p->sessionTrack[3], 1);
    EXPECT_EQ(p->sessionTrack[4], 2);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, p), ORV_OK);
    EXPECT_EQ(p->sessionTrack[0], 1);
    const std::vector<uint8_t> data = Pattern(48, 8);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(orv::StartCdTrack(c, 0, 48, 150, ORV_TRACK_MODE1, p), ORV_OK);
        EXPECT_EQ(p->sessionTrack[1], i + 1);
        EXPECT_EQ(p->phase, ORV_PHASE_WRITING);
        // The total is that of the current track, so it is 48 in both rounds.
        EXPECT_EQ(p->total, 48);
        ASSERT_EQ(orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size())), ORV_OK);
        ASSERT_EQ(orv::FinishCdTrack(c, p), ORV_OK);
    }
    // Unlike the total, this one runs on over the tracks: 2 * 48 = 96 blocks.
    EXPECT_EQ(p->sessionTrack[2], 96);
    ASSERT_EQ(orv::FinishCdSession(c, p), ORV_OK);
    EXPECT_EQ(p->phase, ORV_PHASE_CLOSING);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    // Destroyed last, since the context was created with this object.
    PRG_DestroyProgress(orv::ToHandle(p));
}

// Each command failing ends its step with the command's code; the context then goes with the
// ring drained and no writer thread left.
TEST_F(SessionFixture, FailingCommandsEndTheirStep)
{
    // The same command can fail in different steps. MODE SELECT belongs to the session start in
    // session-at-once mode and to the track start in track-at-once mode. The first WRITE is the
    // pregap, sent while the track starts, in the one mode, and data whose failure surfaces when
    // the track is finished in the other.
    struct Row {
        const char* name;
        uint32_t writeMode;
        std::string script;
        int failingStep;  // 0 session, 1 track start, 2 track finish, 3 session finish
    } rows[] = {
        {"READ DISC INFORMATION", ORV_WRITE_TAO_OPEN, "51 sense=2/3A/00", 0},
        {"SET CD SPEED", ORV_WRITE_TAO_OPEN, "BB sense=5/24/00", 0},
        {"MODE SELECT of the session", ORV_WRITE_DAO, "55 sense=5/26/00", 0},
        {"SEND CUE SHEET", ORV_WRITE_DAO, "5D sense=5/26/00", 0},
        {"MODE SELECT of the track", ORV_WRITE_TAO_OPEN, "55 sense=5/26/00", 1},
        {"READ TRACK INFORMATION", ORV_WRITE_TAO_OPEN, "52 sense=5/24/00", 1},
        {"pregap WRITE", ORV_WRITE_DAO, "2A sense=3/0C/00", 1},
        {"data WRITE", ORV_WRITE_TAO_OPEN, "2A sense=3/0C/00", 2},
        {"SYNCHRONIZE CACHE", ORV_WRITE_TAO_OPEN, "35 sense=3/0C/00", 2},
        {"CLOSE TRACK/SESSION", ORV_WRITE_TAO_OPEN, "5B sense=5/2C/00", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Open(CdDisc::R().Open());
        // The baseline is taken with the drive open but before the context exists, so any extra
        // thread later belongs to the context.
        const size_t threads = ThreadCount();
        orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, r.writeMode);
        ASSERT_NE(c, nullptr);
        // Injected after the context was created, so that its own queries cannot use up the error
        // meant for a later step.
        ASSERT_TRUE(drive->InjectScript(r.script));
        orv::CueTrack t = {ORV_TRACK_MODE1, 1, 300};
        uint32_t bytes = 0;
        uint8_t* cue = orv::BuildCueSheet(0, &t, 1, false, &bytes);
        const std::vector<uint8_t> data = Pattern(300, 9);
        // A step that is not reached keeps ORV_OK. The loop below can then demand an error at
        // exactly one index.
        unsigned long results[4] = {ORV_OK, ORV_OK, ORV_OK, ORV_OK};
        results[0] = orv::StartCdSession(c, ORV_TRACK_MODE1, cue, bytes, nullptr, 0, nullptr);
        orv::FreeCueSheet(cue);
        if (results[0] == ORV_OK)
            results[1] = orv::StartCdTrack(c, 0, 300, 150, ORV_TRACK_MODE1, nullptr);
        if (results[0] == ORV_OK && results[1] == ORV_OK) {
            // The result is ignored on purpose: once the writer has met a bad WRITE, filling may
            // fail too, and the error is judged by what FinishCdTrack returns.
            orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size()));
            results[2] = orv::FinishCdTrack(c, nullptr);
        }
        if (results[2] == ORV_OK && results[1] == ORV_OK && results[0] == ORV_OK)
            results[3] = orv::FinishCdSession(c, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(results[i], i == r.failingStep ? ORV_ERR_COMMAND_FAILED : ORV_OK) << "step " << i;
        EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
        EXPECT_EQ(ThreadCount(), threads);
        // The refused commands and the abandoned recording may count as protocol violations, which
        // the next Close would otherwise report as failures.
        drive->ClearViolations();
    }
}

// Leaves out both finishing calls after a WRITE error in mid-track. Destroying the context must
// then end the writer thread by itself, without hanging on data that can no longer be written, and
// still return ORV_OK.
TEST_F(SessionFixture, DestroyDrainsARingLeftAttached)
{
    Open(CdDisc::R().Open());
    const size_t threads = ThreadCount();
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(orv::StartCdTrack(c, 0, 500, 150, ORV_TRACK_MODE1, nullptr), ORV_OK);
    // Starting the track is what brings up the writer thread.
    EXPECT_GT(ThreadCount(), threads);
    // The error hits the third WRITE, so the writer has already taken part of the 500 blocks when
    // it fails.
    ASSERT_TRUE(drive->InjectScript("2A sense=3/0C/00 call=3"));
    const std::vector<uint8_t> data = Pattern(500, 10);
    orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size()));
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    EXPECT_EQ(ThreadCount(), threads);
    // A null context is accepted, so a caller may destroy without checking whether creation
    // worked.
    EXPECT_EQ(orv::DestroySessionContext(nullptr), ORV_OK);
}

// A genisoimage image recorded as a CD-R's track through these steps; the dump is read by the
// outside readers (check_cd_session.py).
TEST_F(SessionFixture, ImageTrackOnCdRForTheOutsideReaders)
{
    const std::string images = orv::disctest::WorkFolder("fs_reader");
    ASSERT_FALSE(images.empty());
    std::vector<uint8_t> image;
    {
        HANDLE f = CreateFileA((images + "\\joliet.iso").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        image.resize(GetFileSize(f, nullptr));
        DWORD got = 0;
        ReadFile(f, image.data(), DWORD(image.size()), &got, nullptr);
        CloseHandle(f);
        ASSERT_EQ(got, image.size());
        // Fills the last block up with zeros: 5000 bytes, for example, become 3 blocks or 6144
        // bytes. Without this the Track helper would count one block too few.
        image.resize((image.size() + 2047) / 2048 * 2048, 0);
    }
    Open(CdDisc::R().Open());
    // With a single track planned in this mode, that track is also the last, so the disc is closed
    // when it is done.
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_CLOSE);
    ASSERT_EQ(orv::StartCdSession(c, ORV_TRACK_MODE1, nullptr, 0, nullptr, 0, nullptr), ORV_OK);
    ASSERT_EQ(Track(c, 0, image), ORV_OK);
    ASSERT_EQ(orv::FinishCdSession(c, nullptr), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    const std::string out = orv::disctest::WorkFolder("cd_session");
    ASSERT_FALSE(out.empty());
    // Widens character by character, which is correct for an ASCII path.
    const std::wstring path(out.begin(), out.end());
    // The dump reads the disc model directly and not through commands, so the drive must be kept
    // from changing it meanwhile.
    std::lock_guard<std::mutex> g(drive->lock());
    EXPECT_TRUE(vdrive::DumpImage(drive->disc(), path + L"\\tao_cdr.iso"));
}

}  // namespace
