// Recording a data disc on the virtual drive: the export's refusals, the order and count of the
// blocks, whole sessions on every writable family (dumped for the outside readers, see
// check_data_write.py), appending a session after an import, cancel and vanished sources.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "datadisc/datadisk.h"
#include "datadisk_test_util.h"
#include "disc_test_util.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace orv {
namespace test {
namespace {

using vdrive::CdDisc;
using vdrive::Disc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

// Commands that change a medium; none may be sent before a refusal. (MODE SELECT and SET
// STREAMING only set the drive up: the media query selects pages too.)
bool IsWritingCommand(uint8_t opcode)
{
    // A refusal test passes when none of these opcodes was sent, so a writing command missing from
    // the set would go unnoticed. The set is static and built only once.
    static const std::set<uint8_t> kWriting = {0x2A, 0xAA, 0x35, 0x5B, 0x53, 0x04, 0xA1, 0x5D, 0xBF};
    return kWriting.count(opcode) != 0;
}

// Turns each byte into one wide character, which is right for ASCII only. The work folder's path
// and the row names must therefore be plain ASCII.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns repeatable bytes: the same seed gives the same sequence, and a longer result begins with
// the shorter one. Zero bytes gives an empty vector.
std::vector<uint8_t> Content(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of a generator that wraps at a power of two
        // repeat after very short periods.
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Creates or replaces a file and returns true only when every byte was written. The folder must
// exist already, since CreateFileW makes none; see MakeDirs.
bool WriteFileW(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // An empty vector skips WriteFile, as its data() may be null. The file still exists with
    // length 0, and `written` stays 0, which equals the size.
    const BOOL ok = data.empty() || WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

// Creates each parent folder in turn, then the folder itself. The search starts at index 3 to step
// over the drive root: for C:\a\b it finds the backslash at 4, creates C:\a, and the last call
// creates C:\a\b. Results are ignored because a folder that exists already also makes the call
// fail; a real failure shows up when a file is written there.
void MakeDirs(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

// Holds one open drive at a time and up to two disc trees. The members are public because the
// refusal rows' lambdas reach them through a DataWriteFixture reference, which protected access
// from the derived test class would not allow.
class DataWriteFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        disk = MST_CreateDatadisk();
        ASSERT_NE(disk, nullptr);
    }
    void TearDown() override
    {
        // Tests replace `disk` and `disk2` as they go, so a new handle must be stored back in the
        // member: whatever stands there at the end is destroyed here, once. A null `disk2` means
        // the test made no second tree.
        for (HDATADISK d : {disk, disk2}) {
            if (d) {
                EXPECT_EQ(MST_DestroyDatadisk(d), ORV_OK);
            }
        }
        CloseDrive();
    }
    void Open(Disc disc, DriveConfig config, char letter = 'W')
    {
        // Closes the previous drive first, so that a test looping over rows gets each drive's
        // protocol violations reported before the next drive takes its place.
        CloseDrive();
        drive = sys.AddDrive(letter, std::move(config));
        drive->Insert(std::move(disc));
        // Drives are numbered from 1 for A, so W gives 22 + 1 = 23.
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Asks up to 20 times until the unit is ready, and does not fail by itself when the tries
        // run out.
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // Drops the commands sent while opening, so the log later holds only what the call under
        // test sent.
        drive->ClearLog();
    }
    // May be called repeatedly: the handle and the drive are cleared, so a second call, as from
    // TearDown after a test closed the drive, does nothing. Violations are read after the handle
    // is closed, so commands sent by closing are covered too.
    void CloseDrive()
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        if (drive)
            for (const std::string& v : drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
        drive.reset();
    }
    // Counts from the last ClearLog on, which Open does as its last step.
    size_t WritingCommands() const
    {
        size_t n = 0;
        for (const vdrive::LogEntry& e : drive->Log()) n += IsWritingCommand(e.opcode()) ? 1 : 0;
        return n;
    }
    std::string Opcodes() const
    {
        std::string out;
        char b[8];
        for (const vdrive::LogEntry& e : drive->Log()) {
            // Each opcode takes two hex digits, a space and the terminator, four of the eight
            // bytes.
            std::snprintf(b, sizeof b, "%02X ", e.opcode());
            out += b;
        }
        return out;
    }
    // WRITE(10) commands as (address, blocks), in order.
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A))
            out.push_back({GetBe32(e.cdb.data() + 2), GetBe16(e.cdb.data() + 7)});
        return out;
    }
    uint32_t BlocksWritten() const
    {
        uint32_t n = 0;
        for (auto& w : Writes()) n += w.second;
        return n;
    }
    std::vector<uint8_t> Block(uint32_t lba)
    {
        std::vector<uint8_t> b(2048);
        std::lock_guard<std::mutex> g(drive->lock());
        drive->disc().ReadUser(lba, b.data(), b.size());
        return b;
    }
    // A file node with a size but no source on the computer (for checks that never read it).
    void AddPhantom(HDATADISK d, const std::wstring& name, uint64_t size)
    {
        Datadisk* disc = ToDisc(d);
        DatadiskNode* n = AllocNode(disc);
        // An ASSERT in a helper leaves only the helper; the calling test goes on with its next
        // statement.
        ASSERT_NE(n, nullptr);
        n->findData.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        wcsncpy(n->findData.cFileName, name.c_str(), MAX_PATH - 1);
        // Windows find data keeps a file size in two 32-bit halves. A size of 2,457,600,000 bytes
        // fits the low half and leaves the high half 0; from 4 GiB on the high half is needed.
        n->findData.nFileSizeLow = static_cast<DWORD>(size);
        n->findData.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        const std::wstring source = L"C:\\nowhere\\" + name;
        wcsncpy(n->sourcePath, source.c_str(), ORV_MAX_SOURCE_PATH);
        ASSERT_EQ(InsertNode(disc, nullptr, n), 0u);
    }
    HDATADISKFILE AddSource(HDATADISK d, const std::wstring& path, const std::wstring& discFolder = L"")
    {
        // Records a failure with the tree's last error, but still returns the handle, so a caller
        // that cannot go on without the file can compare it with kBad.
        HDATADISKFILE f = MST_AddDatadiskFile(d, path.c_str(), discFolder.c_str());
        EXPECT_NE(f, kBad) << "error " << std::hex << MST_GetLastError(d);
        return f;
    }

    // Declared before `drive`, so it is destroyed after it.
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    HDATADISK disk = nullptr;
    HDATADISK disk2 = nullptr;
};

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(DataWriteFixture, RefusalsTouchNothing)
{
    const std::string base = disctest::WorkFolder("data_write");
    ASSERT_FALSE(base.empty());
    const std::wstring present = Widen(base) + L"\\present.txt";
    ASSERT_TRUE(WriteFileW(present, Content(100, 1)));

    // One refused call. Apart from what its disc, selector, mode or `prepare` gets wrong, a row is
    // meant to be a valid recording, so that the expected code can come from one cause only.
    struct Row {
        const char* name;
        // A factory rather than a disc, because Open takes the disc over and each row needs a
        // fresh one.
        std::function<Disc()> disc;
        DriveConfig config;
        uint32_t selector;
        unsigned long writeMode;
        // Changes the disc and the call's arguments before the call.
        std::function<void(DataWriteFixture&, HDATADISK&, HDRIVE&, HPROGRESS&)> prepare;
        bool withExistCheck;
        // The exact error code, or ~0ul when any failure will do.
        unsigned long expected;
    };
    auto nothing = [](DataWriteFixture&, HDATADISK&, HDRIVE&, HPROGRESS&) {};
    auto blankDvdPlusR = [] { return DvdDisc::PlusR().Open(); };
    const Row rows[] = {
        {"bad disc handle", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK& d, HDRIVE&, HPROGRESS&) { d = reinterpret_cast<HDATADISK>(8); }, false,
         ORV_ERR_INVALID_HANDLE},
        {"write mode 0", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 0, nothing, false,
         ORV_ERR_INVALID_PARAMETER},
        {"write mode 4", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 4, nothing, false,
         ORV_ERR_INVALID_PARAMETER},
        {"empty tree", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture& f, HDATADISK& d, HDRIVE&, HPROGRESS&) {
             // The fixture's tree and the argument must change together: the old handle is dead
             // after this, and both the node count after `prepare` and TearDown use `disk`. The
             // new tree lacks present.txt, so it is empty.
             MST_DestroyDatadisk(f.disk);
             f.disk = d = MST_CreateDatadisk();
         },
         false, ORV_ERR_NOT_FOUND},
        {"busy progress object", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK&, HDRIVE&, HPROGRESS& p) {
             // Marks the object as running although no worker exists. The row loop sets it back to
             // idle before destroying it.
             InterlockedExchange(&LookupProgress(p)->status, ORV_PROGRESS_RUNNING);
         },
         false, ORV_ERR_BUSY},
        {"null drive", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK&, HDRIVE& h, HPROGRESS&) { h = nullptr; }, false, ORV_ERR_NO_DRIVE},
        {"all-ones drive", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK&, HDRIVE& h, HPROGRESS&) { h = INVALID_HANDLE_VALUE; }, false,
         ORV_ERR_NO_DRIVE},
        {"media query fails", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture& f, HDATADISK&, HDRIVE&, HPROGRESS&) { f.drive->RemoveDisc(); }, false, ~0ul},
        {"DVD-R DL, write mode 1, bridge", [] { return DvdDisc::MinusRDl(true).Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_UDF102_BRIDGE, 1, nothing, false, ORV_ERR_INVALID_PARAMETER},
        {"DVD-R DL, write mode 2, ISO9660", [] { return DvdDisc::MinusRDl(true).Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_ISO9660_JOLIET, 2, nothing, false, ORV_ERR_INVALID_PARAMETER},
        {"HD DVD-R DL, write mode 1, 2.50 bridge", [] { return DvdDisc::HdDvdRDl().Open(); },
         DriveConfig::HdDvdWriter(), ORV_FS_UDF250_BRIDGE, 1, nothing, false, ORV_ERR_INVALID_PARAMETER},
        {"closed disc", [] { return DvdDisc::PlusR().Track(2000).Closed(); }, DriveConfig::DvdWriter(),
         ORV_FS_UDF102_BRIDGE, 1, nothing, false, ORV_ERR_NOT_WRITABLE},
        {"appendable without an import", [] { return DvdDisc::PlusR().Track(2000).CloseSession().Open(); },
         DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, nothing, false, ORV_ERR_NOT_WRITABLE},
        {"import from another drive", [] { return DvdDisc::PlusR().Track(2000).CloseSession().Open(); },
         DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture& f, HDATADISK& d, HDRIVE& h, HPROGRESS&) {
             // The next writable address is taken from the target drive itself, so that it matches
             // and only the drive handle differs from the import's.
             _MEDIAINFORMATION m = {};
             ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
             auto other = f.sys.AddDrive('E', DriveConfig::DvdWriter());
             other->Insert(DvdDisc::PlusR().Track(2000).CloseSession().Open());
             // This handle belongs to the row. The loop closes it after the call because it is not
             // the fixture's `h`.
             ToDisc(d)->importedDrive = DRV_OpenDrive('E' - 'A' + 1);
             ToDisc(d)->importedNextWritable = m.NextWritableAddress;
         },
         false, ORV_ERR_NOT_READY},
        {"next writable address moved", [] { return DvdDisc::PlusR().Track(2000).CloseSession().Open(); },
         DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK& d, HDRIVE& h, HPROGRESS&) {
             _MEDIAINFORMATION m = {};
             ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
             // Here the handle matches and the address is 16 blocks too low, as if the disc had
             // been written to since the import.
             ToDisc(d)->importedDrive = h;
             ToDisc(d)->importedNextWritable = m.NextWritableAddress - 16;
         },
         false, ORV_ERR_NOT_READY},
        {"2,400,000 blocks on 2,298,496 free", [] { return DvdDisc::MinusR().Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_ISO9660_JOLIET, 1,
         [](DataWriteFixture& f, HDATADISK& d, HDRIVE&, HPROGRESS&) {
             // The first file takes 1,200,000 blocks and the second 300 fewer, so the data alone
             // is 2,399,700 blocks, 101,204 more than are free. Each file stays below 4 GiB, so
             // the total is what is too large, not a single file. Nothing is read, as the sources
             // do not exist.
             f.AddPhantom(d, L"big1.bin", 2400000ull * 1024);
             f.AddPhantom(d, L"big2.bin", 2400000ull * 1024 - 300 * 2048);
         },
         false, ORV_ERR_NO_SPACE},
        {"a missing source with the existence check", blankDvdPlusR, DriveConfig::DvdWriter(),
         ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture& f, HDATADISK& d, HDRIVE&, HPROGRESS&) { f.AddPhantom(d, L"gone.txt", 10); }, true,
         ORV_ERR_SOURCE_MISSING},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row starts from a new tree with one real file, so nothing a former row's `prepare`
        // changed carries over.
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_NE(AddSource(disk, present), kBad);
        ASSERT_EQ(MST_SetFileSystem(disk, r.selector), ORV_OK);
        Open(r.disc(), r.config);
        HPROGRESS progress = PRG_CreateProgress();
        // `prepare` may swap these copies for bad handles, while the fixture keeps the good ones
        // for the checks and the cleanup.
        HDATADISK d = disk;
        HDRIVE target = h;
        r.prepare(*this, d, target, progress);
        // Counted after `prepare`, so its phantom nodes are included. A refused call must neither
        // add nor free a node.
        const size_t nodes = LiveNodeCount(ToDisc(disk));
        const unsigned long rc = r.withExistCheck
                                     ? MST_WriteDatadisk(target, d, r.writeMode, progress, TRUE, 0)
                                     : MST_WriteDatadiskNoExistCheck(target, d, r.writeMode, progress, TRUE, 0);
        if (r.expected == ~0ul) {
            EXPECT_NE(rc, ORV_OK);
        } else {
            EXPECT_EQ(rc, r.expected);
        }
        EXPECT_EQ(WritingCommands(), 0u) << Opcodes();
        EXPECT_EQ(LiveNodeCount(ToDisc(disk)), nodes);
        // The tree must remember the code that was returned. That can be asked only when the call
        // was given the real tree, which the bad-handle row was not.
        if (d == disk && r.expected != ORV_ERR_INVALID_HANDLE && r.expected != ~0ul) {
            EXPECT_EQ(MST_GetLastError(disk), rc);
        }
        // Closes only a drive the row opened. `h` is left to CloseDrive, as closing it here would
        // close it twice.
        if (ToDisc(disk)->importedDrive && ToDisc(disk)->importedDrive != h)
            DRV_CloseDrive(ToDisc(disk)->importedDrive);
        // The busy row's object would otherwise still count as running when destroyed, with no
        // worker to end it.
        InterlockedExchange(&LookupProgress(progress)->status, ORV_PROGRESS_IDLE);
        PRG_DestroyProgress(progress);
        // CloseDrive turns violations into failures, so those logged up to here are dropped before
        // the next Open calls it.
        drive->ClearViolations();
    }
}

// ---- Whole sessions on every family --------------------------------------------------------------

// Awkward names and sizes: empty, around one block, several blocks, Japanese, deep folders.
struct SourceFile {
    const wchar_t* path;
    size_t bytes;
};
// With 2048-byte blocks these sizes take 0, 1, 1, 2, 35, 2, 1 and 3 blocks. The Japanese name is
// written in escapes, so it does not depend on the encoding of the source text.
const SourceFile kTree[] = {
    {L"empty.txt", 0},
    {L"b2047.bin", 2047},
    {L"b2048.bin", 2048},
    {L"b2049.bin", 2049},
    {L"multi.bin", 70001},
    {L"\x65e5\x672c\x8a9e\x306e\x540d\x524d.txt", 3000},
    {L"Mixed Case Long Name.data", 5},
    {L"d1\\d2\\d3\\d4\\deep.txt", 4097},
};

// One row: a family, its file-system selector, and how the sessions are written.
struct FamilyRow {
    // Also names the source folders and the dumps, so it must be unique among the rows and valid
    // in a file name.
    const char* name;
    std::function<Disc()> disc;
    DriveConfig config;
    uint32_t selector;
    unsigned long dataMode;
    unsigned long closeMethod;
    bool secondSession;      // import and append (write-once media with room, overwritable media)
    bool overwritable;       // the newest session stands at 0
    unsigned long secondWriteMode;
};

// The steps of one session: MakeSources lays out files on the computer, AddTree puts them into a
// tree, Write records it and waits, and Dump saves the medium with a manifest line that says what
// it should contain.
class FamilyWrite : public DataWriteFixture {
protected:
    // Writes the source folder's files (with variant changes) and returns the folder.
    std::wstring MakeSources(const std::string& base, const std::wstring& name)
    {
        const std::wstring root = Widen(base) + L"\\" + name;
        for (const SourceFile& f : kTree) {
            const std::wstring p = root + L"\\" + f.path;
            MakeDirs(p.substr(0, p.rfind(L'\\')));
            // The seed is the size plus the path's length, so files of nearly the same size still
            // differ: b2047.bin has seed 2056 and b2048.bin 2057.
            EXPECT_TRUE(WriteFileW(p, Content(f.bytes, static_cast<uint32_t>(f.bytes + wcslen(f.path)))));
        }
        return root;
    }
    void AddTree(HDATADISK d, const std::wstring& root)
    {
        for (const SourceFile& f : kTree) {
            const std::wstring rel = f.path;
            // Files below a folder are left to the call after the loop, which adds d1 as a whole.
            // Adding them here too would enter them twice.
            if (rel.find(L'\\') != std::wstring::npos) continue;
            AddSource(d, root + L"\\" + rel);
        }
        AddSource(d, root + L"\\d1", L"d1");
    }
    // Returns the refusal if the call did not start, otherwise the worker's final error code, so
    // callers see one result for both stages.
    unsigned long Write(HDATADISK d, unsigned long mode, unsigned long closeMethod)
    {
        HPROGRESS p = PRG_CreateProgress();
        unsigned long rc = MST_WriteDatadiskNoExistCheck(h, d, mode, p, TRUE, closeMethod);
        if (rc == ORV_OK) {
            ProgressObject* o = LookupProgress(p);
            // ORV_OK only says that the recording has started. The error code is final, and the
            // progress object may be destroyed, once the worker has ended.
            WaitForSingleObject(o->worker, INFINITE);
            unsigned long phase = 0, position = 0, total = 0;
            PRG_GetProgressStatus(p, &phase, &position, &total);
            EXPECT_LE(position, total);
            rc = PRG_GetProgressErrorCode(p);
        }
        PRG_DestroyProgress(p);
        // Lists the commands the drive rejected with sense key, ASC and ASCQ, as the engine's code
        // alone does not tell which command failed.
        if (rc != ORV_OK)
            for (const vdrive::LogEntry& e : drive->Log())
                if (e.status != 0)
                    std::printf("  command %02X failed %X/%02X/%02X\n", e.opcode(), e.sense.key, e.sense.asc,
                                e.sense.ascq);
        return rc;
    }
    void Dump(const std::string& base, const std::string& name, uint32_t start, int session, uint32_t bits,
              uint32_t lastAnchor, const std::wstring& expected)
    {
        {
            // The lock covers only the reading of the disc and is released before the manifest is
            // written.
            std::lock_guard<std::mutex> g(drive->lock());
            ASSERT_TRUE(vdrive::DumpImage(drive->disc(), Widen(base + "\\" + name + ".img")));
        }
        // Appends, so that each dump adds one line. The test deletes the manifest before its first
        // row for that reason.
        FILE* m = std::fopen((base + "\\manifest.txt").c_str(), "a");
        ASSERT_NE(m, nullptr);
        // Makes the folder relative to the base by skipping the base and one backslash: with base
        // C:\w, C:\w\src_cdr becomes src_cdr. `expected` must lie below `base`.
        const std::string exp(expected.begin() + static_cast<long>(Widen(base).size()) + 1, expected.end());
        std::fprintf(m, "%s.img\t%u\t%d\t%u\t%u\t%s\n", name.c_str(), start, session, bits, lastAnchor,
                     exp.c_str());
        std::fclose(m);
    }
};

TEST_F(FamilyWrite, SessionsOnEveryFamilyForTheOutsideReaders)
{
    const std::string base = disctest::WorkFolder("data_write");
    ASSERT_FALSE(base.empty());
    DeleteFileA((base + "\\manifest.txt").c_str());
    // The two overwritable rows are checked for the rewritten start of the medium; the others have
    // their second session read at its own address. Only the cdrw row appends in write mode 3.
    const FamilyRow rows[] = {
        {"cdr", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), ORV_FS_ISO9660_JOLIET, 1, 0, true, false, 1},
        {"cdr_mode2", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), ORV_FS_UDF102_BRIDGE, 2, 0, true, false, 1},
        {"cdrw", [] { return CdDisc::Rw().Open(); }, DriveConfig::CdRw(), ORV_FS_ISO9660_JOLIET, 1, 0, true, false, 3},
        {"dvdr", [] { return DvdDisc::MinusR().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, 0, true, false, 1},
        {"dvdrw_restricted", [] { return DvdDisc::MinusRwSequential().Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_UDF102_BRIDGE, 1, 0, true, true, 1},
        {"dvdplusrw", [] { return DvdDisc::PlusRw(true).Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, 0,
         true, true, 1},
        {"dvdplusr", [] { return DvdDisc::PlusR().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, 0, true,
         false, 1},
        {"hddvdr", [] { return DvdDisc::HdDvdR().Open(); }, DriveConfig::HdDvdWriter(), ORV_FS_UDF250_BRIDGE, 1, 0, true,
         false, 1},
    };
    for (const FamilyRow& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring src1 = MakeSources(base, Widen(std::string("src_") + r.name));
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_EQ(MST_SetFileSystem(disk, r.selector), ORV_OK);
        ASSERT_EQ(MST_SetDataMode(disk, r.dataMode), ORV_OK);
        ASSERT_EQ(MST_SetVolumeLabel(disk, L"SESSION_ONE"), ORV_OK);
        AddTree(disk, src1);
        Open(r.disc(), r.config);
        // The open write mode leaves the disc appendable, which the import and the second session
        // below depend on.
        ASSERT_EQ(Write(disk, ORV_WRITE_TAO_OPEN, r.closeMethod), ORV_OK);
        const uint32_t bits = ToDisc(disk)->fileSystemBits;
        Dump(base, std::string(r.name) + "_s1", 0, 1, bits, 0, src1);
        if (!r.secondSession) continue;

        // The second session: the first imported, one file replaced, one added.
        if (disk2) MST_DestroyDatadisk(disk2);
        disk2 = MST_CreateDatadisk();
        ASSERT_EQ(MST_ReadFileSystem(disk2, h, 0, nullptr), ORV_OK) << std::hex << MST_GetLastError(disk2);
        // The address where the second session will begin. It is kept from before the write
        // because the dump's manifest line needs it afterwards.
        const uint32_t S = ToDisc(disk2)->importedNextWritable;
        ASSERT_NE(S, 0u);
        const std::wstring src2 = Widen(base) + L"\\src2_" + Widen(r.name);
        MakeDirs(src2);
        // Session 2 holds everything of session 1 (read from session 1's blocks) plus these.
        for (const SourceFile& f : kTree) {
            const std::wstring from = src1 + L"\\" + f.path, to = src2 + L"\\" + f.path;
            MakeDirs(to.substr(0, to.rfind(L'\\')));
            CopyFileW(from.c_str(), to.c_str(), FALSE);
        }
        // Replaces the copied 2048-byte file with 6000 bytes, so a reader that still finds the
        // first session's version sees a different size as well as different data. src2 is thus
        // the full expected content of session two.
        ASSERT_TRUE(WriteFileW(src2 + L"\\b2048.bin", Content(6000, 77)));
        ASSERT_TRUE(WriteFileW(src2 + L"\\added.txt", Content(12345, 78)));
        HDATADISKFILE old = MST_FindDatadiskFile(disk2, nullptr, L"b2048.bin");
        // Neither kBad nor null may reach the delete call below.
        ASSERT_NE(old, kBad);
        ASSERT_NE(old, nullptr);
        // The imported entry goes first, so that the new b2048.bin does not meet an entry of the
        // same name.
        ASSERT_EQ(MST_DeleteDatadiskFile(disk2, old), ORV_OK);
        AddSource(disk2, src2 + L"\\b2048.bin");
        AddSource(disk2, src2 + L"\\added.txt");
        ASSERT_EQ(MST_SetVolumeLabel(disk2, L"SESSION_TWO"), ORV_OK);
        // The order check below must see the second session's commands only.
        drive->ClearLog();
        ASSERT_EQ(Write(disk2, r.secondWriteMode, 0), ORV_OK);
        if (r.overwritable) {
            // The header area goes last, over the start of the medium, before the cache is flushed.
            const std::vector<vdrive::LogEntry> log = drive->Log();
            int lastWrite = -1, sync = -1;
            // `lastWrite` ends at the log's last WRITE(10), while `sync` keeps the first cache
            // flush whose preceding write began below block 272. If another write follows that
            // flush, `lastWrite` is the larger and the check fails; if the start is never
            // rewritten, `sync` stays -1 and it fails too.
            for (size_t i = 0; i < log.size(); ++i) {
                if (log[i].opcode() == 0x2A) lastWrite = static_cast<int>(i);
                // A WRITE(10) command holds its address in bytes 2 to 5 and its block count in
                // bytes 7 and 8, both big-endian: address bytes 00 00 01 10 are block 272, the
                // first one past the header area.
                if (log[i].opcode() == 0x35 && sync < 0 && lastWrite >= 0 &&
                    GetBe32(log[static_cast<size_t>(lastWrite)].cdb.data() + 2) < 272)
                    sync = static_cast<int>(i);
            }
            ASSERT_GE(lastWrite, 0);
            EXPECT_GT(sync, lastWrite);
            uint32_t rowBlocks = 0;
            // Walks back from the last write over the unbroken run of writes below 272 and adds up
            // their lengths. Seventeen writes of 16 blocks, for example, give the 272 expected.
            // Any other command in between would end the run early.
            for (int i = lastWrite; i >= 0 && log[static_cast<size_t>(i)].opcode() == 0x2A &&
                                    GetBe32(log[static_cast<size_t>(i)].cdb.data() + 2) < 272;
                 --i)
                rowBlocks += GetBe16(log[static_cast<size_t>(i)].cdb.data() + 7);
            EXPECT_EQ(rowBlocks, 272u);
        }
        // On overwritable media the newest session is found from block 0; elsewhere the reader
        // must be told where it starts.
        Dump(base, std::string(r.name) + "_s2", r.overwritable ? 0 : S, 2, ToDisc(disk2)->fileSystemBits, 0, src2);
        // Closing here reports the drive's violations under this row's trace and not the next
        // one's.
        CloseDrive();
    }
}

}  // namespace
}  // namespace test
}  // namespace orv
