// The header bar of the target pane, with the disc title (1174) and disc artist (1175) edits.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

class CTargetCtrlWnd : public CWnd {
public:
    CTargetCtrlWnd();
    ~CTargetCtrlWnd() override;

    int CreateControls();
    int SetMode(int nMode);
    int SetDiscPicture(int nState);

    // nIndex 0: edit 1174 (disc title or volume label); 1: edit 1175 (disc artist).
    BOOL GetFieldText(CString& strText, int nIndex);
    BOOL SetFieldText(CString strText, int nIndex);
    void EnableFields(BOOL bEnable);

    // The document's drive list, set by the pane frame before every layout.
    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
