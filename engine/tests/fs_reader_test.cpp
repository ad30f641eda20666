// The file-system reader on images made by genisoimage and mkudffs (see fs_reader_images.sh),
// on malformed copies of them, and on random mutations.
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/checksums.h"
#include "datadisc/datadisk.h"
#include "disc_test_util.h"
#include "filesystems/fs_reader.h"

namespace orv {
namespace {

// Imports disc images held in memory and checks the nodes, data addresses, flags and labels that
// come out, and the error that each kind of damage gives. LoadImage reads an image from the work
// folder, MemorySource serves it in blocks of 2048 bytes, and Import hands it to
// ImportSessionFromSource together with a Datadisk owned by Disc. The image files must have been
// made beforehand; a missing one loads as an empty vector. The damage tests edit copies at fixed
// ISO 9660 and UDF offsets, and after a refusal or a cancel they check that the user's items and
// fileSystemBits are unchanged.
class MemorySource : public BlockSource {
public:
    explicit MemorySource(std::vector<uint8_t> d) : data(std::move(d)) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        // The sum is made in 64 bits, because a damaged image can supply a block number near 2^32
        // that would wrap to a small one. A read that passes the end copies nothing.
        if ((uint64_t(lba) + count) * 2048 > data.size()) return ORV_ERR_READ_FILE;
        std::memcpy(out, data.data() + size_t(lba) * 2048, size_t(count) * 2048);
        return ORV_OK;
    }
    std::vector<uint8_t> data;
};

std::vector<uint8_t> LoadImage(const char* name)
{
    const std::string dir = disctest::WorkFolder("fs_reader");
    std::vector<uint8_t> d;
    HANDLE h = CreateFileA((dir + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // Failure shows as an empty vector, so a caller must check for that before it indexes into the
    // image.
    if (h == INVALID_HANDLE_VALUE) return d;
    d.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    ReadFile(h, d.data(), DWORD(d.size()), &got, nullptr);
    CloseHandle(h);
    // Keeps what was really read; after a failed read that is nothing.
    d.resize(got);
    return d;
}

// Frees the disc also when an ASSERT leaves the test early. It must not be copied, as both copies
// would destroy the same disc.
struct Disc {
    Datadisk* d = CreateDatadisk();
    ~Disc() { DestroyDatadisk(d); }
};

// Looks up one path part at a time, beginning with a null parent for the top level. For
// Sub\Deep\leaf.bin the parts start at 0, 4 and 9. The first part that is not found ends the
// search with null.
DatadiskNode* Find(Datadisk* disc, const std::wstring& path)
{
    DatadiskNode* n = nullptr;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find(L'\\', start);
        const std::wstring part = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        n = FindChildNode(disc, n, part.c_str());
        if (!n || slash == std::wstring::npos) return n;
        start = slash + 1;
    }
}

// The source takes its own copy of the image, so the caller's bytes stay as they are. The optional
// cancel callback is passed straight on to the import.
uint32_t Import(Datadisk* disc, const std::vector<uint8_t>& image, std::function<bool()> cancel = nullptr)
{
    MemorySource source(image);
    return ImportSessionFromSource(disc, source, 0, nullptr, cancel);
}

// ---- Good images ----------------------------------------------------------------------------------

struct Expect { const wchar_t* path; bool folder; uint64_t size; };

TEST(FsReader, ImagesOfOutsideToolsImportToTheirTrees)
{
    struct Case {
        const char* name;
        const char* image;
        // The whole mask is compared: images without UDF give 3, a UDF-only image 4, and one with
        // both 7.
        uint32_t bits;
        std::vector<Expect> nodes;
        // All live nodes, folders included. The list above names just some of them, so the count
        // is what shows a lost or extra node.
        size_t count;
    };
    const Case cases[] = {
        {"joliet", "joliet.iso", 3,
         {{L"README.TXT", false, 6}, {L"NOEXT", false, 12}, {L"Empty", true, 0}, {L"Sub", true, 0},
          {L"Sub\\Mixed_Case_Long_Name.data", false, 5000}, {L"Sub\\Deep\\leaf.bin", false, 1}},
         7},
        {"udf", "udf.iso", 7,
         {{L"README.TXT", false, 6}, {L"Sub\\Mixed_Case_Long_Name.data", false, 5000},
          {L"Sub\\Deep\\leaf.bin", false, 1}, {L"Empty", true, 0}},
         7},
        {"plain iso", "iso.iso", 3, {{L"README.TXT", false, 6}, {L"NOEXT", false, 12}, {L"SUB\\DEEP", true, 0}}, 7},
        // Its second descriptor carries no escape sequence: not Joliet, the names stay readable.
        {"iso level 4", "level4.iso", 3, {{L"README.TXT", false, 6}, {L"Sub\\Deep\\leaf.bin", false, 1}}, 7},
        {"empty udf 1.02", "udf102.img", 4, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = LoadImage(c.image);
        ASSERT_FALSE(image.empty());
        Disc disc;
        ASSERT_EQ(ORV_OK, Import(disc.d, image));
        EXPECT_EQ(c.bits, disc.d->fileSystemBits);
        EXPECT_EQ(c.count, LiveNodeCount(disc.d));
        for (const Expect& e : c.nodes) {
            SCOPED_TRACE(std::string(e.path, e.path + wcslen(e.path)));
            DatadiskNode* n = Find(disc.d, e.path);
            ASSERT_NE(nullptr, n);
            EXPECT_EQ(e.folder, n->IsFolder());
            EXPECT_TRUE(n->findData.dwFileAttributes & ORV_ATTR_IMPORTED);
            EXPECT_STREQ(e.path, n->discPath);  // the case on the disc is kept
            if (e.folder) continue;
            EXPECT_EQ(e.size, n->size);
            // The find data holds the size as two 32-bit halves, which must agree with the node's
            // own size.
            EXPECT_EQ(e.size, (uint64_t(n->findData.nFileSizeHigh) << 32) | n->findData.nFileSizeLow);
            // The address points at the file's data in the image.
            ASSERT_LE((uint64_t(n->extentAddress) * 2048) + e.size, image.size());
            const uint8_t first = image[size_t(n->extentAddress) * 2048];
            // The size tells which file this is: 6, 12, 5000 and 1 bytes begin with h, n, a and x.
            EXPECT_EQ(e.size == 6 ? 'h' : e.size == 12 ? 'n' : e.size == 5000 ? 'a' : 'x', first);
        }
    }
}

TEST(FsReader, UnsupportedUdfIsRefused)
{
    for (const char* name : {"udf201.img", "cdrw.img", "dvdr.img", "bdr250.img"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> image = LoadImage(name);
        ASSERT_FALSE(image.empty());
        Disc disc;
        // A new disc may already have bits set, so the refusal is checked against this value and
        // not against 0.
        const uint32_t bitsBefore = disc.d->fileSystemBits;
        EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, Import(disc.d, image));
        EXPECT_EQ(0u, LiveNodeCount(disc.d));
        EXPECT_EQ(bitsBefore, disc.d->fileSystemBits);
        MemorySource source(image);
        _FILESYSTEMINFORMATION info;
        // A fill pattern shows whether a failed call wrote to the structure, which zeros would
        // not.
        std::memset(&info, 0x55, sizeof(info));
        EXPECT_EQ(ORV_ERR_NO_FILE_SYSTEM, ReadFileSystemInformation(source, 0, &info));
        EXPECT_EQ(0x55555555u, info.Flags);  // untouched
    }
}

TEST(FsReader, FileSystemInformationGivesFlagsAndLabel)
{
    struct Case { const char* image; uint32_t flags; const wchar_t* label; };
    const Case cases[] = {
        {"joliet.iso", ORV_FSINFO_ISO9660, L"DISCLABEL"},
        {"udf.iso", ORV_FSINFO_ISO9660 | ORV_FSINFO_UDF, L"UDFLABEL"},
        {"udf102.img", ORV_FSINFO_UDF, L"EMPTY102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        MemorySource source(LoadImage(c.image));
        _FILESYSTEMINFORMATION info{};
        ASSERT_EQ(ORV_OK, ReadFileSystemInformation(source, 0, &info));
        EXPECT_EQ(c.flags, info.Flags);
        // Trailing spaces are cut before comparing, because ISO 9660 pads a volume identifier with
        // them to a fixed length.
        std::wstring label = info.VolumeLabel;
        while (!label.empty() && label.back() == L' ') label.pop_back();
        EXPECT_EQ(std::wstring(c.label), label);
    }
}

TEST(FsReader, NamesDifferingOnlyInCaseGetACounter)
{
    Disc disc;
    ASSERT_EQ(ORV_OK, Import(disc.d, LoadImage("case.iso")));
    DatadiskNode* dir = Find(disc.d, L"Dir");
    ASSERT_NE(nullptr, dir);
    uint64_t sizes = 0;
    int count = 0;
    for (DatadiskNode* n = dir->firstChild; n; n = n->next, ++count) sizes += n->size;
    EXPECT_EQ(2, count);
    // The sum shows that both files are there: one file taken twice would give 2 or 4.
    EXPECT_EQ(3u, sizes);  // both files, 1 and 2 bytes
}

// Equal names of one folder take counters that go on from the last one given; a counter name
// that the user's own item holds is passed over, never doubled.
TEST(FsReader, ManyEqualNamesTakeDistinctCounters)
{
    Disc disc;
    DatadiskNode* dir = NewFolderNode(disc.d, nullptr, L"dir");
    ASSERT_NE(nullptr, dir);
    ASSERT_NE(nullptr, NewFolderNode(disc.d, dir, L"SAME3.TXT"));  // the user's
    // The entry has the name of the user's folder, so the import must merge into it and meet
    // SAME3.TXT there.
    std::vector<FsEntry> root(1);
    root[0].name = L"dir";
    root[0].folder = true;
    root[0].children.resize(40);
    for (size_t i = 0; i < root[0].children.size(); ++i) {
        // The two spellings alternate, but ignoring case all forty children have one name.
        root[0].children[i].name = i % 2 ? L"same.txt" : L"SAME.TXT";
        root[0].children[i].size = i + 1;
    }
    // Inserts the tree directly, without an image, so just the naming is under test.
    ASSERT_EQ(ORV_OK, InsertImportedTree(disc.d, root, kFsReaderIso9660, nullptr, nullptr));
    std::set<std::wstring> names;
    uint64_t sizes = 0;
    int imported = 0;
    for (DatadiskNode* n = dir->firstChild; n; n = n->next) {
        // Upper case makes the set compare names without regard to case, so two spellings of one
        // name count as a duplicate.
        std::wstring upper = n->Name();
        for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
        EXPECT_TRUE(names.insert(upper).second) << "name twice";
        if (n->findData.dwFileAttributes & ORV_ATTR_IMPORTED) {
            ++imported;
            sizes += n->size;
        } else {
            EXPECT_EQ(std::wstring(L"SAME3.TXT"), n->Name());
        }
    }
    EXPECT_EQ(40, imported);
    // The sizes run from 1 to 40 and add up to 820, so no file was lost or replaced by another.
    EXPECT_EQ(40u * 41 / 2, sizes);
}

// ---- Malformed images -------------------------------------------------------------------------

void FixUdfTag(uint8_t* d)
{
    // The order matters: the checksum in byte 4 also covers the CRC in bytes 8 and 9, so the CRC
    // comes first. It runs over the given number of bytes after the 16-byte tag, so that length
    // must already be right.
    const uint16_t crcLength = GetLe16(d + 10);
    PutLe16(d + 8, Crc16Ccitt(d + 16, crcLength));
    d[4] = UdfTagChecksum(d);
}

// The file identifier whose 8-bit name is `name`.
uint8_t* FindFid(std::vector<uint8_t>& image, const char* name)
{
    const size_t n = std::strlen(name);
    // File identifiers are padded to multiples of four, so steps of 4 do not miss one. The bound
    // leaves room for 38 fixed bytes, the compression id and the name.
    for (size_t at = 0; at + 40 + n <= image.size(); at += 4) {
        uint8_t* f = &image[at];
        // The tag checksum weeds out data that happens to contain 257.
        if (GetLe16(f) != 257 || f[4] != UdfTagChecksum(f)) continue;
        const uint8_t* id = f + 38 + GetLe16(f + 36);
        // The stored length counts the compression id, hence n + 1; id 8 means one byte per
        // character.
        if (f[19] == n + 1 && id[0] == 8 && std::memcmp(id + 1, name, n) == 0) return f;
    }
    return nullptr;
}

// The file entry with the given partition-relative location.
uint8_t* FindEntry(std::vector<uint8_t>& image, uint32_t location)
{
    // Entries start on block boundaries. The location stored in the tag is compared, so the
    // partition's start need not be known. The result points into the vector and is lost if that
    // is resized.
    for (size_t b = 0; b + 2048 <= image.size(); b += 2048)
        if (GetLe16(&image[b]) == 261 && GetLe32(&image[b + 12]) == location) return &image[b];
    return nullptr;
}

// The directory record of `name` (8-bit identifier) in the primary tree.
uint8_t* FindIsoRecord(std::vector<uint8_t>& image, const char* name)
{
    const size_t n = std::strlen(name);
    // The primary descriptor is block 16. Its root directory record starts at byte 156, and the
    // extent is 2 bytes into the record.
    const uint32_t root = GetLe32(&image[16 * 2048 + 158]);
    uint8_t* dir = &image[size_t(root) * 2048];
    // Searches the first block of the root directory; a zero length byte ends the records.
    for (size_t pos = 0; pos < 2048 && dir[pos];) {
        // Matches a prefix, so README finds a longer identifier such as one with an extension and
        // version. The first match wins.
        if (dir[pos + 32] >= n && std::memcmp(dir + pos + 33, name, n) == 0) return dir + pos;
        pos += dir[pos];
    }
    return nullptr;
}

TEST(FsReader, MalformedImagesAreRefusedOrReadSafely)
{
    struct Case {
        const char* name;
        const char* image;
        // Returns false if the structure to damage was not found; otherwise the test would run on
        // an undamaged image.
        bool (*mutate)(std::vector<uint8_t>&);
        uint32_t expected;
    };
    const Case cases[] = {
        {"path table parent 0", "iso.iso",
         [](std::vector<uint8_t>& d) {
             const uint32_t pt = GetLe32(&d[16 * 2048 + 140]);
             PutLe16(&d[size_t(pt) * 2048 + 10 + 6], 0);  // second record: after the 10-byte root
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"path table forward parent", "iso.iso",
         [](std::vector<uint8_t>& d) {
             const uint32_t pt = GetLe32(&d[16 * 2048 + 140]);
             // A parent must come earlier in the path table than its child, and 40 lies far behind
             // the second record.
             PutLe16(&d[size_t(pt) * 2048 + 10 + 6], 40);
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"record length 1", "iso.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* r = FindIsoRecord(d, "README");
             if (!r) return false;
             // Far below the 33 bytes of a record's fixed part, so the next record cannot be found
             // by adding it.
             r[0] = 1;
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"record length past its block", "iso.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* r = FindIsoRecord(d, "README");
             if (!r) return false;
             r[32] = 250;  // identifier longer than the record
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"multi-extent chain without its last piece", "iso.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* r = FindIsoRecord(d, "README");
             if (!r) return false;
             // The flag promises that another piece of this file follows, but no such record was
             // added.
             r[25] |= 0x80;
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"joliet escape sequence removed", "joliet.iso",
         [](std::vector<uint8_t>& d) {
             // Clears the escape sequences of the descriptor in block 17. The import must still
             // succeed, because the primary tree is intact.
             std::memset(&d[17 * 2048 + 88], 0, 32);
             return true;
         },
         ORV_OK},
        {"udf tag checksum wrong", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* f = FindFid(d, "Sub");
             // The identifier's link to its file entry starts at byte 20, and the block number is
             // 4 bytes into it.
             uint8_t* e = f ? FindEntry(d, GetLe32(f + 24)) : nullptr;
             if (!e) return false;
             e[4] ^= 1;
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"udf crc wrong", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* f = FindFid(d, "Sub");
             uint8_t* e = f ? FindEntry(d, GetLe32(f + 24)) : nullptr;
             if (!e) return false;
             // Byte 60 lies outside the tag, so the tag checksum still fits and the CRC has to
             // reveal the change.
             e[60] ^= 1;
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"udf L_EA + L_AD too large", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* f = FindFid(d, "README.TXT");
             uint8_t* e = f ? FindEntry(d, GetLe32(f + 24)) : nullptr;
             if (!e) return false;
             // In 32 bits the sum wraps: 0xFFFFFFF0 + 176 gives 160, which looks as if it fits in
             // the block. The check must not be fooled by that.
             PutLe32(e + 168, 0xFFFFFFF0u);
             // With the tag valid again, the refusal must come from the lengths and not from the
             // checksum.
             FixUdfTag(e);
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"udf directory cycle", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* sub = FindFid(d, "Sub");
             uint8_t* deep = FindFid(d, "Deep");
             if (!sub || !deep) return false;
             std::memcpy(deep + 20, sub + 20, 16);  // Deep points back at Sub
             FixUdfTag(deep);
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"udf unknown compression id", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* f = FindFid(d, "README.TXT");
             if (!f) return false;
             // UDF names use 8 or 16 here, for one or two bytes per character.
             f[38 + GetLe16(f + 36)] = 9;
             FixUdfTag(f);
             return true;
         },
         ORV_ERR_NO_FILE_SYSTEM},
        {"udf names with backslash and dots", "udf.iso",
         [](std::vector<uint8_t>& d) {
             uint8_t* f = FindFid(d, "README.TXT");
             uint8_t* g = FindFid(d, "NOEXT");
             if (!f || !g) return false;
             // Offset 3 is the third character after the compression id: README.TXT becomes
             // RE\DME.TXT.
             f[38 + GetLe16(f + 36) + 3] = '\\';
             FixUdfTag(f);
             // The length counts the compression id and two dots. Without implementation use the
             // record took 38 + 6 = 44 bytes, and 41 is still padded to 44, so the next identifier
             // stays in place.
             g[19] = 3;  // "..", shortened in place
             std::memcpy(g + 38 + GetLe16(g + 36) + 1, "..", 2);
             FixUdfTag(g);
             return true;
         },
         ORV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = LoadImage(c.image);
        ASSERT_TRUE(c.mutate(image));
        Disc disc;
        // Stands for the user's own item, which must be there whether the import succeeds or is
        // refused.
        ASSERT_NE(nullptr, NewFolderNode(disc.d, nullptr, L"Mine"));
        const uint32_t bitsBefore = disc.d->fileSystemBits;
        EXPECT_EQ(c.expected, Import(disc.d, image));
        EXPECT_NE(nullptr, Find(disc.d, L"Mine"));
        if (c.expected != ORV_OK) {
            // Just Mine is left, so no part of the refused tree was kept.
            EXPECT_EQ(1u, LiveNodeCount(disc.d));
            EXPECT_EQ(bitsBefore, disc.d->fileSystemBits);
        }
        // Every name that went in is one the disc may hold.
        ForEachNode(disc.d->root, [](DatadiskNode* n) {
            EXPECT_EQ(0u, CheckIllegalCharacters(n->Name())) << n->discPath;
            EXPECT_STRNE(L"..", n->Name());
        });
    }
}

// README.TXT of the plain image split into pieces of a multi-extent file; `gaps` are the blocks
// between the end of one piece and the start of the next.
std::vector<uint8_t> SplitReadme(const std::vector<uint8_t>& good, const std::vector<uint32_t>& gaps)
{
    // Only directory records are changed. The blocks of the later pieces do not hold README data,
    // which is enough because the test compares addresses and sizes.
    std::vector<uint8_t> d = good;
    uint8_t* r = FindIsoRecord(d, "README");
    if (!r) return {};
    const uint32_t root = GetLe32(&d[16 * 2048 + 158]);
    uint8_t* block = &d[size_t(root) * 2048];
    const size_t at = size_t(r - block), length = r[0];
    size_t used = 0;
    while (used < 2048 && block[used]) used += block[used];
    // Copied out first, since the block is overwritten at the end.
    std::vector<uint8_t> record(r, r + length), rebuilt(block, block + at);
    uint32_t extent = GetLe32(r + 2);
    // n gaps make n + 1 pieces.
    for (size_t i = 0; i <= gaps.size(); ++i) {
        std::vector<uint8_t> piece = record;
        const bool last = i == gaps.size();
        // ISO 9660 stores these numbers in both byte orders, and the two copies must agree.
        PutLe32(&piece[2], extent);
        PutBe32(&piece[6], extent);
        // Each piece but the last fills one block: two pieces make 2048 + 6 = 2054 bytes.
        PutLe32(&piece[10], last ? 6 : 2048);
        PutBe32(&piece[14], last ? 6 : 2048);
        // Both steps belong to the condition: the last piece has no flag and nothing after it. A
        // gap of 4 puts the next piece 5 blocks further on.
        if (!last) piece[25] |= 0x80, extent += 1 + gaps[i];
        rebuilt.insert(rebuilt.end(), piece.begin(), piece.end());
    }
    rebuilt.insert(rebuilt.end(), block + at + length, block + used);
    // The longer directory must still fit in its block; if not, the empty result fails the
    // caller's check.
    if (rebuilt.size() > 2048) return {};
    // The zeros after the last record mark the end of the directory.
    rebuilt.resize(2048, 0);
    std::memcpy(block, rebuilt.data(), 2048);
    return d;
}

TEST(FsReader, MultiExtentFilesAreJoinedOrRefused)
{
    const std::vector<uint8_t> good = LoadImage("iso.iso");
    ASSERT_FALSE(good.empty());
    // The cast is there because FindIsoRecord takes a vector it may change; nothing is written
    // here.
    const uint32_t extent = GetLe32(FindIsoRecord(const_cast<std::vector<uint8_t>&>(good), "README") + 2);
    struct Case {
        const char* name;
        std::vector<uint32_t> gaps;
        uint32_t result, secondExtent;
        uint64_t size, secondSize;
    };
    // A node has two extents, so touching pieces must be joined, two separate runs just fit, and
    // three are refused.
    const Case cases[] = {
        {"contiguous pieces make one run", {0}, ORV_OK, 0, 2054, 0},
        {"two runs", {4}, ORV_OK, extent + 5, 2048, 6},
        {"three runs cannot be pointed at", {4, 4}, ORV_ERR_NO_FILE_SYSTEM, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = SplitReadme(good, c.gaps);
        ASSERT_FALSE(image.empty());
        Disc disc;
        ASSERT_EQ(c.result, Import(disc.d, image));
        if (c.result != ORV_OK) continue;
        DatadiskNode* n = Find(disc.d, L"README.TXT");
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(extent, n->extentAddress);
        EXPECT_EQ(c.size, n->size);
        EXPECT_EQ(c.secondExtent, n->secondExtentAddress);
        EXPECT_EQ(c.secondSize, n->secondSize);
        // The find data carries the length of the whole file, both runs together.
        EXPECT_EQ(c.size + c.secondSize, n->findData.nFileSizeLow);
        size_t readmes = 0;
        for (DatadiskNode* m = disc.d->root; m; m = m->next) readmes += NamesEqual(m->Name(), 6, L"README") ? 1 : 0;
        EXPECT_EQ(1u, readmes);  // one node, not one per piece
    }
}

TEST(FsReader, FragmentedUdfFilesAreMappedOrRefused)
{
    // README.TXT's single short descriptor becomes pieces of 2048 bytes and a last one of 6.
    struct Case {
        const char* name;
        std::vector<uint32_t> gaps;
        uint32_t result;
        uint64_t size, secondSize;
        uint32_t secondOffset;  // from the first extent
    };
    const Case cases[] = {
        {"contiguous", {0}, ORV_OK, 2054, 0, 0},
        {"two runs", {3}, ORV_OK, 2048, 6, 4},
        {"three runs", {3, 3}, ORV_ERR_NO_FILE_SYSTEM, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = LoadImage("udf.iso");
        uint8_t* f = FindFid(image, "README.TXT");
        uint8_t* e = f ? FindEntry(image, GetLe32(f + 24)) : nullptr;
        ASSERT_NE(nullptr, e);
        // Makes sure that the file has exactly one 8-byte descriptor before it is rewritten.
        ASSERT_EQ(8u, GetLe32(e + 172));
        // The descriptors follow the 176 fixed bytes and the extended attributes.
        uint8_t* ad = e + 176 + GetLe32(e + 168);
        uint32_t location = GetLe32(ad + 4);
        for (size_t i = 0; i <= c.gaps.size(); ++i) {
            const bool last = i == c.gaps.size();
            PutLe32(ad + 8 * i, last ? 6 : 2048);
            PutLe32(ad + 8 * i + 4, location);
            if (!last) location += 1 + c.gaps[i];
        }
        const uint32_t adLength = uint32_t(8 * (c.gaps.size() + 1));
        PutLe32(e + 172, adLength);
        // The CRC must cover the whole entry without its 16-byte tag: with no extended attributes
        // and two descriptors that is 176 + 16 - 16 = 176. It is set before FixUdfTag, which reads
        // it.
        PutLe16(e + 10, uint16_t(176 + GetLe32(e + 168) + adLength - 16));
        FixUdfTag(e);
        Disc disc;
        ASSERT_EQ(c.result, Import(disc.d, image));
        if (c.result != ORV_OK) continue;
        DatadiskNode* n = Find(disc.d, L"README.TXT");
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(c.size, n->size);
        EXPECT_EQ(c.secondSize, n->secondSize);
        // Descriptors count blocks from the partition's start, so the distance between the runs is
        // compared. A gap of 3 gives 4.
        if (c.secondSize) { EXPECT_EQ(n->extentAddress + c.secondOffset, n->secondExtentAddress); }
    }
}

// ---- Cancel and failure -----------------------------------------------------------------------

TEST(FsReader, CancelDropsTheImportAndKeepsTheUsersItems)
{
    const std::vector<uint8_t> image = LoadImage("joliet.iso");
    Disc disc;
    DatadiskNode* mine = NewFolderNode(disc.d, nullptr, L"Sub");  // the import merges into it
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, NewFolderNode(disc.d, mine, L"Own"));
    // A known start value, so the check after the cancel shows that no bit was added.
    disc.d->fileSystemBits = 0;
    int asked = 0;
    // The first four questions are answered no and the fifth yes, so the import is stopped when it
    // is already under way.
    EXPECT_EQ(ORV_ERR_CANCELLED, Import(disc.d, image, [&] { return ++asked > 4; }));
    // Sub and Own, the user's two folders.
    EXPECT_EQ(2u, LiveNodeCount(disc.d));
    EXPECT_NE(nullptr, Find(disc.d, L"Sub\\Own"));
    EXPECT_EQ(0u, disc.d->fileSystemBits);  // nothing recorded
    EXPECT_EQ(nullptr, disc.d->importedDrive);

    // Without a cancel the same import merges.
    EXPECT_EQ(ORV_OK, Import(disc.d, image));
    EXPECT_NE(nullptr, Find(disc.d, L"Sub\\Own"));
    EXPECT_NE(nullptr, Find(disc.d, L"Sub\\Deep\\leaf.bin"));
    EXPECT_EQ(3u, disc.d->fileSystemBits);
}

// ---- Random mutations -------------------------------------------------------------------------

TEST(FsReader, RandomMutationsNeverCrashOrHang)
{
    // The seed is fixed, so each run makes the same mutations and a failing round can be repeated.
    uint32_t seed = 0x5EED1234u;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return seed >> 8;
    };
    for (const char* name : {"joliet.iso", "udf.iso", "udf102.img", "level4.iso"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> good = LoadImage(name);
        ASSERT_FALSE(good.empty());
        // The structures lie in the first blocks; the file data after them is not read.
        const size_t span = std::min<size_t>(good.size(), 300 * 2048) - 16 * 2048;
        int accepted = 0;
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> image = good;
            const int changes = 1 + int(next() % 8);
            // Changes start at block 16, behind the system area, where the volume descriptors
            // begin. The same byte may be hit twice.
            for (int i = 0; i < changes; ++i) image[16 * 2048 + next() % span] = uint8_t(next());
            Disc disc;
            const uint32_t rc = Import(disc.d, image);
            // Other codes are failures too: damage that leads to a read past the end must not come
            // out as a read error.
            ASSERT_TRUE(rc == ORV_OK || rc == ORV_ERR_NO_FILE_SYSTEM) << std::hex << rc << " round " << round;
            if (rc == ORV_OK) ++accepted;
            else EXPECT_EQ(0u, LiveNodeCount(disc.d));
        }
        // If each image were refused, the mutations would not reach the code behind the first
        // checks.
        EXPECT_GT(accepted, 0);
    }
}

}  // namespace
}  // namespace orv
