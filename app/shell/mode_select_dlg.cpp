/*
 * Runs the start-up menu as a modal dialog. OnInitDialog attaches the controls to their members,
 * places them, fills the footer and publishes the window handle in the shared block; OnDestroy
 * writes 0 there again. m_bAdvanced selects the view: OnAdvanced flips it, then resizes the
 * window, swaps the pictures and shows or hides the image modes to match. A mode button stores its
 * mode and the check box state in the public members and ends the dialog with 0, while a failed
 * set-up ends it with -1.
 */
#include "shell/mode_select_dlg.h"

#include "resource.h"
#include "shell/error_object.h"
#include "shell/modes.h"
#include "shell/window_block.h"

const wchar_t kMenuBlockName[] = L"Local\\VORANTE Platterforge Menu(HWND)";

namespace {

// The mapping stays open for the life of the process, so that a second start finds the block.
HANDLE g_hMenuBlock = nullptr;

// Must equal the difference of the two check box offsets below (175 - 25 = 150), so that the check
// box moves by as much as the window's lower edge.
const int kAdvancedExtra = 150;
const int kCheckStandardOffset = 175;
const int kCheckAdvancedOffset = 25;
const COLORREF kBackground = RGB(0xE6, 0xE5, 0xE8);
const COLORREF kLine = RGB(0xDF, 0xE6, 0xF2);

// The bitmap ids stand in the order LoadBitmaps takes them; x and y are client coordinates of the
// dialog.
struct ModeButtonPlace {
    int id;
    UINT normal, selected, hot;
    int x, y;
};
// By mode (15000 + i); the last two belong to the advanced view.
const ModeButtonPlace kModeButtons[5] = {
    {IDC_MODE_AUDIO_CD, 5031, 5052, 5037, 16, 130},     {IDC_MODE_DATA_DISC, 5032, 5053, 5038, 16, 180},
    {IDC_MODE_DISC_BACKUP, 5034, 5054, 5040, 16, 230},  {IDC_MODE_DISC_TO_IMAGE, 5035, 5055, 5041, 16, 320},
    {IDC_MODE_IMAGE_TO_DISC, 5036, 5056, 5042, 16, 370}};

// Refuses to work without an open mapping, although PublishWindowHandle could create one: clearing
// the handle in OnDestroy must not create a block just to write 0 into it. Publish therefore opens
// the mapping first.
BOOL StoreMenuHandle(HWND hWnd)
{
    if (!g_hMenuBlock) return FALSE;
    return PublishWindowHandle(kMenuBlockName, hWnd, &g_hMenuBlock);
}

}  // namespace

BEGIN_MESSAGE_MAP(CModeSelectDlg, CDialog)
    ON_COMMAND_RANGE(IDC_MODE_AUDIO_CD, IDC_MODE_IMAGE_TO_DISC, &CModeSelectDlg::OnModeButton)
    ON_BN_CLICKED(IDC_MODE_ADVANCED, &CModeSelectDlg::OnAdvanced)
    ON_WM_CTLCOLOR()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_DRAWITEM()
    ON_WM_PAINT()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CModeSelectDlg::CModeSelectDlg(CWnd* pParent) : CDialog(IDD_MODE_SELECT, pParent)
{
    // Japanese systems get a face that carries the characters; elsewhere the default one.
    if (!m_fontBold.CreateFont(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                               ::GetACP() == 932 ? L"MS UI Gothic" : L""))
        CErrorObject(ERRSRC_MODE_SELECT_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
    if (!m_fontNormal.CreateFont(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L""))
        CErrorObject(ERRSRC_MODE_SELECT_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

CModeSelectDlg::~CModeSelectDlg()
{
    m_fontBold.DeleteObject();
    m_fontNormal.DeleteObject();
    m_footer.m_left.clear();
    m_footer.m_right.clear();
}

BOOL CModeSelectDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    HICON icon = (HICON)::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 16, 16, 0);
    if (icon) SetIcon(icon, FALSE);

    HWND standard = ::GetDlgItem(m_hWnd, IDC_MODE_PICTURE_STANDARD);
    HWND advanced = ::GetDlgItem(m_hWnd, IDC_MODE_PICTURE_ADVANCED);
    if (standard && advanced) {
        m_pictureStandard.SubclassWindow(standard);
        m_pictureAdvanced.SubclassWindow(advanced);
        m_pictureStandard.ShowWindow(SW_SHOW);
        m_pictureAdvanced.ShowWindow(SW_HIDE);
    } else {
        // EndDialog only marks the dialog for closing, so the rest of OnInitDialog still runs and
        // has to cope with controls that are not there. DoModal then returns -1.
        EndDialog(-1);
    }
    m_check.SubclassDlgItem(IDC_MODE_DONT_SHOW, this);

    // The index ties everything together: button i, row i of the table, the name string 15000 + i
    // and the description string must all follow the same mode order. A button whose bitmaps fail
    // to load is left unattached and the loop goes on with the next one.
    for (int i = 0; i < 5; ++i) {
        const ModeButtonPlace& p = kModeButtons[i];
        if (!m_modeButtons[i].LoadBitmaps(p.normal, p.selected, p.hot, 0)) {
            CErrorObject(ERRSRC_MODE_SELECT_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
            EndDialog(-1);
            continue;
        }
        m_modeButtons[i].SubclassDlgItem(p.id, this);
        CString title, description;
        title.LoadString(MODE_AUDIO_CD + i);
        description.LoadString(IDS_MODE_DESC_AUDIO_CD + i);
        m_modeButtons[i].SetCaptions(title, description);
    }

    CRect rc;
    GetWindowRect(&rc);
    // This is the outer size of the standard view, frame included; OnAdvanced adds to it or takes
    // away from it. The window stays where it is.
    SetWindowPos(nullptr, rc.left, rc.top, 427, 374, SWP_NOZORDER | SWP_NOACTIVATE);
    // The buttons of both views are placed now, so that OnAdvanced only has to show or hide the
    // last two. The windows are looked up by id, which also finds a button that was not attached
    // above.
    for (int i = 0; i < 5; ++i) {
        HWND b = ::GetDlgItem(m_hWnd, kModeButtons[i].id);
        if (b) ::SetWindowPos(b, nullptr, kModeButtons[i].x, kModeButtons[i].y, 389, 38, SWP_NOZORDER);
    }
    PlaceCheckBox();
    for (int id : {IDC_MODE_DISC_TO_IMAGE, IDC_MODE_IMAGE_TO_DISC}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);

    FooterSkin = {AfxGetResourceHandle(), IDB_FOOTER_NORMAL, IDB_FOOTER_HOT, IDB_FOOTER_PRESSED};
    m_btnAdvanced.SubclassWindow(::GetDlgItem(m_hWnd, IDC_MODE_ADVANCED));
    m_btnClose.SubclassWindow(::GetDlgItem(m_hWnd, IDCANCEL));
    m_btnSpacer.SubclassWindow(::GetDlgItem(m_hWnd, IDC_MODE_SPACER));
    m_footer.SetMiddle(&m_btnSpacer);
    ::EnableWindow(m_btnSpacer.m_hWnd, FALSE);
    m_footer.AddRight(&m_btnClose);
    m_footer.AddRight(&m_btnAdvanced);
    CString text;
    text.LoadString(IDS_ADVANCED_MENU);
    ::SetWindowTextW(m_btnAdvanced.m_hWnd, text);
    // The resize above can reach OnSize before the footer has its buttons, so the bar is laid out
    // once more now that it is filled.
    LayoutFooter();

    struct Label {
        int id;
        CFont* font;
        UINT text;
        int x, y, cx, cy;
        bool visible;
    };
    // A text of 0 means that the control's text is not set here. The advanced label starts hidden
    // and is shown by OnAdvanced; the standard label stays visible in both views.
    const Label labels[] = {{IDC_MODE_TITLE, &m_fontBold, 0, 80, 32, 200, 14, true},
                            {IDC_MODE_DESCRIPTION, &m_fontNormal, 0, 80, 54, 290, 38, true},
                            {IDC_MODE_STANDARD_LABEL, &m_fontBold, IDS_STANDARD_MENU, 6, 105, 90, 14, true},
                            {IDC_MODE_ADVANCED_LABEL, &m_fontBold, IDS_ADVANCED_MENU, 6, 295, 90, 14, false}};
    for (const Label& l : labels) {
        HWND h = ::GetDlgItem(m_hWnd, l.id);
        if (!h) continue;
        ::SendMessageW(h, WM_SETFONT, (WPARAM)l.font->GetSafeHandle(), TRUE);
        if (l.text) {
            text.LoadString(l.text);
            ::SetWindowTextW(h, text);
        }
        ::SetWindowPos(h, nullptr, l.x, l.y, l.cx, l.cy, SWP_NOZORDER);
        if (!l.visible) ::ShowWindow(h, SW_HIDE);
    }

    // Comes last, so that a second start does not find the handle before the window is set up.
    Publish();
    return TRUE;
}

// The mapping is created once per process; a menu shown again reuses it and only stores the new
// handle. A failure is reported, but the menu stays usable.
void CModeSelectDlg::Publish()
{
    if (!g_hMenuBlock)
        g_hMenuBlock = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), kMenuBlockName);
    if (!StoreMenuHandle(m_hWnd))
        CErrorObject(ERRSRC_MODE_SELECT_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
}

void CModeSelectDlg::OnDestroy()
{
    // A second start must not bring forward a window that no longer exists.
    StoreMenuHandle(nullptr);
    CDialog::OnDestroy();
}

// Works from m_rcCheck, which is never changed, so that repeated switching cannot make the box
// drift. Its top of 478 becomes 478 - 175 = 303 in the standard view and 478 - 25 = 453 in the
// advanced one, 150 pixels lower.
void CModeSelectDlg::PlaceCheckBox()
{
    int offset = m_bAdvanced ? kCheckAdvancedOffset : kCheckStandardOffset;
    if (m_check.m_hWnd)
        m_check.SetWindowPos(nullptr, m_rcCheck.left, m_rcCheck.top - offset, m_rcCheck.right - m_rcCheck.left,
                             m_rcCheck.bottom - m_rcCheck.top, SWP_NOZORDER);
}

void CModeSelectDlg::LayoutFooter()
{
    CRect rc;
    GetClientRect(&rc);
    m_footer.Layout(rc.left, rc.right, rc.bottom);
}

void CModeSelectDlg::OnOK()
{
    // Enter chooses nothing: only a mode button or Close ends the menu.
}

// The subtraction needs the control ids to run without gaps in mode order, as the range in the
// message map does too: the third button gives 15000 + 2 = 15002. Both results are stored before
// the dialog ends; when it ends in another way, they keep their initial 0.
void CModeSelectDlg::OnModeButton(UINT nID)
{
    m_nDoNotShow = m_check.m_hWnd ? m_check.GetCheck() : 0;
    m_nChosenMode = MODE_AUDIO_CD + (int)(nID - IDC_MODE_AUDIO_CD);
    EndDialog(0);
}

void CModeSelectDlg::OnAdvanced()
{
    CRect rc;
    GetWindowRect(&rc);
    // Has to be worked out before the flag flips, since it depends on the view being left: from
    // the standard view the height goes from 374 to 524, from the advanced view back to 374.
    // Everything after the flip uses the new view.
    int grow = m_bAdvanced ? -kAdvancedExtra : kAdvancedExtra;
    m_bAdvanced = !m_bAdvanced;
    // SWP_NOMOVE makes the two zeros meaningless. The new size reaches OnSize, which moves the
    // footer to the new lower edge.
    SetWindowPos(nullptr, 0, 0, rc.Width(), rc.Height() + grow, SWP_NOZORDER | SWP_NOMOVE);
    m_pictureStandard.ShowWindow(m_bAdvanced ? SW_HIDE : SW_SHOW);
    m_pictureAdvanced.ShowWindow(m_bAdvanced ? SW_SHOW : SW_HIDE);
    PlaceCheckBox();
    CString text;
    // The button names the view it leads to, not the one on screen.
    text.LoadString(m_bAdvanced ? IDS_STANDARD_MENU : IDS_ADVANCED_MENU);
    ::SetWindowTextW(m_btnAdvanced.m_hWnd, text);
    for (int id : {IDC_MODE_DISC_TO_IMAGE, IDC_MODE_IMAGE_TO_DISC, IDC_MODE_ADVANCED_LABEL})
        ::ShowWindow(::GetDlgItem(m_hWnd, id), m_bAdvanced ? SW_SHOW : SW_HIDE);
    Invalidate();
}

// The brushes are created on first use and kept as members, because the control paints with the
// returned brush after this method has ended; a local brush would be gone by then. A missing pWnd
// counts as id 0 and goes to the base class.
HBRUSH CModeSelectDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    HDC dc = pDC->m_hDC;
    switch (pWnd ? pWnd->GetDlgCtrlID() : 0) {
    case IDCANCEL:
    case IDC_MODE_ADVANCED:
        ::SetBkMode(dc, TRANSPARENT);
        // The null brush paints nothing, so what lies behind the footer buttons is not filled
        // over.
        return (HBRUSH)::GetStockObject(NULL_BRUSH);
    case IDC_MODE_DONT_SHOW:
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0, 0, 0));
        if (!m_brushCheck.GetSafeHandle()) m_brushCheck.CreateSolidBrush(RGB(0xDE, 0xDF, 0xD5));
        return m_brushCheck;
    case IDC_MODE_TITLE:
    case IDC_MODE_DESCRIPTION:
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, pWnd->GetDlgCtrlID() == IDC_MODE_TITLE ? PALETTERGB(0x33, 0x33, 0x33)
                                                                   : PALETTERGB(0x44, 0x44, 0x44));
        if (!m_brushTitle.GetSafeHandle()) m_brushTitle.CreateSolidBrush(RGB(0xE9, 0xEA, 0xE3));
        return m_brushTitle;
    case IDC_MODE_STANDARD_LABEL:
    case IDC_MODE_ADVANCED_LABEL:
        ::SetBkMode(dc, TRANSPARENT);
        if (!m_brushLabel.GetSafeHandle()) m_brushLabel.CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
        return m_brushLabel;
    default:
        return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    }
}

void CModeSelectDlg::OnSize(UINT nType, int cx, int cy)
{
    CDialog::OnSize(nType, cx, cy);
    LayoutFooter();
}

// The base class erases first and its result is returned, but the fill that follows covers the
// whole client area, so kBackground is what shows.
BOOL CModeSelectDlg::OnEraseBkgnd(CDC* pDC)
{
    BOOL result = CDialog::OnEraseBkgnd(pDC);
    CRect rc;
    GetClientRect(&rc);
    HBRUSH brush = ::CreateSolidBrush(kBackground);
    ::FillRect(pDC->m_hDC, &rc, brush);
    ::DeleteObject(brush);
    return result;
}

// Besides handing the three footer buttons to the bar, each owner-draw request also redraws the
// dividing line at y = 109, from x = 40 to the right edge. It uses a DC of the dialog itself,
// because the one in lpDIS belongs to the control being drawn.
void CModeSelectDlg::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDIS)
{
    if (nIDCtl == IDCANCEL || nIDCtl == IDC_MODE_ADVANCED || nIDCtl == IDC_MODE_SPACER) m_footer.DrawItem(lpDIS);
    CRect rc;
    GetClientRect(&rc);
    HDC dc = ::GetDC(m_hWnd);
    HPEN pen = ::CreatePen(PS_SOLID, 1, kLine);
    // The old pen is kept so that it can be selected back before the new one is deleted; a pen
    // must not be deleted while a DC still holds it.
    HGDIOBJ old = ::SelectObject(dc, pen);
    ::MoveToEx(dc, 40, 109, nullptr);
    ::LineTo(dc, rc.right, 109);
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
    ::ReleaseDC(m_hWnd, dc);
    CDialog::OnDrawItem(nIDCtl, lpDIS);
}

// Draws nothing, but the pair of calls is needed: BeginPaint has a pending background erase
// carried out and validates the update region. Without it Windows would keep sending WM_PAINT.
void CModeSelectDlg::OnPaint()
{
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}
