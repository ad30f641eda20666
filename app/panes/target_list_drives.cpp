// The target list in the copy modes: the drives to record on, or the image file to make.
#include "panes/target_list_view.h"

#include "afxdlgs.h"
#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/drive_param.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <cstring>

using headerbar::LoadText;

namespace {

void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

bool IsDriveMode(int nMode) { return nMode == MODE_DISC_BACKUP || nMode == MODE_IMAGE_TO_DISC; }

// Bytes of an item ID list with its terminator.
UINT IdListBytes(const ITEMIDLIST* pidl)
{
    // The count starts with the two bytes of the terminator and adds the size of each entry until
    // one of size 0. Entries of 20 and 25 bytes give 2 + 20 + 25 = 47. The pointer must not be
    // null.
    UINT size = sizeof(USHORT);
    for (const BYTE* p = reinterpret_cast<const BYTE*>(pidl); reinterpret_cast<const SHITEMID*>(p)->cb;) {
        const USHORT cb = reinterpret_cast<const SHITEMID*>(p)->cb;
        size += cb;
        p += cb;
    }
    return size;
}

bool SameIdList(const ITEMIDLIST* a, const ITEMIDLIST* b)
{
    // Comparing bytes is enough, because the rows hold exact copies of the drive records' IDs. The
    // sizes are compared first, so memcmp never reads past the shorter list.
    const UINT size = IdListBytes(a);
    return size == IdListBytes(b) && memcmp(a, b, size) == 0;
}

const UINT kRowStates = LVIS_SELECTED | LVIS_FOCUSED;

}  // namespace

// ---------------------------------------------------------------- drive rows

void CTargetListView::ShowDriveList()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    CList<tagDRIVEPARAM>* pDrives = pDoc->GetDriveList();
    // With no drives known the rows already shown are left alone; they are cleared only when there
    // is something to replace them.
    if (pDrives->IsEmpty()) return;
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    const BOOL bHasTarget = pDoc->GetTargetDrive() != 0;
    for (POSITION pos = pDrives->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& record = pDrives->GetNext(pos);
        // A record without a root ends the walk, whereas one with drive number 0 or without shell
        // information is merely skipped.
        if (!record.pRootItem || record.pRootItem->mkid.cb == 0) break;
        if (record.nDriveNumber == 0) continue;
        SHFILEINFOW info{};
        if (!::SHGetFileInfoW((LPCWSTR)record.pRootItem, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME | SHGFI_PIDL))
            continue;
        const UINT bytes = IdListBytes(record.pRootItem);
        tagTARGETLISTITEM* pItem = static_cast<tagTARGETLISTITEM*>(m_pMalloc ? m_pMalloc->Alloc(sizeof *pItem) : ::CoTaskMemAlloc(sizeof *pItem));
        if (!pItem) return;
        memset(pItem, 0, sizeof *pItem);
        // The row gets its own copy of the root. GetRowDrive later compares this copy with the
        // document's records to find the drive.
        pItem->pidl = static_cast<ITEMIDLIST*>(m_pMalloc ? m_pMalloc->Alloc(bytes) : ::CoTaskMemAlloc(bytes));
        if (pItem->pidl) memcpy(pItem->pidl, record.pRootItem, bytes);
        // The row number comes from the list and not from the record's position, because skipped
        // records have no row.
        const int nRow = list.GetItemCount();
        pItem->nOrder = nRow;
        // No icon handle was requested, only the index in the system image list, so there is
        // nothing to destroy.
        pItem->largeInfo = info;
        if (list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, nRow, info.szDisplayName, 0, 0, info.iIcon, (LPARAM)pItem) < 0) {
            if (m_pMalloc) {
                m_pMalloc->Free(pItem->pidl);
                m_pMalloc->Free(pItem);
            } else {
                ::CoTaskMemFree(pItem->pidl);
                ::CoTaskMemFree(pItem);
            }
            continue;
        }
        if (bHasTarget) {
            // The target's row is selected, and the others are shown faded through LVIS_CUT. The
            // mask names both kinds of state, so one call sets the one and clears the other.
            list.SetItemState(nRow, record.nDriveNumber == pDoc->GetTargetDrive() ? kRowStates : LVIS_CUT, kRowStates | LVIS_CUT);
        } else if (nRow == 0) {
            // The first drive is offered; the document refuses one that writes nothing.
            pDoc->SetTargetDrive(record.nDriveNumber);
            // The target is read back, because the document may have refused the drive.
            list.SetItemState(nRow, pDoc->GetTargetDrive() == record.nDriveNumber ? kRowStates : LVIS_CUT, kRowStates | LVIS_CUT);
        }
    }
}

BOOL CTargetListView::GetRowDrive(int nRow, tagDRIVEPARAM* pRecord)
{
    // Returns FALSE for a negative row, a row without an ID and a drive no longer in the
    // document's list. pRecord is written only on success, so callers must not use it otherwise.
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc || nRow < 0) return FALSE;
    const tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(GetListCtrl().GetItemData(nRow));
    if (!pItem || !pItem->pidl) return FALSE;
    // By the root the row copied, not by position: records without a row would shift it.
    CList<tagDRIVEPARAM>* pDrives = pDoc->GetDriveList();
    for (POSITION pos = pDrives->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& record = pDrives->GetNext(pos);
        if (record.pRootItem && record.nDriveNumber != 0 && SameIdList(record.pRootItem, pItem->pidl)) {
            *pRecord = record;
            return TRUE;
        }
    }
    return FALSE;
}

void CTargetListView::SelectTargetDriveRow()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    const int nTarget = pDoc->GetTargetDrive();
    CListCtrl& list = GetListCtrl();
    for (int row = 0; row < list.GetItemCount(); ++row) {
        tagDRIVEPARAM record;
        // A target of 0 matches no row, so everything is deselected.
        const bool target = nTarget != 0 && GetRowDrive(row, &record) && record.nDriveNumber == nTarget;
        // The mask leaves LVIS_CUT out, so the fading set by ChangeTargetDrive survives.
        list.SetItemState(row, target ? kRowStates : 0, kRowStates);
    }
}

void CTargetListView::OnDriveRowClick(int nRow)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    tagDRIVEPARAM record;
    if (!GetRowDrive(nRow, &record)) return;
    // A click on the drive that is already the target changes nothing and spares the refresh.
    if (record.nDriveNumber != pDoc->GetTargetDrive()) ChangeTargetDrive(nRow, record.nDriveNumber);
}

void CTargetListView::ChangeTargetDrive(int nRow, int nDrive)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    // The new target must be set first, as the views and the header are refreshed afterwards to
    // show it.
    pDoc->SetTargetDrive(nDrive);
    pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    pDoc->UpdateView(VIEWUPDATE_TARGET_MODE);
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) {
        pCtrl->RefreshMediaSizeList();
        pCtrl->UpdateTargetMediaInfo();
        pCtrl->UpdateHeaderState(-1);
    } else {
        Report(__LINE__);
    }
    // A drive the document refused (one that writes nothing) stays faded like the rest.
    const BOOL bAccepted = pDoc->GetTargetDrive() == nDrive;
    CListCtrl& list = GetListCtrl();
    for (int row = 0; row < list.GetItemCount(); ++row)
        list.SetItemState(row, row == nRow && bAccepted ? 0 : LVIS_CUT, LVIS_CUT);
}

int CTargetListView::FirstSelectedDriveRow() { return GetListCtrl().GetNextItem(-1, LVNI_SELECTED); }

void CTargetListView::OnDiscCommand(UINT nID)
{
    if (!IsDriveMode(m_nMode)) return;
    if (nID == ID_EJECT_DISC) {
        // The disc is ejected from the selected drive, which need not be the target.
        const int nRow = FirstSelectedDriveRow();
        if (nRow < 0) return;
        CKelvasDoc* pDoc = GetAppDocument();
        if (!pDoc) {
            Report(__LINE__);
            return;
        }
        tagDRIVEPARAM record;
        if (GetRowDrive(nRow, &record)) pDoc->EjectDisc(record.nDriveNumber);
    } else if (CWnd* pMain = AfxGetMainWnd()) {
        // Other commands go to the main window, and SendMessage returns only after they have been
        // handled.
        pMain->SendMessage(WM_COMMAND, nID);
    }
    // The selection goes back to the target drive, so a row picked just for this command does not
    // look like the drive to record on.
    SelectTargetDriveRow();
}

void CTargetListView::OnSetTargetDrive()
{
    if (!IsDriveMode(m_nMode)) return;
    const int nRow = FirstSelectedDriveRow();
    if (nRow < 0) return;
    tagDRIVEPARAM record;
    // Unlike a click, this sets the drive even if it is the target already, and so refreshes the
    // views again.
    if (GetRowDrive(nRow, &record)) ChangeTargetDrive(nRow, record.nDriveNumber);
}

// ---------------------------------------------------------------- image path row

void CTargetListView::ShowImagePath()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    if (m_wndImagePath.GetSafeHwnd()) m_wndImagePath.SetWindowText(pDoc->GetImagePath());
}

void CTargetListView::EnableImageButton(BOOL bEnable)
{
    if (!m_wndBrowse.GetSafeHwnd()) return;
    m_wndBrowse.EnableWindow(bEnable);
    // The button is redrawn at once instead of waiting for the next paint message.
    m_wndBrowse.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int CTargetListView::BrowseImageFile(int nFlag)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return 0;
    const BOOL bIsoPossible = pDoc->m_copyCtrl.m_bIsoFile != 0;
    LPCWSTR pszExt = bIsoPossible ? L"iso" : L"kvi";
    CString strFilter;
    strFilter.LoadString(bIsoPossible ? IDS_FILTER_ISO_OR_IMAGE : IDS_FILTER_IMAGE);
    wchar_t name[260] = {};
    // With nFlag 0 the dialog starts from the path on screen. Any other value, or an empty path,
    // gives the default name, such as "DISCIMAGE.iso".
    if (nFlag == 0 && m_wndImagePath.GetSafeHwnd()) {
        CString shown;
        m_wndImagePath.GetWindowText(shown);
        lstrcpynW(name, shown, 260);
    }
    if (!name[0]) {
        CString proposed;
        proposed.Format(L"DISCIMAGE.%s", pszExt);
        lstrcpynW(name, proposed, 260);
    }
    CFileDialog dlg(FALSE, pszExt, nullptr, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, strFilter, this);
    // The dialog writes its result into this local buffer, which must therefore live until the
    // path has been read.
    dlg.m_ofn.lpstrFile = name;
    dlg.m_ofn.nMaxFile = 259;
    dlg.m_ofn.nFilterIndex = 1;
    if (dlg.DoModal() == IDOK) {
        // No source drive at all counts as no disc.
        tagDRIVEPARAM source{};
        const int nSource = pDoc->GetSourceDrive();
        // Without a source drive the record stays zeroed, so its Media is 0 and the test below
        // reports a missing disc.
        if (nSource != 0) pDoc->FillDriveRecord(nSource, &source);
        // Only the media information is needed, so the root ID filled into the record is freed
        // right away, before any return.
        if (source.pRootItem) ::CoTaskMemFree(source.pRootItem);
        if (source.mediaInfo.Media == 0) {
            OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15277), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15277);
            return 0;
        }
        // Without an ISO image the own format stays whatever type was chosen.
        if (bIsoPossible) pDoc->m_copyCtrl.m_bOwnFormat = dlg.m_ofn.nFilterIndex == 2 ? 1 : 0;
        const CString path = dlg.GetPathName();
        if (m_wndImagePath.GetSafeHwnd()) m_wndImagePath.SetWindowText(path);
        // The path is stored before the view is updated, so the view finds the new one.
        pDoc->SetImagePath(path);
        pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    }
    // Cancel ends up here too and returns 1. The result is 0 only without a document or without a
    // source disc.
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->UpdateHeaderState(-1);
    return 1;
}
