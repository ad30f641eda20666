/*
 * Runs a header strip of buttons, two text fields, a drive text, a busy clip and a picture,
 * rearranged for each working mode. CreateControls has to succeed before SetMode can lay out a
 * mode, because SetMode refuses to start while a control has no window. SetMode stores the mode,
 * which later decides how clicks, tooltips and edited text are treated, and a picture state, which
 * OnPaint turns into a bitmap. Clicks arrive in OnCommand and go on to the main window, the main
 * frame controller or a popup menu. Text is checked or converted when its field loses the focus.
 */
#include "panes/target_ctrl_wnd.h"

#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

using namespace headerbar;

IMPLEMENT_DYNCREATE(CTargetCtrlWnd, CWnd)

BEGIN_MESSAGE_MAP(CTargetCtrlWnd, CWnd)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

namespace {

// Reads the thread's last error, so call it straight after the failing call, before another API
// call can overwrite the value. nLine is a fixed number that identifies the failing place; it does
// not follow the real source line.
void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_CTRL_WND, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Without a main window the box is shown with no owner. The result is the button ID, which callers
// compare with IDOK or IDYES.
int Ask(UINT nID, UINT nType)
{
    CWnd* pMain = AfxGetMainWnd();
    return OrvMessageBox(pMain ? pMain->GetSafeHwnd() : nullptr, LoadText(nID), LoadText(AFX_IDS_APP_TITLE), nType, nID);
}

BOOL CopyJobRunning()
{
    CKelvasDoc* pDoc = GetAppDocument();
    return pDoc && pDoc->m_copyCtrl.m_bJobRunning;
}

// The Windows ANSI code pages for Japanese, Simplified Chinese, Korean and Traditional Chinese,
// whose characters take one or two bytes.
BOOL IsWideCodePage(UINT acp) { return acp == 932 || acp == 936 || acp == 949 || acp == 950; }

}  // namespace

// The fonts are members because WM_SETFONT hands over no ownership: they must exist for as long as
// the controls that CreateControls gives them to.
CTargetCtrlWnd::CTargetCtrlWnd()
{
    if (!CreateNormalFont(m_fontNormal)) Report(44);
    if (!CreateCaptionFont(m_fontCaption)) Report(84);
    EnableToolTips(TRUE);
}

CTargetCtrlWnd::~CTargetCtrlWnd() { DeleteModePicture(); }

LRESULT CTargetCtrlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tried again on every message until SetPane accepts the window, since the controller may not
    // exist yet when the first messages arrive.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_TARGET_CTRL, this);
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CTargetCtrlWnd::CreateControls()
{
    // Controls start with an empty rectangle; SetMode gives them their real positions. Only the
    // clip gets its size here.
    const CRect none(0, 0, 0, 0);
    struct Button {
        CMenuBitmapButton* pButton;
        UINT nId;
        UINT faces[4];
    } buttons[] = {
        {&m_btnUp, IDC_HEADER_UP_FOLDER, {5161, 5163, 5162, 5164}},
        {&m_btnTree, IDC_HEADER_SHOW_TREE, {5165, 5167, 5166, 5168}},
        {&m_btnView, IDC_HEADER_VIEW_STYLE, {5148, 5150, 5149, 5151}},
        {&m_btnNewFolder, IDC_HEADER_NEW_FOLDER, {5023, 5112, 5111, 5113}},
        {&m_btnEject, IDC_HEADER_TARGET_EJECT, {5024, 5115, 5114, 5116}},
    };
    // Each button owns a block of 12 report numbers: the first stands for a failed creation, the
    // next for failed bitmaps. For the third button, m_btnView, these are 171 + 2 * 12 = 195 and
    // 196.
    int nLine = 171;
    for (const Button& b : buttons) {
        if (!b.pButton->Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | BS_BITMAP, none, this, b.nId)) {
            Report(nLine);
            return FALSE;
        }
        if (!b.pButton->LoadBitmaps(b.faces[0], b.faces[1], b.faces[2], b.faces[3])) {
            Report(nLine + 1);
            return FALSE;
        }
        nLine += 12;
    }
    const DWORD dwEdit = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_MULTILINE;
    if (!m_editTitle.Create(dwEdit, none, this, IDC_HEADER_TITLE)) {
        Report(240);
        return FALSE;
    }
    m_editTitle.SetFont(&m_fontNormal);
    if (!m_editArtist.Create(dwEdit, none, this, IDC_HEADER_ARTIST)) {
        Report(250);
        return FALSE;
    }
    m_editArtist.SetFont(&m_fontNormal);
    if (!m_driveText.Create(L"STATIC", L"", WS_CHILD | WS_VISIBLE, none, this, IDC_HEADER_TARGET_DRIVE)) {
        Report(260);
        return FALSE;
    }
    m_driveText.SetFont(&m_fontNormal);
    if (!m_animate.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, kPictureSize, kPictureSize), this, IDC_HEADER_BUSY)) {
        Report(270);
        return FALSE;
    }
    if (!m_animate.Open(IDR_BUSY_CLIP)) {
        Report(280);
        return FALSE;
    }
    // Plays from the first frame to the last; -1 as the repeat count loops without end.
    if (!m_animate.Play(0, (UINT)-1, (UINT)-1)) {
        Report(289);
        return FALSE;
    }
    return TRUE;
}

// Clearing the handle makes repeated calls harmless and lets OnPaint fall back to the picture of
// the current state.
void CTargetCtrlWnd::DeleteModePicture()
{
    if (m_hModePicture) ::DeleteObject(m_hModePicture);
    m_hModePicture = nullptr;
}

// A mode outside the range is only stored: the controls, picture and state stay as they were. For
// the others, the mode is stored after the layout is complete, followed by an immediate repaint.
BOOL CTargetCtrlWnd::SetMode(int nMode)
{
    if (nMode < MODE_AUDIO_CD || nMode > MODE_IMAGE_TO_DISC) {
        m_nMode = nMode;
        return TRUE;
    }
    if (!GetAppDocument()) {
        Report(314);
        return FALSE;
    }
    CWnd* controls[] = {&m_btnUp, &m_btnTree, &m_btnView, &m_btnNewFolder, &m_btnEject,
                        &m_editTitle, &m_editArtist, &m_driveText, &m_animate};
    // The report number tells which control is missing: m_editTitle, at index 5, gives 326 + 4 * 5
    // = 346.
    for (int i = 0; i < 9; ++i)
        if (!controls[i]->GetSafeHwnd()) {
            Report(326 + 4 * i);
            return FALSE;
        }
    // Undo what the previous mode may have left behind: its own picture, which would hide the
    // state picture, and the upper-case flag, which only the data disc mode sets again.
    DeleteModePicture();
    m_editTitle.m_bUpperCase = 0;
    // While a copy job runs, the picture state is left alone, so a mode change does not replace
    // the picture the job is showing. The disc-to-image branch is the exception and sets it
    // regardless.
    const BOOL bCopying = CopyJobRunning();
    switch (nMode) {
    case MODE_AUDIO_CD:
        Place(m_btnEject, 59, 0, 26, 27);
        Place(m_editTitle, 59, 32, 120, 20);
        Place(m_editArtist, 187, 32, 120, 20);
        ShowBusy(m_animate, TRUE);
        Hide(m_btnUp);
        Hide(m_btnTree);
        Hide(m_btnNewFolder);
        Hide(m_btnView);
        Hide(m_driveText);
        if (!bCopying) m_nPictureState = 1;
        break;
    case MODE_DATA_DISC:
        Place(m_btnEject, 59, 0, 26, 27);
        Place(m_btnUp, 97, 0, 26, 27);
        Place(m_btnTree, 130, 0, 26, 27);
        Place(m_btnView, 164, 0, 31, 27);
        Place(m_btnNewFolder, 202, 0, 26, 27);
        Place(m_editTitle, 59, 32, 120, 20);
        // In this mode the title field holds the volume label; see ApplyVolumeLabel.
        m_editTitle.m_bUpperCase = 1;
        ShowBusy(m_animate, TRUE);
        Hide(m_editArtist);
        Hide(m_driveText);
        if (!bCopying) m_nPictureState = 1;
        break;
    // Both modes show the drive instead of text fields. They differ in the clip and the picture
    // state: 1 with the clip for image to disc, 0 without it for backup.
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC:
        Place(m_btnEject, 59, 0, 26, 27);
        Place(m_driveText, 63, 35, 300, 15);
        m_driveText.SetWindowText(DriveDescription(m_pDriveList, TRUE));
        Hide(m_btnUp);
        Hide(m_btnTree);
        Hide(m_btnNewFolder);
        Hide(m_btnView);
        Hide(m_editTitle);
        Hide(m_editArtist);
        ShowBusy(m_animate, nMode == MODE_IMAGE_TO_DISC);
        if (!bCopying) m_nPictureState = nMode == MODE_IMAGE_TO_DISC ? 1 : 0;
        break;
    case MODE_DISC_TO_IMAGE:
    default:
        Place(m_driveText, 63, 35, 300, 15);
        m_driveText.SetWindowText(LoadText(IDS_MSG_15188));
        // The button gets its usual place and size but is hidden in the same call.
        m_btnEject.SetWindowPos(nullptr, 59, 0, 26, 27, SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        Hide(m_btnUp);
        Hide(m_btnTree);
        Hide(m_btnNewFolder);
        Hide(m_btnView);
        Hide(m_editTitle);
        Hide(m_editArtist);
        ShowBusy(m_animate, FALSE);
        m_hModePicture = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_PICTURE_IMAGE_TO_DISC));
        if (!m_hModePicture) return FALSE;
        m_nPictureState = -1;
        break;
    }
    m_nMode = nMode;
    RedrawWindow();
    return TRUE;
}

// Drops the mode's own picture first, because OnPaint would prefer it to the state picture.
// Without a window nothing changes and the new state is not kept.
BOOL CTargetCtrlWnd::SetDiscPicture(int nState)
{
    if (!m_hWnd) return FALSE;
    DeleteModePicture();
    m_nPictureState = nState;
    RedrawWindow();
    return TRUE;
}

// Index 0 is the title, 1 the artist. A valid index gives TRUE even before the field has a window;
// strText is then left unchanged.
BOOL CTargetCtrlWnd::GetFieldText(CString& strText, int nIndex)
{
    if (nIndex != 0 && nIndex != 1) return FALSE;
    CMyEdit& edit = nIndex == 0 ? m_editTitle : m_editArtist;
    if (edit.GetSafeHwnd()) edit.GetWindowText(strText);
    return TRUE;
}

BOOL CTargetCtrlWnd::SetFieldText(CString strText, int nIndex)
{
    if (nIndex != 0 && nIndex != 1) return FALSE;
    CMyEdit& edit = nIndex == 0 ? m_editTitle : m_editArtist;
    if (edit.GetSafeHwnd()) edit.SetWindowText(strText);
    return TRUE;
}

void CTargetCtrlWnd::EnableFields(BOOL bEnable)
{
    if (m_editTitle.GetSafeHwnd()) m_editTitle.EnableWindow(bEnable);
    if (m_editArtist.GetSafeHwnd()) m_editArtist.EnableWindow(bEnable);
}

INT_PTR CTargetCtrlWnd::OnToolHitTest(CPoint point, TOOLINFOW* pTI) const
{
    INT_PTR nHit = CWnd::OnToolHitTest(point, pTI);
    // The title field has a different tip when it serves as the volume label, so its ID is swapped
    // before the text is looked up.
    if (nHit == IDC_HEADER_TITLE && m_nMode == MODE_DATA_DISC) nHit = IDS_TIP_VOLUME_LABEL;
    // The range test relies on the button IDs being consecutive, from the up-folder button to the
    // eject button.
    if ((nHit >= IDC_HEADER_UP_FOLDER && nHit <= IDC_HEADER_TARGET_EJECT) || nHit == IDS_TIP_VOLUME_LABEL)
        SetToolText(pTI, (UINT)nHit);
    return nHit;
}

BOOL CTargetCtrlWnd::OnEraseBkgnd(CDC* pDC)
{
    const Gradient g = {228, RGB(229, 227, 230), RGB(202, 201, 203), RGB(173, 172, 174)};
    if (!PaintBackground(this, pDC, g, &m_fontCaption, IDS_MSG_15216)) {
        Report(1030);
        // Lets the default window procedure handle the erase when the custom background could not
        // be painted.
        return (BOOL)Default();
    }
    return TRUE;
}

void CTargetCtrlWnd::OnPaint()
{
    // The busy clip is stopped or started before painting: a clip still drawing would cover
    // the picture painted here.
    HBITMAP hState = nullptr;
    const UINT nId = PictureBitmapId(m_nPictureState);
    if (nId) {
        hState = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nId));
        if (hState) ShowBusy(m_animate, m_nPictureState == 1);
    }
    // Created before the error return below, because its BeginPaint validates the update region.
    // Without that, Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (nId && !hState) {
        Report(1193 + 7 * m_nPictureState);
        return;
    }
    // The mode's own picture takes precedence over the state picture. Only the state bitmap is
    // freed here, as it is loaded anew for each paint; the other lives until DeleteModePicture.
    PaintPicture(&dc, m_hModePicture ? m_hModePicture : hState);
    if (hState) ::DeleteObject(hState);
    PaintLines(this, &dc, m_nMode >= MODE_AUDIO_CD && m_nMode <= MODE_IMAGE_TO_DISC && m_nMode != MODE_DISC_TO_IMAGE);
}

HBRUSH CTargetCtrlWnd::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    const int nId = pWnd ? pWnd->GetDlgCtrlID() : 0;
    // A transparent text background and the stock null brush let the painted header background
    // show through these two controls. Stock brushes need no deletion.
    if (nId == IDC_HEADER_TARGET_DRIVE || nId == IDC_HEADER_BUSY) {
        pDC->SetBkMode(TRANSPARENT);
        return (HBRUSH)::GetStockObject(NULL_BRUSH);
    }
    return CWnd::OnCtlColor(pDC, pWnd, nCtlColor);
}

BOOL CTargetCtrlWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT nId = LOWORD(wParam);
    const UINT nCode = HIWORD(wParam);
    // lParam must be tested as well: BN_CLICKED is 0, the same notification code that a menu
    // command carries, and only controls pass a window handle.
    if (lParam && nCode == BN_CLICKED) {
        switch (nId) {
        case IDC_HEADER_UP_FOLDER:
        case IDC_HEADER_SHOW_TREE: {
            CWnd* pMain = AfxGetMainWnd();
            if (!pMain) {
                Report(nId == IDC_HEADER_UP_FOLDER ? 768 : 779);
                return TRUE;
            }
            pMain->SendMessage(WM_COMMAND, nId == IDC_HEADER_UP_FOLDER ? ID_TARGET_UP_FOLDER : ID_TARGET_SHOW_TREE);
            return TRUE;
        }
        case IDC_HEADER_VIEW_STYLE:
            ShowViewMenu();
            return TRUE;
        case IDC_HEADER_NEW_FOLDER:
            // Outside the data disc mode the click is consumed without any effect.
            if (m_nMode == MODE_DATA_DISC) {
                CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
                if (!pCtrl) {
                    Report(874);
                    return TRUE;
                }
                tagVIEWUPDATEPARAM param;
                param.nKind = VIEWUPDATE_TARGET_TREE;
                param.nAction = 3;
                pCtrl->UpdateView(&param);
            }
            return TRUE;
        case IDC_HEADER_TARGET_EJECT:
            Eject();
            return TRUE;
        default:
            break;
        }
    }
    if (lParam && (nId == IDC_HEADER_TITLE || nId == IDC_HEADER_ARTIST)) {
        if (nCode == EN_KILLFOCUS) OnFieldKillFocus((int)nId);
        if (nCode == EN_KILLFOCUS || nCode == EN_CHANGE) return TRUE;
    }
    // Choices from the popup in ShowViewMenu return here, since this window owns the menu, and are
    // passed on to the main window. The range test needs consecutive command IDs.
    if (!lParam && nId >= ID_TARGET_VIEW_ICONS && nId <= ID_TARGET_VIEW_DETAILS) {
        CWnd* pMain = AfxGetMainWnd();
        if (!pMain) {
            Report(898 + 10 * (int)(nId - ID_TARGET_VIEW_ICONS));
            return TRUE;
        }
        pMain->SendMessage(WM_COMMAND, nId);
        return TRUE;
    }
    return CWnd::OnCommand(wParam, lParam);
}

void CTargetCtrlWnd::ShowViewMenu()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(845);
        return;
    }
    HMENU hMenu = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_TARGET_VIEW_MENU));
    if (!hMenu) return;
    HMENU hPopup = ::GetSubMenu(hMenu, 0);
    // Indexed by the list style, in the order of the LVS_ view values: icon 0, report 1, small
    // icon 2, list 3. Style 1 therefore ticks the details entry.
    static const UINT checks[] = {ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_DETAILS, ID_TARGET_VIEW_SMALLICONS,
                                  ID_TARGET_VIEW_LIST};
    const int nStyle = pCtrl->m_nTargetListStyle;
    if (hPopup && nStyle >= 0 && nStyle < 4) ::CheckMenuItem(hPopup, checks[nStyle], MF_BYCOMMAND | MF_CHECKED);
    CRect rect;
    GetWindowRect(&rect);
    // The offsets are in screen coordinates from the strip's corner and put the menu at the view
    // button, which SetMode places at x = 164.
    if (hPopup) ::TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, rect.left + 165, rect.top + 20, 0, m_hWnd, nullptr);
    ::DestroyMenu(hMenu);
}

void CTargetCtrlWnd::Eject()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(887);
        return;
    }
    CKelvasDoc* pDoc = pCtrl->GetDocument();
    // Only an imported disc state asks for confirmation, and anything but OK cancels the eject.
    // Without a document the disc is ejected without a question.
    if (pDoc && pDoc->GetWriteState() == WRITESTATE_IMPORTED &&
        Ask(IDS_MSG_15155, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    pCtrl->EjectDisc(0);
}

// In audio CD mode both fields are converted; in data disc mode only the title matters. Other
// modes ignore the event.
void CTargetCtrlWnd::OnFieldKillFocus(int nId)
{
    if (m_nMode == MODE_AUDIO_CD)
        ConvertCdText(nId == IDC_HEADER_TITLE ? m_editTitle : m_editArtist);
    else if (m_nMode == MODE_DATA_DISC && nId == IDC_HEADER_TITLE)
        ApplyVolumeLabel();
}

void CTargetCtrlWnd::ConvertCdText(CMyEdit& edit)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(984);
        return;
    }
    CString text;
    edit.GetWindowText(text);
    CGeneralUtil util;
    switch (pCtrl->GetCdTextMode()) {
    case CDTEXT_DOUBLE_BYTE:
        // Full-width forms are used only if the system's ANSI code page is one of the four
        // double-byte ones; otherwise the text becomes half-width.
        text = util.LocaleMapString(text, IsWideCodePage(::GetACP()) ? LCMAP_FULLWIDTH : LCMAP_HALFWIDTH);
        break;
    case CDTEXT_SINGLE_BYTE:
        // Text without double-byte characters is simply made half-width. Otherwise the user
        // chooses: Yes switches the CD-Text mode to double-byte and keeps the text in full-width
        // form, while any other answer clears the field.
        if (!util.HasDbcsLeadByte(text)) {
            text = util.LocaleMapString(text, LCMAP_HALFWIDTH);
        } else if (Ask(IDS_MSG_15200, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            pCtrl->SetCdTextMode(CDTEXT_DOUBLE_BYTE);
            text = util.LocaleMapString(text, LCMAP_FULLWIDTH);
        } else {
            text.Empty();
        }
        break;
    default:
        // With any other CD-Text mode the field cannot keep text and is cleared.
        text.Empty();
        break;
    }
    edit.SetWindowText(text);
}

void CTargetCtrlWnd::ApplyVolumeLabel()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1108);
        return;
    }
    CString text;
    m_editTitle.GetWindowText(text);
    text.Trim();
    // Counted in UTF-16 units after trimming, with 32 still accepted: 30 characters plus 4
    // trailing spaces pass, 33 characters do not. The trimmed label goes to the target tree, but
    // the field keeps what was typed.
    if (text.GetLength() <= 32) {
        tagVIEWUPDATEPARAM param;
        param.nKind = VIEWUPDATE_TARGET_TREE;
        param.nAction = 4;
        param.strText = text;
        pCtrl->UpdateView(&param);
        return;
    }
    // A label that is too long is replaced by the document's current one before the user is told.
    // The buffer starts zeroed, so without a document the field becomes empty.
    wchar_t label[256] = {};
    if (CKelvasDoc* pDoc = pCtrl->GetDocument()) pDoc->AccessVolumeLabel(label, 0);
    m_editTitle.SetWindowText(label);
    Ask(IDS_MSG_15203, MB_ICONINFORMATION);
}
