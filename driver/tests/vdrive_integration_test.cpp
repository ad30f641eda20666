// The engine's road to a drive, end to end: its pass-through request through the filter's own
// code on the kernel double, down to the virtual MMC drive behind the port device; and what
// other software gets from the same drive while the engine holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kdouble.h"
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
    VirtualDriveResponder responder{drive};
    KdDevice *control = nullptr, *port = nullptr, *filter = nullptr;

    void SetUp() override
    {
        kd_reset();
        ASSERT_EQ(kSuccess, kd_load_driver(kServicePath));
        control = kd_find_device(L"\\Device\\nexrapol");
        port = kd_create_port(responder.Responder(), &responder);
        ASSERT_EQ(kSuccess, kd_add_device(port));
        filter = kd_top(port);
        drive.Insert(vdrive::CdDisc::Rom().Data(vdrive::TrackMode::Mode1, 1000).Closed());
        uint8_t letter = 'E';
        ASSERT_EQ(kSuccess, kd_ioctl(filter, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0).status);
    }

    void TearDown() override
    {
        for (size_t i = 0; i < kd_violations(); i++)
            ADD_FAILURE() << "kernel double: " << kd_violation(i);
        for (const std::string &v : drive.Violations())
            ADD_FAILURE() << "virtual drive: " << v;
        EXPECT_EQ(1u, kd_pool_outstanding());
    }

    // A pass-through built by the engine's own builder and sent as the engine sends it: one
    // buffer in and out.
    KdResult PassThrough(uint32_t code, const Bytes &cdb, uint32_t data_length, Bytes *data, Bytes *sense = nullptr)
    {
        orv::_MMCCOMMAND command{};
        std::memcpy(command.cdb, cdb.data(), cdb.size());
        command.cdbLength = uint32_t(cdb.size());
        command.dataLength = data_length;
        command.timeout = orv::kTimeoutShort;
        command.direction = orv::kDirFromDrive;
        Bytes b(orv::spt::kData + data_length, 0);
        orv::BuildPassThroughRequest(command, b.data());
        KdResult r = kd_ioctl(filter, code, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()));
        last_scsi_status = b[NXP_SPT_SCSI_STATUS];
        last_lun = b[NXP_SPT_LUN];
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
        return size_t(std::count_if(log.begin(), log.end(), [&](const vdrive::LogEntry &e) { return e.path == path; }));
    }

    uint8_t last_scsi_status = 0xFF, last_lun = 0xFF;
};

const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
const Bytes kRead10Block16 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
const Bytes kTur = {0, 0, 0, 0, 0, 0};
const Bytes kGesnMedia = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};

TEST_F(EngineToVirtualDrive, EngineCommandsReachTheDrive)
{
    Bytes data;
    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kInquiry, 36, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(0, last_lun) << "the filter's device number";
    ASSERT_EQ(36u, data.size());
    EXPECT_EQ(drive.config().vendor, std::string(data.begin() + 8, data.begin() + 16));

    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kRead10Block16, 2048, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(2048u, data.size());
    EXPECT_EQ(1u, Seen(0x28, vdrive::RequestPath::PrivatePassThrough));
}

TEST_F(EngineToVirtualDrive, HeldDriveAnswersOthersWithNoMedium)
{
    ASSERT_EQ(kSuccess, kd_ioctl(control, IOCTL_NEXRAPOL_HIDE_DRIVE, Le32(5).data(), 4, nullptr, 0).status);
    drive.ClearLog();

    Bytes event(8, 0xEE), sense(18, 0xEE);
    KdSrbState st{};
    EXPECT_EQ(kSuccess, ClassSrb(kGesnMedia, &event, &sense, &st).status);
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
        EXPECT_EQ(0x84, st.srb_status);
        EXPECT_EQ(2, st.scsi_status);
        EXPECT_EQ(0x70, sense[0]);
        EXPECT_EQ(0x02, sense[2] & 15);
        EXPECT_EQ(0x3A, sense[12]);
    }
    Bytes data;
    EXPECT_EQ(kIoDeviceError, PassThrough(0x4D004u, kRead10Block16, 2048, &data).status) << "another program";
    EXPECT_TRUE(drive.Log().empty()) << "nothing of the others reached the drive";

    // Meanwhile the engine reads.
    ASSERT_EQ(kSuccess, PassThrough(IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, kRead10Block16, 2048, &data).status);
    EXPECT_EQ(0, last_scsi_status);
    EXPECT_EQ(1u, Seen(0x28, vdrive::RequestPath::PrivatePassThrough));

    // Released: the class driver hears of a new medium, then talks to the drive again.
    ASSERT_EQ(kSuccess, kd_ioctl(control, IOCTL_NEXRAPOL_RELEASE_DRIVE, Le32(5).data(), 4, nullptr, 0).status);
    event.assign(8, 0xEE);
    EXPECT_EQ(kSuccess, ClassSrb(kGesnMedia, &event, &sense, &st).status);
    EXPECT_EQ((Bytes{0, 6, 4, 0, 2, 0, 0, 0}), event) << "new media";
    sense.assign(18, 0xEE);
    EXPECT_EQ(kSuccess, ClassSrb(kTur, nullptr, &sense, &st).status);
    EXPECT_EQ(1u, Seen(0x00, vdrive::RequestPath::ClassDriver));
}

} // namespace
