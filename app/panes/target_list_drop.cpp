// The target list as a drag source and drop target: audio rows reordered, data entries moved to
// another folder, and files or CD tracks dropped from the source pane or the shell.
#include "panes/target_list_view.h"

#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shellapi.h>

#include <vector>

using headerbar::LoadText;

namespace {

// The last Win32 error is read when this runs, so call it before another API call can replace it.
// Callers also use it for a null pointer, where the code may stem from an earlier, unrelated call.
void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

tagTARGETLISTITEM* RowItem(CListCtrl& list, int nRow)
{
    return reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(nRow));
}

}  // namespace

// ---------------------------------------------------------------- starting a drag

void CTargetListView::OnLvnBeginDrag(NMHDR*, LRESULT* pResult)
{
    *pResult = 0;
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    if (m_nMode == MODE_AUDIO_CD) {
        m_bInternalDrag = TRUE;
        // The rows do not travel: the drop reads the selection of this list.
        COleDataSource source;
        source.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
        return;
    }
    if (m_nMode != MODE_DATA_DISC) return;
    m_bInternalDrag = TRUE;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl || !AfxGetMainWnd()) return;
    if (!CollectDraggedRows(pCtrl, pDoc)) {
        // Nothing was dragged, so nothing is to be dropped either.
        m_bInternalDrag = FALSE;
        return;
    }
    COleDataSource source;
    // DoDragDrop returns only once the drag is dropped or cancelled, so the parameter list stays
    // filled while DragEffect and MoveDraggedEntries read it, and is emptied straight afterwards.
    source.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
    pCtrl->ClearDragDropList();
}

// Appends one parameter per selected row, all or none: one row without a record, or one boot image
// entry, refuses the whole drag. The result is TRUE only if at least one row was added.
BOOL CTargetListView::CollectDraggedRows(CMainFrameCtrl* pCtrl, CKelvasDoc* pDoc)
{
    CListCtrl& list = GetListCtrl();
    CList<tagDRAGDROPPARAM>& params = pCtrl->GetDragDropList();
    const INT_PTR nBefore = params.GetCount();
    // Takes back just what this call appended: with 2 entries before and 3 added, it removes 3
    // from the tail and leaves the first 2.
    auto refuse = [&] {
        while (params.GetCount() > nBefore) params.RemoveTail();
        return FALSE;
    };
    const BOOL bBootImage = pDoc->IsBootImage(0);
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
        tagTARGETLISTITEM* pItem = RowItem(list, i);
        if (!pItem) return refuse();
        if (bBootImage) {
            WIN32_FIND_DATAW fd = {};
            if (!pDoc->GetDataFindData(pItem->hNode, &fd)) return refuse();
            if (fd.dwFileAttributes & ORV_ATTR_BOOT_IMAGE) {
                OrvMessageBox(AfxGetMainWnd()->GetSafeHwnd(), LoadText(IDS_MSG_15270), LoadText(AFX_IDS_APP_TITLE),
                              MB_ICONINFORMATION, IDS_MSG_15270);
                return refuse();
            }
        }
        tagDRAGDROPPARAM param = {};
        param.hParent = pDoc->GetDataParent(pItem->hNode);
        param.hNode = pItem->hNode;
        param.pidl = GetRowItemId(pItem);
        pCtrl->AddDragDropParam(param);
    }
    return params.GetCount() > nBefore;
}

// ---------------------------------------------------------------- drop effects

BOOL CTargetListView::IsSourcePaneDrag(COleDataObject* pDataObject) const
{
    // Drags that start in the target pane carry an empty data source; the source pane and the
    // shell offer a CF_HDROP block (with empty entries for CD tracks).
    return pDataObject && pDataObject->IsDataAvailable(CF_HDROP);
}

int CTargetListView::RowAt(CPoint point)
{
    LVHITTESTINFO hit = {};
    hit.pt = point;
    return static_cast<int>(GetListCtrl().SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

// The record is handed out through ppItem even when the row is no folder, and is null for a
// negative row. A non-null record therefore proves nothing; callers go by the return value.
BOOL CTargetListView::IsFolderRow(int nRow, tagTARGETLISTITEM** ppItem)
{
    tagTARGETLISTITEM* pItem = nRow >= 0 ? RowItem(GetListCtrl(), nRow) : nullptr;
    if (ppItem) *ppItem = pItem;
    return pItem && (pItem->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

DROPEFFECT CTargetListView::OnDragOver(COleDataObject* pDataObject, DWORD, CPoint point)
{
    const int nRow = RowAt(point);
    m_dwLastEffect = DragEffect(pDataObject, nRow);
    m_nLastDragRow = nRow;
    return m_dwLastEffect;
}

// In audio mode the selection must stay as it is, because ReorderSelectedRows reads it at the
// drop. In data mode the dragged entries already sit in the parameter list, so the selection is
// free to mark the folder under the pointer.
DROPEFFECT CTargetListView::DragEffect(COleDataObject* pDataObject, int nRow)
{
    CListCtrl& list = GetListCtrl();
    const BOOL bSource = IsSourcePaneDrag(pDataObject);
    if (m_nMode == MODE_AUDIO_CD) {
        // Files and CD tracks go in at the row under the pointer or at the end.
        if (bSource) return DROPEFFECT_COPY;
        if (nRow < 0) return DROPEFFECT_NONE;
        if (m_bInternalDrag) {
            int nFirst = list.GetNextItem(-1, LVNI_SELECTED), nLast = nFirst;
            for (int i = nFirst; i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) nLast = i;
            // A drop strictly between the first and the last selected row is refused: with rows 2
            // and 5 selected, rows 3 and 4 take no drop, while 2 and 5 themselves still do.
            if (nFirst >= 0 && nRow > nFirst && nRow < nLast) return DROPEFFECT_NONE;
        }
        return DROPEFFECT_MOVE;
    }
    if (m_nMode != MODE_DATA_DISC) return DROPEFFECT_NONE;
    list.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    tagTARGETLISTITEM* pItem = nullptr;
    const BOOL bFolder = IsFolderRow(nRow, &pItem);
    if (bSource) {
        // Over a folder row the files go into it, elsewhere into the shown folder.
        if (bFolder) list.SetItemState(nRow, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        return DROPEFFECT_COPY;
    }
    // Rows dragged from this list already stand in the shown folder, so its empty area refuses
    // them. Entries dragged from elsewhere in the target pane may move there.
    if (nRow < 0) return m_bInternalDrag ? DROPEFFECT_NONE : DROPEFFECT_MOVE;
    if (!bFolder) return DROPEFFECT_NONE;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) {
        CList<tagDRAGDROPPARAM>& params = pCtrl->GetDragDropList();
        for (POSITION pos = params.GetHeadPosition(); pos;)
            if (params.GetNext(pos).hNode == pItem->hNode) return DROPEFFECT_NONE;
    }
    list.SetItemState(nRow, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return DROPEFFECT_MOVE;
}

void CTargetListView::OnDragLeave() {}

// ---------------------------------------------------------------- OLE drops

BOOL CTargetListView::OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point)
{
    if (m_nMode != MODE_AUDIO_CD && m_nMode != MODE_DATA_DISC) return FALSE;
    if (IsSourcePaneDrag(pDataObject)) {
        HGLOBAL hDrop = pDataObject->GetGlobalData(CF_HDROP);
        CStringArray paths;
        const BOOL bRead = hDrop && OrvReadDropFiles(hDrop, paths);
        // GetGlobalData hands the handle to the caller, so it is freed here whether or not the
        // paths could be read.
        if (hDrop) ::GlobalFree(hDrop);
        if (!bRead) return FALSE;
        DropPaths(paths, TRUE, point);
        m_bInternalDrag = FALSE;
        return TRUE;
    }
    if (m_nMode == MODE_AUDIO_CD) {
        const int nRow = RowAt(point);
        if (!m_bInternalDrag || nRow < 0) return FALSE;
        m_bInternalDrag = FALSE;
        return ReorderSelectedRows(nRow);
    }
    if (!(dropEffect & DROPEFFECT_MOVE)) return FALSE;
    return MoveDraggedEntries(RowAt(point));
}

// Gives each row its new position in nOrder and lets the control sort by it. The rows are not
// removed and inserted again, because a removal would run OnDeleteItem, which frees the record and
// deletes the track's temp file.
BOOL CTargetListView::ReorderSelectedRows(int nDrop)
{
    CListCtrl& list = GetListCtrl();
    const int nCount = list.GetItemCount();
    std::vector<int> selected;
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) selected.push_back(i);
    if (selected.empty()) return FALSE;
    const int k = static_cast<int>(selected.size());
    const int nFirst = selected.front(), nLast = selected.back();
    std::vector<tagTARGETLISTITEM*> items(nCount);
    for (int i = 0; i < nCount; ++i) {
        items[i] = RowItem(list, i);
        if (!items[i]) {
            Report(__LINE__);
            return FALSE;
        }
    }
    // The selected rows go together before the drop row (after it when it lies below them); the
    // others close up around them.
    int nAbove = 0;  // selected rows above row i
    int r = 0;       // rank of row i among the selected
    // Take six rows with 1 and 3 selected, dropped on 4. The selected ones get 3 and 4, rows 2 and
    // 4 close up to 1 and 2, and rows 0 and 5 stay, so the list then reads 0, 2, 4, 1, 3, 5.
    for (int i = 0; i < nCount; ++i) {
        const bool bSelected = r < k && selected[r] == i;
        int nOrder;
        // The two ends are tested first, so that a drop on the first or last row gathers the
        // selection there even if that row is itself selected. With five rows, 1 and 4 selected
        // and the drop on 4, the selected ones get 5 - 2 + 0 = 3 and 4, while rows 2 and 3 move up
        // to 1 and 2.
        if (nDrop == 0)
            nOrder = bSelected ? r : i + k - nAbove;
        else if (nDrop == nCount - 1)
            nOrder = bSelected ? nCount - k + r : i - nAbove;
        else if (nDrop <= nFirst)
            nOrder = bSelected ? nDrop + r : (i < nDrop ? i : i + k - nAbove);
        else if (nDrop <= nLast)
            nOrder = i;  // onto the selection itself
        else
            nOrder = bSelected ? nDrop - (k - 1) + r : (i > nDrop ? i : i - nAbove);
        items[i]->nOrder = nOrder;
        if (bSelected) {
            ++r;
            ++nAbove;
        }
    }
    CString text;
    // The labels are written while items[i] still matches row i, which the sort below undoes.
    // nOrder counts from 0, the label from 1.
    for (int i = 0; i < nCount; ++i) {
        text.Format(LoadText(IDS_CD_TRACK_FORMAT), items[i]->nOrder + 1);
        list.SetItemText(i, 0, text);
    }
    list.SortItems(&CTargetListView::CompareTrackOrder, 0);
    UpdatePlayerCommandState();
    return TRUE;
}

BOOL CTargetListView::MoveDraggedEntries(int nRow)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pCtrl || !pDoc) return FALSE;
    HDATADISKFILE hTarget = m_hShownFolder;
    if (nRow >= 0) {
        tagTARGETLISTITEM* pItem = nullptr;
        if (!IsFolderRow(nRow, &pItem)) return FALSE;
        hTarget = pItem->hNode;
    }
    // A copy: the document's refusals pump messages, and the drag's end empties the list.
    CList<tagDRAGDROPPARAM> entries;
    for (POSITION pos = pCtrl->GetDragDropList().GetHeadPosition(); pos;)
        entries.AddTail(pCtrl->GetDragDropList().GetNext(pos));
    if (entries.IsEmpty()) return FALSE;
    bool bFirst = true;
    for (POSITION pos = entries.GetHeadPosition(); pos; bFirst = false) {
        // If the first entry is refused, nothing has moved and the drop fails. A later refusal
        // stops the loop but keeps the earlier moves, and the tree is still told about them.
        if (!pDoc->MoveDataItem(entries.GetNext(pos).hNode, hTarget)) {
            if (bFirst) return FALSE;
            break;
        }
    }
    SendTreeUpdate(m_hShownFolder, nullptr, 1);
    return TRUE;
}

// ---------------------------------------------------------------- dropped files

void CTargetListView::OnDropFiles(HDROP hDropInfo)
{
    CStringArray paths;
    OrvReadDropFiles(reinterpret_cast<HGLOBAL>(hDropInfo), paths);
    POINT pt = {};
    // The result is FALSE for a drop outside the client area. DropPaths then works without a row,
    // and audio tracks go in at the end.
    const BOOL bPoint = ::DragQueryPoint(hDropInfo, &pt);
    // The block came with the message: nobody else frees it.
    ::DragFinish(hDropInfo);
    DropPaths(paths, bPoint, CPoint(pt));
    m_bInternalDrag = FALSE;
    Default();
}

void CTargetListView::DropPaths(const CStringArray& paths, BOOL bPoint, CPoint point)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!AfxGetMainWnd() || !pCtrl) {
        Report(__LINE__);
        return;
    }
    if (m_nMode != MODE_AUDIO_CD && m_nMode != MODE_DATA_DISC) return;
    CList<ITEMIDLIST*> items(10);
    // Empty paths, and paths that yield no item id list, are skipped. If nothing is left, audio
    // mode goes on to the drag-parameter list below.
    for (INT_PTR i = 0; i < paths.GetSize(); ++i)
        if (!paths[i].IsEmpty())
            if (ITEMIDLIST* pidl = PathToItemIdList(paths[i])) items.AddTail(pidl);
    const int nRow = bPoint ? RowAt(point) : -1;
    if (!items.IsEmpty()) {
        if (m_nMode == MODE_AUDIO_CD) {
            std::vector<tagDRAGDROPPARAM> tracks;
            for (POSITION pos = items.GetHeadPosition(); pos;) {
                tagDRAGDROPPARAM param = {};
                param.pidl = items.GetNext(pos);
                param.nTrack = -1;
                tracks.push_back(param);
            }
            NewRatePrompt();
            InsertTracks(pCtrl, tracks, nRow);
        } else {
            tagTARGETLISTITEM* pItem = nullptr;
            HDATADISKFILE hTarget = IsFolderRow(nRow, &pItem) ? pItem->hNode : nullptr;
            pCtrl->AddItemsToTarget(&items, hTarget);
        }
        // The id lists were made here and are freed here, so AddAudioTrack and AddItemsToTarget
        // must not hold on to these pointers.
        for (POSITION pos = items.GetHeadPosition(); pos;) ::CoTaskMemFree(items.GetNext(pos));
        return;
    }
    if (m_nMode != MODE_AUDIO_CD) return;
    // CD tracks from the source pane travel in the drag-parameter list.
    std::vector<tagDRAGDROPPARAM> tracks;
    for (POSITION pos = pCtrl->GetDragDropList().GetHeadPosition(); pos;) tracks.push_back(pCtrl->GetDragDropList().GetNext(pos));
    if (tracks.empty()) return;
    InsertTracks(pCtrl, tracks, nRow);
    pCtrl->ClearDragDropList();
}

// The first track that fails ends the loop, but the job and busy states are still reset and the
// size is still updated. Dropping A, B, C on row 2 inserts C, B, A there, each pushing the former
// down, so they end at 2, 3 and 4.
void CTargetListView::InsertTracks(CMainFrameCtrl* pCtrl, const std::vector<tagDRAGDROPPARAM>& tracks, int nRow)
{
    pCtrl->SetBusy(TRUE);
    pCtrl->SetJobRunning(TRUE);
    if (nRow >= 0) {
        // Each goes in before the row, the last first, so that they stand in drop order.
        for (size_t i = tracks.size(); i-- > 0;)
            if (!AddAudioTrack(tracks[i].pidl, nRow, tracks[i].nTrack)) break;
    } else {
        for (const tagDRAGDROPPARAM& t : tracks)
            if (!AddAudioTrack(t.pidl, -1, t.nTrack)) break;
    }
    pCtrl->SetJobRunning(FALSE);
    pCtrl->SetBusy(FALSE);
    pCtrl->UpdateCompilationSize(m_ullAudioTotal);
}

void CTargetListView::OnKillFocus(CWnd* pNewWnd)
{
    CListView::OnKillFocus(pNewWnd);
    // Once the focus has left, a drag no longer counts as this list's own, and OnDrop refuses an
    // audio reorder.
    m_bInternalDrag = FALSE;
}
