// The source pane's list of files, folders or CD tracks.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include <shlobj.h>

struct tagVIEWUPDATEPARAM;

class CSourceListView : public CListView {
    DECLARE_DYNCREATE(CSourceListView)
public:
    CSourceListView();
    ~CSourceListView() override;

    void SetMode(int nMode);

    void NavigateTo(tagVIEWUPDATEPARAM* pParam);
    void SetViewStyle(int nStyle);
    // The selected items; in Audio CD mode the CD tracks go to the drag list instead.
    CList<ITEMIDLIST*>* CollectSelection();
    int PlayAdjacentTrack(int nDirection, LPCWSTR pszArg, int nRow);
    void SelectItemByPidl(ITEMIDLIST* pidl);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
