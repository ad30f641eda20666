/*
 * Checks the bytes of UDF volume and file structures for revisions 1.02 and 2.50 against fixed
 * offsets, literal values and sizes worked out by hand. Buffers are usually filled with 0xEE
 * before a writer runs, so a byte it leaves untouched shows up where zero is expected. The
 * expected tags, identifiers and volume values come from a few shared helpers, with a fixed time
 * so that results do not depend on the clock. The checks move from single tags and strings to
 * whole descriptors, then file entries, and last a small folder tree written as one area, where
 * block positions and unique IDs must agree with each other.
 */
#include "filesystems/udf_structures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/disc_bytes.h"
#include "disc_test_util.h"

namespace orv {
namespace {
using namespace discbytes;
using namespace disctest;

// Copies the range into a string with an explicit length, so embedded zero bytes take part in the
// comparison. There is no bounds check: the caller keeps off + n inside the buffer.
std::string Bytes(const uint8_t* p, size_t off, size_t n) { return std::string(reinterpret_cast<const char*>(p + off), n); }

// Builds the expected 32-byte entity identifier: a zero flags byte, the name from byte 1 and the
// suffix from byte 24. A name may have at most 23 characters before it runs into the suffix; "*UDF
// Metadata Partition" has exactly 23. The suffix has room for 8 bytes, and the unused ones stay
// zero.
std::string Regid(const char* id, std::initializer_list<uint8_t> suffix)
{
    std::string r(32, '\0');
    std::memcpy(&r[1], id, std::strlen(id));
    size_t i = 24;
    for (uint8_t b : suffix) r[i++] = static_cast<char>(b);
    return r;
}

const std::string kImplId = Regid("*ORVANTIX02000001", {1});
// A 64-byte character set field: one type byte of 0, the 23-character name and 40 zeros. The
// std::string(1, '\0') is needed because a leading zero inside a literal would end the string at
// once.
const std::string kCharspec = std::string(1, '\0') + "OSTA Compressed Unicode" + std::string(40, '\0');

// Checks the 16-byte descriptor tag. The CRC length is compared with a literal, but the CRC value
// in bytes 8 and 9 is not looked at here; the anchor test pins one by value. The checksum in byte
// 4 is recomputed with the library's own UdfTagChecksum, so it shows consistency with that
// function, and again the anchor test supplies the outside value.
void ExpectTag(const uint8_t* d, uint16_t id, uint16_t version, uint16_t crcLength, uint32_t location)
{
    EXPECT_EQ(GetLe16(d, 0), id);
    EXPECT_EQ(GetLe16(d, 2), version);
    EXPECT_EQ(d[5], 0);
    EXPECT_EQ(GetLe16(d, 6), 1);
    EXPECT_EQ(GetLe16(d, 10), crcLength);
    EXPECT_EQ(GetLe32(d, 12), location);
    EXPECT_EQ(d[4], UdfTagChecksum(d));
}

// Supplies the same volume values to each descriptor test, varying just the revision and the
// label.
UdfVolumeValues Volume(UdfRevision r, const wchar_t* label)
{
    UdfVolumeValues v;
    v.revision = r;
    v.label = label;
    v.now = UdfTimestampFromLocalTime(MakeSystemTime(2026, 12, 16, 22, 30, 15, 123), Locale932());
    // The two halves are chosen to be easy to tell apart in hexadecimal. The primary descriptor
    // test expects them in the volume set identifier with the low half first: 89ABCDEF, then
    // 01DB1234.
    v.nowFileTime.dwLowDateTime = 0x89ABCDEF;
    v.nowFileTime.dwHighDateTime = 0x01DB1234;
    return v;
}

// ---- Tags, strings, timestamps -----------------------------------------------------------

TEST(UdfBasics, AnchorTagMatchesIndependentVector)
{
    // CRC and checksum of this anchor were computed with Python's binascii.crc_hqx(data, 0).
    std::vector<uint8_t> b(2048, 0xEE);
    // 256 is the anchor's own block, and 32 and 48 are the starts of the main and reserve
    // descriptor sequences. Both extents are expected to be 32768 bytes long, that is 16 blocks of
    // 2048.
    ASSERT_EQ(WriteUdfAvdp(b.data(), 256, UdfRevision::v102, 32, 48), 1);
    EXPECT_EQ(GetLe16(b.data(), 8), 0xD701);
    EXPECT_EQ(b[4], 0xCF);
    // A CRC length of 496 is the 512-byte descriptor without its 16-byte tag. The same number
    // recurs below for the other descriptors of full size.
    ExpectTag(b.data(), 2, 2, 496, 256);
    EXPECT_EQ(GetLe32(b.data(), 16), 32768u);
    EXPECT_EQ(GetLe32(b.data(), 20), 32u);
    EXPECT_EQ(GetLe32(b.data(), 24), 32768u);
    EXPECT_EQ(GetLe32(b.data(), 28), 48u);
    for (size_t i = 32; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
    // A null buffer must give 0, where a successful write gives 1.
    EXPECT_EQ(WriteUdfAvdp(nullptr, 256, UdfRevision::v102, 32, 48), 0);
}

TEST(UdfBasics, CompressedUnicode)
{
    const struct { const char* name; std::wstring text; size_t field; std::string expect; uint8_t length; } rows[] = {
        {"ascii label", L"Backup", 32, std::string("\x08") + "Backup", 7},
        {"empty label", L"", 32, std::string("\x08\x00", 2), 2},
        {"japanese label", L"A\u65E5", 32, std::string("\x10\x00\x41\x65\xE5", 5), 5},
        {"latin-1 letter is 16-bit", L"\u00E9", 32, std::string("\x10\x00\xE9", 3), 3},
        {"8-bit cut to 31 bytes", std::wstring(40, L'x'), 32, "\x08" + std::string(30, 'x'), 31},
        {"16-bit cut to whole characters", std::wstring(20, L'\u65E5'), 32,
         "\x10" + std::string(30, '\0'), 31},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> f(row.field, 0xEE);
        PutDstring(f.data(), f.size(), row.text);
        EXPECT_EQ(f.back(), row.length);
        // The expected text of this row is just a placeholder of zeros, so its characters are
        // checked here instead: 15 big-endian units at offsets 1, 3 and so on up to 29.
        if (row.name == std::string("16-bit cut to whole characters")) {
            EXPECT_EQ(f[0], 16);
            for (size_t i = 1; i + 1 < row.length; i += 2) EXPECT_EQ(GetBe16(f.data(), i), 0x65E5);
        } else {
            EXPECT_EQ(Bytes(f.data(), 0, row.expect.size()), row.expect);
        }
        // The gap between the text and the length byte must be cleared, not left at 0xEE.
        for (size_t i = row.length; i + 1 < f.size(); ++i) EXPECT_EQ(f[i], 0) << i;
    }
    uint8_t out[8];
    // The bare compressor returns no bytes for an empty string, while PutDstring above writes an
    // ID and one zero byte with length 2. File identifiers depend on the first behaviour: the
    // parent entry has a name length of 0.
    EXPECT_EQ(CompressCs0(out, sizeof out, L""), 0u);
}

TEST(UdfBasics, TimestampsInTwoZones)
{
    const SYSTEMTIME now = MakeSystemTime(2026, 12, 16, 22, 30, 15, 123);
    // The top four bits hold type 1, local time, and the low twelve the offset from UTC in minutes
    // as a signed number. For UTC-5, -300 & 0xFFF is 0xED4, which gives 0x1ED4. In the last row
    // the locale's flag is false, so its 120 minutes must be ignored and the zone stays 0.
    const struct { const char* name; DiscLocale loc; uint16_t typeAndZone; } rows[] = {
        {"UTC+9", Locale932(), 0x1000 | 540},
        {"UTC-5", LocaleNewYork(), 0x1000 | (static_cast<uint16_t>(-300) & 0xFFF)},
        {"unknown zone", DiscLocale{1252, false, 120}, 0x1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const UdfTimestamp t = UdfTimestampFromLocalTime(now, row.loc);
        EXPECT_EQ(GetLe16(t.bytes, 0), row.typeAndZone);
        EXPECT_EQ(GetLe16(t.bytes, 2), 2026);
        // Month, day, hour, minute and second, then the fraction in three base-100 parts: 123 ms
        // is 12 hundredths of a second, 30 units of 100 microseconds and 0 microseconds.
        const uint8_t rest[] = {12, 16, 22, 30, 15, 12, 30, 0};
        EXPECT_EQ(0, std::memcmp(t.bytes + 4, rest, 8));
    }
    // Repeats the negative zone as a literal, so the check does not rest on the same masking
    // expression as the table.
    EXPECT_EQ(GetLe16(UdfTimestampFromLocalTime(now, LocaleNewYork()).bytes, 0), 0x1ED4);

    // A file time: local, even seconds, no fractions; and back to the same UTC instant.
    const FILETIME ft = FileTimeUtc(2026, 3, 1, 2, 30, 8, 500);
    const UdfTimestamp tokyo = UdfTimestampFromFileTime(ft, Locale932());
    const uint8_t tokyoFields[] = {3, 1, 11, 30, 8, 0, 0, 0};
    EXPECT_EQ(GetLe16(tokyo.bytes, 2), 2026);
    EXPECT_EQ(0, std::memcmp(tokyo.bytes + 4, tokyoFields, 8));
    const UdfTimestamp ny = UdfTimestampFromFileTime(ft, LocaleNewYork());
    const uint8_t nyFields[] = {2, 28, 21, 30, 8, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(ny.bytes + 4, nyFields, 8));
    // The way back needs the same locale, and it returns the instant without the 500 ms that were
    // dropped on writing.
    const FILETIME back = FileTimeFromUdfTimestamp(ny.bytes, LocaleNewYork());
    EXPECT_EQ(back.dwLowDateTime, FileTimeUtc(2026, 3, 1, 2, 30, 8).dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, FileTimeUtc(2026, 3, 1, 2, 30, 8).dwHighDateTime);
}

// ---- Volume structures --------------------------------------------------------------------

TEST(UdfVolume, RecognitionSequence)
{
    // Three blocks are written, and the middle identifier is what tells the revisions apart: NSR02
    // for 1.02 and NSR03 for 2.50. Each block starts with a zero type byte, five identifier
    // characters and version 1, and the rest of it is zero.
    for (UdfRevision r : {UdfRevision::v102, UdfRevision::v250}) {
        std::vector<uint8_t> b(3 * 2048, 0xEE);
        ASSERT_EQ(WriteUdfVrs(b.data(), r), 1);
        const char* nsr = r == UdfRevision::v250 ? "NSR03" : "NSR02";
        const char* ids[] = {"BEA01", nsr, "TEA01"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_EQ(Bytes(b.data(), i * 2048, 7), std::string(1, '\0') + ids[i] + "\x01");
            for (size_t k = 7; k < 2048; ++k) ASSERT_EQ(b[i * 2048 + k], 0);
        }
    }
}

TEST(UdfVolume, PrimaryImplementationUseAndPartitionDescriptors)
{
    const UdfVolumeValues v = Volume(UdfRevision::v102, L"Backup");
    std::vector<uint8_t> b(2048, 0xEE);
    ASSERT_EQ(WriteUdfPvd(b.data(), 32, v), 1);
    // The tag version follows the revision: 2 for 1.02 and 3 for 2.50.
    ExpectTag(b.data(), 1, 2, 496, 32);
    EXPECT_EQ(GetLe32(b.data(), 16), 0u);
    EXPECT_EQ(GetLe32(b.data(), 20), 0u);
    EXPECT_EQ(Bytes(b.data(), 24, 7), "\x08" "Backup");
    // The label field covers bytes 24 to 55, so its length byte is the last one: the ID plus six
    // letters is 7.
    EXPECT_EQ(b[55], 7);
    EXPECT_EQ(GetLe16(b.data(), 56), 1);
    EXPECT_EQ(GetLe16(b.data(), 58), 1);
    EXPECT_EQ(GetLe16(b.data(), 60), 2);
    EXPECT_EQ(GetLe16(b.data(), 62), 2);
    EXPECT_EQ(GetLe32(b.data(), 64), 1u);
    EXPECT_EQ(GetLe32(b.data(), 68), 1u);
    // The volume set identifier joins 16 hex digits of the file time with a fixed word. With the
    // ID byte that is 1 + 16 + 7 = 24, the length stored at the end of the 128-byte field in byte
    // 199.
    EXPECT_EQ(Bytes(b.data(), 72, 24), "\x08" "89ABCDEF01DB1234VORANTE");
    EXPECT_EQ(b[199], 24);
    EXPECT_EQ(Bytes(b.data(), 200, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 264, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 328, 16), std::string(16, '\0'));
    EXPECT_EQ(Bytes(b.data(), 344, 32), kImplId);
    EXPECT_EQ(0, std::memcmp(b.data() + 376, v.now.bytes, 12));
    EXPECT_EQ(Bytes(b.data(), 388, 32), kImplId);
    for (size_t i = 420; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    const UdfVolumeValues empty = Volume(UdfRevision::v102, L"");
    // Written over the previous descriptor, so leftovers of "Backup" are in the buffer. An empty
    // label must still give ID 8 and a length of 2.
    WriteUdfPvd(b.data(), 32, empty);
    EXPECT_EQ(b[24], 8);
    EXPECT_EQ(b[55], 2);

    const UdfVolumeValues v250 = Volume(UdfRevision::v250, L"Backup");
    ASSERT_EQ(WriteUdfIuvd(b.data(), 33, v250), 1);
    ExpectTag(b.data(), 4, 3, 496, 33);
    EXPECT_EQ(GetLe32(b.data(), 16), 1u);
    // The suffix starts with the UDF revision in little-endian order, so 2.50 appears as 0x50,
    // 0x02 and 1.02 as 0x02, 0x01. The expected identifiers in the tests below use the same form.
    EXPECT_EQ(Bytes(b.data(), 20, 32), Regid("*UDF LV Info", {0x50, 0x02, 1, 0}));
    EXPECT_EQ(Bytes(b.data(), 52, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 116, 7), "\x08" "Backup");
    EXPECT_EQ(b[243], 7);
    EXPECT_EQ(Bytes(b.data(), 244, 108), std::string(108, '\0'));
    EXPECT_EQ(Bytes(b.data(), 352, 32), kImplId);

    for (UdfRevision r : {UdfRevision::v102, UdfRevision::v250}) {
        const bool is250 = r == UdfRevision::v250;
        SCOPED_TRACE(is250 ? "2.50" : "1.02");
        // 257 is the first block of the partition and 12345 its length in blocks; they are read
        // back at offsets 188 and 192. The partition number at offset 22 is 0, which the partition
        // maps of the logical volume descriptor refer to.
        ASSERT_EQ(WriteUdfPd(b.data(), 34, Volume(r, L"x"), 257, 12345), 1);
        ExpectTag(b.data(), 5, is250 ? 3 : 2, 496, 34);
        EXPECT_EQ(GetLe32(b.data(), 16), 2u);
        EXPECT_EQ(GetLe16(b.data(), 20), 1);
        EXPECT_EQ(GetLe16(b.data(), 22), 0);
        EXPECT_EQ(Bytes(b.data(), 24, 32),
                  Regid(is250 ? "+NSR03" : "+NSR02", {static_cast<uint8_t>(is250 ? 0x50 : 0x02), static_cast<uint8_t>(is250 ? 2 : 1), 1}));
        EXPECT_EQ(Bytes(b.data(), 56, 128), std::string(128, '\0'));
        EXPECT_EQ(GetLe32(b.data(), 184), 1u);
        EXPECT_EQ(GetLe32(b.data(), 188), 257u);
        EXPECT_EQ(GetLe32(b.data(), 192), 12345u);
        EXPECT_EQ(Bytes(b.data(), 196, 32), kImplId);
    }
}

TEST(UdfVolume, LogicalVolumeDescriptorBothRevisions)
{
    std::vector<uint8_t> b(2048, 0xEE);
    ASSERT_EQ(WriteUdfLvd(b.data(), 35, Volume(UdfRevision::v102, L"Backup"), 0, 64, UdfMetadataMap{}), 1);
    // The CRC covers just the used part: the partition maps start at 440 and the single 6-byte map
    // ends at 446, and 446 - 16 = 430. The second map of 2.50 adds 64 bytes, which gives 494
    // further down.
    ExpectTag(b.data(), 6, 2, 430, 35);
    EXPECT_EQ(GetLe32(b.data(), 16), 3u);
    EXPECT_EQ(Bytes(b.data(), 20, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 84, 7), "\x08" "Backup");
    EXPECT_EQ(b[211], 7);
    EXPECT_EQ(GetLe32(b.data(), 212), 2048u);
    EXPECT_EQ(Bytes(b.data(), 216, 32), Regid("*OSTA UDF Compliant", {0x02, 0x01, 0}));
    EXPECT_EQ(GetLe32(b.data(), 248), 4096u);
    EXPECT_EQ(GetLe32(b.data(), 252), 0u);
    EXPECT_EQ(GetLe16(b.data(), 256), 0);
    EXPECT_EQ(GetLe32(b.data(), 264), 6u);
    EXPECT_EQ(GetLe32(b.data(), 268), 1u);
    EXPECT_EQ(Bytes(b.data(), 272, 32), kImplId);
    // The extent of the integrity sequence: two blocks starting at block 64, the location passed
    // to the writer.
    EXPECT_EQ(GetLe32(b.data(), 432), 4096u);
    EXPECT_EQ(GetLe32(b.data(), 436), 64u);
    // A type 1 map, 6 bytes long, for volume sequence number 1 and partition number 0.
    EXPECT_EQ(Bytes(b.data(), 440, 6), std::string("\x01\x06\x01\x00\x00\x00", 6));
    for (size_t i = 446; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    // The metadata map names block 0 for the metadata file and block 80 for its mirror; they come
    // back at offsets 40 and 44 of the second map.
    ASSERT_EQ(WriteUdfLvd(b.data(), 35, Volume(UdfRevision::v250, L"Backup"), 0, 64, UdfMetadataMap{0, 80}), 1);
    ExpectTag(b.data(), 6, 3, 494, 35);
    EXPECT_EQ(Bytes(b.data(), 216, 32), Regid("*OSTA UDF Compliant", {0x50, 0x02, 0}));
    EXPECT_EQ(GetLe16(b.data(), 256), 1);  // the file set lives in the metadata partition
    EXPECT_EQ(GetLe32(b.data(), 264), 70u);
    EXPECT_EQ(GetLe32(b.data(), 268), 2u);
    // The metadata map is the second one and follows the 6-byte physical map, so it starts at 440
    // + 6. Its type is 2 and its length 64, which makes the map table 70 bytes.
    const uint8_t* m = b.data() + 446;
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 64);
    EXPECT_EQ(GetLe16(m, 2), 0);
    EXPECT_EQ(Bytes(m, 4, 32), Regid("*UDF Metadata Partition", {0x50, 0x02, 1}));
    EXPECT_EQ(GetLe16(m, 36), 1);
    EXPECT_EQ(GetLe16(m, 38), 0);
    EXPECT_EQ(GetLe32(m, 40), 0u);
    EXPECT_EQ(GetLe32(m, 44), 80u);
    // All bits set means that there is no metadata bitmap file.
    EXPECT_EQ(GetLe32(m, 48), 0xFFFFFFFFu);
    EXPECT_EQ(GetLe32(m, 52), 32u);
    EXPECT_EQ(GetLe16(m, 56), 16);
    EXPECT_EQ(m[58], 1);
    for (size_t i = 510; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(UdfVolume, SequenceIntegrityAndFileSet)
{
    std::vector<uint8_t> seq(6 * 2048, 0xEE);
    UdfSequenceValues s;
    s.partitionStart = 257;
    s.partitionLength = 1000;
    s.fileSetBlock = 0;
    s.integrityLocation = 64;
    ASSERT_EQ(WriteUdfVolumeDescriptorSequence(seq.data(), 48, Volume(UdfRevision::v102, L"L"), s), 1);
    // The order of the descriptors is fixed: primary volume, implementation use, partition,
    // logical volume, unallocated space and terminator. Each tag must carry the block it lies in,
    // counted from 48.
    const uint16_t ids[] = {1, 4, 5, 6, 7, 8};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetLe16(seq.data(), i * 2048), ids[i]);
        EXPECT_EQ(GetLe32(seq.data(), i * 2048 + 12), 48u + i);
        // The first five descriptors carry a sequence number equal to their position. The
        // terminator has none; it is zero behind its tag, as checked below.
        if (i < 5) {
            EXPECT_EQ(GetLe32(seq.data(), i * 2048 + 16), static_cast<uint32_t>(i));
        }
    }
    // The unallocated space descriptor lists no extents, so it ends after 24 bytes and its CRC
    // covers 24 - 16 = 8.
    ExpectTag(seq.data() + 4 * 2048, 7, 2, 8, 52);
    EXPECT_EQ(GetLe32(seq.data(), 4 * 2048 + 20), 0u);
    ExpectTag(seq.data() + 5 * 2048, 8, 2, 496, 53);
    for (size_t i = 16; i < 2048; ++i) ASSERT_EQ(seq[5 * 2048 + i], 0) << i;

    std::vector<uint8_t> b(2048, 0xEE);
    const UdfVolumeValues v102 = Volume(UdfRevision::v102, L"L");
    // The four values are the partition length, the metadata length, the number of files and the
    // number of directories. In 1.02 there is one partition, so the metadata length of 0 has no
    // table entry.
    ASSERT_EQ(WriteUdfLvid(b.data(), 64, v102, UdfIntegrityValues{1000, 0, 4, 3}), 1);
    ExpectTag(b.data(), 9, 2, 118, 64);
    EXPECT_EQ(0, std::memcmp(b.data() + 16, v102.now.bytes, 12));
    EXPECT_EQ(GetLe32(b.data(), 28), 1u);
    EXPECT_EQ(GetLe64(b.data(), 32), 0u);
    EXPECT_EQ(GetLe64(b.data(), 40), 0x7FFFFFFFu);
    EXPECT_EQ(GetLe32(b.data(), 72), 1u);
    // The implementation use is 46 bytes: a 32-byte identifier, two 4-byte counts and three 2-byte
    // revisions. It starts at 88 and ends at 134, so the CRC length is 134 - 16 = 118.
    EXPECT_EQ(GetLe32(b.data(), 76), 46u);
    EXPECT_EQ(GetLe32(b.data(), 80), 0u);
    EXPECT_EQ(GetLe32(b.data(), 84), 1000u);
    EXPECT_EQ(Bytes(b.data(), 88, 32), kImplId);
    EXPECT_EQ(GetLe32(b.data(), 120), 4u);
    EXPECT_EQ(GetLe32(b.data(), 124), 3u);
    EXPECT_EQ(Bytes(b.data(), 128, 6), std::string("\x02\x01\x02\x01\x02\x01", 6));
    for (size_t i = 134; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    ASSERT_EQ(WriteUdfLvid(b.data(), 64, Volume(UdfRevision::v250, L"L"), UdfIntegrityValues{5000, 64, 1, 1}), 1);
    // With a second partition the free space and size tables grow by 4 bytes each. The
    // implementation use therefore moves from 88 to 96, and the CRC length rises by 8 to 126.
    ExpectTag(b.data(), 9, 3, 126, 64);
    EXPECT_EQ(GetLe32(b.data(), 72), 2u);
    EXPECT_EQ(GetLe64(b.data(), 80), 0u);
    EXPECT_EQ(GetLe32(b.data(), 88), 5000u);
    EXPECT_EQ(GetLe32(b.data(), 92), 64u);
    EXPECT_EQ(Bytes(b.data(), 96, 32), kImplId);
    EXPECT_EQ(Bytes(b.data(), 136, 6), std::string("\x50\x02\x50\x02\x50\x02", 6));

    const UdfVolumeValues v = Volume(UdfRevision::v250, L"Backup");
    // The descriptor sits at block 0 and points at the root directory's entry in block 2. For 2.50
    // that address must name partition reference 1, the metadata partition, at offset 408.
    ASSERT_EQ(WriteUdfFsd(b.data(), 0, v, 2), 1);
    ExpectTag(b.data(), 256, 3, 496, 0);
    EXPECT_EQ(0, std::memcmp(b.data() + 16, v.now.bytes, 12));
    EXPECT_EQ(GetLe16(b.data(), 28), 3);
    EXPECT_EQ(GetLe16(b.data(), 30), 3);
    EXPECT_EQ(GetLe32(b.data(), 32), 1u);
    EXPECT_EQ(GetLe32(b.data(), 36), 1u);
    EXPECT_EQ(GetLe32(b.data(), 40), 0u);
    EXPECT_EQ(GetLe32(b.data(), 44), 0u);
    EXPECT_EQ(Bytes(b.data(), 48, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 112, 7), "\x08" "Backup");
    EXPECT_EQ(b[239], 7);
    EXPECT_EQ(Bytes(b.data(), 240, 64), kCharspec);
    EXPECT_EQ(Bytes(b.data(), 304, 7), "\x08" "Backup");
    EXPECT_EQ(b[335], 7);
    EXPECT_EQ(GetLe32(b.data(), 400), 2048u);
    EXPECT_EQ(GetLe32(b.data(), 404), 2u);
    EXPECT_EQ(GetLe16(b.data(), 408), 1);
    EXPECT_EQ(Bytes(b.data(), 416, 32), Regid("*OSTA UDF Compliant", {0x50, 0x02, 0}));
    for (size_t i = 448; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

// ---- Extents and file entries ------------------------------------------------------------

TEST(UdfFiles, ExtentSplits)
{
    // An extent length has 30 usable bits, so the largest piece made of whole blocks is 0x3FFFF800
    // bytes, or 524287 blocks. Three such pieces of 3 GiB leave 6144 bytes, exactly 3 blocks, for
    // a fourth. Each piece starts where the one before it ends.
    const uint64_t gib3 = 3ull << 30;
    const std::vector<UdfExtent> e = SplitUdfExtent(gib3, 1000);
    ASSERT_EQ(e.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].length, 0x3FFFF800u);
        EXPECT_EQ(e[i].position, 1000u + 524287u * i);
    }
    EXPECT_EQ(e[3].length, 6144u);
    EXPECT_EQ(e[3].position, 1000u + 3 * 524287u);
    // An empty file has no extents at all, and a length of exactly one full piece must not add an
    // empty second one.
    EXPECT_TRUE(SplitUdfExtent(0, 5).empty());
    EXPECT_EQ(SplitUdfExtent(0x3FFFF800u, 5).size(), 1u);

    // A file cut by a layer jump: 10 blocks before it; behind it one full piece and the rest,
    // in byte order from the second address.
    const uint64_t second = 0x3FFFF800ull + 1000;
    // The arguments are the total length, the first address, the length of the second part and its
    // address. The first part is what remains: 10 * 2048 = 20480 bytes at block 500.
    const std::vector<UdfExtent> s = UdfFileExtents(10 * 2048 + second, 500, second, 900000);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].length, 20480u);
    EXPECT_EQ(s[0].position, 500u);
    EXPECT_EQ(s[1].length, 0x3FFFF800u);
    EXPECT_EQ(s[1].position, 900000u);
    EXPECT_EQ(s[2].length, 1000u);
    EXPECT_EQ(s[2].position, 900000u + 524287u);
    // Second part an exact multiple of a piece: no zero-length descriptor.
    const std::vector<UdfExtent> x = UdfFileExtents(2048 + 0x3FFFF800ull, 7, 0x3FFFF800ull, 70);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[1].length, 0x3FFFF800u);
    EXPECT_EQ(x[1].position, 70u);
}

TEST(UdfFiles, FileEntryFieldsAndExtendedAttributes)
{
    const UdfTimestamp t = UdfTimestampFromLocalTime(MakeSystemTime(2025, 1, 2, 3, 4, 6, 0), Locale1252());
    const std::vector<UdfExtent> big = SplitUdfExtent(3ull << 30, 1000);
    struct Row {
        const char* name;
        UdfRevision rev;
        uint8_t type;
        uint64_t length;
        // A borrowed pointer: the vectors are declared before the table and outlive it.
        const std::vector<UdfExtent>* extents;
        bool longAd;
        // The low bits of the ICB flags tell how to read the descriptors: 0 for the short 8-byte
        // form, 1 for the long 16-byte form and 3 when there are none because the file is empty.
        uint16_t adFlags;
    };
    const std::vector<UdfExtent> none;
    const std::vector<UdfExtent> dir = {UdfExtent{40, 11}};
    const Row rows[] = {
        {"3 GiB file, 1.02", UdfRevision::v102, 5, 3ull << 30, &big, false, 0},
        {"3 GiB file, 2.50", UdfRevision::v250, 5, 3ull << 30, &big, true, 1},
        {"empty file", UdfRevision::v102, 5, 0, &none, false, 3},
        {"directory", UdfRevision::v250, 4, 40, &dir, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UdfFileEntryValues fe;
        fe.revision = row.rev;
        fe.fileType = row.type;
        fe.location = 10;
        fe.linkCount = row.type == 4 ? 3 : 1;
        fe.informationLength = row.length;
        fe.extents = row.extents->data();
        fe.extentCount = row.extents->size();
        fe.longAd = row.longAd;
        fe.time = t;
        fe.uniqueId = 42;
        std::vector<uint8_t> b(2048, 0xEE);
        ASSERT_EQ(WriteUdfFileEntry(b.data(), fe), 1);
        const bool is250 = row.rev == UdfRevision::v250;
        const uint32_t adLength = static_cast<uint32_t>(row.extents->size() * (row.longAd ? 16 : 8));
        // The fixed part of the entry is 176 bytes, 160 without the tag, followed by 132 bytes of
        // extended attributes and then the extents. The 3 GiB file has 4 extents: 160 + 132 + 32 =
        // 324 in the short form and 356 in the long one.
        ExpectTag(b.data(), 261, is250 ? 3 : 2, static_cast<uint16_t>(160 + 132 + adLength), 10);
        EXPECT_EQ(GetLe32(b.data(), 16), 0u);
        EXPECT_EQ(GetLe16(b.data(), 20), 4);
        EXPECT_EQ(GetLe16(b.data(), 24), 1);
        EXPECT_EQ(b[27], row.type);
        EXPECT_EQ(GetLe16(b.data(), 34), row.adFlags);
        EXPECT_EQ(GetLe32(b.data(), 36), 0xFFFFFFFFu);
        EXPECT_EQ(GetLe32(b.data(), 40), 0xFFFFFFFFu);
        // Permissions are groups of five bits, repeated for other, group and owner. A directory
        // has 01101 in each group and a file 01100; the extra bit is execute, which a directory
        // needs to be searched.
        EXPECT_EQ(GetLe32(b.data(), 44), row.type == 4 ? 0x35ADu : 0x318Cu);
        EXPECT_EQ(GetLe16(b.data(), 48), fe.linkCount);
        EXPECT_EQ(GetLe64(b.data(), 56), row.length);
        // Blocks are rounded up: the 40-byte directory takes 1, the empty file 0.
        EXPECT_EQ(GetLe64(b.data(), 64), (row.length + 2047) / 2048);
        for (size_t off : {72u, 84u, 96u}) EXPECT_EQ(0, std::memcmp(b.data() + off, t.bytes, 12));
        EXPECT_EQ(GetLe32(b.data(), 108), 1u);
        EXPECT_EQ(Bytes(b.data(), 128, 32), kImplId);
        EXPECT_EQ(GetLe64(b.data(), 160), 42u);
        EXPECT_EQ(GetLe32(b.data(), 168), 132u);
        EXPECT_EQ(GetLe32(b.data(), 172), adLength);

        // Extended attribute header and the two implementation-use attributes.
        const uint8_t* ea = b.data() + 176;
        ExpectTag(ea, 262, is250 ? 3 : 2, 8, 10);
        EXPECT_EQ(GetLe32(ea, 16), 24u);
        // The header tells where application attributes start. For 1.02 that is 132, the end of
        // the attribute area, and for 2.50 all bits set stands for none.
        EXPECT_EQ(GetLe32(ea, 20), is250 ? 0xFFFFFFFFu : 132u);
        const uint8_t rev0 = is250 ? 0x50 : 0x02, rev1 = is250 ? 2 : 1;
        // The attributes follow the 24-byte header without gaps: 24 + 52 = 76 and 76 + 56 = 132,
        // the length stated in the file entry. Each is 48 bytes of header plus its implementation
        // use, 4 or 8 bytes.
        const struct { size_t off; const char* id; uint32_t length, iu; } attrs[] = {
            {24, "*UDF FreeEASpace", 52, 4}, {76, "*UDF DVD CGMS Info", 56, 8}};
        for (const auto& a : attrs) {
            SCOPED_TRACE(a.id);
            const uint8_t* p = ea + a.off;
            EXPECT_EQ(GetLe32(p, 0), 2048u);
            EXPECT_EQ(p[4], 1);
            EXPECT_EQ(GetLe32(p, 8), a.length);
            EXPECT_EQ(GetLe32(p, 12), a.iu);
            EXPECT_EQ(Bytes(p, 16, 32), Regid(a.id, {rev0, rev1, 1, 0}));
            // The first two bytes of the implementation use hold a 16-bit sum of the 48 header
            // bytes before them. It has to be computed last, since a later change to the header
            // would make it wrong.
            uint16_t sum = 0;
            for (int i = 0; i < 48; ++i) sum = static_cast<uint16_t>(sum + p[i]);
            EXPECT_EQ(GetLe16(p, 48), sum);
            for (uint32_t i = 50; i < a.length; ++i) EXPECT_EQ(p[i], 0);
        }
        // Allocation descriptors.
        const uint8_t* ad = b.data() + 176 + 132;
        for (size_t i = 0; i < row.extents->size(); ++i) {
            const size_t step = row.longAd ? 16 : 8;
            EXPECT_EQ(GetLe32(ad, i * step), (*row.extents)[i].length);
            EXPECT_EQ(GetLe32(ad, i * step + 4), (*row.extents)[i].position);
            if (row.longAd) {
                // File data lies in the physical partition, which is reference 0 even in 2.50,
                // where directories use reference 1.
                EXPECT_EQ(GetLe16(ad, i * step + 8), 0);
            }
        }
        for (size_t i = 176 + 132 + adLength; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
    }

    // Metadata files: no extended attributes, link count 0, unique ID 0.
    std::vector<uint8_t> b(2048, 0xEE);
    // The entry lies in block 0 and describes 64 blocks starting at block 32. Without extended
    // attributes its one short extent directly follows the fixed part at 176, so the CRC length is
    // 176 + 8 - 16 = 168.
    ASSERT_EQ(WriteUdfMetadataFileEntry(b.data(), 0, kUdfFileTypeMetadata, 32, 64, t), 1);
    ExpectTag(b.data(), 261, 3, 168, 0);
    EXPECT_EQ(b[27], 250);
    EXPECT_EQ(GetLe16(b.data(), 34), 0);
    EXPECT_EQ(GetLe16(b.data(), 48), 0);
    EXPECT_EQ(GetLe64(b.data(), 56), 64u * 2048);
    EXPECT_EQ(GetLe64(b.data(), 64), 64u);
    EXPECT_EQ(GetLe32(b.data(), 168), 0u);
    EXPECT_EQ(GetLe32(b.data(), 172), 8u);
    EXPECT_EQ(GetLe32(b.data(), 176), 64u * 2048);
    EXPECT_EQ(GetLe32(b.data(), 180), 32u);

    // Descriptors that do not fit into the block are refused.
    const std::vector<UdfExtent> tooMany(300, UdfExtent{2048, 1});
    UdfFileEntryValues fe;
    fe.extents = tooMany.data();
    fe.extentCount = tooMany.size();
    EXPECT_EQ(WriteUdfFileEntry(b.data(), fe), 0);
}

TEST(UdfFiles, IdentifierDescriptors)
{
    // The fields are name, characteristics, block of the file entry, partition reference and
    // unique ID. In the characteristics 0x01 is hidden, 0x02 directory and 0x08 parent, so the
    // nameless first entry, 0x0A, is a parent directory.
    const UdfFid fids[] = {
        {L"", 0x0A, 2, 1, 33},
        {L"hidden.txt", 0x01, 7, 1, 34},
        {L"\u65E5\u672C", 0x02, 9, 1, 35},
    };
    std::vector<uint8_t> b(2048, 0xEE);
    const size_t n = WriteUdfFids(b.data(), 3, UdfRevision::v250, fids, 3);
    // A descriptor is 38 bytes plus the compressed name, rounded up to a multiple of 4: 38 gives
    // 40, 38 + 11 = 49 gives 52 and 38 + 5 = 43 gives 44. UdfFidLength must agree with what the
    // writer uses, because sizes are worked out before writing.
    EXPECT_EQ(n, 40u + 52 + 44);
    const size_t offs[] = {0, 40, 92};
    const size_t lens[] = {40, 52, 44};
    const uint8_t nameLens[] = {0, 11, 5};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* d = b.data() + offs[i];
        // The CRC runs over the padding too, as its length is the padded size minus the tag. The
        // location is 3 for each of them because they start in the same block.
        ExpectTag(d, 257, 3, static_cast<uint16_t>(lens[i] - 16), 3);
        EXPECT_EQ(GetLe16(d, 16), 1);
        EXPECT_EQ(d[18], fids[i].characteristics);
        EXPECT_EQ(d[19], nameLens[i]);
        EXPECT_EQ(GetLe32(d, 20), 2048u);
        EXPECT_EQ(GetLe32(d, 24), fids[i].icbBlock);
        EXPECT_EQ(GetLe16(d, 28), 1);
        EXPECT_EQ(GetLe32(d, 32), fids[i].uniqueId);  // implementation use bytes 2-5
        EXPECT_EQ(GetLe16(d, 36), 0);
    }
    EXPECT_EQ(Bytes(b.data(), 40 + 38, 11), "\x08" "hidden.txt");
    EXPECT_EQ(Bytes(b.data(), 92 + 38, 5), "\x10\x65\xE5\x67\x2C");
    EXPECT_EQ(UdfFidLength(L"hidden.txt"), 52u);
    EXPECT_EQ(UdfFidLength(L""), 40u);

    // 1.02 keeps the implementation use empty.
    WriteUdfFids(b.data(), 3, UdfRevision::v102, fids, 3);
    EXPECT_EQ(GetLe32(b.data(), 40 + 32), 0u);
    EXPECT_EQ(GetLe16(b.data(), 40 + 2), 2);
}

// ---- The area of a tree ------------------------------------------------------------------

// root: a.txt, Docs{ b.txt (hidden), Sub{ } , c.txt }, boot.img, d.txt
struct UdfAreaTree : ::testing::Test {
    std::vector<UdfTreeNode> nodes;
    UdfTree tree;
    void SetUp() override
    {
        nodes.resize(8);
        auto file = [&](int i, const wchar_t* name, uint64_t size, uint32_t extent, int next) {
            nodes[i].name = name;
            nodes[i].size = size;
            nodes[i].extent = extent;
            nodes[i].nextSibling = next;
            nodes[i].lastWrite = FileTimeUtc(2024, 7, 1, 12, 0, 0);
        };
        file(0, L"a.txt", 10, 500, 1);
        nodes[1].name = L"Docs";
        nodes[1].folder = true;
        nodes[1].hidden = true;  // a hidden folder is not marked
        nodes[1].firstChild = 2;
        nodes[1].nextSibling = 5;
        file(2, L"b.txt", 5000, 501, 3);
        nodes[2].hidden = true;
        nodes[3].name = L"Sub";
        nodes[3].folder = true;
        nodes[3].nextSibling = 4;
        file(4, L"c.txt", 0, 0, -1);
        file(5, L"boot.img", 1474560, 504, 6);
        file(6, L"d.txt", 1, 1224, -1);
        // The pointer and the count are taken after this last resize, so both describe the seven
        // nodes in use.
        nodes.resize(7);
        tree.nodes = nodes.data();
        tree.count = nodes.size();
        tree.rootFirstChild = 0;
    }
};

TEST_F(UdfAreaTree, CountsSizesAndUniqueIdsOf102)
{
    const UdfCounts counts = CountFilesAndFolders(tree);
    // The root has no node of its own but counts as a directory, beside Docs and Sub.
    EXPECT_EQ(counts.files, 5u);
    EXPECT_EQ(counts.directories, 3u);
    // The 40-byte parent entry comes first, then a.txt, Docs, boot.img and d.txt. boot.img needs
    // 38 + 9 = 47, rounded to 48; the total is 220. Children of Docs are not part of the root's
    // list.
    EXPECT_EQ(FidAreaSize(tree, 0), 40u + 44 + 44 + 48 + 44);
    // root entry + fids, a.txt, Docs entry + fids, b.txt, Sub entry + fids, c.txt, boot.img, d.txt
    EXPECT_EQ(UdfAreaBlocks(tree), 11u);

    std::vector<uint8_t> buf(11 * 2048, 0xEE);
    UdfAreaValues v;
    v.revision = UdfRevision::v102;
    v.rootLocation = 2;
    v.locale = Locale1252();
    EXPECT_EQ(WriteUdfArea(buf.data(), 10, tree, v), 0u);  // too small
    ASSERT_EQ(WriteUdfArea(buf.data(), 11, tree, v), 11u);
    auto block = [&](int i) { return buf.data() + i * 2048; };
    // Entries in depth-first order with their unique IDs and locations.
    const struct { int block; uint8_t type; uint64_t uid; uint16_t links; } entries[] = {
        {0, 4, 0, 2}, {2, 5, 16, 1}, {3, 4, 17, 2}, {5, 5, 18, 1}, {6, 4, 19, 1}, {8, 5, 20, 1}, {9, 5, 21, 1}, {10, 5, 22, 1}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.block);
        EXPECT_EQ(GetLe16(block(e.block), 0), 261);
        // Locations in tags are relative to the partition, so they are the root's location plus
        // the block index inside the buffer.
        EXPECT_EQ(GetLe32(block(e.block), 12), 2u + e.block);
        EXPECT_EQ(block(e.block)[27], e.type);
        EXPECT_EQ(GetLe64(block(e.block), 160), e.uid);
        EXPECT_EQ(GetLe16(block(e.block), 48), e.links);
    }
    // The root's data: its identifier descriptors in the next block.
    EXPECT_EQ(GetLe64(block(0), 56), 220u);
    EXPECT_EQ(GetLe32(block(0), 176 + 132), 220u);
    EXPECT_EQ(GetLe32(block(0), 176 + 132 + 4), 3u);
    // Root FIDs: parent (itself), then children at the blocks their entries took.
    const uint8_t* f = block(1);
    // Each address is 2 plus the buffer block of the child's entry: a.txt in block 2 gives 4, Docs
    // in block 3 gives 5. boot.img only comes at 11 because the whole content of Docs is written
    // before it. Docs carries just 0x02 although its node is hidden.
    const struct { uint8_t ch; uint32_t icb; size_t len; } fids[] = {{0x0A, 2, 40}, {0, 4, 44}, {0x02, 5, 44}, {0, 11, 48}, {0, 12, 44}};
    size_t off = 0;
    for (const auto& x : fids) {
        SCOPED_TRACE(off);
        EXPECT_EQ(GetLe16(f, off), 257);
        EXPECT_EQ(GetLe32(f, off + 12), 3u);
        EXPECT_EQ(f[off + 18], x.ch);
        EXPECT_EQ(GetLe32(f, off + 24), x.icb);
        EXPECT_EQ(GetLe16(f, off + 28), 0);
        off += x.len;
    }
    // Docs: hidden b.txt marked, Sub a folder, parent = root; Sub's parent = Docs.
    const uint8_t* docs = block(4);
    EXPECT_EQ(GetLe32(docs, 24), 2u);
    EXPECT_EQ(docs[40 + 18], 0x01);
    EXPECT_EQ(GetLe32(docs, 40 + 24), 7u);
    EXPECT_EQ(docs[84 + 18], 0x02);
    EXPECT_EQ(GetLe32(docs, 84 + 24), 8u);
    EXPECT_EQ(GetLe32(block(7), 24), 5u);
    // Empty c.txt: no descriptor, data type 3.
    EXPECT_EQ(GetLe16(block(8), 34), 3);
    EXPECT_EQ(GetLe32(block(8), 172), 0u);
    // boot.img: one extent at its address.
    EXPECT_EQ(GetLe32(block(9), 176 + 132), 1474560u);
    // The address comes unchanged from the node's extent; the root location is not added to it.
    EXPECT_EQ(GetLe32(block(9), 176 + 132 + 4), 504u);
}

TEST_F(UdfAreaTree, UniqueIdsOf250FollowTheIdentifierDescriptors)
{
    std::vector<uint8_t> buf(11 * 2048, 0);
    // The counter belongs to the caller and the area values only point to it, so numbering can run
    // on across several areas.
    UdfUniqueIdCounter ids(17);
    UdfAreaValues v;
    v.revision = UdfRevision::v250;
    v.rootLocation = 2;
    v.locale = Locale1252();
    v.uniqueIds = &ids;
    ASSERT_EQ(WriteUdfArea(buf.data(), 11, tree, v), 11u);
    auto block = [&](int i) { return buf.data() + i * 2048; };
    // The root's descriptors name a.txt 17, Docs 18, boot.img 19, d.txt 20; Docs' own b 21, Sub 22, c 23.
    const struct { int block; uint32_t uid; } entries[] = {{0, 0}, {2, 17}, {3, 18}, {5, 21}, {6, 22}, {8, 23}, {9, 19}, {10, 20}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.block);
        EXPECT_EQ(GetLe64(block(e.block), 160), e.uid);
        EXPECT_EQ(GetLe16(block(e.block), 2), 3);
    }
    EXPECT_EQ(GetLe32(block(1), 32), 0u);       // root's parent entry: the root's ID
    EXPECT_EQ(GetLe16(block(1), 28), 1);        // metadata partition
    EXPECT_EQ(GetLe32(block(1), 40 + 32), 17u);
    EXPECT_EQ(GetLe32(block(4), 32), 18u);      // Docs' parent entry carries Docs' ID
    EXPECT_EQ(GetLe32(block(4), 40 + 32), 21u);
    // Files use long_ad in the physical partition, directories short_ad.
    EXPECT_EQ(GetLe16(block(2), 34), 1);
    EXPECT_EQ(GetLe32(block(2), 172), 16u);
    EXPECT_EQ(GetLe16(block(3), 34), 0);
    // The next area continues the counter.
    EXPECT_EQ(ids.Next(), 24u);
}

TEST_F(UdfAreaTree, MalformedTreesAreRefused)
{
    // With 20 blocks for a tree that needs 11, a result of 0 cannot come from a lack of space.
    std::vector<uint8_t> buf(20 * 2048, 0);
    UdfAreaValues v;
    // d.txt now leads back to a.txt, giving the sibling chain 0, 1, 5, 6, 0. The walk has to
    // notice this and give up instead of looping forever, both when sizing and when writing.
    nodes[6].nextSibling = 0;  // a cycle
    EXPECT_EQ(UdfAreaBlocks(tree), 0u);
    EXPECT_EQ(WriteUdfArea(buf.data(), 20, tree, v), 0u);
    // There are seven nodes, so index 99 must be refused before it is used to read one.
    nodes[6].nextSibling = 99;  // out of range
    EXPECT_EQ(WriteUdfArea(buf.data(), 20, tree, v), 0u);
}

}  // namespace
}  // namespace orv
