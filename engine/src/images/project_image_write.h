// Recording a data-project image (an image made from a data disc) onto a disc.
#pragma once

#include <cstdint>

#include "images/disc_image.h"
#include "orvantix.h"

namespace orv {

struct ProgressObject;

// Checks the target against the image's track (the address it was laid out for, the ROW area's
// need of an overwritable medium, the space), loads the ROW area and runs the recording as a job.
uint32_t WriteProjectImage(HDRIVE drive, DiskImage* image, uint32_t writeMode, ProgressObject* progress);

}  // namespace orv
