/*
 * Builds UDF 1.02 and 2.50 structures in memory supplied by the caller. A descriptor writer fills
 * zeroed space and calls MakeUdfTag last, because the tag carries a CRC of the finished body.
 * WriteUdfVolumeDescriptorSequence chains the volume descriptors, while a file tree goes through
 * WriteUdfArea: the tree is checked, each subtree is measured in blocks, and the entries and
 * identifier descriptors are then written depth first at the places the measurement gave.
 * Measuring and writing depend on the same name lengths and rounding, so they have to change
 * together.
 */
#include "filesystems/udf_structures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/checksums.h"
#include "core/disc_bytes.h"
#include "filesystems/iso9660_structures.h"  // kOrvImplementationId

namespace orv {
using namespace discbytes;

namespace {

constexpr char kOstaCs0[] = "OSTA Compressed Unicode";
constexpr char kUdfDomain[] = "*OSTA UDF Compliant";

uint16_t DescriptorVersion(UdfRevision r) { return r == UdfRevision::v250 ? 3 : 2; }
uint16_t RevisionValue(UdfRevision r) { return static_cast<uint16_t>(r); }

// Writes the type byte and the name without its terminating zero. The rest of the field is left
// alone, so the caller must have cleared the block first.
void PutCharspec(uint8_t* field)
{
    field[0] = 0;
    std::memcpy(field + 1, kOstaCs0, sizeof kOstaCs0 - 1);
}

// Suffix of UDF identifiers: revision, OS class 1, OS identifier 0.
void PutUdfIdSuffix(uint8_t suffix[8], UdfRevision r)
{
    std::memset(suffix, 0, 8);
    PutLe16(suffix, 0, RevisionValue(r));
    suffix[2] = 1;
}

// Differs from PutUdfIdSuffix in byte 2: a domain suffix has its flags there, while a UDF
// identifier suffix has the OS class.
void PutDomainId(uint8_t* field, UdfRevision r)
{
    uint8_t suffix[8] = {};
    PutLe16(suffix, 0, RevisionValue(r));  // domain flags 0
    PutRegid(field, kUdfDomain, suffix);
}

void PutTimestamp(uint8_t* p, size_t off, const UdfTimestamp& t) { std::memcpy(p + off, t.bytes, 12); }

// Fills 10 of the 16 bytes of a long allocation descriptor. The last 6, the implementation use,
// keep what they held, so the space must be zeroed beforehand; WriteUdfFids later puts the unique
// ID into them.
void PutLongAd(uint8_t* p, size_t off, uint32_t length, uint32_t block, uint16_t partitionRef)
{
    PutLe32(p, off, length);
    PutLe32(p, off + 4, block);
    PutLe16(p, off + 8, partitionRef);
}

// Passes a null block through, so that a writer can clear first and test the result once.
uint8_t* Clear(uint8_t* block)
{
    if (block) std::memset(block, 0, kUdfBlockSize);
    return block;
}

// Rounds up to whole blocks: with 2048-byte blocks, 2048 bytes take 1 and 2049 take 2. The sum is
// 64-bit, so the rounding does not overflow for sizes near 4 GiB.
uint32_t BlocksOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kUdfBlockSize - 1) / kUdfBlockSize); }

// The implementation-use extended attributes of a file entry (132 bytes).
constexpr uint32_t kEaAreaLength = 132;

// The header checksum goes in last because it is computed from the type, length and identifier
// fields written above it. Bytes behind the checksum are not touched and stay zero from the
// cleared block.
void PutImplementationUseEa(uint8_t* ea, const char* id, uint32_t length, uint32_t iuLength, UdfRevision r)
{
    PutLe32(ea, 0, 2048);  // attribute type: implementation use
    ea[4] = 1;             // subtype
    PutLe32(ea, 8, length);
    PutLe32(ea, 12, iuLength);
    uint8_t suffix[8];
    PutUdfIdSuffix(suffix, r);
    PutRegid(ea + 16, id, suffix);
    PutLe16(ea, 48, UdfEaHeaderChecksum(ea));
}

// The area is a 24-byte header followed by attributes of 52 and 56 bytes: 24 + 52 + 56 = 132,
// which is kEaAreaLength. The second attribute therefore starts at 24 + 52 = 76. Changing either
// length means changing the offsets and the constant too.
void PutExtendedAttributes(uint8_t* ea, uint32_t entryLocation, UdfRevision r)
{
    PutLe32(ea, 16, 24);  // implementation attributes location
    // All ones says that there are no application attributes; the other revision points to the end
    // of the area instead.
    PutLe32(ea, 20, r == UdfRevision::v250 ? 0xFFFFFFFFu : kEaAreaLength);  // application attributes
    MakeUdfTag(ea, kUdfTagEaHeader, r, 8, entryLocation);
    PutImplementationUseEa(ea + 24, "*UDF FreeEASpace", 52, 4, r);
    PutImplementationUseEa(ea + 76, "*UDF DVD CGMS Info", 56, 8, r);
}

}  // namespace

// ---- Basic fields -------------------------------------------------------------------------

UdfTimestamp UdfTimestampFromLocalTime(const SYSTEMTIME& local, const DiscLocale& locale)
{
    UdfTimestamp t{};
    const int32_t offset = locale.OffsetMinutes();
    // The top four bits hold type 1, local time, and the low twelve the zone offset in minutes as
    // two's complement. An offset of 60 gives 0x103C and one of -300 gives 0x1ED4.
    PutLe16(t.bytes, 0, static_cast<uint16_t>(0x1000u | (static_cast<uint32_t>(offset) & 0x0FFFu)));
    PutLe16(t.bytes, 2, local.wYear);
    t.bytes[4] = static_cast<uint8_t>(local.wMonth);
    t.bytes[5] = static_cast<uint8_t>(local.wDay);
    t.bytes[6] = static_cast<uint8_t>(local.wHour);
    t.bytes[7] = static_cast<uint8_t>(local.wMinute);
    t.bytes[8] = static_cast<uint8_t>(local.wSecond);
    // Milliseconds are split into hundredths of a second and units of 100 microseconds: 987 ms
    // becomes 98 here and 70 in the next byte.
    t.bytes[9] = static_cast<uint8_t>(local.wMilliseconds / 10);
    t.bytes[10] = static_cast<uint8_t>((local.wMilliseconds % 10) * 10);
    t.bytes[11] = 0;
    return t;
}

UdfTimestamp UdfTimestampFromFileTime(const FILETIME& lastWriteUtc, const DiscLocale& locale)
{
    return UdfTimestampFromLocalTime(DosLocalTimeFromFileTime(lastWriteUtc, locale), locale);
}

// The reverse of UdfTimestampFromLocalTime, provided the same locale is given: the zone offset is
// taken from locale, not from the first two bytes of the stamp. A date that Windows rejects, such
// as month 0, yields a zero FILETIME.
FILETIME FileTimeFromUdfTimestamp(const uint8_t ts[12], const DiscLocale& locale)
{
    SYSTEMTIME st{};
    st.wYear = GetLe16(ts, 2);
    st.wMonth = ts[4];
    st.wDay = ts[5];
    st.wHour = ts[6];
    st.wMinute = ts[7];
    st.wSecond = ts[8];
    st.wMilliseconds = static_cast<WORD>(ts[9] * 10 + ts[10] / 10);
    FILETIME local{};
    if (!SystemTimeToFileTime(&st, &local)) return FILETIME{};
    ULARGE_INTEGER t;
    t.LowPart = local.dwLowDateTime;
    t.HighPart = local.dwHighDateTime;
    // FILETIME counts 100 ns units, so a minute is 60 * 10000000 of them. The difference is signed
    // because a zone east of UTC can push a time near the start of the range below zero; it is
    // then clamped to 0.
    const int64_t utc = static_cast<int64_t>(t.QuadPart) - static_cast<int64_t>(locale.OffsetMinutes()) * 60 * 10000000LL;
    t.QuadPart = utc < 0 ? 0 : static_cast<uint64_t>(utc);
    FILETIME out;
    out.dwLowDateTime = t.LowPart;
    out.dwHighDateTime = t.HighPart;
    return out;
}

// Must be called after the body is complete, since the CRC covers crcLength bytes from offset 16
// on. Any later change to those bytes makes the tag invalid. The location is the block number at
// which a reader expects the descriptor, and it has to match where the block is really written.
void MakeUdfTag(uint8_t* d, uint16_t tagId, UdfRevision revision, uint16_t crcLength, uint32_t location)
{
    PutLe16(d, 0, tagId);
    PutLe16(d, 2, DescriptorVersion(revision));
    d[5] = 0;
    PutLe16(d, 6, 1);  // serial number
    PutLe16(d, 8, Crc16Ccitt(d + 16, crcLength));
    PutLe16(d, 10, crcLength);
    PutLe32(d, 12, location);
    // The checksum covers the other tag bytes, CRC and location included, so it is written after
    // all of them.
    d[4] = UdfTagChecksum(d);
}

// Returns the bytes used, including the leading compression ID, or 0 for empty text. One character
// from 0x80 up switches the whole string to 16 bits, so "ab" takes 3 bytes, but "a" followed by
// U+00E9 takes 5. Text that does not fit is cut at a whole code unit: a capacity of 255 holds 254
// narrow or 127 wide units.
size_t CompressCs0(uint8_t* out, size_t capacity, std::wstring_view text)
{
    if (text.empty() || capacity < 1) return 0;
    bool wide = false;
    for (wchar_t c : text) wide = wide || c >= 0x80;
    out[0] = wide ? 16 : 8;
    size_t n = 1;
    for (wchar_t c : text) {
        if (wide) {
            if (n + 2 > capacity) break;
            PutBe16(out, n, static_cast<uint16_t>(c));
            n += 2;
        } else {
            if (n + 1 > capacity) break;
            out[n++] = static_cast<uint8_t>(c);
        }
    }
    return n;
}

void PutDstring(uint8_t* field, size_t fieldBytes, std::wstring_view text)
{
    std::memset(field, 0, fieldBytes);
    size_t n = CompressCs0(field, fieldBytes - 1, text);
    if (n == 0) {
        field[0] = 8;
        n = 2;
    }
    // The last byte of the field records the used length, which is why CompressCs0 was given one
    // byte less than the field has.
    field[fieldBytes - 1] = static_cast<uint8_t>(n);
}

// Layout of the 32 bytes: a flags byte of 0, up to 23 identifier bytes padded with zeros, then the
// 8-byte suffix. Longer identifiers are cut without notice.
void PutRegid(uint8_t* field, const char* identifier, const uint8_t suffix[8])
{
    std::memset(field, 0, 32);
    std::memcpy(field + 1, identifier, std::min<size_t>(std::strlen(identifier), 23));
    std::memcpy(field + 24, suffix, 8);
}

void PutUdfImplementationId(uint8_t* field)
{
    const uint8_t suffix[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    PutRegid(field, kOrvImplementationId, suffix);
}

// ---- Volume structures --------------------------------------------------------------------

int WriteUdfVrs(uint8_t* blocks, UdfRevision revision)
{
    if (!blocks) return 0;
    std::memset(blocks, 0, 3 * kUdfBlockSize);
    const char* ids[3] = {"BEA01", revision == UdfRevision::v250 ? "NSR03" : "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        uint8_t* b = blocks + i * kUdfBlockSize;
        std::memcpy(b + 1, ids[i], 5);
        b[6] = 1;
    }
    return 1;
}

int WriteUdfPvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutLe32(b, 16, 0);  // sequence number
    PutLe32(b, 20, 0);
    PutDstring(b + 24, 32, v.label);
    PutLe16(b, 56, 1);
    PutLe16(b, 58, 1);
    PutLe16(b, 60, 2);
    PutLe16(b, 62, 2);
    PutLe32(b, 64, 1);
    PutLe32(b, 68, 1);
    char setId[64];
    // The volume set identifier begins with 16 hex digits taken from the time, low half first, so
    // that volumes made at different times differ. Low 1 and high 2 give 0000000100000002 before
    // the fixed ending.
    std::snprintf(setId, sizeof setId, "%08lX%08lX%s", static_cast<unsigned long>(v.nowFileTime.dwLowDateTime),
                  static_cast<unsigned long>(v.nowFileTime.dwHighDateTime), "VORANTE");
    wchar_t wideSetId[64];
    size_t n = 0;
    for (; setId[n]; ++n) wideSetId[n] = static_cast<unsigned char>(setId[n]);
    PutDstring(b + 72, 128, std::wstring_view(wideSetId, n));
    PutCharspec(b + 200);
    PutCharspec(b + 264);
    PutUdfImplementationId(b + 344);  // application identifier
    PutTimestamp(b, 376, v.now);
    PutUdfImplementationId(b + 388);
    MakeUdfTag(b, kUdfTagPvd, v.revision, 496, location);
    return 1;
}

int WriteUdfIuvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutLe32(b, 16, 1);
    uint8_t suffix[8];
    PutUdfIdSuffix(suffix, v.revision);
    PutRegid(b + 20, "*UDF LV Info", suffix);
    PutCharspec(b + 52);
    PutDstring(b + 116, 128, v.label);
    PutUdfImplementationId(b + 352);
    MakeUdfTag(b, kUdfTagIuvd, v.revision, 496, location);
    return 1;
}

int WriteUdfPd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t partitionStart,
               uint32_t partitionLength)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutLe32(b, 16, 2);
    PutLe16(b, 20, 1);  // space allocated
    PutLe16(b, 22, 0);  // partition number
    uint8_t suffix[8] = {};
    PutLe16(suffix, 0, RevisionValue(v.revision));
    suffix[2] = 1;
    PutRegid(b + 24, v.revision == UdfRevision::v250 ? "+NSR03" : "+NSR02", suffix);
    PutLe32(b, 184, 1);  // read-only
    PutLe32(b, 188, partitionStart);
    PutLe32(b, 192, partitionLength);
    PutUdfImplementationId(b + 196);
    MakeUdfTag(b, kUdfTagPd, v.revision, 496, location);
    return 1;
}

// Describes the logical volume through its partition maps. Revision 2.50 adds a second map for the
// metadata partition, and from then on reference 1 means metadata and reference 0 the physical
// partition; WriteUdfFsd and AreaWriter use the same numbering.
int WriteUdfLvd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t fileSetBlock,
                uint32_t integrityLocation, const UdfMetadataMap& metadata)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    const bool v250 = v.revision == UdfRevision::v250;
    PutLe32(b, 16, 3);
    PutCharspec(b + 20);
    PutDstring(b + 84, 128, v.label);
    PutLe32(b, 212, kUdfBlockSize);
    PutDomainId(b + 216, v.revision);
    PutLongAd(b, 248, 4096, fileSetBlock, v250 ? 1 : 0);
    // The table length counts the type 1 map (6 bytes) and, for 2.50, the 64-byte metadata map as
    // well: 6 + 64 = 70.
    PutLe32(b, 264, v250 ? 70 : 6);
    PutLe32(b, 268, v250 ? 2 : 1);
    PutUdfImplementationId(b + 272);
    PutLe32(b, 432, 4096);
    PutLe32(b, 436, integrityLocation);
    // Type 1 map of the physical partition.
    b[440] = 1;
    b[441] = 6;
    PutLe16(b, 442, 1);
    PutLe16(b, 444, 0);
    if (v250) {
        uint8_t* m = b + 446;
        m[0] = 2;
        m[1] = 64;
        uint8_t suffix[8] = {};
        PutLe16(suffix, 0, 0x0250);
        suffix[2] = 1;
        PutRegid(m + 4, "*UDF Metadata Partition", suffix);
        PutLe16(m, 36, 1);
        PutLe16(m, 38, 0);
        PutLe32(m, 40, metadata.metadataFile);
        PutLe32(m, 44, metadata.mirrorFile);
        PutLe32(m, 48, 0xFFFFFFFFu);  // no bitmap file
        PutLe32(m, 52, 32);
        PutLe16(m, 56, 16);
        m[58] = 1;  // duplicate metadata
    }
    // The maps start at offset 440, so the CRC ends with the last map: 440 + 70 - 16 = 494, or 440
    // + 6 - 16 = 430 with one map.
    MakeUdfTag(b, kUdfTagLvd, v.revision, v250 ? 494 : 430, location);
    return 1;
}

int WriteUdfUsd(uint8_t* block, uint32_t location, UdfRevision revision)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutLe32(b, 16, 4);
    PutLe32(b, 20, 0);
    // The CRC length of 8 takes in just the sequence number and the zero count of free extents.
    MakeUdfTag(b, kUdfTagUsd, revision, 8, location);
    return 1;
}

int WriteUdfTd(uint8_t* block, uint32_t location, UdfRevision revision)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    MakeUdfTag(b, kUdfTagTd, revision, 496, location);
    return 1;
}

// Fills six consecutive blocks whose tags carry firstLocation to firstLocation + 5. A reserve copy
// needs its own call with its own first location, because copied blocks would keep the tags of the
// main sequence.
int WriteUdfVolumeDescriptorSequence(uint8_t* blocks, uint32_t firstLocation, const UdfVolumeValues& v,
                                     const UdfSequenceValues& s)
{
    if (!blocks) return 0;
    uint8_t* b = blocks;
    WriteUdfPvd(b, firstLocation, v);
    WriteUdfIuvd(b + kUdfBlockSize, firstLocation + 1, v);
    WriteUdfPd(b + 2 * kUdfBlockSize, firstLocation + 2, v, s.partitionStart, s.partitionLength);
    WriteUdfLvd(b + 3 * kUdfBlockSize, firstLocation + 3, v, s.fileSetBlock, s.integrityLocation, s.metadata);
    WriteUdfUsd(b + 4 * kUdfBlockSize, firstLocation + 4, v.revision);
    WriteUdfTd(b + 5 * kUdfBlockSize, firstLocation + 5, v.revision);
    return 1;
}

int WriteUdfLvid(uint8_t* block, uint32_t location, const UdfVolumeValues& v, const UdfIntegrityValues& iv)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    const uint32_t n = v.revision == UdfRevision::v250 ? 2 : 1;
    PutTimestamp(b, 16, v.now);
    PutLe32(b, 28, 1);             // close
    PutLe64(b, 40, 0x7FFFFFFFu);   // next unique ID
    PutLe32(b, 72, n);
    PutLe32(b, 76, 46);
    // Both tables have one 4-byte entry per partition, so what follows moves with n. The size
    // table starts at 84 or 88, and the implementation use at 88 for one partition or 96 for two.
    size_t off = 80 + 4 * n;       // free space table stays 0
    PutLe32(b, off, iv.partitionLength);
    if (n == 2) PutLe32(b, off + 4, iv.metadataBlocks);
    off += 4 * n;
    PutUdfImplementationId(b + off);
    PutLe32(b, off + 32, iv.files);
    PutLe32(b, off + 36, iv.directories);
    for (int i = 0; i < 3; ++i) PutLe16(b, off + 40 + 2 * i, RevisionValue(v.revision));
    // The CRC runs to the end of the 46 bytes of implementation use (32 + 4 + 4 + 3 * 2): 88 + 46
    // - 16 = 118 with one partition, 126 with two.
    MakeUdfTag(b, kUdfTagLvid, v.revision, static_cast<uint16_t>(off + 46 - 16), location);
    return 1;
}

// Each sequence is announced as 32768 bytes, or 16 blocks of 2048, although
// WriteUdfVolumeDescriptorSequence fills six. The caller has to reserve the full extents at both
// locations.
int WriteUdfAvdp(uint8_t* block, uint32_t location, UdfRevision revision, uint32_t mainLocation,
                 uint32_t reserveLocation)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutLe32(b, 16, 32768);
    PutLe32(b, 20, mainLocation);
    PutLe32(b, 24, 32768);
    PutLe32(b, 28, reserveLocation);
    MakeUdfTag(b, kUdfTagAvdp, revision, 496, location);
    return 1;
}

int WriteUdfFsd(uint8_t* block, uint32_t location, const UdfVolumeValues& v, uint32_t rootBlock)
{
    uint8_t* b = Clear(block);
    if (!b) return 0;
    PutTimestamp(b, 16, v.now);
    PutLe16(b, 28, 3);
    PutLe16(b, 30, 3);
    PutLe32(b, 32, 1);
    PutLe32(b, 36, 1);
    PutCharspec(b + 48);
    PutDstring(b + 112, 128, v.label);
    PutCharspec(b + 240);
    PutDstring(b + 304, 32, v.label);
    PutLongAd(b, 400, 2048, rootBlock, v.revision == UdfRevision::v250 ? 1 : 0);
    PutDomainId(b + 416, v.revision);
    MakeUdfTag(b, kUdfTagFsd, v.revision, 496, location);
    return 1;
}

// ---- Extents -----------------------------------------------------------------------------

std::vector<UdfExtent> SplitUdfExtent(uint64_t length, uint32_t position)
{
    std::vector<UdfExtent> out;
    while (length > 0) {
        const uint32_t piece = length > kUdfMaxExtentBytes ? kUdfMaxExtentBytes : static_cast<uint32_t>(length);
        out.push_back(UdfExtent{piece, position});
        length -= piece;
        position += kUdfMaxExtentBlocks;
    }
    return out;
}

std::vector<UdfExtent> UdfFileExtents(uint64_t size, uint32_t extent, uint64_t secondSize, uint32_t secondExtent)
{
    // Without a usable second part the file is one contiguous run. Otherwise secondSize is the
    // tail of size: 10240 bytes with a second part of 4096 become 6144 bytes at extent and 4096 at
    // secondExtent.
    if (secondSize == 0 || secondSize > size) return SplitUdfExtent(size, extent);
    // The part behind the jump is read on from secondExtent in byte order, so it is cut like the
    // first: full pieces first, the remainder last (a short piece ahead of full ones would not
    // end on a block boundary, and a zero-length one would end the list).
    std::vector<UdfExtent> out = SplitUdfExtent(size - secondSize, extent);
    const std::vector<UdfExtent> second = SplitUdfExtent(secondSize, secondExtent);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// ---- Files -------------------------------------------------------------------------------

int WriteUdfFileEntry(uint8_t* block, const UdfFileEntryValues& fe)
{
    if (!block) return 0;
    const uint32_t eaLength = fe.extendedAttributes ? kEaAreaLength : 0;
    const uint32_t adSize = fe.longAd ? 16 : 8;
    const uint32_t adLength = static_cast<uint32_t>(fe.extentCount) * adSize;
    // Entry, attributes and descriptors must fit in one block, as no continuation is written. With
    // 2048-byte blocks and the attributes present that leaves 1740 bytes, enough for 108 long or
    // 217 short descriptors. The test precedes Clear, so a refused block is left unchanged.
    if (176 + eaLength + adLength > kUdfBlockSize) return 0;
    uint8_t* b = Clear(block);
    const bool directory = fe.fileType == kUdfFileTypeDirectory;
    // ICB tag.
    PutLe32(b, 16, 0);
    PutLe16(b, 20, 4);
    PutLe16(b, 22, 0);
    PutLe16(b, 24, 1);
    b[27] = fe.fileType;
    // The low bits tell a reader how to parse the descriptor area: 0 short, 1 long, 3 data held
    // inside the entry. An empty file uses 3 with a length of 0, so there are no descriptors to
    // follow.
    PutLe16(b, 34, fe.extentCount == 0 ? 3 : (fe.longAd ? 1 : 0));
    PutLe32(b, 36, 0xFFFFFFFFu);
    PutLe32(b, 40, 0xFFFFFFFFu);
    PutLe32(b, 44, directory ? 0x35ADu : 0x318Cu);
    PutLe16(b, 48, fe.linkCount);
    PutLe64(b, 56, fe.informationLength);
    PutLe64(b, 64, (fe.informationLength + kUdfBlockSize - 1) / kUdfBlockSize);
    PutTimestamp(b, 72, fe.time);
    PutTimestamp(b, 84, fe.time);
    PutTimestamp(b, 96, fe.time);
    PutLe32(b, 108, 1);
    PutUdfImplementationId(b + 128);
    PutLe64(b, 160, fe.uniqueId);
    PutLe32(b, 168, eaLength);
    PutLe32(b, 172, adLength);
    if (eaLength) PutExtendedAttributes(b + 176, fe.location, fe.revision);
    size_t off = 176 + eaLength;
    for (size_t i = 0; i < fe.extentCount; ++i, off += adSize) {
        if (fe.longAd) {
            PutLongAd(b, off, fe.extents[i].length, fe.extents[i].position, 0);
        } else {
            PutLe32(b, off, fe.extents[i].length);  // extent type 0: recorded
            PutLe32(b, off + 4, fe.extents[i].position);
        }
    }
    MakeUdfTag(b, kUdfTagFe, fe.revision, static_cast<uint16_t>(160 + eaLength + adLength), fe.location);
    return 1;
}

int WriteUdfMetadataFileEntry(uint8_t* block, uint32_t location, uint8_t fileType, uint32_t dataPosition,
                              uint32_t dataBlocks, const UdfTimestamp& now)
{
    // The length shares its 32 bits with the extent type in the top two, so the data must stay
    // below 1 GiB for the type to remain 0. The entry values point at this local, which lives
    // until the call below returns.
    const UdfExtent extent{dataBlocks * static_cast<uint32_t>(kUdfBlockSize), dataPosition};
    UdfFileEntryValues fe;
    fe.revision = UdfRevision::v250;
    fe.fileType = fileType;
    fe.location = location;
    fe.linkCount = 0;
    fe.informationLength = extent.length;
    fe.extents = &extent;
    fe.extentCount = dataBlocks ? 1 : 0;
    fe.time = now;
    fe.uniqueId = 0;
    fe.extendedAttributes = false;
    return WriteUdfFileEntry(block, fe);
}

// Gives the size WriteUdfFids will use for this name: the 38 fixed bytes plus the compressed name,
// rounded up to a multiple of 4. "ab" needs 38 + 3 = 41, hence 44. The capacity of 255 must stay
// equal to the one used there.
size_t UdfFidLength(std::wstring_view name)
{
    uint8_t scratch[256];
    return (38 + CompressCs0(scratch, 255, name) + 3) & ~size_t(3);
}

// Packs the descriptors without gaps, so one may cross a block boundary. Returns the bytes
// written; the rest of the last block is not cleared here. The caller must provide room for the
// sum of the rounded lengths.
size_t WriteUdfFids(uint8_t* buf, uint32_t firstBlock, UdfRevision revision, const UdfFid* fids, size_t count)
{
    if (!buf) return 0;
    size_t off = 0;
    for (size_t i = 0; i < count; ++i) {
        const UdfFid& f = fids[i];
        uint8_t* d = buf + off;
        const size_t nameLength = CompressCs0(d + 38, 255, f.name);
        const size_t length = (38 + nameLength + 3) & ~size_t(3);
        std::memset(d + 38 + nameLength, 0, length - 38 - nameLength);
        std::memset(d, 0, 38);
        PutLe16(d, 16, 1);  // file version number
        d[18] = f.characteristics;
        d[19] = static_cast<uint8_t>(nameLength);
        PutLongAd(d, 20, 2048, f.icbBlock, f.partitionRef);
        if (revision == UdfRevision::v250) PutLe32(d, 20 + 12, f.uniqueId);
        PutLe16(d, 36, 0);
        // The tag names the block in which the descriptor begins: one at byte offset 2100 gets
        // firstBlock + 1.
        MakeUdfTag(d, kUdfTagFid, revision, static_cast<uint16_t>(length - 16),
                   firstBlock + static_cast<uint32_t>(off / kUdfBlockSize));
        off += length;
    }
    return off;
}

// One counter for the whole process, created on first use. It carries on from one area to the
// next, so the numbers in an image depend on what was built before unless the caller supplies its
// own counter.
UdfUniqueIdCounter& ProcessUdf250UniqueIds()
{
    static UdfUniqueIdCounter counter(17);
    return counter;
}

// ---- The UDF area of a tree --------------------------------------------------------------

namespace {

// Checks indices and that every node is reached once from the root.
bool TreeIsSound(const UdfTree& tree)
{
    if (tree.count > 0 && !tree.nodes) return false;
    std::vector<uint8_t> seen(tree.count, 0);
    std::vector<int32_t> stack{tree.rootFirstChild};
    while (!stack.empty()) {
        int32_t i = stack.back();
        stack.pop_back();
        for (; i >= 0; i = tree.nodes[i].nextSibling) {
            if (static_cast<size_t>(i) >= tree.count || seen[i]) return false;
            seen[i] = 1;
            if (tree.nodes[i].folder) stack.push_back(tree.nodes[i].firstChild);
            else if (tree.nodes[i].firstChild >= 0) return false;
        }
    }
    return true;
}

// Blocks of each node's entry and everything below it, for the siblings from first on; returns
// their sum.
uint32_t SubtreeBlocks(const UdfTree& tree, int32_t first, std::vector<uint32_t>& blocks)
{
    uint32_t sum = 0;
    for (int32_t c = first; c >= 0; c = tree.nodes[c].nextSibling) {
        const UdfTreeNode& n = tree.nodes[c];
        blocks[c] = n.folder ? 1 + BlocksOf(FidAreaSize(tree, n.firstChild)) + SubtreeBlocks(tree, n.firstChild, blocks)
                             : 1;
        sum += blocks[c];
    }
    return sum;
}

// Holds references to the tree, the values and the ID counter, so they must outlive the writer.
// Size has to run before Directory: the block counts start at 0, and without them siblings would
// be written over each other.
class AreaWriter {
public:
    AreaWriter(uint8_t* buf, const UdfTree& tree, const UdfAreaValues& values)
        : buf_(buf), tree_(tree), v_(values),
          ids_(values.uniqueIds ? *values.uniqueIds : ProcessUdf250UniqueIds()), blocks_(tree.count, 0)
    {
    }

    void Size(int32_t first) { SubtreeBlocks(tree_, first, blocks_); }

    // Writes a directory's entry (node -1: the root) and everything below it at block index.
    void Directory(int32_t node, uint32_t index, uint32_t parentLocation, uint32_t uniqueId)
    {
        const bool v250 = v_.revision == UdfRevision::v250;
        const int32_t first = node < 0 ? tree_.rootFirstChild : tree_.nodes[node].firstChild;
        const uint32_t location = v_.rootLocation + index;
        const uint32_t fidBytes = FidAreaSize(tree_, first);

        // Each subfolder refers back to this directory through its parent descriptor, so three of
        // them give a link count of 4 with the directory's own.
        uint16_t subFolders = 0;
        for (int32_t c = first; c >= 0; c = tree_.nodes[c].nextSibling) subFolders += tree_.nodes[c].folder ? 1 : 0;
        const UdfExtent data{fidBytes, location + 1};
        UdfFileEntryValues fe;
        fe.revision = v_.revision;
        fe.fileType = kUdfFileTypeDirectory;
        fe.location = location;
        fe.linkCount = static_cast<uint16_t>(1 + subFolders);
        fe.informationLength = fidBytes;
        fe.extents = &data;
        fe.extentCount = 1;
        fe.time = node < 0 ? v_.now : UdfTimestampFromFileTime(tree_.nodes[node].lastWrite, v_.locale);
        fe.uniqueId = node < 0 ? 0 : uniqueId;
        WriteUdfFileEntry(Block(index), fe);

        // Identifier descriptors: the parent, then each child at the block its entry will take.
        const uint16_t ref = v250 ? 1 : 0;
        std::vector<UdfFid> fids;
        std::vector<uint32_t> childIds;
        fids.push_back(UdfFid{std::wstring_view(), 0x0A, parentLocation, ref, v250 ? uniqueId : 0});
        // Children start behind this entry and the descriptor area. At index 0 with 3000
        // descriptor bytes and 2048-byte blocks, the first child goes to block 3, and each further
        // one follows the whole subtree of its predecessor.
        uint32_t next = index + 1 + BlocksOf(fidBytes);
        for (int32_t c = first; c >= 0; c = tree_.nodes[c].nextSibling) {
            const UdfTreeNode& n = tree_.nodes[c];
            // For 2.50 the IDs are drawn before descending, as the descriptor and the child's
            // entry must carry the same number. Siblings are therefore numbered together, ahead of
            // anything below them.
            const uint32_t id = v250 ? ids_.Next() : 0;
            childIds.push_back(id);
            const uint8_t ch = n.folder ? 0x02 : (n.hidden ? 0x01 : 0x00);
            fids.push_back(UdfFid{n.name, ch, v_.rootLocation + next, ref, id});
            next += blocks_[c];
        }
        WriteUdfFids(Block(index + 1), location + 1, v_.revision, fids.data(), fids.size());

        // This pass must advance exactly like the one above, since the descriptors already point
        // to these blocks.
        next = index + 1 + BlocksOf(fidBytes);
        size_t k = 0;
        for (int32_t c = first; c >= 0; c = tree_.nodes[c].nextSibling, ++k) {
            // The 1.02 numbers follow the order in which entries are written. For a folder A
            // holding x, followed by a file B, A gets 16, x 17 and B 18, whereas 2.50 would number
            // A, B and then x.
            const uint32_t id = v250 ? childIds[k] : counter102_++;
            if (tree_.nodes[c].folder) Directory(c, next, location, id);
            else File(c, next, id);
            next += blocks_[c];
        }
    }

private:
    uint8_t* Block(uint32_t index) { return buf_ + static_cast<size_t>(index) * kUdfBlockSize; }

    void File(int32_t node, uint32_t index, uint32_t uniqueId)
    {
        const UdfTreeNode& n = tree_.nodes[node];
        const std::vector<UdfExtent> extents = UdfFileExtents(n.size, n.extent, n.secondSize, n.secondExtent);
        UdfFileEntryValues fe;
        fe.revision = v_.revision;
        fe.fileType = kUdfFileTypeFile;
        fe.location = v_.rootLocation + index;
        fe.linkCount = 1;
        fe.informationLength = n.size;
        fe.extents = extents.data();
        fe.extentCount = extents.size();
        // A 2.50 entry lies in the metadata partition but its data in the physical one. A short
        // descriptor has no partition field, so long ones with reference 0 are needed.
        fe.longAd = v_.revision == UdfRevision::v250;
        fe.time = UdfTimestampFromFileTime(n.lastWrite, v_.locale);
        fe.uniqueId = uniqueId;
        // A file with too many extents for one block fails here. Writing goes on, and WriteUdfArea
        // reports the failure at the end.
        if (!WriteUdfFileEntry(Block(index), fe)) ok_ = false;
    }

    uint8_t* buf_;
    const UdfTree& tree_;
    const UdfAreaValues& v_;
    UdfUniqueIdCounter& ids_;
    std::vector<uint32_t> blocks_;
    uint32_t counter102_ = 16;  // the root's entry starts the 1.02 sequence

public:
    bool ok_ = true;
};

}  // namespace

uint32_t FidAreaSize(const UdfTree& tree, int32_t firstChild)
{
    // The parent descriptor has no name: 38 bytes rounded up to 40. It is there even in an empty
    // directory.
    uint32_t bytes = 40;
    for (int32_t c = firstChild; c >= 0 && static_cast<size_t>(c) < tree.count; c = tree.nodes[c].nextSibling)
        bytes += static_cast<uint32_t>(UdfFidLength(tree.nodes[c].name));
    return bytes;
}

// Returns 0 for a tree that fails the check. An empty tree still needs 2 blocks, the root's entry
// and its descriptor area.
uint32_t UdfAreaBlocks(const UdfTree& tree)
{
    if (!TreeIsSound(tree)) return 0;
    std::vector<uint32_t> blocks(tree.count, 0);
    return 1 + BlocksOf(FidAreaSize(tree, tree.rootFirstChild)) + SubtreeBlocks(tree, tree.rootFirstChild, blocks);
}

uint32_t WriteUdfArea(uint8_t* buf, size_t bufBlocks, const UdfTree& tree, const UdfAreaValues& values)
{
    const uint32_t blocks = UdfAreaBlocks(tree);
    if (!buf || blocks == 0 || blocks > bufBlocks) return 0;
    // Clearing the whole area also zeroes the tails of the descriptor blocks, which WriteUdfFids
    // leaves as they were.
    std::memset(buf, 0, static_cast<size_t>(blocks) * kUdfBlockSize);
    AreaWriter writer(buf, tree, values);
    writer.Size(tree.rootFirstChild);
    // The root is its own parent, so its location is passed as the parent location too.
    writer.Directory(-1, 0, values.rootLocation, 0);
    // On a failed entry the result is 0, but the buffer has already been filled and 2.50 IDs have
    // been drawn from the counter.
    return writer.ok_ ? blocks : 0;
}

UdfCounts CountFilesAndFolders(const UdfTree& tree)
{
    UdfCounts counts;
    // The root has no node of its own, so it is counted here; an empty tree gives one directory
    // and no files.
    counts.directories = 1;
    for (size_t i = 0; i < tree.count; ++i) {
        if (tree.nodes[i].folder) ++counts.directories;
        else ++counts.files;
    }
    return counts;
}

}  // namespace orv
