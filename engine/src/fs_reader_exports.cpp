// Session import and the file-system query on a drive: the track start, the medium lock and the
// import lock around the reader of fs_reader.cpp.
#include <windows.h>

#include <cstring>

#include "byte_order.h"
#include "datadisk.h"
#include "drive_access.h"
#include "fs_reader.h"
#include "mmc.h"
#include "orvantix.h"
#include "progress.h"

namespace orv {
namespace {

// Gives the session reader block access to a real drive and puts two exported calls on top: one
// imports a session into a data disc, the other fills a file-system record. Both turn a track
// number into a start block with FindImportTrackStart and hand a DriveSource to the reader. The
// import also keeps the track information block, because QueryImportTarget takes the data mode
// from it afterwards, and it runs either inside the call or as a file job.
constexpr uint32_t kNoTrack = 0xFFFFFFFFu;
constexpr uint32_t kPieceBlocks = 32;  // 64 KiB a READ(10)

// Borrows the drive handle: it is neither opened nor closed here, so it has to stay valid while a
// reader uses the source.
class DriveSource : public BlockSource {
public:
    explicit DriveSource(HDRIVE drive) : drive_(drive) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override
    {
        // A request for 70 blocks goes out as 32, 32 and 6; the first failing piece ends it, with
        // the earlier pieces already in out.
        while (count) {
            const uint32_t n = count < kPieceBlocks ? count : kPieceBlocks;
            const long r = Read10Retry(drive_, lba, out, n * 2048, 2048, 0, 0);
            if (r != long(ORV_OK)) return r == 0 ? ORV_ERR_READ_FILE : uint32_t(r);
            lba += n;
            out += size_t(n) * 2048;
            count -= n;
        }
        return ORV_OK;
    }

private:
    HDRIVE drive_;
};

// Track 0: the first track of the last complete session.
uint32_t FindImportTrackStart(HDRIVE drive, uint16_t trackNumber, uint8_t* trackInfo48)
{
    if (trackNumber != 0) {
        if (MmcReadTrackInformation(drive, 1, trackNumber, trackInfo48) != ORV_OK) return kNoTrack;
        return GetBe32(trackInfo48 + 8);
    }
    uint8_t info[34] = {};
    uint16_t lastTrack = 0;
    uint32_t session = 0;
    if (MmcReadDiscInformation(drive, info) == long(ORV_OK)) {
        lastTrack = uint16_t(info[11] << 8 | info[6]);
        session = uint32_t(info[9]) << 8 | info[4];
        // A state other than 3 means the last session is not complete, so the one before it
        // counts: 3 sessions with an empty last one give 2.
        if (((info[2] >> 2) & 3) != 3 && session) --session;
    }
    if (session != 0) {
        for (uint32_t t = 1; t <= lastTrack; ++t) {
            if (MmcReadTrackInformation(drive, 1, t, trackInfo48) != ORV_OK) continue;
            // Tracks are tried upwards, so the session's first readable track wins, and
            // trackInfo48 is left holding that track for the caller.
            if ((uint32_t(trackInfo48[33]) << 8 | trackInfo48[3]) == session) return GetBe32(trackInfo48 + 8);
        }
        return kNoTrack;
    }
    if (MmcReadTrackInformation(drive, 1, uint16_t(lastTrack - 1), trackInfo48) != ORV_OK) return kNoTrack;
    return GetBe32(trackInfo48 + 8);
}

// Where the next session goes and the data mode of the imported track; false when the disc
// cannot be asked.
bool QueryImportTarget(HDRIVE drive, const uint8_t* importedTrack, uint32_t* nextWritable, uint32_t* dataMode)
{
    uint8_t info[34] = {};
    if (MmcReadDiscInformation(drive, info) != long(ORV_OK)) return false;
    *nextWritable = 0xFFFFFFFFu;
    if ((info[2] & 3) == 1) {  // appendable: the invisible track gives the address
        const uint16_t lastTrack = uint16_t(info[11] << 8 | info[6]);
        uint8_t track[48] = {};
        if (MmcReadTrackInformation(drive, 1, lastTrack, track) != ORV_OK) return false;
        // The address counts only when its valid bit is set; otherwise the caller gets FFFFFFFFh,
        // as for a disc that is not appendable.
        if (track[7] & 1) *nextWritable = GetBe32(track + 12);
    }
    const uint16_t profile = MmcGetCurrentProfile(drive);
    // Profiles 08h to 0Ah are CD-ROM, CD-R and CD-RW; the track's mode nibble matters for these
    // alone, and other media report mode 1.
    const bool cd = profile >= 0x08 && profile <= 0x0A;
    *dataMode = cd && (importedTrack[6] & 0x0F) == 2 ? 2 : 1;
    return true;
}

uint32_t ImportFromDrive(Datadisk* disc, HDRIVE drive, uint16_t trackNumber, FileProgressObject* fp)
{
    // Keeps the medium in the drive while it is read; both branches below run on to the matching
    // unlock, so a return added between them would leave it locked.
    MmcPreventAllowMediumRemoval(drive, 1, 0);
    uint32_t rc;
    uint8_t trackInfo[48] = {};
    const uint32_t start = FindImportTrackStart(drive, trackNumber, trackInfo);
    if (start == kNoTrack) {
        rc = ORV_ERR_INVALID_PARAMETER;
    } else {
        DriveSource source(drive);
        rc = ImportSessionFromSource(disc, source, start, fp, nullptr);
        if (rc == ORV_OK) {
            // Locked only after a complete import: a cancelled or failed one records nothing.
            uint32_t next = 0, mode = 0;
            if (QueryImportTarget(drive, trackInfo, &next, &mode)) {
                // Set together and only after the query succeeded, so a failed query leaves the
                // earlier values in place.
                disc->importedDrive = drive;
                disc->importedNextWritable = next;
                disc->dataMode = mode;
            } else {
                rc = ORV_ERR_NOT_READY;
            }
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
    // disc and fp are captured as plain pointers, so both must outlive the job.
    const uint32_t rc =
        StartFileJob(fp, [disc, drive, track, fp]() -> LONG_PTR { return ImportFromDrive(disc, drive, track, fp); });
    if (rc != ORV_OK) SetLastError(rc);
    return rc;
}

ORV_API unsigned long ORV_CALL DRV_GetFileSystemInformation(HDRIVE drive, unsigned short track,
                                                            _FILESYSTEMINFORMATION* record)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    if (!record) return ORV_ERR_INVALID_PARAMETER;
    uint8_t trackInfo[48] = {};
    const uint32_t start = FindImportTrackStart(drive, track, trackInfo);
    if (start == kNoTrack) return ORV_ERR_INVALID_PARAMETER;
    DriveSource source(drive);
    // An allocation failure becomes an error code here instead of leaving the exported function as
    // an exception.
    try {
        return ReadFileSystemInformation(source, start, record);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
}
