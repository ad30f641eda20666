// A closed DVD-R DL recorded by layer jump, built directly on the virtual drive's disc.
#pragma once
#include <cstdint>
#include <vector>

#include "vdrive/discs.h"

namespace orv {
namespace disctest {

// Blocks of one track: `layer0` from its start, then `layer1` on layer 1 from the address that
// matches its last layer-0 block (no jump when `layer1` is 0).
struct JumpTrack {
    uint32_t layer0;
    uint32_t layer1;
};

// One session; each track starts where the one before ends (jump gap included) and holds the
// fixture pattern.
inline vdrive::Disc LayerJumpDisc(const std::vector<JumpTrack>& tracks)
{
    vdrive::Disc d = vdrive::DvdDisc::MinusRDl(true).Open();
    d.tracks.clear();
    uint32_t start = 0;
    uint16_t number = 1;
    for (const JumpTrack& j : tracks) {
        vdrive::Track t;
        t.number = number++;
        t.session = 1;
        t.start = int32_t(start);
        t.style = vdrive::WriteStyle::Incremental;
        t.mode = vdrive::TrackMode::Dvd;
        t.pregap = 0;
        t.size = j.layer0;
        if (j.layer1) {
            const uint32_t jump = start + j.layer0 - 1;
            t.layerJumpStatus = 1;
            t.lastLayerJump = jump;
            t.size = 2 * d.layer0Capacity - jump - 1 + j.layer1 - start;
        }
        t.recorded = t.size;
        t.fill = vdrive::PatternFill;
        d.tracks.push_back(t);
        start += t.size;
    }
    d.discStatus = 2;
    d.lastSessionState = 3;
    return d;
}

}  // namespace disctest
}  // namespace orv
