// The write-protect page: drive list, the disc's protection state, the ON/OFF choice, and Set,
// which switches the disc's persistent protection on the main dialog's worker and ejects it.
#pragma once

#include "drive/drive_status.h"
#include "ui/child_dlg.h"
#include "ui/page_skin.h"

class CVorWpDlg : public CVorRamUtilChildDlg {
public:
    enum { IDD = 151 };
    CVorWpDlg();

    void RefreshDrives() override;
    void QueryStatus() override;
    WCHAR GetDriveLetter() override;

    void FillDriveList();
    void ShowStatus(HRESULT result) override;
    void OnChoice();
    static DWORD WINAPI WriteProtectWorker(LPVOID page);

    const PageSkin& Skin() const { return m_skin; }
    tagDRIVESTATUS& Status() { return m_status; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HRESULT RunSwitch(bool on);
    void SetControlsEnabled(bool enable);

    tagDRIVESTATUS m_status;
    PageSkin m_skin;
    HWND m_hDriveList = nullptr;
};
