// Boot images: loading from a file or a floppy, the visible file entry, saving and deleting.
#include "datadisc/boot_image.h"

#include <winioctl.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "core/replacing_file.h"
#include "datadisc/datadisk.h"
#include "orvantix.h"
#include "progress/progress.h"

namespace orv {
namespace {

constexpr uint32_t kChunk = 0xA00000;  // 10 MiB

// Reads a drive through its raw device path. The handle's file position moves on with each Read,
// so consecutive calls return consecutive parts of the medium without a seek.
class Win32Floppy : public FloppyDevice {
public:
    ~Win32Floppy() override
    {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool Open(uint32_t driveNumber) override
    {
        wchar_t path[] = L"\\\\.\\A:";
        // Drive 1 gives A: and 26 gives Z:. Nothing is checked here; MST_ReadBootImageDrive
        // refuses numbers outside 1 to 26 first.
        path[4] = static_cast<wchar_t>(L'A' + driveNumber - 1);
        h_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        return h_ != INVALID_HANDLE_VALUE;
    }
    bool GetGeometry(Geometry* g) override
    {
        DISK_GEOMETRY dg{};
        DWORD got = 0;
        if (!DeviceIoControl(h_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &dg, sizeof dg, &got, nullptr))
            return false;
        g->cylinders = static_cast<uint32_t>(dg.Cylinders.QuadPart);
        g->mediaType = static_cast<uint32_t>(dg.MediaType);
        g->tracksPerCylinder = dg.TracksPerCylinder;
        g->sectorsPerTrack = dg.SectorsPerTrack;
        g->bytesPerSector = dg.BytesPerSector;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) override
    {
        DWORD n = 0;
        const BOOL ok = ReadFile(h_, buffer, bytes, &n, nullptr);
        *got = n;
        return ok != FALSE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::unique_ptr<FloppyDevice> MakeWin32Floppy() { return std::unique_ptr<FloppyDevice>(new Win32Floppy); }
FloppyDeviceFactory g_floppyFactory = MakeWin32Floppy;

// Frees an image that was not attached to the disc; disc->bootImage is not touched. The data goes
// first because its pointer lives in the record. A null record, or one without data, is accepted,
// so that a load can end here from whichever step failed.
void UnloadImage(Datadisk* disc, BootImageInfo* info)
{
    if (!info) return;
    if (info->data) DiscFree(disc, info->data);
    DiscFree(disc, info);
}

// The floppy reader: the whole medium, one track per read, each read bounded by what is left.
uint32_t ReadFloppy(Datadisk* disc, FloppyDevice* device, BootImageInfo* info, uint32_t trackBytes,
                    uint32_t sectorBytes, JobContext& job)
{
    info->data = static_cast<uint8_t*>(DiscAlloc(disc, info->size));
    if (!info->data) return ORV_ERR_OUT_OF_MEMORY;
    uint32_t done = 0;
    while (done < info->size) {
        // For a 1.44 MB floppy with 18 sectors of 512 bytes, a track is 9216 bytes and the 1474560
        // bytes take 160 full reads.
        const uint32_t want = std::min(trackBytes, info->size - done);
        uint32_t got = 0;
        // A read that returns fewer bytes than asked is continued from where it stopped. A failed
        // or empty one ends the loop, and the incomplete total then becomes ORV_ERR_READ_FILE.
        if (!device->Read(info->data + done, want, &got) || got == 0) break;
        // The bound keeps done from passing info->size even if a device reports more than was
        // asked, so the subtraction above cannot wrap.
        done += std::min(got, want);
        job.SetPosition(done / sectorBytes);
        // Cancelling takes effect between reads. The partly filled buffer stays in info for the
        // caller to release.
        if (job.CancelRequested()) return ORV_ERR_CANCELLED;
    }
    return done == info->size ? ORV_OK : ORV_ERR_READ_FILE;
}

}  // namespace

// Since null is replaced by the default, the returned factory is never null and can be passed back
// in to undo the change.
FloppyDeviceFactory SetFloppyDeviceFactory(FloppyDeviceFactory factory)
{
    FloppyDeviceFactory previous = g_floppyFactory;
    g_floppyFactory = factory ? factory : MakeWin32Floppy;
    return previous;
}

// The floppy sizes are 80 cylinders of 2 heads with 512-byte sectors, at 15, 18 or 36 sectors per
// track: 80 * 2 * 18 * 512 = 1474560.
uint32_t RequiredBootImageSize(uint8_t emulation)
{
    switch (emulation) {
    case ORV_BOOT_FLOPPY_1200K: return 1228800;
    case ORV_BOOT_FLOPPY_1440K: return 1474560;
    case ORV_BOOT_FLOPPY_2880K: return 2949120;
    default: return 0;
    }
}

// The numbers are Windows MEDIA_TYPE values: 1 and 17 are the 5.25 and 3.5 inch 1.2 MB formats, 2
// is 1.44 MB, 3 is 2.88 MB and 12 is fixed media. Other types, such as 720 KB floppies, have no
// emulation here.
int EmulationOfMediaType(uint32_t mediaType)
{
    switch (mediaType) {
    case 1:
    case 17: return ORV_BOOT_FLOPPY_1200K;
    case 2: return ORV_BOOT_FLOPPY_1440K;
    case 3: return ORV_BOOT_FLOPPY_2880K;
    case 12: return ORV_BOOT_HARD_DISK;
    default: return -1;
    }
}

}  // namespace orv

using namespace orv;

ORV_API unsigned long ORV_CALL MST_ReadBootImageFile(HDATADISK disk, const wchar_t* imagePath, unsigned char emulation,
                                                     unsigned short loadSegment, unsigned short sectorCount)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (disc->bootImage) return Fail(disc, ORV_ERR_BOOT_IMAGE_SET);
    if (emulation > ORV_BOOT_HARD_DISK || !disc->heap || !imagePath || !*imagePath)
        return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    HANDLE h = CreateFileW(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(disc, ORV_ERR_CREATE_FILE);
    LARGE_INTEGER size{};
    uint32_t rc = ORV_OK;
    // An empty image boots nothing and one of 4 GiB does not fit the catalog's addressing.
    if (!GetFileSizeEx(h, &size) || size.QuadPart <= 0 || size.QuadPart >= 0x100000000ll) rc = ORV_ERR_BOOT_IMAGE;
    // The cast loses nothing once the range check has passed. When it has not, rc is already set
    // and the value goes unused.
    const uint32_t bytes = static_cast<uint32_t>(size.QuadPart);
    const uint32_t required = RequiredBootImageSize(emulation);
    if (rc == ORV_OK && required != 0 && bytes != required) rc = ORV_ERR_BOOT_IMAGE;
    auto* info = rc == ORV_OK ? static_cast<BootImageInfo*>(DiscAlloc(disc, sizeof(BootImageInfo))) : nullptr;
    // If only this allocation fails, the record exists with a null data pointer, which UnloadImage
    // accepts.
    if (rc == ORV_OK && info) info->data = static_cast<uint8_t*>(DiscAlloc(disc, bytes));
    if (rc == ORV_OK && (!info || !info->data)) rc = ORV_ERR_OUT_OF_MEMORY;
    if (rc == ORV_OK) {
        uint32_t done = 0;
        while (done < bytes) {
            DWORD got = 0;
            // One call asks for at most 64 MiB, so a 100 MiB image takes at least two. A read of
            // zero bytes means the file ended early; without that test the loop would never
            // finish.
            if (!ReadFile(h, info->data + done, std::min(bytes - done, 0x4000000u), &got, nullptr) || got == 0) break;
            done += got;
        }
        if (done != bytes) rc = ORV_ERR_READ_FILE;
    }
    CloseHandle(h);
    if (rc != ORV_OK) {
        UnloadImage(disc, info);
        return Fail(disc, rc);
    }
    info->size = bytes;
    info->emulation = emulation;
    info->loadSegment = loadSegment;
    info->sectorCount = sectorCount;
    // The image is attached last, when its data and fields are complete, so a failed load leaves
    // the disc without one.
    disc->bootImage = info;
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_ReadBootImageDrive(HDATADISK disk, HPROGRESS progress, unsigned long driveNumber,
                                                      unsigned short loadSegment, unsigned short sectorCount)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (disc->bootImage) return Fail(disc, ORV_ERR_BOOT_IMAGE_SET);
    if (driveNumber == 0 || driveNumber > 26) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    ProgressObject* object = nullptr;
    uint32_t rc = ResolveProgress(progress, &object);
    if (rc == ORV_OK) rc = RefuseBusy(object);
    if (rc != ORV_OK) return Fail(disc, rc);

    auto* info = static_cast<BootImageInfo*>(DiscAlloc(disc, sizeof(BootImageInfo)));
    if (!info) return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    info->loadSegment = loadSegment;
    info->sectorCount = sectorCount;
    // Shared ownership keeps the reader lambda copyable and the drive open until the last copy of
    // the lambda is gone.
    std::shared_ptr<FloppyDevice> device(g_floppyFactory().release());
    FloppyDevice::Geometry g;
    if (!device || !device->Open(driveNumber) || !device->GetGeometry(&g)) rc = ORV_ERR_OPEN_DRIVE;
    // The media type is looked at only after the geometry was read. On failure the geometry may
    // still hold its zero defaults, and rc keeps the first error.
    const int emulation = rc == ORV_OK ? EmulationOfMediaType(g.mediaType) : -1;
    if (rc == ORV_OK && emulation < 0) rc = ORV_ERR_MEDIA_UNSUPPORTED;
    // The size in 64 bits: a medium of 4 GiB or more, or none at all, is no boot image; a floppy
    // must have its emulation's exact size.
    const uint64_t size = static_cast<uint64_t>(g.cylinders) * g.tracksPerCylinder * g.sectorsPerTrack * g.bytesPerSector;
    // Refusing a zero size also rules out a zero sector size, by which the sector count and
    // ReadFloppy's position are divided.
    if (rc == ORV_OK && (size == 0 || size >= 0x100000000ull)) rc = ORV_ERR_MEDIA_UNSUPPORTED;
    if (rc == ORV_OK) {
        const uint32_t required = RequiredBootImageSize(static_cast<uint8_t>(emulation));
        if (required != 0 && size != required) rc = ORV_ERR_BOOT_IMAGE;
    }
    if (rc != ORV_OK) {
        UnloadImage(disc, info);
        return Fail(disc, rc);
    }
    info->emulation = static_cast<uint8_t>(emulation);
    info->size = static_cast<uint32_t>(size);
    const uint32_t sectorBytes = g.bytesPerSector;
    const uint64_t track = static_cast<uint64_t>(g.bytesPerSector) * g.sectorsPerTrack;
    // Raw device reads need whole sectors. A track is that by itself, and the 10 MiB cap is a
    // multiple of both 512 and 4096.
    const uint32_t trackBytes = static_cast<uint32_t>(std::min<uint64_t>(track, kChunk));
    const uint32_t sectors = static_cast<uint32_t>(size / sectorBytes);

    // This hold counts the job before RunJob is called, and the copy captured by the reader goes
    // on counting for as long as the reader exists.
    const DiscJobHold hold(disc);
    auto reader = [disc, device, info, trackBytes, sectorBytes, hold](JobContext& job) -> uint32_t {
        const uint32_t result = ReadFloppy(disc, device.get(), info, trackBytes, sectorBytes, job);
        if (result == ORV_OK) {
            // The disc gets the image only after a complete read. Otherwise the reader frees it
            // and records the error itself, as it is the one that knows the outcome.
            disc->bootImage = info;
        } else {
            UnloadImage(disc, info);
            disc->lastError = result;
        }
        return result;
    };
    if (object) {
        // The sector total is stored before RunJob, so it is in place before the reader reports
        // its first position.
        InterlockedExchange(&object->sessionTrack[5], static_cast<LONG>(sectors));
    }
    rc = RunJob(object, ORV_PHASE_BOOT_FLOPPY, sectors, reader);
    // The reader never returns this code, so here it has not run and the image is still to be
    // freed. After its own failures the reader has already freed it, and a second free must not
    // follow.
    if (rc == ORV_ERR_CREATE_THREAD && object) {
        UnloadImage(disc, info);
        return Fail(disc, rc);
    }
    return rc;
}

ORV_API BOOL ORV_CALL MST_IsBootImage(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    return disc && disc->bootImage ? TRUE : FALSE;
}

ORV_API BOOL ORV_CALL MST_IsBootImageFile(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    return disc && disc->bootImage && disc->bootImage->entry ? TRUE : FALSE;
}

ORV_API unsigned long ORV_CALL MST_CreateBootImageFileEntry(HDATADISK disk, const wchar_t* name)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!disc->bootImage) return Fail(disc, ORV_ERR_BOOT_IMAGE);
    if (!name || !*name) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (CheckIllegalCharacters(name) != 0) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    if (disc->bootImage->entry) return Fail(disc, ORV_ERR_NAME_EXISTS);
    DatadiskNode* node = AllocNode(disc);
    if (!node) return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    if (FindChildNode(disc, nullptr, name)) {
        FreeNode(disc, node);
        return Fail(disc, ORV_ERR_NAME_EXISTS);
    }
    // The attribute marks the node as the boot entry. Its content is the loaded image in memory,
    // so the source path stays empty.
    node->findData.dwFileAttributes = ORV_ATTR_BOOT_IMAGE | FILE_ATTRIBUTE_NORMAL;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    node->findData.ftCreationTime = node->findData.ftLastAccessTime = node->findData.ftLastWriteTime = now;
    // The high half of the size stays zero from AllocNode, which is right because both loaders
    // refuse images of 4 GiB or more.
    node->findData.nFileSizeLow = disc->bootImage->size;
    const uint32_t rc = InsertNodeNamed(disc, nullptr, node, name);
    // A failed insert leaves the node outside the tree, so it has to be freed here, and Fail
    // records the code because the insert may not have done so.
    if (rc != 0) {
        FreeNode(disc, node);
        return Fail(disc, rc);
    }
    // Set only once the node is linked. From here on MST_DeleteBootImage goes through the tree.
    disc->bootImage->entry = node;
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_CreateBootImageFile(HDATADISK disk, const wchar_t* path)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!disc->bootImage) return Fail(disc, ORV_ERR_BOOT_IMAGE);
    if (!path || !*path) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    // Only the last component is checked, since a full path properly contains a colon and
    // backslashes: for C:\out\boot.img the check sees boot.img.
    if (CheckIllegalCharacters(PathFileName(path)) != 0) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    // A failed write keeps the previous file.
    ReplacingFile file;
    uint32_t rc = file.Open(path);
    if (rc != ORV_OK) return Fail(disc, rc);
    const BootImageInfo* b = disc->bootImage;
    for (uint32_t done = 0; done < b->size && rc == ORV_OK;) {
        // An image of 25 MiB is written as 10, 10 and 5 MiB. A short write counts as a failure and
        // is not resumed.
        const DWORD want = std::min(b->size - done, kChunk);
        DWORD written = 0;
        if (!WriteFile(file.Handle(), b->data + done, want, &written, nullptr) || written != want)
            rc = ORV_ERR_WRITE_FILE;
        done += want;
    }
    // After a write error Commit is skipped, and the destructor of file deletes the temporary
    // file.
    if (rc == ORV_OK) rc = file.Commit();
    // Fail is called on success too, so this export sets the last error to ORV_OK.
    return Fail(disc, rc);
}

ORV_API unsigned long ORV_CALL MST_DeleteBootImage(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    BootImageInfo* b = disc->bootImage;
    if (!b) return ORV_OK;
    // A visible entry must leave the tree and its index, so DeleteNode takes over and its result
    // is returned.
    if (b->entry) return DeleteNode(disc, b->entry);
    // Both frees are tried even if the first fails, and the disc drops its pointer either way, so
    // a failed free is reported but a new image can be loaded.
    const bool dataFreed = !b->data || DiscFree(disc, b->data);
    const bool recordFreed = DiscFree(disc, b);
    disc->bootImage = nullptr;
    return dataFreed && recordFreed ? ORV_OK : Fail(disc, ORV_ERR_HEAP_FREE);
}
