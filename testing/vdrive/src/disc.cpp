/*
 * Answers what a virtual disc holds: which track owns an address, how many sessions are complete
 * and which bytes a block reads back. Block contents are layered: a block put in the store wins,
 * then the track's fill function makes up data, and whatever is left reads as zeros. The store
 * keeps ordinary blocks one by one and all-zero blocks as merged runs, and Put clears one side
 * before it writes the other, so an address is not held in both.
 */
#include "vdrive/disc.h"

#include <algorithm>
#include <cstring>

namespace vdrive {

Family FamilyOf(uint16_t p)
{
    if (p >= 0x08 && p <= 0x0A)
        return Family::Cd;
    if (p >= 0x20 && p <= 0x22)
        return Family::Ddcd;
    if (p >= 0x50 && p <= 0x5F)
        return Family::HdDvd;
    return Family::Dvd;
}

uint32_t UserBytes(TrackMode mode)
{
    switch (mode) {
    case TrackMode::Audio: return 2352;
    case TrackMode::Mode2: return 2336;
    default: return 2048;
    }
}

// Cuts [first, end) out of the zero runs, splitting a run that covers it.
void BlockStore::EraseZeros(uint64_t first, uint64_t end)
{
    // Runs do not overlap, so of those starting at or before first, only the nearest one can reach
    // into the range.
    auto it = zeros_.upper_bound(uint32_t(std::min<uint64_t>(first, 0xFFFFFFFFu)));
    if (it != zeros_.begin())
        --it;
    while (it != zeros_.end() && it->first < end) {
        const uint64_t a = it->first, z = it->second.end;
        const size_t block = it->second.size;
        if (z <= first) {
            ++it;
            continue;
        }
        // Take the whole run out, then put back what lies outside the range: erasing [12, 15) from
        // the run [10, 20) leaves [10, 12) and [15, 20).
        it = zeros_.erase(it);
        if (a < first)
            zeros_[uint32_t(a)] = ZeroRun{first, block};
        if (z > end)
            it = zeros_.emplace(uint32_t(end), ZeroRun{z, block}).first;
    }
}

void BlockStore::Put(uint32_t lba, const uint8_t* data, size_t size)
{
    // Comparing the buffer with itself shifted by one byte shows that all bytes equal the first,
    // which is zero. An empty buffer is not read and is stored as an ordinary block.
    const bool zero = size != 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
    EraseZeros(lba, uint64_t(lba) + 1);
    if (!zero) {
        blocks_[lba].assign(data, data + size);
        return;
    }
    blocks_.erase(lba);
    // The runs name their block size, not a buffer, so that a copied store stands alone.
    if (zeroBlocks_.find(size) == zeroBlocks_.end())
        zeroBlocks_.emplace(size, std::vector<uint8_t>(size, 0));
    const size_t block = size;
    uint64_t first = lba, end = uint64_t(lba) + 1;
    // Join the runs of the same block size on either side.
    auto next = zeros_.find(uint32_t(end));
    // At the highest address end is 2^32 and its cast wraps to 0; the range test keeps a run at
    // block 0 from being joined there.
    if (end <= 0xFFFFFFFFu && next != zeros_.end() && next->second.size == block) {
        end = next->second.end;
        zeros_.erase(next);
    }
    auto before = zeros_.lower_bound(lba);
    if (before != zeros_.begin()) {
        --before;
        if (before->second.end == first && before->second.size == block) {
            first = before->first;
            zeros_.erase(before);
        }
    }
    zeros_[uint32_t(first)] = ZeroRun{end, block};
}

// Returns a pointer into the store, so do not hold it across a Put or Erase of that block. Null
// means the block is not stored, which differs from a block stored as zeros.
const std::vector<uint8_t>* BlockStore::Get(uint32_t lba) const
{
    auto it = blocks_.find(lba);
    if (it != blocks_.end())
        return &it->second;
    auto z = zeros_.upper_bound(lba);
    if (z == zeros_.begin())
        return nullptr;
    --z;
    return lba < z->second.end ? &zeroBlocks_.find(z->second.size)->second : nullptr;
}

void BlockStore::Erase(uint32_t first, uint32_t count)
{
    const uint64_t end = count ? uint64_t(first) + count : first;
    auto a = blocks_.lower_bound(first);
    auto b = end > 0xFFFFFFFFu ? blocks_.end() : blocks_.lower_bound(uint32_t(end));
    blocks_.erase(a, b);
    EraseZeros(first, end);
}

uint8_t PatternByte(uint32_t lba, size_t offset)
{
    // The two shifts stop the low byte from repeating every 256 bytes within a block or every 256
    // blocks across the disc. Block 256, offset 1 gives (7936 + 7) ^ 1, whose low byte is 6.
    return uint8_t((lba * 31u + uint32_t(offset) * 7u + (uint32_t(offset) >> 8)) ^ (lba >> 8));
}

void PatternFill(uint32_t lba, uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        data[i] = PatternByte(lba, i);
}

const Track* Disc::TrackByNumber(uint32_t number) const
{
    for (const Track& t : tracks)
        if (t.number == number)
            return &t;
    return nullptr;
}

const Track* Disc::TrackAt(int32_t lba) const
{
    for (const Track& t : tracks) {
        int32_t first = t.start - (IsCd() ? int32_t(t.pregap) : 0);
        int32_t end = t.invisible ? t.start + int32_t(t.freeBlocks) : t.End();
        if (lba >= first && lba < end)
            return &t;
    }
    return nullptr;
}

const Track* Disc::InvisibleTrack() const
{
    return !tracks.empty() && tracks.back().invisible ? &tracks.back() : nullptr;
}

uint16_t Disc::SessionCount() const
{
    uint16_t n = 0;
    for (const Track& t : tracks)
        n = std::max(n, t.session);
    return n;
}

uint16_t Disc::FirstTrackOfSession(uint16_t session) const
{
    for (const Track& t : tracks)
        if (t.session == session)
            return t.number;
    return 0;
}

uint16_t Disc::LastTrackOfSession(uint16_t session) const
{
    uint16_t n = 0;
    for (const Track& t : tracks)
        if (t.session == session)
            n = t.number;
    return n;
}

uint16_t Disc::CompleteSessions() const
{
    uint16_t n = SessionCount();
    // State 3 marks the last session complete; otherwise it is left out, so two sessions with the
    // second still empty count as one.
    return lastSessionState == 3 ? n : uint16_t(n ? n - 1 : 0);
}

int32_t Disc::SessionLeadOut(uint16_t session) const
{
    int32_t end = 0;
    for (const Track& t : tracks)
        if (t.session == session && !t.invisible)
            end = t.End();
    return end;
}

uint32_t Disc::LastReadableLba() const
{
    if (readCapacity)
        return readCapacity - 1;
    int32_t end = 0;
    for (const Track& t : tracks)
        if (!t.invisible && t.recorded)
            end = t.start + int32_t(t.recorded);
    return end > 0 ? uint32_t(end - 1) : 0;
}

void Disc::ReadUser(uint32_t lba, uint8_t* out, size_t size) const
{
    if (const std::vector<uint8_t>* b = blocks.Get(lba)) {
        size_t n = std::min(size, b->size());
        std::memcpy(out, b->data(), n);
        std::memset(out + n, 0, size - n);
        return;
    }
    const Track* t = TrackAt(int32_t(lba));
    if (t && !t->invisible && int32_t(lba) >= t->start &&
        lba < uint32_t(t->start) + t->recorded - std::min(t->recorded, t->runOut) && t->fill) {
        t->fill(lba, out, size);
        return;
    }
    std::memset(out, 0, size);
}

}  // namespace vdrive
