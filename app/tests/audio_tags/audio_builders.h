// Builders for RIFF WAVE and ASF headers in the tag reader tests.
#pragma once
#include "harness.h"

#include <string>

namespace tagtest {

// The GUIDs are kept in file byte order, so AsfObject and AsfHeader append them unchanged. This
// one, kAsfContentDesc and kAsfData differ only in their first byte.
const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kAsfStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kAsfAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const unsigned char kAsfVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const unsigned char kAsfContentDesc[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfExtContentDesc[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const unsigned char kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// A WAVEFORMATEX body (18 bytes with cbSize 0).
inline Bytes WaveFormat(unsigned tag, unsigned channels, unsigned long rate, unsigned bits)
{
    Bytes b;
    // Bits round up to whole bytes, so 6 channels of 24 bits give 6 * 3 = 18, and 0 bits give 0,
    // which makes the byte rate below 0 as well.
    unsigned align = channels * ((bits + 7) / 8);
    AppendLe16(b, tag);
    AppendLe16(b, channels);
    AppendLe32(b, rate);
    AppendLe32(b, rate * align);
    AppendLe16(b, align);
    AppendLe16(b, bits);
    AppendLe16(b, 0);
    return b;
}

// A size of 0 or more replaces the true length in the header and leaves the body alone, which is
// how a test makes a chunk lie. The long long keeps 0xFFFFFFFF apart from the default -1. An
// odd-sized body gets no pad byte.
inline Bytes Chunk(const char* id, const Bytes& body, long long size = -1)
{
    Bytes b;
    Append(b, id, 4);
    AppendLe32(b, size < 0 ? (unsigned long)body.size() : (unsigned long)size);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes Riff(std::initializer_list<Bytes> chunks)
{
    Bytes body;
    Append(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    Append(b, "RIFF");
    // Counts "WAVE" and the chunks but not the first eight bytes, so Riff({}) makes 12 bytes with
    // a size field of 4.
    AppendLe32(b, (unsigned long)body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// An ASF object: GUID, 64-bit size (24 + body unless given), body.
inline Bytes AsfObject(const unsigned char guid[16], const Bytes& body, unsigned long long size = ~0ULL)
{
    Bytes b;
    Append(b, guid, 16);
    // ~0ULL stands for "not given", so a test that wants a huge size has to stop at ~0ULL - 1.
    AppendLe64(b, size == ~0ULL ? 24 + body.size() : size);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes AsfHeader(std::initializer_list<Bytes> objects, long long count = -1)
{
    Bytes inner;
    for (const Bytes& o : objects) inner.insert(inner.end(), o.begin(), o.end());
    Bytes b;
    Append(b, kAsfHeader, 16);
    // The 30 bytes are the GUID (16), this size (8), the count (4) and the two bytes pushed below.
    // Only the count can be made false; the size stays true.
    AppendLe64(b, 30 + inner.size());
    AppendLe32(b, count < 0 ? (unsigned long)objects.size() : (unsigned long)count);
    b.push_back(1);
    b.push_back(2);
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

// File Properties body: play duration and preroll (ms) at their offsets.
inline Bytes AsfFilePropsBody(unsigned long long duration100ns, unsigned long long prerollMs)
{
    // Offsets are written as in the whole object, less the 24 bytes AsfObject puts in front: the
    // duration lands at 40 and the preroll at 56 of an 80-byte body.
    Bytes b(104 - 24, 0);
    for (int i = 0; i < 8; ++i) b[64 - 24 + i] = (unsigned char)(duration100ns >> (8 * i));
    for (int i = 0; i < 8; ++i) b[80 - 24 + i] = (unsigned char)(prerollMs >> (8 * i));
    return b;
}

inline Bytes AsfStreamPropsBody(const unsigned char type[16], const Bytes& waveFormat)
{
    Bytes b;
    Append(b, type, 16);
    b.insert(b.end(), 16, 0);  // error correction type
    AppendLe64(b, 0);          // time offset
    // The fixed part takes 54 bytes in all, so an 18-byte wave format fills offsets 54 to 71 and
    // the body is 72 bytes long.
    AppendLe32(b, (unsigned long)waveFormat.size());
    AppendLe32(b, 0);
    AppendLe16(b, 1);
    AppendLe32(b, 0);
    b.insert(b.end(), waveFormat.begin(), waveFormat.end());
    return b;
}

inline Bytes Utf16z(const std::wstring& s)
{
    Bytes b;
    // The extra character is the NUL that c_str() supplies, so L"Title" gives 12 bytes and an
    // empty string 2.
    Append(b, s.c_str(), (s.size() + 1) * 2);
    return b;
}

// Content Description body; the lengths may be given apart from the strings.
inline Bytes AsfContentDescBody(const std::wstring& title, const std::wstring& author, int titleLen = -1,
                                int authorLen = -1)
{
    Bytes t = Utf16z(title), a = Utf16z(author);
    Bytes b;
    AppendLe16(b, titleLen < 0 ? (unsigned)t.size() : (unsigned)titleLen);
    AppendLe16(b, authorLen < 0 ? (unsigned)a.size() : (unsigned)authorLen);
    AppendLe16(b, 0);
    AppendLe16(b, 0);
    AppendLe16(b, 0);
    b.insert(b.end(), t.begin(), t.end());
    // The author follows the title's real bytes, whatever titleLen says, so a false title length
    // also moves the place where a reader looks for the author.
    b.insert(b.end(), a.begin(), a.end());
    return b;
}

inline Bytes AsfDescriptor(const std::wstring& name, unsigned type, const Bytes& value)
{
    Bytes n = Utf16z(name), b;
    AppendLe16(b, (unsigned)n.size());
    b.insert(b.end(), n.begin(), n.end());
    AppendLe16(b, type);
    AppendLe16(b, (unsigned)value.size());
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes AsfExtContentDescBody(std::initializer_list<Bytes> descriptors, int count = -1)
{
    Bytes b;
    AppendLe16(b, count < 0 ? (unsigned)descriptors.size() : (unsigned)count);
    for (const Bytes& d : descriptors) b.insert(b.end(), d.begin(), d.end());
    return b;
}

}  // namespace tagtest
