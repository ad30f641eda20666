// Test rig: shows what a virtual drive holds at a CD drive letter and tells the test's windows
// about it the way Windows does (WM_DEVICECHANGE with a volume record).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mountsim {

// One audio track as READ TOC reports it.
struct AudioTrack {
    uint8_t number = 0;
    uint32_t startLba = 0;  // first block of the track
    uint32_t lengthBlocks = 0;
};

// The 44-byte RIFF "CDDA" file the shell shows for an audio track.
std::array<uint8_t, 44> MakeCdaFile(const AudioTrack& track, uint32_t serial);

// "Track01.cda" and so on.
std::wstring CdaFileName(uint8_t trackNumber);

// Writes one TrackNN.cda per track into folder (created if absent). False on any write failure.
bool WriteCdaFiles(const std::wstring& folder, const std::vector<AudioTrack>& tracks,
                   uint32_t serial);

// Checks that letter is a CD letter of this prefix. On failure, error names what to fix.
bool CheckCdLetter(wchar_t letter, std::wstring* error);

enum class VolumeEvent { Arrival, RemoveComplete };

// Sends WM_DEVICECHANGE with DEV_BROADCAST_VOLUME (DBTF_MEDIA, unit mask of letter) to every
// top-level window of this process, modal dialogs included. Sent, never posted, with a 5 s
// answer limit per window. Returns the number of windows that answered; *unanswered gets those
// that did not (the caller fails its test on any).
int BroadcastVolume(wchar_t letter, VolumeEvent event, int* unanswered = nullptr);

}  // namespace mountsim
