// Per-medium recording strategies: StartRecording / FinishRecording prepare, feed and close one
// data track on any writable medium, so that the writers above never care which it is. The
// per-medium steps stay callable alone (the copy writers call them with a reservation minimum).
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;
struct SessionContext;

// Layer-jump values of a DVD-R DL recording; all zero for every other target.
struct LayerJumpRecord {
    uint32_t layerJump = 0;      // 1 when the track is recorded with layer jump
    uint32_t jumpAddress = 0;    // X: the first address written on layer 1
    uint32_t layer1Address = 0;  // Y
    uint32_t trackStart = 0;
    uint32_t trackSize = 0;
    uint32_t lastLba = 0;        // last logical block address of the medium
    uint32_t lastRecorded = 0;
    uint32_t reservedSize = 0;
};

// The blocks written at address 0 at the end of a recording on overwritable media.
struct RowRecord {
    const uint8_t* buffer;
    uint32_t blocks;
    uint32_t bufferBytes;  // what `buffer` holds; at least the block count rounded up to 16
};

// The strategy's profile code, or 0 for a medium without one.
uint16_t NormaliseProfile(uint16_t profile, uint32_t start, uint32_t writeMode);

// closeMethod: 0, 2 or 4 (only 4 changes anything: DVD+R DL padded to the middle area).
unsigned long StartRecording(SessionContext* context, uint16_t profile, uint32_t trackType,
                             uint32_t start, uint32_t length, ProgressObject* progress,
                             uint32_t closeMethod, LayerJumpRecord* jump, uint32_t structureSize);
unsigned long FinishRecording(SessionContext* context, uint16_t profile, const RowRecord* row,
                              ProgressObject* progress, uint32_t closeMethod,
                              const LayerJumpRecord* jump);

// ---- The steps -----------------------------------------------------------------------------------
unsigned long StartDvdSession(SessionContext* c, ProgressObject* progress);
unsigned long StartDvdMinusRTrack(SessionContext* c, uint32_t start, uint32_t length,
                                  uint32_t minimum, ProgressObject* progress);
unsigned long FinishDvdTrack(SessionContext* c, ProgressObject* progress);
unsigned long CloseDvdMinusRSession(SessionContext* c, ProgressObject* progress);

unsigned long PrepareRestrictedOverwrite(SessionContext* c, uint32_t start, uint32_t length,
                                         ProgressObject* progress);
unsigned long StartRestrictedOverwriteTrack(SessionContext* c, uint32_t start, uint32_t length,
                                            ProgressObject* progress);
unsigned long FlushOverwriteTrack(SessionContext* c, ProgressObject* progress);
unsigned long CloseOverwriteSession(SessionContext* c, const RowRecord* row, ProgressObject* progress);

unsigned long PrepareDvdPlusRw(SessionContext* c, uint32_t start, uint32_t length,
                               ProgressObject* progress);
unsigned long StartDvdPlusRwTrack(SessionContext* c, uint32_t start, uint32_t length,
                                  ProgressObject* progress);

unsigned long StartDvdMinusRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                    uint32_t minimum, LayerJumpRecord* jump, ProgressObject* progress);
unsigned long FinishDvdMinusRDlTrack(SessionContext* c, const LayerJumpRecord* jump,
                                     ProgressObject* progress);
unsigned long CloseDvdMinusRDlSession(SessionContext* c, ProgressObject* progress);

unsigned long StartDvdPlusRTrack(SessionContext* c, uint32_t start, uint32_t length,
                                 ProgressObject* progress);
unsigned long FinishDvdPlusTrack(SessionContext* c, ProgressObject* progress);
unsigned long CloseDvdPlusRSession(SessionContext* c, ProgressObject* progress);

unsigned long StartDvdPlusRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                   uint32_t closeMethod, ProgressObject* progress);
unsigned long CloseDvdPlusRDlSession(SessionContext* c, ProgressObject* progress);
unsigned long CloseDvdPlusRDlSessionPadded(SessionContext* c, ProgressObject* progress);

unsigned long StartHdDvdRTrack(SessionContext* c, uint32_t start, uint32_t length, uint32_t minimum,
                               ProgressObject* progress);
unsigned long CloseHdDvdRSession(SessionContext* c, ProgressObject* progress);
unsigned long StartHdDvdRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                 ProgressObject* progress);
unsigned long CloseHdDvdRDlSession(SessionContext* c, ProgressObject* progress);

}  // namespace orv
