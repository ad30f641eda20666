// The engine controller base against the real engine and virtual drives behind the prefix's
// CD-ROM letters.
#include "controller_rig.h"
#include "erase_watch.h"

#include "controllers/orv_ctrl.h"
#include "shell/error_sources.h"
#include "shell/window_messages.h"
#include "standins/job_script.h"
#include "vdrive/discs.h"

// The job dialogs the controllers construct.
#include "jobs/boot_img_progress_dlg.h"
#include "jobs/copy_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"
#include "jobs/erase_progress_dlg.h"
#include "jobs/file_progress_dlg.h"
#include "jobs/file_ripping_dlg.h"
#include "jobs/write_media_prog_dlg.h"

#include <functional>

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::Injection;
using vdrive::SenseTriple;

namespace {

// SCSI operation codes, looked up in the command log of a virtual drive. The injection scripts
// give the same bytes in hex, so "a1" there means kBlank and "1b" means kStartStopUnit.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kPreventAllow = 0x1E;

// Counts the open handles over all virtual drives. A test that expects 0 after a controller call
// checks that the call closed whatever it opened, on failure paths too.
size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

// ---------------------------------------------------------------- the target drive

struct TargetCase {
    // Becomes the suffix of the generated test name, so it must be unique in its list and hold
    // only letters, digits and underscores.
    const char* name;
    // Per CD-ROM letter R, U, V: "reader", "dvdreader", "writer" or "" (no virtual drive).
    const char* drives[3];
    // A drive letter. With 0, GetTargetDrive returns 0 while m_nTargetDrive stays at -1.
    char expected;  // 0: no target
};

// Turns a kind from TargetCase into a drive configuration. "cdwriter" is accepted as well.
// Everything not matched here, "writer" included, becomes a DVD writer, so a misspelt reader would
// silently turn into a valid target.
DriveConfig ConfigOf(const std::string& kind)
{
    if (kind == "reader") return DriveConfig::CdRom();
    if (kind == "dvdreader") return DriveConfig::DvdRom();
    if (kind == "cdwriter") return DriveConfig::CdRw();
    return DriveConfig::DvdWriter();
}

class TargetDriveTest : public ControllerTest, public ::testing::WithParamInterface<TargetCase> {};

// Checks the choice in three ways: by the returned number, by whether a second call sends commands
// to the drives again, and by the number of failure reports from letters that have no virtual
// drive.
TEST_P(TargetDriveTest, FirstWriterInLetterOrder)
{
    const TargetCase& c = GetParam();
    // Holds just the drives that exist, so an index here is not a letter index: with {"",
    // "dvdreader", "cdwriter"} entry 0 is the drive at U.
    std::vector<std::shared_ptr<vdrive::VirtualDrive>> drives;
    for (int i = 0; i < 3; ++i)
        if (*c.drives[i])
            drives.push_back(AddDrive(kCdLetters[i], ConfigOf(c.drives[i])));

    CORVCtrl ctrl;
    const int expected = c.expected ? DriveNumber(c.expected) : 0;
    EXPECT_EQ(expected, ctrl.GetTargetDrive());
    // The return value and the member differ when nothing is found: the caller gets 0, the member
    // keeps -1, and the next call searches again.
    EXPECT_EQ(c.expected ? expected : -1, ctrl.m_nTargetDrive);
    EXPECT_EQ(0u, OpenHandles());

    // Without a writer every call searches again; with one the choice is kept.
    std::vector<size_t> before;
    // The log sizes are a baseline. A log that has grown after the second call means that its
    // drive was sent a command.
    for (auto& d : drives)
        before.push_back(d->Log().size());
    EXPECT_EQ(expected, ctrl.GetTargetDrive());
    bool askedAgain = false;
    for (size_t i = 0; i < drives.size(); ++i)
        askedAgain = askedAgain || drives[i]->Log().size() > before[i];
    // With no virtual drives there is no log that could grow, so askedAgain stays false although
    // the search runs again. The report count below covers that case.
    EXPECT_EQ(c.expected == 0 && !drives.empty(), askedAgain);
    EXPECT_EQ(0u, OpenHandles());

    // A letter without MMC is asked like any other; its failed device query is reported.
    size_t walked = 0, silent = 0;
    // After the loop, silent counts the letters without a drive and walked counts those that come
    // before the expected letter. For {"", "", "writer"} with 'V' expected, both are 2.
    for (int i = 0; i < 3; ++i) {
        if (!*c.drives[i])
            ++silent;
        if (kCdLetters[i] == c.expected)
            walked = silent;
    }
    // A search that succeeds runs once and stops at the writer, so it reports the silent letters
    // before it once. Without a writer both calls walk the full list: three silent letters give 6
    // reports, and two readers with one silent letter give 2.
    const size_t expectedReports = c.expected ? walked : 2 * silent;
    std::vector<std::wstring> reports = Reports();
    EXPECT_EQ(expectedReports, reports.size());
    for (const std::wstring& r : reports)
        EXPECT_EQ(ReportCode(ERRSRC_ORV_CTRL, 124, ORV_ERR_COMMAND_FAILED), r);
}

INSTANTIATE_TEST_SUITE_P(Letters, TargetDriveTest,
    ::testing::Values(
        TargetCase{"ReaderThenWriter", {"reader", "writer", ""}, 'U'},
        TargetCase{"NoMmcThenDvdReaderThenWriter", {"", "dvdreader", "cdwriter"}, 'V'},
        TargetCase{"TwoWritersTakeTheFirst", {"cdwriter", "writer", ""}, 'R'},
        TargetCase{"WriterBehindALetterWithoutMmc", {"", "", "writer"}, 'V'},
        TargetCase{"ReadersOnly", {"reader", "dvdreader", ""}, 0},
        TargetCase{"NoVirtualDrives", {"", "", ""}, 0}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// A search without result must not be remembered. Two calls fail while only a reader is present;
// the third finds the writer added at V after the controller was constructed.
TEST_F(ControllerTest, TargetFoundOnceAWriterArrives)
{
    AddDrive('R', DriveConfig::CdRom());
    CORVCtrl ctrl;
    EXPECT_EQ(0, ctrl.GetTargetDrive());
    EXPECT_EQ(0, ctrl.GetTargetDrive());
    AddDrive('V', DriveConfig::CdRw());
    EXPECT_EQ(DriveNumber('V'), ctrl.GetTargetDrive());
}

// The return value tells whether the number changed: true for the first choice of R, false for the
// same choice again, true on moving to U. R has no virtual drive here, so setting a target does
// not require a writer behind the letter.
TEST_F(ControllerTest, SetTargetDriveReportsAChange)
{
    auto writer = AddDrive('U', DriveConfig::DvdWriter());
    CORVCtrl ctrl;
    EXPECT_TRUE(ctrl.SetTargetDrive(DriveNumber('R')));
    EXPECT_FALSE(ctrl.SetTargetDrive(DriveNumber('R')));
    // A chosen drive is kept without asking any drive.
    writer->ClearLog();
    // U holds a real writer that a search would find, so getting R back with an empty log at U
    // shows that no search took place.
    EXPECT_EQ(DriveNumber('R'), ctrl.GetTargetDrive());
    EXPECT_TRUE(writer->Log().empty());
    EXPECT_TRUE(ctrl.SetTargetDrive(DriveNumber('U')));
    EXPECT_EQ(DriveNumber('U'), ctrl.GetTargetDrive());
}

TEST_F(ControllerTest, OperationsWithoutAnyWriter)
{
    AddDrive('R', DriveConfig::CdRom());
    CORVCtrl ctrl;
    // Starts as a non-null dummy value, so the null check below proves that a failed open
    // overwrites the caller's handle.
    HDRIVE h = reinterpret_cast<HDRIVE>(1);
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.OpenTargetDrive(&h, 0));
    EXPECT_EQ(nullptr, h);
    _MEDIAINFORMATION media;
    _DEVICEINFO info;
    _DEVICESPECIFICATIONS specs = {};
    _TRACKINFORMATION track;
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.QueryMediaInformation(0, &media));
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.QueryDeviceInfo(0, &info));
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.QueryDeviceSpecifications(0, &specs));
    // This method returns a track count and not an error code, so a missing drive shows as 0.
    EXPECT_EQ(0, ctrl.QueryTrackInformation(0, 0, &track, 0));
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.WaitForNoMedium(0));
    EXPECT_FALSE(ctrl.EraseMedia(1, 0));
    // Ejecting without a target counts as success, unlike erasing. A drive that refuses the eject
    // does give false, as RefusedEjectIsAFailure shows.
    EXPECT_TRUE(ctrl.EjectMedia(0));
    EXPECT_TRUE(JobScript::Current().log.empty());
    // Each call searched again: the two letters without MMC fail the device query each time.
    std::vector<std::wstring> reports = Reports();
    // Nine calls above need a target, from OpenTargetDrive to EjectMedia. Each one walks past the
    // silent letters U and V, which makes 18 reports. A new call in this test changes the first
    // factor.
    EXPECT_EQ(9u * 2u, reports.size());
    for (const std::wstring& r : reports)
        EXPECT_EQ(ReportCode(ERRSRC_ORV_CTRL, 124, ORV_ERR_COMMAND_FAILED), r);
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- device and media information

struct MediaCase {
    // One drive and disc pairing with the answer expected for it. The drive and disc members are
    // factories called in the test body, so each run builds its own configuration and disc.
    const char* name;
    DriveConfig (*drive)();
    std::function<vdrive::Disc()> disc;
    uint32_t media;
    uint32_t state;
};

class MediaStateTest : public ControllerTest, public ::testing::WithParamInterface<MediaCase> {};

// The medium type is reported whatever the drive can do, but the disc state depends on the drive:
// a blank CD-R is blank in a CD writer and closed in a DVD reader, where nothing can be written to
// it. The plain and the retried query must agree.
TEST_P(MediaStateTest, WritableRoomOnlyWhereTheDriveWrites)
{
    const MediaCase& c = GetParam();
    auto drive = AddDrive('U', c.drive());
    drive->Insert(c.disc());
    CORVCtrl ctrl;
    // Both start zeroed because they are compared byte by byte below; a field that the calls leave
    // untouched would otherwise differ at random.
    _MEDIAINFORMATION once = {}, retried = {};
    EXPECT_EQ(ORV_OK, ctrl.QueryMediaInformation(DriveNumber('U'), &once));
    EXPECT_EQ(c.media, once.Media);
    EXPECT_EQ(c.state, once.DiscState);
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(ORV_OK, ctrl.GetMediaInformation(DriveNumber('U'), &retried));
    EXPECT_EQ(0, memcmp(&once, &retried, sizeof once));
    // The controller keeps the address of the caller's structure and not a copy, so the pointer is
    // good only while that structure lives.
    EXPECT_EQ(&retried, ctrl.m_pLastMediaInfo);
    EXPECT_EQ(DriveNumber('U'), ctrl.m_nLastMediaDrive);
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
}

INSTANTIATE_TEST_SUITE_P(Media, MediaStateTest,
    ::testing::Values(
        MediaCase{"BlankCdRInReader", DriveConfig::DvdRom, [] { return CdDisc::R().Open(); }, ORV_MEDIA_CD_R,
                  ORV_DISC_CLOSED},
        MediaCase{"BlankCdRInWriter", DriveConfig::CdRw, [] { return CdDisc::R().Open(); }, ORV_MEDIA_CD_R,
                  ORV_DISC_BLANK},
        MediaCase{"AppendableCdRwInWriter", DriveConfig::CdRw,
                  [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Open(); },
                  ORV_MEDIA_CD_RW, ORV_DISC_APPENDABLE},
        MediaCase{"AppendableDvdPlusRInWriterWithoutPlusR",
                  [] {
                      // Everything but DVD+R writing stays on. The disc has room left, yet its
                      // state must come out as closed because this drive cannot append to it.
                      DriveConfig c = DriveConfig::DvdWriter();
                      c.dvdPlusRWrite = false;
                      return c;
                  },
                  [] { return DvdDisc::PlusR().Track(5000).Open(); }, ORV_MEDIA_DVD_PLUS_R, ORV_DISC_CLOSED},
        MediaCase{"BlankDvdRInDvdWriter", DriveConfig::DvdWriter, [] { return DvdDisc::MinusR().Open(); },
                  ORV_MEDIA_DVD_R, ORV_DISC_BLANK}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

// The layer jump bit appears among the readable media just when the drive can write that way. The
// sequential dual layer bit is checked too, to show that the drive without layer jump still reads
// dual layer discs.
TEST_F(ControllerTest, LayerJumpIsReadableOnlyWhereItIsWritable)
{
    DriveConfig noJump = DriveConfig::DvdWriter();
    noJump.layerJump = false;
    AddDrive('R', noJump);
    AddDrive('U', DriveConfig::DvdWriter());
    CORVCtrl ctrl;
    _DEVICESPECIFICATIONS without = {}, with = {};
    EXPECT_EQ(ORV_OK, ctrl.QueryDeviceSpecifications(DriveNumber('R'), &without));
    EXPECT_EQ(ORV_OK, ctrl.QueryDeviceSpecifications(DriveNumber('U'), &with));
    EXPECT_EQ(0u, without.WritableMedia & ORV_MEDIA_DVD_R_DL_JUMP);
    EXPECT_EQ(0u, without.ReadableMedia & ORV_MEDIA_DVD_R_DL_JUMP);
    EXPECT_NE(0u, without.ReadableMedia & ORV_MEDIA_DVD_R_DL_SEQ);
    EXPECT_NE(0u, with.WritableMedia & ORV_MEDIA_DVD_R_DL_JUMP);
    EXPECT_NE(0u, with.ReadableMedia & ORV_MEDIA_DVD_R_DL_JUMP);
    EXPECT_EQ(0u, OpenHandles());
}

// First the queries open and close their own handle, then the same kind of query runs through a
// handle stored in m_hKeptDrive. Drive number 0 stands for the target throughout, which is R here.
TEST_F(ControllerTest, DeviceInfoTracksAndTheKeptHandle)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce)
                      .Data(vdrive::TrackMode::Mode1, 500, vdrive::WriteStyle::TrackAtOnce)
                      .Closed());
    CORVCtrl ctrl;
    _DEVICEINFO info;
    EXPECT_EQ(ORV_OK, ctrl.QueryDeviceInfo(0, &info));
    EXPECT_EQ(std::wstring(L"VIRTUAL"), std::wstring(info.Vendor).substr(0, 7));
    _TRACKINFORMATION track = {};
    // The return value is the number of tracks on the disc, 2 for the two Data calls above. The
    // next call passes 2 as the track number and must fill in that track.
    EXPECT_EQ(2, ctrl.QueryTrackInformation(0, 0, &track, 0));
    EXPECT_NE(0, ctrl.QueryTrackInformation(0, 2, &track, 0));
    EXPECT_EQ(2, track.TrackNumber);
    EXPECT_EQ(0u, OpenHandles());

    // A kept handle serves every query of its drive and stays open, the plain media query too.
    HDRIVE kept = nullptr;
    // The caller owns the handle it gets here. Storing it in m_hKeptDrive only lends it to the
    // controller, so the test closes it itself at the end.
    ASSERT_EQ(ORV_OK, ctrl.OpenTargetDrive(&kept, 0));
    ctrl.m_hKeptDrive = kept;
    EXPECT_EQ(ORV_OK, ctrl.QueryDeviceInfo(0, &info));
    _MEDIAINFORMATION media;
    EXPECT_EQ(ORV_OK, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(ORV_MEDIA_CD_R, media.Media);
    EXPECT_EQ(1u, OpenHandles());
    // The target as 0 and the target by its own number must both go through the kept handle. The
    // count stays at 1 after them, so neither query closed it or left a second one open.
    EXPECT_EQ(ORV_OK, ctrl.QueryMediaInformation(0, &media));
    EXPECT_EQ(ORV_OK, ctrl.QueryMediaInformation(DriveNumber('R'), &media));
    EXPECT_EQ(kept, ctrl.m_hKeptDrive);
    EXPECT_EQ(1u, OpenHandles());
    EXPECT_EQ(1u, Device('R').OpenHandles());
    // Cleared before the close, so that the controller is not left holding a handle that is
    // already closed.
    ctrl.m_hKeptDrive = nullptr;
    EXPECT_EQ(ORV_OK, DRV_CloseDrive(kept));
    EXPECT_EQ(0u, OpenHandles());
}

// Queries of another drive never go through the target's kept handle.
TEST_F(ControllerTest, OtherDrivesAreNotReadThroughTheKeptHandle)
{
    // The two drives hold different kinds of media, so the medium type in an answer tells which
    // drive was really read.
    auto target = AddDrive('R', DriveConfig::CdRw());
    target->Insert(CdDisc::R().Open());
    auto other = AddDrive('U', DriveConfig::DvdWriter());
    other->Insert(DvdDisc::PlusR().Open());
    CORVCtrl ctrl;
    // Fixes the target before the handle is opened. U is a writer as well, but R comes first in
    // letter order, so 0 means R from here on.
    ASSERT_EQ(DriveNumber('R'), ctrl.GetTargetDrive());
    HDRIVE kept = nullptr;
    ASSERT_EQ(ORV_OK, ctrl.OpenTargetDrive(&kept, 0));
    ctrl.m_hKeptDrive = kept;

    using Query = std::function<uint32_t(int drive)>;
    // Each entry drops the error code and returns the medium type, which is enough to tell R's
    // CD-R from U's DVD+R.
    const std::vector<std::pair<const char*, Query>> queries = {
        {"QueryMediaInformation", [&](int d) { _MEDIAINFORMATION m; ctrl.QueryMediaInformation(d, &m); return m.Media; }},
        {"GetMediaInformation", [&](int d) { _MEDIAINFORMATION m; ctrl.GetMediaInformation(d, &m); return m.Media; }},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.first);
        EXPECT_EQ(ORV_MEDIA_DVD_PLUS_R, q.second(DriveNumber('U')));
        EXPECT_EQ(ORV_MEDIA_CD_R, q.second(0));
        EXPECT_EQ(ORV_MEDIA_CD_R, q.second(DriveNumber('R')));
        EXPECT_EQ(kept, ctrl.m_hKeptDrive);
        // The query of U had to open a handle of its own and must have closed it again, while R
        // still has exactly the kept one.
        EXPECT_EQ(0u, Device('U').OpenHandles());
        EXPECT_EQ(1u, Device('R').OpenHandles());
    }
    // An empty drive beside the kept one reads as empty, not as the target's medium.
    other->RemoveDisc();
    // ORV_ERR_NOT_READY is the answer for a medium that is gone. Had U been read through R's
    // handle, the disc in R would have led to the timeout that the next line expects for R itself.
    EXPECT_EQ(ORV_ERR_NOT_READY, ctrl.WaitForNoMedium(DriveNumber('U')));
    EXPECT_EQ(ORV_ERR_TIMEOUT, ctrl.WaitForNoMedium(0));
    ctrl.m_hKeptDrive = nullptr;
    EXPECT_EQ(ORV_OK, DRV_CloseDrive(kept));
}

// ---------------------------------------------------------------- the not-ready retry

TEST_F(ControllerTest, ASuccessfulReadingIsDoneTwice)
{
    // GetMediaInformation reads a second time even when the first reading succeeds. The test
    // measures how many TEST UNIT READY commands one plain query sends and expects twice that, so
    // it does not depend on the engine's own number.
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    CORVCtrl ctrl;
    _MEDIAINFORMATION media;
    drive->ClearLog();
    ASSERT_EQ(ORV_OK, ctrl.QueryMediaInformation(0, &media));
    const size_t once = drive->LogOf(kTestUnitReady).size();
    drive->ClearLog();
    ASSERT_EQ(ORV_OK, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(2 * once, drive->LogOf(kTestUnitReady).size());
    EXPECT_EQ(0u, clock_->SleepsOf(500));
}

// A changed medium makes the drive answer its first command with unit attention, sense 6/28/00,
// which is cleared once it has been delivered. The retry must therefore read again without a
// pause; the second TEST UNIT READY already succeeds.
TEST_F(ControllerTest, MediumChangeIsReadAgainAtOnce)
{
    DriveConfig config = DriveConfig::CdRw();
    config.unitAttentionOnChange = true;
    auto drive = AddDrive('U', config);
    drive->Insert(CdDisc::Rw().Open());
    CORVCtrl ctrl;
    _MEDIAINFORMATION media;
    drive->ClearLog();
    EXPECT_EQ(ORV_OK, ctrl.GetMediaInformation(DriveNumber('U'), &media));
    EXPECT_EQ(ORV_MEDIA_CD_RW, media.Media);
    EXPECT_EQ(ORV_DISC_BLANK, media.DiscState);
    std::vector<vdrive::LogEntry> turs = drive->LogOf(kTestUnitReady);
    ASSERT_GE(turs.size(), 2u);
    EXPECT_EQ((SenseTriple{6, 0x28, 0x00}), turs[0].sense);
    EXPECT_EQ((SenseTriple{0, 0, 0}), turs[1].sense);
    EXPECT_EQ(0u, clock_->SleepsOf(500));
    EXPECT_EQ(0u, OpenHandles());
}

// The drive keeps answering 2/04/01, becoming ready, so just the retry limit ends the call. The 81
// pauses lie between 82 rounds of reading. The failure is returned to the caller and not reported.
TEST_F(ControllerTest, DriveThatNeverGetsReadyEndsAfter81Pauses)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    ASSERT_TRUE(drive->InjectScript("00 sense=2/04/01 times=forever"));
    CORVCtrl ctrl;
    _MEDIAINFORMATION media;
    EXPECT_EQ(ORV_ERR_NOT_READY, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(81u, clock_->SleepsOf(500));
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(ControllerTest, DriveThatGetsReadyWithinTheEnginesWait)
{
    DriveConfig config = DriveConfig::CdRw();
    // The drive is not ready for its first few polls. The engine waits these out within a reading,
    // so the controller's own pause of 500 is not used.
    config.becomeReadyPolls = 5;
    auto drive = AddDrive('R', config);
    drive->Insert(CdDisc::R().Open());
    CORVCtrl ctrl;
    _MEDIAINFORMATION media;
    EXPECT_EQ(ORV_OK, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(ORV_DISC_BLANK, media.DiscState);
    EXPECT_EQ(0u, clock_->SleepsOf(500));
}

TEST_F(ControllerTest, StaleBecomingReadyWithAFailingSecondReadingEnds)
{
    // The drive was becoming ready before the call, so the error record still says so; then every
    // second reading fails with a command that leaves the record alone (GOOD without data).
    DriveConfig config = DriveConfig::CdRw();
    config.becomeReadyPolls = 3;
    auto drive = AddDrive('R', config);
    drive->Insert(CdDisc::R().Open());
    // The loop builds "51 nodata call=2;51 nodata call=3;..." The first entry hits command 2. The
    // second counts commands 1, 3 and 4, as 2 was already taken, and so hits 4; the third hits 6.
    // A hundred entries reach command 200, beyond the 164 expected below.
    std::string script;
    // Each reading sends one READ DISC INFORMATION; every even one answers without data. An
    // injection counts only the commands that earlier injections let through.
    for (int injection = 0; injection < 100; ++injection)
        script += (script.empty() ? "" : ";") + std::string("51 nodata call=") + std::to_string(injection + 2);
    ASSERT_TRUE(drive->InjectScript(script));
    CORVCtrl ctrl;
    _MEDIAINFORMATION media;
    EXPECT_EQ(ORV_ERR_NOT_READY, ctrl.GetMediaInformation(0, &media));
    EXPECT_EQ(81u, clock_->SleepsOf(500));
    // There are 82 rounds with 81 pauses between them, and each round reads twice, the good
    // reading and then the failing one: 164 commands. Without the limit, the stale becoming-ready
    // record would keep the loop going.
    EXPECT_EQ(2u * 82u, drive->LogOf(0x51).size());
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- waiting for the medium to leave

TEST_F(ControllerTest, WaitForNoMedium)
{
    // Covers both ends of the wait: with the tray open the call returns ORV_ERR_NOT_READY at once,
    // its sign that the medium is gone; with the disc back in the drive it gives up with
    // ORV_ERR_TIMEOUT after 11 pauses.
    auto drive = AddDrive('R', DriveConfig::CdRw());
    CORVCtrl ctrl;
    drive->Insert(CdDisc::R().Open());
    drive->OpenTray();
    EXPECT_EQ(ORV_ERR_NOT_READY, ctrl.WaitForNoMedium(0));
    EXPECT_EQ(0u, clock_->SleepsOf(500));

    drive->CloseTray();
    drive->ClearLog();
    EXPECT_EQ(ORV_ERR_TIMEOUT, ctrl.WaitForNoMedium(0));
    EXPECT_EQ(11u, clock_->SleepsOf(500));
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- erase

struct EraseCase {
    // One erase run. The quick member is passed to EraseMedia and must arrive unchanged in the
    // dialog as run.flag: 1 for a quick erase, 0 for a full one.
    const char* name;
    DriveConfig (*drive)();
    std::function<vdrive::Disc()> disc;
    int quick;
};

class EraseTest : public ControllerTest, public ::testing::WithParamInterface<EraseCase> {};

// Follows one successful erase from the dialog to the drive's command log and then reads the disc
// again. A success leaves the tray closed and unlocked; the failure tests below expect it open.
TEST_P(EraseTest, LeavesTheDiscBlank)
{
    const EraseCase& c = GetParam();
    auto drive = AddDrive('R', c.drive());
    drive->Insert(c.disc());
    CORVCtrl ctrl;
    EraseWatch watch;
    // The person tries to stop the erase with Cancel, Esc and the close box: nothing happens.
    int cancelsTried = 0;
    // Called ahead of the dialog's polls, but it acts just on the first, while the erase is
    // running. SendMessageW returns after the dialog has handled the message, so an attempt that
    // did stop the erase would show in run.done below.
    watch.beforePoll = [&](HWND dialog, size_t index) {
        if (index != 0)
            return;
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
        ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        ::SendMessageW(dialog, WM_CLOSE, 0, 0);
        ++cancelsTried;
    };
    EXPECT_TRUE(ctrl.EraseMedia(c.quick, 0));
    EXPECT_EQ(0, ctrl.m_bBusy);
    EXPECT_FALSE(drive->TrayOpen());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(std::vector<std::wstring>(), Reports());

    ASSERT_EQ(1u, watch.runs.size());
    const EraseRun& run = watch.runs[0];
    EXPECT_TRUE(run.progressSet);
    // EraseMedia was called with 0, so the dialog must have been given the number the controller
    // resolved.
    EXPECT_EQ(DriveNumber('R'), run.drive);
    EXPECT_EQ(c.quick, run.flag);
    EXPECT_EQ(1, cancelsTried);
    EXPECT_TRUE(run.done);
    EXPECT_FALSE(run.reported);
    // The tray was locked before the erase began.
    std::vector<vdrive::LogEntry> log = drive->Log();
    // The log size stands for "not found". Walking backwards overwrites the index at each match,
    // so the earliest one remains. A missing lock command leaves prevent at the log size, which is
    // never below erase, and the test fails.
    size_t prevent = log.size(), erase = log.size();
    for (size_t i = log.size(); i-- > 0;) {
        // Bit 0 of byte 4 is set for prevent and zero for allow, so the unlock at the end is not
        // taken for a lock.
        if (log[i].opcode() == kPreventAllow && (log[i].cdb[4] & 1))
            prevent = i;
        if (log[i].opcode() == kBlank)
            erase = i;
    }
    EXPECT_LT(prevent, erase);

    _MEDIAINFORMATION media;
    ASSERT_EQ(ORV_OK, ctrl.QueryMediaInformation(0, &media));
    EXPECT_EQ(ORV_DISC_BLANK, media.DiscState);
    EXPECT_EQ(1u, media.Erasable);
}

INSTANTIATE_TEST_SUITE_P(Rewritable, EraseTest,
    ::testing::Values(
        EraseCase{"QuickCdRw", DriveConfig::CdRw,
                  [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed(); }, 1},
        EraseCase{"FullCdRw", DriveConfig::CdRw,
                  [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed(); }, 0},
        EraseCase{"QuickDvdRw", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRwSequential().Track(4000).Closed(); }, 1},
        EraseCase{"FullDvdRw", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRwSequential().Track(4000).Closed(); }, 0}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

// The erase is refused before anything starts: the dialog shows no box, so the controller must
// report the reason itself, and then it ejects the disc.
TEST_F(ControllerTest, EraseOfADiscThatCannotBeErasedEjectsIt)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
    CORVCtrl ctrl;
    EraseWatch watch;
    EXPECT_FALSE(ctrl.EraseMedia(1, DriveNumber('R')));
    // One report with the engine's reason, not the empty progress object's.
    std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ReportCode(ERRSRC_ORV_CTRL, 498, ORV_ERR_NOT_ERASABLE), reports[0]);
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_EQ(0, ctrl.m_bBusy);
    EXPECT_EQ(0u, OpenHandles());
    // The dialog ended at its start tick, without a poll or a box of its own.
    ASSERT_EQ(1u, watch.runs.size());
    EXPECT_TRUE(watch.runs[0].polls.empty());
    EXPECT_FALSE(watch.runs[0].reported);
    EXPECT_FALSE(watch.runs[0].done);
}

// Here the failure comes after the start, while the dialog is polling. The dialog shows the box,
// so the controller must stay silent; a second report would show the same failure twice.
TEST_F(ControllerTest, FailedEraseIsReportedOnceByTheDialog)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
    // The blanking starts; the drive then fails while the worker waits for it.
    ASSERT_TRUE(drive->InjectScript("51 sense=3/0c/00 times=forever"));
    CORVCtrl ctrl;
    EraseWatch watch;
    EXPECT_FALSE(ctrl.EraseMedia(1, DriveNumber('R')));
    // BLANK did reach the drive, so the failure belongs to the wait after it and not to a refused
    // start.
    EXPECT_FALSE(drive->LogOf(kBlank).empty());
    std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ReportCode(ERRSRC_ERASE_PROGRESS_DLG, 298, ORV_ERR_COMMAND_FAILED), reports[0]);
    ASSERT_EQ(1u, watch.runs.size());
    EXPECT_TRUE(watch.runs[0].reported);
    EXPECT_FALSE(watch.runs[0].done);
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_EQ(0u, OpenHandles());
}

// The other side of the previous case: BLANK itself fails, so the dialog ends without a poll or a
// box, and the report has to come from the controller.
TEST_F(ControllerTest, BlankingTheDriveRefusesIsReportedByTheController)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
    ASSERT_TRUE(drive->InjectScript("a1 sense=3/0c/00"));
    CORVCtrl ctrl;
    EraseWatch watch;
    EXPECT_FALSE(ctrl.EraseMedia(0, DriveNumber('R')));
    std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ReportCode(ERRSRC_ORV_CTRL, 498, ORV_ERR_COMMAND_FAILED), reports[0]);
    ASSERT_EQ(1u, watch.runs.size());
    EXPECT_TRUE(watch.runs[0].polls.empty());
    EXPECT_FALSE(watch.runs[0].reported);
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(ControllerTest, EraseDialogThatCannotStart)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
    CORVCtrl ctrl;
    EraseWatch watch;
    // Takes the progress bar away from the dialog, which makes its start fail before the erase can
    // begin.
    watch.dropBar = true;
    EXPECT_FALSE(ctrl.EraseMedia(1, 0));
    // The dialog's own box for its missing bar, then the controller's for the end code -1.
    std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(ReportCode(ERRSRC_ERASE_PROGRESS_DLG, 111, 0xF1), reports[0]);
    // The end code -1 appears as an unsigned 32-bit number, hence 0xFFFFFFFF.
    EXPECT_EQ(ReportCode(ERRSRC_ORV_CTRL, 498, 0xFFFFFFFFu), reports[1]);
    EXPECT_TRUE(drive->LogOf(kBlank).empty());
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- tray lock and eject

TEST_F(ControllerTest, LockedTrayReportsTheEjectButtonToTheMainWindow)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    CORVCtrl ctrl;
    ASSERT_EQ(ORV_OK, ctrl.LockMedia(1, -1));
    EXPECT_EQ(1u, OpenHandles());
    EXPECT_TRUE(drive->Prevented());

    drive->PressEjectButton();
    // The message does not arrive within the button press, so the test waits for it with a limit.
    // The assertion after it guards the access to element 0, which would be undefined on an empty
    // list.
    EXPECT_TRUE(uidriver::WaitUntil([&] { return !frame_.mediaLocks.empty(); }, 15000, "the eject button's message"));
    ASSERT_FALSE(frame_.mediaLocks.empty());
    EXPECT_EQ(static_cast<WPARAM>(ORV_EJECTMSG_EJECT_PRESSED), frame_.mediaLocks[0]);
    EXPECT_FALSE(drive->TrayOpen());

    // A second lock replaces the handle.
    ASSERT_EQ(ORV_OK, ctrl.LockMedia(1, 0));
    EXPECT_EQ(1u, OpenHandles());

    ASSERT_EQ(ORV_OK, ctrl.LockMedia(0, DriveNumber('R')));
    EXPECT_EQ(nullptr, ctrl.m_hLockDrive);
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_FALSE(drive->Prevented());
    // The same button press now opens the tray, which shows that the earlier one was held back by
    // the lock alone.
    drive->PressEjectButton();
    EXPECT_TRUE(drive->TrayOpen());
}

TEST_F(ControllerTest, UnlockWithoutALockOpensItsOwnHandle)
{
    auto drive = AddDrive('U', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    CORVCtrl ctrl;
    // With no lock held there is no handle to reuse. The unlock opens one for the command and
    // closes it again, and m_hLockDrive stays null.
    EXPECT_EQ(ORV_OK, ctrl.LockMedia(0, 0));
    EXPECT_EQ(nullptr, ctrl.m_hLockDrive);
    EXPECT_EQ(0u, OpenHandles());
    // A letter the system does not have.
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.LockMedia(1, DriveNumber('Q')));
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, ctrl.LockMedia(0, DriveNumber('Q')));
}

TEST_F(ControllerTest, EjectOpensTheTrayEvenWhenLocked)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    CORVCtrl ctrl;
    ASSERT_EQ(ORV_OK, ctrl.LockMedia(1, 0));
    // The eject succeeds while the lock is in force, so the caller need not unlock first. The lock
    // is still given back afterwards, and no handle may remain open then.
    EXPECT_TRUE(ctrl.EjectMedia(0));
    EXPECT_TRUE(drive->TrayOpen());
    EXPECT_EQ(ORV_OK, ctrl.LockMedia(0, 0));
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
}

TEST_F(ControllerTest, RefusedEjectIsAFailure)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    // Sense 5/53/02 is the standard answer for a medium whose removal is prevented. It applies to
    // every START STOP UNIT, so trying again cannot help, and EjectMedia must return false with
    // the tray still closed.
    ASSERT_TRUE(drive->InjectScript("1b sense=5/53/02 times=forever"));
    CORVCtrl ctrl;
    EXPECT_FALSE(ctrl.EjectMedia(DriveNumber('R')));
    EXPECT_FALSE(drive->TrayOpen());
    EXPECT_FALSE(drive->LogOf(kStartStopUnit).empty());
    EXPECT_EQ(0u, OpenHandles());
}

}  // namespace
