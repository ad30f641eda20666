// The data-disc settings dialog and holder of those settings for the life of the main window.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

#include <map>

struct tagDATASETPARAM {
    int nHdDvdFileSystem = 5;  // "DataHDDVDFileSystem"
    int nDvdFileSystem = 3;    // "DataDVDFileSystem"
    int nCdFileSystem = 1;     // "DataCDFileSystem"
    int nTargetDrive = 0;      // chosen in the dialog; 0: the document's target drive
    int nCdDataMode = 0;       // "DataCDWriteMode"; 0: never chosen
    int nVerifyMode = 1;       // "DataVerifyMode": 0 off, 1 open each file, 2 full compare
    int bCloseDisc = 0;        // "ChkDataDiscClose"
    CList<tagDRIVEPARAM>* pDriveList = nullptr;
};

class CDataWriteSetDlg : public CDialog, public tagDATASETPARAM {
public:
    enum { IDD = 200 };
    explicit CDataWriteSetDlg(CWnd* pParent = nullptr);
    ~CDataWriteSetDlg() override;

    // Keeps the list (null keeps the previous one) and shows the dialog; the DoModal result.
    INT_PTR ShowModal(CList<tagDRIVEPARAM>* pDriveList);

    tagDRIVEPARAM m_chosenDrive = {};  // a copy; the list owns what it points to

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnDriveChange();
    afx_msg void OnVerifyClicked();
    afx_msg void OnDefault();
    DECLARE_MESSAGE_MAP()

private:
    void FillDrives();
    void ShowStored();
    void EnableVerifyRadios(BOOL bEnable);

    std::map<int, tagDRIVEPARAM> m_entries;  // combo index -> copy of its drive's record
};
