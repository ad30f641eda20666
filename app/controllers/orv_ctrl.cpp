/*
 * Picks the drive that recordings go to and carries out the small operations on it: queries,
 * erase, eject and the tray lock. Drive numbers follow the letters, A being 1, and 0 is turned
 * into the target drive before an open. Queries that ask KeptHandleFor borrow the handle held
 * since a session import and close only a handle they opened themselves; the other operations open
 * a second one. The tray lock lives on its own handle, which stays open between the locking and
 * the unlocking call.
 */
#include "controllers/orv_ctrl.h"

#include <cstring>
#include <cwctype>

#include "devio/clock.h"
#include "jobs/erase_progress_dlg.h"
#include "shell/error_object.h"
#include "shell/window_messages.h"

namespace {

// Packed last-command errors (opcode, sense key, ASC, ASCQ) of TEST UNIT READY.
constexpr DWORD kMediumMayHaveChanged = 0x00062800;
// Read byte by byte from the top: opcode 00, sense key 02, ASC 04, ASCQ 01, the SCSI answer of a
// unit that is becoming ready.
constexpr DWORD kBecomingReady = 0x00020401;
// A drive becoming ready gets 81 pauses of half a second beyond the engine's own wait.
constexpr int kMaxReadyPauses = 80;
// The 81 pauses of GetMediaInformation add up to 40.5 s and the 11 of WaitForNoMedium to 5.5 s,
// without the time of the commands themselves.
constexpr DWORD kReadyPauseMs = 500;
// A medium that is to leave the drive is read at most 12 times.
constexpr int kMaxNoMediumPauses = 10;

// Null and INVALID_HANDLE_VALUE both count as not open, so a member that still holds the result of
// a failed open is never closed.
bool IsOpen(HDRIVE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

CORVCtrl::CORVCtrl()
    : m_hKeptDrive(nullptr), m_hLockDrive(nullptr), m_nTargetDrive(-1), m_pLastMediaInfo(nullptr),
      m_nLastMediaDrive(0), m_bBusy(0)
{
}

CORVCtrl::~CORVCtrl() = default;

// When no drive can write, the search answers 0 as well, so 0 can still come out of here.
int CORVCtrl::ResolveDrive(int nDrive) { return nDrive == 0 ? GetTargetDrive() : nDrive; }

HDRIVE CORVCtrl::OpenDrive(int nDrive)
{
    HDRIVE h = DRV_OpenDrive(ResolveDrive(nDrive));
    // A failed open becomes plain null, so callers have one value to test.
    return IsOpen(h) ? h : nullptr;
}

// A handle returned here is borrowed and must stay open; null tells the caller to open a handle
// and close it again itself.
HDRIVE CORVCtrl::KeptHandleFor(int nDrive)
{
    if (!IsOpen(m_hKeptDrive))
        return nullptr;
    // The kept handle holds the target drive only: another drive's record must come from that
    // drive.
    return ResolveDrive(nDrive) == DRV_GetDriveNumber(m_hKeptDrive) ? m_hKeptDrive : nullptr;
}

HWND CORVCtrl::MainWindow()
{
    CWinThread* thread = AfxGetThread();
    CWnd* wnd = thread ? thread->m_pMainWnd : nullptr;
    return wnd ? wnd->GetSafeHwnd() : nullptr;
}

void CORVCtrl::Report(int nLine, DWORD dwResult)
{
    // Taken first, because building the string and the error object may change the thread's last
    // error.
    const DWORD lastError = ::GetLastError();
    CErrorObject(ERRSRC_ORV_CTRL, nLine, dwResult, CString(), lastError, nullptr);
}

// The first CD drive in the system's list that can write any medium wins and is remembered. A
// search without a result is not remembered, so a drive connected later is found by the next call.
int CORVCtrl::GetTargetDrive()
{
    if (m_nTargetDrive != -1)
        return m_nTargetDrive;
    wchar_t roots[260] = {};
    DWORD length = ::GetLogicalDriveStringsW(260, roots);
    // A length of 260 or more is the size the list would need, which means it was not written.
    if (length == 0 || length >= 260)
        return 0;
    // The roots stand one after the other, each with its own terminator, and an empty string ends
    // the list: from "C:\" the step is 3 + 1 characters.
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        if (::GetDriveTypeW(root) != DRIVE_CDROM)
            continue;
        // Letters become numbers from 1 to 26: D is 0x44, less 0x40 gives 4.
        const int number = static_cast<int>(towupper(root[0])) - 0x40;
        if (number < 1 || number > 26)
            continue;
        // Zeroed because the query leaves the record alone when the drive cannot be opened; such a
        // drive then counts as unable to write. The number is at least 1, so ResolveDrive does not
        // lead back into this search.
        _DEVICESPECIFICATIONS specs = {};
        QueryDeviceSpecifications(number, &specs);
        if (specs.WritableMedia != 0) {
            m_nTargetDrive = number;
            return number;
        }
    }
    return 0;
}

// Handles already open stay on their drive. After a change KeptHandleFor no longer matches drive 0
// to a kept handle of the former target.
BOOL CORVCtrl::SetTargetDrive(int nDrive)
{
    if (nDrive == m_nTargetDrive)
        return FALSE;
    m_nTargetDrive = nDrive;
    return TRUE;
}

DWORD CORVCtrl::OpenTargetDrive(HDRIVE* phDrive, int nDrive)
{
    HDRIVE h = DRV_OpenDrive(ResolveDrive(nDrive));
    *phDrive = h;
    return IsOpen(h) ? ORV_OK : ORV_ERR_INVALID_HANDLE;
}

// The first failure is the one returned: a close error becomes the result only after a good
// reading, but both are reported.
DWORD CORVCtrl::QueryDeviceSpecifications(int nDrive, _DEVICESPECIFICATIONS* pSpecs)
{
    HDRIVE h = OpenDrive(nDrive);
    if (!h)
        return ORV_ERR_INVALID_HANDLE;
    std::memset(pSpecs, 0, sizeof *pSpecs);
    DWORD result = DRV_GetDeviceSpecifications(h, pSpecs);
    if (result != ORV_OK)
        Report(124, result);
    DWORD closed = DRV_CloseDrive(h);
    if (closed != ORV_OK)
        Report(129, closed);
    if (result == ORV_OK)
        result = closed;
    // A drive that cannot write DVD-R DL by layer jump does not offer to read it either.
    if (!(pSpecs->WritableMedia & ORV_MEDIA_DVD_R_DL_JUMP))
        pSpecs->ReadableMedia &= ~ORV_MEDIA_DVD_R_DL_JUMP;
    return result;
}

DWORD CORVCtrl::ReadMediaInformation(HDRIVE hDrive, _MEDIAINFORMATION* pInfo)
{
    if (!IsOpen(hDrive))
        return ORV_ERR_INVALID_HANDLE;
    std::memset(pInfo, 0, sizeof *pInfo);
    DWORD result = DRV_GetMediaInformation(hDrive, pInfo);
    if (result != ORV_OK)
        return result;
    if (pInfo->DiscState == ORV_DISC_BLANK || pInfo->DiscState == ORV_DISC_APPENDABLE) {
        // The same handle is asked what the drive can write, so no second open is needed. If that
        // fails the whole reading fails, although the media record is already filled.
        _DEVICESPECIFICATIONS specs = {};
        result = DRV_GetDeviceSpecifications(hDrive, &specs);
        if (result != ORV_OK) {
            Report(247, result);
            return result;
        }
        // Room this drive cannot write is no room for the user.
        if (!(pInfo->Media & specs.WritableMedia))
            pInfo->DiscState = ORV_DISC_CLOSED;
    }
    return ORV_OK;
}

// Each round opens the drive unless it is the kept one, reads once or twice and closes it again
// before the pause. The loop repeats only while the drive reports that it is becoming ready.
DWORD CORVCtrl::GetMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo)
{
    // Only the address is stored, so the caller's record must live as long as anyone reads it
    // through this member.
    m_pLastMediaInfo = pInfo;
    m_nLastMediaDrive = nDrive;
    int pauses = 0;
    for (;;) {
        std::memset(pInfo, 0, sizeof *pInfo);
        HDRIVE h = KeptHandleFor(nDrive);
        const bool opened = h == nullptr;
        if (opened) {
            h = OpenDrive(nDrive);
            if (!h)
                return ORV_ERR_INVALID_HANDLE;
        }
        const DWORD first = ReadMediaInformation(h, pInfo);
        // Fetched before the second reading, whose commands may replace the error record.
        const DWORD packed = DRV_GetLastCommandError(nullptr);
        DWORD result = first;
        bool again = false;
        if (packed == kMediumMayHaveChanged || first == ORV_OK) {
            // The first reading after a medium change may describe the old medium.
            const DWORD second = ReadMediaInformation(h, pInfo);
            // The second reading decides even when the first one was good. Its parameter and
            // not-ready errors end the loop at once; another error repeats it only with "becoming
            // ready" on record.
            result = second;
            if (second != ORV_OK && second != ORV_ERR_INVALID_PARAMETER && second != ORV_ERR_NOT_READY &&
                DRV_GetLastCommandError(nullptr) == kBecomingReady)
                again = true;
        } else if (pauses > kMaxReadyPauses) {
            // With the 81 pauses used up, a first reading that still fails is answered as not
            // ready, whatever its own error was.
            result = ORV_ERR_NOT_READY;
        } else if (packed == kBecomingReady) {
            again = true;
        }
        if (opened)
            DRV_CloseDrive(h);
        if (!again)
            return result;
        // Every new attempt waits and counts, also one after a failed second reading: a command
        // that fails without updating the error record leaves "becoming ready" standing.
        if (pauses > kMaxReadyPauses)
            return ORV_ERR_NOT_READY;
        devio::Sleep(kReadyPauseMs);
        ++pauses;
    }
}

DWORD CORVCtrl::QueryMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo)
{
    // The kept handle is read, never closed here: it holds the tray and the imported session's
    // drive until the recording or a reset lets it go.
    HDRIVE kept = KeptHandleFor(nDrive);
    if (kept) {
        std::memset(pInfo, 0, sizeof *pInfo);
        return ReadMediaInformation(kept, pInfo);
    }
    HDRIVE h = OpenDrive(nDrive);
    if (!h)
        return ORV_ERR_INVALID_HANDLE;
    std::memset(pInfo, 0, sizeof *pInfo);
    const DWORD result = ReadMediaInformation(h, pInfo);
    // A failed close is reported but does not change the answer: the record has been read by then.
    DWORD closed = DRV_CloseDrive(h);
    if (closed != ORV_OK)
        Report(202, closed);
    return result;
}

DWORD CORVCtrl::QueryDeviceInfo(int nDrive, _DEVICEINFO* pInfo)
{
    HDRIVE h = KeptHandleFor(nDrive);
    const bool opened = h == nullptr;
    if (opened) {
        h = OpenDrive(nDrive);
        if (!h)
            return ORV_ERR_INVALID_HANDLE;
    }
    std::memset(pInfo, 0, sizeof *pInfo);
    DWORD result = DRV_GetDeviceInfo(h, pInfo);
    if (result != ORV_OK)
        Report(297, result);
    if (opened) {
        DWORD closed = DRV_CloseDrive(h);
        if (closed != ORV_OK)
            Report(304, closed);
        // Unlike in QueryMediaInformation, a failed close turns a good reading into an error.
        if (result == ORV_OK)
            result = closed;
    }
    return result;
}

// The last parameter is ignored. A close error is only reported, because the result is a count or
// a flag and has no room for an error code.
WORD CORVCtrl::QueryTrackInformation(int nDrive, int nTrack, _TRACKINFORMATION* pInfo, int)
{
    HDRIVE h = OpenDrive(nDrive);
    if (!h)
        return 0;
    const WORD result = DRV_GetTrackInformation(h, static_cast<unsigned short>(nTrack), pInfo, FALSE);
    DWORD closed = DRV_CloseDrive(h);
    if (closed != ORV_OK)
        Report(360, closed);
    return result;
}

BOOL CORVCtrl::EraseMedia(int nQuick, int nDrive)
{
    if (nDrive == 0) {
        nDrive = GetTargetDrive();
        if (nDrive == 0)
            return FALSE;
    }
    HDRIVE h = OpenDrive(nDrive);
    if (!h)
        return FALSE;
    // Set only after the last early return, so that each path that sets it also reaches the line
    // that clears it.
    m_bBusy = 1;
    const HWND mainWnd = MainWindow();
    DRV_LockMedia(mainWnd, h, 1, UWM_MEDIA_LOCK);

    HPROGRESS progress = PRG_CreateProgress();
    int result;
    {
        // The block ends the dialog before the progress object it works with is destroyed.
        CEraseProgressDlg dlg;
        result = dlg.RunErase(progress, h, nQuick);
        if (!dlg.m_bErrorReported) {
            // An erase the engine refused at once never ran: its progress object has no result,
            // the dialog's end code is the reason.
            const DWORD status = PRG_GetProgressStatus(progress, nullptr, nullptr, nullptr);
            const DWORD code = status == ORV_PROGRESS_IDLE ? static_cast<DWORD>(result)
                                                           : PRG_GetProgressErrorCode(progress);
            if (code != ORV_OK)
                Report(498, code);
        }
    }
    PRG_DestroyProgress(progress);

    BOOL ok = TRUE;
    if (result != 0) {
        // The lock comes off before the eject, since a drive told to hold its medium refuses to
        // open the tray.
        DRV_LockMedia(mainWnd, h, 0, UWM_MEDIA_LOCK);
        DRV_FlushDrive(h);
        DRV_EjectMedia(h, TRUE);
        DRV_FlushDrive(h);
        ok = FALSE;
    }
    DRV_LockMedia(mainWnd, h, 0, UWM_MEDIA_LOCK);
    m_bBusy = 0;
    DRV_CloseDrive(h);
    devio::Sleep(500);
    return ok;
}

BOOL CORVCtrl::EjectMedia(int nDrive)
{
    if (nDrive == 0) {
        nDrive = GetTargetDrive();
        if (nDrive == 0)
            return TRUE;
    }
    HDRIVE h = OpenDrive(nDrive);
    if (!h)
        return FALSE;
    DRV_LockMedia(MainWindow(), h, 0, UWM_MEDIA_LOCK);
    const DWORD ejected = DRV_EjectMedia(h, TRUE);
    // A failed flush is only reported; the answer depends on the eject alone.
    DWORD flushed = DRV_FlushDrive(h);
    if (flushed != ORV_OK)
        Report(638, flushed);
    DRV_CloseDrive(h);
    // Callers wait for the user to swap the disc: a refused eject must not look done.
    return ejected == ORV_OK;
}

DWORD CORVCtrl::LockMedia(int nLock, int nDrive)
{
    if (nDrive == -1)
        nDrive = GetTargetDrive();
    if (nLock) {
        // A new lock replaces the old handle, so at most one lock handle is open at a time.
        if (IsOpen(m_hLockDrive))
            DRV_CloseDrive(m_hLockDrive);
        m_hLockDrive = DRV_OpenDrive(ResolveDrive(nDrive));
        if (!IsOpen(m_hLockDrive))
            return ORV_ERR_INVALID_HANDLE;
        // The handle stays open even when the lock is refused; the next unlock or lock closes it.
        return DRV_LockMedia(MainWindow(), m_hLockDrive, nLock, UWM_MEDIA_LOCK);
    }
    // nDrive counts only when no lock handle is held. Otherwise the unlock goes to the drive that
    // was locked, even if the target has changed since.
    if (!IsOpen(m_hLockDrive)) {
        m_hLockDrive = DRV_OpenDrive(ResolveDrive(nDrive));
        if (!IsOpen(m_hLockDrive))
            return ORV_ERR_INVALID_HANDLE;
    }
    const DWORD result = DRV_LockMedia(MainWindow(), m_hLockDrive, 0, UWM_MEDIA_LOCK);
    // Let go whether or not the unlock succeeded, so a failed unlock cannot be repeated on the
    // same handle.
    DRV_CloseDrive(m_hLockDrive);
    m_hLockDrive = nullptr;
    return result;
}

// Any other answer, a good reading or a different error, counts as a medium still present and
// leads to another round.
DWORD CORVCtrl::WaitForNoMedium(int nDrive)
{
    for (int count = 0;; ++count) {
        _MEDIAINFORMATION info = {};
        HDRIVE h = KeptHandleFor(nDrive);
        const bool opened = h == nullptr;
        if (opened) {
            h = OpenDrive(nDrive);
            if (!h)
                return ORV_ERR_INVALID_HANDLE;
        }
        const DWORD result = ReadMediaInformation(h, &info);
        DRV_GetLastCommandError(nullptr);
        if (opened)
            DRV_CloseDrive(h);
        // NOT_READY is what the engine answers for an empty drive.
        if (result == ORV_ERR_INVALID_PARAMETER || result == ORV_ERR_NOT_READY)
            return result;
        // The count runs from 0 to 11: the twelfth reading ends here without a further pause.
        if (count > kMaxNoMediumPauses)
            return ORV_ERR_TIMEOUT;
        devio::Sleep(kReadyPauseMs);
    }
}
