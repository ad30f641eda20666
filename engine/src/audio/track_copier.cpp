// The track copier's loop: reads a chunk, falls back sector by sector at the readable end,
// writes the chunk and counts it.
#include "audio/track_copier.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datadisc/datadisk_stream.h"
#include "drive/mmc.h"
#include "drive/track_info.h"
#include "progress/progress.h"

namespace orv {

namespace {

constexpr uint8_t kAnySector = 0;
constexpr uint8_t kCdDaSector = 1;
constexpr uint8_t kNoSubChannel = 0;
constexpr uint8_t kFormattedQ = 2;
constexpr long kIllegalModeForTrack = 0x056400;

bool IsCd(uint16_t profile) { return profile >= 0x08 && profile <= 0x0A; }
uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }
int SenseKey(long packed) { return packed > 0 ? static_cast<int>((packed >> 16) & 0x0F) : -1; }

enum class Face { Rip, Image };

class Copier {
public:
    Copier(const TrackCopy& copy, const TrackCopyPlan& plan, Face face)
        : c_(copy), plan_(plan), face_(face), t_(*copy.track)
    {
    }

    uint32_t Run()
    {
        const bool raw = plan_.cd && t_.Type != ORV_TRACK_MODE1;
        if (raw && face_ == Face::Rip) {
            try {
                rawBuffer_.resize(size_t(kCopyChunkSectors) * kCopyRawWithQ);
            } catch (...) {
                return ORV_ERR_OUT_OF_MEMORY;
            }
        }
        const uint32_t perChunk = std::min(kCopyChunkSectors, c_.chunkBytes / c_.sectorSize);
        if (perChunk == 0) return ORV_ERR_INVALID_PARAMETER;
        for (uint32_t done = 0; done < plan_.length;) {
            const uint32_t n = std::min(perChunk, plan_.length - done);
            // Straight into the sink's own buffer where it offers one, else through ours.
            buf_ = c_.out->Room(size_t(n) * c_.sectorSize);
            if (!buf_) buf_ = c_.buffer;
            uint32_t rc = plan_.cd ? ReadCdChunk(t_.Start + done, n) : ReadOtherChunk(done, n);
            if (rc != ORV_OK) return rc;
            rc = c_.out->Put(buf_, size_t(n) * c_.sectorSize);
            if (rc != ORV_OK) return rc;
            if (c_.job) {
                if (c_.job->CancelRequested()) return ORV_ERR_CANCELLED;
                if (ProgressObject* p = c_.job->Progress()) InterlockedExchangeAdd(&p->position, static_cast<LONG>(n));
            }
            done += n;
        }
        return ORV_OK;
    }

private:
    bool ReachesReadableEnd(uint32_t lba, uint32_t n) const { return uint64_t(lba) + n - 1 >= plan_.readableEnd; }

    uint32_t ReadCdChunk(uint32_t lba, uint32_t n)
    {
        const uint32_t bytes = n * c_.sectorSize;
        long r;
        if (t_.Type == ORV_TRACK_MODE1) {
            r = MmcRead10Sense(c_.drive, lba, buf_, bytes, c_.sectorSize);
        } else if (face_ == Face::Rip) {
            r = MmcReadCdSense(c_.drive, lba, rawBuffer_.data(), n * kCopyRawWithQ, kCopyRawWithQ, ExpectedType(),
                               kFormattedQ);
        } else {
            r = MmcReadCdSense(c_.drive, lba, buf_, bytes, kCopyRawSector, kAnySector, kNoSubChannel);
        }
        if (r != 0) {
            // Only the end of a track may fail: the run-out and link blocks of a track written
            // track at once. A hardware error (key 4) is a failure wherever it happens.
            if (SenseKey(r) < 0 || SenseKey(r) == 4 || !ReachesReadableEnd(lba, n)) return ORV_ERR_COMMAND_FAILED;
            ReadSectorBySector(lba, n);
            // After the next track's pregap everything is silence, whatever was read.
            if (silent_) std::memset(buf_, 0, size_t(n) * c_.sectorSize);
        } else if (face_ == Face::Rip && t_.Type != ORV_TRACK_MODE1) {
            TakeMainChannel(n);
        }
        return ORV_OK;
    }

    uint8_t ExpectedType() const { return t_.Type == ORV_TRACK_AUDIO ? kCdDaSector : kAnySector; }

    // Copies each raw sector's 2352 bytes; the next track's pregap and all after it are silence.
    void TakeMainChannel(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* sector = rawBuffer_.data() + size_t(i) * kCopyRawWithQ;
            const uint8_t* q = sector + kCopyRawSector;
            if ((q[0] & 0x0F) == 1 && q[2] == 0 && q[1] == Bcd(t_.TrackNumber + 1u)) silent_ = true;
            uint8_t* to = buf_ + size_t(i) * kCopyRawSector;
            if (silent_)
                std::memset(to, 0, kCopyRawSector);
            else
                std::memcpy(to, sector, kCopyRawSector);
        }
    }

    // The chunk starts as zeros; sectors are read one by one until one fails.
    void ReadSectorBySector(uint32_t lba, uint32_t n)
    {
        std::memset(buf_, 0, size_t(n) * c_.sectorSize);
        bool rawFromHere = false;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* to = buf_ + size_t(i) * c_.sectorSize;
            if (t_.Type != ORV_TRACK_MODE1) {
                const uint8_t type = face_ == Face::Rip ? ExpectedType() : kAnySector;
                if (MmcReadCdSense(c_.drive, lba + i, to, kCopyRawSector, kCopyRawSector, type, kNoSubChannel) != 0)
                    return;
                continue;
            }
            if (!rawFromHere) {
                const long r = MmcRead10Sense(c_.drive, lba + i, to, c_.sectorSize, c_.sectorSize);
                if (r == 0) continue;
                if (r != kIllegalModeForTrack) return;
                rawFromHere = true;
            }
            if (!ReadUserDataRaw(lba + i, to)) return;
        }
    }

    // A sector the drive will not read as Mode 1: its user data from the raw sector, placed by
    // the header's mode byte (Mode 2 has an 8-byte subheader before it).
    bool ReadUserDataRaw(uint32_t lba, uint8_t* to)
    {
        uint8_t raw[kCopyRawSector];
        MmcSeek10(c_.drive, lba);
        if (MmcReadCdSense(c_.drive, lba, raw, sizeof raw, sizeof raw, kAnySector, kNoSubChannel) != 0) {
            std::memset(to, 0, c_.sectorSize);
            return false;
        }
        const size_t from = (raw[15] & 0x03) == 2 ? 24 : 16;
        std::memcpy(to, raw + from, c_.sectorSize);
        return true;
    }

    // DVD and other media: READ(10); a layer-jump track continues on layer 1 after its jump.
    uint32_t ReadOtherChunk(uint32_t done, uint32_t n)
    {
        uint32_t first = n;  // sectors read from the first extent
        uint32_t second = 0;
        if (face_ == Face::Image && t_.LayerJumpStatus != 0 && t_.LastLayerJumpAddress >= t_.Start) {
            const uint64_t before = uint64_t(t_.LastLayerJumpAddress) - t_.Start + 1;
            first = done >= before ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, before - done));
            second = n - first;
        }
        if (first) {
            const unsigned long rc = MmcRead10(c_.drive, t_.Start + done, buf_, first * c_.sectorSize, c_.sectorSize);
            if (rc != ORV_OK) return rc;
        }
        if (second) {
            // Blocks after the jump continue from its matching address on layer 1.
            const uint64_t before = uint64_t(t_.LastLayerJumpAddress) - t_.Start + 1;
            const uint32_t into = static_cast<uint32_t>(done + first - before);
            return MmcRead10(c_.drive, t_.Layer1Address + into, buf_ + size_t(first) * c_.sectorSize,
                             second * c_.sectorSize, c_.sectorSize);
        }
        return ORV_OK;
    }

    const TrackCopy& c_;
    const TrackCopyPlan& plan_;
    const Face face_;
    const _TRACKINFORMATION& t_;
    std::vector<uint8_t> rawBuffer_;
    uint8_t* buf_ = nullptr;  // where the chunk in hand is read
    bool silent_ = false;
};

}  // namespace

uint32_t CopySectorSize(uint32_t trackType) { return trackType == ORV_TRACK_MODE1 ? 2048 : kCopyRawSector; }

bool PlanTrackCopy(HDRIVE drive, const _TRACKINFORMATION& track, TrackCopyPlan* plan)
{
    plan->profile = MmcGetCurrentProfile(drive);
    plan->cd = IsCd(plan->profile);
    plan->length = track.Length;
    plan->readableEnd = 0;
    if (!plan->cd) return true;
    if (!CdTrackLength(drive, track.TrackNumber, false, plan->profile, track.Type, &plan->length)) return false;
    plan->readableEnd = TaoReadableEnd(drive, track.TrackNumber, track.Type, track.Start, plan->length);
    return true;
}

uint32_t RipTrackCopier(const TrackCopy& copy, const TrackCopyPlan& plan)
{
    return Copier(copy, plan, Face::Rip).Run();
}

uint32_t ImageTrackCopier(const TrackCopy& copy, const TrackCopyPlan& plan)
{
    return Copier(copy, plan, Face::Image).Run();
}

}  // namespace orv
