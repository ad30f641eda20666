// The settings of Disc Backup and Image to Disc: whether the copy is compared afterwards.
#pragma once
#include "afxwin.h"

class CCopyWriteSetDlg : public CDialog {
public:
    enum { IDD = 213 };
    explicit CCopyWriteSetDlg(CWnd* pParent = nullptr);
    ~CCopyWriteSetDlg() override;

    // Stores the mode (it chooses the caption) and shows the dialog; the DoModal result.
    INT_PTR ShowModal(int nMode);

    int m_bVerify = 1;  // "ChkBackUpVerify" / "ChkImgKelvasVerify"
    int m_nMode = 0;    // MODE_DISC_BACKUP or MODE_IMAGE_TO_DISC

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    DECLARE_MESSAGE_MAP()
};
