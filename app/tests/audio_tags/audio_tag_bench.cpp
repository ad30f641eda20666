// Prints how long the audio file reader takes on sparse 4 GiB files (.mp3 with an ID3v1 tail, .wav,
// .wma with valid headers). Usage: audio_tag_bench <folder>. The files are removed afterwards.
#include "jobs/audio_tag_reader.h"

#include <winioctl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One more than a DWORD can hold: the low half of the size is 0 and the high half 1, so a reader
// that kept only 32 bits would see an empty file.
const ULONGLONG kSize = 4ULL << 30;

bool MakeSparse(const std::wstring& path, const std::vector<BYTE>& head, const std::vector<BYTE>& tail)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The sparse flag has to be set before the writes at the far end, so that the gap between head
    // and tail takes no disk space. The gap reads as zeros.
    DWORD done = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
    bool ok = ::WriteFile(h, head.data(), (DWORD)head.size(), &done, nullptr) != FALSE;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)(kSize - tail.size());
    ok = ok && ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    if (!tail.empty()) ok = ok && ::WriteFile(h, tail.data(), (DWORD)tail.size(), &done, nullptr);
    at.QuadPart = (LONGLONG)kSize;
    // Without a tail nothing has been written near the end, so SetEndOfFile is what gives the file
    // its 4 GiB.
    ok = ok && ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    return ok;
}

void Le32(std::vector<BYTE>& b, DWORD v)
{
    for (int i = 0; i < 4; ++i) b.push_back((BYTE)(v >> (8 * i)));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring dir = argc > 1 ? argv[1] : L".";
    if (dir.back() != L'\\') dir += L'\\';

    std::vector<BYTE> mp3 = {0xFF, 0xFB, 0x90, 0x44};
    std::vector<BYTE> id3v1 = {'T', 'A', 'G'};
    // "TAG" and 125 blanks make a full 128-byte ID3v1 tag whose text fields are blank.
    id3v1.resize(128, ' ');
    std::vector<BYTE> wav = {'R', 'I', 'F', 'F'};
    Le32(wav, (DWORD)(kSize - 8));  // wraps: what a 4 GiB file's header holds
    for (const char* s : {"WAVEfmt "}) wav.insert(wav.end(), s, s + 8);
    Le32(wav, 16);
    // The outer two values each pack a pair of 16-bit fields, low half first: tag 1 with 2
    // channels, and block align 4 with 16 bits. 176400 is 44100 * 4.
    for (DWORD v : {0x00020001UL, 44100UL, 176400UL, 0x00100004UL}) Le32(wav, v);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    // The data size is 4 GiB less the 44 header bytes: 12 for RIFF, 8 + 16 for fmt and 8 for this
    // chunk's header.
    Le32(wav, 0xFFFFFFD4);
    std::vector<BYTE> wma = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    // Low and high half of the 64-bit object size, then an object count of 0: a header of 30 bytes
    // with nothing in it.
    Le32(wma, 30);
    Le32(wma, 0);
    Le32(wma, 0);
    wma.push_back(1);
    wma.push_back(2);

    struct File {
        const wchar_t* name;
        std::vector<BYTE> head, tail;
    } files[] = {{L"bench_4g.mp3", mp3, id3v1}, {L"bench_4g.wav", wav, {}}, {L"bench_4g.wma", wma, {}}};
    LARGE_INTEGER freq;
    ::QueryPerformanceFrequency(&freq);
    int rc = 0;
    for (const File& f : files) {
        std::wstring path = dir + f.name;
        if (!MakeSparse(path, f.head, f.tail)) {
            std::fprintf(stderr, "cannot make %ls (%lu)\n", path.c_str(), ::GetLastError());
            rc = 1;
            continue;
        }
        double best = 1e9, worst = 0;
        BOOL ok = TRUE;
        for (int i = 0; i < 5; ++i) {
            CAudioTagReader reader;
            tagAUDIOFILEINFO info;
            LARGE_INTEGER a, b;
            ::QueryPerformanceCounter(&a);
            // Once a read has failed, the && skips the remaining ones and the row is printed as
            // FAILED.
            ok = ok && reader.ReadFileInfo(path.c_str(), &info);
            ::QueryPerformanceCounter(&b);
            double ms = (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)freq.QuadPart;
            best = ms < best ? ms : best;
            worst = ms > worst ? ms : worst;
        }
        std::printf("%-14ls %s  size %llu  read in %.2f ms (best) / %.2f ms (worst of 5)\n", f.name,
                    ok ? "read" : "FAILED", kSize, best, worst);
        if (!ok) rc = 1;
        ::DeleteFileW(path.c_str());
    }
    return rc;
}
