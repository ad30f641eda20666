/*
 * Builds the raw CD-Text packs for one or more language blocks. Every pack has 18 bytes: 4 of
 * header, 12 of payload and 2 of checksum. Each block's text packs come first, then its three
 * size-information packs. A last pass fills in the sequence numbers known only after all blocks
 * are laid out, and seals the changed packs again.
 */
#include "cdtext_packs.h"

#include <cstring>

namespace {

// Bitwise CRC with the polynomial 0x1021, highest bit first, starting from 0.
uint16_t Crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace

std::vector<uint8_t> CdTextPacks(const std::vector<TextBlock>& blocks)
{
    std::vector<uint8_t> out;
    std::vector<size_t> secondInfoPack;
    std::vector<uint8_t> lastSeq;
    // Stores the inverted checksum of the first 16 bytes, high byte first. It must run after the
    // last change to them.
    auto seal = [](uint8_t* p) {
        const uint16_t crc = static_cast<uint16_t>(~Crc16(p, 16));
        p[16] = static_cast<uint8_t>(crc >> 8);
        p[17] = static_cast<uint8_t>(crc);
    };
    for (size_t b = 0; b < blocks.size(); ++b) {
        uint8_t seq = 0;
        uint8_t counts[16] = {};
        for (const auto& column : blocks[b].columns) {
            // Texts run on across packs, each closed by a zero. Keeping the track beside each
            // character lets a pack name the track it starts in.
            std::vector<std::pair<uint8_t, char>> chars;  // track, character
            for (size_t t = 0; t < column.second.size(); ++t) {
                for (char ch : column.second[t])
                    chars.push_back({static_cast<uint8_t>(t), ch});
                chars.push_back({static_cast<uint8_t>(t), '\0'});
            }
            for (size_t at = 0; at < chars.size(); at += 12) {
                uint8_t p[18] = {};
                p[0] = column.first;
                p[1] = chars[at].first;
                p[2] = seq++;
                size_t before = 0;
                for (size_t k = at; k > 0 && chars[k - 1].first == chars[at].first; --k)
                    ++before;
                // The high half is the block and the low half the characters of this text in
                // earlier packs, capped at 15: block 1 with 12 before gives 0x1C.
                p[3] = static_cast<uint8_t>(b << 4 | (before < 15 ? before : 15));
                for (size_t i = 0; i < 12 && at + i < chars.size(); ++i)
                    p[4 + i] = static_cast<uint8_t>(chars[at + i].second);
                seal(p);
                out.insert(out.end(), p, p + 18);
                ++counts[column.first - 0x80];
            }
        }
        // The size-information packs count themselves.
        counts[15] = 3;
        uint8_t info[36] = {};
        info[0] = 0x00;
        info[1] = 1;
        info[2] = blocks[b].lastTrack;
        std::memcpy(info + 4, counts, 16);
        for (size_t k = 0; k < blocks.size(); ++k)
            info[28 + k] = blocks[k].language;
        for (uint8_t k = 0; k < 3; ++k) {
            uint8_t p[18] = {};
            p[0] = 0x8F;
            p[1] = k;
            p[2] = seq++;
            p[3] = static_cast<uint8_t>(b << 4);
            std::memcpy(p + 4, info + 12 * k, 12);
            seal(p);
            if (k == 1)
                secondInfoPack.push_back(out.size());
            out.insert(out.end(), p, p + 18);
        }
        lastSeq.push_back(static_cast<uint8_t>(seq - 1));
    }
    for (size_t at : secondInfoPack) {
        for (size_t k = 0; k < lastSeq.size(); ++k)
            out[at + 4 + 8 + k] = lastSeq[k];
        seal(&out[at]);
    }
    return out;
}

