// The menu bitmap button on the start-up menu's template (with footer buttons beside it): faces
// by state, no keyboard clicks, the description's " - " added once, the title font by code page.
#include "kelvas_fixture.h"

#include "controls/menu_bitmap_button.h"
#include "footer_button.h"
#include "resource.h"

namespace {

// A modeless dialog that does the set-up and the owner drawing the buttons depend on, and counts
// the clicks of the first one.
class CButtonsDlg : public CDialog {
public:
    CButtonsDlg() : CDialog(IDD_MODE_SELECT) {}
    CMenuBitmapButton modes[5];
    vorUiVista::FooterButton advanced, close, spacer;
    FooterBar bar;
    int clicks = 0;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        ::ShowWindow(::GetDlgItem(m_hWnd, IDC_MODE_PICTURE_ADVANCED), SW_HIDE);
        // One row for each button, in the order normal, pressed, focus; the 0 passed as the fourth
        // id means that there is no disabled face.
        static const UINT faces[5][3] = {
            {5031, 5052, 5037}, {5032, 5053, 5038}, {5034, 5054, 5040}, {5035, 5055, 5041}, {5036, 5056, 5042}};
        for (int i = 0; i < 5; ++i) {
            modes[i].LoadBitmaps(faces[i][0], faces[i][1], faces[i][2], 0);
            // The controls, titles and descriptions each have consecutive ids, so one index serves
            // all three.
            modes[i].SubclassDlgItem(IDC_MODE_AUDIO_CD + i, this);
            CString title, description;
            title.LoadString(IDS_MODE_AUDIO_CD + i);
            description.LoadString(IDS_MODE_DESC_AUDIO_CD + i);
            modes[i].SetCaptions(title, description);
            // The tops are 130, 180, 230, 280 and 330; at 38 high this leaves 12 pixels between
            // the buttons.
            modes[i].SetWindowPos(nullptr, 16, 130 + 50 * i, 389, 38, SWP_NOZORDER);
        }
        // The skin is shared by all footer buttons and not set on each one, so it is filled in
        // before they are attached.
        FooterSkin = {AfxGetResourceHandle(), IDB_FOOTER_NORMAL, IDB_FOOTER_HOT, IDB_FOOTER_PRESSED};
        advanced.SubclassWindow(::GetDlgItem(m_hWnd, IDC_MODE_ADVANCED));
        close.SubclassWindow(::GetDlgItem(m_hWnd, IDCANCEL));
        spacer.SubclassWindow(::GetDlgItem(m_hWnd, IDC_MODE_SPACER));
        ::EnableWindow(spacer.m_hWnd, FALSE);
        bar.SetMiddle(&spacer);
        bar.AddRight(&close);
        bar.AddRight(&advanced);
        CRect r;
        GetClientRect(&r);
        // Layout comes last, since it can place only the buttons already added to the bar.
        bar.Layout(r.left, r.right, r.bottom);
        return TRUE;
    }
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDIS)
    {
        // The bar gets each draw request first; the base class then passes it on to the control
        // itself, which is how the menu buttons come to draw their faces.
        bar.DrawItem(lpDIS);
        CDialog::OnDrawItem(nIDCtl, lpDIS);
    }
    void OnAudio() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CButtonsDlg, CDialog)
    ON_WM_DRAWITEM()
    ON_BN_CLICKED(IDC_MODE_AUDIO_CD, &CButtonsDlg::OnAudio)
END_MESSAGE_MAP()

COLORREF BitmapPixel(UINT id, int x, int y)
{
    // With both sizes 0 and no default-size flag the bitmap keeps its own size, so x and y are
    // true pixels of the face.
    HBITMAP bmp = (HBITMAP)::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, bmp);
    COLORREF c = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bmp);
    return c;
}

// Draws the button into a memory context as the dialog would, and reads one pixel of the face.
COLORREF DrawnPixel(CMenuBitmapButton& b, UINT state, int x, int y)
{
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    // Made compatible with the screen and not with the memory DC: a new memory DC holds a
    // monochrome bitmap, and a match for that would lose the colours.
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, 389, 38);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = b.m_hWnd;
    dis.hDC = mem;
    // The same 389x38 that OnInitDialog gives the buttons, so a spot has the same place here as on
    // the dialog.
    dis.rcItem = RECT{0, 0, 389, 38};
    b.DrawItem(&dis);
    COLORREF c = ::GetPixel(mem, x, y);
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    return c;
}

TEST_F(KelvasTest, MenuBitmapButtonFacesKeysAndDescription)
{
    CButtonsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MODE_SELECT));
    dlg.ShowWindow(SW_SHOW);
    uidriver::Pump(100);
    CMenuBitmapButton& audio = dlg.modes[0];
    const int x = 300, y = 30;  // a spot of the face away from glyph and texts
    const COLORREF normal = BitmapPixel(5031, x, y), pressed = BitmapPixel(5052, x, y), hot = BitmapPixel(5037, x, y);
    // If two faces had the same colour at this spot, the table below could not tell them apart.
    ASSERT_NE(normal, pressed);
    ASSERT_NE(normal, hot);

    // The mouse decides first: while it is away the face is normal, even when pressed or focused.
    // Under the mouse, pressed wins over focus, and a disabled button falls back to the normal
    // face.
    struct Row {
        const char* name;
        bool mouseInside;
        UINT state;
        COLORREF face;
    } rows[] = {
        {"normal", false, 0, normal},
        {"focused but the mouse away", false, ODS_FOCUS, normal},
        {"pressed but the mouse away", false, ODS_SELECTED | ODS_FOCUS, normal},
        {"hover (focus face)", true, ODS_FOCUS, hot},
        {"pressed", true, ODS_SELECTED | ODS_FOCUS, pressed},
        {"disabled without a disabled face", false, ODS_DISABLED, normal},
        {"disabled under the mouse", true, ODS_DISABLED, normal},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ::SendMessageW(audio.m_hWnd, r.mouseInside ? WM_MOUSEMOVE : WM_MOUSELEAVE, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(r.mouseInside ? FALSE : TRUE, audio.IsMouseOutside());
        EXPECT_EQ(r.face, DrawnPixel(audio, r.state, x, y));
    }
    // A move over the button gives it the focus (the focus face is the hover face).
    EXPECT_EQ(audio.m_hWnd, ::GetFocus());

    // Space and Enter do nothing.
    for (WPARAM key : {(WPARAM)VK_SPACE, (WPARAM)VK_RETURN}) {
        ::SendMessageW(audio.m_hWnd, WM_KEYDOWN, key, 0);
        ::SendMessageW(audio.m_hWnd, WM_CHAR, key == VK_SPACE ? L' ' : L'\r', 0);
        ::SendMessageW(audio.m_hWnd, WM_KEYUP, key, 0);
    }
    uidriver::Pump(50);
    EXPECT_EQ(0, dlg.clicks);
    ::SendMessageW(audio.m_hWnd, BM_CLICK, 0, 0);  // the mouse still clicks it
    uidriver::Pump(50);
    EXPECT_EQ(1, dlg.clicks);

    // " - " goes before the description once, and not before one that has it.
    CMenuBitmapButton& image = dlg.modes[4];
    // The text is completed while drawing, so it is read only after a draw; the second draw would
    // show a prefix added twice.
    DrawnPixel(image, 0, x, y);
    DrawnPixel(image, 0, x, y);
    EXPECT_STREQ(L" - Create a disc from an image file.", (LPCWSTR)image.GetDescription());
    image.SetCaptions(CString(L"Title"), CString(L"already - split"));
    DrawnPixel(image, 0, x, y);
    EXPECT_STREQ(L"already - split", (LPCWSTR)image.GetDescription());

    ::SendMessageW(audio.m_hWnd, WM_MOUSELEAVE, 0, 0);
    // The mouse has just left, so the picture shows the first button with its normal face again.
    dlg.Invalidate();
    EXPECT_TRUE(uidriver::SaveDialogPng(dlg.m_hWnd, IDD_MODE_SELECT, "buttons"));
    dlg.DestroyWindow();
}

TEST(GeneralUtil, TitleFontFaceFollowsTheCodePage)
{
    // The caller owns the font, so it is deleted as soon as its description has been copied out.
    HFONT font = CMenuBitmapButton::CreateTitleFont();
    ASSERT_NE(nullptr, font);
    LOGFONTW lf{};
    ASSERT_EQ((int)sizeof lf, ::GetObjectW(font, sizeof lf, &lf));
    ::DeleteObject(font);
    // A positive height is that of the character cell; a negative one would ask for the height of
    // the characters themselves.
    EXPECT_EQ(12, lf.lfHeight);
    EXPECT_EQ(FW_BOLD, lf.lfWeight);
    EXPECT_EQ(DEFAULT_CHARSET, lf.lfCharSet);
    // Code page 932 is Japanese. The expected name follows the machine that runs the test, so a
    // single run checks only one of the two cases.
    EXPECT_STREQ(::GetACP() == 932 ? L"MS UI Gothic" : L"", lf.lfFaceName);
}

}  // namespace
