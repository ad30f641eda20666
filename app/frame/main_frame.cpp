/*
 * Runs the main window: builds the bars and the two-pane splitter, lays them out, paints the frame
 * round them and routes messages. OnCreate reaches OnCreateClient through the base class, so the
 * panes exist before the bars. A message enters WindowProc, which counts nesting and may hold back
 * a close; HandleMessage then answers it or passes it to the base class and the message map. The
 * first paint starts the timer for the start-up command, and a command handed over by DDE makes a
 * pending start-up command run first.
 */
#include "frame/main_frame.h"

#include "controllers/orv_ctrl.h"
#include "panes/source_frame_wnd.h"
#include "panes/target_frame_wnd.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "shell/query_cancel_autoplay.h"
#include "shell/window_block.h"
#include "shell/window_messages.h"

#include <cmath>

namespace {

// Stays open for the life of the process, so that a second start finds the window.
HANDLE g_hMainWindowBlock = nullptr;

const DWORD kToolBarStyle = 0x50802834;    // child, visible, border, top, bottom border, tips, fly-by, dynamic
const DWORD kStatusBarStyle = 0x50008200;  // child, visible, bottom, top border
const DWORD kSplitterStyle = WS_CHILD | WS_VISIBLE | WS_BORDER;
const int kComboWidth = 200;
const int kMinTrackWidth = 880;
const int kMinTrackHeight = 610;

// The sunken border round the splitter: x, y, width, height, each as a + b*T + c*S + d*W + e*H
// with T the tool bar's rows, S the status bar's, W and H the client size.
struct BorderTerm {
    int a, t, s, w, h;
    // With T 30, S 20 and H 600 the term {-27, -1, -1, 0, 1} gives -27 - 30 - 20 + 600 = 523.
    int Eval(int T, int S, int W, int H) const { return a + t * T + s * S + w * W + h * H; }
};
struct BorderRect {
    BorderTerm x, y, cx, cy;
    COLORREF colour;
};
// The 0xCCCCCC strips touch the splitter that OnSize places at x 8 and y T + 26: the left one
// covers x 6 to 8, the top one y T + 24 to T + 26. A change to the numbers here needs the matching
// change there. Order counts, because later strips cover the ends of earlier ones. The last entry
// repeats the first, since the left 0xE8E5E6 strip just before it starts at y T + 19 and paints
// over the first four pixels of that top line.
const BorderRect kBorder[] = {
    {{0, 0, 0, 0, 0}, {19, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, 0x907A7A},
    {{6, 0, 0, 0, 0}, {24, 1, 0, 0, 0}, {-12, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0xCCCCCC},
    {{-8, 0, 0, 1, 0}, {24, 1, 0, 0, 0}, {2, 0, 0, 0, 0}, {-27, -1, -1, 0, 1}, 0xCCCCCC},
    {{6, 0, 0, 0, 0}, {-6, 0, -1, 0, 1}, {-12, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0xCCCCCC},
    {{6, 0, 0, 0, 0}, {23, 1, 0, 0, 0}, {2, 0, 0, 0, 0}, {-27, -1, -1, 0, 1}, 0xCCCCCC},
    {{4, 0, 0, 0, 0}, {22, 1, 0, 0, 0}, {-10, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0x676767},
    {{-6, 0, 0, 1, 0}, {22, 1, 0, 0, 0}, {2, 0, 0, 0, 0}, {-23, -1, -1, 0, 1}, 0x676767},
    {{4, 0, 0, 0, 0}, {-4, 0, -1, 0, 1}, {-10, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0x676767},
    {{4, 0, 0, 0, 0}, {21, 1, 0, 0, 0}, {2, 0, 0, 0, 0}, {-25, -1, -1, 0, 1}, 0x676767},
    {{0, 0, 0, 0, 0}, {20, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0xE8E5E6},
    {{-4, 0, 0, 1, 0}, {20, 1, 0, 0, 0}, {4, 0, 0, 0, 0}, {-19, -1, -1, 0, 1}, 0xE8E5E6},
    {{0, 0, 0, 0, 0}, {-2, 0, -1, 0, 1}, {0, 0, 0, 1, 0}, {2, 0, 0, 0, 0}, 0xE8E5E6},
    {{0, 0, 0, 0, 0}, {19, 1, 0, 0, 0}, {4, 0, 0, 0, 0}, {-19, -1, -1, 0, 1}, 0xE8E5E6},
    {{0, 0, 0, 0, 0}, {19, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, 0x907A7A},
};
static_assert(sizeof kBorder / sizeof kBorder[0] == 14, "fourteen border rectangles");

}  // namespace

CRuntimeClass* KelvasFrameClass() { return RUNTIME_CLASS(CMainFrame); }

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_GETMINMAXINFO()
    ON_WM_SETFOCUS()
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_ENTERSIZEMOVE, &CMainFrame::OnSizeMove)
    ON_MESSAGE(WM_EXITSIZEMOVE, &CMainFrame::OnSizeMove)
    ON_COMMAND_RANGE(ID_MODE_AUDIO_CD, ID_MODE_IMAGE_TO_DISC, &CMainFrame::OnModeCommand)
    ON_UPDATE_COMMAND_UI_RANGE(ID_MODE_AUDIO_CD, ID_MODE_IMAGE_TO_DISC, &CMainFrame::OnUpdateModeCommand)
    ON_COMMAND(ID_SOURCE_VIEW_ICONS, &CMainFrame::OnSourceViewIcons)
    ON_COMMAND(ID_SOURCE_VIEW_SMALLICONS, &CMainFrame::OnSourceViewSmallIcons)
    ON_COMMAND(ID_SOURCE_VIEW_LIST, &CMainFrame::OnSourceViewList)
    ON_COMMAND(ID_SOURCE_VIEW_DETAILS, &CMainFrame::OnSourceViewDetails)
    ON_UPDATE_COMMAND_UI_RANGE(ID_SOURCE_VIEW_ICONS, ID_SOURCE_VIEW_DETAILS, &CMainFrame::OnUpdateSourceViewStyle)
    ON_COMMAND(ID_SOURCE_SHOW_TREE, &CMainFrame::OnSourceShowTree)
    ON_UPDATE_COMMAND_UI(ID_SOURCE_SHOW_TREE, &CMainFrame::OnUpdateSourceShowTree)
    ON_COMMAND(ID_TARGET_VIEW_ICONS, &CMainFrame::OnTargetViewIcons)
    ON_COMMAND(ID_TARGET_VIEW_SMALLICONS, &CMainFrame::OnTargetViewSmallIcons)
    ON_COMMAND(ID_TARGET_VIEW_LIST, &CMainFrame::OnTargetViewList)
    ON_COMMAND(ID_TARGET_VIEW_DETAILS, &CMainFrame::OnTargetViewDetails)
    ON_UPDATE_COMMAND_UI_RANGE(ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_DETAILS, &CMainFrame::OnUpdateTargetViewStyle)
    ON_COMMAND(ID_TARGET_SHOW_TREE, &CMainFrame::OnTargetShowTree)
    ON_UPDATE_COMMAND_UI(ID_TARGET_SHOW_TREE, &CMainFrame::OnUpdateTargetShowTree)
    ON_COMMAND(ID_SOURCE_UP_FOLDER, &CMainFrame::OnSourceUpFolder)
    ON_UPDATE_COMMAND_UI(ID_SOURCE_UP_FOLDER, &CMainFrame::OnUpdateSourceUpFolder)
    ON_COMMAND(ID_TARGET_UP_FOLDER, &CMainFrame::OnTargetUpFolder)
    ON_UPDATE_COMMAND_UI(ID_TARGET_UP_FOLDER, &CMainFrame::OnUpdateTargetUpFolder)
    ON_COMMAND(ID_DISC_INFO, &CMainFrame::OnDiscInfo)
    ON_COMMAND(ID_ERASE_DISC, &CMainFrame::OnEraseDisc)
    ON_COMMAND(ID_EJECT_DISC, &CMainFrame::OnEjectDisc)
    ON_COMMAND(ID_RECORD_TO_DISC, &CMainFrame::OnStartRecording)
    ON_UPDATE_COMMAND_UI(ID_RECORD_TO_DISC, &CMainFrame::OnUpdateRecordToDisc)
    ON_COMMAND(ID_BOOTABLE_DISC, &CMainFrame::OnBootableDisc)
    ON_UPDATE_COMMAND_UI(ID_BOOTABLE_DISC, &CMainFrame::OnUpdateBootableDisc)
    ON_COMMAND(ID_RECORDING_SETTINGS, &CMainFrame::OnRecordingSettings)
    ON_COMMAND(ID_APP_OPTION, &CMainFrame::OnAppOption)
    ON_COMMAND(ID_APP_HELP, &CMainFrame::OnAppHelp)
    ON_COMMAND(ID_SETTINGS_AUDIO_CD, &CMainFrame::OnAudioSettings)
    ON_COMMAND(ID_SETTINGS_DATA_DISC, &CMainFrame::OnDataSettings)
    ON_COMMAND(ID_SETTINGS_DISC_BACKUP, &CMainFrame::OnDiscBackupSettings)
    ON_COMMAND(ID_SETTINGS_IMAGE_TO_DISC, &CMainFrame::OnImageToDiscSettings)
    ON_COMMAND(ID_CREATE_IMAGE_FILE, &CMainFrame::OnCreateImageFile)
    ON_UPDATE_COMMAND_UI(ID_CREATE_IMAGE_FILE, &CMainFrame::OnUpdateCreateImageFile)
    ON_COMMAND(ID_DIVIDE_CENTER, &CMainFrame::OnDivideCenter)
    ON_COMMAND_EX(ID_VIEW_TOOLBAR, &CMainFrame::OnBarToggle)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, &CMainFrame::OnUpdateBarToggle)
    ON_COMMAND_EX(ID_VIEW_STATUS_BAR, &CMainFrame::OnBarToggle)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, &CMainFrame::OnUpdateBarToggle)
    ON_COMMAND(ID_REFRESH, &CMainFrame::OnRefresh)
    ON_COMMAND(ID_SAVE_DATA_PROJECT, &CMainFrame::OnSaveDataProject)
    ON_UPDATE_COMMAND_UI(ID_SAVE_DATA_PROJECT, &CMainFrame::OnUpdateSaveDataProject)
    ON_COMMAND(ID_OPEN_DATA_PROJECT, &CMainFrame::OnOpenDataProject)
    ON_UPDATE_COMMAND_UI(ID_OPEN_DATA_PROJECT, &CMainFrame::OnUpdateOpenDataProject)
END_MESSAGE_MAP()

CMainFrame::CMainFrame()
{
    m_bSourceTreeShown = m_bTargetTreeShown = FALSE;
    m_bSavedSourceTree = m_bSavedTargetTree = FALSE;
    FillDdeNameBlock(&m_ddeNames);
    SetFrame(this);
    // Nothing calls into it; a failure changes nothing.
    m_hMediaRuntime = ::LoadLibraryW(L"wmvcore.dll");
}

CMainFrame::~CMainFrame()
{
    if (m_hMediaRuntime) ::FreeLibrary(m_hMediaRuntime);
    m_hMediaRuntime = nullptr;
}

// The thread's last error is read when this is called, so an API call made between the failure and
// the report can replace it.
void CMainFrame::ReportFailure(int nLine, int nCategory)
{
    CErrorObject(ERRSRC_MAIN_FRAME, nLine, nCategory, CString(), ::GetLastError(), nullptr);
}

// Ignores the framework's flag for adding the document name, so the title is the application title
// alone.
void CMainFrame::OnUpdateFrameTitle(BOOL)
{
    SetWindowText(AfxGetAppTitle());
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs)
{
    return CFrameWnd::PreCreateWindow(cs) ? TRUE : FALSE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs)
{
    // The base class calls OnCreateClient and lays out the frame in here, while neither bar exists
    // yet. The IsWindow tests in OnSize cover that first pass.
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, kToolBarStyle, CRect(0, 0, 0, 0), AFX_IDW_TOOLBAR) ||
        !m_wndToolBar.LoadToolBar(IDR_MAIN_TOOLBAR)) {
        ReportFailure(__LINE__, ERRCAT_API);
        return -1;
    }
    // For a separator the framework takes the last argument as a width in pixels, so button 0
    // becomes a 200 pixel gap carrying the combo's ID.
    m_wndToolBar.SetButtonInfo(0, ID_MODE_COMBO, TBBS_SEPARATOR, kComboWidth);
    m_wndToolBar.CreateControls();

    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_SCRL};
    if (!m_wndStatusBar.Create(this, kStatusBarStyle, AFX_IDW_STATUS_BAR) ||
        !m_wndStatusBar.SetIndicators(indicators, sizeof indicators / sizeof indicators[0])) {
        ReportFailure(__LINE__, ERRCAT_API);
        return -1;
    }

    // A second start reads the handle from here; without it the start only fails to hand over.
    if (!PublishWindowHandle(kMainWindowBlockName, m_hWnd, &g_hMainWindowBlock)) ReportFailure(__LINE__, ERRCAT_API);

    tagDDENAMEBLOCK names = m_ddeNames;
    // Started last, when the panes and both bars exist, because a hand-over can arrive from then
    // on.
    m_ddeServer.Start(names, m_hWnd);
    return 0;
}

BOOL CMainFrame::OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext)
{
    CMySplitterWnd& splitter = GetSplitter();
    // Each step runs only if the one before it succeeded, so bTarget alone tells whether the
    // splitter and both panes were created.
    const BOOL bSplitter = splitter.CreateStatic(this, 1, 2, kSplitterStyle, AFX_IDW_PANE_FIRST);
    const BOOL bSource = bSplitter && splitter.CreateView(0, 0, RUNTIME_CLASS(CSourceFrameWnd), CSize(0, 0), pContext);
    const BOOL bTarget = bSource && splitter.CreateView(0, 1, RUNTIME_CLASS(CTargetFrameWnd), CSize(0, 0), pContext);
    if (!bTarget || !::IsWindow(splitter.m_hWnd)) {
        ReportFailure(__LINE__, splitter.m_hWnd == INVALID_HANDLE_VALUE ? ERRCAT_BAD_HANDLE : ERRCAT_API);
        return FALSE;
    }
    CRect client;
    GetClientRect(&client);
    // A first width only: a client 1000 wide gives 1000 / 2 - 30 = 470. OnSize later replaces it
    // with one taken from the splitter's ratio.
    splitter.SetColumnInfo(0, client.Width() / 2 - 30, 50);
    splitter.SetColumnInfo(1, 300, 0);
    splitter.m_bReady = 1;
    // OnSize leaves the splitter alone until this flag is set, so it waits until both panes exist.
    splitter.m_bFrameLayout = 1;
    return CFrameWnd::OnCreateClient(lpcs, pContext);
}

// Takes the place of the framework's own arrangement of bars and client area, so OnSize is the one
// place that computes the layout.
void CMainFrame::RecalcLayout(BOOL)
{
    if (!m_hWnd) return;
    CRect client;
    GetClientRect(&client);
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
}

// The base handler must not be called from here: it calls RecalcLayout, which would come back to
// this method without end.
void CMainFrame::OnSize(UINT, int cx, int cy)
{
    const int T = ToolBarRows();
    const int S = StatusBarRows();
    CMySplitterWnd& splitter = GetSplitter();
    const BOOL bSplitter = splitter.m_bFrameLayout && ::IsWindow(splitter.m_hWnd);
    if (bSplitter) {
        // The 16 pixels are the border, 8 on each side. With cx 1000 and the ratio 0.481, column 0
        // gets ceil(0.481 * 984) = 474. SetColumnInfo only stores the width, so it comes before
        // MoveWindow, whose resize can then use the new value.
        if (cx > 16) splitter.SetColumnInfo(0, (int)std::ceil(splitter.GetRatio() * (cx - 16)), 0);
        // A window too small for the border gets an empty splitter, not a negative one.
        splitter.MoveWindow(8, T + 26, cx - 16 > 0 ? cx - 16 : 0, cy - S - T - 32 > 0 ? cy - S - T - 32 : 0, TRUE);
    }
    if (::IsWindow(m_wndToolBar.m_hWnd)) m_wndToolBar.MoveWindow(0, 19, cx, 29, TRUE);
    if (::IsWindow(m_wndStatusBar.m_hWnd)) m_wndStatusBar.MoveWindow(0, cy - S, cx, S, TRUE);
    // OnPaint fits the band at the top to the client width and puts its end piece at the right
    // edge, so a new width needs the whole band redrawn.
    CRect band(0, 0, cx, 29);
    InvalidateRect(&band, TRUE);
    if (bSplitter) {
        CRect inner;
        splitter.GetClientRect(&inner);
        InvalidateRect(&inner, TRUE);
    }
}

BOOL CMainFrame::OnEraseBkgnd(CDC* pDC)
{
    // The base class erases first; called after the loop, it would wipe out the border.
    const BOOL bResult = CFrameWnd::OnEraseBkgnd(pDC);
    CRect client;
    GetClientRect(&client);
    const int T = ToolBarRows(), S = StatusBarRows(), W = client.Width(), H = client.Height();
    for (const BorderRect& r : kBorder)
        pDC->FillSolidRect(r.x.Eval(T, S, W, H), r.y.Eval(T, S, W, H), r.cx.Eval(T, S, W, H), r.cy.Eval(T, S, W, H), r.colour);
    return bResult;
}

void CMainFrame::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    CBitmap fill, end;
    const BOOL bFill = fill.LoadBitmap(IDB_TOP_BAND);
    const BOOL bEnd = end.LoadBitmap(IDB_TOP_BAND_END);
    if (!bFill || !bEnd) {
        ReportFailure(__LINE__, ERRCAT_API);
    } else {
        CDC mem;
        if (!mem.CreateCompatibleDC(&dc)) {
            ReportFailure(__LINE__, ERRCAT_API);
        } else {
            BITMAP info{};
            end.GetBitmap(&info);
            const int w = info.bmWidth, h = info.bmHeight;
            const int W = client.Width();
            CBitmap* pOld = mem.SelectObject(&fill);
            // One column of the fill bitmap is stretched up to the end piece, which keeps its own
            // size. With W 1000 and an end piece 200 wide, the fill covers columns 0 to 799 and
            // the end starts at 800. The height comes from the end piece and is used for both.
            dc.StretchBlt(0, 0, W - w, h, &mem, 0, 0, 1, h, SRCCOPY);
            mem.SelectObject(&end);
            dc.BitBlt(W - w, 0, w, h, &mem, 0, 0, SRCCOPY);
            mem.SelectObject(pOld);
        }
    }
    // Stage 0 holds until the first paint, so later paints start no second timer. OnDdeCommand
    // takes stage 2 to mean that the start-up command needs no more waiting for.
    if (m_nStartupStage == 0) {
        m_nStartupTimer = SetTimer(IDT_STARTUP_COMMAND, 650);
        m_nStartupStage = 1;
    }
}

// These limits apply to the whole window, caption and borders included, not to the client area.
void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* lpMMI)
{
    lpMMI->ptMinTrackSize.x = kMinTrackWidth;
    lpMMI->ptMinTrackSize.y = kMinTrackHeight;
    Default();
}

LRESULT CMainFrame::OnSizeMove(WPARAM, LPARAM) { return 0; }

// With no focused view recorded, OnCommand posts the edit accelerators to neither list.
void CMainFrame::OnSetFocus(CWnd* pOldWnd)
{
    CFrameWnd::OnSetFocus(pOldWnd);
    SetFocusedView(FOCUS_NONE);
}

// SetTimer returns the id it was given, so m_nStartupTimer matches only if the timer was really
// started and RunStartupCommandFirst has not cleared the field.
void CMainFrame::OnTimer(UINT_PTR nIDEvent)
{
    // The resume and arrival timers never get here: RouteOutsideMessage answers them first.
    if (nIDEvent == IDT_STARTUP_COMMAND && m_nStartupTimer == IDT_STARTUP_COMMAND) {
        // Killed before the command runs, because the timer repeats and would fire again inside a
        // message loop the command opens.
        if (KillTimer(nIDEvent)) {
            // A second start's command waits until the first one's is done.
            m_ddeServer.SetBusy(TRUE);
            RunStartupCommand();
            m_ddeServer.SetBusy(FALSE);
        }
    }
    Default();
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The edit accelerators belong to the list that has the focus, not to the frame.
    if (wParam == MAKEWPARAM(ID_SELECT_ALL, 1) || wParam == MAKEWPARAM(ID_LIST_COPY, 1) ||
        wParam == MAKEWPARAM(ID_LIST_PASTE, 1)) {
        // The tests above compare the whole wParam. Its high word is 1 for an accelerator and 0
        // for a menu item, so a menu choice is not forwarded. With neither list focused this stays
        // null, and the command goes to the base class alone.
        CWnd* pList = nullptr;
        if (m_nFocusView == FOCUS_SOURCE_LIST)
            pList = GetPane(PANE_SOURCE_LIST);
        else if (m_nFocusView == FOCUS_TARGET_LIST)
            pList = GetPane(PANE_TARGET_LIST);
        if (pList && ::IsWindow(pList->m_hWnd)) pList->PostMessage(WM_COMMAND, wParam, lParam);
    }
    return CFrameWnd::OnCommand(wParam, lParam);
}

// Called by OnClose and again on WM_DESTROY; once the combo is gone, the window test fails and the
// second call does nothing.
void CMainFrame::DestroyModeCombo()
{
    if (::IsWindow(m_wndToolBar.m_hWnd) && ::IsWindow(m_wndToolBar.ModeCombo().m_hWnd))
        m_wndToolBar.ModeCombo().DestroyWindow();
}

LRESULT CMainFrame::OnMediaLock(WPARAM wParam, LPARAM lParam)
{
    if (m_nMode == MODE_DATA_DISC && !IsBusy() && wParam == 0x20) {
        CKelvasDoc* pDoc = GetDocument();
        // Stays TRUE unless the document is in the imported state, so the other states eject
        // without a question.
        BOOL bEject = TRUE;
        if (pDoc && pDoc->GetWriteState() == WRITESTATE_IMPORTED) {
            // The tray was locked for an imported appendable disc: ejecting it drops the import.
            ::ReleaseCapture();
            bEject = AskYesNo(IDS_MSG_15155) == IDYES;
        }
        if (bEject) EjectDisc(0);
    }
    // Goes straight to the base class; this class's own WindowProc would lead back here.
    return CFrameWnd::WindowProc(UWM_MEDIA_LOCK, wParam, lParam);
}

// A result of -1 means the command was refused or failed. The checks up to the reading of the text
// come before the start-up command is brought forward, so a refusal by them leaves that command
// pending.
LRESULT CMainFrame::OnDdeCommand(WPARAM wParam, LPARAM lParam)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc || IsBusy() || IsShutdownBoxShown() || IsJobRunning() || !wParam) return -1;
    if (pDoc->m_pCurrentCtrl && pDoc->m_pCurrentCtrl->m_bBusy) return -1;
    CString command;
    CDdeCommandSink* pSink = GetDdeCommandSink();
    // The text is copied before anything else runs, because the server's buffer counts only during
    // its hand-over and the start-up command may run a message loop.
    if (!ReadHandedOverCommand(m_ddeServer, wParam, lParam, &command)) return -1;
    // The start-up command makes a fresh compilation: were it to run after this one, it would wipe
    // what a second start hands over in the first moments.
    if (m_nStartupStage != 2) RunStartupCommandFirst();
    if (!(pSink ? pSink->RunCommand(command) : ProcessCommand(command))) return -1;
    return CFrameWnd::WindowProc(UWM_DDE_COMMAND, wParam, lParam);
}

void CMainFrame::RunStartupCommandFirst()
{
    if (m_nStartupStage == 1) KillTimer(IDT_STARTUP_COMMAND);
    // KillTimer does not take back a WM_TIMER already in the queue. With this field cleared
    // OnTimer ignores such a message, so the command does not run twice.
    m_nStartupTimer = 0;
    // Matters when the hand-over comes before the first paint, at stage 0: that paint then starts
    // no timer.
    m_nStartupStage = 1;
    // The server may already be busy with the hand-over that led here, so its earlier state is
    // restored afterwards, where OnTimer simply sets FALSE.
    const BOOL bServerBusy = m_ddeServer.IsBusy();
    m_ddeServer.SetBusy(TRUE);
    RunStartupCommand();
    m_ddeServer.SetBusy(bServerBusy);
}

// TRUE means the window stays open. The question comes only for an audio list with at least one
// row, or for a data compilation that has a root or is in the merge state; other modes close at
// once. With three tracks listed and the answer no, the result is TRUE and OnClose returns with
// nothing changed.
BOOL CMainFrame::KeepOpenForCompilation()
{
    BOOL bAsk = FALSE;
    if (m_nMode == MODE_AUDIO_CD) {
        CWnd* pList = GetPane(PANE_TARGET_LIST);
        bAsk = pList && ::IsWindow(pList->m_hWnd) && ::SendMessageW(pList->m_hWnd, LVM_GETITEMCOUNT, 0, 0) > 0;
    } else if (m_nMode == MODE_DATA_DISC) {
        CKelvasDoc* pDoc = GetDocument();
        bAsk = pDoc && (pDoc->GetDataRoot() != nullptr || pDoc->GetWriteState() == WRITESTATE_MERGE);
    }
    return bAsk && AskYesNo(IDS_ASK_CLOSE_AUDIO_LIST) != IDYES;
}

void CMainFrame::OnClose()
{
    if (KeepOpenForCompilation()) return;
    // From here the close goes through. The flags are set before the base class destroys the
    // window, so messages that arrive meanwhile see them. The frame object is deleted with its
    // window, so no member may be used after the base call.
    SetClosing(TRUE);
    DestroyModeCombo();
    SetBusy(TRUE);
    CFrameWnd::OnClose();
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A close that arrives while a handler of this window runs a message loop of its own (the
    // start-up command, a question) would delete the window under that handler: it waits until
    // the outermost message is done.
    if (message == WM_CLOSE && m_nMessageDepth > 0) {
        // The close box takes this path too: WM_SYSCOMMAND is being handled at depth 1 when the
        // default procedure sends WM_CLOSE from inside it. Several waiting closes become one.
        m_bCloseWaiting = TRUE;
        return 0;
    }
    // Kept in a local, because handling the message may delete this object and m_hWnd with it.
    const HWND hWnd = m_hWnd;
    ++m_nMessageDepth;
    const LRESULT lResult = HandleMessage(message, wParam, lParam);
    // Once the window is gone, so is this object.
    if (!::IsWindow(hWnd) || message == WM_NCDESTROY) return lResult;
    if (--m_nMessageDepth == 0 && m_bCloseWaiting) {
        m_bCloseWaiting = FALSE;
        // Posted, so that the close arrives as an outermost message at depth 0 and passes the test
        // at the top.
        PostMessage(WM_CLOSE);
    }
    return lResult;
}

LRESULT CMainFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    static UINT s_uQueryCancelAutoPlay = 0;
    LRESULT routed = 0;
    // Asked before the switch: when it returns TRUE its result is final, and neither the cases
    // below nor the message map see the message.
    if (RouteOutsideMessage(message, wParam, lParam, &routed)) return routed;
    switch (message) {
    case WM_DESTROY:
        DestroyModeCombo();
        // Also when the window goes without WM_CLOSE, at the end of a session.
        SetBusy(TRUE);
        break;
    case WM_KEYDOWN:
        // Key messages go to the window with the focus, so this case serves F5 when the frame
        // itself has it.
        if (wParam == VK_F5 && (m_nMode == MODE_AUDIO_CD || m_nMode == MODE_DATA_DISC || m_nMode == MODE_IMAGE_TO_DISC))
            RefreshTrees();
        break;
    case UWM_MEDIA_LOCK:
        return OnMediaLock(wParam, lParam);
    case UWM_CDINFO_CHANGED:
        if (m_nMode == MODE_AUDIO_CD && !IsBusy()) {
            CWnd* pList = GetPane(PANE_SOURCE_LIST);
            // Posted without the original parameters, so the list learns only that something
            // changed.
            if (pList && ::IsWindow(pList->m_hWnd)) pList->PostMessage(UWM_CDINFO_CHANGED, 0, 0);
        }
        break;
    case UWM_DDE_COMMAND:
        return OnDdeCommand(wParam, lParam);
    default:
        // Registered by the first message that gets here, then kept. After a failure the value
        // stays 0 and the next message tries again; the test for a message other than 0 keeps
        // WM_NULL, which is 0, from matching meanwhile.
        if (!s_uQueryCancelAutoPlay) s_uQueryCancelAutoPlay = RegisterQueryCancelAutoPlayMessage();
        // Tells the shell not to start AutoPlay for a disc while the program runs.
        if (message == s_uQueryCancelAutoPlay && message != 0) return 1;
        break;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}
