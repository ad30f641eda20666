// The program as a user meets it, end to end on the real main window and the virtual drives:
// each path chains the steps that other suites test one by one, leaves a picture of every
// window it passed through (e2e_*.png) and dumps what it recorded for the outside readers
// (check_end_to_end.py reads e2e_discs).
#include "main_window_rig.h"
#include "ole_drag.h"

#include "audio_write_rig.h"
#include "data_disc_names.h"
#include "compare_watch.h"
#include "dialog_script.h"
#include "e2e_dialog_shot.h"
#include "erase_watch.h"
#include "release_mount.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/source_list_view.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "ripping_watch.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int kU = 'U' - 'A' + 1;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s)
{
    std::string out(s.size() * 3 + 1, '\0');
    out.resize(::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr));
    if (!out.empty()) out.pop_back();
    return out;
}

class EndToEndTest : public MainWindowRig<CMainFrame> {
protected:
    void TearDown() override
    {
        ::SetCursorPos(0, 0);
        MainWindowRig::TearDown();
    }
    // The main window shown as the user sees it, with the start-up's own command done.
    void Open()
    {
        MakeMainWindow(1000, 700);
        ShowWithoutStartupCommand(SW_SHOW);
        orvfw::MessageBoxSeam::Clear();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    CTargetTreeView& Tree() { return *static_cast<CTargetTreeView*>(win_->GetPane(PANE_TARGET_TREE)); }
    CWriteCtrlWnd& Column() { return *static_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL)); }
    POINT Screen(HWND hwnd, POINT p)
    {
        ::ClientToScreen(hwnd, &p);
        return p;
    }
    void Shot(const std::string& name)
    {
        win_->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        uidriver::Pump();
        EXPECT_TRUE(uidriver::SaveWindowPng(win_->m_hWnd, "e2e_" + name));
    }
    // The source list browsed to that folder, in the details view.
    void Browse(const std::wstring& folder)
    {
        NavigateSourceList(*win_, folder);
        uidriver::Pump();
        SourceListOf(*win_).SetViewStyle(1);
    }
    // The source list's rows of those names dragged by the mouse onto the target list below its
    // rows.
    void DragFromSource(const std::vector<std::wstring>& names)
    {
        CListCtrl& src = SourceListOf(*win_).GetListCtrl();
        src.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        int first = -1;
        for (const std::wstring& n : names) {
            LVFINDINFOW find = {};
            find.flags = LVFI_STRING;
            find.psz = n.c_str();
            const int row = src.FindItem(&find);
            ASSERT_GE(row, 0) << Narrow(n);
            src.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
            if (first < 0) first = row;
        }
        win_->UpdateWindow();
        CRect label;
        src.GetItemRect(first, &label, LVIR_LABEL);
        const POINT from = Screen(src.m_hWnd, POINT{label.left + 8, (label.top + label.bottom) / 2});
        CListCtrl& target = List().GetListCtrl();
        CRect client;
        target.GetClientRect(&client);
        const POINT to = Screen(target.m_hWnd, POINT{client.left + 30, client.bottom - 10});
        CTargetListView* view = &List();
        const DWORD thread = ::GetCurrentThreadId();
        const HWND srcWnd = src.m_hWnd;
        const DragOutcome out = RealDrag(
            win_->m_hWnd, srcWnd, from, to, [&] { return OleDragRunning(thread, srcWnd); },
            [&] { return view->GetLastDropEffect() == DROPEFFECT_COPY; }, [&] { return view->GetLastDropEffect(); });
        ASSERT_TRUE(out.began);
        ASSERT_TRUE(out.reached);
        EXPECT_EQ(DROPEFFECT_COPY, out.shown);
    }
    int RowOf(const std::wstring& text)
    {
        CListCtrl& c = List().GetListCtrl();
        for (int i = 0; i < c.GetItemCount(); ++i)
            if (text == (LPCWSTR)c.GetItemText(i, 0)) return i;
        return -1;
    }
    // The row renamed in place as the user does: F2, the new name, Enter.
    void Rename(const std::wstring& from, const std::wstring& to)
    {
        CListCtrl& c = List().GetListCtrl();
        const int row = RowOf(from);
        ASSERT_GE(row, 0);
        c.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        c.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        List().SetFocus();
        List().SendMessage(WM_KEYDOWN, VK_F2);
        CEdit* edit = c.GetEditControl();
        ASSERT_NE(nullptr, edit);
        edit->SetWindowText(to.c_str());
        edit->SendMessage(WM_KEYDOWN, VK_RETURN);
        uidriver::Pump();
    }
    // The disc's label typed into the tree's top item.
    void Label(const std::wstring& label)
    {
        CEdit* edit = Tree().GetTreeCtrl().EditLabel(Tree().GetRootFolderItem());
        ASSERT_TRUE(edit);
        edit->SetWindowText(label.c_str());
        Tree().SendMessage(TVM_ENDEDITLABELNOW, FALSE);
        uidriver::Pump();
    }
    // The Write button of the write column, as clicked; every recording dialog leaves a picture.
    void Write(const std::string& state)
    {
        int shots = 0;
        DialogScript shot(
            [&](HWND dialog) {
                if (shots++ == 0) {
                    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                    EXPECT_TRUE(uidriver::SaveDialogPng(dialog, IDD_WRITE_MEDIA_PROGRESS, "e2e_" + state));
                }
            },
            IDD_WRITE_MEDIA_PROGRESS);
        Column().SendMessage(WM_COMMAND, MAKEWPARAM(IDC_WRITE_RECORD, BN_CLICKED), 0);
        uidriver::Pump();
        EXPECT_TRUE(shot.ran) << "no recording dialog";
    }
    // The disc in that drive as an image in e2e_discs, with each session's first block beside it.
    void Dump(vdrive::VirtualDrive& drive, const std::string& name)
    {
        const std::wstring base = Discs() + L"\\" + Wide(name);
        std::string starts;
        {
            std::lock_guard<std::mutex> g(drive.lock());
            const vdrive::Disc& d = drive.disc();
            ASSERT_TRUE(vdrive::DumpImage(d, base + L".img"));
            starts = vdrive::SessionStarts(d);
        }
        starts += "\n";
        ASSERT_TRUE(WriteBytes(base + L".txt", std::vector<uint8_t>(starts.begin(), starts.end())));
    }
    static std::wstring Discs()
    {
        const std::wstring dir = uidriver::WorkDir() + L"\\e2e_discs";
        ::CreateDirectoryW(dir.c_str(), nullptr);
        return dir;
    }
    // What a session must hold, as files the outside readers compare with.
    static void Expect(const std::wstring& session, const std::wstring& from, const std::wstring& as)
    {
        const std::wstring to = Discs() + L"\\" + session + L"\\" + as;
        for (size_t at = to.find(L'\\', Discs().size() + 1); at != std::wstring::npos; at = to.find(L'\\', at + 1))
            ::CreateDirectoryW(to.substr(0, at).c_str(), nullptr);
        ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(to);
    }
};

// ---------------------------------------------------------------- a data disc, then a second session

// Data mode, the source pane browsed to a prepared folder, files and a folder dragged into the
// target list, one renamed, the label set, Write: the blank DVD+R takes the first session. The
// disc goes back in and a second drag and Write append a session that holds both.
TEST_F(EndToEndTest, DataDiscWrittenAndAppended)
{
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    u->Insert(vdrive::DvdDisc::PlusR().Open());
    const std::wstring src = FreshFolder(L"e2e_data_source");
    FreshFolder(L"e2e_data_source\\photos");
    ASSERT_TRUE(WriteBytes(src + L"\\notes.txt", Content(3000, 11)));
    ASSERT_TRUE(WriteBytes(src + L"\\report.bin", Content(200 << 10, 12)));
    ASSERT_TRUE(WriteBytes(src + L"\\photos\\one.jpg", Content(70000, 13)));
    ASSERT_TRUE(WriteBytes(src + L"\\photos\\two.jpg", Content(1, 14)));
    ASSERT_TRUE(WriteBytes(src + L"\\later.txt", Content(5000, 15)));
    ::DeleteFileW((Discs() + L"\\data1.txt").c_str());
    ::DeleteFileW((Discs() + L"\\data2.txt").c_str());
    for (const wchar_t* d : {L"e2e_discs\\data1", L"e2e_discs\\data1\\photos", L"e2e_discs\\data2", L"e2e_discs\\data2\\photos"})
        FreshFolder(d);

    // The program's start-up as a newcomer meets it: the start-up menu, Data clicked on it, then
    // the main window, whose start-up command (after its first paint) sets the chosen mode.
    app_->SetCommandLineText(L"Kelvas.exe");
    bool menuShot = false;
    std::thread user([&] {
        HWND menu = uidriver::FindDialog(IDD_MODE_SELECT);
        if (!menu) return;
        ::RedrawWindow(menu, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        menuShot = uidriver::SaveDialogPng(menu, IDD_MODE_SELECT, "e2e_startup_menu");
        uidriver::Click(menu, IDC_MODE_DATA_DISC);
    });
    const BOOL chosen = app_->SelectStartMode();
    user.join();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(menuShot);
    MakeDoc()->SetTargetDrive(kU);
    CMainFrame& w = MakeMainWindow(1000, 700);
    w.ShowWindow(SW_SHOW);
    w.UpdateWindow();
    ASSERT_TRUE(uidriver::WaitUntil([&] { return w.m_nStartupStage == 2; }, uidriver::kDefaultTimeoutMs,
                                    "the start-up command"));
    ASSERT_EQ(MODE_DATA_DISC, w.GetMode());
    EXPECT_EQ(kU, doc_->GetTargetDrive());
    // Verify on, with the whole contents compared: the letter shows each session once written.
    win_->m_dataSettings.nVerifyMode = 2;
    ReleaseMount mount;
    mount.Bind('U', u, *system_, clock_, scopedClock_);
    ShowTargetTree(*win_);
    // Under Wine rows in the icon view give no hit.
    List().SetViewStyle(1);
    uidriver::Pump();
    orvfw::MessageBoxSeam::Clear();
    Shot("data_empty");

    Browse(src);
    Shot("data_browsed");
    DragFromSource({L"notes.txt", L"report.bin", L"photos"});
    EXPECT_EQ((std::vector<std::wstring>{L"notes.txt", L"photos/", L"photos/one.jpg", L"photos/two.jpg", L"report.bin"}),
              DataDiscNames(*doc_));
    Rename(L"report.bin", L"summary.bin");
    EXPECT_EQ((std::vector<std::wstring>{L"notes.txt", L"photos/", L"photos/one.jpg", L"photos/two.jpg", L"summary.bin"}),
              DataDiscNames(*doc_));
    Label(L"e2e_data");
    wchar_t label[40] = {};
    doc_->AccessVolumeLabel(label, 0);
    EXPECT_EQ(std::wstring(L"E2E_DATA"), label);
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    Shot("data_compiled");
    Expect(L"data1", src + L"\\notes.txt", L"notes.txt");
    Expect(L"data1", src + L"\\report.bin", L"summary.bin");
    Expect(L"data1", src + L"\\photos\\one.jpg", L"photos\\one.jpg");
    Expect(L"data1", src + L"\\photos\\two.jpg", L"photos\\two.jpg");

    orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    mount.Arm();
    {
        CompareWatch compared;
        DialogShot shot(IDD_DATA_DISC_COMPARE, "e2e_verify_first_session",
                        [&](HWND) { return compared.Files().size() == 4; });
        Write("data_first_session");
        EXPECT_EQ("", mount.Error());
        // Every file was read back from the letter, where the outside reader put the session.
        EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{
                      {src + L"\\notes.txt", L"U:\\notes.txt"},
                      {src + L"\\photos\\one.jpg", L"U:\\photos\\one.jpg"},
                      {src + L"\\photos\\two.jpg", L"U:\\photos\\two.jpg"},
                      {src + L"\\report.bin", L"U:\\summary.bin"}}),
                  compared.Files());
        EXPECT_TRUE(shot.taken);
    }
    // A new disc: another copy is offered (the disc stays open for another session).
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15032, IDS_MSG_15055}), uidriver::MessageBoxIds());
    EXPECT_GT(u->LogOf(0x2A).size(), 0u);
    EXPECT_TRUE(u->TrayOpen());
    Dump(*u, "data1");
    Shot("data_written");

    // The disc goes back in; the program takes its session and a new file joins it. (Unverified:
    // the letter goes first, so no arrival of its own reaches the program meanwhile.)
    ASSERT_TRUE(mount.Idle());
    mount.Unbind();
    win_->m_dataSettings.nVerifyMode = 0;
    u->CloseTray();
    orvfw::MessageBoxSeam::Clear();
    ASSERT_TRUE(win_->SetMode(MODE_DATA_DISC));
    EXPECT_EQ((std::vector<std::wstring>{L"notes.txt", L"photos/", L"photos/one.jpg", L"photos/two.jpg", L"summary.bin"}),
              DataDiscNames(*doc_));
    List().SetViewStyle(1);
    uidriver::Pump();
    Browse(src);
    DragFromSource({L"later.txt"});
    Shot("data_second_compiled");
    for (const wchar_t* f : {L"notes.txt", L"photos\\one.jpg", L"photos\\two.jpg"}) Expect(L"data2", src + L"\\" + f, f);
    Expect(L"data2", src + L"\\report.bin", L"summary.bin");
    Expect(L"data2", src + L"\\later.txt", L"later.txt");
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
    Write("data_second_session");
    // The program took the disc's session when the mode came back: nothing more is asked.
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15032, IDS_MSG_15186}), uidriver::MessageBoxIds());
    Dump(*u, "data2");
    EXPECT_FALSE(u->Prevented());
    EXPECT_FALSE(win_->IsBusy());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- an audio CD

class EndToEndAudioTest : public EndToEndTest {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        rig_.Register();
    }
    void TearDown() override
    {
        EndToEndTest::TearDown();
        rig_.Revoke();
    }
    AudioWriteRig rig_;
};

// Audio CD mode, a WAV, an MP3 and a WMA dragged from the source pane, titles and performers for
// CD-Text, Write on a blank CD-R: the disc's tracks are the converted files' samples and its
// CD-Text packs go to libcdio (check_write_sequence_audio.sh).
TEST_F(EndToEndAudioTest, AudioCdFromThreeKindsOfFiles)
{
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    v->Insert(vdrive::CdDisc::R().Open());
    const std::wstring src = FreshFolder(L"e2e_audio_source");
    const wchar_t* files[] = {L"tone_44k16s.wav", L"cbr_id3v23.mp3", L"tone_wmav2.wma"};
    for (const wchar_t* f : files) ASSERT_TRUE(::CopyFileW(AudioRigFile(f).c_str(), (src + L"\\" + f).c_str(), FALSE));

    Open();
    doc_->SetTargetDrive('V' - 'A' + 1);
    const std::wstring temp = FreshFolder(L"e2e_audio_temp");
    win_->m_appOptions.strTempPath = temp.c_str();
    // The media-player notice of audio mode stays away.
    win_->m_audioSettings.bUseWmp = 0;
    win_->m_audioSettings.m_bWmpNotRefused = 1;
    win_->m_audioSettings.m_bWmpSetRefused = 1;
    win_->SetCdTextMode(CDTEXT_SINGLE_BYTE);
    ASSERT_TRUE(win_->SetMode(MODE_AUDIO_CD));
    List().SetViewStyle(1);
    uidriver::Pump();
    orvfw::MessageBoxSeam::Clear();
    Browse(src);
    Shot("audio_browsed");
    DragFromSource({files[0], files[1], files[2]});
    CListCtrl& list = List().GetListCtrl();
    std::vector<std::wstring> rows;
    for (int i = 0; i < list.GetItemCount(); ++i) rows.emplace_back((LPCWSTR)list.GetItemText(i, 4));
    // The source list's order: by name.
    EXPECT_EQ((std::vector<std::wstring>{src + L"\\" + files[1], src + L"\\" + files[0], src + L"\\" + files[2]}), rows);
    ASSERT_EQ(3, list.GetItemCount());
    const std::wstring titles[] = {L"Wave Tone", L"Layer Three", L"Windows Media"};
    const std::wstring performers[] = {L"Player A", L"Player B", L"Player C"};
    const std::wstring album = L"WSEQ ALBUM", band = L"The Sequencers";
    // Each row's CD-Text typed into its property dialog (the list's Property command on the
    // selected row); the first dialog also takes the album's, which the later ones show.
    auto type = [](HWND dialog, int id, const std::wstring& text) {
        HWND edit = ::GetDlgItem(dialog, id);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        for (wchar_t ch : text) ::SendMessageW(edit, WM_CHAR, ch, 1);
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        list.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        const std::wstring rowTitle = (LPCWSTR)list.GetItemText(i, 1);
        std::vector<std::wstring> opened;
        DialogScript fill(
            [&](HWND dialog) {
                for (int id : {IDC_TRACK_TITLE, IDC_TRACK_ARTIST, IDC_DISC_TITLE, IDC_DISC_ARTIST})
                    opened.push_back(uidriver::GetText(::GetDlgItem(dialog, id)));
                type(dialog, IDC_TRACK_TITLE, titles[i]);
                type(dialog, IDC_TRACK_ARTIST, performers[i]);
                if (i == 0) {
                    type(dialog, IDC_DISC_TITLE, album);
                    type(dialog, IDC_DISC_ARTIST, band);
                }
                EXPECT_TRUE(uidriver::SaveDialogPng(dialog, IDD_AUDIO_PROPERTY, "e2e_audio_track" + std::to_string(i + 1)));
                uidriver::Click(dialog, IDOK);
            },
            IDD_AUDIO_PROPERTY);
        List().SendMessage(WM_COMMAND, ID_TARGET_PROPERTY);
        ASSERT_TRUE(fill.ran);
        ASSERT_EQ(4u, opened.size());
        EXPECT_EQ(rowTitle, opened[0]);
        if (i > 0) {
            EXPECT_EQ(album, opened[2]);
            EXPECT_EQ(band, opened[3]);
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(titles[i], (LPCWSTR)list.GetItemText(i, 1));
        EXPECT_EQ(performers[i], (LPCWSTR)list.GetItemText(i, 3));
    }
    CString header;
    EXPECT_TRUE(win_->GetTargetHeaderText(header, 0));
    EXPECT_EQ(album, (LPCWSTR)header);
    EXPECT_TRUE(win_->GetTargetHeaderText(header, 1));
    EXPECT_EQ(band, (LPCWSTR)header);
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    Shot("audio_compiled");

    orvfw::MessageBoxSeam::Script(IDS_MSG_15031, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    // Checked while the last box is up: the rows still name their converted files.
    size_t converted = 0;
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15055, [&] {
        converted = FilesIn(temp).size();
        std::lock_guard<std::mutex> g(v->lock());
        ExpectTracksOf(list, v->disc(), Discs(), "audio");
    });
    Write("audio");
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15031, IDS_MSG_15055}), uidriver::MessageBoxIds());
    EXPECT_EQ(3u, converted);
    EXPECT_TRUE(v->TrayOpen());
    EXPECT_FALSE(v->Prevented());
    EXPECT_FALSE(win_->IsBusy());
    Shot("audio_written");
    EXPECT_EQ(0, list.GetItemCount());

    // The second track ripped back to WAV as the user does: the disc goes back in, the source
    // pane shows its tracks named from the CD-Text just written, and the track is dragged to the
    // list, which rips it through the ripping dialog into the temporary folder. The rip and the
    // disc's track go to e2e_discs for sox (check_end_to_end.py).
    v->CloseTray();
    doc_->RefreshDriveMedia('V' - 'A' + 1);
    // V: is the work drive's cdrom-v folder: its root must parse as an item ID. Made for this
    // test only, so that later suites find the letter as they always do.
    struct Folder {
        const wchar_t* path = L"T:\\cdrom-v";
        const bool made = ::CreateDirectoryW(path, nullptr) != FALSE;
        ~Folder()
        {
            if (made) ::RemoveDirectoryW(path);
        }
    } cdromV;
    RipWatch rip;
    rip.arrivalLetter = 'V';
    bool ripShot = false;
    rip.onLook = [&](HWND dialog) {
        if (!ripShot) ripShot = uidriver::SaveDialogPng(dialog, IDD_FILE_RIPPING, "e2e_audio_rip");
    };
    rip.Start();
    orvfw::MessageBoxSeam::Clear();
    Browse(L"V:\\");
    CListCtrl& tracks = SourceListOf(*win_).GetListCtrl();
    ASSERT_EQ(3, tracks.GetItemCount());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(L"[CD Track:" + std::to_wstring(i + 1) + L"]", (LPCWSTR)tracks.GetItemText(i, 0));
        EXPECT_EQ(titles[i], (LPCWSTR)tracks.GetItemText(i, 1));
        EXPECT_EQ(performers[i], (LPCWSTR)tracks.GetItemText(i, 3));
    }
    Shot("audio_disc_tracks");
    DragFromSource({L"[CD Track:2]"});
    rip.Stop();
    EXPECT_EQ(1, rip.shown);
    EXPECT_TRUE(ripShot);
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    // The written compilation made way for a fresh one: the ripped track is its only row.
    ASSERT_EQ(1, list.GetItemCount());
    EXPECT_EQ(titles[1], (LPCWSTR)list.GetItemText(0, 1));
    EXPECT_EQ(performers[1], (LPCWSTR)list.GetItemText(0, 3));
    const std::wstring ripped = (LPCWSTR)list.GetItemText(0, 5);
    EXPECT_EQ(0u, ripped.find(temp + L"\\"));
    std::vector<uint8_t> track;
    {
        std::lock_guard<std::mutex> g(v->lock());
        std::vector<const vdrive::Track*> audio;
        for (const vdrive::Track& t : v->disc().tracks)
            if (!t.invisible && t.recorded && t.control == 0) audio.push_back(&t);
        ASSERT_EQ(3u, audio.size());
        track.resize(size_t(audio[1]->size) * 2352);
        for (uint32_t b = 0; b < audio[1]->size; ++b) v->disc().ReadUser(uint32_t(audio[1]->start) + b, track.data() + size_t(b) * 2352, 2352);
    }
    // A CD-format WAV of the whole track: its header, then the disc's samples.
    const std::vector<uint8_t> wav = ReadBytes(ripped);
    ASSERT_EQ(44 + track.size(), wav.size());
    EXPECT_TRUE(std::equal(track.begin(), track.end(), wav.begin() + 44));
    ASSERT_TRUE(::CopyFileW(ripped.c_str(), (Discs() + L"\\audio_rip.wav").c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(Discs() + L"\\audio_rip_track.raw", track));
    Shot("audio_ripped");
    EXPECT_FALSE(v->Prevented());
    EXPECT_FALSE(win_->IsBusy());
    EXPECT_TRUE(Reports().empty());
}

}  // namespace

// ---------------------------------------------------------------- erase and disc information

// A closed CD-RW in the CD writer is erased quickly from the Disc menu (the choice, the progress
// and the closing box), then the disc information shows each writer's disc: the erased CD-RW
// blank and the DVD writer's written DVD+R with its track.
TEST_F(EndToEndTest, QuickEraseThenDiscInformation)
{
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    std::shared_ptr<vdrive::VirtualDrive> v = AddDrive('V', vdrive::DriveConfig::CdRw());
    u->Insert(vdrive::DvdDisc::PlusR().Track(4000).Open());
    v->Insert(vdrive::CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed());
    Open();

    std::vector<std::wstring> eraseRows;
    DialogScript choose(
        [&](HWND dialog) {
            HWND combo = ::GetDlgItem(dialog, IDC_ERASE_DRIVE);
            const int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                wchar_t text[256] = L"";
                ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                eraseRows.push_back(text);
                if (eraseRows.back().rfind(L"(V:) ", 0) == 0) {
                    ::SendMessageW(combo, CB_SETCURSEL, i, 0);
                    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_ERASE_DRIVE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
                }
            }
            ::CheckRadioButton(dialog, IDC_ERASE_QUICK, IDC_ERASE_FULL, IDC_ERASE_QUICK);
            EXPECT_TRUE(uidriver::SaveDialogPng(dialog, IDD_ERASE_DISC, "e2e_quick"));
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
        },
        IDD_ERASE_DISC);
    // The progress dialog as it stands at its second poll.
    EraseWatch progress;
    bool progressShot = false;
    progress.beforePoll = [&](HWND dialog, size_t index) {
        if (index == 0) progressShot = uidriver::SaveDialogPng(dialog, IDD_ERASE_PROGRESS, "e2e_erasing");
    };
    orvfw::MessageBoxSeam::Script(IDS_MSG_15026, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15279, IDOK);
    win_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_ERASE_DISC, 0), 0);
    uidriver::Pump();
    EXPECT_TRUE(choose.ran);
    ASSERT_EQ(1u, progress.runs.size());
    EXPECT_TRUE(progress.runs[0].done);
    EXPECT_TRUE(progressShot);
    // Both writers are offered; the CD writer was chosen.
    ASSERT_EQ(2u, eraseRows.size());
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15026, IDS_MSG_15279}), uidriver::MessageBoxIds());
    const std::vector<vdrive::LogEntry> blanks = v->LogOf(0xA1);
    ASSERT_EQ(1u, blanks.size());
    EXPECT_EQ(1, blanks[0].cdb[1] & 7);  // the minimal blank
    EXPECT_TRUE(v->TrayOpen());
    v->CloseTray();
    doc_->RefreshDriveMedia('V' - 'A' + 1);

    // Each writer's disc in turn, as the drive list of the dialog offers them.
    std::vector<std::wstring> drives, discs, tracks;
    DialogScript info(
        [&](HWND dialog) {
            HWND combo = ::GetDlgItem(dialog, IDC_INFO_DRIVE);
            const int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                ::SendMessageW(combo, CB_SETCURSEL, i, 0);
                ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INFO_DRIVE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
                uidriver::Pump();
                wchar_t text[256] = L"";
                ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                drives.push_back(text);
                ::GetDlgItemTextW(dialog, IDC_INFO_CURRENT_DISC, text, 256);
                discs.push_back(text);
                tracks.push_back(std::to_wstring(ListView_GetItemCount(::GetDlgItem(dialog, IDC_INFO_TRACKS))));
                EXPECT_TRUE(uidriver::SaveDialogPng(dialog, IDD_DISC_INFO, "e2e_drive" + std::to_string(i)));
            }
            ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        },
        IDD_DISC_INFO);
    win_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_DISC_INFO, 0), 0);
    uidriver::Pump();
    EXPECT_TRUE(info.ran);
    ASSERT_EQ(2u, drives.size());
    for (size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(Narrow(drives[i]));
        const bool cd = drives[i].rfind(L"(V:) ", 0) == 0;
        if (cd) {
            EXPECT_NE(std::wstring::npos, discs[i].find(L"CD-RW")) << Narrow(discs[i]);
            EXPECT_EQ(L"0", tracks[i]);
        } else {
            EXPECT_EQ(0u, drives[i].rfind(L"(U:) ", 0));
            EXPECT_NE(std::wstring::npos, discs[i].find(L"DVD+R")) << Narrow(discs[i]);
            EXPECT_EQ(L"1", tracks[i]);
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- a second start

namespace {

// A second start of Kelvas.exe with a file's path, while the program runs in Data mode from its
// start-up menu: the second process hands the path over (DDE) and ends, and the running
// program's data disc holds the file.
class EndToEndSecondStartTest : public KelvasTest {};

TEST_F(EndToEndSecondStartTest, HandsAFileToTheRunningProgram)
{
    const std::wstring dir = FreshFolder(L"e2e_second_start");
    const std::wstring file = dir + L"\\handed over.txt";
    ASSERT_TRUE(WriteBytes(file, Content(1000, 21)));
    StartSetup setup;
    setup.menu = {0, MODE_DATA_DISC, 0};
    RunningApp app(setup);
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    CMainFrame* main = dynamic_cast<CMainFrame*>(CWnd::FromHandlePermanent(frame));
    ASSERT_NE(nullptr, main);
    // The start-up's own mode command (a timer after the first paint) makes a fresh compilation:
    // the second start comes after it, as a user's would.
    int stage = 0;
    EXPECT_TRUE(uidriver::WaitUntil(
        [&] {
            app.thread().Invoke([&] { stage = main->m_nStartupStage; });
            return stage == 2;
        },
        uidriver::kDefaultTimeoutMs, "the start-up command"));
    std::vector<std::wstring> before;
    app.thread().Invoke([&] { before = DataDiscNames(*main->GetDocument()); });
    EXPECT_TRUE(before.empty());

    const ProcessEnd r = RunKelvas(L"\"" + file + L"\"");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(0u, r.code);
    std::vector<std::wstring> after;
    EXPECT_TRUE(uidriver::WaitUntil(
        [&] {
            app.thread().Invoke([&] { after = DataDiscNames(*main->GetDocument()); });
            return !after.empty();
        },
        uidriver::kDefaultTimeoutMs, "the handed-over file on the data disc"));
    EXPECT_EQ(std::vector<std::wstring>{L"handed over.txt"}, after);
    app.thread().Invoke([&] {
        ::RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_TRUE(uidriver::SaveWindowPng(frame, "e2e_second_start"));
    });
    EXPECT_EQ(0, app.CloseAndWait());
}

}  // namespace
