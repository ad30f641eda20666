// The source list's row actions in the real main window: the track rows of audio and mixed CDs
// on a mounted virtual drive, clicks and double-clicks handed to the preview player and the test
// MCI driver, the player's next/previous row, the drive rows of the copy modes, the context
// menus of each mode and their commands.
#include <gtest/gtest.h>

#include "main_window_rig.h"

#include "data_disc_names.h"
#include "dialog_script.h"

#include "cdtext_packs.h"
#include "fakecda/vdrive_link.h"
#include "fakewmp/fake_wmp.h"
#include "frame/main_frame.h"
#include "jobs/music_player.h"
#include "mountsim/mount.h"
#include "panes/info_scrl_views.h"
#include "panes/source_ctrl_wnd.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_list_view.h"
#include "resource.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <mmsystem.h>
#include <shlwapi.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::TrackMode;

const int kR = 'R' - 'A' + 1;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::wstring AudioDir()
{
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

// Audio tracks of distinct lengths, so that a row showing another track's length shows.
vdrive::Disc AudioCd(int tracks, const std::vector<std::string>& titles = {})
{
    CdDisc disc = CdDisc::Rom();
    for (int i = 0; i < tracks; ++i) disc.Audio(4500 + 377 * i);
    if (!titles.empty()) {
        std::vector<std::string> names = {"ALBUM"}, artists = {"BAND"};
        for (const std::string& t : titles) {
            names.push_back(t);
            artists.push_back("by " + t);
        }
        disc.CdText(CdTextPacks({{0x09, {{0x80, names}, {0x81, artists}}, (uint8_t)tracks}}));
    }
    return disc.Closed();
}

// A data track 1 with an ISO 9660 volume (so that the disc mounts, as Windows mounts a mixed CD's
// data track) and audio tracks 2-10.
vdrive::Disc MixedCd(const std::vector<std::string>& titles)
{
    const std::wstring folder = FreshFolder(L"actions_mixed_iso"), image = folder + L"\\data.iso";
    const uint32_t blocks = MakeTwoFileIsoImage(folder + L"\\files", L"MIXED", image);
    EXPECT_NE(0u, blocks);
    const std::vector<uint8_t> iso = ReadBytes(image);
    CdDisc disc = CdDisc::Rom();
    disc.Data(TrackMode::Mode1, blocks);
    for (int i = 0; i < 9; ++i) disc.Audio(4500 + 377 * i);
    std::vector<std::string> names = {"ALBUM"}, artists = {"BAND"};
    for (const std::string& t : titles) {
        names.push_back(t);
        artists.push_back("by " + t);
    }
    disc.CdText(CdTextPacks({{0x09, {{0x80, names}, {0x81, artists}}, 10}}));
    vdrive::Disc closed = disc.Closed();
    for (uint32_t b = 0; b < blocks && (b + 1) * 2048 <= iso.size(); ++b)
        closed.blocks.Put(uint32_t(closed.tracks[0].start) + b, iso.data() + b * 2048, 2048);
    return closed;
}

std::wstring Length(DWORD frames)
{
    wchar_t text[32];
    swprintf(text, 32, L"%2ld:%02ld.%02ld", (long)(frames / 75 / 60 % 256), (long)(frames / 75 % 60), (long)(frames % 75));
    return text;
}

// The menu on screen, flattened: "id" with "g" when grey and "c" when checked, "-" for a
// separator, a sub-menu in brackets.
std::string ReadShownMenu(HMENU hMenu)
{
    std::string out;
    for (int i = 0; hMenu && i < ::GetMenuItemCount(hMenu); ++i) {
        if (!out.empty()) out += ' ';
        const UINT state = ::GetMenuState(hMenu, i, MF_BYPOSITION);
        if (HMENU hSub = ::GetSubMenu(hMenu, i)) {
            out += "[" + ReadShownMenu(hSub) + "]";
        } else if (state & MF_SEPARATOR) {
            out += "-";
        } else {
            out += std::to_string(::GetMenuItemID(hMenu, i));
            if (state & MF_GRAYED) out += "g";
            if (state & MF_CHECKED) out += "c";
        }
    }
    return out;
}

WNDPROC g_oldProc = nullptr;
std::function<void()> g_inMenu;
const UINT kLookAtMenu = WM_APP + 0x3A9;
LRESULT CALLBACK LookingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == kLookAtMenu && g_inMenu) g_inMenu();
    return ::CallWindowProcW(g_oldProc, h, m, w, l);
}

class SourceListActionsTest : public MainWindowRig<CMainFrame> {
protected:
    void SetUp() override
    {
        MainWindowRig::SetUp();
        ASSERT_EQ(S_OK, fakewmp::Register(fakewmp::Script()));
        ASSERT_EQ(ERROR_SUCCESS, metadata_.Set(1));
    }
    void TearDown() override
    {
        CloseWindow();
        letter_.reset();
        if (bind_) bind_(nullptr, nullptr, 1);
        if (cda_) ::FreeLibrary(cda_);
        fakewmp::Revoke();
        MainWindowRig::TearDown();
    }

    // R: a CD reader holding disc (mounted at its letter, played by the test MCI driver), U: a
    // DVD writer, V: a CD writer; the main window in that mode.
    void Start(const vdrive::Disc* disc, int mode)
    {
        drive_ = AddDrive('R', DriveConfig::CdRom());
        if (disc) drive_->Insert(*disc);
        AddDrive('U', DriveConfig::DvdWriter());
        AddDrive('V', DriveConfig::CdRw());
        std::wstring error;
        letter_ = mountsim::Letter::Bind(L'R', drive_, &error);
        ASSERT_TRUE(letter_) << Narrow(error);
        ASSERT_TRUE(letter_->WaitIdle());
        cda_ = ::LoadLibraryW(FAKECDA_PATH);
        ASSERT_NE(nullptr, cda_);
        FARPROC proc = ::GetProcAddress(cda_, FAKECDA_BIND);
        memcpy(&bind_, &proc, sizeof bind_);
        ASSERT_NE(nullptr, bind_);
        bind_(&fakecda::ToVirtualDrive, system_.get(), 0);
        MakeMainWindow(1000, 700);
        // The initial update the program's frame sends its views: columns and the system image lists.
        List().SendMessage(WM_INITIALUPDATE);
        // The start-up command is not this test's: its mode command would refill the panes.
        CMainFrame& w = ShowWithoutStartupCommand();
        temp_ = FreshFolder(L"source_actions_temp");
        w.m_appOptions.strTempPath = temp_.c_str();
        ASSERT_TRUE(w.SetMode(mode));
        ASSERT_EQ(mode, List().GetMode());
        uidriver::Pump(0);
        orvfw::MessageBoxSeam::Clear();
    }
    // Another disc in R:, mounted.
    void Swap(const vdrive::Disc& disc)
    {
        drive_->RemoveDisc();
        drive_->Insert(disc);
        ASSERT_TRUE(letter_->WaitIdle());
        uidriver::Pump(0);
    }

    CSourceListView& List() { return *static_cast<CSourceListView*>(win_->GetPane(PANE_SOURCE_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    CMusicPlayer& Player() { return *win_->m_wndToolBar.GetMusicPlayer(); }
    tagSOURCELISTITEM* Row(int i) { return reinterpret_cast<tagSOURCELISTITEM*>(Ctrl().GetItemData(i)); }
    std::wstring Cell(int row, int column) { return (LPCWSTR)Ctrl().GetItemText(row, column); }
    // A folder shown as the source tree's choice makes the list show it (kind
    // VIEWUPDATE_SOURCE_LIST, straight to the list) or as the tree selecting it
    // (VIEWUPDATE_SOURCE_TREE, the list following).
    void ShowAs(int kind, const std::wstring& path)
    {
        ITEMIDLIST* pidl = PathToItemIdList(path.c_str());
        ASSERT_NE(nullptr, pidl);
        tagVIEWUPDATEPARAM p;
        p.pidl = pidl;
        p.nKind = kind;
        p.nAction = kind == VIEWUPDATE_SOURCE_TREE ? 1 : 0;
        if (kind == VIEWUPDATE_SOURCE_LIST) {
            EXPECT_EQ(1, List().NavigateTo(&p));
        } else {
            win_->UpdateView(&p);
            uidriver::Pump(0);
        }
        ::CoTaskMemFree(pidl);
    }
    void Show(const std::wstring& path) { ShowAs(VIEWUPDATE_SOURCE_LIST, path); }
    void ShowInTree(const std::wstring& path) { ShowAs(VIEWUPDATE_SOURCE_TREE, path); }
    int RowOf(const std::wstring& name)
    {
        for (int i = 0; i < Ctrl().GetItemCount(); ++i)
            if (lstrcmpiW(::PathFindFileNameW(Row(i)->szPath), name.c_str()) == 0) return i;
        ADD_FAILURE() << "no row " << Narrow(name);
        return -1;
    }
    CPoint PointOf(int row)
    {
        CRect rc;
        Ctrl().GetItemRect(row, &rc, LVIR_LABEL);
        return rc.CenterPoint();
    }
    // As the list reports a click on a row: the row selected, then the notice with the row its
    // hit test found.
    void Notify(int row, UINT code)
    {
        if (code == NM_CLICK) Select({row});
        NMITEMACTIVATE nm = {};
        nm.hdr.hwndFrom = Ctrl().m_hWnd;
        nm.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(Ctrl().m_hWnd);
        nm.hdr.code = code;
        nm.iItem = row;
        nm.ptAction = PointOf(row);
        List().GetParent()->SendMessage(WM_NOTIFY, nm.hdr.idFrom, (LPARAM)&nm);
        uidriver::Pump(0);
    }
    void Click(int row) { Notify(row, NM_CLICK); }
    void DoubleClick(int row)
    {
        Notify(row, NM_CLICK);
        Notify(row, NM_DBLCLK);
    }
    void Select(const std::vector<int>& rows)
    {
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (int r : rows) Ctrl().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    // The context menu at a row (-1: empty space) as the list's right-click shows it; "none"
    // when no menu came.
    std::string ContextMenu(int row)
    {
        CPoint at;
        if (row >= 0) {
            at = PointOf(row);
        } else {
            CRect client;
            List().GetClientRect(&client);
            at = CPoint(client.right - 4, client.bottom - 4);
        }
        List().ClientToScreen(&at);
        ::SetCursorPos(at.x, at.y);
        std::string seen = "none";
        g_inMenu = [&] {
            HWND h = ::FindWindowW(L"#32768", nullptr);
            if (!h) return;
            seen = ReadShownMenu((HMENU)::SendMessageW(h, MN_GETHMENU, 0, 0));
            ::EndMenu();
        };
        g_oldProc = (WNDPROC)::SetWindowLongPtrW(win_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)LookingProc);
        win_->PostMessage(kLookAtMenu);
        NMITEMACTIVATE nm = {};
        nm.hdr.hwndFrom = Ctrl().m_hWnd;
        nm.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(Ctrl().m_hWnd);
        nm.hdr.code = NM_RCLICK;
        nm.iItem = row;
        nm.iSubItem = row >= 0 ? 0 : -1;
        List().GetParent()->SendMessage(WM_NOTIFY, nm.hdr.idFrom, (LPARAM)&nm);
        // Without a menu the look comes afterwards and finds none.
        uidriver::Pump(0);
        ::SetWindowLongPtrW(win_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)g_oldProc);
        g_inMenu = nullptr;
        return seen;
    }
    // Both information views and the source header bar back at mode 0.
    void ResetViews()
    {
        static_cast<CSourceInfoScrlView*>(win_->GetPane(PANE_SOURCE_INFO))->UpdateInfo(0);
        static_cast<CTargetInfoScrlView*>(win_->GetPane(PANE_TARGET_INFO))->UpdateInfo(0);
        static_cast<CSourceCtrlWnd*>(win_->GetPane(PANE_SOURCE_CTRL))->SetMode(0);
        static_cast<CSourceCtrlWnd*>(win_->GetPane(PANE_SOURCE_CTRL))->SetDiscPicture(-1);
    }
    // The disc picture of the source header bar, as the header state last set it.
    int HeaderPicture() { return static_cast<CSourceCtrlWnd*>(win_->GetPane(PANE_SOURCE_CTRL))->GetDiscPicture(); }
    int RowOfDrive(char letter)
    {
        for (int i = 0; i < Ctrl().GetItemCount(); ++i)
            if (::towupper(Row(i)->szPath[0]) == letter) return i;
        ADD_FAILURE() << "no row of " << letter;
        return -1;
    }
    // The drive of the selected row, 0 for none.
    int SelectedRowDrive()
    {
        const int row = Ctrl().GetNextItem(-1, LVNI_SELECTED);
        return row < 0 ? 0 : ::PathGetDriveNumberW(Row(row)->szPath) + 1;
    }
    // The modes the source information view, the target information view and the source
    // header bar last showed.
    std::vector<int> ViewModes()
    {
        return {static_cast<CSourceInfoScrlView*>(win_->GetPane(PANE_SOURCE_INFO))->GetMode(),
                static_cast<CTargetInfoScrlView*>(win_->GetPane(PANE_TARGET_INFO))->GetMode(),
                static_cast<CSourceCtrlWnd*>(win_->GetPane(PANE_SOURCE_CTRL))->GetMode()};
    }
    // "C" for each dimmed row, "-" for the others.
    std::string Dimmed()
    {
        std::string out;
        for (int i = 0; i < Ctrl().GetItemCount(); ++i) out += Ctrl().GetItemState(i, LVIS_CUT) ? "C" : "-";
        return out;
    }
    // The list as the user sees it: the target pane, the tree and the information view folded
    // away, so that the list fills the main window.
    void Picture(const std::string& name)
    {
        win_->SetWindowPos(nullptr, 0, 0, 620, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        CRect rc;
        win_->GetClientRect(&rc);
        CMySplitterWnd& split = win_->m_wndSplitter;
        split.MoveWindow(&rc);
        split.SetColumnInfo(0, rc.Width(), 0);
        split.SetColumnInfo(1, 0, 0);
        split.RecalcLayout();
        CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(win_->GetPane(PANE_SOURCE_FRAME));
        pSource->MoveWindow(&rc);
        pSource->GetOuterSplitter().SetRowInfo(0, rc.Height(), 0);
        pSource->GetOuterSplitter().SetRowInfo(1, 0, 0);
        pSource->ShowTree(FALSE);
        win_->UpdateWindow();
        // Painted at once: a pump here could let a pending arrival of R: refill the list first.
        List().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_TRUE(uidriver::SaveWindowPng(List().m_hWnd, name));
    }

    // The audio list's source column, down to the last filled row.
    std::vector<std::wstring> AudioPaths()
    {
        CListCtrl& target = static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST))->GetListCtrl();
        std::vector<std::wstring> out;
        for (int i = 0; i < target.GetItemCount(); ++i) out.emplace_back((LPCWSTR)target.GetItemText(i, 4));
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }

    fakewmp::MetadataRetrievalValue metadata_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::unique_ptr<mountsim::Letter> letter_;
    HMODULE cda_ = nullptr;
    FakeCdaBindFn bind_ = nullptr;
    std::wstring temp_;
};

// ---------------------------------------------------------------- track rows

TEST_F(SourceListActionsTest, CdTrackRowsTakeLengthsFromTheirDiscTracksAndNamesByOrdinal)
{
    const std::vector<std::string> nine = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
    const vdrive::Disc withText = AudioCd(4, {"One", "Two", "Three", "Four"});
    const vdrive::Disc plain = AudioCd(3);
    const vdrive::Disc mixed = MixedCd(nine);
    Start(&withText, MODE_AUDIO_CD);
    SHFILEINFOW cda = {};
    ASSERT_NE(0u, ::SHGetFileInfoW(L"x.cda", FILE_ATTRIBUTE_NORMAL, &cda, sizeof cda, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX));
    struct Case {
        const char* name;
        const vdrive::Disc* disc;
        int firstAudio;                   // the disc track of row 1
        std::vector<std::wstring> titles;  // by row
    } cases[] = {
        {"audio CD with CD-Text", &withText, 1, {L"One", L"Two", L"Three", L"Four"}},
        {"audio CD without CD-Text: real lengths, no names", &plain, 1, {L"", L"", L""}},
        // The names stay by the audio ordinal, as the track list reads them too.
        {"mixed CD: data track 1, audio 2-10", &mixed, 2,
         {L"One", L"Two", L"Three", L"Four", L"Five", L"Six", L"Seven", L"Eight", L"Nine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Swap(*c.disc);
        List().SetViewStyle(1);
        Show(L"R:\\");
        ASSERT_EQ((int)c.titles.size(), Ctrl().GetItemCount());
        for (int i = 0; i < Ctrl().GetItemCount(); ++i) {
            SCOPED_TRACE(i);
            const int discTrack = c.firstAudio + i;
            _TRACKINFORMATION track = {};
            ASSERT_NE(0, doc_->GetTrackInformation(kR, (WORD)discTrack, &track));
            EXPECT_EQ(3u, track.Type);
            EXPECT_EQ(L"[CD Track:" + std::to_wstring(i + 1) + L"]", Cell(i, 0));
            EXPECT_EQ(c.titles[i], Cell(i, 1));
            EXPECT_EQ(Length(track.Length), Cell(i, 2));
            EXPECT_NE(L" 0:00.00", Cell(i, 2));
            EXPECT_EQ(c.titles[i].empty() ? L"" : L"by " + c.titles[i], Cell(i, 3));
            EXPECT_EQ(discTrack - 1, Row(i)->nCdTrack);
            EXPECT_STREQ(L"R:\\", Row(i)->szPath);
            LVITEMW item = {};
            item.mask = LVIF_IMAGE;
            item.iItem = i;
            ASSERT_TRUE(Ctrl().GetItem(&item));
            EXPECT_EQ(cda.iIcon, item.iImage);
        }
        // The icon is asked by name: nothing is made in the temporary folder.
        EXPECT_TRUE(FilesIn(temp_).empty());
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((temp_ + L"\\buf.cda").c_str()));
    }
    // The mixed CD's rows again once its arrival has been handled.
    uidriver::Pump();
    Show(L"R:\\");
    ASSERT_EQ(9, Ctrl().GetItemCount());
    Picture("source_list_cd_tracks");
    // Sorting by title goes by the titles the rows show, each row keeping its own track.
    NMLISTVIEW nm = {};
    nm.hdr.hwndFrom = Ctrl().m_hWnd;
    nm.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(Ctrl().m_hWnd);
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iItem = -1;
    nm.iSubItem = 1;
    List().GetParent()->SendMessage(WM_NOTIFY, nm.hdr.idFrom, (LPARAM)&nm);
    std::vector<std::wstring> shown;
    for (int i = 0; i < Ctrl().GetItemCount(); ++i) {
        shown.push_back(Cell(i, 1));
        EXPECT_EQ(nine[Row(i)->nCdTrack - 1], Narrow(Cell(i, 1))) << i;
    }
    EXPECT_EQ((std::vector<std::wstring>{L"Eight", L"Five", L"Four", L"Nine", L"One", L"Seven", L"Six", L"Three", L"Two"}), shown);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(SourceListActionsTest, ClickSetsTheDiscTrackAndDoubleClickPlaysIt)
{
    const vdrive::Disc mixed = MixedCd({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    Start(&mixed, MODE_AUDIO_CD);
    Show(L"R:\\");
    ASSERT_EQ(9, Ctrl().GetItemCount());
    Click(0);
    EXPECT_EQ(std::wstring(L"R:\\"), Player().m_item.path);
    EXPECT_EQ(1, Player().m_item.row);
    EXPECT_EQ(0, Player().m_item.pane);
    EXPECT_EQ(PLAYSTATE_STOPPED, Player().m_item.playState);
    // The double-click plays what the click set: disc track 2 through the MCI driver.
    DoubleClick(0);
    ASSERT_EQ(PLAYSTATE_PLAYING, Player().m_item.playState) << Narrow(uidriver::LastMessageBoxText());
    EXPECT_EQ(1, Player().m_item.cdTrack);
    MCI_STATUS_PARMS st = {};
    st.dwItem = MCI_STATUS_POSITION;
    ASSERT_EQ(0u, ::mciSendCommandW(Player().m_cdPlayer.Device(), MCI_STATUS, MCI_STATUS_ITEM, (DWORD_PTR)&st));
    EXPECT_EQ(2u, MCI_TMSF_TRACK(st.dwReturn));
    win_->PlayerCommand(PLAYER_STOP, nullptr, 0, 0);
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << Narrow(uidriver::LastMessageBoxText());
}

TEST_F(SourceListActionsTest, NextAndPreviousChoosePlayableRowsAndEnd)
{
    const vdrive::Disc mixed = MixedCd({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    Start(&mixed, MODE_AUDIO_CD);
    const std::wstring single = FreshFolder(L"actions_single"), folders = FreshFolder(L"actions_folders");
    for (const wchar_t* d : {L"d1", L"d2", L"d3"}) ::CreateDirectoryW((single + L"\\" + d).c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), (single + L"\\tone.wav").c_str(), FALSE));
    for (int i = 0; i < 5; ++i) ::CreateDirectoryW((folders + L"\\f" + std::to_wstring(i)).c_str(), nullptr);
    struct Case {
        const char* name;
        std::wstring folder;
        int direction, from;
        int result;
        int chosen;        // the row selected afterwards
        int playerRow;     // the player's row (the CD track index for a track row)
    } cases[] = {
        {"next from the last track wraps", L"R:\\", PLAYER_NEXT, 8, 1, 0, 1},
        {"previous from the first track wraps", L"R:\\", PLAYER_PREVIOUS, 0, 1, 8, 9},
        {"next from the middle", L"R:\\", PLAYER_NEXT, 3, 1, 4, 5},
        {"a start row past a refill", L"R:\\", PLAYER_NEXT, 50, 1, 0, 1},
        {"a single playable row stays", single, PLAYER_NEXT, 3, 1, 3, 3},
        {"a single playable row, previous", single, PLAYER_PREVIOUS, 3, 1, 3, 3},
        {"folders only", folders, PLAYER_NEXT, 2, 0, -1, -1},
        {"start row 50 of five folders", folders, PLAYER_NEXT, 50, 0, -1, -1},
        {"start row 50 of five folders, previous", folders, PLAYER_PREVIOUS, 50, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.folder);
        Select({});
        Player().SetItem(L"", -7, 1);
        EXPECT_EQ(c.result, List().PlayAdjacentTrack(c.direction, L"", c.from));
        EXPECT_EQ(c.chosen, Ctrl().GetNextItem(-1, LVNI_SELECTED));
        EXPECT_EQ(c.result ? c.playerRow : -7, Player().m_item.row);
        EXPECT_EQ(c.result ? 0 : 1, Player().m_item.pane);
        if (c.result && c.chosen < Ctrl().GetItemCount()) {
            EXPECT_EQ(std::wstring(Row(c.chosen)->szPath), Player().m_item.path);
        }
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(SourceListActionsTest, NameChangeFromThePlayerReReadsTheTitlesOfTheShownCd)
{
    // The media player's names of the CD in R:, which has no CD-Text.
    auto player = [](std::vector<const wchar_t*> names) {
        fakewmp::Script script;
        for (const wchar_t* n : names) script.drives[L'R'].push_back({n, std::wstring(L"by ") + n, L"Album", L"Band"});
        fakewmp::Revoke();
        return fakewmp::Register(script);
    };
    ASSERT_EQ(S_OK, player({L"Alpha", L"Beta", L"Gamma"}));
    const vdrive::Disc plain = AudioCd(3);
    Start(&plain, MODE_DATA_DISC);
    win_->m_audioSettings.bUseWmp = 1;
    // Entering Audio CD mode as the user does makes the document's player.
    ASSERT_TRUE(win_->ChangeMode(MODE_AUDIO_CD));
    uidriver::Pump(0);
    // Chosen in the tree, as the refresh the name change asks for follows the tree.
    ShowInTree(L"R:\\");
    auto titles = [&] {
        std::vector<std::wstring> out;
        for (int i = 0; i < Ctrl().GetItemCount(); ++i) out.push_back(Cell(i, 1));
        return out;
    };
    ASSERT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}), titles());

    // The player now knows other names; the list keeps what it read until the player says so.
    ASSERT_EQ(S_OK, player({L"Uno", L"Dos", L"Tres"}));
    doc_->RecreateCdInfo();
    uidriver::Pump(0);
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}), titles());
    fakewmp::PostCurrentPlaylistChange(wmplcNameChange);
    uidriver::Pump(0);
    EXPECT_EQ((std::vector<std::wstring>{L"Uno", L"Dos", L"Tres"}), titles());
    EXPECT_EQ(L"by Dos", Cell(1, 3));
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << Narrow(uidriver::LastMessageBoxText());
}

// ---------------------------------------------------------------- drive rows

TEST_F(SourceListActionsTest, DriveRowsChooseTheSourceAndEjectTheirOwnDrive)
{
    Start(nullptr, MODE_DISC_BACKUP);
    ASSERT_EQ(3, Ctrl().GetItemCount());
    const int source = doc_->GetSourceDrive();
    // The other drive is a writer: R:'s letter would announce a new disc to the main window.
    int sourceRow = -1, otherRow = -1;
    for (int i = 0; i < 3; ++i) {
        const int drive = ::PathGetDriveNumberW(Row(i)->szPath) + 1;
        if (drive == source) sourceRow = i;
        else if (otherRow < 0 && drive != kR) otherRow = i;
    }
    ASSERT_GE(sourceRow, 0);
    ASSERT_GE(otherRow, 0);
    const int other = ::PathGetDriveNumberW(Row(otherRow)->szPath) + 1;

    {
        SCOPED_TRACE("clicking the current source changes nothing");
        doc_->SetImagePath(L"T:\\kept.iso");
        doc_->m_copyCtrl.m_bOwnFormat = 1;
        ResetViews();
        Click(sourceRow);
        EXPECT_EQ(source, doc_->GetSourceDrive());
        EXPECT_EQ(CString(L"T:\\kept.iso"), doc_->GetImagePath());
        EXPECT_EQ(1, doc_->m_copyCtrl.m_bOwnFormat);
        EXPECT_EQ((std::vector<int>{0, 0, 0}), ViewModes());
        EXPECT_EQ(-1, HeaderPicture());
    }
    {
        SCOPED_TRACE("clicking another drive makes it the source");
        ResetViews();
        Click(otherRow);
        EXPECT_EQ(other, doc_->GetSourceDrive());
        EXPECT_EQ(CString(), doc_->GetImagePath());
        EXPECT_EQ(0, doc_->m_copyCtrl.m_bOwnFormat);
        EXPECT_EQ((std::vector<int>{MODE_DISC_BACKUP, MODE_DISC_BACKUP, MODE_DISC_BACKUP}), ViewModes());
        // The header state: the new source holds no disc.
        EXPECT_EQ(1, HeaderPicture());
        std::string dims = "CCC";
        dims[otherRow] = '-';
        EXPECT_EQ(dims, Dimmed());
    }
    {
        SCOPED_TRACE("Set as Source Drive re-reads the current source's medium");
        // A disc arrives unseen by the document; a click on its row leaves the record stale.
        const vdrive::Disc audio = AudioCd(2);
        Device(char('A' + other - 1)).drive().Insert(audio);
        const _MEDIAINFORMATION stale = Record(*doc_, other).mediaInfo;
        Click(otherRow);
        EXPECT_EQ(0, memcmp(&stale, &Record(*doc_, other).mediaInfo, sizeof stale));
        Select({otherRow});
        ResetViews();
        List().SendMessage(WM_COMMAND, ID_SOURCE_SET_SOURCE_DRIVE);
        EXPECT_EQ(other, doc_->GetSourceDrive());
        EXPECT_NE(0, memcmp(&stale, &Record(*doc_, other).mediaInfo, sizeof stale));
        EXPECT_EQ((std::vector<int>{MODE_DISC_BACKUP, MODE_DISC_BACKUP, MODE_DISC_BACKUP}), ViewModes());
        // The header state of the disc read again: a CD's picture.
        EXPECT_EQ(3, HeaderPicture());
    }
    Picture("source_list_drive_rows");
    {
        SCOPED_TRACE("Eject opens the tray of the row's drive, also behind a record without root item");
        tagDRIVEPARAM& u = Record(*doc_, 'U' - 'A' + 1);
        ::CoTaskMemFree(u.pRootItem);
        u.pRootItem = nullptr;
        doc_->SetSourceDrive('V' - 'A' + 1);
        List().SetMode(MODE_DISC_TO_IMAGE);
        ASSERT_EQ(2, Ctrl().GetItemCount());
        int vRow = -1;
        for (int i = 0; i < Ctrl().GetItemCount(); ++i)
            if (lstrcmpiW(Row(i)->szPath, L"V:\\") == 0) vRow = i;
        ASSERT_GE(vRow, 0);
        Select({vRow});
        List().SendMessage(WM_COMMAND, ID_EJECT_DISC);
        EXPECT_TRUE(Device('V').drive().TrayOpen());
        EXPECT_FALSE(Device('U').drive().TrayOpen());
        EXPECT_FALSE(Device('R').drive().TrayOpen());
        // The source row is shown again: V:'s, the second row behind the third record.
        EXPECT_EQ('V' - 'A' + 1, SelectedRowDrive());
    }
}

TEST_F(SourceListActionsTest, DiscInformationAndEraseOpenTheirDialogsThenShowTheSourceRow)
{
    Start(nullptr, MODE_DISC_BACKUP);
    const int v = 'V' - 'A' + 1;
    doc_->SetSourceDrive(v);
    List().SetMode(MODE_DISC_BACKUP);
    ASSERT_EQ(3, Ctrl().GetItemCount());
    struct Case {
        const char* name;
        UINT command;
        UINT dialog;
    } cases[] = {{"Disc Information", ID_DISC_INFO, IDD_DISC_INFO}, {"Erase Disc", ID_ERASE_DISC, IDD_ERASE_DISC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select({RowOfDrive('R')});
        DialogScript cancel([](HWND dlg) { uidriver::Command(dlg, IDCANCEL); }, c.dialog);
        List().SendMessage(WM_COMMAND, c.command);
        EXPECT_TRUE(cancel.ran);
        EXPECT_EQ(v, doc_->GetSourceDrive());
        EXPECT_EQ(v, SelectedRowDrive());
        EXPECT_FALSE(Device('V').drive().TrayOpen());
    }
    // Outside the copy modes the list leaves both to the main window's own menu.
    ASSERT_TRUE(win_->SetMode(MODE_DATA_DISC));
    DialogScript none([](HWND dlg) { uidriver::Command(dlg, IDCANCEL); }, IDD_DISC_INFO);
    List().SendMessage(WM_COMMAND, ID_DISC_INFO);
    EXPECT_FALSE(none.ran);
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << Narrow(uidriver::LastMessageBoxText());
}

// ---------------------------------------------------------------- menus and commands

TEST_F(SourceListActionsTest, ContextMenusByModeHitAndSelection)
{
    Start(nullptr, MODE_DISC_BACKUP);
    const std::wstring dir = FreshFolder(L"actions_menus");
    ::CreateDirectoryW((dir + L"\\a_dir").c_str(), nullptr);
    ::CreateDirectoryW((dir + L"\\b_dir").c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), (dir + L"\\tone.wav").c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(dir + L"\\disc.iso", std::vector<uint8_t>(2048)));
    win_->m_bSourceTreeShown = TRUE;
    const std::string view = "[10012c 10014 10015 - 10016c 10022]", arrange = "[10072c 10073 10074 10075] 10067";
    const std::string list = view + " - " + arrange;
    struct Case {
        const char* name;
        int mode;
        const wchar_t* context;               // nullptr: empty space
        std::vector<const wchar_t*> selected;
        std::string menu;
    } cases[] = {
        {"disc mode, empty space: no menu", MODE_DISC_BACKUP, nullptr, {}, "none"},
        {"disc mode, a drive row", MODE_DISC_BACKUP, L"", {}, "10024 10026 10025 - 10058"},
        {"Audio CD, empty space", MODE_AUDIO_CD, nullptr, {}, list},
        {"Audio CD, a file", MODE_AUDIO_CD, L"tone.wav", {L"tone.wav"}, "10070 - 10036g - " + list},
        {"Audio CD, two folders", MODE_AUDIO_CD, L"a_dir", {L"a_dir", L"b_dir"}, "10070g - 10036 - " + list},
        {"Audio CD, a folder and a file", MODE_AUDIO_CD, L"a_dir", {L"a_dir", L"tone.wav"}, "10070 - 10036 - " + list},
        {"Data, empty space", MODE_DATA_DISC, nullptr, {}, list},
        {"Data, a file", MODE_DATA_DISC, L"disc.iso", {L"disc.iso"}, "10069 - 10036g - " + list},
        {"Data, a folder", MODE_DATA_DISC, L"b_dir", {L"b_dir"}, "10069 - 10036 - " + list},
        {"Image to Disc: nothing to add", MODE_IMAGE_TO_DISC, L"a_dir", {L"a_dir"}, "10036 - " + list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (List().GetMode() != c.mode) {
            ASSERT_TRUE(win_->SetMode(c.mode));
        }
        if (c.mode != MODE_DISC_BACKUP) {
            List().SetViewStyle(0);
            Show(dir);
        }
        std::vector<int> rows;
        for (const wchar_t* s : c.selected) rows.push_back(RowOf(s));
        Select(rows);
        EXPECT_EQ(c.menu, ContextMenu(c.context ? (c.mode == MODE_DISC_BACKUP ? 0 : RowOf(c.context)) : -1));
    }
    // The check marks follow the view style, the sort column and the tree.
    List().SetViewStyle(3);
    List().SendMessage(WM_COMMAND, ID_SOURCE_SORT_SIZE);
    win_->m_bSourceTreeShown = FALSE;
    EXPECT_EQ("[10012 10014c 10015 - 10016 10022] - [10072 10073c 10074 10075] 10067", ContextMenu(-1));
}

TEST_F(SourceListActionsTest, AddCommandsPutTheSelectionOnTheDataDiscAndTheAudioList)
{
    const vdrive::Disc mixed = MixedCd({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    Start(&mixed, MODE_DATA_DISC);
    const std::wstring dir = FreshFolder(L"actions_add");
    ::CreateDirectoryW((dir + L"\\inner").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(dir + L"\\inner\\deep.txt", std::vector<uint8_t>(10, 'x')));
    ASSERT_TRUE(WriteBytes(dir + L"\\one.txt", std::vector<uint8_t>(10, 'x')));
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), (dir + L"\\tone.wav").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), (dir + L"\\tune.wav").c_str(), FALSE));

    // Data: the selected folder (with what it holds) and file, nothing else.
    Show(dir);
    Select({RowOf(L"inner"), RowOf(L"one.txt")});
    List().SetFocus();
    ASSERT_EQ(FOCUS_SOURCE_LIST, win_->m_nFocusView);
    List().SendMessage(WM_COMMAND, ID_SOURCE_ADD_ITEMS);
    uidriver::Pump(0);
    EXPECT_EQ((std::vector<std::wstring>{L"inner/", L"inner/deep.txt", L"one.txt"}), DataDiscNames(*doc_));

    // Audio: the selected sound files; a selected folder is passed over.
    ASSERT_TRUE(win_->SetMode(MODE_AUDIO_CD));
    Show(dir);
    Select({RowOf(L"inner"), RowOf(L"tone.wav"), RowOf(L"tune.wav")});
    List().SetFocus();
    List().SendMessage(WM_COMMAND, ID_SOURCE_ADD_AUDIO);
    uidriver::Pump(0);
    EXPECT_EQ((std::vector<std::wstring>{dir + L"\\tone.wav", dir + L"\\tune.wav"}), AudioPaths());

    // A CD track goes in ripped from its own disc track: row 3 is disc track 4 of the mixed CD.
    Show(L"R:\\");
    ASSERT_EQ(9, Ctrl().GetItemCount());
    Select({2});
    List().SetFocus();
    List().SendMessage(WM_COMMAND, ID_SOURCE_ADD_AUDIO);
    uidriver::Pump(0);
    const std::vector<std::wstring> paths = AudioPaths();
    ASSERT_EQ(3u, paths.size());
    EXPECT_EQ(dir + L"\\tone.wav", paths[0]);
    EXPECT_EQ(dir + L"\\tune.wav", paths[1]);
    EXPECT_EQ(temp_ + L"\\", paths[2].substr(0, temp_.size() + 1));
    _TRACKINFORMATION track = {};
    ASSERT_NE(0, doc_->GetTrackInformation(kR, 4, &track));
    EXPECT_EQ(44 + uint64_t(track.Length) * 2352, (uint64_t)ReadBytes(paths[2]).size());
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << Narrow(uidriver::LastMessageBoxText());
}

TEST_F(SourceListActionsTest, RowCommandsOpenFoldersAndReachTheMainWindow)
{
    Start(nullptr, MODE_DATA_DISC);
    const std::wstring dir = FreshFolder(L"actions_commands");
    ::CreateDirectoryW((dir + L"\\inner").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(dir + L"\\inner\\deep.txt", std::vector<uint8_t>(10, 'x')));
    ASSERT_TRUE(WriteBytes(dir + L"\\one.txt", std::vector<uint8_t>(10, 'x')));
    ASSERT_TRUE(WriteBytes(dir + L"\\two.txt", std::vector<uint8_t>(20, 'y')));
    ShowInTree(dir);
    ASSERT_EQ(3, Ctrl().GetItemCount());
    List().SetFocus();

    // A double-click on a folder opens it through the tree.
    Select({});
    DoubleClick(RowOf(L"inner"));
    ASSERT_EQ(1, Ctrl().GetItemCount());
    EXPECT_STREQ(L"deep.txt", ::PathFindFileNameW(Row(0)->szPath));
    CSourceTreeView& tree = *static_cast<CSourceTreeView*>(win_->GetPane(PANE_SOURCE_TREE));
    WCHAR selected[MAX_PATH] = L"";
    ::SHGetPathFromIDListW(tree.GetItemIdList(tree.GetTreeCtrl().GetSelectedItem()), selected);
    EXPECT_EQ(dir + L"\\inner", selected);

    // Up Folder and Open folder from the context row.
    List().SendMessage(WM_COMMAND, ID_SOURCE_UP_FOLDER);
    uidriver::Pump(0);
    ASSERT_EQ(3, Ctrl().GetItemCount());
    ContextMenu(RowOf(L"inner"));
    List().SendMessage(WM_COMMAND, ID_SOURCE_OPEN_FOLDER);
    uidriver::Pump(0);
    ASSERT_EQ(1, Ctrl().GetItemCount());
    List().SendMessage(WM_COMMAND, ID_SOURCE_UP_FOLDER);
    uidriver::Pump(0);
    // A file as context row opens nothing.
    ContextMenu(RowOf(L"one.txt"));
    List().SendMessage(WM_COMMAND, ID_SOURCE_OPEN_FOLDER);
    EXPECT_EQ(3, Ctrl().GetItemCount());

    // The view commands are the main window's.
    struct Style {
        UINT command;
        DWORD style;
    } styles[] = {{ID_SOURCE_VIEW_DETAILS, LVS_REPORT}, {ID_SOURCE_VIEW_LIST, LVS_LIST},
                  {ID_SOURCE_VIEW_SMALLICONS, LVS_SMALLICON}, {ID_SOURCE_VIEW_ICONS, LVS_ICON}};
    for (const Style& s : styles) {
        List().SendMessage(WM_COMMAND, s.command);
        EXPECT_EQ(s.style, List().GetStyle() & LVS_TYPEMASK) << s.command;
    }
    const BOOL shown = win_->m_bSourceTreeShown;
    List().SendMessage(WM_COMMAND, ID_SOURCE_SHOW_TREE);
    EXPECT_EQ(!shown, win_->m_bSourceTreeShown);
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << Narrow(uidriver::LastMessageBoxText());
}

}  // namespace
