/*
 * Lists the optical drives in a combo box, starts the status query for the selected one and sorts
 * out the results that the pages show alike. The drive letter kept as item data ties the steps
 * together: it is read back as the selection, handed to StartStatusQuery and remembered when the
 * list is refilled. The query's immediate result goes straight to ShowStatus, a pending one
 * included.
 */
#include "ui/child_dlg.h"

#include "ui/main_dlg.h"
#include "ui/ram_platform.h"
#include "ui/resource.h"

BOOL CVorRamUtilChildDlg::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    // Set before the window exists, because OnInitDialog runs inside CDialog::Create and already
    // needs it. A parent of another class gives null, hence the null tests before each use.
    m_pMainDlg = dynamic_cast<CVorRamUtilDlg*>(pParentWnd);
    return CDialog::Create(nIDTemplate, pParentWnd);
}

void CVorRamUtilChildDlg::SetUpSkin(PageSkin& skin, UINT iconId, UINT titleId, UINT descriptionId) {
    skin.Attach(m_hWnd);
    HICON icon = (HICON)::LoadImageW(GetRamSkin().hInstance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, 48, 48,
                                     LR_VGACOLOR);
    skin.SetUp(icon, RamString(titleId), RamString(descriptionId));
}

bool CVorRamUtilChildDlg::PendingOrFailedStatus(HRESULT result, UINT* text) {
    // The low word matches both plain 997 and its HRESULT form 0x800703E5. This test must precede
    // the sign test, as the second form is negative.
    if ((DWORD(result) & 0xFFFF) == 997) {  // ERROR_IO_PENDING: the worker has not answered yet
        *text = IDS_GETTING_INFO;
        return true;
    }
    if (result < 0) {
        *text = (DWORD(result) & 0xFFFF) == ERROR_ACCESS_DENIED ? IDS_DISC_IN_USE : 0;
        if (m_pMainDlg)
            m_pMainDlg->StartRetryTimer();
        return true;
    }
    return false;
}

WCHAR SelectedDriveLetter(HWND combo) {
    LRESULT sel = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR)
        return 0;
    return WCHAR(::SendMessageW(combo, CB_GETITEMDATA, WPARAM(sel), 0));
}

void FillOpticalDriveList(HWND combo, CString (*textOf)(WCHAR letter)) {
    // Read before the reset, which drops the selection and the item data.
    WCHAR remembered = SelectedDriveLetter(combo);
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    RamPlatform& platform = GetRamPlatform();
    DWORD mask = platform.GetLogicalDrives();
    LRESULT select = CB_ERR;
    for (int i = 0; i < 26; ++i) {
        // Bit 0 is A, so a mask of 0x0C yields C and D.
        if (!(mask & (1u << i)))
            continue;
        WCHAR letter = WCHAR(L'A' + i);
        WCHAR root[4] = {letter, L':', L'\\', 0};
        if (platform.GetDriveTypeW(root) != DRIVE_CDROM)
            continue;
        CString text = textOf(letter);
        LRESULT item = ::SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)(LPCWSTR)text);
        if (item == CB_ERR || item == CB_ERRSPACE)
            continue;
        ::SendMessageW(combo, CB_SETITEMDATA, WPARAM(item), LPARAM(letter));
        if (letter == remembered)
            select = item;
    }
    if (select == CB_ERR && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) > 0)
        select = 0;
    if (select != CB_ERR)
        ::SendMessageW(combo, CB_SETCURSEL, WPARAM(select), 0);
}

void CVorRamUtilChildDlg::FillDrives(HWND combo, CString (*textOf)(WCHAR letter)) {
    if (m_pMainDlg && m_pMainDlg->IsWorkerRunning())
        return;
    FillOpticalDriveList(combo, textOf);
}

void CVorRamUtilChildDlg::QueryDriveStatus(HWND combo, CString (*textOf)(WCHAR letter), tagDRIVESTATUS* status) {
    if (m_pMainDlg) {
        // The pending retry is replaced by this query; a new failure starts the timer again.
        m_pMainDlg->StopRetryTimer();
        if (m_pMainDlg->IsWorkerRunning())
            return;
    }
    WCHAR letter = SelectedDriveLetter(combo);
    if (!letter) {
        FillDrives(combo, textOf);
        letter = SelectedDriveLetter(combo);
    }
    if (!letter) {
        ShowStatus(RAM_E_NO_DRIVE);
        return;
    }
    ShowStatus(StartStatusQuery(letter, m_hWnd, status));
}

WCHAR CVorRamUtilChildDlg::StatusDriveLetter(tagDRIVESTATUS* status) {
    WCHAR letter = 0;
    DWORD media, wp, fmt;
    status->Read(&letter, &media, &wp, &fmt);
    return letter;
}
