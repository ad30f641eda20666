// Recording helpers every writing path shares: the write-parameters page (mode page 05h), the
// session-at-once cue sheets, the waits for a busy drive, the chunked WRITE(10)/READ(10) loops,
// and synchronise / close with the drive's own progress.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;

// MODE SELECT(10) parameter list: the 8-byte header and the 52-byte page 05h.
constexpr uint32_t kWriteParametersBytes = 60;

// CD pages. writeType 1 (track at once, session left open), 2 (track at once, last session),
// 3 (session at once); trackType ORV_TRACK_MODE1 / MODE2 / AUDIO. Returns the block size the
// host sends (2048, 2336, 2352), or 0 for an unknown write or track type (buffer left zero).
uint32_t BuildWriteParametersPage(uint8_t* buffer60, uint32_t writeType, uint32_t trackType);
// DVD-R / DVD-RW pages (dualLayer: DVD-R DL, layer jump for write types 1 and 2). Returns 2048,
// or 0 for an unknown write type.
uint32_t BuildDvdWriteParametersPage(uint8_t* buffer60, uint32_t writeType, bool dualLayer);
// Builds the CD page and sends it; the sender's result.
unsigned long SelectWriteParameters(HDRIVE drive, uint32_t writeType, uint32_t trackType);

// The page sent before track information is read, whose next writable address follows the
// page's write type: track at once, Mode 1 on CD media; incremental on DVD media, which know no
// track-at-once write type (layer jump on DVD-R DL jump media). The result does not matter.
void SelectTrackInformationPage(HDRIVE drive, uint16_t profile);

// Waits while the drive answers busy (2/04/00-08), 1 s between tries. limitSeconds 0 takes the
// engine's longest drive wait. ORV_ERR_TIMEOUT once limit + 1 pauses are over; otherwise the
// last answer's result.
unsigned long WaitUnitReady(HDRIVE drive, uint32_t limitSeconds);
unsigned long WaitDiscInformation(HDRIVE drive, uint8_t* discInformation34, uint32_t limitSeconds);
// The longest the engine waits for a drive that keeps answering busy (fixation of a large disc
// takes minutes, never an hour).
constexpr uint32_t kLongestDriveWaitSeconds = 3600;

unsigned long WriteZeroBlocks(HDRIVE drive, uint32_t start, uint32_t blocks, uint32_t blockSize,
                              ProgressObject* progress);
unsigned long WriteBlocksChunked(HDRIVE drive, uint32_t start, uint32_t blockSize,
                                 const void* data, uint32_t byteLength, uint32_t status);
unsigned long ReadBlocksChunked(HDRIVE drive, uint32_t start, void* data, uint32_t byteLength,
                                uint32_t blockSize);

// SYNCHRONIZE CACHE / CLOSE TRACK/SESSION with the immediate bit, then the wait for the drive,
// reporting its progress indication on the progress object (phase 2 / 3, total 0xFFFF).
unsigned long SynchronizeCacheAndWait(HDRIVE drive, ProgressObject* progress);
unsigned long CloseTrackSessionAndWait(HDRIVE drive, ProgressObject* progress, int close0,
                                       int close1, uint16_t trackNumber, int close2);
// The wait alone (after a command with the immediate bit): TEST UNIT READY, then READ DISC
// INFORMATION, each while busy.
unsigned long WaitForDrive(HDRIVE drive, ProgressObject* progress);

// Cue sheets.
struct CueTrack {
    uint32_t type;    // ORV_TRACK_MODE1 / MODE2 / AUDIO
    uint8_t number;
    uint32_t length;  // blocks
};
struct CopyCueTrack {
    uint32_t type;
    uint8_t number;
    uint32_t start;   // LBA
    uint32_t length;
};
constexpr uint32_t kCueEntryBytes = 8;
// New cue sheet of count + 3 entries (count 1-99); null for a bad list or when memory is short.
uint8_t* BuildCueSheet(uint32_t start, const CueTrack* tracks, uint32_t count, bool cdText,
                       uint32_t* byteCount);
// One session of a copied disc; at most 2 * count + 2 entries.
uint8_t* BuildCopyCueSheet(const CopyCueTrack* tracks, uint32_t count, bool cdText,
                           uint32_t* byteCount, uint32_t session);
unsigned long FreeCueSheet(uint8_t* cueSheet);

}  // namespace orv
