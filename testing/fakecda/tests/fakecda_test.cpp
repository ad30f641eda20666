// The test MCI CD-audio driver behind the real winmm, on a virtual CD: what it reports against
// the drive's TOC, plays and their notifications, a disc taken out, and a drive held by the engine.
#include "fakecda/vdrive_link.h"

#include "devio/devio.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::TrackMode;

constexpr char kLetter = 'R';
constexpr DWORD kSetDriveLetter = 0xECD0E090u;  // the filter's letter binding

// One MM_MCINOTIFY message: wParam holds the notification status and lParam the id of the device
// that sent it.
struct Notice {
    WPARAM status;
    LPARAM device;
    bool operator==(const Notice& o) const { return status == o.status && device == o.device; }
};
// Filled by NoticeProc, which runs on the test's own thread while it pumps messages, so no lock is
// needed although the driver may post from its play thread.
std::vector<Notice> g_notices;

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == MM_MCINOTIFY) {
        g_notices.push_back({w, l});
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// Returns as soon as the queue is empty. It does not wait, so it suits notifications that were
// posted before the command returned.
void PumpPosted()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Pumps until `count` notifications have come; false when the guard ran out first.
bool WaitNotices(size_t count)
{
    // The guard covers the whole wait, not each message: every round waits for what is left of the
    // 30 seconds.
    const DWORD start = GetTickCount(), guardMs = 30000;
    while (g_notices.size() < count) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= guardMs)
            return false;
        // With no handles to watch, this sleeps until a message arrives or the remaining time is
        // up.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, guardMs - spent, QS_ALLINPUT);
        PumpPosted();
    }
    return true;
}

// Written out separately from the driver's own conversion, so that a mistake there is not repeated
// in the expected values. 4500 is 75 frames times 60 seconds.
DWORD Msf(DWORD frames)
{
    return MCI_MAKE_MSF(frames / 4500, frames / 75 % 60, frames % 75);
}

// Gives each test a virtual drive with a four-track disc, bound to the driver at 20 times real
// speed, and a hidden window that collects notifications. The helpers send commands through winmm,
// while the expected values come from the disc or directly from the drive.
class FakeCda : public ::testing::Test {
protected:
    void SetUp() override
    {
        // winmm loads the driver from this same path, so both share one module in the process and
        // the binding made here reaches the devices winmm opens.
        module_ = LoadLibraryW(FAKECDA_PATH);
        ASSERT_NE(nullptr, module_) << "the prefix set-up puts the driver in C:\\orvrig";
        bind_ = reinterpret_cast<FakeCdaBindFn>(reinterpret_cast<void*>(GetProcAddress(module_, FAKECDA_BIND)));
        ASSERT_NE(nullptr, bind_);
        // Audio tracks 1 and 2, data track 3, audio track 4.
        disc_ = CdDisc::Rom().Audio(300).Audio(450).Data(TrackMode::Mode1, 600).Audio(225).Closed();
        drive_ = system_.AddDrive(kLetter, DriveConfig::CdRom());
        drive_->Insert(disc_);
        // At speed 20 a stretch of 300 frames, 4 seconds of audio, passes in 200 ms.
        bind_(&fakecda::ToVirtualDrive, &system_, 20);

        WNDCLASSW wc{};
        wc.lpfnWndProc = &NoticeProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FakeCdaNotices";
        RegisterClassW(&wc);
        // A message-only window is not shown and gets no broadcasts, but it can receive the posted
        // notifications.
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
        ASSERT_NE(nullptr, window_);
        // The list is global and outlives the fixture, so notices left by an earlier test are
        // dropped.
        g_notices.clear();
    }

    // The order matters. Closing the device ends its play thread, pumping delivers what it posted
    // while the window still exists, and unbinding drops the pointer to system_ before that member
    // is destroyed. The module goes last, because bind_ points into it.
    void TearDown() override
    {
        if (device_ != 0)
            mciSendCommandW(device_, MCI_CLOSE, 0, 0);
        PumpPosted();
        if (window_ != nullptr)
            DestroyWindow(window_);
        if (bind_ != nullptr)
            bind_(nullptr, nullptr, 1);
        if (module_ != nullptr)
            FreeLibrary(module_);
    }

    // Opens the letter the way the CD player does and sets TMSF.
    void OpenLikeThePlayer()
    {
        MCI_OPEN_PARMSW open{};
        // With MCI_OPEN_TYPE_ID this field carries the device type's number in place of a string
        // pointer.
        open.lpstrDeviceType = reinterpret_cast<LPCWSTR>(MCI_DEVTYPE_CD_AUDIO);
        const wchar_t element[] = {wchar_t(kLetter), L':', 0};
        open.lpstrElementName = element;
        // A failed ASSERT leaves just this helper, not the test that called it; device_ then stays
        // 0 and the commands that follow fail too.
        ASSERT_EQ(0u, mciSendCommandW(0, MCI_OPEN,
                                      MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE,
                                      reinterpret_cast<DWORD_PTR>(&open)));
        device_ = open.wDeviceID;
        SetFormat(MCI_FORMAT_TMSF);
    }

    void SetFormat(DWORD format)
    {
        MCI_SET_PARMS set{};
        set.dwTimeFormat = format;
        ASSERT_EQ(0u, mciSendCommandW(device_, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)));
    }

    // Hands back the error together with the value, for tests that expect a failure. The window is
    // filled in each time but has an effect only when the flags include MCI_NOTIFY.
    MCIERROR Status(DWORD item, DWORD* value, DWORD flags = 0, DWORD track = 0)
    {
        MCI_STATUS_PARMS st{};
        st.dwItem = item;
        st.dwTrack = track;
        st.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
        MCIERROR err = mciSendCommandW(device_, MCI_STATUS, MCI_STATUS_ITEM | flags, reinterpret_cast<DWORD_PTR>(&st));
        *value = DWORD(st.dwReturn);
        return err;
    }

    // Expects 0 although the driver returns formatting flags such as MCI_RESOURCE_RETURNED for
    // many items: winmm consumes them before the caller sees the result.
    DWORD StatusOk(DWORD item, DWORD flags = 0, DWORD track = 0)
    {
        DWORD value = 0;
        EXPECT_EQ(0u, Status(item, &value, flags, track)) << "item " << item << " track " << track;
        return value;
    }

    // The from and to values count only with MCI_FROM and MCI_TO in the flags, so a caller can
    // leave them at 0 otherwise.
    MCIERROR Play(DWORD flags, DWORD from, DWORD to = 0)
    {
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
        play.dwFrom = from;
        play.dwTo = to;
        return mciSendCommandW(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
    }

    // The lead-out as the drive itself reports it.
    DWORD LeadOutFrame()
    {
        // Room for the 4-byte header and a single 8-byte descriptor. Starting the READ TOC at
        // track 0xAA asks for the lead-out alone.
        uint8_t data[12] = {};
        vdrive::ScsiRequest r;
        const uint8_t cdb[10] = {0x43, 0, 0, 0, 0, 0, 0xAA, 0, sizeof data, 0};
        std::copy(cdb, cdb + sizeof cdb, r.cdb.begin());
        r.cdbLength = sizeof cdb;
        r.direction = vdrive::DataDirection::In;
        r.data = data;
        r.dataLength = sizeof data;
        // Goes straight to the virtual drive, past winmm and the driver, so the expected value
        // does not depend on the code being tested.
        EXPECT_EQ(0, drive_->Execute(r).status);
        // Byte 6 is the track number inside the descriptor; it confirms that the address read
        // below belongs to the lead-out.
        EXPECT_EQ(0xAA, data[6]);
        return (DWORD(data[8]) << 24 | DWORD(data[9]) << 16 | DWORD(data[10]) << 8 | data[11]) + 150;
    }

    // Start frame (LBA + 150) of each track of the fixture disc and the frame after it.
    DWORD StartOf(size_t i) const { return DWORD(disc_.tracks[i].start + 150); }
    // The last track has no successor, so its end is the lead-out.
    DWORD EndOf(size_t i) { return i + 1 < disc_.tracks.size() ? StartOf(i + 1) : LeadOutFrame(); }

    // The engine takes the drive: the filter hides the disc from the class driver.
    void HoldDrive()
    {
        wchar_t path[] = L"\\\\.\\X:";
        // Index 4 is the placeholder letter X, after the four characters of the device prefix.
        path[4] = wchar_t(kLetter);
        HANDLE h = devio::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        uint8_t letter = kLetter;
        DWORD n = 0;
        EXPECT_TRUE(devio::DeviceIoControl(h, kSetDriveLetter, &letter, 1, nullptr, 0, &n, nullptr));
        devio::CloseHandle(h);
        // The filter numbers drives from 1 for A, so R becomes 18.
        system_.filter().SetHideState(uint32_t(kLetter - 'A' + 1), 1);
    }

    vdrive::VirtualSystem system_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    vdrive::Disc disc_;
    HMODULE module_ = nullptr;
    FakeCdaBindFn bind_ = nullptr;
    HWND window_ = nullptr;
    // Zero means no device is open; a test that closes its device sets this back so that TearDown
    // does not close it again.
    MCIDEVICEID device_ = 0;
};

// Opens the device with a command string and then queries it both by string and by command
// message, comparing each answer with the disc. Tracks are checked in MSF and in TMSF.
TEST_F(FakeCda, ReportsTheTocThroughStringsAndCommands)
{
    wchar_t answer[64] = {};
    const std::wstring open = std::wstring(L"open ") + wchar_t(kLetter) + L": type cdaudio alias cd";
    ASSERT_EQ(0u, mciSendStringW(open.c_str(), answer, 64, nullptr));
    // The alias leads to the device id, so the message helpers below work on the device the string
    // opened.
    device_ = mciGetDeviceIDW(L"cd");
    ASSERT_NE(0u, device_);
    ASSERT_EQ(0u, mciSendStringW(L"status cd number of tracks", answer, 64, nullptr));
    EXPECT_EQ(std::to_wstring(disc_.tracks.size()), answer);
    ASSERT_EQ(0u, mciSendStringW(L"set cd time format msf", answer, 64, nullptr));
    ASSERT_EQ(0u, mciSendStringW(L"status cd position track 2", answer, 64, nullptr));
    wchar_t want[16];
    // The text form has two digits per field with colons between them, which comes from the
    // driver's MCI_COLONIZED3_RETURN answer.
    std::swprintf(want, 16, L"%02u:%02u:%02u", StartOf(1) / 4500, StartOf(1) / 75 % 60, StartOf(1) % 75);
    EXPECT_STREQ(want, answer);

    EXPECT_EQ(disc_.tracks.size(), StatusOk(MCI_STATUS_NUMBER_OF_TRACKS));
    for (size_t i = 0; i < disc_.tracks.size(); ++i) {
        const DWORD n = disc_.tracks[i].number;
        SCOPED_TRACE("track " + std::to_string(n));
        // The same control bit the driver tests: clear for audio, set for data.
        const bool audio = (disc_.tracks[i].control & 0x04) == 0;
        EXPECT_EQ(audio ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER,
                  StatusOk(MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, n));
        SetFormat(MCI_FORMAT_MSF);
        EXPECT_EQ(Msf(StartOf(i)), StatusOk(MCI_STATUS_POSITION, MCI_TRACK, n));
        EXPECT_EQ(Msf(EndOf(i) - StartOf(i)), StatusOk(MCI_STATUS_LENGTH, MCI_TRACK, n));
        SetFormat(MCI_FORMAT_TMSF);
        // In TMSF a track's own start has zero time, because the time counts from the track.
        EXPECT_EQ(MCI_MAKE_TMSF(n, 0, 0, 0), StatusOk(MCI_STATUS_POSITION, MCI_TRACK, n));
        // The expected length is the same as under MSF, since a length belongs to no track and
        // carries no track number.
        EXPECT_EQ(Msf(EndOf(i) - StartOf(i)), StatusOk(MCI_STATUS_LENGTH, MCI_TRACK, n));
    }
    DWORD value = 0;
    // The disc's tracks are numbered from 1, so the count plus one is the first number that does
    // not exist.
    EXPECT_EQ(MCIERR_OUTOFRANGE, Status(MCI_STATUS_POSITION, &value, MCI_TRACK, DWORD(disc_.tracks.size() + 1)));
    // The driver packs the value with a text id in the high word; 1 shows that winmm passed on the
    // low word alone.
    EXPECT_EQ(1u, StatusOk(MCI_STATUS_MEDIA_PRESENT));
    EXPECT_EQ(DWORD(MCI_MODE_STOP), StatusOk(MCI_STATUS_MODE));
    EXPECT_EQ(0u, mciSendStringW(L"close cd", answer, 64, nullptr));
    device_ = 0;
}

// Runs two plays to their natural end, one stopping at a track border and one at the lead-out, and
// checks the notification and the position left behind.
TEST_F(FakeCda, PlaysToTheNextTrackOrTheDiscEndAndReportsSuccess)
{
    OpenLikeThePlayer();
    ASSERT_EQ(0u, Play(MCI_NOTIFY | MCI_FROM | MCI_TO, MCI_MAKE_TMSF(1, 0, 0, 0), MCI_MAKE_TMSF(2, 0, 0, 0)));
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ((Notice{MCI_NOTIFY_SUCCESSFUL, device_}), g_notices[0]);
    // Played to the next track's start: the current track is the next one.
    EXPECT_EQ(2u, StatusOk(MCI_STATUS_CURRENT_TRACK));
    // The end of track 1 is the first frame of track 2, so the position reads as track 2 at zero.
    EXPECT_EQ(MCI_MAKE_TMSF(2, 0, 0, 0), StatusOk(MCI_STATUS_POSITION));
    EXPECT_EQ(DWORD(MCI_MODE_STOP), StatusOk(MCI_STATUS_MODE));

    // The last track plays to the end of the disc.
    const size_t last = disc_.tracks.size() - 1;
    const DWORD lastNumber = disc_.tracks[last].number;
    // Without MCI_TO the driver plays up to the lead-out.
    ASSERT_EQ(0u, Play(MCI_NOTIFY | MCI_FROM, MCI_MAKE_TMSF(lastNumber, 0, 0, 0)));
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ((Notice{MCI_NOTIFY_SUCCESSFUL, device_}), g_notices[1]);
    // A position at the lead-out still counts to the last track, so its time equals that track's
    // whole length; 225 frames would read as 0:03:00.
    const DWORD length = EndOf(last) - StartOf(last);
    EXPECT_EQ(MCI_MAKE_TMSF(lastNumber, length / 4500, length / 75 % 60, length % 75),
              StatusOk(MCI_STATUS_POSITION));
    // Pumps once more to show that no extra notification follows the two expected ones.
    PumpPosted();
    EXPECT_EQ(2u, g_notices.size());
}

// Starts a notifying play for each case, interrupts it with one command and compares the
// notification statuses in the order they arrived.
TEST_F(FakeCda, CommandsDuringAPlayAbortOrSupersedeItsNotification)
{
    bind_(&fakecda::ToVirtualDrive, &system_, 0);  // the position stands still: nothing ends on its own
    enum class Act { Stop, Seek, PlayAgain, StatusNotify };
    const struct {
        const char* name;
        Act act;
        std::vector<WPARAM> notices;
    } cases[] = {
        {"stop", Act::Stop, {MCI_NOTIFY_ABORTED}},
        {"seek", Act::Seek, {MCI_NOTIFY_ABORTED}},
        {"new_play", Act::PlayAgain, {MCI_NOTIFY_ABORTED}},
        {"status_with_notify", Act::StatusNotify, {MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_SUCCESSFUL}},
    };
    OpenLikeThePlayer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_notices.clear();
        ASSERT_EQ(0u, Play(MCI_NOTIFY | MCI_FROM | MCI_TO, MCI_MAKE_TMSF(1, 0, 0, 0), MCI_MAKE_TMSF(2, 0, 0, 0)));
        // Speed 0 keeps the play at its first frame, so it is certain to be still running here.
        EXPECT_EQ(DWORD(MCI_MODE_PLAY), StatusOk(MCI_STATUS_MODE));
        if (c.act == Act::Stop) {
            EXPECT_EQ(0u, mciSendCommandW(device_, MCI_STOP, 0, 0));
        } else if (c.act == Act::Seek) {
            MCI_SEEK_PARMS seek{};
            seek.dwTo = MCI_MAKE_TMSF(2, 0, 0, 0);
            EXPECT_EQ(0u, mciSendCommandW(device_, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek)));
            // The position is the seek target, not the place where the play was interrupted.
            EXPECT_EQ(MCI_MAKE_TMSF(2, 0, 0, 0), StatusOk(MCI_STATUS_POSITION));
        } else if (c.act == Act::PlayAgain) {
            // Sent without MCI_NOTIFY, so the sole notice is the abort of the first play.
            EXPECT_EQ(0u, Play(MCI_FROM, MCI_MAKE_TMSF(2, 0, 0, 0)));
        } else {
            DWORD mode = 0;
            // The query does not stop the play; it replaces the play's notification and then
            // reports its own success.
            EXPECT_EQ(0u, Status(MCI_STATUS_MODE, &mode, MCI_NOTIFY));
        }
        // Pumping without a wait is enough, because the driver posts these notices before the
        // interrupting command returns.
        PumpPosted();
        std::vector<WPARAM> got;
        for (const Notice& n : g_notices) {
            got.push_back(n.status);
            EXPECT_EQ(LPARAM(device_), n.device);
        }
        EXPECT_EQ(c.notices, got);
        // Two of the cases leave a play running. Nothing is pending for it by now, so this stop
        // posts no notice.
        EXPECT_EQ(0u, mciSendCommandW(device_, MCI_STOP, 0, 0));
    }
}

// Loses the medium in the middle of a play, once by removing the disc and once by hiding it
// through the filter. Both must look the same to the caller: a failure notice, no medium, and
// not-ready errors afterwards.
TEST_F(FakeCda, PlayFailsWhenTheDiscGoesOrTheEngineTakesTheDrive)
{
    // With the position standing still the play cannot reach its end, so a notice can come only
    // from the drive's answer.
    bind_(&fakecda::ToVirtualDrive, &system_, 0);
    const struct {
        const char* name;
        bool hold;
    } cases[] = {{"disc_taken_out", false}, {"drive_held", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_notices.clear();
        OpenLikeThePlayer();
        ASSERT_EQ(0u, Play(MCI_NOTIFY | MCI_FROM, MCI_MAKE_TMSF(1, 0, 0, 0)));
        if (c.hold)
            HoldDrive();
        else
            drive_->RemoveDisc();
        // This notice comes from the play thread's next poll, after the disc has gone, so it has
        // to be waited for.
        ASSERT_TRUE(WaitNotices(1));
        EXPECT_EQ((Notice{MCI_NOTIFY_FAILURE, device_}), g_notices[0]);
        EXPECT_EQ(0u, StatusOk(MCI_STATUS_MEDIA_PRESENT));
        // With the play ended and no medium in the drive, the mode is OPEN and not STOP.
        EXPECT_EQ(DWORD(MCI_MODE_OPEN), StatusOk(MCI_STATUS_MODE));
        DWORD value = 0;
        EXPECT_EQ(MCIERR_DEVICE_NOT_READY, Status(MCI_STATUS_NUMBER_OF_TRACKS, &value));
        // A play that cannot start reports the error directly as its result.
        EXPECT_EQ(MCIERR_DEVICE_NOT_READY, Play(MCI_FROM, MCI_MAKE_TMSF(1, 0, 0, 0)));
        EXPECT_EQ(0u, mciSendCommandW(device_, MCI_CLOSE, 0, 0));
        device_ = 0;
        // Back to a drive with its disc for the next case.
        system_.filter().SetHideState(uint32_t(kLetter - 'A' + 1), 0);
        drive_->Insert(disc_);
    }
}

TEST_F(FakeCda, WithoutADriveItAnswersAsAnEmptyDrive)
{
    // Replaces the binding made in SetUp, so the inserted disc can no longer be reached.
    bind_(nullptr, nullptr, 1);
    // Opening still works, because the driver sends no drive command for it.
    OpenLikeThePlayer();
    DWORD value = 0;
    EXPECT_EQ(MCIERR_DEVICE_NOT_READY, Status(MCI_STATUS_NUMBER_OF_TRACKS, &value));
    EXPECT_EQ(0u, StatusOk(MCI_STATUS_MEDIA_PRESENT));
    // The play asks for a notification but fails at once; the empty list below shows that the
    // return value is the only report.
    EXPECT_EQ(MCIERR_DEVICE_NOT_READY, Play(MCI_NOTIFY | MCI_FROM, MCI_MAKE_TMSF(1, 0, 0, 0)));
    PumpPosted();
    EXPECT_TRUE(g_notices.empty());
}

}  // namespace

namespace {

// The mixer stays the platform's: the CD player's mute has a master line to work on, and no CD
// line, as on a system whose CD drive has no analogue cable.
TEST(RigMixer, MasterMuteWorksAndThereIsNoCdLine)
{
    // The test needs a mixer device and stops here on a system that has none.
    ASSERT_GT(mixerGetNumDevs(), 0u);
    HMIXER mixer = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER));
    // The mixer calls take either a device number or an open handle in the same parameter;
    // MIXER_OBJECTF_HMIXER marks it as a handle.
    HMIXEROBJ obj = reinterpret_cast<HMIXEROBJ>(mixer);
    MIXERLINEW cd{};
    cd.cbStruct = sizeof cd;
    cd.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    // Looks the line up by component type and expects the lookup to fail, since there must be no
    // CD line.
    EXPECT_NE(MMSYSERR_NOERROR,
              mixerGetLineInfoW(obj, &cd, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE));

    MIXERLINEW master{};
    master.cbStruct = sizeof master;
    // Destination lines are numbered from 0; the first one is taken as the master.
    master.dwDestination = 0;
    ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(obj, &master, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION));
    MIXERCONTROLW control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = master.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Asks for one control, found by its type. cbmxctrl is the size of a single array element,
    // here the lone control.
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    ASSERT_EQ(MMSYSERR_NOERROR,
              mixerGetLineControlsW(obj, &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE));

    // Builds the request around the caller's value. The returned struct keeps a pointer to it, so
    // the value must live as long as the struct is used. One channel means the setting applies to
    // all channels alike.
    auto details = [&](MIXERCONTROLDETAILS_BOOLEAN* value) {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control.dwControlID;
        d.cChannels = 1;
        d.cbDetails = sizeof *value;
        d.paDetails = value;
        return d;
    };
    MIXERCONTROLDETAILS_BOOLEAN before{};
    // Kept until the end: this struct points at before, so it can write the original mute state
    // back.
    MIXERCONTROLDETAILS d = details(&before);
    ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(obj, &d, MIXER_OBJECTF_HMIXER));
    // Mutes, then unmutes, so at least one of the two steps changes the state whatever it was. The
    // answer is read into a separate variable, so a set that had no effect would show.
    for (LONG want : {1L, 0L}) {
        MIXERCONTROLDETAILS_BOOLEAN set{want}, got{};
        MIXERCONTROLDETAILS s = details(&set), g = details(&got);
        EXPECT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(obj, &s, MIXER_OBJECTF_HMIXER));
        EXPECT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(obj, &g, MIXER_OBJECTF_HMIXER));
        EXPECT_EQ(want, got.fValue);
    }
    // Puts the mute back as it was found, because the setting belongs to the system and not to
    // this test.
    mixerSetControlDetails(obj, &d, MIXER_OBJECTF_HMIXER);
    mixerClose(mixer);
}

}  // namespace
