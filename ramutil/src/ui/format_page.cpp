/*
 * Shows a disc's format state and formats the disc on a worker thread. The window's own thread
 * handles the list, the status answers and the progress messages, while OnOK hands FormatWorker to
 * the main dialog and RunFormat then does the work from locking the volume to restoring the
 * controls. The two threads share m_dwFormatStart, which the worker sets and UpdateElapsedTime
 * reads at each handled progress message. The worker ends by posting a selection change, so that
 * the disc's new state is queried.
 */
#include "ui/format_page.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "drive/ram_commands.h"
#include "ui/main_dlg.h"
#include "ui/ram_platform.h"
#include "ui/resource.h"

#include <shlobj.h>
#include <winioctl.h>

namespace {

CString DriveText(WCHAR letter) {
    WCHAR text[260] = L"";
    // A drive without display text still gets an entry, with empty text; its letter travels
    // separately as item data.
    if (FAILED(GetDriveDisplayText(text, letter)))
        text[0] = 0;
    return text;
}

}  // namespace

CVorPfDlg::CVorPfDlg() : m_status(STATUSQUERY_FORMAT) {}

BOOL CVorPfDlg::OnInitDialog() {
    CVorRamUtilChildDlg::OnInitDialog();
    m_hDriveList = ::GetDlgItem(m_hWnd, IDC_PF_DRIVE);
    m_hProgress = ::GetDlgItem(m_hWnd, IDC_PF_PROGRESS);
    SetUpSkin(m_skin, IDI_FORMAT_PAGE, IDS_PF_TITLE, IDS_PF_DESCRIPTION);
    m_skin.AddBodyLabel(IDC_PF_DRIVE_LABEL);
    m_skin.AddBodyLabel(IDC_PF_STATUS_LABEL);
    m_skin.AddBodyLabel(IDC_PF_PROGRESS_LABEL);
    m_skin.AddBodyControl(IDC_PF_DRIVE);
    m_skin.AddBodyControl(IDC_PF_STATUS);
    m_skin.AddBodyControl(IDC_PF_PROGRESS);
    m_skin.AddColoured(IDC_PF_ELAPSED, skincolour::kLabel);
    // The rectangle arrives in screen coordinates and is mapped as two points to client
    // coordinates, which the separator's position above the label needs.
    RECT label{};
    ::GetWindowRect(::GetDlgItem(m_hWnd, IDC_PF_PROGRESS_LABEL), &label);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&label), 2);
    m_skin.AddSeparator(label.top - ScaleY(10));
    m_skin.SetBottomBand(IDOK);
    // Comes after the control handles are stored, since filling the list and showing the status
    // both use them.
    RefreshDrives();
    UpdateElapsedTime();
    return TRUE;
}

void CVorPfDlg::RefreshDrives() {
    FillDriveList();
    QueryStatus();
}

void CVorPfDlg::FillDriveList() {
    FillDrives(m_hDriveList, DriveText);
}

void CVorPfDlg::QueryStatus() {
    QueryDriveStatus(m_hDriveList, DriveText, &m_status);
}

WCHAR CVorPfDlg::GetDriveLetter() {
    return StatusDriveLetter(&m_status);
}

void CVorPfDlg::ShowStatus(HRESULT result) {
    // Noted before Start may be disabled below, so that the end of the method can tell whether the
    // focused control was switched off.
    HWND focus = ::GetFocus();
    UINT text = 0;
    bool enable = false;
    if (!PendingOrFailedStatus(result, &text)) {
        WCHAR letter;
        DWORD media = 0, wp = 0, fmt = 0;
        m_status.Read(&letter, &media, &wp, &fmt);
        // An unsupported drive is reported even when no medium is present; any other state with
        // media 0 means no disc. A state missing from the switch leaves the text empty and Start
        // disabled.
        if (media != 0 || fmt == FMTSTATE_DRIVE_UNSUPPORTED) {
            switch (fmt) {
            case FMTSTATE_DISC_UNSUPPORTED: text = IDS_DISC_NOT_SUPPORTED; break;
            case FMTSTATE_DRIVE_UNSUPPORTED: text = IDS_DRIVE_NOT_SUPPORTED; break;
            case FMTSTATE_ILLEGAL_FORMAT: text = IDS_PF_ILLEGAL; enable = true; break;
            case FMTSTATE_UNFORMATTED: text = IDS_PF_UNFORMATTED; enable = true; break;
            case FMTSTATE_FORMATTED: text = IDS_PF_FORMATTED; enable = true; break;
            case FMTSTATE_WRITE_PROTECTED: text = IDS_PF_WRITE_PROTECTED; break;
            default: break;
            }
        } else {
            text = IDS_NO_DISC;
        }
    }
    ::SetDlgItemTextW(m_hWnd, IDC_PF_STATUS, text ? (LPCWSTR)RamString(text) : L"");
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), enable);
    // A disabled control takes no keys, so the focus moves to the drive list to keep the page
    // usable from the keyboard.
    if (focus && !::IsWindowEnabled(focus))
        ::SetFocus(m_hDriveList);
}

void CVorPfDlg::UpdateElapsedTime() {
    DWORD start = m_dwFormatStart, now = devio::GetTickCount();
    // A start of 0 means that no format is being timed and shows zero. With start 10000 and now
    // 135500 the result is 125 seconds, shown as 2 and 5.
    DWORD seconds = (start != 0 && now > start) ? (now - start) / 1000 : 0;
    CString text;
    text.Format(RamString(IDS_PF_ELAPSED), int(seconds / 60), int(seconds % 60));
    ::SetDlgItemTextW(m_hWnd, IDC_PF_ELAPSED, text);
}

// The base version is not called, because it would end the dialog. While a worker is running
// StartWorker refuses, so another press changes nothing.
void CVorPfDlg::OnOK() {
    if (m_pMainDlg)
        m_pMainDlg->StartWorker(FormatWorker, this);
}

BOOL CVorPfDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == IDC_PF_DRIVE) {
        // Refilled each time the list opens, so that drives added or removed since then are seen.
        if (HIWORD(wParam) == CBN_DROPDOWN)
            FillDriveList();
        else if (HIWORD(wParam) == CBN_SELCHANGE)
            QueryStatus();
        return TRUE;
    }
    return CVorRamUtilChildDlg::OnCommand(wParam, lParam);
}

LRESULT CVorPfDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCALCSIZE: {
        // The default handling goes first, so that the skin adjusts the rectangle it leaves behind
        // lParam.
        LRESULT r = CVorRamUtilChildDlg::WindowProc(message, wParam, lParam);
        m_skin.AfterNcCalcSize(wParam, lParam);
        return r;
    }
    case WM_NCPAINT:
        m_skin.OnNcPaint();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(m_hWnd, &ps);
        m_skin.OnPaint(dc);
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
        HBRUSH framework = (HBRUSH)CVorRamUtilChildDlg::WindowProc(message, wParam, lParam);
        return (LRESULT)m_skin.OnCtlColor((HDC)wParam, (HWND)lParam, framework);
    }
    case UWM_RAM_FORMAT_PROGRESS:
        if (wParam == 16) {
            UpdateElapsedTime();
            ::SendMessageW(m_hProgress, PBM_SETPOS, WPARAM(lParam), 0);
        }
        return 0;
    case UWM_RAM_STATUS_READY:
        // Cutting wParam to 32 bits before the conversion keeps a failure negative in a 64-bit
        // build too.
        ShowStatus(HRESULT(DWORD(wParam)));
        return 0;
    default:
        return CVorRamUtilChildDlg::WindowProc(message, wParam, lParam);
    }
}

// RunFormat calls this with false at its start and true at its end, which keeps the user from
// changing drive, switching tabs or closing the window in between.
void CVorPfDlg::SetControlsEnabled(bool enable) {
    ::EnableWindow(m_hDriveList, enable);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PF_STATUS), enable);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), enable);
    if (m_pMainDlg)
        m_pMainDlg->EnableMainControls(enable);
}

DWORD WINAPI CVorPfDlg::FormatWorker(LPVOID page) {
    return DWORD(static_cast<CVorPfDlg*>(page)->RunFormat());
}

// Runs on the worker thread. Its SendMessage calls wait for the window's thread, so that thread
// must keep handling messages and must never wait for this one.
HRESULT CVorPfDlg::RunFormat() {
    SetControlsEnabled(false);
    ::SendMessageW(m_hProgress, PBM_SETRANGE32, 0, 100);
    ::SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);
    m_dwFormatStart = 0;
    UpdateElapsedTime();

    WCHAR letter = 0;
    DWORD media = 0, wp = 0, formatState = 0;
    m_status.Read(&letter, &media, &wp, &formatState);
    WCHAR root[4] = {letter, L':', L'\\', 0};
    // Tells the shell that the medium is gone; the flush flag waits for delivery before the lock
    // is tried. The main dialog ignores this notice, because its worker is running.
    if (PIDLIST_ABSOLUTE pidl = ::ILCreateFromPathW(root)) {
        ::SHChangeNotify(SHCNE_MEDIAREMOVED, SHCNF_IDLIST | SHCNF_FLUSH, pidl, nullptr);
        ::ILFree(pidl);
    }

    HRESULT result = S_OK;
    DWORD driveError = 0, previousState = 0;
    // For drive D this is \\.\D: without a closing backslash, which opens the volume itself and
    // not its root directory.
    WCHAR path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
    HANDLE drive = devio::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    if (drive == INVALID_HANDLE_VALUE) {
        result = ResultFromWin32(::GetLastError());
    } else if (!devio::DeviceIoControl(drive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        // The error code is fetched before CloseHandle, which could overwrite it.
        result = ResultFromWin32(::GetLastError());
        devio::CloseHandle(drive);
    } else {
        // Holds the disc in the drive before the questions are asked, so that the disc the user
        // answers for is the one formatted.
        PREVENT_MEDIA_REMOVAL prevent{TRUE};
        if (!devio::DeviceIoControl(drive, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent, nullptr, 0, &returned,
                                    nullptr)) {
            result = ResultFromWin32(::GetLastError());
        } else {
            const UINT question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
            // A formatted disc takes two confirmations, any other disc only the second. A No to
            // the first skips the second, and No is the default button in both.
            if (formatState == FMTSTATE_FORMATTED && RamMessageBox(m_hWnd, IDS_PF_ASK_DATA, question) != IDYES)
                result = RAM_E_CANCELLED;
            else if (RamMessageBox(m_hWnd, IDS_PF_ASK_LONG, question) != IDYES)
                result = RAM_E_CANCELLED;
            if (result >= 0) {
                if (m_pMainDlg)
                    m_pMainDlg->SetFormatRunning(true);
                // A system that refuses to stay awake does not stop the format.
                previousState = KeepSystemAwake();
                ::SetDlgItemTextW(m_hWnd, IDC_PF_STATUS, RamString(IDS_PF_FORMATTING));
                // Taken after the questions, so that the time spent answering is not counted.
                m_dwFormatStart = devio::GetTickCount();
                DWORD command = PhysicalFormat(drive, m_hWnd);
                if (!CommandSucceeded(command)) {
                    // The drive's own code is kept apart for the error text, as result only says
                    // that the command failed.
                    driveError = command;
                    result = RAM_E_COMMAND_FAILED;
                }
            }
            // Reached after success, failure and cancellation alike, so the disc can be ejected
            // again in each case.
            prevent.PreventMediaRemoval = FALSE;
            devio::DeviceIoControl(drive, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent, nullptr, 0, &returned,
                                   nullptr);
        }
        // Dismounted while the lock is still held, so that Windows drops its view of the old file
        // system and mounts the volume afresh at the next access.
        devio::DeviceIoControl(drive, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        devio::DeviceIoControl(drive, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        devio::CloseHandle(drive);
    }

    // The volume handle is closed by now, which matters because the shell's format needs the
    // volume for itself.
    if (result >= 0) {
        ::SendMessageW(m_hProgress, PBM_SETPOS, 100, 0);
        m_dwFormatStart = 0;
        UpdateElapsedTime();
        if (RamMessageBox(m_hWnd, IDS_PF_ASK_LOGICAL, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES) {
            ::SetDlgItemTextW(m_hWnd, IDC_PF_STATUS, RamString(IDS_PF_LOGICAL));
            // The shell counts drives from 0 for A, so D becomes 3.
            GetRamPlatform().SHFormatDrive(m_hWnd, UINT(::towupper(letter) - L'A'), SHFMT_ID_DEFAULT, SHFMT_OPT_FULL);
        }
    }
    // Zero means there is no earlier state to put back. The execution state belongs to the calling
    // thread, so it must be restored here on the worker, and only after the logical format, which
    // also needs the system awake.
    if (previousState != 0)
        GetRamPlatform().SetThreadExecutionState(previousState);
    if (m_pMainDlg)
        m_pMainDlg->SetFormatRunning(false);

    if (result < 0) {
        // The low word picks the message: a device error shows the drive's code, a cancellation
        // shows nothing, and the rest are reported as a drive in use.
        DWORD code = DWORD(result) & 0xFFFF;
        if (code == ERROR_IO_DEVICE) {
            CString text;
            text.Format(RamString(IDS_PF_ERROR), driveError);
            RamMessageBox(m_hWnd, IDS_PF_ERROR, MB_OK | MB_ICONERROR, &text);
        } else if (code != ERROR_CANCELLED) {
            RamMessageBox(m_hWnd, IDS_DRIVE_IN_USE, MB_OK | MB_ICONWARNING);
        }
    }

    SetControlsEnabled(true);
    ::SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);
    m_dwFormatStart = 0;
    UpdateElapsedTime();
    // Must come before the posted selection change, because QueryDriveStatus returns without a
    // query while the worker is still marked as running.
    if (m_pMainDlg)
        m_pMainDlg->WorkerFinished();
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PF_DRIVE, CBN_SELCHANGE), (LPARAM)m_hDriveList);
    return result;
}
