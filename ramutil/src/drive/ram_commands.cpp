/*
 * Talks to an optical drive in SCSI commands and works out from the answers what the drive and its
 * disc can do. Each command function fills a zeroed Request, and ExecutePassThrough sends it and
 * packs opcode, sense data or Windows error into one DWORD. The classification functions chain
 * these commands, checking the drive first, then the disc's profile, then capacity and protection.
 * SetWriteProtect and PhysicalFormat change the disc, and both read its present state first. Data
 * buffers belong to the callers, and their contents count only when CommandSucceeded accepts the
 * result.
 */
#include "drive/ram_commands.h"

#include <cstring>
#include <new>
#include <vector>

#include "devio/clock.h"
#include "devio/devio.h"

#if !defined(_WIN64)
#include <cstddef>
#include <winioctl.h>
#include <ntddscsi.h>
// The request is built by offsets; on the 32-bit target they must be the system record's.
static_assert(sizeof(SCSI_PASS_THROUGH) == ramspt::kRecordSize, "SCSI_PASS_THROUGH size");
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == ramspt::kScsiStatus, "ScsiStatus");
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == ramspt::kTargetId, "TargetId");
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == ramspt::kCdbLength, "CdbLength");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == ramspt::kSenseInfoLength, "SenseInfoLength");
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == ramspt::kDataIn, "DataIn");
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == ramspt::kDataTransferLength, "DataTransferLength");
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == ramspt::kTimeOutValue, "TimeOutValue");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == ramspt::kDataBufferOffset, "DataBufferOffset");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == ramspt::kSenseInfoOffset, "SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == ramspt::kCdb, "Cdb");
static_assert(IOCTL_SCSI_PASS_THROUGH == kIoctlScsiPassThrough, "IOCTL_SCSI_PASS_THROUGH");
#endif

namespace {

// The LE helpers serve the pass-through record, which is in host order; the BE ones serve command
// blocks and drive replies. Bytes 00 12 read as 0x0012 with Get16BE.
void Put16LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32LE(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint32_t Get32LE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put16BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
uint32_t Get16BE(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Get24BE(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Get32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A fresh zeroed request with its command block, direction and transfer length.
struct Request {
    // One buffer holds the record, the sense area at 48 and the data area at 80, because the
    // control request uses it for both input and output.
    uint8_t bytes[ramspt::kBufferSize];
    Request(uint8_t cdbLength, uint8_t direction, uint32_t transfer) {
        // Zeroing matters beyond the reserved command bytes: a zero timeout is what makes
        // ExecutePassThrough fill in its default.
        std::memset(bytes, 0, sizeof(bytes));
        bytes[ramspt::kCdbLength] = cdbLength;
        bytes[ramspt::kDataIn] = direction;
        Put32LE(bytes + ramspt::kDataTransferLength, transfer);
    }
    uint8_t* cdb() { return bytes + ramspt::kCdb; }
};

constexpr uint32_t kTimeoutSeconds = 60;

// Matches "not ready" sense such as 0x00020404, a format in progress: key 2, ASC 04, ASCQ 04.
// PhysicalFormat keeps polling as long as this holds.
bool DriveIsBusy(DWORD result) {
    return !IoctlFailed(result) && ResultSenseKey(result) == 2 && ResultAsc(result) == 0x04 &&
           ResultAscq(result) <= 0x08;
}

constexpr WORD kProfileCdRom = 0x0008, kProfileCdRw = 0x000A, kProfileDvdRom = 0x0010,
               kProfileDvdMinusRwRestricted = 0x0013, kProfileDvdMinusRwSequential = 0x0014,
               kProfileDvdRam = 0x0012, kProfileDvdPlusRw = 0x001A;

// GET CONFIGURATION of one feature; true when it succeeded.
bool ReadFeature(HANDLE drive, WORD feature, WORD allocation, uint8_t* buffer) {
    // Cleared first, so the buffer holds zeros and not old bytes if the control request fails.
    std::memset(buffer, 0, allocation);
    return CommandSucceeded(GetConfiguration(drive, feature, allocation, buffer));
}

// Random Writable (0020h) reported but not current: the disc cannot be written as it is.
bool RandomWritableNotCurrent(HANDLE drive) {
    uint8_t config[24];
    // The reply has an 8-byte header, then the feature descriptor; byte 10 is the descriptor's
    // third byte, with the "current" flag in bit 0. A failed command gives false.
    return ReadFeature(drive, 0x0020, sizeof(config), config) && !(config[10] & 1);
}

}  // namespace

DWORD ExecutePassThrough(HANDLE drive, uint8_t* request, void* data, DWORD length) {
    using namespace ramspt;
    const uint8_t opcode = request[kCdb];
    // A nonzero length replaces the one in the request; with 0 the request's own length stands.
    if (length)
        Put32LE(request + kDataTransferLength, length);
    const uint32_t transfer = Get32LE(request + kDataTransferLength);
    // The data area ends the fixed buffer: a larger transfer would run past it.
    if (transfer > kMaxData)
        return DWORD(opcode) << 24 | 0xFF0000 | (ERROR_INVALID_PARAMETER & 0xFFFF);

    // These fields are set on every call, so values a caller put there are lost. Both offsets
    // count from the start of the request.
    Put16LE(request + kLength, kRecordSize);
    request[kPathId] = 0;
    request[kTargetId] = 1;
    request[kLun] = 0;
    request[kSenseInfoLength] = kSenseSize;
    Put32LE(request + kDataBufferOffset, kData);
    Put32LE(request + kSenseInfoOffset, kSense);
    if (Get32LE(request + kTimeOutValue) == 0)
        Put32LE(request + kTimeOutValue, kTimeoutSeconds);
    const uint8_t direction = request[kDataIn];
    if (direction == kDataOut && data && transfer)
        std::memcpy(request + kData, data, transfer);

    DWORD returned = 0;
    // The size runs to the end of the data area in use: 8 bytes of data make 88 in both
    // directions. A failure is packed with 0xFF as key, so error 5 on opcode 0x46 gives
    // 0x46FF0005.
    if (!devio::DeviceIoControl(drive, kIoctlScsiPassThrough, request, transfer + kData, request,
                                transfer + kData, &returned, nullptr))
        return DWORD(opcode) << 24 | 0xFF0000 | (GetLastError() & 0xFFFF);

    // Copied even when the command ended with sense data, and at the requested length; bytes the
    // drive did not send come from the zeroed request.
    if (direction == kDataInDir && data && transfer)
        std::memcpy(data, request + kData, transfer);
    // Fixed-format sense: the key is in the low four bits of byte 2, ASC in byte 12 and ASCQ in
    // byte 13.
    const uint8_t* sense = request + kSense;
    const uint8_t key = sense[2] & 0x0F;
    const uint8_t status = request[kScsiStatus];
    // A nonzero status without sense (BUSY, RESERVATION CONFLICT, CHECK CONDITION without
    // autosense) is a failure all the same: the status byte stands in the ASCQ.
    if (status != 0 && key == 0)
        return DWORD(opcode) << 24 | status;
    // Key 3, ASC 31, ASCQ 00 on opcode 0x25 gives 0x25033100. Any nonzero key makes
    // CommandSucceeded false, even key 1, "recovered error".
    return DWORD(opcode) << 24 | DWORD(key) << 16 | DWORD(sense[12]) << 8 | sense[13];
}

DWORD ReadDiscInformation(HANDLE drive, uint8_t* buffer34) {
    Request r(10, ramspt::kDataInDir, 34);
    r.cdb()[0] = 0x51;
    // The allocation length in the command block must agree with the transfer length in the
    // record; the other builders that carry one keep the two equal as well.
    Put16BE(r.cdb() + 7, 34);
    return ExecutePassThrough(drive, r.bytes, buffer34, 34);
}

DWORD ReadCapacity(HANDLE drive, uint8_t* buffer8) {
    Request r(10, ramspt::kDataInDir, 8);
    // This command has no allocation length; its answer is always the last block address and the
    // block size, 4 big-endian bytes each.
    r.cdb()[0] = 0x25;
    return ExecutePassThrough(drive, r.bytes, buffer8, 8);
}

// Swaps the fields inside the caller's own buffer, so it is big-endian afterwards, and sending the
// same buffer again would swap it back. Block count 0x00123456 arrives as 56 34 12 00 and leaves
// as 00 12 34 56. Byte 8, with the format type, is passed on as it is.
DWORD FormatUnit(HANDLE drive, uint8_t* p) {
    // Host order in, big-endian on the wire: descriptor length, block count, parameter.
    uint16_t descriptorLength;
    uint32_t blocks, parameter;
    std::memcpy(&descriptorLength, p + 2, 2);
    std::memcpy(&blocks, p + 4, 4);
    parameter = uint32_t(p[9]) | uint32_t(p[10]) << 8 | uint32_t(p[11]) << 16;
    Put16BE(p + 2, descriptorLength);
    p[4] = uint8_t(blocks >> 24);
    p[5] = uint8_t(blocks >> 16);
    p[6] = uint8_t(blocks >> 8);
    p[7] = uint8_t(blocks);
    p[9] = uint8_t(parameter >> 16);
    p[10] = uint8_t(parameter >> 8);
    p[11] = uint8_t(parameter);
    Request r(6, ramspt::kDataOut, 12);
    r.cdb()[0] = 0x04;
    // FmtData, meaning a parameter list follows, and format code 1.
    r.cdb()[1] = 0x11;
    return ExecutePassThrough(drive, r.bytes, p, 12);
}

DWORD GetConfiguration(HANDLE drive, WORD startingFeature, WORD allocation, uint8_t* buffer) {
    Request r(10, ramspt::kDataInDir, allocation);
    r.cdb()[0] = 0x46;
    // Asks for the starting feature alone, so its descriptor, if present, directly follows the
    // 8-byte header.
    r.cdb()[1] = 0x02;
    Put16BE(r.cdb() + 2, startingFeature);
    Put16BE(r.cdb() + 7, allocation);
    return ExecutePassThrough(drive, r.bytes, buffer, allocation);
}

DWORD ReadFormatCapacities(HANDLE drive, WORD allocation, uint8_t* buffer, DWORD* returned) {
    Request r(10, ramspt::kDataInDir, allocation);
    r.cdb()[0] = 0x23;
    Put16BE(r.cdb() + 7, allocation);
    // The whole allocation is copied to the buffer, so a caller that must tell sent bytes from
    // zero filling needs returned. It is 0 after a failure.
    DWORD result = ExecutePassThrough(drive, r.bytes, buffer, allocation);
    if (returned) {
        // The driver leaves the bytes actually transferred in the request.
        DWORD got = Get32LE(r.bytes + ramspt::kDataTransferLength);
        *returned = CommandSucceeded(result) ? (got < allocation ? got : allocation) : 0;
    }
    return result;
}

DWORD ModeSenseCapabilities(HANDLE drive, uint8_t* buffer40) {
    Request r(10, ramspt::kDataInDir, 40);
    r.cdb()[0] = 0x5A;
    // Disables block descriptors, so page 2A starts right after the 8-byte mode header, where
    // ReadCapabilitiesPage expects it.
    r.cdb()[1] = 0x08;
    r.cdb()[2] = 0x2A;
    Put16BE(r.cdb() + 7, 40);
    return ExecutePassThrough(drive, r.bytes, buffer40, 40);
}

// Leaves page32 untouched on failure, so callers test the result before they look at the page.
DWORD ReadCapabilitiesPage(HANDLE drive, uint8_t* page32) {
    uint8_t buffer[40] = {};
    DWORD result = ModeSenseCapabilities(drive, buffer);
    if (CommandSucceeded(result))
        std::memcpy(page32, buffer + 8, 32);
    return result;
}

DWORD TestUnitReady(HANDLE drive, WORD* progress) {
    Request r(6, ramspt::kNoData, 0);
    r.cdb()[0] = 0x00;
    DWORD result = ExecutePassThrough(drive, r.bytes, nullptr, 0);
    // Sense bytes 16 and 17 hold the progress as a fraction of 65536. When the drive is not busy,
    // progress keeps its previous value.
    if (progress && DriveIsBusy(result))
        *progress = WORD(Get16BE(r.bytes + ramspt::kSense + 16));
    return result;
}

DWORD ReadDiscStructure(HANDLE drive, uint8_t format, WORD allocation, uint8_t* buffer) {
    Request r(12, ramspt::kDataInDir, allocation);
    r.cdb()[0] = 0xAD;
    // Layer and address stay 0. The reply begins with a 4-byte header, which is why callers find
    // the first data byte at index 4.
    r.cdb()[7] = format;
    Put16BE(r.cdb() + 8, allocation);
    return ExecutePassThrough(drive, r.bytes, buffer, allocation);
}

DWORD SendWriteProtection(HANDLE drive, const uint8_t* parameters8) {
    // A writable copy, because ExecutePassThrough takes a non-const pointer for both directions.
    uint8_t list[8];
    std::memcpy(list, parameters8, 8);
    Request r(12, ramspt::kDataOut, 8);
    r.cdb()[0] = 0xBF;
    r.cdb()[7] = 0xC0;
    Put16BE(r.cdb() + 8, 8);
    return ExecutePassThrough(drive, r.bytes, list, 8);
}

// Gives each known profile a bit of its own, so DVD-RAM, 0x0012, becomes 0x20. Profile 0, no
// current profile, gives 0, and an unlisted profile gives the top bit.
DWORD ProfileToMediaBit(WORD profile) {
    switch (profile) {
    case 0x0000: return 0;
    case 0x0008: return 0x1;
    case 0x0009: return 0x2;
    case 0x000A: return 0x4;
    case 0x0010: return 0x8;
    case 0x0011: return 0x10;
    case 0x0012: return 0x20;
    case 0x0013: return 0x40;
    case 0x0014: return 0x80;
    case 0x001A: return 0x100;
    case 0x001B: return 0x200;
    case 0x0020: return 0x400;
    case 0x0021: return 0x800;
    case 0x0022: return 0x1000;
    case 0x002B: return 0x2000;
    default: return 0x80000000;
    }
}

WORD GetCurrentProfile(HANDLE drive) {
    uint8_t header[256];
    // Returning 0 on failure makes an unreadable profile look the same as a drive without a disc.
    if (!ReadFeature(drive, 0x0000, sizeof(header), header))
        return 0;
    const WORD profile = WORD(Get16BE(header + 6));
    uint8_t feature[16];
    uint8_t page[32];
    // A disc the drive can read but not write counts as its read-only kind.
    switch (profile) {
    case kProfileDvdPlusRw:
        // Byte 12 is the first data byte of the feature, after the 8-byte header and the 4-byte
        // descriptor head. Bit 0 is the DVD+RW write flag. A failed read also falls back to the
        // read-only kind, here and in the cases below.
        return ReadFeature(drive, 0x002A, sizeof(feature), feature) && (feature[12] & 1) ? profile
                                                                                          : kProfileDvdRom;
    case kProfileDvdMinusRwRestricted:
    case kProfileDvdMinusRwSequential:
        // In this feature bit 1 is the one that stands for writing DVD-RW.
        return ReadFeature(drive, 0x002F, sizeof(feature), feature) && (feature[12] & 2) ? profile
                                                                                          : kProfileDvdRom;
    case kProfileDvdRam:
        // Byte 3 of the capabilities page lists what the drive can write: 0x20 is DVD-RAM, and
        // 0x02, tested below, is CD-RW.
        return CommandSucceeded(ReadCapabilitiesPage(drive, page)) && (page[3] & 0x20) ? profile
                                                                                        : kProfileDvdRom;
    case kProfileCdRw:
        return CommandSucceeded(ReadCapabilitiesPage(drive, page)) && (page[3] & 0x02) ? profile
                                                                                        : kProfileCdRom;
    default:
        return profile;
    }
}

BOOL IsDvdRamWriter(HANDLE drive) {
    uint8_t page[32] = {};
    return CommandSucceeded(ReadCapabilitiesPage(drive, page)) && (page[3] & 0x20);
}

BOOL IsSupportedRamDisc(HANDLE drive) {
    // The 4-byte header plus 2048 bytes of physical format information.
    std::vector<uint8_t> info(2052, 0);
    DWORD result = ReadDiscStructure(drive, 0x00, WORD(info.size()), info.data());
    // Disk category DVD-RAM (1), part version 6.
    return !CommandSucceeded(result) || info[4] == 0x16;
}

// Returns the same numbers as the WPSTATE values, but judges by the disc's own protection bit and
// the Random Writable feature, where GetWriteProtectState asks Windows. GetFormatState relies on 2
// meaning protected.
DWORD GetFormatWriteProtectState(HANDLE drive) {
    if (!IsDvdRamWriter(drive))
        return 1;
    if (GetCurrentProfile(drive) != kProfileDvdRam)
        return 0;
    uint8_t capacity[8] = {};
    // The first four bytes are the last block address; 0 is taken as no usable capacity.
    if (!CommandSucceeded(ReadCapacity(drive, capacity)) || Get32BE(capacity) == 0)
        return 0;
    uint8_t protection[8] = {};
    if (!CommandSucceeded(ReadDiscStructure(drive, 0xC0, sizeof(protection), protection)))
        return 0;
    if (protection[4] & 0x02)
        return 2;
    return RandomWritableNotCurrent(drive) ? 2 : 3;
}

DWORD GetFormatState(HANDLE drive) {
    if (!IsDvdRamWriter(drive))
        return FMTSTATE_DRIVE_UNSUPPORTED;
    if (GetCurrentProfile(drive) != kProfileDvdRam)
        return FMTSTATE_DISC_UNSUPPORTED;
    uint8_t capacity[8] = {};
    uint8_t info[34] = {};
    const DWORD capacityResult = ReadCapacity(drive, capacity);
    const DWORD infoResult = ReadDiscInformation(drive, info);
    // Sense 3/31/00 is "medium format corrupted". Either command may report it, so both are sent
    // before either result is judged, and this test comes before the others because a failed
    // command would otherwise end as an unsupported disc.
    auto corrupted = [](DWORD r) {
        return !IoctlFailed(r) && ResultSenseKey(r) == 3 && ResultAsc(r) == 0x31 && ResultAscq(r) == 0;
    };
    if (corrupted(capacityResult) || corrupted(infoResult))
        return FMTSTATE_ILLEGAL_FORMAT;
    // The low two bits of byte 2 are the disc status, and 0 is an empty disc. This is tested
    // before capacity, which a blank disc need not report.
    if (CommandSucceeded(infoResult) && (info[2] & 3) == 0)
        return FMTSTATE_UNFORMATTED;
    // Both commands must have succeeded with a nonzero capacity; any other mix falls through to
    // unsupported.
    if (CommandSucceeded(capacityResult) && CommandSucceeded(infoResult) && Get32BE(capacity) != 0)
        return GetFormatWriteProtectState(drive) == 2 ? FMTSTATE_WRITE_PROTECTED : FMTSTATE_FORMATTED;
    return FMTSTATE_DISC_UNSUPPORTED;
}

DWORD GetWriteProtectState(HANDLE drive) {
    if (!IsDvdRamWriter(drive))
        return WPSTATE_DRIVE_UNSUPPORTED;
    if (GetCurrentProfile(drive) != kProfileDvdRam)
        return WPSTATE_DISC_UNSUPPORTED;
    uint8_t capacity[8] = {};
    if (!CommandSucceeded(ReadCapacity(drive, capacity)) || Get32BE(capacity) == 0)
        return WPSTATE_DISC_UNSUPPORTED;
    if (!IsSupportedRamDisc(drive))
        return WPSTATE_DISC_UNSUPPORTED;
    DWORD returned = 0;
    // Success means writable. Of the errors, only ERROR_WRITE_PROTECT counts as protected; others,
    // such as a drive that is not ready, say nothing about protection.
    if (devio::DeviceIoControl(drive, kIoctlDiskIsWritable, nullptr, 0, nullptr, 0, &returned, nullptr))
        return WPSTATE_OFF;
    return GetLastError() == ERROR_WRITE_PROTECT ? WPSTATE_ON : WPSTATE_DISC_UNSUPPORTED;
}

DWORD SetWriteProtect(HANDLE drive, BOOL on) {
    uint8_t read[8] = {};
    DWORD result = ReadDiscStructure(drive, 0xC0, sizeof(read), read);
    if (!CommandSucceeded(result))
        return result;
    const bool want = on != FALSE;
    bool pwp = (read[4] & 0x02) != 0;
    // Turning protection off: a disc that cannot be written as it is counts as protected, so
    // that the clear is sent. Turning it on goes by the disc's own bit only: a disc that is
    // merely not writable has never had PWP set.
    if (!want && !pwp && RandomWritableNotCurrent(drive))
        pwp = true;
    // Nothing to change: returns the successful read's result, so the caller sees success without
    // a write to the disc.
    if (pwp == want)
        return result;
    // Only the writable fields go back: read-only bits and reserved bytes stay zero.
    uint8_t list[8] = {};
    // The length counts the bytes after itself: 8 in all less 2 gives 6.
    Put16BE(list, 0x0006);
    // Bit 0 is carried over and bit 1 is the new setting. Reading 0x05 and turning protection on
    // sends 0x03; reading 0x07 and turning it off sends 0x01.
    list[4] = uint8_t((read[4] & 0x01) | (want ? 0x02 : 0));
    return SendWriteProtection(drive, list);
}

DWORD PhysicalFormat(HANDLE drive, HWND window) {
    uint8_t list[ramspt::kMaxData] = {};
    // Twelve bytes cover the 4-byte header and the current/maximum descriptor, enough to learn the
    // list length in byte 3.
    DWORD result = ReadFormatCapacities(drive, 12, list);
    if (!CommandSucceeded(result))
        return result;
    // List length 32 gives 36. The most a byte allows, 255 + 4 = 259, still fits the buffer.
    const WORD allocation = WORD(list[3] + 4);
    std::memset(list, 0, sizeof(list));
    DWORD returned = 0;
    result = ReadFormatCapacities(drive, allocation, list, &returned);
    if (!CommandSucceeded(result))
        return result;

    // Current/maximum descriptor at 4; formattable descriptors from 12, as many as the list
    // length names and the drive actually sent.
    const uint32_t listLength = list[3];
    // List length 32 holds four descriptors, one of them the current/maximum, so count is 3. If
    // only 28 bytes came, sent is (28 - 12) / 8 = 2 and lowers it, which keeps the loop off
    // entries that were not received.
    uint32_t count = listLength / 8 > 0 ? listLength / 8 - 1 : 0;
    const uint32_t sent = returned > 12 ? (returned - 12) / 8 : 0;
    if (count > sent)
        count = sent;
    uint32_t blocks = Get32BE(list + 4);
    uint32_t parameter = Get24BE(list + 9);
    // Type 1 in the low two bits marks unformatted media, whose maximum capacity is used directly.
    // Otherwise the first descriptor of format type 0 replaces the values; without one, those of
    // the current descriptor stay.
    if ((list[8] & 3) != 1) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* d = list + 12 + 8 * i;
            if ((d[4] >> 2) == 0x00) {
                blocks = Get32BE(d);
                parameter = Get24BE(d + 5);
                break;
            }
        }
    }

    uint8_t parameters[12] = {};
    parameters[1] = 0x82;  // FOV, IMMED
    const uint16_t descriptorLength = 8;
    // Stored in host order because FormatUnit does the swapping. Parameter 0x012345 is laid down
    // below as 45 23 01 and sent as 01 23 45.
    std::memcpy(parameters + 2, &descriptorLength, 2);
    std::memcpy(parameters + 4, &blocks, 4);
    parameters[8] = 0x00;
    parameters[9] = uint8_t(parameter);
    parameters[10] = uint8_t(parameter >> 8);
    parameters[11] = uint8_t(parameter >> 16);
    result = FormatUnit(drive, parameters);
    if (!CommandSucceeded(result))
        return result;

    // The drive formats on its own (IMMED); follow its progress until it is ready.
    WORD progress = 0;
    bool seen = false;
    for (;;) {
        result = TestUnitReady(drive, &progress);
        // The first answer that is not busy ends the wait, whether it is ready, another sense code
        // or a failed control request, and becomes the return value.
        if (!DriveIsBusy(result))
            break;
        // A zero before any progress was seen is a real start and is reported as 0. A zero after
        // that is taken as the end, so the display goes to 99 and not back to 0.
        if (!seen && progress != 0)
            seen = true;
        else if (seen && progress == 0)
            progress = 0xFFFF;
        // 0x8000 gives 50 and 0xFFFF gives 99. SendMessageW returns only after the window has
        // handled the message, so the next poll waits for it.
        if (window)
            SendMessageW(window, UWM_RAM_FORMAT_PROGRESS, 16, LPARAM(DWORD(progress) * 100 / 65536));
        devio::Sleep(1000);
    }
    return result;
}
