// The progress dialog of one pass of a copy job (disc backup, disc to image, image to disc).
#pragma once
#include "afxwin.h"

#include "afxcmn.h"
#include "orvantix.h"
#include "resource.h"

#define IDT_COPY_POLL 501

// What one poll of a copy pass reads from the engine, and the pass it belongs to.
struct CopyPassSample {
    DWORD status;
    DWORD phase;
    DWORD position;
    DWORD total;
    _SESSIONTRACKPROGRESS counters;
    BOOL plainProgress;
    BOOL weightedSingleSession;
    DWORD passCount;
    DWORD passIndex;
};

struct CopyBarPositions {
    int current;  // 0-1000: this pass
    int total;    // 0-1000: the whole job
};

// Both bars for one poll. Block counts of HD DVD discs times 1000 do not fit 32 bits, so the
// sums are taken in 64 bits.
CopyBarPositions CopyPassBars(const CopyPassSample& sample);
// The phase text's string id for a job mode (0: none).
UINT CopyPhaseText(int nMode, DWORD phase);
// The message of a failed drive command by job mode and phase (0: none).
UINT CopyFailureMessage(int nMode, DWORD phase);
// The cancel question for a phase.
UINT CopyCancelQuestion(DWORD phase);

class CCopyProgressDlg : public CDialog {
public:
    enum { IDD = IDD_COPY_PROGRESS };
    CCopyProgressDlg();
    ~CCopyProgressDlg() override;

    // 0 at once for a null progress object; else the engine's result of the pass.
    int RunProgress(HPROGRESS hProgress);

    // Set by the copy controller before RunProgress.
    int m_nMode;                    // MODE_DISC_BACKUP, MODE_DISC_TO_IMAGE or MODE_IMAGE_TO_DISC
    DWORD m_dwPassCount;            // 1 after construction
    DWORD m_dwPassIndex;            // from 0
    BOOL m_bPlainProgress;          // a plain ISO file: the pass bar follows position / total
    BOOL m_bWeightedSingleSession;  // track at once: session weights even for one session
    DWORD m_dwStartTick;
    DWORD m_dwPauseStart;           // end of reading: left out of the elapsed time ...
    DWORD m_dwPauseEnd;             // ... until the start of writing

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Esc and the close box come as the Cancel command.
    void OnCancel() override {}
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnCancelButton();
    DECLARE_MESSAGE_MAP()

private:
    void ReportFailure(DWORD result, DWORD phase);

    CProgressCtrl m_currentBar;
    CProgressCtrl m_totalBar;
    HPROGRESS m_hProgress;
    DWORD m_dwBase;
};
