// Builders for ID3v2 tags in the tag reader tests.
#pragma once
#include "harness.h"

#include <cstring>
#include <string>

namespace tagtest {

inline Bytes Syncsafe(unsigned long v)
{
    return {(unsigned char)((v >> 21) & 0x7F), (unsigned char)((v >> 14) & 0x7F), (unsigned char)((v >> 7) & 0x7F),
            (unsigned char)(v & 0x7F)};
}

// "ID3", version, flags and the syncsafe size of body, then body.
inline Bytes Id3(int major, int revision, int flags, const Bytes& body)
{
    Bytes b = {'I', 'D', '3', (unsigned char)major, (unsigned char)revision, (unsigned char)flags};
    Bytes size = Syncsafe((unsigned long)body.size());
    b.insert(b.end(), size.begin(), size.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Text content: encoding 0 and the bytes.
inline Bytes Latin(const char* text)
{
    Bytes b = {0};
    Append(b, text);
    return b;
}

// Text content: encoding 1, little-endian mark, UTF-16 text.
inline Bytes Utf16(const std::wstring& text)
{
    Bytes b = {1, 0xFF, 0xFE};
    Append(b, text.data(), text.size() * 2);
    return b;
}

// A version 2.3 frame; size, when given, overrides the stated size.
inline Bytes F23(const char* id, const Bytes& content, long long size = -1)
{
    Bytes b;
    Append(b, id, 4);
    AppendBe32(b, size < 0 ? (unsigned long)content.size() : (unsigned long)size);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes F24(const char* id, const Bytes& content)
{
    Bytes b;
    Append(b, id, 4);
    Bytes size = Syncsafe((unsigned long)content.size());
    b.insert(b.end(), size.begin(), size.end());
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes F22(const char* id, const Bytes& content)
{
    Bytes b;
    Append(b, id, 3);
    unsigned long n = (unsigned long)content.size();
    b.push_back((unsigned char)(n >> 16));
    b.push_back((unsigned char)(n >> 8));
    b.push_back((unsigned char)n);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace tagtest
