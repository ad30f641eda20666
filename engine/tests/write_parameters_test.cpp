// Write-parameter pages, cue sheets and the speed sort: byte tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/device_info.h"
#include "orvantix.h"
#include "recording/write_parameters.h"

namespace {

using orv::CopyCueTrack;
using orv::CueTrack;

// Checks the byte layouts that the recording code builds for a drive: write-parameter pages, cue
// sheets for new and copied discs, and the list of speeds. The page test runs a table of PageRow
// cases and compares the whole buffer with an expected one. The cue sheet tests pass each built
// sheet through Take, which copies and frees it, and compare 8-byte entries with lists made by
// Bytes. Times in these entries are minute, second and frame, with 75 frames to the second.
struct PageRow {
    const char* name;
    bool dvd;
    bool dualLayer;
    uint32_t writeType;
    uint32_t trackType;
    // Expected values of the page bytes at offsets 10, 11, 12 and 16, the ones that differ from
    // row to row.
    uint8_t b10, b11, b12, b16;
    uint32_t blockSize;
};

TEST(WriteParametersPage, EveryWriteTypeAndMedium)
{
    const PageRow rows[] = {
        {"cd audio wt1", false, false, 1, ORV_TRACK_AUDIO, 0x41, 0xC0, 0x00, 0x00, 2352},
        {"cd mode1 wt1", false, false, 1, ORV_TRACK_MODE1, 0x41, 0xC4, 0x08, 0x00, 2048},
        {"cd mode2 wt1", false, false, 1, ORV_TRACK_MODE2, 0x41, 0xC4, 0x0D, 0x20, 2336},
        {"cd audio wt2", false, false, 2, ORV_TRACK_AUDIO, 0x41, 0x00, 0x00, 0x00, 2352},
        {"cd mode1 wt2", false, false, 2, ORV_TRACK_MODE1, 0x41, 0x04, 0x08, 0x00, 2048},
        {"cd mode2 wt2", false, false, 2, ORV_TRACK_MODE2, 0x41, 0x04, 0x0D, 0x20, 2336},
        {"cd audio wt3", false, false, 3, ORV_TRACK_AUDIO, 0x42, 0x00, 0x00, 0x00, 2352},
        {"cd mode1 wt3", false, false, 3, ORV_TRACK_MODE1, 0x42, 0x04, 0x08, 0x00, 2048},
        {"cd mode2 wt3", false, false, 3, ORV_TRACK_MODE2, 0x42, 0x04, 0x0D, 0x20, 2336},
        {"dvd-r wt1", true, false, 1, 0, 0x40, 0xC5, 0x08, 0x00, 2048},
        {"dvd-r wt2", true, false, 2, 0, 0x40, 0x05, 0x08, 0x00, 2048},
        {"dvd-r wt3", true, false, 3, 0, 0x42, 0x05, 0x08, 0x00, 2048},
        {"dvd-r dl wt1", true, true, 1, 0, 0x44, 0xC5, 0x08, 0x00, 2048},
        {"dvd-r dl wt2", true, true, 2, 0, 0x44, 0x05, 0x08, 0x00, 2048},
        {"dvd-r dl wt3", true, true, 3, 0, 0x42, 0x05, 0x08, 0x00, 2048},
    };
    for (const PageRow& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t page[orv::kWriteParametersBytes];
        // The filler is not zero, so a byte that the builder forgets to write shows up as 0xEE
        // where the expected page has 0.
        std::memset(page, 0xEE, sizeof page);
        const uint32_t size = r.dvd ? orv::BuildDvdWriteParametersPage(page, r.writeType, r.dualLayer)
                                    : orv::BuildWriteParametersPage(page, r.writeType, r.trackType);
        EXPECT_EQ(size, r.blockSize);
        uint8_t expected[orv::kWriteParametersBytes] = {};
        // These bytes and 22 and 23 are the same in every row, for CD and DVD alike; what is not
        // set here has to be zero.
        expected[8] = 0x05;
        expected[9] = 0x32;
        expected[10] = r.b10;
        expected[11] = r.b11;
        expected[12] = r.b12;
        expected[16] = r.b16;
        expected[22] = 0x00;
        expected[23] = 0x96;
        for (size_t i = 0; i < sizeof page; ++i)
            EXPECT_EQ(page[i], expected[i]) << "byte " << i;
    }
}

TEST(WriteParametersPage, UnknownTypesGiveNoPage)
{
    uint8_t page[orv::kWriteParametersBytes];
    EXPECT_EQ(orv::BuildWriteParametersPage(page, 0, ORV_TRACK_MODE1), 0u);
    EXPECT_EQ(orv::BuildWriteParametersPage(page, 4, ORV_TRACK_MODE1), 0u);
    EXPECT_EQ(orv::BuildWriteParametersPage(page, 1, 4), 0u);
    EXPECT_EQ(orv::BuildDvdWriteParametersPage(page, 5, false), 0u);
    // The page is not initialised in this test, so the zeros must come from the refused calls: a
    // builder clears the buffer even when it returns 0.
    for (uint8_t b : page)
        EXPECT_EQ(b, 0);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

// Takes over the sheet: the bytes are copied out before FreeCueSheet releases it, so the caller
// must not use cue afterwards.
std::vector<uint8_t> Take(uint8_t* cue, uint32_t bytes)
{
    std::vector<uint8_t> out(cue, cue + bytes);
    EXPECT_EQ(orv::FreeCueSheet(cue), ORV_OK);
    return out;
}

TEST(CueSheet, SingleModeOneTrack)
{
    const CueTrack track{ORV_TRACK_MODE1, 1, 1000};
    uint32_t bytes = 0;
    uint8_t* cue = orv::BuildCueSheet(0, &track, 1, false, &bytes);
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(bytes, 32u);
    // Four entries of 8 bytes: lead-in, INDEX 0, INDEX 1 and lead-out. INDEX 1 lies 150 blocks in,
    // at 0:02:00. The lead-out follows at 1000 + 150 = 1150 blocks, which is 15 seconds (1125) and
    // 25 frames, hence 0x0F, 0x19.
    EXPECT_EQ(Take(cue, bytes), Bytes({0x41, 0x00, 0x00, 0x14, 0, 0x00, 0x00, 0x00,
                                       0x41, 0x01, 0x00, 0x10, 0, 0x00, 0x00, 0x00,
                                       0x41, 0x01, 0x01, 0x10, 0, 0x00, 0x02, 0x00,
                                       0x41, 0xAA, 0x01, 0x14, 0, 0x00, 0x0F, 0x19}));
}

TEST(CueSheet, AudioWithCdTextAndMixedModes)
{
    const CueTrack audio[] = {{ORV_TRACK_AUDIO, 1, 4500}, {ORV_TRACK_AUDIO, 2, 75}};
    uint32_t bytes = 0;
    // The size is a literal because bytes is written by the call in the first argument, and the
    // order in which arguments are evaluated is not fixed. The count is checked on the next line.
    std::vector<uint8_t> a = Take(orv::BuildCueSheet(0, audio, 2, true, &bytes), 40);
    ASSERT_EQ(bytes, 40u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 4), Bytes({0x01, 0x00, 0x00, 0x41}));
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 16, a.begin() + 24), Bytes({0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}));
    // Track 2 begins after the 4500 blocks of track 1 plus 150: 4650 / 75 = 62 seconds, so
    // 1:02:00.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 24, a.begin() + 32), Bytes({0x01, 0x02, 0x01, 0x00, 0, 1, 2, 0}));
    // Lead-out after 4575 + 150 blocks: 01:03:00; never the CD-Text form.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 32, a.end()), Bytes({0x01, 0xAA, 0x01, 0x01, 0, 1, 3, 0}));

    // A Mode 2 first track decides the data form of every data track; the last (audio) track
    // decides the lead-in and lead-out.
    const CueTrack mixed[] = {{ORV_TRACK_MODE2, 1, 300}, {ORV_TRACK_AUDIO, 2, 300}};
    std::vector<uint8_t> m = Take(orv::BuildCueSheet(0, mixed, 2, false, &bytes), 40);
    EXPECT_EQ(m[0], 0x01);
    EXPECT_EQ(m[3], 0x01);
    // Indexes are written as entry start plus field: 8 is track 1 INDEX 0, 16 its INDEX 1, and 24
    // is track 2 INDEX 1.
    EXPECT_EQ(m[8 + 3], 0x20);
    EXPECT_EQ(m[16 + 0], 0x41);
    EXPECT_EQ(m[16 + 3], 0x20);
    EXPECT_EQ(m[24 + 0], 0x01);
    EXPECT_EQ(m[24 + 3], 0x00);
}

TEST(CueSheet, RefusesBadLists)
{
    const CueTrack t{ORV_TRACK_MODE1, 1, 10};
    // Starts at a value other than 0, so the check below proves that a refusal resets the count.
    uint32_t bytes = 7;
    EXPECT_EQ(orv::BuildCueSheet(0, &t, 0, false, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(orv::BuildCueSheet(0, nullptr, 1, false, &bytes), nullptr);
    // One more than the 99 tracks that a CD can number.
    std::vector<CueTrack> many(100, t);
    EXPECT_EQ(orv::BuildCueSheet(0, many.data(), 100, false, &bytes), nullptr);
    const CueTrack bad{9, 1, 10};
    EXPECT_EQ(orv::BuildCueSheet(0, &bad, 1, false, &bytes), nullptr);
}

TEST(CopyCueSheet, SessionsAndGaps)
{
    uint32_t bytes = 0;
    // Session 2 of a copied disc: INDEX 0 at the track's start, INDEX 1 150 blocks later.
    const CopyCueTrack second{ORV_TRACK_MODE1, 2, 11400, 1000};
    std::vector<uint8_t> s = Take(orv::BuildCopyCueSheet(&second, 1, false, &bytes, 2), 32);
    ASSERT_EQ(bytes, 32u);
    // The start counts without the 150 blocks here: 11400 / 75 = 152 seconds, so 2:32:00. INDEX 1
    // at 11550 is 2:34:00, and the lead-out at 11400 + 1000 + 150 = 12550 is 2:47:25.
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 8, s.begin() + 16), Bytes({0x41, 2, 0, 0x10, 0, 2, 32, 0}));
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 16, s.begin() + 24), Bytes({0x41, 2, 1, 0x10, 0, 2, 34, 0}));
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 24, s.end()), Bytes({0x41, 0xAA, 1, 0x14, 0, 2, 47, 25}));

    // Session 1, the second track directly after the first: no INDEX 0 of its own.
    const CopyCueTrack tracks[] = {{ORV_TRACK_AUDIO, 1, 0, 4500}, {ORV_TRACK_AUDIO, 2, 4500, 750}};
    std::vector<uint8_t> a = Take(orv::BuildCopyCueSheet(tracks, 2, false, &bytes, 1), 40);
    ASSERT_EQ(bytes, 40u);  // lead-in, 1/0, 1/1, 2/1, lead-out
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 8, a.begin() + 16), Bytes({0x01, 1, 0, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 16, a.begin() + 24), Bytes({0x01, 1, 1, 0x00, 0, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 24, a.begin() + 32), Bytes({0x01, 2, 1, 0x00, 0, 1, 2, 0}));
    // The last track ends at 4500 + 750 = 5250; with 150 added that is 5400 blocks, or 1:12:00.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 32, a.end()), Bytes({0x01, 0xAA, 1, 0x01, 0, 1, 12, 0}));

    // A gap between two tracks gets an INDEX 0 entry at the end of the previous track.
    const CopyCueTrack gap[] = {{ORV_TRACK_AUDIO, 1, 0, 4500}, {ORV_TRACK_AUDIO, 2, 4650, 750}};
    std::vector<uint8_t> g = Take(orv::BuildCopyCueSheet(gap, 2, false, &bytes, 1), 48);
    ASSERT_EQ(bytes, 48u);
    // Track 1 ends at 4500, so INDEX 0 of track 2 is at 4650 (1:02:00). The track starts at 4650,
    // which puts its INDEX 1 at 4800 (1:04:00). The extra entry makes the sheet 48 bytes, not 40.
    EXPECT_EQ(std::vector<uint8_t>(g.begin() + 24, g.begin() + 32), Bytes({0x01, 2, 0, 0x00, 0, 1, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(g.begin() + 32, g.begin() + 40), Bytes({0x01, 2, 1, 0x00, 0, 1, 4, 0}));
}

TEST(SortSpeeds, DistinctValuesDescending)
{
    struct Row {
        const char* name;
        std::vector<uint32_t> in, out;
    } rows[] = {
        {"duplicate", {8467, 5540, 8467, 2770}, {8467, 5540, 2770}},
        {"ascending", {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
        {"all equal", {7, 7, 7}, {7}},
        {"duplicates at the end", {3, 1, 2, 1, 3}, {3, 2, 1}},
        {"empty", {}, {}},
    };
    // The rows are not const because the sort works in place on r.in.
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t n = orv::SortSpeedsDescending(r.in.data(), uint32_t(r.in.size()));
        // Only the first n values count as the result; what the sort leaves behind them is not
        // checked.
        EXPECT_EQ(std::vector<uint32_t>(r.in.begin(), r.in.begin() + n), r.out);
    }
}

}  // namespace
