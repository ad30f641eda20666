#include "images/image_track_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
    std::vector<uint8_t> blocks;
    try {
        blocks.resize(size_t(kCopyChunkSectors) * ringBlockSize);
    } catch (...) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    const bool mode2 = type == ORV_TRACK_MODE2;
    // Sectors that already are the ring's blocks go from the transfer buffer as they are.
    const bool asIs = !mode2 && sectorSize == ringBlockSize;
    uint32_t left = length;
    while (left) {
        const uint32_t want = std::min(left, kFileReadSectors);
        const uint32_t got = ReadUpTo(file, transfer, want * sectorSize) / sectorSize;
        // Whole chunks that were read go to the ring before a short read fails the track.
        for (uint32_t done = 0; done < want;) {
            const uint32_t n = std::min(want - done, kCopyChunkSectors);
            if (done + n > got) return ORV_ERR_READ_FILE;
            const uint8_t* chunk = transfer + size_t(done) * sectorSize;
            if (!asIs) {
                std::memset(blocks.data(), 0, blocks.size());
                if (mode2) {
                    for (uint32_t i = 0; i < n; ++i) {
                        const uint8_t* in = chunk + size_t(i) * sectorSize;
                        uint8_t* out = blocks.data() + size_t(i) * ringBlockSize;
                        if (sectorSize == 2352 && ringBlockSize < 2352) {
                            std::memcpy(out, in + 16, std::min<uint32_t>(ringBlockSize, 2352 - 16));
                        } else if (sectorSize == 2048 && ringBlockSize >= 2048 + 8) {
                            std::memcpy(out, kForm1SubHeader, sizeof kForm1SubHeader);
                            std::memcpy(out + 8, in, 2048);
                        } else {
                            std::memcpy(out, in, std::min<uint32_t>(sectorSize, ringBlockSize));
                        }
                    }
                } else {
                    // Each sector padded (or cut) to the ring's block.
                    for (uint32_t i = 0; i < n; ++i)
                        std::memcpy(blocks.data() + size_t(i) * ringBlockSize, chunk + size_t(i) * sectorSize,
                                    std::min<uint32_t>(sectorSize, ringBlockSize));
                }
                chunk = blocks.data();
            }
            const uint32_t r = RingBufferPut(ring, chunk, n * ringBlockSize);
            if (r != ORV_OK) return r;
            done += n;
        }
        left -= want;
    }
    return ORV_OK;
}

}  // namespace orv
