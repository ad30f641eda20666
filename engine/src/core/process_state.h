// Process-wide state of the engine.
#pragma once
#include <windows.h>

namespace orv {

// Set by DllMain for every reason; null in a test program that links the static library.
extern HINSTANCE g_moduleInstance;

// The AutoPlay hook's handle, in the shared section KVHOOKD so that the hook procedure
// running inside other processes can pass messages on.
HHOOK GetSharedHookHandle();
void SetSharedHookHandle(HHOOK hook);
// Stores `desired` only while the handle is `expected`; returns the handle found.
HHOOK ExchangeSharedHookHandle(HHOOK expected, HHOOK desired);

}  // namespace orv
