// Session import and the file-system query on a drive: the medium lock and the import lock
// around the reader of fs_reader.cpp.
#include <windows.h>

#include <new>

#include "datadisc/datadisk.h"
#include "drive/drive_access.h"
#include "filesystems/fs_reader.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "filesystems/udf_data_end.h"

namespace orv {
namespace {

constexpr uint32_t kNoTrack = 0xFFFFFFFFu;

// The medium's next writable address (all ones unless it is appendable) and its data mode.
uint32_t QueryImportTarget(HDRIVE drive, uint32_t* nextWritable, uint32_t* dataMode)
{
    _MEDIAINFORMATION media = {};
    const uint32_t rc = DRV_GetMediaInformation(drive, &media);
    if (rc != ORV_OK) return rc;
    *nextWritable = media.DiscState == ORV_DISC_APPENDABLE ? media.NextWritableAddress : 0xFFFFFFFFu;
    *dataMode = media.CdContent;
    return ORV_OK;
}

uint32_t ImportFromDrive(Datadisk* disc, HDRIVE drive, uint16_t trackNumber, FileProgressObject* fp)
{
    MmcPreventAllowMediumRemoval(drive, 1, 0);
    uint32_t rc;
    const uint32_t start = FindTrackStart(drive, trackNumber);
    if (start == kNoTrack) {
        rc = ORV_ERR_INVALID_PARAMETER;
    } else {
        // The target first: once the tree is in, nothing may fail any more, or the imported
        // nodes and file-system bits would stay behind a failed call.
        uint32_t next = 0, mode = 0;
        rc = QueryImportTarget(drive, &next, &mode);
        if (rc == ORV_OK) {
            DriveBlockSource source(drive);
            rc = ImportSessionFromSource(disc, source, start, fp, nullptr);
        }
        if (rc == ORV_OK) {
            // Locked only after a complete import: a cancelled or failed one records nothing.
            disc->importedDrive = drive;
            disc->importedNextWritable = next;
            disc->dataMode = mode;
        }
    }
    MmcPreventAllowMediumRemoval(drive, 0, 0);
    if (rc != ORV_OK) disc->lastError = rc;
    return rc;
}

}  // namespace
}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL MST_ReadFileSystem(HDATADISK disk, HDRIVE drive, unsigned short track,
                                                  HFILEPROGRESS fileProgress)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadHandle(drive) || fileProgress == ORV_INVALID_HANDLE_VALUE) {
        SetLastError(ORV_ERR_INVALID_PARAMETER);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!fileProgress) {
        const uint32_t rc = ImportFromDrive(disc, drive, track, nullptr);
        if (rc) SetLastError(rc);
        return rc;
    }
    FileProgressObject* fp = nullptr;
    if (ResolveFileProgress(fileProgress, &fp) != ORV_OK) {
        SetLastError(ORV_ERR_INVALID_PARAMETER);
        return ORV_ERR_INVALID_PARAMETER;
    }
    const DiscJobHold hold(disc);
    const uint32_t rc = StartFileJob(
        fp, [disc, drive, track, fp, hold]() -> LONG_PTR { return ImportFromDrive(disc, drive, track, fp); });
    if (rc != ORV_OK) SetLastError(rc);
    return rc;
}

ORV_API unsigned long ORV_CALL DRV_GetFileSystemInformation(HDRIVE drive, unsigned short track,
                                                            _FILESYSTEMINFORMATION* record)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    if (!record) return ORV_ERR_INVALID_PARAMETER;
    const uint32_t start = FindTrackStart(drive, track);
    if (start == kNoTrack) return ORV_ERR_INVALID_PARAMETER;
    DriveBlockSource source(drive);
    try {
        return ReadFileSystemInformation(source, start, record);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
}
