// Records one data track read from an image file at the disc's next writable address: plain
// ISO images and data-project images go to the disc alike.
#pragma once

#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;
struct RowRecord;

struct FileTrack {
    HANDLE file;
    uint64_t offset;      // of the track's first sector in the file
    uint32_t sectors;
    uint32_t sectorSize;  // in the file
    uint32_t trackType;   // ORV_TRACK_MODE1 or ORV_TRACK_MODE2
    const RowRecord* row; // written when the session closes; null for none
};

// Blocks the track takes on the disc: a CD track lasts 4 seconds (300 blocks) at least, so a
// shorter image is followed by zero blocks (as the data-disc writer's run-out does).
uint32_t RecordedTrackLength(uint16_t profile, uint32_t sectors);

// Runs on the job's worker: holds the drive, re-reads the medium (a disc closed meanwhile takes
// no track: ORV_ERR_MEDIA_UNSUPPORTED), records the track and closes the session.
uint32_t RecordFileTrack(HDRIVE drive, uint32_t writeMode, const FileTrack& track, ProgressObject* progress);

}  // namespace orv
