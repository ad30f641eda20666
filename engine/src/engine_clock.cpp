// The engine's clock seam (see engine_clock.h).
#include "engine_clock.h"

#include <mutex>

namespace orv {

void RealClock::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
DWORD RealClock::GetTickCount() { return ::GetTickCount(); }

void VirtualClock::Sleep(DWORD milliseconds)
{
    // Atomic because several threads may sleep on the same clock; each sleep adds its full length
    // to the shared time.
    InterlockedExchangeAdd64(&nowMs_, milliseconds);
    InterlockedIncrement64(&sleepCalls_);
    ::Sleep(0);
}

DWORD VirtualClock::GetTickCount()
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic 64-bit read. The cast to DWORD
    // makes the count wrap as the Windows tick count does.
    return startTick_ + static_cast<DWORD>(InterlockedCompareExchange64(&nowMs_, 0, 0));
}

uint64_t VirtualClock::NowMilliseconds() const
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(const_cast<volatile LONG64*>(&nowMs_), 0, 0));
}

uint64_t VirtualClock::SleepCalls() const
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(const_cast<volatile LONG64*>(&sleepCalls_), 0, 0));
}

namespace {

std::mutex& ClockLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Clock>& CurrentClock()
{
    // Made on first use, so the clock is there even for callers that run during static
    // initialisation.
    static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

}  // namespace

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock)
{
    if (!clock) clock = std::make_shared<RealClock>();
    std::lock_guard<std::mutex> guard(ClockLock());
    std::shared_ptr<Clock> previous = CurrentClock();
    CurrentClock() = std::move(clock);
    return previous;
}

std::shared_ptr<Clock> GetClock()
{
    std::lock_guard<std::mutex> guard(ClockLock());
    return CurrentClock();
}

// GetClock hands out its own reference and releases the lock before the sleep, so SetClock is not
// held up and a replaced clock lives until the sleep ends.
void ClockSleep(DWORD milliseconds) { GetClock()->Sleep(milliseconds); }
DWORD ClockTickCount() { return GetClock()->GetTickCount(); }

bool ClockWait(HANDLE handle, DWORD milliseconds)
{
    constexpr DWORD kSlice = 10;
    // One clock serves the whole wait, as ticks of two clocks cannot be subtracted.
    std::shared_ptr<Clock> clock = GetClock();
    const DWORD start = clock->GetTickCount();
    for (;;) {
        // Tested before the time-out, so a wait of 0 ms still sees a signalled handle.
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
        const DWORD elapsed = clock->GetTickCount() - start;
        if (elapsed >= milliseconds) return false;
        // The last pause is cut to what is left: 25 ms are slept as 10, 10 and 5.
        clock->Sleep(milliseconds - elapsed < kSlice ? milliseconds - elapsed : kSlice);
    }
}

}  // namespace orv
