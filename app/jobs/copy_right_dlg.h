// The notice on copying protected works, shown before Disc Backup and Disc to Image.
#pragma once
#include "afxwin.h"

class CCopyRightDlg : public CDialog {
public:
    enum { IDD = 219 };
    explicit CCopyRightDlg(CWnd* pParent = nullptr);
    ~CCopyRightDlg() override;

    int m_bDontShowAgain = 0;  // check box 1270

protected:
    void OnOK() override;
};
