/*
 * Runs the header bar of the source side: its buttons, folder box, drive line, busy clip and
 * picture. CreateControls makes the controls without a size, and SetMode then places the set for
 * browsing or for disc copying and hides the other, so it must come second. Clicks and menu
 * choices go on to the main window or its controller. The folder box owns one item ID list per
 * entry, kept in the entry's lParam; SetCurrentFolder fills it with a single folder, and opening
 * the box rebuilds the whole tree around that folder.
 */
#include "panes/source_ctrl_wnd.h"

#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"

#include <cstring>

using namespace headerbar;

IMPLEMENT_DYNCREATE(CSourceCtrlWnd, CWnd)

BEGIN_MESSAGE_MAP(CSourceCtrlWnd, CWnd)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Records the thread's last error, so it must be called before another API call can overwrite it.
// The number is a fixed mark chosen by the caller to tell the places of failure apart, not the
// position in this source.
void Report(int nLine, DWORD dwCategory = ERRCAT_API)
{
    CErrorObject(ERRSRC_SOURCE_CTRL_WND, nLine, dwCategory, CString(), ::GetLastError(), nullptr);
}

// Gives the caller a list of its own, to be freed with FreeItemIdList; NULL when the size is 0 or
// memory runs out.
ITEMIDLIST* CopyItemIdList(const ITEMIDLIST* pidl)
{
    const UINT cb = GetItemIdListSize(pidl);
    if (!cb) return nullptr;
    ITEMIDLIST* copy = AllocItemIdList(cb);
    if (copy) memcpy(copy, pidl, cb);
    return copy;
}

// Steps from one item to the next by its cb field until an item with cb = 0 ends the list. NULL
// and the desktop's empty list both count 0; a folder directly on drive C, as computer, drive and
// folder, counts 3.
int ItemIdCount(const ITEMIDLIST* pidl)
{
    int n = 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
    while (p && reinterpret_cast<const SHITEMID*>(p)->cb) {
        p += reinterpret_cast<const SHITEMID*>(p)->cb;
        ++n;
    }
    return n;
}

// The first n item IDs of a list, as a list of their own.
ITEMIDLIST* ItemIdPrefix(const ITEMIDLIST* pidl, int n)
{
    // Copies the whole list and cuts from the end: with 4 items and n = 2, two are removed. The
    // caller frees the result.
    ITEMIDLIST* copy = CopyItemIdList(pidl);
    while (copy && ItemIdCount(copy) > n) RemoveLastItemId(copy);
    return copy;
}

// Takes lists from the shell as well as those from AllocItemIdList, since both come from the task
// allocator. NULL is accepted.
void FreeItemIdList(ITEMIDLIST* pidl)
{
    if (pidl) ::CoTaskMemFree(pidl);
}

// The returned list still belongs to the entry. Only code that removes the entry may free it;
// others must copy it if they need it longer.
ITEMIDLIST* FolderBoxItemList(CComboBoxEx& box, int nIndex, int* pIndent = nullptr)
{
    COMBOBOXEXITEMW item = {};
    item.mask = CBEIF_LPARAM | CBEIF_INDENT;
    item.iItem = nIndex;
    if (!box.GetItem(&item)) return nullptr;
    if (pIndent) *pIndent = item.iIndent;
    return reinterpret_cast<ITEMIDLIST*>(item.lParam);
}

BOOL IsBrowsingMode(int nMode)
{
    return nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC || nMode == MODE_IMAGE_TO_DISC;
}

}  // namespace

// The block is zeroed, so it reads as an empty, terminated list until it is filled. Releasing the
// allocator interface does not free the memory handed out.
ITEMIDLIST* AllocItemIdList(UINT cb)
{
    IMalloc* pMalloc = nullptr;
    if (FAILED(::SHGetMalloc(&pMalloc)) || !pMalloc) return nullptr;
    void* p = pMalloc->Alloc(cb);
    if (p) memset(p, 0, cb);
    pMalloc->Release();
    return static_cast<ITEMIDLIST*>(p);
}

ITEMIDLIST* ConcatItemIdLists(const ITEMIDLIST* first, const ITEMIDLIST* second)
{
    if (!first || !second) return nullptr;
    // The first list loses its two-byte terminator, and the second brings the one that ends the
    // result: 22 and 14 bytes give 20 + 14 = 34.
    const UINT cb1 = GetItemIdListSize(first) - sizeof(USHORT);
    const UINT cb2 = GetItemIdListSize(second);
    ITEMIDLIST* p = AllocItemIdList(cb1 + cb2);
    if (!p) return nullptr;
    memcpy(p, first, cb1);
    memcpy(reinterpret_cast<BYTE*>(p) + cb1, second, cb2);
    return p;
}

CSourceCtrlWnd::CSourceCtrlWnd()
{
    if (!CreateNormalFont(m_fontNormal)) Report(44);
    if (!CreateCaptionFont(m_fontCaption)) Report(84);
    EnableToolTips(TRUE);
    if (FAILED(::SHGetMalloc(&m_pMalloc))) m_pMalloc = nullptr;
}

CSourceCtrlWnd::~CSourceCtrlWnd()
{
    DeleteModePicture();
    // The image list is the system's: only our wrapper goes.
    m_sysImages.Detach();
    FreeItemIdList(m_pidlCurrent);
    m_pidlCurrent = nullptr;
    if (m_pMalloc) m_pMalloc->Release();
    m_pMalloc = nullptr;
}

LRESULT CSourceCtrlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_SOURCE_CTRL, this);
    return CWnd::WindowProc(message, wParam, lParam);
}

// Creates every control with an empty rectangle, apart from the clip, and leaves the placing to
// SetMode. It stops at the first failure, and the controls made before it stay.
BOOL CSourceCtrlWnd::CreateControls()
{
    const CRect none(0, 0, 0, 0);
    struct Button {
        CMenuBitmapButton* pButton;
        UINT nId;
        UINT faces[4];
        DWORD dwExtra;
    } buttons[] = {
        {&m_btnUp, IDC_HEADER_UP_FOLDER, {5020, 5103, 5102, 5104}, 0},
        {&m_btnTree, IDC_HEADER_SHOW_TREE, {5021, 5106, 5105, 5107}, 0},
        {&m_btnView, IDC_HEADER_VIEW_STYLE, {5022, 5109, 5108, 5110}, 0},
        {&m_btnEject, IDC_HEADER_SOURCE_EJECT, {5024, 5115, 5114, 5116}, WS_DISABLED},
    };
    // Each button has its own pair of marks, 20 apart: the eject button, fourth in the table,
    // reports 257 when it cannot be created and 258 when its bitmaps cannot be loaded. Reordering
    // the table changes them.
    int nLine = 197;
    for (const Button& b : buttons) {
        if (!b.pButton->Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | BS_BITMAP | b.dwExtra, none, this, b.nId)) {
            Report(nLine);
            return FALSE;
        }
        if (!b.pButton->LoadBitmaps(b.faces[0], b.faces[1], b.faces[2], b.faces[3])) {
            Report(nLine + 1);
            return FALSE;
        }
        nLine += 20;
    }
    if (!m_folderBox.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, none, this,
                            IDC_HEADER_FOLDER_BOX)) {
        Report(290);
        return FALSE;
    }
    // The call is made for its return value, the handle of the system's small image list. The path
    // only has to be one the shell can look up.
    SHFILEINFOW sfi = {};
    HIMAGELIST hImages =
        (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &sfi, sizeof sfi, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    if (!hImages) {
        Report(300);
        return FALSE;
    }
    // Detached first so that a list attached earlier is let go without being destroyed; it belongs
    // to the system.
    m_sysImages.Detach();
    m_sysImages.Attach(hImages);
    m_folderBox.SetImageList(&m_sysImages);
    if (!m_driveText.Create(L"STATIC", L"", WS_CHILD | WS_VISIBLE, none, this, IDC_HEADER_SOURCE_DRIVE)) {
        Report(320);
        return FALSE;
    }
    m_driveText.SetFont(&m_fontNormal);
    if (!m_animate.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, kPictureSize, kPictureSize), this, IDC_HEADER_BUSY)) {
        Report(340);
        return FALSE;
    }
    if (!m_animate.Open(IDR_BUSY_CLIP)) {
        Report(350);
        return FALSE;
    }
    if (!m_animate.Play(0, (UINT)-1, (UINT)-1)) {
        Report(370);
        return FALSE;
    }
    return TRUE;
}

// Controls without a window are passed over, because SetMode calls this before it has checked that
// they exist.
void CSourceCtrlWnd::EnableControls(BOOL bEnable)
{
    CWnd* controls[] = {&m_btnUp, &m_btnTree, &m_btnView, &m_btnEject, &m_animate, &m_folderBox, &m_driveText};
    for (CWnd* pWnd : controls)
        if (pWnd->GetSafeHwnd()) pWnd->EnableWindow(bEnable);
}

void CSourceCtrlWnd::DeleteModePicture()
{
    if (m_hModePicture) ::DeleteObject(m_hModePicture);
    m_hModePicture = nullptr;
}

// Rearranges the bar for browsing or disc copying; other modes are only remembered. The controls
// are disabled during the change and enabled at its end. Whenever it returns FALSE they stay
// disabled and m_nMode keeps its former value.
BOOL CSourceCtrlWnd::SetMode(int nMode)
{
    const BOOL bBrowsing = IsBrowsingMode(nMode);
    if (!bBrowsing && nMode != MODE_DISC_BACKUP && nMode != MODE_DISC_TO_IMAGE) {
        m_nMode = nMode;
        return TRUE;
    }
    EnableControls(FALSE);
    if (m_hWnd) RedrawWindow();
    if (!GetAppDocument()) {
        Report(405);
        return FALSE;
    }
    CWnd* controls[] = {&m_btnUp, &m_btnTree, &m_btnView, &m_btnEject, &m_folderBox, &m_driveText, &m_animate};
    // The report number follows from the place in the array: a missing folder box, at index 4,
    // gives 410 + 16 = 426.
    for (int i = 0; i < 7; ++i)
        if (!controls[i]->GetSafeHwnd()) {
            Report(410 + 4 * i, ERRCAT_BAD_HANDLE);
            return FALSE;
        }
    // Deleted for both kinds of mode. In the disc modes the handle must stay NULL, or OnPaint
    // would show the old mode picture instead of the disc state.
    DeleteModePicture();
    if (bBrowsing) {
        Place(m_btnUp, 63, 0, 26, 27);
        Place(m_btnTree, 97, 0, 26, 27);
        Place(m_btnView, 131, 0, 31, 27);
        Place(m_folderBox, 59, 30, 170, 27);
        Hide(m_btnEject);
        Hide(m_driveText);
        ShowBusy(m_animate, FALSE);
        const UINT nPicture = nMode == MODE_AUDIO_CD    ? IDB_PICTURE_AUDIO_CD
                              : nMode == MODE_DATA_DISC ? IDB_PICTURE_DATA_DISC
                                                        : IDB_PICTURE_IMAGE_TO_DISC;
        m_hModePicture = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nPicture));
        if (!m_hModePicture) {
            Report(nMode == MODE_AUDIO_CD ? 475 : nMode == MODE_DATA_DISC ? 502 : 571);
            return FALSE;
        }
        // With -1 OnPaint finds no state bitmap, so it leaves the stopped clip alone and draws the
        // mode picture. After a change to a disc mode the square has no picture until
        // SetDiscPicture gives a state.
        m_nPictureState = -1;
    } else {
        Place(m_btnEject, 59, 0, 26, 27);
        Place(m_driveText, 63, 35, 300, 15);
        m_driveText.SetWindowText(DriveDescription(m_pDriveList, FALSE));
        Hide(m_btnUp);
        Hide(m_btnTree);
        Hide(m_btnView);
        Hide(m_folderBox);
    }
    EnableControls(TRUE);
    // Set before the redraw, since OnPaint decides by the mode whether to draw the separator
    // beside the eject button.
    m_nMode = nMode;
    RedrawWindow();
    return TRUE;
}

BOOL CSourceCtrlWnd::SetDiscPicture(int nState)
{
    if (!m_hWnd) return FALSE;
    // The mode picture takes precedence in OnPaint, so it has to go before a disc state can show.
    DeleteModePicture();
    m_nPictureState = nState;
    RedrawWindow();
    return TRUE;
}

BOOL CSourceCtrlWnd::OnEraseBkgnd(CDC* pDC)
{
    // The split at x = 162 is also the right edge of the view button, 131 + 31.
    const Gradient g = {162, RGB(227, 225, 228), RGB(213, 211, 214), RGB(173, 172, 174)};
    if (!PaintBackground(this, pDC, g, &m_fontCaption, IDS_MSG_15215)) {
        Report(985);
        // Default processing still erases the bar with the brush of its window class.
        return (BOOL)Default();
    }
    return TRUE;
}

void CSourceCtrlWnd::OnPaint()
{
    // The busy clip is stopped or started before painting: a clip still drawing would cover
    // the picture painted here.
    HBITMAP hState = nullptr;
    const UINT nId = PictureBitmapId(m_nPictureState);
    if (nId) {
        hState = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nId));
        // Only state 1 plays the clip; the other states with a bitmap stop and hide it.
        if (hState) ShowBusy(m_animate, m_nPictureState == 1);
    }
    // Created before the early return below: it marks the window as painted, and without that
    // Windows would keep sending WM_PAINT. A missing bitmap for state 3 reports 1416 + 30 = 1446.
    CPaintDC dc(this);
    if (nId && !hState) {
        Report(1416 + 10 * m_nPictureState);
        return;
    }
    PaintPicture(&dc, m_hModePicture ? m_hModePicture : hState);
    // The state bitmap is loaded for each paint and deleted here, while the mode picture is kept
    // until the next change.
    if (hState) ::DeleteObject(hState);
    PaintLines(this, &dc, m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_DISC_TO_IMAGE);
}

HBRUSH CSourceCtrlWnd::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    const int nId = pWnd ? pWnd->GetDlgCtrlID() : 0;
    if (nId == IDC_HEADER_SOURCE_DRIVE || nId == IDC_HEADER_BUSY) {
        // Both show the bar's background.
        pDC->SetBkMode(TRANSPARENT);
        return (HBRUSH)::GetStockObject(NULL_BRUSH);
    }
    return CWnd::OnCtlColor(pDC, pWnd, nCtlColor);
}

void CSourceCtrlWnd::OnDestroy()
{
    // Must run while the folder box still has its window, because the lists are reached only
    // through its entries. Child windows are destroyed after the parent's WM_DESTROY, so here it
    // still exists.
    FreeFolderItems();
    CWnd::OnDestroy();
}

INT_PTR CSourceCtrlWnd::OnToolHitTest(CPoint point, TOOLINFOW* pTI) const
{
    const INT_PTR nHit = CWnd::OnToolHitTest(point, pTI);
    // The control's ID also serves as the ID of its text in the string table, so a new button with
    // a tip needs a string of the same number.
    if (nHit == IDC_HEADER_UP_FOLDER || nHit == IDC_HEADER_VIEW_STYLE || nHit == IDC_HEADER_SHOW_TREE ||
        nHit == IDC_HEADER_SOURCE_EJECT || nHit == IDC_HEADER_FOLDER_BOX)
        SetToolText(pTI, (UINT)nHit);
    return nHit;
}

BOOL CSourceCtrlWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT nId = LOWORD(wParam);
    const UINT nCode = HIWORD(wParam);
    // BN_CLICKED is 0, the same code a menu command carries. A non-zero lParam, the control's
    // window, tells a button from a menu choice.
    if (lParam && nCode == BN_CLICKED) {
        switch (nId) {
        case IDC_HEADER_UP_FOLDER:
        case IDC_HEADER_SHOW_TREE: {
            CWnd* pMain = AfxGetMainWnd();
            if (!pMain) {
                Report(nId == IDC_HEADER_UP_FOLDER ? 1044 : 1055);
                return TRUE;
            }
            pMain->SendMessage(WM_COMMAND, nId == IDC_HEADER_UP_FOLDER ? ID_SOURCE_UP_FOLDER : ID_SOURCE_SHOW_TREE);
            return TRUE;
        }
        case IDC_HEADER_VIEW_STYLE:
            ShowViewMenu();
            return TRUE;
        case IDC_HEADER_SOURCE_EJECT:
            if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl())
                pCtrl->EjectDisc(1);
            else
                Report(1111);
            return TRUE;
        default:
            break;
        }
    }
    if (nId == IDC_HEADER_FOLDER_BOX && lParam) {
        if (nCode == CBN_DROPDOWN) {
            // Built anew each time the box opens, so folders made or deleted since then are taken
            // into account.
            if (m_nMode != MODE_DISC_BACKUP && m_nMode != MODE_DISC_TO_IMAGE) RebuildFolderTree();
            return TRUE;
        }
        if (nCode == CBN_SELCHANGE) {
            if (IsBrowsingMode(m_nMode)) OnFolderSelected();
            return TRUE;
        }
    }
    // Choices from the view menu arrive here because this window owns the popup; they are passed
    // on to the main window. The test needs the view commands to have consecutive IDs with icons
    // first and details last.
    if (!lParam && nId >= ID_SOURCE_VIEW_ICONS && nId <= ID_SOURCE_VIEW_DETAILS) {
        CWnd* pMain = AfxGetMainWnd();
        if (!pMain) {
            Report(1121 + 10 * (int)(nId - ID_SOURCE_VIEW_ICONS));
            return TRUE;
        }
        pMain->SendMessage(WM_COMMAND, nId);
        return TRUE;
    }
    return CWnd::OnCommand(wParam, lParam);
}

void CSourceCtrlWnd::ShowViewMenu()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1111);
        return;
    }
    HMENU hMenu = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_SOURCE_VIEW_MENU));
    if (!hMenu) return;
    HMENU hPopup = ::GetSubMenu(hMenu, 0);
    // Indexed by the list style and not in ID order: style 1 checks details and style 3 checks
    // list. A style outside 0 to 3 leaves the menu unchecked.
    static const UINT checks[] = {ID_SOURCE_VIEW_ICONS, ID_SOURCE_VIEW_DETAILS, ID_SOURCE_VIEW_SMALLICONS,
                                  ID_SOURCE_VIEW_LIST};
    const int nStyle = pCtrl->m_nSourceListStyle;
    if (hPopup && nStyle >= 0 && nStyle < 4) ::CheckMenuItem(hPopup, checks[nStyle], MF_BYCOMMAND | MF_CHECKED);
    CRect rect;
    GetWindowRect(&rect);
    // Opens 135 pixels in and 20 down from the bar's corner, over the view button at x = 131. The
    // choice comes later as a WM_COMMAND, so the menu can be destroyed right after this call.
    if (hPopup) ::TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, rect.left + 135, rect.top + 20, 0, m_hWnd, nullptr);
    ::DestroyMenu(hMenu);
}

// ---------------------------------------------------------------- folder box

BOOL CSourceCtrlWnd::SameItem(const ITEMIDLIST* a, const ITEMIDLIST* b)
{
    IShellFolder* pDesktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&pDesktop)) || !pDesktop) return FALSE;
    // The order of the two items comes back as a signed 16-bit number in the code part of the
    // result, with 0 for equal. Both lists must be absolute, as the desktop folder compares them.
    // A failed comparison counts as different.
    const HRESULT hr = pDesktop->CompareIDs(SHCIDS_ALLFIELDS, a, b);
    pDesktop->Release();
    return SUCCEEDED(hr) && (short)HRESULT_CODE(hr) == 0;
}

BOOL CSourceCtrlWnd::InsertFolderItem(const ITEMIDLIST* pidl, int nIndent, int nPos)
{
    if (!pidl || !m_folderBox.GetSafeHwnd()) return FALSE;
    // Entries for the same folder are removed first, so a folder stands in the box only once. The
    // loop runs from the end so that a deletion does not shift entries still to be checked. With
    // nPos = 5 and a duplicate at 2, the new entry goes to 4.
    for (int i = m_folderBox.GetCount() - 1; i >= 0; --i) {
        ITEMIDLIST* pItem = FolderBoxItemList(m_folderBox, i);
        if (!pItem) return FALSE;
        if (!SameItem(pItem, pidl)) continue;
        m_folderBox.DeleteItem(i);
        FreeItemIdList(pItem);
        // The position names a place among the items that stay.
        if (nPos > i) --nPos;
    }
    // The entry gets a copy of its own, so the caller keeps and frees what it passed. Until
    // InsertItem succeeds the copy belongs to this method, and each failure below has to free it.
    ITEMIDLIST* copy = CopyItemIdList(pidl);
    if (!copy) return FALSE;
    SHFILEINFOW sfi = {};
    if (!::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(copy), 0, &sfi, sizeof sfi,
                          SHGFI_SYSICONINDEX | SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME | SHGFI_PIDL | SHGFI_SMALLICON)) {
        Report(686);
        FreeItemIdList(copy);
        return FALSE;
    }
    // A second query is needed because one call returns one icon: the first gave the closed
    // folder, this one the open folder shown for the selected entry.
    SHFILEINFOW open = {};
    if (!::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(copy), 0, &open, sizeof open,
                          SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_OPENICON | SHGFI_SMALLICON)) {
        Report(717);
        FreeItemIdList(copy);
        return FALSE;
    }
    COMBOBOXEXITEMW item = {};
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT | CBEIF_LPARAM;
    item.iItem = nPos;
    item.pszText = sfi.szDisplayName;
    item.iImage = sfi.iIcon;
    item.iSelectedImage = open.iIcon;
    item.iIndent = nIndent;
    item.lParam = reinterpret_cast<LPARAM>(copy);
    if (m_folderBox.InsertItem(&item) < 0) {
        FreeItemIdList(copy);
        return FALSE;
    }
    return TRUE;
}

void CSourceCtrlWnd::FreeFolderItems()
{
    if (!m_folderBox.GetSafeHwnd()) return;
    for (int i = m_folderBox.GetCount() - 1; i >= 0; --i) {
        // The list is freed before its entry goes, as the entry holds the only pointer to it.
        FreeItemIdList(FolderBoxItemList(m_folderBox, i));
        m_folderBox.DeleteItem(i);
    }
}

BOOL CSourceCtrlWnd::SetCurrentFolder(const ITEMIDLIST* pidl)
{
    if (!pidl || pidl->mkid.cb == 0) return FALSE;
    // Copied before the old folder is freed, so a failure keeps the old one and the caller may
    // even pass m_pidlCurrent itself. NULL and the desktop's empty list are refused above.
    ITEMIDLIST* copy = CopyItemIdList(pidl);
    if (!copy) return FALSE;
    FreeItemIdList(m_pidlCurrent);
    m_pidlCurrent = copy;
    FreeFolderItems();
    if (!InsertFolderItem(m_pidlCurrent, 0, 0)) return FALSE;
    m_folderBox.SetCurSel(0);
    return TRUE;
}

int CSourceCtrlWnd::InsertSubFolders(IShellFolder* pDesktop, const ITEMIDLIST* pidlParent, int nIndent, int nPos,
                                     BOOL bExpandSpecial)
{
    IShellFolder* pFolder = nullptr;
    // An empty list means the desktop itself, which is used directly rather than bound to. The
    // extra reference balances the Release at the end.
    if (pidlParent->mkid.cb == 0) {
        pFolder = pDesktop;
        pFolder->AddRef();
    } else if (FAILED(pDesktop->BindToObject(pidlParent, nullptr, IID_IShellFolder, (void**)&pFolder)) || !pFolder) {
        Report(741);
        return nPos;
    }
    IEnumIDList* pEnum = nullptr;
    HRESULT hr = pFolder->EnumObjects(m_hWnd, SHCONTF_FOLDERS, &pEnum);
    // S_FALSE means that there is nothing to list, so only real failures are reported. The
    // position comes back unchanged either way.
    if (hr != S_OK || !pEnum) {
        if (FAILED(hr)) Report(756);
        pFolder->Release();
        return nPos;
    }
    ITEMIDLIST* pidlDocuments = nullptr;
    ITEMIDLIST* pidlComputer = nullptr;
    // Looked up only at the top level. The recursive call passes FALSE, so the documents folder
    // and the computer are opened by one level and nothing deeper is walked.
    if (bExpandSpecial) {
        if (FAILED(::SHGetSpecialFolderLocation(m_hWnd, CSIDL_PERSONAL, &pidlDocuments))) pidlDocuments = nullptr;
        if (FAILED(::SHGetSpecialFolderLocation(m_hWnd, CSIDL_DRIVES, &pidlComputer))) pidlComputer = nullptr;
    }
    CGeneralUtil util;
    ITEMIDLIST* pChild = nullptr;
    ULONG fetched = 0;
    while (pEnum->Next(1, &pChild, &fetched) == S_OK && pChild) {
        // The enumeration gives IDs relative to the parent, while the box stores absolute lists.
        // The relative one is freed at once, whether or not the joining worked.
        ITEMIDLIST* pAbsolute = ConcatItemIdLists(pidlParent, pChild);
        ::CoTaskMemFree(pChild);
        pChild = nullptr;
        if (!pAbsolute) continue;
        if (util.IsNotSpecialFolder(pAbsolute) && InsertFolderItem(pAbsolute, nIndent, nPos)) {
            // Moves past the new entry, and the recursion past its children: the computer inserted
            // at 4 with three drives puts those at 5 to 7, and its next sibling goes to 8.
            ++nPos;
            if ((pidlDocuments && SameItem(pAbsolute, pidlDocuments)) ||
                (pidlComputer && SameItem(pAbsolute, pidlComputer)))
                nPos = InsertSubFolders(pDesktop, pAbsolute, nIndent + 1, nPos, FALSE);
        }
        FreeItemIdList(pAbsolute);
    }
    FreeItemIdList(pidlDocuments);
    FreeItemIdList(pidlComputer);
    pEnum->Release();
    pFolder->Release();
    return nPos;
}

void CSourceCtrlWnd::RebuildFolderTree()
{
    if (!m_folderBox.GetSafeHwnd()) {
        Report(1238);
        return;
    }
    FreeFolderItems();
    IShellFolder* pDesktop = nullptr;
    ITEMIDLIST* pidlDesktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&pDesktop)) || !pDesktop ||
        FAILED(::SHGetSpecialFolderLocation(m_hWnd, CSIDL_DESKTOP, &pidlDesktop)) || !pidlDesktop) {
        Report(629);
        if (pDesktop) pDesktop->Release();
        return;
    }
    InsertFolderItem(pidlDesktop, 0, 0);
    InsertSubFolders(pDesktop, pidlDesktop, 1, m_folderBox.GetCount(), TRUE);
    FreeItemIdList(pidlDesktop);
    pDesktop->Release();
    // The desktop stays selected when there is no current folder or none of its ancestors is
    // listed.
    m_folderBox.SetCurSel(0);
    if (!m_pidlCurrent) return;

    // The current folder or its nearest listed ancestor.
    ITEMIDLIST* pAncestor = CopyItemIdList(m_pidlCurrent);
    int nFound = -1;
    // Looks for the whole path first and then cuts one item at a time from its end, so the deepest
    // listed ancestor wins.
    while (pAncestor && nFound < 0) {
        for (int i = 0; i < m_folderBox.GetCount(); ++i) {
            ITEMIDLIST* pItem = FolderBoxItemList(m_folderBox, i);
            if (pItem && SameItem(pItem, pAncestor)) {
                nFound = i;
                break;
            }
        }
        if (nFound < 0 && !RemoveLastItemId(pAncestor)) break;
    }
    if (nFound < 0) {
        FreeItemIdList(pAncestor);
        return;
    }
    const int nFoundDepth = ItemIdCount(pAncestor);
    FreeItemIdList(pAncestor);
    const int nDepth = ItemIdCount(m_pidlCurrent);
    if (nFoundDepth == nDepth) {
        m_folderBox.SetCurSel(nFound);
        return;
    }
    int nIndent = 0;
    FolderBoxItemList(m_folderBox, nFound, &nIndent);
    int nPos = nFound;
    // Adds the missing folders between the ancestor and the current one, each a step deeper. If
    // the path has 4 items and its first 2 were found at position 5 with indent 2, the third goes
    // to 6 with indent 3 and the fourth to 7 with indent 4, which is then selected.
    for (int n = nFoundDepth + 1; n <= nDepth; ++n) {
        ITEMIDLIST* pStep = ItemIdPrefix(m_pidlCurrent, n);
        if (!pStep) break;
        if (InsertFolderItem(pStep, nIndent + (n - nFoundDepth), nPos + 1)) ++nPos;
        FreeItemIdList(pStep);
    }
    m_folderBox.SetCurSel(nPos);
}

void CSourceCtrlWnd::OnFolderSelected()
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(1200);
        return;
    }
    const int nSel = m_folderBox.GetCurSel();
    if (nSel < 0) return;
    // A copy, because the entry's list would be freed if SetCurrentFolder were called during the
    // update.
    ITEMIDLIST* copy = CopyItemIdList(FolderBoxItemList(m_folderBox, nSel));
    if (!copy) return;
    SHFILEINFOW sfi = {};
    // Serves as a check that the shell can still resolve the folder; the details returned are not
    // used.
    if (::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(copy), 0, &sfi, sizeof sfi,
                         SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME | SHGFI_PIDL)) {
        tagVIEWUPDATEPARAM param;
        param.pidl = copy;
        param.nKind = VIEWUPDATE_SOURCE_TREE;
        param.nAction = 1;
        pCtrl->UpdateView(&param);
    }
    // The list ends with this call, so a receiver of the update that wants to keep the folder has
    // to copy it.
    FreeItemIdList(copy);
}
