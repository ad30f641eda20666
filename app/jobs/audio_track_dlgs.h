// Dialogs of the audio track list: a track's CD-Text names, and the question whether a file of
// less than CD quality may be added.
#pragma once
#include "afxwin.h"

// The CD-Text title and artist of a track and of the disc: set the strings, DoModal, and read
// them back after IDOK (Cancel leaves them as they were).
class CAudioPropertyDlg : public CDialog {
public:
    enum { IDD = 210 };
    explicit CAudioPropertyDlg(CWnd* pParent = nullptr);

    CString m_strTrackTitle;
    CString m_strTrackArtist;
    CString m_strDiscTitle;
    CString m_strDiscArtist;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

// Yes (IDOK), Yes to All (IDOK with the flag set) or Cancel for one file; one object serves all
// files of a drop, whose caller skips the question once the flag is set.
class CAudioRateDlg : public CDialog {
public:
    enum { IDD = 231 };
    explicit CAudioRateDlg(CWnd* pParent = nullptr);

    void SetFileName(LPCWSTR pszName) { m_strFileName = pszName ? pszName : L""; }
    const CString& GetFileName() const { return m_strFileName; }

    int m_bYesToAll = 0;

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnYesToAll();

    CString m_strFileName;

    DECLARE_MESSAGE_MAP()
};
