// The application layer end to end: an application object opens its document and frame from
// resource 128 (menu, accelerators, tool bar, status bar, a static splitter of a tree and a list),
// routes commands, updates menus, bars and indicators at idle time, shows prompts, lets the user
// drag the splitter bar, accepts an OLE drop of files and closes through OnClose.
#include <gtest/gtest.h>

#include "afxcview.h"
#include "afxext.h"
#include "afxole.h"
#include "app_res.h"

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- the program under test
int g_docsAlive = 0;

// Constructor and destructor keep g_docsAlive in step with the live instances, so a test can check
// after teardown that the framework deleted the documents it made. DECLARE_DYNCREATE lets a
// document template create one from its runtime class.
class CTestDoc : public CDocument {
    DECLARE_DYNCREATE(CTestDoc)
public:
    CTestDoc() { ++g_docsAlive; }
    ~CTestDoc() override { --g_docsAlive; }
    int newDocs = 0;
    int docCommands = 0;
    BOOL OnNewDocument() override
    {
        // Counts the call even when the base class fails; the base result is passed on so a
        // failure still stops the opening.
        ++newDocs;
        return CDocument::OnNewDocument();
    }

protected:
    void OnDocCommand() { ++docCommands; }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestDoc, CDocument)
BEGIN_MESSAGE_MAP(CTestDoc, CDocument)
    ON_COMMAND(ID_TEST_DOC_CMD, &CTestDoc::OnDocCommand)
END_MESSAGE_MAP()

class CTestTree : public CTreeView {
    DECLARE_DYNCREATE(CTestTree)
public:
    int initialUpdates = 0;
    void OnInitialUpdate() override
    {
        CTreeView::OnInitialUpdate();
        ++initialUpdates;
        HTREEITEM root = GetTreeCtrl().InsertItem(L"Disc");
        GetTreeCtrl().InsertItem(L"Folder", root);
        // Expanding comes after the child is inserted, because an item without children has
        // nothing to expand. The tree then holds two items, Disc and Folder, which is the count
        // the application test expects.
        GetTreeCtrl().Expand(root, TVE_EXPAND);
    }
};
IMPLEMENT_DYNCREATE(CTestTree, CTreeView)

// The drop target of the test: records what the drop delivered.
class CTestList : public CListView {
    DECLARE_DYNCREATE(CTestList)
public:
    // A member, so the drop target lives as long as the view that is registered with it.
    COleDropTarget dropTarget;
    BOOL registered = FALSE;
    // The mouse thread of the drag test polls enters through DragPlan to learn that the drag loop
    // has reached this view.
    int enters = 0, overs = 0;
    std::vector<CString> dropped;
    DROPEFFECT droppedEffect = DROPEFFECT_NONE;

    DROPEFFECT OnDragEnter(COleDataObject* pData, DWORD, CPoint) override
    {
        ++enters;
        // Only a file list is accepted; for other data the answer is DROPEFFECT_NONE, which
        // refuses the drop at this point.
        return pData->IsDataAvailable(CF_HDROP) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    }
    DROPEFFECT OnDragOver(COleDataObject* pData, DWORD, CPoint) override
    {
        ++overs;
        return pData->IsDataAvailable(CF_HDROP) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    }
    BOOL OnDrop(COleDataObject* pData, DROPEFFECT effect, CPoint) override
    {
        // The returned block belongs to this method, which frees it as soon as the paths have been
        // copied into the array.
        HGLOBAL h = pData->GetGlobalData(CF_HDROP);
        CStringArray paths;
        OrvReadDropFiles(h, paths);
        if (h) ::GlobalFree(h);
        for (INT_PTR i = 0; i < paths.GetSize(); ++i) dropped.push_back(paths[i]);
        droppedEffect = effect;
        // An empty file list is reported as a refused drop. The vector is not cleared first, so
        // paths of several drops would add up.
        return !dropped.empty();
    }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs)
    {
        // The base class goes first: the window must be set up before it can be a drop target or
        // take columns and items. Returning -1 makes the window creation fail.
        if (CListView::OnCreate(lpcs) == -1) return -1;
        // A failed registration does not stop the creation of the view; the result is kept and the
        // drag test asserts it before it starts dragging.
        registered = dropTarget.Register(this);
        GetListCtrl().InsertColumn(0, L"Name", LVCFMT_LEFT, 200);
        GetListCtrl().InsertItem(0, L"track01.wav");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestList, CListView)
BEGIN_MESSAGE_MAP(CTestList, CListView)
    ON_WM_CREATE()
END_MESSAGE_MAP()

struct DrawCall {
    // False for a call with a null DC, which asks for the area to be invalidated and not painted.
    bool withDC;
    CSplitterWnd::ESplitType type;
    CRect rect;
};

// Records the calls to the two overridden virtuals and then forwards them, so the splitter behaves
// as usual while the test watches it.
class CTestSplitter : public CSplitterWnd {
public:
    std::vector<DrawCall> draws;
    std::vector<BOOL> stops;
    void OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect) override
    {
        draws.push_back(DrawCall{pDC != nullptr, nType, rect});
        CSplitterWnd::OnDrawSplitter(pDC, nType, rect);
    }
    void StopTracking(BOOL bAccept) override
    {
        // The flag has to be read before the base call, which ends the tracking. Calls that come
        // while no drag is running are left out, so a finished or cancelled drag adds one entry.
        if (m_bTracking) stops.push_back(bAccept);
        CSplitterWnd::StopTracking(bAccept);
    }
};

// The main frame of the test program. OnCreateClient fills the client area with the splitter and
// its two views, OnCreate adds the bars, and the message map supplies handlers for some of the
// controls and none for others, so that both outcomes of the idle update can be seen.
class CTestFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CTestFrame)
public:
    CToolBar toolBar;
    CStatusBar statusBar;
    CTestSplitter splitter;
    CButton btnHandled, btnNoHandler, btnUpdate;
    CComboBox combo;
    CCreateContext* contextSeen = nullptr;
    // Copied out while the context is in use. The test later compares this document, but checks
    // contextSeen only for null and never follows it.
    CDocument* contextDoc = nullptr;
    int handled = 0;
    BOOL updateEnable = TRUE;
    int closes = 0;
    // Static because it is read after the frame object has been deleted.
    static bool destroyed;

    ~CTestFrame() override { destroyed = true; }

protected:
    BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) override
    {
        contextSeen = pContext;
        contextDoc = pContext ? pContext->m_pCurrentDoc : nullptr;
        // The grid of one row and two columns must exist before its panes can be created. A FALSE
        // from here stops the creation of the frame.
        if (!splitter.CreateStatic(this, 1, 2)) return FALSE;
        // The width of 150 is the ideal size of column 0 and the value the first layout check
        // uses. The last column is given 0 because it takes whatever width remains.
        if (!splitter.CreateView(0, 0, RUNTIME_CLASS(CTestTree), CSize(150, 0), pContext)) return FALSE;
        if (!splitter.CreateView(0, 1, RUNTIME_CLASS(CTestList), CSize(0, 0), pContext)) return FALSE;
        return TRUE;
    }
    afx_msg int OnCreate(LPCREATESTRUCT lpcs)
    {
        if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
        // CBRS_FLYBY asks for prompts in the status bar while the pointer is over a control, and
        // CBRS_TOOLTIPS for tool tips; the test checks both.
        if (!toolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !toolBar.LoadToolBar(IDR_MAINFRAME))
            return -1;
        // The program's own controls on the bar.
        btnHandled.Create(L"Handled", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(4, 2, 84, 26), &toolBar, ID_BTN_HANDLED);
        // No command target in this program handles this id, so the idle update is expected to
        // disable the button.
        btnNoHandler.Create(L"Nobody", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(90, 2, 170, 26), &toolBar, ID_BTN_NOHANDLER);
        // An auto check box that looks like a push button, so the SetCheck made by OnUpdateButton
        // can be read back with GetCheck.
        btnUpdate.Create(L"Updated", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_PUSHLIKE, CRect(176, 2, 256, 26), &toolBar,
                         ID_BTN_UPDATE);
        // The height of 200 includes the dropped-down list. This id has no handler either, yet the
        // combo box is expected to stay enabled, unlike the button without a handler.
        combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(262, 2, 400, 200), &toolBar, ID_COMBO_PLAIN);
        combo.AddString(L"Audio CD");
        combo.SetCurSel(0);
        // The separator makes pane 0, where prompts and "Ready" appear. The CAPS indicator is
        // therefore pane 1, and the test addresses the panes by these indexes.
        static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_SCRL};
        if (!statusBar.Create(this) || !statusBar.SetIndicators(indicators, 3)) return -1;
        return 0;
    }
    afx_msg void OnClose()
    {
        ++closes;
        CFrameWnd::OnClose();
    }
    void OnHandled() { ++handled; }
    void OnUpdateButton(CCmdUI* pCmdUI)
    {
        // The test flips updateEnable and then runs idle processing, since the button takes over
        // the new state only when this handler is called.
        pCmdUI->Enable(updateEnable);
        pCmdUI->SetCheck(1);
    }
    void OnUpdateMenu(CCmdUI* pCmdUI) { pCmdUI->SetCheck(1); }
    DECLARE_MESSAGE_MAP()
};
bool CTestFrame::destroyed = false;
IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_CLOSE()
    ON_COMMAND(ID_BTN_HANDLED, &CTestFrame::OnHandled)
    ON_UPDATE_COMMAND_UI(ID_BTN_UPDATE, &CTestFrame::OnUpdateButton)
    ON_UPDATE_COMMAND_UI(ID_MENU_UPDATE, &CTestFrame::OnUpdateMenu)
END_MESSAGE_MAP()

class CTestApp : public CWinApp {
public:
    int appCommands = 0;
    int exits = 0;
    BOOL InitInstance() override
    {
        CWinApp::InitInstance();
        // OLE has to be initialised before the document is opened, because opening it creates the
        // list view, which registers its drop target in OnCreate.
        if (!AfxOleInit()) return FALSE;
        // The view class is null because the frame creates its views itself in OnCreateClient. The
        // application takes over the template, so nothing here deletes it.
        AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame), nullptr));
        // Left at its defaults, the command line means FileNew, so ProcessShellCommand opens an
        // empty document together with its frame.
        CCommandLineInfo cmdInfo;
        if (!ProcessShellCommand(cmdInfo)) return FALSE;
        m_pMainWnd->ShowWindow(SW_SHOW);
        m_pMainWnd->UpdateWindow();
        return TRUE;
    }
    int ExitInstance() override
    {
        // Counted so the test can check that one run of the message loop leads to exactly one
        // call.
        ++exits;
        return CWinApp::ExitInstance();
    }

protected:
    void OnAppCommand() { ++appCommands; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_TEST_APP_CMD, &CTestApp::OnAppCommand)
END_MESSAGE_MAP()

// ---------------------------------------------------------------- helpers
// What the message loop does: the queue, then idle time.
void Pump(CWinApp& app, DWORD ms = 0)
{
    // The tick counter wraps, so the loop compares a signed difference. Started at 0xFFFFFFF0 with
    // 100 ms, end becomes 0x54; at tick 0xFFFFFFF8 the difference is -92, still negative, and the
    // loop goes on. With ms at 0 the body runs once.
    DWORD end = ::GetTickCount() + ms;
    do {
        MSG m;
        // The message is only looked at here, because PumpMessage fetches it itself. The check
        // keeps PumpMessage from blocking on an empty queue.
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            // WM_QUIT stays in the queue for whoever runs the real message loop.
            if (m.message == WM_QUIT) return;
            app.PumpMessage();
        }
        // OnIdle gets a rising count until it returns FALSE. This is where the tool-bar controls
        // and indicators are updated, so a test has to pump before it looks at them.
        for (LONG i = 0; app.OnIdle(i); ++i) {}
        // Gives the processor away between rounds while timers and other threads do their work.
        if (ms) ::Sleep(10);
    } while (ms && (LONG)(::GetTickCount() - end) < 0);
}

// Gives the window rectangle of hWnd in client coordinates of hRef. The null window stands for the
// screen, and the 2 maps both corners of the rectangle.
CRect RectIn(HWND hWnd, HWND hRef)
{
    CRect r;
    ::GetWindowRect(hWnd, &r);
    ::MapWindowPoints(nullptr, hRef, (LPPOINT)&r, 2);
    return r;
}

// Reads the text from the status bar control itself, so the test sees what is displayed.
// SB_GETTEXTW takes no buffer size, so pane texts must stay below 256 characters.
CString PaneText(CStatusBar& bar, int i)
{
    wchar_t buf[256] = L"";
    bar.SendMessage(SB_GETTEXTW, (WPARAM)i, (LPARAM)buf);
    return CString(buf);
}

// For an id that is not in the menu GetMenuState returns (UINT)-1, in which the grayed and the
// checked bit are both set.
UINT MenuState(HMENU hMenu, UINT id) { return ::GetMenuState(hMenu, id, MF_BYCOMMAND); }

std::wstring WorkDir()
{
    wchar_t buf[MAX_PATH] = L"";
    DWORD n = ::GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    // Without the variable the current directory is used. The result of creating the directory is
    // ignored because it normally exists already; parent directories are not created.
    std::wstring dir = n ? buf : L".";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Copies the window's rectangle from the screen, not from the window, so the window must be
// visible and whatever lies over it ends up in the picture. Returns true only when the copy and
// all three writes succeeded.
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
    // A positive height means rows from bottom to top, the usual order in a BMP file, so the bits
    // can be written out unchanged.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DIB section gives direct access to the pixels through bits. The GdiFlush after the copy is
    // needed because GDI may batch drawing, and the memory is read without GDI.
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The old bitmap is kept to be selected back at the end, since a bitmap must not be deleted
    // while it is selected into a DC.
    HGDIOBJ old = ::SelectObject(mem, bmp);
    BOOL ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    // Rows of a DIB are padded to a multiple of 4 bytes. A width of 701 needs 2103 bytes, and
    // (2103 + 3) & ~3 gives 2104.
    int stride = ((w * 3) + 3) & ~3;
    bool written = false;
    if (ok) {
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;
        // The pixels follow directly after the two headers, 14 + 40 = 54 bytes into the file.
        fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
        fh.bfSize = fh.bfOffBits + (DWORD)(stride * h);
        FILE* f = _wfopen(path.c_str(), L"wb");
        if (f) {
            // Each block is written as a single element, so a return of 1 means the whole block
            // went out; the first failure skips the remaining writes.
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

// Injects one mouse event into the system's input. The coordinates count only together with
// MOUSEEVENTF_ABSOLUTE; without it the event happens where the pointer already is.
void SendMouse(DWORD flags, int x = 0, int y = 0)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // Absolute input runs from 0 to 65535 across the primary screen. On a screen 1920 pixels
        // wide, x = 1919 becomes 65535 and x = 960 becomes 32785.
        in.mi.dx = MulDiv(x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
        in.mi.dy = MulDiv(y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    ::SendInput(1, &in, sizeof(in));
}

// What the mouse thread needs to know; target is in screen coordinates. The plan sits on the stack
// of the test, which waits for the thread before leaving the block.
struct DragPlan {
    POINT target;
    // Written by the thread that runs the drag and polled by DriveDrag; volatile makes the loop
    // read it again in each round.
    const volatile int* enters;  // the target's DragEnter count
};

// Moves the pointer onto the target and lets the button go once the drag loop has brought the
// pointer to the target (however late a loaded machine starts the loop).
DWORD WINAPI DriveDrag(LPVOID p)
{
    // This runs on a second thread because DoDragDrop keeps the calling thread in its own loop
    // until the button is released.
    const DragPlan* plan = static_cast<const DragPlan*>(p);
    // At least 6 rounds, then more until the target has seen a DragEnter, and at most 600. At 100
    // ms each that is about a minute, well within the two minutes the test waits for the thread.
    for (int i = 0; i < 6 || (*plan->enters < 1 && i < 600); ++i) {
        // The offset runs from 0 to 5 pixels, so the pointer really moves in each round and the
        // drag loop keeps receiving mouse input.
        const int x = plan->target.x + i % 6;
        ::SetCursorPos(x, plan->target.y);
        SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, plan->target.y);
        ::Sleep(100);
    }
    // The release is sent even if the target was never entered; otherwise DoDragDrop would not
    // return.
    SendMouse(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE, plan->target.x + 5, plan->target.y);
    return 0;
}

// ---------------------------------------------------------------- command line
TEST(CommandLineInfo, FrameworkSwitchesIgnoreLetterCase)
{
    struct Row {
        const char* name;
        const wchar_t* line;
        int shell;
        BOOL embedded, automated;
        const wchar_t* file;
    } rows[] = {
        {"nothing", L"prog.exe", CCommandLineInfo::FileNew, FALSE, FALSE, L""},
        {"regserver", L"prog.exe /RegServer", CCommandLineInfo::AppRegister, FALSE, FALSE, L""},
        {"register", L"prog.exe -register", CCommandLineInfo::AppRegister, FALSE, FALSE, L""},
        {"unregserver", L"prog.exe /UNREGSERVER", CCommandLineInfo::AppUnregister, FALSE, FALSE, L""},
        {"unregister", L"prog.exe -Unregister", CCommandLineInfo::AppUnregister, FALSE, FALSE, L""},
        {"embedding", L"prog.exe -embedding", CCommandLineInfo::FileNew, TRUE, FALSE, L""},
        {"automation", L"prog.exe /AUTOMATION", CCommandLineInfo::FileNew, FALSE, TRUE, L""},
        {"a path opens it", L"prog.exe \"C:\\my files\\a.kvp\"", CCommandLineInfo::FileOpen, FALSE, FALSE, L"C:\\my files\\a.kvp"},
        {"program switch is not the framework's", L"prog.exe /SendTo:AD C:\\a.mp3", CCommandLineInfo::FileOpen, FALSE, FALSE,
         L"C:\\a.mp3"},
    };
    // One line per row: the switches come with '/' and '-' and in mixed case. The last row shows
    // that an unknown switch is skipped while the path after it still selects FileOpen.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CCommandLineInfo info;
        AfxParseCommandLineText(info, r.line);
        EXPECT_EQ(r.shell, (int)info.m_nShellCommand);
        EXPECT_EQ(r.embedded, info.m_bRunEmbedded);
        EXPECT_EQ(r.automated, info.m_bRunAutomated);
        EXPECT_STREQ(r.file, (LPCWSTR)info.m_strFileName);
    }
}

// A derived command line sees every parameter, switches without their '/' or '-'.
TEST(CommandLineInfo, DerivedParseParamSeesEveryParameter)
{
    // Overriding ParseParam is how a program reads its own switches; this one writes down what it
    // is given.
    struct CMine : CCommandLineInfo {
        std::vector<std::wstring> seen;
        void ParseParam(const wchar_t* p, BOOL bFlag, BOOL bLast) override
        {
            // The base class still interprets the parameter, so an override that calls it keeps
            // the framework's own switches working.
            CCommandLineInfo::ParseParam(p, bFlag, bLast);
            // Puts both flags into the text: the last plain parameter b.wav becomes "b.wav:last",
            // and the switch becomes "flag:SendTo:AD".
            seen.push_back(std::wstring(bFlag ? L"flag:" : L"") + p + (bLast ? L":last" : L""));
        }
    } info;
    AfxParseCommandLineText(info, L"prog.exe -SendTo:AD a.mp3 b.wav");
    // Three and not four: the program name is not passed to ParseParam.
    ASSERT_EQ(3u, info.seen.size());
    EXPECT_EQ(L"flag:SendTo:AD", info.seen[0]);
    EXPECT_EQ(L"a.mp3", info.seen[1]);
    EXPECT_EQ(L"b.wav:last", info.seen[2]);
}

// ---------------------------------------------------------------- the whole program
TEST(Application, FrameDocumentSplitterBarsAndRouting)
{
    // Constructing the object is enough to make it the current application, as the next check
    // shows; it has to outlive the windows and documents below.
    CTestApp app;
    ASSERT_EQ(&app, AfxGetApp());
    ASSERT_TRUE(app.InitInstance());
    // The application name has a space while the frame title further down ends in "FrameTest", so
    // the two checks tell the two strings apart.
    EXPECT_STREQ(L"Frame Test", app.m_pszAppName);

    CTestFrame* frame = dynamic_cast<CTestFrame*>(AfxGetMainWnd());
    ASSERT_NE(nullptr, frame);
    ASSERT_TRUE(frame->IsWindowVisible());

    // Document and template enumeration; the document reached the frame through the context.
    POSITION tpos = app.GetFirstDocTemplatePosition();
    ASSERT_NE(nullptr, tpos);
    // GetNextDocTemplate moves the position on. It is null afterwards because InitInstance added a
    // single template.
    CDocTemplate* tmpl = app.GetNextDocTemplate(tpos);
    EXPECT_EQ(nullptr, tpos);
    POSITION dpos = tmpl->GetFirstDocPosition();
    CTestDoc* doc = dynamic_cast<CTestDoc*>(tmpl->GetNextDoc(dpos));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(1, doc->newDocs);
    EXPECT_NE(nullptr, frame->contextSeen);
    EXPECT_EQ(doc, frame->contextDoc);
    EXPECT_EQ(doc, frame->GetActiveDocument());
    CString title;
    frame->GetWindowText(title);
    // A new document without a name in the template string is "Untitled".
    EXPECT_STREQ(L"Untitled - FrameTest", (LPCWSTR)title);
    EXPECT_NE(nullptr, ::GetMenu(frame->m_hWnd));
    EXPECT_NE(nullptr, frame->m_hAccelTable);
    EXPECT_EQ(3, frame->toolBar.GetCount());
    EXPECT_EQ((UINT)ID_BTN_NOHANDLER, frame->toolBar.GetItemID(2));

    // Views: created by the splitter through the context, attached to the document, first update.
    CTestTree* tree = dynamic_cast<CTestTree*>(frame->splitter.GetPane(0, 0));
    CTestList* list = dynamic_cast<CTestList*>(frame->splitter.GetPane(0, 1));
    ASSERT_NE(nullptr, tree);
    ASSERT_NE(nullptr, list);
    // Pane ids are built from row and column as AFX_IDW_PANE_FIRST + row * 16 + col, so row 0,
    // column 1 gives an offset of 1.
    EXPECT_EQ(AFX_IDW_PANE_FIRST + 1, frame->splitter.IdFromRowCol(0, 1));
    EXPECT_EQ(doc, tree->GetDocument());
    EXPECT_EQ(doc, list->GetDocument());
    EXPECT_EQ(1, tree->initialUpdates);
    EXPECT_EQ(2u, tree->GetTreeCtrl().GetCount());
    EXPECT_EQ(1, list->GetListCtrl().GetItemCount());
    int nViews = 0;
    // GetNextView advances v by reference, which is why the loop has no step of its own.
    for (POSITION v = doc->GetFirstViewPosition(); v; doc->GetNextView(v)) ++nViews;
    EXPECT_EQ(2, nViews);

    // A known client size, then the layout: tool bar on top, status bar at the bottom, the
    // splitter between them.
    CRect want(0, 0, 700, 460);
    ::AdjustWindowRectEx(&want, frame->GetStyle(), TRUE, frame->GetExStyle());
    // want was enlarged from the 700 by 460 client area to the outer size, menu included. The
    // resulting client area is still read back below instead of being assumed.
    frame->SetWindowPos(nullptr, 20, 20, want.Width(), want.Height(), SWP_NOZORDER);
    Pump(app);
    CRect client;
    frame->GetClientRect(&client);
    // The three rectangles are kept in frame coordinates; later blocks use the tool bar's bottom
    // edge to see that toggling the bars restores this layout.
    CRect rcTool = RectIn(frame->toolBar.m_hWnd, frame->m_hWnd);
    CRect rcStatus = RectIn(frame->statusBar.m_hWnd, frame->m_hWnd);
    CRect rcSplit = RectIn(frame->splitter.m_hWnd, frame->m_hWnd);
    {
        SCOPED_TRACE("frame layout");
        EXPECT_EQ(0, rcTool.top);
        EXPECT_EQ(client.Width(), rcTool.Width());
        EXPECT_EQ(frame->toolBar.CalcFixedLayout(TRUE, TRUE).cy, rcTool.Height());
        EXPECT_EQ(client.bottom, rcStatus.bottom);
        EXPECT_EQ(frame->statusBar.CalcFixedLayout(TRUE, TRUE).cy, rcStatus.Height());
        EXPECT_EQ(rcTool.bottom, rcSplit.top);
        EXPECT_EQ(rcStatus.top, rcSplit.bottom);
        EXPECT_EQ(client.Width(), rcSplit.Width());
    }

    CTestSplitter& sp = frame->splitter;
    // Checks the geometry for a given width of column 0, which includes the pane's borders. With a
    // width of 220, a gap of 12 and no borders, the left pane covers 0 to 220 and the right one
    // starts at 232.
    auto checkPanes = [&](int col0) {
        CRect sc;
        sp.GetClientRect(&sc);
        CRect r0 = RectIn(tree->m_hWnd, sp.m_hWnd), r1 = RectIn(list->m_hWnd, sp.m_hWnd);
        int cur = 0, mn = 0;
        sp.GetColumnInfo(0, cur, mn);
        EXPECT_EQ(col0, cur);
        EXPECT_EQ(sp.m_cxBorder, r0.left);
        EXPECT_EQ(col0 - sp.m_cxBorder, r0.right);
        EXPECT_EQ(col0 + sp.m_cxSplitterGap + sp.m_cxBorder, r1.left);
        EXPECT_EQ(sc.right - sp.m_cxBorder, r1.right);
        EXPECT_EQ(sp.m_cyBorder, r0.top);
        EXPECT_EQ(sc.bottom - sp.m_cyBorder, r0.bottom);
        sp.GetColumnInfo(1, cur, mn);
        // The last column's size is what remains after column 0 and the gap, whatever its ideal
        // size was.
        EXPECT_EQ(sc.Width() - col0 - sp.m_cxSplitterGap, cur);
    };
    {
        SCOPED_TRACE("splitter from the ideal sizes");
        checkPanes(150);
    }
    {
        SCOPED_TRACE("wider frame: the last column takes the difference");
        // SWP_NOMOVE makes the two zeros meaningless; only the size changes. Column 0 stays at 150
        // and the last column gets the extra 100 pixels.
        frame->SetWindowPos(nullptr, 0, 0, want.Width() + 100, want.Height(), SWP_NOMOVE | SWP_NOZORDER);
        Pump(app);
        checkPanes(150);
    }
    {
        SCOPED_TRACE("new column info after RecalcLayout");
        // The new size takes effect with RecalcLayout, not with SetColumnInfo.
        sp.SetColumnInfo(0, 220, 10);
        sp.RecalcLayout();
        checkPanes(220);
    }
    {
        SCOPED_TRACE("public sizes: a wider gap and no borders");
        // These values stay in force for the blocks below: the redraw check looks for a bar 12
        // pixels wide, and the drag has to hit that bar.
        sp.m_cxSplitterGap = sp.m_cxSplitter = 12;
        sp.m_cxBorder = sp.m_cyBorder = 0;
        sp.RecalcLayout();
        checkPanes(220);
    }
    {
        SCOPED_TRACE("a column below its minimum collapses");
        // An ideal width of 5 is below the minimum of 10, so the column is laid out with width 0.
        // This check works with the borders at 0, as set above; a border would push the pane's
        // expected edges past each other.
        sp.SetColumnInfo(0, 5, 10);
        sp.RecalcLayout();
        checkPanes(0);
        // Brings the column back with no minimum. The redraw and drag blocks rely on the bar
        // starting at 200.
        sp.SetColumnInfo(0, 200, 0);
        sp.RecalcLayout();
        checkPanes(200);
    }
    {
        SCOPED_TRACE("OnDrawSplitter: NULL DC invalidates, the paint draws");
        // Outstanding paints are finished first, so the update region and the recorded calls
        // afterwards come from RecalcLayout alone.
        Pump(app);
        sp.draws.clear();
        sp.RecalcLayout();
        bool barInvalidated = false;
        for (const DrawCall& d : sp.draws)
            if (!d.withDC && d.type == CSplitterWnd::splitBar && d.rect.left == 200 && d.rect.Width() == 12) barInvalidated = true;
        EXPECT_TRUE(barInvalidated);
        CRect upd;
        // Reading the update rectangle does not validate it, so UpdateWindow below still has
        // something to paint.
        EXPECT_TRUE(::GetUpdateRect(sp.m_hWnd, &upd, FALSE));
        sp.draws.clear();
        // UpdateWindow sends WM_PAINT directly, so the draw calls are recorded by the time it
        // returns.
        sp.UpdateWindow();
        bool barDrawn = false;
        for (const DrawCall& d : sp.draws)
            if (d.withDC && d.type == CSplitterWnd::splitBar) barDrawn = true;
        EXPECT_TRUE(barDrawn);
    }
    {
        SCOPED_TRACE("dragging the bar ends in StopTracking and moves the column");
        CRect sc;
        sp.GetClientRect(&sc);
        int y = sc.Height() / 2;
        // The bar covers 200 to 212, so 205 hits it 5 pixels in. Letting go at 265 moves it by 60,
        // from 200 to 260. The messages are posted so the pump delivers them in order, as it would
        // real input.
        sp.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(205, y));
        sp.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(235, y));
        sp.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(265, y));
        sp.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(265, y));
        Pump(app);
        ASSERT_EQ(1u, sp.stops.size());
        EXPECT_TRUE(sp.stops[0]);
        EXPECT_FALSE(sp.IsTracking());
        EXPECT_EQ(nullptr, ::GetCapture());
        checkPanes(260);
        // Escape cancels: StopTracking(FALSE), the column stays.
        sp.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(265, y));
        sp.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, y));
        sp.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
        Pump(app);
        // The bar now covers 260 to 272, so the second press at 265 hits it again. Escape adds a
        // second entry, FALSE, and the move to 300 is dropped.
        ASSERT_EQ(2u, sp.stops.size());
        EXPECT_FALSE(sp.stops[1]);
        checkPanes(260);
    }

    // Commands: the menu's document command reaches the document, the application's the
    // application, an accelerator the document.
    frame->SendMessage(WM_COMMAND, ID_TEST_DOC_CMD);
    EXPECT_EQ(1, doc->docCommands);
    frame->SendMessage(WM_COMMAND, ID_TEST_APP_CMD);
    EXPECT_EQ(1, app.appCommands);
    {
        // The message is built by hand and handed straight to PreTranslateMessage. The accelerator
        // lookup takes the Ctrl key from the thread's key state, so that table is changed first;
        // 0x80 is the bit for a key held down.
        MSG m{frame->m_hWnd, WM_KEYDOWN, 'D', 0, 0, {0, 0}};
        BYTE keys[256];
        ::GetKeyboardState(keys);
        BYTE saved = keys[VK_CONTROL];
        keys[VK_CONTROL] = 0x80;
        ::SetKeyboardState(keys);
        EXPECT_TRUE(app.PreTranslateMessage(&m));
        // Ctrl is put back, or the later steps would run as if it were still held.
        keys[VK_CONTROL] = saved;
        ::SetKeyboardState(keys);
        EXPECT_EQ(2, doc->docCommands);
    }

    // Menu update on WM_INITMENUPOPUP.
    HMENU hPopup = ::GetSubMenu(::GetMenu(frame->m_hWnd), 0);
    // Sending the message updates the items without opening the menu, which would start a modal
    // loop.
    frame->SendMessage(WM_INITMENUPOPUP, (WPARAM)hPopup, 0);
    {
        SCOPED_TRACE("menu states");
        EXPECT_FALSE(MenuState(hPopup, ID_TEST_DOC_CMD) & MF_GRAYED);
        EXPECT_FALSE(MenuState(hPopup, ID_TEST_APP_CMD) & MF_GRAYED);
        // No command target handles this id, so the update grays the item, whereas the document's
        // and the application's commands stay enabled.
        EXPECT_TRUE(MenuState(hPopup, ID_MENU_NOHANDLER) & MF_GRAYED);
        EXPECT_TRUE(MenuState(hPopup, ID_MENU_UPDATE) & MF_CHECKED);
        EXPECT_TRUE(MenuState(hPopup, ID_VIEW_TOOLBAR) & MF_CHECKED);
        EXPECT_TRUE(MenuState(hPopup, ID_VIEW_STATUS_BAR) & MF_CHECKED);
    }

    // Idle update of the tool bar's controls and the indicators; "Ready" at idle.
    Pump(app);
    {
        SCOPED_TRACE("tool-bar controls at idle");
        EXPECT_TRUE(frame->btnHandled.IsWindowEnabled());
        EXPECT_FALSE(frame->btnNoHandler.IsWindowEnabled());
        EXPECT_TRUE(frame->btnUpdate.IsWindowEnabled());
        EXPECT_EQ(BST_CHECKED, frame->btnUpdate.GetCheck());
        EXPECT_TRUE(frame->combo.IsWindowEnabled());
        frame->updateEnable = FALSE;
        // The new value is picked up during idle processing, so the pump has to run after each
        // change of the flag.
        Pump(app);
        EXPECT_FALSE(frame->btnUpdate.IsWindowEnabled());
        frame->updateEnable = TRUE;
        Pump(app);
        EXPECT_TRUE(frame->btnUpdate.IsWindowEnabled());
        // The click is notified to the button's parent, the tool bar, and still has to reach the
        // frame's OnHandled.
        frame->btnHandled.SendMessage(BM_CLICK);
        EXPECT_EQ(1, frame->handled);
    }
    EXPECT_STREQ(L"Ready", (LPCWSTR)PaneText(frame->statusBar, 0));
    {
        SCOPED_TRACE("CAP indicator follows the key state");
        BYTE keys[256];
        ::GetKeyboardState(keys);
        BYTE saved = keys[VK_CAPITAL];
        // For a toggle key the low bit of the entry is the on or off state; 0 and 1 switch Caps
        // Lock without a key press. The table belongs to this thread, so the keyboard itself is
        // not affected.
        keys[VK_CAPITAL] = 0;
        ::SetKeyboardState(keys);
        Pump(app);
        EXPECT_STREQ(L"", (LPCWSTR)PaneText(frame->statusBar, 1));
        keys[VK_CAPITAL] = 1;
        ::SetKeyboardState(keys);
        Pump(app);
        EXPECT_STREQ(L"CAP", (LPCWSTR)PaneText(frame->statusBar, 1));
        keys[VK_CAPITAL] = saved;
        ::SetKeyboardState(keys);
    }
    {
        SCOPED_TRACE("fly-by prompts");
        frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_TEST_DOC_CMD, MF_STRING), (LPARAM)hPopup);
        EXPECT_STREQ(L"Runs the document command", (LPCWSTR)PaneText(frame->statusBar, 0));
        // Flags of 0xFFFF together with a null menu are how Windows reports that the menu was
        // closed, which brings the idle text back.
        frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        EXPECT_STREQ(L"Ready", (LPCWSTR)PaneText(frame->statusBar, 0));
        // The pointer over a tool-bar control shows its prompt; leaving it brings "Ready" back.
        CRect rb;
        frame->btnHandled.GetWindowRect(&rb);
        ::SetCursorPos(rb.CenterPoint().x, rb.CenterPoint().y);
        // Sent by hand so the prompt does not depend on when real mouse messages arrive; the
        // pointer was placed on the button first so that its position agrees.
        frame->btnHandled.SendMessage(WM_SETCURSOR, (WPARAM)frame->btnHandled.m_hWnd, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_STREQ(L"Runs the handled command", (LPCWSTR)PaneText(frame->statusBar, 0));
        ::SetCursorPos(rcSplit.left + 400, 5);
        CRect rf;
        frame->GetWindowRect(&rf);
        ::SetCursorPos(rf.left + 300, rf.bottom - 60);
        // Nothing tells the bar directly that the pointer has left, so half a second of pumping
        // gives it time to notice.
        Pump(app, 500);
        EXPECT_STREQ(L"Ready", (LPCWSTR)PaneText(frame->statusBar, 0));
    }
    {
        SCOPED_TRACE("tool tips: the text after the line break");
        HWND tip = frame->toolBar.GetToolTips();
        ASSERT_NE(nullptr, tip);
        // The bar holds four controls, three buttons and a combo box, and each needs a tool of its
        // own.
        EXPECT_GE((int)::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 4);
        // Plays the tool tip's request for its text. With TTF_IDISHWND set, idFrom carries a
        // window handle and not a command id.
        NMTTDISPINFOW di{};
        di.hdr.hwndFrom = tip;
        di.hdr.idFrom = (UINT_PTR)frame->btnHandled.m_hWnd;
        di.hdr.code = TTN_GETDISPINFOW;
        di.uFlags = TTF_IDISHWND;
        frame->toolBar.SendMessage(WM_NOTIFY, 0, (LPARAM)&di);
        ASSERT_NE(nullptr, di.lpszText);
        EXPECT_STREQ(L"Handled tip", di.lpszText);
    }
    {
        SCOPED_TRACE("bar toggles 59392 and 59393");
        frame->SendMessage(WM_COMMAND, ID_VIEW_TOOLBAR);
        EXPECT_FALSE(frame->toolBar.IsWindowVisible());
        EXPECT_EQ(0, RectIn(sp.m_hWnd, frame->m_hWnd).top);
        // The check marks are refreshed only when a popup is about to open, so the message is sent
        // again before the state is read.
        frame->SendMessage(WM_INITMENUPOPUP, (WPARAM)hPopup, 0);
        EXPECT_FALSE(MenuState(hPopup, ID_VIEW_TOOLBAR) & MF_CHECKED);
        frame->SendMessage(WM_COMMAND, ID_VIEW_STATUS_BAR);
        EXPECT_FALSE(frame->statusBar.IsWindowVisible());
        // Read again because the frame has been widened since the first measurement.
        frame->GetClientRect(&client);
        EXPECT_EQ(client.bottom, RectIn(sp.m_hWnd, frame->m_hWnd).bottom);
        // Both bars are switched back on, which also restores the layout for the drag and the
        // screenshot.
        frame->SendMessage(WM_COMMAND, ID_VIEW_TOOLBAR);
        frame->SendMessage(WM_COMMAND, ID_VIEW_STATUS_BAR);
        EXPECT_TRUE(frame->toolBar.IsWindowVisible());
        EXPECT_TRUE(frame->statusBar.IsWindowVisible());
        EXPECT_EQ(rcTool.bottom, RectIn(sp.m_hWnd, frame->m_hWnd).top);
    }

    // An OLE drag of a CF_HDROP block onto the list, driven by the mouse.
    {
        SCOPED_TRACE("OLE drag of files onto the list view");
        ASSERT_TRUE(list->registered);
        Pump(app);
        CRect rl;
        list->GetWindowRect(&rl);
        CRect rt;
        tree->GetWindowRect(&rt);
        // The drag starts over the tree, so the pointer has to cross into the list and cause a
        // DragEnter there.
        POINT start = rt.CenterPoint();
        ::SetCursorPos(start.x, start.y);
        SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, start.x, start.y);
        // The button must really be down in the system's view, because the drag loop ends as soon
        // as it finds it released.
        SendMouse(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE, start.x, start.y);
        Pump(app, 100);
        COleDataSource source;
        CStringArray paths;
        paths.Add(L"C:\\music\\track 1.wav");
        paths.Add(L"C:\\data\\\x65e5\x672c.txt");
        // The source owns the block from here on, so the test does not free it.
        source.CacheGlobalData(CF_HDROP, OrvBuildDropFiles(paths));
        DragPlan plan{rl.CenterPoint(), &list->enters};
        HANDLE th = ::CreateThread(nullptr, 0, DriveDrag, &plan, 0, nullptr);
        // Returns once DriveDrag has released the button; the list's handlers run on this thread
        // in the meantime.
        DROPEFFECT effect = source.DoDragDrop(DROPEFFECT_COPY);
        ::WaitForSingleObject(th, 120000);
        ::CloseHandle(th);
        // A further release where the pointer now is, so that no later step runs with the button
        // held.
        SendMouse(MOUSEEVENTF_LEFTUP);
        EXPECT_EQ((DROPEFFECT)DROPEFFECT_COPY, effect);
        EXPECT_GE(list->enters, 1);
        ASSERT_EQ(2u, list->dropped.size());
        EXPECT_STREQ(L"C:\\music\\track 1.wav", (LPCWSTR)list->dropped[0]);
        EXPECT_STREQ(L"C:\\data\\\x65e5\x672c.txt", (LPCWSTR)list->dropped[1]);
        EXPECT_EQ((DROPEFFECT)DROPEFFECT_COPY, list->droppedEffect);
    }

    // The screenshot for a person to look at.
    Pump(app, 200);
    // SaveBmp reads the screen, so the frame and its children are repainted in full first.
    frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    Pump(app, 200);
    EXPECT_TRUE(SaveBmp(frame->m_hWnd, WorkDir() + L"\\app_frame.bmp"));

    // Closing through OnClose: documents closed, window destroyed, the loop ends.
    CTestFrame::destroyed = false;
    // Posted and not sent, so the closing takes place inside Run.
    frame->PostMessage(WM_CLOSE);
    // Run ends on WM_QUIT and returns the exit code. The frame, the views and the document are
    // deleted by then, so their pointers must not be used below; the template still belongs to the
    // application.
    int rc = app.Run();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, app.exits);
    EXPECT_TRUE(CTestFrame::destroyed);
    EXPECT_EQ(nullptr, AfxGetMainWnd());
    EXPECT_EQ(0, g_docsAlive);
    EXPECT_EQ(nullptr, tmpl->GetFirstDocPosition());
}

// A frame whose creation fails leaves no document, no main window and nothing half done.
class CFailFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CFailFrame)
public:
    static int deleted;
    ~CFailFrame() override { ++deleted; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT) { return -1; }
    DECLARE_MESSAGE_MAP()
};
int CFailFrame::deleted = 0;
IMPLEMENT_DYNCREATE(CFailFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CFailFrame, CFrameWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(Application, FailedFrameCreationLeavesNothingBehind)
{
    CWinApp app(L"Failing");
    app.AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CFailFrame), nullptr));
    CCommandLineInfo info;
    // The failure has to travel from OnCreate through the template up to this return value.
    EXPECT_FALSE(app.ProcessShellCommand(info));
    // Exactly one: 0 would be a leaked frame and 2 a double deletion.
    EXPECT_EQ(1, CFailFrame::deleted);
    EXPECT_EQ(0, g_docsAlive);
    EXPECT_EQ(nullptr, AfxGetMainWnd());
    POSITION pos = app.GetFirstDocTemplatePosition();
    // The template outlives the failed opening but must no longer list the document.
    EXPECT_EQ(nullptr, app.GetNextDocTemplate(pos)->GetFirstDocPosition());
}

// F6 and Shift+F6 take the focus round the views of nested splitters, also through a pane
// frame; a hidden view is passed over.
TEST(Application, NextAndPreviousPaneGoRoundTheViewsOfNestedSplitters)
{
    CWinApp app(L"Panes");
    // Allocated with new because a frame window deletes itself when its window is destroyed;
    // DestroyWindow at the end releases it.
    CFrameWnd* frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"panes", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 600, 400)));
    // On the stack, and declared so that their windows are destroyed by DestroyWindow before the
    // objects go out of scope.
    CSplitterWnd outer, inner;
    ASSERT_TRUE(outer.CreateStatic(frame, 1, 2));
    ASSERT_TRUE(outer.CreateView(0, 0, RUNTIME_CLASS(CTestTree), CSize(150, 0), nullptr));
    // Column 1: a pane frame that holds a splitter of two lists and a hidden third one.
    CFrameWnd* paneFrame = new CFrameWnd;
    // Created with the outer splitter as parent. The splitter finds its panes by child id, so the
    // following call gives the frame the id of row 0, column 1.
    ASSERT_TRUE(paneFrame->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &outer));
    ::SetWindowLongPtrW(paneFrame->m_hWnd, GWLP_ID, outer.IdFromRowCol(0, 1));
    ASSERT_TRUE(inner.CreateStatic(paneFrame, 3, 1));
    for (int row = 0; row < 3; ++row) ASSERT_TRUE(inner.CreateView(row, 0, RUNTIME_CLASS(CTestList), CSize(0, 80), nullptr));
    inner.GetPane(2, 0)->ShowWindow(SW_HIDE);
    outer.MoveWindow(0, 0, 580, 350);
    paneFrame->MoveWindow(160, 0, 400, 350);
    inner.MoveWindow(0, 0, 400, 350);
    frame->SetForegroundWindow();
    Pump(app);
    const HWND tree = outer.GetPane(0, 0)->m_hWnd, list0 = inner.GetPane(0, 0)->m_hWnd, list1 = inner.GetPane(1, 0)->m_hWnd;
    // The order is tree, list0, list1 and round again. The fourth step goes from list1 to the tree
    // and so passes over the hidden third list; the first step back goes from the tree to list1.
    struct Step {
        UINT id;
        HWND expected;
    } steps[] = {{ID_NEXT_PANE, tree}, {ID_NEXT_PANE, list0}, {ID_NEXT_PANE, list1}, {ID_NEXT_PANE, tree},
                 {ID_PREV_PANE, list1}, {ID_PREV_PANE, list0}, {ID_PREV_PANE, tree}};
    ::SetFocus(frame->m_hWnd);
    for (const Step& st : steps) {
        // A 1 in the high word marks the command as coming from an accelerator, as it does when F6
        // is pressed.
        frame->SendMessage(WM_COMMAND, MAKEWPARAM(st.id, 1), 0);
        EXPECT_EQ(st.expected, ::GetFocus());
    }
    frame->DestroyWindow();
}

// The two halves of a drag, without the mouse: the data source's block as a drop target reads it.
TEST(OleDragDrop, DataSourceBlockIsWideDropFiles)
{
    CStringArray paths;
    paths.Add(L"C:\\a.txt");
    paths.Add(L"D:\\folder with space");
    HGLOBAL h = OrvBuildDropFiles(paths);
    ASSERT_NE(nullptr, h);
    const BYTE* p = static_cast<const BYTE*>(::GlobalLock(h));
    // The header is read byte by byte, lowest first. The value 20 is the offset of the file list,
    // which begins right after the 20-byte header.
    EXPECT_EQ(20u, (UINT)(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24));  // pFiles
    EXPECT_EQ(1u, (UINT)(p[16] | p[17] << 8 | p[18] << 16 | p[19] << 24));  // fWide
    const wchar_t* list = reinterpret_cast<const wchar_t*>(p + 20);
    EXPECT_STREQ(L"C:\\a.txt", list);
    // The first path has 8 characters and a terminator, so the second starts at index 9.
    EXPECT_STREQ(L"D:\\folder with space", list + 9);
    // The second path takes 20 characters and a terminator, so index 9 + 21 = 30 holds the extra
    // null that ends the list.
    EXPECT_EQ(L'\0', list[9 + 21]);
    ::GlobalUnlock(h);

    COleDataSource source;
    // The block passes to the source here; h is not freed by the test.
    source.CacheGlobalData(CF_HDROP, h);
    COleDataObject obj;
    // FALSE means that obj does not release the data object, which belongs to the source.
    obj.Attach(source.GetDataObject(), FALSE);
    EXPECT_TRUE(obj.IsDataAvailable(CF_HDROP));
    EXPECT_FALSE(obj.IsDataAvailable(CF_TEXT));
    // A separate block that the caller has to free, as the test does once the paths have been
    // read.
    HGLOBAL copy = obj.GetGlobalData(CF_HDROP);
    CStringArray got;
    ASSERT_TRUE(OrvReadDropFiles(copy, got));
    ::GlobalFree(copy);
    ASSERT_EQ(2, (int)got.GetSize());
    EXPECT_STREQ(L"D:\\folder with space", (LPCWSTR)got[1]);
}

}  // namespace
