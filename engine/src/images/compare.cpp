// Compares a written disc with what it was written from: a disc-image file of the engine's own
// format, the source disc in another drive, or one data track with a plain image file. Only data
// are compared: audio tracks count as equal, Mode 2 sectors by their 2048 user bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "drive/track_info.h"
#include "images/copy_writers.h"
#include "images/copyability.h"
#include "images/disc_analysis.h"
#include "images/disc_chunk_reader.h"
#include "images/disc_image.h"
#include "images/row_area.h"
#include "progress/progress.h"

namespace orv {
namespace {

constexpr uint32_t kChunkSectors = 16;
constexpr uint32_t kBufferBytes = kChunkSectors * 2352;  // 37632
constexpr uint32_t kUser = 2048;
constexpr uint32_t kUserOffsetRaw = 24;  // Mode 2: sync, header and subheader before the data

bool IsCdProfile(uint16_t profile) { return profile >= 0x08 && profile <= 0x0A; }

bool SeekFile(HANDLE file, uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

bool ReadExact(HANDLE file, uint8_t* out, uint32_t bytes)
{
    while (bytes) {
        DWORD got = 0;
        if (!::ReadFile(file, out, bytes, &got, nullptr) || got == 0) return false;
        out += got;
        bytes -= got;
    }
    return true;
}

// Where the compared data come from: an image file (read from the record's data offset) or
// a source drive (read at the same addresses as the written disc).
struct CompareSource {
    HANDLE file = INVALID_HANDLE_VALUE;
    HDRIVE drive = nullptr;
};

// Both sides of a compare job: buffers of one chunk of raw sectors each.
struct Buffers {
    std::unique_ptr<uint8_t[]> disc;
    std::unique_ptr<uint8_t[]> source;
    bool Allocate()
    {
        disc.reset(new (std::nothrow) uint8_t[kBufferBytes]);
        source.reset(new (std::nothrow) uint8_t[kBufferBytes]);
        return disc && source;
    }
};

// One span of the written disc and what it is compared with.
struct Span {
    uint32_t start;
    uint64_t length;
    uint32_t type;
    uint32_t fileSectorSize;  // image file: bytes per sector in the file
    uint64_t fileOffset;
    uint8_t layerJumpStatus;
    uint32_t lastLayerJump;
    uint32_t layer1Address;
};

// Equal bytes, eight at a time: the C library's memcmp of some Windows versions goes byte by
// byte, which would cost more than reading the disc.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    for (; i < n; ++i) diff |= uint64_t(a[i] ^ b[i]);
    return diff == 0;
}

// The 2048 user bytes of a sector of `size` bytes.
const uint8_t* UserData(const uint8_t* sector, uint32_t size) { return size == 2352 ? sector + kUserOffsetRaw : sector; }

uint32_t CompareSpan(HDRIVE written, const CompareSource& source, const Span& span, const RowRecord* row,
                     Buffers& buffers, JobContext& job)
{
    if (span.type == ORV_TRACK_AUDIO) return ORV_OK;
    if (source.file != INVALID_HANDLE_VALUE && !SeekFile(source.file, span.fileOffset)) return ORV_ERR_READ_FILE;

    DiscChunkReader disc;
    disc.drive = written;
    disc.cd = IsCdProfile(MmcGetCurrentProfile(written));
    disc.type = span.type;
    if (!disc.cd && span.layerJumpStatus != 0 && span.lastLayerJump >= span.start) {
        disc.layerJumpStatus = span.layerJumpStatus;
        disc.lastLayerJump = span.lastLayerJump;
        disc.layer1Address = span.layer1Address;
    }
    uint64_t length = span.length;
    if (disc.cd) {
        const uint16_t track = TrackNumberAt(written, span.start);
        if (track == 0) return ORV_ERR_COMMAND_FAILED;
        const uint32_t clipped = static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFFu));
        disc.readableEnd = TaoReadableEnd(written, track, span.type, span.start, clipped);
        _TRACKINFORMATION next;
        std::memset(&next, 0, sizeof next);
        if (DRV_GetTrackInformation(written, static_cast<unsigned short>(track + 1), &next, FALSE) > track &&
            next.Type == ORV_TRACK_AUDIO)
            length = disc.readableEnd - span.start;
        length = length > 2 ? length - 2 : 0;
    }
    DiscChunkReader other = disc;
    other.drive = source.drive;
    const uint32_t discSize = disc.SectorSize();
    const uint32_t sourceSize = source.drive ? discSize : span.fileSectorSize;
    if (sourceSize * kChunkSectors > kBufferBytes) return ORV_ERR_INVALID_PARAMETER;
    // The ROW blocks stand at the start of the medium in units of 16.
    uint64_t rowEnd = 0;
    if (row && row->buffer && sourceSize == kUser)
        rowEnd = std::min<uint64_t>((uint64_t(row->blocks) + 15) / 16 * 16, row->bufferBytes / kUser);

    for (uint64_t done = 0; done < length;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, length - done));
        const uint32_t lba = static_cast<uint32_t>(span.start + done);
        uint32_t good = 0;
        uint32_t rc = disc.Read(lba, n, buffers.disc.get(), &good);
        if (rc != ORV_OK) return rc;
        if (source.drive) {
            uint32_t sourceGood = 0;
            rc = other.Read(lba, n, buffers.source.get(), &sourceGood);
            if (rc != ORV_OK) return rc;
            good = std::min(good, sourceGood);
        } else if (!ReadExact(source.file, buffers.source.get(), n * sourceSize)) {
            return ORV_ERR_READ_FILE;
        }
        for (uint32_t i = 0; i < n; ++i)
            if (uint64_t(lba) + i < rowEnd)
                std::memcpy(buffers.source.get() + size_t(i) * kUser, row->buffer + (size_t(lba) + i) * kUser, kUser);
        if (discSize == kUser && sourceSize == kUser) {
            if (!SameBytes(buffers.disc.get(), buffers.source.get(), size_t(good) * kUser))
                return ORV_ERR_COMPARE_MISMATCH;
        } else {
            for (uint32_t i = 0; i < good; ++i)
                if (!SameBytes(UserData(buffers.disc.get() + size_t(i) * discSize, discSize),
                               UserData(buffers.source.get() + size_t(i) * sourceSize, sourceSize), kUser))
                    return ORV_ERR_COMPARE_MISMATCH;
        }
        if (job.CancelRequested()) return ORV_ERR_CANCELLED;
        if (ProgressObject* p = job.Progress()) InterlockedExchangeAdd(&p->position, static_cast<LONG>(n));
        // The first sector that cannot be read at the readable end ends the track.
        if (good < n) break;
        done += n;
    }
    return ORV_OK;
}

struct CompareJob {
    HDRIVE written;
    CompareSource source;
    std::shared_ptr<Buffers> buffers;
    // A drive source's model belongs to the job; an image's stays with the image.
    std::shared_ptr<DiscModel> ownedModel;
    const DiscModel* model;
    std::shared_ptr<std::vector<uint8_t>> rowArea;  // a ROW area built for the compare
    RowRecord row;
    bool hasRow;
};

uint32_t CompareBody(const CompareJob& job, JobContext& ctx)
{
    HoldDrive(DRV_GetDriveNumber(job.written));
    if (job.source.drive) HoldDrive(DRV_GetDriveNumber(job.source.drive));
    for (const ImageTrackRecord& t : job.model->first) {
        const Span span{t.start, t.length, t.type, t.sectorSize, t.dataOffset,
                        t.layerJumpStatus, t.lastLayerJumpAddress, t.layer1Address};
        const uint32_t rc = CompareSpan(job.written, job.source, span, job.hasRow ? &job.row : nullptr, *job.buffers, ctx);
        if (rc != ORV_OK) return rc;
    }
    return ORV_OK;
}

// The ROW section of a data-project image, loaded into its model as the image writer loads it.
uint32_t LoadImageRow(DiskImage* image)
{
    DiscModel& m = *image->model;
    if (!m.row.present || m.rowRecord.buffer) return ORV_OK;
    uint8_t count[4];
    if (!SeekFile(image->file, m.row.offset) || !ReadExact(image->file, count, sizeof count)) return ORV_ERR_READ_FILE;
    const uint32_t blocks = GetLe32(count);
    const uint64_t bytes = m.row.size - 4;
    if (blocks == 0 || bytes != (uint64_t(blocks) + 15) / 16 * 16 * kUser) return ORV_ERR_READ_FILE;
    std::vector<uint8_t> area;
    try {
        area.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    if (!ReadExact(image->file, area.data(), static_cast<uint32_t>(bytes))) return ORV_ERR_READ_FILE;
    m.rowArea.swap(area);
    m.rowRecord.buffer = m.rowArea.data();
    m.rowRecord.blocks = blocks;
    m.rowRecord.bufferBytes = static_cast<uint32_t>(bytes);
    return SeekFile(image->file, m.header.dataOffset) ? ORV_OK : ORV_ERR_READ_FILE;
}

// Whether the writer of this copy built a ROW area: only the overwritable writers do, for a
// source whose copyability onto the medium is conditional (4 or 6). The compare is not told
// the write mode of the copy; these writers are picked in write mode 1 only.
bool CopyBuiltRowArea(const DiscModel& model, uint16_t writtenProfile)
{
    if (writtenProfile != 0x13 && writtenProfile != 0x1A) return false;
    const uint32_t value = Copyability(SourceKind(model), writtenProfile, ORV_WRITE_TAO_OPEN);
    return value == 4 || value == 6;
}

uint32_t SetUpCompare(CompareJob job, DiskImage* image, uint32_t total, ProgressObject* progress)
{
    const DiscModel& m = *job.model;
    job.hasRow = false;
    if (image && m.row.present) {
        const uint32_t rc = LoadImageRow(image);
        if (rc != ORV_OK) return rc;
        job.row = m.rowRecord;
        job.hasRow = true;
    } else if (CopyBuiltRowArea(m, MmcGetCurrentProfile(job.written))) {
        bool present = false;
        try {
            job.rowArea = std::make_shared<std::vector<uint8_t>>();
            bool read;
            if (image) {
                CopySource from;
                from.file = image->file;
                read = BuildRowArea(m, from, job.rowArea.get(), &present);
            } else {
                const HDRIVE drive = job.source.drive;
                read = BuildRowAreaWith(
                    m,
                    [drive](const ImageTrackRecord& t, uint32_t first, uint32_t count, uint8_t* out) {
                        for (uint32_t done = 0; done < count; done += kChunkSectors) {
                            const uint32_t n = std::min(kChunkSectors, count - done);
                            if (MmcRead10(drive, t.start + first + done, out + size_t(done) * kUser, n * kUser, kUser) !=
                                ORV_OK)
                                return false;
                        }
                        return true;
                    },
                    job.rowArea.get(), &present);
            }
            // The writer fails a copy whose ROW area cannot be read; the disc then holds none.
            if (!read) present = false;
        } catch (const std::bad_alloc&) {
            return ORV_ERR_OUT_OF_MEMORY;
        }
        if (present) {
            job.row = RowRecord{job.rowArea->data(), kRowAreaBlocks, static_cast<uint32_t>(job.rowArea->size())};
            job.hasRow = true;
        }
    }
    job.buffers = std::make_shared<Buffers>();
    if (!job.buffers->Allocate()) return ORV_ERR_OUT_OF_MEMORY;
    return RunJob(progress, ORV_PHASE_COMPARE, total, [job](JobContext& ctx) { return CompareBody(job, ctx); });
}

}  // namespace
}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL CPY_CompareDiskImage(HDRIVE drive, HDISKIMAGE handle, HPROGRESS progress)
{
    DiskImage* image = LookupDiskImage(handle);
    if (IsBadHandle(drive) || !image || !image->model) return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    CompareJob job{};
    job.written = drive;
    job.source.file = image->file;
    job.model = image->model;
    try {
        return SetUpCompare(job, image, image->totalSectors, object);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
}

ORV_API unsigned long ORV_CALL CPY_CompareDrive(HDRIVE written, HDRIVE source, HPROGRESS progress)
{
    if (IsBadHandle(written) || IsBadHandle(source)) return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    DiscModel* analysed = nullptr;
    if ((rc = AnalyseDisc(source, &analysed)) != ORV_OK) return rc;
    try {
        std::shared_ptr<DiscModel> model(analysed, [](DiscModel* m) { FreeDiscModel(m); });
        uint64_t total = 0;
        for (ImageTrackRecord& t : model->first) {
            t.dataOffset = ~uint64_t(0);
            total += t.length;
        }
        CompareJob job{};
        job.written = written;
        job.source.drive = source;
        job.ownedModel = model;
        job.model = model.get();
        return SetUpCompare(job, nullptr, static_cast<uint32_t>(std::min<uint64_t>(total, 0x7FFFFFFFu)), object);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
}

ORV_API unsigned long ORV_CALL CPY_CompareDiskISO(HDRIVE drive, unsigned short track, unsigned long sectorType,
                                                  HANDLE file, HPROGRESS progress)
{
    if (IsBadHandle(drive)) return ORV_ERR_INVALID_HANDLE;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    if (IsBadHandle(file)) return ORV_ERR_INVALID_HANDLE;

    _TRACKINFORMATION info;
    std::memset(&info, 0, sizeof info);
    // A track that cannot be described cannot be compared: not a mismatch, a failed command.
    if (DRV_GetTrackInformation(drive, track, &info, FALSE) == 0) return ORV_ERR_COMMAND_FAILED;
    const uint32_t fileSectorSize = sectorType == ORV_SECTOR_2352 ? 2352 : kUser;
    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    if ((rc = DRV_GetMediaInformation(drive, &media)) != ORV_OK) return rc;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) return ORV_ERR_READ_FILE;
    const uint64_t sectors = static_cast<uint64_t>(size.QuadPart) / fileSectorSize;
    // A DVD+RW track ends at what its file system says; the disc may hold more.
    if (MmcGetCurrentProfile(drive) != 0x1A && info.Length < sectors) return ORV_ERR_COMPARE_MISMATCH;
    const uint32_t trackType = info.Type == ORV_TRACK_MODE1 ? ORV_SECTOR_2048
                             : info.Type == ORV_TRACK_MODE2 ? ORV_SECTOR_2352
                                                            : 0;
    if (sectorType != trackType) return ORV_ERR_INVALID_PARAMETER;

    try {
        auto buffers = std::make_shared<Buffers>();
        if (!buffers->Allocate()) return ORV_ERR_OUT_OF_MEMORY;
        const Span span{info.Start, sectors, info.Type, fileSectorSize, 0, 0, 0, 0};
        CompareSource source;
        source.file = file;
        const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x7FFFFFFFu));
        return RunJob(object, ORV_PHASE_COMPARE, total, [drive, source, span, buffers](JobContext& ctx) {
            HoldDrive(DRV_GetDriveNumber(drive));
            return CompareSpan(drive, source, span, nullptr, *buffers, ctx);
        });
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
}
