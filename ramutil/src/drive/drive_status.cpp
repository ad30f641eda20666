/*
 * Reads a drive's media kind, write-protect state and format state into a shared record, and
 * builds the text line that names the drive. StartStatusQuery clears the record, then RunQuery
 * opens the drive and asks it, on a worker thread when a window is given and in place otherwise.
 * StoreAnswer copies the result into the record under its lock, and only for the query whose token
 * still stands in latestWorker. The destructor sets closing, then waits on the idle event until
 * the running workers have let go of the record.
 */
#include "drive/drive_status.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devio/devio.h"
#include "drive/ram_commands.h"

namespace {

// Holds the record's lock for a scope.
class Locked {
public:
    explicit Locked(HANDLE lock) : lock_(lock) { WaitForSingleObject(lock_, INFINITE); }
    ~Locked() { ReleaseMutex(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    HANDLE lock_;
};

std::wstring DevicePath(WCHAR letter) {
    std::wstring path = L"\\\\.\\?:";
    // Index 4 is the '?', so letter E gives \\.\E:, which opens the volume as a device.
    path[4] = letter;
    return path;
}

struct QueryAnswer {
    HRESULT result = 0;
    // Zero is also the "disc unsupported" value of both states, so a state the flags left out
    // reads the same as that.
    DWORD mediaBit = 0, writeProtectState = 0, formatState = 0;
};

QueryAnswer RunQuery(WCHAR letter, DWORD flags) {
    QueryAnswer a;
    // Nothing is written here, but the SCSI pass-through control code demands a handle with both
    // read and write access.
    HANDLE drive = devio::CreateFileW(DevicePath(letter).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) {
        a.result = ResultFromWin32(GetLastError());
        return a;
    }
    // From here on result stays 0: a failing command shows only in the values, such as media bit 0
    // when the profile cannot be read.
    a.mediaBit = ProfileToMediaBit(GetCurrentProfile(drive));
    if (flags & STATUSQUERY_WRITEPROTECT)
        a.writeProtectState = GetWriteProtectState(drive);
    if (flags & STATUSQUERY_FORMAT)
        a.formatState = GetFormatState(drive);
    devio::CloseHandle(drive);
    return a;
}

struct WorkerStart {
    tagDRIVESTATUS* status;
    WCHAR letter;
    DWORD flags;
    HWND window;
    uint32_t token;
};

// Stores the answer when this query is still the latest and the record is not going away.
// Called with the lock held.
void StoreAnswer(tagDRIVESTATUS* status, uint32_t token, HWND window, const QueryAnswer& a) {
    // If token 2 overtakes token 1, the first worker finds latestWorker at 2 and drops its answer,
    // whichever of the two finishes first.
    if (status->closing || status->latestWorker != token)
        return;
    status->mediaBit = a.mediaBit;
    status->writeProtectState = a.writeProtectState;
    status->formatState = a.formatState;
    // Posting does not wait for the window's thread, which may itself be blocked on the lock in
    // Read.
    if (window)
        PostMessageW(window, UWM_RAM_STATUS_READY, WPARAM(a.result), 0);
}

DWORD WINAPI StatusQueryWorker(LPVOID parameter) {
    WorkerStart start = *static_cast<WorkerStart*>(parameter);
    delete static_cast<WorkerStart*>(parameter);
    // Asked without the lock, so a slow drive holds up neither Read nor a newer query.
    QueryAnswer a = RunQuery(start.letter, start.flags);
    tagDRIVESTATUS* status = start.status;
    WaitForSingleObject(status->lock, INFINITE);
    StoreAnswer(status, start.token, start.window, a);
    // Counted down even when the answer was dropped, since the destructor waits for the count and
    // not for the answer.
    if (--status->runningWorkers == 0)
        SetEvent(status->idle);
    // Nothing of the record is touched after this: its destructor may run at once.
    ReleaseMutex(status->lock);
    return 0;
}

}  // namespace

tagDRIVESTATUS::tagDRIVESTATUS(DWORD flags) : queryFlags(flags) {
    lock = CreateMutexW(nullptr, FALSE, nullptr);
    // Starts set, so a record that never ran a worker is destroyed without waiting.
    idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

tagDRIVESTATUS::~tagDRIVESTATUS() {
    if (lock) {
        WaitForSingleObject(lock, INFINITE);
        // Set before the wait, so workers still running drop their answers and StartStatusQuery
        // refuses new ones.
        closing = true;
        ReleaseMutex(lock);
    }
    // Waited for without the lock, because each worker needs the lock to count itself out.
    if (idle)
        WaitForSingleObject(idle, INFINITE);
    // The last worker sets idle while it still holds the lock: wait for it to let go.
    if (lock) {
        WaitForSingleObject(lock, INFINITE);
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
    if (idle)
        CloseHandle(idle);
}

void tagDRIVESTATUS::Read(WCHAR* letter, DWORD* media, DWORD* wp, DWORD* format) const {
    Locked g(lock);
    if (letter)
        *letter = driveLetter;
    if (media)
        *media = mediaBit;
    if (wp)
        *wp = writeProtectState;
    if (format)
        *format = formatState;
}

bool tagDRIVESTATUS::IsClosing() const {
    Locked g(lock);
    return closing;
}

HRESULT StartStatusQuery(WCHAR letter, HWND window, tagDRIVESTATUS* status) {
    if (!status || !status->lock || !status->idle)
        return RAM_E_NO_DRIVE;
    WaitForSingleObject(status->lock, INFINITE);
    if (status->closing) {
        ReleaseMutex(status->lock);
        return ResultFromWin32(ERROR_OPERATION_ABORTED);
    }
    // Letter and cleared answer change together under the lock, so a reader cannot pair the new
    // letter with the previous drive's answer.
    status->driveLetter = letter;
    status->mediaBit = 0;
    status->writeProtectState = 0;
    status->formatState = 0;
    if (window) {
        uint32_t token = ++status->nextWorker;
        if (token == 0)
            token = ++status->nextWorker;  // 0 stands for "none"
        WorkerStart* start = new (std::nothrow) WorkerStart{status, letter, status->queryFlags, window, token};
        // Created suspended, so the worker cannot run before its token and count are recorded.
        // Once it is created it owns start; on failure start is freed here.
        HANDLE thread = start ? CreateThread(nullptr, 0, StatusQueryWorker, start, CREATE_SUSPENDED, nullptr)
                              : nullptr;
        if (!thread) {
            DWORD error = start ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            delete start;
            ReleaseMutex(status->lock);
            return ResultFromWin32(error ? error : ERROR_GEN_FAILURE);
        }
        status->latestWorker = token;
        // Only the step from 0 to 1 clears idle; a second overlapping worker finds it cleared
        // already.
        if (status->runningWorkers++ == 0)
            ResetEvent(status->idle);
        ResumeThread(thread);
        CloseHandle(thread);
        ReleaseMutex(status->lock);
        return RAM_QUERY_PENDING;
    }
    // In place: this call is the latest query; the lock is held while the drive is asked.
    status->latestWorker = 0;
    QueryAnswer a = RunQuery(letter, status->queryFlags);
    StoreAnswer(status, 0, nullptr, a);
    ReleaseMutex(status->lock);
    return a.result;
}

HRESULT GetDriveDisplayText(WCHAR* text, WCHAR letter) {
    if (!text)
        return RAM_E_NO_DRIVE;
    text[0] = L'\0';
    // The property query needs no read or write access, so the drive is opened with access 0.
    HANDLE drive = devio::CreateFileW(DevicePath(letter).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE)
        return ResultFromWin32(GetLastError());

    // STORAGE_PROPERTY_QUERY: StorageDeviceProperty, PropertyStandardQuery.
    uint8_t query[12] = {};
    // The first call fetches only the 8-byte descriptor header, whose bytes 4 to 7 give the full
    // size for the second call.
    uint8_t header[8] = {};
    DWORD returned = 0;
    HRESULT result = 0;
    std::vector<uint8_t> kept;
    if (!devio::DeviceIoControl(drive, kIoctlStorageQueryProperty, query, sizeof(query), header,
                                sizeof(header), &returned, nullptr)) {
        result = ResultFromWin32(GetLastError());
    } else {
        // Little-endian: bytes 2C 01 00 00 give 300. Of such a block only the first 256 bytes are
        // kept.
        DWORD size = DWORD(header[4]) | DWORD(header[5]) << 8 | DWORD(header[6]) << 16 | DWORD(header[7]) << 24;
        uint8_t* block = size ? static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)) : nullptr;
        if (!block) {
            result = RAM_E_NO_MEMORY;
        } else {
            if (!devio::DeviceIoControl(drive, kIoctlStorageQueryProperty, query, sizeof(query), block, size,
                                        &returned, nullptr))
                result = ResultFromWin32(GetLastError());
            else
                kept.assign(block, block + (size < 256 ? size : 256));
            HeapFree(GetProcessHeap(), 0, block);
        }
    }
    devio::CloseHandle(drive);
    if (result != 0)
        return result;

    std::wstring line = L"(?:)";
    line[1] = letter;
    // Vendor, product and revision offsets in the descriptor; identifiers end at their NUL or
    // at the end of the kept bytes, and the text at 259 characters.
    const uint32_t offsets[] = {12, 16, 20};
    for (uint32_t at : offsets) {
        if (line.size() >= MAX_PATH - 1)
            break;
        if (at + 4 > kept.size())
            continue;
        uint32_t offset = uint32_t(kept[at]) | uint32_t(kept[at + 1]) << 8 | uint32_t(kept[at + 2]) << 16 |
                          uint32_t(kept[at + 3]) << 24;
        // Offset 0 means the device reports no such identifier; an offset past the kept bytes
        // cannot be read.
        if (offset == 0 || offset >= kept.size())
            continue;
        size_t end = offset;
        while (end < kept.size() && kept[end] != 0)
            ++end;
        std::wstring identifier;
        int chars = int(end - offset);
        if (chars > 0) {
            identifier.resize(size_t(chars));
            int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(&kept[offset]), chars,
                                        &identifier[0], chars);
            // A failed conversion leaves the identifier empty, though its separating space is
            // still added.
            identifier.resize(n > 0 ? size_t(n) : 0);
        }
        line += L' ';
        line += identifier;
    }
    if (line.size() > MAX_PATH - 1)
        line.resize(MAX_PATH - 1);
    // The count includes the terminator, so at most 260 characters are written.
    std::memcpy(text, line.c_str(), (line.size() + 1) * sizeof(WCHAR));
    return 0;
}
