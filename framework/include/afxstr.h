// CString: the framework's wide string. Text is UTF-16 throughout the program.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdarg>
#include <string>

// Wraps one std::wstring, so each CString owns its characters and a copy is deep. Text comes in
// through the constructors, assignments and appends, and goes out to Win32 through the LPCWSTR
// conversion. Lengths and indexes count UTF-16 units, so a character stored as a surrogate pair
// counts as two. Appending and comparing read a null pointer as empty text.
class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    // A MAKEINTRESOURCE value loads that string from the string table.
    CString(LPCWSTR psz) { AssignOrLoad(psz); }
    // Copies exactly nLength units without stopping at a NUL, so the caller must have that many
    // readable: (L"abcdef", 3) gives "abc". A null pch or a length of zero or less gives an empty
    // string.
    CString(LPCWSTR pch, int nLength) : m_str(pch ? pch : L"", pch && nLength > 0 ? (size_t)nLength : 0) {}
    // A repeat count of zero or less gives an empty string; without the test a negative count
    // would become a huge size_t.
    CString(wchar_t ch, int nRepeat = 1) : m_str(nRepeat > 0 ? (size_t)nRepeat : 0, ch) {}
    CString(const std::wstring& s) : m_str(s) {}
    // Narrow text is taken in the ANSI code page.
    explicit CString(LPCSTR psz);

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCWSTR psz) { AssignOrLoad(psz); return *this; }
    CString& operator=(wchar_t ch) { m_str.assign(1, ch); return *this; }

    // The pointer goes into this object's own buffer, so it is valid until the string is changed
    // or destroyed. Do not keep the pointer of a temporary result such as a + b.
    operator LPCWSTR() const { return m_str.c_str(); }
    LPCWSTR GetString() const { return m_str.c_str(); }
    const std::wstring& Str() const { return m_str; }

    int GetLength() const { return (int)m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    // Index access goes through at(), which throws std::out_of_range. A negative index turns into
    // a huge size_t and throws too, and so does i == GetLength(), because the terminator does not
    // count as a character.
    wchar_t GetAt(int i) const { return m_str.at((size_t)i); }
    void SetAt(int i, wchar_t ch) { m_str.at((size_t)i) = ch; }
    wchar_t operator[](int i) const { return m_str.at((size_t)i); }

    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    // The null test is needed because std::wstring may not be given a null pointer.
    CString& operator+=(LPCWSTR psz) { if (psz) m_str += psz; return *this; }
    CString& operator+=(wchar_t ch) { m_str += ch; return *this; }
    void Append(LPCWSTR psz) { if (psz) m_str += psz; }
    void AppendChar(wchar_t ch) { m_str += ch; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString& a, LPCWSTR b) { CString r(a); r += b; return r; }
    // The left operand passes through the LPCWSTR constructor, where a MAKEINTRESOURCE value is
    // loaded; a pointer on the right is read as plain text.
    friend CString operator+(LPCWSTR a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, wchar_t b) { CString r(a); r += b; return r; }
    friend CString operator+(wchar_t a, const CString& b) { CString r(a); r += b; return r; }

    // Compares code units up to the first NUL, while the operators on two CStrings compare the
    // full stored length. With an embedded NUL they differ: CString(L"a\0b", 3) compares as 0 with
    // L"a" but is not == CString(L"a").
    int Compare(LPCWSTR psz) const { return wcscmp(m_str.c_str(), psz ? psz : L""); }
    int CompareNoCase(LPCWSTR psz) const { return _wcsicmp(m_str.c_str(), psz ? psz : L""); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(LPCWSTR a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
    friend bool operator!=(const CString& a, LPCWSTR b) { return a.Compare(b) != 0; }
    friend bool operator!=(LPCWSTR a, const CString& b) { return b.Compare(a) != 0; }
    // Ordering is by code unit and not by language rules, so "Z" (0x5A) sorts before "a" (0x61).
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }
    friend bool operator>(const CString& a, const CString& b) { return a.m_str > b.m_str; }
    friend bool operator<=(const CString& a, const CString& b) { return a.m_str <= b.m_str; }
    friend bool operator>=(const CString& a, const CString& b) { return a.m_str >= b.m_str; }

    // Out-of-range arguments are clamped, as the callers expect of the framework.
    CString Mid(int nFirst) const { return Mid(nFirst, GetLength()); }
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const { return Mid(0, nCount); }
    CString Right(int nCount) const;
    CString SpanIncluding(LPCWSTR set) const;
    CString SpanExcluding(LPCWSTR set) const;

    int Find(wchar_t ch, int nStart = 0) const;
    int Find(LPCWSTR sub, int nStart = 0) const;
    int ReverseFind(wchar_t ch) const;
    int FindOneOf(LPCWSTR set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(wchar_t ch);
    CString& Trim(LPCWSTR set);
    CString& TrimLeft();
    CString& TrimLeft(wchar_t ch);
    CString& TrimLeft(LPCWSTR set);
    CString& TrimRight();
    CString& TrimRight(wchar_t ch);
    CString& TrimRight(LPCWSTR set);

    int Delete(int nIndex, int nCount = 1);
    int Insert(int nIndex, wchar_t ch);
    int Insert(int nIndex, LPCWSTR psz);
    int Replace(wchar_t oldCh, wchar_t newCh);
    int Replace(LPCWSTR oldText, LPCWSTR newText);
    int Remove(wchar_t ch);
    CString Tokenize(LPCWSTR tokens, int& iStart) const;

    // The Windows C runtime's printf semantics: %s and %c take wide arguments, %I64d/%I64u are 64-bit.
    // Pass strings as LPCWSTR ((LPCWSTR)str or str.GetString()); a CString object is refused.
    void Format(LPCWSTR fmt, ...);
    void Format(UINT nFormatID, ...);
    void FormatV(LPCWSTR fmt, va_list args);
    void AppendFormat(LPCWSTR fmt, ...);
    void AppendFormatV(LPCWSTR fmt, va_list args);

    // Loads from the framework's resource module; FALSE (and empty) when the id has no string.
    BOOL LoadString(UINT nID);
    BOOL LoadString(HINSTANCE hInst, UINT nID);

    LPWSTR GetBuffer(int nMinBufLength);
    LPWSTR GetBuffer() { return GetBuffer(0); }
    LPWSTR GetBufferSetLength(int nLength);
    void ReleaseBuffer(int nNewLength = -1);
    // Can shorten but not lengthen: a negative length, or one not below the current length, leaves
    // the text as it is. Truncate(3) turns "abcdef" into "abc".
    void Truncate(int nNewLength) { if (nNewLength >= 0 && (size_t)nNewLength < m_str.size()) m_str.resize((size_t)nNewLength); }

private:
    void AssignOrLoad(LPCWSTR psz);
    std::wstring m_str;
};

typedef CString CStringW;
