// DRV_EraseMedia: CD-RW and DVD-RW are blanked by the drive; a DVD+RW is formatted and
// overwritten with zero blocks through the ring.
#include "drive/erase.h"

#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "core/engine_clock.h"
#include "devio/clock.h"
#include "drive/media_info.h"
#include "drive/mmc.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

constexpr uint32_t kQuickFormatBlocks = 513;
// The zero source of a full DVD+RW erase, reused for every put.
constexpr uint32_t kZeroBlocks = 32;
constexpr char kBusyEventDrive[] = "TEAC    DW-224E-C";

// Offers a drive progress word: false when a cancel request ends the wait.
bool Offer(JobContext& job, uint16_t word)
{
    if (word == 0xFFFF)
        return true;
    if (job.CancelRequested())
        return false;
    job.GrowPosition(word);
    return true;
}

template <typename Command>
long WaitWhileBusy(JobContext& job, Command command, bool* cancelled)
{
    for (uint32_t second = 0;; ++second) {
        uint16_t word = 0xFFFF;
        const long r = command(&word);
        if (r != kMmcBusy)
            return r;
        if (!Offer(job, word)) {
            *cancelled = true;
            return ORV_ERR_CANCELLED;
        }
        // A drive that never ends the blanking must not hold the worker forever.
        if (second >= kLongestDriveWaitSeconds)
            return ORV_ERR_TIMEOUT;
        ClockSleep(1000);
    }
}

int64_t TenthsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency)
{
    LARGE_INTEGER now;
    devio::QueryPerformanceCounter(&now);
    if (frequency.QuadPart <= 0)
        return 0;
    return (now.QuadPart - start.QuadPart) * 10 / frequency.QuadPart;
}

}  // namespace

uint16_t BusyEventProgress(uint64_t elapsedTenths, uint32_t remainingTenths)
{
    const uint64_t whole = elapsedTenths + remainingTenths;
    if (whole == 0)
        return 0;
    const uint64_t word = elapsedTenths * 65536 / whole;
    // 65536 (nothing left) would wrap to 0, and FFFFh means "no indication".
    return static_cast<uint16_t>(word > 0xFFFE ? 0xFFFE : word);
}

uint32_t EraseWorker(HDRIVE drive, JobContext& job)
{
    LARGE_INTEGER start{}, frequency{};
    devio::QueryPerformanceCounter(&start);
    devio::QueryPerformanceFrequency(&frequency);
    uint8_t inquiry[36] = {};
    const unsigned long asked = MmcInquiry(drive, inquiry);
    bool cancelled = false;
    uint8_t info[34];
    if (asked == ORV_OK && std::memcmp(inquiry + 8, kBusyEventDrive, sizeof kBusyEventDrive - 1) == 0) {
        // This drive reports no progress in its sense data; its device-busy events do.
        for (uint32_t second = 0; MmcReadDiscInformation(drive, info) == kMmcBusy; ++second) {
            uint8_t event[8] = {};
            uint32_t got = 0;
            uint16_t word = 0;
            if (MmcGetEventStatus(drive, 0x40, event, sizeof event, &got) == ORV_OK && got >= 8 &&
                event[5] != 0) {
                const int64_t t = TenthsSince(start, frequency);
                word = BusyEventProgress(t > 0 ? static_cast<uint64_t>(t) : 0, GetBe16(event + 6));
            }
            if (!Offer(job, word))
                return ORV_ERR_CANCELLED;
            if (second >= kLongestDriveWaitSeconds)
                return ORV_ERR_TIMEOUT;
            ClockSleep(1000);
        }
    } else if (asked != ORV_OK) {
        return asked;
    }
    long r = WaitWhileBusy(job, [&](uint16_t* word) { return MmcReadDiscInformation(drive, info, word); },
                           &cancelled);
    if (r == ORV_OK)
        r = WaitWhileBusy(job, [&](uint16_t* word) { return MmcTestUnitReady(drive, word); }, &cancelled);
    if (r == ORV_OK)
        job.GrowPosition(0xFFFF);
    return static_cast<uint32_t>(r);
}

unsigned long SelectCurrentWriteParameters(HDRIVE drive)
{
    // Read with room for the longest page; sent back with a zero header, PS cleared and the
    // page's own length (drives refuse a list longer than the page).
    uint8_t data[8 + 2 + 255] = {};
    uint32_t got = 0;
    unsigned long r = MmcModeSense10(drive, 0x05, data, sizeof data, &got);
    if (r != ORV_OK)
        return r;
    const uint32_t pageAt = 8 + GetBe16(data + 6);
    if (got < pageAt + 2 || (data[pageAt] & 0x3F) != 0x05)
        return ORV_ERR_COMMAND_FAILED;
    uint32_t length = 2 + data[pageAt + 1];
    if (pageAt + length > got)
        length = got - pageAt;
    uint8_t list[8 + 2 + 255] = {};
    std::memcpy(list + 8, data + pageAt, length);
    list[8] &= 0x3F;
    list[9] = static_cast<uint8_t>(length - 2);
    return MmcModeSelect10(drive, list, static_cast<uint16_t>(8 + length));
}

uint32_t BlankMedia(HDRIVE drive, ProgressObject* progress, BOOL quick)
{
    unsigned long r = MmcSetCdSpeed(drive, 0xFFFF, 0xFFFF);
    if (r != ORV_OK)
        return r;
    r = SelectCurrentWriteParameters(drive);
    if (r != ORV_OK)
        return r;
    HoldDrive(DRV_GetDriveNumber(drive));
    r = MmcBlank(drive, quick ? 1 : 0);
    if (r != ORV_OK)
        return r;
    return RunJob(progress, ORV_PHASE_ERASING, 0xFFFF,
                  [drive](JobContext& job) { return EraseWorker(drive, job); });
}

unsigned long FormatDvdPlusRw(HDRIVE drive, uint32_t blocks)
{
    uint8_t streaming[28] = {};
    PutLe32(streaming + 8, blocks);
    PutLe32(streaming + 12, 0x7FFFFF);
    PutLe32(streaming + 16, 1000);
    PutLe32(streaming + 20, 0x7FFFFF);
    PutLe32(streaming + 24, 1000);

    uint32_t formatBlocks = 0;
    unsigned long r = LastFormat26Blocks(drive, &formatBlocks);
    if (r != ORV_OK)
        return r;
    uint8_t list[12] = {};  // host order; the builder turns the numbers around
    list[1] = 0x82;
    PutLe16(list + 2, 8);
    PutLe32(list + 4, formatBlocks);
    list[8] = 0x26 << 2;

    uint8_t info[34];
    r = WaitDiscInformation(drive, info, 0);
    if (r != ORV_OK)
        return r;
    r = MmcSetStreaming(drive, streaming);
    if (r != ORV_OK)
        return r;
    const uint8_t status = info[2] & 3;
    if (status == 0 || status == 1) {
        PutLe16(list + 10, status);  // 1: restart a stopped background format
        r = MmcFormatUnit(drive, list);
        if (r != ORV_OK)
            return r;
    }
    return WaitDiscInformation(drive, info, 0);
}

uint32_t FormatWorker(HDRIVE drive, RingBuffer* ring, const uint8_t* zeros, uint32_t blocks,
                      JobContext& job)
{
    for (uint32_t put = 0; put < blocks;) {
        const uint32_t n = blocks - put < kZeroBlocks ? blocks - put : kZeroBlocks;
        if (RingBufferPut(ring, zeros, n * 2048) != ORV_OK)
            break;
        put += n;
    }
    uint32_t r = FinishRingBuffer(GetProcessHeap(), ring);
    if (r == ORV_OK)
        r = SynchronizeCacheAndWait(drive, job.Progress());
    if (r == ORV_OK)
        r = CloseTrackSessionAndWait(drive, job.Progress(), 0, 0, 0, 0);
    // A drive that closes at once reports no progress: the bar of a finished erase still ends full.
    if (r == ORV_OK)
        job.GrowPosition(0xFFFF);
    return r;
}

uint32_t FormatDvdPlusRwMedia(HDRIVE drive, ProgressObject* progress, BOOL quick)
{
    HoldDrive(DRV_GetDriveNumber(drive));
    uint32_t blocks = kQuickFormatBlocks;
    _MEDIAINFORMATION info{};
    if (!quick && GetDvdPlusRwMediaInformation(drive, &info) == ORV_OK && info.Capacity > blocks)
        blocks = info.Capacity;
    // Zeroed at allocation and never written: one source for every put.
    static const uint8_t kZeros[kZeroBlocks * 2048] = {};
    RingBuffer* ring = CreateRingBuffer(drive, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE,
                                        progress ? &progress->position : nullptr, progress, 0, 0, 0);
    if (!ring)
        return ORV_ERR_CREATE_THREAD;
    const unsigned long r = FormatDvdPlusRw(drive, blocks);
    if (r != ORV_OK) {
        FinishRingBuffer(GetProcessHeap(), ring);
        return r;
    }
    const uint32_t result = RunJob(progress, ORV_PHASE_ERASING, blocks, [=](JobContext& job) {
        return FormatWorker(drive, ring, kZeros, blocks, job);
    });
    // Only a worker that never started leaves the ring to us.
    if (progress && result == ORV_ERR_CREATE_THREAD)
        FinishRingBuffer(GetProcessHeap(), ring);
    return result;
}

}  // namespace orv

unsigned long ORV_CALL DRV_EraseMedia(HDRIVE drive, HPROGRESS progress, BOOL quick)
{
    using namespace orv;
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t r = ResolveProgress(progress, &object);
    if (r != ORV_OK)
        return r;
    r = RefuseBusy(object);
    if (r != ORV_OK)
        return r;
    switch (MmcGetCurrentProfile(drive)) {
    case 0x0A:
    case 0x13:
    case 0x14:
        return BlankMedia(drive, object, quick);
    case 0x1A:
        return FormatDvdPlusRwMedia(drive, object, quick);
    default:
        return ORV_ERR_NOT_ERASABLE;
    }
}
