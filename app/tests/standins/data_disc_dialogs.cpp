// Test-only stand-ins of the dialogs the data controller runs: the recording dialog's source
// check, the file-progress dialog and the boot-floppy dialog. Each does the
// engine side of its dialog without a window of the dialog's own, answers as the job script
// says and logs what it was given.
#include "jobs/boot_img_progress_dlg.h"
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
// A job that has not finished within this much real time is stuck.
constexpr DWORD kStuckMs = 120000;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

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

// ---------------------------------------------------------------- recording: the source check

// The file-progress dialog's exist check and the list of missing files: the missing files are
// answered by the script (dropped by default), the list by the script's next answer (OK by default).
SourceCheckVerdict RunSourceExistCheck(HDATADISK hDisc, HDRIVE hDrive, DWORD nMode, HFILEPROGRESS hFileProgress)
{
    JobScript& script = JobScript::Current();
    if (!IsValid(hDisc) || !IsValid(hDrive) || !IsValid(hFileProgress))
        return SOURCES_REFUSED;
    FileEventWindow window;
    PRG_SetFileProgressMessage(hFileProgress, window.hwnd(), kFileProgressMessage);
    const int before = script.fileEvents;
    const size_t logged = script.log.size();
    const DWORD started = MST_ExistCheckDatadiskFile(hDisc, hFileProgress);
    const bool finished = started == ORV_OK && window.WaitFinished();
    const DWORD result = finished ? PRG_GetFileProgressErrorCode(hFileProgress) : started;
    int missing = 0;
    for (size_t i = logged; i < script.log.size(); ++i)
        if (script.log[i].find("code=112 ") != std::string::npos)
            ++missing;
    script.Log("CFileProgressDlg::ExistCheck mode=%lu result=0x%08lX events=%d missing=%d", nMode, result,
               script.fileEvents - before, missing);
    if (!finished || result != ORV_OK)
        return SOURCES_REFUSED;
    if (missing == 0)
        return SOURCES_ALL_PRESENT;
    const int answer = script.NextAnswer(IDOK);
    script.Log("CDataFileErrorDlg::DoModal missing=%d answer=%d", missing, answer);
    return answer == IDOK ? SOURCES_MISSING_ACCEPTED : SOURCES_REFUSED;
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
