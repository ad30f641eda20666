// The program's own settings and the "Option settings" dialog that edits them: loaded from the
// settings key when the object is built, stored back when it goes.
#pragma once
#include "afxwin.h"

struct tagAPPSETPARAM {
    int bShowModeDlg = 1;       // "ChkModeDlg": the start-up menu is shown
    int bUseWinTemp = 1;        // "ChkUseWinTemp": temporary files go to the Windows folder
    int bShowAppendDlg = 1;     // "ChkAppendDlg"
    int bShowCopyrightDlg = 1;  // "ChkCopyRightDlg"
    int bHideHiddenFiles = 1;   // not stored: ticked at every start
    CString strTempPath;        // "TempPath": long form, no trailing backslash
    CString strLogFilePath;     // "LogFilePath"
};

class CAppOptionDlg : public CDialog, public tagAPPSETPARAM {
public:
    explicit CAppOptionDlg(CWnd* pParent = nullptr);
    ~CAppOptionDlg() override;

    // Windows' temporary folder, long form, without a trailing backslash.
    static CString WindowsTempPath();
    // Whether a file can be made (or an existing KVC_Buf.tmp opened) for writing in folder.
    static BOOL IsFolderWritable(const CString& folder);

    int m_bInitialize = 0;  // &Initialize was pressed in the current showing

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnBrowse();
    afx_msg void OnUseWinTemp();
    afx_msg void OnInitialize();
    void Load();
    void Store();

    CString m_strSavedTempPath;
    CString m_strSavedLogFilePath;
    BOOL m_bOleInitialized = FALSE;

    DECLARE_MESSAGE_MAP()
};
