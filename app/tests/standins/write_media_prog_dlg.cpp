// Test-only stand-in of the recording progress dialog for a job the caller started: it polls the
// progress object once a second on the clock while messages flow, cancels where the script says,
// shows the dialog's own reports and ends with the engine's result.
#include "jobs/write_media_prog_dlg.h"

#include "shell/error_object.h"
#include "standins/job_script.h"

namespace {

// The job's result once its worker has ended: the status turns before the thread is gone, and
// under the virtual clock the dialog's short pauses pass at once.
DWORD FinalCode(HPROGRESS progress)
{
    DWORD code = PRG_GetProgressErrorCode(progress);
    for (int i = 0; i < 30000 && code == ORV_ERR_BUSY; ++i) {
        ::Sleep(1);
        code = PRG_GetProgressErrorCode(progress);
    }
    return code;
}

}  // namespace

CWriteMediaProgDlg::CWriteMediaProgDlg() : CDialog(IDD), m_bErrorReported(FALSE)
{
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);
}

CWriteMediaProgDlg::~CWriteMediaProgDlg() { ::SetThreadExecutionState(ES_CONTINUOUS); }

int CWriteMediaProgDlg::RunProgress(HPROGRESS hProgress, DWORD dwClosingWeight, int nMode, BOOL bEstimate)
{
    if (hProgress == nullptr || hProgress == INVALID_HANDLE_VALUE)
        return 0;
    JobScript& script = JobScript::Current();
    script.Log("CWriteMediaProgDlg::RunProgress weight=%lu mode=%d estimate=%d", dwClosingWeight, nMode,
               bEstimate ? 1 : 0);
    if (script.timersFail) {
        script.Log("CWriteMediaProgDlg::end result=-1");
        return -1;
    }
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
            const DWORD asked = PRG_CancelProgress(hProgress);
            script.Log("CWriteMediaProgDlg::Cancel position=%lu result=0x%08lX", position, asked);
            if (script.onCancel)
                script.onCancel();
        }
    }
    const DWORD result = FinalCode(hProgress);
    if (status == ORV_PROGRESS_ERROR) {
        const DWORD lastError = ::GetLastError();
        // The caller names the file of a file error itself.
        if (result == ORV_ERR_COMMAND_FAILED)
            CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 901, result, lastError, DRV_GetLastCommandError(nullptr),
                         CString(), nullptr);
        else if (result != ORV_OK && result != ORV_ERR_SOURCE_MISSING && result != ORV_ERR_CREATE_FILE &&
                 result != ORV_ERR_READ_FILE)
            CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 912, result, CString(), lastError, nullptr);
        m_bErrorReported = TRUE;
    }
    script.Log("CWriteMediaProgDlg::end status=%lu result=0x%08lX reported=%d", status, result,
               m_bErrorReported ? 1 : 0);
    return static_cast<int>(result);
}
