// Figures for files dropped on the data disc's tree (a benchmark, not a test): 20,000 files
// dropped from one folder of the computer, and that folder dropped whole, each onto the root of
// a fresh data disc through WM_DROPFILES on the real tree, document, engine and file-progress
// dialog. For each: the time until the progress dialog shows, the longest stall of this (the
// user-interface) thread as the lateness of a 50 ms timer, the total time and the nodes added.
//   target_tree_drop_bench [files, default 20000]
#include "frame_rig.h"

#include "panes/target_frame_wnd.h"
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

// Each case is a test of its own (the rig's limit for one is raised to 900 s below).
class TargetTreeDropBench : public FrameTest {
protected:
    // The source folder, kept from run to run: writing 20,000 files under Wine takes longer than a drop.
    std::wstring Sources(CStringArray& files)
    {
        const std::wstring root = uidriver::WorkDir() + L"\\target_tree_drop_bench";
        const std::wstring src = root + L"\\flat";
        ::CreateDirectoryW(root.c_str(), nullptr);
        ::CreateDirectoryW(src.c_str(), nullptr);
        const double write = NowMs();
        int written = 0;
        for (int i = 0; i < g_files; ++i) {
            wchar_t name[32];
            swprintf(name, 32, L"\\file%05d.dat", i);
            const std::wstring path = src + name;
            files.Add(path.c_str());
            if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
            ++written;
        }
        if (written) std::printf("%d source files written in %.0f ms (run again for figures)\n", written, NowMs() - write);
        return src;
    }

    void Measure(const char* name, const CStringArray& paths)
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
        // The list beside the tree in data mode too, as the frame has it in this mode.
        CTargetFrameWnd* target = static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME));
        ASSERT_NE(nullptr, target);
        target->SetMode(MODE_DATA_DISC);
        tree->GetTreeCtrl().SelectItem(tree->GetRootFolderItem());
        HGLOBAL block = OrvBuildDropFiles(paths);
        ASSERT_NE(nullptr, block);
        double total = 0;
        StallWatch watch;
        {
            const double t0 = NowMs();
            tree->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(block));
            total = NowMs() - t0;
        }
        std::printf("%s (%d paths)\n", name, (int)paths.GetSize());
        std::printf("  %-34s %9.1f ms\n", "until the progress dialog shows", watch.dialogAt);
        std::printf("  %-34s %9.1f ms\n", "longest stall (50 ms timer late)", watch.worst);
        std::printf("  %-34s %9.1f ms\n", "total", total);
        std::printf("  %-34s %9zu\n", "nodes added", CountNodes(*doc, nullptr));
        double t = NowMs();
        uidriver::Pump();
        std::printf("  %-34s %9.1f ms\n", "what the drop posted, handled", NowMs() - t);
        std::fflush(stdout);
        t = NowMs();
        DestroyFrame();
        std::printf("  %-34s %9.1f ms\n", "main window closed", NowMs() - t);
        std::fflush(stdout);
        t = NowMs();
        DestroyDoc();
        std::printf("  %-34s %9.1f ms\n", "document closed", NowMs() - t);
        std::fflush(stdout);
    }
};

TEST_F(TargetTreeDropBench, FilesFromOneFolder)
{
    CStringArray files;
    Sources(files);
    Measure("files dropped from one folder", files);
}

TEST_F(TargetTreeDropBench, OneFolderOfFiles)
{
    CStringArray files, folder;
    folder.Add(Sources(files).c_str());
    Measure("one folder of the files dropped", folder);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_files = std::max(1, std::atoi(argv[1]));
    // Figures, not a test: a case may take longer than the rig's 120 s for a test.
    if (!::GetEnvironmentVariableA("ORV_TEST_LIMIT_S", nullptr, 0)) ::SetEnvironmentVariableA("ORV_TEST_LIMIT_S", "900");
    return RUN_ALL_TESTS();
}
