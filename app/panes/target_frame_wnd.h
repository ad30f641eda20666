// The target pane's child frame (splitter column 1 of the main window); it holds the write
// control column.
#pragma once
#include "afxwin.h"

class CTargetFrameWnd : public CFrameWnd {
    DECLARE_DYNCREATE(CTargetFrameWnd)
public:
    CTargetFrameWnd();
    ~CTargetFrameWnd() override;

    void SetMode(int nMode);
    void ShowTree(BOOL bShow);
    int SetWideLayout(BOOL bWide);
    void UpdateHeaderBar(int nMode);
    void SetDiscPicture(int nState);
    // The media-size entry (0-6) that the inserted disc matches.
    void SetInsertedMediaSize(int nEntry);
    int SetCapacity(ULONGLONG ullCapacity);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
