// The document against the real engine and the virtual drives: the drive list with its source and
// target marks, the data-disc forwarders' handle checks, folder names, the source CD's track
// names, and the data, audio and copy jobs.
#include "frame_rig.h"

#include "cdtext_packs.h"
#include "fakewmp/fake_wmp.h"
#include "jobs/audio_write_set_dlg.h"
#include "jobs/copy_write_set_dlg.h"
#include "jobs/data_write_set_dlg.h"
#include "panes/target_list_view.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DvdDisc;
using vdrive::DriveConfig;
using vdrive::TrackMode;

namespace {

// Returns the drive numbers in the list's own order, unsorted, so a comparison checks the order of
// the records as well as which ones are there.
std::vector<int> ListedDrives(CKelvasDoc& doc)
{
    std::vector<int> out;
    CList<tagDRIVEPARAM>* list = doc.GetDriveList();
    for (POSITION pos = list->GetHeadPosition(); pos;) out.push_back(list->GetNext(pos).nDriveNumber);
    return out;
}

// Counts marks by adding the flag itself, so a flag must be 0 or 1 for the sum to be a number of
// records. A drive getter names one drive only and would not show a second marked record.
int Marked(CKelvasDoc& doc, bool source)
{
    int n = 0;
    CList<tagDRIVEPARAM>* list = doc.GetDriveList();
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& r = list->GetNext(pos);
        n += source ? r.bSource : r.bTarget;
    }
    return n;
}

// The tables below use these as expected results beside 0, which stands for no drive.
const int R = DriveNumber('R'), U = DriveNumber('U'), V = DriveNumber('V');

}  // namespace

TEST_F(FrameTest, KelvasDocDriveListMarksAndPromotions)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    EXPECT_EQ((std::vector<int>{R, U, V}), ListedDrives(doc));
    // The reader listed first is the source; the target mark goes on to the first writer.
    EXPECT_EQ(R, doc.GetSourceDrive());
    EXPECT_EQ(U, doc.GetTargetDrive());
    EXPECT_EQ(1, Marked(doc, true));
    EXPECT_EQ(1, Marked(doc, false));
    EXPECT_TRUE(Reports().empty());

    // Copies of a record share its root item.
    tagDRIVEPARAM a{}, b{};
    ASSERT_TRUE(doc.GetDriveRecord(U, &a));
    ASSERT_TRUE(doc.GetDriveRecord(U, &b));
    EXPECT_NE(nullptr, a.pRootItem);
    EXPECT_EQ(a.pRootItem, b.pRootItem);
    EXPECT_FALSE(doc.GetDriveRecord(DriveNumber('E'), &a));
    EXPECT_FALSE(doc.GetDriveRecord(U, nullptr));
    // Two calls failed above, but exactly one report is expected: asking for a drive that is not
    // listed is an ordinary answer, while a missing output record is an error.
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(54, 643, 0xF0)}, Reports());

    // The rows run in order on one document, and each starts from the marks the row before it
    // left, so moving or removing a row changes the expected values after it. A result and a
    // getter can differ: SetTargetDrive(R) returns 1 yet leaves no target, and promoting source R
    // returns U while GetSourceDrive still gives R.
    struct Row {
        const char* name;
        std::function<int()> act;
        int result, source, target;
    } rows[] = {
        {"the reader cannot be the target", [&] { return doc.SetTargetDrive(R); }, 1, R, 0},
        {"the CD writer can", [&] { return doc.SetTargetDrive(V); }, 1, R, V},
        {"an unknown source leaves none", [&] { doc.SetSourceDrive(DriveNumber('E')); return 0; }, 0, 0, V},
        {"source back on R", [&] { doc.SetSourceDrive(R); return 0; }, 0, R, V},
        {"promoting a source hands the mark to the next drive", [&] { return doc.PromoteSourceDrive(R); }, U, R, V},
        {"a drive that is not the source promotes nothing", [&] { return doc.PromoteSourceDrive(V); }, 0, R, V},
        {"the last drive hands its mark back", [&] { doc.SetSourceDrive(V); return doc.PromoteSourceDrive(V); }, U, U, V},
        {"target V: no writer after it, U before it", [&] { return doc.PromoteTargetDrive(V); }, U, U, U},
        {"target U: V follows it", [&] { doc.SetTargetDrive(U); return doc.PromoteTargetDrive(U); }, V, U, U},
        {"not the target: nothing", [&] { return doc.PromoteTargetDrive(R); }, 0, U, U},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The action runs here, inside the check of its result, so it has to stay ahead of the two
        // getters that look at its effect.
        EXPECT_EQ(r.result, r.act());
        EXPECT_EQ(r.source, doc.GetSourceDrive());
        EXPECT_EQ(r.target, doc.GetTargetDrive());
    }

    EXPECT_TRUE(doc.RemoveDriveRecord(U));
    // The record went with the first call, so a second removal finds nothing and must say so; R
    // and V keep their places.
    EXPECT_FALSE(doc.RemoveDriveRecord(U));
    EXPECT_EQ((std::vector<int>{R, V}), ListedDrives(doc));

    // Records are kept in drive order whatever order they come in.
    tagDRIVEPARAM e{}, d{};
    e.nDriveNumber = DriveNumber('E');
    d.nDriveNumber = DriveNumber('D');
    // E goes in before D, and both after R and V, yet the list must read D, E, R, V. Appending at
    // the tail would give R, V, E, D.
    EXPECT_TRUE(doc.AddDriveRecord(e));
    EXPECT_TRUE(doc.AddDriveRecord(d));
    EXPECT_EQ((std::vector<int>{DriveNumber('D'), DriveNumber('E'), R, V}), ListedDrives(doc));
}

TEST_F(FrameTest, KelvasDocLoneReaderIsSourceAndTarget)
{
    // U: and V: stay CD-ROM letters that answer nothing: they cannot write either.
    AddDrive('R', DriveConfig::CdRom());
    CKelvasDoc& doc = *MakeDoc();
    EXPECT_EQ(R, doc.GetSourceDrive());
    EXPECT_EQ(R, doc.GetTargetDrive());
    // Building the list lets a lone reader hold the target mark, but choosing it explicitly does
    // not: the call returns 1 and the target becomes 0. The return value alone therefore doesn't
    // tell whether a target is set.
    EXPECT_EQ(1, doc.SetTargetDrive(R));
    EXPECT_EQ(0, doc.GetTargetDrive());
}

TEST_F(FrameTest, KelvasDocInvalidNodesNeverReachTheEngine)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    (void)frame;
    // A live compilation is needed here. Without one the calls below could return 0 just because
    // there is no data disc, and the handle checks would go untested.
    ASSERT_TRUE(doc.m_dataCtrl.RecreateDataDisc(U));
    ASSERT_NE(nullptr, doc.m_dataCtrl.m_hDataDisk);
    // The root is the first entry of the disc's top level; NULL stands for the top level itself.
    EXPECT_EQ(nullptr, doc.GetDataRoot());
    HDATADISKFILE folder = doc.CreateDataFolder(nullptr, L"keep");
    ASSERT_NE(nullptr, folder);
    HDATADISKFILE sub = doc.CreateDataFolder(folder, L"sub");
    ASSERT_NE(nullptr, sub);
    // Fetched only now, because before the first folder exists the top level has no first entry
    // and the root is NULL.
    HDATADISKFILE root = doc.GetDataRoot();
    EXPECT_EQ(folder, root);
    // Both values have to be refused: NULL, and the all-ones handle that the engine calls in these
    // tests are also checked against.
    const HDATADISKFILE invalid[] = {nullptr, (HDATADISKFILE)INVALID_HANDLE_VALUE};
    for (HDATADISKFILE bad : invalid) {
        SCOPED_TRACE(bad ? "all ones" : "NULL");
        wchar_t buffer[MAX_PATH + 1] = L"untouched";
        WIN32_FIND_DATAW find{};
        // The calls return handles, BOOLs and numbers; INT_PTR is as wide as a pointer, so they
        // fit one table and no valid handle is cut down to 0. From the row with an empty name on,
        // the rows use other unusable input instead of the bad handle, and so run alike in both
        // passes.
        struct Row {
            const char* name;
            std::function<INT_PTR()> call;
        } rows[] = {
            {"GetDataParent", [&] { return (INT_PTR)doc.GetDataParent(bad); }},
            {"GetDataChild", [&] { return (INT_PTR)doc.GetDataChild(bad); }},
            {"GetDataNext", [&] { return (INT_PTR)doc.GetDataNext(bad); }},
            {"GetDataSourceFilename", [&] { return (INT_PTR)doc.GetDataSourceFilename(bad, buffer); }},
            {"GetDataFilename", [&] { return (INT_PTR)doc.GetDataFilename(bad, buffer); }},
            {"GetDataFindData", [&] { return (INT_PTR)doc.GetDataFindData(bad, &find); }},
            {"MoveDataItem", [&] { return (INT_PTR)doc.MoveDataItem(bad, root); }},
            {"DeleteDataItem", [&] { return (INT_PTR)doc.DeleteDataItem(bad); }},
            {"RenameDataItem", [&] { return (INT_PTR)doc.RenameDataItem(bad, L"x"); }},
            {"RenameDataItem with an empty name", [&] { return (INT_PTR)doc.RenameDataItem(folder, L""); }},
            {"FindDataFullPath of NULL", [&] { return (INT_PTR)doc.FindDataFullPath(nullptr); }},
            {"GetDataFilename without a buffer", [&] { return (INT_PTR)doc.GetDataFilename(folder, nullptr); }},
            {"CreateBootImageEntry without a name", [&] { return (INT_PTR)doc.CreateBootImageEntry(L""); }},
            {"SaveBootImageFile without a path", [&] { return (INT_PTR)doc.SaveBootImageFile(nullptr); }},
            {"DeleteBootImage without an image", [&] { return (INT_PTR)doc.DeleteBootImage(); }},
            {"IsBootImage 2", [&] { return (INT_PTR)doc.IsBootImage(2); }},
            {"SaveProject without a path", [&] { return (INT_PTR)doc.SaveProject(nullptr); }},
            {"LoadProject without a path", [&] { return (INT_PTR)doc.LoadProject(nullptr); }},
            {"AddFilesToDataDisc without items", [&] { return (INT_PTR)doc.AddFilesToDataDisc(nullptr); }},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(0, r.call());
        }
        // A refused call must leave the caller's buffer alone, not even emptying it. The buffer is
        // shared by the rows of a pass, so one check after the loop covers them.
        EXPECT_STREQ(L"untouched", buffer);
        EXPECT_TRUE(Reports().empty());
    }
    // The compilation is as it was: the folder still holds its only child.
    EXPECT_EQ(sub, doc.GetDataChild(folder));
    EXPECT_EQ(nullptr, doc.GetDataNext(sub));
    EXPECT_EQ(nullptr, doc.GetDataParent(folder));
    EXPECT_EQ(folder, doc.GetDataParent(sub));
    // The last argument is the node whose ancestors are looked at, the second the possible
    // ancestor. Folder is above sub, so the answer is FALSE, and a node counts as its own
    // ancestor. With sub as the first argument, folder above it no longer counts; and sub is not
    // above folder, so the last call gives TRUE.
    EXPECT_FALSE(doc.IsNotAncestor(nullptr, folder, sub));
    EXPECT_FALSE(doc.IsNotAncestor(nullptr, sub, sub));
    EXPECT_TRUE(doc.IsNotAncestor(sub, folder, sub));
    EXPECT_TRUE(doc.IsNotAncestor(nullptr, sub, folder));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FrameTest, KelvasDocCreateDataFolderNames)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    ASSERT_TRUE(doc.m_dataCtrl.RecreateDataDisc(U));
    HDATADISKFILE root = nullptr;  // the top level
    // The rows share one data disc and build on each other: the third "New Folder" finds both the
    // plain name and "(1)" taken and so becomes "(2)". Run alone, it would get the plain name.
    struct Row {
        const char* name;
        // A string object and not a pointer, so that the overlong name can be built in the table.
        std::wstring given;
        const wchar_t* made;  // NULL: no folder
    } rows[] = {
        {"a free name", L"New Folder", L"New Folder"},
        {"taken once", L"New Folder", L"New Folder(1)"},
        {"taken twice", L"New Folder", L"New Folder(2)"},
        {"with an extension", L"a.b", L"a.b"},
        {"its number before the extension", L"a.b", L"a(1).b"},
        {"the last dot decides", L"x.y.z", L"x.y.z"},
        {"numbered before the last dot", L"x.y.z", L"x.y(1).z"},
        {"an empty name", L"", nullptr},
        {"260 characters do not fit", std::wstring(260, L'k'), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HDATADISKFILE h = doc.CreateDataFolder(root, r.given.c_str());
        // A name of 260 characters needs 261 places with its terminating null, one more than the
        // MAX_PATH places of cFileName. It must be refused, not cut short.
        if (!r.made) {
            EXPECT_EQ(nullptr, h);
            continue;
        }
        ASSERT_NE(nullptr, h);
        WIN32_FIND_DATAW find{};
        // The handle doesn't tell which number was added, so the name is read back from the
        // compilation.
        ASSERT_TRUE(doc.GetDataFindData(h, &find));
        EXPECT_STREQ(r.made, find.cFileName);
        EXPECT_TRUE(find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
}

// ---------------------------------------------------------------- source CD names

TEST_F(FrameTest, KelvasDocTrackNamesStayWithinTheirArrays)
{
    // The first string of each CD-Text list belongs to the album and the following ones to the
    // tracks, so track 2 of the first row is "Two" by "B". In these rows the expected count is the
    // larger of the audio tracks and the names found, held to 99: 5 tracks with 2 names give 5, 4
    // tracks with 12 names give 12, and 120 names give 99.
    struct Row {
        const char* name;
        int audioTracks;
        std::vector<TextBlock> text;
        int wmpNames;     // entries the media player lists for the disc (no CD-Text only)
        int count;        // the name count the document keeps
        int probe;        // a track asked for
        const wchar_t* title;
        const wchar_t* artist;
        // Tells whether the disc has such a track, not whether a name was found. Track 5 of the
        // short CD-Text row has no name but a length; track 11 of the 12-name row has a name, but
        // the disc holds only 4 tracks.
        BOOL lengthFound;
    } rows[] = {
        {"full names", 3, {{0x09, {{0x80, {"ALBUM", "One", "Two", "Three"}}, {0x81, {"BAND", "A", "B", "C"}}}, 3}}, 0, 3, 2,
         L"Two", L"B", TRUE},
        {"no performers", 3, {{0x09, {{0x80, {"ALBUM", "One", "Two", "Three"}}}, 3}}, 0, 3, 3, L"Three", L"", TRUE},
        {"CD-Text shorter than the audio tracks", 5, {{0x09, {{0x80, {"ALBUM", "One", "Two"}}, {0x81, {"BAND", "A", "B"}}}, 2}},
         0, 5, 5, L"", L"", TRUE},
        {"media player: nothing found", 4, {}, 0, 4, 4, L"", L"", TRUE},
        {"media player: 12 names", 4, {}, 12, 12, 11, L"title 11", L"artist 11", FALSE},
        {"media player: more than 99 tracks", 4, {}, 120, 99, 99, L"title 99", L"artist 99", FALSE},
    };
    AddDrive('R', DriveConfig::CdRom());
    AddDrive('U', DriveConfig::DvdWriter());
    MakeFrame();
    // The result is kept because CoUninitialize must balance successful calls only. S_FALSE, for a
    // thread already initialized, counts as success too; a failure such as RPC_E_CHANGED_MODE must
    // not be balanced.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CdDisc disc = CdDisc::Rom();
        // The sizes differ by track, 300, 310, 320 and so on, so a length taken from the
        // neighbouring track would show.
        for (int i = 0; i < r.audioTracks; ++i) disc.Audio(300 + 10 * i);
        if (!r.text.empty()) disc.CdText(CdTextPacks(r.text));
        // The rows share one drive, so the last row's disc comes out before the next goes in, and
        // both happen before this row's document is made.
        Device('R').drive().RemoveDisc();
        Device('R').drive().Insert(disc.Closed());
        fakewmp::Script player;
        std::vector<fakewmp::Entry>& list = player.drives[L'R'];
        // Counts from 1 so that the number in a title is the track number it belongs to.
        for (int i = 1; i <= r.wmpNames; ++i) {
            fakewmp::Entry e;
            e.name = L"title " + std::to_wstring(i);
            e.author = L"artist " + std::to_wstring(i);
            list.push_back(e);
        }
        ASSERT_EQ(S_OK, fakewmp::Register(player));
        // Cleared before the document is made, so the count of player queries further down covers
        // making the document as well as loading the names.
        fakewmp::ClearLog();
        CKelvasDoc& doc = *MakeDoc();
        doc.RecreateCdInfo();
        // Gives 1 even in the row where neither source has a name, so only the count and the
        // strings below tell what was found.
        EXPECT_EQ(1, doc.LoadSourceCdTrackNames(1, R));
        EXPECT_EQ(r.count, doc.GetNameCount());
        CString title, artist;
        DWORD length = 0;
        EXPECT_EQ(r.lengthFound, doc.GetSourceTrackInfo(r.probe, &title, &artist, &length));
        EXPECT_STREQ(r.title, (LPCWSTR)title);
        EXPECT_STREQ(r.artist, (LPCWSTR)artist);
        if (r.lengthFound) {
            _TRACKINFORMATION track{};
            // The expected length comes from the document's own track information for the drive,
            // which keeps the table free of sizes tied to how the virtual disc is laid out.
            ASSERT_TRUE(doc.GetTrackInformation(R, (WORD)r.probe, &track));
            EXPECT_EQ(track.Length, length);
        }
        // Every track the count names can be asked for, and the ".cda" form finds the same.
        for (int t = 1; t <= r.count; ++t) {
            CString t1, a1, t2, a2;
            DWORD l1 = 0, l2 = 0;
            BOOL byNumber = doc.GetSourceTrackInfo(t, &t1, &a1, &l1);
            wchar_t cda[32];
            // Track 7 becomes "R:\Track07.cda". The count never goes above 99 in the table, so two
            // digits are enough and the buffer has room to spare.
            swprintf(cda, 32, L"R:\\Track%02d.cda", t);
            BOOL byFile = doc.GetCdaTrackInfo(cda, &t2, &a2, &l2);
            EXPECT_EQ(byNumber, byFile) << t;
            EXPECT_EQ(t1, t2) << t;
            // Both lengths start at 0, so for a track the disc doesn't have, the two forms still
            // agree when neither writes a length.
            EXPECT_EQ(l1, l2) << t;
        }
        // A name without digits after its first five characters is track 0.
        CString none;
        DWORD noLength = 0;
        EXPECT_FALSE(doc.GetCdaTrackInfo(L"R:\\Track.cda", &none, &none, &noLength));
        // Here only two letters stand before the extension, fewer than the five that come ahead of
        // the number, so the search for digits must cope with a name that is too short.
        EXPECT_FALSE(doc.GetCdaTrackInfo(L"R:\\Tr.cda", &none, &none, &noLength));
        // The player is asked only when the disc has no CD-Text.
        const std::vector<std::wstring> log = fakewmp::Log();
        // Counts this one query, whatever else the player was asked. More than one would mean that
        // a single load goes through the drive's names again.
        EXPECT_EQ(r.text.empty() ? 1 : 0,
                  std::count(log.begin(), log.end(), L"IWMPCdromCollection::getByDriveSpecifier(R:)"));
        // The document goes first, since it may still hold player objects; only then does a count
        // of 0 prove that nothing leaked. Revoking afterwards lets the next row register its own
        // script.
        DestroyDoc();
        EXPECT_EQ(0, fakewmp::LiveObjects());
        fakewmp::Revoke();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
}

TEST_F(FrameTest, KelvasDocAsksThePlayerOnlyWhenAllowed)
{
    AddDrive('R', DriveConfig::CdRom());
    CStandInMainFrame& frame = MakeFrame();
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The disc carries no CD-Text, so the player is the only possible source of names and an empty
    // title can be put down to the setting.
    CdDisc disc = CdDisc::Rom();
    for (int i = 0; i < 3; ++i) disc.Audio(300 + 10 * i);
    Device('R').drive().Insert(disc.Closed());
    for (int useWmp : {1, 0}) {
        SCOPED_TRACE(useWmp);
        fakewmp::Script player;
        for (const wchar_t* name : {L"First", L"Second", L"Third"}) {
            fakewmp::Entry e;
            e.name = name;
            e.author = L"Band";
            player.drives[L'R'].push_back(e);
        }
        ASSERT_EQ(S_OK, fakewmp::Register(player));
        // Set before the document is made and the names are loaded. The frame outlives both
        // passes, so the value has to be written in each of them.
        frame.m_audioSettings.bUseWmp = useWmp;
        CKelvasDoc& doc = *MakeDoc();
        doc.RecreateCdInfo();
        // Cleared after the document and its CD information are set up, so the log holds only what
        // loading the names and looking up a track cause.
        fakewmp::ClearLog();
        EXPECT_EQ(1, doc.LoadSourceCdTrackNames(1, R));
        CString title, artist;
        DWORD length = 0;
        doc.GetSourceTrackInfo(2, &title, &artist, &length);
        EXPECT_STREQ(useWmp ? L"Second" : L"", (LPCWSTR)title);
        EXPECT_STREQ(useWmp ? L"Band" : L"", (LPCWSTR)artist);
        // Nothing at all reaches the player while the setting is off.
        const std::vector<std::wstring> log = fakewmp::Log();
        // The failure message reads log.front(), but a gtest message is only evaluated when its
        // check fails, and this one fails only if the log has an entry.
        if (useWmp)
            EXPECT_EQ(1, std::count(log.begin(), log.end(), L"IWMPCdromCollection::getByDriveSpecifier(R:)"));
        else
            EXPECT_TRUE(log.empty()) << log.front();
        DestroyDoc();
        EXPECT_EQ(0, fakewmp::LiveObjects());
        fakewmp::Revoke();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
}

// ---------------------------------------------------------------- jobs

TEST_F(FrameTest, KelvasDocWriteDataDiscSettingsByTargetMedium)
{
    // An unfinished disc to be left open gives method 1 and one to be closed gives 3, but
    // appending gives 2 although closing is asked. A stored 7 is out of range and falls back: to 1
    // for the CD file system and data mode, to 3 for the DVD file system. In the DVD-R row the
    // three file system settings are 1, 2 and 5, so reading the wrong one would show.
    struct Row {
        const char* name;
        // A function and not a disc, so that a row gets a newly built disc when its turn comes.
        std::function<vdrive::Disc()> disc;
        int writeState, cdFs, dvdFs, hdFs, cdMode, closeDisc;
        unsigned long fs, mode;  // expected; 0: the compilation's own
        int method;
    } rows[] = {
        {"CD-R, Joliet asked", [] { return CdDisc::R().Open(); }, WRITESTATE_IDLE, 3, 3, 5, 2, 0, 3, 2, 1},
        {"CD-R, a stored 7 gives 1", [] { return CdDisc::R().Open(); }, WRITESTATE_IDLE, 7, 3, 5, 7, 1, 1, 1, 3},
        {"DVD-R, DVD file system 2", [] { return DvdDisc::MinusR().Open(); }, WRITESTATE_IDLE, 1, 2, 5, 0, 0, 2, 1, 1},
        {"DVD+RW with a stored 7 gives 3", [] { return DvdDisc::PlusRw().Open(); }, WRITESTATE_IDLE, 1, 7, 5, 0, 1, 3, 1, 3},
        {"appending: the imported session's settings", [] { return CdDisc::R().Open(); }, WRITESTATE_MERGE, 3, 3, 5, 2, 1, 0, 0, 2},
        {"imported, open", [] { return CdDisc::R().Open(); }, WRITESTATE_IMPORTED, 3, 3, 5, 2, 0, 0, 0, 1},
    };
    AddDrive('R', DriveConfig::CdRom());
    auto writer = AddDrive('U', DriveConfig::DvdWriter());
    MakeFrame();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        writer->RemoveDisc();
        writer->Insert(r.disc());
        CKelvasDoc& doc = *MakeDoc();
        ASSERT_EQ(U, doc.GetTargetDrive());
        ASSERT_TRUE(doc.m_dataCtrl.RecreateDataDisc(U));
        // Taken after the compilation is created and before the write, since the rows with an
        // expected 0 require these two values to come through unchanged.
        const unsigned long fsBefore = MST_GetFileSystem(doc.m_dataCtrl.m_hDataDisk);
        const unsigned long modeBefore = MST_GetDataMode(doc.m_dataCtrl.m_hDataDisk);
        // Must precede the write: the merge and imported states are what keep the compilation's
        // own file system and mode in place of the ones in the settings.
        doc.SetWriteState(r.writeState);
        tagDATASETPARAM settings;
        settings.nCdFileSystem = r.cdFs;
        settings.nDvdFileSystem = r.dvdFs;
        settings.nHdDvdFileSystem = r.hdFs;
        settings.nCdDataMode = r.cdMode;
        settings.bCloseDisc = r.closeDisc;
        settings.nVerifyMode = 0;
        // The settings name another drive: the write still goes to the document's target.
        settings.nTargetDrive = R;
        // The checks that follow look at what was handed to the compilation and the job, not at
        // whether a disc got written.
        doc.WriteDataDisc(&settings);
        EXPECT_EQ(r.fs ? r.fs : fsBefore, MST_GetFileSystem(doc.m_dataCtrl.m_hDataDisk));
        EXPECT_EQ(r.mode ? r.mode : modeBefore, MST_GetDataMode(doc.m_dataCtrl.m_hDataDisk));
        EXPECT_EQ(r.method, doc.m_dataCtrl.m_nWriteMethod);
        EXPECT_EQ(0, doc.m_dataCtrl.m_nCompareMode);
        EXPECT_EQ(U, doc.m_dataCtrl.m_nTargetDrive);
        DestroyDoc();
    }
}

// Files reach the data disc through the file-progress job: every item of the map comes in, and
// a source gone before its turn is named and ends the job without the rest.
TEST_F(FrameTest, KelvasDocAddFilesRunsTheFileProgressJob)
{
    AddDrive('U', DriveConfig::DvdWriter())->Insert(DvdDisc::PlusR().Open());
    MakeFrame();
    CKelvasDoc& doc = *MakeDoc();
    ASSERT_TRUE(doc.m_dataCtrl.RecreateDataDisc(U));
    const std::wstring folder = FreshFolder(L"docadd");
    ASSERT_TRUE(WriteBytes(folder + L"\\one.txt", Content(100, 1)));
    ASSERT_TRUE(WriteBytes(folder + L"\\two.txt", Content(200, 2)));
    // The rows add to the same data disc, one item at a time. Only the first two sources were
    // written to the folder, so "gone.txt" is missing when its turn comes.
    const struct {
        const char* name;
        const wchar_t* source;
        int added;
        bool reported;  // the missing source is named (416)
    } rows[] = {
        {"a file", L"one.txt", 1, false},
        {"another", L"two.txt", 1, false},
        {"a source gone", L"gone.txt", 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CMapStringToString items;
        // The key is the full path of the source and the value the name it gets on the disc.
        items.SetAt((folder + L"\\" + r.source).c_str(), r.source);
        // Reports of the setting up (drives that answer nothing) stay out of the count.
        const size_t before = Reports().size();
        EXPECT_EQ(r.added, doc.AddFilesToDataDisc(&items));
        // Asks the engine itself for the name, so that the returned count is checked against what
        // the compilation really holds.
        const HDATADISKFILE node = MST_FindFullPathDatadiskFile(doc.m_dataCtrl.m_hDataDisk, r.source, nullptr);
        const bool present = node != nullptr && node != INVALID_HANDLE_VALUE;
        EXPECT_EQ(r.added == 1, present);
        std::vector<std::wstring> reports = Reports();
        // Drops the reports that were there before the call. The smaller of the two sizes keeps
        // the erase inside the vector should the list have become shorter.
        reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(std::min(before, reports.size())));
        if (r.reported) {
            // Has to stop the test on a wrong size, because the next line reads the first entry.
            ASSERT_EQ(1u, reports.size());
            EXPECT_EQ(ReportCode(ERRSRC_FILE_PROGRESS_DLG, 416, ORV_ERR_SOURCE_MISSING), reports[0]);
        } else {
            EXPECT_EQ(std::vector<std::wstring>{}, reports);
        }
    }
    DestroyDoc();
}

TEST_F(FrameTest, KelvasDocRunCopyJobSpaceAndImageName)
{
    AddDrive('R', DriveConfig::CdRom());
    AddDrive('U', DriveConfig::DvdWriter());
    CStandInMainFrame& frame = MakeFrame();
    CKelvasDoc& doc = *MakeDoc();
    // From here on free space comes from the script, so no drive T: has to exist and the limits
    // can be hit to the byte.
    orvfw::DiskSpaceSeam::Enable();
    // The expected result is IDCANCEL in these rows, so it tells little by itself; the boxes shown
    // and the number of file dialogs tell how far the job got. The first row has no free space
    // either but shows no box, so readiness is checked before space.
    struct Row {
        const char* name;
        bool ready;
        ULONGLONG freeBytes;
        const wchar_t* image;
        int plainIso;
        std::vector<int> answers;  // to the boxes, in order
        int result;
        std::vector<UINT> boxes;
        int browsed;
    } rows[] = {
        {"not ready: nothing asked", false, 0, L"T:\\out.kvi", 0, {}, IDCANCEL, {}, 0},
        {"free space equal to the need", true, 1000 * 2048, L"T:\\out.kvi", 0, {}, IDCANCEL, {IDS_MSG_15207}, 0},
        // The source drive holds no disc: the list refuses the name chosen again.
        {"an .iso name: the question, then a refused choice", true, 2000 * 2048, L"T:\\OUT.ISO", 0, {IDOK}, IDCANCEL,
         {IDS_ASK_ISO_NOT_POSSIBLE, IDS_MSG_15277}, 1},
        {"an .iso name: Cancel", true, 2000 * 2048, L"T:\\out.iso", 0, {IDCANCEL}, IDCANCEL, {IDS_ASK_ISO_NOT_POSSIBLE}, 0},
        {"an .iso name with a plain ISO source: no question", true, 2000 * 2048, L"T:\\out.iso", 1, {IDCANCEL}, IDCANCEL,
         {IDS_ASK_START_DISC_TO_IMAGE}, 0},
        {"the start question declined", true, 2000 * 2048, L"T:\\out.kvi", 0, {IDCANCEL}, IDCANCEL,
         {IDS_ASK_START_DISC_TO_IMAGE}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::DiskSpaceSeam::Clear();
        orvfw::DiskSpaceSeam::Script(L"T:\\", r.freeBytes, 1ull << 40, r.freeBytes);
        // Clearing drops both the records and any answer the last row left unused, which would
        // otherwise reach the wrong box in this one.
        orvfw::MessageBoxSeam::Clear();
        for (int a : r.answers) orvfw::MessageBoxSeam::ScriptNext(a);
        orvfw::FileDialogSeam::Clear();
        // Scripted for each row, even where no dialog is expected, so a count of 0 means that the
        // job did not open one.
        orvfw::FileDialogSeam::Script(IDOK, {L"T:\\again.kvi"});
        // Set directly in place of an examined source, since the drive holds no disc.
        doc.m_copyCtrl.m_bSourceSupported = r.ready;
        doc.m_copyCtrl.m_bReadyToStart = r.ready;
        // The need is 1000 * 2048 = 2,048,000 bytes. Exactly that much free is refused with a box,
        // so the space must exceed the need; 2000 * 2048 = 4,096,000 bytes pass.
        doc.m_copyCtrl.m_ullSourceSize = 1000 * 2048;
        doc.m_copyCtrl.m_bIsoFile = r.plainIso;
        doc.SetImagePath(r.image);
        EXPECT_EQ(r.result, doc.RunCopyJob(nullptr, MODE_DISC_TO_IMAGE));
        std::vector<UINT> shown;
        for (const orvfw::MessageBoxRecord& b : orvfw::MessageBoxSeam::Records()) shown.push_back(b.nIDPrompt);
        EXPECT_EQ(r.boxes, shown);
        EXPECT_EQ(r.browsed, (int)orvfw::FileDialogSeam::Records().size());
        // The path must survive each outcome, including the row where "again.kvi" was chosen in
        // the dialog and then refused.
        EXPECT_EQ(CString(r.image), doc.GetImagePath());
    }
    {
        SCOPED_TRACE("a backup between two drives checks no space; without settings it is refused");
        orvfw::DiskSpaceSeam::Clear();
        orvfw::MessageBoxSeam::Clear();
        EXPECT_EQ(IDCANCEL, doc.RunCopyJob(nullptr, MODE_DISC_BACKUP));
        // No query at all may be made: a copy from drive to drive needs no image file on a disk.
        EXPECT_TRUE(orvfw::DiskSpaceSeam::Queries().empty());
        // The mode is stored before the missing settings are noticed, so it changes even though
        // the job is refused.
        EXPECT_EQ(MODE_DISC_BACKUP, doc.m_copyCtrl.m_nMode);
        std::vector<std::wstring> reports = Reports();
        ASSERT_FALSE(reports.empty());
        // Looks at the latest report only, since earlier steps of this test may have left others
        // in the list.
        EXPECT_EQ(ReportCode(54, 2638, 0xF0), reports.back());
    }
    // The seam was switched on for the whole process, so it is switched off again for the tests
    // that follow.
    orvfw::DiskSpaceSeam::Disable();
    (void)frame;
}
