// Figures for the write column's size gauge (a benchmark, not a test): a data compilation of
// 10,000 files in 100 folders on a virtual DVD writer, the real column in the pane frames as the
// tests build them. Over a number of rounds it times UpdateCompilationSize after adding one file
// and after deleting one (engine size, SetCapacity and the synchronous repaint), and a repaint of
// the column alone, and counts the engine's size computations and erases around each.
//   size_bench [rounds, default 50]
// Where the link wraps MST_GetDatadiskSize (x86_64) the size computations are counted; elsewhere
// that column reads "-".
#include "frame_rig.h"

#include "jobs/write_ctrl_wnd.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

LONG g_sizeCalls = 0;
LONG g_erases = 0;
HWND g_column = nullptr;
HHOOK g_hook = nullptr;

LRESULT CALLBACK CountErases(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* p = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && p->hwnd == g_column && p->message == WM_ERASEBKGND) ++g_erases;
    return ::CallNextHookEx(g_hook, code, wParam, lParam);
}

double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1000.0 * double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

struct Series {
    std::vector<double> ms;
    LONG sizes = 0, erases = 0;
    void Print(const char* name) const
    {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        const double median = n == 0 ? 0 : n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
#ifdef ORV_BENCH_COUNTS_SIZES
        std::printf("%-34s median %8.3f ms  max %8.3f ms  size computations %ld  erases %ld  (%zu rounds)\n", name,
                    median, s.empty() ? 0 : s.back(), sizes, erases, s.size());
#else
        std::printf("%-34s median %8.3f ms  max %8.3f ms  size computations -  erases %ld  (%zu rounds)\n", name,
                    median, s.empty() ? 0 : s.back(), erases, s.size());
#endif
    }
};

int g_rounds = 50;

}  // namespace

#ifdef ORV_BENCH_COUNTS_SIZES
extern "C" unsigned long long ORV_CALL __real_MST_GetDatadiskSize(HDATADISK disk, HDRIVE drive);
extern "C" unsigned long long ORV_CALL __wrap_MST_GetDatadiskSize(HDATADISK disk, HDRIVE drive)
{
    ::InterlockedIncrement(&g_sizeCalls);
    return __real_MST_GetDatadiskSize(disk, drive);
}
#endif

class SizeBench : public FrameTest {};

TEST_F(SizeBench, Figures)
{
    const int kU = 'U' - 'A' + 1;
    AddDrive('R', vdrive::DriveConfig::CdRom());
    std::shared_ptr<vdrive::VirtualDrive> u = AddDrive('U', vdrive::DriveConfig::DvdWriter());
    u->Insert(vdrive::DvdDisc::PlusR().Open());
    CKelvasDoc* doc = MakeDoc();
    ASSERT_EQ(kU, doc->GetTargetDrive());
    CStandInMainFrame& frame = MakeFrame();
    CWriteCtrlWnd* col = dynamic_cast<CWriteCtrlWnd*>(frame.GetPane(PANE_WRITE_CTRL));
    ASSERT_NE(nullptr, col);
    frame.MoveWindow(0, 0, 1000, 700);
    frame.ShowWindow(SW_SHOWNOACTIVATE);
    frame.UpdateWindow();
    doc->SetMode(MODE_DATA_DISC);
    frame.m_nMode = MODE_DATA_DISC;
    col->SetMode(MODE_DATA_DISC);
    ASSERT_TRUE(doc->RefreshDriveMedia(kU));
    ASSERT_TRUE(doc->m_dataCtrl.RecreateDataDisc(kU));
    HDATADISK disk = doc->m_dataCtrl.m_hDataDisk;
    ASSERT_NE(nullptr, disk);

    // 100 folders of 100 files of a few kilobytes each.
    const std::wstring root = FreshFolder(L"size_bench") + L"\\compilation";
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    for (int d = 0; d < 100; ++d) {
        wchar_t dir[32];
        swprintf(dir, 32, L"\\folder%03d", d);
        const std::wstring folder = root + dir;
        // A folder of an earlier run is reused; its files are written anew.
        ::CreateDirectoryW(root.c_str(), nullptr);
        ::CreateDirectoryW(folder.c_str(), nullptr);
        for (int f = 0; f < 100; ++f) {
            wchar_t name[32];
            swprintf(name, 32, L"\\file%03d.dat", f);
            ASSERT_TRUE(WriteBytes(folder + name, Content(1000 + 37 * f, d * 100 + f)));
        }
    }
    const std::wstring extra = FreshFolder(L"size_bench_extra") + L"\\one more file.dat";
    ASSERT_TRUE(WriteBytes(extra, Content(12345, 7)));
    ::QueryPerformanceCounter(&t1);
    std::printf("source files written in %.0f ms\n", Ms(t0, t1));
    ::QueryPerformanceCounter(&t0);
    CMapStringToString items;
    items.SetAt(root.c_str(), L"compilation");
    ASSERT_TRUE(doc->m_dataCtrl.AddItems(&items));
    ::QueryPerformanceCounter(&t1);
    std::printf("10,000 files added to the compilation in %.0f ms\n", Ms(t0, t1));
    // The blank DVD+R in the writer sets the capacity, as when the disc was found.
    ASSERT_TRUE(frame.UpdateTargetMediaInfo());
    ASSERT_TRUE(frame.UpdateCompilationSize(0));
    CRect rc;
    col->GetClientRect(&rc);
    std::printf("compilation %llu bytes, capacity %llu bytes (inserted size %d), column %dx%d\n",
                col->m_ullCompilationBytes, col->m_ullCapacity, col->m_nInsertedSize, rc.Width(), rc.Height());
    ASSERT_GT(col->m_ullCompilationBytes, 10000ull * 1000);

    g_column = col->m_hWnd;
    g_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, CountErases, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(nullptr, g_hook);
    Series added, deleted, repaint;
    for (int i = 0; i < g_rounds; ++i) {
        HDATADISKFILE node = MST_AddDatadiskFile(disk, extra.c_str(), L"compilation\\folder050");
        ASSERT_NE(INVALID_HANDLE_VALUE, node);
        ASSERT_NE(nullptr, node);
        const ULONGLONG before = col->m_ullCompilationBytes;
        LONG s0 = g_sizeCalls, e0 = g_erases;
        ::QueryPerformanceCounter(&t0);
        ASSERT_TRUE(frame.UpdateCompilationSize(0));
        ::QueryPerformanceCounter(&t1);
        added.ms.push_back(Ms(t0, t1));
        added.sizes += g_sizeCalls - s0;
        added.erases += g_erases - e0;
        ASSERT_GT(col->m_ullCompilationBytes, before);

        ASSERT_EQ(0u, MST_DeleteDatadiskFile(disk, node));
        s0 = g_sizeCalls, e0 = g_erases;
        ::QueryPerformanceCounter(&t0);
        ASSERT_TRUE(frame.UpdateCompilationSize(0));
        ::QueryPerformanceCounter(&t1);
        deleted.ms.push_back(Ms(t0, t1));
        deleted.sizes += g_sizeCalls - s0;
        deleted.erases += g_erases - e0;
        ASSERT_EQ(before, col->m_ullCompilationBytes);

        // Invalidation is what a covering window leaves behind; the erase then paints it.
        s0 = g_sizeCalls, e0 = g_erases;
        ::QueryPerformanceCounter(&t0);
        col->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        ::QueryPerformanceCounter(&t1);
        repaint.ms.push_back(Ms(t0, t1));
        repaint.sizes += g_sizeCalls - s0;
        repaint.erases += g_erases - e0;
    }
    ::UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    added.Print("UpdateCompilationSize, file added");
    deleted.Print("UpdateCompilationSize, file deleted");
    repaint.Print("repaint of the column alone");
    EXPECT_EQ(0, repaint.sizes);
    EXPECT_EQ(g_rounds, repaint.erases);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
