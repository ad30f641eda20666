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
constexpr DWORD kDestroyWaitMs = 1000;
// After TerminateThread the thread is gone shortly; never wait for it without a bound.
constexpr DWORD kTerminateWaitMs = 5000;
constexpr DWORD kEndingWaitMs = 1000;
const DWORD kTerminatedExitCode = static_cast<DWORD>(-1);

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

void Terminate(HANDLE worker, DWORD exitCode = kTerminatedExitCode)
{
    TerminateThread(worker, exitCode);
    WaitForSingleObject(worker, kTerminateWaitMs);
}

// The worker's exit code: ORV_ERR_INVALID_HANDLE without a worker, ORV_ERR_BUSY while it runs.
// A worker that has already reported its end is waited for, so that a caller who saw the final
// status (or the finish event) gets the result and not ORV_ERR_BUSY.
uint32_t WorkerExitCode(HANDLE worker, bool reportedEnd)
{
    if (!worker) return ORV_ERR_INVALID_HANDLE;
    if (IsRunning(worker) && !(reportedEnd && ClockWait(worker, kEndingWaitMs))) return ORV_ERR_BUSY;
    DWORD code = 0;
    if (!GetExitCodeThread(worker, &code)) return ORV_ERR_FAILED;
    return code;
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

struct JobThread {
    ProgressObject* object;
    JobBody body;
};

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
    return result;
}

struct FileJobThread {
    FileProgressObject* object;
    FileJobBody body;
};

DWORD WINAPI RunFileJobThread(void* parameter)
{
    FileJobThread* job = static_cast<FileJobThread*>(parameter);
    FileProgressObject* object = job->object;
    const LONG_PTR result = job->body();
    delete job;
    InterlockedExchange(&object->finished, 1);
    CompleteFileJob(object, result);
    return static_cast<DWORD>(result);
}

}  // namespace

ThreadStarter SetThreadStarter(ThreadStarter starter)
{
    ThreadStarter previous = g_threadStarter;
    g_threadStarter = starter ? starter : CreateSuspendedThread;
    return previous;
}

ProgressObject* CreateProgressObject()
{
    ProgressObject* p = new (std::nothrow) ProgressObject();
    if (p) Register(p);
    return p;
}

FileProgressObject* CreateFileProgressObject()
{
    FileProgressObject* p = new (std::nothrow) FileProgressObject();
    if (p) Register(p);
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
    InterlockedExchange(&progress_->position, 0);
    InterlockedExchange(&progress_->total, static_cast<LONG>(total));
    InterlockedExchange(&progress_->phase, static_cast<LONG>(phase));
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
    if (object->status == ORV_PROGRESS_RUNNING || object->status == ORV_PROGRESS_CANCEL_REQUESTED ||
        IsRunning(object->worker))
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
    if (ResumeThread(worker) == static_cast<DWORD>(-1)) {
        Terminate(worker);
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
    // Without a window the worker waits for PRG_SetFileProgressMessage, so no event goes astray.
    if (HasWindow(object) && ResumeThread(worker) == static_cast<DWORD>(-1)) {
        Terminate(worker);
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
    HWND window = object ? object->window : nullptr;
    if (!window || !IsWindow(window)) return {false, 0};
    const LRESULT reply = SendMessageW(window, static_cast<UINT>(object->messageId), event,
                                       reinterpret_cast<LPARAM>(text));
    // A window destroyed while the message was on its way answers nothing.
    if (reply == 0 && !IsWindow(window)) return {false, 0};
    return {true, static_cast<LONG_PTR>(reply)};
}

// Gives a destroyed object's worker up to a second, then ends it; closes its handle either way.
// True when the worker ended by itself, so its result stands.
static bool EndWorkerForDestroy(HANDLE worker)
{
    const bool ended = ClockWait(worker, kDestroyWaitMs);
    if (!ended) Terminate(worker);
    CloseHandle(worker);
    return ended;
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
    if (worker && EndWorkerForDestroy(worker))
        result = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(p->result)));
    delete p;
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
        ClockSleep(kCancelPauseMs);
    }
    if (IsRunning(worker) && p->status == ORV_PROGRESS_CANCEL_REQUESTED) {
        // Its exit code is the result, as for every worker.
        Terminate(worker, ORV_ERR_TIMEOUT);
        // The terminated worker wrote nothing: end the object as failed by the time-out.
        InterlockedExchange(&p->result, static_cast<LONG>(ORV_ERR_TIMEOUT));
        InterlockedExchange(&p->status, ORV_PROGRESS_ERROR);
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
    const LONG status = p->status;
    const bool ended = status == ORV_PROGRESS_DONE || status == ORV_PROGRESS_ERROR || status == ORV_PROGRESS_CANCELLED;
    return WorkerExitCode(p->worker, ended);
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
    if (worker && EndWorkerForDestroy(worker))
        result = reinterpret_cast<void*>(p->result);
    delete p;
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
