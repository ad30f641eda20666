// Frame windows: loading from a resource, client creation with a creation context, layout of
// the bars, closing, command routing and the command-user-interface of menus and the status bar.
#include "afxext.h"

#include <vector>

// Builds a top-level or child window around one client window and keeps the bars, the title, the
// prompts and the active document in step with it. LoadFrame gathers the resources and calls
// Create; during that call OnCreate links the document and has the client made, and RecalcLayout
// then fits it between the bars. At run time commands pass from the frame to the active document
// and the application. Closing runs from OnClose through DestroyWindow to PostNcDestroy, which
// unlinks the frame and deletes it. The document's m_frameList and the frame's m_pDocument refer
// to each other, so they are changed together.
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

// ON_COMMAND_EX passes the command ID to its handler, so OnBarCheck can serve several bars. The
// update handlers read the ID from CCmdUI for the same reason.
BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_WM_SETCURSOR()
    ON_WM_INITMENUPOPUP()
    ON_WM_MENUSELECT()
    ON_MESSAGE(WM_SETMESSAGESTRING, &CFrameWnd::OnSetMessageString)
    ON_MESSAGE(WM_POPMESSAGESTRING, &CFrameWnd::OnPopMessageString)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, &CFrameWnd::OnIdleUpdateCmdUI)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_CAPS, &CFrameWnd::OnUpdateKeyIndicator)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_NUM, &CFrameWnd::OnUpdateKeyIndicator)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_SCRL, &CFrameWnd::OnUpdateKeyIndicator)
    ON_COMMAND_EX(ID_VIEW_STATUS_BAR, &CFrameWnd::OnBarCheck)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, &CFrameWnd::OnUpdateControlBarMenu)
    ON_COMMAND_EX(ID_VIEW_TOOLBAR, &CFrameWnd::OnBarCheck)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, &CFrameWnd::OnUpdateControlBarMenu)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;

// Covers a frame deleted without passing through PostNcDestroy. After PostNcDestroy m_pDocument is
// null and nothing is left to do here.
CFrameWnd::~CFrameWnd()
{
    if (m_pDocument) {
        POSITION pos = m_pDocument->m_frameList.Find(this);
        if (pos) m_pDocument->m_frameList.RemoveAt(pos);
        m_pDocument = nullptr;
    }
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    // A class chosen by the caller stays as it is, such as the one with an icon that LoadFrame
    // registers. The brush is a system colour index plus one, the form Windows expects in place of
    // a brush handle.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1));
    return TRUE;
}

// One ID names the string, icon, menu and accelerator table. Each of them may be missing without
// failing the load; FALSE comes from Create alone.
BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    m_nIDHelp = nIDResource;
    CString full;
    // The title is the part before the first line break: "App\nDoc" gives "App".
    if (full.LoadString(nIDResource)) AfxExtractSubString(m_strTitle, full, 0);
    HICON hIcon = ::LoadIconW(hInst, MAKEINTRESOURCEW(nIDResource));
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1), hIcon);
    // Create fails on a menu name it cannot load, so the name is passed on just when the menu
    // resource exists.
    LPCWSTR menu = ::FindResourceW(hInst, MAKEINTRESOURCEW(nIDResource), (LPCWSTR)RT_MENU) ? MAKEINTRESOURCEW(nIDResource) : nullptr;
    if (!Create(cls, m_strTitle, dwDefaultStyle, rectDefault, pParentWnd, menu, 0, pContext)) return FALSE;
    if (hIcon) {
        SetIcon(hIcon, TRUE);
        SetIcon(hIcon, FALSE);
    }
    m_hAccelTable = ::LoadAcceleratorsW(hInst, MAKEINTRESOURCEW(nIDResource));
    // With a context the initial update is left to InitialUpdateFrame, which sends the same
    // message once the document is ready.
    if (!pContext) SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    return TRUE;
}

// The menu is loaded before the window, so a bad menu name returns FALSE with nothing created.
// m_hMenuDefault is set on success alone.
BOOL CFrameWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       LPCWSTR lpszMenuName, DWORD dwExStyle, CCreateContext* pContext)
{
    HMENU hMenu = nullptr;
    if (lpszMenuName) {
        hMenu = ::LoadMenuW(AfxGetResourceHandle(), lpszMenuName);
        if (!hMenu) return FALSE;
    }
    // A title taken from the resource string by LoadFrame has precedence over the window name.
    if (m_strTitle.IsEmpty() && lpszWindowName) m_strTitle = lpszWindowName;
    if (!CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), hMenu, pContext)) {
        if (hMenu) ::DestroyMenu(hMenu);
        return FALSE;
    }
    m_hMenuDefault = hMenu;
    return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpcs)
{
    CCreateContext* pContext = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    // The link is made before the client exists, so code run while the view is created can already
    // reach the document. The test on m_pDocument keeps a linked frame from entering the list
    // twice.
    if (pContext && pContext->m_pCurrentDoc && !m_pDocument) {
        m_pDocument = pContext->m_pCurrentDoc;
        m_pDocument->m_frameList.AddTail(this);
    }
    if (Default() == -1) return -1;
    // Returning -1 from WM_CREATE makes Windows destroy the new window, so a failed client fails
    // Create as well.
    return OnCreateHelper(lpcs, pContext) ? 0 : -1;
}

BOOL CFrameWnd::OnCreateHelper(LPCREATESTRUCT lpcs, CCreateContext* pContext)
{
    if (!OnCreateClient(lpcs, pContext)) return FALSE;
    // The status bar shows the idle text once the bars the derived class adds exist.
    PostMessage(WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE);
    // CreateView gives the view an empty rectangle; this call gives it its first real size.
    RecalcLayout();
    return TRUE;
}

// A missing context or view class counts as success and leaves the frame without a client.
// AFX_IDW_PANE_FIRST is the child ID by which RecalcLayout and the pane walk find the client
// again.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext)
{
    if (pContext && pContext->m_pNewViewClass) return CreateView(pContext, AFX_IDW_PANE_FIRST) != nullptr;
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID)
{
    if (!pContext || !pContext->m_pNewViewClass) return nullptr;
    // The runtime class may create an object that is not a window; the cast then gives null and
    // the caller sees a failure.
    CWnd* pView = dynamic_cast<CWnd*>(pContext->m_pNewViewClass->CreateObject());
    if (!pView) return nullptr;
    // A view that cannot be created deletes itself (PostNcDestroy).
    if (!pView->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, nID, pContext)) return nullptr;
    return pView;
}

void CFrameWnd::OnDestroy()
{
    // WM_DESTROY reaches a parent before its children are destroyed, so the pointer is cleared
    // while the view still exists.
    if (m_pViewActive) m_pViewActive = nullptr;
    Default();
}

// The last call for the window. It unlinks the object and then deletes it, so the frame has to
// come from new and must not be touched by the caller afterwards.
void CFrameWnd::PostNcDestroy()
{
    if (m_pDocument) {
        POSITION pos = m_pDocument->m_frameList.Find(this);
        if (pos) m_pDocument->m_frameList.RemoveAt(pos);
        m_pDocument = nullptr;
    }
    // The main window gone ends the message loop.
    CWinThread* t = AfxGetThread();
    if (t && t->m_pMainWnd == this) {
        t->m_pMainWnd = nullptr;
        AfxPostQuitMessage(0);
    }
    if (t && t->m_pActiveWnd == this) t->m_pActiveWnd = nullptr;
    delete this;
}

void CFrameWnd::OnClose()
{
    CWinApp* app = AfxGetApp();
    CDocument* pDoc = GetActiveDocument();
    // The document can refuse, in which case the frame stays open.
    if (pDoc && !pDoc->CanCloseFrame(this)) return;
    if (app && app->m_pMainWnd == this) {
        // The main window closes the documents first, then itself; the loop ends with it.
        if (!app->SaveAllModified()) return;
        app->CloseAllDocuments(FALSE);
        // Closing the documents may have destroyed this frame. PostNcDestroy has then cleared
        // m_pMainWnd and deleted the object, so the test compares the pointer value through the
        // local app and reads no member.
        if (app->m_pMainWnd != this) return;
    }
    DestroyWindow();
}

void CFrameWnd::OnSize(UINT nType, int, int)
{
    // A minimized window has no client area worth dividing.
    if (nType != SIZE_MINIMIZED) RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* pOldWnd)
{
    (void)pOldWnd;
    // Keyboard input belongs to the view, so the frame hands the focus on whenever it receives it.
    if (m_pViewActive && m_pViewActive->m_hWnd)
        m_pViewActive->SetFocus();
    else
        Default();
}

BOOL CFrameWnd::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    CWinApp* app = AfxGetApp();
    // While a wait is counted, mouse moves over the client area would bring the normal cursor
    // back. Returning TRUE ends the handling; borders and caption keep their own cursors.
    if (app && app->m_nWaitCursorCount > 0 && nHitTest == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    (void)pWnd;
    (void)message;
    return (BOOL)Default();
}

// Visible bars cut strips off the client rectangle in z-order, and the pane gets the rest. With a
// client of 800 x 600, a top bar of 28 and a bottom bar of 20, the pane runs from y 28 to 580 and
// is 552 high. Bars with neither the top nor the bottom flag are not moved and take no room.
void CFrameWnd::RecalcLayout(BOOL)
{
    if (!m_hWnd) return;
    CRect rc;
    GetClientRect(&rc);
    for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
        CControlBar* bar = dynamic_cast<CControlBar*>(FromHandlePermanent(h));
        // Hidden bars take no space, which is why ShowControlBar calls for a new layout.
        if (!bar || !::IsWindowVisible(h)) continue;
        CSize sz = bar->CalcFixedLayout(TRUE, TRUE);
        if (bar->m_dwStyle & CBRS_ALIGN_TOP) {
            ::MoveWindow(h, rc.left, rc.top, rc.Width(), sz.cy, TRUE);
            rc.top += sz.cy;
        } else if (bar->m_dwStyle & CBRS_ALIGN_BOTTOM) {
            // The edge moves up first, as its new value is the top of the bar.
            rc.bottom -= sz.cy;
            ::MoveWindow(h, rc.left, rc.bottom, rc.Width(), sz.cy, TRUE);
        }
    }
    // A window lower than its bars gives the pane height zero instead of a negative one.
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    HWND hPane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
    if (hPane) ::MoveWindow(hPane, rc.left, rc.top, rc.Width(), rc.Height(), TRUE);
}

void CFrameWnd::ActivateFrame(int nCmdShow)
{
    // -1 asks for the default: the application's start-up state for the main window, SW_SHOW
    // otherwise. A frame already visible gets SW_SHOW, so the start-up state is not applied to it
    // again.
    if (nCmdShow == -1) {
        CWinApp* app = AfxGetApp();
        nCmdShow = (app && app->m_pMainWnd == this) ? app->m_nCmdShow : SW_SHOW;
        if (IsWindowVisible()) nCmdShow = SW_SHOW;
    }
    ShowWindow(nCmdShow);
    if (!(GetStyle() & WS_CHILD)) BringWindowToTop();
}

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible)
{
    (void)pDoc;
    // The views are updated before the frame is shown, so the first paint already has their
    // content.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    OnUpdateFrameTitle(TRUE);
    if (bMakeVisible) {
        ActivateFrame();
        UpdateWindow();
    }
}

void CFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle)
{
    if (!m_hWnd || (GetStyle() & WS_CHILD)) return;
    CString title = m_strTitle;
    CDocument* pDoc = GetActiveDocument();
    // With document title "Report" and m_strTitle "App" the caption reads "Report - App".
    if (bAddToTitle && (GetStyle() & FWS_ADDTOTITLE) && pDoc && !pDoc->GetTitle().IsEmpty())
        title = pDoc->GetTitle() + L" - " + m_strTitle;
    CString old;
    GetWindowText(old);
    // This runs at idle time too, so an unchanged caption is not set again and does not repaint.
    if (old != title) SetWindowText(title);
}

// The active view's document wins; the document linked at creation serves while no view is active
// or the view has none.
CDocument* CFrameWnd::GetActiveDocument()
{
    if (m_pViewActive && m_pViewActive->GetDocument()) return m_pViewActive->GetDocument();
    return m_pDocument;
}

void CFrameWnd::SetActiveView(CView* pViewNew, BOOL bNotify)
{
    CView* pOld = m_pViewActive;
    if (pOld == pViewNew) return;
    // The new pointer is stored before the notifications, so a view that asks the frame from
    // OnActivateView sees the new state. The old view is told before the new one.
    m_pViewActive = pViewNew;
    if (bNotify) {
        if (pOld) pOld->OnActivateView(FALSE, pViewNew, pOld);
        if (pViewNew) pViewNew->OnActivateView(TRUE, pViewNew, pOld);
    }
}

namespace {

// The views under a pane window in the order the keyboard visits them: a splitter row by row,
// a pane frame through its own pane window.
void CollectViews(CWnd* pWnd, std::vector<HWND>& views, int depth)
{
    // The depth limit ends the recursion on deeply nested panes; null stands for a pane ID with no
    // child window.
    if (!pWnd || !pWnd->m_hWnd || depth > 16) return;
    if (CSplitterWnd* pSplitter = dynamic_cast<CSplitterWnd*>(pWnd)) {
        for (int row = 0; row < pSplitter->GetRowCount(); ++row)
            for (int col = 0; col < pSplitter->GetColumnCount(); ++col) CollectViews(pSplitter->GetPane(row, col), views, depth + 1);
    } else if (dynamic_cast<CFrameWnd*>(pWnd)) {
        CollectViews(CWnd::FromHandlePermanent(::GetDlgItem(pWnd->m_hWnd, AFX_IDW_PANE_FIRST)), views, depth + 1);
    } else if (dynamic_cast<CView*>(pWnd) && pWnd->IsWindowVisible()) {
        views.push_back(pWnd->m_hWnd);
    }
}

// F6 and Shift+F6: the focus goes round the views.
void MoveFocusToPane(CFrameWnd* pFrame, BOOL bNext)
{
    std::vector<HWND> views;
    CollectViews(CWnd::FromHandlePermanent(::GetDlgItem(pFrame->m_hWnd, AFX_IDW_PANE_FIRST)), views, 0);
    if (views.empty()) return;
    const int count = (int)views.size();
    int current = -1;
    // Climbs from the focus window towards the frame, so a control inside a view counts as that
    // view. current stays -1 if the focus is in none of them.
    for (HWND h = ::GetFocus(); h && current < 0 && h != pFrame->m_hWnd; h = ::GetParent(h))
        for (int i = 0; i < count; ++i)
            if (views[i] == h) current = i;
    int next;
    // Without a current view, forward starts at the first and backward at the last. Backward adds
    // count - 1 to keep the remainder positive: with three views, from 0 it gives (0 + 2) % 3 = 2.
    if (current < 0)
        next = bNext ? 0 : count - 1;
    else
        next = (current + (bNext ? 1 : count - 1)) % count;
    ::SetFocus(views[next]);
}

}  // namespace

// The first taker ends the routing: the frame's own map, the active document, then the
// application. The pane commands come last, so a handler in any of these replaces the built-in
// focus move.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    CDocument* pDoc = GetActiveDocument();
    if (pDoc && pDoc->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    CWinApp* app = AfxGetApp();
    if (app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    if ((nID == ID_NEXT_PANE || nID == ID_PREV_PANE) && nCode == CN_COMMAND) {
        // A non-null pHandlerInfo asks whether a handler exists. The answer is TRUE without moving
        // the focus, which keeps the menu items enabled.
        if (!pHandlerInfo) MoveFocusToPane(this, nID == ID_NEXT_PANE);
        return TRUE;
    }
    return FALSE;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg)
{
    // A nonzero result means the key became a command for this frame and must not be dispatched as
    // a keystroke.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hAccelTable)
        return ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, pMsg);
    return FALSE;
}

// ---------------------------------------------------------------- bars
CControlBar* CFrameWnd::GetControlBar(UINT nID)
{
    HWND h = ::GetDlgItem(m_hWnd, (int)nID);
    // A child that has this ID but is no control bar gives null, like a missing one.
    return dynamic_cast<CControlBar*>(FromHandlePermanent(h));
}

void CFrameWnd::ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL)
{
    if (!pBar || !pBar->m_hWnd) return;
    // SW_SHOWNOACTIVATE shows the bar without taking activation from the user's current window.
    pBar->ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
    RecalcLayout();
}

// The menu command's ID is also the bar's child window ID, so no table is needed. FALSE for a
// missing bar lets the command travel on.
BOOL CFrameWnd::OnBarCheck(UINT nID)
{
    CControlBar* pBar = GetControlBar(nID);
    if (!pBar) return FALSE;
    ShowControlBar(pBar, !pBar->IsWindowVisible(), FALSE);
    return TRUE;
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* pCmdUI)
{
    CControlBar* pBar = GetControlBar(pCmdUI->m_nID);
    if (pBar) {
        pCmdUI->SetCheck(pBar->IsWindowVisible() ? 1 : 0);
        return;
    }
    // With no such bar here, another handler on the route may still update the item.
    pCmdUI->ContinueRouting();
}

void CFrameWnd::OnUpdateKeyIndicator(CCmdUI* pCmdUI)
{
    // The low bit of GetKeyState is the toggle state. IDs other than CAPS and NUM are taken as
    // scroll lock.
    int vk = pCmdUI->m_nID == ID_INDICATOR_CAPS ? VK_CAPITAL : pCmdUI->m_nID == ID_INDICATOR_NUM ? VK_NUMLOCK : VK_SCROLL;
    pCmdUI->Enable((::GetKeyState(vk) & 1) != 0);
}

LRESULT CFrameWnd::OnIdleUpdateCmdUI(WPARAM, LPARAM)
{
    OnUpdateFrameTitle(TRUE);
    return 0;
}

// ---------------------------------------------------------------- status text
CWnd* CFrameWnd::GetMessageBar() { return FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_STATUS_BAR)); }

// Gives the prompt part of the string before the line break. ID 0 or a missing string yields empty
// text, except that the idle message falls back to a built-in word.
void CFrameWnd::GetMessageString(UINT nID, CString& rMessage) const
{
    rMessage.Empty();
    if (nID == 0) return;
    CString full;
    if (full.LoadString(nID)) AfxExtractSubString(rMessage, full, 0);
    if (nID == AFX_IDS_IDLEMESSAGE && rMessage.IsEmpty()) rMessage = L"Ready";
}

void CFrameWnd::SetMessageText(LPCWSTR lpszText)
{
    CWnd* pBar = GetMessageBar();
    if (!pBar) return;
    if (CStatusBar* pStatus = dynamic_cast<CStatusBar*>(pBar))
        pStatus->SetPaneText(0, lpszText ? lpszText : L"");
    else
        pBar->SetWindowText(lpszText ? lpszText : L"");
}

void CFrameWnd::SetMessageText(UINT nID)
{
    CString text;
    GetMessageString(nID, text);
    // The CString selects the text overload; the ID is recorded afterwards for OnSetMessageString
    // to return.
    SetMessageText(text);
    m_nIDLastMessage = nID;
}

LRESULT CFrameWnd::OnSetMessageString(WPARAM wParam, LPARAM lParam)
{
    // Read first, because the ID overload overwrites it. Plain text in lParam takes precedence
    // over the ID and is recorded as 0.
    UINT nIDLast = m_nIDLastMessage;
    if (lParam) {
        SetMessageText((LPCWSTR)lParam);
        m_nIDLastMessage = 0;
    } else {
        SetMessageText((UINT)wParam);
    }
    return nIDLast;
}

LRESULT CFrameWnd::OnPopMessageString(WPARAM wParam, LPARAM lParam)
{
    // Without an ID the prompt goes back to the idle message.
    return OnSetMessageString(wParam ? wParam : AFX_IDS_IDLEMESSAGE, lParam);
}

// ---------------------------------------------------------------- menus
void CFrameWnd::OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu)
{
    (void)nIndex;
    if (bSysMenu || !pPopupMenu) {
        Default();
        return;
    }
    HMENU hMenu = pPopupMenu->m_hMenu;
    // One CCmdUI serves the whole popup; index and ID are set anew for each command item. With
    // m_bAutoMenuEnable on, DoUpdate is asked to disable items that have no handler.
    CCmdUI state;
    state.m_pMenu = pPopupMenu;
    state.m_nIndexMax = (UINT)::GetMenuItemCount(hMenu);
    for (UINT i = 0; i < state.m_nIndexMax; ++i) {
        UINT id = ::GetMenuItemID(hMenu, (int)i);
        if (id == 0 || id == (UINT)-1) continue;  // separators and submenus
        state.m_nIndex = i;
        state.m_nID = id;
        // System commands are never disabled for want of a handler.
        state.DoUpdate(this, m_bAutoMenuEnable && id < 0xF000);
    }
}

void CFrameWnd::OnMenuSelect(UINT nItemID, UINT nFlags, HMENU hSysMenu)
{
    // Windows reports a closed menu by these flags together with a null menu handle.
    if (nFlags == 0xFFFF && hSysMenu == nullptr) {
        m_nIDTracking = 0;
        SetMessageText(AFX_IDS_IDLEMESSAGE);  // the menu closed
        return;
    }
    // For a submenu nItemID is a position and not a command, so it must not be looked up as a
    // string. Tracking 0 clears the prompt.
    if (nFlags & (MF_SEPARATOR | MF_POPUP | MF_SYSMENU))
        m_nIDTracking = 0;
    else
        m_nIDTracking = nItemID;
    // The fly-by prompt: the text of the item's string before '\n'.
    SetMessageText(m_nIDTracking);
}
