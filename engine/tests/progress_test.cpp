// Progress objects, the job contract, cancel and destroy with their time-outs, and the
// file-progress protocol answered by a message-only window.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>

#include "core/engine_clock.h"
#include "file_progress_window.h"
#include "orvantix.h"
#include "progress/progress.h"

namespace orv {
namespace test {
namespace {

// Serves two purposes here: a bad handle to pass in, and the value destroy returns when no worker
// ever ran.
void* const kAllOnes = ORV_INVALID_HANDLE_VALUE;

// Destroy returns a 32-bit result code in a pointer. Going through uintptr_t widens it with zeros,
// so on a 64-bit build no code can be mistaken for the all-ones value.
void* AsPointer(uint32_t code) { return reinterpret_cast<void*>(static_cast<uintptr_t>(code)); }

// A manual-reset event a test worker waits on.
struct Gate {
    // Manual reset means the gate stays open once opened, so it does not matter whether Open or
    // Wait comes first.
    Gate() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(handle); }
    void Open() { SetEvent(handle); }
    // Bounded to 30 seconds so that a broken test ends instead of hanging. The outcome is not
    // reported, so Wait returning does not prove that the gate was opened.
    void Wait() { WaitForSingleObject(handle, 30000); }
    HANDLE handle;
};

// A job export written to the contract: handles, then parameters, then the busy check.
uint32_t SampleJob(void* thing, int parameter, HPROGRESS progress, JobBody body)
{
    // Stays null when the caller gives no progress object, which is allowed; RunJob then runs the
    // body on the calling thread.
    ProgressObject* p = nullptr;
    if (thing == nullptr || thing == kAllOnes) return ORV_ERR_INVALID_HANDLE;
    if (uint32_t rc = ResolveProgress(progress, &p)) return rc;
    if (parameter < 1 || parameter > 3) return ORV_ERR_INVALID_PARAMETER;
    // Comes last, so a call with bad arguments gets the same error whether or not the object is in
    // use.
    if (uint32_t rc = RefuseBusy(p)) return rc;
    // Every sample job starts in the writing phase with a total of 500; the tests below check
    // these two values.
    return RunJob(p, ORV_PHASE_WRITING, 500, std::move(body));
}

// Gives each test a fresh progress object. A test that destroys the object itself must set
// progress_ to null afterwards, or TearDown would destroy it a second time.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        progress_ = PRG_CreateProgress();
        ASSERT_NE(progress_, nullptr);
    }
    void TearDown() override
    {
        if (progress_) PRG_DestroyProgress(progress_);
    }
    unsigned long Status() { return PRG_GetProgressStatus(progress_, nullptr, nullptr, nullptr); }
    // The handle belongs to the progress object, so it is for use while that object exists. Tests
    // that look at the thread after destroy make a duplicate first. It needs a valid progress_,
    // since the lookup result is used unchecked.
    HANDLE Worker() { return LookupProgress(progress_)->worker; }
    // A failed assertion leaves this helper alone: the test is marked as failed, but its remaining
    // lines still run.
    void WaitForEnd() { ASSERT_EQ(WaitForSingleObject(Worker(), 30000), WAIT_OBJECT_0); }
    HPROGRESS progress_ = nullptr;
};

TEST_F(ProgressTest, BadHandlesAreRefusedInTheirOwnWay)
{
    // Three kinds of bad handle: null, all-ones, and a readable address that was not created as a
    // progress object.
    HPROGRESS bad[] = {nullptr, static_cast<HPROGRESS>(kAllOnes), reinterpret_cast<HPROGRESS>(&bad)};
    for (HPROGRESS h : bad) {
        unsigned long phase = 77, position = 77, total = 77;
        EXPECT_EQ(PRG_GetProgressStatus(h, &phase, &position, &total), 3u);
        // The three outputs still add up to 3 * 77 = 231, so a refused call leaves the caller's
        // variables as they were.
        EXPECT_EQ(phase + position + total, 3u * 77);
        _SESSIONTRACKPROGRESS st{};
        st.TrackCount = 9;
        EXPECT_EQ(PRG_GetSessionTrackProgress(h, &st), 3u);
        EXPECT_EQ(st.TrackCount, 9u);
        EXPECT_EQ(PRG_CancelProgress(h), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(PRG_GetProgressErrorCode(h), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(PRG_DestroyProgress(h), kAllOnes);
        HFILEPROGRESS fh = reinterpret_cast<HFILEPROGRESS>(h);
        // The one call here that answers with a parameter error; the others report a bad handle
        // through their own codes or values.
        EXPECT_EQ(PRG_SetFileProgressMessage(fh, nullptr, kFileProgressMessage), ORV_ERR_INVALID_PARAMETER);
        EXPECT_EQ(PRG_GetFileProgressErrorCode(fh), ORV_ERR_INVALID_HANDLE);
        EXPECT_EQ(PRG_DestroyFileProgress(fh), kAllOnes);
    }
    // A fresh object: idle, no worker to ask or to cancel; destroying it gives all-ones.
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_IDLE));
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(PRG_CancelProgress(progress_), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(PRG_DestroyProgress(progress_), kAllOnes);
    // ...and a destroyed object is a bad handle from then on.
    EXPECT_EQ(PRG_GetProgressStatus(progress_, nullptr, nullptr, nullptr), 3u);
    // Already destroyed above, so TearDown must not touch it.
    progress_ = nullptr;
}

TEST_F(ProgressTest, ArgumentsAreCheckedInContractOrder)
{
    // The worker uses the gate by reference, so the job has to end before this scope does.
    // WaitForEnd below sees to that.
    Gate gate;
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext&) { gate.Wait(); return ORV_OK; }), ORV_OK);
    struct Row {
        const char* name;
        void* thing;
        int parameter;
        HPROGRESS progress;
        uint32_t rc;
    };
    // The object is busy throughout and several rows are wrong in more than one way, so the code
    // shows which check came first. The first row has a null handle, parameter 0 and a busy
    // object, and must report the handle.
    const Row rows[] = {
        {"bad handle before all", nullptr, 0, progress_, ORV_ERR_INVALID_HANDLE},
        {"bad progress handle", this, 0, static_cast<HPROGRESS>(kAllOnes), ORV_ERR_INVALID_HANDLE},
        {"bad parameter before busy", this, 0, progress_, ORV_ERR_INVALID_PARAMETER},
        {"busy", this, 2, progress_, ORV_ERR_BUSY},
    };
    bool ran = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SampleJob(row.thing, row.parameter, row.progress, [&](JobContext&) { ran = true; return ORV_OK; }),
                  row.rc);
    }
    EXPECT_FALSE(ran);
    // The refused calls must leave the running job's status as it was.
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
    gate.Open();
    WaitForEnd();
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_DONE));
}

// Runs four jobs in turn on one object, so each row also shows that nothing of the job before it
// remains. The result has to agree in four places: the status, the thread's exit code, the error
// code call and the object's own field.
TEST_F(ProgressTest, WorkerEndsWithStatusAndExitCodeOfItsResult)
{
    struct Row {
        const char* name;
        uint32_t result;
        unsigned long status;
    };
    const Row rows[] = {
        {"success", ORV_OK, ORV_PROGRESS_DONE},
        {"failure", ORV_ERR_COMMAND_FAILED, ORV_PROGRESS_ERROR},
        {"cancelled", ORV_ERR_CANCELLED, ORV_PROGRESS_CANCELLED},
        {"generic failure", ORV_ERR_FAILED, ORV_PROGRESS_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Gate gate;
        // A plain variable is enough because it is read after the worker thread has ended.
        DWORD workerThread = 0;
        ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext& job) {
                      workerThread = GetCurrentThreadId();
                      gate.Wait();
                      job.SetPosition(120);
                      return row.result;
                  }),
                  ORV_OK);
        unsigned long phase = 0, position = 99, total = 0;
        EXPECT_EQ(PRG_GetProgressStatus(progress_, &phase, &position, &total),
                  static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
        EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_WRITING));
        // The gate holds the worker before it sets 120, so 0 is certain here. From the second row
        // on, this also shows that the previous job's 120 was reset.
        EXPECT_EQ(position, 0u);
        EXPECT_EQ(total, 500u);
        // While the worker runs there is no result yet, and the call says so with ORV_ERR_BUSY.
        EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_ERR_BUSY);
        gate.Open();
        WaitForEnd();
        EXPECT_NE(workerThread, GetCurrentThreadId());
        EXPECT_EQ(PRG_GetProgressStatus(progress_, nullptr, &position, nullptr), row.status);
        EXPECT_EQ(position, 120u);
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(Worker(), &exitCode));
        EXPECT_EQ(exitCode, row.result);
        EXPECT_EQ(PRG_GetProgressErrorCode(progress_), row.result);
        EXPECT_EQ(static_cast<uint32_t>(LookupProgress(progress_)->result), row.result);
    }
    // The object's last result comes back from destroy.
    EXPECT_EQ(PRG_DestroyProgress(progress_), AsPointer(ORV_ERR_FAILED));
    progress_ = nullptr;
}

// With no progress object the call blocks until the body is finished and returns its result
// directly. The job context still works: it reports no cancel request and accepts a position. The
// fixture's own object takes no part and stays idle.
TEST_F(ProgressTest, WithoutProgressObjectTheBodyRunsOnTheCaller)
{
    DWORD thread = 0;
    EXPECT_EQ(SampleJob(this, 1, nullptr, [&](JobContext& job) {
                  thread = GetCurrentThreadId();
                  EXPECT_FALSE(job.CancelRequested());
                  job.SetPosition(5);  // nothing to write
                  return ORV_ERR_NO_SPACE;
              }),
              ORV_ERR_NO_SPACE);
    EXPECT_EQ(thread, GetCurrentThreadId());
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_IDLE));
}

TEST_F(ProgressTest, CountersAndDrivePositionOnlyGrow)
{
    // Two gates make the reading exact: step tells the test that the worker has stored its values,
    // and done keeps the worker alive so that the status is still running while they are read.
    Gate step, done;
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext& job) {
                  job.SetPhase(ORV_PHASE_CLOSING, 0xFFFF);
                  job.GrowPosition(300);
                  job.GrowPosition(200);  // the drive's figure went back: keep 300
                  // Filled in declaration order with 1 to 6, which the weighted sum below relies
                  // on.
                  _SESSIONTRACKPROGRESS st{1, 2, 3, 4, 5, 6};
                  job.SetSessionTrack(st);
                  step.Open();
                  done.Wait();
                  return ORV_OK;
              }),
              ORV_OK);
    step.Wait();
    unsigned long phase = 0, position = 0, total = 0;
    PRG_GetProgressStatus(progress_, &phase, &position, &total);
    EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_CLOSING));
    EXPECT_EQ(position, 300u);
    EXPECT_EQ(total, 0xFFFFu);
    _SESSIONTRACKPROGRESS st{};
    EXPECT_EQ(PRG_GetSessionTrackProgress(progress_, &st), static_cast<unsigned long>(ORV_PROGRESS_RUNNING));
    // Gives each field its own decimal digit: 1 + 20 + 300 + 4000 + 50000 + 600000 = 654321. Two
    // fields mixed up would change the number.
    EXPECT_EQ(st.CurrentSession + st.CurrentTrack * 10 + st.BlocksDone * 100 + st.SessionCount * 1000 +
                  st.TrackCount * 10000 + st.TotalBlocks * 100000,
              654321u);
    done.Open();
    WaitForEnd();
}

// Callers poll the status and then fetch the result, so the worker has to store the result before
// it shows the final status. The test polls the status instead of waiting for the thread, which
// would hide a wrong order.
TEST_F(ProgressTest, ResultIsThereAsSoonAsTheStatusShowsTheEnd)
{
    // The gap between the two stores would be short, so one round could miss it. Each new job also
    // starts as soon as the status shows the end, when the previous thread may not have exited
    // yet.
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_ERR_NO_SPACE; }), ORV_OK);
        while (Status() == ORV_PROGRESS_RUNNING) Sleep(0);
        ASSERT_EQ(PRG_GetProgressErrorCode(progress_), ORV_ERR_NO_SPACE) << "round " << round;
    }
}

TEST_F(ProgressTest, EndedObjectTakesAnotherJob)
{
    // Leaves an error behind, so the success checked at the end must come from the second job.
    ASSERT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_ERR_READ_FILE; }), ORV_OK);
    WaitForEnd();
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_ERROR));
    ASSERT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_OK; }), ORV_OK);
    WaitForEnd();
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_OK);
}

TEST_F(ProgressTest, CancelStopsAWorkerThatPolls)
{
    // Atomic because the test thread reads it while the worker counts. Waiting for the first round
    // makes sure the cancel meets a worker that is already polling.
    std::atomic<int> rounds{0};
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext& job) {
                  while (!job.CancelRequested()) {
                      ++rounds;
                      Sleep(1);
                  }
                  return ORV_ERR_CANCELLED;
              }),
              ORV_OK);
    while (rounds == 0) Sleep(1);
    // Cancel returns after the worker has ended, so the final status and result can be checked
    // below without another wait.
    EXPECT_EQ(PRG_CancelProgress(progress_), ORV_OK);
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_ERR_CANCELLED);
    EXPECT_EQ(PRG_DestroyProgress(progress_), AsPointer(ORV_ERR_CANCELLED));
    progress_ = nullptr;
}

TEST_F(ProgressTest, CancelAfterTheEndKeepsTheFinalStatus)
{
    ASSERT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_OK; }), ORV_OK);
    WaitForEnd();
    // Nothing is left to stop, yet the call succeeds, and the finished job keeps its status and
    // its result.
    EXPECT_EQ(PRG_CancelProgress(progress_), ORV_OK);
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_OK);
}

// A worker that ignores the request is reported, not killed: it keeps its object, which stays
// busy until the worker ends by itself.
TEST_F(ProgressTest, CancelOfAWorkerThatIgnoresItTimesOutAfterAHundredSeconds)
{
    // The engine's pauses run on this clock, so the hundred seconds pass without real waiting. The
    // worker blocks on a real event, which the clock does not affect.
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    Gate late;
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext&) { late.Wait(); return ORV_OK; }), ORV_OK);
    HANDLE worker = Worker();
    EXPECT_EQ(PRG_CancelProgress(progress_), ORV_ERR_TIMEOUT);
    EXPECT_EQ(clock->NowMilliseconds(), 100000u);  // 1000 pauses of 100 ms
    // A wait of zero asks for the state at this moment: a timeout means that the thread is still
    // alive.
    EXPECT_EQ(WaitForSingleObject(worker, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_CANCEL_REQUESTED));
    EXPECT_EQ(RefuseBusy(LookupProgress(progress_)), ORV_ERR_BUSY);
    late.Open();
    WaitForEnd();
    // The job's own result decides the final status. The body returned ORV_OK, so an ignored
    // cancel request ends as done, not as cancelled.
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_DONE));
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_OK);
    EXPECT_EQ(RefuseBusy(LookupProgress(progress_)), ORV_OK);
}

// Destroy asks the job to stop and waits for it; its result is the job's own.
TEST_F(ProgressTest, DestroyStopsTheJobAndWaitsForIt)
{
    std::atomic<bool> running{false};
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext& job) {
                  running = true;
                  while (!job.CancelRequested()) Sleep(1);
                  return ORV_ERR_CANCELLED;
              }),
              ORV_OK);
    HANDLE worker = nullptr;
    // The duplicate stays valid whatever destroy does with the object's own handle, so the
    // thread's state can still be checked afterwards.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Worker(), GetCurrentProcess(), &worker, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    while (!running) Sleep(1);
    EXPECT_EQ(PRG_DestroyProgress(progress_), AsPointer(ORV_ERR_CANCELLED));
    // Signalled without waiting, so the thread was already over when destroy returned.
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    EXPECT_EQ(PRG_GetProgressStatus(progress_, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_ERROR));
    progress_ = nullptr;
    CloseHandle(worker);
}

// A job that does not stop within the limit is reported; it keeps using its object, which is
// freed only when the job ends.
TEST_F(ProgressTest, DestroyOfAJobThatDoesNotStopReportsItAndLeavesItRunning)
{
    // Shortens the time destroy waits so that the test stays quick. The setting outlives the test,
    // so the old value is put back right after the destroy call.
    const DWORD previous = SetStopWaitLimit(50);
    Gate late;
    std::atomic<bool> ended{false};
    ASSERT_EQ(SampleJob(this, 1, progress_, [&](JobContext& job) {
                  late.Wait();
                  job.SetPosition(7);  // the object is still there
                  // The cancel request made by destroy must still be readable through the job
                  // after the caller has lost its handle.
                  ended = job.CancelRequested();
                  return ORV_ERR_CANCELLED;
              }),
              ORV_OK);
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Worker(), GetCurrentProcess(), &worker, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(PRG_DestroyProgress(progress_), AsPointer(ORV_ERR_TIMEOUT));
    SetStopWaitLimit(previous);
    // The handle is refused from here on, even though the worker is still using the object behind
    // it.
    EXPECT_EQ(PRG_GetProgressStatus(progress_, nullptr, nullptr, nullptr), static_cast<unsigned long>(ORV_PROGRESS_ERROR));
    progress_ = nullptr;
    EXPECT_EQ(WaitForSingleObject(worker, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    late.Open();
    // The worker refers to late and ended on this stack, so the test must see the thread end
    // before it returns.
    EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(ended);
    CloseHandle(worker);
}

// Replaces thread creation; a null handle is how CreateThread reports failure.
HANDLE FailingStarter(LPTHREAD_START_ROUTINE, void*) { return nullptr; }

TEST_F(ProgressTest, FailedThreadStartLeavesNoRunningObject)
{
    // Leaves a finished worker and its result on the object, so the checks below would notice if
    // the failed start still showed them.
    ASSERT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_ERR_READ_FILE; }), ORV_OK);
    WaitForEnd();
    ThreadStarter previous = SetThreadStarter(FailingStarter);
    bool ran = false;
    const uint32_t rc = SampleJob(this, 1, progress_, [&](JobContext&) { ran = true; return ORV_OK; });
    // Restored before the checks, so a failing one cannot leave the replacement in place for later
    // tests.
    SetThreadStarter(previous);
    EXPECT_EQ(rc, ORV_ERR_CREATE_THREAD);
    EXPECT_FALSE(ran);
    EXPECT_EQ(Status(), static_cast<unsigned long>(ORV_PROGRESS_ERROR));
    EXPECT_EQ(static_cast<uint32_t>(LookupProgress(progress_)->result), ORV_ERR_CREATE_THREAD);
    // The earlier job's worker does not answer for the job that never started.
    EXPECT_EQ(PRG_GetProgressErrorCode(progress_), ORV_ERR_INVALID_HANDLE);
    // The object can be used again at once.
    EXPECT_EQ(SampleJob(this, 1, progress_, [](JobContext&) { return ORV_OK; }), ORV_OK);
    WaitForEnd();
}

// ---- File progress --------------------------------------------------------------------------------
class FileProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fp_ = PRG_CreateFileProgress();
        ASSERT_NE(fp_, nullptr);
        object_ = LookupFileProgress(fp_);
    }
    void TearDown() override
    {
        if (fp_) PRG_DestroyFileProgress(fp_);
    }
    HFILEPROGRESS fp_ = nullptr;
    FileProgressObject* object_ = nullptr;
};

TEST_F(FileProgressTest, WorkerWaitsForItsWindowAndFollowsTheReplies)
{
    std::atomic<bool> started{false};
    std::vector<LONG_PTR> replies;
    // Starting succeeds although no window is bound; the body is held back until one is.
    ASSERT_EQ(StartFileJob(object_, [&]() -> LONG_PTR {
                  started = true;
                  const UINT events[] = {ORV_FILEMSG_ADDING, ORV_FILEMSG_NAME_EXISTS, ORV_FILEMSG_SOURCE_MISSING};
                  for (UINT e : events) {
                      FileReply r = AskWindow(object_, e, L"C:\\src\\a.txt");
                      EXPECT_TRUE(r.answered);
                      replies.push_back(r.value);
                      // A reply of -1 is the window's request to cancel, and the body has to act
                      // on it itself.
                      if (r.value == -1) return ORV_ERR_CANCELLED;
                  }
                  return 0x1234;
              }),
              ORV_OK);
    // No window yet: the worker is held, so no event can be lost.
    Sleep(200);
    EXPECT_FALSE(started);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp_), ORV_ERR_BUSY);

    // Answers 1 to the name question and 0 to the others, which must come back to the worker as 0,
    // 1, 0 in the order asked.
    ScriptWindow window([](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_NAME_EXISTS ? 1 : 0; });
    ASSERT_EQ(PRG_SetFileProgressMessage(fp_, window.Handle(), kFileProgressMessage), ORV_OK);
    // Handles the window's messages on this thread. The worker waits for its answers here, so
    // until this runs it gets no further than its first question.
    ASSERT_TRUE(window.RunUntilFinished());
    EXPECT_EQ(window.Codes(), (std::vector<UINT>{ORV_FILEMSG_ADDING, ORV_FILEMSG_NAME_EXISTS,
                                                  ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_FINISHED}));
    EXPECT_EQ(window.Events()[0].text, L"C:\\src\\a.txt");
    EXPECT_EQ(replies, (std::vector<LONG_PTR>{0, 1, 0}));
    // Asked right at the finish event, the result is already there.
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp_), 0x1234u);
    EXPECT_EQ(PRG_DestroyFileProgress(fp_), reinterpret_cast<void*>(0x1234));
    fp_ = nullptr;
}

TEST_F(FileProgressTest, CancelReplyEndsTheWorker)
{
    // Bound before the job starts, so this worker is not held back.
    ScriptWindow window([](UINT, wchar_t*) -> LRESULT { return -1; });
    ASSERT_EQ(PRG_SetFileProgressMessage(fp_, window.Handle(), kFileProgressMessage), ORV_OK);
    int asked = 0;
    ASSERT_EQ(StartFileJob(object_, [&]() -> LONG_PTR {
                  for (;;) {
                      ++asked;
                      if (AskWindow(object_, ORV_FILEMSG_CHECKING, L"x").value == -1) return ORV_ERR_CANCELLED;
                  }
              }),
              ORV_OK);
    ASSERT_TRUE(window.RunUntilFinished());
    // The worker must see the cancel in its first reply; a lost reply would let it ask again. The
    // finish event still arrives after a cancelled job.
    EXPECT_EQ(asked, 1);
    WaitForSingleObject(object_->worker, 30000);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp_), ORV_ERR_CANCELLED);
}

// A destroyed window must not leave the worker waiting for a reply. The question comes back marked
// as unanswered, and so does one asked with no object at all.
TEST_F(FileProgressTest, DeadWindowAnswersNothing)
{
    ScriptWindow window([](UINT, wchar_t*) -> LRESULT { return 1; });
    ASSERT_EQ(PRG_SetFileProgressMessage(fp_, window.Handle(), kFileProgressMessage), ORV_OK);
    EXPECT_TRUE(HasWindow(object_));
    window.Destroy();
    // The window is still bound at this point, so the check has to look at whether it exists and
    // not just at whether one was set.
    EXPECT_FALSE(HasWindow(object_));
    FileReply r = AskWindow(object_, ORV_FILEMSG_SOURCE_MISSING, L"x");
    EXPECT_FALSE(r.answered);
    EXPECT_FALSE(AskWindow(nullptr, ORV_FILEMSG_ADDING, L"x").answered);
    // A worker started without a live window waits; binding a window later lets it run, and its
    // finish is posted only while a window exists.
    std::atomic<bool> ran{false};
    ASSERT_EQ(StartFileJob(object_, [&]() -> LONG_PTR { ran = true; return 7; }), ORV_OK);
    Sleep(100);
    EXPECT_FALSE(ran);
    ScriptWindow second;
    ASSERT_EQ(PRG_SetFileProgressMessage(fp_, second.Handle(), kFileProgressMessage), ORV_OK);
    ASSERT_TRUE(second.RunUntilFinished());
    EXPECT_TRUE(ran);
}

// A worker held for a window that never came ends without running its body.
TEST_F(FileProgressTest, DestroyEndsAWorkerThatNeverGotAWindow)
{
    std::atomic<bool> ran{false};
    ASSERT_EQ(StartFileJob(object_, [&]() -> LONG_PTR { ran = true; return 1; }), ORV_OK);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp_), ORV_ERR_BUSY);
    // A worker that is still held counts as busy, although its body has not begun.
    EXPECT_EQ(StartFileJob(object_, []() -> LONG_PTR { return 2; }), ORV_ERR_BUSY);
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), object_->worker, GetCurrentProcess(), &worker, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // Returns the cancel code and not the body's 1, which shows that the wait was broken off
    // before the body ran.
    EXPECT_EQ(PRG_DestroyFileProgress(fp_), reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_CANCELLED)));
    fp_ = nullptr;
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(ran);
    CloseHandle(worker);
}

// Destroyed from the thread of its window while the worker waits there for an answer: the
// answer still comes, and every later question is answered "cancel".
TEST_F(FileProgressTest, DestroyWhileTheWorkerAsksItsWindow)
{
    std::atomic<int> asked{0};
    // The window itself answers 0 and does not cancel, so the worker's endless loop can end only
    // through destroy.
    ScriptWindow window([&](UINT, wchar_t*) -> LRESULT { return 0; });
    ASSERT_EQ(PRG_SetFileProgressMessage(fp_, window.Handle(), kFileProgressMessage), ORV_OK);
    ASSERT_EQ(StartFileJob(object_, [&]() -> LONG_PTR {
                  for (;;) {
                      ++asked;
                      if (AskWindow(object_, ORV_FILEMSG_ADDING, L"x").value == -1) return ORV_ERR_CANCELLED;
                  }
              }),
              ORV_OK);
    // Not pumped yet: the worker is inside its first question.
    while (asked == 0) Sleep(1);
    // This thread owns the window and is now waiting for the worker, while the worker waits for
    // the window. Destroy therefore has to let the pending question be answered during its wait,
    // or neither side could go on.
    EXPECT_EQ(PRG_DestroyFileProgress(fp_), reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_CANCELLED)));
    fp_ = nullptr;
    // The exact number depends on timing, so one question is all that can be promised.
    EXPECT_GE(asked.load(), 1);
}

TEST_F(FileProgressTest, FreshObjectHasNoWorker)
{
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp_), ORV_ERR_INVALID_HANDLE);
    // Binding before any operation is allowed.
    EXPECT_EQ(PRG_SetFileProgressMessage(fp_, nullptr, kFileProgressMessage), ORV_OK);
    // As with progress objects, all-ones means that there was no worker and so no result to
    // return.
    EXPECT_EQ(PRG_DestroyFileProgress(fp_), kAllOnes);
    fp_ = nullptr;
}

}  // namespace
}  // namespace test
}  // namespace orv
