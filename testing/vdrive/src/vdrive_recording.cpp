// The recording side: write parameters, WRITE(10), SYNCHRONIZE CACHE, CLOSE TRACK/SESSION,
// RESERVE TRACK and the busy answers of long operations started with the immediate bit.
#include "recording.h"

#include "devio/clock.h"

#include <algorithm>
#include <cstdio>

namespace vdrive {

namespace {

constexpr SenseTriple kInvalidWriteAddress{5, 0x21, 0x02};
constexpr SenseTriple kCannotWriteMedium{5, 0x30, 0x05};
constexpr SenseTriple kOperationInProgress{2, 0x04, 0x07};
constexpr uint32_t kDvdSessionGap = 16384;  // border-out and border-in between DVD sessions

uint32_t RoundUp16(uint32_t v) { return (v + 15) / 16 * 16; }

bool IsMinusFamily(uint16_t p)
{
    return p == profile::kDvdMinusR || p == profile::kDvdMinusRwSequential || p == profile::kDvdMinusRDl ||
           p == profile::kDvdMinusRDlJump;
}
bool IsPlusR(uint16_t p) { return p == profile::kDvdPlusR || p == profile::kDvdPlusRDl; }
bool IsHdR(uint16_t p) { return p == profile::kHdDvdR || p == profile::kHdDvdRDl; }
bool IsRandom(uint16_t p)
{
    return p == profile::kDvdRam || p == profile::kHdDvdRam || p == profile::kDvdPlusRw ||
           p == profile::kDvdMinusRwRestricted;
}

// Bytes the host sends a block for the page's data block type; 0 for reserved types.
uint32_t BlockBytes(uint8_t dbt)
{
    static const uint32_t k[16] = {2352, 2368, 2448, 2448, 0, 0, 0, 0, 2048, 2336, 2048, 2056, 2324, 2332, 0, 0};
    return k[dbt & 15];
}

// Finds the track that can take data exactly at this address. A visible track that is already full
// is passed over, so null means the address is not writable now.
Track* OpenTrack(Disc& d, uint32_t nwa)
{
    for (Track& t : d.tracks)
        if ((t.invisible || t.recorded < t.size) && t.Nwa() == nwa)
            return &t;
    return nullptr;
}

// The invisible track is the open space after the recorded tracks and counts only in last place,
// so code that adds tracks has to keep it there.
Track* Invisible(Disc& d) { return !d.tracks.empty() && d.tracks.back().invisible ? &d.tracks.back() : nullptr; }

}  // namespace

uint64_t RecorderNowMs()
{
    return devio::GetTickCount();
}

// Creates the recorder on first use and sets it up once a disc is there. The capacity is worked
// out only once per medium, since writing and closing later change the tracks it comes from;
// MediumLoaded drops the recorder to force a new start.
VirtualDrive::Recorder& VirtualDrive::Rec()
{
    if (!rec_)
        rec_ = std::make_shared<Recorder>();
    Recorder& r = *rec_;
    if (!r.initialised && hasDisc_) {
        r.initialised = true;
        Disc& d = disc_;
        if (d.IsCd()) {
            r.capacity = uint32_t(std::max<int32_t>(0, d.atipLeadOut));
        } else if (const Track* inv = d.InvisibleTrack()) {
            r.capacity = uint32_t(inv->start) + inv->freeBlocks;
        } else {
            // Without free space to measure, the largest of the current size, the formattable
            // sizes and the track ends counts, because a formatted area may be smaller than the
            // medium.
            r.capacity = d.current.blocks;
            for (const FormatDescriptor& f : d.formattable)
                r.capacity = std::max(r.capacity, f.blocks);
            for (const Track& t : d.tracks)
                r.capacity = std::max<uint32_t>(r.capacity, uint32_t(t.End()));
        }
        if (d.profile == profile::kDvdPlusRDl && d.layer0Capacity == 0)
            d.layer0Capacity = r.capacity / 2;
    }
    return r;
}

// A drive keeps page 05h across media but reports a write type the new medium knows, so
// that the page read by MODE SENSE can be sent back unchanged.
void VirtualDrive::MediumLoaded()
{
    rec_.reset();
    const uint16_t p = CurrentProfile();
    const uint8_t wt = page05_[2] & 0x0F;
    if (IsMinusFamily(p) || IsHdR(p)) {
        // Write type 4 stays only on the layer-jump profile. Any other type these media do not
        // know falls back to 0 with track mode 5; the upper bits of each byte are kept.
        if (wt != 0 && wt != 2 && !(wt == 4 && p == profile::kDvdMinusRDlJump)) {
            page05_[2] = uint8_t(page05_[2] & 0xF0);
            page05_[3] = uint8_t((page05_[3] & 0xF0) | 5);
        }
        // Block type 8 is a 2048-byte entry of BlockBytes and the only type CheckWritePage accepts
        // for these media.
        page05_[4] = uint8_t((page05_[4] & 0xF0) | 8);
    } else if (p && FamilyOf(p) == Family::Cd && wt == 4) {
        page05_[2] = uint8_t((page05_[2] & 0xF0) | 1);
    }
}

// There are no timers here: a background format and a busy period move on when this is called. The
// sense and progress are filled in only if the result is true.
bool VirtualDrive::BusyProgress(SenseTriple* busySense, int* progress)
{
    Recorder& r = Rec();
    const uint64_t now = RecorderNowMs();
    if (r.bgRunning && now - r.bgStart >= r.bgMs) {
        r.bgRunning = false;
        disc_.bgFormatStatus = 3;
    }
    if (!r.busy)
        return false;
    const uint64_t elapsed = now - r.busyStart;
    // Ending the period here also keeps a length of 0 away from the division below. Halfway
    // through 60000 ms the progress is 30000 * 65536 / 60000 = 32768.
    if (elapsed >= r.busyMs) {
        r.busy = false;
        return false;
    }
    *busySense = r.busySense;
    *progress = int(std::min<uint64_t>(65535, elapsed * 65536 / r.busyMs));
    return true;
}

bool VirtualDrive::CheckBusy(Context& c)
{
    // Inquiry-like commands pass; everything that needs the medium waits.
    SenseTriple s;
    int progress = -1;
    if (!BusyProgress(&s, &progress))
        return true;
    c.Fail(s);
    c.progress = progress;
    return false;
}

// Looks at rec_ itself, so asking for the event creates no recorder.
void VirtualDrive::RefreshBusyEvent()
{
    if (!rec_ || !rec_->busy)
        return;
    const uint64_t elapsed = RecorderNowMs() - rec_->busyStart;
    if (elapsed >= rec_->busyMs)
        return;
    busyEvent_ = true;
    busyStatus_ = 1;  // busy
    // The time left is in steps of 100 ms, rounded up: 250 ms gives 3, and a period still running
    // does not report 0.
    busyTime_ = uint16_t(std::min<uint64_t>(0xFFFF, (rec_->busyMs - elapsed + 99) / 100));
}

namespace {
template <class R>
void StartBusy(R& r, bool immed, SenseTriple s, uint64_t ms)
{
    if (!immed)
        return;  // the command itself took the time
    r.busy = true;
    r.busyStart = RecorderNowMs();
    r.busyMs = ms;
    r.busySense = s;
}
}  // namespace

// Ties each recordable profile to the drive's configured abilities; a profile without a case here
// is not writable. DVD-RAM and the HD DVD media need two settings at once.
bool VirtualDrive::CanWriteMedium() const
{
    const uint16_t p = CurrentProfile();
    const DriveConfig& k = config_;
    switch (p) {
    case profile::kCdR: return k.capsWrite & 0x01;
    case profile::kCdRw: return k.capsWrite & 0x02;
    case profile::kDvdMinusR: return k.capsWrite & 0x10;
    case profile::kDvdMinusRwSequential:
    case profile::kDvdMinusRwRestricted: return k.dvdMinusRwWrite;
    case profile::kDvdMinusRDl:
    case profile::kDvdMinusRDlJump: return k.dvdMinusRDlWrite;
    case profile::kDvdRam: return (k.capsWrite & 0x20) && k.randomWritable;
    case profile::kDvdPlusRw: return k.dvdPlusRwWrite;
    case profile::kDvdPlusR:
    case profile::kDvdPlusRDl: return k.dvdPlusRWrite;
    case profile::kHdDvdR: return k.hdDvdWriteFeature && (k.hdDvdWrite[0] & 1);
    case profile::kHdDvdRam: return k.hdDvdWriteFeature && (k.hdDvdWrite[1] & 1);
    case profile::kHdDvdRDl: return k.hdDvdWriteFeature && (k.hdDvdWrite[2] & 1);
    default: return false;
    }
}

// Page 05h as MODE SELECT brings it (p points at the page code), against the loaded medium.
bool VirtualDrive::CheckWritePage(Context& c, const uint8_t* p)
{
    const uint8_t wt = p[2] & 0x0F, tm = p[3] & 0x0F, dbt = p[4] & 0x0F;
    auto bad = [&](const char* what) {
        Violation(std::string("55h page 05h: ") + what);
        c.Fail(sense::kInvalidFieldInParameters);
        return false;
    };
    const uint16_t prof = CurrentProfile();
    if (!prof)
        return true;  // checked against the medium once one is loaded
    if (disc_.IsCd()) {
        if (wt > 3)
            return bad("write type not defined for CD");
        // Bit 2 of the track mode means data. Data tracks take block types 8 to 13 and audio
        // tracks 0 to 3, which are exactly the entries BlockBytes gives a size.
        const bool data = tm & 4;
        if (data && !(dbt >= 8 && dbt <= 13))
            return bad("data track with an audio block type");
        if (!data && dbt > 3)
            return bad("audio track with a data block type");
        return true;
    }
    const bool dl = prof == profile::kDvdMinusRDl || prof == profile::kDvdMinusRDlJump;
    if (IsMinusFamily(prof) || IsHdR(prof)) {
        if (wt != 0 && wt != 2 && !(wt == 4 && dl && config_.layerJump))
            return bad("write type not defined for this DVD medium");
        if (dbt != 8)
            return bad("DVD data block type must be 8");
    }
    // This check has a side effect: the write type picks the profile of a blank dual-layer disc,
    // in both directions. It comes last so that a refused page does not switch the disc.
    if (dl) {
        // The layer-jump profile is current while a blank DVD-R DL is set up for it.
        if (disc_.Blank())
            disc_.profile = wt == 4 ? profile::kDvdMinusRDlJump : profile::kDvdMinusRDl;
        else if (wt == 4 && prof == profile::kDvdMinusRDl)
            return bad("layer jump on a disc recorded sequentially");
    }
    return true;
}

// Picks the path by medium: session at once goes to the cue sheet, random media write in place,
// and sequential media only at the end of an open track. The order of the checks decides which
// sense the host sees.
void VirtualDrive::Write10(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const uint16_t prof = CurrentProfile();
    const uint32_t lba = Get32BE(c.cdb + 2), count = Get16BE(c.cdb + 7);
    if (!CanWriteMedium())
        return c.Fail(kCannotWriteMedium);
    if ((prof == profile::kDvdRam || prof == profile::kHdDvdRam) && (d.writeProtection & 3))
        return c.Fail(sense::kWriteProtected);
    // Writing no blocks succeeds here, before it could turn the invisible track into a real one.
    if (count == 0)
        return;
    const uint8_t wt = page05_[2] & 0x0F;
    if (d.IsCd() && wt == 2)
        return WriteSessionAtOnce(c, lba, count);

    uint32_t bs = 2048;
    if (d.IsCd()) {
        bs = BlockBytes(page05_[4]);
        if (wt != 1 || !bs)
            return c.Fail(sense::kIllegalModeForTrack);  // packet and raw writing are not modelled
    }
    if (c.DataOutLength() != uint64_t(count) * bs) {
        Violation("2Ah transfer length does not match the block size of the write parameters");
        return RejectField(c, 7, "transfer length");
    }
    const uint8_t* data = c.DataOut();
    size_t skip = 0, keep = bs;  // the user data within a block the host sends
    // Takes skip and keep by reference, so the sub-header change further down takes effect here.
    // With discardWrites_ set the data goes to the observer, if there is one, while the track
    // records move on as usual.
    auto store = [&](uint32_t at, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* block = data + size_t(i) * bs + skip;
            if (!discardWrites_)
                d.blocks.Put(at + i, block, keep);
            else if (writeObserver_)
                writeObserver_(at + i, block, keep);
        }
    };

    if (IsRandom(prof)) {
        if (d.current.type != 2 || d.tracks.empty())
            return c.Fail({2, 0x30, 0x10});  // medium not formatted
        Track& t = d.tracks.front();
        if (uint64_t(lba) + count > r.capacity)
            return c.Fail(sense::kLbaOutOfRange);
        if (prof == profile::kDvdMinusRwRestricted) {
            // This medium is rewritten in whole ECC blocks of 16, so both ends must lie on a
            // multiple of 16.
            if (lba % 16 || count % 16)
                return c.Fail(kInvalidWriteAddress);
            if (lba + count > uint32_t(t.End()))
                return c.Fail(kInvalidWriteAddress);  // beyond the closed session: grow it first
            // A high-water mark: rewriting low addresses must not lower it, because CLOSE SESSION
            // cuts the track to this length.
            t.recorded = std::max(t.recorded, lba + count - uint32_t(t.start));
        }
        store(lba, count);
        return;
    }

    // Sequential media: only at the next writable address of an open track.
    if (d.discStatus == 2)
        return c.Fail(kInvalidWriteAddress);  // a closed disc takes no more data
    if (IsMinusFamily(prof) && wt == 2 && !r.daoReserved)
        return c.Fail(sense::kCommandSequenceError);
    // DVD+R media know no write types: MMC ignores page 05h for their WRITEs.
    const bool plusR = prof == profile::kDvdPlusR || prof == profile::kDvdPlusRDl;
    if (prof != profile::kDvdMinusRDlJump && !plusR && wt == 4)
        return c.Fail(sense::kIllegalModeForTrack);
    Track* t = OpenTrack(d, lba);
    if (!t)
        return c.Fail(uint64_t(lba) + count > r.capacity ? sense::kLbaOutOfRange : kInvalidWriteAddress);
    if (t->invisible && IsMinusFamily(prof) && wt == 2)
        return c.Fail(sense::kLbaOutOfRange);  // disc at once: only the reserved track
    // The first write turns the free space into a real track. It takes all the room up to the
    // capacity, and closing cuts it to what was written.
    if (t->invisible) {
        if (uint64_t(lba) + count > r.capacity)
            return c.Fail(sense::kLbaOutOfRange);
        t->invisible = false;
        t->fill = nullptr;
        t->recorded = 0;
        t->size = r.capacity - uint32_t(t->start);
        t->freeBlocks = 0;
        if (d.IsCd()) {
            const uint8_t tm = page05_[3] & 0x0F;
            t->style = WriteStyle::TrackAtOnce;
            // Control and mode are fixed by page 05h at this first write. Later writes are only
            // checked for the same audio or data kind.
            t->control = tm;
            const uint8_t dbt = page05_[4] & 0x0F;
            t->mode = !(tm & 4) ? TrackMode::Audio
                      : dbt == 8 ? TrackMode::Mode1
                      : dbt == 9 ? TrackMode::Mode2
                                 : TrackMode::Mode2Xa;
            if (t->mode != TrackMode::Mode1 && t->mode != TrackMode::Audio)
                d.discType = 0x20;
        } else {
            t->style = WriteStyle::Incremental;
            t->mode = TrackMode::Dvd;
            t->control = 4;
        }
        d.discStatus = 1;
        d.lastSessionState = 1;
    } else if (d.IsCd()) {
        const uint8_t tm = page05_[3] & 0x0F;
        if (bool(tm & 4) != (t->mode != TrackMode::Audio))
            return c.Fail(sense::kIllegalModeForTrack);
    }
    // Block type 11 sends 2056 bytes, of which the first 8 are dropped; type 10 sends a bare 2048
    // and is stored whole.
    if (t->mode == TrackMode::Mode2Xa && bs > 2048) {
        skip = 8;  // the sub-header; Form 1 user data follows it
        keep = 2048;
    }
    const uint32_t limit = uint32_t(t->End());
    if (uint64_t(lba) + count > limit)
        return c.Fail(uint64_t(lba) + count > r.capacity ? sense::kLbaOutOfRange : kInvalidWriteAddress);
    // A jump address of 0 means no jump is due. Once the jump is done, recorded lies past it and
    // writes take the ordinary path below.
    if (t->nextLayerJump && t->recorded <= t->nextLayerJump - uint32_t(t->start)) {
        // Layer 0 part of a layer-jump track: nothing at or past the jump address X = J + 1.
        const uint32_t x = t->nextLayerJump + 1;
        if (lba + count > x)
            return c.Fail(kInvalidWriteAddress);
        store(lba, count);
        t->recorded += count;
        if (lba + count == x) {
            // The track goes on at the mirrored address on layer 1: with a layer 0 of 1600 blocks
            // and J = 799, Y = 3200 - 799 - 1 = 2400, so recorded leaps from 800 to 2400 when the
            // track starts at 0.
            const uint32_t y = 2 * d.layer0Capacity - t->nextLayerJump - 1;
            t->recorded = y - uint32_t(t->start);
            t->lastLayerJump = t->nextLayerJump;
        }
        return;
    }
    store(lba, count);
    t->recorded += count;
}

namespace {

// Ends a CD track written at once: two run-out blocks after data, and the next track's
// invisible start after its 150-block pregap.
void CloseCdTrack(Disc& d, Track& t, uint32_t capacity)
{
    // The run-out blocks count as part of the track: 1000 recorded data blocks give a size of
    // 1002.
    t.runOut = t.mode == TrackMode::Audio ? 0 : 2;
    t.size = t.recorded + t.runOut;
    t.recorded = t.size;
    Track n;
    n.invisible = true;
    n.number = uint16_t(t.number + 1);
    n.session = t.session;
    n.mode = TrackMode::Mode1;
    n.style = WriteStyle::TrackAtOnce;
    n.start = t.End() + 150;
    n.freeBlocks = uint32_t(std::max<int64_t>(0, int64_t(capacity) - n.start));
    // Comes last because growing the vector can move its tracks and leave t dangling.
    d.tracks.push_back(n);
}

// Ends a DVD track: the last ECC block is padded; an incremental track gets an invisible
// successor, a reserved one is filled to its reservation.
void CloseDvdTrack(Disc& d, Track& t, uint32_t capacity)
{
    // ReserveTrack has already put the invisible track behind this one, so no successor is added.
    if (t.reserved) {
        t.recorded = t.size;
        return;
    }
    t.size = RoundUp16(t.recorded);
    t.recorded = t.size;
    Track n;
    n.invisible = true;
    n.number = uint16_t(t.number + 1);
    n.session = t.session;
    n.mode = TrackMode::Dvd;
    n.style = WriteStyle::Incremental;
    n.start = t.End();
    n.freeBlocks = capacity > uint32_t(n.start) ? capacity - uint32_t(n.start) : 0;
    d.tracks.push_back(n);
}

Track* WrittenOpenTrack(Disc& d)
{
    for (Track& t : d.tracks)
        if (!t.invisible && t.recorded < t.size)
            return &t;
    return nullptr;
}

}  // namespace

// Does more than flush: it can end a session at once, a track at once or a disc at once, depending
// on the write type and what is pending. With nothing pending it only starts a short busy period.
void VirtualDrive::SynchronizeCache(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const bool immed = c.cdb[1] & 2;
    const uint16_t prof = CurrentProfile();
    // FinishSessionAtOnce clears haveCue, so a second SYNCHRONIZE CACHE goes on to the plain
    // flush.
    if (d.IsCd() && (page05_[2] & 0x0F) == 2 && r.haveCue) {
        if (!FinishSessionAtOnce(c))
            return;
        return StartBusy(r, immed, sense::kLongWrite, 60000);
    }
    if (d.IsCd() && (page05_[2] & 0x0F) == 1) {
        Track* t = WrittenOpenTrack(d);
        if (t && t->style == WriteStyle::TrackAtOnce && !t->reserved)
            CloseCdTrack(d, *t, r.capacity);
    }
    if (IsMinusFamily(prof) && r.daoReserved) {
        // Disc at once: the lead-out follows the reserved track; no close is needed.
        for (Track& t : d.tracks)
            t.recorded = t.invisible ? 0 : t.size;
        // The free space after the reservation is given up, so no further track can be opened on
        // this disc.
        if (!d.tracks.empty() && d.tracks.back().invisible)
            d.tracks.pop_back();
        d.discStatus = 2;
        d.lastSessionState = 3;
        d.current = {d.LastReadableLba() + 1, 2, 2048};
        r.daoReserved = false;
        return StartBusy(r, immed, sense::kLongWrite, 30000);
    }
    StartBusy(r, immed, sense::kLongWrite, 2000);
}

// Overwritable media are handled first and return early, as they have no tracks to append. The
// rest share closeSession, where the function code and the page decide whether the disc stays
// appendable.
void VirtualDrive::CloseTrackSession(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const bool immed = c.cdb[1] & 1;
    const uint8_t func = c.cdb[2] & 7;
    const uint32_t number = Get16BE(c.cdb + 4);
    const uint16_t prof = CurrentProfile();
    if (!CanWriteMedium())
        return c.Fail(kCannotWriteMedium);

    if (prof == profile::kDvdPlusRw) {
        if (func != 0 && func != 2)
            return RejectField(c, 2, "close function not defined for DVD+RW");
        // Closing stops the background format. Status 1 is what FormatUnit requires before it lets
        // the format be resumed.
        if (r.bgRunning) {
            r.bgRunning = false;
            d.bgFormatStatus = 1;
            d.discStatus = 1;
        }
        return StartBusy(r, immed, kOperationInProgress, func == 2 ? 20000 : 2000);
    }
    if (prof == profile::kDvdMinusRwRestricted || prof == profile::kDvdRam || prof == profile::kHdDvdRam) {
        if (func != 1 && func != 2)
            return RejectField(c, 2, "close function not defined for an overwritable medium");
        if (func == 2 && prof == profile::kDvdMinusRwRestricted && !d.tracks.empty()) {
            Track& t = d.tracks.front();
            // The formatted area shrinks to the written part, at least one ECC block: 100 recorded
            // blocks give 112, none give 16. Writes past that fail until a type 13h format grows
            // it.
            t.size = std::max<uint32_t>(16, RoundUp16(t.recorded));
            t.recorded = t.size;
            d.formattable = {{r.capacity, 0x10, 16}, {r.capacity, 0x11, 16}, {r.capacity - t.size, 0x13, 16}};
            d.current.blocks = t.size;  // the formatted area now ends with the closed session
        }
        return StartBusy(r, immed, kOperationInProgress, 20000);
    }

    const bool cd = d.IsCd();
    if (d.discStatus == 2)
        return c.Fail(sense::kCommandSequenceError);
    auto closeOpenTracks = [&] {
        // Uses an index because closing a track can append to the vector. A new invisible track is
        // skipped when the loop reaches it.
        for (size_t i = 0; i < d.tracks.size(); ++i) {
            Track& t = d.tracks[i];
            if (t.invisible || t.recorded >= t.size)
                continue;
            if (t.recorded == 0 && !t.reserved)
                continue;
            if (cd)
                CloseCdTrack(d, t, r.capacity);
            else
                CloseDvdTrack(d, d.tracks[i], r.capacity);
        }
        // Only one invisible track stays: the last.
        std::vector<Track> keep;
        for (size_t i = 0; i < d.tracks.size(); ++i)
            if (!d.tracks[i].invisible || i + 1 == d.tracks.size())
                keep.push_back(d.tracks[i]);
        d.tracks.swap(keep);
    };
    auto closeSession = [&](bool appendable) {
        closeOpenTracks();
        Track* inv = Invisible(d);
        // The invisible track is alone in its session, for example when it belongs to session 2
        // and the track before it to session 1.
        if (inv && d.tracks.size() >= 1 && (d.tracks.size() == 1 || d.tracks[d.tracks.size() - 2].session != inv->session)) {
            // The session is empty: nothing to close.
            if (!appendable) {
                d.tracks.pop_back();
                d.discStatus = 2;
                d.lastSessionState = 3;
            }
            return;
        }
        if (inv)
            d.tracks.pop_back();
        // Valid only until the push_back below, so the successor takes its values from it first.
        const Track& last = d.tracks.back();
        d.lastSessionState = 3;
        const int32_t next = last.End() + (cd ? (last.session == 1 ? 11400 : 6900) : int32_t(kDvdSessionGap));
        if (appendable && next < int32_t(r.capacity)) {
            Track n;
            n.invisible = true;
            n.number = uint16_t(last.number + 1);
            n.session = uint16_t(last.session + 1);
            n.mode = cd ? TrackMode::Mode1 : TrackMode::Dvd;
            n.style = cd ? WriteStyle::TrackAtOnce : WriteStyle::Incremental;
            n.start = next;
            n.freeBlocks = r.capacity - uint32_t(next);
            d.tracks.push_back(n);
            d.discStatus = 1;
            d.lastSessionState = 0;
        } else {
            d.discStatus = 2;
        }
        if (!cd && d.current.type == 1 && d.discStatus == 2)
            d.current = {d.LastReadableLba() + 1, 2, 2048};
    };
    const bool pageMulti = (page05_[3] >> 6) == 3;
    switch (func) {
    case 1: {  // close track
        Track* t = nullptr;
        for (Track& x : d.tracks)
            if (!x.invisible && x.number == number)
                t = &x;
        if (!t) {
            Violation("5Bh close track: no such track");
            return c.Fail(sense::kInvalidFieldInCdb);
        }
        // A track that is already full, or one that is unreserved and empty, is accepted without a
        // change.
        if (t->recorded < t->size && (t->recorded || t->reserved))
            closeOpenTracks();
        return StartBusy(r, immed, kOperationInProgress, 2000);
    }
    case 2:  // close session (DVD-R: border)
        // For DVD+R and HD DVD-R the multi-session field of page 05h is not consulted; finishing
        // those discs is left to functions 5 and 6.
        closeSession(IsPlusR(prof) || IsHdR(prof) ? true : pageMulti);
        return StartBusy(r, immed, kOperationInProgress, 30000);
    case 4:  // DVD+R DL: close the session at the minimal radius, the disc stays appendable
        if (prof != profile::kDvdPlusRDl)
            return RejectField(c, 2, "close function 100b is for DVD+R DL");
        closeSession(true);
        return StartBusy(r, immed, kOperationInProgress, 60000);
    case 5:  // DVD+R: close the session and finalise the disc
        if (!IsPlusR(prof))
            return RejectField(c, 2, "close function 101b is for DVD+R");
        closeSession(false);
        return StartBusy(r, immed, kOperationInProgress, 60000);
    case 6:  // HD DVD-R and DVD+R: finalise
        if (!IsHdR(prof) && !IsPlusR(prof))
            return RejectField(c, 2, "close function 110b is for HD DVD-R and DVD+R");
        closeSession(false);
        return StartBusy(r, immed, kOperationInProgress, 60000);
    default:
        return RejectField(c, 2, "close function not defined for this medium");
    }
}

// Cuts a reserved track out of the start of the invisible one, which moves behind it. All refusals
// come before the first change to the disc.
void VirtualDrive::ReserveTrack(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const uint16_t prof = CurrentProfile();
    if (c.cdb[1] & 1)
        return RejectField(c, 1, "address reservation is not modelled");
    if (!CanWriteMedium() || !(IsMinusFamily(prof) || IsHdR(prof) || IsPlusR(prof)))
        return c.Fail(kCannotWriteMedium);
    Track* inv = Invisible(d);
    if (!inv || d.discStatus == 2)
        return c.Fail(sense::kCommandSequenceError);
    const uint8_t wt = page05_[2] & 0x0F;
    if (IsMinusFamily(prof) && wt == 2 && !(d.tracks.size() == 1 && d.Blank()))
        return c.Fail(sense::kCommandSequenceError);  // disc at once needs a blank disc
    const uint32_t size = RoundUp16(Get32BE(c.cdb + 5));
    if (size == 0)
        return RejectField(c, 5, "reservation of no blocks");
    Track t = *inv;
    t.invisible = false;
    t.reserved = true;
    t.size = size;
    t.recorded = 0;
    t.freeBlocks = 0;
    t.style = wt == 2 ? WriteStyle::DiscAtOnce : WriteStyle::Incremental;
    const uint32_t start = uint32_t(t.start);
    const uint32_t c0 = d.layer0Capacity;
    if (prof == profile::kDvdMinusRDlJump && wt == 4 && c0 && start < c0) {
        // The track runs out to the jump address on layer 0 and continues at the same radius
        // on layer 1.
        const uint32_t half = RoundUp16((size + 1) / 2);
        // Half of the track goes on layer 0, but not past the boundary. For a layer 0 of 1600
        // blocks, start 0 and a size of 1600: half = 800, J = 799, Y = 2400 and 800 blocks are
        // left for layer 1.
        const uint32_t j = std::min(start + half, c0) - 1;
        const uint32_t y = 2 * c0 - j - 1;
        const uint32_t rest = size - (j - start + 1);
        t.layerJumpStatus = 1;
        t.nextLayerJump = j;
        // The size also spans the addresses between the jump and its landing point, 3200 in that
        // example, so the track reaches the end of its layer 1 part.
        t.size = y + rest - start;
    }
    if (uint64_t(start) + t.size > r.capacity)
        return c.Fail(sense::kLbaOutOfRange);
    // The invisible track is updated before the insert, which can move the vector's storage and
    // invalidate inv. Inserting in front of it keeps it last, as Invisible() requires.
    inv->number = uint16_t(t.number + 1);
    inv->start = t.End();
    inv->freeBlocks = r.capacity - uint32_t(inv->start);
    d.tracks.insert(d.tracks.end() - 1, t);
    d.discStatus = 1;
    d.lastSessionState = 1;
    // Lets Write10 accept disc-at-once data and makes SynchronizeCache finish the disc.
    if (wt == 2 && IsMinusFamily(prof))
        r.daoReserved = true;
}

}  // namespace vdrive
