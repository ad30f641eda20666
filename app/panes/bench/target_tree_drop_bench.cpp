// Figures for files dropped on the data disc's tree (a benchmark, not a test): 20,000 files
// dropped from one folder of the computer, and that folder dropped whole, each onto the root of
// a fresh data disc through WM_DROPFILES on the real tree, document, engine and file-progress
// dialog. For each: the time until the progress dialog shows, the longest stall of this (the
// user-interface) thread as the lateness of a 50 ms timer, the total time and the nodes added.
//   target_tree_drop_bench [files, default 20000]
#include "frame_rig.h"

#include "panes/target_tree_view.h"
#include "shell/modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_files = 20000;

double NowMs()
{
    LARGE_INTEGER f, t;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&t);
    return 1000.0 * double(t.QuadPart) / double(f.QuadPart);
}

// A 50 ms timer on this thread: how late each tick comes, and when the dialog first shows.
struct StallWatch {
    static StallWatch* self;
    double start = 0, last = 0, worst = 0, dialogAt = -1;
    UINT_PTR timer = 0;
    StallWatch()
    {
        self = this;
        start = last = NowMs();
        timer = ::SetTimer(nullptr, 0, 50, &Tick);
    }
    ~StallWatch()
    {
        ::KillTimer(nullptr, timer);
        self = nullptr;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        const double now = NowMs();
        self->worst = std::max(self->worst, now - self->last - 50.0);
        self->last = now;
        if (self->dialogAt < 0 && uidriver::TryFindDialog(IDD_FILE_PROGRESS)) self->dialogAt = now - self->start;
    }
};
StallWatch* StallWatch::self = nullptr;

size_t CountNodes(CKelvasDoc& doc, HDATADISKFILE node)
{
    size_t n = 0;
    for (HDATADISKFILE h = node ? doc.GetDataChild(node) : doc.GetDataRoot(); h; h = doc.GetDataNext(h)) {
        ++n;
        WIN32_FIND_DATAW fd = {};
        if (doc.GetDataFindData(h, &fd) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) n += CountNodes(doc, h);
    }
    return n;
}

}  // namespace

class TargetTreeDropBench : public FrameTest {};

TEST_F(TargetTreeDropBench, Figures)
{
    AddStandardDrives();
    CKelvasDoc* doc = MakeDoc();
    MakeFrame();
    main_->MoveWindow(0, 0, 1000, 700);
    main_->ShowWindow(SW_SHOWNOACTIVATE);
    main_->m_nMode = MODE_DATA_DISC;
    doc->SetMode(MODE_DATA_DISC);
    CTargetTreeView* tree = static_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE));
    ASSERT_NE(nullptr, tree);
    tree->SetMode(MODE_DATA_DISC);

    const std::wstring src = FreshFolder(L"target_tree_drop_bench") + L"\\flat";
    ::CreateDirectoryW(src.c_str(), nullptr);
    CStringArray files, folder;
    const double write = NowMs();
    for (int i = 0; i < g_files; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"\\file%05d.dat", i);
        HANDLE h = ::CreateFileW((src + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        ::CloseHandle(h);
        files.Add((src + name).c_str());
    }
    folder.Add(src.c_str());
    std::printf("%d source files written in %.0f ms\n", g_files, NowMs() - write);

    const struct {
        const char* name;
        CStringArray* paths;
    } cases[] = {{"files dropped from one folder", &files}, {"one folder of the files dropped", &folder}};
    for (const auto& c : cases) {
        doc->RecreateDataDisc();
        tree->SetMode(MODE_DATA_DISC);
        tree->GetTreeCtrl().SelectItem(tree->GetRootFolderItem());
        HGLOBAL block = OrvBuildDropFiles(*c.paths);
        ASSERT_NE(nullptr, block);
        double total = 0;
        StallWatch watch;
        {
            const double t0 = NowMs();
            tree->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(block));
            total = NowMs() - t0;
        }
        std::printf("%s (%d paths)\n", c.name, (int)c.paths->GetSize());
        std::printf("  %-34s %9.1f ms\n", "until the progress dialog shows", watch.dialogAt);
        std::printf("  %-34s %9.1f ms\n", "longest stall (50 ms timer late)", watch.worst);
        std::printf("  %-34s %9.1f ms\n", "total", total);
        std::printf("  %-34s %9zu\n", "nodes added", CountNodes(*doc, nullptr));
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_files = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
