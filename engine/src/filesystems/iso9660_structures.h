// ISO9660, Joliet and El Torito structures of a data disc, and the ISO9660 short names.
// Builders fill a caller's zero-initialised or reused 2048-byte blocks at the standard's byte
// offsets; they take plain values (names, addresses, sizes, dates), so the layout can feed them
// from any tree. A null block is left alone and reported as 0. Addresses are absolute blocks.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filesystems/disc_locale.h"

namespace orv {

constexpr size_t kIsoBlockSize = 2048;
constexpr char kOrvImplementationId[] = "*ORVANTIX02000001";
constexpr size_t kJolietMaxNameChars = 108;  // plus the ";1" suffix

// 7-byte recording date: years since 1900, month, day, hour, minute, second, GMT offset in
// 15-minute units (signed).
struct IsoDate {
    uint8_t bytes[7];
};
static_assert(sizeof(IsoDate) == 7, "ISO9660 recording date is 7 bytes");

// "Now": the local time as GetLocalTime gives it.
IsoDate IsoDateFromLocalTime(const SYSTEMTIME& local, const DiscLocale& locale);
// A node's last-write time: local time in MS-DOS resolution (even seconds, years from 1980).
IsoDate IsoDateFromFileTime(const FILETIME& lastWriteUtc, const DiscLocale& locale);
// 17-byte volume descriptor form: "YYYYMMDDhhmmss00" and the offset byte.
void FormatVolumeDate(uint8_t field[17], const IsoDate& date);

// ---- Volume descriptors ------------------------------------------------------------------
struct IsoVolumeValues {
    uint32_t volumeSpaceSize = 0;   // blocks
    std::wstring_view label;        // volume label
    uint32_t pathTableL = 0;        // location of the type L table; M follows its blocks
    uint32_t pathTableSize = 0;     // bytes of one table
    uint32_t rootUsedBytes = 0;     // the root directory's records; its extent follows both tables
    IsoDate now{};
};
int WriteIsoPvd(uint8_t* block, const IsoVolumeValues& v, const DiscLocale& locale);
int WriteJolietSvd(uint8_t* block, const IsoVolumeValues& v, const DiscLocale& locale);
int WriteBootRecord(uint8_t* block, uint32_t bootCatalogAddress);
int WriteVdTerminator(uint8_t* block);
// emulation: 0 none, 1 1.2 MB, 2 1.44 MB, 3 2.88 MB floppy, 4 hard disk.
int WriteBootCatalog(uint8_t* block, uint32_t bootImageAddress, uint8_t emulation, uint16_t loadSegment,
                     uint16_t sectorCount);

// ---- Path tables ------------------------------------------------------------------------
// Folders in table order; they are numbered 2, 3, ... in that order (the root is 1), so a
// folder's parent must stand before it.
struct IsoPathFolder {
    std::wstring_view name;   // ISO9660: the short name; Joliet: the full name
    uint32_t extent = 0;      // absolute
    int32_t parentIndex = -1; // index of the parent in the same list, -1 for the root
};
// Bytes of one table (the root's record included).
uint32_t PathTableSize(const IsoPathFolder* folders, size_t count, bool joliet, const DiscLocale& locale);
// Writes the type L table to tableL and the type M table to tableM (each at least the size rounded
// up to whole blocks, zero-filled by the caller); returns the table size, 0 on bad input.
uint32_t WritePathTables(uint8_t* tableL, uint8_t* tableM, uint32_t rootExtent, const IsoPathFolder* folders,
                         size_t count, bool joliet, const DiscLocale& locale);

// ---- Directories ------------------------------------------------------------------------
struct IsoDirChild {
    std::wstring_view name;   // ISO9660: the short name; Joliet: the full name
    bool folder = false;
    uint32_t extent = 0;      // absolute: a folder's directory extent, a file's first block
    uint64_t size = 0;        // a file's bytes (low 32 bits recorded); a folder's used directory bytes
    IsoDate date{};
};
struct IsoDirectory {
    uint32_t extent = 0;      // this directory's own extent and used bytes ("." record)
    uint32_t usedBytes = 0;
    IsoDate date{};
    uint32_t parentExtent = 0;  // ".." record; for the root its own values
    uint32_t parentUsedBytes = 0;
    IsoDate parentDate{};
    const IsoDirChild* children = nullptr;
    size_t childCount = 0;
};
struct IsoDirFlags {
    bool joliet = false;
    bool version = false;     // ";1" after file names
};
// Allocated bytes (whole blocks) of a directory with these children; used bytes out.
uint32_t DirectorySize(const IsoDirChild* children, size_t count, IsoDirFlags flags, const DiscLocale& locale,
                       uint32_t* usedBytes);
// Writes one directory into buf (its allocated size, zero-filled); returns the used bytes.
uint32_t WriteDirectoryRecords(uint8_t* buf, const IsoDirectory& dir, IsoDirFlags flags, const DiscLocale& locale);
// Bytes of a directory record's identifier (without padding).
size_t IsoIdentifierLength(std::wstring_view name, bool folder, IsoDirFlags flags, const DiscLocale& locale);

// ---- All directories of a tree -----------------------------------------------------------
// One node of a list in which every folder stands before its children (ISO9660: sorted by parent
// and short name; Joliet: level order).
struct IsoListNode {
    std::wstring_view name;   // ISO9660: the short name; Joliet: the full name
    bool folder = false;
    int32_t parent = -1;      // index of the parent folder in the list, -1 for the root
    uint64_t size = 0;        // a file's bytes
    uint32_t extent = 0;      // a file's first block (absolute)
    IsoDate date{};           // last-write time
};
struct IsoDirExtent {
    uint32_t extent = 0;      // blocks from the start of the directory area
    uint32_t usedBytes = 0;
};
// Places the root's directory, then each folder's in list order, each on a block boundary.
// folders gets one entry per list node (used for folders only). Returns the bytes of all
// directories (whole blocks), 0 on a malformed list.
uint32_t AssignDirectoryExtents(const IsoListNode* nodes, size_t count, IsoDirFlags flags, const DiscLocale& locale,
                                IsoDirExtent* root, std::vector<IsoDirExtent>* folders);
// Writes them into buf (the returned size, zero-filled); areaStart is the absolute block of the
// area. Children are dated with their last-write time when useFileTimes is set, else with now.
uint32_t WriteDirectories(uint8_t* buf, uint32_t areaStart, const IsoListNode* nodes, size_t count,
                          const IsoDirExtent& root, const std::vector<IsoDirExtent>& folders, const IsoDate& now,
                          bool useFileTimes, IsoDirFlags flags, const DiscLocale& locale);

// ---- Short names ------------------------------------------------------------------------
// The ISO9660 short name of a disc name; returns true when it differs from the disc name.
bool MakeShortName(std::wstring& shortName, std::wstring_view discName, bool folder, const DiscLocale& locale);
// Re-makes shortName with the hexadecimal counter at the end of its base.
void MakeNumberedShortName(std::wstring& shortName, uint32_t counter, bool folder, const DiscLocale& locale);
// Character mapping of a joined, upper-cased ANSI name: double-byte characters, upper-case
// letters, digits, '_' and '.' stay, every other byte becomes '_'.
std::string MapIsoCharacters(std::string_view ansi, const DiscLocale& locale);

struct ShortNameInput {
    std::wstring_view discName;
    bool folder = false;
};
struct ShortNameResult {
    std::wstring shortName;
    bool changed = false;     // differs from the disc name
    uint32_t checkValue = 0;  // CRC-32 over the UTF-16 bytes of the short name
};
// Short names of one folder's children in list order, unique among the siblings: a changed
// name that meets any sibling's name is numbered with the folder's counter (from 0).
std::vector<ShortNameResult> MakeSiblingShortNames(const ShortNameInput* siblings, size_t count,
                                                   const DiscLocale& locale);
uint32_t ShortNameCheckValue(std::wstring_view shortName);

}  // namespace orv
