// Builds the 32-bit SCSI_PASS_THROUGH record the engine sends, by explicit offsets.
#pragma once

#include <cstdint>
#include <vector>

namespace nxptest {

inline void PutLe32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t GetLe32(const uint8_t *p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Spt {
    std::vector<uint8_t> cdb;
    uint8_t data_in = 1;           // 0 out, 1 in, 2 unspecified
    uint32_t data_length = 0;
    uint32_t data_offset = 80;
    uint8_t sense_length = 32;
    uint32_t sense_offset = 48;
    uint16_t record_length = 44;
    uint32_t buffer_size = 0;      // 0: data offset + data length, at least 80
};

inline std::vector<uint8_t> BuildSpt(const Spt &s)
{
    // With the defaults and a data_length of 36 this gives 80 + 36 = 116 bytes. A nonzero
    // buffer_size is used as it stands and has to be at least 28, because the fixed fields are
    // written up to byte 27.
    uint32_t size = s.buffer_size ? s.buffer_size : s.data_offset + s.data_length;
    if (!s.buffer_size && size < 80)
        size = 80;
    std::vector<uint8_t> b(size, 0);
    b[0] = uint8_t(s.record_length);
    b[1] = uint8_t(s.record_length >> 8);
    b[6] = uint8_t(s.cdb.size());
    // The length byte states the full CDB size although the copy below stops at 16 bytes, so a
    // record can announce more than it holds.
    b[7] = s.sense_length;
    b[8] = s.data_in;
    PutLe32(b, 12, s.data_length);
    PutLe32(b, 16, 30);
    PutLe32(b, 20, s.data_offset);
    PutLe32(b, 24, s.sense_offset);
    for (size_t i = 0; i < s.cdb.size() && i < 16 && 28 + i < b.size(); i++)
        b[28 + i] = s.cdb[i];
    return b;
}

} // namespace nxptest
