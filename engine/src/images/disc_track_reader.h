// The drive reader of disc copies and compares: a range of blocks of the disc in a source drive,
// in chunks of kCopyChunkSectors sectors, handed to a sink (a recording's ring buffer, an image
// file, a comparison). CD audio and Mode 2 come as raw 2352-byte sectors, Mode 1 and every
// other medium as 2048-byte blocks; a DVD-R DL layer-jump track continues on layer 1.
#pragma once
#include <windows.h>

#include <cstdint>

#include "audio/track_copier.h"
#include "core/chunk_sink.h"
#include "orvantix.h"

namespace orv {

struct RingBuffer;
struct ImageTrackRecord;

struct DiscTrackRange {
    uint32_t start = 0;   // first block read
    uint32_t length = 0;  // blocks
    uint32_t type = ORV_TRACK_MODE1;
    uint16_t number = 0;  // the track the range belongs to
    // CD: blocks before this address may be unreadable (the track's pregap read with it); they
    // come as zeros from the first one that fails. 0: every block must read.
    uint32_t pregapEnd = 0;
    // CD: a failing block from this address on is the run-out of a track written track at once;
    // it and the rest of the range come as zeros. All-ones: every block must read.
    uint32_t readableEnd = 0xFFFFFFFFu;
    uint8_t layerJumpStatus = 0;
    uint32_t lastLayerJumpAddress = 0;
    uint32_t layer1Address = 0;
};

// A record of a disc model as a range: its start, length, type, number and layer-jump fields.
DiscTrackRange RangeOfRecord(const ImageTrackRecord& record);

// Reads the range from `drive`, whose current profile is `profile`, into `sink`. `buffer` holds
// kCopyBufferBytes. `job` (or null) gets the position and may cancel. ORV_OK,
// ORV_ERR_COMMAND_FAILED for a block that cannot be read, or the sink's failure.
uint32_t ReadDiscTrack(HDRIVE drive, uint16_t profile, const DiscTrackRange& range, ChunkSink* sink,
                       uint8_t* buffer, JobContext* job = nullptr);

// The copy writers' face: the range into a ring, each sector made a ring block (Mode 2: the
// `ringBlockSize` bytes after sync and header).
uint32_t PutTrackFromDrive(HDRIVE drive, uint16_t profile, const DiscTrackRange& range, RingBuffer* ring,
                           uint8_t* transfer, uint16_t ringBlockSize);

}  // namespace orv
