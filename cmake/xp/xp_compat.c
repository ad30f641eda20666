/* Windows XP has no GetTickCount64, but the static thread runtime imports it. Every 32-bit
   deliverable links this object, whose import slot the linker takes instead of kernel32's, so
   the deliverables load on XP. The count is widened from GetTickCount by counting wraps. */
#include <windows.h>

static volatile unsigned long long g_ticks; /* high half: wraps seen, low half: last tick */

static ULONGLONG WINAPI XpGetTickCount64(void)
{
    for (;;) {
        unsigned long long old = g_ticks;
        DWORD now = GetTickCount();
        DWORD last = (DWORD)old;
        unsigned long long wraps = old >> 32;
        if (now < last) {
            /* A small step back is another thread that stored a later tick first. */
            if (last - now < 0x80000000u)
                return old;
            ++wraps;
        }
        unsigned long long next = (wraps << 32) | now;
        if (__sync_bool_compare_and_swap(&g_ticks, old, next))
            return next;
    }
}

ULONGLONG (WINAPI *xp_GetTickCount64_import)(void) __asm__("__imp__GetTickCount64@0") = XpGetTickCount64;
