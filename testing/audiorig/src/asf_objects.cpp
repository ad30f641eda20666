/*
 * Pulls the audio out of an ASF file held in memory. ReadAsfAudio walks the header objects for the
 * packet size, preroll, stream number and wave format, then cuts the data object into packets of
 * one fixed size. ReadPacket decodes the variable-width fields of a packet through Cursor and
 * hands its payloads to Reassembly, which joins fragments into whole media objects and appends
 * them to the caller's AsfAudio. A failed check ends the read with false, by which time the output
 * may be partly filled.
 */
#include "audiorig/asf_objects.h"

#include <cstring>
#include <map>

namespace audiorig {

namespace {

// Object GUIDs in their file byte order.
const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kAudioSpread[16] = {0x50, 0xCD, 0xC3, 0xBF, 0x8F, 0x61, 0xCF, 0x11, 0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20};

// Little-endian read of up to 8 bytes, highest byte first: bytes 34 12 give 0x12, then 0x12 << 8 |
// 0x34 = 0x1234. Nothing is bounds-checked here, so the caller must have covered the range.
uint64_t Le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Reads a field whose width a two-bit length type gives (0 none, 1 byte, 2 word, 3 dword).
class Cursor {
public:
    Cursor(const uint8_t* p, size_t size) : p_(p), size_(size) {}
    bool Field(unsigned type, uint32_t* v)
    {
        // The mask lets callers pass a whole flags byte shifted right, without clearing the bits
        // above the field. An absent field stores 0 and moves nothing.
        static const int kWidth[4] = {0, 1, 2, 4};
        return Fixed(kWidth[type & 3], v);
    }
    bool Fixed(int bytes, uint32_t* v)
    {
        // at_ never passes size_, so this subtraction cannot wrap, whereas adding a huge length to
        // at_ could. Skip relies on the same rule.
        if (size_t(bytes) > size_ - at_)
            return false;
        *v = uint32_t(Le(p_ + at_, bytes));
        at_ += size_t(bytes);
        return true;
    }
    bool Skip(size_t n)
    {
        if (n > size_ - at_)
            return false;
        at_ += n;
        return true;
    }
    size_t At() const { return at_; }
    const uint8_t* Here() const { return p_ + at_; }

private:
    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0;
};

// A media object still being collected: size and timeMs come from its first fragment, and bytes
// grows until it reaches size.
struct Partial {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    uint32_t timeMs = 0;
};

struct Reassembly {
    unsigned stream;
    uint32_t preroll;
    std::map<uint32_t, Partial> open;  // by media object number
    AsfAudio* out;

    bool Payload(unsigned streamNumber, uint32_t object, uint32_t offset, const uint8_t* replicated,
                 uint32_t replicatedLength, const uint8_t* data, size_t size)
    {
        // Payloads of other streams are passed over with success, so a file that also carries
        // video still reads.
        if (streamNumber != stream)
            return true;
        if (replicatedLength == 1)
            return false;  // compressed payloads: no writer we test with makes them
        // This makes an empty entry for a new object number. If its first fragment does not start
        // at offset 0, the in-order check below refuses it.
        Partial& part = open[object];
        if (offset == 0) {
            // The replicated data must hold the object's total size and its time, four bytes each.
            // A payload at offset 0 also restarts an object already begun.
            if (replicatedLength < 8)
                return false;
            part.bytes.clear();
            part.size = uint32_t(Le(replicated, 4));
            part.timeMs = uint32_t(Le(replicated + 4, 4));
        }
        // Fragments must arrive in order, with no gap or overlap. With 600 of 1000 bytes held,
        // only offset 600 with at most 400 bytes passes.
        if (offset != part.bytes.size() || part.bytes.size() + size > part.size)
            return false;
        part.bytes.insert(part.bytes.end(), data, data + size);
        if (part.bytes.size() == part.size) {
            // Clamped so that an early time cannot wrap: with a preroll of 3000, 3500 becomes 500
            // and 2000 becomes 0.
            const uint32_t time = part.timeMs > preroll ? part.timeMs - preroll : 0;
            // The offset is taken before the bytes are appended, so it marks where the object
            // starts in data.
            out->objects.push_back({out->data.size(), part.bytes.size(), time});
            out->data.insert(out->data.end(), part.bytes.begin(), part.bytes.end());
            open.erase(object);
        }
        return true;
    }
};

// Each field's position depends on the widths of those before it, so the reads must stay in this
// order.
bool ReadPacket(const uint8_t* packet, size_t packetSize, Reassembly* r)
{
    Cursor c(packet, packetSize);
    uint32_t flags = 0;
    if (!c.Fixed(1, &flags))
        return false;
    if ((flags & 0x80) != 0) {
        // Error correction data first; the length-type flags follow it.
        if (!c.Skip(flags & 0x0F) || !c.Fixed(1, &flags))
            return false;
    }
    uint32_t property = 0, length = 0, sequence = 0, padding = 0, sendTime = 0, duration = 0;
    // Bit pairs of flags give the widths. For 0x08 the padding length takes one byte, while packet
    // length and sequence are absent and read as 0.
    if (!c.Fixed(1, &property) || !c.Field(flags >> 5, &length) || !c.Field(flags >> 1, &sequence)
        || !c.Field(flags >> 3, &padding) || !c.Fixed(4, &sendTime) || !c.Fixed(2, &duration))
        return false;
    const size_t end = ((flags >> 5) & 3) != 0 ? length : packetSize;
    // The padding test must come before end - padding is computed, or the unsigned difference
    // would wrap.
    if (end > packetSize || padding > end || c.At() > end - padding)
        return false;
    const size_t dataEnd = end - padding;
    const bool multiple = (flags & 1) != 0;
    uint32_t count = 1, payloadLengthType = 0;
    if (multiple) {
        uint32_t pf = 0;
        if (!c.Fixed(1, &pf))
            return false;
        // 0x82 means two payloads, each with a two-byte length.
        count = pf & 0x3F;
        payloadLengthType = pf >> 6;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t stream = 0, object = 0, offset = 0, replicatedLength = 0;
        // For property 0x5D the object number takes one byte, the offset four and the replicated
        // length one.
        if (!c.Fixed(1, &stream) || !c.Field(property >> 4, &object) || !c.Field(property >> 2, &offset)
            || !c.Field(property, &replicatedLength))
            return false;
        const uint8_t* replicated = c.Here();
        if (!c.Skip(replicatedLength))
            return false;
        uint32_t size = 0;
        // A lone payload has no length field and runs up to the padding.
        if (multiple) {
            if (!c.Field(payloadLengthType, &size))
                return false;
        } else {
            if (c.At() > dataEnd)
                return false;
            size = uint32_t(dataEnd - c.At());
        }
        const uint8_t* data = c.Here();
        // Cursor is bounded by the whole packet, so a payload reaching into the padding has to be
        // caught against dataEnd.
        if (c.At() + size > dataEnd || !c.Skip(size))
            return false;
        if (!r->Payload(stream & 0x7F, object, offset, replicated, replicatedLength, data, size))
            return false;
    }
    return true;
}

}  // namespace

// True only when at least one complete object came out. The output is appended to, not cleared, so
// pass in an empty one.
bool ReadAsfAudio(const uint8_t* file, size_t size, AsfAudio* out)
{
    if (size < 30 || std::memcmp(file, kHeader, 16) != 0)
        return false;
    const uint64_t headerSize = Le(file + 16, 8);
    if (headerSize < 30 || headerSize > size)
        return false;
    const uint32_t objects = uint32_t(Le(file + 24, 4));
    uint32_t packetSize = 0, preroll = 0;
    unsigned stream = 0;
    size_t at = 30;
    for (uint32_t i = 0; i < objects; ++i) {
        // at never passes headerSize, so this cannot wrap. The minimum object size of 24 below
        // also keeps the walk moving forward.
        if (headerSize - at < 24)
            return false;
        const uint8_t* o = file + at;
        const uint64_t objectSize = Le(o + 16, 8);
        if (objectSize < 24 || objectSize > headerSize - at)
            return false;
        // Field offsets are 24 for the object's id and size plus the place in its body. The last
        // one read ends at 24 + 72 + 4 = 100, inside the 104 required.
        if (std::memcmp(o, kFileProperties, 16) == 0 && objectSize >= 104) {
            preroll = uint32_t(Le(o + 24 + 56, 8));
            const uint32_t minPacket = uint32_t(Le(o + 24 + 68, 4)), maxPacket = uint32_t(Le(o + 24 + 72, 4));
            // The packet loop steps by one size, so a file with varying packet sizes cannot be
            // read.
            if (minPacket != maxPacket)
                return false;
            packetSize = minPacket;
        } else if (std::memcmp(o, kStreamProperties, 16) == 0 && objectSize >= 24 + 54 && stream == 0
                   && std::memcmp(o + 24, kAudioMedia, 16) == 0) {
            // The sum is widened to 64 bits because two large 32-bit lengths could wrap. A type of
            // 18 bytes is the least that holds a WAVEFORMATEX.
            const uint32_t typeLength = uint32_t(Le(o + 24 + 40, 4)), ecLength = uint32_t(Le(o + 24 + 44, 4));
            if (54 + uint64_t(typeLength) + ecLength > objectSize - 24 || typeLength < 18)
                return false;
            // Audio spread over more than one packet would need unscrambling.
            if (std::memcmp(o + 24 + 16, kAudioSpread, 16) == 0 && ecLength >= 1 && o[24 + 54 + typeLength] > 1)
                return false;
            // A nonzero stream also marks the search as done, so the first audio stream wins.
            stream = unsigned(Le(o + 24 + 48, 2) & 0x7F);
            out->format.assign(o + 24 + 54, o + 24 + 54 + typeLength);
        }
        at += size_t(objectSize);
    }
    // The data object must directly follow the header.
    if (stream == 0 || packetSize == 0 || size - headerSize < 50 || std::memcmp(file + headerSize, kData, 16) != 0)
        return false;
    const uint64_t dataSize = Le(file + headerSize + 16, 8);
    if (dataSize < 50 || dataSize > size - headerSize)
        return false;
    Reassembly r{stream, preroll, {}, out};
    // A tail shorter than a packet is ignored: 100 bytes of packets at size 40 give two, and the
    // last 20 bytes are left.
    for (uint64_t p = headerSize + 50; p + packetSize <= headerSize + dataSize; p += packetSize) {
        if (!ReadPacket(file + p, packetSize, &r))
            return false;
    }
    return !out->objects.empty();
}

}  // namespace audiorig
