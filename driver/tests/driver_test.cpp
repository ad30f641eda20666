// The driver's kernel glue on the kernel double: objects and numbering, pass-down, the drive-handle
// codes, the engine's pass-through, the eject latch, hiding, removal, power and command tracing.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kdouble.h"
#include "nexrapol_ioctl.h"
#include "nxp_logic.h"
#include "scripted_drive.h"
#include "spt32.h"

using nxptest::BuildSpt;
using nxptest::ScriptedDrive;
using nxptest::ScriptedReply;
using nxptest::Spt;
using Bytes = std::vector<uint8_t>;

namespace {

// Used twice: kd_load_driver hands it to the driver at load, and TraceFixture::SetValue writes the
// trace settings under the same key. Both must name one path, or TRACE_START would not find the
// values a test has set.
const wchar_t kServicePath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\nexrapol";

const int32_t kSuccess = 0;
const int32_t kPending = 0x103;
// Codes with the top bit set do not fit a signed 32-bit literal, so they are cast. That keeps the
// comparisons with KdResult::status between two signed values.
const int32_t kUnsuccessful = int32_t(0xC0000001);
const int32_t kInvalidParameter = int32_t(0xC000000D);
const int32_t kNotSupported = int32_t(0xC00000BB);
const int32_t kIoDeviceError = int32_t(0xC0000185);
const int32_t kInsufficientResources = int32_t(0xC000009A);
const int32_t kNoSuchDevice = int32_t(0xC000000E);
const int32_t kNameNotFound = int32_t(0xC0000034);
const int32_t kAccessDenied = int32_t(0xC0000022);
const int32_t kInvalidDeviceRequest = int32_t(0xC0000010);

// The third flag is one the filter must have cleared when AddDevice returns.
// ThreeDrivesNumberedInOrder masks with all three and expects just the first two, so a leftover
// initializing flag fails the comparison.
const uint32_t kDoDirectIo = 0x10, kDoPowerPagable = 0x2000, kDoDeviceInitializing = 0x80;
const uint32_t kFileDeviceSecureOpen = 0x100;
const uint32_t kRegDword = 4, kRegSz = 1;

// GET EVENT STATUS NOTIFICATION as the class driver polls it: byte 1 asks for an immediate answer,
// 0x10 in byte 4 selects the media class (bit 4), and bytes 7 and 8 give room for 8 bytes, a
// 4-byte header plus one 4-byte event.
const Bytes kGesnMedia = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
// READ(10) of one block at block 16: the address is big-endian in bytes 2 to 5 and the count in
// bytes 7 and 8. Tests pair it with 2048 bytes of data.
const Bytes kRead10 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
const Bytes kTur = {0, 0, 0, 0, 0, 0};
// The allocation length of 36 matches the default data_length of EnginePassThrough, so the reply
// fills the data area exactly.
const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};

// Input of the control codes that take a drive: a 32-bit little-endian number counted from A = 1.
// Drive E is 5 and goes in as {5, 0, 0, 0}.
Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Index i means the same drive in drives, ports and filters for the whole test. The driver's own
// DeviceNumber starts out equal to i but moves down when an earlier drive is removed, so the two
// must not be mixed up.
struct DriverFixture : ::testing::Test {
    KdDevice *control = nullptr;
    ScriptedDrive drives[4];
    KdDevice *ports[4] = {};
    KdDevice *filters[4] = {};

    // kd_reset comes first so that nothing a previous test left in the double is counted here. A
    // fatal failure in SetUp makes gtest skip the test body, which is why the bodies use control
    // without checking it.
    void SetUp() override
    {
        kd_reset();
        ASSERT_EQ(kSuccess, kd_load_driver(kServicePath));
        control = kd_find_device(L"\\Device\\nexrapol");
        ASSERT_NE(nullptr, control);
    }

    // Runs after each test on this fixture and so adds checks no test has to repeat. The pool must
    // hold exactly one allocation, which means that a test that starts a trace has to stop and
    // free it before it ends; a buffer left behind makes the count 2.
    void TearDown() override
    {
        for (size_t i = 0; i < kd_violations(); i++)
            ADD_FAILURE() << "kernel double: " << kd_violation(i);
        EXPECT_EQ(0u, kd_open_handles());
        EXPECT_EQ(0u, kd_pool_bad_tags());
        EXPECT_EQ(1u, kd_pool_outstanding()) << "only the copy of the service path may stay";
    }

    // Fills slots 0 to n - 1, so n may be 4 at most. The ASSERT lines leave just this helper and
    // not the calling test, which then runs on with null entries and a failure already recorded.
    void AddDrives(int n)
    {
        for (int i = 0; i < n; i++) {
            ports[i] = kd_create_port(drives[i].Responder(), &drives[i]);
            ASSERT_EQ(kSuccess, kd_add_device(ports[i]));
            // With the filter attached, the top of the stack is no longer the port itself.
            // AddDevice can return success without attaching, as
            // TwentyEighthDriveRunsWithoutTheFilter shows, so the status alone would not prove
            // that there is a filter.
            filters[i] = kd_top(ports[i]);
            ASSERT_NE(ports[i], filters[i]);
        }
    }

    // Looks straight into the filter's device extension, for state that no control code reports.
    // The extension belongs to the device, so it is asked only of filters that are still attached.
    NxpFilterCore *Core(int i) { return static_cast<NxpFilterCore *>(kd_device_extension(filters[i])); }

    // Goes through the drive's handle and not through the control device, which refuses this code.
    // Hiding works by letter: a drive without one is not reached by HIDE. As a drive-handle
    // request this also sets off the one-time read of MountMode.
    void SetLetter(int i, char letter)
    {
        uint8_t b = uint8_t(letter);
        ASSERT_EQ(kSuccess, kd_ioctl(filters[i], IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &b, 1, nullptr, 0).status);
    }

    // The reply is cut to the smaller of the reported length and the buffer, so a driver reporting
    // too much cannot make the copy run past sink. The result keeps the reported length as it was,
    // for tests that check it.
    KdResult Control(uint32_t code, Bytes in, Bytes *out = nullptr, uint32_t out_length = 0)
    {
        Bytes sink(out_length);
        KdResult r = kd_ioctl(control, code, in.data(), uint32_t(in.size()), sink.data(), out_length);
        if (out)
            *out = Bytes(sink.begin(), sink.begin() + std::min<size_t>(r.information, out_length));
        return r;
    }

    // States seen by the tests: 0 is not held, 2 follows HIDE, 1 follows the first event poll
    // answered for the hidden drive, and 3 follows RELEASE until the class driver has been told.
    // An answer that is not one byte long gives -1, which matches none of them.
    int QueryState(uint32_t drive)
    {
        Bytes out;
        KdResult r = Control(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(drive), &out, 1);
        EXPECT_EQ(kSuccess, r.status);
        return out.size() == 1 ? out[0] : -1;
    }

    int DeviceCount()
    {
        Bytes out;
        EXPECT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_DEVICE_COUNT, {}, &out, 1).status);
        return out.size() == 1 ? out[0] : -1;
    }

    // The engine's pass-through: INQUIRY through the private code; returns the buffer as it came back.
    KdResult EnginePassThrough(KdDevice *device, const Bytes &cdb, Bytes *back, uint32_t code = IOCTL_NEXRAPOL_SCSI_PASS_THROUGH,
                               uint32_t data_length = 36)
    {
        // The remaining Spt fields keep their defaults, which put the data at offset 80 behind the
        // 44-byte record and its sense area. A request for 36 bytes is therefore 116 bytes long.
        Spt s;
        s.cdb = cdb;
        s.data_in = 1;
        s.data_length = data_length;
        Bytes b = BuildSpt(s);
        // A second, zeroed buffer takes the answer. Bytes that did not come back stay 0, and the
        // LUN checks depend on that.
        Bytes out(b.size(), 0);
        KdResult r = kd_ioctl(device, code, b.data(), uint32_t(b.size()), out.data(), uint32_t(out.size()));
        if (back)
            *back = out;
        return r;
    }

    KdResult Srb(int i, const Bytes &cdb, Bytes *data, Bytes *sense, KdSrbState *state, uint8_t function = 0)
    {
        // Without data the pointer is null, the length 0 and the direction none; with data the
        // direction is always in. A test that writes has to fill its own KdSrbSpec. Function 0
        // executes the CDB, and other functions are for the requests that carry no command.
        KdSrbSpec request{};
        request.function = function;
        request.cdb = cdb.data();
        request.cdb_length = uint32_t(cdb.size());
        request.data = data && !data->empty() ? data->data() : nullptr;
        request.data_length = data ? uint32_t(data->size()) : 0;
        request.direction = data && !data->empty() ? KD_DIR_IN : KD_DIR_NONE;
        request.sense = sense && !sense->empty() ? sense->data() : nullptr;
        request.sense_length = sense ? uint32_t(sense->size()) : 0;
        KdSrbState st{};
        KdResult r = kd_srb(filters[i], &request, &st);
        if (state)
            *state = st;
        return r;
    }
};

// ---- Objects ----

TEST_F(DriverFixture, ControlDeviceAndLink)
{
    // The private control codes carry this device type in their upper 16 bits, the place CTL_CODE
    // gives it, as in 0xECD02090.
    EXPECT_EQ(0xECD0u, kd_device_type(control));
    EXPECT_TRUE(kd_device_flags(control) & kDoDirectIo);
    EXPECT_EQ(kFileDeviceSecureOpen, kd_device_characteristics(control));
    ASSERT_NE(nullptr, kd_symlink_target(L"\\DosDevices\\nexrapol"));
    EXPECT_STREQ(L"\\Device\\nexrapol", kd_symlink_target(L"\\DosDevices\\nexrapol"));
    EXPECT_EQ(0, DeviceCount());
}

struct EntryFailure {
    const char *name;
    int fail;            // KD_FAIL_* or 0
    long pool_after;     // -1: no pool failure
    int32_t status;
};

// A plain TEST, since the fixture's SetUp demands a load that succeeds. Each row breaks one step
// of the load, and whatever the earlier steps made has to be undone: no device, no link and no
// pool block may stay, and the status of the failed step has to come back.
TEST(DriverEntry, FailuresLeaveNothingBehind)
{
    EntryFailure rows[] = {
        {"device not created", KD_FAIL_CREATE_DEVICE, -1, kInsufficientResources},
        {"link not created", KD_FAIL_SYMLINK, -1, int32_t(0xC0000035)},
        {"no pool for the service path", 0, 0, kInsufficientResources},
    };
    for (const EntryFailure &r : rows) {
        SCOPED_TRACE(r.name);
        kd_reset();
        if (r.fail)
            kd_fail(r.fail, 1);
        // The value 0 makes the very next allocation fail and -1 switches pool failures off. It is
        // set for each row, so the rows do not depend on their order.
        kd_fail_pool_after(r.pool_after);
        EXPECT_EQ(r.status, kd_load_driver(kServicePath));
        EXPECT_EQ(0u, kd_device_count());
        EXPECT_EQ(nullptr, kd_symlink_target(L"\\DosDevices\\nexrapol"));
        EXPECT_EQ(0u, kd_pool_outstanding());
        EXPECT_EQ(0u, kd_violations()) << kd_violation(0);
    }
}

TEST_F(DriverFixture, ThreeDrivesNumberedInOrder)
{
    AddDrives(3);
    EXPECT_EQ(3, DeviceCount());
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, Core(i)->DeviceNumber);
        EXPECT_EQ(filters[i], kd_attached(ports[i]));
        // The filter takes over the type of the device below it, so that whoever sits on top sees
        // the same kind of device as without the filter.
        EXPECT_EQ(kd_device_type(ports[i]), kd_device_type(filters[i]));
        EXPECT_EQ(kFileDeviceSecureOpen, kd_device_characteristics(filters[i]));
        uint32_t flags = kd_device_flags(filters[i]);
        EXPECT_EQ(kDoDirectIo | kDoPowerPagable, flags & (kDoDirectIo | kDoPowerPagable | kDoDeviceInitializing));
    }
}

// Numbers have no gaps: when number 1 goes, the drive behind it moves from 2 to 1 and the one
// before it keeps 0. Tracing delays this step, see RemovalWhileTracingRenumbersAtTheStop.
TEST_F(DriverFixture, RemovingTheSecondRenumbersTheThird)
{
    AddDrives(3);
    KdResult r = kd_major(filters[1], KD_MJ_PNP, KD_MN_REMOVE_DEVICE);
    EXPECT_EQ(kSuccess, r.status);
    EXPECT_EQ(nullptr, kd_attached(ports[1])) << "detached";
    EXPECT_EQ(2u + 4u, kd_device_count()) << "control, two filters and three ports remain";
    EXPECT_EQ(2, DeviceCount());
    EXPECT_EQ(0, Core(0)->DeviceNumber);
    EXPECT_EQ(1, Core(2)->DeviceNumber);
    // The remove went down to the drive's own device.
    ASSERT_EQ(1u, kd_port_log_count(ports[1]));
    EXPECT_EQ(KD_MJ_PNP, kd_port_log(ports[1], 0)->major);
    EXPECT_EQ(KD_MN_REMOVE_DEVICE, kd_port_log(ports[1], 0)->minor);

    // The number shows in the engine's pass-through.
    Bytes back;
    ASSERT_EQ(kSuccess, EnginePassThrough(filters[2], kInquiry, &back).status);
    EXPECT_EQ(1, back[NXP_SPT_LUN]);
}

// A failed AddDevice may use up nothing: the device count is compared with the one taken after the
// port was made, and the drive count stays 0. With the attach failing, the filter device already
// exists and has to be deleted again.
TEST_F(DriverFixture, AddDeviceFailures)
{
    kd_fail(KD_FAIL_ATTACH, 1);
    ports[0] = kd_create_port(nullptr, nullptr);
    size_t devices = kd_device_count();
    EXPECT_EQ(kNoSuchDevice, kd_add_device(ports[0]));
    EXPECT_EQ(devices, kd_device_count());
    EXPECT_EQ(0, DeviceCount());
    kd_fail(KD_FAIL_ATTACH, 0);
    kd_fail(KD_FAIL_CREATE_DEVICE, 1);
    EXPECT_EQ(kInsufficientResources, kd_add_device(ports[0]));
    EXPECT_EQ(devices, kd_device_count());
    kd_fail(KD_FAIL_CREATE_DEVICE, 0);
    // The same port is added once more, to show that two failures left nothing on it that would
    // stand in the way of a good attempt.
    EXPECT_EQ(kSuccess, kd_add_device(ports[0]));
    EXPECT_EQ(1, DeviceCount());
}

// With the table full, AddDevice still returns success but attaches nothing, so the stack's top is
// the port itself. An error status from a filter's AddDevice would keep Windows from starting the
// drive at all.
TEST_F(DriverFixture, TwentyEighthDriveRunsWithoutTheFilter)
{
    // One scripted drive answers for all the ports, as the fixture has just four and no command is
    // sent here.
    ScriptedDrive spare;
    for (int i = 0; i < NXP_MAX_DEVICES; i++)
        ASSERT_EQ(kSuccess, kd_add_device(kd_create_port(spare.Responder(), &spare)));
    KdDevice *extra = kd_create_port(spare.Responder(), &spare);
    EXPECT_EQ(kSuccess, kd_add_device(extra));
    EXPECT_EQ(extra, kd_top(extra));
    EXPECT_EQ(NXP_MAX_DEVICES, DeviceCount());
}

// ---- The control device's own requests ----

TEST_F(DriverFixture, ControlDeviceRefusesWhatItDoesNotServe)
{
    // Create and close have to succeed, or no handle could be opened. Reads belong to the trace
    // and fail as long as there is no buffer. The rest gets kNotSupported with a length of 0,
    // including PNP and power requests, which have no device below to go to.
    struct Row {
        const char *name;
        uint8_t major, minor;
        int32_t status;
    } rows[] = {
        {"create", KD_MJ_CREATE, 0, kSuccess},
        {"close", KD_MJ_CLOSE, 0, kSuccess},
        {"read without a trace", KD_MJ_READ, 0, kUnsuccessful},
        {"write", KD_MJ_WRITE, 0, kNotSupported},
        {"shutdown", KD_MJ_SHUTDOWN, 0, kNotSupported},
        {"internal control", KD_MJ_SCSI, 0, kNotSupported},
        {"pnp", KD_MJ_PNP, KD_MN_START_DEVICE, kNotSupported},
        {"pnp remove", KD_MJ_PNP, KD_MN_REMOVE_DEVICE, kNotSupported},
        {"power", KD_MJ_POWER, KD_MN_SET_POWER, kNotSupported},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KdResult res = kd_major(control, r.major, r.minor);
        EXPECT_EQ(r.status, res.status);
        EXPECT_EQ(0u, res.information);
    }
    // Three kinds of code end the same way: one with the private device type but unknown, one that
    // is valid only on a drive's handle, and a standard SCSI pass-through, as the control device
    // has no drive behind it.
    EXPECT_EQ(kNotSupported, Control(0xECD02090u, {1, 2, 3, 4}).status);
    EXPECT_EQ(kNotSupported, Control(IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {'E'}).status);
    EXPECT_EQ(kNotSupported, Control(0x4D004u, Bytes(80)).status);
    EXPECT_NE(nullptr, kd_find_device(L"\\Device\\nexrapol")) << "a refused remove deletes nothing";
}

// ---- Pass-down ----

TEST_F(DriverFixture, OtherRequestsPassDownUnchanged)
{
    AddDrives(1);
    // The port answers with an error that the filter would hardly make up itself. Getting it back
    // proves that the status came from below. The port answers PNP with success whatever is set
    // here, hence the exception in the check.
    kd_port_set_other_status(ports[0], kInvalidDeviceRequest, 0);
    struct Row {
        const char *name;
        uint8_t major, minor;
    } majors[] = {
        {"create", KD_MJ_CREATE, 0}, {"close", KD_MJ_CLOSE, 0}, {"read", KD_MJ_READ, 0},
        {"write", KD_MJ_WRITE, 0},   {"shutdown", KD_MJ_SHUTDOWN, 0}, {"pnp start", KD_MJ_PNP, KD_MN_START_DEVICE},
    };
    for (const Row &r : majors) {
        SCOPED_TRACE(r.name);
        size_t before = kd_port_log_count(ports[0]);
        KdResult res = kd_major(filters[0], r.major, r.minor);
        // A fatal check, because the lines after it read the log entry at this index.
        ASSERT_EQ(before + 1, kd_port_log_count(ports[0]));
        EXPECT_EQ(r.major, kd_port_log(ports[0], before)->major);
        EXPECT_EQ(r.minor, kd_port_log(ports[0], before)->minor);
        EXPECT_EQ(r.major == KD_MJ_PNP ? kSuccess : kInvalidDeviceRequest, res.status);
    }

    struct Code {
        const char *name;
        uint32_t code;
    } codes[] = {
        {"storage query", 0x2D1400u}, {"cdrom read toc", 0x24000u}, {"standard get address", 0x41018u},
        {"standard pass-through", 0x4D004u}, {"unknown device type", 0x12345678u},
    };
    for (const Code &c : codes) {
        SCOPED_TRACE(c.name);
        Spt s;
        s.cdb = kInquiry;
        s.data_length = 36;
        Bytes in = BuildSpt(s);
        size_t before = kd_port_log_count(ports[0]);
        kd_ioctl(filters[0], c.code, in.data(), uint32_t(in.size()), nullptr, 0);
        ASSERT_EQ(before + 1, kd_port_log_count(ports[0]));
        const KdPortRecord *rec = kd_port_log(ports[0], before);
        EXPECT_EQ(c.code, rec->code);
        // Minor 0 shows that the filter left the stack location alone. The engine's alias arrives
        // with minor 1 instead, as checked in EnginePassThroughReachesTheDriveAsTheStandardCode.
        EXPECT_EQ(0, rec->minor);
        EXPECT_EQ(in.size(), rec->in_length);
        EXPECT_EQ(0, std::memcmp(in.data(), rec->in_bytes, sizeof rec->in_bytes));
    }

    Bytes data(2048), sense(18);
    drives[0].replies[0x28] = ScriptedReply{0, Bytes(2048, 0x5A), {}};
    KdSrbState st{};
    // Taken only now, since the pass-through among the codes above has already put a command into
    // the drive's log.
    size_t seen = drives[0].seen.size();
    KdResult res = Srb(0, kRead10, &data, &sense, &st);
    EXPECT_EQ(kSuccess, res.status);
    EXPECT_EQ(Bytes(2048, 0x5A), data);
    EXPECT_EQ(2048u, st.data_length);
    ASSERT_EQ(seen + 1, drives[0].seen.size());
    EXPECT_EQ(kRead10, drives[0].seen.back().cdb);
    EXPECT_EQ(KD_SRC_SRB, drives[0].seen.back().source);
}

// A driver that watches completions has to pass the pending mark up itself, or the I/O manager
// does not finish the request properly. The two requests cover both ways through the filter: a
// read that is merely passed on and an alias whose completion writes the device number.
TEST_F(DriverFixture, PendingAnswersComeBackMarked)
{
    AddDrives(1);
    kd_port_set_pending(ports[0], 1);
    KdRequest *plain = kd_major_begin(filters[0], KD_MJ_READ, 0, nullptr, 0);
    Spt s;
    s.cdb = kInquiry;
    s.data_length = 36;
    Bytes in = BuildSpt(s);
    Bytes out(in.size());
    KdRequest *alias = kd_ioctl_begin(filters[0], IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, in.data(), uint32_t(in.size()),
                                      out.data(), uint32_t(out.size()), 0);
    EXPECT_FALSE(kd_request_done(plain));
    EXPECT_FALSE(kd_request_done(alias));
    EXPECT_EQ(2u, kd_port_complete(ports[0]));
    KdResult r1, r2;
    kd_request_end(plain, &r1, nullptr);
    kd_request_end(alias, &r2, nullptr);
    EXPECT_TRUE(r1.returned_pending);
    EXPECT_TRUE(r1.pending_marked);
    EXPECT_TRUE(r2.returned_pending);
    EXPECT_TRUE(r2.pending_marked);
    EXPECT_EQ(kSuccess, r2.status);
    EXPECT_EQ(0, out[NXP_SPT_LUN]);
}

// ---- Drive-handle codes ----

TEST_F(DriverFixture, PrivateCodesAnsweredHere)
{
    // The rows run in order on one filter and build on each other: 'E' from the first row has to
    // survive the two refused attempts, so that the fourth row can read it back. Output buffers
    // are prefilled, and just the bytes reported as returned are compared.
    AddDrives(1);
    struct Row {
        const char *name;
        uint32_t code;
        Bytes in;
        uint32_t out_length;
        int32_t status;
        Bytes out;
    } rows[] = {
        {"letter E", IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {'E'}, 0, kSuccess, {}},
        {"lower case refused", IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {'f'}, 0, kUnsuccessful, {}},
        {"no input refused", IOCTL_NEXRAPOL_SET_DRIVE_LETTER, {}, 0, kUnsuccessful, {}},
        {"letter kept", IOCTL_NEXRAPOL_GET_DRIVE_LETTER, {}, 4, kSuccess, {'E'}},
        {"letter without room", IOCTL_NEXRAPOL_GET_DRIVE_LETTER, {}, 0, kUnsuccessful, {}},
        {"monitor on as the engine sends it", IOCTL_NEXRAPOL_SET_EJECT_MONITOR, {1, 0, 0, 0}, 1, kSuccess, {}},
        {"no eject yet", IOCTL_NEXRAPOL_GET_EJECT_REQUEST, {}, 1, kSuccess, {0}},
        {"unknown ECD0 code", 0xECD0E0A4u, {1}, 4, kNotSupported, {}},
        {"control-device code", IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5), 0, kNotSupported, {}},
        {"trace code", IOCTL_NEXRAPOL_TRACE_START, {}, 0, kNotSupported, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes out(r.out_length, 0xEE);
        KdResult res = kd_ioctl(filters[0], r.code, r.in.data(), uint32_t(r.in.size()), out.data(), r.out_length);
        EXPECT_EQ(r.status, res.status);
        EXPECT_EQ(r.out.size(), res.information);
        EXPECT_EQ(r.out, Bytes(out.begin(), out.begin() + std::min<size_t>(res.information, out.size())));
    }
    // The monitor row sends four bytes with a one-byte output buffer; what counts is that the
    // first byte switched the monitor on.
    EXPECT_EQ(1, Core(0)->EjectMonitor);
    EXPECT_EQ(0u, kd_port_log_count(ports[0])) << "private codes never go down";
}

// Goes through the lookup step by step: no subkey, a subkey without the value, then the value
// itself. Both misses give kNameNotFound, so a caller cannot tell them apart, and leave the buffer
// untouched.
TEST_F(DriverFixture, DetectionModeFromTheDeviceKey)
{
    AddDrives(1);
    uint32_t two = 2;
    auto query = [&](uint32_t out_length, Bytes *out) {
        Bytes b(out_length, 0xEE);
        KdResult r = kd_ioctl(filters[0], IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, b.data(), out_length);
        *out = b;
        return r;
    };
    Bytes out;
    KdResult r = query(4, &out);
    EXPECT_EQ(kNameNotFound, r.status) << "no Classpnp subkey";
    EXPECT_EQ(Bytes(4, 0xEE), out);

    kd_registry_set(ports[0], L"Classpnp", L"Other", kRegDword, &two, 4);
    r = query(4, &out);
    EXPECT_EQ(kNameNotFound, r.status) << "no value";
    EXPECT_EQ(0u, r.information);

    kd_registry_set(ports[0], L"Classpnp", L"MMCDetectionState", kRegDword, &two, 4);
    r = query(4, &out);
    EXPECT_EQ(kSuccess, r.status);
    EXPECT_EQ(4u, r.information);
    EXPECT_EQ(Le32(2), out);

    // The value is a 32-bit number, so three bytes have no room for it and the request is refused,
    // not answered in part.
    EXPECT_EQ(kUnsuccessful, query(3, &out).status);
    // IRQL 2 is DISPATCH_LEVEL, where registry calls are not allowed. The handler has to notice
    // this before it opens a key; the double would otherwise have a violation to report in
    // TearDown.
    kd_set_irql(2);
    EXPECT_EQ(kUnsuccessful, query(4, &out).status) << "no registry above PASSIVE_LEVEL";
    kd_set_irql(0);
    kd_registry_device_key(ports[0], 0);
    EXPECT_EQ(kNameNotFound, query(4, &out).status);
}

TEST_F(DriverFixture, DetectionModeOfAnotherTypeIsRefused)
{
    AddDrives(1);
    // The string is one digit and its terminator, two 16-bit characters and so 4 bytes, the same
    // size as a DWORD. Nothing but the registry type can give it away, and a check of the length
    // would let it through.
    kd_registry_set(ports[0], L"Classpnp", L"MMCDetectionState", kRegSz, L"2", 4);
    Bytes out(4, 0xEE);
    KdResult r = kd_ioctl(filters[0], IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, out.data(), 4);
    EXPECT_NE(kSuccess, r.status);
    EXPECT_EQ(Bytes(4, 0xEE), out);
}

// Follows the engine's INQUIRY all the way down and back. The private code becomes the standard
// one with minor 1, the record itself is not altered on the way down, and the device number is put
// into the LUN field once the drive has answered. The third drive is used because its number, 2,
// cannot be mistaken for a field nobody wrote.
TEST_F(DriverFixture, EnginePassThroughReachesTheDriveAsTheStandardCode)
{
    AddDrives(3);
    Bytes inquiry(36, 0);
    inquiry[0] = 5;
    std::memcpy(&inquiry[8], "VIRTUAL CDRW    ", 16);
    drives[2].replies[0x12] = ScriptedReply{0, inquiry, {}};

    Spt s;
    s.cdb = kInquiry;
    s.data_length = 36;
    Bytes in = BuildSpt(s);
    Bytes back(in.size());
    KdResult r = kd_ioctl(filters[2], IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, in.data(), uint32_t(in.size()), back.data(),
                          uint32_t(back.size()));
    ASSERT_EQ(kSuccess, r.status);
    ASSERT_EQ(1u, kd_port_log_count(ports[2]));
    const KdPortRecord *rec = kd_port_log(ports[2], 0);
    EXPECT_EQ(0x4D004u, rec->code);
    EXPECT_EQ(1, rec->minor);
    EXPECT_EQ(0, std::memcmp(in.data(), rec->in_bytes, sizeof rec->in_bytes)) << "the record goes down as sent";
    ASSERT_EQ(1u, drives[2].seen.size());
    EXPECT_EQ(kInquiry, drives[2].seen[0].cdb);
    EXPECT_EQ(KD_SRC_PASS_THROUGH, drives[2].seen[0].source);
    // The drive's log keeps the code the request was first sent with, which is how a test can tell
    // the engine's commands from those of other programs even after the code has been changed.
    EXPECT_EQ(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, drives[2].seen[0].origin_code);
    EXPECT_EQ(2, back[NXP_SPT_LUN]) << "the device number in the LUN";
    // The data area runs from 80 to 116, which is the 36 bytes asked for.
    EXPECT_EQ(inquiry, Bytes(back.begin() + 80, back.begin() + 116));
    EXPECT_EQ(36u, nxptest::GetLe32(&back[NXP_SPT_DATA_LENGTH]));
}

// The pass-through has a test of its own, because it needs a valid record; these aliases carry
// none in this test.
TEST_F(DriverFixture, EveryAliasGoesDownAsItsStandardCode)
{
    AddDrives(1);
    const uint32_t aliases[] = {
        IOCTL_NEXRAPOL_SCSI_MINIPORT, IOCTL_NEXRAPOL_IDE_PASS_THROUGH, IOCTL_NEXRAPOL_SCSI_GET_INQUIRY_DATA,
        IOCTL_NEXRAPOL_SCSI_GET_CAPABILITIES, IOCTL_NEXRAPOL_SCSI_GET_ADDRESS, IOCTL_NEXRAPOL_SCSI_RESCAN_BUS,
        IOCTL_NEXRAPOL_SCSI_GET_DUMP_POINTERS, IOCTL_NEXRAPOL_SCSI_FREE_DUMP_POINTERS,
    };
    for (uint32_t code : aliases) {
        SCOPED_TRACE(code);
        size_t before = kd_port_log_count(ports[0]);
        Bytes out(64);
        EXPECT_EQ(kSuccess, kd_ioctl(filters[0], code, nullptr, 0, out.data(), 64).status);
        ASSERT_EQ(before + 1, kd_port_log_count(ports[0]));
        // The lower 16 bits, which hold function, method and access, stay as they are, and the
        // upper half is replaced by device type 4. An alias ending in 1018 has to arrive as
        // 0x41018.
        EXPECT_EQ((code & 0xFFFFu) | 0x40000u, kd_port_log(ports[0], before)->code);
    }
}

// The filter checks offsets and lengths itself before it passes a record on. The buffer of most
// rows is 116 bytes: 4096 bytes of data at 80 would end at 4176, and 64 bytes of sense at 100
// would end at 164. A record length of 56 is that of the 64-bit structure, where 44 is wanted.
TEST_F(DriverFixture, ShortAndLyingPassThroughsAreRefused)
{
    AddDrives(1);
    struct Row {
        const char *name;
        Spt spt;
        uint32_t in_length;
    } rows[] = {
        {"record cut short", {kInquiry, 1, 0}, 40},
        {"data larger than the buffer", {kInquiry, 1, 4096, 80, 32, 48, 44, 116}, 116},
        {"data offset past the buffer", {kInquiry, 1, 36, 200, 32, 48, 44, 116}, 116},
        {"sense past the buffer", {kInquiry, 1, 36, 80, 64, 100, 44, 116}, 116},
        {"no CDB", {{}, 1, 0}, 80},
        {"wrong record length", {kInquiry, 1, 36, 80, 32, 48, 56, 116}, 116},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = BuildSpt(r.spt);
        // Makes sure that the vector holds at least in_length bytes, since the call reads and
        // writes that many whatever BuildSpt returned.
        b.resize(std::max<size_t>(b.size(), r.in_length));
        KdResult res = kd_ioctl(filters[0], IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, b.data(), r.in_length, b.data(),
                                r.in_length);
        EXPECT_EQ(kInvalidParameter, res.status);
        EXPECT_EQ(0u, res.information);
    }
    EXPECT_EQ(kInvalidParameter, kd_ioctl(filters[0], IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, nullptr, 0, nullptr, 0).status);
    EXPECT_EQ(0u, kd_port_log_count(ports[0])) << "nothing refused reaches the drive";
}

// The number may be written only into a record that really came back. The second drive is used, so
// that 1 means written and 0 means left alone.
TEST_F(DriverFixture, OnlyASuccessfulAliasGetsTheDeviceNumber)
{
    AddDrives(2);
    struct Row {
        const char *name;
        int32_t status;
        uint32_t information;
        uint8_t lun;
    } rows[] = {
        {"success", kSuccess, 64, 1},
        {"success cut before the record", kSuccess, 18, 0},
        {"warning with data", int32_t(0x80000005), 64, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The LUN of the record sits at 18: the record starts at 16, with the path at 16 and the
        // target at 17. A reported length of 18 covers bytes 0 to 17 and ends just before it. The
        // warning status returns all 64 bytes but is not a success, so nothing is written there
        // either.
        kd_port_set_other_status(ports[1], r.status, r.information);
        // SCSI_ADAPTER_BUS_INFO as the port returns it: one bus, one unit, its record at 16.
        Bytes out(64, 0);
        out[0] = 1, out[4] = 1, out[8] = 16;
        // The port is set up with a status and a length but no data, so the structure is handed in
        // as input and comes back through the shared system buffer of a buffered control code.
        Bytes in = out;
        KdResult res = kd_ioctl(filters[1], IOCTL_NEXRAPOL_SCSI_GET_INQUIRY_DATA, in.data(), 64, out.data(), 64);
        EXPECT_EQ(r.status, res.status);
        EXPECT_EQ(r.lun, out[18]);
    }
}

// The context is needed just to write the number at completion. Losing that is less harmful than
// failing the engine's command, so the request goes down anyway; the drive's number is 1, and the
// 0 read back shows that the number was left out.
TEST_F(DriverFixture, AliasWithoutMemoryForItsContextStillGoesDown)
{
    AddDrives(2);
    kd_fail_pool_after(0);
    Bytes back;
    EXPECT_EQ(kSuccess, EnginePassThrough(filters[1], kInquiry, &back).status);
    EXPECT_EQ(1u, kd_port_log_count(ports[1]));
    EXPECT_EQ(0, back[NXP_SPT_LUN]) << "without context no number is written";
}

// ---- Eject latch ----

struct LatchCase {
    const char *name;
    uint8_t monitor;
    Bytes event;
    uint8_t scsi_status;
    uint8_t latch;
};

// Byte 4 of the reply is the event code: 1 is an eject request, 2 is new media. It is compared as
// a whole byte, so 0x81 does not count as 1. The latch also needs the monitor on, a poll that
// succeeded and a reply long enough to contain the event.
TEST_F(DriverFixture, EjectLatchFromEventPolls)
{
    AddDrives(1);
    LatchCase rows[] = {
        {"eject request watched", 1, {0, 6, 4, 0x10, 1, 0, 0, 0}, 0, 1},
        {"not watched", 0, {0, 6, 4, 0x10, 1, 0, 0, 0}, 0, 0},
        {"upper bits set", 1, {0, 6, 4, 0x10, 0x81, 0, 0, 0}, 0, 0},
        {"new media", 1, {0, 6, 4, 0x10, 2, 0, 0, 0}, 0, 0},
        {"failed poll", 1, {0, 6, 4, 0x10, 1, 0, 0, 0}, 2, 0},
        {"header only returned", 1, {0, 6, 4, 0x10}, 0, 0},
    };
    for (const LatchCase &r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t m = r.monitor;
        ASSERT_EQ(kSuccess, kd_ioctl(filters[0], IOCTL_NEXRAPOL_SET_EJECT_MONITOR, &m, 1, nullptr, 0).status);
        drives[0].replies[0x4A] = ScriptedReply{r.scsi_status, r.event, r.scsi_status ? Bytes{0x70, 0, 2} : Bytes{}};
        Bytes data(8), sense(18);
        Srb(0, kGesnMedia, &data, &sense, nullptr);
        uint8_t latch = 0xEE;
        KdResult q = kd_ioctl(filters[0], IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, &latch, 1);
        EXPECT_EQ(kSuccess, q.status);
        EXPECT_EQ(r.latch, latch);
        // Reading takes the request away, so one press of the button is reported once. This also
        // empties the latch for the next row.
        q = kd_ioctl(filters[0], IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, &latch, 1);
        EXPECT_EQ(0, latch) << "read and cleared";
    }
}

// The event is known only when the drive has answered. While the poll waits in the port the latch
// has to stay 0, and it is set by the completion, which must keep the pending mark as well.
TEST_F(DriverFixture, EjectLatchFromAPendingPoll)
{
    AddDrives(1);
    uint8_t on = 1;
    kd_ioctl(filters[0], IOCTL_NEXRAPOL_SET_EJECT_MONITOR, &on, 1, nullptr, 0);
    drives[0].replies[0x4A] = ScriptedReply{0, {0, 6, 4, 0x10, 1, 0, 0, 0}, {}};
    kd_port_set_pending(ports[0], 1);
    Bytes data(8);
    KdSrbSpec request{0, kGesnMedia.data(), 10, data.data(), 8, KD_DIR_IN, nullptr, 0, 0};
    KdRequest *req = kd_srb_begin(filters[0], &request);
    EXPECT_EQ(0, Core(0)->EjectLatch);
    kd_port_complete(ports[0]);
    KdResult r;
    kd_request_end(req, &r, nullptr);
    EXPECT_TRUE(r.returned_pending);
    EXPECT_TRUE(r.pending_marked);
    EXPECT_EQ(1, Core(0)->EjectLatch);
}

// ---- Hiding ----

TEST_F(DriverFixture, HiddenDriveAnswersTheClassDriverWithoutTheDrive)
{
    // Two drives, of which only the second gets a letter and is hidden. The first shows at the end
    // that a hold touches no other drive.
    AddDrives(2);
    SetLetter(1, 'E');
    ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5)).status);
    EXPECT_EQ(2, QueryState(5));

    Bytes data(8, 0xEE), sense(18, 0xEE);
    KdSrbState st{};
    KdResult r = Srb(1, kGesnMedia, &data, &sense, &st);
    EXPECT_EQ(kSuccess, r.status);
    // The first poll after HIDE gets event 3, media removal, which lets the class driver drop what
    // it has mounted. That answer moves the state from 2 to 1, and later polls report event 0, no
    // change.
    EXPECT_EQ((Bytes{0, 6, 4, 0, 3, 0, 0, 0}), data);
    EXPECT_EQ(8u, r.information);
    EXPECT_EQ(8u, st.data_length);
    EXPECT_EQ(1, st.srb_status);
    EXPECT_EQ(1, QueryState(5));

    r = Srb(1, kGesnMedia, &data, &sense, &st);
    EXPECT_EQ((Bytes{0, 6, 4, 0, 0, 0, 0, 0}), data);

    Bytes block(2048, 0xEE);
    r = Srb(1, kRead10, &block, &sense, &st);
    EXPECT_EQ(kIoDeviceError, r.status);
    // 0x84 is SRB_STATUS_ERROR (4) with the bit for valid autosense (0x80). The sense then says
    // not ready (key 2), medium not present (0x3A), as from an empty drive, and the caller's data
    // buffer is left alone.
    EXPECT_EQ(0x84, st.srb_status);
    EXPECT_EQ(2, st.scsi_status);
    EXPECT_EQ(0u, st.data_length);
    EXPECT_EQ(0x70, sense[0]);
    EXPECT_EQ(2, sense[2]);
    EXPECT_EQ(0x3A, sense[12]);
    EXPECT_EQ(Bytes(2048, 0xEE), block);

    EXPECT_EQ(0u, kd_port_log_count(ports[1])) << "nothing reached the hidden drive";
    EXPECT_EQ(0, QueryState(4)) << "other drives are not held";

    // The engine's own commands still reach it, and the standard one of others does not.
    Bytes back;
    EXPECT_EQ(kSuccess, EnginePassThrough(filters[1], kRead10, &back, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, 2048).status);
    ASSERT_EQ(1u, drives[1].seen.size());
    EXPECT_EQ(kIoDeviceError, EnginePassThrough(filters[1], kRead10, &back, 0x4D004u, 2048).status);
    // This request succeeds and yet does not reach the drive: the count of seen commands is still
    // 1 two lines below, and that one was the engine's read.
    EXPECT_EQ(kSuccess, EnginePassThrough(filters[1], kTur, &back, 0x4D004u, 0).status);
    EXPECT_EQ(kNotSupported, kd_ioctl(filters[1], 0x41018u, nullptr, 0, nullptr, 0).status);
    EXPECT_EQ(1u, drives[1].seen.size());
    EXPECT_EQ(1, QueryState(5));

    // The first drive has no letter and is never hidden.
    EXPECT_EQ(kSuccess, Srb(0, kRead10, &block, &sense, &st).status);
}

// Requests that only manage the queue or flush carry no command the filter could answer for the
// drive, so they go down even while it is hidden. They do not count as the first poll either, and
// the state stays 2.
TEST_F(DriverFixture, HiddenDriveLetsQueueAndShutdownRequestsThrough)
{
    AddDrives(1);
    SetLetter(0, 'D');
    Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(4));
    const uint8_t functions[] = {0x07 /* shutdown */, 0x08 /* flush */, 0x11 /* release queue */, 0x16 /* flush queue */};
    for (uint8_t f : functions) {
        SCOPED_TRACE(int(f));
        size_t before = kd_port_log_count(ports[0]);
        KdResult r = Srb(0, {}, nullptr, nullptr, nullptr, f);
        EXPECT_EQ(kSuccess, r.status);
        ASSERT_EQ(before + 1, kd_port_log_count(ports[0]));
        EXPECT_EQ(f, kd_port_log(ports[0], before)->srb_function);
    }
    EXPECT_EQ(2, QueryState(4)) << "only commands are answered";
    EXPECT_EQ(filters[0], kd_top(ports[0])) << "shutdown leaves the filter in place";
    EXPECT_EQ(1, DeviceCount());
}

// After RELEASE the class driver still believes the drive is empty. One unit attention tells it
// that a medium may have come in; the state returns to 0 only when that message has been
// delivered, and the next command goes to the drive.
TEST_F(DriverFixture, ReleaseAnnouncesTheMediumOnce)
{
    AddDrives(1);
    SetLetter(0, 'E');
    Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5));
    Control(IOCTL_NEXRAPOL_RELEASE_DRIVE, Le32(5));
    EXPECT_EQ(3, QueryState(5));

    // The additional sense code is at byte 12, so a buffer of 12 bytes ends just before it. The
    // command fails without sense and the release stays pending; otherwise the announcement would
    // be used up on a caller that could not read it.
    Bytes sense(12, 0xEE);
    KdSrbState st{};
    EXPECT_EQ(kIoDeviceError, Srb(0, kTur, nullptr, &sense, &st).status);
    EXPECT_EQ(Bytes(12, 0xEE), sense) << "too small for the unit attention";
    EXPECT_EQ(3, QueryState(5));

    sense.assign(18, 0xEE);
    EXPECT_EQ(kIoDeviceError, Srb(0, kTur, nullptr, &sense, &st).status);
    // 0xC4 is the 0x84 of a hidden drive's error plus 0x40, the bit for a frozen queue. Key 6 with
    // code 0x28 is a unit attention: the medium may have changed.
    EXPECT_EQ(0xC4, st.srb_status);
    EXPECT_EQ(6, sense[2]);
    EXPECT_EQ(0x28, sense[12]);
    EXPECT_EQ(0, QueryState(5));
    EXPECT_EQ(0u, kd_port_log_count(ports[0]));
    EXPECT_EQ(kSuccess, Srb(0, kTur, nullptr, &sense, &st).status);
    EXPECT_EQ(1u, kd_port_log_count(ports[0]));
}

// RELEASE puts even a drive that was not hidden into state 3. The engine's own commands leave it
// there, because they tell the class driver nothing, while a standard control request from anyone
// else ends it.
TEST_F(DriverFixture, ReleaseEndsOnOthersControlRequestsNotOnTheEngines)
{
    AddDrives(1);
    SetLetter(0, 'E');
    Control(IOCTL_NEXRAPOL_RELEASE_DRIVE, Le32(5));
    Bytes back;
    EXPECT_EQ(kSuccess, EnginePassThrough(filters[0], kInquiry, &back).status);
    EXPECT_EQ(3, QueryState(5)) << "the engine's alias leaves the release pending";
    EXPECT_EQ(kSuccess, kd_ioctl(filters[0], 0x41018u, nullptr, 0, nullptr, 0).status);
    EXPECT_EQ(0, QueryState(5));
}

// Without a mapping the filter cannot write the event. It reports success with 0 bytes, which
// reads as nothing new, and does not touch the buffer.
TEST_F(DriverFixture, HiddenEventPollWhoseDataCannotBeMapped)
{
    AddDrives(1);
    SetLetter(0, 'E');
    Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5));
    kd_fail(KD_FAIL_MDL_MAP, 1);
    Bytes data(8, 0xEE);
    KdSrbState st{};
    KdResult r = Srb(0, kGesnMedia, &data, nullptr, &st);
    kd_fail(KD_FAIL_MDL_MAP, 0);
    EXPECT_EQ(kSuccess, r.status);
    EXPECT_EQ(0u, st.data_length);
    EXPECT_EQ(Bytes(8, 0xEE), data);
}

// Drive numbers run from 1 for A to 26 for Z, so 27 is the first one out of range. QUERY reports a
// bad number; HIDE and RELEASE still return success for 99 and for missing input, and a caller
// learns nothing from their status.
TEST_F(DriverFixture, QueryOfAnImpossibleDrive)
{
    Bytes out;
    EXPECT_EQ(kInvalidParameter, Control(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(27), &out, 1).status);
    EXPECT_EQ(kInvalidParameter, Control(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(0x7FFFFFFF), &out, 1).status);
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, Le32(5), &out, 0).status);
    EXPECT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(99)).status);
    EXPECT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_RELEASE_DRIVE, {}).status);
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_GET_DEVICE_COUNT, {}, &out, 0).status);
}

// ---- Removal ----

TEST_F(DriverFixture, RemovalClearsTheHold)
{
    // The hold is kept by letter in the driver's global state and not in the filter. If removal
    // did not clear it, the next drive to get the letter G would start out hidden.
    AddDrives(1);
    SetLetter(0, 'G');
    Control(IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(7));
    EXPECT_EQ(kSuccess, kd_major(filters[0], KD_MJ_PNP, KD_MN_REMOVE_DEVICE).status);
    EXPECT_EQ(0, QueryState(7));
    EXPECT_EQ(0, DeviceCount());
}

TEST_F(DriverFixture, RemovalWaitsForRequestsInFlight)
{
    AddDrives(1);
    uint8_t on = 1;
    kd_ioctl(filters[0], IOCTL_NEXRAPOL_SET_EJECT_MONITOR, &on, 1, nullptr, 0);
    drives[0].replies[0x4A] = ScriptedReply{0, {0, 6, 4, 0x10, 1, 0, 0, 0}, {}};
    // Pending is switched on for the poll alone and off again below, so that the remove is not
    // held up in the port as well. The monitor is on, so the completion of the poll has work to do
    // in the filter that the remove would delete.
    kd_port_set_pending(ports[0], 1);
    Bytes data(8);
    KdSrbSpec request{0, kGesnMedia.data(), 10, data.data(), 8, KD_DIR_IN, nullptr, 0, 0};
    KdRequest *poll = kd_srb_begin(filters[0], &request);
    kd_port_set_pending(ports[0], 0);

    std::atomic<bool> removed{false};
    std::atomic<int32_t> remove_status{-1};
    KdDevice *filter = filters[0];
    std::thread remover([&] {
        remove_status = kd_major(filter, KD_MJ_PNP, KD_MN_REMOVE_DEVICE).status;
        removed = true;
    });
    // Gives the other thread time to get as far as it can. The port's log still holds one entry,
    // the poll: the remove may not go down before the filter is empty. Completing the poll lets
    // both finish.
    Sleep(100);
    EXPECT_FALSE(removed) << "the filter went while a poll was still inside it";
    EXPECT_EQ(1u, kd_port_log_count(ports[0]));
    EXPECT_EQ(kd_attached(ports[0]), filter);
    kd_port_complete(ports[0]);
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(kSuccess, remove_status.load());
    KdResult r;
    kd_request_end(poll, &r, nullptr);
    EXPECT_EQ(kSuccess, r.status);
    EXPECT_EQ(nullptr, kd_attached(ports[0]));
}

// ---- Power ----

TEST_F(DriverFixture, PowerGoesDownWithThePowerCall)
{
    AddDrives(1);
    // Older Windows versions hold back the next power request until each driver has called
    // PoStartNextPowerIrp, and they want power requests sent on with PoCallDriver. So one start is
    // counted here besides the usual look at the port's log.
    KdResult r = kd_major(filters[0], KD_MJ_POWER, KD_MN_SET_POWER);
    EXPECT_EQ(kSuccess, r.status);
    EXPECT_EQ(1u, kd_power_starts());
    ASSERT_EQ(1u, kd_port_log_count(ports[0]));
    EXPECT_EQ(KD_MJ_POWER, kd_port_log(ports[0], 0)->major);
    EXPECT_EQ(KD_MN_SET_POWER, kd_port_log(ports[0], 0)->minor);
}

// ---- Device queries ----

TEST_F(DriverFixture, DeviceProperty)
{
    AddDrives(2);
    const char name[] = "VIRTUAL DRIVE";
    kd_set_property(ports[1], 1, name, sizeof name);
    // The request is 12 bytes: the device number at 0 and the property at 4. The reply puts the
    // length at 8 and the data from 12 on, so this name of 14 bytes with its terminator gives 26
    // bytes.
    Bytes in(12, 0);
    in[0] = 1;
    in[4] = 1;
    Bytes out;
    KdResult r = Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, in, &out, 64);
    EXPECT_EQ(kSuccess, r.status);
    ASSERT_EQ(12u + sizeof name, r.information);
    EXPECT_EQ(sizeof name, nxptest::GetLe32(&out[8]));
    EXPECT_EQ(0, std::memcmp(&out[12], name, sizeof name));

    // 16 bytes leave room for 4 of the 14. The name is not cut short: the header alone comes back,
    // with length 0 and success, the same answer as for a property the drive does not have.
    r = Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, in, &out, 16);
    EXPECT_EQ(kSuccess, r.status) << "too small: no data";
    EXPECT_EQ(12u, r.information);
    EXPECT_EQ(0u, nxptest::GetLe32(&out[8]));

    in[0] = 0;
    r = Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, in, &out, 64);
    EXPECT_EQ(12u, r.information) << "property the drive lacks";
    // Two drives have the numbers 0 and 1, so 2 is the first that does not exist. Unlike a missing
    // property this is an error, and so are an output buffer shorter than the 12-byte header and
    // input that ends before the property.
    in[0] = 2;
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, in, &out, 64).status);
    in[0] = 1;
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, in, &out, 11).status);
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, {1}, &out, 64).status)
        << "no property id";
}

TEST_F(DriverFixture, RegisterInterfaceOnlyForKernelCallers)
{
    AddDrives(1);
    // The record holds a 32-bit address: place the GUID low.
    void *low = nullptr;
    // An address given to VirtualAlloc may be taken already, so the loop tries one every 16 MB
    // until one works. All of them lie below 4 GiB and fit the 32-bit field at offset 4 of the
    // request.
    for (uintptr_t a = 0x20000000; !low && a < 0x70000000; a += 0x01000000)
        low = VirtualAlloc(reinterpret_cast<void *>(a), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(nullptr, low);
    ASSERT_LT(reinterpret_cast<uintptr_t>(low), uintptr_t(0x100000000ull));
    static const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(low, guid, 16);

    Bytes in(8, 0);
    nxptest::PutLe32(in, 4, uint32_t(reinterpret_cast<uintptr_t>(low)));
    Bytes out(64, 0);
    KdResult r;
    // The last argument tells the double whether the caller is in user mode (0) or in the kernel
    // (1). The input is the same both times, so the refusal can come just from the caller's mode.
    kd_request_end(kd_ioctl_begin(control, IOCTL_NEXRAPOL_REGISTER_DEVICE_INTERFACE, in.data(), 8, out.data(), 64, 0),
                   &r, nullptr);
    EXPECT_EQ(kAccessDenied, r.status) << "a user-mode pointer cannot be probed here";

    kd_request_end(kd_ioctl_begin(control, IOCTL_NEXRAPOL_REGISTER_DEVICE_INTERFACE, in.data(), 8, out.data(), 64, 1),
                   &r, nullptr);
    EXPECT_EQ(kSuccess, r.status);
    std::string link(reinterpret_cast<char *>(&out[8]), size_t(r.information - 8));
    // The link comes back as narrow characters from offset 8 on. It ends with the first field of
    // the GUID, whose bytes 78 56 34 12 are the little-endian form of 12345678.
    EXPECT_EQ("\\??\\KDPORT#0#12345678", link);

    kd_fail(KD_FAIL_REGISTER_INTERFACE, 1);
    out.assign(64, 0xEE);
    kd_request_end(kd_ioctl_begin(control, IOCTL_NEXRAPOL_REGISTER_DEVICE_INTERFACE, in.data(), 8, out.data(), 64, 1),
                   &r, nullptr);
    EXPECT_EQ(kSuccess, r.status);
    // 8 bytes of header and the terminator of an empty string. The call itself reports success, so
    // a caller has to look at the string to see that the registration failed.
    EXPECT_EQ(9u, r.information);
    EXPECT_EQ(0, out[8]);
    VirtualFree(low, 0, MEM_RELEASE);
}

// ---- AntiDLA switch ----

TEST_F(DriverFixture, AntiDlaSwitchTakesOneAndZeroOnly)
{
    // The rows share one driver, and each starts from the switch as the last one left it. Only the
    // first byte counts, as {0, 7} shows. Values other than 0 and 1 return success and change
    // nothing, while missing input is an error.
    struct Row {
        const char *name;
        Bytes in;
        int32_t status;
        bool on;
    } rows[] = {
        {"on", {1}, kSuccess, true},
        {"another value changes nothing", {2}, kSuccess, true},
        {"no input", {}, kUnsuccessful, true},
        {"off", {0, 7}, kSuccess, false},
        {"off again", {0}, kSuccess, false},
        {"0FFh changes nothing", {0xFF}, kSuccess, false},
    };
    auto *core = static_cast<NxpGlobal *>(kd_device_extension(control));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes out;
        KdResult res = Control(IOCTL_NEXRAPOL_SET_ANTIDLA, r.in, &out, 1);
        EXPECT_EQ(r.status, res.status);
        EXPECT_EQ(0u, res.information);
        EXPECT_EQ(r.on, (core->ModeFlags & NXP_MODE_ANTIDLA) != 0);
    }
}

// ---- MountMode and the system's mount reads ----

const wchar_t kProductKey[] = L"\\REGISTRY\\MACHINE\\SOFTWARE\\VORANTE\\Quorvane";

// The value is looked up on the first drive-handle request that finds it and then not again. If it
// is missing or has the wrong type, the read flag stays clear. Bit 0 can switch the mode on but
// not off, so an earlier switch by control code holds even against a value of 0.
TEST_F(DriverFixture, MountModeReadOnceFromTheProductKey)
{
    // 6 is 110 in binary: not zero, yet with bit 0 clear. It tells a test of the bit from a test
    // for any value at all.
    const uint32_t on = 1, off = 0, other = 6;
    struct Row {
        const char *name;
        const wchar_t *value;    // nullptr: the key alone; empty: no key
        uint32_t type;
        const uint32_t *data;
        bool control_on;          // AntiDLA switched on by the control code first
        bool antidla, read;
    } rows[] = {
        {"no key", L"", kRegDword, nullptr, false, false, false},
        {"key without the value", nullptr, kRegDword, nullptr, false, false, false},
        {"value of another type", L"MountMode", kRegSz, &on, false, false, false},
        {"bit 0 set", L"MountMode", kRegDword, &on, false, true, true},
        {"bit 0 clear", L"MountMode", kRegDword, &other, false, false, true},
        {"0 does not switch off the control code's on", L"MountMode", kRegDword, &off, true, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs a driver that has not read the value yet, so the one from SetUp is thrown
        // away and loaded anew. That invalidates control and the drive's devices, which is why
        // both are fetched again.
        kd_reset();
        ASSERT_EQ(kSuccess, kd_load_driver(kServicePath));
        control = kd_find_device(L"\\Device\\nexrapol");
        AddDrives(1);
        if (!r.value || *r.value)
            kd_registry_machine_set(kProductKey, r.value, r.type, r.data, r.data ? 4 : 0);
        if (r.control_on)
            Control(IOCTL_NEXRAPOL_SET_ANTIDLA, {1});
        auto *core = static_cast<NxpGlobal *>(kd_device_extension(control));
        SetLetter(0, 'E');  // a drive-handle request reads the value
        EXPECT_EQ(r.antidla, (core->ModeFlags & NXP_MODE_ANTIDLA) != 0);
        EXPECT_EQ(r.read, (core->ModeFlags & NXP_MODE_REGISTRY_READ) != 0);
        EXPECT_EQ(0u, kd_open_handles());
    }
    // Read once: a later value is not seen until the driver starts again.
    Control(IOCTL_NEXRAPOL_SET_ANTIDLA, {0});
    // This goes on with the driver of the last row, which has to be one that read the value. The
    // switch is off now and the key says on; it stays off, because the read flag is set.
    kd_registry_machine_set(kProductKey, L"MountMode", kRegDword, &on, 4);
    auto *core = static_cast<NxpGlobal *>(kd_device_extension(control));
    SetLetter(0, 'E');
    EXPECT_FALSE(core->ModeFlags & NXP_MODE_ANTIDLA);
}

// A Logical Volume Integrity Descriptor of the engine (UDF 1.02) in block 0 of a mount read.
Bytes MountReadData()
{
    // 0x10000 bytes are 32 blocks of 2048, the size of the mount read. Everything behind the first
    // block is filled with 0x5A, so that a change outside the descriptor shows up.
    Bytes data(0x10000, 0x5A);
    Bytes b(2048, 0);
    b[0] = 9;
    b[2] = 2;
    b[6] = 1;
    // The descriptor length its tag covers: one partition puts the implementation use area at 80 +
    // 4 + 4 = 88, its 46 bytes end at 134, and without the 16 bytes of the tag 118 remain. The
    // identifier starts at 89, behind one byte of flags.
    b[10] = 118;
    b[72] = 1;
    b[76] = 46;
    std::memcpy(&b[89], "*ORVANTIX02000001", 17);
    std::copy(b.begin(), b.end(), data.begin());
    return data;
}

// The identifier is changed only if all conditions hold: the mode is on, the read is for 32
// blocks, and both the requesting and the current process are the system's. Each row but the first
// two breaks at least one of them and has to see the disc as it is. The way the read arrives, as
// an SRB or a pass-through, makes no difference.
TEST_F(DriverFixture, SystemMountReadsSeeAnotherIdentifier)
{
    AddDrives(1);
    SetLetter(0, 'E');
    drives[0].replies[0x28] = ScriptedReply{0, MountReadData(), {}};
    void *system = kd_process("System");
    void *user = kd_process("explorer.exe");
    const Bytes read64x32 = {0x28, 0, 0, 0, 0, 64, 0, 0, 32, 0};
    const Bytes read64x16 = {0x28, 0, 0, 0, 0, 64, 0, 0, 16, 0};
    struct Row {
        const char *name;
        bool antidla;
        void *requestor, *current;
        const Bytes *cdb;
        bool pass_through;
        bool changed;
    } rows[] = {
        {"the system's mount read", true, system, system, &read64x32, false, true},
        {"the same through a pass-through", true, system, system, &read64x32, true, true},
        {"AntiDLA off", false, system, system, &read64x32, false, false},
        {"a user program", true, user, user, &read64x32, false, false},
        {"a user program's pass-through", true, user, user, &read64x32, true, false},
        {"requested by a user program in the system's context", true, user, system, &read64x32, false, false},
        {"no requestor", true, nullptr, system, &read64x32, false, false},
        {"16 blocks", true, system, system, &read64x16, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Control(IOCTL_NEXRAPOL_SET_ANTIDLA, {uint8_t(r.antidla ? 1 : 0)});
        kd_set_requestor(r.requestor);
        kd_set_current_process(r.current);
        // The block count in byte 8 of the CDB times 2048: 65536 bytes for 32 blocks and 32768 for
        // 16.
        const uint32_t length = (*r.cdb)[8] * 2048u;
        Bytes data;
        if (r.pass_through) {
            Spt s;
            s.cdb = *r.cdb;
            s.data_length = length;
            Bytes b = BuildSpt(s);
            Bytes out(b.size(), 0);
            ASSERT_EQ(kSuccess, kd_ioctl(filters[0], 0x4D004u, b.data(), uint32_t(b.size()), out.data(),
                                         uint32_t(out.size()))
                                    .status);
            data.assign(out.begin() + 80, out.end());
        } else {
            data.assign(length, 0);
            Bytes sense(18);
            KdSrbState st{};
            ASSERT_EQ(kSuccess, Srb(0, *r.cdb, &data, &sense, &st).status);
        }
        // Both are put back before the checks, as one of them may leave the test early.
        kd_set_requestor(nullptr);
        kd_set_current_process(nullptr);
        ASSERT_GE(data.size(), 120u);
        const std::string id(data.begin() + 89, data.begin() + 89 + 17);
        if (r.changed) {
            EXPECT_EQ(std::string("*Prassi") + std::string(10, '\0'), id);
            // The checksum of a UDF tag is the sum of its 16 bytes modulo 256, leaving out byte 4,
            // where it is stored. After the change it has to be right, or the file system would
            // reject the descriptor.
            unsigned sum = 0;
            for (int i = 0; i < 16; i++)
                sum += i == 4 ? 0 : data[i];
            EXPECT_EQ(uint8_t(sum), data[4]) << "tag checksum";
        } else {
            EXPECT_EQ("*ORVANTIX02000001", id);
        }
        EXPECT_EQ(0x5A, data[2048]) << "other blocks untouched";
    }
    // A pass-through whose data lies outside its buffer is left alone (and refused below).
    Control(IOCTL_NEXRAPOL_SET_ANTIDLA, {1});
    kd_set_requestor(system);
    kd_set_current_process(system);
    Spt lying;
    lying.cdb = read64x32;
    lying.data_length = 0x10000;
    // The buffer of 0x10050 bytes is what an honest request would need, 80 bytes and 64 KiB of
    // data. Only the offset is wrong, and it points past the end. If the filter followed it to
    // look for a descriptor, it would read memory that is not part of the request.
    lying.data_offset = 0x20000;
    lying.buffer_size = 0x10050;
    Bytes b = BuildSpt(lying);
    Bytes out(b.size(), 0);
    EXPECT_NE(kSuccess, kd_ioctl(filters[0], 0x4D004u, b.data(), uint32_t(b.size()), out.data(), uint32_t(out.size()))
                            .status);
    kd_set_requestor(nullptr);
    kd_set_current_process(nullptr);
}

// ---- The kernel double itself ----

TEST(KernelDouble, SeesTheRuleBreaks)
{
    // The other tests trust the double to notice broken kernel rules. Here each case breaks one on
    // purpose and has to leave a message containing the expected text; a double that stayed silent
    // would make the check in TearDown worthless.
    for (size_t i = 0; i < kd_rule_cases(); i++) {
        kd_reset();
        const char *expected = nullptr;
        const char *name = kd_rule_case_run(i, &expected);
        SCOPED_TRACE(name);
        bool seen = false;
        for (size_t v = 0; v < kd_violations(); v++)
            seen = seen || std::strstr(kd_violation(v), expected) != nullptr;
        EXPECT_TRUE(seen) << "expected \"" << expected << "\", first seen: \"" << kd_violation(0) << "\"";
    }
    kd_reset();
}

// ---- Races with a second processor ----

// The device queries look a filter device up by number while PNP removes it: the device and
// its drive's own device must stay alive for the whole call.
TEST_F(DriverFixture, DeviceQueriesRaceRemoval)
{
    const int kRounds = 3000;
    void *low = nullptr;
    for (uintptr_t a = 0x20000000; !low && a < 0x70000000; a += 0x01000000)
        low = VirtualAlloc(reinterpret_cast<void *>(a), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(nullptr, low);
    std::memset(low, 0x11, 16);

    std::atomic<bool> stop{false};
    std::atomic<int> found{0}, attempts{0};
    std::thread asker([&] {
        // Device number 0 and property 1. There is at most one drive at a time, so 0 is the number
        // it has whenever it exists.
        Bytes property(12, 0);
        property[4] = 1;
        Bytes iface(8, 0);
        nxptest::PutLe32(iface, 4, uint32_t(reinterpret_cast<uintptr_t>(low)));
        for (unsigned i = 0; !stop; i++) {
            attempts++;
            Bytes out(64, 0);
            KdResult r;
            // Takes turns between the two queries that look a device up by its number, so that
            // both lookups meet a removal. A failure status is fine here, because the drive is
            // often gone.
            if (i & 1)
                kd_request_end(kd_ioctl_begin(control, IOCTL_NEXRAPOL_REGISTER_DEVICE_INTERFACE, iface.data(), 8,
                                              out.data(), 64, 1),
                               &r, nullptr);
            else
                r = kd_ioctl(control, IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY, property.data(), 12, out.data(), 64);
            if (r.status == kSuccess)
                found++;
        }
    });
    const char name[] = "VANISHING DRIVE";
    for (int i = 0; i < kRounds; i++) {
        KdDevice *port = kd_create_port(nullptr, nullptr);
        // Makes the port's device disappear with its removal, like a drive that was unplugged. A
        // query that kept only the filter alive would then go on to a device that no longer
        // exists.
        kd_port_set_gone_on_remove(port, 1);
        kd_set_property(port, 1, name, sizeof name);
        ASSERT_EQ(kSuccess, kd_add_device(port));
        // Remove while the other thread's next query is on its way.
        const int before = attempts.load();
        // The counter goes up before each query is sent. A change therefore means that a query has
        // just begun, and the remove below starts while it may still be running.
        while (attempts.load() == before)
            std::this_thread::yield();
        ASSERT_EQ(kSuccess, kd_major(kd_top(port), KD_MJ_PNP, KD_MN_REMOVE_DEVICE).status);
        ASSERT_FALSE(kd_device_alive(port)) << "the vanished drive's device went with its filter";
        // Violations pile up in the double, so the first one ends the loop; TearDown reports it.
        if (kd_violations())
            break;
    }
    stop = true;
    asker.join();
    // Without this, the test would also pass if no query ever met a living device and nothing had
    // been raced.
    EXPECT_GT(found.load(), 0) << "the queries found the device at times";
    EXPECT_EQ(0, DeviceCount());
    VirtualFree(low, 0, MEM_RELEASE);
}

// HIDE and RELEASE store a drive's state while the class driver's requests move it on: no
// store may be lost.
TEST_F(DriverFixture, HoldAndReleaseRaceTheClassDriver)
{
    const int kRounds = 50000;
    AddDrives(1);
    SetLetter(0, 'E');
    auto *core = static_cast<NxpGlobal *>(kd_device_extension(control));
    // The three counters carry the round number. The main thread prepares the state and the code
    // and then raises go; the holder answers with armed, sends its request and raises done. The
    // code is stored before go, so the holder cannot pick up that of the previous round.
    std::atomic<int> go{0}, armed{0}, done{0};
    std::atomic<uint32_t> code{0};
    // Both threads spin into each round together, so that the requests overlap in time.
    // Sweeps the moment of the store across the other thread's request, from well before to
    // well after: positive delays the store, negative the request.
    auto delay = [](int round) { return (round * 7919) % 8000 - 4000; };
    // Comparing for equality works because no counter gets ahead: the next round begins only after
    // done. The yield every 4096 turns lets the other thread run if both share one processor.
    auto await = [](std::atomic<int> &flag, int round) {
        for (unsigned spin = 1; flag.load() != round; spin++)
            if (spin % 4096 == 0)
                std::this_thread::yield();
    };
    std::thread holder([&] {
        for (int round = 1; round <= kRounds; round++) {
            await(go, round);
            armed.store(round);
            // Round 1 gives 7919 - 4000 = 3919, so the holder waits; round 50 gives 3950 - 4000 =
            // -50, and the main thread waits 50 turns instead. The volatile counter keeps the
            // compiler from dropping the empty loop.
            for (volatile int spin = 0; spin < delay(round); spin = spin + 1)
                ;
            Control(code.load(), Le32(5));
            done.store(round);
        }
    });
    int lost_release = 0, lost_hide = 0;
    Bytes data(2048), sense(18);
    KdSrbState st{};
    for (int round = 1; round <= kRounds; round++) {
        const bool release = round & 1;
        // Release round: hidden drive, a READ from above against RELEASE; the drive must end
        // in state 3. Hide round: released drive, an event poll against HIDE; never state 0.
        core->HideStates[5] = release ? NXP_HIDE_HIDDEN : NXP_HIDE_RELEASING;
        code.store(release ? IOCTL_NEXRAPOL_RELEASE_DRIVE : IOCTL_NEXRAPOL_HIDE_DRIVE);
        go.store(round);
        await(armed, round);
        for (volatile int spin = 0; spin < -delay(round); spin = spin + 1)
            ;
        if (release)
            Srb(0, kRead10, &data, &sense, &st);
        else
            Srb(0, kGesnMedia, &data, &sense, &st);
        await(done, round);
        // Read only when both requests have finished: the SRB above has returned and done has been
        // reached. Anything earlier would see a state that is still moving.
        const uint8_t state = core->HideStates[5];
        if (release && state != NXP_HIDE_RELEASING)
            lost_release++;
        // Both results are right for a hide. If HIDE comes after the poll, its fresh state stands;
        // if it comes first, the poll already moves the drive on to the next state. Any other
        // value means that HIDE was overwritten.
        if (!release && state != NXP_HIDE_HIDDEN && state != NXP_HIDE_REQUESTED)
            lost_hide++;
    }
    holder.join();
    EXPECT_EQ(0, lost_release);
    EXPECT_EQ(0, lost_hide);
    EXPECT_EQ(0u, kd_port_log_count(ports[0])) << "a held or releasing drive answered nothing itself";
}

} // namespace

// ---- CDB tracing ----

namespace {

const int32_t kBufferTooSmall = int32_t(0xC0000023);
const int32_t kTypeMismatch = int32_t(0xC0000024);

// One record of the trace buffer, read back by the fields a reader uses.
struct TraceRecord {
    size_t at;
    uint8_t device;
    std::string image;
    Bytes cdb;
    uint8_t srb_status, scsi_status;
    Bytes sense;
    uint8_t kind;
    uint32_t size, function, transfer, copied;
    int32_t status;
    uint64_t start, end;
    Bytes data;
};

uint64_t Le64(const uint8_t *p)
{
    return uint64_t(nxptest::GetLe32(p)) | uint64_t(nxptest::GetLe32(p + 4)) << 32;
}

// Walks the records from the start by magic and size, as a reader does.
std::vector<TraceRecord> WalkTrace(const Bytes &buf)
{
    std::vector<TraceRecord> out;
    size_t at = 0;
    // The walk ends at the first place without the magic or with fewer than 120 bytes left. The
    // tail behind the last record is too short for another one and ends it in the same way.
    while (at + 120 <= buf.size() && std::memcmp(&buf[at], "KVTRACE_CDB_", 12) == 0) {
        const uint8_t *p = &buf[at];
        TraceRecord r;
        r.at = at;
        r.device = p[12];
        r.image = std::string(reinterpret_cast<const char *>(p + 13), strnlen(reinterpret_cast<const char *>(p + 13), 25));
        EXPECT_EQ(0, p[38]);
        // The lengths stored in the record are limited to their fields, 16 bytes for the command
        // and 24 for the sense, so that a damaged record cannot lead the copy into its neighbours.
        r.cdb = Bytes(p + 39, p + 39 + std::min<uint8_t>(p[55], 16));
        r.srb_status = p[56];
        r.scsi_status = p[57];
        r.sense = Bytes(p + 58, p + 58 + std::min<uint8_t>(p[82], 24));
        r.kind = p[83];
        r.size = nxptest::GetLe32(p + 84);
        r.function = nxptest::GetLe32(p + 88);
        r.transfer = nxptest::GetLe32(p + 92);
        r.copied = nxptest::GetLe32(p + 96);
        r.status = int32_t(nxptest::GetLe32(p + 100));
        r.start = Le64(p + 104);
        r.end = Le64(p + 112);
        // The smallest record is 128 bytes, the header rounded up to 16. A size of 0 would keep
        // the loop at the same place for ever, and one past the end would read outside the buffer,
        // so the walk stops here with a failure.
        if (r.size < 128 || r.size % 16 || at + r.size > buf.size()) {
            ADD_FAILURE() << "record at " << at << " has size " << r.size;
            break;
        }
        EXPECT_LE(120 + r.copied, r.size);
        r.data = Bytes(p + 120, p + 120 + std::min<uint32_t>(r.copied, r.size - 120));
        out.push_back(r);
        at += r.size;
    }
    return out;
}

struct TraceFixture : DriverFixture {
    // Just writes the registry. The driver reads these values when a trace starts, so a change
    // made while one is running shows at the next TRACE_START.
    void Settings(uint32_t type, uint32_t method, uint32_t io, uint32_t log)
    {
        SetValue(L"TraceType", type);
        SetValue(L"TraceMethod", method);
        SetValue(L"TraceIOLength", io);
        SetValue(L"TraceLogLength", log);
    }
    void SetValue(const wchar_t *name, uint32_t v) { kd_registry_machine_set(kServicePath, name, kRegDword, &v, 4); }

    int32_t Code(uint32_t code) { return Control(code, {}).status; }

    struct Status {
        uint32_t active, size, write, wrapped;
    };
    // The reply is four 32-bit numbers. The resize fills a short reply with zeros, so that
    // decoding it stays inside the buffer and the failed status check tells the story.
    Status TraceStatus()
    {
        Bytes out;
        EXPECT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_TRACE_STATUS, {}, &out, 16).status);
        out.resize(16);
        return {nxptest::GetLe32(&out[0]), nxptest::GetLe32(&out[4]), nxptest::GetLe32(&out[8]),
                nxptest::GetLe32(&out[12])};
    }

    // The driver keeps the read position between calls, so successive reads return successive
    // parts of the buffer. The result is cut to the reported length.
    KdResult Read(Bytes *out, uint32_t length)
    {
        Bytes buf(length, 0xEE);
        KdResult r;
        kd_request_end(kd_major_begin(control, KD_MJ_READ, 0, buf.data(), length), &r, nullptr);
        *out = Bytes(buf.begin(), buf.begin() + std::min<uint64_t>(r.information, length));
        return r;
    }

    // Stops the trace and reads the whole buffer.
    std::vector<TraceRecord> StopAndWalk()
    {
        // The stop has to come first, since a running trace refuses to be read. The whole buffer
        // is wanted in one read, which works with the read position at 0; after a partial read the
        // count would fall short of st.size. The buffer stays allocated, and the caller has to
        // free it.
        EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
        Status st = TraceStatus();
        Bytes all;
        EXPECT_EQ(kSuccess, Read(&all, st.size).status);
        EXPECT_EQ(st.size, all.size());
        return WalkTrace(all);
    }

    // One byte for each drive, in the order of the device numbers: {0, 0, 1} traces the third
    // drive alone. Fewer bytes than drives are refused.
    void TraceFlags(Bytes flags) { ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_SET_TRACE_FLAGS, flags).status); }

    // A standard pass-through of another program (buffered), returned as it came back.
    KdResult OtherPassThrough(int i, const Spt &s, Bytes *back = nullptr)
    {
        // Differs from EnginePassThrough in sending the standard code and in taking the whole Spt,
        // so that a test can also pass records with wrong offsets.
        Bytes b = BuildSpt(s);
        Bytes out(b.size(), 0);
        KdResult r = kd_ioctl(filters[i], NXP_IOCTL_SCSI_PASS_THROUGH, b.data(), uint32_t(b.size()), out.data(),
                              uint32_t(out.size()));
        if (back)
            *back = out;
        return r;
    }
};

// Used as a wait hook: the double calls it while the driver waits, and it completes what hangs in
// the port. This lets one thread both send a stop and bring about the completion it is waiting
// for.
void CompletePort(void *port)
{
    kd_port_complete(static_cast<KdDevice *>(port));
}

} // namespace

TEST_F(TraceFixture, StartReadsItsFourValuesInOrder)
{
    // Each missing value fails the start with the registry's status, in the order they are read.
    EXPECT_EQ(kNameNotFound, Code(IOCTL_NEXRAPOL_TRACE_START)) << "no service key";
    const wchar_t *names[] = {L"TraceType", L"TraceMethod", L"TraceIOLength", L"TraceLogLength"};
    const uint32_t values[] = {1, 0, 64, 4096};
    // Round i starts with the first i values in place, so the start gets as far as value i and
    // fails there. Only then is that value added, and after the last round all four are present.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kNameNotFound, Code(IOCTL_NEXRAPOL_TRACE_START));
        SetValue(names[i], values[i]);
    }
    kd_registry_machine_set(kServicePath, L"TraceMethod", kRegSz, L"1", 4);
    EXPECT_EQ(kTypeMismatch, Code(IOCTL_NEXRAPOL_TRACE_START)) << "not a DWORD";
    EXPECT_EQ(0u, TraceStatus().active);
    // The failed starts may not have kept a buffer: one allocation remains, the copy of the
    // service path.
    EXPECT_EQ(1u, kd_pool_outstanding());
    SetValue(L"TraceMethod", 0);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    EXPECT_EQ((std::vector<uint32_t>{1, 4096, 0, 0}), (std::vector<uint32_t>{TraceStatus().active, TraceStatus().size,
                                                                           TraceStatus().write, TraceStatus().wrapped}));
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

// A record with 512 bytes of data takes 120 + 512 = 632, rounded up to 640. The buffer has to be
// larger than that, so 640 is refused and 641 is enough. In 32 bits, 0xFFFFFFF8 + 120 would wrap
// round to 112 and seem to fit into 0x1000 bytes; the refusal shows that the sum is not taken that
// way.
TEST_F(TraceFixture, StartRefusesABufferTooSmallForTheLargestRecord)
{
    struct Row {
        const char *name;
        uint32_t io, log;
        int32_t status;
    } rows[] = {
        {"a 640-byte record in 600 bytes", 512, 600, kBufferTooSmall},
        {"exactly the record", 512, 640, kBufferTooSmall},
        {"a limit near 4 GiB", 0xFFFFFFF8u, 0x1000, kBufferTooSmall},
        {"the largest limit", 0xFFFFFFFFu, 0xFFFFFFFFu, kBufferTooSmall},
        {"one byte more", 512, 641, kSuccess},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Settings(1, 0, r.io, r.log);
        EXPECT_EQ(r.status, Code(IOCTL_NEXRAPOL_TRACE_START));
        EXPECT_EQ(r.status == kSuccess ? 1u : 0u, TraceStatus().active);
    }
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));

    Settings(1, 0, 64, 4096);
    kd_fail_pool_after(0);
    EXPECT_EQ(kInsufficientResources, Code(IOCTL_NEXRAPOL_TRACE_START));
    EXPECT_EQ(0u, TraceStatus().active);
    // At DISPATCH_LEVEL the registry cannot be read. The start reports success all the same, so a
    // caller has to look at the active field to know whether a trace is running.
    kd_set_irql(2);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START)) << "above PASSIVE_LEVEL it does nothing";
    kd_set_irql(0);
    EXPECT_EQ(0u, TraceStatus().active);
    EXPECT_EQ(kUnsuccessful, Code(IOCTL_NEXRAPOL_TRACE_FREE)) << "no buffer";
}

TEST_F(TraceFixture, RecordsMatchWhatTheDriveSaw)
{
    AddDrives(2);
    drives[0].replies[0x12] = ScriptedReply{0, Bytes(36, 0x49), {}};
    drives[0].replies[0x00] = ScriptedReply{2, {}, {0x70, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0}};
    drives[0].replies[0x43] = ScriptedReply{0, Bytes(100, 0x54), {}};
    void *user = kd_process("burner.exe");
    Settings(1, 0, 64, 4096);
    // The double's counter stands still until a test sets it, so each request can be given a time
    // of its own. The 1000 set here is the start time that comes back in the timing reply at the
    // end.
    kd_set_counter(1000);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1, 0});
    Bytes flags;
    ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_TRACE_FLAGS, {}, &flags, 4).status);
    EXPECT_EQ((Bytes{1, 0}), flags);

    // Class-driver SRBs: data in, data out, a failure with sense, a request without a command.
    Bytes inquiry(36), sense(18);
    KdSrbState st{};
    kd_set_counter(2000);
    Srb(0, kInquiry, &inquiry, &sense, &st);
    Bytes written(2048);
    // A pattern that repeats only after 256 bytes, so that a copy taken from the wrong offset does
    // not match.
    for (size_t i = 0; i < written.size(); i++)
        written[i] = uint8_t(i * 7);
    const Bytes write10 = {0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    KdSrbSpec out{0, write10.data(), 10, written.data(), 2048, KD_DIR_OUT, nullptr, 0, 0};
    kd_set_counter(3000);
    kd_srb(filters[0], &out, &st);
    kd_set_counter(4000);
    Srb(0, kTur, nullptr, &sense, &st);
    KdSrbSpec flush{0x08, nullptr, 0, nullptr, 0, KD_DIR_NONE, nullptr, 0, 0};
    kd_srb(filters[0], &flush, &st);
    // Another program's pass-through, the engine's through its alias, and the untraced drive.
    kd_set_requestor(user);
    Spt toc;
    toc.cdb = {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0};
    toc.data_length = 100;
    kd_set_counter(5000);
    ASSERT_EQ(kSuccess, OtherPassThrough(0, toc).status);
    kd_set_requestor(nullptr);
    Bytes back;
    kd_set_counter(6000);
    EXPECT_EQ(kSuccess, EnginePassThrough(filters[0], kInquiry, &back).status);
    Srb(1, kInquiry, &inquiry, &sense, &st);
    // A request that waits in the port: its end counter is taken at completion.
    kd_port_set_pending(ports[0], 1);
    Bytes late(36);
    KdSrbSpec pending{0, kInquiry.data(), 6, late.data(), 36, KD_DIR_IN, nullptr, 0, 0};
    kd_set_counter(7000);
    KdRequest *req = kd_srb_begin(filters[0], &pending);
    // Moved on between start and completion, so the record must show 7000 and 7500. In the other
    // rows start and end are equal, because those requests are answered at once.
    kd_set_counter(7500);
    EXPECT_EQ(1u, kd_port_complete(ports[0]));
    KdResult done;
    kd_request_end(req, &done, nullptr);

    const Status status = TraceStatus();
    std::vector<TraceRecord> records = StopAndWalk();
    ASSERT_EQ(7u, records.size());
    EXPECT_EQ(status.write, records.back().at + records.back().size) << "records follow each other without gaps";

    // The low digit of the kind is 1 for a pass-through and 0 for an SRB; the high digit is 1 for
    // data in, 2 for data out and 0 for none. Sizes follow from the copied bytes: 36 give 156 and
    // so 160, while a write of 2048 is cut to the limit of 64 and gives 184 and so 192.
    struct Expect {
        const char *name;
        uint8_t kind;
        uint32_t function, size, transfer, copied;
        uint8_t srb_status, scsi_status;
        size_t sense;
        int32_t status;
        const char *image;
        uint64_t start, end;
    } expect[] = {
        {"SRB data in", 0x10, 0, 160, 36, 36, 1, 0, 0, kSuccess, "", 2000, 2000},
        {"SRB data out", 0x20, 0, 192, 2048, 64, 1, 0, 0, kSuccess, "", 3000, 3000},
        {"SRB failing with sense", 0x00, 0, 128, 0, 0, 0x84, 2, 18, kIoDeviceError, "", 4000, 4000},
        {"SRB without a command", 0x00, 8, 128, 0, 0, 1, 0, 0, kSuccess, "", 4000, 4000},
        {"another program's pass-through", 0x11, 0x4D004, 192, 100, 64, 0, 0, 0, kSuccess, "burner.exe", 5000, 5000},
        {"the engine's alias", 0x11, 0x4D004, 160, 36, 36, 0, 0, 0, kSuccess, "", 6000, 6000},
        {"completed later", 0x10, 0, 160, 36, 36, 1, 0, 0, kSuccess, "", 7000, 7500},
    };
    // A separate index into the drive's log, because the flush has a record but no command there:
    // seven records stand against six commands.
    size_t seen = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const TraceRecord &r = records[i];
        const Expect &e = expect[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(0, r.device);
        EXPECT_EQ(e.image, r.image);
        EXPECT_EQ(e.kind, r.kind);
        EXPECT_EQ(e.function, r.function);
        EXPECT_EQ(e.size, r.size);
        EXPECT_EQ(e.transfer, r.transfer);
        EXPECT_EQ(e.copied, r.copied);
        EXPECT_EQ(e.srb_status, r.srb_status);
        EXPECT_EQ(e.scsi_status, r.scsi_status);
        EXPECT_EQ(e.status, r.status);
        EXPECT_EQ(e.start, r.start);
        EXPECT_EQ(e.end, r.end);
        ASSERT_EQ(e.sense, r.sense.size());
        if (e.sense) {
            EXPECT_EQ(drives[0].replies[0x00].sense, r.sense);
        }
        if (r.cdb.empty())
            continue;  // no command reaches the drive
        // Against the drive's own log: the command, and the first bytes of the data either way.
        ASSERT_LT(seen, drives[0].seen.size());
        const nxptest::SeenCommand &c = drives[0].seen[seen++];
        EXPECT_EQ(c.cdb, r.cdb);
        if (c.direction == KD_DIR_OUT) {
            EXPECT_EQ(Bytes(c.data_out.begin(), c.data_out.begin() + r.copied), r.data);
        } else if (r.copied) {
            const Bytes &in = drives[0].replies[c.cdb[0]].data;
            EXPECT_EQ(Bytes(in.begin(), in.begin() + r.copied), r.data);
        }
    }
    // The other direction of the comparison: no command reached the traced drive without leaving a
    // record.
    EXPECT_EQ(drives[0].seen.size(), seen);
    EXPECT_EQ(1u, drives[1].seen.size()) << "the untraced drive still works";

    Bytes timing;
    ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_TRACE_TIMING, {}, &timing, 24).status);
    ASSERT_EQ(24u, timing.size());
    EXPECT_EQ(1000u, Le64(&timing[0]));
    EXPECT_EQ(uint64_t(KD_COUNTER_FREQUENCY), Le64(&timing[8]));
    EXPECT_EQ(0x01D0000000000000ull, Le64(&timing[16]));
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

TEST_F(TraceFixture, ReadOnlyWhileStoppedAndRoundTheBuffer)
{
    AddDrives(1);
    // 1000 is deliberately not a multiple of the 400 bytes read below, so that the last read
    // before the end comes back short.
    Settings(1, 0, 64, 1000);
    Bytes chunk;
    EXPECT_EQ(kUnsuccessful, Read(&chunk, 100).status) << "no buffer yet";
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    KdSrbState st{};
    Srb(0, kTur, nullptr, nullptr, &st);
    KdResult r = Read(&chunk, 100);
    EXPECT_EQ(kUnsuccessful, r.status) << "a running trace is not read";
    EXPECT_EQ(0u, r.information);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));

    // 1000 bytes in reads of 400: 400, 400, 200, then from the start again.
    const uint32_t expected[] = {400, 400, 200, 400};
    Bytes first;
    for (uint32_t n : expected) {
        ASSERT_EQ(kSuccess, Read(&chunk, 400).status);
        EXPECT_EQ(n, chunk.size());
        if (first.empty())
            first = chunk;
    }
    EXPECT_EQ(first, chunk) << "the fourth read starts at 0 again";
    EXPECT_EQ("KVTRACE_CDB_", std::string(first.begin(), first.begin() + 12));
    // Opening the control device starts reading at 0 as well.
    ASSERT_EQ(kSuccess, Read(&chunk, 400).status);
    EXPECT_EQ(kSuccess, kd_major(control, KD_MJ_CREATE, 0).status);
    ASSERT_EQ(kSuccess, Read(&chunk, 400).status);
    EXPECT_EQ(first, chunk);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
    EXPECT_EQ(kUnsuccessful, Read(&chunk, 100).status) << "freed";
}

// A request can complete after its record has been overwritten by a newer one. The completion must
// then notice that the place is no longer its own and write nothing.
TEST_F(TraceFixture, WrapLeavesAnOverwrittenRecordAsTheNewOneWroteIt)
{
    AddDrives(1);
    // Three 192-byte records fit in 600 bytes; the fourth wraps to the start.
    Settings(1, 0, 64, 600);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    drives[0].replies[0x28] = ScriptedReply{0, Bytes(2048, 0x11), {}};
    kd_port_set_pending(ports[0], 1);
    Bytes old_data(2048);
    KdSrbSpec old_read{0, kRead10.data(), 10, old_data.data(), 2048, KD_DIR_IN, nullptr, 0, 0};
    KdRequest *old_request = kd_srb_begin(filters[0], &old_read);  // record at 0, generation 0
    kd_port_set_pending(ports[0], 0);
    KdSrbState st{};
    Bytes data(2048);
    for (int i = 0; i < 3; i++) {
        // The three reads get different data, 0x20, 0x21 and 0x22, and land at 192, 384 and 0. The
        // last would end at 576 + 192 = 768, past the 600 bytes, and so goes to the start, where
        // the waiting request has its record.
        drives[0].replies[0x28].data = Bytes(2048, uint8_t(0x20 + i));
        Srb(0, kRead10, &data, nullptr, &st);
    }
    Status s = TraceStatus();
    EXPECT_EQ(1u, s.wrapped);
    EXPECT_EQ(192u, s.write);
    // Set after the newer records are complete, so that 0x99 would stand in the buffer only if the
    // late completion wrote there.
    drives[0].replies[0x28].data = Bytes(2048, 0x99);
    kd_port_complete(ports[0]);
    KdResult r;
    kd_request_end(old_request, &r, nullptr);
    EXPECT_EQ(kSuccess, r.status);

    Bytes all;
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    ASSERT_EQ(kSuccess, Read(&all, 600).status);
    std::vector<TraceRecord> records = WalkTrace(all);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(Bytes(64, 0x22), records[0].data) << "the newest record, not the late completion";
    EXPECT_EQ(Bytes(64, 0x20), records[1].data);
    EXPECT_EQ(Bytes(64, 0x21), records[2].data);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

// With method 1 the trace does not wrap. Three records of 192 bytes end at 576, the fourth no
// longer fits, and the trace switches itself off with the write position left at 576. The wrapped
// field then means full.
TEST_F(TraceFixture, MethodOneStopsWhenTheBufferIsFull)
{
    AddDrives(1);
    Settings(1, 1, 64, 600);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    KdSrbState st{};
    Bytes data(2048);
    for (int i = 0; i < 5; i++)
        Srb(0, kRead10, &data, nullptr, &st);
    Status s = TraceStatus();
    EXPECT_EQ(0u, s.active) << "stopped by the full buffer";
    EXPECT_EQ(1u, s.wrapped);
    EXPECT_EQ(576u, s.write);
    EXPECT_EQ(5u, drives[0].seen.size()) << "the commands themselves went on";
    EXPECT_EQ(3u, StopAndWalk().size());
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

// A reader may rely on a stopped buffer being at rest. The stop therefore has to wait for records
// whose requests are still below, and their completions fill in status and data before it returns.
TEST_F(TraceFixture, StopWaitsForTheRecordInFlight)
{
    AddDrives(1);
    Settings(1, 0, 64, 4096);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    drives[0].replies[0x12] = ScriptedReply{0, Bytes(36, 0x49), {}};
    kd_port_set_pending(ports[0], 1);
    Bytes inquiry(36);
    KdSrbSpec request{0, kInquiry.data(), 6, inquiry.data(), 36, KD_DIR_IN, nullptr, 0, 0};
    KdRequest *in_flight = kd_srb_begin(filters[0], &request);
    // Only the first request may hang in the port; later ones would wait there too if this stayed
    // on.
    kd_port_set_pending(ports[0], 0);

    // Above PASSIVE_LEVEL a stop cannot wait: refused, and tracing goes on.
    kd_set_irql(2);
    EXPECT_EQ(kUnsuccessful, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    kd_set_irql(0);
    EXPECT_EQ(1u, TraceStatus().active);

    // The stop's wait lets the port complete the request; it returns only after that.
    kd_set_wait_hook(CompletePort, ports[0]);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    EXPECT_EQ(1u, kd_event_waits());
    EXPECT_TRUE(kd_request_done(in_flight));
    KdResult r;
    kd_request_end(in_flight, &r, nullptr);
    kd_set_wait_hook(nullptr, nullptr);

    Bytes all;
    ASSERT_EQ(kSuccess, Read(&all, 4096).status);
    std::vector<TraceRecord> records = WalkTrace(all);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Bytes(36, 0x49), records[0].data) << "completed before the stop returned";
    EXPECT_EQ(kSuccess, records[0].status);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP)) << "a second stop has nothing to wait for";
    // Still the one wait from before: with no record open, the second stop returns without
    // waiting.
    EXPECT_EQ(1u, kd_event_waits());
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

// A start on a running trace does the work of stop, free and start in one go, with settings read
// anew: the size becomes 2000 and the write position 0. A free in that state is refused, as the
// request below still has a record in the buffer.
TEST_F(TraceFixture, StartWhileTracingStopsFirstAndFreeOnlyWhenStopped)
{
    AddDrives(1);
    Settings(1, 0, 64, 4096);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    kd_port_set_pending(ports[0], 1);
    KdSrbSpec request{0, kTur.data(), 6, nullptr, 0, KD_DIR_NONE, nullptr, 0, 0};
    KdRequest *in_flight = kd_srb_begin(filters[0], &request);
    kd_port_set_pending(ports[0], 0);
    EXPECT_EQ(kUnsuccessful, Code(IOCTL_NEXRAPOL_TRACE_FREE)) << "refused while tracing";
    EXPECT_EQ(3u, kd_pool_outstanding()) << "service path, buffer and the request's context";

    // A second start waits for the record in flight before the old buffer goes.
    Settings(1, 0, 64, 2000);
    kd_set_wait_hook(CompletePort, ports[0]);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    kd_set_wait_hook(nullptr, nullptr);
    EXPECT_EQ(1u, kd_event_waits());
    KdResult r;
    ASSERT_TRUE(kd_request_done(in_flight));
    kd_request_end(in_flight, &r, nullptr);
    Status s = TraceStatus();
    EXPECT_EQ(1u, s.active);
    EXPECT_EQ(2000u, s.size);
    EXPECT_EQ(0u, s.write);
    // Two are left: the service path and the new buffer. The request's context went with its
    // completion, so a third allocation would be the old buffer.
    EXPECT_EQ(2u, kd_pool_outstanding()) << "the old buffer is gone";

    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP));
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
    EXPECT_EQ(kUnsuccessful, Code(IOCTL_NEXRAPOL_TRACE_FREE)) << "nothing left to free";
    EXPECT_EQ(1u, kd_pool_outstanding());
}

// The trace sees a pass-through before anything below has checked it, so it must not follow its
// offsets blindly. If data or sense do not lie inside the buffer, the command is still recorded,
// with lengths of 0 and the smallest size of 128.
TEST_F(TraceFixture, LyingPassThroughsAreTracedWithoutTheirData)
{
    AddDrives(1);
    Settings(1, 0, 64, 4096);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    const Bytes write10 = {0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    struct Row {
        const char *name;
        Spt spt;
    } rows[4];
    rows[0].name = "data beyond the buffer";
    rows[0].spt.cdb = write10;
    rows[0].spt.data_in = 0;
    rows[0].spt.data_length = 0x10000;
    rows[0].spt.buffer_size = 200;
    rows[1].name = "data offset near 4 GiB";
    rows[1].spt.cdb = write10;
    rows[1].spt.data_in = 0;
    rows[1].spt.data_length = 64;
    // Added in 32 bits, 0xFFFFFFF0 + 64 wraps round to 48, which would look like an end well
    // inside the 200 bytes. The check has to be made without that wrap.
    rows[1].spt.data_offset = 0xFFFFFFF0u;
    rows[1].spt.buffer_size = 200;
    rows[2].name = "sense beyond the buffer";
    rows[2].spt.cdb = kTur;
    rows[2].spt.sense_offset = 0x7FFFFFF0u;
    rows[3].name = "record length not the record's";
    rows[3].spt.cdb = kTur;
    rows[3].spt.record_length = 40;
    for (const Row &r : rows)
        OtherPassThrough(0, r.spt);
    // Shorter than the record itself: no command can be read at all.
    Bytes tiny(20, 0x2A);
    Bytes tiny_out(20);
    kd_ioctl(filters[0], NXP_IOCTL_SCSI_PASS_THROUGH, tiny.data(), 20, tiny_out.data(), 20);

    std::vector<TraceRecord> records = StopAndWalk();
    ASSERT_EQ(5u, records.size());
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].spt.cdb, records[i].cdb);
        EXPECT_EQ(0u, records[i].transfer);
        EXPECT_EQ(0u, records[i].copied);
        EXPECT_TRUE(records[i].sense.empty());
        EXPECT_EQ(128u, records[i].size);
    }
    // 20 bytes are fewer than the 44 of the record, so even the CDB is not read. The record still
    // appears, marked as a pass-through without a direction.
    EXPECT_TRUE(records[4].cdb.empty());
    EXPECT_EQ(0x01, records[4].kind);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
}

// Records and trace flags refer to drives by number, so renumbering in the middle of a trace would
// mix up two drives. The count stays 3 and the third drive keeps its 2 until the stop, which then
// closes the gap.
TEST_F(TraceFixture, RemovalWhileTracingRenumbersAtTheStop)
{
    AddDrives(3);
    Settings(1, 0, 64, 4096);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({0, 0, 1});
    EXPECT_EQ(kSuccess, kd_major(filters[1], KD_MJ_PNP, KD_MN_REMOVE_DEVICE).status);
    EXPECT_EQ(3, DeviceCount());
    EXPECT_EQ(2, Core(2)->DeviceNumber) << "numbers stay while tracing";
    KdSrbState st{};
    Srb(2, kTur, nullptr, nullptr, &st);
    Bytes flags;
    ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_TRACE_FLAGS, {}, &flags, 3).status);
    EXPECT_EQ((Bytes{0, 0, 1}), flags);

    std::vector<TraceRecord> records = StopAndWalk();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(2, records[0].device);
    EXPECT_EQ(2, DeviceCount());
    EXPECT_EQ(1, Core(2)->DeviceNumber);
    ASSERT_EQ(kSuccess, Control(IOCTL_NEXRAPOL_GET_TRACE_FLAGS, {}, &flags, 2).status);
    // The flag has moved with its drive from place 2 to place 1.
    EXPECT_EQ((Bytes{0, 1}), flags);
    EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE));
    EXPECT_EQ(kUnsuccessful, Control(IOCTL_NEXRAPOL_SET_TRACE_FLAGS, {1}).status) << "one byte for two drives";
}

// Requests race the control codes: no record may be written into a buffer that a stop, start
// or free has let go, and no wait may miss its last completion.
TEST_F(TraceFixture, ControlCodesRaceTracedRequests)
{
    AddDrives(1);
    // An INQUIRY record takes 160 bytes, so six fit into 1024 and the seventh wraps. The requests
    // thus run into the wrap as well as into the control codes.
    Settings(1, 0, 64, 1024);
    ASSERT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START));
    TraceFlags({1});
    drives[0].replies[0x12] = ScriptedReply{0, Bytes(36, 0x49), {}};
    std::atomic<bool> stop{false};
    KdDevice *filter = filters[0];
    std::thread requests([&] {
        Bytes data(36);
        KdSrbSpec request{0, kInquiry.data(), 6, data.data(), 36, KD_DIR_IN, nullptr, 0, 0};
        KdSrbState st{};
        while (!stop)
            kd_srb(filter, &request, &st);
    });
    Bytes chunk;
    // Four rounds make one cycle of stop, read, free and start, beginning with the trace running,
    // so the codes whose status is checked are each sent in a state that allows them. A first
    // failure ends the loop early.
    for (int round = 0; round < 3000 && !HasFailure(); round++) {
        switch (round % 4) {
        case 0: EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_STOP)); break;
        case 1: Read(&chunk, 512); break;
        case 2: EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_FREE)); break;
        case 3: EXPECT_EQ(kSuccess, Code(IOCTL_NEXRAPOL_TRACE_START)); break;
        }
    }
    stop = true;
    // The thread has to end before the last stop and free, so that no request is on its way when
    // the buffer goes. The loop's last round is a start, which is why both are still needed; after
    // an early end one of them may be refused, and their status is not checked.
    requests.join();
    Code(IOCTL_NEXRAPOL_TRACE_STOP);
    Code(IOCTL_NEXRAPOL_TRACE_FREE);
}
