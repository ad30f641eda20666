// The boot floppy's progress dialog (212): its end by the engine's result, the bar, the cancel
// question, the reports; and a whole floppy read by the engine behind it.
#include "jobs/boot_img_progress_dlg.h"

#include "controller_rig.h"
#include "datadisc/boot_image.h"
#include "fake_progress.h"
#include "mountsim/floppy.h"
#include "progress/progress.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "uidriver/uidriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The bar as the dialog goes: caught on this thread when its window is destroyed.
struct BarAtEnd {
    // Stays false when no matching dialog was destroyed under the hook, so the zeros below are not
    // mistaken for a real bar.
    bool seen = false;
    int pos = 0, low = 0, high = 0;
};

// Hooks the thread that constructs it, so it must be made on the thread that runs the dialog. A
// hook procedure gets no context argument; current_ leads it back to the object, which means one
// watch at a time.
class EndWatch {
public:
    explicit EndWatch(const char* png) : png_(png)
    {
        current_ = this;
        hook_ = ::SetWindowsHookExW(WH_CBT, &EndWatch::Cbt, nullptr, ::GetCurrentThreadId());
    }
    ~EndWatch()
    {
        ::UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    BarAtEnd bar;

private:
    static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam)
    {
        EndWatch* self = current_;
        if (self && code == HCBT_DESTROYWND) {
            HWND h = reinterpret_cast<HWND>(wParam);
            // HCBT_DESTROYWND comes before the window goes, while its controls still exist and
            // answer messages. The seen flag keeps the first dialog's values if another one
            // follows.
            if (uidriver::DialogTemplateId(h) == IDD_BOOT_IMAGE_PROGRESS && !self->bar.seen) {
                HWND bar = ::GetDlgItem(h, IDC_BOOT_IMAGE_PROGRESS);
                PBRANGE range = {};
                ::SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
                self->bar = {true, static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)), range.iLow, range.iHigh};
                if (self->png_)
                    uidriver::SaveDialogPng(h, IDD_BOOT_IMAGE_PROGRESS, self->png_);
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static EndWatch* current_;
    const char* png_;
    HHOOK hook_ = nullptr;
};
EndWatch* EndWatch::current_ = nullptr;

class BootProgressTest : public ControllerTest {};

// The two bad handles are told apart: null gives -1 with no message box, while
// INVALID_HANDLE_VALUE gives -1 and one bad-handle report.
TEST_F(BootProgressTest, HandlesThatAreNoProgressObject)
{
    CBootImgProgressDlg dlg;
    EXPECT_EQ(-1, dlg.RunProgress(nullptr));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    EXPECT_EQ(-1, dlg.RunProgress(static_cast<HPROGRESS>(INVALID_HANDLE_VALUE)));
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_BOOT_IMG_PROGRESS_DLG, 64, ERRCAT_BAD_HANDLE)},
              Reports());
}

// How a read that ended before the first poll is shown and what the dialog answers.
struct EndCase {
    // Also becomes the last part of the test's name, so it has to stay a plain identifier and
    // differ from the other cases.
    const char* name;
    LONG status;
    DWORD result;
    std::vector<std::wstring> reports;
    bool fullBar;
};

// The second base supplies GetParam; the first brings the frame, clock and message box watch of
// the controller rig.
class BootProgressEndTest : public BootProgressTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BootProgressEndTest, EndsWithTheEnginesResult)
{
    const EndCase& c = GetParam();
    FakeProgress progress;
    // The position is left at 0 of 2880. A full bar at the end must therefore come from the
    // dialog's handling of the done status, not from the last position reported.
    progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_BOOT_FLOPPY, 0, 2880);
    // The progress has ended before the dialog starts, so RunProgress meets the final status
    // without a worker thread or any timing.
    progress.End(c.status, c.result);
    int result = 0;
    BarAtEnd bar;
    {
        // The inner scope removes the hook before the checks. The bar is copied out first because
        // the watch dies with the scope. A picture is saved for the done case alone.
        EndWatch watch(c.status == ORV_PROGRESS_DONE ? "done" : nullptr);
        CBootImgProgressDlg dlg;
        result = dlg.RunProgress(progress.handle());
        bar = watch.bar;
    }
    EXPECT_EQ(static_cast<int>(c.result), result);
    EXPECT_EQ(c.reports, Reports());
    // The bar values mean nothing unless the hook saw the dialog go, hence the assertion before
    // they are compared.
    ASSERT_TRUE(bar.seen);
    EXPECT_EQ(2880, bar.high);
    if (c.fullBar)
        EXPECT_EQ(bar.high, bar.pos);
    else
        EXPECT_EQ(0, bar.pos);
    // This failure must also show the advice text. Its first 40 characters are searched for, since
    // the box holds the error code as well.
    if (c.result == ORV_ERR_COMMAND_FAILED) {
        CString advice;
        advice.LoadString(IDS_MSG_15249);
        EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(std::wstring(advice).substr(0, 40)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BootProgressEndTest,
    ::testing::Values(
        EndCase{"Done", ORV_PROGRESS_DONE, ORV_OK, {}, true},
        EndCase{"Cancelled", ORV_PROGRESS_CANCELLED, ORV_ERR_CANCELLED, {}, false},
        EndCase{"DriveCannotBeOpened",
                ORV_PROGRESS_ERROR,
                ORV_ERR_OPEN_DRIVE,
                {ReportCode(ERRSRC_BOOT_IMG_PROGRESS_DLG, 198, ORV_ERR_OPEN_DRIVE)},
                false},
        EndCase{"CommandFailed",
                ORV_PROGRESS_ERROR,
                ORV_ERR_COMMAND_FAILED,
                {ReportCode(ERRSRC_BOOT_IMG_PROGRESS_DLG, 193, ORV_ERR_COMMAND_FAILED)},
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a real floppy read

// The prefix's A: behind the engine's floppy reader; the first read waits for the test.
std::atomic<HPROGRESS> g_gatedProgress{nullptr};
// Manual-reset event that holds back the first read. While it is null, reads do not wait.
HANDLE g_gate = nullptr;
std::atomic<int> g_reads{0};

// Replaces the engine's floppy device so that a test can act while the read is certainly
// unfinished.
class GatedFloppy : public mountsim::WineFloppy {
public:
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) override
    {
        // The old counter value picks the first read: 0 waits at the gate, while 1 and above go
        // straight through. The counter is atomic because the engine may read on a thread of its
        // own.
        if (g_reads++ == 0 && g_gate)
            ::WaitForSingleObject(g_gate, INFINITE);
        return mountsim::WineFloppy::Read(buffer, bytes, got);
    }
};

std::unique_ptr<orv::FloppyDevice> MakeGatedFloppy() { return std::unique_ptr<orv::FloppyDevice>(new GatedFloppy); }

// Writes a floppy image with a known pattern into the work folder and returns its path. The size
// must be at least 512 bytes, because the boot signature is stored at offsets 510 and 511.
std::wstring FloppyImage(const std::wstring& name, size_t bytes)
{
    const std::wstring path = uidriver::WorkDir() + L"\\" + name;
    std::string data(bytes, '\0');
    // Adding i / 512 shifts the pattern from one sector to the next: sector 0 starts with 0, and
    // sector 1 with (3584 + 1) & 0xFF = 1.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    // The bytes 55 AA at the end of the first sector mark it as a boot sector.
    data[510] = '\x55';
    data[511] = '\xAA';
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, data.data(), static_cast<DWORD>(bytes), &written, nullptr);
    ::CloseHandle(h);
    return path;
}

class FloppyReadTest : public BootProgressTest {
protected:
    void SetUp() override
    {
        BootProgressTest::SetUp();
        g_reads = 0;
        // Manual reset and initially closed: once set, the gate stays open for the rest of the
        // test.
        g_gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The factory is exchanged before any read starts, and the previous one is kept for
        // TearDown to put back.
        previous_ = orv::SetFloppyDeviceFactory(MakeGatedFloppy);
        // 1474560 bytes are 2880 sectors of 512, a 1.44 MB floppy.
        ASSERT_TRUE(mountsim::InsertFloppy(FloppyImage(L"boot144.img", 1474560)));
        disc_ = MST_CreateDatadisk();
        progress_ = PRG_CreateProgress();
    }
    // The gate opens first, so that a reader still waiting after a failed assertion can go on. The
    // dialog's thread object is released before the progress and disc it uses, and the event is
    // closed after them.
    void TearDown() override
    {
        ::SetEvent(g_gate);
        ui_.reset();
        PRG_DestroyProgress(progress_);
        MST_DestroyDatadisk(disc_);
        orv::SetFloppyDeviceFactory(previous_);
        mountsim::RemoveFloppy();
        ::CloseHandle(g_gate);
        g_gate = nullptr;
        BootProgressTest::TearDown();
    }
    // Starts the read of A: and runs the dialog on a user-interface thread.
    void Start()
    {
        // The read is started before the dialog, which then follows a progress object already in
        // use.
        ASSERT_EQ(ORV_OK, MST_ReadBootImageDrive(disc_, progress_, 1, 0x7C0, 1));
        ui_.reset(new uidriver::UiThread([this] {
            CBootImgProgressDlg dlg;
            result_ = dlg.RunProgress(progress_);
        }));
    }
    // Presses Cancel and answers the question.
    void AnswerCancel(int answer)
    {
        // Runs on the test's thread while the dialog lives on the other one, so it works through
        // window handles alone.
        HWND dialog = uidriver::FindDialog(IDD_BOOT_IMAGE_PROGRESS);
        ASSERT_NE(nullptr, dialog);
        uidriver::SaveDialogPng(dialog, IDD_BOOT_IMAGE_PROGRESS, "reading");
        uidriver::Click(dialog, IDCANCEL);
        HWND question = uidriver::FindDialog(IDD_COMMON_CANCEL);
        ASSERT_NE(nullptr, question);
        CString text;
        text.LoadString(IDS_MSG_15239);
        // Trailing white space of the resource string is dropped, so the search does not depend on
        // it.
        text.TrimRight();
        EXPECT_NE(std::wstring::npos, uidriver::GetText(::GetDlgItem(question, IDC_STATIC)).find(text.GetString()));
        uidriver::Click(question, answer);
        // Waiting for the window to go makes sure that the answer was taken before the caller
        // checks the progress or opens the gate.
        uidriver::WaitUntil([&] { return !::IsWindow(question); }, uidriver::kDefaultTimeoutMs, "the question closes");
    }

    HDATADISK disc_ = nullptr;
    HPROGRESS progress_ = nullptr;
    orv::FloppyDeviceFactory previous_ = nullptr;
    std::unique_ptr<uidriver::UiThread> ui_;
    // A value that no test expects, so a dialog that never returned cannot pass for a result.
    int result_ = 12345;
};

TEST_F(FloppyReadTest, WholeFloppyIsRead)
{
    ::SetEvent(g_gate);
    // The gate was opened beforehand, so the read runs through without a stop.
    Start();
    ASSERT_TRUE(ui_->Join(60000));
    EXPECT_EQ(ORV_OK, static_cast<DWORD>(result_));
    EXPECT_TRUE(MST_IsBootImage(disc_));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    // The whole floppy became the image.
    const std::wstring saved = uidriver::WorkDir() + L"\\boot144_saved.img";
    ASSERT_EQ(ORV_OK, MST_CreateBootImageFile(disc_, saved.c_str()));
    WIN32_FILE_ATTRIBUTE_DATA a{};
    ASSERT_TRUE(::GetFileAttributesExW(saved.c_str(), GetFileExInfoStandard, &a));
    // The saved file must have the size of the inserted floppy, which shows that no sector was
    // left out.
    EXPECT_EQ(1474560u, a.nFileSizeLow);
}

TEST_F(FloppyReadTest, ConfirmedCancelEndsTheRead)
{
    // The gate is still closed here. The read cannot finish before the question is answered,
    // however slow the user-interface thread is.
    Start();
    AnswerCancel(IDOK);
    // The worker waits in its first read until the request is made.
    uidriver::WaitUntil([&] { return orv::LookupProgress(progress_)->status != ORV_PROGRESS_RUNNING; },
                        uidriver::kDefaultTimeoutMs, "the cancel request");
    ::SetEvent(g_gate);
    ASSERT_TRUE(ui_->Join(60000));
    EXPECT_EQ(ORV_ERR_CANCELLED, static_cast<DWORD>(result_));
    // A cancelled read must leave the disc without a boot image.
    EXPECT_FALSE(MST_IsBootImage(disc_));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(FloppyReadTest, QuestionAnsweredCancelLetsTheReadGoOn)
{
    Start();
    AnswerCancel(IDCANCEL);
    // Checked while the gate is still closed: a refused cancel must not have changed the status,
    // and the read cannot have ended by itself.
    EXPECT_EQ(ORV_PROGRESS_RUNNING, orv::LookupProgress(progress_)->status);
    ::SetEvent(g_gate);
    ASSERT_TRUE(ui_->Join(60000));
    EXPECT_EQ(ORV_OK, static_cast<DWORD>(result_));
    EXPECT_TRUE(MST_IsBootImage(disc_));
}

}  // namespace
