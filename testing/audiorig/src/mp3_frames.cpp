/*
 * Finds the run of MPEG Layer III frames in a file held in memory. FindMp3Frames leaves out a
 * trailing TAG block and a leading ID3v2 tag, then steps from header to header by the size
 * ParseHeader computes, noting where each frame lies. The stream's properties come from the first
 * header.
 */
#include "audiorig/mp3_frames.h"

#include <cstring>

namespace audiorig {

namespace {

struct Header {
    // 1, 2, or 25 for MPEG 2.5.
    int version;
    unsigned bitrate;
    unsigned rate;
    unsigned channels;
    unsigned size;
    unsigned samples;
    unsigned sideInfo;  // bytes of side information after the 4-byte header
};

bool ParseHeader(const uint8_t* p, size_t left, Header* h)
{
    if (left < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    unsigned verBits = (p[1] >> 3) & 3, layerBits = (p[1] >> 1) & 3;
    unsigned brIndex = p[2] >> 4, srIndex = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
    // Reserved versions and rates, other layers and free-format bitrates are refused, which also
    // keeps the table lookups in range.
    if (verBits == 1 || layerBits != 1 || brIndex == 0 || brIndex == 15 || srIndex == 3)
        return false;
    static const unsigned kBitrate1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const unsigned kBitrate2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const unsigned kRate1[3] = {44100, 48000, 32000};
    h->version = verBits == 3 ? 1 : verBits == 2 ? 2 : 25;
    bool mpeg1 = h->version == 1;
    h->bitrate = (mpeg1 ? kBitrate1 : kBitrate2)[brIndex] * 1000;
    h->rate = kRate1[srIndex] / (mpeg1 ? 1 : h->version == 2 ? 2 : 4);
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    h->samples = mpeg1 ? 1152 : 576;
    // The factor is the samples per frame over 8 bits. 128 kbit/s at 44100 Hz gives 144 * 128000 /
    // 44100 = 417 bytes, or 418 with padding.
    h->size = (mpeg1 ? 144 : 72) * h->bitrate / h->rate + pad;
    h->sideInfo = mpeg1 ? (h->channels == 1 ? 17 : 32) : (h->channels == 1 ? 9 : 17);
    return h->size > 4;
}

size_t Id3v2Length(const uint8_t* data, size_t size)
{
    if (size < 10 || std::memcmp(data, "ID3", 3) != 0)
        return 0;
    for (int i = 6; i < 10; ++i)
        if (data[i] & 0x80)
            return 0;
    // Each size byte carries seven bits: 00 00 02 01 is 2 << 7 | 1 = 257, so the tag takes 267
    // bytes without a footer.
    size_t body = (size_t(data[6]) << 21) | (size_t(data[7]) << 14) | (size_t(data[8]) << 7) | data[9];
    size_t total = 10 + body + ((data[5] & 0x10) ? 10 : 0);  // a footer repeats the header
    return total <= size ? total : 0;
}

}  // namespace

bool FindMp3Frames(const uint8_t* data, size_t size, Mp3Stream* out)
{
    *out = Mp3Stream();
    size_t end = size;
    if (end >= 128 && std::memcmp(data + end - 128, "TAG", 3) == 0)
        end -= 128;
    size_t at = Id3v2Length(data, end);
    Header first{};
    bool haveFirst = false;
    while (at < end) {
        Header h{};
        // There is no search for a later sync: the first bytes that are not a whole frame end the
        // run.
        if (!ParseHeader(data + at, end - at, &h) || at + h.size > end)
            break;
        // Every frame of one stream shares version, rate and channel count.
        if (haveFirst && (h.version != first.version || h.rate != first.rate || h.channels != first.channels))
            break;
        const uint8_t* tag = data + at + 4 + h.sideInfo;
        // A leading Xing or Info frame holds stream data rather than sound, so it is left out of
        // the list, though its header still sets the stream's properties. The size test comes
        // first to keep the tag compare inside the frame.
        bool info = out->frames.empty() && !haveFirst && h.size >= 4 + h.sideInfo + 4
                    && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0);
        if (!haveFirst) {
            first = h;
            haveFirst = true;
        }
        if (!info) {
            // Taken from the first listed frame, as an info frame may use another bitrate.
            if (out->frames.empty())
                out->firstBitrate = h.bitrate;
            out->frames.push_back({at, h.size});
        }
        at += h.size;
    }
    // Noise can look like one frame by chance; three in a row do not happen.
    if (out->frames.size() < 3)
        return false;
    out->version = first.version;
    out->rate = first.rate;
    out->channels = first.channels;
    out->samplesPerFrame = first.samples;
    return true;
}

}  // namespace audiorig
