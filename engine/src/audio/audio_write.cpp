// Recording an audio disc: one CD-DA track per WAV file, track at once or disc at once, with
// the disc's CD-Text in the lead-in of a blank disc written disc at once.
#include <cstring>
#include <vector>

#include "audio/audio_disc.h"
#include "audio/cdtext.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

// Sets the size of the read buffer too: 16 frames of 2352 bytes are 37,632 bytes.
constexpr uint32_t kFramesPerPut = 16;

// Closes the file on each way out of the track loop's body, the breaks included.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

HANDLE OpenTrackFile(const AudioTrack* t)
{
    return CreateFileW(t->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Reads the track's samples and nothing after them; the rest of its frames are silence.
uint32_t PutTrackFrames(HANDLE file, const AudioTrack* t, RingBuffer* ring, uint8_t* buffer)
{
    uint32_t left = t->dataBytes;
    for (uint32_t done = 0; done < t->frames;) {
        // The last piece may be short: a 300-frame track goes out as 18 pieces of 16 frames and
        // one of 12.
        const uint32_t frames = t->frames - done < kFramesPerPut ? t->frames - done : kFramesPerPut;
        const uint32_t bytes = frames * kCdFrameBytes;
        // Drops to 0 once the samples are used up; the read is then skipped and the whole piece
        // becomes silence.
        const uint32_t want = left < bytes ? left : bytes;
        DWORD got = 0;
        if (want && (!ReadFile(file, buffer, want, &got, nullptr))) return ORV_ERR_READ_FILE;
        // The buffer is reused, so whatever the read did not fill would otherwise repeat samples
        // of the previous piece.
        std::memset(buffer + got, 0, bytes - got);
        left -= got < left ? got : left;
        if (got < want) left = 0;  // the file ended early: silence from here
        const uint32_t r = RingBufferPut(ring, buffer, bytes);
        if (r != ORV_OK) return r;
        done += frames;
    }
    return ORV_OK;
}

// Copied by value into the job's lambda, so it does not depend on the export's stack frame. The
// disc is only borrowed and has to outlive the job.
struct WriteJob {
    AudioDisc* disc;
    uint32_t start;
    uint32_t writeMode;
};

// Runs the session in a fixed order: context, cue sheet and packs, session start, then start, data
// and finish for each track, and the session's finish. The first error skips the later steps and
// falls through to DestroySessionContext.
uint32_t WriteAudioBody(const WriteJob& job, ProgressObject* progress)
{
    AudioDisc* disc = job.disc;
    HDRIVE drive = disc->drive;
    HoldDrive(DRV_GetDriveNumber(drive));
    const uint32_t count = CountAudioTracks(disc);
    SessionContext* ctx = CreateSessionContextWithProgress(drive, 1, count, job.writeMode, progress);
    if (!ctx) return ORV_ERR_OUT_OF_MEMORY;

    uint32_t result = ORV_OK;
    uint8_t* cue = nullptr;
    uint32_t cueBytes = 0;
    uint8_t* packs = nullptr;
    uint32_t packCount = 0;
    // In the other modes cue and packs stay null with zero sizes, and StartCdSession receives them
    // that way.
    if (job.writeMode == ORV_WRITE_DAO) {
        // CD-Text only goes into the lead-in of a blank disc.
        const bool cdText = disc->cdText && ctx->discLastSession == 0;
        std::vector<CueTrack> tracks;
        // Numbering goes on from the tracks already on the disc; with none there it starts at 1.
        uint32_t number = ctx->discLastTrack + 1;
        for (const AudioTrack* t = disc->first; t; t = t->next)
            tracks.push_back(CueTrack{ORV_TRACK_AUDIO, uint8_t(number++), t->frames});
        cue = BuildCueSheet(job.start, tracks.data(), count, cdText, &cueBytes);
        if (!cue || !cueBytes) result = ORV_ERR_INVALID_PARAMETER;
        if (result == ORV_OK && cdText) {
            // Has to precede BuildCdTextPacks: it yields the pack count that sizes the buffer, and
            // it fills in the track range the packs are numbered by.
            result = CompleteCdTextSizeInfo(disc->cdText, count, &packCount);
            if (result == ORV_OK) {
                packs = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size_t(packCount) * kCdTextPackBytes));
                if (!packs)
                    result = ORV_ERR_OUT_OF_MEMORY;
                else
                    BuildCdTextPacks(disc->cdText, packs);
            }
        }
    }
    if (result == ORV_OK) result = StartCdSession(ctx, ORV_TRACK_AUDIO, cue, cueBytes, packs, packCount, progress);
    // Both buffers go as soon as the session has started, so nothing may keep pointers into them
    // after StartCdSession.
    if (cue) FreeCueSheet(cue);
    if (packs) HeapFree(GetProcessHeap(), 0, packs);

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(kFramesPerPut) * kCdFrameBytes);
    } catch (...) {
        // An earlier error is kept, as it is the one that stopped the job.
        if (result == ORV_OK) result = ORV_ERR_OUT_OF_MEMORY;
    }
    uint32_t address = job.start;
    // The position in the list, not the number on the disc: it names a failed track and singles
    // out the first one for StartCdTrack.
    uint16_t number = 1;
    for (const AudioTrack* t = disc->first; t && result == ORV_OK; t = t->next, ++number) {
        FileHandle file;
        file.h = OpenTrackFile(t);
        if (file.h == INVALID_HANDLE_VALUE) {
            RecordFailedTrack(disc, t->path, number);
            result = ORV_ERR_READ_FILE;
            break;
        }
        LARGE_INTEGER at;
        at.QuadPart = t->dataOffset;
        // Skips the WAV headers, so that only the contents of the "data" chunk are read as
        // samples.
        if (!SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN)) {
            result = ORV_ERR_READ_FILE;
            break;
        }
        // Track at once: StartCdTrack takes the next track's address from the drive.
        result = StartCdTrack(ctx, address, t->frames, number == 1 ? 150 : 0, ORV_TRACK_AUDIO, progress);
        if (result == ORV_OK) result = PutTrackFrames(file.h, t, ctx->ring, buffer.data());
        if (result == ORV_OK) result = FinishCdTrack(ctx, progress);
        address += t->frames;
    }
    // Reached only when each track was finished; after an error the session is destroyed without
    // this step.
    if (result == ORV_OK) result = FinishCdSession(ctx, progress);
    DestroySessionContext(ctx);
    return result;
}

}  // namespace

}  // namespace orv

using namespace orv;

// Checks the arguments and files first, then the progress object, then the disc in the drive, and
// starts the job only when all of them pass.
ORV_API unsigned long ORV_CALL AUD_WriteAudiodisk(HAUDIODISK disk, unsigned long writeMode, HPROGRESS progress)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    uint32_t result = ORV_OK;
    ProgressObject* object = nullptr;
    // Does not return yet: the files are still tried, and one that cannot be opened replaces this
    // error with ORV_ERR_READ_FILE.
    if (writeMode < ORV_WRITE_TAO_OPEN || writeMode > ORV_WRITE_DAO || ResolveProgress(progress, &object) != ORV_OK)
        result = ORV_ERR_INVALID_PARAMETER;
    // Every file is tried, so that the last one that cannot be opened is the one recorded.
    uint16_t number = 1;
    for (const AudioTrack* t = disc->first; t; t = t->next, ++number) {
        HANDLE h = OpenTrackFile(t);
        if (h == INVALID_HANDLE_VALUE) {
            RecordFailedTrack(disc, t->path, number);
            result = ORV_ERR_READ_FILE;
        } else {
            CloseHandle(h);
        }
    }
    if (result != ORV_OK) return result;
    // Like every other job export: a running worker is never given a second one.
    if ((result = RefuseBusy(object)) != ORV_OK) return result;

    _MEDIAINFORMATION media{};
    if ((result = DRV_GetMediaInformation(disc->drive, &media)) != ORV_OK) return result;
    const uint16_t profile = MmcGetCurrentProfile(disc->drive);
    // The MMC profiles 08h to 0Ah are CD-ROM, CD-R and CD-RW.
    if (profile < 0x08 || profile > 0x0A) return ORV_ERR_MEDIA_UNSUPPORTED;
    if (media.DiscState == ORV_DISC_CLOSED) return ORV_ERR_NOT_WRITABLE;
    const uint32_t count = CountAudioTracks(disc);
    if (count == 0) return ORV_ERR_INVALID_PARAMETER;
    // A 64-bit sum, so that long tracks cannot wrap round and appear to fit.
    uint64_t frames = 0;
    for (const AudioTrack* t = disc->first; t; t = t->next) frames += t->frames;
    if (frames > media.FreeBlocks) return ORV_ERR_NO_SPACE;
    // The disc's tracks and ours share the numbers 1-99; the open disc's next number is its count.
    const uint16_t next = DRV_GetTrackInformation(disc->drive, 0, nullptr, FALSE);
    // With next 90, ten tracks end at 99 and pass; eleven would end at 100 and are refused. A next
    // of 0 skips the check.
    if (next != 0 && uint32_t(next) - 1 + count > kMaxAudioTracks) return ORV_ERR_TOO_MANY_TRACKS;

    WriteJob job{disc, media.NextWritableAddress, writeMode};
    if (object) InterlockedExchange(&object->sessionTrack[5], static_cast<LONG>(frames));
    return RunJob(object, ORV_PHASE_WRITING, static_cast<uint32_t>(frames),
                  [job](JobContext& ctx) { return WriteAudioBody(job, ctx.Progress()); });
}
