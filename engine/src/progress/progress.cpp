// Progress objects, file-progress objects, their exports and the job runners (see progress.h).
#include "progress/progress.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "core/engine_clock.h"

namespace orv {
namespace {

constexpr DWORD kCancelRounds = 1000;
constexpr DWORD kCancelPauseMs = 100;
// Only for a thread that never ran: after TerminateThread it is gone shortly.
constexpr DWORD kTerminateWaitMs = 5000;
constexpr DWORD kEndingWaitMs = 1000;
const DWORD kTerminatedExitCode = static_cast<DWORD>(-1);
// A job asked to stop by a destroy ends at its next safe point; one that does not within this
// time is reported and left to end by itself.
volatile LONG g_stopWaitLimitMs = kCancelRounds * kCancelPauseMs;

void* const kBadResult = ORV_INVALID_HANDLE_VALUE;

// ---- Live objects -------------------------------------------------------------------------------
std::mutex& LiveLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<const void*>& LiveObjects()
{
    static std::vector<const void*> objects;
    return objects;
}

void Register(const void* object)
{
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveObjects().push_back(object);
}

bool IsLive(const void* object)
{
    if (object == nullptr || object == ORV_INVALID_HANDLE_VALUE) return false;
    std::lock_guard<std::mutex> guard(LiveLock());
    const auto& v = LiveObjects();
    return std::find(v.begin(), v.end(), object) != v.end();
}

void Forget(const void* object)
{
    std::lock_guard<std::mutex> guard(LiveLock());
    auto& v = LiveObjects();
    v.erase(std::remove(v.begin(), v.end(), object), v.end());
}

// ---- Workers ------------------------------------------------------------------------------------
bool IsRunning(HANDLE worker) { return worker && WaitForSingleObject(worker, 0) == WAIT_TIMEOUT; }

// Waits for a worker's end while letting messages sent to this thread's windows through: a file
// job's worker may be inside SendMessageW to a window of the thread that destroys its object.
bool WaitForWorkerEnd(HANDLE worker, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limitMs) return !IsRunning(worker);
        const DWORD w = MsgWaitForMultipleObjects(1, &worker, FALSE, limitMs - elapsed, QS_SENDMESSAGE);
        if (w == WAIT_OBJECT_0) return true;
        if (w != WAIT_OBJECT_0 + 1) return !IsRunning(worker);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void Terminate(HANDLE worker, DWORD exitCode = kTerminatedExitCode)
{
    TerminateThread(worker, exitCode);
    WaitForSingleObject(worker, kTerminateWaitMs);
}

// A worker that has written its final status has only its exit left: that takes real time,
// never clock time, so the wait does not go through the clock.
bool EndingWorkerEnds(HANDLE worker, DWORD milliseconds)
{
    return WaitForSingleObject(worker, milliseconds) == WAIT_OBJECT_0;
}

// The worker's exit code: ORV_ERR_INVALID_HANDLE without a worker, ORV_ERR_BUSY while it runs.
// A worker that has already reported its end is waited for, so that a caller who saw the final
// status (or the finish event) gets the result and not ORV_ERR_BUSY.
uint32_t WorkerExitCode(HANDLE worker, bool reportedEnd)
{
    if (!worker) return ORV_ERR_INVALID_HANDLE;
    if (IsRunning(worker) && !(reportedEnd && EndingWorkerEnds(worker, kEndingWaitMs))) return ORV_ERR_BUSY;
    DWORD code = 0;
    if (!GetExitCodeThread(worker, &code)) return ORV_ERR_FAILED;
    return code;
}

bool ReportedEnd(LONG status)
{
    return status == ORV_PROGRESS_DONE || status == ORV_PROGRESS_ERROR || status == ORV_PROGRESS_CANCELLED;
}

// Replaces the object's worker handle, closing an ended predecessor's.
void SetWorker(HANDLE volatile* slot, HANDLE worker)
{
    HANDLE old = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(slot), worker);
    if (old) CloseHandle(old);
}

HANDLE CreateSuspendedThread(LPTHREAD_START_ROUTINE routine, void* parameter)
{
    return CreateThread(nullptr, 0, routine, parameter, CREATE_SUSPENDED, nullptr);
}

ThreadStarter volatile g_threadStarter = CreateSuspendedThread;
JobInterposer volatile g_jobInterposer = nullptr;
FileJobInterposer volatile g_fileJobInterposer = nullptr;

struct JobThread {
    ProgressObject* object;
    JobBody body;
};

// The worker holds a reference to its object (taken by RunJob) and gives it back last.
DWORD WINAPI RunJobThread(void* parameter)
{
    JobThread* job = static_cast<JobThread*>(parameter);
    ProgressObject* object = job->object;
    uint32_t result;
    {
        JobContext context(object);
        result = job->body(context);
    }
    delete job;
    InterlockedExchange(&object->result, static_cast<LONG>(result));
    InterlockedExchange(&object->status, FinalStatus(result));
    ReleaseProgress(object);
    return result;
}

struct FileJobThread {
    FileProgressObject* object;
    FileJobBody body;
};

void RetainFileProgress(FileProgressObject* p) { InterlockedIncrement(&p->references); }

void ReleaseFileProgress(FileProgressObject* p)
{
    if (InterlockedDecrement(&p->references) != 0) return;
    if (p->worker) CloseHandle(p->worker);
    delete p;
}

// A worker whose object is destroyed before it ever ran skips its body.
DWORD WINAPI RunFileJobThread(void* parameter)
{
    FileJobThread* job = static_cast<FileJobThread*>(parameter);
    FileProgressObject* object = job->object;
    const LONG_PTR result = object->stopping ? static_cast<LONG_PTR>(ORV_ERR_CANCELLED) : job->body();
    delete job;
    InterlockedExchange(&object->finished, 1);
    CompleteFileJob(object, result);
    ReleaseFileProgress(object);
    return static_cast<DWORD>(result);
}

}  // namespace

DWORD SetStopWaitLimit(DWORD milliseconds)
{
    return static_cast<DWORD>(InterlockedExchange(&g_stopWaitLimitMs, static_cast<LONG>(milliseconds)));
}

void RetainProgress(ProgressObject* p)
{
    if (p) InterlockedIncrement(&p->references);
}

void ReleaseProgress(ProgressObject* p)
{
    if (!p || InterlockedDecrement(&p->references) != 0) return;
    if (p->worker) CloseHandle(p->worker);
    delete p;
}

ThreadStarter SetThreadStarter(ThreadStarter starter)
{
    ThreadStarter previous = g_threadStarter;
    g_threadStarter = starter ? starter : CreateSuspendedThread;
    return previous;
}

JobInterposer SetJobInterposer(JobInterposer interposer)
{
    JobInterposer previous = g_jobInterposer;
    g_jobInterposer = interposer;
    return previous;
}

FileJobInterposer SetFileJobInterposer(FileJobInterposer interposer)
{
    FileJobInterposer previous = g_fileJobInterposer;
    g_fileJobInterposer = interposer;
    return previous;
}

ProgressObject* CreateProgressObject()
{
    ProgressObject* p = new (std::nothrow) ProgressObject();
    if (!p) return nullptr;
    p->references = 1;
    Register(p);
    return p;
}

FileProgressObject* CreateFileProgressObject()
{
    FileProgressObject* p = new (std::nothrow) FileProgressObject();
    if (!p) return nullptr;
    p->references = 1;
    Register(p);
    return p;
}

ProgressObject* LookupProgress(HPROGRESS handle)
{
    return IsLive(handle) ? reinterpret_cast<ProgressObject*>(handle) : nullptr;
}

FileProgressObject* LookupFileProgress(HFILEPROGRESS handle)
{
    return IsLive(handle) ? reinterpret_cast<FileProgressObject*>(handle) : nullptr;
}

// ---- JobContext ---------------------------------------------------------------------------------
bool JobContext::CancelRequested() const
{
    return progress_ && progress_->status == ORV_PROGRESS_CANCEL_REQUESTED;
}

void JobContext::SetPhase(uint32_t phase, uint32_t total)
{
    if (!progress_) return;
    // The phase goes first: a poller that reads the phase before and after the position then
    // never pairs the old phase with the new phase's zero.
    InterlockedExchange(&progress_->phase, static_cast<LONG>(phase));
    InterlockedExchange(&progress_->total, static_cast<LONG>(total));
    InterlockedExchange(&progress_->position, 0);
}

void JobContext::SetPosition(uint32_t position)
{
    if (progress_) InterlockedExchange(&progress_->position, static_cast<LONG>(position));
}

void JobContext::GrowPosition(uint32_t position)
{
    if (!progress_) return;
    for (;;) {
        const LONG current = progress_->position;
        if (static_cast<uint32_t>(current) >= position) return;
        if (InterlockedCompareExchange(&progress_->position, static_cast<LONG>(position), current) == current) return;
    }
}

void JobContext::SetSessionTrack(const _SESSIONTRACKPROGRESS& c)
{
    if (!progress_) return;
    const uint32_t values[6] = {c.CurrentSession, c.CurrentTrack, c.BlocksDone, c.SessionCount, c.TrackCount, c.TotalBlocks};
    for (int i = 0; i < 6; ++i) InterlockedExchange(&progress_->sessionTrack[i], static_cast<LONG>(values[i]));
}

// ---- Running jobs -------------------------------------------------------------------------------
LONG FinalStatus(uint32_t result)
{
    if (result == ORV_OK) return ORV_PROGRESS_DONE;
    if (result == ORV_ERR_CANCELLED) return ORV_PROGRESS_CANCELLED;
    return ORV_PROGRESS_ERROR;
}

uint32_t ResolveProgress(HPROGRESS handle, ProgressObject** object)
{
    *object = nullptr;
    if (handle == nullptr) return ORV_OK;
    ProgressObject* p = LookupProgress(handle);
    if (!p) return ORV_ERR_INVALID_HANDLE;
    *object = p;
    return ORV_OK;
}

uint32_t RefuseBusy(const ProgressObject* object)
{
    if (!object) return ORV_OK;
    const LONG status = object->status;
    if (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) return ORV_ERR_BUSY;
    // A caller who saw the final status may start the next job at once: the worker that wrote
    // it has only its exit left, so it is waited for rather than refused.
    if (IsRunning(object->worker) && !(ReportedEnd(status) && EndingWorkerEnds(object->worker, kEndingWaitMs)))
        return ORV_ERR_BUSY;
    return ORV_OK;
}

uint32_t RunJob(ProgressObject* object, uint32_t phase, uint32_t total, JobBody body)
{
    if (!object) {
        JobContext context(nullptr);
        return body(context);
    }
    InterlockedExchange(&object->position, 0);
    InterlockedExchange(&object->total, static_cast<LONG>(total));
    InterlockedExchange(&object->phase, static_cast<LONG>(phase));
    InterlockedExchange(&object->status, ORV_PROGRESS_RUNNING);

    if (JobInterposer interposer = g_jobInterposer) body = interposer(phase, total, std::move(body));
    JobThread* job = new (std::nothrow) JobThread{object, std::move(body)};
    HANDLE worker = job ? g_threadStarter(RunJobThread, job) : nullptr;
    if (!worker) {
        delete job;
        // No earlier job's worker may answer for this one.
        SetWorker(&object->worker, nullptr);
        // The object must not stay "running" with nothing behind it.
        InterlockedExchange(&object->result, static_cast<LONG>(ORV_ERR_CREATE_THREAD));
        InterlockedExchange(&object->status, ORV_PROGRESS_ERROR);
        return ORV_ERR_CREATE_THREAD;
    }
    // The handle is in the object before the worker can end, so a poller never misses it.
    SetWorker(&object->worker, worker);
    RetainProgress(object);  // the worker's, given back at its end
    if (ResumeThread(worker) == static_cast<DWORD>(-1)) {
        // It never ran, so it holds nothing: ending it is safe.
        Terminate(worker);
        ReleaseProgress(object);
        InterlockedExchange(&object->result, static_cast<LONG>(ORV_ERR_CREATE_THREAD));
        InterlockedExchange(&object->status, ORV_PROGRESS_ERROR);
        return ORV_ERR_CREATE_THREAD;
    }
    return ORV_OK;
}

// ---- File jobs ----------------------------------------------------------------------------------
uint32_t ResolveFileProgress(HFILEPROGRESS handle, FileProgressObject** object)
{
    *object = LookupFileProgress(handle);
    return *object ? ORV_OK : ORV_ERR_INVALID_HANDLE;
}

bool HasWindow(const FileProgressObject* object)
{
    return object && object->window && IsWindow(object->window);
}

uint32_t StartFileJob(FileProgressObject* object, FileJobBody body)
{
    // A second worker would hide the first one's handle and mix their results.
    if (IsRunning(object->worker)) return ORV_ERR_BUSY;
    if (FileJobInterposer interposer = g_fileJobInterposer) body = interposer(object, std::move(body));
    FileJobThread* job = new (std::nothrow) FileJobThread{object, std::move(body)};
    if (!job) return ORV_ERR_OUT_OF_MEMORY;
    HANDLE worker = g_threadStarter(RunFileJobThread, job);
    if (!worker) {
        delete job;
        return ORV_ERR_CREATE_THREAD;
    }
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&object->result), nullptr);
    InterlockedExchange(&object->finished, 0);
    SetWorker(&object->worker, worker);
    RetainFileProgress(object);  // the worker's, given back at its end
    // Without a window the worker waits for PRG_SetFileProgressMessage, so no event goes astray.
    if (HasWindow(object) && ResumeThread(worker) == static_cast<DWORD>(-1)) {
        // It never ran, so it holds nothing: ending it is safe.
        Terminate(worker);
        ReleaseFileProgress(object);
        return ORV_ERR_CREATE_THREAD;
    }
    return ORV_OK;
}

void CompleteFileJob(FileProgressObject* object, LONG_PTR result)
{
    if (!object) return;
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&object->result), reinterpret_cast<PVOID>(result));
    HWND window = object->window;
    if (window && IsWindow(window))
        PostMessageW(window, static_cast<UINT>(object->messageId), ORV_FILEMSG_FINISHED, 0);
}

FileReply AskWindow(FileProgressObject* object, UINT event, const wchar_t* text)
{
    // The object is being destroyed: the job is to stop at this question.
    if (object && object->stopping) return {true, -1};
    HWND window = object ? object->window : nullptr;
    if (!window || !IsWindow(window)) return {false, 0};
    const LRESULT reply = SendMessageW(window, static_cast<UINT>(object->messageId), event,
                                       reinterpret_cast<LPARAM>(text));
    // A window destroyed while the message was on its way answers nothing.
    if (reply == 0 && !IsWindow(window)) return {false, 0};
    return {true, static_cast<LONG_PTR>(reply)};
}

// The result a destroy reports for a worker that was asked to stop: its own result once it has
// ended, ORV_ERR_TIMEOUT when it did not end within the limit (it is then left to end by
// itself, holding its object until it does: a thread killed in the middle of its work would
// leave its helpers, its files and possibly the heap lock behind).
static bool StopWaitEnded(HANDLE worker)
{
    return WaitForWorkerEnd(worker, static_cast<DWORD>(g_stopWaitLimitMs));
}

}  // namespace orv

using namespace orv;

// ---- Exports ------------------------------------------------------------------------------------
ORV_API HPROGRESS ORV_CALL PRG_CreateProgress(void)
{
    return ToHandle(CreateProgressObject());
}

ORV_API void* ORV_CALL PRG_DestroyProgress(HPROGRESS handle)
{
    ProgressObject* p = LookupProgress(handle);
    if (!p) return kBadResult;
    Forget(p);
    HANDLE worker = p->worker;
    void* result = kBadResult;
    if (worker) {
        InterlockedCompareExchange(&p->status, ORV_PROGRESS_CANCEL_REQUESTED, ORV_PROGRESS_RUNNING);
        const uint32_t code = StopWaitEnded(worker) ? static_cast<uint32_t>(p->result) : ORV_ERR_TIMEOUT;
        result = reinterpret_cast<void*>(static_cast<uintptr_t>(code));
    }
    ReleaseProgress(p);
    return result;
}

ORV_API unsigned long ORV_CALL PRG_GetProgressStatus(HPROGRESS handle, unsigned long* phase,
                                                     unsigned long* position, unsigned long* total)
{
    ProgressObject* p = LookupProgress(handle);
    if (!p) return ORV_PROGRESS_ERROR;
    // The status first: a worker writes its last position before its final status, so a caller
    // that sees the job ended also sees where it ended.
    const LONG status = p->status;
    MemoryBarrier();
    if (phase) *phase = static_cast<uint32_t>(p->phase);
    if (position) *position = static_cast<uint32_t>(p->position);
    if (total) *total = static_cast<uint32_t>(p->total);
    return static_cast<uint32_t>(status);
}

ORV_API unsigned long ORV_CALL PRG_GetSessionTrackProgress(HPROGRESS handle, _SESSIONTRACKPROGRESS* counters)
{
    ProgressObject* p = LookupProgress(handle);
    if (!p) return ORV_PROGRESS_ERROR;
    if (counters) {
        counters->CurrentSession = static_cast<uint32_t>(p->sessionTrack[0]);
        counters->CurrentTrack = static_cast<uint32_t>(p->sessionTrack[1]);
        counters->BlocksDone = static_cast<uint32_t>(p->sessionTrack[2]);
        counters->SessionCount = static_cast<uint32_t>(p->sessionTrack[3]);
        counters->TrackCount = static_cast<uint32_t>(p->sessionTrack[4]);
        counters->TotalBlocks = static_cast<uint32_t>(p->sessionTrack[5]);
    }
    return static_cast<uint32_t>(p->status);
}

ORV_API unsigned long ORV_CALL PRG_CancelProgress(HPROGRESS handle)
{
    ProgressObject* p = LookupProgress(handle);
    if (!p || !p->worker) return ORV_ERR_INVALID_HANDLE;
    HANDLE worker = p->worker;
    // Only a running job is asked to stop: an ended one keeps its final status.
    InterlockedCompareExchange(&p->status, ORV_PROGRESS_CANCEL_REQUESTED, ORV_PROGRESS_RUNNING);
    for (DWORD round = 0; round < kCancelRounds; ++round) {
        if (p->status != ORV_PROGRESS_CANCEL_REQUESTED || !IsRunning(worker)) break;
        // Returns early when the worker ends.
        ClockWait(worker, kCancelPauseMs);
    }
    if (IsRunning(worker) && p->status == ORV_PROGRESS_CANCEL_REQUESTED) {
        // Reported, not killed: the job keeps its object (still busy) until it ends by itself.
        return ORV_ERR_TIMEOUT;
    }
    if (!IsRunning(worker)) {
        DWORD code = 0;
        if (GetExitCodeThread(worker, &code)) InterlockedExchange(&p->result, static_cast<LONG>(code));
    }
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL PRG_GetProgressErrorCode(HPROGRESS handle)
{
    ProgressObject* p = LookupProgress(handle);
    if (!p) return ORV_ERR_INVALID_HANDLE;
    return WorkerExitCode(p->worker, ReportedEnd(p->status));
}

ORV_API HFILEPROGRESS ORV_CALL PRG_CreateFileProgress(void)
{
    return ToHandle(CreateFileProgressObject());
}

ORV_API void* ORV_CALL PRG_DestroyFileProgress(HFILEPROGRESS handle)
{
    FileProgressObject* p = LookupFileProgress(handle);
    if (!p) return kBadResult;
    Forget(p);
    HANDLE worker = p->worker;
    void* result = kBadResult;
    if (worker) {
        InterlockedExchange(&p->stopping, 1);
        // A worker still held for its window runs now, only to end at once.
        while (IsRunning(worker) && ResumeThread(worker) > 1) {
        }
        if (StopWaitEnded(worker))
            result = reinterpret_cast<void*>(p->result);
        else
            result = reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_TIMEOUT));
    }
    ReleaseFileProgress(p);
    return result;
}

ORV_API unsigned long ORV_CALL PRG_SetFileProgressMessage(HFILEPROGRESS handle, HWND window, unsigned int messageId)
{
    FileProgressObject* p = LookupFileProgress(handle);
    if (!p) return ORV_ERR_INVALID_PARAMETER;
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&p->window), window);
    InterlockedExchange(&p->messageId, static_cast<LONG>(messageId));
    HANDLE worker = p->worker;
    if (IsRunning(worker) && ResumeThread(worker) == static_cast<DWORD>(-1)) return ORV_ERR_CREATE_THREAD;
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL PRG_GetFileProgressErrorCode(HFILEPROGRESS handle)
{
    FileProgressObject* p = LookupFileProgress(handle);
    if (!p) return ORV_ERR_INVALID_HANDLE;
    return WorkerExitCode(p->worker, p->finished != 0);
}
