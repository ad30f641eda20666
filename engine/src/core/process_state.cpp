#include "core/process_state.h"

// One 4-byte variable (on the 32-bit target) shared read/write by every process that maps the DLL.
// It must be initialised, or the linker moves it to .bss and the section disappears.
__attribute__((section("KVHOOKD"), shared)) volatile HHOOK g_sharedHook = nullptr;

namespace orv {

HINSTANCE g_moduleInstance = nullptr;

HHOOK GetSharedHookHandle() { return g_sharedHook; }

void SetSharedHookHandle(HHOOK hook) { g_sharedHook = hook; }

HHOOK ExchangeSharedHookHandle(HHOOK expected, HHOOK desired)
{
    return static_cast<HHOOK>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile*>(&g_sharedHook), desired, expected));
}

}  // namespace orv
