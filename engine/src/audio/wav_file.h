// The check that a WAV file can become a CD-DA track: a small RIFF chunk reader over ReadFile.
// Every chunk must lie inside the RIFF form and the file (sizes are outside input); only the
// "data" chunk may claim more than the file holds, and is cut to what it holds.
#pragma once
#include <windows.h>

#include <cstdint>

namespace orv {

struct WavTrackInfo {
    uint32_t dataOffset;  // file offset of the first sample byte
    uint32_t dataBytes;   // sample bytes the file holds
    uint32_t frames;      // ceiling(dataBytes / 2352), at least 300
};

// ORV_OK, ORV_ERR_CREATE_FILE (cannot be opened) or ORV_ERR_BAD_FORMAT (no RIFF WAVE form, no
// "fmt " of at least 16 bytes, not 44.1 kHz 16-bit stereo PCM, no "data" after "fmt ").
uint32_t CheckWavFile(const wchar_t* path, WavTrackInfo* info);

// Frames of a track of `dataBytes` sample bytes.
uint32_t WavFramesOf(uint32_t dataBytes);

}  // namespace orv
