// The reading side: disc and track information, TOC/PMA/ATIP, capacities, block reads and
// disc structures.
#include "internal.h"

#include "cd_sector.h"
#include "crc16_ccitt.h"

#include <algorithm>

namespace vdrive {

namespace {

// Writes exactly four bytes at p. In MSF form the first byte is 0 and minute, second and frame
// follow in binary. In LBA form a negative address goes out as its two's complement.
void PutMsfOrLba(uint8_t* p, int32_t lba, bool msf)
{
    if (msf) {
        Msf m = LbaToMsf(lba);
        p[0] = 0;
        p[1] = m.m;
        p[2] = m.s;
        p[3] = m.f;
    } else {
        Put32BE(p, uint32_t(lba));
    }
}

// The upper nibble is cleared so that callers can OR the ADR value into it, as the table of
// contents code does with 0x10.
uint8_t TrackControl(const Track& t)
{
    return uint8_t(t.control & 0x0F);
}

// Tracks that hold data and appear in the table of contents.
std::vector<const Track*> VisibleTracks(const Disc& d)
{
    // The result points into d.tracks, so it is valid only as long as that vector is not changed.
    // Tracks with nothing recorded are left out along with the invisible one.
    std::vector<const Track*> v;
    for (const Track& t : d.tracks)
        if (!t.invisible && t.recorded)
            v.push_back(&t);
    return v;
}

// Length of the lead-out plus the next lead-in and pregap: 11400 blocks after the first
// session, 6900 after later ones.
int32_t SessionGap(uint16_t session) { return session == 1 ? 11400 : 6900; }

}  // namespace

// Builds a fixed 34-byte block from the disc state. Bytes that are not assigned below stay 0 from
// the initial fill.
void VirtualDrive::ReadDiscInformation(Context& c)
{
    if (c.cdb[1] & 0x07)
        return RejectField(c, 1, "only standard disc information is modelled");
    c.allocation = Get16BE(c.cdb + 7);
    const Disc& d = disc_;
    std::vector<uint8_t>& o = c.out;
    o.assign(34, 0);
    // The length field does not count its own two bytes, hence 32 for a block of 34.
    Put16BE(&o[0], 32);
    // Bit 4 is the erasable flag, bits 3-2 the state of the last session and bits 1-0 the disc
    // status. An erasable disc with session state 1 and disc status 1 gives 0x10 | 0x04 | 0x01 =
    // 0x15.
    o[2] = uint8_t((d.erasable ? 0x10 : 0) | (d.lastSessionState & 3) << 2 | (d.discStatus & 3));
    // A disc without sessions is reported as having one, with track 1 as both its first and its
    // last track, so these numbers do not become 0.
    const uint16_t sessions = std::max<uint16_t>(1, d.SessionCount());
    uint16_t first = 1, last = 1;
    if (!d.tracks.empty()) {
        first = d.FirstTrackOfSession(sessions);
        last = d.LastTrackOfSession(sessions);
    }
    o[3] = 1;
    o[4] = uint8_t(sessions);
    o[5] = uint8_t(first);
    o[6] = uint8_t(last);
    // Bit 5 is set for all media other than CD, and for a CD only when atipUru is set. The two low
    // bits carry the background format state and stay 0 unless the medium is a DVD+RW.
    o[7] = uint8_t((d.discIdValid ? 0x80 : 0) | (d.atipUru || !d.IsCd() ? 0x20 : 0) |
                   (d.profile == profile::kDvdPlusRw ? (d.bgFormatStatus & 3) : 0));
    o[8] = d.IsCd() ? d.discType : 0;
    o[9] = uint8_t(sessions >> 8);
    o[10] = uint8_t(first >> 8);
    o[11] = uint8_t(last >> 8);
    Put32BE(&o[12], d.discId);
    if (d.IsCd() && d.hasAtip) {
        // A complete disc takes no further session, so both addresses are filled with FFh instead
        // of a position.
        if (d.discStatus == 2) {
            Put32BE(&o[16], 0xFFFFFFFF);
            Put32BE(&o[20], 0xFFFFFFFF);
        } else {
            // Where the lead-in of the session still to be written starts.
            int32_t leadIn = d.atipLeadIn;
            // The first session uses the lead-in address from the ATIP. A later one starts 4500
            // lead-in blocks and 150 pregap blocks before its track: an invisible track at 20000
            // gives 15350.
            if (const Track* inv = d.InvisibleTrack())
                if (inv->session > 1)
                    leadIn = inv->start - 150 - 4500;
            PutMsfOrLba(&o[16], leadIn, true);
            PutMsfOrLba(&o[20], d.atipLeadOut, true);
        }
    }
}

// Finds one track by block address (type 0), track number (type 1) or session number (type 2),
// then describes it in 48 bytes. Every path that finds no track fails before any output is built.
void VirtualDrive::ReadTrackInformation(Context& c)
{
    if (c.cdb[1] & 0xF8)
        return RejectField(c, 1, "reserved bits set");
    const uint8_t type = c.cdb[1] & 3;
    if (type == 3)
        return RejectField(c, 1, "address type 11b is reserved");
    c.allocation = Get16BE(c.cdb + 7);
    const uint32_t n = Get32BE(c.cdb + 2);
    const Disc& d = disc_;
    const Track* t = nullptr;
    // Track FFh: the invisible track, or the incomplete one being written.
    const Track* incomplete = d.InvisibleTrack();
    // Without an invisible track, the last track counts as the incomplete one if it still has
    // unrecorded blocks and the disc is not complete.
    if (!incomplete && !d.tracks.empty() && d.discStatus != 2 && d.tracks.back().recorded < d.tracks.back().size)
        incomplete = &d.tracks.back();
    if (type == 0) {
        t = d.TrackAt(int32_t(n));
        if (!t)
            return c.Fail(sense::kLbaOutOfRange);
    } else if (type == 1) {
        // Track FFh names the invisible track of a CD only; DVD-R, -RW and -RAM refuse it.
        if (n == 0xFF && (d.profile == profile::kDvdMinusR || d.profile == profile::kDvdRam ||
                          d.profile == profile::kDvdMinusRwRestricted ||
                          d.profile == profile::kDvdMinusRwSequential || d.profile == profile::kDvdMinusRDl ||
                          d.profile == profile::kDvdMinusRDlJump))
            return c.Fail(sense::kInvalidFieldInCdb);
        t = n == 0xFF ? incomplete : d.TrackByNumber(n);
    } else {
        // A session number stands for the first track of that session. A result of 0 from
        // FirstTrackOfSession leaves t null, which is refused below.
        if (n == 0xFF)
            t = incomplete;
        else if (uint16_t f = d.FirstTrackOfSession(uint16_t(n)))
            t = d.TrackByNumber(f);
    }
    if (!t)
        return c.Fail(sense::kInvalidFieldInCdb);

    std::vector<uint8_t>& o = c.out;
    o.assign(48, 0);
    Put16BE(&o[0], 46);
    o[2] = uint8_t(t->number);
    o[3] = uint8_t(t->session);
    const bool cd = d.IsCd();
    const bool incremental = t->style == WriteStyle::Incremental;
    // A CD reports the track's own control nibble. Other media have no such nibble here and report
    // 5 for incremental writing and 4 for the other styles.
    uint8_t mode = cd ? TrackControl(*t) : uint8_t(incremental ? 5 : 4);
    if (cd && t->invisible)
        mode = 0x07;  // no track written yet: data, mode unknown
    o[5] = uint8_t((t->layerJumpStatus & 3) << 6 | (t->damaged ? 0x20 : 0) | (t->copy ? 0x10 : 0) |
                   (mode & 0x0F));
    // Media other than CD keep data mode 1. On a CD, 0Fh covers audio and the invisible track, and
    // 2 covers both Mode 2 variants.
    uint8_t dataMode = 1;
    if (cd) {
        if (t->invisible)
            dataMode = 0x0F;
        else if (t->mode == TrackMode::Audio)
            dataMode = 0x0F;
        else if (t->mode == TrackMode::Mode2 || t->mode == TrackMode::Mode2Xa)
            dataMode = 2;
    }
    const bool blank = t->Blank();
    // An open track can still take data. The invisible track is open by definition; a visible one
    // needs unrecorded blocks on a disc that is not complete.
    const bool open = t->invisible || (t->recorded < t->size && d.discStatus != 2);
    o[6] = uint8_t((t->reserved ? 0x80 : 0) | (blank ? 0x40 : 0) |
                   (incremental || t->fixedPacket ? 0x20 : 0) | (t->fixedPacket ? 0x10 : 0) |
                   dataMode);
    // A last recorded address is reported only for media other than CD, and only once something is
    // recorded, since the subtraction further down needs at least one block.
    const bool lraValid = !cd && t->recorded > 0;
    o[7] = uint8_t((lraValid ? 2 : 0) | (open ? 1 : 0));
    Put32BE(&o[8], uint32_t(t->start));
    // The invisible track carries its own free count. An open visible track with size 1000 and 400
    // blocks recorded has 600 free, and a closed track has 0.
    uint32_t free = t->invisible ? t->freeBlocks : (open ? t->size - t->recorded : 0);
    // A CD writer answers for the write type page 05h selects: session at once writes the
    // session's first pregap itself, 150 blocks before the track; raw writing has no next
    // writable address in the user area.
    const uint8_t writeType = page05_[2] & 0x0F;
    bool nwaValid = open;
    uint32_t nwa = t->Nwa();
    // The arithmetic is unsigned: a next writable address of 0 becomes FFFFFF6Ah, which is how
    // -150 is sent. The free count grows by the same 150 blocks, so the end of the writable range
    // does not move.
    if (cd && t->invisible && writeType == 2) {
        nwa -= 150;
        free += 150;
    } else if (cd && t->invisible && writeType == 3) {
        nwaValid = false;
    }
    // Set once the write type has been considered, so that bit 0 agrees with whether bytes 12 to
    // 15 hold an address.
    o[7] = uint8_t((lraValid ? 2 : 0) | (nwaValid ? 1 : 0));
    if (nwaValid)
        Put32BE(&o[12], nwa);
    Put32BE(&o[16], free);
    // Tracks without fixed packets report 0 on a CD and 16 blocks on other media.
    Put32BE(&o[20], t->fixedPacket ? t->packetSize : (cd ? 0 : 16));
    Put32BE(&o[24], t->invisible ? t->freeBlocks : t->size);
    // The address is inclusive: a track starting at 0 with 400 blocks recorded ends at 399.
    if (lraValid)
        Put32BE(&o[28], uint32_t(t->start) + t->recorded - 1);
    // High bytes of the track and session numbers whose low bytes are in bytes 2 and 3.
    o[32] = uint8_t(t->number >> 8);
    o[33] = uint8_t(t->session >> 8);
    Put32BE(&o[36], t->readCompatibilityLba);
    Put32BE(&o[40], t->nextLayerJump);
    Put32BE(&o[44], t->lastLayerJump);
}

// Each format below fills the buffer with its own header and entries. The length field common to
// all of them is written once at the end, and the failing paths return before reaching it.
void VirtualDrive::ReadTocPmaAtip(Context& c)
{
    const bool msf = c.cdb[1] & 2;
    uint8_t format = c.cdb[2] & 0x0F;
    // Byte 9 is consulted only when byte 2 gives format 0, so it can select formats 1 to 3. A byte
    // 9 of 0x80 selects format 2.
    if (format == 0 && (c.cdb[9] >> 6))
        format = c.cdb[9] >> 6;  // the old place of the format field
    if (format > 5)
        return RejectField(c, 2, "format above 5");
    c.allocation = Get16BE(c.cdb + 7);
    const uint8_t number = c.cdb[6];
    const Disc& d = disc_;
    const std::vector<const Track*> vis = VisibleTracks(d);
    std::vector<uint8_t>& o = c.out;

    // Media other than CD answer only formats 0 and 1.
    if (!d.IsCd() && format > 1)
        return c.Fail(sense::kInvalidFieldInCdb);
    // Formats 0 to 2 use the first and last visible track without further tests and depend on this
    // check. Formats 3 to 5 can be answered for a disc with no visible tracks.
    if (vis.empty() && format <= 2)
        return c.Fail(sense::kInvalidFieldInCdb);  // nothing recorded: no table of contents

    switch (format) {
    case 0: {
        const uint8_t firstNo = uint8_t(vis.front()->number), lastNo = uint8_t(vis.back()->number);
        // AAh asks for the lead-out alone, so it is exempt from the range test although it is
        // above any track number in use.
        if (number != 0xAA && number > lastNo)
            return c.Fail(sense::kInvalidFieldInCdb);
        o.assign(4, 0);
        o[2] = firstNo;
        o[3] = lastNo;
        // Appends one 8-byte entry with ADR 1 in the upper nibble of its second byte. The address
        // follows the MSF bit of the command.
        auto add = [&](uint8_t control, uint8_t no, int32_t lba) {
            uint8_t e[8] = {0, uint8_t(0x10 | control), no, 0, 0, 0, 0, 0};
            PutMsfOrLba(e + 4, lba, msf);
            o.insert(o.end(), e, e + 8);
        };
        // Lists the tracks from the requested number upwards. A number of 0 lists all visible
        // ones, and AAh skips the loop so that only the lead-out entry remains.
        if (number != 0xAA)
            for (const Track* t : vis)
                if (t->number >= number)
                    add(TrackControl(*t), uint8_t(t->number), t->start);
        // The lead-out is placed at the end of the last visible track and takes over that track's
        // control bits.
        add(TrackControl(*vis.back()), 0xAA, vis.back()->End());
        break;
    }
    case 1: {
        // Describes the first track of the last complete session. With no complete session it
        // falls back to session 1, and if that lookup finds no track, to the first visible one.
        uint16_t last = std::max<uint16_t>(1, d.CompleteSessions());
        const Track* t = d.TrackByNumber(d.FirstTrackOfSession(last));
        if (!t)
            t = vis.front();
        o.assign(12, 0);
        o[2] = 1;
        o[3] = uint8_t(last);
        o[5] = uint8_t(0x10 | TrackControl(*t));
        o[6] = uint8_t(t->number);
        PutMsfOrLba(&o[8], t->start, msf);
        break;
    }
    case 2: {
        o.assign(4, 0);
        uint16_t sessions = 0;
        // Sessions are counted from the visible tracks, so one that holds only the invisible track
        // does not appear.
        for (const Track* t : vis)
            sessions = std::max(sessions, t->session);
        // Session 0 in the command is treated as 1, which lists everything. Entries start at the
        // requested session.
        uint16_t from = std::max<uint8_t>(1, number);
        if (from > sessions)
            return c.Fail(sense::kInvalidFieldInCdb);
        o[2] = 1;
        o[3] = uint8_t(sessions);
        // Appends one 11-byte entry: session, ADR and control, a zero byte, the point, and two
        // addresses with a byte between them. These addresses are MSF whatever the MSF bit of the
        // command says.
        auto add = [&](uint16_t s, uint8_t adrControl, uint8_t point, Msf at, uint8_t zero, Msf p) {
            uint8_t e[11] = {uint8_t(s), adrControl, 0, point, at.m, at.s, at.f, zero, p.m, p.s, p.f};
            o.insert(o.end(), e, e + 11);
        };
        for (uint16_t s = from; s <= sessions; ++s) {
            std::vector<const Track*> ts;
            for (const Track* t : vis)
                if (t->session == s)
                    ts.push_back(t);
            // A session without visible tracks has no first or last track to describe, and front()
            // and back() need a non-empty list.
            if (ts.empty())
                continue;
            const uint8_t ctl = TrackControl(*ts.front());
            Msf discType;
            discType.m = uint8_t(ts.front()->number);
            discType.s = d.discType;
            // Three entries come before the tracks of each session: A0h with the first track
            // number and disc type, A1h with the last track number, and A2h with the start of the
            // lead-out.
            add(s, uint8_t(0x10 | ctl), 0xA0, {}, 0, discType);
            Msf lastNo;
            lastNo.m = uint8_t(ts.back()->number);
            add(s, uint8_t(0x10 | TrackControl(*ts.back())), 0xA1, {}, 0, lastNo);
            add(s, uint8_t(0x10 | TrackControl(*ts.back())), 0xA2, {}, 0, LbaToMsf(ts.back()->End()));
            for (const Track* t : ts)
                add(s, uint8_t(0x10 | TrackControl(*t)), uint8_t(t->number), {}, 0, LbaToMsf(t->start));
            // Written only for the last listed session of a disc with status 1. If session 1 ends
            // at block 10000, the next program area is given as 10000 + 11400 = 21400.
            if (d.hasAtip && d.discStatus == 1 && s == sessions) {
                // Where the next session's program area may start, and the last lead-out.
                add(s, uint8_t(0x50 | ctl), 0xB0, LbaToMsf(ts.back()->End() + SessionGap(s)), 1,
                    LbaToMsf(d.atipLeadOut));
            }
        }
        break;
    }
    // No PMA entries are returned, only the header with a length of 2.
    case 3:
        o.assign(4, 0);
        break;
    case 4: {
        if (!d.hasAtip)
            return c.Fail(sense::kInvalidFieldInCdb);
        o.assign(28, 0);
        // Bit 7 is fixed at 1, the writing power sits in bits 6-4 and the reference speed in bits
        // 2-0. Power 5 and speed 1 give 0xD1.
        o[4] = uint8_t(0x80 | (d.atipWritingPower & 7) << 4 | (d.atipReferenceSpeed & 7));
        o[5] = uint8_t(d.atipUru ? 0x40 : 0);
        o[6] = uint8_t(0x80 | (d.erasable ? 0x40 : 0) | (d.atipSubType & 7) << 3);
        // Both ATIP addresses are returned in binary MSF, independent of the MSF bit of the
        // command.
        Msf in = LbaToMsf(d.atipLeadIn), out = LbaToMsf(d.atipLeadOut);
        o[8] = in.m;
        o[9] = in.s;
        o[10] = in.f;
        o[12] = out.m;
        o[13] = out.s;
        o[14] = out.f;
        break;
    }
    case 5:
        o.assign(4, 0);
        o.insert(o.end(), d.cdText.begin(), d.cdText.end());
        break;
    }
    // The length leaves out its own two bytes. A format 0 answer with two tracks and the lead-out
    // has 4 + 3 * 8 = 28 bytes and reports 26.
    Put16BE(&o[0], uint32_t(o.size() - 2));
}

void VirtualDrive::ReadCapacity(Context& c)
{
    if (Get32BE(c.cdb + 2) || (c.cdb[8] & 1))
        return RejectField(c, 2, "LBA and PMI are obsolete and must be 0");
    c.out.assign(8, 0);
    // This is the address of the last block, not a block count, so 1000 readable blocks starting
    // at 0 are reported as 999.
    Put32BE(&c.out[0], disc_.LastReadableLba());
    Put32BE(&c.out[4], 2048);
}

// Only validates the address; no position is kept. An address beyond the last readable block is
// still accepted if it belongs to a track.
void VirtualDrive::Seek10(Context& c)
{
    const uint32_t lba = Get32BE(c.cdb + 2);
    if (lba > disc_.LastReadableLba() && !disc_.TrackAt(int32_t(lba)))
        c.Fail(sense::kLbaOutOfRange);
}

namespace {

// Block indicator of the mode byte for the blocks around a track-at-once link.
uint8_t BlockIndicator(const Disc& d, const Track& t, int32_t lba)
{
    // Covers the last runOut blocks of a track. With an end of 1002 and a runOut of 2, block 1000
    // gives 0xE0 and block 1001 gives 0xC0.
    if (t.runOut && lba >= t.End() - int32_t(t.runOut) && lba < t.End())
        return lba == t.End() - 2 ? 0xE0 : 0xC0;
    // Track 1 has no predecessor. The run-in below exists only where a track-at-once track follows
    // another one in the same session, which is where the two writes are linked.
    const Track* prev = t.number > 1 ? d.TrackByNumber(t.number - 1u) : nullptr;
    if (t.style == WriteStyle::TrackAtOnce && prev && prev->session == t.session && !t.invisible &&
        d.IsCd()) {
        // k counts from the first pregap block. For a track starting at 5000 with a pregap of 150,
        // blocks 4850 to 4854 give 0xA0 down to 0x20, and block 4855 gives 0.
        int32_t k = lba - (t.start - int32_t(t.pregap));
        static const uint8_t kRunIn[5] = {0xA0, 0x80, 0x60, 0x40, 0x20};
        if (k >= 0 && k < 5)
            return kRunIn[k];
    }
    // Zero marks an ordinary block. ReadBlocks relies on this, as it refuses every block with a
    // non-zero indicator.
    return 0;
}

}  // namespace

// Appends 2048 bytes of user data per block to c.out and stops at the first block that cannot be
// read, returning false. A count of 0 reads nothing and succeeds.
bool VirtualDrive::ReadBlocks(Context& c, uint32_t lba, uint32_t count, bool)
{
    const Disc& d = disc_;
    const uint32_t last = d.LastReadableLba();
    c.out.reserve(size_t(count) * 2048);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = lba + i;
        // Records the address of the failing block along with the sense, so the host can tell how
        // far the read got.
        auto fail = [&](SenseTriple s) {
            c.Fail(s);
            c.information = b;
            c.informationValid = true;
            return false;
        };
        // Looked up first, so that a sense set for a block takes precedence over the range and
        // mode checks that follow.
        auto bad = d.badBlocks.find(b);
        if (bad != d.badBlocks.end())
            return fail(bad->second);
        const Track* t = d.TrackAt(int32_t(b));
        if (!t || t->invisible || (d.Blank()) || b > last)
            return fail(sense::kLbaOutOfRange);
        // Mode 1 and Mode 2 XA tracks pass, as both supply 2048-byte user blocks.
        if (t->mode == TrackMode::Audio || t->mode == TrackMode::Mode2)
            return fail(sense::kIllegalModeForTrack);
        // Refuses blocks not yet recorded but leaves the run-out to the next test. With start 0,
        // recorded 400, end 1000 and runOut 2, blocks 400 to 997 fail here while 998 and 999 go
        // on.
        if (int32_t(b) >= t->start + int32_t(t->recorded) && int32_t(b) < t->End() - int32_t(t->runOut))
            return fail(sense::kLbaOutOfRange);
        // Link blocks belong to a track but hold no user data, so they fail with the sense
        // configured for the disc.
        if (BlockIndicator(d, *t, int32_t(b)))
            return fail(d.runOutSense);
        size_t at = c.out.size();
        c.out.resize(at + 2048);
        if (int32_t(b) < t->start)
            std::fill(c.out.begin() + at, c.out.end(), 0);  // pregap
        else
            d.ReadUser(b, &c.out[at], 2048);
    }
    return true;
}

void VirtualDrive::Read10(Context& c)
{
    const uint32_t lba = Get32BE(c.cdb + 2), count = Get16BE(c.cdb + 7);
    // A transfer length that does not fit is reported as a violation by the host, but the read
    // still goes ahead.
    if (uint64_t(count) * 2048 > c.req.dataLength)
        Violation("28h transfer length exceeds the data buffer");
    ReadBlocks(c, lba, count, false);
}

void VirtualDrive::Read12(Context& c)
{
    const uint32_t lba = Get32BE(c.cdb + 2), count = Get32BE(c.cdb + 6);
    // The product is computed in 64 bits because this command has a 32-bit block count: 0x200000
    // blocks of 2048 bytes are exactly 2^32 and would wrap to 0 in 32 bits.
    if (uint64_t(count) * 2048 > c.req.dataLength)
        Violation("A8h transfer length exceeds the data buffer");
    ReadBlocks(c, lba, count, false);
}

// Fills 16 bytes for one block with a catalogue number, an ISRC or, in all other cases, the
// position. Configured faults are then applied and the CRC added. t may be null, which gives
// control 0 and track 0.
void VirtualDrive::BuildQ(const Track* t, int32_t lba, uint8_t* q) const
{
    const Disc& d = disc_;
    std::fill(q, q + 16, 0);
    const uint8_t control = t ? TrackControl(*t) : 0;
    const Msf abs = LbaToMsf(lba);
    const bool pregap = t && lba < t->start;
    // The second modulo keeps the slot within 0 to 99 for negative addresses as well: LBA -200
    // gives -50, then 50. A catalogue number thus appears in one block out of 100, for example at
    // LBA -125, where the slot is 25.
    const int32_t slot = ((lba + 150) % 100 + 100) % 100;
    if (!d.mcn.empty() && slot == 25) {
        q[0] = uint8_t(control << 4 | 2);
        // Packs two digits into each byte, first digit in the upper nibble, so "49" becomes 0x49.
        // The thirteenth digit lands in the upper nibble of q[7].
        for (size_t i = 0; i < 13 && i < d.mcn.size(); ++i) {
            uint8_t digit = uint8_t((d.mcn[i] - '0') & 15);
            q[1 + i / 2] |= i % 2 ? digit : uint8_t(digit << 4);
        }
        // Only the frame part of the absolute address is kept, as the number occupies the place of
        // the rest.
        q[9] = ToBcd(abs.f);
    } else if (t && !t->isrc.empty() && t->mode == TrackMode::Audio && slot == 75 && !pregap) {
        // Twelve characters are read below without a length test, so an isrc that is not empty
        // must have at least that many.
        q[0] = uint8_t(control << 4 | 3);
        uint64_t bits = 0;
        // The first five characters take 6 bits each, offset by 0x30, so 'A' becomes 0x11. The 30
        // bits are moved up by 2 to fill four bytes from the top.
        for (int i = 0; i < 5; ++i)
            bits = bits << 6 | uint8_t((t->isrc[size_t(i)] - 0x30) & 0x3F);
        bits <<= 2;
        Put32BE(q + 1, uint32_t(bits));
        uint32_t digits = 0;
        // The remaining seven digits take 4 bits each. "2312345" becomes 0x2312345 and is stored
        // as 23 12 34 50.
        for (int i = 5; i < 12; ++i)
            digits = digits << 4 | uint32_t((t->isrc[size_t(i)] - '0') & 15);
        Put32BE(q + 5, digits << 4);
        q[9] = ToBcd(abs.f);
    } else {
        q[0] = uint8_t(control << 4 | 1);
        q[1] = t ? ToBcd(t->number) : 0;
        q[2] = pregap ? 0 : 1;
        // Relative time counts down through the pregap and reaches 0 on its last block: 150 blocks
        // before the start it is 149 frames, or 00:01:74. From the track start it counts up from
        // 0.
        Msf rel = FramesToMsf(uint32_t(pregap ? t->start - lba - 1 : lba - (t ? t->start : 0)));
        q[3] = ToBcd(rel.m);
        q[4] = ToBcd(rel.s);
        q[5] = ToBcd(rel.f);
        q[7] = ToBcd(abs.m);
        q[8] = ToBcd(abs.s);
        q[9] = ToBcd(abs.f);
    }
    // Faults are applied before the CRC is computed, so an altered Q still has a matching CRC
    // unless badCrc is set as well. Negative fields leave the normal value in place.
    auto fault = d.qFaults.find(lba);
    if (fault != d.qFaults.end()) {
        const QFault& f = fault->second;
        // Another ADR makes the position data meaningless, so bytes 1 to 8 are cleared. The
        // control nibble and the frame in byte 9 stay.
        if (f.adr >= 0 && f.adr != 1) {
            std::fill(q + 1, q + 9, 0);
            q[0] = uint8_t((q[0] & 0xF0) | (f.adr & 15));
        }
        if (f.track >= 0)
            q[1] = ToBcd(uint8_t(f.track));
        // Stored as given, unlike the track number above, which is converted to BCD.
        if (f.index >= 0)
            q[2] = uint8_t(f.index);
    }
    // The CRC covers the ten bytes before it and is stored inverted, high byte first.
    Put16BE(q + 10, uint16_t(~Crc16Ccitt(q, 10)));
    if (fault != d.qFaults.end() && fault->second.badCrc)
        q[11] ^= 0x5A;
    q[15] = pregap ? 0x80 : 0;  // P channel: pause
}

// Appends the parts selected by flags9 and sub to out in a fixed order: main channel, C2 data,
// then sub-channel. With nothing selected it appends nothing.
void VirtualDrive::BuildCdSector(const Track& t, int32_t lba, uint8_t flags9, uint8_t sub,
                                 std::vector<uint8_t>& out)
{
    const Disc& d = disc_;
    uint8_t raw[2352];
    const bool inData = lba >= t.start;
    uint8_t user[2352];
    // Pregap blocks hold what the recorder sent there, if anything.
    if ((inData || (lba >= 0 && d.blocks.Get(uint32_t(lba)))) && lba < t.End() - int32_t(t.runOut))
        d.ReadUser(uint32_t(lba), user, UserBytes(t.mode));
    else
        std::memset(user, 0, sizeof user);

    size_t from = 0, to = 0;  // main-channel bytes to return
    if (t.mode == TrackMode::Audio) {
        std::memcpy(raw, user, 2352);
        // Audio has no header or EDC to pick out, so any of the five main-channel bits returns the
        // whole 2352 bytes.
        if (flags9 & 0xF8) {
            from = 0;
            to = 2352;
        }
    } else {
        // Offsets into the raw sector, preset for Mode 1: header up to 16, user data up to 2064,
        // then EDC and ECC. Mode 2 XA moves the user data to 24 to make room for the subheader,
        // and plain Mode 2 has user data to the end.
        size_t userFrom = 16, userTo = 2064, edcTo = 2352, subFrom = 16, subTo = 16;
        if (t.mode == TrackMode::Mode1) {
            MakeMode1Sector(lba, user, raw);
        } else if (t.mode == TrackMode::Mode2Xa) {
            static const uint8_t kSub[4] = {0, 0, 0x08, 0};  // data, form 1
            MakeMode2Form1Sector(lba, kSub, user, raw);
            subTo = 24;
            userFrom = 24;
            userTo = 2072;
        } else {
            MakeMode2Sector(lba, user, raw);
            userTo = 2352;
        }
        // Marks link blocks in the upper bits of the mode byte: a Mode 1 block with indicator 0xE0
        // shows 0xE1.
        raw[15] |= BlockIndicator(d, t, lba);
        // The selected parts lie in raw order; gather them.
        std::vector<std::pair<size_t, size_t>> parts;
        if (flags9 & 0x80)
            parts.push_back({0, 12});
        // A two-bit code: 1 selects the header, 2 the subheader and 3 both. Subheader bytes exist
        // only for Mode 2 XA; in the other modes that range is empty.
        const uint8_t hc = (flags9 >> 5) & 3;
        if (hc == 1 || hc == 3)
            parts.push_back({12, 16});
        if ((hc == 2 || hc == 3) && subTo > subFrom)
            parts.push_back({subFrom, subTo});
        if (flags9 & 0x10)
            parts.push_back({userFrom, userTo});
        if ((flags9 & 0x08) && userTo < edcTo)
            parts.push_back({userTo, edcTo});
        // With flags 0xF8 the parts add up to the full sector: 12 + 4 + 2048 + 288 = 2352 for Mode
        // 1, and 12 + 4 + 8 + 2048 + 280 = 2352 for Mode 2 XA. Flag 0x10 alone gives 2048 bytes in
        // both.
        for (auto& p : parts)
            out.insert(out.end(), raw + p.first, raw + p.second);
        from = to = 0;
    }
    if (to > from)
        out.insert(out.end(), raw + from, raw + to);
    // Requested C2 data is all zeros, which reports no errors. The 294 bytes hold one bit for each
    // of the 2352 main-channel bytes, and the second form is two bytes longer.
    const uint8_t c2 = (flags9 >> 1) & 3;
    if (c2 == 1)
        out.insert(out.end(), 294, 0);
    else if (c2 == 2)
        out.insert(out.end(), 296, 0);
    // Selection 2 returns the 16 bytes of BuildQ as they are, 1 spreads them over 96 raw bytes,
    // and 4 returns 96 zero bytes.
    if (sub == 2) {
        uint8_t q[16];
        BuildQ(&t, lba, q);
        out.insert(out.end(), q, q + 16);
    } else if (sub == 1 || sub == 4) {
        uint8_t pw[96] = {};
        if (sub == 1) {
            uint8_t q[16];
            BuildQ(&t, lba, q);
            // Each raw byte carries one Q bit in bit 6, highest bit first, taken from the first 12
            // bytes of q. A q[0] of 0x10 sets only pw[3] within the first eight. The pause flag
            // from q[15] is repeated in bit 7 of every byte.
            for (int i = 0; i < 96; ++i) {
                if (q[i / 8] >> (7 - i % 8) & 1)
                    pw[i] |= 0x40;
                if (q[15] & 0x80)
                    pw[i] |= 0x80;
            }
        }
        out.insert(out.end(), pw, pw + 96);
    }
}

void VirtualDrive::ReadCd(Context& c)
{
    const uint8_t expected = (c.cdb[1] >> 2) & 7;
    const uint8_t flags9 = c.cdb[9];
    const uint8_t sub = c.cdb[10] & 7;
    if (expected > 5)
        return RejectField(c, 1, "expected sector type is reserved");
    if (flags9 & 0x01)
        return RejectField(c, 9, "reserved bit set");
    if (sub == 3 || sub > 4)
        return RejectField(c, 10, "sub-channel selection is reserved");
    // Asking for sync needs a header or user data with it: 0x80 is refused, 0x90 is accepted.
    if (((flags9 >> 5) & 3) == 0 && (flags9 & 0x80) && !(flags9 & 0x10))
        return RejectField(c, 9, "sync without header or user data");
    const Disc& d = disc_;
    if (!d.IsCd())
        return c.Fail(sense::kIllegalModeForTrack);
    const uint32_t lba = Get32BE(c.cdb + 2), count = Get24BE(c.cdb + 6);
    for (uint32_t i = 0; i < count; ++i) {
        // The address is taken as signed, so FFFFFF6Ah means block -150 and pregap blocks can be
        // requested.
        const int32_t b = int32_t(lba + i);
        auto fail = [&](SenseTriple s) {
            c.Fail(s);
            c.information = uint32_t(b);
            c.informationValid = true;
        };
        auto bad = d.badBlocks.find(uint32_t(b));
        if (bad != d.badBlocks.end())
            return fail(bad->second);
        const Track* t = d.TrackAt(b);
        // Refuses blocks past the track and blocks not yet recorded. Unlike ReadBlocks, run-out
        // blocks are let through here, because BuildCdSector returns them with their block
        // indicator.
        if (!t || t->invisible || b >= t->start + int32_t(std::max(t->recorded, t->size)) ||
            (b >= t->start + int32_t(t->recorded) && b < t->End() - int32_t(t->runOut)))
            return fail(sense::kLbaOutOfRange);
        bool ok = true;
        // Expected type 0 accepts every track mode.
        switch (expected) {
        case 1: ok = t->mode == TrackMode::Audio; break;
        case 2: ok = t->mode == TrackMode::Mode1; break;
        case 3: ok = t->mode == TrackMode::Mode2; break;
        case 4: ok = t->mode == TrackMode::Mode2Xa; break;
        case 5: ok = false; break;  // no Form 2 sectors are modelled
        default: break;
        }
        if (!ok)
            return fail(sense::kIllegalModeForTrack);
        BuildCdSector(*t, b, flags9, sub, c.out);
        // A Q fault can also carry a sense. The sector is built first, so the data ends with the
        // very block that the error information names.
        auto fault = d.qFaults.find(b);
        if (fault != d.qFaults.end() && fault->second.sense != sense::kNone) {
            fail(fault->second.sense);
            c.keepData = true;  // the block went out before the error
            return;
        }
    }
    // Checked only after the loop, because the bytes per block depend on the selected parts and
    // the track mode. A read that failed has already returned.
    if (c.out.size() > c.req.dataLength)
        Violation("BEh transfer length exceeds the data buffer");
}

// Builds the body for the requested format and puts a 4-byte header in front of it. Formats that
// do not apply to the loaded medium are refused inside their case.
void VirtualDrive::ReadDiscStructure(Context& c)
{
    if (c.cdb[1] & 0x0F)
        return RejectField(c, 1, "only DVD media types are modelled");
    const uint8_t format = c.cdb[7];
    const uint8_t layer = c.cdb[6];
    c.allocation = Get16BE(c.cdb + 8);
    const Disc& d = disc_;
    if (d.IsCd())
        return c.Fail({5, 0x30, 0x02});
    const uint16_t p = d.profile;
    const bool minusR = p == profile::kDvdMinusR || p == profile::kDvdMinusRwRestricted ||
                        p == profile::kDvdMinusRwSequential || p == profile::kDvdMinusRDl ||
                        p == profile::kDvdMinusRDlJump;
    const bool plus = p == profile::kDvdPlusR || p == profile::kDvdPlusRw || p == profile::kDvdPlusRDl;
    std::vector<uint8_t>& o = c.out;
    o.assign(4, 0);
    std::vector<uint8_t> body;
    switch (format) {
    case 0x00: {
        if (layer >= d.physical.layers)
            return c.Fail(sense::kInvalidFieldInCdb);
        body.assign(2048, 0);
        const DvdPhysical& ph = d.physical;
        body[0] = uint8_t(ph.bookType << 4 | (ph.partVersion & 15));
        body[1] = uint8_t(ph.discSize << 4 | (ph.maxRate & 15));
        // The layer count is stored less one in bits 6-5, so two layers give 0x20.
        body[2] = uint8_t((ph.layers - 1) << 5 | (ph.oppositeTrackPath ? 0x10 : 0) | (ph.layerType & 15));
        body[3] = ph.density;
        Put32BE(&body[4], ph.startPsn);
        Put32BE(&body[8], ph.endPsn);
        Put32BE(&body[12], ph.endPsnLayer0);
        body[16] = ph.bca ? 0x80 : 0;
        break;
    }
    case 0x01:
        body.assign(4, 0);
        break;
    case 0x0E: {
        if (!minusR)
            return c.Fail(sense::kInvalidFieldInCdb);
        body.assign(64, 0);
        body[0] = 1;
        Put24BE(&body[3], d.prerecordedLastAddress);
        body[8] = 2;
        // Splits the manufacturer text into three 8-byte fields with identifiers 3, 4 and 5. Each
        // takes six characters after its identifier: characters 0 to 5 go to bytes 17 to 22, 6 to
        // 11 to bytes 25 to 30. Missing characters become 0.
        for (int f = 0; f < 3; ++f) {
            body[size_t(16 + 8 * f)] = uint8_t(3 + f);
            for (int i = 0; i < 6; ++i) {
                size_t k = size_t(6 * f + i);
                body[size_t(16 + 8 * f + 1 + i)] = k < d.manufacturer.size() ? uint8_t(d.manufacturer[k]) : 0;
            }
        }
        break;
    }
    case 0x11: {
        if (!plus)
            return c.Fail(sense::kInvalidFieldInCdb);
        body.assign(256, 0);
        // Laid out like format 00h but taken from the adip values, which are kept separately from
        // the physical ones. Up to eight manufacturer characters follow from byte 19.
        const DvdPhysical& ph = d.adip;
        body[0] = uint8_t(ph.bookType << 4 | (ph.partVersion & 15));
        body[1] = uint8_t(ph.discSize << 4 | (ph.maxRate & 15));
        body[2] = uint8_t((ph.layers - 1) << 5 | (ph.layerType & 15));
        body[3] = ph.density;
        Put32BE(&body[4], ph.startPsn);
        Put32BE(&body[8], ph.endPsn);
        Put32BE(&body[12], ph.endPsnLayer0);
        for (size_t i = 0; i < 8 && i < d.manufacturer.size(); ++i)
            body[19 + i] = uint8_t(d.manufacturer[i]);
        break;
    }
    case 0x1A: {
        if (d.family() != Family::HdDvd || p == profile::kHdDvdRom)
            return c.Fail(sense::kInvalidFieldInCdb);
        body.assign(2048, 0);
        body[0] = uint8_t(d.physical.bookType << 4 | (d.physical.partVersion & 15));
        Put32BE(&body[22], d.physical.startPsn);
        Put32BE(&body[26], d.physical.endPsn);
        break;
    }
    case 0x20: {
        if (p != profile::kDvdMinusRDl && p != profile::kDvdMinusRDlJump && p != profile::kDvdPlusRDl)
            return c.Fail(sense::kInvalidFieldInCdb);
        body.assign(8, 0);
        body[0] = d.layer0CapacityFixed ? 0x80 : 0;
        Put32BE(&body[4], d.layer0Capacity);
        break;
    }
    case 0xC0:
        body.assign(4, 0);
        // Bit 2 is reported only if the disc is in a cartridge; bits 0, 1 and 3 are passed on as
        // stored.
        body[0] = uint8_t((d.writeProtection & 0x0B) | (d.cartridge && (d.writeProtection & 4) ? 4 : 0));
        break;
    case 0xFF: {
        static const uint8_t kList[] = {0x00, 0x01, 0x0E, 0x11, 0x1A, 0x20, 0xC0, 0xFF};
        // The list is the same for every medium, so a listed format may still be refused for the
        // loaded one. C0h gets 0x80 in addition to 0x40, as it can be sent as well as read.
        for (uint8_t f : kList) {
            uint8_t e[4] = {f, 0x40, 0, 0};
            if (f == 0xC0)
                e[1] |= 0x80;
            body.insert(body.end(), e, e + 4);
        }
        break;
    }
    default:
        return c.Fail(sense::kInvalidFieldInCdb);
    }
    o.insert(o.end(), body.begin(), body.end());
    // For format 00h the answer is 4 + 2048 bytes and the length field holds 2050.
    Put16BE(&o[0], uint32_t(o.size() - 2));
}

// All checks come before the single assignment at the end, so a refused write-protection request
// leaves the disc as it was. Other formats are handed on once their length has been checked.
void VirtualDrive::SendDiscStructure(Context& c)
{
    const uint8_t format = c.cdb[7];
    const uint32_t length = Get16BE(c.cdb + 8);
    if (length > c.DataOutLength()) {
        Violation("BFh parameter list length exceeds the data sent");
        return c.Fail(sense::kParameterLengthError);
    }
    if (format != 0xC0)
        return SendDiscStructureRecording(c);
    if (length != 8) {
        Violation("BFh format C0h needs 8 bytes");
        return c.Fail(sense::kParameterLengthError);
    }
    // Only a drive that writes DVD-RAM takes the write-protection structure.
    if (!(config_.capsWrite & 0x20))
        return c.Fail(sense::kInvalidFieldInCdb);
    Disc& d = disc_;
    if (d.profile != profile::kDvdRam && d.profile != profile::kHdDvdRam)
        return c.Fail(sense::kIncompatibleMedium);
    const uint8_t* p = c.DataOut();
    // Data length 0006h; only SWPP and PWP are writable, everything else is reserved or read-only.
    if (Get16BE(p) != 6 || p[2] || p[3] || (p[4] & ~3) || p[5] || p[6] || p[7]) {
        Violation("BFh format C0h: data length is not 0006h or a bit outside SWPP/PWP is set");
        return c.Fail(sense::kInvalidFieldInParameters);
    }
    // Replaces the two writable bits and keeps the others: a stored 4 with 3 sent becomes 7.
    d.writeProtection = uint8_t((d.writeProtection & ~3) | (p[4] & 3));
}

void VirtualDrive::ReadFormatCapacities(Context& c)
{
    c.allocation = Get16BE(c.cdb + 7);
    const Disc& d = disc_;
    std::vector<uint8_t>& o = c.out;
    o.assign(12, 0);
    // Counts 8 bytes for the current capacity and 8 for each formattable one, so two formattable
    // entries give 24. The field is one byte wide, which leaves room for at most 31 descriptors in
    // total.
    o[3] = uint8_t(8 * (1 + d.formattable.size()));
    Put32BE(&o[4], d.current.blocks);
    o[8] = d.current.type & 3;
    Put24BE(&o[9], d.current.parameter);
    for (const FormatDescriptor& f : d.formattable) {
        uint8_t e[8];
        Put32BE(e, f.blocks);
        // The type sits in the upper six bits here, whereas the current capacity descriptor above
        // has its type in the two lowest bits.
        e[4] = uint8_t(f.type << 2);
        Put24BE(e + 5, f.parameter);
        o.insert(o.end(), e, e + 8);
    }
}

}  // namespace vdrive
