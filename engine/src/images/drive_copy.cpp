// CPY_CreateDiskImage: the disc in a drive into an image file of the engine's own format; and
// CPY_WriteDrive: the disc in one drive onto the disc in another.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/track_copier.h"
#include "core/replacing_file.h"
#include "datadisc/datadisk_stream.h"
#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "drive/track_info.h"
#include "images/copy_writers.h"
#include "images/disc_analysis.h"
#include "progress/progress.h"

namespace orv {
namespace {

// Hands the model to a shared owner that releases it through FreeDiscModel. Raw pointers to it are
// only borrowed from then on and must not be freed by hand.
std::shared_ptr<DiscModel> Owned(DiscModel* model) { return std::shared_ptr<DiscModel>(model, FreeDiscModel); }

// The job's progress total. Adding in 64 bits and capping avoids a wrapped sum: two lengths of
// 3,000,000,000 give 0xFFFFFFFF, not 1,705,032,704.
uint32_t SumOfLengths(const DiscModel& m)
{
    uint64_t sum = 0;
    for (const ImageTrackRecord& t : m.first) sum += t.length;
    return static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

// What the imaging job works with. The job's callable holds it through a shared pointer, so the
// model, the output file and the buffer last as long as that callable does.
struct ImageJob {
    HDRIVE drive;
    std::shared_ptr<DiscModel> model;
    ReplacingFile file;
    std::unique_ptr<uint8_t[]> buffer;
};

// Writes in pieces of at most 1 MiB and treats a short write as a failure. A size of zero succeeds
// without touching the file.
uint32_t WriteAll(HANDLE file, const uint8_t* data, size_t size)
{
    while (size) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
        DWORD put = 0;
        if (!::WriteFile(file, data, part, &put, nullptr) || put != part) return ORV_ERR_WRITE_FILE;
        data += part;
        size -= part;
    }
    return ORV_OK;
}

// Writes the image front to back through one file handle: the encoded records, the CD-Text packs
// if present, then the data of the first list's tracks in list order. Nothing here seeks, so the
// order of the writes alone decides where each part lands, and it must match the offsets held in
// the records.
uint32_t CopyTracks(ImageJob& job, JobContext& context)
{
    const DiscModel& m = *job.model;
    std::vector<uint8_t> records = EncodeImageRecords(m);
    uint32_t r = WriteAll(job.file.Handle(), records.data(), records.size());
    if (r == ORV_OK && m.cdText.present) r = WriteAll(job.file.Handle(), m.cdTextPacks.data(), m.cdTextPacks.size());
    if (r != ORV_OK) return r;
    const uint16_t profile = MmcGetCurrentProfile(job.drive);
    const bool cd = IsCdProfile(profile);
    ImageFileWriter writer(job.file.Handle());
    if (!writer.Started()) return ORV_ERR_OUT_OF_MEMORY;
    for (const ImageTrackRecord& t : m.first) {
        // A failed track ends the loop rather than the function, so that the writer is still
        // finished below.
        if (r != ORV_OK) break;
        _TRACKINFORMATION info{};
        info.Start = t.start;
        info.Length = t.length;
        info.Type = t.type;
        info.TrackNumber = t.number;
        info.SessionNumber = t.session;
        info.LayerJumpStatus = t.layerJumpStatus;
        info.LastLayerJumpAddress = t.lastLayerJumpAddress;
        info.Layer1Address = t.layer1Address;
        info.RecordedSize = t.recordedSize;
        // The record's length exactly: the file's offsets were laid out from it.
        TrackCopyPlan plan{};
        plan.profile = profile;
        plan.cd = cd;
        plan.length = t.length;
        plan.readableEnd = cd ? TaoReadableEnd(job.drive, t.number, t.type, t.start, t.length) : 0;
        TrackCopy copy{job.drive, &writer, &context, &info, job.buffer.get(), kCopyChunkSectors * t.sectorSize,
                       t.sectorSize};
        r = ImageTrackCopier(copy, plan);
    }
    // Finish runs after a failed track too, but that track's error is the one returned. After a
    // good copy the writer's own result decides, so a late write failure still keeps the image
    // from being committed.
    const uint32_t written = writer.Finish();
    return r == ORV_OK ? written : r;
}

uint32_t ImageBody(ImageJob& job, JobContext& context)
{
    HoldDrive(DRV_GetDriveNumber(job.drive));
    context.SetPosition(0);
    uint32_t r;
    // Encoding the records allocates memory. Catching the exception here lets an allocation
    // failure reach Discard like other errors.
    try {
        r = CopyTracks(job, context);
    } catch (const std::bad_alloc&) {
        r = ORV_ERR_OUT_OF_MEMORY;
    }
    // Only a complete image takes the output's name; anything else leaves no file.
    if (r == ORV_OK) return job.file.Commit();
    job.file.Discard();
    return r;
}

}  // namespace
}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL CPY_CreateDiskImage(HDRIVE drive, const wchar_t* path, HPROGRESS progress)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if (!path || !*path) return ORV_ERR_INVALID_PARAMETER;
    // Asked before the analysis, so a busy progress object turns the caller away without the disc
    // being read.
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    // The disc is analysed before the output is touched, so that a blank or unreadable disc
    // leaves an existing file as it was.
    DiscModel* analysed = nullptr;
    if ((rc = AnalyseDisc(drive, &analysed)) != ORV_OK) return rc;
    std::shared_ptr<ImageJob> job(new (std::nothrow) ImageJob);
    if (!job) {
        // The model has no owner yet, so this path frees it by hand. Once job->model is set, the
        // later returns release it with the job.
        FreeDiscModel(analysed);
        return ORV_ERR_OUT_OF_MEMORY;
    }
    job->drive = drive;
    job->model = Owned(analysed);
    // The copier is given chunks of kCopyChunkSectors times this size in the job's buffer, so zero
    // and anything above a raw sector are refused. The test comes before Open, which leaves the
    // output alone for such a disc.
    for (const ImageTrackRecord& t : analysed->first)
        if (t.sectorSize == 0 || t.sectorSize > kCopyRawSector) return ORV_ERR_MEDIA_UNSUPPORTED;
    if ((rc = job->file.Open(path)) != ORV_OK) return rc;
    job->buffer.reset(new (std::nothrow) uint8_t[kCopyBufferBytes]);
    if (!job->buffer) return ORV_ERR_OUT_OF_MEMORY;
    return RunJob(object, ORV_PHASE_READ_DISC, SumOfLengths(*analysed),
                  [job](JobContext& context) { return ImageBody(*job, context); });
}

// Analyses the source disc, describes it as a CopySource and leaves the recording to
// DispatchDiscCopy. Arguments and the progress object are checked first, so a bad call fails
// before the source is read.
ORV_API unsigned long ORV_CALL CPY_WriteDrive(HDRIVE target, HDRIVE source, unsigned long writeMode,
                                              HPROGRESS progress, unsigned long closeMethod)
{
    if (IsBadHandle(target) || IsBadHandle(source)) return ORV_ERR_INVALID_HANDLE;
    if (writeMode < ORV_WRITE_TAO_OPEN || writeMode > ORV_WRITE_DAO) return ORV_ERR_INVALID_PARAMETER;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    DiscModel* analysed = nullptr;
    if ((rc = AnalyseDisc(source, &analysed)) != ORV_OK) return rc;
    CopySource from;
    from.drive = source;
    from.profile = MmcGetCurrentProfile(source);
    // The shared owner travels inside the CopySource, while the plain pointer passed beside it
    // below refers to the same model.
    from.owned = Owned(analysed);
    // No image file stands behind this copy, so the first-list records carry kDriveDataOffset in
    // place of a position in a file.
    for (ImageTrackRecord& t : analysed->first) t.dataOffset = kDriveDataOffset;
    return DispatchDiscCopy(target, writeMode, from, analysed, SumOfLengths(*analysed), object, closeMethod);
}
