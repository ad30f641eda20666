// UDF 1.02 and 2.50 structures of a data disc (ECMA-167 with the OSTA UDF rules).
// Builders fill a caller's 2048-byte blocks at the standard's byte offsets and take plain values
// (names, sizes, addresses, dates), so the layout can feed them from any tree. Every descriptor
// block is zero-filled before it is filled; its tag CRC and checksum are set last. A null block
// is left alone and reported as 0. Locations: absolute blocks for volume structures, partition
// blocks for the file set and file structures.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "filesystems/disc_locale.h"

namespace orv {

constexpr size_t kUdfBlockSize = 2048;
constexpr uint32_t kUdfMaxExtentBytes = 0x3FFFF800u;          // 524287 blocks
constexpr uint32_t kUdfMaxExtentBlocks = kUdfMaxExtentBytes / 2048;

enum class UdfRevision : uint16_t { v102 = 0x0102, v250 = 0x0250 };

enum UdfTagId : uint16_t {
    kUdfTagPvd = 1, kUdfTagAvdp = 2, kUdfTagIuvd = 4, kUdfTagPd = 5, kUdfTagLvd = 6, kUdfTagUsd = 7,
    kUdfTagTd = 8, kUdfTagLvid = 9, kUdfTagFsd = 256, kUdfTagFid = 257, kUdfTagFe = 261, kUdfTagEaHeader = 262,
};

enum UdfFileType : uint8_t {
    kUdfFileTypeDirectory = 4, kUdfFileTypeFile = 5, kUdfFileTypeMetadata = 250, kUdfFileTypeMetadataMirror = 251,
};

// ---- Basic fields -------------------------------------------------------------------------
struct UdfTimestamp {
    uint8_t bytes[12];
};
static_assert(sizeof(UdfTimestamp) == 12, "UDF timestamp is 12 bytes");

// "Now": local time as GetLocalTime gives it, milliseconds kept.
UdfTimestamp UdfTimestampFromLocalTime(const SYSTEMTIME& local, const DiscLocale& locale);
// A node's last-write time: local, MS-DOS resolution (even seconds, years from 1980).
UdfTimestamp UdfTimestampFromFileTime(const FILETIME& lastWriteUtc, const DiscLocale& locale);
// Back to UTC, reading the fields as local time of the given zone (the zone field is ignored).
FILETIME FileTimeFromUdfTimestamp(const uint8_t timestamp[12], const DiscLocale& locale);

// Fills bytes 0-15 of a descriptor whose body (crcLength bytes after the tag) is complete.
void MakeUdfTag(uint8_t* descriptor, uint16_t tagId, UdfRevision revision, uint16_t crcLength, uint32_t location);
// OSTA CS0 without a length byte: ID 8 (all characters below 128) or 16 (big-endian pairs).
// Cut to whole characters within capacity; returns the bytes written (0 for an empty text).
size_t CompressCs0(uint8_t* out, size_t capacity, std::wstring_view text);
// dstring: the compressed text cut to fieldBytes - 1, its length in the last byte. An empty text
// is recorded as ID 8 with length 2.
void PutDstring(uint8_t* field, size_t fieldBytes, std::wstring_view text);
// regid: flags 0, identifier (23 bytes), suffix (8 bytes).
void PutRegid(uint8_t* field, const char* identifier, const uint8_t suffix[8]);
// The engine's implementation identifier "*ORVANTIX02000001", suffix 1, 0, ...
void PutUdfImplementationId(uint8_t* field);

// ---- Volume structures --------------------------------------------------------------------
struct UdfVolumeValues {
    UdfRevision revision = UdfRevision::v102;
    std::wstring_view label;
    UdfTimestamp now{};
    FILETIME nowFileTime{};   // the recording time; names the volume set
};

// Three blocks: BEA01, NSR02 (NSR03 for 2.50), TEA01.
int WriteUdfVrs(uint8_t* blocks, UdfRevision revision);
int WriteUdfPvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v);
int WriteUdfIuvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v);
int WriteUdfPd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t partitionStart,
               uint32_t partitionLength);
// 2.50: the metadata partition map's file locations (physical partition blocks).
struct UdfMetadataMap {
    uint32_t metadataFile = 0;
    uint32_t mirrorFile = 0;
};
int WriteUdfLvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t fileSetBlock,
                uint32_t integrityLocation, const UdfMetadataMap& metadata);
int WriteUdfUsd(uint8_t* block, uint32_t location, UdfRevision revision);
int WriteUdfTd(uint8_t* block, uint32_t location, UdfRevision revision);

struct UdfSequenceValues {
    uint32_t partitionStart = 0;
    uint32_t partitionLength = 0;
    uint32_t fileSetBlock = 0;        // partition block (2.50: metadata block)
    uint32_t integrityLocation = 0;
    UdfMetadataMap metadata;          // 2.50 only
};
// Six blocks at consecutive locations: PVD, IUVD, PD, LVD, USD (sequence numbers 0-4), TD.
int WriteUdfVolumeDescriptorSequence(uint8_t* blocks, uint32_t firstLocation, const UdfVolumeValues& v,
                                     const UdfSequenceValues& s);

struct UdfIntegrityValues {
    uint32_t partitionLength = 0;   // 2.50: the physical partition's
    uint32_t metadataBlocks = 0;    // 2.50 only
    uint32_t files = 0;
    uint32_t directories = 0;
};
int WriteUdfLvid(uint8_t* block, uint32_t location, const UdfVolumeValues& v, const UdfIntegrityValues& iv);
int WriteUdfAvdp(uint8_t* block, uint32_t location, UdfRevision revision, uint32_t mainLocation,
                 uint32_t reserveLocation);
int WriteUdfFsd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t rootBlock);

// ---- Extents -----------------------------------------------------------------------------
struct UdfExtent {
    uint32_t length = 0;     // bytes
    uint32_t position = 0;   // partition block
};
// Pieces of at most 3FFFF800h bytes at position, position + 524287, ...
std::vector<UdfExtent> SplitUdfExtent(uint64_t length, uint32_t position);
// A file's extents; a file split by a layer jump keeps (size - secondSize) bytes at extent and
// secondSize bytes at secondExtent, each part cut into pieces in byte order.
std::vector<UdfExtent> UdfFileExtents(uint64_t size, uint32_t extent, uint64_t secondSize, uint32_t secondExtent);

// ---- Files -------------------------------------------------------------------------------
struct UdfFileEntryValues {
    UdfRevision revision = UdfRevision::v102;
    uint8_t fileType = kUdfFileTypeFile;
    uint32_t location = 0;          // the entry's block
    uint16_t linkCount = 1;
    uint64_t informationLength = 0;
    const UdfExtent* extents = nullptr;  // none: data inside the entry, length 0
    size_t extentCount = 0;
    bool longAd = false;            // 2.50 files: long_ad with partition reference 0
    UdfTimestamp time{};
    uint64_t uniqueId = 0;
    bool extendedAttributes = true; // the two implementation-use attributes (not for metadata files)
};
// One file entry; 0 when the block is null or the descriptors do not fit into it.
int WriteUdfFileEntry(uint8_t* block, const UdfFileEntryValues& fe);
// 2.50 metadata (type 250) or mirror (251) file entry: dataBlocks blocks at dataPosition.
int WriteUdfMetadataFileEntry(uint8_t* block, uint32_t location, uint8_t fileType, uint32_t dataPosition,
                              uint32_t dataBlocks, const UdfTimestamp& now);

struct UdfFid {
    std::wstring_view name;     // empty for the parent entry
    uint8_t characteristics = 0; // 0Ah parent, 02h folder, 01h hidden file
    uint32_t icbBlock = 0;
    uint16_t partitionRef = 0;
    uint32_t uniqueId = 0;       // 2.50: in the ICB's implementation use
};
size_t UdfFidLength(std::wstring_view name);
// Identifier descriptors back to back from buf, whose first byte lies in block firstBlock; returns
// the bytes written.
size_t WriteUdfFids(uint8_t* buf, uint32_t firstBlock, UdfRevision revision, const UdfFid* fids, size_t count);

// Unique IDs of 2.50 identifier descriptors: one counter per process, never reset.
class UdfUniqueIdCounter {
public:
    explicit UdfUniqueIdCounter(uint32_t first) : next_(static_cast<LONG>(first)) {}
    uint32_t Next() { return static_cast<uint32_t>(InterlockedIncrement(&next_) - 1); }

private:
    volatile LONG next_;
};
UdfUniqueIdCounter& ProcessUdf250UniqueIds();  // starts at 17

// ---- The UDF area of a tree --------------------------------------------------------------
// One node of the tree as the UDF area sees it; children by index, in the tree's order.
struct UdfTreeNode {
    std::wstring_view name;       // the disc name
    bool folder = false;
    bool hidden = false;
    uint64_t size = 0;            // a file's bytes (both parts of a split file)
    uint32_t extent = 0;          // first block of its data: a partition block (2.50: of the
                                  // physical partition); unused for folders
    uint64_t secondSize = 0;      // bytes of the part behind a layer jump, 0 if not split
    uint32_t secondExtent = 0;
    FILETIME lastWrite{};         // UTC
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
};
struct UdfTree {
    const UdfTreeNode* nodes = nullptr;
    size_t count = 0;
    int32_t rootFirstChild = -1;
};
struct UdfAreaValues {
    UdfRevision revision = UdfRevision::v102;
    uint32_t rootLocation = 0;    // block of the root's entry (2.50: metadata block); the area
                                  // follows it contiguously
    UdfTimestamp now{};
    DiscLocale locale;
    UdfUniqueIdCounter* uniqueIds = nullptr;  // 2.50; null: the process-wide counter
};
// Identifier-descriptor bytes of a directory whose first child is firstChild.
uint32_t FidAreaSize(const UdfTree& tree, int32_t firstChild);
// Blocks of the whole area: entries and identifier descriptors of the root and every node.
uint32_t UdfAreaBlocks(const UdfTree& tree);
// Writes the root's entry, its identifier descriptors and, depth first, every node's entry (and a
// folder's descriptors behind it) into buf; returns the blocks used, 0 when buf is too small or
// the tree is malformed. buf is zero-filled first.
uint32_t WriteUdfArea(uint8_t* buf, size_t bufBlocks, const UdfTree& tree, const UdfAreaValues& values);

struct UdfCounts {
    uint32_t files = 0;
    uint32_t directories = 0;
};
// Files: every node that is not a folder (the boot image's entry among them); directories: the
// folders and the root.
UdfCounts CountFilesAndFolders(const UdfTree& tree);

}  // namespace orv
