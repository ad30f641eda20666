// The progress dialog of one pass of a copy job (disc backup, disc to image, image to disc).
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

class CCopyProgressDlg : public CDialog {
public:
    enum { IDD = IDD_COPY_PROGRESS };
    CCopyProgressDlg();
    ~CCopyProgressDlg() override;

    // 0 at once for a null progress object; else the engine's result of the pass (2 also means
    // cancelled).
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
};
