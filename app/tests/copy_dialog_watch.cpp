/*
 * Records what the copy progress dialog shows through three hooks on the thread that constructs
 * the watch. CallRet opens a pass once the dialog has handled WM_INITDIALOG, GetMsg adds a look
 * for each poll timer message taken from the queue, and Cbt stores the last look as the window
 * goes. Hook procedures get no context argument, so they reach the current watch through g_watch.
 * GetMsg and Cbt work on the newest pass and do nothing until CallRet has made one.
 */
#include "copy_dialog_watch.h"

#include <commctrl.h>

#include "devio/clock.h"
#include "jobs/copy_progress_dlg.h"
#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
CopyDialogWatch* g_watch = nullptr;

bool IsCopyDialog(HWND hWnd) { return hWnd && uidriver::DialogTemplateId(hWnd) == IDD_COPY_PROGRESS; }

int BarPos(HWND dialog, int id) { return static_cast<int>(::SendDlgItemMessageW(dialog, id, PBM_GETPOS, 0, 0)); }
int BarRange(HWND dialog, int id)
{
    // With FALSE as its wParam, PBM_GETRANGE returns the upper limit.
    return static_cast<int>(::SendDlgItemMessageW(dialog, id, PBM_GETRANGE, FALSE, 0));
}
}  // namespace

CopyDialogLook LookAtCopyDialog(HWND dialog)
{
    CopyDialogLook look;
    look.phase = uidriver::GetText(::GetDlgItem(dialog, IDC_COPY_PHASE));
    look.elapsed = uidriver::GetText(::GetDlgItem(dialog, IDC_COPY_ELAPSED));
    look.current = BarPos(dialog, IDC_COPY_CURRENT_PROGRESS);
    look.currentRange = BarRange(dialog, IDC_COPY_CURRENT_PROGRESS);
    look.total = BarPos(dialog, IDC_COPY_TOTAL_PROGRESS);
    look.totalRange = BarRange(dialog, IDC_COPY_TOTAL_PROGRESS);
    look.tick = devio::GetTickCount();
    return look;
}

CopyDialogWatch::CopyDialogWatch()
{
    g_watch = this;
    // The hooks see this thread alone, so the watch has to be constructed on the thread that will
    // run the dialog, and before it opens.
    const DWORD thread = ::GetCurrentThreadId();
    callRet_ = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &CopyDialogWatch::CallRet, nullptr, thread);
    getMsg_ = ::SetWindowsHookExW(WH_GETMESSAGE, &CopyDialogWatch::GetMsg, nullptr, thread);
    cbt_ = ::SetWindowsHookExW(WH_CBT, &CopyDialogWatch::Cbt, nullptr, thread);
}

CopyDialogWatch::~CopyDialogWatch()
{
    for (HHOOK h : {callRet_, getMsg_, cbt_})
        if (h)
            ::UnhookWindowsHookEx(h);
    // A watch constructed later has taken the pointer over and keeps it.
    if (g_watch == this)
        g_watch = nullptr;
}

std::vector<std::string> CopyDialogWatch::Lines() const
{
    std::vector<std::string> out;
    for (const CopyDialogPass& p : passes) {
        char line[160];
        snprintf(line, sizeof(line), "mode=%d count=%lu index=%lu plain=%d tao=%d", p.mode, p.count, p.index,
                 p.plain ? 1 : 0, p.weighted ? 1 : 0);
        out.push_back(line);
    }
    return out;
}

LRESULT CALLBACK CopyDialogWatch::CallRet(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // This hook runs after the window procedure has returned, so the controls already hold their
    // first state.
    if (code == HC_ACTION && g_watch && ret->message == WM_INITDIALOG && IsCopyDialog(ret->hwnd)) {
        CopyDialogPass pass = {};
        // If no CCopyProgressDlg is attached to the window, the pass keeps its zeroed fields and
        // still gets its title and first look.
        if (auto* dlg = dynamic_cast<CCopyProgressDlg*>(CWnd::FromHandlePermanent(ret->hwnd))) {
            pass.mode = dlg->m_nMode;
            pass.count = dlg->m_dwPassCount;
            pass.index = dlg->m_dwPassIndex;
            pass.plain = dlg->m_bPlainProgress;
            pass.weighted = dlg->m_bWeightedSingleSession;
            pass.startTick = dlg->m_dwStartTick;
            pass.pauseStart = dlg->m_dwPauseStart;
            pass.pauseEnd = dlg->m_dwPauseEnd;
        }
        pass.title = uidriver::GetText(ret->hwnd);
        pass.first = LookAtCopyDialog(ret->hwnd);
        g_watch->passes.push_back(pass);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CopyDialogWatch::GetMsg(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    // A message that is peeked at but left in the queue would come by again and be counted twice,
    // hence PM_REMOVE. A WM_TIMER delivered by SendMessage does not pass through this hook.
    if (code == HC_ACTION && wParam == PM_REMOVE && g_watch && msg->message == WM_TIMER &&
        msg->wParam == IDT_COPY_POLL && IsCopyDialog(msg->hwnd) && !g_watch->passes.empty()) {
        const CopyDialogLook look = LookAtCopyDialog(msg->hwnd);
        g_watch->passes.back().polls.push_back(look);
        if (g_watch->beforePoll)
            g_watch->beforePoll(msg->hwnd, look);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CopyDialogWatch::Cbt(int code, WPARAM wParam, LPARAM lParam)
{
    HWND hWnd = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_DESTROYWND && g_watch && IsCopyDialog(hWnd) && !g_watch->passes.empty()) {
        // The notice comes before the window is destroyed, so its controls can still be read.
        g_watch->passes.back().last = LookAtCopyDialog(hWnd);
        if (g_watch->afterPass)
            g_watch->afterPass();
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool TextFits(HWND control)
{
    std::wstring text = uidriver::GetText(control);
    // A closing line break adds no visible line.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        text.pop_back();
    RECT client = {};
    ::GetClientRect(control, &client);
    HDC dc = ::GetDC(control);
    // A fresh device context has the system font selected; measuring with that would give the
    // wrong size.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    // DT_CALCRECT draws nothing and resizes this rectangle instead. Wrapped lines add to the
    // bottom, and a single word wider than the control pushes out the right edge. In a control 26
    // high, two lines of 13 fit and a third, reaching 39, does not.
    RECT need = {0, 0, client.right, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return need.right <= client.right && need.bottom <= client.bottom;
}
