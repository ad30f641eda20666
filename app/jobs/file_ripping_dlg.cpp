/*
 * Runs one of two long jobs behind a modal progress bar: converting a sound file to WAV through a
 * filter graph, or ripping a disc track through the engine. m_nKind selects the branch that timers
 * and messages take. A conversion starts in OnInitDialog and ends from a graph event, a poll that
 * finds no progress, or Cancel. A rip is started by RipTrack before the dialog opens; OnRipPoll
 * follows it, and a second timer then releases the drive and waits for the disc to come back. What
 * is still open after DoModal is released by RipTrack.
 */
#include "jobs/file_ripping_dlg.h"

#include "devio/clock.h"
#include "shell/common_cancel_dlg.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/window_messages.h"

namespace {

// About ten seconds of 100 ms ticks for Windows to mount the disc again.
constexpr int kCloseTicks = 100;
// At 10 ms a reread, OnRipPoll waits about one second at most for the final code.
constexpr int kBusyRereads = 100;
constexpr UINT kPollMs = 500;
constexpr UINT kCloseMs = 100;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HWND MainHwnd()
{
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

CString LoadText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

bool FileExists(const CString& path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(path, &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return true;
}

}  // namespace

IMPLEMENT_DYNAMIC(CFileRippingDlg, CDialog)

BEGIN_MESSAGE_MAP(CFileRippingDlg, CDialog)
    ON_BN_CLICKED(IDCANCEL, &CFileRippingDlg::OnCancelClicked)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CFileRippingDlg::CFileRippingDlg()
    : CDialog(IDD), m_nDriveNumber(0), m_hDrive(nullptr), m_hProgress(nullptr), m_nKind(0),
      m_lpszOutputFolder(nullptr), m_lpszPath(nullptr), m_nPollTimer(0), m_nCloseTimer(0), m_nCloseTicks(0),
      m_nSourceSize(0), m_nRipState(RIPSTATE_IDLE), m_nEndResult(0), m_pCancelDlg(nullptr),
      m_bErrorReported(FALSE), m_nBarShift(0), m_bConvertEnded(false)
{
}

CFileRippingDlg::~CFileRippingDlg() { DeleteCancelConfirmation(); }

void CFileRippingDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_RIP_PROGRESS, m_progressBar);
}

// The pointer is cleared because OnRipPoll tests it to find an open confirmation; a stale one
// would be used after the delete.
void CFileRippingDlg::DeleteCancelConfirmation()
{
    delete m_pCancelDlg;
    m_pCancelDlg = nullptr;
}

// ---------------------------------------------------------------- the two kinds of work

CString CFileRippingDlg::ConvertFile(LPCWSTR lpszSourcePath, LPCWSTR lpszOutputFolder)
{
    if (!lpszSourcePath)
        return CString();
    // Only the pointers are kept, so both strings must stay valid until DoModal returns.
    m_lpszPath = lpszSourcePath;
    m_lpszOutputFolder = lpszOutputFolder;
    m_nKind = RIPKIND_CONVERT;
    const int result = static_cast<int>(DoModal());
    DeleteCancelConfirmation();
    // A cancelled or failed conversion may leave part of a file. The graph has been stopped before
    // the dialog ends, so the file can be removed; the existence test comes first because
    // CFile::Remove throws when there is none. The empty string returned is the caller's sign of
    // failure.
    if (result == IDCANCEL || result == -1) {
        if (!m_strOutputPath.IsEmpty() && FileExists(m_strOutputPath))
            CFile::Remove(m_strOutputPath);
        m_strOutputPath.Empty();
    }
    return m_strOutputPath;
}

int CFileRippingDlg::RipTrack(int nTrack, int nDriveNumber, LPCWSTR lpszOutputPath)
{
    const HWND mainWnd = MainHwnd();
    if (!mainWnd) {
        CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return -1;
    }
    m_nDriveNumber = nDriveNumber;
    m_hDrive = DRV_OpenDrive(nDriveNumber);
    if (!IsValid(m_hDrive)) {
        m_hDrive = nullptr;
        OrvMessageBox(mainWnd, LoadText(IDS_MSG_15028), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15028);
        return -1;
    }
    m_hProgress = PRG_CreateProgress();
    if (!IsValid(m_hProgress)) {
        if (m_hProgress == INVALID_HANDLE_VALUE)
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), nullptr);
        m_hProgress = nullptr;
        // The drive is already open at this point and has to be closed on this way out too.
        DRV_CloseDrive(m_hDrive);
        m_hDrive = nullptr;
        return -1;
    }

    m_lpszPath = lpszOutputPath;
    m_nKind = RIPKIND_TRACK;
    int result;
    const DWORD started = DRV_RippingTrack(m_hDrive, static_cast<unsigned short>(nTrack), m_hProgress, lpszOutputPath);
    if (started == ORV_OK) {
        DRV_LockMedia(mainWnd, m_hDrive, 1, UWM_MEDIA_LOCK);
        // Set before the dialog opens, since OnDeviceChange takes note of a returning disc only in
        // this state.
        m_nRipState = RIPSTATE_RIPPING;
        result = static_cast<int>(DoModal());
        DeleteCancelConfirmation();
    } else {
        // The worker never ran: its progress object knows nothing of why.
        CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, started, CString(), ::GetLastError(), nullptr);
        m_bErrorReported = TRUE;
        result = static_cast<int>(started);
    }

    // Catches a failure that nobody has shown yet. OnRipPoll and a refused start set the flag, so
    // the user does not see the same error twice.
    if (!m_bErrorReported) {
        const DWORD code = PRG_GetProgressErrorCode(m_hProgress);
        // A cancel whose worker is still winding up reads busy: nothing went wrong.
        const bool windingUp = result == IDCANCEL && code == ORV_ERR_BUSY;
        if (code != ORV_OK && code != ORV_ERR_CANCELLED && !windingUp)
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, code, CString(), ::GetLastError(), nullptr);
    }
    PRG_DestroyProgress(m_hProgress);
    m_hProgress = nullptr;
    // Still open only when OnCloseTick has not run, as after a cancel or a refused start; that
    // method clears m_hDrive once it has closed the drive.
    if (IsValid(m_hDrive)) {
        DRV_LockMedia(mainWnd, m_hDrive, 0, UWM_MEDIA_LOCK);
        const DWORD closed = DRV_CloseDrive(m_hDrive);
        if (closed != ORV_OK)
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, closed, CString(), ::GetLastError(), nullptr);
    }
    m_hDrive = nullptr;
    return result;
}

// ---------------------------------------------------------------- opening

BOOL CFileRippingDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // A rip needs nothing here, because its worker is already running. A conversion first opens
    // the source briefly to see that it can be read and to get its size for the bar.
    if (m_nKind == RIPKIND_CONVERT && m_lpszPath) {
        HANDLE file = ::CreateFileW(m_lpszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD lastError = ::GetLastError();
            CString text = LoadText(IDS_MSG_15242) + LoadText(IDS_MSG_15174);
            text.AppendFormat(L"\n%s\n\n", m_lpszPath);
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, ERRCAT_BAD_HANDLE, text, lastError, m_hWnd);
            // For a conversion OnTimer sends this tick to OnConvertPoll and not to OnCloseTick.
            // The dialog therefore closes once the converter has no progress to give, with that
            // method's own -1.
            StartClose(-1);
        } else {
            LARGE_INTEGER size = {};
            ::GetFileSizeEx(file, &size);
            ::CloseHandle(file);
            m_nSourceSize = static_cast<unsigned long long>(size.QuadPart);
            SetBarRange(m_nSourceSize);
            m_strOutputPath = m_converter.ConvertToWav(m_lpszPath, m_lpszOutputFolder ? m_lpszOutputFolder : L"");
            if (m_strOutputPath.IsEmpty()) {
                CString text = LoadText(IDS_MSG_15263) + L"\n\n" + LoadText(IDS_MSG_15174);
                text.AppendFormat(L"\n%s", m_lpszPath);
                OrvMessageBox(MainHwnd(), text, AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15263);
                StartClose(-1);
            }
        }
        SetDlgItemText(IDC_RIP_SOURCE, m_lpszPath);
    }
    m_nPollTimer = SetTimer(IDT_RIP_POLL, kPollMs);
    return TRUE;
}

void CFileRippingDlg::StartClose(int nEndResult)
{
    m_nEndResult = nEndResult;
    m_nCloseTimer = SetTimer(IDT_RIP_CLOSE, kCloseMs);
}

void CFileRippingDlg::SetBarRange(unsigned long long range)
{
    // The control takes int limits, so a large range is halved until it fits. A range of
    // 6,000,000,000 is shifted by 2 to 1,500,000,000. SetBarPos applies the same shift, which
    // keeps position and range in proportion; it must therefore not be used before the range is
    // set.
    m_nBarShift = 0;
    while ((range >> m_nBarShift) > 0x7FFFFFFFull)
        ++m_nBarShift;
    m_progressBar.SetRange32(0, static_cast<int>(range >> m_nBarShift));
}

void CFileRippingDlg::SetBarPos(unsigned long long position)
{
    m_progressBar.SetPos(static_cast<int>(position >> m_nBarShift));
}

// ---------------------------------------------------------------- messages

LRESULT CFileRippingDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // WM_CREATE comes before OnInitDialog, so the converter knows its window before
        // ConvertToWav can raise the first event.
        m_converter.SetNotifyWindow(m_hWnd, UWM_CONVERT_EVENT);
        break;
    case UWM_CONVERT_EVENT:
        OnConvertEvent();
        break;
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        break;
    case WM_TIMER:
        // The rip poll is done here, ahead of the message map; OnTimer later passes the same tick
        // on to CDialog. When OnRipPoll returns FALSE the message stops here with -1.
        if (m_nKind == RIPKIND_TRACK && wParam == IDT_RIP_POLL && !OnRipPoll())
            return -1;
        break;
    case WM_DESTROY:
        // The string belongs to ConvertFile's caller, so the pointer is not kept past the window.
        if (m_nKind == RIPKIND_CONVERT)
            m_lpszPath = nullptr;
        break;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CFileRippingDlg::OnTimer(UINT_PTR nIDEvent)
{
    // Both timers lead to the same poll in a conversion, which is how StartClose ends one that
    // never got going.
    if (m_nKind == RIPKIND_CONVERT) {
        OnConvertPoll();
        return;
    }
    if (m_nKind == RIPKIND_TRACK && nIDEvent == IDT_RIP_CLOSE) {
        OnCloseTick();
        return;
    }
    CDialog::OnTimer(nIDEvent);
}

void CFileRippingDlg::OnConvertPoll()
{
    // Ignores a tick that was already queued when an event or Cancel ended the conversion.
    if (m_bConvertEnded)
        return;
    ULONG position = 0;
    if (m_converter.GetProgress(&position)) {
        SetBarPos(position);
        return;
    }
    m_bConvertEnded = true;
    m_converter.StopGraph();
    KillTimer(IDT_RIP_POLL);
    KillTimer(IDT_RIP_CLOSE);
    m_nPollTimer = 0;
    EndDialog(-1);
}

void CFileRippingDlg::OnConvertEvent()
{
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // One notification can stand for several queued events, so the queue is drained with a timeout
    // of 0. Each event taken must have its parameters freed, which is why the loop goes on after
    // the end has been seen.
    while (m_converter.GetEvent(&code, &param1, &param2, 0)) {
        m_converter.FreeEventParams(code, param1, param2);
        if (m_bConvertEnded)
            continue;
        if (code == EC_COMPLETE) {
            m_bConvertEnded = true;
            KillTimer(IDT_RIP_POLL);
            m_nPollTimer = 0;
            SetBarPos(m_nSourceSize);
            m_converter.StopGraph();
            EndDialog(0);
        } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
            // A graph that failed never completes: it is stopped here rather than polled forever.
            m_bConvertEnded = true;
            // The flag is set and the timer stopped before the error is reported, so that a poll
            // cannot end the dialog a second time in the meantime.
            KillTimer(IDT_RIP_POLL);
            m_nPollTimer = 0;
            m_converter.StopGraph();
            // For the two error events param1 is an HRESULT held by value, so it can still be read
            // after FreeEventParams. A user abort carries no code and gets E_ABORT.
            const DWORD hr = code == EC_USERABORT ? static_cast<DWORD>(E_ABORT) : static_cast<DWORD>(param1);
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, ERRCAT_API, LoadText(IDS_MSG_15266), hr, m_hWnd);
            m_bErrorReported = TRUE;
            EndDialog(-1);
        }
    }
}

BOOL CFileRippingDlg::OnRipPoll()
{
    unsigned long phase = 0, position = 0, total = 0;
    const DWORD status = PRG_GetProgressStatus(m_hProgress, &phase, &position, &total);
    m_progressBar.SetRange32(0, static_cast<int>(total));
    m_progressBar.SetPos(static_cast<int>(position));
    if (status == ORV_PROGRESS_RUNNING)
        return TRUE;

    // Nothing has been wound up yet and the poll timer is still running, so the next tick tries
    // again.
    if (!MainHwnd()) {
        CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    DWORD code = PRG_GetProgressErrorCode(m_hProgress);
    KillTimer(IDT_RIP_POLL);
    m_nPollTimer = 0;
    int lower = 0, upper = 0;
    m_progressBar.GetRange(lower, upper);
    m_progressBar.SetPos(upper);
    for (int i = 0; i < kBusyRereads && code == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        code = PRG_GetProgressErrorCode(m_hProgress);
    }
    if (status == ORV_PROGRESS_ERROR) {
        // Read before LoadText, which may change the thread's last error.
        const DWORD lastError = ::GetLastError();
        if (code == ORV_ERR_COMMAND_FAILED) {
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, code, lastError, DRV_GetLastCommandError(nullptr),
                         LoadText(IDS_MSG_15266), m_hWnd);
        } else {
            // A failure without a code of its own must not pass for a finished rip.
            if (code == ORV_OK)
                code = ORV_ERR_FAILED;
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, code, CString(), lastError, m_hWnd);
        }
        m_bErrorReported = TRUE;
    }
    // An open cancel question has lost its purpose. The posted IDCANCEL makes its DoModal return
    // something other than IDOK, so OnCancelClicked leaves without cancelling.
    if (m_pCancelDlg && m_pCancelDlg->GetSafeHwnd())
        ::PostMessageW(m_pCancelDlg->GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    StartClose(static_cast<int>(code));
    return TRUE;
}

void CFileRippingDlg::OnCloseTick()
{
    // Done on the first tick only, since m_hDrive is null afterwards.
    if (IsValid(m_hDrive)) {
        DRV_LockMedia(MainHwnd(), m_hDrive, 0, UWM_MEDIA_LOCK);
        // Closing ends the engine's hold, so that Windows mounts the disc again.
        const DWORD closed = DRV_CloseDrive(m_hDrive);
        if (closed != ORV_OK)
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, closed, CString(), ::GetLastError(), nullptr);
        m_hDrive = nullptr;
    }
    // Once the disc is back the next tick closes the dialog. Otherwise, counting from 0, the
    // values 0 to 100 return here and the 102nd tick goes on, after a little over ten seconds.
    if (m_nRipState != RIPSTATE_REMOUNTED && m_nCloseTicks++ <= kCloseTicks)
        return;
    KillTimer(IDT_RIP_CLOSE);
    m_nCloseTimer = 0;
    EndDialog(m_nEndResult);
}

void CFileRippingDlg::OnDeviceChange(WPARAM event, LPARAM data)
{
    // The state stays at ripping after the worker has ended, so a disc that returns during the
    // closing wait is noticed.
    if (m_nRipState == RIPSTATE_RIPPING && IsCdMediaArrival(event, data, m_nDriveNumber))
        m_nRipState = RIPSTATE_REMOUNTED;
}

void CFileRippingDlg::OnCancelClicked()
{
    DeleteCancelConfirmation();
    // Held in a member so that OnRipPoll can close the question if the rip ends while it is open.
    m_pCancelDlg = new CCommonCancelDlg(this);
    m_pCancelDlg->m_nMessageID = IDS_MSG_15219;
    if (m_pCancelDlg->DoModal() != IDOK)
        return;
    if (IsValid(m_hProgress)) {
        const DWORD asked = PRG_CancelProgress(m_hProgress);
        // A timeout is accepted because the worker may still be winding up. Any other refusal is
        // shown, and the dialog closes all the same.
        if (asked != ORV_OK && asked != ORV_ERR_TIMEOUT) {
            CErrorObject(ERRSRC_FILE_RIPPING_DLG, __LINE__, asked, CString(), ::GetLastError(), m_hWnd);
            m_bErrorReported = TRUE;
        }
    }
    if (m_nKind == RIPKIND_CONVERT) {
        // Set before the graph is stopped, so that ticks and events still queued are ignored.
        m_bConvertEnded = true;
        m_converter.StopGraph();
    }
    KillTimer(IDT_RIP_POLL);
    m_nPollTimer = 0;
    // Ends with IDCANCEL, on which ConvertFile removes the partial file. After a rip the close
    // timer has not been started, so RipTrack closes the drive itself.
    CDialog::OnCancel();
}
