/*
 * Runs a disc erase behind a modal progress bar and returns the engine's result. RunErase stores
 * the handles and the flag and opens the dialog; OnInitDialog sets a one-shot timer whose tick
 * makes Start hand the erase to the engine. A second timer then calls Poll until the progress
 * object no longer reports running. Poll reads the result, shows a failure and closes the dialog,
 * and OnDestroy keeps the window up for one more second.
 */
#include "jobs/erase_progress_dlg.h"

#include "devio/clock.h"
#include "keep_awake.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"

namespace {

constexpr int kBarRange = 1000;
// With the 10 ms sleep in Poll this bounds the wait for a late result code to about one second.
constexpr int kBusyRereads = 100;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

int EraseBarPosition(unsigned long position, unsigned long total)
{
    // The 64-bit type keeps the multiplications by 100 and 95 from overflowing a 32-bit count.
    // With a total of 2000, position 1900 gives 1900, 1950 gives 1852 and 2000 gives 1900. A total
    // of 0 gives 0.
    const unsigned long long t = total;
    // A worker may push its position past the total as it finishes; the bar stays short of full
    // until the engine says done.
    const unsigned long long p = position < total ? position : total;
    // Past 95 % the bar steps back to 95 % of the position and creeps up to 95 % at the end.
    if (p * 100 <= t * 95)
        return static_cast<int>(p);
    return static_cast<int>(p * 95 / 100);
}

BEGIN_MESSAGE_MAP(CEraseProgressDlg, CDialog)
    ON_BN_CLICKED(IDCANCEL, &CEraseProgressDlg::OnCancelButton)
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CEraseProgressDlg::CEraseProgressDlg()
    : CDialog(IDD), m_hProgress(nullptr), m_nStartTimer(0), m_nPollTimer(0), m_bDone(FALSE), m_nEraseMode(0),
      m_hDrive(nullptr), m_dwStartTick(0), m_bErrorReported(FALSE)
{
    // Paired with the call in the destructor, so it spans the life of the object and not just the
    // modal loop.
    vorUi::KeepSystemAwake();
}

CEraseProgressDlg::~CEraseProgressDlg() { vorUi::AllowSystemSleep(); }

void CEraseProgressDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ERASE_PROGRESS, m_bar);
}

int CEraseProgressDlg::RunErase(HPROGRESS hProgress, HDRIVE hDrive, int nEraseFlag)
{
    m_hProgress = hProgress;
    m_hDrive = hDrive;
    m_nEraseMode = nEraseFlag;
    // Without a progress object the engine would erase on this thread and the dialog could never
    // learn the end: nothing is started.
    if (!IsValid(hProgress))
        return static_cast<int>(ORV_ERR_INVALID_HANDLE);
    return static_cast<int>(DoModal());
}

UINT_PTR CEraseProgressDlg::StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse) { return SetTimer(nIDEvent, nElapse); }

BOOL CEraseProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (!::IsWindow(m_bar.m_hWnd)) {
        CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 111, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), m_hWnd);
        EndDialog(-1);
        return TRUE;
    }
    m_bar.SetRange32(0, kBarRange);
    // The delay lets the modal loop start and show the window before the engine is called on this
    // thread.
    m_nStartTimer = StartDialogTimer(IDT_ERASE_START, 100);
    if (!m_nStartTimer) {
        CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 120, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        EndDialog(-1);
    }
    return TRUE;
}

void CEraseProgressDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == IDT_ERASE_START)
        Start();
    else if (nIDEvent == IDT_ERASE_POLL)
        Poll();
}

void CEraseProgressDlg::Start()
{
    // KillTimer does not take back a WM_TIMER already posted; the zeroed id is what prevents a
    // second DRV_EraseMedia.
    if (!m_nStartTimer)
        return;  // a tick that was already queued
    if (!KillTimer(IDT_ERASE_START))
        CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 180, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
    m_nStartTimer = 0;

    const DWORD started = DRV_EraseMedia(m_hDrive, m_hProgress, m_nEraseMode);
    if (started != ORV_OK) {
        // The controller reports a refusal: no box here.
        EndDialog(static_cast<int>(started));
        return;
    }
    m_dwStartTick = devio::GetTickCount();
    m_nPollTimer = StartDialogTimer(IDT_ERASE_POLL, 500);
    if (!m_nPollTimer) {
        CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 191, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        EndDialog(-1);
    }
}

void CEraseProgressDlg::Poll()
{
    if (!IsValid(m_hProgress) || !m_nPollTimer)
        return;
    unsigned long phase = 0, position = 0, total = 0;
    const DWORD status = PRG_GetProgressStatus(m_hProgress, &phase, &position, &total);
    if (phase == ORV_PHASE_ERASING) {
        m_bar.SetRange32(0, static_cast<int>(total));
        m_bar.SetPos(EraseBarPosition(position, total));
        SetDlgItemText(IDC_ERASE_ELAPSED, FormatElapsedTime(m_dwStartTick, devio::GetTickCount()));
    }
    if (status == ORV_PROGRESS_RUNNING)
        return;

    DWORD result = PRG_GetProgressErrorCode(m_hProgress);
    KillTimer(IDT_ERASE_POLL);
    m_nPollTimer = 0;
    // The status can leave running while the code still reads busy, so the code is read again for
    // a while before it counts as the result.
    for (int i = 0; i < kBusyRereads && result == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        result = PRG_GetProgressErrorCode(m_hProgress);
    }
    if (status == ORV_PROGRESS_DONE) {
        // A pass without a size still gets a range to fill.
        const int range = total ? static_cast<int>(total) : kBarRange;
        m_bar.SetRange32(0, range);
        // The control limits a position to its range, so a total of 2000 asks for 2100 and shows a
        // full bar.
        m_bar.SetPos(range + 100);
        m_bDone = TRUE;
        UpdateWindow();
        devio::Sleep(1000);
    } else if (status == ORV_PROGRESS_ERROR) {
        // Saved before LoadString, which may change the thread's last error.
        const DWORD lastError = ::GetLastError();
        if (result == ORV_ERR_COMMAND_FAILED) {
            CString message;
            message.LoadString(IDS_MSG_15250);
            CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 298, result, lastError, DRV_GetLastCommandError(nullptr), message,
                         m_hWnd);
            m_bErrorReported = TRUE;
        } else if (result != ORV_OK) {
            CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 303, result, CString(), lastError, m_hWnd);
            m_bErrorReported = TRUE;
        }
    }
    EndDialog(static_cast<int>(result));
}

void CEraseProgressDlg::OnDestroy()
{
    if (m_bDone && ::IsWindow(m_bar.m_hWnd)) {
        m_bar.SetRange32(0, 100);
        m_bar.SetPos(100);
    }
    // The full bar stays in view for a moment.
    devio::Sleep(1000);
    CDialog::OnDestroy();
}
