// The wrappers that carry logic of their own: selection iteration, item data and long texts of
// list and tree views, 32-bit progress ranges, image lists.
#include <gtest/gtest.h>

#include "afxcmn.h"

#include <vector>

namespace {

// Gives each test its own hidden popup window as the parent of its controls; destroying it in
// TearDown also destroys the child windows still in it.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window classes of the common controls must be registered before a list view, tree
        // view or progress bar can be created.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        ASSERT_TRUE(::InitCommonControlsEx(&icc));
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"controls", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr));
    }
    void TearDown() override { parent.DestroyWindow(); }
    CWnd parent;
};

TEST_F(ControlsTest, ListViewSelectionDataAndLongText)
{
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, CRect(0, 0, 300, 200), &parent, 10));
    EXPECT_EQ(list.InsertColumn(0, L"Name", LVCFMT_LEFT, 100), 0);
    EXPECT_EQ(list.InsertColumn(1, L"Size", LVCFMT_RIGHT, 80, 1), 1);
    // Used for item 3 alone, so long and short texts are read back from the same list.
    CString longName(L'x', 700);
    for (int i = 0; i < 5; ++i) {
        CString name;
        name.Format(L"item %d", i);
        ASSERT_EQ(list.InsertItem(i, i == 3 ? (LPCWSTR)longName : (LPCWSTR)name), i);
        // The data is 1000 plus the index at insertion, so it still identifies an item after
        // deletions have shifted the indices.
        EXPECT_TRUE(list.SetItemData(i, 1000 + i));
        EXPECT_TRUE(list.SetItemText(i, 1, L"2048"));
    }
    EXPECT_EQ(list.GetItemText(3, 0).GetLength(), 700) << "a text longer than the first buffer";
    EXPECT_EQ(list.GetItemText(1, 0), L"item 1");
    EXPECT_EQ(list.GetItemText(1, 1), L"2048");
    EXPECT_EQ(list.GetItemData(4), 1004u);

    POSITION none = list.GetFirstSelectedItemPosition();
    EXPECT_EQ(none, nullptr) << "nothing selected";
    // The last argument is the mask of state bits to change. Items 1 and 4 are not adjacent and 4
    // is the last, so the walk has to skip a gap and then end with null.
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(4, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<int> selected;
    for (POSITION p = list.GetFirstSelectedItemPosition(); p;) selected.push_back(list.GetNextSelectedItem(p));
    EXPECT_EQ(selected, (std::vector<int>{1, 4}));
    EXPECT_EQ(list.GetSelectedCount(), 2u);
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemCount(), 4);
    // Deleting index 0 moves the rest down by one: the former item 1, with data 1001, is now item
    // 0.
    EXPECT_EQ(list.GetItemData(0), 1001u);
}

TEST_F(ControlsTest, TreeViewWalkAndData)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE | TVS_HASLINES, CRect(0, 0, 200, 200), &parent, 11));
    HTREEITEM root = tree.InsertItem(L"Disc");
    HTREEITEM a = tree.InsertItem(L"a", root);
    // The numbers 1 and 2 are the normal and the selected image index; they are read back below
    // without an image list being attached.
    HTREEITEM b = tree.InsertItem(L"b", 1, 2, root);
    HTREEITEM sub = tree.InsertItem(L"sub", a);
    ASSERT_TRUE(root && a && b && sub);
    EXPECT_TRUE(tree.SetItemData(b, 42));
    EXPECT_EQ(tree.GetItemData(b), 42u);
    EXPECT_EQ(tree.GetRootItem(), root);
    EXPECT_EQ(tree.GetChildItem(root), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), b);
    EXPECT_EQ(tree.GetParentItem(sub), a);
    EXPECT_EQ(tree.GetItemText(b), L"b");
    // Start at -1, which matches neither expected index, so values left unwritten would fail the
    // checks.
    int image = -1, selected = -1;
    EXPECT_TRUE(tree.GetItemImage(b, image, selected));
    EXPECT_EQ(image, 1);
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(tree.SelectItem(b));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_TRUE(tree.SetItemText(a, L"renamed"));
    EXPECT_EQ(tree.GetItemText(a), L"renamed");
    // The tree holds four items. Deleting a takes sub with it, which leaves the root and b.
    EXPECT_TRUE(tree.DeleteItem(a));
    EXPECT_EQ(tree.GetCount(), 2u) << "a folder goes with its children";
}

TEST_F(ControlsTest, ProgressRangeAndImageList)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_VISIBLE, CRect(0, 0, 200, 20), &parent, 12));
    // The division is done in unsigned arithmetic and gives 1500000000, which fits a signed 32-bit
    // int although 3000000000 would not.
    bar.SetRange32(0, 3000000000u / 2);
    bar.SetPos(1200000000);
    int lo = -1, hi = -1;
    bar.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1500000000) << "ranges beyond 16 bits";
    EXPECT_EQ(bar.GetPos(), 1200000000);

    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateBitmap(16, 16, 1, 32, nullptr));
    EXPECT_EQ(images.Add(&bmp, RGB(255, 0, 255)), 0);
    // Adding the same bitmap again makes a new image at the next index instead of reusing index 0.
    EXPECT_EQ(images.Add(&bmp, RGB(255, 0, 255)), 1);
    EXPECT_EQ(images.GetImageCount(), 2);
    CComboBoxEx combo;
    ASSERT_TRUE(combo.Create(WS_VISIBLE | CBS_DROPDOWNLIST, CRect(0, 30, 200, 200), &parent, 13));
    EXPECT_EQ(combo.SetImageList(&images), nullptr) << "no list before";
    // Compares the underlying handles, so the check holds whether or not GetImageList returns the
    // same wrapper object.
    EXPECT_EQ(combo.GetImageList()->GetSafeHandle(), images.GetSafeHandle());
}

}  // namespace
