// Disc and drive information, shown modally; while its window exists the main frame posts
// UWM_DISC_CHANGED and UWM_DRIVES_CHANGED to it.
#pragma once
#include "afxwin.h"
#include "afxcmn.h"
#include "afxcoll.h"
#include "orvantix.h"
#include "resource.h"
#include "shell/drive_param.h"

// The kinds of disc a drive with these writable-media bits records, as the dialog lists them:
// " CD-R, CD-RW\n DVD-R, DVD-RW, ..." (one DVD-RW entry for both kinds, no DVD-RAM).
CString RecordableDiscsText(DWORD writableMedia);
// "sectors / mm:ss.ff" of a track length at 75 sectors a second.
CString TrackLengthText(DWORD sectors);
// "<short size> (<bytes> Byte)\n" of a count of 2048-byte blocks.
CString DiscSizeText(DWORD blocks);

class CDiscInfoDlg : public CDialog {
public:
    enum { IDD = IDD_DISC_INFO };
    explicit CDiscInfoDlg(CWnd* pParent = nullptr);
    ~CDiscInfoDlg() override;

    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;  // set before each showing; not owned
    int m_nDrive = 0;                              // the drive shown
    CComboBox m_cbDrive;
    CListCtrl m_lcTracks;
    CMap<int, int, int, int> m_entryMap;           // combo entry -> drive number

    // Rebuilds the combo box; nSelect is the drive to show (0: the first one).
    void BuildDriveList(int nSelect);
    // Shows the drive's information again when it is the drive shown.
    void RefreshDrive(int nDrive);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnDriveChanged();
    afx_msg void OnDiscErase();
    DECLARE_MESSAGE_MAP()
};
