#include "core/process_state.h"

// Starts and frees nothing; thread-attach notifications stay enabled.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    orv::g_moduleInstance = instance;
    return TRUE;
}
