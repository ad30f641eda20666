// The command layer, drive access and the media lock against the virtual MMC drive: what a
// drive that follows MMC accepts and answers, rather than what the engine expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access_service.h"
#include "drive/drive_access.h"
#include "message_window.h"
#include "drive/mmc.h"
#include "nexrapol_ioctl.h"
#include "orvantix.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::DvdDisc;
using vdrive::CdDisc;
using vdrive::Injection;
namespace sense = vdrive::sense;

// Every test gets its own virtual system holding one drive, opened through the engine's public
// call. TearDown also requires that the drive recorded no violations, so a test can fail there
// even when its own expectations held.
class OnVirtualDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = sys.AddDrive('V');
        h = DRV_OpenDrive(kNumber);
        ASSERT_NE(h, nullptr);
        // What opening sent is dropped, so a test that reads the log sees only later commands.
        drive->ClearLog();
    }
    void TearDown() override
    {
        // A null handle means that the open failed or that the test closed the drive itself, and
        // must not be closed again here.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        // The message is built only when the expectation fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(drive->Violations().empty()) << drive->Violations().front();
    }

    // Drive numbers count from A as 1, so V is 22.
    static constexpr int kNumber = 'V' - 'A' + 1;
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

TEST_F(OnVirtualDrive, QueriesOfADvdPlusRwAreAnsweredAsSent)
{
    drive->Insert(DvdDisc::PlusRw().Track(1000).Closed());
    uint16_t progress = 0;
    // A freshly loaded medium may still be becoming ready.
    for (int i = 0; i < 10 && orv::MmcTestUnitReady(h, &progress) == orv::kMmcBusy; ++i) {
    }
    // The loop above stops at the first answer that is not busy, so this call has to see the drive
    // ready.
    EXPECT_EQ(orv::MmcTestUnitReady(h), long(ORV_OK));

    uint8_t inquiry[36] = {};
    ASSERT_EQ(orv::MmcInquiry(h, inquiry), ORV_OK);
    // The product field is 16 bytes at offset 16 and has no terminator, hence the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 16), "DVD MULTI WRITER");

    uint8_t page[30] = {};
    ASSERT_EQ(orv::MmcReadCapabilitiesPage(h, page), ORV_OK);
    // The low six bits hold the page code; the mask drops the PS bit above them.
    EXPECT_EQ(page[0] & 0x3F, 0x2A);
    EXPECT_EQ(page[2], 0x3F);  // read abilities of the drive

    EXPECT_EQ(orv::MmcGetCurrentProfile(h), 0x001A);
    EXPECT_EQ(orv::MmcGetBookTypeProfile(h), 0x001A);

    uint8_t info[34] = {};
    ASSERT_EQ(orv::MmcReadDiscInformation(h, info), long(ORV_OK));
    uint16_t length;
    std::memcpy(&length, info, 2);
    // The length does not count its own two bytes: 34 - 2 = 32. Left in the drive's big-endian
    // order it would read as 0x2000 on this host.
    EXPECT_EQ(length, 32);  // host order

    uint8_t track[48] = {};
    ASSERT_EQ(orv::MmcReadTrackInformation(h, 1, 1, track), ORV_OK);
    uint32_t size;
    std::memcpy(&size, track + 24, 4);
    EXPECT_GT(size, 0u);

    uint8_t capacity[8] = {};
    ASSERT_EQ(orv::MmcReadCapacity(h, capacity), ORV_OK);
    uint8_t block[2048];
    EXPECT_EQ(orv::Read10Retry(h, 16, block, sizeof block, 2048, 1, 1), 0);
    uint8_t fc[252] = {};
    EXPECT_EQ(orv::MmcReadFormatCapacities(h, fc, sizeof fc), ORV_OK);

    for (const auto& e : drive->LogOf(0x46))
        EXPECT_EQ(e.timeout, 30u);
}

TEST_F(OnVirtualDrive, TheDvdPlusRwRuleFollowsTheDrivesWriteBit)
{
    // The same disc is reported as DVD+RW (0x001A) by a drive that writes it and as DVD-ROM
    // (0x0010) by one that only reads it.
    for (bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "drive writes DVD+RW" : "drive only reads DVD+RW");
        drive->mutableConfig().dvdPlusRwWrite = writes;
        drive->Insert(DvdDisc::PlusRw().Track(1000).Closed());
        // Unlike a loop that stops when busy ends, this one also steps over other failures until
        // the drive is ready or ten tries are used.
        for (int i = 0; i < 10 && orv::MmcTestUnitReady(h) != long(ORV_OK); ++i) {
        }
        EXPECT_EQ(orv::MmcGetCurrentProfile(h), writes ? 0x001A : 0x0010);
    }
}

TEST_F(OnVirtualDrive, WriteSpeedsAsTheDriveListsThem)
{
    auto& speeds = drive->mutableConfig().writeSpeeds;
    speeds.clear();
    // Integer division gives entries 2k and 2k+1 the same speeds. Sixty entries exceed the 50 the
    // caller has room for, so the count must stop at 50.
    for (uint32_t i = 0; i < 60; ++i)
        speeds.push_back({2295103, 22160 - 100 * (i / 2), 11080 - 100 * (i / 2)});  // pairs
    drive->Insert(DvdDisc::PlusR().Open());
    uint32_t reads[50], writes[50];
    uint32_t n = orv::MmcGetWriteSpeeds(h, reads, writes, 50);
    ASSERT_EQ(n, 50u);
    EXPECT_EQ(writes[0], 11080u);
    EXPECT_EQ(writes[1], 11080u);  // duplicates are left to the caller's sort
    // Entry 49 belongs to pair 24: 11080 - 2400 = 8680, with a read speed of 22160 - 2400 = 19760.
    EXPECT_EQ(writes[49], 11080u - 100 * 24);
    EXPECT_EQ(reads[49], 22160u - 100 * 24);
}

TEST_F(OnVirtualDrive, BusyAndFailedAnswers)
{
    drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 500).Closed());
    for (int i = 0; i < 10 && orv::MmcTestUnitReady(h) != long(ORV_OK); ++i) {
    }
    struct {
        const char* name;
        Injection injection;
        // Minus one is the busy answer. A refused command and a command that ends good without
        // data have different error codes.
        long expected;
        // Minus one marks an answer that must leave the caller's progress word untouched.
        int progress;
    } rows[] = {
        {"becoming ready", Injection::Busy(0x00, sense::kBecomingReady, 0x8000, 1), -1, 0x8000},
        {"long write", Injection::Busy(0x00, sense::kLongWrite, 0x1234, 1), -1, 0x1234},
        {"2/04/09", Injection::Check(0x00, sense::kNotReadyAuxMemory), long(ORV_ERR_COMMAND_FAILED), -1},
        {"no medium", Injection::Check(0x00, sense::kNoMediumClosed), long(ORV_ERR_COMMAND_FAILED), -1},
        {"good without data", [] { Injection i; i.kind = Injection::Kind::GoodNoData; i.opcode = 0; return i; }(),
         long(ORV_ERR_FAILED), -1},
        {"the request fails", Injection::Fail(0x00, ERROR_IO_DEVICE), long(ORV_ERR_COMMAND_FAILED), -1},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        drive->Inject(row.injection);
        // This value matches no progress in the table, so finding it afterwards proves that
        // nothing was written.
        uint16_t progress = 0xABCD;
        EXPECT_EQ(orv::MmcTestUnitReady(h, &progress), row.expected);
        EXPECT_EQ(progress, row.progress < 0 ? 0xABCD : row.progress);
        // An injection left over from one row would answer the next one.
        drive->ClearInjections();
    }
}

TEST_F(OnVirtualDrive, LastErrorKeepsTheFailureThatMatters)
{
    drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 500).Closed());
    for (int i = 0; i < 10 && orv::MmcTestUnitReady(h) != long(ORV_OK); ++i) {
    }
    uint8_t block[2048];
    drive->Inject(Injection::Check(0x28, sense::kUnrecoveredRead, -1));
    EXPECT_EQ(orv::MmcRead10(h, 20, block, 2048, 2048), ORV_ERR_COMMAND_FAILED);
    // The value packs opcode, sense key, ASC and ASCQ, one byte each: READ(10) 0x28, then 3/11/05.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x28031105u);
    uint8_t track[48];
    drive->Inject(Injection::Check(0x52, sense::kInvalidFieldInCdb));
    EXPECT_EQ(orv::MmcReadTrackInformation(h, 1, 1, track), ORV_ERR_COMMAND_FAILED);
    // An invalid field in the CDB does not displace the read error, although this call itself
    // still returns failure.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x28031105u);
    uint8_t toc[12];
    drive->Inject(Injection::Check(0x43, sense::kInvalidFieldInCdb));
    EXPECT_EQ(orv::MmcReadTocPmaAtip(h, 0, 0, 1, toc, sizeof toc), ORV_ERR_COMMAND_FAILED);
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x28031105u);
    drive->ClearInjections();
    drive->Inject(Injection::Check(0x52, sense::kLbaOutOfRange));
    EXPECT_EQ(orv::MmcReadTrackInformation(h, 0, 999999, track), ORV_ERR_COMMAND_FAILED);
    // The same opcode 0x52 does replace the stored error when the sense is 5/21/00, so the choice
    // depends on the sense and not on the command alone.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x52052100u);
}

TEST_F(OnVirtualDrive, LockEjectButtonAndEjectInBothDetectionModes)
{
    drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 500).Closed());
    auto device = sys.Device('V');
    MessageWindow window;
    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        drive->mutableConfig().detectionMode = mode;
        // The window serves both modes and keeps its counts, so each pass measures from its own
        // start.
        size_t before = window.Count(ORV_EJECTMSG_EJECT_REQUEST);
        ASSERT_EQ(DRV_LockMedia(window.hwnd, h, 1, kMediaLockMessage), ORV_OK);
        EXPECT_TRUE(drive->Prevented());
        EXPECT_TRUE(device->EjectMonitor());
        window.PumpFor(30);
        drive->PressEjectButton();
        // With removal prevented, the button yields only an event and the tray stays shut.
        EXPECT_FALSE(drive->TrayOpen());
        if (mode == 2) {
            // The class driver's own polling is what the filter latches.
            vdrive::ScsiRequest r;
            uint8_t event[8] = {};
            // GET EVENT STATUS NOTIFICATION, polled, for the media class (0x10), with room for the
            // four-byte header and one four-byte event.
            r.cdb = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8};
            r.cdbLength = 10;
            r.direction = vdrive::DataDirection::In;
            r.data = event;
            r.dataLength = 8;
            r.timeoutSeconds = 10;
            // Earlier tray movements left their own events queued first.
            for (int i = 0; i < 8 && event[4] != 1; ++i) {
                std::memset(event, 0, sizeof event);
                device->ClassRequest(r);
            }
            // Event code 1 in the media class is an eject request.
            ASSERT_EQ(event[4], 1);
        }
        ASSERT_TRUE(window.PumpUntil(
            [&] { return window.Count(ORV_EJECTMSG_EJECT_REQUEST) == before + 1; }));
        // Pumping on after the first message would reveal a second one for the same press.
        window.PumpFor(100);
        EXPECT_EQ(window.Count(ORV_EJECTMSG_EJECT_REQUEST), before + 1);
        EXPECT_EQ(DRV_EjectMedia(h, TRUE), ORV_ERR_COMMAND_FAILED);
        // START STOP UNIT (0x1B) refused with 5/53/02, medium removal prevented.
        EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x1B055302u);
        ASSERT_EQ(DRV_LockMedia(nullptr, h, 0, 0), ORV_OK);
        EXPECT_FALSE(drive->Prevented());
        EXPECT_FALSE(device->EjectMonitor());
        EXPECT_EQ(DRV_EjectMedia(h, TRUE), ORV_OK);
        EXPECT_TRUE(drive->TrayOpen());
        EXPECT_EQ(DRV_EjectMedia(h, FALSE), ORV_OK);
        EXPECT_FALSE(drive->TrayOpen());
    }
    // Unlocking ends the watch without this message, in either mode.
    EXPECT_EQ(window.Count(ORV_EJECTMSG_WATCH_ENDED), 0u);
}

TEST_F(OnVirtualDrive, ARemovedDriveEndsTheEventWatcher)
{
    drive->mutableConfig().detectionMode = 1;
    MessageWindow window;
    ASSERT_EQ(DRV_LockMedia(window.hwnd, h, 1, kMediaLockMessage), ORV_OK);
    drive->SetRemoved(true);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(ORV_EJECTMSG_WATCH_ENDED) == 1; }));
    window.PumpFor(100);
    // One message in total: the loss is announced once, with no eject request beside it.
    EXPECT_EQ(window.Received().size(), 1u);
    // The drive returns before the unlock and the close in TearDown, which both expect success.
    drive->SetRemoved(false);
    EXPECT_EQ(DRV_LockMedia(nullptr, h, 0, 0), ORV_OK);
}

TEST_F(OnVirtualDrive, HoldAndReleaseThroughTheFilter)
{
    EXPECT_EQ(orv::HoldDrive(kNumber), 1);
    // The query gives 1 while held, 2 once closing has released the drive, and 0 when the filter
    // is not loaded.
    EXPECT_EQ(orv::QueryDriveHold(kNumber), 1);
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    // Keeps TearDown from closing the handle a second time.
    h = nullptr;
    EXPECT_EQ(sys.filter().CountOf(IOCTL_NEXRAPOL_RELEASE_DRIVE, kNumber), 1u);
    EXPECT_EQ(orv::QueryDriveHold(kNumber), 2);
    EXPECT_EQ(DRV_SetAntiDLA(TRUE), ORV_OK);
    EXPECT_TRUE(sys.filter().AntiDla());
    EXPECT_EQ(DRV_SetAntiDLA(FALSE), ORV_OK);

    sys.SetFilterLoaded(false);
    h = DRV_OpenDrive(kNumber);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(orv::HoldDrive(kNumber), 0);
    EXPECT_EQ(orv::QueryDriveHold(kNumber), 0);
    EXPECT_EQ(DRV_SetAntiDLA(TRUE), ORV_OK);
    // The drive refuses the filter's pass-through: every command fails at once and names
    // itself, without sense, as the last error.
    uint8_t inquiry[36] = {};
    drive->ClearLog();
    EXPECT_EQ(orv::MmcInquiry(h, inquiry), ORV_ERR_COMMAND_FAILED);
    // Opcode 0x12 with the three sense bytes zero.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x12000000u);
    EXPECT_TRUE(drive->Log().empty());
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    // Still the one release from the first close: without the filter, closing adds none.
    EXPECT_EQ(sys.filter().CountOf(IOCTL_NEXRAPOL_RELEASE_DRIVE, kNumber), 1u);
}

TEST_F(OnVirtualDrive, FlushRemounts)
{
    auto device = sys.Device('V');
    EXPECT_EQ(DRV_FlushDrive(h), ORV_OK);
    EXPECT_EQ(device->Dismounts(), 1u);
    EXPECT_EQ(device->VolumeQueries(), 1u);
    // A volume lock kept after the flush would shut other users out of the volume.
    EXPECT_FALSE(device->VolumeLocked());
}

TEST_F(OnVirtualDrive, AccessDeniedGoesThroughTheService)
{
    auto device = sys.Device('V');
    device->DenyOpens(ERROR_ACCESS_DENIED, 1);
    {
        // The inner scope ends the service before the last open below, which has to run without
        // one.
        AccessService service(nullptr, AccessService::Mode::Refuse);
        ASSERT_TRUE(service.Listening());
        HDRIVE second = DRV_OpenDrive(kNumber);
        EXPECT_EQ(service.Received(), "\\\\.\\V:");
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(DRV_GetDriveNumber(second), kNumber);
        EXPECT_EQ(DRV_CloseDrive(second), ORV_OK);
    }
    device->DenyOpens(ERROR_ACCESS_DENIED, 1);
    // One open is denied, as before; the null result shows that the open is not recovered without
    // the service.
    EXPECT_EQ(DRV_OpenDrive(kNumber), nullptr);  // no service: stays refused
}

}  // namespace
