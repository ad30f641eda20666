// CPY_WriteDiskImage: an image of the engine's own format onto a disc, by the disc-copy writers
// or, for an image made from a data disc, by the data-project writer.
#include <cstring>

#include "drive/drive_access.h"
#include "images/copy_writers.h"
#include "images/disc_image.h"
#include "images/project_image_write.h"
#include "progress/progress.h"

namespace orv {
namespace {

// The CD-Text packs of the image, read once; a pack set that cannot be read fails the copy
// rather than silently dropping the text.
uint32_t LoadCdText(DiskImage* image)
{
    DiscModel& m = *image->model;
    if (!m.cdText.present || !m.cdTextPacks.empty() || m.cdText.size == 0) return ORV_OK;
    std::vector<uint8_t> packs;
    try {
        packs.resize(m.cdText.size);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    LARGE_INTEGER at;
    at.QuadPart = m.cdText.offset;
    if (!::SetFilePointerEx(image->file, at, nullptr, FILE_BEGIN)) return ORV_ERR_READ_FILE;
    DWORD got = 0;
    if (!::ReadFile(image->file, packs.data(), DWORD(packs.size()), &got, nullptr) || got != packs.size())
        return ORV_ERR_READ_FILE;
    m.cdTextPacks.swap(packs);
    return ORV_OK;
}

}  // namespace
}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL CPY_WriteDiskImage(HDRIVE drive, HDISKIMAGE handle, unsigned long writeMode,
                                                  HPROGRESS progress, unsigned long closeMethod)
{
    DiskImage* image = LookupDiskImage(handle);
    if (IsBadHandle(drive) || !image || !image->model) return ORV_ERR_INVALID_HANDLE;
    if (writeMode < ORV_WRITE_TAO_OPEN || writeMode > ORV_WRITE_DAO) return ORV_ERR_INVALID_PARAMETER;
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc != ORV_OK) return rc;
    if ((rc = RefuseBusy(object)) != ORV_OK) return rc;
    if ((rc = LoadCdText(image)) != ORV_OK) return rc;
    if (image->model->header.flags & kImageDataProject) return WriteProjectImage(drive, image, writeMode, object);
    CopySource source;
    source.file = image->file;
    source.image = HoldDiskImage(image);
    return DispatchDiscCopy(drive, writeMode, source, image->model, image->totalSectors, object, closeMethod);
}
