// The "really cancel?" question of long jobs: OK means the job is to be cancelled. The caller
// picks the question by string id, and may close the question with a posted IDCANCEL when the
// job ends on its own.
#pragma once
#include "afxwin.h"

class CCommonCancelDlg : public CDialog {
public:
    explicit CCommonCancelDlg(CWnd* pParent = nullptr);
    ~CCommonCancelDlg() override;

    int m_nMessageID = 0;

protected:
    BOOL OnInitDialog() override;
};
