// The engine's clock: every pause and time-out of the engine's workers and waits goes through it,
// so that a test can run the long waits (a cancel that times out after 100 s) in virtual time.
// The interface matches the device layer's clock seam, so that it can forward there later.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

namespace orv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual DWORD GetTickCount() = 0;
};

class RealClock : public Clock {
public:
    void Sleep(DWORD milliseconds) override;
    DWORD GetTickCount() override;
};

// Virtual time: Sleep moves the shared time forward by its length and returns at once after
// yielding the processor, so that other threads can make progress.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(DWORD startTickCount = 1000000) : startTick_(startTickCount) {}
    void Sleep(DWORD milliseconds) override;
    DWORD GetTickCount() override;
    uint64_t NowMilliseconds() const;  // since the clock was made
    uint64_t SleepCalls() const;

private:
    DWORD startTick_;
    volatile LONG64 nowMs_ = 0;
    volatile LONG64 sleepCalls_ = 0;
};

// Replaces the engine's clock; null restores the real one. Returns the previous clock.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> GetClock();

void ClockSleep(DWORD milliseconds);
DWORD ClockTickCount();

// Waits for a handle up to `milliseconds` of clock time, polling in short pauses. True when it
// was signalled.
bool ClockWait(HANDLE handle, DWORD milliseconds);

class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(SetClock(std::move(clock))) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace orv
