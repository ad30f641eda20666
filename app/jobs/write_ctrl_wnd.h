// The write control column of the target pane: the capacity gauge, the media-size list and the
// Write and Make Image buttons.
#pragma once
#include "afxwin.h"

class CWriteCtrlWnd : public CWnd {
    DECLARE_DYNCREATE(CWriteCtrlWnd)
public:
    CWriteCtrlWnd();
    ~CWriteCtrlWnd() override;

    // Creates the buttons and the media-size list once the window exists.
    int CreateControls();
    int SetMode(int nMode);

    // Recomputes the gauge for a disc of this many bytes (0: the chosen size or automatic).
    int SetCapacity(ULONGLONG ullCapacity);
    // Refills the media-size list from the target drive's writable media.
    int FillSizeList();
    // Enables or disables the Write and Make Image buttons together and redraws them at once.
    void EnableRecordButtons(BOOL bEnable);

    ULONGLONG m_ullCompilationBytes = 0;
    ULONGLONG m_ullRecordedBytes = 0;
    ULONGLONG m_ullTotalBytes = 0;
    BOOL m_bWriteEnabled = FALSE;      // button 1141
    BOOL m_bImageEnabled = FALSE;      // button 1145
    BOOL m_bSavedWriteEnabled = FALSE;
    BOOL m_bSavedImageEnabled = FALSE;
    int m_nInsertedSize = 0;           // the size entry the inserted disc matches
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
