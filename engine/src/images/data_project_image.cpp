// MST_CreateDiskImage: a data disc laid out as a recording would lay it out, written into the
// engine's own image format for a later recording.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "core/byte_order.h"
#include "datadisc/datadisk.h"
#include "datadisc/datadisk_layout.h"
#include "datadisc/datadisk_stream.h"
#include "drive/media_profiles.h"
#include "filesystems/udf_data_end.h"
#include "images/disc_model.h"
#include "progress/progress.h"

namespace orv {
namespace {

// Cuts at the last backslash, so C:\img\a.bin yields a.bin; a path without one is returned whole.
// The result points into the caller's string. MST_CreateDiskImage checks this part alone, because
// the drive colon and the folder separators are legal in the rest of the path.
const wchar_t* FileNamePart(const wchar_t* path)
{
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// Writes at the file's current position, so successive calls lay their data end to end. A length
// of zero succeeds without writing.
bool WriteAll(HANDLE file, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length) {
        // At most 1 MiB goes out per call, which keeps the count within a DWORD: 2.5 MiB leaves as
        // 1, 1 and 0.5 MiB. A short write counts as failure just as an error does.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 20));
        DWORD put = 0;
        if (!::WriteFile(file, p, chunk, &put, nullptr) || put != chunk) return false;
        p += chunk;
        length -= chunk;
    }
    return true;
}

// File header, HEADER, ROW section header, the TRACK record and the ROW data.
uint32_t WriteProjectRecords(HANDLE file, DatadiskLayout* L, uint16_t profile)
{
    std::unique_ptr<DiscModel> model(new (std::nothrow) DiscModel);
    if (!model) return ORV_ERR_OUT_OF_MEMORY;
    DiscModel& m = *model;
    m.header.profile = profile;
    m.header.flags = kImageDataProject;
    // The flag and row.present must agree, since ImageModelConsistent rejects an image in which
    // they differ when it is opened again.
    if (L->rowArea) {
        m.header.flags |= kImageRow;
        m.row.present = true;
        m.rowRecord.blocks = L->headerBlocks;
    }
    ImageTrackRecord t;
    t.start = L->start;
    // AssignImageOffsets multiplies this length by 2048 to get the file size in the header, so the
    // data written after the records has to fill as many sectors.
    t.length = std::max(L->end, L->endWithRunOut);
    t.sectorSize = 2048;
    t.type = L->disc->dataMode;
    t.number = 1;
    t.session = 1;
    m.first.push_back(t);
    // The second list stays out of a data project's file, but the model keeps both lists the same
    // length.
    m.second.push_back(t);
    // Must come before the encoding, because it fills in the track count, the offsets, the ROW
    // size and the file size that the records carry.
    if (!AssignImageOffsets(&m)) return ORV_ERR_INVALID_PARAMETER;
    const std::vector<uint8_t> records = EncodeImageRecords(m);
    if (!WriteAll(file, records.data(), records.size())) return ORV_ERR_WRITE_FILE;
    if (L->rowArea) {
        // The header area in whole units of 16 blocks, zero beyond what the layout built.
        const size_t bytes = static_cast<size_t>(m.row.size) - 4;
        std::vector<uint8_t> row(4 + bytes, 0);
        PutLe32(row.data(), L->headerBlocks);
        // The smaller size bounds the copy on both sides, so neither the layout's buffer nor the
        // section is overrun.
        std::memcpy(row.data() + 4, L->header.data(), std::min(bytes, L->header.size()));
        if (!WriteAll(file, row.data(), row.size())) return ORV_ERR_WRITE_FILE;
    }
    return ORV_OK;
}

}  // namespace
}  // namespace orv

using namespace orv;

// Arguments, progress object and medium are checked before the temporary file is opened, so those
// failures have nothing to clean up. From then on each failure up to the start of the job goes
// through abandon.
unsigned long ORV_CALL MST_CreateDiskImage(const wchar_t* imagePath, HDATADISK disk, HPROGRESS progress,
                                           BOOL useFileTimes)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!imagePath || !*imagePath) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (CheckIllegalCharacters(FileNamePart(imagePath)) != 0) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    if (!disc->heap) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (!disc->root) return Fail(disc, ORV_ERR_NOT_FOUND);
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return Fail(disc, rc);
    rc = RefuseBusy(object);
    if (rc != ORV_OK) return Fail(disc, rc);

    // The medium that holds the imported session decides the profile; one closed since then
    // takes no further session.
    uint16_t profile = 0;
    if (disc->importedDrive && disc->importedNextWritable != 0) {
        _MEDIAINFORMATION info;
        std::memset(&info, 0, sizeof info);
        // A failed query is not fatal here: the profile stays 0, as it does when no session was
        // imported.
        if (DRV_GetMediaInformation(disc->importedDrive, &info) == ORV_OK) {
            profile = MediaBitToProfile(info.Media);
            if (info.DiscState != ORV_DISC_APPENDABLE) return Fail(disc, ORV_ERR_NOT_WRITABLE);
        }
    }

    ImageTempFile image;
    rc = OpenImageTempFile(imagePath, &image);
    if (rc != ORV_OK) return Fail(disc, rc);
    auto abandon = [&](uint32_t code) {
        AbandonImageTempFile(&image);
        return Fail(disc, code);
    };

    std::shared_ptr<DatadiskLayout> layout(new (std::nothrow) DatadiskLayout);
    if (!layout) return abandon(ORV_ERR_OUT_OF_MEMORY);
    const bool udf250 = (disc->fileSystemBits & ORV_FSBIT_UDF250) != 0;
    DriveBlockSource source(disc->importedDrive);
    // Without an imported drive the layout gets a null source, which tells it that there are no
    // earlier sectors to read.
    BlockSource* old = disc->importedDrive ? &source : nullptr;
    rc = udf250 ? LayoutDatadiskUdf250(disc, layout.get(), profile, useFileTimes != FALSE, old)
                : LayoutDatadisk(disc, layout.get(), profile, useFileTimes != FALSE, old);
    if (rc != ORV_OK) return abandon(rc);
    // The vectors built for the records may throw; catching that here keeps the exception inside
    // the API call and still lets the temporary file be abandoned.
    try {
        rc = WriteProjectRecords(image.file, layout.get(), profile);
    } catch (const std::bad_alloc&) {
        rc = ORV_ERR_OUT_OF_MEMORY;
    }
    if (rc != ORV_OK) return abandon(rc);
    // The job shares the handle the records were just written through, so the file position
    // already stands behind them, where the track's data belongs.
    layout->file = image.file;
    layout->profile = profile;
    layout->writeMode = ORV_WRITE_TAO_OPEN;
    layout->closeMethod = 0;
    return RunImageFileJob(disc, object, layout, image, udf250);
}
