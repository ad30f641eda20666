/*
 * Builds raw 2352-byte CD sectors for a given LBA, with the EDC checksum and the P and Q parity
 * worked out by table. Sectors that carry them get their data first, then the EDC, then the
 * parity, because the parity covers the EDC. The tables are filled once, on first use.
 */
#include "cd_sector.h"

#include "vdrive/bytes.h"

#include <cstring>

namespace vdrive {

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Tables {
    uint32_t edc[256];
    uint8_t f[256], b[256];
    Tables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            for (int k = 0; k < 8; ++k)
                e = (e >> 1) ^ (e & 1 ? 0xD8018001u : 0);
            edc[i] = e;
            uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
        }
    }
};

const Tables& T()
{
    static const Tables t;
    return t;
}

void EccPart(const uint8_t* src, uint32_t majorCount, uint32_t minorCount, uint32_t majorMult,
             uint32_t minorInc, uint8_t* dest)
{
    const Tables& t = T();
    const uint32_t size = majorCount * minorCount;
    for (uint32_t major = 0; major < majorCount; ++major) {
        uint32_t index = (major >> 1) * majorMult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minorCount; ++minor) {
            uint8_t v = src[index];
            index += minorInc;
            if (index >= size)
                index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        // Solves for the two parity bytes that bring both the plain and the weighted sum of the
        // row to zero. A row of zeros ending in 1 leaves a = 2 and b = 1, so the first byte is
        // t.b[4 ^ 1] = 3 and the second 3 ^ 1 = 2.
        a = t.b[t.f[a] ^ b];
        dest[major] = a;
        dest[major + majorCount] = a ^ b;
    }
}

void Header(int32_t lba, uint8_t mode, uint8_t* out)
{
    std::memcpy(out, kCdSync, 12);
    Msf m = LbaToMsf(lba);
    out[12] = ToBcd(m.m);
    out[13] = ToBcd(m.s);
    out[14] = ToBcd(m.f);
    out[15] = mode;
}

}  // namespace

uint32_t CdEdc(const uint8_t* data, uint32_t size)
{
    const Tables& t = T();
    uint32_t e = 0;
    for (uint32_t i = 0; i < size; ++i)
        e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void CdEcc(uint8_t* s)
{
    EccPart(s + 12, 86, 24, 2, 86, s + 0x81C);
    // Q runs over 52 * 43 = 2236 bytes, the 2064 that P covers plus P's own 172, so P must be
    // written first.
    EccPart(s + 12, 52, 43, 86, 88, s + 0x8C8);
}

void MakeMode1Sector(int32_t lba, const uint8_t* user, uint8_t* out)
{
    std::memset(out, 0, 2352);
    Header(lba, 1, out);
    std::memcpy(out + 16, user, 2048);
    Put32LE(out + 2064, CdEdc(out, 2064));
    CdEcc(out);
}

void MakeMode2Form1Sector(int32_t lba, const uint8_t* sub, const uint8_t* user, uint8_t* out)
{
    std::memset(out, 0, 2352);
    Header(lba, 2, out);
    std::memcpy(out + 16, sub, 4);
    std::memcpy(out + 20, sub, 4);
    std::memcpy(out + 24, user, 2048);
    Put32LE(out + 2072, CdEdc(out + 16, 2056));
    // The header takes no part in the parity of Mode 2 sectors.
    uint8_t saved[4];
    std::memcpy(saved, out + 12, 4);
    std::memset(out + 12, 0, 4);
    CdEcc(out);
    std::memcpy(out + 12, saved, 4);
}

void MakeMode2Sector(int32_t lba, const uint8_t* user, uint8_t* out)
{
    Header(lba, 2, out);
    // These 2336 bytes reach the sector's end, so nothing is cleared beforehand and no EDC or
    // parity is added.
    std::memcpy(out + 16, user, 2336);
}

}  // namespace vdrive
