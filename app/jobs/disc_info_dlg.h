// Disc and drive information, shown modally; while its window exists the main frame posts
// UWM_DISC_CHANGED and UWM_DRIVES_CHANGED to it.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

class CDiscInfoDlg : public CDialog {
public:
    enum { IDD = 217 };
    explicit CDiscInfoDlg(CWnd* pParent = nullptr);
    ~CDiscInfoDlg() override;

    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;  // set before each showing; not owned
    int m_nDrive = 0;                              // the drive shown
};
