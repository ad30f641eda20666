/*
 * Turns drive operations into MMC command blocks, sends them and brings the answers into a form
 * callers can use. The builders start from a zeroed command, fill its CDB in big-endian order,
 * attach any data buffer and hand it to SendMmcCommand. Small helpers then reduce the outcome to a
 * result code, a busy answer or a packed sense value. The composite queries and retry wrappers are
 * built on these builders, and nothing is kept between calls. Some builders swap reply fields to
 * host order while others leave them as sent, so check the builder before reading a multi-byte
 * field.
 */
#include "drive/mmc.h"

#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "devio/clock.h"

namespace orv {
namespace {

// A zeroed command with its CDB length, time-out and direction.
_MMCCOMMAND Command(uint8_t opcode, uint32_t cdbLength, uint32_t timeout,
                    uint8_t direction = kDirFromDrive)
{
    _MMCCOMMAND c;
    // Clearing the whole struct gives reserved CDB bytes, the sense buffer and the returned count
    // a start of zero. SenseResult relies on this to tell a failure without sense data.
    std::memset(&c, 0, sizeof c);
    c.cdb[0] = opcode;
    c.cdbLength = cdbLength;
    c.timeout = timeout;
    c.direction = direction;
    return c;
}

// Only the pointer is stored, so the buffer must outlive the send. The const is cast away because
// one field serves both directions; commands that write pass kDirToDrive.
void SetData(_MMCCOMMAND& c, const void* data, uint32_t length)
{
    c.data = const_cast<void*>(data);
    c.dataLength = length;
}

unsigned long Send(HDRIVE drive, _MMCCOMMAND& c, uint32_t* returned)
{
    unsigned long r = SendMmcCommand(drive, &c);
    // A failed command reports 0 bytes, so a caller that looks only at the count still reads
    // nothing.
    if (returned)
        *returned = r == ORV_OK ? c.returned : 0;
    return r;
}

// The busy form: -1 with the progress word while the drive is becoming ready or working.
long BusyResult(unsigned long result, const _MMCCOMMAND& c, uint16_t* progress)
{
    // Busy needs both a failed command and the matching sense; any other failure keeps its own
    // code. The progress word comes from sense bytes 16 and 17 and is left untouched for every
    // other result.
    if (result == ORV_ERR_COMMAND_FAILED && SenseIsBusy(c.sense)) {
        if (progress)
            *progress = GetBe16(c.sense + 16);
        return kMmcBusy;
    }
    return static_cast<long>(result);
}

long SenseResult(unsigned long result, const _MMCCOMMAND& c)
{
    if (result == ORV_OK)
        return 0;
    // Key 3, ASC 11h, ASCQ 00h packs to 0x031100. A failure whose sense is all zero would pack to
    // 0 and look like success, so it becomes -1.
    long packed = long(SenseKey(c.sense)) << 16 | long(SenseAsc(c.sense)) << 8 | SenseAscq(c.sense);
    return packed == 0 ? -1 : packed;
}

uint16_t TransferBlocks(uint32_t byteLength, uint32_t blockSize)
{
    // Rounds down: 65536 bytes at 2048 per block give 32. The CDB field holds 16 bits, so a
    // transfer must stay within 65535 blocks, and the public read functions turn away a block size
    // of 0 before this division.
    return static_cast<uint16_t>(byteLength / blockSize);
}

_MMCCOMMAND ReadCdCommand(uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize,
                          uint8_t sectorType, uint8_t subChannel)
{
    _MMCCOMMAND c = Command(0xBE, 12, kTimeoutLong);
    // The sector type sits in bits 2 to 4, so type 2 is stored as 0x08.
    c.cdb[1] = static_cast<uint8_t>((sectorType & 7) << 2);
    PutBe32(c.cdb + 2, lba);
    PutBe16(c.cdb + 7, TransferBlocks(byteLength, blockSize));
    // Asks for sync, all headers, user data and EDC/ECC, so the caller's block size must allow for
    // the full sector plus any sub-channel bytes.
    c.cdb[9] = 0xF8;
    c.cdb[10] = subChannel & 7;
    SetData(c, data, byteLength);
    return c;
}

_MMCCOMMAND Read10Command(uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize)
{
    _MMCCOMMAND c = Command(0x28, 10, kTimeoutLong);
    PutBe32(c.cdb + 2, lba);
    PutBe16(c.cdb + 7, TransferBlocks(byteLength, blockSize));
    SetData(c, data, byteLength);
    return c;
}

}  // namespace

unsigned long MmcFormatUnit(HDRIVE drive, uint8_t* parameterList12)
{
    if (!parameterList12)
        return ORV_ERR_INVALID_PARAMETER;
    // The swaps work on a copy, so the caller's list stays in host order and can be passed again.
    // Multi-byte fields start at bytes 2, 4 and 10; the other bytes go out as given.
    uint8_t list[12];
    std::memcpy(list, parameterList12, sizeof list);
    HostToBe16InPlace(list + 2);
    HostToBe32InPlace(list + 4);
    HostToBe16InPlace(list + 10);
    _MMCCOMMAND c = Command(0x04, 6, kTimeoutLong, kDirToDrive);
    // Sets FmtData, which announces the parameter list, together with format code 1.
    c.cdb[1] = 0x11;
    SetData(c, list, sizeof list);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcInquiry(HDRIVE drive, uint8_t* data36)
{
    _MMCCOMMAND c = Command(0x12, 6, kTimeoutLong);
    c.cdb[4] = 36;
    SetData(c, data36, 36);
    return SendMmcCommand(drive, &c);
}

long MmcReadDiscInformation(HDRIVE drive, uint8_t* data34, uint16_t* progress)
{
    _MMCCOMMAND c = Command(0x51, 10, kTimeoutShort);
    PutBe16(c.cdb + 7, 34);
    SetData(c, data34, 34);
    long r = BusyResult(SendMmcCommand(drive, &c), c, progress);
    // The swap runs for every answer but busy, failures included, so the fields mean something
    // only after ORV_OK. Callers get host order and must not swap again.
    if (r != kMmcBusy && data34) {
        SwapBe16InPlace(data34);
        SwapBe32InPlace(data34 + 12);
        SwapBe64InPlace(data34 + 24);
    }
    return r;
}

// Transfers no data; the answer lies in the result and sense alone. Calling it until it stops
// giving kMmcBusy is a way to follow work that was started with the immediate bit.
long MmcTestUnitReady(HDRIVE drive, uint16_t* progress)
{
    _MMCCOMMAND c = Command(0x00, 6, kTimeoutShort);
    return BusyResult(SendMmcCommand(drive, &c), c, progress);
}

unsigned long MmcPreventAllowMediumRemoval(HDRIVE drive, int prevent, int persistent)
{
    _MMCCOMMAND c = Command(0x1E, 6, kTimeoutLong);
    // The two flags are independent bits: both set give 3, and persistent without prevent gives 2.
    c.cdb[4] = static_cast<uint8_t>((prevent ? 1 : 0) | (persistent ? 2 : 0));
    return SendMmcCommand(drive, &c);
}

unsigned long MmcReadTocPmaAtip(HDRIVE drive, int msf, int format, uint8_t trackOrSession,
                                void* data, uint16_t allocationLength, uint32_t* returned)
{
    if (returned)
        *returned = 0;
    // Requests outside these ranges answer ORV_OK without sending a command, so success alone does
    // not mean that data arrived; check the returned count.
    if (allocationLength == 0 || format < 0 || format > 5)
        return ORV_OK;
    _MMCCOMMAND c = Command(0x43, 10, kTimeoutShort);
    c.cdb[1] = msf ? 0x02 : 0x00;
    c.cdb[2] = static_cast<uint8_t>(format);
    c.cdb[6] = trackOrSession;
    PutBe16(c.cdb + 7, allocationLength);
    SetData(c, data, allocationLength);
    return Send(drive, c, returned);
}

unsigned long MmcReadTrackInformation(HDRIVE drive, int addressType, uint32_t number,
                                      uint8_t* data48, uint32_t* returned)
{
    if (returned)
        *returned = 0;
    if (addressType < 0 || addressType > 2)
        return ORV_OK;
    _MMCCOMMAND c = Command(0x52, 10, kTimeoutShort);
    c.cdb[1] = static_cast<uint8_t>(addressType);
    PutBe32(c.cdb + 2, number);
    PutBe16(c.cdb + 7, 48);
    SetData(c, data48, 48);
    unsigned long r = Send(drive, c, returned);
    if (data48) {
        SwapBe16InPlace(data48);
        // These offsets are the 32-bit fields of the reply. Offset 32 is left out because
        // single-byte fields sit there, and swapping them would mix them up.
        for (uint32_t offset : {8u, 12u, 16u, 20u, 24u, 28u, 36u, 40u, 44u})
            SwapBe32InPlace(data48 + offset);
    }
    return r;
}

unsigned long MmcGetConfiguration(HDRIVE drive, uint16_t startingFeature, void* data,
                                  uint16_t allocationLength, uint32_t* returned)
{
    _MMCCOMMAND c = Command(0x46, 10, kTimeoutShort);
    // Asks for the header and only the feature named by startingFeature. MmcGetCurrentProfile
    // depends on this to find its descriptor directly after the 8-byte header.
    c.cdb[1] = 0x02;
    PutBe16(c.cdb + 2, startingFeature);
    PutBe16(c.cdb + 7, allocationLength);
    SetData(c, data, allocationLength);
    return Send(drive, c, returned);
}

uint32_t MmcGetWriteSpeeds(HDRIVE drive, uint32_t* readSpeeds, uint32_t* writeSpeeds,
                           uint32_t capacity)
{
    constexpr uint32_t kMaxDescriptors = 50;
    uint8_t data[8 + kMaxDescriptors * 16] = {};
    _MMCCOMMAND c = Command(0xAC, 12, kTimeoutLong);
    PutBe16(c.cdb + 8, kMaxDescriptors);
    c.cdb[10] = 0x03;
    SetData(c, data, sizeof data);
    uint32_t returned = 0;
    if (Send(drive, c, &returned) != ORV_OK || returned < 8)
        return 0;
    uint32_t length = GetBe32(data);
    if (length < 4)
        return 0;
    // The length leaves out its own 4 bytes but counts 4 reserved bytes before the descriptors. A
    // length of 36 gives (36 - 4) / 16 = 2, and the matching transfer of 40 bytes gives (40 - 8) /
    // 16 = 2.
    uint32_t count = (length - 4) / 16;
    uint32_t sent = (returned - 8) / 16;  // never past what the drive transferred
    if (count > sent)
        count = sent;
    if (count > capacity)
        count = capacity;
    if (count > kMaxDescriptors)
        count = kMaxDescriptors;
    // Either array may be null, but one that is given needs room for `capacity` entries. Entry i
    // of both comes from the same descriptor.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = data + 8 + 16 * i;
        if (readSpeeds)
            readSpeeds[i] = GetBe32(d + 8);
        if (writeSpeeds)
            writeSpeeds[i] = GetBe32(d + 12);
    }
    return count;
}

unsigned long MmcModeSelect10(HDRIVE drive, void* parameterList, uint16_t length)
{
    _MMCCOMMAND c = Command(0x55, 10, kTimeoutShort, kDirToDrive);
    // Sets the page format bit. The parameter list is sent as given, so its multi-byte fields must
    // already be big-endian.
    c.cdb[1] = 0x10;
    PutBe16(c.cdb + 7, length);
    SetData(c, parameterList, length);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcModeSense10(HDRIVE drive, uint8_t pageCode, void* data,
                             uint16_t allocationLength, uint32_t* returned)
{
    _MMCCOMMAND c = Command(0x5A, 10, kTimeoutShort);
    // Asks the drive to leave out block descriptors; MmcReadCapabilitiesPage still allows for a
    // reply that contains them.
    c.cdb[1] = 0x08;
    c.cdb[2] = pageCode & 0x3F;
    PutBe16(c.cdb + 7, allocationLength);
    SetData(c, data, allocationLength);
    return Send(drive, c, returned);
}

unsigned long MmcSetCdSpeed(HDRIVE drive, uint16_t readSpeed, uint16_t writeSpeed)
{
    _MMCCOMMAND c = Command(0xBB, 12, kTimeoutLong);
    PutBe16(c.cdb + 2, readSpeed);
    PutBe16(c.cdb + 4, writeSpeed);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcSetStreaming(HDRIVE drive, uint8_t* descriptor28)
{
    if (!descriptor28)
        return ORV_ERR_INVALID_PARAMETER;
    uint8_t d[28];
    std::memcpy(d, descriptor28, sizeof d);
    // The first 4 bytes are single-byte fields and stay as they are. The six 32-bit fields at 4 to
    // 24 are swapped in the copy, which leaves the caller's descriptor in host order.
    for (uint32_t offset = 4; offset < 28; offset += 4)
        HostToBe32InPlace(d + offset);
    _MMCCOMMAND c = Command(0xB6, 12, kTimeoutLong, kDirToDrive);
    PutBe16(c.cdb + 9, 28);
    SetData(c, d, sizeof d);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcSendCueSheet(HDRIVE drive, const void* cueSheet, uint32_t size)
{
    _MMCCOMMAND c = Command(0x5D, 10, kTimeoutLong, kDirToDrive);
    // The CDB size field has 24 bits while the transfer length has 32, so the sheet must be
    // smaller than 16 MiB for the two to agree.
    PutBe24(c.cdb + 6, size);
    SetData(c, cueSheet, size);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcWrite10(HDRIVE drive, uint32_t lba, uint16_t blocks, const void* data,
                         uint32_t byteLength, uint32_t status)
{
    if (blocks == 0)
        return ORV_OK;
    _MMCCOMMAND c = Command(0x2A, 10, kTimeoutLong, kDirToDrive);
    PutBe32(c.cdb + 2, lba);
    PutBe16(c.cdb + 7, blocks);
    SetData(c, data, byteLength);
    // Taken before the first send, so time spent inside that send counts towards the 180-second
    // limit. The limit is checked only between sends.
    const DWORD start = devio::GetTickCount();
    unsigned long r = SendMmcCommand(drive, &c);
    while (r == ORV_ERR_COMMAND_FAILED && SenseIsBusy(c.sense)) {
        devio::Sleep(1);
        // Checked before sending again, so that a write the drive took is never reported lost.
        if (status == ORV_PROGRESS_CANCEL_REQUESTED)
            return ORV_ERR_CANCELLED;
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFF00 and
        // a current value of 0x100 give 512 ms.
        if (devio::GetTickCount() - start > 180000)
            return ORV_ERR_TIMEOUT;
        // Old sense is cleared so that a later failure without sense data is not taken for busy
        // and sent again.
        std::memset(c.sense, 0, sizeof c.sense);
        r = SendMmcCommand(drive, &c);
    }
    return r;
}

unsigned long MmcStartStopUnit(HDRIVE drive, int loadEject, int start)
{
    _MMCCOMMAND c = Command(0x1B, 6, kTimeoutLong);
    // With the immediate bit the drive answers before the movement has finished. In byte 4,
    // load/eject without start (2) ejects, and both together (3) load.
    c.cdb[1] = 0x01;
    c.cdb[4] = static_cast<uint8_t>((loadEject ? 2 : 0) | (start ? 1 : 0));
    return SendMmcCommand(drive, &c);
}

unsigned long MmcSynchronizeCache(HDRIVE drive)
{
    _MMCCOMMAND c = Command(0x35, 10, kTimeoutLong);
    // The immediate bit lets the drive answer while cached data is still being written, so ORV_OK
    // means accepted, not finished.
    c.cdb[1] = 0x02;
    return SendMmcCommand(drive, &c);
}

unsigned long MmcCloseTrackSession(HDRIVE drive, int function0, int function1, int function2,
                                   uint16_t trackNumber)
{
    _MMCCOMMAND c = Command(0x5B, 10, kTimeoutLong);
    c.cdb[1] = 0x01;
    // The flags become bits 0 to 2 of the close function: function1 alone gives 2, function0 with
    // function2 gives 5.
    c.cdb[2] = static_cast<uint8_t>((function0 ? 1 : 0) | (function1 ? 2 : 0) | (function2 ? 4 : 0));
    PutBe16(c.cdb + 4, trackNumber);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcBlank(HDRIVE drive, uint8_t blankingType)
{
    _MMCCOMMAND c = Command(0xA1, 12, kTimeoutLong);
    // 0x10 is the immediate bit, so ORV_OK does not mean that blanking is complete. The mask keeps
    // the type from spilling into that bit.
    c.cdb[1] = static_cast<uint8_t>(0x10 | (blankingType & 7));
    return SendMmcCommand(drive, &c);
}

unsigned long MmcReadCd(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                        uint32_t blockSize, uint8_t sectorType, uint8_t subChannel)
{
    if (blockSize == 0)
        return ORV_ERR_INVALID_PARAMETER;
    _MMCCOMMAND c = ReadCdCommand(lba, data, byteLength, blockSize, sectorType, subChannel);
    return SendMmcCommand(drive, &c);
}

long MmcReadCdSense(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                    uint32_t blockSize, uint8_t sectorType, uint8_t subChannel)
{
    // The sense form has no result codes, so a bad argument gives -1, which Retryable treats as
    // final when sense is in use.
    if (blockSize == 0)
        return -1;
    _MMCCOMMAND c = ReadCdCommand(lba, data, byteLength, blockSize, sectorType, subChannel);
    return SenseResult(SendMmcCommand(drive, &c), c);
}

unsigned long MmcRead10(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                        uint32_t blockSize)
{
    if (blockSize == 0)
        return ORV_ERR_INVALID_PARAMETER;
    _MMCCOMMAND c = Read10Command(lba, data, byteLength, blockSize);
    return SendMmcCommand(drive, &c);
}

long MmcRead10Sense(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                    uint32_t blockSize)
{
    if (blockSize == 0)
        return -1;
    _MMCCOMMAND c = Read10Command(lba, data, byteLength, blockSize);
    return SenseResult(SendMmcCommand(drive, &c), c);
}

unsigned long MmcReadFormatCapacities(HDRIVE drive, void* data, uint16_t allocationLength,
                                      uint32_t* returned)
{
    _MMCCOMMAND c = Command(0x23, 10, kTimeoutShort);
    PutBe16(c.cdb + 7, allocationLength);
    SetData(c, data, allocationLength);
    uint32_t got = 0;
    unsigned long r = Send(drive, c, &got);
    // Both tests are needed: the drive must have sent the block count at bytes 4 to 7, and the
    // caller's buffer must have room for it.
    if (r == ORV_OK && got >= 8 && allocationLength >= 8)
        SwapBe32InPlace(static_cast<uint8_t*>(data) + 4);
    if (returned)
        *returned = got;
    return r;
}

unsigned long MmcReserveTrack(HDRIVE drive, uint32_t blocks)
{
    _MMCCOMMAND c = Command(0x53, 10, kTimeoutLong);
    // The size field of this command starts at byte 5, not at byte 2 where the read and write
    // commands keep their address.
    PutBe32(c.cdb + 5, blocks);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcReadDiscStructure(HDRIVE drive, uint8_t format, void* data,
                                   uint16_t allocationLength, uint32_t* returned)
{
    _MMCCOMMAND c = Command(0xAD, 12, kTimeoutShort);
    c.cdb[7] = format;
    PutBe16(c.cdb + 8, allocationLength);
    SetData(c, data, allocationLength);
    return Send(drive, c, returned);
}

unsigned long MmcSendDiscStructure(HDRIVE drive, uint8_t format, const void* data,
                                   uint16_t length)
{
    _MMCCOMMAND c = Command(0xBF, 12, kTimeoutLong, kDirToDrive);
    c.cdb[7] = format;
    PutBe16(c.cdb + 8, length);
    SetData(c, data, length);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcGetEventStatus(HDRIVE drive, uint8_t classRequest, void* data,
                                uint16_t allocationLength, uint32_t* returned)
{
    _MMCCOMMAND c = Command(0x4A, 10, kTimeoutLong);
    // Sets the polled bit, so the drive reports its present state instead of waiting for an event.
    c.cdb[1] = 0x01;
    c.cdb[4] = classRequest;
    PutBe16(c.cdb + 7, allocationLength);
    SetData(c, data, allocationLength);
    return Send(drive, c, returned);
}

unsigned long MmcReadCapacity(HDRIVE drive, uint8_t* data8)
{
    _MMCCOMMAND c = Command(0x25, 10, kTimeoutLong);
    // The reply is not swapped: both of its 32-bit fields reach the caller big-endian.
    SetData(c, data8, 8);
    return SendMmcCommand(drive, &c);
}

unsigned long MmcSeek10(HDRIVE drive, uint32_t lba)
{
    _MMCCOMMAND c = Command(0x2B, 10, kTimeoutLong);
    PutBe32(c.cdb + 2, lba);
    return SendMmcCommand(drive, &c);
}

uint16_t MmcGetCurrentProfile(HDRIVE drive)
{
    uint8_t data[16] = {};
    uint32_t got = 0;
    // The profile lies in bytes 6 and 7 of the header, so fewer than 8 received bytes count as no
    // profile.
    if (MmcGetConfiguration(drive, 0x002A, data, sizeof data, &got) != ORV_OK || got < 8)
        return 0;
    uint32_t length = GetBe32(data);  // bytes after the length field itself
    if (length < 4)
        return 0;
    uint16_t profile = GetBe16(data + 6);
    // Byte 12 carries the write bit. It is present when 13 bytes arrived and the length is at
    // least 9, since the length leaves out its own 4 bytes. Without that bit the disc is reported
    // as DVD-ROM (10h), so callers do not take it for writable.
    if (profile == 0x001A) {
        // Only a returned 002Ah descriptor can say that the drive writes DVD+RW.
        bool described = got >= 13 && length >= 4 + 5 && GetBe16(data + 8) == 0x002A;
        if (!described || !(data[12] & 0x01))
            return 0x0010;
    }
    return profile;
}

unsigned long MmcReadCapabilitiesPage(HDRIVE drive, uint8_t* page30)
{
    uint8_t data[38] = {};
    uint32_t got = 0;
    unsigned long r = MmcModeSense10(drive, 0x2A, data, sizeof data, &got);
    // page30 is written only after success; passing null just tells whether the drive answers the
    // page.
    if (r != ORV_OK || !page30)
        return r;
    uint32_t start = 8 + GetBe16(data + 6);  // after any block descriptors
    // Without block descriptors the page starts at 8, and 38 received bytes give n = 30. With one
    // 8-byte descriptor it starts at 16, so 22 bytes are copied and the last 8 stay zero.
    uint32_t n = got > start ? got - start : 0;
    if (n > 30)
        n = 30;
    std::memset(page30, 0, 30);
    // The descriptor length comes from the drive, so the start is checked against the local buffer
    // before anything is copied.
    if (start < sizeof data)
        std::memcpy(page30, data + start, n < sizeof data - start ? n : sizeof data - start);
    return r;
}

uint16_t MmcGetBookTypeProfile(HDRIVE drive)
{
    uint8_t* buffer = new (std::nothrow) uint8_t[2053];
    // Running out of memory gives 0, the same answer as an unreadable or unknown book type.
    if (!buffer)
        return 0;
    std::memset(buffer, 0, 2053);
    uint32_t got = 0;
    uint16_t profile = 0;
    if (MmcReadDiscStructure(drive, 0x00, buffer, 2053, &got) == ORV_OK && got >= 5 &&
        buffer[4] < 0xF0) {
        // The high four bits of the first byte after the 4-byte header name the book type: 0x25
        // gives 2 and so profile 11h. Codes without a case give 0.
        switch (buffer[4] >> 4) {
        case 0x0: profile = 0x10; break;
        case 0x1: profile = 0x12; break;
        case 0x2: profile = 0x11; break;
        case 0x3: profile = 0x14; break;
        case 0x4: profile = 0x50; break;
        case 0x5: profile = 0x52; break;
        case 0x6: profile = 0x51; break;
        case 0x9: profile = 0x1A; break;
        case 0xA: profile = 0x1B; break;
        case 0xE: profile = 0x2B; break;
        default: profile = 0; break;
        }
    }
    delete[] buffer;
    return profile;
}

uint32_t MmcGetDvdPlusRDlLayerValue(HDRIVE drive, uint32_t discState)
{
    // Any other disc state answers 0 without sending a command.
    if (discState != ORV_DISC_APPENDABLE)
        return 0;
    uint8_t* buffer = new (std::nothrow) uint8_t[2053];
    if (!buffer)
        return 0;
    std::memset(buffer, 0, 2053);
    uint32_t got = 0;
    uint32_t value = 0;
    if (MmcReadDiscStructure(drive, 0x00, buffer, 2053, &got) == ORV_OK && got >= 16) {
        uint32_t end = GetBe24(buffer + 13);
        // Only these two exact values of bytes 13 to 15 are recognised. Any other value gives 0,
        // as do a failed command and a reply shorter than 16 bytes.
        value = end == 0xFCFFFF ? 2 : end == 0xF8FFFF ? 4 : 0;
    }
    delete[] buffer;
    return value;
}

namespace {

// Decides whether reading again could help. Without sense every failure qualifies. With sense only
// not ready (2), medium error (3) and hardware error (4) do: 0x031100 is retried, while 0x052100,
// an illegal request, would fail the same way again.
bool Retryable(long result, int withSense)
{
    if (result == 0)
        return false;
    if (!withSense)
        return true;
    if (result == -1)
        return false;
    long key = (result >> 16) & 0x0F;
    return key == 2 || key == 3 || key == 4;
}

template <typename Read>
long WithRetries(HDRIVE drive, uint32_t lba, int withSense, int retry, Read read)
{
    long r = read();
    if (retry != 1)
        return r;
    // Makes at most five further reads, six in all. The seek's result is ignored because the read
    // after it decides, and the caller receives the outcome of the last read.
    for (int i = 0; i < 5 && Retryable(r, withSense); ++i) {
        MmcSeek10(drive, lba);
        devio::Sleep(5);
        r = read();
    }
    return r;
}

}  // namespace

long ReadCdRetry(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize,
                 uint8_t sectorType, uint8_t subChannel, int withSense, int retry)
{
    // The lambda captures by reference, which holds because WithRetries runs it before this call
    // returns. With withSense at 1 the result is a packed sense value, otherwise a plain result
    // code.
    return WithRetries(drive, lba, withSense, retry, [&]() -> long {
        if (withSense == 1)
            return MmcReadCdSense(drive, lba, data, byteLength, blockSize, sectorType, subChannel);
        return static_cast<long>(
            MmcReadCd(drive, lba, data, byteLength, blockSize, sectorType, subChannel));
    });
}

long Read10Retry(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize,
                 int withSense, int retry)
{
    // Follows the same scheme as ReadCdRetry, so the caller must read the result according to the
    // withSense it passed.
    return WithRetries(drive, lba, withSense, retry, [&]() -> long {
        if (withSense == 1)
            return MmcRead10Sense(drive, lba, data, byteLength, blockSize);
        return static_cast<long>(MmcRead10(drive, lba, data, byteLength, blockSize));
    });
}

unsigned long LastFormat26Blocks(HDRIVE drive, uint32_t* blocks)
{
    *blocks = 0;
    // Room for the 4-byte header and the first 8-byte descriptor; only the list length is used, to
    // size the second request.
    uint8_t head[12] = {};
    unsigned long r = MmcReadFormatCapacities(drive, head, sizeof head);
    if (r != ORV_OK)
        return r;
    const uint32_t listLength = head[3];
    // Holds the longest reply that a one-byte list length can call for, plus the header.
    uint8_t capacities[4 + 255] = {};
    uint32_t got = 0;
    // A list length of 24 requests 28 bytes, with descriptors at 4, 12 and 20. The search starts
    // at 12, past the first descriptor, and a later match replaces an earlier one.
    r = MmcReadFormatCapacities(drive, capacities, static_cast<uint16_t>(listLength + 4), &got);
    if (r != ORV_OK)
        return r;
    // The builder turned the capacity descriptor's count to host order; the others stay as sent.
    for (uint32_t at = 12; at + 8 <= got && at + 8 <= listLength + 4; at += 8)
        if ((capacities[at + 4] >> 2) == 0x26)
            *blocks = GetBe32(capacities + at);
    return ORV_OK;
}

}  // namespace orv
