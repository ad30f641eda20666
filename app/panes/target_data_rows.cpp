// The target list's rows in data mode: one folder of the data disc, its shell icons and types,
// sorting and renaming in place.
#include "panes/target_list_view.h"

#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <string>

using headerbar::LoadText;

namespace {

// Constructing the temporary CErrorObject is the whole report. The last Win32 error is read inside
// this call, so call Report straight after the failing step, before another API call can change
// that value.
void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// The document's tree walk can end in either of two values, null or INVALID_HANDLE_VALUE, so
// handles are tested through this one function.
bool IsValidNode(HDATADISKFILE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The result includes the dot, so "Photo.JPG" gives ".jpg". A name without an extension gives an
// empty string, which still works as a cache key.
CString LowerExtension(LPCWSTR pszName)
{
    CString ext = ::PathFindExtensionW(pszName);
    ext.MakeLower();
    return ext;
}

// A source path split into its folder and its name in that folder.
bool SplitPath(const CString& strPath, CString& strFolder, CString& strName)
{
    LPCWSTR pszPath = strPath;
    LPCWSTR pszName = ::PathFindFileNameW(pszPath);
    // A bare name such as "a.txt" has no folder part: the file name then starts where the path
    // starts, and the split is refused.
    if (!pszName || !*pszName || pszName == pszPath) return false;
    strName = pszName;
    // For "C:\dir\a.txt" this takes "C:\dir\", which the next step shortens to "C:\dir". For
    // "C:\a.txt" it takes the three characters "C:\" and leaves them alone, because "C:" without
    // the backslash would mean the drive's current folder.
    std::wstring folder(pszPath, pszName - pszPath);
    // "C:\" keeps its backslash; "C:\dir\" loses it.
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    strFolder = folder.c_str();
    return !strName.IsEmpty() && !strFolder.IsEmpty();
}

}  // namespace

// ---------------------------------------------------------------- filling the list

void CTargetListView::ShowDataFolder(tagVIEWUPDATEPARAM* pParam)
{
    // Refills the list with the children of one folder. Updates of another kind are ignored. Each
    // entry takes one of two routes: with a source path it is shown from the computer's file, and
    // without one it is looked for on the target drive.
    if (!pParam || pParam->nKind != VIEWUPDATE_TARGET_LIST) return;
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    CListCtrl& list = GetListCtrl();
    // The old rows go before ReleaseSources, because m_rowFolder ties rows to folder entries that
    // ReleaseSources frees.
    if (list.GetItemCount() > 0) list.DeleteAllItems();
    ReleaseSources();
    m_nEditRow = -1;
    if (m_pCellEditor && m_pCellEditor->GetSafeHwnd()) m_pCellEditor->SetWindowText(L"");
    m_hShownFolder = pParam->hNode;
    // A null or invalid node stands for the top level of the disc, so the walk then starts at the
    // document's root entry.
    HDATADISKFILE hEntry = IsValidNode(pParam->hNode) ? pDoc->GetDataChild(pParam->hNode) : pDoc->GetDataRoot();
    SetRedraw(FALSE);
    const int nDrive = pDoc->GetTargetDrive();
    std::wstring buffer(4 * MAX_PATH, L'\0');
    for (; IsValidNode(hEntry); hEntry = pDoc->GetDataNext(hEntry)) {
        WIN32_FIND_DATAW find{};
        // The buffer is shared by all entries. Clearing its first character keeps the path of the
        // previous entry from being taken for this one's if the call writes nothing.
        buffer[0] = 0;
        if (pDoc->GetDataSourceFilename(hEntry, &buffer[0])) {
            if (!pDoc->GetDataFindData(hEntry, &find)) continue;
            const CString strSource = buffer.c_str();
            // An entry may report success and yet have an empty source path. It has no file to ask
            // the shell about, so its row depends on its attributes alone.
            if (strSource.IsEmpty()) {
                AddDataRow(nullptr, hEntry, find);
                continue;
            }
            // A source that is gone from the computer gets no row; the item ID itself is made
            // when the row is first shown, through its folder's shell folder.
            PendingSource source;
            if (::GetFileAttributesW(strSource) == INVALID_FILE_ATTRIBUTES || !SplitPath(strSource, source.strFolder, source.strName))
                continue;
            InsertDataRow(nullptr, &source, hEntry, find);
            continue;
        }
        if (!pDoc->GetDataFindData(hEntry, &find)) continue;
        buffer[0] = 0;
        if (!pDoc->GetDataFilename(hEntry, &buffer[0])) {
            AddDataRow(nullptr, hEntry, find);
            continue;
        }
        LPCWSTR pszDiscPath = buffer.c_str();
        while (*pszDiscPath == L'\\') ++pszDiscPath;
        CString strPath;
        // Drives count from 1, so 4 gives "D:\". A number outside 1 to 26 leaves strPath empty,
        // and the entry is then added without a source.
        if (nDrive >= 1 && nDrive <= 26) strPath.Format(L"%c:\\%s", L'A' + nDrive - 1, pszDiscPath);
        PendingSource source;
        // The tests run from cheap to costly: the drive is touched only for a path that exists as
        // text and whose extension is not in the common list. Failing here does not drop the entry
        // at once, but it must then get its icon from its attributes in InsertDataRow.
        if (strPath.IsEmpty() || IsCommonExtension(strPath) || ::GetFileAttributesW(strPath) == INVALID_FILE_ATTRIBUTES ||
            !SplitPath(strPath, source.strFolder, source.strName))
            AddDataRow(nullptr, hEntry, find);
        else
            InsertDataRow(nullptr, &source, hEntry, find);
    }
    // Rows are appended in document order and sorted once at the end, while redrawing is still
    // off.
    SortDataRows();
    SetRedraw(TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int CTargetListView::AddDataRow(ITEMIDLIST* pidl, HDATADISKFILE hNode, const WIN32_FIND_DATAW& findData)
{
    return InsertDataRow(pidl, nullptr, hNode, findData);
}

// Makes the row's record and inserts the row, returning 1 when it is in the list and 0 otherwise.
// Once inserted, the record belongs to the row through lParam; on each failure it is freed here.
// Both pidl and pSource are copied, so the caller keeps its own.
int CTargetListView::InsertDataRow(ITEMIDLIST* pidl, const PendingSource* pSource, HDATADISKFILE hNode, const WIN32_FIND_DATAW& findData)
{
    tagTARGETLISTITEM* pItem = m_pMalloc ? static_cast<tagTARGETLISTITEM*>(m_pMalloc->Alloc(sizeof(tagTARGETLISTITEM))) : nullptr;
    if (!pItem || !GetMainFrameCtrl()) {
        if (pItem) m_pMalloc->Free(pItem);
        Report(__LINE__);
        return 0;
    }
    ZeroMemory(pItem, sizeof *pItem);
    // An icon of -1 means "not looked up yet". OnGetDispInfo tests for it, so a branch below that
    // sets both icons also spares the row the shell look-up.
    pItem->smallInfo.iIcon = -1;
    pItem->largeInfo.iIcon = -1;
    const DWORD attrs = findData.dwFileAttributes;
    // An item ID list whose first cb is 0 is empty and names no file, so it is treated like a null
    // one.
    if (pidl && pidl->mkid.cb) {
        pItem->pidl = ::ILClone(pidl);
    } else if (pSource) {
        // Only the folder and name are kept for now. GetRowItemId turns them into an item ID when
        // one is first needed, so filling a large folder does not parse each file.
        m_pending[pItem] = *pSource;
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        pItem->smallInfo.iIcon = m_nSmallFolderIcon;
        pItem->largeInfo.iIcon = m_nLargeFolderIcon;
    } else if (attrs & (ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED)) {
        // One shell look-up per extension for the life of the list; the boot image looks like
        // any ".img" file.
        const CString ext = (attrs & ORV_ATTR_BOOT_IMAGE) ? CString(L".img") : LowerExtension(findData.cFileName);
        // The caches hold pointer-sized values, and the icon index itself is stored in the pointer
        // by a cast. Nothing is allocated behind it, so nothing must be freed or dereferenced.
        void* pLarge = nullptr;
        void* pSmall = nullptr;
        if (!m_largeIconCache.Lookup(ext, pLarge) || !m_smallIconCache.Lookup(ext, pSmall)) {
            const CString probe = L"buf" + ext;
            pLarge = (void*)(INT_PTR)GetExtensionIcon(probe, FALSE);
            pSmall = (void*)(INT_PTR)GetExtensionIcon(probe, TRUE);
            m_largeIconCache.SetAt(ext, pLarge);
            m_smallIconCache.SetAt(ext, pSmall);
        }
        pItem->largeInfo.iIcon = (int)(INT_PTR)pLarge;
        pItem->smallInfo.iIcon = (int)(INT_PTR)pSmall;
    } else {
        // With no item ID, no source, and neither a folder nor a boot image or imported entry,
        // there is nothing to draw the row from. The entry gets no row, and no error is reported.
        m_pMalloc->Free(pItem);
        return 0;
    }
    pItem->findData = findData;
    pItem->hNode = hNode;
    CListCtrl& list = GetListCtrl();
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = list.GetItemCount();
    // Text and icon are left to OnGetDispInfo, which the list calls when it needs them, so
    // inserting a row costs no shell calls.
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = (LPARAM)pItem;
    if ((int)list.SendMessage(LVM_INSERTITEMW, 0, (LPARAM)&item) < 0) {
        // The pending entry must go together with the record, since its key is the record's
        // address. A later allocation could get the same address and would inherit the wrong
        // source.
        m_pending.erase(pItem);
        if (pItem->pidl) ::CoTaskMemFree(pItem->pidl);
        m_pMalloc->Free(pItem);
        Report(__LINE__);
        return 0;
    }
    return 1;
}

// Compares the whole extension in lower case, so "D:\NOTES.TXT" matches ".txt" while ".text" does
// not. ShowDataFolder uses it to skip the disc access for these types.
BOOL CTargetListView::IsCommonExtension(LPCWSTR pszPath)
{
    static const wchar_t* const common[] = {L".zip", L".lzh", L".cab", L".tar", L".bh",  L".jar", L".txt", L".dll",
                                            L".jpg", L".html", L".htm", L".log", L".inf", L".sys", L".msg"};
    if (!pszPath) return FALSE;
    const CString ext = LowerExtension(pszPath);
    for (const wchar_t* c : common)
        if (ext == c) return TRUE;
    return FALSE;
}

int CTargetListView::GetExtensionIcon(LPCWSTR pszName, BOOL bSmall)
{
    // The shell answers from the name alone: no probe file is made anywhere.
    if (!pszName) return 0;
    // Only the extension of pszName matters, so a full path and a bare name give the same icon.
    const CString probe = CString(L"buf") + ::PathFindExtensionW(pszName);
    SHFILEINFOW info{};
    const UINT flags = SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | (bSmall ? SHGFI_SMALLICON : 0);
    // The result is an index into the system image list. Failure gives 0, which a caller cannot
    // tell from a real index 0.
    if (!::SHGetFileInfoW(probe, FILE_ATTRIBUTE_NORMAL, &info, sizeof info, flags)) return 0;
    return info.iIcon;
}

// ---------------------------------------------------------------- item IDs and shell information

CTargetListView::SourceFolder* CTargetListView::BindSourceFolder(const CString& strFolder)
{
    // Each folder is parsed and bound once, however many rows come from it. GetRowItemId keeps the
    // returned address in m_rowFolder, so entries of this map must not move while further folders
    // are added.
    auto it = m_sourceFolders.find(strFolder);
    if (it != m_sourceFolders.end()) return &it->second;
    SourceFolder& folder = m_sourceFolders[strFolder];
    // The entry is stored before binding is tried. If parsing or binding fails it stays with a
    // null pFolder, so the other rows of that folder do not repeat the attempt.
    folder.pidl = PathToItemIdList(strFolder);
    IShellFolder* pDesktop = nullptr;
    if (folder.pidl && SUCCEEDED(::SHGetDesktopFolder(&pDesktop))) {
        if (FAILED(pDesktop->BindToObject(folder.pidl, nullptr, IID_IShellFolder, (void**)&folder.pFolder))) folder.pFolder = nullptr;
        pDesktop->Release();
    }
    return &folder;
}

void CTargetListView::ReleaseSources()
{
    // Cleared first, because its values point into m_sourceFolders, whose entries are about to be
    // released.
    m_rowFolder.clear();
    for (auto& [name, folder] : m_sourceFolders) {
        if (folder.pFolder) folder.pFolder->Release();
        if (folder.pidl) ::CoTaskMemFree(folder.pidl);
    }
    m_sourceFolders.clear();
}

// Gives the row's full item ID, making it on first use. The row keeps ownership, so callers must
// not free the result, and must expect null when the row has no source or the shell could not
// parse it.
ITEMIDLIST* CTargetListView::GetRowItemId(tagTARGETLISTITEM* pItem)
{
    if (!pItem) return nullptr;
    if (pItem->pidl) return pItem->pidl;
    auto it = m_pending.find(pItem);
    if (it == m_pending.end()) return nullptr;
    // Copied because the erase below destroys the map entry. Erasing before the attempt also means
    // that a failed parse is not tried again.
    const PendingSource source = it->second;
    m_pending.erase(it);
    SourceFolder* pFolder = BindSourceFolder(source.strFolder);
    if (pFolder && pFolder->pFolder && pFolder->pidl) {
        // ParseDisplayName takes a writable string, so the name is passed in a buffer of its own.
        std::wstring name(source.strName);
        ULONG eaten = 0;
        ITEMIDLIST* pChild = nullptr;
        if (SUCCEEDED(pFolder->pFolder->ParseDisplayName(nullptr, nullptr, &name[0], &eaten, &pChild, nullptr)) && pChild) {
            // The child ID is relative to its folder. Joining it to the folder's ID gives one that
            // is valid from the desktop, after which the child can be freed.
            pItem->pidl = ::ILCombine(pFolder->pidl, pChild);
            ::CoTaskMemFree(pChild);
            if (pItem->pidl) m_rowFolder[pItem] = pFolder;
        }
    }
    return pItem->pidl;
}

CString CTargetListView::TypeNameOf(tagTARGETLISTITEM* pItem)
{
    // The shell's type follows the name's extension (or that it is a folder): asked once each.
    const bool folder = (pItem->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The backslash key for folders cannot clash with an extension, because a file name cannot
    // contain one.
    const CString key = folder ? CString(L"\\") : LowerExtension(pItem->findData.cFileName);
    auto it = m_typeNames.find(key);
    if (it != m_typeNames.end()) return it->second;
    SHFILEINFOW info{};
    const CString probe = folder ? CString(L"folder") : L"buf" + key;
    if (!::SHGetFileInfoW(probe, folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                          SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME))
        info.szTypeName[0] = 0;
    // An empty answer is cached too, so an extension the shell cannot name is asked for only once.
    return m_typeNames[key] = info.szTypeName;
}

void CTargetListView::LookUpShellInfo(tagTARGETLISTITEM* pItem)
{
    ITEMIDLIST* pidl = GetRowItemId(pItem);
    SHFILEINFOW large{}, small{};
    // This look-up must follow GetRowItemId, which is what enters the row in m_rowFolder.
    auto bound = m_rowFolder.find(pItem);
    if (pidl && bound != m_rowFolder.end() && bound->second->pFolder) {
        IShellFolder* pFolder = bound->second->pFolder;
        LPCITEMIDLIST pChild = ::ILFindLastID(pidl);
        // The mask names the attributes being asked for, and GetAttributesOf leaves in it those
        // the item has. On failure it is cleared, or the request itself would read as the answer.
        SFGAOF attrs = SFGAO_LINK | SFGAO_SHARE | SFGAO_GHOSTED | SFGAO_FOLDER;
        if (FAILED(pFolder->GetAttributesOf(1, &pChild, &attrs))) attrs = 0;
        int icon = ::SHMapPIDLToSystemImageListIndex(pFolder, pChild, nullptr);
        // A failed look-up must not leave -1, which would mark the row as not looked up and repeat
        // the work at each display request.
        if (icon < 0) icon = 0;
        large.iIcon = small.iIcon = icon;
        large.dwAttributes = small.dwAttributes = attrs;
        ::lstrcpynW(small.szTypeName, TypeNameOf(pItem), ARRAYSIZE(small.szTypeName));
        ::lstrcpynW(large.szTypeName, small.szTypeName, ARRAYSIZE(large.szTypeName));
    } else if (pidl) {
        // Rows that were given an item ID directly have no bound folder, so the shell is asked
        // through the full ID, once for each icon size.
        const UINT flags = SHGFI_SYSICONINDEX | SHGFI_ATTRIBUTES | SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_PIDL;
        if (!::SHGetFileInfoW((LPCWSTR)pidl, 0, &large, sizeof large, flags)) large = SHFILEINFOW{};
        if (!::SHGetFileInfoW((LPCWSTR)pidl, 0, &small, sizeof small, flags | SHGFI_SMALLICON)) small = SHFILEINFOW{};
    }
    // Only unset halves are filled, which keeps icons chosen in InsertDataRow. Without an item ID
    // both structures are still zero, so the icon becomes 0 and the look-up is not repeated.
    if (pItem->largeInfo.iIcon == -1) pItem->largeInfo = large;
    if (pItem->smallInfo.iIcon == -1) pItem->smallInfo = small;
}

void CTargetListView::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode != MODE_DATA_DISC) return;
    NMLVDISPINFOW* pInfo = reinterpret_cast<NMLVDISPINFOW*>(pNMHDR);
    LVITEMW& item = pInfo->item;
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(item.lParam);
    if (!pItem) {
        Report(__LINE__);
        return;
    }
    // This is where the shell work put off by InsertDataRow happens, so rows that are not
    // displayed do not pay for it.
    if (pItem->largeInfo.iIcon == -1 || pItem->smallInfo.iIcon == -1) LookUpShellInfo(pItem);
    CListCtrl& list = GetListCtrl();
    if (item.mask & LVIF_IMAGE) {
        item.iImage = pItem->smallInfo.iIcon;
        const DWORD attrs = pItem->smallInfo.dwAttributes;
        UINT state = 0;
        if (attrs & SFGAO_LINK) state = INDEXTOOVERLAYMASK(2);
        // Sharing replaces the link overlay instead of joining it: the overlay is a single index,
        // and combining 1 and 2 would select a third one.
        if (attrs & SFGAO_SHARE) state = INDEXTOOVERLAYMASK(1);
        if ((attrs & SFGAO_GHOSTED) || (pItem->findData.dwFileAttributes & ORV_ATTR_IMPORTED)) state |= LVIS_CUT;
        const UINT mask = LVIS_OVERLAYMASK | LVIS_CUT;
        // The state is written only when it differs, which avoids needless change notifications
        // and repainting from inside a display request.
        if ((list.GetItemState(item.iItem, mask) & mask) != state) list.SetItemState(item.iItem, state, mask);
        // Tells the list to store the icon index, so it does not ask for this one again.
        item.mask |= LVIF_DI_SETITEM;
    }
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    CString text;
    const DWORD attrs = pItem->findData.dwFileAttributes;
    switch (item.iSubItem) {
    case 0:
        text = pItem->findData.cFileName;
        break;
    case 1:
        if (!(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
            const ULONGLONG size = ((ULONGLONG)pItem->findData.nFileSizeHigh << 32) | pItem->findData.nFileSizeLow;
            // Sizes round up to whole kilobytes: 1 byte gives (1 + 1023) / 1024 = 1 KB, 1024 bytes
            // give 1 KB and 1025 give 2 KB. An empty file shows 0 KB.
            text.Format(L"%d KB", (int)((size + 1023) / 1024));
        }
        break;
    case 2:
        text = pItem->smallInfo.szTypeName;
        // Rows whose icons were preset skipped the shell look-up and so have no type name. Folders
        // and the boot image get a fixed text here instead.
        if (text.IsEmpty() && (attrs & FILE_ATTRIBUTE_DIRECTORY)) text = LoadText(IDS_FILE_FOLDER);
        else if (text.IsEmpty() && (attrs & ORV_ATTR_BOOT_IMAGE)) text = LoadText(IDS_BOOT_IMAGE);
        break;
    case 3: {
        FILETIME local;
        SYSTEMTIME st;
        wchar_t date[80] = L"", time[80] = L"";
        // Each call needs the result of the one before it. If one fails the column stays empty,
        // without a partial date.
        if (::FileTimeToLocalFileTime(&pItem->findData.ftLastWriteTime, &local) && ::FileTimeToSystemTime(&local, &st) &&
            ::GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, date, ARRAYSIZE(date)) &&
            ::GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, time, ARRAYSIZE(time)))
            text = CString(date) + L" " + time;
        break;
    }
    default:
        break;
    }
    ::lstrcpynW(item.pszText, text, item.cchTextMax);
    // Kept in the row: a column's text is worked out once.
    if (item.iSubItem >= 1 && item.iSubItem <= 3) list.SetItemText(item.iItem, item.iSubItem, text);
}

// ---------------------------------------------------------------- sorting

int CALLBACK CTargetListView::CompareDataRows(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    tagTARGETLISTITEM* pFirst = reinterpret_cast<tagTARGETLISTITEM*>(lParam1);
    tagTARGETLISTITEM* pSecond = reinterpret_cast<tagTARGETLISTITEM*>(lParam2);
    CTargetListView* pView = reinterpret_cast<CTargetListView*>(lParamSort);
    if (!pFirst || !pSecond || !pView) {
        Report(__LINE__);
        return 0;
    }
    // Folders stay above files whatever the direction.
    const int folders = ((pFirst->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? -10 : 0) +
                        ((pSecond->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 10 : 0);
    // A folder against a file gives -10 or 10 and returns before the direction is applied. Two
    // folders give -10 + 10 = 0 and go on to be compared by column like two files.
    if (folders) return folders;
    const int byName = ::lstrcmpW(pFirst->findData.cFileName, pSecond->findData.cFileName);
    int result = byName;
    switch (pView->m_sort.nColumn) {
    case 1: {
        const ULONGLONG a = ((ULONGLONG)pFirst->findData.nFileSizeHigh << 32) | pFirst->findData.nFileSizeLow;
        const ULONGLONG b = ((ULONGLONG)pSecond->findData.nFileSizeHigh << 32) | pSecond->findData.nFileSizeLow;
        // The 64-bit sizes are compared, not subtracted, as their difference might not fit the int
        // result.
        result = a < b ? -1 : a > b ? 1 : byName;
        break;
    }
    case 2:
        // Types are compared only when both rows pass HasItemId; otherwise the pair keeps the name
        // order set above.
        if (pView->HasItemId(pFirst) && pView->HasItemId(pSecond)) {
            result = ::lstrcmpW(pView->TypeNameOf(pFirst), pView->TypeNameOf(pSecond));
            if (result == 0) result = byName;
        }
        break;
    case 3:
        result = ::CompareFileTime(&pFirst->findData.ftLastWriteTime, &pSecond->findData.ftLastWriteTime);
        if (result == 0) result = byName;
        break;
    default:
        break;
    }
    // The name tie-break is reversed as well: with equal sizes, a descending sort puts "b.txt"
    // above "a.txt".
    return pView->m_sort.bDescending ? -result : result;
}

void CTargetListView::SortDataRows()
{
    // The comparison reads each row's lParam as a tagTARGETLISTITEM, so it must run only on
    // data-mode rows.
    if (m_nMode != MODE_DATA_DISC) return;
    GetListCtrl().SortItems(CompareDataRows, (DWORD_PTR)this);
}

void CTargetListView::SetSortColumn(int nColumn)
{
    // Choosing the current column again flips its direction, while a new column starts ascending.
    // This only records the choice; the callers run SortDataRows afterwards.
    if (m_sort.nColumn == nColumn) {
        m_sort.bDescending = !m_sort.bDescending;
    } else {
        m_sort.nColumn = nColumn;
        m_sort.bDescending = FALSE;
    }
}

void CTargetListView::OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    SetSortColumn(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem);
    SortDataRows();
}

void CTargetListView::OnSortCommand(UINT nID)
{
    if (m_nMode != MODE_DATA_DISC) return;
    // The sort commands must have consecutive IDs in column order, starting with the name: an ID
    // two above ID_TARGET_SORT_NAME selects column 2, the type.
    SetSortColumn((int)(nID - ID_TARGET_SORT_NAME));
    SortDataRows();
}

// ---------------------------------------------------------------- renaming, clicks and commands

void CTargetListView::EditFirstSelected()
{
    if (m_nMode != MODE_DATA_DISC) return;
    const int row = GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
    if (row >= 0) GetListCtrl().EditLabel(row);
}

void CTargetListView::OnRename() { EditFirstSelected(); }

void CTargetListView::OnBeginLabelEdit(NMHDR* pNMHDR, LRESULT* pResult)
{
    (void)pNMHDR;
    *pResult = FALSE;
    m_strOldLabel.Empty();
    // Keeps the text the edit box opens with, so that OnEndLabelEdit can tell a real change from
    // an untouched name.
    if (CEdit* pEdit = GetListCtrl().GetEditControl()) pEdit->GetWindowText(m_strOldLabel);
}

// The zero result makes the list discard the typed text. The row changes only through SetItemText
// below, after the document has accepted the new name.
void CTargetListView::OnEndLabelEdit(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMLVDISPINFOW* pInfo = reinterpret_cast<NMLVDISPINFOW*>(pNMHDR);
    if (!pInfo->item.pszText) return;  // cancelled
    CString name = pInfo->item.pszText;
    name.Trim();
    if (name.IsEmpty() || name == m_strOldLabel) return;
    CListCtrl& list = GetListCtrl();
    const int row = pInfo->item.iItem;
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(row));
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pItem || !pDoc) {
        Report(__LINE__);
        return;
    }
    const CString title = LoadText(AFX_IDS_APP_TITLE);
    CGeneralUtil util;
    if (!util.IsValidFileName(name)) {
        OrvMessageBox(m_hWnd, name + LoadText(IDS_MSG_15014), title, MB_ICONINFORMATION, IDS_MSG_15014);
        return;
    }
    HDATADISKFILE hRenamed = pDoc->RenameDataItem(pItem->hNode, name);
    if (!IsValidNode(hRenamed)) {
        OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15206), title, MB_ICONINFORMATION, IDS_MSG_15206);
        return;
    }
    // The rename may hand back a different node handle, so the row must take it before anything
    // else uses the row.
    pItem->hNode = hRenamed;
    WIN32_FIND_DATAW find{};
    // The find data is read again from the document; if that fails, at least the name is updated,
    // since sorting and display use it. The row keeps its place until the next sort.
    if (pDoc->GetDataFindData(hRenamed, &find)) pItem->findData = find;
    else ::lstrcpynW(pItem->findData.cFileName, name, MAX_PATH);
    list.SetItemText(row, 0, name);
    // Only a folder's new name is passed on, since files do not concern the tree.
    if (pItem->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) SendTreeUpdate(hRenamed, GetRowItemId(pItem), 4);
}

void CTargetListView::OnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_IMAGE_TO_DISC) {
        OnDriveRowClick(reinterpret_cast<NMITEMACTIVATE*>(pNMHDR)->iItem);
        return;
    }
    if (m_nMode == MODE_AUDIO_CD) return OnAudioClick(reinterpret_cast<NMITEMACTIVATE*>(pNMHDR));
    // In the remaining modes the click only records its row, which is -1 when it lands beside the
    // rows.
    m_nLastClickedRow = reinterpret_cast<NMITEMACTIVATE*>(pNMHDR)->iItem;
}

void CTargetListView::OpenFolderRow(int nRow)
{
    if (m_nMode != MODE_DATA_DISC || nRow < 0) return;
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(GetListCtrl().GetItemData(nRow));
    if (!pItem || !(pItem->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    // The list does not refill itself here. The folder is passed on through SendTreeUpdate, and
    // the item ID that goes with it may be null.
    SendTreeUpdate(pItem->hNode, GetRowItemId(pItem), 0);
}

void CTargetListView::OnDblClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    if (m_nMode == MODE_AUDIO_CD) return OnAudioDblClick(reinterpret_cast<NMITEMACTIVATE*>(pNMHDR)->iItem);
    OpenFolderRow(reinterpret_cast<NMITEMACTIVATE*>(pNMHDR)->iItem);
}

// Acts on the row in m_nContextRow, which need not be the selected one. OpenFolderRow ignores a
// negative row and a row that is no folder.
void CTargetListView::OnOpenFolder() { OpenFolderRow(m_nContextRow); }

void CTargetListView::OnNewFolder()
{
    if (m_nMode == MODE_DATA_DISC) SendTreeUpdate(nullptr, nullptr, 3);
}

void CTargetListView::OnRefresh()
{
    if (m_nMode == MODE_DATA_DISC) SendTreeUpdate(nullptr, nullptr, 1);
}
