// The track copier: one track of the disc in a drive, chunk by chunk, into an image-file
// writer. One loop with two faces:
//   - RipTrackCopier reads audio and Mode 2 sectors with their formatted Q sub-channel and
//     writes silence from the next track's pregap on (index 0 of track + 1 in Q);
//   - ImageTrackCopier reads raw sectors without sub-channel, checks no Q, and reads a DVD-R DL
//     layer-jump track in its two extents.
// On CD both fall back to sector-by-sector reads in the chunk that reaches the track's readable
// end, leaving zeros from the first sector that fails.
#pragma once
#include <windows.h>

#include <cstdint>

#include "core/chunk_sink.h"
#include "orvantix.h"

namespace orv {

class JobContext;

constexpr uint32_t kCopyChunkSectors = 16;
constexpr uint32_t kCopyRawSector = 2352;
constexpr uint32_t kCopyRawWithQ = kCopyRawSector + 16;
// The transfer buffer: one chunk of the largest sector size.
constexpr uint32_t kCopyBufferBytes = kCopyChunkSectors * kCopyRawSector;

// What the loop reads: worked out once, so that a WAV header, the progress total and the copy
// agree on the length even when the drive would answer differently a second time.
struct TrackCopyPlan {
    uint16_t profile;      // current profile when planned
    bool cd;               // CD profiles 08h-0Ah
    uint32_t length;       // sectors to copy
    uint32_t readableEnd;  // CD: the readable end of the track (see TaoReadableEnd)
};

// CD: the track length without the exact pregap and the readable end; other media: the
// record's length. False when a CD length cannot be worked out.
bool PlanTrackCopy(HDRIVE drive, const _TRACKINFORMATION& track, TrackCopyPlan* plan);

// Sector size of a track type: 2048 for Mode 1, else 2352.
uint32_t CopySectorSize(uint32_t trackType);

struct TrackCopy {
    HDRIVE drive;
    ChunkSink* out;
    JobContext* job;  // null: no progress and no cancel
    const _TRACKINFORMATION* track;
    uint8_t* buffer;      // the transfer buffer, kCopyBufferBytes at least
    uint32_t chunkBytes;  // kCopyChunkSectors sectors of sectorSize
    uint32_t sectorSize;
};

// ORV_OK, ORV_ERR_COMMAND_FAILED (a read outside the readable end's chunk), ORV_ERR_WRITE_FILE,
// ORV_ERR_CANCELLED (after the chunk in hand is written), ORV_ERR_OUT_OF_MEMORY. The progress
// position grows by each chunk's sectors.
uint32_t RipTrackCopier(const TrackCopy& copy, const TrackCopyPlan& plan);
uint32_t ImageTrackCopier(const TrackCopy& copy, const TrackCopyPlan& plan);

}  // namespace orv
