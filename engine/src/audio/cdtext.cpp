/*
 * Converts CD-Text between callers' string lists, the 18-byte packs of a disc, and a model of up
 * to eight language blocks with one byte column per text type. ReadCdText fetches packs and
 * ParseCdTextPacks turns them into a model; AddCdTextItem and GetCdTextItem exchange one column at
 * a time. For recording, CompleteCdTextSizeInfo has to run before BuildCdTextPacks, which uses its
 * track range, and WriteCdTextLeadIn repeats the finished packs through the lead-in. Columns are
 * whole packs long, and the pack counts in a block's size information must follow each change of a
 * column.
 */
#include "audio/cdtext.h"

#include <cstring>
#include <cwchar>

#include "audio/audio_disc.h"
#include "core/byte_order.h"
#include "core/checksums.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "progress/progress.h"

namespace orv {

namespace {

// The zeroing matters: new models have no blocks, new blocks no columns, and text buffers are
// already padded.
void* Alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
bool Free(void* p) { return !p || HeapFree(GetProcessHeap(), 0, p); }

bool IsBad(const void* p) { return p == nullptr || p == INVALID_HANDLE_VALUE; }

// Free stands before ok in each step, so one failed release is reported without leaking the rest.
bool FreeBlock(CdTextBlock* block)
{
    if (!block) return true;
    bool ok = true;
    for (uint8_t* column : block->columns) ok = Free(column) && ok;
    ok = Free(block->sizeInfo) && ok;
    return Free(block) && ok;
}

// Returns a block complete with its size information, or null with nothing left allocated.
CdTextBlock* NewBlock()
{
    auto* block = static_cast<CdTextBlock*>(Alloc(sizeof(CdTextBlock)));
    if (!block) return nullptr;
    block->sizeInfo = static_cast<uint8_t*>(Alloc(kCdTextSizeInfoBytes));
    if (!block->sizeInfo) {
        Free(block);
        return nullptr;
    }
    // Set here because AddCdTextItem updates only the count of the column it stores.
    block->sizeInfo[cdtextinfo::kPackCounts + 15] = 3;  // the three 8Fh packs
    return block;
}

uint32_t WidthOf(const CdTextBlock* block) { return block->doubleByte ? 2 : 1; }

// A terminator is as wide as a character: in double-byte text 41h 00h is not the end, only 00h 00h
// is.
bool IsZeroStep(const uint8_t* p, uint32_t width)
{
    for (uint32_t i = 0; i < width; ++i)
        if (p[i]) return false;
    return true;
}

// The counts of the columns 80h-8Eh follow the columns themselves; 8Fh always has three packs.
void SyncPackCounts(CdTextBlock* block)
{
    // Exact and within a byte, as columns are whole packs of 12 and at most 3060 bytes: 3060 / 12
    // = 255.
    for (uint32_t k = 0; k < kCdTextColumns; ++k)
        block->sizeInfo[cdtextinfo::kPackCounts + k] = uint8_t(block->columnBytes[k] / kCdTextPayloadBytes);
    block->sizeInfo[cdtextinfo::kPackCounts + 15] = 3;
}

// Appends one text in the code page: its bytes, a zero to even out a double-byte text whose
// conversion came out odd, then the terminator. False when the column would pass 3060 bytes.
bool AppendText(const wchar_t* text, uint32_t width, UINT codePage, uint8_t* column, uint32_t* length)
{
    const size_t chars = wcslen(text);
    uint32_t bytes = 0;
    if (chars) {
        // Bounds the length before it is cast to int for the conversion.
        if (chars > 2 * kCdTextMaxColumnBytes) return false;
        // The first call measures and the second writes. The explicit length means neither counts
        // a terminator, which is added below.
        const int need = WideCharToMultiByte(codePage, 0, text, int(chars), nullptr, 0, nullptr, nullptr);
        // The length never passes the maximum, so this subtraction cannot wrap.
        if (need <= 0 || uint32_t(need) > kCdTextMaxColumnBytes - *length) return false;
        bytes = uint32_t(WideCharToMultiByte(codePage, 0, text, int(chars),
                                             reinterpret_cast<char*>(column + *length), need, nullptr, nullptr));
        if (bytes != uint32_t(need)) return false;
    }
    // A 5-byte result in double-byte text gets 3 zeros, so the next text starts at an even
    // distance of 8. An empty text is just its terminator.
    uint32_t tail = width;
    if (width == 2 && (bytes & 1)) ++tail;
    if (*length + bytes + tail > kCdTextMaxColumnBytes) return false;
    std::memset(column + *length + bytes, 0, tail);
    *length += bytes + tail;
    return true;
}

}  // namespace

bool FreeCdTextModel(CdTextModel* model)
{
    if (!model) return true;
    bool ok = true;
    for (CdTextBlock* block : model->blocks) ok = FreeBlock(block) && ok;
    return Free(model) && ok;
}

uint32_t CdTextBlockCount(const CdTextModel* model)
{
    uint32_t n = 0;
    if (model)
        for (const CdTextBlock* block : model->blocks)
            if (block) ++n;
    return n;
}

// ---- The caller's exchange ----------------------------------------------------------------------

uint32_t AddCdTextItem(AudioDisc* disc, const _CDTEXTITEM* item, int column, UINT codePage)
{
    // Stores one column for one language, replacing what was there. An item with Count 0 clears
    // the column.
    if (IsBad(item) || column < 0 || column >= int(kCdTextColumns)) return ORV_ERR_INVALID_PARAMETER;
    if (item->Count && IsBad(item->Strings)) return ORV_ERR_INVALID_PARAMETER;
    const uint32_t doubleByte = item->DoubleByte ? 1 : 0;
    const uint32_t width = doubleByte ? 2 : 1;

    // The column first, so that a refused item leaves the model as it was.
    static_assert(kCdTextMaxColumnBytes % kCdTextPayloadBytes == 0, "whole packs");
    auto* text = static_cast<uint8_t*>(Alloc(kCdTextMaxColumnBytes));
    if (!text) return ORV_ERR_OUT_OF_MEMORY;
    uint32_t length = 0;
    for (uint32_t i = 0; i < item->Count; ++i) {
        if (IsBad(item->Strings[i]) || !AppendText(item->Strings[i], width, codePage, text, &length)) {
            Free(text);
            return ORV_ERR_INVALID_PARAMETER;
        }
    }
    // Rounds up to whole packs: 13 bytes become 24, and 0 stays 0. The buffer is zeroed and itself
    // a whole number of packs, so the padding is already in place.
    length = (length + kCdTextPayloadBytes - 1) / kCdTextPayloadBytes * kCdTextPayloadBytes;

    CdTextModel* model = disc->cdText;
    // kCdTextBlocks stands for "language not found". The variable used ends one past the last
    // filled slot, which is where a new language goes.
    uint32_t slot = kCdTextBlocks;
    uint32_t used = 0;
    for (uint32_t s = 0; model && s < kCdTextBlocks; ++s) {
        if (!model->blocks[s]) continue;
        used = s + 1;
        if (slot == kCdTextBlocks && model->blocks[s]->language == item->LanguageCode) slot = s;
    }
    // The flag covers a whole block, and the other columns were stored with the old width, so
    // changing it would make them unreadable.
    if (slot < kCdTextBlocks && model->blocks[slot]->doubleByte != doubleByte) {
        Free(text);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (slot == kCdTextBlocks) {
        if (used >= kCdTextBlocks) {  // a ninth language has no slot
            Free(text);
            return ORV_ERR_INVALID_PARAMETER;
        }
        slot = used;
    }

    // Everything is allocated before the disc is touched, so running out of memory leaves the
    // model as it was.
    CdTextModel* newModel = nullptr;
    CdTextBlock* newBlock = nullptr;
    uint8_t* stored = nullptr;
    if (!model) model = newModel = static_cast<CdTextModel*>(Alloc(sizeof(CdTextModel)));
    if (model && !model->blocks[slot]) newBlock = NewBlock();
    if (length) stored = static_cast<uint8_t*>(Alloc(length));
    if (!model || (!model->blocks[slot] && !newBlock) || (length && !stored)) {
        // newModel is null when the disc already had a model, so this cleanup never frees the
        // disc's own.
        Free(stored);
        FreeBlock(newBlock);
        Free(newModel);
        Free(text);
        return ORV_ERR_OUT_OF_MEMORY;
    }
    if (stored) std::memcpy(stored, text, length);
    Free(text);
    disc->cdText = model;
    if (newBlock) model->blocks[slot] = newBlock;
    CdTextBlock* block = model->blocks[slot];
    // The new column goes in even if the old one cannot be released; the error then reports only
    // the heap.
    const bool released = Free(block->columns[column]);
    block->columns[column] = stored;
    // Size and pack count change together; the reader goes by one and the pack builder by both.
    block->columnBytes[column] = uint16_t(length);
    block->sizeInfo[cdtextinfo::kPackCounts + column] = uint8_t(length / kCdTextPayloadBytes);
    block->language = item->LanguageCode;
    block->doubleByte = doubleByte;
    return released ? ORV_OK : ORV_ERR_HEAP_FREE;
}

// Works in two calls. With Strings null it reports how many texts there are and the room the
// longest needs; with Strings set it fills at most Count buffers of Capacity wide characters each.
uint32_t GetCdTextItem(AudioDisc* disc, _CDTEXTITEM* item, int block, int column, UINT codePage)
{
    if (IsBad(item) || block < 0 || block >= int(kCdTextBlocks) || column < 0 ||
        column >= int(kCdTextColumns) || item->Strings == INVALID_HANDLE_VALUE)
        return ORV_ERR_INVALID_PARAMETER;
    // A disc without a model is read again on each call until one is found, and the model then
    // stays with the disc.
    if (!disc->cdText && !IsBadHandle(disc->drive)) disc->cdText = ReadCdText(disc->drive);

    const CdTextBlock* b = disc->cdText ? disc->cdText->blocks[block] : nullptr;
    uint32_t result = ORV_OK;
    if (!disc->cdText)
        result = ORV_ERR_NO_CDTEXT;
    else if (!b || !b->columns[column] || !b->columnBytes[column])
        result = ORV_ERR_INVALID_PARAMETER;
    if (result != ORV_OK) {
        // Only the size query is zeroed; a caller that passed buffers keeps its own Count and
        // Capacity.
        if (!item->Strings) {
            item->Count = 0;
            item->Capacity = 0;
        }
        return result;
    }

    item->LanguageCode = b->language;
    item->DoubleByte = b->doubleByte ? 1 : 0;
    // Tracks 1 to 10 give 11 texts: the disc's own and ten more.
    const uint8_t first = b->sizeInfo[cdtextinfo::kFirstTrack];
    const uint8_t last = b->sizeInfo[cdtextinfo::kLastTrack];
    // The disc's text and one per track; a disc's numbers are not trusted beyond the column.
    const uint32_t texts = last >= first ? uint32_t(last - first) + 2 : 0;
    const uint32_t width = WidthOf(b);
    const uint8_t* col = b->columns[column];
    const uint32_t colBytes = b->columnBytes[column];

    uint32_t walked = 0, longest = 0, at = 0;
    wchar_t wide[kCdTextMaxColumnBytes];
    while (walked < texts && at < colBytes) {
        if (item->Strings && walked >= item->Count) break;
        // A text runs to the first zero step on its own width, so a lone zero byte inside a
        // double-byte character does not cut it.
        uint32_t end = at;
        while (end + width <= colBytes && !IsZeroStep(col + end, width)) end += width;
        if (end + width > colBytes) end = colBytes;  // unterminated: the text ends with the column
        const uint32_t bytes = end - at;
        if (item->Strings) {
            uint32_t textBytes = bytes;  // without the zero that evens out a double-byte text
            while (textBytes && col[at + textBytes - 1] == 0) --textBytes;
            wchar_t* out = item->Strings[walked];
            // A bad buffer or zero capacity skips only this text; the walk goes on, so later texts
            // keep their places.
            if (!IsBad(out) && item->Capacity) {
                const int n = textBytes ? MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(col + at),
                                                              int(textBytes), wide, int(kCdTextMaxColumnBytes))
                                        : 0;
                const uint32_t chars = n > 0 ? uint32_t(n) : 0;
                // Both figures are wide characters, hence the multiplication for the copy.
                const uint32_t copy = chars < item->Capacity ? chars : item->Capacity;
                std::memcpy(out, wide, copy * sizeof(wchar_t));
                if (copy < item->Capacity) out[copy] = L'\0';  // a text that fills the buffer stays open
            }
        }
        ++walked;
        // Counted in bytes plus a terminator, so it is more than needed where two bytes make one
        // character: 8 bytes ask for 9.
        if (bytes + 1 > longest) longest = bytes + 1;
        // May step past the column after an unterminated text, which ends the loop.
        at = end + width;
    }
    if (!item->Strings) {
        item->Count = walked;
        item->Capacity = longest;
    }
    return ORV_OK;
}

// ---- Reading a disc's CD-Text -------------------------------------------------------------------

CdTextModel* ParseCdTextPacks(const uint8_t* packs, uint32_t packCount)
{
    // Takes two passes because the 8Fh packs that size the columns come after the texts, as in
    // BuildCdTextPacks. Returns null when no block has its size information.
    if (!packs || !packCount) return nullptr;
    auto* model = static_cast<CdTextModel*>(Alloc(sizeof(CdTextModel)));
    if (!model) return nullptr;
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Serves three ends: it rejects repeated size packs, tells the second pass which ones to copy,
    // and leads back to a block's own number.
    uint32_t infoPack[kCdTextBlocks][3];  // which pack gave each slot its size information
    for (auto& slotPacks : infoPack)
        for (uint32_t& p : slotPacks) p = kNone;

    // First pass: a block per run of one block number, sized by its 8Fh packs. Only the first
    // index 0 makes a block; an index 1 or 2 counts only after it.
    uint32_t slot = 0;
    bool failed = false;
    for (uint32_t i = 0; i < packCount && !failed; ++i) {
        const uint8_t* p = packs + size_t(i) * kCdTextPackBytes;
        // Byte 3 holds the double-byte flag in bit 7 and the block number in bits 4 to 6: 90h is
        // double-byte text of block 1.
        const uint32_t number = (p[3] >> 4) & 7;
        // Slots count runs and not numbers: blocks numbered 0 and 2 land in slots 0 and 1. The
        // second pass has to step in the same way.
        if (i > 0 && number != ((packs[size_t(i - 1) * kCdTextPackBytes + 3] >> 4) & 7)) ++slot;
        if (slot >= kCdTextBlocks) break;
        if (p[0] != 0x8F || p[1] > 2 || infoPack[slot][p[1]] != kNone) continue;
        CdTextBlock* block = model->blocks[slot];
        if (p[1] == 0) {
            block = model->blocks[slot] = NewBlock();
            if (!block) {
                failed = true;
                break;
            }
            // Pack 0 gives the counts of 80h-87h in its payload bytes 4 to 11, and pack 1 those of
            // 88h-8Eh in its first seven. The largest count, 255, makes 3060 bytes.
            for (uint32_t k = 0; k < 8; ++k) block->columnBytes[k] = uint16_t(p[8 + k] * kCdTextPayloadBytes);
        } else if (!block) {
            continue;  // no index 0 before it
        } else if (p[1] == 1) {
            for (uint32_t k = 8; k < kCdTextColumns; ++k)
                block->columnBytes[k] = uint16_t(p[4 + k - 8] * kCdTextPayloadBytes);
        }
        infoPack[slot][p[1]] = i;
        // Index 2 carries no column sizes; it is only remembered for the second pass.
        if (p[1] > 1) continue;
        for (uint32_t k = p[1] ? 8 : 0; k < (p[1] ? kCdTextColumns : 8); ++k) {
            // An empty column stays null.
            if (!block->columnBytes[k]) continue;
            block->columns[k] = static_cast<uint8_t*>(Alloc(block->columnBytes[k]));
            if (!block->columns[k]) failed = true;
        }
    }
    if (failed || !CdTextBlockCount(model)) {
        FreeCdTextModel(model);
        return nullptr;
    }

    // Second pass: payloads into the columns of the same runs; packs beyond a column's size have
    // no room and are dropped.
    slot = 0;
    int prevType = -1;
    uint32_t run = 0;
    for (uint32_t i = 0; i < packCount; ++i) {
        const uint8_t* p = packs + size_t(i) * kCdTextPackBytes;
        const uint32_t number = (p[3] >> 4) & 7;
        if (i > 0 && number != ((packs[size_t(i - 1) * kCdTextPackBytes + 3] >> 4) & 7)) {
            ++slot;
            prevType = -1;
        }
        if (slot >= kCdTextBlocks) break;
        // The place of a pack within its column is how many packs of the same type came just
        // before it: 80h 80h 81h gives 0, 1, 0. The sequence byte is not consulted.
        run = p[0] == prevType ? run + 1 : 0;
        prevType = p[0];
        CdTextBlock* block = model->blocks[slot];
        if (!block || p[0] < 0x80 || p[0] > 0x8F) continue;
        if (p[0] == 0x8F) {
            // Only the packs accepted in the first pass are copied, so a repeat cannot overwrite
            // them.
            for (uint32_t k = 0; k < 3; ++k)
                if (infoPack[slot][k] == i) {
                    std::memcpy(block->sizeInfo + k * kCdTextPayloadBytes, p + 4, kCdTextPayloadBytes);
                    if (p[3] & 0x80) block->doubleByte = 1;
                }
            continue;
        }
        if (p[3] & 0x80) block->doubleByte = 1;
        const uint32_t type = p[0] - 0x80u;
        // Also keeps null columns out of the copy, since their size is 0.
        if (size_t(run + 1) * kCdTextPayloadBytes > block->columnBytes[type]) continue;
        std::memcpy(block->columns[type] + size_t(run) * kCdTextPayloadBytes, p + 4, kCdTextPayloadBytes);
    }

    // The language is the one the size information gives for the block's own number; the counts
    // are made to agree with the columns, and the blocks close up from slot 0 without gaps.
    for (uint32_t s = 0; s < kCdTextBlocks; ++s) {
        CdTextBlock* block = model->blocks[s];
        if (!block) continue;
        // Blocks are made only by an index 0 pack, so this entry is set for each of them. The slot
        // will not do here, as it can differ from the number on the disc.
        const uint32_t number = (packs[size_t(infoPack[s][0]) * kCdTextPackBytes + 3] >> 4) & 7;
        block->language = block->sizeInfo[cdtextinfo::kLanguages + number];
        SyncPackCounts(block);
    }
    uint32_t to = 0;
    for (uint32_t s = 0; s < kCdTextBlocks; ++s) {
        CdTextBlock* block = model->blocks[s];
        if (!block) continue;
        // Cleared first, because to may equal s and the block then goes back into the same slot.
        // Since to never passes s, no other block is overwritten.
        model->blocks[s] = nullptr;
        model->blocks[to++] = block;
    }
    return model;
}

CdTextModel* ReadCdText(HDRIVE drive, uint32_t* result)
{
    uint32_t dummy = 0;
    // The result is optional. A null model with ORV_OK means the disc gave no usable CD-Text, not
    // that the drive failed.
    if (!result) result = &dummy;
    // The first read takes only the 4-byte header, whose length sizes the buffer for the second.
    uint8_t head[4] = {};
    uint32_t returned = 0;
    *result = MmcReadTocPmaAtip(drive, 0, 5, 0, head, sizeof head, &returned);
    if (*result != ORV_OK || returned < 2) return nullptr;
    const uint32_t length = GetBe16(head);
    // The length leaves out its own two bytes but covers the next two, so a single pack needs 20.
    if (length < 2 + kCdTextPackBytes) return nullptr;
    // The 16-bit allocation length caps what can be asked for.
    const uint32_t want = length + 2 > 0xFFFF ? 0xFFFF : length + 2;
    auto* data = static_cast<uint8_t*>(Alloc(want));
    if (!data) {
        *result = ORV_ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    *result = MmcReadTocPmaAtip(drive, 0, 5, 0, data, uint16_t(want), &returned);
    CdTextModel* model = nullptr;
    if (*result == ORV_OK) {
        // Packs that were actually sent, and no more than the first answer announced.
        const uint32_t got = returned < want ? returned : want;
        // The division drops a cut pack at the end: 45 bytes give 41 after the header, which is
        // two packs.
        if (got >= 4) model = ParseCdTextPacks(data + 4, (got - 4) / kCdTextPackBytes);
    }
    Free(data);
    return model;
}

// ---- Packs for recording ------------------------------------------------------------------------

uint32_t CompleteCdTextSizeInfo(CdTextModel* model, uint32_t tracks, uint32_t* total)
{
    if (total) *total = 0;
    if (!model) return ORV_ERR_INVALID_PARAMETER;
    // All sums are made and checked before anything is written, so a refused model is unchanged.
    // They also have to be complete first because each block lists the figures of all the others.
    uint32_t sums[kCdTextBlocks] = {};
    for (uint32_t s = 0; s < kCdTextBlocks; ++s) {
        const CdTextBlock* block = model->blocks[s];
        if (!block) continue;
        for (uint32_t k = 0; k < 16; ++k) {
            sums[s] += block->sizeInfo[cdtextinfo::kPackCounts + k];
            if (sums[s] > kCdTextMaxPacksPerBlock) return ORV_ERR_INVALID_PARAMETER;
        }
    }
    uint32_t all = 0;
    for (uint32_t s = 0; s < kCdTextBlocks; ++s) {
        CdTextBlock* block = model->blocks[s];
        if (!block) continue;
        uint8_t* info = block->sizeInfo;
        info[cdtextinfo::kCharacterCode] = block->doubleByte ? 0x80 : 0x01;
        info[cdtextinfo::kFirstTrack] = 1;
        // The track range comes from the disc being recorded and replaces whatever was read or
        // stored.
        info[cdtextinfo::kLastTrack] = uint8_t(tracks);
        info[cdtextinfo::kFlags] = 0;
        for (uint32_t k = 0; k < kCdTextBlocks; ++k) {
            const CdTextBlock* other = model->blocks[k];
            // Sequences start at 0, so 10 packs end at 9. A block counts at least its three 8Fh
            // packs, so the subtraction cannot wrap.
            info[cdtextinfo::kLastSequence + k] = other ? uint8_t(sums[k] - 1) : 0;
            info[cdtextinfo::kLanguages + k] = other ? uint8_t(other->language) : 0;
        }
        all += sums[s];
    }
    if (total) *total = all;
    return ORV_OK;
}

// The output must have room for the total from CompleteCdTextSizeInfo times 18 bytes; nothing here
// checks it.
void BuildCdTextPacks(const CdTextModel* model, uint8_t* out)
{
    if (!model || !out) return;
    uint8_t* p = out;
    for (uint32_t s = 0; s < kCdTextBlocks; ++s) {
        const CdTextBlock* block = model->blocks[s];
        if (!block) continue;
        const uint32_t width = WidthOf(block);
        const uint8_t lastTrack = block->sizeInfo[cdtextinfo::kLastTrack];
        // Starts again for each block and runs on through its types, to match the last sequence
        // numbers in the size information.
        uint8_t sequence = 0;
        for (uint32_t type = 0; type < 16; ++type) {
            const uint32_t count = block->sizeInfo[cdtextinfo::kPackCounts + type];
            uint32_t track = 0, position = 0;
            for (uint32_t n = 0; n < count; ++n, p += kCdTextPackBytes) {
                const bool info = type == 15;
                p[0] = uint8_t(0x80 + type);
                // Text packs carry the track whose text they open with, 0 being the disc itself;
                // 8Fh packs carry their index.
                p[1] = uint8_t(info ? n : track);
                p[2] = sequence++;
                // The slot becomes the block number, and the low four bits say how many characters
                // of the text earlier packs held, capped at 15. Double-byte, slot 1 and 3
                // characters give 93h.
                p[3] = uint8_t((block->doubleByte ? 0x80 : 0) | s << 4 | (info ? 0 : (position < 15 ? position : 15)));
                const uint8_t* payload = nullptr;
                // A count that goes beyond the stored column leaves payload null, and the pack is
                // sent with zeros.
                if (info)
                    payload = n < 3 ? block->sizeInfo + n * kCdTextPayloadBytes : nullptr;
                else if (size_t(n + 1) * kCdTextPayloadBytes <= block->columnBytes[type])
                    payload = block->columns[type] + size_t(n) * kCdTextPayloadBytes;
                if (payload)
                    std::memcpy(p + 4, payload, kCdTextPayloadBytes);
                else
                    std::memset(p + 4, 0, kCdTextPayloadBytes);
                if (!info) {
                    // Where the next pack stands: track number and characters of its text so far.
                    for (uint32_t at = 0; at + width <= kCdTextPayloadBytes; at += width) {
                        // After "ABCDE", a zero and "FGHIJK" from track 0, the next pack starts at
                        // track 1, position 6. Past the last track zeros are only padding, so the
                        // track number stops at lastTrack + 1.
                        if (IsZeroStep(p + 4 + at, width) && track <= lastTrack) {
                            ++track;
                            position = 0;
                        } else {
                            ++position;
                        }
                    }
                }
                // Covers the header and payload, and is stored inverted with the high byte first.
                const uint16_t crc = uint16_t(~Crc16Ccitt(p, 16));
                p[16] = uint8_t(crc >> 8);
                p[17] = uint8_t(crc);
            }
        }
    }
}

uint32_t WriteCdTextLeadIn(HDRIVE drive, int32_t start, const uint8_t* packs, uint32_t packCount,
                           const ProgressObject* progress)
{
    if (!packs || !packCount) return ORV_ERR_INVALID_PARAMETER;
    // Each 3 bytes become four 6-bit R-W symbols, one a byte (P and Q bits 0).
    const size_t cycle = size_t(packCount) * 24;
    auto* symbols = static_cast<uint8_t*>(Alloc(cycle));
    if (!symbols) return ORV_ERR_OUT_OF_MEMORY;
    // The bytes 80h 00h 01h become 20h 00h 00h 01h. A pack is 18 bytes, a multiple of 3, so no
    // group crosses from one pack to the next.
    for (size_t i = 0, o = 0; i < size_t(packCount) * kCdTextPackBytes; i += 3, o += 4) {
        const uint8_t b0 = packs[i], b1 = packs[i + 1], b2 = packs[i + 2];
        symbols[o] = uint8_t(b0 >> 2);
        symbols[o + 1] = uint8_t((b0 & 0x03) << 4 | b1 >> 4);
        symbols[o + 2] = uint8_t((b1 & 0x0F) << 2 | b2 >> 6);
        symbols[o + 3] = uint8_t(b2 & 0x3F);
    }
    constexpr uint32_t kBlocksPerWrite = 32;
    constexpr uint32_t kRawBlockBytes = 96;
    constexpr int32_t kLeadInEnd = -150;
    uint8_t buffer[kBlocksPerWrite * kRawBlockBytes];
    // Kept across writes: a block takes 96 symbols, four packs, and the stream goes on where the
    // last write stopped, starting over after the final pack.
    size_t at = 0;
    uint32_t result = ORV_OK;
    // Fills the addresses from start up to -151; a start of -150 or later writes nothing. From
    // -200 there are 50 blocks, sent as 32 and 18.
    for (int32_t address = start; address < kLeadInEnd;) {
        const uint32_t left = uint32_t(kLeadInEnd - address);
        const uint32_t blocks = left < kBlocksPerWrite ? left : kBlocksPerWrite;
        for (uint32_t i = 0; i < blocks * kRawBlockBytes; ++i) {
            buffer[i] = symbols[at];
            if (++at == cycle) at = 0;
        }
        // Read anew for each write, so a change of status reaches the next command.
        const uint32_t status = progress ? uint32_t(progress->status) : 0;
        // The cast keeps the two's complement form of the negative address: -151 goes out as
        // FFFFFF69h.
        result = MmcWrite10(drive, uint32_t(address), uint16_t(blocks), buffer, blocks * kRawBlockBytes, status);
        if (result != ORV_OK) break;
        address += int32_t(blocks);
    }
    Free(symbols);
    return result;
}

// ---- Exports ------------------------------------------------------------------------------------

}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL AUD_AddCdTextItem(HAUDIODISK disk, _CDTEXTITEM* item, int column)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    // Texts are converted with the system's ANSI code page, so the stored bytes depend on the
    // machine's setting.
    return AddCdTextItem(disc, item, column, GetACP());
}

// Here block is a slot from 0 and not a language code; column 0 stands for pack type 80h.
ORV_API unsigned long ORV_CALL AUD_GetCdTextItem(HAUDIODISK disk, _CDTEXTITEM* item, int block, int column)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    return GetCdTextItem(disc, item, block, column, GetACP());
}

ORV_API int ORV_CALL AUD_GetCdTextNumberOfLanguage(HAUDIODISK disk)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    // Tells a bad handle from a disc without CD-Text, which gives 0.
    if (!disc) return -1;
    return int(CdTextBlockCount(disc->cdText));
}
