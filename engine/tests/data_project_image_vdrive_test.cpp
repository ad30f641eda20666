// Data-project images of a data disc that imported a session from a virtual DVD+RW: the ROW
// area with the header blocks, the track at the imported address, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "datadisc/datadisk.h"
#include "disc_test_util.h"
#include "recording/write_parameters.h"
#include "orvantix.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using namespace orv;

// Imports a session that ends at block 5000 from a virtual DVD+RW into a data disc, then makes
// project images of it and checks where the parts land. The fixture inserts the disc, opens the
// drive, waits for it and reads the file system, in that order. New track data belongs at 5000,
// while the renewed header blocks for the start of the disc go into a separate ROW area of the
// file. The tests check that layout, write it back, and make sure that a refused or cancelled job
// leaves no file.
std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    if (!out.empty()) ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
    CloseHandle(h);
    out.resize(got);
    return out;
}

// The cast comes before the shift because a 32-bit value can't be shifted by 32; the shift then
// binds tighter than the or.
uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | uint64_t(GetLe32(p + 4)) << 32; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Counts matches of the temporary name pattern. The first match comes from FindFirstFileW itself,
// so the loop counts before it asks for the next.
int TempFilesIn(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((dir + L"\\orv*.tmp").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return n;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class ImageAfterImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = disctest::WorkFolder("kvi");
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
        // A UDF bridge session whose partition ends at 5000, on a formatted DVD+RW.
        auto image = std::make_shared<std::vector<uint8_t>>(ReadAll(Wide(disctest::WorkFolder("fs_reader")) + L"\\end5000.iso"));
        ASSERT_FALSE(image->empty());
        vdrive::Disc disc = vdrive::DvdDisc::PlusRw().Open();
        // The lambda holds the image through a shared pointer, so the bytes live as long as any
        // copy of the disc. Each block starts as zeros, and only blocks wholly inside the image
        // are copied; block 5000 would start at byte 10240000.
        disc.tracks[0].fill = [image](uint32_t lba, uint8_t* data, size_t size) {
            std::memset(data, 0, size);
            const size_t at = size_t(lba) * 2048;
            if (at + 2048 <= image->size()) std::memcpy(data, image->data() + at, size < 2048 ? size : 2048);
        };
        imported_ = disc;
        drive = sys.AddDrive('W', vdrive::DriveConfig::DvdWriter());
        drive->Insert(disc);
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        disk = MST_CreateDatadisk();
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(MST_ReadFileSystem(disk, h, 0, nullptr), ORV_OK);
        ASSERT_EQ(ToDisc(disk)->importedNextWritable, 5000u);
    }
    void TearDown() override
    {
        if (disk) MST_DestroyDatadisk(disk);
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        if (drive)
            for (const std::string& v : drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
    }
    std::wstring dir_;
    vdrive::Disc imported_;
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    HDATADISK disk = nullptr;
};

TEST_F(ImageAfterImport, HeaderBlocksGoIntoTheRowArea)
{
    struct Row {
        const char* name;
        uint32_t fileSystemBits;  // 0: as imported
        uint32_t headerBlocks;
    } rows[] = {
        {"UDF bridge as imported", 0, 272},
        {"ISO9660 and Joliet", ORV_FSBIT_ISO9660 | ORV_FSBIT_JOLIET, 19},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bits stay set on the shared disk, so the row that takes the layout as imported has
        // to come first.
        if (row.fileSystemBits) ToDisc(disk)->fileSystemBits = row.fileSystemBits;  // the layout a selector gives
        const std::wstring path = dir_ + L"\\imported_row_" + std::to_wstring(row.headerBlocks) + L".kvi";
        ASSERT_EQ(MST_CreateDiskImage(path.c_str(), disk, nullptr, FALSE), ORV_OK);
        const std::vector<uint8_t> b = ReadAll(path);
        ASSERT_GT(b.size(), 141u);
        // ROW data is padded to units of 16 blocks, or 32768 bytes: 272 blocks give 17 units and
        // 557060 bytes with the count, 19 blocks give 2 units and 65540 bytes.
        const uint32_t units = (row.headerBlocks + 15) / 16;
        const uint64_t rowSize = 4 + uint64_t(units) * 32768;
        EXPECT_EQ(GetLe16(&b[40]), 1u);
        EXPECT_EQ(GetLe16(&b[42]), 0x1Au);
        EXPECT_EQ(GetLe32(&b[44]), 0x80010000u);
        EXPECT_EQ(GetLe64(&b[48]), 141u);
        EXPECT_EQ(GetLe64(&b[56]), b.size());
        // The ROW record takes the 16 bytes from 64 to 80, which moves the track record to 80 and
        // the data from 125, its place without a ROW area, to 141.
        EXPECT_EQ(std::memcmp(&b[64], "ROW     ", 8), 0);
        EXPECT_EQ(GetLe32(&b[72]), rowSize);
        EXPECT_EQ(GetLe32(&b[76]), 141u);
        const uint8_t* track = &b[80];
        EXPECT_EQ(std::memcmp(track, "TRACK   ", 8), 0);
        const uint32_t start = GetLe32(track + 8), length = GetLe32(track + 12);
        EXPECT_EQ(start, 5000u);
        EXPECT_EQ(GetLe32(track + 16), 2048u);
        const uint64_t data = GetLe64(track + 40);
        EXPECT_EQ(data, 141 + rowSize);
        EXPECT_EQ(b.size(), data + uint64_t(length) * 2048);

        // The ROW data: the count, then the header area with its volume descriptor, which
        // counts the volume up to the end of the new track.
        EXPECT_EQ(GetLe32(&b[141]), row.headerBlocks);
        // Skips the 4-byte count and then 16 blocks, to the place of the first volume descriptor.
        const uint8_t* pvd = &b[141 + 4 + 16 * 2048];
        ASSERT_EQ(std::memcmp(pvd, "\x01" "CD001", 6), 0);
        EXPECT_EQ(GetLe32(pvd + 80), start + length);
        // The track begins with the path table, whose root lies in the new track.
        ASSERT_LT(data + 10, b.size());
        // A path table record holds the name length in byte 0, the folder's block from byte 2 and
        // its parent's number from byte 6. The root has a one-byte name and is its own parent,
        // number 1.
        EXPECT_EQ(b[data], 1u);
        EXPECT_EQ(GetLe16(&b[data + 6]), 1u);
        const uint32_t root = GetLe32(&b[data + 2]);
        EXPECT_GE(root, start);
        EXPECT_LT(root, start + length);

        HDISKIMAGE image = CPY_OpenDiskImage(path.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CPY_GetMediaDiskImage(image), ORV_MEDIA_DVD_PLUS_RW);
        _TRACKINFORMATION info = {};
        EXPECT_EQ(CPY_GetTrackInformation(image, 1, &info), 1);
        EXPECT_EQ(info.Start, 5000u);
        EXPECT_EQ(info.Length, length);
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
    }
}

TEST_F(ImageAfterImport, RowImageGoesBackOntoTheImportedDisc)
{
    const std::wstring path = dir_ + L"\\written_back.kvi";
    ASSERT_EQ(MST_CreateDiskImage(path.c_str(), disk, nullptr, FALSE), ORV_OK);
    const std::vector<uint8_t> file = ReadAll(path);
    ASSERT_GT(file.size(), 141u + 4);
    const uint32_t rowBlocks = GetLe32(&file[141]);
    const uint32_t start = GetLe32(&file[80 + 8]), length = GetLe32(&file[80 + 12]);
    const uint64_t data = GetLe64(&file[80 + 40]);
    ASSERT_EQ(rowBlocks, 272u);
    ASSERT_EQ(start, 5000u);
    ASSERT_EQ(file.size(), data + uint64_t(length) * 2048);
    HDISKIMAGE image = CPY_OpenDiskImage(path.c_str());
    ASSERT_NE(image, nullptr);
    // The first pass polls a worker, the second gets no progress object and finishes within the
    // call; both must leave the same blocks.
    for (bool withProgress : {true, false}) {
        SCOPED_TRACE(withProgress ? "worker" : "caller's thread");
        // Without a newly inserted disc, the second pass could succeed on the blocks that the
        // first one wrote.
        drive->Insert(imported_);
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        HPROGRESS progress = withProgress ? PRG_CreateProgress() : nullptr;
        unsigned long result = CPY_WriteDiskImage(h, image, ORV_WRITE_TAO_OPEN, progress, 4);
        if (progress && result == ORV_OK) {
            unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
            while (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) {
                status = PRG_GetProgressStatus(progress, &phase, &position, &total);
                Sleep(5);
            }
            EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_DONE));
            // With a progress object the call only reports that the job started, so the job's own
            // result takes its place.
            result = PRG_GetProgressErrorCode(progress);
        }
        // Comes before the ASSERT, which would leave the test and skip it.
        if (progress) PRG_DestroyProgress(progress);
        ASSERT_EQ(result, ORV_OK);
        // The drive's closing work ends in virtual time.
        EXPECT_EQ(WaitUnitReady(h, 0), ORV_OK);
        // Held while the test looks into the disc directly, and released at the end of the pass,
        // before the next Insert.
        std::lock_guard<std::mutex> lock(drive->lock());
        std::vector<uint8_t> block(2048);
        for (uint32_t b = 0; b < length; ++b) {
            drive->disc().ReadUser(start + b, block.data(), block.size());
            ASSERT_EQ(std::memcmp(block.data(), &file[size_t(data) + size_t(b) * 2048], 2048), 0) << "block " << start + b;
        }
        // ROW blocks belong at the start of the disc: block 16 lies at byte 32913 of the file and
        // must be found at address 16.
        for (uint32_t b = 0; b < rowBlocks; ++b) {
            drive->disc().ReadUser(b, block.data(), block.size());
            ASSERT_EQ(std::memcmp(block.data(), &file[141 + 4 + size_t(b) * 2048], 2048), 0) << "ROW block " << b;
        }
    }
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
}

TEST_F(ImageAfterImport, DiscClosedSinceTheImportGivesNoFile)
{
    // Swaps the imported disc for a closed DVD+R while the disk still holds the import, so the
    // image has to be refused on the drive's present state.
    drive->Insert(vdrive::DvdDisc::PlusR().Track(3000).Closed());
    for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    const std::wstring path = dir_ + L"\\closed_since.kvi";
    DeleteFileW(path.c_str());
    EXPECT_EQ(MST_CreateDiskImage(path.c_str(), disk, nullptr, FALSE), ORV_ERR_NOT_WRITABLE);
    EXPECT_EQ(MST_GetLastError(disk), ORV_ERR_NOT_WRITABLE);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

TEST_F(ImageAfterImport, CancelLeavesNothingUnderTheTarget)
{
    // A large new file keeps the worker busy well past the cancel.
    const std::wstring big = dir_ + L"\\big.bin";
    HANDLE f = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 64ll << 20;
    SetFilePointerEx(f, size, nullptr, FILE_BEGIN);
    SetEndOfFile(f);
    CloseHandle(f);
    WIN32_FIND_DATAW fd;
    // Asked for after the handle is closed, so that the find data carries the final size.
    HANDLE find = FindFirstFileW(big.c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    Datadisk* d = ToDisc(disk);
    DatadiskNode* node = AllocNode(d);
    ASSERT_NE(node, nullptr);
    node->findData = fd;
    wcsncpy(node->sourcePath, big.c_str(), ORV_MAX_SOURCE_PATH);
    ASSERT_EQ(InsertNode(d, nullptr, node), 0u);

    const std::wstring path = dir_ + L"\\cancelled.kvi";
    DeleteFileW(path.c_str());
    HPROGRESS progress = PRG_CreateProgress();
    ASSERT_NE(progress, nullptr);
    // ORV_OK only means that the worker started; the cancellation shows up in the progress status
    // and the disk's last error.
    ASSERT_EQ(MST_CreateDiskImage(path.c_str(), disk, progress, FALSE), ORV_OK);
    PRG_CancelProgress(progress);
    unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
    // A requested cancel isn't the end: the worker may still be cleaning up, so the checks for
    // leftovers wait for a final status.
    while (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) {
        status = PRG_GetProgressStatus(progress, &phase, &position, &total);
        Sleep(5);
    }
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_IMAGE));
    EXPECT_EQ(MST_GetLastError(disk), ORV_ERR_CANCELLED);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(TempFilesIn(dir_), 0);
    PRG_DestroyProgress(progress);
    DeleteFileW(big.c_str());
}

}  // namespace
