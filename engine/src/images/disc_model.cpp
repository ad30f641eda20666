/*
 * Defines the byte layout of the engine's image files and the rules a model must meet. When an
 * image is written, AssignImageOffsets first computes counts, sizes and offsets, and
 * EncodeImageRecords then turns the model into bytes. When one is read, the Decode functions check
 * just the tags and copy the fields, so ImageModelConsistent has to run before any offset or
 * length is used. Writer and checker walk the file in the same order: records, CD-Text or ROW
 * data, then the track data without gaps.
 */
#include "images/disc_model.h"

#include <cstring>

#include "core/byte_order.h"
#include "drive/media_profiles.h"
#include "orvantix.h"

namespace orv {
namespace {

const char kFileHeaderText[] = "VORANTE DISCIMAGE      ";  // 23 characters
const char kHeaderTag[] = "HEADER  ";
const char kTrackTag[] = "TRACK   ";
// The 23 characters and the terminating zero make 24; EncodeImageFileHeader relies on that count
// when it puts its end byte at index 23.
static_assert(sizeof kFileHeaderText == 24, "file header text");

// HEADER record fields.
enum { kHdrTag = 0, kHdrTrackCount = 8, kHdrProfile = 10, kHdrFlags = 12, kHdrDataOffset = 16, kHdrFileSize = 24 };
// Section header fields.
enum { kSecTag = 0, kSecSize = 8, kSecOffset = 12 };
// TRACK record fields.
enum {
    // The layer-jump status takes a single byte at 48, so the fields after it start at the odd
    // offsets 49, 53 and 57. The record is therefore written field by field and cannot be mapped
    // onto a struct.
    kTrkTag = 0, kTrkStart = 8, kTrkLength = 12, kTrkSectorSize = 16, kTrkType = 20, kTrkNumber = 24,
    kTrkSession = 26, kTrkFlags = 28, kTrkTrackSize = 32, kTrkReserved = 36, kTrkDataOffset = 40,
    kTrkLjStatus = 48, kTrkLjAddress = 49, kTrkLayer1Address = 53, kTrkRecordedSize = 57,
};
// These checks tie the field tables to the sizes in the header: 61 bytes for a TRACK record, 32
// for HEADER and 16 for a section. Moving a last field without changing its size constant stops
// the build.
static_assert(kTrkRecordedSize + 4 == kImageTrackRecordSize, "TRACK record size");
static_assert(kHdrFileSize + 8 == kImageHeaderRecordSize, "HEADER record size");
static_assert(kSecOffset + 4 == kImageSectionHeaderSize, "section header size");

// Joins two little-endian halves, low one first, which gives the 64-bit fields the same byte order
// as the rest of the file.
uint64_t GetLe64(const uint8_t* p) { return uint64_t(GetLe32(p)) | uint64_t(GetLe32(p + 4)) << 32; }
void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
}

// Sector size and type must fit together, because the size alone decides how many bytes a track
// takes in the file. A data project stores 2048-byte sectors for both of its modes, whereas a Mode
// 2 track of a disc copy must have 2352.
bool SectorPairValid(const ImageTrackRecord& t, bool dataProject)
{
    if (dataProject) return t.sectorSize == 2048 && (t.type == 1 || t.type == 2);
    if (t.sectorSize == 2352) return t.type == ORV_TRACK_AUDIO || t.type == ORV_TRACK_MODE2;
    return t.sectorSize == 2048 && t.type == ORV_TRACK_MODE1;
}

}  // namespace

void FreeDiscModel(DiscModel* model) { delete model; }

// Four bytes for the block count, then the area rounded up to units of 16 blocks of 2048 bytes.
// One block gives 4 + 32768 = 32772, and 17 blocks give 4 + 65536 = 65540. The sum is formed in 64
// bits so that a huge count cannot wrap.
uint64_t RowSectionSize(uint32_t blockCount)
{
    return 4 + (uint64_t(blockCount) + 15) / 16 * 32768;
}

// Both the start of the data and the size of the encoded records, so it must follow the same cases
// as EncodeImageRecords. A disc copy with CD-Text and two tracks needs 16 + 2 * 61 * 2 = 260 bytes
// behind kImageRecordsStart.
uint64_t ImageRecordsEnd(const DiscModel& model)
{
    const bool project = (model.header.flags & kImageDataProject) != 0;
    uint64_t end = kImageRecordsStart;
    if (model.cdText.present) end += kImageSectionHeaderSize;
    if (model.row.present) end += kImageSectionHeaderSize;
    end += uint64_t(model.first.size()) * kImageTrackRecordSize * (project ? 1 : 2);
    return end;
}

// Needs the flags, the present marks, the track lists, rowRecord.blocks and the CD-Text size to be
// final; a later change to any of them makes the offsets wrong. On failure the model may be partly
// updated and should not be encoded.
bool AssignImageOffsets(DiscModel* model)
{
    const bool project = (model->header.flags & kImageDataProject) != 0;
    const uint64_t records = ImageRecordsEnd(*model);
    // The track count is stored in 16 bits and the section offsets in 32, so larger values are
    // refused rather than cut off.
    if (model->first.size() > 0xFFFF || records > 0xFFFFFFFFu) return false;
    model->header.trackCount = static_cast<uint16_t>(model->first.size());
    model->header.dataOffset = records;
    uint64_t position = records;
    if (model->cdText.present) {
        model->cdText.offset = static_cast<uint32_t>(position);
        position += model->cdText.size;
    }
    if (model->row.present) {
        const uint64_t size = RowSectionSize(model->rowRecord.blocks);
        if (size > 0xFFFFFFFFu) return false;
        model->row.size = static_cast<uint32_t>(size);
        model->row.offset = static_cast<uint32_t>(position);
        position += size;
    }
    // Tracks follow each other without gaps: if the first starts at 1000 and has 10 sectors of
    // 2048 bytes, the second starts at 21480. Offsets go into the first list alone, as the second
    // is stored without them.
    for (ImageTrackRecord& t : model->first) {
        if (project) t.sectorSize = 2048;
        t.dataOffset = position;
        position += uint64_t(t.length) * t.sectorSize;
    }
    // The position behind the last track is the size the finished file must have, and opening the
    // image compares the two.
    model->header.fileSize = position;
    return true;
}

void EncodeImageFileHeader(uint8_t* out)
{
    std::memset(out, 0, kImageFileHeaderSize);
    std::memcpy(out, kFileHeaderText, 23);
    // Overwrites the terminating zero of the text; whatever follows up to the header size stays
    // zero from the memset.
    out[23] = 0x1A;
}

// Builds the expected header and compares every byte, so the zero filling counts as well as the
// text.
bool ImageFileHeaderValid(const uint8_t* in)
{
    uint8_t expected[kImageFileHeaderSize];
    EncodeImageFileHeader(expected);
    return std::memcmp(in, expected, sizeof expected) == 0;
}

// The fields cover all 32 bytes of the record, so the buffer needs no clearing first.
void EncodeImageHeader(const ImageHeaderRecord& h, uint8_t* out)
{
    std::memcpy(out + kHdrTag, kHeaderTag, 8);
    PutLe16(out + kHdrTrackCount, h.trackCount);
    PutLe16(out + kHdrProfile, h.profile);
    PutLe32(out + kHdrFlags, h.flags);
    PutLe64(out + kHdrDataOffset, h.dataOffset);
    PutLe64(out + kHdrFileSize, h.fileSize);
}

// A true result means that the tag matched, no more; the counts and offsets are still unchecked.
bool DecodeImageHeader(const uint8_t* in, ImageHeaderRecord* h)
{
    if (std::memcmp(in + kHdrTag, kHeaderTag, 8) != 0) return false;
    h->trackCount = GetLe16(in + kHdrTrackCount);
    h->profile = GetLe16(in + kHdrProfile);
    h->flags = GetLe32(in + kHdrFlags);
    h->dataOffset = GetLe64(in + kHdrDataOffset);
    h->fileSize = GetLe64(in + kHdrFileSize);
    return true;
}

// The tag must have at least 8 characters, padded with blanks as in "ROW     ", since exactly 8
// bytes are copied.
void EncodeSectionHeader(const char* tag, const ImageSectionHeader& s, uint8_t* out)
{
    std::memcpy(out + kSecTag, tag, 8);
    PutLe32(out + kSecSize, s.size);
    PutLe32(out + kSecOffset, s.offset);
}

bool DecodeSectionHeader(const uint8_t* in, const char* tag, ImageSectionHeader* s)
{
    if (std::memcmp(in + kSecTag, tag, 8) != 0) return false;
    // The mark is set after the tag matched, so a section that was not found stays absent in the
    // model.
    s->present = true;
    s->size = GetLe32(in + kSecSize);
    s->offset = GetLe32(in + kSecOffset);
    return true;
}

// A record that is not full ends after the session number; the memset leaves everything from
// offset 28 on as zeros. That is the form of the second list, whose entries add just their exact
// length to the first.
void EncodeTrackRecord(const ImageTrackRecord& t, bool full, uint8_t* out)
{
    std::memset(out, 0, kImageTrackRecordSize);
    std::memcpy(out + kTrkTag, kTrackTag, 8);
    PutLe32(out + kTrkStart, t.start);
    PutLe32(out + kTrkLength, t.length);
    PutLe32(out + kTrkSectorSize, t.sectorSize);
    PutLe32(out + kTrkType, t.type);
    PutLe16(out + kTrkNumber, t.number);
    PutLe16(out + kTrkSession, t.session);
    if (!full) return;
    PutLe32(out + kTrkFlags, t.flags);
    PutLe32(out + kTrkTrackSize, t.trackSize);
    PutLe32(out + kTrkReserved, 0);
    PutLe64(out + kTrkDataOffset, t.dataOffset);
    out[kTrkLjStatus] = t.layerJumpStatus;
    PutLe32(out + kTrkLjAddress, t.lastLayerJumpAddress);
    PutLe32(out + kTrkLayer1Address, t.layer1Address);
    PutLe32(out + kTrkRecordedSize, t.recordedSize);
}

// Reads all fields of either form, so for a record of the second list the later ones come out as
// zero.
bool DecodeTrackRecord(const uint8_t* in, ImageTrackRecord* t)
{
    if (std::memcmp(in + kTrkTag, kTrackTag, 8) != 0) return false;
    t->start = GetLe32(in + kTrkStart);
    t->length = GetLe32(in + kTrkLength);
    t->sectorSize = GetLe32(in + kTrkSectorSize);
    t->type = GetLe32(in + kTrkType);
    t->number = GetLe16(in + kTrkNumber);
    t->session = GetLe16(in + kTrkSession);
    t->flags = GetLe32(in + kTrkFlags);
    t->trackSize = GetLe32(in + kTrkTrackSize);
    t->dataOffset = GetLe64(in + kTrkDataOffset);
    t->layerJumpStatus = in[kTrkLjStatus];
    t->lastLayerJumpAddress = GetLe32(in + kTrkLjAddress);
    t->layer1Address = GetLe32(in + kTrkLayer1Address);
    t->recordedSize = GetLe32(in + kTrkRecordedSize);
    return true;
}

// Call it after AssignImageOffsets, because the values are written as they stand. The order of
// header, CDTEXT, ROW and track lists is the one ReadModel expects, and the result is as long as
// ImageRecordsEnd says, so data appended to it begins at header.dataOffset.
std::vector<uint8_t> EncodeImageRecords(const DiscModel& model)
{
    const bool project = (model.header.flags & kImageDataProject) != 0;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(ImageRecordsEnd(model)));
    uint8_t head[kImageFileHeaderSize + kImageHeaderRecordSize];
    EncodeImageFileHeader(head);
    EncodeImageHeader(model.header, head + kImageFileHeaderSize);
    out.insert(out.end(), head, head + sizeof head);
    uint8_t section[kImageSectionHeaderSize];
    if (model.cdText.present) {
        EncodeSectionHeader("CDTEXT  ", model.cdText, section);
        out.insert(out.end(), section, section + sizeof section);
    }
    if (model.row.present) {
        EncodeSectionHeader("ROW     ", model.row, section);
        out.insert(out.end(), section, section + sizeof section);
    }
    uint8_t record[kImageTrackRecordSize];
    for (const ImageTrackRecord& t : model.first) {
        EncodeTrackRecord(t, true, record);
        out.insert(out.end(), record, record + sizeof record);
    }
    // For a data project the bytes behind its one TRACK record are already content, so a second
    // list would shift everything after it.
    if (!project) {
        for (const ImageTrackRecord& t : model.second) {
            EncodeTrackRecord(t, false, record);
            out.insert(out.end(), record, record + sizeof record);
        }
    }
    return out;
}

// The caller passes the real file size and the block count read from the ROW section, as the model
// cannot prove either by itself. The function recomputes where each part must begin and demands
// equality, which rules out overlaps, gaps and data outside the file.
bool ImageModelConsistent(const DiscModel& m, uint64_t fileSize, uint32_t rowBlocks)
{
    const ImageHeaderRecord& h = m.header;
    const bool project = (h.flags & kImageDataProject) != 0;
    const size_t n = h.trackCount;
    // The lists must have n entries before they are indexed below, and n of at least 1 makes
    // m.first[0] valid for the ROW check.
    if (n < 1 || m.first.size() != n || m.second.size() != n) return false;
    if (project && n != 1) return false;
    const bool cd = IsCdProfile(h.profile);
    // A CD numbers its tracks from 1 to 99.
    if (cd && n > 99) return false;
    if (h.fileSize != fileSize) return false;

    // The two layouts: CD-Text only in a disc copy, a ROW area only in a data project.
    if (m.cdText.present != ((h.flags & kImageCdText) != 0)) return false;
    if (m.row.present != ((h.flags & kImageRow) != 0)) return false;
    if (project ? m.cdText.present : m.row.present) return false;
    if (h.dataOffset != ImageRecordsEnd(m)) return false;

    uint64_t position = h.dataOffset;
    if (m.cdText.present) {
        if (m.cdText.offset != position || m.cdText.size > kMaxCdTextBytes) return false;
        position += m.cdText.size;
    }
    if (m.row.present) {
        // The header area lies in front of the track, so it cannot have more blocks than the
        // track's start address. With a start of 300, counts from 1 to 300 pass.
        if (m.row.offset != position || rowBlocks < 1 || rowBlocks > m.first[0].start) return false;
        if (m.row.size != RowSectionSize(rowBlocks)) return false;
        position += m.row.size;
    }

    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const ImageTrackRecord& t = m.first[i];
        // The limit of 2^32 keeps every block address in 32 bits: start 0xFFFFFFFF passes with
        // length 1 and fails with length 2.
        if (t.length < 1 || uint64_t(t.start) + t.length > 0x100000000ull) return false;
        if (!SectorPairValid(t, project)) return false;
        if (cd && (t.number < 1 || t.number > 99)) return false;
        if (t.session < 1) return false;
        if (i > 0) {
            const ImageTrackRecord& before = m.first[i - 1];
            // Gaps between tracks are allowed, overlaps are not. After a track at 0 with length
            // 300 the next may start at 300 or 450, but not at 299.
            if (t.start < uint64_t(before.start) + before.length) return false;
            // Track numbers must rise strictly, while several tracks may share a session.
            if (t.number <= before.number || t.session < before.session) return false;
        }
        if (!project) {
            const ImageTrackRecord& exact = m.second[i];
            // The second list may differ in length alone, and there it can just be shorter. A
            // reader may therefore use the exact length with the data offset of the first list and
            // stay inside the track's data.
            if (exact.number != t.number || exact.session != t.session || exact.start != t.start ||
                exact.sectorSize != t.sectorSize || exact.type != t.type || exact.length < 1 ||
                exact.length > t.length)
                return false;
        }
        if (t.dataOffset != position) return false;
        position += uint64_t(t.length) * t.sectorSize;
        total += t.length;
    }
    // The walk must end exactly at the end of the file, so trailing bytes are refused too. The
    // limit on the total lets OpenDiskImageFile keep the sum of the lengths in 32 bits.
    return position == fileSize && total <= 0xFFFFFFFFu;
}

}  // namespace orv
