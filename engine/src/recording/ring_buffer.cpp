/*
 * Streams track data to a drive through a ring of blocks that one producer fills and a writer
 * thread empties with WRITE commands. CreateRingBuffer starts the writer, the producer adds blocks
 * through the Put functions or a Reserve and Commit pair, and FinishRingBuffer lets the writer
 * send what is left, waits for it and frees everything. The two sides share the producer and
 * consumer counters, a result that turns nonzero once the writer has failed or been cancelled, and
 * events for sleeping. Each side announces that it waits and then looks at the counters again, so
 * no wake-up is lost. FinishRingBuffer is needed after a failure too, because the writer thread
 * stays until then.
 */
#include "recording/ring_buffer.h"

#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "core/engine_clock.h"
#include "drive/mmc.h"
#include "drive/mmc_command.h"
#include "progress/progress.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

// Shared by all rings of the process; counts how often a writer found too few blocks queued and
// went to wait.
volatile LONG g_idleCount = 0;

constexpr uint32_t kUserBlock = 2048;
constexpr uint8_t kMode2Subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

// Exchanging 0 for 0 leaves the value as it is but reads it with a full barrier, which the
// announce-then-look-again steps on both sides depend on.
LONG ReadLong(volatile LONG* p) { return InterlockedCompareExchange(p, 0, 0); }

// Both counters only grow and are reduced modulo the capacity only when a block is addressed. A
// full ring (difference equal to capacity) therefore differs from an empty one (difference 0).
uint32_t Queued(RingBuffer* ring)
{
    return static_cast<uint32_t>(ReadLong(&ring->producer)) -
           static_cast<uint32_t>(ReadLong(&ring->consumer));
}

// A ring without a progress object can't be cancelled this way.
bool CancelRequested(const RingBuffer* ring)
{
    return ring->progress && ring->progress->status == ORV_PROGRESS_CANCEL_REQUESTED;
}

uint8_t* BlockAt(RingBuffer* ring, uint32_t index)
{
    return ring->buffer + static_cast<size_t>(index % ring->capacity) * ring->blockSize;
}

void AddProgress(RingBuffer* ring, uint32_t blocks)
{
    if (ring->progressPosition)
        InterlockedExchangeAdd(ring->progressPosition, static_cast<LONG>(blocks));
}

// The address the drive sees for logical address l of a layer-jump track.
uint32_t MapAddress(const RingBuffer* ring, uint32_t l)
{
    // With a jump address of 100 and a layer 1 address of 5000, logical address 103 becomes 5003.
    if (ring->layerJump && l >= ring->jumpAddress)
        return ring->layer1Address + (l - ring->jumpAddress);
    return l;
}

// The closing WRITE: the last blocks (padded when asked), split at the jump address and at the
// buffer's end so that no piece lands on the wrong layer or reads past the buffer. Normally at
// most one WRITE of data is left; should more be, it goes in WRITEs of the normal size, and only
// the last one is padded.
uint32_t CloseTrack(RingBuffer* ring)
{
    const uint32_t status = ring->progress ? static_cast<uint32_t>(ring->progress->status) : 0;
    const uint32_t consumer = static_cast<uint32_t>(ring->consumer);
    const uint32_t r = Queued(ring);
    if (r == 0)
        return ORV_OK;
    uint32_t blocks = r;
    if (ring->padTail) {
        // The blocks before the last WRITE stay as they are; only the remainder is rounded up to
        // 16 or 32. With 32 blocks per WRITE, r = 20 gives whole = 0 and 32 blocks, while r = 33
        // gives whole = 32, last = 1 and 48 blocks. Using r - 1 keeps an exact 32 as one last
        // WRITE instead of a whole one followed by nothing.
        const uint32_t whole = (r - 1) / ring->blocksPerWrite * ring->blocksPerWrite;
        const uint32_t last = r - whole;
        blocks = whole + (last > 16 ? 32 : 16);
        for (uint32_t i = r; i < blocks; ++i)
            std::memset(BlockAt(ring, consumer + i), 0, ring->blockSize);
    }
    uint32_t done = 0;
    while (done < blocks) {
        const uint32_t index = consumer + done;
        const uint32_t l = ring->startAddress + index;
        uint32_t piece = blocks - done;
        if (piece > ring->blocksPerWrite)
            piece = ring->blocksPerWrite;
        const uint32_t toEnd = ring->capacity - index % ring->capacity;
        if (piece > toEnd)
            piece = toEnd;
        // A piece that would cross the jump ends right before it, so the next pass starts at the
        // jump address and is mapped to the other layer as a whole.
        if (ring->layerJump && l < ring->jumpAddress && ring->jumpAddress - l < piece)
            piece = ring->jumpAddress - l;
        const uint32_t result =
            MmcWrite10(ring->drive, MapAddress(ring, l), static_cast<uint16_t>(piece),
                       BlockAt(ring, index), piece * ring->blockSize, status);
        if (result != ORV_OK)
            return result;
        AddProgress(ring, piece);
        done += piece;
    }
    // Only r blocks were ever queued. Counting the padding as well would move the consumer past
    // the producer and make the queued count wrap to a huge number.
    InterlockedExchangeAdd(&ring->consumer, static_cast<LONG>(r));
    return ORV_OK;
}

// The result is stored before the event is set, so a producer woken by the event already sees it.
// Both come before the cache flush, so the producer needn't wait for the drive. Blocks still
// queued are dropped.
uint32_t Cancel(RingBuffer* ring)
{
    InterlockedExchange(&ring->result, ORV_ERR_CANCELLED);
    SetEvent(ring->stopEvent);
    SynchronizeCacheAndWait(ring->drive, nullptr);
    return ORV_ERR_CANCELLED;
}

// Runs on the writer thread until the track is closed, cancelled or failed. Each pass sends at
// most one WRITE, and the consumer moves only after the drive accepted it, so a repeated WRITE
// sends the same blocks to the same address.
uint32_t WriteLoop(RingBuffer* ring)
{
    uint8_t cdb[10] = {0x2A};
    _MMCCOMMAND command;
    uint32_t transfer = ring->blocksPerWrite;
    uint32_t shortened = 0;  // blocks of the WRITE that ended just before the jump address
    DWORD busySince = 0;
    bool busyTimer = false;
    bool retry = false;
    for (;;) {
        // The flag before the count: once the flag is seen, the count read after it is final.
        // Read the other way round, blocks queued in between would be taken for the last WRITE.
        const bool finishing = ReadLong(&ring->finish) != 0;
        const uint32_t queued = Queued(ring);
        // A WRITE the drive refused as busy is repeated below under its time limit and not handed
        // to CloseTrack. With nothing queued, CloseTrack simply returns ORV_OK.
        if (finishing && !retry && queued <= transfer) {
            if (CancelRequested(ring))
                return Cancel(ring);
            return CloseTrack(ring);
        }
        if (CancelRequested(ring))
            return Cancel(ring);
        if (queued < transfer) {
            // Reset, announce, look again: a block queued after the look finds the flag set.
            ResetEvent(ring->dataEvent);
            InterlockedExchange(&ring->writerWaiting, 1);
            // The finish flag is checked here as well, since no more data would arrive to end the
            // wait.
            if (Queued(ring) < transfer && !ReadLong(&ring->finish)) {
                InterlockedIncrement(&g_idleCount);
                HANDLE events[2] = {ring->stopEvent, ring->dataEvent};
                WaitForMultipleObjects(2, events, FALSE, INFINITE);
            }
            InterlockedExchange(&ring->writerWaiting, 0);
            continue;
        }
        const uint32_t consumer = static_cast<uint32_t>(ring->consumer);
        const uint32_t l = ring->startAddress + consumer;
        uint32_t lba = l;
        if (ring->layerJump) {
            const uint32_t x = ring->jumpAddress;
            // The WRITE before the jump is cut to end exactly there, and the first one after it
            // makes up the rest of 32. With start 0 and jump 100, the WRITE at 96 takes 4 blocks,
            // the one at 100 takes 28, and 128 is again a multiple of 32. This matters because the
            // WRITE below is not split at the buffer's end and needs its blocks in one piece.
            if (l < x && x - l < 32) {
                transfer = x - l;
            } else if (l == x) {
                transfer = shortened ? 32 - shortened : 32;
            }
            lba = MapAddress(ring, l);
            // The transfer may just have grown, as from 4 to 28 at the jump. Going round again
            // waits for the missing blocks, or closes the track when finishing.
            if (queued < transfer)
                continue;
        }
        // The timer starts at the first attempt and keeps running over the retries, so the limit
        // covers the whole time one WRITE is refused.
        if (!busyTimer) {
            busySince = ClockTickCount();
            busyTimer = true;
        }
        std::memset(&command, 0, sizeof command);
        std::memcpy(command.cdb, cdb, sizeof cdb);
        PutBe32(command.cdb + 2, lba);
        PutBe16(command.cdb + 7, static_cast<uint16_t>(transfer));
        command.cdbLength = 10;
        command.data = BlockAt(ring, consumer);
        command.dataLength = transfer * ring->blockSize;
        command.timeout = kTimeoutLong;
        command.direction = kDirToDrive;
        const uint32_t result = SendMmcCommand(ring->drive, &command);
        // Only a busy drive is worth a retry; any other error ends the writer. The retry goes back
        // through the top of the loop, so a cancel request is still noticed while the drive stays
        // busy.
        if (result == ORV_ERR_COMMAND_FAILED && SenseIsBusy(command.sense)) {
            ClockSleep(1);
            if (ClockTickCount() - busySince > kRingBusyLimitMs)
                return ORV_ERR_TIMEOUT;
            retry = true;
            continue;
        }
        busyTimer = false;
        retry = false;
        if (result != ORV_OK)
            return result;
        InterlockedExchangeAdd(&ring->consumer, static_cast<LONG>(transfer));
        AddProgress(ring, transfer);
        if (ring->layerJump) {
            if (l < ring->jumpAddress) {
                // Remembers the short WRITE only if it ended at the jump. A full 32 that happens
                // to end there leaves 0, and the next WRITE is then a full 32 too.
                shortened = l + transfer == ring->jumpAddress && transfer < 32 ? transfer : 0;
            } else {
                shortened = 0;
                transfer = ring->blocksPerWrite;
            }
        }
        // Read after the consumer moved. The producer stores its wish before it looks at the
        // counters again, so at least one side sees the other's change.
        const LONG wanted = ReadLong(&ring->producerWaiting);
        if (wanted && ring->capacity - Queued(ring) >= static_cast<uint32_t>(wanted))
            SetEvent(ring->spaceEvent);
    }
}

// The result is stored before any event is set, because a woken producer decides by the result
// whether to go on.
DWORD WINAPI RingBufferWriter(void* parameter)
{
    RingBuffer* ring = static_cast<RingBuffer*>(parameter);
    const uint32_t result = WriteLoop(ring);
    InterlockedExchange(&ring->result, static_cast<LONG>(result));
    if (result != ORV_OK)
        SetEvent(ring->failureEvent);
    // The producer may still be waiting for space; the finisher collects the result.
    SetEvent(ring->spaceEvent);
    // The thread stays here after success or failure until FinishRingBuffer sets the event.
    WaitForSingleObject(ring->finishEvent, INFINITE);
    return result;
}

// Must not run while the writer is alive, since it frees the ring the writer works on. It also
// takes a half-built ring: the structure starts zeroed, so handles and buffer that were never
// created are null and skipped.
void Release(HANDLE heap, RingBuffer* ring)
{
    ReleaseProgress(ring->progress);
    HANDLE* events[] = {&ring->dataEvent, &ring->spaceEvent, &ring->stopEvent, &ring->failureEvent,
                        &ring->finishEvent, &ring->writer};
    for (HANDLE* e : events) {
        if (*e)
            CloseHandle(*e);
    }
    if (ring->buffer)
        HeapFree(heap, 0, ring->buffer);
    HeapFree(heap, 0, ring);
}

// Waits until `blocks` are free. False when the writer has ended.
bool AwaitSpace(RingBuffer* ring, uint32_t blocks)
{
    // A writer that is running or ended well leaves the result at 0, so this loop ends early only
    // on an error or a cancel.
    while (ring->result == 0) {
        if (Queued(ring) + blocks <= ring->capacity)
            return true;
        // The writer wakes us only once that much is free: one wait per read, not per WRITE.
        ResetEvent(ring->spaceEvent);
        InterlockedExchange(&ring->producerWaiting, static_cast<LONG>(blocks));
        if (Queued(ring) + blocks > ring->capacity && ring->result == 0) {
            HANDLE events[3] = {ring->stopEvent, ring->spaceEvent, ring->failureEvent};
            WaitForMultipleObjects(3, events, FALSE, INFINITE);
        }
        InterlockedExchange(&ring->producerWaiting, 0);
    }
    return false;
}

// The counter moves before the waiting flag is read, matching the writer, which sets the flag
// before it counts again. The blocks must be filled by then, as the writer may send them at once.
void Queue(RingBuffer* ring, uint32_t blocks)
{
    InterlockedExchangeAdd(&ring->producer, static_cast<LONG>(blocks));
    if (ReadLong(&ring->writerWaiting))
        SetEvent(ring->dataEvent);
}

uint32_t WriterResult(RingBuffer* ring)
{
    const uint32_t result = static_cast<uint32_t>(ring->result);
    if (result == ORV_ERR_CANCELLED)
        SetEvent(ring->stopEvent);
    return result;
}

// Queues `blocks` ring blocks, each produced by fill(destination, block index in the source).
template <typename Fill>
uint32_t Put(RingBuffer* ring, uint32_t blocks, Fill fill)
{
    uint32_t done = 0;
    while (ring->result == 0) {
        if (done == blocks)
            return ORV_OK;
        if (!AwaitSpace(ring, kRingChunkBlocks))
            break;
        uint32_t chunk = blocks - done;
        if (chunk > kRingChunkBlocks)
            chunk = kRingChunkBlocks;
        fill(static_cast<uint32_t>(ring->producer), done, chunk);
        Queue(ring, chunk);
        done += chunk;
    }
    return WriterResult(ring);
}

}  // namespace

LONG RingWriterIdleCount() { return ReadLong(&g_idleCount); }

// The write type matters only for mode 2 tracks: 2336 bytes for type 3, otherwise 2332.
uint16_t RingBlockSize(uint32_t trackType, uint32_t writeType)
{
    if (trackType == ORV_TRACK_AUDIO)
        return 2352;
    if (trackType == ORV_TRACK_MODE2)
        return writeType == 3 ? 2336 : 2332;
    return 2048;
}

RingBuffer* CreateRingBuffer(HDRIVE drive, HANDLE heap, uint32_t startAddress, uint32_t trackType,
                             uint32_t writeType, BOOL padTail, volatile LONG* progressPosition,
                             ProgressObject* progress, uint32_t layerJump, uint32_t jumpAddress,
                             uint32_t layer1Address)
{
    if (!heap)
        return nullptr;
    RingBuffer* ring = static_cast<RingBuffer*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(RingBuffer)));
    if (!ring)
        return nullptr;
    ring->drive = drive;
    ring->startAddress = startAddress;
    ring->blockSize = RingBlockSize(trackType, writeType);
    // Rounded down so that a WRITE stays within 64 KB: 32 blocks of 2048 bytes, 28 of 2336 or
    // 2332, 27 of 2352. The capacity is a multiple of this, so WRITEs of the normal size never run
    // over the buffer's end.
    ring->blocksPerWrite = static_cast<uint16_t>(65536 / ring->blockSize);
    ring->capacity = kRingWrites * ring->blocksPerWrite;
    ring->padTail = padTail;
    ring->progressPosition = progressPosition;
    // The writer reads the object's status and adds to its position until it ends.
    RetainProgress(progress);
    ring->progress = progress;
    ring->layerJump = layerJump ? 1 : 0;
    ring->jumpAddress = jumpAddress;
    ring->layer1Address = layer1Address;
    ring->heap = heap;
    ring->buffer = static_cast<uint8_t*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<size_t>(ring->capacity) * ring->blockSize));
    ring->dataEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ring->spaceEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ring->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ring->failureEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ring->finishEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ring->buffer || !ring->dataEvent || !ring->spaceEvent || !ring->stopEvent ||
        !ring->failureEvent || !ring->finishEvent) {
        Release(heap, ring);
        return nullptr;
    }
    // Zeroed before the thread exists, so nothing the writer adds can be lost.
    if (progressPosition)
        InterlockedExchange(progressPosition, 0);
    ring->writer = CreateThread(nullptr, 0, RingBufferWriter, ring, 0, nullptr);
    if (!ring->writer) {
        Release(heap, ring);
        return nullptr;
    }
    return ring;
}

// The length must be a whole number of ring blocks; zero is accepted, even with null data. A chunk
// that reaches the buffer's end is copied in two parts: with 3 blocks left before the end and a
// chunk of 8, 3 go there and 5 to the start.
uint32_t RingBufferPut(RingBuffer* ring, const void* data, uint32_t length)
{
    if (!ring || (length && !data) || length % ring->blockSize)
        return ORV_ERR_INVALID_PARAMETER;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    const uint32_t size = ring->blockSize;
    return Put(ring, length / size, [&](uint32_t producer, uint32_t done, uint32_t chunk) {
        const uint32_t at = producer % ring->capacity;
        const uint32_t first = chunk < ring->capacity - at ? chunk : ring->capacity - at;
        std::memcpy(BlockAt(ring, producer), source + static_cast<size_t>(done) * size,
                    static_cast<size_t>(first) * size);
        if (first < chunk)
            std::memcpy(ring->buffer, source + static_cast<size_t>(done + first) * size,
                        static_cast<size_t>(chunk - first) * size);
    });
}

// Takes 2048-byte user blocks and builds each ring block from 8 subheader bytes, the user data and
// zeros up to the block size, which is 280 zero bytes for 2336 and 276 for 2332. Blocks are
// addressed one at a time, so the wrap needs no split.
uint32_t RingBufferPutMode2(RingBuffer* ring, const void* data, uint32_t length)
{
    if (!ring || (length && !data) || length % kUserBlock || ring->blockSize < kUserBlock + 8)
        return ORV_ERR_INVALID_PARAMETER;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    const uint32_t size = ring->blockSize;
    return Put(ring, length / kUserBlock, [&](uint32_t producer, uint32_t done, uint32_t chunk) {
        for (uint32_t i = 0; i < chunk; ++i) {
            uint8_t* block = BlockAt(ring, producer + i);
            std::memcpy(block, kMode2Subheader, sizeof kMode2Subheader);
            std::memcpy(block + 8, source + static_cast<size_t>(done + i) * kUserBlock, kUserBlock);
            std::memset(block + 8 + kUserBlock, 0, size - 8 - kUserBlock);
        }
    });
}

// Hands out ring memory for the caller to fill directly. The room may be smaller than asked for,
// because the pointer is good only up to the buffer's end; the caller then commits that part and
// reserves again. Nothing is queued until RingBufferCommit, which doesn't check its count against
// the room.
uint8_t* RingBufferReserve(RingBuffer* ring, uint32_t blocks, uint32_t* room, uint32_t* result)
{
    if (room)
        *room = 0;
    if (result)
        *result = ORV_ERR_INVALID_PARAMETER;
    if (!ring || !room || blocks == 0 || blocks > ring->capacity / 2)
        return nullptr;
    if (!AwaitSpace(ring, blocks)) {
        const uint32_t r = WriterResult(ring);
        if (result)
            *result = r;
        return nullptr;
    }
    if (result)
        *result = ORV_OK;
    const uint32_t producer = static_cast<uint32_t>(ring->producer);
    const uint32_t toEnd = ring->capacity - producer % ring->capacity;
    *room = blocks < toEnd ? blocks : toEnd;
    return BlockAt(ring, producer);
}

void RingBufferCommit(RingBuffer* ring, uint32_t blocks)
{
    if (ring && blocks)
        Queue(ring, blocks);
}

uint32_t FinishRingBuffer(HANDLE heap, RingBuffer* ring)
{
    if (!ring)
        return ORV_ERR_INVALID_PARAMETER;
    // The flag is set before the events, so a writer woken from its wait for data finds it and
    // closes the track. The finish event then lets the thread end.
    InterlockedExchange(&ring->finish, 1);
    SetEvent(ring->finishEvent);
    SetEvent(ring->stopEvent);
    WaitForSingleObject(ring->writer, INFINITE);
    // Copied out first, since Release frees the ring.
    const uint32_t result = static_cast<uint32_t>(ring->result);
    Release(heap ? heap : ring->heap, ring);
    return result;
}

}  // namespace orv
