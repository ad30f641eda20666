// Images of the engine's own format written onto discs of the virtual drive: the copy
// dispatch's refusals, DVD copies whose tracks keep their addresses, and data-project images
// tied to the address they were made for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "disc_test_util.h"
#include "images/disc_model.h"
#include "progress/progress.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using namespace orv;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

// Builds small disc images in the engine's own format, writes them onto virtual discs through the
// CPY_ calls and compares what arrived with what the image held. Block contents are computed from
// disc addresses, so a block's place on the target can be checked without keeping a copy of the
// data. Each test puts a fresh drive and disc in place with Use, then an image with Open, and then
// starts the write; ExpectBlocks and the drive's command log give the verdict. The fixture owns
// the drive and image handles, and closing a drive also reports the protocol violations it noted.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The i * 7 term repeats after 256 bytes, so i >> 8 is added to make the 256-byte stretches of a
// block differ: for block 1, byte 0 is 13 and byte 256 is 14. Blocks whose addresses differ by a
// multiple of 256 have equal contents.
uint8_t DataByte(uint32_t lba, size_t i) { return uint8_t(lba * 13 + i * 7 + (i >> 8)); }

// An image file of the model: its records, ROW data of `rowBlocks` blocks, and every track's
// blocks filled from their addresses.
bool WriteImage(const std::wstring& path, DiscModel m, uint32_t rowBlocks = 0)
{
    // These fields have to be set before AssignImageOffsets lays the file out, because the ROW
    // area takes room in it. The model is passed by value, so the caller's copy keeps neither them
    // nor the offsets.
    if (rowBlocks) {
        m.header.flags |= kImageRow;
        m.row.present = true;
        m.rowRecord.blocks = rowBlocks;
    }
    if (!AssignImageOffsets(&m)) return false;
    std::vector<uint8_t> bytes = EncodeImageRecords(m);
    if (rowBlocks) {
        // The ROW area is a filler of 0xA5 with its block count in the first four bytes, low byte
        // first. It goes between the records and the track data.
        std::vector<uint8_t> row(size_t(m.row.size), 0xA5);
        PutLe32(row.data(), rowBlocks);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    // Track data follows in the order of m.first without padding. The pattern depends on t.start +
    // b, the disc address, and not on the position in the file, so tracks with a gap between them
    // on disc still lie back to back here.
    for (const ImageTrackRecord& t : m.first)
        for (uint32_t b = 0; b < t.length; ++b)
            for (size_t i = 0; i < t.sectorSize; ++i) bytes.push_back(DataByte(t.start + b, i));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(h);
    // A short write counts as a failure too, so that a truncated image is not handed to a test.
    return ok && put == bytes.size();
}

ImageTrackRecord Dvd(uint32_t start, uint32_t length, uint16_t number, uint16_t session)
{
    ImageTrackRecord t;
    t.start = start;
    t.length = length;
    t.sectorSize = 2048;
    t.type = ORV_TRACK_MODE1;
    t.number = number;
    t.session = session;
    return t;
}

// Both track lists get the same records, which describes a plain disc copy; without
// kImageDataProject in the flags it is not tied to one start address.
DiscModel CopyModel(uint16_t profile, std::vector<ImageTrackRecord> tracks, uint32_t flags = 0)
{
    DiscModel m;
    m.header.profile = profile;
    m.header.flags = flags;
    m.first = tracks;
    m.second = tracks;
    return m;
}

// The start is the address the project was laid out for. The profile stays 0x1A although the tests
// write these images onto DVD+R, so the accepted rows also show that the two need not match.
DiscModel ProjectModel(uint32_t start, uint32_t length)
{
    DiscModel m;
    m.header.profile = 0x1A;
    m.header.flags = kImageDataProject;
    ImageTrackRecord t = Dvd(start, length, 1, 1);
    m.first = {t};
    m.second = {t};
    return m;
}

class ImageWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs; that is why the handles
        // and the drive are checked for null there.
        const std::string dir = disctest::WorkFolder("image_write");
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
    }
    void TearDown() override
    {
        if (image) {
            EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
        }
        Close();
    }
    // Runs for the previous drive when Use replaces it and for the last one in TearDown. The
    // violations are read after the handle is closed, so commands sent by the close itself are
    // covered as well.
    void Close()
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        if (drive)
            for (const std::string& v : drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
    }
    // Every call adds a new drive under the next letter, so a row of a table never meets the state
    // that an earlier row left in its drive.
    void Use(DriveConfig config, vdrive::Disc disc)
    {
        Close();
        drive = sys.AddDrive(letter, std::move(config));
        drive->Insert(std::move(disc));
        // Drive numbers count from 1 for A:, so the first drive, D:, is 'D' - 'A' + 1 = 4.
        h = DRV_OpenDrive(letter - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // A newly inserted disc may first answer that it is not ready or has changed. Up to 20
        // tries take up such answers before the test sends its own commands.
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        ++letter;
    }
    void Open(const wchar_t* name, const DiscModel& m, uint32_t rowBlocks = 0)
    {
        if (image) {
            EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
        }
        // Cleared before the asserts below can leave the function, or TearDown would close the old
        // image a second time.
        image = nullptr;
        const std::wstring path = dir_ + L"\\" + name;
        ASSERT_TRUE(WriteImage(path, m, rowBlocks));
        image = CPY_OpenDiskImage(path.c_str());
        ASSERT_NE(image, nullptr);
    }
    // The target's blocks against the image's data for the same addresses.
    void ExpectBlocks(uint32_t start, uint32_t count, uint32_t sourceStart)
    {
        // The disc belongs to the drive and is read under the drive's lock. The lock is taken
        // here, so a caller must not already hold it.
        std::lock_guard<std::mutex> lock(drive->lock());
        std::vector<uint8_t> block(2048);
        for (uint32_t b = 0; b < count; ++b) {
            drive->disc().ReadUser(start + b, block.data(), block.size());
            for (size_t i = 0; i < block.size(); ++i)
                ASSERT_EQ(block[i], DataByte(sourceStart + b, i)) << "block " << start + b << " byte " << i;
        }
    }
    std::wstring dir_;
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    HDISKIMAGE image = nullptr;
    char letter = 'D';
};

TEST_F(ImageWrite, DispatchRefusesBeforeWriting)
{
    // Two sessions of a DVD+R: the second starts after the gap between them.
    const vdrive::Disc source = DvdDisc::PlusR().Track(1000).CloseSession().Track(500).Closed();
    // The size of the gap between sessions is left to the disc model: the start is read from a
    // finished two-session disc and not written as a constant.
    const uint32_t second = uint32_t(source.tracks[1].start);
    ASSERT_GT(second, 1000u);
    const DiscModel plusR = CopyModel(0x1B, {Dvd(0, 1000, 1, 1), Dvd(second, 500, 2, 2)});

    Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    _MEDIAINFORMATION media{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &media), ORV_OK);
    const uint32_t free = media.FreeBlocks;
    // The two-session image must fit a blank DVD+R with room to spare, so that lack of space
    // cannot explain the refusals expected for it below.
    ASSERT_GT(free, second + 500u);

    // The target is a function, so each row builds its own disc. In the last row the second track
    // starts at free + 1 - 500 and has 500 blocks, so it ends at free + 1, one more than the disc
    // offers. The tracks hold only 1500 blocks together; it is the span up to the last track's end
    // that does not fit.
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> target;
        DiscModel model;
        unsigned long mode;
        unsigned long result;
    } rows[] = {
        {"target holds data", [] { return DvdDisc::PlusR().Track(1000).CloseSession().Open(); }, plusR, 1,
         ORV_ERR_EXISTING_DATA},
        {"restricted overwrite", [] { return DvdDisc::MinusRwRestricted().Open(); }, plusR, 1, ORV_ERR_EXISTING_DATA},
        {"not copyable: DVD+R of two sessions onto DVD-R", [] { return DvdDisc::MinusR().Open(); }, plusR, 1,
         ORV_ERR_MEDIA_UNSUPPORTED},
        {"no writer: layer-jump source onto a layer-jump target", [] { return DvdDisc::MinusRDl(true).Open(); },
         CopyModel(0x16, {Dvd(0, 1000, 1, 1), Dvd(1000, 1000, 2, 1)}), 1, ORV_ERR_MEDIA_UNSUPPORTED},
        {"one block short of the span with the session gap", [] { return DvdDisc::PlusR().Open(); },
         CopyModel(0x1B, {Dvd(0, 1000, 1, 1), Dvd(free + 1 - 500, 500, 2, 2)}), 1, ORV_ERR_NO_SPACE},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdWriter(), row.target());
        Open((L"refused" + std::to_wstring(n++) + L".kvi").c_str(), row.model);
        // Cleared after the disc is mounted and the image opened, so the log shows only what the
        // write call sent. A refusal must come before the first WRITE (10), opcode 0x2A.
        drive->ClearLog();
        EXPECT_EQ(CPY_WriteDiskImage(h, image, row.mode, nullptr, 4), row.result);
        EXPECT_TRUE(drive->LogOf(0x2A).empty());
    }
    EXPECT_EQ(CPY_WriteDiskImage(nullptr, image, 1, nullptr, 4), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_WriteDiskImage(h, nullptr, 1, nullptr, 4), ORV_ERR_INVALID_HANDLE);
    // The handles are still those of the last row, which gave ORV_ERR_NO_SPACE with mode 1.
    // Getting the parameter error now shows that the mode is checked before the space.
    EXPECT_EQ(CPY_WriteDiskImage(h, image, 0, nullptr, 4), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CPY_WriteDiskImage(h, image, 4, nullptr, 4), ORV_ERR_INVALID_PARAMETER);
}

// Holds the engine's job threads until the gate opens.
struct GatedStart {
    static HANDLE& Gate()
    {
        // A manual-reset event that starts closed: once set it lets every waiting thread through
        // and stays open until ResetEvent.
        static HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return gate;
    }
    struct Call {
        LPTHREAD_START_ROUTINE routine;
        void* parameter;
    };
    static DWORD WINAPI Trampoline(void* p)
    {
        // The thread owns the heap block made by Starter. It copies the contents and frees the
        // block before it waits, then runs the engine's routine and passes its result on as the
        // exit code.
        const Call call = *static_cast<Call*>(p);
        delete static_cast<Call*>(p);
        WaitForSingleObject(Gate(), INFINITE);
        return call.routine(call.parameter);
    }
    static HANDLE Starter(LPTHREAD_START_ROUTINE routine, void* parameter)
    {
        // The thread is created suspended, so the routine does not run until the one who asked for
        // the thread resumes it. After that it still stops at the gate.
        return CreateThread(nullptr, 0, Trampoline, new Call{routine, parameter}, CREATE_SUSPENDED, nullptr);
    }
};

// A caller may close the image while a job still reads it: the handle is gone at once, the job
// keeps the file and its records to the end.
TEST_F(ImageWrite, ClosingTheImageDuringAJobLeavesTheJobWhole)
{
    const DiscModel model = CopyModel(0x1B, {Dvd(0, 1024, 1, 1)});
    struct Row {
        const char* name;
        bool writtenFirst;  // the disc already holds the copy
        std::function<unsigned long(HDRIVE, HDISKIMAGE, HPROGRESS)> start;
    } rows[] = {
        {"write", false,
         [](HDRIVE d, HDISKIMAGE i, HPROGRESS p) { return CPY_WriteDiskImage(d, i, ORV_WRITE_TAO_OPEN, p, 4); }},
        {"compare", true, [](HDRIVE d, HDISKIMAGE i, HPROGRESS p) { return CPY_CompareDiskImage(d, i, p); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
        Open((L"held" + std::to_wstring(n++) + L".kvi").c_str(), model);
        // A compare needs a disc that already matches. This write passes no progress handle and
        // has finished when the call returns.
        if (row.writtenFirst) {
            ASSERT_EQ(CPY_WriteDiskImage(h, image, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
        }
        HPROGRESS p = PRG_CreateProgress();
        // The previous row left the gate open, so it is closed again before the job starts.
        ResetEvent(GatedStart::Gate());
        // The starter is replaced just for this one call and restored before the assert, so a
        // failed start does not leave later jobs waiting at the gate.
        const ThreadStarter previous = SetThreadStarter(GatedStart::Starter);
        const unsigned long started = row.start(h, image, p);
        SetThreadStarter(previous);
        ASSERT_EQ(started, ORV_OK);
        // The job's thread is still held, so all its reading comes after this close. The second
        // close must fail, which shows that the handle went at once and did not wait for the job.
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_ERR_INVALID_HANDLE);
        image = nullptr;
        SetEvent(GatedStart::Gate());
        // The progress object holds the thread's handle, so it must live until the wait is over;
        // it is destroyed at the end of the row.
        HANDLE worker = LookupProgress(p)->worker;
        ASSERT_NE(worker, nullptr);
        ASSERT_EQ(WaitForSingleObject(worker, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_OK);
        ExpectBlocks(0, 1024, 0);
        PRG_DestroyProgress(p);
    }
}

TEST_F(ImageWrite, DvdCopiesKeepTheTrackLayout)
{
    // Tracks of whole ECC blocks, as recorded discs have them.
    const vdrive::Disc plus = DvdDisc::PlusR().Track(1024).CloseSession().Track(512).Closed();
    const uint32_t second = uint32_t(plus.tracks[1].start);
    // Starts within a session follow on from each other, as in the third row: 0, 1024 and 1024 +
    // 800 = 1824. The second row uses the start after the session gap instead.
    struct Row {
        const char* name;
        DiscModel model;
        std::function<vdrive::Disc()> target;
        uint8_t lastSessionState;  // 0: closed, the next one empty; 1: left incomplete
    } rows[] = {
        {"DVD+R of two tracks", CopyModel(0x1B, {Dvd(0, 1024, 1, 1), Dvd(1024, 512, 2, 1)}),
         [] { return DvdDisc::PlusR().Open(); }, 0},
        {"DVD+R of two sessions", CopyModel(0x1B, {Dvd(0, 1024, 1, 1), Dvd(second, 512, 2, 2)}),
         [] { return DvdDisc::PlusR().Open(); }, 0},
        {"DVD-R of three tracks, last session open",
         CopyModel(0x11, {Dvd(0, 1024, 1, 1), Dvd(1024, 800, 2, 1), Dvd(1824, 608, 3, 1)}, kImageIncompleteSession),
         [] { return DvdDisc::MinusR().Open(); }, 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdWriter(), row.target());
        Open((L"copy" + std::to_wstring(n++) + L".kvi").c_str(), row.model);
        ASSERT_EQ(CPY_WriteDiskImage(h, image, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
        // ExpectBlocks takes the drive's lock itself, and std::mutex cannot be locked twice by one
        // thread, so these checks have to end before the lock below is taken.
        for (const ImageTrackRecord& t : row.model.first) ExpectBlocks(t.start, t.length, t.start);
        std::lock_guard<std::mutex> lock(drive->lock());
        const vdrive::Disc& d = drive->disc();
        for (const ImageTrackRecord& t : row.model.first) {
            const vdrive::Track* written = d.TrackByNumber(t.number);
            ASSERT_NE(written, nullptr);
            EXPECT_EQ(uint32_t(written->start), t.start);
            EXPECT_EQ(written->session, t.session);
        }
        // All rows pass the same write mode; the row that expects 1 is the one whose image carries
        // kImageIncompleteSession.
        EXPECT_EQ(d.lastSessionState, row.lastSessionState);
    }
}

TEST_F(ImageWrite, MultisessionOntoDvdPlusRwWritesTheRowAreaLast)
{
    const vdrive::Disc plus = DvdDisc::PlusR().Track(1000).CloseSession().Track(500).Closed();
    const uint32_t second = uint32_t(plus.tracks[1].start);
    Use(DriveConfig::DvdWriter(), DvdDisc::PlusRw().Open());
    // A DVD+RW holds no data by its file systems: NWA 0.
    Open(L"plus_rw_row.kvi", CopyModel(0x1B, {Dvd(0, 1000, 1, 1), Dvd(second, 500, 2, 2)}));
    EXPECT_EQ(CPY_GetCopyableStatusFileToDrive(image, ORV_MEDIA_DVD_PLUS_RW, 1), 4u);
    ASSERT_EQ(CPY_WriteDiskImage(h, image, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
    // Blocks 272 to 999 of the first session stay at their own addresses. The 272 blocks below
    // them form the ROW area and are checked piece by piece: 16 + 16 + 224 + 16.
    ExpectBlocks(272, 1000 - 272, 272);
    ExpectBlocks(second, 500, second);
    // The ROW area is the last session's start, but for the volume structure blocks that the
    // last session lacks (all of 16-31 here) and the anchor's blocks 256-271, which come from
    // the first session; it was written last.
    ExpectBlocks(0, 16, second);
    ExpectBlocks(16, 16, 16);
    ExpectBlocks(32, 224, second + 32);
    ExpectBlocks(256, 16, 256);
    const std::vector<vdrive::LogEntry> writes = drive->LogOf(0x2A);
    ASSERT_FALSE(writes.empty());
    // Bytes 2 to 5 of a WRITE (10) hold the start address, high byte first. The last write has to
    // begin inside the ROW area.
    EXPECT_EQ(vdrive::Get32BE(&writes.back().cdb[2]) < 272, true);
}

TEST_F(ImageWrite, ProjectImagesOnlyWhereTheyWereLaidOut)
{
    // The rows differ from an accepted one in a single point where they can. The ROW row uses the
    // right address on the same disc as the last row, so its 19 ROW blocks alone cause the
    // refusal; the first row has no ROW area, so its address does.
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> target;
        uint32_t start;  // ~0u: the target's next writable address
        uint32_t rowBlocks;
        unsigned long result;
    } rows[] = {
        {"made for 30000, blank disc", [] { return DvdDisc::PlusR().Open(); }, 30000, 0, ORV_ERR_MEDIA_UNSUPPORTED},
        {"ROW area onto a DVD+R", [] { return DvdDisc::PlusR().Track(1000).CloseSession().Open(); }, ~0u, 19,
         ORV_ERR_MEDIA_UNSUPPORTED},
        {"closed disc", [] { return DvdDisc::PlusR().Track(1000).Closed(); }, 0, 0, ORV_ERR_NOT_WRITABLE},
        {"blank DVD+R", [] { return DvdDisc::PlusR().Open(); }, 0, 0, ORV_OK},
        {"appendable DVD+R", [] { return DvdDisc::PlusR().Track(1000).CloseSession().Open(); }, ~0u, 0, ORV_OK},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use(DriveConfig::DvdWriter(), row.target());
        _MEDIAINFORMATION media{};
        ASSERT_EQ(DRV_GetMediaInformation(h, &media), ORV_OK);
        // The address after a closed session is known only once the disc is mounted, so the marker
        // is resolved here and the image is made afterwards.
        const uint32_t start = row.start == ~0u ? media.NextWritableAddress : row.start;
        Open((L"project" + std::to_wstring(n++) + L".kvi").c_str(), ProjectModel(start, 400), row.rowBlocks);
        drive->ClearLog();
        EXPECT_EQ(CPY_WriteDiskImage(h, image, ORV_WRITE_TAO_OPEN, nullptr, 4), row.result);
        if (row.result == ORV_OK) {
            ExpectBlocks(start, 400, start);
        } else {
            EXPECT_TRUE(drive->LogOf(0x2A).empty());
        }
    }
}

}  // namespace
