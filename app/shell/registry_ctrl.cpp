/*
 * Reads and writes single registry values, opening and closing the key within each call, so no
 * handle is kept between calls. All operations go through Open, which creates a missing key; even
 * a query therefore leaves the key behind. Every path after a successful Open has to close the
 * key.
 */
#include "shell/registry_ctrl.h"

// Asks for full access for queries too, so a key the user may only read gives an error code
// instead of its value.
LONG CRegistryCtrl::Open(HKEY root, LPCWSTR subKey, HKEY* key, DWORD* disposition)
{
    DWORD disp = 0;
    LONG rc = ::RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key, &disp);
    if (disposition) *disposition = disp;
    return rc;
}

LONG CRegistryCtrl::CreateKey(HKEY root, LPCWSTR subKey)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc == ERROR_SUCCESS) ::RegCloseKey(key);
    return rc;
}

LONG CRegistryCtrl::SetDWORDValue(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
    return rc;
}

LONG CRegistryCtrl::SetStringValue(HKEY root, LPCWSTR subKey, LPCWSTR name, CString value)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>((LPCWSTR)value),
                          (DWORD)(value.GetLength() + 1) * sizeof(wchar_t));
    ::RegCloseKey(key);
    return rc;
}

LONG CRegistryCtrl::SetBinaryValue(HKEY root, LPCWSTR subKey, LPCWSTR name, const BYTE* data, DWORD size)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ::RegSetValueExW(key, name, 0, REG_BINARY, data, size);
    ::RegCloseKey(key);
    return rc;
}

LONG CRegistryCtrl::QueryDWORDValue(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD* out)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = Open(root, subKey, &key, &disposition);
    if (rc != ERROR_SUCCESS) return rc;
    // A key that was created just now cannot hold the value, so the query is skipped.
    if (disposition == REG_CREATED_NEW_KEY) {
        ::RegCloseKey(key);
        return ERROR_FILE_NOT_FOUND;
    }
    // Read into a scratch word: a shorter value must not leave the caller's DWORD half-written.
    DWORD value = 0, size = sizeof value;
    rc = ::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    // The type is not asked for; the size decides. A value of two bytes ends here, while one
    // longer than four already failed in the query with ERROR_MORE_DATA.
    if (size != sizeof value) return ERROR_INVALID_DATA;
    if (out) *out = value;
    return ERROR_SUCCESS;
}

LONG CRegistryCtrl::QueryBinaryValue(HKEY root, LPCWSTR subKey, LPCWSTR name, void* buffer, DWORD capacity)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, size = 0;
    // Without a buffer the call only reports type and size, so that both can be checked before the
    // caller's memory is touched.
    rc = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    // An empty value or one of another type leaves the buffer untouched and still returns
    // ERROR_SUCCESS; QueryValueSize with REG_BINARY gives 0 for both.
    if (rc == ERROR_SUCCESS && size != 0 && type == REG_BINARY) {
        if (size > capacity) {
            rc = ERROR_MORE_DATA;
        } else {
            rc = ::RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(buffer), &size);
        }
    }
    ::RegCloseKey(key);
    return rc;
}

DWORD CRegistryCtrl::QueryValueSize(HKEY root, LPCWSTR subKey, LPCWSTR name, DWORD type)
{
    HKEY key = nullptr;
    if (Open(root, subKey, &key) != ERROR_SUCCESS) return 0;
    DWORD actual = 0, size = 0;
    LONG rc = ::RegQueryValueExW(key, name, nullptr, &actual, nullptr, &size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS && actual == type ? size : 0;
}

LONG CRegistryCtrl::QueryStringValue(HKEY root, LPCWSTR subKey, LPCWSTR name, CString* out)
{
    HKEY key = nullptr;
    LONG rc = Open(root, subKey, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // 520 bytes of data may hold 260 characters without a terminator: keep room for one more.
    wchar_t buffer[261] = {};
    DWORD type = 0, size = 520;
    rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    // The size is in bytes: a full 520 gives index 260, the last element of the buffer. A longer
    // value has already returned with ERROR_MORE_DATA.
    buffer[size / sizeof(wchar_t)] = L'\0';
    // For an empty string or another type the result is still ERROR_SUCCESS, but *out keeps its
    // content, so a default set beforehand survives.
    if (type == REG_SZ && buffer[0] != L'\0' && out) *out = buffer;
    return rc;
}
