// State of the recording side, kept per loaded medium.
#pragma once

#include "internal.h"

#include <functional>

namespace vdrive {

// One stretch of a session-at-once stream, from the cue sheet.
struct CueRegion {
    int32_t start = 0, end = 0;  // LBA range [start, end)
    uint32_t blockSize = 0;      // bytes the host sends a block; 0: the drive generates it
    int track = -1;              // index into CuePlan::tracks; -1 for the lead-in
};

struct CueTrack {
    uint16_t number = 0;
    uint8_t control = 0;
    TrackMode mode = TrackMode::Mode1;
    int32_t index0 = 0, index1 = 0;
    std::string isrc;
};

struct CuePlan {
    std::vector<CueRegion> regions;  // in address order, contiguous
    std::vector<CueTrack> tracks;
    int32_t leadOut = 0;
    bool cdText = false;             // the host sends the lead-in's R-W subchannel
    int32_t next = 0;                // where the host must write next
    std::vector<uint8_t> leadInRw;   // 96-byte blocks received for the lead-in
    std::string mcn;
};

struct VirtualDrive::Recorder {
    bool initialised = false;
    uint32_t capacity = 0;           // last addressable block + 1 of the recordable area
    // A long operation started with the immediate bit.
    bool busy = false;
    uint64_t busyStart = 0, busyMs = 0;
    SenseTriple busySense;
    std::function<void(VirtualDrive&)> onDone;
    // DVD+RW background format.
    bool bgRunning = false;
    uint64_t bgStart = 0, bgMs = 0;
    // Session at once.
    bool haveCue = false;
    CuePlan cue;
    // DVD-R disc at once: the reservation made before the writes.
    bool daoReserved = false;
    // SEND DISC STRUCTURE 24h values by selector.
    std::map<uint16_t, uint32_t> remap;
};

// Milliseconds on the process clock (virtual in tests that install one).
uint64_t RecorderNowMs();

// Decodes 96-byte R-W blocks of a lead-in back into CD-Text packs (18 bytes each), one
// cycle of the repeated pack list.
std::vector<uint8_t> DecodeLeadInPacks(const std::vector<uint8_t>& rw);

}  // namespace vdrive
