// Test-only stand-in of the copy progress dialog: it logs the pass fields at every pass, polls the
// progress object on the clock while messages flow, cancels where the script says and ends with
// 0 on success, 2 when cancelled, else the engine's result.
#include "jobs/copy_progress_dlg.h"

#include "standins/job_script.h"

CCopyProgressDlg::CCopyProgressDlg()
    : CDialog(IDD), m_nMode(0), m_dwPassCount(1), m_dwPassIndex(0), m_bPlainProgress(FALSE),
      m_bWeightedSingleSession(FALSE), m_dwStartTick(0), m_dwPauseStart(0), m_dwPauseEnd(0)
{
}

CCopyProgressDlg::~CCopyProgressDlg() = default;

int CCopyProgressDlg::RunProgress(HPROGRESS hProgress)
{
    if (hProgress == nullptr || hProgress == INVALID_HANDLE_VALUE)
        return 0;
    JobScript& script = JobScript::Current();
    script.Log("CCopyProgressDlg::RunProgress mode=%d count=%lu index=%lu plain=%d tao=%d start=%lu pause=%lu,%lu",
               m_nMode, m_dwPassCount, m_dwPassIndex, m_bPlainProgress ? 1 : 0, m_bWeightedSingleSession ? 1 : 0,
               m_dwStartTick, m_dwPauseStart, m_dwPauseEnd);
    DWORD status;
    bool cancelled = false;
    for (;;) {
        PumpFor(1000);
        unsigned long phase = 0, position = 0, total = 0;
        status = PRG_GetProgressStatus(hProgress, &phase, &position, &total);
        if (status != ORV_PROGRESS_RUNNING)
            break;
        if (!cancelled && script.cancelAtPosition >= 0 && static_cast<long>(position) >= script.cancelAtPosition) {
            cancelled = true;
            PRG_CancelProgress(hProgress);
            script.Log("CCopyProgressDlg::Cancel position=%lu", position);
            if (script.onCancel)
                script.onCancel();
        }
    }
    DWORD result = PRG_GetProgressErrorCode(hProgress);
    for (int i = 0; i < 30000 && result == ORV_ERR_BUSY; ++i) {
        ::Sleep(1);
        result = PRG_GetProgressErrorCode(hProgress);
    }
    const int code = result == ORV_OK ? 0 : (result == ORV_ERR_CANCELLED || cancelled) ? 2 : static_cast<int>(result);
    script.Log("CCopyProgressDlg::end result=0x%08lX code=%d", result, code);
    if (script.afterPass)
        script.afterPass();
    return code;
}
