// The data disc's folder tree on the real document and engine: lazy loading, New Folder, the
// volume label and folder names edited on the items, deleting, refreshing and the modes.
#include "imported_session.h"
#include "popup_menu_watch.h"
#include "target_tree_rig.h"

#include "jobs/write_ctrl_wnd.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "orvantix.h"
#include "shell/modes.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

class TargetTreeViewTest : public TargetTreeRig {
protected:
    // Texts of an item's child items, in order.
    std::vector<std::wstring> Children(HTREEITEM item)
    {
        std::vector<std::wstring> out;
        for (HTREEITEM h = Tree().GetChildItem(item); h; h = Tree().GetNextSiblingItem(h))
            out.push_back((LPCWSTR)Tree().GetItemText(h));
        return out;
    }
    // Names of the engine's folders below a node (NULL: the top level).
    std::vector<std::wstring> EngineChildren(HDATADISKFILE node)
    {
        std::vector<std::wstring> out;
        for (HDATADISKFILE h = node ? doc_->GetDataChild(node) : doc_->GetDataRoot(); h; h = doc_->GetDataNext(h)) {
            WIN32_FIND_DATAW fd = {};
            if (doc_->GetDataFindData(h, &fd)) out.push_back(fd.cFileName);
        }
        return out;
    }
    static std::vector<std::wstring> Sorted(std::vector<std::wstring> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::wstring Label()
    {
        wchar_t label[40] = {};
        doc_->AccessVolumeLabel(label, 0);
        return label;
    }
    void Request(int action, HDATADISKFILE node = nullptr, const wchar_t* text = L"")
    {
        tagVIEWUPDATEPARAM p;
        p.nKind = VIEWUPDATE_TARGET_TREE;
        p.nAction = action;
        p.hNode = node;
        p.strText = text;
        view_->ApplyUpdate(&p);
    }
    // Types a label into the item's edit and ends the edit as Enter does.
    void EditLabel(HTREEITEM item, const std::wstring& text)
    {
        CEdit* edit = Tree().EditLabel(item);
        ASSERT_TRUE(edit);
        edit->SetWindowText(text.c_str());
        Tree().SendMessage(TVM_ENDEDITLABELNOW, FALSE);
    }
    bool HasButton(HTREEITEM item)
    {
        TVITEMW tvi = {};
        tvi.mask = TVIF_CHILDREN;
        tvi.hItem = item;
        Tree().GetItem(&tvi);
        return tvi.cChildren != 0;
    }

    // A\B\C\D and E at the top level, shown by a refresh.
    void MakeNested()
    {
        MakeNestedFolders();
        Request(1);
    }
};

TEST_F(TargetTreeViewTest, RootCarriesTheLabelAndEachLevelLoadsOnceOnFirstExpansion)
{
    wchar_t label[] = L"MYDISC";
    ASSERT_TRUE(doc_->AccessVolumeLabel(label, 1));
    MakeNested();
    ASSERT_TRUE(Root());
    EXPECT_EQ(CString(L"MYDISC"), Tree().GetItemText(Root()));
    CString field;
    ASSERT_TRUE(main_->GetTargetHeaderText(field, 0));
    EXPECT_EQ(CString(L"MYDISC"), field);
    // Only the top level is there: a lower level waits for its expansion.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"E"}), Children(Root()));
    HTREEITEM a = Child(Root(), L"A");
    EXPECT_TRUE(Children(a).empty());
    EXPECT_TRUE(HasButton(a));
    EXPECT_FALSE(HasButton(Child(Root(), L"E")));
    for (int round = 0; round < 2; ++round) {
        Tree().Expand(a, TVE_EXPAND);
        Tree().Expand(a, TVE_COLLAPSE);
    }
    Tree().Expand(a, TVE_TOGGLE);
    EXPECT_EQ(std::vector<std::wstring>{L"B"}, Children(a));
    HTREEITEM b = Child(a, L"B");
    EXPECT_TRUE(Children(b).empty());
    Tree().Expand(b, TVE_EXPAND);
    EXPECT_EQ(std::vector<std::wstring>{L"C"}, Children(b));
    // Files never get items.
    EXPECT_EQ(view_->GetItemNode(a), a_);
    EXPECT_EQ(nullptr, view_->GetItemNode(Root()));
    // The folder images are the shell's, after the root's own image.
    EXPECT_GE(view_->GetClosedFolderImage(), 1);
    EXPECT_GE(view_->GetOpenFolderImage(), 1);
    // The user's own folders are a new disc, not a session to append to.
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(TargetTreeViewTest, NewFolderNumbersTheNameAndShowsEachFolderOnce)
{
    // Twice in the root.
    Request(3);
    Request(3);
    EXPECT_EQ((std::vector<std::wstring>{L"New Folder", L"New Folder(1)"}), EngineChildren(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"New Folder", L"New Folder(1)"}), Children(Root()));

    // In a folder with subfolders that was selected but never expanded.
    HDATADISKFILE top = doc_->CreateDataFolder(nullptr, L"top");
    ASSERT_TRUE(doc_->CreateDataFolder(top, L"x"));
    ASSERT_TRUE(doc_->CreateDataFolder(top, L"y"));
    Request(1);
    HTREEITEM item = Child(Root(), L"top");
    ASSERT_TRUE(item);
    ASSERT_TRUE(Children(item).empty());
    Tree().SelectItem(item);
    ASSERT_EQ(item, view_->GetCurrentItem());
    Request(3);
    EXPECT_EQ((std::vector<std::wstring>{L"New Folder", L"x", L"y"}), Sorted(Children(item)));
    // Once more, now that its children are shown.
    Request(3);
    EXPECT_EQ((std::vector<std::wstring>{L"New Folder", L"New Folder(1)", L"x", L"y"}), Sorted(Children(item)));
    EXPECT_EQ(Sorted(Children(item)), Sorted(EngineChildren(top)));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(TargetTreeViewTest, EditingTheRootSetsTheVolumeLabel)
{
    struct Case {
        const char* name;
        std::wstring typed;
        std::wstring label;  // stored afterwards, and on the root and in the bar
        std::vector<UINT> boxes;
    } cases[] = {
        {"32 characters, upper-cased", std::wstring(32, L'a'), std::wstring(32, L'A'), {}},
        {"33 characters", std::wstring(33, L'b'), L"START", {IDS_MSG_15203}},
        {"blanks trimmed", L"  disc_one  ", L"DISC_ONE", {}},
        {"refused blank inside", L"disc one", L"START", {IDS_MSG_15297}},
        {"unchanged text", L"START", L"START", {}},
        {"refused character", L"A*B", L"START", {IDS_MSG_15297}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t start[] = L"START";
        ASSERT_TRUE(doc_->AccessVolumeLabel(start, 1));
        Request(1);
        orvfw::MessageBoxSeam::Clear();
        EditLabel(Root(), c.typed);
        EXPECT_EQ(c.label, Label());
        EXPECT_EQ(CString(c.label.c_str()), Tree().GetItemText(Root()));
        CString field;
        ASSERT_TRUE(main_->GetTargetHeaderText(field, 0));
        EXPECT_EQ(CString(c.label.c_str()), field);
        EXPECT_EQ(c.boxes, uidriver::MessageBoxIds());
    }
}

TEST_F(TargetTreeViewTest, RenamingAFolderChecksTheName)
{
    HDATADISKFILE folder = doc_->CreateDataFolder(nullptr, L"folder");
    ASSERT_TRUE(doc_->CreateDataFolder(nullptr, L"other"));
    Request(1);
    const std::wstring tooLong(300, L'n');
    struct Case {
        const char* name;
        std::wstring typed;
        std::wstring after;
        std::vector<UINT> boxes;
        std::wstring boxStart;  // the box's text begins with it
    } cases[] = {
        {"reserved device name", L"CON", L"folder", {IDS_MSG_15014}, L"CON"},
        {"question mark", L"a?b", L"folder", {IDS_MSG_15014}, L"a?b"},
        {"clash", L"other", L"folder", {IDS_MSG_15206}, L""},
        {"too long", tooLong, L"folder", {IDS_MSG_15206}, L""},
        {"blank only around it", L"  folder ", L"folder", {}, L""},
        {"renamed", L"  renamed ", L"renamed", {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvfw::MessageBoxSeam::Clear();
        PaneLog().calls.clear();
        HTREEITEM item = view_->FindChildItem(Root(), folder);
        ASSERT_TRUE(item);
        // A row that only the list showing a folder afresh takes away.
        CListCtrl& list = static_cast<CListView*>(main_->GetPane(PANE_TARGET_LIST))->GetListCtrl();
        list.InsertItem(0, L"marker");
        EditLabel(item, c.typed);
        WIN32_FIND_DATAW fd = {};
        ASSERT_TRUE(doc_->GetDataFindData(folder, &fd));
        EXPECT_EQ(c.after, std::wstring(fd.cFileName));
        EXPECT_EQ(CString(c.after.c_str()), Tree().GetItemText(item));
        EXPECT_EQ(c.boxes, uidriver::MessageBoxIds());
        if (!c.boxStart.empty()) {
            EXPECT_EQ(0u, uidriver::LastMessageBoxText().find(c.boxStart + L"The name includes"));
        }
        // A rename shows the current folder in the list again.
        const bool marked = list.GetItemCount() > 0 && list.GetItemText(0, 0) == L"marker";
        EXPECT_EQ(c.boxes.empty() && c.after != L"folder", !marked);
        if (marked) list.DeleteItem(0);
    }
}

TEST_F(TargetTreeViewTest, ListRenameOfASubfolderKeepsTheLabel)
{
    wchar_t label[] = L"KEEPME";
    ASSERT_TRUE(doc_->AccessVolumeLabel(label, 1));
    MakeNested();
    // The folder opened from the list: selected, its children never inserted.
    HTREEITEM a = Child(Root(), L"A");
    Tree().SelectItem(a);
    ASSERT_TRUE(Children(a).empty());
    ASSERT_TRUE(doc_->RenameDataItem(b_, L"B2"));
    Request(4, b_);
    EXPECT_EQ(L"KEEPME", Label());
    EXPECT_EQ(CString(L"KEEPME"), Tree().GetItemText(Root()));
    // Shown, the subfolder's item follows the new name.
    Tree().Expand(a, TVE_EXPAND);
    ASSERT_TRUE(doc_->RenameDataItem(b_, L"B3"));
    Request(4, b_);
    EXPECT_EQ(std::vector<std::wstring>{L"B3"}, Children(a));
    EXPECT_EQ(L"KEEPME", Label());
    // Without a node the text is the label; one blank empties it.
    Request(4, nullptr, L"fresh");
    EXPECT_EQ(L"FRESH", Label());
    Request(4, nullptr, L" ");
    EXPECT_EQ(L"", Label());
}

TEST_F(TargetTreeViewTest, DeletingRemovesTheSubtreeButNeverTheRoot)
{
    MakeNested();
    ASSERT_TRUE(doc_->CreateDataFolder(e_, L"only"));
    Request(1);
    // The root: the question, then nothing.
    Tree().SelectItem(Root());
    uidriver::ScriptMessageBox(IDS_MSG_15009, IDYES);
    view_->SendMessage(WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15009}, uidriver::MessageBoxIds());
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"E"}), EngineChildren(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"E"}), Children(Root()));

    // A folder with its subtree; the compilation size follows.
    CWriteCtrlWnd& column = *static_cast<CWriteCtrlWnd*>(main_->GetPane(PANE_WRITE_CTRL));
    column.m_ullCompilationBytes = 12345;
    HTREEITEM a = Child(Root(), L"A");
    Tree().Expand(a, TVE_EXPAND);
    view_->DeleteWithPrompt(a);
    EXPECT_EQ(std::vector<std::wstring>{L"E"}, EngineChildren(nullptr));
    EXPECT_EQ(std::vector<std::wstring>{L"E"}, Children(Root()));
    EXPECT_EQ(nullptr, doc_->FindDataFullPath(L"A\\B\\C"));
    EXPECT_EQ(doc_->GetDataDiscSize() == ~0ull ? 0 : doc_->GetDataDiscSize(), column.m_ullCompilationBytes);

    // The last child takes its parent's button along.
    HTREEITEM e = Child(Root(), L"E");
    Tree().Expand(e, TVE_EXPAND);
    ASSERT_TRUE(HasButton(e));
    view_->DeleteWithPrompt(Child(e, L"only"));
    EXPECT_TRUE(Children(e).empty());
    EXPECT_FALSE(HasButton(e));
    EXPECT_TRUE(EngineChildren(e_).empty());

    // No keeps everything.
    orvfw::MessageBoxSeam::Clear();
    uidriver::ScriptMessageBox(IDS_MSG_15009, IDNO);
    view_->DeleteWithPrompt(e);
    EXPECT_EQ(std::vector<std::wstring>{L"E"}, EngineChildren(nullptr));
}

TEST_F(TargetTreeViewTest, RefreshReselectsADeepFolderAndKeepsItCollapsed)
{
    MakeNested();
    ASSERT_TRUE(doc_->CreateDataFolder(d_, L"D1"));
    ASSERT_TRUE(doc_->CreateDataFolder(e_, L"E1"));
    struct Case {
        const char* name;
        UINT lastAction;
        bool expanded;
    } cases[] = {{"last action expand", TVE_EXPAND, true}, {"last action collapse", TVE_COLLAPSE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request(1);
        HTREEITEM item = Root();
        for (const wchar_t* name : {L"A", L"B", L"C", L"D"}) {
            item = Child(item, name);
            ASSERT_TRUE(item);
            Tree().Expand(item, TVE_EXPAND);
        }
        Tree().SelectItem(item);
        // The user closes the selected folder with the keyboard (the control reports only the
        // first programmatic expansion of an item).
        if (c.lastAction == TVE_COLLAPSE) view_->SendMessage(WM_KEYDOWN, VK_LEFT);
        EXPECT_EQ(c.lastAction == TVE_EXPAND, (Tree().GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0);
        ASSERT_EQ(item, Tree().GetSelectedItem());
        view_->SendMessage(WM_KEYDOWN, VK_F5);
        HTREEITEM selected = Tree().GetSelectedItem();
        ASSERT_TRUE(selected);
        EXPECT_EQ(d_, view_->GetItemNode(selected));
        EXPECT_EQ(selected, view_->GetCurrentItem());
        EXPECT_EQ(c.expanded, (Tree().GetItemState(selected, TVIS_EXPANDED) & TVIS_EXPANDED) != 0);
        EXPECT_EQ(std::vector<std::wstring>{L"D1"}, Children(selected));
        EXPECT_EQ((std::vector<std::wstring>{L"A", L"E"}), Children(Root()));
    }
}

TEST_F(TargetTreeViewTest, ModesKeepOrRemoveTheItemsAndLabelEditing)
{
    MakeNested();
    EXPECT_TRUE(view_->GetStyle() & TVS_EDITLABELS);
    view_->SetMode(MODE_DISC_BACKUP);
    EXPECT_FALSE(view_->GetStyle() & TVS_EDITLABELS);
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"E"}), Children(Root()));
    // Keys do nothing outside the data mode.
    Tree().SelectItem(Child(Root(), L"A"));
    view_->SendMessage(WM_KEYDOWN, VK_DELETE);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    view_->SetMode(MODE_AUDIO_CD);
    EXPECT_EQ(0u, Tree().GetCount());
    EXPECT_FALSE(view_->GetStyle() & TVS_EDITLABELS);
    view_->SetMode(MODE_DATA_DISC);
    EXPECT_TRUE(view_->GetStyle() & TVS_EDITLABELS);
    EXPECT_EQ(1u, Tree().GetCount());
}

// ---------------------------------------------------------------- the context menu

TEST_F(TargetTreeViewTest, ContextMenuGreysAndChecksByPlace)
{
    MakeNested();
    main_->ShowWindow(SW_SHOWNOACTIVATE);
    view_->MoveWindow(0, 0, 300, 400);
    uidriver::Pump();
    HTREEITEM a = Child(Root(), L"A");
    CRect rootRect, aRect, client;
    ASSERT_TRUE(Tree().GetItemRect(Root(), &rootRect, TRUE));
    ASSERT_TRUE(Tree().GetItemRect(a, &aRect, TRUE));
    view_->GetClientRect(&client);
    const CPoint empty(client.right - 5, client.bottom - 5);
    ASSERT_EQ(nullptr, Tree().HitTest(empty));
    auto entries = [](bool rootItem, bool offItem, bool checked) {
        return std::vector<MenuEntry>{{ID_TREE_NEW_FOLDER, false, false},
                                      {ID_TREE_DELETE, rootItem || offItem, false},
                                      {ID_TREE_RENAME, offItem, false},
                                      {0, false, false},
                                      {ID_TREE_EXPAND, offItem, false},
                                      {ID_TREE_COLLAPSE, offItem, false},
                                      {ID_TARGET_SHOW_TREE, false, checked},
                                      {0, false, false},
                                      {ID_TREE_REFRESH, false, false}};
    };
    const struct {
        const char* name;
        CPoint at;
        int mode;
        BOOL treeShown;
        HTREEITEM clicked;
        std::vector<MenuEntry> entries;
    } rows[] = {
        {"root", rootRect.CenterPoint(), MODE_DATA_DISC, TRUE, Root(), entries(true, false, true)},
        {"folder", aRect.CenterPoint(), MODE_DATA_DISC, TRUE, a, entries(false, false, true)},
        {"folder, tree hidden", aRect.CenterPoint(), MODE_DATA_DISC, FALSE, a, entries(false, false, false)},
        {"no item", empty, MODE_DATA_DISC, TRUE, nullptr, entries(false, true, true)},
        {"folder in disc backup", aRect.CenterPoint(), MODE_DISC_BACKUP, TRUE, a, entries(false, false, false)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The data mode was entered once; entering it again would start a new compilation.
        if (view_->GetMode() != r.mode) view_->SetMode(r.mode);
        main_->m_bTargetTreeShown = r.treeShown;
        CPoint at = r.at;
        view_->ClientToScreen(&at);
        ::SetCursorPos(at.x, at.y);
        bool shown = false;
        const std::vector<MenuEntry> seen = ReadPopupMenu(main_->m_hWnd, [&] {
            NMHDR nm = {view_->m_hWnd, (UINT_PTR)::GetDlgCtrlID(view_->m_hWnd), (UINT)NM_RCLICK};
            view_->GetParent()->SendMessage(WM_NOTIFY, nm.idFrom, (LPARAM)&nm);
        }, &shown);
        ASSERT_TRUE(shown);
        EXPECT_EQ(r.entries, seen);
        // Expand acts on the item under the click, none off an item.
        const HTREEITEM before = Tree().GetSelectedItem();
        view_->SendMessage(WM_COMMAND, ID_TREE_EXPAND);
        if (r.mode == MODE_DATA_DISC) {
            EXPECT_EQ(r.clicked ? r.clicked : before, Tree().GetSelectedItem());
        }
    }
    // Show Tree goes on to the main window's own command.
    view_->SetMode(MODE_DATA_DISC);
    static std::vector<UINT> commands;
    static WNDPROC frameProc = nullptr;
    commands.clear();
    frameProc = (WNDPROC)::SetWindowLongPtrW(main_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_COMMAND) commands.push_back(LOWORD(w));
        return ::CallWindowProcW(frameProc, h, m, w, l);
    });
    view_->SendMessage(WM_COMMAND, ID_TARGET_SHOW_TREE);
    ::SetWindowLongPtrW(main_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)frameProc);
    EXPECT_EQ(std::vector<UINT>{ID_TARGET_SHOW_TREE}, commands);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// The host check lists this image's folders with isoinfo and reads its label with xorriso.
TEST_F(TargetTreeViewTest, ImageOfTheFoldersMadeInTheTree)
{
    EditLabel(Root(), L"tree_label");
    Request(3);
    Request(3);
    HTREEITEM first = Child(Root(), L"New Folder");
    ASSERT_TRUE(first);
    EditLabel(first, L"Docs");
    Tree().SelectItem(Child(Root(), L"Docs"));
    Request(3);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    ASSERT_EQ(L"TREE_LABEL", Label());
    const std::wstring image = FreshFolder(L"ktree") + L"\\tree.iso";
    HDATADISK disk = doc_->m_dataCtrl.m_hDataDisk;
    ASSERT_TRUE(disk);
    ASSERT_EQ(ORV_OK, MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET));
    ASSERT_EQ(ORV_OK, MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE));
    EXPECT_FALSE(ReadBytes(image).empty());
}

// ---------------------------------------------------------------- an imported session

// The tree's look-ups with drives of its own: the writer U: holds the appendable disc.
class TargetTreeImportTest : public TargetTreeViewTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        AddDrive('R', vdrive::DriveConfig::CdRom());
        u_ = AddDrive('U', vdrive::DriveConfig::DvdWriter());
        AddDrive('V', vdrive::DriveConfig::CdRw());
        ASSERT_TRUE(MakeImportedSession(session_));
        letter_ = FollowAtLetter('U', u_);
        ASSERT_TRUE(letter_);
        MakeDoc();
        CStandInMainFrame& frame = MakeFrame();
        frame.m_nMode = MODE_DATA_DISC;
        doc_->SetMode(MODE_DATA_DISC);
        ShowFrame(900, 600);
        view_ = static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE));
        ASSERT_TRUE(view_);
        static_cast<CTargetListView*>(frame.GetPane(PANE_TARGET_LIST))->SetMode(MODE_DATA_DISC);
    }
    void TearDown() override
    {
        letter_.reset();
        FrameTest::TearDown();
    }
    // "name" or "name (greyed)" for each child item, sorted.
    std::vector<std::wstring> Shown(HTREEITEM item)
    {
        std::vector<std::wstring> out;
        for (HTREEITEM h = Tree().GetChildItem(item); h; h = Tree().GetNextSiblingItem(h))
            out.push_back(std::wstring(Tree().GetItemText(h)) + ((Tree().GetItemState(h, TVIS_CUT) & TVIS_CUT) ? L" (greyed)" : L""));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::wstring> ListNames()
    {
        CListCtrl& list = static_cast<CListView*>(main_->GetPane(PANE_TARGET_LIST))->GetListCtrl();
        std::vector<std::wstring> out;
        for (int i = 0; i < list.GetItemCount(); ++i) out.emplace_back((LPCWSTR)list.GetItemText(i, 0));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<vdrive::VirtualDrive> u_;
    vdrive::Disc session_;
    std::unique_ptr<mountsim::Letter> letter_;
};

// The disc comes after the user's own folders: the import adds its top-level folders once,
// greyed, whatever folder is selected, and the tree and list show the top level afterwards.
TEST_F(TargetTreeImportTest, ImportedFoldersJoinTheTopLevelOnceGreyed)
{
    const wchar_t* const selections[] = {L"", L"Mine", L"Mine\\Sub"};
    for (const wchar_t* selected : selections) {
        SCOPED_TRACE(std::string("selected: ") + std::string(selected, selected + wcslen(selected)));
        u_->RemoveDisc();
        ASSERT_TRUE(letter_->WaitIdle());
        view_->SetMode(MODE_DATA_DISC);
        orvfw::MessageBoxSeam::Clear();
        HDATADISKFILE mine = doc_->CreateDataFolder(nullptr, L"Mine");
        ASSERT_TRUE(mine);
        ASSERT_TRUE(doc_->CreateDataFolder(mine, L"Sub"));
        view_->SendMessage(WM_KEYDOWN, VK_F5);
        HTREEITEM item = Root();
        if (*selected) {
            item = Child(Root(), L"Mine");
            ASSERT_TRUE(item);
            Tree().Expand(item, TVE_EXPAND);
            if (wcschr(selected, L'\\')) item = Child(item, L"Sub");
            ASSERT_TRUE(item);
        }
        Tree().SelectItem(item);
        ASSERT_EQ(item, view_->GetCurrentItem());

        ASSERT_TRUE(InsertMounted(*letter_, *u_, session_));
        ASSERT_TRUE(doc_->ImportDiscSession());
        view_->SyncRootFolders();
        // Once more changes nothing.
        view_->SyncRootFolders();
        EXPECT_EQ((std::vector<std::wstring>{L"Docs (greyed)", L"Mine", L"Music (greyed)"}), Shown(Root()));
        EXPECT_EQ(Root(), Tree().GetSelectedItem());
        EXPECT_EQ((std::vector<std::wstring>{L"Docs", L"Mine", L"Music", L"a.pdf", L"b.pdf", L"notes.txt"}), ListNames());
        // An imported folder's own folders come greyed on expansion too.
        HTREEITEM docs = Child(Root(), L"Docs");
        ASSERT_TRUE(docs);
        Tree().Expand(docs, TVE_EXPAND);
        EXPECT_EQ(std::vector<std::wstring>{L"Deep (greyed)"}, Shown(docs));
        EXPECT_TRUE(uidriver::MessageBoxes().empty());
    }
}

// Entering the data mode with the appendable disc in the writer imports its session: the root
// carries the disc's label and the session's folders are greyed.
TEST_F(TargetTreeImportTest, DataModeOnTheAppendableDiscShowsTheSessionGreyed)
{
    ASSERT_TRUE(InsertMounted(*letter_, *u_, session_));
    // The target pane across the window, as the main frame enters the data mode; the tree shown.
    main_->m_wndSplitter.SetColumnInfo(0, 0, 0);
    main_->m_wndSplitter.RecalcLayout();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME));
    ASSERT_TRUE(pTarget);
    main_->m_nTargetListStyle = 1;
    view_->SendMessage(WM_INITIALUPDATE);
    pTarget->SetMode(MODE_DATA_DISC);
    pTarget->ShowTree(TRUE);
    pTarget->MoveWindow(0, 0, 880, 480);
    ASSERT_TRUE(Root());
    EXPECT_EQ(CString(L"SESSION1"), Tree().GetItemText(Root()));
    EXPECT_EQ((std::vector<std::wstring>{L"Docs (greyed)", L"Music (greyed)"}), Shown(Root()));
    ASSERT_TRUE(doc_->CreateDataFolder(nullptr, L"Added"));
    // A rebuild over the session makes the next write an append.
    doc_->SetWriteState(WRITESTATE_IDLE);
    view_->SendMessage(WM_KEYDOWN, VK_F5);
    EXPECT_EQ((std::vector<std::wstring>{L"Added", L"Docs (greyed)", L"Music (greyed)"}), Shown(Root()));
    EXPECT_EQ(WRITESTATE_MERGE, doc_->GetWriteState());
    HTREEITEM docs = Child(Root(), L"Docs");
    ASSERT_TRUE(docs);
    Tree().Expand(docs, TVE_EXPAND);
    Tree().SelectItem(Child(docs, L"Deep"));
    view_->SetFocus();
    main_->UpdateWindow();
    CRect shown;
    view_->GetClientRect(&shown);
    ASSERT_GT(shown.Height(), 100);
    EXPECT_TRUE(uidriver::SaveWindowPng(pTarget->m_hWnd, "pane_target_tree_imported"));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

}  // namespace
