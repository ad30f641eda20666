/*
 * Converts text between UTF-16 and an ANSI code page, and UTC file times to MS-DOS local time.
 * Code page and time zone come from the DiscLocale passed in; only FromSystem asks Windows for
 * them. The byte-level helpers build on one another: cutting a text walks it by character length,
 * which in turn rests on the lead-byte test.
 */
#include "filesystems/disc_locale.h"

namespace orv {

DiscLocale DiscLocale::FromSystem()
{
    DiscLocale locale;
    locale.codePage = GetACP();
    TIME_ZONE_INFORMATION tzi;
    const DWORD id = GetTimeZoneInformation(&tzi);
    if (id != TIME_ZONE_ID_INVALID) {
        locale.zoneKnown = true;
        locale.biasMinutes = tzi.Bias;
        // The seasonal bias comes on top of the base bias: -60 and a daylight bias of -60 give
        // -120, an offset of 120 minutes east.
        if (id == TIME_ZONE_ID_DAYLIGHT) locale.biasMinutes += tzi.DaylightBias;
        else if (id == TIME_ZONE_ID_STANDARD) locale.biasMinutes += tzi.StandardBias;
    }
    return locale;
}

std::string ToAnsi(std::wstring_view text, const DiscLocale& locale)
{
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(locale.codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    // If the conversion fails, for instance for a code page that is not installed, one question
    // mark per input unit keeps the text from vanishing.
    if (n <= 0) return std::string(text.size(), '?');
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(locale.codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

std::wstring FromAnsi(std::string_view text, const DiscLocale& locale)
{
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(locale.codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return std::wstring(text.size(), L'?');
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(locale.codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

bool IsLeadByte(uint8_t byte, const DiscLocale& locale)
{
    return byte >= 0x80 && IsDBCSLeadByteEx(locale.codePage, byte) != FALSE;
}

size_t AnsiCharLength(std::string_view text, size_t pos, const DiscLocale& locale)
{
    const uint8_t b = static_cast<uint8_t>(text[pos]);
    if (!IsLeadByte(b, locale) || pos + 1 >= text.size()) return 1;
    WCHAR w[2];
    // A lead byte alone proves nothing: only a pair that decodes to exactly one UTF-16 unit counts
    // as two bytes. pos must lie inside the text.
    const int n = MultiByteToWideChar(locale.codePage, MB_ERR_INVALID_CHARS, text.data() + pos, 2, w, 2);
    return n == 1 ? 2 : 1;
}

size_t AnsiCutLength(std::string_view text, size_t maxBytes, const DiscLocale& locale)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t len = AnsiCharLength(text, pos, locale);
        // Stops before a character that would not fit whole: with two-byte characters and a limit
        // of 5 the result is 4.
        if (pos + len > maxBytes) break;
        pos += len;
    }
    return pos;
}

SYSTEMTIME DosLocalTimeFromFileTime(const FILETIME& utc, const DiscLocale& locale)
{
    ULARGE_INTEGER t;
    t.LowPart = utc.dwLowDateTime;
    t.HighPart = utc.dwHighDateTime;
    // File times count in units of 100 ns, 10,000,000 to the second.
    const int64_t shift = static_cast<int64_t>(locale.OffsetMinutes()) * 60 * 10000000LL;
    int64_t local = static_cast<int64_t>(t.QuadPart) + shift;
    if (local < 0) local = 0;
    t.QuadPart = static_cast<uint64_t>(local);
    FILETIME ft;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st) || st.wYear < 1980) {
        st = SYSTEMTIME{};
        st.wYear = 1980;
        st.wMonth = 1;
        st.wDay = 1;
    } else if (st.wYear > 2107) {
        st = SYSTEMTIME{};
        st.wYear = 2107;
        st.wMonth = 12;
        st.wDay = 31;
        st.wHour = 23;
        st.wMinute = 59;
        st.wSecond = 58;
    }
    // MS-DOS stores seconds in steps of two, so 59 becomes 58.
    st.wSecond &= ~1u;
    st.wMilliseconds = 0;
    st.wDayOfWeek = 0;
    return st;
}

}  // namespace orv
