// Scripted jobs on the engine's progress objects, read through the engine's own exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobscript/jobscript.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using jobscript::Cancel;
using jobscript::FileEvent;
using jobscript::FileScript;
using jobscript::Hold;
using jobscript::Script;
using jobscript::ScriptedFileJob;
using jobscript::ScriptedJob;
using jobscript::Step;

// 30 GB in 2048-byte blocks: a dual-layer HD DVD-R written to the end.
constexpr uint32_t kHdDvdRDlBlocks = static_cast<uint32_t>(30000000000ull / 2048);

Step MakeStep(uint32_t phase, uint32_t total, uint32_t position, _SESSIONTRACKPROGRESS c = {})
{
    return Step{phase, total, position, c};
}

// Every test runs its waits on the virtual drive's clock.
class JobScript : public ::testing::Test {
protected:
    vdrive::VirtualSystem sys;
};

TEST_F(JobScript, MalformedScriptsNameWhereTheyGoWrong)
{
    struct Row {
        const char* name;
        std::function<void(Script&)> spoil;
        const char* where;
    } rows[] = {
        {"position beyond total", [](Script& s) { s.steps[1].position = s.steps[1].total + 1; }, "step 2"},
        {"unknown phase", [](Script& s) { s.steps[2].phase = 7; }, "step 3"},
        {"session beyond count", [](Script& s) { s.steps[0].counters.CurrentSession = 2; }, "step 1"},
        {"track beyond count", [](Script& s) { s.steps[1].counters.CurrentTrack = 9; }, "step 2"},
        {"blocks beyond total", [](Script& s) { s.steps[2].counters.BlocksDone = 11; }, "step 3"},
        {"disagreeing status not held",
         [](Script& s) {
             s.status = ORV_PROGRESS_ERROR;
             s.result = ORV_OK;
         },
         "end"},
        {"running is no final status", [](Script& s) { s.status = ORV_PROGRESS_RUNNING; }, "end"},
        {"clock hold without span", [](Script& s) { s.hold = Hold::ClockSpan; }, "end"},
        {"cancel after too many steps",
         [](Script& s) {
             s.cancel = Cancel::AfterSteps;
             s.cancelAfterSteps = 4;
         },
         "cancel"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        _SESSIONTRACKPROGRESS c{1, 1, 5, 1, 2, 10};
        Script s;
        s.name = r.name;
        s.steps = {MakeStep(ORV_PHASE_WRITING, 10, 1, c), MakeStep(ORV_PHASE_WRITING, 10, 2, c),
                   MakeStep(ORV_PHASE_CLOSING, 10, 3, c)};
        ScriptedJob sound(s);  // the unspoilt script is accepted
        r.spoil(s);
        try {
            ScriptedJob job(s);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(r.where), std::string::npos) << what;
            EXPECT_NE(what.find(r.name), std::string::npos) << what;
        }
    }
    EXPECT_THROW(ScriptedFileJob(FileScript{"finish is no question", {{ORV_FILEMSG_FINISHED, L"x"}}, 0}),
                 std::invalid_argument);
    EXPECT_THROW(ScriptedFileJob(FileScript{"long text", {{ORV_FILEMSG_BAD_NAME, std::wstring(260, L'a')}}, 0}),
                 std::invalid_argument);
}

TEST_F(JobScript, EachStepReadsExactly)
{
    const uint32_t big = 0x80000000u;
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"writing then closing",
         {MakeStep(ORV_PHASE_WRITING, 1000, 0, {1, 1, 0, 1, 3, 1000}),
          MakeStep(ORV_PHASE_WRITING, 1000, 400, {1, 2, 400, 1, 3, 1000}),
          MakeStep(ORV_PHASE_SYNCHRONIZING, 1, 0, {1, 3, 1000, 1, 3, 1000}),
          MakeStep(ORV_PHASE_CLOSING, 1, 1, {1, 3, 1000, 1, 3, 1000})}},
        {"HD DVD-R DL to the end",
         {MakeStep(ORV_PHASE_WRITING, kHdDvdRDlBlocks, 0, {1, 1, 0, 1, 1, kHdDvdRDlBlocks}),
          MakeStep(ORV_PHASE_WRITING, kHdDvdRDlBlocks, kHdDvdRDlBlocks / 2, {1, 1, kHdDvdRDlBlocks / 2, 1, 1, kHdDvdRDlBlocks}),
          MakeStep(ORV_PHASE_WRITING, kHdDvdRDlBlocks, kHdDvdRDlBlocks, {1, 1, kHdDvdRDlBlocks, 1, 1, kHdDvdRDlBlocks})}},
        {"values at and beyond 2^31",
         {MakeStep(ORV_PHASE_IMAGE, big, big - 1, {big, big, big - 1, big, big, big}),
          MakeStep(ORV_PHASE_IMAGE, 0xFFFFFFFFu, big, {big + 1, big + 1, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
          MakeStep(ORV_PHASE_COMPARE, 0xFFFFFFFFu, 0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu})}},
        {"rip and erase phases",
         {MakeStep(ORV_PHASE_RIP, 300, 299), MakeStep(ORV_PHASE_ERASING, 0xFFFF, 0x8000),
          MakeStep(ORV_PHASE_BOOT_FLOPPY, 2880, 2880), MakeStep(ORV_PHASE_READ_DISC, 10, 5)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HPROGRESS p = PRG_CreateProgress();
        ASSERT_NE(p, nullptr);
        {
            ScriptedJob job(Script{r.name, r.steps});
            ASSERT_EQ(job.Start(p), ORV_OK);
            for (size_t i = 0; i < r.steps.size(); ++i) {
                SCOPED_TRACE(i);
                job.Advance();
                const Step& s = r.steps[i];
                unsigned long phase = 0, position = 0, total = 0;
                EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
                EXPECT_EQ(phase, s.phase);
                EXPECT_EQ(position, s.position);
                EXPECT_EQ(total, s.total);
                _SESSIONTRACKPROGRESS c{};
                EXPECT_EQ(PRG_GetSessionTrackProgress(p, &c), static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
                EXPECT_EQ(c.CurrentSession, s.counters.CurrentSession);
                EXPECT_EQ(c.CurrentTrack, s.counters.CurrentTrack);
                EXPECT_EQ(c.BlocksDone, s.counters.BlocksDone);
                EXPECT_EQ(c.SessionCount, s.counters.SessionCount);
                EXPECT_EQ(c.TrackCount, s.counters.TrackCount);
                EXPECT_EQ(c.TotalBlocks, s.counters.TotalBlocks);
            }
            job.Finish();
            // The final status keeps the last step's values.
            unsigned long phase = 0, position = 0, total = 0;
            EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), static_cast<unsigned long>(ORV_PROGRESS_DONE));
            EXPECT_EQ(position, r.steps.back().position);
            EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_OK);
        }
        EXPECT_EQ(PRG_DestroyProgress(p), reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_OK)));
    }
}

// A held body keeps the worker busy: the code is ORV_ERR_BUSY for exactly as long, then the result.
TEST_F(JobScript, EndsAnswerBusyExactlyWhileHeld)
{
    struct End {
        const char* name;
        uint32_t result;
        LONG writtenStatus;  // the status the body writes itself, 0: none
        LONG statusHeld;     // the status a poller sees while the body is held
        LONG finalStatus;
    } ends[] = {
        {"done", ORV_OK, 0, ORV_PROGRESS_RUNNING, ORV_PROGRESS_DONE},
        {"failed", ORV_ERR_COMMAND_FAILED, 0, ORV_PROGRESS_RUNNING, ORV_PROGRESS_ERROR},
        {"cancelled", ORV_ERR_CANCELLED, 0, ORV_PROGRESS_RUNNING, ORV_PROGRESS_CANCELLED},
        {"failed, written", ORV_ERR_COMMAND_FAILED, ORV_PROGRESS_ERROR, ORV_PROGRESS_ERROR, ORV_PROGRESS_ERROR},
        {"error with OK", ORV_OK, ORV_PROGRESS_ERROR, ORV_PROGRESS_ERROR, ORV_PROGRESS_DONE},
    };
    for (const End& e : ends) {
        // A body that wrote an ended status costs the poller the engine's wait for an ending
        // worker on every answer, so those are held for one answer only.
        const std::vector<int> holds = e.writtenStatus ? std::vector<int>{0, 1} : std::vector<int>{0, 3, 101};
        for (int answers : holds) {
            if (answers == 0 && e.writtenStatus != 0 && e.writtenStatus != orv::FinalStatus(e.result)) continue;
            SCOPED_TRACE(std::string(e.name) + ", held for " + std::to_string(answers));
            Script s{std::string(e.name) + " " + std::to_string(answers), {MakeStep(ORV_PHASE_WRITING, 10, 10)}};
            s.result = e.result;
            s.status = e.writtenStatus;
            s.hold = answers ? Hold::UntilReleased : Hold::None;
            HPROGRESS p = PRG_CreateProgress();
            {
                ScriptedJob job(s);
                ASSERT_EQ(job.Start(p), ORV_OK);
                job.Advance();
                EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_BUSY);
                job.Finish();
                EXPECT_EQ(job.Held(), answers != 0);
                for (int i = 0; i < answers; ++i) {
                    ASSERT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_BUSY) << "answer " << i;
                    ASSERT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(e.statusHeld));
                }
                if (answers) job.Release();
                EXPECT_FALSE(job.Held());
                EXPECT_EQ(PRG_GetProgressErrorCode(p), e.result);
                EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(e.finalStatus));
            }
            PRG_DestroyProgress(p);
        }
    }
}

TEST_F(JobScript, ClockHoldEndsOnTheEngineClock)
{
    Script s{"clock hold", {MakeStep(ORV_PHASE_WRITING, 10, 10)}};
    s.hold = Hold::ClockSpan;
    s.holdMilliseconds = 5000;
    HPROGRESS p = PRG_CreateProgress();
    {
        ScriptedJob job(s);
        ASSERT_EQ(job.Start(p), ORV_OK);
        job.Advance();
        const uint64_t before = sys.clock()->NowMicroseconds();
        job.Finish();
        job.WaitEnd();  // no release: the span ends the hold
        EXPECT_GE(sys.clock()->NowMicroseconds() - before, 5000u * 1000u);
        EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_OK);
        EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    }
    PRG_DestroyProgress(p);
}

DWORD WINAPI CancelOnThread(void* parameter)
{
    return PRG_CancelProgress(static_cast<HPROGRESS>(parameter));
}

// Waits until a poller sees the job leave the running status (a cancel request made on
// another thread, or the end that follows it).
bool LeftRunning(HPROGRESS p)
{
    const DWORD start = GetTickCount();
    while (PRG_GetProgressStatus(p, nullptr, nullptr, nullptr) == static_cast<unsigned long>(ORV_PROGRESS_RUNNING)) {
        if (GetTickCount() - start > 30000) return false;
        SwitchToThread();
    }
    return true;
}

TEST_F(JobScript, CancelHonouredAtOnceOrLate)
{
    struct Row {
        const char* name;
        Cancel policy;
        uint32_t after;
    } rows[] = {{"at once", Cancel::AtOnce, 0}, {"after three steps", Cancel::AfterSteps, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Script s{r.name, {}};
        for (uint32_t i = 0; i < 5; ++i) s.steps.push_back(MakeStep(ORV_PHASE_WRITING, 5, i));
        s.cancel = r.policy;
        s.cancelAfterSteps = r.after;
        HPROGRESS p = PRG_CreateProgress();
        {
            ScriptedJob job(s);
            ASSERT_EQ(job.Start(p), ORV_OK);
            job.Advance();
            HANDLE canceller = CreateThread(nullptr, 0, CancelOnThread, p, 0, nullptr);
            ASSERT_NE(canceller, nullptr);
            ASSERT_TRUE(LeftRunning(p));
            // A late cancel waits for the steps the script still plays.
            while (job.StepsApplied() < r.after) job.Advance();
            ASSERT_EQ(WaitForSingleObject(canceller, 30000), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeThread(canceller, &code);
            CloseHandle(canceller);
            EXPECT_EQ(code, ORV_OK);
            EXPECT_EQ(job.StepsApplied(), std::max<size_t>(1, r.after));
            EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
            EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_CANCELLED);
        }
        PRG_DestroyProgress(p);
    }
}

TEST_F(JobScript, CancelNeverHonouredTimesOutAndLeavesOtherJobsRunning)
{
    Script s{"deaf", {MakeStep(ORV_PHASE_WRITING, 5, 1), MakeStep(ORV_PHASE_WRITING, 5, 2)}};
    s.cancel = Cancel::Never;
    HPROGRESS p = PRG_CreateProgress();
    HPROGRESS other = PRG_CreateProgress();
    ScriptedJob job(s);
    ASSERT_EQ(job.Start(p), ORV_OK);
    job.Advance();
    EXPECT_EQ(PRG_CancelProgress(p), ORV_ERR_TIMEOUT);
    // Still busy, and still answering its script.
    EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_CANCEL_REQUESTED));
    EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_ERR_BUSY);
    job.Advance();
    unsigned long position = 0;
    PRG_GetProgressStatus(p, nullptr, &position, nullptr);
    EXPECT_EQ(position, 2u);
    {
        ScriptedJob second(Script{"second", {MakeStep(ORV_PHASE_CLOSING, 1, 1)}});
        ASSERT_EQ(second.Start(other), ORV_OK);
        second.Advance();
        second.Finish();
        EXPECT_EQ(PRG_GetProgressErrorCode(other), ORV_OK);
    }
    job.Terminate();
    EXPECT_TRUE(job.Terminated());
    EXPECT_FALSE(job.Held());
    PRG_DestroyProgress(p);
    PRG_DestroyProgress(other);
}

// ---- Inside an export ---------------------------------------------------------------------------
class InterposedErase : public JobScript {
protected:
    void Open(vdrive::Disc disc)
    {
        drive = sys.AddDrive('W', vdrive::DriveConfig::CdRw());
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

TEST_F(InterposedErase, ScriptThenTheEnginesBody)
{
    Open(vdrive::CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Open());
    Script s{"erase", {MakeStep(ORV_PHASE_ERASING, 0xFFFF, 0x1000), MakeStep(ORV_PHASE_ERASING, 0xFFFF, 0x9000)}};
    ScriptedJob job(s);
    HPROGRESS p = PRG_CreateProgress();
    {
        jobscript::JobInterposition interposed(job);
        ASSERT_EQ(DRV_EraseMedia(h, p, TRUE), ORV_OK);
    }
    for (const Step& step : s.steps) {
        job.Advance();
        EXPECT_TRUE(job.Started());
        unsigned long phase = 0, position = 0, total = 0;
        EXPECT_EQ(PRG_GetProgressStatus(p, &phase, &position, &total), static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
        EXPECT_EQ(phase, step.phase);
        EXPECT_EQ(position, step.position);
    }
    job.Finish();
    EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_OK);
    PRG_DestroyProgress(p);
    _MEDIAINFORMATION info{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &info), ORV_OK);
    EXPECT_EQ(info.DiscState, static_cast<uint32_t>(ORV_DISC_BLANK));
}

TEST_F(InterposedErase, ExportChecksRunBeforeAnyScript)
{
    Open(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000).Closed());
    ScriptedJob job(Script{"never started", {MakeStep(ORV_PHASE_ERASING, 0xFFFF, 1)}});
    HPROGRESS p = PRG_CreateProgress();
    {
        jobscript::JobInterposition interposed(job);
        EXPECT_EQ(DRV_EraseMedia(h, p, TRUE), ORV_ERR_NOT_ERASABLE);
    }
    EXPECT_FALSE(job.Started());
    PRG_DestroyProgress(p);
}

// ---- File scripts -------------------------------------------------------------------------------
const UINT kFileMessage = WM_APP + 7;

// A window answering file events: a reply per event kind, a new name for a bad one.
struct FileWindow {
    HWND hwnd = nullptr;
    std::vector<std::pair<UINT, std::wstring>> events;
    std::vector<LONG_PTR> replies;
    int finished = 0;

    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<FileWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && m == kFileMessage) {
            if (w == ORV_FILEMSG_FINISHED) {
                ++self->finished;
                return 0;
            }
            self->events.emplace_back(static_cast<UINT>(w), reinterpret_cast<const wchar_t*>(l));
            LONG_PTR reply = static_cast<LONG_PTR>(w / 16);  // each kind its own reply
            if (w == ORV_FILEMSG_BAD_NAME) {
                lstrcpynW(reinterpret_cast<wchar_t*>(l), L"renamed file.txt", 260);
                reply = 2;
            }
            self->replies.push_back(reply);
            return reply;
        }
        return DefWindowProcW(h, m, w, l);
    }
    FileWindow()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"JobScriptFileWindow";
        RegisterClassW(&wc);
        hwnd = CreateWindowW(L"JobScriptFileWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~FileWindow() { DestroyWindow(hwnd); }
};

// Lets this thread's windows work until the condition holds (30 s real at most).
bool PumpUntil(const std::function<bool()>& done)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (GetTickCount() - start > 30000) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

const FileScript kQuestions{"questions",
                            {{ORV_FILEMSG_ADDING, L"C:\\a.txt"},
                             {ORV_FILEMSG_NAME_EXISTS, L"b.txt"},
                             {ORV_FILEMSG_BAD_NAME, L"bad:name.txt"},
                             {ORV_FILEMSG_PATH_TOO_LONG, L"deep"},
                             {ORV_FILEMSG_CHECKING, L"c.txt"}},
                            0x1234};

void ExpectAnswered(const FileWindow& w, const ScriptedFileJob& job, const FileScript& script)
{
    ASSERT_EQ(w.events.size(), script.events.size());
    for (size_t i = 0; i < w.events.size(); ++i) {
        EXPECT_EQ(w.events[i].first, script.events[i].event) << i;
        EXPECT_EQ(w.events[i].second, script.events[i].text) << i;
    }
    const jobscript::FileRecord r = job.Record();
    EXPECT_EQ(r.replies, w.replies);
    EXPECT_EQ(r.answered, std::vector<bool>(script.events.size(), true));
    ASSERT_EQ(r.names.size(), 1u);
    EXPECT_EQ(r.names[0], L"renamed file.txt");
}

TEST_F(JobScript, FileScriptAsksInOrderAndEndsWithItsResult)
{
    FileWindow w;
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    ASSERT_EQ(PRG_SetFileProgressMessage(fp, w.hwnd, kFileMessage), ORV_OK);
    ScriptedFileJob job(kQuestions);
    ASSERT_EQ(job.Start(fp), ORV_OK);
    ASSERT_TRUE(PumpUntil([&] { return w.finished == 1; }));
    ExpectAnswered(w, job, kQuestions);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), 0x1234u);
    PRG_DestroyFileProgress(fp);
}

TEST_F(JobScript, FileScriptWithoutWindowWaitsForOne)
{
    FileWindow w;
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    ScriptedFileJob job(kQuestions);
    ASSERT_EQ(job.Start(fp), ORV_OK);
    EXPECT_FALSE(job.Started());
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_ERR_BUSY);
    ASSERT_EQ(PRG_SetFileProgressMessage(fp, w.hwnd, kFileMessage), ORV_OK);
    ASSERT_TRUE(PumpUntil([&] { return w.finished == 1; }));
    EXPECT_TRUE(job.Started());
    ExpectAnswered(w, job, kQuestions);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), 0x1234u);
    PRG_DestroyFileProgress(fp);
}

TEST_F(JobScript, FileScriptInsideAnExportThenTheEnginesBody)
{
    FileWindow w;
    HDATADISK disk = MST_CreateDatadisk();
    ASSERT_NE(disk, nullptr);
    // The engine's own answer for this disc, from the same body run on this thread.
    const uint32_t engineResult = MST_ExistCheckDatadiskFile(disk, nullptr);
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    ASSERT_EQ(PRG_SetFileProgressMessage(fp, w.hwnd, kFileMessage), ORV_OK);
    FileScript script = kQuestions;
    script.result = 0x777;  // the engine's body ends the job instead
    ScriptedFileJob job(script);
    {
        jobscript::FileJobInterposition interposed(job);
        ASSERT_EQ(MST_ExistCheckDatadiskFile(disk, fp), ORV_OK);
    }
    ASSERT_TRUE(PumpUntil([&] { return w.finished == 1; }));
    ExpectAnswered(w, job, script);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), engineResult);
    PRG_DestroyFileProgress(fp);
    EXPECT_EQ(MST_DestroyDatadisk(disk), ORV_OK);
}

// ---- A window polling on its own thread ---------------------------------------------------------
struct PollingWindow {
    HWND hwnd = nullptr;
    HPROGRESS progress = nullptr;
    struct Reading {
        unsigned long status, phase, position, total;
        _SESSIONTRACKPROGRESS counters;
    };
    std::vector<Reading> readings;

    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<PollingWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && m == WM_TIMER) {
            Reading r{};
            r.status = PRG_GetProgressStatus(self->progress, &r.phase, &r.position, &r.total);
            PRG_GetSessionTrackProgress(self->progress, &r.counters);
            self->readings.push_back(r);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    explicit PollingWindow(HPROGRESS p) : progress(p)
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"JobScriptPollingWindow";
        RegisterClassW(&wc);
        hwnd = CreateWindowW(L"JobScriptPollingWindow", L"", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~PollingWindow() { DestroyWindow(hwnd); }
};

TEST_F(JobScript, PollingWindowReadsEveryStep)
{
    Script s{"ten polls", {}};
    for (uint32_t i = 0; i < 10; ++i)
        s.steps.push_back(MakeStep(i < 8 ? ORV_PHASE_WRITING : ORV_PHASE_CLOSING, 80, i < 8 ? i * 10 : 80,
                                   {1, i + 1, std::min(i * 10, 80u), 1, 10, 80}));
    HPROGRESS p = PRG_CreateProgress();
    {
        PollingWindow window(p);
        ASSERT_NE(window.hwnd, nullptr);
        ScriptedJob job(s);
        ASSERT_EQ(job.Start(p), ORV_OK);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(i);
            job.Advance();
            ASSERT_TRUE(PostMessageW(window.hwnd, WM_TIMER, 1, 0));
            ASSERT_TRUE(PumpUntil([&] { return window.readings.size() == i + 1; }));
            const PollingWindow::Reading& r = window.readings.back();
            const Step& step = s.steps[i];
            EXPECT_EQ(r.status, static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
            EXPECT_EQ(r.phase, step.phase);
            EXPECT_EQ(r.position, step.position);
            EXPECT_EQ(r.total, step.total);
            EXPECT_EQ(r.counters.CurrentTrack, step.counters.CurrentTrack);
            EXPECT_EQ(r.counters.BlocksDone, step.counters.BlocksDone);
        }
        job.Finish();
        ASSERT_TRUE(PostMessageW(window.hwnd, WM_TIMER, 1, 0));
        ASSERT_TRUE(PumpUntil([&] { return window.readings.size() == s.steps.size() + 1; }));
        EXPECT_EQ(window.readings.back().status, static_cast<unsigned long>(ORV_PROGRESS_DONE));
    }
    PRG_DestroyProgress(p);
}

TEST_F(JobScript, AutoplayStepsOnTheEngineClock)
{
    Script s{"autoplay", {}};
    for (uint32_t i = 1; i <= 50; ++i) s.steps.push_back(MakeStep(ORV_PHASE_WRITING, 50, i));
    s.autoplay = true;
    s.autoplayMilliseconds = 1000;
    const uint64_t before = sys.clock()->NowMicroseconds();
    HPROGRESS p = PRG_CreateProgress();
    {
        ScriptedJob job(s);
        ASSERT_EQ(job.Start(p), ORV_OK);
        job.Finish();
        EXPECT_EQ(job.StepsApplied(), 50u);
    }
    unsigned long position = 0;
    EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, &position, nullptr), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(position, 50u);
    // Fifty seconds of engine time passed without a real wait.
    EXPECT_GE(sys.clock()->NowMicroseconds() - before, 50u * 1000000u);
    PRG_DestroyProgress(p);
}

}  // namespace
