// The disc model: the in-memory form of a disc-image file (HEADER, two TRACK lists, CDTEXT and
// ROW sections), built by the disc analysis, by opening an image and by the data-project image
// writer; and the byte layout of its records in the file.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/strategies.h"

namespace orv {

// File layout sizes.
constexpr size_t kImageFileHeaderSize = 32;
constexpr size_t kImageHeaderRecordSize = 32;
constexpr size_t kImageSectionHeaderSize = 16;
constexpr size_t kImageTrackRecordSize = 61;
constexpr uint64_t kImageRecordsStart = kImageFileHeaderSize + kImageHeaderRecordSize;  // 64

// HEADER flags.
constexpr uint32_t kImageAppendable = 1u << 0;
constexpr uint32_t kImageIncompleteSession = 1u << 1;
constexpr uint32_t kImageCdText = 1u << 4;
constexpr uint32_t kImageCloseMethod2 = 1u << 8;
constexpr uint32_t kImageCloseMethod4 = 1u << 9;
constexpr uint32_t kImageRow = 1u << 16;
constexpr uint32_t kImageDataProject = 1u << 31;

// All that READ TOC format 5 can return after its 4-byte header.
constexpr uint32_t kMaxCdTextBytes = 65533;

struct ImageHeaderRecord {
    uint16_t trackCount = 0;
    uint16_t profile = 0;
    uint32_t flags = 0;
    uint64_t dataOffset = 0;
    uint64_t fileSize = 0;
};

struct ImageSectionHeader {
    bool present = false;
    uint32_t size = 0;
    uint32_t offset = 0;
};

struct ImageTrackRecord {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t sectorSize = 0;
    uint32_t type = 0;  // ORV_TRACK_*, or a data project's data mode
    uint16_t number = 0;
    uint16_t session = 0;
    uint32_t flags = 0;  // bit 0: blank, reserved or with free blocks when imaged
    uint32_t trackSize = 0;
    uint64_t dataOffset = 0;
    uint8_t layerJumpStatus = 0;
    uint32_t lastLayerJumpAddress = 0;
    uint32_t layer1Address = 0;
    uint32_t recordedSize = 0;
};

struct DiscModel {
    ImageHeaderRecord header;
    std::vector<ImageTrackRecord> first;
    std::vector<ImageTrackRecord> second;
    ImageSectionHeader cdText;
    std::vector<uint8_t> cdTextPacks;
    ImageSectionHeader row;
    RowRecord rowRecord = {nullptr, 0, 0};  // blocks: the ROW data's count m
    std::vector<uint8_t> rowArea;            // what rowRecord.buffer points into, once loaded
};

void FreeDiscModel(DiscModel* model);

// Bytes of the ROW section's data for m blocks: 4 + ceil(m / 16) * 32768.
uint64_t RowSectionSize(uint32_t blockCount);

// Where the records end and the section data begin: 64 + 16 per section + 122 per track
// (61 for a data project).
uint64_t ImageRecordsEnd(const DiscModel& model);

// Sets the HEADER's data offset, the sections' offsets, every first-list record's data offset
// and the file size from the counts and lengths. False when a value does not fit its field.
bool AssignImageOffsets(DiscModel* model);

// Records to bytes and back, little-endian at the standard offsets.
void EncodeImageFileHeader(uint8_t* out);
bool ImageFileHeaderValid(const uint8_t* in);
void EncodeImageHeader(const ImageHeaderRecord& header, uint8_t* out);
bool DecodeImageHeader(const uint8_t* in, ImageHeaderRecord* header);
void EncodeSectionHeader(const char* tag, const ImageSectionHeader& section, uint8_t* out);
bool DecodeSectionHeader(const uint8_t* in, const char* tag, ImageSectionHeader* section);
// `full`: the first list's layout; otherwise fields 8-27 only.
void EncodeTrackRecord(const ImageTrackRecord& track, bool full, uint8_t* out);
bool DecodeTrackRecord(const uint8_t* in, ImageTrackRecord* track);

// Everything before the sections' data and the tracks' data, in file order.
std::vector<uint8_t> EncodeImageRecords(const DiscModel& model);

// Whether a model read from a file of `fileSize` bytes is one the writers can trust: every
// count, size, address and offset consistent, in 64 bits. `rowBlocks` is the ROW data's block
// count read from the file (when the ROW section is present).
bool ImageModelConsistent(const DiscModel& model, uint64_t fileSize, uint32_t rowBlocks);

}  // namespace orv
