// The tree of the data disc's folders.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include "orvantix.h"
#include <shlobj.h>

struct tagVIEWUPDATEPARAM;

class CTargetTreeView : public CTreeView {
    DECLARE_DYNCREATE(CTargetTreeView)
public:
    CTargetTreeView();
    ~CTargetTreeView() override;

    void SetMode(int nMode);

    void NavigateTo(tagVIEWUPDATEPARAM* pParam);
    void GoToParentFolder();
    void ApplyUpdate(tagVIEWUPDATEPARAM* pParam);
    // hItem NULL: the selected item.
    void DeleteWithPrompt(HTREEITEM hItem);
    void SyncRootFolders();
    // hFolder NULL or all ones: the selected folder.
    int AddItemsToDataDisc(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
