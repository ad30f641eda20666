// Source kinds of a disc model, whether a copy onto a target medium can be made, and which
// writer family makes it.
#pragma once
#include <cstdint>

#include "images/disc_model.h"

namespace orv {

constexpr uint16_t kNoWriterFamily = 0xFFFF;

// 1-22, or 0 (no copy).
uint32_t SourceKind(const DiscModel& model);
// 0 not copyable, 1 copyable, 2, 4 and 6 conditional.
uint32_t Copyability(uint32_t kind, uint16_t targetProfile, uint32_t writeMode);
// The profile that names the writer, or kNoWriterFamily.
uint16_t WriterFamily(const DiscModel& model, uint16_t targetProfile, uint32_t writeMode);

}  // namespace orv
