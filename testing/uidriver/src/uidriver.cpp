/*
 * Drives the windows of an MFC program from a test and reads back what they show. Finding goes
 * through WaitUntil, which pumps messages between tries so that windows on the calling thread can
 * make progress. Click, Command and Close post their messages and return before these are handled,
 * so a test must pump or wait before it looks at the result. Fail records the window tree and then
 * cancels open dialogs, so a modal loop cannot hold up the test. UiThread runs a body on a second
 * thread and reaches it through a message-only window.
 */
#include "uidriver/uidriver.h"

#include <gtest/gtest.h>

#include "afxwin.h"
#include "orvfw_seams.h"

#include <commctrl.h>

#include <cstdio>

namespace uidriver {
namespace {

std::string Narrow(const std::wstring& w)
{
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)n, '\0');
    // The size is 0 for an empty string, and there is then nothing to convert.
    if (n) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring ClassOf(HWND h)
{
    wchar_t buf[128] = L"";
    ::GetClassNameW(h, buf, 128);
    return buf;
}

// This is the system's class for dialogs, which message boxes use as well.
bool IsDialogWindow(HWND h) { return ClassOf(h) == L"#32770"; }

// Top-level windows of a process (0: this one), visible ones only when asked.
std::vector<HWND> TopLevel(DWORD processId, bool visibleOnly)
{
    // The callback must be a lambda without captures, so the filter and the results travel through
    // its LPARAM.
    struct Ctx {
        DWORD pid;
        bool visible;
        std::vector<HWND> found;
    } ctx{processId ? processId : ::GetCurrentProcessId(), visibleOnly, {}};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            Ctx* c = reinterpret_cast<Ctx*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == c->pid && (!c->visible || ::IsWindowVisible(h))) c->found.push_back(h);
            return TRUE;
        },
        (LPARAM)&ctx);
    return ctx.found;
}

void DescribeTree(HWND h, int depth, std::string& out)
{
    // The timeout keeps a window that does not answer from blocking the dump; its text is then
    // left empty.
    wchar_t text[256] = L"";
    ::SendMessageTimeoutW(h, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 500, nullptr);
    RECT r{};
    ::GetWindowRect(h, &r);
    char line[160];
    // The width argument gives two spaces of indent per level, so depth 3 starts with six. The
    // text is added separately, so a long one is not cut by this buffer.
    snprintf(line, sizeof line, "%*s[%s] id=%d%s rect=%ld,%ld,%ld,%ld ", depth * 2, "", Narrow(ClassOf(h)).c_str(),
             ::GetDlgCtrlID(h), ::IsWindowVisible(h) ? "" : " hidden", r.left, r.top, r.right, r.bottom);
    out += line;
    out += "\"" + Narrow(text) + "\"";
    if (UINT id = DialogTemplateId(h)) out += " template=" + std::to_string(id);
    out += "\n";
    for (HWND c = ::GetWindow(h, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) DescribeTree(c, depth + 1, out);
}

HWND FindChild(HWND parent, int id)
{
    // The search goes depth first: a child's whole subtree is tried before its next sibling. With
    // duplicate ids, the first one met in that order is returned.
    for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (::GetDlgCtrlID(c) == id) return c;
        if (HWND d = FindChild(c, id)) return d;
    }
    return nullptr;
}

const wchar_t kInvokerClass[] = L"OrvUiDriverInvoker";
// Numbers from WM_APP upwards are left to applications, so they do not collide with system
// messages.
const UINT kInvokeMsg = WM_APP + 0x3A1;
const UINT kDrainMsg = WM_APP + 0x3A2;

// Runs on the thread that created the window, which is how Invoke gets a function executed there.
LRESULT CALLBACK InvokerProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == kInvokeMsg) {
        (*reinterpret_cast<const std::function<void()>*>(l))();
        // Invoke takes this nonzero result as proof that the function ran.
        return 1;
    }
    if (m == kDrainMsg) {
        ::SetEvent(reinterpret_cast<HANDLE>(l));
        return 0;
    }
    return ::DefWindowProcW(h, m, w, l);
}

}  // namespace

// ---------------------------------------------------------------- waiting
void Pump(DWORD ms)
{
    // At least one full pass is made, so Pump(0) still empties the queue and does the idle work
    // once.
    DWORD start = ::GetTickCount();
    // Null on a thread that MFC does not know; messages are then dispatched without
    // PreTranslateMessage, and there is no idle work.
    CWinThread* thread = AfxGetThread();
    for (;;) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // Leave it for the loop that owns the thread.
                ::PostQuitMessage((int)m.wParam);
                return;
            }
            // A true result from PreTranslateMessage means the message is used up and must not be
            // dispatched again.
            if (!thread || !thread->PreTranslateMessage(&m)) {
                ::TranslateMessage(&m);
                ::DispatchMessageW(&m);
            }
        }
        // OnIdle is called with a rising count until it reports that no more idle work is left.
        if (thread)
            for (LONG i = 0; thread->OnIdle(i); ++i) {}
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. The wait below lasts at most 20 ms, so idle work is repeated even when no
        // message arrives.
        DWORD spent = ::GetTickCount() - start;
        if (spent >= ms) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent < 20 ? ms - spent : 20, QS_ALLINPUT);
    }
}

// The condition is tested before any pumping, so one that already holds succeeds even with a
// timeout of 0. It may be called many times and should tolerate that.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs, const std::string& what)
{
    DWORD start = ::GetTickCount();
    for (;;) {
        if (cond()) return true;
        if (::GetTickCount() - start >= timeoutMs) break;
        Pump(20);
    }
    if (cond()) return true;
    Fail("timed out after " + std::to_string(timeoutMs) + " ms waiting for " + what);
    return false;
}

std::string WindowTree(DWORD processId)
{
    std::string out;
    for (HWND h : TopLevel(processId, false))
        if (::IsWindowVisible(h) || IsDialogWindow(h)) DescribeTree(h, 0, out);
    return out;
}

int CancelOpenDialogs()
{
    // Counts the dialogs that were sent a cancel, not those that closed; the messages are only
    // posted and still have to be handled.
    int n = 0;
    for (HWND h : TopLevel(0, true)) {
        if (!IsDialogWindow(h)) continue;
        ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        ++n;
    }
    return n;
}

void Fail(const std::string& what)
{
    // The tree is taken before the dialogs are cancelled, so it shows the windows as they were at
    // the failure.
    std::string tree = WindowTree();
    fprintf(stderr, "uidriver: %s\nwindows:\n%s", what.c_str(), tree.c_str());
    ADD_FAILURE() << what << "\nwindows:\n" << tree;
    CancelOpenDialogs();
}

// ---------------------------------------------------------------- finding
UINT DialogTemplateId(HWND hWnd) { return hWnd ? AfxGetDialogTemplateId(hWnd) : 0; }

// Looks once and reports no failure, which suits checks that a dialog is absent.
HWND TryFindDialog(UINT templateId)
{
    for (HWND h : TopLevel(0, true))
        if (DialogTemplateId(h) == templateId) return h;
    return nullptr;
}

HWND FindDialog(UINT templateId, DWORD timeoutMs)
{
    HWND found = nullptr;
    // Each try overwrites found, so it is null again when the wait times out.
    WaitUntil([&] { return (found = TryFindDialog(templateId)) != nullptr; }, timeoutMs,
              "dialog " + std::to_string(templateId));
    return found;
}

HWND TryFindWindow(const std::wstring& title, DWORD processId)
{
    for (HWND h : TopLevel(processId, true)) {
        wchar_t text[512] = L"";
        // A window that does not answer within a second is passed over, not treated as an error.
        // Titles are compared in full, and at most 511 characters are read.
        if (!::SendMessageTimeoutW(h, WM_GETTEXT, 512, (LPARAM)text, SMTO_ABORTIFHUNG, 1000, nullptr)) continue;
        if (title == text) return h;
    }
    return nullptr;
}

HWND FindWindowByTitle(const std::wstring& title, DWORD timeoutMs, DWORD processId)
{
    HWND found = nullptr;
    WaitUntil([&] { return (found = TryFindWindow(title, processId)) != nullptr; }, timeoutMs,
              "window \"" + Narrow(title) + "\"");
    return found;
}

// Looks through all levels below parent. A miss is recorded as a test failure but, unlike Fail,
// leaves open dialogs alone.
HWND Control(HWND parent, int id)
{
    HWND h = parent ? FindChild(parent, id) : nullptr;
    if (!h) ADD_FAILURE() << "no control " << id << " in window\n" << WindowTree();
    return h;
}

// ---------------------------------------------------------------- acting
void Click(HWND parent, int id)
{
    // The notification goes to the button's direct parent, which may be a page nested inside the
    // window passed in. It is posted so that a handler opening a modal dialog does not block the
    // caller.
    HWND button = Control(parent, id);
    if (!button) return;
    ::PostMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

// The zero notification code is the one a menu choice carries.
void Command(HWND hWnd, int id) { ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

void Close(HWND hWnd) { ::PostMessageW(hWnd, WM_CLOSE, 0, 0); }

void SendMouse(DWORD flags, POINT screen)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    // Absolute coordinates run from 0 to 65535 across the primary screen. With a width of 1920, x
    // = 1919 maps to 65535 and x = 960 to 32785.
    in.mi.dx = MulDiv(screen.x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = MulDiv(screen.y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    ::SendInput(1, &in, sizeof(in));
}

void SetText(HWND parent, int id, const std::wstring& text)
{
    // The text is sent rather than posted, so it has been handled when this returns.
    HWND h = Control(parent, id);
    if (!h) return;
    ::SendMessageW(h, WM_SETTEXT, 0, (LPARAM)text.c_str());
    // An edit sends EN_CHANGE itself; other controls get the notification typing would give.
    if (ClassOf(h) != L"Edit") ::SendMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), (LPARAM)h);
}

std::wstring GetText(HWND hWnd)
{
    // The reported length may be larger than the real one, so the string is cut to the count
    // WM_GETTEXT returns. The extra character makes room for the terminator.
    int n = (int)::SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring s((size_t)n + 1, L'\0');
    n = (int)::SendMessageW(hWnd, WM_GETTEXT, (WPARAM)n + 1, (LPARAM)&s[0]);
    s.resize((size_t)(n > 0 ? n : 0));
    return s;
}

// ---------------------------------------------------------------- reading
std::vector<std::vector<std::wstring>> ReadListView(HWND list)
{
    std::vector<std::vector<std::wstring>> rows;
    HWND header = (HWND)::SendMessageW(list, LVM_GETHEADER, 0, 0);
    // A list without a header, or with an empty one, is read as a single column.
    int columns = header ? (int)::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 1;
    if (columns < 1) columns = 1;
    int count = (int)::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        std::vector<std::wstring> row;
        for (int c = 0; c < columns; ++c) {
            wchar_t buf[1024] = L"";
            LVITEMW item{};
            item.iSubItem = c;
            // The message carries a pointer to this buffer and is not translated between
            // processes, so the list must belong to this process. Cells longer than 1023
            // characters are cut.
            item.pszText = buf;
            item.cchTextMax = 1024;
            ::SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)&item);
            row.push_back(buf);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<TreeRow> ReadTree(HWND tree)
{
    std::vector<TreeRow> rows;
    // Siblings are handled by the loop and children by recursion, so each parent's row comes
    // directly before its descendants. Collapsed items are included.
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
        for (; item; item = (HTREEITEM)::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
            wchar_t buf[1024] = L"";
            TVITEMW tv{};
            tv.mask = TVIF_TEXT;
            tv.hItem = item;
            tv.pszText = buf;
            tv.cchTextMax = 1024;
            ::SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tv);
            rows.push_back(TreeRow{depth, buf});
            walk((HTREEITEM)::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item), depth + 1);
        }
    };
    walk((HTREEITEM)::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0), 0);
    return rows;
}

ComboContents ReadCombo(HWND combo)
{
    ComboContents out;
    int count = (int)::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        // A negative length signals an error; the entry is then read into a minimal buffer and the
        // count returned decides what is kept.
        int len = (int)::SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0);
        std::wstring s((size_t)(len > 0 ? len : 0) + 1, L'\0');
        int got = (int)::SendMessageW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)&s[0]);
        s.resize((size_t)(got > 0 ? got : 0));
        out.items.push_back(s);
    }
    // The value is -1 when nothing is selected.
    out.selection = (int)::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return out;
}

std::vector<MenuRow> ReadMenu(HMENU menu)
{
    std::vector<MenuRow> rows;
    // A path holds the zero-based position at each level, so the third item of the first popup is
    // {0, 2}. Separators give no row but still take up a position.
    std::function<void(HMENU, std::vector<int>)> walk = [&](HMENU m, std::vector<int> path) {
        int n = ::GetMenuItemCount(m);
        for (int i = 0; i < n; ++i) {
            wchar_t buf[256] = L"";
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
            info.dwTypeData = buf;
            info.cch = 256;
            if (!::GetMenuItemInfoW(m, (UINT)i, TRUE, &info)) continue;
            std::vector<int> p = path;
            p.push_back(i);
            if (info.hSubMenu) {
                // A popup has no command of its own, so its row carries id 0 and is followed by
                // its items.
                rows.push_back(MenuRow{p, 0, buf});
                walk(info.hSubMenu, p);
            } else if (!(info.fType & MFT_SEPARATOR)) {
                rows.push_back(MenuRow{p, info.wID, buf});
            }
        }
    };
    walk(menu, {});
    return rows;
}

// ---------------------------------------------------------------- message boxes
void EnableSeams()
{
    orvfw::EnableTestSeams(true);
    orvfw::MessageBoxSeam::Clear();
    orvfw::FileDialogSeam::Clear();
    orvfw::FolderBrowserSeam::Clear();
    orvfw::DiskSpaceSeam::Clear();
}

void ScriptMessageBox(UINT stringId, int answer)
{
    // An id ties the answer to that prompt; 0 scripts an answer without naming one.
    if (stringId)
        orvfw::MessageBoxSeam::Script(stringId, answer);
    else
        orvfw::MessageBoxSeam::ScriptNext(answer);
}

std::vector<ShownBox> MessageBoxes()
{
    std::vector<ShownBox> out;
    for (const orvfw::MessageBoxRecord& r : orvfw::MessageBoxSeam::Records())
        out.push_back(ShownBox{(LPCWSTR)r.text, (LPCWSTR)r.caption, r.type, r.nIDPrompt, r.hOwner});
    return out;
}

std::vector<UINT> MessageBoxIds()
{
    std::vector<UINT> ids;
    for (const ShownBox& b : MessageBoxes())
        ids.push_back(b.stringId);
    return ids;
}

std::wstring LastMessageBoxText()
{
    const std::vector<ShownBox> boxes = MessageBoxes();
    // An empty result can mean that no box was shown or that the last one had no text.
    return boxes.empty() ? std::wstring() : boxes.back().text;
}

// ---------------------------------------------------------------- pictures
std::wstring WorkDir()
{
    wchar_t buf[MAX_PATH] = L"";
    DWORD n = ::GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    // An unset or overlong value falls back to the current directory. CreateDirectoryW makes only
    // the last level, so the parent must exist; its result is ignored because the directory is
    // often there already.
    std::wstring dir = n && n < MAX_PATH ? buf : L".";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

namespace {

// Copies w x h pixels of src from (x, y) into a PNG file.
bool BlitToPng(HDC src, int x, int y, int w, int h, const std::wstring& path)
{
    HDC mem = ::CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A positive height would store the bottom row first, while WritePng expects the top row
    // first.
    bi.bmiHeader.biHeight = -h;  // top down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp) {
        // The old bitmap must be selected back before bmp is deleted, since a bitmap still
        // selected into a DC cannot be deleted.
        HGDIOBJ old = ::SelectObject(mem, bmp);
        // GDI may batch the copy, so the flush after it has to come before bits is read directly.
        ok = ::BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY) != FALSE;
        ::GdiFlush();
        if (ok) {
            std::vector<unsigned char> rgb((size_t)w * h * 3);
            const unsigned char* px = static_cast<const unsigned char*>(bits);
            for (size_t i = 0; i < (size_t)w * h; ++i) {
                // Each pixel is stored as blue, green, red and an unused byte, so the order is
                // turned round here. Rows of 32-bit pixels need no padding, which lets one index
                // run across the whole picture.
                rgb[i * 3] = px[i * 4 + 2];
                rgb[i * 3 + 1] = px[i * 4 + 1];
                rgb[i * 3 + 2] = px[i * 4];
            }
            ok = WritePng(path, w, h, rgb);
        }
        ::SelectObject(mem, old);
        ::DeleteObject(bmp);
    }
    ::DeleteDC(mem);
    return ok;
}

// The window's picture, read from the screen or from the window's own DC.
bool SaveWindowPicture(HWND hWnd, bool ownDc, const std::wstring& path)
{
    RECT r{};
    if (!::GetWindowRect(hWnd, &r)) return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    // ReleaseDC needs the window the DC was obtained for, which is null for the screen.
    HWND from = ownDc ? hWnd : nullptr;
    HDC src = ownDc ? ::GetWindowDC(hWnd) : ::GetDC(nullptr);
    // A window DC has its origin at the window's own corner, while the screen DC needs the
    // window's position.
    bool ok = ownDc ? BlitToPng(src, 0, 0, w, h, path) : BlitToPng(src, r.left, r.top, w, h, path);
    ::ReleaseDC(from, src);
    return ok;
}

}  // namespace

// Reads the screen, so anything covering the window appears in the picture too.
bool SavePng(HWND hWnd, const std::wstring& path) { return SaveWindowPicture(hWnd, false, path); }

bool SaveOwnPng(HWND hWnd, const std::wstring& path) { return SaveWindowPicture(hWnd, true, path); }

bool SaveDialogPng(HWND hWnd, UINT id, const std::string& state)
{
    // Dialog 101 in state "open" is saved as dialog101_open.png.
    return SaveWindowPng(hWnd, "dialog" + std::to_string(id) + "_" + state);
}

bool SaveWindowPng(HWND hWnd, const std::string& name)
{
    // Let the window finish painting before the screen is read.
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump(0);
    // Characters are widened one by one, so the name must be plain ASCII.
    std::wstring wname(name.begin(), name.end());
    return SavePng(hWnd, WorkDir() + L"\\" + wname + L".png");
}

// ---------------------------------------------------------------- a user-interface thread
UiThread::UiThread(std::function<void()> body) : body_(std::move(body))
{
    // Main signals this event once invoker_ is set, and the constructor waits for it, so Invoke
    // and Drain can be used as soon as construction succeeds.
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread keeps a pointer to this object, so the object must stay at its address while the
    // thread runs.
    thread_ = ::CreateThread(nullptr, 0, &UiThread::Main, this, 0, &threadId_);
    if (!thread_ || ::WaitForSingleObject(ready_, kDefaultTimeoutMs) != WAIT_OBJECT_0)
        ADD_FAILURE() << "the user-interface thread did not start";
}

UiThread::~UiThread()
{
    if (thread_) {
        if (::WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) Join();
        ::CloseHandle(thread_);
    }
    if (ready_) ::CloseHandle(ready_);
}

// A thread that could not be created counts as finished.
bool UiThread::Finished() const { return !thread_ || ::WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

// Once the timeout has passed the result is false, even if the clean-up below then ends the
// thread. That clean-up makes up to three rounds, each after waiting 2 seconds for the thread.
bool UiThread::Join(DWORD timeoutMs)
{
    if (!thread_) return true;
    if (::WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0) return true;
    Fail("the user-interface thread did not end within " + std::to_string(timeoutMs) + " ms");
    // Close what is left so that the body's loop can end.
    for (int i = 0; i < 3 && ::WaitForSingleObject(thread_, 2000) != WAIT_OBJECT_0; ++i) {
        CancelOpenDialogs();
        for (HWND h : TopLevel(0, true)) {
            // Only this thread's windows are closed, whereas CancelOpenDialogs reaches visible
            // dialogs of the whole process.
            if (::GetWindowThreadProcessId(h, nullptr) == threadId_) ::PostMessageW(h, WM_CLOSE, 0, 0);
        }
    }
    return false;
}

bool UiThread::Invoke(const std::function<void()>& fn, DWORD timeoutMs)
{
    DWORD_PTR result = 0;
    // The call blocks until fn has run on the other thread, which must be handling messages for
    // that. A zero result counts as failure even when the send itself succeeded.
    if (invoker_ && ::SendMessageTimeoutW(invoker_, kInvokeMsg, 0, (LPARAM)&fn, SMTO_NORMAL, timeoutMs, &result) && result)
        return true;
    Fail("the user-interface thread did not run the call within " + std::to_string(timeoutMs) + " ms");
    return false;
}

bool UiThread::Drain(DWORD timeoutMs)
{
    // Posted messages leave one thread's queue in order, so the marker comes after them.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = invoker_ && ::PostMessageW(invoker_, kDrainMsg, 0, (LPARAM)done) &&
              ::WaitForSingleObject(done, timeoutMs) == WAIT_OBJECT_0;
    if (!ok) {
        // A marker never handled may still be; leak the event rather than free it under it.
        Fail("the user-interface thread did not handle its posted messages within " + std::to_string(timeoutMs) + " ms");
        return false;
    }
    ::CloseHandle(done);
    return true;
}

DWORD WINAPI UiThread::Main(LPVOID p)
{
    UiThread* self = static_cast<UiThread*>(p);
    WNDCLASSW wc{};
    wc.lpfnWndProc = InvokerProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kInvokerClass;
    ::RegisterClassW(&wc);
    // The window has to be created on this thread, since messages go to the thread that made it.
    // As a message-only window it is not listed by EnumWindows, so TopLevel and the dumps leave it
    // out.
    self->invoker_ = ::CreateWindowExW(0, kInvokerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ::SetEvent(self->ready_);
    // The body must run a message loop if Invoke or Drain is to get through. The window is
    // destroyed afterwards on this same thread, as DestroyWindow requires.
    self->body_();
    ::DestroyWindow(self->invoker_);
    return 0;
}

}  // namespace uidriver
