// Base of the two tab pages: modeless child dialogs of the main dialog.
#pragma once

#include "afxwin.h"

class CVorRamUtilDlg;

class CVorRamUtilChildDlg : public CDialog {
public:
    CVorRamUtilChildDlg() = default;

    virtual void RefreshDrives() = 0;
    virtual void QueryStatus() = 0;
    virtual WCHAR GetDriveLetter() = 0;

    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr) override;
    using CDialog::Create;

    CVorRamUtilDlg* MainDialog() const { return m_pMainDlg; }

protected:
    CVorRamUtilDlg* m_pMainDlg = nullptr;
};

// Fills combo with one entry per optical drive (text from textOf, letter as item data) and selects
// the remembered drive's entry, or the first.
void FillOpticalDriveList(HWND combo, CString (*textOf)(WCHAR letter));
// The letter of the selected entry; 0 when none.
WCHAR SelectedDriveLetter(HWND combo);
