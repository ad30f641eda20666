// CD-Text of an audio disc: the model (up to 8 language blocks of 15 pack-type columns and the
// size information), its exchange with callers, its packs, and the lead-in that carries them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct AudioDisc;
struct ProgressObject;

constexpr uint32_t kCdTextBlocks = 8;
constexpr uint32_t kCdTextColumns = 15;    // pack types 80h-8Eh
constexpr uint32_t kCdTextSizeInfoBytes = 36;  // payloads of the three 8Fh packs
constexpr uint32_t kCdTextPackBytes = 18;
constexpr uint32_t kCdTextPayloadBytes = 12;
constexpr uint32_t kCdTextMaxPacksPerBlock = 255;
constexpr uint32_t kCdTextMaxColumnBytes = kCdTextMaxPacksPerBlock * kCdTextPayloadBytes;  // 3060

// Size information fields (the 8Fh packs' payloads).
namespace cdtextinfo {
constexpr uint32_t kCharacterCode = 0;
constexpr uint32_t kFirstTrack = 1;
constexpr uint32_t kLastTrack = 2;
constexpr uint32_t kFlags = 3;
constexpr uint32_t kPackCounts = 4;      // 16 counts, types 80h-8Fh
constexpr uint32_t kLastSequence = 20;   // 8 blocks
constexpr uint32_t kLanguages = 28;      // 8 blocks
}  // namespace cdtextinfo

struct CdTextBlock {
    uint32_t language;
    uint32_t doubleByte;
    uint8_t* columns[kCdTextColumns];        // null for an empty column
    uint16_t columnBytes[kCdTextColumns];    // a multiple of 12, at most 3060
    uint8_t* sizeInfo;                       // 36 bytes; counts agree with columnBytes
};

struct CdTextModel {
    CdTextBlock* blocks[kCdTextBlocks];  // occupied from slot 0 up, without gaps
};

// Releases everything of the model; false when a release failed.
bool FreeCdTextModel(CdTextModel* model);
uint32_t CdTextBlockCount(const CdTextModel* model);

// The caller's exchange (the exports pass the system's ANSI code page).
uint32_t AddCdTextItem(AudioDisc* disc, const _CDTEXTITEM* item, int column, UINT codePage);
uint32_t GetCdTextItem(AudioDisc* disc, _CDTEXTITEM* item, int block, int column, UINT codePage);

// A model from packs as READ TOC format 5 returns them after its header; null when they hold
// no block. CRCs are not checked. Bounded for any bytes.
CdTextModel* ParseCdTextPacks(const uint8_t* packs, uint32_t packCount);
// READ TOC/PMA/ATIP format 5 of the disc in the drive; null without CD-Text or when the read
// fails (*result then tells the command's result).
CdTextModel* ReadCdText(HDRIVE drive, uint32_t* result = nullptr);

// Fills in every block's size information for `tracks` tracks; the total number of packs in
// *total. ORV_ERR_INVALID_PARAMETER when a block would need more than 255 packs.
uint32_t CompleteCdTextSizeInfo(CdTextModel* model, uint32_t tracks, uint32_t* total);
// The packs with their CRCs into `out` (total * 18 bytes, total from CompleteCdTextSizeInfo).
void BuildCdTextPacks(const CdTextModel* model, uint8_t* out);

// Writes the packs, repeated, as raw R-W subcode (96 bytes a block) into the lead-in from
// `start` (negative) up to -150, 32 blocks a WRITE(10). The first failing write's result.
uint32_t WriteCdTextLeadIn(HDRIVE drive, int32_t start, const uint8_t* packs, uint32_t packCount,
                           const ProgressObject* progress);

}  // namespace orv
