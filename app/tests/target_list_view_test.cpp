// The target list with the real document on a virtual drive: columns and styles per mode, the
// data folder rows and their texts, sorting, renaming in place and deleting.
#include <gtest/gtest.h>

#include "frame_rig.h"
#include "imported_session.h"
#include "popup_menu_watch.h"

#include "orvfw_seams.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "shell/modes.h"

#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Drives the list pane of a real main frame over a document and virtual drives, then compares what
// the control holds with what the document and the shell report. The fixture builds document and
// frame first; a test next puts both into a mode, fills the compilation through the document or
// the MST_ calls, asks the list to show a folder and reads the rows back. Input goes in as window
// messages, and message boxes are answered and recorded by a seam that is cleared between tests.
// Drive numbers count from A as 1, so U is 20 + 1 = 21.
const int kU = 'U' - 'A' + 1;

// Order matters in SetUp: the drives are in place before the document is made, and the frame comes
// last. The accessors below reach the panes through main_, so they can be used only after
// MakeFrame. Message box records are cleared on both sides of a test, because the seam is static
// and would otherwise carry answers over.
class TargetListTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        orvfw::MessageBoxSeam::Clear();
        AddStandardDrives();
        MakeDoc();
        MakeFrame();
        ShowFrame(900, 500);
    }
    void TearDown() override
    {
        orvfw::MessageBoxSeam::Clear();
        FrameTest::TearDown();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(main_->GetPane(PANE_TARGET_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    // Returns the texts in display order, top row first, so a comparison with a literal list
    // checks sorting as well as content.
    std::vector<std::wstring> ColumnTexts(int column)
    {
        std::vector<std::wstring> out;
        // GetItemText returns a temporary CString; the vector element copies its characters before
        // that temporary goes away.
        for (int i = 0; i < Ctrl().GetItemCount(); ++i) out.emplace_back((LPCWSTR)Ctrl().GetItemText(i, column));
        return out;
    }
    // The match is exact and minds case; the first hit wins. A missing name gives -1, which
    // callers must rule out before using the result as an index.
    int RowOf(const std::wstring& name)
    {
        for (int i = 0; i < Ctrl().GetItemCount(); ++i)
            if (name == (LPCWSTR)Ctrl().GetItemText(i, 0)) return i;
        return -1;
    }
    void Select(const std::vector<int>& rows)
    {
        // Index -1 addresses all items at once, so the old selection is dropped first. An empty
        // list of rows therefore just clears the selection.
        Ctrl().SetItemState(-1, 0, LVIS_SELECTED);
        for (int r : rows) Ctrl().SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    // The data mode with an empty compilation for the writer on U:.
    HDATADISK DataMode()
    {
        // Frame, document and list each keep a mode of their own and are set one by one. The
        // compilation is recreated before the list switches, and the handle is read only after
        // that, since RecreateDataDisc is what sets up the disc it belongs to.
        main_->m_nMode = MODE_DATA_DISC;
        doc_->SetMode(MODE_DATA_DISC);
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one. Callers check the handle themselves.
        EXPECT_TRUE(doc_->m_dataCtrl.RecreateDataDisc(kU));
        List().SetMode(MODE_DATA_DISC);
        return doc_->m_dataCtrl.m_hDataDisk;
    }
    void ShowTop()
    {
        // Only the kind is filled in; the node stays as the parameter object starts out, which the
        // tests rely on to mean the top level.
        tagVIEWUPDATEPARAM param;
        param.nKind = VIEWUPDATE_TARGET_LIST;
        List().ShowDataFolder(&param);
    }
    // A file of that size; the large ones are sparse.
    static std::wstring MakeFile(const std::wstring& folder, const wchar_t* name, ULONGLONG size)
    {
        // The length comes from moving the file pointer and setting the end of file there, so no
        // data is written. The sparse mark is set before that, which lets a 5 GB file exist
        // without taking 5 GB of disk. An existing file of the same name is replaced.
        const std::wstring path = folder + L"\\" + name;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, h);
        // DeviceIoControl needs a place for the byte count when it is called without an
        // OVERLAPPED, even though the count is not used here.
        DWORD done = 0;
        ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)size;
        ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        ::SetEndOfFile(h);
        ::CloseHandle(h);
        return path;
    }
};

TEST_F(TargetListTest, ColumnsAndStylesFollowTheMode)
{
    // Measured once, before the first mode change, and used for all expected widths. The divisions
    // are integer ones: with a width of 400 the data columns come to 150, 100, 100 and 100, and
    // the Artist column to 133.
    const int width = [&] {
        CRect rc;
        List().GetClientRect(&rc);
        return rc.Width();
    }();
    struct Row {
        int mode;
        std::vector<std::wstring> columns;
        std::vector<int> widths;  // -1: not checked
        DWORD type;
        bool singleSel, editLabels;
    } rows[] = {
        {MODE_AUDIO_CD, {L"Track", L"Title", L"Play time", L"Artist", L"Source Path", L"Temp File Path"},
         {95, 100, 70, width / 3, 0, 0}, LVS_REPORT, false, false},
        {MODE_DATA_DISC, {L"Name", L"Size", L"Type", L"Date Modified"}, {width / 4 + 50, width / 4, width / 4, width / 4}, LVS_REPORT,
         false, true},
        {MODE_DISC_BACKUP, {}, {}, LVS_ICON, true, false},
        {MODE_DISC_TO_IMAGE, {}, {}, LVS_ICON, false, false},
        {MODE_IMAGE_TO_DISC, {}, {}, LVS_ICON, true, false},
        // Back to audio after the others: the path columns stay hidden.
        {MODE_AUDIO_CD, {L"Track", L"Title", L"Play time", L"Artist", L"Source Path", L"Temp File Path"},
         {95, 100, 70, width / 3, 0, 0}, LVS_REPORT, false, false},
    };
    // Style 1 is the details view, which is why the data row of the table expects LVS_REPORT.
    main_->m_nTargetListStyle = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        List().SetMode(r.mode);
        EXPECT_EQ(r.mode, List().GetMode());
        CWnd* header = Ctrl().GetHeaderCtrl();
        ASSERT_NE(nullptr, header);
        // The count has to match before the loop indexes columns and widths by it. Modes with an
        // empty list expect a header with no items and skip the loop.
        ASSERT_EQ((int)r.columns.size(), Header_GetItemCount(header->m_hWnd));
        for (size_t i = 0; i < r.columns.size(); ++i) {
            wchar_t text[64] = L"";
            // The control writes the title into the local buffer through pszText and the width
            // into cx, so both mask bits must be set.
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = text;
            col.cchTextMax = 64;
            ASSERT_TRUE(Ctrl().SendMessage(LVM_GETCOLUMNW, i, (LPARAM)&col));
            EXPECT_EQ(r.columns[i], text);
            EXPECT_EQ(r.widths[i], col.cx) << i;
        }
        // Read afresh after the mode change, because the type, the single selection and the label
        // editing are all bits of this one style value.
        const DWORD style = List().GetStyle();
        EXPECT_EQ(r.type, style & LVS_TYPEMASK);
        EXPECT_EQ(r.singleSel, (style & LVS_SINGLESEL) != 0);
        EXPECT_EQ(r.editLabels, (style & LVS_EDITLABELS) != 0);
        // The image path row is there only in Disc to Image.
        CWnd* path = List().GetDlgItem(1200);
        CWnd* browse = List().GetDlgItem(1201);
        ASSERT_NE(nullptr, path);
        ASSERT_NE(nullptr, browse);
        EXPECT_EQ(r.mode == MODE_DISC_TO_IMAGE, path->IsWindowVisible() != FALSE);
        EXPECT_EQ(r.mode == MODE_DISC_TO_IMAGE, browse->IsWindowVisible() != FALSE);
    }
    // The view styles of the data mode: the control's type bits, nothing else.
    List().SetMode(MODE_DATA_DISC);
    // The index is the list's own style number. A loop over all four checks that each number maps
    // to its control type and that label editing survives the switch.
    const DWORD types[] = {LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST};
    for (int s = 0; s <= 3; ++s) {
        List().SetViewStyle(s);
        EXPECT_EQ(types[s], List().GetStyle() & LVS_TYPEMASK);
        EXPECT_EQ(s, List().GetViewStyle());
        EXPECT_NE(0u, List().GetStyle() & LVS_EDITLABELS);
    }
    // 4 lies outside the range 0 to 3 and must be ignored; the style left from the last pass of
    // the loop, 3, stays in force.
    List().SetViewStyle(4);
    EXPECT_EQ(3, List().GetViewStyle());
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(TargetListTest, DataRowsShowNameSizeTypeAndDateFoldersFirst)
{
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    const std::wstring src = FreshFolder(L"target_list_rows");
    const wchar_t* names[] = {L"zero.dat", L"one.dat", L"kb.dat", L"three.bin", L"five.bin"};
    // The sizes probe rounding and width. 1025 bytes is one more than 1 KB and must read 2 KB,
    // while 0 stays 0. 3 GB does not fit a signed 32-bit value, and 5 GB does not fit an unsigned
    // one: cut to 32 bits it would become 1 GB and sort below the 3 GB file.
    const ULONGLONG sizes[] = {0, 1, 1025, 3ull << 30, 5ull << 30};
    for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, MST_AddDatadiskFile(disk, MakeFile(src, names[i], sizes[i]).c_str(), L""));
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"made"));
    // A source that is gone by the time the folder is shown gets no row.
    const std::wstring gone = MakeFile(src, L"gone.dat", 10);
    ASSERT_NE(nullptr, MST_AddDatadiskFile(disk, gone.c_str(), L""));
    ASSERT_TRUE(::DeleteFileW(gone.c_str()));
    ShowTop();
    // Five files and the made folder; the deleted source was added to the compilation but must not
    // be counted.
    ASSERT_EQ(6, Ctrl().GetItemCount());
    EXPECT_EQ(-1, RowOf(L"gone.dat"));
    EXPECT_EQ(L"made", ColumnTexts(0)[0]);
    struct Cell {
        const wchar_t* name;
        const wchar_t* size;
    } cells[] = {{L"made", L""},       {L"zero.dat", L"0 KB"},       {L"one.dat", L"1 KB"},
                 {L"kb.dat", L"2 KB"}, {L"three.bin", L"3145728 KB"}, {L"five.bin", L"5242880 KB"}};
    // Expected sizes are whole kilobytes rounded up, without grouping: 3 x 1024 x 1024 = 3145728
    // and 5 x 1024 x 1024 = 5242880. The folder's size cell is empty, and that empty text also
    // marks it as the row without an item ID at the end of the loop.
    for (const Cell& c : cells) {
        // The trace takes narrow text; copying character by character is enough because the names
        // are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        const int row = RowOf(c.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(std::wstring(c.size), (LPCWSTR)Ctrl().GetItemText(row, 1));
        // The date as the locale writes the node's time.
        WIN32_FIND_DATAW find{};
        auto* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
        ASSERT_NE(nullptr, pItem);
        // The node's time is in UTC, so it is turned into local time before being split into date
        // and time. FileTimeToLocalFileTime applies the daylight saving in force now, not the one
        // at the file's date, and the column must agree with that.
        ASSERT_TRUE(doc_->GetDataFindData(pItem->hNode, &find));
        FILETIME local;
        SYSTEMTIME st;
        ASSERT_TRUE(::FileTimeToLocalFileTime(&find.ftLastWriteTime, &local));
        ASSERT_TRUE(::FileTimeToSystemTime(&local, &st));
        wchar_t date[80], time[80];
        ::GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, date, 80);
        ::GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, time, 80);
        EXPECT_EQ(std::wstring(date) + L" " + time, (LPCWSTR)Ctrl().GetItemText(row, 3));
        // Files from the computer carry the source's item ID; the folder made here none.
        EXPECT_EQ(c.size[0] != 0, List().GetRowItemId(pItem) != nullptr);
    }
    // The type: what the shell says of a ".dat" file; the folder made here has none from the
    // shell and reads "File Folder".
    SHFILEINFOW info{};
    ::SHGetFileInfoW(L"x.dat", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME);
    EXPECT_EQ(std::wstring(info.szTypeName), (LPCWSTR)Ctrl().GetItemText(RowOf(L"one.dat"), 2));
    EXPECT_EQ(L"File Folder", std::wstring(Ctrl().GetItemText(RowOf(L"made"), 2)));

    // Sorting: by each column in both directions, the folder first every time.
    struct Sort {
        UINT command;
        std::vector<std::wstring> order;
    } sorts[] = {
        {ID_TARGET_SORT_SIZE, {L"made", L"zero.dat", L"one.dat", L"kb.dat", L"three.bin", L"five.bin"}},
        {ID_TARGET_SORT_SIZE, {L"made", L"five.bin", L"three.bin", L"kb.dat", L"one.dat", L"zero.dat"}},
        {ID_TARGET_SORT_NAME, {L"made", L"five.bin", L"kb.dat", L"one.dat", L"three.bin", L"zero.dat"}},
        {ID_TARGET_SORT_NAME, {L"made", L"zero.dat", L"three.bin", L"one.dat", L"kb.dat", L"five.bin"}},
    };
    // The table is a sequence, not a set of independent cases. The first command for a column
    // sorts ascending and sending the same one again reverses it, while a change of column starts
    // ascending again even though the last sort was descending.
    for (const Sort& s : sorts) {
        List().SendMessage(WM_COMMAND, s.command);
        EXPECT_EQ(s.order, ColumnTexts(0));
    }
    // Type: by the shell's names of ".bin" and ".dat", then by name; the folder stays first.
    SHFILEINFOW bin{};
    ::SHGetFileInfoW(L"x.bin", FILE_ATTRIBUTE_NORMAL, &bin, sizeof bin, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME);
    // The type names come from the system the test runs on, so the expected order is worked out
    // from them. If ".bin" sorts first, the result is made, five.bin, three.bin, kb.dat, one.dat,
    // zero.dat. If both names are equal, the name alone decides and the two kinds mix.
    const int typeOrder = ::lstrcmpW(bin.szTypeName, info.szTypeName);
    std::vector<std::wstring> bins = {L"five.bin", L"three.bin"}, dats = {L"kb.dat", L"one.dat", L"zero.dat"};
    std::vector<std::wstring> byType = {L"made"};
    if (typeOrder < 0) {
        byType.insert(byType.end(), bins.begin(), bins.end());
        byType.insert(byType.end(), dats.begin(), dats.end());
    } else if (typeOrder > 0) {
        byType.insert(byType.end(), dats.begin(), dats.end());
        byType.insert(byType.end(), bins.begin(), bins.end());
    } else {
        byType = {L"made", L"five.bin", L"kb.dat", L"one.dat", L"three.bin", L"zero.dat"};
    }
    List().SendMessage(WM_COMMAND, ID_TARGET_SORT_TYPE);
    EXPECT_EQ(byType, ColumnTexts(0));
    // Column 2 is Type. It must be ascending although the name sort just before it ended
    // descending.
    EXPECT_EQ(2, List().GetSortState().nColumn);
    EXPECT_FALSE(List().GetSortState().bDescending);
    // A request of another kind leaves the rows.
    tagVIEWUPDATEPARAM other;
    other.nKind = VIEWUPDATE_TARGET_TREE;
    List().ShowDataFolder(&other);
    EXPECT_EQ(6, Ctrl().GetItemCount());
    // All ones is the top level too.
    tagVIEWUPDATEPARAM top;
    top.nKind = VIEWUPDATE_TARGET_LIST;
    top.hNode = (HDATADISKFILE)INVALID_HANDLE_VALUE;
    List().ShowDataFolder(&top);
    EXPECT_EQ(6, Ctrl().GetItemCount());
    // The list alone across the window: the source pane and the tree folded away.
    List().SetViewStyle(1);
    // A splitter column width takes effect only with RecalcLayout, so the two calls belong
    // together.
    main_->m_wndSplitter.SetColumnInfo(0, 0, 0);
    main_->m_wndSplitter.RecalcLayout();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(main_->GetPane(PANE_TARGET_FRAME));
    main_->m_nTargetListStyle = 1;
    pTarget->SetMode(MODE_DATA_DISC);
    pTarget->ShowTree(FALSE);
    pTarget->MoveWindow(0, 0, 880, 480);
    ShowTop();
    Ctrl().SetColumnWidth(0, 160);
    main_->UpdateWindow();
    // RDW_UPDATENOW makes the window and its children paint before the call returns, so the
    // picture is taken of finished rows.
    List().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(uidriver::SaveWindowPng(List().m_hWnd, "pane_target_list_details"));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// Each case types a name into the edit control that F2 opens and ends it with Return. All of them
// must leave the folder named "a", so the cases share one compilation and each starts from the
// same state.
TEST_F(TargetListTest, RenameInPlace)
{
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"a"));
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"taken"));
    ShowTop();
    ASSERT_EQ(2, Ctrl().GetItemCount());
    // When a box is expected, its prompt ID and its full text are both compared; zero means the
    // rename must end silently.
    struct Row {
        const char* name;
        std::wstring typed;
        UINT box;  // 0: none
        std::wstring after;
    } rows[] = {
        {"unchanged", L"a", 0, L"a"},
        {"blanks around it", L"  a  ", 0, L"a"},
        {"blanks only", L"   ", 0, L"a"},
        {"invalid character", L"a?b", IDS_MSG_15014, L"a"},
        {"clash", L"taken", IDS_MSG_15206, L"a"},
        {"too long", std::wstring(300, L'x'), IDS_MSG_15206, L"a"},
        // Attempted: the engine holds names apart without regard to case, so "a" itself clashes.
        {"case only", L"A", IDS_MSG_15206, L"a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::MessageBoxSeam::Clear();
        // There are exactly two rows, so the one that is not "taken" is the folder to rename,
        // wherever the sort has put it.
        const int row = RowOf(L"taken") == 0 ? 1 : 0;
        Select({row});
        // A list view opens its label editor only while it has the focus, so this must come before
        // F2.
        List().SetFocus();
        List().SendMessage(WM_KEYDOWN, VK_F2);
        CEdit* edit = Ctrl().GetEditControl();
        ASSERT_NE(nullptr, edit);
        edit->SetWindowText(r.typed.c_str());
        edit->SendMessage(WM_KEYDOWN, VK_RETURN);
        uidriver::Pump();
        std::vector<orvfw::MessageBoxRecord> boxes = orvfw::MessageBoxSeam::Records();
        // An ASSERT, because boxes[0] is read next and would be out of bounds with no record.
        ASSERT_EQ(r.box ? 1u : 0u, boxes.size());
        if (r.box) {
            EXPECT_EQ(r.box, boxes[0].nIDPrompt);
            CString expected;
            expected.LoadString(r.box);
            // This message is shown with the rejected name in front, so for "a?b" the expected
            // text is "a?b" followed by the string resource.
            if (r.box == IDS_MSG_15014) expected = CString(r.typed.c_str()) + expected;
            EXPECT_EQ(std::wstring(expected), std::wstring(boxes[0].text));
        }
        // The row and the engine's node carry the same name.
        ASSERT_NE(-1, RowOf(r.after));
        // The item data points to the list's own record of the row, whose hNode leads to the
        // engine's node. Checking both catches a label that changed on screen only, or a node
        // renamed behind an unchanged label.
        auto* pItem = reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(RowOf(r.after)));
        WIN32_FIND_DATAW find{};
        ASSERT_TRUE(doc_->GetDataFindData(pItem->hNode, &find));
        EXPECT_EQ(r.after, find.cFileName);
    }
}

TEST_F(TargetListTest, DeletingTheBootImageAsksFirst)
{
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    // 1474560 bytes is a 1.44 MB floppy: 80 tracks x 2 sides x 18 sectors x 512 bytes, matching
    // the floppy type passed below. Bytes 510 and 511 end the first sector and hold the usual 55
    // AA boot signature.
    std::vector<uint8_t> image = Content(1474560, 5);
    image[510] = 0x55;
    image[511] = 0xAA;
    const std::wstring imagePath = FreshFolder(L"target_list_boot") + L"\\boot.img";
    ASSERT_TRUE(WriteBytes(imagePath, image));
    // The image goes into the engine first; only then is the entry made that gives it a row in the
    // list.
    ASSERT_EQ(ORV_OK, MST_ReadBootImageFile(disk, imagePath.c_str(), ORV_BOOT_FLOPPY_1440K, 0, 1));
    ASSERT_TRUE(doc_->CreateBootImageEntry(L"BOOT.IMG"));
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"docs"));
    // Nothing is written in the temporary folder while the rows are shown.
    auto listing = [] {
        std::vector<std::wstring> out;
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // GetTempPath returns a path that ends in a backslash, so the wildcard can be appended
        // directly. FindFirstFile already delivers the first entry, hence the do loop; if it
        // fails, the listing is empty.
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((std::wstring(temp) + L"*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do out.push_back(fd.cFileName);
        while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        return out;
    };
    const std::vector<std::wstring> before = listing();
    ShowTop();
    ASSERT_EQ(2, Ctrl().GetItemCount());
    const int boot = RowOf(L"BOOT.IMG");
    ASSERT_GE(boot, 0);
    EXPECT_EQ(L"Boot Image", std::wstring(Ctrl().GetItemText(boot, 2)));
    // Compared as whole lists, so a file added or removed in the temporary folder by showing the
    // rows would be noticed.
    EXPECT_EQ(before, listing());
    struct Row {
        const char* name;
        // bootAnswer is the reply to the second question; 0 means that question must not come up,
        // because the first was refused.
        int confirm, bootAnswer;
        int rowsAfter;
        bool bootAfter;
    } rows[] = {
        {"No to the first question", IDNO, 0, 2, true},
        {"No to the boot image", IDYES, IDNO, 2, true},
        {"Yes to both", IDYES, IDYES, 0, false},
    };
    // The refusals run first because they must leave both rows in place for the next round; the
    // accepted delete empties the list and has to be last. Refusing only the boot image question
    // keeps the selected folder as well, not just the image.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::MessageBoxSeam::Clear();
        // The answers are laid down before the key is sent, since the boxes come up while the
        // delete is being handled.
        orvfw::MessageBoxSeam::Script(IDS_MSG_15009, r.confirm);
        if (r.bootAnswer) orvfw::MessageBoxSeam::Script(IDS_MSG_15049, r.bootAnswer);
        Select({0, 1});
        List().SendMessage(WM_KEYDOWN, VK_DELETE);
        std::vector<UINT> asked;
        // The prompts are collected in the order shown, so the comparison also proves that the
        // general question comes before the one about the boot image.
        for (const auto& b : orvfw::MessageBoxSeam::Records()) asked.push_back(b.nIDPrompt);
        const std::vector<UINT> expected =
            r.bootAnswer ? std::vector<UINT>{IDS_MSG_15009, IDS_MSG_15049} : std::vector<UINT>{IDS_MSG_15009};
        EXPECT_EQ(expected, asked);
        EXPECT_EQ(r.rowsAfter, Ctrl().GetItemCount());
        EXPECT_EQ(r.bootAfter, doc_->IsBootImage(0) != FALSE);
    }
}

TEST_F(TargetListTest, KeysAndCommandsOutsideTheRowModesDoNothing)
{
    // One row exists but is not selected, so the first half shows that the selection, not the
    // presence of rows, is what lets Delete and F2 act.
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"keep"));
    ShowTop();
    ASSERT_EQ(1, Ctrl().GetItemCount());
    // Delete with nothing selected asks nothing; F2 without a selection edits nothing.
    Select({});
    List().SendMessage(WM_KEYDOWN, VK_DELETE);
    List().SendMessage(WM_KEYDOWN, VK_F2);
    EXPECT_EQ(nullptr, Ctrl().GetEditControl());
    EXPECT_TRUE(orvfw::MessageBoxSeam::Records().empty());
    // Ctrl+A selects every row in the data mode.
    List().SendMessage(WM_COMMAND, ID_SELECT_ALL);
    EXPECT_EQ(1u, Ctrl().GetSelectedCount());
    for (int mode : {MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE, MODE_IMAGE_TO_DISC}) {
        SCOPED_TRACE(mode);
        List().SetMode(mode);
        // The drive modes list the drives themselves; one more row is there in every mode.
        Ctrl().InsertItem(0, L"drive");
        // Counted after the extra row went in. Row 0 is then selected, so the keys have a real
        // target and an unchanged count means they were ignored, not that there was nothing to act
        // on.
        const int rows = Ctrl().GetItemCount();
        Select({0});
        for (UINT key : {VK_DELETE, VK_F2, VK_F5}) List().SendMessage(WM_KEYDOWN, key);
        List().SendMessage(WM_COMMAND, ID_TARGET_DELETE);
        EXPECT_EQ(rows, Ctrl().GetItemCount());
        EXPECT_EQ(nullptr, Ctrl().GetEditControl());
        EXPECT_TRUE(orvfw::MessageBoxSeam::Records().empty());
    }
}

TEST_F(TargetListTest, CommonExtensions)
{
    // Only the last extension counts, and case does not: "a.tar" is common but "a.tar.gz" is
    // judged by ".gz" and is not, while ".TXT" and ".HTML" pass like their lower case forms. A
    // name without an extension is not common.
    struct Row {
        const wchar_t* path;
        BOOL common;
    } rows[] = {{L"X:\\readme.txt", TRUE}, {L"X:\\A.TXT", TRUE},      {L"X:\\a.tar.gz", FALSE}, {L"X:\\a.tar", TRUE},
                {L"X:\\doc.pdf", FALSE},   {L"X:\\noext", FALSE},      {L"X:\\page.HTML", TRUE}, {L"X:\\d.sys", TRUE}};
    // Index 3 is the first character after "X:\", which identifies the failing path in the output.
    for (const Row& r : rows) EXPECT_EQ(r.common, CTargetListView::IsCommonExtension(r.path)) << r.path[3];
    // The shell's icon of an extension, with no file made for it.
    SHFILEINFOW info{};
    ::SHGetFileInfoW(L"x.pdf", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX);
    // Asked with a different name than the shell call above, so the two can agree only through the
    // extension.
    EXPECT_EQ(info.iIcon, CTargetListView::GetExtensionIcon(L"two.pdf", FALSE));
}

// A folder renamed in the list: its tree item follows when it is shown, and the volume label stays
// whether the folder's parent was expanded in the tree or only opened from the list.
TEST_F(TargetListTest, RenamedFolderRowMovesTheTreeItemAndKeepsTheLabel)
{
    // Set up by hand instead of through DataMode, because the tree has to take the mode along with
    // the list.
    main_->m_nMode = MODE_DATA_DISC;
    doc_->SetMode(MODE_DATA_DISC);
    CTargetTreeView& tree = *static_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE));
    CTreeCtrl& items = tree.GetTreeCtrl();
    tree.SetMode(MODE_DATA_DISC);
    List().SetMode(MODE_DATA_DISC);
    orvfw::MessageBoxSeam::Clear();
    // A writable array, since the same call reads and writes the label: it is called with 1 here
    // to store it and with 0 at the end to fetch it.
    wchar_t label[] = L"KEEPME";
    ASSERT_TRUE(doc_->AccessVolumeLabel(label, 1));
    for (const wchar_t* top : {L"expanded", L"opened"}) {
        HDATADISKFILE node = doc_->CreateDataFolder(nullptr, top);
        ASSERT_NE(nullptr, node);
        ASSERT_NE(nullptr, doc_->CreateDataFolder(node, L"sub"));
    }
    // The folders were made directly in the document, so the tree is refreshed before its items
    // are looked up.
    tree.SendMessage(WM_KEYDOWN, VK_F5);
    // Looks at direct children only, so the result is null both for a wrong name and for a folder
    // whose children have not been inserted yet.
    auto child = [&](HTREEITEM parent, const wchar_t* name) -> HTREEITEM {
        for (HTREEITEM h = items.GetChildItem(parent); h; h = items.GetNextSiblingItem(h))
            if (items.GetItemText(h) == name) return h;
        return nullptr;
    };
    // Renames through the list's own label editor, as a user would. An ASSERT in here leaves only
    // the lambda, not the test, so the checks after each call must stand on their own.
    auto rename = [&](const wchar_t* from, const wchar_t* to) {
        const int row = RowOf(from);
        ASSERT_GE(row, 0);
        Select({row});
        List().SetFocus();
        List().SendMessage(WM_KEYDOWN, VK_F2);
        CEdit* edit = Ctrl().GetEditControl();
        ASSERT_NE(nullptr, edit);
        edit->SetWindowText(to);
        edit->SendMessage(WM_KEYDOWN, VK_RETURN);
        uidriver::Pump();
    };
    // Expanded and selected in the tree: the list shows its rows.
    HTREEITEM expanded = child(tree.GetRootFolderItem(), L"expanded");
    ASSERT_TRUE(expanded);
    items.Expand(expanded, TVE_EXPAND);
    items.SelectItem(expanded);
    ASSERT_EQ(std::vector<std::wstring>{L"sub"}, ColumnTexts(0));
    rename(L"sub", L"first");
    EXPECT_EQ(std::vector<std::wstring>{L"first"}, ColumnTexts(0));
    // The item was already in the tree when its folder was renamed, so the new name must be there
    // and the old one gone.
    EXPECT_TRUE(child(expanded, L"first"));
    EXPECT_FALSE(child(expanded, L"sub"));

    // Opened from the list at the top level: selected in the tree, its children never inserted.
    items.SelectItem(tree.GetRootFolderItem());
    const int opened = RowOf(L"opened");
    ASSERT_GE(opened, 0);
    // A double click is imitated by sending the control's notification to its parent window, the
    // way the control itself reports one. The handle, ID and code identify the sender and the
    // event, and iItem the row.
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = Ctrl().m_hWnd;
    activate.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(Ctrl().m_hWnd);
    activate.hdr.code = NM_DBLCLK;
    activate.iItem = opened;
    List().GetParent()->SendMessage(WM_NOTIFY, activate.hdr.idFrom, (LPARAM)&activate);
    HTREEITEM openedItem = child(tree.GetRootFolderItem(), L"opened");
    ASSERT_TRUE(openedItem);
    ASSERT_EQ(openedItem, items.GetSelectedItem());
    ASSERT_EQ(std::vector<std::wstring>{L"sub"}, ColumnTexts(0));
    rename(L"sub", L"second");
    EXPECT_EQ(std::vector<std::wstring>{L"second"}, ColumnTexts(0));
    // Expanded only now, after the rename, so the children are inserted late and must show the
    // name the engine holds by then.
    items.Expand(openedItem, TVE_EXPAND);
    EXPECT_TRUE(child(openedItem, L"second"));

    wchar_t stored[40] = {};
    doc_->AccessVolumeLabel(stored, 0);
    EXPECT_EQ(std::wstring(L"KEEPME"), stored);
    // The root item's text is the volume label, so both the stored label and its display are
    // checked after the two renames.
    EXPECT_EQ(CString(L"KEEPME"), items.GetItemText(tree.GetRootFolderItem()));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// Replaces the standard drives with its own set so that the writer on U: is kept in u_ and a disc
// can be put into it. SetUp therefore calls FrameTest::SetUp directly and repeats the later steps;
// calling the parent's version would add drives and build the frame a second time. letter_ holds
// the mounted letter and is released in TearDown before the frame and drives are taken down.
class TargetListImportTest : public TargetListTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        orvfw::MessageBoxSeam::Clear();
        AddDrive('R', vdrive::DriveConfig::CdRom());
        u_ = AddDrive('U', vdrive::DriveConfig::DvdWriter());
        AddDrive('V', vdrive::DriveConfig::CdRw());
        MakeDoc();
        MakeFrame();
        ShowFrame(900, 500);
    }
    void TearDown() override
    {
        letter_.reset();
        TargetListTest::TearDown();
    }
    std::shared_ptr<vdrive::VirtualDrive> u_;
    std::unique_ptr<mountsim::Letter> letter_;
};

// Imported entries: no source of their own. A file of a common type never gets an item ID; the
// others take theirs from the mounted disc when it shows them, and without it share one shell
// look-up per extension. Every row is drawn greyed.
TEST_F(TargetListImportTest, ImportedRowsAndTheirIcons)
{
    vdrive::Disc session;
    ASSERT_TRUE(MakeImportedSession(session));
    // The disc must be in the drive before DataMode, which recreates the compilation for U:; the
    // Docs folder looked up next comes from that session.
    u_->Insert(session);
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    HDATADISKFILE docs = doc_->FindDataFullPath(L"Docs");
    ASSERT_NE(nullptr, docs);
    // Nothing shows at the letter yet.
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"U:\\Docs\\one.pdf"));
    auto show = [&](HDATADISKFILE folder) {
        tagVIEWUPDATEPARAM param;
        param.nKind = VIEWUPDATE_TARGET_LIST;
        param.hNode = folder;
        List().ShowDataFolder(&param);
        // The details view is set and painted at once, so whatever the rows fetch only when drawn
        // is in place before the checks read it.
        List().SetViewStyle(1);
        List().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    };
    // Gives null for a name that has no row, so that -1 is not passed on as an item index.
    auto itemOf = [&](const wchar_t* name) {
        const int row = RowOf(name);
        return row < 0 ? nullptr : reinterpret_cast<tagTARGETLISTITEM*>(Ctrl().GetItemData(row));
    };
    SHFILEINFOW pdf{};
    ::SHGetFileInfoW(L"x.pdf", FILE_ATTRIBUTE_NORMAL, &pdf, sizeof pdf, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    const std::vector<std::wstring> docsRows = {L"Deep", L"one.pdf", L"readme.txt", L"two.pdf"};
    struct Round {
        const char* name;
        bool mounted;
    } rounds[] = {{"disc not shown", false}, {"disc shown at U:", true}};
    // The unmounted round must come first, because letter_ stays mounted from the second round on.
    // The ".pdf" rows have an item ID only when mounted, yet their icon index must equal the
    // shell's in both rounds.
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        if (r.mounted) {
            letter_ = FollowAtLetter('U', u_);
            ASSERT_TRUE(letter_);
            ASSERT_TRUE(letter_->WaitIdle());
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"U:\\Docs\\one.pdf"));
        }
        show(docs);
        std::vector<std::wstring> names = ColumnTexts(0);
        // Sorted here by character code, so the check does not depend on the list's own order.
        // Capitals come before small letters, which puts "Deep" ahead of "one.pdf".
        std::sort(names.begin(), names.end());
        ASSERT_EQ(docsRows, names);
        EXPECT_EQ(nullptr, List().GetRowItemId(itemOf(L"readme.txt")));
        for (const wchar_t* name : {L"one.pdf", L"two.pdf"}) {
            tagTARGETLISTITEM* item = itemOf(name);
            ASSERT_NE(nullptr, item);
            EXPECT_EQ(r.mounted, List().GetRowItemId(item) != nullptr);
            EXPECT_EQ(pdf.iIcon, item->smallInfo.iIcon);
        }
        // Two ".pdf" rows, one ".txt": one look-up for each extension.
        EXPECT_EQ(2, List().GetExtensionIconLookups());
        // Greyed once the control asks for the row's image, as it does to draw it.
        for (int row = 0; row < Ctrl().GetItemCount(); ++row) {
            LVITEMW asked{};
            asked.mask = LVIF_IMAGE | LVIF_STATE;
            asked.iItem = row;
            // The control reports only the state bits named in stateMask, so LVIS_CUT has to be
            // asked for.
            asked.stateMask = LVIS_CUT;
            ASSERT_TRUE(Ctrl().SendMessage(LVM_GETITEMW, 0, (LPARAM)&asked));
            EXPECT_EQ((UINT)LVIS_CUT, Ctrl().GetItemState(row, LVIS_CUT)) << row;
        }
    }
    // The top level: the session's folders and files, greyed too.
    show(nullptr);
    std::vector<std::wstring> names = ColumnTexts(0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Docs", L"Music", L"a.pdf", L"b.pdf", L"notes.txt"}), names);
    EXPECT_EQ(nullptr, List().GetRowItemId(itemOf(L"notes.txt")));
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

// The data menu by the row under the click: Open Folder only on a folder, Rename and Delete only
// on a row; Show Tree, the view style and the sort column checked.
TEST_F(TargetListTest, DataMenuGreysAndChecksByRow)
{
    HDATADISK disk = DataMode();
    ASSERT_NE(nullptr, disk);
    ASSERT_NE(nullptr, doc_->CreateDataFolder(nullptr, L"folder"));
    ASSERT_NE(nullptr, MST_AddDatadiskFile(disk, MakeFile(FreshFolder(L"target_list_menu"), L"file.dat", 10).c_str(), L""));
    ShowTop();
    ASSERT_EQ(2, Ctrl().GetItemCount());
    // Builds the whole expected menu in order, with 0 for a separator. The tests for id != 0
    // matter: small icons has no menu item and is passed as style 0, which would otherwise mark
    // the separators as checked.
    auto entries = [](bool onRow, bool onFolder, bool treeShown, UINT style, UINT sort) {
        auto checked = [&](UINT id) { return id == style || id == sort || (id == ID_TARGET_SHOW_TREE && treeShown); };
        std::vector<MenuEntry> out;
        for (UINT id : std::initializer_list<UINT>{ID_TARGET_NEW_FOLDER, ID_TARGET_DELETE, ID_TARGET_RENAME, 0u, ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_LIST,
                        ID_TARGET_VIEW_DETAILS, 0u, ID_TARGET_SHOW_TREE, ID_TARGET_SORT_NAME, ID_TARGET_SORT_SIZE,
                        ID_TARGET_SORT_TYPE, ID_TARGET_SORT_MODIFIED, 0u, ID_TARGET_OPEN_FOLDER, ID_TARGET_REFRESH}) {
            const bool grayed = (!onRow && (id == ID_TARGET_DELETE || id == ID_TARGET_RENAME)) || (id == ID_TARGET_OPEN_FOLDER && !onFolder);
            out.push_back({id, id != 0 && grayed, id != 0 && checked(id)});
        }
        return out;
    };
    const struct {
        const char* name;
        const wchar_t* row;  // null: off the rows
        BOOL treeShown;
        int style;
        UINT styleItem;
        UINT sortCommand;
    } rows[] = {
        {"folder row, details", L"folder", TRUE, 1, ID_TARGET_VIEW_DETAILS, ID_TARGET_SORT_SIZE},
        {"file row, icons", L"file.dat", FALSE, 0, ID_TARGET_VIEW_ICONS, ID_TARGET_SORT_TYPE},
        {"off the rows, list", nullptr, TRUE, 3, ID_TARGET_VIEW_LIST, ID_TARGET_SORT_MODIFIED},
        {"off the rows, small icons", nullptr, FALSE, 2, 0, ID_TARGET_SORT_NAME},
    };
    // The frame's tree flag and list style are set before the click, since the check marks are
    // expected to follow them.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        main_->m_bTargetTreeShown = r.treeShown;
        main_->m_nTargetListStyle = r.style;
        List().SendMessage(WM_COMMAND, r.sortCommand);
        // Sending a sort command for the column already in use reverses it, so a second one brings
        // a descending sort back to ascending.
        if (List().GetSortState().bDescending) List().SendMessage(WM_COMMAND, r.sortCommand);
        NMITEMACTIVATE activate{};
        activate.hdr.hwndFrom = Ctrl().m_hWnd;
        activate.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(Ctrl().m_hWnd);
        activate.hdr.code = NM_RCLICK;
        // -1 is what a list view reports for a click that hits no row.
        activate.iItem = r.row ? RowOf(r.row) : -1;
        bool shown = false;
        // The right click is sent from inside the callback, so the menu it opens is read while it
        // is up. The shown flag tells a menu that did not appear from one that came up empty.
        const std::vector<MenuEntry> seen = ReadPopupMenu(main_->m_hWnd, [&] {
            List().GetParent()->SendMessage(WM_NOTIFY, activate.hdr.idFrom, (LPARAM)&activate);
        }, &shown);
        ASSERT_TRUE(shown);
        // The test for null comes first, because a std::wstring must not be built from a null
        // pointer.
        EXPECT_EQ(entries(r.row != nullptr, r.row && std::wstring(r.row) == L"folder", r.treeShown != FALSE, r.styleItem, r.sortCommand),
                  seen);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

}  // namespace
