// Boot images: loading from files and from a floppy (a fake device behind the seam), the file
// entry, saving back and deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "datadisc/boot_image.h"
#include "datadisc/datadisk.h"
#include "datadisk_test_util.h"
#include "disc_test_util.h"

namespace orv {
namespace {
using namespace test;

// The job's result: the worker's exit code, once the worker has ended.
unsigned long JobResult(HPROGRESS progress)
{
    unsigned long rc;
    // ORV_ERR_BUSY stands for "still running", so this polls every 2 ms until another code
    // appears. There is no time limit: a worker that never ends hangs the test.
    while ((rc = PRG_GetProgressErrorCode(progress)) == ORV_ERR_BUSY)
        Sleep(2);
    return rc;
}

// Widens each char on its own with no code page conversion, so only ASCII paths come through
// unchanged.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The shift term makes neighbouring 512-byte sectors differ. 512 * 7 is a multiple of 256, so i *
// 7 alone would give every sector the same bytes; with the shift, byte 0 is 0 and byte 512 is 1. A
// sector read twice or skipped therefore shows up in the data.
uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + (i >> 9)) & 0xFF); }

bool WriteSized(const std::wstring& path, uint64_t size)
{
    std::vector<uint8_t> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // For size 0 nothing is written, and CREATE_ALWAYS has already left an empty file, which is
    // what the empty-file case needs.
    const BOOL ok = data.empty() || WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok != FALSE;
}

// Fixture for tests that need real files: it adds a work folder to the disk that DatadiskTest sets
// up.
class BootImageTest : public DatadiskTest {
protected:
    void SetUp() override
    {
        DatadiskTest::SetUp();
        const std::string dir = disctest::WorkFolder("boot");
        // GTEST_SKIP returns from SetUp and the test body does not run, so no test sees an empty
        // dir_.
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
    }
    std::wstring dir_;
};

TEST_F(BootImageTest, LoadingFromFiles)
{
    struct Case {
        const char* name;
        uint64_t size;  // ~0: no such file
        // A plain byte rather than an enumeration, so that the table can also pass the value 5,
        // which must be refused.
        unsigned char emulation;
        uint32_t result;
    };
    // The floppy emulations demand an exact size: 80 * 2 * 18 * 512 = 1474560 and 80 * 2 * 15 *
    // 512 = 1228800. The 2.88 MB case is one byte short of 80 * 2 * 36 * 512 = 2949120. The other
    // two emulations take any size except zero.
    const Case cases[] = {
        {"1.44 MB as 1.44 MB floppy", 1474560, ORV_BOOT_FLOPPY_1440K, ORV_OK},
        {"1.44 MB as 1.2 MB floppy", 1474560, ORV_BOOT_FLOPPY_1200K, ORV_ERR_BOOT_IMAGE},
        {"1.2 MB floppy", 1228800, ORV_BOOT_FLOPPY_1200K, ORV_OK},
        {"2.88 MB floppy of another size", 2949119, ORV_BOOT_FLOPPY_2880K, ORV_ERR_BOOT_IMAGE},
        {"no emulation, any size", 3000, ORV_BOOT_NO_EMULATION, ORV_OK},
        {"hard disk, any size", 5000, ORV_BOOT_HARD_DISK, ORV_OK},
        {"empty file", 0, ORV_BOOT_NO_EMULATION, ORV_ERR_BOOT_IMAGE},
        {"emulation 5", 3000, 5, ORV_ERR_INVALID_PARAMETER},
        {"no such file", ~0ull, ORV_BOOT_NO_EMULATION, ORV_ERR_CREATE_FILE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir_ + L"\\load" + std::to_wstring(n++) + L".img";
        // Removes what an earlier run may have left in the work folder; otherwise the "no such
        // file" case could find a file.
        DeleteFileW(path.c_str());
        if (c.size != ~0ull) { ASSERT_TRUE(WriteSized(path, c.size)); }
        EXPECT_EQ(MST_ReadBootImageFile(disk_, path.c_str(), c.emulation, 0x7C0, 1), c.result);
        EXPECT_EQ(MST_IsBootImage(disk_), c.result == ORV_OK ? TRUE : FALSE);
        if (c.result == ORV_OK) {
            ASSERT_NE(disc_->bootImage, nullptr);
            EXPECT_EQ(disc_->bootImage->size, c.size);
            EXPECT_EQ(disc_->bootImage->emulation, c.emulation);
            // The size alone would not show that the end of the file was read, so the last byte is
            // compared with the pattern too.
            EXPECT_EQ(disc_->bootImage->data[c.size - 1], PatternByte(c.size - 1));
            // A second load is refused while an image is set, even from the same file. The delete
            // below is what lets the next case start without an image.
            EXPECT_EQ(MST_ReadBootImageFile(disk_, path.c_str(), c.emulation, 0, 4), ORV_ERR_BOOT_IMAGE_SET);
            EXPECT_EQ(MST_DeleteBootImage(disk_), ORV_OK);
        } else {
            EXPECT_EQ(MST_GetLastError(disk_), c.result);
        }
    }
    EXPECT_EQ(MST_ReadBootImageFile(disk_, nullptr, 0, 0, 4), ORV_ERR_INVALID_PARAMETER);
    // A null handle has its own error code, distinct from the one for a null path.
    EXPECT_EQ(MST_ReadBootImageFile(nullptr, L"x", 0, 0, 4), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_DeleteBootImage(disk_), ORV_OK);  // nothing loaded
}

TEST_F(BootImageTest, FileEntrySaveAndDelete)
{
    const std::wstring path = dir_ + L"\\entry.img";
    ASSERT_TRUE(WriteSized(path, 4000));
    // Takes a name in advance for the clash below. It is also the one file that the count of files
    // to write must report later.
    AddFile(nullptr, L"taken.img");
    EXPECT_EQ(MST_CreateBootImageFileEntry(disk_, L"boot.img"), ORV_ERR_BOOT_IMAGE);  // nothing loaded
    ASSERT_EQ(MST_ReadBootImageFile(disk_, path.c_str(), ORV_BOOT_NO_EMULATION, 0, 4), ORV_OK);
    // A loaded image and its file entry are separate states: loading alone creates no entry.
    EXPECT_FALSE(MST_IsBootImageFile(disk_));
    EXPECT_EQ(MST_CreateBootImageFileEntry(disk_, L"sub\\boot.img"), ORV_ERR_ILLEGAL_CHARACTER);
    // Differs from taken.img only in case, so names must be compared without regard to case.
    EXPECT_EQ(MST_CreateBootImageFileEntry(disk_, L"TAKEN.img"), ORV_ERR_NAME_EXISTS);
    ASSERT_EQ(MST_CreateBootImageFileEntry(disk_, L"boot.img"), ORV_OK);
    EXPECT_TRUE(MST_IsBootImageFile(disk_));
    // The name other.img is free; the call is refused because the image already has an entry.
    EXPECT_EQ(MST_CreateBootImageFileEntry(disk_, L"other.img"), ORV_ERR_NAME_EXISTS);
    EXPECT_EQ(MST_GetNumberOfWriteFile(disk_), 1u);  // the entry is not a file to write
    WIN32_FIND_DATAW fd{};
    HDATADISKFILE entry = MST_FindFullPathDatadiskFile(disk_, L"boot.img", &fd);
    ASSERT_NE(entry, kBad);
    EXPECT_EQ(fd.dwFileAttributes, 0x1000080u);
    EXPECT_EQ(fd.nFileSizeLow, 4000u);

    const std::wstring saved = dir_ + L"\\saved.img";
    EXPECT_EQ(MST_CreateBootImageFile(disk_, saved.c_str()), ORV_OK);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);
    HANDLE h = CreateFileW(saved.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Larger than the 4000 bytes expected, so a saved file that is too long shows up in the byte
    // count.
    std::vector<uint8_t> back(5000);
    DWORD got = 0;
    ReadFile(h, back.data(), 5000, &got, nullptr);
    CloseHandle(h);
    ASSERT_EQ(got, 4000u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4000, disc_->bootImage->data));
    EXPECT_EQ(MST_CreateBootImageFile(disk_, (dir_ + L"\\bad|name.img").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    // The forward slash ends the folder part, which leaves bad:name.img as the file name, and a
    // colon is illegal there.
    EXPECT_EQ(MST_CreateBootImageFile(disk_, (dir_ + L"/bad:name.img").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    // Forward slashes separate folders as backslashes do.
    std::wstring slashed = dir_ + L"\\slashed.img";
    // Turns every separator round, including those inside dir_. The file is then looked up by its
    // backslash path to show that it landed in the same folder.
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    EXPECT_EQ(MST_CreateBootImageFile(disk_, slashed.c_str()), ORV_OK);
    EXPECT_NE(GetFileAttributesW((dir_ + L"\\slashed.img").c_str()), INVALID_FILE_ATTRIBUTES);

    // Deleting the entry unloads the image.
    EXPECT_EQ(MST_DeleteDatadiskFile(disk_, entry), ORV_OK);
    EXPECT_FALSE(MST_IsBootImage(disk_));
    // With the image gone, saving gives the same error as creating an entry with nothing loaded.
    EXPECT_EQ(MST_CreateBootImageFile(disk_, saved.c_str()), ORV_ERR_BOOT_IMAGE);
}

// A save that fails part way leaves the previous file as it was and no temporary file.
TEST_F(BootImageTest, FailedSaveKeepsThePreviousFile)
{
    const std::wstring path = dir_ + L"\\keep_source.img";
    ASSERT_TRUE(WriteSized(path, 4000));
    ASSERT_EQ(MST_ReadBootImageFile(disk_, path.c_str(), ORV_BOOT_NO_EMULATION, 0, 4), ORV_OK);
    const std::wstring saved = dir_ + L"\\keep_saved.img";
    // 3000 bytes against the image's 4000: both files start with the same pattern, so the length
    // is what tells the old file from a replaced one.
    ASSERT_TRUE(WriteSized(saved, 3000));
    std::string previous;
    {
        HANDLE h = CreateFileW(saved.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        previous.resize(3000);
        DWORD got = 0;
        ReadFile(h, &previous[0], 3000, &got, nullptr);
        CloseHandle(h);
    }
    // An image whose later part cannot be read: the first write succeeds, the second fails, as on
    // a disk that fills up half way.
    const size_t readable = 0xA00000;
    // Reserves 64 KiB beyond the readable 10 MiB. The boundary falls on a page border, as
    // VirtualProtect changes whole pages.
    uint8_t* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, readable + 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + readable, 0x10000, PAGE_NOACCESS, &old));
    // Borrows the loaded image's record and points it at the test's own memory. The original
    // pointer and size are kept, as the image is saved once more at the end.
    BootImageInfo* b = disc_->bootImage;
    uint8_t* const data = b->data;
    const uint32_t size = b->size;
    b->data = base;
    // 10485760 + 4096 bytes: the last 4096 lie in the pages without access.
    b->size = static_cast<uint32_t>(readable + 4096);
    // EXPECT rather than ASSERT: a failure here must not leave the test before the fields below
    // are restored.
    EXPECT_EQ(MST_CreateBootImageFile(disk_, saved.c_str()), ORV_ERR_WRITE_FILE);
    // Must come before VirtualFree, or the image record would point at released memory during the
    // last save and the teardown.
    b->data = data;
    b->size = size;
    VirtualFree(base, 0, MEM_RELEASE);

    HANDLE h = CreateFileW(saved.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string now(5000, '\0');
    DWORD got = 0;
    ReadFile(h, &now[0], 5000, &got, nullptr);
    CloseHandle(h);
    // Cut to the bytes really read, so the comparison below covers the length as well as the
    // content.
    now.resize(got);
    EXPECT_TRUE(now == previous) << "the previous file now holds " << now.size() << " bytes";
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((dir_ + L"\\orv*.tmp").c_str(), &fd);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE) << "a temporary file is left";
    if (f != INVALID_HANDLE_VALUE) FindClose(f);
    // A save that works replaces it.
    EXPECT_EQ(MST_CreateBootImageFile(disk_, saved.c_str()), ORV_OK);
    WIN32_FILE_ATTRIBUTE_DATA a{};
    ASSERT_TRUE(GetFileAttributesExW(saved.c_str(), GetFileExInfoStandard, &a));
    // 4000 instead of 3000 shows that the old file was replaced by the whole image.
    EXPECT_EQ(a.nFileSizeLow, 4000u);
}

// ---- Floppy drives ----------------------------------------------------------------------------
struct FakeConfig {
    // The defaults describe a good 1.44 MB floppy: 80 cylinders, 2 tracks each, 18 sectors of 512
    // bytes, 1474560 in all. The fake writes lastDrive and largestRead for the tests to check; the
    // other fields steer it.
    bool opens = true;
    FloppyDevice::Geometry geometry{80, 2, 2, 18, 512};
    uint64_t mediumBytes = 1474560;  // what the device can deliver before reads fail
    DWORD readDelayMs = 0;
    uint32_t lastDrive = 0;
    uint64_t largestRead = 0;
};
// Global because the factory takes no arguments, so a test cannot hand settings to the device it
// creates. It outlives each test and has to be reset.
FakeConfig g_fake;

class FakeFloppy : public FloppyDevice {
public:
    bool Open(uint32_t driveNumber) override
    {
        g_fake.lastDrive = driveNumber;
        return g_fake.opens;
    }
    bool GetGeometry(Geometry* g) override
    {
        *g = g_fake.geometry;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) override
    {
        if (g_fake.readDelayMs) Sleep(g_fake.readDelayMs);
        g_fake.largestRead = std::max<uint64_t>(g_fake.largestRead, bytes);
        // Gives a short read at the end of the medium and fails once nothing is left. With 300000
        // bytes and reads of 16384, 18 reads are full, the next gives 5088 and the one after
        // returns false. The cap keeps offset_ from passing mediumBytes, so the subtraction cannot
        // wrap.
        const uint64_t n = std::min<uint64_t>(bytes, g_fake.mediumBytes - offset_);
        for (uint64_t i = 0; i < n; ++i) buffer[i] = PatternByte(offset_ + i);
        offset_ += n;
        *got = static_cast<uint32_t>(n);
        return n > 0;
    }

private:
    // Starts at 0 in each new device, so every load reads from the start of the medium.
    uint64_t offset_ = 0;
};

std::unique_ptr<FloppyDevice> MakeFake() { return std::unique_ptr<FloppyDevice>(new FakeFloppy); }

// Puts the fake in place of the real floppy device for one test. It needs no work folder, so these
// tests also run without ORV_WORK.
class FloppyTest : public DatadiskTest {
protected:
    void SetUp() override
    {
        DatadiskTest::SetUp();
        g_fake = FakeConfig{};
        // The call returns the factory it replaces; TearDown puts that one back so that later
        // tests do not get the fake.
        previous_ = SetFloppyDeviceFactory(MakeFake);
    }
    void TearDown() override
    {
        SetFloppyDeviceFactory(previous_);
        DatadiskTest::TearDown();
    }
    FloppyDeviceFactory previous_ = nullptr;
};

TEST_F(FloppyTest, ReadsTheMediumByItsGeometry)
{
    struct Case {
        const char* name;
        FakeConfig config;
        uint32_t result;
        uint8_t emulation;
    };
    // The arguments are cylinders, media type, tracks per cylinder, sectors per track and bytes
    // per sector, then the bytes the medium really delivers. Keeping the last apart allows media
    // shorter or longer than their geometry.
    auto with = [](uint32_t c, uint32_t type, uint32_t t, uint32_t s, uint32_t b, uint64_t medium) {
        FakeConfig f;
        f.geometry = FloppyDevice::Geometry{c, type, t, s, b};
        f.mediumBytes = medium;
        return f;
    };
    FakeConfig closed;
    closed.opens = false;
    // The fixed medium holds 10 * 4 * 32 * 512 = 655360 bytes. The wrong-size floppy has one
    // cylinder too many: 81 * 2 * 18 * 512 = 1492992. The longer medium offers 10000000 bytes, of
    // which only the 655360 of its geometry may be taken.
    const Case cases[] = {
        {"1.44 MB floppy", with(80, 2, 2, 18, 512, 1474560), ORV_OK, ORV_BOOT_FLOPPY_1440K},
        {"1.2 MB 5.25-inch", with(80, 1, 2, 15, 512, 1228800), ORV_OK, ORV_BOOT_FLOPPY_1200K},
        {"fixed medium as hard disk", with(10, 12, 4, 32, 512, 655360), ORV_OK, ORV_BOOT_HARD_DISK},
        {"removable medium type", with(80, 11, 2, 18, 512, 1474560), ORV_ERR_MEDIA_UNSUPPORTED, 0},
        {"cannot be opened", closed, ORV_ERR_OPEN_DRIVE, 0},
        // C x T x S x B beyond 32 bits: refused before anything is allocated.
        {"geometry of 4 GiB or more", with(0xFFFFFFFFu, 12, 255, 63, 512, 0), ORV_ERR_MEDIA_UNSUPPORTED, 0},
        {"floppy type with the wrong size", with(81, 2, 2, 18, 512, 1492992), ORV_ERR_BOOT_IMAGE, 0},
        {"medium shorter than its geometry", with(10, 12, 4, 32, 512, 300000), ORV_ERR_READ_FILE, 0},
        {"medium longer than its geometry", with(10, 12, 4, 32, 512, 10000000), ORV_OK, ORV_BOOT_HARD_DISK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the recorded values too, so largestRead and lastDrive belong to this case
        // alone.
        g_fake = c.config;
        // Without a progress handle the call returns the final result itself; no worker has to be
        // waited for.
        EXPECT_EQ(MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1), c.result);
        EXPECT_EQ(MST_IsBootImage(disk_), c.result == ORV_OK ? TRUE : FALSE);
        if (c.result == ORV_OK) {
            // The cast on the first factor makes the whole product 64-bit.
            const uint64_t size = static_cast<uint64_t>(c.config.geometry.cylinders) *
                                  c.config.geometry.tracksPerCylinder * c.config.geometry.sectorsPerTrack *
                                  c.config.geometry.bytesPerSector;
            EXPECT_EQ(disc_->bootImage->size, size);
            EXPECT_EQ(disc_->bootImage->emulation, c.emulation);
            EXPECT_EQ(disc_->bootImage->data[size - 1], PatternByte(size - 1));
            // No single read may exceed one track, for example 18 * 512 = 9216 bytes on a 1.44 MB
            // floppy.
            EXPECT_LE(g_fake.largestRead, c.config.geometry.sectorsPerTrack * c.config.geometry.bytesPerSector);
            EXPECT_EQ(MST_DeleteBootImage(disk_), ORV_OK);
        } else {
            EXPECT_EQ(MST_GetLastError(disk_), c.result);
        }
    }
    EXPECT_EQ(g_fake.lastDrive, 1u);
    EXPECT_EQ(MST_ReadBootImageDrive(disk_, nullptr, 0, 0, 1), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(MST_ReadBootImageDrive(disk_, nullptr, 27, 0, 1), ORV_ERR_INVALID_PARAMETER);
    // The last case left its hard disk geometry behind; the next load needs the default floppy
    // again.
    g_fake = FakeConfig{};
    ASSERT_EQ(MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1), ORV_OK);
    EXPECT_EQ(MST_ReadBootImageDrive(disk_, nullptr, 1, 0x7C0, 1), ORV_ERR_BOOT_IMAGE_SET);
}

TEST_F(FloppyTest, WorkerWithProgressAndCancel)
{
    HPROGRESS progress = PRG_CreateProgress();
    ASSERT_NE(progress, nullptr);
    // Polls until the job reaches a final status. A requested cancel still counts as running,
    // because the worker has yet to notice it. The caller is left with the position and total of
    // the last poll.
    auto wait = [&](unsigned long* position, unsigned long* total) {
        unsigned long phase = 0, status = ORV_PROGRESS_RUNNING;
        while (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) {
            Sleep(5);
            status = PRG_GetProgressStatus(progress, &phase, position, total);
        }
        EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_BOOT_FLOPPY));
        return status;
    };
    unsigned long position = 0, total = 0;
    // With a progress handle, ORV_OK only means that the job has started; its outcome comes
    // through the progress object.
    ASSERT_EQ(MST_ReadBootImageDrive(disk_, progress, 1, 0x7C0, 1), ORV_OK);
    EXPECT_EQ(wait(&position, &total), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    // Progress counts sectors: 80 * 2 * 18 = 2880.
    EXPECT_EQ(total, 2880u);
    EXPECT_EQ(position, 2880u);
    EXPECT_TRUE(MST_IsBootImage(disk_));
    // Needed before the second job, which would otherwise be refused because an image is set.
    ASSERT_EQ(MST_DeleteBootImage(disk_), ORV_OK);

    g_fake.readDelayMs = 10;  // 160 tracks: long enough to be cancelled
    // Started right after the first job's final status: its worker's exit is waited for.
    ASSERT_EQ(MST_ReadBootImageDrive(disk_, progress, 1, 0x7C0, 1), ORV_OK);
    PRG_CancelProgress(progress);
    EXPECT_EQ(wait(&position, &total), static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    // Also waits for the worker to end, so the check for an image and the destruction of the
    // progress object come after its last use of either.
    EXPECT_EQ(JobResult(progress), ORV_ERR_CANCELLED);
    EXPECT_FALSE(MST_IsBootImage(disk_));
    PRG_DestroyProgress(progress);
}

}  // namespace
}  // namespace orv
