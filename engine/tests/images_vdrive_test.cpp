// Disc-image work that asks a drive: whether an appendable CD can be backed up, and the
// analysis of a disc into a model with its kind and copyability.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "recording/write_parameters.h"
#include "images/copyability.h"
#include "images/disc_analysis.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;

// One drive and one handle serve the whole test: With swaps discs in that drive, and TearDown
// closes the handle before it reads the protocol violations, so anything sent while closing is
// judged too.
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
        // The body is empty because the work is in the condition: the wait is repeated until it
        // returns ORV_OK, at most 20 times. Running out of tries is not reported here.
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
    // Each row keeps a function, so its disc is built just when the row runs. The first two rows
    // differ only in the second session: one track there is accepted, two are refused.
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

// Unlike BackupSupport, each call of Use makes a new drive under the next letter, from M on, so
// one test can compare drive types. Analyse works on the handle that Use opened last.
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
    // The returned pointer owns the model and releases it with FreeDiscModel. When the analysis
    // fails and leaves m null, the deleter is not run, so a caller can drop the result or test it
    // with ASSERT_TRUE.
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
    // Each CD-Text pack is 18 bytes: byte 0 is the pack type and byte 2 the sequence number, here
    // 0 to 44. The other bytes stay zero, and 45 packs give the 810 bytes expected below.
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
    // For the DVD-RW sequential profile 14h the answer is the DVD-R profile 11h, while 16h further
    // down gets kNoWriterFamily.
    EXPECT_EQ(orv::WriterFamily(*m, 0x14, 1), 0x11);
    // The answer depends on the mode as well as the medium: the same target gives 4 in mode 1 and
    // 0 in mode 2.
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
        // Only READ TRACK INFORMATION (52h) with address type 1, by track number, is counted.
        // Bytes 4 and 5 end the big-endian track number, so call becomes the 1-based position of
        // the first request for track 2.
        if (e.opcode() != 0x52 || (e.cdb[1] & 3) != 1) continue;
        ++byNumber;
        if (!call && e.cdb[5] == 2 && e.cdb[4] == 0) call = byNumber;
    }
    ASSERT_NE(call, 0u);
    // The position found in the trial run fits the next analysis only if that sends the same
    // sequence of requests, so the disc and drive must not be changed in between.
    vdrive::Injection refuse = vdrive::Injection::Check(0x52, vdrive::sense::kUnrecoveredRead, 1);
    refuse.format = 1;
    refuse.call = call;
    drive->Inject(refuse);
    auto m = Analyse();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->first.size(), m->second.size());
    ASSERT_EQ(m->first.size(), 2u);  // the refused track left out of both lists
    // Equal sizes would also fit lists that each lost a different track, so the numbers are
    // compared pair by pair.
    for (size_t i = 0; i < m->first.size(); ++i) EXPECT_EQ(m->first[i].number, m->second[i].number);
}

// The drive answers 10h for every row, so the profile in the model has to come from the disc: two
// tracks on a dual-layer DVD-R give 16h, one track gives 15h, a single layer gives 11h, and a
// pressed disc keeps 10h.
TEST_F(Analysis, ReadingDriveNamesTheRecordableKindByItsBookType)
{
    // A DVD-ROM drive reports 10h for a DVD-R DL; the book type and layer count name it.
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        uint16_t profile;
        uint32_t kind;
    } rows[] = {
        {"DVD-R DL, two tracks", [] { return DvdDisc::MinusRDl(false).Track(3000).Track(2000).Closed(); }, 0x16, 17},
        {"DVD-R DL, one track", [] { return DvdDisc::MinusRDl(false).Track(3000).Closed(); }, 0x15, 15},
        {"DVD-R, one layer", [] { return DvdDisc::MinusR().Track(3000).Track(2000).Closed(); }, 0x11, 8},
        {"pressed DVD stays a DVD-ROM", [] { return DvdDisc::Rom(4000).Closed(); }, 0x10, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdRom(), row.disc());
        ASSERT_EQ(orv::MmcGetCurrentProfile(h), 0x10);
        auto m = Analyse();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.profile, row.profile);
        EXPECT_EQ(orv::SourceKind(*m), row.kind);
    }

    Use(DriveConfig::DvdRom(), DvdDisc::MinusRDl(false).Track(3000).Track(2000).Closed());
    auto m = Analyse();
    ASSERT_TRUE(m);
    const uint32_t targets[] = {ORV_MEDIA_CD_R,          ORV_MEDIA_DVD_R,         ORV_MEDIA_DVD_RW_SEQ,
                                ORV_MEDIA_DVD_PLUS_RW,   ORV_MEDIA_DVD_PLUS_R,    ORV_MEDIA_DVD_PLUS_R_DL,
                                ORV_MEDIA_DVD_R_DL_SEQ,  ORV_MEDIA_DVD_R_DL_JUMP, ORV_MEDIA_HD_DVD_R};
    // Nine targets in three modes make 27 questions, and just four get 1: the two dual-layer DVD-R
    // targets in modes 1 and 2.
    for (uint32_t target : targets)
        for (unsigned long mode = 1; mode <= 3; ++mode) {
            const bool dl = target == ORV_MEDIA_DVD_R_DL_SEQ || target == ORV_MEDIA_DVD_R_DL_JUMP;
            EXPECT_EQ(CPY_GetCopyableStatusDriveToDrive(h, target, mode), dl && mode <= 2 ? 1u : 0u)
                << target << " " << mode;
        }
    EXPECT_EQ(orv::WriterFamily(*m, 0x15, 1), 0x16);
    EXPECT_EQ(orv::WriterFamily(*m, 0x16, 1), orv::kNoWriterFamily);  // refused although the table gives 1
}

TEST_F(Analysis, LastRecordedAddressBelowTheStartLeavesTheLength)
{
    Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Track(3000).CloseSession().Track(2000).CloseSession().Open());
    auto clean = Analyse();
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->first.size(), 2u);
    const orv::ImageTrackRecord last = clean->first.back();
    ASSERT_GT(last.start, 0u);

    // The last READ TRACK INFORMATION by number is the look at the last track's end.
    uint32_t byNumber = 0;
    // This count starts at the drive's first command, Use included, while the second covers one
    // analysis alone. Their equality shows that the analysis repeats itself, so byNumber also
    // marks the last such request of a later run.
    for (const vdrive::LogEntry& e : drive->Log())
        if (e.opcode() == 0x52 && (e.cdb[1] & 3) == 1) ++byNumber;
    drive->ClearLog();
    Analyse();
    uint32_t again = 0;
    for (const vdrive::LogEntry& e : drive->Log())
        if (e.opcode() == 0x52 && (e.cdb[1] & 3) == 1) ++again;
    ASSERT_EQ(again, byNumber);

    // The drive's own answer for that track, with a valid last recorded address ahead of the start.
    uint8_t reply[48] = {};
    // Track number goes in byte 5 and the reply length, 48, in byte 8. Starting from the real
    // reply leaves the fields not changed below as the drive gave them.
    ASSERT_EQ(drive->Command({0x52, 1, 0, 0, 0, uint8_t(last.number), 0, 0, 48, 0}, vdrive::DataDirection::In,
                             reply, sizeof reply).status, 0);
    struct Row {
        const char* name;
        uint32_t lra;
        uint32_t length;
    } rows[] = {
        {"ten below the start", last.start - 10, last.length},
        {"one below the start", last.start - 1, last.length},
        {"at the start: one block", last.start, 1},
        {"inside the track", last.start + 99, 100},
    };
    // The length is the last recorded address minus the start plus one: start + 99 gives 100 and
    // the start itself gives 1. An address below the start would give zero or less, so the track
    // keeps the length it had.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes(reply, reply + sizeof reply);
        // Bit 1 of byte 7 marks the last recorded address as valid; bytes 28 to 31 hold it high
        // byte first.
        bytes[7] |= 0x02;
        vdrive::Put32BE(&bytes[28], row.lra);
        vdrive::Injection fake = vdrive::Injection::Reply(0x52, bytes, 1);
        fake.call = byNumber;
        drive->ClearInjections();
        drive->Inject(fake);
        auto m = Analyse();
        ASSERT_TRUE(m);
        ASSERT_EQ(m->first.size(), 2u);
        EXPECT_EQ(m->first.back().length, row.length);
        EXPECT_EQ(m->second.back().length, row.length);
        EXPECT_EQ(m->first.front().length, clean->first.front().length);
    }
}

// Flags are compared whole, so an extra flag fails as well. An open second session adds
// kImageIncompleteSession and turns kind 13 into 14; the closed disc has no flags at all.
TEST_F(Analysis, DoubleLayerPlusRCloseMethodAndOpenSession)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        uint32_t flags;
        uint32_t kind;
    } rows[] = {
        {"second session left open",
         [] { return DvdDisc::PlusRDl().Track(3000).CloseSession().Track(2000).Open(); },
         orv::kImageAppendable | orv::kImageIncompleteSession | orv::kImageCloseMethod2, 14},
        {"session closed", [] { return DvdDisc::PlusRDl().Track(3000).CloseSession().Open(); },
         orv::kImageAppendable | orv::kImageCloseMethod2, 13},
        {"end of the data zone for method 4",
         [] {
             // The disc is the one from the row above; moving the end of its data zone is all that
             // changes method 2 into method 4.
             vdrive::Disc d = DvdDisc::PlusRDl().Track(3000).CloseSession().Open();
             d.physical.endPsn = 0xF8FFFF;
             return d;
         },
         orv::kImageAppendable | orv::kImageCloseMethod4, 13},
        {"closed disc: no method", [] { return DvdDisc::PlusRDl().Track(3000).Closed(); }, 0, 13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdWriter(), row.disc());
        auto m = Analyse();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.profile, 0x2B);
        EXPECT_EQ(m->header.flags, row.flags);
        EXPECT_EQ(orv::SourceKind(*m), row.kind);
    }
}

}  // namespace
