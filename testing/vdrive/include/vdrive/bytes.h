// Big- and little-endian field access over byte arrays, and CD address helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdrive {

inline void Put16BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Put24BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void Put32BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
inline uint32_t Get16BE(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t Get24BE(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Get32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline void Put16LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
inline uint32_t Get16LE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32LE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void Put64LE(uint8_t* p, uint64_t v) { Put32LE(p, uint32_t(v)); Put32LE(p + 4, uint32_t(v >> 32)); }
inline uint64_t Get64LE(const uint8_t* p) { return uint64_t(Get32LE(p)) | uint64_t(Get32LE(p + 4)) << 32; }

inline uint8_t ToBcd(uint32_t v) { return uint8_t((v / 10) % 10 << 4 | v % 10); }
inline uint32_t FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Minutes, seconds, frames of a CD address (75 frames a second).
struct Msf {
    uint8_t m = 0, s = 0, f = 0;
};
// An LBA as MMC gives it in MSF form: LBA + 150, with negative LBAs of the lead-in wrapping
// to the top of the 100-minute range.
inline Msf LbaToMsf(int32_t lba)
{
    int32_t v = lba + 150;
    if (v < 0)
        v += 450000;
    Msf m;
    m.m = uint8_t(v / 4500);
    m.s = uint8_t(v / 75 % 60);
    m.f = uint8_t(v % 75);
    return m;
}
inline int32_t MsfToLba(uint32_t m, uint32_t s, uint32_t f)
{
    int32_t v = int32_t((m * 60 + s) * 75 + f);
    return m >= 90 ? v - 450150 : v - 150;
}
// Plain frame count as a time (relative and absolute times of the Q subchannel).
inline Msf FramesToMsf(uint32_t frames)
{
    Msf m;
    m.m = uint8_t(frames / 4500);
    m.s = uint8_t(frames / 75 % 60);
    m.f = uint8_t(frames % 75);
    return m;
}

}  // namespace vdrive
