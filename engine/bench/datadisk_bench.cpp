// Times a data disc with one folder of 50,000 entries: insertion, lookup by name and by path,
// a walk over the siblings, and destruction; and the import of a session folder full of equal
// names. Prints the figures; not a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "datadisc/datadisk.h"
#include "filesystems/fs_reader.h"
#include "orvantix.h"

namespace {

const HDATADISKFILE kBad = static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE);

class Stopwatch {
public:
    Stopwatch() { QueryPerformanceFrequency(&freq_); Restart(); }
    void Restart() { QueryPerformanceCounter(&start_); }
    double Ms() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(freq_.QuadPart);
    }

private:
    LARGE_INTEGER freq_, start_;
};

int Fail(const char* what)
{
    std::printf("FAILED: %s\n", what);
    return 1;
}

// One run over a fresh disc; folders come from the export, files from the insertion that adding
// files uses (the export that adds files from the computer builds on it).
int Run(unsigned count, bool files, bool shuffled)
{
    std::vector<std::wstring> names;
    names.reserve(count);
    wchar_t buf[64];
    for (unsigned i = 0; i < count; ++i) {
        std::swprintf(buf, 64, L"IMG_%05u.JPG", i);
        names.push_back(buf);
    }
    std::mt19937 rng(12345);
    if (shuffled) std::shuffle(names.begin(), names.end(), rng);

    HDATADISK disk = MST_CreateDatadisk();
    if (disk == ORV_INVALID_HANDLE_VALUE) return Fail("create disc");
    orv::Datadisk* disc = orv::LookupDatadisk(disk);
    HDATADISKFILE big = MST_CreateDatadiskFolder(disk, nullptr, L"Pictures");

    Stopwatch sw;
    for (const auto& n : names) {
        if (!files) {
            if (MST_CreateDatadiskFolder(disk, big, n.c_str()) == kBad) return Fail("insert folder");
        } else {
            orv::DatadiskNode* node = orv::AllocNode(disc);
            if (!node) return Fail("alloc");
            node->findData.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
            node->findData.nFileSizeLow = 4096;
            std::wcscpy(node->findData.cFileName, n.c_str());
            std::wstring src = L"C:\\Pictures\\" + n;
            std::wcscpy(node->sourcePath, src.c_str());
            if (orv::InsertNode(disc, orv::ToNode(big), node) != 0) return Fail("insert file");
        }
    }
    const double insertMs = sw.Ms();

    sw.Restart();
    for (const auto& n : names)
        if (MST_FindDatadiskFile(disk, big, n.c_str()) == nullptr) return Fail("find");
    const double findMs = sw.Ms();

    sw.Restart();
    for (const auto& n : names) {
        const std::wstring path = L"Pictures\\" + n;
        if (MST_FindFullPathDatadiskFile(disk, path.c_str(), nullptr) == kBad) return Fail("find path");
    }
    const double findPathMs = sw.Ms();

    sw.Restart();
    unsigned walked = 0;
    std::wstring previous;
    bool sorted = true;
    WIN32_FIND_DATAW fd;
    for (HDATADISKFILE n = MST_GetChildDatadiskFile(disk, big); n && n != kBad; n = MST_GetNextDatadiskFile(disk, n)) {
        MST_GetFindDataDatadiskFile(disk, n, &fd);
        if (!previous.empty() && orv::CompareNames(previous.c_str(), fd.cFileName) > 0) sorted = false;
        previous = fd.cFileName;
        ++walked;
    }
    const double walkMs = sw.Ms();
    if (walked != count || !sorted) return Fail("sibling walk");

    sw.Restart();
    if (MST_DestroyDatadisk(disk) != ORV_OK) return Fail("destroy");
    const double destroyMs = sw.Ms();

    std::printf("%u %s, %s, in one folder: insert %.1f ms, find by name %.1f ms, find by path %.1f ms, "
                "walk %.1f ms, destroy %.1f ms\n",
                count, files ? "files (InsertNode)" : "folders (MST_CreateDatadiskFolder)",
                shuffled ? "shuffled" : "in name order", insertMs, findMs, findPathMs, walkMs, destroyMs);
    return 0;
}

}  // namespace

// One folder of a session holding `count` entries of the same name (as a damaged or hand-made
// directory can): each but the first takes a counter.
int RunDuplicates(uint32_t count)
{
    std::vector<orv::FsEntry> root(1);
    root[0].name = L"dir";
    root[0].folder = true;
    root[0].children.resize(count);
    for (orv::FsEntry& e : root[0].children) {
        e.name = L"SAME.TXT";
        e.size = 1;
    }
    HDATADISK disk = MST_CreateDatadisk();
    if (disk == ORV_INVALID_HANDLE_VALUE) return Fail("create");
    Stopwatch watch;
    const uint32_t r = orv::InsertImportedTree(orv::ToDisc(disk), root, orv::kFsReaderIso9660, nullptr, nullptr);
    const double ms = watch.Ms();
    const size_t nodes = orv::LiveNodeCount(orv::ToDisc(disk));
    MST_DestroyDatadisk(disk);
    std::printf("import of %u equal names: %.1f ms, result 0x%08X, %zu nodes\n", count, ms, r, nodes);
    return r == ORV_OK && nodes == count + 1 ? 0 : 1;
}

int main()
{
    int rc = 0;
    rc |= Run(50000, false, true);
    rc |= Run(50000, true, true);
    rc |= Run(50000, true, false);
    for (uint32_t n : {2000u, 4000u, 8000u, 16000u, 229000u})
        rc |= RunDuplicates(n);
    return rc;
}
