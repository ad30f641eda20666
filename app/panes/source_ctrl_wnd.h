// The header bar of the source pane.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"
#include <shlobj.h>

class CSourceCtrlWnd : public CWnd {
public:
    CSourceCtrlWnd();
    ~CSourceCtrlWnd() override;

    int CreateControls();
    int SetMode(int nMode);
    int SetDiscPicture(int nState);
    int SetCurrentFolder(ITEMIDLIST* pidl);

    // The document's drive list, set by the pane frame before every layout.
    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
