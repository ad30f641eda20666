// The driver's way to the drive: the command callback a test binds, and the three commands the
// driver needs (READ TOC, TEST UNIT READY, GET EVENT STATUS NOTIFICATION).
#pragma once

#include "fakecda/fakecda.h"

#include <windows.h>

#include <vector>

namespace fakecda {

struct TocTrack {
    unsigned number;
    bool audio;
    DWORD frame;  // start in frames from 00:00:00 (LBA + 150)
};

struct Toc {
    std::vector<TocTrack> tracks;
    DWORD leadOut = 0;  // frame of the lead-out

    // Index of the track holding a frame; a frame at or past the lead-out counts to the last.
    size_t TrackAt(DWORD frame) const;
    const TocTrack* Find(unsigned number) const;
    DWORD EndOf(size_t index) const;  // first frame after the track
};

void Bind(FakeCdaCommandFn command, void* context, DWORD speed);
DWORD Speed();

// Each answers 0 or an MCI error: MCIERR_DEVICE_NOT_READY when the drive reports no medium
// (or none is bound), MCIERR_HARDWARE for anything else.
DWORD ReadToc(char letter, Toc* toc);
DWORD TestUnitReady(char letter);
// True when the drive reports a medium (media event status, else TEST UNIT READY).
bool MediaPresent(char letter);

}  // namespace fakecda
