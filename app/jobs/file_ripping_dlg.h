// The conversion and ripping progress dialog.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

class CFileRippingDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_RIPPING };
    CFileRippingDlg();
    ~CFileRippingDlg() override;

    // Rips one CD track into a WAV file: the dialog's end code (2 when the user cancelled), 0
    // when the rip did not start, -1 without a main window or drive.
    int RipTrack(int nTrack, int nDriveNumber, LPCWSTR lpszOutputPath);
};
