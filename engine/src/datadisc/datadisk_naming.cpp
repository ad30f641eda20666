// Naming rules of a data disc: illegal characters, volume labels, the cut to 108 characters and
// counter names.
#include <algorithm>
#include <cwchar>

#include "datadisc/datadisk.h"

namespace orv {

// Checks and shortens names for a data disc, working only on the caller's strings and sharing no
// state. CheckIllegalCharacters and CheckVolumeLabel just judge a name, while NormaliseDiscName
// and MakeCounterName write a new one to out. Both writers fit the extension that ExtensionStart
// finds into the limit, so out needs room for kMaxNameChars characters plus the terminator and
// must not overlap name.
uint32_t CheckIllegalCharacters(const wchar_t* name, size_t length)
{
    if (!name) return 0;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = name[i];
        // Control characters would break the line-based project files.
        if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) return ORV_ERR_ILLEGAL_CHARACTER;
    }
    return 0;
}

uint32_t CheckIllegalCharacters(const wchar_t* name)
{
    return name ? CheckIllegalCharacters(name, std::wcslen(name)) : 0;
}

// The result points into path, which must not be null; a path ending in a separator gives an empty
// name.
const wchar_t* PathFileName(const wchar_t* path)
{
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return name;
}

bool CheckVolumeLabel(const wchar_t* label)
{
    if (!label || !label[0]) return true;
    char ansi[260];
    // The count includes the terminator; a label that does not fit the buffer gives 0 and is
    // refused.
    const int n = WideCharToMultiByte(CP_ACP, 0, label, -1, ansi, sizeof ansi, nullptr, nullptr);
    if (n <= 0) return false;
    const int length = n - 1;
    for (int i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(ansi[i]);
        // A double-byte character is taken as a pair, because its second byte can look like an
        // ASCII character that the tests below would refuse.
        if (IsDBCSLeadByte(b) && i + 1 < length) {
            wchar_t wide[2];
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi + i, 2, wide, 2) == 1) {
                ++i;
                continue;
            }
            return false;
        }
        if ((b >= '0' && b <= '9') || b == '_' || (b >= 'A' && b <= 'Z')) continue;
        if (b >= 0x80) {
            WORD type = 0;
            const char c = static_cast<char>(b);
            // Above ASCII only capitals of the ANSI code page pass, matching the A to Z rule.
            if (GetStringTypeA(LOCALE_USER_DEFAULT, CT_CTYPE1, &c, 1, &type) && (type & C1_UPPER))
                continue;
        }
        return false;
    }
    return true;
}

namespace {

// Start of the extension (the last '.'), or length when there is none.
size_t ExtensionStart(const wchar_t* name, size_t length)
{
    for (size_t i = length; i > 0; --i)
        if (name[i - 1] == L'.') return i - 1;
    return length;
}

}  // namespace

bool NormaliseDiscName(const wchar_t* name, size_t length, wchar_t* out)
{
    bool changed = false;
    size_t n = 0;
    if (length > kMaxNameChars) {
        changed = true;
        const size_t dot = ExtensionStart(name, length);
        const size_t extLength = length - dot;
        // With 120 characters ending in ".txt", the first 104 and the 4 of the extension remain;
        // an extension longer than the limit is cut like plain text.
        if (dot < length && extLength <= kMaxNameChars) {
            const size_t keep = kMaxNameChars - extLength;
            std::wmemcpy(out, name, keep);
            std::wmemcpy(out + keep, name + dot, extLength);
        } else {
            std::wmemcpy(out, name, kMaxNameChars);
        }
        n = kMaxNameChars;
    } else {
        std::wmemcpy(out, name, length);
        n = length;
    }
    out[n] = 0;
    for (size_t i = 0; i < n; ++i) {
        // ISO 9660 puts ';' before a file's version number, so it cannot stay in a name.
        if (out[i] == L';') {
            out[i] = L'_';
            changed = true;
        }
    }
    return changed;
}

void MakeCounterName(const wchar_t* name, uint32_t counter, wchar_t* out)
{
    const size_t length = std::min(std::wcslen(name), kMaxNameChars);
    const size_t dot = ExtensionStart(name, length);
    wchar_t digits[9];
    size_t digitCount = 0;
    // Runs at least once, so counter 0 gives "0"; 32 bits need at most eight digits.
    do {
        digits[digitCount++] = L"0123456789abcdef"[counter & 0xF];
        counter >>= 4;
    } while (counter);
    std::reverse(digits, digits + digitCount);
    // Digits first, then as much of the extension and of the beginning as 108 characters allow.
    const size_t extLength = std::min(length - dot, kMaxNameChars - digitCount);
    // The digits are never cut: "readme.txt" with 26 becomes "readme1a.txt", and a 108-character
    // name with that extension keeps 102 characters before "1a.txt".
    const size_t room = kMaxNameChars - digitCount - extLength;
    const size_t begin = std::min(dot, room);
    size_t n = 0;
    std::wmemcpy(out, name, begin);
    n += begin;
    std::wmemcpy(out + n, digits, digitCount);
    n += digitCount;
    std::wmemcpy(out + n, name + dot, extLength);
    n += extLength;
    out[n] = 0;
}

}  // namespace orv
