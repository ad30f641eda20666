#include "shell/access_client.h"

#include "devio/devio.h"

#include <cstring>

const wchar_t kAccessServicePipe[] = L"\\\\.\\pipe\\qvoctrlsvc";

namespace {
// The service takes paths of at most this many ANSI bytes, terminating zero included.
const int kPathBufferBytes = 260;
}  // namespace

DWORD RequestAccess(LPCSTR pszCommand)
{
    // Identification only: whoever answers on the pipe cannot act as the user.
    HANDLE hPipe = devio::CreateFileW(kAccessServicePipe, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (hPipe == INVALID_HANDLE_VALUE || !hPipe) return 0;
    DWORD written = 0, read = 0, answer = 0;
    const BOOL bWrite = devio::WriteFile(hPipe, pszCommand, (DWORD)std::strlen(pszCommand), &written, nullptr);
    const BOOL bRead = bWrite && devio::ReadFile(hPipe, &answer, sizeof answer, &read, nullptr);
    devio::CloseHandle(hPipe);
    return bWrite && bRead ? answer : 0;
}

HANDLE CreateFileWithAccess(LPCWSTR pszPath, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES pSecurity,
                            DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    HANDLE h = devio::CreateFileW(pszPath, dwDesiredAccess, dwShareMode, pSecurity, dwCreationDisposition,
                                  dwFlagsAndAttributes, hTemplateFile);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) return h;
    char ansi[kPathBufferBytes] = {};
    // A path that does not fit whole is never sent: a cut one could name another device.
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, pszPath, -1, ansi, sizeof ansi, nullptr, nullptr);
    if (bytes > 0 && RequestAccess(ansi) != 0)
        return devio::CreateFileW(pszPath, dwDesiredAccess, dwShareMode, pSecurity, dwCreationDisposition,
                                  dwFlagsAndAttributes, hTemplateFile);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}
