// The header bar of the source pane: the picture of the mode or of the source disc, the caption,
// the bitmap buttons, and the folder box (browsing modes) or the source drive's line (copy modes).
#pragma once
#include "afxcmn.h"
#include "afxcoll.h"
#include "controls/menu_bitmap_button.h"
#include "shell/drive_param.h"

#include <shlobj.h>

// Shell item ID lists on the shell allocator.
// A zero-filled block; NULL when the allocator cannot be had or the allocation fails.
ITEMIDLIST* AllocItemIdList(UINT cb);
// first without its terminator, then second with it; NULL when either is NULL or on failure.
ITEMIDLIST* ConcatItemIdLists(const ITEMIDLIST* first, const ITEMIDLIST* second);

class CSourceCtrlWnd : public CWnd {
    DECLARE_DYNCREATE(CSourceCtrlWnd)
public:
    CSourceCtrlWnd();
    ~CSourceCtrlWnd() override;

    // Creates the buttons, the folder box, the drive line and the busy animation; 0 after a report.
    BOOL CreateControls();
    // Lays the bar out for a MODE_* value; 0 after a report.
    BOOL SetMode(int nMode);
    // -1 or 0-12; 0 without a window.
    BOOL SetDiscPicture(int nState);
    // Shows the folder as the folder box's only item; a NULL or empty list is ignored.
    BOOL SetCurrentFolder(const ITEMIDLIST* pidl);
    void EnableControls(BOOL bEnable);
    // Inserts a copy of the list at nPos (-1: the end), after removing any item equal to it.
    BOOL InsertFolderItem(const ITEMIDLIST* pidl, int nIndent, int nPos);
    // The tip of a control is the string with its id.
    INT_PTR OnToolHitTest(CPoint point, TOOLINFOW* pTI) const override;

    int GetMode() const { return m_nMode; }
    int GetDiscPicture() const { return m_nPictureState; }

    // The document's drive list, set by the pane frame before every layout; not owned.
    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;

    CMenuBitmapButton m_btnUp;
    CMenuBitmapButton m_btnTree;
    CMenuBitmapButton m_btnView;
    CMenuBitmapButton m_btnEject;
    CMenuBitmapButton m_btnUnused;  // never created as a window
    CAnimateCtrl m_animate;
    CComboBoxEx m_folderBox;
    CWnd m_driveText;

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnPaint();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

    void FreeFolderItems();
    void RebuildFolderTree();
    void OnFolderSelected();
    void ShowViewMenu();
    // Inserts the folders of a shell folder at nPos with nIndent; returns the position after them.
    int InsertSubFolders(IShellFolder* pDesktop, const ITEMIDLIST* pidlParent, int nIndent, int nPos, BOOL bExpandSpecial);
    BOOL SameItem(const ITEMIDLIST* a, const ITEMIDLIST* b);
    void DeleteModePicture();

    BOOL m_bRegistered = FALSE;
    int m_nMode = 0;
    int m_nPictureState = -1;
    HBITMAP m_hModePicture = nullptr;
    CFont m_fontNormal;
    CFont m_fontCaption;
    CImageList m_sysImages;
    IMalloc* m_pMalloc = nullptr;
    ITEMIDLIST* m_pidlCurrent = nullptr;
};
