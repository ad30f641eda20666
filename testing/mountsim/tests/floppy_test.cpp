/*
 * Tests the file-backed floppy drive from the size table up to the engine's boot image calls. The
 * geometry test needs no drive. The FloppyLetter fixture puts the file-backed device into the
 * engine and starts without an image; its tests write an image file, insert it, and let the engine
 * read it through the drive. Both fixture steps take the image out, so no test depends on what
 * another left behind.
 */
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <vector>

#include "datadisc/boot_image.h"
#include "datadisc/datadisk.h"
#include "mountsim/floppy.h"
#include "orvantix.h"
#include "volume_listener.h"

namespace {

struct GeometryCase {
    uint64_t bytes;
    bool ok;
    uint32_t mediaType;
    uint32_t sectorsPerTrack;
};

TEST(FloppyGeometry, FollowsTheImageSize) {
    const GeometryCase cases[] = {
        {1228800, true, 1, 15},
        {1474560, true, 2, 18},
        {2949120, true, 3, 36},
        {655360, true, 12, 1},   // not a floppy size: a fixed disk
        {1474561, true, 12, 1},  // one byte over: no longer the floppy
        {0, false, 0, 0},
        {511, false, 0, 0},      // not even one sector
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        orv::FloppyDevice::Geometry g;
        ASSERT_EQ(c.ok, mountsim::FloppyGeometryOfSize(c.bytes, &g));
        if (!c.ok) continue;
        EXPECT_EQ(c.mediaType, g.mediaType);
        EXPECT_EQ(c.sectorsPerTrack, g.sectorsPerTrack);
        EXPECT_EQ(512u, g.bytesPerSector);
        // Widened before multiplying so that the product is 64 bits. The geometry must cover the
        // whole sectors and nothing more: 1474561 bytes give 1474560.
        const uint64_t covered = static_cast<uint64_t>(g.cylinders) * g.tracksPerCylinder *
                                 g.sectorsPerTrack * g.bytesPerSector;
        EXPECT_EQ(c.bytes / 512 * 512, covered);
    }
}

// Counts the A: broadcasts.
struct Listener : VolumeListener {
    // Mask bit 0 is drive A:.
    Listener() : VolumeListener(1u) {}
};

// Empty input skips the write and leaves an empty file, with put still 0 to match its size. The
// global scope on the inner call is needed to reach the Windows function instead of this one.
bool WriteFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = bytes.empty() ||
                    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
    return ok && put == bytes.size();
}

class FloppyLetter : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = orv::SetFloppyDeviceFactory(mountsim::MakeWineFloppy);
        // Returns false when no image was left over, which is the normal case.
        mountsim::RemoveFloppy();
        disk_ = MST_CreateDatadisk();
        ASSERT_NE(ORV_INVALID_HANDLE_VALUE, disk_);
    }
    void TearDown() override {
        MST_DestroyDatadisk(disk_);
        mountsim::RemoveFloppy();
        orv::SetFloppyDeviceFactory(previous_);
    }
    orv::FloppyDeviceFactory previous_ = nullptr;
    HDATADISK disk_ = nullptr;
};

TEST_F(FloppyLetter, ImageLoadsThroughTheDriveAndBothBroadcastsArrive) {
    Listener listener;
    std::vector<uint8_t> image(1474560);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
    // number makes neighbours differ: byte 0 is 0 and byte 512 is 1, so a shifted sector shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
    const std::wstring source = L"T:\\mountsim-floppy-1440.img";
    ASSERT_TRUE(WriteFile(source, image));

    // Starts at -1 so that a count that was not filled in cannot pass for zero.
    int unanswered = -1;
    ASSERT_TRUE(mountsim::InsertFloppy(source, &unanswered));
    EXPECT_EQ(0, unanswered);
    EXPECT_EQ(1, Listener::arrivals);

    ASSERT_EQ(static_cast<unsigned long>(ORV_OK), MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1));
    ASSERT_TRUE(MST_IsBootImage(disk_));
    const orv::BootImageInfo* info = orv::LookupDatadisk(disk_)->bootImage;
    EXPECT_EQ(ORV_BOOT_FLOPPY_1440K, info->emulation);
    ASSERT_EQ(image.size(), info->size);
    // Compared before MST_DeleteBootImage, while the image is still the disk's.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), info->data));
    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), MST_DeleteBootImage(disk_));

    ASSERT_TRUE(mountsim::RemoveFloppy(&unanswered));
    EXPECT_EQ(0, unanswered);
    EXPECT_EQ(1, Listener::removals);
    EXPECT_EQ(static_cast<unsigned long>(ORV_ERR_OPEN_DRIVE),
              MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1));
    // The earlier image was deleted above, so this shows that the failed read left none behind.
    EXPECT_FALSE(MST_IsBootImage(disk_));
}

// Copying an empty file works, so the insertion succeeds; it is WineFloppy::Open that refuses a
// size of 0.
TEST_F(FloppyLetter, EmptyImageDoesNotOpen) {
    const std::wstring source = L"T:\\mountsim-floppy-empty.img";
    ASSERT_TRUE(WriteFile(source, {}));
    ASSERT_TRUE(mountsim::InsertFloppy(source));
    EXPECT_EQ(static_cast<unsigned long>(ORV_ERR_OPEN_DRIVE),
              MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1));
}

}  // namespace
