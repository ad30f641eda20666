// Recording a data disc as a new session on the medium in a drive: the export checks on the
// caller's thread, then the worker that holds the drive, starts the session, streams the blocks
// into the ring and closes the session.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>

#include "datadisc/datadisk.h"
#include "datadisc/datadisk_add.h"
#include "datadisc/datadisk_layout.h"
#include "datadisc/datadisk_stream.h"
#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "filesystems/udf_data_end.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/session_context.h"
#include "recording/strategies.h"

namespace orv {
namespace {

constexpr uint16_t kProfileDvdMinusRwRestricted = 0x13;
constexpr uint16_t kProfileDvdMinusRwSequential = 0x14;
constexpr uint16_t kProfileDvdMinusRDl = 0x15;
constexpr uint16_t kProfileDvdMinusRDlJump = 0x16;
constexpr uint16_t kProfileDvdPlusRw = 0x1A;
constexpr uint16_t kProfileDvdPlusRDl = 0x2B;
constexpr uint16_t kProfileHdDvdRDl = 0x58;
constexpr uint32_t kDlMiddleArea = 0x40000;
constexpr int kTotalSectors = 5;  // _SESSIONTRACKPROGRESS: sectors of the whole job

// Rounds up to a multiple of 16: 16 stays 16 and 17 becomes 32.
uint32_t RoundUp16(uint32_t v) { return (v + 15u) & ~15u; }

// Refusals of a medium and a tree that do not go together, before anything is laid out.
uint32_t CheckMedium(Datadisk* disc, HDRIVE drive, uint32_t writeMode, const _MEDIAINFORMATION& media,
                     uint16_t profile)
{
    const uint32_t bits = disc->fileSystemBits;
    // The file system bits must equal UDF 1.02 exactly, so a disc that combines it with ISO9660 or
    // Joliet is refused in the track-at-once modes on these profiles.
    if ((profile == kProfileDvdMinusRDl || profile == kProfileDvdMinusRDlJump) &&
        (writeMode == ORV_WRITE_TAO_OPEN || writeMode == ORV_WRITE_TAO_CLOSE) && bits != ORV_FSBIT_UDF102)
        return ORV_ERR_INVALID_PARAMETER;
    if (profile == kProfileHdDvdRDl && writeMode == ORV_WRITE_TAO_OPEN && bits != ORV_FSBIT_UDF250)
        return ORV_ERR_INVALID_PARAMETER;
    if (media.DiscState == ORV_DISC_CLOSED) return ORV_ERR_NOT_WRITABLE;
    // A medium that already holds data is accepted only if the disc carries details of an imported
    // session.
    if (media.DiscState == ORV_DISC_APPENDABLE && disc->importedNextWritable == 0 && !disc->importedDrive)
        return ORV_ERR_NOT_WRITABLE;
    // The imported session must be the one this medium ends with.
    if (disc->importedDrive && disc->importedNextWritable != 0 &&
        (DRV_GetDriveNumber(drive) != DRV_GetDriveNumber(disc->importedDrive) ||
         disc->importedNextWritable != media.NextWritableAddress))
        return ORV_ERR_NOT_READY;
    return ORV_OK;
}

// The progress total of the whole job (the ring's own total follows per track).
uint32_t ProgressTotal(const DatadiskLayout& L, uint32_t needed, const _MEDIAINFORMATION& media)
{
    // A job that would end below kDlMiddleArea reports that whole area as its total: 100000 blocks
    // at next writable address 0 give 262144. The sum is made in 64 bits so that it cannot wrap.
    if (L.profile == kProfileDvdPlusRDl && L.closeMethod == 4 &&
        static_cast<uint64_t>(L.end) + media.NextWritableAddress < kDlMiddleArea)
        return kDlMiddleArea;
    // Both DVD-RW profiles count in groups of 16 blocks, so 1001 needed blocks give a total of
    // 1008.
    if (L.profile == kProfileDvdMinusRwRestricted || L.profile == kProfileDvdMinusRwSequential)
        return RoundUp16(needed);
    return needed;
}

// Assigning new vectors gives the memory back at once, whereas clear() would keep the capacity for
// as long as someone holds the layout.
void ReleaseLayout(DatadiskLayout* L)
{
    L->header = std::vector<uint8_t>();
    L->structures = std::vector<uint8_t>();
    L->nodes = std::vector<DatadiskNode*>();
}

// Runs the recording as a chain in which each step needs ORV_OK from the one before: start, an
// optional new layout, stream, finish. Errors and cancels skip the remaining steps but still reach
// the common cleanup at the end.
uint32_t DataWriteWorker(DatadiskLayout* L, JobContext& job)
{
    if (L->header.empty() || L->structures.empty() || !L->disc || L->nodes.empty()) return ORV_ERR_INVALID_PARAMETER;
    ProgressObject* progress = job.Progress();
    const bool udf250 = (L->fileSystemBits & ORV_FSBIT_UDF250) != 0;
    RowRecord row = {L->header.data(), L->headerBlocks, static_cast<uint32_t>(L->header.size())};
    const RowRecord* rowArea = L->rowArea ? &row : nullptr;
    // A data mode 2 left from a CD, or the mode an import found, must not reach a DVD or make
    // a CD's data track anything but a data track.
    const uint32_t trackType = L->mode2Puts ? ORV_TRACK_MODE2 : ORV_TRACK_MODE1;

    HoldDrive(DRV_GetDriveNumber(L->drive));
    SessionContext* context = CreateSessionContextWithProgress(L->drive, 1, 1, L->writeMode, progress);
    if (!context) return ORV_ERR_OUT_OF_MEMORY;
    // Makes the session reachable through the layout, which is all that the stream functions and
    // CloseAfterCancel receive besides their state.
    L->session = context;
    LayerJumpRecord jump;
    uint32_t rc = StartRecording(context, L->profile, trackType, L->start, L->endWithRunOut, progress,
                                 L->closeMethod, &jump, L->headerBlocks + L->structureBlocks);
    // StartRecording fills in jump. When a layer jump applies, the reserved size replaces the
    // progress total, and the layout is redone before streaming because the streams put the blocks
    // where the layout says.
    if (rc == ORV_OK && jump.layerJump) {
        if (progress) {
            InterlockedExchange(&progress->total, static_cast<LONG>(jump.reservedSize));
            InterlockedExchange(&progress->sessionTrack[kTotalSectors], static_cast<LONG>(jump.reservedSize));
        }
        if (!RelayoutForLayerJump(L, jump)) rc = ORV_ERR_NO_SPACE;
    }
    if (rc == ORV_OK) {
        StreamState state(&job, false);
        rc = udf250 ? WriteDataStreamUdf250(L, state, jump) : WriteDataStream(L, state, jump);
    }
    if (rc == ORV_OK) rc = FinishRecording(context, L->profile, rowArea, progress, L->closeMethod, &jump);
    // A cancel seen between puts or while the ring drained stops a DVD+RW as one a put saw.
    if (rc == ORV_ERR_CANCELLED) CloseAfterCancel(L);
    // Cleared before the context is destroyed, so the layout does not keep a pointer to a dead
    // session. CloseAfterCancel has to run before this.
    L->session = nullptr;
    DestroySessionContext(context);
    // A cancel is returned but not stored as the disc's last error.
    if (rc != ORV_OK && rc != ORV_ERR_CANCELLED) L->disc->lastError = rc;
    return rc;
}

uint32_t WriteDatadisk(HDRIVE drive, HDATADISK disk, unsigned long writeMode, HPROGRESS progress, BOOL useFileTimes,
                       unsigned long closeMethod, bool existCheck)
{
    // The disc is resolved first because the later refusals are recorded in it through Fail; a bad
    // disc handle can only be returned.
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return Fail(disc, rc);
    if (writeMode < ORV_WRITE_TAO_OPEN || writeMode > ORV_WRITE_DAO) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (!disc->root) return Fail(disc, ORV_ERR_NOT_FOUND);
    if ((rc = RefuseBusy(object)) != ORV_OK) return Fail(disc, rc);
    if (IsNullOrAllOnes(drive)) return Fail(disc, ORV_ERR_NO_DRIVE);

    _MEDIAINFORMATION media = {};
    if ((rc = DRV_GetMediaInformation(drive, &media)) != ORV_OK) return Fail(disc, rc);
    const uint16_t profile = MediaBitToProfile(media.Media);
    if ((rc = CheckMedium(disc, drive, writeMode, media, profile)) != ORV_OK) return Fail(disc, rc);

    // Shared ownership, because the worker captures the layout by value and may still run after
    // this function has returned.
    std::shared_ptr<DatadiskLayout> layout(new (std::nothrow) DatadiskLayout);
    if (!layout) return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    if (existCheck && (rc = ExistCheck(disc, nullptr)) != ORV_OK) return Fail(disc, rc);

    DriveBlockSource oldBlocks(drive);
    const bool udf250 = (disc->fileSystemBits & ORV_FSBIT_UDF250) != 0;
    rc = udf250 ? LayoutDatadiskUdf250(disc, layout.get(), profile, useFileTimes != FALSE, &oldBlocks)
                : LayoutDatadisk(disc, layout.get(), profile, useFileTimes != FALSE, &oldBlocks);
    if (rc != ORV_OK) return rc;  // the layout stored it
    // The larger of the two ends is what must fit. The test comes before the job starts, so a
    // medium that is too small is refused without writing to it.
    const uint32_t needed = std::max(layout->end, layout->endWithRunOut);
    if (media.FreeBlocks < needed) {
        ReleaseLayout(layout.get());
        return Fail(disc, ORV_ERR_NO_SPACE);
    }

    layout->drive = drive;
    // The output goes to the drive, so the layout gets no file handle.
    layout->file = INVALID_HANDLE_VALUE;
    layout->progress = object;
    layout->profile = profile;
    layout->writeMode = writeMode;
    layout->closeMethod = closeMethod;
    // Mode 2 applies only when the disc asks for Mode 2 XA and the medium is a CD. The worker
    // derives the track type from this flag, so a DVD gets a Mode 1 track even if the disc still
    // says Mode 2.
    layout->mode2Puts = disc->dataMode == ORV_DATAMODE_MODE2_XA && IsCdProfile(profile);
    const uint32_t total = ProgressTotal(*layout, needed, media);
    // Slot 5 holds the total of the whole job. It is set before the job starts because the worker
    // may replace it for a layer jump.
    if (object) InterlockedExchange(&object->sessionTrack[kTotalSectors], static_cast<LONG>(total));

    auto worker = [layout](JobContext& job) -> uint32_t {
        const uint32_t result = DataWriteWorker(layout.get(), job);
        // Frees the buffers when the recording ends, on success and failure alike.
        ReleaseLayout(layout.get());
        return result;
    };
    rc = RunJob(object, ORV_PHASE_WRITING, total, worker);
    // The thread did not start, so the worker neither freed the buffers nor stored an error; both
    // are done here. Other results are passed on as they are.
    if (rc == ORV_ERR_CREATE_THREAD && object) {
        ReleaseLayout(layout.get());
        return Fail(disc, rc);
    }
    return rc;
}

}  // namespace
}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL MST_WriteDatadisk(HDRIVE drive, HDATADISK disk, unsigned long writeMode,
                                                 HPROGRESS progress, BOOL useFileTimes, unsigned long closeMethod)
{
    return WriteDatadisk(drive, disk, writeMode, progress, useFileTimes, closeMethod, true);
}

ORV_API unsigned long ORV_CALL MST_WriteDatadiskNoExistCheck(HDRIVE drive, HDATADISK disk, unsigned long writeMode,
                                                             HPROGRESS progress, BOOL useFileTimes,
                                                             unsigned long closeMethod)
{
    return WriteDatadisk(drive, disk, writeMode, progress, useFileTimes, closeMethod, false);
}
