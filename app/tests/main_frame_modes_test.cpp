// The modes and the guide pictures of the main-frame controller: the mode change with its
// question, the pictures chosen from discs in the virtual drives, the write column's sizes, and
// the small requests of the panes.
#include "bare_track_rows.h"
#include "frame_rig.h"

#include "panes/target_tree_view.h"

#include "afxcview.h"
#include "fakewmp/fake_wmp.h"
#include "jobs/write_ctrl_wnd.h"
#include "orvfw_seams.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/target_list_view.h"
#include "panes/target_frame_wnd.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <string>
#include <vector>

namespace {

CSourceListView* SourceList(CMainFrameCtrl& frame) { return static_cast<CSourceListView*>(frame.GetPane(PANE_SOURCE_LIST)); }

// The media player check asks the player for its version once per run.
size_t VersionQueries()
{
    size_t n = 0;
    for (const std::wstring& call : fakewmp::Log())
        n += call == L"IWMPCore::get_versionInfo";
    return n;
}

// The fake player registered for one test, its log empty. Its own setting for names from the
// Internet is on, so entering Audio CD mode shows no notice about it.
struct FakePlayer {
    FakePlayer() : registered(fakewmp::Register(fakewmp::Script()) == S_OK && metadata.Set(1) == ERROR_SUCCESS)
    {
        fakewmp::ClearLog();
    }
    ~FakePlayer() { fakewmp::Revoke(); }
    fakewmp::MetadataRetrievalValue metadata;
    const bool registered;
};

const int kU = 'U' - 'A' + 1;

// The last picture a header bar got; -1 when none.
// The header bars are real windows: a picture state no table uses marks a bar as not told since
// ForgetPictures, and reads back as -1.
constexpr int kPictureNotTold = 99;
CSourceCtrlWnd& SourceBar(CMainFrameCtrl& ctrl) { return *static_cast<CSourceCtrlWnd*>(ctrl.GetPane(PANE_SOURCE_CTRL)); }
CTargetCtrlWnd& TargetBar(CMainFrameCtrl& ctrl) { return *static_cast<CTargetCtrlWnd*>(ctrl.GetPane(PANE_TARGET_CTRL)); }
void ForgetPictures(CMainFrameCtrl& ctrl)
{
    SourceBar(ctrl).SetDiscPicture(kPictureNotTold);
    TargetBar(ctrl).SetDiscPicture(kPictureNotTold);
}
int LastPicture(CMainFrameCtrl& ctrl, int nRole)
{
    const int state = nRole == PANE_SOURCE_CTRL ? SourceBar(ctrl).GetDiscPicture() : TargetBar(ctrl).GetDiscPicture();
    return state == kPictureNotTold ? -1 : state;
}

// The size entry the write column was last told for the inserted disc; -1 when none since
// ForgetSizeEntry.
CWriteCtrlWnd& Column(CMainFrameCtrl& ctrl);
int LastSizeEntry(CMainFrameCtrl& ctrl) { return Column(ctrl).m_nInsertedSize; }
void ForgetSizeEntry(CMainFrameCtrl& ctrl) { Column(ctrl).m_nInsertedSize = -1; }

CWriteCtrlWnd& Column(CMainFrameCtrl& ctrl) { return *static_cast<CWriteCtrlWnd*>(ctrl.GetPane(PANE_WRITE_CTRL)); }

}  // namespace

TEST_F(FrameTest, UpdateHeaderStateGuidePicturesOnVirtualDiscs)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    AddDrive('V', vdrive::DriveConfig::CdRw());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    ASSERT_EQ(kU, doc.GetTargetDrive());
    struct Row {
        const char* name;
        int mode;
        bool inserted;
        vdrive::Disc disc;
        int picture;
    } rows[] = {
        {"Data, no disc", MODE_DATA_DISC, false, vdrive::Disc(), 1},
        {"Data, closed DVD-R", MODE_DATA_DISC, true, vdrive::DvdDisc::MinusR().Track(5000).Closed(), 2},
        {"Data, DVD-RAM", MODE_DATA_DISC, true, vdrive::DvdDisc::Ram().Open(), 2},
        {"Data, blank DVD+R DL", MODE_DATA_DISC, true, vdrive::DvdDisc::PlusRDl().Open(), 5},
        {"Data, blank CD-R", MODE_DATA_DISC, true, vdrive::CdDisc::R().Open(), 3},
        {"Image to Disc, appendable CD-R", MODE_IMAGE_TO_DISC, true,
         vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Open(), 2},
        {"Image to Disc, CD-RW", MODE_IMAGE_TO_DISC, true, vdrive::CdDisc::Rw().Open(), 3},
        {"Image to Disc, blank DVD+R", MODE_IMAGE_TO_DISC, true, vdrive::DvdDisc::PlusR().Open(), 4},
        {"Audio CD, blank CD-R", MODE_AUDIO_CD, true, vdrive::CdDisc::R().Open(), 3},
        {"Audio CD, blank DVD-R", MODE_AUDIO_CD, true, vdrive::DvdDisc::MinusR().Open(), 2},
        {"Audio CD, no disc", MODE_AUDIO_CD, false, vdrive::Disc(), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.inserted) {
            u->Insert(r.disc);
        }
        else {
            u->RemoveDisc();
            u->CloseTray();
        }
        ASSERT_TRUE(doc.RefreshDriveMedia(kU));
        frame.m_nMode = r.mode;
        PaneLog().calls.clear();
        ForgetPictures(frame);
        EXPECT_EQ(0, frame.UpdateHeaderState(-1));
        EXPECT_EQ(r.picture, LastPicture(frame, PANE_TARGET_CTRL));
        EXPECT_EQ(-1, LastPicture(frame, PANE_SOURCE_CTRL));
    }
    // The drive reports an appendable DVD-R: it can take more data.
    frame.m_nMode = MODE_DATA_DISC;
    Record(doc, kU).mediaInfo.Media = ORV_MEDIA_DVD_R;
    Record(doc, kU).mediaInfo.DiscState = 2;
    PaneLog().calls.clear();
        ForgetPictures(frame);
    frame.UpdateHeaderState(-1);
    EXPECT_EQ(4, LastPicture(frame, PANE_TARGET_CTRL));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(FrameTest, UpdateHeaderStateRequestedPictures)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    AddDrive('U', vdrive::DriveConfig::DvdWriter());
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    v->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 2000).Closed());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    // -1 in the expectations: the picture is left as it is.
    struct Row {
        int mode;
        int expected[11];  // requested 0..10
    } rows[] = {
        {MODE_AUDIO_CD, {0, 1, 2, 2, 3, 2, 2, 2, 2, 2, 2}},
        {MODE_DATA_DISC, {0, 1, -1, 2, 3, 4, 5, -1, -1, -1, -1}},
        {MODE_IMAGE_TO_DISC, {0, 1, 1, 2, 3, 4, 5, 9, 10, 1, 1}},
    };
    for (const Row& r : rows) {
        frame.m_nMode = r.mode;
        for (int req = 0; req <= 10; ++req) {
            SCOPED_TRACE(testing::Message() << "mode " << r.mode << " requested " << req);
            PaneLog().calls.clear();
        ForgetPictures(frame);
            frame.UpdateHeaderState(req);
            EXPECT_EQ(r.expected[req], LastPicture(frame, PANE_TARGET_CTRL));
        }
    }

    // One drive for both sides of a backup: the source picture takes its second form.
    const int kV = 'V' - 'A' + 1;
    doc.SetSourceDrive(kV);
    doc.SetTargetDrive(kV);
    ASSERT_TRUE(doc.RefreshDriveMedia(kV));
    doc.m_copyCtrl.m_bSourceSupported = 1;
    doc.m_copyCtrl.m_bReadyToStart = 1;
    frame.m_nMode = MODE_DISC_BACKUP;
    struct Same {
        int requested, source, target;
    } same[] = {{6, 6, 5}, {-1, 3, 0}, {0, 3, 0}, {3, 6, 2}, {2, 6, -1}};
    for (const Same& s : same) {
        SCOPED_TRACE(testing::Message() << "one drive, requested " << s.requested);
        PaneLog().calls.clear();
        ForgetPictures(frame);
        frame.UpdateHeaderState(s.requested);
        EXPECT_EQ(s.source, LastPicture(frame, PANE_SOURCE_CTRL));
        EXPECT_EQ(s.target, LastPicture(frame, PANE_TARGET_CTRL));
        EXPECT_TRUE(Column(frame).m_bWriteEnabled);
    }
    doc.m_copyCtrl.m_bReadyToStart = 0;
    PaneLog().calls.clear();
        ForgetPictures(frame);
    frame.UpdateHeaderState(6);
    EXPECT_EQ(2, LastPicture(frame, PANE_SOURCE_CTRL));
    EXPECT_FALSE(Column(frame).m_bWriteEnabled);
    EXPECT_FALSE(Column(frame).m_bImageEnabled);
}

TEST_F(FrameTest, UpdateTargetMediaInfoSizesAndTheWrappedOverhead)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    ASSERT_EQ(kU, doc.GetTargetDrive());
    tagDRIVEPARAM& t = Record(doc, kU);
    CWriteCtrlWnd& col = Column(frame);

    struct Row {
        const char* name;
        DWORD media, state, erasable, capacity, end, free;
        int entry;
    } audio[] = {
        {"blank CD-R of 336075 blocks", ORV_MEDIA_CD_R, 1, 0, 336075, 0, 336075, 2},
        {"one block less", ORV_MEDIA_CD_R, 1, 0, 336074, 0, 336074, 1},
        {"closed CD-RW, erasable", ORV_MEDIA_CD_RW, 0, 1, 300000, 1000, 0, 1},
        {"closed CD-R", ORV_MEDIA_CD_R, 0, 0, 359849, 1000, 0, 0},
    };
    frame.m_nMode = MODE_AUDIO_CD;
    for (const Row& r : audio) {
        SCOPED_TRACE(r.name);
        t.mediaInfo = _MEDIAINFORMATION{};
        t.mediaInfo.Media = r.media;
        t.mediaInfo.DiscState = r.state;
        t.mediaInfo.Erasable = r.erasable;
        t.mediaInfo.Capacity = r.capacity;
        t.mediaInfo.RecordedEnd = r.end;
        t.mediaInfo.FreeBlocks = r.free;
        PaneLog().calls.clear();
        ForgetSizeEntry(frame);
        EXPECT_TRUE(frame.UpdateTargetMediaInfo());
        EXPECT_EQ(r.entry, LastSizeEntry(frame));
        // The disc's capacity reaches the column; without a size entry it measures by its own list.
        if (r.entry != 0) {
            EXPECT_EQ((ULONGLONG)r.capacity * 2352, Column(frame).m_ullCapacity);
        }
    }

    // An appendable disc whose drive reports more free blocks than capacity minus the recorded
    // end: the overhead is 0, not a wrapped count.
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetWriteState(WRITESTATE_IMPORTED);
    struct Data {
        const char* name;
        DWORD capacity, end, free;
        ULONGLONG compilation;
    } data[] = {
        {"free beyond the end", 2295104, 1000, 2294500, 0},
        {"an overhead of 300 blocks", 2295104, 1000, 2293804, 300ull * 2048},
    };
    for (const Data& d : data) {
        SCOPED_TRACE(d.name);
        t.mediaInfo = _MEDIAINFORMATION{};
        t.mediaInfo.Media = ORV_MEDIA_DVD_PLUS_R;
        t.mediaInfo.DiscState = 2;
        t.mediaInfo.Capacity = d.capacity;
        t.mediaInfo.RecordedEnd = d.end;
        t.mediaInfo.FreeBlocks = d.free;
        PaneLog().calls.clear();
        ForgetSizeEntry(frame);
        // What the compilation itself holds (an empty disc may still count its file system).
        const ULONGLONG base = doc.GetDataDiscSize() == ~0ull ? 0 : doc.GetDataDiscSize();
        EXPECT_TRUE(frame.UpdateTargetMediaInfo());
        EXPECT_EQ(base + d.compilation, col.m_ullCompilationBytes);
        EXPECT_EQ(1000ull * 2048, col.m_ullRecordedBytes);
        // The column recomputes the used total from the compilation (the overhead with it) and
        // the disc's data when it gets the capacity.
        EXPECT_EQ(base + d.compilation + 1000ull * 2048, col.m_ullTotalBytes);
        EXPECT_TRUE(col.m_bWriteEnabled);
        EXPECT_EQ(3, LastSizeEntry(frame));
        col.m_ullCompilationBytes = 12345;
        EXPECT_TRUE(frame.UpdateCompilationSize(~0ull));
        EXPECT_EQ(base + d.compilation, col.m_ullCompilationBytes);
    }
    // Recorded data without an import: nothing is counted.
    doc.SetWriteState(WRITESTATE_IDLE);
    col.m_ullTotalBytes = 77;
    EXPECT_TRUE(frame.UpdateTargetMediaInfo());
    EXPECT_EQ(0u, col.m_ullTotalBytes);

    // Audio blocks: 2352 bytes each; all ones counts as none.
    frame.m_nMode = MODE_AUDIO_CD;
    EXPECT_TRUE(frame.UpdateCompilationSize(1000));
    EXPECT_EQ(1000ull * 2352, col.m_ullCompilationBytes);
    EXPECT_TRUE(col.m_bWriteEnabled);
    EXPECT_TRUE(frame.UpdateCompilationSize(~0ull));
    EXPECT_EQ(0u, col.m_ullCompilationBytes);
    EXPECT_FALSE(col.m_bWriteEnabled);

    // Image to Disc: the image's size and the list refilled; other modes do nothing. With a disc
    // in the drive the column measures against the disc's own capacity.
    frame.m_nMode = MODE_IMAGE_TO_DISC;
    col.SetMode(MODE_IMAGE_TO_DISC);
    col.SetInsertedSize(3);
    col.m_listedSizes.RemoveAll();
    doc.m_copyCtrl.m_ullImageSize = 123456789;
    EXPECT_EQ(1, frame.UpdateImageSize());
    EXPECT_EQ(123456789u, col.m_ullCompilationBytes);
    EXPECT_FALSE(col.m_listedSizes.IsEmpty());
    EXPECT_EQ((ULONGLONG)t.mediaInfo.Capacity * 2048, col.m_ullCapacity);
    frame.m_nMode = MODE_DATA_DISC;
    EXPECT_EQ(0, frame.UpdateImageSize());
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(FrameTest, ChangeModeAsksOnlyForACompilationAndARefusalKeepsAll)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    CListView* list = static_cast<CListView*>(frame.GetPane(PANE_TARGET_LIST));
    ASSERT_NE(nullptr, list);
    // The CD information object holds a player: the fake's live objects show whether it exists.
    FakePlayer player;
    ASSERT_TRUE(player.registered);
    for (int from = MODE_AUDIO_CD; from <= MODE_IMAGE_TO_DISC; ++from) {
        for (int to = MODE_AUDIO_CD; to <= MODE_IMAGE_TO_DISC; ++to) {
            for (bool filled : {false, true}) {
                for (int answer : {IDYES, IDNO}) {
                    SCOPED_TRACE(testing::Message() << from << " -> " << to << (filled ? " with" : " without")
                                                    << " a compilation, answer " << answer);
                    // Start in the old mode with its CD information object as entering it leaves it.
                    frame.m_nMode = from;
                    doc.SetMode(from);
                    doc.SetWriteState(WRITESTATE_IDLE);
                    if (from == MODE_AUDIO_CD)
                        doc.RecreateCdInfo();
                    else
                        doc.DeleteCdInfo();
                    list->GetListCtrl().DeleteAllItems();
                    if (filled && from == MODE_AUDIO_CD) list->GetListCtrl().InsertItem(0, L"track");
                    if (filled && from == MODE_DATA_DISC) doc.SetWriteState(WRITESTATE_MERGE);
                    const bool asks = filled && (from == MODE_AUDIO_CD || from == MODE_DATA_DISC);
                    const long objectsBefore = fakewmp::LiveObjects();
                    const int sourceListBefore = SourceList(frame)->GetMode();
                    orvfw::MessageBoxSeam::Clear();
                    orvfw::MessageBoxSeam::Script(IDS_ASK_CHANGE_MODE, answer);
                    PaneLog().calls.clear();
                    ForgetPictures(frame);
                    const int listMode = static_cast<CTargetListView*>(list)->GetMode();

                    const BOOL changed = frame.ChangeMode(to);
                    std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
                    ASSERT_EQ(asks ? 1u : 0u, boxes.size());
                    if (asks) {
                        EXPECT_EQ((UINT)IDS_ASK_CHANGE_MODE, boxes[0].nIDPrompt);
                    }
                    const bool refused = asks && answer == IDNO;
                    EXPECT_EQ(!refused, changed != FALSE);
                    if (refused) {
                        EXPECT_EQ(from, frame.GetMode());
                        EXPECT_EQ(from, doc.GetMode());
                        EXPECT_EQ(objectsBefore, fakewmp::LiveObjects());
                        EXPECT_EQ(sourceListBefore, SourceList(frame)->GetMode());
                        EXPECT_EQ(listMode, static_cast<CTargetListView*>(list)->GetMode());
                        if (from == MODE_AUDIO_CD) {
                            EXPECT_EQ(1, list->GetListCtrl().GetItemCount());
                        }
                        if (from == MODE_DATA_DISC) {
                            EXPECT_EQ(WRITESTATE_MERGE, doc.GetWriteState());
                        }
                        continue;
                    }
                    EXPECT_EQ(to, frame.GetMode());
                    EXPECT_EQ(to, doc.GetMode());
                    EXPECT_EQ(to == MODE_AUDIO_CD, fakewmp::LiveObjects() > 0);
                    EXPECT_EQ(WRITESTATE_IDLE, doc.GetWriteState());
                    // Each pane frame applied the mode once: its list heard it once.
                    EXPECT_EQ(to, SourceList(frame)->GetMode());
                    EXPECT_EQ(to, static_cast<CTargetListView*>(list)->GetMode());
                    EXPECT_EQ(to, static_cast<CSourceFrameWnd*>(frame.GetPane(PANE_SOURCE_FRAME))->GetMode());
                    EXPECT_EQ(to, static_cast<CTargetFrameWnd*>(frame.GetPane(PANE_TARGET_FRAME))->GetMode());
                    // The guide picture of the side the mode shows.
                    EXPECT_NE(-1, LastPicture(frame, to == MODE_DISC_TO_IMAGE ? PANE_SOURCE_CTRL : PANE_TARGET_CTRL));
                }
            }
        }
    }
    doc.DeleteCdInfo();
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(FrameTest, ChangeModeTreeFlagsLowSpaceAndTheMediaPlayerCheck)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    frame.m_bSourceTreeShown = TRUE;
    frame.m_bTargetTreeShown = TRUE;

    // Disc modes hide both trees; coming back to Data shows them as they were.
    ASSERT_TRUE(frame.ChangeMode(MODE_DISC_BACKUP));
    EXPECT_FALSE(frame.m_bSourceTreeShown);
    EXPECT_FALSE(frame.m_bTargetTreeShown);
    ASSERT_TRUE(frame.ChangeMode(MODE_DISC_TO_IMAGE));
    PaneLog().calls.clear();
    ASSERT_TRUE(frame.ChangeMode(MODE_DATA_DISC));
    EXPECT_TRUE(frame.m_bSourceTreeShown);
    EXPECT_TRUE(frame.m_bTargetTreeShown);
    // Both tree columns stand 150 px wide again, with the wide bar beside them.
    for (UINT role : {PANE_SOURCE_FRAME, PANE_TARGET_FRAME}) {
        CMySplitterWnd& inner = role == PANE_SOURCE_FRAME
                                    ? static_cast<CSourceFrameWnd*>(frame.GetPane(role))->GetInnerSplitter()
                                    : static_cast<CTargetFrameWnd*>(frame.GetPane(role))->GetInnerSplitter();
        EXPECT_EQ(150, inner.m_pColInfo[0].nIdealSize) << role;
        EXPECT_EQ(1, inner.IsWideBar()) << role;
    }

    // Audio CD keeps the source tree and hides the target tree; with little space on the
    // temporary folder's drive it warns and goes on; the media player check runs on entering.
    frame.m_appOptions.strTempPath = L"C:\\kelvastemp";
    orvfw::DiskSpaceSeam::Script(L"C:\\kelvastemp\\", 1ull << 30, 1ull << 34, 1ull << 30);
    FakePlayer player;
    ASSERT_TRUE(player.registered);
    ASSERT_TRUE(frame.ChangeMode(MODE_AUDIO_CD));
    EXPECT_TRUE(frame.m_bSourceTreeShown);
    EXPECT_FALSE(frame.m_bTargetTreeShown);
    std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ((UINT)IDS_MSG_15207, boxes[0].nIDPrompt);
    EXPECT_EQ((UINT)MB_ICONWARNING, boxes[0].type & MB_ICONMASK);
    EXPECT_EQ(1u, VersionQueries());
    // Again in Audio CD: no check, unless the start-up command runs.
    orvfw::DiskSpaceSeam::Clear();
    orvfw::DiskSpaceSeam::Script(L"C:\\kelvastemp\\", (1ull << 30) + 1, 1ull << 34, 1ull << 30);
    ASSERT_TRUE(frame.ChangeMode(MODE_AUDIO_CD));
    EXPECT_EQ(1u, VersionQueries());
    frame.m_nStartupStage = 1;
    ASSERT_TRUE(frame.ChangeMode(MODE_AUDIO_CD));
    EXPECT_EQ(2u, VersionQueries());
    EXPECT_EQ(1u, orvfw::MessageBoxSeam::Records().size());
    doc.DeleteCdInfo();
}

TEST_F(FrameTest, MainFrameCtrlPlayerFocusAndPowerRequests)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    // Without the tool bar's player: an error report and 0.
    EXPECT_EQ(0, frame.PlayerCommand(PLAYER_STOP, nullptr, 0, 0));
    EXPECT_EQ(0, frame.GetPlayerState());
    EXPECT_EQ(2u, uidriver::MessageBoxes().size());

    // Focus: stored, the view gets the keyboard focus; busy ignores it.
    frame.m_nMode = MODE_DATA_DISC;
    // The tree's Delete takes its selected folder, after the question.
    CTargetTreeView& tree = *static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE));
    tree.SetMode(MODE_DATA_DISC);
    HDATADISKFILE gone = doc_->CreateDataFolder(nullptr, L"gone");
    ASSERT_TRUE(gone);
    tagVIEWUPDATEPARAM rebuild;
    rebuild.nKind = VIEWUPDATE_TARGET_TREE;
    rebuild.nAction = 1;
    rebuild.hNode = gone;
    tree.ApplyUpdate(&rebuild);
    EXPECT_TRUE(frame.SetFocusedView(FOCUS_TARGET_TREE));
    EXPECT_EQ(FOCUS_TARGET_TREE, frame.m_nFocusView);
    uidriver::ScriptMessageBox(IDS_MSG_15009, IDYES);
    EXPECT_TRUE(frame.DeleteTargetSelection());
    EXPECT_EQ(nullptr, doc_->GetDataRoot());
    frame.SetBusy(TRUE);
    EXPECT_FALSE(frame.SetFocusedView(FOCUS_SOURCE_LIST));
    EXPECT_EQ(FOCUS_TARGET_TREE, frame.m_nFocusView);
    frame.SetBusy(FALSE);
    EXPECT_TRUE(frame.SetFocusedView(FOCUS_SOURCE_LIST));
    EXPECT_FALSE(frame.DeleteTargetSelection());

    // Track moves only in Audio CD mode: there the list's selected track goes down one.
    CListCtrl& tracks = static_cast<CTargetListView*>(frame.GetPane(PANE_TARGET_LIST))->GetListCtrl();
    tracks.DeleteAllItems();
    const std::vector<LPARAM> rows = InsertBareTrackRows(tracks, 3);
    tracks.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(0, frame.MoveSelectedTrack(1));
    EXPECT_EQ(rows, RowRecords(tracks));
    frame.m_nMode = MODE_AUDIO_CD;
    EXPECT_EQ(1, frame.MoveSelectedTrack(2));
    EXPECT_EQ((std::vector<LPARAM>{rows[1], rows[0], rows[2]}), RowRecords(tracks));

    // Power: on battery the user is told and the job goes on; a failed query gives its error.
    struct Power {
        const char* name;
        BOOL ok;
        BYTE line;
        DWORD result;
        size_t boxes;
    } power[] = {
        {"mains", TRUE, 1, 1, 0},
        {"unknown", TRUE, 255, 1, 0},
        {"battery", TRUE, 0, 1, 1},
        {"query failed", FALSE, 0, ERROR_INVALID_FUNCTION, 1},
    };
    static const Power* current = nullptr;
    SetPowerStatusReader([](SYSTEM_POWER_STATUS* p) -> BOOL {
        p->ACLineStatus = current->line;
        p->BatteryFlag = 128;
        if (!current->ok) ::SetLastError(ERROR_INVALID_FUNCTION);
        return current->ok;
    });
    for (const Power& p : power) {
        SCOPED_TRACE(p.name);
        current = &p;
        orvfw::MessageBoxSeam::Clear();
        EXPECT_EQ(p.result, frame.CheckPowerSource());
        std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
        ASSERT_EQ(p.boxes, boxes.size());
        if (p.ok && p.boxes) {
            EXPECT_EQ((UINT)IDS_MSG_15162, boxes[0].nIDPrompt);
            EXPECT_EQ((UINT)MB_ICONINFORMATION, boxes[0].type & MB_ICONMASK);
        }
    }
    SetPowerStatusReader(nullptr);
    // This machine's own status reads and goes on.
    EXPECT_NE(0u, frame.CheckPowerSource());
}
