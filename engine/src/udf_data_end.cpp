// Volume recognition and the UDF main volume descriptor sequence (see udf_data_end.h).
#include "udf_data_end.h"

#include <cstring>
#include <vector>

#include "byte_order.h"
#include "checksums.h"
#include "mmc.h"
#include "write_parameters.h"

namespace orv {

namespace {

// Finds the address just past the UDF partition of a disc. FindTrackStart picks the track,
// RecogniseVolume scans its recognition area, and ReadUdfVolume follows the anchor to the volume
// descriptors. Both parsers read through a BlockSource and fill one UdfVolumeFacts; recognition
// has to run first, because the second step refines the flags it set. Whatever goes wrong on the
// way, the caller sees only kNone.
constexpr uint32_t kBlock = 2048;
// 65536 / 2048 makes 32 blocks, the most one read command asks for.
constexpr uint32_t kMaxPieceBlocks = 65536 / kBlock;
constexpr uint32_t kNone = 0xFFFFFFFFu;

bool TagValid(const uint8_t* d, uint16_t id)
{
    return GetLe16(d) == id && d[4] == UdfTagChecksum(d);
}

// Byte 0 of the identifier holds flags, so the name starts at byte 1 in a field of 23. A shorter
// name must be followed by a zero, or a mere prefix would match. "*UDF Sparable Partition" fills
// all 23 and has no zero after it.
bool IdentifierIs(const uint8_t* regid, const char* name)
{
    const size_t n = std::strlen(name);
    return std::memcmp(regid + 1, name, n) == 0 && (n == 23 || regid[1 + n] == 0);
}

}  // namespace

uint32_t DriveBlockSource::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out)
{
    // 70 blocks are read as 32, 32 and 6. If a later piece fails, the earlier ones are already in
    // out.
    while (count) {
        const uint32_t n = count < kMaxPieceBlocks ? count : kMaxPieceBlocks;
        long r = Read10Retry(drive_, lba, out, n * kBlock, kBlock, 0, 0);
        if (r != long(ORV_OK))
            return r == 0 ? ORV_ERR_FAILED : static_cast<uint32_t>(r);
        lba += n;
        out += size_t(n) * kBlock;
        count -= n;
    }
    return ORV_OK;
}

uint32_t FindTrackStart(HDRIVE drive, uint16_t trackNumber)
{
    // Comes before the track queries because the drive's track answer can depend on the write type
    // set.
    SelectTrackInformationPage(drive, MmcGetCurrentProfile(drive));
    uint8_t track[48];
    if (trackNumber != 0) {
        if (MmcReadTrackInformation(drive, 1, trackNumber, track) != ORV_OK)
            return kNone;
        return GetLe32(track + 8);
    }
    uint8_t info[34] = {};
    uint16_t lastTrack = 0;
    uint32_t session = 0;
    if (MmcReadDiscInformation(drive, info) == long(ORV_OK)) {
        // The high and low bytes of these numbers lie apart in the drive's answer: 11 and 6 for
        // the last track, 9 and 4 for the session count.
        lastTrack = static_cast<uint16_t>(info[11] << 8 | info[6]);
        session = uint32_t(info[9]) << 8 | info[4];
        // State 3 means the last session is complete. Otherwise the one before it is used: with
        // three sessions and the last still open, session becomes 2.
        if (((info[2] >> 2) & 3) != 3 && session)
            --session;
    }
    if (session != 0) {
        // Going upwards finds the first track of the session. A track that can't be read is passed
        // over and does not end the search.
        for (uint32_t t = 1; t <= lastTrack; ++t) {
            if (MmcReadTrackInformation(drive, 1, t, track) != ORV_OK)
                continue;
            if ((uint32_t(track[33]) << 8 | track[3]) == session)
                return GetLe32(track + 8);
        }
        return kNone;
    }
    const uint16_t asked = static_cast<uint16_t>(lastTrack - 1);
    if (MmcReadTrackInformation(drive, 1, asked, track) != ORV_OK)
        return kNone;
    return GetLe32(track + 8);
}

// Flags are only added, so a disc with both ISO 9660 and UDF descriptors gets both. The caller
// must pass facts with no flags set, since the result is simply whether any are. An unknown
// identifier ends the scan normally.
bool RecogniseVolume(BlockSource& source, uint32_t trackStart, UdfVolumeFacts& facts)
{
    uint8_t block[kBlock];
    // A recognition sequence is short; the bound only keeps a disc of repeated
    // descriptors from holding the reader.
    for (uint32_t i = 16; i < 16 + 256; ++i) {
        if (source.ReadBlocks(trackStart + i, 1, block) != ORV_OK)
            return false;  // a scan that ends on a failed read finds nothing
        const char* id = reinterpret_cast<const char*>(block + 1);
        if (std::memcmp(id, "CD001", 5) == 0) {
            if (block[0] == 1)
                facts.flags |= kFsIso9660;
            else if (block[0] == 2)
                facts.flags |= kFsJoliet;
            continue;
        }
        if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) {
            facts.flags |= kFsUdf;
            continue;
        }
        if (std::memcmp(id, "BEA01", 5) == 0 || std::memcmp(id, "BOOT2", 5) == 0 ||
            std::memcmp(id, "CDW02", 5) == 0 || std::memcmp(id, "TEA01", 5) == 0)
            continue;
        break;
    }
    return facts.flags != 0;
}

bool ReadUdfVolume(BlockSource& source, uint32_t trackStart, UdfVolumeFacts& facts)
{
    uint8_t block[kBlock];
    // The anchor descriptor (tag 2) is expected 256 blocks after the track start. The sequence
    // location it holds is then used as it stands, without adding trackStart.
    if (source.ReadBlocks(trackStart + 256, 1, block) != ORV_OK || !TagValid(block, 2))
        return false;
    const uint32_t sequenceLength = GetLe32(block + 16);
    const uint32_t sequenceLocation = GetLe32(block + 20);
    if (sequenceLength == 0)
        return false;
    bool terminated = false, unsupported = false, metadataMap = false;
    uint32_t metadataFile = 0;
    // logicalBlockSize must be nonzero on entry, as it divides here before a descriptor has
    // supplied it.
    const uint32_t blocks = sequenceLength / facts.logicalBlockSize;
    for (uint32_t i = 0; i < blocks && !terminated && !unsupported; ++i) {
        if (source.ReadBlocks(sequenceLocation + i, 1, block) != ORV_OK)
            return false;
        switch (GetLe16(block)) {
        case 4: {
            // The identifier starts at offset 20, and its suffix, 24 bytes in, opens with the UDF
            // revision as BCD. Revision 2.50 replaces the plain UDF flag and keeps the ISO 9660
            // and Joliet ones.
            const uint16_t revision = GetLe16(block + 20 + 24);
            if (revision == 0x0250)
                facts.flags = (facts.flags & ~uint32_t(kFsUdf)) | kFsUdf250;
            else if (revision != 0x0102)
                unsupported = true;
            break;
        }
        case 5:
            facts.partitionStart = GetLe32(block + 188);
            facts.partitionLength = GetLe32(block + 192);
            break;
        case 6: {
            const uint16_t revision = GetLe16(block + 216 + 24);
            if (revision != 0x0102 && revision != 0x0250) {
                unsupported = true;
                break;
            }
            facts.logicalBlockSize = static_cast<uint16_t>(GetLe32(block + 212));
            if (facts.logicalBlockSize != kBlock) {
                unsupported = true;
                break;
            }
            facts.fileSetLength = GetLe32(block + 248);
            facts.fileSetLocation = GetLe32(block + 252);
            const uint32_t maps = GetLe32(block + 268);
            uint32_t at = 440;
            for (uint32_t m = 0; m < maps && at + 2 <= kBlock; ++m) {
                const uint8_t* map = block + at;
                const uint8_t length = map[1];
                // A length of 0 would leave at in place and read the same map again for each
                // remaining count.
                if (length < 2 || at + length > kBlock)
                    break;
                // The metadata file location is the four bytes at offset 40, hence at least 44.
                // Sparable and virtual partitions redirect block addresses through tables, so they
                // are refused.
                if (map[0] == 2 && length >= 44) {
                    if (IdentifierIs(map + 4, "*UDF Sparable Partition") ||
                        IdentifierIs(map + 4, "*UDF Virtual Partition"))
                        unsupported = true;
                    else if (IdentifierIs(map + 4, "*UDF Metadata Partition"))
                    {
                        metadataMap = true;
                        metadataFile = GetLe32(map + 40);
                    }
                }
                at += length;
            }
            break;
        }
        case 8:
            terminated = true;
            break;
        default:
            break;
        }
    }
    // Reaching the terminator isn't enough: a partition and a file set must both have been found
    // with a length.
    if (!terminated || unsupported || facts.partitionLength == 0 || facts.fileSetLength == 0)
        return false;
    if (metadataMap) {
        // The metadata file must be a file entry; its first extent is the metadata partition.
        if (source.ReadBlocks(facts.partitionStart + metadataFile, 1, block) != ORV_OK ||
            !TagValid(block, 261))
            return false;
        const uint32_t eaLength = GetLe32(block + 168);
        // Descriptor types 0 (short) and 1 (long) both hold the position at offset 4, so one read
        // serves both. With no extended attributes, ad is 176 and the position is read at 180.
        const uint16_t icbFlags = GetLe16(block + 34) & 7;
        const uint32_t ad = 176 + eaLength;
        if ((icbFlags != 0 && icbFlags != 1) || ad + 8 > kBlock)
            return false;
        facts.metadataStart = GetLe32(block + ad + 4);
    }
    return true;
}

uint32_t UdfDataEnd(BlockSource& source, uint32_t trackStart)
{
    UdfVolumeFacts facts;
    if (!RecogniseVolume(source, trackStart, facts) || !(facts.flags & (kFsUdf | kFsUdf250)))
        return kNone;
    if (!ReadUdfVolume(source, trackStart, facts))
        return kNone;
    // The end is exclusive: a partition at 257 with 1000 blocks gives 1257, and its last block is
    // 1256.
    return facts.partitionStart + facts.partitionLength;
}

// Track number 0 lets FindTrackStart choose by session.
uint32_t GetUdfDataEnd(HDRIVE drive)
{
    const uint32_t start = FindTrackStart(drive, 0);
    if (start == kNone)
        return kNone;
    DriveBlockSource source(drive);
    return UdfDataEnd(source, start);
}

}  // namespace orv
