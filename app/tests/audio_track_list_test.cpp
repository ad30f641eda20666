// The audio track list in the real main window: tracks added from the audio rig's files through
// the real preview graph and tag reader, the low-quality prompt, the track limit, moves, preview
// steps, CD-Text editing and the conversion to CD-format WAVs before writing.
#include <gtest/gtest.h>

#include "main_window_rig.h"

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

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

std::wstring AudioDir()
{
    // The audio rig's files lie beside this program's work folder.
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

std::wstring Audio(const wchar_t* name) { return AudioDir() + L"\\" + name; }

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Answers every low-quality prompt (dialog 231) shown inside a modal loop on this thread, in turn
// from the answers given (the last one repeats), and keeps the text each prompt showed.
class RatePrompts {
public:
    explicit RatePrompts(std::vector<int> answers) : answers_(std::move(answers))
    {
        self_ = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &RatePrompts::Tick);
    }
    ~RatePrompts()
    {
        ::KillTimer(nullptr, timer_);
        self_ = nullptr;
    }
    std::vector<std::wstring> texts;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        RatePrompts* self = self_;
        if (!self) return;
        HWND dlg = uidriver::TryFindDialog(IDD_AUDIO_RATE);
        if (!dlg || !::IsWindowVisible(dlg)) {
            self->last_ = nullptr;
            return;
        }
        if (dlg == self->last_) return;
        self->last_ = dlg;
        self->texts.push_back(uidriver::GetText(uidriver::Control(dlg, IDC_RATE_FILE_NAME)));
        const size_t at = self->texts.size() - 1;
        const int answer = self->answers_.empty() ? IDOK : self->answers_[at < self->answers_.size() ? at : self->answers_.size() - 1];
        uidriver::Click(dlg, answer);
    }
    static RatePrompts* self_;
    std::vector<int> answers_;
    UINT_PTR timer_ = 0;
    HWND last_ = nullptr;
};
RatePrompts* RatePrompts::self_ = nullptr;

class AudioTrackListTest : public MainWindowRig<CMainFrame> {
protected:
    void SetUp() override
    {
        MainWindowRig::SetUp();
        // The fake media player, so that entering Audio CD mode asks nothing about it.
        ASSERT_EQ(S_OK, fakewmp::Register(fakewmp::Script()));
        ASSERT_EQ(ERROR_SUCCESS, metadata_.Set(1));
        CMainFrame& w = MakeMainWindow();
        w.ShowWindow(SW_SHOWNOACTIVATE);
        w.UpdateWindow();
        // The start-up command is not this test's: its mode command would empty the list.
        w.KillTimer(IDT_STARTUP_COMMAND);
        w.m_nStartupTimer = 0;
        w.m_nStartupStage = 2;
        temp_ = FreshFolder(L"audio_track_list_temp");
        w.m_appOptions.strTempPath = temp_.c_str();
        w.SetCdTextMode(CDTEXT_SINGLE_BYTE);
        ASSERT_TRUE(w.SetMode(MODE_AUDIO_CD));
        ASSERT_EQ(MODE_AUDIO_CD, List().GetMode());
        orvfw::MessageBoxSeam::Clear();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    int Rows() { return Ctrl().GetItemCount(); }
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
        const int result = List().AddAudioTrack(pidl, insert, -1);
        if (pidl) ::CoTaskMemFree(pidl);
        return result;
    }
    int AddBatch(const std::vector<std::wstring>& paths)
    {
        CList<ITEMIDLIST*> items;
        for (const std::wstring& p : paths) items.AddTail(PathToItemIdList(p.c_str()));
        const int result = List().AddSourceItems(&items);
        for (POSITION pos = items.GetHeadPosition(); pos;) ::CoTaskMemFree(items.GetNext(pos));
        return result;
    }
    // n rows of the CD-format tone, their titles "r0", "r1", ... to tell them apart.
    void AddNamedRows(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav")));
            Ctrl().SetItemText(i, 1, (L"r" + std::to_wstring(i)).c_str());
        }
    }
    void Select(const std::vector<int>& rows)
    {
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED);
        for (int r : rows) Ctrl().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    void TearDown() override
    {
        MainWindowRig::TearDown();
        fakewmp::Revoke();
    }
    int PlayerState() { return static_cast<CKelvasApp*>(AfxGetApp())->GetPlayerCommandState(); }

    std::wstring temp_;
    fakewmp::MetadataRetrievalValue metadata_;
};

// ---------------------------------------------------------------- adding files

TEST_F(AudioTrackListTest, AddingFilesFollowsTheirTypeAndQuality)
{
    const std::wstring dir = FreshFolder(L"audio_track_list_add");
    const std::wstring flac = dir + L"\\song.flac";
    ASSERT_TRUE(::CopyFileW(Audio(L"tone_44k16s.wav").c_str(), flac.c_str(), FALSE));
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ctrl().DeleteAllItems();
        win_->SetCdTextMode(c.cdText);
        orvfw::MessageBoxSeam::Clear();
        const std::wstring path = wcschr(c.file, L'\\') ? c.file : Audio(c.file);
        const ULONGLONG before = List().GetAudioTotal();
        RatePrompts prompts({c.answer ? c.answer : IDOK});
        EXPECT_EQ(c.result, AddBatch({path}));
        EXPECT_EQ(c.answer ? 1u : 0u, prompts.texts.size());
        if (!prompts.texts.empty()) {
            EXPECT_EQ(L"Source File Path\n" + path, prompts.texts[0]);
        }
        const std::vector<UINT> boxes = uidriver::MessageBoxIds();
        EXPECT_EQ(c.box ? std::vector<UINT>{c.box} : std::vector<UINT>{}, boxes);
        if (c.box) {
            EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(L"Source File Path\n" + path));
        }
        ASSERT_EQ(c.result, Rows());
        if (!c.result) {
            EXPECT_EQ(before, List().GetAudioTotal());
            continue;
        }
        // One second of tone: 75 frames, "0:01.00".
        EXPECT_EQ(L"[CD Track:1]", Cell(0, 0));
        EXPECT_EQ(c.title, Cell(0, 1));
        EXPECT_EQ(L"0:01.00", Cell(0, 2));
        EXPECT_EQ(c.artist, Cell(0, 3));
        EXPECT_EQ(path, Cell(0, 4));
        EXPECT_EQ(L"", Cell(0, 5));
        EXPECT_EQ(before + 75, List().GetAudioTotal());
    }
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(AudioTrackListTest, YesToAllHoldsForItsBatchOnly)
{
    const std::wstring mono = Audio(L"tone_44k8m.wav");
    {
        RatePrompts prompts({IDC_RATE_YES_ALL});
        EXPECT_EQ(1, AddBatch({mono, mono, mono}));
        EXPECT_EQ(1u, prompts.texts.size());
    }
    EXPECT_EQ(3, Rows());
    // The next batch asks again; its Cancel ends that batch at its first file.
    RatePrompts prompts({IDCANCEL});
    EXPECT_EQ(0, AddBatch({mono, Audio(L"tone_44k16s.wav")}));
    EXPECT_EQ(1u, prompts.texts.size());
    EXPECT_EQ(3, Rows());
    EXPECT_EQ((std::vector<std::wstring>{L"[CD Track:1]", L"[CD Track:2]", L"[CD Track:3]"}), Column(0));
}

TEST_F(AudioTrackListTest, NinetyNinthTrackIsTakenTheHundredthRefused)
{
    std::vector<std::wstring> paths(100, Audio(L"tone_44k16s.wav"));
    EXPECT_EQ(0, AddBatch(paths));
    EXPECT_EQ(99, Rows());
    EXPECT_EQ(99u * 75, List().GetAudioTotal());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15029}, uidriver::MessageBoxIds());
    EXPECT_EQ(L"[CD Track:99]", Cell(98, 0));
    EXPECT_EQ(0, PlayerState());
    orvfw::MessageBoxSeam::Clear();
    EXPECT_EQ(0, Add(Audio(L"tone_44k16s.wav")));
    EXPECT_EQ(99, Rows());
    EXPECT_EQ(99u * 75, List().GetAudioTotal());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15029}, uidriver::MessageBoxIds());
}

TEST_F(AudioTrackListTest, InsertingRenumbersAndThePlayerStateFollowsTheRows)
{
    EXPECT_EQ(2, PlayerState());
    AddNamedRows(1);
    EXPECT_EQ(1, PlayerState());
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav")));
        Ctrl().SetItemText(i, 1, (L"r" + std::to_wstring(i)).c_str());
    }
    EXPECT_EQ(0, PlayerState());
    ASSERT_EQ(1, Add(Audio(L"tone_44k16s.wav"), 2));
    Ctrl().SetItemText(2, 1, L"new");
    EXPECT_EQ((std::vector<std::wstring>{L"r0", L"r1", L"new", L"r2", L"r3", L"r4"}), Column(1));
    std::vector<std::wstring> numbers;
    for (int i = 0; i < 6; ++i) {
        numbers.push_back(L"[CD Track:" + std::to_wstring(i + 1) + L"]");
        EXPECT_EQ(i, reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(i))->nOrder);
    }
    EXPECT_EQ(numbers, Column(0));
}

// ---------------------------------------------------------------- order and preview

TEST_F(AudioTrackListTest, MovesKeepTheBlockInOrder)
{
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
        Ctrl().SortItems(&CTargetListView::CompareTrackOrder, 0);
        Select(c.selected);
        List().MoveSelectedTracks(c.how);
        std::vector<std::wstring> titles, numbers;
        for (int i = 0; i < 6; ++i) {
            titles.push_back(L"r" + std::to_wstring(c.order[(size_t)i]));
            numbers.push_back(L"[CD Track:" + std::to_wstring(i + 1) + L"]");
        }
        EXPECT_EQ(titles, Column(1));
        EXPECT_EQ(numbers, Column(0));
        // The moved rows stay selected.
        for (int i = 0; i < 6; ++i) {
            const bool was = std::find(c.selected.begin(), c.selected.end(), Cell(i, 1)[1] - L'0') != c.selected.end();
            EXPECT_EQ(was, Ctrl().GetItemState(i, LVIS_SELECTED) != 0) << i;
        }
    }
}

TEST_F(AudioTrackListTest, PlayAdjacentTrackWrapsAtTheEnds)
{
    AddNamedRows(3);
    struct Case {
        int direction, from, to, result;
    } cases[] = {{PLAYER_PREVIOUS, 0, 2, 1}, {PLAYER_NEXT, 2, 0, 1}, {PLAYER_NEXT, 0, 1, 1}, {PLAYER_PREVIOUS, 2, 1, 1}, {7, 1, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " from " + std::to_string(c.from));
        Select({c.from});
        EXPECT_EQ(c.result, List().PlayAdjacentTrack(c.direction, L"", c.from));
        if (!c.result) continue;
        EXPECT_EQ(c.to, Ctrl().GetNextItem(-1, LVNI_SELECTED));
        EXPECT_EQ(-1, Ctrl().GetNextItem(c.to, LVNI_SELECTED));
        EXPECT_EQ(c.to, Ctrl().GetNextItem(-1, LVNI_FOCUSED));
        // The player's item is the new row's file.
        EXPECT_EQ(c.to, win_->m_wndToolBar.GetMusicPlayer()->m_item.row);
        EXPECT_EQ(Audio(L"tone_44k16s.wav"), win_->m_wndToolBar.GetMusicPlayer()->m_item.path);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// ---------------------------------------------------------------- CD-Text

TEST_F(AudioTrackListTest, CellEditorCommitsByTheCdTextRules)
{
    const bool eastAsian = ::GetACP() == 932;
    const std::wstring full = L"\xFF21\xFF22";  // "ＡＢ"
    struct Case {
        const char* name;
        int cdText;
        std::wstring typed;
        bool clickCommit;  // a click into the list instead of the focus coming back
        std::wstring cell;
        int cdTextAfter;
    } cases[] = {
        {"double-byte: by code page", CDTEXT_DOUBLE_BYTE, L"AB", false, eastAsian ? full : L"AB", CDTEXT_DOUBLE_BYTE},
        {"single-byte: half-width", CDTEXT_SINGLE_BYTE, full, false, L"AB", CDTEXT_SINGLE_BYTE},
        {"off: empty", CDTEXT_OFF, L"AB", false, L"", CDTEXT_OFF},
        {"click: widened by code page", CDTEXT_SINGLE_BYTE, eastAsian ? L"AB" : full, true, eastAsian ? full : L"AB",
         CDTEXT_SINGLE_BYTE},
    };
    AddNamedRows(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win_->SetCdTextMode(c.cdText);
        Ctrl().SetItemText(1, 1, L"old");
        List().SetFocus();
        List().BeginCellEdit(1, 1);
        ASSERT_NE(nullptr, List().GetCellEditor());
        List().GetCellEditor()->SetWindowText(c.typed.c_str());
        if (c.clickCommit) {
            CRect rc;
            Ctrl().GetItemRect(0, &rc, LVIR_BOUNDS);
            // The release waits in the queue: the list's own press handling looks for it.
            List().PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(rc.left + 5, rc.top + 2));
            List().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 5, rc.top + 2));
            uidriver::Pump(0);
            EXPECT_EQ(nullptr, List().GetCellEditor());
        } else {
            // The editor hands the focus back to the list, which commits and drops it.
            List().SetFocus();
            List().SendMessage(UWM_EDIT_END);
        }
        EXPECT_EQ(c.cell, Cell(1, 1));
        EXPECT_EQ(c.cdTextAfter, win_->GetCdTextMode());
    }
}

TEST_F(AudioTrackListTest, ConvertCdTextWidthAppliesToRowsAndTheDisc)
{
    AddNamedRows(2);
    const std::wstring full = L"\xFF21\xFF22";
    const bool eastAsian = ::GetACP() == 932;
    for (int row = 0; row < 2; ++row) {
        Ctrl().SetItemText(row, 1, full.c_str());
        Ctrl().SetItemText(row, 3, L"AB");
    }
    ASSERT_TRUE(win_->SetTargetHeaderText(full.c_str(), 0));
    List().ConvertCdTextWidth(CDTEXT_SINGLE_BYTE);
    EXPECT_EQ((std::vector<std::wstring>{L"AB", L"AB"}), Column(1));
    CString disc;
    ASSERT_TRUE(win_->GetTargetHeaderText(disc, 0));
    EXPECT_EQ(L"AB", std::wstring(disc));
    List().ConvertCdTextWidth(CDTEXT_DOUBLE_BYTE);
    const std::wstring wide = eastAsian ? full : L"AB";
    EXPECT_EQ((std::vector<std::wstring>{wide, wide}), Column(3));
    List().ConvertCdTextWidth(CDTEXT_OFF);
    EXPECT_EQ((std::vector<std::wstring>{L"", L""}), Column(1));
    ASSERT_TRUE(win_->GetTargetHeaderText(disc, 0));
    EXPECT_EQ(L"", std::wstring(disc));
}

// ---------------------------------------------------------------- before writing

TEST_F(AudioTrackListTest, ConvertTracksToWavGivesEachRowItsOwnCdWav)
{
    const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    filters::ConversionFilterCookies cookies;
    ASSERT_EQ(S_OK, filters::RegisterConversionFilters(&cookies));
    {
        audiorig::StandInScope standIns;
        ASSERT_EQ(S_OK, standIns.Register(CLSID_ACMWrapper, &audiorig::CAcmPassThrough::Create));
        ASSERT_EQ(S_OK, standIns.Register(CLSID_WMAsfReader, &audiorig::CWmReader::Create));
        ASSERT_EQ(S_OK, standIns.Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
        RipWatch watch;
        watch.Start();
        // Two short files one after the other: both conversions may start in one second.
        const std::vector<std::wstring> sources = {Audio(L"tone_48k24s_ext.wav"), Audio(L"tone_44k16s.wav"),
                                                   Audio(L"cbr_id3v23.mp3"), Audio(L"tone_wmav2.wma")};
        for (const std::wstring& s : sources) ASSERT_EQ(1, Add(s));
        EXPECT_EQ(1, List().ConvertTracksToWav());
        watch.Stop();
        std::vector<std::wstring> made = Column(5);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made.end(), std::unique(made.begin(), made.end()));
        EXPECT_EQ(sources.size(), FilesIn(temp_).size());
        for (int row = 0; row < Rows(); ++row) {
            SCOPED_TRACE(row);
            const std::wstring wav = Cell(row, 5);
            EXPECT_EQ(0u, wav.find(temp_));
            EXPECT_EQ(sources[(size_t)row], Cell(row, 4));
            unsigned long sectors = 0;
            EXPECT_EQ((DWORD)ORV_OK, AUD_GetWaveFileDataLength(wav.c_str(), &sectors));
            EXPECT_GE(sectors, 75u);
            const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
            wchar_t path[MAX_PATH] = L"";
            ASSERT_TRUE(::SHGetPathFromIDListW(pItem->pidl, path));
            EXPECT_EQ(wav, path);
            EXPECT_TRUE(pItem->bTempWav);
        }
        // A row that goes takes its own WAV along, and nothing else.
        const std::wstring first = Cell(0, 5);
        Select({0});
        uidriver::ScriptMessageBox(IDS_MSG_15009, IDYES);
        List().OnDelete();
        EXPECT_FALSE(Exists(first));
        EXPECT_EQ(sources.size() - 1, FilesIn(temp_).size());
        EXPECT_TRUE(Exists(sources[0]));
        // Rows already converted are only checked again.
        EXPECT_EQ(1, List().ConvertTracksToWav());
        EXPECT_EQ(sources.size() - 1, FilesIn(temp_).size());
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
    }
    filters::RevokeConversionFilters(&cookies);
    if (com) ::CoUninitialize();
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15009}, uidriver::MessageBoxIds());
}

// Twelve tracks with the title editor open over the fourth one.
TEST_F(AudioTrackListTest, TwelveTracksWithAnOpenEditorPicture)
{
    for (int i = 0; i < 12; ++i) ASSERT_EQ(1, Add(Audio(i % 2 ? L"cbr_id3v23.mp3" : L"tone_44k16s.wav")));
    List().BeginCellEdit(3, 1);
    ASSERT_NE(nullptr, List().GetCellEditor());
    uidriver::Pump(0);
    win_->UpdateWindow();
    List().UpdateWindow();
    EXPECT_TRUE(uidriver::SaveWindowPng(List().m_hWnd, "pane_target_audio_editing"));
}

}  // namespace
