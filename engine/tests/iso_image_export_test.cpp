// ISO images made by MST_CreateISOImage from trees of real files; check_iso_images.py opens the
// images of the first test with the outside readers and compares the files with the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datadisc/datadisk.h"
#include "core/disc_bytes.h"
#include "disc_test_util.h"
#include "orvantix.h"
#include "thread_census.h"

namespace orv {
namespace {
using namespace disctest;
using discbytes::GetLe16;
using discbytes::GetLe32;

// The job's result: the worker's exit code, once the worker has ended.
unsigned long JobResult(HPROGRESS progress)
{
    // ORV_ERR_BUSY stands for a worker that has not ended. A final status can show up earlier than
    // that, so the tests read the status first and then wait here for the code.
    unsigned long rc;
    while ((rc = PRG_GetProgressErrorCode(progress)) == ORV_ERR_BUSY)
        Sleep(2);
    return rc;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Fills the file with bytes that depend on the seed alone, so the same seed and size give the same
// file in every run. The whole file goes out in one WriteFile call, so the size must fit a DWORD.
bool WritePattern(const std::wstring& path, uint64_t size, uint32_t seed)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // Unsigned arithmetic wraps modulo 2^32, so any seed is allowed; seed 0 starts the sequence at
    // 1.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after very short
        // periods.
        b = static_cast<uint8_t>(x >> 16);
    }
    DWORD written = 0;
    // An empty file needs no write: CREATE_ALWAYS has already made it with length 0, and written
    // stays 0, which the return line accepts.
    const BOOL ok = data.empty() || WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

// Returns an empty vector both for an empty file and for one that can't be opened, so a caller
// that indexes the result checks its size first.
std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty()) ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    return out;
}

// Asks for the attributes without opening the file, so it also answers for a file that somebody
// holds with no sharing. It is true for folders too.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Files that are left in a folder whose names start with the temporary prefix.
int TempFilesIn(const std::wstring& folder)
{
    // FindFirstFileW already delivers the first match, hence the do-while that counts before it
    // asks for the next one. No match gives an invalid handle and counts as 0. Subfolders are not
    // searched.
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\orv*.tmp").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return n;
}

// Adds the folder's contents below parent (null: the root level), as the adding code would.
void AddTree(HDATADISK disk, HDATADISKFILE parent, const std::wstring& folder)
{
    // Folders go in through the public call, files as nodes built by hand from the directory
    // record and the full source path. No file content is read here, so a test can delete or lock
    // a source after this and see what the image job makes of it. The function returns void
    // because the ASSERT macros need that.
    Datadisk* disc = ToDisc(disk);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = fd.cFileName;
        // Without this the recursion would go into the folder itself and its parent without end.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            HDATADISKFILE sub = MST_CreateDatadiskFolder(disk, parent, name.c_str());
            // Failure is reported as ORV_INVALID_HANDLE_VALUE, not as null; null as a parent means
            // the root level.
            ASSERT_NE(sub, static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE));
            AddTree(disk, sub, path);
        } else {
            DatadiskNode* node = AllocNode(disc);
            ASSERT_NE(node, nullptr);
            node->findData = fd;
            wcsncpy(node->sourcePath, path.c_str(), ORV_MAX_SOURCE_PATH);
            ASSERT_EQ(InsertNode(disc, ToNode(parent), node), 0u);
        }
    } while (FindNextFileW(f, &fd));
    FindClose(f);
}

// Gives each test a fresh disc object. The tests all ask for the same work folder, so each one
// uses its own subfolder and image names.
class IsoImageExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = WorkFolder("images");
        // The skip leaves SetUp before the disc is made. GoogleTest then passes over the test body
        // but still runs TearDown, which is why TearDown checks disk_ for null.
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
        disk_ = MST_CreateDatadisk();
        ASSERT_NE(disk_, nullptr);
    }
    void TearDown() override
    {
        if (disk_) MST_DestroyDatadisk(disk_);
    }
    std::wstring Folder(const std::wstring& name)
    {
        // The result of CreateDirectoryW is ignored, so a folder from an earlier run is used again
        // with whatever it holds. Only the last part of the path is created; the parent must
        // exist.
        const std::wstring path = dir_ + L"\\" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    std::wstring dir_;
    HDATADISK disk_ = nullptr;
};

// The tree of the reader checks: sizes around the block size, empty and multi-block files,
// Japanese, 108-character and colliding names, nested and empty folders.
void MakeSourceTree(const std::wstring& src)
{
    struct F {
        const wchar_t* path;
        uint64_t size;
    };
    // 104 + 4 = 108 characters, far beyond the 64 of a standard Joliet name. The string has to
    // outlive the table below, which keeps only its c_str().
    const std::wstring longName = std::wstring(104, L'L') + L".txt";
    // In 2048-byte blocks, 2047 and 2048 bytes take 1, 2049 takes 2 and multi.bin with 10340 bytes
    // takes 6. The two "Long File Name" entries share their first eight characters, and "a b"
    // meets "a_b" once the space becomes an underscore.
    const F files[] = {
        {L"empty.txt", 0},
        {L"b2047.bin", 2047},
        {L"b2048.bin", 2048},
        {L"b2049.bin", 2049},
        {L"multi.bin", 5 * 2048 + 100},
        {L"\u65E5\u672C\u8A9E\u306E\u30D5\u30A1\u30A4\u30EB.txt", 3000},
        {longName.c_str(), 777},
        {L"Long File Name One.txt", 11},
        {L"Long File Name Two.txt", 22},
        {L"a b.txt", 33},
        {L"a_b.txt", 44},
        {L"docs\\readme.txt", 120},
        {L"docs\\Long Document Name.docx", 4100},
        {L"deep\\level2\\level3\\level4\\leaf.txt", 55},
        {L"deep\\level2\\sibling.dat", 6000},
    };
    // Parents stand before their children because CreateDirectoryW makes one level at a time. The
    // empty string stands for src itself.
    for (const wchar_t* d : {L"", L"\\docs", L"\\deep", L"\\deep\\level2", L"\\deep\\level2\\level3",
                             L"\\deep\\level2\\level3\\level4", L"\\emptydir"})
        CreateDirectoryW((src + d).c_str(), nullptr);
    uint32_t seed = 1;
    // Seeds run from 1 to 15, one per file, so a reader that returns the data of the wrong file
    // shows up in the comparison.
    for (const F& f : files) ASSERT_TRUE(WritePattern(src + L"\\" + f.path, f.size, seed++));
}

TEST_F(IsoImageExport, ImagesOfEverySelectorWithAndWithoutBootImage)
{
    const std::wstring src = Folder(L"src");
    MakeSourceTree(src);
    // The boot images lie outside src, so AddTree doesn't add them as ordinary files; they reach
    // the disc through MST_ReadBootImageFile alone.
    const std::wstring boot = Folder(L"bootsrc");
    ASSERT_TRUE(WritePattern(boot + L"\\noemu.bin", 3000, 99));
    // 1474560 bytes are 2880 sectors of 512, the exact size of a 1.44 MB floppy.
    ASSERT_TRUE(WritePattern(boot + L"\\floppy.img", 1474560, 98));
    AddTree(disk_, nullptr, src);
    ASSERT_EQ(MST_SetVolumeLabel(disk_, L"ORV_TEST"), ORV_OK);

    // A null file means no boot image; entry asks for the boot image to be visible as boot.img in
    // the file tree as well.
    struct Boot {
        const wchar_t* name;
        const wchar_t* file;
        uint8_t emulation;
        uint16_t loadSegment, sectorCount;
        bool entry;
    };
    // El Torito counts sectors of 512 bytes, so a sector count of 4 loads 2048 bytes. A load
    // segment of 0 stands for the usual 0x7C0, which the floppy row gives outright.
    const Boot boots[] = {
        {L"none", nullptr, 0, 0, 0, false},
        {L"noemu", L"noemu.bin", ORV_BOOT_NO_EMULATION, 0, 4, true},
        {L"floppy", L"floppy.img", ORV_BOOT_FLOPPY_1440K, 0x7C0, 1, false},
    };
    // Walks the selectors by value, so it relies on the constants from the first to the last being
    // consecutive.
    for (unsigned long sel = ORV_FS_ISO9660_JOLIET; sel <= ORV_FS_UDF250_BRIDGE; ++sel) {
        for (const Boot& b : boots) {
            SCOPED_TRACE(std::to_string(sel) + " " + std::string(b.name, b.name + wcslen(b.name)));
            ASSERT_EQ(MST_SetFileSystem(disk_, sel), ORV_OK);
            if (b.file) {
                ASSERT_EQ(MST_ReadBootImageFile(disk_, (boot + L"\\" + b.file).c_str(), b.emulation, b.loadSegment,
                                                b.sectorCount),
                          ORV_OK);
                if (b.entry) { ASSERT_EQ(MST_CreateBootImageFileEntry(disk_, L"boot.img"), ORV_OK); }
            }
            // The name carries selector and boot row, for example sel1_none.iso. The images stay
            // on disk because the outside check opens them afterwards.
            const std::wstring image = dir_ + L"\\sel" + std::to_wstring(sel) + L"_" + b.name + L".iso";
            ASSERT_EQ(MST_CreateISOImage(image.c_str(), disk_, nullptr, TRUE), ORV_OK);
            const uint64_t size = ReadAll(image).size();
            EXPECT_EQ(size % 2048, 0u);
            // The disc is shared by all rounds, so the boot image has to go before the next one;
            // otherwise the "none" row of the next selector would still carry the floppy. The call
            // must also succeed in the "none" row, where nothing was loaded.
            ASSERT_EQ(MST_DeleteBootImage(disk_), ORV_OK);
            EXPECT_FALSE(MST_IsBootImage(disk_));
        }
    }
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

// Pins the exact block layout of the smallest useful disc, one file of 1 byte, so any shift in the
// structures changes a number here.
TEST_F(IsoImageExport, BlockMapsOfOneSmallFile)
{
    const std::wstring src = Folder(L"one");
    ASSERT_TRUE(WritePattern(src + L"\\a.txt", 1, 7));
    AddTree(disk_, nullptr, src);

    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_ISO9660_JOLIET), ORV_OK);
    const std::wstring iso = dir_ + L"\\one_sel1.iso";
    ASSERT_EQ(MST_CreateISOImage(iso.c_str(), disk_, nullptr, FALSE), ORV_OK);
    std::vector<uint8_t> img = ReadAll(iso);
    EXPECT_EQ(img.size(), 53248u);  // 26 blocks, no run-out in a plain image

    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_UDF250), ORV_OK);
    const std::wstring udf = dir_ + L"\\one_sel4.iso";
    ASSERT_EQ(MST_CreateISOImage(udf.c_str(), disk_, nullptr, FALSE), ORV_OK);
    img = ReadAll(udf);
    // Fatal on a mismatch, because the lookups below index straight into the buffer up to block
    // 719.
    ASSERT_EQ(img.size(), 720u * 2048);
    auto block = [&](uint32_t n) { return img.data() + n * 2048ull; };
    // UDF puts anchors at block 256, at the last block and 256 before the last: with 720 blocks
    // the last is 719, and 719 - 256 = 463.
    for (uint32_t anchor : {256u, 463u, 719u}) {
        SCOPED_TRACE(anchor);
        // Tag identifier 2 is the anchor descriptor. Offset 12 holds the block the tag says it
        // stands in, and offset 28 the start of the reserve descriptor sequence, the same in all
        // three anchors.
        EXPECT_EQ(GetLe16(block(anchor), 0), 2);
        EXPECT_EQ(GetLe32(block(anchor), 12), anchor);
        EXPECT_EQ(GetLe32(block(anchor), 28), 496u);
    }
    EXPECT_EQ(GetLe16(block(496), 0), 1);  // reserve sequence: primary volume descriptor
    EXPECT_EQ(GetLe32(block(496), 12), 496u);
    // Identifier 8 is the terminating descriptor, here in the sixth block of the sequence that
    // starts at 496.
    EXPECT_EQ(GetLe16(block(501), 0), 8);
    // The ICB tag follows the 16-byte descriptor tag and has the file type at its offset 11; 251
    // marks the metadata mirror file.
    EXPECT_EQ(block(368)[16 + 11], 251);   // mirror file entry
    EXPECT_EQ(std::memcmp(block(400), block(320), 32 * 2048), 0);  // mirror data = metadata partition
    // File data starts at 352, right behind the 32 metadata blocks from 320. The file has one
    // byte, so this compares all of it.
    EXPECT_EQ(block(352)[0], ReadAll(src + L"\\a.txt")[0]);
}

TEST_F(IsoImageExport, Refusals)
{
    const std::wstring src = Folder(L"refusals");
    ASSERT_TRUE(WritePattern(src + L"\\a.txt", 100, 3));
    AddTree(disk_, nullptr, src);
    struct Case {
        const char* name;
        std::wstring path;
        uint32_t result;
    };
    // No case creates the folder "sub", yet the wildcard case expects the character error: the
    // name must be judged before the target is opened. The slash cases make sure that the check
    // also works with a forward slash in the path.
    const Case cases[] = {
        {"illegal character in the file name", dir_ + L"\\bad?.iso", ORV_ERR_ILLEGAL_CHARACTER},
        {"colon after a forward slash", dir_ + L"/bad:name.iso", ORV_ERR_ILLEGAL_CHARACTER},
        {"wildcard after a forward slash", dir_ + L"\\sub/a*.iso", ORV_ERR_ILLEGAL_CHARACTER},
        {"no such folder", dir_ + L"\\missing\\x.iso", ORV_ERR_CREATE_FILE},
        {"empty path", L"", ORV_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MST_CreateISOImage(c.path.c_str(), disk_, nullptr, TRUE), c.result);
        // The code is kept on the disc as well as returned, and each case must replace the one
        // before it.
        EXPECT_EQ(MST_GetLastError(disk_), c.result);
    }
    // Without a disc there is nowhere to keep the error, so only the return value is checked.
    EXPECT_EQ(MST_CreateISOImage(L"x.iso", nullptr, nullptr, TRUE), ORV_ERR_INVALID_HANDLE);

    // An imported session: its addresses count from S, so no plain image is made.
    ToDisc(disk_)->importedNextWritable = 5000;
    const std::wstring imported = dir_ + L"\\imported.iso";
    EXPECT_EQ(MST_CreateISOImage(imported.c_str(), disk_, nullptr, TRUE), ORV_ERR_IMPORTED_NODE);
    EXPECT_FALSE(Exists(imported));
    // With 0 the disc no longer counts as imported, so the next case tests the missing source
    // alone.
    ToDisc(disk_)->importedNextWritable = 0;

    // A missing source: the error paths name it, nothing stands under the target's name.
    DeleteFileW((src + L"\\a.txt").c_str());
    const std::wstring missing = dir_ + L"\\missing_source.iso";
    // Removes what an earlier run may have left, so that the Exists check below speaks about this
    // run.
    DeleteFileW(missing.c_str());
    EXPECT_EQ(MST_CreateISOImage(missing.c_str(), disk_, nullptr, TRUE), ORV_ERR_SOURCE_MISSING);
    wchar_t err[260] = {};
    MST_GetErrorFileName(disk_, err);
    EXPECT_EQ(std::wstring(err), src + L"\\a.txt");
    EXPECT_FALSE(Exists(missing));
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

// A source that another program holds open is there: the image reads it when the holder shares
// reading, fails to read it when not, and in neither case takes it for missing or drops it.
TEST_F(IsoImageExport, SourceHeldOpenByAnotherProgramIsNotMissing)
{
    const std::wstring src = Folder(L"held");
    const std::wstring file = src + L"\\document.txt";
    ASSERT_TRUE(WritePattern(file, 5000, 21));
    AddTree(disk_, nullptr, src);
    // Each row gives the holder's access and sharing and the result expected from the image call.
    struct Row {
        const char* name;
        DWORD access, share;
        uint32_t image;
    } rows[] = {
        {"open for writing, sharing reads", GENERIC_WRITE, FILE_SHARE_READ, ORV_OK},
        {"open for writing, sharing reads and deletes", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, ORV_OK},
        {"open for reading and writing, sharing nothing", GENERIC_READ | GENERIC_WRITE, 0, ORV_ERR_READ_FILE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Windows checks sharing both ways: the holder must share reading, and the engine's own
        // open must share writing because the holder has write access. The first two rows succeed
        // only if both hold.
        HANDLE holder = CreateFileW(file.c_str(), r.access, r.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(MST_ExistCheckDatadiskFile(disk_, nullptr), ORV_OK);
        const std::wstring image = dir_ + L"\\held.iso";
        EXPECT_EQ(MST_CreateISOImage(image.c_str(), disk_, nullptr, TRUE), r.image);
        // The file must still be counted after the failed row too, since a read error may not
        // remove the entry from the disc.
        EXPECT_EQ(MST_GetNumberOfWriteFile(disk_), 1u);
        // Released before the next row, whose own open would otherwise fail with a sharing
        // violation.
        CloseHandle(holder);
        DeleteFileW(image.c_str());
        EXPECT_EQ(TempFilesIn(dir_), 0);
    }
}

// Windows takes forward slashes as folder separators: C:/images/disc.iso is an ordinary target.
TEST_F(IsoImageExport, ForwardSlashTargetPath)
{
    const std::wstring src = Folder(L"slashes");
    ASSERT_TRUE(WritePattern(src + L"\\a.txt", 3000, 5));
    AddTree(disk_, nullptr, src);
    std::wstring target = dir_ + L"\\slashed.iso";
    // Turns every separator of the path, including those inside dir_, not just the last one.
    std::replace(target.begin(), target.end(), L'\\', L'/');
    ASSERT_EQ(MST_CreateISOImage(target.c_str(), disk_, nullptr, TRUE), ORV_OK);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);
    // Looks for the file under the backslash spelling, which proves that both spellings name the
    // same target.
    EXPECT_TRUE(Exists(dir_ + L"\\slashed.iso"));
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

TEST_F(IsoImageExport, TargetThatIsOneOfTheSources)
{
    const std::wstring src = Folder(L"self");
    const std::wstring target = src + L"\\a.bin";
    ASSERT_TRUE(WritePattern(target, 5000, 11));
    // Taken before the job, because afterwards the source has been replaced by the image under the
    // same name.
    const std::vector<uint8_t> before = ReadAll(target);
    AddTree(disk_, nullptr, src);
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_ISO9660_JOLIET), ORV_OK);
    ASSERT_EQ(MST_CreateISOImage(target.c_str(), disk_, nullptr, TRUE), ORV_OK);
    const std::vector<uint8_t> img = ReadAll(target);
    // 5000 bytes take 3 blocks, so 25 + 3 = 28.
    ASSERT_EQ(img.size(), 28u * 2048);  // 25 structure blocks and the file's 3
    // Had the target been truncated before its content was read, these 5000 bytes would be lost.
    // The data starts at byte 25 * 2048 = 51200; the remaining 1144 bytes of the last block are
    // not compared.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), img.begin() + 25 * 2048));
}

TEST_F(IsoImageExport, ProgressObjectAndCancel)
{
    const std::wstring src = Folder(L"progress");
    ASSERT_TRUE(WritePattern(src + L"\\small.bin", 10000, 5));
    HANDLE h = CreateFileW((src + L"\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 64 << 20 bytes are 32768 blocks. Setting the end of file makes a big source without writing
    // it, and gives the job enough to do for a cancel to arrive in time.
    size.QuadPart = 64ll << 20;
    SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    AddTree(disk_, nullptr, src);
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_UDF102_BRIDGE), ORV_OK);

    HPROGRESS progress = PRG_CreateProgress();
    ASSERT_NE(progress, nullptr);
    const std::wstring done = dir_ + L"\\progress_done.iso";
    // With a progress object ORV_OK only says that the job has started; its outcome comes from the
    // status and JobResult.
    ASSERT_EQ(MST_CreateISOImage(done.c_str(), disk_, progress, TRUE), ORV_OK);
    unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
    while (status == ORV_PROGRESS_RUNNING) {
        Sleep(5);
        status = PRG_GetProgressStatus(progress, &phase, &position, &total);
    }
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(JobResult(progress), ORV_OK);
    EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_IMAGE));
    EXPECT_EQ(position, total);
    // Position and total are counted in blocks of 2048 bytes, so the final total gives the image
    // size.
    EXPECT_EQ(ReadAll(done).size(), total * 2048ull);

    const std::wstring cancelled = dir_ + L"\\progress_cancelled.iso";
    DeleteFileW(cancelled.c_str());
    // Started right after the first job's final status: its worker's exit is waited for.
    ASSERT_EQ(MST_CreateISOImage(cancelled.c_str(), disk_, progress, TRUE), ORV_OK);
    PRG_CancelProgress(progress);
    status = ORV_PROGRESS_RUNNING;
    // A requested cancel is a state of its own until the worker reacts, so the loop must wait
    // through it as well as through running.
    while (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) {
        status = PRG_GetProgressStatus(progress, &phase, &position, &total);
        Sleep(5);
    }
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(JobResult(progress), ORV_ERR_CANCELLED);
    EXPECT_LT(position, total);
    EXPECT_FALSE(Exists(cancelled));  // no half image under the target's name
    EXPECT_EQ(TempFilesIn(dir_), 0);
    PRG_DestroyProgress(progress);
    DeleteFileW(done.c_str());
    DeleteFileW((src + L"\\big.bin").c_str());
}

// Destroying the progress object of a running image job: the job stops with its helper thread,
// its temporary file is gone and nothing stands under the target's name.
TEST_F(IsoImageExport, DestroyingTheProgressOfARunningImageJobEndsItFirst)
{
    const std::wstring src = Folder(L"destroyed");
    HANDLE h = CreateFileW((src + L"\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 256 << 20 bytes are 131072 blocks, so the job is still far from its end when the object is
    // destroyed.
    size.QuadPart = 256ll << 20;
    SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    AddTree(disk_, nullptr, src);
    const std::wstring target = dir_ + L"\\destroyed.iso";
    DeleteFileW(target.c_str());

    // Taken before the progress object exists, so that any thread started by it or by the job
    // counts as new.
    const std::set<DWORD> before = threadcensus::ThreadIds();
    HPROGRESS progress = PRG_CreateProgress();
    ASSERT_EQ(MST_CreateISOImage(target.c_str(), disk_, progress, TRUE), ORV_OK);
    unsigned long phase = 0, position = 0, total = 0;
    // Waits until 64 blocks are done so that the job is in the middle of its work. The status test
    // ends the loop if the job stops early, which would otherwise leave it spinning.
    while (PRG_GetProgressStatus(progress, &phase, &position, &total) == ORV_PROGRESS_RUNNING && position < 64)
        Sleep(1);
    const std::set<DWORD> during = threadcensus::ThreadIds();
    // The job's result comes back in the pointer value; the cast through uintptr_t brings the code
    // to pointer width first.
    EXPECT_EQ(PRG_DestroyProgress(progress), reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_CANCELLED)));
    const std::set<DWORD> left = threadcensus::LeftBehind(before, during, threadcensus::ThreadIds());
    EXPECT_TRUE(left.empty()) << left.size() << " thread(s) of the job still run";
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(TempFilesIn(dir_), 0);
    // The disc is free again.
    EXPECT_EQ(MST_DestroyDatadisk(disk_), ORV_OK);
    // Keeps TearDown from destroying the same disc a second time.
    disk_ = nullptr;
    DeleteFileW((src + L"\\big.bin").c_str());
}

// Under the ANSI code pages 932 and 936 (engine_tests_cp932, engine_tests_cp936): Japanese and
// Chinese labels and names in bridge images (ISO 9660, Joliet, UDF 1.02) saved under a folder
// with such a name. The ISO 9660 label is the label in the code page cut to 32 bytes at a whole
// character, Joliet's its first 16 characters, UDF's logical volume the whole label. The
// host's check_cjk_images.py reads them with isoinfo, pycdlib and udfinfo against manifest.tsv.
struct CjkLabel {
    std::wstring label, iso, joliet;
};
struct CjkImageRow {
    UINT codePage;
    std::wstring folder;
    // Paths relative to the source folder, with at most one subfolder, since the test creates just
    // the part before the first backslash.
    std::vector<std::wstring> files;
    std::vector<CjkLabel> labels;
    // Labels that MST_SetVolumeLabel must turn down, each with its error code.
    std::vector<std::pair<std::wstring, unsigned long>> refused;
};

std::vector<CjkImageRow> CjkImageTable()
{
    // Sixteen characters of two bytes each in code page 932. Two of the characters used here,
    // U+8868 and U+30BD, have the backslash byte 0x5C as their second byte there, so code that
    // splits paths or names byte by byte would break on them.
    const std::wstring jp16 = L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF\u8868\u793A\u30BD\u30D5\u30C8\u97F3\u697D\u306E\u30C7";
    const std::wstring cn16 = L"\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E";
    // With a leading A the label has 33 bytes. The cut keeps A and 15 characters, 31 bytes,
    // because the next character would need bytes 32 and 33; Joliet's limit of 16 characters
    // happens to give the same text. Twice sixteen characters is the longest label accepted, one
    // more is too long. The other refused labels hold a space or a lower-case letter.
    return {
        {932, L"\u8868\u793A\u30BD\u30D5\u30C8",
         {L"\u8868\u793A.txt", L"\u30BD\u30D5\u30C8\\\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF.txt"},
         {{L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF", L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF",
           L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF"},
          {L"\u8868\u793A\u30BD\u30D5\u30C8_1", L"\u8868\u793A\u30BD\u30D5\u30C8_1", L"\u8868\u793A\u30BD\u30D5\u30C8_1"},
          {jp16, jp16, jp16},                                        // 32 bytes: fills the field
          {L"A" + jp16, L"A" + jp16.substr(0, 15), L"A" + jp16.substr(0, 15)},  // 33 bytes
          {jp16 + jp16, jp16, jp16}},
         {{L"\u97F3\u697D \u30C7\u30A3\u30B9\u30AF", ORV_ERR_INVALID_PARAMETER},
          {L"\u30BD\u30D5\u30C8a", ORV_ERR_INVALID_PARAMETER},
          {jp16 + jp16 + L"\u8868", ORV_ERR_NAME_TOO_LONG}}},
        {936, L"\u5149\u76D8\u523B\u5F55",
         {L"\u8AA0\u5B9E.txt", L"\u97F3\u4E50\\\u5149\u76D8\u523B\u5F55.txt"},
         {{L"\u5149\u76D8\u523B\u5F55", L"\u5149\u76D8\u523B\u5F55", L"\u5149\u76D8\u523B\u5F55"},
          {L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF", L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF",
           L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF"},
          {cn16, cn16, cn16},
          {L"A" + cn16, L"A" + cn16.substr(0, 15), L"A" + cn16.substr(0, 15)},
          {cn16 + cn16, cn16, cn16}},
         {{L"\u5149\u76D8 \u523B\u5F55", ORV_ERR_INVALID_PARAMETER},
          {L"\u5149\u76D8a", ORV_ERR_INVALID_PARAMETER},
          {cn16 + cn16 + L"\u5149", ORV_ERR_NAME_TOO_LONG}}},
    };
}

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return std::string();
    // The first call measures, the second converts. The length is passed explicitly, so no
    // terminator is counted or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

TEST_F(IsoImageExport, CjkLabelsNamesAndImagePaths)
{
    const std::vector<CjkImageRow> table = CjkImageTable();
    const CjkImageRow* row = nullptr;
    for (const CjkImageRow& r : table)
        if (r.codePage == GetACP()) row = &r;
    // The code page belongs to the process and can't be switched within a test, so one run covers
    // at most one row.
    if (!row) GTEST_SKIP() << "needs ANSI code page 932 or 936";
    const std::wstring cjk = Folder(L"cjk");
    const std::wstring src = cjk + L"\\src";
    CreateDirectoryW(src.c_str(), nullptr);
    uint32_t seed = 7;
    for (const std::wstring& f : row->files) {
        const size_t slash = f.find(L'\\');
        if (slash != std::wstring::npos) CreateDirectoryW((src + L"\\" + f.substr(0, slash)).c_str(), nullptr);
        // Size and content both follow the seed: 3007 bytes with seed 7, then 3008 with seed 8, so
        // mixed-up files are noticed.
        ASSERT_TRUE(WritePattern(src + L"\\" + f, 3000 + seed, seed));
        ++seed;
    }
    AddTree(disk_, nullptr, src);
    for (const auto& r : row->refused) {
        SCOPED_TRACE(Utf8(r.first));
        EXPECT_EQ(MST_SetVolumeLabel(disk_, r.first.c_str()), r.second);
    }
    // Lies beside src, not in it, so the images don't end up among the sources.
    const std::wstring images = cjk + L"\\" + row->folder;
    CreateDirectoryW(images.c_str(), nullptr);
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_UDF102_BRIDGE), ORV_OK);
    std::string manifest;
    for (size_t i = 0; i < row->labels.size(); ++i) {
        const CjkLabel& l = row->labels[i];
        SCOPED_TRACE(Utf8(l.label));
        ASSERT_EQ(MST_SetVolumeLabel(disk_, l.label.c_str()), ORV_OK);
        const std::wstring name = L"\u30E9\u30D9\u30EB" + std::to_wstring(i) + L".iso";
        ASSERT_EQ(MST_CreateISOImage((images + L"\\" + name).c_str(), disk_, nullptr, TRUE), ORV_OK);
        EXPECT_EQ(ReadAll(images + L"\\" + name).size() % 2048, 0u);
        // image (under cjk), code page, label, ISO 9660 label, Joliet label
        manifest += Utf8(row->folder + L"/" + name) + "\t" + std::to_string(row->codePage) + "\t" + Utf8(l.label) +
                    "\t" + Utf8(l.iso) + "\t" + Utf8(l.joliet) + "\n";
    }
    std::string files;
    for (const std::wstring& f : row->files) {
        std::wstring slashed = f;
        // The lists use forward slashes, as the paths inside an image do for the readers on the
        // host.
        std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
        files += Utf8(slashed) + "\n";
    }
    // Written after all images, so a fatal failure above leaves no fresh manifest for an
    // incomplete set. WriteFile puts out the UTF-8 bytes as they are, with plain line feeds.
    HANDLE h = CreateFileW((cjk + L"\\manifest.tsv").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, manifest.data(), DWORD(manifest.size()), &written, nullptr);
    CloseHandle(h);
    h = CreateFileW((cjk + L"\\files.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteFile(h, files.data(), DWORD(files.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace
}  // namespace orv
