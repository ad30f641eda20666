// Base of the two tab pages: modeless child dialogs of the main dialog.
#pragma once

#include "afxwin.h"
#include "drive/drive_status.h"
#include "ui/page_skin.h"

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

    virtual void ShowStatus(HRESULT result) = 0;

protected:
    // Both pages list the drives and query the selected one alike; neither touches the list
    // while the main dialog's worker runs, since the worker's drive is the one selected.
    void FillDrives(HWND combo, CString (*textOf)(WCHAR letter));
    // Queries the selected drive (refilling an empty list first); the answer goes to ShowStatus.
    void QueryDriveStatus(HWND combo, CString (*textOf)(WCHAR letter), tagDRIVESTATUS* status);
    static WCHAR StatusDriveLetter(tagDRIVESTATUS* status);
    // Attaches the skin and gives it the page's 48-pixel icon, title and description.
    void SetUpSkin(PageSkin& skin, UINT iconId, UINT titleId, UINT descriptionId);
    // The status both pages show alike: an answer still pending, or a failed query (which
    // starts the retry timer). True when result is one of them, with the text to show (0: none).
    bool PendingOrFailedStatus(HRESULT result, UINT* text);

    CVorRamUtilDlg* m_pMainDlg = nullptr;
};

// Fills combo with one entry per optical drive (text from textOf, letter as item data) and selects
// the remembered drive's entry, or the first.
void FillOpticalDriveList(HWND combo, CString (*textOf)(WCHAR letter));
// The letter of the selected entry; 0 when none.
WCHAR SelectedDriveLetter(HWND combo);
