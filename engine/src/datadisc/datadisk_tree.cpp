// The data disc's record, its private heap, the node index and the tree primitives.
#include "datadisc/datadisk.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/checksums.h"

namespace orv {
namespace {

// Allocator over a disc's private heap: the index dies with the heap, without destructors.
template <class T>
struct HeapAllocator {
    using value_type = T;
    // The heap is borrowed from the disc, so no container built on this allocator may be used once
    // that heap is destroyed.
    HANDLE heap;
    explicit HeapAllocator(HANDLE h) noexcept : heap(h) {}
    // The containers rebind the allocator to their internal node types; this conversion hands the
    // same heap on to each of them.
    template <class U>
    HeapAllocator(const HeapAllocator<U>& other) noexcept : heap(other.heap) {}
    T* allocate(size_t n)
    {
        // Without this check a huge count would wrap in n * sizeof(T) and yield a block far
        // smaller than the array asked for.
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = HeapAlloc(heap, 0, n * sizeof(T));
        // HeapAlloc reports failure with null here, but the containers expect an exception.
        // CreateDatadisk, AllocNode and LinkNodeAt catch it and turn it into an ordinary failure
        // result.
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { HeapFree(heap, 0, p); }
    template <class U>
    bool operator==(const HeapAllocator<U>& o) const noexcept { return heap == o.heap; }
    template <class U>
    bool operator!=(const HeapAllocator<U>& o) const noexcept { return heap != o.heap; }
};

// Sorts by parent first, so the children of one parent form one unbroken run in the set, in the
// same order as their linked list. LinkNodeAt relies on this to find a neighbour without walking
// the list. A node's parent and name are its sort key and must not change while it is linked.
struct SiblingLess {
    bool operator()(const DatadiskNode* a, const DatadiskNode* b) const
    {
        if (a->parent != b->parent) return std::less<const DatadiskNode*>()(a->parent, b->parent);
        return CompareNames(a->Name(), b->Name()) < 0;
    }
};

// A null parent stands for the root level. Nodes with equal keys may still have different names,
// because two names can share a CRC, so lookups by name compare the names as well.
struct HashKey {
    const DatadiskNode* parent;
    uint32_t hash;
    bool operator==(const HashKey& o) const { return parent == o.parent && hash == o.hash; }
};

struct HashKeyHash {
    size_t operator()(const HashKey& k) const
    {
        return std::hash<const void*>()(k.parent) ^ (static_cast<size_t>(k.hash) * 0x9E3779B1u);
    }
};

struct PtrHash {
    size_t operator()(const void* p) const { return std::hash<const void*>()(p); }
};

}  // namespace

// Three views of the same nodes, all allocated from the disc's heap. A node enters live in
// AllocNode and leaves it in FreeNode; it enters order and byHash together in LinkNodeAt and
// leaves them together in UnlinkNode. A node can therefore be live without being linked, but
// should not be linked without being live.
struct DatadiskIndex {
    using Order = std::multiset<DatadiskNode*, SiblingLess, HeapAllocator<DatadiskNode*>>;
    using ByHash = std::unordered_multimap<HashKey, DatadiskNode*, HashKeyHash, std::equal_to<HashKey>,
                                           HeapAllocator<std::pair<const HashKey, DatadiskNode*>>>;
    using Live = std::unordered_set<const void*, PtrHash, std::equal_to<const void*>,
                                    HeapAllocator<const void*>>;

    explicit DatadiskIndex(HANDLE heap)
        : order(SiblingLess(), HeapAllocator<DatadiskNode*>(heap)),
          byHash(0, HashKeyHash(), std::equal_to<HashKey>(),
                 HeapAllocator<std::pair<const HashKey, DatadiskNode*>>(heap)),
          live(0, PtrHash(), std::equal_to<const void*>(), HeapAllocator<const void*>(heap))
    {
    }

    Order::iterator Find(DatadiskNode* node)
    {
        // Siblings that compare equal are allowed, so the equal range is searched for this very
        // pointer. The search reads the node's parent and name, which must still be those it was
        // linked with.
        auto range = order.equal_range(node);
        for (auto it = range.first; it != range.second; ++it)
            if (*it == node) return it;
        return order.end();
    }

    ByHash::iterator FindHashEntry(DatadiskNode* node)
    {
        auto range = byHash.equal_range(HashKey{node->parent, node->nameHash});
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == node) return it;
        return byHash.end();
    }

    Order order;    // every linked node, by (parent, sibling order): the lists' shadow
    ByHash byHash;  // every linked node, by (parent, name hash)
    Live live;      // every node allocated and not yet freed
};

// ---- Live discs -------------------------------------------------------------------------------
namespace {

// 0 means free and 1 means held. The lock guards the list of live discs, not the contents of a
// disc.
volatile LONG g_discLock = 0;

struct DiscListLock {
    // Spins until the exchange returns 0, giving up the time slice between tries. The lock is not
    // recursive: a thread that takes it again while holding it waits forever.
    DiscListLock()
    {
        while (InterlockedExchange(&g_discLock, 1) != 0) Sleep(0);
    }
    ~DiscListLock() { InterlockedExchange(&g_discLock, 0); }
};

// Callers hold DiscListLock while they use the returned reference. The vector lives on the
// ordinary C++ heap, so destroying a disc's heap does not touch it.
std::vector<Datadisk*>& LiveDiscs()
{
    static std::vector<Datadisk*> discs;
    return discs;
}

}  // namespace

Datadisk* LookupDatadisk(HDATADISK handle)
{
    if (IsNullOrAllOnes(handle)) return nullptr;
    DiscListLock lock;
    // The handle is compared with those of the listed discs instead of being followed, so a handle
    // of a destroyed disc finds no match unless a newer disc has the same one.
    for (Datadisk* d : LiveDiscs())
        if (ToHandle(d) == handle) return d;
    return nullptr;
}

bool IsLiveNode(const Datadisk* disc, const void* node)
{
    if (!disc || IsNullOrAllOnes(node)) return false;
    // Only the address is looked up and the node itself is not read, so a pointer to a freed node
    // can be tested too.
    return disc->index->live.count(node) != 0;
}

size_t LiveNodeCount(const Datadisk* disc) { return disc->index->live.size(); }

Datadisk* FindOwnerOfNode(const void* node)
{
    if (IsNullOrAllOnes(node)) return nullptr;
    DiscListLock lock;
    for (Datadisk* d : LiveDiscs())
        if (d->index->live.count(node)) return d;
    return nullptr;
}

// ---- The disc -----------------------------------------------------------------------------------
namespace {

// Writes 15 characters and a terminator, so out needs room for 16: four digits of year, two each
// for month and day, an underscore, then two each for hour, minute and second. The time is local.
void FormatCreationLabel(wchar_t* out)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    const unsigned parts[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i == 3) out[pos++] = L'_';
        const int width = i == 0 ? 4 : 2;
        unsigned v = parts[i];
        // Digits are filled from the right, which pads with zeros: a minute of 7 with width 2
        // first puts '7', then '0', giving "07".
        for (int k = width - 1; k >= 0; --k) {
            out[pos + k] = static_cast<wchar_t>(L'0' + v % 10);
            v /= 10;
        }
        pos += width;
    }
    out[pos] = 0;
}

}  // namespace

// The record and the index are placed inside the disc's own heap, so each failure path needs only
// HeapDestroy to undo everything. The disc joins the live list last, when it is fully set up,
// because LookupDatadisk can find it from then on.
Datadisk* CreateDatadisk()
{
    HANDLE heap = HeapCreate(0, 0, 0);
    if (!heap) return nullptr;
    auto* disc = static_cast<Datadisk*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Datadisk)));
    void* indexMem = disc ? HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DatadiskIndex)) : nullptr;
    if (!indexMem) {
        HeapDestroy(heap);
        return nullptr;
    }
    disc->heap = heap;
    FormatCreationLabel(disc->volumeLabel);
    disc->isoVersionSuffix = TRUE;
    disc->fileSystemBits = ORV_FSBIT_ISO9660 | ORV_FSBIT_JOLIET | ORV_FSBIT_UDF102;
    disc->dataMode = ORV_DATAMODE_MODE1;
    try {
        disc->index = new (indexMem) DatadiskIndex(heap);
        DiscListLock lock;
        LiveDiscs().push_back(disc);
    } catch (const std::bad_alloc&) {
        HeapDestroy(heap);
        return nullptr;
    }
    return disc;
}

bool DestroyDatadisk(Datadisk* disc)
{
    {
        // The disc leaves the list before its heap goes, so that no later lookup can return a
        // pointer into a destroyed heap. The inner scope releases the lock before the heap is
        // destroyed.
        DiscListLock lock;
        auto& discs = LiveDiscs();
        discs.erase(std::remove(discs.begin(), discs.end(), disc), discs.end());
    }
    // Everything of the disc, the index included, goes with its heap.
    return HeapDestroy(disc->heap) != FALSE;
}

HANDLE OpenSourceFile(const wchar_t* path, DWORD flags, bool* missing)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    // The error is read right after the open, before another call can replace it. On success it is
    // ERROR_SUCCESS, so missing is set to false; it is written on every path and must not be null.
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return h;
}

void* DiscAlloc(Datadisk* disc, size_t bytes)
{
    // Zero filling matters: a new node starts with null parent, next and firstChild links and an
    // empty name.
    return HeapAlloc(disc->heap, HEAP_ZERO_MEMORY, bytes);
}

bool DiscFree(Datadisk* disc, void* block)
{
    // A null block counts as freed, so DeleteNode can pass optional buffers without testing them.
    return !block || HeapFree(disc->heap, 0, block) != FALSE;
}

// The node comes back live but not linked into the tree. If it can't be entered in the live set
// its block is given back, so no node exists that IsLiveNode would deny.
DatadiskNode* AllocNode(Datadisk* disc)
{
    auto* node = static_cast<DatadiskNode*>(DiscAlloc(disc, sizeof(DatadiskNode)));
    if (!node) return nullptr;
    try {
        disc->index->live.insert(node);
    } catch (const std::bad_alloc&) {
        HeapFree(disc->heap, 0, node);
        return nullptr;
    }
    return node;
}

// The node must already be unlinked, or never have been linked; otherwise the order and hash
// indexes and the sibling list would keep pointing at freed memory.
bool FreeNode(Datadisk* disc, DatadiskNode* node)
{
    disc->index->live.erase(node);
    return HeapFree(disc->heap, 0, node) != FALSE;
}

namespace {

// A null input gives an empty string, and longer input is cut to capacity - 1 characters. The
// capacity must be at least 1 for the terminator.
void CopyBounded(wchar_t* out, size_t capacity, const wchar_t* in)
{
    size_t n = 0;
    if (in)
        while (n + 1 < capacity && in[n]) {
            out[n] = in[n];
            ++n;
        }
    out[n] = 0;
}

}  // namespace

void SetErrorPaths(Datadisk* disc, const wchar_t* sourcePath, const wchar_t* discPath)
{
    CopyBounded(disc->errorSourcePath, kErrorPathChars, sourcePath);
    CopyBounded(disc->errorDiscPath, kErrorPathChars, discPath);
}

// ---- Names ------------------------------------------------------------------------------------
namespace {

// Folds ASCII letters only, so the result does not depend on the locale; a letter such as 'ä'
// keeps its case.
inline wchar_t FoldUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
inline wchar_t FoldLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

// Hashes the upper-case form as 16-bit little-endian units, so "a" and "A" both feed the bytes 41
// 00. Names that NamesEqual accepts thus have the same hash, which FindChildNode depends on.
uint32_t NameCrc(const wchar_t* name, size_t length)
{
    uint8_t stackBuf[2 * 300] = {};
    std::vector<uint8_t> heapBuf;
    uint8_t* bytes = stackBuf;
    if (length > 300) {
        heapBuf.resize(2 * length);
        bytes = heapBuf.data();
    }
    for (size_t i = 0; i < length; ++i) {
        const uint16_t c = FoldUpper(name[i]);
        bytes[2 * i] = static_cast<uint8_t>(c & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    return Crc32(bytes, 2 * length);
}

uint32_t NameCrc(const wchar_t* name) { return NameCrc(name, std::wcslen(name)); }

int CompareNames(const wchar_t* a, const wchar_t* b)
{
    // Case is folded only when both names start with an ASCII character. If just one does, the
    // first characters already differ and decide the result, so mixing the two modes leaves the
    // sort order consistent.
    const bool folded = static_cast<uint16_t>(a[0]) < 128 && static_cast<uint16_t>(b[0]) < 128;
    for (;; ++a, ++b) {
        const uint16_t ca = folded ? FoldLower(*a) : *a;
        const uint16_t cb = folded ? FoldLower(*b) : *b;
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0;
    }
}

// The first name is given by length and need not be terminated, so WalkFolderPath can pass a
// component from the middle of a path. The final test rejects a longer b: "docs" with length 4
// equals "Docs" but not "Docs2".
bool NamesEqual(const wchar_t* a, size_t aLength, const wchar_t* b)
{
    for (size_t i = 0; i < aLength; ++i) {
        if (b[i] == 0 || FoldUpper(a[i]) != FoldUpper(b[i])) return false;
    }
    return b[aLength] == 0;
}

// ---- Tree primitives --------------------------------------------------------------------------
DatadiskNode* FindChildNode(const Datadisk* disc, const DatadiskNode* parent, const wchar_t* name,
                            size_t length)
{
    if (length > kMaxNameChars) return nullptr;  // no stored name is longer
    const uint32_t hash = NameCrc(name, length);
    auto range = disc->index->byHash.equal_range(HashKey{parent, hash});
    DatadiskNode* found = nullptr;
    size_t matches = 0;
    for (auto it = range.first; it != range.second; ++it) {
        if (NamesEqual(name, length, it->second->Name())) {
            found = it->second;
            ++matches;
        }
    }
    if (matches > 1) {
        // Siblings equal but for case: the first in sibling order wins.
        for (DatadiskNode* n = FirstChildOf(disc, parent); n; n = n->next)
            if (n->nameHash == hash && NamesEqual(name, length, n->Name())) return n;
    }
    return found;
}

DatadiskNode* FindChildNode(const Datadisk* disc, const DatadiskNode* parent, const wchar_t* name)
{
    return FindChildNode(disc, parent, name, std::wcslen(name));
}

namespace {

// parent's disc path, '\' and name (name alone at the root level), cut to capacity - 1.
size_t BuildDiscPath(wchar_t* out, size_t capacity, const DatadiskNode* parent, const wchar_t* name)
{
    size_t n = 0;
    if (parent) {
        for (const wchar_t* p = parent->discPath; *p && n + 1 < capacity; ++p) out[n++] = *p;
        if (n + 1 < capacity) out[n++] = L'\\';
    }
    for (const wchar_t* p = name; *p && n + 1 < capacity; ++p) out[n++] = *p;
    out[n] = 0;
    return n;
}

}  // namespace

// Links the node into both indexes and the sibling list. Both inserts happen before any list
// pointer changes, and a failed second insert takes back the first, so running out of memory
// leaves the lists as they were. The node's name and hash must be set beforehand.
uint32_t LinkNodeAt(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node, DatadiskNode* before)
{
    DatadiskIndex& idx = *disc->index;
    node->parent = parent;
    DatadiskIndex::Order::iterator it;
    try {
        // The hint matters only among siblings that compare equal: the node then lands just ahead
        // of before. Without a usable hint it goes after its equals.
        auto hint = (before && before->parent == parent) ? idx.Find(before) : idx.order.end();
        it = hint != idx.order.end() ? idx.order.insert(hint, node) : idx.order.insert(node);
        try {
            idx.byHash.emplace(HashKey{parent, node->nameHash}, node);
        } catch (...) {
            idx.order.erase(it);
            throw;
        }
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    DatadiskNode* prev = nullptr;
    // The entry ahead in the set is the previous sibling only if it has the same parent; otherwise
    // the node is the first child and becomes the list head.
    if (it != idx.order.begin()) {
        DatadiskNode* p = *std::prev(it);
        if (p->parent == parent) prev = p;
    }
    if (prev) {
        node->next = prev->next;
        prev->next = node;
    } else {
        DatadiskNode*& head = parent ? parent->firstChild : disc->root;
        node->next = head;
        head = node;
    }
    return 0;
}

uint32_t InsertNodeNamed(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node,
                         const wchar_t* name)
{
    node->parent = parent;
    wchar_t normal[kMaxNameChars + 1];
    const bool changed = NormaliseDiscName(name, std::wcslen(name), normal);
    uint32_t hash = NameCrc(normal);
    wchar_t work[kMaxNameChars + 1];
    std::wcscpy(work, normal);
    // Only a name that normalising changed is made unique; an unchanged name may be linked beside
    // an equal one. The test uses the hash alone, so a chance CRC match also counts as taken and
    // moves on to the next counter.
    if (changed) {
        const auto& byHash = disc->index->byHash;
        for (uint32_t counter = 0; byHash.count(HashKey{parent, hash}) != 0; ++counter) {
            MakeCounterName(normal, counter, work);
            hash = NameCrc(work);
        }
    }
    std::wcscpy(node->findData.cFileName, work);
    node->nameHash = hash;
    wchar_t path[kPathBuildChars];
    const size_t pathLength = BuildDiscPath(path, kPathBuildChars, parent, work);
    // Returns before linking, so the caller still owns the node and must free it, as NewFolderNode
    // does.
    if (pathLength > kMaxDiscPathChars) {
        SetErrorPaths(disc, work, path);
        return ORV_ERR_PATH_TOO_LONG;
    }
    std::wmemcpy(node->discPath, path, pathLength + 1);
    return LinkNodeAt(disc, parent, node, nullptr);
}

uint32_t InsertNode(Datadisk* disc, DatadiskNode* parent, DatadiskNode* node)
{
    wchar_t name[MAX_PATH];
    std::memcpy(name, node->findData.cFileName, sizeof name);
    // Forces a terminator, because InsertNodeNamed measures the name with wcslen.
    name[MAX_PATH - 1] = 0;
    return InsertNodeNamed(disc, parent, node, name);
}

DatadiskNode* NewFolderNode(Datadisk* disc, DatadiskNode* parent, const wchar_t* name)
{
    DatadiskNode* node = AllocNode(disc);
    if (!node) {
        Fail(disc, ORV_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    node->findData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    node->findData.ftCreationTime = now;
    node->findData.ftLastAccessTime = now;
    node->findData.ftLastWriteTime = now;
    const uint32_t rc = InsertNodeNamed(disc, parent, node, name);
    if (rc != 0) {
        FreeNode(disc, node);
        Fail(disc, rc);
        return nullptr;
    }
    return node;
}

// Walks the folders before the last backslash and creates the ones that are absent. For
// "docs\img\a.txt" it ends in img and leaves a.txt to the caller; a path without a backslash gives
// a null folder, the root level. Empty components are skipped. Folders created before a failure
// stay in the tree.
bool WalkFolderPath(Datadisk* disc, const wchar_t* discPath, DatadiskNode** folder)
{
    DatadiskNode* current = nullptr;
    const wchar_t* p = discPath;
    for (;;) {
        const wchar_t* end = std::wcschr(p, L'\\');
        if (!end) break;  // p is the last component
        const size_t length = static_cast<size_t>(end - p);
        if (length != 0) {
            DatadiskNode* child = FindChildNode(disc, current, p, length);
            if (!child) {
                const std::wstring name(p, length);
                child = NewFolderNode(disc, current, name.c_str());
                if (!child) return false;
            } else if (!child->IsFolder()) {
                Fail(disc, ORV_ERR_NOT_FOUND);
                return false;
            }
            current = child;
        }
        p = end + 1;
    }
    *folder = current;
    return true;
}

// Takes the neighbour from the ordered set instead of walking the list. Null means that the node
// is first, is not linked, or that list and set disagree.
DatadiskNode* FindPreviousSibling(const Datadisk* disc, const DatadiskNode* node)
{
    DatadiskIndex& idx = *disc->index;
    auto it = idx.Find(const_cast<DatadiskNode*>(node));
    if (it == idx.order.end() || it == idx.order.begin()) return nullptr;
    DatadiskNode* prev = *std::prev(it);
    return (prev->parent == node->parent && prev->next == node) ? prev : nullptr;
}

// All lookups come before the first change, so a refusal leaves list and indexes untouched. The
// live test must come first, since the lookups read the node. The node stays allocated and its
// children stay attached.
uint32_t UnlinkNode(Datadisk* disc, DatadiskNode* node)
{
    if (!IsLiveNode(disc, node)) return Fail(disc, ORV_ERR_INVALID_HANDLE);
    DatadiskIndex& idx = *disc->index;
    auto it = idx.Find(node);
    auto hashIt = idx.FindHashEntry(node);
    if (it == idx.order.end() || hashIt == idx.byHash.end()) return Fail(disc, ORV_ERR_NOT_FOUND);
    DatadiskNode*& head = node->parent ? node->parent->firstChild : disc->root;
    if (head == node) {
        head = node->next;
    } else {
        DatadiskNode* prev = FindPreviousSibling(disc, node);
        if (!prev) return Fail(disc, ORV_ERR_NOT_FOUND);
        prev->next = node->next;
    }
    idx.order.erase(it);
    idx.byHash.erase(hashIt);
    node->next = nullptr;
    return 0;
}

uint32_t DeleteNode(Datadisk* disc, DatadiskNode* node)
{
    if (!IsLiveNode(disc, node)) return Fail(disc, ORV_ERR_INVALID_HANDLE);
    // Each successful call moves firstChild on to the next sibling, so the loop empties the list
    // from its head. If a child fails, the ones already deleted stay deleted and this node is
    // kept.
    while (node->firstChild) {
        const uint32_t rc = DeleteNode(disc, node->firstChild);
        if (rc != 0) return rc;
    }
    const uint32_t rc = UnlinkNode(disc, node);
    if (rc != 0) return rc;
    // The boot image record refers to its node by pointer, so it goes before the node is freed.
    if (disc->bootImage && disc->bootImage->entry == node) {
        DiscFree(disc, disc->bootImage->data);
        DiscFree(disc, disc->bootImage);
        disc->bootImage = nullptr;
    }
    if (!FreeNode(disc, node)) return Fail(disc, ORV_ERR_HEAP_FREE);
    return 0;
}

void ClearNodeLayouts(DatadiskNode* first)
{
    for (DatadiskNode* n = first; n; n = n->next) {
        // Boot image and imported nodes keep their addresses and sizes, yet the walk still enters
        // imported folders, where newly added children need clearing.
        if (!(n->findData.dwFileAttributes & (ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED))) {
            n->extentAddress = 0;
            n->secondExtentAddress = 0;
            n->size = 0;
            n->secondSize = 0;
        }
        if (n->IsFolder()) ClearNodeLayouts(n->firstChild);
    }
}

// Each node's path is built from its parent's stored path, so a parent must be refreshed before
// its children.
void RefreshDiscPaths(DatadiskNode* first)
{
    for (DatadiskNode* n = first; n; n = n->next) {
        BuildDiscPath(n->discPath, kDiscPathChars, n->parent, n->Name());
        RefreshDiscPaths(n->firstChild);
    }
}

size_t LongestLeafPath(const DatadiskNode* node)
{
    if (!node->firstChild) return std::wcslen(node->discPath);
    size_t longest = 0;
    for (const DatadiskNode* c = node->firstChild; c; c = c->next)
        longest = std::max(longest, LongestLeafPath(c));
    return longest;
}

// Gives the full length a new name may have, not the growth. If the name has 5 characters and the
// longest path below it is 3 short of the limit, the result is 5 + 3 = 8, capped at kMaxNameChars.
uint16_t PossibleRenameLength(const DatadiskNode* node)
{
    const size_t longest = node->firstChild ? LongestLeafPath(node) : std::wcslen(node->discPath);
    const size_t room = kMaxDiscPathChars + std::wcslen(node->Name());
    const size_t allowed = room > longest ? room - longest : 0;
    return static_cast<uint16_t>(std::min(allowed, kMaxNameChars));
}

}  // namespace orv
