// The ROW area of an overwritable copy, built from blocks that a caller reads: the same steps
// as the copy writers' builder, for sources that are not image files.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "images/disc_model.h"

namespace orv {

constexpr uint32_t kRowAreaBlocks = 272;

// Reads `count` 2048-byte blocks of a track from its block `first` on; false on failure.
using TrackBlockReader = std::function<bool(const ImageTrackRecord& track, uint32_t first, uint32_t count, uint8_t* out)>;

// False when a block cannot be read; `*present` false when the model has one session only.
bool BuildRowAreaWith(const DiscModel& model, const TrackBlockReader& read, std::vector<uint8_t>* area, bool* present);

}  // namespace orv
