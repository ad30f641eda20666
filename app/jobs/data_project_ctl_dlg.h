// The question asked before a project file is read: IDYES, IDNO or IDCANCEL.
#pragma once
#include "afxwin.h"

class CDataProjectCtlDlg : public CDialog {
public:
    enum { IDD = 232 };
    explicit CDataProjectCtlDlg(CWnd* pParent = nullptr);
    ~CDataProjectCtlDlg() override;

    int m_nWording = 0;  // 0: texts 15299/15300; nonzero: 15301/15302
};
