// Disc-image work that asks a drive: whether an appendable CD can be backed up, and the
// analysis of a disc into a model with its kind and copyability.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "recording/write_parameters.h"
#include "images/copyability.h"
#include "images/disc_analysis.h"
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

class Analysis : public ::testing::Test {
protected:
    void Use(DriveConfig config, vdrive::Disc disc)
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
            h = nullptr;
        }
        drive = sys.AddDrive(letter, std::move(config));
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        ++letter;
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    std::unique_ptr<orv::DiscModel, void (*)(orv::DiscModel*)> Analyse(uint32_t expected = ORV_OK)
    {
        orv::DiscModel* m = nullptr;
        EXPECT_EQ(orv::AnalyseDisc(h, &m), expected);
        return {m, orv::FreeDiscModel};
    }
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    char letter = 'M';
};

TEST_F(Analysis, AudioCdWithCdText)
{
    std::vector<uint8_t> packs(45 * 18);
    for (size_t i = 0; i < 45; ++i) {
        packs[i * 18] = 0x80;
        packs[i * 18 + 2] = uint8_t(i);
    }
    Use(DriveConfig::CdRw(), CdDisc::R().Audio(1000).Audio(800).Audio(600).CdText(packs).Closed());
    auto m = Analyse();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->header.flags & orv::kImageCdText);
    EXPECT_EQ(m->cdText.size, 810u);
    EXPECT_EQ(m->cdTextPacks.size(), 810u);
    ASSERT_EQ(m->first.size(), 3u);
    ASSERT_EQ(m->second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->first[i].sectorSize, 2352u);
        EXPECT_EQ(m->second[i].sectorSize, 2352u);
        EXPECT_LE(m->second[i].length, m->first[i].length);
    }
    EXPECT_EQ(orv::SourceKind(*m), 5u);
    EXPECT_EQ(m->header.dataOffset, 64u + 16 + 3 * 122);
    EXPECT_EQ(m->cdText.offset, m->header.dataOffset);
}

TEST_F(Analysis, KindsAndCopyability)
{
    Use(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode1, 2000).Audio(900).Closed());
    auto m = Analyse();
    ASSERT_TRUE(m);
    EXPECT_EQ(orv::SourceKind(*m), 6u);
    for (uint32_t target : {ORV_MEDIA_CD_R, ORV_MEDIA_CD_RW, ORV_MEDIA_DVD_R, ORV_MEDIA_DVD_PLUS_RW, ORV_MEDIA_DVD_PLUS_R})
        for (unsigned long mode = 1; mode <= 3; ++mode)
            EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, target, mode),
                      target == ORV_MEDIA_CD_R || target == ORV_MEDIA_CD_RW ? 1u : 0u)
                << target << " " << mode;

    Use(DriveConfig::DvdWriter(), DvdDisc::MinusR().Track(3000).Track(2000).Track(1000).Open());
    m = Analyse();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first.size(), 3u);
    EXPECT_EQ(orv::SourceKind(*m), 8u);
    for (const auto& t : m->first) EXPECT_NE(t.trackSize, 0u);
    EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, ORV_MEDIA_DVD_RW_SEQ, 1), 1u);
    EXPECT_EQ(orv::WriterFamily(*m, 0x14, 1), 0x11);
    EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, ORV_MEDIA_DVD_PLUS_RW, 1), 4u);
    EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, ORV_MEDIA_DVD_PLUS_RW, 2), 0u);
    EXPECT_EQ(orv::WriterFamily(*m, 0x16, 1), orv::kNoWriterFamily);

    Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    Analyse(ORV_ERR_SOURCE_BLANK);
    EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, ORV_MEDIA_DVD_PLUS_R, 1), 0u);
    EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(nullptr, ORV_MEDIA_DVD_PLUS_R, 1), ORV_ERR_INVALID_HANDLE);
}

TEST_F(Analysis, ATrackRefusedOnOnePassLeavesBothListsAlike)
{
    Use(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode1, 2000).CloseSession().Data(TrackMode::Mode1, 1500)
                                 .CloseSession().Data(TrackMode::Mode1, 1200).Closed());
    // One READ TRACK INFORMATION by track number of a track's passes is refused.
    drive->ClearLog();
    Analyse();
    uint32_t call = 0, byNumber = 0;
    for (const vdrive::LogEntry& e : drive->Log()) {
        if (e.opcode() != 0x52 || (e.cdb[1] & 3) != 1) continue;
        ++byNumber;
        if (!call && e.cdb[5] == 2 && e.cdb[4] == 0) call = byNumber;
    }
    ASSERT_NE(call, 0u);
    vdrive::Injection refuse = vdrive::Injection::Check(0x52, vdrive::sense::kUnrecoveredRead, 1);
    refuse.format = 1;
    refuse.call = call;
    drive->Inject(refuse);
    auto m = Analyse();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->first.size(), m->second.size());
    ASSERT_EQ(m->first.size(), 2u);  // the refused track left out of both lists
    for (size_t i = 0; i < m->first.size(); ++i) EXPECT_EQ(m->first[i].number, m->second[i].number);
}

}  // namespace
