// The main-frame controller: the window-role table, the routing of view updates to exactly one
// pane, the stored write mode (read back with the system's reg tool), the settings holders, the
// CD-Text mode, the drag list and the three guards.
#include "frame_rig.h"

#include "jobs/write_ctrl_wnd.h"
#include "panes/info_scrl_views.h"
#include "panes/source_ctrl_wnd.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_tree_view.h"
#include "shell/modes.h"
#include "shell/registry_ctrl.h"

#include <shlwapi.h>

#include <string>
#include <vector>

namespace {

// What `reg query` of another process prints for the stored mode.
std::string RegQueryMode()
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return "no pipe";
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    wchar_t cmd[] = L"reg.exe query \"HKCU\\Software\\Vorante\\Quorvane\\Kelvas\\Settings\" /v CurrentWriteMode";
    BOOL started = ::CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    ::CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char buf[512];
        DWORD got = 0;
        while (::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    } else {
        out = "reg.exe did not start";
    }
    ::CloseHandle(readEnd);
    return out;
}

void StoreMode(DWORD value)
{
    CRegistryCtrl reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(HKEY_CURRENT_USER, kSettingsKey, L"CurrentWriteMode", value));
}

}  // namespace

TEST(PaneTable, StoresEachRoleAndRefusesOthers)
{
    CPaneTable table;
    CWnd windows[PANE_ROLE_COUNT + 1];
    for (UINT role = 0; role < PANE_ROLE_COUNT; ++role) EXPECT_EQ(nullptr, table.GetPane(role));
    for (UINT role = 0; role < PANE_ROLE_COUNT; ++role) EXPECT_TRUE(table.SetPane(role, &windows[role]));
    struct Row {
        const char* name;
        UINT role;
        CWnd* window;
        BOOL taken;
    } refused[] = {
        {"role 12", 12, &windows[PANE_ROLE_COUNT], FALSE},
        {"role -1", (UINT)-1, &windows[PANE_ROLE_COUNT], FALSE},
        {"a NULL window", 3, nullptr, FALSE},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.taken, table.SetPane(r.role, r.window));
        for (UINT role = 0; role < PANE_ROLE_COUNT; ++role) EXPECT_EQ(&windows[role], table.GetPane(role)) << role;
    }
    EXPECT_EQ(nullptr, table.GetPane(12));
    EXPECT_EQ(nullptr, table.GetPane((UINT)-1));
    // A second window for a role replaces the first; Clear empties every slot.
    EXPECT_TRUE(table.SetPane(PANE_TARGET_CTRL, &windows[PANE_ROLE_COUNT]));
    EXPECT_EQ(&windows[PANE_ROLE_COUNT], table.GetPane(PANE_TARGET_CTRL));
    table.Clear();
    for (UINT role = 0; role < PANE_ROLE_COUNT; ++role) EXPECT_EQ(nullptr, table.GetPane(role));
}

TEST_F(FrameTest, PaneTableFilledByTheNestedPanes)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    for (auto& [role, pWnd] : panes_->Windows()) EXPECT_EQ(pWnd, frame.GetPane(role)) << role;
    EXPECT_EQ(nullptr, frame.GetPane(PANE_TOOLBAR));
    // The target list takes the document's audio list for itself on its first paint.
    frame.GetPane(PANE_TARGET_LIST)->SendMessage(WM_PAINT);
    EXPECT_EQ(frame.GetPane(PANE_TARGET_LIST), (CWnd*)doc_->GetAudioList());
    // The CD-Text width reaches the list through the nesting of the splitters: the list applies
    // it to the disc title, full-width only on the East Asian code pages.
    const CString full = L"\xFF21\xFF22";
    ASSERT_TRUE(frame.SetTargetHeaderText(full, 0));
    frame.SetCdTextMode(CDTEXT_DOUBLE_BYTE);
    CString title;
    ASSERT_TRUE(frame.GetTargetHeaderText(title, 0));
    EXPECT_EQ(::GetACP() == 932 ? full : CString(L"AB"), title);
}

// The calls one view update makes, by kind and mode (action 1, so no image path is voided; a
// folder is given). The information views are checked by the mode of their last refresh.
std::vector<std::string> ExpectedCalls(int kind, int mode, int)
{
    const std::string m = std::to_string(mode);
    switch (kind) {
    // The source tree and list are real windows: the list is checked by the folder it shows.
    case VIEWUPDATE_SOURCE_TREE: return {};
    case VIEWUPDATE_SOURCE_LIST: return {};
    // The target tree is real: it is checked by the root its rebuild made.
    case VIEWUPDATE_TARGET_TREE: return {};
    // The target list is real; its own tests follow what it shows.
    case VIEWUPDATE_TARGET_LIST: return {};
    case VIEWUPDATE_SOURCE_INFO: return {};
    // In Disc to Image the list's path row follows; checked by its controls.
    case VIEWUPDATE_TARGET_INFO: return {};
    // The header bars are real: they are checked by the mode they hold.
    case VIEWUPDATE_SOURCE_MODE: return {};
    case VIEWUPDATE_TARGET_MODE: return {};
    default: return {};
    }
}

CSourceInfoScrlView& SourceInfo(CMainFrameCtrl& ctrl) { return *static_cast<CSourceInfoScrlView*>(ctrl.GetPane(PANE_SOURCE_INFO)); }
CTargetInfoScrlView& TargetInfo(CMainFrameCtrl& ctrl) { return *static_cast<CTargetInfoScrlView*>(ctrl.GetPane(PANE_TARGET_INFO)); }

CSourceCtrlWnd& SourceBar(CMainFrameCtrl& ctrl) { return *static_cast<CSourceCtrlWnd*>(ctrl.GetPane(PANE_SOURCE_CTRL)); }
CTargetCtrlWnd& TargetBar(CMainFrameCtrl& ctrl) { return *static_cast<CTargetCtrlWnd*>(ctrl.GetPane(PANE_TARGET_CTRL)); }

// Both information views and both header bars back at mode 0, so a refresh shows in their mode.
void ResetInfoViews(CMainFrameCtrl& ctrl)
{
    SourceInfo(ctrl).UpdateInfo(0);
    TargetInfo(ctrl).UpdateInfo(0);
    SourceBar(ctrl).SetMode(0);
    TargetBar(ctrl).SetMode(0);
}

TEST_F(FrameTest, UpdateViewReachesExactlyItsPane)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    // The list's path row comes with its initial update.
    frame.GetPane(PANE_TARGET_LIST)->SendMessage(WM_INITIALUPDATE);
    ITEMIDLIST folder{};
    // The target view's result in Disc to Image: 0 for the empty source disc, 1 once the source
    // drive's record is gone (its texts are emptied).
    for (int infoResult : {0, 1}) {
        if (infoResult == 1) {
            ASSERT_TRUE(doc_->RemoveDriveRecord(doc_->GetSourceDrive()));
        }
        for (int mode = MODE_AUDIO_CD; mode <= MODE_IMAGE_TO_DISC; ++mode) {
            for (int kind = 0; kind <= 9; ++kind) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", kind " + std::to_string(kind) + ", info " +
                             std::to_string(infoResult));
                frame.m_nMode = mode;
                ResetInfoViews(frame);
                CTargetTreeView& tree = *static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE));
                tree.SetMode(MODE_AUDIO_CD);
                MoveSourceListAway(frame);
                PaneLog().calls.clear();
                // The Browse button starts opposite to the target view's result, the path row empty.
                const HWND hList = frame.GetPane(PANE_TARGET_LIST)->m_hWnd;
                const HWND hBrowse = ::GetDlgItem(hList, IDC_TARGET_IMAGE_BROWSE);
                ASSERT_NE(nullptr, hBrowse);
                ::EnableWindow(hBrowse, !infoResult);
                ::SetDlgItemTextW(hList, IDC_TARGET_IMAGE_PATH, L"");
                // Image to Disc would open a named image file.
                doc_->SetImagePath(mode == MODE_DISC_TO_IMAGE ? L"T:\\shown.kvi" : L"");
                tagVIEWUPDATEPARAM param;
                param.nKind = kind;
                param.nAction = 1;
                param.pidl = &folder;
                EXPECT_EQ(0, frame.UpdateView(&param));
                EXPECT_EQ(ExpectedCalls(kind, mode, infoResult), PaneLog().calls);
                const bool pathRow = kind == VIEWUPDATE_TARGET_INFO && mode == MODE_DISC_TO_IMAGE;
                EXPECT_EQ(pathRow ? infoResult != 0 : infoResult == 0, ::IsWindowEnabled(hBrowse) != FALSE);
                wchar_t shown[MAX_PATH] = {};
                ::GetDlgItemTextW(hList, IDC_TARGET_IMAGE_PATH, shown, MAX_PATH);
                EXPECT_EQ(std::wstring(pathRow ? L"T:\\shown.kvi" : L""), shown);
                EXPECT_EQ(kind == VIEWUPDATE_TARGET_TREE, tree.GetRootFolderItem() != nullptr);
                // The empty folder given is the desktop: the tree selects it and the list shows it.
                const bool listed = kind == VIEWUPDATE_SOURCE_TREE || kind == VIEWUPDATE_SOURCE_LIST;
                EXPECT_EQ(listed ? L"" : SourceListAwayFolder(), SourceListFolder(frame));
                EXPECT_EQ(kind == VIEWUPDATE_SOURCE_INFO ? mode : 0, SourceInfo(frame).GetMode());
                // In Image to Disc the tree's named folder reaches the list with action 0, which
                // refreshes the target view too.
                const bool targetInfo = kind == VIEWUPDATE_TARGET_INFO || (kind == VIEWUPDATE_SOURCE_TREE && mode == MODE_IMAGE_TO_DISC);
                EXPECT_EQ(targetInfo ? mode : 0, TargetInfo(frame).GetMode());
                EXPECT_EQ(kind == VIEWUPDATE_SOURCE_MODE ? mode : 0, SourceBar(frame).GetMode());
                EXPECT_EQ(kind == VIEWUPDATE_TARGET_MODE ? mode : 0, TargetBar(frame).GetMode());
            }
        }
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(FrameTest, UpdateViewGuardsAndTheImagePath)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    tagVIEWUPDATEPARAM param;
    param.nKind = VIEWUPDATE_SOURCE_TREE;
    {
        SCOPED_TRACE("closing: nothing at all");
        frame.SetClosing(TRUE);
        EXPECT_EQ(0, frame.UpdateView(&param));
        EXPECT_EQ(0, frame.UpdateView(nullptr));
        EXPECT_TRUE(PaneLog().calls.empty());
        EXPECT_TRUE(Reports().empty());
        frame.SetClosing(FALSE);
    }
    {
        SCOPED_TRACE("no record: an error report of the controller's file");
        EXPECT_EQ(0, frame.UpdateView(nullptr));
        std::vector<std::wstring> reports = Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(L"1C", reports[0].substr(0, 2));
        EXPECT_EQ(L"-F0", reports[0].substr(6));
        EXPECT_TRUE(PaneLog().calls.empty());
    }
    {
        SCOPED_TRACE("Image to Disc: a source-list update with action 0 voids the image");
        frame.m_nMode = MODE_IMAGE_TO_DISC;
        struct Row {
            int action;
            const wchar_t* pathAfter;
            std::vector<std::string> calls;

            int targetInfoMode;
        } rows[] = {
            {0, L"", {}, MODE_IMAGE_TO_DISC},
            {1, L"T:\\image.kvi", {}, 0},
        };
        ITEMIDLIST folder{};
        for (const Row& r : rows) {
            SCOPED_TRACE(r.action);
            doc_->SetImagePath(L"T:\\image.kvi");
            ResetInfoViews(frame);
            PaneLog().calls.clear();
            tagVIEWUPDATEPARAM list;
            list.nKind = VIEWUPDATE_SOURCE_LIST;
            list.nAction = r.action;
            list.pidl = &folder;
            frame.UpdateView(&list);
            EXPECT_EQ(r.calls, PaneLog().calls);
            EXPECT_EQ(r.targetInfoMode, TargetInfo(frame).GetMode());
            EXPECT_STREQ(r.pathAfter, (LPCWSTR)doc_->m_copyCtrl.m_strImagePath);
        }
    }
    {
        SCOPED_TRACE("Disc to Image without a target list: the information only");
        frame.m_nMode = MODE_DISC_TO_IMAGE;
        CWnd* info = frame.GetPane(PANE_TARGET_INFO);
        ResetInfoViews(frame);
        frame.m_paneTable.Clear();
        frame.SetPane(PANE_TARGET_INFO, info);
        PaneLog().calls.clear();
        tagVIEWUPDATEPARAM target;
        target.nKind = VIEWUPDATE_TARGET_INFO;
        EXPECT_EQ(0, frame.UpdateView(&target));
        EXPECT_TRUE(PaneLog().calls.empty());
        EXPECT_EQ(MODE_DISC_TO_IMAGE, static_cast<CTargetInfoScrlView*>(info)->GetMode());
        SCOPED_TRACE("a pane that is not registered ends the update silently");
        PaneLog().calls.clear();
        target.nKind = VIEWUPDATE_TARGET_TREE;
        EXPECT_EQ(0, frame.UpdateView(&target));
        EXPECT_TRUE(PaneLog().calls.empty());
    }
    {
        SCOPED_TRACE("the document's own update: kind only, and nothing without a main window");
        frame.m_nMode = MODE_AUDIO_CD;
        for (auto& [role, pWnd] : panes_->Windows()) frame.SetPane(role, pWnd);
        PaneLog().calls.clear();
        TargetBar(frame).SetMode(0);
        EXPECT_EQ(0, doc_->UpdateView(VIEWUPDATE_TARGET_MODE));
        EXPECT_TRUE(PaneLog().calls.empty());
        EXPECT_EQ(MODE_AUDIO_CD, TargetBar(frame).GetMode());
    }
    {
        SCOPED_TRACE("no document: silently nothing");
        DestroyDoc();
        PaneLog().calls.clear();
        EXPECT_EQ(0, frame.UpdateView(&param));
        EXPECT_TRUE(PaneLog().calls.empty());
    }
    EXPECT_EQ(1u, Reports().size());
}

TEST_F(FrameTest, MainFrameCtrlStoredModeAndLifeCycle)
{
    struct Row {
        const char* name;
        bool stored;
        DWORD value;
        int mode;
    } rows[] = {
        {"no value: Audio CD", false, 0, MODE_AUDIO_CD},
        {"Disc Backup", true, MODE_DISC_BACKUP, MODE_DISC_BACKUP},
        {"Image to Disc", true, MODE_IMAGE_TO_DISC, MODE_IMAGE_TO_DISC},
        {"a value outside the modes counts as missing", true, 7, MODE_AUDIO_CD},
        {"just above the modes", true, MODE_IMAGE_TO_DISC + 1, MODE_AUDIO_CD},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ::SHDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
        if (r.stored) StoreMode(r.value);
        size_t callsBefore = engine_.Calls().size();
        {
            CStandInMainFrame frame;
            EXPECT_EQ(r.mode, frame.GetMode());
            std::vector<std::string> all = engine_.Calls();
            EXPECT_EQ(std::vector<std::string>{"init"}, std::vector<std::string>(all.begin() + callsBefore, all.end()));
        }
        std::vector<std::string> all = engine_.Calls();
        std::vector<std::string> calls(all.begin() + callsBefore, all.end());
        // The test's application installed no hook, so none is taken away.
        EXPECT_EQ((std::vector<std::string>{"init"}), calls);
        // The mode was written back on exit, though it never changed; another process reads it.
        char expected[64];
        snprintf(expected, sizeof expected, "0x%x", (unsigned)r.mode);
        std::string out = RegQueryMode();
        EXPECT_NE(std::string::npos, out.find("REG_DWORD")) << out;
        EXPECT_NE(std::string::npos, out.find(expected)) << out;
    }
    {
        SCOPED_TRACE("a changed mode is saved");
        {
            CStandInMainFrame frame;
            frame.m_nMode = MODE_DISC_TO_IMAGE;
        }
        EXPECT_NE(std::string::npos, RegQueryMode().find("0x3a9b"));
    }
}

TEST_F(FrameTest, MainFrameCtrlSettingsCdTextDragListAndGuards)
{
    CStandInMainFrame frame;
    struct SettingsRow {
        int index;
        CWnd* expected;
    } settings[] = {
        {0, &frame.m_audioSettings}, {1, &frame.m_dataSettings}, {2, &frame.m_copySettings},
        {3, &frame.m_bootSettings},  {4, &frame.m_appOptions},   {5, &frame.m_discInfoDlg},
        {6, &frame.m_dataSettings},  {7, nullptr},               {-1, nullptr},
    };
    for (const SettingsRow& r : settings) EXPECT_EQ(r.expected, frame.GetSettingsDlg(r.index)) << r.index;
    struct ModeRow {
        int mode;
        CDialog* expected;
    } modes[] = {
        {MODE_AUDIO_CD, &frame.m_audioSettings}, {MODE_DATA_DISC, &frame.m_dataSettings},
        {MODE_DISC_BACKUP, &frame.m_copySettings}, {MODE_IMAGE_TO_DISC, &frame.m_copySettings},
        {MODE_DISC_TO_IMAGE, nullptr}, {0, nullptr},
    };
    for (const ModeRow& r : modes) EXPECT_EQ(r.expected, frame.GetWriteSetDlg(r.mode)) << r.mode;

    // CD-Text: the mode comes back from the two flags; off keeps the two-byte flag.
    frame.SetCdTextMode(CDTEXT_DOUBLE_BYTE);
    EXPECT_EQ(CDTEXT_DOUBLE_BYTE, frame.GetCdTextMode());
    EXPECT_EQ(2, frame.m_audioSettings.b2ByteCdText);
    frame.SetCdTextMode(CDTEXT_OFF);
    EXPECT_EQ(CDTEXT_OFF, frame.GetCdTextMode());
    EXPECT_EQ(2, frame.m_audioSettings.b2ByteCdText);
    frame.SetCdTextMode(CDTEXT_SINGLE_BYTE);
    EXPECT_EQ(CDTEXT_SINGLE_BYTE, frame.GetCdTextMode());
    EXPECT_EQ(0, frame.m_audioSettings.b2ByteCdText);

    // The drag list takes only what suits the mode.
    struct DragRow {
        const char* name;
        int mode;
        HDATADISKFILE node;
        int track;
        BOOL taken;
    } drags[] = {
        {"audio: track 1", MODE_AUDIO_CD, nullptr, 1, TRUE},
        {"audio: track 99", MODE_AUDIO_CD, nullptr, 99, TRUE},
        {"audio: track 0", MODE_AUDIO_CD, nullptr, 0, FALSE},
        {"audio: track 100", MODE_AUDIO_CD, nullptr, 100, FALSE},
        {"data: a node", MODE_DATA_DISC, (HDATADISKFILE)0x1234, 0, TRUE},
        {"data: NULL", MODE_DATA_DISC, nullptr, 5, FALSE},
        {"data: all ones", MODE_DATA_DISC, (HDATADISKFILE)INVALID_HANDLE_VALUE, 5, FALSE},
        {"Disc Backup", MODE_DISC_BACKUP, (HDATADISKFILE)0x1234, 5, FALSE},
        {"Disc to Image", MODE_DISC_TO_IMAGE, (HDATADISKFILE)0x1234, 5, FALSE},
        {"Image to Disc", MODE_IMAGE_TO_DISC, (HDATADISKFILE)0x1234, 5, FALSE},
    };
    EXPECT_FALSE(frame.ClearDragDropList());
    INT_PTR count = 0;
    for (const DragRow& r : drags) {
        SCOPED_TRACE(r.name);
        frame.m_nMode = r.mode;
        tagDRAGDROPPARAM p{nullptr, r.node, nullptr, r.track, 0};
        EXPECT_EQ(r.taken, frame.AddDragDropParam(p));
        if (r.taken) ++count;
        EXPECT_EQ(count, frame.GetDragDropList().GetCount());
    }
    EXPECT_TRUE(frame.ClearDragDropList());
    EXPECT_EQ(0, frame.GetDragDropList().GetCount());
    EXPECT_FALSE(frame.ClearDragDropList());

    // Each guard has its own setter and leaves the others alone.
    struct Guard {
        const char* name;
        void (CMainFrameCtrl::*set)(BOOL);
    } guards[] = {
        {"job", &CMainFrameCtrl::SetJobRunning},
        {"busy", &CMainFrameCtrl::SetBusy},
        {"closing", &CMainFrameCtrl::SetClosing},
    };
    for (const Guard& g : guards) {
        SCOPED_TRACE(g.name);
        (frame.*g.set)(TRUE);
        EXPECT_EQ(std::string(g.name) == "job", !!frame.IsJobRunning());
        EXPECT_EQ(std::string(g.name) == "busy", !!frame.IsBusy());
        EXPECT_EQ(std::string(g.name) == "closing", !!frame.IsClosing());
        (frame.*g.set)(FALSE);
    }

    // Without target panes the two pass-throughs answer 0; with them the panes answer.
    EXPECT_EQ(0, frame.BrowseImageFile(1));
    EXPECT_EQ(0, frame.RefreshMediaSizeList());
    EXPECT_EQ(nullptr, frame.GetPane(PANE_WRITE_CTRL));
    // The question is the frame's, with the string's text; unanswered it takes its default.
    EXPECT_EQ(IDYES, frame.AskYesNo(IDS_ASK_CDTEXT_TOO_LONG));
    ASSERT_EQ(1u, uidriver::MessageBoxes().size());
    EXPECT_NE(std::wstring::npos, uidriver::MessageBoxes()[0].text.find(L"too long"));
    EXPECT_EQ(&frame, GetMainFrameCtrl());
}

TEST_F(FrameTest, MainFrameCtrlPassThroughsToTheTargetPanes)
{
    AddStandardDrives();
    MakeDoc();
    CStandInMainFrame& frame = MakeFrame();
    // The list's save dialog, cancelled: done, nothing stored.
    orvfw::FileDialogSeam::Clear();
    orvfw::FileDialogSeam::Script(IDCANCEL);
    doc_->SetImagePath(L"T:\\kept.kvi");
    EXPECT_EQ(1, frame.BrowseImageFile(1));
    EXPECT_EQ(1u, orvfw::FileDialogSeam::Records().size());
    EXPECT_EQ(CString(L"T:\\kept.kvi"), doc_->GetImagePath());
    // The column refills its list from the target drive's writable media.
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(frame.GetPane(PANE_WRITE_CTRL));
    ASSERT_NE(nullptr, pColumn);
    pColumn->m_listedSizes.RemoveAll();
    pColumn->m_dwWritableMedia = 0;
    EXPECT_EQ(1, frame.RefreshMediaSizeList());
    EXPECT_NE(0u, pColumn->m_dwWritableMedia);
    EXPECT_FALSE(pColumn->m_listedSizes.IsEmpty());
}
