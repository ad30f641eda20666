// The size query of a data disc with a drive: the CD run-out only for a CD in it.
#include <gtest/gtest.h>

#include "datadisk_test_util.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace orv {
namespace test {
namespace {

// Checks that the size reported for a data disc depends on the medium in the drive that is asked
// about. Open adds a virtual drive, loads the disc if there is one and opens it by letter; the
// handle belongs to the test, which closes it at the end of each row. The two sizes the rows
// expect come from queries made earlier without a virtual drive.
class SizeWithDrive : public DatadiskTest {
protected:
    HDRIVE Open(vdrive::DriveConfig config, bool withDisc, vdrive::Disc disc)
    {
        drive_ = sys_.AddDrive('W', std::move(config));
        if (withDisc)
            drive_->Insert(std::move(disc));
        // Drives are numbered from A = 1, so 'W' gives 23.
        HDRIVE h = DRV_OpenDrive('W' - 'A' + 1);
        EXPECT_NE(h, nullptr);
        // Polls at most 20 times until the disc is ready; an empty drive is not polled.
        for (int i = 0; withDisc && i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        return h;
    }
    vdrive::VirtualSystem sys_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
};

TEST_F(SizeWithDrive, RunOutOnlyForACdInTheDrive)
{
    HDATADISKFILE f = AddFile(nullptr, L"a.txt");
    ToNode(f)->findData.nFileSizeLow = 1;
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_ISO9660_JOLIET), ORV_OK);
    const unsigned long long withRunOut = MST_GetDatadiskSize(disk_, nullptr);
    // 622592 bytes are 304 blocks of 2048.
    EXPECT_EQ(withRunOut, 622592ull);
    const unsigned long long without = MST_GetDatadiskSize(disk_, reinterpret_cast<HDRIVE>(1));
    EXPECT_LT(without, withRunOut);
    struct Row {
        const char* name;
        vdrive::DriveConfig config;
        bool withDisc;
        vdrive::Disc disc;
        unsigned long long bytes;
    } rows[] = {
        {"blank CD-R", vdrive::DriveConfig::CdRw(), true, vdrive::CdDisc::R().Open(), withRunOut},
        {"blank DVD+R", vdrive::DriveConfig::DvdWriter(), true, vdrive::DvdDisc::PlusR().Open(), without},
        {"no medium: the query fails", vdrive::DriveConfig::DvdWriter(), false, vdrive::Disc(), without},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        HDRIVE h = Open(r.config, r.withDisc, r.disc);
        EXPECT_EQ(MST_GetDatadiskSize(disk_, h), r.bytes);
        EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    }
}

}  // namespace
}  // namespace test
}  // namespace orv
