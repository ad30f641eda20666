// What reaches the running program from outside, through the main-frame controller: a second
// start's commands, the start-up command, volumes and discs coming and going on the virtual
// drives, standby queries and the end of the session.
#include "frame_rig.h"

#include "afxcview.h"
#include "afxdlgs.h"
#include "dialog_script.h"
#include "fakewmp/fake_wmp.h"
#include "frame/main_frame.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/target_list_view.h"
#include "orvfw_seams.h"
#include "panes/target_tree_view.h"
#include "shell/modes.h"
#include "orvantix.h"
#include "vdrive/discs.h"

#include <dbt.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Drives are counted from 1 for A:, so R: is 18, U: is 21 and V: is 22. Zero is then free to stand
// for no drive, which is how the tests below use m_nEventDrive.
const int kR = 'R' - 'A' + 1;
const int kU = 'U' - 'A' + 1;
const int kV = 'V' - 'A' + 1;

// The timers the controller starts, fired by the test itself.
std::vector<std::pair<UINT_PTR, UINT>>& StartedTimers()
{
    // The hook installed below is a plain function with no parameter for a recorder object, so the
    // list has to be static. It therefore outlives a test, and TimerRecorder clears it at the
    // start of the next one.
    static std::vector<std::pair<UINT_PTR, UINT>> timers;
    return timers;
}

// Takes the place of the call that starts a timer. Nothing ticks: the id and the delay in
// milliseconds are noted, and the test later sends WM_TIMER with that id itself. Returning the id,
// which is not zero, looks like a successful start, since SetTimer reports failure with zero.
UINT_PTR RecordTimer(HWND, UINT_PTR nIDEvent, UINT nElapse)
{
    StartedTimers().emplace_back(nIDEvent, nElapse);
    return nIDEvent;
}

// Holds the recorder in place for one scope. The list is emptied before the hook goes in, so a
// test sees its own timers alone, and the destructor takes the hook out again so that later tests
// do not record.
struct TimerRecorder {
    TimerRecorder()
    {
        StartedTimers().clear();
        SetFrameTimerStarter(&RecordTimer);
    }
    ~TimerRecorder() { SetFrameTimerStarter(nullptr); }
};


// The real data-disc tree: emptied, so that a rebuild shows as its root coming back.
CTargetTreeView& Tree(CMainFrameCtrl& frame) { return *static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE)); }
// The mode is set on the tree pane itself, not through the frame. It leaves the pane without a
// root item, which is the state that TreeRebuilt tells apart from a rebuilt tree.
void EmptyTree(CMainFrameCtrl& frame) { Tree(frame).SetMode(MODE_AUDIO_CD); }
bool TreeRebuilt(CMainFrameCtrl& frame) { return Tree(frame).GetRootFolderItem() != nullptr; }
// A row in the target list that only a mode change there takes away: how a test sees that the
// frame applied a mode to the list.
CListCtrl& TargetList(CMainFrameCtrl& frame) { return static_cast<CListView*>(frame.GetPane(PANE_TARGET_LIST))->GetListCtrl(); }
// The text of the row is never read. TargetListResets looks just for an empty list, so a marker
// left over from an earlier table row does no harm.
void MarkTargetList(CMainFrameCtrl& frame) { TargetList(frame).InsertItem(0, L"marker"); }
// An empty track list in Audio CD mode, with the tool bar whose player it asks before adding.
void EmptyTrackList(CMainFrameCtrl& frame)
{
    // Setting the mode directly on the pane clears rows left by an earlier case, so row counts
    // taken afterwards start from zero.
    static_cast<CTargetListView*>(frame.GetPane(PANE_TARGET_LIST))->SetMode(MODE_AUDIO_CD);
    // The table loops call this once per row, but the bar belongs to the frame and lives on
    // between rows, so it is created the first time and then kept.
    if (!frame.m_wndToolBar.GetSafeHwnd()) {
        frame.m_wndToolBar.CreateEx(dynamic_cast<CFrameWnd*>(&frame), TBSTYLE_FLAT, WS_CHILD | CBRS_TOP);
        frame.m_wndToolBar.LoadToolBar(IDR_MAIN_TOOLBAR);
    }
}
// A copy of the audio rig's CD-format tone.
std::wstring MakeTone(const std::wstring& dir, const wchar_t* name)
{
    // The tone lies in a folder beside the work folder: the last part of the work path is cut off
    // and the audio folder put in its place. A work folder D:\out\work would give
    // D:\out\audio\tone_44k16s.wav. The copy replaces a file of the same name in the target
    // folder.
    std::wstring rig = uidriver::WorkDir();
    rig = rig.substr(0, rig.find_last_of(L'\\')) + L"\\audio\\tone_44k16s.wav";
    const std::wstring path = dir + L"\\" + name;
    ::CopyFileW(rig.c_str(), path.c_str(), FALSE);
    return path;
}
// Gives 1 or 0, not a true count of resets. The answer means something only if a row was put into
// the list beforehand, by MarkTargetList, because a list that was empty all along would also read
// as reset.
size_t TargetListResets(CMainFrameCtrl& frame) { return TargetList(frame).GetItemCount() == 0 ? 1u : 0u; }

// The entries at the data disc's top level.
size_t TopLevelCount(CKelvasDoc& doc)
{
    size_t n = 0;
    // Follows the chain of siblings from the first entry until a null handle. Folders are not
    // entered, so a folder counts as one whatever it holds, and an empty disc gives 0.
    for (HDATADISKFILE h = doc.GetDataRoot(); h; h = doc.GetDataNext(h)) ++n;
    return n;
}

// What reached the data disc's top level since a count ("data disc +N"), or nothing.
std::vector<std::string> AddedAndCalls(CKelvasDoc& doc, size_t before)
{
    std::vector<std::string> out;
    const size_t now = TopLevelCount(doc);
    // The string states the difference: 1 entry before and 3 after give "data disc +2". The
    // subtraction is unsigned, so a disc that lost entries would give a huge number, which matches
    // no expected row.
    if (now != before) out.push_back("data disc +" + std::to_string(now - before));
    return out;
}

// Sends the frame the message Windows sends when a volume comes or goes, and returns the frame's
// answer. The parameters size, type and mask exist so that a test can pass a header the frame has
// to turn down. The structure may live on the stack because SendMessage returns only after the
// frame has handled it.
LRESULT SendDeviceChange(HWND frame, WPARAM event, char letter, DWORD flags, DWORD size = sizeof(DEV_BROADCAST_VOLUME),
                         DWORD type = DBT_DEVTYP_VOLUME, DWORD mask = 0)
{
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = size;
    volume.dbcv_devicetype = type;
    // The unit mask has one bit per drive, bit 0 for A:, so 'V' becomes 1 << 21. With letter 0 the
    // mask argument is used as given, which allows an empty mask or bits beyond Z:.
    volume.dbcv_unitmask = letter ? 1u << (letter - 'A') : mask;
    volume.dbcv_flags = static_cast<WORD>(flags);
    return ::SendMessageW(frame, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
}

// The fake media player, so that entering Audio CD mode asks nothing about it.
struct QuietPlayer {
    // Set runs only if the registration worked, so registered is true when both steps succeeded.
    // Tests assert it first, because without the fake player a later failure would point at the
    // wrong place.
    QuietPlayer() : registered(fakewmp::Register(fakewmp::Script()) == S_OK && metadata.Set(1) == ERROR_SUCCESS) {}
    ~QuietPlayer() { fakewmp::Revoke(); }
    // Has to stay declared above registered: members are initialised in the order of their
    // declaration, and the initialiser of registered already calls metadata.Set.
    fakewmp::MetadataRetrievalValue metadata;
    const bool registered;
};

// The pane that holds m_ullCompilationBytes. Tests write that figure by hand to pretend that a
// compilation of some size exists, without adding files.
CWriteCtrlWnd& Column(CMainFrameCtrl& ctrl) { return *static_cast<CWriteCtrlWnd*>(ctrl.GetPane(PANE_WRITE_CTRL)); }

std::wstring MakeFile(const std::wstring& dir, const wchar_t* name)
{
    const std::wstring path = dir + L"\\" + name;
    // The bytes themselves do not matter to these tests. The file has to exist, since a path list
    // ends at the first path that is missing.
    WriteBytes(path, Content(100, 7));
    return path;
}

}  // namespace

// ---------------------------------------------------------------- second start

TEST_F(FrameTest, ProcessCommandPrefixesAndPathLists)
{
    // Each table row puts frame, document and panes into a known state, sends one command and
    // checks the answer, the prefix kept for the next command, the mode and what was added.
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    const std::wstring dir = FreshFolder(L"process_command");
    const std::wstring a = MakeFile(dir, L"a.txt"), b = MakeFile(dir, L"b.txt"), img = MakeFile(dir, L"disc.iso");
    // Each path in a list carries its own newline at the end, the last one included. "a\nb\n"
    // therefore holds two paths, while "a\nb" yields just a.
    const CString ab = (a + L"\n" + b + L"\n").c_str();
    // The audio rows need real wave files, because the text files above would not do as tracks.
    const std::wstring wa = MakeTone(dir, L"a.wav"), wb = MakeTone(dir, L"b.wav");
    const CString wab = (wa + L"\n" + wb + L"\n").c_str();
    // This image must lie directly in the root of C:, so it cannot go into the test's own folder.
    // The test needs write access there and deletes the file at its end.
    const std::wstring rootImage = L"C:\\kelvas_root_image.iso";
    ASSERT_TRUE(WriteBytes(rootImage, Content(100, 3)));
    struct Row {
        const char* name;
        int mode;
        // What an earlier command left in m_strCommandPrefix. It decides what a bare path list
        // means, since prefix and paths may arrive as separate commands.
        const wchar_t* storedPrefix;
        CString command;
        BOOL result;
        const wchar_t* prefixAfter;
        // Compared with the result of AddedAndCalls, so it holds either nothing or one string such
        // as "data disc +2".
        std::vector<std::string> calls;  // pane calls of interest, in order
        int tracks = 0;                   // rows of the audio track list
        // A null pointer means the path is not checked at all, whereas an empty string demands
        // that the path is still empty afterwards.
        const wchar_t* imagePath = nullptr;  // the document's image path afterwards (the source list's selection)
    } rows[] = {
        {"empty command", MODE_DATA_DISC, L"Send To Data:", L"", FALSE, L"Send To Data:", {}},
        {"prefix of the current mode", MODE_DATA_DISC, L"", L"Send To Data:", TRUE, L"Send To Data:", {}},
        {"project prefix in Data mode", MODE_DATA_DISC, L"Send To Data:", L"Data Project:", TRUE, L"Data Project:", {}},
        {"prefixes are case-sensitive: a path list", MODE_DATA_DISC, L"Send To Data:", L"send to data:", TRUE,
         L"Send To Data:", {}},
        {"two paths", MODE_DATA_DISC, L"Send To Data:", ab, TRUE, L"Send To Data:",
         {"data disc +2"}},
        {"an empty line ends the list", MODE_DATA_DISC, L"Send To Data:", (a + L"\n\n" + b + L"\n").c_str(), TRUE,
         L"Send To Data:", {"data disc +1"}},
        {"a last path without its end is dropped", MODE_DATA_DISC, L"Send To Data:", (a + L"\n" + b).c_str(), TRUE,
         L"Send To Data:", {"data disc +1"}},
        {"a missing path ends the list", MODE_DATA_DISC, L"Send To Data:", (dir + L"\\none.txt\n" + a + L"\n").c_str(),
         TRUE, L"Send To Data:", {}},
        {"no prefix yet: added to the compilation", MODE_AUDIO_CD, L"", wab, TRUE, L"", {}, 2},
        {"the last prefix stays for the next list", MODE_AUDIO_CD, L"Send To Audio:", (wa + L"\n").c_str(), TRUE,
         L"Send To Audio:", {}, 1},
        {"image: its folder in the source tree, then the item", MODE_IMAGE_TO_DISC, L"Send To ImgKelvas:",
         (img + L"\n").c_str(), TRUE, L"Send To ImgKelvas:", {}, 0, img.c_str()},
        {"image at a drive's root: that root", MODE_IMAGE_TO_DISC, L"Send To ImgKelvas:", (rootImage + L"\n").c_str(), TRUE,
         L"Send To ImgKelvas:", {}, 0, rootImage.c_str()},
        {"an item without a folder: the documents folder", MODE_IMAGE_TO_DISC, L"Send To ImgKelvas:",
         L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\n", TRUE, L"Send To ImgKelvas:", {}, 0, L""},
        {"project outside Data mode", MODE_AUDIO_CD, L"Data Project:", (wa + L"\n").c_str(), FALSE, L"Data Project:", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The mode is written straight into the frame and then given to the document and the
        // source list, so that no question about changing modes comes up. All three have to agree
        // before the command runs.
        frame.m_nMode = r.mode;
        doc.SetMode(r.mode);
        SourceListOf(frame).SetMode(r.mode);  // the list takes an image only in its own mode
        frame.m_strCommandPrefix = r.storedPrefix;
        PaneLog().calls.clear();
        // Cleared for each row, otherwise the image chosen by one row could satisfy the check of
        // the next.
        doc.SetImagePath(L"");
        EmptyTrackList(frame);
        if (frame.m_nMode == MODE_DATA_DISC) doc.RecreateDataDisc();
        // Counted after the data disc was made anew. Taken earlier, the count would include
        // entries of the previous row and the difference would be wrong.
        const size_t before = TopLevelCount(doc);
        EXPECT_EQ(r.result, frame.ProcessCommand(r.command));
        EXPECT_EQ(CString(r.prefixAfter), frame.m_strCommandPrefix);
        // No row may change the mode: the prefixes here belong to the current mode, are not
        // recognised, or are refused. Changes of mode are covered by the next test.
        EXPECT_EQ(r.mode, frame.GetMode());
        EXPECT_EQ(r.calls, AddedAndCalls(doc, before));
        EXPECT_EQ(r.tracks, TargetList(frame).GetItemCount());
        if (r.imagePath) {
            EXPECT_EQ(CString(r.imagePath), doc.m_copyCtrl.m_strImagePath);
        }
    }
    ::DeleteFileW(rootImage.c_str());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FrameTest, ProcessCommandChangesModeOrKeepsTheListedTracks)
{
    // Declared before the frame is made, so the fake player is already registered when the command
    // switches to Audio CD mode.
    QuietPlayer player;
    ASSERT_TRUE(player.registered);
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    // The compilation has to be empty here, because listed entries would bring up the question
    // that the second half of the test is about.
    doc.ResetDataDisc();
    // An empty compilation: the mode changes without a question.
    orvfw::MessageBoxSeam::Clear();
    EXPECT_TRUE(frame.ProcessCommand(L"Send To Audio:"));
    EXPECT_EQ(MODE_AUDIO_CD, frame.GetMode());
    EXPECT_EQ(CString(L"Send To Audio:"), frame.m_strCommandPrefix);
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());

    // Tracks listed, the user keeps them: no mode change, no prefix, so no paths follow.
    CListCtrl& list = static_cast<CListView*>(frame.GetPane(PANE_TARGET_LIST))->GetListCtrl();
    // A bare row, with no file behind it, is enough to make the frame ask before it changes the
    // mode.
    list.InsertItem(0, L"track 1");
    orvfw::MessageBoxSeam::Script(IDS_ASK_CHANGE_MODE, IDNO);
    EXPECT_FALSE(frame.ProcessCommand(L"Send To Data:"));
    EXPECT_EQ(MODE_AUDIO_CD, frame.GetMode());
    EXPECT_EQ(1, list.GetItemCount());
    // "Send To Audio:" was stored by the first command. The refusal clears it; it neither stays
    // nor gives way to "Send To Data:".
    EXPECT_TRUE(frame.m_strCommandPrefix.IsEmpty());
    // The vector holds a single id, so the question must have come up exactly once.
    EXPECT_EQ(std::vector<UINT>{IDS_ASK_CHANGE_MODE}, uidriver::MessageBoxIds());
}

// The frame hands a second start's commands to its controller.
class ControllerSink : public CDdeCommandSink {
public:
    // Makes itself the receiver of commands for as long as it lives and withdraws in the
    // destructor. It keeps only a reference, so the controller has to outlive it.
    explicit ControllerSink(CMainFrameCtrl& ctrl) : ctrl_(ctrl) { SetDdeCommandSink(this); }
    ~ControllerSink() override { SetDdeCommandSink(nullptr); }
    // The result matters beyond this process: it decides whether the poke is acknowledged, which
    // the helper program counts in its exit code.
    BOOL RunCommand(const CString& strCommand) override { return ctrl_.ProcessCommand(strCommand); }

private:
    CMainFrameCtrl& ctrl_;
};

TEST_F(FrameTest, ProcessCommandOfARealPokeFromAnotherProcess)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    // Starts without a prefix, so the first row shows that the prefix sent by the other process is
    // stored and used for the paths that follow it.
    frame.m_strCommandPrefix.Empty();
    const std::wstring dir = FreshFolder(L"dde_poke");
    const std::wstring a = MakeFile(dir, L"a.txt"), b = MakeFile(dir, L"b.txt");
    ControllerSink sink(frame);
    // The program's frame window with its server; it deletes itself when destroyed.
    CMainFrame* server = new CMainFrame;
    // A top-level window that is never shown. It has to exist before the helper runs, since the
    // other process reaches this one through it.
    ASSERT_TRUE(server->CreateEx(0, AfxRegisterWndClass(0), L"server", WS_OVERLAPPEDWINDOW, CRect(0, 0, 100, 50), nullptr, 0));
    const std::wstring poke = BuildPath(L"\\app\\tests\\kelvas_dde_poke.exe");
    struct Row {
        const char* name;
        // Each quoted argument is one command. A bar ends each path here, in the place of the
        // newline that ProcessCommand gets in the test above.
        std::wstring args;
        // The helper's exit code is the number of commands acknowledged: a prefix and a list give
        // 2, a list alone gives 1, a refused list gives 0.
        DWORD acknowledged;
        std::vector<std::string> adds;
    } rows[] = {
        {"prefix and two paths", L"\"Send To Data:\" \"" + a + L"|" + b + L"|\"", 2, {"data disc +2"}},
        {"the prefix stays for a later list", L"\"" + b + L"|\"", 1, {"data disc +1"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PaneLog().calls.clear();
        if (frame.m_nMode == MODE_DATA_DISC) doc.RecreateDataDisc();
        const size_t before = TopLevelCount(doc);
        // The helper is a separate process with a limit of 60000 ms. The poke is delivered to a
        // window of this thread, so its messages have to be handled while the test waits for the
        // helper to end.
        ProcessEnd end = RunProgram(poke, r.args, 60000);
        EXPECT_TRUE(end.ended);
        EXPECT_EQ(r.acknowledged, end.code);
        EXPECT_EQ(r.adds, AddedAndCalls(doc, before));
    }
    // A project list outside Data mode is refused: the second start gets a negative answer.
    frame.m_nMode = MODE_AUDIO_CD;
    doc.SetMode(MODE_AUDIO_CD);
    frame.m_strCommandPrefix = L"Data Project:";
    PaneLog().calls.clear();
    EmptyTree(frame);
    EmptyTrackList(frame);
    // A real tone, so that an empty track list afterwards comes from the refusal and not from a
    // file that could not be used.
    const std::wstring tone = MakeTone(dir, L"a.wav");
    ProcessEnd end = RunProgram(poke, L"\"" + tone + L"|\"", 60000);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(0u, end.code);
    EXPECT_EQ(0, TargetList(frame).GetItemCount());
    EXPECT_FALSE(TreeRebuilt(frame));
    // Ends the window and with it the object, so there is no delete for the pointer and it must
    // not be used after this line.
    server->DestroyWindow();
}

// ---------------------------------------------------------------- start-up command

TEST_F(FrameTest, RunStartupCommandInEveryMode)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    const std::wstring dir = FreshFolder(L"startup_command");
    const std::wstring a = MakeFile(dir, L"a.txt"), img = MakeFile(dir, L"disc.iso");
    // Neither the folder nor the file exists. In the Audio CD row this path follows a good one.
    const std::wstring missing = dir + L"\\nowhere\\x.mp3";
    const std::wstring tone = MakeTone(dir, L"t.wav");
    // Only a name: the file is never written. The row that uses it therefore expects no new entry,
    // and the rebuilt tree is its visible result.
    const std::wstring project = dir + L"\\p.kvp";
    ScriptedMenu menu;
    menu.answer = {-1, 0, 0};  // no menu: the mode is the test's
    app_->SetStartMenu(&menu);
    struct Row {
        const char* name;
        int mode;
        std::wstring params;
        // The mode command the frame is expected to send itself. With mode 0, where nothing has
        // been chosen, it is the one for Audio CD.
        UINT command;
        std::vector<std::string> calls;
        bool rebuilt = false;  // the data-disc tree
        // The Audio CD row passes two paths divided by a space, the tone and the missing file.
        // Only the tone becomes a track, hence 1.
        int tracks = 0;        // rows of the audio track list
    } rows[] = {
        {"Audio CD: a bad path stays in the list", MODE_AUDIO_CD, tone + L" " + missing, ID_MODE_AUDIO_CD, {}, false, 1},
        {"Data", MODE_DATA_DISC, a, ID_MODE_DATA_DISC, {"data disc +1"}, true},
        {"Data with a project", MODE_DATA_DISC, project, ID_MODE_DATA_DISC, {}, true},
        {"Disc Backup", MODE_DISC_BACKUP, a, ID_MODE_DISC_BACKUP, {}},
        {"Disc to Image", MODE_DISC_TO_IMAGE, a, ID_MODE_DISC_TO_IMAGE, {}},
        {"Image to Disc selects the image", MODE_IMAGE_TO_DISC, img, ID_MODE_IMAGE_TO_DISC, {}},
        {"Image to Disc without parameters", MODE_IMAGE_TO_DISC, L"", ID_MODE_IMAGE_TO_DISC, {}},
        {"no mode yet", 0, a, ID_MODE_AUDIO_CD, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The line starts with the program's name, like a real command line, and SelectStartMode
        // has to part it from the parameters. The row without parameters leaves just the name and
        // a blank, for which the parameters must come out empty.
        app_->SetCommandLineText((L"Kelvas.exe " + r.params).c_str());
        ASSERT_TRUE(app_->SelectStartMode());
        ASSERT_EQ(r.params.empty(), app_->GetStartParameters().empty());
        // A size of zero counts as an empty compilation, for which OpenProject asks nothing. A
        // question here would have no script to answer it.
        Column(frame).m_ullCompilationBytes = 0;
        frame.m_nMode = r.mode;
        doc.SetMode(r.mode);
        frame.ShowWindow(SW_HIDE);
        frame.SetWindowText(L"before");
        // Hidden window, foreign title and stage 1 are set on purpose to differ from what is
        // expected, so that the visible window, the program's title and stage 2 can come only from
        // RunStartupCommand.
        frame.m_nStartupStage = 1;
        StandInCtrl().modeCommands.clear();
        PaneLog().calls.clear();
        EmptyTree(frame);
        EmptyTrackList(frame);
        if (frame.m_nMode == MODE_DATA_DISC) doc.RecreateDataDisc();
        const size_t before = TopLevelCount(doc);
        EXPECT_TRUE(frame.RunStartupCommand());
        EXPECT_EQ(std::vector<UINT>{r.command}, StandInCtrl().modeCommands);
        EXPECT_EQ(r.calls, AddedAndCalls(doc, before));
        EXPECT_EQ(r.tracks, TargetList(frame).GetItemCount());
        EXPECT_EQ(r.rebuilt, TreeRebuilt(frame));
        // The parameters are used up by the run, so a later run cannot add the same files again.
        EXPECT_TRUE(app_->GetStartParameters().empty());
        EXPECT_EQ(2, frame.m_nStartupStage);
        EXPECT_TRUE(frame.IsWindowVisible());
        EXPECT_EQ(std::wstring(AfxGetAppTitle()), uidriver::GetText(frame.m_hWnd));
    }
}

// ---------------------------------------------------------------- projects

TEST_F(FrameTest, OpenProjectAsksOnlyAboutACompilation)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    const std::wstring dir = FreshFolder(L"open_project");
    // No such file is created, so loading it brings no content. What shows that OpenProject went
    // on to load is the tree coming back after EmptyTree.
    const std::wstring project = dir + L"\\nothing.kvp";
    orvfw::FileDialogSeam::Clear();
    struct Row {
        const char* name;
        // Two figures bring no question: 0 for an empty compilation and the largest value, ~0ull,
        // for a size that is not known. Any real size, such as 4096, does.
        ULONGLONG compilation;
        int writeState;
        // Passed on to OpenProject, where it chooses between two texts for the question: 0 goes
        // with string 15299 and 1 with 15301.
        int wording;
        int answer;            // 0: no question expected
        bool loads;            // the tree is rebuilt
        // Yes turns a merge into the imported state and Cancel leaves the merge as it was. In the
        // idle rows the state stays idle whatever the answer.
        int stateAfter;
        bool modeReset;        // the compilation was emptied
        // The number of a string resource written as text, or null where no dialog may appear. The
        // loop converts it with stoi and loads the string.
        const char* dialogText;
    } rows[] = {
        {"empty compilation: no question", 0, WRITESTATE_IDLE, 0, 0, true, WRITESTATE_IDLE, false, nullptr},
        {"no figure: no question", ~0ull, WRITESTATE_IDLE, 0, 0, true, WRITESTATE_IDLE, false, nullptr},
        {"Cancel leaves everything", 4096, WRITESTATE_IDLE, 0, IDCANCEL, false, WRITESTATE_IDLE, false, "15299"},
        {"No starts afresh", 4096, WRITESTATE_IDLE, 1, IDNO, true, WRITESTATE_IDLE, true, "15301"},
        {"Yes adds to the compilation", 4096, WRITESTATE_IDLE, 0, IDYES, true, WRITESTATE_IDLE, false, "15299"},
        {"Yes while appending keeps appending", 4096, WRITESTATE_MERGE, 1, IDYES, true, WRITESTATE_IMPORTED, false, "15301"},
        {"Cancel while merging", 4096, WRITESTATE_MERGE, 0, IDCANCEL, false, WRITESTATE_MERGE, false, "15299"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Column(frame).m_ullCompilationBytes = r.compilation;
        doc.SetWriteState(r.writeState);
        PaneLog().calls.clear();
        EmptyTree(frame);
        std::wstring text1;
        // Set up before OpenProject is called, because that call does not return while its dialog
        // is open. The script reads the text and then clicks the answer, and it has to read first
        // since the click closes the dialog.
        DialogScript script(
            [&](HWND dialog) {
                text1 = uidriver::GetText(::GetDlgItem(dialog, IDC_PROJECT_TEXT_1));
                uidriver::Click(dialog, r.answer);
            },
            IDD_DATA_PROJECT_CTL);
        MarkTargetList(frame);
        frame.OpenProject(project.c_str(), r.wording);
        EXPECT_EQ(r.answer != 0, script.ran);
        if (r.dialogText) {
            CString expected;
            // The expected wording is loaded from the resources, so the check holds when the text
            // is edited or translated.
            expected.LoadString(std::stoi(r.dialogText));
            EXPECT_EQ(std::wstring(expected), text1);
        }
        EXPECT_EQ(r.loads, TreeRebuilt(frame));
        // The marker row vanishes only after No, where the frame applies the mode afresh and
        // thereby empties the target list.
        EXPECT_EQ(r.modeReset ? 1u : 0u, TargetListResets(frame));
        EXPECT_EQ(r.stateAfter, doc.GetWriteState());
        // The busy state has to be released on each way out, Cancel included. While it is set the
        // frame turns device changes away.
        EXPECT_FALSE(frame.IsBusy());
    }
    EXPECT_TRUE(orvfw::FileDialogSeam::Records().empty());

    // Appending locks the target tray and ends imported.
    u->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Open());
    // Makes the document read the disc just inserted. No device message was sent, so it would not
    // know about it otherwise.
    ASSERT_TRUE(doc.RefreshDriveMedia(kU));
    Column(frame).m_ullCompilationBytes = 4096;
    doc.SetWriteState(WRITESTATE_IMPORTED);
    {
        DialogScript script([](HWND dialog) { uidriver::Click(dialog, IDYES); }, IDD_DATA_PROJECT_CTL);
        frame.OpenProject(project.c_str(), 1);
        EXPECT_TRUE(script.ran);
    }
    EXPECT_TRUE(u->Prevented());
    EXPECT_EQ(WRITESTATE_IMPORTED, doc.GetWriteState());
    // Unlocks the tray that the appending project left locked, so the rest of the test starts with
    // a free drive.
    doc.LockTargetMedia(0, -1);

    // Without a path the user picks one file; Cancel loads nothing.
    Column(frame).m_ullCompilationBytes = 0;
    doc.SetWriteState(WRITESTATE_IDLE);
    orvfw::FileDialogSeam::Clear();
    orvfw::FileDialogSeam::Script(IDCANCEL);
    PaneLog().calls.clear();
    EmptyTree(frame);
    EXPECT_EQ(0, frame.OpenProject(L"", 0));
    ASSERT_EQ(1u, orvfw::FileDialogSeam::Records().size());
    const orvfw::FileDialogRecord rec = orvfw::FileDialogSeam::Records()[0];
    EXPECT_TRUE(rec.bOpen);
    // The mask has one bit more than the expected value: 0x81A00 less 0x81800 is 0x200. So three
    // bits have to be set and that one clear, while the dialog's other flags are left open.
    EXPECT_EQ(0x81800u, rec.flags & 0x81A00u);
    EXPECT_EQ(0u, rec.flags & OFN_ALLOWMULTISELECT);
    EXPECT_EQ(CString(L"Project File(*.kvp)|*.kvp||"), rec.filter);
    EXPECT_FALSE(TreeRebuilt(frame));
    EXPECT_FALSE(frame.IsBusy());
}

// ---------------------------------------------------------------- drives and discs

TEST_F(FrameTest, OnDeviceChangeIgnoresWhatNamesNoVolume)
{
    TimerRecorder timers;
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    // Cleared so that the checks below can tell whether a message was taken as naming a drive.
    frame.m_nEventDrive = 0;
    const HWND h = frame.m_hWnd;
    EXPECT_EQ(TRUE, ::SendMessageW(h, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
    // An arrival without any data. The frame has to test the pointer before it reads the header,
    // and still answers TRUE.
    EXPECT_EQ(TRUE, ::SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0));
    EXPECT_EQ(TRUE, SendDeviceChange(h, DBT_DEVICEARRIVAL, 'V', 0, sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_PORT));
    // The type says volume, but the stated size covers only the common header. The unit mask lies
    // behind that header, so it must not be read, although the test did fill it in.
    EXPECT_EQ(TRUE, SendDeviceChange(h, DBT_DEVICEARRIVAL, 'V', 0, sizeof(DEV_BROADCAST_HDR)));
    EXPECT_EQ(TRUE, SendDeviceChange(h, DBT_DEVICEARRIVAL, 0, 0, sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0));
    // These are bits 26 to 31. Z: is bit 25, so the mask is not zero and yet names no drive
    // letter.
    EXPECT_EQ(TRUE, SendDeviceChange(h, DBT_DEVICEARRIVAL, 0, 0, sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0xFC000000u));
    EXPECT_TRUE(StartedTimers().empty());
    EXPECT_EQ(0, frame.m_nEventDrive);
    // Busy: refused with 0, and nothing is queued for later.
    frame.SetBusy(TRUE);
    // Both messages are well formed and would be acted on if the frame were idle, so the 0 comes
    // from the busy state alone.
    EXPECT_EQ(0, SendDeviceChange(h, DBT_DEVICEARRIVAL, 'V', DBTF_MEDIA));
    EXPECT_EQ(0, SendDeviceChange(h, DBT_DEVICEREMOVECOMPLETE, 'V', 0));
    frame.SetBusy(FALSE);
    // Checked after the busy state has ended, which shows that nothing was kept back to be started
    // then.
    EXPECT_TRUE(StartedTimers().empty());
    EXPECT_EQ(0, frame.m_nEventDrive);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FrameTest, OnDeviceChangeArrivalExtendsTheDriveListThenReadsItsMedia)
{
    TimerRecorder timers;
    AddDrive('R', vdrive::DriveConfig::CdRom());
    AddDrive('U', vdrive::DriveConfig::DvdWriter());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    // V: is a CD letter of its own, but without a drive behind it until the test adds one.
    doc.RemoveDriveRecord(kV);
    ASSERT_EQ(nullptr, FindRecord(doc, kV));
    const size_t reportsBefore = Reports().size();  // the empty letter's own, at the start

    // A new drive letter: 100 ms later the list grows, 1010 ms after that the media are read.
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEARRIVAL, 'V', 0));
    // The message itself only starts the first timer. The drive list must not have changed yet,
    // which the next line checks.
    ASSERT_EQ((std::vector<std::pair<UINT_PTR, UINT>>{{IDT_ARRIVAL_DELAY, 100}}), StartedTimers());
    EXPECT_EQ(nullptr, FindRecord(doc, kV));
    PaneLog().calls.clear();
    // Moves the source list off its folder first, since a refresh that shows the same folder again
    // could not be seen.
    MoveSourceListAway(frame);
    frame.SendMessage(WM_TIMER, IDT_ARRIVAL_DELAY);
    ASSERT_NE(nullptr, FindRecord(doc, kV));
    // The source list is refreshed from the tree.
    EXPECT_FALSE(SourceListStayedAway(frame));
    EXPECT_TRUE(SourceListShowsTreeFolder(frame));
    // The record of fired timers is cumulative, so the first entry is still there and the second
    // was added by handling it.
    ASSERT_EQ((std::vector<std::pair<UINT_PTR, UINT>>{{IDT_ARRIVAL_DELAY, 100}, {IDT_ARRIVAL_REFRESH, 1010}}), StartedTimers());
    v->Insert(vdrive::CdDisc::R().Open());
    // The blank disc went in after the first step and without a message of its own. The record
    // still holds the old state, which proves that the reading below is the work of the second
    // timer.
    EXPECT_NE((uint32_t)ORV_DISC_BLANK, FindRecord(doc, kV)->mediaInfo.DiscState);
    frame.SendMessage(WM_TIMER, IDT_ARRIVAL_REFRESH);
    EXPECT_EQ((uint32_t)ORV_DISC_BLANK, FindRecord(doc, kV)->mediaInfo.DiscState);
    // Still two: the second step ends the chain and starts no further timer.
    EXPECT_EQ(2u, StartedTimers().size());

    // A disc: only the 100 ms step, then its media are read.
    StartedTimers().clear();
    // A rewritable disc this time, so that the Erasable flag checked below cannot be a leftover
    // from the blank disc read before.
    v->Insert(vdrive::CdDisc::Rw().Open());
    // The media flag marks a disc in a known drive, not a new drive letter. The list of drives
    // need not grow, so the longer second wait falls away.
    EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEARRIVAL, 'V', DBTF_MEDIA));
    EXPECT_EQ(kV, frame.m_nEventDrive);
    EXPECT_TRUE(frame.m_bMediaEvent);
    frame.SendMessage(WM_TIMER, IDT_ARRIVAL_DELAY);
    EXPECT_EQ((std::vector<std::pair<UINT_PTR, UINT>>{{IDT_ARRIVAL_DELAY, 100}}), StartedTimers());
    EXPECT_TRUE(FindRecord(doc, kV)->mediaInfo.Erasable);
    EXPECT_EQ(reportsBefore, Reports().size());
}

TEST_F(FrameTest, OnDeviceChangeMergeQuestionOnAnAppendableTarget)
{
    TimerRecorder timers;
    AddDrive('R', vdrive::DriveConfig::CdRom());
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    ASSERT_EQ(kU, doc.GetTargetDrive());
    // The tree in data mode remakes the engine's disc and shows its root.
    Tree(frame).SetMode(MODE_DATA_DISC);
    // One folder is put into the compilation in advance. The rows below expect to find it in the
    // tree exactly once, which would show up an import that repeated or lost what was there.
    ASSERT_NE(nullptr, doc.CreateDataFolder(doc.GetDataRoot(), L"folder"));
    tagVIEWUPDATEPARAM rebuild;
    rebuild.nKind = VIEWUPDATE_TARGET_TREE;
    rebuild.nAction = 1;
    frame.UpdateView(&rebuild);
    ASSERT_NE(nullptr, doc.GetDataRoot());
    // The question about merging comes up only with this option on.
    frame.m_appOptions.bShowAppendDlg = 1;

    // An appendable disc whose session holds no file system: the import fails.
    const vdrive::Disc bare = vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open();
    // One whose session the engine itself made from two files: the import succeeds.
    const std::wstring src = FreshFolder(L"merge_session");
    // The image lies beside the source folder and not in it, so it cannot become part of its own
    // contents.
    const std::wstring image = src + L".iso";
    const uint32_t blocks = MakeTwoFileIsoImage(src, L"KMERGE", image);
    ASSERT_NE(0u, blocks);
    // The track is exactly as long as the image. The session is closed but the disc stays open,
    // which makes it appendable and gives the import a finished session to read.
    vdrive::Disc session = vdrive::DvdDisc::PlusR().Track(blocks).CloseSession().Open();
    ASSERT_TRUE(vdrive::LoadImage(session, image));

    struct Row {
        const char* name;
        const vdrive::Disc* disc;
        int stateBefore;
        int answer;  // 0: no question
        int stateAfter;
        // The row that succeeds has to stay the last one. The loop does not empty the compilation
        // between rows, so the files it brings in would still be found by a later row that expects
        // none.
        bool imported;
    } rows[] = {
        {"No: no merge", &bare, WRITESTATE_IDLE, IDNO, WRITESTATE_NO_MERGE, false},
        {"after No, no question", &bare, WRITESTATE_NO_MERGE, 0, WRITESTATE_NO_MERGE, false},
        {"waiting for a disc: no question", &bare, WRITESTATE_WAIT_MEDIA, 0, WRITESTATE_WAIT_MEDIA, false},
        {"Yes, the import fails: no merge, no label, tray free", &bare, WRITESTATE_IDLE, IDYES, WRITESTATE_NO_MERGE, false},
        {"Yes, the import succeeds: label, tray held, imported", &session, WRITESTATE_IDLE, IDYES, WRITESTATE_IMPORTED, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        u->Insert(*r.disc);
        doc.SetWriteState(r.stateBefore);
        PaneLog().calls.clear();
        // A text that no disc carries, so that a label written by an import can be told from one
        // that was left alone.
        ASSERT_TRUE(frame.SetTargetHeaderText(L"unchanged", 0));
        // The script is in place before the message and the timer. In the rows with answer 0 it
        // has to stay unused, which the check of script.ran below confirms.
        DialogScript script([&](HWND dialog) { uidriver::Click(dialog, r.answer); }, IDD_DATA_IMG_MERGE);
        EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEARRIVAL, 'U', DBTF_MEDIA));
        frame.SendMessage(WM_TIMER, IDT_ARRIVAL_DELAY);
        EXPECT_EQ(r.answer != 0, script.ran);
        EXPECT_EQ(r.stateAfter, doc.GetWriteState());
        // The tray is locked only when the session was really taken over. After No or a failed
        // import the user must still be able to remove the disc.
        EXPECT_EQ(r.imported, u->Prevented());
        CString label;
        EXPECT_TRUE(frame.GetTargetHeaderText(label, 0));
        EXPECT_EQ(CString(r.imported ? L"KMERGE" : L"unchanged"), label);
        // The tree shows the disc's label and the folder once; the session's files get no items.
        CTreeCtrl& tree = Tree(frame).GetTreeCtrl();
        HTREEITEM root = Tree(frame).GetRootFolderItem();
        ASSERT_TRUE(root);
        wchar_t stored[40] = {};
        doc.AccessVolumeLabel(stored, 0);
        EXPECT_EQ(CString(stored), tree.GetItemText(root));
        if (r.imported) {
            EXPECT_EQ(CString(L"KMERGE"), tree.GetItemText(root));
        }
        std::vector<std::wstring> shown;
        for (HTREEITEM h = tree.GetChildItem(root); h; h = tree.GetNextSiblingItem(h)) shown.push_back((LPCWSTR)tree.GetItemText(h));
        EXPECT_EQ(std::vector<std::wstring>{L"folder"}, shown);
        // The disc's files join the compilation, marked as coming from the disc.
        for (const wchar_t* name : {L"readme.txt", L"payload.bin"}) {
            WIN32_FIND_DATAW found = {};
            const HDATADISKFILE node = doc.FindDataFullPath(name);
            // A failed search may be reported as a null handle or as INVALID_HANDLE_VALUE. Both
            // are ruled out before the handle is used to ask for the entry's data.
            const bool present = node && node != INVALID_HANDLE_VALUE && doc.GetDataFindData(node, &found);
            EXPECT_EQ(r.imported, present);
            if (present) {
                // The attribute bit is what tells entries already on the disc from those the user
                // added.
                EXPECT_NE(0u, found.dwFileAttributes & ORV_ATTR_IMPORTED);
            }
        }
    }
    // A disc in another drive changes nothing of the compilation.
    doc.SetWriteState(WRITESTATE_IDLE);
    v->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open());
    PaneLog().calls.clear();
    MoveSourceListAway(frame);
    {
        // Yes is ready as an answer, so that a question asked by mistake would be caught by
        // script.ran and would not hang the test.
        DialogScript script([](HWND dialog) { uidriver::Click(dialog, IDYES); }, IDD_DATA_IMG_MERGE);
        SendDeviceChange(frame.m_hWnd, DBT_DEVICEARRIVAL, 'V', DBTF_MEDIA);
        frame.SendMessage(WM_TIMER, IDT_ARRIVAL_DELAY);
        EXPECT_FALSE(script.ran);
    }
    EXPECT_EQ(WRITESTATE_IDLE, doc.GetWriteState());
    // V: is not the target and the source list does not show it, so the list has to stay where the
    // test moved it.
    EXPECT_TRUE(SourceListStayedAway(frame));
    // The failed import reports itself; the frame's own steps report nothing.
    for (const std::wstring& code : Reports())
        EXPECT_NE(0u, code.find(L"28")) << std::string(code.begin(), code.end());
}

TEST_F(FrameTest, OnDeviceChangeRemovals)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    AddDrive('V', vdrive::DriveConfig::CdRw());
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    ASSERT_EQ(kU, doc.GetTargetDrive());
    // The starting point for the last part of the test: R: is the source and U: the target.
    ASSERT_EQ(kR, doc.GetSourceDrive());
    u->Insert(vdrive::DvdDisc::PlusR().Open());
    ASSERT_TRUE(doc.RefreshDriveMedia(kU));

    // The target disc leaves an imported session: the tray is freed and the state idle.
    ASSERT_TRUE(doc.LockTargetMedia(1, -1));
    // The tray is locked once, ahead of the loop. The first row has to free it, and the later rows
    // check that it stays free.
    ASSERT_TRUE(u->Prevented());
    struct Row {
        const char* name;
        int state, after;
        // The number of times the frame applies its mode to the target list: once if a session was
        // being taken over or merged, not at all in the other two states.
        size_t frameModes;
    } rows[] = {
        {"imported", WRITESTATE_IMPORTED, WRITESTATE_IDLE, 1},
        {"merge", WRITESTATE_MERGE, WRITESTATE_IDLE, 1},
        {"no merge", WRITESTATE_NO_MERGE, WRITESTATE_IDLE, 0},
        {"waiting for a disc stays", WRITESTATE_WAIT_MEDIA, WRITESTATE_WAIT_MEDIA, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        doc.SetWriteState(r.state);
        PaneLog().calls.clear();
        MoveSourceListAway(frame);
        MarkTargetList(frame);
        // A removal is handled within the message itself. The checks follow at once, with no timer
        // fired in between as there is for an arrival.
        EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEREMOVECOMPLETE, 'U', DBTF_MEDIA));
        EXPECT_EQ(r.after, doc.GetWriteState());
        EXPECT_EQ(r.frameModes, TargetListResets(frame));
        if (r.frameModes) {
            EXPECT_EQ(MODE_DATA_DISC, static_cast<CTargetListView*>(frame.GetPane(PANE_TARGET_LIST))->GetMode());
        }
        EXPECT_FALSE(u->Prevented());
        EXPECT_FALSE(SourceListStayedAway(frame));
        EXPECT_TRUE(SourceListShowsTreeFolder(frame));
        // Only the disc has gone. The drive is still there, so its record has to remain.
        ASSERT_NE(nullptr, FindRecord(doc, kU));
    }

    // The source drive goes away: the next drive becomes the source, the record goes.
    EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEREMOVECOMPLETE, 'R', 0));
    EXPECT_EQ(nullptr, FindRecord(doc, kR));
    // U: now serves as source and target at once. A single drive may hold both roles.
    EXPECT_EQ(kU, doc.GetSourceDrive());
    EXPECT_EQ(kU, doc.GetTargetDrive());
    // The target drive goes away: another writer takes over.
    EXPECT_EQ(TRUE, SendDeviceChange(frame.m_hWnd, DBT_DEVICEREMOVECOMPLETE, 'U', 0));
    EXPECT_EQ(nullptr, FindRecord(doc, kU));
    // V: is the last drive left and takes over both roles from U:.
    EXPECT_EQ(kV, doc.GetTargetDrive());
    EXPECT_EQ(kV, doc.GetSourceDrive());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- power and session

TEST_F(FrameTest, OnPowerBroadcastRefusesStandbyWhileADiscIsWritten)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    const HWND h = frame.m_hWnd;
    orvfw::MessageBoxSeam::Clear();

    // Idle: standby is allowed and nothing is shown.
    EXPECT_EQ(0, ::SendMessageW(h, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0));
    // The notice that standby is starting follows the query. It is no longer a question and is
    // answered 0 as well.
    EXPECT_EQ(0, ::SendMessageW(h, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));

    struct Row {
        const char* name;
        int mode;
        bool recording;  // the write sequence's job flag
        bool copyBusy;   // the copy controller erasing or copying
        int writeState;
        // Recording onto an imported disc has a text of its own. The other three cases share one.
        UINT text;
    } rows[] = {
        {"recording", MODE_DATA_DISC, true, false, WRITESTATE_IDLE, IDS_MSG_15161},
        {"recording onto an imported disc", MODE_DATA_DISC, true, false, WRITESTATE_IMPORTED, IDS_MSG_15286},
        {"erasing in Disc Backup", MODE_DISC_BACKUP, false, true, WRITESTATE_IDLE, IDS_MSG_15161},
        {"copying to an image", MODE_DISC_TO_IMAGE, false, true, WRITESTATE_IDLE, IDS_MSG_15161},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::MessageBoxSeam::Clear();
        frame.m_nMode = r.mode;
        doc.SetMode(r.mode);
        doc.SetWriteState(r.writeState);
        frame.SetJobRunning(r.recording);
        doc.m_pCurrentCtrl->m_bBusy = r.copyBusy ? 1 : 0;
        // Keeps the box open until Release, so that the test can look at it and send a second
        // query in the meantime.
        orvfw::MessageBoxSeam::Hold(r.text);
        // The answer comes back although the box is being held, so the box cannot be running
        // inside the message handler. That is also why the test has to wait for it to appear.
        EXPECT_EQ((LRESULT)BROADCAST_QUERY_DENY, ::SendMessageW(h, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0));
        ASSERT_TRUE(uidriver::WaitUntil([] { return orvfw::MessageBoxSeam::OpenCount() == 1; }, uidriver::kDefaultTimeoutMs,
                                        "the standby box"));
        EXPECT_TRUE(CMainFrameCtrl::IsPowerBoxShown());
        // While it is open a second query is refused too, without a second box.
        EXPECT_EQ((LRESULT)BROADCAST_QUERY_DENY, ::SendMessageW(h, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0));
        std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(r.text, boxes[0].nIDPrompt);
        // The box names the frame as its owner, even though the frame does not wait for it.
        EXPECT_EQ(h, boxes[0].hOwner);
        EXPECT_EQ((UINT)MB_ICONINFORMATION, boxes[0].type);
        EXPECT_EQ(CString(AfxGetAppTitle()), boxes[0].caption);
        orvfw::MessageBoxSeam::Release();
        // The next row may start only when the box is gone: while one counts as shown, a query is
        // refused without opening another, and the next row would wait in vain.
        ASSERT_TRUE(uidriver::WaitUntil([] { return !CMainFrameCtrl::IsPowerBoxShown(); }, uidriver::kDefaultTimeoutMs,
                                        "the box closed"));
        frame.SetJobRunning(FALSE);
        doc.m_pCurrentCtrl->m_bBusy = 0;
    }
    // The copy controller's flag counts only in the copy modes.
    orvfw::MessageBoxSeam::Clear();
    frame.m_nMode = MODE_DATA_DISC;
    doc.SetMode(MODE_DATA_DISC);
    // The same flag that refused standby in the copy modes has to be ignored in Data mode, so the
    // answer is 0 and no box appears.
    doc.m_pCurrentCtrl->m_bBusy = 1;
    EXPECT_EQ(0, ::SendMessageW(h, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0));
    doc.m_pCurrentCtrl->m_bBusy = 0;
    EXPECT_EQ(0u, orvfw::MessageBoxSeam::Records().size());
}

TEST_F(FrameTest, OnPowerBroadcastBoxOutlivesItsFrame)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    frame.m_nMode = MODE_DATA_DISC;
    frame.SetJobRunning(TRUE);
    orvfw::MessageBoxSeam::Clear();
    // Held open so that the box is certain to be up still when the frame is destroyed.
    orvfw::MessageBoxSeam::Hold(IDS_MSG_15172);
    // The box used here is the shutdown one, brought up by asking for the end of the session
    // during a job. FALSE refuses that end.
    EXPECT_EQ(FALSE, ::SendMessageW(frame.m_hWnd, WM_QUERYENDSESSION, 0, 0));
    ASSERT_TRUE(uidriver::WaitUntil([] { return orvfw::MessageBoxSeam::OpenCount() == 1; }, uidriver::kDefaultTimeoutMs,
                                    "the shutdown box"));
    // The frame goes while its box is up; closing the box afterwards touches nothing of it.
    frame.SetJobRunning(FALSE);
    // The reference frame must not be used after this. The checks that follow rely on static
    // functions, which need no frame.
    DestroyFrame();
    EXPECT_TRUE(CMainFrameCtrl::IsShutdownBoxShown());
    orvfw::MessageBoxSeam::Release();
    ASSERT_TRUE(uidriver::WaitUntil([] { return !CMainFrameCtrl::IsShutdownBoxShown(); }, uidriver::kDefaultTimeoutMs,
                                    "the box closed"));
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15172}, uidriver::MessageBoxIds());
}

TEST_F(FrameTest, OnQueryEndSessionRefusesDuringAJobAndLetsGoWhenIdle)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    CMainToolBar bar;
    ASSERT_TRUE(bar.CreateEx(&frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP));
    ASSERT_TRUE(bar.LoadToolBar(IDR_MAIN_TOOLBAR));
    // Turns the first button into a gap 200 wide, the place where the mode combo box goes.
    bar.SetButtonInfo(0, ID_MODE_COMBO, TBBS_SEPARATOR, 200);
    ASSERT_TRUE(bar.CreateModeCombo());
    // The frame has to know this bar as its tool bar pane. Otherwise it could not reach the combo
    // box, and the last check of the test would prove nothing.
    ASSERT_EQ(&bar, frame.GetPane(PANE_TOOLBAR));
    ASSERT_TRUE(::IsWindow(bar.ModeCombo().GetSafeHwnd()));
    const HWND h = frame.m_hWnd;
    orvfw::MessageBoxSeam::Clear();

    struct Row {
        const char* name;
        int mode;
        bool recording, copyBusy;
    } rows[] = {
        {"recording", MODE_AUDIO_CD, true, false},
        {"erasing a rewritable for a backup", MODE_DISC_BACKUP, false, true},
        {"writing an image", MODE_IMAGE_TO_DISC, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::MessageBoxSeam::Clear();
        // Only the frame's own mode is set here, and that is enough for the copy controller's busy
        // flag to count.
        frame.m_nMode = r.mode;
        frame.SetJobRunning(r.recording);
        doc.m_pCurrentCtrl->m_bBusy = r.copyBusy ? 1 : 0;
        EXPECT_EQ(FALSE, ::SendMessageW(h, WM_QUERYENDSESSION, 0, 0));
        // Waits until the first box has gone before the next message is sent, so that the second
        // message brings a box of its own and the list below holds two ids.
        ASSERT_TRUE(uidriver::WaitUntil([] { return !CMainFrameCtrl::IsShutdownBoxShown(); }, uidriver::kDefaultTimeoutMs,
                                        "the box closed"));
        // The session's end itself is answered 0 and shows the box again.
        EXPECT_EQ(0, ::SendMessageW(h, WM_ENDSESSION, TRUE, 0));
        ASSERT_TRUE(uidriver::WaitUntil([] { return !CMainFrameCtrl::IsShutdownBoxShown(); }, uidriver::kDefaultTimeoutMs,
                                        "the box closed"));
        EXPECT_EQ((std::vector<UINT>{IDS_MSG_15172, IDS_MSG_15172}), uidriver::MessageBoxIds());
        // A refused end of session must leave the window intact, because the program goes on
        // running.
        EXPECT_TRUE(::IsWindow(bar.ModeCombo().GetSafeHwnd()));
        frame.SetJobRunning(FALSE);
        doc.m_pCurrentCtrl->m_bBusy = 0;
    }
    orvfw::MessageBoxSeam::Clear();
    EXPECT_EQ(TRUE, ::SendMessageW(h, WM_QUERYENDSESSION, 0, 0));
    // With no job the frame agrees to the end of the session and takes down the combo box while
    // answering, before WM_ENDSESSION has been sent.
    EXPECT_FALSE(::IsWindow(bar.ModeCombo().GetSafeHwnd()));
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    // The bar is a local object with the frame as its parent, so its window is destroyed here,
    // before the object goes out of scope.
    bar.DestroyWindow();
}
