// The engine's clock seam (see engine_clock.h).
#include "core/engine_clock.h"

namespace orv {

void ClockSleep(DWORD milliseconds) { devio::Sleep(milliseconds); }
DWORD ClockTickCount() { return devio::GetTickCount(); }

bool ClockWait(HANDLE handle, DWORD milliseconds) { return GetClock()->WaitFor(handle, milliseconds); }

}  // namespace orv
