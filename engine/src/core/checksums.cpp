/*
 * Computes two additive checksums over fixed-size headers and a CRC-32 over any byte range. The
 * CRC takes one table lookup per byte, from a table built at compile time, so the functions share
 * no mutable state.
 */
#include "core/checksums.h"

#include <array>

namespace orv {
namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

uint8_t UdfTagChecksum(const uint8_t tag[16])
{
    uint8_t sum = 0;
    // Byte 4 is where a UDF tag stores this very checksum, so the result is the same before and
    // after it is filled in.
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
    return sum;
}

uint16_t UdfEaHeaderChecksum(const uint8_t header[48])
{
    uint16_t sum = 0;
    for (int i = 0; i < 48; ++i) sum = static_cast<uint16_t>(sum + header[i]);
    return sum;
}

uint32_t Crc32(const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    while (length--) crc = kCrc32Table[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

}  // namespace orv
