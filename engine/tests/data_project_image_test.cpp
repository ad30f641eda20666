// Data-project images made by MST_CreateDiskImage from real files; check_disc_images.py reads
// the records and hands the track of project_iso*.kvi to the ISO9660 readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "datadisc/datadisk.h"
#include "disc_test_util.h"
#include "images/disc_image.h"
#include "orvantix.h"

namespace orv {
namespace {

// Builds a small data disc from two real files, writes it as a project image and compares the
// bytes and the reader's answers with an ISO image of the same disc. The fixture writes the files,
// adds them as nodes and picks the file system; each test then calls MST_CreateDiskImage on that
// disk. Both tests skip when the work folder is not configured. The source files are read while an
// image is made, so they must stay in place until then.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool WriteText(const std::wstring& path, const std::string& text)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
    // A short write counts as a failure too, so a test never goes on with a half-written source.
    return ok && put == text.size();
}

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
    return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Builds a node by hand: the size, times and attributes come from the real file through its find
// data, and only the name shown on the disc is replaced. The helper returns void because gtest's
// ASSERT macros need that.
void AddFile(HDATADISK disk, const std::wstring& path, const wchar_t* name)
{
    Datadisk* disc = ToDisc(disk);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(path.c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
    wcsncpy(fd.cFileName, name, MAX_PATH - 1);
    DatadiskNode* node = AllocNode(disc);
    ASSERT_NE(node, nullptr);
    node->findData = fd;
    wcsncpy(node->sourcePath, path.c_str(), ORV_MAX_SOURCE_PATH);
    ASSERT_EQ(InsertNode(disc, nullptr, node), 0u);
}

class DataProjectImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = disctest::WorkFolder("kvi");
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
        src_ = dir_ + L"\\project_iso_plain.src";
        CreateDirectoryW(src_.c_str(), nullptr);
        ASSERT_TRUE(WriteText(src_ + L"\\hello.txt", "hello, image\r\n"));
        // 5000 bytes fill two blocks of 2048 and 904 bytes of a third, so the image must also
        // handle a last block that is only partly used.
        ASSERT_TRUE(WriteText(src_ + L"\\block.bin", std::string(5000, 'b')));
        disk_ = MST_CreateDatadisk();
        ASSERT_NE(disk_, nullptr);
        AddFile(disk_, src_ + L"\\hello.txt", L"hello.txt");
        AddFile(disk_, src_ + L"\\block.bin", L"block.bin");
        ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_ISO9660_JOLIET), ORV_OK);
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skipped SetUp as well, and then no disk was made.
        if (disk_) MST_DestroyDatadisk(disk_);
    }
    std::wstring dir_, src_;
    HDATADISK disk_ = nullptr;
};

TEST_F(DataProjectImage, WithoutImportTheTrackStartsAtZero)
{
    const std::wstring path = dir_ + L"\\project_iso_plain.kvi";
    ASSERT_EQ(MST_CreateDiskImage(path.c_str(), disk_, nullptr, FALSE), ORV_OK);
    const std::wstring iso = dir_ + L"\\plain.iso";
    ASSERT_EQ(MST_CreateISOImage(iso.c_str(), disk_, nullptr, FALSE), ORV_OK);
    const std::vector<uint8_t> bytes = ReadAll(path);
    const std::vector<uint8_t> plain = ReadAll(iso);
    ASSERT_GT(bytes.size(), 125u);
    EXPECT_EQ(GetLe16(&bytes[40]), 1u);                   // one track
    EXPECT_EQ(GetLe16(&bytes[42]), 0u);                   // no medium
    EXPECT_EQ(GetLe32(&bytes[44]), 0x80000000u);          // a data project, no ROW area
    EXPECT_EQ(GetLe32(&bytes[48]), 125u);                 // data offset
    EXPECT_EQ(GetLe32(&bytes[64 + 8]), 0u);               // start
    // The track record starts at 64 and holds its length in blocks of 2048 bytes, so the ISO
    // image's size must come out without remainder.
    EXPECT_EQ(GetLe32(&bytes[64 + 12]) * 2048ull, plain.size());
    EXPECT_EQ(GetLe32(&bytes[64 + 40]), 125u);
    // The track is laid out as the plain image (their times differ): the header area first.
    ASSERT_EQ(bytes.size(), 125 + plain.size());
    // Block 16 of a volume holds its first descriptor. The literal is split because C++ would
    // otherwise read the letters and digits after the escape as more of the hex number.
    EXPECT_EQ(std::memcmp(&bytes[125 + 16 * 2048], "\x01" "CD001", 6), 0);
    const std::string hello = "hello, image";
    EXPECT_NE(std::search(bytes.begin() + 125, bytes.end(), hello.begin(), hello.end()), bytes.end());

    HDISKIMAGE image = CPY_OpenDiskImage(path.c_str());
    ASSERT_NE(image, nullptr);
    _TRACKINFORMATION info = {};
    EXPECT_EQ(CPY_GetTrackInformation(image, 1, &info), 1);
    EXPECT_EQ(info.Start, 0u);
    EXPECT_EQ(info.Length, uint32_t(plain.size() / 2048));
    EXPECT_EQ(info.Type, 1u);
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
}

TEST_F(DataProjectImage, RefusalsAndATargetThatIsASource)
{
    EXPECT_EQ(MST_CreateDiskImage((dir_ + L"\\bad?.kvi").c_str(), disk_, nullptr, FALSE), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_CreateDiskImage(L"x.kvi", nullptr, nullptr, FALSE), ORV_ERR_INVALID_HANDLE);
    HDATADISK empty = MST_CreateDatadisk();
    // A disc with nothing on it is refused, and the check below makes sure that no file is left
    // under the target name.
    EXPECT_EQ(MST_CreateDiskImage((dir_ + L"\\empty.kvi").c_str(), empty, nullptr, FALSE), ORV_ERR_NOT_FOUND);
    MST_DestroyDatadisk(empty);
    EXPECT_FALSE(Exists(dir_ + L"\\empty.kvi"));

    // The image replaces the source it was made from only once the source has been read whole.
    const std::wstring source = src_ + L"\\block.bin";
    // The target is the source path of a node on the disk. Had it been truncated on opening, the
    // run of 5000 letters looked for below would be missing from the image.
    ASSERT_EQ(MST_CreateDiskImage(source.c_str(), disk_, nullptr, FALSE), ORV_OK);
    const std::vector<uint8_t> image = ReadAll(source);
    const std::string content(5000, 'b');
    EXPECT_NE(std::search(image.begin(), image.end(), content.begin(), content.end()), image.end());
    ASSERT_TRUE(WriteText(source, content));
}

}  // namespace
}  // namespace orv
