// MPEG audio layer III frames of a file, found past its ID3 tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiorig {

struct Mp3Frame {
    size_t offset;
    size_t size;
};

struct Mp3Stream {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned firstBitrate = 0;  // bits per second of the first audio frame
    unsigned samplesPerFrame = 0;
    std::vector<Mp3Frame> frames;  // audio frames only: the Xing/Info frame is left out
};

// Frames from the end of an ID3v2 tag to the first byte that is no frame or an ID3v1 tag.
// False when the data does not start with a run of consistent layer III frames.
bool FindMp3Frames(const uint8_t* data, size_t size, Mp3Stream* out);

}  // namespace audiorig
