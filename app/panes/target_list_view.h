// The target pane's list: the audio tracks, the data-disc folder, the drives or the image file.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include "afxole.h"
#include "orvantix.h"
#include <shlobj.h>

#include <map>
#include <memory>
#include <vector>

struct tagVIEWUPDATEPARAM;
struct tagDRAGDROPPARAM;
struct tagDRIVEPARAM;

// The record behind every row, allocated with the shell allocator and owned by the row.
struct tagTARGETLISTITEM {
    int nOrder;                  // audio: the track's position from 0
    WIN32_FIND_DATAW findData;   // data: the node's find data
    HDATADISKFILE hNode;         // data: the engine's node
    ITEMIDLIST* pidl;            // the row's own item ID; audio: the file that is written
    SHFILEINFOW smallInfo;
    SHFILEINFOW largeInfo;
    DWORD dwLength;              // audio: CD frames
    BOOL bTempWav;               // audio: pidl is a WAV the program made
};

// How the data rows are sorted: column 0 name, 1 size, 2 type, 3 date modified.
struct tagTARGETSORTSTATE {
    int nColumn;
    BOOL bDescending;
};

class CMainFrameCtrl;
class CKelvasDoc;

class CTargetListView : public CListView {
    DECLARE_DYNCREATE(CTargetListView)
public:
    CTargetListView();
    ~CTargetListView() override;

    void SetMode(int nMode);

    void ConvertCdTextWidth(int nMode);
    int ConvertTracksToWav();
    int MoveSelectedTracks(int nWhere);
    void ShowImagePath();
    int BrowseImageFile(int nFlag);
    void OnDelete();
    int AddDraggedTracks(CList<tagDRAGDROPPARAM>* pList);
    int AddSourceItems(CList<ITEMIDLIST*>* pItems);
    void ShowDataFolder(tagVIEWUPDATEPARAM* pParam);
    void SetViewStyle(int nStyle);
    int PlayAdjacentTrack(int nDirection, LPCWSTR pszArg, int nRow);
    // Enables button 1201 beside the image path and redraws it at once.
    void EnableImageButton(BOOL bEnable);
    // Drive rows of the copy modes.
    void ShowDriveList();
    void SelectTargetDriveRow();

    // Data rows.
    int AddDataRow(ITEMIDLIST* pidl, HDATADISKFILE hNode, const WIN32_FIND_DATAW& findData);
    static BOOL IsCommonExtension(LPCWSTR pszPath);
    // The system icon index of the name's extension; 0 when the shell gives none.
    static int GetExtensionIcon(LPCWSTR pszName, BOOL bSmall);
    static int CALLBACK CompareDataRows(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    // The row's item ID, made from its source on first need; NULL when it has none.
    ITEMIDLIST* GetRowItemId(tagTARGETLISTITEM* pItem);
    int GetMode() const { return m_nMode; }
    int GetViewStyle() const { return m_nViewStyle; }
    const tagTARGETSORTSTATE& GetSortState() const { return m_sort; }
    HDATADISKFILE GetShownFolder() const { return m_hShownFolder; }
    // Extensions whose icon was looked up for rows without an item ID.
    int GetExtensionIconLookups() const { return (int)m_largeIconCache.GetCount(); }

    // Audio rows.
    int AddAudioTrack(ITEMIDLIST* pidl, int nInsert, int nTrack);
    void RenumberTracks();
    static int CALLBACK CompareTrackOrder(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    void BeginCellEdit(int nRow, int nColumn);
    CWnd* GetCellEditor() const { return m_pCellEditor; }
    ULONGLONG GetAudioTotal() const { return m_ullAudioTotal; }

    // Drag and drop: audio rows reordered, data entries moved, files and CD tracks dropped.
    DROPEFFECT OnDragOver(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) override;
    void OnDragLeave() override;
    BOOL OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point) override;
    BOOL IsInternalDrag() const { return m_bInternalDrag; }
    // What the last drag-over found: the row under the pointer (-1 none) and the effect shown.
    int GetLastDragRow() const { return m_nLastDragRow; }
    DROPEFFECT GetLastDropEffect() const { return m_dwLastEffect; }

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnInitialUpdate() override;
    BOOL m_bRegistered = FALSE;

    void DeleteSelectedRows();
    void SetColumnsAndStyle(int nMode);
    void SortDataRows();
    void SetSortColumn(int nColumn);
    void SendTreeUpdate(HDATADISKFILE hNode, ITEMIDLIST* pidl, int nAction);
    void OpenFolderRow(int nRow);
    void EditFirstSelected();
    void ReleaseSources();
    void LookUpShellInfo(tagTARGETLISTITEM* pItem);
    CString TypeNameOf(tagTARGETLISTITEM* pItem);

    afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBeginLabelEdit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnEndLabelEdit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnViewCommand(UINT nID);
    afx_msg void OnShowTree();
    afx_msg void OnNewFolder();
    afx_msg void OnRename();
    afx_msg void OnOpenFolder();
    afx_msg void OnRefresh();
    afx_msg void OnSortCommand(UINT nID);
    afx_msg void OnSelectAll();
    afx_msg void OnNothing();
    afx_msg void OnBrowse();
    afx_msg void OnRenameTitle();
    afx_msg void OnRenameArtist();
    afx_msg void OnPlayPause();
    afx_msg void OnProperty();
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLvnBeginDrag(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDropFiles(HDROP hDropInfo);
    afx_msg void OnKillFocus(CWnd* pNewWnd);
    DECLARE_MESSAGE_MAP()

    // Drag and drop.
    BOOL CollectDraggedRows(CMainFrameCtrl* pCtrl, CKelvasDoc* pDoc);
    BOOL IsSourcePaneDrag(COleDataObject* pDataObject) const;
    int RowAt(CPoint point);
    BOOL IsFolderRow(int nRow, tagTARGETLISTITEM** ppItem);
    BOOL ReorderSelectedRows(int nDrop);
    BOOL MoveDraggedEntries(int nRow);
    void DropPaths(const CStringArray& paths, BOOL bPoint, CPoint point);
    void InsertTracks(CMainFrameCtrl* pCtrl, const std::vector<tagDRAGDROPPARAM>& tracks, int nRow);
    DROPEFFECT DragEffect(COleDataObject* pDataObject, int nRow);
    int m_nLastDragRow = -1;
    DROPEFFECT m_dwLastEffect = DROPEFFECT_NONE;

    // Drive rows: each row acts on the drive record whose root item ID it holds.
    BOOL GetRowDrive(int nRow, tagDRIVEPARAM* pRecord);
    void OnDriveRowClick(int nRow);
    void ChangeTargetDrive(int nRow, int nDrive);
    int FirstSelectedDriveRow();
    afx_msg void OnDiscCommand(UINT nID);
    afx_msg void OnSetTargetDrive();
    // Audio mode.
    void OnAudioClick(NMITEMACTIVATE* pActivate);
    void OnAudioDblClick(int nRow);
    void RenameCell(int nColumn);
    CString AudioRowPath(int nRow);
    void NewRatePrompt();
    void UpdatePlayerCommandState();
    BOOL HideCellEditor(CString& text);
    BOOL AskDoubleByteCdText(CMainFrameCtrl* pCtrl);
    CDialog* m_pRatePrompt = nullptr;  // the low-quality prompt of the current batch
    CFont m_fontCellEdit;

    // A source folder bound once per shown folder: its item ID and shell folder.
    struct SourceFolder {
        ITEMIDLIST* pidl = nullptr;
        IShellFolder* pFolder = nullptr;
    };
    // Where a row's item ID comes from until it is made.
    struct PendingSource {
        CString strFolder;
        CString strName;
    };
    SourceFolder* BindSourceFolder(const CString& strFolder);
    int InsertDataRow(ITEMIDLIST* pidl, const PendingSource* pSource, HDATADISKFILE hNode, const WIN32_FIND_DATAW& findData);
    BOOL HasItemId(const tagTARGETLISTITEM* pItem) const { return pItem->pidl || m_pending.count(pItem); }

    BOOL m_bInitialPending = TRUE;
    CImageList* m_pLargeImages = nullptr;
    CImageList* m_pSmallImages = nullptr;
    int m_nMode = 15000;
    int m_nEditRow = -1;
    int m_nEditColumn = -1;
    int m_nSmallFolderIcon = 0;
    int m_nLargeFolderIcon = 0;
    ULONGLONG m_ullAudioTotal = 0;
    tagTARGETSORTSTATE m_sort = {0, FALSE};
    int m_nLastClickedRow = -1;
    CWnd* m_pCellEditor = nullptr;
    HDATADISKFILE m_hShownFolder = nullptr;
    IMalloc* m_pMalloc = nullptr;
    BOOL m_bInternalDrag = FALSE;
    COleDropTarget m_dropTarget;
    CString m_strOldLabel;
    int m_nContextRow = -1;
    int m_nViewStyle = 1;
    CEdit m_wndImagePath;
    CButton m_wndBrowse;
    CFont m_fontPathRow;
    BOOL m_bJoinedDocument = FALSE;
    CMapStringToPtr m_largeIconCache;
    CMapStringToPtr m_smallIconCache;
    std::map<CString, SourceFolder> m_sourceFolders;
    std::map<const tagTARGETLISTITEM*, PendingSource> m_pending;
    std::map<const tagTARGETLISTITEM*, const SourceFolder*> m_rowFolder;
    std::map<CString, CString> m_typeNames;
};
