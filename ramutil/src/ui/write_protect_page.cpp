/*
 * Shows whether the chosen drive's disc is write-protected and switches the protection. Choosing a
 * drive starts a status query; when UWM_RAM_STATUS_READY arrives, ShowStatus sets the text and the
 * buttons from m_status. OK hands the switch to a worker started by the main dialog, which locks
 * the volume, holds the disc in, asks the user, sends the command and then releases disc and
 * volume. The worker ends by posting a drive selection change, so the page is refreshed through
 * the same query.
 */
#include "ui/write_protect_page.h"

#include "devio/clock.h"
#include "devio/devio.h"
#include "drive/ram_commands.h"
#include "ui/main_dlg.h"
#include "ui/ram_platform.h"
#include "ui/resource.h"

#include <shellapi.h>
#include <shlobj.h>
#include <winioctl.h>

namespace {

// The shell's name of the drive's root; "(X:)" when the shell has none to give.
CString ShellDriveName(WCHAR letter) {
    WCHAR root[4] = {letter, L':', L'\\', 0};
    CString fallback;
    fallback.Format(L"(%c:)", letter);
    // Only an empty name is tried again, up to four attempts with 500 ms between, so at most 1.5
    // seconds of pauses; a failed call gives the fallback at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            devio::Sleep(500);
        SHFILEINFOW info{};
        if (!::SHGetFileInfoW(root, FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                              SHGFI_DISPLAYNAME | SHGFI_USEFILEATTRIBUTES))
            return fallback;
        if (info.szDisplayName[0])
            return info.szDisplayName;
    }
    return fallback;
}

}  // namespace

CVorWpDlg::CVorWpDlg() : m_status(STATUSQUERY_WRITEPROTECT) {}

BOOL CVorWpDlg::OnInitDialog() {
    CVorRamUtilChildDlg::OnInitDialog();
    m_hDriveList = ::GetDlgItem(m_hWnd, IDC_WP_DRIVE);
    // The labels and the band below need the fonts and the body rectangle of a skin already set
    // up.
    SetUpSkin(m_skin, IDI_WRITEPROTECT_PAGE, IDS_WP_TITLE, IDS_WP_DESCRIPTION);
    m_skin.AddBodyLabel(IDC_WP_SWITCH_LABEL, skincolour::kSwitchLabel);
    m_skin.AddBodyLabel(IDC_WP_DRIVE_LABEL);
    m_skin.AddBodyLabel(IDC_WP_STATUS_LABEL);
    for (UINT id : {IDC_WP_ICON_ON, IDC_WP_ICON_OFF, IDC_WP_ON, IDC_WP_OFF, IDC_WP_DRIVE, IDC_WP_STATUS})
        m_skin.AddBodyControl(id);
    m_skin.SetBottomBand(IDOK);
    ::CheckRadioButton(m_hWnd, IDC_WP_ON, IDC_WP_OFF, IDC_WP_OFF);
    RefreshDrives();
    return TRUE;
}

void CVorWpDlg::RefreshDrives() {
    FillDriveList();
    QueryStatus();
}

void CVorWpDlg::FillDriveList() {
    FillDrives(m_hDriveList, ShellDriveName);
}

void CVorWpDlg::QueryStatus() {
    QueryDriveStatus(m_hDriveList, ShellDriveName, &m_status);
}

WCHAR CVorWpDlg::GetDriveLetter() {
    return StatusDriveLetter(&m_status);
}

void CVorWpDlg::ShowStatus(HRESULT result) {
    // Noted first, because the control with the focus may be disabled below; the focus then moves
    // to the drive list so the keyboard keeps working.
    HWND focus = ::GetFocus();
    UINT text = 0;
    bool enable = false;
    if (!PendingOrFailedStatus(result, &text)) {
        WCHAR letter;
        DWORD media = 0, wp = 0, fmt = 0;
        m_status.Read(&letter, &media, &wp, &fmt);
        // An unsupported drive is reported even when no medium is seen; otherwise media 0 means no
        // disc. An unknown state leaves the text empty and the choice disabled.
        if (media != 0 || wp == WPSTATE_DRIVE_UNSUPPORTED) {
            switch (wp) {
            case WPSTATE_DISC_UNSUPPORTED: text = IDS_DISC_NOT_SUPPORTED; break;
            case WPSTATE_DRIVE_UNSUPPORTED: text = IDS_DRIVE_NOT_SUPPORTED; break;
            case WPSTATE_ON: text = IDS_WP_STATE_ON; enable = true; break;
            case WPSTATE_OFF: text = IDS_WP_STATE_OFF; enable = true; break;
            default: break;
            }
        } else {
            text = IDS_NO_DISC;
        }
    }
    ::SetDlgItemTextW(m_hWnd, IDC_WP_STATUS, text ? (LPCWSTR)RamString(text) : L"");
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_WP_ON), enable);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_WP_OFF), enable);
    if (enable)
        OnChoice();
    else
        ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
    if (focus && !::IsWindowEnabled(focus))
        ::SetFocus(m_hDriveList);
}

void CVorWpDlg::OnChoice() {
    if (!::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_WP_ON)))
        return;
    bool on = ::IsDlgButtonChecked(m_hWnd, IDC_WP_ON) == BST_CHECKED;
    WCHAR letter;
    DWORD media = 0, wp = 0, fmt = 0;
    // OK is enabled only if the choice would change something: with protection on, choosing off
    // gives false != true, while choosing on gives true != true.
    m_status.Read(&letter, &media, &wp, &fmt);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), on != (wp == WPSTATE_ON));
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_WP_ICON_ON), on ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_WP_ICON_OFF), on ? SW_HIDE : SW_SHOW);
}

void CVorWpDlg::OnOK() {
    if (m_pMainDlg)
        m_pMainDlg->StartWorker(WriteProtectWorker, this);
}

BOOL CVorWpDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case IDC_WP_DRIVE:
        if (HIWORD(wParam) == CBN_DROPDOWN)
            FillDriveList();
        else if (HIWORD(wParam) == CBN_SELCHANGE)
            QueryStatus();
        return TRUE;
    case IDC_WP_ON:
    case IDC_WP_OFF:
        if (HIWORD(wParam) == BN_CLICKED) {
            OnChoice();
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CVorRamUtilChildDlg::OnCommand(wParam, lParam);
}

LRESULT CVorWpDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCALCSIZE: {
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
        // Asked first, since the framework may set colours in the DC that the skin then overrides;
        // its brush serves controls on no panel.
        HBRUSH framework = (HBRUSH)CVorRamUtilChildDlg::WindowProc(message, wParam, lParam);
        return (LRESULT)m_skin.OnCtlColor((HDC)wParam, (HWND)lParam, framework);
    }
    case UWM_RAM_STATUS_READY:
        // The cast through DWORD keeps the low 32 bits, so a failure such as 0x80070005 is
        // negative again in a 64-bit build.
        ShowStatus(HRESULT(DWORD(wParam)));
        return 0;
    default:
        return CVorRamUtilChildDlg::WindowProc(message, wParam, lParam);
    }
}

void CVorWpDlg::SetControlsEnabled(bool enable) {
    for (int id : {IDC_WP_ON, IDC_WP_OFF, IDC_WP_DRIVE, IDC_WP_STATUS, IDOK})
        ::EnableWindow(::GetDlgItem(m_hWnd, id), enable);
    if (m_pMainDlg)
        m_pMainDlg->EnableMainControls(enable);
}

DWORD WINAPI CVorWpDlg::WriteProtectWorker(LPVOID page) {
    auto* self = static_cast<CVorWpDlg*>(page);
    return DWORD(self->RunSwitch(::IsDlgButtonChecked(self->m_hWnd, IDC_WP_ON) == BST_CHECKED));
}

// Runs on the worker's thread. A failure keeps its code in result and falls through to the shared
// ending, which reports it and enables the controls again.
HRESULT CVorWpDlg::RunSwitch(bool on) {
    SetControlsEnabled(false);
    WCHAR letter = GetDriveLetter();
    WCHAR root[4] = {letter, L':', L'\\', 0};
    // Tells the shell that the medium is gone, and waits for delivery, so that its windows can let
    // go before the lock is tried.
    if (PIDLIST_ABSOLUTE pidl = ::ILCreateFromPathW(root)) {
        ::SHChangeNotify(SHCNE_MEDIAREMOVED, SHCNF_IDLIST | SHCNF_FLUSH, pidl, nullptr);
        ::ILFree(pidl);
    }

    HRESULT result = S_OK;
    DWORD driveError = 0, previousState = 0, returned = 0;
    WCHAR path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
    HANDLE drive = devio::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) {
        result = ResultFromWin32(::GetLastError());
    } else if (!devio::DeviceIoControl(drive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        // Read before CloseHandle, which may change the last error.
        result = ResultFromWin32(::GetLastError());
        devio::CloseHandle(drive);
    } else {
        PREVENT_MEDIA_REMOVAL prevent{TRUE};
        if (!devio::DeviceIoControl(drive, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent, nullptr, 0, &returned,
                                    nullptr)) {
            result = ResultFromWin32(::GetLastError());
            devio::DeviceIoControl(drive, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        } else {
            bool switched = false;
            UINT question = on ? IDS_WP_ASK_ON : IDS_WP_ASK_OFF;
            // Asked with the volume locked and the disc held in, so it cannot be swapped between
            // the answer and the command. No is the default button.
            if (RamMessageBox(m_hWnd, question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
                if (m_pMainDlg)
                    m_pMainDlg->SetFormatRunning(true);
                // A system that refuses to stay awake does not stop the switch.
                previousState = KeepSystemAwake();
                devio::FlushFileBuffers(drive);
                DWORD command = SetWriteProtect(drive, on ? TRUE : FALSE);
                if (!CommandSucceeded(command)) {
                    driveError = command;
                    result = RAM_E_COMMAND_FAILED;
                } else {
                    switched = true;
                }
            } else {
                result = RAM_E_CANCELLED;
            }
            // The disc has to be released before the eject, which a drive refuses while removal is
            // prevented.
            prevent.PreventMediaRemoval = FALSE;
            devio::DeviceIoControl(drive, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent, nullptr, 0, &returned,
                                   nullptr);
            // After a switch the disc comes out; otherwise the dismount makes the next access
            // mount the volume afresh.
            if (switched)
                devio::DeviceIoControl(drive, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr);
            else
                devio::DeviceIoControl(drive, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        }
        devio::DeviceIoControl(drive, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        devio::CloseHandle(drive);
        // Nonzero only when the awake state was taken; it is put back on the thread that set it.
        if (previousState != 0)
            GetRamPlatform().SetThreadExecutionState(previousState);
    }
    if (m_pMainDlg)
        m_pMainDlg->SetFormatRunning(false);

    // The low word holds the Win32 code: 0x80070005 gives 5, which ends in the drive-in-use
    // message. ERROR_CANCELLED shows no message, since the user has just said no.
    DWORD code = DWORD(result) & 0xFFFF;
    if (result >= 0) {
        RamMessageBox(m_hWnd, IDS_WP_DONE, MB_OK | MB_ICONINFORMATION);
    } else if (code == ERROR_IO_DEVICE) {
        CString text;
        text.Format(RamString(IDS_WP_ERROR), driveError);
        RamMessageBox(m_hWnd, IDS_WP_ERROR, MB_OK | MB_ICONERROR, &text);
    } else if (code != ERROR_CANCELLED) {
        RamMessageBox(m_hWnd, IDS_DRIVE_IN_USE, MB_OK | MB_ICONWARNING);
    }

    // This enables everything for the moment; the selection change posted below brings a new
    // query, and ShowStatus then settles which controls stay enabled.
    SetControlsEnabled(true);
    if (m_pMainDlg)
        m_pMainDlg->WorkerFinished();
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_WP_DRIVE, CBN_SELCHANGE), (LPARAM)m_hDriveList);
    return result;
}
