// The progress dialog behind every temporary WAV file of an audio CD: a file converted through
// the conversion graph, or a CD track ripped by the engine.
#pragma once
#include "afxwin.h"

#include "afxcmn.h"
#include "jobs/directshow_filter.h"
#include "orvantix.h"
#include "resource.h"

#include "shell/window_messages.h"
#define IDT_RIP_POLL 500
#define IDT_RIP_CLOSE 100

enum RipKind {
    RIPKIND_CONVERT = 1,
    RIPKIND_TRACK = 10,
};

enum RipState {
    RIPSTATE_IDLE = 0,
    RIPSTATE_RIPPING = 1,
    RIPSTATE_REMOUNTED = 2,
};

class CCommonCancelDlg;

class CFileRippingDlg : public CDialog {
    DECLARE_DYNAMIC(CFileRippingDlg)
public:
    enum { IDD = IDD_FILE_RIPPING };
    CFileRippingDlg();
    ~CFileRippingDlg() override;

    // The converted WAV file, or empty when the conversion failed or was cancelled (no file left).
    CString ConvertFile(LPCWSTR lpszSourcePath, LPCWSTR lpszOutputFolder);
    // Rips one CD track into a WAV file: IDCANCEL when the user cancelled, else the engine's
    // result of the rip (ORV_OK, or the code it was refused or ended with); -1 without a main
    // window, drive or progress object.
    int RipTrack(int nTrack, int nDriveNumber, LPCWSTR lpszOutputPath);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Esc and the close box come as the Cancel command.
    void OnCancel() override {}
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnCancelClicked();
    DECLARE_MESSAGE_MAP()

private:
    void OnConvertEvent();
    void OnDeviceChange(WPARAM event, LPARAM data);
    // FALSE when WindowProc must not pass the tick on.
    BOOL OnRipPoll();
    void OnCloseTick();
    void OnConvertPoll();
    void StartClose(int nEndResult);
    void DeleteCancelConfirmation();
    void SetBarRange(unsigned long long range);
    void SetBarPos(unsigned long long position);

    CProgressCtrl m_progressBar;
    int m_nDriveNumber;
    HDRIVE m_hDrive;
    HPROGRESS m_hProgress;
    int m_nKind;
    CString m_strOutputPath;
    LPCWSTR m_lpszOutputFolder;
    LPCWSTR m_lpszPath;
    CDirectShowFilter m_converter;
    UINT_PTR m_nPollTimer;
    UINT_PTR m_nCloseTimer;
    int m_nCloseTicks;
    unsigned long long m_nSourceSize;
    int m_nRipState;
    int m_nEndResult;
    CCommonCancelDlg* m_pCancelDlg;
    BOOL m_bErrorReported;
    // The bar takes 31-bit values: sizes above that are shown shifted right by this much.
    int m_nBarShift;
    bool m_bConvertEnded;
};
