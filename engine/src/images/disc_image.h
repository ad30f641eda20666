// Open disc-image files (HDISKIMAGE): the file, its model and the sum of its lengths.
#pragma once
#include <windows.h>

#include <cstdint>

#include "images/disc_model.h"
#include "orvantix.h"

namespace orv {

struct DiskImage {
    HANDLE file = INVALID_HANDLE_VALUE;
    DiscModel* model = nullptr;
    uint32_t totalSectors = 0;
};

// The open image behind a handle, or null for a handle that is not (or no longer) open.
DiskImage* LookupDiskImage(HDISKIMAGE handle);

// Reads and checks an image file; null unless every field is consistent.
DiskImage* OpenDiskImageFile(const wchar_t* path);

}  // namespace orv
