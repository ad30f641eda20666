/*
 * Keeps one process-wide sink pointer, which it does not own, and copies handed-over text only
 * when address and length fit the poke the server holds at that moment.
 */
#include "frame/dde_command.h"

namespace {
CDdeCommandSink* g_pDdeSink = nullptr;
}

void SetDdeCommandSink(CDdeCommandSink* pSink) { g_pDdeSink = pSink; }
CDdeCommandSink* GetDdeCommandSink() { return g_pDdeSink; }

BOOL ReadHandedOverCommand(const CDdeLinkServer& server, WPARAM wParam, LPARAM lParam, CString* pText)
{
    const void* pPoke = server.CurrentPoke();
    if (!wParam || !pPoke || reinterpret_cast<const void*>(wParam) != pPoke) return FALSE;
    if (lParam < 0 || (DWORD)lParam > server.CurrentPokeSize()) return FALSE;
    *pText = DdeCommandText(pPoke, (size_t)lParam);
    return TRUE;
}
