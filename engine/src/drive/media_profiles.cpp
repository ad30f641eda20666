/*
 * Translates MMC profile numbers into media and book bits through two constant tables, and sorts
 * profiles into families by fixed lists. Every function is a pure lookup with no shared state, so
 * calls may come in any order. An unknown profile gives 0 or false instead of an error, so callers
 * must treat 0 as no match.
 */
#include "drive/media_profiles.h"

#include <initializer_list>

#include "orvantix.h"

namespace orv {
namespace {

struct ProfileBit {
    uint16_t profile;
    uint32_t bit;
};

// The DVD-R dual-layer profiles (15h, 16h) take the bits after DVD+R DL.
constexpr ProfileBit kProfileBits[] = {
    {0x08, ORV_MEDIA_CD_ROM},         {0x09, ORV_MEDIA_CD_R},
    {0x0A, ORV_MEDIA_CD_RW},          {0x10, ORV_MEDIA_DVD_ROM},
    {0x11, ORV_MEDIA_DVD_R},          {0x12, ORV_MEDIA_DVD_RAM},
    {0x13, ORV_MEDIA_DVD_RW_RO},      {0x14, ORV_MEDIA_DVD_RW_SEQ},
    {0x1A, ORV_MEDIA_DVD_PLUS_RW},    {0x1B, ORV_MEDIA_DVD_PLUS_R},
    {0x20, ORV_MEDIA_DDCD_ROM},       {0x21, ORV_MEDIA_DDCD_R},
    {0x22, ORV_MEDIA_DDCD_RW},        {0x2B, ORV_MEDIA_DVD_PLUS_R_DL},
    {0x15, ORV_MEDIA_DVD_R_DL_SEQ},   {0x16, ORV_MEDIA_DVD_R_DL_JUMP},
    {0x50, ORV_MEDIA_HD_DVD_ROM},     {0x51, ORV_MEDIA_HD_DVD_R},
    {0x52, ORV_MEDIA_HD_DVD_RAM},     {0x58, ORV_MEDIA_HD_DVD_R_DL},
};

// Has one row per book type, so DVD-RW appears only as 14h and BookTypeBits(0x13) gives 0. The
// rows match the profiles MmcGetBookTypeProfile can return.
constexpr ProfileBit kBookBits[] = {
    {0x10, ORV_BOOK_DVD_ROM},      {0x12, ORV_BOOK_DVD_RAM},
    {0x11, ORV_BOOK_DVD_R},        {0x14, ORV_BOOK_DVD_RW},
    {0x1A, ORV_BOOK_DVD_PLUS_RW},  {0x1B, ORV_BOOK_DVD_PLUS_R},
    {0x2B, ORV_BOOK_DVD_PLUS_R_DL}, {0x50, ORV_BOOK_HD_DVD_ROM},
    {0x51, ORV_BOOK_HD_DVD_R},     {0x52, ORV_BOOK_HD_DVD_RAM},
};

template <size_t N>
uint32_t BitOf(const ProfileBit (&table)[N], uint16_t profile)
{
    for (const ProfileBit& e : table)
        if (e.profile == profile) return e.bit;
    return 0;
}

bool OneOf(uint16_t profile, std::initializer_list<uint16_t> set)
{
    for (uint16_t p : set)
        if (p == profile) return true;
    return false;
}

}  // namespace

uint32_t ProfileToMediaBit(uint16_t profile) { return BitOf(kProfileBits, profile); }

uint16_t MediaBitToProfile(uint32_t bits)
{
    // Compares the whole word, so a mask with two media bits set matches no row and gives 0.
    for (const ProfileBit& e : kProfileBits)
        if (e.bit == bits) return e.profile;
    return 0;
}

uint32_t BookTypeBits(uint16_t profile) { return BitOf(kBookBits, profile); }

bool IsCdProfile(uint16_t profile) { return OneOf(profile, {0x08, 0x09, 0x0A}); }

bool IsWritableProfile(uint16_t profile)
{
    // DVD-RAM (12h) has a media bit but is not in this set, so it answers false.
    return OneOf(profile, {0x09, 0x0A, 0x11, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B, 0x2B, 0x51, 0x58});
}

bool IsOverwritableProfile(uint16_t profile) { return profile == 0x13 || profile == 0x1A; }

// bookType is the bare 4-bit code: 2, 3 and 6 are the ones MmcGetBookTypeProfile maps to 11h, 14h
// and 51h.
bool IsDashFamilyMedium(uint16_t profile, uint8_t bookType)
{
    if (OneOf(profile, {0x11, 0x13, 0x14, 0x15, 0x16, 0x51, 0x58})) return true;
    // Finalised -R/-RW and HD DVD-R discs that the drive reports as read-only.
    if (profile == 0x10) return bookType == 2 || bookType == 3 || bookType == 6;
    if (profile == 0x50) return bookType == 6;
    return false;
}

}  // namespace orv
