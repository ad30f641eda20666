// DRV_GetMediaInformation per media family, and DRV_GetTOCInformation.
#include "drive/media_info.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "filesystems/udf_data_end.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

// Examines the medium in a drive and fills the caller's information record, with one routine per
// disc family, and reads the plain table of contents separately. The public entry checks its
// arguments, waits for the drive, stores the media bit and dispatches on the current profile. Each
// family routine combines disc information, the state of the last track and a family-specific
// capacity source. The small readers here wrap single drive commands and report failure as false,
// so each family picks its own fallback. TrackInfo reads its 32-bit fields little-endian, unlike
// the big-endian TOC and structure data, so the two must not be mixed.
struct TrackInfo {
    uint8_t raw[48];
    uint16_t Number() const { return static_cast<uint16_t>(raw[32] << 8 | raw[2]); }
    uint16_t Session() const { return static_cast<uint16_t>(raw[33] << 8 | raw[3]); }
    bool Blank() const { return (raw[6] & 0x40) != 0; }
    bool NwaValid() const { return (raw[7] & 0x01) != 0; }
    uint32_t Start() const { return GetLe32(raw + 8); }
    uint32_t Nwa() const { return GetLe32(raw + 12); }
    uint32_t Free() const { return GetLe32(raw + 16); }
    uint32_t Size() const { return GetLe32(raw + 24); }
    uint32_t LastLayerJump() const { return GetLe32(raw + 44); }
};

bool ReadTrack(HDRIVE drive, uint32_t number, TrackInfo& t)
{
    // Cleared first so that no bytes of an earlier read survive in a reused record.
    std::memset(t.raw, 0, sizeof t.raw);
    return MmcReadTrackInformation(drive, 1, number, t.raw) == ORV_OK;
}

// The number is split over two distant bytes: disc[11] = 1 and disc[6] = 2 give track 258.
uint16_t LastTrack(const uint8_t* disc) { return static_cast<uint16_t>(disc[11] << 8 | disc[6]); }
uint32_t Erasable(const uint8_t* disc) { return (disc[2] & 0x10) ? 1 : 0; }

// Subtraction that stops at zero; these counts are unsigned, so 500 - 608 would otherwise wrap to
// a huge number of free blocks.
uint32_t Minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// Blank track with an address, room and a track before it: appendable; an empty first track:
// blank; anything else: closed.
uint32_t SequentialState(const TrackInfo& t, uint16_t lastTrack, uint32_t nwa, uint32_t end,
                         uint32_t free)
{
    // A first track never counts as appendable, even with room left; it can only be blank or
    // closed.
    if (t.Blank() && nwa && free && t.Number() > 1)
        return ORV_DISC_APPENDABLE;
    // Needs end to be 0, so a lone blank track whose writable address or extent lies above 0 falls
    // through to closed.
    if (t.Blank() && lastTrack == 1 && end == 0 && free)
        return ORV_DISC_BLANK;
    return ORV_DISC_CLOSED;
}

bool ReadStructure(HDRIVE drive, uint8_t format, std::vector<uint8_t>& data, uint32_t need)
{
    uint32_t got = 0;
    // Bytes the drive does not send read as zero. The buffer's size becomes a 16-bit transfer
    // length, so it must stay below 65536.
    std::fill(data.begin(), data.end(), 0);
    return MmcReadDiscStructure(drive, format, data.data(), static_cast<uint16_t>(data.size()), &got) ==
               ORV_OK &&
           got >= need;
}

// DVD-R/-RW pre-recorded information: the last address of the recordable area.
bool DashCapacity(HDRIVE drive, uint32_t* capacity)
{
    std::vector<uint8_t> d(68);
    // Ten bytes are needed because the field ends at d[9]. It is stored inverted, so a shorter
    // answer left as zeros would turn into the largest possible value instead of none.
    if (!ReadStructure(drive, 0x0E, d, 10))
        return false;
    // Signed 64-bit arithmetic lets a small field go negative and be clamped to 0 below. An
    // inverted value of 160000 gives 160000 * 16 - 197200 = 2362800 blocks, while 12325 gives
    // exactly 0.
    const int64_t c = int64_t((~GetBe24(d.data() + 7)) & 0xFFFFFF) * 16 - 197200;
    *capacity = c > 0 ? static_cast<uint32_t>(c) : 0;
    return true;
}

// DVD+R/+RW ADIP: end and start of the data zone (and the layer 0 end for DL).
bool PlusCapacity(HDRIVE drive, bool dualLayer, uint32_t* capacity)
{
    std::vector<uint8_t> d(36);
    // The required length reaches just past the last field used: d[15] for one layer, d[19] when
    // the layer 0 end is read too.
    if (!ReadStructure(drive, 0x11, d, dualLayer ? 20 : 16))
        return false;
    const int64_t a = GetBe24(d.data() + 13), b = GetBe24(d.data() + 9);
    // Both addresses are inclusive, hence the + 1: start 030000h and end 26053Fh give 230540h, or
    // 2295104 blocks.
    int64_t c = a - b + 1;
    if (dualLayer) {
        const int64_t dl = GetBe24(d.data() + 17);
        // Sum of two inclusive ranges: layer 0 runs from b to dl, and layer 1 from the bitwise
        // inverse of dl to a. With b = 030000h, dl = 22D7FFh and a = FCFFFFh, layer 1 starts at
        // DD2800h, each layer holds 2086912 blocks and the result is 4173824.
        c = a + dl - b - ((~dl) & 0xFFFFFF) + 2;
    }
    *capacity = c > 0 ? static_cast<uint32_t>(c) : 0;
    return true;
}

// Yields the address of the last block, not a count; callers that want a size add 1.
bool ReadCapacityBlocks(HDRIVE drive, uint32_t* lastLba)
{
    uint8_t d[8] = {};
    if (MmcReadCapacity(drive, d) != ORV_OK)
        return false;
    *lastLba = GetBe32(d);
    return true;
}

bool AllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// READ FORMAT CAPACITIES in full: the header read first gives the list length.
bool ReadFormatCapacities(HDRIVE drive, std::vector<uint8_t>& data, uint32_t* got)
{
    uint8_t head[12] = {};
    uint32_t n = 0;
    if (MmcReadFormatCapacities(drive, head, sizeof head, &n) != ORV_OK || n < 4)
        return false;
    // The length byte does not count the 4-byte header: a list length of 24 gives 28 bytes, with
    // the current descriptor at 4 and further ones at 12 and 20.
    data.assign(size_t(head[3]) + 4, 0);
    // Below 12 bytes there is no room for the current descriptor, which callers read at offsets 4
    // to 8 without checking again.
    if (data.size() < 12)
        return false;
    if (MmcReadFormatCapacities(drive, data.data(), static_cast<uint16_t>(data.size()), got) != ORV_OK)
        return false;
    // Callers walk the descriptors up to *got, so it must not exceed the buffer even if a larger
    // count is reported.
    if (*got > data.size())
        *got = static_cast<uint32_t>(data.size());
    return *got >= 12;
}

// The overwritable DVD families start from the disc information and the format capacities.
bool ReadDiscAndFormatCapacities(HDRIVE drive, uint8_t disc[34], std::vector<uint8_t>& caps, uint32_t* got)
{
    return MmcReadDiscInformation(drive, disc) == long(ORV_OK) && ReadFormatCapacities(drive, caps, got);
}

}  // namespace

bool IsDvdPlusRwBlank(HDRIVE drive)
{
    std::vector<uint8_t> block(2048);
    // Block 16 is where ISO 9660 volume descriptors begin and block 256 is a UDF anchor location.
    // Only these two are looked at, so data elsewhere does not stop a disc from counting as blank.
    for (uint32_t lba : {16u, 256u}) {
        std::fill(block.begin(), block.end(), 0);
        // An unreadable block counts as not blank, so a read error cannot make a written disc look
        // empty.
        if (Read10Retry(drive, lba, block.data(), 2048, 2048, 0, 0) != long(ORV_OK))
            return false;
        if (!AllZero(block.data(), block.size()))
            return false;
    }
    return true;
}

// Expects info->Media to be set already, because the capacity step depends on it. A failed disc
// information read does not end the routine: the record is still filled from what the track and
// TOC reads give, and the error is returned at the end.
unsigned long GetCdMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info)
{
    SelectTrackInformationPage(drive, 0x09);
    uint8_t disc[34] = {};
    const long rdi = MmcReadDiscInformation(drive, disc);
    unsigned long result = rdi == kMmcBusy ? ORV_ERR_COMMAND_FAILED : static_cast<unsigned long>(rdi);
    bool audio = false, mode2 = false;
    uint32_t lastExamined = 0;
    if (result == ORV_OK) {
        const uint32_t lastTrack = LastTrack(disc);
        std::vector<uint8_t> raw(2352);
        // Asks for one track at a time and stops at the first answer that is short or describes
        // another track, so lastExamined names the last track the TOC confirmed.
        for (uint32_t t = 1; t <= lastTrack && t <= 99; ++t) {
            uint8_t toc[12] = {};
            uint32_t got = 0;
            if (MmcReadTocPmaAtip(drive, 0, 0, static_cast<uint8_t>(t), toc, sizeof toc, &got) != ORV_OK ||
                got < 12 || toc[6] != t)
                break;
            lastExamined = t;
            // Bit 2 of the control field marks a data track; without it the track is audio and has
            // no sector header to inspect.
            if (!(toc[5] & 0x04)) {
                audio = true;
                continue;
            }
            std::fill(raw.begin(), raw.end(), 0);
            // Reads the first raw sector of the track. Byte 15 is the mode only if the sector
            // begins with the sync pattern, so the pattern is checked first; a failed read leaves
            // mode2 as it was.
            if (ReadCdRetry(drive, GetBe32(toc + 8), raw.data(), 2352, 2352, 0, 0, 1, 0) == 0 &&
                raw[0] == 0 &&
                std::memcmp(raw.data() + 1, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10) == 0 &&
                raw[15] == 2)
                mode2 = true;
        }
    }

    uint32_t state = ORV_DISC_CLOSED, nwa = 0, end = 0, freeBlocks = 0, capacity = 0;
    TrackInfo inv;
    // Track FFh addresses the invisible track, the one still open for writing on a CD. If it
    // cannot be read, the state stays closed and the addresses stay 0 for the TOC fallback below.
    if (ReadTrack(drive, 0xFF, inv)) {
        freeBlocks = inv.Free();
        if (inv.NwaValid())
            nwa = end = inv.Nwa();
        if (inv.Blank() && nwa && freeBlocks && inv.Number() > 1) {
            state = ORV_DISC_APPENDABLE;
        } else if (inv.Blank()) {
            state = ORV_DISC_BLANK;
            nwa = end = 0;
        }
    }
    // Without a writable address, the end comes from the TOC. Starting at the last track, the
    // descriptor after it is the lead-out, whose address sits at offset 16; hence 20 bytes are
    // needed. Failing that, the track's own start and size are used.
    if (end == 0 && lastExamined) {
        uint8_t toc[20] = {};
        uint32_t got = 0;
        TrackInfo t;
        if (MmcReadTocPmaAtip(drive, 0, 0, static_cast<uint8_t>(lastExamined), toc, sizeof toc, &got) ==
                ORV_OK &&
            got >= 20)
            end = GetBe32(toc + 16);
        else if (ReadTrack(drive, lastExamined, t) && !t.Blank())
            end = t.Start() + t.Size();
    }
    if (result == ORV_OK) {
        uint8_t head[4] = {};
        uint32_t got = 0;
        // A pressed disc, or one that returns no ATIP, has no capacity beyond its recorded end.
        if (info->Media == ORV_MEDIA_CD_ROM ||
            MmcReadTocPmaAtip(drive, 0, 4, 0, head, sizeof head, &got) != ORV_OK || got < 2) {
            capacity = end;
        } else {
            const uint16_t length = static_cast<uint16_t>(GetBe16(head) + 2);
            // At least 16 bytes, so that reading atip[12] to atip[14] stays inside the buffer even
            // when the announced length is shorter; the got test then rejects the value.
            std::vector<uint8_t> atip(length < 16 ? 16 : length);
            result = MmcReadTocPmaAtip(drive, 0, 4, 0, atip.data(), length, &got);
            // Converts minutes, seconds and frames at 75 frames a second, then subtracts 152. A
            // time of 79:59:74 is 355500 + 4425 + 74 = 359999 frames, giving 359847 blocks.
            const int64_t c = int64_t(atip[12]) * 4500 + int64_t(atip[13]) * 75 + atip[14] - 152;
            capacity = result == ORV_OK && got >= 15 && c > 0 ? static_cast<uint32_t>(c) : end;
        }
    }
    info->DiscState = state;
    info->NextWritableAddress = nwa;
    info->RecordedEnd = end;
    info->FreeBlocks = freeBlocks;
    info->Capacity = capacity;
    info->Erasable = Erasable(disc);
    // One mode 2 track decides the whole disc, even beside audio tracks; mode 1 is also the answer
    // when no track could be examined.
    info->CdContent = mode2 ? ORV_TRACK_MODE2 : audio ? ORV_TRACK_AUDIO : ORV_TRACK_MODE1;
    return result;
}

// Handles the sequential and read-only DVD profiles. Each failure returns before info is written,
// so on an error these fields keep what the caller had in them.
unsigned long GetDvdMediaInformation(HDRIVE drive, uint16_t profile, _MEDIAINFORMATION* info)
{
    SelectTrackInformationPage(drive, profile);
    uint8_t disc[34] = {};
    if (MmcReadDiscInformation(drive, disc) != long(ORV_OK))
        return ORV_ERR_COMMAND_FAILED;
    const uint16_t lastTrack = LastTrack(disc);
    TrackInfo t;
    if (!ReadTrack(drive, lastTrack, t))
        return ORV_ERR_COMMAND_FAILED;
    uint32_t freeBlocks = t.Free(), nwa = 0, end = 0;
    if (t.NwaValid())
        nwa = end = t.Nwa();
    else
        end = t.Start() + t.Size();
    uint32_t state = SequentialState(t, lastTrack, nwa, end, freeBlocks);
    // Several tracks inside the first session override an appendable result: track 2 in session 1
    // is reported closed even if it has room.
    if (t.Session() == 1 && t.Number() > 1)
        state = ORV_DISC_CLOSED;

    uint32_t capacity = end, recordedEnd = end, erasable = Erasable(disc);
    switch (profile) {
    case 0x11:
    case 0x14:
        if (DashCapacity(drive, &capacity)) {
            // The state was decided from the full count, so an appendable disc can end up with no
            // usable blocks: 2000 free become 1392, and 600 become 0.
            if (state != ORV_DISC_CLOSED)
                freeBlocks = Minus(freeBlocks, kDvdBorderReserve);
        } else {
            capacity = end;
        }
        break;
    case 0x1B:
    case 0x2B:
        // The condition is the whole sum: free blocks plus the writable address when that is not
        // 0, otherwise the recorded end.
        if (!PlusCapacity(drive, profile == 0x2B, &capacity))
            capacity = freeBlocks + nwa ? freeBlocks + nwa : end;
        break;
    case 0x15:
        capacity = freeBlocks + nwa ? freeBlocks + nwa : end;
        break;
    case 0x16: {
        uint32_t lastLba = 0;
        // No address and no room means nothing is left to write, so one value serves as both
        // capacity and recorded end.
        if (nwa + freeBlocks == 0) {
            std::vector<uint8_t> d(12);
            const uint32_t layer0 = ReadStructure(drive, 0x20, d, 12) ? GetBe32(d.data() + 8) : 0;
            if (!ReadCapacityBlocks(drive, &lastLba))
                return ORV_ERR_COMMAND_FAILED;
            // Each block by which the layer jump falls short of the layer 0 size takes two off the
            // result. With last address 3500000, jump 1500000 and layer 0 size 2000000, the result
            // is 2500002.
            const int64_t c = int64_t(lastLba) + 2 * int64_t(t.LastLayerJump()) - 2 * int64_t(layer0) + 2;
            capacity = recordedEnd = c > 0 ? static_cast<uint32_t>(c) : 0;
        } else {
            if (!ReadCapacityBlocks(drive, &lastLba))
                return ORV_ERR_COMMAND_FAILED;
            // Drives report the end of the recorded area here, not of the disc: the disc
            // holds at least what is written and what is still free.
            capacity = lastLba + 1;
            if (capacity < nwa + freeBlocks)
                capacity = nwa + freeBlocks;
            // Uses the raised capacity. With last address 999999, writable address 1000016 and
            // 1500000 free, capacity becomes 2500016 and the recorded end 1000016, not 0.
            recordedEnd = Minus(capacity, freeBlocks);
        }
        break;
    }
    default:  // DVD-ROM
        capacity = end;
        break;
    }
    // Replaces what the default case set. The disc is reported as not erasable whatever its disc
    // information says, since the drive presents it as read-only.
    if (profile == 0x10) {
        erasable = 0;
        if (MmcGetBookTypeProfile(drive) == 0x1A) {
            // A DVD+RW read as DVD-ROM: its data ends where its UDF partition ends.
            uint32_t udfEnd = GetUdfDataEnd(drive);
            capacity = recordedEnd = udfEnd == 0xFFFFFFFFu ? 0 : udfEnd;
        } else {
            uint32_t lastLba = 0;
            if (!ReadCapacityBlocks(drive, &lastLba))
                return ORV_ERR_COMMAND_FAILED;
            capacity = recordedEnd = lastLba + 1;
        }
    }
    info->Capacity = capacity;
    info->DiscState = state;
    info->NextWritableAddress = nwa;
    info->RecordedEnd = recordedEnd;
    info->Erasable = erasable;
    info->FreeBlocks = freeBlocks;
    info->CdContent = ORV_TRACK_MODE1;
    return ORV_OK;
}

// Takes the address and room from the format capacities where the disc is formatted, and from the
// last track otherwise. The record is written only after the capacity read has succeeded.
unsigned long GetDvdRwRestrictedMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info)
{
    uint8_t disc[34] = {};
    std::vector<uint8_t> caps;
    uint32_t got = 0;
    if (!ReadDiscAndFormatCapacities(drive, disc, caps, &got))
        return ORV_ERR_COMMAND_FAILED;
    uint32_t nwa = 0, end = 0, avail = 0;
    // Only this current descriptor is read little-endian; the descriptors from offset 12 on are
    // big-endian.
    const uint32_t currentBlocks = GetLe32(caps.data() + 4);  // host order from the builder
    switch (caps[8] & 3) {
    case 2:
        nwa = end = currentBlocks;
        for (uint32_t at = 12; at + 8 <= got; at += 8) {
            // The format type is in the upper six bits: a byte of 44h is type 11h and 4Ch is type
            // 13h. If both are listed, the later one sets the room.
            const uint8_t type = caps[at + 4] >> 2;
            if (type == 0x11 || type == 0x13)
                avail = GetBe32(caps.data() + at);
        }
        break;
    case 1:
        avail = currentBlocks;
        break;
    default:
        break;
    }
    const uint16_t lastTrack = LastTrack(disc);
    // Without a formatted length to continue from, the last track supplies both values, replacing
    // any room found above.
    if (nwa == 0) {
        TrackInfo t;
        if (!ReadTrack(drive, lastTrack, t))
            return ORV_ERR_COMMAND_FAILED;
        nwa = end = t.Nwa();
        avail = t.Free();
    }
    const uint32_t discStatus = disc[2] & 3;
    uint32_t state;
    if (discStatus == 0)
        state = ORV_DISC_BLANK;
    else if (nwa && avail)
        state = ORV_DISC_APPENDABLE;
    else if (nwa == 0 && avail)
        state = ORV_DISC_BLANK;
    else
        state = ORV_DISC_CLOSED;
    // Disc status 1 overrides the choice made from address and room, but both are still reported
    // as found.
    if (discStatus == 1)
        state = ORV_DISC_CLOSED;
    // A closed disc still needs a recorded end, so the track is read again after page 13h has been
    // selected.
    if ((discStatus == 1 || state == ORV_DISC_CLOSED) && end == 0) {
        SelectTrackInformationPage(drive, 0x13);
        TrackInfo t;
        if (ReadTrack(drive, lastTrack, t))
            end = t.NwaValid() ? t.Nwa() : t.Start() + t.Size();
    }
    uint32_t capacity = 0;
    if (!DashCapacity(drive, &capacity))
        return ORV_ERR_COMMAND_FAILED;
    info->DiscState = state;
    info->NextWritableAddress = nwa;
    info->Erasable = Erasable(disc);
    info->RecordedEnd = end;
    info->Capacity = capacity;
    // The reserve comes off only here, after the state was chosen from the full room.
    info->FreeBlocks = Minus(avail, kDvdBorderReserve);
    info->CdContent = ORV_TRACK_MODE1;
    return ORV_OK;
}

// Derives the used space from the UDF file system, not from track data. The ADIP capacity is only
// a starting value, which a matching format descriptor replaces.
unsigned long GetDvdPlusRwMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info)
{
    uint8_t disc[34] = {};
    std::vector<uint8_t> caps;
    uint32_t got = 0;
    if (!ReadDiscAndFormatCapacities(drive, disc, caps, &got))
        return ORV_ERR_COMMAND_FAILED;
    uint32_t capacity = 0;
    if (!PlusCapacity(drive, false, &capacity))
        capacity = 0;
    // Type 26h is a descriptor byte of 98h to 9Bh. The bound keeps each 8-byte descriptor whole:
    // with 28 bytes received, offsets 12 and 20 are visited.
    for (uint32_t at = 12; at + 8 <= got; at += 8)
        if ((caps[at + 4] >> 2) == 0x26)
            capacity = GetBe32(caps.data() + at);
    // Without a capacity nothing below means anything (free space would be "capacity - used").
    if (capacity == 0)
        return ORV_ERR_COMMAND_FAILED;
    uint32_t used = GetUdfDataEnd(drive);
    // FFFFFFFFh is handled as no UDF end found, the same as nothing used.
    if (used == 0xFFFFFFFFu)
        used = 0;
    uint32_t state;
    // A UDF end of 0 or one equal to the capacity does not tell an empty disc from a full one, so
    // the blocks themselves are read. Any other end leaves the disc appendable behind it.
    if ((disc[2] & 3) == 0)
        state = ORV_DISC_BLANK;
    else if (used == 0 || used == capacity)
        state = IsDvdPlusRwBlank(drive) ? ORV_DISC_BLANK : ORV_DISC_CLOSED;
    else
        state = ORV_DISC_APPENDABLE;
    info->Erasable = Erasable(disc);
    info->DiscState = state;
    info->NextWritableAddress = used;
    info->RecordedEnd = used;
    info->FreeBlocks = Minus(capacity, used);
    info->Capacity = capacity;
    info->CdContent = ORV_TRACK_MODE1;
    return ORV_OK;
}

unsigned long GetHdDvdMediaInformation(HDRIVE drive, uint16_t profile, _MEDIAINFORMATION* info)
{
    // No writer of the engine handles HD DVD-RAM; nothing failed, the medium is not ours.
    if (profile == 0x52)
        return ORV_ERR_MEDIA_UNSUPPORTED;
    uint8_t disc[34] = {};
    if (MmcReadDiscInformation(drive, disc) != long(ORV_OK))
        return ORV_ERR_COMMAND_FAILED;
    const uint16_t lastTrack = LastTrack(disc);
    TrackInfo t;
    if (!ReadTrack(drive, lastTrack, t))
        return ORV_ERR_COMMAND_FAILED;
    uint32_t freeBlocks = t.Free(), nwa = 0, end = 0;
    if (t.NwaValid())
        nwa = end = t.Nwa();
    else
        end = t.Start() + t.Size();
    const uint32_t state = SequentialState(t, lastTrack, nwa, end, freeBlocks);
    uint32_t capacity = end;
    // Only 51h has its capacity read from a structure, as an inclusive range whose last byte is
    // d[33]; an empty or reversed range keeps the recorded end. Profile 50h stays at the recorded
    // end too.
    if (profile == 0x51) {
        std::vector<uint8_t> d(2052);
        if (ReadStructure(drive, 0x1A, d, 34)) {
            const int64_t c = int64_t(GetBe24(d.data() + 31)) - int64_t(GetBe24(d.data() + 27)) + 1;
            capacity = c > 0 ? static_cast<uint32_t>(c) : end;
        }
    } else if (profile == 0x58) {
        capacity = freeBlocks + nwa ? freeBlocks + nwa : end;
    }
    info->RecordedEnd = end;
    info->DiscState = state;
    info->NextWritableAddress = nwa;
    info->FreeBlocks = freeBlocks;
    info->Capacity = capacity;
    info->Erasable = Erasable(disc);
    info->CdContent = ORV_TRACK_MODE1;
    return ORV_OK;
}

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL DRV_GetMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    if (!info || info == INVALID_HANDLE_VALUE)
        return ORV_ERR_INVALID_PARAMETER;
    // Can block the calling thread for up to kMediaReadyWaitSeconds; the profile is asked for only
    // once a medium is ready.
    if (WaitUnitReady(drive, kMediaReadyWaitSeconds) != ORV_OK)
        return ORV_ERR_NOT_READY;
    const uint16_t profile = MmcGetCurrentProfile(drive);
    // Set before the dispatch because the CD routine reads it. These first fields are filled even
    // when the profile then turns out to be unsupported.
    info->Media = ProfileToMediaBit(profile);
    info->BookTypes = 0;
    info->LayerValue = 0;
    if (!IsCdProfile(profile))
        info->BookTypes = BookTypeBits(MmcGetBookTypeProfile(drive));
    switch (profile) {
    case 0x08: case 0x09: case 0x0A:
        return GetCdMediaInformation(drive, info);
    case 0x10: case 0x11: case 0x14: case 0x15: case 0x16: case 0x1B:
        return GetDvdMediaInformation(drive, profile, info);
    case 0x13:
        return GetDvdRwRestrictedMediaInformation(drive, info);
    case 0x1A:
        return GetDvdPlusRwMediaInformation(drive, info);
    case 0x2B: {
        unsigned long r = GetDvdMediaInformation(drive, profile, info);
        // The layer value depends on info->DiscState, which is filled only when the call above
        // succeeds.
        if (r == ORV_OK)
            info->LayerValue = MmcGetDvdPlusRDlLayerValue(drive, info->DiscState);
        return r;
    }
    case 0x50: case 0x51: case 0x52: case 0x58:
        return GetHdDvdMediaInformation(drive, profile, info);
    default:
        return ORV_ERR_MEDIA_UNSUPPORTED;
    }
}

// A length of 0 or 4 fetches only the header fields. For longer requests, length counts like the
// TOC's own length field, without that field's two bytes, and TrackStarts, if given, needs an
// entry for each track that fits.
unsigned long ORV_CALL DRV_GetTOCInformation(HDRIVE drive, _TOCINFORMATION* toc, uint16_t length)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    if (!toc || toc == INVALID_HANDLE_VALUE || (length >= 1 && length <= 3))
        return ORV_ERR_INVALID_PARAMETER;
    uint32_t size = length == 0 ? 4 : length > 4 ? uint32_t(length) + 2 : length;
    // The transfer length is 16 bits wide: 65534 + 2 would be cut to 0 without this limit.
    if (size > 0xFFFF)
        size = 0xFFFF;
    HANDLE heap = GetProcessHeap();
    uint8_t* data = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
    if (!data)
        return ORV_ERR_OUT_OF_MEMORY;
    uint32_t got = 0;
    unsigned long r = MmcReadTocPmaAtip(drive, 0, 0, 0, data, static_cast<uint16_t>(size), &got);
    if (r == ORV_OK && got >= 4) {
        // Only what the drive sent and its length field covers is read.
        uint32_t valid = uint32_t(GetBe16(data)) + 2;
        if (valid > got)
            valid = got;
        toc->DataLength = GetBe16(data);
        toc->FirstTrack = data[2];
        toc->LastTrack = data[3];
        if (length > 4) {
            // A last track below the first gives no tracks instead of a wrapped count.
            const uint32_t tracks = data[3] >= data[2] ? uint32_t(data[3]) - data[2] + 1 : 0;
            uint32_t i = 0;
            // Descriptor i begins at 4 + 8 * i, with its address 4 bytes further on. The counter
            // also advances without a TrackStarts array, because the lead-out is found from it.
            for (; i < tracks && 8 + 8 * i + 4 <= valid; ++i)
                if (toc->TrackStarts)
                    toc->TrackStarts[i] = GetBe32(data + 8 + 8 * i);
            // The lead-out follows the last track: for tracks 1 to 3 its address is at offset 32,
            // so 36 valid bytes are needed. A list cut short gives 0, not some track's address.
            toc->LeadOutStart = i == tracks && 8 + 8 * i + 4 <= valid ? GetBe32(data + 8 + 8 * i) : 0;
        }
    }
    // A failed release replaces the command's result, although the TOC fields may already be
    // filled.
    if (!HeapFree(heap, 0, data))
        return ORV_ERR_HEAP_FREE;
    return r;
}
