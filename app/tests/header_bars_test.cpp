// The source and target header bars on a visible test main window (the controller) with the
// stand-in panes beneath: layouts, pictures on the screen, the folder box in Wine's shell, the
// CD-Text and volume-label fields, eject, tool tips and the commands the buttons send.
#include "frame_rig.h"

#include "panes/target_tree_view.h"

#include "panes/source_ctrl_wnd.h"
#include "panes/target_ctrl_wnd.h"
#include "shell/general_util.h"
#include "uidriver/uidriver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Filled by RecordingProc on each WM_COMMAND and compared by the tests. Tests clear it just before
// the action they examine, since ids from earlier steps would otherwise stay in the list.
std::vector<UINT>& MainCommands()
{
    static std::vector<UINT> ids;
    return ids;
}
WNDPROC g_mainProc = nullptr;
// Called from within the window procedure when kLookAtMenu arrives. That gives a test a way to run
// code while a popup menu's own message loop holds up the test function.
std::function<void()> g_inMenu;
const UINT kLookAtMenu = WM_APP + 0x3A1;

// Subclass procedure of the main window. It takes the command id from the low word and then
// forwards every message to the saved procedure, so the frame still carries out what was recorded.
LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_COMMAND) MainCommands().push_back(LOWORD(w));
    if (m == kLookAtMenu && g_inMenu) g_inMenu();
    return ::CallWindowProcW(g_mainProc, h, m, w, l);
}

std::wstring Text(UINT id)
{
    CString s;
    s.LoadString(AfxGetResourceHandle(), id);
    return (LPCWSTR)s;
}

// The limit of 50 messages ends the loop even if handling them keeps posting new ones.
void Pump()
{
    MSG msg;
    for (int i = 0; i < 50 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// What a window's client area shows, children included, as 0x00RRGGBB values row by row. Read
// through the window's own DC: the screen itself may lag behind what was drawn.
std::vector<DWORD> ScreenPixels(HWND hWnd, int cx, int cy)
{
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::GdiFlush();
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    // A negative height makes the rows run from top to bottom, so pixel (x, y) is found at y * cx
    // + x. At 32 bits a pixel the rows have no padding either.
    bi.bmiHeader.biHeight = -cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC window = ::GetDC(hWnd);
    HDC mem = ::CreateCompatibleDC(window);
    HBITMAP dib = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, dib);
    ::BitBlt(mem, 0, 0, cx, cy, window, 0, 0, SRCCOPY);
    ::GdiFlush();
    // The pixels are copied while the bitmap still exists, because bits points into memory that
    // DeleteObject frees. The GdiFlush before it completes any batched drawing, which direct
    // access to a DIB section requires.
    std::vector<DWORD> out(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + cx * cy);
    // The top byte of a 32-bit DIB pixel has no defined colour meaning. Clearing it lets pixels
    // from the screen and from resources be compared as plain numbers.
    for (DWORD& p : out) p &= 0xFFFFFF;
    ::SelectObject(mem, old);
    ::DeleteObject(dib);
    ::DeleteDC(mem);
    ::ReleaseDC(hWnd, window);
    return out;
}

// A bitmap of the program's resources, 0x00RRGGBB row by row.
std::vector<DWORD> ResourcePixels(UINT id, int cx, int cy)
{
    std::vector<DWORD> out;
    HBITMAP h = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
    if (!h) return out;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    bi.bmiHeader.biHeight = -cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    out.resize((size_t)cx * cy);
    HDC screen = ::GetDC(nullptr);
    // A failed read empties the result, just as a missing bitmap does. The picture test then stops
    // at its size check instead of comparing against zeros.
    if (!::GetDIBits(screen, h, 0, cy, out.data(), &bi, DIB_RGB_COLORS)) out.clear();
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(h);
    for (DWORD& p : out) p &= 0xFFFFFF;
    return out;
}

// Cuts the top left cx by cy pixels out of an image that is stride pixels wide. The image must
// have at least cy rows, as the index is not checked.
std::vector<DWORD> Crop(const std::vector<DWORD>& px, int stride, int cx, int cy)
{
    std::vector<DWORD> out;
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) out.push_back(px[(size_t)y * stride + x]);
    return out;
}

struct FolderRow {
    std::wstring text;
    int indent;
    // Borrowed from the combo box item's lParam, not a copy. It is usable while the item keeps its
    // list, and the tests do not free it.
    ITEMIDLIST* pidl;
};

std::vector<FolderRow> FolderRows(CComboBoxEx& box)
{
    std::vector<FolderRow> rows;
    for (int i = 0; i < box.GetCount(); ++i) {
        wchar_t text[MAX_PATH] = {};
        COMBOBOXEXITEMW item = {};
        item.mask = CBEIF_TEXT | CBEIF_INDENT | CBEIF_LPARAM;
        item.iItem = i;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        box.GetItem(&item);
        rows.push_back({text, item.iIndent, reinterpret_cast<ITEMIDLIST*>(item.lParam)});
    }
    return rows;
}

// Compares two absolute lists through the desktop folder, since equal folders need not have
// identical bytes. CompareIDs puts its result in the code part of the HRESULT, where 0 means
// equal; a failed call counts as different.
bool Same(const ITEMIDLIST* a, const ITEMIDLIST* b)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop))) return false;
    HRESULT hr = desktop->CompareIDs(SHCIDS_ALLFIELDS, a, b);
    desktop->Release();
    return SUCCEEDED(hr) && HRESULT_CODE(hr) == 0;
}

// Puts the two real bars on the rig's main window and connects them to the document's drive list.
// The bars share that list with the document, so a change of its flags shows the next time a bar
// lays itself out. The main window is subclassed for the duration of a test, which is how the
// tests see the commands the bars send.
class HeaderBarTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // The drives are added before the document is made, so that they are there when it sets up
        // its drive list. R only reads, while U and V can also write, which makes R the first
        // source in the tests below.
        reader_ = AddDrive('R', vdrive::DriveConfig::CdRom());
        dvd_ = AddDrive('U', vdrive::DriveConfig::DvdWriter());
        cd_ = AddDrive('V', vdrive::DriveConfig::CdRw());
        MakeDoc();
        CStandInMainFrame& main = MakeFrame();
        // The stand-in panes below, the bars on top where nothing covers them.
        main.m_wndSplitter.MoveWindow(0, 200, 800, 300);
        ::SetWindowPos(main.m_hWnd, HWND_TOPMOST, 0, 0, 840, 260, SWP_SHOWWINDOW);
        const wchar_t* cls = AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW), nullptr);
        source_ = std::make_unique<CSourceCtrlWnd>();
        target_ = std::make_unique<CTargetCtrlWnd>();
        ASSERT_TRUE(source_->CreateEx(0, cls, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 420, 55), &main, 10049));
        ASSERT_TRUE(target_->CreateEx(0, cls, L"", WS_CHILD | WS_VISIBLE, CRect(0, 60, 420, 115), &main, 10050));
        ASSERT_TRUE(source_->CreateControls());
        ASSERT_TRUE(target_->CreateControls());
        source_->m_pDriveList = doc_->GetDriveList();
        target_->m_pDriveList = doc_->GetDriveList();
        // Recording starts last: the list is cleared and the procedure exchanged once the bars and
        // their controls exist, so nothing sent while building them counts.
        MainCommands().clear();
        g_mainProc = (WNDPROC)::SetWindowLongPtrW(main.m_hWnd, GWLP_WNDPROC, (LONG_PTR)RecordingProc);
        PaneLog().calls.clear();
    }
    void TearDown() override
    {
        // The original procedure goes back first, while the window still exists. Clearing both
        // globals afterwards keeps one test's hook from reaching into the next.
        if (main_ && g_mainProc) ::SetWindowLongPtrW(main_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)g_mainProc);
        g_mainProc = nullptr;
        g_inMenu = nullptr;
        if (source_ && source_->m_hWnd) source_->DestroyWindow();
        if (target_ && target_->m_hWnd) target_->DestroyWindow();
        source_.reset();
        target_.reset();
        // The pane frames' own bars take their roles back.
        if (main_ && panes_)
            for (auto& [role, pWnd] : panes_->Windows())
                if (role == PANE_SOURCE_CTRL || role == PANE_TARGET_CTRL) main_->SetPane(role, pWnd);
        FrameTest::TearDown();
    }
    // Window rectangles are in screen coordinates. They are converted to the bar's client area so
    // that the expected positions do not depend on where the main window lies.
    static CRect RectIn(CWnd& bar, CWnd& control)
    {
        CRect r;
        control.GetWindowRect(&r);
        bar.ScreenToClient(&r);
        return r;
    }
    // BM_CLICK is handled before SendMessage returns; the Pump afterwards lets posted follow-up
    // messages run too.
    void Click(CWnd& button)
    {
        button.SendMessage(BM_CLICK);
        Pump();
    }
    std::shared_ptr<vdrive::VirtualDrive> DriveOf(int nDrive)
    {
        // Drive numbers count from 1 for A, so 18 + 64 = 82 is 'R'. A number outside the three
        // virtual drives gives null, which the eject test asserts against.
        switch (nDrive + 64) {
        case 'R': return reader_;
        case 'U': return dvd_;
        case 'V': return cd_;
        default: return nullptr;
        }
    }

    std::unique_ptr<CSourceCtrlWnd> source_;
    std::unique_ptr<CTargetCtrlWnd> target_;
    std::shared_ptr<vdrive::VirtualDrive> reader_, dvd_, cd_;
};

struct Shown {
    int id;
    CRect rect;
};

struct LayoutCase {
    const char* name;
    bool target;
    int mode;
    std::vector<Shown> shown;
};

TEST_F(HeaderBarTest, LayoutPerModeShowsTheTabledControls)
{
    // These are the full sets of control ids in each bar. Every one is checked in every mode, so a
    // control missing from a row's shown list must be hidden; leaving it out of the table is
    // itself an expectation.
    const std::vector<int> sourceIds = {1170, 1172, 1171, 1177, 1179, 1182};
    const std::vector<int> targetIds = {1170, 1172, 1171, 1173, 1176, 1174, 1175, 1183};
    auto at = [](int x, int y, int cx, int cy) { return CRect(x, y, x + cx, y + cy); };
    const std::vector<Shown> browsing = {
        {1170, at(63, 0, 26, 27)}, {1172, at(97, 0, 26, 27)}, {1171, at(131, 0, 31, 27)}, {1179, at(59, 30, 170, 27)}};
    const std::vector<Shown> copying = {{1177, at(59, 0, 26, 27)}, {1182, at(63, 35, 300, 15)}};
    const std::vector<Shown> targetDrive = {{1176, at(59, 0, 26, 27)}, {1183, at(63, 35, 300, 15)}};
    const LayoutCase cases[] = {
        {"source audio", false, MODE_AUDIO_CD, browsing},
        {"source data", false, MODE_DATA_DISC, browsing},
        {"source backup", false, MODE_DISC_BACKUP, copying},
        {"source to image", false, MODE_DISC_TO_IMAGE, copying},
        {"source from image", false, MODE_IMAGE_TO_DISC, browsing},
        {"target audio", true, MODE_AUDIO_CD,
         {{1176, at(59, 0, 26, 27)}, {1174, at(59, 32, 120, 20)}, {1175, at(187, 32, 120, 20)}}},
        {"target data", true, MODE_DATA_DISC,
         {{1176, at(59, 0, 26, 27)}, {1170, at(97, 0, 26, 27)}, {1172, at(130, 0, 26, 27)},
          {1171, at(164, 0, 31, 27)}, {1173, at(202, 0, 26, 27)}, {1174, at(59, 32, 120, 20)}}},
        {"target backup", true, MODE_DISC_BACKUP, targetDrive},
        {"target to image", true, MODE_DISC_TO_IMAGE, {{1183, at(63, 35, 300, 15)}}},
        {"target from image", true, MODE_IMAGE_TO_DISC, targetDrive},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd& bar = c.target ? static_cast<CWnd&>(*target_) : *source_;
        ASSERT_TRUE(c.target ? target_->SetMode(c.mode) : source_->SetMode(c.mode));
        for (int id : c.target ? targetIds : sourceIds) {
            SCOPED_TRACE(id);
            CWnd* pControl = bar.GetDlgItem(id);
            ASSERT_NE(nullptr, pControl);
            const Shown* pShown = nullptr;
            for (const Shown& s : c.shown)
                if (s.id == id) pShown = &s;
            EXPECT_EQ(pShown != nullptr, (bool)pControl->IsWindowVisible());
            // Position and enabled state matter just for controls that are shown. A hidden one may
            // stay where an earlier mode had put it.
            if (!pShown) continue;
            EXPECT_TRUE(pControl->IsWindowEnabled());
            const CRect r = RectIn(bar, *pControl);
            EXPECT_EQ(pShown->rect.TopLeft(), r.TopLeft());
            EXPECT_EQ(pShown->rect.Width(), r.Width());
            // A combo box keeps its own field height; the rest is its list's.
            if (id != 1179) {
                EXPECT_EQ(pShown->rect.Height(), r.Height());
            }
        }
        EXPECT_EQ(c.mode, c.target ? target_->GetMode() : source_->GetMode());
        // The title field doubles as the volume label in the data mode, and there it types in
        // upper case. The other modes must switch that off again, whichever mode came before.
        if (c.target) {
            EXPECT_EQ(c.mode == MODE_DATA_DISC ? 1 : 0, target_->m_editTitle.m_bUpperCase);
        }
    }

    // The drive lines name the first source and the first target drive; the disc-to-image line
    // is the fixed text.
    auto line = [](CList<tagDRIVEPARAM>* list, bool target) {
        // Builds the expected line from the first list entry with the wanted flag: drive number 18
        // gives 'A' + 17, so "(R:) " followed by vendor, product and revision. With no such drive
        // the result is empty.
        for (POSITION p = list->GetHeadPosition(); p;) {
            const tagDRIVEPARAM& d = list->GetNext(p);
            if (target ? d.bTarget : d.bSource) {
                CString s;
                s.Format(L"(%c:) %s %s (%s)", (wchar_t)('A' + d.nDriveNumber - 1), d.deviceInfo.Vendor,
                         d.deviceInfo.Product, d.deviceInfo.Revision);
                return std::wstring((LPCWSTR)s);
            }
        }
        return std::wstring();
    };
    CString text;
    ASSERT_TRUE(source_->SetMode(MODE_DISC_BACKUP));
    source_->m_driveText.GetWindowText(text);
    EXPECT_EQ(line(doc_->GetDriveList(), false), std::wstring(text));
    EXPECT_EQ(0u, std::wstring(text).rfind(L"(R:) ", 0));
    ASSERT_TRUE(target_->SetMode(MODE_IMAGE_TO_DISC));
    target_->m_driveText.GetWindowText(text);
    EXPECT_EQ(line(doc_->GetDriveList(), true), std::wstring(text));
    ASSERT_TRUE(target_->SetMode(MODE_DISC_TO_IMAGE));
    target_->m_driveText.GetWindowText(text);
    EXPECT_EQ(Text(15188), std::wstring(text));

    // No drive flagged as source: an empty line.
    for (POSITION p = doc_->GetDriveList()->GetHeadPosition(); p;) doc_->GetDriveList()->GetNext(p).bSource = FALSE;
    // GetNext returns a reference, so the loop above cleared the flags in the document's own list,
    // the one the bar also reads. Setting the mode again makes the bar look the drive up anew.
    ASSERT_TRUE(source_->SetMode(MODE_DISC_BACKUP));
    source_->m_driveText.GetWindowText(text);
    EXPECT_EQ(L"", std::wstring(text));

    // Another mode value is only stored.
    ASSERT_TRUE(source_->SetMode(MODE_DATA_DISC));
    // SetMode still succeeds for a value it has no layout for, and the controls stay as the
    // previous mode left them: the folder box of the data mode is still visible and enabled.
    ASSERT_TRUE(source_->SetMode(12345));
    EXPECT_EQ(12345, source_->GetMode());
    EXPECT_TRUE(source_->m_folderBox.IsWindowVisible());
    EXPECT_TRUE(source_->m_folderBox.IsWindowEnabled());
    ASSERT_TRUE(target_->SetMode(-7));
    EXPECT_EQ(-7, target_->GetMode());
    EXPECT_TRUE(target_->m_driveText.IsWindowVisible());
}

struct PictureCase {
    bool target;
    int mode;
    int state;        // -2: leave the picture the layout chose
    UINT bitmap;      // expected at the origin
};

TEST_F(HeaderBarTest, PicturesOnTheScreenFollowTheStateAndTheMode)
{
    std::vector<PictureCase> cases;
    // The index is the picture state. States 0 and 1 share a bitmap because 1 plays the busy clip
    // over the empty picture. The target is tried with the subset of states listed below, and for
    // those it uses the same bitmaps.
    const UINT sourceBitmaps[] = {5159, 5159, 5158, 5152, 5153, 5154, 5155, 5156, 5157, 5171, 5173, 5172, 5174};
    for (int s = 0; s <= 12; ++s) cases.push_back({false, MODE_DISC_BACKUP, s, sourceBitmaps[s]});
    for (int s : {0, 1, 2, 3, 4, 5, 9, 10}) cases.push_back({true, MODE_DISC_BACKUP, s, sourceBitmaps[s]});
    cases.push_back({false, MODE_AUDIO_CD, -2, 5043});
    cases.push_back({false, MODE_DATA_DISC, -2, 5044});
    cases.push_back({false, MODE_IMAGE_TO_DISC, -2, 5046});
    cases.push_back({true, MODE_DISC_TO_IMAGE, -2, 5046});
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.target ? "target " : "source ") << c.mode << " state " << c.state);
        CWnd& bar = c.target ? static_cast<CWnd&>(*target_) : *source_;
        CAnimateCtrl& busy = c.target ? target_->m_animate : source_->m_animate;
        ASSERT_TRUE(c.target ? target_->SetMode(c.mode) : source_->SetMode(c.mode));
        if (c.state != -2) {
            ASSERT_TRUE(c.target ? target_->SetDiscPicture(c.state) : source_->SetDiscPicture(c.state));
        }
        EXPECT_EQ(c.state == 1, (bool)busy.IsWindowVisible());
        // The clip's current frame is not predictable, so two weaker facts are checked: the area
        // differs from the empty picture, yet more than half of its 55 * 55 = 3025 pixels equal
        // it.
        if (c.state == 1) {
            // A frame of the clip covers the empty background.
            const std::vector<DWORD> empty = ResourcePixels(5159, 55, 55);
            const std::vector<DWORD> shown = Crop(ScreenPixels(bar.m_hWnd, 420, 55), 420, 55, 55);
            EXPECT_NE(empty, shown);
            size_t same = 0;
            for (size_t i = 0; i < empty.size() && i < shown.size(); ++i) same += empty[i] == shown[i];
            EXPECT_GT(same, empty.size() / 2) << "the clip's background is the picture's";
            continue;
        }
        const std::vector<DWORD> want = ResourcePixels(c.bitmap, 55, 55);
        ASSERT_EQ(55u * 55u, want.size());
        // Wine's clip thread may still put one last frame on the screen after it was stopped;
        // the next repaint covers it, so a picture that is right after a repaint stands.
        std::vector<DWORD> got;
        for (int attempt = 0; attempt < 3; ++attempt) {
            got = Crop(ScreenPixels(bar.m_hWnd, 420, 55), 420, 55, 55);
            if (got == want) break;
        }
        // Within two levels a channel: the screen may round a colour by one.
        size_t differ = 0, first = 0;
        // Each channel is compared separately, because a difference of one packed value says
        // nothing about how far the colours are apart. The post-increment counts all differing
        // pixels but stores the index of the first, which the message turns into x (index % 55)
        // and y (index / 55).
        for (size_t i = 0; i < want.size(); ++i) {
            bool off = false;
            for (int shift : {0, 8, 16})
                off |= abs((int)((want[i] >> shift) & 0xFF) - (int)((got[i] >> shift) & 0xFF)) > 2;
            if (off && !differ++) first = i;
        }
        EXPECT_EQ(0u, differ) << "screen differs from bitmap " << c.bitmap << " first at (" << first % 55 << ","
                              << first / 55 << "): " << std::hex << got[first] << " for " << want[first];
    }

    // The lines and the gradients' ends: the line colour under the buttons and beside the
    // picture, the split colours either side of 162 (source) and 228 (target).
    ASSERT_TRUE(source_->SetMode(MODE_DATA_DISC));
    std::vector<DWORD> px = ScreenPixels(source_->m_hWnd, 420, 55);
    EXPECT_EQ(0x7A7A90u, px[27 * 420 + 300]);
    EXPECT_EQ(0x7A7A90u, px[50 * 420 + 55]);
    // Gradient colours are computed and may round differently, so three levels a channel are
    // allowed here. The line colours above have to match exactly.
    auto close = [](DWORD got, DWORD want) {
        for (int shift : {0, 8, 16})
            if (abs((int)((got >> shift) & 0xFF) - (int)((want >> shift) & 0xFF)) > 3) return false;
        return true;
    };
    EXPECT_TRUE(close(px[28 * 420 + 57], 0xE3E1E4)) << std::hex << px[28 * 420 + 57];
    EXPECT_TRUE(close(px[28 * 420 + 161], 0xD5D3D6)) << std::hex << px[28 * 420 + 161];
    EXPECT_TRUE(close(px[50 * 420 + 419], 0xADACAE)) << std::hex << px[50 * 420 + 419];
    // The caption's wording is not checked. More than ten pure black pixels in the area to the
    // right of the split show that some text was drawn.
    int black = 0;
    for (int y = 8; y < 26; ++y)
        for (int x = 162; x < 410; ++x) black += px[y * 420 + x] == 0;
    EXPECT_GT(black, 10) << "the caption";
    ASSERT_TRUE(target_->SetMode(MODE_DISC_BACKUP));
    px = ScreenPixels(target_->m_hWnd, 420, 55);
    EXPECT_EQ(0x7A7A90u, px[10 * 420 + 89]);
    EXPECT_EQ(0xFFFFFFu, px[10 * 420 + 90]);
    EXPECT_TRUE(close(px[50 * 420 + 227], 0xCAC9CB)) << std::hex << px[50 * 420 + 227];
}

TEST_F(HeaderBarTest, EnteringAModeBusiesTheTargetPictureUnlessACopyRuns)
{
    // State 5 is set before each mode change so that a picture left alone can be told from one
    // that was reset. A running copy keeps it at 5, otherwise the modes go to busy (1) or empty
    // (0). Disc-to-image gives -1 in both cases.
    struct Case {
        int mode;
        BOOL copying;
        int state;
    } cases[] = {
        {MODE_AUDIO_CD, FALSE, 1}, {MODE_DATA_DISC, FALSE, 1}, {MODE_IMAGE_TO_DISC, FALSE, 1}, {MODE_DISC_BACKUP, FALSE, 0},
        {MODE_AUDIO_CD, TRUE, 5},  {MODE_DATA_DISC, TRUE, 5},  {MODE_IMAGE_TO_DISC, TRUE, 5},  {MODE_DISC_BACKUP, TRUE, 5},
        {MODE_DISC_TO_IMAGE, FALSE, -1}, {MODE_DISC_TO_IMAGE, TRUE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.copying ? " copying" : ""));
        ASSERT_TRUE(target_->SetDiscPicture(5));
        doc_->m_copyCtrl.m_bJobRunning = c.copying;
        ASSERT_TRUE(target_->SetMode(c.mode));
        EXPECT_EQ(c.state, target_->GetDiscPicture());
        EXPECT_EQ(c.state == 1, (bool)target_->m_animate.IsWindowVisible());
    }
    doc_->m_copyCtrl.m_bJobRunning = FALSE;
}

TEST_F(HeaderBarTest, FolderBoxListsTheShellDownToTheCurrentFolder)
{
    const std::wstring root = L"C:\\hbar_one";
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\two").c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\two\\three").c_str(), nullptr);
    ITEMIDLIST* current = PathToItemIdList((root + L"\\two\\three").c_str());
    ASSERT_NE(nullptr, current);
    ASSERT_TRUE(source_->SetMode(MODE_DATA_DISC));

    // Navigating shows the folder alone.
    ASSERT_TRUE(source_->SetCurrentFolder(current));
    std::vector<FolderRow> rows = FolderRows(source_->m_folderBox);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(L"three", rows[0].text);
    EXPECT_EQ(0, rows[0].indent);
    EXPECT_EQ(0, source_->m_folderBox.GetCurSel());
    // A zeroed list consists of the terminator alone, which in the shell's namespace means the
    // desktop. It is refused like a null pointer, and the count below shows that the earlier row
    // survived both calls.
    ITEMIDLIST desktopOnly = {};
    EXPECT_FALSE(source_->SetCurrentFolder(&desktopOnly));
    EXPECT_FALSE(source_->SetCurrentFolder(nullptr));
    EXPECT_EQ(1, source_->m_folderBox.GetCount());

    // Dropped down: the desktop, its folders, Documents' and My Computer's folders, then the
    // path below C: indented 3, 4 and 5.
    source_->m_folderBox.SendMessage(CB_SHOWDROPDOWN, TRUE);
    // Dropping the list down is what fills it. It can be closed again at once, because the rows
    // stay in the box for reading.
    source_->m_folderBox.SendMessage(CB_SHOWDROPDOWN, FALSE);
    Pump();
    rows = FolderRows(source_->m_folderBox);
    // Six is the least possible: the desktop, My Computer, drive C and the three folders made
    // above. Further rows depend on the machine's shell, so the others are checked by rules and
    // not by a fixed list.
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(0, rows[0].indent);
    ITEMIDLIST* desktop = nullptr;
    ITEMIDLIST* computer = nullptr;
    ITEMIDLIST* documents = nullptr;
    ASSERT_EQ(S_OK, ::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop));
    ASSERT_EQ(S_OK, ::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer));
    ASSERT_EQ(S_OK, ::SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &documents));
    EXPECT_TRUE(Same(desktop, rows[0].pidl));
    int nComputer = -1, nC = -1;
    ITEMIDLIST* driveC = PathToItemIdList(L"C:\\");
    // The rows form a tree written in order: going down, the indent grows by one level at a time,
    // but it may fall by several when a branch ends. No row except the first sits at the desktop's
    // level 0.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].indent, 1);
        EXPECT_LE(rows[i].indent, rows[i - 1].indent + 1) << "row " << i;
        if (Same(rows[i].pidl, computer)) nComputer = (int)i;
        if (Same(rows[i].pidl, driveC)) nC = (int)i;
    }
    ASSERT_GT(nComputer, 0);
    EXPECT_EQ(1, rows[nComputer].indent);
    ASSERT_GT(nC, nComputer);
    EXPECT_EQ(2, rows[nC].indent);
    // Makes sure that index nC + 3, the deepest folder, exists before the three rows below the
    // drive are read.
    ASSERT_GE(rows.size(), (size_t)nC + 4);
    EXPECT_EQ(L"hbar_one", rows[nC + 1].text);
    EXPECT_EQ(3, rows[nC + 1].indent);
    EXPECT_EQ(L"two", rows[nC + 2].text);
    EXPECT_EQ(4, rows[nC + 2].indent);
    EXPECT_EQ(L"three", rows[nC + 3].text);
    EXPECT_EQ(5, rows[nC + 3].indent);
    EXPECT_EQ(nC + 3, source_->m_folderBox.GetCurSel());
    // Documents' folders follow it one level deeper, when it has any.
    for (size_t i = 1; i < rows.size(); ++i)
        if (Same(rows[i].pidl, documents) && i + 1 < rows.size() && rows[i + 1].indent == 2) {
            // ILRemoveLastID shortens a list in place. Working on a clone leaves the list that the
            // combo box item still refers to unchanged.
            ITEMIDLIST* parent = ::ILClone(rows[i + 1].pidl);
            ::ILRemoveLastID(parent);
            EXPECT_TRUE(Same(parent, documents));
            ::ILFree(parent);
        }
    // The Recycle Bin is not listed.
    for (const FolderRow& r : rows) EXPECT_NE(L"Trash", r.text) << r.indent;

    // Choosing an item sends one source-tree request with action 1: the tree selects My Computer
    // and the list shows it.
    MoveSourceListAway(*main_);
    source_->m_folderBox.SetCurSel(nComputer);
    // SetCurSel does not send CBN_SELCHANGE, as a user's choice would, so the notification is sent
    // by hand in the form the bar gets from its control.
    source_->SendMessage(WM_COMMAND, MAKEWPARAM(1179, CBN_SELCHANGE), (LPARAM)source_->m_folderBox.m_hWnd);
    const ITEMIDLIST* shown = SourceListOf(*main_).GetCurrentFolder();
    EXPECT_TRUE(shown && Same(shown, computer));
    // Not in the disc-copy modes.
    ASSERT_TRUE(source_->SetMode(MODE_DISC_BACKUP));
    // The source list is moved to another folder first. If the ignored notification had any effect
    // the list would come back, and staying away is the proof that it had none.
    MoveSourceListAway(*main_);
    source_->SendMessage(WM_COMMAND, MAKEWPARAM(1179, CBN_SELCHANGE), (LPARAM)source_->m_folderBox.m_hWnd);
    EXPECT_TRUE(SourceListStayedAway(*main_));

    // A current folder that is also a desktop folder is listed once, selected.
    ASSERT_TRUE(source_->SetMode(MODE_AUDIO_CD));
    // My Computer appears among the desktop's folders anyway. Adding the current folder without
    // looking for it there would give two rows, and the count below must be one.
    ASSERT_TRUE(source_->SetCurrentFolder(computer));
    source_->m_folderBox.SendMessage(CB_SHOWDROPDOWN, TRUE);
    source_->m_folderBox.SendMessage(CB_SHOWDROPDOWN, FALSE);
    Pump();
    rows = FolderRows(source_->m_folderBox);
    int seen = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (Same(rows[i].pidl, computer)) {
            ++seen;
            EXPECT_EQ((int)i, source_->m_folderBox.GetCurSel());
        }
    EXPECT_EQ(1, seen);
    uidriver::SaveWindowPng(source_->m_hWnd, "pane_source_header_folder_box");

    ::ILFree(desktop);
    ::ILFree(computer);
    ::ILFree(documents);
    ::CoTaskMemFree(driveC);
    ::CoTaskMemFree(current);
    ::RemoveDirectoryW((root + L"\\two\\three").c_str());
    ::RemoveDirectoryW((root + L"\\two").c_str());
    ::RemoveDirectoryW(root.c_str());
}

TEST(HeaderBarItemIds, ConcatenationKeepsBothListsAndOneTerminator)
{
    ITEMIDLIST* a = PathToItemIdList(L"C:\\");
    ASSERT_NE(nullptr, a);
    // Room for the terminator alone makes an empty list, so the allocation has to come back
    // zeroed. Appending it must leave the other list byte for byte the same.
    ITEMIDLIST* empty = AllocItemIdList(sizeof(USHORT));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->mkid.cb);
    ITEMIDLIST* same = ConcatItemIdLists(a, empty);
    ASSERT_NE(nullptr, same);
    EXPECT_EQ(::ILGetSize(a), ::ILGetSize(same));
    EXPECT_EQ(0, memcmp(a, same, ::ILGetSize(a)));
    ITEMIDLIST* twice = ConcatItemIdLists(a, a);
    ASSERT_NE(nullptr, twice);
    // Both sizes include a two-byte terminator and the joined list keeps one. A list of 40 bytes
    // would give 2 * 40 - 2 = 78, with the second copy starting at byte 38, where the first
    // terminator had been.
    EXPECT_EQ(2 * ::ILGetSize(a) - sizeof(USHORT), ::ILGetSize(twice));
    EXPECT_EQ(0, memcmp(twice, a, ::ILGetSize(a) - sizeof(USHORT)));
    EXPECT_EQ(0, memcmp(reinterpret_cast<BYTE*>(twice) + ::ILGetSize(a) - sizeof(USHORT), a, ::ILGetSize(a)));
    EXPECT_EQ(nullptr, ConcatItemIdLists(nullptr, a));
    EXPECT_EQ(nullptr, ConcatItemIdLists(a, nullptr));
    // Each list is a separate allocation, even the one joined with an empty list, so all four are
    // freed.
    for (ITEMIDLIST* p : {a, empty, same, twice}) ::CoTaskMemFree(p);
}

struct ConversionCase {
    UINT acp;
    int cdText;
    const wchar_t* typed;
    int answer;  // for 15200; 0 when no question
    const wchar_t* result;
    int cdTextAfter;
};

UINT ExpectedAcp()
{
    wchar_t buf[16] = {};
    return ::GetEnvironmentVariableW(L"ORV_EXPECT_ACP", buf, 16) ? (UINT)_wtoi(buf) : 0;
}

TEST_F(HeaderBarTest, TitleAndArtistConvertByCdTextOnLeavingCodePage)
{
    const wchar_t* ascii = L"Abc 12";
    const wchar_t* kana = L"\uFF71\uFF72\uFF73";    // half-width katakana
    const wchar_t* wide = L"\uFF21\uFF22\uFF23";    // full-width letters
    // With CD-Text off the field is emptied. Under 1252 full-width letters are folded to ASCII in
    // both other modes. Under 932 the single-byte mode asks about them: No empties the field, Yes
    // keeps the text and switches to double-byte. The double-byte mode widens everything, so a
    // space becomes U+3000 and half-width katakana become full-width.
    const ConversionCase cases[] = {
        {1252, CDTEXT_OFF, ascii, 0, L"", CDTEXT_OFF},
        {1252, CDTEXT_OFF, wide, 0, L"", CDTEXT_OFF},
        {1252, CDTEXT_SINGLE_BYTE, ascii, 0, L"Abc 12", CDTEXT_SINGLE_BYTE},
        {1252, CDTEXT_SINGLE_BYTE, kana, 0, L"\uFF71\uFF72\uFF73", CDTEXT_SINGLE_BYTE},
        {1252, CDTEXT_SINGLE_BYTE, wide, 0, L"ABC", CDTEXT_SINGLE_BYTE},
        {1252, CDTEXT_DOUBLE_BYTE, ascii, 0, L"Abc 12", CDTEXT_DOUBLE_BYTE},
        {1252, CDTEXT_DOUBLE_BYTE, kana, 0, L"\uFF71\uFF72\uFF73", CDTEXT_DOUBLE_BYTE},
        {1252, CDTEXT_DOUBLE_BYTE, wide, 0, L"ABC", CDTEXT_DOUBLE_BYTE},
        {932, CDTEXT_OFF, kana, 0, L"", CDTEXT_OFF},
        {932, CDTEXT_SINGLE_BYTE, ascii, 0, L"Abc 12", CDTEXT_SINGLE_BYTE},
        {932, CDTEXT_SINGLE_BYTE, kana, 0, L"\uFF71\uFF72\uFF73", CDTEXT_SINGLE_BYTE},
        {932, CDTEXT_SINGLE_BYTE, wide, IDNO, L"", CDTEXT_SINGLE_BYTE},
        {932, CDTEXT_SINGLE_BYTE, wide, IDYES, L"\uFF21\uFF22\uFF23", CDTEXT_DOUBLE_BYTE},
        {932, CDTEXT_DOUBLE_BYTE, ascii, 0, L"\uFF21\uFF42\uFF43\u3000\uFF11\uFF12", CDTEXT_DOUBLE_BYTE},
        {932, CDTEXT_DOUBLE_BYTE, kana, 0, L"\u30A2\u30A4\u30A6", CDTEXT_DOUBLE_BYTE},
        {932, CDTEXT_DOUBLE_BYTE, wide, 0, L"\uFF21\uFF22\uFF23", CDTEXT_DOUBLE_BYTE},
    };
    const UINT acp = ::GetACP();
    // This test needs to be told its code page. With the variable unset ExpectedAcp gives 0, which
    // no active page equals, and the test stops here instead of running the wrong rows.
    ASSERT_EQ(ExpectedAcp(), acp);
    CMainFrameCtrl& ctrl = *main_;
    ASSERT_TRUE(target_->SetMode(MODE_AUDIO_CD));
    // The East Asian code pages (932, 936, 949, 950) convert alike: their rows carry 932.
    const UINT rowAcp = (acp == 936 || acp == 949 || acp == 950) ? 932 : acp;
    // Counts the rows that ran. A code page without any rows in the table would otherwise pass
    // without a single check.
    int rows = 0;
    for (const ConversionCase& c : cases) {
        if (c.acp != rowAcp) continue;
        for (int field = 0; field < 2; ++field) {
            SCOPED_TRACE(testing::Message() << "cd-text " << c.cdText << " field " << field << " answer " << c.answer
                                            << " row " << rows);
            ++rows;
            // The mode and the scripted answer have to be in place before the focus moves, because
            // leaving the edit field is what starts the conversion and, with it, the question.
            ctrl.SetCdTextMode(c.cdText);
            orvfw::MessageBoxSeam::Clear();
            if (c.answer) orvfw::MessageBoxSeam::Script(IDS_MSG_15200, c.answer);
            CMyEdit& edit = field == 0 ? target_->m_editTitle : target_->m_editArtist;
            ASSERT_TRUE(target_->SetFieldText(c.typed, field));
            edit.SetFocus();
            main_->SetFocus();
            Pump();
            CString text;
            ASSERT_TRUE(ctrl.GetTargetHeaderText(text, field));
            EXPECT_EQ(std::wstring(c.result), std::wstring(text));
            EXPECT_EQ(c.cdTextAfter, ctrl.GetCdTextMode());
            EXPECT_EQ(c.answer ? std::vector<UINT>{IDS_MSG_15200} : std::vector<UINT>{}, uidriver::MessageBoxIds());
        }
    }
    EXPECT_GT(rows, 0) << "no row for code page " << acp;

    // Only the audio mode converts; the artist field does nothing in the data mode.
    ASSERT_TRUE(target_->SetMode(MODE_DATA_DISC));
    // In the audio mode this setting would empty the field on leaving it. The text still being
    // there afterwards shows that the data mode does not convert the artist.
    ctrl.SetCdTextMode(CDTEXT_OFF);
    ASSERT_TRUE(target_->SetFieldText(wide, 1));
    target_->m_editArtist.SetFocus();
    main_->SetFocus();
    CString text;
    ASSERT_TRUE(target_->GetFieldText(text, 1));
    EXPECT_EQ(std::wstring(wide), std::wstring(text));
    // Field 0 is the title and 1 the artist; an index on either side of that range is refused for
    // reading and for writing.
    EXPECT_FALSE(target_->GetFieldText(text, 2));
    EXPECT_FALSE(target_->SetFieldText(L"x", -1));
}

TEST_F(HeaderBarTest, VolumeLabelGoesToTheTreeUpToThirtyTwoCharacters)
{
    doc_->SetMode(MODE_DATA_DISC);
    doc_->RecreateDataDisc();
    wchar_t stored[] = L"STORED";
    // The second argument gives the direction: 1 stores the text in the document, 0 copies the
    // label out into the buffer.
    doc_->AccessVolumeLabel(stored, 1);
    ASSERT_TRUE(target_->SetMode(MODE_DATA_DISC));
    // Trimming comes before the length check: the second row types 2 + 32 + 1 = 35 characters and
    // is still accepted. A label of 33 is refused with a message and the field falls back to the
    // stored text. An empty label is allowed and clears the stored one.
    struct Case {
        const char* name;
        std::wstring typed;
        bool sent;
        std::wstring label;  // sent, or back in the field
    } cases[] = {
        {"32", std::wstring(32, L'A'), true, std::wstring(32, L'A')},
        {"trimmed", L"  " + std::wstring(32, L'B') + L" ", true, std::wstring(32, L'B')},
        {"33", std::wstring(33, L'C'), false, L"STORED"},
        {"empty", L"", true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored again for each row, so the label of the row before cannot be mistaken for the
        // fallback text.
        doc_->AccessVolumeLabel(stored, 1);
        orvfw::MessageBoxSeam::Clear();
        ASSERT_TRUE(target_->SetFieldText(c.typed.c_str(), 0));
        target_->m_editTitle.SetFocus();
        main_->SetFocus();
        Pump();
        CString field;
        target_->GetFieldText(field, 0);
        wchar_t label[40] = {};
        doc_->AccessVolumeLabel(label, 0);
        // The tree sets what the bar sends; a refused label never reaches it.
        EXPECT_EQ(c.label, std::wstring(label));
        if (c.sent) {
            EXPECT_TRUE(uidriver::MessageBoxIds().empty());
        } else {
            EXPECT_EQ(c.label, std::wstring(field));
            EXPECT_EQ(std::vector<UINT>{IDS_MSG_15203}, uidriver::MessageBoxIds());
        }
    }
}

TEST_F(HeaderBarTest, EjectAsksOnlyForAnImportedSession)
{
    // Of the three write states tried, just the imported session brings up the question, and
    // cancelling it leaves the tray shut. The state itself must come through unchanged, whatever
    // was answered.
    struct Case {
        const char* name;
        int writeState;
        int answer;
        bool asked, open;
    } cases[] = {
        {"idle", WRITESTATE_IDLE, 0, false, true},
        {"merge", WRITESTATE_MERGE, 0, false, true},
        {"imported, cancel", WRITESTATE_IMPORTED, IDCANCEL, true, false},
        {"imported, ok", WRITESTATE_IMPORTED, IDOK, true, true},
    };
    ASSERT_TRUE(target_->SetMode(MODE_DATA_DISC));
    auto drive = DriveOf(doc_->GetTargetDrive());
    ASSERT_NE(nullptr, drive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that eject leave the tray open. Closing it first means that an open tray after the
        // click is the work of this click.
        if (drive->TrayOpen()) drive->CloseTray();
        ASSERT_FALSE(drive->TrayOpen());
        doc_->SetWriteState(c.writeState);
        orvfw::MessageBoxSeam::Clear();
        if (c.answer) orvfw::MessageBoxSeam::Script(IDS_MSG_15155, c.answer);
        Click(target_->m_btnEject);
        EXPECT_EQ(c.asked ? std::vector<UINT>{IDS_MSG_15155} : std::vector<UINT>{}, uidriver::MessageBoxIds());
        EXPECT_EQ(c.open, drive->TrayOpen());
        EXPECT_EQ(c.writeState, doc_->GetWriteState());
    }
    doc_->SetWriteState(WRITESTATE_IDLE);
}

TEST_F(HeaderBarTest, ToolTipsNameTheControlUnderTheMouse)
{
    // The tool id is normally the control's own id. The title field is the exception: in the data
    // mode it reports 1184, so that the tip speaks of the volume label instead of the disc title.
    struct Case {
        bool target;
        int mode;
        int control;
        INT_PTR hit;
    } cases[] = {
        {true, MODE_DATA_DISC, 1174, 1184}, {true, MODE_AUDIO_CD, 1174, 1174}, {true, MODE_AUDIO_CD, 1175, 1175},
        {true, MODE_DATA_DISC, 1173, 1173}, {true, MODE_DATA_DISC, 1176, 1176}, {false, MODE_DATA_DISC, 1179, 1179},
        {false, MODE_DATA_DISC, 1170, 1170}, {false, MODE_DISC_BACKUP, 1177, 1177},
    };
    const std::map<INT_PTR, std::wstring> texts = {
        {1170, L"Displays the up directory. "}, {1173, L"Makes a new folder."}, {1174, L"Input the title of the disc."},
        {1175, L"Input the artist name of the disc."}, {1176, L"Opens the optical drive tray."},
        {1177, L"Opens the optical drive tray."}, {1179, L"Address bar of the source "}, {1184, L"Input volume label."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " in " << c.mode);
        CWnd& bar = c.target ? static_cast<CWnd&>(*target_) : *source_;
        ASSERT_TRUE(c.target ? target_->SetMode(c.mode) : source_->SetMode(c.mode));
        const CPoint centre = RectIn(bar, *bar.GetDlgItem(c.control)).CenterPoint();
        TOOLINFOW ti = {};
        ti.cbSize = sizeof ti;
        EXPECT_EQ(c.hit, bar.OnToolHitTest(centre, &ti));
        ASSERT_NE(nullptr, ti.lpszText);
        // The callback marker is a special pointer value and not a string, so reading it as text
        // in the next comparison would crash.
        ASSERT_NE(LPSTR_TEXTCALLBACKW, ti.lpszText);
        EXPECT_EQ(texts.at(c.hit), std::wstring(ti.lpszText));
        // The hit test hands over a string allocated with malloc, as MFC's tool tip code expects,
        // and the receiver has to free it.
        free(ti.lpszText);
    }
    TOOLINFOW ti = {};
    ti.cbSize = sizeof ti;
    // The target is still in the data mode, where its top row of buttons ends at 202 + 26 = 228. x
    // = 300 is therefore bare background, and -1 means that no tool is there.
    EXPECT_EQ(-1, target_->OnToolHitTest(CPoint(300, 5), &ti));
}

TEST_F(HeaderBarTest, ButtonsSendTheirCommandsToTheMainWindow)
{
    ASSERT_TRUE(source_->SetMode(MODE_DATA_DISC));
    ASSERT_TRUE(target_->SetMode(MODE_DATA_DISC));
    struct Case {
        bool target;
        int button;
        UINT command;
    } cases[] = {
        {false, 1170, ID_SOURCE_UP_FOLDER}, {false, 1172, ID_SOURCE_SHOW_TREE},
        {true, 1170, ID_TARGET_UP_FOLDER},  {true, 1172, ID_TARGET_SHOW_TREE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        MainCommands().clear();
        CWnd& bar = c.target ? static_cast<CWnd&>(*target_) : *source_;
        Click(*bar.GetDlgItem(c.button));
        // Comparing the whole list shows that the command arrived, and also that it arrived once
        // and brought no others with it.
        EXPECT_EQ(std::vector<UINT>{c.command}, MainCommands());
    }
    // The view menus' commands come back to the bar and go on to the main window.
    for (UINT id : {ID_SOURCE_VIEW_ICONS, ID_SOURCE_VIEW_LIST, ID_SOURCE_VIEW_DETAILS}) {
        MainCommands().clear();
        // An id with no notification code and no control handle is what a chosen menu item sends,
        // so no menu has to be opened for this check.
        source_->SendMessage(WM_COMMAND, id);
        EXPECT_EQ(std::vector<UINT>{id}, MainCommands());
    }
    for (UINT id : {ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_LIST, ID_TARGET_VIEW_DETAILS}) {
        MainCommands().clear();
        target_->SendMessage(WM_COMMAND, id);
        EXPECT_EQ(std::vector<UINT>{id}, MainCommands());
    }
    // New Folder asks the data-disc tree, in the data mode only.
    auto* tree = dynamic_cast<CTargetTreeView*>(main_->GetPane(PANE_TARGET_TREE));
    ASSERT_TRUE(tree);
    doc_->SetMode(MODE_DATA_DISC);
    tree->SetMode(MODE_DATA_DISC);
    // Counts the entries at the top level of the document's data tree by walking from the first
    // one to its siblings.
    auto topFolders = [&] {
        int n = 0;
        for (HDATADISKFILE h = doc_->GetDataRoot(); h; h = doc_->GetDataNext(h)) ++n;
        return n;
    };
    Click(target_->m_btnNewFolder);
    EXPECT_EQ(1, topFolders());
    ASSERT_TRUE(target_->SetMode(MODE_AUDIO_CD));
    // The message goes straight to the button, which this mode hides. The count staying at 1 shows
    // that no folder is made even when a click gets through.
    target_->m_btnNewFolder.SendMessage(BM_CLICK);
    EXPECT_EQ(1, topFolders());

    // The view menu opens at the bar's corner moved by (135,20) / (165,20) with the stored
    // style checked.
    struct MenuCase {
        bool target;
        int style;
        UINT checked;  // 0: none
        CPoint offset;
    } menus[] = {
        {false, 0, ID_SOURCE_VIEW_ICONS, {135, 20}}, {false, 1, ID_SOURCE_VIEW_DETAILS, {135, 20}},
        {false, 2, 0, {135, 20}}, {false, 3, ID_SOURCE_VIEW_LIST, {135, 20}},
        {true, 0, ID_TARGET_VIEW_ICONS, {165, 20}}, {true, 3, ID_TARGET_VIEW_LIST, {165, 20}},
    };
    ASSERT_TRUE(target_->SetMode(MODE_DATA_DISC));
    for (const MenuCase& m : menus) {
        SCOPED_TRACE(testing::Message() << (m.target ? "target " : "source ") << m.style);
        CWnd& bar = m.target ? static_cast<CWnd&>(*target_) : *source_;
        (m.target ? main_->m_nTargetListStyle : main_->m_nSourceListStyle) = m.style;
        std::vector<UINT> checked;
        CRect popup;
        bool seen = false;
        // Runs while the menu is open: finds it by the system's menu window class, notes its
        // position and the checked items, and then closes it. Without EndMenu the click that
        // opened the menu would not return.
        g_inMenu = [&] {
            HWND h = ::FindWindowW(L"#32768", nullptr);
            if (!h) return;
            seen = true;
            ::GetWindowRect(h, &popup);
            HMENU hMenu = (HMENU)::SendMessageW(h, MN_GETHMENU, 0, 0);
            for (int i = 0; hMenu && i < ::GetMenuItemCount(hMenu); ++i)
                if (::GetMenuState(hMenu, i, MF_BYPOSITION) & MF_CHECKED) checked.push_back(::GetMenuItemID(hMenu, i));
            ::EndMenu();
        };
        // Posted before the click, because the click stays inside the menu's message loop until
        // the menu closes. That loop delivers the waiting message.
        main_->PostMessage(kLookAtMenu);
        Click(*bar.GetDlgItem(1171));
        // The lambda refers to locals of this loop pass, so it must not outlive them.
        g_inMenu = nullptr;
        ASSERT_TRUE(seen);
        CRect barRect;
        bar.GetWindowRect(&barRect);
        EXPECT_EQ(barRect.TopLeft() + m.offset, popup.TopLeft());
        EXPECT_EQ(m.checked ? std::vector<UINT>{m.checked} : std::vector<UINT>{}, checked);
    }
}

// One sheet of both bars in every mode and picture state, for the eye.
TEST_F(HeaderBarTest, SheetOfBothBars)
{
    const int cx = 420, cy = 55;
    std::vector<unsigned char> rgb;
    int rows = 0;
    // Appends one bar as 55 more pixel rows. All pictures are 420 wide, so adding them one after
    // another already gives a valid image, each under the last. The packed colour is split into
    // red, green and blue bytes in that order.
    auto add = [&](CWnd& bar) {
        const std::vector<DWORD> px = ScreenPixels(bar.m_hWnd, cx, cy);
        for (DWORD p : px) {
            rgb.push_back((unsigned char)(p >> 16));
            rgb.push_back((unsigned char)(p >> 8));
            rgb.push_back((unsigned char)p);
        }
        ++rows;
    };
    doc_->SetMode(MODE_DATA_DISC);
    for (int mode : {MODE_AUDIO_CD, MODE_DATA_DISC, MODE_IMAGE_TO_DISC, MODE_DISC_TO_IMAGE}) {
        ASSERT_TRUE(source_->SetMode(mode));
        add(*source_);
    }
    ASSERT_TRUE(source_->SetMode(MODE_DISC_BACKUP));
    for (int s = 0; s <= 12; ++s) {
        source_->SetDiscPicture(s);
        add(*source_);
    }
    ASSERT_TRUE(target_->SetMode(MODE_DISC_TO_IMAGE));
    add(*target_);
    for (int mode : {MODE_AUDIO_CD, MODE_DATA_DISC, MODE_IMAGE_TO_DISC}) {
        ASSERT_TRUE(target_->SetMode(mode));
        target_->SetFieldText(L"Title", 0);
        target_->SetFieldText(L"Artist", 1);
        target_->SetDiscPicture(3);
        add(*target_);
    }
    ASSERT_TRUE(target_->SetMode(MODE_DISC_BACKUP));
    for (int s : {0, 1, 2, 3, 4, 5, 9, 10}) {
        target_->SetDiscPicture(s);
        add(*target_);
    }
    // 4 + 13 source rows and 1 + 3 + 8 target rows make 29 strips, which comes to 29 * 420 * 55 *
    // 3 = 2009700 bytes. The check guards the height of rows * cy passed to the PNG writer.
    EXPECT_EQ((size_t)rows * cx * cy * 3, rgb.size());
    EXPECT_TRUE(uidriver::WritePng(uidriver::WorkDir() + L"\\pane_header_bars_sheet.png", cx, rows * cy, rgb));
}

}  // namespace
