// The data-disc settings dialog and holder of those settings for the life of the main window.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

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

    INT_PTR ShowModal(CList<tagDRIVEPARAM>* pDriveList);
};
