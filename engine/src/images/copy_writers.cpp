#include "images/copy_writers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "filesystems/fs_reader.h"
#include "filesystems/udf_structures.h"
#include "images/copyability.h"
#include "images/image_track_reader.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"
#include "recording/write_parameters.h"

namespace orv {
namespace {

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
};

bool ReadFileAt(HANDLE file, uint64_t offset, uint8_t* out, uint32_t bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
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
    if (t.sectorSize != kBlock || uint64_t(first) + count > t.length) return false;
    return ReadFileAt(source.file, t.dataOffset + uint64_t(first) * kBlock, out, count * kBlock);
}

bool IsVolumeStructure(const uint8_t* block)
{
    static const char* const kIds[] = {"CD001", "BEA01", "BOOT2", "CDW02", "NSR02", "NSR03", "TEA01"};
    for (const char* id : kIds)
        if (std::memcmp(block + 1, id, 5) == 0) return true;
    return false;
}

uint32_t PutRecord(const CopyJob& job, SessionContext* c, const ImageTrackRecord& t, uint8_t* transfer)
{
    return PutTrackFromFile(job.source.file, t.dataOffset, t.length, t.type, t.sectorSize, c->ring, transfer,
                            c->blockSize);
}

// The session numbers of the first list, in order, each once.
std::vector<uint16_t> Sessions(const DiscModel& m)
{
    std::vector<uint16_t> out;
    for (const ImageTrackRecord& t : m.first)
        if (out.empty() || out.back() != t.session) out.push_back(t.session);
    return out;
}

uint32_t WriteSessions(const CopyJob& job, SessionContext* c, ProgressObject* progress, uint8_t* transfer)
{
    const DiscModel& m = *job.model;
    const std::vector<uint16_t> sessions = Sessions(m);
    uint32_t closeMethod = job.closeMethod;
    if (job.family == 0x2B && closeMethod == 4 && m.first[0].length < 0x40000) closeMethod = 2;
    uint32_t r = ORV_OK;
    for (size_t s = 0; s < sessions.size() && r == ORV_OK; ++s) {
        const bool lastSession = s + 1 == sessions.size();
        std::vector<const ImageTrackRecord*> records;
        for (const ImageTrackRecord& t : m.first)
            if (t.session == sessions[s]) records.push_back(&t);
        const bool overwrite = job.family == 0x13 || job.family == 0x1A;
        if (overwrite) {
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
            LayerJumpRecord jump;
            switch (job.family) {
            case 0x11:
                r = StartDvdMinusRTrack(c, t.start, t.length, t.trackSize, progress);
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
                r = (t.flags & 1) ? SynchronizeCacheAndWait(c->drive, progress) : FinishDvdTrack(c, progress);
                break;
            case 0x1B: case 0x2B: r = FinishDvdPlusTrack(c, progress); break;
            case 0x15: case 0x16: r = FinishDvdMinusRDlTrack(c, &jump, progress); break;
            case 0x58: r = FinishDvdTrack(c, progress); break;
            default: r = FlushOverwriteTrack(c, progress); break;
            }
        }
        if (r != ORV_OK) break;
        const bool leaveOpen = lastSession && (m.header.flags & kImageIncompleteSession);
        switch (job.family) {
        case 0x11: if (!leaveOpen) r = CloseDvdMinusRSession(c, progress); break;
        case 0x51: if (!leaveOpen) r = CloseHdDvdRSession(c, progress); break;
        case 0x1B: r = CloseDvdPlusRSession(c, progress); break;
        case 0x2B: {
            const ImageTrackRecord& last = m.first.back();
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
    std::unique_ptr<uint8_t[]> transfer(new (std::nothrow) uint8_t[kCopyTransferBytes]);
    if (!transfer) return ORV_ERR_OUT_OF_MEMORY;
    const ImageTrackRecord& last = job.model->first.back();
    SessionContext* c = CreateSessionContextWithProgress(job.target, last.session, last.number, job.writeMode, progress);
    if (!c) return ORV_ERR_OUT_OF_MEMORY;
    uint32_t r;
    try {
        r = WriteSessions(job, c, progress, transfer.get());
    } catch (const std::bad_alloc&) {
        r = ORV_ERR_OUT_OF_MEMORY;
    }
    DestroySessionContext(c);
    return r;
}

}  // namespace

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
    if (!last || last->length < kRowBlocks || first.length < kRowBlocks) return false;
    area->assign(size_t(kRowBlocks) * kBlock, 0);
    uint8_t* a = area->data();
    if (!ReadTrackBlocks(source, *last, 0, kRowBlocks, a)) return false;
    uint32_t i = 0;
    while (i < 16 && IsVolumeStructure(a + size_t(16 + i) * kBlock)) ++i;
    if (i < 16 && !ReadTrackBlocks(source, first, 16 + i, 16 - i, a + size_t(16 + i) * kBlock)) return false;
    uint8_t* anchor = a + size_t(256) * kBlock;
    const bool valid = UdfTagValid(anchor, kBlock, kUdfTagAvdp);
    const uint32_t mainLength = GetLe32(anchor + 16), mainLocation = GetLe32(anchor + 20);
    const uint32_t reserveLength = GetLe32(anchor + 24), reserveLocation = GetLe32(anchor + 28);
    const UdfRevision revision = GetLe16(anchor + 2) == 3 ? UdfRevision::v250 : UdfRevision::v102;
    if (!ReadTrackBlocks(source, first, 256, 16, anchor)) return false;
    if (valid) {
        WriteUdfAvdp(anchor, 256, revision, mainLocation, reserveLocation);
        PutLe32(anchor + 16, mainLength);
        PutLe32(anchor + 24, reserveLength);
        MakeUdfTag(anchor, kUdfTagAvdp, revision, 496, 256);
    }
    *present = true;
    return true;
}

uint32_t DispatchDiscCopy(HDRIVE target, uint32_t writeMode, const CopySource& source, const DiscModel* model,
                          uint32_t totalSectors, ProgressObject* progress, uint32_t closeMethod)
{
    if (!model || model->first.empty()) return ORV_ERR_BAD_FORMAT;
    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    uint32_t rc = DRV_GetMediaInformation(target, &media);
    if (rc != ORV_OK) return rc;
    const uint16_t profile = MmcGetCurrentProfile(target);
    if (media.NextWritableAddress != 0 || profile == 0x13) return ORV_ERR_EXISTING_DATA;
    const uint32_t value = Copyability(SourceKind(*model), profile, writeMode);
    if (value == 0) return ORV_ERR_MEDIA_UNSUPPORTED;
    const uint32_t method = (value == 4 || value == 6) ? 3 : value;
    // The tracks keep their addresses: the gaps between sessions take room as well.
    const ImageTrackRecord& first = model->first.front();
    const ImageTrackRecord& last = model->first.back();
    const uint64_t span = uint64_t(last.start) + last.length - first.start;
    if (std::max<uint64_t>(totalSectors, span) > media.FreeBlocks) return ORV_ERR_NO_SPACE;
    const uint16_t family = WriterFamily(*model, profile, writeMode);
    if (family == kNoWriterFamily) return ORV_ERR_MEDIA_UNSUPPORTED;
    // CD targets are written by the CD writer, which this build does not have yet.
    if (family == 0x09) return ORV_ERR_MEDIA_UNSUPPORTED;
    for (const ImageTrackRecord& t : model->first)
        if (t.sectorSize != kBlock) return ORV_ERR_MEDIA_UNSUPPORTED;

    CopyJob job{target, source, model, writeMode, method, closeMethod, family, profile};
    if (progress) InterlockedExchange(&progress->sessionTrack[5], static_cast<LONG>(totalSectors));
    return RunJob(progress, ORV_PHASE_WRITING, totalSectors,
                  [job](JobContext& ctx) { return CopyBody(job, ctx.Progress()); });
}

}  // namespace orv
