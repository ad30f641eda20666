/*
 * Implements a wide string class on top of one std::wstring member, with conversion from ANSI
 * text, slicing, searching, trimming, editing, formatting and loading from string resources.
 * Slicing and editing pull bad positions into range, while searches report -1. The formatting
 * methods all end in AppendFormatV, and resource loads end in the LoadString that takes a module
 * handle. Code that writes through GetBuffer must call ReleaseBuffer before it relies on the
 * length again.
 */
#include "afxstr.h"
#include "afxwin.h"

#include <stdio.h>
#include <wchar.h>

#include <algorithm>
#include <cwctype>
#include <vector>

CString::CString(LPCSTR psz)
{
    if (!psz || !*psz) return;
    // With -1 as length the count includes the null: "abc" gives 4, so the string is sized to 3.
    // The second call writes all 4, and its null falls on the string's own terminator. A count of
    // 0 means failure and leaves the string empty.
    int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    if (n <= 1) return;
    m_str.resize((size_t)n - 1);
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &m_str[0], n);
}

// Accepts either text or a resource id packed into a pointer by MAKEINTRESOURCE. Such a value must
// not be read as memory, so it is tested before the assignment. A null pointer gives an empty
// string.
void CString::AssignOrLoad(LPCWSTR psz)
{
    if (psz && IS_INTRESOURCE(psz)) {
        LoadString((UINT)(UINT_PTR)psz);
        return;
    }
    m_str.assign(psz ? psz : L"");
}

CString CString::Mid(int nFirst, int nCount) const
{
    int len = GetLength();
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    // nFirst has to be in range before len - nFirst is used, and substr throws for a start past
    // the end. "hello" with Mid(3, 10) gives a count of 2 and "lo".
    if (nFirst > len) nFirst = len;
    if (nCount > len - nFirst) nCount = len - nFirst;
    return CString(m_str.substr((size_t)nFirst, (size_t)nCount));
}

CString CString::Right(int nCount) const
{
    int len = GetLength();
    if (nCount < 0) nCount = 0;
    if (nCount > len) nCount = len;
    return CString(m_str.substr((size_t)(len - nCount)));
}

CString CString::SpanIncluding(LPCWSTR set) const
{
    return Left((int)wcsspn(m_str.c_str(), set ? set : L""));
}

// A null set counts as empty, so nothing stops the span and the text comes back whole; in
// SpanIncluding the same set gives an empty result.
CString CString::SpanExcluding(LPCWSTR set) const
{
    return Left((int)wcscspn(m_str.c_str(), set ? set : L""));
}

int CString::Find(wchar_t ch, int nStart) const
{
    if (nStart < 0 || nStart >= GetLength()) return -1;
    size_t p = m_str.find(ch, (size_t)nStart);
    return p == std::wstring::npos ? -1 : (int)p;
}

int CString::Find(LPCWSTR sub, int nStart) const
{
    // Unlike the search for a character, a start equal to the length is allowed, because an empty
    // substring is found there.
    if (!sub || nStart < 0 || nStart > GetLength()) return -1;
    size_t p = m_str.find(sub, (size_t)nStart);
    return p == std::wstring::npos ? -1 : (int)p;
}

int CString::ReverseFind(wchar_t ch) const
{
    size_t p = m_str.rfind(ch);
    return p == std::wstring::npos ? -1 : (int)p;
}

int CString::FindOneOf(LPCWSTR set) const
{
    if (!set) return -1;
    size_t p = m_str.find_first_of(set);
    return p == std::wstring::npos ? -1 : (int)p;
}

CString& CString::MakeUpper()
{
    if (!m_str.empty()) CharUpperBuffW(&m_str[0], (DWORD)m_str.size());
    return *this;
}

CString& CString::MakeLower()
{
    if (!m_str.empty()) CharLowerBuffW(&m_str[0], (DWORD)m_str.size());
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_str.begin(), m_str.end());
    return *this;
}

static bool IsSpace(wchar_t c) { return iswspace(c) != 0; }

CString& CString::TrimLeft()
{
    size_t i = 0;
    while (i < m_str.size() && IsSpace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight()
{
    size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::TrimLeft(LPCWSTR set)
{
    size_t i = m_str.find_first_not_of(set ? set : L"");
    // npos means that every character is in the set, so all of them go. A null or empty set
    // matches nothing and leaves the string as it is.
    m_str.erase(0, i == std::wstring::npos ? m_str.size() : i);
    return *this;
}

CString& CString::TrimRight(LPCWSTR set)
{
    size_t i = m_str.find_last_not_of(set ? set : L"");
    m_str.resize(i == std::wstring::npos ? 0 : i + 1);
    return *this;
}

CString& CString::TrimLeft(wchar_t ch) { wchar_t s[2] = {ch, 0}; return TrimLeft(s); }
CString& CString::TrimRight(wchar_t ch) { wchar_t s[2] = {ch, 0}; return TrimRight(s); }
// The right end goes first, so the erase at the front has fewer characters to move.
CString& CString::Trim() { TrimRight(); return TrimLeft(); }
CString& CString::Trim(wchar_t ch) { TrimRight(ch); return TrimLeft(ch); }
CString& CString::Trim(LPCWSTR set) { TrimRight(set); return TrimLeft(set); }

// A negative index becomes 0 without shortening the count: Delete(-2, 3) removes the first three
// characters. The result is the new length.
int CString::Delete(int nIndex, int nCount)
{
    int len = GetLength();
    if (nIndex < 0) nIndex = 0;
    if (nIndex < len && nCount > 0) {
        // Compared by subtraction, since nIndex + nCount could overflow for a very large count.
        if (nCount > len - nIndex) nCount = len - nIndex;
        m_str.erase((size_t)nIndex, (size_t)nCount);
    }
    return GetLength();
}

int CString::Insert(int nIndex, wchar_t ch)
{
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    m_str.insert((size_t)nIndex, 1, ch);
    return GetLength();
}

int CString::Insert(int nIndex, LPCWSTR psz)
{
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    if (psz) m_str.insert((size_t)nIndex, psz);
    return GetLength();
}

int CString::Replace(wchar_t oldCh, wchar_t newCh)
{
    int n = 0;
    for (auto& c : m_str)
        if (c == oldCh) { c = newCh; ++n; }
    return n;
}

int CString::Replace(LPCWSTR oldText, LPCWSTR newText)
{
    // An empty search text would match at every position.
    if (!oldText || !*oldText) return 0;
    // Copies, because either argument may point into this string, which changes during the loop.
    std::wstring from(oldText), to(newText ? newText : L"");
    int n = 0;
    size_t p = 0;
    while ((p = m_str.find(from, p)) != std::wstring::npos) {
        m_str.replace(p, from.size(), to);
        // Steps over the inserted text so it is not searched again: replacing "a" by "aa" in "aba"
        // gives "aabaa" and 2, not an endless loop.
        p += to.size();
        ++n;
    }
    return n;
}

int CString::Remove(wchar_t ch)
{
    size_t before = m_str.size();
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return (int)(before - m_str.size());
}

// Returns the next token and moves iStart past its delimiter. For ",a,,b" and "," the calls give
// "a" with iStart 3, "b" with 6, then an empty string with -1. Runs of delimiters yield no empty
// tokens, and callers should test iStart for the end.
CString CString::Tokenize(LPCWSTR tokens, int& iStart) const
{
    if (iStart < 0 || !tokens) { iStart = -1; return CString(); }
    size_t b = m_str.find_first_not_of(tokens, (size_t)iStart);
    if (b == std::wstring::npos) { iStart = -1; return CString(); }
    size_t e = m_str.find_first_of(tokens, b);
    if (e == std::wstring::npos) e = m_str.size();
    iStart = (int)e + 1;
    return CString(m_str.substr(b, e - b));
}

// The C runtime's own wide formatting (msvcrt: %s is a wide string in the wide functions; the
// build keeps mingw's own printf out with __USE_MINGW_ANSI_STDIO=0).

void CString::AppendFormatV(LPCWSTR fmt, va_list args)
{
    if (!fmt) return;
    va_list probe;
    // Formatting uses up a va_list, so the measuring pass and the writing pass each get their own
    // copy.
    va_copy(probe, args);
    int n = _vscwprintf(fmt, probe);
    va_end(probe);
    if (n <= 0) return;
    std::vector<wchar_t> buf((size_t)n + 1);
    va_list copy;
    va_copy(copy, args);
    _vsnwprintf(buf.data(), (size_t)n + 1, fmt, copy);
    va_end(copy);
    buf[(size_t)n] = 0;
    m_str.append(buf.data(), (size_t)n);
}

// The old text is cleared before formatting, so neither fmt nor an argument may point into this
// string.
void CString::FormatV(LPCWSTR fmt, va_list args)
{
    m_str.clear();
    AppendFormatV(fmt, args);
}

void CString::Format(LPCWSTR fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::Format(UINT nFormatID, ...)
{
    CString fmt;
    fmt.LoadString(nFormatID);
    va_list args;
    va_start(args, nFormatID);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(LPCWSTR fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    AppendFormatV(fmt, args);
    va_end(args);
}

BOOL CString::LoadString(UINT nID)
{
    return LoadString(AfxGetResourceHandle(), nID);
}

BOOL CString::LoadString(HINSTANCE hInst, UINT nID)
{
    // Cleared first, so a failed load leaves an empty string. An empty resource also returns
    // FALSE.
    m_str.clear();
    const wchar_t* p = nullptr;
    // A zero buffer size returns a pointer into the read-only resource itself.
    int n = ::LoadStringW(hInst, nID, reinterpret_cast<LPWSTR>(&p), 0);
    if (n <= 0 || !p) return FALSE;
    // Resource strings are counted and need not end in a null, so the length has to be passed.
    m_str.assign(p, (size_t)n);
    return TRUE;
}

// Grows the length itself, not just the capacity, so GetLength reports the larger size until
// ReleaseBuffer. The pointer is good only until the string is next changed.
LPWSTR CString::GetBuffer(int nMinBufLength)
{
    if (nMinBufLength > GetLength()) m_str.resize((size_t)nMinBufLength);
    return m_str.empty() ? const_cast<LPWSTR>(m_str.c_str()) : &m_str[0];
}

LPWSTR CString::GetBufferSetLength(int nLength)
{
    m_str.resize(nLength > 0 ? (size_t)nLength : 0);
    return m_str.empty() ? const_cast<LPWSTR>(m_str.c_str()) : &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength)
{
    // A negative length means up to the first null: after GetBuffer(260) and writing "abc", the
    // string shrinks to 3.
    if (nNewLength < 0) nNewLength = (int)wcslen(m_str.c_str());
    if ((size_t)nNewLength <= m_str.size()) m_str.resize((size_t)nNewLength);
}
