/*
 * Reads the Windows version through a replaceable source. g_source is a plain pointer that owns
 * nothing, so a source handed in must live until it is replaced.
 */
#include "shell/os_version.h"

namespace {
class CSystemVersion : public COsVersionSource {
public:
    BOOL Read(OSVERSIONINFOEXW& info) override
    {
        ZeroMemory(&info, sizeof info);
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        if (::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return TRUE;
        // Systems without the extended record answer the basic one.
        ZeroMemory(&info, sizeof info);
        // The size tells GetVersionExW which record it gets; the fields beyond the basic one stay
        // zero.
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
    }
};
CSystemVersion g_system;
COsVersionSource* g_source = &g_system;
}  // namespace

void SetOsVersionSource(COsVersionSource* pSource) { g_source = pSource ? pSource : &g_system; }

BOOL ReadOsVersion(OSVERSIONINFOEXW& info) { return g_source->Read(info); }
