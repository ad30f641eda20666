// The engine's own disc-image files: records written from a model, opened only when every
// field is consistent, and the queries on an open image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "images/copyability.h"
#include "images/disc_image.h"
#include "images/disc_model.h"
#include "orvantix.h"
#include "disc_test_util.h"
#include "work_folder.h"

namespace {

using orv::DiscModel;
using orv::ImageTrackRecord;
using Bytes = std::vector<uint8_t>;

// An audio CD of `tracks` tracks of `length` blocks (exact lengths one block shorter) with
// `cdText` bytes of CD-Text.
DiscModel AudioCopy(int tracks, uint32_t length, uint32_t cdText)
{
    // Blocks run from 0 with a gap of two between tracks, so AudioCopy(12, 4, 1200) starts its
    // tracks at 0, 6, 12 and so on. A length of at least 2 is needed for an image that should
    // open: the second list holds length - 1, and an exact length of 0 is refused.
    DiscModel m;
    m.header.profile = 0x09;
    if (cdText) {
        // The header flag and the section's present mark go together; an image where they disagree
        // is refused. With cdText 0 neither is set.
        m.header.flags |= orv::kImageCdText;
        m.cdText.present = true;
        m.cdText.size = cdText;
        m.cdTextPacks.assign(cdText, 0x8F);
    }
    uint32_t start = 0;
    for (int i = 0; i < tracks; ++i) {
        ImageTrackRecord t;
        t.start = start;
        t.length = length;
        t.sectorSize = 2352;
        t.type = ORV_TRACK_AUDIO;
        t.number = uint16_t(i + 1);
        t.session = 1;
        m.first.push_back(t);
        // The same record goes into the second list with nothing changed but its length. Number,
        // start and type must match the first list, and the exact length may not exceed the first
        // list's.
        t.length = length - 1;
        m.second.push_back(t);
        start += length + 2;
    }
    return m;
}

// A data project imported at `start` on an overwritable medium, with a ROW area of `rowBlocks`.
DiscModel Project(uint32_t start, uint32_t length, uint32_t rowBlocks, uint16_t profile = 0x1A)
{
    // Both lists get the record, but the file of a data project carries one: the header ends at
    // byte 64, and one 61-byte track record brings the data offset to 125 without a ROW section.
    DiscModel m;
    m.header.profile = profile;
    m.header.flags = orv::kImageDataProject;
    // For an image that should open, rowBlocks may not be above start: 5001 ROW blocks with a
    // start of 5000 are refused. Zero leaves out both the flag and the section. The section's size
    // is not set here, as AssignImageOffsets works it out.
    if (rowBlocks) {
        m.header.flags |= orv::kImageRow;
        m.row.present = true;
        m.rowRecord.blocks = rowBlocks;
    }
    ImageTrackRecord t;
    t.start = start;
    t.length = length;
    t.sectorSize = 2048;
    t.type = 1;
    t.number = 1;
    t.session = 1;
    m.first.push_back(t);
    m.second.push_back(t);
    return m;
}

// The records, the sections' data and the tracks' data (each block holds its index), cut or
// padded to the HEADER's file size so that only the field under test lies.
Bytes ImageBytes(const DiscModel& m)
{
    // Call AssignImageOffsets on the model first: the records carry its offsets, and
    // header.fileSize decides where the loop and the final resize below stop.
    Bytes out = orv::EncodeImageRecords(m);
    if (m.cdText.present) out.insert(out.end(), m.cdTextPacks.begin(), m.cdTextPacks.end());
    if (m.row.present) {
        uint8_t count[4];
        // The ROW area opens with its block count as four little-endian bytes, which is why its
        // size is 4 above a multiple of 32768.
        orv::PutLe32(count, m.rowRecord.blocks);
        out.insert(out.end(), count, count + 4);
        // ROW data comes in whole units of 16 blocks, 32768 bytes each. 19 blocks give (19 + 15) /
        // 16 = 2 units, or 65536 bytes; 272 blocks fill exactly 17.
        out.resize(out.size() + size_t(m.rowRecord.blocks + 15) / 16 * 32768, 0xB0);
    }
    // The index runs on from one track to the next and is cut to its low byte, so block 256 would
    // hold 0 again. The size check in the inner loop stops the filling early when a record claims
    // more data than the file size allows.
    uint32_t block = 0;
    for (const ImageTrackRecord& t : m.first)
        for (uint32_t i = 0; i < t.length && out.size() < m.header.fileSize; ++i, ++block)
            out.resize(out.size() + t.sectorSize, uint8_t(block));
    // Makes the length agree with the header even when an edit changed the header or a record, so
    // a refusal comes from the edited field and not from a short or long file.
    out.resize(size_t(m.header.fileSize), 0);
    return out;
}

// googletest builds a new fixture object for each test, so each test constructs its own work
// folder object. Tests write a model's bytes with Write or Open and then go through the CPY_
// functions, as a caller of the library would.
class DiskImageFiles : public ::testing::Test {
protected:
    std::wstring Write(const std::wstring& name, const Bytes& bytes)
    {
        const std::wstring path = work.Path(name);
        // CREATE_ALWAYS replaces the file of an earlier call. Share mode 0 makes this fail while
        // another handle to the same file is open, so an image that holds its file must be closed
        // before the name is written again.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr));
        CloseHandle(h);
        return path;
    }
    // Left for check_disc_images.py.
    void Keep(const char* name, const Bytes& bytes)
    {
        const std::string dir = orv::disctest::WorkFolder("kvi");
        // An empty folder name means there is nowhere to keep the file; the test then goes on
        // without it.
        if (!dir.empty()) {
            EXPECT_TRUE(orv::disctest::WriteWholeFile(dir + "\\" + name, bytes));
        }
    }
    // Each call reuses the name image.kvi, so loops that call it close the previous image first.
    HDISKIMAGE Open(const Bytes& bytes) { return CPY_OpenDiskImage(Write(L"image.kvi", bytes).c_str()); }

    orv::test::WorkFolder work{L"disc_images"};
};

TEST_F(DiskImageFiles, AudioCopyRoundTrip)
{
    DiscModel m = AudioCopy(12, 4, 1200);
    ASSERT_TRUE(orv::AssignImageOffsets(&m));
    // 64 bytes up to the end of the header, 16 for the CD-Text record and 2 * 12 track records of
    // 61 bytes: 64 + 16 + 1464 = 1544. The packs start there, and the first track follows 1200
    // bytes later at 2744.
    EXPECT_EQ(m.header.dataOffset, 1544u);
    EXPECT_EQ(m.cdText.offset, 1544u);
    EXPECT_EQ(m.first[0].dataOffset, 2744u);
    EXPECT_EQ(m.first[1].dataOffset, 2744u + 4 * 2352);
    EXPECT_EQ(m.header.fileSize, 2744u + 12 * 4 * 2352);
    const Bytes bytes = ImageBytes(m);
    Keep("audio_cdtext.kvi", bytes);

    HDISKIMAGE image = Open(bytes);
    ASSERT_NE(image, nullptr);
    // Track index 0 with no output structure asks for the count alone.
    EXPECT_EQ(CPY_GetTrackInformation(image, 0, nullptr), 12);
    _TRACKINFORMATION info;
    // The fill makes fields the call does not write visible: LayerJumpStatus must still be 0xEE
    // afterwards.
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(CPY_GetTrackInformation(image, 3, &info), 12);
    // Third track: two earlier tracks of 4 blocks, each followed by a gap of 2, give 2 * 6 = 12.
    EXPECT_EQ(info.Start, 12u);
    EXPECT_EQ(info.Length, 3u);  // exact, from the second list
    EXPECT_EQ(info.Type, uint32_t(ORV_TRACK_AUDIO));
    EXPECT_EQ(info.TrackNumber, 3);
    EXPECT_EQ(info.SessionNumber, 1);
    EXPECT_EQ(info.LayerJumpStatus, 0xEE);  // left as it was
    // An index past the last track still returns the count, so the return value does not tell
    // whether the index was valid.
    EXPECT_EQ(CPY_GetTrackInformation(image, 13, &info), 12);
    EXPECT_TRUE(CPY_IsCdTextDiskImage(image));
    EXPECT_FALSE(CPY_IsAppendDiskImage(image));
    EXPECT_EQ(CPY_GetMediaDiskImage(image), uint32_t(ORV_MEDIA_CD_R));
    EXPECT_EQ(CPY_CloseMethodDiskImage(image), 0u);
    // 12 * 4 from the first list's lengths; neither the gaps nor the shorter exact lengths count.
    EXPECT_EQ(orv::LookupDiskImage(image)->totalSectors, 48u);
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
    // Closing ends the handle's validity: a second close reports an error, and a query returns 0
    // tracks.
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_GetTrackInformation(image, 1, &info), 0);
}

TEST_F(DiskImageFiles, DataProjectRoundTrip)
{
    DiscModel m = Project(5000, 40, 272);
    ASSERT_TRUE(orv::AssignImageOffsets(&m));
    // 4 bytes of block count plus 272 / 16 = 17 units of 32768 make 557060. The track data follows
    // at 141 + 557060 = 557201.
    EXPECT_EQ(m.row.size, 557060u);
    EXPECT_EQ(m.header.dataOffset, 141u);
    EXPECT_EQ(m.row.offset, 141u);
    EXPECT_EQ(m.first[0].dataOffset, 557201u);
    const Bytes bytes = ImageBytes(m);
    Keep("project_row.kvi", bytes);
    HDISKIMAGE image = Open(bytes);
    ASSERT_NE(image, nullptr);
    _TRACKINFORMATION info = {};
    EXPECT_EQ(CPY_GetTrackInformation(image, 1, &info), 1);
    EXPECT_EQ(info.Start, 5000u);
    EXPECT_EQ(info.Length, 40u);
    EXPECT_EQ(info.Type, 1u);
    EXPECT_EQ(info.TrackNumber, 1);
    EXPECT_EQ(info.SessionNumber, 1);
    EXPECT_EQ(CPY_GetMediaDiskImage(image), uint32_t(ORV_MEDIA_DVD_PLUS_RW));
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);

    // Without an import: profile 0, no medium.
    DiscModel plain = Project(0, 30, 0, 0);
    ASSERT_TRUE(orv::AssignImageOffsets(&plain));
    // 16 bytes less than the 141 above, because the ROW record is gone.
    EXPECT_EQ(plain.header.dataOffset, 125u);
    image = Open(ImageBytes(plain));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CPY_GetMediaDiskImage(image), 0u);
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
}

TEST_F(DiskImageFiles, HeaderFlagQueries)
{
    // Expected answers for each set of header flags. 0x100 gives close method 2 even when 0x200 is
    // set too; 0x200 alone gives 4. The image counts as appendable in the 0x1 row and in none of
    // the others.
    struct {
        uint32_t flags;
        unsigned long closeMethod;
        BOOL appendable;
    } rows[] = {{0x300, 2, FALSE}, {0x200, 4, FALSE}, {0x100, 2, FALSE}, {0x1, 0, TRUE}};
    for (auto& row : rows) {
        SCOPED_TRACE(row.flags);
        DiscModel m = AudioCopy(2, 3, 0);
        m.header.profile = 0x2B;
        // Sector size and type have to change together, and in both lists: audio in 2048-byte
        // sectors and Mode 1 in 2352-byte sectors are each refused in the table of the next test.
        for (auto* list : {&m.first, &m.second})
            for (auto& t : *list) {
                t.sectorSize = 2048;
                t.type = ORV_TRACK_MODE1;
            }
        // Replaces the whole flag word. That loses nothing here, since AudioCopy without CD-Text
        // sets no flag.
        m.header.flags = row.flags;
        ASSERT_TRUE(orv::AssignImageOffsets(&m));
        HDISKIMAGE image = Open(ImageBytes(m));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CPY_CloseMethodDiskImage(image), row.closeMethod);
        EXPECT_EQ(CPY_IsAppendDiskImage(image), row.appendable);
        EXPECT_FALSE(CPY_IsCdTextDiskImage(image));
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
    }
    // The last handle is a real address that no open call returned, so a null check is not enough
    // to turn it down. Close and the copyable status report an error code; the other queries
    // return 0 or FALSE, which an open image can return as well.
    for (HDISKIMAGE bad : {HDISKIMAGE(nullptr), HDISKIMAGE(ORV_INVALID_HANDLE_VALUE), HDISKIMAGE(&rows)}) {
        EXPECT_EQ(CPY_CloseDiskImage(bad), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(CPY_GetTrackInformation(bad, 1, nullptr), 0);
        EXPECT_EQ(CPY_GetMediaDiskImage(bad), 0u);
        EXPECT_FALSE(CPY_IsAppendDiskImage(bad));
        EXPECT_FALSE(CPY_IsCdTextDiskImage(bad));
        EXPECT_EQ(CPY_CloseMethodDiskImage(bad), 0u);
        EXPECT_EQ(CPY_GetCopyableStatusFileToDrive(bad, ORV_MEDIA_CD_R, 1), ORV_ERR_INVALID_HANDLE);
    }
}

// Each row breaks one thing of a good image; none may open.
TEST_F(DiskImageFiles, LyingFilesAreRefused)
{
    using Edit = std::function<void(DiscModel&)>;
    using Patch = std::function<void(Bytes&)>;
    // The edits run in this order: before, then the offsets are assigned, then after, then bytes
    // on the finished file. An edit in before gets offsets that fit it; one in after leaves the
    // offsets as they were unless it moves them itself.
    struct Row {
        const char* name;
        bool project;
        Edit before;  // before the offsets are assigned
        Edit after;   // after: the offsets themselves lie
        Patch bytes;
    };
    // Changes a track in both lists alike; otherwise the image could be refused because the lists
    // differ, and the rule named in the row would go untested.
    auto both = [](DiscModel& m, size_t i, std::function<void(ImageTrackRecord&)> f) {
        f(m.first[i]);
        f(m.second[i]);
    };
    // Byte positions in the patches belong to the 12-track copy with CD-Text: the HEADER tag is at
    // 32 and track records of 61 bytes start at 80, so the second list begins at 80 + 61 * 12 =
    // 812. Edits that resize an area also move what depends on it: one more ROW unit shifts the
    // track data and file size by 32768, and 2352-byte sectors add 40 * 304 bytes.
    const Row rows[] = {
        {"cut by a byte", false, nullptr, nullptr, [](Bytes& b) { b.pop_back(); }},
        {"grown by a byte", false, nullptr, nullptr, [](Bytes& b) { b.push_back(0); }},
        {"bytes 24-31 set", false, nullptr, nullptr, [](Bytes& b) { b[27] = 1; }},
        {"file header text", false, nullptr, nullptr, [](Bytes& b) { b[0] = 'v'; }},
        {"HEADER tag", false, nullptr, nullptr, [](Bytes& b) { b[32] = 'h'; }},
        {"TRACK tag of the second list", false, nullptr, nullptr, [](Bytes& b) { b[80 + 61 * 12] = 't'; }},
        {"no tracks", false, [](DiscModel& m) { m.first.clear(); m.second.clear(); }, nullptr, nullptr},
        {"100 tracks on a CD", false, [](DiscModel& m) {
             // Length 2 keeps the exact length at 1, which is valid, so the track count is what is
             // wrong.
             m = AudioCopy(100, 2, 0); }, nullptr, nullptr},
        {"track number 0 on a CD", false, [&](DiscModel& m) { both(m, 0, [](ImageTrackRecord& t) { t.number = 0; }); }, nullptr, nullptr},
        {"track number 100 on a CD", false, [&](DiscModel& m) { both(m, 11, [](ImageTrackRecord& t) { t.number = 100; }); }, nullptr, nullptr},
        {"track numbers not ascending", false, [&](DiscModel& m) { both(m, 1, [](ImageTrackRecord& t) { t.number = 1; }); }, nullptr, nullptr},
        {"session 0", false, [&](DiscModel& m) { for (size_t i = 0; i < 12; ++i) both(m, i, [](ImageTrackRecord& t) { t.session = 0; }); }, nullptr, nullptr},
        {"sessions going down", false, [&](DiscModel& m) { both(m, 4, [](ImageTrackRecord& t) { t.session = 2; }); }, nullptr, nullptr},
        {"length 0", false, [&](DiscModel& m) { both(m, 3, [](ImageTrackRecord& t) { t.length = 0; }); }, nullptr, nullptr},
        {"start and length past 32 bits", false, [&](DiscModel& m) { both(m, 11, [](ImageTrackRecord& t) { t.start = 0xFFFFFFFEu; }); }, nullptr, nullptr},
        {"tracks overlap", false, [&](DiscModel& m) { both(m, 1, [](ImageTrackRecord& t) { t.start = 3; }); }, nullptr, nullptr},
        {"audio in 2048-byte sectors", false, [&](DiscModel& m) { both(m, 2, [](ImageTrackRecord& t) { t.sectorSize = 2048; }); }, nullptr, nullptr},
        {"Mode 1 in 2352-byte sectors", false, [&](DiscModel& m) { both(m, 2, [](ImageTrackRecord& t) { t.type = ORV_TRACK_MODE1; }); }, nullptr, nullptr},
        {"unknown track type", false, [&](DiscModel& m) { both(m, 2, [](ImageTrackRecord& t) { t.type = 7; }); }, nullptr, nullptr},
        {"exact length above the first list's", false, [](DiscModel& m) { m.second[5].length = m.first[5].length + 1; }, nullptr, nullptr},
        {"exact length 0", false, [](DiscModel& m) { m.second[5].length = 0; }, nullptr, nullptr},
        {"second list names another track", false, [](DiscModel& m) { m.second[5].number = 50; }, nullptr, nullptr},
        {"second list starts elsewhere", false, [](DiscModel& m) { m.second[5].start += 1; }, nullptr, nullptr},
        {"CD-Text above 65,533 bytes", false, [](DiscModel& m) { m.cdText.size = 65534; m.cdTextPacks.resize(65534); }, nullptr, nullptr},
        {"ROW area in a disc copy", false, [](DiscModel& m) { m.header.flags |= orv::kImageRow; m.row.present = true; m.rowRecord.blocks = 1; }, nullptr, nullptr},
        {"data offset off by one", false, nullptr, [](DiscModel& m) { m.header.dataOffset += 1; }, nullptr},
        {"CD-Text offset off by one", false, nullptr, [](DiscModel& m) { m.cdText.offset += 1; }, nullptr},
        {"CD-Text size off by one", false, nullptr, [](DiscModel& m) { m.cdText.size -= 1; }, nullptr},
        {"track data offset off by one", false, nullptr, [](DiscModel& m) { m.first[4].dataOffset += 1; }, nullptr},
        {"last track ends before the file", false, nullptr, [](DiscModel& m) { m.header.fileSize += 2352; }, nullptr},
        {"CD-Text flag without its section", false, nullptr, [](DiscModel& m) { m.header.flags &= ~orv::kImageCdText; }, nullptr},
        {"two tracks in a data project", true, [](DiscModel& m) {
             ImageTrackRecord t = m.first[0];
             // Placed right behind the first track and given the next number, so the two neither
             // overlap nor share a number.
             t.start += t.length;
             t.number = 2;
             m.first.push_back(t);
             m.second.push_back(t); }, nullptr, nullptr},
        {"CD-Text in a data project", true, [](DiscModel& m) {
             // Flag, section and size agree with each other; what is wrong is CD-Text in this kind
             // of image.
             m.header.flags |= orv::kImageCdText; m.cdText.present = true; m.cdText.size = 18; m.cdTextPacks.resize(18); }, nullptr, nullptr},
        {"ROW block count 0", true, [](DiscModel& m) { m.rowRecord.blocks = 0; }, nullptr, nullptr},
        {"ROW block count above the start", true, [](DiscModel& m) { m.rowRecord.blocks = 5001; }, nullptr, nullptr},
        {"ROW size off by a unit", true, nullptr, [](DiscModel& m) { m.row.size += 32768; m.first[0].dataOffset += 32768; m.header.fileSize += 32768; }, nullptr},
        {"ROW offset off by one", true, nullptr, [](DiscModel& m) { m.row.offset += 1; }, nullptr},
        {"ROW flag without its section", true, nullptr, [](DiscModel& m) { m.header.flags &= ~orv::kImageRow; }, nullptr},
        {"data mode 3", true, [](DiscModel& m) { m.first[0].type = 3; }, nullptr, nullptr},
        {"project sector size 2352", true, nullptr, [](DiscModel& m) { m.first[0].sectorSize = 2352; m.header.fileSize += 40u * 304; }, nullptr},
        {"project data offset as a disc copy's", true, nullptr, [](DiscModel& m) { m.header.dataOffset += 61; }, nullptr},
    };
    // The good images open.
    for (bool project : {false, true}) {
        // The same two models the rows start from. If they did not open, the refusals below would
        // prove nothing.
        DiscModel m = project ? Project(5000, 40, 19) : AudioCopy(12, 4, 1200);
        ASSERT_TRUE(orv::AssignImageOffsets(&m));
        HDISKIMAGE image = Open(ImageBytes(m));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DiscModel m = row.project ? Project(5000, 40, 19) : AudioCopy(12, 4, 1200);
        if (row.before) row.before(m);
        // The result is not asserted, because the edit may already have broken the model, for
        // example by removing its tracks.
        orv::AssignImageOffsets(&m);
        if (row.after) row.after(m);
        Bytes bytes = ImageBytes(m);
        if (row.bytes) row.bytes(bytes);
        HDISKIMAGE image = Open(bytes);
        EXPECT_EQ(image, nullptr);
        // Closed even after a failed expectation, so that the next row can write the same file
        // name.
        if (image) CPY_CloseDiskImage(image);
    }
    // Beyond what a test file can hold: lengths summing past 32 bits.
    DiscModel huge = AudioCopy(2, 4, 0);
    huge.header.profile = 0x10;
    // Two tracks of 0x80000000 blocks add up to 2^32, one more than 32 bits hold. Such a file
    // would need about 8 TiB, so the model is checked directly and nothing is written.
    for (auto* list : {&huge.first, &huge.second}) {
        (*list)[0] = {0, 0x80000000u, 2048, ORV_TRACK_MODE1, 1, 1};
        (*list)[1] = {0x80000000u, 0x80000000u, 2048, ORV_TRACK_MODE1, 2, 1};
    }
    ASSERT_TRUE(orv::AssignImageOffsets(&huge));
    EXPECT_FALSE(orv::ImageModelConsistent(huge, huge.header.fileSize, 0));
    // One block less makes the total 0xFFFFFFFF, which still fits and must be accepted. The
    // offsets are assigned again because the file size depends on the lengths.
    huge.first[1].length = huge.second[1].length = 0x7FFFFFFFu;
    ASSERT_TRUE(orv::AssignImageOffsets(&huge));
    EXPECT_TRUE(orv::ImageModelConsistent(huge, huge.header.fileSize, 0));
}

TEST_F(DiskImageFiles, OpenRefusesBadNamesAndMissingFiles)
{
    DiscModel m = AudioCopy(1, 2, 0);
    ASSERT_TRUE(orv::AssignImageOffsets(&m));
    // This file has to exist before the name with the question mark is tried: as a wildcard,
    // go?d.kvi would match it, and the open must still fail.
    Write(L"good.kvi", ImageBytes(m));
    EXPECT_EQ(CPY_OpenDiskImage(nullptr), nullptr);
    EXPECT_EQ(CPY_OpenDiskImage(work.Path(L"missing.kvi").c_str()), nullptr);
    EXPECT_EQ(CPY_OpenDiskImage(work.Path(L"go?d.kvi").c_str()), nullptr);
    EXPECT_EQ(CPY_OpenDiskImage(work.Root().c_str()), nullptr);  // a folder
    HDISKIMAGE image = CPY_OpenDiskImage(work.Path(L"good.kvi").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
}

// Random byte changes of good images (fixed seed): whatever opens answers every query.
TEST_F(DiskImageFiles, MutatedImagesThatOpenAnswerEveryQuery)
{
    // The standard fixes the mt19937 sequence, so a failing round comes back on the next run.
    // Adding or removing a random() call changes all the rounds after it.
    std::mt19937 random(20261217);
    int opened = 0, tried = 0;
    for (bool project : {false, true}) {
        DiscModel m = project ? Project(40, 6, 19) : AudioCopy(5, 3, 36);
        ASSERT_TRUE(orv::AssignImageOffsets(&m));
        const Bytes good = ImageBytes(m);
        // The range goes 8 bytes past the records. In the project image that takes in the ROW
        // block count, which ImageBytes writes directly behind them.
        const size_t records = size_t(orv::ImageRecordsEnd(m)) + 8;
        for (int round = 0; round < 150; ++round, ++tried) {
            Bytes bytes = good;
            const int changes = 1 + int(random() % 3);
            for (int c = 0; c < changes; ++c) {
                // Mostly the records, where the lies matter.
                const size_t at = random() % 4 ? random() % records : random() % bytes.size();
                // Three times in four the byte gets a random value, otherwise one of its bits is
                // flipped. The random value can equal the old one, so a round may leave the image
                // unchanged.
                bytes[at] = uint8_t(random() % 4 ? random() : bytes[at] ^ (1u << (random() % 8)));
            }
            HDISKIMAGE image = Open(bytes);
            if (!image) continue;
            ++opened;
            _TRACKINFORMATION info;
            const unsigned short n = CPY_GetTrackInformation(image, 0, nullptr);
            // Goes from index 0 to one past the last track, so both ends outside the valid range
            // are asked for too.
            for (unsigned short t = 0; t <= n + 1; ++t) CPY_GetTrackInformation(image, t, &info);
            CPY_GetMediaDiskImage(image);
            CPY_IsAppendDiskImage(image);
            CPY_IsCdTextDiskImage(image);
            CPY_CloseMethodDiskImage(image);
            for (unsigned long mode = 0; mode <= 4; ++mode)
                CPY_GetCopyableStatusFileToDrive(image, ORV_MEDIA_CD_R, mode);
            EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
        }
    }
    // Changes to data bytes and to fields nobody checks still open.
    EXPECT_GT(opened, 0);
    // Together with the check above, this shows the rounds reach both outcomes: if all 300 images
    // opened, the changes would not be testing the refusals.
    EXPECT_LT(opened, tried);
}

}  // namespace
