// The main window's mediator: the panes, the tool bar and the splitter reach each other and the
// document through it. It is a base of the main frame window, so every window finds it through
// the application's main window.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "orvantix.h"

#include <shlobj.h>

class CMainFrameCtrl {
public:
    virtual ~CMainFrameCtrl() = default;

    // Adds shell items (NULL: the focused source view's selection) to the compilation; the
    // result of the pane that added them, 0 when nothing was added.
    int AddItemsToTarget(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder);
    // Deletes the selected items of the focused target view; TRUE when a delete ran.
    BOOL DeleteTargetSelection();
    // The panes' and the tool bar's requests to the preview player (PLAYER_*).
    int PlayerCommand(int nOperation, LPCWSTR pszPathOrFlag, int nRow, int nPane);
    // Enters a window in the window-role table (PANE_*); FALSE when it was not taken.
    BOOL SetPane(UINT nRole, CWnd* pWnd);
    // Chooses the guide pictures (-1: from the media in the drives); 0.
    int UpdateHeaderState(int nState);
};

// The controller of the application's main window; NULL while there is none.
inline CMainFrameCtrl* GetMainFrameCtrl() { return dynamic_cast<CMainFrameCtrl*>(AfxGetMainWnd()); }
