// The data-project image writer: the single track of an image made from a data disc, recorded
// at the next writable address it was laid out for, with its ROW area written last.
#include "images/project_image_write.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "images/file_track_write.h"
#include "images/image_track_reader.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"

namespace orv {
namespace {

bool ReadAt(HANDLE file, uint64_t offset, void* out, uint32_t bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    uint8_t* p = static_cast<uint8_t*>(out);
    while (bytes) {
        DWORD got = 0;
        if (!::ReadFile(file, p, bytes, &got, nullptr) || got == 0) return false;
        p += got;
        bytes -= got;
    }
    return true;
}

// The ROW section's count and blocks, kept with the image's model.
uint32_t LoadRowArea(DiskImage* image)
{
    DiscModel& m = *image->model;
    if (!m.row.present || m.rowRecord.buffer) return ORV_OK;
    uint8_t count[4];
    if (!ReadAt(image->file, m.row.offset, count, sizeof count)) return ORV_ERR_READ_FILE;
    const uint32_t blocks = GetLe32(count);
    const uint64_t bytes = m.row.size - 4;
    // The open checked the size against the count; a file changed since then is refused here.
    if (blocks == 0 || bytes != (uint64_t(blocks) + 15) / 16 * 16 * 2048) return ORV_ERR_READ_FILE;
    try {
        m.rowArea.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    if (!ReadAt(image->file, m.row.offset + 4, m.rowArea.data(), static_cast<uint32_t>(bytes))) {
        m.rowArea = std::vector<uint8_t>();
        return ORV_ERR_READ_FILE;
    }
    m.rowRecord.buffer = m.rowArea.data();
    m.rowRecord.blocks = blocks;
    m.rowRecord.bufferBytes = static_cast<uint32_t>(bytes);
    return ORV_OK;
}

struct ProjectJob {
    HDRIVE drive;
    DiskImage* image;
    uint32_t writeMode;
};

uint32_t WriteProjectBody(const ProjectJob& job, ProgressObject* progress)
{
    const DiscModel& m = *job.image->model;
    const ImageTrackRecord& t = m.first[0];
    const uint32_t type = t.type == ORV_DATAMODE_MODE2_XA ? ORV_TRACK_MODE2 : ORV_TRACK_MODE1;
    const FileTrack track{job.image->file, t.dataOffset, t.length, t.sectorSize, type,
                          m.rowRecord.buffer ? &m.rowRecord : nullptr};
    return RecordFileTrack(job.drive, job.writeMode, track, progress);
}

}  // namespace

uint32_t WriteProjectImage(HDRIVE drive, DiskImage* image, uint32_t writeMode, ProgressObject* progress)
{
    const DiscModel& m = *image->model;
    if (m.first.size() != 1) return ORV_ERR_BAD_FORMAT;
    const ImageTrackRecord& t = m.first[0];
    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    uint32_t rc = DRV_GetMediaInformation(drive, &media);
    if (rc != ORV_OK) return rc;
    if (media.DiscState == ORV_DISC_CLOSED) return ORV_ERR_NOT_WRITABLE;
    const uint16_t profile = MmcGetCurrentProfile(drive);
    if (profile == 0x16) return ORV_ERR_MEDIA_UNSUPPORTED;
    if (profile == 0x15 && writeMode != ORV_WRITE_DAO) return ORV_ERR_INVALID_PARAMETER;
    if (writeMode == ORV_WRITE_DAO && media.NextWritableAddress != 0) return ORV_ERR_INVALID_PARAMETER;
    // The image was laid out for this address: its own, or a blank disc's 0.
    if (media.NextWritableAddress != t.start) return ORV_ERR_MEDIA_UNSUPPORTED;
    // A header area held back for the end needs a medium that takes it at address 0 again; a
    // later session without one stays invisible on an overwritable medium.
    const bool overwritable = IsOverwritableProfile(profile);
    if (m.row.present && !overwritable) return ORV_ERR_MEDIA_UNSUPPORTED;
    if (!m.row.present && overwritable && t.start != 0) return ORV_ERR_MEDIA_UNSUPPORTED;
    if (image->totalSectors > media.FreeBlocks) return ORV_ERR_NO_SPACE;
    if ((rc = LoadRowArea(image)) != ORV_OK) return rc;

    ProjectJob job{drive, image, writeMode};
    return RunJob(progress, ORV_PHASE_WRITING, image->totalSectors,
                  [job](JobContext& ctx) { return WriteProjectBody(job, ctx.Progress()); });
}

}  // namespace orv
