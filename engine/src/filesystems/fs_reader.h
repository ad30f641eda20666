// Reading the file system of a disc's session: which file systems a track holds, its label, and
// its whole tree as imported nodes of a data disc.
//
// Everything read here comes from the disc and is untrusted: every length and address is checked
// against the block it lies in and the volume, directories already visited are not walked again,
// and the tree is read completely before a single node goes into the data disc, so that a
// refused disc leaves the data disc as it was.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesystems/block_source.h"
#include "datadisc/datadisk.h"
#include "orvantix.h"
#include "progress/progress.h"

namespace orv {

struct FsVolumeInfo {
    uint32_t flags = 0;               // 1 ISO9660, 2 Joliet, 4 UDF 1.02, 8 UDF 2.50
    uint16_t logicalBlockSize = 2048;
    uint32_t pathTableLocation = 0;   // type L
    uint32_t pathTableSize = 0;       // bytes
    uint32_t isoRootExtent = 0;
    uint32_t volumeBlocks = 0;        // ISO volume space size
    bool ucs2 = false;                // the names come from a Joliet descriptor
    uint32_t partitionStart = 0;
    uint32_t partitionLength = 0;
    uint32_t fileSetLocation = 0;
    uint32_t fileSetLength = 0;
    uint16_t fileSetRef = 0;
    uint32_t metadataStart = 0;       // within the partition; 0 when none
    uint32_t metadataLength = 0;      // blocks of the metadata file's first extent
    uint16_t physicalMap = 0;         // partition reference numbers
    uint16_t metadataMap = 0xFFFF;
    std::wstring label;               // at most 32 characters
};

enum : uint32_t {
    kFsReaderIso9660 = 1,
    kFsReaderJoliet = 2,
    kFsReaderUdf102 = 4,
    kFsReaderUdf250 = 8,
};

// One file or folder as read from the disc.
struct FsEntry {
    std::wstring name;
    bool folder = false;
    uint32_t extent = 0;
    uint32_t secondExtent = 0;
    uint64_t size = 0;
    uint64_t secondSize = 0;
    FILETIME created{}, accessed{}, written{};
    std::vector<FsEntry> children;
};

// The volume recognition sequence from trackStart + 16. False when no file system was found.
// A UDF descriptor tag of identifier `id` whose checksum and CRC hold within `available` bytes.
bool UdfTagValid(const uint8_t* d, size_t available, uint16_t id);

bool RecogniseFileSystems(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info);
// The UDF anchor and main volume descriptor sequence; false unless a supported UDF volume is
// described completely (1.02 or 2.50, plain or metadata partition).
bool ReadUdfVolumeInfo(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info);

// Recognition and, for UDF, the volume descriptors; the record for callers. ORV_OK or
// ORV_ERR_NO_FILE_SYSTEM (the record is then untouched).
uint32_t ReadFileSystemInformation(BlockSource& source, uint32_t trackStart, _FILESYSTEMINFORMATION* record);

// Reads the whole tree of the track's file system (UDF when present, else ISO9660/Joliet).
// ORV_OK, ORV_ERR_NO_FILE_SYSTEM or ORV_ERR_OUT_OF_MEMORY.
uint32_t ReadSessionTree(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info,
                         std::vector<FsEntry>& root);

// Puts a tree read from the disc into the data disc as imported nodes. On ORV_OK the data disc's
// file-system bits are set. On a failure or a cancel every node this call added is removed and
// nothing else is recorded; what was in the tree before stays. fp may be null (no questions);
// cancelled, when given, is asked before each node.
uint32_t InsertImportedTree(Datadisk* disc, const std::vector<FsEntry>& root, uint32_t fsFlags,
                            FileProgressObject* fp, const std::function<bool()>& cancelled);

// Both steps on one block source.
uint32_t ImportSessionFromSource(Datadisk* disc, BlockSource& source, uint32_t trackStart,
                                 FileProgressObject* fp, const std::function<bool()>& cancelled);

}  // namespace orv
