// DRV_GetTrackInformation, DRV_GetLastTrack and the CD track analysis behind them.
#include "drive/track_info.h"

#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/media_info.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "recording/write_parameters.h"

namespace orv {

// The record holds its multi-byte fields in host order, so they are read little-endian; read
// big-endian, as in a raw drive answer, a start of 150 would come out as 0x96000000.
uint32_t TrackInfoRecord::Start() const { return GetLe32(raw + 8); }
uint32_t TrackInfoRecord::Nwa() const { return GetLe32(raw + 12); }
uint32_t TrackInfoRecord::Free() const { return GetLe32(raw + 16); }
uint32_t TrackInfoRecord::Size() const { return GetLe32(raw + 24); }
uint32_t TrackInfoRecord::LastRecorded() const { return GetLe32(raw + 28); }
uint32_t TrackInfoRecord::LastLayerJump() const { return GetLe32(raw + 44); }

unsigned long ReadTrackInfo(HDRIVE drive, int addressType, uint32_t number, TrackInfoRecord* out)
{
    // Cleared first so that a field the answer does not reach reads as 0; callers take a
    // LastRecorded of 0 to mean that nothing is recorded.
    std::memset(out->raw, 0, sizeof out->raw);
    return MmcReadTrackInformation(drive, addressType, number, out->raw);
}

namespace {

constexpr uint32_t kSessionGapFirst = 11400;  // lead-out, lead-in and pregap after session 1
// After later sessions the lead-out is shorter: 2250 + 4500 + 150 = 6900, against 6750 + 4500 +
// 150 = 11400 after session 1.
constexpr uint32_t kSessionGapLater = 6900;
constexpr uint32_t kRunOutBlocks = 2;
constexpr uint32_t kRawBlock = 2352;
// The 16 bytes of formatted Q follow the raw block, so Q begins at offset 2352 of a 2368-byte
// buffer.
constexpr uint32_t kRawWithQ = kRawBlock + 16;
// Sense key 03, code 11 and qualifier 05 packed into one number, the form QRead::result has.
constexpr long kUnrecoverable = 0x031105;
constexpr int kReadErrorLimit = 5;

uint32_t Bcd(uint8_t v) { return (v >> 4) * 10u + (v & 0x0F); }
// Turns 00:02:00 into 150 and leaves that offset in: a caller that compares the result with a
// block address has to add 150 to the address.
uint32_t BcdFrames(const uint8_t* msf) { return (Bcd(msf[0]) * 60 + Bcd(msf[1])) * 75 + Bcd(msf[2]); }

// One TOC descriptor (format 0, block addresses).
struct TocEntry {
    uint8_t control;
    uint8_t number;
    uint32_t address;
};
// Unlike TrackInfoRecord, TOC data is still in the drive's big-endian order.
TocEntry Entry(const uint8_t* d) { return {static_cast<uint8_t>(d[1] & 0x0F), d[2], GetBe32(d + 4)}; }

// READ TOC format 0 from `track`: its descriptor and the following one (track or lead-out).
bool ReadTocPair(HDRIVE drive, uint16_t track, TocEntry* own, TocEntry* next)
{
    // Four header bytes and two descriptors of eight; fewer than 20 bytes would leave the second
    // descriptor unset.
    uint8_t toc[20] = {};
    uint32_t got = 0;
    if (MmcReadTocPmaAtip(drive, 0, 0, static_cast<uint8_t>(track), toc, sizeof toc, &got) != ORV_OK ||
        got < 20)
        return false;
    *own = Entry(toc + 4);
    *next = Entry(toc + 12);
    // READ TOC answers with the first track at or after the one asked for, so the number must be
    // checked before the pair is trusted to belong to `track`.
    return own->number == track;
}

// ---- Reading Q ----------------------------------------------------------------------------------
struct QRead {
    long result;       // 0, packed sense, or -1 without sense
    uint8_t q[16];
    uint8_t indicator;  // byte 15 of the raw block
    // Not the opposite of Error: a result of -1 or of another sense code is an error and still
    // counts as clean.
    bool Clean() const { return result != kUnrecoverable; }
    bool Error() const { return result != 0; }
    bool Outright() const { return result == -1; }
    bool Adr1() const { return (q[0] & 0x0F) == 1; }
    bool In(uint16_t track, uint8_t index) const
    {
        // The track number is decoded from BCD, but the index is compared as it stands; that works
        // because callers pass only 0 and 1, which are the same in BCD and binary.
        return Adr1() && Bcd(q[1]) == track && q[2] == index;
    }
};

QRead ReadQ(HDRIVE drive, uint32_t lba, bool audio)
{
    QRead r;
    // Zero-filled so that a read that delivers nothing leaves Q without position mode 1, and Adr1
    // and In then answer false.
    std::vector<uint8_t> block(kRawWithQ, 0);
    // A block that ends in an unrecoverable error may still carry its Q data.
    r.result = MmcReadCdSense(drive, lba, block.data(), kRawWithQ, kRawWithQ, audio ? 1 : 0, 2);
    std::memcpy(r.q, block.data() + kRawBlock, 16);
    r.indicator = block[15];
    return r;
}

// The pregap a pregap block's Q tells, corrected by the block indicator of link and run-in
// blocks (whose Q counts from a later block).
uint32_t PregapFrom(const QRead& r)
{
    // The relative time in a pregap runs down towards the track start, so it tells the whole
    // length only at the first pregap block. This is why the searches look for that block and not
    // for just any pregap block.
    uint32_t p = BcdFrames(r.q + 3);
    const uint8_t bi = r.indicator & 0xE0;
    if (bi & 0x80)
        p += 2;
    else if ((bi & 0x60) == 0x60)
        p += 3;
    else if (bi & 0x40)
        p += 4;
    else if (bi & 0x20)
        p += 5;
    // The count ends at 0, so a first block that shows 00:01:74 (149) means 150 blocks. A count of
    // 0 stays 0, which callers read as no pregap.
    return p ? p + 1 : 0;
}

// Reads blocks for one search and carries its error budget: the count runs across all blocks the
// search reads and is not reset when a block succeeds.
class PregapReader {
public:
    PregapReader(HDRIVE drive, uint16_t track, bool audio) : drive_(drive), track_(track), audio_(audio) {}
    // Reads a block, retrying read errors other than the unrecoverable one; false once the
    // search has seen its fifth such error or a read failed outright.
    bool Read(uint32_t lba, QRead* out)
    {
        for (;;) {
            *out = ReadQ(drive_, lba, audio_);
            if (out->Outright())
                return false;
            // Returns true for the unrecoverable error as well, since its Q may be usable; a
            // caller that needs a sound block must test Clean itself.
            if (!out->Error() || !out->Clean())
                return true;
            // Errors one to four lead to another try of the same block, the fifth ends the search.
            if (++errors_ >= kReadErrorLimit)
                return false;
        }
    }
    bool InPregap(const QRead& r) const { return r.In(track_, 0); }

private:
    HDRIVE drive_;
    uint16_t track_;
    bool audio_;
    int errors_ = 0;
};

bool TrackStart(HDRIVE drive, uint16_t track, uint32_t* start, uint32_t* size = nullptr)
{
    TrackInfoRecord ti;
    if (ReadTrackInfo(drive, 1, track, &ti) != ORV_OK)
        return false;
    *start = ti.Start();
    if (size)
        *size = ti.Size();
    return true;
}

// Scans s from `from` up to `end` for the first pregap block read without the unrecoverable
// error; checks the block before one whose Q carries no position.
uint32_t ScanForward(PregapReader& reader, uint32_t from, uint32_t end)
{
    for (uint32_t b = from; b < end; ++b) {
        QRead r;
        if (!reader.Read(b, &r))
            return 0;
        if (r.Clean() && reader.InPregap(r))
            return PregapFrom(r);
        // The block before was already passed over in the last round; this second read gives it
        // another chance. The test b > from keeps the look back inside the range.
        if (!r.Adr1() && b > from) {
            QRead before;
            if (!reader.Read(b - 1, &before))
                return 0;
            if (before.Clean() && reader.InPregap(before))
                return PregapFrom(before);
        }
    }
    return 0;
}

// Finds the pregap of track n between the starts p and s of tracks n - 1 and n in three stages:
// halving towards s until a probe lands in the pregap, steps of 75 blocks, then single blocks.
// With p = 0, s = 10000 and a pregap from 9850, the probes run 5000, 7500, 8750, 9375, 9687, 9843
// and 9921. The last one hits, so the fine search starts at 9843 and ScanForward meets 9850, whose
// count of 149 gives 150.
uint32_t BinarySearch(HDRIVE drive, uint16_t n, bool audio)
{
    uint32_t p = 0, s = 0;
    if (!TrackStart(drive, static_cast<uint16_t>(n - 1), &p) || !TrackStart(drive, n, &s) || s <= p)
        return 0;
    PregapReader reader(drive, n, audio);
    uint32_t lower = 0;
    uint32_t e = p + (s - p) / 2;
    for (;;) {
        // e stays below s, so the distance cannot wrap; once it is down to 1 no probe has hit and
        // the track counts as having no pregap.
        if (s - e <= 1)
            return 0;
        QRead r;
        uint32_t probe = e;
        if (!reader.Read(probe, &r))
            return 0;
        // A block whose Q carries no position (MCN, ISRC) stands in for the block before it.
        while (!r.Adr1() && probe > p) {
            --probe;
            if (!reader.Read(probe, &r))
                return 0;
        }
        // Clean is not asked for here, because a hit only steers the search; the length itself is
        // taken in ScanForward, which does insist on it.
        if (reader.InPregap(r))
            break;
        // Misses lie before the pregap, so the last one is where the finer search can start.
        lower = e;
        e = e + (s - e) / 2;
    }
    uint32_t x = lower;
    // With at least 75 blocks left, x + 75 does not go past s.
    while (s - x > 74) {
        QRead r;
        if (!reader.Read(x + 75, &r))
            return 0;
        if (reader.InPregap(r))
            break;
        x += 75;
    }
    return ScanForward(reader, x, s);
}

// Trusts the size in the track information of track n - 1 to end where the pregap of n begins, and
// reads only from there to the start of n. With p = 0, size = 9850 and s = 10000 the first block
// read is 9850.
uint32_t ForwardScan(HDRIVE drive, uint16_t n, bool audio)
{
    uint32_t p = 0, size = 0, s = 0;
    if (!TrackStart(drive, static_cast<uint16_t>(n - 1), &p, &size) || !TrackStart(drive, n, &s))
        return 0;
    // Added in 64 bits so that an absurd size cannot wrap round to a block below s.
    const uint64_t from = uint64_t(p) + size;
    if (from >= s)
        return 0;
    PregapReader reader(drive, n, audio);
    for (uint32_t b = static_cast<uint32_t>(from); b < s; ++b) {
        QRead r;
        if (!reader.Read(b, &r))
            return 0;
        if (r.Clean() && reader.InPregap(r))
            return PregapFrom(r);
    }
    return 0;
}

// Looks for the block x that is in the pregap of n while x - 1 is still in track n - 1, starting
// from the guess of a 150-block pregap. For s = 10000 it reads 9849 and 9848, finds both in the
// previous track, moves up to 9850 and stops there with a pregap of 150. A longer pregap makes it
// jump back 150 blocks at a time and then climb.
uint32_t BackwardSearch(HDRIVE drive, uint16_t n)
{
    uint32_t p = 0, s = 0;
    // A start of 150 or less would make s - 151 wrap below zero.
    if (!TrackStart(drive, static_cast<uint16_t>(n - 1), &p) || !TrackStart(drive, n, &s) || s <= 150)
        return 0;
    const uint16_t prev = static_cast<uint16_t>(n - 1);
    uint32_t bound = s;
    uint32_t x = s - 151;
    QRead last;
    bool probed = false;
    // Every step either moves x up towards the bound or lowers the bound.
    while (x > p && x < bound) {
        // Read without PregapReader, since an error is evidence for the cases below and is neither
        // retried nor counted. As x is above p, x - 1 does not fall before the previous track.
        QRead at = ReadQ(drive, x, false);
        QRead before = ReadQ(drive, x - 1, false);
        last = at;
        probed = true;
        const bool cx = at.Clean(), cb = before.Clean();
        // Pairs that fit no case, such as a Q with an ISRC in place of a position, also move one
        // block up.
        uint32_t next = x + 1;
        if (cx && cb && at.In(n, 0) && before.In(prev, 1)) {
            break;
        } else if (cx && cb && ((at.In(n, 0) && before.In(n, 0)) || (at.In(n, 1) && before.In(n, 0)))) {
            // Both blocks are already past the boundary, so it lies earlier; x becomes the new
            // upper bound and climbing will not go beyond it again.
            bound = x;
            next = x - 150;
        } else if (cx && cb && at.In(prev, 1) && before.In(prev, 1)) {
            next = x + 1;
        } else if ((at.Error() && cb && before.In(prev, 1)) || (cx && at.In(n, 1) && before.Error())) {
            next = x + 1;
        } else if (at.Error() && cb && before.In(n, 0)) {
            bound = x;
            next = x - 150;
        } else if (cx && at.In(n, 0) && before.Error()) {
            // The block before cannot be read, so x is accepted as the first pregap block.
            break;
        }
        // A jump back from below block 150 ends here too, because x - 150 wraps to a number far
        // above s.
        if (next >= s)
            break;
        if (next < x && x < 150)
            break;  // no room for the jump back
        x = next;
    }
    // The loop can also end without finding the boundary, so the last block read must itself be in
    // the pregap. probed is tested first because last is unset when the loop never ran.
    if (!probed || !last.In(n, 0))
        return 0;
    return PregapFrom(last);
}

}  // namespace

// Returns 0 for a failed search as well as for a track without pregap, so callers cannot tell the
// two apart. It also asks the drive for its highest speed, and nothing here sets that back.
uint32_t CdPregap(HDRIVE drive, uint16_t track, PregapSearch how)
{
    MmcSetCdSpeed(drive, 0xFFFF, 0xFFFF);
    if (track == 0)
        return 0;
    // Track 1 has no track before it to search from. The absolute time in the Q of block 0 is used
    // instead: 00:02:00 gives 150.
    if (track == 1) {
        std::vector<uint8_t> block(kRawWithQ, 0);
        if (MmcReadCd(drive, 0, block.data(), kRawWithQ, kRawWithQ, 0, 2) != ORV_OK)
            return 0;
        return BcdFrames(block.data() + kRawBlock + 7);
    }
    switch (how) {
    case PregapSearch::BinaryAudio: return BinarySearch(drive, track, true);
    case PregapSearch::BinaryData: return BinarySearch(drive, track, false);
    case PregapSearch::Forward: return ForwardScan(drive, track, false);
    case PregapSearch::ForwardAudio: return ForwardScan(drive, track, true);
    case PregapSearch::Backward: return BackwardSearch(drive, track);
    }
    return 0;
}

// Starts from the distance between this track's address and the next one in the TOC, then takes
// off what lies between them: the gap between sessions or, if exact is set, the pregap of the next
// track. With starts 0 and 10000 and a pregap of 150 the length is 9850. *length is written only
// on success.
bool CdTrackLength(HDRIVE drive, uint16_t track, bool exact, uint16_t profile, uint32_t type,
                   uint32_t* length)
{
    TocEntry own, next;
    if (!ReadTocPair(drive, track, &own, &next))
        return false;
    TrackInfoRecord ti;
    if (ReadTrackInfo(drive, 1, track, &ti) != ORV_OK)
        return false;
    // A short or lying TOC must not wrap into a length of billions of blocks.
    if (next.address <= own.address)
        return false;
    const uint32_t distance = next.address - own.address;
    const uint16_t session = ti.Session();
    // 0xAA is the lead-out, which is no track and has no track information to ask for.
    if (next.number != 0xAA) {
        TrackInfoRecord following;
        if (ReadTrackInfo(drive, 1, next.number, &following) != ORV_OK)
            return false;
        if (following.Session() != session) {
            // The gap depends on the session that ends here: a track at 0 in session 1 followed by
            // one at 31400 in session 2 is 31400 - 11400 = 20000 blocks long.
            const uint32_t gap = session == 1 ? kSessionGapFirst : kSessionGapLater;
            if (distance <= gap)
                return false;
            *length = distance - gap;
            return true;
        }
    }
    if (next.number == 0xAA || !exact) {
        *length = distance;
        return true;
    }
    uint32_t pregap = 0;
    // The pregap belongs to the next track, but type, which selects the search, is that of the
    // track being measured.
    const uint16_t n = next.number;
    // Profile 0x08 is CD-ROM, 0x09 CD-R and 0x0A CD-RW. The forward scans are kept for the
    // recordable ones; with another profile or type the pregap stays 0.
    if (profile == 0x08) {
        if (type == ORV_TRACK_AUDIO)
            pregap = CdPregap(drive, n, PregapSearch::BinaryAudio);
        else if (type == ORV_TRACK_MODE2)
            pregap = CdPregap(drive, n, PregapSearch::Backward);
        else if (type == ORV_TRACK_MODE1)
            pregap = CdPregap(drive, n, PregapSearch::BinaryData);
    } else if (profile == 0x09 || profile == 0x0A) {
        if (type == ORV_TRACK_AUDIO)
            pregap = CdPregap(drive, n, PregapSearch::ForwardAudio);
        else if (type == ORV_TRACK_MODE2)
            pregap = CdPregap(drive, n, PregapSearch::Forward);
        else if (type == ORV_TRACK_MODE1)
            pregap = CdPregap(drive, n, PregapSearch::BinaryData);
    }
    if (distance <= pregap)
        return false;
    *length = distance - pregap;
    return true;
}

uint32_t TaoReadableEnd(HDRIVE drive, uint16_t track, uint32_t type, uint32_t start,
                        uint32_t length)
{
    // Run-out blocks come off in any case, the pregap only when another track follows: start 0,
    // length 10000 and a pregap of 150 give 10000 - 152 = 9848. If the TOC cannot be read, only
    // the run-out is taken off.
    uint64_t off = kRunOutBlocks;
    TocEntry own, next;
    if (ReadTocPair(drive, track, &own, &next) && next.number != 0xAA)
        off += CdPregap(drive, next.number,
                        type == ORV_TRACK_AUDIO ? PregapSearch::BinaryAudio : PregapSearch::BinaryData);
    const uint64_t end = uint64_t(start) + length;
    return end > uint64_t(start) + off ? static_cast<uint32_t>(end - off) : start;
}

uint16_t TrackNumberAt(HDRIVE drive, uint32_t address)
{
    TrackInfoRecord ti;
    if (ReadTrackInfo(drive, 0, address, &ti) != ORV_OK)
        return 0;
    return ti.Number();
}

namespace {

// The count: last track number in the last session (READ DISC INFORMATION bytes 11 and 6).
bool LastTrackInLastSession(HDRIVE drive, uint16_t* count)
{
    uint8_t di[34] = {};
    if (MmcReadDiscInformation(drive, di) != long(ORV_OK))
        return false;
    *count = static_cast<uint16_t>(di[11] << 8 | di[6]);
    return true;
}

// A data track is Mode 2 when one of its first two raw blocks carries a header of its own
// address with mode byte 2.
uint32_t DataTrackType(HDRIVE drive, uint32_t start)
{
    std::vector<uint8_t> raw(2 * kRawBlock, 0);
    // Mode 1 is also the answer when the read fails, so the caller cannot see the failure.
    if (MmcReadCd(drive, start, raw.data(), 2 * kRawBlock, kRawBlock, 0, 0) != ORV_OK)
        return ORV_TRACK_MODE1;
    static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The header's four bytes follow the sync: a match must leave room for them.
    for (uint32_t i = 0; i + 16 <= raw.size(); ++i) {
        if (std::memcmp(raw.data() + i, kSync, sizeof kSync) != 0)
            continue;
        const uint32_t address = BcdFrames(raw.data() + i + 12);
        // Header times run 150 ahead of block addresses: a track at 0 must show 150 in its first
        // block or 151 in its second. A sync pattern with another address is passed over as chance
        // data.
        if (address == uint64_t(start) + 150 || address == uint64_t(start) + 151)
            return raw[i + 15] == 2 ? ORV_TRACK_MODE2 : ORV_TRACK_MODE1;
    }
    return ORV_TRACK_MODE1;
}

}  // namespace

}  // namespace orv

using namespace orv;

// Returns the number of tracks, or 0 on failure; with track 0, a track above the count or a null
// info it only counts. After that point a failure is remembered in ok and the remaining steps
// still run, so info can hold values although the return is 0.
unsigned short ORV_CALL DRV_GetTrackInformation(HDRIVE drive, unsigned short track,
                                                _TRACKINFORMATION* info, BOOL exact)
{
    if (info)
        std::memset(info, 0, sizeof *info);
    if (IsBadHandle(drive))
        return 0;
    const uint16_t profile = MmcGetCurrentProfile(drive);
    // The page whose next writable address the track information follows; on DVD media the
    // CD's track-at-once page is no write type at all.
    SelectTrackInformationPage(drive, profile);
    if (profile == 0)
        return 0;
    // A recorded DVD may present itself under the DVD-ROM profile 0x10; the book type then tells
    // which length rule applies.
    const uint16_t book = MmcGetBookTypeProfile(drive);
    const bool dvdRom = profile == 0x10;
    uint16_t count = 0;
    if (!LastTrackInLastSession(drive, &count))
        return 0;
    if (track == 0 || track > count || !info)
        return count;

    bool ok = true;
    uint8_t toc[12] = {};
    uint32_t got = 0;
    const bool tocOk = MmcReadTocPmaAtip(drive, 0, 0, static_cast<uint8_t>(track), toc, sizeof toc, &got) ==
                           ORV_OK && got >= 12;
    TrackInfoRecord ti;
    // A blank track is a failure unless it is reserved, as a reserved track already has a start
    // and a size.
    if (ReadTrackInfo(drive, 1, track, &ti) != ORV_OK || (ti.Blank() && !ti.Reserved()))
        ok = false;

    uint32_t type = ORV_TRACK_MODE1;
    if (tocOk) {
        const TocEntry e = Entry(toc + 4);
        // Control bit 0x04 marks a data track. Without a usable TOC the type stays Mode 1 and the
        // call does not fail for it.
        if (!(e.control & 0x04))
            type = ORV_TRACK_AUDIO;
        else if (IsCdProfile(profile))
            type = DataTrackType(drive, e.address);
    }
    info->Type = type;

    // The track size is the default; the cases below replace it where the medium has a better
    // measure.
    uint32_t length = ti.Size();
    switch (profile) {
    case 0x08: case 0x09: case 0x0A:
        if (ok && !CdTrackLength(drive, track, exact != FALSE, profile, type, &length))
            ok = false;
        break;
    case 0x11: case 0x14: case 0x51:
        // The last recorded address is inclusive: start 0 and last 999 make 1000 blocks. An
        // address before the start would wrap here, and the check after the switch turns that into
        // a failure.
        length = ti.LastRecorded() ? ti.LastRecorded() - ti.Start() + 1 : 0;
        break;
    case 0x1A:
        // With the track starting at block 0, the next writable address is at the same time the
        // number of blocks written.
        if (ti.Start() == 0) {
            _MEDIAINFORMATION mi = {};
            if (GetDvdPlusRwMediaInformation(drive, &mi) != ORV_OK)
                ok = false;
            length = mi.NextWritableAddress;
        }
        break;
    default:
        if (dvdRom && book == 0x1A) {
            _MEDIAINFORMATION mi = {};
            if (GetDvdPlusRwMediaInformation(drive, &mi) != ORV_OK)
                ok = false;
            length = mi.NextWritableAddress;
        } else if (dvdRom && book == 0x11) {
            length = ti.LastRecorded() ? ti.LastRecorded() - ti.Start() + 1 : 0;
        }
        break;
    }
    if (profile == 0x11 || profile == 0x14 || profile == 0x51 || (dvdRom && book == 0x11)) {
        // A last recorded address before the start is a lying answer, not a length.
        if (ti.LastRecorded() && ti.LastRecorded() < ti.Start())
            ok = false;
    }

    uint32_t start = ti.Start();
    if (dvdRom && book == 0x1B) {
        // Room for the header, 99 tracks and the lead-out, with one descriptor to spare.
        std::vector<uint8_t> all(4 + 8 * 101, 0);
        uint32_t n = 0;
        if (MmcReadTocPmaAtip(drive, 0, 0, 0, all.data(), static_cast<uint16_t>(all.size()), &n) != ORV_OK ||
            n < 12) {
            ok = false;
        } else {
            // The length field does not count its own two bytes: 26 means 28 bytes in all, and
            // less the header 24 / 8 = 3 descriptors, such as two tracks and the lead-out.
            const uint32_t entries = (std::min<uint32_t>(n, GetBe16(all.data()) + 2u) - 4) / 8;
            const uint8_t lastTrack = all[3];
            uint32_t i = 0;
            while (i < entries && all[4 + 8 * i + 2] != track)
                ++i;
            // Covers both a track that was not found and one without a following descriptor to
            // measure against.
            if (i + 1 >= entries) {
                ok = false;
            } else {
                start = GetBe32(all.data() + 4 + 8 * i + 4);
                const uint32_t following = GetBe32(all.data() + 4 + 8 * (i + 1) + 4);
                // Track 1 of several gives up 2048 blocks more: from 0 to a following start of
                // 102048 its length is 100000.
                const uint32_t take = (track == 1 && lastTrack > 1) ? 2048 : 0;
                if (following <= start || following - start <= take)
                    ok = false;
                else
                    length = following - start - take;
            }
        }
    } else if (profile == 0x13 && ti.NwaValid()) {
        // Taken as it is, without subtracting the start.
        length = ti.Nwa();
    } else if (profile == 0x16 && ti.LastLayerJump() == 0) {
        // A track recorded without a jump: its size is its length (the jump formula would
        // wrap for it).
        info->RecordedSize = ti.Size();
        info->LayerJumpStatus = ti.LayerJumpStatus();
    } else if (profile == 0x16) {
        uint8_t boundary[12] = {};
        uint32_t n = 0;
        if (MmcReadDiscStructure(drive, 0x20, boundary, sizeof boundary, &n) != ORV_OK || n < 12) {
            ok = false;
        } else {
            const int64_t layer0 = GetBe32(boundary + 8);
            const int64_t jump = ti.LastLayerJump();
            // Layer 1 runs back over layer 0, so address a on layer 0 lies opposite 2 * layer0 - a
            // - 1. With layer0 = 2000 and a jump at 1499 recording resumes at 2500. The sums are
            // signed and 64 bits wide so that bad answers show up as negative values and not as
            // wrapped ones.
            const int64_t layer1 = 2 * layer0 - jump - 1;
            // The track size spans the track's addresses, jump gap included (the next track
            // starts at start + size): the blocks up to the jump on layer 0, then from the
            // matching address on layer 1 to the track's end.
            const int64_t end = int64_t(start) + int64_t(ti.Size());
            // Continuing with start 0 and size 3000: 1500 blocks up to the jump plus 500 from 2500
            // to 3000 make 2000, the size without the 1000-block jump gap.
            const int64_t l = (jump - int64_t(start) + 1) + (end - layer1);
            if (layer1 < 0 || jump < int64_t(start) || l <= 0 || l > 0xFFFFFFFFll) {
                ok = false;
            } else {
                length = static_cast<uint32_t>(l);
                info->LastLayerJumpAddress = static_cast<uint32_t>(jump);
                info->Layer1Address = static_cast<uint32_t>(layer1);
            }
            info->RecordedSize = ti.Size();
            info->LayerJumpStatus = ti.LayerJumpStatus();
        }
    }
    info->Start = start;
    info->Length = length;
    info->TrackNumber = ti.Number();
    info->SessionNumber = ti.Session();
    return ok ? count : 0;
}

// Walks back from the last track of the last session to the first one that is not blank, since an
// appendable disc ends in a blank track. The result is 0 when a command fails and also when all
// tracks are blank.
unsigned short ORV_CALL DRV_GetLastTrack(HDRIVE drive)
{
    if (IsBadHandle(drive))
        return 0;
    uint16_t n = 0;
    if (!LastTrackInLastSession(drive, &n))
        return 0;
    while (n != 0) {
        TrackInfoRecord ti;
        if (ReadTrackInfo(drive, 1, n, &ti) != ORV_OK)
            return 0;
        if (!ti.Blank())
            return n;
        --n;
    }
    return 0;
}
