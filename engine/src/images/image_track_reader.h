// Feeds a track's sectors from an image file into a recording's ring buffer, turning the file's
// sectors into the ring's blocks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "audio/track_copier.h"

namespace orv {

struct RingBuffer;

// Sectors read from an image file at once: one read per chunk made the reads' own cost show
// next to the ring. The ring takes them as they are read (or repacked), whole chunks
// (kCopyChunkSectors) but for the track's last.
constexpr uint32_t kFileReadSectors = 16 * kCopyChunkSectors;
constexpr uint32_t kCopyTransferBytes = kFileReadSectors * kCopyRawSector;

// Reads `length` sectors of `sectorSize` bytes from `file` at byte `offset` and puts them into
// the ring as blocks of `ringBlockSize` bytes. Mode 2 tracks are repacked sector by sector: a
// raw 2352-byte sector gives its bytes from offset 16, a 2048-byte one the Form 1 subheader,
// its data and zeros; sectors that need no repacking are read straight into the ring. `transfer`
// holds kCopyTransferBytes. ORV_ERR_READ_FILE for a failed or
// empty read, else the ring's result.
uint32_t PutTrackFromFile(HANDLE file, uint64_t offset, uint32_t length, uint32_t type, uint32_t sectorSize,
                          RingBuffer* ring, uint8_t* transfer, uint16_t ringBlockSize);

// True when a raw sector begins with the sync pattern and names Mode 2 in its header.
bool IsRawMode2Sector(const uint8_t* sector);

}  // namespace orv
