// The comparison of a recorded data disc with its sources.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

class CDataDiscCompDlg : public CDialog {
public:
    enum { IDD = IDD_DATA_DISC_COMPARE };
    CDataDiscCompDlg();
    ~CDataDiscCompDlg() override;

    // 0 for a null or all-ones data disc, else 1. Mode 1 opens each file and its source, mode 2
    // also compares their contents. The caller then runs DoModal.
    int SetCompare(int nDriveNumber, HDATADISK hDisc, int nMode);

    DWORD m_dwResult;   // after DoModal: 0 when everything matched
};
