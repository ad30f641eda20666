// Importing a recorded session from the virtual drive: the track start, the reader over READ(10)
// and the import lock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datadisc/datadisk.h"
#include "disc_test_util.h"
#include "orvantix.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using namespace orv;

// Gives back an empty buffer when the file can't be opened, so a missing image shows up only
// through the ASSERT_FALSE(image->empty()) that callers make before using it.
std::shared_ptr<std::vector<uint8_t>> LoadFsImage(const char* name)
{
    auto d = std::make_shared<std::vector<uint8_t>>();
    const std::string path = disctest::WorkFolder("fs_reader") + "\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return d;
    d->resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    ReadFile(h, d->data(), DWORD(d->size()), &got, nullptr);
    CloseHandle(h);
    // Trims the buffer to the bytes delivered. As got starts at 0, a read that fails outright ends
    // as an empty image too.
    d->resize(got);
    return d;
}

// The image as the recorded content of the disc's first track.
vdrive::Disc WithImage(vdrive::Disc disc, std::shared_ptr<std::vector<uint8_t>> image)
{
    // The lambda holds its own reference to the image, so the bytes live as long as the fill does.
    // The lba is used directly as a block index, which fits only a track starting at address 0:
    // lba 16 reads from byte 32768.
    disc.tracks[0].fill = [image](uint32_t lba, uint8_t* data, size_t size) {
        std::memset(data, 0, size);
        const size_t at = size_t(lba) * 2048;
        // Only whole 2048-byte blocks are copied. Addresses beyond the image, or in a partial last
        // block, read as zeros, and a request larger than 2048 keeps zeros after the block.
        if (at + 2048 <= image->size()) std::memcpy(data, image->data() + at, size < 2048 ? size : 2048);
    };
    return disc;
}

// Gives each test a virtual drive V, an open handle to it and a fresh data disc. The tests insert
// their own medium, and TearDown also fails a test if the drive recorded a violation.
class ImportFromVirtualDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = sys.AddDrive('V');
        h = DRV_OpenDrive(kNumber);
        ASSERT_NE(h, nullptr);
        disk = MST_CreateDatadisk();
        ASSERT_NE(nullptr, disk);
    }
    void TearDown() override
    {
        MST_DestroyDatadisk(disk);
        // TearDown runs even after a fatal failure in SetUp, so h can still be null here.
        if (h) { EXPECT_EQ(DRV_CloseDrive(h), ORV_OK); }
        // The streamed message is evaluated only when the expectation fails, so front() isn't
        // called on an empty list.
        EXPECT_TRUE(drive->Violations().empty()) << drive->Violations().front();
    }
    Datadisk* Disc() { return ToDisc(disk); }

    // Drives are numbered from 1 for A, which makes V number 22.
    static constexpr int kNumber = 'V' - 'A' + 1;
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    HDATADISK disk = nullptr;
};

TEST_F(ImportFromVirtualDrive, AppendableDvdPlusRImportsUdfAndLocks)
{
    auto image = LoadFsImage("udf.iso");
    ASSERT_FALSE(image->empty());
    // The division drops a partial last block, matching the fill, which serves whole blocks only.
    const uint32_t blocks = uint32_t(image->size() / 2048);
    drive->Insert(WithImage(vdrive::DvdDisc::PlusR().Track(blocks).CloseSession().Open(), image));
    // Cleared first so that the 7 expected below can come only from the import.
    Disc()->fileSystemBits = 0;
    ASSERT_EQ(ORV_OK, MST_ReadFileSystem(disk, h, 0, nullptr));
    EXPECT_EQ(7u, Disc()->fileSystemBits);
    EXPECT_EQ(h, Disc()->importedDrive);
    // Needed beside the next check: 0xFFFFFFFF, the value for no address, is the largest uint32_t
    // and would pass the comparison with blocks.
    EXPECT_NE(0xFFFFFFFFu, Disc()->importedNextWritable);
    EXPECT_GE(Disc()->importedNextWritable, blocks);
    EXPECT_EQ(1u, Disc()->dataMode);
    EXPECT_TRUE(Disc()->ImportLocked());
    DatadiskNode* sub = FindChildNode(Disc(), nullptr, L"Sub");
    ASSERT_NE(nullptr, sub);
    EXPECT_NE(nullptr, FindChildNode(Disc(), sub, L"Mixed_Case_Long_Name.data"));

    _FILESYSTEMINFORMATION info{};
    ASSERT_EQ(ORV_OK, DRV_GetFileSystemInformation(h, 0, &info));
    // Compared for equality, so a flag beyond these two fails the test as well.
    EXPECT_EQ(ORV_FSINFO_ISO9660 | ORV_FSINFO_UDF, info.Flags);
    EXPECT_EQ(std::wstring(L"UDFLABEL"), std::wstring(info.VolumeLabel));
}

// A closed disc can still be imported, but it offers no place to continue writing, so the next
// writable address has to stay at 0xFFFFFFFF.
TEST_F(ImportFromVirtualDrive, ClosedCdRImportsJolietWithoutAnAddress)
{
    auto image = LoadFsImage("joliet.iso");
    ASSERT_FALSE(image->empty());
    drive->Insert(WithImage(
        vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, uint32_t(image->size() / 2048)).Closed(), image));
    ASSERT_EQ(ORV_OK, MST_ReadFileSystem(disk, h, 0, nullptr));
    EXPECT_EQ(3u, Disc()->fileSystemBits);
    EXPECT_EQ(0xFFFFFFFFu, Disc()->importedNextWritable);
    EXPECT_EQ(1u, Disc()->dataMode);
    EXPECT_NE(nullptr, FindChildNode(Disc(), nullptr, L"README.TXT"));
}

// A failed import must leave the tree as it was and set no importedDrive. The error is expected
// both as the return value and from MST_GetLastError on the data disc.
TEST_F(ImportFromVirtualDrive, DiscWithoutFileSystemKeepsTheUsersTree)
{
    drive->Insert(vdrive::DvdDisc::PlusR().Track(400).CloseSession().Open());  // pattern, no volume
    ASSERT_NE(nullptr, NewFolderNode(Disc(), nullptr, L"Mine"));
    EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, MST_ReadFileSystem(disk, h, 0, nullptr));
    EXPECT_NE(nullptr, FindChildNode(Disc(), nullptr, L"Mine"));
    EXPECT_EQ(nullptr, Disc()->importedDrive);
    EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, MST_GetLastError(disk));
    _FILESYSTEMINFORMATION info{};
    EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, DRV_GetFileSystemInformation(h, 0, &info));
}

// Uses the same disc layout as the successful UDF import, so the injected error is what makes the
// import fail. Nodes, file system bits, drive and lock must all keep their earlier state.
TEST_F(ImportFromVirtualDrive, ImportWhoseTargetCannotBeQueriedChangesNothing)
{
    auto image = LoadFsImage("udf.iso");
    ASSERT_FALSE(image->empty());
    const uint32_t blocks = uint32_t(image->size() / 2048);
    drive->Insert(WithImage(vdrive::DvdDisc::PlusR().Track(blocks).CloseSession().Open(), image));
    ASSERT_NE(nullptr, NewFolderNode(Disc(), nullptr, L"Mine"));
    // A value the import would replace: the same image yields 7 when it succeeds, so a premature
    // write would be noticed.
    Disc()->fileSystemBits = ORV_FSBIT_ISO9660;
    // The medium information behind the import's target cannot be had.
    drive->Inject(vdrive::Injection::Check(0x00, vdrive::sense::kIncompatibleFormat, -1));
    EXPECT_NE(ORV_OK, MST_ReadFileSystem(disk, h, 0, nullptr));
    // Removed before the checks so that TearDown closes the drive without the injected error in
    // place.
    drive->ClearInjections();
    // The one node is "Mine"; a partly imported tree would raise the count.
    EXPECT_EQ(1u, LiveNodeCount(Disc()));
    EXPECT_NE(nullptr, FindChildNode(Disc(), nullptr, L"Mine"));
    EXPECT_EQ(nullptr, FindChildNode(Disc(), nullptr, L"Sub"));
    EXPECT_EQ(uint32_t(ORV_FSBIT_ISO9660), Disc()->fileSystemBits);
    EXPECT_EQ(nullptr, Disc()->importedDrive);
    EXPECT_FALSE(Disc()->ImportLocked());
}

TEST_F(ImportFromVirtualDrive, FileSystemOfASecondSessionIsFoundAtItsTrackStart)
{
    auto image = LoadFsImage("joliet.iso");
    ASSERT_FALSE(image->empty());
    vdrive::Disc disc =
        vdrive::DvdDisc::PlusR().Track(1000).CloseSession().Track(uint32_t(image->size() / 2048)).CloseSession().Open();
    ASSERT_GE(disc.tracks.size(), 2u);
    const uint32_t start = uint32_t(disc.tracks[1].start);
    // With a start of 0, addresses relative to the track and absolute addresses would be the same,
    // and the test would prove nothing.
    ASSERT_GT(start, 0u);
    // The image's recognition area relative to the second track.
    disc.tracks[1].fill = [image, start](uint32_t lba, uint8_t* data, size_t size) {
        std::memset(data, 0, size);
        // For an lba below start the unsigned subtraction wraps, so the copy below tests lba >=
        // start before it relies on this offset. With a start of 5000, lba 5016 maps to block 16
        // of the image.
        const size_t at = size_t(lba - start) * 2048;
        if (lba >= start && at + 2048 <= image->size()) std::memcpy(data, image->data() + at, size < 2048 ? size : 2048);
    };
    drive->Insert(disc);
    // Track 0 must give the same answer as track 2, while track 1 fails below, so 0 doesn't stand
    // for the first track.
    for (unsigned short track : {0, 2}) {
        SCOPED_TRACE(track);
        _FILESYSTEMINFORMATION info{};
        ASSERT_EQ(ORV_OK, DRV_GetFileSystemInformation(h, track, &info));
        EXPECT_EQ(ORV_FSINFO_ISO9660, info.Flags);
        // Nine letters and seven blanks make 16 characters, the full width of a Joliet volume
        // identifier.
        EXPECT_EQ(std::wstring(L"DISCLABEL       "), std::wstring(info.VolumeLabel));  // blanks kept
    }
    _FILESYSTEMINFORMATION first{};
    EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, DRV_GetFileSystemInformation(h, 1, &first));  // pattern only
}

// No disc is inserted here, so the argument errors have to be reported without help from a medium.
TEST_F(ImportFromVirtualDrive, BadArgumentsAreRefused)
{
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, MST_ReadFileSystem(nullptr, h, 0, nullptr));
    EXPECT_EQ(ORV_ERR_INVALID_PARAMETER, MST_ReadFileSystem(disk, nullptr, 0, nullptr));
    EXPECT_EQ(ORV_ERR_INVALID_PARAMETER,
              MST_ReadFileSystem(disk, h, 0, static_cast<HFILEPROGRESS>(ORV_INVALID_HANDLE_VALUE)));
    // Read straight after the refused import, because later calls could overwrite the thread's
    // last error.
    EXPECT_EQ(ORV_ERR_INVALID_PARAMETER, GetLastError());
    _FILESYSTEMINFORMATION info{};
    EXPECT_EQ(ORV_ERR_INVALID_HANDLE, DRV_GetFileSystemInformation(nullptr, 0, &info));
}

}  // namespace
