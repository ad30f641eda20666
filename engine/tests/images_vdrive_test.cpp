// Disc-image work that asks a drive: whether an appendable CD can be backed up.
#include <gtest/gtest.h>

#include <functional>

#include "recording/write_parameters.h"
#include "orvantix.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;

class BackupSupport : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = sys.AddDrive('V', DriveConfig::DvdWriter());
        h = DRV_OpenDrive('V' - 'A' + 1);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        for (const std::string& v : drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
    }
    unsigned long With(vdrive::Disc disc)
    {
        drive->Insert(std::move(disc));
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        return CPY_GetBackupSupportMedia(h);
    }
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

TEST_F(BackupSupport, SessionsOfOneTrackOnly)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        unsigned long result;
    } rows[] = {
        {"one track per session",
         [] { return CdDisc::R().Data(TrackMode::Mode1, 300).CloseSession().Data(TrackMode::Mode1, 300).CloseSession().Open(); },
         ORV_OK},
        {"tracks 2 and 3 in session 2",
         [] { return CdDisc::R().Data(TrackMode::Mode1, 300).CloseSession().Data(TrackMode::Mode1, 300).Data(TrackMode::Mode1, 300).CloseSession().Open(); },
         ORV_ERR_MEDIA_UNSUPPORTED},
        {"closed: not asked", [] { return CdDisc::R().Data(TrackMode::Mode1, 300).Audio(400).Closed(); }, ORV_OK},
        {"not a CD", [] { return DvdDisc::PlusR().Track(1000).Open(); }, ORV_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(With(row.disc()), row.result);
    }
    EXPECT_EQ(CPY_GetBackupSupportMedia(nullptr), ORV_ERR_INVALID_HANDLE);
}

}  // namespace
