// The choice of the drive and the kind of erase.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "resource.h"
#include "shell/drive_param.h"

#define ERASE_MODE_NONE 0
#define ERASE_MODE_QUICK 1
#define ERASE_MODE_FULL 2

class CEraseDiscDlg : public CDialog {
public:
    enum { IDD = IDD_ERASE_DISC };
    explicit CEraseDiscDlg(CWnd* pParent = nullptr);
    ~CEraseDiscDlg() override;

    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;  // in
    int m_nDrive = 0;                              // out after IDOK
    int m_nEraseMode = ERASE_MODE_NONE;            // out: 1 quick, 2 full, 0 none chosen
    CButton m_btnQuick;
    CButton m_btnFull;
    CComboBox m_cbDrive;
    CMap<int, int, DWORD, DWORD> m_rowMap{10};     // combo row -> drive number

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnStart();
    afx_msg void OnIntro() {}
    DECLARE_MESSAGE_MAP()

private:
    int Inform(UINT nID, UINT nType);
};
