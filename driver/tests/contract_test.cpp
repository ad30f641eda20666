// One table of the control codes the engine sends, run against the filter driver (on the kernel
// double, a virtual drive behind its port) and against the virtual devices the engine's tests
// use: both must answer with the same Win32 error and the same bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devio/devio.h"
#include "drive/mmc_command.h"
#include "kdouble.h"
#include "nexrapol_ioctl.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive_responder.h"

// Converts a driver's NTSTATUS to the Win32 error a program would see, so the driver's answer can
// be compared with GetLastError from the virtual devices.
extern "C" ULONG WINAPI RtlNtStatusToDosError(LONG status);

using Bytes = std::vector<uint8_t>;

namespace {

const wchar_t kServicePath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\nexrapol";

enum class Step {
    Drive,        // a control code on the drive handle
    Control,      // a control code on the control device
    PassThrough,  // the engine's private pass-through, built by the engine's own builder
    ClassPoll,    // the class driver's media event poll (not compared: it moves the latch)
    EjectButton,  // a press of the drive's eject button (no request)
};

struct Row {
    const char *name;
    Step step;
    uint32_t code;
    Bytes in;           // input, or the CDB of a pass-through
    uint32_t out_size;  // output room, or the data length of a pass-through
    DWORD error;        // what both sides must answer
};

struct Answer {
    DWORD error = 0;
    Bytes out;  // the bytes returned (none on failure)
};

// Builds a DWORD input in little-endian order whatever the host's layout: 5 becomes 05 00 00 00.
Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Returns one block that serves as both input and output: the fixed part up to kData, then room
// for the data. An inquiry of 36 bytes gives kData + 36 bytes. The CDB must fit the command's
// array, as its length is not checked here.
Bytes PassThroughRequest(const Bytes &cdb, uint32_t data_length)
{
    orv::_MMCCOMMAND command{};
    std::memcpy(command.cdb, cdb.data(), cdb.size());
    command.cdbLength = uint32_t(cdb.size());
    command.dataLength = data_length;
    command.timeout = orv::kTimeoutShort;
    // A command without data, such as the lock rows, is sent with the direction to the drive and a
    // length of zero.
    command.direction = data_length ? orv::kDirFromDrive : orv::kDirToDrive;
    Bytes b(orv::spt::kData + data_length, 0);
    orv::BuildPassThroughRequest(command, b.data());
    return b;
}

// GET EVENT STATUS NOTIFICATION, polled (bit 0 of byte 1), asking for the media class (0x10 in
// byte 4) with an allocation length of 8, which matches the 8-byte buffers used on both sides.
const Bytes kGesnMedia = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};

// The filter driver on the kernel double.
class DriverSide {
public:
    // The order matters: the driver is loaded before the port is added, and the top of the stack
    // is looked up only after the add, so that filter_ is the device requests reach first.
    DriverSide()
    {
        kd_reset();
        EXPECT_EQ(0, kd_load_driver(kServicePath));
        control_ = kd_find_device(L"\\Device\\nexrapol");
        port_ = kd_create_port(responder_.Responder(), &responder_);
        EXPECT_EQ(0, kd_add_device(port_));
        filter_ = kd_top(port_);
        // The same detection mode that ModelSide puts in its drive configuration; the detection
        // mode row compares the bytes both sides return for it.
        const uint32_t mode = 2;
        kd_registry_set(port_, L"Classpnp", L"MMCDetectionState", REG_DWORD, &mode, 4);
    }
    ~DriverSide()
    {
        // Rule breaks noted by the kernel double fail the test even if every answer matched. They
        // are reported before the reset.
        for (size_t i = 0; i < kd_violations(); i++)
            ADD_FAILURE() << "kernel double: " << kd_violation(i);
        kd_reset();
    }

    // Declared ahead of responder_, which is constructed from it; members are built in declaration
    // order.
    vdrive::VirtualDrive drive{vdrive::DriveConfig::DvdWriter()};

    Answer Run(const Row &r)
    {
        Answer a;
        if (r.step == Step::EjectButton) {
            drive.PressEjectButton();
            return a;
        }
        if (r.step == Step::ClassPoll) {
            Bytes data(8), sense(18);
            KdSrbSpec desc{};
            desc.cdb = kGesnMedia.data();
            desc.cdb_length = uint32_t(kGesnMedia.size());
            desc.data = data.data();
            desc.data_length = 8;
            desc.direction = KD_DIR_IN;
            desc.sense = sense.data();
            desc.sense_length = 18;
            KdSrbState st{};
            // The poll goes in as an SRB instead of a control code. Only its status is kept, so
            // the event bytes stay out of the comparison.
            a.error = RtlNtStatusToDosError(kd_srb(filter_, &desc, &st).status);
            return a;
        }
        Bytes in = r.step == Step::PassThrough ? PassThroughRequest(r.in, r.out_size) : r.in;
        // A pass-through gets its whole request block back, so the comparison covers the header
        // fields as well as the data.
        uint32_t out_size = r.step == Step::PassThrough ? uint32_t(in.size()) : r.out_size;
        // Both sides start from the same fill. A byte that one side writes and the other only
        // counts as returned then shows up as a difference against 0xEE.
        Bytes out(out_size, 0xEE);
        KdDevice *target = r.step == Step::Control ? control_ : filter_;
        uint32_t code = r.step == Step::PassThrough ? IOCTL_NEXRAPOL_SCSI_PASS_THROUGH : r.code;
        KdResult res = kd_ioctl(target, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                                out.empty() ? nullptr : out.data(), out_size);
        a.error = res.status == 0 ? 0 : RtlNtStatusToDosError(res.status);
        // The reported count is held to the buffer size, so a count that is too large cannot run
        // past the end of the vector.
        if (!a.error)
            a.out.assign(out.begin(), out.begin() + std::min<size_t>(res.information, out.size()));
        return a;
    }

private:
    nxptest::VirtualDriveResponder responder_{drive};
    KdDevice *control_ = nullptr, *port_ = nullptr, *filter_ = nullptr;
};

// The virtual devices behind the device seam.
class ModelSide {
public:
    // Sets up the same starting point as DriverSide: a DVD writer in detection mode 2, here as
    // drive E, and one handle each for the drive and the control device.
    ModelSide()
    {
        vdrive::DriveConfig config = vdrive::DriveConfig::DvdWriter();
        config.detectionMode = 2;
        drive = system_.AddDrive('E', config);
        handle_ = devio::CreateFileW(L"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, handle_);
        control_ = devio::CreateFileW(NEXRAPOL_CONTROL_DEVICE_PATH, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, control_);
    }
    ~ModelSide()
    {
        // Both handles are closed while system_ still exists, since members are destroyed only
        // after this body has run.
        devio::CloseHandle(handle_);
        devio::CloseHandle(control_);
    }

    std::shared_ptr<vdrive::VirtualDrive> drive;

    Answer Run(const Row &r)
    {
        Answer a;
        if (r.step == Step::EjectButton) {
            drive->PressEjectButton();
            return a;
        }
        if (r.step == Step::ClassPoll) {
            Bytes data(8);
            vdrive::ScsiRequest q;
            std::memcpy(q.cdb.data(), kGesnMedia.data(), kGesnMedia.size());
            q.cdbLength = uint8_t(kGesnMedia.size());
            q.direction = vdrive::DataDirection::In;
            q.data = data.data();
            q.dataLength = 8;
            q.timeoutSeconds = 10;
            // The poll bypasses handle_ and enters at the device as a class driver request, the
            // counterpart of the SRB sent on the driver side.
            a.error = system_.Device('E')->ClassRequest(q).win32Error;
            return a;
        }
        Bytes in = r.step == Step::PassThrough ? PassThroughRequest(r.in, r.out_size) : r.in;
        uint32_t out_size = r.step == Step::PassThrough ? uint32_t(in.size()) : r.out_size;
        Bytes out(out_size, 0xEE);
        HANDLE target = r.step == Step::Control ? control_ : handle_;
        uint32_t code = r.step == Step::PassThrough ? IOCTL_NEXRAPOL_SCSI_PASS_THROUGH : r.code;
        DWORD returned = 0;
        BOOL ok = devio::DeviceIoControl(target, code, in.empty() ? nullptr : in.data(), DWORD(in.size()),
                                         out.empty() ? nullptr : out.data(), out_size, &returned, nullptr);
        // The error is read straight after the call, before anything else can change the thread's
        // last error.
        a.error = ok ? 0 : ::GetLastError();
        if (ok)
            a.out.assign(out.begin(), out.begin() + std::min<size_t>(returned, out.size()));
        return a;
    }

private:
    vdrive::VirtualSystem system_;
    HANDLE handle_ = INVALID_HANDLE_VALUE, control_ = INVALID_HANDLE_VALUE;
};

// Runs the table as one continuous session on both sides. Rows build on earlier ones: the letter
// read returns what the first row set, and the eject rows need the monitor, the lock, the button
// press and the poll in that order. Moving or removing a row can change what later rows mean.
TEST(FilterContract, DriverAndVirtualDevicesAnswerAlike)
{
    const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
    // READ(10) of one block at address 16, which is why its row allows 2048 bytes of data.
    const Bytes kRead10 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    // Bit 0 of byte 4 locks the tray; kAllow is the same command with the bit clear.
    const Bytes kPrevent = {0x1E, 0, 0, 0, 1, 0};
    const Bytes kAllow = {0x1E, 0, 0, 0, 0, 0};
    // ERROR_GEN_FAILURE is what STATUS_UNSUCCESSFUL becomes after conversion, the general refusal
    // for missing input or room.
    const DWORD ok = ERROR_SUCCESS, gen = ERROR_GEN_FAILURE, param = ERROR_INVALID_PARAMETER;
    // The error column covers the control code, not the SCSI command: the read without a disc
    // expects success, and the drive's refusal travels in the returned block. Drives are numbered
    // from 1 for A, so 5 is E, while 0 and 27 lie just outside the letters. A state query rejects
    // those, whereas holding drive 99 is accepted.
    const Row rows[] = {
        {"letter E", Step::Drive, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {'E'}, 0, ok},
        {"lower-case letter", Step::Drive, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {'e'}, 0, gen},
        {"letter without input", Step::Drive, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {}, 0, gen},
        {"letter read", Step::Drive, IOCTL_NEXRAPOL_GET_DRIVE_LETTER, {}, 1, ok},
        {"letter without room", Step::Drive, IOCTL_NEXRAPOL_GET_DRIVE_LETTER, {}, 0, gen},
        {"detection mode", Step::Drive, IOCTL_NEXRAPOL_GET_DETECTION_MODE, {}, 4, ok},
        {"detection mode without room", Step::Drive, IOCTL_NEXRAPOL_GET_DETECTION_MODE, {}, 2, gen},
        {"inquiry", Step::PassThrough, 0, kInquiry, 36, ok},
        {"read without a disc", Step::PassThrough, 0, kRead10, 2048, ok},
        {"monitor on as the engine sends it", Step::Drive, IOCTL_NEXRAPOL_SET_EJECT_MONITOR, Le32(1), 1, ok},
        {"lock", Step::PassThrough, 0, kPrevent, 0, ok},
        {"no eject yet", Step::Drive, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, {}, 1, ok},
        {"eject button", Step::EjectButton, 0, {}, 0, ok},
        {"class driver polls", Step::ClassPoll, 0, {}, 0, ok},
        {"eject request without room keeps the latch", Step::Drive, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, {}, 0, gen},
        {"eject request", Step::Drive, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, {}, 1, ok},
        {"eject request read once", Step::Drive, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, {}, 1, ok},
        {"monitor off", Step::Drive, IOCTL_NEXRAPOL_SET_EJECT_MONITOR, Le32(0), 1, ok},
        {"unlock", Step::PassThrough, 0, kAllow, 0, ok},
        {"hold E", Step::Control, IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5), 0, ok},
        {"hold state", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(5), 1, ok},
        {"engine reads while held", Step::PassThrough, 0, kInquiry, 36, ok},
        {"release E", Step::Control, IOCTL_NEXRAPOL_RELEASE_DRIVE, Le32(5), 0, ok},
        {"release state", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(5), 1, ok},
        {"hold of drive 99", Step::Control, IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(99), 0, ok},
        {"release without input", Step::Control, IOCTL_NEXRAPOL_RELEASE_DRIVE, {}, 0, ok},
        {"state of drive 0", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(0), 1, param},
        {"state of drive 27", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(27), 1, param},
        {"state with a short number", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, {5, 0}, 1, param},
        {"state without room", Step::Control, IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(5), 0, gen},
        {"AntiDLA on", Step::Control, IOCTL_NEXRAPOL_SET_ANTIDLA, Le32(1), 1, ok},
        {"AntiDLA 2 changes nothing", Step::Control, IOCTL_NEXRAPOL_SET_ANTIDLA, Le32(2), 1, ok},
        {"AntiDLA without input", Step::Control, IOCTL_NEXRAPOL_SET_ANTIDLA, {}, 1, gen},
        {"AntiDLA off", Step::Control, IOCTL_NEXRAPOL_SET_ANTIDLA, Le32(0), 1, ok},
        {"device count", Step::Control, IOCTL_NEXRAPOL_GET_DEVICE_COUNT, {}, 1, ok},
        {"device count without room", Step::Control, IOCTL_NEXRAPOL_GET_DEVICE_COUNT, {}, 0, gen},
    };
    // Created once, outside the loop, so that state carries over from row to row.
    DriverSide driver;
    ModelSide model;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row runs on both sides before the next begins, which keeps their states in step. A
        // mismatch does not end the loop, and the trace above names the row that caused it.
        Answer d = driver.Run(r), m = model.Run(r);
        EXPECT_EQ(r.error, d.error) << "driver";
        EXPECT_EQ(r.error, m.error) << "virtual devices";
        // The bytes are compared with each other and not with fixed values; the table itself
        // states only the expected error.
        EXPECT_EQ(d.out, m.out);
    }
    // The two drives must have noted the same violations, so a command that reaches one drive in a
    // different form is noticed even if the answers agree. The lists need not be empty.
    EXPECT_EQ(driver.drive.Violations(), model.drive->Violations());
}

} // namespace
