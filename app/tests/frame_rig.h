// Ground for the document and the main-frame controller: the application with its document on
// the virtual drives, and on demand a main window that is the controller and holds the stand-in
// panes.
#pragma once
#include "controller_rig.h"

#include "frame/main_frame_ctrl.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_frame_wnd.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/kelvas_app.h"
#include "shell/kelvas_doc.h"
#include "shell/query_cancel_autoplay.h"
#include "standins/job_script.h"
#include "standins/main_frame_standin.h"
#include "standins/pane_standins.h"

#include <shlwapi.h>

#include <memory>

// The document's record of a drive: NULL when it has none; the reference form fails the test.
inline tagDRIVEPARAM* FindRecord(CKelvasDoc& doc, int nDrive)
{
    CList<tagDRIVEPARAM>* list = doc.GetDriveList();
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        tagDRIVEPARAM& r = list->GetNext(pos);
        if (r.nDriveNumber == nDrive) return &r;
    }
    return nullptr;
}
inline tagDRIVEPARAM& Record(CKelvasDoc& doc, int nDrive)
{
    if (tagDRIVEPARAM* r = FindRecord(doc, nDrive)) return *r;
    static tagDRIVEPARAM none{};
    ADD_FAILURE() << "no record of drive " << nDrive;
    return none;
}

// The real source list put at a folder of its own that no tree names, so that whether a later
// request reached it shows in the folder it lists afterwards.
inline CSourceListView& SourceListOf(CMainFrameCtrl& frame)
{
    return *static_cast<CSourceListView*>(frame.GetPane(PANE_SOURCE_LIST));
}
inline std::wstring SourceListAwayFolder()
{
    std::wstring dir = uidriver::WorkDir() + L"\\source_list_away";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}
// The source list sent to a folder as the source tree sends it.
inline void NavigateSourceList(CMainFrameCtrl& frame, const std::wstring& folder)
{
    ITEMIDLIST* pidl = PathToItemIdList(folder.c_str());
    ASSERT_NE(nullptr, pidl);
    tagVIEWUPDATEPARAM p;
    p.pidl = pidl;
    p.nKind = VIEWUPDATE_SOURCE_LIST;
    EXPECT_EQ(1, SourceListOf(frame).NavigateTo(&p));
    ::CoTaskMemFree(pidl);
}
inline void MoveSourceListAway(CMainFrameCtrl& frame) { NavigateSourceList(frame, SourceListAwayFolder()); }
// As a user's click on a list's row (-1: below the rows): the row is selected, then the list
// tells its parent.
inline void ClickListRow(CListCtrl& list, int row)
{
    list.SetItemState(-1, 0, LVIS_SELECTED);
    if (row >= 0) list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = list.m_hWnd;
    nm.hdr.idFrom = (UINT_PTR)::GetDlgCtrlID(list.m_hWnd);
    nm.hdr.code = NM_CLICK;
    nm.iItem = row;
    ::SendMessageW(::GetParent(list.m_hWnd), WM_NOTIFY, nm.hdr.idFrom, (LPARAM)&nm);
}
// The data disc's tree shown 250 pixels wide beside the target list.
inline void ShowTargetTree(CMainFrameCtrl& frame)
{
    CTargetFrameWnd* target = static_cast<CTargetFrameWnd*>(frame.GetPane(PANE_TARGET_FRAME));
    ASSERT_TRUE(target);
    target->ShowTree(TRUE);
    target->GetInnerSplitter().SetColumnInfo(0, 250, 0);
    target->GetInnerSplitter().RecalcLayout();
}
// The folder the source list shows: "" for the desktop.
inline std::wstring SourceListFolder(CMainFrameCtrl& frame)
{
    const ITEMIDLIST* pidl = SourceListOf(frame).GetCurrentFolder();
    if (!pidl) return L"";
    wchar_t path[MAX_PATH] = L"";
    if (!::SHGetPathFromIDListW(pidl, path)) return L"(not a path)";
    ::PathRemoveBackslashW(path);  // a special folder's item ID may give its path with one
    return path;
}
inline bool SourceListStayedAway(CMainFrameCtrl& frame)
{
    return ::lstrcmpiW(SourceListFolder(frame).c_str(), SourceListAwayFolder().c_str()) == 0;
}

// The source list shows the folder selected in the source tree (the desktop as no folder).
inline bool SourceListShowsTreeFolder(CMainFrameCtrl& frame)
{
    CSourceTreeView& tree = *static_cast<CSourceTreeView*>(frame.GetPane(PANE_SOURCE_TREE));
    const ITEMIDLIST* selected = tree.GetItemIdList(tree.GetTreeCtrl().GetSelectedItem());
    const ITEMIDLIST* listed = SourceListOf(frame).GetCurrentFolder();
    if (!selected || !selected->mkid.cb) return !listed;
    return listed && ::ILIsEqual(selected, listed);
}

class FrameTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        PaneLog() = PaneRecord();
        StandInCtrl() = MainFrameCtrlRecord();
        app_ = std::make_unique<CKelvasApp>();
        app_->SetStartupEngine(&engine_);
        tmpl_ = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CKelvasDoc), RUNTIME_CLASS(CFrameWnd), nullptr);
        app_->AddDocTemplate(tmpl_);
    }
    void TearDown() override
    {
        DestroyFrame();
        DestroyDoc();
        // The application's AutoPlay object goes from the running objects with it, as its exit
        // would take it, or a later program of the run would find this dead one there.
        if (app_) CQueryCancelAutoplay::Revoke(app_->GetAutoPlayCookie());
        app_.reset();
        ControllerTest::TearDown();
    }

    // A reader on R:, a DVD writer on U: and a CD writer on V:, all empty.
    void AddStandardDrives()
    {
        AddDrive('R', vdrive::DriveConfig::CdRom());
        AddDrive('U', vdrive::DriveConfig::DvdWriter());
        AddDrive('V', vdrive::DriveConfig::CdRw());
    }
    // The document, made as the framework makes it (it reads the drives at once).
    CKelvasDoc* MakeDoc()
    {
        DestroyDoc();
        doc_ = static_cast<CKelvasDoc*>(tmpl_->CreateNewDocument());
        return doc_;
    }
    void DestroyDoc()
    {
        if (!doc_) return;
        tmpl_->RemoveDocument(doc_);
        delete doc_;
        doc_ = nullptr;
    }
    // The main window (the controller) with its panes, every pane registered.
    CStandInMainFrame& MakeFrame()
    {
        main_ = std::make_unique<CStandInMainFrame>();
        panes_ = std::make_unique<StandInPanes>(*main_, *main_);
        panes_->Touch();
        // The frames' creation of their bars is not what the tests look at.
        PaneLog().calls.clear();
        return *main_;
    }
    // The main window shown at that size, the target list given the initial update the program's
    // frame sends its views (the test's nesting does not).
    void ShowFrame(int width, int height)
    {
        main_->MoveWindow(0, 0, width, height);
        main_->ShowWindow(SW_SHOWNOACTIVATE);
        main_->m_wndSplitter.MoveWindow(0, 0, width, height);
        main_->GetPane(PANE_TARGET_LIST)->SendMessage(WM_INITIALUPDATE);
        main_->UpdateWindow();
    }
    void DestroyFrame()
    {
        panes_.reset();
        main_.reset();
    }

    RecordingEngine engine_;
    std::unique_ptr<CKelvasApp> app_;
    CSingleDocTemplate* tmpl_ = nullptr;
    CKelvasDoc* doc_ = nullptr;
    std::unique_ptr<CStandInMainFrame> main_;
    std::unique_ptr<StandInPanes> panes_;
};
