/*
 * Records one track from an open image file in a session of its own. RecordFileTrack starts the
 * recording, lets the image reader fill the session's ring, adds zero blocks if the track is too
 * short for a CD, and then finishes the recording.
 */
#include "images/file_track_write.h"

#include <cstring>
#include <memory>
#include <new>

#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "images/image_track_reader.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/strategies.h"

namespace orv {

uint32_t RecordedTrackLength(uint16_t profile, uint32_t sectors)
{
    const uint32_t kShortestCdTrack = 300;
    // On a CD 120 sectors become 300 and 5000 stay 5000; on other media 120 stay 120.
    return IsCdProfile(profile) && sectors < kShortestCdTrack ? kShortestCdTrack : sectors;
}

uint32_t RecordFileTrack(HDRIVE drive, uint32_t writeMode, const FileTrack& track, ProgressObject* progress)
{
    HoldDrive(DRV_GetDriveNumber(drive));
    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    uint32_t result = DRV_GetMediaInformation(drive, &media);
    if (result != ORV_OK) return result;
    if (media.DiscState == ORV_DISC_CLOSED) return ORV_ERR_MEDIA_UNSUPPORTED;
    // Allocated before the session context, so this failure has no context to destroy. Once the
    // context exists, errors fall through to the single DestroySessionContext below.
    std::unique_ptr<uint8_t[]> transfer(new (std::nothrow) uint8_t[kCopyTransferBytes]);
    if (!transfer) return ORV_ERR_OUT_OF_MEMORY;
    SessionContext* c = CreateSessionContextWithProgress(drive, 1, 1, writeMode, progress);
    if (!c) return ORV_ERR_OUT_OF_MEMORY;
    const uint16_t profile = MmcGetCurrentProfile(drive);
    const uint32_t length = RecordedTrackLength(profile, track.sectors);
    LayerJumpRecord jump;
    // The padded length is announced here, so the ring must receive exactly that many blocks
    // before the recording is finished.
    result = StartRecording(c, profile, track.trackType, media.NextWritableAddress, length, progress, 0, &jump, 0);
    if (result == ORV_OK)
        result = PutTrackFromFile(track.file, track.offset, track.sectors, track.trackType, track.sectorSize, c->ring,
                                  transfer.get(), c->blockSize);
    if (result == ORV_OK && length > track.sectors) {
        // For 120 sectors on a CD this supplies the remaining 180 blocks; the trailing parentheses
        // make the array zeros.
        std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[size_t(length - track.sectors) * c->blockSize]());
        result = zeros ? RingBufferPut(c->ring, zeros.get(), (length - track.sectors) * c->blockSize)
                       : ORV_ERR_OUT_OF_MEMORY;
    }
    if (result == ORV_OK) result = FinishRecording(c, profile, track.row, progress, 0, &jump);
    DestroySessionContext(c);
    return result;
}

}  // namespace orv
