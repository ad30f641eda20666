// Open disc-image files (HDISKIMAGE): the file, its model and the sum of its lengths.
#pragma once
#include <windows.h>

#include <cstdint>

#include "images/disc_model.h"
#include <memory>

#include "orvantix.h"

namespace orv {

struct DiskImage {
    HANDLE file = INVALID_HANDLE_VALUE;
    DiscModel* model = nullptr;
    uint32_t totalSectors = 0;
    volatile LONG refs = 1;  // the open handle's, and one per job that reads the image
};

// Keeps the image's file and model for a job: a handle closed meanwhile is gone at once for its
// caller, while the image itself goes when the last job holding it ends.
std::shared_ptr<void> HoldDiskImage(DiskImage* image);

// The open image behind a handle, or null for a handle that is not (or no longer) open.
DiskImage* LookupDiskImage(HDISKIMAGE handle);

// Reads and checks an image file; null unless every field is consistent.
DiskImage* OpenDiskImageFile(const wchar_t* path);

}  // namespace orv
