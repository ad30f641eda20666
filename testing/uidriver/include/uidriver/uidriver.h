// The UI driver: finds the program's windows and dialogs, works their controls the way a user
// would (clicks are posted, so a click that opens a modal dialog never blocks the driver), reads
// lists, trees and combo boxes, answers message boxes through the framework's seam and saves
// windows as PNG pictures. Every wait has a limit; on a timeout the driver records the window
// tree, cancels the open dialogs and fails the current test, so nothing hangs.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace uidriver {

constexpr DWORD kDefaultTimeoutMs = 15000;

// ---------------------------------------------------------------- waiting
// Handles the calling thread's messages (and the framework's idle work when the thread runs a
// framework application) for up to ms milliseconds; 0 handles what is queued and returns.
void Pump(DWORD ms = 0);
// Pumps until cond() holds. On a timeout: Fail(what) and false.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs, const std::string& what);
// Records the window tree, cancels open dialogs and fails the current test.
void Fail(const std::string& what);
// Every top-level window of this process with its children: class, id, text, one per line.
std::string WindowTree(DWORD processId = 0);
// Posts IDCANCEL to every visible dialog of this process (message boxes included).
int CancelOpenDialogs();

// ---------------------------------------------------------------- finding
// The template id a framework dialog keeps on its window; 0 for other windows.
UINT DialogTemplateId(HWND hWnd);
// A visible top-level dialog of this process made from the template (no wait).
HWND TryFindDialog(UINT templateId);
HWND FindDialog(UINT templateId, DWORD timeoutMs = kDefaultTimeoutMs);
// A visible top-level window with exactly this title, of the given process (0: this one).
HWND TryFindWindow(const std::wstring& title, DWORD processId = 0);
HWND FindWindowByTitle(const std::wstring& title, DWORD timeoutMs = kDefaultTimeoutMs, DWORD processId = 0);
// A descendant by control id (depth first); NULL and a test failure when missing.
HWND Control(HWND parent, int id);

// ---------------------------------------------------------------- acting
// Posts the click of a button: WM_COMMAND with BN_CLICKED to the button's parent.
void Click(HWND parent, int id);
// Posts WM_COMMAND of a command id (no control needed), e.g. IDCANCEL to a dialog.
void Command(HWND hWnd, int id);
// Posts WM_CLOSE to a window.
void Close(HWND hWnd);
// Mouse input as a user gives it, at a screen point (absolute, scaled to the primary screen).
void SendMouse(DWORD flags, POINT screen);
// Replaces the text of an edit (or any control) and tells its parent, as typing would (EN_CHANGE).
void SetText(HWND parent, int id, const std::wstring& text);
std::wstring GetText(HWND hWnd);

// ---------------------------------------------------------------- reading
// Rows of a list view, each with the texts of every column.
std::vector<std::vector<std::wstring>> ReadListView(HWND list);
struct TreeRow {
    int depth;
    std::wstring text;
};
// Every item of a tree view, depth first (collapsed branches included).
std::vector<TreeRow> ReadTree(HWND tree);
struct ComboContents {
    std::vector<std::wstring> items;
    int selection = -1;
};
ComboContents ReadCombo(HWND combo);
// Menu items of a menu and its submenus: path of submenu indices, id, text.
struct MenuRow {
    std::vector<int> path;
    UINT id;
    std::wstring text;
};
std::vector<MenuRow> ReadMenu(HMENU menu);

// ---------------------------------------------------------------- message boxes
// Switches the framework's test seams on (message boxes, file dialogs, folder browser, free
// space) and forgets earlier scripts and records.
void EnableSeams();
// Answers the next boxes of that string id (0: the next box whatever its text).
void ScriptMessageBox(UINT stringId, int answer);
struct ShownBox {
    std::wstring text, caption;
    UINT type, stringId;
    HWND owner;
};
std::vector<ShownBox> MessageBoxes();
// The string ids of the boxes shown, in order (0 for a box shown with a text of its own).
std::vector<UINT> MessageBoxIds();
// The text of the last box shown; empty when none was.
std::wstring LastMessageBoxText();

// ---------------------------------------------------------------- pictures
// The test work folder (ORV_WORK, created when missing).
std::wstring WorkDir();
// Saves what the screen shows of the window as a 24-bit PNG.
bool SavePng(HWND hWnd, const std::wstring& path);
// The same read through the window's own DC: right after a redraw the X server's screen may not
// have the new pixels yet, the window's surface has.
bool SaveOwnPng(HWND hWnd, const std::wstring& path);
// dialog<id>_<state>.png (or the given name) in the work folder.
bool SaveDialogPng(HWND hWnd, UINT id, const std::string& state);
bool SaveWindowPng(HWND hWnd, const std::string& name);
// Writes RGB pixels (rows top down, 3 bytes a pixel) as a PNG file.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<unsigned char>& rgb);

// ---------------------------------------------------------------- a user-interface thread
// Runs body on a thread of its own (the program's user-interface thread), so that the test
// thread stays free to drive it. Invoke runs a function on that thread, even while it shows a
// modal dialog.
class UiThread {
public:
    explicit UiThread(std::function<void()> body);
    ~UiThread();  // waits for the body to end (Fail and cancel after the limit)
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;
    bool Invoke(const std::function<void()>& fn, DWORD timeoutMs = kDefaultTimeoutMs);
    // Returns once the thread has handled every message posted to it before the call. Invoke
    // is no such barrier: a sent call overtakes messages still waiting in the posted queue.
    bool Drain(DWORD timeoutMs = kDefaultTimeoutMs);
    // Waits for the body to return; false (and a test failure) after the limit.
    bool Join(DWORD timeoutMs = kDefaultTimeoutMs);
    DWORD ThreadId() const { return threadId_; }
    bool Finished() const;

private:
    static DWORD WINAPI Main(LPVOID self);
    std::function<void()> body_;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
    HWND invoker_ = nullptr;
};

}  // namespace uidriver
