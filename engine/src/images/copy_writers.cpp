/*
 * Copies a disc described by a DiscModel onto a blank or overwritable target, taking track data
 * from an image file or a source drive. DispatchDiscCopy checks the target, picks a writer family
 * and, for CDs, has PlanCdCopy turn the model into exact read and write ranges before any writing
 * starts. The job then runs CopyBody, which owns the transfer buffer and session context and hands
 * over to WriteCd or WriteSessions. Both follow one order: start the session, then start, feed and
 * finish each track, then close the session. For multi-session copies to overwritable targets,
 * BuildRowArea composes the disc's first blocks, which the last close receives.
 */
#include "images/copy_writers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "drive/track_info.h"
#include "filesystems/fs_reader.h"
#include "filesystems/udf_structures.h"
#include "images/copyability.h"
#include "images/disc_track_reader.h"
#include "images/image_track_reader.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"
#include "recording/write_parameters.h"

namespace orv {
namespace {

// Reaches from block 0 through the UDF anchor at block 256 and the 15 blocks after it: 256 + 16 =
// 272.
constexpr uint32_t kRowBlocks = 272;
constexpr uint32_t kBlock = 2048;

struct CopyJob {
    HDRIVE target;
    CopySource source;
    const DiscModel* model;
    uint32_t writeMode;
    uint32_t copyMethod;
    uint32_t closeMethod;
    uint16_t family;
    uint16_t targetProfile;
    // Filled for family 0x09 only and null otherwise. It is shared because the job's lambda holds
    // its own copy of this struct.
    std::shared_ptr<std::vector<CdCopySession>> cd;
};

bool FromDrive(const CopySource& source) { return source.drive != nullptr; }

bool ReadFileAt(HANDLE file, uint64_t offset, uint8_t* out, uint32_t bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    // ReadFile may deliver less than was asked, so the loop goes on until the count is used up. A
    // successful read of 0 bytes means end of file and counts as failure, so a truncated image
    // never passes as complete.
    while (bytes) {
        DWORD got = 0;
        if (!::ReadFile(file, out, bytes, &got, nullptr) || got == 0) return false;
        out += got;
        bytes -= got;
    }
    return true;
}

// `count` blocks of a track's 2048-byte data from block `first` of the track.
bool ReadTrackBlocks(const CopySource& source, const ImageTrackRecord& t, uint32_t first, uint32_t count, uint8_t* out)
{
    // The sum is widened to 64 bits so that a large `first` cannot wrap past the length check. The
    // byte count below is a 32-bit product, which fits because BuildRowArea asks for at most 272
    // blocks at a time.
    if (t.sectorSize != kBlock || uint64_t(first) + count > t.length) return false;
    if (FromDrive(source)) return ReadBlocksChunked(source.drive, t.start + first, out, count * kBlock, kBlock) == ORV_OK;
    return ReadFileAt(source.file, t.dataOffset + uint64_t(first) * kBlock, out, count * kBlock);
}

// The five-character identifier sits at byte 1, after the structure type byte, hence the
// comparison at `block + 1`.
bool IsVolumeStructure(const uint8_t* block)
{
    static const char* const kIds[] = {"CD001", "BEA01", "BOOT2", "CDW02", "NSR02", "NSR03", "TEA01"};
    for (const char* id : kIds)
        if (std::memcmp(block + 1, id, 5) == 0) return true;
    return false;
}

// The track reader: from the source drive at the record's own addresses, or from the image.
uint32_t PutRange(const CopyJob& job, SessionContext* c, const DiscTrackRange& range, uint64_t dataOffset,
                  uint32_t sectorSize, uint8_t* transfer)
{
    // A drive is read by the addresses in `range`. An image ignores `range.start` and relies on
    // `dataOffset`, so callers that move the start must move the offset with it.
    if (FromDrive(job.source)) return PutTrackFromDrive(job.source.drive, job.source.profile, range, c->ring, transfer, c->blockSize);
    return PutTrackFromFile(job.source.file, dataOffset, range.length, range.type, sectorSize, c->ring, transfer,
                            c->blockSize);
}

uint32_t PutRecord(const CopyJob& job, SessionContext* c, const ImageTrackRecord& t, uint8_t* transfer)
{
    return PutRange(job, c, RangeOfRecord(t), t.dataOffset, t.sectorSize, transfer);
}

// Frees a cue sheet however the session ends.
struct CueSheet {
    uint8_t* bytes = nullptr;
    uint32_t count = 0;
    ~CueSheet() { FreeCueSheet(bytes); }
};

// Follows the plan from PlanCdCopy session by session. A failing step returns at once, so a
// session with a failed track is never finished and no later session is started.
uint32_t WriteCd(const CopyJob& job, SessionContext* c, ProgressObject* progress, uint8_t* transfer)
{
    const DiscModel& m = *job.model;
    const uint8_t* packs = m.cdTextPacks.empty() ? nullptr : m.cdTextPacks.data();
    // Takes the smaller of the declared size and the bytes really held, then counts whole 18-byte
    // packs: 40 bytes give 2 packs and the remaining 4 are dropped.
    const uint32_t packCount = static_cast<uint32_t>(std::min<size_t>(m.cdText.size, m.cdTextPacks.size()) / 18);
    uint32_t r = ORV_OK;
    for (const CdCopySession& s : *job.cd) {
        CueSheet cue;
        // PlanCdCopy fills the cue list for disc-at-once only. In the other modes the session
        // starts with a null sheet and a count of 0.
        if (!s.cue.empty()) {
            cue.bytes = BuildCopyCueSheet(s.cue.data(), uint32_t(s.cue.size()), s.cdText, &cue.count, s.session);
            if (!cue.bytes) return ORV_ERR_OUT_OF_MEMORY;
        }
        // The plan adds a session and its first track in the same pass, so front() has an element
        // here.
        const ImageTrackRecord& head = m.first[s.tracks.front().record];
        r = StartCdSession(c, head.type, cue.bytes, cue.count, packCount ? packs : nullptr, packCount, progress);
        for (size_t k = 0; k < s.tracks.size() && r == ORV_OK; ++k) {
            const CdCopyTrack& t = s.tracks[k];
            const ImageTrackRecord& rec = m.first[t.record];
            r = StartCdTrack(c, t.writeStart, t.writeLength, t.pregap, rec.type, progress);
            if (r != ORV_OK) break;
            // The record supplies the fields that the plan does not set. Start, length and pregap
            // end are then replaced, because the planned range may begin in the gap before the
            // track or stop short of the record's end.
            DiscTrackRange range = RangeOfRecord(rec);
            range.start = t.readStart;
            range.length = t.readLength;
            range.pregapEnd = t.readablePregapEnd;
            // A disc-at-once copy reads a track-at-once source's tracks whole, run-out included:
            // those blocks come as zeros, as they do in an image of the disc.
            if (FromDrive(job.source))
                range.readableEnd = TaoReadableEnd(job.source.drive, rec.number, rec.type, rec.start, rec.length);
            r = PutRange(job, c, range, t.dataOffset, rec.sectorSize, transfer);
            if (r == ORV_OK) r = FinishCdTrack(c, progress);
        }
        if (r != ORV_OK) return r;
        r = FinishCdSession(c, progress);
        if (r != ORV_OK) return r;
    }
    return r;
}

// The session numbers of the first list, in order, each once.
std::vector<uint16_t> Sessions(const DiscModel& m)
{
    std::vector<uint16_t> out;
    // Only the last number collected is compared, so the records of one session must stand next to
    // each other in the list.
    for (const ImageTrackRecord& t : m.first)
        if (out.empty() || out.back() != t.session) out.push_back(t.session);
    return out;
}

// Writes the families other than CD, one pass per session: prepare or start, write the tracks,
// close. The family selects the call at each stage, so a new family needs a case in the track
// start switch, or it ends there as unsupported, and must be checked against the defaults of the
// finish and close switches.
uint32_t WriteSessions(const CopyJob& job, SessionContext* c, ProgressObject* progress, uint8_t* transfer)
{
    const DiscModel& m = *job.model;
    const std::vector<uint16_t> sessions = Sessions(m);
    uint32_t closeMethod = job.closeMethod;
    // On family 0x2B, close method 4 is kept only if the first track has at least 0x40000 blocks
    // (262144, or 512 MiB). The change is made before the loop because the track start and the
    // session close must see the same method.
    if (job.family == 0x2B && closeMethod == 4 && m.first[0].length < 0x40000) closeMethod = 2;
    uint32_t r = ORV_OK;
    for (size_t s = 0; s < sessions.size() && r == ORV_OK; ++s) {
        const bool lastSession = s + 1 == sessions.size();
        std::vector<const ImageTrackRecord*> records;
        for (const ImageTrackRecord& t : m.first)
            if (t.session == sessions[s]) records.push_back(&t);
        const bool overwrite = job.family == 0x13 || job.family == 0x1A;
        if (overwrite) {
            // Overwritable media are prepared once for the whole session, so the track lengths are
            // added up first. The 64-bit sum exposes a total that the 32-bit parameter could not
            // hold.
            uint64_t sum = 0;
            for (const ImageTrackRecord* t : records) sum += t->length;
            if (sum > 0xFFFFFFFFull) return ORV_ERR_BAD_FORMAT;
            r = job.family == 0x13 ? PrepareRestrictedOverwrite(c, records[0]->start, uint32_t(sum), progress)
                                   : PrepareDvdPlusRw(c, records[0]->start, uint32_t(sum), progress);
        } else {
            r = StartDvdSession(c, progress);
        }
        for (size_t i = 0; i < records.size() && r == ORV_OK; ++i) {
            const ImageTrackRecord& t = *records[i];
            // Carries state from StartDvdMinusRDlTrack to FinishDvdMinusRDlTrack, so it has to
            // outlive the writing of the track between them.
            LayerJumpRecord jump;
            switch (job.family) {
            case 0x11:
                r = StartDvdMinusRTrack(c, t.start, t.length, t.trackSize, progress);
                // With a 0x14 target and a 0x11 source, any failure to start the track is reported
                // as a need for a full erase, in place of the code the call returned.
                if (r != ORV_OK && job.targetProfile == 0x14 && m.header.profile == 0x11) r = ORV_ERR_NEEDS_FULL_ERASE;
                break;
            case 0x51: r = StartHdDvdRTrack(c, t.start, t.length, t.trackSize, progress); break;
            case 0x1B: r = StartDvdPlusRTrack(c, t.start, t.length, progress); break;
            case 0x2B: r = StartDvdPlusRDlTrack(c, t.start, t.length, closeMethod, progress); break;
            case 0x15: case 0x16: r = StartDvdMinusRDlTrack(c, t.start, t.length, t.trackSize, &jump, progress); break;
            case 0x58: r = StartHdDvdRDlTrack(c, t.start, t.length, progress); break;
            case 0x13: r = StartRestrictedOverwriteTrack(c, t.start, t.length, progress); break;
            case 0x1A: r = StartDvdPlusRwTrack(c, t.start, t.length, progress); break;
            default: r = ORV_ERR_MEDIA_UNSUPPORTED; break;
            }
            if (r == ORV_OK) r = PutRecord(job, c, t, transfer);
            if (r != ORV_OK) break;
            switch (job.family) {
            case 0x11: case 0x51:
                // A record with flag bit 0 set only has the drive's cache flushed; the finish call
                // is left out for it.
                r = (t.flags & 1) ? SynchronizeCacheAndWait(c->drive, progress) : FinishDvdTrack(c, progress);
                break;
            case 0x1B: case 0x2B: r = FinishDvdPlusTrack(c, progress); break;
            case 0x15: case 0x16: r = FinishDvdMinusRDlTrack(c, &jump, progress); break;
            case 0x58: r = FinishDvdTrack(c, progress); break;
            // Only 0x13 and 0x1A get here, since an unknown family has already failed in the
            // switch above.
            default: r = FlushOverwriteTrack(c, progress); break;
            }
        }
        if (r != ORV_OK) break;
        // An incomplete last session in the source stays open on the target too, but only families
        // 0x11 and 0x51 look at this. Earlier sessions are closed in any case, as the next one has
        // to follow them.
        const bool leaveOpen = lastSession && (m.header.flags & kImageIncompleteSession);
        switch (job.family) {
        case 0x11: if (!leaveOpen) r = CloseDvdMinusRSession(c, progress); break;
        case 0x51: if (!leaveOpen) r = CloseHdDvdRSession(c, progress); break;
        case 0x1B: r = CloseDvdPlusRSession(c, progress); break;
        case 0x2B: {
            const ImageTrackRecord& last = m.first.back();
            // The end of the disc's last record decides, not that of the current session. With
            // method 4, an end at or below 0x3BB000 (3911680) takes the padded close; beyond it
            // the normal close is used, with `writeType` set to 2 first if this is the last
            // session.
            if (closeMethod == 4 && uint64_t(last.start) + last.length <= 0x3BB000) {
                r = CloseDvdPlusRDlSessionPadded(c, progress);
            } else {
                if (closeMethod == 4 && lastSession) c->writeType = 2;
                r = CloseDvdPlusRDlSession(c, progress);
            }
            break;
        }
        case 0x15: case 0x16: r = CloseDvdMinusRDlSession(c, progress); break;
        case 0x58: r = CloseHdDvdRDlSession(c, progress); break;
        default: {
            std::vector<uint8_t> area;
            bool present = false;
            // Method 3 stands for the table values 4 and 6. The area is built only now, after all
            // tracks are written, and `area` must stay alive until the close returns because `row`
            // points into it.
            if (lastSession && job.copyMethod == 3) {
                // A ROW area that cannot be read would leave the last session invisible.
                try {
                    if (!BuildRowArea(m, job.source, &area, &present)) return ORV_ERR_READ_FILE;
                } catch (const std::bad_alloc&) {
                    return ORV_ERR_OUT_OF_MEMORY;
                }
            }
            const RowRecord row = {area.data(), kRowBlocks, static_cast<uint32_t>(area.size())};
            r = CloseOverwriteSession(c, present ? &row : nullptr, progress);
            break;
        }
        }
    }
    return r;
}

uint32_t CopyBody(const CopyJob& job, ProgressObject* progress)
{
    HoldDrive(DRV_GetDriveNumber(job.target));
    if (FromDrive(job.source)) HoldDrive(DRV_GetDriveNumber(job.source.drive));
    // Allocated before the context exists, so a failure here leaves nothing to destroy.
    std::unique_ptr<uint8_t[]> transfer(new (std::nothrow) uint8_t[kCopyTransferBytes]);
    if (!transfer) return ORV_ERR_OUT_OF_MEMORY;
    const ImageTrackRecord& last = job.model->first.back();
    SessionContext* c = CreateSessionContextWithProgress(job.target, last.session, last.number, job.writeMode, progress);
    if (!c) return ORV_ERR_OUT_OF_MEMORY;
    uint32_t r;
    // The writers allocate vectors. Catching bad_alloc here keeps DestroySessionContext on the
    // path of every outcome once the context exists.
    try {
        r = job.family == 0x09 ? WriteCd(job, c, progress, transfer.get()) : WriteSessions(job, c, progress, transfer.get());
    } catch (const std::bad_alloc&) {
        r = ORV_ERR_OUT_OF_MEMORY;
    }
    DestroySessionContext(c);
    return r;
}

}  // namespace

// Layers two sessions into one area: the last session's opening blocks form the base, then ranges
// that must come from the first session are read over them. The order matters, since later reads
// overwrite earlier ones. With a single session it succeeds with an empty area and `*present`
// false.
bool BuildRowArea(const DiscModel& m, const CopySource& source, std::vector<uint8_t>* area, bool* present)
{
    *present = false;
    area->clear();
    const std::vector<uint16_t> sessions = Sessions(m);
    if (sessions.size() < 2) return true;
    const ImageTrackRecord* last = nullptr;
    for (const ImageTrackRecord& t : m.first)
        if (t.session == sessions.back()) {
            last = &t;
            break;
        }
    const ImageTrackRecord& first = m.first[0];
    if (!last) return false;
    area->assign(size_t(kRowBlocks) * kBlock, 0);
    uint8_t* a = area->data();
    // Blocks [from, to) of a record, as far as it has them; the rest stays as it is.
    auto take = [&](const ImageTrackRecord& t, uint32_t from, uint32_t to) {
        to = std::min(to, t.length);
        return from >= to || ReadTrackBlocks(source, t, from, to - from, a + size_t(from) * kBlock);
    };
    // A last session shorter than the area leaves the first session's blocks after its end.
    const uint32_t fromLast = std::min(kRowBlocks, last->length);
    if (!take(*last, 0, fromLast) || !take(first, fromLast, kRowBlocks)) return false;
    // Counts the unbroken run of volume structures from block 16, at most up to block 31. If
    // blocks 16 to 18 match, i is 3 and blocks 19 to 31 are taken back from the first session.
    uint32_t i = 0;
    while (i < 16 && IsVolumeStructure(a + size_t(16 + i) * kBlock)) ++i;
    if (i < 16 && !take(first, 16 + i, 32)) return false;
    uint8_t* anchor = a + size_t(256) * kBlock;
    // Beyond `fromLast` the area already holds the first session's blocks. Without the length
    // test, its anchor could be taken for the last session's.
    const bool valid = fromLast > 256 && UdfTagValid(anchor, kBlock, kUdfTagAvdp);
    // These fields must be saved before the memset below clears the anchor. They are used only if
    // the anchor was valid.
    const uint32_t mainLength = GetLe32(anchor + 16), mainLocation = GetLe32(anchor + 20);
    const uint32_t reserveLength = GetLe32(anchor + 24), reserveLocation = GetLe32(anchor + 28);
    const UdfRevision revision = GetLe16(anchor + 2) == 3 ? UdfRevision::v250 : UdfRevision::v102;
    std::memset(anchor, 0, size_t(16) * kBlock);
    if (!take(first, 256, kRowBlocks)) return false;
    if (valid) {
        WriteUdfAvdp(anchor, 256, revision, mainLocation, reserveLocation);
        // The extent lengths are patched in after the anchor is written, so the tag has to be made
        // again to cover them. Its 496 bytes are the 512-byte descriptor less the 16-byte tag, and
        // 256 is the block where the anchor now lies.
        PutLe32(anchor + 16, mainLength);
        PutLe32(anchor + 24, reserveLength);
        MakeUdfTag(anchor, kUdfTagAvdp, revision, 496, 256);
    }
    *present = true;
    return true;
}

// Walks the two parallel record lists once, grouping tracks by session. Disc-at-once reads exactly
// the blocks it writes, gaps included; the other modes read each track from its own start and
// leave out the blocks between tracks. On failure the plan may be partly filled and must not be
// used.
uint32_t PlanCdCopy(const DiscModel& m, uint32_t writeMode, bool driveSource, std::vector<CdCopySession>* plan)
{
    plan->clear();
    const uint32_t bad = driveSource ? ORV_ERR_MEDIA_UNSUPPORTED : ORV_ERR_BAD_FORMAT;
    const size_t n = m.first.size();
    if (n == 0 || m.second.size() != n) return bad;
    const bool tao = writeMode != ORV_WRITE_DAO;
    // Track at once starts the copy at address 0: the target is written at the lowered
    // addresses, the source still read at its own.
    const uint32_t base = tao ? m.first[0].start : 0;
    for (size_t i = 0; i < n; ++i) {
        const ImageTrackRecord& f = m.first[i];
        const ImageTrackRecord& e = m.second[i];
        // Both lists must agree on each start. The check against `base` keeps the lowered target
        // address from going negative.
        if (e.start != f.start || e.length > f.length || f.start < base) return bad;
        if (i > 0 && (f.session < m.first[i - 1].session || f.start < m.first[i - 1].start)) return bad;
        if (plan->empty() || plan->back().session != f.session) {
            plan->emplace_back();
            plan->back().session = f.session;
        }
        CdCopySession& s = plan->back();
        const bool firstOfSession = s.tracks.empty();
        const bool last = i + 1 == n;
        const bool lastOfSession = last || m.first[i + 1].session != f.session;
        CdCopyTrack t{};
        t.record = i;
        // Address 0 lies 150 blocks into the program area, so a first track starting at 32 needs
        // 182 blocks before it. Later sessions open with 150, and other tracks carry their gap in
        // the write range.
        t.pregap = i == 0 ? 150 + f.start : firstOfSession ? 150 : 0;
        // Signed arithmetic: every length below comes from the model and is checked before use.
        int64_t writeStart = e.start, writeLength = e.length;
        int64_t readStart = f.start, readLength = 0;
        uint64_t offset = f.dataOffset;
        uint32_t pregapEnd = 0;
        if (!firstOfSession) {
            // The gap before the track is written with it, from the image data before the track.
            const ImageTrackRecord& p = m.second[i - 1];
            const int64_t end = int64_t(p.start) + p.length;
            // If the previous track ends at 9850 and this one starts at 10000, the gap is 150:
            // writing starts at 9850 and, with 2352-byte sectors, the image offset moves back
            // 352800 bytes.
            const int64_t gap = int64_t(f.start) - end;
            if (gap < 0 || gap > m.first[i - 1].length) return bad;
            writeStart = end;
            writeLength = int64_t(e.length) + gap;
            if (!driveSource) {
                if (uint64_t(gap) * f.sectorSize > offset) return bad;
                offset -= uint64_t(gap) * f.sectorSize;
            }
            if (gap > 0) pregapEnd = f.start;
        }
        if (tao) {
            if (last) {
                readLength = int64_t(f.length) - 2;
            } else {
                const ImageTrackRecord& next = m.first[i + 1];
                // Between tracks, 152 is a 150-block pregap plus 2 run-out blocks: starts of 0 and
                // 10152 leave 10000 to read. At a session's end 6902 is taken off, and 4500 more
                // after session 1, whose lead-out is longer.
                readLength = int64_t(next.start) - f.start - (lastOfSession ? 6902 : 152);
                if (lastOfSession && f.session == 1) readLength -= 4500;
            }
            // Undoes the gap handling above, since the gap is not copied in this mode.
            readStart = f.start;
            offset = f.dataOffset;
            pregapEnd = 0;
            writeStart = int64_t(e.start) - base;
            writeLength = e.length;
            if (readLength > f.length) return bad;
        } else {
            if (lastOfSession && !last) {
                // The session ends where the next one's lead-out, lead-in and pregap begin.
                const int64_t sessionEnd = int64_t(m.first[i + 1].start) - (f.session == 1 ? 11400 : 6900);
                writeLength = sessionEnd - writeStart;
            }
            readStart = writeStart;
            readLength = writeLength;
            if (readStart + readLength > int64_t(f.start) + f.length) return bad;
        }
        if (readLength <= 0 || writeLength <= 0 || writeStart < 0) return bad;
        t.writeStart = uint32_t(writeStart);
        t.writeLength = uint32_t(writeLength);
        t.readStart = uint32_t(readStart);
        t.readLength = uint32_t(readLength);
        t.dataOffset = driveSource ? kDriveDataOffset : offset;
        t.readablePregapEnd = pregapEnd;
        s.tracks.push_back(t);
        if (!tao) {
            CopyCueTrack q{};
            q.type = e.type;
            q.number = uint8_t(e.number);
            q.start = t.writeStart;
            q.length = t.writeLength;
            if (!firstOfSession) {
                // The cue sheet puts the gap before index 1 itself.
                q.start = f.start;
                q.length = uint32_t(writeLength - (int64_t(f.start) - writeStart));
            }
            s.cue.push_back(q);
        }
    }
    // Restricted to a disc-at-once session that holds the disc's first record, so CD-Text is
    // marked for one session at most.
    for (CdCopySession& s : *plan) s.cdText = !s.cue.empty() && s.tracks.front().record == 0 && m.cdText.present && !m.cdTextPacks.empty();
    return ORV_OK;
}

uint32_t DispatchDiscCopy(HDRIVE target, uint32_t writeMode, const CopySource& source, const DiscModel* model,
                          uint32_t totalSectors, ProgressObject* progress, uint32_t closeMethod)
{
    // The front() and back() calls further down, here and in the writers, depend on this check.
    if (!model || model->first.empty()) return ORV_ERR_BAD_FORMAT;
    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    uint32_t rc = DRV_GetMediaInformation(target, &media);
    if (rc != ORV_OK) return rc;
    const uint16_t profile = MmcGetCurrentProfile(target);
    // Profile 0x13 is refused outright, so the restricted overwrite writer is reached only through
    // a 0x14 target.
    if (media.NextWritableAddress != 0 || profile == 0x13) return ORV_ERR_EXISTING_DATA;
    const uint32_t value = Copyability(SourceKind(*model), profile, writeMode);
    if (value == 0) return ORV_ERR_MEDIA_UNSUPPORTED;
    const uint32_t method = (value == 4 || value == 6) ? 3 : value;
    // The tracks keep their addresses: the gaps between sessions take room as well.
    const ImageTrackRecord& first = model->first.front();
    const ImageTrackRecord& last = model->first.back();
    // With records from 0 to a last one at 21400 of 5000 blocks, the span is 26400 even if the
    // tracks add up to only 15000. The larger figure has to fit.
    const uint64_t span = uint64_t(last.start) + last.length - first.start;
    if (std::max<uint64_t>(totalSectors, span) > media.FreeBlocks) return ORV_ERR_NO_SPACE;
    const uint16_t family = WriterFamily(*model, profile, writeMode);
    if (family == kNoWriterFamily) return ORV_ERR_MEDIA_UNSUPPORTED;
    std::shared_ptr<std::vector<CdCopySession>> cd;
    // Planning before the job starts means that a bad layout is returned to the caller with
    // nothing written.
    if (family == 0x09) {
        try {
            cd = std::make_shared<std::vector<CdCopySession>>();
            rc = PlanCdCopy(*model, writeMode, FromDrive(source), cd.get());
        } catch (const std::bad_alloc&) {
            return ORV_ERR_OUT_OF_MEMORY;
        }
        if (rc != ORV_OK) return rc;
    } else {
        // The writers of these families handle 2048-byte blocks only, so one record of another
        // size refuses the whole copy.
        for (const ImageTrackRecord& t : model->first)
            if (t.sectorSize != kBlock) return ORV_ERR_MEDIA_UNSUPPORTED;
    }

    CopyJob job{target, source, model, writeMode, method, closeMethod, family, profile, cd};
    if (progress) InterlockedExchange(&progress->sessionTrack[5], static_cast<LONG>(totalSectors));
    // The lambda captures the job by value, which keeps the plan and the source's shared owners
    // alive while it runs.
    return RunJob(progress, ORV_PHASE_WRITING, totalSectors,
                  [job](JobContext& ctx) { return CopyBody(job, ctx.Progress()); });
}

}  // namespace orv
