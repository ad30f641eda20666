// The block streams of a laid-out data disc: header area, structures, boot image, file data and
// the closing structures, put in block order to the layout's sink (an image file here).
#pragma once
#include <cstddef>
#include <cstdint>

#include "datadisk_layout.h"
#include "progress.h"

namespace orv {

// Progress and cancel of one stream; a null job context means neither.
class StreamState {
public:
    explicit StreamState(JobContext* job) : job_(job) {}
    bool Cancelled() const { return job_ && job_->CancelRequested(); }
    void Advance(uint32_t blocks)
    {
        position_ += blocks;
        if (job_) job_->SetPosition(position_);
    }
    uint32_t Position() const { return position_; }

private:
    JobContext* job_;
    uint32_t position_ = 0;
};

uint32_t PutBlocks(DatadiskLayout* layout, const uint8_t* data, size_t length, StreamState& state);
uint32_t PutZeroBlocks(DatadiskLayout* layout, uint32_t count, StreamState& state);
uint32_t PutBuffer(DatadiskLayout* layout, const uint8_t* data, uint32_t size, StreamState& state);
uint32_t WriteFileData(DatadiskLayout* layout, StreamState& state);
uint32_t WriteDataStream(DatadiskLayout* layout, StreamState& state, const LayerJumpRecord& jump);
uint32_t WriteDataStreamUdf250(DatadiskLayout* layout, StreamState& state, const LayerJumpRecord& jump);

}  // namespace orv
