// Reads the sectors of one track of the disc in a drive, a chunk at a time, into a caller's
// buffer: CD Mode 2 as raw 2352-byte sectors by READ CD, CD Mode 1 and every other medium by
// READ(10), a DVD-R DL layer-jump track in its two extents. On CD a chunk that reaches the
// track's readable end may fail (run-out and link blocks); it is read again sector by sector.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct DiscChunkReader {
    HDRIVE drive = nullptr;
    bool cd = false;
    uint32_t type = ORV_TRACK_MODE1;  // ORV_TRACK_*
    uint32_t readableEnd = 0;         // CD: last block a track-at-once track surely holds
    // Layer jump: blocks after the last layer-jump address continue at the matching layer-1
    // address.
    uint8_t layerJumpStatus = 0;
    uint32_t lastLayerJump = 0;
    uint32_t layer1Address = 0;

    // Bytes of one sector in the buffer: 2352 for CD Mode 2, else 2048.
    uint32_t SectorSize() const;

    // Reads `count` sectors from block `lba` into `out` (count * SectorSize() bytes). `*good`
    // receives how many sectors hold what the disc holds: all of them, or on CD in the chunk
    // at the readable end those before the first sector that cannot be read (the rest zeros).
    // ORV_OK, or ORV_ERR_COMMAND_FAILED (CD) / the READ(10) result (other media).
    uint32_t Read(uint32_t lba, uint32_t count, uint8_t* out, uint32_t* good) const;
};

}  // namespace orv
