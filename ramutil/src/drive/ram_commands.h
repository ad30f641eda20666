// The DVD-RAM utility's drive layer: MMC commands sent straight to the drive as standard SCSI
// pass-through requests, and the classification of drive and disc built on them.
#pragma once

#include <windows.h>

#include <cstdint>

// The request as a 32-bit process lays out SCSI_PASS_THROUGH, by offsets, followed by its sense
// and data areas in one buffer that is both input and output of the control request.
namespace ramspt {
constexpr uint32_t kLength = 0;               // 16-bit, 44
constexpr uint32_t kScsiStatus = 2;
constexpr uint32_t kPathId = 3;
constexpr uint32_t kTargetId = 4;
constexpr uint32_t kLun = 5;
constexpr uint32_t kCdbLength = 6;
constexpr uint32_t kSenseInfoLength = 7;
constexpr uint32_t kDataIn = 8;
constexpr uint32_t kDataTransferLength = 12;  // 32-bit
constexpr uint32_t kTimeOutValue = 16;        // 32-bit, seconds
constexpr uint32_t kDataBufferOffset = 20;    // 32-bit
constexpr uint32_t kSenseInfoOffset = 24;     // 32-bit
constexpr uint32_t kCdb = 28;                 // 16 bytes
constexpr uint32_t kRecordSize = 44;
constexpr uint32_t kSense = 48;
constexpr uint32_t kSenseSize = 32;
constexpr uint32_t kData = 80;
constexpr uint32_t kMaxData = 2064;
constexpr uint32_t kBufferSize = kData + kMaxData;  // 2144
constexpr uint8_t kDataOut = 0, kDataInDir = 1, kNoData = 2;
}  // namespace ramspt

constexpr DWORD kIoctlScsiPassThrough = 0x0004D004;
constexpr DWORD kIoctlStorageQueryProperty = 0x002D1400;
constexpr DWORD kIoctlDiskIsWritable = 0x00070024;

// Command result: opcode << 24 | sense key << 16 | ASC << 8 | ASCQ; 0xFF in the key byte and
// the Windows error in the low 16 bits when the control request itself failed.
inline bool CommandSucceeded(DWORD result) { return (result & 0x00FFFFFF) == 0; }
inline bool IoctlFailed(DWORD result) { return (result & 0x00F00000) != 0; }
inline uint8_t ResultSenseKey(DWORD result) { return uint8_t(result >> 16); }
inline uint8_t ResultAsc(DWORD result) { return uint8_t(result >> 8); }
inline uint8_t ResultAscq(DWORD result) { return uint8_t(result); }

// Media bits of profiles (the engine's values).
DWORD ProfileToMediaBit(WORD profile);

enum {
    FMTSTATE_DISC_UNSUPPORTED = 0,
    FMTSTATE_DRIVE_UNSUPPORTED = 1,
    FMTSTATE_ILLEGAL_FORMAT = 2,
    FMTSTATE_UNFORMATTED = 3,
    FMTSTATE_FORMATTED = 4,
    FMTSTATE_WRITE_PROTECTED = 5,
};

enum {
    WPSTATE_DISC_UNSUPPORTED = 0,
    WPSTATE_DRIVE_UNSUPPORTED = 1,
    WPSTATE_ON = 2,
    WPSTATE_OFF = 3,
};

constexpr UINT UWM_RAM_FORMAT_PROGRESS = 0x8011;  // wParam 16, lParam percentage 0-99
constexpr UINT UWM_RAM_STATUS_READY = 0x8012;     // wParam the query's result code

// Sends the command in request (a zeroed buffer of ramspt::kBufferSize bytes with CDB, CDB length,
// direction and transfer length filled in). data may be null; length 0 keeps the request's own.
DWORD ExecutePassThrough(HANDLE drive, uint8_t* request, void* data, DWORD length);

// The builders. Buffers are at least the length named.
DWORD ReadDiscInformation(HANDLE drive, uint8_t* buffer34);
DWORD ReadCapacity(HANDLE drive, uint8_t* buffer8);
DWORD FormatUnit(HANDLE drive, uint8_t* parameters12);  // host order in, sent big-endian
DWORD GetConfiguration(HANDLE drive, WORD startingFeature, WORD allocation, uint8_t* buffer);
// returned (optional) receives the bytes the drive actually sent.
DWORD ReadFormatCapacities(HANDLE drive, WORD allocation, uint8_t* buffer, DWORD* returned = nullptr);
DWORD ModeSenseCapabilities(HANDLE drive, uint8_t* buffer40);
DWORD ReadCapabilitiesPage(HANDLE drive, uint8_t* page32);
DWORD TestUnitReady(HANDLE drive, WORD* progress);
DWORD ReadDiscStructure(HANDLE drive, uint8_t format, WORD allocation, uint8_t* buffer);
DWORD SendWriteProtection(HANDLE drive, const uint8_t* parameters8);

// Classification.
WORD GetCurrentProfile(HANDLE drive);
BOOL IsDvdRamWriter(HANDLE drive);
BOOL IsSupportedRamDisc(HANDLE drive);
DWORD GetFormatState(HANDLE drive);
DWORD GetFormatWriteProtectState(HANDLE drive);
DWORD GetWriteProtectState(HANDLE drive);

// Persistent write protection on or off.
DWORD SetWriteProtect(HANDLE drive, BOOL on);

// Full physical format; progress goes to window (may be null) as UWM_RAM_FORMAT_PROGRESS.
DWORD PhysicalFormat(HANDLE drive, HWND window);
