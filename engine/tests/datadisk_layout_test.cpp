// Block maps of the data-disc layouts and the size query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datadisc/datadisk_layout.h"
#include "datadisc/datadisk_stream.h"
#include "disc_test_util.h"
#include "datadisk_test_util.h"
#include "core/disc_bytes.h"

namespace orv {
namespace {
using namespace test;
using discbytes::GetLe16;
using discbytes::GetLe32;

// MMC profile numbers, passed to the layout as the kind of medium. In these tests CD-R brings a
// run-out, DVD+R does not, and DVD+RW is the medium whose first blocks get rewritten. A profile of
// 0 is used where there is no medium, as for a plain image.
constexpr uint16_t kCdR = 0x09, kDvdPlusR = 0x1B, kDvdPlusRw = 0x1A;

// A test adds nodes with File, picks the file system with Selector and then calls Layout, which
// fills a DatadiskLayout and writes block addresses back into the nodes. The checks read both
// sides: raw descriptor bytes from the header and structure blocks, and extentAddress from the
// node that File returned.
class LayoutTest : public DatadiskTest {
protected:
    DatadiskNode* File(HDATADISKFILE parent, const std::wstring& name, uint64_t size)
    {
        HDATADISKFILE h = AddFile(parent, name);
        DatadiskNode* n = ToNode(h);
        // The size is split over the two 32-bit halves of the find data: 5000000000 becomes high 1
        // and low 705032704. No content is needed behind the node, because these tests stop at the
        // block map.
        n->findData.nFileSizeLow = static_cast<DWORD>(size);
        n->findData.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        return n;
    }
    // A failing ASSERT_EQ leaves this helper only; the calling test runs on.
    void Selector(unsigned long s) { ASSERT_EQ(MST_SetFileSystem(disk_, s), ORV_OK); }
    uint32_t Layout(DatadiskLayout& L, uint16_t profile, BlockSource* source = nullptr)
    {
        // The branch follows the file-system bits of the disc, so Selector has to run before
        // Layout when a test depends on a certain file system.
        return (disc_->fileSystemBits & ORV_FSBIT_UDF250) ? LayoutDatadiskUdf250(disc_, &L, profile, true, source)
                                                          : LayoutDatadisk(disc_, &L, profile, true, source);
    }
    // A UDF descriptor starts with a tag that holds its identifier in bytes 0-1 and its own block
    // number in bytes 12-15. Inside a partition that number counts from the partition's start,
    // elsewhere from block 0 of the disc.
    static uint16_t TagId(DatadiskLayout& L, uint32_t block) { return GetLe16(L.HeaderBlock(block), 0); }
    static uint32_t TagLocation(const uint8_t* b) { return GetLe32(b, 12); }
};

// H, the ISO9660/Joliet places and the ends of the small cases.
TEST_F(LayoutTest, IsoJolietBlockMapOfOneSmallFile)
{
    struct Case {
        const char* name;
        uint16_t profile;
        bool boot;
        uint32_t H, end, endRunOut, file;
    };
    // With H = 19 the descriptors take blocks 16 to 18, the ISO9660 path tables and root 19 to 21,
    // the Joliet ones 22 to 24, and the one-block file 25, so the end is 26. A boot record moves H
    // to 20 and the tables to 20 to 25; the catalog is then 26, the image 27 and the file 28.
    const Case cases[] = {
        {"blank DVD", kDvdPlusR, false, 19, 26, 26, 25},
        {"blank CD-R: run-out to 300", kCdR, false, 19, 26, 300, 25},
        {"plain image", 0, false, 19, 26, 26, 25},
        {"boot image: H 20, catalog and image before the file", 0, true, 20, 29, 29, 28},
    };
    // One node serves all cases: each layout overwrites its extentAddress, so the value must be
    // checked before the next round.
    DatadiskNode* f = File(nullptr, L"a.txt", 1);
    Selector(ORV_FS_ISO9660_JOLIET);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The boot image stays attached to disc_ for the rounds that follow, so the boot case has
        // to remain last in the table. Its 2048 bytes fill one block, which El Torito counts as 4
        // sectors of 512.
        if (c.boot) {
            BootImageInfo* b = static_cast<BootImageInfo*>(DiscAlloc(disc_, sizeof(BootImageInfo)));
            b->data = static_cast<uint8_t*>(DiscAlloc(disc_, 2048));
            b->size = 2048;
            b->sectorCount = 4;
            disc_->bootImage = b;
        }
        DatadiskLayout L;
        ASSERT_EQ(Layout(L, c.profile), ORV_OK);
        EXPECT_EQ(L.headerBlocks, c.H);
        EXPECT_EQ(L.end, c.end);
        EXPECT_EQ(L.endWithRunOut, c.endRunOut);
        EXPECT_EQ(f->extentAddress, c.file);
        uint8_t* pvd = L.HeaderBlock(16);
        EXPECT_EQ(pvd[0], 1);
        // The volume size includes the run-out: on CD-R it is 300 although the data ends at 26.
        EXPECT_EQ(GetLe32(pvd, 80), c.endRunOut);          // volume space size
        EXPECT_EQ(GetLe32(pvd, 140), c.H);                 // type L path table
        // The root directory record starts at byte 156 of the descriptor and its extent address 2
        // bytes later.
        EXPECT_EQ(GetLe32(pvd, 158), c.H + 2);             // root directory
        // The boot record has to sit in block 17, which pushes the Joliet descriptor and the
        // terminator back by one.
        uint8_t* svd = L.HeaderBlock(c.boot ? 18 : 17);
        EXPECT_EQ(svd[0], 2);
        EXPECT_EQ(GetLe32(svd, 140), c.H + 3);
        EXPECT_EQ(GetLe32(svd, 158), c.H + 5);
        EXPECT_EQ(L.HeaderBlock(c.boot ? 19 : 18)[0], 255);
        if (c.boot) {
            EXPECT_EQ(L.HeaderBlock(17)[0], 0);
            EXPECT_EQ(GetLe32(L.HeaderBlock(17), 71), 26u);  // catalog
            // StructureBlock counts from the end of the header, so catalog block 26 is index 6.
            // Byte 40 is the load address in the catalog's default entry, which starts at byte 32.
            EXPECT_EQ(GetLe32(L.StructureBlock(26 - c.H), 40), 27u);
            EXPECT_EQ(L.structureBlocks, 27u - c.H);         // up to the catalog; the image is streamed
        }
    }
}

TEST_F(LayoutTest, UdfBlockMapsOfSelectors2And3)
{
    DatadiskNode* f = File(nullptr, L"a.txt", 1);
    // Both selectors run over the same node and the same UDF checks; the bridge adds the
    // ISO9660/Joliet descriptors in front of the recognition sequence and their tables behind the
    // header.
    for (unsigned long sel : {ORV_FS_UDF102, ORV_FS_UDF102_BRIDGE}) {
        SCOPED_TRACE(sel);
        Selector(sel);
        DatadiskLayout L;
        ASSERT_EQ(Layout(L, kDvdPlusR), ORV_OK);
        const bool iso = sel == ORV_FS_UDF102_BRIDGE;
        EXPECT_EQ(L.headerBlocks, iso ? 272u : 259u);
        // The ISO9660 descriptors fill 16 to 18 in the bridge, so the UDF recognition sequence can
        // start only at 19.
        const uint32_t vrs = iso ? 19 : 16;
        EXPECT_EQ(std::memcmp(L.HeaderBlock(vrs) + 1, "BEA01", 5), 0);
        EXPECT_EQ(std::memcmp(L.HeaderBlock(vrs + 1) + 1, "NSR02", 5), 0);
        EXPECT_EQ(std::memcmp(L.HeaderBlock(vrs + 2) + 1, "TEA01", 5), 0);
        // Tag identifiers of the volume descriptor sequence in their block order, with 8 as the
        // terminator. The main sequence is at 32 and the reserve at 48.
        const uint16_t seq[] = {1, 4, 5, 6, 7, 8};
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(TagId(L, 32 + i), seq[i]);
            EXPECT_EQ(TagId(L, 48 + i), seq[i]);
            // The reserve cannot be a plain copy of the main blocks, since each tag has to name
            // the block it lies in.
            EXPECT_EQ(TagLocation(L.HeaderBlock(48 + i)), 48 + i);
        }
        EXPECT_EQ(TagId(L, 64), 9);
        EXPECT_EQ(TagId(L, 65), 8);
        EXPECT_EQ(TagId(L, 256), 2);
        EXPECT_EQ(TagId(L, 257), 256);
        EXPECT_EQ(TagId(L, 258), 8);
        // The partition descriptor is third in the sequence, hence block 34.
        EXPECT_EQ(GetLe32(L.HeaderBlock(34), 188), 257u);  // partition start
        // Root entry right after the ISO9660/Joliet area, the file after the UDF area, anchor last.
        EXPECT_EQ(GetLe32(L.HeaderBlock(257), 404), L.udfAreaStart - 257);
        // For the plain selector the area starts at 259 and takes 3 blocks, so the file is at 262
        // and the end at 264: one block of data and one for the anchor.
        EXPECT_EQ(f->extentAddress, L.udfAreaStart + L.udfAreaBlocks);
        EXPECT_EQ(L.end, f->extentAddress + 2);
        // The partition covers the file's last block but not the closing anchor behind it.
        EXPECT_EQ(GetLe32(L.HeaderBlock(34), 192), f->extentAddress + 1 - 257);  // partition length
        if (iso) {
            EXPECT_EQ(GetLe32(L.HeaderBlock(16), 140), 272u);
        }
    }
}

TEST_F(LayoutTest, SecondSessionAtS12000)
{
    File(nullptr, L"a.txt", 1);
    Selector(ORV_FS_UDF102_BRIDGE);
    // A next writable address other than 0 makes the layout start there. The header is still
    // indexed from 0, so header block 16 lands on disc block 12016.
    disc_->importedNextWritable = 12000;
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, kDvdPlusR), ORV_OK);
    // The checks below still see 12000, because the layout keeps the start in L.base.
    disc_->importedNextWritable = 0;
    EXPECT_EQ(L.base, 12000u);
    EXPECT_EQ(GetLe32(L.HeaderBlock(16), 140), 12272u);                // PVD at 12016 names its tables
    EXPECT_EQ(TagLocation(L.HeaderBlock(256)), 12256u);                // anchor
    EXPECT_EQ(GetLe32(L.HeaderBlock(256), 20), 12032u);
    // The file set descriptor is at disc block 12257, and its tag counts from the partition start:
    // 12257 - 257 = 12000.
    EXPECT_EQ(TagLocation(L.HeaderBlock(257)), 12000u);                // FSD: partition block 12000
    EXPECT_EQ(GetLe32(L.HeaderBlock(34), 188), 257u);                  // partition still starts at 257
    // udfAreaStart counts from the session's start, so the base is added before the partition
    // start is taken off.
    EXPECT_EQ(GetLe32(L.HeaderBlock(257), 404), 12000u + L.udfAreaStart - 257);
}

// Stands in for the medium's old contents. It notes the request and fills each block with a value
// taken from its index, so a test can tell a kept block from a rebuilt one.
class RecordingSource : public BlockSource {
public:
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        firstLba = lba;
        blocks = count;
        for (uint32_t i = 0; i < count; ++i) std::memset(out + i * 2048ull, 0xA0 + static_cast<int>(i % 16), 2048);
        // The buffer is filled even when an error is returned, so a caller has to go by the result
        // and not by the data.
        return fail;
    }
    // The start value ~0u differs from a real request for block 0, which shows whether ReadBlocks
    // was called.
    uint32_t firstLba = ~0u, blocks = 0, fail = ORV_OK;
};

TEST_F(LayoutTest, OverwritableMediumRebuildsTheHeaderOverTheOldOne)
{
    File(nullptr, L"a.txt", 1);
    Selector(ORV_FS_ISO9660_JOLIET);
    disc_->importedNextWritable = 5000;
    RecordingSource source;
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, kDvdPlusRw, &source), ORV_OK);
    EXPECT_EQ(source.firstLba, 0u);
    EXPECT_EQ(source.blocks, 32u);
    // The base is set back by the 19 header blocks, so that index 19, the first block behind the
    // header, falls exactly on 5000.
    EXPECT_EQ(L.base, 5000u - 19);
    EXPECT_EQ(GetLe32(L.HeaderBlock(16), 140), 5000u);  // the path tables start at S
    // Block 25 was read as 0xA0 + 25 % 16 = 0xA9 and lies behind the rebuilt descriptors.
    EXPECT_EQ(L.HeaderBlock(25)[0], 0xA9);              // blocks not rebuilt keep their contents
    EXPECT_TRUE(L.rowArea);

    // A failed read has to reach the caller and the disc's last error, and leave no half-built
    // header.
    source.fail = ORV_ERR_READ_FILE;
    DatadiskLayout failed;
    EXPECT_EQ(Layout(failed, kDvdPlusRw, &source), ORV_ERR_READ_FILE);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_READ_FILE);
    EXPECT_TRUE(failed.header.empty());
    disc_->importedNextWritable = 0;
}

TEST_F(LayoutTest, FileOf4GiB)
{
    File(nullptr, L"big.bin", 5000000000ull);
    Selector(ORV_FS_ISO9660_JOLIET);
    DatadiskLayout L;
    // An ISO9660 extent holds its length in 32 bits, and 5000000000 is above 4294967295; the UDF
    // layout takes the same file.
    EXPECT_EQ(Layout(L, 0), ORV_ERR_FILE_TOO_LARGE);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_FILE_TOO_LARGE);
    Selector(ORV_FS_UDF102);
    DatadiskLayout udf;
    EXPECT_EQ(Layout(udf, 0), ORV_OK);
    // The file needs 2441407 blocks after rounding up, so the end is 259 + 3 + 2441407 + 1 =
    // 2441670.
    EXPECT_EQ(udf.end, 259u + 3 + (5000000000ull + 2047) / 2048 + 1);  // area of 3 blocks, the anchor
}

TEST_F(LayoutTest, EmptyTree)
{
    DatadiskLayout L;
    EXPECT_EQ(Layout(L, 0), ORV_ERR_NOT_FOUND);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NOT_FOUND);
    // The size query has no separate result code: ~0ull marks the failure and the last error gives
    // the cause.
    EXPECT_EQ(MST_GetDatadiskSize(disk_, nullptr), ~0ull);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NOT_FOUND);
}

TEST_F(LayoutTest, Udf250BlockMapOfOneSmallFile)
{
    DatadiskNode* f = File(nullptr, L"a.txt", 1);
    Selector(ORV_FS_UDF250);
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, kDvdPlusR), ORV_OK);
    EXPECT_EQ(L.headerBlocks, 288u);
    EXPECT_EQ(L.metadataBlocks, 32u);
    EXPECT_EQ(L.metadataStart, 320u);
    EXPECT_EQ(f->extentAddress, 352u);
    // The file ends at 353, and 15 blocks of padding bring the next part to 368, a multiple of 16.
    EXPECT_EQ(L.padBlocks, 15u);
    EXPECT_EQ(L.mirrorStart, 400u);
    EXPECT_EQ(L.reserveAt, 496u);
    EXPECT_EQ(L.end, 720u);
    EXPECT_EQ(std::memcmp(L.HeaderBlock(17) + 1, "NSR03", 5), 0);
    // The anchor names the main sequence at byte 20 and the reserve at byte 28.
    EXPECT_EQ(GetLe32(L.HeaderBlock(256), 28), 496u);                 // reserve sequence
    EXPECT_EQ(GetLe32(L.HeaderBlock(34), 188), 288u);                 // physical partition at e
    EXPECT_EQ(GetLe32(L.HeaderBlock(34), 192), 368u + 32 + 32 - 288); // up to the mirror's end
    // Structure index 0 is disc block 288, and index 32 is 320, the start of the metadata.
    EXPECT_EQ(GetLe16(L.StructureBlock(0), 0), 261);                  // metadata file entry
    // The ICB tag starts at byte 16 of the entry and holds the file type at its byte 11; 250 marks
    // the metadata file.
    EXPECT_EQ(L.StructureBlock(0)[16 + 11], 250);
    EXPECT_EQ(GetLe16(L.StructureBlock(32), 0), 256);                 // file set descriptor
    EXPECT_EQ(GetLe16(L.StructureBlock(34), 0), 261);                 // root entry, metadata block 2
    // Tags inside the metadata count from metadataStart: disc block 322 is metadata block 2.
    EXPECT_EQ(TagLocation(L.StructureBlock(34)), 2u);
}

TEST_F(LayoutTest, Udf250BridgeKeepsIsoInsideTheHeader)
{
    File(nullptr, L"a.txt", 1);
    Selector(ORV_FS_UDF250_BRIDGE);
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, kDvdPlusR), ORV_OK);
    EXPECT_EQ(L.headerBlocks, 257u);
    // The ISO9660/Joliet area fills the gap between the anchor at 256 and the partition at 288, so
    // the UDF part ends at the same 720 as without the bridge.
    EXPECT_EQ(L.isoAreaBlocks, 288u - 257);
    EXPECT_EQ(GetLe32(L.HeaderBlock(16), 140), 257u);  // type L table; M at 258
    // The first byte of a path-table record is the length of the directory name, which is 1 for
    // the root.
    EXPECT_EQ(L.HeaderBlock(257)[0], 1);               // the root's path-table record
    EXPECT_EQ(L.HeaderBlock(258)[0], 1);
    EXPECT_EQ(GetLe32(L.HeaderBlock(16), 80), 368u);   // the volume ends with the file data
    EXPECT_EQ(L.end, 720u);
}

TEST_F(LayoutTest, Udf250AreaOf31BlocksGivesM64)
{
    // The names fit into one block of identifiers. With the root entry and 29 file entries that
    // gives 31 blocks; the two descriptor blocks in front make 33, one more than 32 metadata
    // blocks can hold.
    for (int i = 0; i < 29; ++i) File(nullptr, L"f" + std::to_wstring(100 + i) + L".tx", 0);
    Selector(ORV_FS_UDF250);
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, 0), ORV_OK);
    EXPECT_EQ(L.udfAreaBlocks, 31u);
    EXPECT_EQ(L.metadataBlocks, 64u);
}

TEST_F(LayoutTest, SizeQueryMatchesTheSession)
{
    File(nullptr, L"a.txt", 1);
    struct Case {
        const char* name;
        unsigned long selector;
        unsigned long long bytes;
    };
    // Sizes are rounded up to multiples of 16 blocks: 300 becomes 304, and 282 + 150 + 1 = 433
    // becomes 448. 720 is a multiple already.
    const Case cases[] = {
        {"selector 1, no drive: CD run-out, 300 -> 304 blocks", ORV_FS_ISO9660_JOLIET, 304ull * 2048},
        {"selector 3: 282 + 150 run-out + anchor", ORV_FS_UDF102_BRIDGE, 448ull * 2048},
        {"selector 4: the whole 2.50 session", ORV_FS_UDF250, 720ull * 2048},
        {"selector 5", ORV_FS_UDF250_BRIDGE, 720ull * 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selector(c.selector);
        EXPECT_EQ(MST_GetDatadiskSize(disk_, nullptr), c.bytes);
    }
    // The size query and the layout agree on a medium without run-out.
    Selector(ORV_FS_UDF250);
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, kDvdPlusR), ORV_OK);
    // The handle value 1 serves just to be non-null, to contrast with the calls above that pass no
    // drive.
    EXPECT_EQ(MST_GetDatadiskSize(disk_, reinterpret_cast<HDRIVE>(1)), L.end * 2048ull);
    EXPECT_EQ(MST_GetDatadiskSize(nullptr, nullptr), ~0ull);
}

TEST_F(LayoutTest, FilesPlacedInLevelOrderAndIsoOrderNumbersFolders)
{
    // The nodes are added out of name order, so the checks can tell sorted order from the order of
    // adding.
    HDATADISKFILE zeta = Folder(nullptr, L"zeta");
    DatadiskNode* deep = File(zeta, L"deep.txt", 10);
    DatadiskNode* b = File(nullptr, L"b.txt", 10);
    DatadiskNode* a = File(nullptr, L"A.txt", 10);
    HDATADISKFILE alpha = Folder(nullptr, L"alpha");
    Selector(ORV_FS_ISO9660_JOLIET);
    DatadiskLayout L;
    ASSERT_EQ(Layout(L, 0), ORV_OK);
    // Level order: root level in sibling order, then zeta's children.
    EXPECT_LT(a->extentAddress, b->extentAddress);
    EXPECT_LT(b->extentAddress, deep->extentAddress);
    // The root is directory 1. alpha was added last and still comes before zeta, because numbers
    // follow the names.
    EXPECT_EQ(ToNode(alpha)->directoryNumber, 2);
    EXPECT_EQ(ToNode(zeta)->directoryNumber, 3);
    EXPECT_EQ(deep->depth, 3);
}

TEST(LayerJump, FilesAroundTheJump)
{
    // X is the first block behind the jump point on the first layer, Y the block where writing
    // resumes, and last the limit for the data. starts holds the address behind the jump for a
    // split file, otherwise the file's own.
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;
        uint32_t first, X, Y, last;
        bool fits;
        std::vector<uint32_t> starts;
        std::vector<uint64_t> secondSizes;
    };
    // In the first row the second file starts at 102 with 4 blocks: one fits before 103, and the
    // other 3, or 6144 bytes, go to 500, so the next file starts at 503. In the last row 4 blocks
    // from 998 run past 1000; the addresses are still assigned, but the result is false.
    const Case cases[] = {
        {"file across X is split", {4096, 8192, 2048}, 100, 103, 500, 1000, true, {100, 500, 503}, {0, 6144, 0}},
        {"file starting at X moves whole", {4096, 2048, 2048}, 100, 102, 500, 1000, true, {100, 500, 501}, {0, 0, 0}},
        {"zero-length file at X stays, the next moves", {4096, 0, 2048}, 100, 102, 500, 1000, true, {100, 102, 500}, {0, 0, 0}},
        {"no file reaches X", {2048}, 100, 200, 500, 1000, true, {100}, {0}},
        {"behind the jump it no longer fits", {4096, 8192}, 100, 102, 998, 1000, false, {100, 998}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector gets its full size at once, because list keeps pointers into it.
        std::vector<DatadiskNode> nodes(c.sizes.size());
        std::vector<DatadiskNode*> list;
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i] = DatadiskNode{};
            nodes[i].findData.nFileSizeLow = static_cast<DWORD>(c.sizes[i]);
            nodes[i].size = c.sizes[i];
            list.push_back(&nodes[i]);
        }
        EXPECT_EQ(AssignFileExtentsAroundJump(list, c.first, c.X, c.Y, c.last), c.fits);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t start = nodes[i].secondSize ? nodes[i].secondExtentAddress : nodes[i].extentAddress;
            if (nodes[i].secondSize) {
                // Holds for a split file that follows exactly 2 blocks of data, as in the first
                // row.
                EXPECT_EQ(nodes[i].extentAddress, c.first + 2) << i;
            }
            EXPECT_EQ(start, c.starts[i]) << i;
            EXPECT_EQ(nodes[i].secondSize, c.secondSizes[i]) << i;
        }
    }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {
using namespace test;

// The DVD+R DL padding comes before the closing anchor, which is built for the block it lands on.
TEST_F(DatadiskTest, DvdPlusRDlPaddingBeforeTheClosingAnchor)
{
    const std::string dir = disctest::WorkFolder("stream");
    if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
    const std::string source = dir + "\\one.bin";
    ASSERT_TRUE(disctest::WriteWholeFile(source, std::vector<uint8_t>(3000, 0x5A)));
    DatadiskNode* n = ToNode(AddFile(nullptr, L"one.bin"));
    const std::wstring wsource(source.begin(), source.end());
    wcsncpy(n->sourcePath, wsource.c_str(), ORV_MAX_SOURCE_PATH);
    n->findData.nFileSizeLow = 3000;
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_UDF102), ORV_OK);
    // The session starts 400 blocks before 0x40000, so the padding has to fill what the small
    // project leaves free.
    const uint32_t S = 0x40000 - 400;
    disc_->importedNextWritable = S;
    DatadiskLayout L;
    ASSERT_EQ(LayoutDatadisk(disc_, &L, 0x2B, true), ORV_OK);
    disc_->importedNextWritable = 0;
    const std::string out = dir + "\\dl.img";
    // The test owns this handle. It is opened without sharing, so it must be closed before the
    // image can be opened for reading.
    L.file = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(L.file, INVALID_HANDLE_VALUE);
    L.closeMethod = 4;
    StreamState state(nullptr);
    EXPECT_EQ(WriteDataStream(&L, state, LayerJumpRecord{}), ORV_OK);
    CloseHandle(L.file);
    EXPECT_EQ(state.Position(), 400u);  // the session ends at 0x40000
    std::vector<uint8_t> img(400 * 2048);
    HANDLE h = CreateFileA(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    ReadFile(h, img.data(), static_cast<DWORD>(img.size()), &got, nullptr);
    CloseHandle(h);
    ASSERT_EQ(got, img.size());
    // Image block 0 is disc block S, so the anchor in image block 399 has to carry 0x40000 - 1 in
    // its tag.
    const uint8_t* anchor = img.data() + 399 * 2048;
    EXPECT_EQ(GetLe16(anchor, 0), 2);
    EXPECT_EQ(GetLe32(anchor, 12), 0x40000u - 1);
    EXPECT_EQ(GetLe32(anchor, 20), S + 32);
    // The 3000 bytes of 0x5A start at firstFileBlock, which counts from the session's start like
    // the image does.
    EXPECT_EQ(img[(L.firstFileBlock) * 2048], 0x5A);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {
using namespace test;

TEST_F(DatadiskTest, RelayoutForLayerJumpSplitsTheUdfEntry)
{
    const wchar_t* names[] = {L"a.bin", L"b.bin", L"c.bin"};
    DatadiskNode* nodes[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i] = ToNode(AddFile(nullptr, names[i]));
        nodes[i]->findData.nFileSizeLow = 4 * 2048;
    }
    ASSERT_EQ(MST_SetFileSystem(disk_, ORV_FS_UDF102), ORV_OK);
    DatadiskLayout L;
    ASSERT_EQ(LayoutDatadisk(disc_, &L, 0x15, true), ORV_OK);
    const uint32_t bStart = nodes[1]->extentAddress;
    LayerJumpRecord jump;
    jump.layerJump = true;
    // The jump falls one block into b, so 1 of its 4 blocks stays and 3 go to 100000 to 100002; c
    // follows at 100003.
    jump.jumpAddress = bStart + 1;
    jump.layer1Address = 100000;
    jump.lastLba = 200000;
    ASSERT_TRUE(RelayoutForLayerJump(&L, jump));
    EXPECT_EQ(nodes[1]->extentAddress, bStart);
    EXPECT_EQ(nodes[1]->secondExtentAddress, 100000u);
    EXPECT_EQ(nodes[1]->secondSize, 3u * 2048);
    EXPECT_EQ(nodes[2]->extentAddress, 100003u);
    // b's file entry: root entry, the root's identifiers, a, then b.
    const uint8_t* fe = L.StructureBlock(L.udfAreaStart - L.headerBlocks + 3);
    ASSERT_EQ(GetLe16(fe, 0), 261);
    // The allocation descriptors follow the extended attributes, so their offset depends on the
    // attribute length at byte 168.
    const uint32_t ea = GetLe32(fe, 168);
    ASSERT_EQ(GetLe32(fe, 172), 16u);  // two short allocation descriptors
    EXPECT_EQ(GetLe32(fe, 176 + ea), 2048u);
    // Each short descriptor is a length and a position counted from the partition start at 257.
    EXPECT_EQ(GetLe32(fe, 176 + ea + 4), bStart - 257);
    EXPECT_EQ(GetLe32(fe, 176 + ea + 8), 3u * 2048);
    EXPECT_EQ(GetLe32(fe, 176 + ea + 12), 100000u - 257);
    EXPECT_EQ(GetLe32(L.HeaderBlock(34), 192), 200000u - 257);  // partition up to the medium's end

    // c would need 100003 to 100006, which runs past 100004.
    jump.lastLba = 100004;  // the rest behind the jump no longer fits
    EXPECT_FALSE(RelayoutForLayerJump(&L, jump));
}

}  // namespace
}  // namespace orv
