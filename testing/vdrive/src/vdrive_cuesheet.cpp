// Session at once on CD: SEND CUE SHEET, the contiguous stream from the lead-in, the CD-Text
// of the lead-in's R-W subchannel, and the session written at SYNCHRONIZE CACHE.
#include "recording.h"

#include "crc16_ccitt.h"

#include <algorithm>
#include <cstdio>

namespace vdrive {

namespace {

// One ADR 1 line of the cue sheet after decoding. Numbers and times are binary here even when the
// sheet came in BCD, so later checks compare plain integers.
struct Entry {
    uint8_t ctl, adr, tno, index, form;
    uint8_t m, s, f;
};

bool IsBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9; }

// Block bytes the host sends for a data form; 0 for forms the drive generates, -1 unknown.
int FormBytes(uint8_t form)
{
    switch (form) {
    case 0x00: return 2352;
    case 0x10: return 2048;
    case 0x20: return 2336;
    case 0x01: case 0x14: case 0x24: return 0;
    default: return -1;
    }
}
// 0 audio, 1 Mode 1, 2 Mode 2 XA.
int FormClass(uint8_t form) { return form < 0x10 ? 0 : form < 0x20 ? 1 : 2; }

}  // namespace

// Packs 24 six-bit symbols into 18 bytes, since 24 x 6 and 18 x 8 are both 144 bits. A trailing
// group of fewer than 24 symbols is ignored, so short input gives an empty list.
std::vector<uint8_t> DecodeLeadInPacks(const std::vector<uint8_t>& rw)
{
    std::vector<uint8_t> packs;
    for (size_t at = 0; at + 24 <= rw.size(); at += 24) {
        uint8_t pack[18] = {};
        for (int i = 0; i < 24; ++i) {
            const uint32_t sym = rw[at + size_t(i)] & 0x3F;
            for (int b = 0; b < 6; ++b)
                if (sym >> (5 - b) & 1) {
                    // Bits run from the most significant end across byte borders: symbol 1, bit 2
                    // is bit 8 overall and sets 0x80 in pack[1].
                    const int bit = i * 6 + b;
                    pack[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                }
        }
        // The lead-in repeats the pack list; one cycle is the disc's CD-Text.
        if (packs.size() >= 18 && std::equal(pack, pack + 18, packs.begin()))
            break;
        packs.insert(packs.end(), pack, pack + 18);
    }
    return packs;
}

// Parses and checks the whole sheet into a local plan and copies it to the recorder only at the
// end, so a rejected sheet leaves an earlier accepted one in force. WriteSessionAtOnce then
// follows the plan's regions, and FinishSessionAtOnce turns its tracks into disc tracks.
void VirtualDrive::SendCueSheet(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const uint32_t length = Get24BE(c.cdb + 6);
    // The parser indexes the data by the CDB's length, so that length must not go past what was
    // sent.
    if (length > c.DataOutLength()) {
        Violation("5Dh cue sheet size exceeds the data sent");
        return c.Fail(sense::kParameterLengthError);
    }
    if (!d.IsCd() || !CanWriteMedium())
        return c.Fail({5, 0x30, 0x05});
    if ((page05_[2] & 0x0F) != 2)
        return c.Fail(sense::kCommandSequenceError);  // the page does not select session at once
    // The session must still be empty: the track before the invisible one may not belong to the
    // same session, because the sheet describes a session from its lead-in on.
    const Track* inv = d.InvisibleTrack();
    if (!inv || d.discStatus == 2 || (d.tracks.size() > 1 && d.tracks[d.tracks.size() - 2].session == inv->session))
        return c.Fail(sense::kCommandSequenceError);
    auto bad = [&](const std::string& what) {
        Violation("5Dh cue sheet: " + what);
        c.Fail(sense::kInvalidFieldInParameters);
    };
    if (length == 0 || length % 8)
        return bad("size is not a multiple of 8");
    const uint8_t* p = c.DataOut();
    const size_t n = length / 8;

    // Times are binary; a sheet whose times only make sense as BCD is read as BCD.
    auto timesValid = [&](bool bcd) {
        // Tries one reading of the sheet: fields in range and times that do not go backwards.
        // Equal times pass here; the strict order of track entries is checked later, against
        // prevAt.
        int32_t prev = INT32_MIN;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = p + 8 * i;
            if ((e[0] & 15) != 1)
                continue;
            uint8_t m = e[5], s = e[6], f = e[7];
            if (bcd) {
                if (!IsBcd(m) || !IsBcd(s) || !IsBcd(f))
                    return false;
                m = uint8_t(FromBcd(m)), s = uint8_t(FromBcd(s)), f = uint8_t(FromBcd(f));
            }
            if (s >= 60 || f >= 75 || m > 99)
                return false;
            const int32_t v = (m * 60 + s) * 75 + f;
            if (i > 0 && v < prev)
                return false;
            prev = v;
        }
        return true;
    };
    // Binary wins when both readings work. A frame byte of 0x74 is 116 in binary, which is out of
    // range, but 74 in BCD, so it turns the sheet to BCD if all other times agree.
    const bool bcd = !timesValid(false) && timesValid(true);
    // 0xAA marks the lead-out and is not a BCD number, so it passes through unchanged.
    auto num = [&](uint8_t v) { return bcd && v != 0xAA ? uint8_t(FromBcd(v)) : v; };

    CuePlan plan;
    std::vector<Entry> entries;
    std::map<uint8_t, std::string> isrcs;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = p + 8 * i;
        const uint8_t adr = e[0] & 15;
        if (adr == 2 || adr == 3) {
            // Two entries each. MCN: N1-N7 in bytes 1-7, then N8-N13 in bytes 1-6. ISRC: the
            // track number in byte 1 of both, I1-I6 in bytes 2-7, then I7-I12 in bytes 2-7.
            if (i + 1 >= n || (p[8 * (i + 1)] & 15) != adr)
                return bad("MCN or ISRC entry without its second half");
            const uint8_t* second = p + 8 * (i + 1);
            if (adr == 2) {
                std::string text(reinterpret_cast<const char*>(e + 1), 7);
                text.append(reinterpret_cast<const char*>(second + 1), 6);
                plan.mcn = text;
            } else {
                if (second[1] != e[1])
                    return bad("ISRC halves name different tracks");
                std::string text(reinterpret_cast<const char*>(e + 2), 6);
                text.append(reinterpret_cast<const char*>(second + 2), 6);
                isrcs[num(e[1])] = text;
            }
            ++i;
            continue;
        }
        if (adr != 1)
            return bad("ADR other than 1, 2 or 3");
        Entry x{uint8_t(e[0] >> 4), adr, num(e[1]), num(e[2]), e[3], e[5], e[6], e[7]};
        if (bcd) {
            x.m = uint8_t(FromBcd(x.m));
            x.s = uint8_t(FromBcd(x.s));
            x.f = uint8_t(FromBcd(x.f));
        }
        entries.push_back(x);
    }
    if (entries.size() < 3)
        return bad("needs a lead-in, a track and the lead-out");

    // Lead-in.
    const Entry& li = entries.front();
    if (li.tno != 0 || li.index != 0)
        return bad("first entry is not the lead-in");
    const uint8_t liForm = li.form & 0x3F;
    if (liForm != 0x01 && liForm != 0x14 && liForm != 0x24)
        return bad("lead-in data form");
    // Bit 40h asks for sub-channel data from the host and is accepted only with form 01h: 41h
    // passes, 54h fails.
    if ((li.form & 0x80) || ((li.form & 0x40) && liForm != 0x01))
        return bad("lead-in sub-channel form");
    plan.cdText = li.form & 0x40;
    // Lead-out.
    const Entry& lo = entries.back();
    if (lo.tno != 0xAA || lo.index != 1 || FormBytes(lo.form) != 0)
        return bad("last entry is not the lead-out");
    plan.leadOut = MsfToLba(lo.m, lo.s, lo.f);

    // For an invisible track at 0 this gives -150, the address the first track entry must then
    // have.
    const int32_t sessionStart = inv->start - 150;
    const int32_t leadInStart = inv->session == 1 ? d.atipLeadIn : sessionStart - 4500;
    // Track -1 marks the lead-in. Its block size is 96 bytes, four groups of 24 symbols, when the
    // host sends CD-Text, and 0 when the drive makes the lead-in itself.
    plan.regions.push_back({leadInStart, sessionStart, plan.cdText ? 96u : 0u, -1});
    uint16_t expectNo = inv->number;
    int lastIndex = -1;
    // One below the start, so the first entry passes the strict order check exactly at
    // sessionStart.
    int32_t prevAt = sessionStart - 1;
    for (size_t i = 1; i + 1 < entries.size(); ++i) {
        const Entry& e = entries[i];
        const int32_t at = MsfToLba(e.m, e.s, e.f);
        const int bytes = FormBytes(e.form);
        if (bytes < 0)
            return bad("data form");
        if (bool(e.ctl & 4) != (FormClass(e.form) != 0))
            return bad("CTL does not match the data form");
        if (at <= prevAt)
            return bad("addresses do not increase");
        if (plan.tracks.empty() || plan.tracks.back().number != e.tno) {
            if (e.tno != expectNo)
                return bad("track numbers are not consecutive");
            if (e.index > 1)
                return bad("track starts with an index above 1");
            if (plan.tracks.empty() && at != sessionStart)
                return bad("first track does not start at the session's pregap");
            if (!plan.tracks.empty() && plan.tracks.back().index1 == INT32_MIN)
                return bad("track without index 1");
            CueTrack t;
            t.number = e.tno;
            t.control = e.ctl;
            t.mode = FormClass(e.form) == 0 ? TrackMode::Audio : FormClass(e.form) == 1 ? TrackMode::Mode1 : TrackMode::Mode2Xa;
            t.index0 = at;
            t.index1 = INT32_MIN;
            plan.tracks.push_back(t);
            ++expectNo;
            lastIndex = -1;
        }
        CueTrack& t = plan.tracks.back();
        if (int(e.index) <= lastIndex)
            return bad("indexes do not increase");
        if (e.ctl != t.control)
            return bad("CTL changes within a track");
        const TrackMode cls = FormClass(e.form) == 0 ? TrackMode::Audio : FormClass(e.form) == 1 ? TrackMode::Mode1 : TrackMode::Mode2Xa;
        if (cls != t.mode)
            return bad("data form changes the track's mode");
        if (e.index == 1) {
            if (bytes == 0)
                return bad("index 1 with data the drive generates");
            t.index1 = at;
        }
        lastIndex = e.index;
        // Regions are half-open and leave no gap: each is added with end 0 and closed by the start
        // of the following entry, the last one by the lead-out.
        if (!plan.regions.empty())
            plan.regions.back().end = at;
        plan.regions.push_back({at, 0, uint32_t(bytes), int(plan.tracks.size() - 1)});
        prevAt = at;
    }
    if (plan.tracks.empty() || plan.tracks.back().index1 == INT32_MIN)
        return bad("track without index 1");
    if (plan.leadOut <= prevAt)
        return bad("lead-out before the last track");
    plan.regions.back().end = plan.leadOut;
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        const int32_t end = i + 1 < plan.tracks.size() ? plan.tracks[i + 1].index0 : plan.leadOut;
        // At 75 blocks a second, 300 blocks are 4 seconds. The next track's pregap does not count
        // towards them.
        if (end - plan.tracks[i].index1 < 300)
            return bad("track shorter than 4 seconds");
    }
    if (plan.leadOut > d.atipLeadOut)
        return bad("session runs past the disc's capacity");
    for (CueTrack& t : plan.tracks)
        if (isrcs.count(uint8_t(t.number)))
            t.isrc = isrcs[uint8_t(t.number)];
    // The host's stream begins at the first region it has to supply. With CD-Text that is the
    // lead-in; with a drive-made lead-in and a drive-made pregap from -150 to 0 it is address 0.
    plan.next = INT32_MAX;
    for (const CueRegion& g : plan.regions)
        if (g.blockSize) {
            plan.next = g.start;
            break;
        }
    r.cue = plan;
    r.haveCue = true;
}

// Takes the stream strictly in order. All checks come before the first block is stored, so a
// refused write changes nothing and plan.next stays where it was.
void VirtualDrive::WriteSessionAtOnce(Context& c, uint32_t lba32, uint32_t count)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    if (!r.haveCue)
        return c.Fail(sense::kCommandSequenceError);  // session at once without a cue sheet
    CuePlan& plan = r.cue;
    // Addresses before 0 arrive in two's complement: FFFFFF6Ah is -150.
    const int32_t lba = int32_t(lba32);
    if (lba != plan.next)
        return c.Fail({5, 0x21, 0x02});
    auto regionAt = [&](int32_t a) -> const CueRegion* {
        for (const CueRegion& g : plan.regions)
            if (a >= g.start && a < g.end)
                return &g;
        return nullptr;
    };
    const CueRegion* first = regionAt(lba);
    if (!first)
        return c.Fail({5, 0x21, 0x02});
    const uint32_t bs = first->blockSize;
    // A write may run across regions if they share a block size. The sizes 2352, 2048 and 2336
    // each belong to one mode and 96 only to the lead-in, so the first region can speak for the
    // whole write below.
    for (uint32_t i = 0; i < count; ++i) {
        const CueRegion* g = regionAt(lba + int32_t(i));
        if (!g || g->blockSize != bs)
            return c.Fail({5, 0x21, 0x02});  // a write crosses into another data form
    }
    if (c.DataOutLength() != uint64_t(count) * bs) {
        Violation("2Ah transfer length does not match the cue sheet's data form");
        return RejectField(c, 7, "transfer length");
    }
    const uint8_t* data = c.DataOut();
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t a = lba + int32_t(i);
        const uint8_t* b = data + size_t(i) * bs;
        // Lead-in symbols are collected raw for DecodeLeadInPacks. Pregap blocks before address 0
        // are accepted but not stored, since blocks are kept under unsigned addresses.
        if (first->track < 0)
            plan.leadInRw.insert(plan.leadInRw.end(), b, b + bs);
        else if (a >= 0 && plan.tracks[size_t(first->track)].mode == TrackMode::Mode2Xa)
            d.blocks.Put(uint32_t(a), b + 8, 2048);  // after the sub-header: Form 1 user data
        else if (a >= 0)
            d.blocks.Put(uint32_t(a), b, bs);
    }
    plan.next = lba + int32_t(count);
    // Moves past regions the drive fills itself, so the next write is expected after them. At the
    // lead-out regionAt finds nothing and the loop ends.
    for (const CueRegion* g = regionAt(plan.next); g && g->blockSize == 0; g = regionAt(plan.next))
        plan.next = g->end;
}

// Replaces the invisible track with the sheet's tracks. On failure the sense data is already set,
// and SynchronizeCache just returns.
bool VirtualDrive::FinishSessionAtOnce(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    CuePlan& plan = r.cue;
    if (plan.next < plan.leadOut || !d.InvisibleTrack()) {
        Violation("35h before the cue sheet's stream was complete");
        c.Fail(sense::kCommandSequenceError);
        return false;
    }
    Track inv = d.tracks.back();
    d.tracks.pop_back();
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        const CueTrack& ct = plan.tracks[i];
        const int32_t end = i + 1 < plan.tracks.size() ? plan.tracks[i + 1].index0 : plan.leadOut;
        Track t;
        t.number = ct.number;
        t.session = inv.session;
        t.mode = ct.mode;
        t.control = ct.control;
        t.style = WriteStyle::DiscAtOnce;
        t.start = ct.index1;
        // With index 0 at 10000, index 1 at 10150 and the next track's first entry at 20000, the
        // pregap is 150 and the size 9850.
        t.pregap = uint32_t(ct.index1 - ct.index0);
        t.size = uint32_t(end - ct.index1);
        t.recorded = t.size;
        t.isrc = ct.isrc;
        if (t.mode == TrackMode::Mode2Xa)
            d.discType = 0x20;
        d.tracks.push_back(t);
    }
    if (!plan.mcn.empty())
        d.mcn = plan.mcn;
    if (plan.cdText)
        d.cdText = DecodeLeadInPacks(plan.leadInRw);
    d.lastSessionState = 3;
    // The same gaps as in CloseTrackSession. Their last 4650 blocks are the 4500-block lead-in and
    // 150-block pregap that SendCueSheet reckons with for a later session.
    const int32_t next = plan.leadOut + (inv.session == 1 ? 11400 : 6900);
    // A next session opens only if the write parameters ask for multi-session and there is room
    // before the lead-out limit; otherwise the disc is complete.
    if ((page05_[3] >> 6) == 3 && next < d.atipLeadOut) {
        Track n = inv;
        n.number = uint16_t(plan.tracks.back().number + 1);
        n.session = uint16_t(inv.session + 1);
        n.start = next;
        n.freeBlocks = uint32_t(d.atipLeadOut - next);
        d.tracks.push_back(n);
        d.discStatus = 1;
        d.lastSessionState = 0;
    } else {
        d.discStatus = 2;
    }
    // A sheet serves one session; the next needs its own.
    r.haveCue = false;
    return true;
}

}  // namespace vdrive
