// Throughput of the copy jobs against the virtual drive in real time, each held against its
// floor: the ring alone (as ring_bench) for the writers of ISO files and disc-copy images, a bare
// loop of 16-block READ(10)s for the image of a disc (and the same loop writing a file, the floor
// once the disk is counted). The drives answer at once and the target
// throws the data away. The machine may be busy with other work, so every candidate runs next to
// its floor in each of several rounds, and each ratio is the median of the rounds' own ratios
// (with their spread). Prints MiB/s, how often the ring's writer waited, and the ratios. Run by
// hand: copy_bench [MiB] [rounds] (default 512 MiB, 5 rounds; 4096 for the full-size run).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"

#include "drive/mmc.h"
#include "images/disc_model.h"
#include "orvantix.h"
#include "recording/ring_buffer.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

double Now()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

HDRIVE Open(char letter)
{
    HDRIVE h = DRV_OpenDrive(letter - 'A' + 1);
    for (int i = 0; h && i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    return h;
}

// A file of `blocks` 2048-byte blocks after `head` bytes of records.
bool MakeFile(const std::wstring& path, const std::vector<uint8_t>& head, uint32_t blocks)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = head.empty() || (WriteFile(f, head.data(), DWORD(head.size()), &put, nullptr) && put == head.size());
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 31 + 7);
    for (uint32_t done = 0; ok && done < blocks; done += 512) {
        const DWORD bytes = DWORD(std::min<uint32_t>(512, blocks - done) * 2048);
        ok = WriteFile(f, chunk.data(), bytes, &put, nullptr) && put == bytes;
    }
    CloseHandle(f);
    return ok;
}

struct Result {
    double mibPerSecond;
    long idle;
    unsigned long code;
};

Result Ring(HDRIVE h, uint32_t blocks)
{
    std::vector<uint8_t> source(16 * 2048, 0x5A);
    const LONG idle = orv::RingWriterIdleCount();
    const double t0 = Now();
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE, nullptr, nullptr,
                                                  0, 0, 0);
    uint32_t r = ring ? ORV_OK : ORV_ERR_OUT_OF_MEMORY;
    for (uint32_t put = 0; r == ORV_OK && put < blocks; put += 16) r = orv::RingBufferPut(ring, source.data(), 16 * 2048);
    if (ring) {
        const uint32_t finish = orv::FinishRingBuffer(GetProcessHeap(), ring);
        if (r == ORV_OK) r = finish;
    }
    return {blocks / 512.0 / (Now() - t0), orv::RingWriterIdleCount() - idle, r};
}

template <typename F>
Result Timed(F job, uint32_t blocks)
{
    const LONG idle = orv::RingWriterIdleCount();
    const double t0 = Now();
    const unsigned long r = job();
    return {blocks / 512.0 / (Now() - t0), orv::RingWriterIdleCount() - idle, r};
}

// A writer on a worker: the time from the start until its data phase ends (the drive's own
// closing work, which the virtual drive spends in real time, does not count), then its end.
template <typename F>
Result Streaming(F start, uint32_t blocks)
{
    HPROGRESS progress = PRG_CreateProgress();
    const LONG idle = orv::RingWriterIdleCount();
    const double t0 = Now();
    unsigned long r = start(progress);
    double t1 = Now();
    LONG idleAtEnd = orv::RingWriterIdleCount();
    unsigned long phase = 0, position = 0, total = 0, status = ORV_PROGRESS_RUNNING;
    bool streaming = true;
    while (r == ORV_OK && (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED)) {
        status = PRG_GetProgressStatus(progress, &phase, &position, &total);
        if (streaming && (phase != ORV_PHASE_WRITING || status != ORV_PROGRESS_RUNNING)) {
            streaming = false;
            t1 = Now();
            idleAtEnd = orv::RingWriterIdleCount();
        }
        Sleep(1);
    }
    if (r == ORV_OK) r = PRG_GetProgressErrorCode(progress);
    PRG_DestroyProgress(progress);
    return {blocks / 512.0 / (t1 - t0), idleAtEnd - idle, r};
}

void Print(const char* what, const Result& r, double floor)
{
    std::printf("  %-28s %8.1f MiB/s  writer idle %5ld  %5.0f%% of its floor  result 0x%08lX\n", what, r.mibPerSecond,
                r.idle, floor > 0 ? 100.0 * r.mibPerSecond / floor : 0.0, r.code);
}

// Median, lowest and highest of the rounds' values.
void Summary(const char* what, std::vector<double> v, const char* unit)
{
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    std::printf("%-58s median %7.2f%s  (%.2f to %.2f over %zu rounds)\n", what, median, unit, v.front(), v.back(), n);
}

// The host's load average, when the host's /proc can be read (Wine maps it under Z:).
void PrintLoad()
{
    HANDLE f = CreateFileW(L"Z:\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char text[64] = {};
    DWORD got = 0;
    if (ReadFile(f, text, sizeof text - 1, &got, nullptr) && got > 0) std::printf("load average: %s", text);
    CloseHandle(f);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 512;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const uint32_t blocks = mib * 512;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring iso = std::wstring(temp) + L"copy_bench.iso";
    const std::wstring kvi = std::wstring(temp) + L"copy_bench.kvi";
    const std::wstring made = std::wstring(temp) + L"copy_bench_made.kvi";
    const std::wstring floorFile = std::wstring(temp) + L"copy_bench_floor.bin";

    vdrive::VirtualSystem sys(true, false);  // real time
    auto target = sys.AddDrive('W', vdrive::DriveConfig::DvdWriter());
    auto source = sys.AddDrive('X', vdrive::DriveConfig::DvdWriter());
    source->Insert(vdrive::DvdDisc::PlusR().Track(blocks).Closed());
    // Neither drive's command log may grow with the size of the run.
    bench::LogTrimmer trimTarget(target), trimSource(source);
    HDRIVE w = nullptr, x = Open('X');

    auto insert = [&](vdrive::Disc disc) {
        if (w) DRV_CloseDrive(w);
        target->Insert(std::move(disc));
        target->DiscardWrites(true);
        w = Open('W');
    };

    if (!MakeFile(iso, {}, blocks)) {
        std::printf("cannot write %ls\n", iso.c_str());
        return 1;
    }
    orv::DiscModel m;
    m.header.profile = 0x1B;
    orv::ImageTrackRecord t;
    t.start = 0;
    t.length = blocks;
    t.sectorSize = 2048;
    t.type = ORV_TRACK_MODE1;
    t.number = t.session = 1;
    m.first = m.second = {t};
    orv::AssignImageOffsets(&m);
    if (!MakeFile(kvi, orv::EncodeImageRecords(m), blocks)) {
        std::printf("cannot write %ls\n", kvi.c_str());
        return 1;
    }
    HDISKIMAGE image = CPY_OpenDiskImage(kvi.c_str());

    std::printf("%u MiB, %d rounds\n", mib, rounds);
    PrintLoad();
    std::vector<double> isoShare, imageShare, createFactor, createFactorFile, ringRate, readRate;
    std::vector<uint8_t> buffer(16 * 2048);
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        // The floor of the writers: the ring alone onto a DVD+RW.
        insert(vdrive::DvdDisc::PlusRw(true).Closed());
        const Result ring = Ring(w, blocks);
        Print("ring alone", ring, ring.mibPerSecond);

        insert(vdrive::DvdDisc::PlusR().Open());
        const Result isoWrite = Streaming(
            [&](HPROGRESS p) { return CPY_WriteISOImage(w, 1, ORV_SECTOR_2048, iso.c_str(), p); }, blocks);
        Print("CPY_WriteISOImage", isoWrite, ring.mibPerSecond);

        insert(vdrive::DvdDisc::PlusR().Open());
        const Result imageWrite = Streaming(
            [&](HPROGRESS p) { return image ? CPY_WriteDiskImage(w, image, 1, p, 4) : ORV_ERR_READ_FILE; }, blocks);
        Print("CPY_WriteDiskImage", imageWrite, ring.mibPerSecond);

        // The floor of the disc image: 16-block READ(10)s of the whole disc, nothing kept.
        const Result reads = Timed(
            [&] {
                for (uint32_t lba = 0; lba < blocks; lba += 16)
                    if (orv::MmcRead10(x, lba, buffer.data(), 16 * 2048, 2048) != ORV_OK)
                        return static_cast<unsigned long>(ORV_ERR_COMMAND_FAILED);
                return static_cast<unsigned long>(ORV_OK);
            },
            blocks);
        Print("READ(10) loop", reads, reads.mibPerSecond);
        // The image and the same loop writing a file take turns going first: the one that
        // writes second may meet the first one's data still on its way to the disk.
        auto create = [&] {
            const Result r = Timed([&] { return CPY_CreateDiskImage(x, made.c_str(), nullptr); }, blocks);
            DeleteFileW(made.c_str());
            return r;
        };
        // The same loop writing what it reads to a file in 1 MiB writes: the floor with the disk.
        auto loopIntoFile = [&] {
            const Result result = Timed(
                [&] {
                    HANDLE out = CreateFileW(floorFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                    if (out == INVALID_HANDLE_VALUE) return static_cast<unsigned long>(ORV_ERR_CREATE_FILE);
                    std::vector<uint8_t> staging(1u << 20);
                    size_t fill = 0;
                    unsigned long r = ORV_OK;
                    for (uint32_t lba = 0; lba < blocks && r == ORV_OK; lba += 16) {
                        if (orv::MmcRead10(x, lba, staging.data() + fill, 16 * 2048, 2048) != ORV_OK)
                            r = ORV_ERR_COMMAND_FAILED;
                        fill += 16 * 2048;
                        DWORD put = 0;
                        if (fill == staging.size() || lba + 16 >= blocks) {
                            if (!WriteFile(out, staging.data(), DWORD(fill), &put, nullptr) || put != fill)
                                r = ORV_ERR_WRITE_FILE;
                            fill = 0;
                        }
                    }
                    CloseHandle(out);
                    return r;
                },
                blocks);
            DeleteFileW(floorFile.c_str());
            return result;
        };
        Result created{}, readWrite{};
        if (round % 2) {
            created = create();
            readWrite = loopIntoFile();
        } else {
            readWrite = loopIntoFile();
            created = create();
        }
        Print("CPY_CreateDiskImage", created, reads.mibPerSecond);
        Print("READ(10) loop into a file", readWrite, reads.mibPerSecond);

        const bool ok = ring.code == ORV_OK && isoWrite.code == ORV_OK && imageWrite.code == ORV_OK
                        && reads.code == ORV_OK && created.code == ORV_OK && readWrite.code == ORV_OK;
        if (!ok) {
            std::printf("a run failed; round left out\n");
            continue;
        }
        ringRate.push_back(ring.mibPerSecond);
        readRate.push_back(reads.mibPerSecond);
        isoShare.push_back(100.0 * isoWrite.mibPerSecond / ring.mibPerSecond);
        imageShare.push_back(100.0 * imageWrite.mibPerSecond / ring.mibPerSecond);
        createFactor.push_back(reads.mibPerSecond / created.mibPerSecond);
        createFactorFile.push_back(readWrite.mibPerSecond / created.mibPerSecond);
    }
    PrintLoad();
    Summary("ring alone", ringRate, " MiB/s");
    Summary("CPY_WriteISOImage, share of the ring in its round", isoShare, " %");
    Summary("CPY_WriteDiskImage, share of the ring in its round", imageShare, " %");
    Summary("READ(10) loop", readRate, " MiB/s");
    Summary("CPY_CreateDiskImage, time against the READ(10) loop", createFactor, "x");
    Summary("CPY_CreateDiskImage, time against the loop into a file", createFactorFile, "x");

    if (image) CPY_CloseDiskImage(image);
    DeleteFileW(iso.c_str());
    DeleteFileW(kvi.c_str());
    if (w) DRV_CloseDrive(w);
    DRV_CloseDrive(x);
    return 0;
}
