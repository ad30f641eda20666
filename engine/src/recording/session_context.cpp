// Session context and the CD session and track steps.
#include "recording/session_context.h"

#include <cstring>

#include "audio/cdtext.h"
#include "core/byte_order.h"
#include "drive/mmc.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

// Runs a CD recording as session start, track start, track finish and session finish, with one
// SessionContext carrying the state between the calls. The session start prepares the drive, and
// for session at once also sends the page and cue sheet. The track start picks the write type and
// attaches a ring for the caller to fill; the track finish drains and detaches it. A track must be
// finished before the next one starts, because the start overwrites the ring pointer. Both finish
// steps follow the write type that the last track start left in the context.
void SetCounter(ProgressObject* progress, int index, uint32_t value)
{
    if (progress)
        InterlockedExchange(&progress->sessionTrack[index], static_cast<LONG>(value));
}
enum { kCurrentSession = 0, kCurrentTrack = 1, kBlocksDone = 2, kSessionCount = 3, kTrackCount = 4 };

}  // namespace

int32_t LeadInStart(const uint8_t* di)
{
    // Minutes, seconds and frames at 75 frames a second, less 100 minutes (450000) and the
    // 150-frame offset. A lead-in lies before address 0, so its time counts down from 100 minutes:
    // 97:30:00 gives 436500 + 2250 - 450150 = -11400.
    return int32_t(di[17]) * 4500 + int32_t(di[18]) * 75 + int32_t(di[19]) - 450150;
}

SessionContext* CreateSessionContext(HDRIVE drive, uint32_t sessionsToWrite, uint32_t tracksToWrite,
                                     uint32_t writeMode)
{
    // Zeroed memory matters: the ring starts null, the counters start at 0, and a disc whose
    // tracks can't be read keeps last session and track 0, like a blank one.
    SessionContext* c = static_cast<SessionContext*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SessionContext)));
    if (!c)
        return nullptr;
    const uint16_t n = DRV_GetTrackInformation(drive, 0, nullptr, FALSE);
    if (n != 0) {
        // The last track may be the blank one a disc keeps open for more data; track 0 would
        // only answer the count.
        const uint16_t tries[2] = {n, static_cast<uint16_t>(n - 1)};
        // Tries the highest number first, then the one below. With n = 1 the second try would be 0
        // and is skipped.
        for (uint16_t t : tries) {
            _TRACKINFORMATION info;
            if (t != 0 && DRV_GetTrackInformation(drive, t, &info, TRUE) != 0) {
                c->discLastSession = info.SessionNumber;
                c->discLastTrack = info.TrackNumber;
                break;
            }
        }
    }
    c->drive = drive;
    c->writeMode = writeMode;
    c->sessionsToWrite = sessionsToWrite;
    c->tracksToWrite = tracksToWrite;
    return c;
}

SessionContext* CreateSessionContextWithProgress(HDRIVE drive, uint32_t sessionsToWrite,
                                                 uint32_t tracksToWrite, uint32_t writeMode,
                                                 ProgressObject* progress)
{
    SessionContext* c = CreateSessionContext(drive, sessionsToWrite, tracksToWrite, writeMode);
    if (c) {
        SetCounter(progress, kSessionCount, sessionsToWrite);
        SetCounter(progress, kTrackCount, tracksToWrite);
    }
    return c;
}

unsigned long DestroySessionContext(SessionContext* c)
{
    if (!c)
        return ORV_OK;
    // The ring's writer thread must have ended before the context goes, as nothing else holds the
    // ring to finish it later.
    if (c->ring) {
        FinishRingBuffer(GetProcessHeap(), c->ring);
        c->ring = nullptr;
    }
    return HeapFree(GetProcessHeap(), 0, c) ? ORV_OK : ORV_ERR_HEAP_FREE;
}

unsigned long StartCdSession(SessionContext* c, uint32_t trackType, const uint8_t* cueSheet,
                             uint32_t cueSheetBytes, const uint8_t* cdTextPacks, uint32_t packCount,
                             ProgressObject* progress)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    // Counted before any command is sent, so a start that fails has still used up its number.
    c->sessionsStarted += 1;
    SetCounter(progress, kCurrentSession, c->sessionsStarted);
    uint8_t di[34] = {};
    long r = MmcReadDiscInformation(c->drive, di);
    if (r != long(ORV_OK))
        return static_cast<unsigned long>(r);
    const int32_t leadIn = LeadInStart(di);
    // In the other write modes the page is chosen track by track in StartCdTrack, so only the
    // speed is set here.
    if (c->writeMode != ORV_WRITE_DAO)
        return MmcSetCdSpeed(c->drive, 0xFFFF, 0xFFFF);

    uint8_t page[kWriteParametersBytes];
    if (!BuildWriteParametersPage(page, 3, trackType))
        return ORV_ERR_INVALID_PARAMETER;
    // The counter already includes this session: of two, the first (1 < 2) sets the bits and the
    // second leaves them as built.
    if (c->sessionsStarted < c->sessionsToWrite)
        page[11] |= 0xC0;  // a further session may follow
    unsigned long u = MmcModeSelect10(c->drive, page, sizeof page);
    if (u != ORV_OK)
        return u;
    u = MmcSetCdSpeed(c->drive, 0xFFFF, 0xFFFF);
    if (u != ORV_OK)
        return u;
    // The page comes before the cue sheet, because a drive accepts a cue sheet only once session
    // at once is selected.
    u = MmcSendCueSheet(c->drive, cueSheet, cueSheetBytes);
    if (u != ORV_OK)
        return u;
    // CD-Text goes only into the lead-in of a disc's first session; on a disc that holds
    // tracks already it is dropped.
    if (c->discLastSession == 0 && c->sessionsStarted == 1 && cdTextPacks && packCount)
        return WriteCdTextLeadIn(c->drive, leadIn, cdTextPacks, packCount, progress);
    return ORV_OK;
}

unsigned long StartCdTrack(SessionContext* c, uint32_t start, uint32_t length, uint32_t pregap,
                           uint32_t trackType, ProgressObject* progress)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    if (trackType != ORV_TRACK_MODE1 && trackType != ORV_TRACK_MODE2 && trackType != ORV_TRACK_AUDIO)
        return ORV_ERR_INVALID_PARAMETER;
    c->tracksStarted += 1;
    SetCounter(progress, kCurrentTrack, c->tracksStarted);
    // With ORV_WRITE_TAO_CLOSE and three tracks the types are 1, 1, 2: only the last one differs.
    if (c->writeMode == ORV_WRITE_DAO)
        c->writeType = 3;
    else if (c->writeMode == ORV_WRITE_TAO_CLOSE && c->tracksStarted == c->tracksToWrite)
        c->writeType = 2;
    else
        c->writeType = 1;
    c->blockSize = RingBlockSize(trackType, c->writeType);

    if (c->writeType != 3) {
        unsigned long r = SelectWriteParameters(c->drive, c->writeType, trackType);
        if (r != ORV_OK)
            return r;
        uint8_t ti[48] = {};
        r = MmcReadTrackInformation(c->drive, 1, 0xFF, ti);
        if (r != ORV_OK)
            return r;
        // Track at once: the drive, not the caller, knows where the next track may begin.
        const uint32_t nwa = GetLe32(ti + 12);
        if (c->tracksStarted >= 2 && nwa > 0)
            start = nwa;
    } else if (pregap) {
        // The pregap goes straight to the drive, before the ring exists, so it precedes the track
        // data. With start 0 and pregap 150 the unsigned address wraps to 0xFFFFFF6A, which is
        // -150 as an LBA.
        unsigned long r = WriteZeroBlocks(c->drive, start - pregap, pregap, c->blockSize, progress);
        if (r != ORV_OK)
            return r;
    }
    JobContext job(progress);
    job.SetPhase(ORV_PHASE_WRITING, length);
    c->ring = CreateRingBuffer(c->drive, GetProcessHeap(), start, trackType, c->writeType, FALSE,
                               progress ? &progress->position : nullptr, progress, 0, 0, 0);
    if (!c->ring)
        return ORV_ERR_OUT_OF_MEMORY;
    return ORV_OK;
}

unsigned long FinishCdTrack(SessionContext* c, ProgressObject* progress)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    unsigned long r = ORV_OK;
    if (c->ring) {
        // Waits for the writer to end, so the position added below no longer moves. It is added
        // after a failed write too.
        r = FinishRingBuffer(GetProcessHeap(), c->ring);
        c->ring = nullptr;
        if (progress)
            InterlockedExchangeAdd(&progress->sessionTrack[kBlocksDone], progress->position);
    }
    // A failed drain skips the synchronise, so the write's error is what the caller gets. Type 3
    // waits for FinishCdSession, which synchronises once for the session.
    if ((c->writeType == 1 || c->writeType == 2) && r == ORV_OK)
        return SynchronizeCacheAndWait(c->drive, progress);
    return r;
}

unsigned long FinishCdSession(SessionContext* c, ProgressObject* progress)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    // Session at once needs no close command, since the cue sheet already laid out the session;
    // the other types close the session here, not the track.
    if (c->writeType == 3)
        return SynchronizeCacheAndWait(c->drive, progress);
    return CloseTrackSessionAndWait(c->drive, progress, 0, 1, 0, 0);
}

}  // namespace orv
