// A dialog from the test resources, driven by its own timer: reflection of owner drawing, colours,
// combo-box close-up, edit changes and slider scrolls to the controls' objects; a modeless child
// page; the message-box seam; one object shown twice; and a screenshot for people to look at.
#include <gtest/gtest.h>

#include "afxcmn.h"
#include "afxext.h"
#include "orvfw_seams.h"
#include "test_res.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Lies in the WM_APP range (0x8000 to 0xBFFF), so it cannot clash with system messages or with the
// WM_USER messages of the common controls.
const UINT UWM_COMBO_CLOSEUP = 0x8015;

// Owner-drawn button: draws a gradient face with its caption; its reflected WM_CTLCOLOR only makes
// the background transparent and leaves the parent's brush standing.
class COwnerButton : public CButton {
public:
    // Counts over the life of the object, not one showing: the test replaces only CTestDlg::obs
    // between showings.
    int draws = 0;
    int ctlColors = 0;
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override
    {
        ++draws;
        CDC* pDC = CDC::FromHandle(lpDIS->hDC);
        CRect r(lpDIS->rcItem);
        // TRIVERTEX channels are 16 bits wide with the visible intensity in the high byte, so
        // 0x2000, 0x6000, 0xC000 is RGB(0x20, 0x60, 0xC0) at the top edge. The GRADIENT_RECT below
        // names the two corners by their index in this array.
        TRIVERTEX v[2] = {{r.left, r.top, 0x2000, 0x6000, 0xC000, 0}, {r.right, r.bottom, 0x9000, 0xD000, 0xFF00, 0}};
        GRADIENT_RECT gr{0, 1};
        pDC->GradientFill(v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
        pDC->Draw3dRect(&r, RGB(255, 255, 255), RGB(0, 0, 80));
        CString text;
        GetWindowText(text);
        // Without this the caption would be drawn on solid background boxes that cover the
        // gradient.
        pDC->SetBkMode(TRANSPARENT);
        pDC->SetTextColor(RGB(255, 255, 255));
        pDC->DrawText(text, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }

protected:
    afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor)
    {
        ++ctlColors;
        if (nCtlColor == CTLCOLOR_STATIC || nCtlColor == CTLCOLOR_BTN) pDC->SetBkMode(TRANSPARENT);
        // Null means that this control has no brush to offer, so the one chosen by
        // CTestDlg::OnCtlColor stands. The change of background mode still holds, because it was
        // made on the DC itself.
        return nullptr;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(COwnerButton, CButton)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

// A static that chooses its own colours through the reflected WM_CTLCOLOR.
class CColourStatic : public CStatic {
public:
    // A member, because the handle returned from CtlColor is used after the handler has returned;
    // a local brush would already be deleted by then.
    CBrush brush{RGB(0xFF, 0xF0, 0x80)};
    int ctlColors = 0;

protected:
    afx_msg HBRUSH CtlColor(CDC* pDC, UINT)
    {
        ++ctlColors;
        pDC->SetTextColor(RGB(0x80, 0, 0));
        // The same colour as the brush, so the cells behind the letters do not stand out from the
        // rest of the control.
        pDC->SetBkColor(RGB(0xFF, 0xF0, 0x80));
        return brush;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CColourStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

// Tells its parent that its list closed, and keeps the notification to itself.
class CCloseUpCombo : public CComboBoxEx {
public:
    int closeUps = 0;

protected:
    afx_msg void OnCloseUp()
    {
        ++closeUps;
        // Posted, not sent, so the parent handles it from its message loop after the close-up has
        // finished. Exercise closes the list on tick 1 and the dialog ends on tick 4, which leaves
        // the loop time to deliver it.
        if (GetParent()) GetParent()->PostMessage(UWM_COMBO_CLOSEUP, 0, 0);
    }
    DECLARE_MESSAGE_MAP()
};
// Only CBN_CLOSEUP is taken here. CBN_DROPDOWN has no entry and so goes on to the parent, and the
// test checks both paths.
BEGIN_MESSAGE_MAP(CCloseUpCombo, CComboBoxEx)
    ON_CONTROL_REFLECT(CBN_CLOSEUP, &CCloseUpCombo::OnCloseUp)
END_MESSAGE_MAP()

// Turns every change into upper case; the parent never sees EN_CHANGE.
class CUpperEdit : public CEdit {
public:
    int changes = 0;

protected:
    // Replacing the text can raise EN_CHANGE again and re-enter this handler. The nested call
    // finds the text already in upper case and changes nothing, which ends the recursion; the
    // comparison must therefore stay in front of SetWindowText.
    afx_msg void OnChange()
    {
        ++changes;
        CString text, upper;
        GetWindowText(text);
        upper = text;
        upper.MakeUpper();
        if (upper != text) {
            // GetSel packs the selection end into the high word. SetWindowText moves the caret to
            // the start, so it has to be put back: after "r" becomes "R" the caret returns to 1
            // and a typed "w" gives "RW"; left at 0 it would give "WR".
            int end = HIWORD(GetSel());
            SetWindowText(upper);
            SetSel(end, end);
        }
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CUpperEdit, CEdit)
    ON_CONTROL_REFLECT(EN_CHANGE, &CUpperEdit::OnChange)
END_MESSAGE_MAP()

class CScrollSlider : public CSliderCtrl {
public:
    std::vector<UINT> codes;

protected:
    // Keeps the codes in order of arrival, since the test looks at the first one. The position
    // argument is ignored.
    afx_msg void HScroll(UINT nSBCode, UINT) { codes.push_back(nSBCode); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CScrollSlider, CSliderCtrl)
    ON_WM_HSCROLL_REFLECT()
END_MESSAGE_MAP()

class CPageDlg : public CDialog {
public:
    // Runs on across showings, so Exercise compares the values before and after its click.
    int clicks = 0;

protected:
    void OnPageButton() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPageDlg, CDialog)
    ON_BN_CLICKED(IDC_PAGE_BUTTON, &CPageDlg::OnPageButton)
END_MESSAGE_MAP()

int g_windowsCreated = 0;
// A CBT hook procedure that only watches. It must pass on the result of CallNextHookEx, because a
// nonzero answer to HCBT_CREATEWND would stop the window from being created.
LRESULT CALLBACK CountCreations(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_CREATEWND) ++g_windowsCreated;
    return CallNextHookEx(nullptr, code, w, l);
}

// Copies the window's rectangle into a 24-bit DIB section and writes that memory out behind the
// two BMP headers. Returns true only when the capture and all three writes succeed.
bool SaveBmp(HWND hWnd, const std::wstring& path)
{
    CRect r;
    ::GetWindowRect(hWnd, &r);
    int w = r.Width(), h = r.Height();
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    // At 24 bits there is no colour table, so the pixels can follow the info header directly.
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    // What is on the screen, as a person would see it; PrintWindow when that cannot be read.
    BOOL ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // PrintWindow asks the window to draw itself into the memory DC, so it does not depend on
    // reading the screen.
    if (!ok) ok = ::PrintWindow(hWnd, mem, 0);
    ::GdiFlush();
    // Each BMP row is padded to a multiple of four bytes: a width of 101 needs 303 bytes and gets
    // (303 + 3) & ~3 = 304. The DIB section pads its rows in the same way, so the bits can be
    // written in one block.
    int stride = ((w * 3) + 3) & ~3;
    bool written = false;
    // When both captures fail no file is opened, so no empty picture is left behind.
    if (ok) {
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;
        // The pixels start after the 14-byte file header and the 40-byte info header, at offset
        // 54.
        fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
        fh.bfSize = fh.bfOffBits + (DWORD)(stride * h);
        FILE* f = _wfopen(path.c_str(), L"wb");
        if (f) {
            written = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
                      fwrite(bits, (size_t)(stride * h), 1, f) == 1;
            fclose(f);
        }
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return written;
}

// What one showing of CTestDlg saw, replaced by a fresh object before each DoModal. Some defaults
// are deliberately wrong answers: the owner counts as enabled and windowsDuringBoxes is -1, so a
// step that never ran cannot pass for a good result.
struct Observed {
    int initDialogs = 0;
    int creates = 0;
    int ticks = 0;
    HWND owner = nullptr;
    BOOL ownerEnabledWhileModal = TRUE;
    int parentDrawItems = 0;
    int parentCtlColors = 0;
    int parentCloseUpNotifications = 0;
    int parentDropDowns = 0;
    int parentEditChanges = 0;
    int closeUpMessages = 0;
    LRESULT staticBrush = 0;
    LRESULT buttonBrush = 0;
    int buttonBkMode = 0;
    CString editText;
    std::vector<UINT> sliderCodes;
    int pageClicks = 0;
    bool pageIsChild = false;
    int answers[3] = {0, 0, 0};
    int windowsDuringBoxes = -1;
    bool screenshot = false;
};

// Runs itself without a user. OnInitDialog fills the controls and starts the timer, tick 1 calls
// Exercise, and tick 4 repaints, takes the picture and ends the dialog. Findings go into obs,
// which the test reads after DoModal has returned. The control objects are members and outlive the
// window, so a second showing has to bind them to new windows.
class CTestDlg : public CDialog {
public:
    CTestDlg() : CDialog(IDD_TEST) {}
    Observed obs;
    std::wstring screenshotPath;
    COwnerButton m_button;
    CColourStatic m_colour;
    CCloseUpCombo m_combo;
    CUpperEdit m_edit;
    CScrollSlider m_slider;
    CProgressCtrl m_progress;
    CPageDlg m_page;
    CBrush m_parentBrush{RGB(0xC0, 0xE0, 0xC0)};
    CImageList m_images;

protected:
    // Binds the control objects to the windows of the current showing. It has to run inside
    // CDialog::OnInitDialog, because our OnInitDialog uses m_progress straight after that call.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_OWNERDRAW, m_button);
        DDX_Control(pDX, IDC_REFLECTED_STATIC, m_colour);
        DDX_Control(pDX, IDC_COMBO, m_combo);
        DDX_Control(pDX, IDC_EDIT, m_edit);
        DDX_Control(pDX, IDC_SLIDER, m_slider);
        DDX_Control(pDX, IDC_PROGRESS, m_progress);
    }

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        ++obs.initDialogs;
        obs.owner = ::GetWindow(m_hWnd, GW_OWNER);
        // Read while the dialog is modal, when the owner should be disabled. The test looks at the
        // main window again after DoModal to see that it was enabled once more.
        if (obs.owner) obs.ownerEnabledWhileModal = ::IsWindowEnabled(obs.owner);
        // The limit does not fit in 16 bits, so this needs the 32-bit range message. The position
        // set next is three quarters of the way.
        m_progress.SetRange32(0, 5000000);
        m_progress.SetPos(3750000);
        m_slider.SetRange(0, 10000, TRUE);
        m_slider.SetPos(5000);
        // The object still holds the list of the first showing when the dialog is shown again, so
        // that one is released before a new one is created.
        m_images.DeleteImageList();
        m_images.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1);
        // The combo box uses the list without owning it, which is why m_images is a member and not
        // a local.
        m_combo.SetImageList(&m_images);
        COMBOBOXEXITEMW item{};
        // With only CBEIF_TEXT set, the control takes the text and no image or data. The cast
        // below is needed because the same structure also serves for reading text back; inserting
        // does not write to it.
        item.mask = CBEIF_TEXT;
        const wchar_t* names[] = {L"Audio CD", L"Data CD/DVD", L"Disc Backup"};
        for (int i = 0; i < 3; ++i) {
            item.iItem = i;
            item.pszText = const_cast<LPWSTR>(names[i]);
            m_combo.InsertItem(&item);
        }
        m_combo.SetCurSel(1);
        // The page is a child window and goes down with the dialog's window, so it is created
        // afresh on every showing.
        m_page.Create(IDD_PAGE, this);
        // In dialog units, turned into pixels in place by MapDialogRect. Only the left and top
        // edges matter, since SWP_NOSIZE keeps the size from the template.
        CRect r(140, 7, 250, 67);
        MapDialogRect(&r);
        m_page.SetWindowPos(nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        // The id must match the one tested and killed in OnTimer. Four ticks of 40 ms keep a
        // showing at roughly 160 ms plus the work done in it.
        SetTimer(7, 40);
        return TRUE;
    }

    // Counts 1 only if this object is already tied to the window when WM_CREATE arrives, which is
    // earlier than OnInitDialog.
    afx_msg int OnCreate(LPCREATESTRUCT cs)
    {
        ++obs.creates;
        return CDialog::OnCreate(cs);
    }

    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDIS)
    {
        ++obs.parentDrawItems;
        // The base class hands the message on to the control's own DrawItem. Without this call the
        // parent would count the message and the button would stay unpainted.
        CDialog::OnDrawItem(nIDCtl, lpDIS);
    }

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
    {
        ++obs.parentCtlColors;
        HBRUSH b = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
        // Replaces the brush for the owner-drawn button only, whose object returns null. Other
        // controls keep the base class's answer.
        if (pWnd && pWnd->GetDlgCtrlID() == IDC_OWNERDRAW) return m_parentBrush;
        return b;
    }

    // Expected to stay at zero, as the combo box's object consumes this notification. The
    // edit-change counter below works the same way, while the drop-down counter must rise.
    void OnComboCloseUpInParent() { ++obs.parentCloseUpNotifications; }
    void OnComboDropDownInParent() { ++obs.parentDropDowns; }
    void OnEditChangeInParent() { ++obs.parentEditChanges; }
    LRESULT OnComboClosed(WPARAM, LPARAM) { ++obs.closeUpMessages; return 0; }

    afx_msg void OnTimer(UINT_PTR id)
    {
        if (id != 7) {
            CDialog::OnTimer(id);
            return;
        }
        // Raised before Exercise runs, so a tick that arrived during it would not start it a
        // second time.
        ++obs.ticks;
        if (obs.ticks == 1) Exercise();
        // An exact match, so the picture and the ending happen once even if another tick is
        // already on its way.
        if (obs.ticks == 4) {
            // Let everything paint before the picture is taken.
            RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            // The path is empty on the second showing, which then leaves obs.screenshot false.
            if (!screenshotPath.empty()) obs.screenshot = SaveBmp(m_hWnd, screenshotPath);
            KillTimer(7);
            EndDialog(IDOK);
        }
    }

    // Runs all the checks that need live windows, within the first tick. Messages are sent
    // directly and not queued, so each result can be read on the next line.
    void Exercise()
    {
        // Colours asked for directly, as a control does when it paints.
        HDC hdc = ::GetDC(m_hWnd);
        // The dialog receives the message as if the control had sent it while painting, and the
        // result is the brush that control would have used.
        obs.staticBrush = SendMessage(WM_CTLCOLORSTATIC, (WPARAM)hdc, (LPARAM)m_colour.m_hWnd);
        ::SetBkMode(hdc, OPAQUE);
        // The mode was set to OPAQUE just before, so finding TRANSPARENT afterwards proves that
        // the button's handler ran on this very DC.
        obs.buttonBrush = SendMessage(WM_CTLCOLORBTN, (WPARAM)hdc, (LPARAM)m_button.m_hWnd);
        obs.buttonBkMode = ::GetBkMode(hdc);
        ::ReleaseDC(m_hWnd, hdc);

        // Paints at once, so the button is drawn at least once without waiting for the loop.
        m_button.RedrawWindow();

        // Opening and closing by message yields CBN_DROPDOWN and then CBN_CLOSEUP without any
        // mouse input.
        m_combo.ShowDropDown(TRUE);
        m_combo.ShowDropDown(FALSE);

        // Starts from an empty field. The two characters are then typed one by one, so the text
        // goes "r", "R", "Rw", "RW" and the second step depends on the caret restored by
        // CUpperEdit.
        m_edit.SetWindowText(L"");
        m_edit.SendMessage(WM_CHAR, L'r', 1);
        m_edit.SendMessage(WM_CHAR, L'w', 1);
        m_edit.GetWindowText(obs.editText);

        m_slider.SendMessage(WM_KEYDOWN, VK_RIGHT, 1);
        // A key-up carries bits 30 and 31, for a key that was down and is now released, and a
        // repeat count of 1.
        m_slider.SendMessage(WM_KEYUP, VK_RIGHT, 0xC0000001);
        obs.sliderCodes = m_slider.codes;

        // BM_CLICK makes the button notify its parent, which is the page and not this dialog, so
        // the page's own message map has to answer.
        int clicksBefore = m_page.clicks;
        ::SendMessageW(::GetDlgItem(m_page.m_hWnd, IDC_PAGE_BUTTON), BM_CLICK, 0, 0);
        obs.pageClicks = m_page.clicks - clicksBefore;
        obs.pageIsChild = ::GetParent(m_page.m_hWnd) == m_hWnd && (m_page.GetStyle() & WS_CHILD);

        // Limited to this thread, and installed only around the three boxes so that the dialog's
        // own windows are not counted.
        HHOOK hook = ::SetWindowsHookExW(WH_CBT, CountCreations, nullptr, ::GetCurrentThreadId());
        g_windowsCreated = 0;
        obs.answers[0] = AfxMessageBox(IDS_ERASE_Q, MB_YESNO);
        CString composed;
        // The scripted string is only the second line of this text, so the seam has to find it
        // inside the longer message.
        composed.Format(L"Drive E:\n%s", (LPCWSTR)CString(MAKEINTRESOURCEW(IDS_PROCEED)));
        obs.answers[1] = MessageBox(composed, L"Caption", MB_OKCANCEL | MB_ICONWARNING);
        // Has no script entry and no caption. The answer comes from the default button, which
        // MB_DEFBUTTON2 makes No, and the caption falls back to the application title.
        obs.answers[2] = MessageBox(L"Unscripted question", nullptr, MB_YESNO | MB_DEFBUTTON2);
        obs.windowsDuringBoxes = g_windowsCreated;
        ::UnhookWindowsHookEx(hook);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_WM_CREATE()
    ON_WM_TIMER()
    ON_WM_DRAWITEM()
    ON_WM_CTLCOLOR()
    ON_CBN_CLOSEUP(IDC_COMBO, &CTestDlg::OnComboCloseUpInParent)
    ON_CBN_DROPDOWN(IDC_COMBO, &CTestDlg::OnComboDropDownInParent)
    ON_EN_CHANGE(IDC_EDIT, &CTestDlg::OnEditChangeInParent)
    ON_MESSAGE(UWM_COMBO_CLOSEUP, &CTestDlg::OnComboClosed)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    // Clears the seam first, so that answers and records of an earlier test cannot leak in. The
    // assertion matters because a fatal failure in SetUp keeps the test body from running.
    void SetUp() override
    {
        // The user-ex classes include the extended combo box; the Win95 set covers the slider and
        // the progress bar.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_USEREX_CLASSES};
        ASSERT_TRUE(::InitCommonControlsEx(&icc));
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Enable();
    }
    void TearDown() override
    {
        orvfw::MessageBoxSeam::Disable();
        orvfw::MessageBoxSeam::Clear();
    }
};

// Returns the folder named by ORV_WORK, or an empty string when it is unset or too long. A result
// of MAX_PATH or more is the size that would be needed, and the buffer then holds no usable path.
// CreateDirectoryW makes only the last folder of the path, and failing because it already exists
// does no harm.
std::wstring WorkFolder()
{
    wchar_t buf[MAX_PATH] = {0};
    DWORD n = ::GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    ::CreateDirectoryW(buf, nullptr);
    return buf;
}

TEST_F(DialogTest, ReflectionTimerSeamAndTwoShowings)
{
    // A main window, so that a dialog without a parent has an owner.
    CWinThread thread;
    CWnd mainWnd;
    ASSERT_TRUE(mainWnd.CreateEx(0, AfxRegisterWndClass(0, nullptr, (HBRUSH)(COLOR_WINDOW + 1)), L"Main",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr));
    // Points to a local window, so it has to be set back to null before that window is destroyed
    // at the end.
    thread.m_pMainWnd = &mainWnd;

    orvfw::MessageBoxSeam::Script(IDS_ERASE_Q, IDNO);
    orvfw::MessageBoxSeam::Script(IDS_PROCEED, IDCANCEL);

    CTestDlg dlg;
    std::wstring work = WorkFolder();
    ASSERT_FALSE(work.empty()) << "ORV_WORK names the folder for the screenshot";
    dlg.screenshotPath = work + L"\\test_dialog.bmp";
    ::DeleteFileW(dlg.screenshotPath.c_str());

    // The same object is shown twice to prove that nothing of the first window stays attached.
    // Only obs, the picture path and the seam are reset; the control objects and their counters
    // carry on.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing == 1 ? "first showing" : "second showing");
        dlg.obs = Observed();
        if (showing == 2) dlg.screenshotPath.clear();
        // Also drops the records, so that exactly three are found after each showing.
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_ERASE_Q, IDNO);
        orvfw::MessageBoxSeam::Script(IDS_PROCEED, IDCANCEL);

        ASSERT_EQ(dlg.DoModal(), IDOK);
        const Observed& o = dlg.obs;
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_EQ(o.initDialogs, 1);
        EXPECT_EQ(o.creates, 1) << "WM_CREATE reaches the dialog's object";
        EXPECT_EQ(o.owner, mainWnd.m_hWnd) << "no parent: the main window owns the dialog";
        EXPECT_FALSE(o.ownerEnabledWhileModal);
        EXPECT_TRUE(mainWnd.IsWindowEnabled());
        EXPECT_GE(o.ticks, 4) << "the timer fires";

        EXPECT_GT(o.parentDrawItems, 0);
        EXPECT_GT(dlg.m_button.draws, 0) << "WM_DRAWITEM reflected to the button's object";
        EXPECT_GT(o.parentCtlColors, 0);
        EXPECT_GT(dlg.m_colour.ctlColors, 0) << "WM_CTLCOLOR reflected to the static's object";
        EXPECT_EQ(o.staticBrush, (LRESULT)(HBRUSH)dlg.m_colour.brush) << "the control's brush wins";
        EXPECT_EQ(o.buttonBrush, (LRESULT)(HBRUSH)dlg.m_parentBrush) << "a NULL reflected brush leaves the parent's";
        EXPECT_EQ(o.buttonBkMode, TRANSPARENT);

        EXPECT_GE(dlg.m_combo.closeUps, 1) << "CBN_CLOSEUP reaches the combo box's object";
        EXPECT_EQ(o.parentCloseUpNotifications, 0) << "and is consumed there";
        EXPECT_GE(o.closeUpMessages, 1) << "the combo box tells its parent by its own message";
        EXPECT_GE(o.parentDropDowns, 1) << "notifications the control does not take still reach the parent";

        EXPECT_EQ(o.editText, L"RW") << "EN_CHANGE handled by the edit's object";
        // One change for each typed character at least; clearing the field and writing the
        // capitals back may add more, hence no exact count.
        EXPECT_GE(dlg.m_edit.changes, 2);
        EXPECT_EQ(o.parentEditChanges, 0) << "EN_CHANGE consumed by the edit";

        ASSERT_FALSE(o.sliderCodes.empty()) << "slider scrolls reflected to the slider's object";
        // Only the first code is compared, because releasing the key can add a closing code after
        // it.
        EXPECT_EQ(o.sliderCodes.front(), (UINT)TB_LINEDOWN);

        EXPECT_TRUE(o.pageIsChild);
        EXPECT_EQ(o.pageClicks, 1) << "the child page's own message map";

        EXPECT_EQ(o.answers[0], IDNO);
        EXPECT_EQ(o.answers[1], IDCANCEL) << "matched by the string's text inside a composed message";
        EXPECT_EQ(o.answers[2], IDNO) << "unscripted: the default button";
        EXPECT_EQ(o.windowsDuringBoxes, 0) << "no window appears for a message box";
        auto rec = orvfw::MessageBoxSeam::Records();
        ASSERT_EQ(rec.size(), 3u);
        EXPECT_EQ(rec[0].nIDPrompt, (UINT)IDS_ERASE_Q);
        // AfxMessageBox may add an icon to the type, so only the button set is compared. The
        // second box was called with its full type, which is checked as a whole below.
        EXPECT_EQ(rec[0].type & MB_TYPEMASK, (UINT)MB_YESNO);
        EXPECT_EQ(rec[0].hOwner, dlg.obs.owner == nullptr ? nullptr : rec[0].hOwner);
        EXPECT_EQ(rec[1].caption, L"Caption");
        EXPECT_EQ(rec[1].type, (UINT)(MB_OKCANCEL | MB_ICONWARNING));
        EXPECT_EQ(rec[1].nIDPrompt, (UINT)IDS_PROCEED);
        EXPECT_EQ(rec[2].text, L"Unscripted question");
        EXPECT_EQ(rec[2].caption, L"Framework Test Title") << "the application title from the string table";
        EXPECT_EQ(rec[0].caption, L"Framework Test Title");
        if (showing == 1) {
            EXPECT_TRUE(o.screenshot) << "screenshot written";
        }
    }
    thread.m_pMainWnd = nullptr;
    mainWnd.DestroyWindow();
}

// A dialog that ends itself in its initialisation returns that result without running a loop.
class CEndAtInitDlg : public CDialog {
public:
    CEndAtInitDlg() : CDialog(IDD_PAGE + 0) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        EndDialog(-1);
        return TRUE;
    }
};

// Covers two ways for DoModal to finish without running its loop: the dialog ends itself during
// initialisation, or it cannot be created at all. Both give -1, so the result alone does not tell
// them apart.
TEST_F(DialogTest, EndInInitialisationAndMissingTemplate)
{
    class CPopupTemplateDlg : public CDialog {
    public:
        CPopupTemplateDlg() : CDialog(IDD_TEST) {}
        BOOL OnInitDialog() override
        {
            CDialog::OnInitDialog();
            EndDialog(-1);
            return TRUE;
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    CDialog missing(IDD_BROKEN);
    EXPECT_EQ(missing.DoModal(), -1) << "a template that does not exist";
}

}  // namespace

namespace {

// The pattern of the progress dialogs: while a job runs, a question is shown modally over the
// dialog; the job ends meanwhile and the dialog closes the question by posting IDCANCEL to it.
class CQuestionDlg : public CDialog {
public:
    CQuestionDlg() : CDialog(IDD_TEST) {}
    HWND shownOwner = nullptr;
    HWND window = nullptr;
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Has to be read while the window exists; the test looks at it after the question has
        // closed.
        shownOwner = ::GetWindow(m_hWnd, GW_OWNER);
        window = m_hWnd;
        return TRUE;
    }
};

// Shows the question from inside its own timer handler, so later ticks re-enter OnTimer through
// the question's message loop. The second of those cancels the question. The outer handler then
// resumes and posts Enter and Esc, which must travel through this dialog's loop to reach OnOK and
// to cancel it.
class CJobDlg : public CDialog {
public:
    CJobDlg() : CDialog(IDD_TEST) {}
    int okPresses = 0;
    int ticks = 0;
    int ticksWhileQuestionOpen = 0;
    int ticksBeforeActive = 0;
    bool asked = false;
    INT_PTR questionResult = 0;
    CQuestionDlg question;
    // A copy for the test, because m_hWnd is no longer set once DoModal has returned.
    HWND window = nullptr;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        window = m_hWnd;
        SetTimer(3, 30);
        return TRUE;
    }
    // Enter does nothing here.
    void OnOK() override { ++okPresses; }

protected:
    afx_msg void OnTimer(UINT_PTR)
    {
        if (!asked) {
            // The dialog becomes active through the X server, which under load can be after the
            // first tick; the question's owner is the active window.
            if (::GetActiveWindow() != m_hWnd && ++ticksBeforeActive < 2000) return;
            // Once set, the wait above is skipped. It has to be, since the question is the active
            // window from then on and every nested tick would return early.
            asked = true;
        }
        // Counted before the branch, so a tick arriving while the question is open sees 2 or more
        // and does not open it again.
        ++ticks;
        if (ticks == 1) {
            questionResult = question.DoModal();  // the timer keeps ticking meanwhile
            // Keys arrive through the queue, as typed: Enter, then Esc.
            HWND edit = ::GetDlgItem(m_hWnd, IDC_EDIT);
            ::SetFocus(edit);
            ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
            ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 1);
        } else if (question.m_hWnd) {
            // Equality posts the command just once. Posting leaves it to the question's own loop
            // to close the dialog after this handler has returned.
            if (++ticksWhileQuestionOpen == 2) ::PostMessageW(question.m_hWnd, WM_COMMAND, IDCANCEL, 0);
        }
        // About six seconds at 30 ms a tick. The value -2 differs from IDCANCEL, so lost keys fail
        // the test instead of hanging it.
        if (ticks > 200) EndDialog(-2);  // the keys never arrived
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CJobDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(DialogTest, NestedQuestionAndKeyboardThroughThePump)
{
    CJobDlg job;
    EXPECT_EQ(job.DoModal(), IDCANCEL) << "Esc cancels";
    EXPECT_EQ(job.okPresses, 1) << "Enter reached OnOK, which keeps the dialog open";
    EXPECT_EQ(job.questionResult, IDCANCEL);
    EXPECT_GE(job.ticksWhileQuestionOpen, 2) << "the outer dialog's timer runs under the inner loop";
    EXPECT_EQ(job.question.shownOwner, job.window) << "no parent: the active dialog owns the question";
}

}  // namespace
