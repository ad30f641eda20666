/*
 * Implements the real and virtual clocks and the process-wide pointer that selects one. The free
 * functions fetch the current clock with GetClock and forward to it, so a SetClock takes effect
 * from the next call. The virtual clock derives its tick count and performance counter from one
 * microsecond total under a mutex, which keeps the two in step across threads.
 */
#include "devio/clock.h"

#include <atomic>

namespace devio {

void RealClock::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
DWORD RealClock::GetTickCount() { return ::GetTickCount(); }
BOOL RealClock::QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    return ::QueryPerformanceCounter(counter);
}
BOOL RealClock::QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    return ::QueryPerformanceFrequency(frequency);
}
// A timeout and a failed wait both come back as false.
bool RealClock::WaitFor(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
}

VirtualClock::VirtualClock(DWORD startTickCount) : startTick_(startTickCount) {}

void VirtualClock::Sleep(DWORD milliseconds)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, too large for 32 bits.
        nowUs_ += static_cast<uint64_t>(milliseconds) * 1000;
        sleptMs_ += milliseconds;
        ++sleepCalls_;
    }
    ::Sleep(0);
}

DWORD VirtualClock::GetTickCount()
{
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<DWORD>(startTick_ + nowUs_ / 1000);  // wraps like the real count
}

BOOL VirtualClock::QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (!counter)
        return FALSE;
    std::lock_guard<std::mutex> g(lock_);
    // Offset by the start tick so the counter agrees with GetTickCount; each microsecond is 10
    // counts, so Sleep(1) adds 10,000.
    counter->QuadPart = static_cast<LONGLONG>(
        (static_cast<uint64_t>(startTick_) * 1000 + nowUs_) * (kFrequency / 1000000));
    return TRUE;
}

BOOL VirtualClock::QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = kFrequency;
    return TRUE;
}

bool VirtualClock::WaitFor(HANDLE handle, DWORD milliseconds)
{
    // 5000 ms gives a grace of 200 ms; anything under 25 ms, zero included, gives 1 ms.
    const DWORD grace = milliseconds / kRealGraceDivisor ? milliseconds / kRealGraceDivisor : 1;
    if (::WaitForSingleObject(handle, grace) == WAIT_OBJECT_0)
        return true;
    // Locked only after the real wait, so other threads can use the clock meanwhile. The time
    // passed here is not counted as sleep.
    std::lock_guard<std::mutex> g(lock_);
    nowUs_ += static_cast<uint64_t>(milliseconds) * 1000;
    return false;
}

void VirtualClock::AdvanceMicroseconds(uint64_t microseconds)
{
    std::lock_guard<std::mutex> g(lock_);
    nowUs_ += microseconds;
}

uint64_t VirtualClock::NowMicroseconds() const
{
    std::lock_guard<std::mutex> g(lock_);
    return nowUs_;
}

uint64_t VirtualClock::TotalSleptMilliseconds() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sleptMs_;
}

uint64_t VirtualClock::SleepCalls() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sleepCalls_;
}

namespace {

std::mutex& ClockLock()
{
    // Never deleted, so code running during static destruction can still lock it.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<Clock>& CurrentClock()
{
    static auto* c = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *c;
}

}  // namespace

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock)
{
    if (!clock)
        clock = std::make_shared<RealClock>();
    std::lock_guard<std::mutex> g(ClockLock());
    std::shared_ptr<Clock> previous = CurrentClock();
    CurrentClock() = std::move(clock);
    return previous;
}

// The caller's shared copy keeps the clock alive if SetClock replaces it mid-call, and the lock is
// not held while that clock sleeps.
std::shared_ptr<Clock> GetClock()
{
    std::lock_guard<std::mutex> g(ClockLock());
    return CurrentClock();
}

void Sleep(DWORD milliseconds) { GetClock()->Sleep(milliseconds); }
DWORD GetTickCount() { return GetClock()->GetTickCount(); }
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    return GetClock()->QueryPerformanceCounter(counter);
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    return GetClock()->QueryPerformanceFrequency(frequency);
}

}  // namespace devio
