// Written discs read back and compared with their image files, their source discs and plain
// image files, on the virtual drive: equal copies, single flipped bytes on either side, the
// ROW area of overwritable copies, and the failures that stop a compare.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "core/byte_order.h"
#include "disc_test_util.h"
#include "drive/mmc.h"
#include "images/disc_analysis.h"
#include "images/disc_model.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using namespace orv;
using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;
using vdrive::WriteStyle;

// Puts fixture discs into virtual drives, builds image or plain files from them, and checks what
// the three CPY_Compare calls return. The usual path is Add for a drive with a disc,
// ImageBytesOfDisc or PatternImage for the file's bytes, OpenImage for a handle, then a compare
// before and after one byte is changed. Files must be built before errors are planted on a disc,
// because unreadable sectors enter them as zeros. The fixture keeps the drives and images that a
// test opens and closes them in TearDown, where breaches of the drive protocol also fail the test.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Replaces any file already at the path. A short write counts as failure, so a test does not go on
// with a truncated file. The size passes through a DWORD, so the content must stay below 4 GB.
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

// One sector of a track as the disc-to-image copy keeps it: raw for Mode 2 and audio on CD,
// else the 2048 user bytes; an unreadable sector as zeros.
void ReadSector(HDRIVE h, bool cd, uint32_t type, uint32_t lba, uint8_t* out, uint32_t size)
{
    // A raw read needs room for 2352 bytes in out, and a Mode 1 or DVD read 2048; the caller
    // passes the matching size.
    const long r = cd && type != ORV_TRACK_MODE1 ? MmcReadCdSense(h, lba, out, size, size, 0, 0)
                                                 : MmcRead10Sense(h, lba, out, size, size);
    // Any failure gives zeros, whatever its cause. That lets an image be built from a track whose
    // run-out blocks cannot be read.
    if (r != 0) std::memset(out, 0, size);
}

// The bytes of a disc-image file of the disc in the drive: the analysis's model and every
// first-list track read sector by sector.
std::vector<uint8_t> ImageBytesOfDisc(HDRIVE h, DiscModel* model = nullptr)
{
    // An empty result stands for a failed analysis. OpenImage reports empty bytes as a test
    // failure, so callers need no check of their own.
    DiscModel* m = nullptr;
    if (AnalyseDisc(h, &m) != ORV_OK) return {};
    // The order of records, CD-Text packs and track data has to match the data offsets in the
    // model, because tests use those offsets to find the byte they change.
    std::vector<uint8_t> bytes = EncodeImageRecords(*m);
    bytes.insert(bytes.end(), m->cdTextPacks.begin(), m->cdTextPacks.end());
    const uint16_t profile = MmcGetCurrentProfile(h);
    // MMC profiles 8 to 10 are CD-ROM, CD-R and CD-RW. Only on these does ReadSector use raw
    // reads.
    const bool cd = profile >= 8 && profile <= 10;
    for (const ImageTrackRecord& t : m->first) {
        std::vector<uint8_t> sector(t.sectorSize);
        for (uint32_t b = 0; b < t.length; ++b) {
            ReadSector(h, cd, t.type, t.start + b, sector.data(), t.sectorSize);
            bytes.insert(bytes.end(), sector.begin(), sector.end());
        }
    }
    // The copy has to be taken before the model is freed on the next line.
    if (model) *model = *m;
    FreeDiscModel(m);
    return bytes;
}

// A disc-image file of a model whose tracks hold the virtual discs' fixture content (2048-byte
// sectors, each byte from its block address).
std::vector<uint8_t> PatternImage(DiscModel m)
{
    // The offsets are part of the encoded records, so they must be assigned before encoding. m is
    // a copy, and the caller's model keeps its old offsets.
    if (!AssignImageOffsets(&m)) return {};
    std::vector<uint8_t> bytes = EncodeImageRecords(m);
    for (const ImageTrackRecord& t : m.first) {
        for (uint32_t b = 0; b < t.length; ++b) {
            uint32_t lba = t.start + b;
            // Blocks after the jump continue at the layer 1 address. With a last address of 1989
            // and layer 1 at 60000, block 1990 gives 60000 + (1990 - 1989 - 1) = 60000, and block
            // 2000 gives 60010. The pattern must come from the mapped address, since that is where
            // the drive reads the block.
            if (t.layerJumpStatus && lba > t.lastLayerJumpAddress) lba = t.layer1Address + (lba - t.lastLayerJumpAddress - 1);
            for (size_t i = 0; i < t.sectorSize; ++i) bytes.push_back(vdrive::PatternByte(lba, i));
        }
    }
    return bytes;
}

// A record with 2048-byte sectors and no data offset; PatternImage fills that in. The Mode 2 test
// also uses it for a CD track and then changes just the type.
ImageTrackRecord Dvd(uint32_t start, uint32_t length, uint16_t number, uint16_t session)
{
    ImageTrackRecord t;
    t.start = start;
    t.length = length;
    t.sectorSize = 2048;
    t.type = ORV_TRACK_MODE1;
    t.number = number;
    t.session = session;
    return t;
}

// Copies of a slot share the same virtual drive and handle, so a test's own copy and the one in
// the fixture's list act on one disc.
struct Slot {
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

// Owns the virtual system, drives and images of one test. Tests may close an image early, but only
// through CloseImage, which also takes it off the list.
class Compare : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = disctest::WorkFolder("compare");
        // The skip keeps the test body from running, so no test writes files without a work
        // folder. TearDown still runs, over empty lists.
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
    }
    void TearDown() override
    {
        // Images are closed before the drives. The protocol violations are read last, so that
        // commands sent while closing a drive are covered too.
        for (HDISKIMAGE i : images_) {
            EXPECT_EQ(CPY_CloseDiskImage(i), ORV_OK);
        }
        for (Slot& s : slots_) {
            if (s.h) {
                EXPECT_EQ(DRV_CloseDrive(s.h), ORV_OK);
            }
            for (const std::string& v : s.drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
        }
    }
    Slot Add(DriveConfig config, vdrive::Disc disc)
    {
        Slot s;
        s.drive = sys_.AddDrive(letter_, std::move(config));
        s.drive->Insert(std::move(disc));
        // Drive numbers count from A as 1, so the first slot, on letter D, opens as drive 4.
        s.h = DRV_OpenDrive(letter_ - 'A' + 1);
        EXPECT_NE(s.h, nullptr);
        // The condition does the work: it polls until the drive is ready, 20 times at most.
        // Running out of tries is not reported here and would show up as a failure in the commands
        // that follow.
        for (int i = 0; i < 20 && s.h && WaitUnitReady(s.h, 1) != ORV_OK; ++i) {
        }
        // Each drive gets a letter of its own, so discs from earlier rows of a table stay in place
        // while later rows run.
        ++letter_;
        slots_.push_back(s);
        return s;
    }
    std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }
    HDISKIMAGE OpenImage(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        // These checks do not stop the test, and the handle may be null. Callers that go on to use
        // it assert on it first.
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(WriteBytes(Path(name), bytes));
        HDISKIMAGE i = CPY_OpenDiskImage(Path(name).c_str());
        EXPECT_NE(i, nullptr);
        if (i) images_.push_back(i);
        return i;
    }
    void CloseImage(HDISKIMAGE i)
    {
        EXPECT_EQ(CPY_CloseDiskImage(i), ORV_OK);
        // Without this, TearDown would close the handle a second time. The handle must come from
        // OpenImage, because erase needs an element that is in the list.
        images_.erase(std::find(images_.begin(), images_.end(), i));
    }
    // Changes one byte of a block of the disc in the drive.
    static void FlipOnDisc(Slot& s, uint32_t lba, size_t offset)
    {
        // The disc is shared with the code that serves the drive's commands. The lock is not
        // recursive, so a caller that already holds it must release it before calling this.
        std::lock_guard<std::mutex> lock(s.drive->lock());
        vdrive::Disc& d = s.drive->disc();
        std::vector<uint8_t> block(2048);
        d.ReadUser(lba, block.data(), block.size());
        // XOR with a nonzero value changes the byte whatever it held. Flipping the same byte twice
        // would restore it.
        block[offset] ^= 0x5A;
        // The whole block is written back, so the other 2047 bytes keep their content.
        d.blocks.Put(lba, block.data(), block.size());
    }

    std::wstring dir_;
    vdrive::VirtualSystem sys_;
    std::vector<Slot> slots_;
    std::vector<HDISKIMAGE> images_;
    char letter_ = 'D';
};

// DVD copies through an image: the source disc, its image, the copy written from the image. The
// copy compares equal with both; one byte changed on the copy, or in the image, does not.
TEST_F(Compare, DvdRoundTrips)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> source;
        std::function<vdrive::Disc()> target;
        // Zero means that the test picks the block from the analysed model, as for the second
        // session, whose start depends on the disc layout.
        uint32_t flipLba;  // a block of the last track
    } rows[] = {
        {"DVD+R of two tracks", [] { return DvdDisc::PlusR().Track(1024).Track(512).Closed(); },
         [] { return DvdDisc::PlusR().Open(); }, 1100},
        {"DVD+R of two sessions", [] { return DvdDisc::PlusR().Track(1024).CloseSession().Track(512).Closed(); },
         [] { return DvdDisc::PlusR().Open(); }, 0},
        {"DVD-R of three tracks", [] { return DvdDisc::MinusR().Track(1024).Track(800).Track(608).Closed(); },
         [] { return DvdDisc::MinusR().Open(); }, 2000},
        {"multi-session DVD+R onto DVD+RW, a block of the ROW area",
         [] { return DvdDisc::PlusR().Track(1024).CloseSession().Track(512).Closed(); },
         [] { return DvdDisc::PlusRw().Open(); }, 100},
        {"multi-session DVD+R onto DVD+RW, the last block of the ROW area",
         [] { return DvdDisc::PlusR().Track(1024).CloseSession().Track(512).Closed(); },
         [] { return DvdDisc::PlusRw().Open(); }, 271},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Slot source = Add(DriveConfig::DvdWriter(), row.source());
        Slot target = Add(DriveConfig::DvdWriter(), row.target());
        DiscModel model;
        // The model is kept beside the bytes, because its offsets are needed below to find a block
        // inside the file.
        const std::vector<uint8_t> bytes = ImageBytesOfDisc(source.h, &model);
        const std::wstring name = L"round" + std::to_wstring(n++) + L".kvi";
        HDISKIMAGE image = OpenImage(name, bytes);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(CPY_WriteDiskImage(target.h, image, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
        uint32_t flip = row.flipLba;
        // Ten blocks into the last track, which here is the second session.
        if (flip == 0) flip = model.first.back().start + 10;

        // Both compares must succeed first, otherwise the mismatches below would prove nothing.
        EXPECT_EQ(CPY_CompareDiskImage(target.h, image, nullptr), ORV_OK);
        EXPECT_EQ(CPY_CompareDrive(target.h, source.h, nullptr), ORV_OK);

        // The file side: one byte of the flipped block's sector in the image.
        std::vector<uint8_t> changed = bytes;
        // Finds the sector that holds the block: ten blocks into a track, the byte changed lies 10
        // * 2048 + 7 = 20487 after the track's data offset. Blocks below 272 are left alone, so
        // for the two ROW rows, 100 and 271, the image stays as it was and only the disc side is
        // tested.
        for (const ImageTrackRecord& t : model.first)
            if (flip >= t.start && flip < t.start + t.length && flip >= 272)
                changed[size_t(t.dataOffset + uint64_t(flip - t.start) * 2048 + 7)] ^= 1;
        if (changed != bytes) {
            // The changed bytes go into a file with another name, since the first image is still
            // open and is needed again.
            HDISKIMAGE other = OpenImage(L"changed_" + name, changed);
            EXPECT_EQ(CPY_CompareDiskImage(target.h, other, nullptr), ORV_ERR_COMPARE_MISMATCH);
            CloseImage(other);
        }

        // The disc is changed after the file side has been tested. In the other order the disc
        // alone would explain the mismatch with the changed image.
        FlipOnDisc(target, flip, 1000);
        EXPECT_EQ(CPY_CompareDiskImage(target.h, image, nullptr), ORV_ERR_COMPARE_MISMATCH);
        EXPECT_EQ(CPY_CompareDrive(target.h, source.h, nullptr), ORV_ERR_COMPARE_MISMATCH);
        CloseImage(image);
    }
}

// Disc and image set up directly: CD tracks of every kind, and a layer-jump track.
TEST_F(Compare, DiscsAgainstTheirImages)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        DriveConfig config;
        // Runs on the finished bytes, with the model for the offsets; null leaves the image good.
        // The audio row changes a byte too and still expects success, which shows that audio data
        // takes no part in the compare.
        std::function<void(std::vector<uint8_t>&, const DiscModel&)> change;  // of a good image
        unsigned long result;
    } rows[] = {
        {"audio CD, never read", [] { return CdDisc::R().Audio(600).Audio(400).Closed(); }, DriveConfig::CdRw(),
         [](std::vector<uint8_t>& b, const DiscModel& m) { b[size_t(m.first[1].dataOffset) + 5000] ^= 1; }, ORV_OK},
        {"Mode 1 CD", [] { return CdDisc::R().Data(TrackMode::Mode1, 500).Closed(); }, DriveConfig::CdRw(), nullptr,
         ORV_OK},
        {"Mode 1 CD, a byte of the file", [] { return CdDisc::R().Data(TrackMode::Mode1, 500).Closed(); },
         DriveConfig::CdRw(),
         [](std::vector<uint8_t>& b, const DiscModel& m) { b[size_t(m.first[0].dataOffset) + 300 * 2048 + 9] ^= 1; },
         ORV_ERR_COMPARE_MISMATCH},
        {"Mode 2 CD, subheaders differ", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 500).Closed(); },
         DriveConfig::CdRw(),
         [](std::vector<uint8_t>& b, const DiscModel& m) {
             // In a raw Mode 2 sector, 12 sync and 4 header bytes come first, then the subheader
             // in bytes 16 to 23 and the user data from 24. Changing the subheader of every sector
             // must still compare equal, while the next row changes byte 24 + 2047 = 2071, the
             // last user byte, and must not.
             for (uint32_t s = 0; s < m.first[0].length; ++s)
                 for (size_t i = 16; i < 24; ++i) b[size_t(m.first[0].dataOffset) + size_t(s) * 2352 + i] ^= 0x21;
         },
         ORV_OK},
        {"Mode 2 CD, a user byte", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 500).Closed(); },
         DriveConfig::CdRw(),
         [](std::vector<uint8_t>& b, const DiscModel& m) { b[size_t(m.first[0].dataOffset) + 77 * 2352 + 24 + 2047] ^= 1; },
         ORV_ERR_COMPARE_MISMATCH},
        {"Mode 1 track at once: run-out blocks unreadable",
         [] { return CdDisc::R().Data(TrackMode::Mode1, 500, WriteStyle::TrackAtOnce).Closed(); }, DriveConfig::CdRw(),
         nullptr, ORV_OK},
        {"Mode 1 and audio", [] { return CdDisc::R().Data(TrackMode::Mode1, 500).Audio(300).Closed(); },
         DriveConfig::CdRw(), nullptr, ORV_OK},
        {"two sessions of Mode 1",
         [] { return CdDisc::R().Data(TrackMode::Mode1, 400, WriteStyle::TrackAtOnce).CloseSession()
                  .Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce).Closed(); },
         DriveConfig::CdRw(), nullptr, ORV_OK},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Slot s = Add(row.config, row.disc());
        DiscModel model;
        std::vector<uint8_t> bytes = ImageBytesOfDisc(s.h, &model);
        ASSERT_FALSE(bytes.empty());
        if (row.change) row.change(bytes, model);
        HDISKIMAGE image = OpenImage(L"disc" + std::to_wstring(n++) + L".kvi", bytes);
        ASSERT_NE(image, nullptr);
        // Building the image has read the disc, so the log is emptied to leave just the commands
        // of the compare.
        s.drive->ClearLog();
        EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), row.result);
        bool audioOnly = true;
        for (const ImageTrackRecord& t : model.first) audioOnly = audioOnly && t.type == ORV_TRACK_AUDIO;
        if (audioOnly) {
            // Neither READ CD (BEh) nor READ(10) (28h) may have been sent for a disc that holds
            // nothing but audio.
            EXPECT_TRUE(s.drive->LogOf(0xBE).empty());
            EXPECT_TRUE(s.drive->LogOf(0x28).empty());
        }
        CloseImage(image);

        // The same disc in a second drive is equal; one user byte changed on it is not.
        Slot twin = Add(row.config, row.disc());
        // The image plays no part here, so this holds also for the rows whose image was changed.
        EXPECT_EQ(CPY_CompareDrive(s.h, twin.h, nullptr), ORV_OK);
        for (const ImageTrackRecord& t : model.first) {
            // A change in an audio track would go unnoticed, so the first data track is used.
            if (t.type == ORV_TRACK_AUDIO) continue;
            // The middle of the track is well away from any run-out blocks at its end, and 2047 is
            // the last byte of the user data, which a compare of too few bytes would miss.
            FlipOnDisc(twin, t.start + t.length / 2, 2047);
            EXPECT_EQ(CPY_CompareDrive(s.h, twin.h, nullptr), ORV_ERR_COMPARE_MISMATCH);
            break;
        }
    }
}

// A CD track written track at once and followed by another data track: its chunk at the readable
// end meets the run-out blocks, read sector by sector up to the first that fails; elsewhere, or
// with a hardware error, a failing read stops the compare.
TEST_F(Compare, CdReadableEnd)
{
    struct Row {
        const char* name;
        // Planted after the image is built, like the run-out sense. It tells an error in the
        // middle of a track from one at its readable end, the one place where a failing read is
        // tolerated.
        int32_t badBlock;        // -1: none
        vdrive::SenseTriple runOut;
        // Block 597 is three short of the 600 written. It shows that the blocks ahead of the
        // run-out are still compared when their chunk cannot be read as a whole.
        int32_t flipped;         // a block of the disc changed, -1: none
        unsigned long result;
    } rows[] = {
        {"run-out at the readable end", -1, vdrive::sense::kUnrecoveredRead, -1, ORV_OK},
        {"a byte just before the run-out", -1, vdrive::sense::kUnrecoveredRead, 597, ORV_ERR_COMPARE_MISMATCH},
        {"hardware error at the run-out", -1, vdrive::SenseTriple{4, 0x44, 0x00}, -1, ORV_ERR_COMMAND_FAILED},
        {"unreadable block inside the track", 300, vdrive::sense::kUnrecoveredRead, -1, ORV_ERR_COMMAND_FAILED},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vdrive::Disc disc = CdDisc::R()
                                .Data(TrackMode::Mode1, 600, WriteStyle::TrackAtOnce)
                                .Data(TrackMode::Mode1, 400, WriteStyle::TrackAtOnce)
                                .Closed();
        Slot s = Add(DriveConfig::CdRw(), std::move(disc));
        // The image is taken while the disc still has its default errors. With block 300 already
        // bad, the file would hold zeros there.
        HDISKIMAGE image = OpenImage(L"tao" + std::to_wstring(n++) + L".kvi", ImageBytesOfDisc(s.h));
        ASSERT_NE(image, nullptr);
        {
            // The inner scope releases the lock before FlipOnDisc, which takes the same one, and
            // before the compare, whose commands need the disc.
            std::lock_guard<std::mutex> lock(s.drive->lock());
            s.drive->disc().runOutSense = row.runOut;
            if (row.badBlock >= 0) s.drive->disc().badBlocks[uint32_t(row.badBlock)] = vdrive::sense::kUnrecoveredRead;
        }
        if (row.flipped >= 0) FlipOnDisc(s, uint32_t(row.flipped), 0);
        EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), row.result);
        CloseImage(image);
    }
}

// A data-project image keeps 2048 bytes a sector even for a Mode 2 track: compared with the
// user data of the disc's raw sectors.
TEST_F(Compare, DataProjectImageOfAMode2Track)
{
    Slot s = Add(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode2Xa, 400).Closed());
    // Start and length come from the drive, so that the hand-made record covers the same blocks as
    // the track on the disc.
    _TRACKINFORMATION info{};
    ASSERT_NE(DRV_GetTrackInformation(s.h, 1, &info, FALSE), 0);
    ASSERT_EQ(info.Type, uint32_t(ORV_TRACK_MODE2));
    DiscModel m;
    m.header.profile = 0x09;
    m.header.flags = kImageDataProject;
    ImageTrackRecord t = Dvd(info.Start, info.Length, 1, 1);
    // Only the type changes; the sector size stays at 2048. The compare therefore has to take 2048
    // user bytes out of each 2352-byte raw sector.
    t.type = ORV_TRACK_MODE2;
    m.first = {t};
    m.second = {t};
    std::vector<uint8_t> bytes = PatternImage(m);
    HDISKIMAGE image = OpenImage(L"project_mode2.kvi", bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), ORV_OK);
    // The last user byte of a block, at offset 24 + 2047 in the raw sector. A compare that took
    // the user data from the wrong offset would miss it.
    FlipOnDisc(s, 123, 2047);
    EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), ORV_ERR_COMPARE_MISMATCH);
}

// A DVD-R DL layer-jump track: the blocks after the jump are read on layer 1.
TEST_F(Compare, LayerJumpTrack)
{
    // The disc needs 100000 blocks so that the address used for layer 1 exists on it. It is a
    // plain disc, and the jump is described by the image's record alone.
    Slot s = Add(DriveConfig::DvdRom(), DvdDisc::Rom(100000).Closed());
    DiscModel m;
    m.header.profile = 0x16;
    ImageTrackRecord t = Dvd(0, 2040, 1, 1);
    t.layerJumpStatus = 2;
    // Blocks 0 to 1989 are 1990 blocks before the jump, and the other 50 of the 2040 lie at 60000
    // to 60049. As 1990 is not a multiple of 16, the jump falls inside a chunk.
    t.lastLayerJumpAddress = 1989;
    t.layer1Address = 60000;
    m.first = {t};
    m.second = {t};
    HDISKIMAGE image = OpenImage(L"jump.kvi", PatternImage(m));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), ORV_OK);
    const std::vector<vdrive::LogEntry> reads = s.drive->LogOf(0x28);
    bool layer1 = false;
    // Bytes 2 to 5 of a READ(10) command hold the address. One read must start at exactly 60000,
    // so a chunk that reaches the jump has to be split there.
    for (const vdrive::LogEntry& e : reads) layer1 = layer1 || GetBe32(&e.cdb[2]) == 60000;
    EXPECT_TRUE(layer1);
    // This is block 2000 of the track, 10 blocks past the jump. The mismatch shows that the data
    // on layer 1 is compared as well.
    FlipOnDisc(s, 60010, 3);
    EXPECT_EQ(CPY_CompareDiskImage(s.h, image, nullptr), ORV_ERR_COMPARE_MISMATCH);
}

// Plain image files against one track.
TEST_F(Compare, IsoFiles)
{
    enum Extra { None, OneMore, Sparse47G };
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        DriveConfig config;
        unsigned long type;
        Extra extra;
        // The rows use the last sector of the DVD track, 999 of 1000, and user data in the middle
        // of a raw sector, so the whole length has to be compared.
        size_t flip;  // a byte of the file to change, or ~0
        unsigned long result;
        // Separates a mismatch found in the data from one known beforehand. A wrong type or a file
        // too long for the track must be refused before any chunk is read.
        bool reads;  // whether the disc was read
    } rows[] = {
        {"DVD-R track", [] { return DvdDisc::MinusR().Track(1000).Closed(); }, DriveConfig::DvdWriter(), 1, None,
         ~size_t(0), ORV_OK, true},
        {"DVD-R track, a byte of the file", [] { return DvdDisc::MinusR().Track(1000).Closed(); },
         DriveConfig::DvdWriter(), 1, None, 999 * 2048 + 5, ORV_ERR_COMPARE_MISMATCH, true},
        {"DVD-R, one sector more than the track", [] { return DvdDisc::MinusR().Track(1000).Closed(); },
         DriveConfig::DvdWriter(), 1, OneMore, ~size_t(0), ORV_ERR_COMPARE_MISMATCH, false},
        {"DVD-R, sparse 4.7 GB", [] { return DvdDisc::MinusR().Track(300000).Closed(); }, DriveConfig::DvdWriter(), 1,
         Sparse47G, ~size_t(0), ORV_ERR_COMPARE_MISMATCH, false},
        {"DVD+RW, one sector more than the track", [] { return DvdDisc::PlusRw().Track(1000).Open(); },
         DriveConfig::DvdWriter(), 1, OneMore, ~size_t(0), ORV_OK, true},
        {"type 2 against a Mode 1 track", [] { return DvdDisc::MinusR().Track(1000).Closed(); },
         DriveConfig::DvdWriter(), 2, None, ~size_t(0), ORV_ERR_INVALID_PARAMETER, false},
        {"type 1 against a Mode 2 track", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 300).Closed(); },
         DriveConfig::CdRw(), 1, None, ~size_t(0), ORV_ERR_INVALID_PARAMETER, false},
        {"raw Mode 2 file", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 300).Closed(); }, DriveConfig::CdRw(), 2,
         None, ~size_t(0), ORV_OK, true},
        {"raw Mode 2 file, a user byte", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 300).Closed(); },
         DriveConfig::CdRw(), 2, None, 100 * 2352 + 24 + 1000, ORV_ERR_COMPARE_MISMATCH, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Slot s = Add(row.config, row.disc());
        _TRACKINFORMATION info{};
        ASSERT_NE(DRV_GetTrackInformation(s.h, 1, &info, FALSE), 0);
        // Type 2 is a raw file of 2352 bytes a sector, type 1 has 2048. The size follows the
        // requested type and not the track, which lets the rows pair a file with the wrong kind of
        // track.
        const uint32_t size = row.type == 2 ? 2352 : 2048;
        const bool cd = info.Type == ORV_TRACK_MODE2;
        const std::wstring path = Path(L"iso" + std::to_wstring(n++) + L".iso");
        // The file is sparse, so its full size need not be written to the disk.
        if (row.extra == Sparse47G) {
            HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            DWORD ret = 0;
            DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
            LARGE_INTEGER end;
            // Rounded down to whole sectors: 2294921 * 2048 = 4699998208 bytes. That is more than
            // 32 bits hold. Cut to 32 bits it would be 405030912 bytes, or 197769 sectors, and
            // would seem to fit the 300000 of the track.
            end.QuadPart = 4700000000LL / 2048 * 2048;
            ASSERT_TRUE(SetFilePointerEx(f, end, nullptr, FILE_BEGIN));
            ASSERT_TRUE(SetEndOfFile(f));
            CloseHandle(f);
        } else {
            const uint32_t sectors = info.Length + (row.extra == OneMore ? 1 : 0);
            // The extra sector, when there is one, stays zero. It makes the file too long for the
            // DVD-R track, but the DVD+RW row accepts the same excess.
            std::vector<uint8_t> bytes(size_t(sectors) * size, 0);
            std::vector<uint8_t> sector(2352);
            for (uint32_t b = 0; b < info.Length; ++b) {
                ReadSector(s.h, cd, info.Type, info.Start + b, sector.data(), cd ? 2352 : 2048);
                // A 2048-byte file made from a Mode 2 track takes the user data, which starts at
                // byte 24 of the raw sector.
                std::memcpy(&bytes[size_t(b) * size], sector.data() + (cd && size == 2048 ? 24 : 0), size);
            }
            if (row.flip != ~size_t(0)) bytes[row.flip] ^= 1;
            ASSERT_TRUE(WriteBytes(path, bytes));
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The disc was read above to make the file, and those reads must not count as reads of the
        // compare.
        s.drive->ClearLog();
        EXPECT_EQ(CPY_CompareDiskISO(s.h, 1, row.type, file, nullptr), row.result);
        // The compare reads chunks of 16 blocks; the track information reads two raw sectors.
        bool chunks = !s.drive->LogOf(0x28).empty();
        // Bytes 6 to 8 of READ CD hold the number of sectors, so the short reads made for the
        // track information are not taken for chunks.
        for (const vdrive::LogEntry& e : s.drive->LogOf(0xBE)) chunks = chunks || vdrive::Get24BE(&e.cdb[6]) == 16;
        EXPECT_EQ(chunks, row.reads);
        CloseHandle(file);
        if (row.extra == Sparse47G) DeleteFileW(path.c_str());
    }
}

// What stops a compare before or during its run, and the progress object it runs on.
TEST_F(Compare, FailuresAndProgress)
{
    Slot dvd = Add(DriveConfig::DvdWriter(), DvdDisc::MinusR().Track(1000).Closed());
    HDISKIMAGE image = OpenImage(L"dvd.kvi", ImageBytesOfDisc(dvd.h));
    ASSERT_NE(image, nullptr);
    Slot blank = Add(DriveConfig::DvdWriter(), DvdDisc::MinusR().Open());
    const std::wstring isoPath = Path(L"dvd.iso");
    {
        std::vector<uint8_t> iso(1000 * 2048);
        for (uint32_t b = 0; b < 1000; ++b) ReadSector(dvd.h, false, ORV_TRACK_MODE1, b, &iso[b * 2048], 2048);
        ASSERT_TRUE(WriteBytes(isoPath, iso));
    }
    // Write sharing is needed because the same file is opened for writing further down while this
    // handle is still open.
    HANDLE iso = CreateFileW(isoPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    ASSERT_NE(iso, INVALID_HANDLE_VALUE);

    // Handles and the blank source.
    EXPECT_EQ(CPY_CompareDiskImage(nullptr, image, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CompareDiskImage(dvd.h, nullptr, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CompareDrive(dvd.h, nullptr, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, nullptr, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, INVALID_HANDLE_VALUE, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CompareDrive(dvd.h, blank.h, nullptr), ORV_ERR_SOURCE_BLANK);

    // Failing track information is a failed command, not a mismatch.
    dvd.drive->Inject(vdrive::Injection::Check(0x52, vdrive::sense::kInvalidFieldInCdb, 1));
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, iso, nullptr), ORV_ERR_COMMAND_FAILED);
    dvd.drive->ClearInjections();

    // A read failing in the middle of a DVD track.
    {
        std::lock_guard<std::mutex> lock(dvd.drive->lock());
        // Block 500 lies in the middle of the 1000. The image and the ISO file were made before
        // this, so they hold the good data.
        dvd.drive->disc().badBlocks[500] = vdrive::sense::kUnrecoveredRead;
    }
    EXPECT_EQ(CPY_CompareDiskImage(dvd.h, image, nullptr), ORV_ERR_COMMAND_FAILED);
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, iso, nullptr), ORV_ERR_COMMAND_FAILED);
    {
        std::lock_guard<std::mutex> lock(dvd.drive->lock());
        // The runs on the progress object below read the same disc and need it whole again.
        dvd.drive->disc().badBlocks.clear();
    }

    // A file that cannot be read.
    HANDLE writeOnly = CreateFileW(isoPath.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, writeOnly, nullptr), ORV_ERR_READ_FILE);
    CloseHandle(writeOnly);

    // On a progress object: phase, total and position; a second compare is refused while it
    // runs; a cancel ends it.
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_NE(p, nullptr);
    // With a progress object the return value says just that the compare was started. Its outcome
    // comes from the worker on the next line.
    ASSERT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, iso, p), ORV_OK);
    EXPECT_EQ(audiotest::WorkerResult(p), ORV_OK);
    unsigned long phase = 0, position = 0, total = 0;
    EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), ORV_PROGRESS_DONE);
    EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_COMPARE));
    // Total and position count blocks, so both equal the track's 1000 at the end.
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(position, 1000u);

    // Holding the READ(10) command keeps the worker in the middle of its run, so the busy checks
    // below do not depend on timing. The object is used again after its first run has finished.
    std::shared_ptr<vdrive::CommandGate> gate = dvd.drive->Hold(0x28);
    ASSERT_EQ(CPY_CompareDiskImage(dvd.h, image, p), ORV_OK);
    // Once one read is held, the compare is known to be running.
    ASSERT_TRUE(gate->WaitHeld(1));
    EXPECT_EQ(CPY_CompareDiskImage(dvd.h, image, p), ORV_ERR_BUSY);
    // All three compare calls are tried, because each has to refuse a busy progress object.
    EXPECT_EQ(CPY_CompareDrive(dvd.h, dvd.h, p), ORV_ERR_BUSY);
    EXPECT_EQ(CPY_CompareDiskISO(dvd.h, 1, 1, iso, p), ORV_ERR_BUSY);
    EXPECT_EQ(audiotest::CancelWhileHeld(p, *gate), ORV_OK);
    // The cancel itself succeeds, and the worker then ends with its own code, so a cancelled
    // compare cannot be taken for a mismatch.
    EXPECT_EQ(audiotest::WorkerResult(p), ORV_ERR_CANCELLED);
    EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), ORV_PROGRESS_CANCELLED);
    PRG_DestroyProgress(p);
    // Closed after the worker has ended, as the compare on the progress object was given this
    // handle.
    CloseHandle(iso);
}

}  // namespace
