// Test-only stand-in of the ripping dialog for one CD track: the engine side of the dialog
// without its window. It opens the drive, starts the rip, locks the tray, polls the progress
// object on the clock while messages flow, cancels where the script says, reports as the dialog
// does, unlocks and closes the drive.
#include "jobs/file_ripping_dlg.h"

#include "shell/error_object.h"
#include "shell/window_messages.h"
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

HWND MainWindow()
{
    CWinThread* thread = AfxGetThread();
    CWnd* wnd = thread ? thread->m_pMainWnd : nullptr;
    return wnd ? wnd->GetSafeHwnd() : nullptr;
}

}  // namespace

CFileRippingDlg::CFileRippingDlg() : CDialog(IDD)
{
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);
}

CFileRippingDlg::~CFileRippingDlg() { ::SetThreadExecutionState(ES_CONTINUOUS); }

int CFileRippingDlg::RipTrack(int nTrack, int nDriveNumber, LPCWSTR lpszOutputPath)
{
    JobScript& script = JobScript::Current();
    script.Log("CFileRippingDlg::RipTrack track=%d drive=%d", nTrack, nDriveNumber);
    const HWND mainWnd = MainWindow();
    if (!mainWnd) {
        CErrorObject(ERRSRC_FILE_RIPPING_DLG, 61, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return -1;
    }
    HDRIVE drive = DRV_OpenDrive(nDriveNumber);
    if (drive == nullptr || drive == INVALID_HANDLE_VALUE) {
        CString text;
        text.LoadString(IDS_MSG_15028);
        OrvMessageBox(mainWnd, text, AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15028);
        return -1;
    }
    HPROGRESS progress = PRG_CreateProgress();
    if (!progress) {
        DRV_CloseDrive(drive);
        return -1;
    }

    int result = 0;
    bool reported = false;
    const DWORD started = DRV_RippingTrack(drive, static_cast<unsigned short>(nTrack), progress, lpszOutputPath);
    script.Log("CFileRippingDlg::DRV_RippingTrack result=0x%08lX", started);
    if (started == ORV_OK) {
        DRV_LockMedia(mainWnd, drive, 1, UWM_MEDIA_LOCK);
        DWORD status;
        bool cancelled = false;
        for (;;) {
            PumpFor(500);
            unsigned long phase = 0, position = 0, total = 0;
            status = PRG_GetProgressStatus(progress, &phase, &position, &total);
            if (status != ORV_PROGRESS_RUNNING)
                break;
            if (!cancelled && script.cancelAtPosition >= 0 && static_cast<long>(position) >= script.cancelAtPosition) {
                cancelled = true;
                const DWORD asked = PRG_CancelProgress(progress);
                script.Log("CFileRippingDlg::Cancel position=%lu result=0x%08lX", position, asked);
                if (script.onCancel)
                    script.onCancel();
            }
        }
        const DWORD code = FinalCode(progress);
        if (cancelled) {
            result = IDCANCEL;
        } else {
            if (status == ORV_PROGRESS_ERROR && code != ORV_OK) {
                if (code == ORV_ERR_COMMAND_FAILED)
                    CErrorObject(ERRSRC_FILE_RIPPING_DLG, 416, code, ::GetLastError(),
                                 DRV_GetLastCommandError(nullptr), CString(), nullptr);
                else
                    CErrorObject(ERRSRC_FILE_RIPPING_DLG, 421, code, CString(), ::GetLastError(), nullptr);
                reported = true;
            }
            result = static_cast<int>(code);
        }
        script.Log("CFileRippingDlg::end status=%lu code=0x%08lX", status, code);
    }
    if (!reported) {
        const DWORD code = PRG_GetProgressErrorCode(progress);
        if (code != ORV_OK && code != ORV_ERR_CANCELLED)
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, 432, code, CString(), ::GetLastError(), nullptr);
    }
    PRG_DestroyProgress(progress);
    DRV_LockMedia(mainWnd, drive, 0, UWM_MEDIA_LOCK);
    const DWORD closed = DRV_CloseDrive(drive);
    if (closed != ORV_OK)
        CErrorObject(ERRSRC_FILE_RIPPING_DLG, 448, closed, CString(), ::GetLastError(), nullptr);
    script.Log("CFileRippingDlg::result %d", result);
    return result;
}
