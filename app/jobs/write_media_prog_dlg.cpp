/*
 * Runs the progress window of a disc recording: a timer polls an engine progress object and turns
 * its phase and counters into two bars, a phase text and the elapsed time. RunProgress watches a
 * job that is already running, while WriteData checks the source files, starts the write itself
 * and then opens the same dialog. When the engine stops, a run without a drive handle closes the
 * dialog at once; a run with one gives up the handle first and waits for Windows to announce the
 * disc again. WriteData therefore sets the drive handle, progress object and remount state before
 * DoModal.
 */
#include "jobs/write_media_prog_dlg.h"

#include "devio/clock.h"
#include "jobs/data_disc_notices.h"
#include "jobs/file_progress_dlg.h"
#include "keep_awake.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

namespace {

// The total bar stops short of the end (95 %) until the engine reports the run done.
constexpr unsigned long long kRunningCapPercent = 95;
// About 51 s of 500 ms ticks for Windows to mount the new disc.
constexpr int kRemountTicks = 100;
// Retries of 10 ms each, so a finished run gets about one second to replace a busy code with its
// real result.
constexpr int kBusyRereads = 100;

// A handle can be missing in two ways, as null or as INVALID_HANDLE_VALUE, and both count as none.
bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HWND MainHwnd()
{
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

// Holds a bar at 95 % of its range: with a range of 1000 the cap is 950, so position 400 stays 400
// and 970 becomes 950. The product is formed in 64 bits, so large block counts do not overflow
// before the division.
int Capped(unsigned long long position, unsigned long long range)
{
    const unsigned long long cap = range * kRunningCapPercent / 100;
    return static_cast<int>(position < cap ? position : cap);
}

// These codes concern a single source file. OnTimer leaves them unreported, and WriteData shows
// them through ShowFileMessage, which can name the file.
bool IsFileError(DWORD code)
{
    return code == ORV_ERR_SOURCE_MISSING || code == ORV_ERR_CREATE_FILE || code == ORV_ERR_READ_FILE;
}

}  // namespace

// ExistCheck fills the list dialog, which is shown only if it has entries. A nonzero check result
// refuses the run even if missing files were already listed.
SourceCheckVerdict RunSourceExistCheck(HDATADISK hDisc, HDRIVE hDrive, HFILEPROGRESS hFileProgress)
{
    CDataFileErrorDlg missing;
    CFileProgressDlg check;
    if (check.ExistCheck(hDisc, hDrive, &missing, hFileProgress) != 0)
        return SOURCES_REFUSED;
    if (missing.GetCount() == 0)
        return SOURCES_ALL_PRESENT;
    return missing.DoModal() == IDOK ? SOURCES_MISSING_ACCEPTED : SOURCES_REFUSED;
}

BEGIN_MESSAGE_MAP(CWriteMediaProgDlg, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(IDCANCEL, &CWriteMediaProgDlg::OnCancelButton)
END_MESSAGE_MAP()

CWriteMediaProgDlg::CWriteMediaProgDlg()
    : CDialog(IDD), m_bErrorReported(FALSE), m_hDisc(nullptr), m_hDrive(nullptr), m_hProgress(nullptr),
      m_nDriveNumber(0), m_dwClosingWeight(0), m_dwStartTick(0), m_dwWritingEndTick(0), m_dwClosingStartTick(0),
      m_dwWritingDuration(0), m_bEstimate(FALSE), m_dwCloseMethod(0), m_nMode(0), m_nWriteMethod(0),
      m_nRemountState(0), m_nResult(0), m_nRemountTicks(0), m_bStartTaken(false), m_bWritingTimed(false),
      m_bClosingStarted(false)
{
    // Held for the life of the object, not just while the window is open, so the source check and
    // the start of the write are covered too; the destructor releases it.
    vorUi::KeepSystemAwake();
}

CWriteMediaProgDlg::~CWriteMediaProgDlg()
{
    // The handle is still live here when the run ended before OnRemountTick closed it, for example
    // after a refused source check. OnRemountTick clears the member, so the handle is not closed
    // twice.
    if (IsValid(m_hDrive)) {
        DRV_FlushDrive(m_hDrive);
        DRV_CloseDrive(m_hDrive);
        m_hDrive = nullptr;
    }
    vorUi::AllowSystemSleep();
}

void CWriteMediaProgDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WRITE_CURRENT_PROGRESS, m_currentBar);
    DDX_Control(pDX, IDC_WRITE_TOTAL_PROGRESS, m_totalBar);
}

// The progress object is not destroyed here and stays the caller's. No drive handle is set on this
// path, so OnTimer ends the dialog as soon as the engine stops, without the remount wait.
int CWriteMediaProgDlg::RunProgress(HPROGRESS hProgress, DWORD dwClosingWeight, int nMode, BOOL bEstimate)
{
    if (!IsValid(hProgress))
        return 0;
    m_hProgress = hProgress;
    m_dwClosingWeight = dwClosingWeight;
    m_nMode = nMode;
    m_bEstimate = bEstimate;
    return static_cast<int>(DoModal());
}

BOOL CWriteMediaProgDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    const UINT title = m_nMode == MODE_AUDIO_CD    ? IDS_MSG_15289
                       : m_nMode == MODE_DATA_DISC ? IDS_MSG_15290
                                                   : IDS_MODE_IMAGE_TO_DISC;
    CString text;
    text.LoadString(title);
    SetWindowText(text);
    // Provisional ranges; OnTimer replaces them with values from the engine's own counts.
    m_currentBar.SetRange32(0, 1000);
    m_totalBar.SetRange32(0, 1000);
    SetTimer(IDT_WRITE_POLL, 1000);
    devio::Sleep(1000);
    return TRUE;
}

// Until the first check has passed, the drive handle stays with the caller; after that
// OnRemountTick or the destructor closes it, also when the write never starts. The progress object
// is created and destroyed within this call.
int CWriteMediaProgDlg::WriteData(HDRIVE hDrive, HDATADISK hDisc, int nDriveNumber, DWORD dwClosingWeight,
                                  int nWriteMethod, int nMode, const _MEDIAINFORMATION* pMedia)
{
    if (!hDisc || !IsValid(hDrive))
        return -1;
    m_nDriveNumber = nDriveNumber;
    m_nWriteMethod = nWriteMethod;
    m_hDrive = hDrive;
    m_hDisc = hDisc;

    HPROGRESS progress = PRG_CreateProgress();
    if (progress == nullptr)
        return -1;
    if (progress == INVALID_HANDLE_VALUE) {
        CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 154, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), nullptr);
        return -1;
    }
    // A null pMedia is allowed and selects 0, as does any disc other than a blank DVD+R DL.
    m_dwCloseMethod =
        pMedia && pMedia->Media == ORV_MEDIA_DVD_PLUS_R_DL && pMedia->DiscState == ORV_DISC_BLANK ? 4 : 0;

    int result = -1;
    // CheckSourceFiles gets the address because it may swap the progress object; the clean-up at
    // the end destroys whichever one is current.
    if (MST_GetDatadiskSize(hDisc, hDrive) != 0 && CheckSourceFiles(&progress)) {
        DWORD started = MST_WriteDatadiskNoExistCheck(hDrive, hDisc, static_cast<unsigned long>(nWriteMethod),
                                                      progress, TRUE, m_dwCloseMethod);
        // There is one retry, and only after OfferUdf has changed the file system; if the user
        // declines, the first code is kept.
        if (started == ORV_ERR_FILE_TOO_LARGE && OfferUdf())
            started = MST_WriteDatadiskNoExistCheck(hDrive, hDisc, static_cast<unsigned long>(nWriteMethod),
                                                    progress, TRUE, m_dwCloseMethod);
        if (started != ORV_OK) {
            // A too-large file goes back to the caller as a code, without an error report here.
            if (started != ORV_ERR_FILE_TOO_LARGE)
                CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 316, started, CString(), ::GetLastError(), nullptr);
            result = static_cast<int>(started);
        } else {
            // The tray is locked only once the engine has accepted the job, so the failures before
            // this point need no unlocking.
            DRV_LockMedia(MainHwnd(), hDrive, 1, UWM_MEDIA_LOCK);
            m_bEstimate = pMedia && pMedia->Media == ORV_MEDIA_DVD_R_DL_SEQ && nWriteMethod == ORV_WRITE_DAO;
            m_hProgress = progress;
            m_dwClosingWeight = dwClosingWeight;
            m_nMode = nMode;
            // Has to be 1 before the dialog runs, since OnDeviceChange ignores arrivals in any
            // other state.
            m_nRemountState = 1;
            result = static_cast<int>(DoModal());
            m_hProgress = nullptr;
            if (result != ORV_OK) {
                // Has no effect if OnRemountTick has already closed the handle; it matters when
                // the dialog ended earlier, for example because it could not be created.
                UnlockTray();
                if (IsFileError(static_cast<DWORD>(result)))
                    ShowFileMessage(static_cast<DWORD>(result));
            }
        }
    }
    if (IsValid(progress))
        PRG_DestroyProgress(progress);
    return result;
}

void CWriteMediaProgDlg::UnlockTray()
{
    if (IsValid(m_hDrive))
        DRV_LockMedia(MainHwnd(), m_hDrive, 0, UWM_MEDIA_LOCK);
}

// With no files to write there is nothing to check. If the user accepts missing files, the
// caller's progress object is replaced; if no new one can be made, the disc is ejected and the
// caller is left with a null or invalid handle, which its clean-up skips.
BOOL CWriteMediaProgDlg::CheckSourceFiles(HPROGRESS* phProgress)
{
    if (MST_GetNumberOfWriteFile(m_hDisc) == 0)
        return TRUE;
    HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
    const int verdict = RunSourceExistCheck(m_hDisc, m_hDrive, fileProgress);
    if (IsValid(fileProgress))
        PRG_DestroyFileProgress(fileProgress);
    if (verdict == SOURCES_ALL_PRESENT)
        return TRUE;
    if (verdict != SOURCES_MISSING_ACCEPTED)
        return FALSE;
    // The check ran on the first progress object; the write gets a fresh one.
    PRG_DestroyProgress(*phProgress);
    *phProgress = PRG_CreateProgress();
    if (IsValid(*phProgress))
        return TRUE;
    if (*phProgress == INVALID_HANDLE_VALUE)
        CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 587, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), nullptr);
    UnlockTray();
    DRV_EjectMedia(m_hDrive, TRUE);
    DRV_FlushDrive(m_hDrive);
    return FALSE;
}

// Only the two listed file systems can be switched to plain UDF 1.02 here. A boot image stands in
// the way: unless the user lets it be deleted, the answer is FALSE and the file system stays as it
// was.
BOOL CWriteMediaProgDlg::OfferUdf()
{
    const DWORD fs = MST_GetFileSystem(m_hDisc);
    if (fs != ORV_FS_ISO9660_JOLIET && fs != ORV_FS_UDF102_BRIDGE)
        return FALSE;
    const CString caption = AfxGetAppTitle();
    CString text;
    text.LoadString(IDS_MSG_15033);
    if (OrvMessageBox(MainHwnd(), text, caption, MB_OKCANCEL | MB_ICONINFORMATION, IDS_MSG_15033) != IDOK)
        return FALSE;
    if (MST_IsBootImage(m_hDisc)) {
        text.LoadString(IDS_MSG_15034);
        if (OrvMessageBox(MainHwnd(), text, caption, MB_OKCANCEL | MB_ICONINFORMATION, IDS_MSG_15034) == IDOK)
            MST_DeleteBootImage(m_hDisc);
    }
    // The boot image state is read afresh, because the result of the delete call is not looked at.
    return !MST_IsBootImage(m_hDisc) && MST_SetFileSystem(m_hDisc, ORV_FS_UDF102) == ORV_OK;
}

// One poll reads the status and counters, draws the current phase, and then either returns while
// the engine runs or handles the end of the run.
void CWriteMediaProgDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent != IDT_WRITE_POLL) {
        CDialog::OnTimer(nIDEvent);
        return;
    }
    unsigned long phase = 0, position = 0, total = 0;
    const DWORD status = PRG_GetProgressStatus(m_hProgress, &phase, &position, &total);
    _SESSIONTRACKPROGRESS counters = {};
    PRG_GetSessionTrackProgress(m_hProgress, &counters);
    const unsigned long long done = counters.BlocksDone, all = counters.TotalBlocks;
    const unsigned long long weight = m_dwClosingWeight;
    const DWORD now = devio::GetTickCount();

    // In estimate mode the cache phase is shown by time once the writing time is known; a
    // write seen on one poll only leaves it at 0, and then the drive's report is shown.
    const bool byTime = m_bEstimate && phase == ORV_PHASE_SYNCHRONIZING;
    if (!byTime) {
        m_currentBar.SetRange32(0, static_cast<int>(total));
        m_currentBar.SetPos(static_cast<int>(position));
    }
    CString text;
    switch (phase) {
    case ORV_PHASE_WRITING: {
        // Closing counts as extra blocks behind the data. With weight 100 and 900 blocks in all
        // the range is 1000, and 400 blocks done plus position 50 put the bar at 450.
        const unsigned long long range = weight + all;
        m_totalBar.SetRange32(0, static_cast<int>(range));
        m_totalBar.SetPos(Capped(done + position, range));
        text.LoadString(IDS_MSG_15271);
        SetDlgItemText(IDC_WRITE_PHASE, text);
        // Taken at the first poll that sees writing, so the time before that phase is not counted.
        if (!m_bStartTaken) {
            m_dwStartTick = now;
            m_bStartTaken = true;
        }
        if (m_bEstimate && position > weight) {
            m_dwWritingEndTick = now;
            m_dwWritingDuration = now - m_dwStartTick;
        }
        break;
    }
    case ORV_PHASE_IMAGE:
        text.LoadString(IDS_MSG_15271);
        SetDlgItemText(IDC_WRITE_PHASE, text);
        break;
    case ORV_PHASE_CLOSING: {
        const unsigned long long range = weight + done;
        m_totalBar.SetRange32(0, static_cast<int>(range));
        // The phase's progress is scaled to the weight: with weight 100, 900 blocks done and 20 of
        // 80 reported, the bar shows 900 + 25 = 925 of 1000. A total of 0 adds nothing and avoids
        // a division by zero.
        m_totalBar.SetPos(Capped(done + (total ? weight * position / total : 0), range));
        text.LoadString(IDS_MSG_15272);
        SetDlgItemText(IDC_WRITE_PHASE, text);
        break;
    }
    case ORV_PHASE_SYNCHRONIZING: {
        text.LoadString(IDS_MSG_15272);
        SetDlgItemText(IDC_WRITE_PHASE, text);
        if (!m_bEstimate)
            break;
        // If the writing phase left no duration, it is measured here, from the first writing poll
        // to now.
        if (m_dwWritingDuration == 0 && m_bStartTaken) {
            m_dwWritingEndTick = now;
            m_dwWritingDuration = now - m_dwStartTick;
        }
        if (!m_bClosingStarted) {
            m_dwClosingStartTick = now;
            m_bClosingStarted = true;
        }
        const unsigned long long range = weight + done;
        m_totalBar.SetRange32(0, static_cast<int>(range));
        if (m_dwWritingDuration == 0) {
            m_currentBar.SetRange32(0, static_cast<int>(total));
            m_currentBar.SetPos(static_cast<int>(position));
            m_totalBar.SetPos(Capped(done + (total ? weight * position / total : 0), range));
            break;
        }
        // The subtraction is done in 32 bits before widening, so it stays right when the tick
        // counter wraps.
        const unsigned long long spent = now - m_dwClosingStartTick;
        const unsigned long long duration = m_dwWritingDuration;
        m_currentBar.SetRange32(0, static_cast<int>(duration));
        m_currentBar.SetPos(Capped(spent, duration));
        // Closing is taken to last as long as the writing did: 30 s after 120 s of writing fill a
        // quarter of the weight. If it lasts longer, Capped holds both bars at 95 %.
        m_totalBar.SetPos(Capped(done + weight * spent / duration, range));
        break;
    }
    default:
        break;
    }

    if (status == ORV_PROGRESS_RUNNING) {
        if (m_bStartTaken)
            SetDlgItemText(IDC_WRITE_ELAPSED, FormatElapsedTime(m_dwStartTick, now));
        return;
    }

    DWORD result = PRG_GetProgressErrorCode(m_hProgress);
    // Stopped before the waits and message boxes below, so that another tick cannot run this
    // ending a second time.
    KillTimer(IDT_WRITE_POLL);
    for (int i = 0; i < kBusyRereads && result == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        result = PRG_GetProgressErrorCode(m_hProgress);
    }
    if (status == ORV_PROGRESS_DONE) {
        m_currentBar.SetRange32(0, 100);
        m_currentBar.SetPos(100);
        m_totalBar.SetRange32(0, 100);
        m_totalBar.SetPos(100);
        devio::Sleep(500);
        RedrawWindow();
    } else if (status == ORV_PROGRESS_ERROR) {
        // Saved first, because loading the message text may overwrite the thread's last error.
        const DWORD lastError = ::GetLastError();
        if (result == ORV_ERR_COMMAND_FAILED) {
            CString message;
            message.LoadString(IDS_MSG_15251);
            CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 901, result, lastError, DRV_GetLastCommandError(nullptr),
                         message, m_hWnd);
        } else if (result != ORV_OK && !IsFileError(result)) {
            CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 912, result, CString(), lastError, m_hWnd);
        }
        m_bErrorReported = TRUE;
    }
    // The result is kept while the drive is released and the disc mounted; failed runs take this
    // route too.
    if (IsValid(m_hDrive)) {
        m_nResult = static_cast<int>(result);
        SetTimer(IDT_WRITE_REMOUNT, 500);
    } else {
        EndDialog(static_cast<int>(result));
    }
}

// The remount timer is consumed here, before the message map could route it to OnTimer. Device
// changes are only observed and still reach the base class.
LRESULT CWriteMediaProgDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == IDT_WRITE_REMOUNT) {
        OnRemountTick();
        return 0;
    }
    if (message == WM_DEVICECHANGE)
        OnDeviceChange(wParam, lParam);
    return CDialog::WindowProc(message, wParam, lParam);
}

// The first tick unlocks and closes the drive; later ticks find no handle and only wait for the
// arrival or the time limit.
void CWriteMediaProgDlg::OnRemountTick()
{
    if (IsValid(m_hDrive)) {
        UnlockTray();
        // Closing also ends the filter's hold, so that Windows can mount the new disc.
        const DWORD closed = DRV_CloseDrive(m_hDrive);
        if (closed != ORV_OK)
            CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 1018, closed, CString(), ::GetLastError(), m_hWnd);
        m_hDrive = nullptr;
    }
    if (m_nRemountState == 2) {
        KillTimer(IDT_WRITE_REMOUNT);
        EndDialog(m_nResult);
        return;
    }
    // The old value is compared, so 101 ticks pass and the 102nd ends the wait: 102 x 500 ms = 51
    // s.
    if (m_nRemountTicks++ > kRemountTicks) {
        KillTimer(IDT_WRITE_REMOUNT);
        // A run that failed keeps its own code: the caller names the file or reports it.
        EndDialog(m_nResult == ORV_OK ? -1 : m_nResult);
    }
}

void CWriteMediaProgDlg::OnDeviceChange(WPARAM event, LPARAM data)
{
    // RunProgress leaves the state at 0, so arrivals during its runs change nothing.
    if (m_nRemountState == 1 && IsCdMediaArrival(event, data, m_nDriveNumber))
        m_nRemountState = 2;
}

// Only asks the engine to stop; the dialog stays open until a later poll sees that the run has
// ended. A request that times out is not reported as an error.
void CWriteMediaProgDlg::OnCancelButton()
{
    CString text;
    text.LoadString(IDS_MSG_15218);
    if (OrvMessageBox(m_hWnd, text, AfxGetAppTitle(), MB_YESNO | MB_ICONWARNING, IDS_MSG_15218) != IDYES)
        return;
    if (!IsValid(m_hProgress))
        return;
    const DWORD asked = PRG_CancelProgress(m_hProgress);
    if (asked != ORV_OK && asked != ORV_ERR_TIMEOUT)
        CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 975, asked, CString(), ::GetLastError(), m_hWnd);
}

void CWriteMediaProgDlg::ShowFileMessage(DWORD result)
{
    // The engine fills up to 260 characters.
    wchar_t source[MAX_PATH] = {};
    wchar_t target[MAX_PATH] = {};
    MST_GetErrorFileName(m_hDisc, source);
    MST_GetErrorTargetPath(m_hDisc, target);
    CString part, text;
    text.LoadString(IDS_MSG_15242);
    part.LoadString(IDS_MSG_15174);
    text += part;
    part.Format(L"\n%s\n\n", source);
    text += part;
    part.LoadString(IDS_MSG_15175);
    text += part;
    // Drive number 1 is A, so 4 gives 'A' + 3, that is D:\.
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + m_nDriveNumber - 1), L':', L'\\', 0};
    // The root already ends in a backslash, so a leading one in the disc path is skipped:
    // \DATA\A.TXT becomes D:\DATA\A.TXT.
    const wchar_t* discPath = target[0] == L'\\' ? target + 1 : target;
    part.Format(L"\n%s%s\n\n", root, discPath);
    text += part;
    CErrorObject(ERRSRC_WRITE_MEDIA_PROG_DLG, 307, result, text, ::GetLastError(), nullptr);
}
