// Helpers of the file-system structure tests: fixed locales and the work folder.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystems/disc_locale.h"

namespace orv {
namespace disctest {

// Western Europe in winter (UTC+1) and New York in winter (UTC-5), as the layout would read them.
inline DiscLocale Locale1252() { return DiscLocale{1252, true, -60}; }
inline DiscLocale Locale932() { return DiscLocale{932, true, -540}; }
inline DiscLocale LocaleNewYork() { return DiscLocale{1252, true, 300}; }

inline SYSTEMTIME MakeSystemTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms)
{
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

inline FILETIME FileTimeUtc(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0)
{
    const SYSTEMTIME st = MakeSystemTime(y, mo, d, h, mi, s, ms);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A folder below the test program's work folder, created; empty when there is none. ORV_WORK
// names it; a runner that lost it (its list of variables is cut at "S:\;") still has T:.
inline std::string WorkFolder(const char* name)
{
    const char* work = std::getenv("ORV_WORK");
    std::string base = (work && *work) ? work : "T:\\engine_tests";
    if (!(work && *work) && GetFileAttributesA("T:\\") == INVALID_FILE_ATTRIBUTES) return std::string();
    CreateDirectoryA(base.c_str(), nullptr);
    std::string dir = base + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

inline bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

}  // namespace disctest
}  // namespace orv
