// The tree of the data disc's folders.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include "afxole.h"
#include "orvantix.h"
#include <shlobj.h>

#include <vector>

#include "frame/main_frame_ctrl.h"

struct tagVIEWUPDATEPARAM;

// Hovering a folder this long during a drag expands it.
#define IDT_DRAG_HOVER 1000

// The lParam of every item: allocated, zero-filled, from the shell allocator.
struct tagTARGETTREEITEM {
    WIN32_FIND_DATAW findData;  // zero for the root and for a folder made by New Folder
    HDATADISKFILE hNode;        // NULL for the root: the top level of the disc
};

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

    int GetMode() const { return m_nMode; }
    HTREEITEM GetRootFolderItem() const { return m_hRootItem; }
    HTREEITEM GetCurrentItem() const { return m_hCurrentItem; }
    // The item's node; NULL for the root item and for an item without data.
    HDATADISKFILE GetItemNode(HTREEITEM hItem) const;
    // The child of hParent (NULL: the root item) whose node is hNode; NULL when none is shown.
    HTREEITEM FindChildItem(HTREEITEM hParent, HDATADISKFILE hNode);
    int GetClosedFolderImage() const { return m_nClosedImage; }
    int GetOpenFolderImage() const { return m_nOpenImage; }

    // Drag and drop.
    DROPEFFECT OnDragEnter(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) override;
    DROPEFFECT OnDragOver(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) override;
    void OnDragLeave() override;
    BOOL OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point) override;
    BOOL IsHoverExpired() const { return m_bHoverExpired; }
    HTREEITEM GetLastHoverItem() const { return m_hLastHoverItem; }
    DROPEFFECT GetLastDropEffect() const { return m_dwLastEffect; }

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    void OnInitialUpdate() override;

    BOOL BuildRoot();
    BOOL InsertRootItem();
    void LoadFolderIcons();
    HTREEITEM InsertFolderItem(HDATADISKFILE hNode, HTREEITEM hParent);
    HTREEITEM InsertNewFolderItem(HDATADISKFILE hNode, HTREEITEM hParent);
    HTREEITEM InsertFolder(HDATADISKFILE hNode, HTREEITEM hParent, BOOL bNew);
    // pKept: the find data the item keeps (NULL: none); an imported folder is drawn greyed.
    HTREEITEM AddFolderItem(HTREEITEM hParent, HDATADISKFILE hNode, const WIN32_FIND_DATAW& fd,
                            const WIN32_FIND_DATAW* pKept, int nChildren);
    void SetButton(HTREEITEM hItem, BOOL bShown);
    void InsertChildren(HTREEITEM hItem);
    BOOL Rebuild(HDATADISKFILE hTarget);
    void NewFolder();
    void DeleteItemAndNode(HTREEITEM hItem);
    // Deletes the item with its subtree, releasing every item data.
    void RemoveItem(HTREEITEM hItem);
    void RemoveAllItems();
    void FreeItemData(HTREEITEM hItem);
    tagTARGETTREEITEM* ItemData(HTREEITEM hItem) const;
    BOOL GetCurrentFolderPath(CString& strPath);
    void SendListFolder(HDATADISKFILE hNode);
    void ShowLabel(const CString& strLabel);
    CString ReadLabel();
    void EndFolderEdit(HTREEITEM hItem, const CString& strText);
    void EndRootEdit(const CString& strText);
    void ShowContextMenu(HTREEITEM hItem, UINT nFlags, CPoint ptScreen);

    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    afx_msg void OnPaint();
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSelChanging(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBeginLabelEdit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnEndLabelEdit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnRightClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnNothing(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnNewFolder();
    afx_msg void OnDeleteFolder();
    afx_msg void OnRenameFolder();
    afx_msg void OnExpandFolder();
    afx_msg void OnCollapseFolder();
    afx_msg void OnShowTree();
    afx_msg void OnRefresh();
    afx_msg void OnBeginDrag(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDropFiles(HDROP hDropInfo);
    DECLARE_MESSAGE_MAP()

    // One source item of an add: its path, or why it has none.
    struct AddEntry {
        enum Kind { PATH, INVALID, NO_PATH } kind = PATH;
        CString strPath;
        bool bAttrsRead = false;  // dwAttrs already read for this add
        DWORD dwAttrs = INVALID_FILE_ATTRIBUTES;
    };
    // The shared end of every data-mode add; the entries in the user's order.
    int AddEntriesToDataDisc(const std::vector<AddEntry>& entries, HDATADISKFILE hFolder);
    // Shell items to entries, binding each distinct parent folder once.
    void ItemsToEntries(CList<ITEMIDLIST*>* pItems, std::vector<AddEntry>& entries);
    // Dropped files land on hItem (NULL: no target node) through the main frame's add.
    void AddDroppedPaths(HTREEITEM hItem, const CStringArray& paths);
    BOOL MoveDraggedEntries(HTREEITEM hTarget);
    void CopyDraggedEntries();
    BOOL IsSourcePaneDrag(COleDataObject* pDataObject) const;

    BOOL m_bRegistered = FALSE;
    int m_nMode = 0;
    CImageList m_imageList;
    BOOL m_bImageListAttached = FALSE;
    BOOL m_bRootBitmapAdded = FALSE;
    HTREEITEM m_hRootItem = nullptr;
    HTREEITEM m_hCurrentItem = nullptr;
    HTREEITEM m_hRightClickItem = nullptr;
    int m_nClosedImage = -1;
    int m_nOpenImage = -1;
    IMalloc* m_pMalloc = nullptr;
    COleDropTarget m_dropTarget;
    CString m_strEditOld;
    BOOL m_bEditing = FALSE;
    tagVIEWUPDATEPARAM m_request;
    // 1 after an expansion, 0 after a collapse; a rebuild collapses the reselected folder again.
    int m_nLastExpand = 0;

    // Drag and drop.
    BOOL m_bInternalDrag = FALSE;
    DROPEFFECT m_dwLastEffect = DROPEFFECT_NONE;
    BOOL m_bHoverExpired = FALSE;
    HTREEITEM m_hLastHoverItem = nullptr;
    UINT_PTR m_nHoverTimer = 0;
    // A drop's paths, kept beside the item list it hands the main frame, so the add need not
    // turn them into item IDs and back.
    CList<ITEMIDLIST*>* m_pDropItems = nullptr;
    const CStringArray* m_pDropPaths = nullptr;
    BOOL m_bAdding = FALSE;
};
