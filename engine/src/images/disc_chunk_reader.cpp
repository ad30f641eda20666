/*
 * Turns a request for consecutive blocks of a track into drive reads and reports how many of the
 * sectors are good. Discs other than CD take one or two READ(10) calls, and a failure there is
 * final. A CD chunk is tried whole first and is repeated sector by sector when the failure may
 * just be the end of the track.
 */
#include "images/disc_chunk_reader.h"

#include <cstring>

#include "drive/mmc.h"

namespace orv {
namespace {

constexpr uint8_t kAnySector = 0;
constexpr uint8_t kNoSubChannel = 0;
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;

// Takes bits 16 to 19 of a positive result as the sense key, so 0x052100 gives 5. Zero or a
// negative result carries no sense and gives -1.
int SenseKey(long packed) { return packed > 0 ? static_cast<int>((packed >> 16) & 0x0F) : -1; }

}  // namespace

uint32_t DiscChunkReader::SectorSize() const { return cd && type == ORV_TRACK_MODE2 ? kRaw : kUser; }

uint32_t DiscChunkReader::Read(uint32_t lba, uint32_t count, uint8_t* out, uint32_t* good) const
{
    *good = 0;
    const uint32_t size = SectorSize();
    if (!cd) {
        uint32_t first = count, second = 0;
        // With the last jump address at 999, 16 blocks from 992 split into 8 up to block 999 and 8
        // that start at layer1Address. A chunk wholly behind the jump has first at 0 and skips the
        // first read.
        if (layerJumpStatus != 0 && uint64_t(lba) + count - 1 > lastLayerJump) {
            first = lba > lastLayerJump ? 0 : lastLayerJump - lba + 1;
            second = count - first;
        }
        if (first) {
            const unsigned long rc = MmcRead10(drive, lba, out, first * size, size);
            if (rc != ORV_OK) return rc;
        }
        if (second) {
            const uint32_t from = layer1Address + (lba + first - lastLayerJump - 1);
            const unsigned long rc = MmcRead10(drive, from, out + size_t(first) * size, second * size, size);
            if (rc != ORV_OK) return rc;
        }
        *good = count;
        return ORV_OK;
    }
    auto readCd = [&](uint32_t at, uint32_t n, uint8_t* to) {
        return type == ORV_TRACK_MODE2 ? MmcReadCdSense(drive, at, to, n * size, size, kAnySector, kNoSubChannel)
                                       : MmcRead10Sense(drive, at, to, n * size, size);
    };
    const long r = readCd(lba, count, out);
    if (r == 0) {
        *good = count;
        return ORV_OK;
    }
    // Only the end of a track-at-once track may fail; a hardware error (key 4) fails anywhere.
    const bool reachesEnd = uint64_t(lba) + count - 1 >= readableEnd;
    if (SenseKey(r) < 0 || SenseKey(r) == 4 || !reachesEnd) return ORV_ERR_COMMAND_FAILED;
    // The failed read may have left partial data, so the buffer is cleared before the retry.
    std::memset(out, 0, size_t(count) * size);
    for (uint32_t i = 0; i < count; ++i) {
        if (readCd(lba + i, 1, out + size_t(i) * size) != 0) {
            std::memset(out + size_t(i) * size, 0, size);
            break;
        }
        *good = i + 1;
    }
    return ORV_OK;
}

}  // namespace orv
