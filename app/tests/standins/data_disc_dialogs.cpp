// Test-only stand-ins of the dialogs the data controller runs: the boot-floppy dialog and the
// comparison. Each does the engine side of its dialog without a window of the dialog's own,
// answers as the job script says and logs what it was given.
#include "jobs/boot_img_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "standins/job_script.h"

#include <string>

namespace {

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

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
