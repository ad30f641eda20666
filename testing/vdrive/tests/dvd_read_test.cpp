// DVD and HD DVD families: profiles, disc and track information with the layer-jump fields,
// disc structures, format capacities.
#include "helpers.h"

namespace vdrive {
namespace {

using namespace testing_support;

// Builds a READ DVD STRUCTURE command: layer in byte 6, format in byte 7, allocation length
// big-endian in bytes 8-9. The same alloc is also given to In as the transfer size, so the two
// cannot drift apart; 2052 (0804h) is sent as 08 04.
std::vector<uint8_t> Structure(VirtualDrive& d, uint8_t format, uint16_t alloc, ScsiReply* rep, uint8_t layer = 0)
{
    return In(d, {0xAD, 0, 0, 0, 0, 0, layer, format, uint8_t(alloc >> 8), uint8_t(alloc), 0, 0}, alloc, rep);
}

// READ TRACK INFORMATION with n big-endian in bytes 2-5. The type decides what n means: 0 takes it
// as an LBA, 1 as a track number. The length is fixed at 48 so that the last layer-jump field,
// bytes 44-47, is included.
std::vector<uint8_t> TrackInfo(VirtualDrive& d, uint8_t type, uint32_t n, ScsiReply* rep)
{
    return In(d, {0x52, type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 48, 0}, 48, rep);
}

// Asks GET CONFIGURATION for its 8-byte header alone and takes the current profile from bytes 6-7.
// A reply of another length gives FFFFh rather than 0, because 0 is a real answer here: rows with
// a disc the drive cannot use expect it.
uint16_t Profile(VirtualDrive& d)
{
    std::vector<uint8_t> h = In(d, {0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    return h.size() == 8 ? uint16_t(Get16BE(&h[6])) : 0xFFFF;
}

// One disc with the answers expected for it. The disc is held as a function pointer, so the table
// can mix named functions and captureless lambdas, and the disc is built when its row runs.
struct FamilyRow {
    const char* name;
    Disc (*disc)();
    uint16_t profile;
    const char* discInfo0to7;
    const char* physical4to19;  // format 00h, bytes 4-19; empty: refused
    // Expected first field of READ CAPACITY: the last address, not a count. Two tracks of 1000 and
    // 2000 sectors give 2999, while blank write-once discs give 0.
    uint32_t lastLba;
};

// Shared by three tests, which depend on its 100000 sectors: the last LBA is 99999, the physical
// end sector is 30000h + 99999 = 04869Fh, and the format capacity is 000186A0h.
Disc Rom() { return DvdDisc::Rom(100000).Closed(); }

TEST(DvdFamilies, ProfileDiscInformationAndPhysicalFormat)
{
    // In the physical format the data zone starts at sector 030000h and its end describes the
    // medium, not what is recorded. The closed DVD-R DL holds 5000 sectors, yet ends at 42A7BFh,
    // which is 4171712 sectors. In the disc information, byte 2 holds the disc status in bits 0-1
    // and the last session's state in bits 2-3: 0Eh is complete in both, 01h is appendable with an
    // empty last session.
    const FamilyRow rows[] = {
        {"DVD-ROM", Rom, 0x0010, "00 20 0E 01 01 01 01 20",
         "01 02 01 10 00 03 00 00 00 04 86 9F 00 00 00 00", 99999},
        {"blank DVD-R", [] { return DvdDisc::MinusR().Open(); }, 0x0011, "00 20 00 01 01 01 01 20",
         "21 02 02 10 00 03 00 00 00 26 12 7F 00 00 00 00", 0},
        {"appendable DVD-R, second session empty",
         [] { return DvdDisc::MinusR().Track(1000).Track(2000).CloseSession().Open(); }, 0x0011,
         "00 20 01 01 02 03 03 20", "21 02 02 10 00 03 00 00 00 26 12 7F 00 00 00 00", 2999},
        {"blank DVD+R", [] { return DvdDisc::PlusR().Open(); }, 0x001B, "00 20 00 01 01 01 01 20",
         "A1 02 02 10 00 03 00 00 00 26 05 3F 00 00 00 00", 0},
        {"blank DVD+R DL", [] { return DvdDisc::PlusRDl().Open(); }, 0x002B, "00 20 00 01 01 01 01 20",
         "E1 02 32 10 00 03 00 00 00 FC FF FF 00 22 D7 FF", 0},
        {"closed DVD-R DL", [] { return DvdDisc::MinusRDl(false).Track(5000, WriteStyle::DiscAtOnce).Closed(); },
         0x0015, "00 20 0E 01 01 01 01 20", "23 02 22 10 00 03 00 00 00 42 A7 BF 00 00 00 00", 4999},
        {"formatted DVD+RW", [] { return DvdDisc::PlusRw().Open(); }, 0x001A, "00 20 1E 01 01 01 01 23",
         "91 02 04 10 00 03 00 00 00 26 05 3F 00 00 00 00", 2295103},
        {"formatted DVD-RAM", [] { return DvdDisc::Ram().Open(); }, 0x0012, "00 20 1F 01 01 01 01 20",
         "16 02 04 10 00 03 00 00 00 25 21 1F 00 00 00 00", 2236703},
        {"HD DVD-ROM", [] { return DvdDisc::HdDvdRom(200000).Closed(); }, 0x0050, "00 20 0E 01 01 01 01 20",
         "41 02 01 10 00 03 00 00 00 06 0D 3F 00 00 00 00", 199999},
    };
    for (const FamilyRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The HD DVD writer is used for the whole table because its rows span both families, and a
        // new drive per row keeps state from carrying over.
        VirtualDrive drive(DriveConfig::HdDvdWriter());
        drive.Insert(row.disc());
        EXPECT_EQ(Profile(drive), row.profile);
        ScsiReply rep;
        std::vector<uint8_t> di = In(drive, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &rep);
        // A fatal check, since Hex below reads 8 bytes through a raw pointer. It leaves the whole
        // test, so later rows are not run after a failure.
        ASSERT_EQ(di.size(), 34u);
        EXPECT_EQ(Hex(di.data(), 8), row.discInfo0to7);
        std::vector<uint8_t> pf = Structure(drive, 0x00, 2052, &rep);
        ASSERT_EQ(pf.size(), 2052u);
        // The length field does not count its own two bytes: 2052 - 2 = 2050 = 0802h.
        EXPECT_EQ(Hex(pf.data(), 4), "08 02 00 00");
        EXPECT_EQ(Hex(&pf[4], 16), row.physical4to19);
        std::vector<uint8_t> cap = In(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, &rep);
        EXPECT_EQ(Get32BE(cap.data()), row.lastLba);
        EXPECT_TRUE(drive.Violations().empty());
    }
}

TEST(ReadingDrives, RecordableDiscsAsTheFamilysReadOnlyProfile)
{
    // The read-only profile is current; the physical format keeps the disc's own book type.
    struct Row {
        const char* name;
        // A function pointer too, so a stock configuration can be named directly and a lambda used
        // where a row needs an altered one.
        DriveConfig (*config)();
        Disc (*disc)();
        uint16_t profile;
        const char* physical4to6;  // empty: a CD, no DVD structure
    } rows[] = {
        {"DVD-R DL in a DVD-ROM drive", DriveConfig::DvdRom,
         [] { return DvdDisc::MinusRDl(false).Track(3000).Track(2000).Closed(); }, 0x0010, "23 02 22"},
        {"DVD+RW in a DVD-ROM drive", DriveConfig::DvdRom, [] { return DvdDisc::PlusRw().Open(); }, 0x0010,
         "91 02 04"},
        {"HD DVD-R in an HD DVD reader", [] {
             DriveConfig c = DriveConfig::DvdRom();
             // Adding the HD DVD-ROM profile turns the DVD-ROM configuration into a reader that
             // reports 0050h for a recordable HD DVD.
             c.profiles.push_back(profile::kHdDvdRom);
             return c;
         },
         [] { return DvdDisc::HdDvdR().Track(3000).Closed(); }, 0x0050, "61 02 02"},
        {"CD-R in a CD-ROM drive", DriveConfig::CdRom,
         [] { return CdDisc::R().Data(TrackMode::Mode1, 3000).Closed(); }, 0x0008, ""},
        {"CD-RW in a CD-ROM drive", DriveConfig::CdRom,
         [] { return CdDisc::Rw().Data(TrackMode::Mode1, 3000).Closed(); }, 0x0008, ""},
        {"DVD in a CD-ROM drive", DriveConfig::CdRom, [] { return DvdDisc::MinusR().Track(3000).Closed(); }, 0x0000,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive drive(row.config());
        drive.Insert(row.disc());
        EXPECT_EQ(Profile(drive), row.profile);
        // The DVD in a CD-ROM drive also has an empty string: with no current profile there, the
        // profile and the violation list are all that is checked.
        if (*row.physical4to6) {
            ScsiReply rep;
            std::vector<uint8_t> pf = Structure(drive, 0x00, 2052, &rep);
            ASSERT_EQ(pf.size(), 2052u);
            EXPECT_EQ(Hex(&pf[4], 3), row.physical4to6);
        }
        EXPECT_TRUE(drive.Violations().empty());
    }
}

TEST(DvdStructures, FormatsByMedium)
{
    struct Row {
        const char* name;
        Disc (*disc)();
        uint8_t format;
        uint16_t alloc;
        // GOOD, or sense key/ASC/ASCQ in hex. 5/24/00 is an invalid field in the command, here a
        // format the medium does not have; 5/30/02 is a medium of an incompatible format.
        const char* sense;
        const char* head;  // the first bytes
    };
    // The layer 0 sizes of format 20h agree with other tables here. For DVD+R DL, layer 0 ends at
    // sector 22D7FFh, and 22D7FFh - 030000h + 1 = 1FD800h. For DVD-R DL, 1FD3E0h is 2085856, half
    // of the 4171712 sectors of the disc.
    const Row rows[] = {
        {"0Eh of a DVD-R: field 1 with the last recordable address", [] { return DvdDisc::MinusR().Open(); },
         0x0E, 68, "GOOD", "00 42 00 00 01 00 00 FD 9E B2 00 00 02"},
        {"0Eh of a DVD+R", [] { return DvdDisc::PlusR().Open(); }, 0x0E, 68, "5/24/00", ""},
        {"11h ADIP of a DVD+R", [] { return DvdDisc::PlusR().Open(); }, 0x11, 36, "GOOD",
         "01 02 00 00 A1 02 02 10 00 03 00 00 00 26 05 3F 00 00 00 00"},
        {"11h ADIP of a DVD+R DL", [] { return DvdDisc::PlusRDl().Open(); }, 0x11, 36, "GOOD",
         "01 02 00 00 E1 02 22 10 00 03 00 00 00 FC FF FF 00 22 D7 FF"},
        {"11h of a DVD-R", [] { return DvdDisc::MinusR().Open(); }, 0x11, 36, "5/24/00", ""},
        {"20h of a DVD-R DL", [] { return DvdDisc::MinusRDl(true).Open(); }, 0x20, 12, "GOOD",
         "00 0A 00 00 00 00 00 00 00 1F D3 E0"},
        {"20h of a DVD+R DL: half the disc on layer 0", [] { return DvdDisc::PlusRDl().Open(); }, 0x20, 12,
         "GOOD", "00 0A 00 00 00 00 00 00 00 1F D8 00"},
        {"C0h of a DVD-RAM", [] { return DvdDisc::Ram().Open(); }, 0xC0, 8, "GOOD", "00 06 00 00 00 00 00 00"},
        {"1Ah of an HD DVD-R", [] { return DvdDisc::HdDvdR().Open(); }, 0x1A, 2052, "GOOD", "08 02 00 00 61"},
        {"1Ah of an HD DVD-ROM", [] { return DvdDisc::HdDvdRom(1000).Closed(); }, 0x1A, 2052, "5/24/00", ""},
        {"any format of a CD", [] { return CdDisc::Rom().Data(TrackMode::Mode1, 10).Closed(); }, 0x00, 2052,
         "5/30/02", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive drive(DriveConfig::HdDvdWriter());
        drive.Insert(row.disc());
        ScsiReply rep;
        std::vector<uint8_t> s = Structure(drive, row.format, row.alloc, &rep);
        EXPECT_EQ(SenseText(rep), row.sense);
        const std::string head = row.head;
        if (!head.empty()) {
            // Turns text length into a byte count: n bytes print as 3n - 1 characters. "08 02 00
            // 00 61" has 14, and (14 + 1) / 3 = 5 bytes are compared.
            EXPECT_EQ(Hex(s.data(), (head.size() + 1) / 3), head);
        }
    }
    VirtualDrive drive(DriveConfig::DvdWriter());
    drive.Insert(Rom());
    ScsiReply rep;
    // Asks for layer 1 of a single-layer disc, which must be refused although format 00h itself is
    // supported.
    Structure(drive, 0x00, 2052, &rep, 1);
    EXPECT_EQ(SenseText(rep), "5/24/00");
    // The HD DVD-R capacity spans the start and end sectors of its data zone.
    VirtualDrive hd(DriveConfig::HdDvdWriter());
    hd.Insert(DvdDisc::HdDvdR().Open());
    std::vector<uint8_t> s = Structure(hd, 0x1A, 2052, &rep);
    ASSERT_EQ(s.size(), 2052u);
    // Both sector numbers are inclusive, hence the + 1. They are 24-bit fields at bytes 27-29 and
    // 31-33, counted with the 4-byte header.
    EXPECT_EQ(Get24BE(&s[31]) - Get24BE(&s[27]) + 1, 7307264u);
}

TEST(DvdTrackInformation, SequentialTracksAndLayerJumpFields)
{
    VirtualDrive drive(DriveConfig::DvdWriter());
    Disc d = DvdDisc::MinusRDl(true).Track(1000).Track(2000).Open();
    // The vector counts from 0, so tracks[1] is track 2. tracks[2] is the invisible track that the
    // open disc has after its two recorded ones.
    d.tracks[1].layerJumpStatus = 2;
    // 1FD3DFh is the last address of layer 0, which holds 1FD3E0h sectors.
    d.tracks[1].nextLayerJump = 0x1FD3DF;
    d.tracks[1].lastLayerJump = 0x1FD3E0;
    d.tracks[2].layerJumpStatus = 2;
    d.tracks[2].nextLayerJump = 0x200000;
    drive.Insert(d);
    struct Row {
        const char* name;
        uint8_t type;
        uint32_t n;
        const char* head;  // bytes 0-7
        // Read from bytes 8, 12, 16, 24, 28, 40 and 44 of the reply, in this order.
        uint32_t start, nwa, free, size, lra, next, last;
    };
    // Both layers together: 2 * 1FD3E0h. The invisible track starts at 3000, so its free space and
    // its size are both 4171712 - 3000 = 4168712.
    const uint32_t cap = 4171712;
    // The layer-jump status sits in the top two bits of byte 5: status 2 turns 05 into 85. In byte
    // 7, 02 marks the last recorded address as valid and 01 the next writable address, so recorded
    // tracks have the first and the invisible track the second. LBA 1500 lies in 1000-2999 and
    // must give the same answer as track 2.
    const Row rows[] = {
        {"track 1", 1, 1, "00 2E 01 01 00 05 21 02", 0, 0, 0, 1000, 999, 0, 0},
        {"track 2 with a manual jump", 1, 2, "00 2E 02 01 00 85 21 02", 1000, 0, 0, 2000, 2999, 0x1FD3DF, 0x1FD3E0},
        {"invisible track by its number", 1, 3, "00 2E 03 01 00 85 61 01", 3000, 3000, cap - 3000, cap - 3000, 0,
         0x200000, 0},
        {"by LBA inside track 2", 0, 1500, "00 2E 02 01 00 85 21 02", 1000, 0, 0, 2000, 2999, 0x1FD3DF, 0x1FD3E0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply rep;
        std::vector<uint8_t> b = TrackInfo(drive, row.type, row.n, &rep);
        ASSERT_EQ(SenseText(rep), "GOOD");
        ASSERT_EQ(b.size(), 48u);
        EXPECT_EQ(Hex(b.data(), 8), row.head);
        EXPECT_EQ(Get32BE(&b[8]), row.start);
        EXPECT_EQ(Get32BE(&b[12]), row.nwa);
        EXPECT_EQ(Get32BE(&b[16]), row.free);
        EXPECT_EQ(Get32BE(&b[20]), 16u);
        EXPECT_EQ(Get32BE(&b[24]), row.size);
        EXPECT_EQ(Get32BE(&b[28]), row.lra);
        EXPECT_EQ(Get32BE(&b[40]), row.next);
        EXPECT_EQ(Get32BE(&b[44]), row.last);
    }
    // Track FFh names a CD's invisible track only: DVD-R, -RW and -RAM refuse it.
    const struct {
        const char* name;
        Disc (*disc)();
        const char* answer;
    } ff[] = {
        {"DVD-R DL", [] { return DvdDisc::MinusRDl(true).Track(1000).Open(); }, "5/24/00"},
        {"DVD-R", [] { return DvdDisc::MinusR().Track(1000).Open(); }, "5/24/00"},
        {"DVD-RW", [] { return DvdDisc::MinusRwSequential().Track(1000).Open(); }, "5/24/00"},
        {"DVD-RAM", [] { return DvdDisc::Ram().Closed(); }, "5/24/00"},
        {"DVD+R", [] { return DvdDisc::PlusR().Track(1000).Open(); }, "GOOD"},
    };
    for (const auto& row : ff) {
        SCOPED_TRACE(row.name);
        // A separate drive, because the feature query after this loop still needs the layer-jump
        // disc in the first one.
        VirtualDrive other(DriveConfig::DvdWriter());
        other.Insert(row.disc());
        ScsiReply rep;
        TrackInfo(other, 1, 0xFF, &rep);
        EXPECT_EQ(SenseText(rep), row.answer);
    }
    // The engine reads the layer-jump feature to decide whether it can write such a disc.
    std::vector<uint8_t> f = In(drive, {0x46, 2, 0x00, 0x33, 0, 0, 0, 0, 16, 0}, 16);
    ASSERT_GE(f.size(), 12u);
    // The length field leaves out its own 4 bytes and counts the full answer, not the 16 bytes
    // asked for: 8 of header plus a 12-byte descriptor, less 4, is 16.
    EXPECT_EQ(Get32BE(f.data()), 16u);
    // Feature 0033h, with bit 0 of the third byte set for current and 8 more bytes following.
    EXPECT_EQ(Hex(&f[8], 4), "00 33 01 08");
}

TEST(DvdFormatCapacities, DescriptorsByMedium)
{
    struct Row {
        const char* name;
        Disc (*disc)();
        const char* bytes;
    };
    // A 4-byte header whose last byte is the list length, then 8-byte descriptors: block count,
    // type, and a 3-byte parameter. The first describes the disc as it is, with type 01 for
    // unformatted and 02 for formatted. In the restricted overwrite row the last count, 224F30h,
    // is 2248496: the full 2298496 less the 50000 the disc was built with.
    const Row rows[] = {
        {"DVD-ROM", Rom, "00 00 00 08 00 01 86 A0 02 00 08 00"},
        {"blank DVD-R", [] { return DvdDisc::MinusR().Open(); }, "00 00 00 08 00 23 12 80 01 00 08 00"},
        {"DVD-RW restricted overwrite", [] { return DvdDisc::MinusRwRestricted(50000).Open(); },
         "00 00 00 20 00 23 12 80 02 00 08 00 00 23 12 80 40 00 00 10 00 23 12 80 44 00 00 10 00 22 4F 30 4C 00 00 10"},
        {"formatted DVD+RW", [] { return DvdDisc::PlusRw().Open(); },
         "00 00 00 10 00 23 05 40 02 00 08 00 00 23 05 40 98 00 00 00"},
        {"unformatted DVD+RW", [] { return DvdDisc::PlusRw(false).Open(); },
         "00 00 00 10 00 23 05 40 01 00 08 00 00 23 05 40 98 00 00 00"},
        {"unformatted DVD-RAM", [] { return DvdDisc::Ram(false).Open(); },
         "00 00 00 18 00 22 21 20 01 00 08 00 00 22 21 20 00 00 08 00 00 22 51 20 04 00 08 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive drive(DriveConfig::DvdWriter());
        drive.Insert(row.disc());
        ScsiReply rep;
        // The header first, then the whole list, as callers do.
        std::vector<uint8_t> h = In(drive, {0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, &rep);
        ASSERT_EQ(h.size(), 12u);
        // The length byte excludes the 4-byte header: 20h gives 32 + 4 = 36 bytes, which is four
        // descriptors.
        const uint16_t all = uint16_t(h[3] + 4);
        std::vector<uint8_t> b = In(drive, {0x23, 0, 0, 0, 0, 0, 0, uint8_t(all >> 8), uint8_t(all), 0}, all, &rep);
        // Compares the reply at its full size, so an extra or dropped descriptor fails as well as
        // a wrong byte.
        EXPECT_EQ(Hex(b.data(), b.size()), row.bytes);
    }
}

TEST(DvdFamilies, DiscsADriveCannotRead)
{
    struct Row {
        const char* name;
        DriveConfig (*config)();
        Disc (*disc)();
        uint16_t profile;
        const char* sense;
    };
    // DDCD-R and HD DVD-RAM each appear with two drives, so the change from refusal to GOOD comes
    // from the drive's configuration and not from the disc.
    const Row rows[] = {
        {"DDCD-R in a DVD writer", DriveConfig::DvdWriter, [] { return CdDisc::Ddcd(profile::kDdcdR).Open(); }, 0,
         "2/30/00"},
        {"DDCD-R in a DDCD drive",
         [] {
             DriveConfig c = DriveConfig::CdRw();
             c.profiles.insert(c.profiles.begin(), {profile::kDdcdRw, profile::kDdcdR, profile::kDdcdRom});
             return c;
         },
         [] { return CdDisc::Ddcd(profile::kDdcdR).Open(); }, 0x0021, "GOOD"},
        {"HD DVD-RAM in a DVD writer", DriveConfig::DvdWriter, [] { return DvdDisc::HdDvdRam().Open(); }, 0,
         "2/30/00"},
        {"HD DVD-RAM in an HD DVD writer", DriveConfig::HdDvdWriter, [] { return DvdDisc::HdDvdRam().Open(); },
         0x0052, "GOOD"},
        {"DVD-R in a CD-RW drive", DriveConfig::CdRw, [] { return DvdDisc::MinusR().Open(); }, 0, "2/30/00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive drive(row.config());
        drive.Insert(row.disc());
        EXPECT_EQ(Profile(drive), row.profile);
        // Six zero bytes are TEST UNIT READY. Its 2/30/00, not ready with an incompatible medium,
        // goes together with profile 0.
        EXPECT_EQ(SenseText(NoData(drive, {0, 0, 0, 0, 0, 0})), row.sense);
    }
}

TEST(DvdFamilies, WriteProtectionOfDvdRam)
{
    VirtualDrive drive(DriveConfig::DvdWriter());
    drive.Insert(DvdDisc::Ram().Open());
    // Queries feature 0020h, random writable. The descriptor follows the 8-byte header, so its
    // current bit is bit 0 of byte 10.
    auto randomWritableCurrent = [&] {
        std::vector<uint8_t> f = In(drive, {0x46, 2, 0x00, 0x20, 0, 0, 0, 0, 24, 0}, 24);
        return f.size() >= 11 && (f[10] & 1);
    };
    EXPECT_TRUE(randomWritableCurrent());
    // SEND DVD STRUCTURE with format C0h and an 8-byte list: 00 06 counts the bytes after the
    // length field, and 02 in byte 4 sets the protection that is read back next.
    ScsiReply rep = Out(drive, {0xBF, 0, 0, 0, 0, 0, 0, 0xC0, 0, 8, 0, 0}, Bytes({0, 6, 0, 0, 0x02, 0, 0, 0}));
    EXPECT_EQ(SenseText(rep), "GOOD");
    std::vector<uint8_t> s = Structure(drive, 0xC0, 8, &rep);
    EXPECT_EQ(Hex(s.data(), s.size()), "00 06 00 00 02 00 00 00");
    // Protection must also show in the features: the same disc, still inserted, is no longer
    // randomly writable.
    EXPECT_FALSE(randomWritableCurrent());
    // A write-protection structure of the wrong size is refused.
    rep = Out(drive, {0xBF, 0, 0, 0, 0, 0, 0, 0xC0, 0, 4, 0, 0}, Bytes({0, 2, 0, 0}));
    EXPECT_EQ(SenseText(rep), "5/1A/00");
    // Exactly one entry: the refused 4-byte list is recorded, and the valid commands before it
    // added nothing.
    EXPECT_EQ(drive.Violations().size(), 1u);
}

}  // namespace
}  // namespace vdrive
