// One MMC command as the builders fill it, and the sender that carries it to the drive.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

enum : uint8_t { kDirToDrive = 0, kDirFromDrive = 1 };
enum : uint32_t { kTimeoutLong = 180, kTimeoutShort = 30 };

struct _MMCCOMMAND {
    uint8_t cdb[16];
    uint32_t cdbLength;
    void* data;
    uint32_t dataLength;
    uint32_t timeout;     // seconds
    uint8_t direction;    // kDirToDrive / kDirFromDrive
    uint8_t sense[24];    // filled when the drive ends the command with a status other than GOOD
    uint32_t returned;    // data bytes the drive actually transferred (0 unless the command succeeded)
};

// The 32-bit SCSI_PASS_THROUGH request the filter takes, by offsets.
namespace spt {
constexpr uint32_t kLength = 0;            // 2 bytes, 44
constexpr uint32_t kScsiStatus = 2;
constexpr uint32_t kPathId = 3;
constexpr uint32_t kTargetId = 4;
constexpr uint32_t kLun = 5;
constexpr uint32_t kCdbLength = 6;
constexpr uint32_t kSenseInfoLength = 7;
constexpr uint32_t kDataIn = 8;
constexpr uint32_t kDataTransferLength = 12;
constexpr uint32_t kTimeOutValue = 16;
constexpr uint32_t kDataBufferOffset = 20;
constexpr uint32_t kSenseInfoOffset = 24;
constexpr uint32_t kCdb = 28;
constexpr uint32_t kRecordLength = 44;
constexpr uint32_t kSense = 48;
constexpr uint32_t kSenseSize = 24;
constexpr uint32_t kData = 80;
}  // namespace spt

// Builds the request into `request` (at least spt::kData + command.dataLength bytes, zeroed by the
// caller); shared with the tests that check the request byte for byte.
void BuildPassThroughRequest(const _MMCCOMMAND& command, uint8_t* request);

// Sends one command under the filter's private pass-through code.
// ORV_OK, ORV_ERR_COMMAND_FAILED (details in the last-command-error record), ORV_ERR_FAILED
// (nothing returned), ORV_ERR_OUT_OF_MEMORY (no request buffer).
unsigned long SendMmcCommand(HDRIVE drive, _MMCCOMMAND* command);

// Sense fields of a fixed-format sense buffer.
inline uint8_t SenseKey(const uint8_t* sense) { return sense[2] & 0x0F; }
inline uint8_t SenseAsc(const uint8_t* sense) { return sense[12]; }
inline uint8_t SenseAscq(const uint8_t* sense) { return sense[13]; }
// NOT READY / 04h / 00h-08h: the drive is working and will become ready.
inline bool SenseIsBusy(const uint8_t* sense)
{
    return SenseKey(sense) == 2 && SenseAsc(sense) == 0x04 && SenseAscq(sense) <= 0x08;
}

}  // namespace orv
