// The audio disc: the drive it belongs to, its WAV tracks in order, its CD-Text model, and the
// last track file that could not be used.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct CdTextModel;

constexpr uint32_t kMaxAudioTracks = 99;
constexpr uint32_t kMinAudioTrackFrames = 300;  // 4 seconds, the shortest track
constexpr uint32_t kCdFrameBytes = 2352;
// Wide characters a stored path holds, terminator included.
constexpr uint32_t kAudioPathChars = 260;

struct AudioTrack {
    wchar_t path[kAudioPathChars];
    uint32_t dataOffset;  // file offset of the "data" chunk's contents
    uint32_t frames;      // 2352-byte frames, at least 300
    uint32_t dataBytes;   // bytes of the "data" chunk the file holds; the rest of the track is silence
    AudioTrack* next;
};

struct AudioDisc {
    HDRIVE drive;  // borrowed
    AudioTrack* first;
    CdTextModel* cdText;  // null: no CD-Text
    wchar_t failedPath[kAudioPathChars];
    uint16_t failedTrack;
};

// The live audio disc behind a handle; null for null, all-ones, freed or foreign pointers.
AudioDisc* LookupAudiodisk(HAUDIODISK handle);

uint32_t CountAudioTracks(const AudioDisc* disc);
// Keeps at most 259 characters and the terminator.
void RecordFailedTrack(AudioDisc* disc, const wchar_t* path, uint16_t trackNumber);

// The file-name part of a path (after the last backslash) holds one of / : * ? " < > |.
bool HasIllegalWavNameCharacter(const wchar_t* path);

}  // namespace orv
