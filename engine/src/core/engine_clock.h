// The engine's clock: every pause and time-out of the engine's workers and waits goes through it,
// so that a test can run the long waits (a cancel that times out after 100 s) in virtual time.
// It is the device layer's clock seam under the engine's names: one source of time for the
// drive commands and for the engine's own waits.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

#include <devio/clock.h>

namespace orv {

using Clock = devio::Clock;
using RealClock = devio::RealClock;
using ScopedClock = devio::ScopedClock;

class VirtualClock : public devio::VirtualClock {
public:
    using devio::VirtualClock::VirtualClock;
    uint64_t NowMilliseconds() const { return NowMicroseconds() / 1000; }  // since the clock was made
};

// Replaces the process clock; null restores the real one. Returns the previous clock.
inline std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) { return devio::SetClock(std::move(clock)); }
inline std::shared_ptr<Clock> GetClock() { return devio::GetClock(); }

void ClockSleep(DWORD milliseconds);
DWORD ClockTickCount();

// Waits for a handle up to `milliseconds` of clock time. True when it was signalled.
bool ClockWait(HANDLE handle, DWORD milliseconds);

}  // namespace orv
