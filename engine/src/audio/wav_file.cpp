#include "audio/wav_file.h"

#include "audio/audio_disc.h"
#include "core/byte_order.h"
#include "orvantix.h"

namespace orv {

namespace {

struct FileHandle {
    HANDLE h;
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

bool ReadAt(HANDLE h, uint64_t offset, void* out, DWORD bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    return ReadFile(h, out, bytes, &got, nullptr) && got == bytes;
}

bool IsId(const uint8_t* p, const char* id) { return p[0] == id[0] && p[1] == id[1] && p[2] == id[2] && p[3] == id[3]; }

struct Chunk {
    uint64_t contents;  // offset of the contents
    uint32_t size;      // size as stored
};

// Walks the chunks from `from` up to `end` for the first with the id. A chunk header that does
// not fit before `end` ends the walk; so does one whose contents pass `end`, unless `mayPassEnd`
// (the "data" chunk of a file cut short).
bool FindChunk(HANDLE h, uint64_t from, uint64_t end, const char* id, bool mayPassEnd, Chunk* found)
{
    uint64_t at = from;
    while (at + 8 <= end) {
        uint8_t header[8];
        if (!ReadAt(h, at, header, 8)) return false;
        const uint32_t size = GetLe32(header + 4);
        const uint64_t contents = at + 8;
        const bool match = IsId(header, id);
        if (contents + size > end && !(match && mayPassEnd)) return false;
        if (match) {
            *found = Chunk{contents, size};
            return true;
        }
        at = contents + size + (size & 1);  // chunks are word-aligned
    }
    return false;
}

}  // namespace

uint32_t WavFramesOf(uint32_t dataBytes)
{
    const uint32_t frames = dataBytes / kCdFrameBytes + (dataBytes % kCdFrameBytes ? 1 : 0);
    return frames < kMinAudioTrackFrames ? kMinAudioTrackFrames : frames;
}

uint32_t CheckWavFile(const wchar_t* path, WavTrackInfo* info)
{
    FileHandle file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return ORV_ERR_CREATE_FILE;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart < 0) return ORV_ERR_BAD_FORMAT;
    const uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);

    // The RIFF form of type WAVE among the file's top-level chunks.
    uint64_t formEnd = 0, formStart = 0;
    for (uint64_t at = 0;;) {
        Chunk riff{};
        if (!FindChunk(file.h, at, fileSize, "RIFF", true, &riff)) return ORV_ERR_BAD_FORMAT;
        uint8_t type[4];
        if (riff.size < 4 || !ReadAt(file.h, riff.contents, type, 4)) return ORV_ERR_BAD_FORMAT;
        const uint64_t end = riff.contents + riff.size;
        if (IsId(type, "WAVE")) {
            formStart = riff.contents + 4;
            formEnd = end < fileSize ? end : fileSize;
            break;
        }
        at = end + (riff.size & 1);
    }

    Chunk fmt{};
    if (!FindChunk(file.h, formStart, formEnd, "fmt ", false, &fmt) || fmt.size < 16)
        return ORV_ERR_BAD_FORMAT;
    uint8_t f[16];
    if (!ReadAt(file.h, fmt.contents, f, sizeof f)) return ORV_ERR_BAD_FORMAT;
    // Bits per sample is not looked at: rate and alignment already imply 16 bits.
    if (GetLe16(f + 0) != 1 || GetLe16(f + 2) != 2 || GetLe32(f + 4) != 44100 ||
        GetLe32(f + 8) != 176400 || GetLe16(f + 12) != 4)
        return ORV_ERR_BAD_FORMAT;

    // "data" after "fmt " only; one stored before it is not found.
    Chunk data{};
    const uint64_t afterFmt = fmt.contents + fmt.size + (fmt.size & 1);
    if (!FindChunk(file.h, afterFmt, formEnd, "data", true, &data)) return ORV_ERR_BAD_FORMAT;
    if (data.contents > 0xFFFFFFFFull) return ORV_ERR_BAD_FORMAT;
    // A size that claims more than the form (or the file) holds is cut to what is there.
    uint64_t bytes = data.size;
    if (data.contents + bytes > formEnd) bytes = formEnd - data.contents;
    info->dataOffset = static_cast<uint32_t>(data.contents);
    info->dataBytes = static_cast<uint32_t>(bytes);
    info->frames = WavFramesOf(info->dataBytes);
    return ORV_OK;
}

}  // namespace orv
