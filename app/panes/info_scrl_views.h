// The text views of the copy modes: the source disc and the target drive or image.
#pragma once
#include "afxwin.h"

class CSourceInfoScrlView : public CScrollView {
    DECLARE_DYNCREATE(CSourceInfoScrlView)
public:
    CSourceInfoScrlView();
    ~CSourceInfoScrlView() override;

    void UpdateInfo(int nMode);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};

class CTargetInfoScrlView : public CScrollView {
    DECLARE_DYNCREATE(CTargetInfoScrlView)
public:
    CTargetInfoScrlView();
    ~CTargetInfoScrlView() override;

    // Nonzero when an image file may be chosen.
    int UpdateInfo(int nMode);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
