// The one way to the program's settings in the registry: each operation opens (or creates) the
// key, reads or writes one value and closes the key again. Results are Win32 error codes.
#pragma once
#include "afxwin.h"

class CRegistryCtrl {
public:
    CRegistryCtrl() = default;
    virtual ~CRegistryCtrl() = default;

    LONG CreateKey(HKEY root, LPCWSTR subKey);
    LONG SetDWORDValue(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD value);
    LONG SetStringValue(HKEY root, LPCWSTR subKey, LPCWSTR name, CString value);
    LONG SetBinaryValue(HKEY root, LPCWSTR subKey, LPCWSTR name, const BYTE* data, DWORD size);
    // ERROR_FILE_NOT_FOUND when the key did not exist (it does now). *out is written only on
    // success, and only a value of exactly four bytes is taken.
    LONG QueryDWORDValue(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD* out);
    // Reads a REG_BINARY value no larger than capacity; a larger one gives ERROR_MORE_DATA and
    // nothing is read.
    LONG QueryBinaryValue(HKEY root, LPCWSTR subKey, LPCWSTR name, void* buffer, DWORD capacity);
    // Size in bytes of the value when it exists with that type, else 0.
    DWORD QueryValueSize(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD type);
    // A non-empty REG_SZ of at most 259 characters (plus its terminator); *out unchanged otherwise.
    LONG QueryStringValue(HKEY root, LPCWSTR subKey, LPCWSTR name, CString* out);

private:
    static LONG Open(HKEY root, LPCWSTR subKey, HKEY* key, DWORD* disposition = nullptr);
};
