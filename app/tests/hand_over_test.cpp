// A second start hands its command line to the running instance: the first instance runs
// in-process with a recording command sink, the second is the real Kelvas.exe.
#include "kelvas_fixture.h"

#include "frame/main_frame.h"
#include "shell/dde_link.h"
#include "shell/window_block.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Records every command the frame is given; refuses an empty one unless told otherwise.
class RecordingSink : public CDdeCommandSink {
public:
    // Construction registers the sink for the whole process and destruction clears it again. Tests
    // declare it before RunningApp, so the application is destroyed first and has no chance to
    // call a sink that is gone.
    RecordingSink() { SetDdeCommandSink(this); }
    ~RecordingSink() override { SetDdeCommandSink(nullptr); }
    BOOL RunCommand(const CString& strCommand) override
    {
        // Commands arrive on the application's thread while the test reads from its own, so each
        // access to the list and the flag takes this lock. The command is stored before the answer
        // is chosen, which makes refused ones visible too.
        std::lock_guard<std::mutex> g(lock_);
        commands_.push_back((LPCWSTR)strCommand);
        return refuseAll_ ? FALSE : !strCommand.IsEmpty();
    }
    std::vector<std::wstring> Commands()
    {
        std::lock_guard<std::mutex> g(lock_);
        return commands_;
    }
    void Reset(bool refuseAll)
    {
        std::lock_guard<std::mutex> g(lock_);
        commands_.clear();
        refuseAll_ = refuseAll;
    }

private:
    std::mutex lock_;
    std::vector<std::wstring> commands_;
    bool refuseAll_ = false;
};

// FromHandlePermanent looks in the handle map of the calling thread, so this has to run on the
// thread that created the frame. That is why its callers go through app.thread().Invoke; on
// another thread the result would be null.
CMainFrame* FrameOf(HWND frame) { return dynamic_cast<CMainFrame*>(CWnd::FromHandlePermanent(frame)); }

TEST_F(KelvasTest, SecondStartHandsItsCommandLineToTheRunningInstance)
{
    // A hand-over is two commands: a prefix naming the destination, then the paths without their
    // quotes, each ended by a newline. The extension picks the prefix when no switch does (.KVP a
    // data project, .kvi an image), and an unknown switch falls back to data. If the prefix is
    // refused, the paths are not sent.
    static const struct {
        const char* name;
        const wchar_t* args;
        bool refuseAll;
        bool busy;
        std::vector<std::wstring> commands;
    } cases[] = {
        {"no parameters", L"", false, false, {}},
        {"SendTo data with three files", L"/SendTo:DD C:\\a.txt \"C:\\my docs\\b.txt\" C:\\c.txt", false, false,
         {L"Send To Data:", L"C:\\a.txt\nC:\\my docs\\b.txt\nC:\\c.txt\n"}},
        {"SendTo audio", L"-SendTo:AD C:\\a.mp3", false, false, {L"Send To Audio:", L"C:\\a.mp3\n"}},
        {"one project", L"C:\\p\\Backup.KVP", false, false, {L"Data Project:", L"C:\\p\\Backup.KVP\n"}},
        {"one image", L"C:\\p\\disc.kvi", false, false, {L"Send To ImgKelvas:", L"C:\\p\\disc.kvi\n"}},
        {"unknown switch", L"/Other C:\\x.iso", false, false, {L"Send To Data:", L"C:\\x.iso\n"}},
        {"refused prefix stops the paths", L"/SendTo:ITD C:\\x.iso", true, false, {L"Send To ImgKelvas:"}},
        {"busy server takes nothing", L"/SendTo:DD C:\\a.txt", false, true, {}},
    };
    RecordingSink sink;
    RunningApp app;
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Reset(c.refuseAll);
        app.thread().Invoke([&] { FrameOf(frame)->GetDdeServer().SetBusy(c.busy); });
        // Another window in front, so that bringing the frame forward shows.
        HWND other = ::CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 50, nullptr,
                                       nullptr, nullptr, nullptr);
        ::SetForegroundWindow(other);
        uidriver::Pump(0);
        ProcessEnd r = RunKelvas(c.args);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(c.commands, sink.Commands());
        // The foreground window may change only after the second process has ended, so the test
        // waits before it checks. Every row expects the frame in front, including those where no
        // command was sent or the server was busy.
        uidriver::WaitUntil([frame] { return ::GetForegroundWindow() == frame; }, uidriver::kDefaultTimeoutMs,
                            "the frame in front");
        EXPECT_EQ(frame, ::GetForegroundWindow());
        ::DestroyWindow(other);
    }
    // The last row leaves the server busy, so the flag is reset before the application is closed.
    app.thread().Invoke([&] { FrameOf(frame)->GetDdeServer().SetBusy(FALSE); });
    EXPECT_EQ(0, app.CloseAndWait());
}

// A second start while the first has no window yet: nothing to bring forward, no server.
TEST_F(KelvasTest, SecondStartBeforeTheFirstWindowEndsWithoutHandOver)
{
    std::wstring name = std::wstring(L"Global\\") + kAppTitle;
    // The mutex and the window block are all there is of a first instance here. The block exists
    // but holds a null handle, as during a start that has no window yet, and the second start must
    // still end with code 0.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(nullptr, mutex);
    HANDLE block = nullptr;
    ASSERT_TRUE(PublishWindowHandle(kMainWindowBlockName, nullptr, &block));
    ProcessEnd r = RunKelvas(L"/SendTo:DD C:\\a.txt", 10000);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(0u, r.code);
    ::CloseHandle(block);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

// A client of this process that says what it likes to the running instance's server.
TEST_F(KelvasTest, ServerTakesOnlyWellFormedPokesOnItsTopicAndItem)
{
    RecordingSink sink;
    RunningApp app;
    ASSERT_NE(nullptr, app.WaitForMainWindow());
    tagDDENAMEBLOCK names;
    FillDdeNameBlock(&names);

    // The bytes are UTF-16 in little-endian order. An odd last byte is dropped, so 'A', 0, 'B'
    // gives "A". The size limit is inclusive: 64 KiB of zeros reaches the sink as empty text,
    // which the sink refuses, while two bytes more are turned away before any command is recorded.
    static const struct {
        const char* name;
        std::vector<BYTE> data;
        bool acknowledged;
        std::vector<std::wstring> commands;
    } pokes[] = {
        {"terminated text", {'a', 0, 'b', 0, 0, 0}, true, {L"ab"}},
        {"three unterminated bytes", {'A', 0, 'B'}, true, {L"A"}},
        {"text ends at the first NUL", {'x', 0, 0, 0, 'y', 0}, true, {L"x"}},
        {"no bytes", {}, false, {L""}},
        {"64 KiB and 2 bytes", std::vector<BYTE>(64 * 1024 + 2, 'z'), false, {}},
        {"exactly 64 KiB", std::vector<BYTE>(64 * 1024, 0), false, {L""}},
    };
    for (const auto& p : pokes) {
        SCOPED_TRACE(p.name);
        sink.Reset(false);
        CDdeLinkClient client;
        ASSERT_NE(0u, client.Connect(names));
        // An empty vector may return a null data pointer. A real address with length 0 makes this
        // row test the missing bytes and not a null argument.
        static const BYTE none = 0;
        const void* data = p.data.empty() ? &none : p.data.data();
        EXPECT_EQ(p.acknowledged, client.PokeAcknowledged(data, (DWORD)p.data.size(), 30000) != FALSE);
        client.Disconnect();
        EXPECT_EQ(p.commands, sink.Commands());
    }

    sink.Reset(false);
    const wchar_t text[] = L"x";
    {
        // A wrong topic already fails at the connection, and a poke without a connection fails as
        // well. A wrong item, below, still connects and is refused when the poke arrives.
        tagDDENAMEBLOCK other = names;
        wcscpy(other.szTopic, L"Other Topic");
        CDdeLinkClient client;
        EXPECT_EQ(0u, client.Connect(other)) << "another topic is not served";
        EXPECT_FALSE(client.PokeAcknowledged(text, sizeof text, 30000));
    }
    {
        tagDDENAMEBLOCK other = names;
        wcscpy(other.szItem, L"Other Item");
        CDdeLinkClient client;
        ASSERT_NE(0u, client.Connect(other));
        EXPECT_FALSE(client.PokeAcknowledged(text, sizeof text, 30000)) << "another item is refused";
    }
    EXPECT_TRUE(sink.Commands().empty());

    // The command message itself, sent by anyone but the frame's own server, runs nothing.
    HWND frame = app.WaitForMainWindow();
    static const wchar_t foreign[] = L"Send To Data:";
    // wParam carries the text's address and lParam its size in bytes. -1 is the refusal, and it
    // has to come without reading the address, since 0x10 is not mapped. The second row points to
    // a well-formed prefix, so running it would show in the sink.
    const struct {
        const char* name;
        WPARAM text;
        LPARAM bytes;
    } sent[] = {
        {"NULL", 0, 2},
        {"a pointer of another process", (WPARAM)foreign, sizeof foreign},
        {"an address that is no memory at all", (WPARAM)0x10, 64},
    };
    for (const auto& m : sent) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(-1, (LRESULT)::SendMessageW(frame, UWM_DDE_COMMAND, m.text, m.bytes));
    }
    EXPECT_TRUE(sink.Commands().empty());
    EXPECT_EQ(0, app.CloseAndWait());
}

// An open start-up menu is brought to the front after the main window.
TEST_F(KelvasTest, SecondStartBringsThePublishedMenuForward)
{
    RunningApp app;
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    // Created without WS_VISIBLE, so the visibility check further down proves that the second
    // start showed the window as well as bringing it forward.
    HWND menu = ::CreateWindowExW(0, L"STATIC", L"menu stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, menu);
    HANDLE block = nullptr;
    ASSERT_TRUE(PublishWindowHandle(kMenuBlockName, menu, &block));
    HWND read = nullptr;
    EXPECT_TRUE(ReadPublishedWindow(kMenuBlockName, &read));
    EXPECT_EQ(menu, read) << "the 32-bit copy reads back as the same handle";
    ProcessEnd r = RunKelvas(L"");
    EXPECT_TRUE(r.ended);
    uidriver::WaitUntil([menu] { return ::GetForegroundWindow() == menu; }, uidriver::kDefaultTimeoutMs, "the menu in front");
    EXPECT_TRUE(::IsWindowVisible(menu));
    EXPECT_EQ(menu, ::GetForegroundWindow());
    // The null handle is published before the window is destroyed, so that a reader of the block
    // cannot pick up a dead one.
    PublishWindowHandle(kMenuBlockName, nullptr, &block);
    ::CloseHandle(block);
    ::DestroyWindow(menu);
    EXPECT_EQ(0, app.CloseAndWait());
}

}  // namespace
