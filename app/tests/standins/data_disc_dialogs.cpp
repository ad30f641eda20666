// Test-only stand-ins of the dialogs the data controller runs: the data run of the recording
// dialog, the boot-floppy dialog and the comparison. Each does the engine side of its dialog
// without a window of the dialog's own, answers as the job script says and logs what it was
// given.
#include "jobs/boot_img_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"
#include "jobs/write_media_prog_dlg.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "shell/error_object.h"
#include "shell/window_messages.h"
#include "standins/job_script.h"

#include <string>

namespace {

// The recording dialog's questions when a file is too large for ISO9660.
constexpr UINT kOfferUdfText = 15033;
constexpr UINT kDropBootImageText = 15034;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HWND MainHwnd()
{
    CWinThread* thread = AfxGetThread();
    return thread && thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
}

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace

// ---------------------------------------------------------------- recording: the data run

int CWriteMediaProgDlg::WriteData(HDRIVE hDrive, HDATADISK hDisc, int nDriveNumber, DWORD dwClosingWeight,
                                  int nWriteMethod, int nMode, const _MEDIAINFORMATION* pMedia)
{
    JobScript& script = JobScript::Current();
    script.Log("CWriteMediaProgDlg::WriteData drive=%d number=%d weight=%lu method=%d mode=%d media=0x%X",
               DRV_GetDriveNumber(hDrive), nDriveNumber, dwClosingWeight, nWriteMethod, nMode,
               pMedia ? pMedia->Media : 0u);
    if (!hDisc || !IsValid(hDrive))
        return -1;
    int result = -1;
    HPROGRESS progress = PRG_CreateProgress();
    const unsigned long closeMethod =
        pMedia && pMedia->Media == ORV_MEDIA_DVD_PLUS_R_DL && pMedia->DiscState == ORV_DISC_BLANK ? 4 : 0;
    DWORD started = ORV_ERR_FAILED;
    bool run = IsValid(progress) && MST_GetDatadiskSize(hDisc, hDrive) != 0;
    if (run && MST_GetNumberOfWriteFile(hDisc) != 0) {
        const DWORD checked = MST_ExistCheckDatadiskFile(hDisc, nullptr);
        script.Log("CWriteMediaProgDlg::ExistCheck result=0x%08lX", checked);
        run = checked == ORV_OK;
    }
    if (run) {
        started = MST_WriteDatadiskNoExistCheck(hDrive, hDisc, static_cast<unsigned long>(nWriteMethod), progress,
                                                TRUE, closeMethod);
        if (started == ORV_ERR_FILE_TOO_LARGE) {
            const DWORD fs = MST_GetFileSystem(hDisc);
            bool accepted = false;
            if ((fs == ORV_FS_ISO9660_JOLIET || fs == ORV_FS_UDF102_BRIDGE) &&
                OrvMessageBox(MainHwnd(), L"", AfxGetAppTitle(), MB_OKCANCEL | MB_ICONINFORMATION, kOfferUdfText) ==
                    IDOK) {
                if (MST_IsBootImage(hDisc) &&
                    OrvMessageBox(MainHwnd(), L"", AfxGetAppTitle(), MB_OKCANCEL | MB_ICONINFORMATION,
                                  kDropBootImageText) == IDOK)
                    MST_DeleteBootImage(hDisc);
                accepted = !MST_IsBootImage(hDisc) && MST_SetFileSystem(hDisc, ORV_FS_UDF102) == ORV_OK;
            }
            if (accepted)
                started = MST_WriteDatadiskNoExistCheck(hDrive, hDisc, static_cast<unsigned long>(nWriteMethod),
                                                        progress, TRUE, closeMethod);
        }
        script.Log("CWriteMediaProgDlg::start result=0x%08lX close=%lu", started, closeMethod);
        result = static_cast<int>(started);
    }
    if (started == ORV_OK) {
        DRV_LockMedia(MainHwnd(), hDrive, 1, UWM_MEDIA_LOCK);
        DWORD status;
        bool cancelled = false;
        for (;;) {
            PumpFor(1000);
            unsigned long phase = 0, position = 0, total = 0;
            status = PRG_GetProgressStatus(progress, &phase, &position, &total);
            if (status != ORV_PROGRESS_RUNNING)
                break;
            if (!cancelled && script.cancelAtPosition >= 0 && static_cast<long>(position) >= script.cancelAtPosition) {
                cancelled = true;
                script.Log("CWriteMediaProgDlg::Cancel position=%lu result=0x%08lX", position,
                           PRG_CancelProgress(progress));
            }
        }
        DWORD code = PRG_GetProgressErrorCode(progress);
        for (int i = 0; i < 100 && code == ORV_ERR_BUSY; ++i) {
            devio::Sleep(10);
            code = PRG_GetProgressErrorCode(progress);
        }
        if (status == ORV_PROGRESS_ERROR)
            m_bErrorReported = TRUE;
        result = static_cast<int>(code);
        DRV_LockMedia(MainHwnd(), hDrive, 0, UWM_MEDIA_LOCK);
    }
    if (IsValid(progress))
        PRG_DestroyProgress(progress);
    // The dialog's destructor flushes and closes the handle it took over; the stand-in hands it
    // back closed at once, which the caller cannot tell apart.
    DRV_FlushDrive(hDrive);
    DRV_CloseDrive(hDrive);
    script.Log("CWriteMediaProgDlg::WriteData end result=0x%08X", static_cast<unsigned>(result));
    return result;
}

// ---------------------------------------------------------------- boot floppy

CBootImgProgressDlg::CBootImgProgressDlg() : CDialog(IDD) {}

CBootImgProgressDlg::~CBootImgProgressDlg() = default;

int CBootImgProgressDlg::RunProgress(HPROGRESS hProgress)
{
    if (!IsValid(hProgress))
        return -1;
    DWORD status;
    do {
        PumpFor(500);
        status = PRG_GetProgressStatus(hProgress, nullptr, nullptr, nullptr);
    } while (status == ORV_PROGRESS_RUNNING);
    const DWORD result = PRG_GetProgressErrorCode(hProgress);
    JobScript::Current().Log("CBootImgProgressDlg::RunProgress result=0x%08lX", result);
    return static_cast<int>(result);
}

// ---------------------------------------------------------------- comparison

CDataDiscCompDlg::CDataDiscCompDlg() : CDialog(IDD), m_dwResult(0) {}

CDataDiscCompDlg::~CDataDiscCompDlg() = default;

// The walk is the person's verdict from the script; it is given here because the modal run
// that follows has no template in the tests.
int CDataDiscCompDlg::SetCompare(int nDriveNumber, HDATADISK hDisc, int nMode)
{
    JobScript& script = JobScript::Current();
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + nDriveNumber - 1), L':', L'\\', 0};
    wchar_t label[64] = {}, fileSystem[64] = {};
    const BOOL mounted = devio::GetVolumeInformationW(root, label, 64, nullptr, nullptr, nullptr, fileSystem, 64);
    script.Log("CDataDiscCompDlg::SetCompare drive=%d disc=%d mode=%d mounted=%d fs=%s label=%s", nDriveNumber,
               IsValid(hDisc) ? 1 : 0, nMode, mounted ? 1 : 0, Narrow(fileSystem).c_str(), Narrow(label).c_str());
    if (!IsValid(hDisc))
        return 0;
    m_dwResult = script.compareResult;
    return 1;
}
