/*
 * Records each run of the erase progress dialog through four hooks on the thread that constructs
 * the watch. One can remove the bar before the dialog handles its initialisation, the next opens a
 * run once that is done, the message hook adds a look before a poll is dispatched, and the CBT
 * hook fills in the ending as the window goes. The last two write to the newest run, so they do
 * nothing until one has been opened.
 */
#include "erase_watch.h"

#include <commctrl.h>

#include "devio/clock.h"
#include "jobs/erase_progress_dlg.h"
#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
// Hook procedures receive no user data, so they reach the watch through this pointer, which the
// latest one constructed holds.
EraseWatch* g_watch = nullptr;

bool IsEraseDialog(HWND hWnd) { return hWnd && uidriver::DialogTemplateId(hWnd) == IDD_ERASE_PROGRESS; }

CEraseProgressDlg* DialogOf(HWND hWnd)
{
    return dynamic_cast<CEraseProgressDlg*>(CWnd::FromHandlePermanent(hWnd));
}
}  // namespace

EraseLook LookAtEraseDialog(HWND dialog)
{
    EraseLook look;
    look.pos = static_cast<int>(::SendDlgItemMessageW(dialog, IDC_ERASE_PROGRESS, PBM_GETPOS, 0, 0));
    // FALSE asks for the upper limit. With the bar gone both messages return 0, so position and
    // range read 0.
    look.range = static_cast<int>(::SendDlgItemMessageW(dialog, IDC_ERASE_PROGRESS, PBM_GETRANGE, FALSE, 0));
    look.elapsed = uidriver::GetText(::GetDlgItem(dialog, IDC_ERASE_ELAPSED));
    look.tick = devio::GetTickCount();
    return look;
}

EraseWatch::EraseWatch()
{
    g_watch = this;
    const DWORD thread = ::GetCurrentThreadId();
    callWnd_ = ::SetWindowsHookExW(WH_CALLWNDPROC, &EraseWatch::CallWnd, nullptr, thread);
    callRet_ = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &EraseWatch::CallRet, nullptr, thread);
    getMsg_ = ::SetWindowsHookExW(WH_GETMESSAGE, &EraseWatch::GetMsg, nullptr, thread);
    cbt_ = ::SetWindowsHookExW(WH_CBT, &EraseWatch::Cbt, nullptr, thread);
}

EraseWatch::~EraseWatch()
{
    for (HHOOK h : {callWnd_, callRet_, getMsg_, cbt_})
        if (h)
            ::UnhookWindowsHookEx(h);
    if (g_watch == this)
        g_watch = nullptr;
}

LRESULT CALLBACK EraseWatch::CallWnd(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && g_watch && g_watch->dropBar && msg->message == WM_INITDIALOG) {
        // The template id is set by the framework during this message: look for the bar itself.
        HWND bar = ::GetDlgItem(msg->hwnd, IDC_ERASE_PROGRESS);
        // Both controls are required, so a dialog that has only one of these ids keeps it.
        if (bar && ::GetDlgItem(msg->hwnd, IDC_ERASE_ELAPSED))
            ::DestroyWindow(bar);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK EraseWatch::CallRet(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // This hook runs after the window procedure has returned, so the template id can be tested and
    // the dialog's fields hold what initialisation left.
    if (code == HC_ACTION && g_watch && ret->message == WM_INITDIALOG && IsEraseDialog(ret->hwnd)) {
        EraseRun run;
        if (CEraseProgressDlg* dlg = DialogOf(ret->hwnd)) {
            run.progressSet = dlg->m_hProgress != nullptr;
            run.drive = DRV_GetDriveNumber(dlg->m_hDrive);
            run.flag = dlg->m_nEraseMode;
        }
        run.first = LookAtEraseDialog(ret->hwnd);
        // Stored before the callback, so onInit already finds this run at the back of runs.
        g_watch->runs.push_back(run);
        if (g_watch->onInit)
            g_watch->onInit(ret->hwnd);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK EraseWatch::GetMsg(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    // Only a message taken off the queue counts; a peek that leaves it there would log the same
    // poll twice.
    if (code == HC_ACTION && wParam == PM_REMOVE && g_watch && msg->message == WM_TIMER &&
        msg->wParam == IDT_ERASE_POLL && IsEraseDialog(msg->hwnd) && !g_watch->runs.empty()) {
        EraseRun& run = g_watch->runs.back();
        const size_t index = run.polls.size();
        run.polls.push_back(LookAtEraseDialog(msg->hwnd));
        if (g_watch->beforePoll)
            g_watch->beforePoll(msg->hwnd, index);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK EraseWatch::Cbt(int code, WPARAM wParam, LPARAM lParam)
{
    HWND hWnd = reinterpret_cast<HWND>(wParam);
    // Comes before the window is destroyed, so its controls and the dialog object can still be
    // read.
    if (code == HCBT_DESTROYWND && g_watch && IsEraseDialog(hWnd) && !g_watch->runs.empty()) {
        EraseRun& run = g_watch->runs.back();
        run.last = LookAtEraseDialog(hWnd);
        if (CEraseProgressDlg* dlg = DialogOf(hWnd)) {
            run.done = dlg->m_bDone;
            run.reported = dlg->m_bErrorReported;
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
