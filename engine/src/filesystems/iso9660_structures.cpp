/*
 * Turns plain names, sizes and block addresses into the volume descriptors, boot catalog, path
 * tables and directories of an ISO9660 or Joliet image, and derives the 8.3 names ISO9660 needs.
 * Names have to be settled first, because they decide the record lengths; AssignDirectoryExtents
 * then fixes where every directory lies, and WriteDirectories fills those places using the same
 * list and flags. The sizing functions and the writers share IdentifierBytes and one record length
 * formula, so a predicted size matches what is written later. Nothing is kept between calls: the
 * results of one step are handed to the next by the caller, who also owns the buffers.
 */
#include "filesystems/iso9660_structures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "core/checksums.h"
#include "core/disc_bytes.h"

namespace orv {
using namespace discbytes;

namespace {

constexpr char kStandardId[] = "CD001";
constexpr char kElToritoId[] = "EL TORITO SPECIFICATION";

// The sum is done in 64 bits and narrowed at the end. 0 stays 0, 1 and 2048 give 2048, and 2049
// gives 4096.
uint32_t RoundUpToBlock(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + kIsoBlockSize - 1) / kIsoBlockSize * kIsoBlockSize);
}

uint32_t BlocksOf(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + kIsoBlockSize - 1) / kIsoBlockSize);
}

// Copies the characters without their terminating zero and checks no bounds, so the offset must
// leave room for the whole text.
void PutText(uint8_t* p, size_t off, const char* text)
{
    std::memcpy(p + off, text, std::strlen(text));
}

// ANSI text cut to the field (never inside a double-byte character), padded with spaces.
void CopyAnsiField(uint8_t* field, std::string_view ansi, size_t fieldBytes, const DiscLocale& locale)
{
    const size_t n = AnsiCutLength(ansi, fieldBytes, locale);
    // The padding goes in first and the text over it, so a cut that ends a byte early, before a
    // double-byte character, still leaves a space at the end.
    std::memset(field, ' ', fieldBytes);
    std::memcpy(field, ansi.data(), n);
}

// UCS-2 big-endian text cut to the field, padded with 00 20 pairs.
void CopyUcs2Field(uint8_t* field, std::wstring_view text, size_t fieldBytes)
{
    // Only whole pairs are filled. In a field of odd width the last byte is not touched, which is
    // why the 37-byte fields below are passed as 36 and get their last byte set separately.
    for (size_t i = 0; i + 1 < fieldBytes; i += 2) PutBe16(field, i, 0x0020);
    const size_t chars = std::min(text.size(), fieldBytes / 2);
    for (size_t i = 0; i < chars; ++i) PutBe16(field, 2 * i, static_cast<uint16_t>(text[i]));
}

void PutDescriptorHeader(uint8_t* block, uint8_t type)
{
    block[0] = type;
    PutText(block, 1, kStandardId);
    block[6] = 1;
}

// Directory record at p; returns its length.
size_t PutDirectoryRecord(uint8_t* p, uint32_t extent, uint32_t dataLength, const IsoDate& date, uint8_t flags,
                          const uint8_t* identifier, size_t idLength)
{
    // 33 fixed bytes plus the identifier, padded to an even total: a 1-byte identifier gives 34, a
    // 12-byte one 33 + 12 + 1 = 46. RecordLength repeats this formula and has to change together
    // with it.
    const size_t length = 33 + idLength + ((idLength % 2 == 0) ? 1 : 0);
    std::memset(p, 0, length);
    // The length has to fit in one byte. The longest Joliet identifier is 108 characters plus
    // ";1", which is 220 bytes, and its record is 33 + 220 + 1 = 254.
    p[0] = static_cast<uint8_t>(length);
    p[1] = 0;
    // PutBoth32 stores the number in both byte orders, little-endian first, so this field takes 8
    // bytes and the data length starts at 10.
    PutBoth32(p, 2, extent);
    PutBoth32(p, 10, dataLength);
    std::memcpy(p + 18, date.bytes, 7);
    p[25] = flags;
    p[26] = 0;
    p[27] = 0;
    // Volume sequence number: the image is a set of one volume, as the descriptor also says at
    // offsets 120 and 124.
    PutBoth16(p, 28, 1);
    p[32] = static_cast<uint8_t>(idLength);
    std::memcpy(p + 33, identifier, idLength);
    return length;
}

// Identifier bytes of a name as a directory record or path table stores it.
std::string IdentifierBytes(std::wstring_view name, bool file, IsoDirFlags flags, const DiscLocale& locale)
{
    std::string out;
    if (flags.joliet) {
        // Joliet names are cut here without any check for duplicates, so names that differ only
        // after character 108 yield the same identifier.
        const size_t chars = std::min(name.size(), kJolietMaxNameChars);
        for (size_t i = 0; i < chars; ++i) {
            // High byte first: Joliet stores its characters big-endian, whatever the machine's own
            // order.
            out.push_back(static_cast<char>(name[i] >> 8));
            out.push_back(static_cast<char>(name[i] & 0xFF));
        }
        // The literal is split because "\01" would be read as a single octal escape. The length 4
        // is given explicitly because the text contains zero bytes.
        if (file && flags.version) out.append("\0;\0" "1", 4);
    } else {
        out = ToAnsi(name, locale);
        if (file && flags.version) out += ";1";
    }
    return out;
}

// Lets DirectorySize and WriteDirectoryRecords know a record's length before it is written, which
// they need to decide whether it still fits in the block.
size_t RecordLength(size_t idLength) { return 33 + idLength + ((idLength % 2 == 0) ? 1 : 0); }

// Writes the primary (type 1) or the Joliet (type 2) descriptor. Both share the numeric fields and
// dates and differ in the text encoding, the padding and the escape sequence.
int WriteVolumeDescriptor(uint8_t* block, const IsoVolumeValues& v, const DiscLocale& locale, bool joliet)
{
    if (!block) return 0;
    std::memset(block, 0, kIsoBlockSize);
    PutDescriptorHeader(block, joliet ? 2 : 1);
    const std::string label = ToAnsi(v.label, locale);
    if (joliet) {
        CopyUcs2Field(block + 8, std::wstring_view(), 32);
        // The label goes through the ANSI code page and back, so the Joliet descriptor shows the
        // same characters as the primary one, even where the code page had to replace some.
        const std::wstring roundTrip = FromAnsi(label, locale);
        CopyUcs2Field(block + 40, roundTrip, 32);
        // The escape sequence "%/E" marks the names of this descriptor as UCS-2 level 3. Without
        // it a reader would not recognise the volume as Joliet.
        block[88] = 0x25;
        block[89] = 0x2F;
        block[90] = 0x45;
    } else {
        std::memset(block + 8, ' ', 32);
        CopyAnsiField(block + 40, label, 32, locale);
    }
    PutBoth32(block, 80, v.volumeSpaceSize);
    PutBoth16(block, 120, 1);
    PutBoth16(block, 124, 1);
    PutBoth16(block, 128, static_cast<uint16_t>(kIsoBlockSize));
    PutBoth32(block, 132, v.pathTableSize);
    // The L table, the M table and the root directory are assumed to follow each other directly.
    // With the L table at block 20 and 3000 bytes per table, a table takes 2 blocks, so M is at 22
    // and the root at 24. The caller must place them just so.
    const uint32_t tableBlocks = BlocksOf(v.pathTableSize);
    PutLe32(block, 140, v.pathTableL);
    PutBe32(block, 148, v.pathTableL + tableBlocks);
    static const uint8_t kRootId = 0;
    // The root's record has a 1-byte identifier and so is 34 bytes long, filling offsets 156 to
    // 189. The text fields start right after it.
    PutDirectoryRecord(block + 156, v.pathTableL + 2 * tableBlocks, RoundUpToBlock(v.rootUsedBytes), v.now, 2,
                       &kRootId, 1);
    if (joliet) {
        // Pads four 128-byte fields at once, 190 to 701. The implementation id is then written
        // over the start of the last one at 574, so this order matters.
        CopyUcs2Field(block + 190, std::wstring_view(), 512);
        for (size_t i = 0; kOrvImplementationId[i]; ++i)
            PutBe16(block, 574 + 2 * i, static_cast<uint8_t>(kOrvImplementationId[i]));
        // Three file name fields of 37 bytes each, ending at 812, directly before the first date.
        // 18 UCS-2 characters fill 36 bytes, and the odd byte left over is zeroed.
        for (size_t off : {702u, 739u, 776u}) {
            CopyUcs2Field(block + off, std::wstring_view(), 36);
            block[off + 36] = 0;
        }
    } else {
        std::memset(block + 190, ' ', 3 * 128);
        std::memset(block + 574, ' ', 128);
        PutText(block, 574, kOrvImplementationId);
        std::memset(block + 702, ' ', 3 * 37);
    }
    FormatVolumeDate(block + 813, v.now);
    FormatVolumeDate(block + 830, v.now);
    // Sixteen '0' digits with a zero offset byte mean "not specified". This is used for the
    // expiration date here and the effective date at 864.
    std::memset(block + 847, '0', 16);
    block[863] = 0;
    std::memset(block + 864, '0', 16);
    block[880] = 0;
    block[881] = 1;
    return 1;
}

// Bytes from 0x80 up are judged through the code page. One that is not a complete character by
// itself fails the conversion and counts as no letter.
bool IsUpperLetter(uint8_t b, const DiscLocale& locale)
{
    if (b >= 'A' && b <= 'Z') return true;
    if (b < 0x80) return false;
    WCHAR w = 0;
    const char c = static_cast<char>(b);
    if (MultiByteToWideChar(locale.codePage, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) != 1) return false;
    return IsCharAlphaW(w) && IsCharUpperW(w);
}

// Returns the byte unchanged whenever the upper-case form is missing, needs two bytes or is not in
// the code page, so the length of a name never changes here. In code page 1252, 0xE9 becomes 0xC9.
uint8_t UpperByte(uint8_t b, const DiscLocale& locale)
{
    if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 'a' + 'A');
    if (b < 0x80) return b;
    WCHAR w = 0;
    const char c = static_cast<char>(b);
    if (MultiByteToWideChar(locale.codePage, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) != 1) return b;
    WCHAR up = w;
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &w, 1, &up, 1) != 1 || up == w) return b;
    char out[2];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(locale.codePage, 0, &up, 1, out, 2, nullptr, &usedDefault);
    return (n == 1 && !usedDefault) ? static_cast<uint8_t>(out[0]) : b;
}

// Upper-cases single-byte characters; double-byte characters stay as they are.
std::string UpperAnsi(std::string_view ansi, const DiscLocale& locale)
{
    std::string out(ansi);
    for (size_t pos = 0; pos < out.size();) {
        const size_t len = AnsiCharLength(out, pos, locale);
        // The text is walked by characters, since the second byte of a double-byte character can
        // have the value of an ASCII letter and changing it would give another character.
        if (len == 1) out[pos] = static_cast<char>(UpperByte(static_cast<uint8_t>(out[pos]), locale));
        pos += len;
    }
    return out;
}

// Position of the last single-byte '.', or npos.
size_t LastDot(std::string_view ansi, const DiscLocale& locale)
{
    size_t dot = std::string_view::npos;
    for (size_t pos = 0; pos < ansi.size();) {
        const size_t len = AnsiCharLength(ansi, pos, locale);
        // A later dot replaces an earlier one, so "a.tar.gz" gives 5.
        if (len == 1 && ansi[pos] == '.') dot = pos;
        pos += len;
    }
    return dot;
}

std::wstring FinishShortName(const std::string& joined, const DiscLocale& locale)
{
    // Upper-casing has to come before the mapping, which turns lower-case letters into '_'.
    std::string mapped = MapIsoCharacters(UpperAnsi(joined, locale), locale);
    // A name that is nothing but its dropped extension (".git" as a folder) still needs an identifier.
    if (mapped.empty()) mapped = "_";
    return FromAnsi(mapped, locale);
}

}  // namespace

// ---- Dates ------------------------------------------------------------------------------

IsoDate IsoDateFromLocalTime(const SYSTEMTIME& local, const DiscLocale& locale)
{
    IsoDate d{};
    d.bytes[0] = static_cast<uint8_t>(local.wYear - 1900);
    d.bytes[1] = static_cast<uint8_t>(local.wMonth);
    d.bytes[2] = static_cast<uint8_t>(local.wDay);
    d.bytes[3] = static_cast<uint8_t>(local.wHour);
    d.bytes[4] = static_cast<uint8_t>(local.wMinute);
    d.bytes[5] = static_cast<uint8_t>(local.wSecond);
    // The signed quarter-hour count is kept as its two's complement byte: +120 minutes gives 8,
    // and -300 gives -20, stored as 0xEC.
    d.bytes[6] = static_cast<uint8_t>(static_cast<int8_t>(locale.OffsetMinutes() / 15));
    return d;
}

IsoDate IsoDateFromFileTime(const FILETIME& lastWriteUtc, const DiscLocale& locale)
{
    return IsoDateFromLocalTime(DosLocalTimeFromFileTime(lastWriteUtc, locale), locale);
}

void FormatVolumeDate(uint8_t field[17], const IsoDate& date)
{
    char text[32];
    // The last pair of digits is hundredths of a second, which the 7-byte date does not carry, so
    // it is written as 00. A date with year byte 124, 9 March, 14:05:07 becomes
    // "2024030914050700".
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d", 1900 + date.bytes[0], date.bytes[1],
                  date.bytes[2], date.bytes[3], date.bytes[4], date.bytes[5], 0);
    // Just the 16 digits are copied. The terminator would land on the offset byte.
    std::memcpy(field, text, 16);
    field[16] = date.bytes[6];
}

// ---- Volume descriptors ------------------------------------------------------------------

int WriteIsoPvd(uint8_t* block, const IsoVolumeValues& v, const DiscLocale& locale)
{
    return WriteVolumeDescriptor(block, v, locale, false);
}

int WriteJolietSvd(uint8_t* block, const IsoVolumeValues& v, const DiscLocale& locale)
{
    return WriteVolumeDescriptor(block, v, locale, true);
}

int WriteBootRecord(uint8_t* block, uint32_t bootCatalogAddress)
{
    if (!block) return 0;
    std::memset(block, 0, kIsoBlockSize);
    PutDescriptorHeader(block, 0);
    // The identifier is shorter than its 32-byte field; the rest stays zero from the memset above.
    PutText(block, 7, kElToritoId);
    // Little-endian only, unlike the two-order numbers of the other descriptors.
    PutLe32(block, 71, bootCatalogAddress);
    return 1;
}

int WriteVdTerminator(uint8_t* block)
{
    if (!block) return 0;
    std::memset(block, 0, kIsoBlockSize);
    PutDescriptorHeader(block, 255);
    return 1;
}

int WriteBootCatalog(uint8_t* block, uint32_t bootImageAddress, uint8_t emulation, uint16_t loadSegment,
                     uint16_t sectorCount)
{
    if (!block) return 0;
    std::memset(block, 0, kIsoBlockSize);
    // Validation entry: the sixteen words sum to zero.
    block[0] = 1;
    block[1] = 0;
    block[30] = 0x55;
    block[31] = 0xAA;
    // The checksum field at 28 is still zero while the words are added, so its negated sum can be
    // put there. With the bytes set above, the words are 0x0001 and 0xAA55, the sum is 0xAA56 and
    // the checksum 0x55AA.
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + GetLe16(block, i));
    PutLe16(block, 28, static_cast<uint16_t>(0u - sum));
    // Initial/default entry.
    block[32] = 0x88;
    block[33] = emulation;
    PutLe16(block, 34, loadSegment);
    block[36] = 0;
    PutLe16(block, 38, sectorCount);
    PutLe32(block, 40, bootImageAddress);
    return 1;
}

// ---- Path tables ------------------------------------------------------------------------

uint32_t PathTableSize(const IsoPathFolder* folders, size_t count, bool joliet, const DiscLocale& locale)
{
    // The root's record has 8 fixed bytes, a 1-byte identifier and a pad byte.
    uint32_t size = 10;  // the root
    const IsoDirFlags flags{joliet, false};
    for (size_t i = 0; i < count; ++i) {
        const size_t id = IdentifierBytes(folders[i].name, false, flags, locale).size();
        // Identifiers are padded to an even length: "DOCS" takes 8 + 4 bytes and "ABC" takes 8 + 3
        // + 1. WritePathTables advances by the same amount, so the two sizes agree.
        size += static_cast<uint32_t>(8 + id + (id % 2));
    }
    return size;
}

uint32_t WritePathTables(uint8_t* tableL, uint8_t* tableM, uint32_t rootExtent, const IsoPathFolder* folders,
                         size_t count, bool joliet, const DiscLocale& locale)
{
    // Folder numbers are 16 bits wide and the root takes number 1. With 0xFFFE folders the last
    // one, index 0xFFFD, gets number 0xFFFF, the highest that fits.
    if (!tableL || !tableM || count > 0xFFFE) return 0;
    const IsoDirFlags flags{joliet, false};
    size_t off = 0;
    // Adds one record to both tables at the same offset. The tables differ only in the byte order
    // of the extent and the parent number.
    auto put = [&](const std::string& id, uint32_t extent, uint16_t parent) {
        const size_t len = id.size();
        for (uint8_t* t : {tableL, tableM}) {
            t[off] = static_cast<uint8_t>(len);
            t[off + 1] = 0;
            std::memcpy(t + off + 8, id.data(), len);
            if (len % 2) t[off + 8 + len] = 0;
        }
        PutLe32(tableL, off + 2, extent);
        PutLe16(tableL, off + 6, parent);
        PutBe32(tableM, off + 2, extent);
        PutBe16(tableM, off + 6, parent);
        off += 8 + len + (len % 2);
    };
    // The root is its own parent, number 1, and its identifier is a single zero byte.
    put(std::string(1, '\0'), rootExtent, 1);
    for (size_t i = 0; i < count; ++i) {
        const int32_t parent = folders[i].parentIndex;
        // When this returns 0, the records of the folders before this one are already in both
        // buffers.
        if (parent >= static_cast<int32_t>(i)) return 0;  // parents are numbered before their children
        // List index 0 is folder number 2, hence the + 2: a parent at index 3 is written as 5, and
        // -1 becomes the root's number 1.
        put(IdentifierBytes(folders[i].name, false, flags, locale), folders[i].extent,
            static_cast<uint16_t>(parent < 0 ? 1 : parent + 2));
    }
    return static_cast<uint32_t>(off);
}

// ---- Directories ------------------------------------------------------------------------

size_t IsoIdentifierLength(std::wstring_view name, bool folder, IsoDirFlags flags, const DiscLocale& locale)
{
    // Builds the identifier just to measure it, so the length includes the name cut and the
    // version suffix exactly as they are written.
    return IdentifierBytes(name, !folder, flags, locale).size();
}

uint32_t DirectorySize(const IsoDirChild* children, size_t count, IsoDirFlags flags, const DiscLocale& locale,
                       uint32_t* usedBytes)
{
    // The "." and ".." records of 34 bytes each; even an empty directory therefore takes one
    // block.
    uint32_t used = 68;
    uint32_t allocated = kIsoBlockSize;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t len =
            static_cast<uint32_t>(RecordLength(IsoIdentifierLength(children[i].name, children[i].folder, flags, locale)));
        // A record may not cross a block boundary. With 2030 bytes used, a 40-byte record moves to
        // 2048 and ends at 2088, and the allocation grows to 4096. The skipped bytes count as
        // used.
        if (used + len > allocated) {
            used = allocated;
            allocated += kIsoBlockSize;
        }
        used += len;
    }
    if (usedBytes) *usedBytes = used;
    return allocated;
}

uint32_t WriteDirectoryRecords(uint8_t* buf, const IsoDirectory& dir, IsoDirFlags flags, const DiscLocale& locale)
{
    if (!buf) return 0;
    static const uint8_t kSelf = 0, kParent = 1;
    // The directory's own size goes into its first record, before the children are written, so
    // usedBytes must already have been found with DirectorySize for the same children and flags.
    size_t used = PutDirectoryRecord(buf, dir.extent, RoundUpToBlock(dir.usedBytes), dir.date, 2, &kSelf, 1);
    used += PutDirectoryRecord(buf + used, dir.parentExtent, RoundUpToBlock(dir.parentUsedBytes), dir.parentDate, 2,
                               &kParent, 1);
    for (size_t i = 0; i < dir.childCount; ++i) {
        const IsoDirChild& c = dir.children[i];
        const std::string id = IdentifierBytes(c.name, !c.folder, flags, locale);
        const size_t len = RecordLength(id.size());
        const size_t inBlock = used % kIsoBlockSize;
        // Must skip exactly where DirectorySize does. The gap is not written here: it relies on
        // the caller's zeros, because a zero length byte tells a reader to continue in the next
        // block.
        if (inBlock + len > kIsoBlockSize) used += kIsoBlockSize - inBlock;
        // A directory's length is recorded in whole blocks, so 2088 used bytes are stored as 4096,
        // while a file keeps its exact size.
        const uint32_t dataLength = c.folder ? RoundUpToBlock(c.size) : static_cast<uint32_t>(c.size);
        used += PutDirectoryRecord(buf + used, c.extent, dataLength, c.date, c.folder ? 2 : 0,
                                   reinterpret_cast<const uint8_t*>(id.data()), id.size());
    }
    return static_cast<uint32_t>(used);
}

// ---- All directories of a tree -----------------------------------------------------------

namespace {

// Children of each folder (index + 1; 0 is the root) in list order; false when a parent is not a
// folder standing before its child.
bool ChildLists(const IsoListNode* nodes, size_t count, std::vector<std::vector<size_t>>* lists)
{
    lists->assign(count + 1, {});
    for (size_t i = 0; i < count; ++i) {
        const int32_t p = nodes[i].parent;
        // The parent is compared with i before nodes[p] is read, which keeps that index below
        // count.
        if (p >= static_cast<int32_t>(i) || (p >= 0 && !nodes[p].folder)) return false;
        (*lists)[static_cast<size_t>(p + 1)].push_back(i);
    }
    return true;
}

// Serves both passes over a tree. For sizing, folders is null, since only names and folder flags
// affect the record lengths; for writing, the assigned extents and sizes are filled in. The
// records hold views of the names, so the nodes' text must outlive them.
std::vector<IsoDirChild> ChildRecords(const IsoListNode* nodes, const std::vector<size_t>& list,
                                      const std::vector<IsoDirExtent>* folders, uint32_t areaStart,
                                      const IsoDate* now)
{
    std::vector<IsoDirChild> out;
    out.reserve(list.size());
    for (size_t i : list) {
        const IsoListNode& n = nodes[i];
        IsoDirChild c{n.name, n.folder, n.extent, n.size, now ? *now : n.date};
        if (n.folder && folders) {
            // Assigned extents count from the start of the directory area, while a record needs an
            // absolute block.
            c.extent = areaStart + (*folders)[i].extent;
            c.size = (*folders)[i].usedBytes;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

// One pass is enough, because a directory's size depends on its children's names and not on where
// they lie.
uint32_t AssignDirectoryExtents(const IsoListNode* nodes, size_t count, IsoDirFlags flags, const DiscLocale& locale,
                                IsoDirExtent* root, std::vector<IsoDirExtent>* folders)
{
    std::vector<std::vector<size_t>> lists;
    if (!root || !folders || !ChildLists(nodes, count, &lists)) return 0;
    // The entries share the index of their node, so those of files exist too and stay zero.
    folders->assign(count, IsoDirExtent{});
    uint32_t next = 0;
    auto place = [&](const std::vector<size_t>& list, IsoDirExtent* out) {
        const std::vector<IsoDirChild> children = ChildRecords(nodes, list, nullptr, 0, nullptr);
        const uint32_t bytes = DirectorySize(children.data(), children.size(), flags, locale, &out->usedBytes);
        // If the root needs 1 block and the first folder 2, the extents are 0 for the root, 1 for
        // that folder and 3 for the next, and 3 blocks are used before the third.
        out->extent = next;
        next += bytes / kIsoBlockSize;
    };
    place(lists[0], root);
    for (size_t i = 0; i < count; ++i)
        if (nodes[i].folder) place(lists[i + 1], &(*folders)[i]);
    return next * static_cast<uint32_t>(kIsoBlockSize);
}

// Needs the list, the flags and the extents of a preceding AssignDirectoryExtents call. Longer
// names or a version suffix added in between would make a directory run into the next one.
uint32_t WriteDirectories(uint8_t* buf, uint32_t areaStart, const IsoListNode* nodes, size_t count,
                          const IsoDirExtent& root, const std::vector<IsoDirExtent>& folders, const IsoDate& now,
                          bool useFileTimes, IsoDirFlags flags, const DiscLocale& locale)
{
    std::vector<std::vector<size_t>> lists;
    if (!buf || folders.size() != count || !ChildLists(nodes, count, &lists)) return 0;
    // Null makes ChildRecords use the date of each node.
    const IsoDate* childDate = useFileTimes ? nullptr : &now;
    uint32_t end = 0;
    auto write = [&](const std::vector<size_t>& list, const IsoDirExtent& self, const IsoDate& selfDate,
                     const IsoDirExtent& parent, const IsoDate& parentDate) {
        const std::vector<IsoDirChild> children = ChildRecords(nodes, list, &folders, areaStart, childDate);
        IsoDirectory d;
        d.extent = areaStart + self.extent;
        d.usedBytes = self.usedBytes;
        d.date = selfDate;
        d.parentExtent = areaStart + parent.extent;
        d.parentUsedBytes = parent.usedBytes;
        d.parentDate = parentDate;
        d.children = children.data();
        d.childCount = children.size();
        WriteDirectoryRecords(buf + static_cast<size_t>(self.extent) * kIsoBlockSize, d, flags, locale);
        // Keeps the highest block reached. Used bytes round up to the blocks that were allocated,
        // so the returned size equals that of AssignDirectoryExtents.
        end = std::max(end, self.extent + RoundUpToBlock(self.usedBytes) / static_cast<uint32_t>(kIsoBlockSize));
    };
    // The root has no node of its own, so it is dated with now, and its ".." record points back to
    // itself.
    write(lists[0], root, now, root, now);
    for (size_t i = 0; i < count; ++i) {
        if (!nodes[i].folder) continue;
        const int32_t p = nodes[i].parent;
        if (p < 0) write(lists[i + 1], folders[i], nodes[i].date, root, now);
        else write(lists[i + 1], folders[i], nodes[i].date, folders[p], nodes[p].date);
    }
    return end * static_cast<uint32_t>(kIsoBlockSize);
}

// ---- Short names ------------------------------------------------------------------------

std::string MapIsoCharacters(std::string_view ansi, const DiscLocale& locale)
{
    std::string out;
    out.reserve(ansi.size());
    for (size_t pos = 0; pos < ansi.size();) {
        const size_t len = AnsiCharLength(ansi, pos, locale);
        if (len == 2) {
            out.append(ansi.substr(pos, 2));
        } else {
            const uint8_t b = static_cast<uint8_t>(ansi[pos]);
            // A lead byte that stands alone, without its second byte, is not kept and becomes '_'.
            const bool keep = (b >= '0' && b <= '9') || b == '_' || b == '.' ||
                              (!IsLeadByte(b, locale) && IsUpperLetter(b, locale));
            out.push_back(keep ? static_cast<char>(b) : '_');
        }
        pos += len;
    }
    return out;
}

bool MakeShortName(std::wstring& shortName, std::wstring_view discName, bool folder, const DiscLocale& locale)
{
    const std::string ansi = ToAnsi(discName, locale);
    const size_t dot = LastDot(ansi, locale);
    // The base is what precedes the last dot, at most 8 bytes, and a file adds the dot and up to 3
    // bytes after it. "Holiday Pictures.jpeg" gives "Holiday .jpe" and then "HOLIDAY_.JPE". A
    // folder loses its extension, so "my.data" becomes "MY".
    std::string joined = ansi.substr(0, std::min<size_t>(dot == std::string::npos ? ansi.size() : dot, 8));
    if (!folder && dot != std::string::npos) joined += ansi.substr(dot, 4);
    shortName = FinishShortName(joined, locale);
    return shortName != discName;
}

void MakeNumberedShortName(std::wstring& shortName, uint32_t counter, bool folder, const DiscLocale& locale)
{
    // Eight hexadecimal digits and the terminator, enough for any 32-bit counter.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(counter));
    const size_t k = std::strlen(digits);
    const std::string ansi = ToAnsi(shortName, locale);
    const size_t dot = LastDot(ansi, locale);
    const std::string base = ansi.substr(0, std::min<size_t>(dot == std::string::npos ? ansi.size() : dot, 8));
    // Room for the digits: never below zero, never inside a double-byte character.
    const size_t keep = base.size() > k ? base.size() - k : 0;
    std::string joined = base.substr(0, AnsiCutLength(base, keep, locale)) + digits;
    if (!folder && dot != std::string::npos) joined += ansi.substr(dot, 4);
    shortName = FinishShortName(joined, locale);
}

uint32_t ShortNameCheckValue(std::wstring_view shortName)
{
    return Crc32(shortName.data(), shortName.size() * sizeof(wchar_t));
}

std::vector<ShortNameResult> MakeSiblingShortNames(const ShortNameInput* siblings, size_t count,
                                                   const DiscLocale& locale)
{
    std::vector<ShortNameResult> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i].changed = MakeShortName(out[i].shortName, siblings[i].discName, siblings[i].folder, locale);
    // Unchanged names are the disc names themselves and stay; a changed name gives way to every
    // unchanged sibling (before or after it) and to the changed ones placed before it.
    // The names taken so far are looked up, not searched for: a folder of tens of thousands of
    // files would otherwise compare every name with every other.
    std::unordered_set<std::wstring> taken;
    for (const ShortNameResult& r : out)
        if (!r.changed) taken.insert(r.shortName);
    // The counter is shared by the whole folder and never goes back. "summary 2020.txt", "summary
    // 2021.txt" and "summary 2022.txt" all start as "SUMMARY_.TXT"; the first keeps it, the others
    // become "SUMMARY0.TXT" and "SUMMARY1.TXT".
    uint32_t counter = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!out[i].changed) continue;
        while (taken.count(out[i].shortName)) MakeNumberedShortName(out[i].shortName, counter++, siblings[i].folder, locale);
        // Recorded only once the name is free, so that the changed names after it have to avoid it
        // too.
        taken.insert(out[i].shortName);
    }
    // Computed last, because numbering may still have altered a name.
    for (ShortNameResult& r : out) r.checkValue = ShortNameCheckValue(r.shortName);
    return out;
}

}  // namespace orv
