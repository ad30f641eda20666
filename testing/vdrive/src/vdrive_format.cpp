// Erasing and formatting: BLANK, FORMAT UNIT, and the disc structures a recorder sends
// (layer boundary, remapping addresses).
#include "recording.h"

#include <algorithm>

namespace vdrive {

namespace {

constexpr SenseTriple kOperationInProgress{2, 0x04, 0x07};
constexpr SenseTriple kCannotFormat{5, 0x30, 0x06};

// Leaves one invisible track 1 from address 0 over the whole capacity. The profile and the current
// capacity descriptor are left to the caller.
void MakeBlank(Disc& d, uint32_t capacity)
{
    d.blocks.Clear();
    d.tracks.clear();
    d.cdText.clear();
    d.mcn.clear();
    d.badBlocks.clear();
    d.discType = 0;
    d.discStatus = 0;
    d.lastSessionState = 0;
    Track t;
    t.invisible = true;
    t.number = 1;
    t.session = 1;
    t.start = 0;
    t.mode = d.IsCd() ? TrackMode::Mode1 : TrackMode::Dvd;
    t.style = d.IsCd() ? WriteStyle::TrackAtOnce : WriteStyle::Incremental;
    t.freeBlocks = capacity;
    d.tracks.push_back(t);
}

// One track over the whole formatted area; blocks never written read as zeros.
void MakeFormatted(Disc& d, uint32_t blocks, uint32_t recorded)
{
    d.blocks.Clear();
    d.tracks.clear();
    Track t;
    t.mode = TrackMode::Dvd;
    t.style = WriteStyle::Incremental;
    t.size = blocks;
    // Recorded blocks may be fewer than the size: DVD-RW format type 15h passes 0, and Write10
    // raises the mark as data comes in.
    t.recorded = recorded;
    d.tracks.push_back(t);
    // Type 2 is the mark of a formatted medium that Write10 looks for before a random write.
    d.current = {blocks, 2, 2048};
    d.lastSessionState = 3;
}

}  // namespace

// Both blanking types empty the disc model in the same way and differ only in how long the drive
// stays busy. The disc changes at once; only the busy answers take time.
void VirtualDrive::Blank(Context& c)
{
    Disc& d = disc_;
    // Rec() works out the capacity from the disc on its first call for a medium, so it has to run
    // before MakeBlank removes the tracks.
    Recorder& r = Rec();
    const bool immed = c.cdb[1] & 0x10;
    const uint8_t type = c.cdb[1] & 7;
    const uint16_t prof = CurrentProfile();
    const bool erasable = prof == profile::kCdRw || prof == profile::kDvdMinusRwSequential ||
                          prof == profile::kDvdMinusRwRestricted;
    if (!erasable || !CanWriteMedium())
        return c.Fail({5, 0x30, 0x05});
    if (type > 1)
        return RejectField(c, 1, "only full and minimal blanking are modelled");
    const uint64_t ms = d.IsCd() ? (type == 0 ? 480000 : 60000) : (type == 0 ? 1800000 : 90000);
    MakeBlank(d, r.capacity);
    // A restricted-overwrite DVD-RW goes back to sequential recording and needs FORMAT UNIT again
    // for random writes; the two formats offered here are ones FormatUnit accepts.
    if (!d.IsCd()) {
        d.profile = profile::kDvdMinusRwSequential;
        d.current = {r.capacity, 1, 2048};
        d.formattable = {{r.capacity, 0x10, 16}, {r.capacity, 0x15, 16}};
    }
    // An old cue sheet or disc-at-once reservation refers to tracks that are gone.
    r.haveCue = false;
    r.daoReserved = false;
    if (immed) {
        r.busy = true;
        r.busyStart = RecorderNowMs();
        r.busyMs = ms;
        r.busySense = kOperationInProgress;
    }
}

void VirtualDrive::FormatUnit(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const uint16_t prof = CurrentProfile();
    if ((c.cdb[1] & 7) != 1)
        return RejectField(c, 1, "format code must be 001b");
    if (!(c.cdb[1] & 0x10))
        return RejectField(c, 1, "FORMAT UNIT without a format list");
    // Four header bytes and one eight-byte descriptor make 12; the reads below reach byte 11.
    if (c.DataOutLength() < 12) {
        Violation("04h format list shorter than 12 bytes");
        return c.Fail(sense::kParameterLengthError);
    }
    const uint8_t* p = c.DataOut();
    auto bad = [&](const char* what) {
        Violation(std::string("04h format list: ") + what);
        c.Fail(sense::kInvalidFieldInParameters);
    };
    if (Get16BE(p + 2) != 8)
        return bad("format descriptor length is not 8");
    const bool immed = p[1] & 0x02;
    if ((p[1] & 0x02) && !(p[1] & 0x80))
        return bad("IMMED without FOV");
    const uint32_t blocks = Get32BE(p + 4);
    // The format type is the upper six bits: 98h gives type 26h.
    const uint8_t type = p[8] >> 2;
    const uint32_t param = Get24BE(p + 9);
    if (!CanWriteMedium())
        return c.Fail(kCannotFormat);
    auto busy = [&](uint64_t ms) {
        if (!immed)
            return;
        r.busy = true;
        r.busyStart = RecorderNowMs();
        r.busyMs = ms;
        r.busySense = sense::kFormatInProgress;
    };

    switch (prof) {
    case profile::kDvdMinusRwSequential:
    case profile::kDvdMinusRwRestricted: {
        if (type == 0x15 || type == 0x10) {
            // The requested count is only checked against the limit; the format then covers the
            // whole capacity.
            if (blocks > r.capacity)
                return bad("more blocks than the medium holds");
            d.profile = profile::kDvdMinusRwRestricted;
            // Type 10h counts as fully recorded and type 15h as empty, which matters when CLOSE
            // SESSION trims the track to what was recorded.
            MakeFormatted(d, r.capacity, type == 0x10 ? r.capacity : 0);
            d.discStatus = 2;
            d.cdText.clear();
            d.formattable = {{r.capacity, 0x10, 16}, {r.capacity, 0x11, 16}, {r.capacity, 0x13, 16}};
            return busy(type == 0x15 ? 30000 : 1800000);
        }
        if (type == 0x13) {
            if (prof != profile::kDvdMinusRwRestricted || d.tracks.empty())
                return bad("quick grow needs a restricted-overwrite disc");
            // Unlike the other types this keeps the data: only the size changes, so Write10
            // accepts addresses past the old end.
            d.tracks.front().size = r.capacity;  // the last session may grow to the end again
            d.current.blocks = r.capacity;
            return busy(20000);
        }
        return bad("format type not defined for DVD-RW");
    }
    case profile::kDvdPlusRw: {
        if (type != 0x26)
            return bad("format type not defined for DVD+RW");
        if (blocks > r.capacity)
            return bad("more blocks than the medium holds");
        // Parameter 1 resumes a format that CLOSE TRACK/SESSION stopped, leaving status 1, and
        // keeps the contents; 0 starts afresh and clears them.
        if (param == 1) {
            if (d.bgFormatStatus != 1)
                return bad("restart of a background format that is not stopped");
        } else if (param == 0) {
            MakeFormatted(d, r.capacity, r.capacity);
            d.formattable = {{r.capacity, 0x26, 0}};
        } else {
            return bad("type-dependent parameter of format 26h");
        }
        // The format continues in the background; the disc can be written at once.
        d.bgFormatStatus = 2;
        d.discStatus = 2;
        // BusyProgress ends this with status 3 once 20 minutes have passed. The command itself
        // keeps the drive busy for one second, and only with IMMED.
        r.bgRunning = true;
        r.bgStart = RecorderNowMs();
        r.bgMs = 1200000;
        return busy(1000);
    }
    case profile::kDvdRam:
    case profile::kHdDvdRam: {
        if (d.writeProtection & 3)
            return c.Fail(sense::kWriteProtected);
        if (type != 0x00 && type != 0x01)
            return bad("format type not defined for DVD-RAM");
        // A count of 0 asks for the full capacity, which must still fit the descriptor offered for
        // this type.
        uint32_t size = blocks ? blocks : r.capacity;
        const FormatDescriptor* f = nullptr;
        for (const FormatDescriptor& x : d.formattable)
            if (x.type == type)
                f = &x;
        if (!f || size > f->blocks)
            return bad("number of blocks not offered for this format type");
        MakeFormatted(d, size, size);
        d.discStatus = prof == profile::kDvdRam ? 3 : 2;
        // A full physical format certifies every block; DCRT skips that.
        return busy((p[1] & 0x20) ? 180000 : 900000);
    }
    default:
        return c.Fail(kCannotFormat);
    }
}

std::map<uint16_t, uint32_t> VirtualDrive::RemappingAddresses() const
{
    // Reads rec_ directly, because Rec() may create a recorder and this method is const. Without a
    // recorder the result is an empty map.
    std::lock_guard<std::mutex> g(lock_);
    return rec_ ? rec_->remap : std::map<uint16_t, uint32_t>();
}

void VirtualDrive::SendDiscStructureRecording(Context& c)
{
    Disc& d = disc_;
    Recorder& r = Rec();
    const uint8_t format = c.cdb[7];
    const uint32_t length = Get16BE(c.cdb + 8);
    const uint16_t prof = CurrentProfile();
    const uint8_t* p = c.DataOut();
    auto bad = [&](const char* what) {
        Violation(std::string("BFh: ") + what);
        c.Fail(sense::kInvalidFieldInParameters);
    };
    switch (format) {
    case 0x20: {  // layer boundary
        if (prof != profile::kDvdPlusRDl && prof != profile::kDvdMinusRDl && prof != profile::kDvdMinusRDlJump)
            return c.Fail(sense::kInvalidFieldInCdb);
        // The length field does not count its own two bytes, so a 12-byte list says 10.
        if (length != 12 || Get16BE(p) != 10)
            return bad("layer boundary list must be 12 bytes");
        if (!d.Blank() || d.layer0CapacityFixed)
            return c.Fail(sense::kCommandSequenceError);  // the boundary is fixed once recording began
        // The boundary must be a multiple of 16, at most half the capacity and at least an eighth
        // of that half. For 4173824 blocks that is 260864 to 2086912.
        const uint32_t c0 = Get32BE(p + 8);
        if (c0 == 0 || c0 % 16 || c0 > r.capacity / 2 || c0 < r.capacity / 2 / 8)
            return bad("layer 0 capacity out of range");
        d.layer0Capacity = c0;
        return;
    }
    case 0x24: {  // remapping address of a layer-jump track
        if (prof != profile::kDvdMinusRDl && prof != profile::kDvdMinusRDlJump)
            return c.Fail(sense::kInvalidFieldInCdb);
        if (length != 12 || Get16BE(p) != 10)
            return bad("remapping list must be 12 bytes");
        const uint16_t selector = uint16_t(Get16BE(p + 4));
        if (selector != 1 && selector != 2 && selector != 4)
            return bad("remapping selector");
        // A later list for the same selector replaces the earlier address.
        r.remap[selector] = Get32BE(p + 8);
        return;
    }
    default:
        Violation("BFh format is not modelled");
        return c.Fail(sense::kInvalidFieldInCdb);
    }
}

}  // namespace vdrive
