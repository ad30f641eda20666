// The I/O floor of an image of a folder tree on this machine: walks the tree as the image bench
// does, opens every file, reads it in 1 MiB reads, closes it, and writes all the bytes, each
// file padded to 2048, to one output file. No image can be made faster through the same Win32
// calls. Run by iso_image_bench.sh; not a test.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kRead = 1u << 20;
constexpr DWORD kBlock = 2048;

struct Floor {
    HANDLE out = INVALID_HANDLE_VALUE;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kRead + kBlock);
    unsigned long files = 0;
    unsigned long long bytes = 0;

    bool Write(DWORD length)
    {
        DWORD written = 0;
        return WriteFile(out, buffer.data(), length, &written, nullptr) && written == length;
    }

    bool CopyFile(const std::wstring& path)
    {
        HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (in == INVALID_HANDLE_VALUE) return false;
        bool ok = true;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in, buffer.data(), kRead, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0) break;
            const DWORD padded = (got + kBlock - 1) / kBlock * kBlock;
            std::memset(buffer.data() + got, 0, padded - got);
            if (!Write(padded)) {
                ok = false;
                break;
            }
            bytes += padded;
        }
        CloseHandle(in);
        ++files;
        return ok;
    }

    bool Walk(const std::wstring& folder)
    {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return false;
        bool ok = true;
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            ok = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Walk(path) : CopyFile(path);
        } while (ok && FindNextFileW(f, &fd));
        FindClose(f);
        return ok;
    }
};

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: io_floor_bench TREE_FOLDER OUTPUT_PATH\n");
        return 2;
    }
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    Floor floor;
    floor.out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (floor.out == INVALID_HANDLE_VALUE) {
        std::printf("cannot create the output file\n");
        return 1;
    }
    const bool ok = floor.Walk(argv[1]);
    CloseHandle(floor.out);
    QueryPerformanceCounter(&t1);
    if (!ok) {
        std::printf("cannot read the tree\n");
        return 1;
    }
    std::printf("files %lu\nbytes %llu\nfloor_s %.3f\n", floor.files, floor.bytes, Seconds(t0, t1));
    return 0;
}
