// DVD and HD DVD recording, formatting and erasing by raw commands, read back as a disc of
// that content.
#include "recording_helpers.h"

#include <windows.h>

#include <cstdlib>
#include <memory>

namespace vdrive {
namespace {

using namespace testing_support;

// Builds virtual drives loaded with discs, sends them raw recording commands and checks the
// status, tables and data that come back. A Recorder pairs a drive configuration with a disc, and
// SenseText turns its replies into GOOD or key/asc/ascq. A typical test sets the write parameters,
// writes, closes or formats, waits until the drive is ready and compares blocks read back with
// BlockData. Reply fields are taken by byte offset: At reads 32 bits big-endian and yields
// 0xDEADBEEF for a reply that is too short, so the comparison fails without reading past the end.
// The first test works on BlockStore directly, with no drive.
uint32_t At(const std::vector<uint8_t>& v, size_t i) { return v.size() >= i + 4 ? Get32BE(&v[i]) : 0xDEADBEEF; }

// Written zeros are kept as runs: an image of 4 GiB and two blocks, zeros but for a marker,
// costs a few entries and reads back block by block.
TEST(BlockStoreRuns, ZerosOfAHugeImageCostAFewEntries)
{
    const uint32_t n = (1u << 21) + 2;  // 4 GiB + 2 blocks of 2048 bytes
    const std::vector<uint8_t> zero(2048, 0);
    std::vector<uint8_t> marker(2048, 0);
    // A zero test that stops before the end of the block would take this one for zeros and lose
    // the marker.
    marker[2047] = 0x4D;  // zeros but its last byte
    BlockStore s;
    for (uint32_t lba = 0; lba < n; ++lba)
        s.Put(lba, zero.data(), zero.size());
    EXPECT_EQ(s.Count(), 1u);
    // Comparing whole vectors checks the block size along with the content; a null result means
    // the block was not written.
    auto isZero = [&](uint32_t lba, size_t size) {
        const std::vector<uint8_t>* b = s.Get(lba);
        return b && *b == std::vector<uint8_t>(size, 0);
    };
    EXPECT_TRUE(isZero(0, 2048));
    EXPECT_TRUE(isZero(n - 1, 2048));
    EXPECT_EQ(s.Get(n), nullptr) << "never written";

    // The marker lands on block 2097151, so the entries become zeros 0 to 2097150, the marker, and
    // zeros 2097152 to 2097153.
    s.Put((1u << 21) - 1, marker.data(), marker.size());
    EXPECT_EQ(s.Count(), 3u) << "the run split around the marker";
    ASSERT_NE(s.Get((1u << 21) - 1), nullptr);
    EXPECT_EQ(*s.Get((1u << 21) - 1), marker);
    EXPECT_TRUE(isZero((1u << 21) - 2, 2048));
    EXPECT_TRUE(isZero(1u << 21, 2048));

    s.Put((1u << 21) - 1, zero.data(), zero.size());
    EXPECT_EQ(s.Count(), 1u) << "zeros again join the runs";
    EXPECT_TRUE(isZero((1u << 21) - 1, 2048));

    // Zeros of another block size are a run of their own, even next to one of 2048 bytes.
    const std::vector<uint8_t> zero2336(2336, 0);
    s.Put(n, zero2336.data(), zero2336.size());
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_TRUE(isZero(n, 2336));
    EXPECT_TRUE(isZero(n - 1, 2048));

    {
        // A copy reads alone once the store it came from is gone (discs are copied whole).
        auto original = std::make_unique<BlockStore>();
        original->Put(7, zero.data(), zero.size());
        original->Put(8, zero2336.data(), zero2336.size());
        BlockStore copy(*original);
        // Destroying the original first exposes a copy that still points into the store it was
        // made from.
        original.reset();
        ASSERT_NE(copy.Get(7), nullptr);
        EXPECT_EQ(*copy.Get(7), zero);
        ASSERT_NE(copy.Get(8), nullptr);
        EXPECT_EQ(*copy.Get(8), zero2336);
    }

    // The arguments are a first block and a count, so blocks 100 to 149 go and their neighbours 99
    // and 150 must stay.
    s.Erase(100, 50);
    EXPECT_EQ(s.Get(100), nullptr);
    EXPECT_EQ(s.Get(149), nullptr);
    EXPECT_TRUE(isZero(99, 2048));
    EXPECT_TRUE(isZero(150, 2048));
    s.Erase(0, 0);
    EXPECT_TRUE(isZero(0, 2048)) << "a count of 0 erases nothing";
    // The end of this range, 0xFFFFFF00 + 0x200, does not fit in 32 bits and would wrap to 0x100;
    // block n, far below the start, must survive.
    s.Erase(0xFFFFFF00u, 0x200);  // up to the end of the address space
    EXPECT_TRUE(isZero(n, 2336));
    s.Clear();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Get(0), nullptr);
}

TEST(DvdMinusR, IncrementalMultiBorderAndImage)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::MinusR().Open());
    // The low digit of the first argument is the write type, here 0 for incremental. The top two
    // bits of the second (C0h) leave the disc open for another border; with 05h further down they
    // are clear.
    ASSERT_EQ(SenseText(r.Page(0x40, 0xC5, 0x08)), "GOOD");
    ASSERT_EQ(r.WriteChunked(0, 1000), "GOOD");
    // The next writable address is 1000, so a write at 1001 would leave a gap and is refused.
    EXPECT_EQ(SenseText(r.Write(1001, 16)), "5/21/02");
    ASSERT_EQ(SenseText(r.Sync()), "GOOD");
    std::vector<uint8_t> ti = r.TrackInfo(1);
    EXPECT_EQ(ti[7] & 1, 1);            // NWA valid: the track is still open
    EXPECT_EQ(At(ti, 12), 1000u);
    ASSERT_EQ(SenseText(r.Close(1, 1)), "GOOD");
    // The last argument asks for an immediate return: the command answers at once and the close
    // goes on, so WaitReady has to poll until 2/04/07 ends and collects the progress words on the
    // way.
    ASSERT_EQ(SenseText(r.Close(2, 0, true)), "GOOD");
    EXPECT_TRUE(Increasing(r.WaitReady("2/04/07")));
    // The border pads the track to its ECC block; the next border follows the border zone.
    ti = r.TrackInfo(1);
    // 1000 blocks fill 62.5 ECC blocks of 16, so the track grows to 63 of them, 1008 blocks at
    // addresses 0 to 1007.
    EXPECT_EQ(At(ti, 24), 1008u);
    EXPECT_EQ(At(ti, 28), 1007u);  // last recorded address
    std::vector<uint8_t> inv = r.TrackInfo(2);  // the invisible track, by number: DVD-R refuses FFh
    EXPECT_EQ(inv[2], 2);
    EXPECT_EQ(inv[3], 2);
    // The border zone takes 16384 blocks here, which puts the second border at 17392.
    const uint32_t second = 1008 + 16384;
    EXPECT_EQ(At(inv, 8), second);
    EXPECT_EQ(At(inv, 12), second);
    // The low two bits give the disc status (1 appendable, 2 complete) and the next two the state
    // of the last session (0 empty, 3 complete). So 01h is an appendable disc with an empty last
    // session, and 0Eh below is complete in both.
    EXPECT_EQ(r.DiscInfo()[2], 0x01);

    ASSERT_EQ(SenseText(r.Page(0x40, 0x05, 0x08)), "GOOD");  // the last border closes the disc
    ASSERT_EQ(r.WriteChunked(int32_t(second), 500), "GOOD");
    ASSERT_EQ(SenseText(r.Close(1, 2)), "GOOD");
    ASSERT_EQ(SenseText(r.Close(2)), "GOOD");
    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x0E);
    EXPECT_EQ(di[4], 2);
    std::vector<uint8_t> cap = In(r.drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    // READ CAPACITY gives the last address, not a count. The 500 blocks are padded to 512, so it
    // is 17392 + 511 = 17903.
    EXPECT_EQ(At(cap, 0), second + 511);
    EXPECT_EQ(r.Read(999, 1), BlockData(999, 2048));
    EXPECT_EQ(r.Read(second + 499, 1), BlockData(second + 499, 2048));
    EXPECT_EQ(SenseText(r.Write(int32_t(second + 512), 16)), "5/21/02");  // closed disc

    // The image holds both borders at their block addresses.
    const wchar_t* w = _wgetenv(L"ORV_WORK");
    // The image goes to the directory named by ORV_WORK, or to the current one when that is unset.
    // The result of CreateDirectoryW is not looked at, since the directory may exist already.
    std::wstring dir = w ? w : L".";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring path = dir + L"\\dvdr_borders.img";
    {
        // DumpImage takes the disc itself instead of going through a command, so the test holds
        // the drive's lock while it runs.
        std::lock_guard<std::mutex> g(r.drive.lock());
        ASSERT_TRUE(DumpImage(r.drive.disc(), path));
    }
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    ::GetFileSizeEx(h, &size);
    // The zone between the borders takes up room in the file too, so a block's offset is its
    // address times 2048: 17904 blocks make 36667392 bytes.
    EXPECT_EQ(size.QuadPart, int64_t(second + 512) * 2048);
    LARGE_INTEGER at;
    at.QuadPart = int64_t(second + 7) * 2048;
    ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    std::vector<uint8_t> block(2048);
    DWORD got = 0;
    ::ReadFile(h, block.data(), 2048, &got, nullptr);
    ::CloseHandle(h);
    EXPECT_EQ(block, BlockData(second + 7, 2048));
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(DvdMinusR, DiscAtOnceNeedsAReservationAndNoClose)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::MinusR().Open());
    // Write type 2 is disc at once. It needs the track's size beforehand, so the first write is
    // refused until Reserve has succeeded.
    ASSERT_EQ(SenseText(r.Page(0x42, 0x05, 0x08)), "GOOD");
    EXPECT_EQ(SenseText(r.Write(0, 16)), "5/2C/00");  // no reservation yet
    ASSERT_EQ(SenseText(r.Reserve(310)), "GOOD");
    std::vector<uint8_t> ti = r.TrackInfo(1);
    EXPECT_EQ(ti[6] & 0xC0, 0xC0);      // reserved and blank
    EXPECT_EQ(At(ti, 24), 320u);        // rounded up to ECC blocks
    EXPECT_EQ(SenseText(r.Reserve(16)), "5/2C/00");  // one track only
    ASSERT_EQ(r.WriteChunked(0, 320), "GOOD");
    // Address 320 is just past the reserved track, so the sense is address out of range (21/00),
    // not the invalid write address (21/02) of a wrong position inside it.
    EXPECT_EQ(SenseText(r.Write(320, 16)), "5/21/00");  // past the disc-at-once track
    // Flushing the cache is what ends a disc-at-once recording. It runs on after the immediate
    // return, reported as 2/04/08, and the disc information is complete only after the wait.
    ASSERT_EQ(SenseText(r.Sync(true)), "GOOD");
    r.WaitReady("2/04/08");
    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x0E);  // complete without CLOSE
    ti = r.TrackInfo(1);
    // The track keeps its reserved bit (80h) but loses the blank bit (40h) once it is written.
    EXPECT_EQ(ti[6] & 0x80, 0x80);
    EXPECT_EQ(ti[6] & 0x40, 0);
    EXPECT_EQ(r.Read(319, 1), BlockData(319, 2048));
    // The log holds no CLOSE TRACK/SESSION (5Bh), which shows that none of the helper calls above
    // sent one.
    EXPECT_TRUE(r.drive.LogOf(0x5B).empty());
}

// The reply has a 4-byte header, then the 8-byte current capacity descriptor; the low bits of its
// byte 4 tell unformatted (1) from formatted (2) media.
std::vector<uint8_t> CapacityDescriptor(const std::vector<uint8_t>& fc) { return Slice(fc, 4, 8); }
// Collects the format types on offer, in the order the drive lists them.
std::vector<uint8_t> FormatTypes(const std::vector<uint8_t>& fc)
{
    std::vector<uint8_t> types;
    // The formattable descriptors start after the header and the current descriptor, at 4 + 8 =
    // 12. Byte 3 counts what follows the header, so with three of them it is 32 and the loop
    // visits 12, 20 and 28. The type sits in the upper six bits: 40h >> 2 is 10h. The check
    // against the size keeps a truncated reply from being read past its end.
    for (size_t at = 12; at + 8 <= fc.size() && at < 4 + size_t(fc[3]); at += 8)
        types.push_back(uint8_t(fc[at + 4] >> 2));
    return types;
}

TEST(DvdMinusRw, QuickFormatToRestrictedOverwriteAndAlignedWrites)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::MinusRwSequential().Open());
    EXPECT_EQ(r.CurrentProfile(), 0x14);
    EXPECT_EQ(CapacityDescriptor(r.FormatCapacities())[4], 1);  // unformatted
    ASSERT_EQ(SenseText(r.Format(0x15, 0, 16)), "GOOD");
    std::vector<uint32_t> words = r.WaitReady("2/04/04");
    EXPECT_TRUE(Increasing(words));
    EXPECT_GT(words.size(), 3u);
    // The quick format moves the disc from sequential recording (14h) to restricted overwrite
    // (13h), and the list of format types changes with it.
    EXPECT_EQ(r.CurrentProfile(), 0x13);
    std::vector<uint8_t> fc = r.FormatCapacities();
    EXPECT_EQ(CapacityDescriptor(fc)[4], 2);  // formatted
    EXPECT_EQ(FormatTypes(fc), Bytes({0x10, 0x11, 0x13}));

    // Overwriting works in whole ECC blocks: 100000 is 6250 * 16 and is accepted far from any
    // written data, while 40 is 2.5 * 16. The last row starts aligned at 2298480 but its 32 blocks
    // would run past the final address 2298495.
    const struct {
        const char* name;
        uint32_t lba, count;
        const char* sense;
    } rows[] = {
        {"aligned 16", 32, 16, "GOOD"},
        {"aligned 32 anywhere", 100000, 32, "GOOD"},
        {"start off the ECC block", 40, 16, "5/21/02"},
        {"length not a multiple of 16", 64, 8, "5/21/02"},
        {"past the capacity", 2298496 - 16, 32, "5/21/00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SenseText(r.Write(int32_t(row.lba), row.count)), row.sense);
    }
    EXPECT_EQ(r.Read(33, 1), BlockData(33, 2048));
    EXPECT_EQ(r.Read(100031, 1), BlockData(100031, 2048));
    // Closing the session ends it after the last recorded block; 13h grows it again.
    ASSERT_EQ(SenseText(r.Close(2)), "GOOD");
    // 100032 is aligned and within the capacity, so the ended session is what refuses it. The same
    // write succeeds once the format below has grown the session.
    EXPECT_EQ(SenseText(r.Write(100032, 16)), "5/21/02");
    // With false the format is finished when the command returns, so the write can follow without
    // a wait.
    ASSERT_EQ(SenseText(r.Format(0x13, 0, 16, false)), "GOOD");
    EXPECT_EQ(SenseText(r.Write(100032, 16)), "GOOD");
    EXPECT_EQ(r.Read(100040, 1), BlockData(100040, 2048));
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(DvdPlusRw, FormatInTheBackgroundAndRandomWrites)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::PlusRw(false).Open());
    // These two bits hold the state of the background format: 0 none, 1 started but stopped, 2
    // running, 3 complete. The test walks through them in that order except that it meets 2 before
    // 1.
    EXPECT_EQ(r.DiscInfo()[7] & 3, 0);
    EXPECT_EQ(SenseText(r.Write(0, 16)), "2/30/10");  // not formatted
    // The last argument is 0 for a new format and 1 to restart a stopped one. The refused
    // parameter list is cleared from the violations afterwards, so the check at the end covers the
    // rest of the test.
    EXPECT_EQ(SenseText(r.Format(0x26, 2295104, 1)), "5/26/00");  // nothing to restart
    r.drive.ClearViolations();
    ASSERT_EQ(SenseText(r.Format(0x26, 2295104, 0)), "GOOD");
    r.WaitReady("2/04/04");
    EXPECT_EQ(r.DiscInfo()[7] & 3, 2);  // formatting in the background
    // Pairs of address and length. Odd starts and lengths are fine on DVD+RW, which needs no
    // alignment to 16, and the third pair ends on the last block, 2295103.
    const uint32_t spots[][2] = {{1000, 5}, {77, 1}, {2295104 - 3, 3}, {0, 32}};
    for (const auto& s : spots)
        ASSERT_EQ(SenseText(r.Write(int32_t(s[0]), s[1], 2048, 0x5A)), "GOOD") << s[0];
    // Blocks 2295102 to 2295104 would pass the end of the disc by one.
    EXPECT_EQ(SenseText(r.Write(2295104 - 2, 3)), "5/21/00");
    for (const auto& s : spots)
        EXPECT_EQ(r.Read(s[0] + s[1] - 1, 1), BlockData(s[0] + s[1] - 1, 2048, 0x5A)) << s[0];
    EXPECT_EQ(r.Read(500, 1), std::vector<uint8_t>(2048, 0));  // formatted, never written
    // A close stops the background format; a restart resumes it, and it completes.
    ASSERT_EQ(SenseText(r.Close(2)), "GOOD");
    EXPECT_EQ(r.DiscInfo()[7] & 3, 1);
    ASSERT_EQ(SenseText(r.Format(0x26, 2295104, 1)), "GOOD");
    r.WaitReady("2/04/04");
    EXPECT_EQ(r.DiscInfo()[7] & 3, 2);
    // An hour on the recorder's clock gives the restarted format time to finish.
    r.clock->Sleep(3600 * 1000);
    EXPECT_EQ(r.DiscInfo()[7] & 3, 3);
    EXPECT_EQ(r.Read(1004, 1), BlockData(1004, 2048, 0x5A));  // the restart kept the data
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(Blank, ProgressAndTheStateAfterwards)
{
    // Plain function pointers let each row build its own drive and disc. The type is the blanking
    // type of the command, 0 for full and 1 for minimal.
    struct Row {
        const char* name;
        DriveConfig (*config)();
        Disc (*disc)();
        uint8_t type;
        uint16_t profileAfter;
    };
    const Row rows[] = {
        {"CD-RW minimal", DriveConfig::CdRw,
         [] { return CdDisc::Rw().Data(TrackMode::Mode1, 2000, WriteStyle::TrackAtOnce).Closed(); }, 1, 0x0A},
        {"CD-RW full", DriveConfig::CdRw, [] { return CdDisc::Rw().Audio(3000).Closed(); }, 0, 0x0A},
        {"DVD-RW sequential minimal", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusRwSequential().Track(5000).Closed(); }, 1, 0x14},
        {"DVD-RW restricted overwrite full", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusRwRestricted(4096).Open(); }, 0, 0x14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r(row.config(), row.disc());
        // Bit 10h asks for an immediate return, so the checks that follow meet the drive while it
        // is still blanking.
        ASSERT_EQ(SenseText(NoData(r.drive, {0xA1, uint8_t(0x10 | row.type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "GOOD");
        ScsiReply busy;
        r.DiscInfo(&busy);
        EXPECT_EQ(SenseText(busy), "2/04/07");
        // The device-busy class of GET EVENT STATUS NOTIFICATION tells the time left.
        std::vector<uint8_t> ev = In(r.drive, {0x4A, 1, 0, 0, 0x40, 0, 0, 0, 8, 0}, 8);
        // The request mask 40h is bit 6, and the reply names the same class as number 6. Bytes 4
        // and 5 report the busy event and status, and bytes 6 and 7 the time left in units of 100
        // ms.
        ASSERT_EQ(ev.size(), 8u);
        EXPECT_EQ(ev[2], 6);
        EXPECT_EQ(ev[4], 1);
        EXPECT_EQ(ev[5], 1);
        const uint32_t tenths = Get16BE(&ev[6]);
        EXPECT_GT(tenths, 0u);
        // REQUEST SENSE during the operation: the not-ready sense with its progress word.
        std::vector<uint8_t> s = In(r.drive, {0x03, 0, 0, 0, 18, 0}, 18);
        ASSERT_EQ(s.size(), 18u);
        EXPECT_EQ(s[2] & 0x0F, 2);
        EXPECT_EQ(s[12], 0x04);
        EXPECT_EQ(s[13], 0x07);
        EXPECT_EQ(s[15], 0x80) << "SKSV with the progress indication";
        std::vector<uint32_t> words = r.WaitReady("2/04/07");
        EXPECT_TRUE(Increasing(words));
        EXPECT_GT(words.size(), 10u);
        s = In(r.drive, {0x03, 0, 0, 0, 18, 0}, 18);
        ASSERT_EQ(s.size(), 18u);
        EXPECT_EQ(s[2] & 0x0F, 0) << "nothing left to report once ready";
        // WaitReady is expected to gather about one progress word a second, so 300 tenths
        // announced should give 30 words, within 2.
        EXPECT_NEAR(double(words.size()), tenths / 10.0, 2.0);
        EXPECT_EQ(r.CurrentProfile(), row.profileAfter);
        std::vector<uint8_t> di = r.DiscInfo();
        // The mask keeps the erasable bit (10h), the session state and the disc status; the latter
        // two must be zero.
        EXPECT_EQ(di[2] & 0x1F, 0x10);  // erasable, empty
        std::vector<uint8_t> inv = r.TrackInfo(1);  // the blank disc's only track
        EXPECT_EQ(At(inv, 8), 0u);
        EXPECT_EQ(inv[6] & 0x40, 0x40);
        ScsiReply rep;
        r.Read(0, 1, &rep);
        EXPECT_EQ(SenseText(rep), "5/21/00");
        // Even the disc that was in restricted overwrite ends up sequential and unformatted, so it
        // offers the quick format 15h again and no longer type 13h.
        if (row.profileAfter == 0x14) {
            std::vector<uint8_t> fc = r.FormatCapacities();
            EXPECT_EQ(CapacityDescriptor(fc)[4], 1);
            EXPECT_EQ(FormatTypes(fc), Bytes({0x10, 0x15}));
        }
        EXPECT_TRUE(r.drive.Violations().empty());
    }
}

TEST(DvdPlusRDl, LayerBoundarySessionsAndCloses)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::PlusRDl().Open());
    // Four bytes of header and four reserved bytes come before the size of layer 0, hence offset
    // 8.
    std::vector<uint8_t> lb = r.Structure(0x20, 12);
    EXPECT_EQ(At(lb, 8), 2086912u);
    // The list starts with its length, 10, which leaves out the two length bytes themselves. The
    // last four bytes set layer 0 to 0x40000 blocks; 0x40001 below is no multiple of 16 and is
    // refused.
    ASSERT_EQ(SenseText(r.SendStructure(0x20, Bytes({0, 10, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x00}))), "GOOD");
    EXPECT_EQ(At(r.Structure(0x20, 12), 8), 0x40000u);
    EXPECT_EQ(SenseText(r.SendStructure(0x20, Bytes({0, 10, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x01}))), "5/26/00");
    r.drive.ClearViolations();
    ASSERT_EQ(r.WriteChunked(0, 100), "GOOD");
    ASSERT_EQ(SenseText(r.Close(1, 1)), "GOOD");
    // Once data is on the disc the boundary stays.
    EXPECT_EQ(SenseText(r.SendStructure(0x20, Bytes({0, 10, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x00}))), "5/2C/00");
    ASSERT_EQ(SenseText(r.Close(4, 0, true)), "GOOD");  // minimal radius, stays appendable
    r.WaitReady("2/04/07");
    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x01);
    std::vector<uint8_t> inv = r.TrackInfo(0xFF);
    EXPECT_EQ(inv[3], 2);
    const uint32_t next = At(inv, 12);
    // The 100 blocks were padded to 112, and the next session starts 16384 blocks later, at 16496.
    EXPECT_EQ(next, 112u + 16384u);
    ASSERT_EQ(r.WriteChunked(int32_t(next), 64), "GOOD");
    ASSERT_EQ(SenseText(r.Close(1, 2)), "GOOD");
    ASSERT_EQ(SenseText(r.Close(5)), "GOOD");  // close and finalise
    EXPECT_EQ(r.DiscInfo()[2], 0x0E);
    EXPECT_EQ(r.Read(next + 63, 1), BlockData(next + 63, 2048));
    EXPECT_EQ(SenseText(r.Close(2)), "5/2C/00");
    // 100b belongs to the double-layer disc only.
    Recorder single(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    // One full ECC block needs no padding, so the next session starts at 16 + 16384 = 16400.
    // Reserving 100 blocks there gives 112, and the track after it starts at 16512.
    ASSERT_EQ(single.WriteChunked(0, 16), "GOOD");
    EXPECT_EQ(SenseText(single.Close(4)), "5/24/00");
    EXPECT_EQ(SenseText(single.Close(2)), "GOOD");
    // A reserved track on DVD+R: written at its own NWA, the next track after it.
    ASSERT_EQ(SenseText(single.Reserve(100)), "GOOD");
    std::vector<uint8_t> rt = single.TrackInfo(2);
    EXPECT_EQ(rt[6] & 0xC0, 0xC0);
    EXPECT_EQ(At(rt, 8), 16u + 16384u);
    EXPECT_EQ(At(rt, 24), 112u);
    EXPECT_EQ(At(single.TrackInfo(0xFF), 8), 16u + 16384u + 112u);
    ASSERT_EQ(single.WriteChunked(16 + 16384, 32), "GOOD");
    EXPECT_EQ(At(single.TrackInfo(2), 12), 16u + 16384u + 32u);
}

TEST(DvdMinusRDl, LayerJumpAddressMapping)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::MinusRDl(false).Open());
    // Number of blocks on layer 0 up to the middle zone; addresses on layer 1 are mirrored around
    // it.
    const uint32_t c0 = 2085856;
    EXPECT_EQ(SenseText(r.Page(0x41, 0xC5, 0x08)), "5/26/00");  // no track at once on DVD
    r.drive.ClearViolations();
    EXPECT_EQ(r.CurrentProfile(), 0x15);
    ASSERT_EQ(SenseText(r.Page(0x44, 0xC5, 0x08)), "GOOD");
    EXPECT_EQ(r.CurrentProfile(), 0x16);  // layer jump recording is current now
    ASSERT_EQ(SenseText(r.Reserve(64)), "GOOD");
    std::vector<uint8_t> ti = r.TrackInfo(1);
    const uint32_t j = At(ti, 40);
    EXPECT_EQ(ti[5] >> 6, 1);  // layer jump recording
    EXPECT_EQ(j, 31u);          // half of the track on layer 0
    // The jump from J lands on the mirrored address of layer 1. With J = 31 that is 2 * 2085856 -
    // 32 = 4171680, and the track's other 32 blocks run from there to 2 * c0 - 1.
    const uint32_t y = 2 * c0 - j - 1;
    ASSERT_EQ(r.WriteChunked(0, 16), "GOOD");
    EXPECT_EQ(SenseText(r.Write(16, 32)), "5/21/02");  // would run past X = J + 1
    ASSERT_EQ(r.WriteChunked(16, 16), "GOOD");
    ti = r.TrackInfo(1);
    EXPECT_EQ(At(ti, 12), y);  // writing continues on layer 1
    // Address 32 follows 31 in number but lies behind the jump, so it is not the next writable
    // address.
    EXPECT_EQ(SenseText(r.Write(32, 16)), "5/21/02");
    ASSERT_EQ(r.WriteChunked(int32_t(y), 32), "GOOD");
    EXPECT_EQ(r.Read(y + 31, 1), BlockData(y + 31, 2048));
    EXPECT_EQ(r.Read(31, 1), BlockData(31, 2048));
    // The remapping addresses of a layer-jump track are taken.
    for (uint16_t sel : {1, 2, 4})
        EXPECT_EQ(SenseText(r.SendStructure(0x24, Bytes({0, 10, 0, 0, 0, sel, 0, 0, 0, 0, 0x01, sel}))), "GOOD");
    const std::map<uint16_t, uint32_t> want{{1, 0x101}, {2, 0x102}, {4, 0x104}};
    EXPECT_EQ(r.drive.RemappingAddresses(), want);
    // Selector 3 is refused, unlike 1, 2 and 4, which the map above shows stored under their own
    // numbers.
    EXPECT_EQ(SenseText(r.SendStructure(0x24, Bytes({0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 0x01, 0x00}))), "5/26/00");
    r.drive.ClearViolations();
    ASSERT_EQ(SenseText(r.Close(1, 1)), "GOOD");
    ti = r.TrackInfo(1);
    EXPECT_EQ(ti[7] & 1, 0);
    EXPECT_EQ(At(ti, 44), j);  // last layer jump
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(HdDvdR, CloseFunction110bFinalises)
{
    for (bool dl : {false, true}) {
        SCOPED_TRACE(dl ? "HD DVD-R DL" : "HD DVD-R");
        Recorder r(DriveConfig::HdDvdWriter(), dl ? DvdDisc::HdDvdRDl().Open() : DvdDisc::HdDvdR().Open());
        ASSERT_EQ(r.WriteChunked(0, 48), "GOOD");
        ASSERT_EQ(SenseText(r.Close(1, 1)), "GOOD");
        ASSERT_EQ(SenseText(r.Close(2)), "GOOD");
        EXPECT_EQ(r.DiscInfo()[2], 0x01);  // the session is closed, the disc appendable
        ASSERT_EQ(SenseText(r.Close(6, 0, true)), "GOOD");
        r.WaitReady("2/04/07");
        EXPECT_EQ(r.DiscInfo()[2], 0x0E);
        EXPECT_EQ(SenseText(r.Write(48 + 16384, 16)), "5/21/02");
        EXPECT_EQ(r.Read(47, 1), BlockData(47, 2048));
    }
    Recorder minus(DriveConfig::DvdWriter(), DvdDisc::MinusR().Open());
    // Function 110b is turned down on DVD-R as an invalid field in the command itself (24/00),
    // whatever the state of the disc.
    EXPECT_EQ(SenseText(minus.Close(6)), "5/24/00");
}

TEST(DvdRam, PhysicalFormatWithProgressAndWriteProtection)
{
    Recorder r(DriveConfig::DvdWriter(), DvdDisc::Ram(false).Open());
    EXPECT_EQ(SenseText(r.Write(0, 1)), "2/30/10");
    ASSERT_EQ(SenseText(r.Format(0x00, 2236704, 0)), "GOOD");
    std::vector<uint32_t> words = r.WaitReady("2/04/04");
    EXPECT_TRUE(Increasing(words));
    EXPECT_GT(words.size(), 100u);
    EXPECT_EQ(CapacityDescriptor(r.FormatCapacities())[4], 2);
    // DVD-RAM takes single blocks at any address, so three blocks from the odd address 12345 are
    // accepted.
    ASSERT_EQ(SenseText(r.Write(12345, 3)), "GOOD");
    EXPECT_EQ(r.Read(12347, 1), BlockData(12347, 2048));

    // The 8-byte list carries its length, 6, in front and the protection bits in byte 4, where
    // reading the structure returns them as well.
    auto protect = [&](uint8_t bits) { return r.SendStructure(0xC0, Bytes({0, 6, 0, 0, bits, 0, 0, 0})); };
    ASSERT_EQ(SenseText(protect(0x02)), "GOOD");  // persistent write protection on
    EXPECT_EQ(r.Structure(0xC0, 8)[4] & 3, 2);
    EXPECT_EQ(SenseText(r.Write(0, 1)), "7/27/00");
    // Write protection covers formatting too; it has to be lifted again before the write below can
    // succeed.
    EXPECT_EQ(SenseText(r.Format(0x00, 2236704, 0)), "7/27/00");
    ASSERT_EQ(SenseText(protect(0x00)), "GOOD");
    EXPECT_EQ(SenseText(r.Write(0, 1)), "GOOD");
    EXPECT_EQ(SenseText(r.Format(0x05, 2236704, 0)), "5/26/00");
    r.drive.ClearViolations();
    // A drive that only reads DVD-RAM does not format it.
    Recorder reader(DriveConfig::DvdRamReader(), DvdDisc::Ram(false).Open());
    EXPECT_EQ(SenseText(reader.Format(0x00, 2236704, 0)), "5/30/06");
    EXPECT_TRUE(r.drive.Violations().empty());
}

// Erasers read page 05h and send it back unchanged; whatever medium is loaded, the drive
// reports a page it accepts.
TEST(WriteParameters, CurrentPageSentBackIsAccepted)
{
    struct Row {
        const char* name;
        Disc (*disc)();
    };
    const Row rows[] = {
        {"CD-RW", [] { return CdDisc::Rw().Audio(500).Closed(); }},
        {"DVD-R", [] { return DvdDisc::MinusR().Open(); }},
        {"DVD-RW sequential", [] { return DvdDisc::MinusRwSequential().Track(100).Closed(); }},
        {"DVD-R DL layer jump", [] { return DvdDisc::MinusRDl(true).Open(); }},
        {"DVD+RW", [] { return DvdDisc::PlusRw().Open(); }},
        {"HD DVD-R", [] { return DvdDisc::HdDvdR().Open(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r(DriveConfig::HdDvdWriter(), row.disc());
        ScsiReply rep;
        // The 60 bytes are the 8-byte mode header followed by the 52 bytes of page 05h.
        std::vector<uint8_t> page = In(r.drive, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 60, 0}, 60, &rep);
        ASSERT_EQ(SenseText(rep), "GOOD");
        ASSERT_EQ(page.size(), 60u);
        // The header's data length is reserved when the page is sent, so the header goes back as
        // zeros while the page stays as read.
        std::fill(page.begin(), page.begin() + 8, 0);
        EXPECT_EQ(SenseText(Out(r.drive, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page)), "GOOD");
        EXPECT_TRUE(r.drive.Violations().empty());
    }
}

// Refusals a real drive makes, where it makes them.
TEST(RecordingRefusals, WhereARealDriveRefuses)
{
    // The setup brings the drive into the state that matters and its replies are not checked; the
    // sense of the command alone decides the row.
    struct Row {
        const char* name;
        DriveConfig (*config)();
        Disc (*disc)();
        void (*setup)(Recorder&);
        ScsiReply (*command)(Recorder&);
        const char* sense;
    };
    // In several rows the command would be valid but for the state set up before it. The write at
    // 16 in the last row is at the right address and meets just the running close, and the one of
    // 401 blocks exceeds a 400-block disc by a single block.
    const Row rows[] = {
        {"write behind the NWA", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder& r) { r.Page(0x41, 0xC4, 0x08); r.Write(0, 16); },
         [](Recorder& r) { return r.Write(8, 1); }, "5/21/02"},
        {"write past the capacity", DriveConfig::CdRw, [] { return CdDisc::R(400).Open(); },
         [](Recorder& r) { r.Page(0x41, 0xC4, 0x08); },
         [](Recorder& r) { return r.Write(0, 401); }, "5/21/00"},
        {"write to a closed disc", DriveConfig::CdRw,
         [] { return CdDisc::R().Data(TrackMode::Mode1, 500, WriteStyle::TrackAtOnce).Closed(); },
         [](Recorder& r) { r.Page(0x41, 0xC4, 0x08); },
         [](Recorder& r) { return r.Write(652, 1); }, "5/21/02"},
        {"audio track with a Mode 1 block type", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder&) {}, [](Recorder& r) { return r.Page(0x41, 0xC0, 0x08); }, "5/26/00"},
        {"disc at once on a CD", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder&) {}, [](Recorder& r) { return r.Page(0x44, 0xC4, 0x08); }, "5/26/00"},
        {"session at once without a cue sheet", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder& r) { r.Page(0x42, 0x04, 0x08); },
         [](Recorder& r) { return r.Write(0, 1); }, "5/2C/00"},
        {"cue sheet with a track-at-once page", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder& r) { r.Page(0x41, 0xC4, 0x08); },
         [](Recorder& r) {
             // Four empty 8-byte cue lines. The expected sense is a wrong sequence (2C/00), not a
             // bad parameter, so the write type on the page must be judged before the content.
             std::vector<uint8_t> cue(32, 0);
             return Out(r.drive, {0x5D, 0, 0, 0, 0, 0, 0, 0, 32, 0}, cue);
         },
         "5/2C/00"},
        {"write to a pressed disc", DriveConfig::DvdWriter, [] { return DvdDisc::Rom(5000).Closed(); },
         [](Recorder&) {}, [](Recorder& r) { return r.Write(0, 16); }, "5/30/05"},
        {"blank a write-once disc", DriveConfig::CdRw, [] { return CdDisc::R().Open(); },
         [](Recorder&) {}, [](Recorder& r) { return NoData(r.drive, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
         "5/30/05"},
        {"close a session of a closed disc", DriveConfig::DvdWriter,
         [] { return DvdDisc::MinusR().Track(1000).Closed(); }, [](Recorder&) {},
         [](Recorder& r) { return r.Close(2); }, "5/2C/00"},
        {"reserve behind a track being written", DriveConfig::DvdWriter, [] { return DvdDisc::MinusR().Open(); },
         [](Recorder& r) { r.Page(0x40, 0xC5, 0x08); r.Write(0, 16); },
         [](Recorder& r) { return r.Reserve(1000); }, "5/2C/00"},
        {"eject while a recorder holds the tray", DriveConfig::DvdWriter, [] { return DvdDisc::MinusR().Open(); },
         [](Recorder& r) { NoData(r.drive, {0x1E, 0, 0, 0, 1, 0}); r.Page(0x40, 0xC5, 0x08); r.Write(0, 16); },
         [](Recorder& r) { return NoData(r.drive, {0x1B, 0, 0, 0, 0x02, 0}); }, "5/53/02"},
        {"commands wait while a close runs", DriveConfig::DvdWriter, [] { return DvdDisc::MinusR().Open(); },
         [](Recorder& r) { r.Page(0x40, 0xC5, 0x08); r.Write(0, 16); r.Close(2, 0, true); },
         [](Recorder& r) { return r.Write(16, 16); }, "2/04/07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r(row.config(), row.disc());
        row.setup(r);
        EXPECT_EQ(SenseText(row.command(r)), row.sense);
    }
}

}  // namespace
}  // namespace vdrive
