// The progress dialog of a recording: the audio controller hands it a running job, the data
// controller lets it do the whole data run.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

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
};
