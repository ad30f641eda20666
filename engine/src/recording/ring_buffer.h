// The ring of WRITE(10) commands that keeps a drive streaming: the job's thread copies a track's
// blocks in, the ring's writer thread sends them. One ring per track.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;

constexpr uint32_t kRingWrites = 128;      // the buffer holds this many WRITEs
constexpr uint32_t kRingChunkBlocks = 16;  // the producer copies this many blocks at a time
constexpr uint32_t kRingBusyLimitMs = 180000;

struct RingBuffer {
    HDRIVE drive;
    HANDLE writer;
    uint32_t startAddress;
    volatile LONG consumer;  // blocks written; only the writer adds to it
    volatile LONG producer;  // blocks queued; only the producer adds to it
    uint8_t* buffer;
    uint32_t capacity;       // blocks
    uint16_t blockSize;
    HANDLE dataEvent;        // manual reset, created signalled
    HANDLE spaceEvent;       // manual reset, created signalled
    HANDLE stopEvent;        // manual reset, created clear
    HANDLE failureEvent;     // manual reset, created clear
    BOOL padTail;
    volatile LONG finish;
    volatile LONG* progressPosition;
    ProgressObject* progress;
    volatile LONG result;
    uint16_t blocksPerWrite;
    uint32_t layerJump;
    uint32_t jumpAddress;    // X: first address no longer written on layer 0
    uint32_t layer1Address;  // Y: where writing continues after the jump
    HANDLE finishEvent;      // set with the finish flag; the writer waits for it before it ends
    // Set by a side about to wait: the other side signals only then, so that a streaming ring
    // makes no event call per chunk (each one is a round trip to the kernel).
    volatile LONG writerWaiting;
    volatile LONG producerWaiting;  // the free blocks the waiting producer needs; 0: not waiting
    HANDLE heap;
};

// Block size of a ring by track type (ORV_TRACK_MODE1 / MODE2 / AUDIO) and write type (1 or 2
// incremental / track at once, 3 session at once).
uint16_t RingBlockSize(uint32_t trackType, uint32_t writeType);

// Null when memory, an event or the thread could not be had (everything made is released).
RingBuffer* CreateRingBuffer(HDRIVE drive, HANDLE heap, uint32_t startAddress, uint32_t trackType,
                             uint32_t writeType, BOOL padTail, volatile LONG* progressPosition,
                             ProgressObject* progress, uint32_t layerJump, uint32_t jumpAddress,
                             uint32_t layer1Address);
// length: whole blocks of the ring's block size. 0 when all is queued, else the writer's result.
uint32_t RingBufferPut(RingBuffer* ring, const void* data, uint32_t length);
// Source of 2048-byte user blocks, each sent as one Mode 2 XA Form 1 block with its subheader.
uint32_t RingBufferPutMode2(RingBuffer* ring, const void* data, uint32_t length);
// The producer's side without a copy: waits until `blocks` (at most half the ring) are free and
// gives the room at the producer's end, `*room` blocks long (fewer than asked where the buffer
// wraps). The caller fills some of it and queues them with RingBufferCommit. Null when the
// writer has ended; `*result` (optional) then holds its result.
uint8_t* RingBufferReserve(RingBuffer* ring, uint32_t blocks, uint32_t* room, uint32_t* result);
// Queues `blocks` filled blocks of the last reserved room.
void RingBufferCommit(RingBuffer* ring, uint32_t blocks);
// Writes what is left, ends the writer, releases the ring; the writer's result.
uint32_t FinishRingBuffer(HANDLE heap, RingBuffer* ring);

// Counts the times the writer had to wait for data (for the throughput bench).
LONG RingWriterIdleCount();

}  // namespace orv
