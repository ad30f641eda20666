// The threads of this process, to tell whether a job left any of its threads behind.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <set>

namespace threadcensus {

inline std::set<DWORD> ThreadIds()
{
    std::set<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(e.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// Threads of `during` that did not exist `before` and are still alive `after`.
inline std::set<DWORD> LeftBehind(const std::set<DWORD>& before, const std::set<DWORD>& during,
                                  const std::set<DWORD>& after)
{
    std::set<DWORD> left;
    for (DWORD id : during)
        if (!before.count(id) && after.count(id)) left.insert(id);
    return left;
}

}  // namespace threadcensus
