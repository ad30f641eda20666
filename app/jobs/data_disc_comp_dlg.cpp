/*
 * Walks the tree of a recorded data disc on a worker thread and compares the files on the mounted
 * drive with their sources. SetCompare stores the input, the start timer launches the worker, and
 * CompareDisc, CompareLevel and CompareFile pass one result code upwards, with 0 meaning go on.
 * The worker stores that code, then sets m_bFinished, then asks for the close tick; the dialog's
 * thread waits for the worker to end before it closes the dialog with the code. The cancel flag
 * goes the other way, from the dialog to the worker, which polls it.
 */
#include "jobs/data_disc_comp_dlg.h"

#include <process.h>

#include "devio/devio.h"
#include "keep_awake.h"
#include "shell/error_object.h"

namespace {

// Must not exceed the size of m_sourceBuffer and m_targetBuffer, 4096 bytes each, because one read
// asks for up to this much.
constexpr DWORD kChunk = 4096;
// The engine's source paths are at most 520 characters.
constexpr unsigned long kSourceBytes = 1040;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Null is not bad here: it marks the end of a sibling list or a directory without children, and
// the walk takes it as nothing to do.
bool IsBadNode(HDATADISKFILE node) { return node == static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE); }

HANDLE OpenForCompare(LPCWSTR path)
{
    return devio::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
}

CString LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDataDiscCompDlg, CDialog)
    ON_BN_CLICKED(IDCANCEL, &CDataDiscCompDlg::OnCancelButton)
END_MESSAGE_MAP()

CDataDiscCompDlg::CDataDiscCompDlg()
    : CDialog(IDD), m_dwResult(0), m_hThread(nullptr), m_hDisc(nullptr), m_nDriveNumber(0), m_hEvent(nullptr),
      m_nMode(0), m_nStartTimer(0), m_bCancel(FALSE), m_bFinished(FALSE), m_sourceBuffer(), m_targetBuffer()
{
    vorUi::KeepSystemAwake();
}

CDataDiscCompDlg::~CDataDiscCompDlg()
{
    if (m_hThread) {
        ::CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    if (m_hEvent) {
        ::CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
    vorUi::AllowSystemSleep();
}

// Call before DoModal, as the worker reads these members without a lock once it runs. The
// destructor does not close the disc handle, which must stay valid until DoModal returns.
int CDataDiscCompDlg::SetCompare(int nDriveNumber, HDATADISK hDisc, int nMode)
{
    if (!IsValid(hDisc))
        return 0;
    m_nDriveNumber = nDriveNumber;
    m_hDisc = hDisc;
    m_nMode = nMode;
    return 1;
}

UINT_PTR CDataDiscCompDlg::StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
}

LRESULT CDataDiscCompDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const LRESULT focus = CDialog::WindowProc(message, wParam, lParam);
        m_nStartTimer = StartDialogTimer(IDT_COMPARE_START, 1000);
        // Without the start timer the walk starts at once rather than never.
        if (!m_nStartTimer)
            StartCompare();
        return focus;
    }
    case WM_TIMER:
        if (wParam == IDT_COMPARE_START) {
            StartCompare();
            return 0;
        }
        if (wParam == IDT_COMPARE_CLOSE) {
            FinishCompare();
            return 0;
        }
        break;
    case UWM_COMPARE_FINISHED:
        if (!StartDialogTimer(IDT_COMPARE_CLOSE, 2000))
            FinishCompare();
        return 0;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDataDiscCompDlg::StartCompare()
{
    ::KillTimer(m_hWnd, IDT_COMPARE_START);
    m_nStartTimer = 0;
    // A start tick already queued when the timer was killed can still arrive; the open handle
    // keeps it from launching a second worker.
    if (m_hThread)
        return;
    // The worker gets a bare pointer to this dialog, which is why FinishCompare waits for the
    // thread before it ends the dialog.
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CDataDiscCompDlg::CompareThread, this, 0, nullptr));
    if (!m_hThread) {
        // No walk can run: the dialog ends failed instead of waiting for one.
        CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 535, ERRCAT_API, CString(), ::GetLastError(), m_hWnd);
        m_dwResult = ORV_ERR_FAILED;
        EndDialog(static_cast<int>(m_dwResult));
    }
}

void CDataDiscCompDlg::FinishCompare()
{
    // A close tick before the worker's last step (a stray or forged one) is not the end.
    if (!InterlockedCompareExchange(&m_bFinished, 0, 0))
        return;
    ::KillTimer(m_hWnd, IDT_COMPARE_CLOSE);
    if (m_hEvent)
        ::SetEvent(m_hEvent);
    if (m_hThread) {
        // The worker only returns after its last step; messages it sends meanwhile are handled.
        while (::MsgWaitForMultipleObjects(1, &m_hThread, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
            MSG msg;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        ::CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    EndDialog(static_cast<int>(m_dwResult));
}

unsigned __stdcall CDataDiscCompDlg::CompareThread(void* self)
{
    static_cast<CDataDiscCompDlg*>(self)->RunCompare();
    return 0;
}

void CDataDiscCompDlg::RunCompare()
{
    if (!::IsWindow(m_hWnd))
        return;
    if (!m_hEvent)
        m_hEvent = ::CreateEventW(nullptr, TRUE, FALSE, L"CompEvent");
    if (!m_hEvent)
        CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 535, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), m_hWnd);
    else
        ::ResetEvent(m_hEvent);
    // Stored before m_bFinished is raised: FinishCompare tests that flag with an interlocked call
    // and then reads the result without a lock.
    m_dwResult = CompareDisc();
    // Last step: from here on the dialog may end, and no member is touched any more.
    InterlockedExchange(&m_bFinished, TRUE);
    const HWND hwnd = m_hWnd;
    if (!StartDialogTimer(IDT_COMPARE_CLOSE, 2000))
        ::PostMessageW(hwnd, UWM_COMPARE_FINISHED, 0, 0);
}

DWORD CDataDiscCompDlg::CompareDisc()
{
    if (!IsValid(m_hDisc))
        return ORV_ERR_INVALID_PARAMETER;
    const HDATADISKFILE root = MST_GetRootDatadiskFile(m_hDisc);
    if (IsBadNode(root)) {
        CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 485, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), m_hWnd);
        return ORV_ERR_FAILED;
    }
    if (m_nDriveNumber < 1 || m_nDriveNumber > 26)
        return ORV_ERR_INVALID_PARAMETER;
    CString drive;
    // Drive numbers count from 1 for A, so 4 gives L'A' + 3 and the path "D:". The range check
    // above keeps the letter within A to Z.
    drive.Format(L"%c:", L'A' + m_nDriveNumber - 1);
    const DWORD result = CompareLevel(root, drive);
    if (m_hEvent)
        ::SetEvent(m_hEvent);
    return result;
}

// Handles one list of siblings in a loop and calls itself for a directory's children, so the
// recursion is as deep as the tree. A return of 0 lets the caller go on with its next node;
// another value ends the levels above as well. A null first node, as for an empty directory, gives
// 0.
DWORD CDataDiscCompDlg::CompareLevel(HDATADISKFILE hFirst, const CString& parentPath)
{
    DWORD result = 0;
    for (HDATADISKFILE node = hFirst; node && result == 0;) {
        WIN32_FIND_DATAW find = {};
        const DWORD found = MST_GetFindDataDatadiskFile(m_hDisc, node, &find);
        if (found != ORV_OK) {
            CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 359, found, LoadText(IDS_MSG_15245), ::GetLastError(), m_hWnd);
        } else {
            CString path;
            path.Format(L"%s\\%s", static_cast<LPCWSTR>(parentPath), find.cFileName);
            if (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                const HDATADISKFILE child = MST_GetChildDatadiskFile(m_hDisc, node);
                if (IsBadNode(child))
                    CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 436, ERRCAT_BAD_HANDLE, LoadText(IDS_MSG_15245),
                                 ::GetLastError(), m_hWnd);
                else if ((result = CompareLevel(child, path)) != 0)
                    return result;  // the person has already been asked inside, or the walk failed
            } else if (!(find.dwFileAttributes & (ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED))) {
                // kSourceBytes counts bytes: 1040 / 2 gives 520 wide characters for the array,
                // while the call below gets the byte count.
                wchar_t source[kSourceBytes / sizeof(wchar_t)] = {};
                const DWORD named = MST_GetSourceFilename(m_hDisc, node, source, kSourceBytes);
                if (named != ORV_OK) {
                    CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 379, named, LoadText(IDS_MSG_15245), ::GetLastError(),
                                 m_hWnd);
                    result = named;
                } else {
                    ShowPaths(source, path);
                    result = CompareFile(source, path);
                }
            }
            // Tested ahead of the question below, since a person who has just cancelled need not
            // be asked whether to go on.
            if (result == COMPARE_CANCELLED)
                return result;
            if (result != 0) {
                const int answer = OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15247), AfxGetAppTitle(),
                                                 MB_YESNO | MB_ICONQUESTION, IDS_MSG_15247);
                if (answer != IDYES)
                    return result;
                // Yes clears the code, because the loop runs only while it is 0.
                result = 0;
            }
        }
        const HDATADISKFILE next = MST_GetNextDatadiskFile(m_hDisc, node);
        if (IsBadNode(next)) {
            CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 450, ERRCAT_BAD_HANDLE, LoadText(IDS_MSG_15246),
                         ::GetLastError(), m_hWnd);
            return ORV_ERR_FAILED;
        }
        node = next;
    }
    return result;
}

// Called on the worker, so each text reaches the controls as a sent message that the dialog's
// thread must handle before the walk goes on. This is why FinishCompare lets sent messages through
// while it waits.
void CDataDiscCompDlg::ShowPaths(LPCWSTR lpszSource, LPCWSTR lpszTarget)
{
    ::SetDlgItemTextW(m_hWnd, IDC_COMPARE_SOURCE, lpszSource);
    ::SetDlgItemTextW(m_hWnd, IDC_COMPARE_TARGET, lpszTarget);
}

// "<text><Source|Target File Path>\n<path>\n\n" as an error report owned by the dialog.
void CDataDiscCompDlg::ReportFile(UINT nIDText, UINT nIDWhich, LPCWSTR lpszPath, int line, DWORD category)
{
    // Read first, since loading strings and building the text may change the thread's last error.
    const DWORD lastError = ::GetLastError();
    CString text = LoadText(nIDText) + LoadText(nIDWhich), part;
    part.Format(L"\n%s\n\n", lpszPath);
    text += part;
    CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, line, category, text, lastError, m_hWnd);
}

// In mode 1 two successful opens are enough for COMPARE_EQUAL; mode 2 goes on to size and content.
// The cancel flag is tested before the first open, after the second and before each block, so a
// cancel does not have to wait for the end of a large file.
DWORD CDataDiscCompDlg::CompareFile(LPCWSTR lpszSource, LPCWSTR lpszTarget)
{
    if (m_bCancel)
        return COMPARE_CANCELLED;
    const HANDLE source = OpenForCompare(lpszSource);
    if (source == INVALID_HANDLE_VALUE) {
        ReportFile(IDS_MSG_15242, IDS_MSG_15174, lpszSource, 123, ERRCAT_BAD_HANDLE);
        return COMPARE_OPEN_FAILED;
    }
    const HANDLE target = OpenForCompare(lpszTarget);
    if (m_bCancel) {
        if (target != INVALID_HANDLE_VALUE)
            devio::CloseHandle(target);
        devio::CloseHandle(source);
        return COMPARE_CANCELLED;
    }
    if (target == INVALID_HANDLE_VALUE) {
        // Reported before the source is closed, so that the close cannot replace the last error of
        // the failed open.
        ReportFile(IDS_MSG_15242, IDS_MSG_15175, lpszTarget, 149, ERRCAT_BAD_HANDLE);
        devio::CloseHandle(source);
        return COMPARE_OPEN_FAILED;
    }

    DWORD result = COMPARE_EQUAL;
    if (m_nMode == 2) {
        LARGE_INTEGER sourceSize = {}, targetSize = {};
        if (!devio::GetFileSizeEx(source, &sourceSize)) {
            ReportFile(IDS_MSG_15243, IDS_MSG_15174, lpszSource, 194, COMPARE_READ_FAILED);
            result = COMPARE_READ_FAILED;
        } else if (!devio::GetFileSizeEx(target, &targetSize)) {
            ReportFile(IDS_MSG_15243, IDS_MSG_15175, lpszTarget, 209, COMPARE_READ_FAILED);
            result = COMPARE_READ_FAILED;
        } else if (sourceSize.QuadPart != targetSize.QuadPart) {
            result = COMPARE_SIZE_DIFFERS;
        }
        // Two empty files leave 0 here and count as equal without a read. After a failed size call
        // the loop does not run either, as result is no longer COMPARE_EQUAL.
        unsigned long long remaining = static_cast<unsigned long long>(sourceSize.QuadPart);
        while (remaining > 0 && result == COMPARE_EQUAL) {
            if (m_bCancel) {
                result = COMPARE_CANCELLED;
                break;
            }
            // For 10000 bytes the reads ask for 4096, 4096 and 1808.
            const DWORD want = remaining < kChunk ? static_cast<DWORD>(remaining) : kChunk;
            DWORD gotSource = 0, gotTarget = 0;
            // A read of nothing before the end (the file shrank, a damaged disc) fails that side:
            // the count would never go down otherwise.
            if (!devio::ReadFile(source, m_sourceBuffer, want, &gotSource, nullptr) || gotSource == 0) {
                ReportFile(IDS_MSG_15243, IDS_MSG_15174, lpszSource, 194, COMPARE_READ_FAILED);
                result = COMPARE_READ_FAILED;
            } else if (!devio::ReadFile(target, m_targetBuffer, want, &gotTarget, nullptr) || gotTarget == 0) {
                ReportFile(IDS_MSG_15243, IDS_MSG_15175, lpszTarget, 209, COMPARE_READ_FAILED);
                result = COMPARE_READ_FAILED;
            } else if (gotSource != gotTarget) {
                // Comparing the counts first keeps memcmp within the bytes that both reads have
                // filled.
                result = COMPARE_SIZE_DIFFERS;
            } else if (memcmp(m_sourceBuffer, m_targetBuffer, gotSource) != 0) {
                CString text = LoadText(IDS_MSG_15244) + LoadText(IDS_MSG_15174), part;
                part.Format(L"\n%s\n\n", lpszSource);
                text += part + LoadText(IDS_MSG_15175);
                part.Format(L"\n%s\n\n", lpszTarget);
                text += part;
                CErrorObject(ERRSRC_DATA_DISC_COMP_DLG, 237, ORV_ERR_COMPARE_MISMATCH, text, ::GetLastError(),
                             m_hWnd);
                result = ORV_ERR_COMPARE_MISMATCH;
            } else {
                remaining -= gotSource;
            }
        }
    }
    devio::CloseHandle(target);
    devio::CloseHandle(source);
    return result;
}

// Runs on the dialog's thread while the worker keeps comparing behind the question. Yes only
// raises the flag; the dialog stays open until the worker notices it and goes through the normal
// finish.
void CDataDiscCompDlg::OnCancelButton()
{
    if (OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15240), AfxGetAppTitle(), MB_YESNO | MB_ICONWARNING, IDS_MSG_15240) ==
        IDYES)
        InterlockedExchange(&m_bCancel, TRUE);
}
