// Disc copies: the dispatch that checks a target against a disc model and starts the writer of
// the target's family, each writer feeding its tracks from an image file or a source drive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "images/disc_model.h"
#include "orvantix.h"
#include "recording/write_parameters.h"

namespace orv {

struct ProgressObject;

// Where a copy's track data come from: an open image file (the model's data offsets), or a source
// drive (records whose data offset is all-ones), which the copy holds and whose model it owns.
struct CopySource {
    HANDLE file = INVALID_HANDLE_VALUE;
    HDRIVE drive = nullptr;
    uint16_t profile = 0;  // the source drive's current profile
    std::shared_ptr<DiscModel> owned;
    std::shared_ptr<void> image;  // an image file's hold (HoldDiskImage)
};

constexpr uint64_t kDriveDataOffset = ~0ull;

// Checks the target (empty, copyable, room for the whole span, a writer for its family) and runs
// the family's writer as a job. A model of an image stays with its caller; a drive source's model
// (source.owned) goes when the job ends or is refused.
uint32_t DispatchDiscCopy(HDRIVE target, uint32_t writeMode, const CopySource& source, const DiscModel* model,
                          uint32_t totalSectors, ProgressObject* progress, uint32_t closeMethod);

// The first blocks of an overwritable target, written last so that the last session's file
// system is the one found at the disc's start. False when the source cannot be read; `*present`
// false when the model has one session only.
bool BuildRowArea(const DiscModel& model, const CopySource& source, std::vector<uint8_t>* area, bool* present);

// What a CD copy writes and reads for one record.
struct CdCopyTrack {
    size_t record;         // index into both lists
    uint32_t writeStart;   // target address
    uint32_t writeLength;  // blocks the track announces
    uint32_t pregap;       // zero blocks written before a disc-at-once track
    uint32_t readStart;    // source address
    uint32_t readLength;
    uint64_t dataOffset;   // image offset of the read range (all-ones: the drive)
    uint32_t readablePregapEnd;  // drive source: blocks before it may be unreadable
};
struct CdCopySession {
    uint16_t session;
    std::vector<CdCopyTrack> tracks;
    std::vector<CopyCueTrack> cue;  // disc at once only
    bool cdText = false;
};

// Lays out a CD copy. ORV_OK, or for lengths the model's addresses do not allow
// ORV_ERR_BAD_FORMAT (image) or ORV_ERR_MEDIA_UNSUPPORTED (drive source).
uint32_t PlanCdCopy(const DiscModel& model, uint32_t writeMode, bool driveSource, std::vector<CdCopySession>* plan);

}  // namespace orv
