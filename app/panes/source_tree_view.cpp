/*
 * Shows the shell's folders as a tree, fills it level by level as items are expanded, and tells
 * the source list which folder to show. Each tree item owns an absolute item ID list, reached
 * through its item data. SetMode picks a start folder and hands it to NavigateTo, which rebuilds
 * the tree and walks down to that folder; selecting it raises OnSelChanged, which updates the list
 * and stores the folder for the current mode. The stored folders are read from the registry in the
 * constructor and written back in OnDestroy, so they must outlive the mode changes in between.
 */
#include "panes/source_tree_view.h"

#include "frame/main_frame_ctrl.h"
#include "panes/source_ctrl_wnd.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_app.h"
#include "shell/modes.h"

#include "afxole.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <cstring>

IMPLEMENT_DYNCREATE(CSourceTreeView, CTreeView)

BEGIN_MESSAGE_MAP(CSourceTreeView, CTreeView)
    ON_NOTIFY_REFLECT(TVN_SELCHANGEDW, &CSourceTreeView::OnSelChanged)
    ON_NOTIFY_REFLECT(TVN_ITEMEXPANDINGW, &CSourceTreeView::OnItemExpanding)
    ON_NOTIFY_REFLECT(TVN_BEGINDRAGW, &CSourceTreeView::OnBeginDrag)
    ON_NOTIFY_REFLECT(NM_RCLICK, &CSourceTreeView::OnRightClick)
    ON_WM_SETFOCUS()
    ON_WM_KEYDOWN()
    ON_WM_DESTROY()
    ON_COMMAND(ID_SOURCE_TREE_REFRESH, &CSourceTreeView::OnRefresh)
    ON_COMMAND(ID_SOURCE_TREE_ADD_FOLDER, &CSourceTreeView::OnAddFolder)
    ON_COMMAND(ID_SOURCE_TREE_EXPAND, &CSourceTreeView::OnExpand)
    ON_COMMAND(ID_SOURCE_TREE_COLLAPSE, &CSourceTreeView::OnCollapse)
    ON_COMMAND(ID_SOURCE_SHOW_TREE, &CSourceTreeView::OnShowTree)
END_MESSAGE_MAP()

namespace {

// Reads the thread's last error itself, so it has to be called before another API call can
// overwrite that value.
void Report(int nLine)
{
    CErrorObject(ERRSRC_SOURCE_TREE_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// Ties a mode to the string IDs of its two registry value names: the raw bytes of the folder's ID
// list and their count. OnDestroy dereferences RememberedSlot for every entry without a test, so a
// mode added here needs a slot there too.
struct RegNames {
    int nMode;
    UINT nValue, nSize;
};
const RegNames kRegNames[] = {
    {MODE_AUDIO_CD, IDS_REG_BINARYAUDIODIRPATH, IDS_REG_BINARYAUDIODIRPATHSIZE},
    {MODE_DATA_DISC, IDS_REG_BINARYDATADIRPATH, IDS_REG_BINARYDATADIRPATHSIZE},
    {MODE_IMAGE_TO_DISC, IDS_REG_BINARYIMGKELVASDIRPATH, IDS_REG_BINARYIMGKELVASDIRPATHSIZE},
};

// Returns NULL for a mode that remembers no folder; LoadLastFolder treats that as nothing to load.
const RegNames* NamesOf(int nMode)
{
    for (const RegNames& r : kRegNames)
        if (r.nMode == nMode) return &r;
    return nullptr;
}

// The copy belongs to the caller, who releases it with Free. NULL comes back when the list has no
// size or the allocation fails, so callers test the result.
ITEMIDLIST* Copy(const ITEMIDLIST* pidl)
{
    const UINT cb = GetItemIdListSize(pidl);
    if (!cb) return nullptr;
    ITEMIDLIST* copy = AllocItemIdList(cb);
    if (copy) memcpy(copy, pidl, cb);
    return copy;
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing. The destructor relies on this after OnDestroy has already freed the remembered folders.
void Free(ITEMIDLIST*& pidl)
{
    if (pidl) ::CoTaskMemFree(pidl);
    pidl = nullptr;
}

// The caller owns the returned list and frees it with CoTaskMemFree; NULL means the shell has no
// such folder.
ITEMIDLIST* SpecialFolder(int csidl)
{
    ITEMIDLIST* pidl = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &pidl))) return nullptr;
    return pidl;
}

// Gives an empty string for virtual folders, which have no file-system path. Callers use that to
// tell them from real directories.
CString PathOf(const ITEMIDLIST* pidl)
{
    WCHAR path[MAX_PATH] = L"";
    if (!pidl || !::SHGetPathFromIDListW(pidl, path)) return CString();
    return path;
}

BOOL DisplayNameOf(const ITEMIDLIST* pidl, CString& name)
{
    SHFILEINFOW info = {};
    if (!::SHGetFileInfoW((LPCWSTR)pidl, 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME)) return FALSE;
    name = info.szDisplayName;
    return TRUE;
}

BOOL IsEmptyList(const ITEMIDLIST* pidl) { return !pidl || pidl->mkid.cb == 0; }

// Both lists must be absolute, because they are compared by the desktop folder. The code part of
// the result is 0 for equal items and non-zero for an ordering. A missing list equals nothing, not
// even another missing one.
BOOL SameItem(IShellFolder* pDesktop, const ITEMIDLIST* a, const ITEMIDLIST* b)
{
    if (!a || !b) return FALSE;
    const HRESULT hr = pDesktop->CompareIDs((LPARAM)SHCIDS_CANONICALONLY, a, b);
    return SUCCEEDED(hr) && HRESULT_CODE(hr) == 0;
}

}  // namespace

// ---------------------------------------------------------------- free helpers

BOOL IsCompleteItemIdList(const void* pData, UINT n)
{
    // Walks the items by their leading 2-byte sizes and accepts the block only if the zero
    // terminator takes up its last two bytes. With n = 7 and a first size of 5, the walk reaches
    // offset 5, reads 0, and 5 == 7 - 2 gives TRUE; with n = 8 the same bytes fail because one is
    // left over.
    if (!pData || n < 2) return FALSE;
    const BYTE* p = static_cast<const BYTE*>(pData);
    UINT off = 0;
    while (off + 2 <= n) {
        USHORT cb;
        memcpy(&cb, p + off, sizeof cb);
        if (cb == 0) return off == n - 2;
        // A real item has its size field and at least one byte of data, and may not reach past the
        // block. The lower bound also guarantees that the walk moves forward.
        if (cb < 3 || cb > n - off) return FALSE;
        off += cb;
    }
    return FALSE;
}

// Tests the drive, not the folder itself: it tries to open the root of the drive the path lies on.
// The error mode is set first so that an empty drive fails the open instead of raising a system
// message box.
BOOL IsFolderReachable(const ITEMIDLIST* pidl)
{
    const CString path = PathOf(pidl);
    const int nDrive = ::PathGetDriveNumberW(path);
    // Virtual folders and network paths have no drive letter, so there is no drive to test and
    // they count as reachable.
    if (nDrive < 0) return TRUE;
    ::SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
    WCHAR device[] = L"\\\\.\\A:\\";
    // Index 4 is the letter's place in the device string; drive number 2 turns the A into C.
    device[4] = (WCHAR)(L'A' + nDrive);
    // The trailing backslash names the root directory, and CreateFile opens a directory only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = ::CreateFileW(device, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_READONLY, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    ::CloseHandle(h);
    return TRUE;
}

// ---------------------------------------------------------------- construction

CSourceTreeView::CSourceTreeView()
{
    if (FAILED(::SHGetMalloc(&m_pMalloc))) m_pMalloc = nullptr;
    // One block reused by OnSelChanged for every update it sends to the list.
    m_pUpdate = new tagVIEWUPDATEPARAM;
    // Loaded before any window exists, so that the first SetMode can already start in the
    // remembered folder.
    LoadLastFolder(MODE_AUDIO_CD);
    LoadLastFolder(MODE_DATA_DISC);
    LoadLastFolder(MODE_IMAGE_TO_DISC);
    // The drag source needs OLE on this thread.
    m_bOleInitialized = SUCCEEDED(::OleInitialize(nullptr));
}

CSourceTreeView::~CSourceTreeView()
{
    // Normally freed on WM_DESTROY; a tree that never had a window frees them here.
    Free(m_pidlAudio);
    Free(m_pidlData);
    Free(m_pidlImage);
    Free(m_pidlLastInserted);
    delete m_pUpdate;
    if (m_pMalloc) m_pMalloc->Release();
    // Balances the constructor's call. OleInitialize also succeeds, with S_FALSE, when the thread
    // was already initialized, and that call has to be balanced as well.
    if (m_bOleInitialized) ::OleUninitialize();
}

// Gives the address of the slot so that callers can replace the list in place. NULL means the mode
// remembers no folder, which OnSelChanged uses to skip storing.
ITEMIDLIST** CSourceTreeView::RememberedSlot(int nMode)
{
    switch (nMode) {
    case MODE_AUDIO_CD: return &m_pidlAudio;
    case MODE_DATA_DISC: return &m_pidlData;
    case MODE_IMAGE_TO_DISC: return &m_pidlImage;
    default: return nullptr;
    }
}

// The returned list stays the view's property and is freed at the next selection change in that
// mode or when the window is destroyed; a caller that keeps it needs a copy.
const ITEMIDLIST* CSourceTreeView::GetRememberedFolder(int nMode) const
{
    return const_cast<CSourceTreeView*>(this)->RememberedSlot(nMode) ? *const_cast<CSourceTreeView*>(this)->RememberedSlot(nMode)
                                                                      : nullptr;
}

BOOL CSourceTreeView::IsBrowsingMode() const
{
    return m_nMode == MODE_AUDIO_CD || m_nMode == MODE_DATA_DISC || m_nMode == MODE_IMAGE_TO_DISC;
}

// Reads the value in two passes, first its type and size, then its bytes. The slot is replaced
// only once the data has passed every check, so a failure leaves it as it was.
BOOL CSourceTreeView::LoadLastFolder(int nMode)
{
    const RegNames* names = NamesOf(nMode);
    ITEMIDLIST** slot = RememberedSlot(nMode);
    if (!names || !slot) return FALSE;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Str(IDS_REG_SETTINGS_KEY), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return FALSE;
    const CString value = Str(names->nValue), size = Str(names->nSize);
    DWORD type = 0, n = 0;
    // A missing value or one of another type becomes size 0, which skips the rest but still closes
    // the key.
    if (::RegQueryValueExW(hKey, value, nullptr, &type, nullptr, &n) != ERROR_SUCCESS || type != REG_BINARY) n = 0;
    DWORD stored = 0, cbStored = sizeof stored, sizeType = 0;
    BOOL bResult = FALSE;
    // The separately stored count must match the size the registry reports. OnDestroy writes the
    // bytes before the count, so a pair that was written only halfway is refused when the sizes
    // differ.
    if (n && ::RegQueryValueExW(hKey, size, nullptr, &sizeType, (BYTE*)&stored, &cbStored) == ERROR_SUCCESS &&
        sizeType == REG_DWORD && cbStored == sizeof stored && stored == n) {
        BYTE* buffer = static_cast<BYTE*>(::CoTaskMemAlloc(n));
        DWORD cbRead = n;
        // Only a complete list is taken: anything else would be walked past its end later.
        if (buffer && ::RegQueryValueExW(hKey, value, nullptr, &type, buffer, &cbRead) == ERROR_SUCCESS &&
            cbRead == n && IsCompleteItemIdList(buffer, n)) {
            const ITEMIDLIST* pidl = reinterpret_cast<const ITEMIDLIST*>(buffer);
            if (GetItemIdListSize(pidl)) {
                Free(*slot);
                *slot = Copy(pidl);
                bResult = *slot != nullptr;
            }
        }
        if (buffer) ::CoTaskMemFree(buffer);
    }
    ::RegCloseKey(hKey);
    return bResult;
}

BOOL CSourceTreeView::PreCreateWindow(CREATESTRUCT& cs)
{
    // The style is replaced, not extended, so nothing passed in by the creator survives.
    // TVS_SHOWSELALWAYS keeps the current folder marked while the list has the focus.
    cs.style = WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
               TVS_SHOWSELALWAYS | TVS_TRACKSELECT;
    cs.dwExStyle = 0;
    cs.lpszName = L"";
    return CTreeView::PreCreateWindow(cs);
}

LRESULT CSourceTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tried again on each message until SetPane accepts the window, because the frame's controller
    // may not exist yet when the first messages arrive.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_SOURCE_TREE, this);
    return CTreeView::WindowProc(message, wParam, lParam);
}

void CSourceTreeView::OnInitialUpdate()
{
    CTreeView::OnInitialUpdate();
    // The tree is built here once at most. SetMode clears the flag too, so a folder it has already
    // navigated to is not thrown away by a later initial update.
    if (!m_bFirstUpdate) return;
    CTreeCtrl& tree = GetTreeCtrl();
    if (!tree.SendMessage(TVM_GETIMAGELIST, TVSIL_NORMAL)) {
        SHFILEINFOW info = {};
        // The call is made for its return value, the system's shared small-icon list. The icon
        // indices that InsertFolderItem stores refer to this list, so no other list may be set on
        // the tree.
        HIMAGELIST hImages = (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        if (hImages) tree.SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, (LPARAM)hImages);
    }
    Rebuild(TRUE);
    m_bFirstUpdate = FALSE;
}

// ---------------------------------------------------------------- items

const ITEMIDLIST* CSourceTreeView::GetItemIdList(HTREEITEM hItem) const
{
    // The result is the item's own list, not a copy. It is valid until the item is deleted, which
    // includes any Rebuild.
    if (!hItem || !m_hWnd) return nullptr;
    ITEMIDLIST** pBlock = reinterpret_cast<ITEMIDLIST**>(GetTreeCtrl().GetItemData(hItem));
    return pBlock ? *pBlock : nullptr;
}

// Handles the item, its following siblings and everything below them, and frees both allocations
// behind each: the ID list and the block that points to it. The tree items themselves stay until
// DeleteAll removes them.
void CSourceTreeView::DeleteItemsDepthFirst(HTREEITEM hItem)
{
    CTreeCtrl& tree = GetTreeCtrl();
    for (HTREEITEM h = hItem; h; h = tree.GetNextSiblingItem(h)) {
        DeleteItemsDepthFirst(tree.GetChildItem(h));
        if (ITEMIDLIST** pBlock = reinterpret_cast<ITEMIDLIST**>(tree.GetItemData(h))) {
            // Cleared before freeing, because DeleteAllItems can still send notifications; their
            // handlers then get NULL from GetItemIdList instead of a freed pointer.
            tree.SetItemData(h, 0);
            Free(*pBlock);
            ::CoTaskMemFree(pBlock);
        }
    }
}

void CSourceTreeView::DeleteAll()
{
    CTreeCtrl& tree = GetTreeCtrl();
    // Must run before DeleteAllItems, since afterwards the item data can no longer be reached and
    // its memory would be lost.
    DeleteItemsDepthFirst(tree.GetRootItem());
    tree.DeleteAllItems();
    m_hCurrent = m_hContext = nullptr;
}

// Starts over with the desktop and its direct children; deeper levels are loaded later. Every ID
// list and item handle obtained before the call is invalid afterwards. Returns 0 only if the
// desktop folder cannot be obtained.
int CSourceTreeView::Rebuild(BOOL bSelect)
{
    DeleteAll();
    ITEMIDLIST* pidlDesktop = SpecialFolder(CSIDL_DESKTOP);
    IShellFolder* pDesktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&pDesktop)) || !pDesktop) {
        Report(348);
        if (pidlDesktop) ::CoTaskMemFree(pidlDesktop);
        return 0;
    }
    m_hCurrent = InsertFolderItem(pidlDesktop, TVI_ROOT, pDesktop);
    // No parent list is passed, because the ID lists of the desktop's children are already
    // absolute.
    InsertChildFolders(pDesktop, nullptr, m_hCurrent);
    if (m_hCurrent) {
        // NavigateTo passes FALSE: selecting the desktop would run OnSelChanged, send the list
        // there and overwrite the remembered folder before the real target is found.
        if (bSelect) GetTreeCtrl().SelectItem(m_hCurrent);
        GetTreeCtrl().Expand(m_hCurrent, TVE_EXPAND);
    }
    pDesktop->Release();
    if (pidlDesktop) ::CoTaskMemFree(pidlDesktop);
    return 1;
}

HTREEITEM CSourceTreeView::InsertFolderItem(const ITEMIDLIST* pidl, HTREEITEM hParent, IShellFolder*)
{
    // Returns NULL for a folder left out of the tree as well as for a failure, so callers cannot
    // tell the two apart.
    if (!pidl || !CGeneralUtil().IsNotSpecialFolder(pidl)) return nullptr;
    Free(m_pidlLastInserted);
    // Kept so that NavigateTo has a folder to reload when nothing is selected.
    m_pidlLastInserted = Copy(pidl);
    SHFILEINFOW info = {};
    if (!::SHGetFileInfoW((LPCWSTR)pidl, 0, &info, sizeof info,
                          SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON))
        return nullptr;
    SHFILEINFOW open = {};
    ::SHGetFileInfoW((LPCWSTR)pidl, 0, &open, sizeof open, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON);

    // The item data is not the ID list but a small block holding a pointer to it. GetItemIdList
    // and DeleteItemsDepthFirst depend on this double step.
    ITEMIDLIST** pBlock = static_cast<ITEMIDLIST**>(::CoTaskMemAlloc(sizeof(ITEMIDLIST*)));
    if (!pBlock) return nullptr;
    *pBlock = Copy(pidl);
    if (!*pBlock) {
        ::CoTaskMemFree(pBlock);
        return nullptr;
    }
    TVINSERTSTRUCTW tvis = {};
    tvis.hParent = hParent;
    tvis.hInsertAfter = TVI_LAST;
    TVITEMW& item = tvis.item;
    item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
    const DWORD a = info.dwAttributes;
    if (a != 0xFFFFFFFF && (a & SFGAO_FOLDER) && (a & SFGAO_HASSUBFOLDER)) {
        // Shows the expand button although no child has been inserted yet; OnItemExpanding loads
        // the children when the button is first used.
        item.cChildren = 1;
    } else if (a & SFGAO_GHOSTED) {
        item.state = TVIS_CUT;
        item.stateMask = TVIS_CUT;
    }
    if (a & SFGAO_SHARE) {
        item.state = INDEXTOOVERLAYMASK(1);
        item.stateMask = TVIS_OVERLAYMASK;
    }
    item.pszText = info.szDisplayName;
    item.iImage = info.iIcon;
    item.iSelectedImage = open.iIcon;
    item.lParam = (LPARAM)pBlock;
    HTREEITEM hItem = GetTreeCtrl().InsertItem(&tvis);
    // Without an item nothing would ever free the block, so it is released here.
    if (!hItem) {
        Free(*pBlock);
        ::CoTaskMemFree(pBlock);
    }
    return hItem;
}

// Appends the subfolders in the order the shell enumerates them. pidlParent is NULL for the
// desktop; otherwise it is put in front of each child's relative list to make an absolute one. The
// return value is 0 in all cases and says nothing about success.
int CSourceTreeView::InsertChildFolders(IShellFolder* pFolder, const ITEMIDLIST* pidlParent, HTREEITEM hParent)
{
    if (!pFolder) return 0;
    SHCONTF flags = SHCONTF_FOLDERS;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (pCtrl && !pCtrl->m_appOptions.bHideHiddenFiles) flags |= SHCONTF_INCLUDEHIDDEN;
    // While the mouse is captured Windows sends no WM_SETCURSOR, so the wait cursor stays until
    // the enumeration ends.
    SetCapture();
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    IEnumIDList* pEnum = nullptr;
    // EnumObjects may succeed with S_FALSE and no enumerator, hence the second test.
    if (SUCCEEDED(pFolder->EnumObjects(m_hWnd, flags, &pEnum)) && pEnum) {
        ITEMIDLIST* pidlChild = nullptr;
        ULONG fetched = 0;
        while (pEnum->Next(1, &pidlChild, &fetched) == S_OK && pidlChild) {
            ITEMIDLIST* pidlAbs = pidlParent ? ConcatItemIdLists(pidlParent, pidlChild) : Copy(pidlChild);
            if (pidlAbs) InsertFolderItem(pidlAbs, hParent, pFolder);
            Free(pidlAbs);
            // Also resets the pointer, so the loop condition never sees the previous child again.
            Free(pidlChild);
        }
        pEnum->Release();
    }
    ::ReleaseCapture();
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    return 0;
}

int CSourceTreeView::LoadChildFolders(const ITEMIDLIST* pidl, HTREEITEM hItem)
{
    IShellFolder* pDesktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&pDesktop)) || !pDesktop) return 0;
    IShellFolder* pFolder = nullptr;
    if (IsEmptyList(pidl)) {
        pFolder = pDesktop;
        // The extra reference lets pFolder and pDesktop be released separately, just as when
        // pFolder comes from BindToObject.
        pFolder->AddRef();
    } else if (FAILED(pDesktop->BindToObject(pidl, nullptr, IID_IShellFolder, (void**)&pFolder))) {
        pFolder = nullptr;
    }
    if (pFolder) {
        InsertChildFolders(pFolder, IsEmptyList(pidl) ? nullptr : pidl, hItem);
        pFolder->Release();
    }
    pDesktop->Release();
    return 0;
}

// Searches only the direct children of the selected item, or of the root when nothing is selected,
// and compares display names rather than ID lists. The children must already be loaded, and the
// first of several equal names wins.
HTREEITEM CSourceTreeView::FindChildByName(const ITEMIDLIST* pidl)
{
    CTreeCtrl& tree = GetTreeCtrl();
    HTREEITEM hStart = tree.GetSelectedItem();
    if (!hStart) hStart = tree.GetRootItem();
    if (!hStart) return nullptr;
    CString wanted;
    const BOOL bWanted = pidl && DisplayNameOf(pidl, wanted);
    for (HTREEITEM h = tree.GetChildItem(hStart); h; h = tree.GetNextSiblingItem(h)) {
        const ITEMIDLIST* pidlChild = GetItemIdList(h);
        if (!pidlChild) return nullptr;
        CString name;
        if (bWanted && DisplayNameOf(pidlChild, name) && name == wanted) return h;
    }
    return nullptr;
}

// ---------------------------------------------------------------- navigation

int CSourceTreeView::SetMode(int nMode)
{
    // Set before navigating, because OnSelChanged uses it to choose the slot the new folder is
    // stored in.
    m_nMode = nMode;
    // These modes do not browse folders, so the tree is left as it is and 1 is returned; the other
    // paths return 0, even on success.
    if (nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE) return 1;
    m_bFirstUpdate = FALSE;
    ITEMIDLIST* pidlStart = nullptr;
    BOOL bNeedDocuments = FALSE;
    int nLine = 271;
    switch (nMode) {
    case MODE_AUDIO_CD:
        if (m_pidlAudio) {
            // A copy is taken because pidlStart is freed at the end wherever it came from, and the
            // slot must keep its own list.
            pidlStart = Copy(m_pidlAudio);
        } else if (!(pidlStart = SpecialFolder(CSIDL_MYMUSIC))) {
            bNeedDocuments = TRUE;
            nLine = 225;
        }
        break;
    case MODE_DATA_DISC:
        if (m_pidlData) pidlStart = Copy(m_pidlData);
        else bNeedDocuments = TRUE;
        break;
    case MODE_IMAGE_TO_DISC: {
        CKelvasApp* pApp = dynamic_cast<CKelvasApp*>(AfxGetApp());
        if (pApp && !pApp->GetStartParameters().empty()) {
            // Started with an image: its folder, not the remembered one.
            pidlStart = ::ILCreateFromPathW(pApp->GetStartParameters().front());
            // The list names the image file itself; dropping its last item leaves the folder that
            // contains it.
            if (pidlStart) RemoveLastItemId(pidlStart);
            else {
                bNeedDocuments = TRUE;
                nLine = 251;
            }
        } else if (m_pidlImage) {
            pidlStart = Copy(m_pidlImage);
        } else {
            bNeedDocuments = TRUE;
        }
        break;
    }
    default: bNeedDocuments = TRUE; break;
    }
    if (bNeedDocuments && !(pidlStart = SpecialFolder(CSIDL_PERSONAL))) {
        Report(nLine);
        return 0;
    }
    if (pidlStart) {
        tagVIEWUPDATEPARAM request;
        request.pidl = pidlStart;
        request.nKind = VIEWUPDATE_SOURCE_TREE;
        request.nAction = 1;
        NavigateTo(&request);
        ::CoTaskMemFree(pidlStart);
    }
    return 0;
}

// Has two ways of working. With an action other than 1 it steps from the selected item into the
// child with the requested name and returns 1 whether or not one was found. With action 1 it
// rebuilds the tree and walks to the folder, or reloads the current one if pidl is NULL.
int CSourceTreeView::NavigateTo(tagVIEWUPDATEPARAM* pParam)
{
    if (!pParam || pParam->nKind != VIEWUPDATE_SOURCE_TREE || !m_hWnd) return 0;
    CTreeCtrl& tree = GetTreeCtrl();
    if (pParam->nAction != 1) {
        // Expanding loads the children that FindChildByName then searches.
        tree.Expand(tree.GetSelectedItem(), TVE_EXPAND);
        if (HTREEITEM hChild = FindChildByName(pParam->pidl)) {
            tree.SelectItem(hChild);
            tree.EnsureVisible(hChild);
        }
        return 1;
    }

    // Saved first, because the expansions during the rebuild and the walk change m_nLastExpand
    // through OnItemExpanding.
    const int nKeptExpand = m_nLastExpand;
    ITEMIDLIST* p = nullptr;
    if (pParam->pidl) {
        p = Copy(pParam->pidl);
        m_nRefreshOrigin = 0;
    } else if (HTREEITEM hSelected = tree.GetSelectedItem()) {
        const ITEMIDLIST* pidlSelected = GetItemIdList(hSelected);
        if (!pidlSelected) {
            Report(762);
            return 0;
        }
        // Has to be copied before Rebuild, which frees the list held by the selected item.
        p = Copy(pidlSelected);
        m_nRefreshOrigin = 1;
    } else {
        p = Copy(m_pidlLastInserted);
        m_nRefreshOrigin = 1;
    }

    // The nearest folder that can be shown: a drive that cannot be opened gives way to its
    // parent, a folder that is gone to its nearest existing ancestor.
    BOOL bFound = FALSE;
    // If D: cannot be opened, D:\Music first becomes D:\, then the step at the end of the loop
    // removes the drive too. What remains is a virtual folder with an empty path, which is
    // accepted. A deleted C:\A\B becomes C:\A if that still exists.
    while (p) {
        SHFILEINFOW info = {};
        if (::SHGetFileInfoW((LPCWSTR)p, 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES)) {
            const CString path = PathOf(p);
            const int nDrive = ::PathGetDriveNumberW(path);
            if (nDrive >= 0 && !IsFolderReachable(p)) {
                WCHAR root[] = L"A:\\";
                root[0] = (WCHAR)(L'A' + nDrive);
                ITEMIDLIST* pidlRoot = ::ILCreateFromPathW(root);
                if (pidlRoot) {
                    Free(p);
                    p = pidlRoot;
                }
            } else if (path.IsEmpty() || ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
                // The shell still describes a deleted folder's item ID; only an existing path counts.
                bFound = TRUE;
                break;
            }
        }
        if (!RemoveLastItemId(p)) break;
    }
    // No ancestor could be shown, so the user's documents folder takes over.
    if (!bFound) {
        Free(p);
        if (!(p = SpecialFolder(CSIDL_PERSONAL))) return 0;
    }

    Rebuild(FALSE);
    IShellFolder* pDesktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&pDesktop)) || !pDesktop) {
        Free(p);
        return 0;
    }
    HTREEITEM hWalk = tree.GetRootItem();
    // Goes down one level per round. The wanted list is shortened from its end until it matches a
    // child of hWalk: for a folder on C:, no child of the desktop equals the full list or the
    // drive, but the computer folder does. The next round then finds the drive below it. If no
    // child matches, hWalk becomes NULL.
    while (hWalk && !SameItem(pDesktop, GetItemIdList(hWalk), p)) {
        ITEMIDLIST* pidlPart = Copy(p);
        HTREEITEM hMatch = nullptr;
        while (pidlPart && !hMatch) {
            for (HTREEITEM h = tree.GetChildItem(hWalk); h && !hMatch; h = tree.GetNextSiblingItem(h))
                if (SameItem(pDesktop, GetItemIdList(h), pidlPart)) hMatch = h;
            if (!hMatch && !RemoveLastItemId(pidlPart)) break;
        }
        Free(pidlPart);
        hWalk = hMatch;
        if (hWalk) {
            // The next round searches the children of hWalk, so they must be in the tree by now.
            if (!tree.GetChildItem(hWalk)) LoadChildFolders(GetItemIdList(hWalk), hWalk);
            tree.Expand(hWalk, TVE_EXPAND);
        }
    }
    pDesktop->Release();
    if (hWalk) {
        tree.SelectItem(hWalk);
        // The walk has expanded the target as well; if the last action before it was a collapse,
        // the target is closed again.
        if (nKeptExpand == 0) {
            tree.Expand(hWalk, TVE_COLLAPSE);
            m_nLastExpand = 0;
        }
    } else {
        // Some level was not in the tree, for instance a folder that is left out of it, so the
        // root is selected instead.
        hWalk = tree.GetRootItem();
        tree.SelectItem(hWalk);
    }
    if (hWalk) tree.EnsureVisible(hWalk);
    Free(p);
    return 1;
}

int CSourceTreeView::GoToParentFolder()
{
    CTreeCtrl& tree = GetTreeCtrl();
    // The root has no parent, so there the call changes nothing. Elsewhere the selection change
    // updates the list through OnSelChanged.
    HTREEITEM hParent = tree.GetParentItem(tree.GetSelectedItem());
    if (hParent) {
        tree.SelectItem(hParent);
        tree.EnsureVisible(hParent);
    }
    return 0;
}

// ---------------------------------------------------------------- notifications

void CSourceTreeView::OnSelChanged(NMHDR* pNmhdr, LRESULT* pResult)
{
    *pResult = 0;
    if (!IsBrowsingMode() && m_nMode != 0) return;
    HTREEITEM hNew = reinterpret_cast<NMTREEVIEWW*>(pNmhdr)->itemNew.hItem;
    // There is no new item when the selection is merely removed, and then neither the list nor the
    // remembered folder may change.
    if (!hNew) return;
    m_hCurrent = hNew;
    const ITEMIDLIST* pidl = GetItemIdList(hNew);
    *m_pUpdate = tagVIEWUPDATEPARAM();
    // Lent, not copied: the list belongs to the tree item and lasts no longer than the item does.
    m_pUpdate->pidl = const_cast<ITEMIDLIST*>(pidl);
    m_pUpdate->nKind = VIEWUPDATE_SOURCE_LIST;
    // Passes on whether NavigateTo was given a folder (0) or reloaded the present one (1).
    m_pUpdate->nAction = m_nRefreshOrigin;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->UpdateView(m_pUpdate);
    if (ITEMIDLIST** slot = RememberedSlot(m_nMode)) {
        Free(*slot);
        *slot = Copy(pidl);
    }
}

void CSourceTreeView::OnItemExpanding(NMHDR* pNmhdr, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_DISC_TO_IMAGE) return;
    NMTREEVIEWW* pNm = reinterpret_cast<NMTREEVIEWW*>(pNmhdr);
    // The low two bits hold collapse (1), expand (2) or toggle (3); the mask drops modifier flags
    // such as TVE_COLLAPSERESET.
    switch (pNm->action & 0x0003) {
    case TVE_COLLAPSE: m_nLastExpand = 0; break;
    case TVE_EXPAND: m_nLastExpand = 1; break;
    case TVE_TOGGLE: m_nLastExpand = !m_nLastExpand; break;
    }
    HTREEITEM hItem = pNm->itemNew.hItem;
    // Loads a level on first use. An item that already has children is not read again; OnRefresh
    // does that by rebuilding the tree.
    if (hItem && !GetTreeCtrl().GetChildItem(hItem))
        if (const ITEMIDLIST* pidl = GetItemIdList(hItem)) LoadChildFolders(pidl, hItem);
}

// Builds a CF_HDROP block with one wide path. The caller owns the block until it hands it to a
// data source.
HGLOBAL CSourceTreeView::MakeDropBlock(const ITEMIDLIST* pidl)
{
    CString text = PathOf(pidl) + L"\n";
    // 22 bytes are the 20-byte header and a final zero character. For C:\Music the text is 9
    // characters with its newline, so 18 + 22 = 40 bytes: header, 16 bytes of path, the newline
    // turned into a terminator, and the zero that ends the list.
    const SIZE_T cb = (SIZE_T)text.GetLength() * 2 + 22;
    HGLOBAL hGlobal = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (!hGlobal) return nullptr;
    BYTE* p = static_cast<BYTE*>(::GlobalLock(hGlobal));
    if (!p) {
        ::GlobalFree(hGlobal);
        return nullptr;
    }
    DROPFILES* pDrop = reinterpret_cast<DROPFILES*>(p);
    pDrop->pFiles = sizeof(DROPFILES);
    pDrop->fNC = FALSE;
    pDrop->fWide = TRUE;
    WCHAR* pText = reinterpret_cast<WCHAR*>(p + sizeof(DROPFILES));
    for (int i = 0; i < text.GetLength(); ++i) pText[i] = text[i] == L'\n' ? L'\0' : text[i];
    ::GlobalUnlock(hGlobal);
    return hGlobal;
}
// MakeDropBlock counts the header as 20 bytes in its size; a larger one would push the text past
// the end of the block.
static_assert(sizeof(DROPFILES) == 20, "DROPFILES header");

void CSourceTreeView::OnBeginDrag(NMHDR* pNmhdr, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_DISC_TO_IMAGE) return;
    HTREEITEM hItem = reinterpret_cast<NMTREEVIEWW*>(pNmhdr)->itemNew.hItem;
    const ITEMIDLIST* pidl = GetItemIdList(hItem);
    if (!pidl) return;
    GetTreeCtrl().SelectItem(hItem);
    HGLOBAL hGlobal = MakeDropBlock(pidl);
    if (!hGlobal) return;
    COleDataSource source;
    // The data source takes over the memory, so it is not freed here.
    source.CacheGlobalData(CF_HDROP, hGlobal);
    source.DoDragDrop(DROPEFFECT_COPY);
}

void CSourceTreeView::OnRightClick(NMHDR*, LRESULT* pResult)
{
    *pResult = 0;
    CTreeCtrl& tree = GetTreeCtrl();
    CPoint ptScreen;
    ::GetCursorPos(&ptScreen);
    CPoint pt = ptScreen;
    ScreenToClient(&pt);
    UINT flags = 0;
    // A right click does not select the item, so it is kept for OnAddFolder, OnExpand and
    // OnCollapse, which act on it after the menu closes.
    m_hContext = tree.HitTest(pt, &flags);
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1623);
        return;
    }
    CMenu menu;
    CMenu* pPopup = nullptr;
    // HitTest also returns an item for a click beside its label; such a click gets the background
    // menu.
    if (m_hContext && (flags & TVHT_ONITEM)) {
        if (!tree.GetItemData(m_hContext)) return;
        if (!menu.LoadMenu(IDR_SOURCE_TREE_ITEM_MENU)) return;
        pPopup = menu.GetSubMenu(0);
        // Adding a folder is offered only in data disc mode. Elsewhere the first two entries go;
        // position 0 is removed twice because the second entry moves up.
        if (pPopup && m_nMode != MODE_DATA_DISC) {
            pPopup->EnableMenuItem(ID_SOURCE_TREE_ADD_FOLDER, MF_BYCOMMAND | MF_GRAYED);
            ::RemoveMenu(*pPopup, 0, MF_BYPOSITION);
            ::RemoveMenu(*pPopup, 0, MF_BYPOSITION);
        }
    } else {
        if (!menu.LoadMenu(IDR_SOURCE_TREE_MENU)) return;
        pPopup = menu.GetSubMenu(0);
        if (pPopup && IsBrowsingMode())
            pPopup->CheckMenuItem(ID_SOURCE_SHOW_TREE, MF_BYCOMMAND | (pCtrl->m_bSourceTreeShown ? MF_CHECKED : MF_UNCHECKED));
    }
    if (pPopup) pPopup->TrackPopupMenu(TPM_RIGHTBUTTON, ptScreen.x, ptScreen.y, this);
}

void CSourceTreeView::OnSetFocus(CWnd* pOldWnd)
{
    CTreeView::OnSetFocus(pOldWnd);
    CRect rect;
    GetClientRect(&rect);
    // A tree without any client area is not visible to the user, so the list is reported as the
    // focused view in its place.
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl())
        pCtrl->SetFocusedView(rect.Width() == 0 || rect.Height() == 0 ? FOCUS_SOURCE_LIST : FOCUS_SOURCE_TREE);
}

void CSourceTreeView::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    if (nChar == VK_F5) OnRefresh();
    CTreeView::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CSourceTreeView::OnDestroy()
{
    // Deleting the items changes the selection; nothing may be remembered from that.
    m_nMode = 0;
    HKEY hKey = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, Str(IDS_REG_SETTINGS_KEY), 0, nullptr, 0, KEY_WRITE, nullptr, &hKey,
                          nullptr) == ERROR_SUCCESS) {
        // The slots must be written before they are freed below. A mode without a folder is
        // skipped and keeps what the registry already holds.
        for (const RegNames& r : kRegNames) {
            const ITEMIDLIST* pidl = *RememberedSlot(r.nMode);
            if (!pidl) continue;
            const DWORD cb = GetItemIdListSize(pidl);
            if (::RegSetValueExW(hKey, Str(r.nValue), 0, REG_BINARY, (const BYTE*)pidl, cb) == ERROR_SUCCESS)
                ::RegSetValueExW(hKey, Str(r.nSize), 0, REG_DWORD, (const BYTE*)&cb, sizeof cb);
        }
        ::RegCloseKey(hKey);
    }
    Free(m_pidlAudio);
    Free(m_pidlData);
    Free(m_pidlImage);
    // Needs the tree control, so it runs while the window still exists.
    DeleteAll();
    CTreeView::OnDestroy();
}

// ---------------------------------------------------------------- commands

void CSourceTreeView::OnRefresh()
{
    if (!IsBrowsingMode()) return;
    // The request names no folder; NavigateTo takes a NULL pidl as a reload of the selected one.
    tagVIEWUPDATEPARAM request;
    request.nKind = VIEWUPDATE_SOURCE_TREE;
    request.nAction = 1;
    NavigateTo(&request);
}

void CSourceTreeView::OnAddFolder()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1722);
        return;
    }
    const ITEMIDLIST* pidl = GetItemIdList(m_hContext);
    if (!pidl) return;
    CList<ITEMIDLIST*> items;
    // The entry is the tree item's own pointer, and the item goes on owning it; the local list
    // frees only its nodes.
    items.AddTail(const_cast<ITEMIDLIST*>(pidl));
    pCtrl->AddItemsToTarget(&items, nullptr);
}

void CSourceTreeView::OnExpand()
{
    if (!IsBrowsingMode() || !m_hContext) return;
    CTreeCtrl& tree = GetTreeCtrl();
    // Selecting comes first, so the list shows the folder whose branch is opened.
    tree.SelectItem(m_hContext);
    tree.Expand(m_hContext, TVE_EXPAND);
    tree.EnsureVisible(m_hContext);
}

void CSourceTreeView::OnCollapse()
{
    if (!IsBrowsingMode() || !m_hContext) return;
    CTreeCtrl& tree = GetTreeCtrl();
    tree.SelectItem(m_hContext);
    tree.Expand(m_hContext, TVE_COLLAPSE);
    tree.EnsureVisible(m_hContext);
}

void CSourceTreeView::OnShowTree()
{
    CWnd* pMain = AfxGetMainWnd();
    if (!GetMainFrameCtrl() || !pMain) {
        Report(1782);
        return;
    }
    pMain->SendMessage(WM_COMMAND, ID_SOURCE_SHOW_TREE);
}
