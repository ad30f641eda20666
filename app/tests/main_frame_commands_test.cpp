// The main window's commands on the real frame: update states in every mode, starting a
// recording (with the access service on a real named pipe), erasing, dividing the panes.
#include "main_window_rig.h"

#include "afxcview.h"
#include "devio/devio.h"
#include "dialog_script.h"
#include "frame/main_frame.h"
#include "jobs/write_ctrl_wnd.h"
#include "orvfw_seams.h"
#include "panes/target_list_view.h"
#include "shell/access_client.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drive numbers count from 1 for A:, so 'U' - 'A' + 1 is 21. Number 0 stands for no drive, which
// is why the test without a target drive ends up with the letter '@', the character before 'A'.
const int kU = 'U' - 'A' + 1;
const int kV = 'V' - 'A' + 1;
constexpr uint8_t kBlank = 0xA1;

// Handles opened through the device layer and not yet closed with devio::CloseHandle. The tests
// expect 0 at their end, so a path that gives up half-way still has to release what it opened.
size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

// The real access service's side of the pipe: one connection, one read of what the client
// wrote, one 4-byte answer.
class PipeServer {
public:
    // The answer is sent as raw memory, so answerBytes may be at most 4, the size of the DWORD. A
    // smaller number sends only the low bytes of the answer.
    explicit PipeServer(DWORD answer, DWORD answerBytes = 4) : answer_(answer), answerBytes_(answerBytes)
    {
        // The pipe is created here and not on the thread, so Ready gives a final result as soon as
        // the constructor returns and a client can connect at once. One instance is allowed, so a
        // server has to be stopped before the next one can take the same name.
        pipe_ = ::CreateNamedPipeW(kAccessServicePipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   512, 512, 0, nullptr);
        // Started in the constructor body, when all members are initialised. In the initialiser
        // list it would run before the flags and the received text declared below thread_ exist.
        thread_ = std::thread([this] { Serve(); });
    }
    ~PipeServer() { Stop(); }
    // Ends the server; what it saw can be read afterwards.
    void Stop()
    {
        // Makes a second call harmless: after the join the thread is no longer joinable, so the
        // destructor can call Stop again after a test has done so.
        if (!thread_.joinable()) return;
        // Set before the wake-up below. Serve looks at the flag right after the connection, so it
        // leaves without counting our own client or waiting for it to write.
        stopping_ = true;
        // A client of our own wakes the server when nobody came.
        if (!served_) {
            // ConnectNamedPipe blocks until some client opens the pipe, so without this open the
            // join would wait for ever. The open may fail when a real client still holds the
            // single instance; then the thread is already past the wait and needs no waking.
            HANDLE h = ::CreateFileW(kAccessServicePipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        }
        // The join comes before the pipe is closed because Serve uses the handle until its last
        // line. It also makes received_, which has no lock, complete and readable for the caller.
        thread_.join();
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    bool Ready() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Read these after Stop.
    int Connections() const { return connections_; }
    std::string Received() const { return received_; }

private:
    void Serve()
    {
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        // A client may open the pipe between its creation and this call. ConnectNamedPipe then
        // returns FALSE with ERROR_PIPE_CONNECTED, which is a good connection and must not be
        // taken for a failure.
        const BOOL connected = ::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected || stopping_) return;
        // Counted only after the stopping_ check, so the wake-up client from Stop does not show up
        // and the tests can expect exactly 0 connections for a request that was not made.
        ++connections_;
        char buffer[512] = {};
        DWORD got = 0;
        // Assigned with the byte count and not as a C string, so a terminating zero sent by the
        // client would stay in the text and make it one longer. The test of the device path relies
        // on that.
        if (::ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr)) received_.assign(buffer, got);
        DWORD written = 0;
        ::WriteFile(pipe_, &answer_, answerBytes_, &written, nullptr);
        ::FlushFileBuffers(pipe_);
        // Set after the flush, which waits until the client has read the answer, and before the
        // disconnect. From here on Stop needs no client of its own.
        served_ = true;
        ::DisconnectNamedPipe(pipe_);
    }

    DWORD answer_;
    DWORD answerBytes_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, served_{false};
    std::atomic<int> connections_{0};
    // A plain string written by the server thread; it may be read only after Stop has joined that
    // thread.
    std::string received_;
};

// A device in front of another (or of nothing) that refuses the first opens of the frame's
// check form (read access, read sharing) and records every open.
class RefusingDevice : public devio::Device {
public:
    // times is the number of check-form opens to refuse: 1 refuses the first and lets the retry
    // through, 0 refuses none, and a negative number refuses them all. inner may be null; then
    // every open fails with error.
    RefusingDevice(std::shared_ptr<devio::Device> inner, DWORD error, int times)
        : inner_(std::move(inner)), error_(error), times_(times)
    {
    }
    DWORD Open(DWORD access, DWORD share, DWORD disposition, DWORD flags, std::unique_ptr<devio::OpenFile>* file) override
    {
        // Counting and the callback come before the decision, so refused opens are seen as well.
        // One refusal followed by a successful retry gives opens == 2 and refused == 1.
        ++opens;
        if (onOpen) onOpen();
        // Both values must match exactly. Opens with other access or sharing go straight to the
        // inner device and do not use up a refusal.
        if (times_ != 0 && access == GENERIC_READ && share == FILE_SHARE_READ) {
            // Only a positive count runs down; -1 stays as it is and so keeps refusing.
            if (times_ > 0) --times_;
            ++refused;
            return error_;
        }
        return inner_ ? inner_->Open(access, share, disposition, flags, file) : error_;
    }
    DWORD GetVolumeInformation(devio::VolumeInformation* info) override
    {
        return inner_ ? inner_->GetVolumeInformation(info) : ERROR_NOT_READY;
    }
    int opens = 0, refused = 0;
    // Called on the opening thread, inside Open. It can look at the frame's state at that very
    // moment, but whatever it captures must live until the callback is removed.
    std::function<void()> onOpen;

private:
    std::shared_ptr<devio::Device> inner_;
    DWORD error_;
    int times_;
};

// What a command's update handler did: -1 untouched, else the value it set.
struct UpdateState {
    int enabled = -1, checked = -1;
    std::string Text() const
    {
        // Made for the values -1, 0 and 1, one character each: enabled and unchecked gives "10",
        // unchecked with Enable not called gives "-0".
        auto c = [](int v) { return v < 0 ? '-' : char('0' + v); };
        return std::string{c(enabled), c(checked)};
    }
};

// Stands in for the menu item or button that MFC would normally update. Both overrides only write
// down the call, so no real control is needed and the state of a command can be read as a value.
class RecordingCmdUI : public CCmdUI {
public:
    UpdateState state;
    void Enable(BOOL bOn) override
    {
        state.enabled = bOn ? 1 : 0;
        // The base class sets this flag in its own Enable, and DoUpdate reads it to tell whether a
        // handler decided the state. The override has to keep that up because it does not call the
        // base.
        m_bEnableChanged = TRUE;
    }
    // Every non-zero check state counts as 1, so the third state that MFC allows is not told apart
    // from checked.
    void SetCheck(int nCheck) override { state.checked = nCheck ? 1 : 0; }
};

}  // namespace

// ---------------------------------------------------------------- the access-service client

class CreateFileWithAccessTest : public ControllerTest {};

TEST_F(CreateFileWithAccessTest, OnePipeAttemptAndOneRetryOnlyForAccessDenied)
{
    AddDrive('U', vdrive::DriveConfig::DvdWriter());
    const std::wstring path = L"\\\\.\\U:";
    // Kept from before the loop: each case wraps this same device, and the end of the test puts it
    // back. Looking it up inside the loop would stack one refusing device on the other, and the
    // counts would no longer be those of one case.
    const std::shared_ptr<devio::Device> drive = devio::FindDevice(path);
    ASSERT_NE(nullptr, drive);
    static const struct {
        const char* name;
        DWORD refusal;   // what Windows answers the first open
        bool server;     // the service runs
        DWORD answer;
        bool opened;
        DWORD lastError;
        int pipeContacts;
        int driveOpens;
    } cases[] = {
        {"granted", ERROR_ACCESS_DENIED, true, 1, true, 0, 1, 2},
        {"any non-zero answer grants", ERROR_ACCESS_DENIED, true, 0x80000000u, true, 0, 1, 2},
        {"refused by the service", ERROR_ACCESS_DENIED, true, 0, false, ERROR_ACCESS_DENIED, 1, 1},
        {"no service", ERROR_ACCESS_DENIED, false, 0, false, ERROR_ACCESS_DENIED, 0, 1},
        {"file not found never asks", ERROR_FILE_NOT_FOUND, true, 1, false, ERROR_FILE_NOT_FOUND, 0, 1},
        {"sharing violation never asks", ERROR_SHARING_VIOLATION, true, 1, false, ERROR_SHARING_VIOLATION, 0, 1},
    };
    // In the granted case the first open is refused, the service answers 1 and the retry succeeds:
    // two opens, one connection. When the service answers 0 there is no retry, so one open. Any
    // error other than access denied ends after one open with no connection, although the server
    // is running and would grant.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = std::make_shared<RefusingDevice>(drive, c.refusal, 1);
        devio::InstallDevice(path, dev);
        std::unique_ptr<PipeServer> server;
        if (c.server) {
            server = std::make_unique<PipeServer>(c.answer);
            ASSERT_TRUE(server->Ready());
        }
        ::SetLastError(0);
        HANDLE h = CreateFileWithAccess(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Read straight after the call, before closing the handle or stopping the server can
        // replace the thread's last error.
        const DWORD err = ::GetLastError();
        EXPECT_EQ(c.opened, h != INVALID_HANDLE_VALUE);
        // The error is compared for failures only; after a successful open its value is not part
        // of what is tested.
        if (!c.opened) {
            EXPECT_EQ(c.lastError, err);
        }
        if (h != INVALID_HANDLE_VALUE) {
            // The handle belongs to a virtual device, so it goes back through the device layer,
            // which also takes it out of the open count checked at the end.
            EXPECT_TRUE(devio::CloseHandle(h));
        }
        EXPECT_EQ(c.driveOpens, dev->opens);
        if (server) {
            // Stop comes first because the count is final only when the thread has ended. In the
            // cases that do not ask, it is also what releases the waiting server.
            server->Stop();
            EXPECT_EQ(c.pipeContacts, server->Connections());
        }
    }
    // Puts the plain drive back under the path in place of the last case's refusing device.
    devio::InstallDevice(path, drive);
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
}

TEST_F(CreateFileWithAccessTest, TheServiceReceivesTheDevicePathWithoutItsZero)
{
    AddDrive('U', vdrive::DriveConfig::DvdWriter());
    const std::wstring path = L"\\\\.\\U:";
    auto dev = std::make_shared<RefusingDevice>(devio::FindDevice(path), ERROR_ACCESS_DENIED, 1);
    devio::InstallDevice(path, dev);
    PipeServer server(7);
    ASSERT_TRUE(server.Ready());
    HANDLE h = CreateFileWithAccess(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(devio::CloseHandle(h));
    server.Stop();
    EXPECT_EQ(std::string("\\\\.\\U:"), server.Received());
    // Two backslashes, a dot, a backslash, the letter and the colon make 6 bytes. With a
    // terminating zero there would be 7.
    EXPECT_EQ(6u, server.Received().size());
    EXPECT_EQ(1, server.Connections());
    EXPECT_EQ(1, dev->refused);
}

TEST_F(CreateFileWithAccessTest, AnswersShorterThanFourBytesAndPathsTooLongToSend)
{
    // A two-byte answer leaves the rest zero: 0x0001 still grants.
    {
        // The DWORD 1 lies in memory as 01 00 00 00, so the two bytes sent are 01 00. The client
        // still has to come to 1, which holds only if the two bytes it did not receive count as
        // zero.
        PipeServer server(1, 2);
        ASSERT_TRUE(server.Ready());
        EXPECT_EQ(1u, RequestAccess("\\\\.\\Q:"));
        server.Stop();
        EXPECT_EQ(std::string("\\\\.\\Q:"), server.Received());
    }
    // A path of 260 ANSI bytes and more is never sent: refused without contacting the service.
    for (size_t length : {259u, 260u, 300u}) {
        SCOPED_TRACE(length);
        std::wstring longPath = L"\\\\.\\";
        // The length includes the four characters of the prefix: 259 gives 4 + 255 letters. Every
        // character is ASCII, so the number of ANSI bytes is the same as the number of characters.
        longPath.append(length - longPath.size(), L'x');
        // With no inner device and -1 as the count, the retry after a grant fails too. All three
        // lengths therefore end in access denied, and only the numbers of opens and connections
        // show whether the service was asked.
        auto dev = std::make_shared<RefusingDevice>(nullptr, ERROR_ACCESS_DENIED, -1);
        devio::InstallDevice(longPath, dev);
        PipeServer server(1);
        ASSERT_TRUE(server.Ready());
        ::SetLastError(0);
        HANDLE h = CreateFileWithAccess(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, ::GetLastError());
        const bool fits = length < 260;
        server.Stop();
        // At 259 the request is sent and granted, so there is a second open. At 260 and 300 the
        // first refusal is final: one open and no connection.
        EXPECT_EQ(fits ? 2 : 1, dev->opens);
        EXPECT_EQ(fits ? 1 : 0, server.Connections());
        // The device table outlives the loop pass, so each made-up path is taken out again.
        devio::RemoveDevice(longPath);
    }
}

TEST_F(CreateFileWithAccessTest, RealWin32RefusalsAndNoServer)
{
    // Windows refuses a folder with ERROR_ACCESS_DENIED; the service's grant does not change that.
    const std::wstring dir = FreshFolder(L"access_folder");
    {
        PipeServer server(1);
        ASSERT_TRUE(server.Ready());
        // A folder opened without FILE_FLAG_BACKUP_SEMANTICS is refused by Windows itself, however
        // often it is tried. The service is asked once and grants, the retry fails in the same
        // way, and the caller sees the error of that retry.
        HANDLE h = CreateFileWithAccess(dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, ::GetLastError());
        server.Stop();
        EXPECT_EQ(1, server.Connections());
    }
    // No service: the pipe is not there.
    EXPECT_EQ(0u, RequestAccess("\\\\.\\U:"));
    // The server of the block above is destroyed by now and its pipe name is gone, so this call
    // meets a refusal with nobody to ask.
    HANDLE h = CreateFileWithAccess(dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, ::GetLastError());
}

// ---------------------------------------------------------------- the frame's commands

class MainFrameCommandsTest : public MainWindowRig<CMainFrame> {
protected:
    // Sends the update request through the frame's own command routing and returns what the
    // handler set. FALSE keeps MFC from disabling a command that has no handler, so a '-' in the
    // result means that no handler touched that part. The window must have been made before.
    UpdateState Update(UINT nID)
    {
        RecordingCmdUI ui;
        ui.m_nID = nID;
        ui.DoUpdate(win_, FALSE);
        return ui.state;
    }
    CListView& TargetList() { return *static_cast<CListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    CWriteCtrlWnd& Column() { return *static_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL)); }
    // Sent and not posted, so the command's handler has finished when this returns and the caller
    // can check the result at once.
    void Command(UINT nID) { win_->SendMessage(WM_COMMAND, MAKEWPARAM(nID, 0), 0); }
    // Rows of CD-Text: the whole text is chars long (titles and artists of the target list).
    void FillCdText(int chars)
    {
        CListCtrl& list = TargetList().GetListCtrl();
        // Starts from an empty list, so the length does not add up over several calls.
        list.DeleteAllItems();
        if (!columnsMade_) {
            // Columns 1 and 3 hold the titles and artists; ours go before any the list has.
            for (int c = 0; c < 4; ++c) list.InsertColumn(c, L"c", LVCFMT_LEFT, 50);
            columnsMade_ = true;
        }
        for (int row = 0; chars > 0; ++row) {
            // Rows of at most 100 characters: 3001 becomes 30 full rows and one row with a single
            // character, and 0 leaves the list without rows. Only column 1 is filled; column 3
            // stays empty and adds nothing.
            const int n = chars < 100 ? chars : 100;
            list.InsertItem(row, L"track");
            list.SetItemText(row, 1, CString(L'a', n));
            chars -= n;
        }
        // The two header texts are emptied so that the length the document reports comes from the
        // rows alone. The recording test asserts that length before it relies on it.
        win_->SetTargetHeaderText(L"", 0);
        win_->SetTargetHeaderText(L"", 1);
        doc_->SetAudioList(static_cast<CTargetListView*>(&TargetList()));
    }
    // The columns outlive DeleteAllItems. Without this flag every call would put four more in
    // front and move the earlier ones.
    bool columnsMade_ = false;
};

TEST_F(MainFrameCommandsTest, UpdateStatesOfEveryCommandInEveryMode)
{
    CMainFrame& w = MakeMainWindow();
    // These values decide the check marks in the table: style 0 checks the icon view and none of
    // the other three, and the two tree flags give "11" for the source tree and "10" for the
    // target tree in Data mode.
    w.m_nSourceListStyle = 0;
    w.m_nTargetListStyle = 0;
    w.m_bSourceTreeShown = TRUE;
    w.m_bTargetTreeShown = FALSE;
    doc_->SetWriteState(WRITESTATE_IDLE);
    // The bars count as shown only in a shown window.
    w.ShowWindow(SW_SHOWNOACTIVATE);
    // "EC" per mode A, D, B, I, M: E enabled, C checked; '-' left as the framework has it.
    static const struct {
        UINT id;
        const char* states[5];
    } rows[] = {
        {ID_MODE_AUDIO_CD, {"11", "-0", "-0", "-0", "-0"}},
        {ID_MODE_DATA_DISC, {"-0", "11", "-0", "-0", "-0"}},
        {ID_MODE_DISC_BACKUP, {"-0", "-0", "11", "-0", "-0"}},
        {ID_MODE_DISC_TO_IMAGE, {"-0", "-0", "-0", "11", "-0"}},
        {ID_MODE_IMAGE_TO_DISC, {"-0", "-0", "-0", "-0", "11"}},
        {ID_SOURCE_VIEW_ICONS, {"-1", "-1", "00", "00", "-1"}},
        {ID_SOURCE_VIEW_SMALLICONS, {"-0", "-0", "00", "00", "-0"}},
        {ID_SOURCE_VIEW_LIST, {"-0", "-0", "00", "00", "-0"}},
        {ID_SOURCE_VIEW_DETAILS, {"-0", "-0", "00", "00", "-0"}},
        {ID_SOURCE_SHOW_TREE, {"11", "11", "00", "00", "11"}},
        {ID_TARGET_VIEW_ICONS, {"00", "-1", "00", "00", "00"}},
        {ID_TARGET_VIEW_SMALLICONS, {"00", "-0", "00", "00", "00"}},
        {ID_TARGET_VIEW_LIST, {"00", "-0", "00", "00", "00"}},
        {ID_TARGET_VIEW_DETAILS, {"00", "-0", "00", "00", "00"}},
        {ID_TARGET_SHOW_TREE, {"00", "10", "00", "00", "00"}},
        {ID_SOURCE_UP_FOLDER, {"1-", "1-", "00", "00", "1-"}},
        {ID_TARGET_UP_FOLDER, {"00", "1-", "00", "00", "00"}},
        {ID_DISC_INFO, {"--", "--", "--", "--", "--"}},
        {ID_ERASE_DISC, {"--", "--", "--", "--", "--"}},
        {ID_EJECT_DISC, {"--", "--", "--", "--", "--"}},
        // Nothing to record yet: an empty track list, no source disc; Data mode has its (empty)
        // compilation.
        {ID_RECORD_TO_DISC, {"0-", "1-", "0-", "0-", "0-"}},
        {ID_BOOTABLE_DISC, {"00", "10", "00", "00", "00"}},
        {ID_RECORDING_SETTINGS, {"--", "--", "--", "--", "--"}},
        {ID_APP_OPTION, {"--", "--", "--", "--", "--"}},
        {ID_APP_HELP, {"--", "--", "--", "--", "--"}},
        {ID_SETTINGS_AUDIO_CD, {"--", "--", "--", "--", "--"}},
        {ID_SETTINGS_DATA_DISC, {"--", "--", "--", "--", "--"}},
        {ID_SETTINGS_DISC_BACKUP, {"--", "--", "--", "--", "--"}},
        {ID_SETTINGS_IMAGE_TO_DISC, {"--", "--", "--", "--", "--"}},
        {ID_CREATE_IMAGE_FILE, {"0-", "0-", "0-", "0-", "0-"}},
        {ID_DIVIDE_CENTER, {"--", "--", "--", "--", "--"}},
        {ID_VIEW_TOOLBAR, {"-1", "-1", "-1", "-1", "-1"}},
        {ID_VIEW_STATUS_BAR, {"-1", "-1", "-1", "-1", "-1"}},
        {ID_REFRESH, {"--", "--", "--", "--", "--"}},
        {ID_SAVE_DATA_PROJECT, {"0-", "0-", "0-", "0-", "0-"}},
        {ID_OPEN_DATA_PROJECT, {"0-", "--", "0-", "0-", "0-"}},
    };
    // The order must be that of the five strings in each row above, since m indexes both.
    static const int modes[] = {MODE_AUDIO_CD, MODE_DATA_DISC, MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE, MODE_IMAGE_TO_DISC};
    for (const auto& r : rows) {
        for (int m = 0; m < 5; ++m) {
            SCOPED_TRACE(testing::Message() << r.id << " in mode " << modes[m]);
            // Only the field is set; no mode command runs. The panes and their contents stay the
            // same for all five columns, so a difference within a row comes from the mode number.
            w.m_nMode = modes[m];
            EXPECT_EQ(r.states[m], Update(r.id).Text());
        }
    }
    // A hidden bar is unchecked.
    w.ShowControlBar(&w.m_wndStatusBar, FALSE, FALSE);
    EXPECT_EQ("-0", Update(ID_VIEW_STATUS_BAR).Text());
}

TEST_F(MainFrameCommandsTest, UpdateRulesOfRecordToDiscAndSaveDataProject)
{
    CMainFrame& w = MakeMainWindow();
    struct Row {
        const char* name;
        int mode;
        int rows;              // target list rows
        int writeState;
        BOOL supported, ready; // copy controller
        // 0 means nothing compiled and ~0 means that the size is not known. Neither allows saving,
        // although recording is enabled in Data mode with both.
        ULONGLONG columnBytes; // the write column's compilation
        const char* record;    // 10027
        const char* save;      // 10105
    } rows[] = {
        {"audio with tracks", MODE_AUDIO_CD, 2, WRITESTATE_IDLE, 0, 0, 0, "1-", "0-"},
        {"audio without tracks", MODE_AUDIO_CD, 0, WRITESTATE_IDLE, 0, 0, 0, "0-", "0-"},
        {"data, empty", MODE_DATA_DISC, 0, WRITESTATE_IDLE, 0, 0, 0, "1-", "0-"},
        {"data, merging a session", MODE_DATA_DISC, 0, WRITESTATE_MERGE, 0, 0, 5000, "1-", "0-"},
        {"data, compiled", MODE_DATA_DISC, 0, WRITESTATE_IDLE, 0, 0, 5000, "1-", "1-"},
        {"data, imported", MODE_DATA_DISC, 0, WRITESTATE_IMPORTED, 0, 0, 5000, "1-", "0-"},
        {"data, size unknown", MODE_DATA_DISC, 0, WRITESTATE_IDLE, 0, 0, ~0ull, "1-", "0-"},
        {"backup ready", MODE_DISC_BACKUP, 0, WRITESTATE_IDLE, 1, 1, 0, "1-", "0-"},
        {"backup not supported", MODE_DISC_BACKUP, 0, WRITESTATE_IDLE, 0, 1, 0, "0-", "0-"},
        {"backup not ready", MODE_DISC_BACKUP, 0, WRITESTATE_IDLE, 1, 0, 0, "0-", "0-"},
        {"image to disc ready", MODE_IMAGE_TO_DISC, 0, WRITESTATE_IDLE, 1, 1, 0, "1-", "0-"},
        {"disc to image never", MODE_DISC_TO_IMAGE, 0, WRITESTATE_IDLE, 1, 1, 0, "0-", "0-"},
    };
    // Saving needs three things together: Data mode, the idle write state and a known size above
    // 0. Only the compiled row has them all. Recording looks at something else in each mode: rows
    // in the track list for audio, both controller flags for backup and image to disc, and nothing
    // more in Data mode.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        w.m_nMode = r.mode;
        CListCtrl& list = TargetList().GetListCtrl();
        list.DeleteAllItems();
        for (int i = 0; i < r.rows; ++i) list.InsertItem(i, L"track");
        doc_->SetWriteState(r.writeState);
        // Every row sets all of its inputs, also those its mode should ignore, so nothing is left
        // over from the row before.
        doc_->m_copyCtrl.m_bSourceSupported = r.supported;
        doc_->m_copyCtrl.m_bReadyToStart = r.ready;
        Column().m_ullCompilationBytes = r.columnBytes;
        EXPECT_EQ(r.record, Update(ID_RECORD_TO_DISC).Text());
        EXPECT_EQ(r.save, Update(ID_SAVE_DATA_PROJECT).Text());
    }
    TargetList().GetListCtrl().DeleteAllItems();
    doc_->SetWriteState(WRITESTATE_IDLE);
}

TEST_F(MainFrameCommandsTest, DivideInCenterAndTheBarToggles)
{
    CMainFrame& w = MakeMainWindow(1000, 700);
    w.ShowWindow(SW_SHOWNOACTIVATE);
    Command(ID_DIVIDE_CENTER);
    // The figure belongs to the 1000 by 700 window made above and has to be worked out again if
    // that size changes.
    EXPECT_EQ(473, w.GetSplitter().m_pColInfo[0].nIdealSize);

    // Each toggle hides the bar and takes its rows out of the layout; a second brings it back.
    static const struct {
        UINT id;
        // A pointer to member, so one loop can check the shown flag of either bar through
        // w.*b.flag.
        BOOL CMainFrame::*flag;
    } bars[] = {{ID_VIEW_TOOLBAR, &CMainFrame::m_bToolBarShown}, {ID_VIEW_STATUS_BAR, &CMainFrame::m_bStatusBarShown}};
    for (const auto& b : bars) {
        SCOPED_TRACE(b.id);
        // The bar's window carries the same ID as the command that toggles it, so one number finds
        // the bar and sends the command.
        CWnd* bar = w.GetDlgItem(b.id);
        ASSERT_NE(nullptr, bar);
        CRect before;
        w.GetSplitter().GetWindowRect(&before);
        Command(b.id);
        EXPECT_FALSE(bar->IsWindowVisible());
        EXPECT_FALSE(w.*b.flag);
        CRect hidden;
        w.GetSplitter().GetWindowRect(&hidden);
        EXPECT_GT(hidden.Height(), before.Height());
        Command(b.id);
        EXPECT_TRUE(bar->IsWindowVisible());
        EXPECT_TRUE(w.*b.flag);
        CRect after;
        w.GetSplitter().GetWindowRect(&after);
        // The whole rectangle is compared, not just the height, so a layout that came back shifted
        // would fail as well.
        EXPECT_EQ(before, after);
    }
}

// ---------------------------------------------------------------- Record to Disc

namespace {

// A global because the reader is installed as a plain function pointer and gets nothing but the
// structure to fill. SetUp resets it for each test.
BOOL g_onBattery = FALSE;
BOOL ReadPower(SYSTEM_POWER_STATUS* pStatus)
{
    *pStatus = SYSTEM_POWER_STATUS{};
    // In the Win32 structure 0 is running on battery and 1 is mains power; the other fields stay
    // zero.
    pStatus->ACLineStatus = g_onBattery ? 0 : 1;
    return TRUE;
}

}  // namespace

class OnStartRecordingTest : public MainFrameCommandsTest {
protected:
    void SetUp() override
    {
        MainFrameCommandsTest::SetUp();
        g_onBattery = FALSE;
        // From here on the power state comes from the test and not from the machine it runs on.
        // The reader is global, so TearDown has to take it out again.
        SetPowerStatusReader(&ReadPower);
        orvfw::DiskSpaceSeam::Clear();
        ClearBoxes();
    }
    void TearDown() override
    {
        SetPowerStatusReader(nullptr);
        orvfw::DiskSpaceSeam::Clear();
        devio::RemoveDevice(L"\\\\.\\U:");
        MainFrameCommandsTest::TearDown();
    }
    // A DVD writer on U: as the target, behind a device that refuses the frame's check open
    // `refusals` times.
    std::shared_ptr<RefusingDevice> TargetOnU(int refusals)
    {
        // The order matters: the drive and its disc exist before the window is made, and the
        // refusing device goes in front last. Opens made while the window starts or the target is
        // set are therefore neither refused nor counted.
        u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
        u->Insert(vdrive::DvdDisc::MinusRwSequential().Open());
        MakeMainWindow();
        doc_->SetTargetDrive(kU);
        auto dev = std::make_shared<RefusingDevice>(devio::FindDevice(L"\\\\.\\U:"), ERROR_ACCESS_DENIED, refusals);
        devio::InstallDevice(L"\\\\.\\U:", dev);
        return dev;
    }
    // The write sequence's first question, answered No, shows that the job started.
    void ClearBoxes()
    {
        // Clear drops both the recorded boxes and the scripted answers, so the two answers have to
        // be given again each time. A test that needs another answer scripts it after this call.
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15031, IDNO);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDNO);
    }
    // The modes whose job started, by their first question.
    std::vector<int> Runs() const
    {
        // Judged by the boxes alone: a mode whose job asks neither question leaves the list empty
        // even when the job ran, as disc to image does below.
        std::vector<int> out;
        for (UINT id : uidriver::MessageBoxIds()) {
            if (id == IDS_MSG_15031) out.push_back(MODE_AUDIO_CD);
            if (id == IDS_MSG_15032) out.push_back(MODE_DATA_DISC);
        }
        return out;
    }
    // The boxes of the frame's own checks.
    std::vector<UINT> CheckBoxes() const
    {
        // The complement of Runs: each recorded box counts either as a job's first question or as
        // one of the frame's checks, and the order in which they appeared is kept.
        std::vector<UINT> out;
        for (UINT id : uidriver::MessageBoxIds())
            if (id != IDS_MSG_15031 && id != IDS_MSG_15032) out.push_back(id);
        return out;
    }
    std::shared_ptr<vdrive::VirtualDrive> u;
};

TEST_F(OnStartRecordingTest, WithoutATargetDriveTheAtPathFailsWith15295)
{
    AddStandardDrives();
    CMainFrame& w = MakeMainWindow();
    doc_->SetTargetDrive(0);
    // Called again after SetUp so that boxes recorded while the window was made do not count; the
    // test expects exactly one box in all.
    ClearBoxes();
    ASSERT_EQ(0, doc_->GetTargetDrive());
    w.m_nMode = MODE_DATA_DISC;
    PipeServer server(1);
    ASSERT_TRUE(server.Ready());
    w.OnStartRecording();
    server.Stop();
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15295}, uidriver::MessageBoxIds());
    EXPECT_EQ((UINT)(MB_ICONWARNING), uidriver::MessageBoxes().at(0).type & MB_ICONMASK);
    EXPECT_TRUE(Runs().empty());
    // "\\.\@:" is not there: Windows answers "not found", so the service is not asked.
    EXPECT_EQ(0, server.Connections());
}

TEST_F(OnStartRecordingTest, ADriveWindowsRefusesGoesOnOnceTheServiceGrantsIt)
{
    static const struct {
        const char* name;
        bool server;
        DWORD answer;
        bool started;
    } cases[] = {
        {"granted", true, 1, true},
        {"service refuses", true, 0, false},
        {"no service", false, 0, false},
    };
    // This device refuses nothing. Each case puts its own in front of it that refuses once, so the
    // cases do not share a count.
    auto dev = TargetOnU(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearBoxes();
        auto refusing = std::make_shared<RefusingDevice>(dev, ERROR_ACCESS_DENIED, 1);
        devio::InstallDevice(L"\\\\.\\U:", refusing);
        std::unique_ptr<PipeServer> server;
        if (c.server) server = std::make_unique<PipeServer>(c.answer);
        win_->m_nMode = MODE_DATA_DISC;
        win_->OnStartRecording();
        EXPECT_EQ(c.started ? std::vector<int>{MODE_DATA_DISC} : std::vector<int>{}, Runs());
        EXPECT_EQ(c.started ? std::vector<UINT>{} : std::vector<UINT>{IDS_MSG_15295}, CheckBoxes());
        // Shows that the frame really made its check open and was refused, also in the case that
        // then goes on to record.
        EXPECT_EQ(1, refusing->refused);
        if (server) {
            server->Stop();
            EXPECT_EQ(1, server->Connections());
            EXPECT_EQ(std::string("\\\\.\\U:"), server->Received());
        }
    }
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(OnStartRecordingTest, FreeSpaceCdTextAndBattery)
{
    TargetOnU(0);
    // Given without a closing backslash, while the disk space is scripted and asked for with one.
    // The frame has to add it, or the query would not match.
    win_->m_appOptions.strTempPath = L"C:\\kelvas_rec_temp";
    struct Row {
        const char* name;
        // The limit is 1,073,741,824 bytes and has to be exceeded: exactly that many stop the
        // recording, one more lets it start. The CD-Text and battery rows use 2 GiB to keep this
        // check out of the way.
        ULONGLONG freeBytes;
        int cdTextChars;
        BOOL cdText;
        // IDYES goes back to editing and nothing is recorded; IDNO records and switches CD-Text
        // off, which cdTextAfter checks. The rows with 3000 characters and with CD-Text off are
        // given IDYES on purpose: a question asked there by mistake would also stop the job.
        int answer15050;
        BOOL battery;
        std::vector<UINT> boxes;
        bool started;
        BOOL cdTextAfter;
    } rows[] = {
        {"exactly 1 GiB free", 1ull << 30, 0, TRUE, IDNO, FALSE, {IDS_MSG_15207}, false, TRUE},
        {"1 GiB and a byte", (1ull << 30) + 1, 0, TRUE, IDNO, FALSE, {}, true, TRUE},
        {"3000 characters", 2ull << 30, 3000, TRUE, IDYES, FALSE, {}, true, TRUE},
        {"3001 characters, edit first", 2ull << 30, 3001, TRUE, IDYES, FALSE, {IDS_ASK_CDTEXT_TOO_LONG}, false, TRUE},
        {"3001 characters, record without", 2ull << 30, 3001, TRUE, IDNO, FALSE, {IDS_ASK_CDTEXT_TOO_LONG}, true, FALSE},
        {"3001 characters, CD-Text off", 2ull << 30, 3001, FALSE, IDYES, FALSE, {}, true, FALSE},
        {"on battery", 2ull << 30, 0, TRUE, IDNO, TRUE, {IDS_MSG_15162}, true, TRUE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ClearBoxes();
        orvfw::DiskSpaceSeam::Clear();
        orvfw::DiskSpaceSeam::Script(L"C:\\kelvas_rec_temp\\", r.freeBytes, 1ull << 40, r.freeBytes);
        orvfw::MessageBoxSeam::Script(IDS_ASK_CDTEXT_TOO_LONG, r.answer15050);
        g_onBattery = r.battery;
        win_->m_nMode = MODE_AUDIO_CD;
        win_->m_audioSettings.bCdText = r.cdText;
        FillCdText(r.cdTextChars);
        // The limit lies between 3000 and 3001, so the length has to be exact before the outcome
        // says anything.
        ASSERT_EQ(r.cdTextChars, doc_->GetCdTextLength());
        win_->OnStartRecording();
        EXPECT_EQ(r.boxes, CheckBoxes());
        EXPECT_EQ(r.started ? std::vector<int>{MODE_AUDIO_CD} : std::vector<int>{}, Runs());
        EXPECT_EQ(r.cdTextAfter, win_->m_audioSettings.bCdText);
        // One query in every row, whether or not the recording starts, and for the folder from the
        // options only.
        EXPECT_EQ(std::vector<CString>{L"C:\\kelvas_rec_temp\\"}, orvfw::DiskSpaceSeam::Queries());
    }
    TargetList().GetListCtrl().DeleteAllItems();
}

TEST_F(OnStartRecordingTest, AJobThatRanEjectsAndReappliesTheModeWhileBusy)
{
    // A data job the user declines gives 0; a disc-to-image job always ends with 1.
    auto dev = TargetOnU(0);
    for (int mode : {MODE_DATA_DISC, MODE_DISC_TO_IMAGE}) {
        const bool ran = mode == MODE_DISC_TO_IMAGE;
        SCOPED_TRACE(mode);
        ClearBoxes();
        u->CloseTray();
        std::vector<BOOL> busyAtOpens;
        win_->m_nMode = mode;
        // Applying the mode afresh empties the write column and ends any session state.
        doc_->SetWriteState(WRITESTATE_NO_MERGE);
        // A marker value: it survives when the mode is left alone and becomes 0 when the mode is
        // applied afresh, so the checks below can tell the two apart.
        Column().m_ullCompilationBytes = 123;
        dev->onOpen = [&] { busyAtOpens.push_back(win_->IsBusy()); };
        win_->OnStartRecording();
        // The callback refers to busyAtOpens, which ends with this pass of the loop. The device
        // lives on, so the callback must be gone before that.
        dev->onOpen = nullptr;
        EXPECT_EQ(ran ? std::vector<int>{} : std::vector<int>{MODE_DATA_DISC}, Runs());
        EXPECT_FALSE(win_->IsBusy());
        EXPECT_FALSE(win_->IsJobRunning());
        EXPECT_EQ(ran, u->TrayOpen());
        EXPECT_EQ(ran ? WRITESTATE_IDLE : WRITESTATE_NO_MERGE, doc_->GetWriteState());
        EXPECT_EQ(ran ? 0u : 123u, Column().m_ullCompilationBytes);
        // The sequence's own opens come first and without the flag; the frame's eject and mode
        // follow with it.
        const size_t busy = std::count(busyAtOpens.begin(), busyAtOpens.end(), TRUE);
        if (ran) {
            ASSERT_FALSE(busyAtOpens.empty());
            // The last open has to fall into the frame's own work after the job, when the busy
            // flag is set. An eject made without the flag, as the last step, would fail here.
            EXPECT_TRUE(busyAtOpens.back());
            EXPECT_GE(busy, 1u);
        } else {
            EXPECT_EQ(0u, busy);
        }
    }
}

// ---------------------------------------------------------------- Erase

class EraseDiscCommandTest : public MainFrameCommandsTest {
protected:
    // Chooses the drive's row and erase mode in the erase dialog and starts; mode 0 leaves the
    // dialog with OK before any kind of erase was chosen.
    std::unique_ptr<DialogScript> ChooseInEraseDialog(char letter, int mode)
    {
        // The result has to be kept until OnEraseDisc has returned, because the dialog is worked
        // from inside that call; ran then tells whether the dialog came up. Letter and mode are
        // captured by value since this function has returned by then.
        return std::make_unique<DialogScript>(
            [letter, mode](HWND dialog) {
                if (mode == 0) {
                    // EndDialog closes the dialog without going through its own OK handler, so the
                    // caller gets IDOK with no kind of erase set. FromHandlePermanent returns only
                    // the existing C++ object and makes no temporary one, so the cast finds the
                    // real dialog or gives null.
                    if (CDialog* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog))) d->EndDialog(IDOK);
                    return;
                }
                HWND combo = ::GetDlgItem(dialog, IDC_ERASE_DRIVE);
                const uidriver::ComboContents rows = uidriver::ReadCombo(combo);
                // For 'V' this is "(V:)". A row is taken when it starts with that text, whatever
                // drive name follows.
                const std::wstring prefix = std::wstring(L"(") + wchar_t(letter) + L":)";
                for (size_t i = 0; i < rows.items.size(); ++i)
                    if (rows.items[i].rfind(prefix, 0) == 0) ::SendMessageW(combo, CB_SETCURSEL, i, 0);
                if (letter == 'V' && mode == 1) uidriver::SaveDialogPng(dialog, IDD_ERASE_DISC, "from_menu");
                ::CheckDlgButton(dialog, IDC_ERASE_QUICK, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
                ::CheckDlgButton(dialog, IDC_ERASE_FULL, mode == 2 ? BST_CHECKED : BST_UNCHECKED);
                ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)::GetDlgItem(dialog, IDOK));
                // A dialog that refused the choice must not hold the test up.
                CDialog* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
                // ContinueModal is still true when the OK click did not end the dialog. The
                // failure is noted and a Cancel posted, so the modal loop ends and the test goes
                // on to its other checks.
                if (d && d->ContinueModal()) {
                    ADD_FAILURE() << "the erase dialog stayed open";
                    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                }
            },
            IDD_ERASE_DISC);
    }
    DWORD DiscState(int nDrive)
    {
        // The drive record holds what the last refresh read, so the medium is read again before
        // its state is taken.
        doc_->RefreshDriveMedia(nDrive);
        tagDRIVEPARAM r = {};
        // An EXPECT because the function returns a value, and the ASSERT macros work only in void
        // functions. If it fails, the zeroed record gives state 0.
        EXPECT_TRUE(doc_->GetDriveRecord(nDrive, &r));
        return r.mediaInfo.DiscState;
    }
};

TEST_F(EraseDiscCommandTest, QuickAndFullLeaveTheDiscBlankAndModeZeroDoesNothing)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    auto u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    auto v = AddDrive('V', vdrive::DriveConfig::CdRw());
    CMainFrame& w = MakeMainWindow();
    static const struct {
        const char* name;
        char letter;
        int mode;
    } cases[] = {
        {"quick CD-RW", 'V', 1}, {"full CD-RW", 'V', 2}, {"quick DVD-RW", 'U', 1},
        {"full DVD-RW", 'U', 2}, {"no kind chosen", 'V', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& drive = c.letter == 'U' ? u : v;
        if (c.letter == 'U')
            drive->Insert(vdrive::DvdDisc::MinusRwSequential().Track(4000).Closed());
        else
            drive->Insert(vdrive::CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed());
        // The refresh sends commands to the drive as well, so the log is cleared only after it.
        // What is found later comes from the erase alone.
        doc_->RefreshDriveMedia(DriveNumber(c.letter));
        drive->ClearLog();
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15026, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15066, IDYES);
        w.m_nMode = MODE_AUDIO_CD;
        // The clock's counter runs on over all cases, so the pauses of one case show only as a
        // difference from this value.
        const uint64_t pausesBefore = clock_->SleepsOf(1000);
        auto script = ChooseInEraseDialog(c.letter, c.mode);
        w.OnEraseDisc();
        EXPECT_EQ(std::vector<std::wstring>(), Reports());
        EXPECT_TRUE(script->ran);
        EXPECT_FALSE(w.IsBusy());
        EXPECT_FALSE(w.IsJobRunning());
        const std::vector<UINT> ids = uidriver::MessageBoxIds();
        const size_t completions = std::count(ids.begin(), ids.end(), (UINT)IDS_MSG_15279);
        // Leaving the dialog with OK but no kind chosen must have no effect at all: no command to
        // the drive, no pause, no completion box, the tray still closed and the disc not blank.
        if (c.mode == 0) {
            EXPECT_EQ(0u, completions);
            EXPECT_TRUE(drive->LogOf(kBlank).empty());
            EXPECT_FALSE(drive->TrayOpen());
            EXPECT_EQ(pausesBefore, clock_->SleepsOf(1000));
            EXPECT_NE(static_cast<DWORD>(ORV_DISC_BLANK), DiscState(DriveNumber(c.letter)));
        } else {
            EXPECT_EQ(1u, completions);
            EXPECT_EQ(1u, drive->LogOf(kBlank).size());
            EXPECT_TRUE(drive->TrayOpen());
            EXPECT_LT(pausesBefore, clock_->SleepsOf(1000));
            // The erase leaves the tray open, so it has to be closed before the drive can report
            // the state of the disc.
            drive->CloseTray();
            EXPECT_EQ(static_cast<DWORD>(ORV_DISC_BLANK), DiscState(DriveNumber(c.letter)));
        }
        // Every case starts with a closed, empty drive; without this the next case on the same
        // letter would find the old disc.
        drive->RemoveDisc();
        drive->CloseTray();
    }
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(EraseDiscCommandTest, ErasingTheMergedTargetInDataModeStartsAfresh)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    AddDrive('V', vdrive::DriveConfig::CdRw());
    auto u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    u->Insert(vdrive::DvdDisc::MinusRwSequential().Track(4000).Open());
    CMainFrame& w = MakeMainWindow();
    doc_->SetTargetDrive(kU);
    w.m_nMode = MODE_DATA_DISC;
    doc_->SetWriteState(WRITESTATE_MERGE);
    // As in the recording test, 123 is a marker that has to be gone once the mode has been applied
    // afresh.
    Column().m_ullCompilationBytes = 123;
    orvfw::MessageBoxSeam::Script(IDS_MSG_15026, IDYES);
    auto script = ChooseInEraseDialog('U', 1);
    w.OnEraseDisc();
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
    EXPECT_TRUE(script->ran);
    EXPECT_EQ(1u, u->LogOf(kBlank).size());
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
    // The mode was applied afresh: the write column starts empty.
    EXPECT_EQ(0u, Column().m_ullCompilationBytes);
    EXPECT_FALSE(u->Prevented());
    // Only the last box is compared, so questions asked before the erase do not matter as long as
    // the completion message ends the list.
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15279}, std::vector<UINT>(1, uidriver::MessageBoxIds().back()));
}

// ---------------------------------------------------------------- Save Data Project

namespace {

// Disc path and attributes of every node under first, depth first, as the engine holds them.
void WalkDisc(HDATADISK disk, HDATADISKFILE first, const std::wstring& parent, std::vector<std::wstring>& out)
{
    // The list of siblings may end in a null handle or in -1, and both have to stop the loop. Each
    // node is written before its children, so the order of the output shows the nesting as well as
    // the names.
    for (HDATADISKFILE n = first; n && n != (HDATADISKFILE)-1; n = MST_GetNextDatadiskFile(disk, n)) {
        wchar_t name[MAX_PATH] = {};
        // The size is passed in bytes, 260 characters of two bytes each, and not as a count of
        // characters.
        EXPECT_EQ(ORV_OK, MST_GetDatadiskFilename(disk, n, name, sizeof name));
        WIN32_FIND_DATAW fd = {};
        EXPECT_EQ(ORV_OK, MST_GetFindDataDatadiskFile(disk, n, &fd));
        const std::wstring path = parent + L"\\" + name;
        // Only the directory bit is kept: a folder Beta in Alpha gives "\Alpha\Beta 16", a file
        // would end in 0. Other attributes and the file times take no part in the comparison.
        out.push_back(path + L" " + std::to_wstring(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
        WalkDisc(disk, MST_GetChildDatadiskFile(disk, n), path, out);
    }
}

}  // namespace

TEST_F(MainFrameCommandsTest, SavedProjectLoadsIntoAFreshDiscNodeByNode)
{
    auto u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    u->Insert(vdrive::DvdDisc::MinusRwSequential().Open());
    CMainFrame& w = MakeMainWindow();
    doc_->SetTargetDrive(kU);
    w.m_nMode = MODE_DATA_DISC;
    CORVDataCtrl& data = doc_->m_dataCtrl;
    ASSERT_TRUE(data.RecreateDataDisc(kU));
    HDATADISKFILE a = data.CreateFolder(nullptr, L"Alpha");
    ASSERT_NE(nullptr, a);
    // A folder inside a folder, so the project has to keep the tree and not just a flat list of
    // names.
    ASSERT_NE(nullptr, data.CreateFolder(a, L"Beta"));
    ASSERT_NE(nullptr, data.CreateFolder(nullptr, L"Gamma"));
    const std::wstring dir = FreshFolder(L"save_project");
    const std::wstring path = dir + L"\\mine.kvp";

    struct Row {
        const char* name;
        int answer;
        ULONGLONG columnBytes;
        bool written;
    } rows[] = {
        {"cancelled", IDCANCEL, 5000, false},
        {"nothing compiled by the column", IDOK, 0, false},
        {"size unknown", IDOK, ~0ull, false},
        {"saved", IDOK, 5000, true},
    };
    // The saving row comes last because its file is loaded below; each pass deletes the file
    // first, so its existence afterwards speaks for that pass alone.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ::DeleteFileW(path.c_str());
        orvfw::FileDialogSeam::Clear();
        orvfw::FileDialogSeam::Script(r.answer, {CString(path.c_str())});
        Column().m_ullCompilationBytes = r.columnBytes;
        Command(ID_SAVE_DATA_PROJECT);
        const std::vector<orvfw::FileDialogRecord> dialogs = orvfw::FileDialogSeam::Records();
        // The file dialog comes up in every row, also when the size is 0 or unknown; in those two
        // the name is chosen and still nothing is written. The assertion also guards the access to
        // dialogs[0].
        ASSERT_EQ(1u, dialogs.size());
        EXPECT_FALSE(dialogs[0].bOpen);
        EXPECT_EQ(CString(L"KVP_FILE.kvp"), dialogs[0].fileName);
        EXPECT_EQ(CString(L"kvp"), dialogs[0].defExt);
        EXPECT_EQ(CString(L"Project File(*.kvp)|*.kvp||"), dialogs[0].filter);
        EXPECT_EQ(0x802u, dialogs[0].flags & 0x802u);
        EXPECT_EQ(r.written, ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    }

    // The engine reads the file into a fresh data disc: the same nodes.
    std::vector<std::wstring> saved, loaded;
    // Has to be taken before the next line, which throws away the tree that is being compared.
    WalkDisc(data.m_hDataDisk, data.GetRoot(), L"", saved);
    ASSERT_TRUE(data.RecreateDataDisc(-1));
    // Shows that the new disc is empty, so the nodes found after loading can only come from the
    // file.
    ASSERT_EQ(nullptr, data.GetRoot());
    EXPECT_EQ(0, data.LoadProject(path.c_str()));
    WalkDisc(data.m_hDataDisk, data.GetRoot(), L"", loaded);
    // Alpha, Beta and Gamma. Without the count, two empty lists would compare equal and the test
    // would pass without showing anything.
    EXPECT_EQ(3u, saved.size());
    EXPECT_EQ(saved, loaded);
}

TEST_F(MainFrameCommandsTest, EjectAsksOnlyForAnImportedDisc)
{
    AddDrive('R', vdrive::DriveConfig::CdRom());
    AddDrive('V', vdrive::DriveConfig::CdRw());
    auto u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    MakeMainWindow();
    doc_->SetTargetDrive(kU);
    static const struct {
        const char* name;
        int writeState;
        int answer;
        bool asked, ejected;
    } cases[] = {
        {"imported disc, OK", WRITESTATE_IMPORTED, IDOK, true, true},
        {"imported disc, Cancel", WRITESTATE_IMPORTED, IDCANCEL, true, false},
        {"idle", WRITESTATE_IDLE, IDCANCEL, false, true},
        {"merging", WRITESTATE_MERGE, IDCANCEL, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh disc in each case, since the case before may have ejected the last one.
        u->Insert(vdrive::CdDisc::R().Open());
        orvfw::MessageBoxSeam::Clear();
        // The answer is scripted also where no question is expected. It is Cancel there, so a
        // question asked by mistake would keep the tray shut and fail the check on the eject.
        orvfw::MessageBoxSeam::Script(IDS_MSG_15155, c.answer);
        doc_->SetWriteState(c.writeState);
        Command(ID_EJECT_DISC);
        EXPECT_EQ(c.asked, uidriver::MessageBoxIds() == std::vector<UINT>{IDS_MSG_15155});
        if (c.asked) {
            EXPECT_EQ((UINT)(MB_ICONQUESTION | MB_OKCANCEL), uidriver::MessageBoxes().at(0).type & (MB_ICONMASK | MB_TYPEMASK));
        }
        EXPECT_EQ(c.ejected, u->TrayOpen());
        u->CloseTray();
    }
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
}
