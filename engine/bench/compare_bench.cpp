// What a compare costs beyond reading both sides. Run by hand, not a test:
//   compare_bench [work folder]
// CPY_CompareDiskISO of a 4 GiB image file against the track of a virtual DVD holding the same
// bytes, against a bare loop of the same READ(10) commands that also reads the file chunk by
// chunk. The file is sparse (all zeros, as the disc's blocks), so that the figure measures the
// engine and not the disk of this machine.
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

constexpr uint32_t kSectors = 2097152;  // 4 GiB of 2048-byte sectors

using bench::LogTrimmer;
using bench::Now;

// The floor: the compare's reads of both sides, nothing else.
double BareLoop(HDRIVE h, HANDLE file)
{
    std::vector<uint8_t> disc(16 * 2048), data(16 * 2048);
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    const double t0 = Now();
    for (uint32_t lba = 0; lba < kSectors; lba += 16) {
        orv::MmcRead10(h, lba, disc.data(), 16 * 2048, 2048);
        DWORD got = 0;
        ReadFile(file, data.data(), 16 * 2048, &got, nullptr);
    }
    return Now() - t0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring folder = argc > 1 ? argv[1] : L".";
    const std::wstring path = folder + L"\\compare_bench.iso";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::printf("cannot create %ls\n", path.c_str());
        return 1;
    }
    DWORD ret = 0;
    DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(kSectors) * 2048;
    const bool sized = SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
    CloseHandle(f);
    if (!sized) {
        std::printf("cannot size %ls\n", path.c_str());
        return 1;
    }

    vdrive::VirtualSystem sys;
    vdrive::Disc disc = vdrive::DvdDisc::MinusR().Track(kSectors).Closed();
    disc.tracks[0].fill = [](uint32_t, uint8_t* data, size_t size) { std::memset(data, 0, size); };
    std::shared_ptr<vdrive::VirtualDrive> drive = sys.AddDrive('D', vdrive::DriveConfig::DvdWriter());
    drive->Insert(std::move(disc));
    HDRIVE h = DRV_OpenDrive(4);
    for (int i = 0; h && i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!h || file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open the drive or the file\n");
        return 1;
    }
    int rc = 0;
    {
        LogTrimmer trimmer(drive);
        // Rounds of both, the fastest of each: on a loaded machine a single run says little.
        double bare = 1e30, compare = 1e30;
        unsigned long r = ORV_OK;
        for (int round = 0; round < 3 && r == ORV_OK; ++round) {
            const double b = BareLoop(h, file);
            if (b < bare) bare = b;
            const double t0 = Now();
            r = CPY_CompareDiskISO(h, 1, ORV_SECTOR_2048, file, nullptr);
            const double c = Now() - t0;
            if (c < compare) compare = c;
        }
        std::printf("compare of a 4 GiB image file: %u sectors, compare %.3f s; bare reads of disc and file %.3f s "
                    "(ratio %.2f, target at most 1.30); best of 3 each; result 0x%08lX\n",
                    kSectors, compare, bare, compare / bare, r);
        rc = r == ORV_OK ? 0 : 1;
    }
    CloseHandle(file);
    DRV_CloseDrive(h);
    DeleteFileW(path.c_str());
    return rc;
}
