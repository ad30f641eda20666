// The header bar of the source pane.
#pragma once
#include "afxwin.h"

class CSourceCtrlWnd : public CWnd {
public:
    CSourceCtrlWnd();
    ~CSourceCtrlWnd() override;
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
