// Dragging on the data disc's tree and adding shell items to the data disc, on the real
// document, engine, file-progress dialog and frame: real mouse drags by SendInput from a helper
// thread while this thread pumps, dropped files and source-pane drags built here.
#include "target_tree_rig.h"

#include "afxole.h"
#include "data_disc_names.h"
#include "dialog_script.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_tree_view.h"
#include "orvantix.h"
#include "shell/general_util.h"
#include "shell/modes.h"

#include <atomic>
#include <functional>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

class TargetTreeDropTest : public TargetTreeRig {
protected:
    void SetUp() override
    {
        TargetTreeRig::SetUp();
        if (HasFatalFailure()) return;
        // The tree shown beside the list, wide enough to point at its items.
        CTargetFrameWnd* target = static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME));
        ASSERT_TRUE(target);
        target->SetMode(MODE_DATA_DISC);
        target->ShowTree(TRUE);
        target->GetInnerSplitter().SetColumnInfo(0, 300, 0);
        target->GetInnerSplitter().RecalcLayout();
        CRect client;
        view_->GetClientRect(&client);
        ASSERT_GT(client.Width(), 100);
        ASSERT_GT(client.Height(), 100);
        dir_ = FreshFolder(L"tree_drop");
    }
    void TearDown() override
    {
        ::SetCursorPos(0, 0);
        FrameTest::TearDown();
    }

    // The engine's subtree below a node (NULL: the top level), "name" or "name/" for a folder,
    // with children after their folder as "folder/child", sorted.
    std::vector<std::wstring> Engine(HDATADISKFILE node = nullptr) { return DataDiscNames(*doc_, node); }
    void Rebuild()
    {
        tagVIEWUPDATEPARAM p;
        p.nKind = VIEWUPDATE_TARGET_TREE;
        p.nAction = 1;
        view_->ApplyUpdate(&p);
    }
    void Reset()
    {
        doc_->RecreateDataDisc();
        Rebuild();
        Tree().SelectItem(Root());
        orvfw::MessageBoxSeam::Clear();
    }
    // A\B\C\D and E at the top level, every level shown.
    void MakeNested()
    {
        Reset();
        MakeNestedFolders();
        if (HasFatalFailure()) return;
        Rebuild();
        for (HDATADISKFILE n : {a_, b_, c_}) Tree().Expand(Item(n), TVE_EXPAND);
    }
    HTREEITEM Item(HDATADISKFILE node)
    {
        if (!node) return Root();
        HTREEITEM parent = Item(doc_->GetDataParent(node));
        Tree().Expand(parent, TVE_EXPAND);
        return view_->FindChildItem(parent, node);
    }
    POINT ScreenCenter(HTREEITEM item)
    {
        CRect r;
        Tree().GetItemRect(item, &r, TRUE);
        POINT p = {r.left + 6, (r.top + r.bottom) / 2};
        Tree().ClientToScreen(&p);
        return p;
    }
    std::wstring MakeFile(const std::wstring& path)
    {
        EXPECT_TRUE(WriteBytes(path, Content(64, 5))) << "cannot write";
        return path;
    }
    std::wstring MakeFolder(const std::wstring& path)
    {
        EXPECT_TRUE(::CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        return path;
    }

    std::wstring dir_;
};

// Item ID lists of paths (an empty path: a NULL entry), freed with the list.
struct ItemList {
    explicit ItemList(const std::vector<std::wstring>& paths)
    {
        for (const std::wstring& p : paths) list.AddTail(p.empty() ? nullptr : PathToItemIdList(p.c_str()));
    }
    ~ItemList()
    {
        for (POSITION pos = list.GetHeadPosition(); pos;)
            if (ITEMIDLIST* p = list.GetNext(pos)) ::CoTaskMemFree(p);
    }
    CList<ITEMIDLIST*> list{10};
};

// A CF_HDROP data source as the source panes offer it.
struct HdropSource {
    explicit HdropSource(const std::vector<std::wstring>& paths)
    {
        CStringArray a;
        for (const std::wstring& p : paths) a.Add(p.c_str());
        source.CacheGlobalData(CF_HDROP, OrvBuildDropFiles(a));
        object.Attach(source.GetDataObject(), FALSE);
    }
    COleDataSource source;
    COleDataObject object;
};

// The bytes of a movable block (empty when the handle is no block).
std::vector<BYTE> BlockBytes(HGLOBAL h)
{
    std::vector<BYTE> out;
    if (::GlobalFlags(h) == GMEM_INVALID_HANDLE) return out;
    const SIZE_T size = ::GlobalSize(h);
    if (const BYTE* p = static_cast<const BYTE*>(::GlobalLock(h))) {
        out.assign(p, p + size);
        ::GlobalUnlock(h);
    }
    return out;
}


void Key(WORD vk, bool up)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &in, sizeof(in));
}

}  // namespace

// ---------------------------------------------------------------- adding shell items

TEST_F(TargetTreeDropTest, AddItemsToDataDiscTable)
{
    const std::wstring a = MakeFile(dir_ + L"\\a.txt"), b = MakeFile(dir_ + L"\\b.txt");
    const std::wstring folder = MakeFolder(dir_ + L"\\F");
    MakeFile(folder + L"\\f1.txt");
    MakeFolder(folder + L"\\sub");
    MakeFile(folder + L"\\sub\\g.txt");
    const std::wstring gone = MakeFile(dir_ + L"\\gone.txt");
    // R: is the work drive's cdrom-r folder, which a fresh run has not made yet.
    ::CreateDirectoryW(L"T:\\cdrom-r", nullptr);
    const std::wstring onCd = L"R:\\tree_drop_cd.txt";
    ASSERT_TRUE(WriteBytes(onCd, Content(10, 1)));
    ASSERT_EQ(DRIVE_CDROM, ::GetDriveTypeW(L"R:\\"));
    const std::vector<std::wstring> folderTree = {L"F/", L"F/f1.txt", L"F/sub/", L"F/sub/g.txt"};
    struct Row {
        const char* name;
        std::vector<std::wstring> items;
        bool intoT;        // a folder "T" as target node, else the root selected and no node
        int pathDialog;    // 0: no reading-error dialog; else the answer
        std::vector<UINT> boxes;
        std::vector<std::wstring> expected;  // below the target
    } rows[] = {
        {"top level: a folder by its own name, a file at the top", {folder, a}, false, 0, {},
         {L"F/", L"F/f1.txt", L"F/sub/", L"F/sub/g.txt", L"a.txt"}},
        {"into a folder node", {a, folder}, true, 0, {}, {L"F/", L"F/f1.txt", L"F/sub/", L"F/sub/g.txt", L"a.txt"}},
        {"a file on the CD letter stops everything", {a, onCd, b}, false, 0, {IDS_MSG_15185}, {}},
        {"a NULL item stops everything", {a, L"", b}, false, 0, {IDS_MSG_15267}, {}},
        {"an unreadable item, Continue: the others", {a, gone, b}, false, IDOK, {}, {L"a.txt", L"b.txt"}},
        {"an unreadable item, Cancel: none", {a, gone, b}, false, IDCANCEL, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        HDATADISKFILE target = nullptr;
        if (r.intoT) {
            target = doc_->CreateDataFolder(nullptr, L"T");
            ASSERT_TRUE(target);
            Rebuild();
        }
        MakeFile(gone);
        ItemList items(r.items);
        ::DeleteFileW(gone.c_str());  // the shell still describes it
        bool dialogShown = false;
        std::wstring dialogPath;
        DialogScript answer(
            [&](HWND dlg) {
                dialogShown = true;
                dialogPath = uidriver::GetText(uidriver::Control(dlg, IDC_FILE_NAME));
                uidriver::Command(dlg, r.pathDialog ? r.pathDialog : IDCANCEL);
            },
            IDD_FILE_PATH_ERROR);
        EXPECT_EQ(0, view_->AddItemsToDataDisc(&items.list, target));
        EXPECT_EQ(r.pathDialog != 0, dialogShown);
        if (dialogShown) {
            EXPECT_EQ(gone, dialogPath);
        }
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds());
        EXPECT_EQ(r.expected, Engine(target));
        if (r.intoT) {
            EXPECT_EQ(L"T/", Engine().front());
        }
    }
    ::DeleteFileW(onCd.c_str());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- files dropped the old way

TEST_F(TargetTreeDropTest, DroppedFilesGoToTheHighlightedFolderAndTheBlockIsFreed)
{
    // A path of 300 characters and names outside any code page.
    std::wstring deep = dir_;
    for (int i = 0; deep.size() < 250; ++i) deep = MakeFolder(deep + L"\\" + std::wstring(30, wchar_t(L'k' + i % 5)));
    std::wstring leaf = deep + L"\\";
    leaf += std::wstring(300 - leaf.size() - 4, L'z') + L".txt";
    ASSERT_EQ(300u, leaf.size());
    ASSERT_TRUE(WriteBytes(L"\\\\?\\" + leaf, Content(32, 2)));
    const std::wstring uni = MakeFile(dir_ + L"\\\u65e5\u672c\u8a9e \u00e9t\u00e9.txt");
    const std::wstring uniFolder = MakeFolder(dir_ + L"\\\u0394\u03b5\u03bb\u03c4\u03b1");
    MakeFile(uniFolder + L"\\\u0444.txt");
    Reset();
    HDATADISKFILE t = doc_->CreateDataFolder(nullptr, L"T");
    ASSERT_TRUE(t);
    Rebuild();
    struct Row {
        const char* name;
        bool highlight;
        std::vector<std::wstring> paths;
        std::vector<std::wstring> expected;  // the whole disc
    } rows[] = {
        // The 300-character path is read whole (cut short it would be missing: 15267), but the
        // engine takes no source path past MAX_PATH and leaves it out without a word.
        {"onto the highlighted folder", true, {leaf, uni, uniFolder},
         {L"T/", L"T/\u0394\u03b5\u03bb\u03c4\u03b1/",
          L"T/\u0394\u03b5\u03bb\u03c4\u03b1/\u0444.txt", L"T/\u65e5\u672c\u8a9e \u00e9t\u00e9.txt"}},
        {"no highlight: the selected folder", false, {uni}, {L"T/", L"\u65e5\u672c\u8a9e \u00e9t\u00e9.txt"}},
        {"a missing path stops the drop", true, {uni, dir_ + L"\\nothing.txt"}, {L"T/"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        t = doc_->CreateDataFolder(nullptr, L"T");
        Rebuild();
        HTREEITEM item = Child(Root(), L"T");
        ASSERT_TRUE(item);
        Tree().SelectItem(Root());
        Tree().SelectDropTarget(r.highlight ? item : nullptr);
        CStringArray paths;
        for (const std::wstring& p : r.paths) paths.Add(p.c_str());
        HGLOBAL block = OrvBuildDropFiles(paths);
        ASSERT_TRUE(block);
        DialogScript unreadable([](HWND dlg) { uidriver::Command(dlg, IDCANCEL); }, IDD_FILE_PATH_ERROR);
        const std::vector<BYTE> bytes = BlockBytes(block);
        view_->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(block));
        EXPECT_FALSE(unreadable.ran);
        // A freed handle may be handed out again at once (the progress dialog's controls take
        // movable memory): what must be gone is the drop's block, whatever its number now holds.
        EXPECT_TRUE(::GlobalFlags(block) == GMEM_INVALID_HANDLE || BlockBytes(block) != bytes)
            << "the drop block was not freed";
        EXPECT_EQ(r.expected, Engine());
        EXPECT_EQ(nullptr, Tree().GetDropHilightItem());
        if (r.expected.size() == 1) {
            EXPECT_EQ(std::vector<UINT>{IDS_MSG_15267}, uidriver::MessageBoxIds());
        } else {
            EXPECT_TRUE(uidriver::MessageBoxIds().empty());
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- source-pane drags

TEST_F(TargetTreeDropTest, SourcePaneDragIsCopiedOntoAFolderAndHoverExpands)
{
    const std::wstring a = MakeFile(dir_ + L"\\a.txt");
    const std::wstring folder = MakeFolder(dir_ + L"\\G");
    MakeFile(folder + L"\\g1.txt");
    MakeNested();
    HdropSource drag({a, folder});
    // Collapsed folders to hover over.
    Tree().Expand(Item(a_), TVE_COLLAPSE);
    HTREEITEM itemA = Item(a_), itemE = Item(e_);
    Tree().Expand(itemA, TVE_COLLAPSE);
    auto Over = [&](HTREEITEM h, DWORD keys = 0) {
        CRect r;
        Tree().GetItemRect(h, &r, TRUE);
        return view_->OnDragOver(&drag.object, keys, CPoint(r.left + 4, (r.top + r.bottom) / 2));
    };
    EXPECT_EQ(DROPEFFECT_NONE, view_->OnDragEnter(&drag.object, 0, CPoint(1, 1)));
    EXPECT_EQ(DROPEFFECT_COPY, Over(itemA));
    EXPECT_EQ(itemA, Tree().GetDropHilightItem());
    EXPECT_FALSE(Tree().GetItemState(itemA, TVIS_EXPANDED) & TVIS_EXPANDED);
    main_->ShowWindow(SW_SHOW);
    main_->SetForegroundWindow();
    main_->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(uidriver::SaveWindowPng(view_->m_hWnd, "pane_target_tree_drop_highlight"));
    // The hover timer fires: the next drag-over on the same folder expands it.
    view_->PostMessage(WM_TIMER, IDT_DRAG_HOVER);
    uidriver::Pump();
    EXPECT_TRUE(view_->IsHoverExpired());
    EXPECT_EQ(DROPEFFECT_COPY, Over(itemA, MK_CONTROL));
    EXPECT_TRUE(Tree().GetItemState(itemA, TVIS_EXPANDED) & TVIS_EXPANDED);
    // Another folder first restarts the hover.
    Tree().Expand(itemA, TVE_COLLAPSE);
    view_->PostMessage(WM_TIMER, IDT_DRAG_HOVER);
    uidriver::Pump();
    EXPECT_EQ(DROPEFFECT_COPY, Over(itemE));
    EXPECT_FALSE(view_->IsHoverExpired());
    EXPECT_EQ(DROPEFFECT_COPY, Over(itemA));
    EXPECT_FALSE(Tree().GetItemState(itemA, TVIS_EXPANDED) & TVIS_EXPANDED);
    // Off every item: no drop and no highlight.
    EXPECT_EQ(DROPEFFECT_NONE, view_->OnDragOver(&drag.object, 0, CPoint(890, 590)));
    EXPECT_EQ(nullptr, Tree().GetDropHilightItem());

    // The drop adds through the file-progress dialog under the folder.
    Over(itemE);
    CRect r;
    Tree().GetItemRect(itemE, &r, TRUE);
    EXPECT_TRUE(view_->OnDrop(&drag.object, DROPEFFECT_COPY, CPoint(r.left + 4, (r.top + r.bottom) / 2)));
    EXPECT_EQ((std::vector<std::wstring>{L"G/", L"G/g1.txt", L"a.txt"}), Engine(e_));
    // The host check lists this image with isoinfo.
    const std::wstring image = FreshFolder(L"ktreedrop") + L"\\drop.iso";
    HDATADISK disk = doc_->m_dataCtrl.m_hDataDisk;
    ASSERT_TRUE(disk);
    ASSERT_EQ(ORV_OK, MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET));
    ASSERT_EQ(ORV_OK, MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE));
    EXPECT_EQ(nullptr, Tree().GetDropHilightItem());
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
    EXPECT_TRUE(Reports().empty());
}

// The target list's drags carry several entries in the main frame's drag list and no data: a
// move stops at the first entry the document refuses, and what moved before stays moved.
TEST_F(TargetTreeDropTest, EntriesMovedBeforeAClashStayMoved)
{
    MakeNested();
    const HDATADISKFILE x = doc_->CreateDataFolder(e_, L"x");
    const HDATADISKFILE y = doc_->CreateDataFolder(e_, L"y");
    const HDATADISKFILE z = doc_->CreateDataFolder(e_, L"z");
    ASSERT_TRUE(x && y && z && doc_->CreateDataFolder(a_, L"Y"));
    Rebuild();
    // Both folders shown open, so that a tree left as it was would still list x under E.
    HTREEITEM itemA = Item(a_);
    Tree().Expand(itemA, TVE_EXPAND);
    ASSERT_TRUE(Item(x) && Child(itemA, L"Y"));
    for (HDATADISKFILE n : {x, y, z}) {
        tagDRAGDROPPARAM param = {};
        param.hParent = e_;
        param.hNode = n;
        ASSERT_TRUE(main_->AddDragDropParam(param));
    }
    COleDataSource empty;
    COleDataObject data;
    data.Attach(empty.GetDataObject(), FALSE);
    CRect r;
    Tree().GetItemRect(Item(a_), &r, TRUE);
    const CPoint over(r.left + 4, (r.top + r.bottom) / 2);
    EXPECT_EQ(DROPEFFECT_MOVE, view_->OnDragOver(&data, 0, over));
    EXPECT_EQ(DROPEFFECT_COPY, view_->OnDragOver(&data, MK_CONTROL, over));
    EXPECT_FALSE(view_->OnDrop(&data, DROPEFFECT_MOVE, over));
    main_->ClearDragDropList();
    EXPECT_EQ(a_, doc_->GetDataParent(x));
    EXPECT_EQ(e_, doc_->GetDataParent(y));
    EXPECT_EQ(e_, doc_->GetDataParent(z));
    EXPECT_EQ((std::vector<std::wstring>{L"A/", L"A/B/", L"A/B/C/", L"A/B/C/D/", L"A/Y/", L"A/x/", L"E/", L"E/y/",
                                         L"E/z/"}),
              Engine());
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15275}, uidriver::MessageBoxIds());
    // The tree shows the moved entry under its new folder only.
    EXPECT_TRUE(view_->FindChildItem(Item(a_), x));
    EXPECT_EQ(nullptr, view_->FindChildItem(Item(e_), x));
    EXPECT_EQ(nullptr, Tree().GetDropHilightItem());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- real drags inside the tree

// One drag of the folder C (of A\\B\\C\\D and E) per row, each in a fresh window: under Wine
// the tree starts no drag from the press that follows an ended one.
namespace {

struct DragRow {
    const char* name;
    wchar_t target;     // A B C D E
    bool ctrl;
    bool clash;         // "c" already in A
    DROPEFFECT shown;   // the effect over the target just before the release
    bool moved;         // C now in A
};
const DragRow kDragRows[] = {
    {"onto_itself", L'C', false, false, DROPEFFECT_NONE, false},
    {"onto_its_subfolder", L'D', false, false, DROPEFFECT_NONE, false},
    {"onto_its_parent", L'B', false, false, DROPEFFECT_NONE, false},
    {"onto_its_grandparent", L'A', false, false, DROPEFFECT_MOVE, true},
    {"with_Ctrl_a_copy_that_adds_nothing", L'A', true, false, DROPEFFECT_COPY, false},
    {"a_same_name_in_other_case_stops_the_move", L'A', false, true, DROPEFFECT_MOVE, false},
};

class TargetTreeRealDragTest : public TargetTreeDropTest, public ::testing::WithParamInterface<DragRow> {};

TEST_P(TargetTreeRealDragTest, FolderDraggedInsideTheTree)
{
    main_->ShowWindow(SW_SHOW);
    main_->SetForegroundWindow();
    const DragRow& r = GetParam();
    {
        MakeNested();
        if (r.clash) {
            ASSERT_TRUE(doc_->CreateDataFolder(a_, L"c"));
            Rebuild();
            for (HDATADISKFILE n : {a_, b_, c_}) Tree().Expand(Item(n), TVE_EXPAND);
        }
        const std::vector<std::wstring> before = Engine();
        const HDATADISKFILE nodes[] = {a_, b_, c_, d_, e_};
        HTREEITEM target = Item(nodes[r.target - L'A']);
        HTREEITEM source = Item(c_);
        ASSERT_TRUE(target && source);
        main_->UpdateWindow();
        CRect label;
        Tree().GetItemRect(source, &label, TRUE);
        POINT from = {label.left + 2, label.top + 3};
        Tree().ClientToScreen(&from);
        const POINT to = ScreenCenter(target);
        const HWND tree = Tree().m_hWnd;
        // The keys of the drag (Ctrl) go to the window with the keyboard focus.
        main_->SetForegroundWindow();
        Tree().SetFocus();
        std::atomic<bool> done{false};
        std::atomic<bool> highlighted{false};
        std::atomic<int> stage{0};  // 1: the drag never began, 2: the target never showed
        DROPEFFECT shown = 0xFFFF;
        std::thread helper([&] {
            auto highlight = [&] {
                return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_DROPHILITE, 0));
            };
            // Nudges the mouse about a point until the tree shows what is wanted (the drag loop
            // answers every move); false after the limit.
            auto hoverUntil = [&](POINT at, DWORD limit, const std::function<bool()>& wanted, int step = 1) {
                const DWORD start = ::GetTickCount();
                for (int i = 0; ::GetTickCount() - start < limit; ++i) {
                    uidriver::SendMouse(MOUSEEVENTF_MOVE, POINT{at.x + (i % 2) * step, at.y});
                    ::SendMessageW(tree, WM_NULL, 0, 0);
                    if (wanted()) return true;
                    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
                }
                return false;
            };
            ::SetCursorPos(from.x, from.y);
            uidriver::SendMouse(MOUSEEVENTF_MOVE, from);
            uidriver::SendMouse(MOUSEEVENTF_LEFTDOWN, from);
            // The press may select the folder first, and the list that follows the selection
            // handles messages: moves made meanwhile never reach the tree's drag detection. So
            // the mouse goes on leaving the drag rectangle until the drag shows the dragged folder
            // as the drop target.
            const bool ok = hoverUntil(from, 15000, [&] { return highlight() == source; }, 8);
            stage = ok ? 2 : 1;
            if (ok && r.ctrl) Key(VK_CONTROL, false);
            // A key pressed while the window is still becoming the keyboard's can be lost: Ctrl is
            // pressed again (a repeat) every half second until the drag shows the copy.
            DWORD lastPress = ::GetTickCount();
            highlighted = ok && hoverUntil(to, 15000, [&] {
                              if (r.ctrl && view_->GetLastDropEffect() != DROPEFFECT_COPY &&
                                  ::GetTickCount() - lastPress >= 500) {
                                  Key(VK_CONTROL, false);
                                  lastPress = ::GetTickCount();
                              }
                              return highlight() == target && (!r.ctrl || view_->GetLastDropEffect() == DROPEFFECT_COPY);
                          });
            if (highlighted) stage = 3;
            shown = view_->GetLastDropEffect();
            uidriver::SendMouse(MOUSEEVENTF_LEFTUP, to);
            if (r.ctrl) {
                // Ctrl stays down until the drop is done: the drop reads the keys as they are then.
                const DWORD start = ::GetTickCount();
                while (view_->GetLastDropEffect() != DROPEFFECT_NONE && ::GetTickCount() - start < 15000)
                    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
                Key(VK_CONTROL, true);
            }
            done = true;
        });
        const bool ended = uidriver::WaitUntil([&] { return done.load(); }, 30000, "the drag to end");
        helper.join();
        ASSERT_TRUE(ended);
        uidriver::Pump();
        EXPECT_TRUE(highlighted.load());
        EXPECT_EQ(3, stage.load());
        EXPECT_EQ(r.shown, shown);
        EXPECT_TRUE(view_->GetLastDropEffect() == DROPEFFECT_NONE);
        EXPECT_TRUE(main_->GetDragDropList().IsEmpty());
        if (r.moved) {
            EXPECT_EQ(a_, doc_->GetDataParent(c_));
            EXPECT_EQ((std::vector<std::wstring>{L"A/", L"A/B/", L"A/C/", L"A/C/D/", L"E/"}), Engine());
            HTREEITEM sel = Tree().GetSelectedItem();
            ASSERT_TRUE(sel);
            EXPECT_EQ(CString(L"A"), Tree().GetItemText(sel));
            EXPECT_EQ(a_, view_->GetItemNode(sel));
        } else {
            EXPECT_EQ(b_, doc_->GetDataParent(c_));
            EXPECT_EQ(before, Engine());
        }
    }
    EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetTreeRealDragTest, ::testing::ValuesIn(kDragRows),
                         [](const ::testing::TestParamInfo<DragRow>& info) { return std::string(info.param.name); });

}  // namespace
