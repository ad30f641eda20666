// Track information of every medium family, the CD length rules and the pregap searches over
// clean and noisy sub-channel, against the virtual drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/drive_access.h"
#include "drive/track_info.h"
#include "layer_jump_disc.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::CdDisc;
using vdrive::Disc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::Injection;
using vdrive::QFault;
using vdrive::TrackMode;
using vdrive::WriteStyle;
namespace sense = vdrive::sense;

// Shared set-up for the tests: Open puts a configured virtual drive with a disc behind letter W
// and opens a library handle on it, and Close shuts the handle and turns recorded protocol
// violations into test failures. A test may call Open repeatedly, since each call first closes the
// drive still in place, and TearDown closes the last one. The assertion inside Open ends only
// Open, not the calling test.
class TrackFixture : public ::testing::Test {
protected:
    void Open(DriveConfig config, Disc disc)
    {
        // A table test calls Open once per row, and this is where the previous row's violations
        // are reported, under the trace of the new row.
        if (drive)
            Close();
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        // Drives are numbered from 1 for A, so W gives 22 + 1 = 23.
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // The condition does the work: up to 20 waits, stopping at the first ORV_OK. If none
        // succeeds, the loop ends without a failure and the test's own checks will show it.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // Cleared last, so that the log starts empty for the test and leaves out the commands sent
        // while opening and waiting.
        drive->ClearLog();
    }
    void Close()
    {
        // The handle is null when DRV_OpenDrive failed; the violations are still collected and the
        // drive still released in that case.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        for (const std::string& v : drive->Violations())
            ADD_FAILURE() << "drive protocol: " << v;
        drive.reset();  // the next Open replaces the device
    }
    void TearDown() override
    {
        if (drive)
            Close();
    }
    const vdrive::Track& DiscTrack(uint16_t number)
    {
        // The number must exist on the loaded disc, because the result is dereferenced unchecked.
        // The reference points into the drive's own disc, so copy the track if it has to outlast
        // the next Open.
        return *drive->disc().TrackByNumber(number);
    }

    vdrive::VirtualSystem sys;
    // Non-null between Open and Close; Open and TearDown use this to tell whether there is
    // something to close.
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

// What a row expects. A number of 0 means that there are no track fields to compare: with a
// non-zero result the record must then be all zero, and with result 0 only the return value is
// checked.
struct Expect {
    uint16_t result;
    uint32_t start, length, type;
    uint16_t number, session;
};

// Configuration and disc are functions, so each row builds its own drive and disc when its turn
// comes. The lastTrack value is the expected answer of DRV_GetLastTrack for the same disc,
// whichever track the row asks about.
struct InfoRow {
    const char* name;
    std::function<DriveConfig()> config;
    std::function<Disc()> disc;
    uint16_t track;
    BOOL exact;
    // From the loaded disc model, so that the rows say how each length is made up.
    std::function<Expect(const Disc&)> expect;
    uint16_t lastTrack;
};

Expect Failed() { return {0, 0, 0, 0, 0, 0}; }

TEST_F(TrackFixture, TrackInformationOfEachFamily)
{
    auto cdR = [] { return DriveConfig::CdRw(); };
    auto cdRom = [] { return DriveConfig::CdRom(); };
    auto dvdRom = [] { return DriveConfig::DvdRom(); };
    auto dvdW = [] { return DriveConfig::DvdWriter(); };
    auto hd = [] { return DriveConfig::HdDvdWriter(); };
    // Four audio tracks whose pregaps differ, so that a length that takes off the wrong pregap
    // shows. Track 3 holds 1500 blocks and track 4 has a pregap of 175: the exact length is 1500,
    // the inexact one 1500 + 175 = 1675.
    auto audioCd = [](bool rom) {
        CdDisc b = rom ? CdDisc::Rom() : CdDisc::R();
        return b.Audio(3000).Audio(2000, 200).Audio(1500).Audio(1000, 175).Closed();
    };
    const InfoRow rows[] = {
        {"blank CD-R, track 1", cdR, [] { return CdDisc::R().Open(); }, 1, FALSE,
         [](const Disc&) { return Failed(); }, 0},
        {"blank CD-R, track 0 gives the count", cdR, [] { return CdDisc::R().Open(); }, 0, FALSE,
         [](const Disc&) { return Expect{1, 0, 0, 0, 0, 0}; }, 0},
        {"blank CD-R, track beyond the count", cdR, [] { return CdDisc::R().Open(); }, 2, FALSE,
         [](const Disc&) { return Expect{1, 0, 0, 0, 0, 0}; }, 0},
        {"two sessions: session gap 11400", cdR,
         [] { return CdDisc::R().Data(TrackMode::Mode1, 1000).CloseSession().Data(TrackMode::Mode1, 2000).Closed(); },
         1, FALSE,
         [](const Disc& d) {
             const auto& t = d.tracks[0];
             // The distance between the two starts also spans the change of session, so the gap
             // comes off to leave the track's own blocks. After the first session it is 11400; the
             // next row expects 6900 after a later one.
             return Expect{2, uint32_t(t.start), uint32_t(d.tracks[1].start - t.start) - 11400, 1, 1, 1};
         },
         2},
        {"three sessions: later gap 6900", cdR,
         [] {
             return CdDisc::R().Data(TrackMode::Mode1, 1000).CloseSession().Data(TrackMode::Mode1, 2000)
                 .CloseSession().Data(TrackMode::Mode1, 500).Closed();
         },
         2, FALSE,
         [](const Disc& d) {
             const auto& t = d.tracks[1];
             return Expect{3, uint32_t(t.start), uint32_t(d.tracks[2].start - t.start) - 6900, 1, 2, 2};
         },
         3},
        {"last track runs to the lead-out", cdR,
         [] { return CdDisc::R().Data(TrackMode::Mode1, 1000).CloseSession().Data(TrackMode::Mode1, 2000).Closed(); },
         2, TRUE, [](const Disc& d) { return Expect{2, uint32_t(d.tracks[1].start), 2000, 1, 2, 2}; }, 2},
        {"audio on a CD-R drive, exact (forward scan)", cdR, [=] { return audioCd(false); }, 3, TRUE,
         [](const Disc& d) { return Expect{4, uint32_t(d.tracks[2].start), 1500, 3, 3, 1}; }, 4},
        {"audio on a CD-R drive, pregap 200 taken off", cdR, [=] { return audioCd(false); }, 1, TRUE,
         [](const Disc& d) { return Expect{4, uint32_t(d.tracks[0].start), 3000, 3, 1, 1}; }, 4},
        {"audio on a CD-R drive, not exact", cdR, [=] { return audioCd(false); }, 3, FALSE,
         [](const Disc& d) { return Expect{4, uint32_t(d.tracks[2].start), 1500 + 175, 3, 3, 1}; }, 4},
        {"audio on a CD-ROM drive, exact (binary search)", cdRom, [=] { return audioCd(true); }, 3, TRUE,
         [](const Disc& d) { return Expect{4, uint32_t(d.tracks[2].start), 1500, 3, 3, 1}; }, 4},
        {"audio on a CD-ROM drive, last track", cdRom, [=] { return audioCd(true); }, 4, TRUE,
         [](const Disc& d) { return Expect{4, uint32_t(d.tracks[3].start), 1000, 3, 4, 1}; }, 4},
        {"Mode 2 by header, CD-ROM drive (backward search)", cdRom,
         [] { return CdDisc::Rom().Data(TrackMode::Mode2Xa, 4000).Data(TrackMode::Mode2Xa, 900, WriteStyle::Pressed, 225).Closed(); },
         1, TRUE, [](const Disc& d) { return Expect{2, uint32_t(d.tracks[0].start), 4000, 2, 1, 1}; }, 2},
        {"Mode 1 by header, CD-ROM drive (binary search)", cdRom,
         [] { return CdDisc::Rom().Data(TrackMode::Mode1, 4000).Data(TrackMode::Mode1, 900, WriteStyle::Pressed, 180).Closed(); },
         1, TRUE, [](const Disc& d) { return Expect{2, uint32_t(d.tracks[0].start), 4000, 1, 1, 1}; }, 2},
        {"DVD-R by book type on a DVD-ROM drive", dvdRom,
         [] { return DvdDisc::MinusR().Track(5000).Closed(); }, 1, FALSE,
         [](const Disc&) { return Expect{1, 0, 5000, 1, 1, 1}; }, 1},
        {"multi-session DVD+R as DVD-ROM", dvdRom,
         [] { return DvdDisc::PlusR().Track(5008).CloseSession().Track(3000).Closed(); }, 1, FALSE,
         [](const Disc& d) { return Expect{2, 0, uint32_t(d.tracks[1].start) - 2048, 1, 1, 1}; }, 2},
        {"multi-session DVD+R as DVD-ROM, later track", dvdRom,
         [] { return DvdDisc::PlusR().Track(5008).CloseSession().Track(3008).Closed(); }, 2, FALSE,
         [](const Disc& d) { return Expect{2, uint32_t(d.tracks[1].start), 3008, 1, 2, 2}; }, 2},
        {"DVD-R", dvdW, [] { return DvdDisc::MinusR().Track(5000).Open(); }, 1, FALSE,
         [](const Disc&) { return Expect{2, 0, 5000, 1, 1, 1}; }, 1},
        {"DVD-R, the open track after it", dvdW, [] { return DvdDisc::MinusR().Track(5000).Open(); }, 2, FALSE,
         [](const Disc&) { return Failed(); }, 1},
        {"restricted-overwrite DVD-RW: up to its next writable address", dvdW,
         [] {
             // The same disc as in the next row but for its status. With the status changed the
             // length is the 7000 written blocks; without the change it is the whole track size,
             // 2298496.
             Disc d = DvdDisc::MinusRwRestricted(7000).Closed();
             d.discStatus = 1;  // the last session grows: its next writable address is valid
             return d;
         },
         1, FALSE,
         [](const Disc&) { return Expect{1, 0, 7000, 1, 1, 1}; }, 1},
        {"restricted-overwrite DVD-RW without one: the track size", dvdW,
         [] { return DvdDisc::MinusRwRestricted(7000).Closed(); }, 1, FALSE,
         [](const Disc&) { return Expect{1, 0, 2298496, 1, 1, 1}; }, 1},
        {"HD DVD-R", hd, [] { return DvdDisc::HdDvdR().Track(4000).Closed(); }, 1, FALSE,
         [](const Disc&) { return Expect{1, 0, 4000, 1, 1, 1}; }, 1},
    };
    for (const InfoRow& r : rows) {
        SCOPED_TRACE(r.name);
        Open(r.config(), r.disc());
        Disc model;
        {
            // The model is copied under the drive's lock, and the expectations are then worked out
            // from the copy without holding it.
            std::lock_guard<std::mutex> g(drive->lock());
            model = drive->disc();
        }
        const Expect e = r.expect(model);
        _TRACKINFORMATION info;
        // A filler that is neither zero nor a plausible value: a field the call leaves alone reads
        // 0xCDCDCDCD, so the comparison with a zeroed record below can only pass if the call
        // cleared it.
        std::memset(&info, 0xCD, sizeof info);
        const uint16_t got = DRV_GetTrackInformation(h, r.track, &info, r.exact);
        EXPECT_EQ(got, e.result);
        // Three outcomes: a track record to compare field by field, a non-zero count with a zeroed
        // record (track 0 or a track beyond the count on a blank disc), or a plain failure, where
        // the record's contents are not checked.
        if (e.number) {
            EXPECT_EQ(info.Start, e.start);
            EXPECT_EQ(info.Length, e.length);
            EXPECT_EQ(info.Type, e.type);
            EXPECT_EQ(info.TrackNumber, e.number);
            EXPECT_EQ(info.SessionNumber, e.session);
            EXPECT_EQ(info.LastLayerJumpAddress, 0u);
        } else if (got) {
            _TRACKINFORMATION zero = {};
            EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0) << "the record is zeroed";
        }
        EXPECT_EQ(DRV_GetLastTrack(h), r.lastTrack);
    }
}

TEST_F(TrackFixture, DvdPlusRwLengthIsItsMediaNextWritableAddress)
{
    Open(DriveConfig::DvdWriter(), DvdDisc::PlusRw(true).Closed());
    _MEDIAINFORMATION mi = {};
    // Asserted, not just expected, because the length below is compared with the address this call
    // returns rather than with a constant.
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    _TRACKINFORMATION info;
    EXPECT_EQ(DRV_GetTrackInformation(h, 1, &info, FALSE), 1);
    EXPECT_EQ(info.Start, 0u);
    EXPECT_EQ(info.Length, mi.NextWritableAddress);
    EXPECT_EQ(info.Type, unsigned(ORV_TRACK_MODE1));
}

// A layer-jump track holds its layer-0 blocks up to the jump and its layer-1 blocks from the
// matching address: its length counts both, never the gap between them or a block more.
TEST_F(TrackFixture, LayerJumpTracksOfDvdMinusRDl)
{
    // Each JumpTrack gives the blocks on layer 0 and then on layer 1; a layer-1 count of 0 stands
    // for a track without a jump. The track member is the 1-based number to query.
    struct Row {
        const char* name;
        std::vector<orv::disctest::JumpTrack> tracks;
        uint16_t track;
    } rows[] = {
        {"first track", {{3000, 1000}}, 1},
        {"second track, after a track without a jump", {{1600, 0}, {3400, 500}}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Open(DriveConfig::DvdWriter(), orv::disctest::LayerJumpDisc(r.tracks));
        const vdrive::Track& t = DiscTrack(r.track);
        const orv::disctest::JumpTrack& want = r.tracks[r.track - 1];
        // Last block on layer 0 before the jump, hence the - 1: a track starting at block 0 with
        // 3000 layer-0 blocks jumps at 2999.
        const uint32_t jump = uint32_t(t.start) + want.layer0 - 1;
        _TRACKINFORMATION info;
        // The call returns the disc's track count, so it is 1 for the first row and 2 for the
        // second. The fields below mean nothing if it fails, so the row stops here.
        ASSERT_EQ(DRV_GetTrackInformation(h, r.track, &info, FALSE), r.tracks.size());
        EXPECT_EQ(info.Start, uint32_t(t.start));
        EXPECT_EQ(info.LayerJumpStatus, 1);
        EXPECT_EQ(info.LastLayerJumpAddress, jump);
        // The layer-1 address mirrors the jump address: a jump at 2999 continues at 4171712 - 2999
        // - 1 = 4168712, and a jump at the last layer-0 block, 2085855, continues at the very next
        // address, 2085856.
        EXPECT_EQ(info.Layer1Address, 2 * 2085856u - jump - 1);
        EXPECT_EQ(info.RecordedSize, t.size);
        // Only the recorded blocks count: 3000 + 1000 = 4000 for the first row and 3400 + 500 =
        // 3900 for the second, although the addresses between the two parts are far apart.
        EXPECT_EQ(info.Length, want.layer0 + want.layer1);
    }
}

// A TOC whose distances cannot hold what the rules take off gives the failure mark, never a
// length wrapped to billions of blocks.
TEST_F(TrackFixture, ShortOrLyingTocGivesNoLength)
{
    struct Row {
        const char* name;
        // Changes the finished disc before it is loaded. In the first row 5000 - 11400 would wrap
        // to 4294960896 in 32 bits. In the second the order of the two assignments matters, as
        // track 2 is placed from track 1's old start.
        std::function<void(Disc&)> edit;
        uint16_t track;
    } rows[] = {
        {"session gap longer than the distance", [](Disc& d) { d.tracks[1].start = d.tracks[0].start + 5000; }, 1},
        {"next track before this one", [](Disc& d) { d.tracks[1].start = d.tracks[0].start + 10; d.tracks[0].start = 3000; }, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Disc d = CdDisc::R().Data(TrackMode::Mode1, 1000).CloseSession().Data(TrackMode::Mode1, 2000).Closed();
        r.edit(d);
        Open(DriveConfig::CdRw(), d);
        uint32_t length = 12345;
        EXPECT_FALSE(orv::CdTrackLength(h, r.track, true, 0x09, ORV_TRACK_MODE1, &length));
        _TRACKINFORMATION info;
        EXPECT_EQ(DRV_GetTrackInformation(h, r.track, &info, TRUE), 0);
        // The record is not preset here, so this check relies on the call writing a length even
        // when it returns 0. The bound is far above these small tracks and far below a wrapped
        // difference.
        EXPECT_LT(info.Length, 100000u);
        // Close would report as failures the violations that the edited TOC may have caused, so
        // they are dropped first.
        drive->ClearViolations();
    }
}

TEST_F(TrackFixture, ReadableEndOfTrackAtOnceDataTrack)
{
    Open(DriveConfig::CdRw(),
         CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Data(TrackMode::Mode1, 500, WriteStyle::TrackAtOnce).Closed());
    // Copies, not references, as both tracks are used through several calls to the drive.
    const vdrive::Track t1 = DiscTrack(1), t2 = DiscTrack(2);
    // Length with the next pregap and the run-out: the end leaves out both.
    const uint32_t length = uint32_t(t2.start - t1.start);
    // The pregap of track 2 is measured with the library's own search, so this expectation holds
    // only as long as CdPregap is right for data tracks. The last track has no successor, so only
    // the 2 run-out blocks come off its size.
    EXPECT_EQ(orv::TaoReadableEnd(h, 1, ORV_TRACK_MODE1, uint32_t(t1.start), length),
              uint32_t(t1.start) + length - orv::CdPregap(h, 2, orv::PregapSearch::BinaryData) - 2);
    EXPECT_EQ(orv::TaoReadableEnd(h, 2, ORV_TRACK_MODE1, uint32_t(t2.start), t2.size),
              uint32_t(t2.start) + t2.size - 2);
    // Never before the start.
    EXPECT_EQ(orv::TaoReadableEnd(h, 1, ORV_TRACK_MODE1, uint32_t(t1.start), 20), uint32_t(t1.start));
    // An address a few blocks into track 2 belongs to it, and an address far beyond the disc
    // belongs to no track, which is reported as 0.
    EXPECT_EQ(orv::TrackNumberAt(h, uint32_t(t2.start) + 3), 2);
    EXPECT_EQ(orv::TrackNumberAt(h, 0x7FFFFFFF), 0);
}

// ---- Pregap searches over noisy sub-channel -------------------------------------------------------
struct NoisyRow {
    const char* name;
    orv::PregapSearch how;
    // Faults by offset from the pregap's first block of track 3 (pregap 150).
    std::vector<std::pair<int32_t, QFault>> faults;
    // Pregap length the search must return. The clean answer is 150; when the pregap's first block
    // cannot be used the search starts counting one block later and returns 149.
    uint32_t expected;
};

// Helpers that each set one field of a default QFault. A Q frame with ADR 2 or 3 carries a
// catalogue number or ISRC instead of a position, so a search cannot learn the track from it.
QFault Adr(int adr) { QFault f; f.adr = adr; return f; }
QFault BadCrc() { QFault f; f.badCrc = true; return f; }
QFault Unrecoverable() { QFault f; f.sense = sense::kUnrecoveredRead; return f; }
QFault WrongTrack(int track) { QFault f; f.track = track; return f; }

TEST_F(TrackFixture, PregapSearchesOverNoisySubchannel)
{
    using S = orv::PregapSearch;
    // The same disc is searched with different faults. A fault at offset 0 moves the result to
    // 149, except a bad CRC, whose position is still used; faults inside the pregap must not stop
    // the binary search from finding its true edge.
    const NoisyRow rows[] = {
        {"forward, clean", S::ForwardAudio, {}, 150},
        {"forward, first pregap block ADR 2: the next one counts", S::ForwardAudio, {{0, Adr(2)}}, 149},
        {"forward, first pregap block unrecoverable: not the answer", S::ForwardAudio, {{0, Unrecoverable()}}, 149},
        {"forward, bad CRC of a clean position is still read", S::ForwardAudio, {{0, BadCrc()}}, 150},
        {"forward, first block says another track", S::ForwardAudio, {{0, WrongTrack(2)}}, 149},
        {"binary, clean", S::BinaryAudio, {}, 150},
        {"binary, ADR 3 at the probe", S::BinaryAudio, {{75, Adr(3)}, {76, Adr(3)}}, 150},
        {"binary, unrecoverable blocks in the pregap", S::BinaryAudio, {{1, Unrecoverable()}, {100, Unrecoverable()}}, 150},
        {"binary, first pregap block unrecoverable", S::BinaryAudio, {{0, Unrecoverable()}}, 149},
    };
    for (const NoisyRow& r : rows) {
        SCOPED_TRACE(r.name);
        Disc d = CdDisc::R().Audio(6000).Audio(3000).Audio(2000).Closed();
        // The track's start is its first block after the pregap, so the pregap begins 150 blocks
        // earlier. Adding a row's offset gives the absolute block that keys qFaults: offset 75 is
        // the middle of the pregap.
        const int32_t first = d.tracks[2].start - 150;
        for (const auto& f : r.faults)
            d.qFaults[first + f.first] = f.second;
        Open(DriveConfig::CdRw(), d);
        EXPECT_EQ(orv::CdPregap(h, 3, r.how), r.expected);
    }
}

TEST_F(TrackFixture, BinarySearchGivesUpAtItsFifthReadError)
{
    // Either side of the limit: after 4 failed READ CD commands (0xBE) the search still finds 150,
    // while the fifth makes it give up with 0.
    for (int errors : {4, 5}) {
        SCOPED_TRACE(errors);
        Open(DriveConfig::CdRom(), CdDisc::Rom().Audio(6000).Audio(3000).Audio(2000).Closed());
        Injection inj = Injection::Check(0xBE, sense::kLbaOutOfRange, errors);
        drive->Inject(inj);
        EXPECT_EQ(orv::CdPregap(h, 3, orv::PregapSearch::BinaryAudio), errors < 5 ? 150u : 0u);
        drive->ClearInjections();
    }
}

TEST_F(TrackFixture, BackwardSearchFindsNonStandardPregaps)
{
    // The backward search must measure the pregap rather than assume 150, so the values include
    // one block more than standard and some far longer.
    for (uint32_t pregap : {150u, 151u, 300u, 1000u}) {
        SCOPED_TRACE(pregap);
        Open(DriveConfig::CdRom(),
             CdDisc::Rom().Data(TrackMode::Mode2Xa, 5000).Data(TrackMode::Mode2Xa, 800, WriteStyle::Pressed, pregap).Closed());
        EXPECT_EQ(orv::CdPregap(h, 2, orv::PregapSearch::Backward), pregap);
    }
    // Track 1's pregap is the absolute time of block 0.
    EXPECT_EQ(orv::CdPregap(h, 1, orv::PregapSearch::Backward), 150u);
}

TEST_F(TrackFixture, FailingCommandsGiveZero)
{
    struct Row {
        const char* name;
        // A script names the opcode in hex and the sense as key/code/qualifier; 5/24/00 is an
        // illegal request, invalid field in the command. With call=2 the first READ TOC passes and
        // the second, needed for the length, fails.
        std::string script;
    } rows[] = {
        {"READ DISC INFORMATION", "51 sense=5/24/00"},
        {"GET CONFIGURATION", "46 sense=5/24/00 times=forever"},
        {"READ TRACK INFORMATION", "52 sense=5/24/00"},
        {"READ TOC of the length rule", "43 sense=5/24/00 call=2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Open(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode1, 1000).CloseSession().Data(TrackMode::Mode1, 2000).Closed());
        // Injected after Open, so that commands sent while opening the drive neither fail nor
        // count towards the script's call number.
        ASSERT_TRUE(drive->InjectScript(r.script));
        _TRACKINFORMATION info;
        EXPECT_EQ(DRV_GetTrackInformation(h, 1, &info, FALSE), 0);
    }
    // A new drive without the faults of the last row, so that only the one injected next can make
    // DRV_GetLastTrack fail.
    Open(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode1, 1000).Closed());
    ASSERT_TRUE(drive->InjectScript("52 sense=5/24/00"));
    EXPECT_EQ(DRV_GetLastTrack(h), 0);
    EXPECT_EQ(DRV_GetLastTrack(nullptr), 0);
    // The record pointer is null as well, so the bad handle has to be refused before anything is
    // written to the record.
    EXPECT_EQ(DRV_GetTrackInformation(INVALID_HANDLE_VALUE, 1, nullptr, FALSE), 0);
}

}  // namespace
