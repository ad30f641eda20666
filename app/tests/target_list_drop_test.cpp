// Dragging on the target list in the real main window: audio rows reordered and data entries
// moved by real mouse drags (SendInput from a helper thread while this thread pumps), files
// dragged from the real source list, and dropped files posted as WM_DROPFILES.
#include <gtest/gtest.h>

#include "main_window_rig.h"
#include "ole_drag.h"

#include "afxole.h"
#include "audio_cd_rig.h"
#include "bare_track_rows.h"
#include "data_disc_names.h"
#include "fakewmp/fake_wmp.h"
#include "jobs/write_ctrl_wnd.h"
#include "orvantix.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/modes.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The audio folder lies beside the work folder: the last part of the work path is cut off and
// "audio" put in its place, so "X\work" gives "X\audio".
std::wstring AudioDir()
{
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

std::wstring Audio(const wchar_t* name) { return AudioDir() + L"\\" + name; }


// A posted drop: the block as the shell builds it, with the drop point in the list's client area
// (fNC set: no point).
HGLOBAL DropBlock(const std::vector<std::wstring>& paths, POINT at, bool pointKnown)
{
    // The block starts with a DROPFILES header, so the point and its flag can be written in place
    // after it is built. It belongs to the caller until it is posted; the list that receives it
    // has to free it, which the drop tests check. A failed build gives null.
    CStringArray a;
    for (const std::wstring& p : paths) a.Add(p.c_str());
    HGLOBAL h = OrvBuildDropFiles(a);
    if (!h) return nullptr;
    DROPFILES* drop = static_cast<DROPFILES*>(::GlobalLock(h));
    drop->pt = at;
    drop->fNC = pointKnown ? FALSE : TRUE;
    ::GlobalUnlock(h);
    return h;
}

class TargetListDropTest : public MainWindowRig<CMainFrame> {
protected:
    void SetUp() override
    {
        MainWindowRig::SetUp();
        ASSERT_EQ(S_OK, fakewmp::Register(fakewmp::Script()));
        ASSERT_EQ(ERROR_SUCCESS, metadata_.Set(1));
        AddStandardDrives();
        MakeMainWindow(1000, 700);
        CMainFrame& w = ShowWithoutStartupCommand(SW_SHOW);
        // Files made while tracks are taken over go to a fresh folder of this test's own.
        temp_ = FreshFolder(L"target_list_drop_temp");
        w.m_appOptions.strTempPath = temp_.c_str();
        w.SetCdTextMode(CDTEXT_SINGLE_BYTE);
        // Boxes shown while the window came up are dropped, so the tests count only their own.
        orvfw::MessageBoxSeam::Clear();
    }
    void TearDown() override
    {
        ::SetCursorPos(0, 0);
        // The window goes first and the player registration after it, so the window never outlives
        // what was registered for it.
        MainWindowRig::TearDown();
        fakewmp::Revoke();
    }
    void Mode(int mode)
    {
        // The assertions leave only this helper. The boxes are cleared at the end because changing
        // the mode may show some of its own.
        ASSERT_TRUE(win_->SetMode(mode));
        ASSERT_EQ(mode, List().GetMode());
        uidriver::Pump();
        orvfw::MessageBoxSeam::Clear();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    CTargetTreeView& Tree() { return *static_cast<CTargetTreeView*>(win_->GetPane(PANE_TARGET_TREE)); }
    int Rows() { return Ctrl().GetItemCount(); }
    std::vector<std::wstring> Column(int column)
    {
        std::vector<std::wstring> out;
        // The text is copied into the vector within this expression, while the temporary returned
        // by the list still exists.
        for (int i = 0; i < Rows(); ++i) out.emplace_back((LPCWSTR)Ctrl().GetItemText(i, column));
        return out;
    }
    void Select(const std::vector<int>& rows)
    {
        // Clears the selection and the focus of all rows first; the rows given are then selected
        // without any of them getting the focus.
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (int r : rows) Ctrl().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    // n bare audio rows titled r0, r1, ...
    void TitledRows(int n)
    {
        // The rows must exist before the loop, because TrackNumbers makes as many numbers as the
        // list has rows.
        InsertBareTrackRows(Ctrl(), n);
        for (int i = 0; i < n; ++i) {
            Ctrl().SetItemText(i, 0, TrackNumbers()[i].c_str());
            Ctrl().SetItemText(i, 1, (L"r" + std::to_wstring(i)).c_str());
        }
    }
    // Turns former row numbers into the expected titles: {1, 2, 0} gives r1, r2, r0.
    std::vector<std::wstring> Titles(const std::vector<int>& order)
    {
        std::vector<std::wstring> out;
        for (int i : order) out.push_back(L"r" + std::to_wstring(i));
        return out;
    }
    std::vector<std::wstring> TrackNumbers()
    {
        std::vector<std::wstring> out;
        // Numbers count from 1 and belong to the position, not to the track. Column 0 must
        // therefore equal this list after any move or insertion, whatever the titles do.
        for (int i = 0; i < Rows(); ++i) out.push_back(L"[CD Track:" + std::to_wstring(i + 1) + L"]");
        return out;
    }
    int RowOf(const std::wstring& text, int column = 0)
    {
        // The whole text has to match, case included. The first match wins and -1 means that there
        // is none.
        for (int i = 0; i < Rows(); ++i)
            if (text == (LPCWSTR)Ctrl().GetItemText(i, column)) return i;
        return -1;
    }
    // A point on a row, in the list's client area: on the first column's text in the details
    // view, on the icon in the others.
    POINT RowPoint(int row)
    {
        CRect r;
        // The type bits of the style tell which view is shown. Details rows are hit 8 pixels into
        // the text of the first column, the other views at the middle of the icon.
        if ((Ctrl().GetStyle() & LVS_TYPEMASK) == LVS_REPORT) {
            Ctrl().GetItemRect(row, &r, LVIR_LABEL);
            return POINT{r.left + 8, (r.top + r.bottom) / 2};
        }
        Ctrl().GetItemRect(row, &r, LVIR_ICON);
        return r.CenterPoint();
    }
    POINT BelowRows()
    {
        CRect client;
        Ctrl().GetClientRect(&client);
        // Ten pixels above the lower edge of the client area. This is free space only while the
        // rows do not fill the list, so the tests use it with few rows.
        return POINT{client.left + 30, client.bottom - 10};
    }
    POINT Screen(HWND hwnd, POINT p)
    {
        ::ClientToScreen(hwnd, &p);
        return p;
    }
    // A real drag in this window; the effect noted is the list's last one.
    DragOutcome Drag(HWND focus, POINT from, POINT to, std::function<bool()> began, std::function<bool()> reached,
                     std::function<void()> atTarget = {})
    {
        // The effect is asked for through a function and not as a value, because it changes while
        // the drag moves.
        return RealDrag(win_->m_hWnd, focus, from, to, began, reached, [&] { return List().GetLastDropEffect(); }, atTarget);
    }
    // The engine's subtree, "name" or "name/" for a folder, children after their folder, sorted.
    std::vector<std::wstring> Engine(HDATADISKFILE node = nullptr) { return DataDiscNames(*doc_, node); }
    // The data mode with the tree beside the list, showing the top level.
    void DataMode()
    {
        // The mode comes first, then the tree and the view style, and the top level is filled
        // last, when the list is in its final form.
        Mode(MODE_DATA_DISC);
        ShowTargetTree(*win_);
        // Under Wine rows in the icon view give no hit (neither for drags nor for drops).
        List().SetViewStyle(1);
        ShowTop();
    }
    void ShowTop()
    {
        // Asks the main window for the same view update that shows the tree's top level, so rows
        // created directly in the document become visible.
        tagVIEWUPDATEPARAM p;
        p.nKind = VIEWUPDATE_TARGET_TREE;
        p.nAction = 1;
        win_->UpdateView(&p);
        uidriver::Pump();
        // The refill may leave a row selected or focused; both are taken away so that a test drags
        // only what it selects itself.
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    }
    HTREEITEM TreeChild(const wchar_t* name)
    {
        CTreeCtrl& tree = Tree().GetTreeCtrl();
        HTREEITEM root = Tree().GetRootFolderItem();
        // The root is opened before its children are read. Only direct children are searched, so a
        // folder that has moved into another one gives null here; the move tests rely on that.
        tree.Expand(root, TVE_EXPAND);
        for (HTREEITEM h = tree.GetChildItem(root); h; h = tree.GetNextSiblingItem(h))
            if (tree.GetItemText(h) == name) return h;
        return nullptr;
    }
    std::wstring MakeFile(const std::wstring& path)
    {
        // A function that returns a value cannot use the fatal assertions, so a failed write is
        // noted here and shows again in the test that needs the file.
        EXPECT_TRUE(WriteBytes(path, Content(64, 3)));
        return path;
    }

    std::wstring temp_;
    fakewmp::MetadataRetrievalValue metadata_;
};

// ---------------------------------------------------------------- reordering audio rows

struct ReorderRow {
    const char* name;
    std::vector<int> selected;
    // The row under the pointer, counted before the move, not the position where the rows end up.
    int drop;                 // the row the pointer is let go over
    DROPEFFECT shown;         // the effect over it
    // Read as former row numbers: {0, 3, 4, 1, 2, 5} says that the former row 3 is now second.
    std::vector<int> order;   // the former rows, top to bottom, afterwards
    const char* png;          // a picture taken during the drag, or none
};
// Dragging down puts the rows behind the row under the pointer, dragging up puts them before it.
// So {1, 2} on 4 gives 0 3 4 1 2 5, and on 0 gives 1 2 0 3 4 5. Rows that were apart come
// together: {2, 4} on 1 gives 0 2 4 1 3 5. Over the edge of the selection the move is allowed but
// changes nothing; strictly inside it no drop is offered.
const ReorderRow kReorderRows[] = {
    {"rows_1_2_onto_4", {1, 2}, 4, DROPEFFECT_MOVE, {0, 3, 4, 1, 2, 5}, "pane_target_list_reorder_drag"},
    {"rows_1_2_onto_0", {1, 2}, 0, DROPEFFECT_MOVE, {1, 2, 0, 3, 4, 5}, nullptr},
    {"rows_1_2_onto_2", {1, 2}, 2, DROPEFFECT_MOVE, {0, 1, 2, 3, 4, 5}, nullptr},
    {"rows_1_2_onto_the_last", {1, 2}, 5, DROPEFFECT_MOVE, {0, 3, 4, 5, 1, 2}, nullptr},
    {"rows_1_2_below_the_selection", {1, 2}, 3, DROPEFFECT_MOVE, {0, 3, 1, 2, 4, 5}, nullptr},
    {"rows_2_4_onto_1", {2, 4}, 1, DROPEFFECT_MOVE, {0, 2, 4, 1, 3, 5}, nullptr},
    {"rows_1_3_strictly_between_shows_no_drop", {1, 2, 3}, 2, DROPEFFECT_NONE, {0, 1, 2, 3, 4, 5}, nullptr},
};

class TargetListReorderTest : public TargetListDropTest, public ::testing::WithParamInterface<ReorderRow> {};

TEST_P(TargetListReorderTest, RealDragOfAudioRows)
{
    const ReorderRow& r = GetParam();
    Mode(MODE_AUDIO_CD);
    TitledRows(6);
    Select(r.selected);
    List().SetFocus();
    // The list is painted before the mouse is used, so the points taken next belong to rows that
    // are on the screen.
    win_->UpdateWindow();
    const HWND list = Ctrl().m_hWnd;
    // The button goes down on a row that is already selected, which lets the whole selection take
    // part in the drag.
    const POINT from = Screen(list, RowPoint(r.selected.front()));
    const POINT to = Screen(list, RowPoint(r.drop));
    CTargetListView* view = &List();
    // The drag counts as begun when the list has marked it as its own and has seen the pointer
    // over a row, and as arrived when the row last seen is the target. The button is let go only
    // for a known position.
    const DragOutcome out = Drag(
        list, from, to, [&] { return view->IsInternalDrag() && view->GetLastDragRow() >= 0; },
        [&] { return view->GetLastDragRow() == r.drop; },
        [&] {
            if (r.png) {
                // Widening character by character is enough, since the picture names in the table
                // are plain ASCII.
                const std::wstring name(r.png, r.png + strlen(r.png));
                EXPECT_TRUE(uidriver::SavePng(win_->m_hWnd, uidriver::WorkDir() + L"\\" + name + L".png"));
            }
        });
    ASSERT_TRUE(out.began);
    ASSERT_TRUE(out.reached);
    EXPECT_EQ(r.shown, out.shown);
    // Column 1 travels with the rows while column 0 is numbered anew, so the two checks together
    // show that rows were moved and not just relabelled.
    EXPECT_EQ(Titles(r.order), Column(1));
    EXPECT_EQ(TrackNumbers(), Column(0));
    // The order kept in the item data must follow the new positions too, or the data and the
    // visible list would disagree.
    for (int i = 0; i < Rows(); ++i) EXPECT_EQ(i, reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(i))->nOrder);
    // A drop on the list ends the internal drag; a refused one leaves it to the focus.
    if (r.shown != DROPEFFECT_NONE) {
        EXPECT_FALSE(List().IsInternalDrag());
    }
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    EXPECT_TRUE(Reports().empty());
}

// The row names become part of the test names, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TargetListReorderTest, ::testing::ValuesIn(kReorderRows),
                         [](const ::testing::TestParamInfo<ReorderRow>& info) { return std::string(info.param.name); });

// The table's effects without a drag: over no row nothing; drags that did not start here.
TEST_F(TargetListDropTest, AudioDragOverWithoutADrag)
{
    Mode(MODE_AUDIO_CD);
    TitledRows(4);
    Select({1, 2});
    // A source without any format stands for a drag that carries no files; the list then judges it
    // by its rows alone.
    COleDataSource empty;
    COleDataObject none;
    // FALSE keeps the data object from releasing the interface at its end. It belongs to the
    // source, and GetDataObject adds no reference that would have to be given back.
    none.Attach(empty.GetDataObject(), FALSE);
    CStringArray a;
    a.Add(Audio(L"tone_44k16s.wav").c_str());
    COleDataSource files;
    // The source takes over the block and frees it, so the test does not.
    files.CacheGlobalData(CF_HDROP, OrvBuildDropFiles(a));
    COleDataObject hdrop;
    hdrop.Attach(files.GetDataObject(), FALSE);
    EXPECT_EQ(DROPEFFECT_NONE, List().OnDragEnter(&none, 0, CPoint(RowPoint(0))));
    EXPECT_EQ(DROPEFFECT_NONE, List().OnDragOver(&none, 0, CPoint(BelowRows())));
    // Rows 1 and 2 are selected, so row 1 is the edge of the selection and not its inside; a move
    // is still shown there.
    EXPECT_EQ(DROPEFFECT_MOVE, List().OnDragOver(&none, 0, CPoint(RowPoint(1))));
    // Not started here: the drop asks nothing of the rows.
    EXPECT_FALSE(List().OnDrop(&none, DROPEFFECT_MOVE, CPoint(RowPoint(0))));
    EXPECT_EQ(Titles({0, 1, 2, 3}), Column(1));
    // Files from the source pane are taken anywhere over the list.
    EXPECT_EQ(DROPEFFECT_COPY, List().OnDragOver(&hdrop, 0, CPoint(BelowRows())));
    // With files, the selection plays no part: a copy is offered over the selected row 2 as well
    // as below the rows.
    EXPECT_EQ(DROPEFFECT_COPY, List().OnDragOver(&hdrop, 0, CPoint(RowPoint(2))));
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- moving data entries

struct MoveRow {
    const char* name;
    const wchar_t* dragged;
    const wchar_t* target;  // the folder let go over
    // Decides both the point and how arrival is recognised, since the list and the tree mark the
    // row under the pointer differently.
    bool ontoTree;          // its item in the tree, else its row
    DROPEFFECT shown;
    std::vector<std::wstring> expected;
};
// The folder "sub" inside F2 shows that a folder moves with its contents: F2 on F1 gives F1/F2/
// and F1/F2/sub/. Dropped on itself, F2 must stay where it was.
const MoveRow kMoveRows[] = {
    {"folder_row_onto_folder_row", L"F2", L"F1", false, DROPEFFECT_MOVE, {L"F1/", L"F1/F2/", L"F1/F2/sub/", L"F3/"}},
    {"folder_row_onto_itself", L"F2", L"F2", false, DROPEFFECT_NONE, {L"F1/", L"F2/", L"F2/sub/", L"F3/"}},
    {"folder_row_onto_a_tree_folder", L"F2", L"F3", true, DROPEFFECT_MOVE, {L"F1/", L"F3/", L"F3/F2/", L"F3/F2/sub/"}},
};

class TargetListMoveTest : public TargetListDropTest, public ::testing::WithParamInterface<MoveRow> {};

TEST_P(TargetListMoveTest, RealDragOfADataRow)
{
    const MoveRow& r = GetParam();
    DataMode();
    HDATADISKFILE f1 = doc_->CreateDataFolder(nullptr, L"F1");
    HDATADISKFILE f2 = doc_->CreateDataFolder(nullptr, L"F2");
    // A null parent puts a folder at the top level. F2 gets a subfolder so that the move has
    // something to carry along.
    ASSERT_TRUE(f1 && f2 && doc_->CreateDataFolder(nullptr, L"F3") && doc_->CreateDataFolder(f2, L"sub"));
    ShowTop();
    ASSERT_EQ(3, Rows());
    const int from = RowOf(r.dragged);
    ASSERT_GE(from, 0);
    Select({from});
    List().SetFocus();
    win_->UpdateWindow();
    const HWND list = Ctrl().m_hWnd;
    CTargetListView* view = &List();
    CTreeCtrl& tree = Tree().GetTreeCtrl();
    POINT to;
    std::function<bool()> reached;
    if (r.ontoTree) {
        HTREEITEM item = TreeChild(r.target);
        ASSERT_TRUE(item);
        CRect rc;
        // TRUE limits the rectangle to the item's text, so the point hits the label and not the
        // empty space beside it.
        tree.GetItemRect(item, &rc, TRUE);
        to = Screen(tree.m_hWnd, POINT{rc.left + 6, (rc.top + rc.bottom) / 2});
        const HWND treeWnd = tree.m_hWnd;
        // The values are captured by copy, because item and treeWnd are gone when this function is
        // called after the block. Arrival is read from the tree's drop highlight, which the tree
        // sets on the folder under the pointer.
        reached = [=] {
            return reinterpret_cast<HTREEITEM>(::SendMessageW(treeWnd, TVM_GETNEXTITEM, TVGN_DROPHILITE, 0)) == item;
        };
    } else {
        const int target = RowOf(r.target);
        to = Screen(list, RowPoint(target));
        // Copied for the same reason: target ends with this block, while the function is used by
        // the drag below.
        reached = [=] { return view->GetLastDragRow() == target; };
    }
    // A data drag has begun as soon as the main window's list of dragged entries is no longer
    // empty.
    const DragOutcome out = Drag(list, Screen(list, RowPoint(from)), to, [&] { return !win_->GetDragDropList().IsEmpty(); }, reached);
    ASSERT_TRUE(out.began);
    ASSERT_TRUE(out.reached);
    // The effect noted is that of the list, which says nothing about the effect shown over the
    // tree.
    if (!r.ontoTree) {
        EXPECT_EQ(r.shown, out.shown);
    }
    EXPECT_EQ(r.expected, Engine());
    // The list of dragged entries must be empty after a refused drop as well, otherwise a later
    // drop would move old entries.
    EXPECT_TRUE(win_->GetDragDropList().IsEmpty());
    // The tree was rebuilt from the engine; the list shows the top level again.
    HTREEITEM moved = TreeChild(r.target);
    ASSERT_TRUE(moved);
    if (r.shown == DROPEFFECT_MOVE) {
        // F2 must be gone from the top level of the tree and, as checked next, stand as the first
        // child of the folder it was dropped on.
        EXPECT_EQ(nullptr, TreeChild(L"F2"));
        tree.Expand(moved, TVE_EXPAND);
        HTREEITEM child = tree.GetChildItem(moved);
        ASSERT_TRUE(child);
        EXPECT_EQ(CString(L"F2"), tree.GetItemText(child));
        // A drop on the list shows the top level again; one on the tree shows the folder dropped on.
        EXPECT_EQ(r.ontoTree, RowOf(L"F2") >= 0);
        if (!r.ontoTree) {
            // The host check lists this image with isoinfo.
            const std::wstring image = FreshFolder(L"klistdrop") + L"\\move.iso";
            HDATADISK disk = doc_->m_dataCtrl.m_hDataDisk;
            ASSERT_TRUE(disk);
            // The names are to be readable in both the ISO 9660 and the Joliet tree, so the file
            // system is chosen before the image is written.
            ASSERT_EQ(ORV_OK, MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET));
            ASSERT_EQ(ORV_OK, MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE));
        }
    } else {
        EXPECT_NE(-1, RowOf(L"F2"));
    }
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetListMoveTest, ::testing::ValuesIn(kMoveRows),
                         [](const ::testing::TestParamInfo<MoveRow>& info) { return std::string(info.param.name); });

TEST_F(TargetListDropTest, BootImageEntryRefusesTheDrag)
{
    DataMode();
    const std::wstring dir = FreshFolder(L"target_list_drop_boot");
    std::vector<uint8_t> image(2048, 0);
    // 0x55 0xAA in the last two bytes of the first 512 is the usual mark of a boot sector.
    image[510] = 0x55;
    image[511] = 0xAA;
    ASSERT_TRUE(WriteBytes(dir + L"\\boot.bin", image));
    HDATADISK disk = doc_->m_dataCtrl.m_hDataDisk;
    ASSERT_EQ(ORV_OK, MST_ReadBootImageFile(disk, (dir + L"\\boot.bin").c_str(), ORV_BOOT_NO_EMULATION, 0x7C0, 4));
    // The entry can be made only after the boot image is loaded into the disc; it is the row that
    // must refuse to be dragged.
    ASSERT_EQ(ORV_OK, MST_CreateBootImageFileEntry(disk, L"boot.img"));
    ASSERT_TRUE(doc_->IsBootImage(0));
    ASSERT_TRUE(doc_->CreateDataFolder(nullptr, L"A"));
    ShowTop();
    const int boot = RowOf(L"boot.img"), a = RowOf(L"A");
    ASSERT_GE(boot, 0);
    ASSERT_GE(a, 0);
    // The folder first, so that the refusal has something of its own to take back.
    Select({a, boot});
    // The notification is built by hand and sent to the list's parent, as the control would do.
    // hwndFrom and idFrom are filled in because the framework uses them to find the handler. No
    // mouse is needed, since the refusal comes before any drag starts.
    NMLISTVIEW nm = {};
    nm.hdr.hwndFrom = Ctrl().m_hWnd;
    nm.hdr.idFrom = Ctrl().GetDlgCtrlID();
    nm.hdr.code = LVN_BEGINDRAG;
    nm.iItem = boot;
    Ctrl().GetParent()->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    // The notification was sent and not posted, so the box is already recorded at this point.
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"The boot image cannot be moved from the root directory.", boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), boxes[0].type & MB_ICONMASK);
    // Nothing may be left of the drag: neither the folder A, which was selected along with the
    // boot image, nor the mark of an internal drag.
    EXPECT_TRUE(win_->GetDragDropList().IsEmpty());
    EXPECT_FALSE(List().IsInternalDrag());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- dropped files

TEST_F(TargetListDropTest, PostedDropsOnTheAudioListGoInAtTheRowAndTheBlockIsFreed)
{
    const std::wstring a = Audio(L"tone_44k16s.wav"), b = Audio(L"cbr_id3v23.mp3"), c = Audio(L"tone_48k24s_ext.wav");
    struct Row {
        const char* name;
        int rows;             // bare rows first
        // Both negative values place the point below the rows; -2 also sets the flag that tells
        // the list to ignore it.
        int at;               // the row under the drop point, -1 below the rows, -2 no point
        std::vector<std::wstring> expected;  // column 4, "" for a bare row
        std::vector<UINT> boxes;
    } rows[] = {
        {"three files onto row 2", 4, 2, {L"", L"", a, b, c, L"", L""}, {}},
        {"three files below the rows", 2, -1, {L"", L"", a, b, c}, {}},
        {"three files without a point", 1, -2, {L"", a, b, c}, {}},
        {"onto row 2 of 98: the last is added, the next refused", 98, 2, {}, {IDS_MSG_15029}},
    };
    Mode(MODE_AUDIO_CD);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Ctrl().DeleteAllItems();
        orvfw::MessageBoxSeam::Clear();
        InsertBareTrackRows(Ctrl(), r.rows);
        for (int i = 0; i < r.rows; ++i) Ctrl().SetItemText(i, 0, TrackNumbers()[i].c_str());
        // Taken after the bare rows are in, so the comparison at the end measures only what the
        // files add.
        const ULONGLONG before = List().GetAudioTotal();
        const POINT at = r.at >= 0 ? RowPoint(r.at) : BelowRows();
        HGLOBAL block = DropBlock({a, b, c}, at, r.at != -2);
        ASSERT_TRUE(block);
        // From here on the block belongs to the list. Posting means that it is handled while the
        // messages are pumped.
        List().PostMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(block));
        uidriver::Pump();
        // For a handle that has been freed, GlobalFlags returns GMEM_INVALID_HANDLE. It is checked
        // in the refused case too, where an early return could leave the block behind.
        EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), ::GlobalFlags(block)) << "the drop block was not freed";
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds());
        // 99 rows are not worth writing out, so this case checks the count, the one file that
        // fitted at row 2, and the number of the last row.
        if (r.rows == 98) {
            ASSERT_EQ(99, Rows());
            EXPECT_EQ(CString(c.c_str()), Ctrl().GetItemText(2, 4));
            EXPECT_EQ(CString(L"[CD Track:99]"), Ctrl().GetItemText(98, 0));
        } else {
            EXPECT_EQ(r.expected, Column(4));
        }
        EXPECT_EQ(TrackNumbers(), Column(0));
        // The write column shows the new total.
        CWriteCtrlWnd* column = dynamic_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL));
        ASSERT_TRUE(column);
        EXPECT_GT(List().GetAudioTotal(), before);
        // The total is counted in CD audio sectors of 2352 bytes, and the write column holds
        // bytes.
        EXPECT_EQ(List().GetAudioTotal() * 2352, column->m_ullCompilationBytes);
        EXPECT_FALSE(win_->IsBusy());
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TargetListDropTest, PostedDropsOnTheDataListGoIntoTheFolderRow)
{
    const std::wstring dir = FreshFolder(L"target_list_drop_data");
    const std::wstring x = MakeFile(dir + L"\\x.txt"), y = MakeFile(dir + L"\\y.txt"), z = MakeFile(dir + L"\\z.txt");
    struct Row {
        const char* name;
        // A folder row takes the files into itself; a file row or no row sends them to the folder
        // the list shows.
        const wchar_t* row;  // the row under the point, or none
        std::vector<std::wstring> expected;
    } rows[] = {
        {"onto a folder row", L"F", {L"F/", L"F/x.txt", L"F/y.txt"}},
        {"onto a file row: the shown folder", L"z.txt", {L"F/", L"x.txt", L"y.txt", L"z.txt"}},
        {"below the rows: the shown folder", nullptr, {L"F/", L"x.txt", L"y.txt"}},
    };
    DataMode();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row begins with an empty disc, otherwise the files of the former drop would clash
        // with the same names.
        doc_->RecreateDataDisc();
        ASSERT_TRUE(doc_->CreateDataFolder(nullptr, L"F"));
        // Only this row needs z.txt on the disc beforehand, because its drop point lies on that
        // file.
        if (r.row && std::wstring(r.row) == L"z.txt") {
            CList<ITEMIDLIST*> items;
            // The test frees this item list itself after the call, so AddItemsToTarget may not
            // keep or free it.
            items.AddTail(PathToItemIdList(z.c_str()));
            win_->AddItemsToTarget(&items, nullptr);
            ::CoTaskMemFree(items.GetHead());
            ASSERT_EQ((std::vector<std::wstring>{L"F/", L"z.txt"}), Engine());
        }
        ShowTop();
        const int row = r.row ? RowOf(r.row) : -1;
        if (r.row) {
            // Without this check a missing row would fall back to the point below the rows and
            // quietly test another case.
            ASSERT_GE(row, 0);
        }
        // The point must be taken after the top level was shown again, since rebuilding the rows
        // can move them.
        HGLOBAL block = DropBlock({x, y}, row >= 0 ? RowPoint(row) : BelowRows(), true);
        List().PostMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(block));
        uidriver::Pump();
        EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), ::GlobalFlags(block)) << "the drop block was not freed";
        EXPECT_EQ(r.expected, Engine());
        EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    }
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- drags from the source list

TEST_F(TargetListDropTest, FilesDraggedFromTheSourceListGoInAtTheRow)
{
    const std::wstring dir = FreshFolder(L"target_list_drop_source");
    const std::wstring names[] = {L"s1.wav", L"s2.wav", L"s3.wav"};
    // The same recording under three names: the contents do not matter, but the names make the
    // order of the inserted rows visible.
    for (const std::wstring& n : names) ASSERT_TRUE(::CopyFileW(Audio(L"tone_44k16s.wav").c_str(), (dir + L"\\" + n).c_str(), FALSE));
    Mode(MODE_AUDIO_CD);
    TitledRows(4);
    CSourceListView& source = SourceListOf(*win_);
    NavigateSourceList(*win_, dir);
    uidriver::Pump();
    // The details view is chosen so that the label rectangle read below is that of the first
    // column.
    source.SetViewStyle(1);
    CListCtrl& src = source.GetListCtrl();
    ASSERT_EQ(3, src.GetItemCount());
    // All three files are selected, and pressing on the first of them drags the whole selection.
    src.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    source.SetFocus();
    win_->UpdateWindow();
    CRect label;
    src.GetItemRect(0, &label, LVIR_LABEL);
    const POINT from = Screen(src.m_hWnd, POINT{label.left + 8, (label.top + label.bottom) / 2});
    const POINT to = Screen(Ctrl().m_hWnd, RowPoint(2));
    CTargetListView* view = &List();
    const DWORD thread = ::GetCurrentThreadId();
    const HWND srcWnd = src.m_hWnd;
    // This drag starts in another list, so the target list's own drag mark cannot show the
    // beginning; instead a running OLE drag of this thread is looked for.
    const DragOutcome out = Drag(srcWnd, from, to, [&] { return OleDragRunning(thread, srcWnd); },
                                 [&] { return view->GetLastDragRow() == 2; });
    ASSERT_TRUE(out.began);
    ASSERT_TRUE(out.reached);
    EXPECT_EQ(DROPEFFECT_COPY, out.shown);
    // Column 4 holds the file paths and is empty for the bare rows. The files push the former rows
    // 2 and 3 down to 5 and 6.
    std::vector<std::wstring> expected = {L"", L"", dir + L"\\s1.wav", dir + L"\\s2.wav", dir + L"\\s3.wav", L"", L""};
    EXPECT_EQ(expected, Column(4));
    EXPECT_EQ(TrackNumbers(), Column(0));
    CWriteCtrlWnd* column = dynamic_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL));
    ASSERT_TRUE(column);
    EXPECT_EQ(List().GetAudioTotal() * 2352, column->m_ullCompilationBytes);
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    EXPECT_TRUE(Reports().empty());
}

// CD tracks of the mounted audio CD, dragged from the source list's CD rows: each is ripped
// through J9's dialog and its row goes in at the drop row. A drag that drops nowhere leaves no
// tracks behind for a later add.
struct CdDropRow {
    const char* name;
    // With -2 the target list never sees the pointer, so nothing may be ripped or inserted.
    int at;  // the target row let go over, -1 below the rows, -2 over the source list itself
    std::vector<std::wstring> titles;
};
const CdDropRow kCdDropRows[] = {
    {"onto_row_2", 2, {L"r0", L"r1", L"First", L"Second", L"r2"}},
    {"below_the_rows", -1, {L"r0", L"r1", L"r2", L"First", L"Second"}},
    {"released_over_the_source_list", -2, {L"r0", L"r1", L"r2"}},
};

class TargetListCdDropTest : public TargetListDropTest, public ::testing::WithParamInterface<CdDropRow> {
protected:
    void TearDown() override
    {
        // The watch ends before the window is taken down, so it does not look for dialogs of a
        // window that is going away.
        rip_.Stop();
        TargetListDropTest::TearDown();
    }
    RipWatch rip_;
};

TEST_P(TargetListCdDropTest, CdTracksDraggedFromTheSourceList)
{
    const CdDropRow& r = GetParam();
    Device('R').drive().Insert(TwoTrackAudioCd());
    // The watch has to run before the drag, because ripping opens its dialog while the drop is
    // being handled.
    StartCdRipWatch(rip_);
    Mode(MODE_AUDIO_CD);
    TitledRows(3);
    CSourceListView& source = SourceListOf(*win_);
    source.SetViewStyle(1);
    // As the source tree's choice of the CD letter shows it.
    doc_->LoadSourceCdTrackNames(1, DriveNumber('R'));
    // The names are loaded just before, so the rows show the titles of the disc that was put in.
    source.ShowCdTracks(DriveNumber('R'));
    CListCtrl& src = source.GetListCtrl();
    ASSERT_EQ(2, src.GetItemCount());
    src.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    win_->UpdateWindow();
    CRect label;
    src.GetItemRect(0, &label, LVIR_LABEL);
    const POINT from = Screen(src.m_hWnd, POINT{label.left + 8, (label.top + label.bottom) / 2});
    CRect client;
    src.GetClientRect(&client);
    const POINT to = r.at == -2 ? Screen(src.m_hWnd, POINT{client.left + 30, client.bottom - 10})
                                : Screen(Ctrl().m_hWnd, r.at >= 0 ? RowPoint(r.at) : BelowRows());
    CTargetListView* view = &List();
    const DWORD thread = ::GetCurrentThreadId();
    const HWND srcWnd = src.m_hWnd;
    const int at = r.at;
    // Over the source list there is no target row to wait for, so arrival is taken as given.
    // Elsewhere the row must match and the list must already offer a copy, or letting go could be
    // too early.
    const DragOutcome out = Drag(srcWnd, from, to, [&] { return OleDragRunning(thread, srcWnd); }, [&] {
        return at == -2 || (view->GetLastDragRow() == at && view->GetLastDropEffect() == DROPEFFECT_COPY);
    });
    ASSERT_TRUE(out.began);
    ASSERT_TRUE(out.reached);
    // One rip dialog for each of the two tracks, and none when the drag ends over the source list.
    const int ripped = r.at == -2 ? 0 : 2;
    EXPECT_EQ(ripped, rip_.shown);
    EXPECT_EQ(r.titles, Column(1));
    EXPECT_EQ(TrackNumbers(), Column(0));
    for (int row = 0; row < Rows(); ++row) {
        const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
        ASSERT_NE(nullptr, pItem);
        // The rows made by the test have titles that start with "r" and the tracks of the disc do
        // not. Only ripped tracks may carry the mark for a temporary WAV file; the bare rows must
        // not.
        const bool rip = Column(1)[row][0] != L'r';
        EXPECT_EQ(rip, pItem->bTempWav != FALSE) << row;
    }
    CWriteCtrlWnd* column = dynamic_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL));
    ASSERT_TRUE(column);
    EXPECT_EQ(List().GetAudioTotal() * 2352, column->m_ullCompilationBytes);
    EXPECT_TRUE(win_->GetDragDropList().IsEmpty());
    EXPECT_FALSE(win_->IsBusy());
    // A later add of a file adds that file, not the tracks of the drag.
    const std::wstring wav = Audio(L"tone_44k16s.wav");
    CList<ITEMIDLIST*> items;
    items.AddTail(PathToItemIdList(wav.c_str()));
    // Adds an ordinary file after the drag. Tracks left over from the drag would be ripped or
    // inserted now, which the unchanged dialog count and the single additional row rule out.
    win_->AddItemsToTarget(&items, nullptr);
    ::CoTaskMemFree(items.GetHead());
    EXPECT_EQ(ripped, rip_.shown);
    ASSERT_EQ(static_cast<int>(r.titles.size()) + 1, Rows());
    EXPECT_EQ(CString(wav.c_str()), Ctrl().GetItemText(Rows() - 1, 4));
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetListCdDropTest, ::testing::ValuesIn(kCdDropRows),
                         [](const ::testing::TestParamInfo<CdDropRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a move that stops

// The list's move stops at the first entry the document refuses: entries moved before it stay
// moved and both panes show them where they are now; a refusal of the first moves nothing.
TEST_F(TargetListDropTest, EntriesMovedBeforeAClashStayMovedAndShown)
{
    struct Row {
        const char* name;
        std::vector<const wchar_t*> dragged;
        // TRUE as soon as one entry has moved, even if a later one was refused; FALSE only when
        // nothing moved.
        BOOL result;
        // The same result seen in three places: in the engine, in the list's top level, and inside
        // A in the tree. The folders "y" and "Y" clash because names are compared without regard
        // to case.
        std::vector<std::wstring> engine, rows, inA;
    } rows[] = {
        {"x moves, y clashes with A/Y, z stays", {L"x", L"y", L"z"}, TRUE,
         {L"A/", L"A/Y/", L"A/x/", L"y/", L"z/"}, {L"A", L"y", L"z"}, {L"x", L"Y"}},
        {"the first clashes: nothing moves", {L"y", L"x"}, FALSE,
         {L"A/", L"A/Y/", L"x/", L"y/", L"z/"}, {L"A", L"x", L"y", L"z"}, {L"Y"}},
    };
    DataMode();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        doc_->RecreateDataDisc();
        HDATADISKFILE a = doc_->CreateDataFolder(nullptr, L"A");
        ASSERT_TRUE(a && doc_->CreateDataFolder(a, L"Y"));
        for (const wchar_t* n : {L"x", L"y", L"z"}) ASSERT_TRUE(doc_->CreateDataFolder(nullptr, n));
        ShowTop();
        // The tree shows A open, so that a tree left as it was would still lack x there.
        HTREEITEM itemA = TreeChild(L"A");
        ASSERT_TRUE(itemA);
        Tree().GetTreeCtrl().Expand(itemA, TVE_EXPAND);
        orvfw::MessageBoxSeam::Clear();
        // The entries are added in the order of the table and not of the rows, because the order
        // decides what moves before the clash: {x, y, z} moves x, while {y, x} stops at once.
        for (const wchar_t* n : r.dragged) {
            const int row = RowOf(n);
            ASSERT_GE(row, 0);
            const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
            tagDRAGDROPPARAM param = {};
            // The parent is noted with each entry, as it is before the move.
            param.hParent = doc_->GetDataParent(pItem->hNode);
            param.hNode = pItem->hNode;
            ASSERT_TRUE(win_->AddDragDropParam(param));
        }
        COleDataSource empty;
        COleDataObject data;
        data.Attach(empty.GetDataObject(), FALSE);
        const POINT over = RowPoint(RowOf(L"A"));
        // The pointer passes over the row before the drop, as in a real drag. The clash is not
        // known at this time, so a move is still shown.
        EXPECT_EQ(DROPEFFECT_MOVE, List().OnDragOver(&data, 0, over));
        EXPECT_EQ(r.result, List().OnDrop(&data, DROPEFFECT_MOVE, over));
        // Emptied by hand, so that the next row of the table starts without these entries.
        win_->ClearDragDropList();
        uidriver::Pump();
        EXPECT_EQ(r.engine, Engine());
        // Exactly one message, although z was still waiting: the move ends at the first refusal.
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15275}, uidriver::MessageBoxIds());
        std::vector<std::wstring> shown = Column(0);
        // Both sides are sorted, because the test is about which entries are shown and not about
        // their order.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(r.rows, shown);
        CTreeCtrl& tree = Tree().GetTreeCtrl();
        // The tree was rebuilt, so the item found before the drop may no longer be valid and is
        // looked up again.
        itemA = TreeChild(L"A");
        ASSERT_TRUE(itemA);
        tree.Expand(itemA, TVE_EXPAND);
        std::vector<std::wstring> inA;
        for (HTREEITEM h = tree.GetChildItem(itemA); h; h = tree.GetNextSiblingItem(h))
            inA.emplace_back((LPCWSTR)tree.GetItemText(h));
        std::sort(inA.begin(), inA.end());
        std::vector<std::wstring> expectedInA = r.inA;
        std::sort(expectedInA.begin(), expectedInA.end());
        EXPECT_EQ(expectedInA, inA);
        // x is missing from the top level exactly when the call reported a move.
        EXPECT_EQ(!r.result, TreeChild(L"x") != nullptr);
    }
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
