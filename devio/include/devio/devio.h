// The seam for Win32 device calls. Product code calls these instead of the Win32 functions of
// the same names; paths that no installed virtual device claims go straight to Win32, so files
// and named pipes stay real. Tests install virtual devices by path ("\\.\D:", "\\.\NEXRAPOL").
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace devio {

// One open of a virtual device. The seam destroys it when its handle is closed.
// Every method returns a Win32 error code (ERROR_SUCCESS on success).
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned);
    virtual DWORD Read(void* buffer, DWORD size, DWORD* done);
    virtual DWORD Write(const void* buffer, DWORD size, DWORD* done);
    virtual DWORD Flush();
    // The length of what the open reads, for GetFileSizeEx.
    virtual DWORD Size(ULONGLONG* size);
    // Called by CloseHandle before the object is destroyed; an error fails CloseHandle but the
    // handle is gone all the same, as with Win32.
    virtual DWORD Close();
};

struct VolumeInformation {
    std::wstring volumeName;
    DWORD serialNumber = 0;
    DWORD maximumComponentLength = 255;
    DWORD fileSystemFlags = 0;
    std::wstring fileSystemName;
};

// A virtual device. Implementations must be safe for calls from several threads.
class Device {
public:
    virtual ~Device() = default;
    // access and share as given to CreateFileW; on success *file receives the open.
    virtual DWORD Open(DWORD access, DWORD shareMode, DWORD disposition, DWORD flags,
                       std::unique_ptr<OpenFile>* file) = 0;
    // GetVolumeInformationW on the root "X:\" of a device installed as "\\.\X:".
    virtual DWORD GetVolumeInformation(VolumeInformation* info);
};

// Installs (or replaces) the device answering for path; the match ignores case.
void InstallDevice(const std::wstring& path, std::shared_ptr<Device> device);
// Later opens of path go to Win32 again; handles already open stay valid.
void RemoveDevice(const std::wstring& path);
void RemoveAllDevices();
std::shared_ptr<Device> FindDevice(const std::wstring& path);

// True for a handle the seam gave out for a virtual device (open or already closed).
bool IsVirtualHandle(HANDLE handle);
// Number of virtual handles currently open (tests check that nothing leaks).
size_t OpenVirtualHandleCount();

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite,
               LPDWORD numberOfBytesWritten, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL CloseHandle(HANDLE object);
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize);

}  // namespace devio
