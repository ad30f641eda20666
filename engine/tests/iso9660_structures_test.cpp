/*
 * Checks the bytes that the ISO9660 and Joliet builders produce in memory: dates, volume
 * descriptors, boot structures, path tables, directories and 8.3 names. The tests call a builder
 * and read fields back at fixed offsets, with little- and big-endian getters because many numbers
 * are stored both ways. The locale passed in decides the zone offset in dates and the code page
 * that short names are measured in. Directories take two steps: sizes and extents are worked out
 * first, and the write functions must then produce the same number of bytes.
 */
#include "filesystems/iso9660_structures.h"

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

// The length is explicit, so zero bytes inside a field are kept and compared like the others.
std::string Text(const uint8_t* p, size_t off, size_t n) { return std::string(reinterpret_cast<const char*>(p + off), n); }

// Joliet text is 16-bit units with the high byte first: L"D" becomes 00 44.
std::string Ucs2Be(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// ---- Dates ------------------------------------------------------------------------------

TEST(IsoDates, NowAndFileTimesInTwoZones)
{
    const SYSTEMTIME now = MakeSystemTime(2026, 12, 16, 23, 5, 9, 640);
    const IsoDate east = IsoDateFromLocalTime(now, Locale932());          // UTC+9
    // The year counts from 1900, so 2026 is 126, and the last byte is the zone in quarter hours:
    // nine hours east is 36. The 640 milliseconds have no place in the seven bytes.
    const uint8_t eastBytes[7] = {126, 12, 16, 23, 5, 9, 36};
    EXPECT_EQ(0, std::memcmp(east.bytes, eastBytes, 7));
    const IsoDate west = IsoDateFromLocalTime(now, LocaleNewYork());      // UTC-5
    // The zone byte is signed, so five hours west is -20; read unsigned it would be 236.
    EXPECT_EQ(static_cast<int8_t>(west.bytes[6]), -20);
    DiscLocale unknown = Locale1252();
    unknown.zoneKnown = false;
    EXPECT_EQ(IsoDateFromLocalTime(now, unknown).bytes[6], 0);

    // 2026-03-01 02:30:07 UTC: Tokyo 11:30:06, New York the day before at 21:30:06 (even seconds).
    const FILETIME ft = FileTimeUtc(2026, 3, 1, 2, 30, 7, 900);
    // File times get the two-second steps of the MS-DOS form, so 7.9 seconds becomes 6, whereas
    // the path from SYSTEMTIME above kept its odd 9.
    const IsoDate tokyo = IsoDateFromFileTime(ft, Locale932());
    const uint8_t tokyoBytes[7] = {126, 3, 1, 11, 30, 6, 36};
    EXPECT_EQ(0, std::memcmp(tokyo.bytes, tokyoBytes, 7));
    const IsoDate ny = IsoDateFromFileTime(ft, LocaleNewYork());
    const uint8_t nyBytes[7] = {126, 2, 28, 21, 30, 6, static_cast<uint8_t>(-20)};
    EXPECT_EQ(0, std::memcmp(ny.bytes, nyBytes, 7));

    // MS-DOS times start in 1980.
    const IsoDate old = IsoDateFromFileTime(FileTimeUtc(1975, 6, 1, 12, 0, 0), Locale1252());
    // A 1975 date is raised to 1 January 1980, not wrapped into a wrong year.
    EXPECT_EQ(old.bytes[0], 80);
    EXPECT_EQ(old.bytes[1], 1);
    EXPECT_EQ(old.bytes[2], 1);
}

TEST(IsoDates, VolumeDateForm)
{
    const IsoDate d = IsoDateFromLocalTime(MakeSystemTime(2007, 2, 3, 4, 5, 6, 700), Locale932());
    uint8_t field[17];
    FormatVolumeDate(field, d);
    // Sixteen digits: year, month, day, hour, minute, second and hundredths. The hundredths are 00
    // because the 700 ms were already lost in IsoDate. The seventeenth byte is the zone as a
    // number, not a digit.
    EXPECT_EQ(Text(field, 0, 16), "2007020304050600");
    EXPECT_EQ(field[16], 36);
}

// ---- Volume descriptors ------------------------------------------------------------------

struct VdFixture : ::testing::Test {
    // Filled with CCh and not zero, so a byte that a writer leaves untouched shows up in the
    // checks for zeros and blanks.
    std::vector<uint8_t> block = std::vector<uint8_t>(2048, 0xCC);
    IsoVolumeValues values;
    void SetUp() override
    {
        // The path table size of 10 is that of a root record alone, so each table takes one block:
        // L at 19, M at 20, and the root directory at 21.
        values.volumeSpaceSize = 26;
        values.label = L"Backup 2026";
        values.pathTableL = 19;
        values.pathTableSize = 10;
        values.rootUsedBytes = 102;
        values.now = IsoDateFromLocalTime(MakeSystemTime(2026, 12, 16, 22, 0, 1, 0), Locale1252());
    }
};

TEST_F(VdFixture, PrimaryVolumeDescriptorFields)
{
    ASSERT_EQ(WriteIsoPvd(block.data(), values, Locale1252()), 1);
    const uint8_t* b = block.data();
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(Text(b, 1, 5), "CD001");
    EXPECT_EQ(b[6], 1);
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(Text(b, 8, 32), std::string(32, ' '));
    EXPECT_EQ(Text(b, 40, 32), "Backup 2026" + std::string(21, ' '));
    EXPECT_EQ(GetLe32(b, 80), 26u);
    EXPECT_EQ(GetBe32(b, 84), 26u);
    EXPECT_EQ(GetLe16(b, 120), 1);
    EXPECT_EQ(GetBe16(b, 122), 1);
    EXPECT_EQ(GetLe16(b, 124), 1);
    EXPECT_EQ(GetLe16(b, 128), 2048);
    EXPECT_EQ(GetBe16(b, 130), 2048);
    EXPECT_EQ(GetLe32(b, 132), 10u);
    EXPECT_EQ(GetBe32(b, 136), 10u);
    // The L table position is little-endian only and the M position big-endian only; zeros at 144
    // and 152 mean there is no second copy of either.
    EXPECT_EQ(GetLe32(b, 140), 19u);
    EXPECT_EQ(GetLe32(b, 144), 0u);
    EXPECT_EQ(GetBe32(b, 148), 20u);
    EXPECT_EQ(GetLe32(b, 152), 0u);
    // Root record: extent after both tables, length rounded up to a block, flags 2.
    EXPECT_EQ(b[156], 34);
    EXPECT_EQ(GetLe32(b, 156 + 2), 21u);
    EXPECT_EQ(GetBe32(b, 156 + 6), 21u);
    EXPECT_EQ(GetLe32(b, 156 + 10), 2048u);
    EXPECT_EQ(0, std::memcmp(b + 156 + 18, values.now.bytes, 7));
    EXPECT_EQ(b[156 + 25], 2);
    EXPECT_EQ(b[156 + 32], 1);
    EXPECT_EQ(b[156 + 33], 0);
    EXPECT_EQ(Text(b, 190, 384), std::string(384, ' '));
    EXPECT_EQ(Text(b, 574, 128), "*ORVANTIX02000001" + std::string(111, ' '));
    EXPECT_EQ(Text(b, 702, 111), std::string(111, ' '));
    EXPECT_EQ(Text(b, 813, 16), "2026121622000100");
    EXPECT_EQ(b[829], static_cast<uint8_t>(4));
    // The modification date repeats the creation date; expiration and effective dates are sixteen
    // '0' digits and a zero byte, which means not given.
    EXPECT_EQ(Text(b, 830, 17), Text(b, 813, 17));
    EXPECT_EQ(Text(b, 847, 17), std::string(16, '0') + std::string(1, '\0'));
    EXPECT_EQ(Text(b, 864, 17), std::string(16, '0') + std::string(1, '\0'));
    EXPECT_EQ(b[881], 1);
    for (size_t i = 882; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(VdFixture, JolietSupplementaryDescriptorFields)
{
    ASSERT_EQ(WriteJolietSvd(block.data(), values, Locale1252()), 1);
    const uint8_t* b = block.data();
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(Text(b, 1, 5), "CD001");
    EXPECT_EQ(b[7], 0);
    std::string blanks16;
    for (int i = 0; i < 16; ++i) blanks16 += std::string("\0 ", 2);
    EXPECT_EQ(Text(b, 8, 32), blanks16);
    EXPECT_EQ(Text(b, 40, 32), Ucs2Be(L"Backup 2026     "));
    // This escape sequence marks the descriptor as Joliet with UCS-2 level 3; the rest of the
    // 32-byte field has to be zero.
    EXPECT_EQ(Text(b, 88, 3), "%/E");
    for (size_t i = 91; i < 120; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(GetLe32(b, 140), 19u);
    EXPECT_EQ(GetBe32(b, 148), 20u);
    EXPECT_EQ(GetLe32(b, 156 + 2), 21u);
    EXPECT_EQ(Text(b, 190, 2), std::string("\0 ", 2));
    EXPECT_EQ(Text(b, 572, 2), std::string("\0 ", 2));
    EXPECT_EQ(Text(b, 574, 34), Ucs2Be(L"*ORVANTIX02000001"));
    EXPECT_EQ(Text(b, 608, 94), Ucs2Be(std::wstring(47, L' ')));
    // These three fields are 37 bytes, an odd size for 16-bit text: 18 blanks take 36 and the last
    // byte is zero.
    for (size_t off : {702u, 739u, 776u}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(Text(b, off, 36), Ucs2Be(std::wstring(18, L' ')));
        EXPECT_EQ(b[off + 36], 0);
    }
    EXPECT_EQ(Text(b, 813, 16), "2026121622000100");
    EXPECT_EQ(b[881], 1);
}

TEST_F(VdFixture, LongAndDoubleByteLabelsAreCut)
{
    // Forty characters; the field holds 32 bytes, so the primary descriptor keeps 32 of them and
    // Joliet, at two bytes each, keeps 16.
    const std::wstring label40 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    values.label = label40;
    WriteIsoPvd(block.data(), values, Locale1252());
    EXPECT_EQ(Text(block.data(), 40, 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    WriteJolietSvd(block.data(), values, Locale1252());
    EXPECT_EQ(Text(block.data(), 40, 32), Ucs2Be(label40.substr(0, 16)));

    // 31 ASCII bytes and a double-byte character: the character does not fit and is not split.
    const std::wstring mixed = std::wstring(31, L'A') + L"\u65E5";
    values.label = mixed;
    WriteIsoPvd(block.data(), values, Locale932());
    EXPECT_EQ(Text(block.data(), 40, 32), std::string(31, 'A') + " ");
}

TEST(IsoDescriptors, BootRecordTerminatorAndCatalog)
{
    std::vector<uint8_t> b(2048, 0xCC);
    ASSERT_EQ(WriteBootRecord(b.data(), 0x1234), 1);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(Text(b.data(), 1, 6), "CD001\x01");
    // Padded with zeros, not with blanks like the text fields of the primary descriptor: 23
    // characters and 9 zero bytes.
    EXPECT_EQ(Text(b.data(), 7, 32), std::string("EL TORITO SPECIFICATION") + std::string(9, '\0'));
    EXPECT_EQ(GetLe32(b.data(), 71), 0x1234u);
    for (size_t i = 75; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    // The same buffer is used again uncleared, so the terminator has to wipe the boot record's
    // text from byte 7 on.
    ASSERT_EQ(WriteVdTerminator(b.data()), 1);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(Text(b.data(), 1, 6), "CD001\x01");
    for (size_t i = 7; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    ASSERT_EQ(WriteBootCatalog(b.data(), 29, 2, 0x07C0, 4), 1);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    // The checksum 55AAh is stored low byte first as AA 55, ahead of the fixed key bytes 55 AA.
    EXPECT_EQ(b[28], 0xAA);  // 0001h + 55AAh + AA55h = 0
    EXPECT_EQ(b[29], 0x55);
    EXPECT_EQ(b[30], 0x55);
    EXPECT_EQ(b[31], 0xAA);
    EXPECT_EQ(b[32], 0x88);
    EXPECT_EQ(b[33], 2);
    EXPECT_EQ(GetLe16(b.data(), 34), 0x07C0);
    EXPECT_EQ(b[36], 0);
    EXPECT_EQ(GetLe16(b.data(), 38), 4);
    EXPECT_EQ(GetLe32(b.data(), 40), 29u);
    for (size_t i = 44; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;

    EXPECT_EQ(WriteBootRecord(nullptr, 1), 0);
    EXPECT_EQ(WriteVdTerminator(nullptr), 0);
    EXPECT_EQ(WriteBootCatalog(nullptr, 1, 0, 0, 4), 0);
    IsoVolumeValues v;
    EXPECT_EQ(WriteIsoPvd(nullptr, v, Locale1252()), 0);
}

// ---- Path tables ------------------------------------------------------------------------

TEST(IsoPathTables, RecordsInBothByteOrders)
{
    // root -> DOCS (-> OLD), PICS
    const IsoPathFolder folders[] = {{L"DOCS", 30, -1}, {L"PICS", 31, -1}, {L"OLD", 32, 0}};
    // A record is 8 bytes plus the identifier, padded to even: the root takes 8 + 1 + 1 = 10, DOCS
    // 8 + 4 = 12, OLD 8 + 3 + 1 = 12.
    const uint32_t size = PathTableSize(folders, 3, false, Locale1252());
    EXPECT_EQ(size, 10u + 12 + 12 + 12);
    std::vector<uint8_t> l(2048, 0), m(2048, 0);
    ASSERT_EQ(WritePathTables(l.data(), m.data(), 29, folders, 3, false, Locale1252()), size);
    // root
    EXPECT_EQ(l[0], 1);
    EXPECT_EQ(l[1], 0);
    EXPECT_EQ(GetLe32(l.data(), 2), 29u);
    EXPECT_EQ(GetLe16(l.data(), 6), 1);
    EXPECT_EQ(l[8], 0);
    EXPECT_EQ(GetBe32(m.data(), 2), 29u);
    EXPECT_EQ(GetBe16(m.data(), 6), 1);
    // DOCS, PICS under the root; OLD under folder 2 (DOCS)
    const struct { size_t off; const char* id; uint32_t extent; uint16_t parent; } rows[] = {
        {10, "DOCS", 30, 1}, {22, "PICS", 31, 1}, {34, "OLD", 32, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const size_t n = std::strlen(r.id);
        EXPECT_EQ(l[r.off], n);
        EXPECT_EQ(Text(l.data(), r.off + 8, n), r.id);
        EXPECT_EQ(GetLe32(l.data(), r.off + 2), r.extent);
        // Folders are numbered from 1 with the root first, so array index i has number i + 2. OLD
        // names index 0 as its parent, which is stored as 2.
        EXPECT_EQ(GetLe16(l.data(), r.off + 6), r.parent);
        EXPECT_EQ(GetBe32(m.data(), r.off + 2), r.extent);
        EXPECT_EQ(GetBe16(m.data(), r.off + 6), r.parent);
        EXPECT_EQ(Text(m.data(), r.off + 8, n), r.id);
    }
    EXPECT_EQ(l[34 + 8 + 3], 0);  // odd identifier padded

    const IsoPathFolder joliet[] = {{L"Docs", 40, -1}, {L"\u65E5\u672C", 41, 0}};
    const uint32_t jsize = PathTableSize(joliet, 2, true, Locale1252());
    EXPECT_EQ(jsize, 10u + 16 + 12);
    ASSERT_EQ(WritePathTables(l.data(), m.data(), 39, joliet, 2, true, Locale1252()), jsize);
    EXPECT_EQ(l[10], 8);
    EXPECT_EQ(Text(l.data(), 18, 8), Ucs2Be(L"Docs"));
    EXPECT_EQ(Text(m.data(), 18, 8), Ucs2Be(L"Docs"));
    // The byte order of the table applies to extents and parent numbers, not to names: Joliet text
    // is high byte first in the L table too.
    EXPECT_EQ(Text(l.data(), 34, 4), std::string("\x65\xE5\x67\x2C", 4));
    EXPECT_EQ(GetBe16(m.data(), 26 + 6), 2);

    // A parent after its child cannot be numbered.
    const IsoPathFolder bad[] = {{L"A", 1, 1}, {L"B", 2, -1}};
    EXPECT_EQ(WritePathTables(l.data(), m.data(), 1, bad, 2, false, Locale1252()), 0u);
}

// ---- Directories ------------------------------------------------------------------------

struct DirRecord {
    uint32_t extent, length;
    uint8_t flags;
    std::string id;
    size_t recordLength;
};

// Reads the little-endian half of extent and length, and takes the identifier length from byte 32.
// The pointer has to be at the start of a record, and later records are reached by adding the
// lengths of earlier ones.
DirRecord ReadRecord(const uint8_t* p)
{
    return DirRecord{GetLe32(p, 2), GetLe32(p, 10), p[25], std::string(reinterpret_cast<const char*>(p + 33), p[32]), p[0]};
}

TEST(IsoDirectories, RecordsOfFoldersAndFiles)
{
    const DiscLocale loc = Locale1252();
    const IsoDate now = IsoDateFromLocalTime(MakeSystemTime(2026, 1, 2, 3, 4, 5, 0), loc);
    const IsoDate fileDate = IsoDateFromFileTime(FileTimeUtc(2020, 5, 6, 7, 8, 9), loc);
    // The file size is over 32 bits on purpose: 100000005h keeps just its low half, 5, in the
    // record.
    const IsoDirChild children[] = {
        {L"README.TXT", false, 100, 0x100000005ull, fileDate},
        {L"DOCS", true, 50, 2100, now},
    };
    IsoDirectory dir;
    dir.extent = 40;
    // Used bytes go in unrounded; records show whole blocks, so 150 becomes 2048, the parent's
    // 4000 becomes 4096, and the child DOCS with 2100 becomes 4096.
    dir.usedBytes = 150;
    dir.date = now;
    dir.parentExtent = 21;
    dir.parentUsedBytes = 4000;
    dir.parentDate = fileDate;
    dir.children = children;
    dir.childCount = 2;

    // The second flag adds ";1" to files in both name forms; folders are written without it in
    // every row.
    const struct { const char* name; IsoDirFlags flags; std::string fileId; std::string folderId; } rows[] = {
        {"iso9660 with ;1", {false, true}, "README.TXT;1", "DOCS"},
        {"iso9660 without ;1", {false, false}, "README.TXT", "DOCS"},
        {"joliet with ;1", {true, true}, Ucs2Be(L"README.TXT;1"), Ucs2Be(L"DOCS")},
        {"joliet without ;1", {true, false}, Ucs2Be(L"README.TXT"), Ucs2Be(L"DOCS")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buf(2048, 0);
        uint32_t used = 0;
        // DirectorySize returns whole blocks and hands back the used bytes separately; the
        // writer's return value must match the latter.
        EXPECT_EQ(DirectorySize(children, 2, row.flags, loc, &used), 2048u);
        const uint32_t written = WriteDirectoryRecords(buf.data(), dir, row.flags, loc);
        EXPECT_EQ(written, used);
        const uint8_t* p = buf.data();
        DirRecord self = ReadRecord(p);
        EXPECT_EQ(self.recordLength, 34u);
        EXPECT_EQ(self.extent, 40u);
        EXPECT_EQ(self.length, 2048u);
        // Identifiers of one byte stand for the directory itself (00h) and its parent (01h). Each
        // such record is 33 + 1 = 34 bytes, so children start at 68.
        EXPECT_EQ(self.id, std::string(1, '\0'));
        EXPECT_EQ(GetBe32(p, 6), 40u);
        EXPECT_EQ(GetLe16(p, 28), 1);
        EXPECT_EQ(GetBe16(p, 30), 1);
        DirRecord parent = ReadRecord(p + 34);
        EXPECT_EQ(parent.extent, 21u);
        EXPECT_EQ(parent.length, 4096u);
        EXPECT_EQ(parent.id, std::string(1, '\x01'));
        EXPECT_EQ(0, std::memcmp(p + 34 + 18, fileDate.bytes, 7));
        DirRecord file = ReadRecord(p + 68);
        EXPECT_EQ(file.id, row.fileId);
        EXPECT_EQ(file.extent, 100u);
        EXPECT_EQ(file.length, 5u);  // low 32 bits
        EXPECT_EQ(file.flags, 0);
        // Records have an even length, so an even identifier needs a pad byte after the 33 header
        // bytes: "README.TXT;1" gives 33 + 12 + 1 = 46.
        EXPECT_EQ(file.recordLength, 33 + row.fileId.size() + (row.fileId.size() % 2 == 0 ? 1 : 0));
        EXPECT_EQ(0, std::memcmp(p + 68 + 18, fileDate.bytes, 7));
        DirRecord folder = ReadRecord(p + 68 + file.recordLength);
        EXPECT_EQ(folder.id, row.folderId);
        EXPECT_EQ(folder.extent, 50u);
        EXPECT_EQ(folder.length, 4096u);
        EXPECT_EQ(folder.flags, 2);
        EXPECT_EQ(68 + file.recordLength + folder.recordLength, written);
    }
}

TEST(IsoDirectories, RecordThatWouldCrossABlockStartsTheNext)
{
    // 48-byte records ("ABCDEFGH.TXT;1"): 68 + 41 x 48 = 2036, the 42nd starts at 2048.
    std::vector<std::wstring> names;
    std::vector<IsoDirChild> children;
    for (int i = 0; i < 42; ++i) {
        wchar_t name[16];
        wsprintfW(name, L"FILE%04d.TXT", i);
        names.push_back(name);
    }
    for (int i = 0; i < 42; ++i) children.push_back(IsoDirChild{names[i], false, static_cast<uint32_t>(100 + i), 1, {}});
    const IsoDirFlags flags{false, true};
    uint32_t used = 0;
    EXPECT_EQ(DirectorySize(children.data(), 41, flags, Locale1252(), &used), 2048u);
    EXPECT_EQ(used, 2036u);
    EXPECT_EQ(DirectorySize(children.data(), 42, flags, Locale1252(), &used), 4096u);
    // The used size includes the 12 bytes skipped at the end of the first block: 2048 + 48 = 2096.
    EXPECT_EQ(used, 2096u);

    IsoDirectory dir;
    dir.extent = dir.parentExtent = 30;
    dir.usedBytes = dir.parentUsedBytes = used;
    dir.children = children.data();
    dir.childCount = children.size();
    std::vector<uint8_t> buf(4096, 0);
    EXPECT_EQ(WriteDirectoryRecords(buf.data(), dir, flags, Locale1252()), 2096u);
    EXPECT_EQ(ReadRecord(buf.data()).length, 4096u);
    // The skipped bytes must stay zero, as a zero record length is what tells a reader to go on to
    // the next block.
    for (size_t i = 2036; i < 2048; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(ReadRecord(buf.data() + 2048).id, "FILE0041.TXT;1");
    EXPECT_EQ(ReadRecord(buf.data() + 2048).extent, 141u);
}

TEST(IsoDirectories, JolietNamesStopAt108Characters)
{
    const std::wstring longName(120, L'n');
    const IsoDirFlags flags{true, true};
    // 120 characters are cut to 108, or 216 bytes. The 4 bytes of ";1" come on top of the limit
    // for a file, and a folder does not get them.
    EXPECT_EQ(IsoIdentifierLength(longName, false, flags, Locale1252()), 216u + 4);
    EXPECT_EQ(IsoIdentifierLength(longName, true, flags, Locale1252()), 216u);
    EXPECT_EQ(IsoIdentifierLength(L"DOCS", true, IsoDirFlags{false, true}, Locale1252()), 4u);
}

TEST(IsoDirectories, AllDirectoriesOfATree)
{
    // root: DOCS (42 files and folder OLD, which holds B.TXT), README.TXT
    const DiscLocale loc = Locale1252();
    const IsoDate now = IsoDateFromLocalTime(MakeSystemTime(2026, 6, 1, 0, 0, 0, 0), loc);
    const IsoDate docsDate = IsoDateFromFileTime(FileTimeUtc(2021, 1, 1, 0, 0, 0), loc);
    const IsoDate fileDate = IsoDateFromFileTime(FileTimeUtc(2022, 2, 2, 0, 0, 0), loc);
    std::vector<std::wstring> names = {L"DOCS", L"README.TXT", L"OLD"};
    for (int i = 0; i < 42; ++i) {
        wchar_t name[16];
        wsprintfW(name, L"FILE%04d.TXT", i);
        names.push_back(name);
    }
    names.push_back(L"B.TXT");
    std::vector<IsoListNode> nodes(names.size());
    // Everything is first set up as a file in DOCS, index 0; the lines after the loop then correct
    // DOCS, README.TXT, OLD and B.TXT, whose parent is OLD at index 2.
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].name = names[i];
        nodes[i].parent = 0;
        nodes[i].size = 10;
        nodes[i].extent = static_cast<uint32_t>(900 + i);
        nodes[i].date = fileDate;
    }
    nodes[0] = IsoListNode{names[0], true, -1, 0, 0, docsDate};
    nodes[1].parent = -1;
    nodes[2] = IsoListNode{names[2], true, 0, 0, 0, fileDate};
    nodes.back().parent = 2;

    const IsoDirFlags flags{false, true};
    IsoDirExtent root;
    std::vector<IsoDirExtent> folders;
    ASSERT_EQ(AssignDirectoryExtents(nodes.data(), nodes.size(), flags, loc, &root, &folders), 4u * 2048);
    EXPECT_EQ(root.extent, 0u);
    // 68 bytes for the two fixed records, 33 + 4 + 1 for DOCS and 33 + 12 + 1 for README.TXT;1.
    EXPECT_EQ(root.usedBytes, 68u + 38 + 46);
    EXPECT_EQ(folders[0].extent, 1u);     // DOCS: OLD and 40 files, then 2 files in a second block
    // 68 + 36 for OLD + 40 x 48 = 2024; another 48 would pass 2048, so the last two files open the
    // second block.
    EXPECT_EQ(folders[0].usedBytes, 2048u + 2 * 48);
    EXPECT_EQ(folders[2].extent, 3u);     // OLD after it
    EXPECT_EQ(folders[2].usedBytes, 68u + 40);

    // The switch affects the date of a folder's entry in its parent; the "." record of DOCS has
    // the folder's own date both ways.
    for (bool useFileTimes : {false, true}) {
        SCOPED_TRACE(useFileTimes ? "file times" : "common date");
        std::vector<uint8_t> buf(4 * 2048, 0);
        ASSERT_EQ(WriteDirectories(buf.data(), 100, nodes.data(), nodes.size(), root, folders, now, useFileTimes,
                                   flags, loc),
                  4u * 2048);
        const uint8_t* r = buf.data();
        EXPECT_EQ(ReadRecord(r + 68).id, "DOCS");
        EXPECT_EQ(ReadRecord(r + 68).extent, 101u);
        EXPECT_EQ(ReadRecord(r + 68).length, 4096u);
        EXPECT_EQ(0, std::memcmp(r + 68 + 18, (useFileTimes ? docsDate : now).bytes, 7));
        EXPECT_EQ(ReadRecord(r + 68 + 38).id, "README.TXT;1");
        // File extents are copied unchanged, while folder extents are relative and get the start
        // block 100 added: DOCS is 100 + 1.
        EXPECT_EQ(ReadRecord(r + 68 + 38).extent, 901u);
        const uint8_t* docs = buf.data() + 2048;
        EXPECT_EQ(ReadRecord(docs).extent, 101u);
        EXPECT_EQ(0, std::memcmp(docs + 18, docsDate.bytes, 7));      // "." dated by the folder
        EXPECT_EQ(ReadRecord(docs + 34).extent, 100u);
        EXPECT_EQ(0, std::memcmp(docs + 34 + 18, now.bytes, 7));      // ".." of a root child
        EXPECT_EQ(ReadRecord(docs + 68).id, "OLD");
        EXPECT_EQ(ReadRecord(docs + 68).extent, 103u);
        EXPECT_EQ(ReadRecord(docs + 2048).id, "FILE0040.TXT;1");
        const uint8_t* old = buf.data() + 3 * 2048;
        EXPECT_EQ(ReadRecord(old + 34).extent, 101u);
        EXPECT_EQ(ReadRecord(old + 34).length, 4096u);
        EXPECT_EQ(0, std::memcmp(old + 34 + 18, docsDate.bytes, 7));  // ".." dated by the parent
        EXPECT_EQ(ReadRecord(old + 68).id, "B.TXT;1");
    }

    nodes[0].parent = 5;  // a parent after its child
    EXPECT_EQ(AssignDirectoryExtents(nodes.data(), nodes.size(), flags, loc, &root, &folders), 0u);
}

// ---- Short names ------------------------------------------------------------------------

struct ShortNameRow {
    const char* name;
    UINT codePage;
    const wchar_t* discName;
    bool folder;
    const wchar_t* expected;
    // The value MakeShortName is to return: true when the result differs from the input in any
    // way, upper-casing included.
    bool changed;
};

TEST(IsoShortNames, MakeShortName)
{
    // The base is limited to 8 bytes in the code page, so four double-byte characters fill it.
    // With an 'a' in front, 1 + 3 x 2 = 7 leaves room for only half of the fourth, and an
    // underscore takes its place. The extension starts at the last dot; earlier dots stay in the
    // base.
    const ShortNameRow rows[] = {
        {"lower case", 1252, L"readme.txt", false, L"README.TXT", true},
        {"already short", 1252, L"README.TXT", false, L"README.TXT", false},
        {"dots in the base", 1252, L"x.y.z.text", false, L"X.Y.Z.TEX", true},
        {"folder drops extension", 1252, L"data.old", true, L"DATA", true},
        {"space and long extension", 1252, L"My Document.docx", false, L"MY_DOCUM.DOC", true},
        {"plus sign", 1252, L"a+b.txt", false, L"A_B.TXT", true},
        {"no extension", 1252, L"Makefile", false, L"MAKEFILE", true},
        {"accented letter upper-cased", 1252, L"caf\u00E9.txt", false, L"CAF\u00C9.TXT", true},
        {"folder that is all extension", 1252, L".git", true, L"_", true},
        {"dbcs kept", 932, L"\u65E5\u672C\u8A9E.txt", false, L"\u65E5\u672C\u8A9E.TXT", true},
        {"dbcs base cut to 8 bytes", 932, L"\u65E5\u672C\u8A9E\u306E\u30D5\u30A1\u30A4\u30EB.txt", false,
         L"\u65E5\u672C\u8A9E\u306E.TXT", true},
        {"dbcs cut leaves a lone lead byte", 932, L"a\u65E5\u672C\u8A9E\u306E\u30D5.txt", false,
         L"A\u65E5\u672C\u8A9E_.TXT", true},
        {"trail byte 'a' not upper-cased", 932, L"\u30C2.txt", false, L"\u30C2.TXT", true},
        {"trail byte backslash kept", 932, L"\u8868", false, L"\u8868", false},
        {"half-width katakana", 932, L"\uFF71.txt", false, L"_.TXT", true},
    };
    for (const ShortNameRow& row : rows) {
        SCOPED_TRACE(row.name);
        const DiscLocale loc{row.codePage, true, 0};
        std::wstring shortName;
        EXPECT_EQ(MakeShortName(shortName, row.discName, row.folder, loc), row.changed);
        EXPECT_EQ(shortName, row.expected);
    }
}

TEST(IsoShortNames, NumberedShortName)
{
    // The counter is written in upper-case hex over the end of the base, not appended even when
    // there is room: AB with 3 gives A3, and 26 gives 1A in LONGFI1A. In code page 932 a
    // double-byte character is dropped whole, so 8 bytes minus 2 plus one digit leaves 7.
    const struct { const char* name; UINT cp; const wchar_t* in; uint32_t counter; bool folder; const wchar_t* out; } rows[] = {
        {"counter 0", 1252, L"LONGFILE.TXT", 0, false, L"LONGFIL0.TXT"},
        {"counter 1", 1252, L"LONGFILE.TXT", 1, false, L"LONGFIL1.TXT"},
        {"counter 26", 1252, L"LONGFILE.TXT", 26, false, L"LONGFI1A.TXT"},
        {"short base keeps room", 1252, L"AB.TXT", 3, false, L"A3.TXT"},
        {"one-character base, two digits", 1252, L"_.TXT", 0x10, false, L"10.TXT"},
        {"one-character base, eight digits", 1252, L"_.TXT", 0xFFFFFFFF, false, L"FFFFFFFF.TXT"},
        {"folder", 1252, L"DATA", 5, true, L"DAT5"},
        {"dbcs cut on a character boundary", 932, L"\u65E5\u672C\u8A9E\u306E.TXT", 0, false, L"\u65E5\u672C\u8A9E0.TXT"},
        {"dbcs cut before a hex letter", 932, L"\u65E5\u672C\u8A9E\u306E.TXT", 10, false, L"\u65E5\u672C\u8A9EA.TXT"},
        {"dbcs two digits", 932, L"\u65E5\u672C\u8A9E\u306E.TXT", 0x1A, false, L"\u65E5\u672C\u8A9E1A.TXT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring s = row.in;
        MakeNumberedShortName(s, row.counter, row.folder, DiscLocale{row.cp, true, 0});
        EXPECT_EQ(s, row.out);
    }
}

std::vector<std::wstring> SiblingNames(const std::vector<std::wstring>& names, UINT cp,
                                       std::vector<bool> folders = {})
{
    std::vector<ShortNameInput> in;
    for (size_t i = 0; i < names.size(); ++i) in.push_back(ShortNameInput{names[i], i < folders.size() && folders[i]});
    std::vector<std::wstring> out;
    for (const ShortNameResult& r : MakeSiblingShortNames(in.data(), in.size(), DiscLocale{cp, true, 0})) {
        // The check value covers the UTF-16 bytes of the final name, two per character without a
        // terminator, so it has to be taken after numbering.
        EXPECT_EQ(r.checkValue, Crc32(r.shortName.data(), r.shortName.size() * 2));
        out.push_back(r.shortName);
    }
    return out;
}

std::vector<std::wstring> UnderscoreSiblings(size_t n)
{
    // Twenty characters that each turn into an underscore; n must not exceed 20, since a larger
    // index would leave the marks.
    const wchar_t marks[] = L"!#$%&'()+,-;=@[]^{}~";
    std::vector<std::wstring> names;
    for (size_t i = 0; i < n; ++i) names.push_back(std::wstring(1, marks[i]) + L".txt");
    return names;
}

TEST(IsoShortNames, SiblingsGetUniqueNames)
{
    using V = std::vector<std::wstring>;
    // A name that is already short keeps itself wherever it stands in the list, and changed names
    // give way: a+b.txt becomes A_0.TXT even when A_B.TXT comes later. Otherwise the first changed
    // name stays unnumbered, and counters that are taken are skipped, as with LONGFIL0.TXT.
    const struct { const char* name; UINT cp; V in; V out; } rows[] = {
        {"three long names", 1252, {L"LongFileName1.txt", L"LongFileName2.txt", L"LongFileName3.txt"},
         {L"LONGFILE.TXT", L"LONGFIL0.TXT", L"LONGFIL1.TXT"}},
        {"changed name before an unchanged twin", 1252, {L"a+b.txt", L"A_B.TXT"}, {L"A_0.TXT", L"A_B.TXT"}},
        {"changed name after an unchanged twin", 1252, {L"A_B.TXT", L"a+b.txt"}, {L"A_B.TXT", L"A_0.TXT"}},
        {"numbered name meets an unchanged one", 1252, {L"LongFileName1.txt", L"LONGFIL0.TXT", L"LongFileName2.txt"},
         {L"LONGFILE.TXT", L"LONGFIL0.TXT", L"LONGFIL1.TXT"}},
        {"lower and upper case twins", 1252, {L"readme.txt", L"README.TXT"}, {L"READM0.TXT", L"README.TXT"}},
        {"dbcs siblings", 932,
         {L"\u65E5\u672C\u8A9E\u306E\u30D5\u30A11.txt", L"\u65E5\u672C\u8A9E\u306E\u30D5\u30A12.txt"},
         {L"\u65E5\u672C\u8A9E\u306E.TXT", L"\u65E5\u672C\u8A9E0.TXT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SiblingNames(row.in, row.cp), row.out);
    }
}

TEST(IsoShortNames, ManyUnderscoreSiblings)
{
    // Seventeen names that all map to "_.TXT": the first keeps it, the rest count 0-F.
    {
        const std::vector<std::wstring> names = SiblingNames(UnderscoreSiblings(17), 1252);
        ASSERT_EQ(names.size(), 17u);
        EXPECT_EQ(names[0], L"_.TXT");
        EXPECT_EQ(names[1], L"0.TXT");
        EXPECT_EQ(names[10], L"9.TXT");
        EXPECT_EQ(names[16], L"F.TXT");
    }
    // Twenty: two-digit counters replace the whole one-character base.
    const std::vector<std::wstring> names = SiblingNames(UnderscoreSiblings(20), 1252);
    // Index 17 has counter 16, written 10 in hex.
    EXPECT_EQ(names[17], L"10.TXT");
    EXPECT_EQ(names[19], L"12.TXT");
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]) << i << " " << j;
}

}  // namespace
}  // namespace orv
