// DRV_RippingTrack: one track of the disc in a drive into a new file (a WAV file for audio, raw
// 2352-byte sectors for Mode 2, 2048-byte sectors for Mode 1). Only complete copies remain:
// every failure and a cancel delete the file.
#include <cstring>
#include <memory>
#include <string>

#include "audio/audio_disc.h"
#include "audio/track_copier.h"
#include "core/byte_order.h"
#include "datadisc/datadisk_stream.h"
#include "drive/drive_access.h"
#include "orvantix.h"
#include "progress/progress.h"

namespace orv {

namespace {

constexpr uint32_t kWavHeaderBytes = 44;

void BuildWavHeader(uint32_t frames, uint8_t* h)
{
    const uint32_t data = frames * kCdFrameBytes;
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);  // PCM
    PutLe16(h + 22, 2);
    PutLe32(h + 24, 44100);
    PutLe32(h + 28, 176400);
    PutLe16(h + 32, 4);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, data);
}

struct RipJob {
    HDRIVE drive;
    _TRACKINFORMATION track;
    TrackCopyPlan plan;
    HANDLE file;
    std::unique_ptr<uint8_t[]> buffer;
    std::wstring path;

    // Closes the file and deletes it unless the copy is complete.
    uint32_t Finish(uint32_t result)
    {
        if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && result == ORV_OK) result = ORV_ERR_WRITE_FILE;
        file = INVALID_HANDLE_VALUE;
        if (result != ORV_OK) DeleteFileW(path.c_str());
        return result;
    }
};

uint32_t RipBody(RipJob& job, JobContext& context)
{
    context.SetPosition(0);
    uint32_t result;
    {
        ImageFileWriter writer(job.file);
        if (!writer.Started()) {
            result = ORV_ERR_OUT_OF_MEMORY;
        } else {
            const uint32_t sectorSize = CopySectorSize(job.track.Type);
            TrackCopy copy{job.drive, &writer, &context, &job.track, job.buffer.get(), kCopyChunkSectors * sectorSize,
                           sectorSize};
            result = RipTrackCopier(copy, job.plan);
            const uint32_t written = writer.Finish();
            if (result == ORV_OK) result = written;
        }
    }
    return job.Finish(result);
}

}  // namespace

}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL DRV_RippingTrack(HDRIVE drive, unsigned short track, HPROGRESS progress,
                                                const wchar_t* path)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    if (!path || !*path) return ORV_ERR_INVALID_PARAMETER;
    if (HasIllegalWavNameCharacter(path)) return ORV_ERR_ILLEGAL_CHARACTER;
    ProgressObject* object = nullptr;
    uint32_t result = ResolveProgress(progress, &object);
    if (result != ORV_OK) return result;
    if ((result = RefuseBusy(object)) != ORV_OK) return result;
    HoldDrive(DRV_GetDriveNumber(drive));

    _TRACKINFORMATION info{};
    const uint16_t count = DRV_GetTrackInformation(drive, track, &info, FALSE);
    if (count == 0) return ORV_ERR_COMMAND_FAILED;
    // The analysis fills no record for these; a copy of an empty record is no copy.
    if (track == 0 || track > count) return ORV_ERR_INVALID_PARAMETER;
    if (info.LayerJumpStatus != 0) return ORV_ERR_MEDIA_UNSUPPORTED;
    // One length for the header, the progress total and the copy.
    TrackCopyPlan plan{};
    if (!PlanTrackCopy(drive, info, &plan)) return ORV_ERR_COMMAND_FAILED;

    std::shared_ptr<RipJob> job(new (std::nothrow) RipJob{drive, info, plan, INVALID_HANDLE_VALUE, nullptr, {}});
    if (!job) return ORV_ERR_OUT_OF_MEMORY;
    job->file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (job->file == INVALID_HANDLE_VALUE) return ORV_ERR_CREATE_FILE;
    try {
        job->path = path;
    } catch (...) {
        CloseHandle(job->file);
        DeleteFileW(path);
        return ORV_ERR_OUT_OF_MEMORY;
    }
    job->buffer.reset(new (std::nothrow) uint8_t[kCopyBufferBytes]);
    if (!job->buffer) return job->Finish(ORV_ERR_OUT_OF_MEMORY);
    if (info.Type == ORV_TRACK_AUDIO) {
        uint8_t header[kWavHeaderBytes];
        BuildWavHeader(plan.length, header);
        DWORD written = 0;
        if (!WriteFile(job->file, header, sizeof header, &written, nullptr) || written != sizeof header)
            return job->Finish(ORV_ERR_WRITE_FILE);
    }
    result = RunJob(object, ORV_PHASE_RIP, plan.length, [job](JobContext& context) { return RipBody(*job, context); });
    // No worker ran: the file is still open here.
    if (object && result != ORV_OK) return job->Finish(result);
    return result;
}
