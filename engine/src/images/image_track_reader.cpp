#include "images/image_track_reader.h"

#include <algorithm>
#include <cstring>

#include "orvantix.h"
#include "recording/ring_buffer.h"

namespace orv {
namespace {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const uint8_t kForm1SubHeader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

// Up to `bytes` bytes; fewer only at the end of the file or on a failed read.
uint32_t ReadUpTo(HANDLE file, uint8_t* out, uint32_t bytes)
{
    uint32_t total = 0;
    while (total < bytes) {
        DWORD got = 0;
        if (!::ReadFile(file, out + total, bytes - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

// One sector of the file as a ring block. Raw Mode 2 sectors lose their sync and header, a
// 2048-byte Mode 2 sector gets the Form 1 subheader; the rest of the block is zeros.
void Repack(const uint8_t* in, uint32_t sectorSize, bool mode2, uint8_t* out, uint32_t blockSize)
{
    uint32_t put = 0;
    if (mode2 && sectorSize == 2352 && blockSize < 2352) {
        put = std::min<uint32_t>(blockSize, 2352 - 16);
        std::memcpy(out, in + 16, put);
    } else if (mode2 && sectorSize == 2048 && blockSize >= 2048 + 8) {
        std::memcpy(out, kForm1SubHeader, sizeof kForm1SubHeader);
        std::memcpy(out + 8, in, 2048);
        put = 2048 + 8;
    } else {
        put = std::min(sectorSize, blockSize);
        std::memcpy(out, in, put);
    }
    std::memset(out + put, 0, blockSize - put);
}

}  // namespace

bool IsRawMode2Sector(const uint8_t* sector)
{
    return std::memcmp(sector, kSync, sizeof kSync) == 0 && sector[15] == 2;
}

uint32_t PutTrackFromFile(HANDLE file, uint64_t offset, uint32_t length, uint32_t type, uint32_t sectorSize,
                          RingBuffer* ring, uint8_t* transfer, uint16_t ringBlockSize)
{
    if (!ring || !transfer || sectorSize == 0 || sectorSize > 2352 || ringBlockSize == 0 || ringBlockSize > 2352)
        return ORV_ERR_INVALID_PARAMETER;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return ORV_ERR_READ_FILE;
    const bool mode2 = type == ORV_TRACK_MODE2;
    // Sectors that already are the ring's blocks are read straight into the ring: the copy
    // through a buffer cost as much as the read itself.
    const bool asIs = !mode2 && sectorSize == ringBlockSize;
    uint32_t left = length;
    while (left) {
        const uint32_t position = length - left;
        uint32_t want = std::min(left, kFileReadSectors);
        uint8_t* room = nullptr;
        if (asIs) {
            uint32_t result = ORV_OK;
            room = RingBufferReserve(ring, want, &want, &result);
            if (!room) return result;
        }
        const uint32_t got = ReadUpTo(file, asIs ? room : transfer, want * sectorSize) / sectorSize;
        // Whole chunks (counted from the track's start) that were read go to the ring before a
        // short read fails the track.
        const uint32_t wholeEnd = (position + got) / kCopyChunkSectors * kCopyChunkSectors;
        const uint32_t usable = got >= want ? want : wholeEnd > position ? wholeEnd - position : 0;
        if (asIs) {
            RingBufferCommit(ring, usable);
        } else {
            for (uint32_t done = 0; done < usable;) {
                uint32_t blocks = 0, result = ORV_OK;
                uint8_t* out = RingBufferReserve(ring, usable - done, &blocks, &result);
                if (!out) return result;
                for (uint32_t i = 0; i < blocks; ++i)
                    Repack(transfer + size_t(done + i) * sectorSize, sectorSize, mode2,
                           out + size_t(i) * ringBlockSize, ringBlockSize);
                RingBufferCommit(ring, blocks);
                done += blocks;
            }
        }
        if (usable < want) return ORV_ERR_READ_FILE;
        left -= want;
    }
    return ORV_OK;
}

}  // namespace orv
