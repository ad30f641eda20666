// The session context of a recording job, and the CD steps that run a session and its tracks:
// start a session (session-at-once page, cue sheet, CD-Text lead-in), start a track (page,
// pregap, ring buffer), finish a track (drain, synchronise), finish a session (close).
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;
struct RingBuffer;

struct SessionContext {
    HDRIVE drive;              // borrowed
    uint32_t writeMode;        // ORV_WRITE_*: as the caller asked
    uint32_t writeType;        // of the current track: 1, 2 or 3
    uint32_t discLastSession;  // before writing began; 0 on a blank disc
    uint32_t discLastTrack;    // new tracks are numbered on from it
    uint32_t sessionsStarted;
    uint32_t tracksStarted;
    uint32_t sessionsToWrite;
    uint32_t tracksToWrite;
    uint32_t startAddress;     // the start the recording dispatch was last given
    uint16_t blockSize;        // of the current track
    RingBuffer* ring;          // of the current track; null between tracks
};

SessionContext* CreateSessionContext(HDRIVE drive, uint32_t sessionsToWrite, uint32_t tracksToWrite,
                                     uint32_t writeMode);
SessionContext* CreateSessionContextWithProgress(HDRIVE drive, uint32_t sessionsToWrite,
                                                 uint32_t tracksToWrite, uint32_t writeMode,
                                                 ProgressObject* progress);
// Finishes a ring still attached (its result dropped). ORV_OK, or ORV_ERR_HEAP_FREE.
unsigned long DestroySessionContext(SessionContext* context);

unsigned long StartCdSession(SessionContext* context, uint32_t trackType, const uint8_t* cueSheet,
                             uint32_t cueSheetBytes, const uint8_t* cdTextPacks, uint32_t packCount,
                             ProgressObject* progress);
unsigned long StartCdTrack(SessionContext* context, uint32_t start, uint32_t length, uint32_t pregap,
                           uint32_t trackType, ProgressObject* progress);
unsigned long FinishCdTrack(SessionContext* context, ProgressObject* progress);
unsigned long FinishCdSession(SessionContext* context, ProgressObject* progress);

// The lead-in start of the disc's last session (READ DISC INFORMATION bytes 17-19), as an LBA.
int32_t LeadInStart(const uint8_t* discInformation34);

}  // namespace orv
