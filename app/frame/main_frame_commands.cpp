// The commands of the main window's menu, tool bar and accelerators, with their update rules:
// modes, pane views, recording, erasing, ejecting, the settings dialogs and the project file.
#include "frame/main_frame.h"

#include "afxdlgs.h"
#include "controllers/orv_ctrl.h"
#include "devio/clock.h"
#include "devio/devio.h"
#include "jobs/erase_disc_dlg.h"
#include "jobs/write_ctrl_wnd.h"
#include "jobs/write_sequence.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/access_client.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <cmath>
#include <cstring>

namespace {

const UINT kHelpDisplayToc = 0x0001;  // HH_DISPLAY_TOC
// At most this much free space in the temporary folder is too little for an audio CD.
const ULONGLONG kMinTempBytes = 0x40000000ull;
// CD-Text longer than this does not fit the lead-in.
const int kMaxCdTextChars = 3000;

// Stays null until SetHtmlHelpCaller is called; while it is null, OnAppHelp uses CallHtmlHelp.
HtmlHelpCaller g_pHtmlHelp = nullptr;

// Finds HtmlHelpW at run time and passes the arguments through. When the library or its export is
// not there, it returns null and shows nothing, so the program runs without the help viewer.
HWND WINAPI CallHtmlHelp(HWND hOwner, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData)
{
    // mingw has no import library for it: found at run time, and kept loaded once found.
    static HMODULE hModule = ::LoadLibraryW(L"hhctrl.ocx");
    // The static is set once, so a failed load is remembered too and later calls end here without
    // trying again.
    if (!hModule) return nullptr;
    const FARPROC proc = ::GetProcAddress(hModule, "HtmlHelpW");
    HtmlHelpCaller pShow = nullptr;
    static_assert(sizeof pShow == sizeof proc, "function pointers of one size");
    // Copies the address between two unrelated function pointer types without a cast; the
    // assertion above guards the copy against differing sizes.
    std::memcpy(&pShow, &proc, sizeof pShow);
    return pShow ? pShow(hOwner, pszFile, uCommand, dwData) : nullptr;
}

// An id without a string gives an empty text, because the result of LoadString is not looked at.
CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

// Null and -1 (the value of INVALID_HANDLE_VALUE) both mean that no drive is held open.
BOOL IsKeptHandle(HDRIVE h) { return h != nullptr && h != reinterpret_cast<HDRIVE>(-1); }

// The list style of a view command: Icon 0, Small icons 2, List 3, Details 1.
int StyleOfCommand(UINT nID, UINT nFirst)
{
    // Indexed by the command's distance from nFirst: nFirst + 1 (small icons) gives 2, nFirst + 3
    // (details) gives 1. The four ids of a pane must therefore be consecutive and in this order.
    static const int styles[] = {0, 2, 3, 1};
    // The mask keeps the index within 0 to 3 whatever id comes in.
    return styles[(nID - nFirst) & 3];
}

// Image to disc is left out on purpose of the rules below: its source commands stay available, and
// HasTrees counts it among the modes with trees.
BOOL IsCopyMode(int nMode) { return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE; }
// The modes in which RefreshTrees is worth calling. It is spelled out rather than written as
// !IsCopyMode, so a mode value known to neither function gets no refresh.
BOOL HasTrees(int nMode) { return nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC || nMode == MODE_IMAGE_TO_DISC; }

}  // namespace

void SetHtmlHelpCaller(HtmlHelpCaller pCaller) { g_pHtmlHelp = pCaller; }

// ---------------------------------------------------------------- modes

void CMainFrame::OnModeCommand(UINT nID)
{
    // The mode commands must have consecutive ids in the order of the mode values: the command two
    // after ID_MODE_AUDIO_CD gives MODE_AUDIO_CD + 2.
    const int nMode = MODE_AUDIO_CD + (int)(nID - ID_MODE_AUDIO_CD);
    const BOOL bChanged = ChangeMode(nMode);
    // The notice comes only after a mode change that took place. Its result is not used, so the
    // new mode stays whichever button closes the box.
    if (bChanged && (nID == ID_MODE_DISC_BACKUP || nID == ID_MODE_DISC_TO_IMAGE)) ShowCopyingNotice();
}

// Returns 0 without showing anything once the user has switched the notice off.
INT_PTR CMainFrame::ShowCopyingNotice()
{
    if (!m_appOptions.bShowCopyrightDlg) return 0;
    // The dialog object is a member and lives on between showings, so the last tick has to be
    // cleared before each one.
    m_copyRightDlg.m_bDontShowAgain = 0;
    const INT_PTR result = m_copyRightDlg.DoModal();
    // The tick counts whichever button closed the box. It turns off the same option that is tested
    // at the top.
    if (m_copyRightDlg.m_bDontShowAgain) m_appOptions.bShowCopyrightDlg = 0;
    return result;
}

void CMainFrame::OnUpdateModeCommand(CCmdUI* pCmdUI)
{
    // Only the current mode's command is enabled explicitly; the others lose their check and keep
    // the enabled state they have.
    if (m_nMode == MODE_AUDIO_CD + (int)(pCmdUI->m_nID - ID_MODE_AUDIO_CD)) {
        pCmdUI->Enable(TRUE);
        pCmdUI->SetCheck(1);
    } else {
        pCmdUI->SetCheck(0);
    }
}

// ---------------------------------------------------------------- pane views

void CMainFrame::SetSourceViewStyle(int nStyle)
{
    // SetPane does not check types: the window registered under this role must be a
    // CSourceListView, or the cast yields a wrong pointer.
    CSourceListView* pList = static_cast<CSourceListView*>(GetPane(PANE_SOURCE_LIST));
    if (!pList) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    pList->SetViewStyle(nStyle);
    // Remembered only after the list was found and given the style. OnUpdateSourceViewStyle
    // compares this value with each command to place the check.
    m_nSourceListStyle = nStyle;
}

void CMainFrame::SetTargetViewStyle(int nStyle)
{
    CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
    if (!pList) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    pList->SetViewStyle(nStyle);
    m_nTargetListStyle = nStyle;
}

// The style numbers in these handlers must agree with the table in StyleOfCommand; otherwise the
// update rules would check a different command than the one just used.
void CMainFrame::OnSourceViewIcons() { SetSourceViewStyle(0); }
void CMainFrame::OnSourceViewSmallIcons() { SetSourceViewStyle(2); }
void CMainFrame::OnSourceViewList() { SetSourceViewStyle(3); }
void CMainFrame::OnSourceViewDetails() { SetSourceViewStyle(1); }
void CMainFrame::OnTargetViewIcons() { SetTargetViewStyle(0); }
void CMainFrame::OnTargetViewSmallIcons() { SetTargetViewStyle(2); }
void CMainFrame::OnTargetViewList() { SetTargetViewStyle(3); }
void CMainFrame::OnTargetViewDetails() { SetTargetViewStyle(1); }

void CMainFrame::OnUpdateSourceViewStyle(CCmdUI* pCmdUI)
{
    // The check is removed together with the command, so that a greyed item does not look like the
    // chosen view. The stored style is untouched and shows again in the next mode that allows it.
    if (IsCopyMode(m_nMode)) {
        pCmdUI->SetCheck(0);
        pCmdUI->Enable(FALSE);
        return;
    }
    // With a stored style of 3, only the command at offset 2 maps to 3 and gets the check.
    pCmdUI->SetCheck(StyleOfCommand(pCmdUI->m_nID, ID_SOURCE_VIEW_ICONS) == m_nSourceListStyle ? 1 : 0);
}

void CMainFrame::OnUpdateTargetViewStyle(CCmdUI* pCmdUI)
{
    // Stricter than the source side: the target list's view can be chosen in data disc mode alone,
    // not in audio mode either.
    if (m_nMode != MODE_DATA_DISC) {
        pCmdUI->SetCheck(0);
        pCmdUI->Enable(FALSE);
        return;
    }
    pCmdUI->SetCheck(StyleOfCommand(pCmdUI->m_nID, ID_TARGET_VIEW_ICONS) == m_nTargetListStyle ? 1 : 0);
}

void CMainFrame::OnSourceShowTree()
{
    CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
    if (!pSource) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    // Flipped only once the pane is known to exist, so the flag and the visible tree cannot drift
    // apart when the pane is missing.
    m_bSourceTreeShown = !m_bSourceTreeShown;
    pSource->ShowTree(m_bSourceTreeShown);
    // RDW_UPDATENOW paints before the call returns, so the new arrangement is on the screen at
    // once. The splitter may not have a window yet, hence the test.
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void CMainFrame::OnTargetShowTree()
{
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    if (!pTarget) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    m_bTargetTreeShown = !m_bTargetTreeShown;
    pTarget->ShowTree(m_bTargetTreeShown);
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void CMainFrame::OnUpdateSourceShowTree(CCmdUI* pCmdUI)
{
    const BOOL bOn = !IsCopyMode(m_nMode);
    pCmdUI->Enable(bOn);
    // Outside its modes the item is shown unchecked while m_bSourceTreeShown keeps its value, so
    // the user's choice is back when a suitable mode returns.
    pCmdUI->SetCheck(bOn && m_bSourceTreeShown ? 1 : 0);
}

void CMainFrame::OnUpdateTargetShowTree(CCmdUI* pCmdUI)
{
    const BOOL bOn = m_nMode == MODE_DATA_DISC;
    pCmdUI->Enable(bOn);
    pCmdUI->SetCheck(bOn && m_bTargetTreeShown ? 1 : 0);
}

void CMainFrame::OnSourceUpFolder() { GoUpFolder(SIDE_SOURCE); }
void CMainFrame::OnTargetUpFolder() { GoUpFolder(SIDE_TARGET); }

void CMainFrame::OnUpdateSourceUpFolder(CCmdUI* pCmdUI)
{
    if (IsCopyMode(m_nMode)) pCmdUI->SetCheck(0);
    pCmdUI->Enable(!IsCopyMode(m_nMode));
}

void CMainFrame::OnUpdateTargetUpFolder(CCmdUI* pCmdUI)
{
    if (m_nMode != MODE_DATA_DISC) pCmdUI->SetCheck(0);
    pCmdUI->Enable(m_nMode == MODE_DATA_DISC);
}

void CMainFrame::OnDivideCenter()
{
    CRect client;
    GetClientRect(&client);
    // A client width of 800 gives 384.8 - 8 = 376.8, rounded up to 377 for the left column.
    int cx = (int)std::ceil(client.Width() * 0.481 - 8);
    // Very narrow windows go below zero: a width of 10 gives -3, which is raised to 0 here.
    if (cx < 0) cx = 0;
    if (!m_wndSplitter.GetSafeHwnd()) return;
    // SetColumnInfo only stores the wanted width; the panes move in RecalcLayout. The splitter
    // then gets the same position for its ratio, so both describe one division.
    m_wndSplitter.SetColumnInfo(0, cx, 0);
    m_wndSplitter.RecalcLayout();
    m_wndSplitter.SetRatioFromPos(cx);
    m_wndSplitter.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

BOOL CMainFrame::OnBarToggle(UINT nID)
{
    // OnBarCheck flips the bar's visibility and returns FALSE when the frame has no bar of this
    // id; the flags and the layout are then left alone.
    if (!OnBarCheck(nID)) return FALSE;
    // The flag follows the bar itself, so that the layout never keeps rows for a hidden bar.
    CControlBar* pBar = GetControlBar(nID);
    // Read after OnBarCheck, so this is the new state; a bar that cannot be found counts as
    // hidden.
    const BOOL bShown = pBar && (pBar->GetStyle() & WS_VISIBLE) != 0;
    // Any id other than the tool bar's is taken for the status bar, so a third bar would need its
    // own branch.
    if (nID == ID_VIEW_TOOLBAR)
        m_bToolBarShown = bShown;
    else
        m_bStatusBarShown = bShown;
    CRect client;
    GetClientRect(&client);
    // Toggling a bar does not change the frame's size, so no WM_SIZE follows, and the frame's own
    // RecalcLayout leaves the placing to OnSize. It is called by hand with the present client size
    // to give the freed or taken rows to the splitter.
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
    return TRUE;
}

void CMainFrame::OnUpdateBarToggle(CCmdUI* pCmdUI) { OnUpdateControlBarMenu(pCmdUI); }

// Makes the source tree, and in data disc mode the target tree, update in place. It speaks to the
// panes directly instead of through UpdateView, so neither the closing check nor the splitter's
// repaint applies. The result is 0 in every case.
int CMainFrameCtrl::RefreshTrees()
{
    CSourceTreeView* pSource = static_cast<CSourceTreeView*>(GetPane(PANE_SOURCE_TREE));
    CTargetTreeView* pTarget = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE));
    // Both trees must be registered even when only the source one will be updated.
    if (!pSource || !pTarget) {
        Report(__LINE__);
        return 0;
    }
    tagVIEWUPDATEPARAM source;
    source.nKind = VIEWUPDATE_SOURCE_TREE;
    source.nAction = 1;
    pSource->NavigateTo(&source);
    if (m_nMode == MODE_DATA_DISC) {
        tagVIEWUPDATEPARAM target;
        target.nKind = VIEWUPDATE_TARGET_TREE;
        target.nAction = 1;
        pTarget->ApplyUpdate(&target);
    }
    return 0;
}

void CMainFrame::OnRefresh()
{
    // In modes without trees the command does nothing.
    if (HasTrees(m_nMode)) RefreshTrees();
}

// ---------------------------------------------------------------- disc

void CMainFrame::OnDiscInfo()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    // The dialog works on the document's list through a pointer, set anew for each showing; the
    // list has to outlive the dialog.
    m_discInfoDlg.m_pDriveList = pDoc->GetDriveList();
    m_discInfoDlg.DoModal();
}

void CMainFrame::OnEraseDisc()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    // Checked before the dialog opens, so the user is not asked for choices that could not be
    // carried out.
    if (!CheckPowerSource()) return;
    CEraseDiscDlg dlg(this);
    dlg.m_pDriveList = pDoc->GetDriveList();
    // Without a chosen kind of erase nothing was erased: no eject, no completion message.
    if (dlg.DoModal() != IDOK || (dlg.m_nEraseMode != 1 && dlg.m_nEraseMode != 2)) return;
    const int nDrive = dlg.m_nDrive;

    // Both flags stay set through erase, eject and pause. A return added between here and
    // SetBusy(FALSE) would leave the window in its job state.
    SetJobRunning(TRUE);
    SetBusy(TRUE);
    // Erase mode 1 is passed on as 1 and mode 2 as 0; other values were turned away above.
    const BOOL bErased = pDoc->EraseDisc(dlg.m_nEraseMode == 1 ? 1 : 0, nDrive);
    // The disc is ejected whether or not the erase succeeded. The pause of one second still
    // belongs to the job, so the flags are cleared only after it.
    EjectDisc(nDrive);
    devio::Sleep(1000);
    SetJobRunning(FALSE);
    SetBusy(FALSE);

    // Only a success is announced here; a failed erase still goes on to the refresh below.
    if (bErased) OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15279), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15279);
    pDoc->RefreshDriveMedia(nDrive);
    // Only an erase in the target drive during WRITESTATE_MERGE starts the data mode over and sets
    // the state back to idle. An erase in another drive leaves the compilation as it is.
    if (m_nMode == MODE_DATA_DISC && nDrive == pDoc->GetTargetDrive() && pDoc->GetWriteState() == WRITESTATE_MERGE) {
        SetMode(MODE_DATA_DISC);
        pDoc->LockTargetMedia(0, -1);
        pDoc->SetWriteState(WRITESTATE_IDLE);
    }
    if (HasTrees(m_nMode)) RefreshTrees();
}

void CMainFrame::OnEjectDisc()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    // The question is asked only in WRITESTATE_IMPORTED, and any answer but OK keeps the disc in
    // the drive. In other states the eject follows at once.
    if (pDoc->GetWriteState() == WRITESTATE_IMPORTED &&
        OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15155), AfxGetAppTitle(), MB_ICONQUESTION | MB_OKCANCEL, IDS_MSG_15155) != IDOK)
        return;
    EjectDisc(0);
}

void CMainFrame::OnBootableDisc()
{
    if (m_nMode != MODE_DATA_DISC) return;
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    tagDRIVEPARAM record{};
    // The record was zeroed first: if nothing is filled in, Erasable reads 0 and the code below
    // ejects instead of erasing.
    pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &record);
    const int nState = pDoc->GetWriteState();
    // In these two states the user must first agree to give up the present disc. An erasable one
    // is erased, any other ejected, and the data mode then starts over before the boot settings
    // are shown. Any answer but Yes ends the command with nothing changed.
    if (nState == WRITESTATE_MERGE || nState == WRITESTATE_IMPORTED) {
        const BOOL bErasable = record.mediaInfo.Erasable != 0;
        const UINT nAsk = bErasable ? IDS_MSG_15156 : IDS_ASK_EJECT_NOT_ERASABLE;
        if (OrvMessageBox(m_hWnd, LoadText(nAsk), AfxGetAppTitle(), MB_ICONQUESTION | MB_YESNO, nAsk) != IDYES) return;
        if (bErasable) {
            SetJobRunning(TRUE);
            SetBusy(TRUE);
            pDoc->EraseDisc(1, pDoc->GetTargetDrive());
            SetJobRunning(FALSE);
            SetBusy(FALSE);
        } else {
            pDoc->EjectDisc(0);
        }
        SetMode(MODE_DATA_DISC);
    }
    // The dialog's result is not used: the size and the target tree are brought up to date after a
    // cancel too.
    m_bootSettings.DoModal();
    UpdateCompilationSize(0);
    tagVIEWUPDATEPARAM param;
    param.nKind = VIEWUPDATE_TARGET_TREE;
    param.nAction = 1;
    UpdateView(&param);
}

void CMainFrame::OnUpdateBootableDisc(CCmdUI* pCmdUI)
{
    if (m_nMode != MODE_DATA_DISC) {
        pCmdUI->Enable(FALSE);
        pCmdUI->SetCheck(0);
        return;
    }
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        // Without a document the item keeps the state it had.
        return;
    }
    pCmdUI->Enable(TRUE);
    pCmdUI->SetCheck(pDoc->IsBootImage(0) ? 1 : 0);
}

// ---------------------------------------------------------------- recording

BOOL CMainFrame::CheckTargetDriveOpens(CKelvasDoc* pDoc)
{
    // The current control may be null or one of the three that follow; looking at it twice does no
    // harm. A drive handle already kept by any of them counts as an open drive, and no second open
    // is tried.
    CORVCtrl* ctrls[] = {pDoc->m_pCurrentCtrl, &pDoc->m_audioCtrl, &pDoc->m_dataCtrl, &pDoc->m_copyCtrl};
    for (CORVCtrl* pCtrl : ctrls)
        if (pCtrl && IsKeptHandle(pCtrl->m_hKeptDrive)) return TRUE;
    pDoc->LockTargetMedia(0, pDoc->GetTargetDrive());
    wchar_t path[] = L"\\\\.\\@:";
    // Drive numbers start at 1 for A: drive 4 turns the @ into D and the path into that drive's
    // device name. The number must lie between 1 and 26.
    path[4] = (wchar_t)(L'A' - 1 + pDoc->GetTargetDrive());
    // A trial open for reading that shares reading only, so it is refused while another program
    // holds the drive open for writing.
    HANDLE h = CreateFileWithAccess(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!h || h == INVALID_HANDLE_VALUE) {
        OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15295), AfxGetAppTitle(), MB_ICONWARNING, IDS_MSG_15295);
        return FALSE;
    }
    return devio::CloseHandle(h);
}

// Runs the checks from the drive to the text, each able to stop the command, before CWriteSequence
// does the recording. An audio CD needs two more checks than the other modes: free temporary space
// and the length of its CD-Text.
void CMainFrame::OnStartRecording()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    if (!CheckTargetDriveOpens(pDoc)) return;
    if (m_nMode == MODE_AUDIO_CD) {
        wchar_t folder[MAX_PATH + 1] = {};
        // Copies at most MAX_PATH - 1 characters and the closing zero, which leaves room in the
        // buffer for the backslash added next.
        lstrcpynW(folder, m_appOptions.strTempPath, MAX_PATH);
        ::PathAddBackslashW(folder);
        CGeneralUtil util;
        ULONGLONG freeBytes = 0;
        // A failed query does not stop the recording; only a known amount does. Exactly 0x40000000
        // bytes (1 GiB) is still too little, one byte more is enough.
        if (util.GetFreeDiskSpace(folder, &freeBytes) && freeBytes <= kMinTempBytes) {
            OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15207), AfxGetAppTitle(), MB_ICONWARNING, IDS_MSG_15207);
            return;
        }
    }
    if (!CheckPowerSource()) return;
    // 3000 characters pass without a question, 3001 bring it up. Yes stops the recording; any
    // other answer goes on without CD-Text, and the setting then stays off afterwards.
    if (m_nMode == MODE_AUDIO_CD && m_audioSettings.bCdText && pDoc->GetCdTextLength() > kMaxCdTextChars) {
        CWnd* pMain = AfxGetMainWnd();
        if (OrvMessageBox(pMain ? pMain->GetSafeHwnd() : nullptr, LoadText(IDS_ASK_CDTEXT_TOO_LONG), AfxGetAppTitle(),
                          MB_ICONQUESTION | MB_YESNO, IDS_ASK_CDTEXT_TOO_LONG) == IDYES)
            return;
        m_audioSettings.bCdText = 0;
    }
    CWriteSequence sequence;
    sequence.m_pDoc = pDoc;
    sequence.m_pMainWnd = this;
    // After a successful run the disc is ejected and the same mode is entered again. When Run
    // returns zero, disc and mode are left alone.
    if (sequence.Run(m_nMode)) {
        SetBusy(TRUE);
        EjectDisc(0);
        SetMode(m_nMode);
        SetBusy(FALSE);
    }
}

void CMainFrame::OnUpdateRecordToDisc(CCmdUI* pCmdUI)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    switch (m_nMode) {
    case MODE_AUDIO_CD: {
        if (!GetPane(PANE_TARGET_FRAME)) {
            ReportFailure(__LINE__, ERRCAT_API);
            // A missing target frame leaves the command available instead of locking the user out
            // of recording.
            pCmdUI->Enable(TRUE);
            return;
        }
        CListView* pList = dynamic_cast<CListView*>(GetPane(PANE_TARGET_LIST));
        // An empty track list disables recording. As long as the list or its window does not
        // exist, the command stays enabled, and the tests in this order keep GetListCtrl from
        // being reached too early.
        pCmdUI->Enable(!pList || !pList->GetSafeHwnd() || pList->GetListCtrl().GetItemCount() > 0);
        return;
    }
    case MODE_DATA_DISC:
        // The size ~0 counts as no compilation and disables the command, except in
        // WRITESTATE_MERGE.
        pCmdUI->Enable(pDoc->GetDataDiscSize() != ~0ull || pDoc->GetWriteState() == WRITESTATE_MERGE);
        return;
    // This mode has its own command, handled by OnCreateImageFile.
    case MODE_DISC_TO_IMAGE:
        pCmdUI->Enable(FALSE);
        return;
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC:
        pCmdUI->Enable(pDoc->m_copyCtrl.m_bSourceSupported && pDoc->m_copyCtrl.m_bReadyToStart);
        return;
    default:
        pCmdUI->Enable(TRUE);
        return;
    }
}

void CMainFrame::OnCreateImageFile()
{
    if (m_nMode == MODE_DISC_TO_IMAGE) {
        CKelvasDoc* pDoc = GetDocument();
        if (!pDoc) {
            ReportFailure(__LINE__, ERRCAT_API);
            return;
        }
        // A result of 2 leaves the panes as they are; every other result goes on to the refresh.
        // In other modes the command is nothing but that refresh.
        if (pDoc->RunCopyJob(nullptr, MODE_DISC_TO_IMAGE) == 2) return;
    }
    RefreshCopyPanes();
}

void CMainFrame::OnUpdateCreateImageFile(CCmdUI* pCmdUI)
{
    CKelvasDoc* pDoc = GetDocument();
    // The document is tested before its copy control is read, so without a document the item is
    // simply disabled.
    pCmdUI->Enable(m_nMode == MODE_DISC_TO_IMAGE && pDoc && pDoc->m_copyCtrl.m_bSourceSupported &&
                   pDoc->m_copyCtrl.m_bReadyToStart);
}

// ---------------------------------------------------------------- settings

void CMainFrame::OnRecordingSettings()
{
    // Picks the dialog that belongs to the current mode; disc to image has none and the command
    // does nothing there.
    switch (m_nMode) {
    case MODE_AUDIO_CD: OnAudioSettings(); break;
    case MODE_DATA_DISC: OnDataSettings(); break;
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC: ShowCopySettings(m_nMode); break;
    default: break;
    }
}

void CMainFrame::ShowCopySettings(int nMode) { m_copySettings.ShowModal(nMode); }
void CMainFrame::OnDiscBackupSettings() { ShowCopySettings(MODE_DISC_BACKUP); }
void CMainFrame::OnImageToDiscSettings() { ShowCopySettings(MODE_IMAGE_TO_DISC); }

void CMainFrame::OnAudioSettings()
{
    CKelvasDoc* pDoc = GetDocument();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
    if (!pDoc || !pTarget || !pList) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    CAudioWriteSetDlg& set = m_audioSettings;
    // Taken before the dialog is shown, because the dialog changes these same members and the old
    // width is needed below, to choose the question and to undo the change.
    const int nBefore = !set.bCdText ? CDTEXT_OFF : set.b2ByteCdText ? CDTEXT_DOUBLE_BYTE : CDTEXT_SINGLE_BYTE;
    CList<tagDRIVEPARAM>* pList0 = pDoc->GetDriveList();
    // An empty drive list is passed as null. After a cancel nothing is applied.
    if (set.ShowModal(pList0->IsEmpty() ? nullptr : pList0) != IDOK) return;
    const BOOL bAudio = m_nMode == MODE_AUDIO_CD;
    // The dialog can be confirmed in other modes too; the document's target drive follows it only
    // in audio mode.
    if (bAudio && set.nTargetDrive != pDoc->GetTargetDrive()) {
        pDoc->SetTargetDrive(set.nTargetDrive);
        UpdateTargetMediaInfo();
        pTarget->GetWriteColumn().FillSizeList();
        UpdateHeaderState(-1);
    }
    int nAfter = CDTEXT_OFF;
    if (set.bCdText) {
        if (!bAudio) return;
        pTarget->GetHeaderBar().EnableFields(TRUE);
        nAfter = set.b2ByteCdText ? CDTEXT_DOUBLE_BYTE : CDTEXT_SINGLE_BYTE;
    }
    if (!bAudio) return;
    // Turning CD-Text on from off needs no question. The other changes affect texts already in the
    // list, so each is confirmed first, and a refusal puts the old setting back.
    if (nAfter != nBefore && nBefore != CDTEXT_OFF) {
        if (nAfter == CDTEXT_DOUBLE_BYTE) {
            if (OrvMessageBox(m_hWnd, LoadText(IDS_ASK_CDTEXT_TO_2BYTE), AfxGetAppTitle(), MB_YESNO | MB_ICONQUESTION,
                              IDS_ASK_CDTEXT_TO_2BYTE) == IDYES)
                pList->ConvertCdTextWidth(2);
            else
                set.b2ByteCdText = 0;
        } else if (nAfter == CDTEXT_SINGLE_BYTE) {
            // From double-byte to single-byte: Yes converts the list with 0, as when CD-Text is
            // turned off, while No returns to double-byte.
            if (OrvMessageBox(m_hWnd, LoadText(IDS_ASK_CDTEXT_DELETE_1BYTE), AfxGetAppTitle(),
                              MB_YESNO | MB_ICONINFORMATION, IDS_ASK_CDTEXT_DELETE_1BYTE) == IDYES)
                pList->ConvertCdTextWidth(0);
            else
                set.b2ByteCdText = 1;
        } else {
            if (OrvMessageBox(m_hWnd, LoadText(IDS_ASK_CDTEXT_OFF), AfxGetAppTitle(), MB_YESNO | MB_ICONQUESTION,
                              IDS_ASK_CDTEXT_OFF) == IDYES) {
                // The header fields are disabled only after the user agrees; until then they are
                // still enabled from before.
                pList->ConvertCdTextWidth(0);
                pTarget->GetHeaderBar().EnableFields(FALSE);
            } else {
                // Both flags are restored: a former double-byte setting becomes 1 and 1, a former
                // single-byte one 1 and 0.
                set.bCdText = 1;
                set.b2ByteCdText = nBefore == CDTEXT_DOUBLE_BYTE ? 1 : 0;
            }
        }
    }
    tagVIEWUPDATEPARAM param;
    param.nKind = VIEWUPDATE_SOURCE_TREE;
    param.nAction = 1;
    UpdateView(&param);
}

void CMainFrame::OnDataSettings()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportFailure(__LINE__, ERRCAT_API);
        return;
    }
    CList<tagDRIVEPARAM>* pList = pDoc->GetDriveList();
    if (m_dataSettings.ShowModal(pList->IsEmpty() ? nullptr : pList) != IDOK || m_nMode != MODE_DATA_DISC) return;
    // Done even when the drive stays the same, since other choices in the dialog were confirmed as
    // well.
    UpdateCompilationSize(0);
    const int nDrive = m_dataSettings.nTargetDrive;
    if (nDrive == pDoc->GetTargetDrive()) return;
    // Without a data root there is nothing to lose, so the drive changes without a question.
    if (pDoc->GetDataRoot() && AskYesNo(IDS_ASK_CHANGE_TARGET_DRIVE) != IDYES) return;
    // The drive is set before the mode is entered again, so the restart already works with the new
    // one.
    pDoc->SetTargetDrive(nDrive);
    SetMode(MODE_DATA_DISC);
    UpdateHeaderState(-1);
}

void CMainFrame::OnAppOption()
{
    // Saved first because the dialog edits the member itself; the trees are reloaded only if this
    // option really changed.
    const int bHidden = m_appOptions.bHideHiddenFiles;
    m_appOptions.DoModal();
    if (m_appOptions.bHideHiddenFiles != bHidden && HasTrees(m_nMode)) RefreshTrees();
    if (m_appOptions.m_bInitialize) {
        m_audioSettings.m_bWmpSetRefused = 0;
        m_audioSettings.m_bWmpNotRefused = 0;
    }
}

void CMainFrame::OnAppHelp()
{
    CWinApp* pApp = AfxGetApp();
    (g_pHtmlHelp ? g_pHtmlHelp : &CallHtmlHelp)(nullptr, pApp ? pApp->m_pszHelpFilePath : nullptr, kHelpDisplayToc, 0);
}

// ---------------------------------------------------------------- project file

void CMainFrame::OnSaveDataProject()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) return;
    CString name;
    name.Format(L"KVP_FILE.%s", L"kvp");
    CFileDialog dlg(FALSE, L"kvp", name, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, LoadText(IDS_FILTER_PROJECT), this);
    if (dlg.DoModal() != IDOK) return;
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    // Sizes 0 and ~0 mean there is nothing to save, so no file is written even though a name was
    // chosen. OnUpdateSaveDataProject disables the item for the same two values.
    if (!pColumn || pColumn->m_ullCompilationBytes == 0 || pColumn->m_ullCompilationBytes == ~0ull) return;
    pDoc->SaveProject(dlg.GetPathName());
}

void CMainFrame::OnUpdateSaveDataProject(CCmdUI* pCmdUI)
{
    if (m_nMode != MODE_DATA_DISC) {
        pCmdUI->Enable(FALSE);
        return;
    }
    CKelvasDoc* pDoc = GetDocument();
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    if (!pDoc || !pColumn) return;
    const ULONGLONG bytes = pColumn->m_ullCompilationBytes;
    const int nState = pDoc->GetWriteState();
    pCmdUI->Enable(bytes != 0 && bytes != ~0ull && nState != WRITESTATE_MERGE && nState != WRITESTATE_IMPORTED);
}

void CMainFrame::OnOpenDataProject()
{
    if (m_nMode == MODE_DATA_DISC) OpenProject(CString(), 0);
}

void CMainFrame::OnUpdateOpenDataProject(CCmdUI* pCmdUI)
{
    if (m_nMode != MODE_DATA_DISC) pCmdUI->Enable(FALSE);
}
