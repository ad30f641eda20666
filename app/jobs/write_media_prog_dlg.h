// The progress dialog of a recording: the audio controller hands it a running job, the data
// controller lets it do the whole data run.
#pragma once
#include "afxwin.h"

#include "afxcmn.h"
#include "orvantix.h"
#include "resource.h"

// The source check before a data write: the file-progress dialog's exist check (in nMode) fills
// the list of missing files, which is shown for the user to go on without them or stop.
enum SourceCheckVerdict {
    SOURCES_ALL_PRESENT,       // nothing missing
    SOURCES_MISSING_ACCEPTED,  // some were missing; the user chose to write without them
    SOURCES_REFUSED,           // the check failed or was cancelled, or the user stopped
};
SourceCheckVerdict RunSourceExistCheck(HDATADISK hDisc, HDRIVE hDrive, DWORD nMode, HFILEPROGRESS hFileProgress);

#define IDT_WRITE_POLL 1000
#define IDT_WRITE_REMOUNT 500

class CWriteMediaProgDlg : public CDialog {
public:
    enum { IDD = IDD_WRITE_MEDIA_PROGRESS };
    CWriteMediaProgDlg();
    // Flushes and closes a drive handle the dialog still holds.
    ~CWriteMediaProgDlg() override;

    // 0 at once for a null or all-ones progress object; else the engine's result.
    int RunProgress(HPROGRESS hProgress, DWORD dwClosingWeight, int nMode, BOOL bEstimate);
    // The drive handle becomes the dialog's. 0 on success, an engine result or -1.
    int WriteData(HDRIVE hDrive, HDATADISK hDisc, int nDriveNumber, DWORD dwClosingWeight, int nWriteMethod,
                  int nMode, const _MEDIAINFORMATION* pMedia);

    BOOL m_bErrorReported;   // the caller does not report the progress error again

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Esc and the close box come as the Cancel command.
    void OnCancel() override {}
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnCancelButton();
    DECLARE_MESSAGE_MAP()

private:
    BOOL CheckSourceFiles(HPROGRESS* phProgress);
    BOOL OfferUdf();
    void OnRemountTick();
    void OnDeviceChange(WPARAM event, LPARAM data);
    void ShowFileMessage(DWORD result);
    void UnlockTray();

    CProgressCtrl m_currentBar;
    CProgressCtrl m_totalBar;
    HDATADISK m_hDisc;
    HDRIVE m_hDrive;
    HPROGRESS m_hProgress;
    int m_nDriveNumber;
    DWORD m_dwClosingWeight;
    DWORD m_dwStartTick;
    DWORD m_dwWritingEndTick;
    DWORD m_dwClosingStartTick;
    DWORD m_dwWritingDuration;
    BOOL m_bEstimate;
    DWORD m_dwCloseMethod;
    int m_nMode;
    int m_nWriteMethod;
    int m_nRemountState;
    int m_nResult;
    int m_nRemountTicks;
    bool m_bStartTaken;
    bool m_bWritingTimed;
    bool m_bClosingStarted;
};
