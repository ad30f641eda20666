// Byte-order helpers for on-disc structures: every field is put at its offset, never through a
// struct laid over the bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {
namespace discbytes {

inline void PutU8(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }

inline void PutLe16(uint8_t* p, size_t off, uint16_t v)
{
    // Low byte first: 0x1234 is stored as 34 12. These helpers don't check bounds, so the caller
    // must have room for the full width at off.
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutBe16(uint8_t* p, size_t off, uint16_t v)
{
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}

inline void PutLe32(uint8_t* p, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutBe32(uint8_t* p, size_t off, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

inline void PutLe64(uint8_t* p, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ISO9660 "both-byte order": little-endian copy, then big-endian copy.
inline void PutBoth16(uint8_t* p, size_t off, uint16_t v)
{
    PutLe16(p, off, v);
    PutBe16(p, off + 2, v);
}

// Fills eight bytes from off: the value 1 becomes 01 00 00 00 00 00 00 01.
inline void PutBoth32(uint8_t* p, size_t off, uint32_t v)
{
    PutLe32(p, off, v);
    PutBe32(p, off + 4, v);
}

inline uint16_t GetLe16(const uint8_t* p, size_t off)
{
    // The bytes are widened to int before the shift, so the high byte is not lost.
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

inline uint16_t GetBe16(const uint8_t* p, size_t off)
{
    return static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
}

inline uint32_t GetLe32(const uint8_t* p, size_t off)
{
    uint32_t v = 0;
    // Starts at the highest byte, which lies last, and shifts it up as the lower ones follow.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[off + i];
    return v;
}

inline uint32_t GetBe32(const uint8_t* p, size_t off)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | p[off + i];
    return v;
}

inline uint64_t GetLe64(const uint8_t* p, size_t off)
{
    uint64_t v = 0;
    // v is 64 bits wide, so all eight shifted bytes fit.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[off + i];
    return v;
}

}  // namespace discbytes
}  // namespace orv
