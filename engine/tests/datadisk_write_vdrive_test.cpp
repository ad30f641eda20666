// Recording a data disc on the virtual drive: the export's refusals, the order and count of the
// blocks, whole sessions on every writable family (dumped for the outside readers, see
// check_data_write.py), appending a session after an import, cancel and vanished sources.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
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
    static const std::set<uint8_t> kWriting = {0x2A, 0xAA, 0x35, 0x5B, 0x53, 0x04, 0xA1, 0x5D, 0xBF};
    return kWriting.count(opcode) != 0;
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::vector<uint8_t> Content(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

bool WriteFileW(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = data.empty() || WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

void MakeDirs(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

class DataWriteFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        disk = MST_CreateDatadisk();
        ASSERT_NE(disk, nullptr);
    }
    void TearDown() override
    {
        for (HDATADISK d : {disk, disk2}) {
            if (d) {
                EXPECT_EQ(MST_DestroyDatadisk(d), ORV_OK);
            }
        }
        CloseDrive();
    }
    void Open(Disc disc, DriveConfig config, char letter = 'W')
    {
        CloseDrive();
        drive = sys.AddDrive(letter, std::move(config));
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        drive->ClearLog();
    }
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
        ASSERT_NE(n, nullptr);
        n->findData.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        wcsncpy(n->findData.cFileName, name.c_str(), MAX_PATH - 1);
        n->findData.nFileSizeLow = static_cast<DWORD>(size);
        n->findData.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        const std::wstring source = L"C:\\nowhere\\" + name;
        wcsncpy(n->sourcePath, source.c_str(), ORV_MAX_SOURCE_PATH);
        ASSERT_EQ(InsertNode(disc, nullptr, n), 0u);
    }
    HDATADISKFILE AddSource(HDATADISK d, const std::wstring& path, const std::wstring& discFolder = L"")
    {
        HDATADISKFILE f = MST_AddDatadiskFile(d, path.c_str(), discFolder.c_str());
        EXPECT_NE(f, kBad) << "error " << std::hex << MST_GetLastError(d);
        return f;
    }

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

    struct Row {
        const char* name;
        std::function<Disc()> disc;
        DriveConfig config;
        uint32_t selector;
        unsigned long writeMode;
        // Changes the disc and the call's arguments before the call.
        std::function<void(DataWriteFixture&, HDATADISK&, HDRIVE&, HPROGRESS&)> prepare;
        bool withExistCheck;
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
             MST_DestroyDatadisk(f.disk);
             f.disk = d = MST_CreateDatadisk();
         },
         false, ORV_ERR_NOT_FOUND},
        {"busy progress object", blankDvdPlusR, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK&, HDRIVE&, HPROGRESS& p) {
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
             _MEDIAINFORMATION m = {};
             ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
             auto other = f.sys.AddDrive('E', DriveConfig::DvdWriter());
             other->Insert(DvdDisc::PlusR().Track(2000).CloseSession().Open());
             ToDisc(d)->importedDrive = DRV_OpenDrive('E' - 'A' + 1);
             ToDisc(d)->importedNextWritable = m.NextWritableAddress;
         },
         false, ORV_ERR_NOT_READY},
        {"next writable address moved", [] { return DvdDisc::PlusR().Track(2000).CloseSession().Open(); },
         DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         [](DataWriteFixture&, HDATADISK& d, HDRIVE& h, HPROGRESS&) {
             _MEDIAINFORMATION m = {};
             ASSERT_EQ(DRV_GetMediaInformation(h, &m), ORV_OK);
             ToDisc(d)->importedDrive = h;
             ToDisc(d)->importedNextWritable = m.NextWritableAddress - 16;
         },
         false, ORV_ERR_NOT_READY},
        {"2,400,000 blocks on 2,298,496 free", [] { return DvdDisc::MinusR().Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_ISO9660_JOLIET, 1,
         [](DataWriteFixture& f, HDATADISK& d, HDRIVE&, HPROGRESS&) {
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
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_NE(AddSource(disk, present), kBad);
        ASSERT_EQ(MST_SetFileSystem(disk, r.selector), ORV_OK);
        Open(r.disc(), r.config);
        HPROGRESS progress = PRG_CreateProgress();
        HDATADISK d = disk;
        HDRIVE target = h;
        r.prepare(*this, d, target, progress);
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
        if (d == disk && r.expected != ORV_ERR_INVALID_HANDLE && r.expected != ~0ul) {
            EXPECT_EQ(MST_GetLastError(disk), rc);
        }
        if (ToDisc(disk)->importedDrive && ToDisc(disk)->importedDrive != h)
            DRV_CloseDrive(ToDisc(disk)->importedDrive);
        InterlockedExchange(&LookupProgress(progress)->status, ORV_PROGRESS_IDLE);
        PRG_DestroyProgress(progress);
        drive->ClearViolations();
    }
}

// ---- Whole sessions on every family --------------------------------------------------------------

// Awkward names and sizes: empty, around one block, several blocks, Japanese, deep folders.
struct SourceFile {
    const wchar_t* path;
    size_t bytes;
};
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
    const char* name;
    std::function<Disc()> disc;
    DriveConfig config;
    uint32_t selector;
    unsigned long dataMode;
    unsigned long closeMethod;
    bool secondSession;      // import and append (write-once media with room, overwritable media)
    bool overwritable;       // the newest session stands at 0
    unsigned long secondWriteMode;
    unsigned long firstWriteMode = ORV_WRITE_TAO_OPEN;
    bool asSequentialRw = false;  // session 1 moves to a sequential DVD-RW before the append
};

// The disc as a sequential DVD-RW that holds what the disc held.
Disc AsSequentialDvdRw(Disc d)
{
    d.profile = vdrive::profile::kDvdMinusRwSequential;
    d.physical.bookType = d.adip.bookType = 3;
    d.physical.layerType = 4;
    d.erasable = true;
    return d;
}

class FamilyWrite : public DataWriteFixture {
protected:
    // Writes the source folder's files (with variant changes) and returns the folder.
    std::wstring MakeSources(const std::string& base, const std::wstring& name)
    {
        const std::wstring root = Widen(base) + L"\\" + name;
        for (const SourceFile& f : kTree) {
            const std::wstring p = root + L"\\" + f.path;
            MakeDirs(p.substr(0, p.rfind(L'\\')));
            EXPECT_TRUE(WriteFileW(p, Content(f.bytes, static_cast<uint32_t>(f.bytes + wcslen(f.path)))));
        }
        return root;
    }
    void AddTree(HDATADISK d, const std::wstring& root)
    {
        for (const SourceFile& f : kTree) {
            const std::wstring rel = f.path;
            if (rel.find(L'\\') != std::wstring::npos) continue;
            AddSource(d, root + L"\\" + rel);
        }
        AddSource(d, root + L"\\d1", L"d1");
    }
    unsigned long Write(HDATADISK d, unsigned long mode, unsigned long closeMethod)
    {
        HPROGRESS p = PRG_CreateProgress();
        unsigned long rc = MST_WriteDatadiskNoExistCheck(h, d, mode, p, TRUE, closeMethod);
        if (rc == ORV_OK) {
            ProgressObject* o = LookupProgress(p);
            WaitForSingleObject(o->worker, INFINITE);
            unsigned long phase = 0, position = 0, total = 0;
            PRG_GetProgressStatus(p, &phase, &position, &total);
            EXPECT_LE(position, total);
            _SESSIONTRACKPROGRESS counters = {};
            PRG_GetSessionTrackProgress(p, &counters);
            lastTotal = counters.TotalBlocks;
            lastDone = counters.BlocksDone;
            rc = PRG_GetProgressErrorCode(p);
        }
        PRG_DestroyProgress(p);
        if (rc != ORV_OK)
            for (const vdrive::LogEntry& e : drive->Log())
                if (e.status != 0)
                    std::printf("  command %02X failed %X/%02X/%02X at %u\n", e.opcode(), e.sense.key, e.sense.asc,
                                e.sense.ascq, e.cdb.size() >= 6 ? GetBe32(e.cdb.data() + 2) : 0);
        return rc;
    }
    uint32_t lastTotal = 0, lastDone = 0;
    void Dump(const std::string& base, const std::string& name, uint32_t start, int session, uint32_t bits,
              uint32_t lastAnchor, const std::wstring& expected)
    {
        {
            std::lock_guard<std::mutex> g(drive->lock());
            ASSERT_TRUE(vdrive::DumpImage(drive->disc(), Widen(base + "\\" + name + ".img")));
        }
        FILE* m = std::fopen((base + "\\manifest.txt").c_str(), "a");
        ASSERT_NE(m, nullptr);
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
        {"hddvdrdl", [] { return DvdDisc::HdDvdRDl().Open(); }, DriveConfig::HdDvdWriter(), ORV_FS_UDF250, 1, 0, true,
         false, 1},
        {"dvdrw_sequential", [] { return DvdDisc::MinusR().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1,
         0, true, false, 1, ORV_WRITE_TAO_OPEN, true},
        // The layer-jump track runs to the end of the medium: no room for a second session.
        {"dvdrdl_jump", [] { return DvdDisc::MinusRDl(true).Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102, 1, 0,
         false, false, 1},
        {"dvdplusrdl", [] { return DvdDisc::PlusRDl().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, 4,
         false, false, 1},
        {"cdr_sao", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), ORV_FS_ISO9660_JOLIET, 1, 0, false, false, 1,
         ORV_WRITE_DAO},
        {"dvdr_dao", [] { return DvdDisc::MinusR().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF102_BRIDGE, 1, 0, false,
         false, 1, ORV_WRITE_DAO},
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
        ASSERT_EQ(Write(disk, r.firstWriteMode, r.closeMethod), ORV_OK);
        // The job's total counts what goes to the drive: the padded DVD+R DL session to the
        // middle area, never less than was written.
        if (r.closeMethod == 4) {
            EXPECT_EQ(lastTotal, 0x40000u);
        }
        EXPECT_GE(lastTotal, lastDone);
        const uint32_t bits = ToDisc(disk)->fileSystemBits;
        Dump(base, std::string(r.name) + "_s1", 0, 1, bits, 0, src1);
        if (!r.secondSession) {
            CloseDrive();
            continue;
        }
        if (r.asSequentialRw) {
            Disc moved;
            {
                std::lock_guard<std::mutex> g(drive->lock());
                moved = AsSequentialDvdRw(drive->disc());
            }
            drive->Insert(std::move(moved));
            for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
            }
        }

        // The second session: the first imported, one file replaced, one added.
        if (disk2) MST_DestroyDatadisk(disk2);
        disk2 = MST_CreateDatadisk();
        ASSERT_EQ(MST_ReadFileSystem(disk2, h, 0, nullptr), ORV_OK) << std::hex << MST_GetLastError(disk2);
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
        ASSERT_TRUE(WriteFileW(src2 + L"\\b2048.bin", Content(6000, 77)));
        ASSERT_TRUE(WriteFileW(src2 + L"\\added.txt", Content(12345, 78)));
        HDATADISKFILE old = MST_FindDatadiskFile(disk2, nullptr, L"b2048.bin");
        ASSERT_NE(old, kBad);
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(MST_DeleteDatadiskFile(disk2, old), ORV_OK);
        AddSource(disk2, src2 + L"\\b2048.bin");
        AddSource(disk2, src2 + L"\\added.txt");
        ASSERT_EQ(MST_SetVolumeLabel(disk2, L"SESSION_TWO"), ORV_OK);
        drive->ClearLog();
        ASSERT_EQ(Write(disk2, r.secondWriteMode, 0), ORV_OK);
        if (r.overwritable) {
            // The header area goes last, over the start of the medium, before the cache is flushed.
            const std::vector<vdrive::LogEntry> log = drive->Log();
            int lastWrite = -1, sync = -1;
            for (size_t i = 0; i < log.size(); ++i) {
                if (log[i].opcode() == 0x2A) lastWrite = static_cast<int>(i);
                if (log[i].opcode() == 0x35 && sync < 0 && lastWrite >= 0 &&
                    GetBe32(log[static_cast<size_t>(lastWrite)].cdb.data() + 2) < 272)
                    sync = static_cast<int>(i);
            }
            ASSERT_GE(lastWrite, 0);
            EXPECT_GT(sync, lastWrite);
            uint32_t rowBlocks = 0;
            for (int i = lastWrite; i >= 0 && log[static_cast<size_t>(i)].opcode() == 0x2A &&
                                    GetBe32(log[static_cast<size_t>(i)].cdb.data() + 2) < 272;
                 --i)
                rowBlocks += GetBe16(log[static_cast<size_t>(i)].cdb.data() + 7);
            EXPECT_EQ(rowBlocks, 272u);
        }
        Dump(base, std::string(r.name) + "_s2", r.overwritable ? 0 : S, 2, ToDisc(disk2)->fileSystemBits, 0, src2);
        CloseDrive();
    }
}

// ---- Block order ---------------------------------------------------------------------------------

uint16_t TagId(const std::vector<uint8_t>& b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t TagLocation(const std::vector<uint8_t>& b) { return GetLe32(b.data() + 12); }

TEST_F(DataWriteFixture, BlocksArriveInLayoutOrder)
{
    const std::string base = disctest::WorkFolder("data_write_order");
    ASSERT_FALSE(base.empty());
    struct Row {
        const char* name;
        std::function<Disc()> disc;
        DriveConfig config;
        uint32_t selector;
        size_t fileBytes;
        uint32_t fileBlock;   // where the one file lands
        uint32_t blocks;      // blocks written in all
        std::function<void(DataWriteFixture&)> check;
    };
    const Row rows[] = {
        // Header 272, path tables and directories of both trees (6), the UDF area, the file,
        // the closing anchor; no run-out.
        {"DVD+R, ISO9660 and UDF", [] { return DvdDisc::PlusR().Open(); }, DriveConfig::DvdWriter(),
         ORV_FS_UDF102_BRIDGE, 5000, 0, 0,
         [](DataWriteFixture& f) {
             const std::vector<uint8_t> pvd = f.Block(16);
             EXPECT_EQ(std::memcmp(pvd.data(), "\x01" "CD001", 6), 0);
             EXPECT_EQ(GetLe32(pvd.data() + 140), 272u);  // the first structure after the header
             EXPECT_EQ(TagId(f.Block(256)), 2u);
             const uint32_t total = f.BlocksWritten();
             const std::vector<uint8_t> anchor = f.Block(total - 1);
             EXPECT_EQ(TagId(anchor), 2u);
             EXPECT_EQ(TagLocation(anchor), total - 1);
         }},
        // A layout of 26 blocks and 274 of run-out.
        {"CD-R, ISO9660 and Joliet", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), ORV_FS_ISO9660_JOLIET, 1,
         25, 300,
         [](DataWriteFixture& f) {
             for (uint32_t lba : {26u, 150u, 299u}) EXPECT_EQ(f.Block(lba), std::vector<uint8_t>(2048, 0));
         }},
        // 288 header blocks, 64 structure blocks, the file (352), 15 zero blocks, the mirror (its
        // entry at 368), the tail with the reserve sequence at 496 and anchors at 463 and 719.
        {"DVD+R, UDF 2.50", [] { return DvdDisc::PlusR().Open(); }, DriveConfig::DvdWriter(), ORV_FS_UDF250, 1, 352,
         720,
         [](DataWriteFixture& f) {
             EXPECT_EQ(TagLocation(f.Block(368)), 368u - 288u);  // partition-relative
             for (uint32_t lba : {463u, 719u}) {
                 EXPECT_EQ(TagId(f.Block(lba)), 2u) << lba;
                 EXPECT_EQ(TagLocation(f.Block(lba)), lba);
             }
             EXPECT_EQ(TagLocation(f.Block(496)), 496u);
             EXPECT_EQ(f.Block(353), std::vector<uint8_t>(2048, 0));
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_EQ(MST_SetFileSystem(disk, r.selector), ORV_OK);
        const std::wstring path = Widen(base) + L"\\one.bin";
        const std::vector<uint8_t> content = Content(r.fileBytes, 5);
        ASSERT_TRUE(WriteFileW(path, content));
        HDATADISKFILE file = AddSource(disk, path);
        Open(r.disc(), r.config);
        // The size shown before writing is the session the write records, in whole 16 blocks
        // (CD-R: 622,592 bytes; the UDF 2.50 session: 720 blocks with its mirror and tail).
        const unsigned long long shown = MST_GetDatadiskSize(disk, h);
        drive->ClearLog();
        ASSERT_EQ(MST_WriteDatadisk(h, disk, ORV_WRITE_TAO_OPEN, nullptr, TRUE, 0), ORV_OK);
        EXPECT_EQ(shown, (BlocksWritten() + 15ull) / 16 * 16 * 2048);
        // One stream from block 0, every block once.
        uint32_t next = 0;
        for (const auto& w : Writes()) {
            EXPECT_EQ(w.first, next);
            next = w.first + w.second;
        }
        if (r.blocks) {
            EXPECT_EQ(BlocksWritten(), r.blocks);
        }
        const uint32_t at = ToNode(file)->extentAddress;
        if (r.fileBlock) {
            EXPECT_EQ(at, r.fileBlock);
        }
        std::vector<uint8_t> stored;
        for (uint32_t b = 0; b * 2048 < content.size(); ++b) {
            const std::vector<uint8_t> block = Block(at + b);
            stored.insert(stored.end(), block.begin(), block.end());
        }
        stored.resize(content.size());
        EXPECT_EQ(stored, content);
        r.check(*this);
        CloseDrive();
    }
}

// ---- Cancel and sources that change while they are written ----------------------------------------

size_t ThreadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

class HeldWrite : public DataWriteFixture {
public:
    // A first file larger than the ring, so that the stream waits inside it while the drive
    // holds its first WRITE; then a small second one.
    void MakeTree(const std::string& base)
    {
        big = Widen(base) + L"\\a_big.bin";
        small = Widen(base) + L"\\b_small.bin";
        ASSERT_TRUE(WriteFileW(big, Content(24u << 20, 1)));
        ASSERT_TRUE(WriteFileW(small, Content(50000, 2)));
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_EQ(MST_SetFileSystem(disk, ORV_FS_UDF102_BRIDGE), ORV_OK);
        AddSource(disk, big);
        smallNode = AddSource(disk, small);
    }
    // Starts the write with the first WRITE held, runs `meanwhile`, lets it go and waits for
    // the worker. The result of the job.
    unsigned long RunHeld(HPROGRESS p, const std::function<void()>& meanwhile)
    {
        auto gate = drive->Hold(0x2A);
        const unsigned long started = MST_WriteDatadiskNoExistCheck(h, disk, ORV_WRITE_TAO_OPEN, p, TRUE, 0);
        if (started != ORV_OK) {
            gate->Release();
            return started;
        }
        EXPECT_TRUE(gate->WaitHeld(1));
        meanwhile();
        gate->Release();
        WaitForSingleObject(LookupProgress(p)->worker, INFINITE);
        return PRG_GetProgressErrorCode(p);
    }
    std::wstring big, small;
    HDATADISKFILE smallNode = nullptr;
};

TEST_F(HeldWrite, CancelStopsTheDriveAndLeavesNothingBehind)
{
    const std::string base = disctest::WorkFolder("data_write_cancel");
    ASSERT_FALSE(base.empty());
    MakeTree(base);
    Open(DvdDisc::PlusRw(true).Open(), DriveConfig::DvdWriter());
    const size_t threads = ThreadCount();
    HPROGRESS p = PRG_CreateProgress();
    // The cancel export waits for the job, which waits for the drive: it runs beside the test,
    // and the drive goes on once the request stands.
    unsigned long cancelResult = ~0ul;
    std::thread canceller;
    EXPECT_EQ(RunHeld(p,
                      [&] {
                          canceller = std::thread([&] { cancelResult = PRG_CancelProgress(p); });
                          while (LookupProgress(p)->status != ORV_PROGRESS_CANCEL_REQUESTED) SwitchToThread();
                      }),
              ORV_ERR_CANCELLED);
    canceller.join();
    EXPECT_EQ(cancelResult, ORV_OK);
    unsigned long phase = 0, position = 0, total = 0;
    EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_LE(position, total);
    EXPECT_LT(BlocksWritten(), (24u << 20) / 2048);
    // The drive was stopped with close function 0, once.
    size_t stops = 0;
    for (const vdrive::LogEntry& e : drive->LogOf(0x5B)) stops += (e.cdb[2] & 7) == 0 ? 1 : 0;
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(ThreadCount(), threads);
    PRG_DestroyProgress(p);

    // The engine is ready for the next recording.
    drive->Insert(DvdDisc::PlusRw(true).Open());
    for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    EXPECT_EQ(MST_WriteDatadiskNoExistCheck(h, disk, ORV_WRITE_TAO_OPEN, nullptr, TRUE, 0), ORV_OK);
}

TEST_F(HeldWrite, SourceThatVanishesOrChangesSizeWhileWritten)
{
    const std::string base = disctest::WorkFolder("data_write_vanish");
    ASSERT_FALSE(base.empty());
    struct Row {
        const char* name;
        std::function<void(const std::wstring&)> change;
        unsigned long expected;
    } rows[] = {
        {"removed", [](const std::wstring& path) { EXPECT_TRUE(DeleteFileW(path.c_str())); },
         ORV_ERR_SOURCE_MISSING},
        {"shrunk", [](const std::wstring& path) { EXPECT_TRUE(WriteFileW(path, Content(100, 3))); },
         ORV_ERR_READ_FILE},
        // The layout reserved the recorded size: the bytes added since stay off the disc, and
        // nothing after the file moves.
        {"grown",
         [](const std::wstring& path) {
             std::vector<uint8_t> longer = Content(50000, 2);
             const std::vector<uint8_t> more = Content(7000, 4);
             longer.insert(longer.end(), more.begin(), more.end());
             EXPECT_TRUE(WriteFileW(path, longer));
         },
         ORV_OK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MakeTree(base);
        Open(DvdDisc::PlusR().Open(), DriveConfig::DvdWriter());
        const size_t nodes = LiveNodeCount(ToDisc(disk));
        HPROGRESS p = PRG_CreateProgress();
        EXPECT_EQ(RunHeld(p, [&] { r.change(small); }), r.expected);
        unsigned long phase = 0, position = 0, total = 0;
        EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total),
                  static_cast<unsigned long>(r.expected == ORV_OK ? ORV_PROGRESS_DONE : ORV_PROGRESS_ERROR));
        PRG_DestroyProgress(p);
        EXPECT_EQ(LiveNodeCount(ToDisc(disk)), nodes);
        EXPECT_TRUE(IsLiveNode(ToDisc(disk), smallNode));
        if (r.expected == ORV_OK) {
            const uint32_t at = ToNode(smallNode)->extentAddress;
            std::vector<uint8_t> stored;
            for (uint32_t b = 0; b < 25; ++b) {
                const std::vector<uint8_t> block = Block(at + b);
                stored.insert(stored.end(), block.begin(), block.end());
            }
            stored.resize(50000);
            EXPECT_EQ(stored, Content(50000, 2));
            const std::vector<uint8_t> anchor = Block(at + 25);  // the closing anchor follows
            EXPECT_EQ(TagId(anchor), 2u);
            EXPECT_EQ(TagLocation(anchor), at + 25);
        } else {
            // The node stays where it was; the error paths name it.
            wchar_t source[MAX_PATH] = {}, target[MAX_PATH] = {};
            EXPECT_EQ(MST_GetErrorFileName(disk, source), ORV_OK);
            EXPECT_EQ(MST_GetErrorTargetPath(disk, target), ORV_OK);
            EXPECT_EQ(std::wstring(source), small);
            EXPECT_EQ(std::wstring(target), L"b_small.bin");
            EXPECT_EQ(MST_GetLastError(disk), r.expected);
        }
        CloseDrive();
    }
}

// ---- The data mode ---------------------------------------------------------------------------------

// Mode 2 blocks only for data mode 2 on a CD: a mode left from a CD, or one an import found on a
// CD with audio, records Mode 1 data everywhere else.
TEST_F(DataWriteFixture, DataModeGivesMode2OnlyOnACd)
{
    const std::string base = disctest::WorkFolder("data_write_mode");
    ASSERT_FALSE(base.empty());
    const std::wstring path = Widen(base) + L"\\one.bin";
    const std::vector<uint8_t> content = Content(3000, 9);
    ASSERT_TRUE(WriteFileW(path, content));
    struct Row {
        const char* name;
        std::function<Disc()> disc;
        DriveConfig config;
        uint32_t dataMode;
        vdrive::TrackMode expected;
    } rows[] = {
        {"CD-R, data mode 2", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), 2, vdrive::TrackMode::Mode2Xa},
        {"CD-R, data mode 3 from an import", [] { return CdDisc::R().Open(); }, DriveConfig::CdRw(), 3,
         vdrive::TrackMode::Mode1},
        {"DVD+R, data mode 2", [] { return DvdDisc::PlusR().Open(); }, DriveConfig::DvdWriter(), 2,
         vdrive::TrackMode::Dvd},
        {"DVD-RW to restricted overwrite, data mode 2", [] { return DvdDisc::MinusRwSequential().Open(); },
         DriveConfig::DvdWriter(), 2, vdrive::TrackMode::Dvd},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MST_DestroyDatadisk(disk);
        disk = MST_CreateDatadisk();
        ASSERT_EQ(MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET), ORV_OK);
        HDATADISKFILE file = AddSource(disk, path);
        ToDisc(disk)->dataMode = r.dataMode;
        Open(r.disc(), r.config);
        ASSERT_EQ(MST_WriteDatadiskNoExistCheck(h, disk, ORV_WRITE_TAO_OPEN, nullptr, TRUE, 0), ORV_OK);
        {
            std::lock_guard<std::mutex> g(drive->lock());
            ASSERT_FALSE(drive->disc().tracks.empty());
            EXPECT_EQ(static_cast<int>(drive->disc().tracks.front().mode), static_cast<int>(r.expected));
        }
        std::vector<uint8_t> stored = Block(ToNode(file)->extentAddress);
        const std::vector<uint8_t> second = Block(ToNode(file)->extentAddress + 1);
        stored.insert(stored.end(), second.begin(), second.end());
        stored.resize(content.size());
        EXPECT_EQ(stored, content);
        CloseDrive();
    }
}

}  // namespace
}  // namespace test
}  // namespace orv
