// The physical-format page: drive list, the disc's format state, and Start, which formats the
// disc on the main dialog's worker and then offers the shell's logical format.
#pragma once

#include "afxcmn.h"
#include "drive/drive_status.h"
#include "ui/child_dlg.h"
#include "ui/page_skin.h"

class CVorPfDlg : public CVorRamUtilChildDlg {
public:
    enum { IDD = 150 };
    CVorPfDlg();

    void RefreshDrives() override;
    void QueryStatus() override;
    WCHAR GetDriveLetter() override;

    void FillDriveList();
    void ShowStatus(HRESULT result) override;
    void UpdateElapsedTime();
    static DWORD WINAPI FormatWorker(LPVOID page);

    DWORD FormatStart() const { return m_dwFormatStart; }
    const PageSkin& Skin() const { return m_skin; }
    tagDRIVESTATUS& Status() { return m_status; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HRESULT RunFormat();
    void SetControlsEnabled(bool enable);

    tagDRIVESTATUS m_status;
    PageSkin m_skin;
    HWND m_hDriveList = nullptr;
    HWND m_hProgress = nullptr;
    volatile DWORD m_dwFormatStart = 0;
};
