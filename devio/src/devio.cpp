/*
 * Routes Win32-style file calls either to devices registered in this process or to the real Win32
 * functions. CreateFileW looks the path up among the installed devices: a match yields an OpenFile
 * stored under a made-up handle value, anything else goes to Win32. Later calls choose by the
 * numeric range of the handle, then fetch the OpenFile from the table. One mutex guards both
 * tables, and it is not held while a device handles a request, so a slow device does not block the
 * others.
 */
#include "devio/devio.h"

#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>

namespace devio {

// Requests are refused by default, so a derived class overrides just those it supports. The count
// is zeroed as well, which gives a caller that looks at it after the error a defined number.
DWORD OpenFile::Ioctl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned)
{
    if (returned)
        *returned = 0;
    return ERROR_INVALID_FUNCTION;
}

DWORD OpenFile::Read(void*, DWORD, DWORD* done)
{
    if (done)
        *done = 0;
    return ERROR_INVALID_FUNCTION;
}

DWORD OpenFile::Write(const void*, DWORD, DWORD* done)
{
    if (done)
        *done = 0;
    return ERROR_INVALID_FUNCTION;
}

DWORD OpenFile::Flush() { return ERROR_SUCCESS; }

DWORD OpenFile::Size(ULONGLONG* size)
{
    if (size)
        *size = 0;
    return ERROR_INVALID_FUNCTION;
}
DWORD OpenFile::Close() { return ERROR_SUCCESS; }

DWORD Device::GetVolumeInformation(VolumeInformation*) { return ERROR_INVALID_FUNCTION; }

namespace {

// Virtual handle values lie far above any handle value the kernel hands out (those stay below
// 2^24) and keep the low two bits clear like real ones.
constexpr uintptr_t kVirtualBase = 0x3C000000u;
// Values step by 4, so the span holds 0x01000000 / 4 = 0x400000 slots. Slot 0 is skipped, which
// leaves 4,194,303 usable values, from 0x3C000004 to 0x3CFFFFFC.
constexpr uintptr_t kVirtualSpan = 0x01000000u;

struct Registry {
    std::mutex lock;
    // Keyed by the result of Key(); an entry stored under a raw path could be missed by
    // FindDevice.
    std::map<std::wstring, std::shared_ptr<Device>> devices;
    std::map<uintptr_t, std::shared_ptr<OpenFile>> handles;
    uintptr_t next = 1;
};

Registry& Reg()
{
    static Registry* r = new Registry;  // never destroyed: handles may close during exit
    return *r;
}

// Folds case one character at a time, so \\.\d: and \\.\D: share a key. Slashes are not
// normalised, and lookups match the whole path, not a prefix.
std::wstring Key(const std::wstring& path)
{
    std::wstring k = path;
    for (wchar_t& c : k)
        c = static_cast<wchar_t>(std::towupper(c));
    return k;
}

// Tests the number only: a closed handle still passes and must then fail in Lookup. Null and
// INVALID_HANDLE_VALUE fall outside the range and so go on to Win32.
bool InVirtualRange(HANDLE h)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v >= kVirtualBase && v < kVirtualBase + kVirtualSpan && (v & 3) == 0;
}

// Copies the shared pointer under the lock, so the object stays alive for the caller even when
// another thread closes the handle. Null means the value is not open.
std::shared_ptr<OpenFile> Lookup(HANDLE h)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.handles.find(reinterpret_cast<uintptr_t>(h));
    return it == r.handles.end() ? nullptr : it->second;
}

// Sets the last error on success too. Callers use it as their final step, because an earlier call
// such as SetEvent could replace the code.
BOOL Finish(DWORD error)
{
    ::SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// A warning (more data) still carries a result; any other failure is a hard error.
bool HardError(DWORD error)
{
    return error != ERROR_SUCCESS && error != ERROR_MORE_DATA;
}

// Reports a synchronously finished virtual request through an OVERLAPPED as Win32 would: a
// request that fails at once leaves the OVERLAPPED untouched and signals nothing (the caller
// sees the error from the call itself); success and warnings fill it and set the event.
void CompleteOverlapped(LPOVERLAPPED ov, DWORD error, DWORD bytes)
{
    if (!ov || HardError(error))
        return;
    ov->Internal = error == ERROR_SUCCESS ? 0 : static_cast<ULONG_PTR>(0x80000005u);  // buffer overflow
    ov->InternalHigh = bytes;
    // Set after both fields are written, because a waiting thread may read them as soon as it
    // wakes.
    if (ov->hEvent)
        ::SetEvent(ov->hEvent);
}

// "X:\" or "X:" (the root of a drive letter) -> "\\.\X:"; anything else unchanged.
std::wstring VolumeDevicePath(const std::wstring& root)
{
    if ((root.size() == 2 || (root.size() == 3 && (root[2] == L'\\' || root[2] == L'/'))) &&
        root[1] == L':')
        return std::wstring(L"\\\\.\\") + root[0] + L":";
    return root;
}

// size counts characters including the terminator, so UDF needs 4. A null target means the name is
// not wanted and succeeds whatever the size.
bool CopyName(const std::wstring& from, LPWSTR to, DWORD size)
{
    if (!to)
        return true;
    if (from.size() + 1 > size)
        return false;
    from.copy(to, from.size());
    to[from.size()] = 0;
    return true;
}

}  // namespace

// A taken path gets the new device, and a null device removes the entry. Handles already open stay
// in their own table. A device whose last reference is dropped here is destroyed with the lock
// held, so its destructor must not call back into the registry.
void InstallDevice(const std::wstring& path, std::shared_ptr<Device> device)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    if (device)
        r.devices[Key(path)] = std::move(device);
    else
        r.devices.erase(Key(path));
}

void RemoveDevice(const std::wstring& path)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.devices.erase(Key(path));
}

void RemoveAllDevices()
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.devices.clear();
}

std::shared_ptr<Device> FindDevice(const std::wstring& path)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.devices.find(Key(path));
    return it == r.devices.end() ? nullptr : it->second;
}

bool IsVirtualHandle(HANDLE handle) { return InVirtualRange(handle); }

size_t OpenVirtualHandleCount()
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.handles.size();
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    std::shared_ptr<Device> device = fileName ? FindDevice(fileName) : nullptr;
    if (!device)
        return ::CreateFileW(fileName, desiredAccess, shareMode, securityAttributes,
                             creationDisposition, flagsAndAttributes, templateFile);

    std::unique_ptr<OpenFile> file;
    DWORD error = device->Open(desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                               &file);
    // Success without a file becomes an error, since a null table entry would later look like a
    // closed handle.
    if (error == ERROR_SUCCESS && !file)
        error = ERROR_GEN_FAILURE;
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }

    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // With every slot taken the search below would never end, so this check comes first and under
    // the same lock.
    if (r.handles.size() >= kVirtualSpan / 4 - 1) {
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // Values are not reused at once, so a stale handle does not reach a newer open.
    uintptr_t value;
    do {
        // Slot 1 gives 0x3C000000 + 4 = 0x3C000004. After slot 0x3FFFFF the counter returns to 1,
        // and the loop steps over values still open.
        value = kVirtualBase + 4 * r.next;
        r.next = r.next + 1 >= kVirtualSpan / 4 ? 1 : r.next + 1;
    } while (r.handles.count(value));
    r.handles[value] = std::shared_ptr<OpenFile>(file.release());
    ::SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped)
{
    if (!InVirtualRange(device))
        return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                 outBufferSize, bytesReturned, overlapped);
    std::shared_ptr<OpenFile> file = Lookup(device);
    if (!file)
        return Finish(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    DWORD error = file->Ioctl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                              &done);
    // kernel32 leaves the count alone when the request failed outright.
    if (bytesReturned && !HardError(error))
        *bytesReturned = done;
    CompleteOverlapped(overlapped, error, done);
    return Finish(error);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped)
{
    if (!InVirtualRange(file))
        return ::ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
    std::shared_ptr<OpenFile> f = Lookup(file);
    if (!f)
        return Finish(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    DWORD error = f->Read(buffer, numberOfBytesToRead, &done);
    // Unlike in DeviceIoControl, the count is stored on failure as well.
    if (numberOfBytesRead)
        *numberOfBytesRead = done;
    CompleteOverlapped(overlapped, error, done);
    return Finish(error);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite,
               LPDWORD numberOfBytesWritten, LPOVERLAPPED overlapped)
{
    if (!InVirtualRange(file))
        return ::WriteFile(file, buffer, numberOfBytesToWrite, numberOfBytesWritten, overlapped);
    std::shared_ptr<OpenFile> f = Lookup(file);
    if (!f)
        return Finish(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    DWORD error = f->Write(buffer, numberOfBytesToWrite, &done);
    if (numberOfBytesWritten)
        *numberOfBytesWritten = done;
    CompleteOverlapped(overlapped, error, done);
    return Finish(error);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize)
{
    if (!InVirtualRange(file))
        return ::GetFileSizeEx(file, fileSize);
    std::shared_ptr<OpenFile> f = Lookup(file);
    if (!f)
        return Finish(ERROR_INVALID_HANDLE);
    ULONGLONG size = 0;
    const DWORD error = f->Size(&size);
    // The base Size zeroes its output when it refuses; the local variable keeps that zero away
    // from the caller's value.
    if (error == ERROR_SUCCESS && fileSize)
        fileSize->QuadPart = static_cast<LONGLONG>(size);
    return Finish(error);
}

BOOL FlushFileBuffers(HANDLE file)
{
    if (!InVirtualRange(file))
        return ::FlushFileBuffers(file);
    std::shared_ptr<OpenFile> f = Lookup(file);
    if (!f)
        return Finish(ERROR_INVALID_HANDLE);
    return Finish(f->Flush());
}

BOOL CloseHandle(HANDLE object)
{
    if (!InVirtualRange(object))
        return ::CloseHandle(object);
    std::shared_ptr<OpenFile> f;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.handles.find(reinterpret_cast<uintptr_t>(object));
        if (it == r.handles.end())
            return Finish(ERROR_INVALID_HANDLE);
        // The entry leaves the table before Close runs, so a second CloseHandle fails and a
        // failing Close still ends the handle. Close runs outside the lock and may overlap a
        // request on another thread.
        f = std::move(it->second);
        r.handles.erase(it);
    }
    DWORD error = f->Close();
    f.reset();  // calls still running on other threads keep their own reference
    return Finish(error);
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize)
{
    std::shared_ptr<Device> device =
        rootPathName ? FindDevice(VolumeDevicePath(rootPathName)) : nullptr;
    if (!device)
        return ::GetVolumeInformationW(rootPathName, volumeNameBuffer, volumeNameSize,
                                       volumeSerialNumber, maximumComponentLength,
                                       fileSystemFlags, fileSystemNameBuffer, fileSystemNameSize);
    VolumeInformation info;
    DWORD error = device->GetVolumeInformation(&info);
    if (error != ERROR_SUCCESS)
        return Finish(error);
    // Both names must fit before any of the numbers is stored. Null buffers pass, so a caller can
    // ask for the numbers alone.
    if (!CopyName(info.volumeName, volumeNameBuffer, volumeNameSize) ||
        !CopyName(info.fileSystemName, fileSystemNameBuffer, fileSystemNameSize))
        return Finish(ERROR_BAD_LENGTH);
    if (volumeSerialNumber)
        *volumeSerialNumber = info.serialNumber;
    if (maximumComponentLength)
        *maximumComponentLength = info.maximumComponentLength;
    if (fileSystemFlags)
        *fileSystemFlags = info.fileSystemFlags;
    return Finish(ERROR_SUCCESS);
}

}  // namespace devio
