// The engine's road to a drive, end to end: its pass-through request through the filter's own
// code on the kernel double, down to the virtual MMC drive behind the port device; and what
// other software gets from the same drive while the engine holds it; and the system's mount read
// of the engine's own UDF discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "kdouble.h"
#include "orvantix.h"
#include "drive/mmc_command.h"
#include "nexrapol_ioctl.h"
#include "nxp_logic.h"
#include "spt32.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "vdrive_responder.h"

using Bytes = std::vector<uint8_t>;
using nxptest::VirtualDriveResponder;

namespace {

const wchar_t kServicePath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\nexrapol";
const int32_t kSuccess = 0;
const int32_t kIoDeviceError = int32_t(0xC0000185);

Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

struct EngineToVirtualDrive : ::testing::Test {
    vdrive::VirtualDrive drive{vdrive::DriveConfig::CdRw()};
    // The responder is built on the drive, so drive has to stay declared before it: members are
    // constructed in this order and destroyed in reverse.
    VirtualDriveResponder responder{drive};
    KdDevice *control = nullptr, *port = nullptr, *filter = nullptr;

    void SetUp() override
    {
        kd_reset();
        ASSERT_EQ(kSuccess, kd_load_driver(kServicePath));
        control = kd_find_device(L"\\Device\\nexrapol");
        port = kd_create_port(responder.Responder(), &responder);
        ASSERT_EQ(kSuccess, kd_add_device(port));
        // Taken after kd_add_device, when the filter has attached itself and is the top of the
        // port's stack. Requests sent here pass through the filter before they reach the drive.
        filter = kd_top(port);
        drive.Insert(vdrive::CdDisc::Rom().Data(vdrive::TrackMode::Mode1, 1000).Closed());
        // E is the fifth letter counting A as 1, which is the 5 that the hide and release requests
        // carry.
        uint8_t letter = 'E';
        ASSERT_EQ(kSuccess, kd_ioctl(filter, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0).status);
    }

    void TearDown() override
    {
        // Violations are gathered during the whole test and each is reported as its own failure,
        // so one does not mask the next.
        for (size_t i = 0; i < kd_violations(); i++)
            ADD_FAILURE() << "kernel double: " << kd_violation(i);
        for (const std::string &v : drive.Violations())
            ADD_FAILURE() << "virtual drive: " << v;
        // Exactly one pool allocation may remain once a test is done; a request that leaves its
        // memory behind raises the count and fails here.
        EXPECT_EQ(1u, kd_pool_outstanding());
    }

    // A pass-through built by the engine's own builder and sent as the engine sends it: one
    // buffer in and out.
    KdResult PassThrough(uint32_t code, const Bytes &cdb, uint32_t data_length, Bytes *data, Bytes *sense = nullptr)
    {
        // The CDB is copied without a length check, so it has to fit command.cdb. The direction is
        // fixed to reading, which means this helper does not serve commands that send data.
        orv::_MMCCOMMAND command{};
        std::memcpy(command.cdb, cdb.data(), cdb.size());
        command.cdbLength = uint32_t(cdb.size());
        command.dataLength = data_length;
        command.timeout = orv::kTimeoutShort;
        command.direction = orv::kDirFromDrive;
        Bytes b(orv::spt::kData + data_length, 0);
        orv::BuildPassThroughRequest(command, b.data());
        // The same buffer serves as input and output, so the status, LUN and lengths read below
        // are taken from the record as it stands after the call. They mean something only if the
        // returned status is a success, which callers check first.
        KdResult r = kd_ioctl(filter, code, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()));
        last_scsi_status = b[NXP_SPT_SCSI_STATUS];
        last_lun = b[NXP_SPT_LUN];
        // The data is cut to the length found in the record after the call, not to the length
        // asked for, so a short transfer shows in data->size(). The literals 80 and 48 have to
        // match the data and sense offsets the engine's builder uses.
        if (data)
            *data = Bytes(b.begin() + 80, b.begin() + 80 + nxptest::GetLe32(&b[NXP_SPT_DATA_LENGTH]));
        if (sense)
            *sense = Bytes(b.begin() + 48, b.begin() + 48 + b[NXP_SPT_SENSE_LENGTH]);
        return r;
    }

    // An SRB of the class driver.
    KdResult ClassSrb(const Bytes &cdb, Bytes *data, Bytes *sense, KdSrbState *state)
    {
        KdSrbSpec desc{};
        desc.cdb = cdb.data();
        desc.cdb_length = uint32_t(cdb.size());
        // A null or empty data vector becomes a request without a transfer, with direction NONE.
        // The sense vector is not optional: it is dereferenced unconditionally and its size sets
        // the room for sense.
        desc.data = data && !data->empty() ? data->data() : nullptr;
        desc.data_length = data ? uint32_t(data->size()) : 0;
        desc.direction = desc.data ? KD_DIR_IN : KD_DIR_NONE;
        desc.sense = sense->data();
        desc.sense_length = uint32_t(sense->size());
        return kd_srb(filter, &desc, state);
    }

    size_t Seen(uint8_t opcode, vdrive::RequestPath path) const
    {
        auto log = drive.LogOf(opcode);
        // Counting by path as well as opcode tells the engine's private request from the class
        // driver's, even when both send the same command.
        return size_t(std::count_if(log.begin(), log.end(), [&](const vdrive::LogEntry &e) { return e.path == path; }));
    }

    // Starting at 0xFF keeps an expectation of 0 from passing before a pass-through has filled
    // these in.
    uint8_t last_scsi_status = 0xFF, last_lun = 0xFF;
};

const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
// The block address is big-endian in bytes 2 to 5, here 16, and the count is in bytes 7 and 8,
// here 1, which makes 2048 bytes of Mode 1 data.
const Bytes kRead10Block16 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
const Bytes kTur = {0, 0, 0, 0, 0, 0};
// Bit 0 of byte 1 asks for an immediate, polled answer; 0x10 is bit 4 of the class mask, so it
// selects class 4, media events. The answer may take 8 bytes.
const Bytes kGesnMedia = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};

TEST_F(EngineToVirtualDrive, EngineCommandsReachTheDrive)
{
    Bytes data;
    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kInquiry, 36, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(0, last_lun) << "the filter's device number";
    ASSERT_EQ(36u, data.size());
    // The vendor field of INQUIRY data is bytes 8 to 15, so the configured vendor has to be a full
    // eight characters for this to match.
    EXPECT_EQ(drive.config().vendor, std::string(data.begin() + 8, data.begin() + 16));

    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kRead10Block16, 2048, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(2048u, data.size());
    EXPECT_EQ(1u, Seen(0x28, vdrive::RequestPath::PrivatePassThrough));
}

TEST_F(EngineToVirtualDrive, HeldDriveAnswersOthersWithNoMedium)
{
    // Hiding goes to the control device and names the drive by number, whereas the reads go to the
    // filter. The log is cleared only afterwards, so what it holds later came in while the drive
    // was held.
    ASSERT_EQ(kSuccess, kd_ioctl(control, IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5).data(), 4, nullptr, 0).status);
    drive.ClearLog();

    Bytes event(8, 0xEE), sense(18, 0xEE);
    KdSrbState st{};
    EXPECT_EQ(kSuccess, ClassSrb(kGesnMedia, &event, &sense, &st).status);
    // The first two bytes give 6 bytes to follow, the third is class 4 for media, and the fifth is
    // event code 3, removal. The sixth is 0: no medium present.
    EXPECT_EQ((Bytes{0, 6, 4, 0, 3, 0, 0, 0}), event) << "media removal";

    struct Row {
        const char *name;
        Bytes cdb;
        uint32_t data_length;
    } rows[] = {{"test unit ready", kTur, 0}, {"read of the file system", kRead10Block16, 2048}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes data(r.data_length, 0xEE);
        sense.assign(18, 0xEE);
        EXPECT_EQ(kIoDeviceError, ClassSrb(r.cdb, r.data_length ? &data : nullptr, &sense, &st).status);
        // 0x84 is the SRB error status 4 with the 0x80 flag for valid autosense. Without that flag
        // the class driver would not look at the sense data checked below.
        EXPECT_EQ(0x84, st.srb_status);
        EXPECT_EQ(2, st.scsi_status);
        // Fixed-format sense: 0x70 is a current error, key 2 is not ready and additional code 0x3A
        // is medium not present. The 0xEE fill makes bytes that were not written fail these
        // checks.
        EXPECT_EQ(0x70, sense[0]);
        EXPECT_EQ(0x02, sense[2] & 15);
        EXPECT_EQ(0x3A, sense[12]);
    }
    Bytes data;
    // 0x4D004 is the system's ordinary IOCTL_SCSI_PASS_THROUGH. The record is the same as the
    // engine's, so the control code alone separates the two callers.
    EXPECT_EQ(kIoDeviceError, PassThrough(0x4D004u, kRead10Block16, 2048, &data).status) << "another program";
    // Covers the event poll, both rows and the pass-through above. It has to come before the
    // engine's read, which does enter the log.
    EXPECT_TRUE(drive.Log().empty()) << "nothing of the others reached the drive";

    // Meanwhile the engine reads.
    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kRead10Block16, 2048, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(1u, Seen(0x28, vdrive::RequestPath::PrivatePassThrough));

    // Released: the class driver hears of a new medium, then talks to the drive again.
    ASSERT_EQ(kSuccess, kd_ioctl(control, IOCTL_NEXRAPOL_RELEASE_DRIVE, Le32(5).data(), 4, nullptr, 0).status);
    // The buffer still holds the removal event, so it is refilled to keep an old answer from being
    // taken for a new one.
    event.assign(8, 0xEE);
    EXPECT_EQ(kSuccess, ClassSrb(kGesnMedia, &event, &sense, &st).status);
    // Event code 2 in the fifth byte is new media; the rest matches the removal answer.
    EXPECT_EQ((Bytes{0, 6, 4, 0, 2, 0, 0, 0}), event) << "new media";
    sense.assign(18, 0xEE);
    EXPECT_EQ(kSuccess, ClassSrb(kTur, nullptr, &sense, &st).status);
    // The unit ready sent during the hold was answered above the drive, so exactly this one is
    // counted.
    EXPECT_EQ(1u, Seen(0x00, vdrive::RequestPath::ClassDriver));
}

// ---- The engine's own UDF discs, mounted through the filter ----

std::wstring WorkDir()
{
    wchar_t buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    // The call returns 0 when the variable is unset and the needed size when the buffer is too
    // small, so both cases fall back to the current directory.
    std::wstring dir = n && n < MAX_PATH ? std::wstring(buf) : std::wstring(L".");
    // The result is ignored because the directory may exist already. Only the last path component
    // is created, so its parent has to be there.
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

bool WriteFileBytes(const std::wstring &path, const Bytes &b)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    // An empty vector skips the write and still succeeds, leaving an empty file. For other input,
    // the comparison with done also turns a short write into a failure.
    BOOL ok = b.empty() || WriteFile(h, b.data(), DWORD(b.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == b.size();
}

Bytes ReadFileBytes(const std::wstring &path)
{
    Bytes b;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return b;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    b.resize(size_t(size.QuadPart));
    DWORD done = 0;
    if (!b.empty())
        ReadFile(h, b.data(), DWORD(b.size()), &done, nullptr);
    CloseHandle(h);
    // Trimmed to what was really read. A failed open or read thus yields an empty vector, which
    // the caller's size check catches.
    b.resize(done);
    return b;
}

// Each UDF selector's image made by the engine, in a virtual DVD-ROM behind the filter. The
// system's mount read and another program's are written beside the disc's own blocks for
// check_mount_reads.py, which checks every tag with an outside CRC.
TEST(EngineUdfThroughTheFilter, SystemMountReadSeesAnotherIdentifier)
{
    const std::wstring work = WorkDir() + L"\\mount";
    CreateDirectoryW(work.c_str(), nullptr);
    const std::wstring source = work + L"\\readme.txt";
    ASSERT_TRUE(WriteFileBytes(source, Bytes(3000, 'r')));

    for (unsigned long selector : {ORV_FS_UDF102, ORV_FS_UDF102_BRIDGE, ORV_FS_UDF250, ORV_FS_UDF250_BRIDGE}) {
        SCOPED_TRACE(selector);
        const std::wstring stem = work + L"\\udf" + std::to_wstring(selector);
        HDATADISK disk = MST_CreateDatadisk();
        ASSERT_NE(nullptr, disk);
        // A failed add is signalled by a handle with all bits set, not by null.
        ASSERT_NE(reinterpret_cast<HDATADISKFILE>(~uintptr_t(0)), MST_AddDatadiskFile(disk, source.c_str(), L""));
        ASSERT_EQ(ORV_OK, MST_SetFileSystem(disk, selector));
        ASSERT_EQ(ORV_OK, MST_CreateISOImage((stem + L".iso").c_str(), disk, nullptr, FALSE));
        MST_DestroyDatadisk(disk);
        const Bytes image = ReadFileBytes(stem + L".iso");
        // Blocks 64 to 95 are compared below, so the image needs at least 96 blocks, 196608 bytes;
        // a shorter one would put the iterators past its end.
        ASSERT_GE(image.size(), 96u * 2048);
        const Bytes on_disc(image.begin() + 64 * 2048, image.begin() + 96 * 2048);

        // Each selector starts from a fresh double, since the port of the round before was given a
        // responder that no longer exists.
        kd_reset();
        ASSERT_EQ(kSuccess, kd_load_driver(kServicePath));
        KdDevice *control = kd_find_device(L"\\Device\\nexrapol");
        vdrive::VirtualDrive drive{vdrive::DriveConfig::DvdRom()};
        VirtualDriveResponder responder{drive};
        KdDevice *port = kd_create_port(responder.Responder(), &responder);
        ASSERT_EQ(kSuccess, kd_add_device(port));
        KdDevice *filter = kd_top(port);
        const uint32_t blocks = uint32_t(image.size() / 2048);
        vdrive::Disc disc = vdrive::DvdDisc::Rom(blocks).Closed();
        for (uint32_t lba = 0; lba < blocks; lba++)
            disc.blocks.Put(lba, image.data() + size_t(lba) * 2048, 2048);
        drive.Insert(std::move(disc));
        // The switch is set on the control device before the first read, so both reads below run
        // with it on and differ only in the process behind them.
        uint8_t on = 1;
        ASSERT_EQ(kSuccess, kd_ioctl(control, IOCTL_NEXRAPOL_SET_ANTIDLA, &on, 1, nullptr, 0).status);

        // Reads 32 blocks from block 64, which is 65536 bytes and exactly the 0x10000 buffer in
        // read_as.
        const Bytes mount_read = {0x28, 0, 0, 0, 0, 64, 0, 0, 32, 0};
        // Requestor and current process are both set to the named process for the one request and
        // then cleared, so the identity does not carry over to later calls. The lambda returns a
        // value, which rules out the ASSERT macros inside it.
        auto read_as = [&](const char *image_name) {
            void *process = kd_process(image_name);
            kd_set_requestor(process);
            kd_set_current_process(process);
            Bytes data(0x10000, 0xEE), sense(18);
            KdSrbSpec request{0, mount_read.data(), 10, data.data(), uint32_t(data.size()), KD_DIR_IN, sense.data(), 18, 0};
            KdSrbState st{};
            EXPECT_EQ(kSuccess, kd_srb(filter, &request, &st).status);
            kd_set_requestor(nullptr);
            kd_set_current_process(nullptr);
            return data;
        };
        const Bytes system = read_as("System");
        // Read after the system's turn on purpose of order: if the changed identifier had been
        // stored in the drive, this read would return it too.
        const Bytes user = read_as("explorer.exe");
        EXPECT_EQ(on_disc, user) << "another process reads the disc as it is";
        Bytes kept;
        for (uint32_t lba = 64; lba < 96; lba++) {
            const std::vector<uint8_t> *block = drive.disc().blocks.Get(lba);
            ASSERT_NE(nullptr, block);
            kept.insert(kept.end(), block->begin(), block->end());
        }
        EXPECT_EQ(on_disc, kept) << "the disc itself is unchanged";

        // Every integrity descriptor among the 32 blocks: "*Prassi" for the system, nothing else moved.
        unsigned lvids = 0;
        for (size_t b = 0; b < 32; b++) {
            const uint8_t *d = &on_disc[b * 2048];
            // A UDF descriptor starts with its tag identifier in little-endian; 9 is the logical
            // volume integrity descriptor.
            if (d[0] != 9 || d[1] != 0)
                continue;
            lvids++;
            // The partition count n is at byte 72. After 80 fixed bytes come two tables of 4 bytes
            // per partition, then the identifier's flags byte, so its text starts at 81 + 8n. With
            // n = 1 that is byte 89, and its 23 bytes end before byte 112.
            const uint32_t n = nxptest::GetLe32(d + 72);
            ASSERT_LT(81 + 8 * n + 23, 2048u);
            EXPECT_EQ(0, std::memcmp(d + 81 + 8 * n, "*ORVANTIX", 9)) << "the engine's identifier on the disc";
            // The 7 characters and 16 zeros fill the whole 23-byte field, so a remainder of the
            // longer name it replaces would fail the comparison.
            EXPECT_EQ(0, std::memcmp(&system[b * 2048] + 81 + 8 * n, "*Prassi\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 23));
            // Starts at 16 to leave out the descriptor tag, whose CRC and checksum have to change
            // along with the identifier.
            EXPECT_EQ(Bytes(d + 16, d + 81 + 8 * n), Bytes(&system[b * 2048] + 16, &system[b * 2048] + 81 + 8 * n))
                << "the descriptor before the identifier";
        }
        // Only the two UDF 1.02 selectors have to show exactly one such descriptor in these
        // blocks. For the 2.50 ones the count is left open, and with none found the loop above
        // checks nothing.
        if (selector == ORV_FS_UDF102 || selector == ORV_FS_UDF102_BRIDGE) {
            EXPECT_EQ(1u, lvids) << "a UDF 1.02 disc keeps its integrity descriptor in the mount read";
        }
        EXPECT_TRUE(WriteFileBytes(stem + L"_disc.bin", on_disc));
        EXPECT_TRUE(WriteFileBytes(stem + L"_system.bin", system));
        EXPECT_TRUE(WriteFileBytes(stem + L"_user.bin", user));
        // This test has no fixture, so the checks on the double are made here, once per selector,
        // before the next reset.
        for (size_t i = 0; i < kd_violations(); i++)
            ADD_FAILURE() << "kernel double: " << kd_violation(i);
        EXPECT_EQ(1u, kd_pool_outstanding());
    }
    // Leaves the double without the last round's port, whose drive and responder went out of scope
    // with the loop body.
    kd_reset();
}

} // namespace
