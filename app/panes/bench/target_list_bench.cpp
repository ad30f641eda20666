// Figures for the target list's data rows (a benchmark, not a test): a data folder of 10,000
// files whose sources share one folder of the computer, and a folder of 10,000 folders made in
// the tree, each shown by the real list in the pane frames as the tests build them. For each it
// times showing the folder (rows filled, sorted and painted), sorting by each column (with the
// repaint) and paging from the top to the bottom, one page at a time; for the folders it also
// times the tree: the refresh and the first expansion of the folder that holds them.
//   target_list_bench [entries, default 10000]
#include "frame_rig.h"

#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "shell/modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_entries = 10000;

double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1000.0 * double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

class Clock {
public:
    Clock() { ::QueryPerformanceCounter(&t0_); }
    double Ms() const
    {
        LARGE_INTEGER t1;
        ::QueryPerformanceCounter(&t1);
        return ::Ms(t0_, t1);
    }

private:
    LARGE_INTEGER t0_;
};

void PrintSeries(const char* name, std::vector<double> ms)
{
    // Where the slowest steps were: a cause shows up at the same steps run after run.
    std::vector<size_t> order(ms.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ms[a] > ms[b]; });
    std::string slowest;
    for (size_t i = 0; i < order.size() && i < 5; ++i) slowest += " " + std::to_string(order[i]) + ":" + std::to_string((int)ms[order[i]]);
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n == 0 ? 0 : n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    double total = 0;
    for (double m : ms) total += m;
    const double p90 = n ? ms[n * 9 / 10] : 0;
    std::printf("  %-28s %5zu steps  median %8.2f ms  p90 %8.2f ms  max %8.2f ms  total %8.1f ms\n", name, n, median, p90,
                n ? ms.back() : 0, total);
    std::printf("  %-28s slowest (step:ms)%s\n", "", slowest.c_str());
}

}  // namespace

class TargetListBench : public FrameTest {
protected:
    CTargetListView& List() { return *static_cast<CTargetListView*>(main_->GetPane(PANE_TARGET_LIST)); }

    void Measure(const char* title, HDATADISKFILE hFolder)
    {
        std::printf("%s\n", title);
        CTargetListView& list = List();
        CListCtrl& ctrl = list.GetListCtrl();
        tagVIEWUPDATEPARAM param;
        param.nKind = VIEWUPDATE_TARGET_LIST;
        param.hNode = hFolder;
        Clock show;
        list.ShowDataFolder(&param);
        main_->UpdateWindow();
        std::printf("  %-28s %8.1f ms (%d rows)\n", "show the folder", show.Ms(), ctrl.GetItemCount());
        ASSERT_EQ(g_entries, ctrl.GetItemCount());
        static const struct {
            UINT id;
            const char* name;
        } sorts[] = {{ID_TARGET_SORT_SIZE, "sort by size"},
                     {ID_TARGET_SORT_TYPE, "sort by type"},
                     {ID_TARGET_SORT_MODIFIED, "sort by date"},
                     {ID_TARGET_SORT_NAME, "sort by name"},
                     {ID_TARGET_SORT_NAME, "sort by name, descending"}};
        for (const auto& s : sorts) {
            Clock sort;
            list.SendMessage(WM_COMMAND, s.id);
            list.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            std::printf("  %-28s %8.1f ms\n", s.name, sort.Ms());
        }
        // The second pass finds every row's shell information made: it times the control alone.
        for (const char* pass : {"page down to the bottom", "page down again"}) {
            std::vector<double> pages;
            ctrl.EnsureVisible(0, FALSE);
            main_->UpdateWindow();
            for (int guard = 0; guard < g_entries; ++guard) {
                const int top = ctrl.GetTopIndex();
                Clock page;
                list.SendMessage(WM_VSCROLL, SB_PAGEDOWN);
                list.UpdateWindow();
                pages.push_back(page.Ms());
                if (ctrl.GetTopIndex() == top) break;
            }
            PrintSeries(pass, pages);
        }
    }
};

TEST_F(TargetListBench, Figures)
{
    const int kU = 'U' - 'A' + 1;
    AddStandardDrives();
    CKelvasDoc* doc = MakeDoc();
    MakeFrame();
    main_->MoveWindow(0, 0, 1000, 700);
    main_->ShowWindow(SW_SHOWNOACTIVATE);
    main_->UpdateWindow();
    main_->m_nMode = MODE_DATA_DISC;
    main_->m_nTargetListStyle = 1;
    doc->SetMode(MODE_DATA_DISC);
    ASSERT_TRUE(doc->m_dataCtrl.RecreateDataDisc(kU));
    HDATADISK disk = doc->m_dataCtrl.m_hDataDisk;
    ASSERT_NE(nullptr, disk);
    // The list across the pane, in details view, as a user with the tree hidden sees it.
    main_->m_wndSplitter.SetColumnInfo(0, 0, 0);
    main_->m_wndSplitter.RecalcLayout();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME));
    ASSERT_NE(nullptr, pTarget);
    pTarget->SetMode(MODE_DATA_DISC);
    pTarget->ShowTree(FALSE);
    pTarget->MoveWindow(0, 0, 980, 680);
    main_->UpdateWindow();
    CRect rc;
    List().GetClientRect(&rc);
    std::printf("list %dx%d, %d rows a page\n", rc.Width(), rc.Height(), List().GetListCtrl().GetCountPerPage());

    // The sources: one folder of empty files with a few extensions.
    const std::wstring src = FreshFolder(L"target_list_bench") + L"\\flat";
    ::CreateDirectoryW(src.c_str(), nullptr);
    static const wchar_t* const exts[] = {L"dat", L"txt", L"bin", L"wav"};
    Clock write;
    for (int i = 0; i < g_entries; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"\\file%05d.%s", i, exts[i % 4]);
        HANDLE h = ::CreateFileW((src + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD done = 0;
        ::WriteFile(h, name, (DWORD)(i % 97), &done, nullptr);
        ::CloseHandle(h);
    }
    std::printf("%d source files written in %.0f ms\n", g_entries, write.Ms());
    Clock add;
    HDATADISKFILE flat = MST_AddDatadiskFile(disk, src.c_str(), L"flat");
    ASSERT_NE(nullptr, flat);
    ASSERT_NE(INVALID_HANDLE_VALUE, flat);
    std::printf("the folder added to the compilation in %.0f ms\n", add.Ms());
    Measure("files whose sources share one folder", flat);

    HDATADISKFILE made = doc->CreateDataFolder(nullptr, L"made");
    ASSERT_NE(nullptr, made);
    for (int i = 0; i < g_entries; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"folder%05d", i);
        ASSERT_NE(nullptr, doc->CreateDataFolder(made, name));
    }
    Measure("folders made in the tree", made);

    // The same folders in the tree beside the list: the refresh shows the top level only, the
    // first expansion inserts the 10,000 items, a later one nothing.
    pTarget->ShowTree(TRUE);
    main_->UpdateWindow();
    CTargetTreeView& tree = *static_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE));
    CTreeCtrl& items = tree.GetTreeCtrl();
    std::printf("the folders in the tree\n");
    Clock refresh;
    tree.SendMessage(WM_KEYDOWN, VK_F5);
    tree.UpdateWindow();
    std::printf("  %-28s %8.1f ms (%u items)\n", "refresh", refresh.Ms(), items.GetCount());
    HTREEITEM madeItem = tree.FindChildItem(tree.GetRootFolderItem(), made);
    ASSERT_NE(nullptr, madeItem);
    for (const char* name : {"first expansion", "collapse", "second expansion"}) {
        const bool expand = name[0] != 'c';
        Clock step;
        items.Expand(madeItem, expand ? TVE_EXPAND : TVE_COLLAPSE);
        if (expand) items.EnsureVisible(items.GetChildItem(madeItem));
        tree.UpdateWindow();
        std::printf("  %-28s %8.1f ms (%u items)\n", name, step.Ms(), items.GetCount());
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_entries = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
