/*
 * Converts Windows file times to CTime and wraps a Win32 file handle for opening, reading,
 * writing, seeking and status queries. Open sets the handle and the name together and Close resets
 * both, with INVALID_HANDLE_VALUE standing for closed. Failures come back as return values, and
 * SetLength and the member GetStatus build on the other methods.
 */
#include "afxfile.h"

CTime::CTime(const FILETIME& ft)
{
    // 100-ns ticks since 1601 to seconds since 1970.
    ULONGLONG ticks = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    // 116444736000000000 is 1970 in ticks, so 116444736010000000 gives 1 second. Earlier times
    // become 0, as the unsigned subtraction would wrap.
    m_time = ticks < 116444736000000000ULL ? 0 : (__time64_t)((ticks - 116444736000000000ULL) / 10000000ULL);
}

struct tm CTime::Local() const
{
    // The plain form: the _s variant is missing from the system C runtime of older Windows.
    __time64_t v = m_time;
    const struct tm* p = _localtime64(&v);
    // A time the runtime cannot convert gives a tm with all fields zero.
    return p ? *p : tm{};
}

BOOL CFile::Open(LPCWSTR lpszFileName, UINT nOpenFlags)
{
    // The old file is closed before the arguments are checked, so a failed Open leaves the object
    // closed.
    Close();
    if (!lpszFileName || !*lpszFileName) {
        ::SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    DWORD access = 0;
    switch (nOpenFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: ::SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    DWORD share = 0;
    switch (nOpenFlags & 0x70) {
    case shareCompat:
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: ::SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    DWORD disposition = OPEN_EXISTING;
    // modeNoTruncate counts only together with modeCreate: it keeps the contents of an existing
    // file, which CREATE_ALWAYS would empty.
    if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    // Child processes can inherit the handle unless modeNoInherit is given.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, (nOpenFlags & modeNoInherit) ? FALSE : TRUE};
    HANDLE h = ::CreateFileW(lpszFileName, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    m_hFile = h;
    m_strFileName = lpszFileName;
    return TRUE;
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
    DWORD got = 0;
    if (!IsOpen() || nCount == 0) return 0;
    // A failed read returns 0, just like the end of the file.
    if (!::ReadFile(m_hFile, lpBuf, nCount, &got, nullptr)) return 0;
    return got;
}

BOOL CFile::Write(const void* lpBuf, UINT nCount)
{
    if (!IsOpen()) return FALSE;
    DWORD put = 0;
    // Writing fewer bytes than asked counts as failure.
    return ::WriteFile(m_hFile, lpBuf, nCount, &put, nullptr) && put == nCount;
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
    LARGE_INTEGER d, pos;
    d.QuadPart = lOff;
    // Anything other than begin or current counts from the end.
    DWORD method = nFrom == begin ? FILE_BEGIN : nFrom == current ? FILE_CURRENT : FILE_END;
    if (!IsOpen() || !::SetFilePointerEx(m_hFile, d, &pos, method)) return (ULONGLONG)-1;
    return (ULONGLONG)pos.QuadPart;
}

ULONGLONG CFile::GetPosition() const
{
    LARGE_INTEGER zero{}, pos{};
    // A move by 0 from the current place reports the position without changing it.
    if (!IsOpen() || !::SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT)) return (ULONGLONG)-1;
    return (ULONGLONG)pos.QuadPart;
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size{};
    if (!IsOpen() || !::GetFileSizeEx(m_hFile, &size)) return 0;
    return (ULONGLONG)size.QuadPart;
}

BOOL CFile::SetLength(ULONGLONG dwNewLen)
{
    ULONGLONG pos = GetPosition();
    if (Seek((LONGLONG)dwNewLen, begin) == (ULONGLONG)-1 || !::SetEndOfFile(m_hFile)) return FALSE;
    // Seek left the pointer at the new end. From position 100, growing to 200 goes back to 100,
    // while cutting to 40 leaves it at 40.
    if (pos < dwNewLen) Seek((LONGLONG)pos, begin);
    return TRUE;
}

CString CFile::GetFileName() const
{
    size_t slash = m_strFileName.Str().find_last_of(L"\\/");
    return slash == std::wstring::npos ? m_strFileName : m_strFileName.Mid((int)slash + 1);
}

static void FillStatus(const WIN32_FILE_ATTRIBUTE_DATA& d, CFileStatus& s)
{
    s.m_ctime = CTime(d.ftCreationTime);
    s.m_atime = CTime(d.ftLastAccessTime);
    s.m_mtime = CTime(d.ftLastWriteTime);
    // The high half counts units of 4 GB: high 1 and low 5 give 4294967301.
    s.m_size = ((ULONGLONG)d.nFileSizeHigh << 32) | d.nFileSizeLow;
    s.m_attribute = (BYTE)d.dwFileAttributes;
}

BOOL CFile::GetStatus(LPCWSTR lpszFileName, CFileStatus& rStatus)
{
    // Reset first, so that a failed call leaves no values from an earlier file.
    rStatus = CFileStatus();
    if (!lpszFileName || !*lpszFileName) return FALSE;
    if (!::GetFullPathNameW(lpszFileName, MAX_PATH, rStatus.m_szFullName, nullptr)) return FALSE;
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(lpszFileName, GetFileExInfoStandard, &d)) return FALSE;
    FillStatus(d, rStatus);
    return TRUE;
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const
{
    if (!IsOpen()) return FALSE;
    // Asks by the name given to Open, so a relative name depends on the current directory at the
    // time of this call.
    return GetStatus(m_strFileName, rStatus);
}
