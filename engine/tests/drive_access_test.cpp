// Drive handles, the pass-through request, the last-command-error record, the access service
// pipe and the filter's drive hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devio/clock.h"
#include "drive/drive_access.h"
#include "access_service.h"
#include "fake_drive.h"
#include "drive/mmc.h"
#include "orvantix.h"

namespace {

using fake::ScsiCall;
using fake::ScsiReply;
using Bytes = std::vector<uint8_t>;

// Runs the engine's drive calls against a fake drive and a fake filter control device and checks
// what reached them and what came back. The fixture opens the drive at R: for each test; a test
// can script the reply with Answer, send a command, and read the recorded request through Last or
// the error record through LastError. The error record and a drive's hold outlive a single call,
// so tests set up a known state before the step they check. The access tests add a pipe service
// that an open turns to when it is refused. No virtual handle may stay open after a test.
Bytes ExpectedRequest(const Bytes& cdb, uint8_t dataIn, uint32_t length, uint32_t timeout,
                      const Bytes& dataOut)
{
    // The request is one buffer: the 44-byte SCSI_PASS_THROUGH of a 32-bit build, sense data at 48
    // to 71, and the transfer data from 80 on. Bytes not set below are expected to be zero, gaps
    // included.
    Bytes r(80 + length, 0);
    r[0] = 44;
    r[6] = uint8_t(cdb.size());
    r[7] = 24;
    r[8] = dataIn;
    fake::PutLe32(&r[12], length);
    fake::PutLe32(&r[16], timeout);
    fake::PutLe32(&r[20], 80);
    fake::PutLe32(&r[24], 48);
    std::copy(cdb.begin(), cdb.end(), r.begin() + 28);
    // For a read dataOut is empty and the data area must be zero, so the caller's buffer contents
    // must not travel with the request.
    std::copy(dataOut.begin(), dataOut.end(), r.begin() + 80);
    return r;
}

class DriveAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = DRV_OpenDrive(rig.Number());
        ASSERT_NE(h, nullptr);
    }
    // A test that closes h itself has to set it to null, and must close whatever else it opened,
    // or the count below is not zero.
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);
    }
    // Returns a copy made under the lock. At least one command must have been sent before.
    ScsiCall Last()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        return rig.drive->calls.back();
    }
    // The reply is captured by value and given to every command until another Answer replaces it.
    void Answer(ScsiReply reply)
    {
        rig.drive->script = [reply](const ScsiCall&) { return std::optional<ScsiReply>(reply); };
    }
    _COMMANDERRORINFOMATION LastError(uint32_t* packed = nullptr)
    {
        _COMMANDERRORINFOMATION e;
        // Filled with 0xCC first, so a field the call leaves unwritten does not pass for a zero.
        std::memset(&e, 0xCC, sizeof e);
        uint32_t p = DRV_GetLastCommandError(&e);
        if (packed)
            *packed = p;
        return e;
    }

    fake::Rig rig{L'R'};
    HDRIVE h = nullptr;
};

TEST_F(DriveAccess, PassThroughRequestIsByteExact)
{
    uint8_t page[20];
    for (int i = 0; i < 20; ++i)
        page[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(orv::MmcModeSelect10(h, page, sizeof page), ORV_OK);
    // Byte 8 of the command is the parameter length, 20, and the page itself follows at offset 80
    // of the request. The timeout is 30 here, against 180 for the INQUIRY below.
    EXPECT_EQ(Last().request, ExpectedRequest({0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 0, 20, 30,
                                              Bytes(page, page + 20)));

    uint8_t inquiry[36];
    std::memset(inquiry, 0xEE, sizeof inquiry);
    Bytes answer(36);
    for (int i = 0; i < 36; ++i)
        answer[i] = uint8_t(i + 1);
    Answer(ScsiReply::Good(answer));
    ASSERT_EQ(orv::MmcInquiry(h, inquiry), ORV_OK);
    EXPECT_EQ(Last().request, ExpectedRequest({0x12, 0, 0, 0, 36, 0}, 1, 36, 180, {}));
    EXPECT_EQ(Bytes(inquiry, inquiry + 36), answer);  // the data came from offset 80

    ASSERT_EQ(orv::MmcTestUnitReady(h), long(ORV_OK));
    // A command without data still has the direction byte at 1; its length is 0, so the request is
    // exactly 80 bytes.
    EXPECT_EQ(Last().request, ExpectedRequest({0, 0, 0, 0, 0, 0}, 1, 0, 30, {}));
}

TEST_F(DriveAccess, SenseOfAFailedCommandReachesTheCommandRecord)
{
    ScsiReply r = ScsiReply::Check(3, 0x11, 0x05, -1, 24);
    // Bytes 18 to 23 get the values 0xC2 to 0xC7, so that it can be seen where the sense data is
    // cut.
    for (int i = 18; i < 24; ++i)
        r.sense[i] = uint8_t(0xB0 + i);
    Answer(r);
    uint8_t data[2048];
    std::memset(data, 0x77, sizeof data);
    orv::_MMCCOMMAND c = {};
    c.cdb[0] = 0x28;
    c.cdb[8] = 1;
    c.cdbLength = 10;
    c.data = data;
    c.dataLength = sizeof data;
    c.timeout = 180;
    c.direction = 1;
    ASSERT_EQ(orv::SendMmcCommand(h, &c), ORV_ERR_COMMAND_FAILED);
    // The command's own sense field receives all 24 bytes, while the last-error record checked
    // below keeps 18.
    EXPECT_EQ(Bytes(c.sense, c.sense + 24), r.sense);
    // A failed read leaves the caller's buffer as it was.
    EXPECT_EQ(data[0], 0x77);

    uint32_t packed = 0;
    _COMMANDERRORINFOMATION e = LastError(&packed);
    // The packed word is opcode, sense key, additional code and qualifier, one byte each from the
    // top: 0x28, 3, 0x11, 0x05.
    EXPECT_EQ(packed, 0x28031105u);
    EXPECT_EQ(Bytes(e.Cdb, e.Cdb + 16), Bytes(c.cdb, c.cdb + 16));
    EXPECT_EQ(e.CdbLength, 10);
    EXPECT_EQ(Bytes(e.Sense, e.Sense + 18), Bytes(r.sense.begin(), r.sense.begin() + 18));
    EXPECT_EQ(e.SenseLength, 18);  // 24 returned, cut to the record's 18
    // The record pointer is optional; the packed word is returned without it.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x28031105u);
}

TEST_F(DriveAccess, EveryFailureButTrackAndTocProbesReplacesTheLastError)
{
    uint8_t buffer[48];
    Answer(ScsiReply::Check(3, 0x0C, 0x00));
    uint8_t block[2048] = {};
    ASSERT_EQ(orv::MmcWrite10(h, 100, 1, block, sizeof block, 1), ORV_ERR_COMMAND_FAILED);
    const uint32_t write = 0x2A030C00;
    uint32_t packed = 0;
    LastError(&packed);
    ASSERT_EQ(packed, write);

    // Just the pair of a track or TOC read and sense 5/24/00 leaves the record alone. The rows
    // change one part at a time: another additional code, another qualifier, another command. The
    // last row fails in the control request without sense data, so the word holds the opcode 0x35
    // and zeros.
    struct {
        const char* name;
        std::function<unsigned long()> send;
        ScsiReply reply;
        uint32_t expected;  // the packed word afterwards
    } rows[] = {
        {"READ TRACK INFORMATION 5/24/00 keeps it",
         [&] { return orv::MmcReadTrackInformation(h, 1, 5, buffer); },
         ScsiReply::Check(5, 0x24, 0x00), write},
        {"READ TOC 5/24/00 keeps it", [&] { return orv::MmcReadTocPmaAtip(h, 0, 2, 1, buffer, 48); },
         ScsiReply::Check(5, 0x24, 0x00), write},
        {"READ TRACK INFORMATION 5/21/00 replaces it",
         [&] { return orv::MmcReadTrackInformation(h, 1, 5, buffer); },
         ScsiReply::Check(5, 0x21, 0x00), 0x52052100},
        {"READ TOC 5/24/01 replaces it", [&] { return orv::MmcReadTocPmaAtip(h, 0, 0, 1, buffer, 12); },
         ScsiReply::Check(5, 0x24, 0x01), 0x43052401},
        {"MODE SENSE 5/24/00 replaces it", [&] { return orv::MmcModeSense10(h, 5, buffer, 48); },
         ScsiReply::Check(5, 0x24, 0x00), 0x5A052400},
        {"a failed control request replaces it", [&] { return orv::MmcSynchronizeCache(h); },
         [] { ScsiReply x; x.ioctlError = ERROR_IO_DEVICE; return x; }(), 0x35000000},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same write error, since the row before may have replaced it.
        Answer(ScsiReply::Check(3, 0x0C, 0x00));
        ASSERT_EQ(orv::MmcWrite10(h, 100, 1, block, sizeof block, 1), ORV_ERR_COMMAND_FAILED);
        Answer(row.reply);
        // Keeping the old record does not hide the failure: the caller gets the same error code in
        // every row.
        EXPECT_EQ(row.send(), ORV_ERR_COMMAND_FAILED);
        LastError(&packed);
        EXPECT_EQ(packed, row.expected);
    }
}

TEST_F(DriveAccess, GoodStatusWithNothingReturnedIsAFailure)
{
    // The reply has good status and 36 bytes of 0x41 but reports that nothing was returned. If
    // those bytes were copied out, they would show up in the 0xEE buffer.
    ScsiReply empty = ScsiReply::Good(Bytes(36, 0x41));
    empty.nothingReturned = true;
    // Puts a known error into the record, so that the comparison at the end would notice it being
    // cleared or overwritten.
    Answer(ScsiReply::Check(2, 0x3A, 0x00));
    orv::MmcTestUnitReady(h);
    uint32_t before = DRV_GetLastCommandError(nullptr);
    Answer(empty);
    uint8_t inquiry[36];
    std::memset(inquiry, 0xEE, sizeof inquiry);
    // The drive did not reject the command, so the result is ORV_ERR_FAILED and not
    // ORV_ERR_COMMAND_FAILED, and the last-error record stays as it was.
    EXPECT_EQ(orv::MmcInquiry(h, inquiry), ORV_ERR_FAILED);
    EXPECT_EQ(inquiry[0], 0xEE);
    EXPECT_EQ(inquiry[35], 0xEE);
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), before);
}

TEST_F(DriveAccess, OpenBindsTheLetterAndCloseLeavesNothingOpen)
{
    EXPECT_EQ(rig.drive->boundLetter, 'R');
    // R is the 18th letter, and numbers count from 1 for A:.
    EXPECT_EQ(DRV_GetDriveNumber(h), 18);
    HDRIVE second = DRV_OpenDrive(18);
    ASSERT_NE(second, nullptr);
    // One binding comes from the open in SetUp and one from this second open: each open sends the
    // letter to the filter again.
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_DRIVE_LETTER), 2u);
    EXPECT_EQ(DRV_CloseDrive(second), ORV_OK);

    // Valid numbers are 1 to 26, so 0 and 27 test both edges.
    EXPECT_EQ(DRV_OpenDrive(0), nullptr);
    EXPECT_EQ(DRV_OpenDrive(27), nullptr);
    EXPECT_EQ(DRV_OpenDrive(-1), nullptr);
    EXPECT_EQ(DRV_OpenDrive(('Q' - 'A') + 1), nullptr);  // nothing at Q:

    // A handle the engine did not open has no letter in the filter.
    rig.drive->boundLetter = 0;
    HANDLE raw = devio::CreateFileW(rig.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DRV_GetDriveNumber(raw), 0);
    devio::CloseHandle(raw);
    // Put back so that the fixture's own handle finds its letter again when TearDown closes it.
    rig.drive->boundLetter = 'R';
}

TEST_F(DriveAccess, AFailedCloseIsReported)
{
    rig.drive->closeError = ERROR_IO_DEVICE;
    EXPECT_EQ(DRV_CloseDrive(h), ORV_ERR_CLOSE_DRIVE);
    // The handle is not closed again after the reported failure. TearDown still expects no open
    // handle, so the failed close must have given it up.
    h = nullptr;
    rig.drive->closeError = 0;
}

TEST_F(DriveAccess, BadHandlesAndParameters)
{
    for (HDRIVE bad : {HDRIVE(nullptr), HDRIVE(INVALID_HANDLE_VALUE)}) {
        SCOPED_TRACE(bad ? "all ones" : "null");
        EXPECT_EQ(DRV_CloseDrive(bad), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(DRV_FlushDrive(bad), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(DRV_GetDriveNumber(bad), 0);
        EXPECT_EQ(DRV_LockMedia(nullptr, bad, 1, 0x800F), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(DRV_LockMedia(nullptr, bad, 0, 0), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(DRV_EjectMedia(bad, TRUE), ORV_ERR_INVALID_HANDLE);
    }
    // No command reached the drive: bad handles are refused before anything is sent. The lock
    // values 2 and -1 are refused in the same way, since the argument is either 0 or 1.
    EXPECT_EQ(rig.drive->calls.size(), 0u);
    EXPECT_EQ(DRV_LockMedia(nullptr, h, 2, 0x800F), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DRV_LockMedia(nullptr, h, -1, 0x800F), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(rig.drive->calls.size(), 0u);
    // A record pointer of all ones is not written through.
    DRV_GetLastCommandError(reinterpret_cast<_COMMANDERRORINFOMATION*>(INVALID_HANDLE_VALUE));
}

TEST_F(DriveAccess, FlushDismountsAndAsksForTheVolumeAgain)
{
    // With the virtual clock the flush's waiting is counted and takes no real time; the total must
    // be 1000 ms.
    auto clock = std::make_shared<devio::VirtualClock>();
    devio::ScopedClock scoped(clock);
    rig.drive->ioctls.clear();
    EXPECT_EQ(DRV_FlushDrive(h), ORV_OK);
    std::vector<DWORD> volume;
    // The upper 16 bits of a control code hold the device type, and 9 is the file system. This
    // leaves out other requests, such as the letter binding.
    for (DWORD c : rig.drive->ioctls)
        if ((c & 0xFFFF0000u) == 0x00090000u)
            volume.push_back(c);
    // The order matters: lock the volume, dismount it, unlock it. The unlock has to come last so
    // that the volume can be mounted again.
    EXPECT_EQ(volume, (std::vector<DWORD>{0x00090018, 0x00090020, 0x0009001C}));
    EXPECT_EQ(clock->TotalSleptMilliseconds(), 1000u);
    EXPECT_EQ(rig.drive->volumeQueries.load(), 1);
}

TEST_F(DriveAccess, HoldQueryAndReleaseReachTheControlDevice)
{
    const int n = rig.Number();
    // The query gives 2 while the device's state for the drive is 0 and 1 once it is held. A
    // result of 0 means that the device could not answer, as the next two tests show.
    EXPECT_EQ(orv::QueryDriveHold(n), 2);
    EXPECT_EQ(orv::HoldDrive(n), 1);
    EXPECT_EQ(rig.control->state[n], 1);
    EXPECT_EQ(orv::QueryDriveHold(n), 1);

    // A short-lived handle opened during the recording does not end its hold.
    HDRIVE other = DRV_OpenDrive(n);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(DRV_CloseDrive(other), ORV_OK);
    EXPECT_EQ(rig.control->Count(IOCTL_NEXRAPOL_RELEASE_DRIVE), 0u);
    EXPECT_EQ(rig.control->state[n], 1);

    // Closing the recording's handle releases, after binding the letter once more.
    size_t binds = rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_DRIVE_LETTER);
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    EXPECT_EQ(rig.control->Count(IOCTL_NEXRAPOL_RELEASE_DRIVE), 1u);
    EXPECT_EQ(rig.control->state[n], 0);
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_DRIVE_LETTER), binds + 1);

    // A drive that was never held gets no release.
    h = DRV_OpenDrive(n);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    EXPECT_EQ(rig.control->Count(IOCTL_NEXRAPOL_RELEASE_DRIVE), 1u);

    // A hold taken by another process (not by this one) is released by any close, as before.
    rig.control->state[n] = 1;
    h = DRV_OpenDrive(n);
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    EXPECT_EQ(rig.control->Count(IOCTL_NEXRAPOL_RELEASE_DRIVE), 2u);
    for (auto& r : rig.control->requests)
        EXPECT_EQ(r.second, uint32_t(n));
}

TEST_F(DriveAccess, RecordingGoesOnWithoutTheControlDevice)
{
    devio::RemoveDevice(NEXRAPOL_CONTROL_DEVICE_PATH);
    const int n = rig.Number();
    EXPECT_EQ(orv::HoldDrive(n), 0);
    EXPECT_EQ(orv::QueryDriveHold(n), 0);
    // With the device absent this setting counts as done, whereas a device that is present and
    // refuses gives ORV_ERR_FAILED in the next test.
    EXPECT_EQ(DRV_SetAntiDLA(TRUE), ORV_OK);
    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    EXPECT_TRUE(rig.control->requests.empty());
}

TEST_F(DriveAccess, ControlDeviceRefusals)
{
    rig.control->refuse = true;
    EXPECT_EQ(orv::HoldDrive(rig.Number()), 0);
    EXPECT_EQ(orv::QueryDriveHold(rig.Number()), 0);
    EXPECT_EQ(DRV_SetAntiDLA(TRUE), ORV_ERR_FAILED);
    rig.control->refuse = false;
    EXPECT_EQ(DRV_SetAntiDLA(TRUE), ORV_OK);
    EXPECT_EQ(rig.control->antiDla, 1u);
    EXPECT_EQ(DRV_SetAntiDLA(FALSE), ORV_OK);
    EXPECT_EQ(rig.control->antiDla, 0u);
}

TEST_F(DriveAccess, AccessDeniedAsksTheServiceAndOpensOnceMore)
{
    struct {
        const char* name;
        AccessService::Mode mode;
        bool opens;
    } rows[] = {
        {"service grants", AccessService::Mode::Grant, true},
        {"service answers but does not grant", AccessService::Mode::Refuse, false},
        {"service hangs up without a reply", AccessService::Mode::HangUp, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The number is far above the opens made here, so access stays denied until a granting
        // service sets it to 0.
        rig.drive->denyOpens = 1 << 20;
        rig.drive->openAttempts = 0;
        AccessService service([&] { rig.drive->denyOpens = 0; }, row.mode);
        ASSERT_TRUE(service.Listening());
        HDRIVE d = DRV_OpenDrive(rig.Number());
        // Read straight after the open, before another call can change the thread's error value.
        const DWORD error = ::GetLastError();
        EXPECT_EQ(service.Received(), "\\\\.\\R:");
        EXPECT_EQ(d != nullptr, row.opens);
        // One more open after the exchange succeeded, none after a failed exchange.
        EXPECT_EQ(rig.drive->openAttempts.load(), row.mode == AccessService::Mode::HangUp ? 1 : 2);
        if (d)
            EXPECT_EQ(DRV_CloseDrive(d), ORV_OK);
        else
            EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    }
    rig.drive->denyOpens = 0;
}

TEST_F(DriveAccess, AccessServiceCommandsAndAMissingPipe)
{
    rig.drive->denyOpens = 1 << 20;
    rig.drive->openAttempts = 0;
    EXPECT_EQ(DRV_OpenDrive(rig.Number()), nullptr);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Without a pipe there is no exchange and so no second open; the caller sees the original
    // access error.
    EXPECT_EQ(rig.drive->openAttempts.load(), 1);
    EXPECT_EQ(orv::SendAccessServiceCommand("LowerFiltersSet"), ORV_ERR_SERVICE_PIPE);
    rig.drive->denyOpens = 0;

    {
        AccessService service(nullptr, AccessService::Mode::Refuse);
        ASSERT_TRUE(service.Listening());
        // ORV_OK means that the service answered, whatever it answered; a refusal is not reported
        // here.
        EXPECT_EQ(orv::SendAccessServiceCommand("LowerFiltersSet"), ORV_OK);
        EXPECT_EQ(service.Received(), "LowerFiltersSet");  // no terminating zero
    }
    {
        AccessService service(nullptr, AccessService::Mode::HangUp);
        // A pipe that closes without a reply gives ORV_ERR_FAILED, distinct from
        // ORV_ERR_SERVICE_PIPE for a pipe that is not there. The command had already arrived in
        // full.
        EXPECT_EQ(orv::SendAccessServiceCommand("LowerFiltersSet"), ORV_ERR_FAILED);
        EXPECT_EQ(service.Received(), "LowerFiltersSet");
    }
}

}  // namespace
