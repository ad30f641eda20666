/*
 * Carries MMC commands and drive control requests to the filter driver and keeps the process-wide
 * state they share: the open-handle table, the drive holds and the last recorded command failure.
 * A drive is opened by device path, with one retry through the access service on access denied,
 * then bound to its letter in the filter and given a serial. A command travels as one buffer
 * holding record, sense and data, and the reply comes back in the same buffer. Taking a hold
 * stores the newest serial, which closing a handle later compares with its own. The two mutexes
 * are never held together.
 */
#include "drive/drive_access.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/byte_order.h"
#include "devio/clock.h"
#include "devio/devio.h"
#include "drive/media_lock.h"
#include "drive/mmc_command.h"
#include "nexrapol_ioctl.h"

#if !defined(_WIN64)
#include <cstddef>
#include <ntddscsi.h>
// The request is built by offsets; on the 32-bit target they must be the system record's.
static_assert(sizeof(SCSI_PASS_THROUGH) == orv::spt::kRecordLength, "SCSI_PASS_THROUGH size");
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == orv::spt::kScsiStatus, "ScsiStatus");
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == orv::spt::kCdbLength, "CdbLength");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == orv::spt::kSenseInfoLength, "SenseInfoLength");
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == orv::spt::kDataIn, "DataIn");
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == orv::spt::kDataTransferLength, "DataTransferLength");
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == orv::spt::kTimeOutValue, "TimeOutValue");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == orv::spt::kDataBufferOffset, "DataBufferOffset");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == orv::spt::kSenseInfoOffset, "SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == orv::spt::kCdb, "Cdb");
#endif

namespace orv {
namespace {

constexpr DWORD kFsctlLockVolume = 0x00090018;
constexpr DWORD kFsctlUnlockVolume = 0x0009001C;
constexpr DWORD kFsctlDismountVolume = 0x00090020;
const wchar_t kAccessServicePipe[] = L"\\\\.\\pipe\\qvoctrlsvc";

// Sets the process error mode for a scope and puts the previous one back.
class ErrorModeScope {
public:
    // SetErrorMode returns the mode it replaces, which the destructor puts back. The mode belongs
    // to the whole process, so other threads see it while the scope lives.
    explicit ErrorModeScope(UINT mode) : previous_(::SetErrorMode(mode)) {}
    ~ErrorModeScope() { ::SetErrorMode(previous_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    UINT previous_;
};

// Several threads send commands; a record torn between two failures would name the wrong one.
std::mutex g_lastErrorLock;
// Zero until the first failure. A successful command does not clear it, so it describes the last
// recorded failure and not the last command.
_COMMANDERRORINFOMATION g_lastError = {};

// Builds the record in a local copy first, so the lock covers a single assignment.
void RecordFailure(const uint8_t* request)
{
    _COMMANDERRORINFOMATION e = {};
    std::memcpy(e.Cdb, request + spt::kCdb, sizeof e.Cdb);
    e.CdbLength = request[spt::kCdbLength];
    std::memcpy(e.Sense, request + spt::kSense, sizeof e.Sense);
    uint8_t senseLength = request[spt::kSenseInfoLength];
    // The length byte comes from the request, so it is capped to the bytes that e.Sense really
    // holds.
    e.SenseLength = senseLength > sizeof e.Sense ? sizeof e.Sense : senseLength;
    std::lock_guard<std::mutex> g(g_lastErrorLock);
    g_lastError = e;
}

// Drive handles this process opened through DRV_OpenDrive, and the drives it holds. A hold
// belongs to the handles that were open when it was taken: a later, short-lived handle of the
// same drive must not end a recording's hold when it is closed.
struct OpenRecord {
    int drive;
    // Order of opening, counted over all drives. It is compared with g_holdMark to tell handles
    // from before a hold from later ones.
    uint64_t serial;
};
// Guards the four variables below; the open serial and the hold mark must be read and changed
// under the same lock to stay comparable.
std::mutex g_trackLock;
std::map<HANDLE, OpenRecord> g_openDrives;
uint64_t g_openSerial = 0;
// Indexed by drive number 1 to 26, so element 0 stays unused.
bool g_held[kMaxDriveNumber + 1] = {};
uint64_t g_holdMark[kMaxDriveNumber + 1] = {};

bool ValidDriveNumber(int n) { return n >= 1 && n <= kMaxDriveNumber; }

void TrackOpen(HANDLE h, int drive)
{
    std::lock_guard<std::mutex> g(g_trackLock);
    // Serials start at 1, so a mark of 0 covers no handle. Assignment replaces an entry left under
    // the same handle value, which the system may reuse.
    g_openDrives[h] = OpenRecord{drive, ++g_openSerial};
}

void TrackClose(HANDLE h)
{
    std::lock_guard<std::mutex> g(g_trackLock);
    g_openDrives.erase(h);
}

void MarkHeld(int n, bool held)
{
    if (!ValidDriveNumber(n))
        return;
    std::lock_guard<std::mutex> g(g_trackLock);
    g_held[n] = held;
    // With serials 1 and 2 handed out, a hold taken now gets mark 2: those handles belong to it,
    // and the next one, serial 3, does not.
    g_holdMark[n] = held ? g_openSerial : 0;
}

// Opens "\\.\X:" for read and write and binds its letter in the filter.
HANDLE OpenDriveHandle(int n)
{
    wchar_t path[] = L"\\\\.\\A:";
    // Index 4 is the letter after the device prefix; drive 3 gives 'C'. The number is not checked
    // here, so callers must pass 1 to 26.
    path[4] = static_cast<wchar_t>(L'A' + n - 1);
    HANDLE h = OpenWithAccessService(path, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    // Failure becomes null, which is what both callers test for, instead of INVALID_HANDLE_VALUE.
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    uint8_t letter = static_cast<uint8_t>('A' + n - 1);
    DWORD returned = 0;
    // The result is not checked: the handle is returned even if the filter does not take the
    // letter.
    devio::DeviceIoControl(h, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0, &returned,
                           nullptr);
    return h;
}

HANDLE OpenControlDevice()
{
    // Access 0 asks for neither read nor write rights, only for a handle to send control codes
    // through.
    return devio::CreateFileW(NEXRAPOL_CONTROL_DEVICE_PATH, 0, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
}

// One drive-number request to the control device: true when it was accepted.
bool ControlRequest(DWORD code, int n, void* out, DWORD outSize, DWORD* returned, bool* opened)
{
    HANDLE c = OpenControlDevice();
    *opened = c != INVALID_HANDLE_VALUE;
    // *opened separates a missing control device from a refused request; both return false, and
    // HoldDrive treats them differently.
    if (!*opened)
        return false;
    uint8_t number[4];
    PutLe32(number, static_cast<uint32_t>(n));
    DWORD got = 0;
    BOOL ok = devio::DeviceIoControl(c, code, number, sizeof number, out, outSize, &got, nullptr);
    devio::CloseHandle(c);
    if (returned)
        *returned = got;
    return ok != FALSE;
}

}  // namespace

// Expects a zeroed buffer of at least kData + dataLength bytes: fields not set here keep their
// zeros. Offsets are relative to the start of the request, so data and sense lie in the same block
// as the record.
void BuildPassThroughRequest(const _MMCCOMMAND& command, uint8_t* request)
{
    PutLe16(request + spt::kLength, spt::kRecordLength);
    request[spt::kCdbLength] = static_cast<uint8_t>(command.cdbLength);
    request[spt::kSenseInfoLength] = spt::kSenseSize;
    request[spt::kDataIn] = command.direction;
    PutLe32(request + spt::kDataTransferLength, command.dataLength);
    PutLe32(request + spt::kTimeOutValue, command.timeout);
    PutLe32(request + spt::kDataBufferOffset, spt::kData);
    PutLe32(request + spt::kSenseInfoOffset, spt::kSense);
    // Uses the same low byte that was stored as the CDB length, and copies no more than the 16
    // bytes of the CDB field: a length of 10 copies 10, a length of 20 copies 16.
    uint32_t n = command.cdbLength & 0xFF;
    std::memcpy(request + spt::kCdb, command.cdb, n < 16 ? n : 16);
    if (command.direction == kDirToDrive && command.data && command.dataLength)
        std::memcpy(request + spt::kData, command.data, command.dataLength);
}

// Sends one command and waits for it. command->returned is reset first and set again only when
// data counts; command->sense is filled only when the drive answers with a nonzero SCSI status, so
// after a failed control call it still has its old content.
unsigned long SendMmcCommand(HDRIVE drive, _MMCCOMMAND* command)
{
    if (!command)
        return ORV_ERR_INVALID_PARAMETER;
    command->returned = 0;
    const DWORD size = spt::kData + command->dataLength;
    // Catches 32-bit wrap-around: a dataLength of 0xFFFFFFFF would give a size of kData - 1, and
    // the copy into the request would run past the allocation.
    if (size < command->dataLength)
        return ORV_ERR_INVALID_PARAMETER;
    uint8_t* request = new (std::nothrow) uint8_t[size];
    if (!request)
        return ORV_ERR_OUT_OF_MEMORY;
    std::memset(request, 0, size);
    BuildPassThroughRequest(*command, request);

    DWORD returned = 0;
    // Input and output are the same buffer, so status, sense, transfer length and data are read
    // back at the offsets they were sent with.
    BOOL ok = devio::DeviceIoControl(drive, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, request, size,
                                     request, size, &returned, nullptr);
    unsigned long result = ORV_OK;
    if (!ok) {
        RecordFailure(request);
        result = ORV_ERR_COMMAND_FAILED;
    } else if (request[spt::kScsiStatus] != 0) {
        const uint8_t* sense = request + spt::kSense;
        // 0x52 is READ TRACK INFORMATION, 0x43 is READ TOC/PMA/ATIP, and sense 5/24/00 means an
        // invalid field in the CDB. The caller of such a probe still gets the sense and
        // ORV_ERR_COMMAND_FAILED; only the shared record is left alone.
        const uint8_t opcode = request[spt::kCdb];
        // Callers probe tracks and TOC formats the disc may not have; such a refusal must not
        // hide the failure that matters.
        bool probe = (opcode == 0x52 || opcode == 0x43) && SenseKey(sense) == 5 &&
                     SenseAsc(sense) == 0x24 && SenseAscq(sense) == 0;
        if (!probe)
            RecordFailure(request);
        std::memcpy(command->sense, sense, spt::kSenseSize);
        // A read may end in a medium error after the drive sent its block (the Q data of an
        // unreadable sector): keep what arrived.
        const uint32_t transferred = GetLe32(request + spt::kDataTransferLength);
        // Sense key 3 is a medium error. The test returned > kData also keeps the subtraction
        // below from wrapping.
        if (SenseKey(sense) == 3 && command->direction == kDirFromDrive && command->data &&
            transferred &&
            returned > spt::kData) {
            // Takes the smallest of what the drive reports, what the caller has room for and what
            // came back. With 2352 for the first two and returned at kData + 96, n is 96.
            uint32_t n = transferred < command->dataLength ? transferred : command->dataLength;
            if (n > returned - spt::kData)
                n = returned - spt::kData;
            std::memcpy(command->data, request + spt::kData, n);
            command->returned = n;
        }
        // Rescued data does not turn the failure into success; the caller finds it through a
        // nonzero command->returned.
        result = ORV_ERR_COMMAND_FAILED;
    } else if (returned == 0) {
        // No output came back, so the zero status is just the byte that was sent and proves
        // nothing.
        result = ORV_ERR_FAILED;
    } else {
        // Copies the full dataLength even after a short transfer. If 34 bytes were asked for and
        // 20 transferred, all 34 are overwritten and command->returned is 20.
        if (command->direction == kDirFromDrive && command->data && command->dataLength)
            std::memcpy(command->data, request + spt::kData, command->dataLength);
        uint32_t transferred = GetLe32(request + spt::kDataTransferLength);
        command->returned = transferred < command->dataLength ? transferred : command->dataLength;
    }
    delete[] request;
    return result;
}

uint8_t GetBoundDriveLetter(HDRIVE drive)
{
    uint8_t letter = 0;
    DWORD returned = 0;
    if (!devio::DeviceIoControl(drive, IOCTL_NEXRAPOL_GET_DRIVE_LETTER, &letter, 1, &letter, 1,
                                &returned, nullptr))
        return 0;
    return letter;
}

// Three outcomes: accepted marks the hold, pauses the eject watcher and returns 1; refused returns
// 0 and leaves the watcher running; without a control device the watcher is still paused, but the
// result is 0.
int HoldDrive(int driveNumber)
{
    bool opened = false;
    int result = 0;
    if (ControlRequest(IOCTL_NEXRAPOL_HIDE_DRIVE, driveNumber, nullptr, 0, nullptr, &opened)) {
        result = 1;
        MarkHeld(driveNumber, true);
    } else if (opened) {
        return 0;
    }
    PauseEjectWatcher(driveNumber);
    return result;
}

int QueryDriveHold(int driveNumber)
{
    bool opened = false;
    uint8_t state = 0;
    DWORD returned = 0;
    if (!ControlRequest(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, driveNumber, &state, 1, &returned,
                        &opened) ||
        returned == 0)
        return 0;
    // Reads as (state == 1 || state == 2) ? 1 : 2, so a state of 0 counts as not held and not as
    // unknown.
    return state == 1 || state == 2 ? 1 : 2;
}

// The mark is cleared and the eject watcher resumed even if the filter refuses the release; only
// the return value tells the difference.
int ReleaseDrive(int driveNumber)
{
    if (ValidDriveNumber(driveNumber)) {
        // Binds the letter in the filter device once more before the release.
        HANDLE h = OpenDriveHandle(driveNumber);
        if (h)
            devio::CloseHandle(h);
    }
    bool opened = false;
    int result =
        ControlRequest(IOCTL_NEXRAPOL_RELEASE_DRIVE, driveNumber, nullptr, 0, nullptr, &opened)
            ? 1
            : 0;
    MarkHeld(driveNumber, false);
    ResumeEjectWatcher(driveNumber);
    return result;
}

// Tells DRV_CloseDrive to leave the hold in place. Say handle 1 is open, a hold sets mark 1, and
// handle 2 follows: closing 2 while 1 is open gives true. If 1 is already closed, it gives false,
// so the hold ends with 2. The handle must still be in the table when this is called.
bool DriveOpenedAfterHold(HDRIVE drive, int driveNumber)
{
    if (!ValidDriveNumber(driveNumber))
        return false;
    std::lock_guard<std::mutex> g(g_trackLock);
    if (!g_held[driveNumber])
        return false;
    auto it = g_openDrives.find(drive);
    if (it == g_openDrives.end() || it->second.serial <= g_holdMark[driveNumber])
        return false;
    // Only while a handle from before the hold is still open to end it later.
    for (const auto& open : g_openDrives)
        if (open.first != drive && open.second.drive == driveNumber &&
            open.second.serial <= g_holdMark[driveNumber])
            return true;
    return false;
}

bool IsTrackedOpenDrive(HDRIVE drive)
{
    std::lock_guard<std::mutex> g(g_trackLock);
    return g_openDrives.count(drive) != 0;
}

unsigned long SendAccessServiceCommand(const char* command)
{
    if (!command)
        return ORV_ERR_INVALID_PARAMETER;
    HANDLE pipe = devio::CreateFileW(kAccessServicePipe, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return ORV_ERR_SERVICE_PIPE;
    const DWORD length = static_cast<DWORD>(std::strlen(command));
    DWORD written = 0;
    // The text goes out without its terminating zero, and a partial write counts as failure.
    bool ok = devio::WriteFile(pipe, command, length, &written, nullptr) && written == length;
    uint8_t reply[4] = {};
    DWORD read = 0;
    // Waits for the service's answer, so that a caller opens the device again only after the
    // request was handled.
    ok = ok && devio::ReadFile(pipe, reply, sizeof reply, &read, nullptr);
    devio::CloseHandle(pipe);
    return ok ? ORV_OK : ORV_ERR_FAILED;
}

HANDLE OpenWithAccessService(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile)
{
    HANDLE h = devio::CreateFileW(path, access, share, security, disposition, flags, templateFile);
    // Only access denied leads to the service. On other errors the caller gets the handle value
    // and last error of this first attempt.
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED || !path)
        return h;
    // The service takes at most 10 bytes of path; a longer one is not cut to name another device.
    char command[12] = {};
    // The count includes the terminating zero: a drive path such as "\\.\C:" gives n = 7, which is
    // 6 bytes of path and passes the limit below.
    int n = ::WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    bool asked = false;
    if (n > 1 && n - 1 <= 10 &&
        ::WideCharToMultiByte(CP_ACP, 0, path, -1, command, sizeof command, nullptr, nullptr) > 0)
        asked = SendAccessServiceCommand(command) == ORV_OK;
    // Retries once, and a second failure reports its own error. If the service was not reached,
    // the denied error is set again below, since the pipe calls may have replaced it.
    if (asked)
        return devio::CreateFileW(path, access, share, security, disposition, flags,
                                  templateFile);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

}  // namespace orv

using namespace orv;

HDRIVE ORV_CALL DRV_OpenDrive(int driveNumber)
{
    // Keeps Windows from showing a critical-error box, for example for an empty drive, while the
    // open runs.
    ErrorModeScope mode(SEM_FAILCRITICALERRORS);
    if (!ValidDriveNumber(driveNumber)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = OpenDriveHandle(driveNumber);
    if (h)
        TrackOpen(h, driveNumber);
    return h;
}

// The order matters: whatever needs the open handle or its table entry comes first, and the hold
// is released last.
unsigned long ORV_CALL DRV_CloseDrive(HDRIVE drive)
{
    ErrorModeScope mode(SEM_FAILCRITICALERRORS);
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    // The number comes from the filter through this handle, so it has to be read before the close.
    const int n = DRV_GetDriveNumber(drive);
    if (!LockedThroughOtherHandle(n, drive))
        DRV_LockMedia(nullptr, drive, 0, 0);
    const bool keepHold = DriveOpenedAfterHold(drive, n);
    // Removed before the close: afterwards the system may give the same value to an open on
    // another thread, and a late erase would delete that new entry.
    TrackClose(drive);
    if (!devio::CloseHandle(drive))
        return ORV_ERR_CLOSE_DRIVE;
    // Releases only on a definite "held"; an unknown state (0) leaves the filter alone.
    if (!keepHold && QueryDriveHold(n) == 1)
        ReleaseDrive(n);
    return ORV_OK;
}

// Reverses the mapping of OpenDriveHandle: 'C' gives 3. A bad handle, a failed query or a byte
// outside 'A' to 'Z' gives 0.
int ORV_CALL DRV_GetDriveNumber(HDRIVE drive)
{
    if (IsBadHandle(drive))
        return 0;
    uint8_t letter = GetBoundDriveLetter(drive);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

unsigned long ORV_CALL DRV_FlushDrive(HDRIVE drive)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    ErrorModeScope mode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
    DWORD returned = 0;
    // Locks, dismounts, waits a second and unlocks, so that the system drops what it knows of the
    // old medium. The steps are not checked: with files open the lock can fail, and the dismount
    // is still tried.
    devio::DeviceIoControl(drive, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned, nullptr);
    devio::DeviceIoControl(drive, kFsctlDismountVolume, nullptr, 0, nullptr, 0, &returned, nullptr);
    devio::Sleep(1000);
    devio::DeviceIoControl(drive, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned, nullptr);
    // Asking for the volume makes the system mount the medium again.
    uint8_t letter = GetBoundDriveLetter(drive);
    if (letter >= 'A' && letter <= 'Z') {
        // GetVolumeInformationW needs the root with its trailing backslash. The label it returns
        // is not used.
        wchar_t root[] = L"A:\\";
        root[0] = static_cast<wchar_t>(letter);
        wchar_t name[259];
        devio::GetVolumeInformationW(root, name, 259, nullptr, nullptr, nullptr, nullptr, 0);
    }
    return ORV_OK;
}

unsigned long ORV_CALL DRV_GetLastCommandError(_COMMANDERRORINFOMATION* record)
{
    _COMMANDERRORINFOMATION e;
    {
        std::lock_guard<std::mutex> g(g_lastErrorLock);
        e = g_lastError;
    }
    // The caller's record is optional, and it is filled from the local copy after the lock is
    // released.
    if (record && record != ORV_INVALID_HANDLE_VALUE)
        *record = e;
    // Packs opcode, sense key, ASC and ASCQ, one byte each from the top: opcode 0x2A with sense
    // 5/21/02 gives 0x2A052102. The positions 2, 12 and 13 are those of fixed-format sense. Before
    // any failure the result is 0.
    return uint32_t(e.Cdb[0]) << 24 | uint32_t(e.Sense[2] & 0x0F) << 16 |
           uint32_t(e.Sense[12]) << 8 | e.Sense[13];
}

unsigned long ORV_CALL DRV_SetAntiDLA(BOOL on)
{
    HANDLE c = OpenControlDevice();
    if (c == INVALID_HANDLE_VALUE)
        return ORV_OK;  // the filter is not loaded: nothing to switch
    // The driver takes 1 and 0 only: any other TRUE would switch nothing and still succeed.
    uint8_t in[4];
    PutLe32(in, on ? 1u : 0u);
    uint8_t out = 0;
    DWORD returned = 0;
    BOOL ok = devio::DeviceIoControl(c, IOCTL_NEXRAPOL_SET_ANTIDLA, in, sizeof in, &out, 1,
                                     &returned, nullptr);
    devio::CloseHandle(c);
    return ok ? ORV_OK : ORV_ERR_FAILED;
}
