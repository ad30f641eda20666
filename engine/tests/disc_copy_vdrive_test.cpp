// Disc copies on virtual drives: a disc into an image file and back onto a blank disc, and the
// same disc straight from one drive onto another. Both roads must give the source's blocks at
// the source's addresses, in the same tracks and sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc_test_util.h"
#include "images/copy_writers.h"
#include "images/disc_model.h"
#include "layer_jump_disc.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using namespace orv;
using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::TrackMode;
using vdrive::WriteStyle;

// Right for ASCII only, as each byte becomes one wide character.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// True for a folder as well as for a file.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<uint8_t> Packs()
{
    // CD-Text pack type 80h carries titles and 81h performers. In each list the first string is
    // for the whole disc and the next two are for tracks 1 and 2, so the packs fit the audio row's
    // two tracks.
    return vdrive::MakeCdTextPacks({{0x80, {"Copied Album", "First", "Second"}}, {0x81, {"Someone", "A", "B"}}});
}

// A test puts its source and its blank targets into drives with Add, copies through the engine's
// handles, and then compares the virtual discs directly. All drives stay open until TearDown, so
// the results of both roads can be checked side by side.
class DiscCopy : public ::testing::Test {
protected:
    // One drive seen from both sides: `drive` is the test's view of the device and its disc, `h`
    // the handle the engine works with.
    struct Bay {
        std::shared_ptr<vdrive::VirtualDrive> drive;
        HDRIVE h = nullptr;
    };

    void SetUp() override
    {
        const std::string dir = disctest::WorkFolder("kvi");
        // Skipping here keeps the test body from running. TearDown still runs and finds no bays.
        if (dir.empty()) GTEST_SKIP() << "ORV_WORK is not set";
        dir_ = Wide(dir);
    }
    void TearDown() override
    {
        for (Bay& b : bays_) {
            if (b.h) {
                EXPECT_EQ(DRV_CloseDrive(b.h), ORV_OK);
            }
            // Read after the handle is closed, so that the commands sent by closing are checked
            // too.
            for (const std::string& v : b.drive->Violations()) ADD_FAILURE() << "drive protocol: " << v;
        }
    }
    // Gives each disc a drive of its own under the next letter. Letters are not reused within a
    // test: from D to Z there is room for 23 bays, and the CD test, with five rows of three
    // drives, goes as far as R.
    Bay& Add(vdrive::Disc disc, DriveConfig config = DriveConfig::DvdWriter())
    {
        Bay b;
        b.drive = sys.AddDrive(letter_, std::move(config));
        b.drive->Insert(std::move(disc));
        b.h = DRV_OpenDrive(letter_ - 'A' + 1);
        EXPECT_NE(b.h, nullptr);
        // Tries up to 20 times for the unit to become ready, without failing by itself if it does
        // not.
        for (int i = 0; i < 20 && WaitUnitReady(b.h, 1) != ORV_OK; ++i) {
        }
        ++letter_;
        // The deque stores a copy that shares the drive, and the caller gets a reference to that
        // stored bay, not to the local one.
        bays_.push_back(b);
        return bays_.back();
    }
    std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }

    // Disc -> image file -> blank disc.
    unsigned long ThroughImage(Bay& source, Bay& target, const std::wstring& name, unsigned long mode)
    {
        // The old image is deleted first, so a file from an earlier run cannot pass for the new
        // one. Failures are reported with EXPECT and returned as a code, because ASSERT can be
        // used only in functions that return nothing.
        const std::wstring path = Path(name);
        DeleteFileW(path.c_str());
        // No progress object is passed, so the image has to be complete when the call returns: the
        // next step opens it.
        unsigned long r = CPY_CreateDiskImage(source.h, path.c_str(), nullptr);
        EXPECT_EQ(r, ORV_OK) << "disc into the image";
        if (r != ORV_OK) return r;
        HDISKIMAGE image = CPY_OpenDiskImage(path.c_str());
        EXPECT_NE(image, nullptr) << "an image the engine made must open";
        if (!image) return ORV_ERR_FAILED;
        r = CPY_WriteDiskImage(target.h, image, mode, nullptr, 4);
        EXPECT_EQ(r, ORV_OK) << "image onto the disc; copyable: "
                             << CPY_GetCopyableStatusFileToDrive(image, ORV_MEDIA_CD_R, mode);
        // Closed even when the write failed, so the file is not left open for the rest of the
        // test.
        EXPECT_EQ(CPY_CloseDiskImage(image), ORV_OK);
        return r;
    }

    // Same tracks, sessions and addresses; the same data in every track (and, with `gaps`, in
    // the pregaps between tracks). With `runOutAsZeros` (a track-at-once source copied at once)
    // a source track's run-out blocks are readable zeros on the copy.
    static void ExpectSameDisc(const vdrive::Disc& src, const vdrive::Disc& dst, bool gaps, bool runOutAsZeros)
    {
        // The caller holds both drives' locks, since the discs are read here without going through
        // the engine.
        EXPECT_EQ(dst.cdText, src.cdText);
        for (const vdrive::Track& s : src.tracks) {
            if (s.invisible) continue;
            SCOPED_TRACE("track " + std::to_string(s.number));
            const vdrive::Track* d = dst.TrackByNumber(s.number);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->start, s.start);
            EXPECT_EQ(d->session, s.session);
            EXPECT_EQ(d->mode, s.mode);
            const size_t bytes = vdrive::UserBytes(s.mode);
            std::vector<uint8_t> a(bytes), b(bytes);
            if (runOutAsZeros) {
                // The copy turns the source's run-out into ordinary blocks. If a source track had
                // 1000 data blocks and 2 of run-out, its size would be 1002, and the copy would
                // need 1002 blocks besides any run-out of its own.
                EXPECT_EQ(d->size - d->runOut, s.size);
                const std::vector<uint8_t> zeros(bytes, 0);
                for (uint32_t i = 0; i < s.runOut; ++i) {
                    // Filled with a nonzero value before each read, so that a read which leaves
                    // the buffer untouched cannot pass as zeros.
                    b.assign(bytes, 0xA5);
                    dst.ReadUser(uint32_t(s.End()) - s.runOut + i, b.data(), bytes);
                    EXPECT_EQ(b, zeros) << "run-out block " << i;
                }
            } else {
                EXPECT_EQ(d->size - d->runOut, s.size - s.runOut);
            }
            // Track 1 is compared from its start in any case. For a later track starting at block
            // 1150 after a pregap of 150, the comparison begins at block 1000. Addresses are
            // signed so that the subtraction stays valid near 0.
            const int32_t from = gaps && s.number > 1 ? s.start - int32_t(s.pregap) : s.start;
            for (int32_t lba = from; lba < s.start + int32_t(s.size - s.runOut); ++lba) {
                src.ReadUser(uint32_t(lba), a.data(), bytes);
                dst.ReadUser(uint32_t(lba), b.data(), bytes);
                // Stops at the first difference instead of reporting each of the following blocks.
                ASSERT_EQ(a, b) << "block " << lba;
            }
        }
    }

    vdrive::VirtualSystem sys;
    std::deque<Bay> bays_;  // references stay valid as bays are added
    std::wstring dir_;
    char letter_ = 'D';
};

TEST_F(DiscCopy, CdCopiesKeepTracksSessionsAndData)
{
    // One source disc, copied by both roads in the same write mode and compared under the same
    // flags.
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> source;
        unsigned long mode;
        bool gaps;  // the pregaps between tracks are copied too (disc at once)
        // Defaults to false, so only the row that copies track-at-once tracks at once has to name
        // it.
        bool runOutAsZeros = false;
    } rows[] = {
        {"two-session data CD, track at once",
         [] {
             return CdDisc::R()
                 .Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce)
                 .CloseSession()
                 .Data(TrackMode::Mode1, 600, WriteStyle::TrackAtOnce)
                 .Closed();
         },
         ORV_WRITE_TAO_OPEN, false},
        {"two-session data CD, track at once, copied at once",
         [] {
             return CdDisc::R()
                 .Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce)
                 .CloseSession()
                 .Data(TrackMode::Mode1, 600, WriteStyle::TrackAtOnce)
                 .Closed();
         },
         ORV_WRITE_DAO, false, true},
        {"audio CD at once with CD-Text and a 150-block gap",
         [] { return CdDisc::R().Audio(1000).Audio(800).CdText(Packs()).Closed(); }, ORV_WRITE_DAO, true},
        {"Mode 2 XA", [] { return CdDisc::R().Data(TrackMode::Mode2Xa, 1200).Closed(); }, ORV_WRITE_DAO, false},
        {"Mode 1 and audio", [] { return CdDisc::R().Data(TrackMode::Mode1, 1000).Audio(700).Closed(); },
         ORV_WRITE_DAO, false},
    };
    // Numbers the image files, so each row writes one of its own.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same source serves both copies: the first target is filled from an image file of it,
        // the second straight from the drive.
        Bay& source = Add(row.source());
        Bay& viaImage = Add(CdDisc::R().Open());
        Bay& viaDrive = Add(CdDisc::R().Open());
        ASSERT_EQ(ThroughImage(source, viaImage, L"copy_cd" + std::to_wstring(n++) + L".kvi", row.mode), ORV_OK);
        ASSERT_EQ(CPY_WriteDrive(viaDrive.h, source.h, row.mode, nullptr, 4), ORV_OK);
        // The discs are looked at directly from here on, so each is locked while it is compared.
        // Both copies have ended by now.
        std::lock_guard<std::mutex> a(source.drive->lock());
        for (Bay* target : {&viaImage, &viaDrive}) {
            std::lock_guard<std::mutex> b(target->drive->lock());
            ExpectSameDisc(source.drive->disc(), target->drive->disc(), row.gaps, row.runOutAsZeros);
        }
    }
}

TEST_F(DiscCopy, DvdCopiesKeepTracksSessionsAndData)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> source;
        std::function<vdrive::Disc()> target;
        uint32_t rowBlocks;  // blocks at the start that the ROW area rewrites
        std::function<DriveConfig()> drives;
        int lastSessionState;  // of the target: 1 left incomplete, 0 closed and a new one empty; -1 none
    } rows[] = {
        {"DVD-R of three tracks, the last session open",
         [] { return DvdDisc::MinusR().Track(1024).CloseSession().Track(800).CloseSession().Track(608).Open(); },
         [] { return DvdDisc::MinusR().Open(); }, 0, DriveConfig::DvdWriter, 1},
        {"DVD+R of two sessions onto DVD+RW",
         [] { return DvdDisc::PlusR().Track(1024).CloseSession().Track(512).Closed(); },
         [] { return DvdDisc::PlusRw().Open(); }, 272, DriveConfig::DvdWriter, -1},
        {"HD DVD-R of two sessions", [] { return DvdDisc::HdDvdR().Track(1024).CloseSession().Track(512).Closed(); },
         [] { return DvdDisc::HdDvdR().Open(); }, 0, DriveConfig::HdDvdWriter, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bay& source = Add(row.source(), row.drives());
        Bay& viaImage = Add(row.target(), row.drives());
        Bay& viaDrive = Add(row.target(), row.drives());
        ASSERT_EQ(ThroughImage(source, viaImage, L"copy_dvd" + std::to_wstring(n++) + L".kvi", ORV_WRITE_TAO_OPEN), ORV_OK);
        ASSERT_EQ(CPY_WriteDrive(viaDrive.h, source.h, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
        std::lock_guard<std::mutex> a(source.drive->lock());
        const vdrive::Disc& src = source.drive->disc();
        for (Bay* target : {&viaImage, &viaDrive}) {
            std::lock_guard<std::mutex> b(target->drive->lock());
            const vdrive::Disc& dst = target->drive->disc();
            // Overwritable targets are compared by address only; their track numbers, starts and
            // sessions are not expected to match the source's.
            const bool overwritable = row.rowBlocks != 0;
            // -1 marks a target whose last session state is not checked.
            if (row.lastSessionState >= 0) {
                EXPECT_EQ(dst.lastSessionState, row.lastSessionState);
            }
            std::vector<uint8_t> x(2048), y(2048);
            for (const vdrive::Track& s : src.tracks) {
                if (s.invisible) continue;
                SCOPED_TRACE("track " + std::to_string(s.number));
                if (!overwritable) {
                    const vdrive::Track* d = dst.TrackByNumber(s.number);
                    ASSERT_NE(d, nullptr);
                    EXPECT_EQ(d->start, s.start);
                    EXPECT_EQ(d->session, s.session);
                }
                // Begins past the area that the copy rewrites: with 272 such blocks a first track
                // of 1024 is compared from 272 to 1023, and a later track from its own start.
                // Where nothing is rewritten, each track is compared from its first block.
                for (uint32_t lba = std::max<uint32_t>(uint32_t(s.start), row.rowBlocks); lba < s.Nwa(); ++lba) {
                    src.ReadUser(lba, x.data(), x.size());
                    dst.ReadUser(lba, y.data(), y.size());
                    ASSERT_EQ(x, y) << "block " << lba;
                }
            }
        }
    }
}

// Keeps a target's written data off the disc and checks each block as it arrives against the
// source's fixture pattern at the same address, so that copies of hundreds of MiB fit.
struct PatternWriteCheck {
    // Must be attached before the copy starts. The callback keeps a pointer to this object, so the
    // object may not be copied or moved and has to outlive the last write.
    explicit PatternWriteCheck(vdrive::VirtualDrive& drive)
    {
        drive.DiscardWrites(true, [this](uint32_t lba, const uint8_t* data, size_t size) {
            std::vector<uint8_t> want(size);
            vdrive::PatternFill(lba, want.data(), size);
            // `wrong++` is reached only when the data differs, so `firstWrong` is set at the first
            // mismatch and later ones only raise the count.
            if (std::memcmp(data, want.data(), size) != 0 && wrong++ == 0) firstWrong = lba;
            // Counts arrivals, not addresses, so a block written twice counts twice. Together with
            // `last`, an exact count reveals both missing and repeated blocks.
            ++blocks;
            last = lba;
        });
    }
    uint64_t blocks = 0, wrong = 0;
    uint32_t firstWrong = 0, last = 0;
};

// The close functions (CLOSE TRACK/SESSION byte 2) a drive was sent.
std::vector<int> CloseFunctions(const vdrive::VirtualDrive& drive)
{
    std::vector<int> out;
    // The close function sits in the low three bits of byte 2; the mask drops the others. The
    // results stay in the order the commands were sent.
    for (const vdrive::LogEntry& e : drive.LogOf(0x5B)) out.push_back(e.cdb[2] & 7);
    return out;
}

TEST_F(DiscCopy, DvdPlusRDlCopyWithAShortFirstTrackClosesWithoutPadding)
{
    // Close method 4 pads a session out to the middle area; a first track shorter than the
    // smallest layer 0 (40000h blocks) is copied with close method 2 instead.
    constexpr uint32_t kFirst = 0x30000;
    // The track has 196,608 blocks, below the 262,144 of the smallest layer 0. That is 384 MiB for
    // each copy, which is why the targets only check their data and do not keep it.
    Bay& source = Add(DvdDisc::PlusRDl().Track(kFirst).Closed());
    Bay& viaImage = Add(DvdDisc::PlusRDl().Open());
    Bay& viaDrive = Add(DvdDisc::PlusRDl().Open());
    // Attached before either copy, so that no write is missed.
    PatternWriteCheck imageCheck(*viaImage.drive), driveCheck(*viaDrive.drive);
    const std::wstring path = Path(L"copy_plus_r_dl.kvi");
    ASSERT_EQ(ThroughImage(source, viaImage, L"copy_plus_r_dl.kvi", ORV_WRITE_TAO_OPEN), ORV_OK);
    // The image is as large as the track, and nothing needs it once the disc has been written.
    DeleteFileW(path.c_str());
    ASSERT_EQ(CPY_WriteDrive(viaDrive.h, source.h, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
    for (Bay* target : {&viaImage, &viaDrive}) {
        const PatternWriteCheck& check = target == &viaImage ? imageCheck : driveCheck;
        EXPECT_EQ(check.wrong, 0u) << "first wrong block " << check.firstWrong;
        // With no wrong block, this count and the last address show the track arriving whole and
        // ending where the source's does.
        EXPECT_EQ(check.blocks, kFirst);
        EXPECT_EQ(check.last, kFirst - 1);
        const std::vector<int> closes = CloseFunctions(*target->drive);
        // Function 4 must not appear at all and function 2 exactly once. Other close functions are
        // not checked.
        EXPECT_EQ(std::count(closes.begin(), closes.end(), 4), 0);
        EXPECT_EQ(std::count(closes.begin(), closes.end(), 2), 1);
        std::lock_guard<std::mutex> lock(target->drive->lock());
        const vdrive::Track* t = target->drive->disc().TrackByNumber(1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->start, 0);
        // The drive's own record of the track must agree, with no padding added to it.
        EXPECT_EQ(t->recorded, kFirst);
    }
}

// The address of a track's k-th block: up to the jump on layer 0, then on layer 1 from the
// address that matches the jump.
uint32_t BlockOfTrack(const vdrive::Disc& d, const vdrive::Track& t, uint32_t k)
{
    // `k` counts from the track's start as if its blocks were contiguous. On layer 0 that is
    // already the address.
    const uint32_t lba = uint32_t(t.start) + k;
    // Without a layer jump the track has plain addresses. Otherwise layer 1 goes on at the mirror
    // of the jump: with a last jump at 2999 and a layer 0 of C blocks, block 2999 is still itself,
    // block 3000 is at 2C - 3000 and block 3999 at 2C - 2001.
    if (t.layerJumpStatus == 0 || t.lastLayerJump == 0 || lba <= t.lastLayerJump) return lba;
    return 2 * d.layer0Capacity - t.lastLayerJump - 1 + (lba - t.lastLayerJump - 1);
}

TEST_F(DiscCopy, DvdMinusRDlLayerJumpCopyKeepsEveryBlockOnBothLayers)
{
    // 3000 blocks on layer 0, 1000 on layer 1: the copy holds those 4000 in the same order and
    // reads nothing past the source's track.
    constexpr uint32_t kLayer0 = 3000, kLayer1 = 1000;
    Bay& source = Add(disctest::LayerJumpDisc({{kLayer0, kLayer1}}));
    Bay& viaImage = Add(DvdDisc::MinusRDl(false).Open());
    Bay& viaDrive = Add(DvdDisc::MinusRDl(false).Open());
    ASSERT_EQ(ThroughImage(source, viaImage, L"copy_minus_r_dl_jump.kvi", ORV_WRITE_TAO_OPEN), ORV_OK);
    ASSERT_EQ(CPY_WriteDrive(viaDrive.h, source.h, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_OK);
    std::lock_guard<std::mutex> a(source.drive->lock());
    const vdrive::Disc& src = source.drive->disc();
    const vdrive::Track& s = *src.TrackByNumber(1);
    for (Bay* target : {&viaImage, &viaDrive}) {
        SCOPED_TRACE(target == &viaImage ? "through the image" : "drive to drive");
        std::lock_guard<std::mutex> b(target->drive->lock());
        const vdrive::Disc& dst = target->drive->disc();
        const vdrive::Track* d = dst.TrackByNumber(1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->start, s.start);
        EXPECT_EQ(d->session, s.session);
        // The source has a single track, so the copy may show no second one. An invisible track 2
        // is accepted.
        EXPECT_EQ(dst.TrackByNumber(2) == nullptr || dst.TrackByNumber(2)->invisible, true) << "one track";
        std::vector<uint8_t> x(2048), y(2048);
        // Compares by position in the track. Each disc gets its own address mapping, so the order
        // of the data is checked even if the copy jumped at another address.
        for (uint32_t k = 0; k < kLayer0 + kLayer1; ++k) {
            src.ReadUser(BlockOfTrack(src, s, k), x.data(), x.size());
            dst.ReadUser(BlockOfTrack(dst, *d, k), y.data(), y.size());
            ASSERT_EQ(x, y) << "block " << k << " of the track";
        }
    }
}

// Returns the whole file, or nothing when it cannot be opened or read, so callers check for an
// empty result first. One ReadFile call does it all, which limits it to files whose size fits a
// DWORD.
std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    if (!out.empty()) ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
    CloseHandle(h);
    // Cuts the buffer to what was really read; a failed read leaves 0 and therefore an empty
    // vector.
    out.resize(got);
    return out;
}

// Counts leftover temporary files matching orv*.tmp in a folder, where a copy that fails or is
// cancelled must leave none.
int TempFilesIn(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((dir + L"\\orv*.tmp").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    // FindFirstFileW has already returned the first match, so it is counted before the next one is
    // asked for.
    do ++n;
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return n;
}

TEST_F(DiscCopy, DataCopyReadsBackWithOutsideTools)
{
    // A real file system (ISO9660, Joliet and UDF, made by genisoimage) on a DVD+R, copied from
    // drive to drive; the copy's dump is read by isoinfo and xorriso (check_disc_images.py).
    auto iso = std::make_shared<std::vector<uint8_t>>(ReadAll(Wide(disctest::WorkFolder("fs_reader")) + L"\\end5000.iso"));
    // An empty or short file would mean that the fixture is missing, and the comparison would
    // prove nothing.
    ASSERT_GE(iso->size(), size_t(2048) * 5000);
    // Rounds down to whole groups of 16 blocks: 5000 blocks give 312 groups, or 4992. The tail is
    // left out of both the source track and the comparison.
    const uint32_t blocks = uint32_t(iso->size() / 2048) / 16 * 16;
    vdrive::Disc disc = DvdDisc::PlusR().Track(blocks).Closed();
    // Serves the file's blocks in place of the usual pattern. The lambda shares ownership of the
    // bytes, so they live as long as the disc that reads them, and a block beyond the file reads
    // as zeros.
    disc.tracks[0].fill = [iso](uint32_t lba, uint8_t* data, size_t size) {
        std::memset(data, 0, size);
        const size_t at = size_t(lba) * 2048;
        if (at + 2048 <= iso->size()) std::memcpy(data, iso->data() + at, size < 2048 ? size : 2048);
    };
    Bay& source = Add(std::move(disc));
    Bay& target = Add(DvdDisc::PlusR().Open());
    ASSERT_EQ(CPY_WriteDrive(target.h, source.h, ORV_WRITE_TAO_CLOSE, nullptr, 4), ORV_OK);
    std::lock_guard<std::mutex> lock(target.drive->lock());
    const std::wstring dump = Path(L"copy_dump_end5000.iso");
    ASSERT_TRUE(vdrive::DumpImage(target.drive->disc(), dump));
    const std::vector<uint8_t> copied = ReadAll(dump);
    // The dump may be longer than the track, so only the track's part of it is compared.
    ASSERT_GE(copied.size(), size_t(blocks) * 2048);
    EXPECT_EQ(std::memcmp(copied.data(), iso->data(), size_t(blocks) * 2048), 0);
}

TEST_F(DiscCopy, IsoFileOntoBlankCdRReadsBackWithOutsideTools)
{
    // genisoimage files written onto a blank CD-R in every write mode; the dumps are read by
    // isoinfo and xorriso against the files themselves (check_disc_images.py). joliet.iso is
    // shorter than the 4 seconds a CD track lasts: zero blocks complete it.
    const std::wstring fixtures = Wide(disctest::WorkFolder("fs_reader"));
    for (const wchar_t* stem : {L"end5000", L"joliet"}) {
        const std::wstring iso = fixtures + L"\\" + stem + L".iso";
        const std::vector<uint8_t> bytes = ReadAll(iso);
        ASSERT_FALSE(bytes.empty());
        // A partial last block would make the block count below too small.
        ASSERT_EQ(bytes.size() % 2048, 0u);
        const uint32_t blocks = uint32_t(bytes.size() / 2048);
        for (unsigned long mode : {ORV_WRITE_TAO_OPEN, ORV_WRITE_TAO_CLOSE, ORV_WRITE_DAO}) {
            SCOPED_TRACE(std::string(stem, stem + wcslen(stem)) + " in write mode " + std::to_string(mode));
            // Every mode needs a blank disc, so each turn of the loop gets a new drive and CD-R.
            Bay& target = Add(CdDisc::R().Open(), DriveConfig::CdRw());
            ASSERT_EQ(CPY_WriteISOImage(target.h, mode, ORV_SECTOR_2048, iso.c_str(), nullptr), ORV_OK);
            std::lock_guard<std::mutex> lock(target.drive->lock());
            const vdrive::Disc& copy = target.drive->disc();
            const vdrive::Track* t = copy.TrackByNumber(1);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->start, 0);
            EXPECT_EQ(t->mode, TrackMode::Mode1);
            // CDs play 75 blocks a second, so 4 seconds are 300 blocks. A shorter file must be
            // filled up to that, and a longer one keeps its own length.
            EXPECT_EQ(t->size - t->runOut, std::max<uint32_t>(blocks, 300));
            EXPECT_EQ(copy.discStatus, mode == ORV_WRITE_TAO_OPEN ? 1u : 2u);  // left appendable, or closed
            const std::wstring dump = Path(L"iso_cdr_dump_" + std::wstring(stem) + L"_" + std::to_wstring(mode) + L".iso");
            ASSERT_TRUE(vdrive::DumpImage(copy, dump));
            const std::vector<uint8_t> back = ReadAll(dump);
            ASSERT_GE(back.size(), size_t(t->size) * 2048);
            EXPECT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
            // Everything after the file's bytes up to the end of the track must read as zeros,
            // both the filling of a short track and any run-out. The dump's bytes beyond the track
            // are not looked at.
            EXPECT_TRUE(std::all_of(back.begin() + bytes.size(), back.begin() + size_t(t->size) * 2048,
                                    [](uint8_t v) { return v == 0; }));
        }
    }
}

TEST_F(DiscCopy, TwoSessionCopyReadsBackWithOutsideTools)
{
    // Two sessions made by genisoimage, the second for its place on the disc and listing the
    // first's files. Copied onto a DVD+R or DVD-R both keep their addresses; onto a DVD+RW the
    // ROW area makes the second the file system at the disc's start. The dumps go to isoinfo
    // -T, xorriso and, for the ROW area's rebuilt anchor, udfinfo (check_disc_images.py).
    const std::wstring fixtures = Wide(disctest::WorkFolder("fs_reader"));
    auto s1 = std::make_shared<std::vector<uint8_t>>(ReadAll(fixtures + L"\\ms1.iso"));
    auto s2 = std::make_shared<std::vector<uint8_t>>(ReadAll(fixtures + L"\\ms2.iso"));
    const std::vector<uint8_t> startText = ReadAll(fixtures + L"\\ms2_start.txt");
    ASSERT_FALSE(s1->empty());
    ASSERT_FALSE(s2->empty());
    // The fixture's text file says for which block the second session was made. An empty file
    // gives 0, which fails the later check of track 2's start.
    const uint32_t second = uint32_t(std::atoi(std::string(startText.begin(), startText.end()).c_str()));
    // Tracks of whole ECC blocks, as a DVD drive closes them.
    const uint32_t n1 = uint32_t(s1->size() / 2048 + 15) / 16 * 16, n2 = uint32_t(s2->size() / 2048 + 15) / 16 * 16;
    // Builds a two-session disc of the given family whose tracks read from the two files. Track
    // sizes were rounded up to 16 blocks, so a file of 100 blocks, for example, would get a track
    // of 112 whose last 12 read as zeros.
    auto source = [&](DvdDisc blank) {
        vdrive::Disc d = blank.Track(n1).CloseSession().Track(n2).Closed();
        auto from = [](std::shared_ptr<std::vector<uint8_t>> bytes, uint32_t first) {
            return [bytes, first](uint32_t lba, uint8_t* data, size_t size) {
                std::memset(data, 0, size);
                // The offset is relative to the track's first block. For a smaller address the
                // unsigned subtraction wraps around, so the offset is used only after `lba >=
                // first` has been tested.
                const size_t at = size_t(lba - first) * 2048;
                if (lba >= first && at + 2048 <= bytes->size()) std::memcpy(data, bytes->data() + at, std::min<size_t>(size, 2048));
            };
        };
        d.tracks[0].fill = from(s1, 0);
        // The second file's own block 0 lies at `second` on the disc.
        d.tracks[1].fill = from(s2, second);
        return d;
    };
    struct Row {
        const char* name;
        std::function<DvdDisc()> blank;  // of the source and the target
        std::function<vdrive::Disc()> target;
        unsigned long mode;
        bool throughImage;
        // 0 means that the copy's start shows the newest session, and then no second track is
        // looked for.
        uint32_t visibleAt;  // where the second session's file system is found
    } rows[] = {
        {"DVD+R onto DVD+R", DvdDisc::PlusR, [] { return DvdDisc::PlusR().Open(); }, ORV_WRITE_TAO_OPEN, false, second},
        {"DVD+R onto DVD+RW", DvdDisc::PlusR, [] { return DvdDisc::PlusRw().Open(); }, ORV_WRITE_TAO_OPEN, false, 0},
        // Two borders in write mode 2: the first may not be written at once.
        {"DVD-R image onto DVD-R, write mode 2", DvdDisc::MinusR, [] { return DvdDisc::MinusR().Open(); },
         ORV_WRITE_TAO_CLOSE, true, second},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bay& from = Add(source(row.blank()));
        {
            std::lock_guard<std::mutex> lock(from.drive->lock());
            // The second file system holds addresses counted from the disc's start, so it works
            // only if the track begins where the file was made for. The lock ends with this block,
            // before the copy starts.
            ASSERT_EQ(from.drive->disc().tracks[1].start, int32_t(second)) << "the fixture's second session";
        }
        Bay& target = Add(row.target());
        if (row.throughImage) {
            ASSERT_EQ(ThroughImage(from, target, L"copy_ms.kvi", row.mode), ORV_OK);
        } else {
            ASSERT_EQ(CPY_WriteDrive(target.h, from.h, row.mode, nullptr, 4), ORV_OK);
        }
        std::lock_guard<std::mutex> lock(target.drive->lock());
        const vdrive::Disc& copy = target.drive->disc();
        // On the DVD+RW the second session is found at the start, so a second track is required
        // only of the write-once targets.
        if (row.visibleAt != 0) {
            ASSERT_NE(copy.TrackByNumber(2), nullptr);
            EXPECT_EQ(copy.TrackByNumber(2)->start, int32_t(second));
            EXPECT_EQ(copy.TrackByNumber(2)->session, 2);
        }
        // The name carries the file system's address and the row's number. Two rows share the
        // address `second`, and without the number one dump would overwrite the other.
        ASSERT_TRUE(vdrive::DumpImage(copy, Path(L"copy_ms_dump_" + std::to_wstring(row.visibleAt) + L"_" +
                                                 std::to_wstring(n++) + L".iso")));
    }
}

TEST_F(DiscCopy, DvdMinusRCopyOntoSequentialDvdMinusRwAsksForAFullErase)
{
    Bay& source = Add(DvdDisc::MinusR().Track(1024).Closed());
    Bay& target = Add(DvdDisc::MinusRwSequential().Open());
    // The drive refuses the reservation on a disc that was only quickly erased.
    target.drive->Inject(vdrive::Injection::Check(0x53, {5, 0x2C, 0x00}));
    // The rejected reservation has to come back as the code that tells the user what to do, and
    // not as a general drive error.
    EXPECT_EQ(CPY_WriteDrive(target.h, source.h, ORV_WRITE_DAO, nullptr, 4), ORV_ERR_NEEDS_FULL_ERASE);
}

TEST_F(DiscCopy, ImageOfABlankDiscLeavesTheOldFile)
{
    const std::wstring path = Path(L"copy_kept.bin");
    // Known content in the target file, to show that a refused image neither empties nor replaces
    // it.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(disctest::WriteWholeFile(std::string(path.begin(), path.end()), old));
    Bay& blank = Add(DvdDisc::PlusR().Open());
    EXPECT_EQ(CPY_CreateDiskImage(blank.h, path.c_str(), nullptr), ORV_ERR_SOURCE_BLANK);
    EXPECT_EQ(ReadAll(path), old);
    // The refusal must not leave a temporary file beside the old one either.
    EXPECT_EQ(TempFilesIn(dir_), 0);
    Bay& blankCd = Add(CdDisc::R().Open());
    // A blank source is refused for a direct copy with the same code as for an image.
    EXPECT_EQ(CPY_WriteDrive(blank.h, blankCd.h, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_ERR_SOURCE_BLANK);
    EXPECT_EQ(CPY_CreateDiskImage(nullptr, path.c_str(), nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(CPY_CreateDiskImage(blank.h, nullptr, nullptr), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CPY_WriteDrive(blank.h, nullptr, ORV_WRITE_TAO_OPEN, nullptr, 4), ORV_ERR_INVALID_HANDLE);
    // The source is blank here as well, so this result also shows that the write mode is checked
    // before the source disc.
    EXPECT_EQ(CPY_WriteDrive(blank.h, blankCd.h, 4, nullptr, 4), ORV_ERR_INVALID_PARAMETER);
}

TEST_F(DiscCopy, CancelledImageLeavesNoFile)
{
    Bay& source = Add(DvdDisc::PlusR().Track(2048).Closed());
    const std::wstring path = Path(L"copy_cancelled.kvi");
    DeleteFileW(path.c_str());
    HPROGRESS progress = PRG_CreateProgress();
    ASSERT_NE(progress, nullptr);
    // The copy's first read waits until the cancel has been asked for.
    std::shared_ptr<vdrive::CommandGate> gate = source.drive->Hold(0x28);
    // With a progress object the call returns while the copy goes on in the background. It has to,
    // since the source's first read is being held by the gate.
    ASSERT_EQ(CPY_CreateDiskImage(source.h, path.c_str(), progress), ORV_OK);
    // Waits until a read is really held, so the cancel meets a running copy and not one that has
    // yet to begin.
    ASSERT_TRUE(gate->WaitHeld(1));
    PRG_CancelProgress(progress);
    // Released only after the cancel was asked for, so the copy cannot finish before it sees the
    // request.
    gate->Release();
    unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
    // A requested cancel still counts as running: the worker may be cleaning up, and the files are
    // checked only once the final status is there.
    while (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED) {
        status = PRG_GetProgressStatus(progress, &phase, &position, &total);
        Sleep(5);
    }
    EXPECT_EQ(status, static_cast<unsigned long>(ORV_PROGRESS_CANCELLED));
    EXPECT_EQ(phase, static_cast<unsigned long>(ORV_PHASE_READ_DISC));
    // The total is the source's 2048 blocks, although the copy was stopped early.
    EXPECT_EQ(total, 2048u);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(TempFilesIn(dir_), 0);
    // Destroyed only after the loop has seen the worker reach a final status.
    PRG_DestroyProgress(progress);
}

}  // namespace
