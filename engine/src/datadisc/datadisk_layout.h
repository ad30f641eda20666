// The block map of a data disc: the tree flattened, every structure block built, every file's
// extent assigned. The streams (datadisk_stream.cpp) put these blocks in order to a sink.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "filesystems/block_source.h"
#include "datadisc/datadisk.h"
#include "recording/strategies.h"
#include "orvantix.h"

namespace orv {

struct ProgressObject;
struct SessionContext;

// The layout reads the old header area of an overwritable medium through a BlockSource, to keep
// the blocks that a new session does not rebuild.

struct DatadiskLayout {
    Datadisk* disc = nullptr;
    HANDLE heap = nullptr;
    std::vector<DatadiskNode*> nodes;      // level order
    std::vector<uint8_t> header;           // blocks 0 .. headerBufferBlocks-1 of the session
    uint32_t headerBlocks = 0;             // H
    std::vector<uint8_t> structures;       // from H (2.50: the metadata zone) up to the first file
    uint32_t structureBlocks = 0;
    uint32_t end = 0;                      // session length without the CD run-out
    uint32_t endWithRunOut = 0;
    uint32_t start = 0;                    // S
    uint32_t udfAreaStart = 0;             // relative block of the root's UDF file entry
    uint32_t base = 0;                     // absolute address of relative block 0
    // UDF 2.50
    uint32_t isoAreaBlocks = 0;            // A: ISO9660/Joliet blocks behind the H header blocks
    uint32_t metadataStart = 0;            // e + 32
    uint32_t mirrorStart = 0;              // Z = m + 32
    uint32_t reserveAt = 0;                // R = m + M + 96
    uint32_t padBlocks = 0;                // P: zero blocks up to m
    uint64_t nextUniqueId = 0;             // 2.50: the first unique ID no descriptor took
    // Layout details the streams and tests read.
    uint32_t fileSystemBits = 0;
    uint32_t firstFileBlock = 0;           // relative
    uint32_t bootCatalogBlock = 0;         // relative; 0 without a boot image
    uint32_t udfAreaBlocks = 0;
    uint32_t metadataBlocks = 0;           // M
    bool rowArea = false;                  // overwritable medium with S != 0: header written last
    // Writer fields.
    HDRIVE drive = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    class ImageFileWriter* fileWriter = nullptr;  // when set, file puts go through it
    uint16_t profile = 0;
    uint32_t writeMode = 1;
    uint32_t closeMethod = 0;
    ProgressObject* progress = nullptr;
    SessionContext* session = nullptr;     // the drive sink: puts go into its ring
    bool mode2Puts = false;                // CD Mode 2 Form 1 blocks instead of Mode 1
    bool cancelClosed = false;             // the DVD+RW close after a cancel has been sent

    uint8_t* HeaderBlock(uint32_t n) { return header.data() + static_cast<size_t>(n) * 2048; }
    uint8_t* StructureBlock(uint32_t n) { return structures.data() + static_cast<size_t>(n) * 2048; }
};

// Level-order list of the tree (depths set, short names made); empty when the tree is empty or
// too deep.
std::vector<DatadiskNode*> FlattenTree(Datadisk* disc);
// Folders of each level get directory numbers 2, 3, ... in the sorted order.
void SortIsoOrder(std::vector<DatadiskNode*>& list);
// Files (not folders, the boot entry or imported nodes) get consecutive extents from first;
// returns the next free address.
uint32_t AssignFileExtents(const std::vector<DatadiskNode*>& list, uint32_t first);
// The same with the file that reaches the jump address X split: its rest and every later file
// from Y. False when the files no longer fit below lastLba.
bool AssignFileExtentsAroundJump(const std::vector<DatadiskNode*>& list, uint32_t first, uint32_t jumpAddress,
                                 uint32_t layer1Address, uint32_t lastLba);

// ISO9660 / Joliet / UDF 1.02 layout, and the UDF 2.50 layout. source reads the old header area
// on overwritable media with an imported session (may be null otherwise). On failure the disc's
// last error is set to the result.
uint32_t LayoutDatadisk(Datadisk* disc, DatadiskLayout* layout, uint16_t profile, bool useFileTimes,
                        BlockSource* source = nullptr);
uint32_t LayoutDatadiskUdf250(Datadisk* disc, DatadiskLayout* layout, uint16_t profile, bool useFileTimes,
                              BlockSource* source = nullptr);
bool RelayoutForLayerJump(DatadiskLayout* layout, const LayerJumpRecord& jump);

// Session size in blocks that a recording would take now (see MST_GetDatadiskSize); 0 and the
// reason in *error on failure. cdRunOut: the target is a CD (or unknown).
uint64_t DatadiskSizeBlocks(Datadisk* disc, bool cdRunOut, uint32_t* error);

// Recomputes a UDF descriptor's tag for a new location (body unchanged).
void RelocateUdfTag(uint8_t* descriptor, uint32_t location);

}  // namespace orv
