// Disc copies: the dispatch that checks a target against a disc model and starts the writer of
// the target's family, each writer feeding its tracks from an image file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "images/disc_model.h"
#include "orvantix.h"

namespace orv {

struct ProgressObject;

// Where a copy's track data come from: an open image file (the model's data offsets).
struct CopySource {
    HANDLE file = INVALID_HANDLE_VALUE;
};

// Checks the target (empty, copyable, room for the whole span, a writer for its family) and runs
// the family's writer as a job. The model stays with its caller.
uint32_t DispatchDiscCopy(HDRIVE target, uint32_t writeMode, const CopySource& source, const DiscModel* model,
                          uint32_t totalSectors, ProgressObject* progress, uint32_t closeMethod);

// The first blocks of an overwritable target, written last so that the last session's file
// system is the one found at the disc's start. False when the source cannot be read; `*present`
// false when the model has one session only.
bool BuildRowArea(const DiscModel& model, const CopySource& source, std::vector<uint8_t>* area, bool* present);

}  // namespace orv
