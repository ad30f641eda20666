/*
 * Checks the lookups that turn an MMC profile number into a media bit, back again, and into a book
 * type bit, plus the yes/no questions asked of a profile. The lookup tests walk local tables of
 * expected answers and put the row in the trace, so a failure shows which medium broke. The
 * predicate test runs through the values 00h to FFh instead. Zero is the expected answer where a
 * lookup has no match. The tests share only constant data and can run in any order.
 */
#include "drive/media_profiles.h"

#include <gtest/gtest.h>

#include "orvantix.h"

namespace orv {
namespace {

struct ProfileRow {
    const char* name;
    uint16_t profile;
    uint32_t bit;
};

// The bits follow the order of the rows, not of the profile numbers: 2Bh has bit 2000h, while the
// lower profile 15h has 4000h.
const ProfileRow kProfiles[] = {
    {"CD-ROM", 0x08, 0x1},        {"CD-R", 0x09, 0x2},          {"CD-RW", 0x0A, 0x4},
    {"DVD-ROM", 0x10, 0x8},       {"DVD-R", 0x11, 0x10},        {"DVD-RAM", 0x12, 0x20},
    {"DVD-RW RO", 0x13, 0x40},    {"DVD-RW seq", 0x14, 0x80},   {"DVD+RW", 0x1A, 0x100},
    {"DVD+R", 0x1B, 0x200},       {"DDCD-ROM", 0x20, 0x400},    {"DDCD-R", 0x21, 0x800},
    {"DDCD-RW", 0x22, 0x1000},    {"DVD+R DL", 0x2B, 0x2000},   {"DVD-R DL seq", 0x15, 0x4000},
    {"DVD-R DL jump", 0x16, 0x8000}, {"HD DVD-ROM", 0x50, 0x10000}, {"HD DVD-R", 0x51, 0x20000},
    {"HD DVD-RAM", 0x52, 0x40000}, {"HD DVD-R DL", 0x58, 0x80000},
};

TEST(MediaProfiles, EveryProfileMapsToItsBitAndBack)
{
    uint32_t seen = 0;
    for (const ProfileRow& row : kProfiles) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProfileToMediaBit(row.profile), row.bit);
        EXPECT_EQ(MediaBitToProfile(row.bit), row.profile);
        EXPECT_EQ(seen & row.bit, 0u) << "bit used twice";
        seen |= row.bit;
    }
    // Twenty rows with one distinct bit each fill bits 0 to 19, so a dropped row would leave a gap
    // here.
    EXPECT_EQ(seen, 0xFFFFFu);
}

TEST(MediaProfiles, UnknownProfilesAndBitSetsGiveZero)
{
    const struct {
        const char* name;
        uint16_t profile;
    } unknown[] = {{"no medium", 0x00}, {"BD-ROM", 0x40}, {"removable disk", 0x02}, {"MO", 0x03},
                   {"BD-R", 0x41}, {"HD DVD-RW", 0x53}};
    for (const auto& row : unknown) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProfileToMediaBit(row.profile), 0u);
    }
    // 3h joins the bits of CD-ROM and CD-R, each valid alone, and still has to give 0. 100000h is
    // the first bit past the last known one, 80000h.
    const struct {
        const char* name;
        uint32_t bits;
    } sets[] = {{"none", 0}, {"two bits", 0x3}, {"above the table", 0x100000}, {"high bits", 0x200000}};
    for (const auto& row : sets) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MediaBitToProfile(row.bits), 0u);
    }
}

TEST(MediaProfiles, BookTypeBitsByProfile)
{
    const struct {
        uint16_t profile;
        uint32_t bit;
    } rows[] = {{0x10, ORV_BOOK_DVD_ROM},      {0x12, ORV_BOOK_DVD_RAM},   {0x11, ORV_BOOK_DVD_R},
                {0x14, ORV_BOOK_DVD_RW},       {0x1A, ORV_BOOK_DVD_PLUS_RW}, {0x1B, ORV_BOOK_DVD_PLUS_R},
                {0x2B, ORV_BOOK_DVD_PLUS_R_DL}, {0x50, ORV_BOOK_HD_DVD_ROM}, {0x51, ORV_BOOK_HD_DVD_R},
                {0x52, ORV_BOOK_HD_DVD_RAM},
                // A restricted-overwrite DVD-RW has no bit of its own: its book type maps to 14h.
                {0x13, 0},                     {0x09, 0},                  {0x00, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.profile);
        EXPECT_EQ(BookTypeBits(row.profile), row.bit);
    }
}

TEST(MediaProfiles, Predicates)
{
    // Trying the whole range catches a predicate that says yes to one profile too many. The lists
    // leave out 12h and 52h, so neither RAM profile may count as overwritable or writable.
    for (unsigned p = 0; p <= 0xFF; ++p) {
        SCOPED_TRACE(p);
        const uint16_t profile = static_cast<uint16_t>(p);
        EXPECT_EQ(IsCdProfile(profile), p == 0x08 || p == 0x09 || p == 0x0A);
        EXPECT_EQ(IsOverwritableProfile(profile), p == 0x13 || p == 0x1A);
        const bool writable = p == 0x09 || p == 0x0A || p == 0x11 || p == 0x13 || p == 0x14 || p == 0x15 ||
                              p == 0x16 || p == 0x1A || p == 0x1B || p == 0x2B || p == 0x51 || p == 0x58;
        EXPECT_EQ(IsWritableProfile(profile), writable);
    }
}

// For 10h and 50h the book type decides: 10h with book 2 is a finalised DVD-R and counts as dash,
// with book 0 it does not. For the recordable rows the profile settles it: book 9 gives true with
// 14h and false with 1Ah.
TEST(MediaProfiles, DashFamilyDependsOnBookTypeForRomProfiles)
{
    const struct {
        const char* name;
        uint16_t profile;
        uint8_t book;
        bool dash;
    } rows[] = {
        {"DVD-R", 0x11, 0, true},          {"DVD-RW seq", 0x14, 9, true},
        {"DVD-R DL jump", 0x16, 0, true},  {"HD DVD-R DL", 0x58, 0, true},
        {"finalised DVD-R", 0x10, 2, true}, {"finalised DVD-RW", 0x10, 3, true},
        {"DVD-ROM HD-R book", 0x10, 6, true}, {"pressed DVD-ROM", 0x10, 0, false},
        {"DVD+R as ROM", 0x10, 0x0A, false}, {"HD DVD-ROM of HD DVD-R", 0x50, 6, true},
        {"pressed HD DVD-ROM", 0x50, 4, false}, {"DVD+RW", 0x1A, 9, false},
        {"CD-R", 0x09, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsDashFamilyMedium(row.profile, row.book), row.dash);
    }
}

}  // namespace
}  // namespace orv
