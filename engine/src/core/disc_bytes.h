// Byte-order helpers for on-disc structures, addressed by buffer and field offset: every field is
// put at its offset, never through a struct laid over the bytes. The byte work is byte_order.h's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace orv {
namespace discbytes {

inline void PutU8(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }
inline void PutLe16(uint8_t* p, size_t off, uint16_t v) { orv::PutLe16(p + off, v); }
inline void PutBe16(uint8_t* p, size_t off, uint16_t v) { orv::PutBe16(p + off, v); }
inline void PutLe32(uint8_t* p, size_t off, uint32_t v) { orv::PutLe32(p + off, v); }
inline void PutBe32(uint8_t* p, size_t off, uint32_t v) { orv::PutBe32(p + off, v); }
inline void PutLe64(uint8_t* p, size_t off, uint64_t v)
{
    orv::PutLe32(p + off, static_cast<uint32_t>(v));
    orv::PutLe32(p + off + 4, static_cast<uint32_t>(v >> 32));
}

// ISO9660 "both-byte order": little-endian copy, then big-endian copy.
inline void PutBoth16(uint8_t* p, size_t off, uint16_t v)
{
    PutLe16(p, off, v);
    PutBe16(p, off + 2, v);
}

inline void PutBoth32(uint8_t* p, size_t off, uint32_t v)
{
    PutLe32(p, off, v);
    PutBe32(p, off + 4, v);
}

inline uint16_t GetLe16(const uint8_t* p, size_t off) { return orv::GetLe16(p + off); }
inline uint16_t GetBe16(const uint8_t* p, size_t off) { return orv::GetBe16(p + off); }
inline uint32_t GetLe32(const uint8_t* p, size_t off) { return orv::GetLe32(p + off); }
inline uint32_t GetBe32(const uint8_t* p, size_t off) { return orv::GetBe32(p + off); }
inline uint64_t GetLe64(const uint8_t* p, size_t off)
{
    return uint64_t(orv::GetLe32(p + off)) | uint64_t(orv::GetLe32(p + off + 4)) << 32;
}

}  // namespace discbytes
}  // namespace orv
