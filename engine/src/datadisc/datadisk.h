// The data disc: its record, the node tree and the tree primitives the other data-disc code uses.
//
// Every node and every block that belongs to a disc lives in the disc's private heap, so that
// destroying the disc is one HeapDestroy. The sibling lists (root level, each folder's children)
// are singly linked through `next` in sibling order; a disc-wide index beside them finds a child
// by name hash and the insertion place in logarithmic time. Link and unlink nodes only through
// InsertNode / LinkNodeAt / UnlinkNode, never by writing `next`, `firstChild` or `root` directly,
// or the index and the lists part ways.
//
// Making a node: AllocNode, fill in the find data (cFileName is the wanted name), the source path
// and the times, then InsertNode under its folder (null: the root level); when that fails the node
// is not in the tree and goes back with FreeNode. Names and disc paths of linked nodes change only
// by unlinking and inserting again (RefreshDiscPaths for the nodes below a moved folder).
// Walking: FirstChildOf / next / firstChild / parent, ForEachNode or NextInPreorder.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "orvantix.h"

namespace orv {

constexpr size_t kMaxNameChars = ORV_MAX_NAME;          // 108
constexpr size_t kMaxDiscPathChars = ORV_MAX_DISC_PATH;  // 256
constexpr size_t kMaxLabelChars = ORV_MAX_VOLUME_LABEL;  // 32
// The node's paths are held at their limits: a tree of 50,000 files stays well inside the 32-bit
// address space and quick to build.
constexpr size_t kSourcePathChars = ORV_MAX_SOURCE_PATH + 1;
constexpr size_t kDiscPathChars = ORV_MAX_DISC_PATH + 1;
constexpr size_t kPathBuildChars = 530;    // a parent path, '\' and an uncut name, before the check
constexpr size_t kErrorPathChars = 260;    // callers read the error paths into 260-char buffers
constexpr size_t kVolumeLabelChars = 66;

struct DatadiskIndex;  // datadisk_tree.cpp

struct DatadiskNode {
    DatadiskNode* next;          // next sibling in sibling order, null at the end
    DatadiskNode* firstChild;    // null for files and empty folders
    DatadiskNode* parent;        // null at the root level
    wchar_t sourcePath[kSourcePathChars];  // empty for folders made in the tree, boot entry, imports
    wchar_t discPath[kDiscPathChars];      // folder\sub\name, no leading backslash
    // Layout fields (ClearNodeLayouts zeroes extent address .. second size).
    uint16_t depth;
    uint16_t directoryNumber;
    uint32_t extentAddress;
    uint32_t secondExtentAddress;
    uint64_t size;
    uint64_t secondSize;
    uint32_t shortNameCrc;
    uint32_t nameHash;           // NameCrc(findData.cFileName)
    WIN32_FIND_DATAW findData;   // cFileName is the name on the disc

    bool IsFolder() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    const wchar_t* Name() const { return findData.cFileName; }
};

struct BootImageInfo {
    uint8_t* data;               // in the disc's heap
    uint32_t size;               // bytes
    uint8_t emulation;           // ORV_BOOT_NO_EMULATION .. ORV_BOOT_HARD_DISK
    uint16_t loadSegment;
    uint16_t sectorCount;
    DatadiskNode* entry;         // the visible file entry, null while there is none
};

struct Datadisk {
    HANDLE heap;
    wchar_t volumeLabel[kVolumeLabelChars];
    DatadiskNode* root;
    BootImageInfo* bootImage;
    uint32_t lastError;
    BOOL isoVersionSuffix;
    HDRIVE importedDrive;
    uint32_t importedNextWritable;
    uint32_t fileSystemBits;
    uint32_t dataMode;
    wchar_t errorSourcePath[kErrorPathChars];
    wchar_t errorDiscPath[kErrorPathChars];
    DatadiskIndex* index;        // sibling order, name hashes and the set of live nodes
    volatile LONG runningJobs;   // jobs of the disc that have not ended (see DiscJobHold)

    // The file system and the data mode are fixed by an imported session.
    bool ImportLocked() const { return importedDrive != nullptr && importedNextWritable != 0; }
};

// ---- Handles ----------------------------------------------------------------------------------
inline Datadisk* ToDisc(HDATADISK h) { return reinterpret_cast<Datadisk*>(h); }
inline HDATADISK ToHandle(Datadisk* d) { return reinterpret_cast<HDATADISK>(d); }
inline DatadiskNode* ToNode(HDATADISKFILE h) { return reinterpret_cast<DatadiskNode*>(h); }
inline HDATADISKFILE ToHandle(DatadiskNode* n) { return reinterpret_cast<HDATADISKFILE>(n); }
inline HDATADISKFILE BadNodeHandle() { return static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE); }
inline bool IsNullOrAllOnes(const void* p) { return p == nullptr || p == ORV_INVALID_HANDLE_VALUE; }

// The engine's own records of what is alive; a freed or foreign pointer is refused without being
// read. LookupDatadisk returns null for anything that is not a live disc of this process.
Datadisk* LookupDatadisk(HDATADISK handle);
bool IsLiveNode(const Datadisk* disc, const void* node);
size_t LiveNodeCount(const Datadisk* disc);
// The live disc that owns the node, or null (for exports that take no disc handle).
Datadisk* FindOwnerOfNode(const void* node);

// ---- The disc -----------------------------------------------------------------------------------
// Counts a job of the disc as running while any copy of it lives: a job's body keeps one in its
// captures, so the count falls only when the worker is done with the disc. Destroying the disc
// or deleting from its tree is refused meanwhile, since the worker walks that tree.
class DiscJobHold {
public:
    explicit DiscJobHold(Datadisk* disc) : disc_(disc) { InterlockedIncrement(&disc_->runningJobs); }
    DiscJobHold(const DiscJobHold& other) : disc_(other.disc_) { InterlockedIncrement(&disc_->runningJobs); }
    DiscJobHold& operator=(const DiscJobHold&) = delete;
    ~DiscJobHold() { InterlockedDecrement(&disc_->runningJobs); }

private:
    Datadisk* disc_;
};
inline bool HasRunningJob(const Datadisk* disc) { return disc->runningJobs != 0; }

Datadisk* CreateDatadisk();          // null when the heap or the record cannot be made
bool DestroyDatadisk(Datadisk* disc);  // false when the heap cannot be destroyed

// Zero-filled blocks in the disc's heap (lists, parameter blocks, boot images).
void* DiscAlloc(Datadisk* disc, size_t bytes);
bool DiscFree(Datadisk* disc, void* block);

// A zero-filled node registered as live, not yet in the tree; null when out of memory.
DatadiskNode* AllocNode(Datadisk* disc);
// Forgets and frees a node that is in no list. False when the free failed.
bool FreeNode(Datadisk* disc, DatadiskNode* node);

// Opens a source file for reading while other programs may hold it open, even for writing or
// deleting. On failure *missing tells whether the file is not there at all (file or path not
// found); any other failure (a program that shares nothing, no access) is no missing source.
HANDLE OpenSourceFile(const wchar_t* path, DWORD flags, bool* missing);

// Error paths, stored bounded (at most 259 characters and the terminator).
void SetErrorPaths(Datadisk* disc, const wchar_t* sourcePath, const wchar_t* discPath);
inline uint32_t Fail(Datadisk* disc, uint32_t code)
{
    disc->lastError = code;
    return code;
}

// ---- Names ------------------------------------------------------------------------------------
// CRC-32 of the UTF-16LE name with a-z mapped to A-Z.
uint32_t NameCrc(const wchar_t* name, size_t length);
uint32_t NameCrc(const wchar_t* name);
// Sibling order: case-insensitive (ASCII letters) when both names start below 128, else by code
// unit. Returns <0, 0 or >0.
int CompareNames(const wchar_t* a, const wchar_t* b);
// Equality of names with ASCII letters folded.
bool NamesEqual(const wchar_t* a, size_t aLength, const wchar_t* b);

// ORV_ERR_ILLEGAL_CHARACTER for \ / : * ? " < > | and control characters, else 0 (also for null).
uint32_t CheckIllegalCharacters(const wchar_t* name);
uint32_t CheckIllegalCharacters(const wchar_t* name, size_t length);
// The file-name part of a path on the computer: after its last backslash or forward slash (both
// separate folders in Windows paths), the whole text when it has neither.
const wchar_t* PathFileName(const wchar_t* path);
// True when the label is made of the code page's capitals, digits, '_' and double-byte characters.
bool CheckVolumeLabel(const wchar_t* label);
// Cuts a name of 109+ characters to 108 keeping its extension, then ';' -> '_'. The result goes to
// out (at least kMaxNameChars + 1 characters). Returns whether the name changed.
bool NormaliseDiscName(const wchar_t* name, size_t length, wchar_t* out);
// name with the counter in lower-case hex before its extension, at most 108 characters.
void MakeCounterName(const wchar_t* name, uint32_t counter, wchar_t* out);

// ---- Tree primitives --------------------------------------------------------------------------
inline DatadiskNode* FirstChildOf(const Datadisk* disc, const DatadiskNode* parent)
{
    return parent ? parent->firstChild : disc->root;
}

DatadiskNode* FindChildNode(const Datadisk* disc, const DatadiskNode* parent, const wchar_t* name);
DatadiskNode* FindChildNode(const Datadisk* disc, const DatadiskNode* parent, const wchar_t* name,
                            size_t length);

// Links a filled node (name in findData.cFileName) under parent: normalises the name, resolves
// hash clashes of a changed name with a counter, builds the disc path and links it in sibling
// order. ORV_ERR_PATH_TOO_LONG (error paths set, node not linked, last error untouched), or
// ORV_ERR_OUT_OF_MEMORY; 0 on success.
uint32_t InsertNode(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node);
// The same with the name given apart (any length; it is normalised into cFileName).
uint32_t InsertNodeNamed(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node,
                         const wchar_t* name);
// Links a node whose name and disc path are final, as close before `before` as sibling order
// allows (null: at its sorted place). Used to put a node back where it was.
uint32_t LinkNodeAt(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node, DatadiskNode* before);

// A folder made in the tree (times now, attributes 0x10). Null with the last error set
// (ORV_ERR_PATH_TOO_LONG or ORV_ERR_OUT_OF_MEMORY).
DatadiskNode* NewFolderNode(Datadisk* disc, DatadiskNode* parent, const wchar_t* name);

// Finds or makes the folders of every component but the last. On success *folder is the folder
// to hold the last component (null: the root level) and the result is true; false with the last
// error set otherwise.
bool WalkFolderPath(Datadisk* disc, const wchar_t* discPath, DatadiskNode** folder);

DatadiskNode* FindPreviousSibling(const Datadisk* disc, const DatadiskNode* node);
// Takes the node out of its list (its parent field stays). 0, ORV_ERR_INVALID_HANDLE,
// ORV_ERR_NOT_FOUND (the last two also as last error).
uint32_t UnlinkNode(Datadisk* disc, DatadiskNode* node);
// Deletes the node with its subtree; a nonzero result is also the last error.
uint32_t DeleteNode(Datadisk* disc, DatadiskNode* node);
// Zeroes the layout area of the list from `first` on and everything below (boot and imported
// nodes keep theirs).
void ClearNodeLayouts(DatadiskNode* first);
// Rebuilds the disc paths of the list from `first` on and everything below.
void RefreshDiscPaths(DatadiskNode* first);

// How many characters a new name of the node may have (at most 108).
uint16_t PossibleRenameLength(const DatadiskNode* node);

// Longest disc path among the leaves (files and empty folders) below a folder; the node's own
// disc path length when it has no children.
size_t LongestLeafPath(const DatadiskNode* node);

// Pre-order successor of node within the subtree under `top` (null: the whole tree).
inline DatadiskNode* NextInPreorder(const DatadiskNode* node, const DatadiskNode* top = nullptr)
{
    if (node->firstChild) return node->firstChild;
    while (node && node != top) {
        if (node->next) return node->next;
        node = node->parent;
    }
    return nullptr;
}

// Calls f(node) for every node of the list from `first` on and below, parents before children.
template <class F>
void ForEachNode(DatadiskNode* first, F&& f)
{
    for (DatadiskNode* n = first; n; n = n->next) {
        f(n);
        if (n->firstChild) ForEachNode(n->firstChild, f);
    }
}

}  // namespace orv
