// The Windows facts that file-system structures depend on: the ANSI code page (names, labels,
// double-byte lead bytes) and the time-zone bias (dates). The layout reads them once from the
// system (DiscLocale::FromSystem); tests fix them.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct DiscLocale {
    UINT codePage = 1252;
    bool zoneKnown = false;     // false: dates carry offset 0
    int32_t biasMinutes = 0;    // UTC = local time + bias (the Win32 sign), daylight included

    static DiscLocale FromSystem();
    // Offset from GMT in minutes (east positive), 0 when the zone is unknown.
    int32_t OffsetMinutes() const { return zoneKnown ? -biasMinutes : 0; }
};

// ANSI text in the locale's code page; characters it lacks become the code page's default.
std::string ToAnsi(std::wstring_view text, const DiscLocale& locale);
std::wstring FromAnsi(std::string_view text, const DiscLocale& locale);
bool IsLeadByte(uint8_t byte, const DiscLocale& locale);
// Length of the character at text[pos]: 2 for a lead byte with a valid trail byte, else 1.
size_t AnsiCharLength(std::string_view text, size_t pos, const DiscLocale& locale);
// Longest prefix of at most maxBytes that does not split a double-byte character.
size_t AnsiCutLength(std::string_view text, size_t maxBytes, const DiscLocale& locale);

// A file's last-write time (UTC) as local time in MS-DOS resolution: even seconds, no
// milliseconds, years 1980-2107 (earlier and later times are clamped to that range).
SYSTEMTIME DosLocalTimeFromFileTime(const FILETIME& utc, const DiscLocale& locale);

}  // namespace orv
