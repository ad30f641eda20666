// Small UDF 1.02 and 2.50 images put together from the builders, for check_udf_images.py: it walks
// them with its own reader (tags checked with an independent CRC-16) and opens them with udfinfo
// and 7z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datadisc/datadisk.h"
#include "disc_test_util.h"
#include "filesystems/fs_reader.h"
#include "filesystems/udf_structures.h"

namespace orv {
namespace {
using namespace disctest;

// File contents: the name (UTF-8 as the checker writes it) and "|" repeated to the size.
std::vector<uint8_t> Contents(const std::wstring& name, uint64_t size)
{
    // The first call only asks for the UTF-8 length and the second converts into a buffer of that
    // size. The explicit name length keeps a terminating zero out of the result.
    const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    std::string unit(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), &unit[0], n, nullptr, nullptr);
    // The added character also keeps the unit from being empty, so the modulo below never divides
    // by zero. For readme.txt the unit has 11 bytes: 100 bytes are nine whole units and one "r".
    unit += "|";
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return out;
}

// The file tree both images share, in the index-linked form the UDF builders take. The three
// index-parallel lists (names, sizes, next) must stay in step. The tree member points into this
// object's nodes, so a copied ImageTree would still refer to the original's.
struct ImageTree {
    std::vector<std::wstring> names = {L"readme.txt", L"Docs", L"Long Document Name.docx", L"hidden.txt",
                                       L"empty.txt", L"\u65E5\u672C\u8A9E.txt", L"split.bin", L"Sub"};
    std::vector<UdfTreeNode> nodes = std::vector<UdfTreeNode>(8);
    UdfTree tree;

    ImageTree()
    {
        const uint64_t sizes[] = {100, 0, 3000, 10, 0, 5, 3 * 2048 - 100, 0};
        // Index of the next entry in the same folder, -1 at the end. The root chain is 0, 1, 6, 7
        // (readme.txt, Docs, split.bin, Sub); the children of Docs are 2, 3, 4, 5.
        const int next[] = {1, 6, 3, 4, 5, -1, 7, -1};
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].name = names[i];
            nodes[i].size = sizes[i];
            nodes[i].nextSibling = next[i];
            nodes[i].lastWrite = FileTimeUtc(2023, 11, 5, 8, 9, 10);
        }
        nodes[1].folder = nodes[7].folder = true;
        nodes[1].firstChild = 2;
        nodes[3].hidden = true;
        tree.nodes = nodes.data();
        tree.count = nodes.size();
        tree.rootFirstChild = 0;
    }

    // Places the files from absolute block `first` (split.bin's second part one block further on,
    // as behind a layer jump), copies their contents into the image and gives partition blocks
    // (absolute - partitionStart) to the tree; returns the first block after the data.
    uint32_t PlaceFiles(std::vector<uint8_t>& image, uint32_t first, uint32_t partitionStart)
    {
        uint32_t next = first;
        for (size_t i = 0; i < nodes.size(); ++i) {
            UdfTreeNode& n = nodes[i];
            if (n.folder) continue;
            const std::vector<uint8_t> data = Contents(names[i], n.size);
            // Rounded up to whole blocks: 100 bytes take 1, an empty file 0, and the 6044 bytes of
            // split.bin 3.
            const uint32_t blocks = static_cast<uint32_t>((n.size + 2047) / 2048);
            // The 2 spare blocks cover split.bin, whose skipped block pushes its last data one
            // block beyond the plain count. Without them the second copy could run past the end of
            // the image.
            if (image.size() < (next + blocks + 2) * 2048ull) image.resize((next + blocks + 2) * 2048ull, 0);
            n.extent = n.size ? next - partitionStart : 0;
            if (names[i] == L"split.bin") {
                // The first part is one full block, leaving 6044 - 2048 = 3996 bytes for the
                // second. That part starts at next + 2, so block next + 1 stays unused, and the
                // file takes 4 blocks in all.
                n.secondSize = n.size - 2048;
                n.secondExtent = next + 2 - partitionStart;
                std::copy(data.begin(), data.begin() + 2048, image.begin() + next * 2048ull);
                std::copy(data.begin() + 2048, data.end(), image.begin() + (next + 2) * 2048ull);
                next += blocks + 1;
            } else {
                std::copy(data.begin(), data.end(), image.begin() + next * 2048ull);
                next += blocks;
            }
        }
        return next;
    }
};

UdfVolumeValues ImageVolume(UdfRevision r)
{
    UdfVolumeValues v;
    v.revision = r;
    v.label = L"Builder Test";
    // A fixed time instead of the clock, so repeated runs give the volume the same timestamps.
    const SYSTEMTIME now = MakeSystemTime(2026, 12, 16, 12, 0, 0, 250);
    v.now = UdfTimestampFromLocalTime(now, Locale1252());
    SystemTimeToFileTime(&now, &v.nowFileTime);
    return v;
}

// Returns block n, growing the image with zeros when it is too short. Only this one block is
// guaranteed to exist, so writers of several blocks need the image sized beforehand, and a later
// growth invalidates the pointer.
uint8_t* Block(std::vector<uint8_t>& image, uint32_t n)
{
    if (image.size() < (n + 1) * 2048ull) image.resize((n + 1) * 2048ull, 0);
    return image.data() + n * 2048ull;
}

// UDF 1.02 alone: recognition sequence at 16, sequences at 32 and 48, integrity at 64, anchor at
// 256, partition from 257 with the file set, its terminator and the tree's area.
std::vector<uint8_t> Udf102Image()
{
    ImageTree t;
    const UdfVolumeValues v = ImageVolume(UdfRevision::v102);
    const uint32_t areaBlocks = UdfAreaBlocks(t.tree);
    std::vector<uint8_t> image(259 * 2048, 0);
    // Files go in before the tree's area is written, since the area records their extents. The
    // area's size is needed first, because the data starts right behind it.
    const uint32_t dataEnd = t.PlaceFiles(image, 259 + areaBlocks, 257);
    const uint32_t end = dataEnd;  // the closing anchor's block
    image.resize((end + 1) * 2048ull, 0);

    UdfAreaValues a;
    a.revision = UdfRevision::v102;
    // Block within the partition: the file set takes 0 and its terminator 1, so the area begins at
    // 2, which is absolute block 259.
    a.rootLocation = 2;
    a.now = v.now;
    a.locale = Locale1252();
    EXPECT_EQ(WriteUdfArea(Block(image, 259), areaBlocks, t.tree, a), areaBlocks);

    WriteUdfVrs(Block(image, 16), UdfRevision::v102);
    UdfSequenceValues s;
    s.partitionStart = 257;
    // The partition stops before the closing anchor, which sits in the block just after it.
    s.partitionLength = end - 257;
    s.fileSetBlock = 0;
    s.integrityLocation = 64;
    WriteUdfVolumeDescriptorSequence(Block(image, 32), 32, v, s);
    WriteUdfVolumeDescriptorSequence(Block(image, 48), 48, v, s);
    const UdfCounts counts = CountFilesAndFolders(t.tree);
    WriteUdfLvid(Block(image, 64), 64, v, UdfIntegrityValues{s.partitionLength, 0, counts.files, counts.directories});
    WriteUdfTd(Block(image, 65), 65, UdfRevision::v102);
    WriteUdfAvdp(Block(image, 256), 256, UdfRevision::v102, 32, 48);
    // Written at absolute block 257 but given location 0, as descriptors inside the partition are
    // numbered from its start; those outside it get their absolute block.
    WriteUdfFsd(Block(image, 257), 0, v, 2);
    WriteUdfTd(Block(image, 258), 1, UdfRevision::v102);
    WriteUdfAvdp(Block(image, end), end, UdfRevision::v102, 32, 48);
    return image;
}

// UDF 2.50 alone: physical partition from e = 288, metadata file there, metadata partition at
// 320 (M blocks), the files, then the mirror at m, the reserve sequence and the closing anchors.
std::vector<uint8_t> Udf250Image()
{
    ImageTree t;
    const UdfVolumeValues v = ImageVolume(UdfRevision::v250);
    const uint32_t e = 288;
    const uint32_t areaBlocks = UdfAreaBlocks(t.tree);
    // The area plus the file set and its terminator, rounded up to a multiple of 32: 30 area
    // blocks give 32, 31 give 64.
    const uint32_t M = (areaBlocks + 33) / 32 * 32;
    std::vector<uint8_t> image(e * 2048, 0);
    const uint32_t dataEnd = t.PlaceFiles(image, e + 32 + M, e);
    // Rounded up to a multiple of 16. The files take 9 blocks including the gap in split.bin, so
    // with M = 32 they end at 361, m is 368 and the image has 720 blocks.
    const uint32_t m = (dataEnd + 15) / 16 * 16;
    const uint32_t total = m + M + 320;
    image.resize(total * 2048ull, 0);

    UdfUniqueIdCounter ids(17);
    UdfAreaValues a;
    a.revision = UdfRevision::v250;
    a.rootLocation = 2;
    a.now = v.now;
    a.locale = Locale1252();
    a.uniqueIds = &ids;
    // This pointer stays in use while further blocks are fetched. That works because the image
    // already has its full size, so Block does not reallocate it.
    uint8_t* meta = Block(image, e + 32);
    WriteUdfFsd(meta, 0, v, 2);
    WriteUdfTd(meta + 2048, 1, UdfRevision::v250);
    EXPECT_EQ(WriteUdfArea(meta + 2 * 2048, M - 2, t.tree, a), areaBlocks);
    WriteUdfMetadataFileEntry(Block(image, e), 0, kUdfFileTypeMetadata, 32, M, v.now);
    WriteUdfMetadataFileEntry(Block(image, m), m - e, kUdfFileTypeMetadataMirror, m + 32 - e, M, v.now);
    // Copied after the metadata is complete. The same bytes serve as the mirror because the
    // descriptors carry locations within the metadata partition, not their place in the image.
    std::copy(meta, meta + M * 2048ull, Block(image, m + 32));

    WriteUdfVrs(Block(image, 16), UdfRevision::v250);
    UdfSequenceValues s;
    s.partitionStart = e;
    // Reaches to the end of the mirror's content, which starts at m + 32 and is M blocks long; the
    // later anchors and the reserve sequence lie outside.
    s.partitionLength = m + M + 32 - e;
    s.fileSetBlock = 0;
    s.integrityLocation = 64;
    s.metadata = UdfMetadataMap{0, m - e};
    WriteUdfVolumeDescriptorSequence(Block(image, 32), 32, v, s);
    WriteUdfVolumeDescriptorSequence(Block(image, m + M + 96), m + M + 96, v, s);
    const UdfCounts counts = CountFilesAndFolders(t.tree);
    WriteUdfLvid(Block(image, 64), 64, v, UdfIntegrityValues{s.partitionLength, M, counts.files, counts.directories});
    WriteUdfTd(Block(image, 65), 65, UdfRevision::v250);
    // One anchor at 256, one at 63 blocks past the mirror's M-block span and one in the last
    // block, m + M + 319; each points to both descriptor sequences.
    for (uint32_t at : {256u, m + M + 63, m + M + 319})
        WriteUdfAvdp(Block(image, at), at, UdfRevision::v250, 32, m + M + 96);
    return image;
}

TEST(UdfImage, WriteImagesForOutsideReaders)
{
    const std::string dir = WorkFolder("udf");
    // Without a work folder there is nowhere to leave the images for the outside checker, so the
    // test is skipped, not failed.
    if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
    ASSERT_TRUE(WriteWholeFile(dir + "\\udf102.img", Udf102Image()));
    ASSERT_TRUE(WriteWholeFile(dir + "\\udf250.img", Udf250Image()));
}

class ImageSource : public BlockSource {
public:
    explicit ImageSource(std::vector<uint8_t> d) : data(std::move(d)) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        // Widened to 64 bits before adding and multiplying, so a huge address cannot wrap and
        // pass. A request that goes past the end fails as a whole, with nothing copied.
        if ((uint64_t(lba) + count) * 2048 > data.size()) return ORV_ERR_READ_FILE;
        std::memcpy(out, data.data() + size_t(lba) * 2048, size_t(count) * 2048);
        return ORV_OK;
    }
    std::vector<uint8_t> data;
};

// The file-system reader gives back the tree the images were made from.
TEST(UdfImage, ImagesReadBackThroughTheFileSystemReader)
{
    struct Case { const char* name; std::vector<uint8_t> (*image)(); uint32_t bits; uint32_t infoFlags; };
    const Case cases[] = {{"1.02", Udf102Image, 4, ORV_FSINFO_UDF}, {"2.50", Udf250Image, 8, ORV_FSINFO_UDF250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSource source(c.image());
        _FILESYSTEMINFORMATION info{};
        ASSERT_EQ(ORV_OK, ReadFileSystemInformation(source, 0, &info));
        EXPECT_EQ(c.infoFlags, info.Flags);

        Datadisk* disc = CreateDatadisk();
        ASSERT_EQ(ORV_OK, ImportSessionFromSource(disc, source, 0, nullptr, nullptr));
        EXPECT_EQ(c.bits, disc->fileSystemBits);
        // The eight entries of ImageTree, folders included; the root itself is not counted.
        EXPECT_EQ(8u, LiveNodeCount(disc));
        DatadiskNode* docs = FindChildNode(disc, nullptr, L"Docs");
        ASSERT_NE(nullptr, docs);
        struct Want { DatadiskNode* parent; const wchar_t* name; uint64_t size; };
        const Want wants[] = {{nullptr, L"readme.txt", 100}, {docs, L"Long Document Name.docx", 3000},
                              {docs, L"hidden.txt", 10}, {docs, L"empty.txt", 0},
                              {docs, L"\u65E5\u672C\u8A9E.txt", 5}};
        for (const Want& w : wants) {
            DatadiskNode* n = FindChildNode(disc, w.parent, w.name);
            ASSERT_NE(nullptr, n);
            EXPECT_EQ(w.size, n->size);
            if (w.size) {
                // The imported address is an absolute block, unlike the partition-relative extents
                // given to the builders, so it indexes the image directly. The bound is checked
                // before the read.
                ASSERT_LE(uint64_t(n->extentAddress) * 2048 + w.size, source.data.size());
                // The contents begin with the file's own name, so the first byte shows that the
                // extent leads to the right file. 0xE6 is the first UTF-8 byte of U+65E5; the
                // empty file has no byte to check.
                EXPECT_EQ(uint8_t(w.name[0] < 0x80 ? w.name[0] : 0xE6), source.data[size_t(n->extentAddress) * 2048]);
            }
        }
        // split.bin: 2048 bytes, a gap of one block, then the rest.
        DatadiskNode* split = FindChildNode(disc, nullptr, L"split.bin");
        ASSERT_NE(nullptr, split);
        EXPECT_EQ(2048u, split->size);
        EXPECT_EQ(3u * 2048 - 100 - 2048, split->secondSize);
        // One block of data and one skipped block lie between the two starts, so the second part
        // must keep its own address instead of being taken as contiguous.
        EXPECT_EQ(split->extentAddress + 2, split->secondExtentAddress);
        EXPECT_TRUE(FindChildNode(disc, nullptr, L"Sub")->IsFolder());
        DestroyDatadisk(disc);
    }
}

}  // namespace
}  // namespace orv
