// Where a reading loop hands its chunks: an image file, a recording's ring buffer, a comparison.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {

class ChunkSink {
public:
    // ORV_OK, or the engine result that ends the loop.
    virtual uint32_t Put(const uint8_t* data, size_t length) = 0;

protected:
    ~ChunkSink() = default;
};

}  // namespace orv
