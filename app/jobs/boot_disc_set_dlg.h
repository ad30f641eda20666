// The bootable-disc settings dialog; it loads or removes the document's boot image itself.
#pragma once
#include "afxwin.h"

class CKelvasDoc;

// The drive letters the system has (bit 0: A:); tests put their own behind it.
class LogicalDriveSource {
public:
    virtual ~LogicalDriveSource() = default;
    virtual DWORD Mask() = 0;
};
// Null restores the system's; returns the previous source.
LogicalDriveSource* SetLogicalDriveSource(LogicalDriveSource* source);

class CBootDiscSetDlg : public CDialog {
public:
    enum { IDD = 202 };
    explicit CBootDiscSetDlg(CWnd* pParent = nullptr);
    ~CBootDiscSetDlg() override;

    int m_nEmulation = 15044;     // string id of the chosen emulation
    int m_nAppliedIndex = 0;      // emulation index last applied in the combo box
    int m_nFloppyDrive = 0;       // 1 for A:, 2 for B:, 0 without a floppy drive
    int m_bAccepted = 0;          // an OK has taken the boot image over
    int m_bShowFile = 1;          // default of check box 1033
    CString m_strEntryName;       // name of the visible file entry
    CString m_strImagePath;       // image file last read with Browse

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnReadFile();
    afx_msg void OnBrowse();
    afx_msg void OnSave();
    afx_msg void OnFloppyRoute();
    afx_msg void OnFileRoute();
    afx_msg void OnResetButton();
    afx_msg void OnEmulationChange();
    DECLARE_MESSAGE_MAP()

private:
    CKelvasDoc* Doc(int nLine);
    BOOL HasImage(CKelvasDoc* pDoc);
    void Open(CKelvasDoc* pDoc);
    void ApplyEmulation(CKelvasDoc* pDoc);
    void Reset(CKelvasDoc* pDoc);
    void DetectFloppy();
    void SetRoute(BOOL bFloppy);
    int Box(UINT nId, UINT nType);
    bool InRoot(CKelvasDoc* pDoc, const CString& name);
};
