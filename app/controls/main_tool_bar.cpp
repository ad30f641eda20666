/*
 * Places a combo box, picture buttons and a slider at fixed pixel positions and passes the user's
 * actions, timer ticks and player messages on to one player object. CreateControls comes before
 * SetMode, which gives up at the first player control without a window. The handlers share the
 * play state in m_player.m_item: they call the player first, then load the Play or Pause pictures
 * to match. A mode picked in the combo box goes to the main window as a command, and m_nMode is
 * read again afterwards. WindowProc leads the messages about the end of playing back to the
 * stopped state.
 */
#include "controls/main_tool_bar.h"

#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/os_version.h"

#include <mmsystem.h>
#include <shlwapi.h>

#include <cwchar>

// Of the child controls' commands only the combo box's are mapped here. The player handlers have
// no entry, so a click on those buttons goes on to the bar's owner window and reaches them through
// a direct call.
IMPLEMENT_DYNAMIC(CMainToolBar, CToolBar)

BEGIN_MESSAGE_MAP(CMainToolBar, CToolBar)
    ON_WM_TIMER()
    ON_WM_HSCROLL()
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
    ON_WM_PAINT()
    ON_CBN_SELCHANGE(ID_MODE_COMBO, &CMainToolBar::OnModeSelChange)
    ON_CBN_DROPDOWN(ID_MODE_COMBO, &CMainToolBar::OnModeDropDown)
END_MESSAGE_MAP()

namespace {
const COLORREF kBackground = RGB(0xE4, 0xE4, 0xEC);
const COLORREF kSeparatorDark = RGB(0x7A, 0x7A, 0x90);
const COLORREF kSeparatorLight = RGB(0xFF, 0xFF, 0xFF);
// Pixels of this colour in a mode picture become transparent in the image list.
const COLORREF kImageMask = RGB(0xFF, 0x00, 0xFF);
const int kModeCount = 5;
// Preview graph events that end the playing: the file's end and an aborted graph.
const long kEventComplete = 1;
const long kEventAbort = 3;

// Position and size are in client pixels of the bar, and the four bitmap ids are in the order
// LoadBitmaps takes them. An id of 0 means no picture for that state, and the button then shows
// its normal one when disabled.
struct ButtonPlace {
    UINT id;
    int x, y, cx, cy;
    UINT normal, selected, focus, disabled;
};

// The row number is also the index into m_btnDisc. Each button starts 33 pixels after the one
// before, 26 of width and 7 of gap.
const ButtonPlace kDiscButtons[CMainToolBar::DISC_BUTTONS] = {
    {ID_ERASE_DISC, 216, 2, 26, 23, 5078, 5080, 5079, 5081},
    {ID_DISC_INFO, 249, 2, 26, 23, 5082, 5084, 5083, 5085},
    {ID_DIVIDE_CENTER, 282, 2, 26, 23, 5086, 5088, 5087, 5089},
    {ID_RECORDING_SETTINGS, 315, 2, 26, 23, 5090, 5092, 5091, 5093},
    {ID_APP_OPTION, 348, 2, 26, 23, 5094, 5096, 5095, 0},
    {ID_APP_HELP, 381, 2, 26, 23, 5098, 5101, 5099, 0},
};

// Play/Pause in its Play look, Stop, Previous, Next; Mute comes by its look.
const ButtonPlace kPlayerButtons[4] = {
    {ID_PLAY_PAUSE, 450, 2, 26, 23, 5014, 5065, 5058, 5072},
    {ID_PLAY_STOP, 483, 2, 26, 23, 5015, 5066, 5059, 5073},
    {ID_PLAY_PREVIOUS, 516, 2, 31, 23, 5013, 5064, 5057, 5071},
    {ID_PLAY_NEXT, 754, 2, 31, 23, 5016, 5067, 5060, 5074},
};
// The three looks below are loaded into existing buttons, so their id and place must equal those
// the button was created with; only the bitmap ids differ in use.
const ButtonPlace kPauseLook = {ID_PLAY_PAUSE, 450, 2, 26, 23, 5018, 5069, 5062, 0};
const ButtonPlace kMuted = {ID_PLAY_MUTE, 813, 2, 26, 23, 5017, 5068, 5061, 0};
const ButtonPlace kUnmuted = {ID_PLAY_MUTE, 813, 2, 26, 23, 5019, 5070, 5063, 0};
// The slider fills the space between Previous, which ends at 516 + 31 = 547, and Next, which
// starts at 754.
const CRect kSliderRect(554, 5, 754, 23);

// CBitmapButton drops its old pictures before it loads new ones, so after a failure the previous
// look is gone as well.
BOOL LoadLook(CMenuBitmapButton& b, const ButtonPlace& p)
{
    return b.LoadBitmaps(p.normal, p.selected, p.focus, p.disabled);
}

BOOL CreateButton(CMenuBitmapButton& b, const ButtonPlace& p, CWnd* pParent)
{
    if (!b.Create(L"", WS_CHILD | WS_VISIBLE | BS_BITMAP | BS_OWNERDRAW, CRect(p.x, p.y, p.x + p.cx, p.y + p.cy), pParent, p.id))
        return FALSE;
    b.MoveWindow(p.x, p.y, p.cx, p.cy);
    return TRUE;
}

// Draws a grooved line two pixels wide. FillRect leaves out the right and bottom edges, so x = 419
// gives a dark column 419 and a light column 420, both from row 2 to row 24.
void DrawSeparator(HDC dc, int x)
{
    RECT dark{x, 2, x + 1, 25}, light{x + 1, 2, x + 2, 25};
    HBRUSH d = ::CreateSolidBrush(kSeparatorDark), l = ::CreateSolidBrush(kSeparatorLight);
    ::FillRect(dc, &dark, d);
    ::FillRect(dc, &light, l);
    ::DeleteObject(d);
    ::DeleteObject(l);
}
}  // namespace

CMainToolBar::CMainToolBar() = default;

CMainToolBar::~CMainToolBar()
{
    if (m_hSliderBrush) ::DeleteObject(m_hSliderBrush);
}

// Reads the thread's last error at the time of the call, so it belongs directly after the call
// that failed.
void CMainToolBar::Report(int nLine)
{
    CErrorObject(ERRSRC_MAIN_TOOLBAR, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

void CMainToolBar::Redraw(CMenuBitmapButton& button)
{
    if (button.m_hWnd) button.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// ---------------------------------------------------------------- creation
BOOL CMainToolBar::CreateControls()
{
    // Each group only after the one before it; a failure ends the set-up without a message.
    if (!CreateModeCombo()) return FALSE;
    if (!CreatePlayerButtons()) return FALSE;
    return CreateDiscButtons();
}

// Item i stands for the mode MODE_AUDIO_CD + i. On the first fill a missing picture is a failure;
// on a rebuild only the first mode's picture is required, and the others are entered with text
// alone. A rebuild also selects the current mode again.
BOOL CMainToolBar::InsertModeItems(BOOL bRebuild)
{
    for (int i = 0; i < kModeCount; ++i) {
        CString text;
        if (!text.LoadString(IDS_MODE_AUDIO_CD + i)) continue;  // a mode without a name has no item
        CBitmap bmp;
        int image = -1;
        if (bmp.LoadBitmap(IDB_MODE_IMAGE_FIRST + i)) {
            image = m_imageList.Add(&bmp, kImageMask);
        } else if (!bRebuild || i == 0) {
            return FALSE;
        }
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>((LPCWSTR)text);
        if (image >= 0) {
            item.mask |= CBEIF_IMAGE | CBEIF_SELECTEDIMAGE;
            item.iImage = item.iSelectedImage = image;
        }
        m_comboMode.InsertItem(&item);
        if (bRebuild && MODE_AUDIO_CD + i == m_nMode) m_comboMode.SendMessage(CB_SETCURSEL, (WPARAM)i);
    }
    return TRUE;
}

BOOL CMainToolBar::CreateModeCombo()
{
    // The height of 200 includes the opened list, not just the closed box.
    if (!m_comboMode.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(8, 2, 200, 202), this, ID_MODE_COMBO))
        return FALSE;
    if (!m_imageList.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1)) return FALSE;
    // The combo box borrows the image list without owning it, so OnModeDropDown can empty and
    // refill the same list.
    m_comboMode.SendMessage(CBEM_SETIMAGELIST, 0, (LPARAM)m_imageList.m_hImageList);
    return InsertModeItems(FALSE);
}

BOOL CMainToolBar::CreatePlayerButtons()
{
    for (int i = 0; i < 4; ++i) {
        if (!LoadLook(m_btnPlayer[i], kPlayerButtons[i])) return FALSE;
        if (!CreateButton(m_btnPlayer[i], kPlayerButtons[i], this)) return FALSE;
        // The player controls start disabled, unlike the disc buttons.
        m_btnPlayer[i].EnableWindow(FALSE);
    }
    OSVERSIONINFOEXW version;
    if (!ReadOsVersion(version)) return FALSE;
    int muted = 0;
    if (version.dwMajorVersion >= 5 && version.dwMinorVersion >= 1) muted = m_player.m_cdPlayer.GetMute(this);
    if (!LoadLook(m_btnPlayer[MUTE], muted ? kMuted : kUnmuted)) return FALSE;
    // OnMute later chooses its picture from this field, so it has to agree with the look just
    // loaded.
    m_player.m_item.mute = muted;
    // Either mute entry would do here: both hold the same id and place, and the pictures are
    // already loaded.
    if (!CreateButton(m_btnPlayer[MUTE], kMuted, this)) return FALSE;
    m_btnPlayer[MUTE].EnableWindow(FALSE);

    if (!m_slider.CreateEx(WS_EX_TRANSPARENT, WS_CHILD | WS_VISIBLE | TBS_BOTH | TBS_NOTICKS, kSliderRect, this,
                           IDC_PLAY_POSITION))
        return FALSE;
    m_slider.MoveWindow(kSliderRect.left, kSliderRect.top, kSliderRect.Width(), kSliderRect.Height());
    m_slider.SetRange(0, 10000, TRUE);
    m_slider.SetTicFreq(1000);
    m_slider.EnableWindow(FALSE);
    return TRUE;
}

BOOL CMainToolBar::CreateDiscButtons()
{
    for (int i = 0; i < DISC_BUTTONS; ++i) {
        if (!LoadLook(m_btnDisc[i], kDiscButtons[i])) return FALSE;
        if (!CreateButton(m_btnDisc[i], kDiscButtons[i], this)) return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------- mode
BOOL CMainToolBar::SetMode(int nMode)
{
    // The mode is stored before any check, so it stands even when the method returns FALSE. Hiding
    // the player controls does not stop the player.
    m_nMode = nMode;
    int show = nMode == MODE_AUDIO_CD ? SW_SHOW : SW_HIDE;
    for (CMenuBitmapButton& b : m_btnPlayer) {
        if (!b.m_hWnd) return FALSE;
        b.ShowWindow(show);
    }
    if (!m_slider.m_hWnd) return FALSE;
    m_slider.ShowWindow(show);
    // Windows clears the selection for an index out of range: a mode without an item keeps it.
    if (nMode < MODE_AUDIO_CD || nMode > MODE_IMAGE_TO_DISC) return FALSE;
    // CB_SETCURSEL sends no selection-change notification, so this does not lead back into
    // OnModeSelChange.
    m_comboMode.SendMessage(CB_SETCURSEL, (WPARAM)(nMode - MODE_AUDIO_CD));
    return TRUE;
}

void CMainToolBar::OnModeSelChange()
{
    int index = (int)m_comboMode.SendMessage(CB_GETCURSEL);
    // A change to no selection names no mode.
    if (index < 0 || index >= kModeCount) return;
    CWnd* pMain = AfxGetMainWnd();
    if (!pMain) {
        Report(0x17B);
        return;
    }
    // Index 1, for example, gives MODE_AUDIO_CD + 1 and the command ID_MODE_AUDIO_CD + 1, so
    // modes, command ids and items must keep the same order.
    m_nMode = MODE_AUDIO_CD + index;
    // The frame's command sets the mode it keeps (the old one when the user refused the change).
    pMain->SendMessage(WM_COMMAND, MAKEWPARAM(ID_MODE_AUDIO_CD + index, 0), 0);
    // SendMessage returns after the command has run. If its handler called SetMode with the old
    // mode, m_nMode holds that again and the combo box goes back to it.
    SetMode(m_nMode);
}

void CMainToolBar::OnModeDropDown()
{
    // Deleting from the end keeps the indexes of the remaining items valid.
    for (int i = m_comboMode.GetCount() - 1; i >= 0; --i) m_comboMode.DeleteItem(i);
    // The images are made again with the items: the list keeps one image per mode.
    m_imageList.RemoveAll();
    // Deleting the items also cleared the selection; TRUE brings it back.
    InsertModeItems(TRUE);
}

// ---------------------------------------------------------------- drawing
BOOL CMainToolBar::OnEraseBkgnd(CDC* pDC)
{
    CRect client;
    GetClientRect(&client);
    pDC->FillSolidRect(&client, kBackground);
    pDC->SetBkMode(TRANSPARENT);
    DrawSeparator(pDC->m_hDC, 419);
    // This line stands midway between Next, which ends at 785, and Mute at 813, so it is drawn
    // only in the mode that shows them.
    if (m_nMode == MODE_AUDIO_CD) DrawSeparator(pDC->m_hDC, 799);
    return TRUE;
}

void CMainToolBar::OnPaint()
{
    // BeginPaint triggers the erasing, where the bar is drawn, and validates the window. Without
    // the pair Windows would keep sending WM_PAINT.
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}

HBRUSH CMainToolBar::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    if (pWnd && pWnd->m_hWnd && ::GetDlgCtrlID(pWnd->m_hWnd) == IDC_PLAY_POSITION) {
        pDC->SetBkColor(kBackground);
        pDC->SetBkMode(TRANSPARENT);
        // The brush is made once and kept for later calls, because Windows does not delete a brush
        // returned from here; the destructor does.
        if (!m_hSliderBrush) m_hSliderBrush = ::CreateSolidBrush(kBackground);
        return m_hSliderBrush;
    }
    return CToolBar::OnCtlColor(pDC, pWnd, nCtlColor);
}

// ---------------------------------------------------------------- player
BOOL CMainToolBar::LoadPlayLook(BOOL bPause)
{
    // bPause means that playing is under way and the button offers Pause.
    if (!LoadLook(m_btnPlayer[PLAY_PAUSE], bPause ? kPauseLook : kPlayerButtons[PLAY_PAUSE])) {
        Report(bPause ? 0x2C4 : 0x2D0);
        return FALSE;
    }
    Redraw(m_btnPlayer[PLAY_PAUSE]);
    return TRUE;
}

// Decides whether the item is a CD track. File type 4 settles it at once; otherwise the drive in
// the path is asked about the track.
BOOL CMainToolBar::PrepareItem()
{
    tagPLAYITEMPARAM& item = m_player.m_item;
    int type = CGeneralUtil().AudioFileType(item.path);
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(0x31E);
        return FALSE;
    }
    int cd = 0;
    if (type == 4) {
        cd = 1;
    } else {
        int drive = ::PathGetDriveNumberW(item.path);
        if (drive >= 0) {
            _TRACKINFORMATION info{};
            // The drive number counts from 0 for A: and the row from 0, while the document gets
            // both plus one: D: with row 0 asks for drive 4, track 1. A path without a drive
            // letter gives -1 and is not asked about.
            pDoc->GetTrackInformation(drive + 1, (WORD)(item.row + 1), &info);
            cd = info.Type == 3;
        }
    }
    item.cdTrack = cd;
    return TRUE;
}

void CMainToolBar::OnPlayPause()
{
    switch (m_player.m_item.playState) {
    case PLAYSTATE_STOPPED:
        // The order matters: Stop runs with the old item's cdTrack, and PrepareItem sets the new
        // value before Play.
        m_player.Stop(this, &m_slider);
        PrepareItem();
        m_player.Play(this, &m_slider);
        break;
    case PLAYSTATE_PAUSED:
        m_player.Resume(this);
        break;
    case PLAYSTATE_PLAYING:
        m_player.Pause(this);
        break;
    default:
        break;
    }
    // The look comes from the state the player reports afterwards, not from the action that was
    // tried.
    LoadPlayLook(m_player.m_item.playState == PLAYSTATE_PLAYING);
}

void CMainToolBar::OnStop()
{
    m_player.Stop(this, &m_slider);
    LoadPlayLook(FALSE);
}

void CMainToolBar::OnMute()
{
    m_player.ToggleMute(this);
    if (!LoadLook(m_btnPlayer[MUTE], m_player.m_item.mute ? kMuted : kUnmuted)) {
        Report(0x35A);
        return;
    }
    Redraw(m_btnPlayer[MUTE]);
}

void CMainToolBar::Step(int nOperation)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(nOperation == PLAYER_NEXT ? 0x39C : 0x3D8);
        return;
    }
    // The state is saved now, because Stop below changes it and the choice after it depends on
    // what was going on before.
    int state = m_player.m_item.playState;
    wchar_t path[MAX_PATH];
    wcsncpy(path, m_player.m_item.path, MAX_PATH - 1);
    // wcsncpy writes no terminator when the source fills the whole count.
    path[MAX_PATH - 1] = L'\0';
    // If the frame refuses, the current item goes on undisturbed. Otherwise what starts below is
    // whatever m_item holds after this call, since Step sets no path or row itself.
    if (!pCtrl->PlayerCommand(nOperation, path, m_player.m_item.row, m_player.m_item.pane)) return;
    m_player.Stop(this, &m_slider);
    if (state == PLAYSTATE_PLAYING) {
        OnPlayPause();
    } else if (state == PLAYSTATE_PAUSED) {
        // Started and paused at once: the new item waits at its start.
        m_player.Play(this, &m_slider);
        OnPlayPause();
    }
}

void CMainToolBar::OnNext() { Step(PLAYER_NEXT); }
void CMainToolBar::OnPrevious() { Step(PLAYER_PREVIOUS); }

void CMainToolBar::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == IDT_PREVIEW_POSITION || nIDEvent == IDT_CDPLAY_POSITION) m_player.OnTimer(this, &m_slider);
    Default();
}

void CMainToolBar::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar)
{
    // The slider arrives typed as a scroll bar, so the window handles are compared.
    if (pScrollBar && m_slider.m_hWnd && pScrollBar->m_hWnd == m_slider.m_hWnd) m_player.OnSeek(this, nSBCode, &m_slider);
    CToolBar::OnHScroll(nSBCode, nPos, pScrollBar);
}

LRESULT CMainToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The bar enters itself in the frame's window-role table as soon as there is a frame.
    if (!m_bRegistered && AfxGetMainWnd()) {
        // Tried again on each message until SetPane reports success.
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_TOOLBAR, this);
    }
    switch (message) {
    case WM_DESTROY:
        // WM_DESTROY reaches the bar before its children are destroyed, so the slider still has
        // its window here.
        m_player.Shutdown(this, &m_slider);
        break;
    case MM_MCINOTIFY:
        // Other notification codes, such as that of a play command replaced by a newer one, must
        // not stop what is playing now.
        if (wParam == MCI_NOTIFY_SUCCESSFUL) OnStop();
        break;
    case UWM_PREVIEW_EVENT: {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // One message can stand for several queued events, so the queue is emptied without
        // waiting, and the parameters of each event are freed.
        while (m_player.GetEvent(&code, &p1, &p2, 0)) {
            m_player.FreeEventParams(code, p1, p2);
            if (code == kEventComplete || code == kEventAbort) OnStop();
        }
        break;
    }
    case UWM_CDPLAY_STOPPED:
        // This path does not call the player's Stop, so slider, state, device and button look are
        // reset here one by one.
        if (m_slider.m_hWnd) m_slider.SendMessage(TBM_SETPOS, TRUE, 0);
        m_player.m_item.playState = PLAYSTATE_STOPPED;
        m_player.m_cdPlayer.Close(this, FALSE);
        LoadPlayLook(FALSE);
        break;
    default:
        break;
    }
    return CToolBar::WindowProc(message, wParam, lParam);
}
