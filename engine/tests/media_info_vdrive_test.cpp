// Device information, media information, the TOC and the drive waits against the virtual drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devio/clock.h"
#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "filesystems/fs_reader.h"
#include "drive/media_info.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "filesystems/udf_data_end.h"
#include "filesystems/udf_structures.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "recording/write_parameters.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::Injection;
using vdrive::TrackMode;
using vdrive::WriteStyle;
namespace sense = vdrive::sense;

// As a block address, 79:59:74 is (79 * 60 + 59) * 75 + 74 - 150 = 359849. The capacity is two
// blocks less, while the rows below expect the full 359849 as free blocks of a blank CD-R.
constexpr uint32_t kCdCapacity = 359847;  // ATIP lead-out 79:59:74

// Fixture for one or more virtual drives in a test. Time is virtual as well, so a wait is measured
// by counting sleeps, not by the time it takes.
class DriveFixture : public ::testing::Test {
protected:
    // A test that opens a second drive has to pass another letter and close the first handle
    // itself, since h is simply overwritten here.
    void Open(DriveConfig config, char letter = 'W')
    {
        drive = sys.AddDrive(letter, std::move(config));
        drives.push_back(drive);
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
    }
    // Waits for the inserted disc to become ready, then empties the log, so that counts of
    // commands in a test leave out the start-up traffic. Call it after Insert and before the first
    // Inject.
    void Settle()
    {
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        drive->ClearLog();
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        // Goes through every drive opened in the test, not just the last one; that is why they are
        // kept in a list of their own.
        for (const auto& d : drives)
            for (const std::string& v : d->Violations())
                ADD_FAILURE() << "drive protocol: " << v;
    }
    // The cast is unchecked, so it holds only while the engine's global clock is the virtual one.
    devio::VirtualClock& Clock() { return *static_cast<devio::VirtualClock*>(devio::GetClock().get()); }

    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    std::vector<std::shared_ptr<vdrive::VirtualDrive>> drives;
    HDRIVE h = nullptr;
};

// ---- Waits ---------------------------------------------------------------------------------------
TEST_F(DriveFixture, WaitUnitReadyGivesUpAfterItsLimit)
{
    Open(DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::PlusR().Open());
    Settle();
    // The arguments are the command's operation code, the sense to answer with, the progress
    // indication (FFFFh for none) and how many times; -1 repeats it until ClearInjections.
    drive->Inject(Injection::Busy(0x00, sense::kLongWrite, 0xFFFF, -1));
    const uint64_t before = Clock().SleepCalls();
    EXPECT_EQ(orv::WaitUnitReady(h, 180), ORV_ERR_TIMEOUT);
    // A limit of 180 makes 181 sleeps, one more than the limit; a change to the loop's bounds
    // shows up here.
    EXPECT_EQ(Clock().SleepCalls() - before, 181u);
    // A limit of 0 still ends: at the engine's longest drive wait.
    EXPECT_EQ(orv::WaitUnitReady(h, 0), ORV_ERR_TIMEOUT);
    drive->ClearInjections();
    EXPECT_EQ(orv::WaitUnitReady(h, 180), ORV_OK);

    // READ DISC INFORMATION waited out the same way; the record holds the answer that ended it.
    drive->Inject(Injection::Busy(0x51, sense::kLongWrite, 0xFFFF, 3));
    uint8_t info[34] = {};
    const uint64_t start = Clock().SleepCalls();
    EXPECT_EQ(orv::WaitDiscInformation(h, info, 10), ORV_OK);
    // Three busy answers cost three sleeps, and the fourth READ DISC INFORMATION succeeds.
    EXPECT_EQ(Clock().SleepCalls() - start, 3u);
    EXPECT_EQ(info[2] & 3, 0);  // blank
    drive->Inject(Injection::Busy(0x51, sense::kLongWrite, 0xFFFF, -1));
    EXPECT_EQ(orv::WaitDiscInformation(h, info, 2), ORV_ERR_TIMEOUT);
    drive->ClearInjections();
}

TEST_F(DriveFixture, DriveWaitFollowsTheDrivesProgress)
{
    Open(DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::PlusR().Track(1000).Open());
    Settle();
    struct Row {
        const char* name;
        std::vector<Injection> injections;
        // Sets the status to a requested cancel before the wait begins, so the wait has to notice
        // it by itself while the drive stays busy.
        bool cancel;
        unsigned long result;
        // The position when the wait ends. In the row whose indication drops from 4000h to 2000h,
        // the last answer of 9000h decides it, so the drop itself is not observed here.
        LONG position;
    } rows[] = {
        {"no indication", {Injection::Busy(0x00, sense::kLongWrite, 0xFFFF, 5)}, false, ORV_OK, 0},
        {"indication never goes back",
         {Injection::Busy(0x00, sense::kLongWrite, 0x4000, 1), Injection::Busy(0x00, sense::kLongWrite, 0x2000, 1),
          Injection::Busy(0x51, sense::kLongWrite, 0x9000, 1)},
         false, ORV_OK, 0x9000},
        {"unit attention after fixation",
         {Injection::Busy(0x00, sense::kLongWrite, 0x1000, 2), Injection::Check(0x00, sense::kMediumChanged, 1)},
         false, ORV_OK, 0x1000},
        {"cancelled", {Injection::Busy(0x00, sense::kLongWrite, 0x1000, -1)}, true, ORV_ERR_CANCELLED, 0x1000},
        {"failure", {Injection::Check(0x00, sense::kNoMediumClosed, 4)}, false, ORV_ERR_COMMAND_FAILED, 0},
        {"endless busy", {Injection::Busy(0x51, sense::kLongWrite, 0xFFFF, -1)}, false, ORV_ERR_TIMEOUT, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Some rows inject an endless busy, which would otherwise still be answering in the next
        // row.
        drive->ClearInjections();
        for (const Injection& i : r.injections)
            drive->Inject(i);
        orv::ProgressObject* p = orv::CreateProgressObject();
        ASSERT_NE(p, nullptr);
        // No recording runs behind this object, so the test sets the status that a worker would
        // have set.
        InterlockedExchange(&p->status, r.cancel ? ORV_PROGRESS_CANCEL_REQUESTED : ORV_PROGRESS_RUNNING);
        // The rows put their answers on TEST UNIT READY (00h) and on READ DISC INFORMATION (51h),
        // and either can hold up the wait. One medium change is passed over, while a missing
        // medium ends the wait with an error.
        EXPECT_EQ(orv::WaitForDrive(h, p), r.result);
        EXPECT_EQ(p->position, r.position);
        InterlockedExchange(&p->status, ORV_PROGRESS_DONE);
        PRG_DestroyProgress(orv::ToHandle(p));
    }
    // The last row leaves an endless busy behind, which should not meet the DRV_CloseDrive in
    // TearDown.
    drive->ClearInjections();
}

// ---- Recording helpers ----------------------------------------------------------------------------
TEST_F(DriveFixture, WriteSynchroniseCloseAndReadBackATrack)
{
    Open(DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Settle();
    // The write parameters are chosen before the first write, as they decide how the drive records
    // the track.
    ASSERT_EQ(orv::SelectWriteParameters(h, 1, ORV_TRACK_MODE1), ORV_OK);
    std::vector<uint8_t> data(40 * 2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + i / 2048);
    // 100 bytes are not a whole number of 2048-byte blocks. The refusal sends nothing, as the
    // count of five writes below confirms.
    EXPECT_EQ(orv::WriteBlocksChunked(h, 0, 2048, data.data(), 100, 0), ORV_ERR_INVALID_PARAMETER);
    ASSERT_EQ(orv::WriteBlocksChunked(h, 0, 2048, data.data(), uint32_t(data.size()), 0), ORV_OK);
    orv::ProgressObject* p = orv::CreateProgressObject();
    ASSERT_NE(p, nullptr);
    InterlockedExchange(&p->status, ORV_PROGRESS_RUNNING);
    // Continues at block 40, where the data ended, and brings the track to 60 blocks.
    ASSERT_EQ(orv::WriteZeroBlocks(h, 40, 20, 2048, p), ORV_OK);
    auto writes = drive->LogOf(0x2A);
    ASSERT_EQ(writes.size(), 5u);  // 16 + 16 + 8, then 16 + 4
    const uint16_t lengths[] = {16, 16, 8, 16, 4};
    // Bytes 7 and 8 of WRITE(10) hold the number of blocks, high byte first. The zero blocks start
    // a new run of chunks and do not fill up the earlier chunk of 8.
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].cdb[7] << 8 | writes[i].cdb[8], lengths[i]) << i;

    // The cache is written out before the close, and both steps report through the same progress
    // object, each with its own phase.
    ASSERT_EQ(orv::SynchronizeCacheAndWait(h, p), ORV_OK);
    EXPECT_EQ(p->phase, ORV_PHASE_SYNCHRONIZING);
    EXPECT_EQ(p->total, 0xFFFF);
    // These arguments have to end up as a close of the session with the immediate bit set, which
    // the logged command is checked for below.
    ASSERT_EQ(orv::CloseTrackSessionAndWait(h, p, 0, 1, 0, 0), ORV_OK);
    EXPECT_EQ(p->phase, ORV_PHASE_CLOSING);
    EXPECT_GT(p->position, 0);  // the drive's own progress during fixation
    auto closes = drive->LogOf(0x5B);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].cdb[1] & 1, 1);  // immediate
    EXPECT_EQ(closes[0].cdb[2] & 7, 2);  // close session
    InterlockedExchange(&p->status, ORV_PROGRESS_DONE);
    PRG_DestroyProgress(orv::ToHandle(p));

    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(orv::ReadBlocksChunked(h, 0, back.data(), uint32_t(back.size()), 2048), ORV_OK);
    EXPECT_EQ(back, data);
    // 40 blocks are read back in chunks of 16, 16 and 8, the same split as for writing.
    EXPECT_EQ(drive->LogOf(0x28).size(), 3u);

    _MEDIAINFORMATION m = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
    EXPECT_EQ(m.DiscState, uint32_t(ORV_DISC_APPENDABLE));
    // 60 blocks were recorded, but the next session starts after the lead-out and lead-in that
    // closing added, so the address must lie beyond them.
    EXPECT_GT(m.NextWritableAddress, 60u);
    EXPECT_EQ(m.RecordedEnd, m.NextWritableAddress);
    EXPECT_EQ(m.Capacity, kCdCapacity);
}

TEST_F(DriveFixture, AFailedCloseIsReturnedAtOnce)
{
    Open(DriveConfig::CdRw());
    // The disc is already closed, so the drive has to reject the close command.
    drive->Insert(CdDisc::R().Data(TrackMode::Mode1, 100).Closed());
    Settle();
    const uint64_t before = Clock().SleepCalls();
    EXPECT_EQ(orv::CloseTrackSessionAndWait(h, nullptr, 0, 1, 0, 0), ORV_ERR_COMMAND_FAILED);
    // An unchanged sleep count and no TEST UNIT READY in the log show that the rejected command is
    // not followed by a wait for a fixation that never began.
    EXPECT_EQ(Clock().SleepCalls(), before);
    EXPECT_TRUE(drive->LogOf(0x00).empty());
    // The drive notes the forbidden close as a violation. It is provoked on purpose, so it is
    // removed before TearDown would report it as a failure.
    drive->ClearViolations();
}

// ---- Device information ------------------------------------------------------------------------
TEST_F(DriveFixture, DeviceInfoOfAWriter)
{
    DriveConfig c = DriveConfig::DvdWriter();
    // Four descriptors, of which the last two numbers are the read and the write speed. 8467
    // occurs twice as a write speed and 16620 twice as a read speed, so three different values
    // remain of each.
    c.writeSpeeds = {{2295103, 22160, 8467}, {2295103, 16620, 5540}, {2295103, 16620, 8467},
                     {2295103, 11080, 2770}};
    Open(c);
    drive->Insert(DvdDisc::PlusRw().Closed());
    Settle();
    _DEVICEINFO info;
    // Filling with EEh shows that the call writes the terminators itself: without them the wide
    // strings compared below would run on into the filling.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(DRV_GetDeviceInfo(h, &info), ORV_OK);
    EXPECT_EQ(info.DeviceType, 5);
    EXPECT_EQ(std::wstring(info.Vendor), L"VIRTUAL ");
    EXPECT_EQ(std::wstring(info.Product), L"DVD MULTI WRITER");
    EXPECT_EQ(std::wstring(info.Revision), L"1.00");
    EXPECT_EQ(DRV_GetDeviceInfo(nullptr, &info), ORV_ERR_INVALID_HANDLE);

    uint32_t reads[2] = {}, writes[8] = {};
    // Each array goes in with its capacity beside it: room for two read speeds, fewer than the
    // drive has, and for eight write speeds.
    _DEVICESPECIFICATIONS specs = {0, 0, 0, reads, 2, writes, 8};
    ASSERT_EQ(DRV_GetDeviceSpecifications(h, &specs), ORV_OK);
    EXPECT_EQ(specs.CurrentMedia, ORV_MEDIA_DVD_PLUS_RW);
    const uint32_t dvdWrites = ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW | ORV_MEDIA_DVD_R | ORV_MEDIA_DVD_RAM |
                               ORV_MEDIA_DVD_RW_RO | ORV_MEDIA_DVD_RW_SEQ | ORV_MEDIA_DVD_PLUS_RW |
                               ORV_MEDIA_DVD_PLUS_R | ORV_MEDIA_DVD_PLUS_R_DL | ORV_MEDIA_DVD_R_DL_SEQ |
                               ORV_MEDIA_DVD_R_DL_JUMP;
    EXPECT_EQ(specs.WritableMedia, dvdWrites);
    // CD-R, CD-RW and DVD-RAM are masked out on both sides, so this says nothing about whether
    // they are readable; every other writable kind has to be readable too.
    EXPECT_EQ(specs.ReadableMedia & dvdWrites & ~uint32_t(ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW | ORV_MEDIA_DVD_RAM),
              dvdWrites & ~uint32_t(ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW | ORV_MEDIA_DVD_RAM));
    EXPECT_EQ(specs.WriteSpeedCount, 3u);
    EXPECT_EQ(writes[0], 8467u);
    EXPECT_EQ(writes[1], 5540u);
    EXPECT_EQ(writes[2], 2770u);
    // The count tells how many speeds there are, not how many were stored, so a caller must not
    // read the array beyond its own capacity.
    EXPECT_EQ(specs.ReadSpeedCount, 3u);  // more than the capacity of 2
    EXPECT_EQ(reads[0], 22160u);
    EXPECT_EQ(reads[1], 16620u);
    EXPECT_EQ(DRV_GetDeviceSpecifications(h, nullptr), ORV_ERR_INVALID_PARAMETER);
}

TEST_F(DriveFixture, AReadOnlyDriveIsNoWriterWhateverItsProfileList)
{
    DriveConfig c = DriveConfig::DvdRom();
    // A reader that knows DVD+RW and DVD+R (and DVD-R DL jump) media but writes none of them.
    c.profiles.insert(c.profiles.begin(), {vdrive::profile::kDvdPlusRw, vdrive::profile::kDvdPlusR,
                                           vdrive::profile::kDvdMinusRDlJump});
    Open(c);
    drive->Insert(DvdDisc::PlusRw().Closed());
    Settle();
    // Null arrays are accepted together with a capacity of 0, for a caller that wants just the
    // media masks.
    _DEVICESPECIFICATIONS specs = {0, 0, 0, nullptr, 0, nullptr, 0};
    ASSERT_EQ(DRV_GetDeviceSpecifications(h, &specs), ORV_OK);
    EXPECT_EQ(specs.WritableMedia, 0u);
    // The current profile says DVD+RW, but on a drive that cannot write it the medium is reported
    // as a DVD-ROM.
    EXPECT_EQ(specs.CurrentMedia, ORV_MEDIA_DVD_ROM);  // a DVD+RW it cannot write
    EXPECT_TRUE(specs.ReadableMedia & ORV_MEDIA_DVD_PLUS_RW);
    EXPECT_TRUE(specs.ReadableMedia & ORV_MEDIA_DVD_R_DL_JUMP);
    EXPECT_TRUE(specs.ReadableMedia & ORV_MEDIA_DVD_ROM);
    EXPECT_EQ(specs.WriteSpeedCount, 0u);
}

// ---- Media information -------------------------------------------------------------------------
struct MediaRow {
    const char* name;
    // Functions instead of values, so that DriveConfig::CdRw and its like can stand in the tables
    // by name and each row builds a new drive and disc.
    std::function<DriveConfig()> config;
    std::function<vdrive::Disc()> disc;
    unsigned long result;
    // Expected fields of _MEDIAINFORMATION, with nwa for NextWritableAddress and end for
    // RecordedEnd. In MediaInformationOfEveryFamily, a row whose result is an error has only its
    // media compared.
    uint32_t media, state, nwa, end, free, capacity, content, erasable;
};

DriveConfig WriteTypeHeld(uint8_t writeType)
{
    DriveConfig c = DriveConfig::CdRw();
    // The value is that of the write parameters page; the rows below use 2 for session at once and
    // 3 for raw.
    c.powerOnWriteType = writeType;
    return c;
}

// Capacities in 2048-byte blocks, which the expected values are derived from: an appendable DVD+R
// with its next address at 17384 has kPlus - 17384 blocks free.
constexpr uint32_t kDashRDl = 4171712, kHdRDl = 14614528;
constexpr uint32_t kDashR = 2298496, kPlus = 2295104, kPlusDl = 2 * 2086912, kHdR = 7307264;

TEST_F(DriveFixture, MediaInformationOfEveryFamily)
{
    // On CDs a track-at-once track of 1000 blocks ends at 1002 with its two run-out blocks, and
    // the next session starts 11400 later, at 12402. A mode change adds a 150-block pregap: 3000 +
    // 150 + 4500 = 7650. On DVDs closing a session adds 16384, so 1000 becomes 17384. Several
    // DVD-R and DVD-RW rows also take 608 off the free blocks; on the nearly full disc, 100 - 608
    // would be negative, so 0 is expected.
    const MediaRow rows[] = {
        {"blank CD-R", DriveConfig::CdRw, [] { return CdDisc::R().Open(); }, ORV_OK, ORV_MEDIA_CD_R,
         ORV_DISC_BLANK, 0, 0, 359849, kCdCapacity, ORV_TRACK_MODE1, 0},
        {"appendable CD-R", DriveConfig::CdRw,
         [] { return CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).CloseSession().Open(); },
         ORV_OK, ORV_MEDIA_CD_R, ORV_DISC_APPENDABLE, 12402, 12402, 359849 - 12402, kCdCapacity, ORV_TRACK_MODE1, 0},
        {"closed CD-RW", DriveConfig::CdRw,
         [] { return CdDisc::Rw().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Closed(); }, ORV_OK,
         ORV_MEDIA_CD_RW, ORV_DISC_CLOSED, 0, 1002, 0, kCdCapacity, ORV_TRACK_MODE1, 1},
        {"pressed CD-ROM", DriveConfig::CdRom, [] { return CdDisc::Rom().Data(TrackMode::Mode1, 5000).Closed(); },
         ORV_OK, ORV_MEDIA_CD_ROM, ORV_DISC_CLOSED, 0, 5000, 0, 5000, ORV_TRACK_MODE1, 0},
        {"mixed CD", DriveConfig::CdRom,
         [] { return CdDisc::Rom().Data(TrackMode::Mode1, 3000).Audio(4500).Closed(); }, ORV_OK, ORV_MEDIA_CD_ROM,
         ORV_DISC_CLOSED, 0, 7650, 0, 7650, ORV_TRACK_AUDIO, 0},
        {"Mode 2 CD", DriveConfig::CdRom,
         [] { return CdDisc::Rom().Data(TrackMode::Mode2Xa, 3000).Audio(4500).Closed(); }, ORV_OK,
         ORV_MEDIA_CD_ROM, ORV_DISC_CLOSED, 0, 7650, 0, 7650, ORV_TRACK_MODE2, 0},
        {"blank DVD-R", DriveConfig::DvdWriter, [] { return DvdDisc::MinusR().Open(); }, ORV_OK, ORV_MEDIA_DVD_R,
         ORV_DISC_BLANK, 0, 0, kDashR - 608, kDashR, ORV_TRACK_MODE1, 0},
        {"DVD-R multi-border", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusR().Track(1000).CloseSession().Open(); }, ORV_OK, ORV_MEDIA_DVD_R,
         ORV_DISC_APPENDABLE, 17384, 17384, kDashR - 17384 - 608, kDashR, ORV_TRACK_MODE1, 0},
        {"DVD-R open border in session 1", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusR().Track(1000).Open(); }, ORV_OK, ORV_MEDIA_DVD_R, ORV_DISC_CLOSED, 1000,
         1000, kDashR - 1000, kDashR, ORV_TRACK_MODE1, 0},
        {"blank sequential DVD-RW", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRwSequential().Open(); },
         ORV_OK, ORV_MEDIA_DVD_RW_SEQ, ORV_DISC_BLANK, 0, 0, kDashR - 608, kDashR, ORV_TRACK_MODE1, 1},
        {"DVD-RW restricted overwrite", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusRwRestricted(5000).Closed(); }, ORV_OK, ORV_MEDIA_DVD_RW_RO,
         ORV_DISC_APPENDABLE, kDashR, kDashR, kDashR - 5000 - 608, kDashR, ORV_TRACK_MODE1, 1},
        {"DVD-RW restricted overwrite nearly full", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusRwRestricted(kDashR - 100).Closed(); }, ORV_OK, ORV_MEDIA_DVD_RW_RO,
         ORV_DISC_APPENDABLE, kDashR, kDashR, 0, kDashR, ORV_TRACK_MODE1, 1},
        {"blank DVD+RW", DriveConfig::DvdWriter, [] { return DvdDisc::PlusRw(false).Open(); }, ORV_OK,
         ORV_MEDIA_DVD_PLUS_RW, ORV_DISC_BLANK, 0, 0, kPlus, kPlus, ORV_TRACK_MODE1, 1},
        {"formatted DVD+RW without data", DriveConfig::DvdWriter, [] { return DvdDisc::PlusRw().Closed(); },
         ORV_OK, ORV_MEDIA_DVD_PLUS_RW, ORV_DISC_BLANK, 0, 0, kPlus, kPlus, ORV_TRACK_MODE1, 1},
        {"blank DVD+R DL", DriveConfig::DvdWriter, [] { return DvdDisc::PlusRDl().Open(); }, ORV_OK,
         ORV_MEDIA_DVD_PLUS_R_DL, ORV_DISC_BLANK, 0, 0, kPlusDl, kPlusDl, ORV_TRACK_MODE1, 0},
        {"appendable DVD+R", DriveConfig::DvdWriter,
         [] { return DvdDisc::PlusR().Track(1000).CloseSession().Open(); }, ORV_OK, ORV_MEDIA_DVD_PLUS_R,
         ORV_DISC_APPENDABLE, 17384, 17384, kPlus - 17384, kPlus, ORV_TRACK_MODE1, 0},
        {"blank DVD-R DL", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRDl(false).Open(); }, ORV_OK,
         ORV_MEDIA_DVD_R_DL_SEQ, ORV_DISC_BLANK, 0, 0, kDashRDl, kDashRDl, ORV_TRACK_MODE1, 0},
        {"DVD-R DL layer jump with a border", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusRDl(true).Track(1000).CloseSession().Open(); }, ORV_OK, ORV_MEDIA_DVD_R_DL_JUMP,
         ORV_DISC_APPENDABLE, 17384, 17384, kDashRDl - 17384, kDashRDl, ORV_TRACK_MODE1, 0},
        {"pressed DVD-ROM", DriveConfig::DvdRom, [] { return DvdDisc::Rom(50000).Closed(); }, ORV_OK,
         ORV_MEDIA_DVD_ROM, ORV_DISC_CLOSED, 0, 50000, 0, 50000, ORV_TRACK_MODE1, 0},
        {"appendable HD DVD-R DL", DriveConfig::HdDvdWriter,
         [] { return DvdDisc::HdDvdRDl().Track(1000).CloseSession().Open(); }, ORV_OK, ORV_MEDIA_HD_DVD_R_DL,
         ORV_DISC_APPENDABLE, 17384, 17384, kHdRDl - 17384, kHdRDl, ORV_TRACK_MODE1, 0},
        {"blank HD DVD-R", DriveConfig::HdDvdWriter, [] { return DvdDisc::HdDvdR().Open(); }, ORV_OK,
         ORV_MEDIA_HD_DVD_R, ORV_DISC_BLANK, 0, 0, kHdR, kHdR, ORV_TRACK_MODE1, 0},
        {"HD DVD-RAM", DriveConfig::HdDvdWriter, [] { return DvdDisc::HdDvdRam().Closed(); },
         ORV_ERR_MEDIA_UNSUPPORTED, ORV_MEDIA_HD_DVD_RAM, 0, 0, 0, 0, 0, 0, 0},
        {"DVD-RAM", DriveConfig::DvdWriter, [] { return DvdDisc::Ram().Closed(); }, ORV_ERR_MEDIA_UNSUPPORTED,
         ORV_MEDIA_DVD_RAM, 0, 0, 0, 0, 0, 0, 0},
    };
    // Each row takes a new letter. The 23 rows use D to Z, so one more row would run past the
    // alphabet and needs letters to be reused or a second test.
    char letter = 'D';
    for (const MediaRow& r : rows) {
        SCOPED_TRACE(r.name);
        Open(r.config(), letter++);
        drive->Insert(r.disc());
        Settle();
        _MEDIAINFORMATION m;
        std::memset(&m, 0, sizeof m);
        EXPECT_EQ(DRV_GetMediaInformation(h, &m), r.result);
        // The kind of medium is expected even when the call returns ORV_ERR_MEDIA_UNSUPPORTED, so
        // a caller can still tell what was refused.
        EXPECT_EQ(m.Media, r.media);
        if (r.result == ORV_OK) {
            EXPECT_EQ(m.DiscState, r.state);
            EXPECT_EQ(m.NextWritableAddress, r.nwa);
            EXPECT_EQ(m.RecordedEnd, r.end);
            EXPECT_EQ(m.FreeBlocks, r.free);
            EXPECT_EQ(m.Capacity, r.capacity);
            EXPECT_EQ(m.CdContent, r.content);
            EXPECT_EQ(m.Erasable, r.erasable);
        }
        EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        // The row has closed its handle, so h is cleared to keep TearDown from closing the last
        // one again.
        h = nullptr;
    }
}

// A drive still holding another job's write type (page 05h survives a medium change) answers
// READ TRACK INFORMATION for it; the engine's media information does not depend on it.
TEST_F(DriveFixture, CdMediaInformationWhateverWriteTypeTheDriveHolds)
{
    // The expected values are those of the same discs in the table above; the write type left in
    // the drive is the sole difference.
    const MediaRow rows[] = {
        {"blank CD-R, session at once held", [] { return WriteTypeHeld(2); }, [] { return CdDisc::R().Open(); },
         ORV_OK, ORV_MEDIA_CD_R, ORV_DISC_BLANK, 0, 0, 359849, kCdCapacity, ORV_TRACK_MODE1, 0},
        {"appendable CD-R, session at once held", [] { return WriteTypeHeld(2); },
         [] { return CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).CloseSession().Open(); },
         ORV_OK, ORV_MEDIA_CD_R, ORV_DISC_APPENDABLE, 12402, 12402, 359849 - 12402, kCdCapacity, ORV_TRACK_MODE1, 0},
        {"appendable CD-R, raw held", [] { return WriteTypeHeld(3); },
         [] { return CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).CloseSession().Open(); },
         ORV_OK, ORV_MEDIA_CD_R, ORV_DISC_APPENDABLE, 12402, 12402, 359849 - 12402, kCdCapacity, ORV_TRACK_MODE1, 0},
    };
    char letter = 'D';
    for (const MediaRow& r : rows) {
        SCOPED_TRACE(r.name);
        Open(r.config(), letter++);
        drive->Insert(r.disc());
        Settle();
        _MEDIAINFORMATION m;
        std::memset(&m, 0, sizeof m);
        ASSERT_EQ(DRV_GetMediaInformation(h, &m), r.result);
        EXPECT_EQ(m.DiscState, r.state);
        EXPECT_EQ(m.NextWritableAddress, r.nwa);
        EXPECT_EQ(m.RecordedEnd, r.end);
        EXPECT_EQ(m.FreeBlocks, r.free);
        EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        h = nullptr;
    }
}

TEST_F(DriveFixture, MediaInformationArgumentsAndNoMedium)
{
    Open(DriveConfig::DvdWriter());
    _MEDIAINFORMATION m;
    EXPECT_EQ(DRV_GetMediaInformation(nullptr, &m), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(DRV_GetMediaInformation(h, nullptr), ORV_ERR_INVALID_PARAMETER);
    // A pointer of all ones is turned down like a null pointer instead of being written through.
    EXPECT_EQ(DRV_GetMediaInformation(h, reinterpret_cast<_MEDIAINFORMATION*>(-1)), ORV_ERR_INVALID_PARAMETER);
    const uint64_t before = Clock().SleepCalls();
    EXPECT_EQ(DRV_GetMediaInformation(h, &m), ORV_ERR_NOT_READY);
    // An empty drive is told apart from a busy one: the answer comes without a single sleep.
    EXPECT_EQ(Clock().SleepCalls(), before);  // no medium: at once
}

TEST_F(DriveFixture, ACdWithoutReadableAtipTakesItsRecordedEnd)
{
    Open(DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Closed());
    Settle();
    Injection atip = Injection::Check(0x43, sense::kInvalidFieldInCdb, -1);
    // Narrows the failure to READ TOC/PMA/ATIP with format 4, the ATIP. Other formats of the same
    // command still work, so the TOC stays readable.
    atip.format = 4;
    drive->Inject(atip);
    _MEDIAINFORMATION m = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
    EXPECT_EQ(m.DiscState, uint32_t(ORV_DISC_CLOSED));
    EXPECT_EQ(m.RecordedEnd, 1002u);
    // With no ATIP to give a lead-out, the capacity falls back to the end of the recording, 1000
    // blocks and two of run-out.
    EXPECT_EQ(m.Capacity, 1002u);

    // A busy READ DISC INFORMATION is a failure of the CD routine, its fields still written.
    drive->ClearInjections();
    drive->Inject(Injection::Busy(0x51, sense::kLongWrite, 0xFFFF, 1));
    // The pattern makes fields that were left alone visible, so the zero and the disc state below
    // must have been written by the failed call.
    std::memset(&m, 0xEE, sizeof m);
    // One busy answer is enough to fail the call; it does not retry as WaitDiscInformation does.
    EXPECT_EQ(DRV_GetMediaInformation(h, &m), ORV_ERR_COMMAND_FAILED);
    EXPECT_EQ(m.DiscState, uint32_t(ORV_DISC_CLOSED));
    EXPECT_EQ(m.RecordedEnd, 0u);  // no track examined
}

// A UDF 1.02 volume whose partition runs from 257 for `length` blocks.
void PutUdfVolume(vdrive::Disc& disc, uint32_t length)
{
    // One buffer of eight blocks is reused for three structures: the recognition sequence at
    // blocks 16 to 18, the descriptor sequence at 32 to 37 and the anchor at 256.
    std::vector<uint8_t> b(2048 * 8, 0);
    orv::WriteUdfVrs(b.data(), orv::UdfRevision::v102);
    for (uint32_t i = 0; i < 3; ++i)
        disc.blocks.Put(16 + i, b.data() + 2048 * i, 2048);
    orv::UdfVolumeValues v;
    v.label = L"DATA";
    orv::UdfSequenceValues s;
    // The partition begins right behind the anchor, so the volume ends at 257 + length.
    s.partitionStart = 257;
    s.partitionLength = length;
    s.fileSetBlock = 0;
    s.integrityLocation = 64;
    // Cleared before each reuse so that nothing of the previous structure is left in blocks the
    // next one does not fill.
    std::fill(b.begin(), b.end(), 0);
    // The buffer holds the sequence from its first byte, while 32 is the disc address it is made
    // for and then put at.
    orv::WriteUdfVolumeDescriptorSequence(b.data(), 32, v, s);
    for (uint32_t i = 0; i < 6; ++i)
        disc.blocks.Put(32 + i, b.data() + 2048 * i, 2048);
    std::fill(b.begin(), b.end(), 0);
    // The anchor names a main sequence at 32 and a reserve at 48. Nothing is recorded at 48, so a
    // reader has to manage with the main one.
    orv::WriteUdfAvdp(b.data(), 256, orv::UdfRevision::v102, 32, 48);
    disc.blocks.Put(256, b.data(), 2048);
}

TEST_F(DriveFixture, DvdPlusRwWithDataEndsWhereItsUdfPartitionEnds)
{
    Open(DriveConfig::DvdWriter());
    vdrive::Disc disc = DvdDisc::PlusRw().Closed();
    PutUdfVolume(disc, 10000);
    drive->Insert(disc);
    Settle();
    _MEDIAINFORMATION m = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
    EXPECT_EQ(m.DiscState, uint32_t(ORV_DISC_APPENDABLE));
    // 257 + 10000: for a DVD+RW with a file system, the end of the UDF partition gives both the
    // next address and the recorded end.
    EXPECT_EQ(m.NextWritableAddress, 10257u);
    EXPECT_EQ(m.RecordedEnd, 10257u);
    EXPECT_EQ(m.FreeBlocks, kPlus - 10257);

    // A partition that claims more than the disc holds leaves no free blocks, not 4 billion.
    DRV_CloseDrive(h);
    // Open assigns h anew and may fail before doing so; a null handle keeps TearDown from closing
    // the old one twice.
    h = nullptr;
    // The first drive stays in the system under the default letter W, so the second one needs
    // another.
    Open(DriveConfig::DvdWriter(), 'X');
    vdrive::Disc big = DvdDisc::PlusRw().Closed();
    // The partition now ends 357 blocks past the capacity, so an unsigned subtraction would wrap
    // around.
    PutUdfVolume(big, kPlus + 100);
    drive->Insert(big);
    Settle();
    ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
    EXPECT_EQ(m.FreeBlocks, 0u);
}

TEST_F(DriveFixture, DvdPlusRwWithoutCapacityIsAFailure)
{
    Open(DriveConfig::DvdWriter());
    vdrive::Disc disc = DvdDisc::PlusRw().Closed();
    // Removes one place the size can come from, the list of formattable capacities; the injection
    // below blocks READ DVD STRUCTURE format 11h, so no size is left.
    disc.formattable.clear();
    drive->Insert(disc);
    Settle();
    Injection i = Injection::Check(0xAD, sense::kInvalidFieldInCdb, -1);
    i.format = 0x11;
    drive->Inject(i);
    _MEDIAINFORMATION m = {};
    EXPECT_EQ(DRV_GetMediaInformation(h, &m), ORV_ERR_COMMAND_FAILED);
}

TEST_F(DriveFixture, ADvdPlusRwReadAsDvdRomTakesItsUdfEnd)
{
    DriveConfig c = DriveConfig::DvdRom();
    // The DVD+RW profile in the list of a read-only drive means that it recognises such a disc,
    // not that it can write it.
    c.profiles.insert(c.profiles.begin(), vdrive::profile::kDvdPlusRw);
    Open(c);
    vdrive::Disc disc = DvdDisc::PlusRw().Closed();
    PutUdfVolume(disc, 4000);
    drive->Insert(disc);
    Settle();
    _MEDIAINFORMATION m = {};
    ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
    EXPECT_EQ(m.Media, ORV_MEDIA_DVD_ROM);
    // The medium is reported as a DVD-ROM, but the book type still says what the disc really is.
    EXPECT_EQ(m.BookTypes, ORV_BOOK_DVD_PLUS_RW);
    // 257 + 4000. The capacity is the end of the file system, not the size of a whole DVD+RW.
    EXPECT_EQ(m.Capacity, 4257u);
    EXPECT_EQ(m.RecordedEnd, 4257u);
    EXPECT_EQ(m.Erasable, 0u);
}

TEST_F(DriveFixture, TrackStartOfTheLastCompleteSession)
{
    Open(DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::MinusR().Track(1000).CloseSession().Track(500).CloseSession().Open());
    Settle();
    // Track 0 asks for the start of the last complete session: the first track's 1000 blocks and
    // 16384 more for its closing give 17384.
    EXPECT_EQ(orv::FindTrackStart(h, 0), 17384u);
    EXPECT_EQ(orv::FindTrackStart(h, 1), 0u);
    // A track that does not exist gives all ones. Zero cannot signal the failure, since it is the
    // valid start of track 1.
    EXPECT_EQ(orv::FindTrackStart(h, 9), 0xFFFFFFFFu);
    EXPECT_EQ(orv::GetUdfDataEnd(h), 0xFFFFFFFFu);  // no file system there
}

// ---- TOC ---------------------------------------------------------------------------------------
TEST_F(DriveFixture, TocReadsNoFurtherThanTheDriveSent)
{
    Open(DriveConfig::CdRom());
    drive->Insert(CdDisc::Rom().Data(TrackMode::Mode1, 3000).Audio(4500).Audio(750).Closed());
    Settle();
    uint32_t starts[8];
    // The filling marks every slot, so any entry written beyond the last track becomes visible.
    std::fill(std::begin(starts), std::end(starts), 0xEEEEEEEEu);
    _TOCINFORMATION toc = {0, 0, 0, starts, 0};
    // 802 leaves room for 100 descriptors of 8 bytes and 2 bytes more, far beyond what this disc
    // has.
    ASSERT_EQ(DRV_GetTOCInformation(h, &toc, 802), ORV_OK);
    // Four descriptors, three tracks and the lead-out, plus the two bytes for the first and last
    // track number.
    EXPECT_EQ(toc.DataLength, 2 + 4 * 8);
    EXPECT_EQ(toc.FirstTrack, 1);
    EXPECT_EQ(toc.LastTrack, 3);
    EXPECT_EQ(starts[0], 0u);
    // The audio starts after 3000 data blocks and a 150-block pregap. The next track again lies
    // 150 blocks behind the end of the audio: 3150 + 4500 + 150 = 7800.
    EXPECT_EQ(starts[1], 3150u);
    EXPECT_EQ(starts[2], 7800u);
    // The lead-out descriptor goes to LeadOutStart and takes no slot in the array.
    EXPECT_EQ(starts[3], 0xEEEEEEEEu);
    EXPECT_EQ(toc.LeadOutStart, 8550u);

    // Room for one descriptor only: one start, no lead-out read past the data.
    std::fill(std::begin(starts), std::end(starts), 0xEEEEEEEEu);
    // LeadOutStart begins with a value that is not zero, so the 0 expected below proves that the
    // call cleared it.
    _TOCINFORMATION small = {0, 0, 0, starts, 0x1234};
    ASSERT_EQ(DRV_GetTOCInformation(h, &small, 10), ORV_OK);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(starts[1], 0xEEEEEEEEu);
    EXPECT_EQ(small.LeadOutStart, 0u);

    _TOCINFORMATION header = {0, 0, 0, nullptr, 0};
    // A length of 0 asks for the header alone, so the null array is never written to.
    EXPECT_EQ(DRV_GetTOCInformation(h, &header, 0), ORV_OK);
    EXPECT_EQ(header.LastTrack, 3);
    EXPECT_EQ(DRV_GetTOCInformation(h, &header, 3), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DRV_GetTOCInformation(nullptr, &header, 0), ORV_ERR_INVALID_HANDLE);
}

// ---- UDF data end over a block source -----------------------------------------------------------
class MemoryBlocks : public orv::BlockSource {
public:
    // The whole image is zeros until a test writes structures into it through the public data
    // member.
    explicit MemoryBlocks(uint32_t blocks) : data(size_t(blocks) * 2048, 0) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        // A request that reaches even one block past the end fails as a whole and leaves the
        // output untouched.
        if ((size_t(lba) + count) * 2048 > data.size())
            return ORV_ERR_COMMAND_FAILED;
        std::memcpy(out, data.data() + size_t(lba) * 2048, size_t(count) * 2048);
        return ORV_OK;
    }
    std::vector<uint8_t> data;
};

TEST(UdfDataEnd, FromTheVolumeDescriptors)
{
    // 300 blocks are enough although the partition is said to reach block 1491: the end is worked
    // out from the descriptors, without reading the partition's last block.
    MemoryBlocks image(300);
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 0xFFFFFFFFu);  // nothing recorded
    uint8_t* b = image.data.data();
    orv::WriteUdfVrs(b + 16 * 2048, orv::UdfRevision::v102);
    orv::UdfVolumeValues v;
    orv::UdfSequenceValues s;
    s.partitionStart = 257;
    s.partitionLength = 1234;
    s.integrityLocation = 64;
    orv::WriteUdfVolumeDescriptorSequence(b + 32 * 2048, 32, v, s);
    // The sequence is complete, but without the anchor at 256 nothing leads to it.
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 0xFFFFFFFFu);  // no anchor yet
    orv::WriteUdfAvdp(b + 256 * 2048, 256, orv::UdfRevision::v102, 32, 48);
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 257u + 1234u);
    // Byte 4 of a descriptor tag is its checksum, so flipping one bit there spoils the anchor and
    // leaves the rest of the image intact.
    b[256 * 2048 + 4] ^= 1;  // a broken anchor checksum
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 0xFFFFFFFFu);
}

TEST(UdfDataEnd, Udf250OnAMetadataPartition)
{
    MemoryBlocks image(600);
    uint8_t* b = image.data.data();
    orv::WriteUdfVrs(b + 16 * 2048, orv::UdfRevision::v250);
    orv::UdfVolumeValues v;
    v.revision = orv::UdfRevision::v250;
    orv::UdfSequenceValues s;
    s.partitionStart = 288;
    s.partitionLength = 5000;
    s.integrityLocation = 64;
    // Both file positions count from the start of the partition, so the metadata file entry
    // belongs at block 288 + 10 = 298.
    s.metadata.metadataFile = 10;
    s.metadata.mirrorFile = 100;
    orv::WriteUdfVolumeDescriptorSequence(b + 32 * 2048, 32, v, s);
    orv::WriteUdfAvdp(b + 256 * 2048, 256, orv::UdfRevision::v250, 32, 48);
    // The metadata file entry must be where the map says.
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 0xFFFFFFFFu);
    orv::WriteUdfMetadataFileEntry(b + (288 + 10) * 2048, 10, 250, 32, 64, v.now);
    orv::FsVolumeInfo facts;
    ASSERT_TRUE(orv::RecogniseFileSystems(image, 0, facts));
    ASSERT_TRUE(orv::ReadUdfVolumeInfo(image, 0, facts));
    // Masking both flags and comparing with one shows that the volume is taken for 2.50 and not
    // for 1.02 as well.
    EXPECT_EQ(facts.flags & (orv::kFsReaderUdf102 | orv::kFsReaderUdf250), uint32_t(orv::kFsReaderUdf250));
    EXPECT_EQ(facts.metadataStart, 32u);
    // The end still comes from the physical partition, 5288, not from the metadata partition
    // inside it.
    EXPECT_EQ(orv::UdfDataEnd(image, 0), 288u + 5000u);
}

// Any block of an endless medium reads as zeros; counts the blocks read.
class EndlessBlocks : public orv::BlockSource {
public:
    // Keeps a reference, not a copy, so the image has to outlive this object.
    explicit EndlessBlocks(const MemoryBlocks& image) : image_(image) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        // Blocks are handled singly so that one request may run from the image into the zeros, and
        // each block counts as a read.
        for (uint32_t i = 0; i < count; ++i, ++reads) {
            const size_t at = (size_t(lba) + i) * 2048;
            uint8_t* to = out + size_t(i) * 2048;
            if (at + 2048 <= image_.data.size())
                std::memcpy(to, image_.data.data() + at, 2048);
            else
                std::memset(to, 0, 2048);
        }
        return ORV_OK;
    }
    // Lets a test bound how far a reader went, since this source never stops it with an error.
    uint64_t reads = 0;

private:
    const MemoryBlocks& image_;
};

// Recomputes a descriptor's tag after a field was changed, so that only the field is wrong.
void Reseal(uint8_t* d)
{
    // The identifier, the CRC length at offset 10 and the block address at offset 12 are taken
    // from the old tag, so the CRC covers the same range as before.
    orv::MakeUdfTag(d, orv::GetLe16(d), orv::UdfRevision::v102, orv::GetLe16(d + 10), orv::GetLe32(d + 12));
}

TEST(UdfDataEnd, MalformedVolumeDescriptorsAreRefused)
{
    // Byte offsets of blocks in the image: the anchor at 256 and, in the sequence starting at 32,
    // the partition descriptor, the logical volume descriptor and the terminator.
    constexpr uint32_t kAnchor = 256 * 2048, kPd = 34 * 2048, kLvd = 35 * 2048, kTd = 37 * 2048;
    struct Row {
        const char* name;
        std::function<void(uint8_t*)> damage;
    };
    // Rows that call Reseal keep checksum and CRC valid, so the value itself has to be refused;
    // the others break the checksum or the CRC. At offset 16 the anchor holds the length of the
    // main sequence: 257 blocks is one more than the 256 allowed for in the read limit below. In
    // the last row, 257 + FFFFFFF0h would wrap to 241 in 32 bits and look like a plausible end.
    const Row rows[] = {
        {"sequence extent far beyond any real sequence",
         [](uint8_t* b) { orv::PutLe32(b + kAnchor + 16, 0xFFFFF800u); Reseal(b + kAnchor); }},
        {"sequence extent of 257 blocks",
         [](uint8_t* b) { orv::PutLe32(b + kAnchor + 16, 257 * 2048); Reseal(b + kAnchor); }},
        {"partition descriptor with a wrong tag checksum", [](uint8_t* b) { b[kPd + 4] ^= 1; }},
        {"partition descriptor whose body fails the CRC", [](uint8_t* b) { b[kPd + 192] ^= 1; }},
        {"logical volume descriptor whose body fails the CRC", [](uint8_t* b) { b[kLvd + 300] ^= 1; }},
        {"terminator whose tag fails the checksum", [](uint8_t* b) { b[kTd + 4] ^= 1; }},
        {"partition map count beyond any table",
         [](uint8_t* b) { orv::PutLe32(b + kLvd + 268, 0xFFFFFFFFu); Reseal(b + kLvd); }},
        {"partition map table longer than its block",
         [](uint8_t* b) { orv::PutLe32(b + kLvd + 264, 2048); Reseal(b + kLvd); }},
        {"partition running past the end of the address space",
         [](uint8_t* b) { orv::PutLe32(b + kPd + 192, 0xFFFFFFF0u); Reseal(b + kPd); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages its own new image, so one kind of damage cannot hide behind another.
        MemoryBlocks image(300);
        uint8_t* b = image.data.data();
        orv::WriteUdfVrs(b + 16 * 2048, orv::UdfRevision::v102);
        orv::UdfVolumeValues v;
        orv::UdfSequenceValues s;
        s.partitionStart = 257;
        s.partitionLength = 1234;
        s.integrityLocation = 64;
        orv::WriteUdfVolumeDescriptorSequence(b + 32 * 2048, 32, v, s);
        orv::WriteUdfAvdp(b + kAnchor, 256, orv::UdfRevision::v102, 32, 48);
        // Proves that the image is accepted first, so the refusal below is due to the damage and
        // not to a mistake in building it.
        ASSERT_EQ(orv::UdfDataEnd(image, 0), 257u + 1234u);  // intact before the damage
        row.damage(b);
        // Reads beyond the image succeed from here on, so the reader has to stop by its own limits
        // instead of being stopped by a read error.
        EndlessBlocks endless(image);
        EXPECT_EQ(orv::UdfDataEnd(endless, 0), 0xFFFFFFFFu);
        // A sequence without its end is not followed over the whole medium.
        EXPECT_LE(endless.reads, 16u + 256u + 1u + 256u);
    }
}

}  // namespace
