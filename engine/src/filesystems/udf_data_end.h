// The drive side of the file-system reader: where a track starts, the blocks read through
// READ(10), and where the UDF partition of the last complete session ends (for the media
// information).
#pragma once
#include <windows.h>

#include <cstdint>

#include "filesystems/block_source.h"
#include "orvantix.h"

namespace orv {

// Reads a drive's blocks with READ(10), at most 64 KiB a command.
class DriveBlockSource : public BlockSource {
public:
    explicit DriveBlockSource(HDRIVE drive) : drive_(drive) {}
    uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) override;

private:
    HDRIVE drive_;
};

// The first block of a track: number 0 names the first track of the last complete session.
// -1 (all ones) when it cannot be found.
uint32_t FindTrackStart(HDRIVE drive, uint16_t trackNumber);
// Partition start + length of the UDF volume at trackStart, or all ones; the volume is read by
// the file-system reader, with all its checks.
uint32_t UdfDataEnd(BlockSource& source, uint32_t trackStart);
// The same for the first track of the drive's last complete session.
uint32_t GetUdfDataEnd(HDRIVE drive);

}  // namespace orv
