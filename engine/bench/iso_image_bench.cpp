// Times MST_CreateISOImage (ISO9660 + Joliet + UDF 1.02) of a folder tree: adding the tree to a
// data disc, then laying it out and writing the image. Run by iso_image_bench.sh; not a test.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "datadisc/datadisk.h"
#include "orvantix.h"

namespace {

// Divides the tick difference by the counter's frequency: 25,000,000 ticks at 10,000,000 per
// second give 2.5 seconds.
double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

// Walks the folder depth first and adds each entry under parent, which is null for the top level.
// The first failure ends the whole walk: ok stops the loop at this level, and the false result
// stops the caller's loop in turn. *files counts files, not folders.
bool AddTree(HDATADISK disk, HDATADISKFILE parent, const std::wstring& folder, unsigned long* files)
{
    orv::Datadisk* disc = orv::ToDisc(disk);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::wstring name = fd.cFileName;
        // Without this the recursion would enter the same folder or its parent again without end.
        // The continue still evaluates the loop condition, so the search moves on to the next
        // entry.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            HDATADISKFILE sub = MST_CreateDatadiskFolder(disk, parent, name.c_str());
            ok = sub != static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE) && AddTree(disk, sub, path, files);
        } else {
            orv::DatadiskNode* node = orv::AllocNode(disc);
            ok = node != nullptr;
            if (ok) {
                node->findData = fd;
                wcsncpy(node->sourcePath, path.c_str(), ORV_MAX_SOURCE_PATH);
                ok = orv::InsertNode(disc, orv::ToNode(parent), node) == 0;
                ++*files;
            }
        }
    } while (ok && FindNextFileW(f, &fd));
    FindClose(f);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: iso_image_bench TREE_FOLDER IMAGE_PATH\n");
        return 2;
    }
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    HDATADISK disk = MST_CreateDatadisk();
    unsigned long files = 0;
    if (!disk || !AddTree(disk, nullptr, argv[1], &files)) {
        std::printf("cannot add the tree\n");
        return 1;
    }
    // Runs before t1 is taken, so its cost counts as adding the tree, and the image step is timed
    // with the file system already chosen.
    MST_SetFileSystem(disk, ORV_FS_UDF102_BRIDGE);
    QueryPerformanceCounter(&t1);
    const unsigned long rc = MST_CreateISOImage(argv[2], disk, nullptr, TRUE);
    QueryPerformanceCounter(&t2);
    if (rc != ORV_OK) {
        std::printf("MST_CreateISOImage failed: 0x%lx\n", rc);
        return 1;
    }
    // The first two times add up to the third; destroying the disc comes after t2 and is in none
    // of them.
    std::printf("files %lu\nadd_tree_s %.3f\nimage_s %.3f\ntotal_s %.3f\n", files, Seconds(t0, t1), Seconds(t1, t2),
                Seconds(t0, t2));
    MST_DestroyDatadisk(disk);
    return 0;
}
