// Small services many parts of the program share: the document, elapsed-time texts, shell item
// ID lists, a COM pointer that releases itself, and CGeneralUtil's file, media and name helpers.
#pragma once
#include "afxwin.h"

#include <shlobj.h>

class CKelvasDoc;

// The application's first template's first document; NULL when any of them is missing.
CKelvasDoc* GetAppDocument();
// "Elapsed time: " and [h:]mm:ss of end - start (milliseconds; a tick-count wrap is harmless).
CString FormatElapsedTime(DWORD startTick, DWORD endTick);
// The drive number (A = 1) of the lowest letter in a device broadcast's unit mask; 0 for none.
int UnitMaskToDriveNumber(DWORD unitMask);
// TRUE when a WM_DEVICECHANGE (event, data) reports media arriving in drive nDrive (A = 1) and
// that drive is a CD-ROM drive: how the job dialogs learn a written disc has been remounted.
BOOL IsCdMediaArrival(WPARAM event, LPARAM data, int nDrive);
// The absolute item ID list of a path (free it with the shell allocator); NULL for an empty path,
// one of 32,000 characters or more, or one the desktop cannot parse.
ITEMIDLIST* PathToItemIdList(CString path);

// One interface pointer, released when the holder goes.
template <class T>
class CAutoComPointer {
public:
    CAutoComPointer() = default;
    explicit CAutoComPointer(T* p) : m_p(p) {}
    CAutoComPointer(const CAutoComPointer&) = delete;
    CAutoComPointer& operator=(const CAutoComPointer&) = delete;
    virtual ~CAutoComPointer()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }
    // For functions that hand out an interface: the pointer must be empty.
    T** operator&() { return &m_p; }
    T* Get() const { return m_p; }
    void Attach(T* p)
    {
        if (m_p) m_p->Release();
        m_p = p;
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

class CGeneralUtil {
public:
    // 1 WMA, 2 WAV, 3 MP3, 4 CD track, 0 anything else, by the file name's extension.
    int AudioFileType(LPCWSTR path);
    LPCWSTR TrackModeName(int trackType);
    LPCWSTR MediaTypeName(DWORD mediaBit);
    // FALSE for Control Panel, the Recycle Bin and the Internet (and when the shell fails).
    BOOL IsNotSpecialFolder(const ITEMIDLIST* pidl);
    // TRUE when the text, in the ANSI code page, holds a lead byte of a double-byte character.
    BOOL HasDbcsLeadByte(CString text);
    BOOL IsValidFileName(CString name);
    CString LocaleMapString(LPCWSTR text, DWORD flags);
    BOOL GetFreeDiskSpace(LPCWSTR folder, ULONGLONG* freeBytes);
};
