/*
 * Plays a floppy drive from a raw image file. InsertFloppy copies an image to the place behind A:
 * and RemoveFloppy deletes it, and both tell the windows afterwards, so a window that reacts finds
 * the new state already there. WineFloppy opens the letter and takes its size from the open
 * handle; FloppyGeometryOfSize turns that size into a geometry, so Open has to succeed before
 * GetGeometry or Read is of use.
 */
#include "mountsim/floppy.h"

#include "mountsim/mountsim.h"

namespace mountsim {
namespace {

// Where scripts/lib.sh points "a::" (T: is the test work folder).
const wchar_t kFloppyImage[] = L"T:\\floppy-a.img";

struct FloppyFormat {
    uint64_t bytes;
    uint32_t mediaType;  // MEDIA_TYPE of the drive's answer
    uint32_t sectorsPerTrack;
};

const FloppyFormat kFormats[] = {
    {1228800, 1, 15},  // F5_1Pt2_512
    {1474560, 2, 18},  // F3_1Pt44_512
    {2949120, 3, 36},  // F3_2Pt88_512
};

}  // namespace

// A known size gives 80 cylinders of 2 tracks: 80 * 2 * 18 * 512 is 1474560. Another size counts
// its whole sectors as cylinders, so 1474561 gives 2880 and drops the odd byte.
bool FloppyGeometryOfSize(uint64_t bytes, orv::FloppyDevice::Geometry* g) {
    if (bytes == 0) return false;
    for (const FloppyFormat& f : kFormats) {
        if (f.bytes != bytes) continue;
        g->cylinders = 80;
        g->mediaType = f.mediaType;
        g->tracksPerCylinder = 2;
        g->sectorsPerTrack = f.sectorsPerTrack;
        g->bytesPerSector = 512;
        return true;
    }
    // FixedMedia; one sector per track so the geometry covers every whole sector.
    const uint64_t sectors = bytes / 512;
    if (sectors == 0 || sectors > 0xFFFFFFFFull) return false;
    g->cylinders = static_cast<uint32_t>(sectors);
    g->mediaType = 12;
    g->tracksPerCylinder = 1;
    g->sectorsPerTrack = 1;
    g->bytesPerSector = 512;
    return true;
}

WineFloppy::~WineFloppy() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
}

bool WineFloppy::Open(uint32_t driveNumber) {
    if (driveNumber == 0 || driveNumber > 26) return false;
    wchar_t path[] = L"\\\\.\\A:";
    // Index 4 is the letter in the device path, so drive number 1 opens A: and 26 opens Z:.
    path[4] = static_cast<wchar_t>(L'A' + driveNumber - 1);
    h_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // An empty image is refused here. Resetting h_ keeps the destructor from closing the handle a
    // second time.
    if (!GetFileSizeEx(h_, &size) || size.QuadPart <= 0) {
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return false;
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool WineFloppy::GetGeometry(Geometry* geometry) {
    return h_ != INVALID_HANDLE_VALUE && FloppyGeometryOfSize(size_, geometry);
}

bool WineFloppy::Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) {
    DWORD n = 0;
    const BOOL ok = ReadFile(h_, buffer, bytes, &n, nullptr);
    *got = n;
    return ok != FALSE;
}

std::unique_ptr<orv::FloppyDevice> MakeWineFloppy() {
    return std::unique_ptr<orv::FloppyDevice>(new WineFloppy);
}

bool InsertFloppy(const std::wstring& image, int* unanswered) {
    if (!CopyFileW(image.c_str(), kFloppyImage, FALSE)) return false;
    BroadcastVolume(L'A', VolumeEvent::Arrival, unanswered);
    return true;
}

bool RemoveFloppy(int* unanswered) {
    // With no image in place this returns false, sends nothing and leaves *unanswered as it was.
    if (!DeleteFileW(kFloppyImage)) return false;
    BroadcastVolume(L'A', VolumeEvent::RemoveComplete, unanswered);
    return true;
}

}  // namespace mountsim
