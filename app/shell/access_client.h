// The client of the outside service that grants access to a drive Windows refuses to open.
#pragma once
#include <windows.h>

// The pipe the service listens on.
extern const wchar_t kAccessServicePipe[];

// Sends the command (without its terminating zero) and reads the service's 32-bit answer; 0 when
// the pipe cannot be opened or the exchange failed.
DWORD RequestAccess(LPCSTR pszCommand);

// CreateFileW; when Windows refuses with ERROR_ACCESS_DENIED, asks the service once for the path
// and, when granted, tries exactly once more.
HANDLE CreateFileWithAccess(LPCWSTR pszPath, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES pSecurity,
                            DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
