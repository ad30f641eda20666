// The clock seam: every wait and time stamp of the product goes through it, so a test can run
// long waits (minutes of drive polling) in virtual time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace devio {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual DWORD GetTickCount() = 0;
    virtual BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) = 0;
    virtual BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) = 0;
    // Waits up to `milliseconds` for a handle (a thread that is to end, an event); true when it
    // was signalled.
    virtual bool WaitFor(HANDLE handle, DWORD milliseconds) = 0;
};

// The Win32 clock.
class RealClock : public Clock {
public:
    void Sleep(DWORD milliseconds) override;
    DWORD GetTickCount() override;
    BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    bool WaitFor(HANDLE handle, DWORD milliseconds) override;
};

// Virtual time: Sleep advances the shared time and returns at once (after yielding the
// processor, so that other threads can make progress). Several threads may sleep at once;
// each sleep moves the one shared time forward by its own length.
class VirtualClock : public Clock {
public:
    static constexpr int64_t kFrequency = 10000000;  // counter ticks per second

    explicit VirtualClock(DWORD startTickCount = 1000000);
    void Sleep(DWORD milliseconds) override;
    DWORD GetTickCount() override;
    BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    // Another thread's reaction takes real time, not virtual time: the handle gets a real
    // grace of 1/25 of the wait (at least 1 ms); when it is still not signalled, the whole wait
    // passes in virtual time. So a worker that reacts is never declared stuck by a loaded
    // machine, and a wait for one that never reacts stays short.
    bool WaitFor(HANDLE handle, DWORD milliseconds) override;
    static constexpr DWORD kRealGraceDivisor = 25;

    void AdvanceMicroseconds(uint64_t microseconds);
    uint64_t NowMicroseconds() const;      // since the clock was made
    uint64_t TotalSleptMilliseconds() const;  // sum of all Sleep requests
    uint64_t SleepCalls() const;

private:
    mutable std::mutex lock_;
    DWORD startTick_;
    uint64_t nowUs_ = 0;
    uint64_t sleptMs_ = 0;
    uint64_t sleepCalls_ = 0;
};

// Replaces the process clock; null restores the real one. Returns the previous clock.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> GetClock();

// Shorthands through the current clock.
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Installs a clock for the life of a scope and restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(SetClock(std::move(clock))) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace devio
