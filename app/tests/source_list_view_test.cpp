// The source file list on Wine's real shell: the filters of each mode, the sort orders and cell
// texts, kept selections, select-all, the CF_HDROP block of a drag, the drive rows of the disc
// modes, the image chosen by item ID, and no handles or threads left by unplayable files.
#include "frame_rig.h"

#include "frame/main_frame_ctrl.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The audio samples lie in a folder named audio beside the driver's work folder: the last path
// component is cut off and replaced, so a work folder of X:\t\work gives X:\t\audio.
std::wstring AudioDir()
{
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

// Creates the file, or truncates one already there, and writes the bytes. An empty string leaves a
// file of zero length. The ASSERT leaves only this helper: the failure is recorded, but the
// calling test goes on.
void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << std::string(path.begin(), path.end());
    DWORD written = 0;
    if (!bytes.empty()) ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    ::CloseHandle(h);
}

// A file of the given size with nothing written: sparse on the host.
void SparseFile(const std::wstring& path, ULONGLONG size)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER li;
    li.QuadPart = (LONGLONG)size;
    // Moving the pointer past the end changes nothing by itself; SetEndOfFile then makes that
    // position the length, so a file of 3 GB exists without its data being written.
    ASSERT_TRUE(::SetFilePointerEx(h, li, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(h));
    ::CloseHandle(h);
}

// A RIFF WAVE header of 44.1 kHz 16-bit stereo with no samples.
std::string EmptyWav()
{
    std::string s = "RIFF";
    // Both lambdas append the low byte first, as RIFF wants: 44100 is 0xAC44 and becomes 44 AC 00
    // 00.
    auto le32 = [&s](uint32_t v) { for (int i = 0; i < 4; ++i) s += (char)((v >> (8 * i)) & 0xFF); };
    auto le16 = [&s](uint16_t v) { s += (char)(v & 0xFF); s += (char)(v >> 8); };
    // The RIFF size counts what follows this field: 4 bytes of WAVE, 8 + 16 of the format chunk, 8
    // of the data chunk's header and 0 of samples make 36.
    le32(36);
    s += "WAVEfmt ";
    le32(16);
    // Format tag 1 is plain PCM; the 2 after it is the channel count.
    le16(1);
    le16(2);
    le32(44100);
    // Bytes per second, 44100 * 4 = 176400. The 4 is the block size written next: 2 channels of 2
    // bytes each.
    le32(44100 * 4);
    le16(4);
    le16(16);
    s += "data";
    le32(0);
    return s;
}

// Gives a test an empty folder under the work folder. Whatever an earlier run left there is
// deleted first, because the tests compare complete listings and one stale file would fail them.
std::wstring FreshDir(const wchar_t* name)
{
    std::wstring dir = uidriver::WorkDir() + L"\\" + name;
    // SHFileOperation reads a list of names closed by two zeros. One is appended here and c_str()
    // supplies the other; without it the call would read on past the name.
    std::wstring cmd = dir + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = cmd.c_str();
    // No prompt, progress or error window may appear, since nobody is there to close it. Deleting
    // a folder that does not exist yet is the normal first run and fails quietly.
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    ::SHFileOperationW(&op);
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Fixture for the source list inside the real main frame. A test calls Start first, then usually
// SetMode and Show, and reads the result through Names, Selected and Row, which look at the live
// list control.
class SourceListViewTest : public FrameTest {
protected:
    // The cast is unchecked and main_ must already hold its panes, so this is usable only after
    // MakeFrame.
    CSourceListView& List() { return *static_cast<CSourceListView*>(main_->GetPane(PANE_SOURCE_LIST)); }
    // The document on the standard drives and the panes, the list given the initial update the
    // program's frame sends its views (columns and the system image lists).
    void Start()
    {
        AddStandardDrives();
        MakeDoc();
        MakeFrame();
        List().SendMessage(WM_INITIALUPDATE);
    }
    // Navigates the list to a folder the way a view update does and expects NavigateTo to report
    // 1. The item ID list belongs to this helper, which frees it once the call returns.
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
    // Names() follows row order, so the position of the name is also its row. The name must be
    // listed: otherwise the position equals the item count and the text asked for is that of no
    // row.
    CString TypeOf(const std::wstring& name)
    {
        std::vector<std::wstring> names = Names();
        int row = (int)(std::find(names.begin(), names.end(), name) - names.begin());
        return List().GetListCtrl().GetItemText(row, 2);
    }
    // The list as the user sees it: the main window shown with the target pane, the tree and the
    // information view folded away, so that the list fills it.
    void Picture(const std::string& name)
    {
        ShowListAlone();
        EXPECT_TRUE(uidriver::SaveWindowPng(List().m_hWnd, name));
        main_->ShowWindow(SW_HIDE);
    }
    void ShowListAlone()
    {
        // The frame is sized and shown without being activated, so taking a picture does not pull
        // the focus to it.
        main_->SetWindowPos(nullptr, 0, 0, 620, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        main_->ShowWindow(SW_SHOWNA);
        CRect rc;
        main_->GetClientRect(&rc);
        CMySplitterWnd& split = main_->m_wndSplitter;
        split.MoveWindow(&rc);
        split.SetColumnInfo(0, rc.Width(), 0);
        split.SetColumnInfo(1, 0, 0);
        // SetColumnInfo only stores the ideal widths; the panes move when the layout is
        // recalculated. The outer column goes first, as the source frame is then stretched over
        // the whole client area and its own rows are set inside it.
        split.RecalcLayout();
        CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(main_->GetPane(PANE_SOURCE_FRAME));
        pSource->MoveWindow(&rc);
        pSource->GetOuterSplitter().SetRowInfo(0, rc.Height(), 0);
        pSource->GetOuterSplitter().SetRowInfo(1, 0, 0);
        pSource->ShowTree(FALSE);
        main_->UpdateWindow();
        // RDW_UPDATENOW paints before the call returns, so a picture taken next shows the list at
        // its new size.
        List().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        uidriver::Pump();
    }
    // Each row's item data is a pointer to its tagSOURCELISTITEM, from which the tests read the
    // full path and the item ID list.
    tagSOURCELISTITEM* Row(int i) { return reinterpret_cast<tagSOURCELISTITEM*>(List().GetListCtrl().GetItemData(i)); }
    // The file names of the rows, in row order.
    std::vector<std::wstring> Names()
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < List().GetListCtrl().GetItemCount(); ++i)
            out.push_back(::PathFindFileNameW(Row(i)->szPath));
        return out;
    }
    // Starting at -1 makes the search include row 0. The search runs forward, so the indexes come
    // out ascending and can be compared directly with a literal list.
    std::vector<int> Selected()
    {
        std::vector<int> out;
        CListCtrl& l = List().GetListCtrl();
        for (int i = l.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = l.GetNextItem(i, LVNI_SELECTED)) out.push_back(i);
        return out;
    }
    // Replaces the selection instead of adding to it: index -1 addresses all rows and clears them
    // first. An empty argument therefore just deselects everything.
    void SelectRows(const std::vector<int>& rows)
    {
        CListCtrl& l = List().GetListCtrl();
        l.SetItemState(-1, 0, LVIS_SELECTED);
        for (int i : rows) l.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    }
};

// Orders a copy by character code, in which capitals come before small letters: DISC.ISO precedes
// broken.mp3. Expected lists compared with it have to be written in that order.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// One folder is viewed through several modes in turn. Besides the filters this checks that a mode
// change refills the list from the folder already open.
TEST_F(SourceListViewTest, EachModeListsWhatItsFilterPasses)
{
    Start();
    const std::wstring dir = FreshDir(L"srclist_filters");
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_wmav2.wma").c_str(), (dir + L"\\tagged.wma").c_str(), FALSE));
    // Two files have an audio extension but nothing to play: a valid header without samples, and
    // 4096 equal bytes named .mp3. The audio mode must leave out both, so the extension alone is
    // not enough there.
    WriteBytes(dir + L"\\silent.wav", EmptyWav());
    WriteBytes(dir + L"\\broken.mp3", std::string(4096, '\x5A'));
    WriteBytes(dir + L"\\DISC.ISO", std::string(2048, '\0'));
    WriteBytes(dir + L"\\disc.kvi", std::string(2048, '\0'));
    // Only the last extension may count: .iso in the middle of this name must not make it an
    // image.
    WriteBytes(dir + L"\\disc.iso.txt", "not an image");
    ::CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    const std::vector<std::wstring> all = {L"DISC.ISO", L"broken.mp3", L"disc.iso.txt", L"disc.kvi",
                                           L"silent.wav", L"sub", L"tagged.wma"};
    // The order of the cases matters, because each one starts from the list the previous mode left
    // behind. Folders pass in every mode listed here.
    struct Case {
        const char* name;
        int mode;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"Data lists everything", MODE_DATA_DISC, all},
        {"Data to Audio CD refills with the audio filter", MODE_AUDIO_CD, {L"sub", L"tagged.wma"}},
        {"Image to Disc: images by extension, any case", MODE_IMAGE_TO_DISC, {L"DISC.ISO", L"disc.kvi", L"sub"}},
        {"back to Data", MODE_DATA_DISC, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List().SetMode(c.mode);
        // Only the first case navigates. Later the current folder is set, so SetMode alone has to
        // produce the new contents.
        if (c.mode == MODE_DATA_DISC && List().GetCurrentFolder() == nullptr) Show(dir);
        EXPECT_EQ(c.expected, Sorted(Names()));
        Picture("pane_source_list_" + std::to_string(c.mode));
    }
    // An unplayable or odd file must be passed over silently: a message box recorded during the
    // test fails it, with the box's text as the message.
    for (const auto& box : uidriver::MessageBoxes())
        ADD_FAILURE() << std::string(box.text.begin(), box.text.end());
}

// Drives the sort commands one after another on a single list. Two files of equal size and two
// folders make the tie-breaking and the grouping visible.
TEST_F(SourceListViewTest, SortsByEachColumnWithFoldersFirst)
{
    Start();
    const std::wstring dir = FreshDir(L"srclist_sort");
    WriteBytes(dir + L"\\empty.bin", "");
    // One byte over 1 KB, which tells rounding up from rounding down in the size column: 1025
    // bytes must read 2 KB.
    WriteBytes(dir + L"\\k1025.bin", std::string(1025, 'x'));
    // 3 GB is 3221225472, above the signed 32-bit limit of 2147483647. A comparison cut down to a
    // signed 32-bit value would see it as negative and put it before the 1 GB file.
    SparseFile(dir + L"\\g3.bin", 3ull << 30);
    SparseFile(dir + L"\\g1.bin", 1ull << 30);
    WriteBytes(dir + L"\\b.dat", std::string(10, 'x'));
    WriteBytes(dir + L"\\a.dat", std::string(10, 'x'));
    ::CreateDirectoryW((dir + L"\\zdir").c_str(), nullptr);
    ::CreateDirectoryW((dir + L"\\adir").c_str(), nullptr);
    List().SetMode(MODE_DATA_DISC);
    List().SetViewStyle(1);
    Show(dir);
    // Name order ascending after every fill.
    EXPECT_EQ((std::vector<std::wstring>{L"adir", L"zdir", L"a.dat", L"b.dat", L"empty.bin", L"g1.bin", L"g3.bin",
                                         L"k1025.bin"}),
              Names());
    // The cases depend on each other: the second size command hits the column already sorted and
    // reverses it, while a command for another column starts ascending. Reversal stays inside the
    // groups, so zdir comes before adir but both remain ahead of the files.
    struct Case {
        const char* name;
        UINT command;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"size ascending; equal sizes by name", ID_SOURCE_SORT_SIZE,
         {L"adir", L"zdir", L"empty.bin", L"a.dat", L"b.dat", L"k1025.bin", L"g1.bin", L"g3.bin"}},
        {"size descending keeps folders first", ID_SOURCE_SORT_SIZE,
         {L"zdir", L"adir", L"g3.bin", L"g1.bin", L"k1025.bin", L"b.dat", L"a.dat", L"empty.bin"}},
        {"name ascending", ID_SOURCE_SORT_NAME,
         {L"adir", L"zdir", L"a.dat", L"b.dat", L"empty.bin", L"g1.bin", L"g3.bin", L"k1025.bin"}},
        {"type ascending; one type falls through to names", ID_SOURCE_SORT_TYPE,
         {L"adir", L"zdir", L"empty.bin", L"g1.bin", L"g3.bin", L"k1025.bin", L"a.dat", L"b.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List().SendMessage(WM_COMMAND, c.command);
        std::vector<std::wstring> names = Names();
        if (c.command == ID_SOURCE_SORT_TYPE) {
            // The type names come from the prefix's associations: the group order follows them.
            CString tBin = TypeOf(L"empty.bin"), tDat = TypeOf(L"a.dat");
            // The table assumes that the .bin type name sorts first. With equal type names only
            // the name order is left. If .bin sorts later, the rotation moves the two .dat files
            // from positions 6 and 7 to 2 and 3, ahead of the four .bin files, and the folders at
            // 0 and 1 stay.
            std::vector<std::wstring> expected = c.expected;
            if (tBin == tDat)
                expected = {L"adir", L"zdir", L"a.dat", L"b.dat", L"empty.bin", L"g1.bin", L"g3.bin", L"k1025.bin"};
            else if (lstrcmpW(tBin, tDat) > 0)
                std::rotate(expected.begin() + 2, expected.begin() + 6, expected.end());
            EXPECT_EQ(expected, names);
        } else {
            EXPECT_EQ(c.expected, names);
        }
    }
    // Cell texts of the size column.
    List().SendMessage(WM_COMMAND, ID_SOURCE_SORT_SIZE);
    CListCtrl& l = List().GetListCtrl();
    // Sizes are whole KB without digit grouping: 1073741824 / 1024 = 1048576, and three times that
    // is 3145728. A folder's size cell is empty, while a file of no bytes reads 0 KB.
    struct Text {
        std::wstring name, size;
    } texts[] = {{L"adir", L""}, {L"empty.bin", L"0 KB"}, {L"k1025.bin", L"2 KB"}, {L"g1.bin", L"1048576 KB"},
                 {L"g3.bin", L"3145728 KB"}};
    for (const Text& t : texts) {
        // Rows are found by name, so these checks do not depend on the sort order the last command
        // left.
        std::vector<std::wstring> names = Names();
        int row = (int)(std::find(names.begin(), names.end(), t.name) - names.begin());
        // Stops before a missing name, whose position equals the count, is used as a row.
        ASSERT_LT(row, (int)names.size());
        EXPECT_EQ(t.size, std::wstring((LPCWSTR)l.GetItemText(row, 1))) << std::string(t.name.begin(), t.name.end());
        EXPECT_FALSE(l.GetItemText(row, 0).IsEmpty());
        EXPECT_FALSE(l.GetItemText(row, 3).IsEmpty());
    }
    Picture("pane_source_list_details");
}

// Follows a selection through its uses: kept or dropped by a refill, collected as item IDs, turned
// into a drop block, and made by the select-all command in three modes.
TEST_F(SourceListViewTest, SelectionsRefreshSelectAllAndTheDropBlock)
{
    Start();
    const std::wstring dir = FreshDir(L"srclist_select");
    for (int i = 0; i < 7; ++i) WriteBytes(dir + L"\\f" + std::to_wstring(i) + L".txt", std::string(i, 'x'));
    List().SetMode(MODE_DATA_DISC);
    Show(dir);
    ASSERT_EQ(7, List().GetListCtrl().GetItemCount());

    // A refill that keeps the selection reselects the rows by position.
    SelectRows({2, 5});
    ITEMIDLIST* pidl = PathToItemIdList(dir.c_str());
    tagVIEWUPDATEPARAM p;
    p.pidl = pidl;
    p.nKind = VIEWUPDATE_SOURCE_LIST;
    // With nAction 1 the refill puts the selection back; with 0, further down, the same folder
    // comes back with nothing selected. The item ID list serves both calls and is freed after the
    // second.
    p.nAction = 1;
    EXPECT_EQ(1, List().NavigateTo(&p));
    EXPECT_EQ((std::vector<int>{2, 5}), Selected());
    p.nAction = 0;
    EXPECT_EQ(1, List().NavigateTo(&p));
    EXPECT_TRUE(Selected().empty());
    ::CoTaskMemFree(pidl);

    // An empty selection collects nothing and drags nothing.
    CList<ITEMIDLIST*>* pItems = List().CollectSelection();
    // No selection still gives a list object, only an empty one, so it has to go through
    // FreeCollection like a full one. BuildDropData answers it with null instead of a block
    // without files.
    ASSERT_NE(nullptr, pItems);
    EXPECT_EQ(0, (int)pItems->GetCount());
    EXPECT_EQ(nullptr, List().BuildDropData(pItems));
    CSourceListView::FreeCollection(pItems);

    // Two files: a header of 20 bytes, each path with its zero, and the closing zero.
    SelectRows({1, 4});
    pItems = List().CollectSelection();
    ASSERT_NE(nullptr, pItems);
    ASSERT_EQ(2, (int)pItems->GetCount());
    const std::wstring p1 = dir + L"\\f1.txt", p2 = dir + L"\\f4.txt";
    HGLOBAL h = List().BuildDropData(pItems);
    ASSERT_NE(nullptr, h);
    // Lengths are in characters of 2 bytes. With two paths of 30 characters the block would be 20
    // + 2 * (31 + 31) + 2 = 146 bytes.
    EXPECT_EQ(20 + 2 * (p1.size() + 1 + p2.size() + 1) + 2, ::GlobalSize(h));
    const DROPFILES* df = static_cast<const DROPFILES*>(::GlobalLock(h));
    EXPECT_EQ(20u, df->pFiles);
    EXPECT_TRUE(df->fWide);
    EXPECT_FALSE(df->fNC);
    WCHAR got[MAX_PATH];
    // DragQueryFile accepts the locked block as its handle, and index 0xFFFFFFFF asks for the
    // number of files. Reading through the shell's own function shows that other programs can
    // parse the block.
    ASSERT_EQ(2u, ::DragQueryFileW((HDROP)df, 0xFFFFFFFF, nullptr, 0));
    ::DragQueryFileW((HDROP)df, 0, got, MAX_PATH);
    EXPECT_EQ(p1, got);
    ::DragQueryFileW((HDROP)df, 1, got, MAX_PATH);
    EXPECT_EQ(p2, got);
    ::GlobalUnlock(h);
    ::GlobalFree(h);
    // The collection and the memory block are released separately; the test frees the block itself
    // because it was never handed to a drop target.
    CSourceListView::FreeCollection(pItems);

    // Select-all by mode, in a folder where each browsing mode lists something.
    const std::wstring mixed = FreshDir(L"srclist_select_all");
    for (const wchar_t* name : {L"\\a.wav", L"\\b.wav"})
        ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), (mixed + name).c_str(), FALSE));
    WriteBytes(mixed + L"\\c.iso", std::string(2048, '\0'));
    WriteBytes(mixed + L"\\d.txt", "text");
    Show(mixed);
    // Of the four files the audio mode lists the two .wav, the image mode the one .iso, and the
    // data mode everything. Select-all takes all rows in the audio and data modes but none in the
    // image mode.
    struct Case {
        int mode;
        int rows;
        int selected;
    } cases[] = {{MODE_AUDIO_CD, 2, 2}, {MODE_IMAGE_TO_DISC, 1, 0}, {MODE_DATA_DISC, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        List().SetMode(c.mode);
        ASSERT_EQ(c.rows, List().GetListCtrl().GetItemCount());
        // Clears what the previous case selected, so that the count below comes from the command
        // alone.
        SelectRows({});
        List().SendMessage(WM_COMMAND, ID_SELECT_ALL);
        EXPECT_EQ(c.selected, (int)Selected().size());
    }
}

// Control Panel, Recycle Bin and Internet stay out of the list where they are items (the desktop,
// My Computer), and a plain folder still lists everything.
TEST_F(SourceListViewTest, SpecialFoldersStayOutOfTheirParents)
{
    Start();
    IShellFolder* desktop = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetDesktopFolder(&desktop)));
    std::vector<ITEMIDLIST*> specials;
    for (int csidl : {CSIDL_CONTROLS, CSIDL_BITBUCKET, CSIDL_INTERNET}) {
        ITEMIDLIST* pidl = nullptr;
        if (SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) && pidl) specials.push_back(pidl);
    }
    // All three folders must have been found. With one missing, the loop below would pass without
    // having looked for it.
    ASSERT_EQ(3u, specials.size());
    List().SetMode(MODE_DATA_DISC);
    ITEMIDLIST* drives = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives)));
    int shown = 0;
    // A null item ID list stands for the desktop, the root of the shell's namespace.
    for (ITEMIDLIST* folder : {(ITEMIDLIST*)nullptr, drives}) {
        SCOPED_TRACE(folder ? "My Computer" : "desktop");
        tagVIEWUPDATEPARAM p;
        p.pidl = folder;
        p.nKind = VIEWUPDATE_SOURCE_LIST;
        EXPECT_EQ(1, List().NavigateTo(&p));
        CListCtrl& l = List().GetListCtrl();
        // An empty list would satisfy the comparisons below without testing anything.
        EXPECT_GT(l.GetItemCount(), 0);
        for (int i = 0; i < l.GetItemCount(); ++i) {
            ++shown;
            // CompareIDs returns its order in the low 16 bits of the HRESULT: zero means the same
            // item, negative or positive a different one. The desktop folder compares the row's
            // item ID list with the special folder's, both counted from the desktop.
            for (ITEMIDLIST* special : specials)
                EXPECT_NE(0, (short)HRESULT_CODE(desktop->CompareIDs(SHCIDS_ALLFIELDS, Row(i)->pidl, special)))
                    << (LPCWSTR)l.GetItemText(i, 0);
        }
    }
    EXPECT_GT(shown, 0);
    // A plain folder: every file, none taken for a special folder.
    const std::wstring dir = FreshDir(L"srclist_plain");
    for (int i = 0; i < 5; ++i) WriteBytes(dir + L"\\p" + std::to_wstring(i) + L".txt", "x");
    Show(dir);
    EXPECT_EQ(5, List().GetListCtrl().GetItemCount());
    ::CoTaskMemFree(drives);
    for (ITEMIDLIST* pidl : specials) ::CoTaskMemFree(pidl);
    desktop->Release();
}

// In the disc modes the rows stand for the document's drives instead of files. The test walks rows
// and drive list in step, so the rows must keep the list's order.
TEST_F(SourceListViewTest, DiscModesShowOneRowPerDriveWithTheSourceSelected)
{
    Start();
    const int nDrives = (int)doc_->GetDriveList()->GetCount();
    ASSERT_EQ(3, nDrives);
    for (int mode : {MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE}) {
        SCOPED_TRACE(mode);
        List().SetMode(mode);
        CListCtrl& l = List().GetListCtrl();
        ASSERT_EQ(nDrives, l.GetItemCount());
        EXPECT_NE(0u, List().GetStyle() & LVS_SINGLESEL);
        // LVS_ICON is zero and cannot be tested as a bit; the whole type field is masked out and
        // compared.
        EXPECT_EQ((DWORD)LVS_ICON, List().GetStyle() & LVS_TYPEMASK);
        int i = 0;
        for (POSITION pos = doc_->GetDriveList()->GetHeadPosition(); pos; ++i) {
            const tagDRIVEPARAM& r = doc_->GetDriveList()->GetNext(pos);
            const bool source = r.nDriveNumber == doc_->GetSourceDrive();
            // The shell counts drives from A: as 0, the document from 1: a path on D: gives 3, and
            // its drive number is 4.
            EXPECT_EQ(r.nDriveNumber, ::PathGetDriveNumberW(Row(i)->szPath) + 1);
            EXPECT_EQ(source ? (UINT)LVIS_SELECTED : 0u, l.GetItemState(i, LVIS_SELECTED));
            // Drives other than the source carry the cut state, which the list view draws dimmed;
            // the source is selected and not cut.
            EXPECT_EQ(source ? 0u : (UINT)LVIS_CUT, l.GetItemState(i, LVIS_CUT));
        }
        Picture("pane_source_list_" + std::to_string(mode));
    }
    // Back in a browsing mode multiple selection returns.
    List().SetMode(MODE_DATA_DISC);
    EXPECT_EQ(0u, List().GetStyle() & LVS_SINGLESEL);
}

// Selecting a row by item ID returns 1 and marks that row alone. In the image mode it also stores
// the file as the document's image path; in the data mode the path stays empty. An item ID that
// matches no row returns 0 and changes no path.
TEST_F(SourceListViewTest, SelectItemByPidlTakesAnImageInImageToDisc)
{
    Start();
    const std::wstring dir = FreshDir(L"srclist_image");
    WriteBytes(dir + L"\\pick.iso", std::string(2048, '\0'));
    WriteBytes(dir + L"\\other.kvi", std::string(2048, '\0'));
    struct Case {
        int mode;
        const wchar_t* file;
        int result;
        std::wstring imagePath;
    } cases[] = {
        {MODE_IMAGE_TO_DISC, L"pick.iso", 1, dir + L"\\pick.iso"},
        {MODE_DATA_DISC, L"pick.iso", 1, L""},
        {MODE_IMAGE_TO_DISC, L"absent.iso", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Path and selection are reset for each case, so the checks see only what this call to
        // SelectItemByPidl did.
        doc_->SetImagePath(L"");
        List().SetMode(c.mode);
        Show(dir);
        List().GetListCtrl().SetItemState(-1, 0, LVIS_SELECTED);
        const std::wstring path = dir + L"\\" + c.file;
        if (c.result) {
            ITEMIDLIST* pidl = PathToItemIdList(path.c_str());
            ASSERT_NE(nullptr, pidl);
            EXPECT_EQ(c.result, List().SelectItemByPidl(pidl));
            ::CoTaskMemFree(pidl);
            ASSERT_EQ(1u, Selected().size());
            EXPECT_EQ(path, Row(Selected()[0])->szPath);
        } else {
            // An item of no row: the folder's own item ID.
            ITEMIDLIST* pidl = PathToItemIdList(dir.c_str());
            EXPECT_EQ(0, List().SelectItemByPidl(pidl));
            ::CoTaskMemFree(pidl);
        }
        EXPECT_EQ(c.imagePath, std::wstring((LPCWSTR)doc_->m_copyCtrl.m_strImagePath));
    }
}

// Counts the open handles of the whole process, not just the list's, so callers compare two
// readings and allow some slack.
int HandleCount()
{
    DWORD n = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &n);
    return (int)n;
}

int ThreadCount()
{
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te = {};
    // Thread32First fails unless the structure's size is filled in beforehand.
    te.dwSize = sizeof te;
    int n = 0;
    // A thread snapshot covers the whole system whatever process ID it was made with, so the owner
    // is checked for each entry.
    for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snap);
    return n;
}

// Fills the list twice from a folder of files that only look like audio and compares the process's
// handles and threads after each fill.
TEST_F(SourceListViewTest, UnplayableFilesLeaveNoHandlesOrThreads)
{
    Start();
    const std::wstring dir = FreshDir(L"srclist_unplayable");
    // Each probe builds a graph (about 0.2 s under Wine): 60 files keep the test inside the
    // watchdog on a loaded machine and still show a per-file leak well above the slack.
    for (int i = 0; i < 60; ++i) WriteBytes(dir + L"\\bad" + std::to_wstring(i) + L".mp3", std::string(512, '\x33'));
    List().SetMode(MODE_AUDIO_CD);
    Show(dir);
    EXPECT_EQ(0, List().GetListCtrl().GetItemCount());
    // The baseline is taken after the first fill, so that libraries and caches loaded once by the
    // first probes do not count as leaks. Only the second fill over the same files is measured.
    const int handles = HandleCount(), threads = ThreadCount();
    Show(dir);
    EXPECT_EQ(0, List().GetListCtrl().GetItemCount());
    // A leak of one handle per file would show as 60.
    EXPECT_LE(HandleCount(), handles + 10);
    EXPECT_LE(ThreadCount(), threads + 2);
}

// A window outside the program that takes drops as the shell would and keeps what it was given.
class RecordingDropTarget : public IDropTarget {
public:
    RecordingDropTarget()
    {
        // Not a static control: those let the pointer through to the window below.
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SourceListDropTarget";
        wc.hbrBackground = (HBRUSH)::GetStockObject(GRAY_BRUSH);
        ::RegisterClassW(&wc);
        // Placed at x = 700, to the right of the frame that ShowListAlone puts at 0 with a width
        // of 620, so both ends of the drag stay uncovered. WS_EX_NOACTIVATE leaves the foreground
        // to the list.
        hwnd = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
                                 700, 100, 160, 160, nullptr, nullptr, wc.hInstance, nullptr);
        registered = hwnd && SUCCEEDED(::RegisterDragDrop(hwnd, this));
    }
    ~RecordingDropTarget()
    {
        // The registration is withdrawn while the window still exists; the handle is no use to
        // RevokeDragDrop afterwards.
        if (registered) ::RevokeDragDrop(hwnd);
        if (hwnd) ::DestroyWindow(hwnd);
    }
    POINT Centre() const
    {
        RECT r{};
        ::GetWindowRect(hwnd, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDropTarget) {
            *ppv = static_cast<IDropTarget*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and Release never deletes
    // it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* pdwEffect) override
    {
        // Taken before the mask below: on entry the value holds the effects the drag source
        // allows, which is what the test wants to know.
        allowed = *pdwEffect;
        entered = true;
        *pdwEffect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* pdwEffect) override
    {
        overs++;
        *pdwEffect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* pData, DWORD, POINTL, DWORD* pdwEffect) override
    {
        FORMATETC fmt = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        if (SUCCEEDED(pData->GetData(&fmt, &medium))) {
            // The data is copied out at once, because the medium is released a few lines later and
            // its memory goes with it.
            const BYTE* p = static_cast<const BYTE*>(::GlobalLock(medium.hGlobal));
            if (p) bytes.assign(p, p + ::GlobalSize(medium.hGlobal));
            ::GlobalUnlock(medium.hGlobal);
            ::ReleaseStgMedium(&medium);
        }
        *pdwEffect &= DROPEFFECT_COPY;
        // Set even when no data could be fetched: the test then fails on the size of the bytes
        // instead of waiting for its timeout.
        dropped = true;
        return S_OK;
    }

    HWND hwnd = nullptr;
    bool registered = false;
    std::atomic<bool> entered{false};
    // The helper thread polls this while the OLE callbacks raise it on the window's thread, hence
    // the atomic. The plain members below are read by the test only after the helper has been
    // joined.
    std::atomic<int> overs{0};
    std::atomic<bool> dropped{false};
    DWORD allowed = 0;
    std::vector<BYTE> bytes;
};

std::atomic<int> g_seen{0};  // 2 once the list began a drag
HHOOK g_hook = nullptr;
// Sees messages sent to windows of the hooked thread before their window procedures do, and so
// notices the list's drag notification without touching the program. A negative code must be
// passed on unread, so it is tested before the message is looked at.
LRESULT CALLBACK SeeDrag(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* c = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code >= 0 && c->message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(c->lParam)->code == LVN_BEGINDRAG)
        g_seen = 2;
    return ::CallNextHookEx(g_hook, code, wParam, lParam);
}


// Performs the drag with real mouse input from the list to a foreign window. This covers what
// BuildDropData alone cannot show: that the list starts the drag, which effects it offers, and
// what arrives at the other end.
TEST_F(SourceListViewTest, ARealDragOfTwoFilesOffersTheirPathsForCopyOnly)
{
    Start();
    // Registering the drop target needs OLE on this thread, so this comes before the target is
    // constructed.
    const HRESULT ole = ::OleInitialize(nullptr);
    const std::wstring dir = FreshDir(L"srclist_drag");
    for (int i = 0; i < 4; ++i) WriteBytes(dir + L"\\d" + std::to_wstring(i) + L".txt", std::string(i + 1, 'x'));
    List().SetMode(MODE_DATA_DISC);
    List().SetViewStyle(1);
    Show(dir);
    ASSERT_EQ(4, List().GetListCtrl().GetItemCount());
    ShowListAlone();
    main_->ShowWindow(SW_SHOW);
    main_->SetForegroundWindow();
    List().SetFocus();
    SelectRows({1, 3});
    RecordingDropTarget target;
    ASSERT_TRUE(target.registered);
    CRect label;
    ASSERT_TRUE(List().GetListCtrl().GetItemRect(3, &label, LVIR_LABEL));
    // The press lands inside the label of row 3, which is already selected. Pressing an unselected
    // row would replace the selection and only one file would be dragged.
    POINT from = {label.left + 4, (label.top + label.bottom) / 2};
    List().ClientToScreen(&from);
    const POINT to = target.Centre();
    // Both ends must be the topmost window at their point; otherwise the mouse would act on
    // something else and the test would only run into its timeout.
    EXPECT_EQ(List().m_hWnd, ::WindowFromPoint(from));
    EXPECT_EQ(target.hwnd, ::WindowFromPoint(to));
    std::atomic<bool> done{false};
    g_seen = 0;
    g_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, SeeDrag, nullptr, ::GetCurrentThreadId());
    // The drag loop runs on the test's own thread and holds it until the button is released, so
    // the mouse has to be moved from a second thread.
    std::thread helper([&] {
        auto nudgeUntil = [&](POINT at, int step, const std::function<bool()>& wanted) {
            const DWORD start = ::GetTickCount();
            for (int i = 0; ::GetTickCount() - start < 15000; ++i) {
                // Alternates between the point and one step to its right, so that each input is a
                // real movement: with a step of 8 the x offsets are 0, 8, 0, 8. It goes on for at
                // most 15 seconds.
                uidriver::SendMouse(MOUSEEVENTF_MOVE, POINT{at.x + (i % 2) * step, at.y});
                if (wanted()) return true;
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            }
            return false;
        };
        ::SetCursorPos(from.x, from.y);
        uidriver::SendMouse(MOUSEEVENTF_MOVE, from);
        uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, from);
        // Moves close by until the list begins the drag (moves queued meanwhile merge into the
        // last one), then over the target until the drag loop reports there.
        if (nudgeUntil(from, 8, [&] { return g_seen.load() == 2; }))
            nudgeUntil(to, 2, [&] { return target.overs.load() > 0; });
        // Released whether or not the drag began, so that the button is not left down and a
        // running drag loop can end.
        uidriver::SendMouse(MOUSEEVENTF_LEFTUP, to);
        done = true;
    });
    const bool ended = uidriver::WaitUntil([&] { return done.load() && target.dropped.load(); }, 30000, "the drop");
    // The thread uses the test's locals by reference, so it is joined before any assertion can
    // leave the function. The hook is removed ahead of the assertion for the same reason.
    helper.join();
    uidriver::Pump();
    ::UnhookWindowsHookEx(g_hook);
    main_->ShowWindow(SW_HIDE);
    ASSERT_TRUE(ended) << "drag begun " << (g_seen.load() == 2) << ", target entered " << target.entered.load();
    // The only effect offered is a copy.
    EXPECT_EQ((DWORD)DROPEFFECT_COPY, target.allowed);
    const std::wstring p1 = dir + L"\\d1.txt", p2 = dir + L"\\d3.txt";
    ASSERT_EQ(20 + 2 * (p1.size() + 1 + p2.size() + 1) + 2, target.bytes.size());
    const DROPFILES* df = reinterpret_cast<const DROPFILES*>(target.bytes.data());
    EXPECT_EQ(20u, df->pFiles);
    EXPECT_TRUE(df->fWide);
    const WCHAR* text = reinterpret_cast<const WCHAR*>(target.bytes.data() + 20);
    EXPECT_EQ(p1, std::wstring(text));
    // The second path begins one character after the first one's zero. With paths of 3 characters
    // each, the second starts at index 4, its zero is at 7 and the closing zero at 8.
    EXPECT_EQ(p2, std::wstring(text + p1.size() + 1));
    EXPECT_EQ(0, text[p1.size() + 1 + p2.size() + 1]);
    ::SetCursorPos(0, 0);
    if (SUCCEEDED(ole)) ::OleUninitialize();
}

}  // namespace
