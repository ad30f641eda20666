// The media objects of an ASF file's audio stream, as its data packets carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiorig {

struct AsfObject {
    size_t offset;      // into AsfAudio::data
    size_t size;
    uint32_t timeMs;    // presentation time less the preroll
};

struct AsfAudio {
    std::vector<uint8_t> format;  // the stream's WAVEFORMATEX with its extra bytes
    std::vector<uint8_t> data;    // the objects back to back
    std::vector<AsfObject> objects;
};

// The first audio stream's format and its whole media objects, in the order they complete.
// False for anything that is no ASF file with such a stream, or whose packets do not add up.
bool ReadAsfAudio(const uint8_t* file, size_t size, AsfAudio* out);

}  // namespace audiorig
