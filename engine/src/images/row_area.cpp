/*
 * Builds the first 272 blocks for an overwritable copy of a multisession model. They are read from
 * the first track of the last session, then the first session supplies missing volume structures
 * and blocks 256 to 271. A valid UDF anchor of the last session is rebuilt over the first
 * session's, so its descriptor extents survive.
 */
#include "images/row_area.h"

#include <cstring>

#include "core/byte_order.h"
#include "filesystems/fs_reader.h"
#include "filesystems/udf_structures.h"

namespace orv {
namespace {

constexpr uint32_t kBlock = 2048;

bool IsVolumeStructure(const uint8_t* block)
{
    static const char* const kIds[] = {"CD001", "BEA01", "BOOT2", "CDW02", "NSR02", "NSR03", "TEA01"};
    for (const char* id : kIds)
        if (std::memcmp(block + 1, id, 5) == 0) return true;
    return false;
}

}  // namespace

bool BuildRowAreaWith(const DiscModel& m, const TrackBlockReader& read, std::vector<uint8_t>* area, bool* present)
{
    *present = false;
    area->clear();
    if (m.first.empty() || m.first.back().session == m.first.front().session) return true;
    const uint16_t lastSession = m.first.back().session;
    const ImageTrackRecord* last = nullptr;
    for (const ImageTrackRecord& t : m.first)
        if (t.session == lastSession) {
            last = &t;
            break;
        }
    const ImageTrackRecord& first = m.first[0];
    if (!last || last->length < kRowAreaBlocks || first.length < kRowAreaBlocks) return false;
    area->assign(size_t(kRowAreaBlocks) * kBlock, 0);
    uint8_t* a = area->data();
    if (!read(*last, 0, kRowAreaBlocks, a)) return false;
    // Volume structure blocks the last session lacks come from the first session.
    uint32_t i = 0;
    while (i < 16 && IsVolumeStructure(a + size_t(16 + i) * kBlock)) ++i;
    // If the last session has structures in blocks 16 to 18, i is 3 and blocks 19 to 31 come from
    // the first session.
    if (i < 16 && !read(first, 16 + i, 16 - i, a + size_t(16 + i) * kBlock)) return false;
    uint8_t* anchor = a + size_t(256) * kBlock;
    const bool valid = UdfTagValid(anchor, kBlock, kUdfTagAvdp);
    const uint32_t mainLength = GetLe32(anchor + 16), mainLocation = GetLe32(anchor + 20);
    const uint32_t reserveLength = GetLe32(anchor + 24), reserveLocation = GetLe32(anchor + 28);
    const UdfRevision revision = GetLe16(anchor + 2) == 3 ? UdfRevision::v250 : UdfRevision::v102;
    // This read overwrites the anchor block, so its validity, extents and revision must be taken
    // out before it.
    if (!read(first, 256, 16, anchor)) return false;
    if (valid) {
        WriteUdfAvdp(anchor, 256, revision, mainLocation, reserveLocation);
        PutLe32(anchor + 16, mainLength);
        PutLe32(anchor + 24, reserveLength);
        // The tag comes last because its CRC covers the 496 bytes after the 16-byte tag, including
        // both lengths.
        MakeUdfTag(anchor, kUdfTagAvdp, revision, 496, 256);
    }
    *present = true;
    return true;
}

}  // namespace orv
