// The block streams of a laid-out data disc: header area, structures, boot image, file data and
// the closing structures, put in block order to the layout's sink (an image file here).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_sink.h"
#include "datadisc/datadisk_layout.h"
#include "progress/progress.h"

namespace orv {

// Progress and cancel of one stream; a null job context means neither.
// reportPosition false: the position belongs to someone else (a drive's ring counts it).
class StreamState {
public:
    explicit StreamState(JobContext* job, bool reportPosition = true) : job_(job), report_(reportPosition) {}
    bool Cancelled() const { return job_ && job_->CancelRequested(); }
    void Advance(uint32_t blocks)
    {
        position_ += blocks;
        if (job_ && report_) job_->SetPosition(position_);
    }
    uint32_t Position() const { return position_; }

private:
    JobContext* job_;
    bool report_;
    uint32_t position_ = 0;
};

// Writes an image file on its own thread, so that reading the sources and writing the image
// overlap, and gathers small puts into large writes. Copies what it is given.
class ImageFileWriter : public ChunkSink {
public:
    explicit ImageFileWriter(HANDLE file);
    ~ImageFileWriter();
    bool Started() const { return thread_ != nullptr; }
    bool Failed() const { return error_ != 0 || !thread_ || finished_; }
    uint32_t Error() const { return error_ != 0 ? static_cast<uint32_t>(error_) : ORV_ERR_WRITE_FILE; }
    uint32_t Put(const uint8_t* data, size_t length) override;
    // The buffer being filled, when `length` bytes fit in it; a Put from there commits them.
    uint8_t* Room(size_t length) override;
    // The free part of the buffer being filled, so that a file can be read straight into it (a
    // whole number of blocks, never empty), and the commit of `length` bytes written there.
    uint8_t* Space(size_t* room);
    uint32_t Commit(size_t length);
    // Writes what is left and ends the thread; the first failure of any write, or ORV_OK.
    uint32_t Finish();

private:
    static DWORD WINAPI Run(void* self);
    void Submit(size_t bytes);  // queues the filling buffer (0 bytes: the end)

    HANDLE file_;
    HANDLE thread_ = nullptr;
    HANDLE items_ = nullptr;   // buffers waiting to be written
    HANDLE space_ = nullptr;   // buffers that may still be queued
    CRITICAL_SECTION lock_;
    struct Buffer {
        std::vector<uint8_t> data;
        size_t bytes = 0;
    };
    std::vector<Buffer> buffers_;      // a fixed ring, reused
    std::deque<size_t> queue_;         // filled buffers in order
    size_t filling_ = 0;               // the buffer the puts fill
    size_t fill_ = 0;                  // bytes in it
    volatile LONG error_ = 0;
    bool finished_ = false;
};

// After a cancelled put on a DVD+RW: the close that stops the drive (once per recording).
void CloseAfterCancel(DatadiskLayout* layout);
uint32_t PutBlocks(DatadiskLayout* layout, const uint8_t* data, size_t length, StreamState& state);
uint32_t PutZeroBlocks(DatadiskLayout* layout, uint32_t count, StreamState& state);
uint32_t PutBuffer(DatadiskLayout* layout, const uint8_t* data, uint32_t size, StreamState& state);
uint32_t WriteFileData(DatadiskLayout* layout, StreamState& state);
uint32_t WriteDataStream(DatadiskLayout* layout, StreamState& state, const LayerJumpRecord& jump);
uint32_t WriteDataStreamUdf250(DatadiskLayout* layout, StreamState& state, const LayerJumpRecord& jump);

// An image file is written under a temporary name beside its target and takes the target's name
// only when complete: a target that is one of the sources is read whole before it is replaced,
// and a failed or cancelled image never stands under the target's name.
struct ImageTempFile {
    std::wstring target;
    std::wstring tempPath;
    HANDLE file = INVALID_HANDLE_VALUE;
};
// ORV_OK with the file open, else the code to fail with (nothing left behind).
uint32_t OpenImageTempFile(const wchar_t* imagePath, ImageTempFile* out);
// Closes and deletes the temporary file of an image that will not be written.
void AbandonImageTempFile(ImageTempFile* image);

// Streams the laid-out disc into the image's temporary file on a job of the progress object
// and renames it on success. The job holds the disc, so the tree it walks is neither destroyed
// nor pruned while it runs. The layout must carry the open file (layout->file).
uint32_t RunImageFileJob(Datadisk* disc, ProgressObject* object, std::shared_ptr<DatadiskLayout> layout,
                         const ImageTempFile& image, bool udf250);

}  // namespace orv
