// Whole 2048-byte blocks of a medium, or of a file standing in for one. The file-system reader
// reads through it, so that its tests can hand it an image instead of a drive.
#pragma once
#include <cstdint>

namespace orv {

class BlockSource {
public:
    virtual ~BlockSource() = default;
    // Reads count blocks from lba into out; ORV_OK or the failure.
    virtual uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) = 0;
};

}  // namespace orv
