// DRV_GetDeviceInfo and DRV_GetDeviceSpecifications.
#include "drive/device_info.h"

#include <cstring>
#include <initializer_list>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "orvantix.h"

namespace orv {

// An exchange sort that also drops duplicates, in place. With {4, 8, 8, 2} the first pass swaps to
// {8, 4, 8, 2}, overwrites the second 8 with the final 2 and shortens the count, giving {8, 4, 2}
// and 3. Entries past the returned count are leftovers. A null array gives 0.
uint32_t SortSpeedsDescending(uint32_t* speeds, uint32_t count)
{
    if (!speeds)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = i + 1; j < count;) {
            if (speeds[j] > speeds[i]) {
                const uint32_t t = speeds[i];
                speeds[i] = speeds[j];
                speeds[j] = t;
                ++j;
            } else if (speeds[j] == speeds[i]) {
                speeds[j] = speeds[count - 1];
                --count;  // j now holds an unseen value: look at it again
            } else {
                ++j;
            }
        }
    }
    return count;
}

namespace {

// The inquiry fields have fixed lengths and no terminator. The buffer is zeroed first and at most
// capacity - 1 characters are converted, so the last element remains the terminator. Padding
// spaces are kept.
void CopyInquiryText(wchar_t* out, int capacity, const uint8_t* in, int length)
{
    std::memset(out, 0, sizeof(wchar_t) * capacity);
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(in), length, out, capacity - 1);
}

// One feature descriptor of GET CONFIGURATION (only that feature asked for).
struct Feature {
    bool present = false;
    uint8_t byte4 = 0;  // the first byte of the feature's own data
};

// The answer holds an 8-byte header and then one descriptor: its code at byte 8, the length of its
// data at byte 11 and the data from byte 12. A failed command or an answer too short for a
// descriptor reads as feature not present.
Feature ReadFeature(HDRIVE drive, uint16_t code)
{
    uint8_t data[16] = {};
    uint32_t got = 0;
    Feature f;
    if (MmcGetConfiguration(drive, code, data, sizeof data, &got) != ORV_OK || got < 12)
        return f;
    // The length at the start does not count its own four bytes, so 4 means that only the rest of
    // the header follows and there is no descriptor.
    if (GetBe32(data) <= 4 || GetBe16(data + 8) != code)
        return f;
    f.present = true;
    // Byte 12 is used only if it was received and the descriptor declares it; otherwise 0 makes
    // each write bit tested by the callers read as off.
    f.byte4 = got >= 13 && data[11] >= 1 ? data[12] : 0;
    return f;
}

// Whether the drive writes a medium of this profile, from the features that describe writing
// it; the profile list only says which media the drive knows.
bool WritesProfile(HDRIVE drive, uint16_t profile)
{
    switch (profile) {
    case 0x13:
    case 0x14: {
        Feature f = ReadFeature(drive, 0x002F);  // DVD-R/-RW Write, DVD-RW bit
        return f.present && (f.byte4 & 0x02);
    }
    case 0x15: {
        Feature f = ReadFeature(drive, 0x002F);  // RDL bit
        return f.present && (f.byte4 & 0x08);
    }
    case 0x1A: {
        Feature f = ReadFeature(drive, 0x002A);  // DVD+RW, Write bit
        return f.present && (f.byte4 & 0x01);
    }
    case 0x1B: {
        Feature f = ReadFeature(drive, 0x002B);  // DVD+R, Write bit
        return f.present && (f.byte4 & 0x01);
    }
    case 0x2B: {
        Feature f = ReadFeature(drive, 0x003B);  // DVD+R Dual Layer, Write bit
        return f.present && (f.byte4 & 0x01);
    }
    case 0x21: return ReadFeature(drive, 0x0031).present;  // DDCD-R Write
    case 0x22: return ReadFeature(drive, 0x0032).present;  // DDCD-RW Write
    default: return false;                                 // DDCD-ROM and the rest
    }
}

}  // namespace

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL DRV_GetDeviceInfo(HDRIVE drive, _DEVICEINFO* info)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    if (!info || info == INVALID_HANDLE_VALUE)
        return ORV_ERR_INVALID_PARAMETER;
    uint8_t inquiry[36] = {};
    unsigned long r = MmcInquiry(drive, inquiry);
    if (r != ORV_OK)
        return r;
    // The low five bits hold the device type; the upper three are a separate qualifier.
    info->DeviceType = inquiry[0] & 0x1F;
    // Each capacity is one more than its field, leaving room for the terminator. The three fields
    // end exactly at byte 36, the size of the buffer.
    CopyInquiryText(info->Vendor, 9, inquiry + 8, 8);
    CopyInquiryText(info->Product, 17, inquiry + 16, 16);
    CopyInquiryText(info->Revision, 5, inquiry + 32, 4);
    return ORV_OK;
}

unsigned long ORV_CALL DRV_GetDeviceSpecifications(HDRIVE drive, _DEVICESPECIFICATIONS* specs)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    if (!specs || specs == INVALID_HANDLE_VALUE)
        return ORV_ERR_INVALID_PARAMETER;
    uint32_t current = 0, readable = 0, writable = 0;

    uint8_t page[30] = {};
    // A drive without this page is not an error: its bits stay clear and the queries below can
    // still add media.
    if (MmcReadCapabilitiesPage(drive, page) == ORV_OK) {
        if (page[2] & 0x01) readable |= ORV_MEDIA_CD_R;
        if (page[2] & 0x02) readable |= ORV_MEDIA_CD_RW;
        if (page[2] & 0x08) readable |= ORV_MEDIA_DVD_ROM;
        if (page[2] & 0x10) readable |= ORV_MEDIA_DVD_R;
        if (page[2] & 0x20) readable |= ORV_MEDIA_DVD_RAM;
        if (page[3] & 0x01) writable |= ORV_MEDIA_CD_R;
        if (page[3] & 0x02) writable |= ORV_MEDIA_CD_RW;
        if (page[3] & 0x10) writable |= ORV_MEDIA_DVD_R;
        if (page[3] & 0x20) writable |= ORV_MEDIA_DVD_RAM;
    }
    // CD track-at-once and session-at-once writing name CD-R, and CD-RW when their bit says so.
    for (uint16_t code : {uint16_t(0x002D), uint16_t(0x002E)}) {
        Feature f = ReadFeature(drive, code);
        if (f.present) {
            writable |= ORV_MEDIA_CD_R;
            if (f.byte4 & 0x02)
                writable |= ORV_MEDIA_CD_RW;
        }
    }

    uint8_t list[256] = {};
    uint32_t got = 0;
    // This result is what the function returns in the end, but specs is filled in even when the
    // command fails.
    unsigned long result = MmcGetConfiguration(drive, 0x0000, list, sizeof list, &got);
    if (result == ORV_OK) {
        const uint16_t currentProfile = got >= 8 ? GetBe16(list + 6) : 0;
        current = ProfileToMediaBit(currentProfile);
        // A DVD+RW in a drive that lacks the write bit of feature 0x002A is reported as a DVD-ROM,
        // since this drive can only read it.
        if (current == ORV_MEDIA_DVD_PLUS_RW) {
            uint8_t data[16] = {};
            uint32_t n = 0;
            result = MmcGetConfiguration(drive, 0x002A, data, sizeof data, &n);
            if (result == ORV_OK && !(n >= 13 && (data[12] & 0x01)))
                current = ORV_MEDIA_DVD_ROM;
        }
        const uint32_t additional = got >= 12 ? list[11] : 0;
        if (additional > 3) {
            // Each profile entry takes four bytes. With 40 bytes declared but only 32 received, 10
            // entries are cut to (32 - 12) / 4 = 5.
            uint32_t count = additional / 4;
            if (12 + count * 4 > got)
                count = (got - 12) / 4;  // never past what the drive sent
            for (uint32_t i = 0; i < count; ++i) {
                const uint16_t profile = GetBe16(list + 12 + 4 * i);
                const uint32_t bit = ProfileToMediaBit(profile);
                switch (profile) {
                case 0x08:
                case 0x50:
                    readable |= bit;
                    break;
                case 0x13: case 0x14: case 0x15: case 0x1A: case 0x1B:
                case 0x20: case 0x21: case 0x22: case 0x2B:
                    readable |= bit;
                    // Being listed proves only that the drive can read the medium; the write bit
                    // needs the matching write feature.
                    if (WritesProfile(drive, profile))
                        writable |= bit;
                    break;
                case 0x16: {
                    readable |= bit;
                    uint8_t data[16] = {};
                    uint32_t n = 0;
                    // Here a length above 4, meaning that a descriptor follows the header, is
                    // enough to count the medium as writable.
                    if (MmcGetConfiguration(drive, 0x0033, data, sizeof data, &n) == ORV_OK &&
                        n >= 4 && GetBe32(data) > 4)
                        writable |= bit;
                    result = ORV_OK;
                    break;
                }
                default:
                    break;
                }
            }
        }
        uint8_t hd[16] = {};
        uint32_t n = 0;
        // At least 15 bytes are needed because the flags sit in bytes 12 to 14, and the code check
        // keeps another feature's data from being taken for them.
        if (MmcGetConfiguration(drive, 0x0050, hd, sizeof hd, &n) == ORV_OK && n >= 15 &&
            GetBe16(hd + 8) == 0x0050) {
            if (hd[12] & 1) readable |= ORV_MEDIA_HD_DVD_R;
            if (hd[13] & 1) readable |= ORV_MEDIA_HD_DVD_R_DL;
            if (hd[14] & 1) readable |= ORV_MEDIA_HD_DVD_RAM;
        }
        // Cleared so that nothing from the first answer can be read as part of the second.
        std::memset(hd, 0, sizeof hd);
        if (MmcGetConfiguration(drive, 0x0051, hd, sizeof hd, &n) == ORV_OK && n >= 15 &&
            GetBe16(hd + 8) == 0x0051) {
            if (hd[12] & 1) writable |= ORV_MEDIA_HD_DVD_R;
            if (hd[13] & 1) writable |= ORV_MEDIA_HD_DVD_R_DL;
            if (hd[14] & 1) writable |= ORV_MEDIA_HD_DVD_RAM;
        }
    }
    specs->CurrentMedia = current;
    specs->ReadableMedia = readable;
    specs->WritableMedia = writable;

    uint32_t reads[50] = {}, writes[50] = {};
    uint32_t readCount = 0, writeCount = 0;
    const uint32_t found = MmcGetWriteSpeeds(drive, reads, writes, 50);
    if (found > 0) {
        // Both lists start with the same number of entries but lose their duplicates separately,
        // so the two counts can differ.
        readCount = SortSpeedsDescending(reads, found);
        writeCount = SortSpeedsDescending(writes, found);
    }
    // The count fields work both ways: on entry the caller's array size, on return the number of
    // distinct speeds. With room for 4 and 6 speeds found, the 4 highest are copied and 6 is
    // reported. A null array skips the copy but still gets the count.
    if (specs->ReadSpeeds) {
        const uint32_t n = readCount < specs->ReadSpeedCount ? readCount : specs->ReadSpeedCount;
        std::memcpy(specs->ReadSpeeds, reads, n * sizeof(uint32_t));
    }
    if (specs->WriteSpeeds) {
        const uint32_t n = writeCount < specs->WriteSpeedCount ? writeCount : specs->WriteSpeedCount;
        std::memcpy(specs->WriteSpeeds, writes, n * sizeof(uint32_t));
    }
    specs->ReadSpeedCount = readCount;
    specs->WriteSpeedCount = writeCount;
    return result;
}
