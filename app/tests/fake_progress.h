// A progress object whose fields a test writes as the engine's worker would; the result is the
// exit code of a worker thread, as the engine keeps it.
#pragma once
#include <windows.h>

#include "devio/clock.h"
#include "orvantix.h"
#include "progress/progress.h"

class FakeProgress {
public:
    FakeProgress() : handle_(PRG_CreateProgress()), p_(orv::LookupProgress(handle_))
    {
        release_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Set(ORV_PROGRESS_RUNNING, 0, 0, 0);
    }
    ~FakeProgress()
    {
        ::SetEvent(release_);
        if (p_->worker)
            ::WaitForSingleObject(p_->worker, INFINITE);
        PRG_DestroyProgress(handle_);
        ::CloseHandle(release_);
    }
    FakeProgress(const FakeProgress&) = delete;
    FakeProgress& operator=(const FakeProgress&) = delete;

    HPROGRESS handle() const { return handle_; }
    void Set(LONG status, LONG phase, LONG position, LONG total)
    {
        InterlockedExchange(&p_->phase, phase);
        InterlockedExchange(&p_->position, position);
        InterlockedExchange(&p_->total, total);
        InterlockedExchange(&p_->status, status);
    }
    // The session counters: current session, blocks done in finished tracks, sessions, blocks.
    void Sessions(LONG session, LONG done, LONG sessions, LONG all)
    {
        InterlockedExchange(&p_->sessionTrack[0], session);
        InterlockedExchange(&p_->sessionTrack[2], done);
        InterlockedExchange(&p_->sessionTrack[3], sessions);
        InterlockedExchange(&p_->sessionTrack[5], all);
    }
    // Blocks done in finished tracks and of the whole job, without the session counters.
    void Blocks(LONG done, LONG all)
    {
        InterlockedExchange(&p_->sessionTrack[2], done);
        InterlockedExchange(&p_->sessionTrack[5], all);
    }
    // The job ends with that status and result; a held worker is still winding up (the result
    // reads busy) until Release().
    void End(LONG status, DWORD result, bool held = false)
    {
        code_ = result;
        if (!held)
            ::SetEvent(release_);
        HANDLE worker = ::CreateThread(nullptr, 0, &FakeProgress::Worker, this, 0, nullptr);
        if (!held)
            ::WaitForSingleObject(worker, INFINITE);
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&p_->worker), worker);
        InterlockedExchange(&p_->status, status);
    }
    // A worker that runs until Release(), ending with result.
    void StartWorker(DWORD result)
    {
        code_ = result;
        HANDLE worker = ::CreateThread(nullptr, 0, &FakeProgress::Worker, this, 0, nullptr);
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&p_->worker), worker);
    }
    void Release()
    {
        ::SetEvent(release_);
        ::WaitForSingleObject(p_->worker, INFINITE);
    }
    LONG Status() const { return p_->status; }

private:
    static DWORD WINAPI Worker(void* self)
    {
        auto* fake = static_cast<FakeProgress*>(self);
        ::WaitForSingleObject(fake->release_, INFINITE);
        return fake->code_;
    }
    HPROGRESS handle_;
    orv::ProgressObject* p_;
    HANDLE release_ = nullptr;
    DWORD code_ = 0;
};

// A clock whose 10 ms pauses are counted; after `busyFor` of them the engine's result turns.
class BusyClock : public devio::VirtualClock {
public:
    void Sleep(DWORD ms) override
    {
        devio::VirtualClock::Sleep(ms);
        if (ms == 10 && ++pauses == busyFor && progress)
            progress->Release();
    }
    int pauses = 0;
    int busyFor = 0;
    FakeProgress* progress = nullptr;
};
