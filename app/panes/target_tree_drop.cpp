// The data disc's tree as a drag source and drop target, and the add of shell items that every
// data-mode add ends in.
#include "panes/target_tree_view.h"

#include "frame/main_frame_ctrl.h"
#include "jobs/name_conflict_dlgs.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>

namespace {

// nLine is a fixed number the caller picks to mark the place, not the source line. The last Win32
// error is read here, so a call made in between could change what is reported.
void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_TREE_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Null when there is no main window; the message boxes and the path dialog below then come up
// without an owner.
HWND MainWindow()
{
    CWnd* pMain = AfxGetMainWnd();
    return pMain ? pMain->GetSafeHwnd() : nullptr;
}

// Lets the window paint and the progress dialog's timers run while a long add is prepared.
void PumpPending()
{
    MSG msg;
    // Every kind of message is dispatched, so commands, drops and timers can run in the middle of
    // an add. The m_bAdding flag is what keeps a second add from starting inside the first.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has already taken WM_QUIT off the queue. Posting it again lets the outer
        // message loop see it and end the program.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Size of an item ID list in bytes, without its terminator.
UINT IdListSize(const ITEMIDLIST* pidl)
{
    // Each ID starts with a 16-bit size that counts itself, and a size of 0 ends the list. IDs of
    // 20 and 30 bytes give 50, which is also the terminator's offset. A null or empty list gives
    // 0.
    UINT n = 0;
    for (const BYTE* p = reinterpret_cast<const BYTE*>(pidl); p && *reinterpret_cast<const USHORT*>(p);) {
        const USHORT cb = *reinterpret_cast<const USHORT*>(p);
        n += cb;
        p += cb;
    }
    return n;
}

// The path a bound folder gives its child, when the child lives in the file system.
bool ChildPath(IShellFolder* pFolder, const ITEMIDLIST* pChild, CString& strPath)
{
    // attrs goes both ways: it names the attribute asked about and comes back with the bit cleared
    // when the item lacks it.
    SFGAOF attrs = SFGAO_FILESYSTEM;
    LPCITEMIDLIST child = pChild;
    if (FAILED(pFolder->GetAttributesOf(1, &child, &attrs)) || !(attrs & SFGAO_FILESYSTEM)) return false;
    STRRET name = {};
    // Without SHGDN_INFOLDER the parsing name is the full path and not just the child's own name.
    // Virtual items can answer with a name that is no path, hence the test at the end.
    if (FAILED(pFolder->GetDisplayNameOf(pChild, SHGDN_FORPARSING, &name))) return false;
    wchar_t* psz = nullptr;
    if (FAILED(::StrRetToStrW(&name, pChild, &psz)) || !psz) return false;
    strPath = psz;
    ::CoTaskMemFree(psz);
    // Only a drive path or a share is a path here.
    return strPath.GetLength() >= 2 && (strPath[1] == L':' || (strPath[0] == L'\\' && strPath[1] == L'\\'));
}

// The three reference arguments are a one-entry cache owned by the caller, which must pass the
// same variables for each item of one add and start with them empty.
bool OnCdDrive(const CString& strPath, CString& strLastVolume, bool& bLastCd, CString& strLastDir)
{
    // Items of one drop share their folder: its volume is looked up once.
    CString strDir = strPath;
    // The folder keeps its trailing backslash: "C:\Music\a.wav" gives "C:\Music\" as the cache
    // key.
    const int nSlash = strDir.ReverseFind(L'\\');
    if (nSlash >= 0) strDir = strDir.Left(nSlash + 1);
    if (!strLastDir.IsEmpty() && strDir.CompareNoCase(strLastDir) == 0) return bLastCd;
    // A disc mounted on a folder has its own volume path, not the drive letter's.
    wchar_t volume[MAX_PATH + 1] = {};
    // On failure the first three characters stand in for the volume: a count of 4 includes the
    // terminating null, so "D:\Music" gives "D:\".
    if (!::GetVolumePathNameW(strPath, volume, MAX_PATH)) {
        lstrcpynW(volume, strPath, 4);
    }
    strLastDir = strDir;
    strLastVolume = volume;
    bLastCd = ::GetDriveTypeW(volume) == DRIVE_CDROM;
    return bLastCd;
}

// Paths past MAX_PATH reach the file system only in their long form.
CString LongForm(const CString& strPath)
{
    // Paths shorter than 248 characters pass unchanged. The prefix test has to come before the
    // share test, since a path already in long form also starts with two backslashes.
    if (strPath.GetLength() < MAX_PATH - 12 || strPath.Left(4) == L"\\\\?\\") return strPath;
    // The two leading backslashes are replaced, not kept: "\\server\share\f" becomes
    // "\\?\UNC\server\share\f".
    if (strPath.Left(2) == L"\\\\") return L"\\\\?\\UNC\\" + strPath.Mid(2);
    return L"\\\\?\\" + strPath;
}

CString LastName(const CString& strPath)
{
    // Trailing backslashes are dropped first, so "C:\Music\Live\" gives "Live". Trimming stops at
    // three characters, which leaves "C:\" whole and makes its last name empty.
    CString s = strPath;
    while (s.GetLength() > 3 && s[s.GetLength() - 1] == L'\\') s.Truncate(s.GetLength() - 1);
    const int n = s.ReverseFind(L'\\');
    return n >= 0 ? s.Mid(n + 1) : s;
}

}  // namespace

// ---------------------------------------------------------------- dragging folders

void CTargetTreeView::OnBeginDrag(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMTREEVIEWW* pTv = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    if (m_nMode != MODE_DATA_DISC) return;
    HTREEITEM hItem = pTv->itemNew.hItem;
    // The root item stands for the disc's top level and has no entry that could be moved.
    if (!hItem || hItem == m_hRootItem) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pCtrl) {
        Report(1917);
        return;
    }
    const HDATADISKFILE hNode = GetItemNode(hItem);
    if (!pDoc || !hNode) return;
    m_bInternalDrag = TRUE;
    // The entry carries engine handles only; its item ID stays null. OnDragOver later uses hParent
    // to refuse a drop on the folder the node is already in.
    tagDRAGDROPPARAM param = {};
    param.hParent = pDoc->GetDataParent(hNode);
    param.hNode = hNode;
    pCtrl->AddDragDropParam(param);
    // The data source is left empty because the dragged entry travels in the main frame's list. A
    // filled list is also how the drop side tells this drag from one that brings files.
    COleDataSource source;
    // This blocks until the button is released or the drag is cancelled. OnDragOver and OnDrop run
    // inside the call, so the list and m_bInternalDrag must be set before it and reset only after
    // it.
    source.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
    m_dwLastEffect = DROPEFFECT_NONE;
    pCtrl->ClearDragDropList();
    m_bInternalDrag = FALSE;
}

BOOL CTargetTreeView::IsSourcePaneDrag(COleDataObject* pDataObject) const
{
    // An empty drag list together with a CF_HDROP block is the whole test, so files dragged from
    // another program pass it too.
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    return pCtrl && pCtrl->GetDragDropList().IsEmpty() && pDataObject && pDataObject->IsDataAvailable(CF_HDROP);
}

// OLE follows the enter with drag-over calls, and OnDragOver works out the real effect there.
DROPEFFECT CTargetTreeView::OnDragEnter(COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }

DROPEFFECT CTargetTreeView::OnDragOver(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return DROPEFFECT_NONE;
    DROPEFFECT effect = CTreeView::OnDragOver(pDataObject, dwKeyState, point);
    if (m_nMode != MODE_DATA_DISC) return effect;
    CTreeCtrl& tree = GetTreeCtrl();
    UINT nFlags = 0;
    HTREEITEM hItem = tree.HitTest(point, &nFlags);
    if (!hItem) {
        tree.SelectDropTarget(nullptr);
        m_dwLastEffect = effect;
        return effect;
    }
    tree.SelectDropTarget(hItem);
    // A new item under the pointer restarts the one-second wait. The folder opens here, on the
    // first drag-over after OnTimer has set m_bHoverExpired, and only if the pointer is still on
    // the same item.
    if (hItem != m_hLastHoverItem) {
        if (m_nHoverTimer) KillTimer(m_nHoverTimer);
        m_nHoverTimer = SetTimer(IDT_DRAG_HOVER, 1000, nullptr);
        m_bHoverExpired = FALSE;
    } else if (m_bHoverExpired) {
        tree.Expand(hItem, TVE_EXPAND);
    }
    m_hLastHoverItem = hItem;

    CList<tagDRAGDROPPARAM>& list = pCtrl->GetDragDropList();
    if (list.IsEmpty()) {
        // Files from the source pane or another program come as a CF_HDROP block alone.
        if (IsSourcePaneDrag(pDataObject) && ItemData(hItem)) effect = DROPEFFECT_COPY;
        m_dwLastEffect = effect;
        return effect;
    }
    // Ctrl turns a move into a copy, but only for entries in the drag list; plain files are always
    // offered as a copy.
    effect = (dwKeyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    if (m_bInternalDrag) {
        // Looking at the head is enough, as OnBeginDrag puts a single entry in the list. Its
        // present parent is refused as a target, and so is a node that fails the document's
        // IsNotAncestor test.
        const tagDRAGDROPPARAM& first = list.GetHead();
        tagTARGETTREEITEM* pData = ItemData(hItem);
        CKelvasDoc* pDoc = GetAppDocument();
        if (!pData || !pDoc || pData->hNode == first.hParent || !pDoc->IsNotAncestor(first.hParent, first.hNode, pData->hNode))
            effect = DROPEFFECT_NONE;
    }
    m_dwLastEffect = effect;
    return effect;
}

void CTargetTreeView::OnDragLeave()
{
    if (m_bInternalDrag) GetTreeCtrl().SelectDropTarget(nullptr);
    CTreeView::OnDragLeave();
}

BOOL CTargetTreeView::OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl || m_nMode != MODE_DATA_DISC) return FALSE;
    CTreeCtrl& tree = GetTreeCtrl();
    HTREEITEM hItem = tree.HitTest(point);
    if (!hItem || !ItemData(hItem)) {
        tree.SelectDropTarget(nullptr);
        return FALSE;
    }
    if (IsSourcePaneDrag(pDataObject)) {
        // GetGlobalData gives the caller a block to free. The paths are in the array by then, so
        // it can go before they are added.
        HGLOBAL hDrop = pDataObject->GetGlobalData(CF_HDROP);
        CStringArray paths;
        const BOOL bRead = hDrop && OrvReadDropFiles(hDrop, paths);
        if (hDrop) ::GlobalFree(hDrop);
        tree.SelectDropTarget(hItem);
        AddDroppedPaths(bRead ? hItem : nullptr, paths);
        return bRead && paths.GetSize() > 0;
    }
    if (pCtrl->GetDragDropList().IsEmpty()) {
        tree.SelectDropTarget(nullptr);
        return FALSE;
    }
    tree.Expand(hItem, TVE_EXPAND);
    // The selection matters for a copy: CopyDraggedEntries names no target node, so the selected
    // folder receives the items.
    tree.SelectItem(hItem);
    BOOL bResult = FALSE;
    // Move wins when both bits are set. Only a move sets bResult; a copy leaves it FALSE.
    if (dropEffect & DROPEFFECT_MOVE)
        bResult = MoveDraggedEntries(hItem);
    else if (dropEffect & DROPEFFECT_COPY)
        CopyDraggedEntries();
    tree.SelectDropTarget(nullptr);
    return bResult;
}

BOOL CTargetTreeView::MoveDraggedEntries(HTREEITEM hTarget)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pCtrl || !pDoc) return FALSE;
    // A null node means the disc's top level, which is why the name check below starts from
    // GetDataRoot in that case.
    const HDATADISKFILE hTargetNode = GetItemNode(hTarget);
    // A copy: the document's refusals may pump messages that end the drag and clear the list.
    CList<tagDRAGDROPPARAM> entries;
    for (POSITION pos = pCtrl->GetDragDropList().GetHeadPosition(); pos;)
        entries.AddTail(pCtrl->GetDragDropList().GetNext(pos));
    BOOL bStopped = FALSE, bMoved = FALSE;
    for (POSITION pos = entries.GetHeadPosition(); pos && !bStopped;) {
        const tagDRAGDROPPARAM& entry = entries.GetNext(pos);
        WIN32_FIND_DATAW fd = {};
        // An entry the document no longer gives find data for is passed over and does not stop the
        // rest.
        if (!pDoc->GetDataFindData(entry.hNode, &fd)) continue;
        if (m_bInternalDrag) {
            // Names are compared without regard to case: moving "Docs" into a folder that holds
            // "docs" stops the move before the engine is asked.
            for (HDATADISKFILE h = hTargetNode ? pDoc->GetDataChild(hTargetNode) : pDoc->GetDataRoot(); h && !bStopped;
                 h = pDoc->GetDataNext(h)) {
                WIN32_FIND_DATAW child = {};
                bStopped = pDoc->GetDataFindData(h, &child) && lstrcmpiW(child.cFileName, fd.cFileName) == 0;
            }
            if (bStopped) break;
        }
        // The first refusal ends the loop. With three entries and the second refused, the first
        // stays moved, the third is not tried, the tree is refreshed and the result is FALSE.
        if (pDoc->MoveDataItem(entry.hNode, hTargetNode))
            bMoved = TRUE;
        else
            bStopped = TRUE;
    }
    // Entries moved before a stop stay moved: the tree must show them where they are now.
    if (bStopped && !bMoved) return FALSE;
    m_request = tagVIEWUPDATEPARAM();
    m_request.nKind = VIEWUPDATE_TARGET_TREE;
    m_request.nAction = 1;
    m_request.hNode = hTargetNode;
    pCtrl->UpdateView(&m_request);
    return !bStopped;
}

void CTargetTreeView::CopyDraggedEntries()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return;
    CList<ITEMIDLIST*> items(10);
    for (POSITION pos = pCtrl->GetDragDropList().GetHeadPosition(); pos;) {
        const tagDRAGDROPPARAM& entry = pCtrl->GetDragDropList().GetNext(pos);
        // Entries without an item ID, such as the one OnBeginDrag makes, are left out.
        if (entry.pidl) items.AddTail(entry.pidl);
    }
    // The drag list keeps owning the item IDs.
    if (!items.IsEmpty()) pCtrl->AddItemsToTarget(&items, nullptr);
}

void CTargetTreeView::OnTimer(UINT_PTR nIDEvent)
{
    // The hover wait is one-shot: the timer is killed below, while the flag stays set until
    // OnDragOver meets another item.
    if (nIDEvent == IDT_DRAG_HOVER) m_bHoverExpired = TRUE;
    if (m_nHoverTimer) {
        KillTimer(m_nHoverTimer);
        m_nHoverTimer = 0;
    }
    CTreeView::OnTimer(nIDEvent);
}

// ---------------------------------------------------------------- dropped files

void CTargetTreeView::OnDropFiles(HDROP hDropInfo)
{
    // Read in one pass: asking DragQueryFileW for each index walks the block from its start.
    CStringArray paths;
    // An HDROP is the handle of the global block itself, so the reader that serves OnDrop can be
    // used here through a cast.
    OrvReadDropFiles(reinterpret_cast<HGLOBAL>(hDropInfo), paths);
    // The shell hands the block over with the message: nobody else frees it.
    ::DragFinish(hDropInfo);
    // The item highlighted as drop target receives the files. With none highlighted, the null item
    // leaves them to the selected folder.
    if (m_nMode == MODE_DATA_DISC) AddDroppedPaths(GetTreeCtrl().GetDropHilightItem(), paths);
    Default();
}

void CTargetTreeView::AddDroppedPaths(HTREEITEM hItem, const CStringArray& paths)
{
    CTreeCtrl& tree = GetTreeCtrl();
    HDATADISKFILE hTarget = nullptr;
    if (hItem) {
        tree.SelectItem(hItem);
        tree.Expand(hItem, TVE_EXPAND);
        hTarget = GetItemNode(hItem);
    }
    tree.SelectDropTarget(nullptr);
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    // PumpPending can deliver another drop while an add runs. It is turned away here, before the
    // two m_pDrop pointers of the running add would be overwritten.
    if (!pCtrl || paths.GetSize() == 0 || m_bAdding) return;
    // The main frame's add wants item IDs; the paths travel beside a list of placeholders, so
    // that twenty thousand files are not parsed by the shell only to be turned back into paths.
    static const USHORT kEmpty = 0;
    // Every placeholder points to the same static zero, an empty item ID list. They only give the
    // list its length and must not be freed or read as real items.
    CList<ITEMIDLIST*> items(10);
    for (INT_PTR i = 0; i < paths.GetSize(); ++i)
        items.AddTail(reinterpret_cast<ITEMIDLIST*>(const_cast<USHORT*>(&kEmpty)));
    // AddItemsToDataDisc knows a drop by this list's address. Both pointers refer to objects that
    // end with this call, so they are cleared as soon as the add returns.
    m_pDropItems = &items;
    m_pDropPaths = &paths;
    // Without a target node the selected folder receives them: the root item is the top level.
    pCtrl->AddItemsToTarget(&items, hTarget);
    m_pDropItems = nullptr;
    m_pDropPaths = nullptr;
}

// ---------------------------------------------------------------- adding shell items

void CTargetTreeView::ItemsToEntries(CList<ITEMIDLIST*>* pItems, std::vector<AddEntry>& entries)
{
    IShellFolder* pDesktop = nullptr;
    ::SHGetDesktopFolder(&pDesktop);
    IShellFolder* pParent = nullptr;
    // Kept without the terminator, so it can be compared directly with the leading bytes of the
    // next item. Items from one folder then share a single bind.
    std::vector<BYTE> parentId;  // the bound folder's item ID bytes
    int nDone = 0;
    for (POSITION pos = pItems->GetHeadPosition(); pos;) {
        ITEMIDLIST* pidl = pItems->GetNext(pos);
        AddEntry entry;
        const UINT nSize = pidl ? IdListSize(pidl) : 0;
        if (nSize == 0) {
            // The marker entry goes in last and carries the failure on: AddEntriesToDataDisc meets
            // it before it has added anything, shows its message and drops the whole add.
            entry.kind = AddEntry::INVALID;
            entries.push_back(entry);
            break;  // the add stops here
        }
        // The last ID starts after the parent's bytes.
        UINT nParent = 0;
        // The walk stops at the ID that is followed by a zero size. With IDs of 20, 30 and 40
        // bytes nParent ends at 50, and the child starts at offset 50.
        for (const BYTE* p = reinterpret_cast<const BYTE*>(pidl);;) {
            const USHORT cb = *reinterpret_cast<const USHORT*>(p);
            if (!*reinterpret_cast<const USHORT*>(p + cb)) break;
            nParent += cb;
            p += cb;
        }
        const BYTE* pBytes = reinterpret_cast<const BYTE*>(pidl);
        if (!pParent || parentId.size() != nParent || std::memcmp(parentId.data(), pBytes, nParent) != 0) {
            if (pParent) pParent->Release();
            pParent = nullptr;
            parentId.assign(pBytes, pBytes + nParent);
            if (pDesktop) {
                // An item directly on the desktop has no parent bytes. The desktop folder serves
                // as parent, with its own reference so that the releases stay balanced.
                if (nParent == 0) {
                    pParent = pDesktop;
                    pParent->AddRef();
                } else {
                    // Two zero bytes, the terminating size, turn the stored parent bytes back into
                    // a complete item ID list.
                    std::vector<BYTE> id(parentId);
                    id.push_back(0);
                    id.push_back(0);
                    pDesktop->BindToObject(reinterpret_cast<LPCITEMIDLIST>(id.data()), nullptr, IID_IShellFolder,
                                           reinterpret_cast<void**>(&pParent));
                }
            }
        }
        bool bHave = pParent && ChildPath(pParent, reinterpret_cast<const ITEMIDLIST*>(pBytes + nParent), entry.strPath);
        if (!bHave) {
            // The fallback takes the whole list and holds at most MAX_PATH characters. It also
            // overwrites whatever ChildPath left in strPath when its path test failed.
            wchar_t path[MAX_PATH] = {};
            bHave = ::SHGetPathFromIDListW(pidl, path) && path[0];
            entry.strPath = path;
        }
        if (!bHave) {
            // Unlike INVALID, this kind ends the add without a message.
            entry.kind = AddEntry::NO_PATH;
            entries.push_back(entry);
            break;
        }
        entries.push_back(entry);
        if (++nDone % 200 == 0) PumpPending();
    }
    if (pParent) pParent->Release();
    if (pDesktop) pDesktop->Release();
}

int CTargetTreeView::AddItemsToDataDisc(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder)
{
    if (!pItems || pItems->IsEmpty()) return 0;
    if (!GetAppDocument()) {
        Report(477);
        return 0;
    }
    // Set while an add runs, because the message pumping and the dialogs further down can bring a
    // second request in here.
    if (m_bAdding) return 0;
    m_bAdding = TRUE;
    std::vector<AddEntry> entries;
    if (pItems == m_pDropItems && m_pDropPaths) {
        // A drop's paths: a path the shell could not parse, a missing one included, is invalid.
        entries.reserve(m_pDropPaths->GetSize());
        for (INT_PTR i = 0; i < m_pDropPaths->GetSize(); ++i) {
            AddEntry entry;
            entry.strPath = m_pDropPaths->GetAt(i);
            // A drive root such as "D:\" is not looked up and not marked INVALID, so
            // AddEntriesToDataDisc can answer it with the CD message or the path dialog instead.
            const bool bRoot = entry.strPath.GetLength() <= 3 && ::PathIsRootW(entry.strPath);
            if (!bRoot && !entry.strPath.IsEmpty()) {
                // The attributes are kept in the entry, so the later pass does not go to the file
                // system again for each file.
                entry.dwAttrs = ::GetFileAttributesW(LongForm(entry.strPath));
                entry.bAttrsRead = true;
            }
            if (entry.strPath.IsEmpty() || (!bRoot && entry.dwAttrs == INVALID_FILE_ATTRIBUTES))
                entry.kind = AddEntry::INVALID;
            entries.push_back(entry);
            if ((i + 1) % 200 == 0) PumpPending();
        }
    } else {
        entries.reserve(pItems->GetCount());
        ItemsToEntries(pItems, entries);
    }
    // INVALID_HANDLE_VALUE is taken as no folder, the same as null: the current folder becomes the
    // destination.
    const int nResult = AddEntriesToDataDisc(entries, hFolder == INVALID_HANDLE_VALUE ? nullptr : hFolder);
    m_bAdding = FALSE;
    return nResult;
}

int CTargetTreeView::AddEntriesToDataDisc(const std::vector<AddEntry>& entries, HDATADISKFILE hFolder)
{
    CKelvasDoc* pDoc = GetAppDocument();
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pDoc) return 0;
    // Maps each source path to its destination on the disc. It goes to the document only after
    // every entry has been checked, so an early return leaves the disc as it was. A path that
    // occurs twice takes one place.
    CMapStringToString map(10);
    // About one entry a bucket: the default table of 17 makes every insert walk a long chain.
    map.InitHashTable(static_cast<UINT>(entries.size() + entries.size() / 4) | 1);
    CString strDest;
    bool bDestKnown = false;
    CString strLastVolume, strLastDir;
    bool bLastCd = false;
    int nDone = 0;
    // The order of the checks decides the answer: a path on a CD drive gets the CD message even
    // when it does not exist.
    for (const AddEntry& entry : entries) {
        if (entry.kind == AddEntry::INVALID) {
            OrvMessageBox(MainWindow(), headerbar::LoadText(IDS_MSG_15267), headerbar::LoadText(IDS_CAPTION_ERROR),
                          MB_ICONWARNING, IDS_MSG_15267);
            return 0;
        }
        if (entry.kind == AddEntry::NO_PATH) return 0;
        if (OnCdDrive(entry.strPath, strLastVolume, bLastCd, strLastDir)) {
            OrvMessageBox(MainWindow(), headerbar::LoadText(IDS_MSG_15185), headerbar::LoadText(AFX_IDS_APP_TITLE),
                          MB_ICONINFORMATION, IDS_MSG_15185);
            return 0;
        }
        // A drive root is never found, as the shell's search for it fails.
        const bool bRoot = ::PathIsRootW(entry.strPath) != FALSE;
        const DWORD dwAttrs = bRoot             ? INVALID_FILE_ATTRIBUTES
                              : entry.bAttrsRead ? entry.dwAttrs
                                                 : ::GetFileAttributesW(LongForm(entry.strPath));
        if (dwAttrs == INVALID_FILE_ATTRIBUTES) {
            CFilePathErrorDlg dlg(CWnd::FromHandle(MainWindow()));
            dlg.SetFileName(entry.strPath);
            dlg.SetTexts(headerbar::LoadText(IDS_MSG_15282), headerbar::LoadText(IDS_MSG_15283));
            // OK skips this path and goes on with the rest; any other answer gives up the whole
            // add, including the paths already accepted.
            if (dlg.DoModal() == IDOK) continue;
            return 0;
        }
        // Resolved once, at the first usable entry. The destination then stays fixed even if the
        // selection changes while messages are pumped.
        if (!bDestKnown) {
            if (hFolder) {
                wchar_t buffer[MAX_PATH * 2] = {};
                if (!pDoc->GetDataFilename(hFolder, buffer)) return 0;
                strDest = buffer;
            } else {
                GetCurrentFolderPath(strDest);
            }
            bDestKnown = true;
        }
        // A file's value is the folder it goes into, a folder's value includes its own name. With
        // "Backup" as destination, "C:\a\x.txt" maps to "Backup" and "C:\a\Pics" to "Backup\Pics";
        // at the top level the folder maps to plain "Pics".
        CString strValue = strDest;
        if (dwAttrs & FILE_ATTRIBUTE_DIRECTORY) {
            const CString strName = LastName(entry.strPath);
            strValue = strDest.IsEmpty() ? strName : strDest + L"\\" + strName;
        }
        map.SetAt(entry.strPath, strValue);
        if (++nDone % 500 == 0) PumpPending();
    }
    // Reached with nothing to add when each path was skipped in the dialog.
    if (map.IsEmpty()) return 0;
    pDoc->AddFilesToDataDisc(&map);
    CString strCurrent;
    // The folder is read again and its node looked up by path after the add, so the refresh shows
    // the folder selected now. An empty path stands for the top level and gives a null node.
    GetCurrentFolderPath(strCurrent);
    m_request = tagVIEWUPDATEPARAM();
    m_request.nKind = VIEWUPDATE_TARGET_TREE;
    m_request.nAction = 1;
    m_request.hNode = strCurrent.IsEmpty() ? nullptr : pDoc->FindDataFullPath(strCurrent);
    m_request.strText = strCurrent;
    // Without a main frame to pass the request on, the tree applies it to itself.
    if (pCtrl)
        pCtrl->UpdateView(&m_request);
    else
        ApplyUpdate(&m_request);
    return 0;
}
