// The UI driver on a dialog of the framework run by a user-interface thread: find it by template,
// type, click, read its list, tree and combo box, answer its message box, keep its picture, and
// fail in bounded time with the window tree when a dialog never comes.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "afxcmn.h"
#include "orvfw_seams.h"
#include "uidriver/uidriver.h"
#include "uidriver_res.h"

#include <atomic>
#include <cstdio>

namespace {

class CDrivenDlg : public CDialog {
public:
    CDrivenDlg() : CDialog(IDD_DRIVEN) {}
    CString applied;
    int answer = 0;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        HWND list = ::GetDlgItem(m_hWnd, IDC_LIST);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = 80;
        col.pszText = const_cast<LPWSTR>(L"Name");
        ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, (LPARAM)&col);
        col.pszText = const_cast<LPWSTR>(L"Size");
        ::SendMessageW(list, LVM_INSERTCOLUMNW, 1, (LPARAM)&col);
        const wchar_t* rows[][2] = {{L"track01.wav", L"42 MB"}, {L"track02.wav", L"37 MB"}};
        for (int i = 0; i < 2; ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<LPWSTR>(rows[i][0]);
            ::SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
            item.iSubItem = 1;
            item.pszText = const_cast<LPWSTR>(rows[i][1]);
            ::SendMessageW(list, LVM_SETITEMTEXTW, (WPARAM)i, (LPARAM)&item);
        }
        HWND tree = ::GetDlgItem(m_hWnd, IDC_TREE);
        TVINSERTSTRUCTW ins{};
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = const_cast<LPWSTR>(L"Disc");
        HTREEITEM root = (HTREEITEM)::SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
        ins.hParent = root;
        ins.item.pszText = const_cast<LPWSTR>(L"Music");
        HTREEITEM music = (HTREEITEM)::SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
        ins.hParent = music;
        ins.item.pszText = const_cast<LPWSTR>(L"Live");
        ::SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
        ins.hParent = root;
        ins.item.pszText = const_cast<LPWSTR>(L"Photos");
        ::SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
        HWND combo = ::GetDlgItem(m_hWnd, IDC_COMBO);
        ::SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)L"Audio CD");
        ::SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)L"Data CD/DVD");
        ::SendMessageW(combo, CB_SETCURSEL, 1, 0);
        return TRUE;
    }
    void OnApply()
    {
        GetDlgItemText(IDC_NAME, applied);
        SetDlgItemText(IDC_ECHO, applied);
    }
    void OnAsk() { answer = AfxMessageBox(IDS_QUESTION, MB_YESNO | MB_ICONQUESTION); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDrivenDlg, CDialog)
    ON_BN_CLICKED(IDC_APPLY, &CDrivenDlg::OnApply)
    ON_BN_CLICKED(IDC_ASK, &CDrivenDlg::OnAsk)
END_MESSAGE_MAP()

class UiDriver : public ::testing::Test {
protected:
    void SetUp() override { uidriver::EnableSeams(); }
    void TearDown() override { orvfw::EnableTestSeams(false); }
};

TEST_F(UiDriver, FindsTypesClicksAndReads)
{
    CDrivenDlg* dlg = nullptr;
    INT_PTR result = 0;
    uidriver::UiThread ui([&] {
        CDrivenDlg d;
        dlg = &d;
        result = d.DoModal();
        dlg = nullptr;
    });
    HWND h = uidriver::FindDialog(IDD_DRIVEN);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ((UINT)IDD_DRIVEN, uidriver::DialogTemplateId(h));
    // Found from this thread while the dialog runs modal on the other.
    EXPECT_NE(::GetCurrentThreadId(), ::GetWindowThreadProcessId(h, nullptr));

    uidriver::SetText(h, IDC_NAME, L"My disc 100%");
    uidriver::Click(h, IDC_APPLY);
    HWND echo = uidriver::Control(h, IDC_ECHO);
    EXPECT_TRUE(uidriver::WaitUntil([&] { return uidriver::GetText(echo) == L"My disc 100%"; }, 5000, "the applied text"));

    auto rows = uidriver::ReadListView(uidriver::Control(h, IDC_LIST));
    std::vector<std::vector<std::wstring>> wantRows = {{L"track01.wav", L"42 MB"}, {L"track02.wav", L"37 MB"}};
    EXPECT_EQ(wantRows, rows);

    auto tree = uidriver::ReadTree(uidriver::Control(h, IDC_TREE));
    ASSERT_EQ(4u, tree.size());
    const std::pair<int, const wchar_t*> wantTree[] = {{0, L"Disc"}, {1, L"Music"}, {2, L"Live"}, {1, L"Photos"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wantTree[i].first, tree[i].depth) << i;
        EXPECT_EQ(std::wstring(wantTree[i].second), tree[i].text) << i;
    }

    uidriver::ComboContents combo = uidriver::ReadCombo(uidriver::Control(h, IDC_COMBO));
    EXPECT_EQ((std::vector<std::wstring>{L"Audio CD", L"Data CD/DVD"}), combo.items);
    EXPECT_EQ(1, combo.selection);

    // A message box shown by a posted click is answered by the script, not by a person.
    uidriver::ScriptMessageBox(IDS_QUESTION, IDNO);
    uidriver::Click(h, IDC_ASK);
    EXPECT_TRUE(uidriver::WaitUntil([] { return !uidriver::MessageBoxes().empty(); }, 5000, "the question"));
    std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Do you want to go on?", boxes[0].text);
    EXPECT_EQ((UINT)IDS_QUESTION, boxes[0].stringId);

    EXPECT_TRUE(uidriver::SaveDialogPng(h, IDD_DRIVEN, "filled"));
    uidriver::Click(h, IDOK);
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, result);

    // The picture is a PNG of the dialog's size.
    FILE* f = _wfopen((uidriver::WorkDir() + L"\\dialog300_filled.png").c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    unsigned char head[24] = {};
    EXPECT_EQ(24u, fread(head, 1, 24, f));
    fclose(f);
    EXPECT_EQ(0, memcmp(head, "\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(0, memcmp(head + 12, "IHDR", 4));
}

// A click that opens a modal dialog returns at once: the driver is never blocked by it.
TEST_F(UiDriver, InvokeRunsOnTheUiThreadDuringAModalDialog)
{
    std::atomic<DWORD> ranOn{0};
    uidriver::UiThread ui([&] {
        CDrivenDlg d;
        d.DoModal();
    });
    HWND h = uidriver::FindDialog(IDD_DRIVEN);
    ASSERT_NE(nullptr, h);
    EXPECT_TRUE(ui.Invoke([&] { ranOn = ::GetCurrentThreadId(); }));
    EXPECT_EQ(ui.ThreadId(), ranOn.load());
    uidriver::Click(h, IDCANCEL);
    EXPECT_TRUE(ui.Join());
}

DWORD g_failStart, g_failSpent;

// A dialog that never comes fails the test within its limit, with the window tree; the open
// dialog is cancelled so that its thread can end.
TEST_F(UiDriver, MissingDialogFailsInBoundedTimeWithTheWindowTree)
{
    uidriver::UiThread ui([&] {
        CDrivenDlg d;
        d.DoModal();
    });
    ASSERT_NE(nullptr, uidriver::FindDialog(IDD_DRIVEN));
    g_failStart = ::GetTickCount();
    EXPECT_NONFATAL_FAILURE(
        {
            uidriver::FindDialog(4242, 700);
            g_failSpent = ::GetTickCount() - g_failStart;
        },
        "template=300");
    EXPECT_GE(g_failSpent, 700u);
    EXPECT_LT(g_failSpent, 5000u);
    // The failure cancelled the dialog that was open.
    EXPECT_TRUE(ui.Join(5000));
}

}  // namespace
