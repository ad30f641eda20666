// Progress objects, file-progress objects and the way every long engine job runs on them.
//
// A job export checks, in this order: its own handles (ORV_ERR_INVALID_HANDLE, ResolveProgress
// for the progress handle), its parameters (ORV_ERR_INVALID_PARAMETER), RefuseBusy, then the
// medium; then RunJob either starts the body on a worker (progress object given) or runs it on
// the caller's thread and returns its result. The body reports through its JobContext and polls
// CancelRequested at its safe points.
//
// File jobs (adding files, project load, existence check, session import) run on a worker bound
// to a file-progress object: StartFileJob creates it suspended while the object has no window
// (PRG_SetFileProgressMessage resumes it), AskWindow sends one event and returns the reply, and
// at its end the worker stores its result and posts ORV_FILEMSG_FINISHED.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>

#include "orvantix.h"

namespace orv {

// Field order as the callers know it; every field is written with an interlocked exchange and
// read plainly.
struct ProgressObject {
    volatile LONG status;
    volatile LONG phase;
    volatile LONG position;
    volatile LONG total;
    volatile LONG sessionTrack[6];  // the counters of _SESSIONTRACKPROGRESS, in its order
    HANDLE volatile worker;         // null until a job starts a worker
    volatile LONG result;
    volatile LONG references;       // the handle's, each worker's and each ring's
};

struct FileProgressObject {
    HWND volatile window;
    volatile LONG messageId;
    HANDLE volatile worker;
    volatile LONG_PTR result;  // pointer-sized: the add workers end with a node handle
    volatile LONG finished;    // the worker stored its result and has only its exit left
    volatile LONG references;  // the handle's and the worker's
    volatile LONG stopping;    // the object is being destroyed: every question is answered "cancel"
};

ProgressObject* CreateProgressObject();
FileProgressObject* CreateFileProgressObject();
// A thread that uses an object holds a reference to it until it ends; the object is freed with
// the last one, so that a destroyed handle never leaves a running thread with freed memory.
void RetainProgress(ProgressObject* p);
void ReleaseProgress(ProgressObject* p);
// The live object behind a handle, or null (null, all-ones, freed or foreign pointers).
ProgressObject* LookupProgress(HPROGRESS handle);
FileProgressObject* LookupFileProgress(HFILEPROGRESS handle);
inline HPROGRESS ToHandle(ProgressObject* p) { return reinterpret_cast<HPROGRESS>(p); }
inline HFILEPROGRESS ToHandle(FileProgressObject* p) { return reinterpret_cast<HFILEPROGRESS>(p); }

// ---- Jobs on progress objects -------------------------------------------------------------------
class JobContext {
public:
    explicit JobContext(ProgressObject* progress) : progress_(progress) {}
    ProgressObject* Progress() const { return progress_; }
    // True once PRG_CancelProgress asked the job to stop; the body then ends with ORV_ERR_CANCELLED.
    bool CancelRequested() const;
    // A new phase: the phase, its total, then position 0.
    void SetPhase(uint32_t phase, uint32_t total);
    void SetPosition(uint32_t position);
    // A position taken from the drive's own progress: it only grows.
    void GrowPosition(uint32_t position);
    void SetSessionTrack(const _SESSIONTRACKPROGRESS& counters);

private:
    ProgressObject* progress_;
};

using JobBody = std::function<uint32_t(JobContext&)>;

// Null handle: no progress object (*object = null, ORV_OK). All-ones or an unknown pointer:
// ORV_ERR_INVALID_HANDLE.
uint32_t ResolveProgress(HPROGRESS handle, ProgressObject** object);
// ORV_ERR_BUSY while a job of the object runs (also while a cancel request is pending).
uint32_t RefuseBusy(const ProgressObject* object);
// With an object: position 0, total, phase, status running; the body runs on a new worker whose
// exit code is its result; the worker writes status done / error / cancelled and the result.
// Returns ORV_OK, or ORV_ERR_CREATE_THREAD (the object then shows status error with that code).
// Without an object the body runs here and its result is returned.
uint32_t RunJob(ProgressObject* object, uint32_t phase, uint32_t total, JobBody body);
// The final status of a result code.
LONG FinalStatus(uint32_t result);

// ---- File jobs ----------------------------------------------------------------------------------
// Null or all-ones or unknown: ORV_ERR_INVALID_HANDLE.
uint32_t ResolveFileProgress(HFILEPROGRESS handle, FileProgressObject** object);
using FileJobBody = std::function<LONG_PTR()>;
// Starts the body on a worker, suspended while the object has no live window. At its end the
// worker stores the body's result in the object, posts ORV_FILEMSG_FINISHED when the window
// still exists and exits with the result. ORV_OK, ORV_ERR_BUSY (a worker of the object still
// runs) or ORV_ERR_CREATE_THREAD.
uint32_t StartFileJob(FileProgressObject* object, FileJobBody body);
// Stores a result and posts ORV_FILEMSG_FINISHED (for work that ran on the caller's thread).
void CompleteFileJob(FileProgressObject* object, LONG_PTR result);
// True while the object is bound to a window that exists.
bool HasWindow(const FileProgressObject* object);

struct FileReply {
    bool answered;  // false: no window (or it went away): the caller takes its default decision
    LONG_PTR value;
};
// Sends one event with its text and waits for the window's reply.
FileReply AskWindow(FileProgressObject* object, UINT event, const wchar_t* text);

// Thread creation, replaceable so that tests can make it fail. Creates the thread suspended.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter);
ThreadStarter SetThreadStarter(ThreadStarter starter);  // null restores CreateThread

// Test seams, never exported. A job interposer is handed each job that runs on a progress
// object (its phase, total and body) and returns the body to run instead; a file-job
// interposer does the same for each file job. Null keeps the engine's own bodies. Each returns
// the previous one.
using JobInterposer = JobBody (*)(uint32_t phase, uint32_t total, JobBody body);
JobInterposer SetJobInterposer(JobInterposer interposer);
using FileJobInterposer = FileJobBody (*)(FileProgressObject* object, FileJobBody body);
FileJobInterposer SetFileJobInterposer(FileJobInterposer interposer);

// How long destroying an object waits for its job to stop before it reports the job as not
// stopping (real milliseconds). Returns the previous limit.
DWORD SetStopWaitLimit(DWORD milliseconds);

}  // namespace orv
