// The progress dialog of reading a boot floppy into the data disc.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

class CBootImgProgressDlg : public CDialog {
public:
    enum { IDD = IDD_BOOT_IMAGE_PROGRESS };
    CBootImgProgressDlg();
    ~CBootImgProgressDlg() override;

    // -1 for a null or all-ones progress object; else the engine's result of the read.
    int RunProgress(HPROGRESS hProgress);
};
