// Scripted jobs on the engine's progress objects (see jobscript.h).
#include "jobscript/jobscript.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/engine_clock.h"

namespace jobscript {
namespace {

// Read again at each wait, by the test thread and by the workers, so a change also reaches a body
// that is already polling for a command.
volatile LONG g_waitLimitMs = 30000;

DWORD WaitLimit() { return static_cast<DWORD>(g_waitLimitMs); }

// Real time, never the engine clock: the limit guards a test against a stuck rig.
bool WaitReal(HANDLE handle, DWORD milliseconds) { return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0; }

// Accepts only the phases named here. A phase added to the engine must also be added to this
// switch before a script may use it.
bool KnownPhase(uint32_t phase)
{
    switch (phase) {
    case ORV_PHASE_WRITING:
    case ORV_PHASE_SYNCHRONIZING:
    case ORV_PHASE_CLOSING:
    case ORV_PHASE_ERASING:
    case ORV_PHASE_RIP:
    case ORV_PHASE_IMAGE:
    case ORV_PHASE_BOOT_FLOPPY:
    case ORV_PHASE_READ_DISC:
    case ORV_PHASE_COMPARE:
        return true;
    default:
        return false;
    }
}

// Always throws, so Check can be a flat list of conditions in which the first broken one is the
// one reported. A bad second step reads: script "x" step 2: position beyond the total.
[[noreturn]] void Malformed(const Script& s, const std::string& where, const std::string& what)
{
    throw std::invalid_argument("script \"" + s.name + "\" " + where + ": " + what);
}

// Steps are numbered from 1 in the messages. Each counter may equal its limit but not pass it:
// position 100 of total 100 is accepted and 101 is refused, and a step left entirely at zero
// counts passes too.
void Check(const Script& s)
{
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        const std::string where = "step " + std::to_string(i + 1);
        const _SESSIONTRACKPROGRESS& c = st.counters;
        if (!KnownPhase(st.phase)) Malformed(s, where, "unknown phase " + std::to_string(st.phase));
        if (st.position > st.total) Malformed(s, where, "position beyond the total");
        if (c.CurrentSession > c.SessionCount) Malformed(s, where, "session beyond the session count");
        if (c.CurrentTrack > c.TrackCount) Malformed(s, where, "track beyond the track count");
        if (c.BlocksDone > c.TotalBlocks) Malformed(s, where, "blocks done beyond the total blocks");
    }
    if (s.status != 0 && s.status != ORV_PROGRESS_DONE && s.status != ORV_PROGRESS_ERROR &&
        s.status != ORV_PROGRESS_CANCELLED)
        Malformed(s, "end", "a written status must be a final one");
    // The runner writes the status of the result when the body returns: a disagreeing status is
    // only seen while the body is held.
    if (s.status != 0 && s.status != orv::FinalStatus(s.result) && s.hold != Hold::UntilReleased)
        Malformed(s, "end", "a status that disagrees with the result must be held until released");
    if (s.hold == Hold::ClockSpan && s.holdMilliseconds == 0) Malformed(s, "end", "a clock hold needs a span");
    // A script of 3 steps may set cancelAfterSteps to 3 but not 4. The applied count never gets
    // past 3, so a threshold of 4 would never let a cancel through.
    if (s.cancel == Cancel::AfterSteps && s.cancelAfterSteps > s.steps.size())
        Malformed(s, "cancel", "honoured after more steps than the script has");
    if (s.autoplay && s.autoplayMilliseconds == 0) Malformed(s, "autoplay", "needs a span per step");
}

// The single command slot between the test thread and the body. kNone means empty, and NextCommand
// also returns it for an honoured cancel.
enum Command : LONG { kNone, kStep, kFinish };

// Unnamed and not signalled at first. An auto-reset event lets one wait through for each signal; a
// manual one stays set, as nothing here resets it.
HANDLE NewEvent(bool manual) { return CreateEventW(nullptr, manual ? TRUE : FALSE, FALSE, nullptr); }

}  // namespace

// Returns the previous limit, so that a test can put it back afterwards.
DWORD SetWaitLimit(DWORD milliseconds)
{
    return static_cast<DWORD>(InterlockedExchange(&g_waitLimitMs, static_cast<LONG>(milliseconds)));
}

// ---- Progress jobs ------------------------------------------------------------------------------
struct ScriptedJob::State {
    Script script;
    HANDLE go = NewEvent(false);       // a command is waiting
    HANDLE applied = NewEvent(false);  // the body applied a step
    // Manual reset: once the end is written, every later wait on it passes at once.
    HANDLE ended = NewEvent(true);     // the body wrote its end (it may hold now)
    HANDLE release = NewEvent(true);
    volatile LONG command = kNone;
    volatile LONG started = 0;
    volatile LONG steps = 0;
    volatile LONG held = 0;
    HANDLE worker = nullptr;  // the body's thread, duplicated
    // Set by Run for the body's status write and for Terminate, which gives back the worker's
    // reference through it.
    orv::ProgressObject* object = nullptr;

    ~State()
    {
        for (HANDLE h : {go, applied, ended, release, worker})
            if (h) CloseHandle(h);
    }

    // Names the step that comes next, counted from 1 as in Check: with 2 steps applied it says
    // step 3.
    std::string Where() const
    {
        return "script \"" + script.name + "\" at step " + std::to_string(steps + 1);
    }

    // Decides whether a cancel request is looked at yet. With AfterSteps and cancelAfterSteps 2, a
    // request made after the first step goes unnoticed until the second has been applied; with 0
    // it acts like AtOnce.
    bool MayCancel() const
    {
        switch (script.cancel) {
        case Cancel::AtOnce: return true;
        case Cancel::AfterSteps: return static_cast<uint32_t>(steps) >= script.cancelAfterSteps;
        case Cancel::Never: return false;
        }
        return false;
    }

    // The count of applied steps is also the index of the next one. It goes up only after phase,
    // position and counters are written, so StepsApplied never counts a half-written step. Past
    // the last step it reports a failure and leaves the progress object as it was.
    void Apply(orv::JobContext& job)
    {
        const size_t i = static_cast<size_t>(steps);
        if (i >= script.steps.size()) {
            ADD_FAILURE() << Where() << ": no step left to apply";
            return;
        }
        const Step& s = script.steps[i];
        job.SetPhase(s.phase, s.total);
        job.SetPosition(s.position);
        job.SetSessionTrack(s.counters);
        InterlockedIncrement(&steps);
    }

    // Waits for the test's next command, honouring a cancel request the script allows.
    // kNone: cancelled (or the limit passed, reported).
    LONG NextCommand(orv::JobContext& job)
    {
        // The unsigned difference from this start stays right when the tick counter wraps around
        // to zero.
        const DWORD start = GetTickCount();
        for (;;) {
            if (MayCancel() && job.CancelRequested()) return kNone;
            // A wait of 1 ms at a time lets the loop look for a cancel between tries. Taking the
            // command empties the slot in the same operation, so a command is carried out once.
            if (WaitReal(go, 1)) return InterlockedExchange(&command, kNone);
            if (GetTickCount() - start >= WaitLimit()) {
                ADD_FAILURE() << Where() << ": the body waited too long for Advance or Finish";
                // At the limit the body goes on as if Finish had been called: it ends with the
                // script's result, not as cancelled, and still passes through its hold.
                return kFinish;
            }
        }
    }

    // The body on the worker thread: it publishes its thread handle, goes through the steps by
    // command or by clock, settles the result, writes the scripted status, signals its end and
    // then holds if told to. The value returned here is what the job runner gets.
    uint32_t Run(orv::JobContext& job, const orv::JobBody& engineBody)
    {
        object = job.Progress();
        HANDLE self = nullptr;
        // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The test
        // thread needs a real one to wait for this worker or terminate it.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        worker = self;
        InterlockedExchange(&started, 1);

        bool cancelled = false;
        if (script.autoplay) {
            while (static_cast<size_t>(steps) < script.steps.size()) {
                if (MayCancel() && job.CancelRequested()) {
                    cancelled = true;
                    break;
                }
                Apply(job);
                orv::ClockSleep(script.autoplayMilliseconds);
            }
            // Catches a cancel that came during the last step's sleep, after the loop's final
            // check, or one made on a script without steps.
            if (!cancelled && MayCancel() && job.CancelRequested()) cancelled = true;
        } else {
            for (;;) {
                const LONG c = NextCommand(job);
                if (c == kNone) {
                    cancelled = true;
                    break;
                }
                if (c == kFinish) break;
                Apply(job);
                SetEvent(applied);
            }
        }

        // This value stands only when no engine body follows; otherwise the engine body's result
        // replaces it, even after a cancel.
        uint32_t result = cancelled ? static_cast<uint32_t>(ORV_ERR_CANCELLED) : script.result;
        // The engine's body releases what its export prepared for it; it sees a cancel request
        // itself.
        if (engineBody) result = engineBody(job);
        // Written straight to the object, leaving the result alone, so a poller can see the two
        // disagree for as long as the body is held.
        if (script.status != 0 && object) InterlockedExchange(&object->status, script.status);
        // Set before the end is signalled, so Held() is already true when Finish returns from its
        // wait.
        if (script.hold == Hold::UntilReleased) InterlockedExchange(&held, 1);
        SetEvent(ended);
        if (script.hold == Hold::UntilReleased) {
            if (!WaitReal(release, WaitLimit())) ADD_FAILURE() << Where() << ": the body was never released";
            InterlockedExchange(&held, 0);
        } else if (script.hold == Hold::ClockSpan) {
            orv::ClockWait(release, script.holdMilliseconds);
        }
        return result;
    }
};

// The script is checked before it is moved into the state. If Check throws, no ScriptedJob exists
// and its destructor does not run; the state closes its own events.
ScriptedJob::ScriptedJob(Script script) : state_(std::make_shared<State>())
{
    Check(script);
    state_->script = std::move(script);
}

// Does nothing for a job that never started or was terminated. Otherwise it reports a body still
// held or running, and then still brings the worker to its end so that it does not run on into
// later tests.
ScriptedJob::~ScriptedJob()
{
    State& s = *state_;
    if (!s.started || terminated_) return;
    if (s.held) {
        ADD_FAILURE() << "script \"" << s.script.name << "\": the body is still held at teardown";
        SetEvent(s.release);
    }
    if (s.worker && WaitForSingleObject(s.worker, 0) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "script \"" << s.script.name << "\": the worker still runs at teardown";
        // The body may be waiting for a command or sitting in its hold, so both are signalled.
        InterlockedExchange(&s.command, kFinish);
        SetEvent(s.go);
        SetEvent(s.release);
        if (!WaitReal(s.worker, WaitLimit())) ADD_FAILURE() << "script \"" << s.script.name << "\": the worker never ended";
    }
}

// The returned body captures the shared state and not this object, so the state outlives the
// ScriptedJob if the worker is still using it.
orv::JobBody ScriptedJob::Wrap(orv::JobBody engineBody)
{
    std::shared_ptr<State> state = state_;
    return [state, engineBody](orv::JobContext& job) { return state->Run(job, engineBody); };
}

// Returns an error for an unknown handle or a busy object before any worker is started. The first
// step only supplies the opening phase and total here; its position and counters appear with the
// first Advance. Without steps the job opens in the writing phase with total 0.
uint32_t ScriptedJob::Start(HPROGRESS handle)
{
    orv::ProgressObject* object = orv::LookupProgress(handle);
    if (!object) return ORV_ERR_INVALID_HANDLE;
    if (const uint32_t busy = orv::RefuseBusy(object)) return busy;
    const Script& s = state_->script;
    const uint32_t phase = s.steps.empty() ? ORV_PHASE_WRITING : s.steps.front().phase;
    const uint32_t total = s.steps.empty() ? 0 : s.steps.front().total;
    return orv::RunJob(object, phase, total, Wrap(nullptr));
}

// Works only while the body takes commands. An autoplay script never reads them, so the wait here
// would run to its limit and fail the test.
void ScriptedJob::Advance()
{
    State& s = *state_;
    // Taken before the command is sent, because the body raises the step count while this thread
    // waits.
    const std::string where = s.Where();
    // The command must be in the slot before the event is set, as the body reads the slot as soon
    // as it wakes.
    InterlockedExchange(&s.command, kStep);
    SetEvent(s.go);
    if (!WaitReal(s.applied, WaitLimit())) ADD_FAILURE() << where << ": the step was never applied";
}

// An autoplay script gets no command: this only waits until its steps have run out. Without a hold
// it also waits for the thread to exit, so the runner has finished with the job by the time the
// test looks at it.
void ScriptedJob::Finish()
{
    State& s = *state_;
    if (!s.script.autoplay) {
        InterlockedExchange(&s.command, kFinish);
        SetEvent(s.go);
    }
    if (!WaitReal(s.ended, WaitLimit())) {
        ADD_FAILURE() << s.Where() << ": the body never reached its end";
        return;
    }
    if (s.script.hold == Hold::None && s.worker && !WaitReal(s.worker, WaitLimit()))
        ADD_FAILURE() << s.Where() << ": the worker did not end";
}

// The release event stays set, so a release given before the body reaches its hold lets it pass
// straight through. It does not end the steps: a body still waiting for commands needs Finish
// first.
void ScriptedJob::Release()
{
    State& s = *state_;
    SetEvent(s.release);
    if (s.worker && !WaitReal(s.worker, WaitLimit())) ADD_FAILURE() << s.Where() << ": the worker did not end";
}

void ScriptedJob::WaitEnd()
{
    State& s = *state_;
    if (s.worker && !WaitReal(s.worker, WaitLimit())) ADD_FAILURE() << s.Where() << ": the worker did not end";
}

void ScriptedJob::Terminate()
{
    State& s = *state_;
    // With no worker, or one that has already ended, nothing is done and terminated_ stays false,
    // so the reference is not given back a second time.
    if (!s.worker || WaitForSingleObject(s.worker, 0) != WAIT_TIMEOUT) return;
    // The body waits on events only and holds no lock, so ending it leaves nothing locked.
    TerminateThread(s.worker, static_cast<DWORD>(-1));
    // TerminateThread only starts the termination; the thread is gone once its handle is
    // signalled.
    if (!WaitReal(s.worker, WaitLimit())) ADD_FAILURE() << s.Where() << ": the terminated worker did not end";
    terminated_ = true;
    InterlockedExchange(&s.held, 0);
    // The runner gives the worker's reference back only when the body returns.
    orv::ReleaseProgress(s.object);
}

bool ScriptedJob::Started() const { return state_->started != 0; }
bool ScriptedJob::Held() const { return state_->held != 0; }
size_t ScriptedJob::StepsApplied() const { return static_cast<size_t>(state_->steps); }
const std::string& ScriptedJob::Name() const { return state_->script.name; }

// ---- Interposition ------------------------------------------------------------------------------
namespace {

std::mutex g_armLock;
std::shared_ptr<ScriptedJob*> g_armedJob;
orv::JobInterposer g_previousJobInterposer = nullptr;
ScriptedFileJob* g_armedFileJob = nullptr;
orv::FileJobInterposer g_previousFileJobInterposer = nullptr;

// Called by the engine with the body of a job about to start. The armed job is taken and disarmed
// under the lock, so the next job started in the same scope runs its own body unchanged.
orv::JobBody InterposeJob(uint32_t, uint32_t, orv::JobBody body)
{
    ScriptedJob* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_armLock);
        if (g_armedJob) job = *g_armedJob;
        g_armedJob.reset();  // one job per arming
    }
    return job ? job->Wrap(std::move(body)) : body;
}

orv::FileJobBody InterposeFileJob(orv::FileProgressObject* object, orv::FileJobBody body)
{
    ScriptedFileJob* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_armLock);
        // Swapping with null takes the armed job and disarms it in one step.
        std::swap(job, g_armedFileJob);
    }
    return job ? job->Wrap(object, std::move(body)) : body;
}

}  // namespace

// Arms the job before installing the interposer, so that the first call already finds it. Only a
// pointer is kept, so the job must outlive this scope.
JobInterposition::JobInterposition(ScriptedJob& job)
{
    {
        std::lock_guard<std::mutex> guard(g_armLock);
        g_armedJob = std::make_shared<ScriptedJob*>(&job);
    }
    g_previousJobInterposer = orv::SetJobInterposer(InterposeJob);
}

// Takes the interposer out first and then drops a job that no start has picked up, so it cannot
// reach a job of a later scope.
JobInterposition::~JobInterposition()
{
    orv::SetJobInterposer(g_previousJobInterposer);
    std::lock_guard<std::mutex> guard(g_armLock);
    g_armedJob.reset();
}

FileJobInterposition::FileJobInterposition(ScriptedFileJob& job)
{
    {
        std::lock_guard<std::mutex> guard(g_armLock);
        g_armedFileJob = &job;
    }
    g_previousFileJobInterposer = orv::SetFileJobInterposer(InterposeFileJob);
}

FileJobInterposition::~FileJobInterposition()
{
    orv::SetFileJobInterposer(g_previousFileJobInterposer);
    std::lock_guard<std::mutex> guard(g_armLock);
    g_armedFileJob = nullptr;
}

// ---- File jobs ----------------------------------------------------------------------------------
struct ScriptedFileJob::State {
    FileScript script;
    mutable std::mutex lock;  // guards the record only; never held across a send
    FileRecord record;
    volatile LONG started = 0;

    // Sends the events in order, each one waiting for its reply, and records after each send so
    // that Record() can show a job in progress. The lock is taken only after AskWindow returns;
    // held during the send, it would block a window procedure that calls Record().
    LONG_PTR Run(orv::FileProgressObject* object, const orv::FileJobBody& engineBody)
    {
        InterlockedExchange(&started, 1);
        for (const FileEvent& e : script.events) {
            orv::FileReply reply{};
            std::wstring name;
            if (e.event == ORV_FILEMSG_BAD_NAME) {
                // The window may write a new name into the buffer it is handed.
                wchar_t buffer[260] = {};
                // Copies at most 259 characters and the terminator. The constructor refuses texts
                // of 260 or more, so nothing is cut off.
                lstrcpynW(buffer, e.text.c_str(), 260);
                reply = orv::AskWindow(object, e.event, buffer);
                if (reply.answered && reply.value == 2) name = buffer;
            } else {
                reply = orv::AskWindow(object, e.event, e.text.c_str());
            }
            std::lock_guard<std::mutex> guard(lock);
            record.replies.push_back(reply.value);
            record.answered.push_back(reply.answered);
            // Names has entries only for renames, so its indexes do not follow those of replies.
            // Two bad names answered 1 and then 2 give two replies but one name. If the window
            // answers 2 without touching the buffer, the name recorded is the text that was sent.
            if (reply.answered && reply.value == 2 && e.event == ORV_FILEMSG_BAD_NAME) record.names.push_back(name);
        }
        return engineBody ? engineBody() : script.result;
    }
};

// Accepts event codes that are multiples of 16 in the range from ADDING to CHECKING, except
// FINISHED. The whole script is checked before it is stored, so a malformed one throws before
// anything can be sent.
ScriptedFileJob::ScriptedFileJob(FileScript script) : state_(std::make_shared<State>())
{
    for (size_t i = 0; i < script.events.size(); ++i) {
        const FileEvent& e = script.events[i];
        const bool known = e.event >= ORV_FILEMSG_ADDING && e.event <= ORV_FILEMSG_CHECKING && e.event % 16 == 0 &&
                           e.event != ORV_FILEMSG_FINISHED;
        if (!known)
            throw std::invalid_argument("file script \"" + script.name + "\" event " + std::to_string(i + 1) +
                                        ": not an event a worker sends");
        if (e.text.size() >= 260)
            throw std::invalid_argument("file script \"" + script.name + "\" event " + std::to_string(i + 1) +
                                        ": text longer than the name buffer");
    }
    state_->script = std::move(script);
}

uint32_t ScriptedFileJob::Start(HFILEPROGRESS handle)
{
    orv::FileProgressObject* object = nullptr;
    if (const uint32_t rc = orv::ResolveFileProgress(handle, &object)) return rc;
    return orv::StartFileJob(object, Wrap(object, nullptr));
}

// Keeps the state alive through the shared pointer, but the progress object only as a plain
// pointer, which must stay valid until the job has run.
orv::FileJobBody ScriptedFileJob::Wrap(orv::FileProgressObject* object, orv::FileJobBody engineBody)
{
    std::shared_ptr<State> state = state_;
    return [state, object, engineBody]() { return state->Run(object, engineBody); };
}

// Returns a copy made under the lock, since the worker may still be adding replies.
FileRecord ScriptedFileJob::Record() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->record;
}

bool ScriptedFileJob::Started() const { return state_->started != 0; }

}  // namespace jobscript
