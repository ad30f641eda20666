// Files and times of the framework: CFile over the wide Win32 file calls (failures are reported
// by return values, never by exceptions), CFileStatus and a small CTime.
#pragma once
#include "afxstr.h"

#include <ctime>

class CTime {
public:
    CTime() = default;
    explicit CTime(__time64_t t) : m_time(t) {}
    // Local time of a file time, as the framework's file status gives it.
    explicit CTime(const FILETIME& ft);
    static CTime GetCurrentTime() { return CTime(_time64(nullptr)); }
    __time64_t GetTime() const { return m_time; }
    int GetYear() const { return Local().tm_year + 1900; }
    int GetMonth() const { return Local().tm_mon + 1; }
    int GetDay() const { return Local().tm_mday; }
    int GetHour() const { return Local().tm_hour; }
    int GetMinute() const { return Local().tm_min; }
    int GetSecond() const { return Local().tm_sec; }
    bool operator==(const CTime& t) const { return m_time == t.m_time; }
    bool operator!=(const CTime& t) const { return m_time != t.m_time; }
    bool operator<(const CTime& t) const { return m_time < t.m_time; }

private:
    struct tm Local() const;
    __time64_t m_time = 0;
};

struct CFileStatus {
    CTime m_ctime;
    CTime m_mtime;
    CTime m_atime;
    ULONGLONG m_size = 0;
    BYTE m_attribute = 0;
    wchar_t m_szFullName[MAX_PATH] = {0};
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(LPCWSTR lpszFileName, UINT nOpenFlags) { Open(lpszFileName, nOpenFlags); }
    virtual ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE with GetLastError() set when the file cannot be opened.
    virtual BOOL Open(LPCWSTR lpszFileName, UINT nOpenFlags);
    virtual void Close();
    void Abort() { Close(); }
    BOOL IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // The number of bytes read; 0 at the end of the file or on failure.
    virtual UINT Read(void* lpBuf, UINT nCount);
    // FALSE unless every byte was written.
    virtual BOOL Write(const void* lpBuf, UINT nCount);
    // The new position, or (ULONGLONG)-1 on failure.
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    virtual BOOL SetLength(ULONGLONG dwNewLen);
    virtual BOOL Flush() { return IsOpen() && ::FlushFileBuffers(m_hFile); }
    CString GetFilePath() const { return m_strFileName; }
    CString GetFileName() const;
    BOOL GetStatus(CFileStatus& rStatus) const;

    static BOOL Remove(LPCWSTR lpszFileName) { return ::DeleteFileW(lpszFileName); }
    static BOOL Rename(LPCWSTR lpszOldName, LPCWSTR lpszNewName) { return ::MoveFileW(lpszOldName, lpszNewName); }
    static BOOL GetStatus(LPCWSTR lpszFileName, CFileStatus& rStatus);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};
