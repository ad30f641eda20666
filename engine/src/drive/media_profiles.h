// Media bits, MMC profiles and book types.
#pragma once
#include <cstdint>

namespace orv {

uint32_t ProfileToMediaBit(uint16_t profile);
uint16_t MediaBitToProfile(uint32_t bits);
uint32_t BookTypeBits(uint16_t profile);
bool IsCdProfile(uint16_t profile);
bool IsWritableProfile(uint16_t profile);
bool IsOverwritableProfile(uint16_t profile);
bool IsDashFamilyMedium(uint16_t profile, uint8_t bookType);

}  // namespace orv
