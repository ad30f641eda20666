/*
 * Holds the state behind the main window: the current mode, the panes by role, the settings
 * dialogs and the drag list. The constructor prepares the driver and reads the stored mode;
 * Destroy writes the mode back and closes the thread handles. Panes become reachable only after
 * SetPane has registered them. UpdateView is the central path for changes: it picks a pane by the
 * request's kind, hands the request over and repaints the splitter. Lookups of panes and of the
 * document can give null, and their users here then return without acting.
 */
#include "frame/main_frame_ctrl.h"

#include "jobs/write_ctrl_wnd.h"
#include "panes/info_scrl_views.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "shell/registry_ctrl.h"

namespace {

// Falls back to the default engine when there is no application object or it is of another class,
// so this code also works outside the full program.
CStartupEngine& Engine()
{
    CKelvasApp* app = dynamic_cast<CKelvasApp*>(AfxGetApp());
    return app ? app->GetStartupEngine() : DefaultStartupEngine();
}

CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

}  // namespace

// Forgets the pointers without destroying the windows: the table does not own them.
CPaneTable& CPaneTable::Clear()
{
    for (CWnd*& p : m_apWnd) p = nullptr;
    return *this;
}

// A second window for the same role replaces the first. Null is refused, so a role can be emptied
// only through Clear. As nRole is unsigned, a negative number arrives as a large one and is
// refused as well.
BOOL CPaneTable::SetPane(UINT nRole, CWnd* pWnd)
{
    if (!pWnd || nRole >= PANE_ROLE_COUNT) return FALSE;
    m_apWnd[nRole] = pWnd;
    return TRUE;
}

// A role out of range looks the same as one not registered; callers need only one test.
CWnd* CPaneTable::GetPane(UINT nRole) const
{
    return nRole < PANE_ROLE_COUNT ? m_apWnd[nRole] : nullptr;
}

CMainFrameCtrl::CMainFrameCtrl()
    : m_pFrame(nullptr),
      m_hShutdownBoxThread(nullptr),
      m_hPowerBoxThread(nullptr),
      m_nFocusView(FOCUS_NONE),
      m_nMode(0),
      m_bBusy(FALSE),
      m_bErasing(FALSE),
      m_nSplitterLayout(0),
      m_nSourceListStyle(0),
      m_nTargetListStyle(0),
      m_dragList(10),
      m_nArrivalDelayTimer(0),
      m_nArrivalRefreshTimer(0),
      m_nResumeTimer(IDT_RESUME_DELAY),
      m_nStartupTimer(0),
      m_bMediaEvent(FALSE),
      m_nEventDrive(0),
      m_bClosing(FALSE),
      m_nStartupStage(0)
{
    m_paneTable.Clear();
    // The filter driver must be in place before any drive is used; its answer changes nothing.
    Engine().InitializeDriver();
    // Replaces the 0 set above by a real mode.
    LoadCurrentMode();
}

void CMainFrameCtrl::Destroy()
{
    // The hook is shared between processes: only the one that installed it takes it away.
    CKelvasApp* app = dynamic_cast<CKelvasApp*>(AfxGetApp());
    if (app && app->OwnsAutoRunHook()) Engine().UnhookAutoRun();
    SaveCurrentMode();
    // The box threads end by themselves once their boxes close.
    if (m_hShutdownBoxThread && m_hShutdownBoxThread != INVALID_HANDLE_VALUE) ::CloseHandle(m_hShutdownBoxThread);
    if (m_hPowerBoxThread && m_hPowerBoxThread != INVALID_HANDLE_VALUE) ::CloseHandle(m_hPowerBoxThread);
    m_strCommandPrefix.Empty();
    m_dragList.RemoveAll();
}

// Reads the last error itself, so it must be called before anything else that could overwrite that
// value.
void CMainFrameCtrl::Report(int nLine)
{
    CErrorObject(ERRSRC_MAIN_FRAME_CTRL, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Looks only at the first document of the first template. Returns null when a step finds nothing
// or the document is of another class.
CKelvasDoc* CMainFrameCtrl::GetDocument()
{
    CWinApp* app = AfxGetApp();
    if (!app) return nullptr;
    POSITION pos = app->GetFirstDocTemplatePosition();
    CDocTemplate* tmpl = pos ? app->GetNextDocTemplate(pos) : nullptr;
    if (!tmpl) return nullptr;
    POSITION docPos = tmpl->GetFirstDocPosition();
    CDocument* doc = docPos ? tmpl->GetNextDoc(docPos) : nullptr;
    return DYNAMIC_DOWNCAST(CKelvasDoc, doc);
}

CWnd* CMainFrameCtrl::GetSettingsDlg(int nIndex)
{
    switch (nIndex) {
    case 0: return &m_audioSettings;
    case 1: return &m_dataSettings;
    case 2: return &m_copySettings;
    case 3: return &m_bootSettings;
    case 4: return &m_appOptions;
    case 5: return &m_discInfoDlg;
    case 6: return &m_dataSettings;
    default: return nullptr;
    }
}

// Disc backup and image to disc share one dialog; modes without one give null.
CDialog* CMainFrameCtrl::GetWriteSetDlg(int nMode)
{
    switch (nMode) {
    case MODE_AUDIO_CD: return &m_audioSettings;
    case MODE_DATA_DISC: return &m_dataSettings;
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC: return &m_copySettings;
    default: return nullptr;
    }
}

// The width flag counts only while CD-Text is on; it may still be set from earlier when it is off.
int CMainFrameCtrl::GetCdTextMode() const
{
    if (!m_audioSettings.bCdText) return CDTEXT_OFF;
    return m_audioSettings.b2ByteCdText ? CDTEXT_DOUBLE_BYTE : CDTEXT_SINGLE_BYTE;
}

void CMainFrameCtrl::SetCdTextMode(int nMode)
{
    if (nMode == CDTEXT_OFF) {
        // The width flag and the texts in the list stay as they are; only the switch goes off.
        m_audioSettings.bCdText = 0;
        return;
    }
    m_audioSettings.bCdText = 1;
    m_audioSettings.b2ByteCdText = nMode == CDTEXT_DOUBLE_BYTE ? 2 : 0;
    // The target list lies in the target frame's own splitter, row 0, column 1.
    if (!m_wndSplitter.GetSafeHwnd()) return;
    // The flags are stored by now, so if any step below finds no window, only the conversion of
    // the list is left out.
    CWnd* pTargetFrame = m_wndSplitter.GetPane(0, 1);
    if (!pTargetFrame) return;
    // FromHandlePermanent gives null for a window without a lasting MFC object, where FromHandle
    // would make a temporary CWnd that the cast could never recognise.
    CSplitterWnd* pOwn = dynamic_cast<CSplitterWnd*>(CWnd::FromHandlePermanent(::GetDlgItem(pTargetFrame->m_hWnd, AFX_IDW_PANE_FIRST)));
    if (!pOwn) return;
    // The list sits beside the tree, in the frame's splitter or in the one of its upper row.
    CTargetListView* pView = dynamic_cast<CTargetListView*>(pOwn->GetPane(0, 1));
    if (!pView) {
        CSplitterWnd* pUpper = dynamic_cast<CSplitterWnd*>(pOwn->GetPane(0, 0));
        if (pUpper) pView = dynamic_cast<CTargetListView*>(pUpper->GetPane(0, 1));
    }
    if (pView) pView->ConvertCdTextWidth(nMode);
}

int CMainFrameCtrl::RefreshMediaSizeList()
{
    CWnd* pFrame = m_paneTable.GetPane(PANE_TARGET_FRAME);
    // No frame means the panes are not built yet, which is no error. A frame without its write
    // column is one, and is reported below.
    if (!pFrame) return 0;
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(m_paneTable.GetPane(PANE_WRITE_CTRL));
    if (!pColumn) {
        Report(__LINE__);
        return 0;
    }
    return pColumn->FillSizeList();
}

int CMainFrameCtrl::BrowseImageFile(int nFlag)
{
    CTargetListView* pList = static_cast<CTargetListView*>(m_paneTable.GetPane(PANE_TARGET_LIST));
    return pList ? pList->BrowseImageFile(nFlag) : 0;
}

int CMainFrameCtrl::AskYesNo(UINT nIDString)
{
    // Before the frame is set the box is shown without an owner.
    HWND hOwner = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
    return OrvMessageBox(hOwner, LoadText(nIDString), LoadText(AFX_IDS_APP_TITLE), MB_ICONQUESTION | MB_YESNO, nIDString);
}

BOOL CMainFrameCtrl::ClearDragDropList()
{
    // FALSE tells the caller that there was nothing to remove.
    if (m_dragList.IsEmpty()) return FALSE;
    m_dragList.RemoveAll();
    return TRUE;
}

// Takes only entries that suit the current mode: a data disc needs a real node handle, an audio CD
// a track from 1 to 99, the most a CD can have. Track 0 or 100 is refused, and in the other modes
// everything is.
BOOL CMainFrameCtrl::AddDragDropParam(tagDRAGDROPPARAM param)
{
    bool suits = false;
    if (m_nMode == MODE_DATA_DISC)
        suits = param.hNode != nullptr && param.hNode != INVALID_HANDLE_VALUE;
    else if (m_nMode == MODE_AUDIO_CD)
        suits = param.nTrack >= 1 && param.nTrack <= 99;
    if (!suits) return FALSE;
    m_dragList.AddTail(param);
    return TRUE;
}

void CMainFrameCtrl::LoadCurrentMode()
{
    CRegistryCtrl reg;
    DWORD value = 0;
    // A value outside the modes counts as missing: mode 0 would refuse every later mode change
    // and be stored back, so no mode could ever be entered again.
    if (reg.QueryDWORDValue(HKEY_CURRENT_USER, LoadText(IDS_REG_SETTINGS_KEY), LoadText(IDS_REG_CURRENTWRITEMODE), &value) ==
            ERROR_SUCCESS &&
        value >= MODE_AUDIO_CD && value <= MODE_IMAGE_TO_DISC)
        m_nMode = (int)value;
    else
        m_nMode = MODE_AUDIO_CD;
}

void CMainFrameCtrl::SaveCurrentMode()
{
    CRegistryCtrl reg;
    reg.SetDWORDValue(HKEY_CURRENT_USER, LoadText(IDS_REG_SETTINGS_KEY), LoadText(IDS_REG_CURRENTWRITEMODE), (DWORD)m_nMode);
}

int CMainFrameCtrl::UpdateView(tagVIEWUPDATEPARAM* pParam)
{
    // Tested before any pane is looked up, so requests that arrive while the window closes are
    // dropped. The result is 0 on every path and says nothing about success.
    if (m_bClosing) return 0;
    if (!pParam) {
        Report(__LINE__);
        return 0;
    }
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) return 0;
    CWnd* pPane = nullptr;
    switch (pParam->nKind) {
    case VIEWUPDATE_SOURCE_TREE:
        if (!(pPane = GetPane(PANE_SOURCE_TREE))) return 0;
        static_cast<CSourceTreeView*>(pPane)->NavigateTo(pParam);
        break;
    case VIEWUPDATE_SOURCE_LIST: {
        CSourceFrameWnd* pFrame = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
        if (!pFrame) return 0;
        // The frame learns the folder before the list moves to it.
        if (m_nMode == MODE_AUDIO_CD || m_nMode == MODE_DATA_DISC || m_nMode == MODE_IMAGE_TO_DISC)
            pFrame->SetCurrentFolder(pParam->pidl);
        if (!(pPane = GetPane(PANE_SOURCE_LIST))) return 0;
        static_cast<CSourceListView*>(pPane)->NavigateTo(pParam);
        // In image to disc mode a request with action 0 drops the chosen image, so the path is
        // emptied and the target information is brought up to date.
        if (m_nMode == MODE_IMAGE_TO_DISC && pParam->nAction == 0) {
            pDoc->SetImagePath(L"");
            pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
        }
        break;
    }
    case VIEWUPDATE_TARGET_TREE:
        if (!(pPane = GetPane(PANE_TARGET_TREE))) return 0;
        static_cast<CTargetTreeView*>(pPane)->ApplyUpdate(pParam);
        break;
    case VIEWUPDATE_TARGET_LIST:
        if (!(pPane = GetPane(PANE_TARGET_LIST))) return 0;
        static_cast<CTargetListView*>(pPane)->ShowDataFolder(pParam);
        break;
    case VIEWUPDATE_SOURCE_INFO:
        if (!(pPane = GetPane(PANE_SOURCE_INFO))) return 0;
        static_cast<CSourceInfoScrlView*>(pPane)->UpdateInfo(m_nMode);
        break;
    case VIEWUPDATE_TARGET_INFO: {
        if (!(pPane = GetPane(PANE_TARGET_INFO))) return 0;
        // In disc to image mode this result also decides whether the image button can be used.
        int nResult = static_cast<CTargetInfoScrlView*>(pPane)->UpdateInfo(m_nMode);
        if (m_nMode == MODE_DISC_TO_IMAGE) {
            CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
            if (!pList) return 0;
            pList->ShowImagePath();
            pList->EnableImageButton(nResult);
        }
        break;
    }
    case VIEWUPDATE_SOURCE_MODE:
        if (!(pPane = GetPane(PANE_SOURCE_FRAME))) return 0;
        static_cast<CSourceFrameWnd*>(pPane)->UpdateHeaderBar(m_nMode);
        break;
    case VIEWUPDATE_TARGET_MODE:
        if (!(pPane = GetPane(PANE_TARGET_FRAME))) return 0;
        static_cast<CTargetFrameWnd*>(pPane)->UpdateHeaderBar(m_nMode);
        break;
    default:
        break;
    }
    // Reached only when the needed panes were found, or for an unknown kind; the early returns
    // above skip the repaint.
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    return 0;
}
