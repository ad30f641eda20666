// The copy controller: which media can take a source, the temporary image's name, the opening of
// image files and the copy panes' texts.
#include "controller_rig.h"
#include "copy_dialog_watch.h"

#include "controllers/orv_copy_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "vdrive/discs.h"

#include <shlwapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Expected texts are read from the string table by id, so a reworded string needs no change in
// these tests. LoadString's result is not looked at; an id that is not in the table leaves the
// string empty.
std::wstring Text(UINT id)
{
    CString s;
    s.LoadString(id);
    return std::wstring(s.GetString());
}

// One work folder serves all tests here and SetUp creates it. Files may outlive a test, so each
// test uses its own file names or deletes the old file before it starts.
std::wstring Folder() { return uidriver::WorkDir() + L"\\kcopy"; }

// A file of this many bytes that takes no room on the disk.
bool MakeSparse(const std::wstring& path, ULONGLONG bytes)
{
    // CREATE_ALWAYS cuts an existing file to zero length, so a test can call this again with the
    // same path and a smaller or larger size.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // DeviceIoControl needs this variable because no OVERLAPPED is passed. The call's own result
    // is ignored: on a volume without sparse files the file still gets its length, it may just
    // take real room.
    DWORD ret = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(bytes);
    // Moving the pointer past the end and setting the end of file there gives the length without
    // writing a byte. The result is kept so that the handle is closed on failure too.
    const bool ok = ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    return ok;
}

// Start and length count blocks. Type 1 is shown as MODE1 and type 2 as MODE2 in the expected
// track lines; the fields not set here stay zero.
_TRACKINFORMATION Track(uint32_t start, uint32_t length, uint32_t type, uint16_t number, uint16_t session)
{
    _TRACKINFORMATION t = {};
    t.Start = start;
    t.Length = length;
    t.Type = type;
    t.TrackNumber = number;
    t.SessionNumber = session;
    return t;
}

// A drive record for the texts; drive 17 (Q:) is no optical drive, so it cannot be opened.
tagDRIVEPARAM Drive(int number, DWORD readable, DWORD writable, DWORD result, DWORD media, DWORD state,
                    DWORD erasable, DWORD capacity, DWORD recordedEnd, DWORD freeBlocks)
{
    // Zeroing first matters, since the record has more fields than the parameters fill and stack
    // garbage in them would make the texts differ from run to run.
    tagDRIVEPARAM p = {};
    p.nDriveNumber = number;
    p.deviceSpecs.ReadableMedia = readable;
    p.deviceSpecs.WritableMedia = writable;
    p.dwMediaResult = result;
    p.mediaInfo.Media = media;
    p.mediaInfo.DiscState = state;
    p.mediaInfo.Erasable = erasable;
    p.mediaInfo.Capacity = capacity;
    p.mediaInfo.RecordedEnd = recordedEnd;
    p.mediaInfo.FreeBlocks = freeBlocks;
    return p;
}

// Drive numbers count from 1 for A:, which makes 17 the letter Q, and the expected texts are
// formatted with that letter.
constexpr int kNoDrive = 17;
// Every media bit from 0 to 19 except bit 18, so a test that passes this mask does not fail on a
// medium the drive cannot read.
constexpr DWORD kReadsAll = 0xBFFFF;
// The recordable media of the table below: 0xAE3D6 leaves out the ROM bits 0x1, 0x8 and 0x10000
// and also DVD-RAM, 0x20.
constexpr DWORD kWritesAll = 0xAE3D6;

// Builds one size line of a pane: three spaces, the label, the size as the shell shortens it, then
// the exact byte count in brackets. The shell call is used here too because its unit and decimal
// sign depend on the system's settings.
std::wstring SizeLine(UINT label, ULONGLONG bytes)
{
    wchar_t shortSize[32] = {};
    ::StrFormatByteSizeW(static_cast<LONGLONG>(bytes), shortSize, 32);
    return L"   " + Text(label) + shortSize + L" (" + std::to_wstring(bytes) + L" Byte)\n";
}

// googletest makes a new fixture object for each test, so the controller and the track list start
// fresh per test. Within a test they keep their state from row to row, which is why the loops
// below reset the members they check.
class CopyCtrlTest : public ControllerTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The folder may exist from an earlier test;
        // CreateDirectory then fails, which does no harm and is not checked.
        ControllerTest::SetUp();
        ::CreateDirectoryW(Folder().c_str(), nullptr);
    }
    // The tests write its members directly to put it in the state that another method would have
    // left, then call one method and read the members back.
    CORVCopyCtrl ctrl_;
    CTrackArray tracks_;
};

// ---------------------------------------------------------------- target tables

struct TableRow {
    // One source medium with the state the lookup depends on, followed by the media masks expected
    // from the three tables: several tracks, single track and plain ISO file.
    const char* name;
    DWORD media;
    WORD tracks;
    int multiBorder;
    int hdMultiTrack;
    DWORD multi, single, iso;
};

// Checks the raw tables before any drive is taken into account. The masks combine the same media
// bits as the first column: 0x6 is CD-R and CD-RW, 0xD0 is DVD-R with both kinds of DVD-RW.
TEST_F(CopyCtrlTest, TargetTables)
{
    // A single DVD track may go to 0xE3D0, that is 0xD0 plus DVD+RW, DVD+R and the three dual
    // layer bits. With several tracks a DVD-ROM is held to 0xD0, and a border on a one-track disc
    // drops 0x4000 and 0x8000, giving 0x23D0. The last three rows have no table entry and must
    // give 0.
    const TableRow rows[] = {
        {"cd-rom", 0x1, 2, 0, 0, 0x6, 0x6, 0xA63D6},
        {"cd-r", 0x2, 2, 0, 0, 0x6, 0x6, 0},
        {"cd-rw", 0x4, 1, 0, 0, 0x6, 0x6, 0},
        {"dvd-rom several tracks", 0x8, 3, 0, 0, 0xD0, 0xE3D0, 0xA63D0},
        {"dvd-rom one track", 0x8, 1, 0, 0, 0xE3D0, 0xE3D0, 0xA63D0},
        {"dvd-rom one track bordered", 0x8, 1, 1, 0, 0x23D0, 0xE3D0, 0xA63D0},
        {"dvd-r", 0x10, 2, 0, 0, 0xD0, 0xE3D0, 0},
        {"dvd-rw ro", 0x40, 2, 0, 0, 0xD0, 0xE3D0, 0},
        {"dvd-rw seq", 0x80, 2, 0, 0, 0xD0, 0xE3D0, 0},
        {"dvd+rw", 0x100, 2, 0, 0, 0x2300, 0xE3D0, 0},
        {"dvd+r", 0x200, 2, 0, 0, 0x2200, 0xE3D0, 0},
        {"dvd+r dl", 0x2000, 2, 0, 0, 0x2000, 0x6000, 0x6000},
        {"dvd-r dl seq", 0x4000, 2, 0, 0, 0x4000, 0x6000, 0},
        {"dvd-r dl jump", 0x8000, 2, 0, 0, 0x8000, 0x4000, 0},
        {"hd dvd-rom", 0x10000, 1, 0, 0, 0xA0000, 0xA0000, 0},
        {"hd dvd-rom multi", 0x10000, 2, 0, 1, 0x20000, 0x20000, 0},
        {"hd dvd-r", 0x20000, 1, 0, 0, 0xA0000, 0xA0000, 0xA0000},
        {"hd dvd-r multi", 0x20000, 2, 0, 1, 0x20000, 0x20000, 0xA0000},
        {"hd dvd-r dl", 0x80000, 1, 0, 0, 0x80000, 0x80000, 0x80000},
        {"dvd-ram", 0x20, 1, 0, 0, 0, 0, 0},
        {"ddcd", 0x400, 1, 0, 0, 0, 0, 0},
        {"unknown", 0, 1, 0, 0, 0, 0, 0},
    };
    for (const TableRow& r : rows) {
        SCOPED_TRACE(r.name);
        // The track count and the two flags are members that the multi-track and single-track
        // lookups may read, so they are set before the calls. GetIsoTargets is static and gets
        // nothing but the medium.
        ctrl_.m_wTrackCount = r.tracks;
        ctrl_.m_bMultiBorder = r.multiBorder;
        ctrl_.m_bHdMultiTrack = r.hdMultiTrack;
        EXPECT_EQ(r.multi, ctrl_.GetMultiTrackTargets(r.media));
        EXPECT_EQ(r.single, ctrl_.GetSingleTrackTargets(r.media));
        EXPECT_EQ(r.iso, CORVCopyCtrl::GetIsoTargets(r.media));
    }
}

// Here the table result is combined with what a drive can write; the last column is the mask
// expected both as return value and in the member.
struct MaskRow {
    const char* name;
    int mode;
    int iso;
    DWORD media;
    WORD tracks;
    DWORD writable;
    DWORD mask;
};

// BuildTargetMask picks a table by mode, ISO flag and track count, may add a medium, and then
// keeps the bits that the drive writes.
TEST_F(CopyCtrlTest, TargetMaskFollowsTracksAndAddsSequentialDualLayer)
{
    // Layer jump with two tracks: the table gives 0x8000, sequential 0x4000 is added, and 0xC000 &
    // 0xE3D6 stays 0xC000. With one track the table already gives 0x4000. A CD drive leaves
    // nothing of a DVD: 0xE3D0 & 0x6 = 0. The ISO flag counts in image mode alone, so the last row
    // uses the CD-R table and gives 0x6 instead of 0.
    const MaskRow rows[] = {
        {"layer jump, several tracks", MODE_DISC_BACKUP, 0, 0x8000, 2, 0xE3D6, 0xC000},
        {"layer jump, one track", MODE_DISC_BACKUP, 0, 0x8000, 1, 0xE3D6, 0x4000},
        {"layer jump, drive without dl", MODE_DISC_BACKUP, 0, 0x8000, 2, 0x3D6, 0},
        {"dvd-rom one track, cd drive", MODE_DISC_BACKUP, 0, 0x8, 1, 0x6, 0},
        {"dvd-rom one track", MODE_DISC_BACKUP, 0, 0x8, 1, 0xE3D6, 0xE3D0},
        {"iso dvd+r dl, no addition", MODE_IMAGE_TO_DISC, 1, 0x2000, 1, 0xE3D6, 0x6000},
        {"iso cd-rom", MODE_IMAGE_TO_DISC, 1, 0x1, 1, 0x3D6, 0x3D6},
        {"iso flag outside image mode", MODE_DISC_BACKUP, 1, 0x2, 1, 0xE3D6, 0x6},
    };
    for (const MaskRow& r : rows) {
        SCOPED_TRACE(r.name);
        ctrl_.m_nMode = r.mode;
        ctrl_.m_bIsoFile = r.iso;
        ctrl_.m_dwSourceMedia = r.media;
        ctrl_.m_wTrackCount = r.tracks;
        // The mask is returned and also stored, since later steps such as the target texts and the
        // copy jobs take it from the member.
        EXPECT_EQ(r.mask, ctrl_.BuildTargetMask(r.writable));
        EXPECT_EQ(r.mask, ctrl_.m_dwTargetMask);
    }
    // With no track the previous mask stays.
    ctrl_.m_nMode = MODE_DISC_BACKUP;
    // 0x1234 is a value no row above produces, so finding it again proves that the method left the
    // member alone and returned it even for a drive mask with all the bits set.
    ctrl_.m_bIsoFile = 0;
    ctrl_.m_wTrackCount = 0;
    ctrl_.m_dwTargetMask = 0x1234;
    EXPECT_EQ(0x1234u, ctrl_.BuildTargetMask(0xFFFFF));
}

// A disc needs one pass for writing, one more when a temporary image is read first, and one more
// for comparing: 1 + 1 + 1 = 3 at most. Making an image is one pass even with compare on, and
// writing an image ignores the temporary image argument.
TEST_F(CopyCtrlTest, PassCounts)
{
    struct Row {
        int mode;
        BOOL tempImage;
        int compare;
        UINT passes;
    } rows[] = {
        {MODE_DISC_BACKUP, TRUE, 0, 2},   {MODE_DISC_BACKUP, TRUE, 1, 3},   {MODE_DISC_BACKUP, FALSE, 0, 1},
        {MODE_DISC_BACKUP, FALSE, 1, 2},  {MODE_DISC_TO_IMAGE, TRUE, 1, 1}, {MODE_IMAGE_TO_DISC, TRUE, 0, 1},
        {MODE_IMAGE_TO_DISC, FALSE, 1, 2}, {0, TRUE, 1, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " temp=" << r.tempImage << " compare=" << r.compare);
        // No valid combination gives 7, so the row with mode 0 shows that an unknown mode leaves
        // the old count in place.
        ctrl_.m_nPassCount = 7;
        ctrl_.m_nMode = r.mode;
        ctrl_.m_bCompare = r.compare;
        ctrl_.SetPassCount(r.tempImage);
        EXPECT_EQ(r.passes, ctrl_.m_nPassCount);
    }
}

// The folder may come with or without a closing backslash; both must give the same path with a
// single separator.
TEST_F(CopyCtrlTest, TemporaryImagePathIsBounded)
{
    wchar_t out[MAX_PATH];
    ASSERT_TRUE(ctrl_.MakeTempImagePath(L"D:\\Work", out));
    EXPECT_STREQ(L"D:\\Work\\TempFile.kvi", out);
    ASSERT_TRUE(ctrl_.MakeTempImagePath(L"D:\\Work\\", out));
    EXPECT_STREQ(L"D:\\Work\\TempFile.kvi", out);

    // The longest folder that fits, and one character more.
    std::wstring folder = L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 13, L'f');
    // The folder has 3 + 243 = 246 characters and "\TempFile.kvi" has 13, which makes 259. With
    // the closing zero that fills the MAX_PATH buffer of 260 exactly.
    ASSERT_TRUE(ctrl_.MakeTempImagePath(folder.c_str(), out));
    EXPECT_EQ(folder + L"\\TempFile.kvi", out);
    EXPECT_TRUE(Reports().empty());
    folder += L'f';
    // The buffer is filled with junk so that the empty string found afterwards can come from the
    // failing call alone, and not from the path of the call before.
    std::memset(out, 'x', sizeof(out));
    EXPECT_FALSE(ctrl_.MakeTempImagePath(folder.c_str(), out));
    EXPECT_STREQ(L"", out);
    // At 259 characters the folder by itself would still fit into the buffer, but not with the
    // file name behind it.
    const std::wstring folder260(MAX_PATH - 1, L'g');
    EXPECT_FALSE(ctrl_.MakeTempImagePath(folder260.c_str(), out));
    // One report for each of the two refusals; the three calls that succeeded before them added
    // none.
    EXPECT_EQ(2u, Reports().size());
}

// ---------------------------------------------------------------- image files

TEST_F(CopyCtrlTest, PlainIsoFileClassBySize)
{
    // The size alone decides the class of a plain ISO file. The rows sit on both sides of the
    // border between 359846 and 359847 blocks, and the last one lies beyond the largest class.
    struct Row {
        const char* name;
        ULONGLONG blocks;
        DWORD media;
        DWORD cdWriterMask;  // on a drive that writes CD-R, CD-RW, DVD±R(W) and DVD+R DL
    } rows[] = {
        {"700 MB", 358400, 0x1, 0x63D6},
        {"last CD size", 359846, 0x1, 0x63D6},
        {"first DVD size", 359847, 0x8, 0x63D0},
        {"beyond every class", 14648576, 0, 0},
    };
    // BuildTargetMask takes the ISO table in this mode only, so the last check of each row depends
    // on it.
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring path = Folder() + L"\\class.iso";
        // The largest row is 14648576 * 2048 = 30000283648 bytes, which is practical in a test
        // just because the file is sparse.
        ASSERT_TRUE(MakeSparse(path, r.blocks * 2048));
        ctrl_.m_strImagePath = path.c_str();
        // The list is emptied so that no row sees the tracks of the one before.
        tracks_.RemoveAll();
        ASSERT_TRUE(ctrl_.OpenImageFile(&tracks_));
        EXPECT_EQ(1, ctrl_.m_bIsoFile);
        EXPECT_EQ(1, ctrl_.m_wTrackCount);
        EXPECT_EQ(ORV_WRITE_DAO, ctrl_.m_nWriteMode);
        EXPECT_EQ(r.blocks * 2048, ctrl_.m_ullImageSize);
        EXPECT_EQ(r.media, ctrl_.m_dwSourceMedia);
        // This has to follow OpenImageFile, which sets the ISO flag, the track count and the
        // source medium it reads. For the CD class it gives 0xA63D6 & 0x63D6 = 0x63D6; for the DVD
        // class the two CD bits are missing.
        EXPECT_EQ(r.cdWriterMask, ctrl_.BuildTargetMask(0x63D6));
        ::DeleteFileW(path.c_str());
    }
}

// A file that cannot be opened must leave the controller as it was, so that a refused image cannot
// be written to a disc as if it were a plain ISO file.
TEST_F(CopyCtrlTest, DamagedOwnImageIsRefusedNeverTakenAsIso)
{
    const std::wstring kvi = Folder() + L"\\damaged.kvi";
    // The content is no valid image and the length is no multiple of 2048. The next file has 4096
    // bytes, two whole blocks, so there the extension is what sets it apart from an ISO file.
    ASSERT_TRUE(WriteBytes(kvi, std::vector<uint8_t>(5000, 0x5A)));
    const std::wstring txt = Folder() + L"\\image.bin";
    ASSERT_TRUE(WriteBytes(txt, std::vector<uint8_t>(4096, 0)));
    struct Row {
        const char* name;
        std::wstring path;
    } rows[] = {{"truncated own image", kvi}, {"other extension", txt}, {"missing", Folder() + L"\\none.iso"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ctrl_.m_bIsoFile = 0;
        // The write mode starts at 2 and the ISO flag at 0; both must read the same after the
        // refusal, and the track list must stay empty.
        ctrl_.m_nWriteMode = 2;
        ctrl_.m_strImagePath = r.path.c_str();
        EXPECT_FALSE(ctrl_.OpenImageFile(&tracks_));
        EXPECT_EQ(0, ctrl_.m_bIsoFile);
        EXPECT_EQ(2, ctrl_.m_nWriteMode);
        EXPECT_EQ(0, tracks_.GetSize());
    }
    // An empty path is refused like a file that does not exist.
    ctrl_.m_strImagePath.Empty();
    EXPECT_FALSE(ctrl_.OpenImageFile(&tracks_));

    // The pane says the image cannot be used, and nothing can be started.
    tagDRIVEPARAM target = Drive(kNoDrive, kReadsAll, kWritesAll, ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, 0, 359846);
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_strImagePath = kvi.c_str();
    // The call succeeds although the image is unusable: TRUE means that the pane's texts were
    // made. Whether a job may start is told by the two flags checked below, and that even with a
    // blank CD-R in the drive.
    ASSERT_TRUE(ctrl_.ImageFileInfo(&target, &tracks_));
    EXPECT_EQ(Text(IDS_MSG_15148), std::wstring(ctrl_.m_strTargetAdvice));
    EXPECT_EQ(0, ctrl_.m_bReadyToStart);
    EXPECT_EQ(0, ctrl_.m_bSourceSupported);
}

// ---------------------------------------------------------------- texts

TEST_F(CopyCtrlTest, TrackLinesShowFullMinutes)
{
    // Lengths are shown as minutes, seconds and blocks at 75 blocks a second, and the minutes run
    // on past 59. 2295104 / 75 is 30601 seconds with 29 blocks left; 30601 seconds are 510 minutes
    // and 1 second, hence 510:01.29.
    struct Row {
        _TRACKINFORMATION track;
        const wchar_t* line;
    } rows[] = {
        {Track(0, 20250, 1, 1, 1), L"   #01  MODE1 : 0000000 ( 0020250 / 04:30.00 )\n"},
        {Track(20250, 2295104, 1, 2, 1), L"   #02  MODE1 : 0020250 ( 2295104 / 510:01.29 )\n"},
        {Track(150, 74, 2, 3, 2), L"   #03  MODE2 : 0000150 ( 0000074 / 00:00.74 )\n"},
    };
    for (const Row& r : rows) {
        _TRACKINFORMATION t = r.track;
        tracks_.Add(t);
    }
    tagDRIVEPARAM source =
        Drive(kNoDrive, kReadsAll, 0, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 2295104 * 2, 2295104 + 20250, 0);
    // The rest of the pane is of no interest here, so each line is searched for in the whole text.
    ASSERT_TRUE(ctrl_.SourceDiscInfo(&source, &tracks_));
    const std::wstring info(ctrl_.m_strSourceInfo);
    for (const Row& r : rows)
        EXPECT_NE(std::wstring::npos, info.find(r.line)) << info;
}

// Compares the whole pane, line breaks included, for a drive without a usable disc and for three
// discs that can be copied. The drive number belongs to no optical drive, so the texts must come
// from the record and the track list alone.
TEST_F(CopyCtrlTest, SourcePaneGoldenTexts)
{
    // Puts the drive letter into a message from the string table, as some of the texts name the
    // drive.
    auto fmt = [](UINT id, wchar_t letter) {
        CString s;
        s.Format(Text(id).c_str(), letter);
        return std::wstring(s.GetString());
    };
    const std::wstring readable = Text(IDS_MSG_15129) +
                                  L"   CD-ROM\n   DVD-RW\n   DVD-R DL (Disc-at-Once)\n   DVD-R DL (Layer Jump)\n";
    // Two bits, 0x40 and 0x80, share the one line "DVD-RW", and 0x20 gets no line at all. The two
    // DVD-R DL bits have a line each, with the way of recording behind the name.
    const DWORD reads = 0x1 | 0x20 | 0x40 | 0x80 | 0x4000 | 0x8000;
    // The first three members are the input; the rest is what must be found in the controller
    // after the call. The texts are in the order status, advice and information.
    struct Row {
        const char* name;
        tagDRIVEPARAM drive;
        std::vector<_TRACKINFORMATION> tracks;
        std::wstring status, advice, info;
        int supported;
        DWORD media;
        int multiBorder;
        int writeMode;
    };
    // In blocks this fits 32 bits, but 2315354 * 2048 = 4741844992 bytes does not, so a size
    // worked out in 32 bits would show up as a wrong line.
    const ULONGLONG dvdEnd = 2295104 + 20250;  // above 4 GiB in bytes
    // Without a usable disc the pane lists what the drive reads, otherwise it describes the disc.
    // The write mode follows from the disc: one track gives disc-at-once, two sessions on an
    // appendable disc the open mode, two sessions on a closed disc the closing one. Two sessions
    // count as borders on the DVD-R but not on the CD-R.
    const Row rows[] = {
        {"no disc", Drive(kNoDrive, reads, 0, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0), {}, L"", L"", readable, 0, 0,
         0, 0},
        {"blank", Drive(kNoDrive, reads, 0, ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, 0, 359846), {},
         fmt(IDS_MSG_15124, L'Q'), Text(IDS_MSG_15128), readable, 0, 0, 0, 0},
        {"dvd-ram", Drive(kNoDrive, reads, 0, ORV_ERR_MEDIA_UNSUPPORTED, 0x20, 0, 0, 0, 0, 0), {},
         Text(IDS_MSG_15126), Text(IDS_MSG_15128), readable, 0, 0, 0, 0},
        {"unknown", Drive(kNoDrive, reads, 0, ORV_ERR_MEDIA_UNSUPPORTED, 0x400, 0, 0, 0, 0, 0), {},
         fmt(IDS_MSG_15127, L'Q'), Text(IDS_MSG_15128), readable, 0, 0, 0, 0},
        {"dvd-rom mode 1",
         Drive(kNoDrive, 0x8, 0, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 2295104, static_cast<DWORD>(dvdEnd), 0),
         {Track(0, static_cast<uint32_t>(dvdEnd), 1, 1, 1)}, L"", L"",
         Text(IDS_MSG_15116) + L"   " + Text(IDS_MSG_15205) + L"DVD-ROM " + Text(IDS_MSG_15117) +
             SizeLine(IDS_MSG_15121, 2295104ull * 2048) + L"\n" + SizeLine(IDS_MSG_15119, dvdEnd * 2048) +
             SizeLine(IDS_MSG_15120, 0) + L"\n" + Text(IDS_MSG_15122) +
             L"   #01  MODE1 : 0000000 ( 2315354 / 514:31.29 )\n",
         1, 0x8, 0, ORV_WRITE_DAO},
        {"multi-session cd, appendable",
         Drive(kNoDrive, 0x7, 0, ORV_OK, 0x2, ORV_DISC_APPENDABLE, 0, 359846, 30000, 329846),
         {Track(0, 10000, 1, 1, 1), Track(21400, 8600, 2, 2, 2)}, L"", L"",
         Text(IDS_MSG_15116) + L"   " + Text(IDS_MSG_15205) + L"CD-R " + Text(IDS_MSG_15118) +
             SizeLine(IDS_MSG_15121, 359846ull * 2048) + L"\n" + SizeLine(IDS_MSG_15119, 30000ull * 2048) +
             SizeLine(IDS_MSG_15120, 329846ull * 2048) + L"\n" + Text(IDS_MSG_15122) +
             L"   #01  MODE1 : 0000000 ( 0010000 / 02:13.25 )\n" +
             L"   #02  MODE2 : 0021400 ( 0008600 / 01:54.50 )\n",
         1, 0x2, 0, ORV_WRITE_TAO_OPEN},
        {"multi-border dvd-r, closed",
         Drive(kNoDrive, 0x18, 0, ORV_OK, 0x10, ORV_DISC_CLOSED, 0, 2295104, 60000, 0),
         {Track(0, 30000, 1, 1, 1), Track(30000, 30000, 1, 2, 2)}, L"", L"",
         Text(IDS_MSG_15116) + L"   " + Text(IDS_MSG_15205) + L"DVD-R " + Text(IDS_MSG_15117) +
             SizeLine(IDS_MSG_15121, 2295104ull * 2048) + L"\n" + SizeLine(IDS_MSG_15119, 60000ull * 2048) +
             SizeLine(IDS_MSG_15120, 0) + L"\n" + Text(IDS_MSG_15122) +
             L"   #01  MODE1 : 0000000 ( 0030000 / 06:40.00 )\n" +
             L"   #02  MODE1 : 0030000 ( 0030000 / 06:40.00 )\n",
         1, 0x10, 1, ORV_WRITE_TAO_CLOSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tracks_.RemoveAll();
        for (_TRACKINFORMATION t : r.tracks)
            tracks_.Add(t);
        tagDRIVEPARAM drive = r.drive;
        // Both members are cleared so that a value set for one row cannot pass as the result of
        // the next.
        ctrl_.m_nWriteMode = 0;
        ctrl_.m_bMultiBorder = 0;
        ASSERT_TRUE(ctrl_.SourceDiscInfo(&drive, &tracks_));
        EXPECT_EQ(r.status, std::wstring(ctrl_.m_strSourceStatus));
        EXPECT_EQ(r.advice, std::wstring(ctrl_.m_strSourceAdvice));
        EXPECT_EQ(r.info, std::wstring(ctrl_.m_strSourceInfo));
        EXPECT_EQ(r.supported, ctrl_.m_bSourceSupported);
        EXPECT_EQ(r.media, ctrl_.m_dwSourceMedia);
        EXPECT_EQ(r.multiBorder, ctrl_.m_bMultiBorder);
        EXPECT_EQ(r.writeMode, ctrl_.m_nWriteMode);
    }
    // A medium the drive cannot read is not supported.
    tracks_.RemoveAll();
    _TRACKINFORMATION one = Track(0, 100, 1, 1, 1);
    tracks_.Add(one);
    // The drive reads CD-ROM alone, 0x1, and the disc is a DVD-ROM, 0x8. The disc record itself is
    // in order, so the refusal comes from comparing the two masks.
    tagDRIVEPARAM foreign = Drive(kNoDrive, 0x1, 0, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 100, 100, 0);
    ASSERT_TRUE(ctrl_.SourceDiscInfo(&foreign, &tracks_));
    EXPECT_EQ(0, ctrl_.m_bSourceSupported);
    EXPECT_EQ(fmt(IDS_MSG_15134, L'Q'), std::wstring(ctrl_.m_strSourceStatus));
}

// Each row drives BackupTargetInfo into another branch: the same drive for both discs, no disc, a
// disc that does not suit, a disc that fits, and a source that cannot be copied.
TEST_F(CopyCtrlTest, BackupTargetBranches)
{
    auto fmt = [](UINT id, wchar_t letter) {
        CString s;
        s.Format(Text(id).c_str(), letter);
        return std::wstring(s.GetString());
    };
    // A single-track DVD-ROM of 100,000 blocks in drive Q:, targets in drive R:.
    const DWORD writes = 0x63D6;
    // Shown when the source is unsupported: the list then names all that the target drive writes,
    // CDs included, because no source narrows it down.
    const std::wstring list = Text(IDS_MSG_15135) + L"   CD-R\n   CD-RW\n   DVD-R\n   DVD-RW\n   DVD+RW\n   DVD+R\n"
                                                    L"   DVD+R DL\n   DVD-R DL\n";
    // With the one-track DVD-ROM as source the mask is 0xE3D0, so the CD lines are gone. DVD-R DL
    // appears once although both of its bits are set.
    const std::wstring dvdList = Text(IDS_MSG_15135) + L"   DVD-R\n   DVD-RW\n   DVD+RW\n   DVD+R\n   DVD+R DL\n"
                                                       L"   DVD-R DL\n";
    const int r = DriveNumber('R');
    // When source and target are the same drive the disc inside is the source itself, so it is not
    // judged as a target and the job may start. In the rows with two drives the target disc
    // decides.
    struct Row {
        const char* name;
        int supported;
        int targetNumber;
        DWORD writable;
        // A closed disc is refused unless it is erasable: the closed DVD-R with 0 here is turned
        // down, the closed DVD+RW with 1 is accepted.
        DWORD result, media, state, erasable, capacity;
        // The media list is there to help choose another disc, so the rows with a fitting disc
        // expect it to be empty. It is empty too when the drive can write no suitable medium, as
        // with 0xE3D0 & 0x6 = 0.
        std::wstring status, advice, targetList;
        int ready;
        int writeMode;
    } rows[] = {
        {"one drive", 1, kNoDrive, 0xE3D6, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 0, L"", Text(IDS_MSG_15136), dvdList, 1,
         9},
        {"one drive, source unsupported", 0, kNoDrive, writes, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 0, L"",
         fmt(IDS_MSG_15125, L'Q'), list, 0, 9},
        {"no target disc", 1, r, 0xE3D6, ORV_ERR_NOT_READY, 0, 0, 0, 0, L"", Text(IDS_MSG_15056), dvdList, 0, 9},
        {"target unreadable", 1, r, 0xE3D6, ORV_ERR_MEDIA_UNSUPPORTED, 0, 0, 0, 0, fmt(IDS_MSG_15134, L'R'),
         Text(IDS_MSG_15152), dvdList, 0, 9},
        {"closed target", 1, r, 0xE3D6, ORV_OK, 0x10, ORV_DISC_CLOSED, 0, 2295104, Text(IDS_MSG_15132),
         Text(IDS_MSG_15152), dvdList, 0, 9},
        {"cd target", 1, r, 0xE3D6, ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, Text(IDS_MSG_15130), Text(IDS_MSG_15131),
         dvdList, 0, 9},
        {"too small", 1, r, 0xE3D6, ORV_OK, 0x10, ORV_DISC_BLANK, 0, 99999, Text(IDS_MSG_15146), Text(IDS_MSG_15204),
         dvdList, 0, 9},
        {"fitting dvd-r", 1, r, 0xE3D6, ORV_OK, 0x10, ORV_DISC_BLANK, 0, 100000, L"", Text(IDS_MSG_15136), L"", 1, 9},
        {"rewritable dvd+rw", 1, r, 0xE3D6, ORV_OK, 0x100, ORV_DISC_CLOSED, 1, 2295104, L"", Text(IDS_MSG_15136), L"",
         1, ORV_WRITE_TAO_OPEN},
        {"dvd-r dl sequential", 1, r, 0xE3D6, ORV_OK, 0x4000, ORV_DISC_BLANK, 0, 4000000, L"", Text(IDS_MSG_15136), L"",
         1, ORV_WRITE_DAO},
        {"cd-only target drive", 1, r, 0x6, ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, fmt(IDS_MSG_15133, L'Q'),
         Text(IDS_MSG_15128), L"", 0, 9},
        {"two drives, source unsupported", 0, r, writes, ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, L"",
         fmt(IDS_MSG_15125, L'Q'), list, 0, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The capacity is 2295104 blocks but just 100000 are recorded, and the recorded end is
        // what the target must hold. So the disc of 99999 blocks is too small and the one of
        // exactly 100000 fits.
        tagDRIVEPARAM source = Drive(kNoDrive, kReadsAll, writes, ORV_OK, 0x8, ORV_DISC_CLOSED, 0, 2295104, 100000, 0);
        tagDRIVEPARAM target =
            Drive(row.targetNumber, kReadsAll, row.writable, row.result, row.media, row.state, row.erasable,
                  row.capacity, 0, row.capacity);
        ctrl_.m_nMode = MODE_DISC_BACKUP;
        // These members are normally the outcome of SourceDiscInfo; setting them by hand keeps the
        // rows independent of it.
        ctrl_.m_bSourceSupported = row.supported;
        ctrl_.m_dwSourceMedia = 0x8;
        ctrl_.m_wTrackCount = 1;
        ctrl_.m_bMultiBorder = 0;
        // 9 is a marker. Rows that expect 9 show that the method left the write mode alone; the
        // DVD+RW row and the dual layer row expect it to be replaced.
        ctrl_.m_nWriteMode = 9;
        ASSERT_TRUE(ctrl_.BackupTargetInfo(&source, &target));
        EXPECT_EQ(row.status, std::wstring(ctrl_.m_strTargetStatus));
        EXPECT_EQ(row.advice, std::wstring(ctrl_.m_strTargetAdvice));
        EXPECT_EQ(row.targetList, std::wstring(ctrl_.m_strTargetList));
        EXPECT_EQ(row.ready, ctrl_.m_bReadyToStart);
        EXPECT_EQ(row.writeMode, ctrl_.m_nWriteMode);
        EXPECT_EQ(100000ull * 2048, ctrl_.m_ullSourceSize);
    }
}

// The tracks decide the format of the image: a single mode 1 track becomes a plain ISO file, while
// mode 2 or several tracks need the program's own format.
TEST_F(CopyCtrlTest, ImageTargetTexts)
{
    struct Row {
        const char* name;
        std::vector<_TRACKINFORMATION> tracks;
        const wchar_t* path;
        std::wstring status, advice;
        // The result says that the source can be made into an image, ready says that a file name
        // is there as well. Without a name the result is still 1 and ready is 0.
        int iso, own, ready, result;
    } rows[] = {
        {"one mode 1 track", {Track(0, 1000, 1, 1, 1)}, L"C:\\a.iso", Text(IDS_MSG_15139), Text(IDS_MSG_15141), 1, 0,
         1, 1},
        {"no name yet", {Track(0, 1000, 1, 1, 1)}, L"", Text(IDS_MSG_15139), Text(IDS_MSG_15142), 1, 0, 0, 1},
        {"mode 2", {Track(0, 1000, 2, 1, 1)}, L"C:\\a.kvi", Text(IDS_MSG_15137) + Text(IDS_MSG_15140),
         Text(IDS_MSG_15141), 0, 1, 1, 1},
        {"several tracks", {Track(0, 500, 1, 1, 1), Track(500, 500, 1, 2, 1)}, L"",
         Text(IDS_MSG_15138) + Text(IDS_MSG_15140), Text(IDS_MSG_15142), 0, 1, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tracks_.RemoveAll();
        for (_TRACKINFORMATION t : r.tracks)
            tracks_.Add(t);
        tagDRIVEPARAM source = Drive(kNoDrive, kReadsAll, 0, ORV_OK, 0x1, ORV_DISC_CLOSED, 0, 1000, 1000, 0);
        ctrl_.m_bSourceSupported = 1;
        // Both format flags start at 0, so the one that is set must come from this call, and the
        // other must not be left over from the previous row.
        ctrl_.m_bOwnFormat = 0;
        ctrl_.m_bIsoFile = 0;
        ctrl_.m_strImagePath = r.path;
        EXPECT_EQ(r.result, ctrl_.ImageTargetInfo(&source, &tracks_));
        EXPECT_EQ(r.status, std::wstring(ctrl_.m_strTargetStatus));
        EXPECT_EQ(r.advice, std::wstring(ctrl_.m_strTargetAdvice));
        EXPECT_EQ(r.iso, ctrl_.m_bIsoFile);
        EXPECT_EQ(r.own, ctrl_.m_bOwnFormat);
        EXPECT_EQ(r.ready, ctrl_.m_bReadyToStart);
    }
    // No disc in the source drive.
    tagDRIVEPARAM empty = Drive(kNoDrive, kReadsAll, 0, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    // The flag is put back to 1 first, since the call has to clear it when it finds no disc.
    ctrl_.m_bSourceSupported = 1;
    EXPECT_EQ(0, ctrl_.ImageTargetInfo(&empty, &tracks_));
    CString advice;
    advice.Format(Text(IDS_MSG_15125).c_str(), L'Q');
    EXPECT_EQ(std::wstring(advice.GetString()), std::wstring(ctrl_.m_strTargetAdvice));
    EXPECT_EQ(0, ctrl_.m_bSourceSupported);
}

// Here the target list is present in every row, also when the disc fits, and it starts with the
// path of the image file.
TEST_F(CopyCtrlTest, IsoImageFileTexts)
{
    const std::wstring path = Folder() + L"\\cd.iso";
    // 358400 blocks are in the CD class. The rows below use a target of 359846 blocks, which fits,
    // and one of 358399, a single block too few.
    ASSERT_TRUE(MakeSparse(path, 358400ull * 2048));
    const std::wstring head = Text(IDS_MSG_15144) + L"   " + path + L"\n\n";
    // The ISO table for a CD gives 0xA63D6 and the drive writes 0xD6, so 0xD6 is left: both CD
    // types, DVD-R, and DVD-RW, which has two bits but one line.
    const std::wstring cdList = Text(IDS_MSG_15135) + L"   CD-R\n   CD-RW\n   DVD-R\n   DVD-RW\n";
    struct Row {
        const char* name;
        DWORD result, media, state, erasable, capacity;
        std::wstring status, advice;
        int ready;
    } rows[] = {
        {"fits", ORV_OK, 0x2, ORV_DISC_BLANK, 0, 359846, L"", Text(IDS_MSG_15147), 1},
        {"too small", ORV_OK, 0x2, ORV_DISC_BLANK, 0, 358399, Text(IDS_MSG_15146), Text(IDS_MSG_15204), 0},
        {"no disc", ORV_ERR_NOT_READY, 0, 0, 0, 0, L"", Text(IDS_MSG_15056) + L"\n", 0},
        {"closed", ORV_OK, 0x2, ORV_DISC_CLOSED, 0, 359846, Text(IDS_MSG_15132), Text(IDS_MSG_15152), 0},
        {"not in mask", ORV_OK, 0x1, ORV_DISC_CLOSED, 0, 359846, Text(IDS_MSG_15151), Text(IDS_MSG_15152), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tagDRIVEPARAM target = Drive(DriveNumber('R'), kReadsAll, 0xD6, r.result, r.media, r.state, r.erasable,
                                     r.capacity, 0, r.capacity);
        ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
        ctrl_.m_strImagePath = path.c_str();
        // Opens the image file and judges the target in one call, so the file must exist for each
        // row; the controller needs no earlier call.
        ASSERT_TRUE(ctrl_.ImageFileInfo(&target, &tracks_));
        EXPECT_EQ(r.status, std::wstring(ctrl_.m_strTargetStatus));
        EXPECT_EQ(r.advice, std::wstring(ctrl_.m_strTargetAdvice));
        EXPECT_EQ(head + cdList, std::wstring(ctrl_.m_strTargetList));
        EXPECT_EQ(r.ready, ctrl_.m_bReadyToStart);
        EXPECT_EQ(1, ctrl_.m_bSourceSupported);
    }
    // Beyond every class: no target takes it.
    ASSERT_TRUE(MakeSparse(path, 14648576ull * 2048));
    // The disc has 16000000 blocks, more than the file's 14648576, and the drive writes its type.
    // The refusal therefore comes from the image's missing class and not from lack of room.
    tagDRIVEPARAM target = Drive(DriveNumber('R'), kReadsAll, 0xAE3D6, ORV_OK, 0x80000, ORV_DISC_BLANK, 0,
                                 16000000, 0, 16000000);
    ASSERT_TRUE(ctrl_.ImageFileInfo(&target, &tracks_));
    EXPECT_EQ(Text(IDS_MSG_15148), std::wstring(ctrl_.m_strTargetAdvice));
    EXPECT_EQ(0, ctrl_.m_bReadyToStart);
    ::DeleteFileW(path.c_str());
}

// Each method is called once for each of its pointers with that one null. It must return its
// failure value and report it instead of touching the pointer.
TEST_F(CopyCtrlTest, MissingArgumentsAreReported)
{
    tagDRIVEPARAM d = Drive(kNoDrive, 0, 0, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    // The path is not empty, so OpenImageFile is turned down for the missing track list and not
    // for a missing name.
    ctrl_.m_strImagePath = L"x.iso";
    EXPECT_FALSE(ctrl_.OpenImageFile(nullptr));
    EXPECT_FALSE(ctrl_.SourceDiscInfo(nullptr, &tracks_));
    EXPECT_FALSE(ctrl_.SourceDiscInfo(&d, nullptr));
    EXPECT_FALSE(ctrl_.BackupTargetInfo(nullptr, &d));
    EXPECT_FALSE(ctrl_.BackupTargetInfo(&d, nullptr));
    EXPECT_EQ(0, ctrl_.ImageTargetInfo(nullptr, &tracks_));
    EXPECT_EQ(0, ctrl_.ImageTargetInfo(&d, nullptr));
    EXPECT_FALSE(ctrl_.ImageFileInfo(nullptr, &tracks_));
    EXPECT_FALSE(ctrl_.ImageFileInfo(&d, nullptr));
    // The list is in the order of the calls above. The second number of a code tells the checks
    // within one method apart, such as 2549 for the drive and 2554 for the tracks, so a call added
    // or moved above needs the same change here.
    const std::vector<std::wstring> expected = {
        ReportCode(49, 3456, ERRCAT_API), ReportCode(49, 2549, ERRCAT_API), ReportCode(49, 2554, ERRCAT_API),
        ReportCode(49, 2812, ERRCAT_API), ReportCode(49, 2817, ERRCAT_API), ReportCode(49, 3055, ERRCAT_API),
        ReportCode(49, 3060, ERRCAT_API), ReportCode(49, 3178, ERRCAT_API), ReportCode(49, 3183, ERRCAT_API)};
    EXPECT_EQ(expected, Reports());
}


// ---------------------------------------------------------------- copy jobs

size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

// The phase line of the copy dialog for a phase text.
std::wstring PhaseLine(UINT id) { return Text(id) + Text(IDS_MSG_15195); }

// Seconds of an elapsed-time text ("Elapsed time: [h:]mm:ss"); -1 when it is none.
int ElapsedSeconds(const std::wstring& text)
{
    const std::wstring head = Text(IDS_ELAPSED_TIME);
    if (text.compare(0, head.size(), head) != 0)
        return -1;
    // Each colon closes a field and moves the sum up by a factor of 60: "1:02:03" gives 1, then 1
    // * 60 + 2 = 62, then 62 * 60 + 3 = 3723. The same loop thus handles texts with and without
    // hours.
    int seconds = 0;
    int field = 0;
    for (size_t i = head.size(); i <= text.size(); ++i) {
        // The loop runs one step past the last character so that the final field is added too. The
        // length is tested first, which keeps text[i] from being read as a digit there.
        if (i == text.size() || text[i] == L':') {
            seconds = seconds * 60 + field;
            field = 0;
        } else {
            field = field * 10 + (text[i] - L'0');
        }
    }
    return seconds;
}

// Runs whole copy jobs on virtual drives. The dialog watch records each pass the copy dialog
// makes, and the discs can be dumped to files and compared byte by byte.
class CopyJobTest : public CopyCtrlTest {
protected:
    std::vector<uint8_t> Dump(char letter, const std::wstring& name)
    {
        auto& drive = Device(letter).drive();
        const std::wstring path = Folder() + L"\\" + name;
        {
            // The disc is shared with the drive, so it is read under the drive's lock. The mutex
            // is not recursive: a test that holds this lock must let go of it before calling Dump,
            // which is why the tests keep their own locks in inner blocks.
            std::lock_guard<std::mutex> g(drive.lock());
            EXPECT_TRUE(vdrive::DumpImage(drive.disc(), path));
        }
        return ReadBytes(path);
    }
    std::vector<std::string> Passes() { return dialogs_.Lines(); }
    CopyDialogWatch dialogs_;
    // After every job test the drives are asked whether the commands they received broke the
    // protocol. This has to happen while they still exist, so the base class is torn down last.
    void TearDown() override
    {
        for (char letter : kCdLetters)
            if (system_ && system_->Device(letter))
                for (const std::string& v : Device(letter).drive().Violations())
                    ADD_FAILURE() << letter << ": drive protocol: " << v;
        CopyCtrlTest::TearDown();
    }
};

// With two drives there is no temporary image: the passes are one write and one compare, numbered
// from 0.
TEST_F(CopyJobTest, DriveToDriveCopiesTracksSessionsAndDataWithCompare)
{
    auto source = AddDrive('R', vdrive::DriveConfig::CdRw());
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    source->Insert(vdrive::CdDisc::R()
                       .Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce)
                       .CloseSession()
                       .Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce)
                       .Closed());
    target->Insert(vdrive::CdDisc::R().Open());
    ctrl_.m_nMode = MODE_DISC_BACKUP;
    ctrl_.m_bCompare = 1;
    // The mask and the write mode are set by hand because the pane methods that work them out are
    // not called in this test.
    ctrl_.m_dwTargetMask = 0x6;
    ctrl_.m_nWriteMode = ORV_WRITE_TAO_CLOSE;
    // No ends the job after this copy; Yes would start another one, as the one-drive test below
    // shows.
    orvfw::MessageBoxSeam::Script(IDS_MSG_15058, IDNO);

    EXPECT_EQ(ORV_OK, ctrl_.BackupDisc(DriveNumber('R'), DriveNumber('U')));

    const std::vector<std::string> passes = Passes();
    ASSERT_EQ(2u, passes.size());
    EXPECT_NE(std::string::npos, passes[0].find("count=2 index=0"));
    EXPECT_NE(std::string::npos, passes[1].find("count=2 index=1"));
    {
        std::lock_guard<std::mutex> g1(source->lock());
        std::lock_guard<std::mutex> g2(target->lock());
        const vdrive::Disc& s = source->disc();
        const vdrive::Disc& t = target->disc();
        EXPECT_EQ(s.CompleteSessions(), t.CompleteSessions());
        // Each visible track counts with its session and its recorded length, so a copy that
        // merges the two sessions fails even if the data are right. Invisible tracks hold nothing
        // to copy and are left out.
        std::vector<std::pair<int, int>> st, tt;
        for (const vdrive::Track& x : s.tracks)
            if (!x.invisible)
                st.emplace_back(x.session, static_cast<int>(x.recorded));
        for (const vdrive::Track& x : t.tracks)
            if (!x.invisible)
                tt.emplace_back(x.session, static_cast<int>(x.recorded));
        EXPECT_EQ(st, tt);
    }
    // The dumps cover the content, where the lists above compared the structure. The locks are
    // released by now, as Dump takes them itself.
    EXPECT_EQ(Dump('R', L"d2d_source.img"), Dump('U', L"d2d_copy.img"));
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_FALSE(source->Prevented());
    EXPECT_FALSE(target->Prevented());
    EXPECT_TRUE(Reports().empty());
}

// The target disc is already closed, so the controller has to ask for another one. Cancel there
// must end the job before a pass is started.
TEST_F(CopyJobTest, CancellingTheTargetQuestionWritesNothingAndClosesBothDrives)
{
    auto source = AddDrive('R', vdrive::DriveConfig::CdRw());
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    source->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000).Closed());
    target->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000).Closed());
    ctrl_.m_nMode = MODE_DISC_BACKUP;
    ctrl_.m_dwTargetMask = 0x6;
    ctrl_.m_nWriteMode = ORV_WRITE_DAO;
    orvfw::MessageBoxSeam::Script(IDS_MSG_15151, IDCANCEL);
    // Without this, commands sent while the test was set up would count in the check for write
    // commands.
    target->ClearLog();

    EXPECT_EQ(ORV_ERR_CANCELLED, ctrl_.BackupDisc(DriveNumber('R'), DriveNumber('U')));

    // 0x2A is the WRITE(10) command.
    EXPECT_TRUE(target->LogOf(0x2A).empty());
    EXPECT_TRUE(Passes().empty());
    EXPECT_EQ(0u, OpenHandles());
    const std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(static_cast<UINT>(IDS_MSG_15151), boxes.back().nIDPrompt);
    // The box must name the media that would do, and these follow from the target mask 0x6. Find
    // returns -1 when the text is missing.
    EXPECT_NE(-1, boxes.back().text.Find(L"   CD-R\n   CD-RW\n"));
}

// A DVD-ROM whose track holds an ISO9660/Joliet file system of two files from iso_src, which the
// host check compares with what the outside readers extract from the copy.
vdrive::Disc FileSystemDvdRom(uint32_t* blocks)
{
    const std::wstring image = Folder() + L"\\iso_src.img";
    *blocks = MakeTwoFileIsoImage(Folder() + L"\\iso_src", L"KCOPY", image);
    // The block count must be known before the disc is made, because the disc is created with
    // exactly that size and the image is then loaded into it.
    EXPECT_NE(0u, *blocks);
    vdrive::Disc disc = vdrive::DvdDisc::Rom(*blocks).Closed();
    EXPECT_TRUE(vdrive::LoadImage(disc, image));
    return disc;
}

// Goes full circle: disc to ISO file, then the file back to another kind of disc with a compare
// pass.
TEST_F(CopyJobTest, DiscToIsoIsReadableAndWritesBackWithCompare)
{
    auto source = AddDrive('R', vdrive::DriveConfig::DvdWriter());
    uint32_t blocks = 0;
    source->Insert(FileSystemDvdRom(&blocks));
    // The volume descriptors of ISO 9660 begin at block 16, so an image of 16 blocks or fewer
    // could hold no file system.
    ASSERT_GT(blocks, 16u);
    // The host check reads this file with isoinfo and xorriso.
    const std::wstring iso = Folder() + L"\\copy.iso";
    ::DeleteFileW(iso.c_str());
    ctrl_.m_nMode = MODE_DISC_TO_IMAGE;
    ctrl_.m_bOwnFormat = 0;
    ctrl_.m_strImagePath = iso.c_str();
    ASSERT_EQ(ORV_OK, ctrl_.CreateImage(DriveNumber('R')));
    // The controller clears the path once the image is made. That is why it is set again before
    // the file is written back.
    EXPECT_TRUE(ctrl_.m_strImagePath.IsEmpty());
    ASSERT_EQ(1u, dialogs_.passes.size());
    EXPECT_EQ(Text(IDS_MSG_15292), dialogs_.passes[0].title);
    EXPECT_EQ(PhaseLine(IDS_MSG_15193), dialogs_.passes[0].last.phase);
    // The total bar runs from 0 to 1000, and a job of a single pass must end at its full length.
    EXPECT_EQ(1000, dialogs_.passes[0].last.total);
    const std::vector<uint8_t> made = ReadBytes(iso);
    ASSERT_EQ(size_t(blocks) * 2048, made.size());
    EXPECT_EQ(Dump('R', L"dvdrom_source.img"), made);

    // Back onto a DVD+R with compare.
    auto target = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    target->Insert(vdrive::DvdDisc::PlusR().Open());
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_bCompare = 1;
    ctrl_.m_strImagePath = iso.c_str();
    tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x63D6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    // WriteImage relies on what this call finds out about the file: the ISO flag, the tracks and
    // the target mask. A record that says no disc is inserted is enough, as the job looks at the
    // drive itself.
    ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
    ASSERT_EQ(1, ctrl_.m_bIsoFile);
    // Drops the pass of the image creation, so that the checks below count the passes of the write
    // job alone.
    dialogs_.passes.clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    EXPECT_EQ(ORV_OK, ctrl_.WriteImage(DriveNumber('U')));
    const std::vector<std::string> passes = Passes();
    ASSERT_EQ(2u, passes.size());
    EXPECT_NE(std::string::npos, passes[1].find("count=2 index=1"));
    for (const CopyDialogPass& d : dialogs_.passes)
        EXPECT_EQ(Text(IDS_MSG_15293), d.title);
    EXPECT_EQ(PhaseLine(IDS_MSG_15191), dialogs_.passes[1].last.phase);
    // The second of two passes starts the total bar at 1 * 1000 / 2 = 500.
    EXPECT_EQ(500, dialogs_.passes[1].first.total);
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts each pass line down to the part from the field up to " plain=", for instance "count=3
// index=0". A line without the field is kept whole, so that a failing comparison shows it; without
// " plain=" the rest of the line is taken.
std::vector<std::string> Where(const std::vector<std::string>& lines, const char* field)
{
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        const size_t at = l.find(field);
        out.push_back(at == std::string::npos ? l : l.substr(at, l.find(" plain=") - at));
    }
    return out;
}

// Filters the recorded message boxes by the id of their prompt. The order stays that in which they
// were shown.
std::vector<orvfw::MessageBoxRecord> BoxesOf(UINT id)
{
    std::vector<orvfw::MessageBoxRecord> out;
    for (const orvfw::MessageBoxRecord& r : orvfw::MessageBoxSeam::Records())
        if (r.nIDPrompt == id)
            out.push_back(r);
    return out;
}

// A plain image of this many blocks with a pattern that differs block by block.
std::vector<uint8_t> MakeIso(const std::wstring& path, uint32_t blocks)
{
    std::vector<uint8_t> data(size_t(blocks) * 2048);
    // 2048 * 13 is a multiple of 256, so the second term repeats in each block and the block
    // number is what shifts the pattern. Neighbouring blocks differ in every byte, and the pattern
    // comes round again after 256 blocks.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i / 2048 + i * 13);
    EXPECT_TRUE(WriteBytes(path, data));
    return data;
}

// Source and target are one drive, so the disc is read into a temporary image, and the user is
// asked for a blank disc before each copy.
TEST_F(CopyJobTest, OneDriveBackupReadsOnceAndWritesTwoCopiesWithCompare)
{
    auto drive = AddDrive('R', vdrive::DriveConfig::CdRw());
    drive->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000).Closed());
    // The source has to be dumped now, since the first swap takes it out of the drive.
    const std::vector<uint8_t> source = Dump('R', L"one_source.img");
    // The name must match the one that MakeTempImagePath builds from the temporary folder set
    // below.
    const std::wstring temp = Folder() + L"\\TempFile.kvi";
    ::DeleteFileW(temp.c_str());
    ctrl_.m_strTempFolder = Folder().c_str();
    ctrl_.m_nMode = MODE_DISC_BACKUP;
    ctrl_.m_bCompare = 1;
    ctrl_.m_dwTargetMask = 0x6;
    ctrl_.m_nWriteMode = ORV_WRITE_DAO;
    // BackupTargetInfo would work this out from the source drive; it is not called here.
    ctrl_.m_ullSourceSize = 3000ull * 2048;

    // The user takes out the source (then the first copy) and puts in a blank CD-R, as asked.
    constexpr DWORD kSwapMs = 600000;
    struct Swap {
        // What the test finds when a request for a disc is shown, taken before it touches the
        // drive: the passes recorded so far, whether the temporary image exists, and whether the
        // tray is open.
        size_t passesBefore;
        bool imageThere;
        bool trayOpen;
    };
    std::vector<Swap> swaps;
    std::vector<uint8_t> firstCopy;
    auto swap = [&] {
        swaps.push_back(Swap{Passes().size(), Exists(temp), drive->TrayOpen()});
        // At the second request the finished first copy is still in the drive. This is the last
        // chance to dump it before it is replaced.
        if (swaps.size() == 2)
            firstCopy = Dump('R', L"one_copy1.img");
        drive->RemoveDisc();
        drive->Insert(vdrive::CdDisc::R().Open());
        // The user takes ten minutes for it.
        clock_->Sleep(kSwapMs);
    };
    // Registered twice, once for each of the two requests expected.
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15152, swap);
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15152, swap);
    // Yes asks for a second copy after the first one, No then ends the job.
    orvfw::MessageBoxSeam::Script(IDS_MSG_15058, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15058, IDNO);

    // The same number for source and target is what makes this a one-drive backup.
    EXPECT_EQ(ORV_OK, ctrl_.BackupDisc(DriveNumber('R'), DriveNumber('R')));

    // Read once into the temporary image; the second copy is written from it without a reading pass.
    const std::vector<std::string> expected = {"count=3 index=0", "count=3 index=1", "count=3 index=2",
                                               "count=2 index=0", "count=2 index=1"};
    EXPECT_EQ(expected, Where(Passes(), "count="));
    // Under the copy dialog: read, write and compare of the first copy share the total bar,
    // which stays short of the end until the last pass of a copy is done.
    const std::vector<CopyDialogPass>& dialogs = dialogs_.passes;
    ASSERT_EQ(5u, dialogs.size());
    const UINT phases[] = {IDS_MSG_15189, IDS_MSG_15190, IDS_MSG_15191, IDS_MSG_15190, IDS_MSG_15191};
    // Each pass starts the bar at index * 1000 / count in whole numbers: 0, 333 and 666 for the
    // three passes of the first copy, then 0 and 500 for the two passes of the second.
    const int bases[] = {0, 333, 666, 0, 500};
    for (size_t i = 0; i < dialogs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pass " << i);
        const CopyDialogPass& d = dialogs[i];
        EXPECT_EQ(Text(IDS_MSG_15291), d.title);
        EXPECT_EQ(bases[i], d.first.total);
        EXPECT_EQ(PhaseLine(phases[i]), d.last.phase);
        // Passes 2 and 4 are the compares that finish a copy. Just these may end at 1000; while a
        // dialog is being watched the bar may not go beyond 950.
        const bool lastOfCopy = i == 2 || i == 4;
        for (const CopyDialogLook& look : d.polls)
            EXPECT_LE(look.total, 950);
        if (lastOfCopy)
            EXPECT_EQ(1000, d.last.total);
        else
            EXPECT_LE(d.last.total, 950);
    }
    // The write of the first copy counts from the job's start, less the disc swap.
    const CopyDialogPass& write = dialogs[1];
    // The swap lies within the time of this pass and within its recorded pause. The elapsed time
    // shown must still be under 600 seconds, which is impossible if the ten minutes of waiting
    // were counted.
    EXPECT_GE(write.last.tick - write.startTick, kSwapMs);
    EXPECT_GE(write.pauseEnd - write.pauseStart, kSwapMs);
    const int shown = ElapsedSeconds(write.last.elapsed);
    EXPECT_GE(shown, 0) << std::string(write.last.elapsed.begin(), write.last.elapsed.end());
    EXPECT_LT(shown, static_cast<int>(kSwapMs / 1000));
    ASSERT_EQ(2u, swaps.size());
    // The first request comes after the read pass, the second after the read, write and compare of
    // the first copy.
    EXPECT_EQ(1u, swaps[0].passesBefore);
    EXPECT_EQ(3u, swaps[1].passesBefore);
    // The image must survive until the second copy is written, and it must be gone when the job is
    // over, as checked below.
    EXPECT_TRUE(swaps[0].imageThere);
    EXPECT_TRUE(swaps[1].imageThere);
    EXPECT_TRUE(swaps[0].trayOpen);
    EXPECT_TRUE(swaps[1].trayOpen);
    EXPECT_EQ(2u, BoxesOf(IDS_MSG_15058).size());
    EXPECT_EQ(2u, BoxesOf(IDS_MSG_15152).size());
    EXPECT_FALSE(Exists(temp));

    EXPECT_EQ(source, firstCopy);
    EXPECT_EQ(source, Dump('R', L"one_copy2.img"));
    {
        std::lock_guard<std::mutex> g(drive->lock());
        EXPECT_EQ(1, drive->disc().CompleteSessions());
        EXPECT_EQ(2u, drive->disc().discStatus);
    }
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_FALSE(drive->Prevented());
    EXPECT_TRUE(Reports().empty());
}

// The job meets a drive error that a full erase can cure: the first write pass fails, the user
// agrees to the erase, the pass runs again and the job finishes without an error report.
TEST_F(CopyJobTest, MultiBorderImageOntoSequentialDvdRwErasesFullyAndRepeatsThePass)
{
    auto source = AddDrive('R', vdrive::DriveConfig::DvdWriter());
    source->Insert(vdrive::DvdDisc::MinusR().Track(3008).CloseSession().Track(2000).Closed());
    const std::wstring kvi = Folder() + L"\\borders.kvi";
    ::DeleteFileW(kvi.c_str());
    ctrl_.m_nMode = MODE_DISC_TO_IMAGE;
    // Two borders mean two tracks, which a plain ISO file cannot hold.
    ctrl_.m_bOwnFormat = 1;
    ctrl_.m_strImagePath = kvi.c_str();
    ASSERT_EQ(ORV_OK, ctrl_.CreateImage(DriveNumber('R')));

    auto target = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    target->Insert(vdrive::DvdDisc::MinusRwSequential().Open());
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_bCompare = 1;
    ctrl_.m_strImagePath = kvi.c_str();
    tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x63D6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
    ASSERT_EQ(1, ctrl_.m_bMultiBorder);
    ASSERT_EQ(0, ctrl_.m_bIsoFile);
    // The pane describes the own image: its file, the original disc, its tracks and the media.
    CString original;
    original.Format(Text(IDS_MSG_15145).c_str(), L"DVD-R");
    // The text is checked in two parts, since the start of the second track depends on the gap
    // between the borders and is not fixed by this test. The head stops just before that number
    // and the tail goes on right behind it.
    const std::wstring head = Text(IDS_MSG_15144) + L"   " + kvi + L"\n\n" + std::wstring(original.GetString()) +
                              Text(IDS_MSG_15117) + L"\n" + Text(IDS_MSG_15122) +
                              L"   #01  MODE1 : 0000000 ( 0003008 / 00:40.08 )\n   #02  MODE1 : ";
    const std::wstring tail = L" ( 0002000 / 00:26.50 )\n\n" + Text(IDS_MSG_15135) + L"   DVD-R\n   DVD-RW\n";
    const std::wstring list(ctrl_.m_strTargetList);
    EXPECT_EQ(0u, list.find(head)) << list;
    // The length is checked first, because the subtraction below would wrap round for a text
    // shorter than the tail.
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(tail, list.substr(list.size() - tail.size())) << list;
    EXPECT_EQ(Text(IDS_MSG_15056) + L"\n", std::wstring(ctrl_.m_strTargetAdvice));
    // Borders written incrementally: mode 2 makes the engine write the first one disc-at-once,
    // which leaves no room for the second.
    ctrl_.m_nWriteMode = ORV_WRITE_TAO_OPEN;
    // A quickly blanked DVD-RW takes no border: the drive refuses the first track's reservation.
    target->Inject(vdrive::Injection::Check(0x53, vdrive::SenseTriple{5, 0x2C, 0x00}));
    // Leaves the commands of this job alone in the log, so that the erase can be counted.
    target->ClearLog();
    dialogs_.passes.clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15060, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);

    EXPECT_EQ(ORV_OK, ctrl_.WriteImage(DriveNumber('U')));

    // The failed pass is run again with the same index, after one full erase.
    const std::vector<std::string> expected = {"count=2 index=0", "count=2 index=0", "count=2 index=1"};
    // Three passes run although the count stays 2: the failed write and its repetition both carry
    // index 0.
    EXPECT_EQ(expected, Where(Passes(), "count="));
    EXPECT_EQ(1u, BoxesOf(IDS_MSG_15060).size());
    EXPECT_TRUE(BoxesOf(IDS_MSG_15059).empty());
    // 0xA1 is the BLANK command. The low three bits of its second byte hold the blanking type, and
    // 0 there erases the whole disc.
    const std::vector<vdrive::LogEntry> blanks = target->LogOf(0xA1);
    ASSERT_EQ(1u, blanks.size());
    EXPECT_EQ(0, blanks[0].cdb[1] & 7) << "a full blank";
    std::vector<std::pair<int, uint32_t>> st, tt;
    {
        std::lock_guard<std::mutex> g1(source->lock());
        std::lock_guard<std::mutex> g2(target->lock());
        for (const vdrive::Track& x : source->disc().tracks)
            if (!x.invisible)
                st.emplace_back(x.session, x.recorded);
        for (const vdrive::Track& x : target->disc().tracks)
            if (!x.invisible)
                tt.emplace_back(x.session, x.recorded);
    }
    EXPECT_EQ(st, tt) << "both borders";
    EXPECT_EQ(Dump('R', L"borders_source.img"), Dump('U', L"borders_copy.img"));
    // The request for a full erase must be used up, or the next job would start with it.
    EXPECT_EQ(0, ctrl_.m_bFullErasePending);
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

// The image has 3000 blocks and the first disc holds 2000. The controller must ask for another
// disc and go on with it, not fail.
TEST_F(CopyJobTest, TooSmallTargetAsksForTheWantedMediaUntilOneFits)
{
    const std::wstring iso = Folder() + L"\\small.iso";
    const std::vector<uint8_t> data = MakeIso(iso, 3000);
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    target->Insert(vdrive::CdDisc::R(2000).Open());
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_bCompare = 0;
    ctrl_.m_strImagePath = iso.c_str();
    tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
    ASSERT_EQ(1, ctrl_.m_bIsoFile);
    bool smallEjected = false;
    // Stands in for the user: notes whether the drive was already open when the box came up, then
    // puts in a disc of normal size.
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15276, [&] {
        smallEjected = target->TrayOpen();
        target->RemoveDisc();
        target->Insert(vdrive::CdDisc::R().Open());
    });
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);

    EXPECT_EQ(ORV_OK, ctrl_.WriteImage(DriveNumber('U')));

    const std::vector<orvfw::MessageBoxRecord> small = BoxesOf(IDS_MSG_15276);
    ASSERT_EQ(1u, small.size());
    const std::wstring text(small[0].text);
    // The box starts with the reason, then a blank line and the request for a disc; the list of
    // suitable media follows further on.
    EXPECT_EQ(0u, text.find(Text(IDS_MSG_15276) + L"\n\n" + Text(IDS_MSG_15152))) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"   CD-R\n   CD-RW\n")) << text;
    EXPECT_TRUE(smallEjected);
    const std::vector<uint8_t> copy = Dump('U', L"small_copy.img");
    // The dump may be longer than the image, so just the image's length is compared. The size has
    // to be checked first, because std::equal reads that many bytes from the copy.
    ASSERT_GE(copy.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin()));
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

// The write succeeds, but the file to compare with is gone. The job must end with the read error
// and without the question that follows a success.
TEST_F(CopyJobTest, IsoRemovedBeforeItsCompareIsNoSuccess)
{
    const std::wstring iso = Folder() + L"\\removed.iso";
    MakeIso(iso, 2000);
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    target->Insert(vdrive::CdDisc::R().Open());
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_bCompare = 1;
    ctrl_.m_strImagePath = iso.c_str();
    tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
    dialogs_.passes.clear();
    bool removed = false;
    // Runs after a pass has ended and deletes the file once. The outcome is kept, as the checks
    // below mean nothing if the file was still there.
    dialogs_.afterPass = [&] {
        if (!removed)
            removed = ::DeleteFileW(iso.c_str()) != FALSE;
    };

    EXPECT_EQ(ORV_ERR_READ_FILE, ctrl_.WriteImage(DriveNumber('U')));

    EXPECT_TRUE(removed);
    EXPECT_EQ(1u, Passes().size()) << "no compare pass ran";
    EXPECT_TRUE(BoxesOf(IDS_MSG_15055).empty()) << "no success question";
    // Exactly one report is expected, so an extra one from the dialog would fail as well.
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_COPY_CTRL, 2399, ORV_ERR_READ_FILE)}, Reports());
    EXPECT_TRUE(target->TrayOpen()) << "ejected as after other failures";
    EXPECT_FALSE(target->Prevented());
    EXPECT_EQ(0u, OpenHandles());
}

// Takes an audio disc with CD-Text through an image in the program's own format and back, and
// checks that text, track modes and lengths are kept.
TEST_F(CopyJobTest, OwnImageOfCdTextDiscRoundTripsSessionAtOnce)
{
    // Pack type 0x80 holds titles and 0x81 performers. The first string of each belongs to the
    // album and the other two to the two tracks, matching the two audio tracks made below.
    const std::vector<uint8_t> packs = vdrive::MakeCdTextPacks(
        {{0x80, {"KCOPY ALBUM", "First", "Second"}}, {0x81, {"The Copyists", "One", "Two"}}});
    auto source = AddDrive('R', vdrive::DriveConfig::CdRw());
    source->Insert(vdrive::CdDisc::R().Audio(1500).Audio(1200).CdText(packs).Closed());
    const std::wstring kvi = Folder() + L"\\cdtext.kvi";
    ::DeleteFileW(kvi.c_str());
    ctrl_.m_nMode = MODE_DISC_TO_IMAGE;
    ctrl_.m_bOwnFormat = 1;
    ctrl_.m_strImagePath = kvi.c_str();
    ASSERT_EQ(ORV_OK, ctrl_.CreateImage(DriveNumber('R')));
    ASSERT_TRUE(Exists(kvi));

    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    target->Insert(vdrive::CdDisc::R().Open());
    ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
    ctrl_.m_bCompare = 1;
    ctrl_.m_strImagePath = kvi.c_str();
    tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
    ASSERT_EQ(0, ctrl_.m_bIsoFile);
    ASSERT_EQ(2, tracks_.GetSize());
    ctrl_.m_nWriteMode = ORV_WRITE_TAO_CLOSE;  // as the user chose: CD-Text is written at once all the same
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    dialogs_.passes.clear();

    EXPECT_EQ(ORV_OK, ctrl_.WriteImage(DriveNumber('U')));

    // 0x5D is SEND CUE SHEET, which is part of writing a session at once; a track-at-once write
    // would not send it.
    EXPECT_FALSE(target->LogOf(0x5D).empty()) << "a cue sheet was sent";
    const std::vector<uint8_t> page = target->WriteParametersPage();
    ASSERT_GT(page.size(), 2u);
    // The low four bits of byte 2 in the write parameters page are the write type. The size check
    // before it makes sure that the byte is there.
    EXPECT_EQ(2, page[2] & 0x0F) << "write type session-at-once";
    std::vector<std::pair<int, uint32_t>> st, tt;
    {
        std::lock_guard<std::mutex> g1(source->lock());
        std::lock_guard<std::mutex> g2(target->lock());
        EXPECT_EQ(source->disc().cdText, target->disc().cdText);
        for (const vdrive::Track& x : source->disc().tracks)
            if (!x.invisible)
                st.emplace_back(static_cast<int>(x.mode), x.recorded);
        for (const vdrive::Track& x : target->disc().tracks)
            if (!x.invisible)
                tt.emplace_back(static_cast<int>(x.mode), x.recorded);
    }
    EXPECT_EQ(st, tt);
    EXPECT_EQ(2u, Passes().size());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_TRUE(Reports().empty());
}

}  // namespace

namespace {

// Cancel pressed while the write is under way (its first write command held at the drive until
// the dialog has asked): only Yes stops the pass, and the controller then lets go of the drive.
TEST_F(CopyJobTest, CancelDuringTheWriteStopsOnlyOnYes)
{
    const std::wstring iso = Folder() + L"\\cancel.iso";
    const std::vector<uint8_t> data = MakeIso(iso, 3000);
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    // No comes first and must let the write run to its end; then the same job is stopped with Yes
    // on a fresh disc.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "yes" : "no");
        target->RemoveDisc();
        target->Insert(vdrive::CdDisc::R().Open());
        ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
        ctrl_.m_bCompare = 0;
        ctrl_.m_strImagePath = iso.c_str();
        tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
        ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
        ASSERT_EQ(1, ctrl_.m_bIsoFile);
        // Track at once: a session-at-once stream stopped halfway is a drive protocol matter of
        // the engine's own.
        ctrl_.m_nWriteMode = ORV_WRITE_TAO_CLOSE;
        dialogs_.passes.clear();
        // A scripted answer repeats while it is the last: each round starts afresh.
        orvfw::MessageBoxSeam::Clear();
        // Boxes and reports are counted from here, so that earlier rounds do not matter.
        const size_t asked = BoxesOf(IDS_MSG_15218).size();
        const size_t reports = Reports().size();
        std::shared_ptr<vdrive::CommandGate> gate = target->Hold(0x2A);
        bool pressed = false;
        // Called each time the dialog is looked at. It waits until a write command is held at the
        // drive, which puts the click in the middle of the write and not before it.
        dialogs_.beforePoll = [&](HWND dialog, const CopyDialogLook&) {
            if (pressed || gate->Held() == 0)
                return;
            // Set before the click, because the question is shown while SendMessage is still
            // running, and another look at the dialog in that time must not press Cancel again.
            pressed = true;
            orvfw::MessageBoxSeam::Script(IDS_MSG_15218, answer);
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            // SendMessage returns after the click has been handled, so the held write goes on only
            // then. If it were left held, the pass could not go on.
            gate->Release();
        };
        // A cancelled job does not reach the success question, so it gets an answer in the No
        // round alone.
        if (answer == IDNO)
            orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);

        const DWORD result = ctrl_.WriteImage(DriveNumber('U'));

        // The callback refers to variables of this round by reference and must be gone before they
        // are. The second release lets the command go even if Cancel was never pressed.
        dialogs_.beforePoll = nullptr;
        gate->Release();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(asked + 1, BoxesOf(IDS_MSG_15218).size());
        EXPECT_EQ(answer == IDYES ? ORV_ERR_CANCELLED : ORV_OK, result);
        ASSERT_EQ(1u, dialogs_.passes.size());
        EXPECT_EQ(Text(IDS_MSG_15293), dialogs_.passes[0].title);
        if (answer == IDNO) {
            const std::vector<uint8_t> copy = Dump('U', L"cancel_no_copy.img");
            ASSERT_GE(copy.size(), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin()));
        }
        // Cancelling is the user's choice and must not be reported as an error.
        EXPECT_EQ(reports, Reports().size());
        EXPECT_EQ(0u, OpenHandles());
        EXPECT_FALSE(target->Prevented());
    }
}

// A drive command that fails under the dialog is reported there, with the message of the pass's
// stage and the drive's packed error; the job then ends with that code.
TEST_F(CopyJobTest, FailedDriveCommandIsReportedByStage)
{
    // The packed text is the opcode followed by the sense key and its two additional codes, two
    // hex digits each: 0x2A with 3, 0x0C and 0x00 becomes 2A030C00.
    const struct {
        const char* name;
        bool inCompare;  // armed once the write pass has ended
        int opcode;
        vdrive::SenseTriple sense;
        UINT message;
        const wchar_t* packed;
    } rows[] = {
        {"write", false, 0x2A, {3, 0x0C, 0x00}, IDS_MSG_15153, L"2A030C00"},
        {"compare", true, 0x28, {3, 0x11, 0x00}, IDS_MSG_15154, L"28031100"},
    };
    const std::wstring iso = Folder() + L"\\failing.iso";
    MakeIso(iso, 2000);
    auto target = AddDrive('U', vdrive::DriveConfig::CdRw());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        target->ClearInjections();
        target->RemoveDisc();
        target->Insert(vdrive::CdDisc::R().Open());
        ctrl_.m_nMode = MODE_IMAGE_TO_DISC;
        ctrl_.m_bCompare = 1;
        ctrl_.m_strImagePath = iso.c_str();
        tagDRIVEPARAM drive = Drive(DriveNumber('U'), kReadsAll, 0x6, ORV_ERR_NOT_READY, 0, 0, 0, 0, 0, 0);
        ASSERT_TRUE(ctrl_.ImageFileInfo(&drive, &tracks_));
        dialogs_.passes.clear();
        // The boxes pile up over the rows, so the search below begins at this count.
        const size_t before = uidriver::MessageBoxes().size();
        const vdrive::Injection failing = vdrive::Injection::Check(r.opcode, r.sense, 1000);
        if (r.inCompare)
            dialogs_.afterPass = [&] {
                // The read error is armed after the write pass and before the compare. The test
                // for one pass keeps it from being armed again when the compare itself has ended.
                if (dialogs_.passes.size() == 1)
                    target->Inject(failing);
            };
        else
            target->Inject(failing);

        EXPECT_EQ(ORV_ERR_COMMAND_FAILED, ctrl_.WriteImage(DriveNumber('U')));

        // The callback holds a reference to the error defined in this round, so it is removed
        // before the round ends.
        dialogs_.afterPass = nullptr;
        target->ClearInjections();
        // A failed write ends the job before the compare; a failed compare comes after a complete
        // write.
        EXPECT_EQ(r.inCompare ? 2u : 1u, dialogs_.passes.size());
        const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        const std::wstring code = ReportCode(ERRSRC_COPY_PROGRESS_DLG, 615, ORV_ERR_COMMAND_FAILED);
        bool found = false;
        // Other boxes may be shown in a row too. Just those with the dialog's error code are
        // checked, and at least one of them must exist.
        for (size_t i = before; i < boxes.size(); ++i) {
            if (boxes[i].text.find(L"Error Code:") == std::wstring::npos ||
                boxes[i].text.find(code) == std::wstring::npos)
                continue;
            found = true;
            EXPECT_NE(std::wstring::npos, boxes[i].text.find(Text(r.message))) << boxes[i].text;
            EXPECT_NE(std::wstring::npos, boxes[i].text.find(r.packed)) << boxes[i].text;
        }
        EXPECT_TRUE(found) << "no report from the copy dialog";
        EXPECT_EQ(0u, OpenHandles());
        EXPECT_FALSE(target->Prevented());
    }
}

// A source disc that cannot be read while it is copied into an image file: the dialog names the
// image stage and the drive's packed error, and no image is left claimed as made.
TEST_F(CopyJobTest, FailedReadIntoAnImageIsReportedByTheDialog)
{
    auto source = AddDrive('R', vdrive::DriveConfig::CdRw());
    source->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000).Closed());
    const std::wstring kvi = Folder() + L"\\unreadable.kvi";
    ::DeleteFileW(kvi.c_str());
    ctrl_.m_nMode = MODE_DISC_TO_IMAGE;
    ctrl_.m_bOwnFormat = 1;
    ctrl_.m_strImagePath = kvi.c_str();
    // 0x28 is the READ(10) command, so the error hits the reading of the source disc.
    source->Inject(vdrive::Injection::Check(0x28, vdrive::SenseTriple{3, 0x11, 0x00}, 1000));

    EXPECT_EQ(ORV_ERR_COMMAND_FAILED, ctrl_.CreateImage(DriveNumber('R')));

    source->ClearInjections();
    ASSERT_EQ(1u, dialogs_.passes.size());
    EXPECT_EQ(Text(IDS_MSG_15292), dialogs_.passes[0].title);
    // One report in all: the dialog has reported the error, and the controller passes the code on
    // without a second report.
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_COPY_PROGRESS_DLG, 615, ORV_ERR_COMMAND_FAILED)},
              Reports());
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    // The error must be the last box shown, with the message of the image stage and the packed
    // sense data: 28, 03, 11, 00.
    EXPECT_NE(std::wstring::npos, boxes.back().text.find(Text(IDS_MSG_15222))) << boxes.back().text;
    EXPECT_NE(std::wstring::npos, boxes.back().text.find(L"28031100")) << boxes.back().text;
    EXPECT_TRUE(BoxesOf(IDS_MSG_15170).empty()) << "no success message";
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_FALSE(source->Prevented());
}

}  // namespace
