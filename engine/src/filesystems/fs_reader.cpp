// File-system reader and session import (see fs_reader.h).
#include "filesystems/fs_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "core/byte_order.h"
#include "core/checksums.h"
#include "filesystems/disc_locale.h"
#include "filesystems/udf_structures.h"

namespace orv {

namespace {

// Turns the file system of a disc session into folders and files of a data disc. Recognition scans
// the descriptors from block 16 of the track and fills an FsVolumeInfo; on a UDF disc the volume
// descriptor sequence is then read into the same record. One of two walkers uses that record to
// build a tree of FsEntry in memory: UDF by recursion through its directories, ISO9660 and Joliet
// by following the path table. The finished tree is then inserted into the Datadisk and rolled
// back if that fails. The walkers report a bad disc by throwing BadDisc, so they must run inside
// the try block of ReadSessionTree.
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kMaxDirectoryBytes = 8u << 20;   // far above any real directory
constexpr uint32_t kMaxPathTableBytes = 8u << 20;
// Counted over the whole tree by each walker, not per folder, so it bounds the memory of one
// import.
constexpr uint32_t kMaxEntries = 500000;
constexpr uint32_t kMaxDepth = 128;                 // a 256-character disc path cannot go deeper
constexpr uint32_t kMaxSequenceBlocks = 256;
constexpr uint32_t kFullExtent = 0x3FFFF800u;

// A refusal of the disc, thrown from deep in a walk and turned into ORV_ERR_NO_FILE_SYSTEM.
struct BadDisc {};

// Being noreturn, it lets callers such as Resolve end a branch here without giving their variables
// a value.
[[noreturn]] void Refuse() { throw BadDisc(); }

// Reads whole blocks, so the buffer is longer than asked unless the size is a multiple of 2048:
// 2049 bytes give 2 blocks and a 4096-byte vector. Callers must cut or bound their own use of the
// tail. They also cap the size beforehand, which keeps the rounding sum below from wrapping in 32
// bits.
bool ReadBytes(BlockSource& source, uint32_t lba, uint32_t bytes, std::vector<uint8_t>& out)
{
    const uint32_t blocks = (bytes + kBlock - 1) / kBlock;
    out.assign(size_t(blocks) * kBlock, 0);
    if (blocks == 0) return true;
    // The sum is formed in 64 bits so that an address near the top of the range is refused instead
    // of wrapping round to the start of the disc.
    if (uint64_t(lba) + blocks > 0xFFFFFFFFull) return false;
    return source.ReadBlocks(lba, blocks, out.data()) == ORV_OK;
}

}  // namespace

// Checks a descriptor tag in order of cost: identifier, checksum of the tag itself, then the CRC
// over the bytes after the 16-byte tag. The CRC length comes from the disc, so it is held against
// the available bytes before it is used; with 2048 available it may be at most 2032.
bool UdfTagValid(const uint8_t* d, size_t available, uint16_t id)
{
    if (available < 16 || GetLe16(d) != id || d[4] != UdfTagChecksum(d)) return false;
    const uint16_t crcLength = GetLe16(d + 10);
    if (size_t(crcLength) + 16 > available) return false;
    return Crc16Ccitt(d + 16, crcLength) == GetLe16(d + 8);
}

namespace {

// Compares the identifier of a UDF regid, which follows one flags byte and is 23 characters wide.
// A shorter name must be followed by a zero, so that a longer identifier with the same beginning
// does not match. "*UDF Metadata Partition" fills all 23 characters and has no room for that zero.
bool RegIdIs(const uint8_t* regid, const char* name)
{
    const size_t n = std::strlen(name);
    return std::memcmp(regid + 1, name, n) == 0 && (n == 23 || regid[1 + n] == 0);
}

// OSTA compressed Unicode; false for an unknown compression id or a broken length.
bool DecodeCs0(const uint8_t* p, size_t length, std::wstring& out)
{
    // The first byte is the compression id: 8 means one byte per character, 16 means big-endian
    // pairs. An empty field is valid and gives an empty name. With id 16 the length without the id
    // byte must be even, so 5 bytes hold two characters and 4 bytes are refused.
    out.clear();
    if (length == 0) return true;
    if (p[0] == 8) {
        for (size_t i = 1; i < length; ++i) out.push_back(wchar_t(p[i]));
        return true;
    }
    if (p[0] == 16) {
        if ((length - 1) % 2) return false;
        for (size_t i = 1; i + 1 < length; i += 2) out.push_back(wchar_t(GetBe16(p + i)));
        return true;
    }
    return false;
}

// A dstring: the last byte holds the used length.
std::wstring DecodeDstring(const uint8_t* field, size_t fieldBytes)
{
    size_t used = field[fieldBytes - 1];
    // The length byte is disc data and may exceed the field. In a 128-byte field at most 127 bytes
    // can be used, since the last one is the length itself.
    if (used > fieldBytes - 1) used = fieldBytes - 1;
    std::wstring s;
    if (!DecodeCs0(field, used, s)) s.clear();
    return s;
}

std::wstring TrimLabel(std::wstring s, size_t max)
{
    if (s.size() > max) s.resize(max);
    return s;
}

bool IsEscapeJoliet(const uint8_t* svd)
{
    // The escape sequences of UCS-2 levels 1-3; other supplementary descriptors are not Joliet.
    for (int i = 0; i + 2 < 32; ++i) {
        const uint8_t* e = svd + 88 + i;
        if (e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E')) return true;
    }
    return false;
}

// Takes the recorded fields as local time in the system's current zone, because the zone argument
// passed to Windows is null. A field out of range or a failed conversion gives a zero FILETIME, so
// a bad date never makes the disc unreadable.
FILETIME IsoRecordingTime(const uint8_t* t)
{
    SYSTEMTIME local{};
    local.wYear = WORD(1900 + t[0]);
    local.wMonth = t[1];
    local.wDay = t[2];
    local.wHour = t[3];
    local.wMinute = t[4];
    local.wSecond = t[5];
    FILETIME ft{};
    SYSTEMTIME utc;
    if (local.wMonth < 1 || local.wMonth > 12 || local.wDay < 1 || local.wDay > 31 || local.wHour > 23 ||
        local.wMinute > 59 || local.wSecond > 59)
        return ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        ft = FILETIME{};
    return ft;
}

// A file's data as runs on the disc; contiguous pieces join, at most two runs remain.
struct RunBuilder {
    struct Run { uint32_t start; uint64_t bytes; };
    std::vector<Run> runs;

    void Add(uint32_t start, uint64_t bytes)
    {
        if (bytes == 0) return;
        if (!runs.empty()) {
            Run& last = runs.back();
            // Joining needs the last run to end on a block boundary as well as the new one to
            // start right behind it. 4096 bytes at block 100 join a piece at 102; 4000 bytes there
            // do not, as the unused tail of block 101 would become file data.
            if (last.bytes % kBlock == 0 && uint64_t(last.start) + last.bytes / kBlock == start) {
                last.bytes += bytes;
                return;
            }
        }
        runs.push_back({start, bytes});
        if (runs.size() > 2) Refuse();  // fragmented beyond what a node can point at
    }
    // An empty file has no runs, so the entry keeps the values it was constructed with.
    void Apply(FsEntry& e) const
    {
        if (!runs.empty()) { e.extent = runs[0].start; e.size = runs[0].bytes; }
        if (runs.size() > 1) { e.secondExtent = runs[1].start; e.secondSize = runs[1].bytes; }
    }
};

// ---- UDF ----------------------------------------------------------------------------------------

class UdfWalker {
public:
    // Keeps references to both arguments, so they must outlive the walker. The info must already
    // have been completed by ReadUdfVolumeInfo, whose range checks Resolve builds on.
    UdfWalker(BlockSource& source, const FsVolumeInfo& info) : source_(source), info_(info) {}

    void ReadRoot(std::vector<FsEntry>& root)
    {
        // Tag 256 is the file set descriptor; its root directory address is a location plus a
        // partition reference, which are handed on together because a location means nothing
        // without its partition.
        uint8_t fsd[kBlock];
        ReadUdfBlock(info_.fileSetRef, info_.fileSetLocation, fsd);
        if (!UdfTagValid(fsd, kBlock, 256)) Refuse();
        const uint32_t rootLocation = GetLe32(fsd + 404);
        const uint16_t rootRef = GetLe16(fsd + 408);
        WalkDirectory(rootRef, rootLocation, root, 0);
    }

    uint32_t entries = 0;

private:
    // The absolute block of a location in a partition; refuses what lies outside it.
    uint32_t Resolve(uint16_t ref, uint32_t location, uint64_t bytes)
    {
        const uint64_t blocks = (bytes + kBlock - 1) / kBlock;
        uint64_t base, limit;
        // The reference is an index into the partition maps of the logical volume. The metadata
        // partition lies inside the physical one, so its base is the sum of both starts: a
        // partition at 1000 with metadata at 32 puts location 5 at block 1037.
        if (ref == info_.physicalMap) {
            base = info_.partitionStart;
            limit = info_.partitionLength;
        } else if (ref == info_.metadataMap) {
            base = uint64_t(info_.partitionStart) + info_.metadataStart;
            limit = info_.metadataLength;
        } else {
            Refuse();
        }
        // A piece of no bytes still has to start inside the partition. The result fits 32 bits
        // because ReadUdfVolumeInfo has refused partitions ending beyond that range and metadata
        // reaching beyond its partition.
        if (uint64_t(location) + blocks > limit || (blocks == 0 && location >= limit)) Refuse();
        return uint32_t(base + location);
    }

    void ReadUdfBlock(uint16_t ref, uint32_t location, uint8_t* out)
    {
        const uint32_t lba = Resolve(ref, location, 1);
        if (source_.ReadBlocks(lba, 1, out) != ORV_OK) Refuse();
    }

    struct Ad { uint16_t ref; uint32_t location; uint32_t bytes; };

    // The allocation descriptors of a file entry; embedded data comes back in `embedded`.
    void ParseEntry(const uint8_t* fe, uint16_t ownRef, std::vector<Ad>& ads, bool& embedded,
                    const uint8_t*& embeddedData, uint32_t& embeddedLength)
    {
        const uint32_t eaLength = GetLe32(fe + 168);
        const uint32_t adLength = GetLe32(fe + 172);
        // Both lengths come from the disc. The 64-bit sum keeps large values from wrapping, and
        // everything read below then stays within the one block of the entry.
        if (uint64_t(176) + eaLength + adLength > kBlock) Refuse();
        const uint8_t* p = fe + 176 + eaLength;
        // The low three bits choose the form: 0 is short descriptors of 8 bytes, 1 is long ones of
        // 16, and 3 means that the data itself stands where the descriptors would be.
        const uint16_t form = GetLe16(fe + 34) & 7;
        embedded = form == 3;
        // This points into the caller's block and holds only until that buffer is read into again.
        embeddedData = p;
        embeddedLength = adLength;
        if (embedded) return;
        const uint32_t step = form == 0 ? 8 : form == 1 ? 16 : 0;
        if (step == 0) Refuse();  // extended descriptors are not read
        for (uint32_t at = 0; at + step <= adLength; at += step) {
            const uint32_t raw = GetLe32(p + at);
            // The low 30 bits are the length and the top two the extent type, of which only 0,
            // recorded and allocated, is accepted. A length of zero ends the list even if more
            // descriptor bytes follow.
            const uint32_t bytes = raw & 0x3FFFFFFFu;
            if (bytes == 0) break;
            if (raw >> 30) Refuse();  // unrecorded, sparse or continued extents
            Ad ad;
            ad.bytes = bytes;
            ad.location = GetLe32(p + at + 4);
            // A short descriptor names no partition and so lies in that of its own file entry,
            // while a long one carries its reference. This is how an entry in the metadata
            // partition can point to data in the physical one.
            ad.ref = form == 0 ? ownRef : GetLe16(p + at + 8);
            ads.push_back(ad);
        }
    }

    void ReadFileEntry(uint16_t ref, uint32_t location, uint8_t* fe)
    {
        ReadUdfBlock(ref, location, fe);
        // Only tag 261, the plain file entry, is accepted; an extended file entry has another tag
        // and makes the disc refused.
        if (!UdfTagValid(fe, kBlock, 261)) Refuse();
    }

    // Reads one directory into memory and then goes through its identifiers, calling itself for
    // subfolders. The order of entries on the disc is kept in the output. A refusal at any depth
    // unwinds the whole walk.
    void WalkDirectory(uint16_t ref, uint32_t location, std::vector<FsEntry>& out, uint32_t depth)
    {
        if (depth > kMaxDepth) Refuse();
        // A folder reached twice (a cycle or a second link) would be walked again and again.
        if (!visited_.insert(std::make_pair(ref, location)).second) Refuse();
        // On the heap: a walk may be deep and run on a worker's stack.
        std::vector<uint8_t> entryBlock(kBlock), childBlock(kBlock);
        uint8_t* fe = entryBlock.data();
        ReadFileEntry(ref, location, fe);
        // File type 4 is a directory. The caller has checked this for subfolders, but the root
        // arrives here unchecked.
        if (fe[27] != 4) Refuse();
        const uint64_t infoLength = GetLe64Local(fe + 56);
        if (infoLength > kMaxDirectoryBytes) Refuse();
        std::vector<Ad> ads;
        bool embedded;
        const uint8_t* inl;
        uint32_t inlLength;
        ParseEntry(fe, ref, ads, embedded, inl, inlLength);
        std::vector<uint8_t> data;
        if (embedded) {
            // Copied out of the entry block, so the loop below can reuse the inline pointer and
            // length variables for the children.
            data.assign(inl, inl + inlLength);
        } else {
            uint64_t total = 0;
            for (const Ad& ad : ads) {
                total += ad.bytes;
                // The descriptors may add up to more than the information length checked above, so
                // the sum is bounded separately, before each piece is read.
                if (total > kMaxDirectoryBytes) Refuse();
                std::vector<uint8_t> piece;
                if (!ReadBytes(source_, Resolve(ad.ref, ad.location, ad.bytes), ad.bytes, piece)) Refuse();
                // Only the described bytes are appended; the padding ReadBytes adds up to the
                // block end would shift the records of the next extent.
                data.insert(data.end(), piece.begin(), piece.begin() + ad.bytes);
            }
        }
        if (data.size() > infoLength) data.resize(size_t(infoLength));

        size_t pos = 0;
        // 38 bytes are the fixed part of a file identifier descriptor, so the fields read below
        // are inside the data. A shorter remainder ends the walk quietly.
        while (pos + 38 <= data.size()) {
            const uint8_t* fid = data.data() + pos;
            const uint8_t nameLength = fid[19];
            const uint16_t iuLength = GetLe16(fid + 36);
            // Implementation use and name follow the fixed part, and the record is padded to a
            // multiple of 4: with no implementation use and a 9-byte name the length is 47 and the
            // next record starts 48 on. The padded size is cut to the remaining data, since the
            // last record may lack its padding.
            const size_t length = 38 + size_t(iuLength) + nameLength;
            const size_t padded = std::min((length + 3) & ~size_t(3), data.size() - pos);
            // Some writers count the padding into the CRC.
            if (pos + length > data.size() || !UdfTagValid(fid, padded, 257)) Refuse();
            const uint8_t characteristics = fid[18];
            const uint32_t childLocation = GetLe32(fid + 24);
            const uint16_t childRef = GetLe16(fid + 28);
            const uint8_t* namePtr = fid + 38 + iuLength;
            // Advanced before any of the continue statements below, which would otherwise loop on
            // the same record. The pointers taken from the record stay valid because the data
            // vector is not changed again.
            pos += (length + 3) & ~size_t(3);
            if ((characteristics & 0x0C) || nameLength == 0) continue;  // parent, deleted
            if (++entries > kMaxEntries) Refuse();
            FsEntry e;
            if (!DecodeCs0(namePtr, nameLength, e.name)) Refuse();
            // One buffer serves all children in turn. What is needed from an entry is taken before
            // the next read, and a recursive call has buffers of its own.
            uint8_t* child = childBlock.data();
            ReadFileEntry(childRef, childLocation, child);
            const uint8_t type = child[27];
            e.accessed = FileTimeFromUdfTimestamp(child + 72, locale_);
            e.written = FileTimeFromUdfTimestamp(child + 84, locale_);
            e.created = FileTimeFromUdfTimestamp(child + 96, locale_);
            if (type == 4) {
                e.folder = true;
                WalkDirectory(childRef, childLocation, e.children, depth + 1);
            } else if (type == 5) {
                std::vector<Ad> fileAds;
                // A file's size is the sum of its descriptors. Files are not entered in the
                // visited set, so several names may lead to one file entry, and each gets its own
                // FsEntry with the same extents.
                ParseEntry(child, childRef, fileAds, embedded, inl, inlLength);
                if (embedded && inlLength != 0) Refuse();  // data inside the entry has no address
                RunBuilder runs;
                for (const Ad& ad : fileAds) runs.Add(Resolve(ad.ref, ad.location, ad.bytes), ad.bytes);
                runs.Apply(e);
            } else {
                continue;  // links, devices and streams have no place on a data disc
            }
            out.push_back(std::move(e));
        }
    }

    static uint64_t GetLe64Local(const uint8_t* p) { return uint64_t(GetLe32(p + 4)) << 32 | GetLe32(p); }

    // The references are shared by all levels of the recursion, as are the entry counter and the
    // visited set, so a walker serves for one tree.
    BlockSource& source_;
    const FsVolumeInfo& info_;
    DiscLocale locale_ = DiscLocale::FromSystem();
    std::set<std::pair<uint16_t, uint32_t>> visited_;
};

// ---- ISO9660 / Joliet -------------------------------------------------------------------------

class IsoWalker {
public:
    IsoWalker(BlockSource& source, const FsVolumeInfo& info) : source_(source), info_(info) {}

    void ReadTree(std::vector<FsEntry>& root)
    {
        // Extent numbers are in logical blocks but are used directly as sector addresses, which is
        // right only when both are 2048 bytes.
        if (info_.logicalBlockSize != kBlock) Refuse();
        const uint32_t size = info_.pathTableSize;
        if (size == 0 || size > kMaxPathTableBytes) Refuse();
        std::vector<uint8_t> table;
        if (!ReadBytes(source_, info_.pathTableLocation, size, table)) Refuse();
        // Drops the padding to the block end, so that indexing stays within the recorded table
        // size.
        table.resize(size);

        // One slot per directory number: its children list, null for a folder not imported.
        std::vector<std::vector<FsEntry>*> dirs;
        std::vector<uint32_t> depths;
        std::set<const void*> walked;
        size_t pos = 0;
        while (pos + 8 <= size) {
            const uint8_t idLength = table[pos];
            if (idLength == 0) break;
            // Records are padded to an even length: an identifier of 5 characters takes 8 + 5 + 1
            // = 14 bytes, one of 6 also 14.
            const size_t length = 8 + idLength + (idLength & 1);
            if (pos + length > size) Refuse();
            const uint32_t extent = GetLe32(&table[pos + 2]);
            const uint16_t parent = GetLe16(&table[pos + 6]);
            const uint8_t* id = &table[pos + 8];
            pos += length;
            // Directory numbers are not stored but follow from the order of the records, starting
            // at 1. They must fit the 16-bit parent field of later records.
            const size_t number = dirs.size() + 1;
            if (number > 0xFFFF) Refuse();
            if (number == 1) {
                // The first record is the root, with a single zero byte as identifier and itself
                // as parent.
                if (idLength != 1 || id[0] != 0 || parent != 1) Refuse();
                dirs.push_back(&root);
                depths.push_back(0);
                walked.insert(&root);
                WalkDirectory(extent, root);
                continue;
            }
            // Parents come before their children; 0 and forward references are broken tables.
            if (parent == 0 || parent >= number) Refuse();
            if (depths[parent - 1] + 1 > kMaxDepth) Refuse();
            std::vector<FsEntry>* into = nullptr;
            // The parent's list was filled when its own record was handled, and no list grows
            // after that. This keeps the stored pointers to children lists valid, so a folder must
            // be read completely before pointers into its entries are taken.
            if (std::vector<FsEntry>* siblings = dirs[parent - 1]) {
                const std::wstring name = DecodeName(id, idLength, false);
                for (FsEntry& e : *siblings)
                    if (e.folder && e.name == name) { into = &e.children; break; }
            }
            if (into) {
                if (!walked.insert(into).second) Refuse();  // two records for one folder
                WalkDirectory(extent, *into);
            }
            // A slot is added even for a folder that was not found. Without it the numbers of all
            // later records would shift, and children would land under the wrong parent. Its
            // descendants see the null and are left out as well.
            dirs.push_back(into);
            depths.push_back(depths[parent - 1] + 1);
        }
        if (dirs.empty()) Refuse();
    }

private:
    std::wstring DecodeName(const uint8_t* id, uint32_t length, bool file)
    {
        std::wstring name;
        if (info_.ucs2) {
            // Joliet names are big-endian pairs, so an odd length cannot be decoded.
            if (length % 2) Refuse();
            for (uint32_t i = 0; i < length; i += 2) name.push_back(wchar_t(GetBe16(id + i)));
        } else {
            name = FromAnsi(std::string_view(reinterpret_cast<const char*>(id), length), locale_);
        }
        if (file) {
            // Removes the version number of files; folder names keep a semicolon as it is.
            // "README.TXT;1" becomes "README.TXT". Searching from the right cuts only the last
            // part if the name has several semicolons.
            const size_t semi = name.rfind(L';');
            if (semi != std::wstring::npos) {
                name.resize(semi);
                // "NAME.;1": a name without extension keeps its dot only on the disc
                if (!name.empty() && name.back() == L'.') name.pop_back();
            }
        }
        return name;
    }

    void CheckExtent(uint32_t extent, uint64_t bytes)
    {
        const uint64_t blocks = (bytes + kBlock - 1) / kBlock;
        // A volume size of 0 in the descriptor switches this check off.
        if (info_.volumeBlocks && uint64_t(extent) + blocks > info_.volumeBlocks) Refuse();
    }

    // Reads a single directory without descending; ReadTree calls it once for each folder it
    // matches. Subfolders are added here with empty children lists, which are filled when their
    // path table records come up.
    void WalkDirectory(uint32_t extent, std::vector<FsEntry>& out)
    {
        uint8_t first[kBlock];
        CheckExtent(extent, 1);
        if (source_.ReadBlocks(extent, 1, first) != ORV_OK) Refuse();
        // The path table gives no directory length, so it is taken from the first record, the
        // directory's entry for itself. That record must have the one-byte identifier 0 and point
        // back to this very extent, which shows that the path table led to a real directory.
        if (first[0] < 34 || first[32] != 1 || first[33] != 0 || GetLe32(first + 2) != extent) Refuse();
        const uint32_t dataLength = GetLe32(first + 10);
        if (dataLength == 0 || dataLength > kMaxDirectoryBytes) Refuse();
        CheckExtent(extent, dataLength);
        std::vector<uint8_t> data;
        if (!ReadBytes(source_, extent, dataLength, data)) Refuse();

        bool pendingMulti = false;
        RunBuilder runs;
        FsEntry pending;
        size_t pos = 0;
        while (pos < dataLength) {
            const uint8_t length = data[pos];
            if (length == 0) {
                // A record does not cross a block boundary, and a zero length means the rest of
                // the block is unused. From position 2000 the walk goes on at 2048, from 2048 at
                // 4096.
                pos = (pos / kBlock + 1) * kBlock;
                continue;
            }
            const size_t blockEnd = (pos / kBlock + 1) * kBlock;
            if (length < 34 || pos + length > blockEnd || pos + length > dataLength) Refuse();
            const uint8_t* r = &data[pos];
            pos += length;
            const uint8_t idLength = r[32];
            if (33u + idLength > length) Refuse();
            const uint8_t flags = r[25];
            // Identifiers 0 and 1 are the directory itself and its parent.
            if (idLength == 1 && (r[33] == 0 || r[33] == 1)) continue;
            if (r[1] != 0 || r[26] != 0 || r[27] != 0) Refuse();  // extended attributes, interleaving
            const bool folder = (flags & 2) != 0;
            std::wstring name = DecodeName(r + 33, idLength, !folder);
            const uint32_t fileExtent = GetLe32(r + 2);
            const uint32_t fileLength = GetLe32(r + 10);
            if (pendingMulti) {
                // The pieces of a multi-extent file follow each other under one name.
                if (folder || name != pending.name) Refuse();
            } else {
                if (flags & 4) continue;  // associated file
                if (++entries_ > kMaxEntries) Refuse();
                pending = FsEntry();
                pending.name = name;
                pending.folder = folder;
                pending.created = pending.accessed = pending.written = IsoRecordingTime(r + 18);
                // Cleared for each new file, since the pieces of a multi-extent file gather here
                // over several passes of the loop.
                runs = RunBuilder();
            }
            if (!folder) {
                CheckExtent(fileExtent, fileLength);
                // The pieces of a large file usually follow each other on the disc and join into
                // one run; a file that needs a third run makes the disc refused.
                runs.Add(fileExtent, fileLength);
            }
            // Flag 0x80 says that another record of the same file follows, so the entry is held
            // back until the record without it arrives.
            pendingMulti = !folder && (flags & 0x80);
            if (!pendingMulti) {
                runs.Apply(pending);
                out.push_back(std::move(pending));
            }
        }
        if (pendingMulti) Refuse();  // the last piece is missing
    }

    BlockSource& source_;
    const FsVolumeInfo& info_;
    DiscLocale locale_ = DiscLocale::FromSystem();
    uint32_t entries_ = 0;
};

// ---- Putting the tree into the data disc --------------------------------------------------------

std::wstring SanitiseName(const std::wstring& in)
{
    std::wstring s = in;
    for (wchar_t& c : s)
        if (c < 0x20 || CheckIllegalCharacters(&c, 1)) c = L'_';
    // These names are empty or have a special meaning in paths. Each character turns into an
    // underscore: ".." becomes "__", and an empty name becomes "_".
    if (s.empty() || s == L"." || s == L"..") s.assign(s.size() ? s.size() : 1, L'_');
    return s;
}

// Copies an FsEntry tree into the data disc and remembers the nodes it created. That record serves
// two ends: telling an item of this import from one the user already had, and taking the import
// back.
class Inserter {
public:
    Inserter(Datadisk* disc, FileProgressObject* fp, const std::function<bool()>& cancelled)
        : disc_(disc), fp_(fp), cancelled_(cancelled) {}

    uint32_t InsertList(DatadiskNode* parent, const std::vector<FsEntry>& list)
    {
        for (const FsEntry& e : list) {
            const uint32_t rc = InsertOne(parent, e);
            if (rc) return rc;
        }
        return ORV_OK;
    }

    // Goes backwards because parents were inserted before their children. Each nested node is thus
    // looked at while it still exists and is left to the deletion of its topmost added ancestor.
    // Deleted directly are nodes at the root or inside a folder the user already had.
    void RollBack()
    {
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            DatadiskNode* n = *it;
            if (!n->parent || !added_.count(n->parent)) DeleteNode(disc_, n);
        }
        order_.clear();
        added_.clear();
    }

private:
    uint32_t InsertOne(DatadiskNode* parent, const FsEntry& e)
    {
        // Asked once per entry, so a cancel takes effect before the next item; the nodes added so
        // far are removed by InsertImportedTree.
        if (cancelled_ && cancelled_()) return ORV_ERR_CANCELLED;
        const std::wstring clean = SanitiseName(e.name);
        wchar_t name[kMaxNameChars + 1] = {};
        NormaliseDiscName(clean.c_str(), clean.size(), name);
        // A name already taken has three outcomes. If this import added the holder, the new item
        // gets a counter name; if both are folders and the holder is the user's, the contents are
        // merged; otherwise the disc's item is skipped along with anything below it.
        if (DatadiskNode* found = FindChildNode(disc_, parent, name)) {
            if (added_.count(found)) {
                // Two names of one folder on the disc that differ only in case (or repeat).
                // Counters go on where the last duplicate of this name in this folder stopped, so
                // that a folder of many equal names is not searched from 1 again for each.
                wchar_t counted[kMaxNameChars + 1];
                // The key uses the folded name, so "Readme" and "README" in one folder share a
                // counter. The first stays as it is, the second tries counter 1 and stores 2, and
                // the third starts from 2.
                uint32_t& next = nextCounter_[std::make_pair(parent, FoldedName(name))];
                uint32_t counter = next ? next : 1;
                for (;; ++counter) {
                    if (counter > 0xFFFFF) return ORV_ERR_NO_FILE_SYSTEM;
                    MakeCounterName(name, counter, counted);
                    if (!FindChildNode(disc_, parent, counted)) break;
                }
                next = counter + 1;
                std::wcscpy(name, counted);
            } else if (found->IsFolder() && e.folder) {
                return InsertList(found, e.children);  // merge into the user's folder
            } else {
                return ORV_OK;  // the user's own item of that name stays
            }
        }
        if (fp_ && HasWindow(fp_)) {
            std::wstring path = parent ? std::wstring(parent->discPath) + L"\\" + name : std::wstring(name);
            const FileReply reply = AskWindow(fp_, ORV_FILEMSG_ADDING, path.c_str());
            if (reply.answered && reply.value == -1) return ORV_ERR_CANCELLED;
            // Reply 1 skips this item, for a folder with its whole contents, and the import goes
            // on; -1 cancels it. No answer counts as consent.
            if (reply.answered && reply.value == 1) return ORV_OK;
        }
        DatadiskNode* node = AllocNode(disc_);
        if (!node) return ORV_ERR_OUT_OF_MEMORY;
        WIN32_FIND_DATAW& fd = node->findData;
        fd.dwFileAttributes = ORV_ATTR_IMPORTED | (e.folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
        fd.ftCreationTime = e.created;
        fd.ftLastAccessTime = e.accessed;
        fd.ftLastWriteTime = e.written;
        if (!e.folder) {
            // The two runs are one file to the user, so the shown size is their sum, split into
            // 32-bit halves: 5368709120 bytes give high 1 and low 1073741824. The node itself
            // keeps both runs apart with their addresses.
            const uint64_t total = e.size + e.secondSize;
            fd.nFileSizeHigh = DWORD(total >> 32);
            fd.nFileSizeLow = DWORD(total);
            node->extentAddress = e.extent;
            node->secondExtentAddress = e.secondExtent;
            node->size = e.size;
            node->secondSize = e.secondSize;
        }
        std::wcscpy(fd.cFileName, name);
        const uint32_t rc = InsertNode(disc_, parent, node);
        // A node that was not inserted still belongs to this method and is freed here. A path that
        // is too long costs only this item and its contents, and the import continues unless the
        // user cancels; other errors end it.
        if (rc) {
            FreeNode(disc_, node);
            if (rc != ORV_ERR_PATH_TOO_LONG) return rc;
            if (fp_ && HasWindow(fp_)) {
                const FileReply reply = AskWindow(fp_, ORV_FILEMSG_PATH_TOO_LONG, disc_->errorDiscPath);
                if (reply.answered && reply.value == -1) return ORV_ERR_CANCELLED;
            }
            return ORV_OK;
        }
        // Recorded before descending, so that a failure among the children can already find this
        // folder in RollBack.
        added_.insert(node);
        order_.push_back(node);
        return e.folder ? InsertList(node, e.children) : ORV_OK;
    }

    // Names compare with ASCII letters folded.
    static std::wstring FoldedName(const wchar_t* name)
    {
        std::wstring folded(name);
        for (wchar_t& c : folded)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        return folded;
    }

    Datadisk* disc_;
    FileProgressObject* fp_;
    // Held by reference like the disc and progress pointers, so the callback must outlive the
    // inserter.
    const std::function<bool()>& cancelled_;
    std::map<std::pair<DatadiskNode*, std::wstring>, uint32_t> nextCounter_;
    std::set<DatadiskNode*> added_;
    std::vector<DatadiskNode*> order_;
};

}  // namespace

// Scans the volume recognition area block by block until an identifier it does not know. Flags
// gather over the scan, so a disc with both ISO9660 and UDF reports both. A read error returns
// false even if something was recognised before it.
bool RecogniseFileSystems(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info)
{
    uint8_t block[kBlock];
    const DiscLocale locale = DiscLocale::FromSystem();
    // The bound keeps a disc of endless descriptors from holding the reader.
    for (uint32_t i = 16; i < 16 + 256; ++i) {
        if (source.ReadBlocks(trackStart + i, 1, block) != ORV_OK) return false;
        const char* id = reinterpret_cast<const char*>(block + 1);
        if (std::memcmp(id, "CD001", 5) == 0) {
            const bool joliet = block[0] == 2 && IsEscapeJoliet(block);
            // A later descriptor overwrites the fields of an earlier one. A Joliet descriptor
            // after the primary one therefore decides which path table, encoding and label are
            // used, while both flags stay set.
            if (block[0] == 1 || joliet) {
                info.logicalBlockSize = GetLe16(block + 128);
                info.pathTableSize = GetLe32(block + 132);
                info.pathTableLocation = GetLe32(block + 140);
                info.isoRootExtent = GetLe32(block + 158);
                info.volumeBlocks = GetLe32(block + 80);
                info.ucs2 = joliet;
                if (joliet) {
                    std::wstring label;
                    for (int c = 0; c < 16; ++c) label.push_back(wchar_t(GetBe16(block + 40 + 2 * c)));
                    // Going through c_str ends the label at its first zero character, which a
                    // plain assignment of the string would keep inside it.
                    info.label = label.c_str();
                    info.flags |= kFsReaderJoliet;
                } else {
                    info.label = FromAnsi(std::string_view(reinterpret_cast<const char*>(block + 40), 32), locale).c_str();
                    info.flags |= kFsReaderIso9660;
                }
            }
            continue;
        }
        if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) {
            // NSR only shows that some UDF is present. The 1.02 flag is provisional until
            // ReadUdfVolumeInfo has read the revision and perhaps replaced it with the 2.50 flag.
            info.flags |= kFsReaderUdf102;
            continue;
        }
        if (std::memcmp(id, "BEA01", 5) == 0 || std::memcmp(id, "BOOT2", 5) == 0 ||
            std::memcmp(id, "CDW02", 5) == 0 || std::memcmp(id, "TEA01", 5) == 0)
            continue;
        break;
    }
    info.label = TrimLabel(info.label, 32);
    return info.flags != 0;
}

// Completes the record for a UDF disc: anchor, then descriptor sequence, then the metadata file if
// there is one. On false the info may be partly filled and must not be given to a walker.
bool ReadUdfVolumeInfo(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info)
{
    uint8_t block[kBlock];
    // The anchor is looked for 256 blocks into the track, while the sequence address it holds is
    // used as an absolute block.
    if (source.ReadBlocks(trackStart + 256, 1, block) != ORV_OK || !UdfTagValid(block, kBlock, 2)) return false;
    const uint32_t sequenceLength = GetLe32(block + 16);
    const uint32_t sequenceLocation = GetLe32(block + 20);
    const uint32_t blocks = sequenceLength / kBlock;
    if (blocks == 0 || blocks > kMaxSequenceBlocks) return false;
    bool terminated = false, unsupported = false, haveMetadata = false, haveVolume = false;
    bool revision250 = false;
    uint32_t metadataFile = 0;
    std::wstring volumeId;
    for (uint32_t i = 0; i < blocks && !terminated && !unsupported; ++i) {
        if (source.ReadBlocks(sequenceLocation + i, 1, block) != ORV_OK) return false;
        const uint16_t tag = GetLe16(block);
        if (tag != 4 && tag != 5 && tag != 6 && tag != 8) continue;
        // Only descriptors that are used get checked; others were skipped above without looking at
        // their tag. A damaged one fails the read instead of being passed over, as its content
        // could have changed the result.
        if (!UdfTagValid(block, kBlock, tag)) return false;
        switch (tag) {
        case 4: {
            // The revision is stored in the suffix of the identifier, as hexadecimal digits:
            // 0x0250 is 2.50. One descriptor with that value is enough to mark the volume as 2.50.
            const uint16_t revision = GetLe16(block + 20 + 24);
            if (revision == 0x0250) revision250 = true;
            else if (revision != 0x0102) unsupported = true;
            break;
        }
        case 5:
            info.partitionStart = GetLe32(block + 188);
            info.partitionLength = GetLe32(block + 192);
            break;
        case 6: {
            const uint16_t revision = GetLe16(block + 216 + 24);
            if (revision != 0x0102 && revision != 0x0250) { unsupported = true; break; }
            if (revision == 0x0250) revision250 = true;
            if (GetLe32(block + 212) != kBlock) { unsupported = true; break; }
            volumeId = DecodeDstring(block + 84, 128);
            info.fileSetLength = GetLe32(block + 248);
            info.fileSetLocation = GetLe32(block + 252);
            info.fileSetRef = GetLe16(block + 256);
            const uint32_t maps = GetLe32(block + 268);
            const uint32_t tableLength = GetLe32(block + 264);
            // The map table starts at byte 440 of the descriptor and must end within the block,
            // which leaves at most 1608 bytes for it.
            if (maps > 8 || uint64_t(440) + tableLength > kBlock) { unsupported = true; break; }
            uint32_t at = 440;
            bool physical = false;
            for (uint32_t m = 0; m < maps; ++m) {
                if (at + 2 > 440 + tableLength) { unsupported = true; break; }
                const uint8_t* map = block + at;
                const uint8_t length = map[1];
                // The map length is checked against the table before the map is used. Requiring 6
                // bytes also makes sure that each pass moves forward.
                if (length < 6 || at + length > 440 + tableLength) { unsupported = true; break; }
                if (map[0] == 1 && !physical) {
                    physical = true;
                    // The position in the table is what partition references on the disc mean, so
                    // the index is stored and not a number from the map. With a physical map first
                    // and a metadata map second, the references are 0 and 1.
                    info.physicalMap = uint16_t(m);
                } else if (map[0] == 2 && length >= 64 && RegIdIs(map + 4, "*UDF Metadata Partition") &&
                           !haveMetadata) {
                    haveMetadata = true;
                    info.metadataMap = uint16_t(m);
                    metadataFile = GetLe32(map + 40);
                } else {
                    unsupported = true;  // sparable, virtual or unknown maps
                }
                at += length;
            }
            if (!physical) unsupported = true;
            haveVolume = true;
            break;
        }
        case 8:
            terminated = true;
            break;
        }
    }
    // Without the terminating descriptor the sequence may be cut short, so what was gathered from
    // it is not used.
    if (!terminated || unsupported || !haveVolume || info.partitionLength == 0 || info.fileSetLength == 0)
        return false;
    if (uint64_t(info.partitionStart) + info.partitionLength > 0xFFFFFFFFull) return false;
    // Replaces the flag instead of adding to it, so later code sees one UDF revision. Callers must
    // therefore test the 1.02 flag before calling this method.
    if (revision250) info.flags = (info.flags & ~uint32_t(kFsReaderUdf102)) | kFsReaderUdf250;
    if (haveMetadata) {
        // The metadata file entry lies in the physical partition, at a location counted from the
        // partition start.
        if (!revision250 || metadataFile >= info.partitionLength) return false;
        if (source.ReadBlocks(info.partitionStart + metadataFile, 1, block) != ORV_OK ||
            !UdfTagValid(block, kBlock, 261))
            return false;
        const uint32_t eaLength = GetLe32(block + 168);
        const uint16_t form = GetLe16(block + 34) & 7;
        const uint64_t ad = 176ull + eaLength;
        const uint32_t step = form == 0 ? 8 : form == 1 ? 16 : 0;
        if (step == 0 || ad + step > kBlock || GetLe32(block + 172) < step) return false;
        // Only the first descriptor of the metadata file is read, so the metadata partition is
        // taken as one contiguous extent. Locations beyond it are refused later by Resolve.
        const uint32_t raw = GetLe32(block + ad);
        if (raw >> 30) return false;
        info.metadataStart = GetLe32(block + ad + 4);
        info.metadataLength = (raw + kBlock - 1) / kBlock;
        if (uint64_t(info.metadataStart) + info.metadataLength > info.partitionLength) return false;
    } else if (info.fileSetRef != info.physicalMap) {
        return false;
    }
    // A UDF volume name takes precedence over an ISO9660 or Joliet label found earlier, but an
    // empty one leaves that label in place.
    if (!volumeId.empty()) info.label = TrimLabel(volumeId, 32);
    return true;
}

// Reads descriptors only and walks no directories, so success does not mean that the tree can be
// imported. The record is written only after all checks have passed and is untouched on failure.
uint32_t ReadFileSystemInformation(BlockSource& source, uint32_t trackStart, _FILESYSTEMINFORMATION* record)
{
    FsVolumeInfo info;
    if (!RecogniseFileSystems(source, trackStart, info)) return ORV_ERR_NO_FILE_SYSTEM;
    if ((info.flags & kFsReaderUdf102) && !ReadUdfVolumeInfo(source, trackStart, info))
        return ORV_ERR_NO_FILE_SYSTEM;
    uint32_t flags = 0;
    if (info.flags & (kFsReaderIso9660 | kFsReaderJoliet)) flags |= ORV_FSINFO_ISO9660;
    // 2.50 is tested first, matching the replacement of the flag in ReadUdfVolumeInfo.
    if (info.flags & kFsReaderUdf250) flags |= ORV_FSINFO_UDF250;
    else if (info.flags & kFsReaderUdf102) flags |= ORV_FSINFO_UDF;
    std::memset(record->VolumeLabel, 0, sizeof(record->VolumeLabel));
    std::wcsncpy(record->VolumeLabel, info.label.c_str(), 32);
    record->Flags = flags;
    return ORV_OK;
}

// UDF is preferred when a disc has both file systems, and an unreadable UDF part is an error with
// no fallback to ISO9660. If a walker fails, the root list is emptied so that the caller gets no
// half-read tree.
uint32_t ReadSessionTree(BlockSource& source, uint32_t trackStart, FsVolumeInfo& info,
                         std::vector<FsEntry>& root)
{
    try {
        if (!RecogniseFileSystems(source, trackStart, info)) return ORV_ERR_NO_FILE_SYSTEM;
        if (info.flags & kFsReaderUdf102) {
            if (!ReadUdfVolumeInfo(source, trackStart, info)) return ORV_ERR_NO_FILE_SYSTEM;
            UdfWalker walker(source, info);
            walker.ReadRoot(root);
        } else if (info.flags & (kFsReaderIso9660 | kFsReaderJoliet)) {
            IsoWalker walker(source, info);
            walker.ReadTree(root);
        } else {
            return ORV_ERR_NO_FILE_SYSTEM;
        }
    } catch (const BadDisc&) {
        root.clear();
        return ORV_ERR_NO_FILE_SYSTEM;
    } catch (const std::bad_alloc&) {
        root.clear();
        return ORV_ERR_OUT_OF_MEMORY;
    }
    return ORV_OK;
}

// Inserts a tree that has been read completely, starting at the root of the data disc, for which
// the parent is null. Running out of memory is turned into an error code here, so that it takes
// the same way through the rollback as a cancel.
uint32_t InsertImportedTree(Datadisk* disc, const std::vector<FsEntry>& root, uint32_t fsFlags,
                            FileProgressObject* fp, const std::function<bool()>& cancelled)
{
    Inserter inserter(disc, fp, cancelled);
    uint32_t rc;
    try {
        rc = inserter.InsertList(nullptr, root);
    } catch (const std::bad_alloc&) {
        rc = ORV_ERR_OUT_OF_MEMORY;
    }
    if (rc != ORV_OK) {
        // Only what this import added goes; the user's own items stay.
        inserter.RollBack();
        return Fail(disc, rc);
    }
    uint32_t bits = 0;
    if (fsFlags & (kFsReaderIso9660 | kFsReaderJoliet)) bits |= 3;
    if (fsFlags & kFsReaderUdf250) bits |= 8;
    else if (fsFlags & kFsReaderUdf102) bits |= 4;
    // Set only after the whole tree is in, replacing the former value, so a failed import leaves
    // the setting alone.
    disc->fileSystemBits = bits;
    return ORV_OK;
}

// Reads the whole tree before inserting anything, so a disc that turns out to be unreadable
// halfway adds no nodes to the data disc. The info is passed on only for its flags.
uint32_t ImportSessionFromSource(Datadisk* disc, BlockSource& source, uint32_t trackStart,
                                 FileProgressObject* fp, const std::function<bool()>& cancelled)
{
    FsVolumeInfo info;
    std::vector<FsEntry> root;
    uint32_t rc;
    try {
        rc = ReadSessionTree(source, trackStart, info, root);
    } catch (const std::bad_alloc&) {
        rc = ORV_ERR_OUT_OF_MEMORY;
    }
    if (rc != ORV_OK) return Fail(disc, rc);
    return InsertImportedTree(disc, root, info.flags, fp, cancelled);
}

}  // namespace orv
