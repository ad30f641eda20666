/*
 * Builds the main window and settles what its own thread, the pages' worker and the system may do
 * at the same time. A non-null m_hWorker is the busy mark, set by StartWorker and cleared by the
 * worker through WorkerFinished; meanwhile closing, shell notices and a second worker are refused.
 * The narrower m_bFormatRunning makes the window refuse suspend and the end of the session. Shell
 * notices and the retry timer both end in a call to the current page. The power warning has a
 * further thread, whose record is guarded by a mutex.
 */
#include "ui/main_dlg.h"

#include "ui/ram_platform.h"
#include "ui/resource.h"

#include <cwctype>

namespace {

constexpr wchar_t kWindowMapping[] = L"Local\\VORANTE DVD-RAM Utility(HWND)";

// Publishes the main window's handle for a second copy of the program; the mapping stays open
// for the life of the process.
void PublishMainWindow(HWND window) {
    static HANDLE mapping = nullptr;
    HANDLE h = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kWindowMapping);
    if (!h)
        return;
    if (void* view = ::MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 4)) {
        *static_cast<volatile DWORD*>(view) = DWORD(UINT_PTR(window));  // 32-bit handle values
        ::UnmapViewOfFile(view);
    }
    // The named mapping lives only as long as a handle to it is open, so the first handle is kept.
    // A later call has written its window into the same mapping and needs no second handle.
    if (!mapping)
        mapping = h;
    else
        ::CloseHandle(h);
}

}  // namespace

CString RamString(UINT id) {
    CString text;
    // Strings come from the skin's module, or from the program itself while the skin has none.
    text.LoadString(GetRamSkin().hInstance ? GetRamSkin().hInstance : ::GetModuleHandleW(nullptr), id);
    return text;
}

int RamMessageBox(HWND owner, UINT textId, UINT type, const CString* formatted) {
    // A ready-made text replaces the resource string, but textId is still passed on to identify
    // the message.
    CString text = formatted ? *formatted : RamString(textId);
    return OrvMessageBox(owner, text, RamString(IDS_APP_CAPTION), type, textId);
}

// ---------------------------------------------------------------- power message box
PowerMessageBox::~PowerMessageBox() {
    // Run works on this object's members, so destruction waits until the user has closed the box
    // and the thread has ended.
    if (m_hThread) {
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
    }
}

bool PowerMessageBox::IsShown() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The owner doubles as the mark that a box is up: Show sets it and Run clears it once the box
    // is closed.
    return m_hOwner != nullptr;
}

void PowerMessageBox::Show(HWND owner, LPCWSTR caption) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hOwner)
        return;
    // Waiting with the lock held cannot deadlock: Run clears m_hOwner under this lock as its last
    // act, so a null owner seen here means that Run has already let the lock go.
    if (m_hThread) {
        // The previous box is closed; its thread ends without touching the record again.
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    m_hOwner = owner;
    m_nType = MB_ICONWARNING;
    m_text = RamString(IDS_STANDBY_REFUSED);
    m_caption = caption;
    m_hThread = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
    // Without this rollback the record would claim a box that never appeared, and each later Show
    // would return early.
    if (!m_hThread) {
        m_hOwner = nullptr;
        m_text.Empty();
        m_caption.Empty();
    }
}

DWORD WINAPI PowerMessageBox::Run(LPVOID param) {
    auto* self = static_cast<PowerMessageBox*>(param);
    HWND owner;
    UINT type;
    CString text, caption;
    {
        // The record is copied so that the lock is free while the box is open; otherwise Show and
        // IsShown would block their caller until the user closed it.
        std::lock_guard<std::mutex> guard(self->m_lock);
        owner = self->m_hOwner;
        type = self->m_nType;
        text = self->m_text;
        caption = self->m_caption;
    }
    GetRamPlatform().ShowPowerWarning(owner, text, caption, type);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_hOwner = nullptr;
    self->m_text.Empty();
    self->m_caption.Empty();
    return 0;
}

// ---------------------------------------------------------------- the dialog
CVorRamUtilDlg::CVorRamUtilDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CVorRamUtilDlg::~CVorRamUtilDlg() {
    if (m_hIcon)
        ::DestroyIcon(m_hIcon);
}

BOOL CVorRamUtilDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HINSTANCE instance = GetRamSkin().hInstance ? GetRamSkin().hInstance : ::GetModuleHandleW(nullptr);
    PublishMainWindow(m_hWnd);

    m_hIcon = (HICON)::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, (LPARAM)m_hIcon);
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, (LPARAM)m_hIcon);

    m_captionStrip.SetUp(m_hWnd);

    m_closeButton.SubclassWindow(::GetDlgItem(m_hWnd, IDCANCEL));
    m_footer.AddRight(&m_closeButton);
    m_blankButton.SubclassWindow(::GetDlgItem(m_hWnd, IDC_FOOTER_BLANK));
    m_footer.SetMiddle(&m_blankButton);
    ::EnableWindow(m_blankButton.m_hWnd, FALSE);

    m_tabBar.CreateBackground(m_hWnd, instance);
    m_tabBar.AddTab(IDC_TAB_FORMAT, RamString(IDS_PF_TITLE));
    m_tabBar.AddTab(IDC_TAB_WRITEPROTECT, RamString(IDS_WP_TITLE));

    PIDLIST_ABSOLUTE computer = nullptr;
    if (SUCCEEDED(::SHGetSpecialFolderLocation(m_hWnd, CSIDL_DRIVES, &computer)) && computer) {
        // Watches the computer folder itself without its subfolders. New delivery passes a handle
        // instead of plain pointers, which is why OnShellChangeMessage has to lock each notice.
        SHChangeNotifyEntry entry{computer, FALSE};
        m_nNotifyId = ::SHChangeNotifyRegister(m_hWnd, SHCNRF_ShellLevel | SHCNRF_NewDelivery, kRamShellEvents,
                                               UWM_RAM_SHELL_CHANGE, 1, &entry);
        ::ILFree(computer);
    }

    // Each page gets this dialog as its parent and so as its main dialog. The format page already
    // lists drives and starts a query while it is being created, so the members it calls here must
    // be ready.
    m_formatPage.Create(IDD_PHYSICAL_FORMAT, this);
    m_wpPage.Create(IDD_WRITE_PROTECT, this);

    RECT page{};
    ::GetWindowRect(m_formatPage.m_hWnd, &page);
    // The client area must hold the page, footer, tab row and caption strip. AdjustWindowRectEx
    // then adds the standard frame, which knows nothing of the strip.
    RECT size{0, 0, page.right - page.left,
              page.bottom - page.top + GetFooterBitmapSize().cy + m_tabBar.Height() + m_captionStrip.Height()};
    ::AdjustWindowRectEx(&size, DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)), FALSE,
                         DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, size.right - size.left, size.bottom - size.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Measured after the resize, because the footer is placed from the final bottom edge.
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_footer.Layout(client.left, client.right, client.bottom);
    ::SetWindowPos(m_tabBar.Background(), nullptr, 0, 0, client.right - client.left, m_tabBar.Height(),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_tabBar.Layout(client.left);

    // SwitchTab returns at once for the tab already selected. Selecting the other one first makes
    // sure that the call below really shows the format page and sets m_pCurrentPage.
    m_tabBar.Select(IDC_TAB_WRITEPROTECT);
    SwitchTab(IDC_TAB_FORMAT);

    // SwitchTab has just refreshed the page, so a missing letter means that there was no drive to
    // query. Ending the dialog during its initialisation keeps it from being shown.
    if (!m_pCurrentPage || !::iswalpha(m_pCurrentPage->GetDriveLetter())) {
        RamMessageBox(m_hWnd, IDS_NO_DRIVE, MB_OK | MB_ICONERROR);
        EndDialog(0);
    }
    return TRUE;
}

// Empty so that the Enter key does not close the utility.
void CVorRamUtilDlg::OnOK() {}

void CVorRamUtilDlg::OnCancel() {
    // The worker uses a page that is a member of this dialog, so the dialog must outlive it.
    if (!IsWorkerRunning())
        CDialog::OnCancel();
}

BOOL CVorRamUtilDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = LOWORD(wParam);
    if ((id == IDC_TAB_FORMAT || id == IDC_TAB_WRITEPROTECT) && HIWORD(wParam) == BN_CLICKED) {
        SwitchTab(int(id));
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CVorRamUtilDlg::SwitchTab(int id) {
    if (id == m_tabBar.Selected())
        return;
    // A retry still due belongs to the page being left; the refresh below starts a new one if its
    // query fails.
    StopRetryTimer();
    m_tabBar.Select(id);
    CVorRamUtilChildDlg* shown = id == IDC_TAB_FORMAT ? static_cast<CVorRamUtilChildDlg*>(&m_formatPage) : &m_wpPage;
    CVorRamUtilChildDlg* hidden = shown == &m_formatPage ? static_cast<CVorRamUtilChildDlg*>(&m_wpPage) : &m_formatPage;
    ::SetWindowPos(shown->m_hWnd, HWND_TOP, 0, m_tabBar.Height(), 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    ::ShowWindow(hidden->m_hWnd, SW_HIDE);
    m_pCurrentPage = shown;
    shown->RefreshDrives();
}

BOOL CVorRamUtilDlg::StartWorker(LPTHREAD_START_ROUTINE procedure, CVorRamUtilChildDlg* page) {
    if (IsWorkerRunning())
        return FALSE;
    RamPlatform& platform = GetRamPlatform();
    // Registered before the thread exists, so that the reason is in place for the worker's whole
    // run; a failed thread creation withdraws it again.
    platform.ShutdownBlockReasonCreate(m_hWnd, RamString(IDS_SHUTDOWN_REASON));
    // Suspended until the mark is set, so that a quick worker cannot clear it first.
    HANDLE thread = ::CreateThread(nullptr, 0, procedure, page, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        platform.ShutdownBlockReasonDestroy(m_hWnd);
        return FALSE;
    }
    m_hWorker = thread;
    ::ResumeThread(thread);
    return TRUE;
}

void CVorRamUtilDlg::WorkerFinished() {
    GetRamPlatform().ShutdownBlockReasonDestroy(m_hWnd);
    // Called on the worker itself. The exchange clears the busy mark and takes the handle in one
    // step, so the handle is closed just once; closing it does not stop the thread, which still
    // has to return.
    if (HANDLE thread = m_hWorker.exchange(nullptr))
        ::CloseHandle(thread);
}

// Setting a timer with the same window and id replaces the old one, so repeated failures do not
// pile up timers.
void CVorRamUtilDlg::StartRetryTimer() { m_nRetryTimer = ::SetTimer(m_hWnd, IDT_STATUS_RETRY, 1000, nullptr); }

void CVorRamUtilDlg::StopRetryTimer() {
    if (m_nRetryTimer) {
        ::KillTimer(m_hWnd, m_nRetryTimer);
        m_nRetryTimer = 0;
    }
}

// Greys the controls whose actions OnCancel and WM_CLOSE would refuse during a worker's run, and
// the tabs, whose switch would refresh a page.
void CVorRamUtilDlg::EnableMainControls(bool enable) {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDCANCEL), enable);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_TAB_WRITEPROTECT), enable);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_TAB_FORMAT), enable);
    ::EnableMenuItem(::GetSystemMenu(m_hWnd, FALSE), SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void CVorRamUtilDlg::OnShellChange(LONG event, PCIDLIST_ABSOLUTE pidl) {
    if (IsWorkerRunning() || !(event & kRamShellEvents) || !pidl || !m_pCurrentPage)
        return;
    WCHAR path[MAX_PATH] = L"";
    if (!::SHGetPathFromIDListW(pidl, path) || !path[0])
        return;
    WCHAR letter = m_pCurrentPage->GetDriveLetter();
    if (letter && ::towupper(path[0]) == ::towupper(letter))
        m_pCurrentPage->RefreshDrives();
}

LRESULT CVorRamUtilDlg::OnShellChangeMessage(WPARAM wParam, LPARAM lParam) {
    if (IsWorkerRunning())
        return 0;
    PIDLIST_ABSOLUTE* pidls = nullptr;
    LONG event = 0;
    HANDLE lock = ::SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wParam), DWORD(lParam), &pidls, &event);
    if (!lock)
        return 0;
    // The item lists belong to the locked block, so they must be used up before the unlock. Only
    // the first is needed, as it names the item the event is about.
    OnShellChange(event, pidls ? pidls[0] : nullptr);
    ::SHChangeNotification_Unlock(lock);
    return 0;
}

void CVorRamUtilDlg::PaintMinimised() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, (WPARAM)dc, 0);
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    // Centres the icon, with the added 1 rounding an odd remainder up: a 37-pixel client and a
    // 32-pixel icon give an offset of 3.
    int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (r.right - r.left - cx + 1) / 2, (r.bottom - r.top - cy + 1) / 2, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

// Cases that break go on to the framework's handling at the end; those that return replace it or
// have already called it.
LRESULT CVorRamUtilDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        if (::IsIconic(m_hWnd)) {
            PaintMinimised();
            return 0;
        }
        break;
    case WM_QUERYDRAGICON:
        return (LRESULT)m_hIcon;
    case WM_NCCALCSIZE: {
        LRESULT r = CDialog::WindowProc(message, wParam, lParam);
        m_captionStrip.AfterNcCalcSize(wParam, lParam);
        return r;
    }
    case WM_NCPAINT:
        m_captionStrip.Draw();
        break;
    case WM_DRAWITEM:
        m_footer.DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        m_tabBar.DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        break;
    case WM_DESTROY:
        // Deregistered while the window still exists, so that no notice is sent to a dead handle;
        // the zero guards against a second call.
        if (m_nNotifyId) {
            ::SHChangeNotifyDeregister(m_nNotifyId);
            m_nNotifyId = 0;
        }
        break;
    case WM_CLOSE:
        // Swallowed during a worker's run, whichever way the close was requested.
        if (IsWorkerRunning())
            return 0;
        break;
    case WM_QUERYENDSESSION: {
        LRESULT r = CDialog::WindowProc(message, wParam, lParam);
        // The framework is asked first, but a running format overrides its consent.
        return m_bFormatRunning ? FALSE : r;
    }
    case WM_POWERBROADCAST:
        if ((wParam == 0 || wParam == 1) && m_bFormatRunning) {  // query suspend, query standby
            m_powerBox.Show(m_hWnd, RamString(IDS_APP_CAPTION));
            return BROADCAST_QUERY_DENY;
        }
        return TRUE;
    case UWM_RAM_SHELL_CHANGE:
        return OnShellChangeMessage(wParam, lParam);
    case WM_TIMER:
        // The timer is not stopped here: the format page's QueryStatus stops it first and a failed
        // query starts it again, so polling goes on once a second only while queries fail.
        if (wParam == IDT_STATUS_RETRY && m_pCurrentPage)
            m_pCurrentPage->QueryStatus();
        break;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
