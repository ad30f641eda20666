/*
 * Shows the target as a list view whose columns, style and commands follow the current mode: audio
 * tracks, data entries, drives or an image path row. SetMode empties the list and has the columns
 * rebuilt, and most handlers test m_nMode before acting. Audio and data rows own a record through
 * their item data, freed when the control reports the row's deletion. Setup is spread over the
 * window's life: the frame's controller learns of the pane from the first messages, the document
 * at a paint, and WM_DESTROY undoes the tie to the document. Folder changes reach the tree through
 * the controller.
 */
#include "panes/target_list_view.h"

#include "frame/main_frame_ctrl.h"
#include "panes/header_bar_look.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

using headerbar::LoadText;

IMPLEMENT_DYNCREATE(CTargetListView, CListView)

BEGIN_MESSAGE_MAP(CTargetListView, CListView)
    ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, &CTargetListView::OnGetDispInfo)
    ON_NOTIFY_REFLECT(NM_CLICK, &CTargetListView::OnClick)
    ON_NOTIFY_REFLECT(NM_DBLCLK, &CTargetListView::OnDblClick)
    ON_NOTIFY_REFLECT(NM_RCLICK, &CTargetListView::OnRClick)
    ON_NOTIFY_REFLECT(LVN_BEGINLABELEDITW, &CTargetListView::OnBeginLabelEdit)
    ON_NOTIFY_REFLECT(LVN_ENDLABELEDITW, &CTargetListView::OnEndLabelEdit)
    ON_NOTIFY_REFLECT(LVN_DELETEITEM, &CTargetListView::OnDeleteItem)
    ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, &CTargetListView::OnColumnClick)
    ON_WM_KEYDOWN()
    ON_COMMAND_RANGE(ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_DETAILS, &CTargetListView::OnViewCommand)
    ON_COMMAND(ID_TARGET_SHOW_TREE, &CTargetListView::OnShowTree)
    ON_COMMAND(ID_TARGET_NEW_FOLDER, &CTargetListView::OnNewFolder)
    ON_COMMAND(ID_TARGET_DELETE, &CTargetListView::OnDelete)
    ON_COMMAND(ID_TARGET_RENAME, &CTargetListView::OnRename)
    ON_COMMAND(ID_TARGET_OPEN_FOLDER, &CTargetListView::OnOpenFolder)
    ON_COMMAND(ID_TARGET_REFRESH, &CTargetListView::OnRefresh)
    ON_COMMAND_RANGE(ID_TARGET_SORT_NAME, ID_TARGET_SORT_MODIFIED, &CTargetListView::OnSortCommand)
    ON_COMMAND(ID_SELECT_ALL, &CTargetListView::OnSelectAll)
    ON_COMMAND(ID_PLAY_STOP, &CTargetListView::OnNothing)
    ON_COMMAND(ID_LIST_COPY, &CTargetListView::OnNothing)
    ON_COMMAND(ID_LIST_PASTE, &CTargetListView::OnNothing)
    ON_COMMAND(ID_LIST_CUT, &CTargetListView::OnNothing)
    ON_BN_CLICKED(IDC_TARGET_IMAGE_BROWSE, &CTargetListView::OnBrowse)
    ON_COMMAND_RANGE(ID_DISC_INFO, ID_EJECT_DISC, &CTargetListView::OnDiscCommand)
    ON_COMMAND(ID_TARGET_SET_TARGET_DRIVE, &CTargetListView::OnSetTargetDrive)
    ON_COMMAND(ID_TARGET_RENAME_TITLE, &CTargetListView::OnRenameTitle)
    ON_COMMAND(ID_TARGET_RENAME_ARTIST, &CTargetListView::OnRenameArtist)
    ON_COMMAND(ID_PLAY_PAUSE, &CTargetListView::OnPlayPause)
    ON_COMMAND(ID_TARGET_PROPERTY, &CTargetListView::OnProperty)
    ON_WM_SETFOCUS()
    ON_WM_LBUTTONDOWN()
    ON_NOTIFY_REFLECT(LVN_BEGINDRAG, &CTargetListView::OnLvnBeginDrag)
    ON_WM_DROPFILES()
    ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

namespace {

void Report(int nLine)
{
    CErrorObject(ERRSRC_TARGET_LIST_VIEW, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

bool IsRowMode(int nMode) { return nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC; }

// The column layout of a mode: string id, width and format.
struct Column {
    UINT nID;
    int nWidth;
    int nFormat;
};

}  // namespace

CTargetListView::CTargetListView()
{
    // A null allocator is allowed for: OnDeleteItem then uses CoTaskMemFree, which releases memory
    // of the same task allocator.
    if (FAILED(::SHGetMalloc(&m_pMalloc))) m_pMalloc = nullptr;
}

CTargetListView::~CTargetListView()
{
    ReleaseSources();
    delete m_pRatePrompt;
    delete m_pCellEditor;
    // The system image lists belong to the shell: only the wrappers go.
    if (m_pLargeImages) m_pLargeImages->Detach();
    if (m_pSmallImages) m_pSmallImages->Detach();
    delete m_pLargeImages;
    delete m_pSmallImages;
    if (m_pMalloc) m_pMalloc->Release();
}

BOOL CTargetListView::PreCreateWindow(CREATESTRUCT& cs)
{
    cs.style &= ~(WS_HSCROLL | WS_VSCROLL);
    // LVS_SHAREIMAGELISTS keeps the control from destroying the shell's image lists along with its
    // window. LVS_SHOWSELALWAYS keeps the selection drawn while the focus is elsewhere.
    cs.style |= WS_CHILD | WS_VISIBLE | LVS_AUTOARRANGE | LVS_SHAREIMAGELISTS | LVS_SHOWSELALWAYS;
    return CListView::PreCreateWindow(cs);
}

// Does its work once. m_bInitialPending is cleared only at the end, so a return for want of the
// system images leaves it set and a later call tries again; the header check keeps that retry from
// adding the columns twice.
void CTargetListView::OnInitialUpdate()
{
    if (!m_bInitialPending) return;
    CListCtrl& list = GetListCtrl();
    static const Column audio[] = {{IDS_COL_TRACK, 50, LVCFMT_LEFT},       {IDS_COL_TITLE, 100, LVCFMT_RIGHT},
                                   {IDS_COL_PLAY_TIME, 80, LVCFMT_LEFT},   {IDS_COL_ARTIST, 80, LVCFMT_LEFT},
                                   {IDS_COL_SOURCE_PATH, 100, LVCFMT_LEFT}, {IDS_COL_TEMP_FILE_PATH, 50, LVCFMT_LEFT}};
    CWnd* pHeader = list.GetHeaderCtrl();
    if (!pHeader || Header_GetItemCount(pHeader->m_hWnd) <= 0)
        for (int i = 0; i < 6; ++i) list.InsertColumn(i, LoadText(audio[i].nID), audio[i].nFormat, audio[i].nWidth);
    if (!m_pLargeImages && !m_pSmallImages) {
        SHFILEINFOW info{};
        HIMAGELIST hSmall = (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        HIMAGELIST hLarge = (HIMAGELIST)::SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX);
        if (hSmall == (HIMAGELIST)-1 || hLarge == (HIMAGELIST)-1) {
            Report(__LINE__);
            return;
        }
        if (!hSmall || !hLarge) return;
        m_pLargeImages = new CImageList;
        m_pLargeImages->Attach(hLarge);
        m_pSmallImages = new CImageList;
        m_pSmallImages->Attach(hSmall);
        list.SetImageList(m_pLargeImages, LVSIL_NORMAL);
        list.SetImageList(m_pSmallImages, LVSIL_SMALL);
    }
    LOGFONTW lf{};
    if (CFont* pFont = GetFont()) pFont->GetLogFont(&lf);
    else ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfHeight = 12;
    lf.lfCharSet = DEFAULT_CHARSET;
    m_fontPathRow.CreateFontIndirect(&lf);
    m_wndImagePath.Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, CRect(0, 0, 0, 0), this,
                          IDC_TARGET_IMAGE_PATH);
    m_wndImagePath.SetFont(&m_fontPathRow);
    m_wndImagePath.SetReadOnly(TRUE);
    m_wndBrowse.Create(LoadText(IDS_BROWSE_BUTTON), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | BS_CENTER, CRect(0, 0, 0, 0),
                       this, IDC_TARGET_IMAGE_BROWSE);
    m_wndBrowse.SetFont(&m_fontPathRow);
    // Until a mode shows it, the path row stays out of sight.
    if (m_nMode != MODE_DISC_TO_IMAGE) {
        m_wndImagePath.ShowWindow(SW_HIDE);
        m_wndBrowse.ShowWindow(SW_HIDE);
    }
    m_bInitialPending = FALSE;
}

LRESULT CTargetListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tried again on each message until the controller exists and SetPane accepts the pane, so the
    // window may be created before the controller is there.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_TARGET_LIST, this);
    switch (message) {
    case WM_CREATE: {
        m_dropTarget.Register(this);
        // The control has to handle WM_CREATE itself before it can take extended styles. The
        // result is returned from here, since the call at the end would pass the message on a
        // second time.
        LRESULT result = CListView::WindowProc(message, wParam, lParam);
        if (result != -1)
            GetListCtrl().SetExtendedStyle(GetListCtrl().GetExtendedStyle() | LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT |
                                           LVS_EX_HEADERDRAGDROP);
        return result;
    }
    case WM_PAINT:
        if (CKelvasDoc* pDoc = GetAppDocument()) {
            // Joining waits for the first paint that finds a document. The view list is searched
            // beforehand because AddView must not be given a view that is already attached.
            if (!m_bJoinedDocument) {
                bool joined = false;
                for (POSITION pos = pDoc->GetFirstViewPosition(); pos && !joined;) joined = pDoc->GetNextView(pos) == this;
                if (!joined) pDoc->AddView(this);
                pDoc->SetAudioList(this);
                ::DragAcceptFiles(m_hWnd, TRUE);
                m_bJoinedDocument = TRUE;
            }
        }
        if (m_nMode == MODE_DISC_TO_IMAGE && m_wndImagePath.GetSafeHwnd() && m_wndBrowse.GetSafeHwnd()) {
            CRect rc;
            GetClientRect(&rc);
            // The two controls are created with empty rectangles and get their place here, on each
            // paint, so they follow the width. At 400 wide the edit spans 15 to 385 and the button
            // 300 to 385, sharing the right edge.
            m_wndImagePath.MoveWindow(15, 15, rc.Width() - 30, 20);
            m_wndBrowse.MoveWindow(rc.Width() - 100, 45, 85, 20);
        }
        break;
    case UWM_EDIT_END:
        SetFocus();
        if (m_pCellEditor) {
            m_pCellEditor->DestroyWindow();
            delete m_pCellEditor;
            m_pCellEditor = nullptr;
        }
        break;
    case WM_DESTROY:
        // The rows free their records while the parent still passes their notifications on.
        GetListCtrl().DeleteAllItems();
        ReleaseSources();
        // The document must not keep a list that is gone.
        if (CKelvasDoc* pDoc = GetAppDocument())
            if (pDoc->GetAudioList() == this) pDoc->SetAudioList(nullptr);
        break;
    default:
        break;
    }
    return CListView::WindowProc(message, wParam, lParam);
}

void CTargetListView::SetColumnsAndStyle(int nMode)
{
    m_nMode = nMode;
    CListCtrl& list = GetListCtrl();
    const COLORREF oldColour = (COLORREF)list.SendMessage(LVM_GETTEXTCOLOR);
    // The text stays white until the saved colour is put back at the end, so each branch has to
    // run through to there. That is why a missing controller only clears setStyle and does not
    // return.
    list.SetTextColor(0xFFFFFF);
    while (list.DeleteColumn(0)) {
    }
    CRect rc;
    GetClientRect(&rc);
    const int width = rc.Width();
    // ModifyStyle takes the bits in remove away first and then sets those in add, so a bit in both
    // ends up set. LVS_REPORT thus survives although LVS_TYPEMASK covers it, and the former view
    // type does not.
    DWORD remove = 0, add = 0;
    bool setStyle = true;
    if (nMode == MODE_AUDIO_CD) {
        // The last two columns have no width but still carry data: OnDeleteItem reads the temp
        // file path from column 5. Their number and order matter although nobody sees them.
        const Column cols[] = {{IDS_COL_TRACK, 95, LVCFMT_LEFT},     {IDS_COL_TITLE, 100, LVCFMT_LEFT},
                               {IDS_COL_PLAY_TIME, 70, LVCFMT_RIGHT}, {IDS_COL_ARTIST, width / 3, LVCFMT_LEFT},
                               {IDS_COL_SOURCE_PATH, 0, LVCFMT_LEFT}, {IDS_COL_TEMP_FILE_PATH, 0, LVCFMT_LEFT}};
        for (int i = 0; i < 6; ++i) list.InsertColumn(i, LoadText(cols[i].nID), cols[i].nFormat, cols[i].nWidth);
        add = LVS_REPORT;
        remove = LVS_TYPEMASK | LVS_SINGLESEL | LVS_EDITLABELS | WS_VSCROLL;
    } else if (nMode == MODE_DATA_DISC) {
        const int q = width / 4;
        const Column cols[] = {{IDS_COL_NAME, q + 50, LVCFMT_LEFT},
                               {IDS_COL_SIZE, q, LVCFMT_RIGHT},
                               {IDS_COL_TYPE, q, LVCFMT_LEFT},
                               {IDS_COL_DATE_MODIFIED, q, LVCFMT_LEFT}};
        for (int i = 0; i < 4; ++i) list.InsertColumn(i, LoadText(cols[i].nID), cols[i].nFormat, cols[i].nWidth);
        CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
        if (!pCtrl) {
            setStyle = false;
            Report(__LINE__);
        } else {
            static const DWORD styles[] = {LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST};
            // The order icon, report, small icon, list is shared with SetViewStyle and with the
            // check marks in OnRClick. A value outside 0 to 3 gives the report view and leaves
            // m_nViewStyle as it was.
            const int nStyle = pCtrl->m_nTargetListStyle;
            add = (nStyle >= 0 && nStyle <= 3 ? styles[nStyle] : LVS_REPORT) | LVS_EDITLABELS;
            if (nStyle >= 0 && nStyle <= 3) m_nViewStyle = nStyle;
            remove = LVS_TYPEMASK | LVS_SINGLESEL | WS_VSCROLL;
        }
    } else if (nMode == MODE_DISC_BACKUP || nMode == MODE_IMAGE_TO_DISC) {
        add = LVS_ICON | LVS_SINGLESEL;
        remove = LVS_TYPEMASK | LVS_EDITLABELS;
    } else {
        add = LVS_ICON;
        remove = LVS_TYPEMASK | LVS_SINGLESEL | LVS_EDITLABELS;
    }
    if (setStyle) ModifyStyle(remove, add);
    m_nEditRow = -1;
    m_nEditColumn = -1;
    list.SetTextColor(oldColour);
}

void CTargetListView::SetMode(int nMode)
{
    // OnDeleteItem goes by m_nMode and reads column 5, so the rows have to go while the old mode
    // and columns still stand. The other way round, leaving audio mode would neither take the
    // lengths off m_ullAudioTotal nor delete the temp files.
    GetListCtrl().DeleteAllItems();
    SetColumnsAndStyle(nMode);
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) {
        Report(__LINE__);
        return;
    }
    // An index of 0 counts as not yet found, so a failed lookup is tried again at the next switch
    // to data mode. SHGFI_PIDL makes the shell read the first argument as an id list, hence the
    // cast to a string pointer.
    if (nMode == MODE_DATA_DISC && m_nSmallFolderIcon == 0) {
        if (ITEMIDLIST* pidl = PathToItemIdList(L"C:\\WINDOWS")) {
            SHFILEINFOW info{};
            const UINT flags = SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME | SHGFI_PIDL;
            if (::SHGetFileInfoW((LPCWSTR)pidl, 0, &info, sizeof info, flags)) m_nLargeFolderIcon = info.iIcon;
            if (::SHGetFileInfoW((LPCWSTR)pidl, 0, &info, sizeof info, flags | SHGFI_SMALLICON)) m_nSmallFolderIcon = info.iIcon;
            ::CoTaskMemFree(pidl);
        }
    }
    if (nMode == MODE_DISC_BACKUP || nMode == MODE_IMAGE_TO_DISC) ShowDriveList();
    if (nMode == MODE_DISC_BACKUP || nMode == MODE_IMAGE_TO_DISC || nMode == MODE_DISC_TO_IMAGE)
        pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    const int show = nMode == MODE_DISC_TO_IMAGE ? SW_SHOW : SW_HIDE;
    if (m_wndImagePath.GetSafeHwnd()) m_wndImagePath.ShowWindow(show);
    if (m_wndBrowse.GetSafeHwnd()) m_wndBrowse.ShowWindow(show);
    // The path row gets its position in WM_PAINT, so a repaint has to follow once it is shown.
    if (nMode == MODE_DISC_TO_IMAGE) Invalidate();
    UpdatePlayerCommandState();
}

void CTargetListView::SetViewStyle(int nStyle)
{
    static const DWORD styles[] = {LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST};
    if (nStyle < 0 || nStyle > 3 || !GetSafeHwnd()) return;
    // The two low bits only: LVS_REPORT and LVS_SMALLICON share the type mask's lower half.
    if (!ModifyStyle(LVS_TYPEMASK, styles[nStyle])) return;
    m_nViewStyle = nStyle;
}

// ---------------------------------------------------------------- menus, keys, commands

void CTargetListView::OnRClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMITEMACTIVATE* pActivate = reinterpret_cast<NMITEMACTIVATE*>(pNMHDR);
    m_nContextRow = pActivate->iItem;
    UINT nMenu = 0;
    if (m_nMode == MODE_AUDIO_CD) nMenu = IDR_POPUP_TARGET_AUDIO;
    else if (m_nMode == MODE_DATA_DISC) nMenu = IDR_POPUP_TARGET_LIST;
    else if (m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_IMAGE_TO_DISC) nMenu = IDR_POPUP_TARGET_DISC;
    if (!nMenu) return;
    // Only data mode offers a menu over the empty area, where the view and sort choices apply
    // without a row.
    if (m_nContextRow < 0 && m_nMode != MODE_DATA_DISC) return;
    CMenu menu;
    if (!menu.LoadMenu(nMenu)) {
        Report(__LINE__);
        return;
    }
    CMenu* pPopup = menu.GetSubMenu(0);
    if (!pPopup) return;
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (m_nMode == MODE_DATA_DISC) {
        const UINT grey = MF_BYCOMMAND | MF_GRAYED;
        if (m_nContextRow < 0) {
            pPopup->EnableMenuItem(ID_TARGET_RENAME, grey);
            pPopup->EnableMenuItem(ID_TARGET_DELETE, grey);
            pPopup->EnableMenuItem(ID_TARGET_OPEN_FOLDER, grey);
        } else {
            tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(GetListCtrl().GetItemData(m_nContextRow));
            if (!pItem || !(pItem->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                pPopup->EnableMenuItem(ID_TARGET_OPEN_FOLDER, grey);
        }
        if (pCtrl && pCtrl->m_bTargetTreeShown) pPopup->CheckMenuItem(ID_TARGET_SHOW_TREE, MF_BYCOMMAND | MF_CHECKED);
        // Index 2, small icons, has no menu item; its 0 means that no check mark is set for that
        // style.
        static const UINT styleItems[] = {ID_TARGET_VIEW_ICONS, ID_TARGET_VIEW_DETAILS, 0, ID_TARGET_VIEW_LIST};
        const int nStyle = pCtrl ? pCtrl->m_nTargetListStyle : m_nViewStyle;
        if (nStyle >= 0 && nStyle <= 3 && styleItems[nStyle]) pPopup->CheckMenuItem(styleItems[nStyle], MF_BYCOMMAND | MF_CHECKED);
        // The sort commands must be numbered in column order without gaps: column 2 checks
        // ID_TARGET_SORT_NAME + 2. The command range in the message map rests on the same run of
        // ids.
        if (m_sort.nColumn >= 0 && m_sort.nColumn <= 3)
            pPopup->CheckMenuItem(ID_TARGET_SORT_NAME + m_sort.nColumn, MF_BYCOMMAND | MF_CHECKED);
    } else if (m_nMode == MODE_AUDIO_CD && pCtrl && pCtrl->GetCdTextMode() == CDTEXT_OFF) {
        pPopup->EnableMenuItem(ID_TARGET_RENAME_TITLE, MF_BYCOMMAND | MF_GRAYED);
        pPopup->EnableMenuItem(ID_TARGET_RENAME_ARTIST, MF_BYCOMMAND | MF_GRAYED);
    }
    CPoint pt;
    ::GetCursorPos(&pt);
    pPopup->TrackPopupMenu(TPM_RIGHTBUTTON, pt.x, pt.y, this);
}

void CTargetListView::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    if (nChar == VK_DELETE || nChar == VK_F2 || nChar == VK_F5) {
        // Outside the row modes these three keys are swallowed. Within them the action runs first
        // and the control still gets the key afterwards.
        if (!IsRowMode(m_nMode)) return;
        if (nChar == VK_DELETE) OnDelete();
        else if (m_nMode == MODE_DATA_DISC && nChar == VK_F2) EditFirstSelected();
        else if (m_nMode == MODE_DATA_DISC && nChar == VK_F5) SendTreeUpdate(nullptr, nullptr, 1);
    }
    Default();
    (void)nRepCnt;
    (void)nFlags;
}

void CTargetListView::OnViewCommand(UINT nID)
{
    if (CWnd* pMain = AfxGetMainWnd()) pMain->SendMessage(WM_COMMAND, nID);
}

void CTargetListView::OnShowTree()
{
    CWnd* pMain = AfxGetMainWnd();
    if (!pMain) {
        Report(__LINE__);
        return;
    }
    pMain->SendMessage(WM_COMMAND, ID_TARGET_SHOW_TREE);
}

void CTargetListView::OnSelectAll()
{
    if (!IsRowMode(m_nMode)) return;
    GetListCtrl().SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
}

// An empty handler still counts as handled in MFC's command routing, so play/stop, copy, paste and
// cut end at this view when they reach it, and do not travel on to the document or the frame.
void CTargetListView::OnNothing() {}

void CTargetListView::OnBrowse() { BrowseImageFile(0); }

// ---------------------------------------------------------------- deleting rows

void CTargetListView::OnDelete()
{
    if (!IsRowMode(m_nMode) || GetListCtrl().GetSelectedCount() == 0) return;
    if (OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15009), LoadText(AFX_IDS_APP_TITLE), MB_YESNO | MB_ICONQUESTION, IDS_MSG_15009) != IDYES)
        return;
    DeleteSelectedRows();
}

void CTargetListView::DeleteSelectedRows()
{
    // The audio rows need no document; the data rows live in it.
    CKelvasDoc* pDoc = GetAppDocument();
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl || (m_nMode == MODE_DATA_DISC && !pDoc)) {
        Report(__LINE__);
        return;
    }
    CListCtrl& list = GetListCtrl();
    if (m_nMode == MODE_DATA_DISC && pDoc->IsBootImage(0)) {
        // This question comes before the first deletion, so answering no leaves the document and
        // the list as they were. The break after a yes means it is asked once, however many boot
        // image entries are selected.
        for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = list.GetNextItem(row, LVNI_SELECTED)) {
            tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(row));
            WIN32_FIND_DATAW find{};
            if (!pItem || !pDoc->GetDataFindData(pItem->hNode, &find)) return;
            if (!(find.dwFileAttributes & ORV_ATTR_BOOT_IMAGE)) continue;
            if (OrvMessageBox(m_hWnd, LoadText(IDS_MSG_15049), LoadText(AFX_IDS_APP_TITLE), MB_YESNO | MB_ICONQUESTION, IDS_MSG_15049) !=
                IDYES)
                return;
            break;
        }
    }
    CArray<int> rows;
    for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = list.GetNextItem(row, LVNI_SELECTED)) {
        tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(list.GetItemData(row));
        if (!pItem) break;
        if (m_nMode == MODE_DATA_DISC) {
            WIN32_FIND_DATAW find{};
            // The attributes and the item id are fetched before DeleteDataItem, since the node may
            // not be readable afterwards. The list row itself stays for now, which keeps its
            // record valid and the row numbers of this loop steady.
            const BOOL bRead = pDoc->GetDataFindData(pItem->hNode, &find);
            ITEMIDLIST* pidl = GetRowItemId(pItem);
            pDoc->DeleteDataItem(pItem->hNode);
            if (bRead && (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) SendTreeUpdate(pItem->hNode, pidl, 2);
        }
        rows.Add(row);
    }
    // Rows go from the bottom up because a deletion shifts the ones below it. With rows 2 and 5
    // collected, deleting 2 first would turn 5 into 4 and the second call would hit the wrong row.
    // Each call runs OnDeleteItem, which frees the record.
    for (INT_PTR i = rows.GetSize() - 1; i >= 0; --i) list.DeleteItem(rows[i]);
    if (m_nMode == MODE_DATA_DISC) pCtrl->UpdateCompilationSize(0);
    else {
        pCtrl->PlayerCommand(PLAYER_STOP, nullptr, -1, 1);
        RenumberTracks();
    }
}

// Runs once per row, for DeleteAllItems too: the control sends single notifications unless
// LVN_DELETEALLITEMS is answered with TRUE, and the message map has no handler for that. It is the
// place where a row's record, id list and temp file are released.
void CTargetListView::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult)
{
    *pResult = 0;
    NMLISTVIEW* pView = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
    tagTARGETLISTITEM* pItem = reinterpret_cast<tagTARGETLISTITEM*>(pView->lParam);
    if (!pItem) return;
    if (m_nMode == MODE_AUDIO_CD) {
        // The total is unsigned, so it is held at 0 instead of wrapping: with 300 left and a
        // length of 500, a plain subtraction would give a huge number.
        m_ullAudioTotal = m_ullAudioTotal > pItem->dwLength ? m_ullAudioTotal - pItem->dwLength : 0;
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) pCtrl->UpdateCompilationSize(m_ullAudioTotal);
        // The notification arrives before the row is removed, so its column text can still be
        // read.
        const CString strTemp = GetListCtrl().GetItemText(pView->iItem, 5);
        if (!strTemp.IsEmpty() && ::GetFileAttributesW(strTemp) != INVALID_FILE_ATTRIBUTES) ::DeleteFileW(strTemp);
    }
    // Both containers are keyed by the record's address. The entries have to go before the memory
    // does, or a new record at the same address would inherit them.
    m_pending.erase(pItem);
    m_rowFolder.erase(pItem);
    if (pItem->pidl) {
        if (m_pMalloc) m_pMalloc->Free(pItem->pidl);
        else ::CoTaskMemFree(pItem->pidl);
    }
    if (m_pMalloc) m_pMalloc->Free(pItem);
    else ::CoTaskMemFree(pItem);
}

// The parameter block lives on this stack frame, so receivers must use it during the call and not
// keep its address. In this class, action 2 goes out for a deleted folder, and action 1 for moved
// entries and for F5, which passes no node.
void CTargetListView::SendTreeUpdate(HDATADISKFILE hNode, ITEMIDLIST* pidl, int nAction)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return;
    }
    tagVIEWUPDATEPARAM param;
    param.nKind = VIEWUPDATE_TARGET_TREE;
    param.hNode = hNode;
    param.pidl = pidl;
    param.nAction = nAction;
    pCtrl->UpdateView(&param);
}
