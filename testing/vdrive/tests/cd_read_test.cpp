// The CD families as a drive reports them: TOC, ATIP, CD-Text, disc and track information,
// raw sectors with their headers and Q subchannel.
#include "helpers.h"

#include "crc16_ccitt.h"

namespace vdrive {
namespace {

using namespace testing_support;

// Sends raw CDBs to a virtual drive holding discs of known layout and checks the bytes and sense
// that come back. Factories build a disc, Fixture loads it, and each reply is compared with
// literals or with values recomputed from the same data, such as CRC and EDC. Table tests keep one
// case per row and trace its name. Expected addresses follow from the block counts in the
// factories, so changing a length there shifts expectations in several tests at once.
Disc PressedOneTrack() { return CdDisc::Rom().Data(TrackMode::Mode1, 1000).Closed(); }
// Mode 1 track, then two audio tracks: 1:0-999, 2:1150-4149, 3:4300-8799.
Disc Mixed()
{
    // 150 blocks separate the tracks: 1000 + 150 = 1150, then 1150 + 3000 + 150 = 4300, with the
    // lead-out at 4300 + 4500 = 8800. Isrc follows track 2, whose Q subchannel has to carry the
    // code.
    return CdDisc::Rom().Data(TrackMode::Mode1, 1000).Audio(3000).Isrc("USABC0400001").Audio(4500)
        .Mcn("0123456789012").Closed();
}
// Track-at-once sessions: track 1 at 0 (500 + 2 run-out), track 2 at 502 + 11400 = 11902
// (300 + 2), the open third session's track at 12204 + 6900 = 19104.
Disc ThreeSessions()
{
    // The final Open leaves session 3 without a recorded track, so the drive counts two complete
    // sessions yet still reports an invisible track 3.
    return CdDisc::R().Data(TrackMode::Mode1, 500, WriteStyle::TrackAtOnce).CloseSession()
        .Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce).CloseSession().Open();
}

struct Fixture {
    VirtualDrive drive{DriveConfig::CdRw()};
    // The disc is moved in, so a test makes its changes, such as bad blocks, before it constructs
    // the fixture.
    explicit Fixture(Disc d) { drive.Insert(std::move(d)); }
};

struct TocRow {
    const char* name;
    // A factory rather than a Disc, so each row gets a fresh medium; captureless lambdas convert
    // to this pointer type too.
    Disc (*disc)();
    // Bytes 7-8 are the allocation length, from which the test sizes its buffer.
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> expect;  // empty: expect the sense below
    const char* sense;
};

TEST(CdToc, FormatsByDiscAndRequest)
{
    // The length field ignores truncation: from track 2 of three it is 2 + 3 * 8 = 26 = 0x1A,
    // though 12 bytes let one descriptor through. Lead-out 1000 is 0x03E8 as an LBA; as MSF it is
    // 1000 + 150 = 15 * 75 + 25, so 00:15:25, in binary 0F 19.
    const TocRow rows[] = {
        {"format 0 all tracks, LBA", PressedOneTrack, Bytes({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}),
         Bytes({0x00, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0x03, 0xE8}), "GOOD"},
        {"format 0 MSF", PressedOneTrack, Bytes({0x43, 2, 0, 0, 0, 0, 0, 0x03, 0x24, 0}),
         Bytes({0x00, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 0x0F, 0x19}), "GOOD"},
        {"format 0 lead-out only", PressedOneTrack, Bytes({0x43, 0, 0, 0, 0, 0, 0xAA, 0, 12, 0}),
         Bytes({0x00, 0x0A, 1, 1, 0, 0x14, 0xAA, 0, 0, 0, 0x03, 0xE8}), "GOOD"},
        {"format 0 track past the last", PressedOneTrack, Bytes({0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}), {},
         "5/24/00"},
        {"format 0 one track of three, 12 bytes", Mixed, Bytes({0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}),
         Bytes({0x00, 0x1A, 1, 3, 0, 0x10, 2, 0, 0, 0, 0x04, 0x7E}), "GOOD"},
        {"format 0 from track 3", Mixed, Bytes({0x43, 0, 0, 0, 0, 0, 3, 0, 100, 0}),
         Bytes({0x00, 0x12, 1, 3, 0, 0x10, 3, 0, 0, 0, 0x10, 0xCC, 0, 0x10, 0xAA, 0, 0, 0, 0x22, 0x60}),
         "GOOD"},
        {"format 1 last complete session", ThreeSessions, Bytes({0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}),
         Bytes({0x00, 0x0A, 1, 2, 0, 0x14, 2, 0, 0, 0, 0x2E, 0x7E}), "GOOD"},
        {"format 0 of a blank disc", [] { return CdDisc::R().Open(); },
         Bytes({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}), {}, "5/24/00"},
        {"ATIP of a pressed disc", PressedOneTrack, Bytes({0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}), {},
         "5/24/00"},
        {"ATIP of a blank CD-R", [] { return CdDisc::R().Open(); },
         Bytes({0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}),
         Bytes({0x00, 0x1A, 0, 0, 0xD1, 0x40, 0x80, 0, 97, 26, 66, 0, 79, 59, 74, 0,
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "GOOD"},
        {"ATIP of a CD-RW", [] { return CdDisc::Rw().Open(); }, Bytes({0x43, 0, 4, 0, 0, 0, 0, 0, 16, 0}),
         Bytes({0x00, 0x1A, 0, 0, 0xD1, 0x40, 0xC8, 0, 97, 26, 66, 0, 79, 59, 74, 0}), "GOOD"},
        {"format 6 is reserved", PressedOneTrack, Bytes({0x43, 0, 6, 0, 0, 0, 0, 0, 12, 0}), {}, "5/24/00"},
    };
    for (const TocRow& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(row.disc());
        // 0x03, 0x24 gives 804 bytes: the 4-byte header and 100 descriptors of 8.
        std::vector<uint8_t> buf(Get16BE(&row.cdb[7]), 0);
        ScsiRequest r;
        std::copy(row.cdb.begin(), row.cdb.end(), r.cdb.begin());
        r.cdbLength = 10;
        r.direction = DataDirection::In;
        r.data = buf.data();
        r.dataLength = uint32_t(buf.size());
        ScsiReply rep = f.drive.Execute(r);
        EXPECT_EQ(SenseText(rep), row.sense);
        if (!row.expect.empty()) {
            // Comparing up to transferred makes a reply of the wrong length fail as well as one
            // with wrong bytes.
            EXPECT_EQ(Hex(buf.data(), rep.transferred), Hex(row.expect.data(), row.expect.size()));
        }
    }
}

TEST(CdToc, RawTocOfAnAppendableMultisessionDisc)
{
    Fixture f(ThreeSessions());
    ScsiReply rep;
    // In format 2, byte 6 is the session to start from, not a track.
    std::vector<uint8_t> t = In(f.drive, {0x43, 0, 2, 0, 0, 0, 1, 0x04, 0x00, 0}, 1024, &rep);
    ASSERT_EQ(SenseText(rep), "GOOD");
    // Descriptors of 11 bytes follow the 4-byte header; a remainder would put the offsets below
    // out of step.
    ASSERT_EQ((t.size() - 4) % 11, 0u);
    EXPECT_EQ(t[2], 1);
    EXPECT_EQ(t[3], 2);
    struct Item {
        // pm, ps and pf are a time for A2 and for tracks, but for A0 and A1 pm is a track number.
        uint8_t session, point, pm, ps, pf;
    };
    // A0 (first track, disc type), A1 (last track), A2 (lead-out), the track; B0 in session 2.
    const Item want[] = {
        {1, 0xA0, 1, 0, 0},  {1, 0xA1, 1, 0, 0},  {1, 0xA2, 0, 8, 52},  {1, 1, 0, 2, 0},
        {2, 0xA0, 2, 0, 0},  {2, 0xA1, 2, 0, 0},  {2, 0xA2, 2, 44, 54}, {2, 2, 2, 40, 52},
    };
    // Guards the indexing of eight descriptors in the loop and B0 after them. Their times are
    // binary with 150 added: lead-out 502 + 150 = 652 = 8 * 75 + 52 is 00:08:52, and track 2 at
    // 11902 + 150 = 12052 is 02:40:52.
    ASSERT_GE((t.size() - 4) / 11, 9u);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = &t[4 + 11 * i];
        EXPECT_EQ(e[0], want[i].session);
        EXPECT_EQ(e[1], 0x14);
        EXPECT_EQ(e[3], want[i].point);
        EXPECT_EQ(e[8], want[i].pm);
        EXPECT_EQ(e[9], want[i].ps);
        EXPECT_EQ(e[10], want[i].pf);
    }
    // B0: the next program area at 12204 + 6900 = 19104 (04:16:54), the last lead-out 79:59:74.
    const uint8_t* b0 = &t[4 + 11 * 8];
    // ADR is 5 here, hence 54 instead of 14. Bytes 4-6 hold the next program area and 8-10 the
    // last lead-out, both binary: 04:16:54 is 04 10 36.
    EXPECT_EQ(Hex(b0, 11), "02 54 00 B0 04 10 36 01 4F 3B 4A");
}

TEST(CdToc, CdTextLengthThenData)
{
    std::vector<uint8_t> packs = MakeCdTextPacks({{0x80, {"ALBUM", "ONE", "TWO"}}, {0x81, {"ARTIST", "A", "B"}}});
    Fixture f(CdDisc::Rom().Audio(1000).Audio(1000).CdText(packs).Closed());
    ScsiReply rep;
    std::vector<uint8_t> head = In(f.drive, {0x43, 0, 5, 0, 0, 0, 0, 0, 4, 0}, 4, &rep);
    ASSERT_EQ(head.size(), 4u);
    // The length field leaves out its own two bytes, so it holds 2 + packs.size() and the whole
    // reply is two more.
    const uint32_t length = Get16BE(head.data()) + 2;
    EXPECT_EQ(length, 4 + packs.size());
    std::vector<uint8_t> all = In(f.drive, {0x43, 0, 5, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0},
                                  length, &rep);
    ASSERT_EQ(all.size(), length);
    // A pack is 18 bytes: 4 of header, 12 of text and 2 of CRC.
    for (size_t at = 4; at + 18 <= all.size(); at += 18) {
        SCOPED_TRACE(at);
        // The CRC covers the pack header as well as the text and is stored inverted, high byte
        // first.
        const uint16_t crc = uint16_t(~Crc16Ccitt(&all[at], 16));
        EXPECT_EQ(Get16BE(&all[at + 16]), crc);
    }
    EXPECT_EQ(all[4], 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&all[8]), 5), "ALBUM");
    // Without CD-Text only the header comes back.
    Fixture plain(PressedOneTrack());
    std::vector<uint8_t> none = In(plain.drive, {0x43, 0, 5, 0, 0, 0, 0, 0, 4, 0}, 4, &rep);
    EXPECT_EQ(Hex(none.data(), none.size()), "00 02 00 00");
}

struct DiscInfoRow {
    const char* name;
    Disc (*disc)();
    // Byte 2 packs the state: the low two bits for the disc, the next two for the last session,
    // 0x10 for erasable. So 0x05 is an appendable disc with an incomplete session, and 0x0E a
    // complete disc with a complete one.
    const char* bytes0to11;
    // Lead-in start of the last session, then the last possible lead-out start. For session 3 the
    // lead-in begins 4650 blocks before 19104, at 14454; with 150 added that is 14604 = 03:14:54,
    // or 03 0E 36.
    const char* bytes16to23;
};

TEST(CdDiscInformation, ByMediumAndState)
{
    // The invisible track counts as the last one of an open session: one recorded track in the
    // incomplete session gives first track 01 and last track 02 in bytes 5 and 6.
    const DiscInfoRow rows[] = {
        {"blank CD-R", [] { return CdDisc::R().Open(); }, "00 20 00 01 01 01 01 20 00 00 00 00",
         "00 61 1A 42 00 4F 3B 4A"},
        {"blank CD-RW", [] { return CdDisc::Rw().Open(); }, "00 20 10 01 01 01 01 20 00 00 00 00",
         "00 61 1A 42 00 4F 3B 4A"},
        {"appendable, third session empty", ThreeSessions, "00 20 01 01 03 03 03 20 00 00 00 00",
         "00 03 0E 36 00 4F 3B 4A"},
        {"incomplete session", [] { return CdDisc::R().Data(TrackMode::Mode1, 100, WriteStyle::TrackAtOnce).Open(); },
         "00 20 05 01 01 01 02 20 00 00 00 00", "00 61 1A 42 00 4F 3B 4A"},
        {"closed CD-R", [] { return CdDisc::R().Data(TrackMode::Mode1, 100).Closed(); },
         "00 20 0E 01 01 01 01 20 00 00 00 00", "FF FF FF FF FF FF FF FF"},
        {"pressed CD-ROM XA", [] { return CdDisc::Rom().Data(TrackMode::Mode2Xa, 100).Closed(); },
         "00 20 0E 01 01 01 01 00 20 00 00 00", "00 00 00 00 00 00 00 00"},
    };
    for (const DiscInfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(row.disc());
        ScsiReply rep;
        std::vector<uint8_t> b = In(f.drive, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &rep);
        ASSERT_EQ(b.size(), 34u);
        EXPECT_EQ(Hex(b.data(), 12), row.bytes0to11);
        EXPECT_EQ(Hex(&b[16], 8), row.bytes16to23);
    }
}

struct TrackInfoRow {
    const char* name;
    // Tells the drive how to read number: 0 as an LBA, 1 as a track, 2 as a session.
    uint8_t type;
    uint32_t number;
    const char* sense;
    const char* bytes0to7;
    uint32_t start, nwa, free, size;
};

TEST(CdTrackInformation, ByTrackLbaAndInvisibleTrack)
{
    // Free blocks run from the next writable address to the last possible lead-out: 79:59:74 is
    // 359999 - 150 = 359849, and 359849 - 19104 = 340745. LBA 11800 falls in the 150 blocks before
    // 11902 and so belongs to track 2; 5000 lies between the sessions and belongs to no track.
    const TrackInfoRow rows[] = {
        {"track 1, run-out counted", 1, 1, "GOOD", "00 2E 01 01 00 04 01 00", 0, 0, 0, 502},
        {"track 2 by an LBA of its pregap", 0, 11800, "GOOD", "00 2E 02 02 00 04 01 00", 11902, 0, 0, 302},
        {"session 2", 2, 2, "GOOD", "00 2E 02 02 00 04 01 00", 11902, 0, 0, 302},
        {"invisible track", 1, 0xFF, "GOOD", "00 2E 03 03 00 07 4F 01", 19104, 19104, 340745, 340745},
        {"invisible track by session", 2, 0xFF, "GOOD", "00 2E 03 03 00 07 4F 01", 19104, 19104, 340745, 340745},
        {"LBA between sessions", 0, 5000, "5/21/00", "", 0, 0, 0, 0},
        {"track 9", 1, 9, "5/24/00", "", 0, 0, 0, 0},
    };
    Fixture f(ThreeSessions());
    for (const TrackInfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        std::vector<uint8_t> b = In(f.drive, {0x52, row.type, uint8_t(row.number >> 24), uint8_t(row.number >> 16),
                                              uint8_t(row.number >> 8), uint8_t(row.number), 0, 0, 48, 0},
                                    48, &rep);
        EXPECT_EQ(SenseText(rep), row.sense);
        // A refused request has no track data to decode.
        if (rep.status)
            continue;
        ASSERT_EQ(b.size(), 48u);
        EXPECT_EQ(Hex(b.data(), 8), row.bytes0to7);
        EXPECT_EQ(Get32BE(&b[8]), row.start);
        EXPECT_EQ(Get32BE(&b[12]), row.nwa);
        EXPECT_EQ(Get32BE(&b[16]), row.free);
        EXPECT_EQ(Get32BE(&b[24]), row.size);
    }
    // A closed disc has no invisible track.
    Fixture closed(PressedOneTrack());
    ScsiReply rep;
    In(closed.drive, {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 48, 0}, 48, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");
    // Asking a closed disc for its invisible track gets an error but must not count as a
    // violation.
    EXPECT_TRUE(closed.drive.Violations().empty());
}

TEST(CdReadCd, RawSectorsCarrySyncBcdHeaderAndMode)
{
    Fixture f(ThreeSessions());
    struct Row {
        const char* name;
        uint32_t lba;
        const char* header;  // bytes 12-15
    };
    // Header times are BCD, unlike the binary ones in the TOC: 499 + 150 = 649 = 8 * 75 + 49 reads
    // 00 08 49. The low bits of the last byte stay at mode 1 while the top bits mark run-out, E0
    // for the first block and C0 for the second.
    const Row rows[] = {
        {"first block", 0, "00 02 00 01"},
        {"last data block", 499, "00 08 49 01"},
        {"first run-out block", 500, "00 08 50 E1"},
        {"second run-out block", 501, "00 08 51 C1"},
        {"session 2", 11902, "02 40 52 01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        std::vector<uint8_t> s = In(f.drive, {0xBE, 0, uint8_t(row.lba >> 24), uint8_t(row.lba >> 16),
                                              uint8_t(row.lba >> 8), uint8_t(row.lba), 0, 0, 1, 0xF8, 0, 0},
                                    2352, &rep);
        // Run-out blocks must read GOOD here, although READ(10) fails on them.
        ASSERT_EQ(SenseText(rep), "GOOD");
        ASSERT_EQ(s.size(), 2352u);
        EXPECT_EQ(Hex(s.data(), 12), "00 FF FF FF FF FF FF FF FF FF FF 00");
        EXPECT_EQ(Hex(&s[12], 4), row.header);
    }
    // User data of a data block matches READ(10), and the EDC covers sync to user data.
    ScsiReply rep;
    std::vector<uint8_t> raw = In(f.drive, {0xBE, 0, 0, 0, 0, 7, 0, 0, 1, 0xF8, 0, 0}, 2352, &rep);
    std::vector<uint8_t> cooked = In(f.drive, {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, 2048, &rep);
    ASSERT_EQ(cooked.size(), 2048u);
    EXPECT_EQ(Slice(raw, 16, 2048), cooked);
    uint32_t edc = 0;
    // 2064 = 12 sync + 4 header + 2048 user bytes. The EDC is a CRC-32 taken low bit first, hence
    // the right shifts, with a zero start value and no final inversion; it is stored little-endian
    // right behind the user data.
    for (size_t i = 0; i < 2064; ++i) {
        edc ^= raw[i];
        for (int k = 0; k < 8; ++k)
            edc = edc & 1 ? (edc >> 1) ^ 0xD8018001u : edc >> 1;
    }
    EXPECT_EQ(Get32LE(&raw[2064]), edc);
    EXPECT_TRUE(f.drive.Violations().empty());
}

TEST(CdReadCd, SectorTypesAndPartialFields)
{
    Fixture f(CdDisc::Rom().Data(TrackMode::Mode2Xa, 100).Audio(500).Data(TrackMode::Mode2, 100).Closed());
    // Track 1: 0-99 (XA), track 2: 250-749 (audio), track 3: 900-999 (Mode 2 formless).
    struct Row {
        const char* name;
        uint32_t lba;
        // Expected sector type, 0 for any; shifted left by two it lands in its field of CDB byte
        // 1.
        uint8_t type;
        uint8_t flags;
        const char* sense;
        size_t size;
    };
    // Sizes follow from the fields requested: 0x60 gives header and sub-header, 4 + 8 = 12; 0x10
    // gives user data alone, 2048 for Form 1, 2352 - 16 = 2336 for formless Mode 2, 2352 for
    // audio. A type that differs from the sector's is 5/64/00, a reserved one 5/24/00.
    const Row rows[] = {
        {"XA form 1, all fields", 5, 0, 0xF8, "GOOD", 2352},
        {"XA form 1 expected", 5, 4, 0x10, "GOOD", 2048},
        {"XA as Mode 1", 5, 2, 0x10, "5/64/00", 0},
        {"XA headers only", 5, 0, 0x60, "GOOD", 12},
        {"audio as CD-DA", 300, 1, 0x10, "GOOD", 2352},
        {"audio as Mode 1", 300, 2, 0x10, "5/64/00", 0},
        {"Mode 2 formless user data", 950, 3, 0x10, "GOOD", 2336},
        {"reserved sector type", 5, 6, 0x10, "5/24/00", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        // Only the low 16 bits of the LBA are sent, so rows must stay below 65536.
        std::vector<uint8_t> s = In(f.drive, {0xBE, uint8_t(row.type << 2), 0, 0, uint8_t(row.lba >> 8),
                                              uint8_t(row.lba), 0, 0, 1, row.flags, 0, 0},
                                    2352, &rep);
        EXPECT_EQ(SenseText(rep), row.sense);
        if (!rep.status) {
            EXPECT_EQ(s.size(), row.size);
        }
    }
    ScsiReply rep;
    std::vector<uint8_t> xa = In(f.drive, {0xBE, 0, 0, 0, 0, 5, 0, 0, 1, 0xF8, 0, 0}, 2352, &rep);
    EXPECT_EQ(xa[15], 0x02);
    // The sub-header is recorded twice; 08 marks data, and the clear 0x20 bit makes it Form 1.
    EXPECT_EQ(Hex(&xa[16], 8), "00 00 08 00 00 00 08 00");
    // READ(10) reads the XA user data, refuses audio and formless Mode 2.
    std::vector<uint8_t> user = In(f.drive, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 2048, &rep);
    // XA user data starts at 24, behind sync, header and the 8 sub-header bytes.
    EXPECT_EQ(Slice(xa, 24, 2048), user);
    // 0x012C = 300 lies in the audio track, 0x03B6 = 950 below in the formless one.
    In(f.drive, {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0}, 2048, &rep);
    EXPECT_EQ(SenseText(rep), "5/64/00");
    In(f.drive, {0x28, 0, 0, 0, 0x03, 0xB6, 0, 0, 1, 0}, 2048, &rep);
    EXPECT_EQ(SenseText(rep), "5/64/00");
}

TEST(CdReadCd, FormattedQSubchannel)
{
    Fixture f(Mixed());
    struct Row {
        const char* name;
        uint32_t lba;
        const char* q;  // bytes 0-9
        uint8_t p;
    };
    // Q times are BCD. In a pregap the relative time counts down to 0, 1150 - 1 - 1140 = 9, while
    // the absolute time rises, 1140 + 150 = 1290 = 17:15. The catalogue number and ISRC rows sit
    // at slots 25 and 75 of a hundred absolute frames: 1175 + 150 = 1325 and 1225 + 150 = 1375.
    // They keep just the frame part of the absolute time, in byte 9.
    const Row rows[] = {
        {"track 1 start", 0, "41 01 01 00 00 00 00 00 02 00", 0},
        {"pregap of track 2 counts down", 1140, "01 02 00 00 00 09 00 00 17 15", 0x80},
        {"last pregap block", 1149, "01 02 00 00 00 00 00 00 17 24", 0x80},
        {"first pregap block", 1000, "01 02 00 00 01 74 00 00 15 25", 0x80},
        {"index 1", 1250, "01 02 01 00 01 25 00 00 18 50", 0},
        {"catalogue number", 1175, "02 01 23 45 67 89 01 20 00 50", 0},
        {"ISRC", 1225, "03 96 34 52 4C 04 00 00 10 25", 0},
        {"no ISRC on track 3", 4376, "01 03 01 00 01 01 00 01 00 26", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        std::vector<uint8_t> s = In(f.drive, {0xBE, 0, 0, 0, uint8_t(row.lba >> 8), uint8_t(row.lba), 0, 0, 1,
                                              0xF8, 0x02, 0},
                                    2352 + 16, &rep);
        ASSERT_EQ(SenseText(rep), "GOOD");
        ASSERT_EQ(s.size(), 2368u);
        const uint8_t* q = &s[2352];
        EXPECT_EQ(Hex(q, 10), row.q);
        EXPECT_EQ(Get16BE(q + 10), uint16_t(~Crc16Ccitt(q, 10)));
        // P is the top bit of the last byte, set in the pregap rows.
        EXPECT_EQ(q[15], row.p);
    }
}

TEST(CdRead, Read10CapacityAndRunOut)
{
    Fixture f(ThreeSessions());
    struct Row {
        const char* name;
        uint32_t lba;
        uint16_t count;
        const char* sense;
        // The first block that failed, not the start of the request: reading 498-500 reports 500.
        uint32_t information;
    };
    const Row rows[] = {
        {"data", 10, 4, "GOOD", 0},
        {"into the run-out", 498, 3, "3/11/05", 500},
        {"second run-out block", 501, 1, "3/11/05", 501},
        {"between sessions", 600, 1, "5/21/00", 600},
        {"after the last session", 12204, 1, "5/21/00", 12204},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        std::vector<uint8_t> b = In(f.drive, {0x28, 0, 0, 0, uint8_t(row.lba >> 8), uint8_t(row.lba), 0,
                                              uint8_t(row.count >> 8), uint8_t(row.count), 0},
                                    row.count * 2048u, &rep);
        EXPECT_EQ(SenseText(rep), row.sense);
        if (rep.status) {
            // 0xF0 is fixed-format sense with the valid bit set, which vouches for the information
            // bytes checked next.
            EXPECT_EQ(rep.sense[0], 0xF0);
            EXPECT_EQ(Get32BE(&rep.sense[3]), row.information);
        } else {
            ASSERT_EQ(b.size(), row.count * 2048u);
            EXPECT_EQ(b[0], PatternByte(row.lba, 0));
            // Looks into the second block, so a GOOD row needs a count of at least 2.
            EXPECT_EQ(b[2048 + 100], PatternByte(row.lba + 1, 100));
        }
    }
    ScsiReply rep;
    std::vector<uint8_t> cap = In(f.drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, &rep);
    // READ CAPACITY returns the last LBA, not a count, and includes session 2's run-out: 12204 -
    // 1.
    EXPECT_EQ(Hex(cap.data(), cap.size()), "00 00 2F AB 00 00 08 00");  // 12203
    EXPECT_EQ(SenseText(NoData(f.drive, {0x2B, 0, 0, 0, 0x2F, 0xAB, 0, 0, 0, 0})), "GOOD");
    // LBA 0x100000 = 1048576 is far past the lead-out, whereas the last block above can be sought
    // even though it is run-out.
    EXPECT_EQ(SenseText(NoData(f.drive, {0x2B, 0, 0, 0x10, 0, 0, 0, 0, 0, 0})), "5/21/00");
    EXPECT_TRUE(f.drive.Violations().empty());
}

TEST(CdRead, PerSectorSenseAndOddPregaps)
{
    // The second argument of Audio sets the pregap length in place of 150.
    Disc d = CdDisc::Rom().Data(TrackMode::Mode1, 1000).Audio(500, 200).Audio(500, 75).Closed();
    // Two neighbouring blocks with different sense codes show which one a longer read reports.
    d.badBlocks[20] = sense::kUnrecoveredRead;
    d.badBlocks[21] = sense::kIllegalModeForTrack;
    Fixture f(std::move(d));
    ScsiReply rep;
    In(f.drive, {0x28, 0, 0, 0, 0, 18, 0, 0, 4, 0}, 4 * 2048, &rep);
    // Blocks 18-21 cover both bad blocks; the lower one decides the sense and the address.
    EXPECT_EQ(SenseText(rep), "3/11/05");
    EXPECT_EQ(Get32BE(&rep.sense[3]), 20u);
    In(f.drive, {0x28, 0, 0, 0, 0, 21, 0, 0, 1, 0}, 2048, &rep);
    EXPECT_EQ(SenseText(rep), "5/64/00");
    // Track 2 starts 200 blocks after track 1 (1200), track 3 75 after track 2 (1775).
    std::vector<uint8_t> toc = In(f.drive, {0x43, 0, 0, 0, 0, 0, 2, 0, 20, 0}, 20, &rep);
    // Descriptors start at 4 and 12 with the address 4 bytes into each; the 20-byte allocation
    // cuts off the lead-out.
    EXPECT_EQ(Get32BE(&toc[8]), 1200u);
    EXPECT_EQ(Get32BE(&toc[16]), 1775u);
    // 0x06A4 = 1700 = 1200 + 500, the end of track 2; the countdown there is 1775 - 1 - 1700 = 74.
    std::vector<uint8_t> s = In(f.drive, {0xBE, 0, 0, 0, 0x06, 0xA4, 0, 0, 1, 0x10, 0x02, 0}, 2368, &rep);
    ASSERT_EQ(s.size(), 2368u);  // block 1700: the first pregap block of track 3, relative time 74
    EXPECT_EQ(Hex(&s[2352], 6), "01 03 00 00 00 74");
}

}  // namespace
}  // namespace vdrive
