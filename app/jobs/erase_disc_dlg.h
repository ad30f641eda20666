// The choice of the drive and the kind of erase.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

class CEraseDiscDlg : public CDialog {
public:
    enum { IDD = 203 };
    explicit CEraseDiscDlg(CWnd* pParent = nullptr);
    ~CEraseDiscDlg() override;

    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;  // in
    int m_nDrive = 0;                              // out after IDOK
    int m_nEraseMode = 0;                          // out: 1 quick, 2 full, 0 none chosen
};
