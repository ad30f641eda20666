// Test-only stand-ins of the dialogs the data controller runs: the data run of the recording
// dialog, the file-progress dialog, the boot-floppy dialog and the comparison. Each does the
// engine side of its dialog without a window of the dialog's own, answers as the job script
// says and logs what it was given.
#include "jobs/boot_img_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"
#include "jobs/file_progress_dlg.h"
#include "jobs/write_media_prog_dlg.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "shell/error_object.h"
#include "shell/window_messages.h"
#include "standins/job_script.h"

#include <string>

namespace {

constexpr UINT kFileProgressMessage = 0x8100;
// The recording dialog's questions when a file is too large for ISO9660.
constexpr UINT kOfferUdfText = 15033;
constexpr UINT kDropBootImageText = 15034;
// A job that has not finished within this much real time is stuck.
constexpr DWORD kStuckMs = 120000;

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

// Answers one file job's events as a person would, by the script.
class FileEventWindow {
public:
    FileEventWindow()
    {
        static const wchar_t* const kClass = L"OrvFileProgressStandIn";
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &FileEventWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    }
    ~FileEventWindow()
    {
        if (hwnd_)
            ::DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

    // Pumps until the job's finish event; false when it never came.
    bool WaitFinished()
    {
        const DWORD start = ::GetTickCount();
        while (!finished_) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            if (finished_)
                break;
            if (::GetTickCount() - start > kStuckMs)
                return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        finished_ = false;
        return true;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<FileEventWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == kFileProgressMessage)
            return self->OnEvent(static_cast<UINT>(wParam), reinterpret_cast<wchar_t*>(lParam));
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    LRESULT OnEvent(UINT code, wchar_t* text)
    {
        if (code == ORV_FILEMSG_FINISHED) {
            finished_ = true;
            return 0;
        }
        JobScript& script = JobScript::Current();
        const int n = ++script.fileEvents;
        script.Log("CFileProgressDlg::event %d code=%u text=%s", n, code, Narrow(text).c_str());
        if (script.cancelAtFileEvent > 0 && n >= script.cancelAtFileEvent) {
            script.Log("CFileProgressDlg::Cancel event=%d", n);
            return -1;
        }
        switch (code) {
        case ORV_FILEMSG_NAME_EXISTS: return script.NextAnswer(1);     // replace
        case ORV_FILEMSG_BAD_NAME: return script.NextAnswer(1);        // skip
        case ORV_FILEMSG_NO_ATTRIBUTES: return script.NextAnswer(1);   // skip
        case ORV_FILEMSG_SOURCE_MISSING: return script.NextAnswer(1);  // drop
        default: return 0;
        }
    }

    HWND hwnd_ = nullptr;
    bool finished_ = false;
};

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

// ---------------------------------------------------------------- file progress

CFileProgressDlg::CFileProgressDlg() : CDialog(IDD) {}

CFileProgressDlg::~CFileProgressDlg() = default;

int CFileProgressDlg::AddItems(HDATADISK hDisc, CMapStringToString* pItems)
{
    if (!IsValid(hDisc) || !IsValid(pItems))
        return -1;
    JobScript& script = JobScript::Current();
    FileEventWindow window;
    for (POSITION pos = pItems->GetStartPosition(); pos;) {
        CString source, discPath;
        pItems->GetNextAssoc(pos, source, discPath);
        HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
        PRG_SetFileProgressMessage(fileProgress, window.hwnd(), kFileProgressMessage);
        DWORD started = MST_AddDatadiskFileProgress(hDisc, source, discPath, fileProgress);
        bool finished = started == ORV_OK && window.WaitFinished();
        const DWORD added = PRG_GetFileProgressErrorCode(fileProgress);
        PRG_DestroyFileProgress(fileProgress);
        const DWORD lastError = MST_GetLastError(hDisc);
        script.Log("CFileProgressDlg::AddItems item=%s start=0x%08lX finished=%d last=0x%08lX",
                   Narrow(source).c_str(), started, finished ? 1 : 0, lastError);
        if (started != ORV_OK || !finished)
            return -1;
        // The worker's result is the node; all ones is a failure unless the person chose to skip.
        if (added == 0xFFFFFFFFu && lastError != ORV_ERR_KEPT_EXISTING && lastError != ORV_ERR_NAME_SKIPPED)
            return -1;
    }
    return 0;
}

int CFileProgressDlg::ReadFileSystem(HDATADISK hDisc, HDRIVE hDrive, HFILEPROGRESS hFileProgress)
{
    if (!IsValid(hDisc) || !IsValid(hDrive) || !IsValid(hFileProgress))
        return -1;
    FileEventWindow window;
    PRG_SetFileProgressMessage(hFileProgress, window.hwnd(), kFileProgressMessage);
    const DWORD started = MST_ReadFileSystem(hDisc, hDrive, 0, hFileProgress);
    const bool finished = started == ORV_OK && window.WaitFinished();
    const DWORD result = finished ? PRG_GetFileProgressErrorCode(hFileProgress) : started;
    JobScript::Current().Log("CFileProgressDlg::ReadFileSystem drive=%d result=0x%08lX",
                             DRV_GetDriveNumber(hDrive), result);
    return finished && result == ORV_OK ? 0 : -1;
}

int CFileProgressDlg::LoadProject(HDATADISK hDisc, LPCWSTR lpszProjectPath, HFILEPROGRESS hFileProgress)
{
    if (!IsValid(hDisc) || !lpszProjectPath || !IsValid(hFileProgress))
        return -1;
    FileEventWindow window;
    PRG_SetFileProgressMessage(hFileProgress, window.hwnd(), kFileProgressMessage);
    const DWORD started = MST_LoadProjectDatadisk(hDisc, hFileProgress, lpszProjectPath);
    const bool finished = started == ORV_OK && window.WaitFinished();
    const DWORD result = finished ? PRG_GetFileProgressErrorCode(hFileProgress) : started;
    JobScript::Current().Log("CFileProgressDlg::LoadProject result=0x%08lX", result);
    return finished && result == ORV_OK ? 0 : -1;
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
