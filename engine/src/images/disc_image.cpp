/*
 * Opens image files, checks them completely and answers questions about them through handles. A
 * handle is the address of a DiskImage, valid while that address is in g_images, which
 * g_imagesLock guards. OpenDiskImageFile enters an image there after ReadModel has accepted it,
 * and CPY_CloseDiskImage takes it out. The reference count decides when file and model are freed,
 * so jobs can outlive the handle.
 */
#include "images/disc_image.h"

#include <cwchar>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "core/byte_order.h"
#include "drive/media_profiles.h"

namespace orv {
namespace {

std::mutex g_imagesLock;
std::set<DiskImage*> g_images;

// A read that ends early counts as failure, so a truncated file cannot leave part of the buffer
// unset. The call moves the file position, which all users of the handle share.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD length)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    return ::ReadFile(file, buffer, length, &got, nullptr) && got == length;
}

// The position advances past the header on success alone. A wrong tag fails, so sections are
// accepted just in the order in which EncodeImageRecords writes them.
bool ReadSection(HANDLE file, uint64_t* position, const char* tag, ImageSectionHeader* section)
{
    uint8_t bytes[kImageSectionHeaderSize];
    if (!ReadAt(file, *position, bytes, sizeof bytes) || !DecodeSectionHeader(bytes, tag, section))
        return false;
    *position += sizeof bytes;
    return true;
}

// A file from elsewhere may lie about every count and offset: nothing is taken on trust
// before ImageModelConsistent has seen all of it.
bool ReadModel(HANDLE file, uint64_t fileSize, DiscModel* m)
{
    uint8_t head[kImageFileHeaderSize + kImageHeaderRecordSize];
    if (fileSize < sizeof head || !ReadAt(file, 0, head, sizeof head)) return false;
    if (!ImageFileHeaderValid(head) || !DecodeImageHeader(head + kImageFileHeaderSize, &m->header))
        return false;
    // The size stored in the header must match the real one, which catches a file that was cut
    // short or extended.
    if (m->header.fileSize != fileSize) return false;
    const uint32_t flags = m->header.flags;
    const bool project = (flags & kImageDataProject) != 0;
    const size_t n = m->header.trackCount;
    if (n < 1 || (project && n != 1)) return false;

    uint64_t position = sizeof head;
    if ((flags & kImageCdText) && !ReadSection(file, &position, "CDTEXT  ", &m->cdText)) return false;
    if ((flags & kImageRow) && !ReadSection(file, &position, "ROW     ", &m->row)) return false;

    // A data project's TRACK record is followed by its data, not by a second list.
    const uint64_t recordBytes = uint64_t(n) * kImageTrackRecordSize * (project ? 1 : 2);
    // This check precedes the allocation, so a false track count cannot ask for more memory than
    // the file has bytes. The count has 16 bits, hence two lists take at most 65535 * 2 * 61 =
    // 7995270 bytes, which fits the DWORD below.
    if (position + recordBytes > fileSize) return false;
    std::vector<uint8_t> records(static_cast<size_t>(recordBytes));
    if (!ReadAt(file, position, records.data(), static_cast<DWORD>(records.size()))) return false;
    m->first.resize(n);
    m->second.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!DecodeTrackRecord(&records[i * kImageTrackRecordSize], &m->first[i])) return false;
        if (project) {
            // The copy lets readers such as CPY_GetTrackInformation use the second list without
            // asking which kind of image it is.
            m->second[i] = m->first[i];
        } else if (!DecodeTrackRecord(&records[(n + i) * kImageTrackRecordSize], &m->second[i])) {
            return false;
        }
    }

    uint32_t rowBlocks = 0;
    if (m->row.present) {
        uint8_t count[4];
        // The offset has not been checked against the layout yet, so this read needs its own
        // bound. The block count leads the ROW section and is handed on to ImageModelConsistent,
        // which compares it with the section's size.
        if (uint64_t(m->row.offset) + sizeof count > fileSize || !ReadAt(file, m->row.offset, count, sizeof count))
            return false;
        rowBlocks = GetLe32(count);
        m->rowRecord.blocks = rowBlocks;
    }
    return ImageModelConsistent(*m, fileSize, rowBlocks);
}

// Looks at the name behind the last backslash, so the colon of a drive letter passes while one in
// the file name does not.
bool NameHasIllegalCharacter(const wchar_t* path)
{
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    const wchar_t* name = slash ? slash + 1 : path;
    return std::wcspbrk(name, L"/:*?\"<>|") != nullptr;
}

// Also cleans up an image that was opened halfway: a missing file handle is skipped and a null
// model is harmless to delete. The caller must hold the last reference.
void Release(DiskImage* image)
{
    if (image->file != INVALID_HANDLE_VALUE && image->file) ::CloseHandle(image->file);
    FreeDiscModel(image->model);
    delete image;
}

}  // namespace

// The count rises before the shared_ptr exists, and the deleter lowers it again. Copies of the
// pointer share one reference; whichever of handle and jobs lets go last frees the image.
std::shared_ptr<void> HoldDiskImage(DiskImage* image)
{
    InterlockedIncrement(&image->refs);
    return std::shared_ptr<void>(image, [](void* p) {
        DiskImage* held = static_cast<DiskImage*>(p);
        if (InterlockedDecrement(&held->refs) == 0) Release(held);
    });
}

DiskImage* LookupDiskImage(HDISKIMAGE handle)
{
    if (!handle || handle == ORV_INVALID_HANDLE_VALUE) return nullptr;
    DiskImage* image = reinterpret_cast<DiskImage*>(handle);
    std::lock_guard<std::mutex> g(g_imagesLock);
    // The address is looked up in the set and not dereferenced, so a closed or invented handle
    // yields null instead of touching freed memory.
    return g_images.count(image) ? image : nullptr;
}

DiskImage* OpenDiskImageFile(const wchar_t* path)
{
    if (!path || !*path || NameHasIllegalCharacter(path)) return nullptr;
    DiskImage* image = new (std::nothrow) DiskImage;
    if (!image) return nullptr;
    image->model = new (std::nothrow) DiscModel;
    // Sharing is limited to reading, so no one else can open the file for writing while its
    // checked offsets are in use.
    image->file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    // The tests stop at the first failure, so size is read below only after it has been filled in.
    bool ok = image->model && image->file != INVALID_HANDLE_VALUE && ::GetFileSizeEx(image->file, &size);
    try {
        ok = ok && ReadModel(image->file, static_cast<uint64_t>(size.QuadPart), image->model);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        Release(image);
        return nullptr;
    }
    uint64_t total = 0;
    for (const ImageTrackRecord& t : image->model->first) total += t.length;
    // The narrowing loses nothing, since ImageModelConsistent has rejected any image whose lengths
    // add up to more than 32 bits.
    image->totalSectors = static_cast<uint32_t>(total);
    std::lock_guard<std::mutex> g(g_imagesLock);
    g_images.insert(image);
    return image;
}

}  // namespace orv

using namespace orv;

HDISKIMAGE ORV_CALL CPY_OpenDiskImage(const wchar_t* path)
{
    return reinterpret_cast<HDISKIMAGE>(OpenDiskImageFile(path));
}

unsigned long ORV_CALL CPY_CloseDiskImage(HDISKIMAGE handle)
{
    DiskImage* image = LookupDiskImage(handle);
    if (!image) return ORV_ERR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> g(g_imagesLock);
        // Leaving the set comes first, so the handle stops working for new calls even when a job
        // still keeps the image alive.
        g_images.erase(image);
    }
    // A job still reading the image closes it when it ends.
    if (InterlockedDecrement(&image->refs) != 0) return ORV_OK;
    bool closed = true;
    // Closed here rather than in Release so that a failure can be reported. The handle is then
    // marked invalid, which keeps Release from closing it a second time.
    if (image->file && image->file != INVALID_HANDLE_VALUE) closed = ::CloseHandle(image->file) != FALSE;
    image->file = INVALID_HANDLE_VALUE;
    Release(image);
    return closed ? ORV_OK : ORV_ERR_CLOSE_IMAGE;
}

unsigned short ORV_CALL CPY_GetTrackInformation(HDISKIMAGE handle, unsigned short track, _TRACKINFORMATION* record)
{
    DiskImage* image = LookupDiskImage(handle);
    if (!image) return 0;
    const DiscModel& m = *image->model;
    const unsigned short n = m.header.trackCount;
    // A track outside 1 to n or a missing record makes this a plain query for the track count. A
    // result of 0 means a bad handle, because an open image has at least one track.
    if (track < 1 || track > n || !record || record == ORV_INVALID_HANDLE_VALUE) return n;
    // Exact lengths from the second list; a data project has only its one record.
    const ImageTrackRecord& t = m.second[track - 1];
    record->Start = t.start;
    record->Length = t.length;
    record->Type = t.type;
    record->TrackNumber = t.number;
    record->SessionNumber = t.session;
    return n;
}

unsigned long ORV_CALL CPY_GetMediaDiskImage(HDISKIMAGE handle)
{
    DiskImage* image = LookupDiskImage(handle);
    return image ? ProfileToMediaBit(image->model->header.profile) : 0;
}

BOOL ORV_CALL CPY_IsAppendDiskImage(HDISKIMAGE handle)
{
    DiskImage* image = LookupDiskImage(handle);
    return image && (image->model->header.flags & kImageAppendable) ? TRUE : FALSE;
}

BOOL ORV_CALL CPY_IsCdTextDiskImage(HDISKIMAGE handle)
{
    DiskImage* image = LookupDiskImage(handle);
    return image && (image->model->header.flags & kImageCdText) ? TRUE : FALSE;
}

unsigned long ORV_CALL CPY_CloseMethodDiskImage(HDISKIMAGE handle)
{
    DiskImage* image = LookupDiskImage(handle);
    if (!image) return 0;
    const uint32_t flags = image->model->header.flags;
    // Method 2 wins if a file carries both flags; AnalyseDisc sets at most one of them.
    if (flags & kImageCloseMethod2) return 2;
    if (flags & kImageCloseMethod4) return 4;
    return 0;
}
