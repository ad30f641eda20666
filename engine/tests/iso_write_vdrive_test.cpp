// Plain image files written onto discs of the virtual drive: the checks before the recording,
// raw Mode 2 sectors repacked for the drive, and the blocks landing at their addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc_test_util.h"
#include "images/image_track_reader.h"
#include "orvantix.h"
#include "recording/ring_buffer.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;

// Each byte becomes one wide character with no code page involved, so a path comes through intact
// only while it is plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// True means that every byte landed. CREATE_ALWAYS truncates an older file of the same name, so a
// shorter image never keeps the tail of a longer one.
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // An empty vector skips WriteFile altogether; put stays 0, equals data.size(), and the
    // zero-length file counts as written.
    const BOOL ok = data.empty() || WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr);
    CloseHandle(h);
    return ok && put == data.size();
}

// A raw sector: sync, BCD header of its address, the mode byte, then a payload from the address.
std::vector<uint8_t> RawSector(uint32_t lba, uint8_t mode)
{
    // The zero fill already supplies the two 00 bytes that frame the ten FF bytes of the sync
    // pattern, at offsets 0 and 11.
    std::vector<uint8_t> s(2352, 0);
    for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
    // Header addresses count from 150 frames (2 seconds) before block 0. Sector 299 becomes frame
    // 449, which the next lines store as 00:05:74 in BCD.
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    s[12] = bcd(a / 75 / 60);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = mode;
    // The payload shifts by 7 from one sector to the next, so a neighbouring sector in the wrong
    // place does not compare equal. As bytes wrap at 256, sectors 256 apart have the same payload.
    for (size_t i = 16; i < s.size(); ++i) s[i] = uint8_t(lba * 7 + i);
    return s;
}

// Fixture that gives each call of Use a drive of its own, with its own letter and log, and checks
// a drive's protocol violations when that drive is left behind or the test ends.
class IsoWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = orv::disctest::WorkFolder("iso_write");
        // Skipping here keeps the test body from running, but TearDown still runs, with neither a
        // handle nor a drive.
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
    }
    void TearDown() override { Close(); }
    // Runs from TearDown and at the start of each Use, so it has to accept a null handle and a
    // null drive. The handle is closed first, so that violations during the close are reported
    // too.
    void Close()
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        if (drive)
            for (const std::string& v : drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
    }
    // The ASSERT in here leaves only this helper, not the calling test; h is then null and the
    // test goes on with it.
    void Use(DriveConfig config, vdrive::Disc disc)
    {
        Close();
        drive = sys.AddDrive(letter, std::move(config));
        drive->Insert(std::move(disc));
        // Drives are opened by number with A as 1, so the first letter, K, is opened as 11.
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Polls until the freshly inserted disc reports ready. After 20 failed tries it goes on
        // without a failure, so a drive that never gets ready shows up in the test's own checks.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        ++letter;
    }
    std::wstring File(const wchar_t* name, const std::vector<uint8_t>& data)
    {
        // File names may be reused between cases, since the file is rewritten each time. A failed
        // write is only an EXPECT, and the path is returned all the same.
        const std::wstring path = dir_ + L"\\" + name;
        EXPECT_TRUE(WriteFileBytes(path, data));
        return path;
    }
    std::wstring dir_;
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    char letter = 'K';
};

TEST_F(IsoWrite, RefusedBeforeTheRecording)
{
    // 1000 sectors, one more than the 999 blocks of the CD-R below. The same file serves the rows
    // with bad parameters, so those also show that parameters are judged before the space.
    const std::wstring whole = File(L"whole.iso", std::vector<uint8_t>(2048 * 1000, 0x11));
    // 2,048,001 bytes would not fit on the 999 blocks either; the expected ORV_ERR_BAD_FORMAT
    // shows that the length check comes before the space check.
    const std::wstring odd = File(L"odd.iso", std::vector<uint8_t>(2048 * 1000 + 1, 0x11));
    const std::wstring empty = File(L"empty.iso", {});
    std::vector<uint8_t> rawMode1;
    for (uint32_t i = 0; i < 4; ++i) {
        // Sync and header are well formed here, so the mode byte, 1 instead of 2, is what the
        // check has to notice.
        const std::vector<uint8_t> s = RawSector(i, 1);
        rawMode1.insert(rawMode1.end(), s.begin(), s.end());
    }
    const std::wstring raw1 = File(L"raw_mode1.bin", rawMode1);
    // Four whole 2352-byte sectors, so the size is right; what they lack is the sync pattern at
    // their start.
    const std::wstring audio = File(L"audio.bin", std::vector<uint8_t>(2352 * 4, 0x5A));

    // The blank CD-R's free blocks are its lead-out's address: 999 of them.
    Use(DriveConfig::CdRw(), CdDisc::R(999).Open());
    _MEDIAINFORMATION media{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &media), ORV_OK);
    // The row about the free blocks depends on this number, so the test stops here if the disc
    // reports another one.
    ASSERT_EQ(media.FreeBlocks, 999u);
    struct Row {
        const char* name;
        unsigned long mode, type;
        std::wstring path;
        unsigned long result;
    } rows[] = {
        {"a byte more than whole sectors", 1, ORV_SECTOR_2048, odd, ORV_ERR_BAD_FORMAT},
        {"one sector more than the free blocks", 1, ORV_SECTOR_2048, whole, ORV_ERR_NO_SPACE},
        {"empty file", 1, ORV_SECTOR_2048, empty, ORV_ERR_BAD_FORMAT},
        {"raw Mode 1 given as Mode 2", 3, ORV_SECTOR_2352, raw1, ORV_ERR_BAD_FORMAT},
        {"audio given as Mode 2", 3, ORV_SECTOR_2352, audio, ORV_ERR_BAD_FORMAT},
        {"missing file", 1, ORV_SECTOR_2048, dir_ + L"\\none.iso", ORV_ERR_CREATE_FILE},
        {"illegal name", 1, ORV_SECTOR_2048, dir_ + L"\\a?.iso", ORV_ERR_ILLEGAL_CHARACTER},
        {"write mode 0", 0, ORV_SECTOR_2048, whole, ORV_ERR_INVALID_PARAMETER},
        {"write mode 4", 4, ORV_SECTOR_2048, whole, ORV_ERR_INVALID_PARAMETER},
        {"sector type 3", 1, 3, whole, ORV_ERR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one drive and one blank disc, so the log is emptied before each call to
        // show that row's commands alone.
        drive->ClearLog();
        EXPECT_EQ(CPY_WriteISOImage(h, row.mode, row.type, row.path.c_str(), nullptr), row.result);
        // 2Ah is WRITE(10): a refusal has to come before any block goes to the disc, which also
        // leaves the disc blank for the next row.
        EXPECT_TRUE(drive->LogOf(0x2A).empty());
    }
    EXPECT_EQ(CPY_WriteISOImage(nullptr, 1, ORV_SECTOR_2048, whole.c_str(), nullptr), ORV_ERR_INVALID_HANDLE);

    struct MediumRow {
        const char* name;
        // A function rather than a disc, so that each disc is built when its row runs and can be
        // moved into its own drive.
        std::function<vdrive::Disc()> disc;
        unsigned long mode;
        unsigned long result;
    } media_rows[] = {
        {"closed disc", [] { return DvdDisc::PlusR().Track(3000).Closed(); }, 1, ORV_ERR_MEDIA_UNSUPPORTED},
        {"layer jump", [] { return DvdDisc::MinusRDl(true).Open(); }, 3, ORV_ERR_MEDIA_UNSUPPORTED},
        {"DVD-R DL without mode 3", [] { return DvdDisc::MinusRDl(false).Open(); }, 1, ORV_ERR_INVALID_PARAMETER},
        {"mode 3 on an appendable disc", [] { return DvdDisc::MinusR().Track(3000).CloseSession().Open(); }, 3,
         ORV_ERR_INVALID_PARAMETER},
    };
    for (const MediumRow& row : media_rows) {
        SCOPED_TRACE(row.name);
        // A new drive starts with no writes in its log, so this loop needs no ClearLog before
        // looking for 2Ah.
        Use(DriveConfig::DvdWriter(), row.disc());
        EXPECT_EQ(CPY_WriteISOImage(h, row.mode, ORV_SECTOR_2048, whole.c_str(), nullptr), row.result);
        EXPECT_TRUE(drive->LogOf(0x2A).empty());
    }
}

TEST_F(IsoWrite, RawMode2SectorsLoseSyncAndHeader)
{
    // Each raw sector is 16 bytes of sync and header followed by 2336 bytes, and those 2336 are
    // what the drive should be sent.
    std::vector<uint8_t> image;
    const uint32_t count = 300;  // a CD track lasts 4 seconds at least
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> s = RawSector(i, 2);
        image.insert(image.end(), s.begin(), s.end());
    }
    const std::wstring path = File(L"raw_mode2.bin", image);
    Use(DriveConfig::CdRw(), CdDisc::R().Open());
    ASSERT_EQ(CPY_WriteISOImage(h, ORV_WRITE_DAO, ORV_SECTOR_2352, path.c_str(), nullptr), ORV_OK);
    std::vector<uint8_t> sent;
    for (const vdrive::LogEntry& e : drive->LogOf(0x2A)) {
        // The address is read as signed because the pregap lies below block 0: address -150
        // travels as FFFFFF6Ah and would look like a huge block number if it were left unsigned.
        const int32_t lba = int32_t(vdrive::Get32BE(&e.cdb[2]));
        if (lba < 0) continue;  // the pregap
        // Blocks are joined in the order of the commands, so the comparison below checks order and
        // content, not the addresses themselves.
        sent.insert(sent.end(), e.dataOut.begin(), e.dataOut.end());
    }
    ASSERT_EQ(sent.size(), size_t(count) * 2336);
    // Sector 10, for example, is compared from byte 23360 of the sent data with byte 23536 of the
    // image, 10 * 2352 + 16.
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(std::memcmp(&sent[size_t(i) * 2336], &image[size_t(i) * 2352 + 16], 2336), 0) << "sector " << i;
}

TEST_F(IsoWrite, ImageOfTwoSessionsDiscLandsAtTheNextWritableAddress)
{
    std::vector<uint8_t> image(2048 * 300);
    // 2048 is a multiple of 256, so block k begins with the byte 3k: 0, 3, 6 and so on. A block
    // that lands one address off does not compare equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i / 2048 * 3 + i);
    const std::wstring path = File(L"second.iso", image);
    for (unsigned long mode : {ORV_WRITE_TAO_OPEN, ORV_WRITE_TAO_CLOSE}) {
        SCOPED_TRACE(mode);
        // Both modes need a disc whose first session is closed and which still takes another, so
        // each pass builds a new one; the first pass may have closed its disc for good.
        Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Track(3000).CloseSession().Open());
        _MEDIAINFORMATION media{};
        ASSERT_EQ(DRV_GetMediaInformation(h, &media), ORV_OK);
        // The address is taken from the drive instead of being written out here, so the test holds
        // whatever gap the virtual disc leaves between sessions.
        const uint32_t nwa = media.NextWritableAddress;
        ASSERT_GT(nwa, 0u);
        HPROGRESS progress = PRG_CreateProgress();
        ASSERT_EQ(CPY_WriteISOImage(h, mode, ORV_SECTOR_2048, path.c_str(), progress), ORV_OK);
        // Starting with RUNNING makes the loop ask at least once. With a progress object the
        // recording may still be going on when the call returns, so its end is read from the
        // status.
        unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
        while (status == ORV_PROGRESS_RUNNING) {
            Sleep(5);
            status = PRG_GetProgressStatus(progress, &phase, &position, &total);
        }
        EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_DONE));
        PRG_DestroyProgress(progress);
        // The disc is read directly, not through commands, so the drive's lock is held meanwhile.
        // It is released at the end of each pass, before the next Use closes this drive.
        std::lock_guard<std::mutex> lock(drive->lock());
        const vdrive::Disc& d = drive->disc();
        for (uint32_t i = 0; i < 300; ++i) {
            uint8_t block[2048];
            d.ReadUser(nwa + i, block, sizeof block);
            ASSERT_EQ(std::memcmp(block, &image[size_t(i) * 2048], 2048), 0) << "block " << i;
        }
        const vdrive::Track* t = d.TrackAt(int32_t(nwa));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->session, 2u);
        EXPECT_EQ(d.discStatus, mode == ORV_WRITE_TAO_CLOSE ? 2u : 1u);  // closed, or left appendable
    }
}

TEST_F(IsoWrite, SparseFileOverFourGibLandsAtItsAddresses)
{
    // 2^21 + 2 sectors (4 GiB and two sectors) with marked sectors around the 32-bit byte
    // boundary and at the end; everything else is left unwritten (a hole) and reads as zeros.
    constexpr uint32_t kSectors = (1u << 21) + 2;
    // Sector 2^21 - 1 ends exactly at byte 2^32 and sector 2^21 begins there, so a 32-bit byte
    // offset would wrap to 0 between the two.
    const uint32_t marked[] = {0, (1u << 21) - 1, 1u << 21, kSectors - 1};
    // The last sector, 2^21 + 1, begins with 14, while sector 1, where a wrapped offset would
    // read, holds zeros.
    auto marker = [](uint32_t sector, uint8_t* block) {
        for (uint32_t i = 0; i < 2048; ++i) block[i] = uint8_t(sector * 13 + i + 1);
    };
    const std::wstring path = dir_ + L"\\sparse_4g.iso";
    {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // The sectors are in ascending order, and the last write gives the file its full length.
        for (uint32_t sector : marked) {
            uint8_t block[2048];
            marker(sector, block);
            LARGE_INTEGER at;
            // The cast comes before the multiplication: in 32 bits, 2^21 * 2048 would be 0 and the
            // marker would overwrite sector 0.
            at.QuadPart = LONGLONG(sector) * 2048;
            DWORD put = 0;
            ASSERT_TRUE(SetFilePointerEx(f, at, nullptr, FILE_BEGIN));
            ASSERT_TRUE(WriteFile(f, block, sizeof block, &put, nullptr) && put == sizeof block);
        }
        CloseHandle(f);
    }
    Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    // The drive checks the blocks as they come instead of keeping 4 GiB of them.
    uint64_t blocks = 0, wrong = 0, markersSeen = 0;
    uint32_t firstWrong = 0;
    // The callback refers to the counters and marked sectors by reference, so they have to outlive
    // the recording. It expects one 2048-byte block at a time and counts another size as wrong.
    drive->DiscardWrites(true, [&](uint32_t lba, const uint8_t* data, size_t size) {
        uint8_t want[2048] = {};
        if (std::find(std::begin(marked), std::end(marked), lba) != std::end(marked)) {
            marker(lba, want);
            ++markersSeen;
        }
        // The size is compared first, so memcmp never reads past the end of want.
        if (size != sizeof want || std::memcmp(data, want, size) != 0) {
            if (wrong++ == 0) firstWrong = lba;
        }
        ++blocks;
    });
    // Without a progress object the result comes back when the recording is over, so the counters
    // can be read straight afterwards. EXPECT, not ASSERT, lets the large file be deleted even
    // after a failure.
    EXPECT_EQ(CPY_WriteISOImage(h, ORV_WRITE_TAO_CLOSE, ORV_SECTOR_2048, path.c_str(), nullptr), ORV_OK);
    DeleteFileW(path.c_str());
    // Exactly the file's sectors are sent; padding is left to the drive.
    EXPECT_EQ(blocks, kSectors);
    EXPECT_EQ(markersSeen, 4u);
    EXPECT_EQ(wrong, 0u) << "first wrong block " << firstWrong;
    std::lock_guard<std::mutex> lock(drive->lock());
    const vdrive::Track* t = drive->disc().TrackByNumber(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->start, 0);
    // 2097154 blocks are rounded up to 2097168, so 14 blocks of padding follow the image.
    EXPECT_EQ(t->recorded, (kSectors + 15) / 16 * 16);  // the drive pads the last ECC block
}

// The file reader into a ring on a DVD+RW, whose blocks are the file's sectors: reads that go
// round the ring's end land in order, and a file that ends early still gives its whole chunks
// (16 sectors, counted from the track's start) before the track fails.
TEST_F(IsoWrite, FileReaderGivesWholeChunksBeforeAShortReadFails)
{
    struct Case {
        const char* name;
        uint32_t head;       // bytes before the track in the file
        uint32_t inFile;     // sectors the file holds after the head
        uint32_t extra;      // bytes of a partial sector after them
        uint32_t asked;      // sectors the track should have
        uint32_t result;
        // The whole chunks before the short read: 300 sectors give 18 chunks or 288 blocks, 4505
        // give 281 or 4496, and 7 give none. 320 sectors are 20 full chunks, all of which survive
        // the missing sector 321.
        uint32_t onDisc;     // blocks that reach the disc
    } cases[] = {
        {"whole track", 0, 300, 0, 300, ORV_OK, 300},
        {"track after a head, twice round the ring", 1000, 9000, 0, 9000, ORV_OK, 9000},
        {"file ends in a chunk", 0, 300, 100, 400, ORV_ERR_READ_FILE, 288},
        {"file ends in a later read, after the ring went round", 512, 4500 + 5, 0, 5000, ORV_ERR_READ_FILE, 4496},
        {"file ends on a chunk's end", 0, 320, 0, 321, ORV_ERR_READ_FILE, 320},
        {"file ends in the first chunk", 0, 7, 0, 300, ORV_ERR_READ_FILE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(c.head + size_t(c.inFile) * 2048 + c.extra);
        // Sector k begins with the byte 29k + 1, so swapped or repeated chunks show up in the
        // comparison at the end.
        for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i / 2048 * 29 + i * 7 + 1);
        const std::wstring path = File(L"reader.iso", file);
        Use(DriveConfig::DvdWriter(), DvdDisc::PlusRw(true).Closed());
        drive->ClearLog();
        HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE, nullptr,
                                                      nullptr, 0, 0, 0);
        ASSERT_NE(ring, nullptr);
        std::vector<uint8_t> transfer(orv::kCopyTransferBytes);
        EXPECT_EQ(orv::PutTrackFromFile(f, c.head, c.asked, ORV_TRACK_MODE1, 2048, ring, transfer.data(), 2048),
                  c.result);
        // The ring is finished before the log is read, and after a failed read too. It still
        // reports ORV_OK, because the short file is the reader's error and not the drive's.
        EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
        CloseHandle(f);
        std::vector<uint8_t> sent;
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A)) {
            // Each write has to start where the one before ended: with 65536 bytes collected so
            // far, the next address must be 32.
            EXPECT_EQ(vdrive::Get32BE(&e.cdb[2]), sent.size() / 2048);
            sent.insert(sent.end(), e.dataOut.begin(), e.dataOut.end());
        }
        ASSERT_EQ(sent.size(), size_t(c.onDisc) * 2048);
        // The size check above keeps this in range, as no case expects more blocks on the disc
        // than the file holds after its head.
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), file.begin() + c.head));
    }
}

}  // namespace
