// Test-only stand-in of the boot-floppy dialog the data controller runs: it does the engine side
// of the dialog without a window of its own, answers as the job script says and logs what it
// was given.
#include "jobs/boot_img_progress_dlg.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "standins/job_script.h"

namespace {

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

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
