/*
 * Fills a list control with the items of a shell folder, with drives or with the tracks of an
 * audio CD, and lets the user sort, select and drag the rows. SetMode and NavigateTo choose what
 * to show; for folders and drives both lead to AddItem, which filters an item and ties a record to
 * its row. Texts and icons are fetched late, when the control asks through OnGetDispInfo, and
 * OnDeleteItem frees the record. m_nMode steers filters, columns and dragging, so it must be set
 * before rows are added, and the columns must exist by then too.
 */
#include "panes/source_list_view.h"

#include "afxole.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/audio_tag_reader.h"
#include "jobs/my_direct_show.h"
#include "panes/source_ctrl_wnd.h"
#include "panes/source_tree_view.h"
#include "resource.h"
#include "shell/app_option_dlg.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

#include <shlwapi.h>

#include <map>
#include <string>
#include <vector>

IMPLEMENT_DYNCREATE(CSourceListView, CListView)

BEGIN_MESSAGE_MAP(CSourceListView, CListView)
    ON_WM_CREATE()
    ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, &CSourceListView::OnGetDispInfo)
    ON_NOTIFY_REFLECT(LVN_DELETEITEM, &CSourceListView::OnDeleteItem)
    ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, &CSourceListView::OnColumnClick)
    ON_NOTIFY_REFLECT(LVN_BEGINDRAG, &CSourceListView::OnBeginDrag)
    ON_COMMAND(ID_LIST_COPY, &CSourceListView::OnCopy)
    ON_COMMAND(ID_SELECT_ALL, &CSourceListView::OnSelectAll)
    ON_COMMAND(ID_SOURCE_REFRESH, &CSourceListView::OnRefresh)
    ON_COMMAND(ID_SOURCE_SORT_NAME, &CSourceListView::OnArrangeByName)
    ON_COMMAND(ID_SOURCE_SORT_SIZE, &CSourceListView::OnArrangeBySize)
    ON_COMMAND(ID_SOURCE_SORT_TYPE, &CSourceListView::OnArrangeByType)
    ON_COMMAND(ID_SOURCE_SORT_MODIFIED, &CSourceListView::OnArrangeByModified)
    ON_WM_KEYDOWN()
    ON_WM_SETFOCUS()
    ON_MESSAGE(UWM_CDINFO_CHANGED, &CSourceListView::OnCdInfoChanged)
    // The user's actions on rows (source_list_actions.cpp).
    ON_NOTIFY_REFLECT(NM_CLICK, &CSourceListView::OnClick)
    ON_NOTIFY_REFLECT(NM_DBLCLK, &CSourceListView::OnDblClick)
    ON_NOTIFY_REFLECT(NM_RCLICK, &CSourceListView::OnRClick)
    ON_COMMAND(ID_SOURCE_ADD_ITEMS, &CSourceListView::OnAddItems)
    ON_COMMAND(ID_SOURCE_ADD_AUDIO, &CSourceListView::OnAddItems)
    ON_COMMAND(ID_SOURCE_OPEN_FOLDER, &CSourceListView::OnOpenFolder)
    ON_COMMAND_RANGE(ID_SOURCE_VIEW_ICONS, ID_SOURCE_SHOW_TREE, &CSourceListView::OnViewCommand)
    ON_COMMAND_RANGE(ID_SOURCE_UP_FOLDER, ID_SOURCE_UP_FOLDER, &CSourceListView::OnViewCommand)
    ON_COMMAND_RANGE(ID_DISC_INFO, ID_ERASE_DISC, &CSourceListView::OnDiscCommand)
    ON_COMMAND(ID_EJECT_DISC, &CSourceListView::OnEjectDisc)
    ON_COMMAND(ID_SOURCE_SET_SOURCE_DRIVE, &CSourceListView::OnSetSourceDrive)
END_MESSAGE_MAP()

namespace {

// The attributes AddItem asks of the parent folder. The mask has to hold each bit tested later on
// the record: the folder and file system bits, the bits Weight looks at, and the link, share and
// ghosted bits that OnGetDispInfo turns into overlays.
const ULONG kAttributeMask = 0x60038177;
// Stands in for the client width when the window can't give it, so that the columns still get a
// usable size.
const int kVirtualWidth = 400;

// Picks up the last error code at the moment of the call, so it has to come straight after the
// failing API call. nLine tells the failing branches of a method apart: in NavigateTo 1191 means
// no document and 1196 no parameter.
void Report(int nLine, DWORD dwCategory = ERRCAT_API)
{
    CErrorObject(ERRSRC_SOURCE_LIST_VIEW, nLine, dwCategory, CString(), ::GetLastError(), nullptr);
}

// In these two modes SetMode lists drives and AddItem reads no file attributes. Mode 0 is neither
// a disc mode nor a browsing mode.
bool IsDiscMode(int nMode) { return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE; }
bool IsBrowsingMode(int nMode)
{
    return nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC || nMode == MODE_IMAGE_TO_DISC;
}

// A null text gives an empty string. The buffer call takes a length, so it needs no terminator,
// but &s[0] is passed only when there is a character to convert.
std::wstring Lower(LPCWSTR text)
{
    std::wstring s = text ? text : L"";
    if (!s.empty()) ::CharLowerBuffW(&s[0], (DWORD)s.size());
    return s;
}

// The comparison is case-sensitive, so callers pass text that has gone through Lower and a tail in
// lower case.
bool EndsWith(const std::wstring& s, LPCWSTR tail)
{
    size_t n = wcslen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The copy comes from the COM task allocator and must be freed with CoTaskMemFree. A null list has
// size 0 and yields a two-byte list holding just the terminator, so a null result means that
// memory ran out.
ITEMIDLIST* CopyItemIdList(const ITEMIDLIST* pidl)
{
    UINT cb = ::ILGetSize(pidl);
    ITEMIDLIST* p = static_cast<ITEMIDLIST*>(::CoTaskMemAlloc(cb ? cb : 2));
    if (!p) return nullptr;
    if (cb)
        memcpy(p, pidl, cb);
    else
        memset(p, 0, 2);
    return p;
}

// The row's item data is the pointer AddItem stored in lParam. It is valid while the row exists,
// so it must not be kept across a refill.
tagSOURCELISTITEM* RecordOf(CListCtrl& list, int nRow)
{
    return reinterpret_cast<tagSOURCELISTITEM*>(list.GetItemData(nRow));
}

// -10 for a folder; -30, 0 or -20 from the copy/move/link/rename/delete/property bits.
int Weight(ULONG ulAttributes)
{
    // Lower weights sort first. A folder with all bits of 0x77 gets -10 and such a file 0, so the
    // folder leads; a folder with just 0x44 gets -10 - 30 = -40 and comes before both.
    int w = (ulAttributes & SFGAO_FOLDER) ? -10 : 0;
    ULONG bits = ulAttributes & 0x77;
    if (bits == 0x44)
        w += -30;
    else if (bits != 0x77)
        w += -20;
    return w;
}

// CompareIDs puts its result in the low 16 bits of the HRESULT. The cast to short brings back the
// sign: 0xFFFF becomes -1, where without it the value would read as 65535. A failed compare counts
// as equal.
int CompareCode(HRESULT hr) { return SUCCEEDED(hr) ? (short)HRESULT_CODE(hr) : 0; }

// Item IDs of rows of one folder compared through that folder: the desktop's compare of the
// absolute IDs walks the whole folder for each call and gives the same order.
int CompareItemIds(const tagSOURCELISTITEM* a, const tagSOURCELISTITEM* b, IShellFolder* pDesktop)
{
    // CompareIDs on a folder takes IDs relative to that folder, hence the last ID of each list.
    // The test on the shared pointer holds because rows of one fill all keep the same
    // IShellFolder.
    if (a->pParent && a->pParent == b->pParent)
        return CompareCode(a->pParent->CompareIDs(SHCIDS_ALLFIELDS, ::ILFindLastID(a->pidl), ::ILFindLastID(b->pidl)));
    if (!pDesktop) return 0;
    return CompareCode(pDesktop->CompareIDs(SHCIDS_ALLFIELDS, a->pidl, b->pidl));
}

// The type name the shell gives the row: by its name and attributes for a plain file (the type
// follows from them), by its item ID otherwise.
std::wstring TypeNameOf(tagSOURCELISTITEM* p, std::map<std::wstring, std::wstring>& cache)
{
    // An icon index other than -1 means FetchInfo has already run for this row, so its type name
    // can be used without asking the shell again.
    if (p->sfiSmall.iIcon != -1 || p->sfiLarge.iIcon != -1)
        return p->sfiSmall.iIcon != -1 ? p->sfiSmall.szTypeName : p->sfiLarge.szTypeName;
    SHFILEINFOW sfi = {};
    if (p->szPath[0] && !(p->ulAttributes & SFGAO_FOLDER) && p->findData.cFileName[0] &&
        !(p->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        LPCWSTR ext = ::PathFindExtensionW(p->szPath);
        // The extension is the cache key, so a sort of 1000 .mp3 files asks the shell once for
        // their type. Lower makes .MP3 and .mp3 share an entry.
        std::wstring key = Lower(ext);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        if (!::SHGetFileInfoW(p->szPath, FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
                              SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME))
            sfi.szTypeName[0] = 0;
        // A failed lookup is cached too, as an empty name, and so is not repeated for each
        // comparison.
        cache[key] = sfi.szTypeName;
        return sfi.szTypeName;
    }
    if (!::SHGetFileInfoW((LPCWSTR)p->pidl, 0, &sfi, sizeof sfi, SHGFI_PIDL | SHGFI_TYPENAME)) return L"";
    return sfi.szTypeName;
}

// pDesktop must not be null, since it is used without a test when the parent folder can't do the
// compare. SelectItemByPidl makes sure of it before the loop.
bool SameItem(const tagSOURCELISTITEM* p, const ITEMIDLIST* pidl, BOOL bInFolder, IShellFolder* pDesktop)
{
    UINT cb = ::ILGetSize(pidl);
    // Equal bytes settle the common case without a shell call. Different bytes prove nothing,
    // because two ID lists can differ and still name the same item, so the folder decides then.
    if (cb == ::ILGetSize(p->pidl) && memcmp(p->pidl, pidl, cb) == 0) return true;
    if (bInFolder && p->pParent)
        return p->pParent->CompareIDs(SHCIDS_ALLFIELDS, ::ILFindLastID(p->pidl), ::ILFindLastID(pidl)) == S_OK;
    return pDesktop->CompareIDs(SHCIDS_ALLFIELDS, p->pidl, pidl) == S_OK;
}

// Whether one of the folders CGeneralUtil::IsNotSpecialFolder leaves out can be an item of the
// folder (NULL for the desktop): only when the folder is that special folder's parent. In doubt, yes.
bool MayHoldSpecialFolder(IShellFolder* pDesktop, const ITEMIDLIST* pidlFolder)
{
    if (!pDesktop) return true;
    static const int specials[] = {CSIDL_CONTROLS, CSIDL_BITBUCKET, CSIDL_INTERNET};
    // An ID list of zero length stands for the desktop itself, which lets the desktop be compared
    // like other folders.
    const ITEMIDLIST empty = {};
    const ITEMIDLIST* folder = pidlFolder ? pidlFolder : &empty;
    for (int csidl : specials) {
        ITEMIDLIST* location = nullptr;
        if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &location)) || !location) return true;
        // Dropping the last ID of the special folder's location leaves its parent. For a folder
        // directly on the desktop that leaves the empty list, which equals the one used above for
        // the desktop.
        ITEMIDLIST* parent = ::ILClone(location);
        ::CoTaskMemFree(location);
        if (!parent) return true;
        ::ILRemoveLastID(parent);
        HRESULT hr = pDesktop->CompareIDs(SHCIDS_ALLFIELDS, folder, parent);
        ::ILFree(parent);
        // Code 0 means the listed folder is the parent. A failed compare also answers yes, which
        // just costs the slower check for each item in AddItem.
        if (FAILED(hr) || HRESULT_CODE(hr) == 0) return true;
    }
    return false;
}

// Lives on the stack for one SortItems call and reaches the compare callbacks through lParamSort.
// The caches in it thus start empty for each sort and can't go stale.
struct SortContext {
    CSourceListView::SortState* pState;
    std::map<std::wstring, std::wstring> types;
    // The title each CD row shows, by its CD track index.
    std::map<int, CString> cdTitles;
};

}  // namespace

// The view owns m_pUpdate and reuses it for each refresh request; the destructor deletes it.
CSourceListView::CSourceListView()
{
    if (FAILED(::SHGetMalloc(&m_pMalloc))) m_pMalloc = nullptr;
    m_pUpdate = new tagVIEWUPDATEPARAM;
    m_sort.pView = this;
}

// Frees what the view itself holds. The rows' records are not touched here, as OnDeleteItem frees
// each one when its row goes.
CSourceListView::~CSourceListView()
{
    delete m_pUpdate;
    if (m_pidlCurrent) ::CoTaskMemFree(m_pidlCurrent);
    if (m_sort.pDesktop) m_sort.pDesktop->Release();
    if (m_pMalloc) m_pMalloc->Release();
    // The system's image lists are shared, never destroyed here.
    m_imlLarge.Detach();
    m_imlSmall.Detach();
}

// LVS_SHAREIMAGELISTS is needed because the image lists set in OnInitialUpdate belong to the
// system; without it the control would destroy them with itself.
BOOL CSourceListView::PreCreateWindow(CREATESTRUCTW& cs)
{
    cs.style = (cs.style & ~(WS_HSCROLL | WS_VSCROLL)) | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
               LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_AUTOARRANGE;
    return CListView::PreCreateWindow(cs);
}

// Registers the view as a pane on the first message for which a frame controller exists. While
// SetPane returns 0 the flag stays clear and the next message tries again.
LRESULT CSourceListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_SOURCE_LIST, this);
    return CListView::WindowProc(message, wParam, lParam);
}

int CSourceListView::OnCreate(LPCREATESTRUCT lpcs)
{
    if (CListView::OnCreate(lpcs) == -1) return -1;
    GetListCtrl().SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    return 0;
}

// Column order must match the column numbers in CellText and the compare functions. With a client
// width of 400 the file columns are 150, 100, 100 and 100 wide, so together they exceed the window
// by about 50.
void CSourceListView::BuildColumns(BOOL bAudioCd)
{
    CListCtrl& list = GetListCtrl();
    CRect rc;
    int w = kVirtualWidth;
    if (::GetClientRect(m_hWnd, &rc)) w = rc.Width();
    CString text;
    if (bAudioCd) {
        const struct { UINT id; int width; int fmt; } cols[] = {
            {IDS_COL_TRACK, w / 4, LVCFMT_LEFT},
            {IDS_COL_TITLE, w / 4 + 50, LVCFMT_LEFT},
            {IDS_COL_PLAY_TIME, w / 4, LVCFMT_RIGHT},
            {IDS_COL_ARTIST, w / 4, LVCFMT_LEFT},
        };
        for (int i = 0; i < 4; ++i) {
            text.LoadString(cols[i].id);
            list.InsertColumn(i, text, cols[i].fmt, cols[i].width, i);
        }
    } else {
        const struct { UINT id; int width; int fmt; } cols[] = {
            {IDS_COL_NAME, w / 4 + 50, LVCFMT_LEFT},
            {IDS_COL_SIZE, w / 4, LVCFMT_RIGHT},
            {IDS_COL_TYPE, w / 4, LVCFMT_LEFT},
            {IDS_COL_DATE_MODIFIED, w / 4, LVCFMT_LEFT},
        };
        for (int i = 0; i < 4; ++i) {
            text.LoadString(cols[i].id);
            list.InsertColumn(i, text, cols[i].fmt, cols[i].width, i);
        }
    }
}

// Does the first setup of columns and icons while m_nColumnRequest is 1, then clears it. A second
// initial update therefore adds no duplicate columns, and a SetColumns(0) that follows has nothing
// to do.
void CSourceListView::OnInitialUpdate()
{
    CListView::OnInitialUpdate();
    if (m_nColumnRequest != 1) return;
    CListCtrl& list = GetListCtrl();
    CRect rc;
    int w = ::GetClientRect(m_hWnd, &rc) ? rc.Width() : kVirtualWidth;
    CString text;
    const UINT ids[] = {IDS_COL_NAME, IDS_COL_SIZE, IDS_COL_TYPE, IDS_COL_DATE_MODIFIED};
    for (int i = 0; i < 4; ++i) {
        text.LoadString(ids[i]);
        list.InsertColumn(i, text, i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT, i < 3 ? w / 4 + 50 : w / 4, i);
    }
    if (!m_imlSmall.GetSafeHandle() && !m_imlLarge.GetSafeHandle()) {
        SHFILEINFOW sfi = {};
        // With SHGFI_SYSICONINDEX the return value is the handle of the system image list, which
        // serves all items; the path merely has to be one the shell accepts. FetchInfo later asks
        // for indexes into the same lists.
        HIMAGELIST hSmall =
            (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &sfi, sizeof sfi, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        if (!hSmall) Report(2090, ERRCAT_BAD_HANDLE);
        HIMAGELIST hLarge = (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &sfi, sizeof sfi, SHGFI_SYSICONINDEX);
        if (!hLarge) Report(2101, ERRCAT_BAD_HANDLE);
        // Both lists are attached or neither, so the test above can retry the pair as a whole.
        if (hSmall && hLarge) {
            m_imlSmall.Attach(hSmall);
            m_imlLarge.Attach(hLarge);
            list.SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)hSmall);
            list.SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, (LPARAM)hLarge);
        }
    }
    m_nColumnRequest = 0;
}

// Rebuilds the columns when the request differs from the last one, and returns 0 when it doesn't.
// Call it before filling the list, since the callback texts of existing cells don't come back with
// new columns.
int CSourceListView::SetColumns(int nAudioCd)
{
    if (nAudioCd == m_nColumnRequest) return 0;
    m_nColumnRequest = nAudioCd;
    CListCtrl& list = GetListCtrl();
    COLORREF crText = (COLORREF)list.SendMessage(LVM_GETTEXTCOLOR);
    // White text hides the rows on a white background while their columns are taken away and
    // rebuilt; the old colour is put back at the end.
    list.SetTextColor(0xFFFFFF);
    // Deleting column 0 moves the others down, so the loop runs until there is no column 0 left
    // and DeleteColumn fails.
    while (list.DeleteColumn(0)) {
    }
    // Track columns need both the request and audio CD mode. In another mode a request of 1 still
    // builds the file columns.
    m_bAudioCdColumns = nAudioCd && m_nMode == MODE_AUDIO_CD;
    BuildColumns(m_bAudioCdColumns);
    list.SetTextColor(crText);
    return 1;
}

// nStyle is an index from 0 to 3 into the table: icon, report, small icon, list. m_nViewStyle
// changes only on success, because OnGetDispInfo uses it to pick the large or small icon.
int CSourceListView::SetViewStyle(int nStyle)
{
    static const DWORD views[] = {LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST};
    if (nStyle < 0 || nStyle > 3) return 0;
    DWORD style = (DWORD)::GetWindowLongW(m_hWnd, GWL_STYLE);
    style = (style & ~(LVS_TYPEMASK | WS_VSCROLL)) | views[nStyle];
    ::SetLastError(0);
    // SetWindowLongW returns the previous style, for which 0 is a possible value. The last error
    // is cleared first so that 0 counts as failure only when the call itself set an error.
    if (!::SetWindowLongW(m_hWnd, GWL_STYLE, (LONG)style) && ::GetLastError()) {
        Report(335);
        return 0;
    }
    m_nViewStyle = nStyle;
    return 1;
}

// Empties the list, switches window style, track list and columns if the mode is new, then refills
// with drives or with the remembered folder. Calling it with the current mode skips the switch but
// still refills.
void CSourceListView::SetMode(int nMode)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(161);
        return;
    }
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    // On a mode change this makes the later SetColumns(0) differ from the last request, so that
    // call rebuilds the file columns instead of returning early.
    SetColumns(1);
    if (nMode != m_nMode) {
        static BOOL s_bFirstChange = TRUE;
        DWORD style = (DWORD)::GetWindowLongW(m_hWnd, GWL_STYLE);
        // m_nMode is still the old mode here. The style is saved only on leaving a mode that isn't
        // a disc mode, so the user's view survives a stay in the disc modes, which force icon
        // view.
        if (!IsDiscMode(m_nMode)) {
            // The browsing modes start in icon view.
            if (s_bFirstChange) style &= ~(LVS_TYPEMASK | LVS_SINGLESEL | WS_VSCROLL);
            m_dwBrowsingStyle = style;
        }
        s_bFirstChange = FALSE;
        DWORD next;
        if (IsDiscMode(nMode)) {
            next = ((style & ~(LVS_TYPEMASK | WS_VSCROLL)) | LVS_ICON | LVS_SINGLESEL);
        } else if (nMode == MODE_IMAGE_TO_DISC) {
            // Picking an image allows one row at a time. The bit is added to a copy of the saved
            // style and removed again by the branch below when a multiple-selection mode follows.
            next = m_dwBrowsingStyle | LVS_SINGLESEL;
        } else {
            next = m_dwBrowsingStyle & ~LVS_SINGLESEL;
            m_dwBrowsingStyle = next;
        }
        ::SetWindowLongW(m_hWnd, GWL_STYLE, (LONG)next);
        // These modes start with an empty track list. A disc mode reads the list of the source
        // drive, but moving from one disc mode to the other keeps the list already read.
        if (nMode == MODE_AUDIO_CD || nMode == MODE_IMAGE_TO_DISC)
            pDoc->GetSourceTracks().RemoveAll();
        else if (IsDiscMode(nMode) && !IsDiscMode(m_nMode))
            pDoc->ReadTrackList(pDoc->GetSourceDrive());
        // Leaving audio CD mode stops the player. The test needs the old mode, so it has to come
        // before the assignment below.
        if (m_nMode == MODE_AUDIO_CD)
            if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl())
                // Without a tool bar there is no player to ask.
                if (pCtrl->GetPane(PANE_TOOLBAR) && pCtrl->GetPlayerState() == 2)
                    pCtrl->PlayerCommand(PLAYER_STOP, nullptr, 0, 0);
        // From here on AddItem and EnumerateFolder filter for the new mode, so this must come
        // before the refill.
        m_nMode = nMode;
        SetColumns(0);
    }
    // Drives are added without a parent folder, so AddItem gets their path from the shell and
    // leaves their attributes at 0.
    if (IsDiscMode(nMode)) {
        list.DeleteAllItems();
        CList<tagDRIVEPARAM>* pDrives = pDoc->GetDriveList();
        for (POSITION pos = pDrives->GetHeadPosition(); pos;) {
            tagDRIVEPARAM& record = pDrives->GetNext(pos);
            AddItem(record.pRootItem, nullptr);
        }
        pDoc->UpdateView(VIEWUPDATE_SOURCE_INFO);
        pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    } else if (m_pidlCurrent && m_pidlCurrent->mkid.cb) {
        // Passing m_pidlCurrent itself is allowed: ShowFolder sees the same pointer and doesn't
        // replace it. With no folder remembered, the list stays empty.
        ShowFolder(m_pidlCurrent);
    }
    UpdatePlayerCommandState();
    list.Invalidate();
    list.UpdateWindow();
}

// Shows the folder named by the parameter, or the tracks when it is an audio CD. It returns 0 and
// leaves the rows alone when the update is meant for another view or the folder can't be reached.
int CSourceListView::NavigateTo(tagVIEWUPDATEPARAM* pParam)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc || !pParam) {
        Report(pDoc ? 1196 : 1191);
        return 0;
    }
    if (pParam->nKind != VIEWUPDATE_SOURCE_LIST) return 0;
    if (!GetMainFrameCtrl()) {
        Report(1223);
        return 0;
    }
    CListCtrl& list = GetListCtrl();
    std::vector<int> kept;
    // An action of 1, as RequestRefresh sends, keeps the selection. The row numbers are noted now
    // because the refill deletes the rows and their records.
    if (pParam->nAction == 1)
        for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
            kept.push_back(i);
    // A missing or empty ID list means the desktop, which is remembered as a null m_pidlCurrent.
    if (!pParam->pidl || !pParam->pidl->mkid.cb) {
        if (m_pidlCurrent) ::CoTaskMemFree(m_pidlCurrent);
        m_pidlCurrent = nullptr;
        ShowDesktop();
    } else {
        // A drive whose medium is gone must not empty the list.
        if (!IsFolderReachable(pParam->pidl)) return 0;
        WCHAR path[MAX_PATH] = L"";
        ::SHGetPathFromIDListW(pParam->pidl, path);
        int nDrive = ::PathGetDriveNumberW(path);
        BOOL bCd = FALSE;
        if (m_nMode == MODE_AUDIO_CD && nDrive >= 0) {
            WCHAR root[4] = L"A:\\";
            root[0] = (WCHAR)(L'A' + nDrive);
            bCd = ::GetDriveTypeW(root) == DRIVE_CDROM && pDoc->GetAudioDiscType(nDrive + 1) != 0;
        }
        if (bCd) {
            // The names are loaded and the track columns built before the rows are added.
            pDoc->LoadSourceCdTrackNames(1, nDrive + 1);
            SetColumns(1);
            ShowCdTracks(nDrive + 1);
        } else {
            SetColumns(0);
            ShowFolder(pParam->pidl);
        }
    }
    // Selects by position, and positions beyond the end of a shorter list are dropped.
    for (int i : kept)
        if (i < list.GetItemCount()) list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdatePlayerCommandState();
    return 1;
}

int CSourceListView::ShowFolder(ITEMIDLIST* pidl)
{
    // Comparing pointers keeps the remembered list from being freed while the caller still passes
    // it in. Disc backup mode leaves the remembered folder as it was, and so does a failed copy.
    if (m_nMode != MODE_DISC_BACKUP && pidl != m_pidlCurrent) {
        ITEMIDLIST* copy = CopyItemIdList(pidl);
        if (copy) {
            if (m_pidlCurrent) ::CoTaskMemFree(m_pidlCurrent);
            m_pidlCurrent = copy;
        }
    }
    // The desktop folder is fetched on first use and then kept in m_sort for binding and
    // comparing; the destructor releases it.
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) {
        m_sort.pDesktop = nullptr;
        Report(1135);
        return 0;
    }
    IShellFolder* pFolder = nullptr;
    if (FAILED(m_sort.pDesktop->BindToObject(pidl, nullptr, IID_IShellFolder, (void**)&pFolder)) || !pFolder) {
        Report(1143);
        return 0;
    }
    CListCtrl& list = GetListCtrl();
    // With redraw off, the control doesn't paint for each inserted row or for the sort. It has to
    // be turned on again before returning.
    list.SetRedraw(FALSE);
    int nResult = EnumerateFolder(pFolder, pidl);
    // Gives up just this method's reference. Each row took its own in AddItem, so the folder lives
    // on while rows of it exist.
    pFolder->Release();
    SortAfterFill();
    list.SetRedraw(TRUE);
    list.Invalidate();
    return nResult;
}

// Lists the desktop under a wait cursor. The mouse capture keeps that cursor in place during the
// fill, and a window that held the capture before gets it back.
int CSourceListView::ShowDesktop()
{
    HWND hCapture = ::SetCapture(m_hWnd);
    HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    int nResult = 0;
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) {
        m_sort.pDesktop = nullptr;
        Report(491);
    } else {
        // The null parent tells EnumerateFolder that the child IDs are already absolute. The
        // folder isn't released afterwards because m_sort owns the reference.
        EnumerateFolder(m_sort.pDesktop, nullptr);
        SortAfterFill();
        nResult = 1;
    }
    ::ReleaseCapture();
    if (hCapture) ::SetCapture(hCapture);
    ::SetCursor(hOld ? hOld : ::LoadCursorW(nullptr, IDC_ARROW));
    return nResult;
}

// Replaces the rows with the folder's items, unsorted; the callers sort afterwards. The
// m_szEnumFolder and m_pEnumFolder settings hold for the loop alone and let AddItem take cheaper
// ways for the items of this folder.
int CSourceListView::EnumerateFolder(IShellFolder* pFolder, ITEMIDLIST* pidlParent)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1022);
        return 0;
    }
    SHCONTF flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
    if (m_nMode == MODE_DISC_BACKUP) {
        flags = SHCONTF_STORAGE;
    } else {
        const tagAPPSETPARAM* pSet = dynamic_cast<CAppOptionDlg*>(pCtrl->GetSettingsDlg(4));
        // Hidden items are listed unless the settings say otherwise, and also when the settings
        // page can't be found.
        if (!pSet || !pSet->bHideHiddenFiles) flags |= SHCONTF_INCLUDEHIDDEN;
    }
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    IEnumIDList* pEnum = nullptr;
    if (!pFolder || FAILED(pFolder->EnumObjects(m_hWnd, flags, &pEnum)) || !pEnum) return 0;
    // Stays empty for a folder without a file system path and for the desktop, and AddItem then
    // asks the shell for each path.
    if (!pidlParent || !::SHGetPathFromIDListW(pidlParent, m_szEnumFolder)) m_szEnumFolder[0] = 0;
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) m_sort.pDesktop = nullptr;
    m_pEnumFolder = pFolder;
    m_bEnumMayHoldSpecial = MayHoldSpecialFolder(m_sort.pDesktop, pidlParent);
    ITEMIDLIST* pidlChild = nullptr;
    ULONG fetched = 0;
    while (pEnum->Next(1, &pidlChild, &fetched) == S_OK && fetched) {
        // The enumerator gives IDs relative to the folder, while the records hold absolute ones.
        // For the desktop the two are the same list, so the line after AddItem frees the joined
        // list only if it is a separate one.
        ITEMIDLIST* pidlAbs = pidlParent ? ConcatItemIdLists(pidlParent, pidlChild) : pidlChild;
        if (pidlAbs) AddItem(pidlAbs, pFolder);
        if (pidlAbs && pidlAbs != pidlChild) ::CoTaskMemFree(pidlAbs);
        ::CoTaskMemFree(pidlChild);
        pidlChild = nullptr;
    }
    pEnum->Release();
    // Back to the careful defaults, so that a later AddItem outside an enumeration checks for
    // special folders and asks the shell for the path.
    m_szEnumFolder[0] = 0;
    m_pEnumFolder = nullptr;
    m_bEnumMayHoldSpecial = TRUE;
    return 0;
}

// Decides whether the mode shows the item, then builds its record and inserts the row. Both ID
// list and folder are secured for the record, so the caller may free its own afterwards. A result
// of 0 stands for the first row as well as for an item left out.
int CSourceListView::AddItem(ITEMIDLIST* pidl, IShellFolder* pParent)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(528);
        return 0;
    }
    if (m_nMode == 0 || !pidl) return 0;
    CGeneralUtil util;
    // When the folder can't contain a special folder, the check for each item is skipped. The
    // pointer test confines this to the folder now being enumerated.
    BOOL bPlainItem = pParent && pParent == m_pEnumFolder && !m_bEnumMayHoldSpecial;
    if (!bPlainItem && !util.IsNotSpecialFolder(pidl)) return 0;

    CListCtrl& list = GetListCtrl();
    WCHAR path[MAX_PATH] = L"";
    // Through the parent folder the path costs nothing; the shell's call on the absolute ID
    // walks the whole folder.
    ULONG ulAttributes = 0;
    const ITEMIDLIST* pidlLast = ::ILFindLastID(pidl);
    if (pParent) {
        // The variable goes in as the bits wanted and comes back as the bits the item has, so it
        // must be set before the call and cleared if the call fails.
        ulAttributes = kAttributeMask;
        if (FAILED(pParent->GetAttributesOf(1, &pidlLast, &ulAttributes))) ulAttributes = 0;
    }
    BOOL bHavePath = FALSE;
    // With the folder C:\Music and the name a.wav the path becomes C:\Music\a.wav. The parsing
    // form of the name is needed because the display form may lack the extension.
    if (pParent && (ulAttributes & SFGAO_FILESYSTEM) && m_szEnumFolder[0]) {
        STRRET str = {};
        WCHAR name[MAX_PATH] = L"";
        if (SUCCEEDED(pParent->GetDisplayNameOf(pidlLast, SHGDN_INFOLDER | SHGDN_FORPARSING, &str)) &&
            SUCCEEDED(::StrRetToBufW(&str, pidlLast, name, MAX_PATH)) && ::PathCombineW(path, m_szEnumFolder, name))
            bHavePath = TRUE;
    }
    if (!bHavePath && !::SHGetPathFromIDListW(pidl, path)) path[0] = 0;

    WIN32_FIND_DATAW fd = {};
    int nCdTrack = -1;
    // Drives listed in the disc modes keep zeroed file data, so they aren't accessed here.
    if (path[0] && !IsDiscMode(m_nMode)) {
        // The attributes by path: a search for one name reads the whole folder under Wine, which
        // makes listing a large folder quadratic. The same fields as the search gives.
        WIN32_FILE_ATTRIBUTE_DATA fad;
        if (::GetFileAttributesExW(path, GetFileExInfoStandard, &fad)) {
            fd.dwFileAttributes = fad.dwFileAttributes;
            fd.ftCreationTime = fad.ftCreationTime;
            fd.ftLastAccessTime = fad.ftLastAccessTime;
            fd.ftLastWriteTime = fad.ftLastWriteTime;
            fd.nFileSizeHigh = fad.nFileSizeHigh;
            fd.nFileSizeLow = fad.nFileSizeLow;
            lstrcpynW(fd.cFileName, ::PathFindFileNameW(path), MAX_PATH);
            std::wstring lower = Lower(path);
            // The last four characters are enough, since the extensions tested below all have
            // three letters after the dot.
            std::wstring ext = lower.size() >= 4 ? lower.substr(lower.size() - 4) : lower;
            BOOL bFolder = (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
            if (m_nMode == MODE_AUDIO_CD) {
                if (ext == L".cda") {
                    // The number of rows so far serves as a track index counting from 0: the first
                    // .cda file in an empty list gets 0. CollectSelection adds 1 when it passes a
                    // track on.
                    nCdTrack = list.GetItemCount();
                } else if (ext == L".wav" || ext == L".mp3" || ext == L".wma") {
                    tagAUDIOFILEINFO info = {};
                    CAudioTagReader reader;
                    LONGLONG llDuration = 0;
                    // An audio file is listed only if its information can be read and its playing
                    // time is above zero. The file is opened for this, so such rows cost more than
                    // others.
                    if (!reader.ReadFileInfo(path, &info)) return 0;
                    if (FAILED(CMyDirectShow::GetPlaybackTime(&llDuration, path)) || llDuration <= 0) return 0;
                } else if (!bFolder) {
                    return 0;
                }
            } else if (m_nMode == MODE_IMAGE_TO_DISC) {
                // Folders stay in the list so that the user can move through them to an image.
                if (!bFolder && ext != L".iso" && ext != L".kvi") return 0;
            }
        } else {
            // An empty cFileName marks a record without file data. FetchInfo, CellText and
            // TypeNameOf test it before they rely on the attributes, size or date.
            memset(&fd, 0, sizeof fd);
        }
    }

    tagSOURCELISTITEM* pItem =
        static_cast<tagSOURCELISTITEM*>(::CoTaskMemAlloc(sizeof(tagSOURCELISTITEM)));
    if (!pItem) {
        Report(743);
        return 0;
    }
    memset(pItem, 0, sizeof *pItem);
    pItem->pidl = CopyItemIdList(pidl);
    if (!pItem->pidl) {
        ::CoTaskMemFree(pItem);
        Report(733);
        return 0;
    }
    // The row keeps the folder alive, since comparing and naming go through this pointer long
    // after the fill. OnDeleteItem releases it.
    pItem->pParent = pParent;
    if (pParent) pParent->AddRef();
    pItem->ulAttributes = ulAttributes;
    // An index of -1 means not fetched yet. FetchInfo and TypeNameOf rely on it.
    pItem->sfiSmall.iIcon = -1;
    pItem->sfiLarge.iIcon = -1;
    pItem->findData = fd;
    pItem->nCdTrack = nCdTrack;
    pItem->nIndex = list.GetItemCount();
    wcscpy_s(pItem->szPath, path);

    LVITEMW lvi = {};
    lvi.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    lvi.iItem = pItem->nIndex;
    // Text and icon are left to OnGetDispInfo, so a row that is never displayed or sorted by type
    // needs no lookup of them here.
    lvi.pszText = LPSTR_TEXTCALLBACKW;
    lvi.iImage = I_IMAGECALLBACK;
    lvi.lParam = (LPARAM)pItem;
    if (IsDiscMode(m_nMode)) {
        lvi.mask |= LVIF_STATE;
        lvi.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT;
        // PathGetDriveNumber counts from 0 and gives -1 for no drive, so adding 1 turns D: into 4
        // and no drive into 0, which matches no source drive.
        int nDrive = path[0] ? ::PathGetDriveNumberW(path) + 1 : 0;
        // The source drive is selected and the other drives are drawn dimmed, as cut items are.
        lvi.state = nDrive > 0 && nDrive == pDoc->GetSourceDrive() ? (LVIS_SELECTED | LVIS_FOCUSED) : LVIS_CUT;
    }
    // Once this succeeds the record belongs to the row and is freed by OnDeleteItem.
    int nRow = list.InsertItem(&lvi);
    if (nRow < 0) {
        // The row never took the record: free it here.
        if (pItem->pParent) pItem->pParent->Release();
        ::CoTaskMemFree(pItem->pidl);
        ::CoTaskMemFree(pItem);
        return 0;
    }
    // The control stores a supplied text only in a cell that exists.
    for (int nColumn = 1; nColumn < 4; ++nColumn) {
        LVITEMW cell = {};
        cell.iSubItem = nColumn;
        cell.pszText = LPSTR_TEXTCALLBACKW;
        list.SendMessage(LVM_SETITEMTEXTW, nRow, (LPARAM)&cell);
    }
    return nRow;
}

// Fills both icon records once per row, on the first request for display. It must run before
// CellText, which takes name and type from sfiSmall.
void CSourceListView::FetchInfo(tagSOURCELISTITEM* p)
{
    if (p->sfiSmall.iIcon != -1 && p->sfiLarge.iIcon != -1) return;
    // A plain file's icon and type follow from its name and attributes, and asking the shell by
    // them costs a fraction of a call by the absolute item ID.
    BOOL bPlainFile = p->pParent && p->szPath[0] && p->findData.cFileName[0] &&
                      !(p->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(p->ulAttributes & SFGAO_FOLDER);
    if (bPlainFile) {
        ::SHGetFileInfoW(p->szPath, p->findData.dwFileAttributes, &p->sfiLarge, sizeof p->sfiLarge,
                         SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_TYPENAME);
        ::SHGetFileInfoW(p->szPath, p->findData.dwFileAttributes, &p->sfiSmall, sizeof p->sfiSmall,
                         SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME);
        // The calls by name can't report the item's real shell attributes, so the ones AddItem got
        // from the folder are put in. OnGetDispInfo reads them for the overlays.
        p->sfiSmall.dwAttributes = p->sfiLarge.dwAttributes = p->ulAttributes;
        STRRET str = {};
        const ITEMIDLIST* pidlLast = ::ILFindLastID(p->pidl);
        // The plain in-folder name follows the user's shell settings, such as hidden extensions,
        // unlike the parsing name used for the path.
        if (FAILED(p->pParent->GetDisplayNameOf(pidlLast, SHGDN_INFOLDER, &str)) ||
            FAILED(::StrRetToBufW(&str, pidlLast, p->sfiSmall.szDisplayName, MAX_PATH)))
            p->sfiSmall.szDisplayName[0] = 0;
    } else {
        ::SHGetFileInfoW((LPCWSTR)p->pidl, 0, &p->sfiLarge, sizeof p->sfiLarge,
                         SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_ATTRIBUTES | SHGFI_TYPENAME);
        ::SHGetFileInfoW((LPCWSTR)p->pidl, 0, &p->sfiSmall, sizeof p->sfiSmall,
                         SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME |
                             SHGFI_ATTRIBUTES);
    }
    // A failed lookup is turned into icon 0 so that the -1 mark is gone and the shell isn't asked
    // again at each repaint.
    if (p->sfiSmall.iIcon == -1) p->sfiSmall.iIcon = 0;
    if (p->sfiLarge.iIcon == -1) p->sfiLarge.iIcon = 0;
}

// Gives the text of one cell, or an empty text if there is nothing to show. In audio CD mode a
// .cda row shows track, title, length and artist where other rows show name, size, type and date.
CString CSourceListView::CellText(tagSOURCELISTITEM* p, int nColumn, int nRow)
{
    CString text;
    std::wstring lower = Lower(p->szPath);
    BOOL bCda = EndsWith(lower, L".cda");
    CString title, artist;
    DWORD dwLength = 0;
    BOOL bCdaInfo = FALSE;
    // Column 0 needs just the row number, so the document is asked for track data only for the
    // other columns.
    if (bCda && m_nMode == MODE_AUDIO_CD && nColumn > 0)
        if (CKelvasDoc* pDoc = GetAppDocument()) bCdaInfo = pDoc->GetCdaTrackInfo(p->szPath, &title, &artist, &dwLength);
    switch (nColumn) {
    case 0:
        if (bCda && m_nMode == MODE_AUDIO_CD) {
            CString format;
            format.LoadString(IDS_CD_TRACK_FORMAT);
            text.Format(format, nRow + 1);
        } else {
            text = p->sfiSmall.szDisplayName;
        }
        break;
    case 1:
        if (bCda && m_nMode == MODE_AUDIO_CD) {
            if (bCdaInfo) text = title;
        } else if (p->szPath[0] && !bCda && p->findData.cFileName[0] &&
                   !(p->findData.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
                   !(p->sfiSmall.dwAttributes & (SFGAO_FOLDER | SFGAO_STORAGE))) {
            ULONGLONG size = ((ULONGLONG)p->findData.nFileSizeHigh << 32) | p->findData.nFileSizeLow;
            // Rounds up to whole kilobytes: 1024 bytes show as 1 KB, 1025 as 2 KB and an empty
            // file as 0 KB.
            ULONGLONG kb = size / 1024 + (size % 1024 ? 1 : 0);
            text.Format(L"%I64u KB", kb);
        }
        break;
    case 2:
        if (bCda && m_nMode == MODE_AUDIO_CD) {
            // The length is in CD frames, 75 to the second. For 17040 frames that is 227 seconds
            // and 15 frames, shown as 3:47.15.
            if (bCdaInfo && dwLength)
                text.Format(L"%ld:%02ld.%02ld", (long)(dwLength / 75 / 60 % 256), (long)(dwLength / 75 % 60),
                            (long)(dwLength % 75));
        } else {
            text = p->sfiSmall.szTypeName;
        }
        break;
    case 3:
        if (bCda && m_nMode == MODE_AUDIO_CD) {
            if (bCdaInfo) text = artist;
        } else if (p->findData.cFileName[0]) {
            FILETIME local;
            SYSTEMTIME st;
            WCHAR date[80] = L"", time[80] = L"";
            // The file time is in UTC and is converted to local time first. If a step fails, the
            // cell stays empty.
            if (::FileTimeToLocalFileTime(&p->findData.ftLastWriteTime, &local) && ::FileTimeToSystemTime(&local, &st) &&
                ::GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, date, 80) &&
                ::GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, time, 80))
                text.Format(L"%s %s", date, time);
        }
        break;
    }
    return text;
}

// Answers the control's request for a row's icon or text. LVIF_DI_SETITEM makes the control store
// the answer, so it doesn't ask for that cell again until the row is refilled.
void CSourceListView::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMLVDISPINFOW* pInfo = reinterpret_cast<NMLVDISPINFOW*>(pNMHDR);
    if (!GetAppDocument()) {
        Report(2140);
        return;
    }
    tagSOURCELISTITEM* p = reinterpret_cast<tagSOURCELISTITEM*>(pInfo->item.lParam);
    // The record normally comes with the request; if not, it is looked up by row.
    if (!p) p = RecordOf(GetListCtrl(), pInfo->item.iItem);
    if (!p) {
        Report(2149);
        return;
    }
    if (!p->pidl) return;
    FetchInfo(p);
    if (pInfo->item.mask & LVIF_IMAGE) {
        pInfo->item.iImage = m_nViewStyle != 0 ? p->sfiSmall.iIcon : p->sfiLarge.iIcon;
        ULONG a = p->sfiSmall.dwAttributes;
        UINT state = 0;
        if (a & SFGAO_LINK) state = INDEXTOOVERLAYMASK(2);
        // This comes after the link test, so an item that is both a link and shared gets the share
        // overlay. Ghosted is a separate bit and is added to either one.
        if (a & SFGAO_SHARE) state = INDEXTOOVERLAYMASK(1);
        if (a & SFGAO_GHOSTED) state |= LVIS_CUT;
        pInfo->item.mask |= LVIF_DI_SETITEM;
        if (state) GetListCtrl().SetItemState(pInfo->item.iItem, state, LVIS_OVERLAYMASK | LVIS_CUT);
    }
    if ((pInfo->item.mask & LVIF_TEXT) && pInfo->item.pszText && pInfo->item.cchTextMax > 0) {
        CString text = CellText(p, pInfo->item.iSubItem, pInfo->item.iItem);
        lstrcpynW(pInfo->item.pszText, text, pInfo->item.cchTextMax);
        pInfo->item.mask |= LVIF_DI_SETITEM;
    }
}

// Runs for each row the control drops, DeleteAllItems included, and is where an inserted record
// ends: its ID list, its folder reference and the record itself.
void CSourceListView::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMLISTVIEW* pnm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
    tagSOURCELISTITEM* p = reinterpret_cast<tagSOURCELISTITEM*>(pnm->lParam);
    if (!p) return;
    if (p->pidl) ::CoTaskMemFree(p->pidl);
    if (p->pParent) p->pParent->Release();
    ::CoTaskMemFree(p);
}

// Sorts by group first, then by the chosen column, then by item ID. Column 0 has no case of its
// own and goes straight to the item IDs, which is the shell's name order.
int CALLBACK CSourceListView::CompareFileItems(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    tagSOURCELISTITEM* a = reinterpret_cast<tagSOURCELISTITEM*>(lParam1);
    tagSOURCELISTITEM* b = reinterpret_cast<tagSOURCELISTITEM*>(lParam2);
    SortContext* ctx = reinterpret_cast<SortContext*>(lParamSort);
    if (!a || !b || !ctx || !ctx->pState) {
        Report(!a ? 1445 : !b ? 1450 : 1456);
        return 0;
    }
    int diff = Weight(a->ulAttributes) - Weight(b->ulAttributes);
    // Returned before the direction is applied, so the groups keep their places in a descending
    // sort too.
    if (diff) return diff;
    int result = 0;
    switch (ctx->pState->nColumn) {
    case 1: {
        ULONGLONG sa = ((ULONGLONG)a->findData.nFileSizeHigh << 32) | a->findData.nFileSizeLow;
        ULONGLONG sb = ((ULONGLONG)b->findData.nFileSizeHigh << 32) | b->findData.nFileSizeLow;
        result = sa < sb ? -1 : sa > sb ? 1 : 0;
        break;
    }
    case 2: {
        std::wstring ta = TypeNameOf(a, ctx->types), tb = TypeNameOf(b, ctx->types);
        // If either type name is missing, the result stays 0 and the item IDs decide.
        if (!ta.empty() && !tb.empty()) result = lstrcmpW(ta.c_str(), tb.c_str());
        break;
    }
    case 3:
        result = ::CompareFileTime(&a->findData.ftLastWriteTime, &b->findData.ftLastWriteTime);
        break;
    }
    // Rows that are equal in the column, such as two files of one size, still get a fixed order.
    if (!result) result = CompareItemIds(a, b, ctx->pState->pDesktop);
    return ctx->pState->bDescending ? -result : result;
}

// Orders by title in column 1 and by item ID in the other columns. The weights aren't used here.
int CALLBACK CSourceListView::CompareCdTracks(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    tagSOURCELISTITEM* a = reinterpret_cast<tagSOURCELISTITEM*>(lParam1);
    tagSOURCELISTITEM* b = reinterpret_cast<tagSOURCELISTITEM*>(lParam2);
    SortContext* ctx = reinterpret_cast<SortContext*>(lParamSort);
    if (!a || !b || !ctx || !ctx->pState) {
        Report(!a ? 1564 : !b ? 1569 : 1575);
        return 0;
    }
    int result = 0;
    if (ctx->pState->nColumn == 1) {
        // By the titles the rows show: they go by audio ordinal, which differs from the disc
        // track when a data track comes first.
        const CString ta = ctx->cdTitles[a->nCdTrack], tb = ctx->cdTitles[b->nCdTrack];
        int c = wcscmp(ta, tb);
        result = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
        result = CompareItemIds(a, b, ctx->pState->pDesktop);
    }
    return ctx->pState->bDescending ? -result : result;
}

// Choosing the same column again reverses the order and a new column starts ascending: size, size,
// name gives ascending, descending, ascending. The choice stays in m_sort for later fills.
void CSourceListView::SortRows(int nColumn, BOOL bCdTracks)
{
    if (nColumn == m_sort.nColumn) {
        m_sort.bDescending = !m_sort.bDescending;
    } else {
        m_sort.nColumn = nColumn;
        m_sort.bDescending = 0;
    }
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) m_sort.pDesktop = nullptr;
    SortContext ctx{&m_sort, {}, {}};
    CListCtrl& list = GetListCtrl();
    // The titles are read before the sort starts, because the rows can't be relied on to match
    // their numbers while the control is moving them.
    if (bCdTracks)
        for (int i = 0; i < list.GetItemCount(); ++i)
            if (tagSOURCELISTITEM* p = RecordOf(list, i)) ctx.cdTitles[p->nCdTrack] = list.GetItemText(i, 1);
    list.SortItems(bCdTracks ? CompareCdTracks : CompareFileItems, (DWORD_PTR)&ctx);
}

// Applies the remembered column and direction to a fresh fill. It doesn't go through SortRows,
// which would reverse the order at each refresh. In disc backup mode the rows keep the order in
// which they were added.
void CSourceListView::SortAfterFill()
{
    if (m_nMode == MODE_DISC_BACKUP) return;
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) m_sort.pDesktop = nullptr;
    SortContext ctx{&m_sort, {}, {}};
    GetListCtrl().SortItems(CompareFileItems, (DWORD_PTR)&ctx);
}

void CSourceListView::OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    SortRows(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem, m_bAudioCdColumns);
}

// The menu commands share SortRows with the column headers, so repeating a command reverses the
// order as a second click does.
void CSourceListView::ArrangeBy(int nColumn) { SortRows(nColumn, FALSE); }
void CSourceListView::OnArrangeByName() { ArrangeBy(0); }
void CSourceListView::OnArrangeBySize() { ArrangeBy(1); }
void CSourceListView::OnArrangeByType() { ArrangeBy(2); }
void CSourceListView::OnArrangeByModified() { ArrangeBy(3); }

// Returns an empty list for no selection and null on failure. Files go into the list as copied ID
// lists; a CD track without a file of a known type goes to the controller's drag list instead and
// leaves a null entry here.
CList<ITEMIDLIST*>* CSourceListView::CollectSelection()
{
    // The caller owns the list and the item IDs in it: they outlive a refill of the rows.
    CListCtrl& list = GetListCtrl();
    if (list.GetNextItem(-1, LVNI_SELECTED) < 0) return new CList<ITEMIDLIST*>;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return nullptr;
    // Removes tracks left by an earlier collection so that they don't mix with those added below.
    pCtrl->ClearDragDropList();
    CList<ITEMIDLIST*>* pItems = new CList<ITEMIDLIST*>;
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
        tagSOURCELISTITEM* p = RecordOf(list, i);
        ITEMIDLIST* pidl = nullptr;
        bool bTrack = false;
        if (p && p->pidl && m_nMode == MODE_AUDIO_CD) {
            if (!p->szPath[0]) continue;
            std::wstring lower = Lower(p->szPath);
            if (!EndsWith(lower, L".wav") && !EndsWith(lower, L".mp3") && !EndsWith(lower, L".wma") &&
                !EndsWith(lower, L".cda")) {
                if (p->nCdTrack < 0) continue;
                bTrack = true;
            }
        } else if (p && p->pidl && m_nMode != MODE_DATA_DISC) {
            // Apart from audio CD and data disc mode, no rows are collected.
            continue;
        }
        if (!bTrack && p && p->pidl) pidl = CopyItemIdList(p->pidl);
        // A null ID list is expected for a track but means a failed copy for a file. One failure
        // drops the whole collection, so the caller never gets a partial one.
        if (!p || !p->pidl || (!bTrack && !pidl)) {
            FreeCollection(pItems);
            return nullptr;
        }
        if (bTrack) {
            tagDRAGDROPPARAM param = {};
            param.pidl = p->pidl;
            // nCdTrack counts from 0 and the drag list from 1, so index 0 is passed as track 1.
            param.nTrack = p->nCdTrack + 1;
            pCtrl->AddDragDropParam(param);
        }
        pItems->AddTail(pidl);
    }
    return pItems;
}

void CSourceListView::FreeCollection(CList<ITEMIDLIST*>* pItems)
{
    if (!pItems) return;
    for (POSITION pos = pItems->GetHeadPosition(); pos;)
        if (ITEMIDLIST* pidl = pItems->GetNext(pos)) ::CoTaskMemFree(pidl);
    delete pItems;
}

// Builds the CF_HDROP block: a DROPFILES header, then the paths, each ended by a null, then one
// more null. A null or empty collection gives null, so DragCollection can pass on the result of
// CollectSelection unchecked.
HGLOBAL CSourceListView::BuildDropData(CList<ITEMIDLIST*>* pItems)
{
    if (!pItems || pItems->IsEmpty()) return nullptr;
    // The paths are those of the selected rows, taken when the rows were added: the shell's
    // path of an absolute item ID costs a walk of the folder per item.
    std::vector<LPCWSTR> paths;
    CListCtrl& list = GetListCtrl();
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        if (tagSOURCELISTITEM* p = RecordOf(list, i)) paths.push_back(p->szPath);
    std::wstring text;
    size_t n = 0;
    for (POSITION pos = pItems->GetHeadPosition(); pos; ++n) {
        ITEMIDLIST* pidl = pItems->GetNext(pos);
        if (pidl) {
            WCHAR path[MAX_PATH] = L"";
            // The collection follows the selection row by row unless the rows changed meanwhile.
            if (paths.size() == (size_t)pItems->GetCount() && n < paths.size())
                text += paths[n];
            else if (::SHGetPathFromIDListW(pidl, path))
                text += path;
        }
        // A line break can't occur in a file name, so it can mark the end of each path until the
        // copy below turns it into a null.
        text += L'\n';
    }
    // Two paths of 10 characters give 22 characters with their separators, so 44 + 22 = 66 bytes.
    // The 22 are the 20-byte header and the closing null, which GMEM_ZEROINIT has already set.
    SIZE_T cb = text.size() * 2 + 22;
    HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (!h) return nullptr;
    BYTE* p = static_cast<BYTE*>(::GlobalLock(h));
    DROPFILES* pDrop = reinterpret_cast<DROPFILES*>(p);
    pDrop->pFiles = sizeof(DROPFILES);
    pDrop->fNC = FALSE;
    pDrop->fWide = TRUE;
    WCHAR* pText = reinterpret_cast<WCHAR*>(p + sizeof(DROPFILES));
    for (size_t i = 0; i < text.size(); ++i) pText[i] = text[i] == L'\n' ? 0 : text[i];
    ::GlobalUnlock(h);
    return h;
}

void CSourceListView::DragCollection()
{
    if (m_nMode != MODE_AUDIO_CD && m_nMode != MODE_DATA_DISC) return;
    // The collection is needed only to build the block and is freed before the result is tested,
    // so it doesn't leak when there is nothing to drag.
    CList<ITEMIDLIST*>* pItems = CollectSelection();
    HGLOBAL h = BuildDropData(pItems);
    FreeCollection(pItems);
    if (!h) return;
    COleDataSource source;
    // The data source takes over the block and frees it, so it must not be freed here.
    source.CacheGlobalData(CF_HDROP, h);
    source.DoDragDrop(DROPEFFECT_COPY);
    // A drop in this program has read the CD tracks by now; left in the drag list, they would be
    // added in place of the items of a later add to the audio list.
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->ClearDragDropList();
}

void CSourceListView::OnBeginDrag(NMHDR*, LRESULT* pResult)
{
    *pResult = 0;
    DragCollection();
}

void CSourceListView::OnCopy() { DragCollection(); }

void CSourceListView::OnSelectAll()
{
    if (m_nMode != MODE_AUDIO_CD && m_nMode != MODE_DATA_DISC) return;
    // One redraw for all rows, not one per row.
    CListCtrl& list = GetListCtrl();
    list.SetRedraw(FALSE);
    // Item -1 applies the state to all rows in one call.
    list.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    list.SetRedraw(TRUE);
    list.Invalidate();
}

// Sends the refresh through the folder tree instead of refilling here. m_pUpdate is reused, so
// each field has to be set again.
void CSourceListView::RequestRefresh()
{
    if (!IsBrowsingMode(m_nMode)) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) return;
    m_pUpdate->pidl = nullptr;
    m_pUpdate->nKind = VIEWUPDATE_SOURCE_TREE;
    m_pUpdate->hNode = nullptr;
    // NavigateTo takes this value as the order to keep the selection.
    m_pUpdate->nAction = 1;
    pCtrl->UpdateView(m_pUpdate);
}

void CSourceListView::OnRefresh() { RequestRefresh(); }

void CSourceListView::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    // The key is still passed to the base class, so the control's own keyboard handling goes on
    // working.
    if (nChar == VK_F5) RequestRefresh();
    CListView::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CSourceListView::OnSetFocus(CWnd* pOldWnd)
{
    CListView::OnSetFocus(pOldWnd);
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->SetFocusedView(FOCUS_SOURCE_LIST);
}

// Matters only while the track columns are shown. The list is refreshed once the document has
// information for track 1, so that the new titles appear.
LRESULT CSourceListView::OnCdInfoChanged(WPARAM, LPARAM)
{
    if (!m_bAudioCdColumns) return 0;
    CKelvasDoc* pDoc = GetAppDocument();
    CString title, artist;
    DWORD dwLength = 0;
    if (pDoc && pDoc->GetSourceTrackInfo(1, &title, &artist, &dwLength)) RequestRefresh();
    return 0;
}

// Selects the first row that matches the item and returns 1, or 0 if no row does. In image-to-disc
// mode selecting an image file also makes it the image to write.
int CSourceListView::SelectItemByPidl(ITEMIDLIST* pidl)
{
    CKelvasDoc* pDoc = GetAppDocument();
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pidl || !pDoc || !pCtrl) return 0;
    if (!m_sort.pDesktop && FAILED(::SHGetDesktopFolder(&m_sort.pDesktop))) {
        m_sort.pDesktop = nullptr;
        Report(1928);
        return 0;
    }
    CListCtrl& list = GetListCtrl();
    // An item of the shown folder is compared through that folder.
    BOOL bInFolder = m_pidlCurrent && ::ILIsParent(m_pidlCurrent, pidl, TRUE);
    for (int i = 0; i < list.GetItemCount(); ++i) {
        tagSOURCELISTITEM* p = RecordOf(list, i);
        if (!p || !p->pidl || !SameItem(p, pidl, bInFolder, m_sort.pDesktop)) continue;
        list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if (m_nMode != MODE_IMAGE_TO_DISC) return 1;
        WCHAR path[MAX_PATH] = L"";
        if (::SHGetPathFromIDListW(pidl, path)) {
            std::wstring lower = Lower(path);
            if (lower.find(L".iso") != std::wstring::npos || lower.find(L".kvi") != std::wstring::npos) {
                // The path is set before the two updates so that they find the new image.
                pDoc->SetImagePath(path);
                pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
                pCtrl->UpdateHeaderState(-1);
            }
        }
        pCtrl->UpdateImageSize();
        return 1;
    }
    return 0;
}

// Tells the application whether the list holds no playable row, one, or more. It reads the rows,
// so it is called after a fill.
void CSourceListView::UpdatePlayerCommandState()
{
    CKelvasApp* pApp = dynamic_cast<CKelvasApp*>(AfxGetApp());
    if (!pApp) return;
    CListCtrl& list = GetListCtrl();
    CGeneralUtil util;
    int playable = 0;
    // Stops at the second playable row, since a higher count makes no difference to the result.
    for (int i = 0; i < list.GetItemCount() && playable < 2; ++i) {
        tagSOURCELISTITEM* p = RecordOf(list, i);
        if (p && p->szPath[0] && (p->nCdTrack >= 0 || util.AudioFileType(p->szPath) != 0)) ++playable;
    }
    // The state passed on runs against the count: 0 for two or more playable rows, 1 for one and 2
    // for none.
    pApp->SetPlayerCommandState(playable >= 2 ? 0 : playable == 1 ? 1 : 2);
}
