// The preview player's parts on their own owner window: the CD player through the real winmm
// and the rig's MCI CD-audio driver on a virtual disc, the mixer's mute by Windows version, and
// the file player's graph (durations, the Windows Media path, volume mute, the window's end).
#include "kelvas_fixture.h"

#include "fakecda/vdrive_link.h"
#include "frame/frame_defs.h"
#include "jobs/music_player.h"
#include "player_rig.h"
#include "resource.h"
#include "shell/os_version.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"

#include <mmsystem.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdrive::CdDisc;
using vdrive::TrackMode;

// The tool bar's part as the player sees it: receives the timers, MCI's notices and the CD
// player's stop message, and holds the slider.
class COwner : public CWnd {
public:
    // Counts the player's own stop messages. A disc taken out raises it by one, while Stop and
    // Shutdown, which the owner asks for itself, must leave it at 0.
    int stopped = 0;
    // Keeps the wParam of each MM_MCINOTIFY in order of arrival. Tests wait until it is no longer
    // empty, so it has to be cleared before a second play on the same owner.
    std::vector<WPARAM> notices;
    CSliderCtrl slider;

    COwner()
    {
        CreateEx(0, AfxRegisterWndClass(0), L"player owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 40, nullptr, nullptr);
        slider.Create(WS_CHILD | WS_VISIBLE | TBS_BOTH | TBS_NOTICKS, CRect(0, 5, 200, 23), this, 1165);
        // The range 0 to 10000 makes a slider position a hundredth of a per cent: 5000 is half of
        // the track and 9700 is 97 per cent.
        slider.SetRange(0, 10000, TRUE);
    }
    ~COwner() override
    {
        // The rig may have destroyed the window already, hence the check. Doing it here ends the
        // window while the WindowProc override and the slider member still exist.
        if (m_hWnd) DestroyWindow();
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == UWM_CDPLAY_STOPPED) ++stopped;
        if (message == MM_MCINOTIFY) notices.push_back(wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// R: holds a virtual CD behind the rig's MCI driver; the version record is the test's.
class CdRig {
public:
    // The speed goes to the driver's bind call. Tests that wait for a track's end pass 50 or 200,
    // and those that compare exact positions while a track plays pass 0. The default version 6.1
    // is Windows 7.
    explicit CdRig(const vdrive::Disc& disc, uint32_t speed, DWORD major = 6, DWORD minor = 1)
        : version_(major, minor)
    {
        // The members are already built here, so the player is constructed before this version
        // record is in force but makes its first Play under it.
        SetOsVersionSource(&version_);
        drive = system.AddDrive('R', vdrive::DriveConfig::CdRom());
        drive->Insert(disc);
        module_ = ::LoadLibraryW(FAKECDA_PATH);
        if (module_) {
            // The address is copied byte by byte because FARPROC and the bind function's type are
            // unrelated pointer types. A missing export gives null here, and Bound() then reports
            // false.
            FARPROC proc = ::GetProcAddress(module_, FAKECDA_BIND);
            memcpy(&bind_, &proc, sizeof bind_);
        }
        // The driver receives the address of the system member, so the binding must be undone
        // before that member is destroyed. The destructor does this by binding null.
        if (bind_) bind_(&fakecda::ToVirtualDrive, &system, speed);
    }
    ~CdRig()
    {
        // As the tool bar's end: the device closed before the driver is let go.
        player.Shutdown(&owner, &owner.slider);
        // The window has to outlast Shutdown, which is handed the owner and its slider. After this
        // call the owner's own destructor finds no handle and leaves the window alone.
        owner.DestroyWindow();
        if (bind_) bind_(nullptr, nullptr, 1);
        if (module_) ::FreeLibrary(module_);
        // The source points at a member of this rig and would dangle after it, so it is withdrawn
        // here.
        SetOsVersionSource(nullptr);
    }
    // False when the driver library did not load or lacks the export. Without a binding the driver
    // is not connected to the virtual disc, so a test would say nothing about the player.
    bool Bound() const { return bind_ != nullptr; }
    // Asks the device that the player itself holds open, so it works only between a play and the
    // close. On an MCI error it returns ~0u, which matches no position or mode the tests expect.
    DWORD Status(DWORD item)
    {
        MCI_STATUS_PARMS st{};
        st.dwItem = item;
        if (::mciSendCommandW(player.m_cdPlayer.Device(), MCI_STATUS, MCI_STATUS_ITEM, (DWORD_PTR)&st)) return ~0u;
        return (DWORD)st.dwReturn;
    }
    // The tool bar's Play for the row's track of R:.
    void PlayRow(int row)
    {
        // Rows count from 0 and tracks from 1: row 0 becomes R:\Track01.cda, which is 14
        // characters and fits the buffer with its terminator.
        wchar_t path[32];
        swprintf(path, 32, L"R:\\Track%02d.cda", row + 1);
        // The last argument tells a CD track (1) from a file (0); the file tests pass 0.
        player.SetItem(path, row, 1);
        player.m_item.cdTrack = 1;
        player.Play(&owner, &owner.slider);
    }

    // Declared first so that it is destroyed last, after the player and the owner that work on its
    // drive.
    vdrive::VirtualSystem system{true, true};
    // Kept so that a test can take the disc out in the middle of a play.
    std::shared_ptr<vdrive::VirtualDrive> drive;
    COwner owner;
    CMusicPlayer player;

private:
    CFixedVersion version_;
    HMODULE module_ = nullptr;
    FakeCdaBindFn bind_ = nullptr;
};

// Turns a frame count from the start of the track into MCI's track, minute, second and frame. A
// second has 75 frames and a minute 4500, so 3825 frames give 0 minutes, 51 seconds and 0 frames.
DWORD TmsfAt(DWORD track, ULONGLONG frames)
{
    return MCI_MAKE_TMSF(track, (BYTE)(frames / 4500), (BYTE)(frames / 75 % 60), (BYTE)(frames % 75));
}

// What the boxes said, for a failure's message.
std::string BoxTexts()
{
    std::string all;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes()) {
        all += std::to_string(b.stringId) + ": ";
        // The message is a narrow string, so a character beyond ASCII is shown as a question mark.
        for (wchar_t c : b.text) all += c < 128 ? (char)c : '?';
        all += "\n";
    }
    return all;
}

// Five tracks of two seconds, the third a data track.
vdrive::Disc FiveTracks()
{
    // At 75 frames a second, 150 frames are two seconds.
    return CdDisc::Rom().Audio(150).Audio(150).Data(TrackMode::Mode1, 300).Audio(150).Audio(150).Closed();
}


// One rig serves all the rows, so every play after the first also shows that a device closed by
// Stop can be opened again. The expected length is 300 frames for a track with a successor, its
// own 150 and the 150 of the pause that follows, and 150 for the last.
TEST_F(KelvasTest, CdPlayerPlaysATrackToTheNextTrackOrTheDiscEnd)
{
    // Built before the rig and therefore destroyed after it, once the rig's destructor has shut
    // the player down.
    playerrig::MasterMuteKeeper keepMute;
    CdRig rig(FiveTracks(), 50);
    ASSERT_TRUE(rig.Bound());
    struct Row {
        // The zero-based row. Row 2 is left out because it is the data track, which has its own
        // test; row 1 covers an audio track that ends where the data track begins.
        int row;
        DWORD endTrack;  // the track the play stops at the start of; 0: the end of the disc
    } rows[] = {{0, 2}, {1, 3}, {3, 5}, {4, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        // Without this the notice of the previous row would end the wait below at once.
        rig.owner.notices.clear();
        rig.PlayRow(r.row);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        EXPECT_TRUE(rig.player.m_cdPlayer.IsOpen());
        EXPECT_NE(0u, rig.player.m_cdPlayer.PositionTimer());
        EXPECT_TRUE(::IsWindowEnabled(rig.owner.slider.m_hWnd));
        // A track runs to the next one's start, its pause included.
        EXPECT_EQ(r.endTrack == 0 ? 150u : 300u, rig.player.m_cdPlayer.TrackLength());
        ASSERT_TRUE(uidriver::WaitUntil([&] { return !rig.owner.notices.empty(); }, 15000, "the end of the track"));
        // Comparing the whole vector demands a single notice as well as a successful one, so an
        // extra aborted or superseded notice fails here.
        EXPECT_EQ(std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL}, rig.owner.notices);
        if (r.endTrack) {
            EXPECT_EQ(MCI_MAKE_TMSF(r.endTrack, 0, 0, 0), rig.Status(MCI_STATUS_POSITION));
        } else {
            // The last track has no next start to stop at. The position stays in track 5 at two
            // seconds, the full length of its 150 frames.
            EXPECT_EQ(MCI_MAKE_TMSF(5, 0, 2, 0), rig.Status(MCI_STATUS_POSITION));
        }
        // The tool bar's answer to the notice: the device is stopped, rewound and closed.
        rig.player.Stop(&rig.owner, &rig.owner.slider);
        EXPECT_EQ(PLAYSTATE_STOPPED, rig.player.m_item.playState);
        EXPECT_FALSE(rig.player.m_cdPlayer.IsOpen());
        EXPECT_EQ(0u, rig.player.m_cdPlayer.PositionTimer());
        // The owner asked for this stop itself, so it must not be told of it by a message.
        EXPECT_EQ(0, rig.owner.stopped);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
}

TEST_F(KelvasTest, CdPlayerRefusesDataTracksAndMissingDiscs)
{
    playerrig::MasterMuteKeeper keepMute;
    CdRig rig(FiveTracks(), 0);
    ASSERT_TRUE(rig.Bound());
    {
        SCOPED_TRACE("the data track: its box, closed without a notice");
        // Row 2 is track 3, the data track.
        rig.PlayRow(2);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size()) << BoxTexts();
        EXPECT_EQ((UINT)IDS_MSG_15256, boxes[0].stringId);
        EXPECT_EQ(L"Error", boxes[0].caption);
        EXPECT_EQ(rig.owner.m_hWnd, boxes[0].owner);
        EXPECT_EQ(PLAYSTATE_STOPPED, rig.player.m_item.playState);
        EXPECT_FALSE(rig.player.m_cdPlayer.IsOpen());
        EXPECT_EQ(0, rig.owner.stopped);
    }
    {
        SCOPED_TRACE("no disc: the open fails with its report and a notice");
        // The box of the first block is already in the log. Setting the seams up again starts a
        // new log, so the count below covers this block alone.
        uidriver::EnableSeams();
        rig.drive->RemoveDisc();
        // Row 0 is an audio track that plays when the disc is in, which leaves the missing disc as
        // the reason for the failure.
        rig.PlayRow(0);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size()) << BoxTexts();
        // The text is searched and not compared as a whole, because the box also carries an error
        // code.
        EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"Failed to play back this audio track."));
        EXPECT_NE(std::wstring::npos, boxes[0].text.find(L" 25"));  // the player's file in the error code
        EXPECT_EQ(PLAYSTATE_STOPPED, rig.player.m_item.playState);
        EXPECT_FALSE(rig.player.m_cdPlayer.IsOpen());
    }
}

// Calls OnTimer directly, so the result depends on the number of ticks and not on the real timer's
// pace.
TEST_F(KelvasTest, CdPlayerNoticesADiscTakenOutWithinTwoTicks)
{
    playerrig::MasterMuteKeeper keepMute;
    struct Row {
        const char* name;
        DWORD major;
    } rows[] = {{"XP", 5}, {"7", 6}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new rig for each version gives an owner whose stop count starts at 0 and a drive with
        // its disc back in.
        CdRig rig(FiveTracks(), 0, r.major, 1);
        ASSERT_TRUE(rig.Bound());
        rig.player.m_item.mute = 0;
        rig.PlayRow(0);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        // A tick with the disc still in must leave the device open; otherwise the close below
        // would prove nothing about the removal.
        rig.player.OnTimer(&rig.owner, &rig.owner.slider);
        EXPECT_TRUE(rig.player.m_cdPlayer.IsOpen());
        rig.drive->RemoveDisc();
        // Up to two ticks are allowed for the notice. The loop ends as soon as the device is
        // closed, so no tick reaches a player that has already stopped.
        for (int tick = 0; tick < 2 && rig.player.m_cdPlayer.IsOpen(); ++tick) rig.player.OnTimer(&rig.owner, &rig.owner.slider);
        EXPECT_FALSE(rig.player.m_cdPlayer.IsOpen());
        // Here the player stops of its own accord, so the owner must hear of it, and just once.
        EXPECT_EQ(1, rig.owner.stopped);
        EXPECT_EQ(0u, rig.player.m_cdPlayer.PositionTimer());
    }
}

TEST_F(KelvasTest, CdPlayerSeeksWhilePausedAndInALongTrack)
{
    playerrig::MasterMuteKeeper keepMute;
    {
        SCOPED_TRACE("paused: the stored place moves and the play resumes there");
        // The first track lasts 7500 frames plus the 150 of the next track's pause, 7650 in all.
        // At speed 0 the positions can be compared exactly.
        CdRig rig(CdDisc::Rom().Audio(7500).Audio(150).Closed(), 0);
        ASSERT_TRUE(rig.Bound());
        rig.PlayRow(0);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        rig.player.Pause(&rig.owner);
        ASSERT_EQ(PLAYSTATE_PAUSED, rig.player.m_item.playState);
        rig.owner.slider.SetPos(5000);
        // A drag arrives as scroll codes: TB_THUMBTRACK while the thumb moves and SB_ENDSCROLL
        // when it is let go.
        rig.player.OnSeek(&rig.owner, TB_THUMBTRACK, &rig.owner.slider);
        rig.player.OnSeek(&rig.owner, SB_ENDSCROLL, &rig.owner.slider);
        // Half of 7650 is 3825 frames, which is 51 seconds into track 1.
        const DWORD half = TmsfAt(1, rig.player.m_cdPlayer.TrackLength() / 2);
        EXPECT_EQ(half, rig.player.m_cdPlayer.Position());
        // The paused state is the player's own. The device itself reads as stopped, and the place
        // to resume from is held in Position(), which is why a seek can move it without starting
        // the play.
        EXPECT_EQ((DWORD)MCI_MODE_STOP, rig.Status(MCI_STATUS_MODE));
        EXPECT_EQ(PLAYSTATE_PAUSED, rig.player.m_item.playState);
        rig.player.Resume(&rig.owner);
        EXPECT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        EXPECT_EQ((DWORD)MCI_MODE_PLAY, rig.Status(MCI_STATUS_MODE));
        EXPECT_EQ(half, rig.Status(MCI_STATUS_POSITION));
        // The timer shows the place: half way.
        rig.player.OnTimer(&rig.owner, &rig.owner.slider);
        // The way back from frames to slider: 3825 of 7650 frames is 5000 of 10000.
        EXPECT_EQ(5000, rig.owner.slider.GetPos());
    }
    {
        SCOPED_TRACE("a drag while playing plays on from the new place");
        CdRig rig(CdDisc::Rom().Audio(7500).Audio(150).Closed(), 0);
        rig.PlayRow(0);
        rig.owner.slider.SetPos(2000);
        rig.player.OnSeek(&rig.owner, TB_THUMBTRACK, &rig.owner.slider);
        // The first thumb move silences the device, and the play goes on only when the scroll
        // ends.
        EXPECT_EQ((DWORD)MCI_MODE_STOP, rig.Status(MCI_STATUS_MODE));
        rig.player.OnSeek(&rig.owner, SB_ENDSCROLL, &rig.owner.slider);
        EXPECT_EQ((DWORD)MCI_MODE_PLAY, rig.Status(MCI_STATUS_MODE));
        // Position 2000 is a fifth of the range: 7650 / 5 = 1530 frames, or 20 seconds and 30
        // frames.
        EXPECT_EQ(TmsfAt(1, rig.player.m_cdPlayer.TrackLength() / 5), rig.Status(MCI_STATUS_POSITION));
        EXPECT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
    }
    {
        SCOPED_TRACE("a 99-minute track: 97 per cent is 96:01:60");
        // 445350 frames of audio and the 150 of the pause make 445500, exactly 99 minutes.
        CdRig rig(CdDisc::Rom().Audio(99 * 4500 - 150).Audio(150).Closed(), 0);
        rig.PlayRow(0);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        EXPECT_EQ(99u * 4500, rig.player.m_cdPlayer.TrackLength());
        rig.owner.slider.SetPos(9700);
        // No thumb move comes first here, so the end of the scroll must take the slider's position
        // by itself.
        rig.player.OnSeek(&rig.owner, SB_ENDSCROLL, &rig.owner.slider);
        // 97 per cent of 445500 is 432135 frames: 96 minutes take 432000, and the remaining 135
        // are 1 second and 60 frames. The product 445500 * 9700 is 4321350000, beyond 32 bits, so
        // the arithmetic must be wider or the place would wrap.
        EXPECT_EQ(MCI_MAKE_TMSF(1, 96, 1, 60), rig.player.m_cdPlayer.Position());
        EXPECT_EQ(MCI_MAKE_TMSF(1, 96, 1, 60), rig.Status(MCI_STATUS_POSITION));
        rig.player.OnTimer(&rig.owner, &rig.owner.slider);
        // The way back has the same large product, 432135 * 10000, and must give the exact slider
        // position again.
        EXPECT_EQ(9700, rig.owner.slider.GetPos());
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
}

TEST_F(KelvasTest, PlayerMutesThroughTheMixerOrTheGraphByVersion)
{
    // Declared first so that COM outlives the rigs and the graphs their players hold.
    playerrig::ComScope com;
    playerrig::MasterMuteKeeper keepMute;
    const std::wstring file = playerrig::SilentWav(L"player_mute.wav", 120);
    ASSERT_FALSE(file.empty());
    {
        SCOPED_TRACE("7: the master mute, for files and CD tracks");
        // A known start: a master mute of 1 further down can then come only from the player.
        ASSERT_TRUE(playerrig::SetMasterMute(0));
        CdRig rig(FiveTracks(), 0, 6, 1);
        rig.player.SetItem(file.c_str(), 0, 0);
        // Set before Play, which has to apply a mute chosen while nothing was playing.
        rig.player.m_item.mute = 1;
        rig.player.Play(&rig.owner, &rig.owner.slider);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        EXPECT_EQ(1, playerrig::MasterMute());
        // DirectShow volumes run from -10000 to 0, so the starting 1 shows that the call really
        // wrote a value.
        long volume = 1;
        ASSERT_EQ(S_OK, rig.player.m_directShow.m_pBA->get_Volume(&volume));
        // 0 is full volume: with the master muted, the graph's own volume stays untouched.
        EXPECT_EQ(0, volume);
        rig.player.ToggleMute(&rig.owner);
        EXPECT_EQ(0, playerrig::MasterMute());
        rig.player.Stop(&rig.owner, &rig.owner.slider);
        rig.PlayRow(0);
        rig.player.ToggleMute(&rig.owner);
        EXPECT_EQ(1, playerrig::MasterMute());
        EXPECT_EQ(1, rig.player.m_cdPlayer.GetMute(&rig.owner));
        EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
        // The rig's destructor calls Shutdown again, so the player has to accept a second call
        // after everything has been let go.
        rig.player.Shutdown(&rig.owner, &rig.owner.slider);
    }
    {
        SCOPED_TRACE("XP: files by the graph's volume; the CD line is missing");
        ASSERT_TRUE(playerrig::SetMasterMute(0));
        CdRig rig(FiveTracks(), 0, 5, 1);
        rig.player.SetItem(file.c_str(), 0, 0);
        rig.player.m_item.mute = 1;
        rig.player.Play(&rig.owner, &rig.owner.slider);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        long volume = 0;
        ASSERT_EQ(S_OK, rig.player.m_directShow.m_pBA->get_Volume(&volume));
        // -10000 is DirectShow's lowest volume, 100 dB down, which serves as the mute of a graph.
        EXPECT_EQ(-10000, volume);
        rig.player.ToggleMute(&rig.owner);
        ASSERT_EQ(S_OK, rig.player.m_directShow.m_pBA->get_Volume(&volume));
        EXPECT_EQ(0, volume);
        rig.player.ToggleMute(&rig.owner);
        ASSERT_EQ(S_OK, rig.player.m_directShow.m_pBA->get_Volume(&volume));
        EXPECT_EQ(-10000, volume);
        // Three changes of the file's mute must all have stayed inside the graph.
        EXPECT_EQ(0, playerrig::MasterMute());
        // Play asked the mixer for the CD line once: one box.
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size()) << BoxTexts();
        EXPECT_EQ((UINT)IDS_MSG_15260, boxes[0].stringId);
        // Starts a new log, so that the boxes below belong to the CD track alone.
        uidriver::EnableSeams();
        rig.player.Stop(&rig.owner, &rig.owner.slider);
        rig.PlayRow(0);
        ASSERT_EQ(PLAYSTATE_PLAYING, rig.player.m_item.playState);
        rig.player.ToggleMute(&rig.owner);
        boxes = uidriver::MessageBoxes();
        ASSERT_FALSE(boxes.empty());
        // The number of boxes is left open here; what counts is that each one reports the missing
        // CD line.
        for (const uidriver::ShownBox& b : boxes) EXPECT_EQ((UINT)IDS_MSG_15260, b.stringId);
        EXPECT_EQ(0, playerrig::MasterMute());
        rig.player.Shutdown(&rig.owner, &rig.owner.slider);
    }
}

// Threads of this process.
int ThreadCount()
{
    // A thread snapshot covers the whole system whatever process id is passed, so the loop below
    // has to pick out this process's threads by their owner.
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t{};
    // Thread32First fails unless the size is filled in first.
    t.dwSize = sizeof t;
    int n = 0;
    for (BOOL ok = ::Thread32First(snap, &t); ok; ok = ::Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snap);
    return n;
}

// Memory committed to this process alone, the figure that grows when objects are leaked. The
// extended structure goes through a pointer to the basic one, and its size tells the call which of
// them it is.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
    return m.PrivateUsage;
}

TEST_F(KelvasTest, PreviewGraphDurationsMatchFfprobeAndFailuresLetTheGraphGo)
{
    playerrig::ComScope com;
    FILE* table = _wfopen(playerrig::AudioFile(L"fixtures.tsv").c_str(), L"r");
    ASSERT_NE(nullptr, table) << "the audio rig's fixtures";
    char line[512];
    int files = 0;
    double spentMs = 0;
    ASSERT_NE(nullptr, fgets(line, sizeof line, table));  // the heading
    while (fgets(line, sizeof line, table)) {
        char name[128] = {};
        double seconds = 0;
        // Reads the name up to the first tab and the seconds after it, and ignores the rest. The
        // limit of 127 leaves room for the terminator in name, and a line without both values is
        // skipped.
        if (sscanf(line, "%127[^\t]\t%lf", name, &seconds) != 2) continue;
        SCOPED_TRACE(name);
        // Widens byte by byte, which is right only for ASCII file names.
        std::wstring wname(name, name + strlen(name));
        LONGLONG duration = 0;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, CMyDirectShow::GetPlaybackTime(&duration, playerrig::AudioFile(wname).c_str()));
        spentMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Durations come in units of 100 ns, so dividing by 10000 gives milliseconds: one second
        // is 10000000 and becomes 1000. Up to 50 ms of difference is accepted.
        EXPECT_NEAR(seconds * 1000.0, duration / 10000.0, 50.0);
        ++files;
    }
    fclose(table);
    // A table that is empty or cut short would otherwise pass without a check, and the average
    // below would divide by zero.
    ASSERT_GE(files, 10);
    printf("GetPlaybackTime: %.1f ms per file over %d files\n", spentMs / files, files);

    struct Bad {
        const char* name;
        std::wstring path;
    } bad[] = {
        {"an empty WAV", playerrig::AudioFile(L"empty.wav")},
        {"no such file", playerrig::AudioFile(L"missing.wav")},
        {"an empty path", L""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // A recognisable value: a failed probe must leave the caller's variable as it was.
        LONGLONG duration = 12345;
        EXPECT_TRUE(FAILED(CMyDirectShow::GetPlaybackTime(&duration, b.path.c_str())));
        EXPECT_EQ(12345, duration);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
    LONGLONG duration = 0;
    EXPECT_EQ(E_POINTER, CMyDirectShow::GetPlaybackTime(nullptr, L"x.wav"));
    EXPECT_EQ(E_POINTER, CMyDirectShow::GetPlaybackTime(&duration, nullptr));
    // A null argument is a caller's mistake and is reported with a box, one for each of the two
    // calls. The unplayable files above fail silently.
    EXPECT_EQ(2u, uidriver::MessageBoxes().size());

    // The lists probe every audio file of a folder: failing probes must not pile up graphs.
    const std::wstring unplayable = playerrig::AudioFile(L"empty.wav");
    for (int i = 0; i < 5; ++i) CMyDirectShow::GetPlaybackTime(&duration, unplayable.c_str());
    // Measured after five probes, so that libraries and worker threads loaded once are already in
    // the baseline.
    const int threads = ThreadCount();
    const SIZE_T bytes = PrivateBytes();
    for (int i = 0; i < 200; ++i) CMyDirectShow::GetPlaybackTime(&duration, unplayable.c_str());
    // One thread leaked by each probe would add 200; the slack of two allows for threads that come
    // and go by themselves.
    EXPECT_LE(ThreadCount(), threads + 2);
    // SIZE_T is unsigned, so a process that shrank would yield a huge difference; this case counts
    // as 0.
    const SIZE_T grown = PrivateBytes() > bytes ? PrivateBytes() - bytes : 0;
    printf("200 failing probes: threads %d -> %d, private bytes grew by %lu KiB\n", threads, ThreadCount(),
           (unsigned long)(grown / 1024));
    // 4 MiB over 200 probes allows about 20 KiB for each.
    EXPECT_LT(grown, (SIZE_T)4 * 1024 * 1024);
}

TEST_F(KelvasTest, PreviewGraphTakesWindowsMediaPathsThroughTheAsfReader)
{
    // The extension counts wherever it stands in the path and in either case, so a folder named
    // a.wma or a name such as song.wma.mp3 also matches. A plain .wm does not.
    struct Name {
        const wchar_t* path;
        BOOL wm;
    } names[] = {
        {L"C:\\a\\x.WMA", TRUE}, {L"x.asf", TRUE}, {L"x.wmv", TRUE}, {L"a.wma\\b.mp3", TRUE},
        {L"song.wma.mp3", TRUE}, {L"x.mp3", FALSE}, {L"x.wm", FALSE},
    };
    for (const Name& n : names) EXPECT_EQ(n.wm, CMyDirectShow::IsWindowsMediaFile(n.path)) << n.path;
    // Only the first 260 characters count.
    std::wstring longName(260, L'x');
    // The extension starts right after the 260 characters that are looked at, so it goes unseen.
    EXPECT_FALSE(CMyDirectShow::IsWindowsMediaFile((longName + L".wma").c_str()));

    playerrig::ComScope com;
    COwner owner;
    const std::wstring folder = uidriver::WorkDir() + L"\\a.wma";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring mp3InWmaFolder = folder + L"\\b.mp3";
    // FALSE lets the copy replace one that is already there.
    ASSERT_TRUE(::CopyFileW(playerrig::AudioFile(L"cbr_id3v23.mp3").c_str(), mp3InWmaFolder.c_str(), FALSE));
    struct Row {
        const char* name;
        std::wstring path;
        bool asf;
    } rows[] = {
        {"WMA", playerrig::AudioFile(L"tone_wmav2.wma"), true},
        {"MP3 in a folder named .wma", mp3InWmaFolder, true},
        {"MP3", playerrig::AudioFile(L"cbr_id3v23.mp3"), false},
        {"WAV", playerrig::AudioFile(L"tone_44k16s.wav"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row has its own graph, taken through its whole life: create, prepare, set up the
        // slider, release.
        CMyDirectShow graph;
        int state = PLAYSTATE_STOPPED;
        ASSERT_EQ(S_OK, graph.CreateGraph());
        EXPECT_TRUE(SUCCEEDED(graph.PrepareMedia(&owner, r.path.c_str())));
        std::vector<std::wstring> filters = playerrig::FilterNames(graph.Graph());
        EXPECT_EQ(r.asf, std::find(filters.begin(), filters.end(), L"ASF Reader") != filters.end());
        // A graph that can play needs at least a source and a renderer.
        EXPECT_GE(filters.size(), 2u);
        EXPECT_EQ(S_OK, graph.InitSlider(&owner.slider));
        // The duration is in units of 100 ns, so 1e7 is one second.
        EXPECT_NEAR(1.0, graph.Duration() / 1e7, 0.1);
        EXPECT_EQ(S_OK, graph.ReleaseGraph(&owner, &state));
        EXPECT_EQ(nullptr, graph.Graph());
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
}

TEST_F(KelvasTest, PreviewPlayerFilesPlaySeekAndStopWithoutMessages)
{
    playerrig::ComScope com;
    playerrig::MasterMuteKeeper keepMute;
    // No rig is used here, so no test's version record may be in force.
    SetOsVersionSource(nullptr);
    COwner owner;
    CMusicPlayer player;
    struct Bad {
        const char* name;
        std::wstring path;
    } bad[] = {{"nothing set", L""}, {"an empty WAV", playerrig::AudioFile(L"empty.wav")}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        player.SetItem(b.path.c_str(), 0, 0);
        player.Play(&owner, &owner.slider);
        // A failed Play must leave nothing behind: no playing state, no running timer and, checked
        // after the loop, no box.
        EXPECT_EQ(PLAYSTATE_STOPPED, player.m_item.playState);
        EXPECT_EQ(0u, player.m_directShow.PositionTimer());
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();

    const std::wstring file = playerrig::SilentWav(L"player_seek.wav", 120);
    player.SetItem(file.c_str(), 0, 0);
    auto graphState = [&] {
        OAFilterState s = State_Stopped;
        // Waits up to two seconds, since a graph may still be changing its state when it is asked.
        player.m_directShow.m_pControl->GetState(2000, &s);
        return s;
    };
    auto at = [&] {
        // Stays at -1 if the position cannot be read, which then fails the lower bound below.
        LONGLONG p = -1;
        player.m_directShow.m_pSeeking->GetCurrentPosition(&p);
        return p;
    };
    struct Drag {
        const char* name;
        bool playing;
        int pos;
        OAFilterState after;
    } drags[] = {
        {"while playing", true, 2500, State_Running},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.name);
        player.Stop(&owner, &owner.slider);
        player.Play(&owner, &owner.slider);
        ASSERT_EQ(PLAYSTATE_PLAYING, player.m_item.playState);
        if (!d.playing) player.Stop(&owner, &owner.slider);
        // Two thumb moves to different places, 1250 and then 2500: the play must go on from the
        // last one.
        owner.slider.SetPos(d.pos / 2);
        player.OnSeek(&owner, TB_THUMBTRACK, &owner.slider);
        EXPECT_EQ(State_Paused, graphState());
        owner.slider.SetPos(d.pos);
        player.OnSeek(&owner, TB_THUMBTRACK, &owner.slider);
        // A running graph moves on in real time, so the position may be ahead of the seek by
        // at most the time that passed since it (a loaded machine can stall for seconds).
        const DWORD seekedAt = ::GetTickCount();
        player.OnSeek(&owner, SB_ENDSCROLL, &owner.slider);
        EXPECT_EQ(d.after, graphState());
        // The file lasts 120 seconds, or 120e7 units of 100 ns. Position 2500 is a quarter of it,
        // 30 seconds.
        const double target = 120e7 * d.pos / 10000;
        const double position = (double)at();
        // A millisecond is 10000 units of 100 ns.
        const double passed = 1e4 * (::GetTickCount() - seekedAt);
        EXPECT_GE(position, target - 1e7);
        EXPECT_LE(position, target + passed + 1e7);
        EXPECT_EQ(d.playing ? PLAYSTATE_PLAYING : PLAYSTATE_STOPPED, player.m_item.playState);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
    player.Shutdown(&owner, &owner.slider);
}

TEST_F(KelvasTest, PlayerShutdownLetsGoOfTheGraphAndTheCdInEveryState)
{
    playerrig::ComScope com;
    playerrig::MasterMuteKeeper keepMute;
    const std::wstring file = playerrig::SilentWav(L"player_shutdown.wav", 120);
    struct Row {
        const char* name;
        bool cd;
        int state;
    } rows[] = {
        {"a file playing", false, PLAYSTATE_PLAYING},
        {"a file paused", false, PLAYSTATE_PAUSED},
        {"a file stopped", false, PLAYSTATE_STOPPED},
        {"a track playing", true, PLAYSTATE_PLAYING},
        {"a track stopped after its end", true, PLAYSTATE_STOPPED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows that end stopped use a speed at which the track runs to its end within the
        // wait; the others hold the disc still.
        CdRig rig(FiveTracks(), r.state == PLAYSTATE_STOPPED ? 200 : 0);
        if (r.cd) {
            rig.PlayRow(0);
            ASSERT_TRUE(rig.player.m_cdPlayer.IsOpen());
            if (r.state == PLAYSTATE_STOPPED) {
                // Played to its end; the state was reset by the tool bar, the device kept open.
                ASSERT_TRUE(uidriver::WaitUntil([&] { return !rig.owner.notices.empty(); }, 15000, "the track's end"));
                // This leaves an open device beside a stopped state, so Shutdown must not decide
                // by the play state whether there is a device to close.
                rig.player.m_item.playState = PLAYSTATE_STOPPED;
            }
        } else {
            rig.player.SetItem(file.c_str(), 0, 0);
            rig.player.Play(&rig.owner, &rig.owner.slider);
            if (r.state == PLAYSTATE_PAUSED) rig.player.Pause(&rig.owner);
            if (r.state == PLAYSTATE_STOPPED) rig.player.Stop(&rig.owner, &rig.owner.slider);
            // A stopped file still holds its graph, so Shutdown has something to release in all
            // three file rows.
            ASSERT_NE(nullptr, rig.player.m_directShow.Graph());
        }
        ASSERT_EQ(r.state, rig.player.m_item.playState);
        rig.player.Shutdown(&rig.owner, &rig.owner.slider);
        EXPECT_EQ(nullptr, rig.player.m_directShow.Graph());
        EXPECT_FALSE(rig.player.m_cdPlayer.IsOpen());
        EXPECT_EQ(PLAYSTATE_STOPPED, rig.player.m_item.playState);
        EXPECT_EQ(0u, rig.player.m_directShow.PositionTimer());
        EXPECT_EQ(0u, rig.player.m_cdPlayer.PositionTimer());
        // Shutdown is the owner's own request and sends no stop message, not even for a playing
        // track.
        EXPECT_EQ(0, rig.owner.stopped);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty()) << BoxTexts();
}

}  // namespace
