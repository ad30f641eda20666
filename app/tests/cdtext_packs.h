// CD-Text packs as a disc carries them, built for the virtual drives' discs.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One CD-Text language block as a disc carries it: columns by pack type (texts: the disc
// first, then the tracks) and the three size-information packs naming `lastTrack`.
struct TextBlock {
    uint8_t language;
    std::map<uint8_t, std::vector<std::string>> columns;
    uint8_t lastTrack;
};

std::vector<uint8_t> CdTextPacks(const std::vector<TextBlock>& blocks);
