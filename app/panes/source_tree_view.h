// The source pane's folder tree; it keeps the last source folder of each mode.
#pragma once
#include "afxcview.h"

struct tagVIEWUPDATEPARAM;

class CSourceTreeView : public CTreeView {
    DECLARE_DYNCREATE(CSourceTreeView)
public:
    CSourceTreeView();
    ~CSourceTreeView() override;

    void SetMode(int nMode);

    void NavigateTo(tagVIEWUPDATEPARAM* pParam);
    void GoToParentFolder();
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
