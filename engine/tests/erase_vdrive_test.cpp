// Erasing rewritable discs on the virtual drive.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "devio/clock.h"
#include "drive/drive_access.h"
#include "drive/erase.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "recording/write_parameters.h"
#include "thread_census.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

// The expected words fit elapsed * 0x10000 / (elapsed + remaining): 100 and 300 give a quarter,
// 0x4000. With both zero the result is 0 instead of a division by zero, and with nothing remaining
// the full 0x10000 is held down to 0xFFFE, which still fits the 16-bit word.
TEST(BusyEventProgress, GuardedAndClamped)
{
    struct Row {
        const char* name;
        uint64_t elapsed;
        uint32_t remaining;
        uint16_t word;
    } rows[] = {
        {"nothing known", 0, 0, 0},
        {"just started", 0, 600, 0},
        {"half way", 300, 300, 0x8000},
        {"nothing left", 300, 0, 0xFFFE},
        {"a quarter", 100, 300, 0x4000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(orv::BusyEventProgress(r.elapsed, r.remaining), r.word);
    }
}

// The drive's abilities and the disc differ from test to test, so nothing is opened in SetUp: each
// test calls Open first. A job started on the handle has to be over before TearDown closes it.
class EraseFixture : public ::testing::Test {
protected:
    void Open(DriveConfig config, vdrive::Disc disc)
    {
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // The disc has just been loaded, so the drive may answer busy at first. Up to twenty waits
        // are made before the log is cleared, which keeps these polls out of what the tests count.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        drive->ClearLog();
    }
    // A DVD+RW small enough that a full erase stays cheap.
    static vdrive::Disc SmallPlusRw(bool formatted, uint32_t blocks)
    {
        vdrive::Disc d = DvdDisc::PlusRw(formatted).Closed();
        if (!formatted)
            d.discStatus = 0;  // never formatted: blank
        // Format type 0x26 is the DVD+RW basic format. An erase that has to format the disc first
        // must pick this descriptor and send its block count back.
        d.formattable = {{blocks, 0x26, 0}};
        d.current.blocks = blocks;
        // The tracks must agree with the reduced capacity, or the disc would describe more blocks
        // than it has.
        for (vdrive::Track& t : d.tracks)
            t.size = t.recorded = blocks;
        // Twelve marks at blocks 0, 50 and so on up to 550 show how far an erase reached. A quick
        // erase of 513 blocks clears those up to 500 and must leave the one at 550.
        if (formatted)
            for (uint32_t b = 0; b < 600; b += 50) {
                std::vector<uint8_t> block(2048, 0xA5);
                d.blocks.Put(b, block.data(), block.size());
            }
        return d;
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    // The final state of a job: its phase, position and total once the status left running.
    struct Final {
        unsigned long phase = 0, position = 0, total = 0;
    };
    // Runs an erase on a progress object, sampling the erasing phase's position until the worker
    // ends. A sample counts only when the phase read before and after it is the erasing phase
    // (the engine writes a new phase before it clears the position).
    uint32_t EraseWithProgress(BOOL quick, std::vector<LONG>* positions, LONG* total, Final* last = nullptr)
    {
        HPROGRESS p = PRG_CreateProgress();
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(DRV_EraseMedia(h, p, quick), ORV_OK);
        Final f;
        for (bool running = true; running;) {
            unsigned long before = 0, after = 0, position = 0, t = 0;
            const unsigned long status = PRG_GetProgressStatus(p, &before, &position, &t);
            // Read only after the final status was seen: every write of the worker is visible.
            running = status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED;
            // Only the phase is wanted here, so the other outputs are null. If it differs from the
            // first read, the position may belong to either phase and the sample is dropped.
            PRG_GetProgressStatus(p, &after, nullptr, nullptr);
            if (before == ORV_PHASE_ERASING && after == ORV_PHASE_ERASING)
                positions->push_back(static_cast<LONG>(position)), *total = static_cast<LONG>(t);
            if (running)
                Sleep(1);
            else
                PRG_GetProgressStatus(p, &f.phase, &f.position, &f.total);
        }
        // The last position could have been written after the last sample, so it is added here. It
        // may repeat that sample, which the checks for growth allow.
        if (f.phase == ORV_PHASE_ERASING)
            positions->push_back(static_cast<LONG>(f.position));
        if (last)
            *last = f;
        // The code has to be fetched before the object is destroyed.
        const uint32_t r = PRG_GetProgressErrorCode(p);
        PRG_DestroyProgress(p);
        // On failure, each command that the drive did not complete is reported with its key, ASC
        // and ASCQ, which shows what stopped the erase.
        if (r != ORV_OK)
            for (const vdrive::LogEntry& e : drive->Log())
                if (e.status != 0)
                    ADD_FAILURE() << "command " << std::hex << int(e.opcode()) << " failed " << int(e.sense.key)
                                  << "/" << int(e.sense.asc) << "/" << int(e.sense.ascq);
        return r;
    }
    uint32_t WriteCount() const { return static_cast<uint32_t>(drive->LogOf(0x2A).size()); }

    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

// Equal neighbours are accepted, since sampling can be faster than the drive's progress; only a
// step back fails. The last sample has to be the end value itself.
void ExpectMonotonic(const std::vector<LONG>& positions, LONG end)
{
    ASSERT_FALSE(positions.empty());
    for (size_t i = 1; i < positions.size(); ++i)
        ASSERT_LE(positions[i - 1], positions[i]) << "sample " << i;
    EXPECT_EQ(positions.back(), end);
}

TEST_F(EraseFixture, RefusesWhatCannotBeErased)
{
    Open(DriveConfig::DvdWriter(), CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000).Open());
    EXPECT_EQ(DRV_EraseMedia(h, nullptr, TRUE), ORV_ERR_NOT_ERASABLE);
    EXPECT_EQ(DRV_EraseMedia(nullptr, nullptr, TRUE), ORV_ERR_INVALID_HANDLE);
    HPROGRESS p = PRG_CreateProgress();
    orv::ProgressObject* object = orv::LookupProgress(p);
    // The status is set by hand, so the object looks busy although no worker exists.
    InterlockedExchange(&object->status, ORV_PROGRESS_RUNNING);
    drive->ClearLog();
    EXPECT_EQ(DRV_EraseMedia(h, p, TRUE), ORV_ERR_BUSY);
    // The empty log shows that a busy progress object is refused before any command reaches the
    // drive.
    EXPECT_TRUE(drive->Log().empty());
    // Destroying a running object first stops its job. There is none here, so the object is put
    // back to a finished state.
    InterlockedExchange(&object->status, ORV_PROGRESS_DONE);
    PRG_DestroyProgress(p);
}

TEST_F(EraseFixture, PlusRwInADriveThatCannotWriteItIsNotErasable)
{
    DriveConfig c = DriveConfig::DvdWriter();
    // With this bit off the drive reports a DVD+RW as DVD-ROM, so the disc is refused although it
    // could be erased elsewhere.
    c.dvdPlusRwWrite = false;
    Open(c, DvdDisc::PlusRw(true).Closed());
    EXPECT_EQ(DRV_EraseMedia(h, nullptr, TRUE), ORV_ERR_NOT_ERASABLE);
}

TEST_F(EraseFixture, CdRwBlankThenWriteThenAppend)
{
    // A drive that reports the page as saveable and at its longer length.
    DriveConfig c = DriveConfig::CdRw();
    c.page05Ps = true;
    c.page05Length = 0x36;
    Open(c, CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open());
    std::vector<LONG> positions;
    LONG total = 0;
    ASSERT_EQ(EraseWithProgress(TRUE, &positions, &total), ORV_OK);
    // While blanking, the bar runs on the drive's own 16-bit progress scale, not on blocks.
    EXPECT_EQ(total, 0xFFFF);
    ExpectMonotonic(positions, 0xFFFF);
    const std::vector<vdrive::LogEntry> blank = drive->LogOf(0xA1);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].cdb[1], 0x11);  // immediate, minimal
    // The write parameters went back with PS clear and the page's own length.
    const std::vector<vdrive::LogEntry> select = drive->LogOf(0x55);
    ASSERT_EQ(select.size(), 1u);
    ASSERT_GE(select[0].dataOut.size(), 10u);
    // With PS set the page would begin with 0x85. The bit has meaning only in what the drive
    // reports and is reserved in MODE SELECT, so it must be cleared before the page goes back.
    EXPECT_EQ(select[0].dataOut[8], 0x05);  // PS cleared
    // The eight-byte mode parameter header comes before the page and must be zero, including the
    // data length that MODE SENSE fills in.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(select[0].dataOut[i], 0) << "header byte " << i;
    EXPECT_EQ(select[0].dataOut[9], 0x36);
    // Eight header bytes, two for page code and length, then 0x36 = 54 of page data: 64 in all.
    EXPECT_EQ(select[0].dataOut.size(), 8u + 2u + 0x36u);
    EXPECT_TRUE(drive->Violations().empty());

    _MEDIAINFORMATION info{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &info), ORV_OK);
    EXPECT_EQ(info.DiscState, static_cast<uint32_t>(ORV_DISC_BLANK));

    // Two tracks, each through its own ring, the second after the first.
    for (int track = 0; track < 2; ++track) {
        SCOPED_TRACE(track);
        ASSERT_EQ(DRV_GetMediaInformation(h, &info), ORV_OK);
        // Read anew in each pass, because closing the first track moves the address where the
        // second may start.
        const uint32_t start = info.NextWritableAddress;
        ASSERT_EQ(orv::SelectWriteParameters(h, 1, ORV_TRACK_MODE1), ORV_OK);
        // Each track has its own fill byte, 0x30 or 0x31, so data from the wrong track would be
        // noticed.
        std::vector<uint8_t> data(300 * 2048, static_cast<uint8_t>(0x30 + track));
        orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), start, ORV_TRACK_MODE1, 1, FALSE,
                                                      nullptr, nullptr, 0, 0, 0);
        ASSERT_NE(ring, nullptr);
        ASSERT_EQ(orv::RingBufferPut(ring, data.data(), static_cast<uint32_t>(data.size())), ORV_OK);
        // The order matters from here: the ring has to hand over its last blocks before the
        // drive's cache is flushed, and the cache has to reach the disc before the track is
        // closed.
        ASSERT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
        ASSERT_EQ(orv::SynchronizeCacheAndWait(h, nullptr), ORV_OK);
        ASSERT_EQ(orv::CloseTrackSessionAndWait(h, nullptr, 1, 0, static_cast<uint16_t>(track + 1), 0), ORV_OK);
        ASSERT_EQ(DRV_GetMediaInformation(h, &info), ORV_OK);
        EXPECT_EQ(info.DiscState, static_cast<uint32_t>(ORV_DISC_APPENDABLE));
        // More than the 300 data blocks are used up, since a track written track-at-once is
        // followed by blocks that hold no user data.
        EXPECT_GT(info.NextWritableAddress, start + 300);
        // The block pointer refers to the disc's own storage, so the lock is held while it is
        // read. It is taken after the pass has made its last engine call.
        std::lock_guard<std::mutex> g(drive->lock());
        // Block start + 299 is the last of the 300, so finding it shows that the tail of the ring
        // was written too.
        const std::vector<uint8_t>* b = drive->disc().blocks.Get(start + 299);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ((*b)[0], 0x30 + track);
    }
}

TEST_F(EraseFixture, DvdRwFullBlankWithoutProgressObject)
{
    Open(DriveConfig::DvdWriter(), DvdDisc::MinusRwSequential().Track(5000).Closed());
    // Without a progress object the call returns only when blanking is over, so the disc can be
    // checked straight away, with no loop to wait for a worker.
    EXPECT_EQ(DRV_EraseMedia(h, nullptr, FALSE), ORV_OK);
    const std::vector<vdrive::LogEntry> blank = drive->LogOf(0xA1);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].cdb[1], 0x10);  // immediate, whole disc
    _MEDIAINFORMATION info{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &info), ORV_OK);
    EXPECT_EQ(info.DiscState, static_cast<uint32_t>(ORV_DISC_BLANK));
}

TEST_F(EraseFixture, DeviceBusyEventsDriveTheProgressOfThatModel)
{
    DriveConfig c = DriveConfig::CdRw();
    // Both strings are padded with spaces to the INQUIRY field widths, 8 and 16 characters.
    c.vendor = "TEAC    ";
    c.product = "DW-224E-C       ";
    Open(c, CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open());
    drive->SetDeviceBusyEvent(1, 300);
    std::vector<LONG> positions;
    LONG total = 0;
    ASSERT_EQ(EraseWithProgress(TRUE, &positions, &total), ORV_OK);
    // Progress worked out from busy events stops at 0xFFFE, so the final 0xFFFF has to come from
    // the end of the job.
    ExpectMonotonic(positions, 0xFFFF);
    EXPECT_FALSE(drive->LogOf(0x4A).empty());
}

TEST_F(EraseFixture, CancelledBlankingEndsTheWaitOnly)
{
    Open(DriveConfig::CdRw(), CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open());
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(DRV_EraseMedia(h, p, FALSE), ORV_OK);
    EXPECT_EQ(PRG_CancelProgress(p), ORV_OK);
    unsigned long phase, position, total, status;
    // Cancelling is only a request. The job is over once the status is neither running nor cancel
    // requested, and only then are the result and the error code final.
    while ((status = PRG_GetProgressStatus(p, &phase, &position, &total)) == ORV_PROGRESS_RUNNING ||
           status == ORV_PROGRESS_CANCEL_REQUESTED)
        Sleep(1);
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_CANCELLED);
    PRG_DestroyProgress(p);
    // The drive goes on blanking.
    uint16_t word = 0;
    // A busy answer after the job has ended shows that cancelling stopped the waiting and not the
    // blanking inside the drive.
    EXPECT_EQ(orv::MmcTestUnitReady(h, &word), orv::kMmcBusy);
}

TEST_F(EraseFixture, PlusRwQuickAndFull)
{
    struct Row {
        const char* name;
        bool formatted;
        BOOL quick;
        // The number of blocks to be written, which is also the total that the erasing phase
        // reports.
        uint32_t blocks;
        bool formatUnit;
    } rows[] = {
        {"quick, formatted", true, TRUE, 513, false},
        {"full, formatted", true, FALSE, 6000, false},
        {"quick, new disc", false, TRUE, 513, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one fixture, so the handle of the previous row is closed before Open puts
        // a new drive and handle in its place.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        Open(DriveConfig::DvdWriter(), SmallPlusRw(r.formatted, 6000));
        std::vector<LONG> positions;
        LONG total = 0;
        Final last;
        ASSERT_EQ(EraseWithProgress(r.quick, &positions, &total, &last), ORV_OK);
        EXPECT_EQ(total, static_cast<LONG>(r.blocks));
        // The erasing phase is followed by synchronising and closing, so its last position may
        // go unseen; what was seen only grows and stays within the blocks to write, and the
        // finished erase ends in the closing phase with a full bar.
        ASSERT_FALSE(positions.empty());
        for (size_t i = 0; i < positions.size(); ++i) {
            ASSERT_LE(positions[i], static_cast<LONG>(r.blocks)) << "sample " << i;
            if (i) {
                ASSERT_LE(positions[i - 1], positions[i]) << "sample " << i;
            }
        }
        EXPECT_EQ(last.phase, static_cast<unsigned long>(ORV_PHASE_CLOSING));
        EXPECT_EQ(last.total, 0xFFFFul);
        EXPECT_EQ(last.position, last.total);
        const std::vector<vdrive::LogEntry> format = drive->LogOf(0x04);
        // Only the disc that was never formatted needs FORMAT UNIT; the formatted ones are simply
        // overwritten.
        ASSERT_EQ(format.size(), r.formatUnit ? 1u : 0u);
        if (r.formatUnit) {
            // A four-byte header followed by one eight-byte format descriptor.
            ASSERT_EQ(format[0].dataOut.size(), 12u);
            // The bits are FOV (0x80) and IMMED (0x02), so the drive answers at once and formats
            // in the background.
            EXPECT_EQ(format[0].dataOut[1], 0x82);
            // The format type occupies the upper six bits of the byte: 0x26 shifted left by two is
            // 0x98.
            EXPECT_EQ(format[0].dataOut[8], 0x98);
            EXPECT_EQ(orv::GetBe32(format[0].dataOut.data() + 4), 6000u);
        }
        uint32_t next = 0;
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A)) {
            // Each WRITE(10) has to start where the one before ended. With no gap and no overlap,
            // the sum of the lengths is the number of blocks erased.
            ASSERT_EQ(orv::GetBe32(e.cdb.data() + 2), next);
            next += orv::GetBe16(e.cdb.data() + 7);
        }
        EXPECT_EQ(next, r.blocks);
        EXPECT_EQ(drive->LogOf(0x35).size(), 1u);
        EXPECT_EQ(drive->LogOf(0x5B).size(), 1u);
        std::lock_guard<std::mutex> g(drive->lock());
        const std::vector<uint8_t> zero(2048, 0);
        for (uint32_t b = 0; b < 600; b += 50) {
            const std::vector<uint8_t>* block = drive->disc().blocks.Get(b);
            if (b < r.blocks) {
                // A block that was never stored counts as empty, just like one filled with zeros.
                EXPECT_TRUE(!block || *block == zero) << "block " << b;
            } else if (r.formatted) {
                EXPECT_TRUE(block && *block != zero) << "block " << b << " is past the erase";
            }
        }
    }
}

TEST_F(EraseFixture, CancelDuringPlusRwErase)
{
    Open(DriveConfig::DvdWriter(), SmallPlusRw(true, 6000));
    // A slow drive: every WRITE is refused busy a few times.
    drive->Inject(vdrive::Injection::Busy(0x2A, vdrive::sense::kLongWrite, 0xFFFF, -1));
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(DRV_EraseMedia(h, p, FALSE), ORV_OK);
    // Because the WRITEs are held up, the cancel arrives while the erase is still at work.
    // Otherwise 6000 blocks might be finished first and the status would not be cancelled.
    EXPECT_EQ(PRG_CancelProgress(p), ORV_OK);
    unsigned long phase, position, total, status;
    while ((status = PRG_GetProgressStatus(p, &phase, &position, &total)) == ORV_PROGRESS_RUNNING ||
           status == ORV_PROGRESS_CANCEL_REQUESTED)
        Sleep(1);
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_CANCELLED);
    PRG_DestroyProgress(p);
    drive->ClearInjections();
    // A cancelled erase still flushes the drive's cache but sends no CLOSE TRACK SESSION.
    EXPECT_GE(drive->LogOf(0x35).size(), 1u);
    EXPECT_TRUE(drive->LogOf(0x5B).empty());
}

// Destroying the progress object of a running full erase stops the job and every thread it
// started before the call returns; nothing of the job touches the drive or a later object.
TEST_F(EraseFixture, DestroyingTheProgressOfARunningEraseEndsTheJobFirst)
{
    // A million blocks keep the job far from its end when the object is destroyed.
    Open(DriveConfig::DvdWriter(), SmallPlusRw(true, 1000000));
    // Storing these writes would take about 2 GB.
    drive->DiscardWrites(true);
    const std::set<DWORD> before = threadcensus::ThreadIds();
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(DRV_EraseMedia(h, p, FALSE), ORV_OK);
    // Under way: the first WRITEs have reached the drive.
    while (drive->LogOf(0x2A).size() < 3)
        Sleep(1);
    // A thread seen now but not before the erase counts as the job's, and none of these may remain
    // once the destroy call has returned.
    const std::set<DWORD> during = threadcensus::ThreadIds();
    EXPECT_EQ(PRG_DestroyProgress(p), reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_CANCELLED)));
    const std::set<DWORD> left = threadcensus::LeftBehind(before, during, threadcensus::ThreadIds());
    EXPECT_TRUE(left.empty()) << left.size() << " thread(s) of the job still run";
    // Counted after the destroy call, so a later increase would mean that the job is still
    // writing.
    const size_t writes = drive->LogOf(0x2A).size();
    HPROGRESS fresh = PRG_CreateProgress();
    // The values start at one, so the zero position below must have been written by the call.
    unsigned long phase = 1, position = 1, total = 1;
    EXPECT_EQ(PRG_GetProgressStatus(fresh, &phase, &position, &total), 0u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(drive->LogOf(0x2A).size(), writes);
    EXPECT_EQ(PRG_GetProgressStatus(fresh, &phase, &position, &total), 0u);
    EXPECT_EQ(position, 0u);
    PRG_DestroyProgress(fresh);
}

}  // namespace
