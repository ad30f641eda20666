// Block streams of a data disc with a file as the sink, the ISO image export and the size query.
#include "datadisc/datadisk_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/disc_bytes.h"
#include "drive/media_profiles.h"
#include "filesystems/udf_structures.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/write_parameters.h"

namespace orv {
namespace {

// The unit of all counts and addresses in the streams. The rounding below, as in (n + kBlock - 1)
// / kBlock * kBlock, turns a byte count into whole blocks of this size.
constexpr uint32_t kBlock = 2048;
// Has to stay a multiple of kBlock (5120 blocks now), so that only the last piece of a file or
// buffer can need padding.
constexpr uint32_t kChunk = 0xA00000;  // 10 MiB
constexpr uint16_t kProfileDvdPlusRwDl = 0x2B;
constexpr uint16_t kProfileDvdPlusRw = 0x1A;
// Counted in blocks: 262144, the first address behind a padded recording.
constexpr uint32_t kDlPaddedEnd = 0x40000;

const uint8_t kZeroBlock[kBlock] = {};

// Folders have no data of their own, and nodes marked as boot image or imported are passed over,
// so WriteFileData opens no source for them.
bool IsPlacedFile(const DatadiskNode* n)
{
    return !n->IsFolder() && (n->findData.dwFileAttributes & (ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED)) == 0;
}

// A 16-block unit of zeros whose last block is an anchor for `location`.
uint32_t PutAnchorUnit(DatadiskLayout* L, uint32_t location, uint32_t mainAt, uint32_t reserveAt, StreamState& st)
{
    // The anchor follows 15 zero blocks, so the caller must pass the address of the unit's
    // sixteenth block as `location`: a unit that starts at 952 needs 967.
    uint32_t rc = PutZeroBlocks(L, 15, st);
    if (rc != ORV_OK) return rc;
    uint8_t anchor[kBlock];
    WriteUdfAvdp(anchor, location, UdfRevision::v250, mainAt, reserveAt);
    return PutBlocks(L, anchor, kBlock, st);
}

}  // namespace

// A cancelled DVD+RW recording is stopped with close function 0, once, without progress.
void CloseAfterCancel(DatadiskLayout* L)
{
    if (!L->session || L->profile != kProfileDvdPlusRw || L->cancelClosed) return;
    // Set before the close is issued, so that any later cancelled put returns at the test above
    // instead of closing again.
    L->cancelClosed = true;
    CloseTrackSessionAndWait(L->drive, nullptr, 0, 0, 0, 0);
}

// ---- The image file's writer ---------------------------------------------------------------------
namespace {
// A whole number of blocks (2048), so as long as whole blocks are put, the free part of a buffer
// is a whole number of blocks too.
constexpr size_t kStagingBytes = 4u << 20;
constexpr LONG kQueuedBuffers = 8;  // 32 MiB in flight at most
}  // namespace

// Construction does not throw when the buffers cannot be had: whatever fails here leaves thread_
// null, and the caller has to ask Started() before using the writer.
ImageFileWriter::ImageFileWriter(HANDLE file) : file_(file)
{
    InitializeCriticalSection(&lock_);
    try {
        buffers_.resize(kQueuedBuffers);
        for (Buffer& b : buffers_) b.data.resize(kStagingBytes);
    } catch (const std::bad_alloc&) {
        // Without buffers no semaphore or thread is made; Started() then stays false and the
        // destructor has just the lock to delete.
        buffers_.clear();
        return;
    }
    // One buffer is always being filled; the others may wait for the writer.
    items_ = CreateSemaphoreW(nullptr, 0, kQueuedBuffers, nullptr);
    // Counts the buffers free besides the one being filled, hence 7 of 8 at the start. Submit
    // takes one and Run gives it back after writing.
    space_ = CreateSemaphoreW(nullptr, kQueuedBuffers - 1, kQueuedBuffers, nullptr);
    if (items_ && space_) thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

ImageFileWriter::~ImageFileWriter()
{
    // Joins the thread before the handles, the lock and the buffers it uses go away. After an
    // explicit Finish() thread_ is null and this is skipped.
    if (thread_) Finish();
    if (items_) CloseHandle(items_);
    if (space_) CloseHandle(space_);
    DeleteCriticalSection(&lock_);
}

// The writer thread: takes buffer indexes in the order they were queued and writes each buffer
// whole. Only the index queue needs the lock; a queued buffer belongs to this thread until space_
// is released for it.
DWORD WINAPI ImageFileWriter::Run(void* self)
{
    auto* w = static_cast<ImageFileWriter*>(self);
    for (;;) {
        WaitForSingleObject(w->items_, INFINITE);
        EnterCriticalSection(&w->lock_);
        // The queue cannot be empty here, since items_ is released once for each index pushed,
        // after the push.
        const size_t index = w->queue_.front();
        w->queue_.pop_front();
        LeaveCriticalSection(&w->lock_);
        Buffer& b = w->buffers_[index];
        if (b.bytes == 0) return 0;  // the end
        // After a failed write this loop is skipped for the buffers still to come, so nothing more
        // reaches the file and the first error code is kept.
        for (size_t done = 0; done < b.bytes && w->error_ == 0;) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(b.bytes - done);
            // A write that succeeds with 0 bytes counts as a failure too, as the loop would
            // otherwise make no progress and run forever.
            if (!WriteFile(w->file_, b.data.data() + done, want, &written, nullptr) || written == 0)
                InterlockedExchange(&w->error_, static_cast<LONG>(ORV_ERR_WRITE_FILE));
            done += written;
        }
        // Released even after an error. Without it a producer waiting in Submit would hang once
        // the free buffers ran out.
        ReleaseSemaphore(w->space_, 1, nullptr);
    }
}

// Hands the filling buffer to the writer thread and moves on to the next one in the ring. The byte
// count is set before the index is queued, because the thread may read it at once.
void ImageFileWriter::Submit(size_t bytes)
{
    buffers_[filling_].bytes = bytes;
    EnterCriticalSection(&lock_);
    queue_.push_back(filling_);
    LeaveCriticalSection(&lock_);
    ReleaseSemaphore(items_, 1, nullptr);
    // The next buffer is free once the writer has given one back.
    WaitForSingleObject(space_, INFINITE);
    filling_ = (filling_ + 1) % buffers_.size();
    fill_ = 0;
}

// Offers space only when the whole length fits in the current buffer; on nullptr the caller has to
// bring its own memory. Nothing is taken yet: fill_ moves when Put gets this same pointer back.
uint8_t* ImageFileWriter::Room(size_t length)
{
    if (!thread_ || finished_ || length == 0 || length > kStagingBytes - fill_) return nullptr;
    return buffers_[filling_].data.data() + fill_;
}

// Copies the data, splitting it over buffers as needed: with 1 MiB free, a put of 3 MiB fills and
// submits this buffer and leaves 2 MiB in the next. A write error shows up in a later put or in
// Finish(), since the writing happens on the other thread.
uint32_t ImageFileWriter::Put(const uint8_t* data, size_t length)
{
    if (!thread_ || finished_) return ORV_ERR_WRITE_FILE;
    // The pointer comparison tells data already lying in the buffer from foreign data; copying it
    // would be a copy onto itself.
    if (length > 0 && data == buffers_[filling_].data.data() + fill_ && length <= kStagingBytes - fill_)
        return Commit(length);  // read in place through Room()
    while (length > 0) {
        if (error_ != 0) return static_cast<uint32_t>(error_);
        const size_t piece = std::min(length, kStagingBytes - fill_);
        std::memcpy(buffers_[filling_].data.data() + fill_, data, piece);
        fill_ += piece;
        data += piece;
        length -= piece;
        if (fill_ == kStagingBytes) Submit(fill_);
    }
    return static_cast<uint32_t>(error_);
}

uint8_t* ImageFileWriter::Space(size_t* room)
{
    *room = kStagingBytes - fill_;
    // The room is not zero, because Put and Commit submit a buffer the moment it is full and start
    // the next at 0.
    return buffers_[filling_].data.data() + fill_;
}

// The length must not exceed the room that Space() or Room() granted; it is not checked here. A
// full buffer goes to the writer at once.
uint32_t ImageFileWriter::Commit(size_t length)
{
    fill_ += length;
    if (fill_ == kStagingBytes) Submit(fill_);
    return static_cast<uint32_t>(error_);
}

// Call it once, after the last put and before the file handle is closed: it waits until all queued
// buffers are through. A call without a thread, thus also a second one, returns
// ORV_ERR_WRITE_FILE.
uint32_t ImageFileWriter::Finish()
{
    if (!thread_) return ORV_ERR_WRITE_FILE;
    if (!finished_) {
        finished_ = true;
        if (fill_ > 0) Submit(fill_);
        // Zero bytes mark the end for Run. The buffer is free for this use, since Submit has
        // waited for it or it was never filled.
        buffers_[filling_].bytes = 0;
        EnterCriticalSection(&lock_);
        queue_.push_back(filling_);
        LeaveCriticalSection(&lock_);
        ReleaseSemaphore(items_, 1, nullptr);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return static_cast<uint32_t>(error_);
}

// The one way out for stream data. The sink is chosen in this order: the session's ring buffer,
// the image file's writer thread, the plain file handle. Progress advances only after a successful
// put and by whole blocks, so the length should be a multiple of kBlock.
uint32_t PutBlocks(DatadiskLayout* L, const uint8_t* data, size_t length, StreamState& st)
{
    if (L && L->session) {
        RingBuffer* ring = L->session->ring;
        if (!ring) return ORV_ERR_INVALID_PARAMETER;
        const uint32_t bytes = static_cast<uint32_t>(length);
        const uint32_t rc = L->mode2Puts ? RingBufferPutMode2(ring, data, bytes) : RingBufferPut(ring, data, bytes);
        // The ring reports a cancel through its return code, so this is where a DVD+RW gets its
        // stopping close.
        if (rc == ORV_ERR_CANCELLED) CloseAfterCancel(L);
        if (rc != ORV_OK) return rc;
        st.Advance(bytes / kBlock);
        return ORV_OK;
    }
    if (L && L->fileWriter) {
        const uint32_t rc = L->fileWriter->Put(data, length);
        if (rc != ORV_OK) return rc;
        st.Advance(static_cast<uint32_t>(length / kBlock));
        return ORV_OK;
    }
    if (!L || L->file == INVALID_HANDLE_VALUE || L->file == nullptr) return ORV_ERR_INVALID_PARAMETER;
    for (size_t done = 0; done < length;) {
        // Caps one WriteFile call at 64 MiB, which also keeps the size within a DWORD.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(length - done, 0x4000000));
        DWORD written = 0;
        if (!WriteFile(L->file, data + done, want, &written, nullptr) || written != want) return ORV_ERR_WRITE_FILE;
        done += written;
    }
    st.Advance(static_cast<uint32_t>(length / kBlock));
    return ORV_OK;
}

// Goes block by block and asks for a cancel after each, so long paddings can be interrupted. A
// count of 0 puts nothing and succeeds.
uint32_t PutZeroBlocks(DatadiskLayout* L, uint32_t count, StreamState& st)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rc = PutBlocks(L, kZeroBlock, kBlock, st);
        if (rc != ORV_OK) return rc;
        if (st.Cancelled()) return ORV_ERR_CANCELLED;
    }
    return ORV_OK;
}

// Puts a memory buffer of any size and fills its last block with zeros. 5000 bytes, for example,
// become 3 blocks: 6144 bytes, the last 1144 of them zero. The source is not read past its size.
uint32_t PutBuffer(DatadiskLayout* L, const uint8_t* data, uint32_t size, StreamState& st)
{
    std::vector<uint8_t> tail;
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = std::min(size - done, kChunk);
        uint32_t rc;
        if (piece % kBlock == 0) {
            rc = PutBlocks(L, data + done, piece, st);
        } else {
            tail.assign((piece + kBlock - 1) / kBlock * kBlock, 0);
            std::memcpy(tail.data(), data + done, piece);
            rc = PutBlocks(L, tail.data(), tail.size(), st);
        }
        if (rc != ORV_OK) return rc;
        if (st.Cancelled()) return ORV_ERR_CANCELLED;
        done += piece;
    }
    return ORV_OK;
}

namespace {

// Reads `want` bytes, or fewer at the end of the file.
DWORD ReadUpTo(HANDLE h, uint8_t* to, DWORD want)
{
    // ReadFile may deliver less than asked without being at the end, so it is repeated until the
    // count is reached, nothing more comes or it fails. Callers take a short total as an error.
    DWORD total = 0, got = 0;
    while (total < want && ReadFile(h, to + total, want - total, &got, nullptr) && got > 0) total += got;
    return total;
}

// An image file's data goes straight from the source into the writer's buffers.
uint32_t ReadFileIntoWriter(DatadiskLayout* L, HANDLE h, uint64_t size, StreamState& st)
{
    ImageFileWriter* w = L->fileWriter;
    for (uint64_t left = size; left > 0;) {
        if (w->Failed()) return w->Error();
        size_t room = 0;
        uint8_t* to = w->Space(&room);
        // The room is in whole blocks, so a partial block can occur only in the file's last piece,
        // and its padding still fits in the buffer.
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, room));
        // Leaves before Commit: the bytes of the short piece stay uncounted in the buffer.
        if (ReadUpTo(h, to, want) < want) return ORV_ERR_READ_FILE;
        const uint32_t padded = (want + kBlock - 1) / kBlock * kBlock;
        std::memset(to + want, 0, padded - want);
        const uint32_t rc = w->Commit(padded);
        if (rc != ORV_OK) return rc;
        st.Advance(padded / kBlock);
        left -= want;
        if (st.Cancelled()) return ORV_ERR_CANCELLED;
    }
    return ORV_OK;
}

}  // namespace

// Each file takes exactly the blocks the layout reserved for its recorded size: a file that has
// become shorter (or cannot be read to that size) fails the stream instead of shifting every
// later file; bytes a file has gained since are not read.
uint32_t WriteFileData(DatadiskLayout* L, StreamState& st)
{
    Datadisk* disc = L->disc;
    std::unique_ptr<uint8_t[]> buf;
    // With a writer the files are read straight into its buffers, so the 10 MiB are needed only
    // for the other sinks.
    if (!L->fileWriter) {
        buf.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!buf) return ORV_ERR_OUT_OF_MEMORY;
    }
    for (DatadiskNode* n : L->nodes) {
        if (!IsPlacedFile(n)) continue;
        bool missing = false;
        HANDLE h = OpenSourceFile(n->sourcePath, FILE_FLAG_SEQUENTIAL_SCAN, &missing);
        if (h == INVALID_HANDLE_VALUE) {
            // The node stays: the user decides about a missing source, and one that cannot be
            // read now (held by another program) is no missing one.
            SetErrorPaths(disc, n->sourcePath, n->discPath);
            return missing ? ORV_ERR_SOURCE_MISSING : ORV_ERR_READ_FILE;
        }
        // The size recorded in the node, not the file's present one. A size of 0 puts no block,
        // yet the source must still open.
        uint64_t left = n->size;
        uint32_t rc = ORV_OK;
        if (L->fileWriter) {
            rc = ReadFileIntoWriter(L, h, left, st);
            if (rc == ORV_ERR_READ_FILE) SetErrorPaths(disc, n->sourcePath, n->discPath);
            // The data is already out, so the loop for the other sinks is skipped; rc carries the
            // outcome to the common close below.
            left = 0;
        }
        while (left > 0 && rc == ORV_OK) {
            const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, kChunk));
            if (ReadUpTo(h, buf.get(), want) < want) {
                SetErrorPaths(disc, n->sourcePath, n->discPath);
                rc = ORV_ERR_READ_FILE;
                break;
            }
            const uint32_t padded = (want + kBlock - 1) / kBlock * kBlock;
            // Clears the rest of the last block, which would otherwise carry bytes of an earlier
            // piece or file to the disc.
            std::memset(buf.get() + want, 0, padded - want);
            rc = PutBlocks(L, buf.get(), padded, st);
            left -= want;
            if (rc == ORV_OK && st.Cancelled()) rc = ORV_ERR_CANCELLED;
        }
        CloseHandle(h);
        if (rc != ORV_OK) return rc;
    }
    return ORV_OK;
}

// Puts the parts in the order of their addresses: header, structures, boot image, files, padding,
// closing anchor, run-out. Nothing here seeks, so each part must have exactly the length the
// layout counted. The first failure skips all later parts.
uint32_t WriteDataStream(DatadiskLayout* L, StreamState& st, const LayerJumpRecord& jump)
{
    const uint32_t S = L->start;
    uint32_t rc = ORV_OK;
    if (!L->rowArea) rc = PutBlocks(L, L->header.data(), static_cast<size_t>(L->headerBlocks) * kBlock, st);
    if (rc == ORV_OK) rc = PutBlocks(L, L->structures.data(), static_cast<size_t>(L->structureBlocks) * kBlock, st);
    if (rc == ORV_OK && L->disc->bootImage && L->disc->bootImage->data)
        rc = PutBuffer(L, L->disc->bootImage->data, L->disc->bootImage->size, st);
    if (rc == ORV_OK) rc = WriteFileData(L, st);
    const bool udf = (L->fileSystemBits & ORV_FSBIT_UDF102) != 0;
    // The padding of a DVD+R DL comes before the closing anchor, which then lands at its end.
    uint32_t pad = 0;
    if (rc == ORV_OK && L->profile == kProfileDvdPlusRwDl && L->closeMethod == 4 &&
        static_cast<uint64_t>(S) + L->end < kDlPaddedEnd) {
        // With S = 0 and end = 200000 the pad is 62144 blocks, and the anchor lands at 200000 - 1
        // + 62144 = 262143, the last block below kDlPaddedEnd.
        pad = kDlPaddedEnd - (S + L->end);
        rc = PutZeroBlocks(L, pad, st);
    }
    if (rc == ORV_OK && udf) {
        uint8_t anchor[kBlock];
        if (jump.layerJump) {
            // D: where the anchor would land after the jump. It goes to the track's last block,
            // not one past it (the track ends with the medium: that block is its last address).
            const int64_t D = static_cast<int64_t>(L->end) + jump.layer1Address + S - jump.jumpAddress - 1;
            const int64_t last = static_cast<int64_t>(jump.trackStart) + jump.trackSize - 1;
            if (D < last) rc = PutZeroBlocks(L, static_cast<uint32_t>(last - D), st);
            WriteUdfAvdp(anchor, jump.lastLba, UdfRevision::v102, S + 32, S + 48);
        } else {
            // With a ROW area the descriptor sequences are addressed from 0 instead of from the
            // start of the stream.
            const uint32_t seq = L->rowArea ? 0 : S;
            WriteUdfAvdp(anchor, S + L->end - 1 + pad, UdfRevision::v102, seq + 32, seq + 48);
        }
        if (rc == ORV_OK) rc = PutBlocks(L, anchor, kBlock, st);
    }
    // `end` already counts the anchor, so only the difference is added. After a layer jump the
    // anchor was placed on the track's last block and nothing may follow it.
    if (rc == ORV_OK && !jump.layerJump && L->endWithRunOut > L->end)
        rc = PutZeroBlocks(L, L->endWithRunOut - L->end, st);
    return rc;
}

// The UDF 2.50 counterpart of WriteDataStream. The metadata is put twice, before and behind the
// files, and the stream closes with two anchors around a reserve descriptor sequence. Positions
// are computed, not read back, so the zero counts below and the addresses written into the
// structures must change together.
uint32_t WriteDataStreamUdf250(DatadiskLayout* L, StreamState& st, const LayerJumpRecord& jump)
{
    const uint32_t S = L->start;
    const uint32_t H = L->headerBlocks;
    const uint32_t A = L->isoAreaBlocks;
    const bool iso = (L->fileSystemBits & (ORV_FSBIT_ISO9660 | ORV_FSBIT_JOLIET)) != 0;
    uint32_t rc = ORV_OK;
    if (!L->rowArea) rc = PutBlocks(L, L->header.data(), static_cast<size_t>(H) * kBlock, st);
    if (rc == ORV_OK && iso) {
        // The ISO area lies in the header buffer right behind the H header blocks. With a ROW area
        // one zero block follows it, which the address corrections below add again.
        rc = PutBlocks(L, L->HeaderBlock(H), static_cast<size_t>(A) * kBlock, st);
        if (rc == ORV_OK && L->rowArea) rc = PutZeroBlocks(L, 1, st);
    }
    if (rc == ORV_OK) rc = PutBlocks(L, L->structures.data(), static_cast<size_t>(L->structureBlocks) * kBlock, st);
    if (rc == ORV_OK && L->disc->bootImage && L->disc->bootImage->data) {
        // The structure buffer holds one block more than structureBlocks counts; it is put
        // directly before the boot image, and only when there is one.
        rc = PutBlocks(L, L->StructureBlock(L->structureBlocks), kBlock, st);
        if (rc == ORV_OK) rc = PutBuffer(L, L->disc->bootImage->data, L->disc->bootImage->size, st);
    }
    if (rc == ORV_OK) rc = WriteFileData(L, st);
    if (rc == ORV_OK) rc = PutZeroBlocks(L, L->padBlocks, st);
    if (rc != ORV_OK) return rc;

    // The metadata mirror: the structure buffer again behind its own file entry.
    const uint32_t C = H + (iso ? A : 0);
    // The mirror's contents as an address counted from C. With S = 0, C = 288 and mirrorStart =
    // 1000, D is 712 and the mirror's file entry, 32 blocks ahead, is at 680.
    uint32_t D = L->mirrorStart + S - C;
    // With a ROW area the header is not part of the stream, so everything moves H blocks forward,
    // less the one zero block put behind the ISO area.
    if (L->rowArea) D = D - H + (iso ? 1 : 0);
    UdfTimestamp stamp;
    // Takes the 12-byte timestamp from the block that the mirror's own entry replaces, so that
    // both carry the same time.
    std::memcpy(stamp.bytes, L->StructureBlock(0) + 72, 12);
    // Works on a copy, and without the extra block at the end of the structure buffer. Only block
    // 0 changes; the contents from block 32 on stay identical to the first set.
    std::vector<uint8_t> mirror(L->structures.begin(), L->structures.begin() + static_cast<size_t>(L->structureBlocks) * kBlock);
    WriteUdfMetadataFileEntry(mirror.data(), D - 32, kUdfFileTypeMetadataMirror, D, L->structureBlocks - 32, stamp);
    rc = PutBlocks(L, mirror.data(), mirror.size(), st);
    if (rc != ORV_OK || jump.layerJump) return rc;

    // F is the address of the reserve sequence and V that of the main one. Both go into the two
    // anchors.
    uint32_t F = S + L->reserveAt;
    uint32_t V = S + 32;
    if (L->rowArea) {
        F = F - H + (iso ? 1 : 0);
        V = 32;
    }
    // From here all places hang on F. For F = 1000: zeros 936 to 951, anchor unit 952 to 967,
    // zeros 968 to 999, reserve sequence 1000 to 1015, zeros 1016 to 1207, anchor unit 1208 to
    // 1223. The anchors at 967 and 1223 are 256 blocks apart.
    rc = PutZeroBlocks(L, 16, st);
    if (rc == ORV_OK) rc = PutAnchorUnit(L, F - 33, V, F, st);
    if (rc == ORV_OK) rc = PutZeroBlocks(L, 32, st);
    if (rc == ORV_OK) {
        // Header blocks 32 to 47 are the main sequence. They are needed here even with a ROW area,
        // where the header itself is not streamed.
        std::vector<uint8_t> reserve(L->header.begin() + 32 * kBlock, L->header.begin() + 48 * kBlock);
        // A UDF descriptor tag records the block it stands in, so the first six copies need their
        // new addresses; the other ten blocks are copied unchanged.
        for (uint32_t i = 0; i < 6; ++i) RelocateUdfTag(reserve.data() + i * kBlock, F + i);
        rc = PutBlocks(L, reserve.data(), reserve.size(), st);
    }
    if (rc == ORV_OK) rc = PutZeroBlocks(L, 192, st);
    if (rc == ORV_OK) rc = PutAnchorUnit(L, F + 223, V, F, st);
    if (rc == ORV_OK && L->endWithRunOut > L->end) rc = PutZeroBlocks(L, L->endWithRunOut - L->end, st);
    return rc;
}

}  // namespace orv

// ---- Exports ------------------------------------------------------------------------------------

namespace {
using namespace orv;

// A stored next writable address is enough; otherwise the tree is searched for a node marked as
// imported. MST_CreateISOImage has checked the root before it calls this.
bool HasImportedSession(const Datadisk* disc)
{
    if (disc->importedNextWritable != 0) return true;
    bool imported = false;
    ForEachNode(disc->root, [&](DatadiskNode* n) {
        if (n->findData.dwFileAttributes & ORV_ATTR_IMPORTED) imported = true;
    });
    return imported;
}

}  // namespace

// Returns bytes, 2048 for each block, or all bits set on failure. Except for an unknown handle,
// the reason is then in the disc's lastError.
ORV_API unsigned long long ORV_CALL MST_GetDatadiskSize(HDATADISK disk, HDRIVE drive)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ~0ull;
    // Without a drive the target is taken to be a CD (the run-out counted); with one, only a CD
    // in it gets the run-out, and a failed query adds none.
    bool cdRunOut = drive == nullptr;
    if (drive) {
        _MEDIAINFORMATION info = {};
        cdRunOut = DRV_GetMediaInformation(drive, &info) == ORV_OK &&
                   IsCdProfile(MediaBitToProfile(info.Media));
    }
    uint32_t error = ORV_OK;
    const uint64_t blocks = DatadiskSizeBlocks(disc, cdRunOut, &error);
    if (error != ORV_OK) {
        disc->lastError = error;
        return ~0ull;
    }
    return blocks * 2048;
}

// Checks everything it can before the temporary file is made, so a refused call leaves no file
// behind. From then on each failure path has to remove that file.
ORV_API unsigned long ORV_CALL MST_CreateISOImage(const wchar_t* imagePath, HDATADISK disk, HPROGRESS progress,
                                                  BOOL useFileTimes)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!imagePath || !*imagePath) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (CheckIllegalCharacters(PathFileName(imagePath)) != 0) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    if (!disc->heap) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (!disc->root) return Fail(disc, ORV_ERR_NOT_FOUND);
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return Fail(disc, rc);
    rc = RefuseBusy(object);
    if (rc != ORV_OK) return Fail(disc, rc);
    // Addresses of an imported session count from its start: such an image is no usable file.
    if (HasImportedSession(disc)) return Fail(disc, ORV_ERR_IMPORTED_NODE);

    ImageTempFile image;
    rc = OpenImageTempFile(imagePath, &image);
    if (rc != ORV_OK) return Fail(disc, rc);

    std::shared_ptr<DatadiskLayout> layout(new (std::nothrow) DatadiskLayout);
    if (!layout) {
        AbandonImageTempFile(&image);
        return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    }
    const bool udf250 = (disc->fileSystemBits & ORV_FSBIT_UDF250) != 0;
    rc = udf250 ? LayoutDatadiskUdf250(disc, layout.get(), 0, useFileTimes != FALSE)
                : LayoutDatadisk(disc, layout.get(), 0, useFileTimes != FALSE);
    if (rc != ORV_OK) {
        AbandonImageTempFile(&image);
        return rc;  // the layout stored it
    }
    layout->file = image.file;
    // Profile 0 and close method 0 keep the stream off the branches for DVD+RW and DVD+R DL, so an
    // image gets no dual-layer padding.
    layout->profile = 0;
    layout->writeMode = ORV_WRITE_TAO_OPEN;
    layout->closeMethod = 0;
    return RunImageFileJob(disc, object, layout, image, udf250);
}

namespace orv {

uint32_t OpenImageTempFile(const wchar_t* imagePath, ImageTempFile* out)
{
    wchar_t full[MAX_PATH * 2];
    const DWORD fullLength = GetFullPathNameW(imagePath, MAX_PATH * 2, full, nullptr);
    // For a buffer that is too small GetFullPathNameW returns the size needed, so a result at or
    // above the limit means that `full` was not filled.
    if (fullLength == 0 || fullLength >= MAX_PATH * 2) return ORV_ERR_CREATE_FILE;
    out->target = full;
    // Keeps the trailing backslash. The temporary file shares the target's folder, so the final
    // move is a rename and needs no copying.
    const std::wstring folder = out->target.substr(0, out->target.find_last_of(L'\\') + 1);
    wchar_t temp[MAX_PATH * 2];
    // With 0 as the unique number the function creates an empty file to reserve the name. That is
    // why CREATE_ALWAYS opens it below and a failed open has to delete it.
    if (!GetTempFileNameW(folder.c_str(), L"orv", 0, temp)) return ORV_ERR_CREATE_FILE;
    out->tempPath = temp;
    out->file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out->file == INVALID_HANDLE_VALUE) {
        DeleteFileW(temp);
        return ORV_ERR_CREATE_FILE;
    }
    return ORV_OK;
}

void AbandonImageTempFile(ImageTempFile* image)
{
    // The file was opened without sharing, so it has to be closed before it can be deleted.
    if (image->file != INVALID_HANDLE_VALUE) CloseHandle(image->file);
    image->file = INVALID_HANDLE_VALUE;
    DeleteFileW(image->tempPath.c_str());
}

uint32_t RunImageFileJob(Datadisk* disc, ProgressObject* object, std::shared_ptr<DatadiskLayout> layout,
                         const ImageTempFile& image, bool udf250)
{
    // The progress total in blocks, the same unit in which StreamState reports its position.
    const uint32_t total = std::max(layout->end, layout->endWithRunOut);
    const std::wstring tempPath = image.tempPath;
    const std::wstring target = image.target;
    const DiscJobHold hold(disc);
    // Captures by value: the layout, both paths and the hold on the disc live as long as the job
    // does, whatever becomes of the caller's variables.
    auto worker = [layout, tempPath, target, udf250, hold](JobContext& job) -> uint32_t {
        DatadiskLayout* L = layout.get();
        uint32_t result = ORV_OK;
        if (L->header.empty() || L->structures.empty() || !L->disc || L->nodes.empty()) {
            result = ORV_ERR_INVALID_PARAMETER;
        } else {
            // With a ROW area the stream leaves the header out: the ROW data hold it.
            StreamState state(&job);
            const LayerJumpRecord noJump;
            ImageFileWriter writer(L->file);
            // If the writer could not start, fileWriter stays unset and PutBlocks writes directly
            // through L->file.
            if (writer.Started()) L->fileWriter = &writer;
            result = udf250 ? WriteDataStreamUdf250(L, state, noJump) : WriteDataStream(L, state, noJump);
            // Called after a failed stream as well, since the thread must be done with the file
            // before the handle is closed. The stream's own error takes precedence over the
            // writer's.
            const uint32_t finished = L->fileWriter ? writer.Finish() : ORV_OK;
            if (result == ORV_OK) result = finished;
            L->fileWriter = nullptr;
        }
        // Closing comes before the move, because the handle allows no sharing. A failed close
        // counts as a write error, so the target is not replaced.
        if (!CloseHandle(L->file) && result == ORV_OK) result = ORV_ERR_WRITE_FILE;
        L->file = INVALID_HANDLE_VALUE;
        if (result == ORV_OK && !MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            result = ORV_ERR_CREATE_FILE;
        if (result != ORV_OK) {
            DeleteFileW(tempPath.c_str());
            L->disc->lastError = result;
        }
        // Frees the buffers now instead of with the last owner of the layout, and drops the node
        // pointers, which are good only while the disc is held.
        L->header = std::vector<uint8_t>();
        L->structures = std::vector<uint8_t>();
        L->nodes = std::vector<DatadiskNode*>();
        return result;
    };
    const uint32_t rc = RunJob(object, ORV_PHASE_IMAGE, total, worker);
    if (rc == ORV_ERR_CREATE_THREAD && object) {
        // The worker never ran: the file is still open here.
        CloseHandle(layout->file);
        layout->file = INVALID_HANDLE_VALUE;
        DeleteFileW(tempPath.c_str());
        return Fail(disc, rc);
    }
    return rc;
}

}  // namespace orv
