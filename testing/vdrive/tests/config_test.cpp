// Drive configuration (identification, mode pages, features, speeds) and the tray: medium
// presence, becoming ready, locks, eject and event notification.
#include "helpers.h"

namespace vdrive {
namespace {

using namespace testing_support;

// Builds a MODE SELECT(10) parameter list by hand: eight zero header bytes, the page code and
// length, then pageLength bytes of body. The default 32h gives 8 + 2 + 50 = 60 bytes. List offsets
// are page offsets plus 8, so b[22] and b[23] hold 0096h, the 150 that the page test reads back.
// pageLength has to be at least 14 for b[23] to exist.
std::vector<uint8_t> EnginePage05(uint8_t writeType, uint8_t trackMode, uint8_t blockType, uint8_t pageLength = 0x32)
{
    std::vector<uint8_t> b(8 + 2 + pageLength, 0);
    b[8] = 0x05;
    b[9] = pageLength;
    b[10] = uint8_t(0x40 | writeType);
    b[11] = trackMode;
    b[12] = blockType;
    b[22] = 0x00;
    b[23] = 0x96;
    return b;
}

// The list length in CDB bytes 7 and 8 comes from the vector itself, so declared and sent lengths
// agree and a refusal is about content: 60 bytes give 00 3C. The default byte1 of 10h is the PF
// bit; 11h adds the request to save the pages.
ScsiReply ModeSelect(VirtualDrive& d, std::vector<uint8_t> list, uint8_t byte1 = 0x10)
{
    const uint16_t n = uint16_t(list.size());
    return Out(d, {0x55, byte1, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0}, list);
}

TEST(DriveIdentity, InquiryAndCapabilitiesPage)
{
    VirtualDrive d(DriveConfig::DvdWriter());
    std::vector<uint8_t> q = In(d, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(q.size(), 36u);
    // The fifth byte counts what follows it: 1Fh is 31, and 31 + 5 makes the 36 bytes asked for.
    EXPECT_EQ(Hex(q.data(), 8), "05 80 00 32 1F 00 00 00");
    // Vendor, product and revision are fixed fields of 8, 16 and 4 characters. The product name
    // fills its field, so 1.00 follows without a blank, while VIRTUAL is padded by one.
    EXPECT_EQ(std::string(q.begin() + 8, q.end()), "VIRTUAL DVD MULTI WRITER1.00");
    ScsiReply rep;
    In(d, {0x12, 1, 0x80, 0, 36, 0}, 36, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");
    // C0h is 80h, pointer valid, plus 40h, fault in the CDB and not in parameter data. The pointer
    // value 1 then names CDB byte 1, where the request set the bit asking for page 80h.
    EXPECT_EQ(rep.sense[15], 0xC0);  // field pointer into the CDB
    EXPECT_EQ(Get16BE(&rep.sense[16]), 1u);

    // Page 2Ah through MODE SENSE(10) with DBD, 8-byte header then the page.
    std::vector<uint8_t> m = In(d, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 38, 0}, 38, &rep);
    ASSERT_EQ(m.size(), 38u);
    // The length field leaves out its own two bytes, hence the + 2, and it states the full size
    // although the allocation length cut this reply to 38. The header's 8, the page's 32 and four
    // descriptors of 4 make 56, which the larger request below receives whole.
    EXPECT_EQ(Get16BE(m.data()) + 2u, 8u + 32u + 16u);  // four distinct write speeds
    EXPECT_EQ(Get16BE(&m[6]), 0u);                      // no block descriptors
    // The page length 2Eh is 46: 30 bytes after the two leading ones plus 16 for the descriptors,
    // so it moves with the number of write speeds.
    EXPECT_EQ(Hex(&m[8], 4), "2A 2E 3F 37");
    std::vector<uint8_t> full = In(d, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 100, 0}, 100, &rep);
    ASSERT_EQ(full.size(), 56u);
    // Page byte 30 holds the descriptor count and the descriptors start at byte 32, each with its
    // speed in the last two of four bytes. The first speed is therefore at 32 + 2 and the fourth
    // at 32 + 12 + 2, written here as 14.
    EXPECT_EQ(Get16BE(&full[8 + 30]), 4u);
    EXPECT_EQ(Get16BE(&full[8 + 32 + 2]), 22160u);
    EXPECT_EQ(Get16BE(&full[8 + 32 + 14]), 5540u);
    // Saved values are not kept by a drive.
    In(d, {0x5A, 0x08, 0xEA, 0, 0, 0, 0, 0, 38, 0}, 38, &rep);
    // EAh is page 2Ah with both page control bits (C0h) set, which selects the saved values.
    EXPECT_EQ(SenseText(rep), "5/39/00");
}

TEST(DriveIdentity, WriteParametersPageSelectAndSense)
{
    // pageLength and ps shape the drive's own page, list and byte1 the command. A refusal and a
    // violation are separate results: saving pages is refused with 5/39/00, yet the drive records
    // no protocol fault for it.
    struct Row {
        const char* name;
        uint8_t pageLength;
        bool ps;
        std::vector<uint8_t> list;
        uint8_t byte1;
        const char* sense;
        bool violation;
    };
    // A drive with a 36h page takes both a 32h and a 36h list, while 30h is refused on a 32h
    // drive. The sense tells where the fault lies: 5/26/00 for a value in the list, 5/24/00 for
    // the missing PF bit in the CDB.
    const Row rows[] = {
        {"engine's TAO Mode 1 page on a 32h drive", 0x32, false, EnginePage05(1, 0xC4, 0x08), 0x10, "GOOD", false},
        {"engine's 32h page on a 36h drive", 0x36, true, EnginePage05(1, 0xC4, 0x08), 0x10, "GOOD", false},
        {"the drive's own 36h page", 0x36, true, EnginePage05(2, 0x04, 0x0D, 0x36), 0x10, "GOOD", false},
        {"page length 30h", 0x32, false, EnginePage05(1, 0xC4, 0x08, 0x30), 0x10, "5/26/00", true},
        {"write type 5", 0x32, false, EnginePage05(5, 0x04, 0x08), 0x10, "5/26/00", true},
        {"data block type 4", 0x32, false, EnginePage05(1, 0x04, 0x04), 0x10, "5/26/00", true},
        {"PF clear", 0x32, false, EnginePage05(1, 0x04, 0x08), 0x00, "5/24/00", true},
        {"save pages", 0x32, false, EnginePage05(1, 0x04, 0x08), 0x11, "5/39/00", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriveConfig c = DriveConfig::CdRw();
        c.page05Length = row.pageLength;
        c.page05Ps = row.ps;
        VirtualDrive d(c);
        ScsiReply rep;
        std::vector<uint8_t> before = In(d, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 80, 0}, 80, &rep);
        // The allocation of 80 exceeds both possible replies, 60 bytes for 32h and 64 for 36h, so
        // the size measured is the drive's own. Asserting it first keeps the indexing below inside
        // the vector.
        ASSERT_EQ(before.size(), 8u + 2 + row.pageLength);
        EXPECT_EQ(before[8], row.ps ? 0x85 : 0x05);
        EXPECT_EQ(before[9], row.pageLength);
        rep = ModeSelect(d, row.list, row.byte1);
        EXPECT_EQ(SenseText(rep), row.sense);
        EXPECT_EQ(d.Violations().empty(), !row.violation);
        std::vector<uint8_t> after = In(d, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 80, 0}, 80, &rep);
        if (std::string(row.sense) == "GOOD") {
            // Only write type, track mode and block type are compared. In the "PF clear" and "save
            // pages" rows the refused list reads 41 04 08 against the initial 01 04 08, so bit 40h
            // alone would show that it had been stored.
            EXPECT_EQ(Hex(&after[10], 3), Hex(&row.list[10], 3));
            EXPECT_EQ(Get16BE(&after[22]), 150u);
        } else {
            EXPECT_EQ(Hex(&after[10], 3), "01 04 08");  // unchanged
        }
    }
    // A drive that writes nothing has no page 05h; that is no protocol fault of the caller.
    VirtualDrive rom(DriveConfig::CdRom());
    ScsiReply rep;
    In(rom, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 60, 0}, 60, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");
    EXPECT_TRUE(rom.Violations().empty());
}

TEST(DriveFeatures, GetConfigurationByFeatureAndMedium)
{
    // config makes the drive, tweak alters it before construction, and disc is called only when a
    // medium is wanted. rt goes into CDB byte 1: 2 asks for the one named feature, 1 for the
    // current features from that number on.
    struct Row {
        const char* name;
        DriveConfig (*config)();
        void (*tweak)(DriveConfig&);
        Disc (*disc)();  // null: no medium
        uint16_t feature;
        uint8_t rt;
        const char* bytes;
    };
    // Without captures the lambda converts to the plain function pointer that tweak needs; the
    // disc lambdas rely on the same conversion.
    auto none = [](DriveConfig&) {};
    // The first four bytes of each expected reply count everything after them. One 8-byte
    // descriptor gives 4 + 8 = 0Ch, the absent layer jump feature leaves the header alone with 04h
    // and still ends GOOD, and the list from 0020h has 4 + 36 = 28h.
    const Row rows[] = {
        {"DVD+RW, drive writes it", DriveConfig::DvdWriter, none, [] { return DvdDisc::PlusRw().Open(); }, 0x2A, 2,
         "00 00 00 0C 00 00 00 1A 00 2A 05 04 01 00 00 00"},
        {"DVD+RW, drive only reads it", DriveConfig::DvdWriter, [](DriveConfig& c) { c.dvdPlusRwWrite = false; },
         [] { return DvdDisc::PlusRw().Open(); }, 0x2A, 2, "00 00 00 0C 00 00 00 1A 00 2A 05 04 00 00 00 00"},
        {"DVD-R/-RW write on a sequential DVD-RW", DriveConfig::DvdWriter, none,
         [] { return DvdDisc::MinusRwSequential().Open(); }, 0x2F, 2,
         "00 00 00 0C 00 00 00 14 00 2F 09 04 4E 00 00 00"},
        {"layer jump absent on a CD-RW drive", DriveConfig::CdRw, none, nullptr, 0x33, 2, "00 00 00 04 00 00 00 00"},
        {"HD DVD read, no medium", DriveConfig::HdDvdWriter, none, nullptr, 0x50, 2,
         "00 00 00 0C 00 00 00 00 00 50 00 04 01 00 01 00"},
        {"profile list with the current CD-R", DriveConfig::CdRw, none, [] { return CdDisc::R().Open(); }, 0x00, 2,
         "00 00 00 14 00 00 00 09 00 00 03 0C 00 0A 00 00 00 09 01 00 00 08 00 00"},
        {"TAO feature of a CD-RW drive", DriveConfig::CdRw, none, [] { return CdDisc::Rw().Open(); }, 0x2D, 2,
         "00 00 00 0C 00 00 00 0A 00 2D 09 04 46 00 3F 8F"},
        {"random writable on DVD-RAM", DriveConfig::DvdWriter, none, [] { return DvdDisc::Ram().Open(); }, 0x20, 2,
         "00 00 00 14 00 00 00 12 00 20 01 0C 00 22 21 1F 00 00 08 00 00 10 00 00"},
        {"current features from 0020h on a CD-R", DriveConfig::CdRw, none, [] { return CdDisc::R().Open(); },
         0x20, 1,
         "00 00 00 28 00 00 00 09 00 21 05 08 3F 0F 00 01 07 00 00 00 00 2D 09 04 46 00 3F 8F "
         "00 2E 01 04 66 00 FF FF 01 07 0D 04 1F 00 00 00"},
        {"random readable on a CD-R", DriveConfig::CdRw, none, [] { return CdDisc::R().Open(); }, 0x10, 2,
         "00 00 00 10 00 00 00 09 00 10 01 08 00 00 08 00 00 01 00 00"},
        {"random readable on a DVD-ROM", DriveConfig::DvdWriter, none, [] { return DvdDisc::Rom(1000).Closed(); },
         0x10, 2, "00 00 00 10 00 00 00 10 00 10 01 08 00 00 08 00 00 10 00 00"},
        {"DVD read of a dual-layer writer", DriveConfig::DvdWriter, none, [] { return DvdDisc::Rom(1000).Closed(); },
         0x1F, 2, "00 00 00 0C 00 00 00 10 00 1F 09 04 01 00 01 00"},
        {"incremental streaming on a DVD-R", DriveConfig::DvdWriter, none, [] { return DvdDisc::MinusR().Open(); },
         0x21, 2, "00 00 00 10 00 00 00 11 00 21 05 08 01 00 00 01 10 00 00 00"},
        {"restricted overwrite carries no data", DriveConfig::DvdWriter, none,
         [] { return DvdDisc::MinusRwRestricted(4096).Open(); }, 0x26, 2, "00 00 00 08 00 00 00 13 00 26 01 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriveConfig c = row.config();
        row.tweak(c);
        VirtualDrive d(c);
        if (row.disc)
            d.Insert(row.disc());
        ScsiReply rep;
        std::vector<uint8_t> b = In(d, {0x46, row.rt, uint8_t(row.feature >> 8), uint8_t(row.feature), 0, 0, 0, 0,
                                        200, 0},
                                    200, &rep);
        ASSERT_EQ(SenseText(rep), "GOOD");
        std::string want = row.bytes;
        // The text of n bytes has 3n - 1 characters, so (size + 1) / 3 recovers n: 47 characters
        // stand for 16 bytes. The min keeps Hex inside a reply that is too short, which then fails
        // the comparison. The length field is among the compared bytes, so a longer reply shows
        // too.
        EXPECT_EQ(Hex(b.data(), std::min(b.size(), (want.size() + 1) / 3)), want);
    }
    VirtualDrive d(DriveConfig::DvdWriter());
    ScsiReply rep;
    In(d, {0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}, 8, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");
}

TEST(DriveFeatures, WriteSpeedDescriptors)
{
    // max is the number of descriptors the caller asks for, returned the number that must arrive,
    // and headerLength the value of the leading length field, which can count more than was sent.
    struct Row {
        const char* name;
        std::vector<uint32_t> speeds;
        bool countsAll;
        uint16_t max;
        uint32_t headerLength;
        size_t returned;
    };
    std::vector<uint32_t> sixty(60);
    for (size_t i = 0; i < sixty.size(); ++i)
        sixty[i] = uint32_t(1000 + i);
    // With sixty speeds and fifty asked, 50 descriptors arrive either way. The header says 4 + 800
    // = 804 by default and 4 + 960 = 964 when performanceCountsAll is set, so a caller cannot take
    // the length field as the size received.
    const Row rows[] = {
        {"duplicates kept as sent", {8467, 5540, 8467, 2770}, false, 50, 4 + 64, 4},
        {"sixty, fifty asked", sixty, false, 50, 4 + 16 * 50, 50},
        {"sixty, header counts all", sixty, true, 50, 4 + 16 * 60, 50},
        {"none", {}, false, 50, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriveConfig c = DriveConfig::DvdWriter();
        c.writeSpeeds.clear();
        // Each speed is stored twice in its entry, which is why the loop at the end expects the
        // same number at descriptor offsets 8 and 12.
        for (uint32_t s : row.speeds)
            c.writeSpeeds.push_back({2295103, s, s});
        c.performanceCountsAll = row.countsAll;
        VirtualDrive d(c);
        ScsiReply rep;
        std::vector<uint8_t> b = In(d, {0xAC, 0, 0, 0, 0, 0, 0, 0, uint8_t(row.max >> 8), uint8_t(row.max), 3, 0},
                                    808, &rep);
        ASSERT_EQ(SenseText(rep), "GOOD");
        EXPECT_EQ(Get32BE(b.data()), row.headerLength);
        // The length field leaves out its own 4 bytes but the reply includes them, hence 8 here
        // against 4 in the table. Fifty descriptors make 808 bytes, exactly the buffer passed to
        // In.
        ASSERT_EQ(b.size(), 8 + 16 * row.returned);
        for (size_t i = 0; i < row.returned; ++i) {
            EXPECT_EQ(Get32BE(&b[8 + 16 * i + 8]), row.speeds[i]);
            EXPECT_EQ(Get32BE(&b[8 + 16 * i + 12]), row.speeds[i]);
        }
    }
}

TEST(DriveFeatures, SpeedAndStreamingCommands)
{
    VirtualDrive d(DriveConfig::DvdWriter());
    EXPECT_EQ(SenseText(NoData(d, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0})), "GOOD");
    EXPECT_EQ(SenseText(NoData(d, {0xBB, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0})), "5/24/00");
    std::vector<uint8_t> perf(28, 0);
    // The descriptor gives rates as an amount over a time: 22160 per 1000 ms, for reading at bytes
    // 12 and 16 and for writing at 20 and 24.
    Put32BE(&perf[8], 2295103);
    Put32BE(&perf[12], 22160);
    Put32BE(&perf[16], 1000);
    Put32BE(&perf[20], 22160);
    Put32BE(&perf[24], 1000);
    EXPECT_EQ(SenseText(Out(d, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, perf)), "GOOD");
    // The one violation comes from the refused speed command above; the accepted commands add
    // none. The two refusals below bring the count to 3.
    EXPECT_EQ(d.Violations().size(), 1u);
    std::vector<uint8_t> zeroTime = perf;
    Put32BE(&zeroTime[24], 0);
    EXPECT_EQ(SenseText(Out(d, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, zeroTime)), "5/26/00");
    // The CDB declares 20 bytes and 20 are sent, so the lengths agree and 5/1A/00 is about a list
    // too short for the 28-byte descriptor.
    EXPECT_EQ(SenseText(Out(d, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}, Slice(perf, 0, 20))), "5/1A/00");
    EXPECT_EQ(d.Violations().size(), 3u);
}

TEST(Tray, ReadinessByTrayAndMedium)
{
    struct Row {
        const char* name;
        void (*setup)(VirtualDrive&);
        std::vector<std::string> answers;  // successive TEST UNIT READY answers
    };
    const Row rows[] = {
        {"no medium, tray closed", [](VirtualDrive&) {}, {"2/3A/00", "2/3A/00"}},
        {"no medium, tray open", [](VirtualDrive& d) { d.OpenTray(); }, {"2/3A/02"}},
        {"medium in an open tray", [](VirtualDrive& d) { d.Insert(CdDisc::R().Open()); d.OpenTray(); }, {"2/3A/02"}},
        {"ready at once", [](VirtualDrive& d) { d.Insert(CdDisc::R().Open()); }, {"GOOD", "GOOD"}},
        {"becoming ready for three polls",
         [](VirtualDrive& d) {
             // The setting goes in before Insert, as the medium change is what starts the count.
             // Each TEST UNIT READY then uses up one poll, and the fourth answers GOOD.
             d.mutableConfig().becomeReadyPolls = 3;
             d.Insert(CdDisc::R().Open());
         },
         {"2/04/01", "2/04/01", "2/04/01", "GOOD"}},
        {"unit attention once after a change",
         [](VirtualDrive& d) {
             d.mutableConfig().unitAttentionOnChange = true;
             d.Insert(CdDisc::R().Open());
         },
         {"6/28/00", "GOOD"}},
        {"closing the tray loads again",
         [](VirtualDrive& d) {
             d.mutableConfig().becomeReadyPolls = 1;
             d.Insert(CdDisc::R().Open());
             // This command uses up the single becoming-ready answer that Insert caused. The
             // 2/04/01 expected afterwards can therefore only come from closing the tray.
             NoData(d, {0, 0, 0, 0, 0, 0});
             d.OpenTray();
             d.CloseTray();
         },
         {"2/04/01", "GOOD"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive d(DriveConfig::CdRw());
        row.setup(d);
        for (const std::string& want : row.answers)
            EXPECT_EQ(SenseText(NoData(d, {0, 0, 0, 0, 0, 0})), want);
    }
    // REQUEST SENSE reports a pending unit attention and so clears it.
    {
        VirtualDrive d(DriveConfig::CdRw());
        d.mutableConfig().unitAttentionOnChange = true;
        d.Insert(CdDisc::R().Open());
        std::vector<uint8_t> s = In(d, {0x03, 0, 0, 0, 18, 0}, 18);
        ASSERT_EQ(s.size(), 18u);
        EXPECT_EQ(s[2] & 0x0F, 6);
        EXPECT_EQ(s[12], 0x28);
        EXPECT_EQ(SenseText(NoData(d, {0, 0, 0, 0, 0, 0})), "GOOD");
    }
    // Commands that need no medium answer without one.
    VirtualDrive d(DriveConfig::CdRw());
    // This changes only the last sense byte for a closed empty tray, from the 00 seen in the table
    // to 01. READ DISC INFORMATION below fails with the same code, while INQUIRY still succeeds.
    d.mutableConfig().noMediumClosedAscq = 0x01;
    EXPECT_EQ(SenseText(NoData(d, {0x00, 0, 0, 0, 0, 0})), "2/3A/01");
    ScsiReply rep;
    In(d, {0x12, 0, 0, 0, 36, 0}, 36, &rep);
    EXPECT_EQ(SenseText(rep), "GOOD");
    In(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &rep);
    EXPECT_EQ(SenseText(rep), "2/3A/01");
    // REQUEST SENSE reports the last failure once.
    NoData(d, {0x00, 0, 0, 0, 0, 0});
    std::vector<uint8_t> s = In(d, {0x03, 0, 0, 0, 18, 0}, 18, &rep);
    ASSERT_EQ(s.size(), 18u);
    EXPECT_EQ(Hex(s.data(), 3), "70 00 02");
    EXPECT_EQ(Hex(&s[12], 2), "3A 01");
}

TEST(Tray, PreventEjectAndEvents)
{
    VirtualDrive d(DriveConfig::DvdWriter());
    d.Insert(DvdDisc::PlusR().Open());
    // Each call takes one pending event from the drive, so the order and number of calls matter.
    // In the reply the fifth byte is the event and the sixth the state, 02 for medium present and
    // 01 for tray open.
    auto media = [&] { return Hex(In(d, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).data(), 8); };
    EXPECT_EQ(media(), "00 06 04 52 02 02 00 00");  // new media
    EXPECT_EQ(media(), "00 06 04 52 00 02 00 00");  // nothing new

    // Both forms of prevention, as a caller locks a tray.
    EXPECT_EQ(SenseText(NoData(d, {0x1E, 0, 0, 0, 0x03, 0})), "GOOD");
    // Bit 1 of the value selects the persistent lock and bit 0 sets it, so 03h and 01h make two
    // separate locks. Each is lifted by its own command, 02h and 00h, further down.
    EXPECT_EQ(SenseText(NoData(d, {0x1E, 0, 0, 0, 0x01, 0})), "GOOD");
    EXPECT_EQ(SenseText(NoData(d, {0x1B, 1, 0, 0, 0x02, 0})), "5/53/02");
    EXPECT_FALSE(d.TrayOpen());
    d.PressEjectButton();
    EXPECT_FALSE(d.TrayOpen());
    EXPECT_EQ(media(), "00 06 04 52 01 02 00 00");  // eject request, medium present
    // Persistent prevention alone still lets a command eject.
    EXPECT_EQ(SenseText(NoData(d, {0x1E, 0, 0, 0, 0x00, 0})), "GOOD");
    // The 00h command lifted only the ordinary lock. The eject refused with 5/53/02 before now
    // passes, although the persistent lock is still set.
    EXPECT_TRUE(d.PersistentPrevent());
    EXPECT_EQ(SenseText(NoData(d, {0x1B, 1, 0, 0, 0x02, 0})), "GOOD");
    EXPECT_TRUE(d.TrayOpen());
    EXPECT_EQ(media(), "00 06 04 52 03 01 00 00");  // removal, tray open
    EXPECT_EQ(SenseText(NoData(d, {0x1B, 1, 0, 0, 0x03, 0})), "GOOD");
    EXPECT_FALSE(d.TrayOpen());
    EXPECT_EQ(media(), "00 06 04 52 02 02 00 00");
    // Unlocked, the button opens the tray.
    EXPECT_EQ(SenseText(NoData(d, {0x1E, 0, 0, 0, 0x02, 0})), "GOOD");
    d.PressEjectButton();
    EXPECT_TRUE(d.TrayOpen());
    // One press queued two events. The eject request is read first and already carries the state
    // 01, since the tray opened before the poll; the removal follows on the next call.
    EXPECT_EQ(media(), "00 06 04 52 01 01 00 00");
    EXPECT_EQ(media(), "00 06 04 52 03 01 00 00");
    EXPECT_EQ(SenseText(NoData(d, {0x1E, 0, 0, 0, 0x04, 0})), "5/24/00");
}

TEST(Tray, EventClassesAndRequests)
{
    VirtualDrive d(DriveConfig::DvdWriter());
    // The busy event is set before the medium goes in, yet the media event is delivered first, so
    // the class number decides and not the order of arrival. The 50 comes back as 32h in the last
    // byte.
    d.SetDeviceBusyEvent(1, 50);
    d.Insert(DvdDisc::PlusR().Open());
    struct Row {
        const char* name;
        uint8_t request;
        const char* bytes;
    };
    // The rows run in order against one drive and depend on each other. Asking for no class
    // consumes nothing, so the media event is still there for the second row; the second and third
    // rows then empty the queue for the fourth.
    const Row rows[] = {
        {"no class asked", 0x00, "00 02 80 52"},
        {"media and busy pending: media first", 0x50, "00 06 04 52 02 02 00 00"},
        {"then busy", 0x50, "00 06 06 52 01 01 00 32"},
        {"nothing pending: lowest class asked", 0x50, "00 06 04 52 00 02 00 00"},
        {"unsupported class only", 0x20, "00 02 80 52"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> b = In(d, {0x4A, 1, 0, 0, row.request, 0, 0, 0, 8, 0}, 8);
        EXPECT_EQ(Hex(b.data(), b.size()), row.bytes);
    }
    ScsiReply rep;
    In(d, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");
    // The single violation is the request with CDB byte 1 clear, which asks for asynchronous
    // notification. Asking for no class or an unsupported one counts as no fault.
    EXPECT_EQ(d.Violations().size(), 1u);
}

}  // namespace
}  // namespace vdrive
