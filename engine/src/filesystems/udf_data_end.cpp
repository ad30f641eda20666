// Track start, drive blocks and the UDF data end (see udf_data_end.h).
#include "filesystems/udf_data_end.h"

#include <new>

#include "core/byte_order.h"
#include "filesystems/fs_reader.h"
#include "drive/mmc.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kMaxPieceBlocks = 65536 / kBlock;
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// Cuts the request into commands of at most 32 blocks, so 70 blocks go out as 32, 32 and 6.
// Returns at the first command that fails, with the blocks of the earlier commands already in out.
// A count of 0 returns ORV_OK without a command.
uint32_t DriveBlockSource::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out)
{
    while (count) {
        const uint32_t n = count < kMaxPieceBlocks ? count : kMaxPieceBlocks;
        long r = Read10Retry(drive_, lba, out, n * kBlock, kBlock, 0, 0);
        // A result of 0 that is not ORV_OK becomes ORV_ERR_FAILED; other codes are passed on as
        // they are.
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
        lastTrack = static_cast<uint16_t>(info[11] << 8 | info[6]);
        session = uint32_t(info[9]) << 8 | info[4];
        // Steps back one session unless the state bits of the last one say complete (3): with two
        // sessions and the second still open, session 1 is searched.
        if (((info[2] >> 2) & 3) != 3 && session)
            --session;
    }
    if (session != 0) {
        for (uint32_t t = 1; t <= lastTrack; ++t) {
            // A track whose information cannot be read is skipped, and the first readable track
            // carrying the wanted session number wins.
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

uint32_t UdfDataEnd(BlockSource& source, uint32_t trackStart)
{
    FsVolumeInfo info;
    // Running out of memory while the volume is parsed gives the same all-ones answer as a volume
    // that is not recognised.
    try {
        if (!RecogniseFileSystems(source, trackStart, info) || !(info.flags & kFsReaderUdf102))
            return kNone;
        if (!ReadUdfVolumeInfo(source, trackStart, info))
            return kNone;
    } catch (const std::bad_alloc&) {
        return kNone;
    }
    return info.partitionStart + info.partitionLength;
}

uint32_t GetUdfDataEnd(HDRIVE drive)
{
    const uint32_t start = FindTrackStart(drive, 0);
    if (start == kNone)
        return kNone;
    DriveBlockSource source(drive);
    return UdfDataEnd(source, start);
}

}  // namespace orv
