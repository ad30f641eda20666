// Figures for the source file list (a benchmark, not a test), on Wine's real shell and the real
// list in the pane frames as the tests build them:
//   - Data CD/DVD mode, a folder of N files (default 10,000): show the folder, sort by each of
//     the four columns, page through every row in details view (each cell fetched), and build
//     the drag data of all rows (collection and CF_HDROP block);
//   - Audio CD mode, a folder of M playable audio files (default 300): show the folder.
//   source_list_bench [files] [audio files]
#include "frame_rig.h"

#include "panes/source_list_view.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int g_files = 10000;
int g_audio = 300;

double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1000.0 * double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

template <class F>
double Time(F f)
{
    LARGE_INTEGER a, b;
    ::QueryPerformanceCounter(&a);
    f();
    ::QueryPerformanceCounter(&b);
    return Ms(a, b);
}

std::wstring MakeDir(const std::wstring& name)
{
    std::wstring dir = uidriver::WorkDir() + L"\\" + name;
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::wstring AudioDir()
{
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

class SourceListBench : public FrameTest {
protected:
    CSourceListView& List() { return *static_cast<CSourceListView*>(main_->GetPane(PANE_SOURCE_LIST)); }
    void Show(const std::wstring& dir)
    {
        ITEMIDLIST* pidl = PathToItemIdList(dir.c_str());
        ASSERT_NE(nullptr, pidl);
        tagVIEWUPDATEPARAM p;
        p.pidl = pidl;
        p.nKind = VIEWUPDATE_SOURCE_LIST;
        EXPECT_EQ(1, List().NavigateTo(&p));
        ::CoTaskMemFree(pidl);
    }
};

TEST_F(SourceListBench, Figures)
{
    MakeDoc();
    MakeFrame();
    // Files of several kinds and sizes, made once and kept for later runs.
    const std::wstring dir = MakeDir(L"bench_source_list_" + std::to_wstring(g_files));
    static const wchar_t* const kExt[] = {L".txt", L".dat", L".bin", L".log"};
    for (int i = 0; i < g_files; ++i) {
        std::wstring path = dir + L"\\file" + std::to_wstring(i) + kExt[i % 4];
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        std::string bytes((size_t)(i * 7919 % 5000), 'x');
        DWORD written = 0;
        if (!bytes.empty()) ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        ::CloseHandle(h);
    }
    CListCtrl& l = List().GetListCtrl();
    List().SetMode(MODE_DATA_DISC);
    List().SetViewStyle(1);
    List().MoveWindow(0, 0, 800, 600);

    std::printf("Data CD/DVD mode, %d files\n", g_files);
    double ms = Time([&] { Show(dir); });
    EXPECT_EQ(g_files, l.GetItemCount());
    std::printf("  %-34s %10.1f ms\n", "show the folder (sorted by name)", ms);
    const struct {
        const char* name;
        UINT command;
    } sorts[] = {{"sort by size", ID_SOURCE_SORT_SIZE},
                 {"sort by type", ID_SOURCE_SORT_TYPE},
                 {"sort by date modified", ID_SOURCE_SORT_MODIFIED},
                 {"sort by name", ID_SOURCE_SORT_NAME},
                 {"sort by name, descending", ID_SOURCE_SORT_NAME}};
    for (const auto& s : sorts) {
        ms = Time([&] { List().SendMessage(WM_COMMAND, s.command); });
        std::printf("  %-34s %10.1f ms\n", s.name, ms);
    }
    // Page through: every cell of each page is asked for once, as a drawn page asks for them.
    int pages = 0;
    const int perPage = 30;
    ms = Time([&] {
        for (int top = 0; top < l.GetItemCount(); top += perPage, ++pages) {
            l.EnsureVisible(std::min(l.GetItemCount() - 1, top + perPage - 1), FALSE);
            for (int i = top; i < std::min(l.GetItemCount(), top + perPage); ++i) {
                LVITEMW item = {};
                item.mask = LVIF_IMAGE;
                item.iItem = i;
                l.SendMessage(LVM_GETITEMW, 0, (LPARAM)&item);
                for (int col = 0; col < 4; ++col) l.GetItemText(i, col);
            }
        }
    });
    std::printf("  %-34s %10.1f ms  (%d pages of %d rows, %.2f ms a page)\n", "page through every row", ms, pages,
                perPage, pages ? ms / pages : 0.0);
    ms = Time([&] { List().SendMessage(WM_COMMAND, ID_SELECT_ALL); });
    EXPECT_EQ(g_files, (int)l.GetSelectedCount());
    std::printf("  %-34s %10.1f ms\n", "select all rows (Ctrl+A)", ms);
    size_t bytes = 0;
    ms = Time([&] {
        CList<ITEMIDLIST*>* pItems = List().CollectSelection();
        HGLOBAL h = List().BuildDropData(pItems);
        bytes = h ? ::GlobalSize(h) : 0;
        if (h) ::GlobalFree(h);
        CSourceListView::FreeCollection(pItems);
    });
    std::printf("  %-34s %10.1f ms  (CF_HDROP %zu bytes)\n", "drag data of all rows", ms, bytes);

    // Audio CD mode: every audio file is read and its duration measured while listing.
    const std::wstring audio = MakeDir(L"bench_source_audio_" + std::to_wstring(g_audio));
    static const wchar_t* const kAudio[] = {L"tone_44k16s.wav", L"cbr_id3v23.mp3", L"tone_wmav2.wma"};
    for (int i = 0; i < g_audio; ++i) {
        const wchar_t* src = kAudio[i % 3];
        std::wstring path = audio + L"\\a" + std::to_wstring(i) + ::PathFindExtensionW(src);
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\" + src).c_str(), path.c_str(), TRUE));
        }
    }
    List().SetMode(MODE_AUDIO_CD);
    std::printf("Audio CD mode, %d audio files\n", g_audio);
    ms = Time([&] { Show(audio); });
    std::printf("  %-34s %10.1f ms  (%d rows, %.2f ms a file)\n", "show the folder", ms, l.GetItemCount(),
                g_audio ? ms / g_audio : 0.0);
    EXPECT_EQ(g_audio, l.GetItemCount());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_files = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_audio = std::max(0, std::atoi(argv[2]));
    return RUN_ALL_TESTS();
}
