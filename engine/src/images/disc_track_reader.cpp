/*
 * Reads a span of blocks from a source drive and hands it chunk by chunk to a sink, with an
 * adapter for feeding a recording's ring. PutTrackFromDrive builds that adapter, which reshapes
 * sectors into ring blocks, and then goes through ReadDiscTrack like a caller that brings its own
 * sink. ReadDiscTrack turns the range into track information and a copy plan and runs the copier
 * once or, when a CD range begins with pregap, twice in disc order into the same sink.
 */
#include "images/disc_track_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/media_profiles.h"
#include "images/disc_model.h"
#include "recording/ring_buffer.h"

namespace orv {
namespace {

// Sectors as ring blocks.
class RingSink final : public ChunkSink {
public:
    RingSink(RingBuffer* ring, uint32_t sectorSize, uint32_t type, uint16_t blockSize)
        : ring_(ring), sectorSize_(sectorSize), mode2_(type == ORV_TRACK_MODE2), blockSize_(blockSize)
    {
    }
    // Must return true before the first Put when sector and block sizes differ, because Put then
    // writes into blocks_ without checking its size. The allocation is kept out of the constructor
    // so that running out of memory comes back as false.
    bool Ready()
    {
        if (sectorSize_ == blockSize_) return true;
        try {
            blocks_.resize(size_t(kCopyChunkSectors) * blockSize_);
        } catch (...) {
            return false;
        }
        return true;
    }
    uint32_t Put(const uint8_t* data, size_t length) override
    {
        // The scratch space holds kCopyChunkSectors blocks, so a chunk may not carry more sectors
        // than that.
        const uint32_t n = static_cast<uint32_t>(length / sectorSize_);
        if (sectorSize_ == blockSize_) return RingBufferPut(ring_, data, n * blockSize_);
        // Clearing first makes the padding zeros; otherwise a short sector would be followed by
        // bytes of the previous chunk.
        std::memset(blocks_.data(), 0, blocks_.size());
        // Raw Mode 2 sectors lose their sync and header; anything else is padded or cut.
        const uint32_t from = mode2_ && sectorSize_ == kCopyRawSector ? 16 : 0;
        // A raw Mode 2 sector in a 2336-byte block gives from 16 and take 2336; a 2048-byte sector
        // in the same block gives take 2048 and leaves 288 zeros.
        const uint32_t take = std::min<uint32_t>(blockSize_, sectorSize_ - from);
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(blocks_.data() + size_t(i) * blockSize_, data + size_t(i) * sectorSize_ + from, take);
        return RingBufferPut(ring_, blocks_.data(), n * blockSize_);
    }

private:
    RingBuffer* ring_;
    uint32_t sectorSize_;
    bool mode2_;
    uint16_t blockSize_;
    std::vector<uint8_t> blocks_;
};

uint32_t CopyPart(HDRIVE drive, const TrackCopyPlan& plan, _TRACKINFORMATION& info, ChunkSink* sink,
                  uint8_t* buffer, JobContext* job)
{
    // This has to agree with the size PutTrackFromDrive gives its sink, or Put would cut the chunk
    // at the wrong sector boundaries.
    const uint32_t sectorSize = plan.cd ? CopySectorSize(info.Type) : 2048;
    TrackCopy copy{drive, sink, job, &info, buffer, kCopyChunkSectors * sectorSize, sectorSize};
    return ImageTrackCopier(copy, plan);
}

}  // namespace

DiscTrackRange RangeOfRecord(const ImageTrackRecord& t)
{
    // pregapEnd and readableEnd keep their defaults, so every block must read unless the caller
    // sets them afterwards.
    DiscTrackRange r;
    r.start = t.start;
    r.length = t.length;
    r.type = t.type;
    r.number = t.number;
    r.layerJumpStatus = t.layerJumpStatus;
    r.lastLayerJumpAddress = t.lastLayerJumpAddress;
    r.layer1Address = t.layer1Address;
    return r;
}

uint32_t ReadDiscTrack(HDRIVE drive, uint16_t profile, const DiscTrackRange& range, ChunkSink* sink,
                       uint8_t* buffer, JobContext* job)
{
    if (!sink || !buffer) return ORV_ERR_INVALID_PARAMETER;
    if (range.length == 0) return ORV_OK;
    _TRACKINFORMATION info{};
    info.Start = range.start;
    info.Length = range.length;
    info.Type = range.type;
    info.TrackNumber = range.number;
    info.LayerJumpStatus = range.layerJumpStatus;
    info.LastLayerJumpAddress = range.lastLayerJumpAddress;
    info.Layer1Address = range.layer1Address;
    TrackCopyPlan plan{};
    plan.profile = profile;
    plan.cd = IsCdProfile(profile);
    // The copier forgives a failing chunk only where it reaches the readable end: the pregap
    // part is read on its own with every chunk forgiven, the rest only at the track's run-out.
    const uint64_t end = uint64_t(range.start) + range.length;
    uint32_t pregap = 0;
    // With start 1000, length 5000 and pregapEnd 1150 the pregap is 150 blocks, and the second
    // part reads 4850 blocks from 1150. The cap at the range's end keeps a pregapEnd beyond it
    // from lengthening the read.
    if (plan.cd && range.pregapEnd > range.start) pregap = static_cast<uint32_t>(std::min<uint64_t>(range.pregapEnd, end) - range.start);
    if (pregap) {
        plan.length = pregap;
        plan.readableEnd = range.start;
        info.Length = pregap;
        const uint32_t r = CopyPart(drive, plan, info, sink, buffer, job);
        if (r != ORV_OK) return r;
    }
    // A range that lies wholly in the pregap is finished here, so the copier is not asked for zero
    // blocks.
    if (pregap == range.length) return ORV_OK;
    info.Start = range.start + pregap;
    info.Length = range.length - pregap;
    plan.length = info.Length;
    plan.readableEnd = plan.cd ? range.readableEnd : 0xFFFFFFFFu;
    return CopyPart(drive, plan, info, sink, buffer, job);
}

uint32_t PutTrackFromDrive(HDRIVE drive, uint16_t profile, const DiscTrackRange& range, RingBuffer* ring,
                           uint8_t* transfer, uint16_t ringBlockSize)
{
    if (!ring || !transfer || ringBlockSize == 0 || ringBlockSize > kCopyRawSector) return ORV_ERR_INVALID_PARAMETER;
    const uint32_t sectorSize = IsCdProfile(profile) ? CopySectorSize(range.type) : 2048;
    RingSink sink(ring, sectorSize, range.type, ringBlockSize);
    if (!sink.Ready()) return ORV_ERR_OUT_OF_MEMORY;
    return ReadDiscTrack(drive, profile, range, &sink, transfer);
}

}  // namespace orv
