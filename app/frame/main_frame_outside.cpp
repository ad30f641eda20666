// What reaches the running program from outside: a second start's command text, the start-up
// command line, volumes and discs that come and go, standby and the end of the session.
#include "frame/main_frame_ctrl.h"

#include "afxdlgs.h"
#include "jobs/data_disc_notices.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <shlwapi.h>

#include <memory>
#include <vector>

namespace {

// ProcessCommand compares these with the whole command, not with its beginning. A prefix comes as
// a command of its own, and the paths it applies to come in a later one.
const wchar_t kPrefixAudio[] = L"Send To Audio:";
const wchar_t kPrefixData[] = L"Send To Data:";
const wchar_t kPrefixImage[] = L"Send To ImgKelvas:";
const wchar_t kPrefixProject[] = L"Data Project:";

// The project file buffer: 64,000 bytes.
const DWORD kPathChars = 32000;

// While this is null the timers below are started with ::SetTimer; a starter set through
// SetFrameTimerStarter takes its place.
FrameTimerStarter g_timerStarter = nullptr;

// Set on the user-interface thread before a box thread starts, cleared by that thread when its
// box closes. They live here, not in the frame: the frame may be gone before the box closes.
volatile LONG g_shutdownBoxShown = 0;
// One flag for each kind of box, so an open shutdown box does not hold back a power box.
volatile LONG g_powerBoxShown = 0;

// What a box thread shows; owned by the thread.
struct BoxRequest {
    HWND hOwner;
    CString text;
    CString caption;
    UINT nIDPrompt;
    // Points to the global flag of this kind of box; ShowBox sets it back to 0 when the box has
    // closed.
    volatile LONG* pShown;
};

// A string that cannot be loaded gives an empty CString, not an error.
CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

// Falls back to the default engine when the application object is missing or of another class, so
// callers always get a valid reference.
CStartupEngine& Engine()
{
    CKelvasApp* app = dynamic_cast<CKelvasApp*>(AfxGetApp());
    return app ? app->GetStartupEngine() : DefaultStartupEngine();
}

// Reads the thread's last error at the moment of the call, so it belongs directly after the failed
// call, before another API call can overwrite the code.
void ReportHere(int nLine)
{
    CErrorObject(ERRSRC_MAIN_FRAME_CTRL, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Frees the item ID lists as well as the nodes, so the list must own its entries. NULL entries,
// which RunStartupCommand may put in, are skipped. The CList object itself stays with the caller.
void FreeItems(CList<ITEMIDLIST*>& items)
{
    POSITION pos = items.GetHeadPosition();
    while (pos) {
        ITEMIDLIST* pidl = items.GetNext(pos);
        if (pidl) ::CoTaskMemFree(pidl);
    }
    items.RemoveAll();
}

// A first item of size 0 is just the terminator, which in the shell stands for the desktop. It
// counts as empty here, like a null pointer.
bool IsEmptyItemIdList(const ITEMIDLIST* pidl) { return !pidl || pidl->mkid.cb == 0; }

bool IsCopyMode(int nMode)
{
    return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE || nMode == MODE_IMAGE_TO_DISC;
}

DWORD ShowBox(LPVOID pParam)
{
    if (!pParam) {
        ReportHere(__LINE__);
        return 0;
    }
    // From here on the thread owns the request, and it is freed on return. The flag it points to
    // is a global, so it outlives both the request and the frame.
    std::unique_ptr<BoxRequest> request(static_cast<BoxRequest*>(pParam));
    OrvMessageBox(request->hOwner, request->text, request->caption, MB_ICONINFORMATION, request->nIDPrompt);
    ::InterlockedExchange(request->pShown, 0);
    return 1;
}

DWORD WINAPI ShutdownBoxThread(LPVOID pParam) { return ShowBox(pParam); }
DWORD WINAPI PowerBoxThread(LPVOID pParam) { return ShowBox(pParam); }

// The box is shown once at a time; the previous thread's handle is closed first.
void StartBox(HANDLE& hThread, volatile LONG* pShown, LPTHREAD_START_ROUTINE pProc, HWND hOwner, UINT nIDPrompt)
{
    // Closing the handle does not end the thread. A box that is still open goes on, and the member
    // is then null until another thread starts.
    if (hThread && hThread != INVALID_HANDLE_VALUE) ::CloseHandle(hThread);
    hThread = nullptr;
    // Changes 0 to 1 in one step. If a second refusal comes while the box is open, it finds 1 and
    // returns without starting another thread.
    if (::InterlockedCompareExchange(pShown, 1, 0) != 0) return;
    // The texts are loaded on the calling thread, so the new thread gets finished strings and
    // needs nothing from the frame.
    BoxRequest* request = new BoxRequest{hOwner, LoadText(nIDPrompt), LoadText(AFX_IDS_APP_TITLE), nIDPrompt, pShown};
    hThread = ::CreateThread(nullptr, 0, pProc, request, 0, nullptr);
    // No thread has taken the request over, so it is deleted here. The flag must go back to 0 too,
    // or this kind of box could not be shown again.
    if (!hThread) {
        ReportHere(__LINE__);
        delete request;
        ::InterlockedExchange(pShown, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- item ID lists

UINT GetItemIdListSize(const ITEMIDLIST* pidl) { return pidl ? ::ILGetSize(pidl) : 0; }

// A successful copy also takes a reference on pMalloc, which the caller has to release once; a
// null allocator is accepted and simply not counted. The copy itself belongs to the caller.
ITEMIDLIST* CopyItemIdList(IMalloc* pMalloc, const ITEMIDLIST* pidl)
{
    if (!pidl) return nullptr;
    ITEMIDLIST* copy = ::ILClone(pidl);
    if (copy && pMalloc) pMalloc->AddRef();
    return copy;
}

// Shortens the list in place: the list for C:\img\x.iso becomes the one for C:\img. A list with a
// single item becomes empty and still gives TRUE, so a caller that needs a real folder must test
// for emptiness afterwards.
BOOL RemoveLastItemId(ITEMIDLIST* pidl)
{
    if (IsEmptyItemIdList(pidl)) return FALSE;
    return ::ILRemoveLastID(pidl);
}

// Passing null brings back ::SetTimer.
void SetFrameTimerStarter(FrameTimerStarter pStarter) { g_timerStarter = pStarter; }

// ---------------------------------------------------------------- commands

BOOL CMainFrameCtrl::ProcessCommand(CString strCommand)
{
    // A second start talks in two steps. The first command is a bare prefix, which sets the mode
    // and is remembered; the next one holds the paths, which are treated according to that prefix.
    // An empty command is refused and leaves the remembered prefix alone.
    if (strCommand.IsEmpty()) return FALSE;
    static const struct {
        const wchar_t* prefix;
        int mode;
    } kPrefixes[] = {
        {kPrefixAudio, MODE_AUDIO_CD},
        {kPrefixData, MODE_DATA_DISC},
        {kPrefixImage, MODE_IMAGE_TO_DISC},
        {kPrefixProject, MODE_DATA_DISC},
    };
    for (const auto& p : kPrefixes) {
        if (strCommand != p.prefix) continue;
        // Emptied before the mode change, so that after a refusal later paths are not treated by
        // an older prefix.
        m_strCommandPrefix.Empty();
        // A kept compilation refuses the prefix, so the second start sends no paths.
        if (p.mode != m_nMode && !ChangeMode(p.mode)) return FALSE;
        // The prefix is not cleared once paths have been handled, so further path commands follow
        // it until another prefix arrives.
        m_strCommandPrefix = strCommand;
        return TRUE;
    }

    IMalloc* pMalloc = nullptr;
    if (FAILED(::SHGetMalloc(&pMalloc)) || !pMalloc) {
        ReportHere(__LINE__);
        return FALSE;
    }
    // Every path ends with '\n'; an empty line or a path that cannot be parsed ends the list.
    CList<ITEMIDLIST*> items(10);
    // Takes one line per turn. With "C:\a.wav\nC:\b.wav\n" the first Find gives 8, Left(8) is the
    // first path, and deleting 9 characters removes it with its '\n'. Text behind the last '\n' is
    // ignored, because Find then gives -1.
    for (;;) {
        int nEnd = strCommand.Find(L'\n');
        if (nEnd <= 0) break;
        ITEMIDLIST* pidl = PathToItemIdList(strCommand.Left(nEnd));
        if (!pidl) break;
        items.AddTail(pidl);
        strCommand.Delete(0, nEnd + 1);
    }

    BOOL bResult = TRUE;
    // A command without one usable path does nothing and still returns TRUE.
    if (!items.IsEmpty()) {
        // The image and project branches use just the first path; the rest are freed at the end
        // with the list.
        ITEMIDLIST* pFirst = items.GetHead();
        if (m_strCommandPrefix == kPrefixImage) {
            ITEMIDLIST* pFolder = CopyItemIdList(pMalloc, pFirst);
            if (pFolder) {
                // Looks for the folder that holds the image. The second emptiness test catches a
                // path of one item, whose parent would be the desktop. In each of these cases the
                // folder is dropped and the personal documents folder is used instead.
                if (IsEmptyItemIdList(pFolder) || !RemoveLastItemId(pFolder) || IsEmptyItemIdList(pFolder)) {
                    pMalloc->Free(pFolder);
                    pFolder = nullptr;
                }
                // Gives back the reference CopyItemIdList took. The one from SHGetMalloc is still
                // held, so pMalloc can be used until the end of the function.
                pMalloc->Release();
            }
            if (!pFolder && FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &pFolder))) {
                ReportHere(__LINE__);
                pFolder = nullptr;
                bResult = FALSE;
            }
            if (pFolder) {
                // The source tree gets the folder before the file itself is selected in the source
                // list.
                tagVIEWUPDATEPARAM param;
                param.pidl = pFolder;
                param.nKind = VIEWUPDATE_SOURCE_TREE;
                param.nAction = 1;
                UpdateView(&param);
                pMalloc->Free(pFolder);
                SelectSourceItem(1, pFirst);
            }
        } else if (m_strCommandPrefix == kPrefixProject) {
            // The mode may have changed since the prefix was accepted, so it is tested again
            // before a project is opened.
            if (m_nMode != MODE_DATA_DISC) {
                bResult = FALSE;
            } else {
                std::vector<wchar_t> path(kPathChars, L'\0');
                // An item without a file-system path must not turn into the empty path, which
                // would open the file dialog instead.
                if (::SHGetPathFromIDListW(pFirst, path.data()) && path[0])
                    OpenProject(path.data(), 0);
                else
                    bResult = FALSE;
            }
        } else {
            AddItemsToTarget(&items, nullptr);
        }
    }
    // The entries still belong to this function after AddItemsToTarget, so they are freed here
    // whichever branch ran.
    FreeItems(items);
    pMalloc->Release();
    return bResult;
}

BOOL CMainFrameCtrl::RunStartupCommand()
{
    HWND hFrame = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
    if (hFrame) m_pFrame->SetWindowText(LoadText(AFX_IDS_APP_TITLE));
    CKelvasApp* pApp = dynamic_cast<CKelvasApp*>(AfxGetApp());
    std::vector<CString> params;
    if (pApp) params = pApp->GetStartParameters();
    // A path that cannot be parsed stays in the list as NULL: the panes skip such entries.
    CList<ITEMIDLIST*> items(10);
    for (const CString& p : params) items.AddTail(PathToItemIdList(p));

    // SendMessage returns after the command has been handled, so the mode switch is over before
    // the items below are added. PostMessage would turn that order round.
    auto command = [&](UINT nID) {
        if (hFrame) m_pFrame->SendMessage(WM_COMMAND, MAKEWPARAM(nID, 0), 0);
    };
    switch (m_nMode) {
    case MODE_AUDIO_CD:
        command(ID_MODE_AUDIO_CD);
        AddItemsToTarget(&items, nullptr);
        break;
    case MODE_DATA_DISC: {
        command(ID_MODE_DATA_DISC);
        // A start-up project takes precedence: when there is one, the other start parameters are
        // not added to the compilation.
        CString project = pApp ? pApp->GetStartupProject() : CString();
        if (!project.IsEmpty())
            OpenProject(project, 1);
        else
            AddItemsToTarget(&items, nullptr);
        break;
    }
    case MODE_DISC_BACKUP: command(ID_MODE_DISC_BACKUP); break;
    case MODE_DISC_TO_IMAGE: command(ID_MODE_DISC_TO_IMAGE); break;
    case MODE_IMAGE_TO_DISC:
        command(ID_MODE_IMAGE_TO_DISC);
        if (!params.empty()) {
            // Parses the first parameter again into a list of its own, which is freed here; the
            // entries in items are freed separately below.
            ITEMIDLIST* pidl = PathToItemIdList(params.front());
            if (!IsEmptyItemIdList(pidl)) SelectSourceItem(1, pidl);
            if (pidl) ::CoTaskMemFree(pidl);
        }
        break;
    default: command(ID_MODE_AUDIO_CD); break;
    }
    // The frame is shown after the mode and the start-up items have been dealt with, so the window
    // does not appear half filled.
    if (hFrame) m_pFrame->ShowWindow(SW_SHOW);
    FreeItems(items);
    if (pApp) pApp->TakeStartParameters();
    m_nStartupStage = 2;
    return TRUE;
}

// Returns 0 when there is no document or the user cancels, otherwise what LoadProject returns. An
// empty path asks for a file. A non-zero nWording sets m_bAppendableDisc in the question about the
// present compilation.
int CMainFrameCtrl::OpenProject(CString strPath, int nWording)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) return 0;
    // The function has several early returns, and the destructor ends the busy state on each of
    // them.
    struct BusyScope {
        CMainFrameCtrl& ctrl;
        explicit BusyScope(CMainFrameCtrl& c) : ctrl(c) { ctrl.SetBusy(TRUE); }
        ~BusyScope() { ctrl.SetBusy(FALSE); }
    } busy(*this);

    BOOL bAppending = FALSE;
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    // The question is asked just for a compilation with a size: 0 bytes and the all-ones value go
    // straight on to loading.
    if (pColumn && pColumn->m_ullCompilationBytes != 0 && pColumn->m_ullCompilationBytes != ~0ull) {
        const int nState = pDoc->GetWriteState();
        bAppending = nState == WRITESTATE_IMPORTED || nState == WRITESTATE_MERGE;
        // Holds the disc while the question is open, since the project may be added to a
        // compilation that continues this disc.
        if (bAppending) pDoc->LockTargetMedia(1, -1);
        CDataProjectCtlDlg dlg(m_pFrame);
        dlg.m_bAppendableDisc = nWording != 0 ? 1 : 0;
        INT_PTR answer = dlg.DoModal();
        if (answer == IDCANCEL) {
            // A cancel undoes the lock in the merge state only. The imported state keeps its lock,
            // because elsewhere too that state goes together with a locked disc.
            if (nState == WRITESTATE_MERGE) pDoc->LockTargetMedia(0, -1);
            return 0;
        }
        // IDNO starts afresh: a disc that was to be continued is ejected, and clearing bAppending
        // keeps the imported state from being set after loading. An answer other than IDNO or
        // IDCANCEL leaves the compilation as it is and goes on to load.
        if (answer == IDNO) {
            if (bAppending) {
                pDoc->EjectDisc(pDoc->GetTargetDrive());
                bAppending = FALSE;
            }
            SetMode(MODE_DATA_DISC);
        }
    }

    if (strPath.IsEmpty()) {
        // One file only: with several chosen the buffer would hold their folder.
        CFileDialog dlg(TRUE, nullptr, nullptr, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST,
                        LoadText(IDS_FILTER_PROJECT), m_pFrame);
        static_assert((OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST) == 0x81800, "open flags");
        // Takes the place of the dialog's own path buffer, so it must live until GetPathName has
        // read the result.
        std::vector<wchar_t> file(kPathChars, L'\0');
        std::vector<wchar_t> title(259, L'\0');
        dlg.m_ofn.lpstrFile = file.data();
        // One less than the buffer holds, 31,999, so the last character stays zero.
        dlg.m_ofn.nMaxFile = kPathChars - 1;
        dlg.m_ofn.lpstrFileTitle = title.data();
        dlg.m_ofn.nMaxFileTitle = 259;
        if (dlg.DoModal() == IDOK) strPath = dlg.GetPathName();
        if (strPath.IsEmpty()) return 0;
    }

    // The result is just kept for the caller: tree, size and label are brought up to date whatever
    // it is.
    int nResult = pDoc->LoadProject(strPath);
    CTargetTreeView* pTree = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE));
    if (!pTree) {
        ReportHere(__LINE__);
        return nResult;
    }
    tagVIEWUPDATEPARAM param;
    param.nKind = VIEWUPDATE_TARGET_TREE;
    param.nAction = 1;
    pTree->ApplyUpdate(&param);
    UpdateCompilationSize(0);
    if (bAppending) pDoc->SetWriteState(WRITESTATE_IMPORTED);
    // Zeroed first, so the header gets an empty text if no label is filled in.
    wchar_t label[64] = {};
    pDoc->AccessVolumeLabel(label, 0);
    SetTargetHeaderText(label, 0);
    return nResult;
}

// Returns the number added. A null pItems means the selection of the source pane that has the
// focus; it is gathered and passed to this same function, after which the outer call goes on with
// its own pass. In the copy modes nothing is added.
int CMainFrameCtrl::AddItemsToTarget(CList<ITEMIDLIST*>* pItems, HDATADISKFILE hFolder)
{
    int nResult = 0;
    if (!pItems) {
        if (m_nFocusView == FOCUS_SOURCE_TREE) {
            CSourceTreeView* pTree = static_cast<CSourceTreeView*>(GetPane(PANE_SOURCE_TREE));
            if (!pTree) {
                ReportHere(__LINE__);
                return 0;
            }
            CTreeCtrl& tree = pTree->GetTreeCtrl();
            HTREEITEM hItem = tree.GetNextItem(nullptr, TVGN_CARET);
            if (!hItem) return 0;
            // Each node's data holds its item ID list; the tree keeps owning it.
            ITEMIDLIST** pBlock = reinterpret_cast<ITEMIDLIST**>(tree.GetItemData(hItem));
            if (!pBlock || !*pBlock) {
                ReportHere(__LINE__);
                return 0;
            }
            // The list just borrows the tree's pointer, so it must not go through FreeItems; its
            // destructor removes the node and leaves the item ID list alone.
            CList<ITEMIDLIST*> one(10);
            one.AddTail(*pBlock);
            nResult = AddItemsToTarget(&one, hFolder);
        } else if (m_nFocusView == FOCUS_SOURCE_LIST) {
            CSourceListView* pList = static_cast<CSourceListView*>(GetPane(PANE_SOURCE_LIST));
            if (!pList) {
                ReportHere(__LINE__);
                return 0;
            }
            // CD tracks land in the drag list; the other items count only without tracks.
            CList<ITEMIDLIST*>* pCollected = pList->CollectSelection();
            if (pCollected && m_dragList.IsEmpty()) nResult = AddItemsToTarget(pCollected, hFolder);
            if (pCollected) {
                // The collected list and its entries belong to this function, unlike the tree's
                // item above, so both are freed.
                FreeItems(*pCollected);
                delete pCollected;
            }
        } else {
            // Without focus in a source pane there is no selection to add, and a waiting drag list
            // is not touched either.
            return 0;
        }
    }

    // Counts this pass by itself. If the selection's call added 3 and this pass, with a null list,
    // adds 0, the function returns 3.
    int nAdded = 0;
    if (m_nMode == MODE_DATA_DISC) {
        CKelvasDoc* pDoc = GetDocument();
        if (!pDoc) {
            ReportHere(__LINE__);
            return nResult;
        }
        // Zeroed, and used only if GetDriveRecord succeeds. With an appendable disc in the target
        // drive, adding items moves the document to the imported state and locks the disc, unless
        // merging has been refused.
        tagDRIVEPARAM rec = {};
        if (pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &rec) && rec.mediaInfo.DiscState == ORV_DISC_APPENDABLE &&
            pDoc->GetWriteState() != WRITESTATE_NO_MERGE) {
            pDoc->SetWriteState(WRITESTATE_IMPORTED);
            pDoc->LockTargetMedia(1, -1);
        }
        CTargetTreeView* pTree = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE));
        if (!pTree) {
            ReportHere(__LINE__);
            return nResult;
        }
        nAdded = pTree->AddItemsToDataDisc(pItems, hFolder);
        UpdateCompilationSize(0);
    } else if (m_nMode == MODE_AUDIO_CD) {
        CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
        if (!pList) {
            ReportHere(__LINE__);
            return nResult;
        }
        // Tracks waiting in the drag list go first; pItems is not looked at while there are any.
        nAdded = !m_dragList.IsEmpty() ? pList->AddDraggedTracks(&m_dragList) : pList->AddSourceItems(pItems);
    }
    // The selection's own pass may have added what this pass, without items, does not.
    return nAdded ? nAdded : nResult;
}

// Needs both frame panes and a list that is not empty. Flags 0 and 1 are treated alike, others are
// turned away, and the result is 0 in every case.
int CMainFrameCtrl::SelectSourceItem(int nFlag, ITEMIDLIST* pidl)
{
    if (IsEmptyItemIdList(pidl) || (nFlag != 0 && nFlag != 1)) return 0;
    if (!GetPane(PANE_SOURCE_FRAME) || !GetPane(PANE_TARGET_FRAME)) return 0;
    CSourceListView* pList = static_cast<CSourceListView*>(GetPane(PANE_SOURCE_LIST));
    if (pList) pList->SelectItemByPidl(pidl);
    return 0;
}

// ---------------------------------------------------------------- drives and discs

BOOL CMainFrameCtrl::OnDeviceChange(UINT nEvent, DEV_BROADCAST_HDR* pHeader)
{
    // Events that come while the program is busy are dropped, not put off.
    if (m_bBusy) return 0;
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportHere(__LINE__);
        return 0;
    }
    // DBT_DEVNODES_CHANGED carries no header; other kinds and short headers say nothing of a volume.
    if (!pHeader || pHeader->dbch_devicetype != DBT_DEVTYP_VOLUME || pHeader->dbch_size < sizeof(DEV_BROADCAST_VOLUME))
        return TRUE;
    // During a copy job drive records and media are left alone; the message still counts as
    // handled.
    if (pDoc->m_copyCtrl.m_bJobRunning) return TRUE;
    // The cast holds because the kind and the size of the header have been checked above.
    const DEV_BROADCAST_VOLUME* pVolume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(pHeader);
    const int nDrive = UnitMaskToDriveNumber(pVolume->dbcv_unitmask);
    // Drive numbers run from 1 for A: to 26 for Z:, whereas PathBuildRootW counts from 0. Drive 4
    // is therefore built with 3 and gives "D:\", which with its terminator just fills root.
    if (nDrive < 1 || nDrive > 26) return TRUE;
    // Kept in a member because the timer handlers run later, when the message and its header are
    // gone.
    m_nEventDrive = nDrive;
    wchar_t root[4] = {};
    ::PathBuildRootW(root, nDrive - 1);
    // TRUE means a disc was changed in an optical drive. A volume of another kind, or an event
    // without the media flag, is treated as a drive that comes or goes.
    m_bMediaEvent = (pVolume->dbcv_flags & DBTF_MEDIA) && ::GetDriveTypeW(root) == DRIVE_CDROM;
    HWND hFrame = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
    if (nEvent == DBT_DEVICEARRIVAL) {
        // A disc arriving meanwhile reads its own media: the pending read of a new drive goes.
        if (m_bMediaEvent && m_nArrivalRefreshTimer && hFrame) {
            ::KillTimer(hFrame, IDT_ARRIVAL_REFRESH);
            m_nArrivalRefreshTimer = 0;
        }
        if (hFrame) {
            m_nArrivalDelayTimer = g_timerStarter ? g_timerStarter(hFrame, IDT_ARRIVAL_DELAY, 100)
                                                  : ::SetTimer(hFrame, IDT_ARRIVAL_DELAY, 100, nullptr);
        }
    } else if (nEvent == DBT_DEVICEREMOVECOMPLETE) {
        // A removal is handled within the message itself; just arrivals wait for a timer.
        OnDeviceRemoved();
    }
    return TRUE;
}

BOOL CMainFrameCtrl::OnOutsideTimer(UINT_PTR nIDEvent)
{
    HWND hFrame = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
    switch (nIDEvent) {
    case IDT_ARRIVAL_DELAY: {
        // A window timer repeats until it is killed. It goes before the work starts, because the
        // work may open a dialog whose message loop would let it fire again.
        if (hFrame) ::KillTimer(hFrame, IDT_ARRIVAL_DELAY);
        m_nArrivalDelayTimer = 0;
        // Copied before OnArrivalTimer, which may open dialogs; a device message handled meanwhile
        // could change the member.
        const BOOL bNewVolume = !m_bMediaEvent;
        OnArrivalTimer();
        // A new volume's media are read once its drive has settled.
        if (bNewVolume && hFrame)
            m_nArrivalRefreshTimer = g_timerStarter ? g_timerStarter(hFrame, IDT_ARRIVAL_REFRESH, 1010)
                                                    : ::SetTimer(hFrame, IDT_ARRIVAL_REFRESH, 1010, nullptr);
        return TRUE;
    }
    case IDT_ARRIVAL_REFRESH:
        if (hFrame) ::KillTimer(hFrame, IDT_ARRIVAL_REFRESH);
        m_nArrivalRefreshTimer = 0;
        // Uses the drive number in m_nEventDrive, as OnDeviceChange left it.
        OnMediaArrived();
        return TRUE;
    case IDT_RESUME_DELAY:
        if (hFrame) ::KillTimer(hFrame, IDT_RESUME_DELAY);
        return TRUE;
    // FALSE lets RouteOutsideMessage hand the timer on to the frame.
    default: return FALSE;
    }
}

// Chooses between the two kinds of arrival by the flag OnDeviceChange set about 100 ms earlier.
BOOL CMainFrameCtrl::OnArrivalTimer()
{
    if (!GetDocument()) {
        ReportHere(__LINE__);
        return FALSE;
    }
    CWaitCursor wait;
    if (m_bMediaEvent)
        OnMediaArrived();
    else
        OnDriveArrived();
    return TRUE;
}

BOOL CMainFrameCtrl::OnDriveArrived()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportHere(__LINE__);
        return FALSE;
    }
    CWaitCursor wait;
    CString root;
    // Drive 5 gives 'A' + 4, so "E:\".
    root.Format(L"%c:\\", L'A' + m_nEventDrive - 1);
    if (::GetDriveTypeW(root) == DRIVE_CDROM) {
        // The driver is initialised again before the new drive is queried for its record.
        Engine().InitializeDriver();
        tagDRIVEPARAM rec = {};
        if (pDoc->FillDriveRecord(m_nEventDrive, &rec)) pDoc->AddDriveRecord(rec);
    }
    // Sent for other kinds of drive too: they get no record, but the source tree has to be brought
    // up to date.
    NotifyDeviceChange(UWM_DRIVES_CHANGED, m_nEventDrive);
    return TRUE;
}

BOOL CMainFrameCtrl::OnMediaArrived()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportHere(__LINE__);
        return FALSE;
    }
    CWaitCursor wait;
    // Comes first, so that the record read below describes the new disc and not the one before it.
    if (m_nEventDrive) pDoc->RefreshDriveMedia(m_nEventDrive);
    if (m_nMode == MODE_DATA_DISC) {
        const int nTarget = pDoc->GetTargetDrive();
        // In data mode a disc in any drive but the target ends here: its media are refreshed, and
        // nothing is asked or imported.
        if (m_nEventDrive != nTarget) return FALSE;
        tagDRIVEPARAM rec = {};
        pDoc->GetDriveRecord(nTarget, &rec);
        const _MEDIAINFORMATION& m = rec.mediaInfo;
        HWND hOwner = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
        if (pDoc->IsBootImage(0)) {
            // A compilation with a boot image needs a blank disc. A disc that is not blank is
            // erased if it is erasable and the user agrees; otherwise it is ejected and a message
            // follows.
            if (m.DiscState != ORV_DISC_BLANK) {
                BOOL bEject = !m.Erasable;
                if (m.Erasable) {
                    if (OrvMessageBox(hOwner, LoadText(IDS_MSG_15156), LoadText(AFX_IDS_APP_TITLE), MB_ICONQUESTION | MB_YESNO,
                                      IDS_MSG_15156) == IDYES) {
                        // Both flags stay set for the whole erase and are cleared together
                        // afterwards.
                        SetJobRunning(TRUE);
                        SetBusy(TRUE);
                        pDoc->EraseDisc(1, nTarget);
                        SetJobRunning(FALSE);
                        SetBusy(FALSE);
                    } else {
                        bEject = TRUE;
                    }
                }
                if (bEject) {
                    pDoc->EjectDisc(nTarget);
                    OrvMessageBox(hOwner, LoadText(IDS_MSG_15248), LoadText(AFX_IDS_APP_TITLE), MB_ICONINFORMATION, IDS_MSG_15248);
                }
            }
        } else if ((m.Media & rec.deviceSpecs.WritableMedia) && m.DiscState == ORV_DISC_APPENDABLE) {
            // The data root is the compilation's first top-level item: none means empty.
            if (pDoc->GetDataRoot()) {
                int nState = pDoc->GetWriteState();
                // The question is left out when it is switched off, when merging was refused, or
                // while the document waits for a disc.
                if (m_appOptions.bShowAppendDlg && nState != WRITESTATE_NO_MERGE && nState != WRITESTATE_WAIT_MEDIA) {
                    ::ReleaseCapture();
                    CDataImgMargeDlg dlg(m_pFrame);
                    INT_PTR answer = dlg.DoModal();
                    if (answer == IDYES) {
                        pDoc->SetWriteState(WRITESTATE_MERGE);
                        // From now on the question is switched off, and the test below lets later
                        // appendable discs be imported without it.
                        if (dlg.m_nAlwaysMerge) m_appOptions.bShowAppendDlg = 0;
                    } else if (answer == IDNO) {
                        pDoc->SetWriteState(WRITESTATE_NO_MERGE);
                    }
                    // Read again because the answer may have changed it. A cancelled dialog leaves
                    // the state alone: from WRITESTATE_IDLE it stays idle, so the import below is
                    // skipped.
                    nState = pDoc->GetWriteState();
                }
                if (!m_appOptions.bShowAppendDlg || nState == WRITESTATE_MERGE) {
                    if (pDoc->ImportDiscSession()) {
                        wchar_t label[64] = {};
                        pDoc->AccessVolumeLabel(label, 0);
                        SetTargetHeaderText(label, 0);
                        tagVIEWUPDATEPARAM param;
                        param.nKind = VIEWUPDATE_TARGET_TREE;
                        // Passes the label just read on to the target tree, so that tree and
                        // header show the same text.
                        param.nAction = 4;
                        param.strText = label;
                        UpdateView(&param);
                        if (CTargetTreeView* pTree = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE)))
                            pTree->SyncRootFolders();
                        pDoc->LockTargetMedia(1, -1);
                        // Set after the import has succeeded, so the imported state stands for a
                        // session that is really in the compilation.
                        pDoc->SetWriteState(WRITESTATE_IMPORTED);
                    } else {
                        // Without the disc's own files a later write would append a session
                        // that hides them: no merge until another disc comes.
                        pDoc->LockTargetMedia(0, -1);
                        pDoc->SetWriteState(WRITESTATE_NO_MERGE);
                    }
                }
            } else {
                // With an empty compilation nothing can be merged: the target pane is set up for
                // the new disc and the disc stays unlocked.
                if (CTargetFrameWnd* pFrame = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME)))
                    pFrame->SetMode(m_nMode);
                pDoc->LockTargetMedia(0, -1);
            }
        }
    }
    NotifyDeviceChange(UWM_DISC_CHANGED, m_nEventDrive);
    return TRUE;
}

BOOL CMainFrameCtrl::OnDeviceRemoved()
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportHere(__LINE__);
        return FALSE;
    }
    const int nDrive = m_nEventDrive;
    // Stays 0 when a disc leaves a drive other than the target, and then nothing is notified.
    UINT nMessage = 0;
    if (nDrive == pDoc->GetTargetDrive()) {
        // Read before it is reset below, since the old state decides whether the target pane has
        // to be set up again.
        const int nState = pDoc->GetWriteState();
        if (m_nMode == MODE_DATA_DISC && (nState == WRITESTATE_MERGE || nState == WRITESTATE_IMPORTED)) {
            CTargetFrameWnd* pFrame = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
            if (!pFrame) {
                ReportHere(__LINE__);
                return FALSE;
            }
            pFrame->SetMode(m_nMode);
        }
        pDoc->LockTargetMedia(0, -1);
        // A document waiting for a disc goes on waiting, even when the old disc is taken out.
        if (nState != WRITESTATE_WAIT_MEDIA) pDoc->SetWriteState(WRITESTATE_IDLE);
        nMessage = UWM_DISC_CHANGED;
    }
    if (m_bMediaEvent) {
        pDoc->RefreshDriveMedia(nDrive);
    } else {
        // Replaces a disc message set above: when the drive itself has gone, that is the wider
        // change.
        nMessage = UWM_DRIVES_CHANGED;
        // Source and target are moved off the drive before its record is removed. Each non-zero
        // result is a drive whose media are then read; if both are the same drive, it is read
        // once.
        const int nSource = pDoc->PromoteSourceDrive(nDrive);
        const int nTarget = pDoc->PromoteTargetDrive(nDrive);
        pDoc->RemoveDriveRecord(nDrive);
        if (nSource) pDoc->RefreshDriveMedia(nSource);
        if (nTarget && nTarget != nSource) pDoc->RefreshDriveMedia(nTarget);
    }
    if (nMessage) NotifyDeviceChange(nMessage, nDrive);
    return TRUE;
}

BOOL CMainFrameCtrl::NotifyDeviceChange(UINT nMessage, int nDrive)
{
    // The audio and data modes have a source tree to bring up to date; the copy modes refresh
    // their two panes instead.
    if (m_nMode == MODE_AUDIO_CD || m_nMode == MODE_DATA_DISC) {
        CSourceTreeView* pTree = static_cast<CSourceTreeView*>(GetPane(PANE_SOURCE_TREE));
        if (!pTree) {
            ReportHere(__LINE__);
            return FALSE;
        }
        tagVIEWUPDATEPARAM param;
        param.nKind = VIEWUPDATE_SOURCE_TREE;
        param.nAction = 1;
        pTree->NavigateTo(&param);
        UpdateTargetMediaInfo();
        UpdateHeaderState(-1);
    } else if (IsCopyMode(m_nMode)) {
        RefreshCopyPanes();
    }
    // The message is posted, so the dialog handles it later. The drive number goes along with a
    // disc change; a change of drives sends 0.
    if (m_discInfoDlg.GetSafeHwnd())
        m_discInfoDlg.PostMessage(nMessage, nMessage == UWM_DISC_CHANGED ? (WPARAM)nDrive : 0, 0);
    return TRUE;
}

void CMainFrameCtrl::RefreshCopyPanes()
{
    if (!IsCopyMode(m_nMode)) return;
    CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    if (!pSource || !pTarget) {
        ReportHere(__LINE__);
        return;
    }
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        ReportHere(__LINE__);
        return;
    }
    // Here the source is a file on disk, so the tree is refreshed. In the other two copy modes the
    // source is a disc, so its pane and drive information are.
    if (m_nMode == MODE_IMAGE_TO_DISC) {
        if (CSourceTreeView* pTree = static_cast<CSourceTreeView*>(GetPane(PANE_SOURCE_TREE))) {
            tagVIEWUPDATEPARAM param;
            param.nKind = VIEWUPDATE_SOURCE_TREE;
            param.nAction = 1;
            pTree->NavigateTo(&param);
        }
    } else {
        pSource->SetMode(m_nMode);
        pDoc->UpdateView(VIEWUPDATE_SOURCE_INFO);
    }
    pTarget->SetMode(m_nMode);
    pDoc->UpdateView(VIEWUPDATE_TARGET_INFO);
    UpdateTargetMediaInfo();
    // The header is left alone while a job is running.
    if (!pDoc->m_copyCtrl.m_bJobRunning) UpdateHeaderState(-1);
}

// ---------------------------------------------------------------- power and session

BOOL CMainFrameCtrl::IsDiscJobRunning()
{
    // Erasing counts in every mode. Otherwise a job counts in the copy modes alone, when the
    // document's current control is busy; without a document or a control the answer is FALSE.
    if (m_bErasing) return TRUE;
    if (!IsCopyMode(m_nMode)) return FALSE;
    CKelvasDoc* pDoc = GetDocument();
    return pDoc && pDoc->m_pCurrentCtrl && pDoc->m_pCurrentCtrl->m_bBusy;
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read of a flag that the box thread
// clears.
BOOL CMainFrameCtrl::IsShutdownBoxShown() { return ::InterlockedCompareExchange(&g_shutdownBoxShown, 0, 0) != 0; }
BOOL CMainFrameCtrl::IsPowerBoxShown() { return ::InterlockedCompareExchange(&g_powerBoxShown, 0, 0) != 0; }

// Refuses standby while a disc job runs. The box has a thread of its own, so the refusal goes back
// at once instead of waiting for the user to close it.
LRESULT CMainFrameCtrl::OnPowerBroadcast(WPARAM nEvent, LPARAM)
{
    if (nEvent == PBT_APMQUERYSUSPEND) {
        if (!IsDiscJobRunning()) return 0;
        // The text is chosen now: the thread must not read the document.
        CKelvasDoc* pDoc = GetDocument();
        const UINT nText = pDoc && pDoc->GetWriteState() == WRITESTATE_IMPORTED ? IDS_MSG_15286 : IDS_MSG_15161;
        StartBox(m_hPowerBoxThread, &g_powerBoxShown, PowerBoxThread, m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr, nText);
        return BROADCAST_QUERY_DENY;
    }
    if (nEvent == PBT_APMRESUMESUSPEND) {
        CKelvasDoc* pDoc = GetDocument();
        HWND hFrame = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
        if (pDoc && pDoc->GetSourceTracks().GetSize() > 0 && hFrame)
            m_nResumeTimer = g_timerStarter ? g_timerStarter(hFrame, IDT_RESUME_DELAY, 500) : ::SetTimer(hFrame, IDT_RESUME_DELAY, 500, nullptr);
    }
    return 0;
}

BOOL CMainFrameCtrl::OnQueryEndSession(BOOL bBaseAgrees)
{
    // If the default handling has already refused, that stands, and no box is shown.
    if (!bBaseAgrees) return FALSE;
    if (IsDiscJobRunning()) {
        StartBox(m_hShutdownBoxThread, &g_shutdownBoxShown, ShutdownBoxThread, m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr,
                 IDS_MSG_15172);
        // FALSE vetoes the end of the session. Like the power box, this one runs on its own thread
        // so that the answer is not held up.
        return FALSE;
    }
    CMainToolBar* pBar = ToolBar();
    if (pBar && pBar->GetSafeHwnd() && pBar->ModeCombo().GetSafeHwnd()) pBar->ModeCombo().DestroyWindow();
    return TRUE;
}

// TRUE means a job is still running and the message has been dealt with; FALSE lets the frame
// handle it as usual.
BOOL CMainFrameCtrl::OnEndSession()
{
    if (!IsDiscJobRunning()) return FALSE;
    StartBox(m_hShutdownBoxThread, &g_shutdownBoxShown, ShutdownBoxThread, m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr,
             IDS_MSG_15172);
    return TRUE;
}

// ---------------------------------------------------------------- routing
// The frame's window procedure offers each message here before its own table.

BOOL CMainFrameCtrl::RouteOutsideMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // TRUE means the message is finished and *pResult holds its answer; FALSE sends it on to the
    // frame's own table. The result stays 0 for the messages that set none.
    LRESULT result = 0;
    switch (message) {
    case WM_DEVICECHANGE:
        result = OnDeviceChange((UINT)wParam, reinterpret_cast<DEV_BROADCAST_HDR*>(lParam));
        break;
    case WM_POWERBROADCAST: result = OnPowerBroadcast(wParam, lParam); break;
    case WM_QUERYENDSESSION: {
        HWND hFrame = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
        // The default procedure is asked first, and its answer goes into OnQueryEndSession.
        // Without a window it counts as agreement.
        BOOL bBase = hFrame ? (BOOL)::DefWindowProcW(hFrame, message, wParam, lParam) : TRUE;
        result = OnQueryEndSession(bBase);
        break;
    }
    case WM_ENDSESSION:
        if (!OnEndSession()) return FALSE;
        break;
    case WM_TIMER:
        // Timers with other IDs belong to the frame, so they are passed on.
        if (!OnOutsideTimer(wParam)) return FALSE;
        break;
    default: return FALSE;
    }
    if (pResult) *pResult = result;
    return TRUE;
}
