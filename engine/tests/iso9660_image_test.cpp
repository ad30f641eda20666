// A small bootable ISO9660/Joliet image put together from the builders, for the outside readers
// of check_iso_image.py (pycdlib, isoinfo, dumpet) to open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc_test_util.h"
#include "filesystems/iso9660_structures.h"

namespace orv {
namespace {
using namespace disctest;

// The ISO9660 and Joliet trees have separate path tables and directories, but both point at the
// same two file blocks, so the data is stored once.
TEST(IsoImage, WriteImageForOutsideReaders)
{
    const std::string dir = WorkFolder("iso9660");
    // Without a work folder there is nowhere to leave the image, so the test skips and does not
    // fail.
    if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
    const DiscLocale loc = Locale1252();
    const IsoDate now = IsoDateFromLocalTime(MakeSystemTime(2026, 12, 16, 12, 0, 0, 0), loc);
    const IsoDate fileDate = IsoDateFromFileTime(FileTimeUtc(2024, 2, 29, 10, 11, 12), loc);

    // The order is the disc layout in 2048-byte blocks, with kPvd at 16 and kEnd at 32. Blocks 0
    // to 15 stay zero. The four descriptors must be consecutive and end with the terminator, each
    // M table must follow its L table, and each Docs folder its root, because the code below
    // counts on these neighbours.
    enum : uint32_t { kPvd = 16, kBoot, kSvd, kTerm, kIsoL, kIsoM, kIsoRoot, kIsoDocs, kJolL, kJolM, kJolRoot, kJolDocs,
                      kCatalog, kBootImage, kReadme, kDocument, kEnd };
    std::vector<uint8_t> image(kEnd * 2048, 0);
    auto block = [&](uint32_t n) { return image.data() + n * 2048; };

    const std::string readme = "hello from the iso9660 builders\n";
    const std::string document = "a file in a folder, found through Joliet and ISO9660\n";
    std::copy(readme.begin(), readme.end(), block(kReadme));
    std::copy(document.begin(), document.end(), block(kDocument));
    for (int i = 0; i < 2048; ++i) block(kBootImage)[i] = static_cast<uint8_t>(i);

    // Root: "readme.txt", folder "Docs"; Docs: "Long Document Name.docx".
    const ShortNameInput rootIn[] = {{L"readme.txt", false}, {L"Docs", true}};
    const std::vector<ShortNameResult> rootNames = MakeSiblingShortNames(rootIn, 2, loc);
    const ShortNameInput docsIn[] = {{L"Long Document Name.docx", false}};
    const std::vector<ShortNameResult> docsNames = MakeSiblingShortNames(docsIn, 1, loc);
    ASSERT_EQ(rootNames[0].shortName, L"README.TXT");
    ASSERT_EQ(rootNames[1].shortName, L"DOCS");
    ASSERT_EQ(docsNames[0].shortName, L"LONG_DOC.DOC");

    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "joliet" : "iso9660");
        const IsoDirFlags flags{joliet, true};
        const uint32_t rootExtent = joliet ? kJolRoot : kIsoRoot, docsExtent = joliet ? kJolDocs : kIsoDocs;
        const std::wstring docsName = joliet ? L"Docs" : rootNames[1].shortName;
        const std::wstring readmeName = joliet ? L"readme.txt" : rootNames[0].shortName;
        const std::wstring docName = joliet ? L"Long Document Name.docx" : docsNames[0].shortName;

        // ISO9660 lists folders before their children sorted by short name; Joliet keeps the tree's order.
        std::vector<IsoListNode> nodes(3);
        // Indexes 0 and 1 swap between the passes, but the folder comes before its child at index
        // 2 either way; docs is the parent index that the child refers to.
        const int docs = joliet ? 1 : 0, file = joliet ? 0 : 1;
        nodes[docs] = IsoListNode{docsName, true, -1, 0, 0, fileDate};
        nodes[file] = IsoListNode{readmeName, false, -1, readme.size(), kReadme, fileDate};
        nodes[2] = IsoListNode{docName, false, docs, document.size(), kDocument, fileDate};
        IsoDirExtent root;
        std::vector<IsoDirExtent> dirs;
        // Extents from this call count from the root directory: root is 0 and Docs is 1, so the
        // absolute block is rootExtent + 1.
        ASSERT_EQ(AssignDirectoryExtents(nodes.data(), 3, flags, loc, &root, &dirs), 2u * 2048);
        ASSERT_EQ(rootExtent + dirs[docs].extent, docsExtent);
        const uint32_t rootUsed = root.usedBytes;
        ASSERT_EQ(WriteDirectories(block(rootExtent), rootExtent, nodes.data(), 3, root, dirs, now, true, flags, loc),
                  2u * 2048);

        // The root is not in this list; a parent of -1 means it, and its extent is passed
        // separately.
        const IsoPathFolder folders[] = {{docsName, docsExtent, -1}};
        const uint32_t tableL = joliet ? kJolL : kIsoL;
        const uint32_t tableSize = WritePathTables(block(tableL), block(tableL + 1), rootExtent, folders, 1, joliet, loc);
        ASSERT_EQ(tableSize, PathTableSize(folders, 1, joliet, loc));

        IsoVolumeValues v;
        v.volumeSpaceSize = kEnd;
        v.label = L"Builder Test";
        v.pathTableL = tableL;
        v.pathTableSize = tableSize;
        v.rootUsedBytes = rootUsed;
        v.now = now;
        ASSERT_EQ(joliet ? WriteJolietSvd(block(kSvd), v, loc) : WriteIsoPvd(block(kPvd), v, loc), 1);
    }
    ASSERT_EQ(WriteBootRecord(block(kBoot), kCatalog), 1);
    ASSERT_EQ(WriteVdTerminator(block(kTerm)), 1);
    // Media type 0 is no emulation. Four 512-byte sectors are 2048 bytes, exactly the one block of
    // the boot image, loaded at segment 07C0h.
    ASSERT_EQ(WriteBootCatalog(block(kCatalog), kBootImage, 0, 0x07C0, 4), 1);

    ASSERT_TRUE(WriteWholeFile(dir + "\\builders.iso", image));
}

}  // namespace
}  // namespace orv
