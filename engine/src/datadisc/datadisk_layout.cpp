// The data disc's block map and its structure blocks (ISO9660, Joliet, El Torito, UDF 1.02 and
// UDF 2.50). Node addresses stay absolute; UDF file entries get them made partition-relative.
#include "datadisc/datadisk_layout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "core/disc_bytes.h"
#include "filesystems/disc_locale.h"
#include "filesystems/iso9660_structures.h"
#include "drive/media_profiles.h"
#include "filesystems/udf_structures.h"

namespace orv {
namespace {

// Counts and addresses below are in units of this block size. Three bases occur: absolute disc
// addresses (in the nodes), blocks relative to the layout's base (H, isoL, catalog, firstFile),
// and blocks relative to a UDF partition. Most arithmetic here moves a value from one base to
// another, so check which one a variable uses before reusing it.
constexpr uint32_t kBlock = 2048;
// This is an absolute address and does not move with the session. Header block 257 holds the file
// set descriptor, so on a disc laid out from block 0 that descriptor is partition block 0.
constexpr uint32_t kUdf102PartitionStart = 257;

// Rounds up: 2048 bytes take one block, 2049 take two, and an empty file takes none.
uint32_t BlocksOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kBlock - 1) / kBlock); }
uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }
uint64_t FindDataSize(const DatadiskNode* n)
{
    return (static_cast<uint64_t>(n->findData.nFileSizeHigh) << 32) | n->findData.nFileSizeLow;
}
bool IsBootEntry(const DatadiskNode* n) { return (n->findData.dwFileAttributes & ORV_ATTR_BOOT_IMAGE) != 0; }
bool IsImported(const DatadiskNode* n) { return (n->findData.dwFileAttributes & ORV_ATTR_IMPORTED) != 0; }
// Only these files receive fresh extents. Boot entries point at the boot image instead, and
// imported files keep the address and size they already have.
bool IsPlacedFile(const DatadiskNode* n) { return !n->IsFolder() && !IsBootEntry(n) && !IsImported(n); }

// Short names of one sibling group, kept in cAlternateFileName.
void MakeGroupShortNames(DatadiskNode* first, const DiscLocale& locale)
{
    // Names are made for the whole group in one call, and results are matched back by position, so
    // both loops must walk the siblings in the same order.
    std::vector<ShortNameInput> in;
    for (DatadiskNode* n = first; n; n = n->next) in.push_back(ShortNameInput{n->Name(), n->IsFolder()});
    const std::vector<ShortNameResult> out = MakeSiblingShortNames(in.data(), in.size(), locale);
    size_t i = 0;
    for (DatadiskNode* n = first; n; n = n->next, ++i) {
        const std::wstring& s = out[i].shortName;
        // cAlternateFileName has room for 14 characters, so at most 13 are copied and the
        // terminator always fits.
        const size_t len = std::min<size_t>(s.size(), 13);
        std::wmemcpy(n->findData.cAlternateFileName, s.data(), len);
        n->findData.cAlternateFileName[len] = L'\0';
        n->shortNameCrc = out[i].checkValue;
    }
}

// Everything the sizes depend on; shared by the layouts and the size query.
struct Plan {
    Datadisk* disc = nullptr;
    DiscLocale locale;
    bool iso = false, joliet = false, udf102 = false, udf250 = false, isoBuilt = false, boot = false;
    IsoDirFlags isoFlags, jolFlags;
    // list is in breadth-first order and serves Joliet and UDF; sorted holds the same nodes in
    // ISO9660 order. isoNodes and isoDirs run parallel to sorted, while jolNodes, jolDirs and
    // udfNodes run parallel to list. An index from one order must not be used with the other.
    std::vector<DatadiskNode*> list, sorted;
    std::unordered_map<const DatadiskNode*, int32_t> listIndex, sortedIndex;
    std::vector<IsoListNode> isoNodes, jolNodes;
    IsoDirExtent isoRoot, jolRoot;
    std::vector<IsoDirExtent> isoDirs, jolDirs;
    // These hold folders only, in the order the folders appear in sorted or list, so their index
    // is a running folder count and not a node index.
    std::vector<IsoPathFolder> isoFolders, jolFolders;
    uint32_t isoDirBytes = 0, jolDirBytes = 0, isoPathBytes = 0, jolPathBytes = 0;
    std::vector<UdfTreeNode> udfNodes;
    // Points into udfNodes, which must therefore not be resized once BuildPlan has set the tree
    // up.
    UdfTree udfTree;
    uint32_t udfBlocks = 0;
    bool tooLarge = false;  // a file of 4 GiB or more while ISO9660/Joliet is built

    // Each path table is counted twice because ISO9660 keeps a little-endian and a big-endian
    // copy. Directory bytes are divided without rounding, so they have to be whole blocks already.
    uint32_t IsoTablesAndDirs() const
    {
        uint32_t blocks = 0;
        if (isoBuilt) blocks += 2 * BlocksOf(isoPathBytes) + isoDirBytes / kBlock;
        if (joliet) blocks += 2 * BlocksOf(jolPathBytes) + jolDirBytes / kBlock;
        return blocks;
    }
    // One block for the boot catalog, then the image. A 5000-byte image gives 1 + 3 = 4 blocks.
    uint32_t BootBlocks() const { return boot ? 1 + BlocksOf(disc->bootImage->size) : 0; }
};

// Leaves extent and size unset, because file addresses are not known yet; FillIsoExtents supplies
// them after placement.
IsoListNode ListNode(const DatadiskNode* n, bool joliet, int32_t parent, const DiscLocale& locale)
{
    IsoListNode out;
    out.name = joliet ? std::wstring_view(n->Name()) : std::wstring_view(n->findData.cAlternateFileName);
    out.folder = n->IsFolder();
    out.parent = parent;
    out.date = IsoDateFromFileTime(n->findData.ftLastWriteTime, locale);
    return out;
}

// Works in a fixed order: FlattenTree sets depths and short names, SortIsoOrder needs both and
// assigns directory numbers, and the size calculations need the finished orders. No addresses are
// assigned here, so the layouts and the size query can share the result.
uint32_t BuildPlan(Datadisk* disc, Plan& p)
{
    p.disc = disc;
    p.locale = DiscLocale::FromSystem();
    const uint32_t bits = disc->fileSystemBits;
    p.iso = (bits & ORV_FSBIT_ISO9660) != 0;
    p.joliet = (bits & ORV_FSBIT_JOLIET) != 0;
    p.udf250 = (bits & ORV_FSBIT_UDF250) != 0;
    // UDF 2.50 wins when both UDF bits are set, so at most one UDF revision is planned.
    p.udf102 = !p.udf250 && (bits & ORV_FSBIT_UDF102) != 0;
    // Joliet alone still brings in the ISO9660 structures, since its supplementary descriptor
    // accompanies a primary one.
    p.isoBuilt = p.iso || p.joliet;
    p.boot = disc->bootImage != nullptr && disc->bootImage->data != nullptr;
    p.isoFlags = IsoDirFlags{false, disc->isoVersionSuffix != FALSE};
    p.jolFlags = IsoDirFlags{true, disc->isoVersionSuffix != FALSE};

    p.list = FlattenTree(disc);
    // The list is empty when the tree has no root, but also when FlattenTree rejects the nesting
    // depth.
    if (p.list.empty()) return ORV_ERR_NOT_FOUND;
    for (size_t i = 0; i < p.list.size(); ++i) {
        DatadiskNode* n = p.list[i];
        p.listIndex[n] = static_cast<int32_t>(i);
        // A boot entry takes the size of the boot image rather than that of its own find data.
        // Imported files keep the size they came with.
        if (!n->IsFolder() && !IsImported(n)) n->size = IsBootEntry(n) && p.boot ? disc->bootImage->size : FindDataSize(n);
        // Only noted here. Planning continues to the end so that DatadiskSizeBlocks can still use
        // the complete plan when the final return reports the large file.
        if (p.isoBuilt && !n->IsFolder() && (n->size >> 32) != 0) p.tooLarge = true;
    }

    if (p.isoBuilt) {
        p.sorted = p.list;
        SortIsoOrder(p.sorted);
        for (size_t i = 0; i < p.sorted.size(); ++i) p.sortedIndex[p.sorted[i]] = static_cast<int32_t>(i);
        p.isoNodes.reserve(p.sorted.size());
        for (const DatadiskNode* n : p.sorted) {
            const int32_t parent = n->parent ? p.sortedIndex[n->parent] : -1;
            p.isoNodes.push_back(ListNode(n, false, parent, p.locale));
            if (n->IsFolder()) {
                // Directory numbers start at 2 and follow the sorted order, so number minus 2 is
                // the parent's index in isoFolders: folder number 5 is entry 3. A top-level folder
                // gets -1.
                const int32_t pf = n->parent ? static_cast<int32_t>(n->parent->directoryNumber) - 2 : -1;
                p.isoFolders.push_back(IsoPathFolder{n->findData.cAlternateFileName, 0, pf});
            }
        }
        p.isoDirBytes = AssignDirectoryExtents(p.isoNodes.data(), p.isoNodes.size(), p.isoFlags, p.locale,
                                               &p.isoRoot, &p.isoDirs);
        p.isoPathBytes = PathTableSize(p.isoFolders.data(), p.isoFolders.size(), false, p.locale);
        // Zero bytes counts as failure, since even an empty disc root needs a directory.
        if (p.isoDirBytes == 0) return ORV_ERR_INVALID_PARAMETER;
    }
    if (p.joliet) {
        std::unordered_map<const DatadiskNode*, int32_t> folderIndex;
        p.jolNodes.reserve(p.list.size());
        for (const DatadiskNode* n : p.list) {
            const int32_t parent = n->parent ? p.listIndex[n->parent] : -1;
            p.jolNodes.push_back(ListNode(n, true, parent, p.locale));
            if (n->IsFolder()) {
                // Joliet does not use directoryNumber, which follows the ISO9660 order. The
                // breadth-first list has put the parent into folderIndex before its children look
                // it up.
                const int32_t pf = n->parent ? folderIndex[n->parent] : -1;
                folderIndex[n] = static_cast<int32_t>(p.jolFolders.size());
                p.jolFolders.push_back(IsoPathFolder{n->Name(), 0, pf});
            }
        }
        p.jolDirBytes = AssignDirectoryExtents(p.jolNodes.data(), p.jolNodes.size(), p.jolFlags, p.locale,
                                               &p.jolRoot, &p.jolDirs);
        p.jolPathBytes = PathTableSize(p.jolFolders.data(), p.jolFolders.size(), true, p.locale);
        if (p.jolDirBytes == 0) return ORV_ERR_INVALID_PARAMETER;
    }
    if (p.udf102 || p.udf250) {
        p.udfNodes.resize(p.list.size());
        for (size_t i = 0; i < p.list.size(); ++i) {
            const DatadiskNode* n = p.list[i];
            UdfTreeNode& u = p.udfNodes[i];
            u.name = n->Name();
            u.folder = n->IsFolder();
            u.hidden = (n->findData.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
            u.lastWrite = n->findData.ftLastWriteTime;
            // First children and next siblings lie further on in the list, so listIndex has to be
            // completely filled before these links are made. -1 means no link.
            u.firstChild = n->firstChild ? p.listIndex[n->firstChild] : -1;
            u.nextSibling = n->next ? p.listIndex[n->next] : -1;
        }
        p.udfTree.nodes = p.udfNodes.data();
        p.udfTree.count = p.udfNodes.size();
        // disc->root is the first entry of the top level, not a node for the root directory
        // itself, hence it becomes the root's first child.
        p.udfTree.rootFirstChild = p.listIndex[disc->root];
        p.udfBlocks = UdfAreaBlocks(p.udfTree);
        if (p.udfBlocks == 0) return ORV_ERR_INVALID_PARAMETER;
    }
    return p.tooLarge ? ORV_ERR_FILE_TOO_LARGE : ORV_OK;
}

// Gives the boot entry and the files their absolute addresses; returns the next free address.
uint32_t PlaceFiles(Plan& p, uint32_t bootImageAddress, uint32_t firstFile)
{
    for (DatadiskNode* n : p.list)
        if (IsBootEntry(n) && !n->IsFolder()) n->extentAddress = bootImageAddress;
    return AssignFileExtents(p.list, firstFile);
}

// Folders' directory extents (absolute) into the nodes, and files' extents into the ISO lists.
void FillIsoExtents(Plan& p, uint32_t isoDirAbs, uint32_t jolDirAbs)
{
    // Run this after PlaceFiles, because it copies the files' final addresses. The two start
    // arguments point at the first directory block, behind both path table copies.
    if (p.isoBuilt) {
        for (size_t i = 0; i < p.sorted.size(); ++i) {
            DatadiskNode* n = p.sorted[i];
            if (n->IsFolder()) {
                n->extentAddress = isoDirAbs + p.isoDirs[i].extent;
                // A folder node reports the bytes used in its ISO9660 directory; the Joliet
                // counterpart goes into the second extent fields.
                n->size = p.isoDirs[i].usedBytes;
            } else {
                p.isoNodes[i].extent = n->extentAddress;
                p.isoNodes[i].size = n->size;
            }
        }
        size_t f = 0;
        // isoFolders was filled by walking sorted, so a second walk that counts only folders meets
        // the entries in the same order.
        for (size_t i = 0; i < p.sorted.size(); ++i)
            if (p.sorted[i]->IsFolder()) p.isoFolders[f++].extent = p.sorted[i]->extentAddress;
    }
    if (p.joliet) {
        size_t f = 0;
        for (size_t i = 0; i < p.list.size(); ++i) {
            DatadiskNode* n = p.list[i];
            if (n->IsFolder()) {
                // For folders the second extent fields describe the Joliet directory, whereas for
                // files they describe the part behind a layer jump. FillUdfExtents skips folders
                // and so never mistakes one for the other.
                n->secondExtentAddress = jolDirAbs + p.jolDirs[i].extent;
                n->secondSize = p.jolDirs[i].usedBytes;
                p.jolFolders[f++].extent = n->secondExtentAddress;
            } else {
                p.jolNodes[i].extent = n->extentAddress;
                p.jolNodes[i].size = n->size;
            }
        }
    }
}

// File extents of the UDF tree: partition blocks.
void FillUdfExtents(Plan& p, uint32_t partitionStart)
{
    for (size_t i = 0; i < p.list.size(); ++i) {
        const DatadiskNode* n = p.list[i];
        UdfTreeNode& u = p.udfNodes[i];
        if (n->IsFolder()) continue;
        u.size = n->size;
        const bool split = n->secondSize != 0;
        // With the partition at 257, absolute block 700 becomes 443. An address below the
        // partition start gives 0 instead of wrapping around.
        u.extent = n->extentAddress >= partitionStart ? n->extentAddress - partitionStart : 0;
        // u.size stays the length of the whole file; secondSize says how many of those bytes lie
        // in the second extent.
        u.secondSize = split ? n->secondSize : 0;
        u.secondExtent = split && n->secondExtentAddress >= partitionStart ? n->secondExtentAddress - partitionStart : 0;
    }
}

struct Times {
    IsoDate iso{};
    UdfTimestamp udf{};
    FILETIME fileTime{};
};
// Reads the clock once and converts that one reading, so descriptors of different file systems
// carry the same moment.
Times TakeNow(const DiscLocale& locale)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    Times t;
    t.iso = IsoDateFromLocalTime(local, locale);
    t.udf = UdfTimestampFromLocalTime(local, locale);
    SystemTimeToFileTime(&local, &t.fileTime);
    return t;
}

// ISO9660 PVD, boot record, Joliet SVD and terminator from block 16; returns the next block.
uint32_t WriteIsoDescriptors(DatadiskLayout* L, Plan& p, const Times& now, uint32_t volumeSpace, uint32_t isoL,
                             uint32_t jolL, uint32_t catalogAbs)
{
    // Blocks are handed out in sequence: with ISO9660, boot and Joliet they are 16, 17, 18 and 19,
    // and 20 is returned. The UDF recognition sequence is written at the returned block. With UDF
    // alone nothing is written and 16 comes back.
    uint32_t k = 16;
    IsoVolumeValues v;
    v.volumeSpaceSize = volumeSpace;
    v.label = p.disc->volumeLabel;
    v.now = now.iso;
    if (p.isoBuilt) {
        v.pathTableL = isoL;
        v.pathTableSize = p.isoPathBytes;
        v.rootUsedBytes = p.isoRoot.usedBytes;
        WriteIsoPvd(L->HeaderBlock(k++), v, p.locale);
    }
    // El Torito expects its boot record in block 17, which holds because the primary descriptor
    // has just taken 16. Do not move the Joliet descriptor ahead of it.
    if (p.boot) WriteBootRecord(L->HeaderBlock(k++), catalogAbs);
    if (p.joliet) {
        // The same value set is reused, so these three fields must be replaced before the Joliet
        // descriptor is written; label, date and volume size are shared.
        v.pathTableL = jolL;
        v.pathTableSize = p.jolPathBytes;
        v.rootUsedBytes = p.jolRoot.usedBytes;
        WriteJolietSvd(L->HeaderBlock(k++), v, p.locale);
    }
    if (p.isoBuilt) WriteVdTerminator(L->HeaderBlock(k++));
    return k;
}

// Path tables and directories of ISO9660 (at isoRel) and Joliet (at jolRel) into buf, whose
// block 0 is relative block bufRel.
void WriteIsoArea(uint8_t* buf, uint32_t bufRel, Plan& p, uint32_t base, uint32_t isoRel, uint32_t jolRel,
                  const Times& now, bool useFileTimes)
{
    // Turns a relative block into a buffer position. The address written on the disc is base +
    // rel, so the buffer need not begin at the layout's first block.
    auto at = [&](uint32_t rel) { return buf + static_cast<size_t>(rel - bufRel) * kBlock; };
    if (p.isoBuilt) {
        const uint32_t tb = BlocksOf(p.isoPathBytes);
        // The directories follow the two path table copies. FillIsoExtents must have been given
        // the same start, or path tables and directories would disagree.
        const uint32_t dir = isoRel + 2 * tb;
        WritePathTables(at(isoRel), at(isoRel + tb), base + dir, p.isoFolders.data(), p.isoFolders.size(), false,
                        p.locale);
        WriteDirectories(at(dir), base + dir, p.isoNodes.data(), p.isoNodes.size(), p.isoRoot, p.isoDirs, now.iso,
                         useFileTimes, p.isoFlags, p.locale);
    }
    if (p.joliet) {
        const uint32_t tb = BlocksOf(p.jolPathBytes);
        const uint32_t dir = jolRel + 2 * tb;
        WritePathTables(at(jolRel), at(jolRel + tb), base + dir, p.jolFolders.data(), p.jolFolders.size(), true,
                        p.locale);
        WriteDirectories(at(dir), base + dir, p.jolNodes.data(), p.jolNodes.size(), p.jolRoot, p.jolDirs, now.iso,
                         useFileTimes, p.jolFlags, p.locale);
    }
}

UdfVolumeValues VolumeValues(Plan& p, const Times& now, UdfRevision revision)
{
    UdfVolumeValues v;
    v.revision = revision;
    v.label = p.disc->volumeLabel;
    v.now = now.udf;
    v.nowFileTime = now.fileTime;
    return v;
}

uint32_t FailLayout(Datadisk* disc, DatadiskLayout* layout, uint32_t code)
{
    // Drops the partly built buffers and the node list, so a failed layout does not leave
    // usable-looking contents behind.
    layout->header.clear();
    layout->header.shrink_to_fit();
    layout->structures.clear();
    layout->structures.shrink_to_fit();
    layout->nodes.clear();
    return Fail(disc, code);
}

// Reads the old blocks of the header area that are not rebuilt (overwritable media).
uint32_t ReadBackHeader(DatadiskLayout* L, BlockSource* source, uint32_t blocks)
{
    // The header buffer must already hold at least this many blocks, and the read has to come
    // before the new descriptors, which overwrite their own blocks in it.
    if (!source) return ORV_ERR_INVALID_PARAMETER;
    return source->ReadBlocks(0, blocks, L->header.data());
}

}  // namespace

// ---- Node lists ---------------------------------------------------------------------------------

std::vector<DatadiskNode*> FlattenTree(Datadisk* disc)
{
    std::vector<DatadiskNode*> list;
    if (!disc || !disc->root) return list;
    const DiscLocale locale = DiscLocale::FromSystem();
    // Sibling groups breadth first: every level in the order of its parents, each group in
    // sibling order; that is the level order of a depth-first walk per depth.
    MakeGroupShortNames(disc->root, locale);
    for (DatadiskNode* n = disc->root; n; n = n->next) {
        // The root directory itself is level 1, though it has no node.
        n->depth = 2;
        list.push_back(n);
    }
    // The list grows while it is walked. Indexing is needed here, as push_back may reallocate and
    // would invalidate iterators.
    for (size_t i = 0; i < list.size(); ++i) {
        DatadiskNode* folder = list[i];
        if (!folder->IsFolder() || !folder->firstChild) continue;
        // Depth is a 16-bit field. Refusing children of a folder this deep keeps the +1 below from
        // wrapping; the empty result makes BuildPlan fail.
        if (folder->depth >= 65534) return {};
        MakeGroupShortNames(folder->firstChild, locale);
        for (DatadiskNode* c = folder->firstChild; c; c = c->next) {
            c->depth = static_cast<uint16_t>(folder->depth + 1);
            list.push_back(c);
        }
    }
    return list;
}

// Expects FlattenTree's output, where nodes of one depth are contiguous and short names are set.
// Each depth is sorted and then numbered before the next, so the comparison always sees final
// parent numbers. If A is 2 and B is 3, the subfolders of A come before those of B and get numbers
// from 4 on.
void SortIsoOrder(std::vector<DatadiskNode*>& list)
{
    // The ISO9660 path table gives number 1 to the root directory.
    uint32_t number = 2;
    for (size_t runStart = 0; runStart < list.size();) {
        size_t runEnd = runStart;
        while (runEnd < list.size() && list[runEnd]->depth == list[runStart]->depth) ++runEnd;
        std::stable_sort(list.begin() + runStart, list.begin() + runEnd,
                         [](const DatadiskNode* a, const DatadiskNode* b) {
                             if (a->parent && b->parent && a->parent->directoryNumber != b->parent->directoryNumber)
                                 return a->parent->directoryNumber < b->parent->directoryNumber;
                             return std::wcscmp(a->findData.cAlternateFileName, b->findData.cAlternateFileName) < 0;
                         });
        for (size_t i = runStart; i < runEnd; ++i)
            if (list[i]->IsFolder()) list[i]->directoryNumber = static_cast<uint16_t>(number++);
        runStart = runEnd;
    }
}

// Places files back to back in list order. From block 300, a 5000-byte file takes 300 to 302 and
// the next one starts at 303. An empty file takes no block and shares its address with the file
// after it. Second extents left by an earlier layer jump are cleared.
uint32_t AssignFileExtents(const std::vector<DatadiskNode*>& list, uint32_t first)
{
    uint64_t next = first;
    for (DatadiskNode* n : list) {
        if (!IsPlacedFile(n)) continue;
        n->size = FindDataSize(n);
        n->extentAddress = static_cast<uint32_t>(next);
        n->secondExtentAddress = 0;
        n->secondSize = 0;
        next += BlocksOf(n->size);
    }
    // Counting runs in 64 bits, so an oversized total is capped here instead of wrapping to a
    // small address.
    return static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFu));
}

// Uses n->size as it stands, so BuildPlan must have set it. At most one file is split; later files
// simply continue on layer 1.
bool AssignFileExtentsAroundJump(const std::vector<DatadiskNode*>& list, uint32_t first, uint32_t jumpAddress,
                                 uint32_t layer1Address, uint32_t lastLba)
{
    uint64_t next = first;
    bool jumped = false;
    for (DatadiskNode* n : list) {
        if (!IsPlacedFile(n)) continue;
        const uint64_t blocks = BlocksOf(n->size);
        n->extentAddress = static_cast<uint32_t>(next);
        n->secondExtentAddress = 0;
        n->secondSize = 0;
        // A file that ends exactly at jumpAddress still fits in front of the jump, because the sum
        // is the first block behind the file.
        if (!jumped && next + blocks > jumpAddress) {
            jumped = true;
            if (next >= jumpAddress) {
                // Starts at or behind the jump: the whole file goes to layer 1.
                n->extentAddress = layer1Address;
                next = static_cast<uint64_t>(layer1Address) + blocks;
            } else {
                // Example: a 20480-byte file at 1000 with the jump at 1004 keeps 4 blocks, or 8192
                // bytes, in front. The other 12288 bytes start at layer1Address and the next file
                // follows 6 blocks later.
                const uint64_t firstBytes = static_cast<uint64_t>(jumpAddress - next) * kBlock;
                n->secondExtentAddress = layer1Address;
                n->secondSize = n->size - firstBytes;
                next = static_cast<uint64_t>(layer1Address) + BlocksOf(n->secondSize);
            }
            continue;
        }
        next += blocks;
    }
    // next is one past the last block used, hence the + 1.
    return next <= static_cast<uint64_t>(lastLba) + 1;
}

// Rebuilds the tag from what the descriptor already holds: its identifier at 0, descriptor version
// at 2 and CRC length at 10. A version of 3 or more selects the 2.50 form. Also needed after
// patching a descriptor's body, since the tag carries a CRC over it.
void RelocateUdfTag(uint8_t* d, uint32_t location)
{
    using namespace discbytes;
    const uint16_t id = GetLe16(d, 0);
    const UdfRevision rev = GetLe16(d, 2) >= 3 ? UdfRevision::v250 : UdfRevision::v102;
    MakeUdfTag(d, id, rev, GetLe16(d, 10), location);
}

// ---- ISO9660 / Joliet / UDF 1.02 ----------------------------------------------------------------

uint32_t LayoutDatadisk(Datadisk* disc, DatadiskLayout* L, uint16_t profile, bool useFileTimes, BlockSource* source)
{
    try {
        Plan p;
        uint32_t rc = BuildPlan(disc, p);
        if (rc != ORV_OK) return FailLayout(disc, L, rc);
        const bool udf = p.udf102;

        // Size of the fixed front part. UDF alone ends with the terminator in block 258; without
        // UDF the descriptors end at 19 or earlier, or at 20 or earlier with boot.
        const uint32_t H = udf ? (p.isoBuilt ? 272 : 259) : (p.boot ? 20 : 19);
        const uint32_t S = disc->importedNextWritable == 0xFFFFFFFFu ? 0 : disc->importedNextWritable;
        const bool row = IsOverwritableProfile(profile) && S != 0;
        // When an overwritable disc already has data, the header is rewritten at block 0 and only
        // the rest is appended. The base is shifted so that relative block H falls on S: with S =
        // 1000 and H = 272 it is 728, and 728 + 272 = 1000.
        const uint32_t base = row ? S - H : S;

        // From here rel runs through the areas in disc order: ISO9660, Joliet, UDF, boot catalog
        // and image, files. The writers further down rely on these same offsets.
        uint32_t rel = H;
        const uint32_t isoL = rel;
        if (p.isoBuilt) rel += 2 * BlocksOf(p.isoPathBytes) + p.isoDirBytes / kBlock;
        const uint32_t jolL = rel;
        if (p.joliet) rel += 2 * BlocksOf(p.jolPathBytes) + p.jolDirBytes / kBlock;
        const uint32_t udfArea = rel;
        if (udf) rel += p.udfBlocks;
        const uint32_t catalog = p.boot ? rel : 0;
        rel += p.BootBlocks();
        const uint32_t firstFile = rel;

        const uint32_t next = PlaceFiles(p, base + catalog + 1, base + firstFile);
        uint32_t end = next - base;
        uint32_t endRunOut = end;
        // On CD the run-out brings the end to at least 300: 100 becomes 300, and 200 becomes 350.
        if (IsCdProfile(profile)) endRunOut = end >= 150 ? end + 150 : 300;
        // Taken before the extra UDF block is added below, so the partition ends with the last
        // file block.
        const uint32_t partitionLength = next - kUdf102PartitionStart;
        if (udf) {
            ++end;
            ++endRunOut;
        }
        FillIsoExtents(p, base + isoL + 2 * BlocksOf(p.isoPathBytes), base + jolL + 2 * BlocksOf(p.jolPathBytes));
        if (udf) FillUdfExtents(p, kUdf102PartitionStart);

        L->disc = disc;
        L->heap = disc->heap;
        L->fileSystemBits = disc->fileSystemBits;
        L->headerBlocks = H;
        L->header.assign(static_cast<size_t>(RoundUp(H, 16)) * kBlock, 0);
        // Covers everything from the header to the files except the boot image, whose data is not
        // put in this buffer. The catalog block is included.
        L->structureBlocks = firstFile - H - (p.boot ? BlocksOf(disc->bootImage->size) : 0);
        L->structures.assign(static_cast<size_t>(L->structureBlocks) * kBlock, 0);
        // The header buffer is rounded up to a multiple of 16. With H = 259 it holds 272 blocks,
        // and the last 13 must keep their old disc contents. H = 272 leaves no remainder, so
        // nothing has to be read.
        if (row && H % 16 != 0) {
            rc = ReadBackHeader(L, source, RoundUp(H, 16));
            if (rc != ORV_OK) return FailLayout(disc, L, rc);
        }

        const Times now = TakeNow(p.locale);
        uint32_t k = WriteIsoDescriptors(L, p, now, base + endRunOut, base + isoL, base + jolL, base + catalog);
        if (udf) {
            const uint32_t hb = row ? 0 : base;  // where the header's own blocks lie
            const UdfVolumeValues v = VolumeValues(p, now, UdfRevision::v102);
            WriteUdfVrs(L->HeaderBlock(k), UdfRevision::v102);
            UdfSequenceValues s;
            s.partitionStart = kUdf102PartitionStart;
            s.partitionLength = partitionLength;
            // The file set descriptor lies in header block 257, at absolute hb + 257. Subtracting
            // the partition start of 257 leaves hb.
            s.fileSetBlock = hb;
            s.integrityLocation = hb + 64;
            WriteUdfVolumeDescriptorSequence(L->HeaderBlock(32), hb + 32, v, s);
            WriteUdfVolumeDescriptorSequence(L->HeaderBlock(48), hb + 48, v, s);
            const UdfCounts counts = CountFilesAndFolders(p.udfTree);
            WriteUdfLvid(L->HeaderBlock(64), hb + 64, v,
                         UdfIntegrityValues{partitionLength, 0, counts.files, counts.directories});
            WriteUdfTd(L->HeaderBlock(65), hb + 65, UdfRevision::v102);
            // The anchor names both descriptor sequences, so its two addresses must match the ones
            // written at 32 and 48.
            WriteUdfAvdp(L->HeaderBlock(256), hb + 256, UdfRevision::v102, hb + 32, hb + 48);
            const uint32_t root = base + udfArea - kUdf102PartitionStart;
            // Descriptors inside the partition carry partition-relative tag locations, hence hb
            // and hb + 1 here, while the anchor above uses an absolute one.
            WriteUdfFsd(L->HeaderBlock(257), hb, v, root);
            WriteUdfTd(L->HeaderBlock(258), hb + 1, UdfRevision::v102);

            UdfAreaValues a;
            a.revision = UdfRevision::v102;
            a.rootLocation = root;
            a.now = now.udf;
            a.locale = p.locale;
            // The file positions were computed from udfBlocks, so an area of any other length
            // would not fit the layout and is rejected.
            if (WriteUdfArea(L->StructureBlock(udfArea - H), p.udfBlocks, p.udfTree, a) != p.udfBlocks)
                return FailLayout(disc, L, ORV_ERR_INVALID_PARAMETER);
        }
        WriteIsoArea(L->structures.data(), H, p, base, isoL, jolL, now, useFileTimes);
        if (p.boot) {
            const BootImageInfo* b = disc->bootImage;
            WriteBootCatalog(L->StructureBlock(catalog - H), base + catalog + 1, b->emulation, b->loadSegment,
                             b->sectorCount);
        }

        // Empties p.list, so this must stay behind the last step that walks it.
        L->nodes = std::move(p.list);
        L->start = S;
        L->base = base;
        L->rowArea = row;
        // end was counted from base, which lies H blocks before S in the overwritable case.
        // Subtracting H makes it count from S in both cases.
        L->end = row ? end - H : end;
        L->endWithRunOut = row ? endRunOut - H : endRunOut;
        L->udfAreaStart = udf ? udfArea : 0;
        L->udfAreaBlocks = udf ? p.udfBlocks : 0;
        L->firstFileBlock = firstFile;
        L->bootCatalogBlock = catalog;
        L->profile = profile;
        return ORV_OK;
    } catch (const std::bad_alloc&) {
        return FailLayout(disc, L, ORV_ERR_OUT_OF_MEMORY);
    }
}

// ---- UDF 2.50 -----------------------------------------------------------------------------------

uint32_t LayoutDatadiskUdf250(Datadisk* disc, DatadiskLayout* L, uint16_t profile, bool useFileTimes,
                              BlockSource* source)
{
    try {
        Plan p;
        uint32_t rc = BuildPlan(disc, p);
        if (rc != ORV_OK) return FailLayout(disc, L, rc);

        const uint32_t isoArea = p.isoBuilt ? p.IsoTablesAndDirs() : 0;
        // Partition start, a multiple of 32 behind the ISO9660/Joliet area. An area of 40 blocks
        // gives 297, rounded up to 320.
        const uint32_t e = p.isoBuilt ? RoundUp(257 + isoArea, 32) : 288;
        const uint32_t H = p.isoBuilt ? 257 : 288;
        // The UDF area plus the file set descriptor and its terminator, rounded up to 32: 30
        // blocks give 32, and 31 give 64.
        const uint32_t M = (p.udfBlocks + 33) / 32 * 32;
        const uint32_t S = disc->importedNextWritable == 0xFFFFFFFFu ? 0 : disc->importedNextWritable;
        const bool row = IsOverwritableProfile(profile) && S != 0;
        const uint32_t B = row ? S - (p.isoBuilt ? 256 : 288) : S;
        // In the overwritable case the ISO9660/Joliet area lies at S onwards, not at B + 257.
        const uint32_t isoBase = row ? S - 257 : B;

        const uint32_t isoL = 257;
        const uint32_t jolL = isoL + (p.isoBuilt ? 2 * BlocksOf(p.isoPathBytes) + p.isoDirBytes / kBlock : 0);
        // The partition begins with 32 blocks for the metadata file entry, followed by the
        // metadata itself, so the catalog comes after both.
        const uint32_t catalog = e + 32 + M;
        const uint32_t firstFile = catalog + p.BootBlocks();
        const uint32_t next = PlaceFiles(p, B + catalog + 1, B + firstFile);
        // Files end at next; the metadata mirror starts at the following multiple of 16. The gap
        // is kept as padBlocks.
        const uint32_t m = RoundUp(next - B, 16);
        const uint32_t end = m + M + 320;
        FillIsoExtents(p, isoBase + isoL + 2 * BlocksOf(p.isoPathBytes), isoBase + jolL + 2 * BlocksOf(p.jolPathBytes));
        FillUdfExtents(p, e);

        L->disc = disc;
        L->heap = disc->heap;
        L->fileSystemBits = disc->fileSystemBits;
        L->headerBlocks = H;
        L->isoAreaBlocks = p.isoBuilt ? e - 257 : 0;
        // With ISO9660 the buffer reaches beyond H, because the path tables and directories from
        // block 257 are built in it too.
        L->header.assign(static_cast<size_t>(p.isoBuilt ? RoundUp(e, 16) : 288) * kBlock, 0);
        // Does not count the boot catalog, although the buffer below reserves one more block for
        // it.
        L->structureBlocks = M + 32;
        L->structures.assign(static_cast<size_t>(M + 32 + (p.boot ? 1 : 0)) * kBlock, 0);
        if (row) {
            rc = ReadBackHeader(L, source, p.isoBuilt ? 257 : 288);
            if (rc != ORV_OK) return FailLayout(disc, L, rc);
        }

        const Times now = TakeNow(p.locale);
        const uint32_t k =
            WriteIsoDescriptors(L, p, now, B + m, isoBase + isoL, isoBase + jolL, B + catalog);
        const UdfVolumeValues v = VolumeValues(p, now, UdfRevision::v250);
        WriteUdfVrs(L->HeaderBlock(k), UdfRevision::v250);
        const uint32_t hb = row ? 0 : B;
        UdfSequenceValues s;
        s.partitionStart = e;
        // The partition runs from absolute block e through the mirror's entry zone and its M data
        // blocks, that is up to B + m + M + 32.
        s.partitionLength = B + m + M + 32 - e;
        s.fileSetBlock = 0;
        s.integrityLocation = hb + 64;
        // Both locations are relative to the partition at e: the main entry at B is absolute B +
        // e, and the mirror entry is absolute B + m.
        s.metadata = UdfMetadataMap{B, B + m - e};
        WriteUdfVolumeDescriptorSequence(L->HeaderBlock(32), hb + 32, v, s);
        const UdfCounts counts = CountFilesAndFolders(p.udfTree);
        WriteUdfLvid(L->HeaderBlock(64), hb + 64, v,
                     UdfIntegrityValues{s.partitionLength, M, counts.files, counts.directories});
        WriteUdfTd(L->HeaderBlock(65), hb + 65, UdfRevision::v250);
        // Only the main sequence is built into the header here. The second address lies behind the
        // mirror and matches reserveAt, seen from B.
        WriteUdfAvdp(L->HeaderBlock(256), hb + 256, UdfRevision::v250, hb + 32, B + m + M + 96);

        // Metadata zone and partition.
        WriteUdfMetadataFileEntry(L->StructureBlock(0), B, kUdfFileTypeMetadata, B + 32, M, now.udf);
        // Addresses from here on count within the metadata partition: file set descriptor 0,
        // terminator 1, root 2. Structure block 32 is metadata block 0, which is why the UDF area
        // starts at 34.
        WriteUdfFsd(L->StructureBlock(32), 0, v, 2);
        WriteUdfTd(L->StructureBlock(33), 1, UdfRevision::v250);
        UdfUniqueIdCounter ids(17);
        UdfAreaValues a;
        a.revision = UdfRevision::v250;
        a.rootLocation = 2;
        a.now = now.udf;
        a.locale = p.locale;
        a.uniqueIds = &ids;
        if (WriteUdfArea(L->StructureBlock(34), M - 2, p.udfTree, a) != p.udfBlocks)
            return FailLayout(disc, L, ORV_ERR_INVALID_PARAMETER);
        // Every identifier descriptor took one ID; the integrity descriptor names the next.
        L->nextUniqueId = ids.Next();
        // The descriptor was written before the IDs were handed out, so its unique ID field is
        // patched now and the tag rebuilt to match the changed body.
        discbytes::PutLe64(L->HeaderBlock(64), 40, L->nextUniqueId);
        RelocateUdfTag(L->HeaderBlock(64), hb + 64);

        if (p.isoBuilt) WriteIsoArea(L->HeaderBlock(257), 257, p, isoBase, isoL, jolL, now, useFileTimes);
        if (p.boot) {
            const BootImageInfo* b = disc->bootImage;
            WriteBootCatalog(L->StructureBlock(M + 32), B + catalog + 1, b->emulation, b->loadSegment,
                             b->sectorCount);
        }

        // Equals the distance from B to S, so subtracting it makes the end count from S.
        const uint32_t rowBlocks = row ? (p.isoBuilt ? 256 : 288) : 0;
        L->nodes = std::move(p.list);
        L->start = S;
        L->base = B;
        L->rowArea = row;
        L->end = end - rowBlocks;
        L->endWithRunOut = end - rowBlocks;
        L->udfAreaStart = e + 32 + 2;
        L->udfAreaBlocks = p.udfBlocks;
        L->metadataBlocks = M;
        L->metadataStart = e + 32;
        // Start of the mirror's data, 32 blocks behind its file entry at m.
        L->mirrorStart = m + 32;
        L->reserveAt = m + M + 96;
        L->padBlocks = m - (next - B);
        L->firstFileBlock = firstFile;
        L->bootCatalogBlock = p.boot ? catalog : 0;
        L->profile = profile;
        return ORV_OK;
    } catch (const std::bad_alloc&) {
        return FailLayout(disc, L, ORV_ERR_OUT_OF_MEMORY);
    }
}

// ---- Layer jump ---------------------------------------------------------------------------------

bool RelayoutForLayerJump(DatadiskLayout* L, const LayerJumpRecord& jump)
{
    if (!L || !L->disc || !jump.layerJump || (L->fileSystemBits & ORV_FSBIT_UDF250) != 0) return false;
    if ((L->fileSystemBits & ORV_FSBIT_UDF102) == 0) return false;
    try {
        Plan p;
        if (BuildPlan(L->disc, p) != ORV_OK) return false;
        // The same first file address as in LayoutDatadisk, since the structures in front of the
        // files keep their place.
        const uint32_t first = L->base + L->firstFileBlock;
        if (!AssignFileExtentsAroundJump(p.list, first, jump.jumpAddress, jump.layer1Address, jump.lastLba))
            return false;
        for (DatadiskNode* n : p.list)
            if (IsBootEntry(n) && !n->IsFolder()) n->extentAddress = L->base + L->bootCatalogBlock + 1;
        FillUdfExtents(p, kUdf102PartitionStart);
        const Times now = TakeNow(p.locale);
        UdfAreaValues a;
        a.revision = UdfRevision::v102;
        a.rootLocation = L->base + L->udfAreaStart - kUdf102PartitionStart;
        a.now = now.udf;
        a.locale = p.locale;
        // The new area has to fill exactly the blocks reserved for it, as the file addresses
        // behind it depend on that size.
        if (WriteUdfArea(L->StructureBlock(L->udfAreaStart - L->headerBlocks), p.udfBlocks, p.udfTree, a) !=
            p.udfBlocks)
            return false;
        const uint32_t hb = L->rowArea ? 0 : L->base;
        const UdfVolumeValues v = VolumeValues(p, now, UdfRevision::v102);
        UdfSequenceValues s;
        s.partitionStart = kUdf102PartitionStart;
        s.partitionLength = jump.lastLba - kUdf102PartitionStart;
        s.fileSetBlock = hb;
        s.integrityLocation = hb + 64;
        WriteUdfVolumeDescriptorSequence(L->HeaderBlock(32), hb + 32, v, s);
        WriteUdfVolumeDescriptorSequence(L->HeaderBlock(48), hb + 48, v, s);
        const UdfCounts counts = CountFilesAndFolders(p.udfTree);
        WriteUdfLvid(L->HeaderBlock(64), hb + 64, v,
                     UdfIntegrityValues{s.partitionLength, 0, counts.files, counts.directories});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- Size ---------------------------------------------------------------------------------------

uint64_t DatadiskSizeBlocks(Datadisk* disc, bool cdRunOut, uint32_t* error)
{
    *error = ORV_OK;
    ClearNodeLayouts(disc->root);
    if (!disc->root) {
        *error = ORV_ERR_NOT_FOUND;
        return 0;
    }
    try {
        Plan p;
        const uint32_t rc = BuildPlan(disc, p);
        // The root is known to exist here, so not-found can only mean that the tree is nested too
        // deeply; it is reported as an invalid parameter.
        if (rc == ORV_ERR_NOT_FOUND || rc == ORV_ERR_INVALID_PARAMETER) {
            *error = rc == ORV_ERR_NOT_FOUND ? ORV_ERR_INVALID_PARAMETER : rc;
            return 0;
        }
        // A file of 4 GiB under ISO9660 still has a size; the layout refuses it later.
        uint64_t blocks;
        if (p.udf102) blocks = p.isoBuilt ? 272 : 259;
        else if (p.udf250) blocks = p.isoBuilt ? 257 : 288;
        else blocks = p.boot ? 20 : 19;
        blocks += p.IsoTablesAndDirs();
        uint32_t M = 0;
        if (p.udf102) {
            blocks += p.udfBlocks;
        } else if (p.udf250) {
            M = (p.udfBlocks + 33) / 32 * 32;
            // Yields the partition start e of the 2.50 layout: 257 plus the ISO9660/Joliet area,
            // rounded up to 32.
            if (p.isoBuilt) blocks = RoundUp(static_cast<uint32_t>(blocks), 32);
            blocks += M + 32;
        }
        blocks += p.BootBlocks();
        uint64_t L = blocks;
        for (DatadiskNode* n : p.list) {
            if (!IsPlacedFile(n)) continue;
            n->size = FindDataSize(n);
            n->extentAddress = static_cast<uint32_t>(L);
            // Computed in 64 bits rather than through BlocksOf, so the total is not cut to 32
            // bits.
            L += (n->size + kBlock - 1) / kBlock;
        }
        // The same rounding that places the mirror at m in the layout.
        if (p.udf250) L = (L + 15) / 16 * 16;
        if (cdRunOut && !p.udf250) L = L >= 150 ? L + 150 : 300;
        // UDF 2.50: the mirror zone, the closing anchors and the reserve sequence, so that the
        // answer is the session that the layout makes (m + M + 320), never less.
        if (p.udf102) L += 1;
        else if (p.udf250) L += M + 320;
        // Rounds up to a multiple of 16, so 301 becomes 304. A 2.50 total is already a multiple,
        // because m, M and 320 all are.
        return (L + 15) / 16 * 16;
    } catch (const std::bad_alloc&) {
        *error = ORV_ERR_OUT_OF_MEMORY;
        return 0;
    }
}

}  // namespace orv
