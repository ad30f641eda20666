// The bootable-disc settings dialog; it loads or removes the document's boot image itself.
#pragma once
#include "afxwin.h"

class CBootDiscSetDlg : public CDialog {
public:
    enum { IDD = 202 };
    explicit CBootDiscSetDlg(CWnd* pParent = nullptr);
    ~CBootDiscSetDlg() override;

    int m_nEmulation = 15044;  // string id of the chosen emulation
};
