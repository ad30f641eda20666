// SCSI transport records of the virtual drive and the pass-through layouts by offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vdrive {

struct SenseTriple {
    uint8_t key = 0, asc = 0, ascq = 0;
    bool operator==(const SenseTriple& o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
    bool operator!=(const SenseTriple& o) const { return !(*this == o); }
    uint32_t Packed() const { return uint32_t(key) << 16 | uint32_t(asc) << 8 | ascq; }
};

namespace sense {
constexpr SenseTriple kNone{0, 0, 0};
constexpr SenseTriple kNoMediumClosed{2, 0x3A, 0x00};
constexpr SenseTriple kNoMediumOpen{2, 0x3A, 0x02};
constexpr SenseTriple kBecomingReady{2, 0x04, 0x01};
constexpr SenseTriple kLongWrite{2, 0x04, 0x08};
constexpr SenseTriple kFormatInProgress{2, 0x04, 0x04};
constexpr SenseTriple kNotReadyAuxMemory{2, 0x04, 0x09};  // 2/04/09
constexpr SenseTriple kIncompatibleFormat{2, 0x30, 0x00};
constexpr SenseTriple kUnrecoveredRead{3, 0x11, 0x05};    // L-EC uncorrectable
constexpr SenseTriple kFormatCorrupted{3, 0x31, 0x00};
constexpr SenseTriple kInvalidOpcode{5, 0x20, 0x00};
constexpr SenseTriple kLbaOutOfRange{5, 0x21, 0x00};
constexpr SenseTriple kInvalidFieldInCdb{5, 0x24, 0x00};
constexpr SenseTriple kParameterLengthError{5, 0x1A, 0x00};
constexpr SenseTriple kInvalidFieldInParameters{5, 0x26, 0x00};
constexpr SenseTriple kSavingNotSupported{5, 0x39, 0x00};
constexpr SenseTriple kRemovalPrevented{5, 0x53, 0x02};
constexpr SenseTriple kIllegalModeForTrack{5, 0x64, 0x00};
constexpr SenseTriple kIncompatibleMedium{5, 0x30, 0x00};
constexpr SenseTriple kCommandSequenceError{5, 0x2C, 0x00};
constexpr SenseTriple kMediumChanged{6, 0x28, 0x00};
constexpr SenseTriple kWriteProtected{7, 0x27, 0x00};
}  // namespace sense

enum class DataDirection : uint8_t { Out = 0, In = 1, None = 2 };

// The path a request came down, as the filter driver tells them apart.
enum class RequestPath : uint8_t {
    PrivatePassThrough,   // the engine's 0xECD0D004 on a drive handle
    StandardPassThrough,  // IOCTL_SCSI_PASS_THROUGH of any program
    ClassDriver,          // the CD-ROM class driver's own requests (SRBs)
    Direct,               // a test talking to the drive model itself
};

// One command as it reaches the drive.
struct ScsiRequest {
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    uint8_t* data = nullptr;  // out: read by the drive; in: written by the drive
    uint32_t dataLength = 0;
    uint32_t timeoutSeconds = 0;
    RequestPath path = RequestPath::Direct;
};

// What comes back. win32Error != 0 means the control request itself failed.
struct ScsiReply {
    uint8_t status = 0;  // 0 GOOD, 2 CHECK CONDITION
    std::array<uint8_t, 32> sense{};
    uint8_t senseLength = 0;
    uint32_t transferred = 0;
    uint32_t win32Error = 0;
    bool zeroBytesReturned = false;  // the request "succeeds" but reports no bytes
    SenseTriple Triple() const { return {uint8_t(sense[2] & 15), sense[12], sense[13]}; }
    uint32_t Progress() const { return uint32_t(sense[16]) << 8 | sense[17]; }
};

// The SCSI_PASS_THROUGH record as a 32-bit process builds it (44 bytes), and as the 64-bit
// SDK lays it out (56 bytes). Decoded by these offsets, never by a struct.
namespace spt32 {
constexpr uint32_t kLength = 0, kScsiStatus = 2, kPathId = 3, kTargetId = 4, kLun = 5,
                   kCdbLength = 6, kSenseInfoLength = 7, kDataIn = 8, kDataTransferLength = 12,
                   kTimeOutValue = 16, kDataBufferOffset = 20, kSenseInfoOffset = 24, kCdb = 28;
constexpr uint32_t kSize = 44;
}  // namespace spt32
namespace spt64 {
constexpr uint32_t kLength = 0, kScsiStatus = 2, kPathId = 3, kTargetId = 4, kLun = 5,
                   kCdbLength = 6, kSenseInfoLength = 7, kDataIn = 8, kDataTransferLength = 12,
                   kTimeOutValue = 16, kDataBufferOffset = 24, kSenseInfoOffset = 32, kCdb = 36;
constexpr uint32_t kSize = 56;
}  // namespace spt64

// Builds the request buffer the engine sends: 32-bit layout, sense at 48, data at 80.
std::vector<uint8_t> BuildSpt32(const uint8_t* cdb, uint8_t cdbLength, uint8_t dataIn,
                                uint32_t dataLength, uint32_t timeout, uint8_t senseLength = 24,
                                const uint8_t* dataOut = nullptr);

std::string Hex(const uint8_t* p, size_t n);

}  // namespace vdrive
