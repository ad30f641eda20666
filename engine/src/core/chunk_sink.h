// Where a reading loop hands its chunks: an image file, a recording's ring buffer, a comparison.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {

class ChunkSink {
public:
    // ORV_OK, or the engine result that ends the loop.
    virtual uint32_t Put(const uint8_t* data, size_t length) = 0;
    // Where a reader may place the next `length` bytes itself, so that the Put of exactly that
    // pointer and length takes them without a copy; null when the sink has no such room.
    virtual uint8_t* Room(size_t length)
    {
        (void)length;
        return nullptr;
    }

protected:
    ~ChunkSink() = default;
};

}  // namespace orv
