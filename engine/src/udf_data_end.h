// The small part of the file-system reader that the media information needs: where the track
// of the last complete session starts, which volume descriptors it holds, and where its UDF
// partition ends.
#pragma once
#include <windows.h>

#include <cstdint>

#include "block_source.h"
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

enum : uint32_t {
    kFsIso9660 = 1,
    kFsJoliet = 2,
    kFsUdf = 4,
    kFsUdf250 = 8,
};

struct UdfVolumeFacts {
    uint32_t flags = 0;              // kFs*
    uint16_t logicalBlockSize = 2048;
    uint32_t partitionStart = 0;
    uint32_t partitionLength = 0;
    uint32_t fileSetLocation = 0;
    uint32_t fileSetLength = 0;
    uint32_t metadataStart = 0;      // 2.50 on a metadata partition, else 0
};

// The first block of a track: number 0 names the first track of the last complete session.
// -1 (all ones) when it cannot be found.
uint32_t FindTrackStart(HDRIVE drive, uint16_t trackNumber);
// The volume recognition sequence from trackStart + 16; sets the kFs* flags; false when none.
bool RecogniseVolume(BlockSource& source, uint32_t trackStart, UdfVolumeFacts& facts);
// The anchor and the main volume descriptor sequence; false unless a supported UDF volume is
// described completely.
bool ReadUdfVolume(BlockSource& source, uint32_t trackStart, UdfVolumeFacts& facts);
// Partition start + length of the UDF volume at trackStart, or all ones.
uint32_t UdfDataEnd(BlockSource& source, uint32_t trackStart);
// The same for the first track of the drive's last complete session.
uint32_t GetUdfDataEnd(HDRIVE drive);

}  // namespace orv
