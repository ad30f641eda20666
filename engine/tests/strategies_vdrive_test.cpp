// The per-medium recording strategies: what each sends, in order, and what reads back, against
// the virtual drive.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::Disc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;

// Fills each byte with block number * 11 + byte offset * 5 + seed, modulo 256. 2048 * 5 is a
// multiple of 256, so the offset part starts afresh in each block: with seed 3, block 0 begins
// with 3 and block 1 with 14. Data read back one block off therefore differ, while blocks 256
// apart are equal.
std::vector<uint8_t> Pattern(uint32_t blocks, uint8_t seed)
{
    std::vector<uint8_t> v(size_t(blocks) * 2048);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t((i / 2048) * 11 + i * 5 + seed);
    return v;
}

// Holds one virtual drive at W and the engine's handle to it. A test goes through Open, Record and
// ReadBack, and Close turns the protocol violations the drive has gathered into test failures. A
// test that provokes failures therefore calls ClearViolations before the next Open or the end of
// the test.
class StrategyFixture : public ::testing::Test {
protected:
    void Open(Disc disc, DriveConfig config = DriveConfig::DvdWriter())
    {
        // A test may open several discs in turn; the old drive's violations must be reported
        // before the pointer to it is replaced.
        if (drive)
            Close();
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        // The drive number counts from 1 for A, so W is 23.
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Stops at the first ORV_OK, or after 20 tries.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // The commands sent while opening must not show up in Steps or LogOf.
        drive->ClearLog();
    }
    void Close()
    {
        // The handle goes first, so that whatever the drive notes during the closing is among the
        // violations read below.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        for (const std::string& v : drive->Violations())
            ADD_FAILURE() << "drive protocol: " << v;
        // The empty pointer tells Open and TearDown that there is nothing left to close.
        drive.reset();
    }
    void TearDown() override
    {
        if (drive)
            Close();
    }
    uint16_t Profile() { return orv::MmcGetCurrentProfile(h); }

    // One job of one track: context, start, data, finish, destroy.
    unsigned long Record(uint32_t writeMode, uint32_t start, const std::vector<uint8_t>& data,
                         orv::ProgressObject* progress = nullptr, uint32_t closeMethod = 0,
                         uint32_t structure = 0, const orv::RowRecord* row = nullptr,
                         orv::LayerJumpRecord* jumpOut = nullptr)
    {
        // Read once, and the same value goes to start and finish. A quick format turns a
        // sequential DVD-RW into a restricted overwrite disc, so a second reading could send the
        // finish down another path.
        const uint16_t profile = Profile();
        orv::SessionContext* c = orv::CreateSessionContextWithProgress(h, 1, 1, writeMode, progress);
        if (!c)
            return ORV_ERR_OUT_OF_MEMORY;
        drive->ClearLog();  // the strategy's commands only, not the context's look at the disc
        // The context exists by now, so a fault meant to strike once cannot be used up by the
        // commands that creating it sends.
        if (!injectAfterCreate.empty()) {
            EXPECT_TRUE(drive->InjectScript(injectAfterCreate));
        }
        // A script serves one job; the next Record in the same test runs without it unless the
        // test sets it again.
        injectAfterCreate.clear();
        orv::LayerJumpRecord jump;
        const uint32_t blocks = uint32_t(data.size() / 2048);
        unsigned long r = orv::StartRecording(c, profile, ORV_TRACK_MODE1, start, blocks, progress,
                                              closeMethod, &jump, structure);
        // Each stage runs if the one before succeeded, so a failed start skips both the data and
        // the finish.
        if (r == ORV_OK)
            r = orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size()));
        if (r == ORV_OK)
            r = orv::FinishRecording(c, profile, row, progress, closeMethod, &jump);
        // Reached on success and failure alike once a context exists. Its result is checked on its
        // own and does not replace the job's code in r.
        EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
        // Shows which commands failed, with their sense key, ASC and ASCQ. Tests that expect a
        // failure print these lines too.
        if (r != ORV_OK)
            for (const vdrive::LogEntry& e : drive->Log())
                if (e.status != 0)
                    std::printf("  command %02X failed %X/%02X/%02X\n", e.opcode(), e.sense.key, e.sense.asc,
                                e.sense.ascq);
        // Copied after a failed job as well, so the caller must look at the result before relying
        // on the record.
        if (jumpOut)
            *jumpOut = jump;
        return r;
    }
    // The buffer starts as zeros and comes back even when the read fails; the failure is noted and
    // the test goes on to its comparison.
    std::vector<uint8_t> ReadBack(uint32_t lba, uint32_t blocks)
    {
        std::vector<uint8_t> out(size_t(blocks) * 2048);
        EXPECT_EQ(orv::ReadBlocksChunked(h, lba, out.data(), uint32_t(out.size()), 2048), ORV_OK);
        return out;
    }
    // The commands that shape a recording, as text: "55:42", "53:1000", "B6:0-1000", "04:15/16",
    // "5B:1/3" (close function / track), "35", "BF:24".
    std::vector<std::string> Steps()
    {
        // Keeps the order of the log and does not look at the status, so a refused command appears
        // as well. Opcodes without a case, such as the WRITEs, are left out.
        std::vector<std::string> out;
        char b[64];
        for (const vdrive::LogEntry& e : drive->Log()) {
            const uint8_t* d = e.dataOut.data();
            switch (e.opcode()) {
            case 0x55:
                // The MODE SELECT data begin with an 8-byte header, so the page starts at d[8].
                // Only page 5, the write parameters, is listed, by its bytes 2 and 3. In "4205"
                // the low digit of 42 is write type 2, session at once; in "40C5" it is 0,
                // incremental, and the top two bits of C5 are the multi-session field.
                if (e.dataOut.size() >= 12 && (d[8] & 0x3F) == 5) {
                    std::snprintf(b, sizeof b, "55:%02X%02X", d[10], d[11]);
                    out.push_back(b);
                }
                break;
            case 0x53:
                std::snprintf(b, sizeof b, "53:%u", orv::GetBe32(e.cdb.data() + 5));
                out.push_back(b);
                break;
            case 0xB6:
                // The start and end addresses of the streaming descriptor.
                std::snprintf(b, sizeof b, "B6:%u-%u", orv::GetBe32(d + 4), orv::GetBe32(d + 8));
                out.push_back(b);
                break;
            case 0x04:
                // The descriptor follows a 4-byte header: block count at 4, format type in the
                // upper six bits of byte 8, type-dependent parameter in the three bytes after it.
                // A byte 8 of 54h gives type 15h.
                std::snprintf(b, sizeof b, "04:%02X/%u/%u", d[8] >> 2, orv::GetBe32(d + 4), orv::GetBe24(d + 9));
                out.push_back(b);
                break;
            case 0x5B:
                // Function 1 closes the track given after the slash and 2 closes the session, so
                // "5B:1/2" then "5B:2/0" is track 2 followed by its session.
                std::snprintf(b, sizeof b, "5B:%u/%u", e.cdb[2] & 7, orv::GetBe16(e.cdb.data() + 4));
                out.push_back(b);
                break;
            case 0x35:
                out.push_back("35");
                break;
            case 0xBF:
                std::snprintf(b, sizeof b, "BF:%02X", e.cdb[7]);
                out.push_back(b);
                break;
            case 0x5D:
                out.push_back("5D");
                break;
            default:
                break;
            }
        }
        return out;
    }
    // The address of the first WRITE(10) in the log, or 0xFFFFFFFF when nothing was written, which
    // matches no start address used here.
    uint32_t FirstWrite()
    {
        const auto w = drive->LogOf(0x2A);
        return w.empty() ? 0xFFFFFFFFu : orv::GetBe32(w.front().cdb.data() + 2);
    }

    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    std::string injectAfterCreate;  // faults for the strategy, not for the context's look
};

using StepList = std::vector<std::string>;

// One medium with its job and the expected outcome. The disc is a function, so each row builds its
// own. In a step, '*' ends the comparison: the text before it must match and what follows is free.
struct Row {
    const char* name;
    std::function<Disc()> disc;
    uint32_t writeMode;
    bool startAtNwa;  // else 0
    uint32_t blocks;
    StepList steps;      // %N in a close: the track number; filled below
    uint32_t discState;
};

// Runs each row on a new drive and checks four things: the command sequence, the address of the
// first WRITE, the data read back and the state the disc is left in.
TEST_F(StrategyFixture, EachMediumAsMmcExpects)
{
    // The streaming range ends at the block count as given, except in the quick format row, where
    // 700 is rounded up to whole 16-block units: 44 * 16 = 704. 1000 and 600 are no multiples of
    // 16 either and stay as they are.
    const Row rows[] = {
        {"DVD-R blank, write mode 3: disc at once", [] { return DvdDisc::MinusR().Open(); }, ORV_WRITE_DAO, false, 1000,
         {"55:4205", "53:1000", "B6:0-1000", "35"}, ORV_DISC_CLOSED},
        {"DVD-R blank, write mode 2 from 0: disc at once too", [] { return DvdDisc::MinusR().Open(); }, ORV_WRITE_TAO_CLOSE, false, 1000,
         {"55:4205", "53:1000", "B6:0-1000", "35"}, ORV_DISC_CLOSED},
        {"DVD-R open session, write mode 1", [] { return DvdDisc::MinusR().Track(3000).CloseSession().Open(); }, ORV_WRITE_TAO_OPEN, true, 500,
         {"55:40C5", "53:500", "B6:*", "35", "5B:1/2", "5B:2/0"}, ORV_DISC_APPENDABLE},
        {"sequential DVD-RW blank: quick format to restricted overwrite", [] { return DvdDisc::MinusRwSequential().Open(); }, ORV_WRITE_TAO_OPEN, false, 700,
         {"55:40C5", "B6:0-704", "04:15/0/16", "35", "5B:2/0"}, ORV_DISC_APPENDABLE},
        {"sequential DVD-RW holding a session: the DVD-R steps", [] { return DvdDisc::MinusRwSequential().Track(50000).CloseSession().Open(); }, ORV_WRITE_TAO_OPEN, true, 300,
         {"55:40C5", "53:300", "B6:*", "35", "5B:1/2", "5B:2/0"}, ORV_DISC_APPENDABLE},
        {"DVD+RW formatted: no format", [] { return DvdDisc::PlusRw(true).Closed(); }, ORV_WRITE_TAO_OPEN, false, 640,
         {"B6:0-640", "35", "5B:2/0"}, ORV_DISC_CLOSED},
        {"DVD+RW blank: format 26h", [] { return DvdDisc::PlusRw(false).Open(); }, ORV_WRITE_TAO_OPEN, false, 640,
         {"B6:0-640", "04:26/*/0", "35", "5B:2/0"}, ORV_DISC_CLOSED},
        {"DVD+R, write mode 1", [] { return DvdDisc::PlusR().Open(); }, ORV_WRITE_TAO_OPEN, false, 800,
         {"B6:0-800", "35", "5B:1/1", "5B:2/0"}, ORV_DISC_APPENDABLE},
        {"DVD+R, write mode 2: finalised", [] { return DvdDisc::PlusR().Open(); }, ORV_WRITE_TAO_CLOSE, false, 800,
         {"B6:0-800", "35", "5B:1/1", "5B:5/0"}, ORV_DISC_CLOSED},
        {"HD DVD-R, write mode 2", [] { return DvdDisc::HdDvdR().Open(); }, ORV_WRITE_TAO_CLOSE, false, 600,
         {"53:600", "B6:0-600", "35", "5B:1/1", "5B:2/0", "5B:6/0"}, ORV_DISC_CLOSED},
        {"HD DVD-R DL, write mode 1", [] { return DvdDisc::HdDvdRDl().Open(); }, ORV_WRITE_TAO_OPEN, false, 600,
         {"B6:0-600", "35", "5B:1/1"}, ORV_DISC_APPENDABLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The first letter of the row's name chooses the drive, so a name beginning with H gets
        // the HD DVD writer.
        DriveConfig config = r.name[0] == 'H' ? DriveConfig::HdDvdWriter() : DriveConfig::DvdWriter();
        Open(r.disc(), config);
        uint32_t start = 0;
        // These discs already hold a closed session, so the job must begin at the next writable
        // address. An address of 0 would mean the disc was taken for a blank one.
        if (r.startAtNwa) {
            _MEDIAINFORMATION mi = {};
            ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
            start = mi.NextWritableAddress;
            ASSERT_NE(start, 0u);
        }
        drive->ClearLog();
        const std::vector<uint8_t> data = Pattern(r.blocks, uint8_t(r.blocks));
        ASSERT_EQ(Record(r.writeMode, start, data), ORV_OK);
        StepList got = Steps();
        // Has to stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(got.size(), r.steps.size()) << ::testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string& want = r.steps[i];
            const size_t star = want.find('*');
            if (star == std::string::npos)
                EXPECT_EQ(got[i], want) << i;
            else
                EXPECT_EQ(got[i].substr(0, star), want.substr(0, star)) << i;
        }
        EXPECT_EQ(FirstWrite(), start);
        EXPECT_EQ(ReadBack(start, r.blocks), data);
        // Asked again after the job, since the recording changes the state of the disc.
        _MEDIAINFORMATION mi = {};
        ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
        EXPECT_EQ(mi.DiscState, r.discState);
    }
}

// Records the same length in each of the three write modes on a new CD-R. 300 blocks at 75 a
// second are exactly the 4 seconds a CD track needs at least.
TEST_F(StrategyFixture, CdWriteModesThroughTheDispatch)
{
    for (uint32_t mode : {ORV_WRITE_TAO_OPEN, ORV_WRITE_TAO_CLOSE, ORV_WRITE_DAO}) {
        SCOPED_TRACE(mode);
        Open(CdDisc::R().Open(), DriveConfig::CdRw());
        const std::vector<uint8_t> data = Pattern(300, uint8_t(mode));  // 4 seconds at least
        ASSERT_EQ(Record(mode, 0, data), ORV_OK);
        EXPECT_EQ(ReadBack(0, 300), data);
        _MEDIAINFORMATION mi = {};
        ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
        // Write mode 1 leaves the disc open for more; the other two close it.
        EXPECT_EQ(mi.DiscState, unsigned(mode == ORV_WRITE_TAO_OPEN ? ORV_DISC_APPENDABLE : ORV_DISC_CLOSED));
    }
}

// The cue sheet of a later session starts at the track's own address with the next number.
TEST_F(StrategyFixture, SessionAtOnceAsASecondCdSession)
{
    // The first session holds one track of 1000 blocks and is closed, so the job below has to
    // become track 2 in session 2.
    Open(CdDisc::R().Data(TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).CloseSession().Open(), DriveConfig::CdRw());
    _MEDIAINFORMATION mi = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    drive->ClearLog();
    const std::vector<uint8_t> data = Pattern(300, 3);
    ASSERT_EQ(Record(ORV_WRITE_DAO, mi.NextWritableAddress, data), ORV_OK);
    EXPECT_EQ(ReadBack(mi.NextWritableAddress, 300), data);
    _TRACKINFORMATION info;
    ASSERT_EQ(DRV_GetTrackInformation(h, 2, &info, FALSE), 2);
    EXPECT_EQ(info.SessionNumber, 2);
    EXPECT_EQ(info.Start, mi.NextWritableAddress);
}

// 1000 is 62 * 16 + 8, so it lies in the middle of a 16-block unit. The recording has to begin at
// 992, and blocks 992 to 999 must be read first and written back unchanged.
TEST_F(StrategyFixture, RestrictedOverwriteKeepsTheBlocksBeforeAnUnalignedStart)
{
    Disc old = DvdDisc::MinusRwRestricted(1000).Closed();
    const std::vector<uint8_t> earlier = Pattern(8, 42);
    // Gives the eight blocks known contents that differ from the new data, so that losing or
    // overwriting them shows up.
    for (uint32_t i = 0; i < 8; ++i)
        old.blocks.Put(992 + i, earlier.data() + size_t(i) * 2048, 2048);
    Open(old);
    const std::vector<uint8_t> before = ReadBack(992, 8);
    ASSERT_EQ(before, earlier);
    drive->ClearLog();
    const std::vector<uint8_t> data = Pattern(100, 4);
    ASSERT_EQ(Record(ORV_WRITE_TAO_OPEN, 1000, data), ORV_OK);
    const StepList s = Steps();
    ASSERT_GE(s.size(), 2u);
    // The 100 blocks are rounded up to 112 and added to the start asked for: 1000 + 112 = 1112.
    EXPECT_EQ(s[1], "B6:1000-1112");
    EXPECT_EQ(s[2], "04:13/0/16");
    // The first WRITE begins at the unit's own start, eight blocks before the address asked for.
    EXPECT_EQ(FirstWrite(), 992u);
    EXPECT_EQ(ReadBack(992, 8), before);
    EXPECT_EQ(ReadBack(1000, 100), data);
    // A failed read of those blocks stops the start before anything is written.
    Open(DvdDisc::MinusRwRestricted(1000).Closed());
    // 28h is READ(10), and the sense is an unrecovered read error. It lasts forever, so repeating
    // the read cannot get past it.
    ASSERT_TRUE(drive->InjectScript("28 sense=3/11/00 times=forever"));
    EXPECT_EQ(Record(ORV_WRITE_TAO_OPEN, 1000, data), ORV_ERR_COMMAND_FAILED);
    EXPECT_TRUE(drive->LogOf(0x2A).empty());
    // The failure was provoked; without this, Close would report whatever violations it left as
    // test failures.
    drive->ClearViolations();
}

// A row record of 20 blocks is written as 32, the next multiple of 16, so its buffer must hold 32
// * 2048 = 65536 bytes. With 20 * 2048 = 40960 bytes the finish has to refuse it.
TEST_F(StrategyFixture, RowRecordShorterThanItsRoundedCountIsRefused)
{
    Open(DvdDisc::PlusRw(true).Closed());
    const std::vector<uint8_t> data = Pattern(64, 5);
    // The head has another seed than the data, so the two cannot be mistaken for each other when
    // read back.
    std::vector<uint8_t> head = Pattern(32, 6);
    orv::RowRecord shortRow = {head.data(), 20, 20 * 2048};
    EXPECT_EQ(Record(ORV_WRITE_TAO_OPEN, 5000, data, nullptr, 0, 0, &shortRow), ORV_ERR_INVALID_PARAMETER);
    drive->ClearLog();
    orv::RowRecord row = {head.data(), 20, 32 * 2048};
    ASSERT_EQ(Record(ORV_WRITE_TAO_OPEN, 5000, data, nullptr, 0, 0, &row), ORV_OK);
    EXPECT_EQ(ReadBack(0, 32), head);
    // The header at 0 goes last, before the synchronise.
    const auto log = drive->Log();
    // The loop overwrites both indexes as it goes, so they end at the last WRITE and the last
    // SYNCHRONIZE CACHE.
    size_t lastWrite = 0, sync = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].opcode() == 0x2A)
            lastWrite = i;
        if (log[i].opcode() == 0x35)
            sync = i;
    }
    // The head takes blocks 0 to 31, and its last WRITE starts at 16, the second 16-block unit.
    // The track data at 5000 were therefore written earlier.
    EXPECT_EQ(orv::GetBe32(log[lastWrite].cdb.data() + 2), 16u);
    // Also fails when no synchronise was sent, because sync then stays 0 and no index is less than
    // 0.
    EXPECT_LT(lastWrite, sync);
}

// Asks for 5000 blocks with a structure value of 300 and expects one reservation of 14592, both in
// the command and in the jump record.
TEST_F(StrategyFixture, LayerJumpReservationAndAddresses)
{
    Open(DvdDisc::MinusRDl(true).Open());
    const std::vector<uint8_t> data = Pattern(5000, 7);
    orv::LayerJumpRecord jump;
    ASSERT_EQ(Record(ORV_WRITE_TAO_OPEN, 0, data, nullptr, 0, 300, nullptr, &jump), ORV_OK);
    const auto reserve = drive->LogOf(0x53);
    ASSERT_EQ(reserve.size(), 1u);
    EXPECT_EQ(orv::GetBe32(reserve[0].cdb.data() + 5), 14592u);
    EXPECT_EQ(jump.layerJump, 1u);
    EXPECT_EQ(jump.reservedSize, 14592u);
    // Layer 1 runs back over layer 0, so the address facing block x is 2 * capacity - x - 1. With
    // a capacity of 100 and a jump address of 40, the last block on layer 0 is 39 and layer 1 goes
    // on at 200 - 39 - 1 = 160.
    EXPECT_EQ(jump.layer1Address, 2 * drive->disc().layer0Capacity - (jump.jumpAddress - 1) - 1);
    // Compares no further than the jump address, since later blocks would lie at the layer 1
    // address.
    EXPECT_EQ(ReadBack(0, std::min<uint32_t>(5000, jump.jumpAddress)),
              std::vector<uint8_t>(data.begin(), data.begin() + size_t(std::min<uint32_t>(5000, jump.jumpAddress)) * 2048));
}

// Goes through the stages by hand instead of through Record, because the progress total has to be
// looked at between start and finish.
TEST_F(StrategyFixture, DvdPlusRDlCloseMethodFour)
{
    Open(DvdDisc::PlusRDl().Open());
    orv::ProgressObject* p = orv::CreateProgressObject();
    const std::vector<uint8_t> data = Pattern(1000, 8);
    orv::SessionContext* c = orv::CreateSessionContextWithProgress(h, 1, 1, ORV_WRITE_TAO_OPEN, p);
    orv::LayerJumpRecord jump;
    ASSERT_EQ(orv::StartRecording(c, Profile(), ORV_TRACK_MODE1, 0, 1000, p, 4, &jump, 0), ORV_OK);
    EXPECT_EQ(p->total, 262144);
    ASSERT_EQ(orv::RingBufferPut(c->ring, data.data(), uint32_t(data.size())), ORV_OK);
    ASSERT_EQ(orv::FinishRecording(c, Profile(), nullptr, p, 4, &jump), ORV_OK);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);
    // The log still holds the commands of the context's creation here, so the test looks at the
    // last two steps: closing track 1, then close function 4.
    const StepList s = Steps();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], "5B:1/1");
    EXPECT_EQ(s.back(), "5B:4/0");
    // Destroyed after the context, which was given this progress object.
    PRG_DestroyProgress(orv::ToHandle(p));
}

TEST_F(StrategyFixture, UnknownMediaAndFailures)
{
    // The result 0 means that no strategy takes the profile. A sequential DVD-RW (14h) becomes
    // restricted overwrite (13h) when the second argument is 0 and is handled as DVD-R (11h) when
    // it is 50000; CD-RW (0Ah) is handled as CD-R (09h).
    EXPECT_EQ(orv::NormaliseProfile(0x10, 0, 1), 0);
    EXPECT_EQ(orv::NormaliseProfile(0x12, 0, 1), 0);
    EXPECT_EQ(orv::NormaliseProfile(0x14, 0, 1), 0x13);
    EXPECT_EQ(orv::NormaliseProfile(0x14, 50000, 1), 0x11);
    EXPECT_EQ(orv::NormaliseProfile(0x0A, 0, 1), 0x09);
    Open(DvdDisc::PlusR().Open());
    orv::SessionContext* c = orv::CreateSessionContext(h, 1, 1, ORV_WRITE_TAO_OPEN);
    // Start and finish each check the profile they are given, whatever disc is in the drive, so
    // both refuse here. The context still has to be destroyed.
    EXPECT_EQ(orv::StartRecording(c, 0x12, ORV_TRACK_MODE1, 0, 10, nullptr, 0, nullptr, 0), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(orv::FinishRecording(c, 0x10, nullptr, nullptr, 0, nullptr), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(orv::DestroySessionContext(c), ORV_OK);

    // A failed last WRITE comes back from the finish, not hidden by the close.
    Open(DvdDisc::MinusR().Open());
    // 2Ah is WRITE(10) and the sense a write error. The job must return the error and send no
    // CLOSE.
    ASSERT_TRUE(drive->InjectScript("2A sense=3/0C/00 times=forever"));
    EXPECT_EQ(Record(ORV_WRITE_TAO_OPEN, 0, Pattern(64, 9)), ORV_ERR_COMMAND_FAILED);
    EXPECT_TRUE(drive->LogOf(0x5B).empty());
    drive->ClearViolations();

    // DVD-R DL without a readable capacity.
    Open(DvdDisc::MinusRDl(true).Open());
    // 25h is READ CAPACITY. The start needs its answer before it can work out a reservation, so
    // the job must fail with no RESERVE TRACK sent.
    ASSERT_TRUE(drive->InjectScript("25 sense=5/24/00"));
    EXPECT_EQ(Record(ORV_WRITE_TAO_OPEN, 0, Pattern(16, 1)), ORV_ERR_COMMAND_FAILED);
    EXPECT_TRUE(drive->LogOf(0x53).empty());
    drive->ClearViolations();
}

TEST_F(StrategyFixture, LayerJumpDataCrossesToLayerOne)
{
    Open(DvdDisc::MinusRDl(true).Open());
    // The smallest layer-jump reservation (14592) jumps half way: 8000 blocks reach layer 1.
    const std::vector<uint8_t> data = Pattern(8000, 12);
    orv::LayerJumpRecord jump;
    ASSERT_EQ(Record(ORV_WRITE_TAO_OPEN, 0, data, nullptr, 0, 300, nullptr, &jump), ORV_OK);
    ASSERT_EQ(jump.layerJump, 1u);
    EXPECT_EQ(jump.reservedSize, 14592u);
    // Stops the test here if all the data fit on layer 0; the unsigned 8000 - onLayer0 below would
    // wrap round otherwise.
    ASSERT_LT(jump.jumpAddress, 8000u) << "the data must reach layer 1";
    const uint32_t onLayer0 = jump.jumpAddress;
    EXPECT_EQ(ReadBack(0, onLayer0), std::vector<uint8_t>(data.begin(), data.begin() + size_t(onLayer0) * 2048));
    // The rest of the data must go on without a gap at the layer 1 address, so it is read from
    // there and compared with the tail of the pattern.
    EXPECT_EQ(ReadBack(jump.layer1Address, 8000 - onLayer0),
              std::vector<uint8_t>(data.begin() + size_t(onLayer0) * 2048, data.end()));
    _TRACKINFORMATION info;
    ASSERT_NE(DRV_GetTrackInformation(h, 1, &info, FALSE), 0);
    // The drive reports the last block used on layer 0, while the record holds the address after
    // it, hence the difference of one.
    EXPECT_EQ(info.LastLayerJumpAddress, jump.jumpAddress - 1);
    EXPECT_EQ(info.Layer1Address, jump.layer1Address);
}

// On a disc that already holds a track the finish tells the drive where the new session's
// file system lies.
TEST_F(StrategyFixture, LayerJumpOnADiscWithATrackSendsTheRemapping)
{
    Open(DvdDisc::MinusRDl(true).Track(5000).CloseSession().Open());
    _MEDIAINFORMATION mi = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    ASSERT_NE(mi.NextWritableAddress, 0u);
    orv::LayerJumpRecord jump;
    drive->ClearLog();
    ASSERT_EQ(Record(ORV_WRITE_TAO_OPEN, mi.NextWritableAddress, Pattern(600, 14), nullptr, 0, 300, nullptr, &jump),
              ORV_OK) << "X " << jump.jumpAddress << " Y " << jump.layer1Address << " start " << jump.trackStart
                      << " size " << jump.trackSize << " reserved " << jump.reservedSize << " nwa " << mi.NextWritableAddress;
    EXPECT_EQ(drive->LogOf(0xBF).size(), 3u);
    // An address that was never sent reads as 0 through operator[] and so fails its comparison.
    std::map<uint16_t, uint32_t> remap = drive->RemappingAddresses();
    EXPECT_EQ(remap[1], jump.trackStart + 16);
    EXPECT_EQ(remap[2], jump.trackStart + 256);
    // The track size is rounded up to a multiple of 16 and the start of its last 16-block unit
    // taken: a size of 600 gives 608 - 16 = 592.
    EXPECT_EQ(remap[4], (jump.trackSize + 15) / 16 * 16 - 16);
    // The short reservation jumps half way: the data continue on layer 1.
    const std::vector<uint8_t> data = Pattern(600, 14);
    // The jump address counts from the start of the disc, so the track's start is taken off to get
    // the number of blocks on layer 0. Were the jump before the start, the subtraction would wrap
    // and the check below would stop the test.
    const uint32_t first = jump.jumpAddress - mi.NextWritableAddress;
    ASSERT_LT(first, 600u);
    EXPECT_EQ(ReadBack(mi.NextWritableAddress, first),
              std::vector<uint8_t>(data.begin(), data.begin() + size_t(first) * 2048));
    EXPECT_EQ(ReadBack(jump.layer1Address, 600 - first),
              std::vector<uint8_t>(data.begin() + size_t(first) * 2048, data.end()));
}

// Counts this process's threads. The snapshot holds the threads of the whole system, whatever
// process id is passed, so each entry's owner is compared.
size_t ThreadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    // Thread32First fails unless the structure's size is set beforehand.
    e.dwSize = sizeof e;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// Each step's command failing ends the job with its code; a failed start skips the finish, and
// the context goes with its ring drained and no writer thread left.
TEST_F(StrategyFixture, EachStepFailingEndsTheJob)
{
    // inStart says that the failing command belongs to the start; such a job must send neither a
    // WRITE nor a CLOSE.
    struct Row {
        const char* name;
        std::function<Disc()> disc;
        std::string script;
        bool inStart;
    } rows[] = {
        {"DVD-R page", [] { return DvdDisc::MinusR().Open(); }, "55 sense=5/26/00", true},
        {"DVD-R reservation", [] { return DvdDisc::MinusR().Open(); }, "53 sense=5/26/00", true},
        {"DVD-R streaming", [] { return DvdDisc::MinusR().Open(); }, "B6 sense=5/26/00", true},
        {"DVD-R write", [] { return DvdDisc::MinusR().Open(); }, "2A sense=3/0C/00 times=forever", false},
        {"DVD-R synchronise", [] { return DvdDisc::MinusR().Open(); }, "35 sense=3/0C/00", false},
        {"DVD-R close", [] { return DvdDisc::MinusR().Open(); }, "5B sense=5/2C/00", false},
        {"DVD-RW quick format", [] { return DvdDisc::MinusRwSequential().Open(); }, "04 sense=5/26/00", true},
        {"DVD+RW format capacities", [] { return DvdDisc::PlusRw(false).Open(); }, "23 sense=5/24/00", true},
        {"DVD+RW format", [] { return DvdDisc::PlusRw(false).Open(); }, "04 sense=5/26/00", true},
        {"DVD+R streaming", [] { return DvdDisc::PlusR().Open(); }, "B6 sense=5/26/00", true},
        {"DVD+R DL close", [] { return DvdDisc::PlusRDl().Open(); }, "5B sense=5/2C/00", false},
        {"DVD-R DL reservation", [] { return DvdDisc::MinusRDl(true).Open(); }, "53 sense=5/26/00", true},
        {"HD DVD-R reservation", [] { return DvdDisc::HdDvdR().Open(); }, "53 sense=5/26/00", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Open(r.disc(), r.name[0] == 'H' ? DriveConfig::HdDvdWriter() : DriveConfig::DvdWriter());
        // Counted once the drive is open and before the context exists, so that a thread the job
        // leaves behind makes the later count higher.
        const size_t threads = ThreadCount();
        injectAfterCreate = r.script;
        EXPECT_EQ(Record(ORV_WRITE_TAO_OPEN, 0, Pattern(64, 15)), ORV_ERR_COMMAND_FAILED);
        if (r.inStart) {
            EXPECT_TRUE(drive->LogOf(0x2A).empty());
            EXPECT_TRUE(drive->LogOf(0x5B).empty()) << "no finish after a failed start";
        }
        // Record has destroyed the context by now, so its writer thread must have ended even
        // though the job failed.
        EXPECT_EQ(ThreadCount(), threads);
        drive->ClearViolations();
    }
}

}  // namespace
