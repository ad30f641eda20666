#include "core/checksums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orv {
namespace {

struct CrcRow {
    const char* name;
    const char* data;
    uint16_t crc16;
    uint32_t crc32;
};

// Reference values: CRC-16/XMODEM (poly 1021h, init 0) and the standard reflected CRC-32.
const CrcRow kCrcRows[] = {
    {"empty", "", 0x0000, 0x00000000},
    {"abc", "abc", 0x9DD6, 0x352441C2},
    {"check string", "123456789", 0x31C3, 0xCBF43926},
    {"single A", "A", 0x58E5, 0xD3D99E8B},
};

TEST(Checksums, Crc16AndCrc32Vectors)
{
    for (const CrcRow& row : kCrcRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Crc16Ccitt(row.data, std::strlen(row.data)), row.crc16);
        EXPECT_EQ(Crc32(row.data, std::strlen(row.data)), row.crc32);
    }
}

// An anchor volume descriptor pointer (ECMA-167 3/10.2) at block 256 of a UDF 1.02 volume:
// main sequence at 32 (16 blocks), reserve at 48 (16 blocks). Tag CRC and checksum were computed
// with an independent implementation (Python's binascii.crc_hqx(data, 0)).
TEST(Checksums, UdfAnchorDescriptorTag)
{
    std::vector<uint8_t> avdp(512, 0);
    auto put16 = [&](size_t off, uint16_t v) { avdp[off] = v & 0xFF; avdp[off + 1] = v >> 8; };
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) avdp[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put16(0, 2);         // tag identifier: anchor
    put16(2, 2);         // descriptor version
    put16(6, 1);         // tag serial number
    put32(12, 256);      // tag location
    put32(16, 16 * 2048);
    put32(20, 32);
    put32(24, 16 * 2048);
    put32(28, 48);
    const uint16_t crcLength = 512 - 16;
    put16(10, crcLength);
    const uint16_t crc = Crc16Ccitt(avdp.data() + 16, crcLength);
    EXPECT_EQ(crc, 0xD701);
    put16(8, crc);
    const uint8_t sum = UdfTagChecksum(avdp.data());
    EXPECT_EQ(sum, 0xCF);
    avdp[4] = sum;
    // The checksum ignores byte 4, so a tag that already carries it gives the same value again.
    EXPECT_EQ(UdfTagChecksum(avdp.data()), sum);
}

TEST(Checksums, UdfEaHeaderChecksumIsAByteSumKeptTo16Bits)
{
    uint8_t header[48];
    std::memset(header, 0xFF, sizeof header);
    EXPECT_EQ(UdfEaHeaderChecksum(header), static_cast<uint16_t>(48 * 0xFF));
    std::memset(header, 0, sizeof header);
    header[0] = 1;
    header[47] = 2;
    EXPECT_EQ(UdfEaHeaderChecksum(header), 3);
}

}  // namespace
}  // namespace orv
