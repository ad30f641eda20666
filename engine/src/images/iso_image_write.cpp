// CPY_WriteISOImage: a plain image file written as one data track at the disc's next writable
// address.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "datadisc/datadisk.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "images/file_track_write.h"
#include "images/image_track_reader.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"

namespace orv {
namespace {

// Closes the file when the last holder goes. It is shared by pointer because a copy of the struct
// itself would close the same handle twice.
struct FileOwner {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileOwner()
    {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// Copied by value into the job's callable; the copies share one open file.
struct IsoJob {
    HDRIVE drive;
    std::shared_ptr<FileOwner> file;
    uint32_t writeMode;
    uint32_t sectorType;
    uint32_t sectors;
    uint32_t sectorSize;
};

uint32_t WriteIsoBody(const IsoJob& job, ProgressObject* progress)
{
    // Raw sectors go out as Mode 2, which the entry point has checked against the first sector;
    // 2048-byte sectors go out as Mode 1.
    const uint32_t trackType = job.sectorType == ORV_SECTOR_2352 ? ORV_TRACK_MODE2 : ORV_TRACK_MODE1;
    const FileTrack track{job.file->h, 0, job.sectors, job.sectorSize, trackType, nullptr};
    return RecordFileTrack(job.drive, job.writeMode, track, progress);
}

const wchar_t* FileNamePart(const wchar_t* path)
{
    // For C:\iso\a.iso this gives a.iso, so the character check does not see the drive's colon or
    // the backslashes. A path without a backslash is returned whole.
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

}  // namespace
}  // namespace orv

using namespace orv;

// Checks the arguments, then the medium, then the file, and starts the job last, so a refused call
// has recorded nothing. The job reads the medium again itself, since its state may have changed by
// then.
ORV_API unsigned long ORV_CALL CPY_WriteISOImage(HDRIVE drive, unsigned long writeMode, unsigned long sectorType,
                                                 const wchar_t* path, HPROGRESS progress)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    if (writeMode < ORV_WRITE_TAO_OPEN || writeMode > ORV_WRITE_DAO) return ORV_ERR_INVALID_PARAMETER;
    if (sectorType != ORV_SECTOR_2048 && sectorType != ORV_SECTOR_2352) return ORV_ERR_INVALID_PARAMETER;
    if (!path || !*path) return ORV_ERR_INVALID_PARAMETER;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    const uint32_t sectorSize = sectorType == ORV_SECTOR_2352 ? 2352 : 2048;

    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    if ((rc = DRV_GetMediaInformation(drive, &media)) != ORV_OK) return rc;
    if (media.DiscState == ORV_DISC_CLOSED) return ORV_ERR_MEDIA_UNSUPPORTED;
    const uint16_t profile = MmcGetCurrentProfile(drive);
    if (profile == 0x16) return ORV_ERR_MEDIA_UNSUPPORTED;
    if (profile == 0x15 && writeMode != ORV_WRITE_DAO) return ORV_ERR_INVALID_PARAMETER;
    // Disc-at-once records from address 0, so a disc whose next writable address lies further on
    // cannot take it.
    if (writeMode == ORV_WRITE_DAO && media.NextWritableAddress != 0) return ORV_ERR_INVALID_PARAMETER;

    if (CheckIllegalCharacters(FileNamePart(path)) != 0) return ORV_ERR_ILLEGAL_CHARACTER;
    auto file = std::make_shared<FileOwner>();
    // Sharing for reading only keeps others from opening the file for writing while it is held, so
    // the size measured here still fits when the job reads the sectors.
    file->h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file->h == INVALID_HANDLE_VALUE) return ORV_ERR_CREATE_FILE;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file->h, &size)) return ORV_ERR_READ_FILE;
    const uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
    // An empty file would start a track of no blocks; more than 32 bits of sectors fits no disc.
    if (bytes == 0 || bytes % sectorSize != 0) return ORV_ERR_BAD_FORMAT;
    const uint64_t sectors = bytes / sectorSize;
    // The first test uses the 64-bit count, so the narrowing cast in the second is reached only by
    // a count that passed. The second test matters for short CD tracks: 100 sectors need 300 free
    // blocks and are refused when 200 are left.
    if (sectors > media.FreeBlocks || RecordedTrackLength(profile, uint32_t(sectors)) > media.FreeBlocks)
        return ORV_ERR_NO_SPACE;
    if (sectorType == ORV_SECTOR_2352) {
        // Raw sectors are sent as Mode 2: a raw Mode 1 or audio image would be burnt as garbage.
        uint8_t first[2352];
        DWORD got = 0;
        // This moves the file position, which does no harm because PutTrackFromFile seeks to the
        // track's offset before it reads. A file shorter than one raw sector has already been
        // refused above.
        if (!::ReadFile(file->h, first, sizeof first, &got, nullptr) || got != sizeof first) return ORV_ERR_READ_FILE;
        if (!IsRawMode2Sector(first)) return ORV_ERR_BAD_FORMAT;
    }

    IsoJob job{drive, file, writeMode, sectorType, static_cast<uint32_t>(sectors), sectorSize};
    // The progress total includes the zero blocks that follow a short CD track, because they pass
    // through the ring as well.
    return RunJob(object, ORV_PHASE_WRITING, RecordedTrackLength(profile, job.sectors),
                  [job](JobContext& ctx) { return WriteIsoBody(job, ctx.Progress()); });
}
