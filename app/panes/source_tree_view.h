// The source pane's folder tree; it keeps the last source folder of each mode.
#pragma once
#include "afxcview.h"

#include <shlobj.h>

struct tagVIEWUPDATEPARAM;

// TRUE when the item's drive can be opened, or when it has no drive-letter path.
BOOL IsFolderReachable(const ITEMIDLIST* pidl);
// TRUE when the n bytes hold exactly one item ID list: items of at least 3 bytes each, the
// 2-byte terminator ending at n. Reads nothing outside the n bytes.
BOOL IsCompleteItemIdList(const void* pData, UINT n);

class CSourceTreeView : public CTreeView {
    DECLARE_DYNCREATE(CSourceTreeView)
public:
    CSourceTreeView();
    ~CSourceTreeView() override;

    // 1 for the disc modes, 0 otherwise.
    int SetMode(int nMode);

    // 1 when handled; the action field 1 asks for a rebuild and a walk to the folder.
    int NavigateTo(tagVIEWUPDATEPARAM* pParam);
    int GoToParentFolder();
    // 0 when the desktop folder is not available.
    int Rebuild(BOOL bSelect);
    HTREEITEM InsertFolderItem(const ITEMIDLIST* pidl, HTREEITEM hParent, IShellFolder* pParentFolder);
    int InsertChildFolders(IShellFolder* pFolder, const ITEMIDLIST* pidlParent, HTREEITEM hParent);
    int LoadChildFolders(const ITEMIDLIST* pidl, HTREEITEM hItem);
    HTREEITEM FindChildByName(const ITEMIDLIST* pidl);
    BOOL LoadLastFolder(int nMode);

    // The absolute item ID an item holds; NULL without one. Owned by the tree.
    const ITEMIDLIST* GetItemIdList(HTREEITEM hItem) const;
    // The remembered folder of a browsing mode; NULL when there is none.
    const ITEMIDLIST* GetRememberedFolder(int nMode) const;
    // The CF_HDROP block of a dragged folder: its path (empty without one), wide.
    static HGLOBAL MakeDropBlock(const ITEMIDLIST* pidl);

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnInitialUpdate() override;

    afx_msg void OnSelChanged(NMHDR* pNmhdr, LRESULT* pResult);
    afx_msg void OnItemExpanding(NMHDR* pNmhdr, LRESULT* pResult);
    afx_msg void OnBeginDrag(NMHDR* pNmhdr, LRESULT* pResult);
    afx_msg void OnRightClick(NMHDR* pNmhdr, LRESULT* pResult);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnDestroy();
    afx_msg void OnRefresh();
    afx_msg void OnAddFolder();
    afx_msg void OnExpand();
    afx_msg void OnCollapse();
    afx_msg void OnShowTree();
    DECLARE_MESSAGE_MAP()

    ITEMIDLIST** RememberedSlot(int nMode);
    void DeleteItemsDepthFirst(HTREEITEM hItem);
    void DeleteAll();
    BOOL IsBrowsingMode() const;

    BOOL m_bRegistered = FALSE;
    ITEMIDLIST* m_pidlAudio = nullptr;
    ITEMIDLIST* m_pidlData = nullptr;
    ITEMIDLIST* m_pidlImage = nullptr;
    BOOL m_bFirstUpdate = TRUE;
    int m_nMode = 0;
    HTREEITEM m_hCurrent = nullptr;
    HTREEITEM m_hContext = nullptr;
    ITEMIDLIST* m_pidlLastInserted = nullptr;
    IMalloc* m_pMalloc = nullptr;
    tagVIEWUPDATEPARAM* m_pUpdate = nullptr;
    int m_nRefreshOrigin = 0;
    int m_nLastExpand = 0;
    BOOL m_bOleInitialized = FALSE;
};
