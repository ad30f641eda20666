/*
 * Mirrors the folders of the document's data disc in a tree and keeps the list pane in step. An
 * item carries a record whose node handle leads back into the document; edits change the document
 * first, and the tree follows when that succeeds. Subfolders get items when their parent is about
 * to expand, so a node in an unopened folder may have none yet. A selection change sets the
 * current item and asks the main frame to list that folder; requests from elsewhere enter through
 * ApplyUpdate. Loading children and editing labels work in data disc mode, which SetMode selects.
 */
#include "panes/target_tree_view.h"

#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shellapi.h>

#include <vector>

IMPLEMENT_DYNCREATE(CTargetTreeView, CTreeView)

BEGIN_MESSAGE_MAP(CTargetTreeView, CTreeView)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_WM_SETFOCUS()
    ON_WM_KEYDOWN()
    ON_NOTIFY_REFLECT(TVN_ITEMEXPANDINGW, &CTargetTreeView::OnItemExpanding)
    ON_NOTIFY_REFLECT(TVN_SELCHANGINGW, &CTargetTreeView::OnSelChanging)
    ON_NOTIFY_REFLECT(TVN_BEGINLABELEDITW, &CTargetTreeView::OnBeginLabelEdit)
    ON_NOTIFY_REFLECT(TVN_ENDLABELEDITW, &CTargetTreeView::OnEndLabelEdit)
    ON_NOTIFY_REFLECT(NM_RCLICK, &CTargetTreeView::OnRightClick)
    ON_NOTIFY_REFLECT(TVN_DELETEITEMW, &CTargetTreeView::OnNothing)
    ON_NOTIFY_REFLECT(NM_CLICK, &CTargetTreeView::OnNothing)
    ON_COMMAND(ID_TREE_NEW_FOLDER, &CTargetTreeView::OnNewFolder)
    ON_COMMAND(ID_TREE_DELETE, &CTargetTreeView::OnDeleteFolder)
    ON_COMMAND(ID_TREE_RENAME, &CTargetTreeView::OnRenameFolder)
    ON_COMMAND(ID_TREE_EXPAND, &CTargetTreeView::OnExpandFolder)
    ON_COMMAND(ID_TREE_COLLAPSE, &CTargetTreeView::OnCollapseFolder)
    ON_COMMAND(ID_TARGET_SHOW_TREE, &CTargetTreeView::OnShowTree)
    ON_COMMAND(ID_TREE_REFRESH, &CTargetTreeView::OnRefresh)
    // Drag and drop: target_tree_drop.cpp.
    ON_NOTIFY_REFLECT(TVN_BEGINDRAGW, &CTargetTreeView::OnBeginDrag)
    ON_WM_TIMER()
    ON_WM_DROPFILES()
END_MESSAGE_MAP()

namespace {

// TVS_EDITLABELS is left out here because SetMode switches it on and off with the mode.
// TVS_SHOWSELALWAYS keeps the selected folder marked while another pane has the focus.
const DWORD kTreeStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                         TVS_SHOWSELALWAYS | TVS_TRACKSELECT;
// The longest volume label in characters; the buffers that use it add one for the terminator.
const int kLabelChars = 32;

// nLine is a fixed number chosen by the call site, not the real source line, so it stays the same
// when code moves and can be searched for.
void Report(int nLine, DWORD dwCategory = ERRCAT_API)
{
    CErrorObject(ERRSRC_TARGET_TREE_VIEW, nLine, dwCategory, CString(), ::GetLastError(), nullptr);
}

// Returns the button pressed, which DeleteWithPrompt relies on. Without a main window the box is
// shown with no owner.
int Tell(const CString& strText, UINT nType, UINT nIDPrompt)
{
    CWnd* pMain = AfxGetMainWnd();
    return OrvMessageBox(pMain ? pMain->GetSafeHwnd() : nullptr, strText, headerbar::LoadText(AFX_IDS_APP_TITLE), nType, nIDPrompt);
}

bool IsFolder(const WIN32_FIND_DATAW& fd) { return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// TRUE when the top level holds something of the session imported from the disc in the drive.
BOOL HoldsImportedSession(CKelvasDoc& doc)
{
    // Walks the siblings of the top level and does not descend, so an imported item inside another
    // folder is not noticed. A node whose find data cannot be read is passed over.
    for (HDATADISKFILE h = doc.GetDataRoot(); h; h = doc.GetDataNext(h)) {
        WIN32_FIND_DATAW fd = {};
        if (doc.GetDataFindData(h, &fd) && (fd.dwFileAttributes & ORV_ATTR_IMPORTED)) return TRUE;
    }
    return FALSE;
}

// Adds the colour and mask bitmaps of a shell icon; -1 when there is none.
int AddIcon(CImageList& list, HICON hIcon)
{
    // Takes over hIcon: it is destroyed here whether or not the image was added, so the caller
    // must not use it afterwards.
    if (!hIcon) return -1;
    ICONINFO info = {};
    int index = -1;
    if (::GetIconInfo(hIcon, &info)) {
        // GetIconInfo hands out fresh bitmap copies that the caller must delete, and the image
        // list makes its own copy, so both can go right after the add.
        index = ImageList_Add(list, info.hbmColor, info.hbmMask);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
    }
    ::DestroyIcon(hIcon);
    return index;
}

}  // namespace

CTargetTreeView::CTargetTreeView()
{
    // Without the allocator, AddFolderItem and InsertRootItem give up and the tree stays empty, so
    // a null pointer is a state the rest of the class handles.
    if (FAILED(::SHGetMalloc(&m_pMalloc))) m_pMalloc = nullptr;
}

CTargetTreeView::~CTargetTreeView()
{
    m_imageList.DeleteImageList();
    if (m_pMalloc) m_pMalloc->Release();
}

LRESULT CTargetTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The controller may not exist yet when the first messages arrive, so registration is retried
    // until SetPane returns nonzero. It comes before the dispatch so that the handler of this same
    // message can already be reached through the controller.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_TARGET_TREE, this);
    return CTreeView::WindowProc(message, wParam, lParam);
}

BOOL CTargetTreeView::PreCreateWindow(CREATESTRUCTW& cs)
{
    // Replaces whatever style the creator passed in; a style needed by this pane has to go into
    // kTreeStyle.
    cs.style = kTreeStyle;
    cs.dwExStyle = 0;
    cs.lpszName = nullptr;
    // The list belongs to the view rather than the window, so it is created once and kept if the
    // window is created again.
    if (!m_imageList.GetSafeHandle())
        m_imageList.Create(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), ILC_COLOR32 | ILC_MASK, 10, 10);
    return CTreeView::PreCreateWindow(cs);
}

void CTargetTreeView::OnInitialUpdate()
{
    CTreeView::OnInitialUpdate();
    // Guards against a second initial update; the list needs attaching once, and images added
    // later show up through the same handle.
    if (m_bImageListAttached) return;
    GetTreeCtrl().SetImageList(&m_imageList, TVSIL_NORMAL);
    m_bImageListAttached = TRUE;
}

int CTargetTreeView::OnCreate(LPCREATESTRUCT lpCreateStruct)
{
    if (CTreeView::OnCreate(lpCreateStruct) == -1) return -1;
    // Registration needs a window handle, so it waits until the base class has finished creating
    // the window.
    m_dropTarget.Register(this);
    return 0;
}

void CTargetTreeView::OnDestroy()
{
    CTreeView::OnDestroy();
    RemoveAllItems();
}

void CTargetTreeView::OnPaint()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (pDoc) {
        // The view joins the document on the first paint that finds one. The search through the
        // document's views keeps later paints from adding it twice, and a paint without a document
        // simply leaves the work to the next one.
        bool bKnown = false;
        for (POSITION pos = pDoc->GetFirstViewPosition(); pos && !bKnown;) bKnown = pDoc->GetNextView(pos) == this;
        if (!bKnown) {
            pDoc->AddView(this);
            DragAcceptFiles(TRUE);
        }
    }
    CTreeView::OnPaint();
}

void CTargetTreeView::OnSetFocus(CWnd* pOldWnd)
{
    CTreeView::OnSetFocus(pOldWnd);
    // A client width of zero means the tree is folded away, and the focus is then credited to the
    // list beside it.
    CRect client;
    GetClientRect(&client);
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl())
        pCtrl->SetFocusedView(client.Width() == 0 ? FOCUS_TARGET_LIST : FOCUS_TARGET_TREE);
}

// ---------------------------------------------------------------- items

tagTARGETTREEITEM* CTargetTreeView::ItemData(HTREEITEM hItem) const
{
    // Gives null for a null handle and also for an item whose data was already released, since
    // FreeItemData sets its value to 0. Callers have to test the result.
    return hItem ? reinterpret_cast<tagTARGETTREEITEM*>(GetTreeCtrl().GetItemData(hItem)) : nullptr;
}

HDATADISKFILE CTargetTreeView::GetItemNode(HTREEITEM hItem) const
{
    tagTARGETTREEITEM* pData = ItemData(hItem);
    return pData ? pData->hNode : nullptr;
}

void CTargetTreeView::FreeItemData(HTREEITEM hItem)
{
    // Releases the records of the whole subtree, children first, but leaves the items themselves
    // in the control; the caller deletes those afterwards.
    CTreeCtrl& tree = GetTreeCtrl();
    for (HTREEITEM hChild = tree.GetChildItem(hItem); hChild; hChild = tree.GetNextSiblingItem(hChild))
        FreeItemData(hChild);
    if (tagTARGETTREEITEM* pData = ItemData(hItem)) {
        // The pointer is cleared before the memory goes, because deleting the items can raise a
        // selection change whose handler reads item data. It then finds null instead of a freed
        // record.
        tree.SetItemData(hItem, 0);
        if (m_pMalloc) m_pMalloc->Free(pData);
    }
}

void CTargetTreeView::RemoveItem(HTREEITEM hItem)
{
    // The loops climb from the remembered item to the top, so a handle is dropped when it is hItem
    // itself or lies anywhere below it. They must run before the deletion, as GetParentItem needs
    // live items.
    if (!hItem) return;
    CTreeCtrl& tree = GetTreeCtrl();
    // The current item and the right-clicked one must not outlive their items.
    for (HTREEITEM h = m_hCurrentItem; h; h = tree.GetParentItem(h))
        if (h == hItem) m_hCurrentItem = nullptr;
    for (HTREEITEM h = m_hRightClickItem; h; h = tree.GetParentItem(h))
        if (h == hItem) m_hRightClickItem = nullptr;
    if (hItem == m_hRootItem) m_hRootItem = nullptr;
    FreeItemData(hItem);
    tree.DeleteItem(hItem);
}

void CTargetTreeView::RemoveAllItems()
{
    // Without a window there is no control left to ask for items.
    if (!m_hWnd) return;
    CTreeCtrl& tree = GetTreeCtrl();
    for (HTREEITEM h = tree.GetRootItem(); h; h = tree.GetNextSiblingItem(h)) FreeItemData(h);
    tree.DeleteAllItems();
    // Cleared last, since a selection change raised during the deletion could store a handle in
    // m_hCurrentItem again.
    m_hRootItem = m_hCurrentItem = m_hRightClickItem = nullptr;
}

HTREEITEM CTargetTreeView::FindChildItem(HTREEITEM hParent, HDATADISKFILE hNode)
{
    CTreeCtrl& tree = GetTreeCtrl();
    // Looks at direct children that already have items. For a folder that was never expanded the
    // result is null even if the document holds the node, so callers that need a hit expand the
    // parent first.
    if (!hParent) hParent = m_hRootItem;
    if (!hParent) return nullptr;
    for (HTREEITEM h = tree.GetChildItem(hParent); h; h = tree.GetNextSiblingItem(h)) {
        tagTARGETTREEITEM* pData = ItemData(h);
        if (!pData) {
            Report(1213);
            return nullptr;
        }
        if (pData->hNode == hNode) return h;
    }
    return nullptr;
}

void CTargetTreeView::SetButton(HTREEITEM hItem, BOOL bShown)
{
    // The button is set by hand, independent of the child items present. This lets a folder show
    // that it can be opened before its children have been inserted.
    TVITEMW item = {};
    item.mask = TVIF_CHILDREN;
    item.hItem = hItem;
    item.cChildren = bShown ? 1 : 0;
    GetTreeCtrl().SetItem(&item);
}

HTREEITEM CTargetTreeView::AddFolderItem(HTREEITEM hParent, HDATADISKFILE hNode, const WIN32_FIND_DATAW& fd,
                                         const WIN32_FIND_DATAW* pKept, int nChildren)
{
    // The new record belongs to this function until InsertItem succeeds; from then on the item
    // owns it through lParam and FreeItemData releases it.
    if (!m_pMalloc) return nullptr;
    auto* pData = static_cast<tagTARGETTREEITEM*>(m_pMalloc->Alloc(sizeof(tagTARGETTREEITEM)));
    if (!pData) return nullptr;
    // Shell memory arrives uninitialised, and with pKept null the find data has to stay zero.
    ZeroMemory(pData, sizeof *pData);
    if (pKept) pData->findData = *pKept;
    pData->hNode = hNode;
    // The insert structure wants a writable string, so the name is copied; lstrcpynW cuts it at
    // MAX_PATH - 1 characters and terminates it.
    WCHAR szName[MAX_PATH];
    lstrcpynW(szName, fd.cFileName, MAX_PATH);
    TVINSERTSTRUCTW tvi = {};
    tvi.hParent = hParent ? hParent : TVI_ROOT;
    tvi.hInsertAfter = TVI_LAST;
    tvi.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    tvi.item.pszText = szName;
    tvi.item.iImage = m_nClosedImage;
    tvi.item.iSelectedImage = m_nOpenImage;
    tvi.item.lParam = (LPARAM)pData;
    tvi.item.cChildren = nChildren;
    if (pKept && (pKept->dwFileAttributes & ORV_ATTR_IMPORTED)) {
        // The state is ignored by the control unless TVIF_STATE is in the mask, so the three lines
        // belong together.
        tvi.item.mask |= TVIF_STATE;
        tvi.item.state = TVIS_CUT;
        tvi.item.stateMask = TVIS_CUT;
    }
    HTREEITEM hItem = GetTreeCtrl().InsertItem(&tvi);
    // No item took the record, so nothing else would ever free it.
    if (!hItem) m_pMalloc->Free(pData);
    return hItem;
}

HTREEITEM CTargetTreeView::InsertFolderItem(HDATADISKFILE hNode, HTREEITEM hParent) { return InsertFolder(hNode, hParent, FALSE); }

HTREEITEM CTargetTreeView::InsertNewFolderItem(HDATADISKFILE hNode, HTREEITEM hParent) { return InsertFolder(hNode, hParent, TRUE); }

// A folder just made (bNew): its item keeps only the node, has no state and no button yet.
HTREEITEM CTargetTreeView::InsertFolder(HDATADISKFILE hNode, HTREEITEM hParent, BOOL bNew)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(328);
        return nullptr;
    }
    if (hParent) SetButton(hParent, TRUE);
    WIN32_FIND_DATAW fd = {};
    // Files end here with null, which is how InsertChildren can pass in a folder's whole contents
    // and still get folders alone.
    if (!pDoc->GetDataFindData(hNode, &fd) || !IsFolder(fd)) return nullptr;
    if (bNew) return AddFolderItem(hParent, hNode, fd, nullptr, 0);
    // A flag for the button, not a count. In a folder with two files and a subfolder, the loop
    // passes the files, meets the subfolder, sets 1 and stops; with files alone it stays 0 and no
    // button appears.
    int nChildren = 0;
    for (HDATADISKFILE h = pDoc->GetDataChild(hNode); h; h = pDoc->GetDataNext(h)) {
        WIN32_FIND_DATAW child = {};
        if (!pDoc->GetDataFindData(h, &child)) return nullptr;
        if (IsFolder(child)) {
            nChildren = 1;
            break;
        }
    }
    return AddFolderItem(hParent, hNode, fd, &fd, nChildren);
}

void CTargetTreeView::InsertChildren(HTREEITEM hItem)
{
    CTreeCtrl& tree = GetTreeCtrl();
    tagTARGETTREEITEM* pData = ItemData(hItem);
    // Existing children mean the folder was loaded before; returning here keeps a second expansion
    // from inserting duplicates.
    if (!pData || tree.GetChildItem(hItem)) return;
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return;
    // A null node marks the root item, whose children are the top level of the disc.
    HDATADISKFILE hFirst = pData->hNode ? pDoc->GetDataChild(pData->hNode) : pDoc->GetDataRoot();
    for (HDATADISKFILE h = hFirst; h; h = pDoc->GetDataNext(h)) InsertFolderItem(h, hItem);
}

// ---------------------------------------------------------------- root and label

CString CTargetTreeView::ReadLabel()
{
    // Zero-filled, so the result is an empty string when there is no document.
    wchar_t label[kLabelChars + 1] = {};
    if (CKelvasDoc* pDoc = GetAppDocument()) pDoc->AccessVolumeLabel(label, FALSE);
    return label;
}

void CTargetTreeView::ShowLabel(const CString& strLabel)
{
    // The root item may not exist yet, as when BuildRoot calls this before inserting it; then the
    // header alone gets the text.
    if (m_hRootItem) GetTreeCtrl().SetItemText(m_hRootItem, strLabel);
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->SetTargetHeaderText(strLabel, 0);
}

BOOL CTargetTreeView::InsertRootItem()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!m_pMalloc || !pDoc) return FALSE;
    const CString label = ReadLabel();
    auto* pData = static_cast<tagTARGETTREEITEM*>(m_pMalloc->Alloc(sizeof(tagTARGETTREEITEM)));
    if (!pData) return FALSE;
    // Zeroing also sets hNode to null, and that null is what identifies the root to GetItemNode,
    // InsertChildren and DeleteItemAndNode.
    ZeroMemory(pData, sizeof *pData);
    const BOOL bHasTop = pDoc->GetDataRoot() != nullptr;
    TVINSERTSTRUCTW tvi = {};
    tvi.hParent = TVI_ROOT;
    tvi.hInsertAfter = TVI_LAST;
    tvi.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    tvi.item.pszText = const_cast<LPWSTR>((LPCWSTR)label);
    // Index 0 is the disc bitmap, which BuildRoot adds to the image list before the folder icons.
    // Adding anything ahead of it would shift the root's picture.
    tvi.item.iImage = tvi.item.iSelectedImage = 0;
    tvi.item.lParam = (LPARAM)pData;
    tvi.item.cChildren = bHasTop ? 1 : 0;
    HTREEITEM hRoot = GetTreeCtrl().InsertItem(&tvi);
    if (!hRoot) {
        m_pMalloc->Free(pData);
        return FALSE;
    }
    // Only a session taken from the disc makes the next write an append: the user's own files
    // on a blank disc are a new disc, with its own file system and the offer of another copy.
    if (bHasTop && HoldsImportedSession(*pDoc)) pDoc->SetWriteState(WRITESTATE_MERGE);
    // Both handles are set at once, so the root counts as the current folder even before a
    // selection notification arrives.
    m_hRootItem = m_hCurrentItem = hRoot;
    return TRUE;
}

void CTargetTreeView::LoadFolderIcons()
{
    // The exe type is never read, and asking for it makes Wine's shell answer nothing.
    const UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES | SHGFI_PIDL;
    // An existing folder serves as the model for the icons. With SHGFI_PIDL the first argument of
    // the query is an item ID list cast to a string pointer, not a path.
    ITEMIDLIST* pidl = PathToItemIdList(L"C:\\WINDOWS");
    SHFILEINFOW closed = {}, open = {};
    if (pidl) {
        ::SHGetFileInfoW((LPCWSTR)pidl, 0, &closed, sizeof closed, flags);
        ::SHGetFileInfoW((LPCWSTR)pidl, 0, &open, sizeof open, flags | SHGFI_OPENICON);
        ::CoTaskMemFree(pidl);
    }
    // Without that folder, the shell's own folder icons stand in.
    const UINT byName = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
    // SHGFI_USEFILEATTRIBUTES makes the shell go by the attribute passed in, so no folder of this
    // name has to exist.
    if (!closed.hIcon) ::SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &closed, sizeof closed, byName);
    if (!open.hIcon) ::SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &open, sizeof open, byName | SHGFI_OPENICON);
    // A missing icon leaves -1 in the member, and BuildRoot then tries the loading again the next
    // time it runs.
    m_nClosedImage = AddIcon(m_imageList, closed.hIcon);
    m_nOpenImage = AddIcon(m_imageList, open.hIcon);
}

BOOL CTargetTreeView::BuildRoot()
{
    RemoveAllItems();
    ShowLabel(ReadLabel());
    // The image list survives a rebuild of the tree, so the bitmap goes in once. The flag is set
    // when the add succeeds, which lets a failed attempt be repeated.
    if (!m_bRootBitmapAdded) {
        CBitmap bitmap;
        // The disc image shares its magenta background with the mode images.
        if (bitmap.LoadBitmap(IDB_TARGET_TREE_ROOT)) m_bRootBitmapAdded = m_imageList.Add(&bitmap, RGB(255, 0, 255)) >= 0;
    }
    if (!InsertRootItem()) return FALSE;
    // Must come before the expansion below: that inserts the top folders, and AddFolderItem copies
    // the image indexes into them at that moment.
    if (m_nMode == MODE_DATA_DISC && m_nClosedImage == -1) LoadFolderIcons();
    CTreeCtrl& tree = GetTreeCtrl();
    // In data disc mode, selecting the root makes OnSelChanging send the top level to the list,
    // and expanding it makes OnItemExpanding insert the first folders.
    tree.SelectItem(m_hRootItem);
    tree.Expand(m_hRootItem, TVE_EXPAND);
    tree.EnsureVisible(m_hRootItem);
    return TRUE;
}

void CTargetTreeView::SetMode(int nMode)
{
    // Stored first, because the handlers triggered while the tree is rebuilt below test the mode.
    m_nMode = nMode;
    switch (nMode) {
    case MODE_AUDIO_CD:
        RemoveAllItems();
        ModifyStyle(TVS_EDITLABELS, 0);
        break;
    case MODE_DATA_DISC:
        // The old items go before the document starts over, so none is left holding a node of the
        // previous data. The root is built last, since it reads the document's new top level.
        RemoveAllItems();
        ModifyStyle(0, TVS_EDITLABELS);
        if (CKelvasDoc* pDoc = GetAppDocument()) pDoc->RecreateDataDisc();
        BuildRoot();
        break;
    case MODE_DISC_BACKUP:
        // The items stay in place here; just label editing is turned off.
        ModifyStyle(TVS_EDITLABELS, 0);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- requests

void CTargetTreeView::SendListFolder(HDATADISKFILE hNode)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return;
    // Starts from a fresh value so that nothing from an earlier request leaks in. As a member, the
    // request still exists after this call returns.
    m_request = tagVIEWUPDATEPARAM();
    m_request.nKind = VIEWUPDATE_TARGET_LIST;
    m_request.nAction = 0;
    m_request.hNode = hNode;
    pCtrl->UpdateView(&m_request);
}

void CTargetTreeView::NavigateTo(tagVIEWUPDATEPARAM* pParam) { ApplyUpdate(pParam); }

void CTargetTreeView::GoToParentFolder()
{
    CTreeCtrl& tree = GetTreeCtrl();
    // At the root there is no parent and nothing happens. Otherwise the selection change updates
    // the current item and the list.
    HTREEITEM hParent = m_hCurrentItem ? tree.GetParentItem(m_hCurrentItem) : nullptr;
    if (hParent) tree.SelectItem(hParent);
}

BOOL CTargetTreeView::GetCurrentFolderPath(CString& strPath)
{
    strPath.Empty();
    CTreeCtrl& tree = GetTreeCtrl();
    if (!m_hCurrentItem) return FALSE;
    if (!ItemData(m_hCurrentItem)) {
        Report(818);
        return FALSE;
    }
    // Climbs from the current item and stops below the root, putting names in front: for Live
    // inside Music it builds "Live", then "Music\Live". There is no leading backslash, and the
    // root itself yields an empty path with TRUE.
    for (HTREEITEM h = m_hCurrentItem; h && h != m_hRootItem; h = tree.GetParentItem(h))
        strPath = strPath.IsEmpty() ? tree.GetItemText(h) : tree.GetItemText(h) + L"\\" + strPath;
    return TRUE;
}

void CTargetTreeView::ApplyUpdate(tagVIEWUPDATEPARAM* pParam)
{
    // Requests meant for another pane are ignored. Actions 1 to 4 change the tree or its label;
    // any other value is treated as navigation.
    if (!pParam || pParam->nKind != VIEWUPDATE_TARGET_TREE) return;
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(863);
        return;
    }
    CTreeCtrl& tree = GetTreeCtrl();
    switch (pParam->nAction) {
    case 1:
        Rebuild(pParam->hNode);
        break;
    case 2: {
        // Removes the item from the tree without touching the document. The node is searched among
        // the children of the selected folder, and one that has no item there, such as a file, is
        // ignored.
        HTREEITEM hParent = tree.GetSelectedItem();
        if (!hParent) hParent = m_hRootItem;
        if (HTREEITEM hItem = pParam->hNode ? FindChildItem(hParent, pParam->hNode) : nullptr) RemoveItem(hItem);
        break;
    }
    case 3:
        NewFolder();
        break;
    case 4:
        if (pParam->hNode) {
            // A renamed folder: only its shown item follows; the label is never touched, as the
            // list sends no text with a rename.
            HTREEITEM hItem = FindChildItem(m_hCurrentItem, pParam->hNode);
            WIN32_FIND_DATAW fd = {};
            if (hItem && pDoc->GetDataFindData(pParam->hNode, &fd)) tree.SetItemText(hItem, fd.cFileName);
        } else {
            // A single space stands for an empty label.
            CString strLabel = pParam->strText == L" " ? CString() : pParam->strText;
            wchar_t buffer[MAX_PATH] = {};
            lstrcpynW(buffer, strLabel, MAX_PATH);
            if (pDoc->AccessVolumeLabel(buffer, TRUE)) {
                if (m_hRootItem) tree.SetItemText(m_hRootItem, strLabel);
            } else {
                // The write was refused, so the root item and the header go back to the label the
                // document holds.
                ShowLabel(ReadLabel());
            }
        }
        break;
    default:
        if (pParam->hNode) {
            HTREEITEM hSel = tree.GetSelectedItem();
            if (!hSel) break;
            // Expanding first inserts the children, without which FindChildItem would not find a
            // folder in a branch not opened before.
            tree.Expand(hSel, TVE_EXPAND);
            if (HTREEITEM hItem = FindChildItem(hSel, pParam->hNode)) {
                tree.SelectItem(hItem);
                tree.EnsureVisible(hItem);
            }
        } else if (pParam->pidl) {
            BuildRoot();
        } else if (m_hCurrentItem && m_hCurrentItem == m_hRootItem) {
            // Selecting the root again would raise no notification, so the list is asked for
            // directly.
            SendListFolder(nullptr);
        } else if (m_hRootItem) {
            tree.Expand(m_hRootItem, TVE_EXPAND);
            tree.SelectItem(m_hRootItem);
            tree.EnsureVisible(m_hRootItem);
        }
        break;
    }
}

BOOL CTargetTreeView::Rebuild(HDATADISKFILE hTarget)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return FALSE;
    // The expansions below overwrite m_nLastExpand, so its value is saved first.
    const int nKeptExpand = m_nLastExpand;
    // Without a target, the current folder is remembered by its path and looked up in the
    // document. This has to happen before RemoveAllItems, which clears m_hCurrentItem and the
    // items the path is read from.
    if (!hTarget && m_hCurrentItem && m_hCurrentItem != m_hRootItem) {
        CString strPath;
        if (GetCurrentFolderPath(strPath) && !strPath.IsEmpty()) hTarget = pDoc->FindDataFullPath(strPath);
    }
    RemoveAllItems();
    ShowLabel(ReadLabel());
    if (!InsertRootItem()) return FALSE;
    CTreeCtrl& tree = GetTreeCtrl();
    tree.SelectItem(m_hRootItem);
    tree.Expand(m_hRootItem, TVE_EXPAND);
    tree.EnsureVisible(m_hRootItem);

    // Holds the target and its ancestors, deepest first. For Live inside Music it is Live, Music:
    // the first level matches Music, whose expansion inserts its children, and the second level
    // matches Live and ends the walk.
    std::vector<HDATADISKFILE> chain;
    for (HDATADISKFILE h = hTarget; h; h = pDoc->GetDataParent(h)) chain.push_back(h);
    for (HTREEITEM hLevel = tree.GetChildItem(m_hRootItem); hLevel && !chain.empty();) {
        HTREEITEM hFound = nullptr;
        for (HTREEITEM h = hLevel; h && !hFound; h = tree.GetNextSiblingItem(h))
            for (HDATADISKFILE n : chain)
                if (GetItemNode(h) == n) {
                    hFound = h;
                    break;
                }
        // No item at this level lies on the way to the target, so the selection stays at the last
        // folder reached.
        if (!hFound) break;
        tree.SelectItem(hFound);
        tree.Expand(hFound, TVE_EXPAND);
        if (nKeptExpand == 0) {
            // Collapsing keeps the child items in the control, so the walk can still go on to the
            // next level through GetChildItem.
            tree.Expand(hFound, TVE_COLLAPSE);
            // Set by hand, because once an item has been expanded the control sends no expanding
            // notification for a collapse made by code.
            m_nLastExpand = 0;
        }
        tree.EnsureVisible(hFound);
        if (GetItemNode(hFound) == hTarget) break;
        hLevel = tree.GetChildItem(hFound);
    }
    return TRUE;
}

// ---------------------------------------------------------------- notifications

void CTargetTreeView::OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode != MODE_DATA_DISC) return;
    auto* pNM = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    // The low bits hold the action; the mask strips modifiers such as TVE_EXPANDPARTIAL and
    // TVE_COLLAPSERESET, which would otherwise match no case.
    switch (pNM->action & 0xF) {
    case TVE_COLLAPSE: m_nLastExpand = 0; break;
    case TVE_EXPAND: m_nLastExpand = 1; break;
    case TVE_TOGGLE: m_nLastExpand = !m_nLastExpand; break;
    }
    // Runs before the control opens the item, so the children are there in time. On a collapse
    // they normally exist already and InsertChildren returns at once.
    InsertChildren(pNM->itemNew.hItem);
}

void CTargetTreeView::OnSelChanging(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    auto* pNM = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    // This notification comes before the control changes its selection, so during the call below
    // m_hCurrentItem is the new folder while GetSelectedItem still gives the old one.
    m_hCurrentItem = pNM->itemNew.hItem;
    if (m_nMode == MODE_DATA_DISC) SendListFolder(GetItemNode(m_hCurrentItem));
}

// Item records are not released on TVN_DELETEITEM: FreeItemData has done that before the items are
// deleted.
void CTargetTreeView::OnNothing(NMHDR*, LRESULT* pResult) { *pResult = 0; }

void CTargetTreeView::OnBeginLabelEdit(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode != MODE_DATA_DISC) return;
    m_bEditing = TRUE;
    // The starting text is kept so that OnEndLabelEdit can tell an unchanged name from a new one.
    if (CEdit* pEdit = GetTreeCtrl().GetEditControl()) pEdit->GetWindowText(m_strEditOld);
    else m_strEditOld = GetTreeCtrl().GetItemText(reinterpret_cast<NMTVDISPINFOW*>(pNMHDR)->item.hItem);
}

void CTargetTreeView::OnEndLabelEdit(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    // Wine's control ends an edit a second time when the edit it destroys loses the focus.
    if (m_nMode != MODE_DATA_DISC || !m_bEditing) return;
    // Cleared before the work below, which can open a message box and so move the focus.
    m_bEditing = FALSE;
    auto* pNM = reinterpret_cast<NMTVDISPINFOW*>(pNMHDR);
    CString strText;
    if (CEdit* pEdit = GetTreeCtrl().GetEditControl()) pEdit->GetWindowText(strText);
    else if (pNM->item.pszText) strText = pNM->item.pszText;
    else return;  // cancelled
    strText.Trim();
    // The result stays 0, so the control does not take over the typed text; the functions below
    // set the item text themselves after the document has accepted it. Compared after trimming, so
    // added outer spaces alone count as no change.
    if (strText == m_strEditOld) return;
    HTREEITEM hItem = pNM->item.hItem;
    if (hItem == m_hRootItem) {
        // Labels typed at the root are stored in capitals: "Backup" becomes "BACKUP". An empty
        // entry is dropped and the old label stays.
        strText.MakeUpper();
        if (strText.IsEmpty()) return;
        EndRootEdit(strText);
    } else {
        if (strText.IsEmpty()) return;
        EndFolderEdit(hItem, strText);
    }
}

void CTargetTreeView::EndRootEdit(const CString& strText)
{
    if (!GetMainFrameCtrl()) {
        Report(2435);
        return;
    }
    // A text of 32 characters passes and one of 33 is turned down, with the stored label shown
    // again before the message appears.
    if (strText.GetLength() > kLabelChars) {
        ShowLabel(ReadLabel());
        Tell(headerbar::LoadText(IDS_MSG_15203), MB_ICONINFORMATION, IDS_MSG_15203);
        return;
    }
    CKelvasDoc* pDoc = GetAppDocument();
    wchar_t buffer[kLabelChars + 1] = {};
    // The count given to lstrcpynW includes the terminator, so a label of full length fits without
    // being cut.
    lstrcpynW(buffer, strText, kLabelChars + 1);
    if (pDoc && pDoc->AccessVolumeLabel(buffer, TRUE)) ShowLabel(strText);
}

void CTargetTreeView::EndFolderEdit(HTREEITEM hItem, const CString& strText)
{
    if (!GetMainFrameCtrl()) {
        Report(2435);
        return;
    }
    CGeneralUtil util;
    if (!util.IsValidFileName(strText)) {
        Tell(strText + headerbar::LoadText(IDS_MSG_15014), MB_ICONINFORMATION, IDS_MSG_15014);
        return;
    }
    CKelvasDoc* pDoc = GetAppDocument();
    HDATADISKFILE hNode = GetItemNode(hItem);
    if (!pDoc || !hNode) return;
    // Three outcomes: INVALID_HANDLE_VALUE brings up a message, null ends the edit silently, and
    // any other handle means the document took the name.
    HDATADISKFILE hRenamed = pDoc->RenameDataItem(hNode, strText);
    if (hRenamed == INVALID_HANDLE_VALUE) {
        Tell(headerbar::LoadText(IDS_MSG_15206), MB_ICONINFORMATION, IDS_MSG_15206);
        return;
    }
    if (!hRenamed) return;
    GetTreeCtrl().SetItemText(hItem, strText);
    // The folder may be listed in the current one, so the list is sent again to pick up the new
    // name.
    SendListFolder(GetItemNode(m_hCurrentItem));
}

void CTargetTreeView::OnRightClick(NMHDR*, LRESULT* pResult)
{
    *pResult = 0;
    if (!GetMainFrameCtrl()) {
        Report(1806);
        return;
    }
    CPoint ptScreen;
    ::GetCursorPos(&ptScreen);
    // The hit test needs client coordinates, while the menu is placed in screen coordinates, so
    // both points are kept.
    TVHITTESTINFO hit = {};
    hit.pt = ptScreen;
    ScreenToClient(&hit.pt);
    HTREEITEM hItem = GetTreeCtrl().HitTest(&hit);
    // A click beside the items stores null, so the menu commands do not act on a folder clicked
    // earlier. The handle has to outlast the menu, because the command handlers read it.
    m_hRightClickItem = (hit.flags & TVHT_ONITEM) ? hItem : nullptr;
    ShowContextMenu(m_hRightClickItem, hit.flags, ptScreen);
}

void CTargetTreeView::ShowContextMenu(HTREEITEM hItem, UINT nFlags, CPoint ptScreen)
{
    CMenu menu;
    if (!menu.LoadMenu(IDR_TARGET_TREE_MENU)) return;
    CMenu* pPopup = menu.GetSubMenu(0);
    if (!pPopup) return;
    if (hItem && (nFlags & TVHT_ONITEM)) {
        if (!ItemData(hItem)) return;
        // The root stands for the disc, so it can be renamed and opened but not deleted.
        if (hItem == m_hRootItem) pPopup->EnableMenuItem(ID_TREE_DELETE, MF_BYCOMMAND | MF_GRAYED);
    } else {
        // Off the items there is nothing for these four to act on; the other entries stay
        // available.
        for (UINT id : {ID_TREE_RENAME, ID_TREE_EXPAND, ID_TREE_DELETE, ID_TREE_COLLAPSE})
            pPopup->EnableMenuItem(id, MF_BYCOMMAND | MF_GRAYED);
    }
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (m_nMode == MODE_DATA_DISC && pCtrl && pCtrl->m_bTargetTreeShown)
        pPopup->CheckMenuItem(ID_TARGET_SHOW_TREE, MF_BYCOMMAND | MF_CHECKED);
    // With this view as owner, the chosen command arrives at its own message map.
    pPopup->TrackPopupMenu(TPM_RIGHTBUTTON, ptScreen.x, ptScreen.y, this);
}

void CTargetTreeView::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    // Outside data disc mode the key is swallowed: the base class does not see it either, so the
    // arrow keys do not move the selection.
    if (m_nMode != MODE_DATA_DISC) return;
    switch (nChar) {
    case VK_DELETE:
        DeleteWithPrompt(nullptr);
        break;
    case VK_F2: {
        CTreeCtrl& tree = GetTreeCtrl();
        if (!tree.EditLabel(tree.GetSelectedItem())) Report(2596);
        break;
    }
    case VK_F5:
        OnRefresh();
        break;
    }
    CTreeView::OnKeyDown(nChar, nRepCnt, nFlags);
}

// ---------------------------------------------------------------- commands

void CTargetTreeView::NewFolder()
{
    const CString strName = headerbar::LoadText(IDS_NEW_FOLDER_NAME);
    CTreeCtrl& tree = GetTreeCtrl();
    // A right-clicked folder takes precedence over the current one as the parent of the new
    // folder.
    if (m_hRightClickItem) m_hCurrentItem = m_hRightClickItem;
    if (!ItemData(m_hCurrentItem)) return;
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(2641);
        return;
    }
    // With the root as parent the node is null, which places the folder at the top level.
    HDATADISKFILE hNode = pDoc->CreateDataFolder(GetItemNode(m_hCurrentItem), strName);
    if (!hNode) return;
    // Kept in a local variable, since the notifications raised below write to m_hCurrentItem.
    HTREEITEM hCurrent = m_hCurrentItem;
    // Children inserted already get the new one; otherwise the expansion below reads them all.
    if (tree.GetChildItem(hCurrent)) InsertNewFolderItem(hNode, hCurrent);
    else SetButton(hCurrent, TRUE);
    tree.Expand(hCurrent, TVE_EXPAND);
    tree.SelectItem(hCurrent);
    tree.EnsureVisible(hCurrent);
    // If the folder was already selected, SelectItem raises no notification, so the list is
    // refreshed explicitly to show the new folder.
    if (m_nMode == MODE_DATA_DISC) SendListFolder(GetItemNode(hCurrent));
}

void CTargetTreeView::OnNewFolder() { NewFolder(); }

void CTargetTreeView::DeleteWithPrompt(HTREEITEM hItem)
{
    CTreeCtrl& tree = GetTreeCtrl();
    // A selection is required even when hItem is given.
    if (m_nMode != MODE_DATA_DISC || !tree.GetSelectedItem()) return;
    if (Tell(headerbar::LoadText(IDS_MSG_15009), MB_YESNO | MB_ICONQUESTION, IDS_MSG_15009) != IDYES) return;
    // Selected after the user has agreed, so answering No leaves the selection where it was. If
    // the selection cannot be moved, nothing is deleted.
    if (hItem && !tree.SelectItem(hItem)) return;
    if (!hItem) hItem = tree.GetSelectedItem();
    DeleteItemAndNode(hItem);
}

void CTargetTreeView::DeleteItemAndNode(HTREEITEM hItem)
{
    tagTARGETTREEITEM* pData = ItemData(hItem);
    if (!pData) {
        Report(1436);
        return;
    }
    CKelvasDoc* pDoc = GetAppDocument();
    // The root stands for the disc itself and is never deleted.
    if (!pDoc || !pData->hNode || !pDoc->DeleteDataItem(pData->hNode)) return;
    CTreeCtrl& tree = GetTreeCtrl();
    // Read before the removal, after which hItem and pData are no longer valid.
    HTREEITEM hParent = tree.GetParentItem(hItem);
    RemoveItem(hItem);
    // When the last child item has gone, the parent loses its button, as there is nothing left to
    // open.
    if (hParent && !tree.GetChildItem(hParent)) SetButton(hParent, FALSE);
    if (m_nMode == MODE_DATA_DISC)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->UpdateCompilationSize(~0ull);
}

void CTargetTreeView::OnDeleteFolder() { DeleteWithPrompt(m_hRightClickItem); }

void CTargetTreeView::OnRenameFolder()
{
    // This just opens the edit field; the new name is handled in OnEndLabelEdit.
    if (!GetTreeCtrl().EditLabel(m_hRightClickItem)) Report(2810);
}

void CTargetTreeView::OnExpandFolder()
{
    if (m_nMode != MODE_DATA_DISC || !m_hRightClickItem) return;
    CTreeCtrl& tree = GetTreeCtrl();
    // The selection change brings the list to this folder as well, so both panes agree.
    tree.SelectItem(m_hRightClickItem);
    tree.Expand(m_hRightClickItem, TVE_EXPAND);
    tree.EnsureVisible(m_hRightClickItem);
}

void CTargetTreeView::OnCollapseFolder()
{
    if (m_nMode != MODE_DATA_DISC || !m_hRightClickItem) return;
    CTreeCtrl& tree = GetTreeCtrl();
    // Selecting the folder first takes the selection off anything inside it before the branch
    // closes.
    tree.SelectItem(m_hRightClickItem);
    tree.Expand(m_hRightClickItem, TVE_COLLAPSE);
    tree.EnsureVisible(m_hRightClickItem);
}

void CTargetTreeView::OnShowTree()
{
    CWnd* pMain = AfxGetMainWnd();
    if (!pMain) {
        Report(2846);
        return;
    }
    // The popup menu delivers the command to this view, so it is passed on to the main window
    // under the same ID.
    pMain->SendMessage(WM_COMMAND, ID_TARGET_SHOW_TREE);
}

void CTargetTreeView::OnRefresh()
{
    // Goes through ApplyUpdate like a request from another pane, and ends in Rebuild.
    tagVIEWUPDATEPARAM request;
    request.nKind = VIEWUPDATE_TARGET_TREE;
    request.nAction = 1;
    ApplyUpdate(&request);
}

// ---------------------------------------------------------------- top level after an import

void CTargetTreeView::SyncRootFolders()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return;
    for (HDATADISKFILE h = pDoc->GetDataRoot(); h; h = pDoc->GetDataNext(h)) {
        // Folders already shown are skipped, so a repeated call adds just the missing ones.
        if (FindChildItem(m_hRootItem, h)) continue;
        wchar_t source[MAX_PATH + 1] = {};
        // A node with a source path is judged by the file on disk, and one without by the
        // document's own find data and its place on the disc.
        if (pDoc->GetDataSourceFilename(h, source) && source[0]) {
            WIN32_FIND_DATAW fd = {};
            HANDLE hFind = ::FindFirstFileW(source, &fd);
            // A source that can no longer be found ends the whole pass, including the list refresh
            // at the end.
            if (hFind == INVALID_HANDLE_VALUE) {
                Report(698, ERRCAT_BAD_HANDLE);
                return;
            }
            ::FindClose(hFind);
            if (!IsFolder(fd)) continue;
            // The ID list serves as a test of whether the shell can resolve the path and is freed
            // at once; a folder that fails it is skipped.
            if (ITEMIDLIST* pidl = PathToItemIdList(source)) {
                ::CoTaskMemFree(pidl);
                InsertFolderItem(h, m_hRootItem);
            }
            continue;
        }
        WIN32_FIND_DATAW fd = {};
        if (!pDoc->GetDataFindData(h, &fd)) return;
        if (!IsFolder(fd)) continue;
        wchar_t discPath[MAX_PATH] = {};
        if (!pDoc->GetDataFilename(h, discPath)) return;
        CString strShellPath;
        // Drive numbers start at 1, so 4 gives 'A' + 4 - 1, the letter D. One leading backslash is
        // dropped to avoid a double one: "\Music" becomes "D:\Music".
        strShellPath.Format(L"%c:\\%ls", L'A' + pDoc->GetTargetDrive() - 1, discPath[0] == L'\\' ? discPath + 1 : discPath);
        ITEMIDLIST* pidl = PathToItemIdList(strShellPath);
        // Unlike a source folder the shell cannot resolve, a disc folder it cannot resolve stops
        // the pass.
        if (!pidl) return;
        ::CoTaskMemFree(pidl);
        if (!InsertFolderItem(h, m_hRootItem)) return;
    }
    if (!m_hRootItem) return;
    // With the root already current, a new selection would not notify, so the list is sent
    // directly; otherwise selecting the root does it.
    if (m_hCurrentItem == m_hRootItem) {
        SendListFolder(nullptr);
    } else {
        CTreeCtrl& tree = GetTreeCtrl();
        tree.SelectItem(m_hRootItem);
        tree.Expand(m_hRootItem, TVE_EXPAND);
        tree.EnsureVisible(m_hRootItem);
    }
}
