// Throughput of the ring of WRITE commands: a few hundred MiB to a virtual DVD+RW drive that
// answers at once and throws the data away, so that only the ring and the command path are
// measured. Prints MB/s and how often the writer had to wait for data. Run by hand.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drive/drive_access.h"
#include "orvantix.h"
#include "recording/ring_buffer.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "recording/write_parameters.h"

int main(int argc, char** argv)
{
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 512;
    vdrive::VirtualSystem sys(true, false);  // real time
    std::shared_ptr<vdrive::VirtualDrive> drive = sys.AddDrive('W', vdrive::DriveConfig::DvdWriter());
    drive->Insert(vdrive::DvdDisc::PlusRw(true).Closed());
    HDRIVE h = DRV_OpenDrive('W' - 'A' + 1);
    if (!h) {
        std::printf("cannot open the virtual drive\n");
        return 1;
    }
    for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    drive->DiscardWrites(true);

    const uint32_t putBlocks = 256;  // 512 KiB per put, as a file reader would hand them over
    std::vector<uint8_t> source(putBlocks * 2048);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint32_t blocks = mib * 512;
    const LONG idleBefore = orv::RingWriterIdleCount();
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE,
                                                  nullptr, nullptr, 0, 0, 0);
    uint32_t r = ring ? ORV_OK : ORV_ERR_OUT_OF_MEMORY;
    for (uint32_t put = 0; r == ORV_OK && put < blocks; put += putBlocks)
        r = orv::RingBufferPut(ring, source.data(), putBlocks * 2048);
    if (ring) {
        const uint32_t finish = orv::FinishRingBuffer(GetProcessHeap(), ring);
        if (r == ORV_OK)
            r = finish;
    }
    QueryPerformanceCounter(&t1);
    const double seconds = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
    std::printf("ring bench: %u MiB in %.3f s = %.1f MiB/s (%.2f GB/s), writer idle %ld times, "
                "result 0x%08X\n",
                mib, seconds, mib / seconds, mib * 1048576.0 / seconds / 1e9, orv::RingWriterIdleCount() - idleBefore,
                static_cast<unsigned>(r));
    DRV_CloseDrive(h);
    return r == ORV_OK ? 0 : 1;
}
