// The data-disc object and its node tree: order, names, paths, handles and memory.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "core/checksums.h"
#include "datadisk_test_util.h"

namespace orv {
namespace test {
namespace {

// Exercises the node tree of a data disc: its defaults, sibling order, stored names, path limit,
// handle checks and release of memory. Trees are built with the fixture helpers, then driven
// through the public calls, with the internal nodes read or set where those calls show too little.
// Many cases are tables whose rows share one disc, so a row either works in a folder of its own or
// builds on what earlier rows left behind. The last error is also kept on the disc, and tests that
// check it repeatedly reset it between calls.
TEST_F(DatadiskTest, NewDiscHasItsDefaults)
{
    wchar_t label[66] = {};
    ASSERT_EQ(MST_GetVolumeLabel(disk_, label), ORV_OK);
    ASSERT_EQ(std::wcslen(label), 15u) << Narrow(label);
    // The default label is eight digits, an underscore at index 8 and six more digits, 15
    // characters in all.
    for (int i = 0; i < 15; ++i) {
        if (i == 8)
            EXPECT_EQ(label[i], L'_');
        else
            EXPECT_TRUE(iswdigit(label[i])) << Narrow(label);
    }
    EXPECT_EQ(disc_->fileSystemBits, 7u);
    EXPECT_EQ(MST_GetFileSystem(disk_), static_cast<unsigned long>(ORV_FS_UDF102_BRIDGE));
    EXPECT_EQ(MST_GetDataMode(disk_), static_cast<unsigned long>(ORV_DATAMODE_MODE1));
    EXPECT_EQ(disc_->isoVersionSuffix, TRUE);
    EXPECT_EQ(MST_GetRootDatadiskFile(disk_), nullptr);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);
    // The 'x' makes the buffer non-empty, so a getter that returned ORV_OK without writing would
    // fail the comparison with an empty string.
    wchar_t path[260] = {L'x'};
    EXPECT_EQ(MST_GetErrorFileName(disk_, path), ORV_OK);
    EXPECT_STREQ(path, L"");
    EXPECT_EQ(MST_GetErrorTargetPath(disk_, path), ORV_OK);
    EXPECT_STREQ(path, L"");
}

TEST_F(DatadiskTest, NameCrcFoldsOnlyAsciiLetters)
{
    // The array has no terminator, which is why the length 3 is passed; the three UTF-16
    // characters make the six bytes hashed on the other side.
    const wchar_t abc[] = {L'A', L'B', L'C'};
    // CRC-32 of the UTF-16LE bytes 41 00 42 00 43 00, computed independently.
    EXPECT_EQ(NameCrc(abc, 3), Crc32("A\0B\0C\0", 6));
    EXPECT_EQ(NameCrc(L"abc"), NameCrc(L"ABC"));
    EXPECT_NE(NameCrc(L"\u00e4"), NameCrc(L"\u00c4"));
}

struct OrderRow {
    const char* name;
    std::vector<std::wstring> inserted;
    std::vector<std::wstring> expected;
};

TEST_F(DatadiskTest, SiblingOrder)
{
    // '_' is 0x5F, after 'A' (0x41) but before 'a' (0x61), so "_a" comes first only if capitals
    // are compared as small letters. Characters beyond ASCII are not folded: U+00C4 sorts after
    // 'Z' and before U+00E4. Names that compare equal are accepted and stay in the order of
    // insertion.
    const OrderRow rows[] = {
        {"ascii case-insensitive", {L"b", L"A", L"c", L"_a"}, {L"_a", L"A", L"b", L"c"}},
        {"apple before Banana", {L"Banana", L"apple"}, {L"apple", L"Banana"}},
        {"non-ascii first char compares by code unit", {L"\u00c9mile", L"Zed"}, {L"Zed", L"\u00c9mile"}},
        {"Zebra before Aepfel", {L"\u00c4pfel", L"Zebra"}, {L"Zebra", L"\u00c4pfel"}},
        {"small umlaut after capital", {L"\u00e4pfel", L"\u00c4pfel"}, {L"\u00c4pfel", L"\u00e4pfel"}},
        {"equal names keep insertion order", {L"abc", L"ABC", L"Abc"}, {L"abc", L"ABC", L"Abc"}},
        {"prefix first", {L"ab", L"a", L"abc"}, {L"a", L"ab", L"abc"}},
    };
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a folder named after it, so its names are not sorted among those of other
        // rows. Copying the row name char by char into a wide string works because it is plain
        // ASCII.
        HDATADISKFILE folder = Folder(nullptr, std::wstring(L"f ") + std::wstring(row.name, row.name + std::strlen(row.name)));
        for (const auto& n : row.inserted) EXPECT_NE(AddFile(folder, n), kBad);
        EXPECT_EQ(Children(folder), row.expected);
    }
    ExpectConsistent();
}

// The siblings are put in the same folder beforehand to provoke a clash; stored is the name read
// back from the node.
struct NormaliseRow {
    const char* name;
    std::vector<std::wstring> siblings;  // inserted first
    std::wstring inserted;
    std::wstring stored;
};

// InsertNode may change a name in two ways, by replacing a semicolon and by cutting it to 108
// characters. If the changed name is already taken in the folder, a counter is added. An unchanged
// duplicate gets no counter, as the equal names in SiblingOrder show.
TEST_F(DatadiskTest, InsertNormalisesNames)
{
    // x120 has 116 + 4 = 120 characters. Keeping ".txt" within 108 leaves 104 letters, which is
    // the name in x104.
    const std::wstring x120 = std::wstring(116, L'x') + L".txt";
    const std::wstring x104 = std::wstring(104, L'x') + L".txt";
    const std::wstring noExt = std::wstring(200, L'y');
    // The extension alone is longer than 108 characters, so it cannot be kept whole and the name
    // is simply cut after its first 108 characters.
    const std::wstring longExt = L"a." + std::wstring(150, L'e');
    const std::wstring cut108 = std::wstring(104, L'x') + L".txt";
    // In the row with the cut name, the 108-character result is already taken. The counter needs
    // one more place, so another letter goes: 103 letters, "0" and ".txt" are again 108
    // characters.
    const NormaliseRow rows[] = {
        {"short name kept", {}, L"plain.txt", L"plain.txt"},
        {"cut to 108 keeping extension", {}, x120, x104},
        {"cut without extension", {}, noExt, std::wstring(108, L'y')},
        {"extension over 108 is cut plainly", {}, longExt, longExt.substr(0, 108)},
        {"semicolon replaced", {}, L"report;1.txt", L"report_1.txt"},
        {"semicolon clash gets counter 0", {L"a_b.txt"}, L"a;b.txt", L"a_b0.txt"},
        {"second clash gets counter 1", {L"a_b.txt", L"a_b0.txt"}, L"a;b.txt", L"a_b1.txt"},
        {"counter before extension", {L"report_1.txt"}, L"report;1.txt", L"report_10.txt"},
        {"clash of a cut name", {cut108}, x120, std::wstring(103, L'x') + L"0.txt"},
        {"case variant of hash clashes too", {L"A_B.TXT"}, L"a;b.txt", L"a_b0.txt"},
    };
    int i = 0;
    for (const NormaliseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh numbered folder per row keeps the siblings of one row from causing clashes in
        // the next.
        HDATADISKFILE folder = Folder(nullptr, L"n" + std::to_wstring(i++));
        for (const auto& s : row.siblings) ASSERT_NE(AddFile(folder, s), kBad);
        HDATADISKFILE node = AddFile(folder, row.inserted);
        ASSERT_NE(node, kBad);
        EXPECT_EQ(Name(node), row.stored);
        EXPECT_LE(Name(node).size(), 108u);
    }
    ExpectConsistent();
}

// MakeCounterName puts the counter in lower-case hex, without leading zeros, between the stem and
// the extension. When the result would pass 108 characters, the stem gives up its end: 108 letters
// with counter 0x10 become 106 letters and "10".
TEST(DatadiskNames, CounterNames)
{
    struct Row {
        const char* name;
        std::wstring base;
        uint32_t counter;
        std::wstring expected;
    };
    const Row rows[] = {
        {"decimal digit", L"report_1.txt", 0, L"report_10.txt"},
        {"hex digits are lower case", L"report_1.txt", 10, L"report_1a.txt"},
        {"two digits", L"a_b.txt", 0x1f, L"a_b1f.txt"},
        {"no extension", L"name", 3, L"name3"},
        {"full name loses its end", std::wstring(108, L'q'), 0x10, std::wstring(106, L'q') + L"10"},
        {"full name with extension", std::wstring(104, L'q') + L".txt", 0, std::wstring(103, L'q') + L"0.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer has room for the longest name and its terminator.
        wchar_t out[kMaxNameChars + 1];
        MakeCounterName(row.base.c_str(), row.counter, out);
        EXPECT_EQ(std::wstring(out), row.expected);
    }
}

TEST_F(DatadiskTest, DiscPathLimit)
{
    // 100 + 1 + 100 + 1 + k characters.
    HDATADISKFILE a = Folder(nullptr, std::wstring(100, L'A'));
    HDATADISKFILE b = Folder(a, std::wstring(100, L'B'));
    struct Row {
        const char* name;
        size_t nameLength;
        bool fits;
    };
    // The parent path and its separator take 202 characters, so names of 53, 54 and 55 give 255,
    // 256 and 257. A path of 256 characters is the longest accepted.
    const Row rows[] = {{"255", 53, true}, {"256", 54, true}, {"257", 55, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring name(row.nameLength, L'c');
        const std::wstring path = Path(b) + L"\\" + name;
        HDATADISKFILE f = MST_CreateDatadiskFolder(disk_, b, name.c_str());
        if (row.fits) {
            ASSERT_NE(f, kBad);
            EXPECT_EQ(Path(f), path);
        } else {
            EXPECT_EQ(f, kBad);
            EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_PATH_TOO_LONG);
            wchar_t src[260], dst[260];
            ASSERT_EQ(MST_GetErrorFileName(disk_, src), ORV_OK);
            ASSERT_EQ(MST_GetErrorTargetPath(disk_, dst), ORV_OK);
            // A folder being created has no source file, so the error's file name is the bare name
            // asked for, while the target path is the full disc path that was refused.
            EXPECT_EQ(std::wstring(src), name);
            EXPECT_EQ(std::wstring(dst), path);
            EXPECT_EQ(std::wcslen(dst), 257u);
            // The refusal must leave no node behind. For a name that is not there, this search
            // returns null; kBad is kept for bad handles.
            EXPECT_EQ(MST_FindDatadiskFile(disk_, b, name.c_str()), nullptr);
        }
    }
    // A file goes through the same check.
    uint32_t rc = 0;
    // 202 + 60 makes 262 characters, over the limit. AddFile calls InsertNode directly, so the
    // code comes back through rc.
    EXPECT_EQ(AddFile(b, std::wstring(60, L'f'), FILE_ATTRIBUTE_NORMAL, &rc), kBad);
    EXPECT_EQ(rc, ORV_ERR_PATH_TOO_LONG);
    ExpectConsistent();
}

TEST_F(DatadiskTest, OverlongErrorPathStaysInsideA260CharBuffer)
{
    // A folder path of exactly 256 characters, then a 108-character child: 365 characters refused.
    HDATADISKFILE a = Folder(nullptr, std::wstring(100, L'A'));
    HDATADISKFILE b = Folder(a, std::wstring(100, L'B'));
    HDATADISKFILE c = Folder(b, std::wstring(54, L'C'));
    ASSERT_EQ(Path(c).size(), 256u);
    const std::wstring name(108, L'n');
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, c, name.c_str()), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_PATH_TOO_LONG);

    // The guard bytes lie right behind the 260-character buffer, so a getter that writes too far
    // changes their 0xA5 pattern.
    struct Guarded {
        wchar_t buffer[260];
        uint8_t guard[64];
    } g;
    std::memset(&g, 0xA5, sizeof g);
    ASSERT_EQ(MST_GetErrorTargetPath(disk_, g.buffer), ORV_OK);
    for (uint8_t b : g.guard) ASSERT_EQ(b, 0xA5);
    const std::wstring full = Path(c) + L"\\" + name;
    // The refused path has 256 + 1 + 108 = 365 characters. The getter hands out the first 259 and
    // a terminator, which exactly fill the buffer.
    EXPECT_EQ(std::wstring(g.buffer), full.substr(0, 259));

    // The pattern is laid down again before each getter, so an overrun is traced to the call that
    // made it.
    std::memset(&g, 0xA5, sizeof g);
    ASSERT_EQ(MST_GetErrorFileName(disk_, g.buffer), ORV_OK);
    for (uint8_t b : g.guard) ASSERT_EQ(b, 0xA5);
    EXPECT_EQ(std::wstring(g.buffer), name);

    // Whoever stores a longer source path gets it cut as well.
    SetErrorPaths(disc_, std::wstring(400, L's').c_str(), std::wstring(530 - 1, L'd').c_str());
    std::memset(&g, 0xA5, sizeof g);
    ASSERT_EQ(MST_GetErrorFileName(disk_, g.buffer), ORV_OK);
    for (uint8_t b : g.guard) ASSERT_EQ(b, 0xA5);
    // 400 characters were stored, and again only 259 and the terminator come out.
    EXPECT_EQ(std::wcslen(g.buffer), 259u);
}

TEST_F(DatadiskTest, PathGettersHonourTheByteCount)
{
    HDATADISKFILE folder = Folder(nullptr, L"docs");
    HDATADISKFILE file = AddFile(folder, L"a.txt");
    const std::wstring path = L"docs\\a.txt";        // 10 characters: 22 bytes with the NUL
    const std::wstring source = L"C:\\src\\a.txt";  // 12 characters: 26 bytes
    struct Row {
        const char* name;
        bool source;
        unsigned long bytes;
        unsigned long rc;
    };
    // Sizes are in bytes and include the terminator. With 21 bytes only 10 whole characters fit,
    // one short of the 11 needed, so the odd byte does not help.
    const Row rows[] = {
        {"disc path exact", false, 22, ORV_OK},
        {"disc path one char short", false, 20, ORV_ERR_INVALID_PARAMETER},
        {"disc path odd byte short", false, 21, ORV_ERR_INVALID_PARAMETER},
        {"disc path size 0", false, 0, ORV_ERR_INVALID_PARAMETER},
        {"source exact", true, 26, ORV_OK},
        {"source short", true, 24, ORV_ERR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wchar_t buf[40];
        std::fill(std::begin(buf), std::end(buf), L'#');
        const unsigned long rc = row.source ? MST_GetSourceFilename(disk_, file, buf, row.bytes)
                                            : MST_GetDatadiskFilename(disk_, file, buf, row.bytes);
        EXPECT_EQ(rc, row.rc);
        if (rc == ORV_OK) {
            EXPECT_EQ(std::wstring(buf), row.source ? source : path);
        } else {
            for (wchar_t c : buf) ASSERT_EQ(c, L'#');  // nothing written on refusal
        }
    }
    wchar_t buf[300];
    // A null buffer is refused although the stated size would be ample.
    EXPECT_EQ(MST_GetDatadiskFilename(disk_, file, nullptr, 600), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(MST_GetSourceFilename(disk_, folder, buf, sizeof buf), ORV_OK);
    EXPECT_STREQ(buf, L"");  // folders made in the tree have no source
    HDATADISKFILE imported = AddFile(folder, L"old.txt", ORV_ATTR_IMPORTED);
    // An imported node is refused before the buffer is looked at: the null buffer and size 0 would
    // otherwise give ORV_ERR_INVALID_PARAMETER.
    EXPECT_EQ(MST_GetSourceFilename(disk_, imported, nullptr, 0), ORV_ERR_IMPORTED_NODE);
}

TEST_F(DatadiskTest, BadDiscHandlesAreRefused)
{
    // The handle is kept after the destroy to get a value that once named a disc and no longer
    // does.
    HDATADISK freed = MST_CreateDatadisk();
    ASSERT_EQ(MST_DestroyDatadisk(freed), ORV_OK);
    int local = 0;
    const struct {
        const char* name;
        HDATADISK disk;
    } rows[] = {
        {"null", nullptr},
        {"all ones", static_cast<HDATADISK>(ORV_INVALID_HANDLE_VALUE)},
        {"freed", freed},
        {"foreign pointer", reinterpret_cast<HDATADISK>(&local)},
        {"node as disc", reinterpret_cast<HDATADISK>(Folder(nullptr, L"x"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HDATADISK d = row.disk;
        wchar_t buf[300];
        WIN32_FIND_DATAW fd;
        EXPECT_EQ(MST_DestroyDatadisk(d), ORV_ERR_INVALID_HANDLE);
        // Calls that return a node handle report a bad disc as kBad, those that return a status as
        // ORV_ERR_INVALID_HANDLE. The file count and the data mode have failure values of their
        // own, 0xFFFFFFFF and 0.
        EXPECT_EQ(MST_GetRootDatadiskFile(d), kBad);
        EXPECT_EQ(MST_GetChildDatadiskFile(d, nullptr), kBad);
        EXPECT_EQ(MST_GetParentDatadiskFile(d, nullptr), kBad);
        EXPECT_EQ(MST_GetNextDatadiskFile(d, nullptr), kBad);
        EXPECT_EQ(MST_GetFindDataDatadiskFile(d, nullptr, &fd), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetDatadiskFilename(d, nullptr, buf, sizeof buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetSourceFilename(d, nullptr, buf, sizeof buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetNumberOfWriteFile(d), 0xFFFFFFFFu);
        EXPECT_EQ(MST_GetVolumeLabel(d, buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_SetVolumeLabel(d, L"A"), ORV_ERR_INVALID_HANDLE);
        // With no disc to keep it on, the error code is the return value itself, so it cannot be
        // told apart from a last error with the same number.
        EXPECT_EQ(MST_GetLastError(d), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_SetLastError(d, 5), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetErrorFileName(d, buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetErrorTargetPath(d, buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_SetFileVersionNumber(d, FALSE), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetFileSystem(d), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_SetFileSystem(d, 1), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetDataMode(d), 0u);
        EXPECT_EQ(MST_SetDataMode(d, 1), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_CreateDatadiskFolder(d, nullptr, L"a"), kBad);
        EXPECT_EQ(MST_FindDatadiskFile(d, nullptr, L"a"), kBad);
        EXPECT_EQ(MST_CreateFullPathDatadiskFolder(d, L"a\\b"), kBad);
        EXPECT_EQ(MST_FindFullPathDatadiskFile(d, L"a", nullptr), kBad);
        EXPECT_EQ(MST_DeleteDatadiskFile(d, nullptr), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_RenameDatadiskFile(d, nullptr, L"b"), kBad);
        EXPECT_EQ(MST_MoveDatadiskFile(d, nullptr, nullptr, &fd), ORV_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);  // none of it touched the live disc
}

TEST_F(DatadiskTest, BadNodeHandlesAreRefused)
{
    HDATADISKFILE folder = Folder(nullptr, L"folder");
    HDATADISKFILE file = AddFile(folder, L"file.txt");
    HDATADISKFILE gone = AddFile(folder, L"gone.txt");
    // Deleting the node leaves its old handle in gone, which must no longer be accepted.
    ASSERT_EQ(MST_DeleteDatadiskFile(disk_, gone), ORV_OK);
    HDATADISK other = MST_CreateDatadisk();
    // This node is alive but belongs to another disc, so a check for a valid node alone would not
    // catch it.
    HDATADISKFILE foreign = MST_CreateDatadiskFolder(other, nullptr, L"folder");
    ASSERT_NE(foreign, kBad);
    int local = 0;
    const struct {
        const char* name;
        HDATADISKFILE node;
    } rows[] = {
        {"null", nullptr},
        {"all ones", kBad},
        {"deleted", gone},
        {"node of another disc", foreign},
        {"foreign pointer", reinterpret_cast<HDATADISKFILE>(&local)},
        {"disc as node", reinterpret_cast<HDATADISKFILE>(disk_)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HDATADISKFILE n = row.node;
        WIN32_FIND_DATAW fd{};
        wchar_t buf[300];
        // Clearing the code after each check keeps the error of one call from satisfying the check
        // after the next.
        const auto expectLastError = [&](unsigned long code) {
            EXPECT_EQ(MST_GetLastError(disk_), code);
            MST_SetLastError(disk_, ORV_OK);
        };
        EXPECT_EQ(MST_GetChildDatadiskFile(disk_, n), kBad);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetParentDatadiskFile(disk_, n), kBad);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetNextDatadiskFile(disk_, n), kBad);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetFindDataDatadiskFile(disk_, n, &fd), ORV_ERR_INVALID_HANDLE);
        // This getter reports the bad node only through its return value and leaves the last error
        // untouched, unlike the three calls above it.
        expectLastError(ORV_OK);
        EXPECT_EQ(MST_GetDatadiskFilename(disk_, n, buf, sizeof buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_GetSourceFilename(disk_, n, buf, sizeof buf), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_DeleteDatadiskFile(disk_, n), ORV_ERR_INVALID_HANDLE);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_RenameDatadiskFile(disk_, n, L"x"), kBad);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(MST_MoveDatadiskFile(disk_, n, nullptr, &fd), ORV_ERR_INVALID_HANDLE);
        expectLastError(ORV_ERR_INVALID_HANDLE);
        // It takes no disc handle: a live node of any disc is good enough for it.
        if (n != foreign) {
            EXPECT_EQ(MST_GetPossibleRenameLength(n), 0);
        }
        if (n) {  // a null parent or target means the root level
            EXPECT_EQ(MST_CreateDatadiskFolder(disk_, n, L"x"), kBad);
            expectLastError(ORV_ERR_INVALID_HANDLE);
            EXPECT_EQ(MST_FindDatadiskFile(disk_, n, L"x"), kBad);
            expectLastError(ORV_ERR_INVALID_HANDLE);
            // Here the node to move is valid and only the target is bad, so this reaches the check
            // of the target.
            EXPECT_EQ(MST_MoveDatadiskFile(disk_, file, n, &fd), ORV_ERR_INVALID_HANDLE);
            expectLastError(ORV_ERR_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(MST_GetFindDataDatadiskFile(disk_, file, nullptr), ORV_ERR_INVALID_PARAMETER);
    // The refused renames, moves and deletes must have left the folder as it was, with the one
    // file under its old name.
    EXPECT_EQ(Children(folder), std::vector<std::wstring>{L"file.txt"});
    // The second disc has to live until the rows are done, because foreign is one of its nodes.
    EXPECT_EQ(MST_DestroyDatadisk(other), ORV_OK);
}

TEST_F(DatadiskTest, DeletingAFolderFreesItsSubtree)
{
    HDATADISKFILE keep = Folder(nullptr, L"keep");
    HDATADISKFILE top = Folder(nullptr, L"top");
    // Collects the handles of the whole subtree below top, so that each can be tried again after
    // the delete.
    std::vector<HDATADISKFILE> below;
    HDATADISKFILE sub = Folder(top, L"sub");
    below.push_back(sub);
    for (int i = 0; i < 20; ++i) below.push_back(AddFile(sub, L"f" + std::to_wstring(i)));
    below.push_back(Folder(sub, L"deeper"));
    below.push_back(AddFile(top, L"t.txt"));
    const size_t before = LiveNodeCount(disc_);
    // below holds sub, 20 files, deeper and t.txt, 23 nodes; keep and top make 25.
    ASSERT_EQ(before, 2u + below.size());

    ASSERT_EQ(MST_DeleteDatadiskFile(disk_, top), ORV_OK);
    EXPECT_EQ(LiveNodeCount(disc_), 1u);
    WIN32_FIND_DATAW fd;
    // Deleting top must invalidate the handles of its descendants too, not just its own.
    for (HDATADISKFILE n : below) EXPECT_EQ(MST_GetFindDataDatadiskFile(disk_, n, &fd), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_GetFindDataDatadiskFile(disk_, top, &fd), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(Children(nullptr), std::vector<std::wstring>{L"keep"});
    // A full path that leads nowhere gives kBad, whereas MST_FindDatadiskFile gives null for a
    // missing name.
    EXPECT_EQ(MST_FindFullPathDatadiskFile(disk_, L"top\\sub", nullptr), kBad);
    ASSERT_EQ(MST_DeleteDatadiskFile(disk_, keep), ORV_OK);
    EXPECT_EQ(MST_GetRootDatadiskFile(disk_), nullptr);
    EXPECT_EQ(LiveNodeCount(disc_), 0u);
}

TEST_F(DatadiskTest, DestroyingTheDiscRemovesItsHeap)
{
    for (int i = 0; i < 50; ++i) AddFile(Folder(nullptr, L"d" + std::to_wstring(i)), L"f");
    // The heap handle is copied now because disc_ must not be read after the destroy.
    HANDLE heap = disc_->heap;
    auto heapExists = [&] {
        // The first call only asks for the number of heaps. The 16 spare entries leave room for
        // heaps created before the second call fetches the list.
        std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
        heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
        return std::find(heaps.begin(), heaps.end(), heap) != heaps.end();
    };
    ASSERT_TRUE(heapExists());
    ASSERT_EQ(MST_DestroyDatadisk(disk_), ORV_OK);
    EXPECT_FALSE(heapExists());
    EXPECT_EQ(MST_DestroyDatadisk(disk_), ORV_ERR_INVALID_HANDLE);  // a second destroy is refused
    // TearDown skips its own destroy when disk_ is null.
    disk_ = nullptr;
}

TEST_F(DatadiskTest, DeletingTheBootEntryUnloadsTheBootImage)
{
    // The boot image is put together by hand, with both blocks taken from the disc's own
    // allocator, since deleting the entry makes the disc unload them.
    disc_->bootImage = static_cast<BootImageInfo*>(DiscAlloc(disc_, sizeof(BootImageInfo)));
    disc_->bootImage->data = static_cast<uint8_t*>(DiscAlloc(disc_, 1474560));
    disc_->bootImage->size = 1474560;
    HDATADISKFILE entry = AddFile(nullptr, L"BOOT.IMG", ORV_ATTR_BOOT_IMAGE | FILE_ATTRIBUTE_NORMAL);
    disc_->bootImage->entry = ToNode(entry);
    HDATADISKFILE other = AddFile(nullptr, L"other.bin");
    ASSERT_EQ(MST_DeleteDatadiskFile(disk_, other), ORV_OK);
    // Deleting an unrelated file must leave the boot image loaded; only the delete of its entry
    // clears the pointer.
    EXPECT_NE(disc_->bootImage, nullptr);
    ASSERT_EQ(MST_DeleteDatadiskFile(disk_, entry), ORV_OK);
    EXPECT_EQ(disc_->bootImage, nullptr);
}

TEST_F(DatadiskTest, NumberOfWriteFilesCountsFilesWithASource)
{
    // An empty tree gives the same value as a bad disc handle, while a tree with nothing but a
    // folder gives 0.
    EXPECT_EQ(MST_GetNumberOfWriteFile(disk_), 0xFFFFFFFFu);  // empty tree
    HDATADISKFILE folder = Folder(nullptr, L"folder");
    EXPECT_EQ(MST_GetNumberOfWriteFile(disk_), 0u);
    AddFile(folder, L"a.txt");
    AddFile(folder, L"b.txt");
    AddFile(nullptr, L"BOOT.IMG", ORV_ATTR_BOOT_IMAGE | FILE_ATTRIBUTE_NORMAL);
    AddFile(folder, L"old.txt", ORV_ATTR_IMPORTED);
    AddFile(folder, L"olddir", ORV_ATTR_IMPORTED | FILE_ATTRIBUTE_DIRECTORY);
    // Only a.txt and b.txt count. AddFile gives the boot entry and the imported nodes a source
    // path as well, so it is their attributes that keep them out.
    EXPECT_EQ(MST_GetNumberOfWriteFile(disk_), 2u);
}

TEST_F(DatadiskTest, LastErrorAndVersionSwitch)
{
    EXPECT_EQ(MST_SetLastError(disk_, ORV_ERR_CANCELLED), ORV_OK);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_CANCELLED);
    EXPECT_EQ(MST_SetFileVersionNumber(disk_, FALSE), ORV_OK);
    EXPECT_EQ(disc_->isoVersionSuffix, FALSE);
    // Any non-zero value switches the suffix on. The check compares with FALSE, so it holds
    // whether 7 or TRUE is stored.
    EXPECT_EQ(MST_SetFileVersionNumber(disk_, 7), ORV_OK);
    EXPECT_NE(disc_->isoVersionSuffix, FALSE);
}

TEST_F(DatadiskTest, WalkFolderPathMakesMissingFolders)
{
    // A plain file stands where one of the paths below needs a folder.
    HDATADISKFILE file = AddFile(nullptr, L"file");
    // The first two components take 201 characters and are made; the third would bring the path to
    // 262, over 256, so the walk stops there.
    const std::wstring tooLong = std::wstring(100, L'p') + L"\\" + std::wstring(100, L'q') + L"\\" +
                                 std::wstring(60, L'r') + L"\\x";
    // WalkFolderPath leaves out the last component, which names the entry itself: "a\b\name.txt"
    // leads to "a\b", and a path without a backslash to the root level. The rows depend on their
    // order, since the third one looks for the folders the second one made.
    struct Row {
        const char* name;
        const wchar_t* path;
        bool ok;
        const wchar_t* folder;  // disc path of the folder reached, null for the root level
        unsigned long error;
    } rows[] = {
        {"single component is the root level", L"name.txt", true, nullptr, 0},
        {"makes missing folders", L"a\\b\\name.txt", true, L"a\\b", 0},
        {"finds them again, any case", L"A\\B\\other.txt", true, L"a\\b", 0},
        {"doubled and leading backslashes skipped", L"\\a\\\\c\\x", true, L"a\\c", 0},
        {"a file on the way", L"file\\x", false, nullptr, ORV_ERR_NOT_FOUND},
        {"a component too long for the path", tooLong.c_str(),
         false, nullptr, ORV_ERR_PATH_TOO_LONG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The root level is reported as null, so the pointer starts with another value to show
        // that the call really wrote it.
        DatadiskNode* folder = reinterpret_cast<DatadiskNode*>(1);
        MST_SetLastError(disk_, 0);
        EXPECT_EQ(WalkFolderPath(disc_, row.path, &folder), row.ok);
        if (row.ok) {
            if (row.folder) {
                ASSERT_NE(folder, nullptr);
                // For "A\B\other.txt" the path still reads "a\b", which shows that the existing
                // folders were reused and not made again.
                EXPECT_EQ(std::wstring(folder->discPath), row.folder);
            } else {
                EXPECT_EQ(folder, nullptr);
            }
        } else {
            EXPECT_EQ(MST_GetLastError(disk_), row.error);
        }
    }
    (void)file;
    // Folders made before the failure stay.
    const std::wstring made = std::wstring(100, L'p') + L"\\" + std::wstring(100, L'q');
    EXPECT_NE(MST_FindFullPathDatadiskFile(disk_, made.c_str(), nullptr), kBad);
    ExpectConsistent();
}

}  // namespace
}  // namespace test
}  // namespace orv
