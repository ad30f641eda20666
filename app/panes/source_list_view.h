// The source pane's list of files, folders or CD tracks.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include <shlobj.h>

struct tagVIEWUPDATEPARAM;
class CKelvasDoc;

// The record behind one row; one zero-filled block of the shell allocator, owned by its row.
struct tagSOURCELISTITEM {
    int nIndex;                 // the row index the item was inserted at
    IShellFolder* pParent;      // the folder the item was enumerated from (a reference), or NULL
    ITEMIDLIST* pidl;           // absolute; for a CD track the drive's root
    ULONG ulAttributes;         // as the parent folder reports them, 0 without parent
    SHFILEINFOW sfiSmall;       // small icon index -1 until fetched
    SHFILEINFOW sfiLarge;       // large icon index -1 until fetched
    WIN32_FIND_DATAW findData;  // zero when the item has no path
    int nCdTrack;               // 0-based audio-CD track, -1 for every other row
    // The file-system path, taken once: the shell's path of an absolute item ID costs a
    // walk of the whole folder on every call.
    WCHAR szPath[MAX_PATH];
};

class CSourceListView : public CListView {
    DECLARE_DYNCREATE(CSourceListView)
public:
    CSourceListView();
    ~CSourceListView() override;

    void SetMode(int nMode);

    int NavigateTo(tagVIEWUPDATEPARAM* pParam);
    int SetColumns(int nAudioCd);
    int SetViewStyle(int nStyle);
    int AddItem(ITEMIDLIST* pidl, IShellFolder* pParent);
    int EnumerateFolder(IShellFolder* pFolder, ITEMIDLIST* pidlParent);
    int ShowFolder(ITEMIDLIST* pidl);
    int ShowDesktop();
    // The selected items, a new list of copies the caller frees (FreeCollection); in Audio CD
    // mode the CD tracks go to the drag list instead and leave a NULL entry.
    CList<ITEMIDLIST*>* CollectSelection();
    static void FreeCollection(CList<ITEMIDLIST*>* pItems);
    int PlayAdjacentTrack(int nDirection, LPCWSTR pszArg, int nRow);
    int SelectItemByPidl(ITEMIDLIST* pidl);
    void ShowCdTracks(int nDrive);
    void SelectSourceDriveRow();

    // The sort state handed to the compare callbacks.
    struct SortState {
        int nColumn = 0;
        int bDescending = 0;
        IShellFolder* pDesktop = nullptr;
        CSourceListView* pView = nullptr;
    };
    static int CALLBACK CompareFileItems(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    static int CALLBACK CompareCdTracks(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    // The CF_HDROP block of the collection's paths; NULL when there is nothing to drag.
    HGLOBAL BuildDropData(CList<ITEMIDLIST*>* pItems);

    int GetMode() const { return m_nMode; }
    int GetSortColumn() const { return m_sort.nColumn; }
    const ITEMIDLIST* GetCurrentFolder() const { return m_pidlCurrent; }

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnInitialUpdate() override;

    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBeginDrag(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnCopy();
    afx_msg void OnSelectAll();
    afx_msg void OnRefresh();
    afx_msg void OnArrangeByName();
    afx_msg void OnArrangeBySize();
    afx_msg void OnArrangeByType();
    afx_msg void OnArrangeByModified();
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg LRESULT OnCdInfoChanged(WPARAM wParam, LPARAM lParam);
    // The user's actions on rows (source_list_actions.cpp).
    afx_msg void OnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnAddItems();
    afx_msg void OnOpenFolder();
    afx_msg void OnViewCommand(UINT nID);
    afx_msg void OnDiscCommand(UINT nID);
    afx_msg void OnEjectDisc();
    afx_msg void OnSetSourceDrive();
    DECLARE_MESSAGE_MAP()

private:
    void BuildColumns(BOOL bAudioCd);
    void SortRows(int nColumn, BOOL bCdTracks);
    void SortAfterFill();
    void ArrangeBy(int nColumn);
    void RequestRefresh();
    void DragCollection();
    void UpdatePlayerCommandState();
    void FetchInfo(tagSOURCELISTITEM* pItem);
    CString CellText(tagSOURCELISTITEM* pItem, int nColumn, int nRow);
    // Row actions (source_list_actions.cpp).
    int HitRow(const NMHDR* pNMHDR);
    int DriveOfRow(int nRow);
    int SelectedDrive(int nLine, int* pRow, CKelvasDoc** ppDoc);
    void MarkSourceRow(int nRow);
    BOOL IsFolderRow(tagSOURCELISTITEM* pItem);

    CImageList m_imlLarge;
    CImageList m_imlSmall;
    tagVIEWUPDATEPARAM* m_pUpdate = nullptr;
    int m_nColumnRequest = 1;
    IMalloc* m_pMalloc = nullptr;
    int m_nMode = 0;
    int m_nViewStyle = 0;
    ITEMIDLIST* m_pidlCurrent = nullptr;
    SortState m_sort;
    DWORD m_dwBrowsingStyle = 0;
    int m_nContextRow = -1;
    int m_bAudioCdColumns = 0;
    // The path of the folder being enumerated, so that each row's path is the folder's and its name.
    WCHAR m_szEnumFolder[MAX_PATH] = {};
    // The folder being enumerated, and whether Control Panel, Recycle Bin or Internet may be one of
    // its items: the desktop's compare with them costs a walk of the folder for every item.
    IShellFolder* m_pEnumFolder = nullptr;
    BOOL m_bEnumMayHoldSpecial = TRUE;
    BOOL m_bRegistered = FALSE;
};
