// A small bootable ISO9660/Joliet image put together from the builders, for the outside readers
// of check_iso_image.py (pycdlib, isoinfo, dumpet) to open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc_test_util.h"
#include "iso9660_structures.h"

namespace orv {
namespace {
using namespace disctest;

TEST(IsoImage, WriteImageForOutsideReaders)
{
    const std::string dir = WorkFolder("iso9660");
    if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
    const DiscLocale loc = Locale1252();
    const IsoDate now = IsoDateFromLocalTime(MakeSystemTime(2026, 12, 16, 12, 0, 0, 0), loc);
    const IsoDate fileDate = IsoDateFromFileTime(FileTimeUtc(2024, 2, 29, 10, 11, 12), loc);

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
        // ISO9660 order sorts by short name (DOCS first); Joliet keeps the tree's order.
        const std::wstring docsName = joliet ? L"Docs" : rootNames[1].shortName;
        const std::wstring readmeName = joliet ? L"readme.txt" : rootNames[0].shortName;
        const std::wstring docName = joliet ? L"Long Document Name.docx" : docsNames[0].shortName;

        const IsoDirChild docsChildren[] = {{docName, false, kDocument, document.size(), fileDate}};
        uint32_t docsUsed = 0;
        DirectorySize(docsChildren, 1, flags, loc, &docsUsed);
        IsoDirChild rootChildren[2];
        rootChildren[joliet ? 1 : 0] = IsoDirChild{docsName, true, docsExtent, docsUsed, fileDate};
        rootChildren[joliet ? 0 : 1] = IsoDirChild{readmeName, false, kReadme, readme.size(), fileDate};
        uint32_t rootUsed = 0;
        ASSERT_EQ(DirectorySize(rootChildren, 2, flags, loc, &rootUsed), 2048u);

        IsoDirectory root;
        root.extent = root.parentExtent = rootExtent;
        root.usedBytes = root.parentUsedBytes = rootUsed;
        root.date = root.parentDate = now;
        root.children = rootChildren;
        root.childCount = 2;
        EXPECT_EQ(WriteDirectoryRecords(block(rootExtent), root, flags, loc), rootUsed);
        IsoDirectory docs;
        docs.extent = docsExtent;
        docs.usedBytes = docsUsed;
        docs.date = fileDate;
        docs.parentExtent = rootExtent;
        docs.parentUsedBytes = rootUsed;
        docs.parentDate = now;
        docs.children = docsChildren;
        docs.childCount = 1;
        EXPECT_EQ(WriteDirectoryRecords(block(docsExtent), docs, flags, loc), docsUsed);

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
    ASSERT_EQ(WriteBootCatalog(block(kCatalog), kBootImage, 0, 0x07C0, 4), 1);

    ASSERT_TRUE(WriteWholeFile(dir + "\\builders.iso", image));
}

}  // namespace
}  // namespace orv
