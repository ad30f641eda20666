// Analysis of the disc in a drive into a disc model, for copies and images of it.
#pragma once
#include <windows.h>

#include <cstdint>

#include "images/disc_model.h"
#include "orvantix.h"

namespace orv {

// ORV_OK and a new model (free it with FreeDiscModel), or the failure and no model.
uint32_t AnalyseDisc(HDRIVE drive, DiscModel** model);

}  // namespace orv
