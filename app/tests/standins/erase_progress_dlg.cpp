// Test-only stand-in of the erase progress dialog: the engine side of the dialog without its
// window. It starts the erase, polls the progress object on the clock while messages flow, shows
// the dialog's own reports and ends with the engine's result.
#include "jobs/erase_progress_dlg.h"

#include "devio/clock.h"
#include "shell/error_object.h"
#include "standins/job_script.h"

// The request made here belongs to the calling thread and, through ES_CONTINUOUS, holds until the
// destructor replaces it, so the object has to be destroyed on the thread that created it.
CEraseProgressDlg::CEraseProgressDlg()
    : CDialog(IDD), m_hProgress(nullptr), m_nEraseMode(0), m_hDrive(nullptr), m_bErrorReported(FALSE)
{
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);
}

// ES_CONTINUOUS without other flags drops the earlier stay-awake requests.
CEraseProgressDlg::~CEraseProgressDlg() { ::SetThreadExecutionState(ES_CONTINUOUS); }

int CEraseProgressDlg::RunErase(HPROGRESS hProgress, HDRIVE hDrive, int nEraseFlag)
{
    m_hProgress = hProgress;
    m_hDrive = hDrive;
    m_nEraseMode = nEraseFlag;
    JobScript& script = JobScript::Current();
    script.Log("CEraseProgressDlg::RunErase progress=%d drive=%d flag=%d", hProgress ? 1 : 0,
               DRV_GetDriveNumber(hDrive), nEraseFlag);
    // Leaves before DRV_EraseMedia, so the drive is not touched and the caller gets -1 with
    // m_bErrorReported unchanged.
    if (script.timersFail) {
        script.Log("CEraseProgressDlg::end result=-1");
        return -1;
    }

    // The first timer tick starts the erase.
    PumpFor(100);
    DWORD started = DRV_EraseMedia(hDrive, hProgress, nEraseFlag);
    script.Log("CEraseProgressDlg::DRV_EraseMedia result=0x%08lX", started);
    // A refused start is returned as it is, with no error object, because no job runs that could
    // be polled.
    if (started != ORV_OK) {
        script.Log("CEraseProgressDlg::end result=0x%08lX", started);
        return static_cast<int>(started);
    }

    DWORD status;
    bool cancelPressed = false;
    for (;;) {
        PumpFor(500);
        unsigned long phase = 0, position = 0, total = 0;
        status = PRG_GetProgressStatus(hProgress, &phase, &position, &total);
        // Tested before the status, so a position first reached in the final poll is still logged.
        // The press is noted once and the erase goes on; with cancelAtPosition 0 the first poll
        // counts.
        if (!cancelPressed && script.cancelAtPosition >= 0 &&
            static_cast<long>(position) >= script.cancelAtPosition) {
            cancelPressed = true;
            script.Log("CEraseProgressDlg::Cancel ignored position=%lu", position);
        }
        if (status != ORV_PROGRESS_RUNNING)
            break;
    }

    DWORD result = PRG_GetProgressErrorCode(hProgress);
    // The status can turn before the result is ready: 100 tries of 10 ms wait at most 1000 ms of
    // the devio clock.
    for (int i = 0; i < 100 && result == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        result = PRG_GetProgressErrorCode(hProgress);
    }
    if (status == ORV_PROGRESS_ERROR) {
        const DWORD lastError = ::GetLastError();
        if (result == ORV_ERR_COMMAND_FAILED) {
            CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 298, result, lastError, DRV_GetLastCommandError(nullptr),
                         CString(), nullptr);
            m_bErrorReported = TRUE;
        } else if (result != ORV_OK) {
            CErrorObject(ERRSRC_ERASE_PROGRESS_DLG, 303, result, CString(), lastError, nullptr);
            m_bErrorReported = TRUE;
        }
    }
    script.Log("CEraseProgressDlg::end status=%lu result=0x%08lX reported=%d", status, result,
               m_bErrorReported ? 1 : 0);
    return static_cast<int>(result);
}
