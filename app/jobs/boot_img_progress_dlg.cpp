/*
 * Shows the progress of one engine read in a modal dialog and hands the engine's result back to
 * the caller. RunProgress lends the progress object to the dialog for the length of DoModal; a
 * timer polls it, moves the bar and, once the worker has ended, reports an error and closes the
 * dialog with the result. Cancel only asks the user and then the engine; the poll still does the
 * closing. A nonzero m_nTimer marks a read still being watched, and both the tick and the Cancel
 * button do nothing without it.
 */
#include "jobs/boot_img_progress_dlg.h"

#include "devio/clock.h"
#include "shell/common_cancel_dlg.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"

namespace {

constexpr UINT kPollMs = 500;
// The bar's range until a tick brings the real total, and the fallback when the total stays 0.
constexpr int kBarRange = 1000;
// The worker's result reads busy while it winds up.
constexpr int kBusyRereads = 100;

HWND BarWindow(HWND dialog) { return ::GetDlgItem(dialog, IDC_BOOT_IMAGE_PROGRESS); }

}  // namespace

BEGIN_MESSAGE_MAP(CBootImgProgressDlg, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(IDCANCEL, &CBootImgProgressDlg::OnCancelButton)
END_MESSAGE_MAP()

CBootImgProgressDlg::CBootImgProgressDlg() : CDialog(IDD), m_hProgress(nullptr), m_nTimer(0) {}

CBootImgProgressDlg::~CBootImgProgressDlg() { CloseCancelQuestion(); }

int CBootImgProgressDlg::RunProgress(HPROGRESS hProgress)
{
    if (!hProgress)
        return -1;
    if (hProgress == INVALID_HANDLE_VALUE) {
        Report(64, ERRCAT_BAD_HANDLE);
        return -1;
    }
    m_hProgress = hProgress;
    const int result = static_cast<int>(DoModal());
    m_hProgress = nullptr;
    return result;
}

BOOL CBootImgProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    const HWND bar = BarWindow(m_hWnd);
    if (!bar || bar == INVALID_HANDLE_VALUE) {
        if (bar == INVALID_HANDLE_VALUE)
            Report(90, ERRCAT_BAD_HANDLE);
        EndDialog(-1);
        return TRUE;
    }
    ::SendMessageW(bar, PBM_SETRANGE32, 0, kBarRange);
    m_nTimer = SetTimer(IDT_BOOTIMG_POLL, kPollMs);
    if (!m_nTimer) {
        Report(100, ERRCAT_API);
        EndDialog(-1);
    }
    return TRUE;
}

void CBootImgProgressDlg::OnTimer(UINT_PTR nIDEvent)
{
    // A tick already in the message queue survives KillTimer; the zero m_nTimer keeps it from
    // handling the end twice.
    if (nIDEvent != IDT_BOOTIMG_POLL || !m_nTimer)
        return;
    unsigned long phase = 0, position = 0, total = 0;
    const DWORD status = PRG_GetProgressStatus(m_hProgress, &phase, &position, &total);
    if (phase == ORV_PHASE_BOOT_FLOPPY) {
        const HWND bar = BarWindow(m_hWnd);
        if (!bar || bar == INVALID_HANDLE_VALUE) {
            if (bar == INVALID_HANDLE_VALUE)
                Report(133, ERRCAT_BAD_HANDLE);
            KillTimer(IDT_BOOTIMG_POLL);
            m_nTimer = 0;
            EndDialog(-1);
            return;
        }
        ::SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
        ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
    // A cancel the worker has not seen yet is still a running read: its result is not in.
    if (status == ORV_PROGRESS_RUNNING || status == ORV_PROGRESS_CANCEL_REQUESTED)
        return;

    DWORD result = PRG_GetProgressErrorCode(m_hProgress);
    if (!KillTimer(IDT_BOOTIMG_POLL))
        Report(154, ERRCAT_API);
    m_nTimer = 0;
    // Waits at most 100 times 10 ms, about a second, on the UI thread; a result still busy then is
    // returned as it is.
    for (int i = 0; i < kBusyRereads && result == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        result = PRG_GetProgressErrorCode(m_hProgress);
    }

    if (status == ORV_PROGRESS_DONE) {
        // A read that ended before the first tick still shows a full bar.
        const HWND bar = BarWindow(m_hWnd);
        // The control clamps a position past its maximum, so 1441 on a range of 0 to 1440 shows
        // full.
        const int range = total ? static_cast<int>(total) : kBarRange;
        ::SendMessageW(bar, PBM_SETRANGE32, 0, range);
        ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(range + 1), 0);
        UpdateWindow();
    } else if (status == ORV_PROGRESS_ERROR && result != ORV_OK) {
        const DWORD lastError = ::GetLastError();
        if (result == ORV_ERR_COMMAND_FAILED) {
            CString message;
            message.LoadString(IDS_MSG_15249);
            CErrorObject(ERRSRC_BOOT_IMG_PROGRESS_DLG, 193, result, lastError, DRV_GetLastCommandError(nullptr),
                         message, m_hWnd);
        } else {
            CErrorObject(ERRSRC_BOOT_IMG_PROGRESS_DLG, 198, result, CString(), lastError, m_hWnd);
        }
    }
    // An open question runs its own message loop inside OnCancelButton, and DoModal in RunProgress
    // cannot return until that loop has ended.
    CloseCancelQuestion();
    EndDialog(static_cast<int>(result));
}

void CBootImgProgressDlg::OnCancelButton()
{
    if (!m_nTimer)
        return;
    // Kept in a member so that the poll, which goes on ticking during the question, can close it.
    m_pCancelDlg.reset(new CCommonCancelDlg(this));
    m_pCancelDlg->m_nMessageID = IDS_MSG_15239;
    const INT_PTR answer = m_pCancelDlg->DoModal();
    // The read may have ended while the question was open; that end closed it.
    if (answer != IDOK || !m_nTimer)
        return;
    const DWORD result = PRG_CancelProgress(m_hProgress);
    if (result != ORV_OK && result != ORV_ERR_TIMEOUT)
        CErrorObject(ERRSRC_BOOT_IMG_PROGRESS_DLG, 254, result, CString(), ::GetLastError(), m_hWnd);
    // The dialog stays until the poll sees the worker end.
}

void CBootImgProgressDlg::CloseCancelQuestion()
{
    // Posted, not sent: a tick that calls this runs inside the question's own loop, which takes
    // the command after the tick returns. After a finished question m_hWnd is null and nothing is
    // posted.
    if (m_pCancelDlg && m_pCancelDlg->m_hWnd && ::IsWindow(m_pCancelDlg->m_hWnd))
        ::PostMessageW(m_pCancelDlg->m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

void CBootImgProgressDlg::Report(int nLine, DWORD dwCategory)
{
    const DWORD lastError = ::GetLastError();
    CErrorObject(ERRSRC_BOOT_IMG_PROGRESS_DLG, nLine, dwCategory, CString(), lastError, m_hWnd);
}
