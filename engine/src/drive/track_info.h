// The tracks of the disc in a drive: start, length, type and session of each, the CD length
// rules (session gaps, pregaps, run-out) and the pregap searches behind them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

// READ TRACK INFORMATION as the builder leaves it (multi-byte fields in host order).
struct TrackInfoRecord {
    uint8_t raw[48];
    uint16_t Number() const { return static_cast<uint16_t>(raw[32] << 8 | raw[2]); }
    uint16_t Session() const { return static_cast<uint16_t>(raw[33] << 8 | raw[3]); }
    uint8_t LayerJumpStatus() const { return static_cast<uint8_t>(raw[5] >> 6); }
    bool Reserved() const { return (raw[6] & 0x80) != 0; }
    bool Blank() const { return (raw[6] & 0x40) != 0; }
    bool NwaValid() const { return (raw[7] & 0x01) != 0; }
    uint32_t Start() const;
    uint32_t Nwa() const;
    uint32_t Free() const;
    uint32_t Size() const;
    uint32_t LastRecorded() const;
    uint32_t LastLayerJump() const;
};
// By track number (address type 1) or by address (type 0).
unsigned long ReadTrackInfo(HDRIVE drive, int addressType, uint32_t number, TrackInfoRecord* out);

// The variants of the pregap search (see CdPregap).
enum class PregapSearch { BinaryAudio, BinaryData, Forward, ForwardAudio, Backward };

// Pregap of track n in blocks, 0 when none was found or a read failed outright.
uint32_t CdPregap(HDRIVE drive, uint16_t track, PregapSearch how);

// Length of CD track t by the length rules. False is the failure mark: a failed command, or a
// TOC whose distances are not larger than what the rules take off.
bool CdTrackLength(HDRIVE drive, uint16_t track, bool exact, uint16_t profile, uint32_t type,
                   uint32_t* length);

// Last readable block of a track-at-once data track (start and length as the track information
// gives them); never before start.
uint32_t TaoReadableEnd(HDRIVE drive, uint16_t track, uint32_t type, uint32_t start,
                        uint32_t length);

// Number of the track that holds the address, 0 on failure.
uint16_t TrackNumberAt(HDRIVE drive, uint32_t address);

}  // namespace orv
