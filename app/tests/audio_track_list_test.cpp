// The audio track list in the real main window: tracks added from the audio rig's files through
// the real preview graph and tag reader, the low-quality prompt, the track limit, moves, preview
// steps, CD-Text editing and the conversion to CD-format WAVs before writing.
#include <gtest/gtest.h>

#include "main_window_rig.h"

#include "audio_cd_rig.h"
#include "audiorig/acm_pass_through.h"
#include "audiorig/stand_in.h"
#include "audiorig/wm_reader.h"
#include "audiorig/wma_decoder_dmo.h"
#include "controls/small_controls.h"
#include "fakewmp/fake_wmp.h"
#include "jobs/filters/conversion_filters.h"
#include "panes/target_list_view.h"
#include "resource.h"
#include "shell/kelvas_app.h"
#include "shell/modes.h"
#include "shell/window_messages.h"
#include "jobs/file_ripping_dlg.h"
#include "ripping_watch.h"
#include "dialog_script.h"
#include "cdtext_packs.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

std::wstring AudioDir()
{
    // The audio rig's files lie beside this program's work folder.
    std::wstring dir = uidriver::WorkDir();
    // Replaces the last folder of the work path with "audio": X:\run\work becomes X:\run\audio.
    // The work path must have no trailing backslash, or the cut would fall after the work folder
    // itself.
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

std::wstring Audio(const wchar_t* name) { return AudioDir() + L"\\" + name; }

// True for folders as well as files; any failure to read the attributes counts as not existing.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Answers every low-quality prompt (dialog 231) shown inside a modal loop on this thread, in turn
// from the answers given (the last one repeats), and keeps the text each prompt showed.
class RatePrompts {
public:
    // The answers are button IDs of the prompt. The object must be constructed before the call
    // that opens the prompt, since that call does not return until the prompt is closed.
    explicit RatePrompts(std::vector<int> answers) : answers_(std::move(answers))
    {
        // The timer callback gets no user pointer, so it finds its object through this static.
        // That allows one live object at a time: a second would take over the ticks, and the first
        // destructor to run would clear the pointer for both.
        self_ = this;
        // A timer without a window reaches its callback through whatever message loop runs on this
        // thread, so it also ticks inside the prompt's own modal loop. The ID passed in is
        // ignored; the returned one is needed to stop it.
        timer_ = ::SetTimer(nullptr, 0, 20, &RatePrompts::Tick);
    }
    ~RatePrompts()
    {
        ::KillTimer(nullptr, timer_);
        // KillTimer does not remove a WM_TIMER already in the queue. A late tick then finds null
        // here and returns instead of touching a destroyed object.
        self_ = nullptr;
    }
    // One entry per prompt answered, so the size is also the number of prompts shown.
    std::vector<std::wstring> texts;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        RatePrompts* self = self_;
        if (!self) return;
        // Looks for the prompt by its resource ID every tick; between prompts there is normally
        // none, which is no failure.
        HWND dlg = uidriver::TryFindDialog(IDD_AUDIO_RATE);
        if (!dlg || !::IsWindowVisible(dlg)) {
            // Forgetting the handle while no prompt is visible lets the next prompt count as new
            // even if the system gives it the same window handle.
            self->last_ = nullptr;
            return;
        }
        // A prompt can still be visible at the next tick after its click; without this test it
        // would be recorded and answered twice.
        if (dlg == self->last_) return;
        // Set before the click, so that a tick arriving while the click is being handled does not
        // answer the same prompt again.
        self->last_ = dlg;
        self->texts.push_back(uidriver::GetText(uidriver::Control(dlg, IDC_RATE_FILE_NAME)));
        const size_t at = self->texts.size() - 1;
        // The answer is picked by the prompt's index and held at the last one: with two answers, a
        // third prompt (index 2) gets the answer at index 1. An empty list answers OK, which
        // avoids indexing into nothing.
        const int answer = self->answers_.empty() ? IDOK : self->answers_[at < self->answers_.size() ? at : self->answers_.size() - 1];
        uidriver::Click(dlg, answer);
    }
    static RatePrompts* self_;
    std::vector<int> answers_;
    UINT_PTR timer_ = 0;
    HWND last_ = nullptr;
};
RatePrompts* RatePrompts::self_ = nullptr;

// Fixture with the real main window in Audio CD mode, single-byte CD-Text and a temporary folder
// of its own. Its helpers go through the list control's cells and the view's public calls, so the
// tests see the same rows and texts a user would.
class AudioTrackListTest : public MainWindowRig<CMainFrame> {
protected:
    // The order matters: drives and the fake player must be there before the window is made, and
    // the temporary path is set before any track can be converted or ripped into it.
    void SetUp() override
    {
        MainWindowRig::SetUp();
        AddDrives();
        // The fake media player, so that entering Audio CD mode asks nothing about it.
        ASSERT_EQ(S_OK, fakewmp::Register(fakewmp::Script()));
        ASSERT_EQ(ERROR_SUCCESS, metadata_.Set(1));
        MakeMainWindow();
        // The start-up command is not this test's: its mode command would empty the list.
        CMainFrame& w = ShowWithoutStartupCommand();
        temp_ = FreshFolder(L"audio_track_list_temp");
        // Pointing the application at a fresh folder lets the tests count the files there and tell
        // exactly which WAVs were made or removed.
        w.m_appOptions.strTempPath = temp_.c_str();
        w.SetCdTextMode(CDTEXT_SINGLE_BYTE);
        ASSERT_TRUE(w.SetMode(MODE_AUDIO_CD));
        ASSERT_EQ(MODE_AUDIO_CD, List().GetMode());
        // Boxes recorded during start-up and the mode change are dropped, so the tests can compare
        // the whole list of boxes with what they expect.
        orvfw::MessageBoxSeam::Clear();
    }
    // Drives behind the prefix's letters; the document reads them when the window is made.
    virtual void AddDrives() {}
    // An unchecked cast: it holds as long as the target list pane is a CTargetListView. The view
    // is fetched anew at each call instead of being kept.
    CTargetListView& List() { return *static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    int Rows() { return Ctrl().GetItemCount(); }
    // The columns as the tests use them: 0 track number, 1 title, 2 playing time, 3 artist, 4
    // source path, 5 the CD-format WAV made from it, empty until there is one.
    std::wstring Cell(int row, int column) { return (LPCWSTR)Ctrl().GetItemText(row, column); }
    std::vector<std::wstring> Column(int column)
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < Rows(); ++i) out.push_back(Cell(i, column));
        return out;
    }
    // AddAudioTrack of a path, as the source pane's items come.
    int Add(const std::wstring& path, int insert = -1)
    {
        ITEMIDLIST* pidl = PathToItemIdList(path.c_str());
        // With insert at -1 the track goes to the end; otherwise it takes that row and the rows
        // from there on move down. The result is 1 for a track added and 0 for one refused.
        const int result = List().AddAudioTrack(pidl, insert, -1);
        // The item ID list stays this helper's to free, whether or not the track was taken.
        if (pidl) ::CoTaskMemFree(pidl);
        return result;
    }
    // Adds the paths in one call, which matters for "Yes to all" and for Cancel. The result is a
    // success flag and not a count: three files added give 1, and a batch stopped at the track
    // limit gives 0 although its earlier files are in the list.
    int AddBatch(const std::vector<std::wstring>& paths)
    {
        CList<ITEMIDLIST*> items;
        for (const std::wstring& p : paths) items.AddTail(PathToItemIdList(p.c_str()));
        const int result = List().AddSourceItems(&items);
        // CList does not free what its pointers refer to. GetNext returns the current item and
        // moves pos on, so each ID list is freed once.
        for (POSITION pos = items.GetHeadPosition(); pos;) ::CoTaskMemFree(items.GetNext(pos));
        return result;
    }
    // n rows of the CD-format tone, their titles "r0", "r1", ... to tell them apart.
    void AddNamedRows(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The list must be empty at the start, because the title goes to row i while the track
            // is appended. A failed ASSERT leaves this helper but not the calling test.
            ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav")));
            Ctrl().SetItemText(i, 1, (L"r" + std::to_wstring(i)).c_str());
        }
    }
    void Select(const std::vector<int>& rows)
    {
        // Item -1 addresses all rows, so the old selection is cleared before the given rows are
        // selected. An empty list of rows leaves nothing selected.
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED);
        for (int r : rows) Ctrl().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the rig is torn down while the fake player is still registered,
        // and the player is revoked after that.
        MainWindowRig::TearDown();
        fakewmp::Revoke();
    }
    // Follows the number of rows: 2 for an empty list, 1 for a single track, 0 when there are
    // several to step between.
    int PlayerState() { return static_cast<CKelvasApp*>(AfxGetApp())->GetPlayerCommandState(); }

    // The application's temporary path for this test; converted and ripped WAVs land here.
    std::wstring temp_;
    fakewmp::MetadataRetrievalValue metadata_;
};

// ---------------------------------------------------------------- adding files

TEST_F(AudioTrackListTest, AddingFilesFollowsTheirTypeAndQuality)
{
    const std::wstring dir = FreshFolder(L"audio_track_list_add");
    const std::wstring flac = dir + L"\\song.flac";
    // The same bytes as the WAV that the first case accepts, so a refusal can only come from the
    // file's name and not from its sound.
    ASSERT_TRUE(::CopyFileW(Audio(L"tone_44k16s.wav").c_str(), flac.c_str(), FALSE));
    // R: is the work drive's cdrom-r folder, a CD-ROM letter to the system.
    ::CreateDirectoryW(L"T:\\cdrom-r", nullptr);
    const std::wstring onCd = L"R:\\audio_track_list_tone.wav";
    // Again the accepted WAV, this time to show that the drive letter alone makes the difference.
    ASSERT_TRUE(::CopyFileW(Audio(L"tone_44k16s.wav").c_str(), onCd.c_str(), FALSE));
    // A precondition of the last case: if the system did not report R: as a CD-ROM, that case
    // would test an ordinary file.
    ASSERT_EQ((UINT)DRIVE_CDROM, ::GetDriveTypeW(L"R:\\"));
    struct Case {
        const char* name;
        const wchar_t* file;  // in the rig's folder, or a full path
        int cdText;
        int answer;           // to the prompt; 0: none expected
        int result;
        UINT box;             // message box expected, 0 none
        const wchar_t* title;
        const wchar_t* artist;
    } cases[] = {
        {"CD-quality WAV", L"tone_44k16s.wav", CDTEXT_SINGLE_BYTE, 0, 1, 0, L"", L""},
        {"48 kHz 24-bit stereo WAV: no prompt", L"tone_48k24s_ext.wav", CDTEXT_SINGLE_BYTE, 0, 1, 0, L"", L""},
        {"mono 44.1 kHz WAV prompts, Yes", L"tone_44k8m.wav", CDTEXT_SINGLE_BYTE, IDOK, 1, 0, L"", L""},
        {"mono 44.1 kHz WAV prompts, Cancel", L"tone_44k8m.wav", CDTEXT_SINGLE_BYTE, IDCANCEL, 0, 0, nullptr, nullptr},
        {"22.05 kHz MP3: never a prompt", L"mpeg2_22k.mp3", CDTEXT_SINGLE_BYTE, 0, 1, 0, L"Rig Tone", L"Rig Artist"},
        {"64 kbit/s WMA prompts", L"tone_wmav2_64k.wma", CDTEXT_SINGLE_BYTE, IDOK, 1, 0, L"Rig Tone", L"Rig Artist"},
        {"128 kbit/s WMA: ASF tags", L"tone_wmav2.wma", CDTEXT_DOUBLE_BYTE, 0, 1, 0, L"Rig Tone", L"Rig Artist"},
        {"MP3 with ID3v1 and v2", L"cbr_id3v23.mp3", CDTEXT_SINGLE_BYTE, 0, 1, 0, L"Rig Tone", L"Rig Artist"},
        {"MP3 with ID3v2.2 only", L"cbr_id3v22.mp3", CDTEXT_SINGLE_BYTE, 0, 1, 0, L"Rig Tone", L"Rig Artist"},
        {"CD-Text off: no titles", L"cbr_id3v23.mp3", CDTEXT_OFF, 0, 1, 0, L"", L""},
        {"empty WAV: 15263", L"empty.wav", CDTEXT_SINGLE_BYTE, 0, 0, IDS_MSG_15263, nullptr, nullptr},
        {"FLAC: refused silently", flac.c_str(), CDTEXT_SINGLE_BYTE, 0, 0, 0, nullptr, nullptr},
        {"a file on the CD letter: 15185", onCd.c_str(), CDTEXT_SINGLE_BYTE, 0, 0, IDS_MSG_15185, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects its track in row 0 with the number 1, so the rows of the case before
        // must go.
        Ctrl().DeleteAllItems();
        win_->SetCdTextMode(c.cdText);
        orvfw::MessageBoxSeam::Clear();
        // A backslash marks a full path, as for the files made above; a bare name is looked up in
        // the audio folder.
        const std::wstring path = wcschr(c.file, L'\\') ? c.file : Audio(c.file);
        // Read after the list was emptied and compared as a difference, so the length check stands
        // on this case's track alone.
        const ULONGLONG before = List().GetAudioTotal();
        // Set up even where no prompt is expected: an unexpected one is then answered and fails
        // the count below, instead of holding the test in a modal loop.
        RatePrompts prompts({c.answer ? c.answer : IDOK});
        EXPECT_EQ(c.result, AddBatch({path}));
        EXPECT_EQ(c.answer ? 1u : 0u, prompts.texts.size());
        if (!prompts.texts.empty()) {
            // The static text holds a label line and the full path below it, so the user can tell
            // which file of a batch is being asked about.
            EXPECT_EQ(L"Source File Path\n" + path, prompts.texts[0]);
        }
        const std::vector<UINT> boxes = uidriver::MessageBoxIds();
        EXPECT_EQ(c.box ? std::vector<UINT>{c.box} : std::vector<UINT>{}, boxes);
        if (c.box == IDS_MSG_15263) {
            // The box for the empty WAV must name the file; it is searched for as a part, since
            // more text may stand around it.
            EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(L"Source File Path\n" + path));
        }
        ASSERT_EQ(c.result, Rows());
        if (!c.result) {
            // A refused file must not have added its length to the total before it was turned
            // down.
            EXPECT_EQ(before, List().GetAudioTotal());
            continue;
        }
        // One second of tone: 75 frames, "0:01.00".
        EXPECT_EQ(L"[CD Track:1]", Cell(0, 0));
        EXPECT_EQ(c.title, Cell(0, 1));
        EXPECT_EQ(L"0:01.00", Cell(0, 2));
        EXPECT_EQ(c.artist, Cell(0, 3));
        EXPECT_EQ(path, Cell(0, 4));
        // No converted WAV yet: adding a track records its source, and the CD-format file is made
        // by ConvertTracksToWav.
        EXPECT_EQ(L"", Cell(0, 5));
        // The total counts CD frames, 75 to the second, whatever the sample rate of the source:
        // the 48 kHz and 22.05 kHz files add 75 like the 44.1 kHz one.
        EXPECT_EQ(before + 75, List().GetAudioTotal());
    }
    ::DeleteFileW(onCd.c_str());
    // Neither an accepted nor a refused file leaves anything in the temporary folder.
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(AudioTrackListTest, YesToAllHoldsForItsBatchOnly)
{
    const std::wstring mono = Audio(L"tone_44k8m.wav");
    {
        // The inner block ends this object before the next one is made, because two of them cannot
        // share the static pointer.
        RatePrompts prompts({IDC_RATE_YES_ALL});
        EXPECT_EQ(1, AddBatch({mono, mono, mono}));
        // The answer to the first file covers the two after it.
        EXPECT_EQ(1u, prompts.texts.size());
    }
    EXPECT_EQ(3, Rows());
    // The next batch asks again; its Cancel ends that batch at its first file.
    RatePrompts prompts({IDCANCEL});
    // The second file is of CD quality and would need no prompt. That it is missing too shows that
    // Cancel ends the whole batch and does not just skip one file.
    EXPECT_EQ(0, AddBatch({mono, Audio(L"tone_44k16s.wav")}));
    EXPECT_EQ(1u, prompts.texts.size());
    EXPECT_EQ(3, Rows());
    // The rows of the first batch keep their places and numbers after the cancelled one.
    EXPECT_EQ((std::vector<std::wstring>{L"[CD Track:1]", L"[CD Track:2]", L"[CD Track:3]"}), Column(0));
}

TEST_F(AudioTrackListTest, NinetyNinthTrackIsTakenTheHundredthRefused)
{
    // One file more than an audio CD can hold tracks, so the limit is met inside the batch, at its
    // last file.
    std::vector<std::wstring> paths(100, Audio(L"tone_44k16s.wav"));
    // The batch reports failure because of its last file, yet the 99 tracks before it stay.
    EXPECT_EQ(0, AddBatch(paths));
    EXPECT_EQ(99, Rows());
    // 99 tracks of 75 frames make 7425; the refused track must not be counted.
    EXPECT_EQ(99u * 75, List().GetAudioTotal());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15029}, uidriver::MessageBoxIds());
    EXPECT_EQ(L"[CD Track:99]", Cell(98, 0));
    EXPECT_EQ(0, PlayerState());
    orvfw::MessageBoxSeam::Clear();
    // A single add on the full list goes through AddAudioTrack directly and must meet the same
    // limit, with its own message.
    EXPECT_EQ(0, Add(Audio(L"tone_44k16s.wav")));
    EXPECT_EQ(99, Rows());
    EXPECT_EQ(99u * 75, List().GetAudioTotal());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15029}, uidriver::MessageBoxIds());
}

TEST_F(AudioTrackListTest, InsertingRenumbersAndThePlayerStateFollowsTheRows)
{
    // The state is read at zero, one and five rows, since it changes at the first and at the
    // second track.
    EXPECT_EQ(2, PlayerState());
    AddNamedRows(1);
    EXPECT_EQ(1, PlayerState());
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav")));
        Ctrl().SetItemText(i, 1, (L"r" + std::to_wstring(i)).c_str());
    }
    EXPECT_EQ(0, PlayerState());
    // Inserted before the row titled r2, which has to move down with r3 and r4.
    ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav"), 2));
    Ctrl().SetItemText(2, 1, L"new");
    EXPECT_EQ((std::vector<std::wstring>{L"r0", L"r1", L"new", L"r2", L"r3", L"r4"}), Column(1));
    std::vector<std::wstring> numbers;
    for (int i = 0; i < 6; ++i) {
        numbers.push_back(L"[CD Track:" + std::to_wstring(i + 1) + L"]");
        // nOrder must equal the row index again after the insertion: r2, which had 2, now needs 3.
        // CompareTrackOrder sorts by this value, so a stale one would put rows in the wrong place
        // at the next sort.
        EXPECT_EQ(i, reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(i))->nOrder);
    }
    EXPECT_EQ(numbers, Column(0));
}

// ---------------------------------------------------------------- order and preview

TEST_F(AudioTrackListTest, MovesKeepTheBlockInOrder)
{
    // The values of how: 0 top, 1 up, 2 down, 3 bottom. Selected rows with gaps close up into one
    // block in their old order. Moving 1 and 3 down puts the block behind row 4, the one after the
    // last selected; moving them up puts it before row 0. At an edge the block simply ends there:
    // 3 and 5 down gives 0 1 2 4 3 5.
    struct Case {
        const char* name;
        std::vector<int> selected;
        int how;
        std::vector<int> order;  // the old rows, top to bottom
    } cases[] = {
        {"1,3 down", {1, 3}, 2, {0, 2, 4, 1, 3, 5}},  {"1,3 up", {1, 3}, 1, {1, 3, 0, 2, 4, 5}},
        {"1,3 top", {1, 3}, 0, {1, 3, 0, 2, 4, 5}},   {"1,3 bottom", {1, 3}, 3, {0, 2, 4, 5, 1, 3}},
        {"3,5 up", {3, 5}, 1, {0, 1, 3, 5, 2, 4}},    {"3,5 down", {3, 5}, 2, {0, 1, 2, 4, 3, 5}},
        {"0 up stays", {0}, 1, {0, 1, 2, 3, 4, 5}},   {"5 down stays", {5}, 2, {0, 1, 2, 3, 4, 5}},
        {"nothing selected", {}, 0, {0, 1, 2, 3, 4, 5}},
    };
    AddNamedRows(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to r0-r5 by title before each move.
        for (int j = 0; j < 6; ++j) reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(j))->nOrder = Cell(j, 1)[1] - L'0';
        // The order values come from the titles, so "r3" gets 3 and returns to row 3. The sort
        // carries the number cells along with their rows, so the numbers checked below have to be
        // written by the move itself, even in the cases where no row changes place.
        Ctrl().SortItems(&CTargetListView::CompareTrackOrder, 0);
        Select(c.selected);
        List().MoveSelectedTracks(c.how);
        std::vector<std::wstring> titles, numbers;
        for (int i = 0; i < 6; ++i) {
            // order[i] names the old row now standing at i: for "1,3 top", order[1] is 3, so row 1
            // must show r3.
            titles.push_back(L"r" + std::to_wstring(c.order[(size_t)i]));
            numbers.push_back(L"[CD Track:" + std::to_wstring(i + 1) + L"]");
        }
        EXPECT_EQ(titles, Column(1));
        EXPECT_EQ(numbers, Column(0));
        // The moved rows stay selected.
        for (int i = 0; i < 6; ++i) {
            // Selection belongs to the track and not to the row position, so the test finds each
            // row's old index from its title and asks whether that one was selected.
            const bool was = std::find(c.selected.begin(), c.selected.end(), Cell(i, 1)[1] - L'0') != c.selected.end();
            EXPECT_EQ(was, Ctrl().GetItemState(i, LVIS_SELECTED) != 0) << i;
        }
    }
}

TEST_F(AudioTrackListTest, PlayAdjacentTrackWrapsAtTheEnds)
{
    AddNamedRows(3);
    struct Case {
        // Direction, the row playing, the row expected next and the result. With three rows,
        // previous from 0 wraps to 2 and next from 2 wraps to 0. Direction 7 is neither step and
        // must give 0.
        int direction, from, to, result;
    } cases[] = {{PLAYER_PREVIOUS, 0, 2, 1}, {PLAYER_NEXT, 2, 0, 1}, {PLAYER_NEXT, 0, 1, 1}, {PLAYER_PREVIOUS, 2, 1, 1}, {7, 1, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " from " + std::to_string(c.from));
        // Leaves just the old row selected, so the checks below can show that the selection has
        // really moved.
        Select({c.from});
        EXPECT_EQ(c.result, List().PlayAdjacentTrack(c.direction, L"", c.from));
        if (!c.result) continue;
        EXPECT_EQ(c.to, Ctrl().GetNextItem(-1, LVNI_SELECTED));
        // The search starts behind the new row. Together with the line above, which finds the new
        // row first from the top, it proves that no other row is selected.
        EXPECT_EQ(-1, Ctrl().GetNextItem(c.to, LVNI_SELECTED));
        EXPECT_EQ(c.to, Ctrl().GetNextItem(-1, LVNI_FOCUSED));
        // The player's item is the new row's file.
        EXPECT_EQ(c.to, win_->m_wndToolBar.GetMusicPlayer()->m_item.row);
        EXPECT_EQ(Audio(L"tone_44k16s.wav"), win_->m_wndToolBar.GetMusicPlayer()->m_item.path);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// ---------------------------------------------------------------- CD-Text

// The code pages whose CD-Text is widened: 932, 936, 949 and 950.
bool IsEastAsianAcp()
{
    // The expected texts depend on the machine's ANSI code page: on 932 a half-width AB can be
    // widened, on 1252 it has to stay AB.
    const UINT acp = ::GetACP();
    return acp == 932 || acp == 936 || acp == 949 || acp == 950;
}

TEST_F(AudioTrackListTest, CellEditorCommitsByTheCdTextRules)
{
    const bool eastAsian = IsEastAsianAcp();
    // The full-width forms of A and B, U+FF21 and U+FF22. Each is one UTF-16 unit, but a
    // double-byte character in the East Asian code pages.
    const std::wstring full = L"\xFF21\xFF22";  // "ＡＢ"
    // The expected cell depends on the CD-Text mode and on how the edit ends, so both are part of
    // a case; typed is chosen so that a conversion shows where the code page allows one.
    struct Case {
        const char* name;
        int cdText;
        std::wstring typed;
        bool clickCommit;  // a click into the list instead of the focus coming back
        std::wstring cell;
        int cdTextAfter;
    } cases[] = {
        {"double-byte: by code page", CDTEXT_DOUBLE_BYTE, L"AB", false, eastAsian ? full : L"AB", CDTEXT_DOUBLE_BYTE},
        // Full-width letters are double-byte characters of code page 932, which asks 15200 (below).
        {"single-byte: half-width", CDTEXT_SINGLE_BYTE, eastAsian ? L"AB" : full, false, L"AB", CDTEXT_SINGLE_BYTE},
        {"off: empty", CDTEXT_OFF, L"AB", false, L"", CDTEXT_OFF},
        {"click: widened by code page", CDTEXT_SINGLE_BYTE, eastAsian ? L"AB" : full, true, eastAsian ? full : L"AB",
         CDTEXT_SINGLE_BYTE},
        // The click commit takes the text whatever the CD-Text mode.
        {"click with CD-Text off: kept, by code page", CDTEXT_OFF, full, true, eastAsian ? full : L"AB", CDTEXT_OFF},
    };
    AddNamedRows(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win_->SetCdTextMode(c.cdText);
        // A known text, so that a commit that writes nothing cannot pass for one that empties or
        // converts the cell.
        Ctrl().SetItemText(1, 1, L"old");
        // The list must have the focus before the editor opens, as the editor gives it back to the
        // list at the end.
        List().SetFocus();
        List().BeginCellEdit(1, 1);
        ASSERT_NE(nullptr, List().GetCellEditor());
        List().GetCellEditor()->SetWindowText(c.typed.c_str());
        if (c.clickCommit) {
            CRect rc;
            // The click goes to row 0 while row 1 is being edited, so it lands outside the editor.
            Ctrl().GetItemRect(0, &rc, LVIR_BOUNDS);
            // The release waits in the queue: the list's own press handling looks for it.
            List().PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(rc.left + 5, rc.top + 2));
            List().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 5, rc.top + 2));
            uidriver::Pump(0);
            // The click alone must both commit the text and close the editor; no UWM_EDIT_END is
            // sent from here on this path.
            EXPECT_EQ(nullptr, List().GetCellEditor());
        } else {
            // The editor hands the focus back to the list, which commits and drops it.
            List().SetFocus();
            // Sent directly, so the commit is finished when the call returns and the cell can be
            // read at once.
            List().SendMessage(UWM_EDIT_END);
        }
        EXPECT_EQ(c.cell, Cell(1, 1));
        // Converting the width of one cell must not switch the CD-Text mode of the whole disc.
        EXPECT_EQ(c.cdTextAfter, win_->GetCdTextMode());
    }
}

TEST_F(AudioTrackListTest, ConvertCdTextWidthAppliesToRowsAndTheDisc)
{
    AddNamedRows(2);
    const std::wstring full = L"\xFF21\xFF22";
    const bool eastAsian = IsEastAsianAcp();
    for (int row = 0; row < 2; ++row) {
        // Title and artist start in opposite widths, so narrowing has work to do in column 1 and
        // widening in column 3.
        Ctrl().SetItemText(row, 1, full.c_str());
        Ctrl().SetItemText(row, 3, L"AB");
    }
    // The disc title is kept in the header and not in a row, so the conversion has to reach it
    // separately.
    ASSERT_TRUE(win_->SetTargetHeaderText(full.c_str(), 0));
    List().ConvertCdTextWidth(CDTEXT_SINGLE_BYTE);
    // Full-width letters are narrowed under any code page; it is the way back that needs an East
    // Asian one.
    EXPECT_EQ((std::vector<std::wstring>{L"AB", L"AB"}), Column(1));
    CString disc;
    ASSERT_TRUE(win_->GetTargetHeaderText(disc, 0));
    EXPECT_EQ(L"AB", std::wstring(disc));
    List().ConvertCdTextWidth(CDTEXT_DOUBLE_BYTE);
    const std::wstring wide = eastAsian ? full : L"AB";
    // The artists were half-width all along, so this shows the second conversion itself and not a
    // leftover of the first.
    EXPECT_EQ((std::vector<std::wstring>{wide, wide}), Column(3));
    List().ConvertCdTextWidth(CDTEXT_OFF);
    // Turning CD-Text off empties the texts; it does not just hide them.
    EXPECT_EQ((std::vector<std::wstring>{L"", L""}), Column(1));
    ASSERT_TRUE(win_->GetTargetHeaderText(disc, 0));
    EXPECT_EQ(L"", std::wstring(disc));
}

// Code page 932: a double-byte text in single-byte mode asks 15200. Yes turns all CD-Text
// double-byte (full-width); No drops the double-byte texts. The property dialog asks once for
// its four texts, and nothing without double-byte characters.
TEST_F(AudioTrackListTest, DoubleByteTextAsksBeforeTheCdTextChangesCodePage)
{
    if (::GetACP() != 932) GTEST_SKIP() << "double-byte characters need code page 932";
    // Two kanji. They have no half-width form, so single-byte CD-Text cannot keep them and a
    // choice must be made. The Latin letters in the other fields can go either way.
    const std::wstring kanji = L"\x65E5\x672C";
    // otherRow is row 0, which is not edited. It shows whether the answer reached the whole disc:
    // after Yes its AB becomes full-width, after No it stays as it was.
    struct Case {
        const char* name;
        bool property;   // the property dialog; else the cell editor
        int answer;      // to 15200; 0: not asked
        std::wstring title, artist, discTitle;  // typed
        std::wstring cellTitle, cellArtist, disc, otherRow;
        int modeAfter;
    } cases[] = {
        {"editor, Yes", false, IDYES, kanji, L"", L"", kanji, L"", L"", L"\xFF21\xFF22", CDTEXT_DOUBLE_BYTE},
        {"editor, No", false, IDNO, kanji, L"", L"", L"", L"", L"", L"AB", CDTEXT_SINGLE_BYTE},
        {"property, Yes", true, IDYES, kanji, L"xy", L"CD", kanji, L"\xFF58\xFF59", L"\xFF23\xFF24", L"\xFF21\xFF22",
         CDTEXT_DOUBLE_BYTE},
        {"property, No", true, IDNO, kanji, L"xy", L"CD", L"", L"xy", L"CD", L"AB", CDTEXT_SINGLE_BYTE},
        {"property, no double-byte text", true, 0, L"A", L"xy", L"CD", L"A", L"xy", L"CD", L"AB", CDTEXT_SINGLE_BYTE},
    };
    AddNamedRows(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Yes cases leave the window in double-byte mode, where the question would not be due,
        // so every case starts from single-byte.
        win_->SetCdTextMode(CDTEXT_SINGLE_BYTE);
        for (int row = 0; row < 2; ++row) {
            Ctrl().SetItemText(row, 1, L"AB");
            Ctrl().SetItemText(row, 3, L"");
        }
        ASSERT_TRUE(win_->SetTargetHeaderText(L"", 0));
        orvfw::MessageBoxSeam::Clear();
        // An answer is scripted just for the cases that expect the question.
        if (c.answer) uidriver::ScriptMessageBox(IDS_MSG_15200, c.answer);
        if (c.property) {
            // The property dialog works on the selected row, here row 1, to match the cell that
            // the editor cases change.
            Select({1});
            // Must exist before the command below is sent: the dialog is modal, and the script
            // fills it in and closes it from inside that call.
            DialogScript fill(
                [&](HWND dlg) {
                    uidriver::SetText(dlg, IDC_TRACK_TITLE, c.title);
                    uidriver::SetText(dlg, IDC_TRACK_ARTIST, c.artist);
                    uidriver::SetText(dlg, IDC_DISC_TITLE, c.discTitle);
                    uidriver::Click(dlg, IDOK);
                },
                IDD_AUDIO_PROPERTY);
            List().SendMessage(WM_COMMAND, ID_TARGET_PROPERTY);
            // Without this check a dialog that never opened could go unnoticed in cases whose
            // texts stay unchanged.
            EXPECT_TRUE(fill.ran);
        } else {
            List().SetFocus();
            List().BeginCellEdit(1, 1);
            ASSERT_NE(nullptr, List().GetCellEditor());
            List().GetCellEditor()->SetWindowText(c.title.c_str());
            List().SetFocus();
            List().SendMessage(UWM_EDIT_END);
        }
        // The whole list is compared, so asking once per text instead of once per dialog would
        // fail here.
        EXPECT_EQ(c.answer ? std::vector<UINT>{IDS_MSG_15200} : std::vector<UINT>{}, uidriver::MessageBoxIds());
        // No drops just the text that cannot be kept: in "property, No" the kanji title becomes
        // empty, while the artist xy and the disc title CD stay.
        EXPECT_EQ(c.cellTitle, Cell(1, 1));
        EXPECT_EQ(c.cellArtist, Cell(1, 3));
        EXPECT_EQ(c.otherRow, Cell(0, 1));
        CString disc;
        ASSERT_TRUE(win_->GetTargetHeaderText(disc, 0));
        EXPECT_EQ(c.disc, std::wstring(disc));
        EXPECT_EQ(c.modeAfter, win_->GetCdTextMode());
    }
}

// ---------------------------------------------------------------- before writing

TEST_F(AudioTrackListTest, ConvertTracksToWavGivesEachRowItsOwnCdWav)
{
    // Success includes S_FALSE, COM already being initialized on this thread, and that too needs
    // its CoUninitialize. If the thread has another apartment model the call fails, and nothing
    // may be undone at the end.
    const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    filters::ConversionFilterCookies cookies;
    ASSERT_EQ(S_OK, filters::RegisterConversionFilters(&cookies));
    {
        audiorig::StandInScope standIns;
        ASSERT_EQ(S_OK, standIns.Register(CLSID_ACMWrapper, &audiorig::CAcmPassThrough::Create));
        ASSERT_EQ(S_OK, standIns.Register(CLSID_WMAsfReader, &audiorig::CWmReader::Create));
        ASSERT_EQ(S_OK, standIns.Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
        // Puts the reader's switches at their defaults here and again at the end, so that settings
        // do not pass from one test to another.
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
        RipWatch watch;
        // Started before the conversion, which runs to its end inside one call, so the test itself
        // could not act on it in between.
        watch.Start();
        // Two short files one after the other: both conversions may start in one second.
        const std::vector<std::wstring> sources = {Audio(L"tone_48k24s_ext.wav"), Audio(L"tone_44k16s.wav"),
                                                   Audio(L"cbr_id3v23.mp3"), Audio(L"tone_wmav2.wma")};
        for (const std::wstring& s : sources) ASSERT_EQ(1, Add(s));
        EXPECT_EQ(1, List().ConvertTracksToWav());
        watch.Stop();
        std::vector<std::wstring> made = Column(5);
        // std::unique removes neighbouring duplicates only, so the names must be sorted for it to
        // find any two that are equal.
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made.end(), std::unique(made.begin(), made.end()));
        // One file for each row, including the source that already is 44.1 kHz, 16-bit stereo: it
        // is written anew as well and not used in place.
        EXPECT_EQ(sources.size(), FilesIn(temp_).size());
        for (int row = 0; row < Rows(); ++row) {
            SCOPED_TRACE(row);
            const std::wstring wav = Cell(row, 5);
            // Zero means that the path begins with the temporary folder; a match further along or
            // none at all would fail.
            EXPECT_EQ(0u, wav.find(temp_));
            EXPECT_EQ(sources[(size_t)row], Cell(row, 4));
            unsigned long sectors = 0;
            EXPECT_EQ((DWORD)ORV_OK, AUD_GetWaveFileDataLength(wav.c_str(), &sectors));
            // One second is 75 sectors. This is a lower bound, as the decoders of the compressed
            // files may give a little more than the second.
            EXPECT_GE(sectors, 75u);
            const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
            wchar_t path[MAX_PATH] = L"";
            ASSERT_TRUE(::SHGetPathFromIDListW(pItem->pidl, path));
            // After the conversion the row's item ID points to the new WAV, while column 4 still
            // shows the source. Code that needs the original file has to take it from the column.
            EXPECT_EQ(wav, path);
            // Marks the WAV as the row's own, made by the program; the deletion below relies on it
            // to remove this file and spare the user's.
            EXPECT_TRUE(pItem->bTempWav);
        }
        // A row that goes takes its own WAV along, and nothing else.
        const std::wstring first = Cell(0, 5);
        Select({0});
        // Deleting asks first, so the answer must be scripted before OnDelete is called.
        uidriver::ScriptMessageBox(IDS_MSG_15009, IDYES);
        List().OnDelete();
        EXPECT_FALSE(Exists(first));
        EXPECT_EQ(sources.size() - 1, FilesIn(temp_).size());
        // The user's source file must survive the deletion of its row.
        EXPECT_TRUE(Exists(sources[0]));
        // Rows already converted are only checked again.
        EXPECT_EQ(1, List().ConvertTracksToWav());
        // An unchanged count shows that the second run made no new files for rows that already
        // have their WAV.
        EXPECT_EQ(sources.size() - 1, FilesIn(temp_).size());
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
    }
    filters::RevokeConversionFilters(&cookies);
    if (com) ::CoUninitialize();
    // The deletion's question is the one box of the whole test: neither conversion run may report
    // anything.
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15009}, uidriver::MessageBoxIds());
}

// ---------------------------------------------------------------- CD tracks

// An audio CD in the reader on R: (the prefix's CD letter), its tracks ripped through the real
// ripping dialog into the temporary folder.
class AudioCdTrackTest : public AudioTrackListTest {
protected:
    // Called from the base SetUp before the main window is made, so the document already finds the
    // reader on R:.
    void AddDrives() override { reader_ = AddDrive('R', vdrive::DriveConfig::CdRom()); }
    void SetUp() override
    {
        AudioTrackListTest::SetUp();
        // The watch begins after the base set-up, when the main window stands, and covers the
        // ripping dialogs that the tests open.
        StartCdRipWatch(rip_);
    }
    void TearDown() override
    {
        // Stopped first, so that it no longer looks at dialogs while the window is being torn
        // down.
        rip_.Stop();
        for (const std::wstring& f : cdaFiles_) ::DeleteFileW(f.c_str());
        AudioTrackListTest::TearDown();
    }
    void Insert(vdrive::Disc disc)
    {
        // The old disc is taken out first, so every case begins with a change of disc, even when
        // both discs are alike.
        reader_->RemoveDisc();
        reader_->Insert(std::move(disc));
    }
    // The track entry the system lists on the CD letter for a track.
    std::wstring Cda(const std::wstring& name)
    {
        const std::wstring path = L"R:\\" + name;
        // The 44 bytes are filler and the same for every entry. The track is known from the digits
        // in the file's name, which is why names without a usable number are refused.
        EXPECT_TRUE(WriteBytes(path, std::vector<uint8_t>(44, 'c')));
        // Remembered for TearDown, because the entries lie outside the temporary folder and would
        // otherwise still be there for later tests.
        cdaFiles_.push_back(path);
        return path;
    }
    // Tracks dragged from the source list's CD rows: the rows were shown after the names were
    // read; each carries the drive's root as its item ID and the disc's track number.
    // ready runs once the names are read, before the tracks are added.
    int Drag(const std::vector<int>& tracks, const std::function<void()>& ready = {})
    {
        doc_->LoadSourceCdTrackNames(1, DriveNumber('R'));
        // The hook runs between reading the names and ripping. A test that holds the reader's
        // commands must do so here: the names are read on this thread, which would wait for
        // itself.
        if (ready) ready();
        ITEMIDLIST* root = PathToItemIdList(L"R:\\");
        EXPECT_NE(nullptr, root);
        for (int t : tracks) {
            // All tracks share the one root item ID; nTrack tells them apart. The root is
            // therefore freed once, after the tracks have been added.
            tagDRAGDROPPARAM param = {};
            param.pidl = root;
            param.nTrack = t;
            EXPECT_TRUE(win_->AddDragDropParam(param));
        }
        const int result = List().AddDraggedTracks(&win_->GetDragDropList());
        // AddDraggedTracks must empty the window's list whatever its result, or the tracks would
        // be added again with the next drag.
        EXPECT_TRUE(win_->GetDragDropList().IsEmpty());
        if (root) ::CoTaskMemFree(root);
        return result;
    }
    int AddCda(const std::vector<std::wstring>& names)
    {
        // All the entries are created first and go in as one batch, so that they are ripped one
        // after another within a single call.
        std::vector<std::wstring> paths;
        for (const std::wstring& n : names) paths.push_back(Cda(n));
        return AddBatch(paths);
    }
    // A static function without arguments, so that its address fits the disc field of the test
    // cases.
    static vdrive::Disc AudioDisc() { return TwoTrackAudioCd(); }
    // Track 1 is data: the CD-Text names the audio tracks by their ordinal.
    static vdrive::Disc DataFirstDisc()
    {
        vdrive::CdDisc disc = vdrive::CdDisc::Rom();
        // The audio tracks are 300 and 450 sectors long; at 75 to the second that is 4 and 6
        // seconds, the same times as on the plain audio disc.
        disc.Data(vdrive::TrackMode::Mode1, 500).Audio(300).Audio(450, 0);
        disc.CdText(CdTextPacks({{0x09, {{0x80, {"ALBUM", "First", "Second"}}, {0x81, {"BAND", "Singer A", "Singer B"}}}, 2}}));
        return disc.Closed();
    }

    // Kept so that the tests can change the disc, inject errors and hold commands while the
    // program is using the drive.
    std::shared_ptr<vdrive::VirtualDrive> reader_;
    std::vector<std::wstring> cdaFiles_;
    RipWatch rip_;
};

TEST_F(AudioCdTrackTest, RippedTracksBecomeRowsOwningTheirWav)
{
    // Either cda or tracks is filled, as dragged says. Titles, artists and times stand in the
    // order of the rows, so the drag of tracks 2 and 1 expects the second track first.
    struct Case {
        const char* name;
        vdrive::Disc (*disc)();
        bool dragged;
        std::vector<std::wstring> cda;  // ".cda" entries added as files
        std::vector<int> tracks;        // else the disc tracks dragged
        int cdText;
        std::vector<std::wstring> titles, artists, times;
    } cases[] = {
        {"cda entries", &AudioCdTrackTest::AudioDisc, false, {L"Track01.cda", L"Track02.cda"}, {}, CDTEXT_SINGLE_BYTE,
         {L"First", L"Second"}, {L"Singer A", L"Singer B"}, {L"0:04.00", L"0:06.00"}},
        {"cda entry, upper case, CD-Text off", &AudioCdTrackTest::AudioDisc, false, {L"TRACK02.CDA"}, {}, CDTEXT_OFF,
         {L""}, {L""}, {L"0:06.00"}},
        {"dragged tracks", &AudioCdTrackTest::AudioDisc, true, {}, {2, 1}, CDTEXT_SINGLE_BYTE, {L"Second", L"First"},
         {L"Singer B", L"Singer A"}, {L"0:06.00", L"0:04.00"}},
        {"dragged from a data-first disc", &AudioCdTrackTest::DataFirstDisc, true, {}, {2, 3}, CDTEXT_SINGLE_BYTE,
         {L"First", L"Second"}, {L"Singer A", L"Singer B"}, {L"0:04.00", L"0:06.00"}},
    };
    // The rips are kept for the outside check (check_audio_track_list.sh): "<case>_<track>_<sectors>.wav".
    const std::wstring kept = FreshFolder(L"audio_track_list_rips");
    int caseNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++caseNo;
        Insert(c.disc());
        win_->SetCdTextMode(c.cdText);
        orvfw::MessageBoxSeam::Clear();
        // The watch counts over the whole test, so each case compares the difference.
        const int shownBefore = rip_.shown;
        EXPECT_EQ(1, c.dragged ? Drag(c.tracks) : AddCda(c.cda));
        EXPECT_TRUE(uidriver::MessageBoxes().empty());
        const size_t n = c.titles.size();
        // Each track gets its own ripping dialog, even within one batch.
        EXPECT_EQ((int)n, rip_.shown - shownBefore);
        ASSERT_EQ((int)n, Rows());
        EXPECT_EQ(c.titles, Column(1));
        EXPECT_EQ(c.times, Column(2));
        EXPECT_EQ(c.artists, Column(3));
        ULONGLONG total = 0;
        std::vector<std::wstring> wavs;
        for (int row = 0; row < Rows(); ++row) {
            SCOPED_TRACE(row);
            const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
            ASSERT_NE(nullptr, pItem);
            EXPECT_TRUE(pItem->bTempWav);
            const std::wstring wav = Cell(row, 5);
            // A ripped track has no source file, so the source column shows the WAV as well.
            EXPECT_EQ(wav, Cell(row, 4));
            EXPECT_EQ(0u, wav.find(temp_ + L"\\"));
            wchar_t path[MAX_PATH] = L"";
            ASSERT_TRUE(::SHGetPathFromIDListW(pItem->pidl, path));
            EXPECT_EQ(wav, path);
            // The whole track: a CD-format WAV of its sectors.
            unsigned long sectors = 0;
            EXPECT_EQ((DWORD)ORV_OK, AUD_GetWaveFileDataLength(wav.c_str(), &sectors));
            EXPECT_EQ(pItem->dwLength, sectors);
            // The 44-byte header and 2352 bytes for each sector, with nothing behind them: 300
            // sectors give 705,644 bytes.
            EXPECT_EQ(44u + 2352u * sectors, ReadBytes(wav).size());
            total += pItem->dwLength;
            wavs.push_back(wav);
            // Skips the five letters of "Track"; _wtoi then reads the digits up to the dot, so
            // "Track02.cda" gives 2. This works for the upper-case name as well.
            const int track = c.dragged ? c.tracks[(size_t)row] : _wtoi(c.cda[(size_t)row].c_str() + 5);
            const std::wstring keep = kept + L"\\" + std::to_wstring(caseNo) + L"_" + std::to_wstring(track) + L"_" +
                                      std::to_wstring(sectors) + L".wav";
            EXPECT_TRUE(::CopyFileW(wav.c_str(), keep.c_str(), FALSE));
        }
        // Lengths and total are both in sectors, so the total is the plain sum of the rows.
        EXPECT_EQ(total, List().GetAudioTotal());
        EXPECT_EQ(n, FilesIn(temp_).size());
        // The rows own their WAVs: they go with them.
        Ctrl().DeleteAllItems();
        // The files go with the rows even when the list is emptied directly through the control,
        // without the delete command and its question.
        for (const std::wstring& wav : wavs) EXPECT_FALSE(Exists(wav));
        EXPECT_TRUE(FilesIn(temp_).empty());
    }
    EXPECT_FALSE(reader_->Prevented());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(AudioCdTrackTest, RefusedAndRowlessRipsLeaveTheTempFolderAsItWas)
{
    // A rip made but unusable: the WAV is cut short once the rip has ended, then the disc
    // comes back as the dialog waits for it.
    bool cut = false;
    // Called with the ripping dialog each time the watch looks at it. It gives up quietly until
    // the rip is complete, and cuts the file once.
    auto cutShort = [&](HWND dialog) {
        if (cut) return;
        const std::vector<std::wstring> files = FilesIn(temp_);
        // The temporary folder is empty before the rip, so a single file there must be the WAV
        // being made.
        if (files.size() != 1) return;
        const std::wstring wav = temp_ + L"\\" + files[0];
        // Share mode 0 asks for the file alone, so the open fails while the ripper still has it
        // open; the next look tries again.
        HANDLE h = ::CreateFileW(wav.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size{};
        // The size of a finished rip of track 1: 44 + 2352 * 300 = 705,644 bytes. A shorter file
        // is still being written and is left alone.
        if (::GetFileSizeEx(h, &size) && size.QuadPart == 44 + 2352LL * 300) {
            LARGE_INTEGER at{};
            // 20 bytes is less than the 44-byte header, so what remains cannot be read as a WAV.
            at.QuadPart = 20;
            cut = ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
        }
        ::CloseHandle(h);
        // For this case the watch does not announce the disc's return, so it is done here, and
        // only after the cut. Otherwise the dialog could go on while the file was still whole.
        if (cut) SendVolumeArrival(dialog, 'R', DBTF_MEDIA, DBT_DEVTYP_VOLUME);
    };
    struct Case {
        const char* name;
        vdrive::Disc (*disc)();
        std::wstring cda;  // added as a file; else track 1 dragged
        int dialogs;       // ripping dialogs shown
        bool cancel;
        const char* script;  // for the reader
        bool cutShort;
        bool reported;     // the ripping dialog's own error report
    } cases[] = {
        {"a data CD: 15261", [] { return vdrive::CdDisc::Rom().Data(vdrive::TrackMode::Mode1, 500).Closed(); }, L"Track01.cda", 0,
         false, nullptr, false, false},
        {"a data CD, dragged: 15261", [] { return vdrive::CdDisc::Rom().Data(vdrive::TrackMode::Mode1, 500).Closed(); }, L"", 0, false,
         nullptr, false, false},
        {"no track number in the name", &AudioCdTrackTest::AudioDisc, L"Trackxx.cda", 0, false, nullptr, false, false},
        {"track 0", &AudioCdTrackTest::AudioDisc, L"Track00.cda", 0, false, nullptr, false, false},
        {"three digits", &AudioCdTrackTest::AudioDisc, L"Track001.cda", 0, false, nullptr, false, false},
        {"a sign", &AudioCdTrackTest::AudioDisc, L"Track+1.cda", 0, false, nullptr, false, false},
        {"ripping cancelled", &AudioCdTrackTest::AudioDisc, L"", 1, true, nullptr, false, false},
        {"the track cannot be read", &AudioCdTrackTest::AudioDisc, L"", 1, false, "be sense=3/11/05 times=forever", false, true},
        {"the rip is no WAV", &AudioCdTrackTest::AudioDisc, L"Track01.cda", 1, false, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(c.disc());
        orvfw::MessageBoxSeam::Clear();
        // The rip's first read waits until the question is answered. Held only from here: the
        // names are read on this thread.
        std::shared_ptr<vdrive::CommandGate> gate;
        auto holdTheRip = [&] {
            // Holding the reader's command keeps the rip from finishing before it can be
            // cancelled.
            gate = reader_->Hold(0xBE);
            // The question is answered with OK, and then the gate opens so that the waiting read
            // can end. The gate is captured by reference and lives until the end of this case.
            rip_.CancelWhenShown(IDOK, [&gate] { gate->Release(); });
        };
        if (c.script) {
            ASSERT_TRUE(reader_->InjectScript(c.script));
        }
        cut = false;
        // Off just for the cut-short case, where cutShort announces the disc itself.
        rip_.announceArrival = !c.cutShort;
        rip_.onLook = c.cutShort ? std::function<void(HWND)>(cutShort) : std::function<void(HWND)>();
        const int shownBefore = rip_.shown;
        // The last track: the length of any other is found by reads on this thread.
        EXPECT_EQ(0, c.cda.empty() ? Drag({2}, c.cancel ? std::function<void()>(holdTheRip) : std::function<void()>()) : AddCda({c.cda}));
        // Opened here as well, in case the cancel question never came up and a command is still
        // waiting.
        if (gate) gate->Release();
        // The callback refers to locals of this test, while rip_ is a member and watches until
        // TearDown. It has to be dropped before those locals are gone.
        rip_.onLook = nullptr;
        rip_.announceArrival = true;
        reader_->ClearInjections();
        EXPECT_EQ(c.dialogs, rip_.shown - shownBefore);
        // Shows that the cut really took place; without it the case could end with no row for some
        // other reason.
        EXPECT_EQ(c.cutShort, cut);
        EXPECT_EQ(0, Rows());
        EXPECT_EQ(0u, List().GetAudioTotal());
        // Whatever ended the rip, cancel, read error or useless file, no partly written WAV may
        // stay behind.
        EXPECT_TRUE(FilesIn(temp_).empty());
        const std::vector<UINT> boxes = uidriver::MessageBoxIds();
        // The expected box is taken from the case's name, so the names of the two data CD cases
        // must keep their number.
        if (std::string(c.name).find("15261") != std::string::npos) {
            EXPECT_EQ(std::vector<UINT>{IDS_MSG_15261}, boxes);
        } else if (!c.reported && !c.cutShort) {
            // The read error and the cut-short rip are left out, so their message boxes are not
            // checked here.
            EXPECT_EQ(std::vector<UINT>{}, boxes);
        }
        EXPECT_EQ(c.reported, !Reports().empty());
        EXPECT_FALSE(reader_->Prevented());
    }
}

// Twelve tracks with the title editor open over the fourth one.
TEST_F(AudioTrackListTest, TwelveTracksWithAnOpenEditorPicture)
{
    // Even rows get the WAV without tags, odd rows the MP3 with title and artist, so the picture
    // shows empty and filled text cells side by side.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(1, Add(Audio(i % 2 ? L"cbr_id3v23.mp3" : L"tone_44k16s.wav")));
    // Rows count from 0, so 3 is the fourth track, an MP3, and the editor opens over a title that
    // has text.
    List().BeginCellEdit(3, 1);
    ASSERT_NE(nullptr, List().GetCellEditor());
    // Pending messages are handled and both windows painted before the picture is taken, or it
    // could show the list half drawn.
    uidriver::Pump(0);
    win_->UpdateWindow();
    List().UpdateWindow();
    EXPECT_TRUE(uidriver::SaveWindowPng(List().m_hWnd, "pane_target_audio_editing"));
}

}  // namespace
