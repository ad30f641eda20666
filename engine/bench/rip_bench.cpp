// What ripping and audio recording cost beyond the drive. Run by hand, not a test:
//   rip_bench [work folder]
// 1. A 60-minute audio track (270,000 frames) and a 300,000-block Mode 1 track ripped with
//    DRV_RippingTrack, against a bare loop of the same READ CD / READ(10) commands; the ratio
//    is the engine's cost over the drive's.
// 2. A 74-minute disc of 20 tracks recorded disc at once with AUD_WriteAudiodisk: how often the
//    ring's writer found the ring empty.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "core/byte_order.h"
#include "datadisc/datadisk_stream.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "recording/ring_buffer.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using bench::LogTrimmer;
using bench::Now;

HDRIVE OpenVirtual(vdrive::VirtualSystem& sys, char letter, vdrive::Disc disc,
                   std::shared_ptr<vdrive::VirtualDrive>* drive)
{
    *drive = sys.AddDrive(letter, vdrive::DriveConfig::CdRw());
    (*drive)->Insert(std::move(disc));
    HDRIVE h = DRV_OpenDrive(letter - 'A' + 1);
    for (int i = 0; h && i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
    }
    return h;
}

// The drive alone: the copier's commands in a loop. With a file, each chunk's bytes are also
// written to it as they come (the floor of any copy into a file on this machine).
double BareLoop(HDRIVE h, uint32_t sectors, bool audio, const std::wstring& file = std::wstring())
{
    std::vector<uint8_t> buffer(16 * 2368);
    HANDLE out = file.empty() ? INVALID_HANDLE_VALUE
                              : CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const double t0 = Now();
    for (uint32_t lba = 0; lba < sectors; lba += 16) {
        const uint32_t n = sectors - lba < 16 ? sectors - lba : 16;
        if (audio)
            orv::MmcReadCdSense(h, lba, buffer.data(), n * 2368, 2368, 1, 2);
        else
            orv::MmcRead10Sense(h, lba, buffer.data(), n * 2048, 2048);
        DWORD written = 0;
        if (out != INVALID_HANDLE_VALUE) WriteFile(out, buffer.data(), n * (audio ? 2352 : 2048), &written, nullptr);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    const double seconds = Now() - t0;
    return seconds;
}

// The reads again, the bytes through the engine's image-file writer: what the file side of a
// rip costs on this machine.
double WriterLoop(HDRIVE h, uint32_t sectors, bool audio, const std::wstring& file)
{
    std::vector<uint8_t> buffer(16 * 2368);
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 0;
    const double t0 = Now();
    {
        orv::ImageFileWriter writer(out);
        for (uint32_t lba = 0; lba < sectors; lba += 16) {
            const uint32_t n = sectors - lba < 16 ? sectors - lba : 16;
            if (audio)
                orv::MmcReadCdSense(h, lba, buffer.data(), n * 2368, 2368, 1, 2);
            else
                orv::MmcRead10Sense(h, lba, buffer.data(), n * 2048, 2048);
            writer.Put(buffer.data(), n * (audio ? 2352 : 2048));
        }
        writer.Finish();
    }
    CloseHandle(out);
    const double seconds = Now() - t0;
    DeleteFileW(file.c_str());
    return seconds;
}

int RipCase(vdrive::VirtualSystem& sys, char letter, vdrive::Disc disc, uint32_t sectors, bool audio,
            const std::wstring& out, const char* name)
{
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = OpenVirtual(sys, letter, std::move(disc), &drive);
    if (!h) {
        std::printf("cannot open the virtual drive\n");
        return 1;
    }
    LogTrimmer trimmer(drive);
    // Bare loop first and last, so that a warm cache favours neither side.
    const double bare1 = BareLoop(h, sectors, audio);
    const double t0 = Now();
    const unsigned long r = DRV_RippingTrack(h, 1, nullptr, out.c_str());
    const double rip = Now() - t0;
    const double bare2 = BareLoop(h, sectors, audio);
    const double bare = bare1 < bare2 ? bare1 : bare2;
    DeleteFileW(out.c_str());
    const double floor = BareLoop(h, sectors, audio, out);
    const double writer = WriterLoop(h, sectors, audio, out);
    std::printf("%s: %u sectors, rip %.3f s; bare reads %.3f s (ratio %.2f); reads and plain writes %.3f s "
                "(ratio %.2f); reads and the image-file writer %.3f s (ratio %.2f); result 0x%08lX\n",
                name, sectors, rip, bare, rip / bare, floor, rip / floor, writer, rip / writer, r);
    DRV_CloseDrive(h);
    return r == ORV_OK ? 0 : 1;
}

int WriteCase(vdrive::VirtualSystem& sys, const std::wstring& folder)
{
    // 20 tracks of 16,650 frames: 333,000 frames, 74 minutes. One WAV file serves every track.
    const uint32_t frames = 16650;
    const std::wstring wav = folder + L"\\bench_track.wav";
    {
        std::vector<uint8_t> file(44 + size_t(frames) * 2352);
        std::memcpy(&file[0], "RIFF", 4);
        orv::PutLe32(&file[4], uint32_t(file.size() - 8));
        std::memcpy(&file[8], "WAVEfmt ", 8);
        orv::PutLe32(&file[16], 16);
        orv::PutLe16(&file[20], 1);
        orv::PutLe16(&file[22], 2);
        orv::PutLe32(&file[24], 44100);
        orv::PutLe32(&file[28], 176400);
        orv::PutLe16(&file[32], 4);
        orv::PutLe16(&file[34], 16);
        std::memcpy(&file[36], "data", 4);
        orv::PutLe32(&file[40], frames * 2352);
        for (size_t i = 44; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
        HANDLE f = CreateFileW(wav.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        const bool ok = f != INVALID_HANDLE_VALUE &&
                        WriteFile(f, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) &&
                        written == file.size();
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        if (!ok) {
            std::printf("cannot write %ls\n", wav.c_str());
            return 1;
        }
    }
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = OpenVirtual(sys, 'W', vdrive::CdDisc::R().Open(), &drive);
    if (!h) return 1;
    HAUDIODISK d = AUD_CreateAudiodisk(h);
    for (int i = 0; i < 20; ++i) AUD_AddAudioTrack(d, wav.c_str());
    drive->DiscardWrites(true);
    LogTrimmer trimmer(drive);
    const LONG idleBefore = orv::RingWriterIdleCount();
    const double t0 = Now();
    const unsigned long r = AUD_WriteAudiodisk(d, ORV_WRITE_DAO, nullptr);
    const double seconds = Now() - t0;
    // Each track's writer waits once for its first fill.
    std::printf("audio disc: 20 tracks, %u frames in %.3f s (%.0f frames/s), writer idle %ld times, "
                "result 0x%08lX\n",
                frames * 20, seconds, frames * 20 / seconds, orv::RingWriterIdleCount() - idleBefore, r);
    AUD_DestroyAudiodisk(d);
    DRV_CloseDrive(h);
    DeleteFileW(wav.c_str());
    return r == ORV_OK ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = argc > 1 ? argv[1] : temp;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    vdrive::VirtualSystem sys(true, false);  // real time
    int failed = 0;
    failed |= RipCase(sys, 'R', vdrive::CdDisc::R().Audio(270000).Closed(), 270000, true,
                      folder + L"\\bench_audio.wav", "audio track");
    failed |= RipCase(sys, 'S', vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 300000).Closed(), 300000, false,
                      folder + L"\\bench_mode1.iso", "Mode 1 track");
    failed |= WriteCase(sys, folder);
    return failed;
}
