// Big- and little-endian field access over byte arrays; drive data is big-endian on the wire.
#pragma once
#include <cstdint>

namespace orv {

inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBe24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t GetBe64(const uint8_t* p) { return uint64_t(GetBe32(p)) << 32 | GetBe32(p + 4); }

inline void PutBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBe24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void PutBe64(uint8_t* p, uint64_t v) { PutBe32(p, uint32_t(v >> 32)); PutBe32(p + 4, uint32_t(v)); }

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Host order of a big-endian field, rewritten in place (the builders hand such fields to callers).
inline void SwapBe16InPlace(uint8_t* p) { uint16_t v = GetBe16(p); PutLe16(p, v); }
inline void SwapBe32InPlace(uint8_t* p) { uint32_t v = GetBe32(p); PutLe32(p, v); }
inline void SwapBe64InPlace(uint8_t* p)
{
    uint64_t v = GetBe64(p);
    PutLe32(p, uint32_t(v)); PutLe32(p + 4, uint32_t(v >> 32));
}
// The reverse: a host-order (little-endian) field to big-endian, in place.
inline void HostToBe16InPlace(uint8_t* p) { uint16_t v = GetLe16(p); PutBe16(p, v); }
inline void HostToBe32InPlace(uint8_t* p) { uint32_t v = GetLe32(p); PutBe32(p, v); }

}  // namespace orv
