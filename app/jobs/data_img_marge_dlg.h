// The question whether new data joins the data on an appendable disc: IDYES merges, IDNO not.
#pragma once
#include "afxwin.h"

class CDataImgMargeDlg : public CDialog {
public:
    enum { IDD = 218 };
    explicit CDataImgMargeDlg(CWnd* pParent = nullptr);
    ~CDataImgMargeDlg() override;

    int m_bAlwaysMerge = 0;  // check box 1260
};
