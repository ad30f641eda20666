// The progress dialog of every erase: it starts the erase itself, polls the progress object and
// ends with the engine's result. An erase cannot be cancelled.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

class CEraseProgressDlg : public CDialog {
public:
    enum { IDD = IDD_ERASE_PROGRESS };
    CEraseProgressDlg();
    ~CEraseProgressDlg() override;

    // Runs the dialog modally; the engine's result (ORV_OK on success), the engine's refusal of
    // the start, or -1 when the dialog could not start its timers.
    int RunErase(HPROGRESS hProgress, HDRIVE hDrive, int nEraseFlag);

    HPROGRESS m_hProgress;
    int m_nEraseMode;        // the engine's flag: nonzero quick, 0 full
    HDRIVE m_hDrive;
    BOOL m_bErrorReported;   // the dialog showed the failure itself
};
