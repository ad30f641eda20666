// The source list's row actions: the audio-CD track rows, click, double-click, the context menus
// and their commands, the drive rows of the copy modes and the player's next/previous row.
#include "panes/source_list_view.h"

#include "frame/main_frame_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <string>

namespace {

void Report(int nLine)
{
    CErrorObject(ERRSRC_SOURCE_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

bool IsCopyMode(int nMode) { return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE; }

// The row data is the record pointer given as lParam when the row was inserted. It can be null, so
// callers test it.
tagSOURCELISTITEM* ItemOf(CListCtrl& list, int nRow)
{
    return reinterpret_cast<tagSOURCELISTITEM*>(list.GetItemData(nRow));
}

// Lowers a copy of the path, so pszPart must itself be in lower case. A null path counts as empty,
// and the test for an empty string keeps &s[0] from being taken without a character.
bool PathHas(LPCWSTR pszPath, LPCWSTR pszPart)
{
    std::wstring s = pszPath ? pszPath : L"";
    if (!s.empty()) ::CharLowerBuffW(&s[0], (DWORD)s.size());
    return s.find(pszPart) != std::wstring::npos;
}

// The view update that makes the source tree select a folder (none: the desktop).
void ShowInTree(CMainFrameCtrl* pCtrl, ITEMIDLIST* pidl)
{
    tagVIEWUPDATEPARAM param;
    param.pidl = pidl;
    param.nKind = VIEWUPDATE_SOURCE_TREE;
    param.hNode = nullptr;
    param.nAction = 0;
    pCtrl->UpdateView(&param);
}

}  // namespace

// ---------------------------------------------------------------- audio-CD tracks

void CSourceListView::ShowCdTracks(int nDrive)
{
    // Refills the list from the disc: the query for track 0 gives the track count, then each track
    // is queried by its number and gets a row if its type is 3. When memory runs out, the rows
    // already inserted stay.
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(834);
        return;
    }
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    const int nCount = pDoc->GetTrackInformation(nDrive, 0, nullptr);
    // Drive numbers start at 1 for A here, while PathBuildRootW counts from 0: drive 4 becomes 3
    // and gives "D:\", which with its terminator just fits the four characters. If no root is
    // built, the buffer stays empty and the report below follows.
    WCHAR root[4] = L"";
    ::PathBuildRootW(root, nDrive - 1);
    ITEMIDLIST* pidlRoot = root[0] ? PathToItemIdList(root) : nullptr;
    if (!pidlRoot) {
        Report(855);
        return;
    }
    // Every track row shows the icon of a ".cda" file; asked by name, no file is made for it.
    int nImage = 0;
    SHFILEINFOW sfi = {};
    if (::SHGetFileInfoW(L"buf.cda", FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
                         SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX))
        nImage = sfi.iIcon;
    CString format;
    format.LoadString(IDS_CD_TRACK_FORMAT);
    // ILGetSize counts the terminator too, so a copy of this many bytes is a complete list. Each
    // row gets such a copy because pidlRoot itself is freed at the end.
    const UINT cbRoot = ::ILGetSize(pidlRoot);
    // Counts the rows inserted so far and differs from the track number once a track is skipped.
    // If track 1 is not of type 3 but tracks 2 and 3 are, row 0 is captioned with number 1 and
    // holds nCdTrack 1, and row 1 is captioned with 2 and holds nCdTrack 2.
    int nRows = 0;
    for (int i = 1; i <= nCount; ++i) {
        _TRACKINFORMATION track = {};
        if (!pDoc->GetTrackInformation(nDrive, (WORD)i, &track) || track.Type != 3) continue;
        tagSOURCELISTITEM* pItem = static_cast<tagSOURCELISTITEM*>(::CoTaskMemAlloc(sizeof(tagSOURCELISTITEM)));
        if (!pItem) {
            Report(885);
            break;
        }
        memset(pItem, 0, sizeof *pItem);
        // The zero-based number of the track on the disc, not of the row. The click and player
        // code takes a value of 0 or more as a CD track, so rows of other kinds need a negative
        // one.
        pItem->nCdTrack = i - 1;
        pItem->pidl = static_cast<ITEMIDLIST*>(::CoTaskMemAlloc(cbRoot));
        if (!pItem->pidl) {
            ::CoTaskMemFree(pItem);
            Report(896);
            break;
        }
        memcpy(pItem->pidl, pidlRoot, cbRoot);
        wcscpy_s(pItem->szPath, root);
        pItem->nIndex = nRows;
        if (!GetMainFrameCtrl()) {
            ::CoTaskMemFree(pItem->pidl);
            ::CoTaskMemFree(pItem);
            Report(919);
            break;
        }
        CString text;
        text.Format(format, nRows + 1);
        LVITEMW lvi = {};
        lvi.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        lvi.iItem = nRows;
        lvi.pszText = const_cast<LPWSTR>((LPCWSTR)text);
        lvi.iImage = nImage;
        lvi.lParam = (LPARAM)pItem;
        // From a successful insertion on, the row holds the record. Until then this function has
        // to free both the item list and the record on each way out.
        const int nRow = list.InsertItem(&lvi);
        if (nRow < 0) {
            ::CoTaskMemFree(pItem->pidl);
            ::CoTaskMemFree(pItem);
            continue;
        }
        // Names follow the audio ordinal; the length is the disc track's own, which stands even
        // when no names could be read and when a data track precedes the audio tracks.
        CString title, artist;
        DWORD dwUnused = 0;
        pDoc->GetSourceTrackInfo(nRows + 1, &title, &artist, &dwUnused);
        const DWORD dwLength = track.Length;
        CString length;
        // The length is in CD frames, 75 to the second. For 18345 frames, 18345 / 75 is 244
        // seconds with 45 frames left, and 244 seconds are 4 minutes and 4 seconds, shown as "
        // 4:04.45". The minutes wrap at 256.
        length.Format(L"%2ld:%02ld.%02ld", (long)(dwLength / 75 / 60 % 256), (long)(dwLength / 75 % 60),
                      (long)(dwLength % 75));
        list.SetItemText(nRow, 1, title);
        list.SetItemText(nRow, 2, length);
        list.SetItemText(nRow, 3, artist);
        ++nRows;
    }
    ::CoTaskMemFree(pidlRoot);
}

// ---------------------------------------------------------------- rows and drives

// The row the list's own hit test of the click found (LVHT_ONITEM), -1 for none.
int CSourceListView::HitRow(const NMHDR* pNMHDR)
{
    // The cast holds for list view click notifications, which carry an NMITEMACTIVATE. The result
    // is checked against the current row count, so callers can pass it to GetItemData as it is.
    const NMITEMACTIVATE* pActivate = reinterpret_cast<const NMITEMACTIVATE*>(pNMHDR);
    const int nRow = pActivate->iItem;
    return nRow >= 0 && nRow < GetListCtrl().GetItemCount() ? nRow : -1;
}

// pItem must not be null. FetchInfo has to come first because the attributes are read from the
// record's sfiSmall.
BOOL CSourceListView::IsFolderRow(tagSOURCELISTITEM* pItem)
{
    FetchInfo(pItem);
    return (pItem->sfiSmall.dwAttributes & SFGAO_FOLDER) != 0;
}

// The drive a row stands for, by the row's own root path (A = 1); 0 for none.
int CSourceListView::DriveOfRow(int nRow)
{
    CListCtrl& list = GetListCtrl();
    if (nRow < 0 || nRow >= list.GetItemCount()) return 0;
    tagSOURCELISTITEM* pItem = ItemOf(list, nRow);
    if (!pItem || !pItem->szPath[0]) return 0;
    // 'A' is 65, so "D:\" gives 68 - 64 = 4, and a lower-case letter gives the same. Paths that do
    // not start with a drive letter fall out of the range: a leading backslash is 92 and gives 28,
    // hence 0.
    const int nDrive = (int)::towupper(pItem->szPath[0]) - 64;
    return nDrive >= 1 && nDrive <= 26 ? nDrive : 0;
}

// The source row undimmed, every other one dimmed.
void CSourceListView::MarkSourceRow(int nRow)
{
    // The mask is LVIS_CUT alone, so selection and focus stay as they are. With a row of -1 the
    // whole list is dimmed.
    CListCtrl& list = GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, i == nRow ? 0 : LVIS_CUT, LVIS_CUT);
}

// Takes the first drive record marked as source and selects its row, clearing selection and focus
// on the others. If no record is marked, nothing stays selected. The mask leaves the dimming set
// by MarkSourceRow alone.
void CSourceListView::SelectSourceDriveRow()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(1746);
        return;
    }
    CList<tagDRIVEPARAM>* pDrives = pDoc->GetDriveList();
    int nSource = 0;
    for (POSITION pos = pDrives->GetHeadPosition(); pos && !nSource;) {
        const tagDRIVEPARAM& rec = pDrives->GetNext(pos);
        if (rec.bSource) nSource = rec.nDriveNumber;
    }
    // By the row's own drive: a record without root item has no row, so positions can differ.
    CListCtrl& list = GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i)
        list.SetItemState(i, nSource && DriveOfRow(i) == nSource ? (LVIS_SELECTED | LVIS_FOCUSED) : 0,
                          LVIS_SELECTED | LVIS_FOCUSED);
}

// ---------------------------------------------------------------- click and double-click

void CSourceListView::OnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    const int nRow = HitRow(pNMHDR);
    if (nRow < 0) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(2599);
        return;
    }
    CListCtrl& list = GetListCtrl();
    tagSOURCELISTITEM* pItem = ItemOf(list, nRow);
    if (!pItem) {
        Report(2606);
        return;
    }
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(2611);
        return;
    }
    if (IsCopyMode(m_nMode)) {
        const int nDrive = DriveOfRow(nRow);
        // A click on the drive that is already the source ends here, so its disc is not read again
        // and the image path is kept.
        if (!nDrive || nDrive == pDoc->GetSourceDrive()) return;
        // The document gets the new drive, an empty image path and fresh media data before the
        // views are updated, because the update calls name just the kind of view and carry no
        // drive number.
        pDoc->SetSourceDrive(nDrive);
        pDoc->SetImagePath(L"");
        pDoc->m_copyCtrl.m_bOwnFormat = 0;
        pDoc->RefreshDriveMedia(nDrive);
        pDoc->UpdateView(VIEWUPDATE_SOURCE_INFO);
        pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
        pCtrl->UpdateTargetMediaInfo();
        pDoc->UpdateView(VIEWUPDATE_SOURCE_MODE);
        pCtrl->UpdateHeaderState(-1);
        MarkSourceRow(nRow);
        return;
    }
    // A folder click in image mode drops the image chosen earlier. For a file the audio test comes
    // first, so a playable file goes to the player, and just the remaining ones are tried as disc
    // images.
    if (IsFolderRow(pItem)) {
        if (m_nMode == MODE_IMAGE_TO_DISC) {
            pDoc->SetImagePath(L"");
            pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
        }
    } else if (pItem->szPath[0]) {
        if (CGeneralUtil().AudioFileType(pItem->szPath) != 0) {
            pCtrl->PlayerCommand(PLAYER_SET_ITEM, pItem->szPath, nRow, 0);
        } else if (m_nMode == MODE_IMAGE_TO_DISC && (PathHas(pItem->szPath, L".iso") || PathHas(pItem->szPath, L".kvi"))) {
            pDoc->SetImagePath(pItem->szPath);
            pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
            pCtrl->UpdateHeaderState(-1);
        }
    }
    // The player plays track index + 1 of the drive whose root the row holds.
    if (m_nMode == MODE_AUDIO_CD && pItem->nCdTrack >= 0)
        pCtrl->PlayerCommand(PLAYER_SET_ITEM, pItem->szPath, pItem->nCdTrack, 0);
    // Runs after both the folder and the file branch, so the size follows a cleared image path as
    // well as a newly chosen one.
    if (m_nMode == MODE_IMAGE_TO_DISC) pCtrl->UpdateImageSize();
}

void CSourceListView::OnDblClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (!GetAppDocument()) {
        Report(2769);
        return;
    }
    // In the copy modes a single click already sets the source drive, so a double-click adds
    // nothing.
    if (IsCopyMode(m_nMode)) return;
    const int nRow = HitRow(pNMHDR);
    if (nRow < 0) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(2798);
        return;
    }
    tagSOURCELISTITEM* pItem = ItemOf(GetListCtrl(), nRow);
    if (!pItem) {
        Report(2805);
        return;
    }
    FetchInfo(pItem);
    // Wider than IsFolderRow: items that have subfolders or lead to file system folders are opened
    // as well.
    if (pItem->sfiSmall.dwAttributes & (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR)) {
        SetColumns(0);
        // The tree's navigation can fill this list again, so pItem must not be used after this
        // call.
        ShowInTree(pCtrl, pItem->pidl);
        return;
    }
    if (m_nMode == MODE_AUDIO_CD) {
        if (pItem->szPath[0] && (pItem->nCdTrack >= 0 || CGeneralUtil().AudioFileType(pItem->szPath) != 0))
            pCtrl->PlayerCommand(PLAYER_PLAY, pItem->szPath, nRow, 0);
    } else if (m_nMode == MODE_DATA_DISC) {
        pCtrl->AddItemsToTarget(nullptr, nullptr);
    }
}

// ---------------------------------------------------------------- context menu

void CSourceListView::OnRClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(2888);
        return;
    }
    const NMITEMACTIVATE* pActivate = reinterpret_cast<const NMITEMACTIVATE*>(pNMHDR);
    // Kept for OnOpenFolder, which runs as a menu command and is not told which row was clicked.
    m_nContextRow = pActivate->iItem;
    CListCtrl& list = GetListCtrl();
    UINT nMenu = 0;
    // The copy modes have one menu, shown just for a click on a row. The other modes choose
    // between a menu for the empty area and one for a row, each with its own form for audio CDs.
    if (IsCopyMode(m_nMode)) {
        if (m_nContextRow < 0) return;
        nMenu = IDR_SOURCE_DRIVE_MENU;
    } else if (m_nContextRow < 0 || pActivate->iSubItem < 0) {
        nMenu = m_nMode == MODE_AUDIO_CD ? IDR_SOURCE_AUDIO_MENU : IDR_SOURCE_LIST_MENU;
    } else {
        nMenu = m_nMode == MODE_AUDIO_CD ? IDR_SOURCE_AUDIO_ITEM_MENU : IDR_SOURCE_LIST_ITEM_MENU;
    }
    CMenu menu;
    if (!menu.LoadMenu(nMenu)) return;
    CMenu* pPopup = menu.GetSubMenu(0);
    if (!pPopup) return;
    if (nMenu == IDR_SOURCE_AUDIO_ITEM_MENU || nMenu == IDR_SOURCE_LIST_ITEM_MENU) {
        if (m_nMode == MODE_AUDIO_CD) {
            // Adding stays greyed while the selected rows are folders and is enabled at the first
            // one that is not, which ends the walk. With two folders and then a file selected, the
            // entry is greyed twice and then enabled.
            for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
                tagSOURCELISTITEM* pItem = ItemOf(list, i);
                if (pItem && IsFolderRow(pItem)) {
                    pPopup->EnableMenuItem(ID_SOURCE_ADD_AUDIO, MF_BYCOMMAND | MF_GRAYED);
                    continue;
                }
                pPopup->EnableMenuItem(ID_SOURCE_ADD_AUDIO, MF_BYCOMMAND | MF_ENABLED);
                break;
            }
        } else if (m_nMode == MODE_IMAGE_TO_DISC) {
            // Images are written, not added: the add entry and its separator go.
            pPopup->DeleteMenu(0, MF_BYPOSITION);
            // Position 0 again: after the first deletion the separator has moved up to the top.
            pPopup->DeleteMenu(0, MF_BYPOSITION);
        }
        tagSOURCELISTITEM* pContext =
            m_nContextRow < list.GetItemCount() ? ItemOf(list, m_nContextRow) : nullptr;
        if (!pContext || !IsFolderRow(pContext)) pPopup->EnableMenuItem(ID_SOURCE_OPEN_FOLDER, MF_BYCOMMAND | MF_GRAYED);
    }
    if (!IsCopyMode(m_nMode)) {
        // Indexed by m_nViewStyle, in the order of the LVS_* view values: icon 0, report 1, small
        // icon 2, list 3. The order of the entries must not change.
        static const UINT styles[] = {ID_SOURCE_VIEW_ICONS, ID_SOURCE_VIEW_DETAILS, ID_SOURCE_VIEW_SMALLICONS,
                                      ID_SOURCE_VIEW_LIST};
        if (m_nViewStyle >= 0 && m_nViewStyle <= 3) pPopup->CheckMenuItem(styles[m_nViewStyle], MF_BYCOMMAND | MF_CHECKED);
        // The sort commands need consecutive ids in column order, starting with
        // ID_SOURCE_SORT_NAME; column 2 checks ID_SOURCE_SORT_NAME + 2.
        if (m_sort.nColumn >= 0 && m_sort.nColumn <= 3)
            pPopup->CheckMenuItem(ID_SOURCE_SORT_NAME + m_sort.nColumn, MF_BYCOMMAND | MF_CHECKED);
        if (pCtrl->m_bSourceTreeShown) pPopup->CheckMenuItem(ID_SOURCE_SHOW_TREE, MF_BYCOMMAND | MF_CHECKED);
    }
    CPoint pt;
    ::GetCursorPos(&pt);
    // GetCursorPos gives screen coordinates, which TrackPopupMenu expects. This view is the owner,
    // so the chosen command is sent here first.
    pPopup->TrackPopupMenu(TPM_RIGHTBUTTON, pt.x, pt.y, this);
}

// ---------------------------------------------------------------- commands

void CSourceListView::OnAddItems()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(3590);
        return;
    }
    pCtrl->AddItemsToTarget(nullptr, nullptr);
}

void CSourceListView::OnOpenFolder()
{
    if (IsCopyMode(m_nMode) || m_nMode == 0) return;
    CListCtrl& list = GetListCtrl();
    // The row was stored when the menu opened, so it is checked against the list again before its
    // record is read.
    if (m_nContextRow < 0 || m_nContextRow >= list.GetItemCount()) return;
    tagSOURCELISTITEM* pItem = ItemOf(list, m_nContextRow);
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pItem || !pCtrl || !IsFolderRow(pItem)) return;
    ShowInTree(pCtrl, pItem->pidl);
}

// View style, tree and up-folder: the main window's own commands.
void CSourceListView::OnViewCommand(UINT nID)
{
    CWnd* pMain = AfxGetMainWnd();
    if (!pMain) {
        // Maps each command to its own report number, so a report shows which command found no
        // main window.
        static const struct { UINT id; int line; } lines[] = {
            {ID_SOURCE_VIEW_ICONS, 3616}, {ID_SOURCE_VIEW_SMALLICONS, 3626}, {ID_SOURCE_VIEW_LIST, 3636},
            {ID_SOURCE_VIEW_DETAILS, 3646}, {ID_SOURCE_SHOW_TREE, 3660}, {ID_SOURCE_UP_FOLDER, 3672}};
        for (const auto& l : lines)
            if (l.id == nID) Report(l.line);
        return;
    }
    pMain->SendMessage(WM_COMMAND, nID);
}

// Disc information and erase: the main window's commands, then the source row shown again.
void CSourceListView::OnDiscCommand(UINT nID)
{
    if (!IsCopyMode(m_nMode)) return;
    // SendMessage returns after the command has been handled, so the source row is selected again
    // once that work is over.
    if (CWnd* pMain = AfxGetMainWnd()) pMain->SendMessage(WM_COMMAND, nID);
    SelectSourceDriveRow();
}

// The drive of the first selected row in a copy mode, by the row's own root: the rows need not
// stand in the order of the drive records. 0 for none; without document a report at nLine.
int CSourceListView::SelectedDrive(int nLine, int* pRow, CKelvasDoc** ppDoc)
{
    // The callers may use *pRow and *ppDoc only when the result is not 0, since the early returns
    // leave one or both unset. With several rows selected, the first one counts.
    if (!IsCopyMode(m_nMode)) return 0;
    *pRow = GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
    if (*pRow < 0) return 0;
    *ppDoc = GetAppDocument();
    if (!*ppDoc) {
        Report(nLine);
        return 0;
    }
    return DriveOfRow(*pRow);
}

void CSourceListView::OnEjectDisc()
{
    int nRow = -1;
    CKelvasDoc* pDoc = nullptr;
    const int nDrive = SelectedDrive(3464, &nRow, &pDoc);
    if (!nDrive) return;
    // Ejecting acts on the selected drive, which need not be the source; afterwards the selection
    // goes back to the source drive's row.
    pDoc->EjectDisc(nDrive);
    SelectSourceDriveRow();
}

void CSourceListView::OnSetSourceDrive()
{
    int nRow = -1;
    CKelvasDoc* pDoc = nullptr;
    const int nDrive = SelectedDrive(3502, &nRow, &pDoc);
    if (!nDrive) return;
    // Unlike a click, the command does not stop when the drive is already the source, so choosing
    // it again refreshes its media data.
    pDoc->SetSourceDrive(nDrive);
    pDoc->SetImagePath(L"");
    pDoc->m_copyCtrl.m_bOwnFormat = 0;
    pDoc->RefreshDriveMedia(nDrive);
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(3533);
        return;
    }
    pCtrl->UpdateTargetMediaInfo();
    pDoc->UpdateView(VIEWUPDATE_SOURCE_MODE);
    pDoc->UpdateView(VIEWUPDATE_SOURCE_INFO);
    pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    MarkSourceRow(nRow);
    pDoc->UpdateView(VIEWUPDATE_SOURCE_MODE);
    pCtrl->UpdateHeaderState(-1);
}

// ---------------------------------------------------------------- the player's next and previous

int CSourceListView::PlayAdjacentTrack(int nDirection, LPCWSTR, int nRow)
{
    CListCtrl& list = GetListCtrl();
    const int nCount = list.GetItemCount();
    // With fewer than two rows there is no neighbour to go to.
    if (nCount < 2) return 0;
    CGeneralUtil util;
    // Every row is visited at most once: a start row outside the list (the player's row of an
    // earlier fill) is never met again.
    int i = nRow;
    int nChosen = -1;
    // Steps in the given direction and wraps at the ends: with 5 rows, next from 4 gives 0 and
    // previous from 0 gives 4. A start row of 9 leads to 0 or 4 too. From a valid start the last
    // step returns to that row, so it is chosen again if no other row is playable.
    for (int nStep = 0; nStep < nCount && nChosen < 0; ++nStep) {
        if (nDirection == PLAYER_PREVIOUS)
            i = (i - 1 < 0 || i - 1 >= nCount) ? nCount - 1 : i - 1;
        else
            i = (i + 1 >= nCount || i + 1 < 0) ? 0 : i + 1;
        tagSOURCELISTITEM* pItem = ItemOf(list, i);
        if (!pItem) {
            Report(1843);
            return 0;
        }
        if (pItem->szPath[0] && (pItem->nCdTrack >= 0 || util.AudioFileType(pItem->szPath) != 0)) nChosen = i;
    }
    if (nChosen < 0) return 0;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1875);
        return 0;
    }
    tagSOURCELISTITEM* pItem = ItemOf(list, nChosen);
    // A CD track is named by its index on the disc, a file by its row; OnClick passes the same
    // values.
    pCtrl->PlayerCommand(PLAYER_SET_ITEM, pItem->szPath, pItem->nCdTrack >= 0 ? pItem->nCdTrack : nChosen, 0);
    // Index -1 addresses all rows at once, so the old selection is cleared before the chosen row
    // alone is selected.
    list.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(nChosen, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    RedrawWindow();
    return 1;
}
