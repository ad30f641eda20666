// The engine's clock seam (see engine_clock.h).
#include "core/engine_clock.h"

namespace orv {

void ClockSleep(DWORD milliseconds) { devio::Sleep(milliseconds); }
DWORD ClockTickCount() { return devio::GetTickCount(); }

bool ClockWait(HANDLE handle, DWORD milliseconds)
{
    constexpr DWORD kSlice = 10;
    std::shared_ptr<Clock> clock = GetClock();
    const DWORD start = clock->GetTickCount();
    for (;;) {
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
        const DWORD elapsed = clock->GetTickCount() - start;
        if (elapsed >= milliseconds) return false;
        clock->Sleep(milliseconds - elapsed < kSlice ? milliseconds - elapsed : kSlice);
    }
}

}  // namespace orv
