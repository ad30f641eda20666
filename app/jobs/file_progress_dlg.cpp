/*
 * Runs the engine's file work behind a modal dialog and answers the worker's questions. Each entry
 * point checks its arguments, stores them with a mode and calls DoModal; OnInitDialog then ties a
 * progress object to this window and starts the work. Events arrive in WindowProc, OnFileProgress
 * picks the reply, and the finished event goes to OnFinished. Adding runs one worker after
 * another, one for each map entry, on objects the dialog owns, while the other modes run once on
 * the caller's object. Results pass through EndWith, where the first one wins.
 */
#include "jobs/file_progress_dlg.h"

#include "devio/clock.h"
#include "jobs/data_disc_notices.h"
#include "shell/common_cancel_dlg.h"
#include "shell/error_object.h"

namespace {

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// The dialog stays on screen this long after the worker's last event, so that a short job is
// seen to have run.
constexpr DWORD kLingerMs = 1000;

}  // namespace

CFileProgressDlg::CFileProgressDlg(CWnd* pParent) : CDialog(IDD, pParent), m_dupDlg(this), m_renameDlg(this) {}

// Defined here because the unique_ptr needs the complete CCommonCancelDlg to delete it, and the
// header only declares that class.
CFileProgressDlg::~CFileProgressDlg() = default;

// ---------------------------------------------------------------- entry points

int CFileProgressDlg::AddItems(HDATADISK hDisc, CMapStringToString* pItems)
{
    if (!IsValid(hDisc) || !pItems)
        return -1;
    m_hDataDisk = hDisc;
    m_pItems = pItems;
    // A handle left from an earlier run in another mode belongs to that run's caller, and
    // AddNextItem would destroy it.
    m_hFileProgress = nullptr;
    m_nMode = MODE_ADD;
    return static_cast<int>(DoModal());
}

int CFileProgressDlg::ReadFileSystem(HDATADISK hDisc, HDRIVE hDrive, HFILEPROGRESS hFileProgress)
{
    if (!IsValid(hDisc) || !IsValid(hDrive) || !IsValid(hFileProgress))
        return -1;
    m_hDataDisk = hDisc;
    m_hDrive = hDrive;
    m_hFileProgress = hFileProgress;
    m_nMode = MODE_READ_FILE_SYSTEM;
    return static_cast<int>(DoModal());
}

int CFileProgressDlg::LoadProject(HDATADISK hDisc, LPCWSTR lpszProjectPath, HFILEPROGRESS hFileProgress)
{
    if (!IsValid(hDisc) || !lpszProjectPath || !IsValid(hFileProgress))
        return -1;
    m_hDataDisk = hDisc;
    m_strProjectPath = lpszProjectPath;
    m_hFileProgress = hFileProgress;
    m_nMode = MODE_LOAD_PROJECT;
    return static_cast<int>(DoModal());
}

int CFileProgressDlg::ExistCheck(HDATADISK hDisc, HDRIVE hDrive, CDataFileErrorDlg* pErrorDlg,
                                 HFILEPROGRESS hFileProgress)
{
    if (!IsValid(hDisc) || !IsValid(hDrive) || !pErrorDlg || !IsValid(hFileProgress))
        return -1;
    m_hDataDisk = hDisc;
    m_hDrive = hDrive;
    m_pErrorDlg = pErrorDlg;
    m_hFileProgress = hFileProgress;
    m_nMode = MODE_EXIST_CHECK;
    return static_cast<int>(DoModal());
}

// ---------------------------------------------------------------- start

BOOL CFileProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The same object can be run again, so the answers and flags of the last run are cleared. An
    // m_bEnded left true would turn EndWith into a no-op and the dialog could not close.
    m_bAnswerForAll = 0;
    m_lRemembered = 0;
    m_bCancel = 0;
    m_bCheckCancelled = 0;
    m_bEnded = false;

    // Adding is left out because each item gets its own progress object, which AddNextItem binds.
    // For the other modes the binding must come before the start, so that the worker's first event
    // already has a window to go to.
    if (m_nMode != MODE_ADD) {
        const DWORD bound = PRG_SetFileProgressMessage(m_hFileProgress, m_hWnd, UWM_FILE_PROGRESS);
        if (bound != ORV_OK) {
            // The object is the caller's, so the handle is dropped here and not destroyed.
            m_hFileProgress = nullptr;
            Report(831, bound);
            EndWith(-1);
            return TRUE;
        }
    }

    DWORD started = ORV_OK;
    switch (m_nMode) {
    case MODE_ADD:
        if (m_pItems->IsEmpty()) {
            EndWith(-1);
            return TRUE;
        }
        m_posNext = m_pItems->GetStartPosition();
        AddNextItem();
        return TRUE;
    case MODE_READ_FILE_SYSTEM:
        started = MST_ReadFileSystem(m_hDataDisk, m_hDrive, 0, m_hFileProgress);
        if (started != ORV_OK) {
            Report(888, started);
            EndWith(static_cast<int>(started));
            return TRUE;
        }
        break;
    case MODE_LOAD_PROJECT:
        started = MST_LoadProjectDatadisk(m_hDataDisk, m_hFileProgress, m_strProjectPath);
        if (started == ORV_ERR_SOURCE_MISSING || started == ORV_ERR_CREATE_FILE || started == ORV_ERR_READ_FILE) {
            // Zeroed, so that an empty first character shows that the engine gave no path.
            wchar_t path[MAX_PATH + 1] = {};
            MST_GetErrorTargetPath(m_hDataDisk, path);
            // The project reader names the file it could not open as the source only.
            if (path[0] == 0)
                MST_GetErrorFileName(m_hDataDisk, path);
            Report(911, started, OpenFailureText(path));
        } else if (started != ORV_OK) {
            Report(915, started);
        }
        if (started != ORV_OK) {
            EndWith(static_cast<int>(started));
            return TRUE;
        }
        break;
    case MODE_EXIST_CHECK:
        started = MST_ExistCheckDatadiskFile(m_hDataDisk, m_hFileProgress);
        SetWindowText(AfxGetAppTitle());
        if (started != ORV_OK) {
            Report(955, started);
            EndWith(static_cast<int>(started));
            return TRUE;
        }
        // The check does not go on to the busy test below; it ends through its finished event or
        // through Cancel.
        return TRUE;
    default:
        EndWith(-1);
        return TRUE;
    }
    // Work that ended while it was started (nothing to do) has already posted its end.
    if (PRG_GetFileProgressErrorCode(m_hFileProgress) != ORV_ERR_BUSY) {
        // The result must be read before the handle is cleared, because WorkResult asks the object
        // for its code. The finished event that is still on its way finds m_bEnded set and does
        // nothing.
        const int result = WorkResult();
        m_hFileProgress = nullptr;
        EndWith(result);
    }
    return TRUE;
}

void CFileProgressDlg::AddNextItem()
{
    // Reached from OnFinished with the previous item's object still in hand; it is freed before
    // the next one is made.
    if (m_hFileProgress) {
        PRG_DestroyFileProgress(m_hFileProgress);
        m_hFileProgress = nullptr;
    }
    HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
    if (!fileProgress) {
        EndWith(-1);
        return;
    }
    if (fileProgress == INVALID_HANDLE_VALUE) {
        Report(343, ERRCAT_BAD_HANDLE);
        EndWith(-1);
        return;
    }
    // From here the dialog owns the object. It is freed by the next call of this method, by
    // OnFinished after the last item, or at WM_DESTROY when the run stops early.
    m_hFileProgress = fileProgress;

    CString discPath;
    // GetNextAssoc moves m_posNext on and sets it to null after the last entry, which is how
    // OnFinished knows that nothing is left. With two entries it is non-null after the first call
    // and null after the second. The order is that of the map, not that of insertion.
    m_pItems->GetNextAssoc(m_posNext, m_strSource, discPath);
    if (m_strSource.IsEmpty()) {
        EndWith(-1);
        return;
    }
    const DWORD bound = PRG_SetFileProgressMessage(m_hFileProgress, m_hWnd, UWM_FILE_PROGRESS);
    if (bound != ORV_OK) {
        // Our own object: nobody else frees it.
        PRG_DestroyFileProgress(m_hFileProgress);
        m_hFileProgress = nullptr;
        Report(379, bound);
        EndWith(-1);
        return;
    }
    const DWORD started = MST_AddDatadiskFileProgress(m_hDataDisk, m_strSource, discPath, m_hFileProgress);
    if (started == ORV_OK)
        return;
    // These codes concern a file that could not be opened, so the message names it: the engine's
    // path if it has one, otherwise the source being added. A refused item ends the whole run and
    // the remaining entries are not tried.
    if (started == ORV_ERR_SOURCE_MISSING || started == ORV_ERR_CREATE_FILE || started == ORV_ERR_READ_FILE) {
        wchar_t path[MAX_PATH + 1] = {};
        MST_GetErrorTargetPath(m_hDataDisk, path);
        Report(416, started, OpenFailureText(path[0] ? CString(path) : m_strSource));
    } else {
        Report(423, started);
    }
    EndWith(static_cast<int>(started));
}

// ---------------------------------------------------------------- events

LRESULT CFileProgressDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == UWM_FILE_PROGRESS) {
        LRESULT reply = 0;
        // The worker waits in SendMessage until the reply; a question shown first keeps it waiting.
        if (OnFileProgress(static_cast<UINT>(wParam), reinterpret_cast<LPWSTR>(lParam), &reply))
            ::ReplyMessage(reply);
        return reply;
    }
    // A cancelled check winds down out of sight, even if the modal loop has yet to show it.
    if (message == WM_WINDOWPOSCHANGING && m_bCheckCancelled)
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
    // Frees the object of an add run that closed with an item still in hand, after a refused start
    // or a cancel. In the other modes the handle is the caller's and must be left alone.
    if (message == WM_DESTROY && m_nMode == MODE_ADD && m_hFileProgress) {
        PRG_DestroyFileProgress(m_hFileProgress);
        m_hFileProgress = nullptr;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

bool CFileProgressDlg::OnFileProgress(UINT nEvent, LPWSTR lpszText, LRESULT* pReply)
{
    // Handled ahead of the cancel test below: a cancelled worker still reports its end, and
    // without OnFinished the dialog would stay open.
    if (nEvent == ORV_FILEMSG_FINISHED) {
        if (!m_bEnded)
            OnFinished();
        return false;
    }
    // After a confirmed cancel, and once the dialog has ended, the worker is only told to stop.
    if (m_bCancel || m_bEnded) {
        *pReply = -1;
        return true;
    }
    const LPCWSTR text = lpszText ? lpszText : L"";
    // A question may come before the modal loop has first shown the dialog; it must not stand
    // over (and give the activation back to) a window that is not there.
    if (nEvent != ORV_FILEMSG_ADDING && nEvent != ORV_FILEMSG_CHECKING && !IsWindowVisible())
        ShowWindow(SW_SHOWNORMAL);
    switch (nEvent) {
    case ORV_FILEMSG_ADDING:
    case ORV_FILEMSG_CHECKING:
        SetDlgItemText(IDC_FILE_PATH, text);
        return false;
    case ORV_FILEMSG_NAME_EXISTS:
        *pReply = OnNameExists(text);
        return true;
    // The rename dialog gets the worker's own buffer and not the constant fallback text, so
    // without a buffer the question stays unanswered and the worker gets 0.
    case ORV_FILEMSG_BAD_NAME:
        if (!lpszText)
            return false;
        *pReply = OnBadName(lpszText);
        return true;
    case ORV_FILEMSG_NO_ATTRIBUTES: {
        CFileNameProHibitDlg dlg(this);
        dlg.SetFileName(text);
        return OnContinueOrCancel(dlg, pReply);
    }
    case ORV_FILEMSG_PATH_TOO_LONG: {
        CFilePathErrorDlg dlg(this);
        dlg.SetFileName(text);
        return OnContinueOrCancel(dlg, pReply);
    }
    case ORV_FILEMSG_SOURCE_MISSING: {
        // The check does not stop to ask: the file goes into the error list and the worker goes on
        // with 1, the same reply as Continue. If the entry cannot be made, the dialog ends, and
        // later events are answered with -1 because m_bEnded is set.
        if (m_nMode == MODE_EXIST_CHECK) {
            if (!EnterMissingFile())
                EndWith(-1);
            *pReply = 1;
            return true;
        }
        CFilePathErrorDlg dlg(this);
        dlg.SetFileName(text);
        const CString caption = Str(IDS_MSG_15282), message = Str(IDS_MSG_15283);
        dlg.SetTexts(caption, message);
        return OnContinueOrCancel(dlg, pReply);
    }
    default:
        return false;
    }
}

LRESULT CFileProgressDlg::OnNameExists(LPCWSTR lpszDiscPath)
{
    // The node is looked up before a remembered answer is used, so that "yes to all" cannot
    // replace the boot image. The replies are 1 to replace, 0 to keep and -1 to stop.
    WIN32_FIND_DATAW found = {};
    const HDATADISKFILE node = MST_FindFullPathDatadiskFile(m_hDataDisk, lpszDiscPath, &found);
    if (node == INVALID_HANDLE_VALUE) {
        Report(613, ERRCAT_BAD_HANDLE);
    } else if (node && (found.dwFileAttributes & ORV_ATTR_BOOT_IMAGE)) {
        // Replacing the boot image's visible file would leave the disc unbootable: always keep it.
        const CString text = Str(IDS_MSG_15262) + lpszDiscPath;
        OrvMessageBox(m_hWnd, text, AfxGetAppTitle(), MB_ICONEXCLAMATION, IDS_MSG_15262);
        return 0;
    }
    // An answer for all lasts for the whole run, across the separate workers of an add run, since
    // only OnInitDialog clears it.
    if (m_bAnswerForAll)
        return m_lRemembered;
    m_dupDlg.m_strFilePath = lpszDiscPath;
    switch (m_dupDlg.DoModal()) {
    case IDYES:
        m_lRemembered = 1;
        return 1;
    case IDC_REPLACE_YES_ALL:
        m_bAnswerForAll = 1;
        m_lRemembered = 1;
        return 1;
    case IDNO:
        m_lRemembered = 0;
        return 0;
    case IDC_REPLACE_NO_ALL:
        m_bAnswerForAll = 1;
        m_lRemembered = 0;
        return 0;
    case IDCANCEL:
        // The flag outlives this reply: further events get -1, and in an add run OnFinished ends
        // with -1 and starts no further item.
        m_bCancel = 1;
        return -1;
    // Other results, such as a dialog that could not be shown, count as "no", so nothing is
    // replaced without a clear answer.
    default:
        m_lRemembered = 0;
        return 0;
    }
}

// Turns the user's choice into the worker's reply: 2 for a name typed by hand, 0 for an automatic
// one, 1 to skip the file and -1 to stop. The 2 is not stored in m_lRemembered, as a typed name
// fits one file only.
LRESULT CFileProgressDlg::OnBadName(LPWSTR lpszBuffer)
{
    if (m_bAnswerForAll)
        return m_lRemembered;
    m_renameDlg.SetFileName(lpszBuffer);
    switch (m_renameDlg.DoModal()) {
    case IDC_RENAME_MANUAL:
        return 2;
    case IDC_RENAME_AUTO:
        m_lRemembered = 0;
        return 0;
    case IDC_RENAME_AUTO_ALL:
        m_bAnswerForAll = 1;
        m_lRemembered = 0;
        return 0;
    case IDC_RENAME_SKIP:
        m_lRemembered = 1;
        return 1;
    case IDCANCEL:
        m_bCancel = 1;
        return -1;
    default:
        return 0;
    }
}

bool CFileProgressDlg::OnContinueOrCancel(CDialog& dlg, LRESULT* pReply)
{
    switch (dlg.DoModal()) {
    case IDOK:
        *pReply = 1;
        return true;
    case IDCANCEL:
        m_bCancel = 1;
        *pReply = -1;
        return true;
    // With false the reply stays 0, so a dialog that failed to open neither continues nor cancels
    // explicitly.
    default:
        return false;
    }
}

bool CFileProgressDlg::EnterMissingFile()
{
    tagERRORFILEPARAM entry;
    wchar_t source[MAX_PATH + 1] = {};
    MST_GetErrorFileName(m_hDataDisk, source);
    entry.strSourcePath = source;
    wchar_t discPath[MAX_PATH + 1] = {};
    const DWORD got = MST_GetErrorTargetPath(m_hDataDisk, discPath);
    if (got != ORV_OK) {
        Report(296, got);
        return false;
    }
    // Drive numbers count from 1 for A, so drive 4 gives L'A' + 4 - 1, which is D, and the prefix
    // "D:\".
    const wchar_t drive[] = {static_cast<wchar_t>(L'A' + DRV_GetDriveNumber(m_hDrive) - 1), L':', L'\\', 0};
    entry.strTargetPath = CString(drive) + discPath;
    switch (MST_GetLastError(m_hDataDisk)) {
    case ORV_OK:  // the check asks without setting one: the event itself says the source is gone
    case ORV_ERR_SOURCE_MISSING:
        entry.strError = Str(IDS_MSG_15074);
        break;
    case ORV_ERR_READ_FILE:
        entry.strError = Str(IDS_MSG_15087);
        break;
    default:
        entry.strError = Str(IDS_MSG_15075);
        break;
    }
    // AddEntry must return 1; with anything else the caller ends the check with -1, since a
    // missing file would be absent from the list.
    return m_pErrorDlg->AddEntry(entry) == 1;
}

// ---------------------------------------------------------------- end

void CFileProgressDlg::OnFinished()
{
    if (m_nMode == MODE_ADD) {
        // The cancelled item's object is not freed here; WM_DESTROY does that when the dialog
        // closes.
        if (m_bCancel) {
            EndWith(-1);
        } else if (m_posNext) {
            AddNextItem();
        } else {
            PRG_DestroyFileProgress(m_hFileProgress);
            m_hFileProgress = nullptr;
            EndWith(0);
        }
        return;
    }
    // WorkResult needs m_hFileProgress, so it runs before the handle is dropped.
    const int result = WorkResult();
    m_hFileProgress = nullptr;  // the caller's to free
    // A cancelled check goes at once: the recording waits for it.
    if (!m_bCheckCancelled)
        devio::Sleep(kLingerMs);
    EndWith(result);
}

int CFileProgressDlg::WorkResult()
{
    const DWORD code = PRG_GetFileProgressErrorCode(m_hFileProgress);
    // Tested first because OnCancel sets m_bCancel as well during a check, and the next test would
    // turn the result into -1. A cancel chosen in a question dialog sets m_bCancel alone and does
    // give -1.
    if (m_bCheckCancelled)
        return IDCANCEL;
    if (m_bCancel || code == ORV_ERR_CANCELLED)
        return -1;
    if (code == ORV_OK)
        return 0;
    // A worker that failed is no success: its caller acts on the result.
    const int line = m_nMode == MODE_READ_FILE_SYSTEM ? 888 : m_nMode == MODE_LOAD_PROJECT ? 915 : 955;
    Report(line, code);
    return static_cast<int>(code);
}

void CFileProgressDlg::OnCancel()
{
    if (m_bEnded)
        return;
    if (m_nMode == MODE_EXIST_CHECK) {
        if (!m_hFileProgress) {
            EndWith(IDCANCEL);
            return;
        }
        // The worker is told to stop at its next question rather than ended from outside: a
        // worker killed inside a file call may hold the heap lock.
        m_bCancel = 1;
        m_bCheckCancelled = 1;
        ShowWindow(SW_HIDE);
        return;
    }
    m_pCancelDlg.reset(new CCommonCancelDlg(this));
    m_pCancelDlg->m_nMessageID = IDS_MSG_15241;
    // Messages are still handled while this question is open, so the worker carries on and may
    // finish. EndWith then posts IDCANCEL to the question, and DoModal returns here with m_bEnded
    // set.
    const INT_PTR answer = m_pCancelDlg->DoModal();
    // The work may have ended while the question was open; that end closed it.
    if (m_bEnded || answer != IDOK)
        return;
    // With a worker in hand only the flag is set: its next event is answered with -1, and its
    // finished event closes the dialog.
    if (m_hFileProgress)
        m_bCancel = 1;
    else
        EndWith(IDCANCEL);
}

void CFileProgressDlg::EndWith(int nResult)
{
    if (m_bEnded)
        return;
    // Set before the question is told to close, so that OnCancel sees the end once its DoModal
    // returns. Later results are ignored.
    m_bEnded = true;
    if (m_pCancelDlg && m_pCancelDlg->m_hWnd && ::IsWindow(m_pCancelDlg->m_hWnd))
        ::PostMessageW(m_pCancelDlg->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    EndDialog(nResult);
}

// The values passed as nLine are fixed literals. WorkResult uses 888, 915 and 955 again, so a
// failed start and a failed run of the same mode carry the same number.
void CFileProgressDlg::Report(int nLine, DWORD dwCategory, const CString& strMessage)
{
    const DWORD lastError = ::GetLastError();
    CErrorObject(ERRSRC_FILE_PROGRESS_DLG, nLine, dwCategory, strMessage, lastError, m_hWnd);
}

CString CFileProgressDlg::OpenFailureText(const CString& strPath) const
{
    CString path;
    path.Format(L"\n%s\n\n", static_cast<LPCWSTR>(strPath));
    return Str(IDS_MSG_15242) + Str(IDS_MSG_15174) + path;
}
