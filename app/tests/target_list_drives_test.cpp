// The target list in the copy modes with the real document on virtual drives: the drive rows,
// the target change, menu 139, and the image file's save dialog by the source disc.
#include <gtest/gtest.h>

#include "frame_rig.h"
#include "main_window_rig.h"

#include "afxdlgs.h"
#include "dialog_script.h"
#include "jobs/write_ctrl_wnd.h"
#include "orvfw_seams.h"
#include "panes/info_scrl_views.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_list_view.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "uidriver/uidriver.h"
#include "vdrive/discs.h"

#include <string>
#include <vector>

using namespace vdrive;

namespace {

const int kR = DriveNumber('R');
const int kU = DriveNumber('U');
const int kV = DriveNumber('V');
const UINT kChosen = LVIS_SELECTED | LVIS_FOCUSED;
// Used as the mask when states are read, so that other bits of a row's state never show up in the
// compared text.
const UINT kStates = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT;

// Rows of the drive list, found by the drive letter in their text.
struct DriveRows {
    // Looks for the letter as it stands in the first column, for example "(R:)" for 'R', and gives
    // the first matching row or -1. Tests use it instead of fixed row numbers, so the order of the
    // drives does not matter to them.
    static int Of(CListCtrl& list, char letter)
    {
        CString tag;
        tag.Format(L"(%c:)", (wchar_t)letter);
        for (int i = 0; i < list.GetItemCount(); ++i)
            if (list.GetItemText(i, 0).Find(tag) >= 0) return i;
        return -1;
    }
    // "R:<states> U:<states> ...": S selected, F focused, C faded, - none.
    static std::string States(CListCtrl& list, const char* letters)
    {
        // Builds one text for several rows, so that a whole list compares in one step: "R:C U:SF
        // V:-" means R faded, U selected and focused, V with none of the three. A drive without a
        // row gives "?".
        std::string out;
        for (const char* p = letters; *p; ++p) {
            const int row = Of(list, *p);
            out += std::string(out.empty() ? "" : " ") + *p + ":";
            if (row < 0) {
                out += "?";
                continue;
            }
            const UINT s = list.GetItemState(row, kStates);
            // The letters are put together in the fixed order S, F, C, so equal states always give
            // equal text.
            std::string flags = std::string(s & LVIS_SELECTED ? "S" : "") + (s & LVIS_FOCUSED ? "F" : "") + (s & LVIS_CUT ? "C" : "");
            out += flags.empty() ? "-" : flags;
        }
        return out;
    }
    static void Click(CListCtrl& list, int row) { ClickListRow(list, row); }
    static void Select(CListCtrl& list, int row)
    {
        // Index -1 addresses all rows. Only the selection is taken away here; a focus set earlier
        // stays where it was until another row gets it.
        list.SetItemState(-1, 0, LVIS_SELECTED);
        // A negative row stops after the clearing, which leaves the list without a selection.
        if (row >= 0) list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
};

class TargetDrivesTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // The seams keep their scripts and records outside the fixture, so they are emptied before
        // and after each test; a box left over from another test would spoil the checks for "no
        // message boxes".
        orvfw::MessageBoxSeam::Clear();
        orvfw::FileDialogSeam::Clear();
        AddStandardDrives();
        MakeDoc();
        MakeFrame();
        ShowFrame(900, 500);
    }
    void TearDown() override
    {
        orvfw::MessageBoxSeam::Clear();
        orvfw::FileDialogSeam::Clear();
        FrameTest::TearDown();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(main_->GetPane(PANE_TARGET_LIST)); }
    CListCtrl& Ctrl() { return List().GetListCtrl(); }
    CTargetInfoScrlView& TargetInfo() { return *static_cast<CTargetInfoScrlView*>(main_->GetPane(PANE_TARGET_INFO)); }
    CTargetCtrlWnd& TargetBar() { return *static_cast<CTargetCtrlWnd*>(main_->GetPane(PANE_TARGET_CTRL)); }
    CWriteCtrlWnd& Column() { return *static_cast<CWriteCtrlWnd*>(main_->GetPane(PANE_WRITE_CTRL)); }
    void EnterMode(int nMode)
    {
        // No main window switches the mode here, so the frame, the document and the list are each
        // told by hand. The list comes last and is filled from what the document then says.
        main_->m_nMode = nMode;
        doc_->SetMode(nMode);
        List().SetMode(nMode);
    }
    std::string States() { return DriveRows::States(Ctrl(), "RUV"); }
    int Row(char letter) { return DriveRows::Of(Ctrl(), letter); }
    std::wstring PathShown() { return uidriver::GetText(::GetDlgItem(List().m_hWnd, IDC_TARGET_IMAGE_PATH)); }
    // The source disc on R: analysed as Disc to Image does (source view, then target view).
    void SourceDisc(const Disc& disc)
    {
        // The disc is exchanged first and the document then rereads the drive; without that
        // refresh its record would still describe the former disc.
        Device('R').drive().RemoveDisc();
        Device('R').drive().Insert(disc);
        // A failed assertion leaves only this helper, so the calling test would go on with a
        // source that was never analysed.
        ASSERT_TRUE(doc_->RefreshDriveMedia(kR));
        EnterMode(MODE_DISC_TO_IMAGE);
        doc_->UpdateView(VIEWUPDATE_SOURCE_INFO);
        doc_->UpdateView(VIEWUPDATE_TARGET_INFO);
    }
};

TEST_F(TargetDrivesTest, FirstStartOffersTheFirstDriveOrSelectsTheTarget)
{
    struct Row {
        const char* name;
        // With false, the record of R: is removed before the mode is entered, so the writer U:
        // heads the list.
        bool readerListed;
        int target;  // 0: none yet
        // In the first row only R: is faded, because it was offered and refused while no target
        // exists. In the second U: is taken at once and V: stays plain. Once a target was set
        // beforehand, every other row is faded.
        const char* states;
        int targetAfter;
    } rows[] = {
        {"no target, the reader first: refused", true, 0, "R:C U:- V:-", 0},
        {"no target, a writer first: taken", false, 0, "R:? U:SF V:-", kU},
        {"the target's row chosen, the others faded", true, kV, "R:C U:C V:SF", kV},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The list is rebuilt for every row, which also brings back the R: record that the second
        // row removed.
        doc_->BuildDriveList();
        if (!r.readerListed) {
            ASSERT_TRUE(doc_->RemoveDriveRecord(kR));
        }
        // The target must be set before the mode is entered, since filling the list is what
        // chooses its row or offers the first drive.
        doc_->SetTargetDrive(r.target);
        EnterMode(MODE_DISC_BACKUP);
        EXPECT_EQ(r.readerListed ? 3 : 2, Ctrl().GetItemCount());
        EXPECT_EQ(r.states, States());
        EXPECT_EQ(r.targetAfter, doc_->GetTargetDrive());
    }
    // Image to Disc shows the same rows; Disc to Image none.
    EnterMode(MODE_IMAGE_TO_DISC);
    // The target V: is left over from the last table row; the new mode must show it without a new
    // choice.
    EXPECT_EQ("R:C U:C V:SF", States());
    EnterMode(MODE_DISC_TO_IMAGE);
    EXPECT_EQ(0, Ctrl().GetItemCount());
}

TEST_F(TargetDrivesTest, ClickingAnotherDriveMakesItTheTarget)
{
    EnterMode(MODE_DISC_BACKUP);
    // The steps start from U: as the target, so the first click, on U: itself, has to be one that
    // changes nothing.
    ASSERT_EQ(kU, doc_->GetTargetDrive());
    ASSERT_EQ("R:C U:SF V:C", States());
    struct Step {
        const char* name;
        char clicked;
        int target;
        bool updated;  // target view and target frame refreshed
        bool sizes;    // the size list refilled (without a target the column keeps it)
        const char* states;
    } steps[] = {
        {"the target itself: nothing", 'U', kU, false, false, "R:C U:SF V:C"},
        {"another writer becomes the target", 'V', kV, true, true, "R:C U:C V:SF"},
        // The document refuses a reader: no target, and no row shows one.
        {"a reader: refused, every row faded", 'R', 0, true, false, "R:SFC U:C V:C"},
        {"a writer again", 'U', kU, true, true, "R:C U:SF V:C"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Mode 0 in both target panes and a single -1 in the size list are markers. Any refresh
        // overwrites them, so the checks after the click can tell a pane that was updated from one
        // that was left alone.
        TargetInfo().UpdateInfo(0);
        TargetBar().SetMode(0);
        Column().m_listedSizes.RemoveAll();
        Column().m_listedSizes.AddTail(-1);
        DriveRows::Click(Ctrl(), Row(s.clicked));
        EXPECT_EQ(s.target, doc_->GetTargetDrive());
        // The marker 0 must survive a click that changes nothing and must give way to the current
        // mode in all other steps, including the refused reader.
        EXPECT_EQ(s.updated ? MODE_DISC_BACKUP : 0, TargetInfo().GetMode());
        EXPECT_EQ(s.updated ? MODE_DISC_BACKUP : 0, TargetBar().GetMode());
        // The size list counts as untouched only while it holds exactly the marker. After the
        // reader is refused the target views are refreshed, yet this list stays as it was.
        const bool sentinel = Column().m_listedSizes.GetCount() == 1 && Column().m_listedSizes.GetHead() == -1;
        EXPECT_EQ(!s.sizes, sentinel);
        // The refused reader gives "R:SFC": the click selected and focused the row, and it is
        // faded as well because no drive is the target.
        EXPECT_EQ(s.states, States());
    }
    // A click beside the rows changes nothing.
    DriveRows::Click(Ctrl(), -1);
    EXPECT_EQ(kU, doc_->GetTargetDrive());
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(TargetDrivesTest, EveryRowActsOnItsOwnDrive)
{
    // A record without a row goes first: drive number 0 (the test's own, on C:'s root).
    tagDRIVEPARAM odd{};
    // Without a row for this record, positions in the document's list and row numbers differ by at
    // least one. Code that used the row number as a position in the document would act on the
    // wrong drive.
    odd.nDriveNumber = 0;
    odd.pRootItem = PathToItemIdList(L"C:\\");
    ASSERT_NE(nullptr, odd.pRootItem);
    ASSERT_TRUE(doc_->AddDriveRecord(odd));
    // The record has to be at the head; at the end of the list it would shift nothing and the test
    // would prove nothing.
    ASSERT_EQ(0, doc_->GetDriveList()->GetHead().nDriveNumber);
    EnterMode(MODE_DISC_BACKUP);
    // Four records, but three rows.
    ASSERT_EQ(3, Ctrl().GetItemCount());
    EXPECT_EQ("R:C U:SF V:C", States());

    DriveRows::Click(Ctrl(), Row('V'));
    EXPECT_EQ(kV, doc_->GetTargetDrive());
    EXPECT_EQ("R:C U:C V:SF", States());

    // The row is selected without a click, so the target can change only through the command that
    // follows.
    DriveRows::Select(Ctrl(), Row('U'));
    List().SendMessage(WM_COMMAND, ID_TARGET_SET_TARGET_DRIVE);
    EXPECT_EQ(kU, doc_->GetTargetDrive());
    EXPECT_EQ("R:C U:SF V:C", States());

    // Eject acts on the selected row's drive, then the target's row is chosen again.
    struct Eject {
        const char* name;
        // Row numbers are looked up once, when the table is built; they stay valid because the
        // rows are not rearranged by ejecting.
        int row;
        bool rOpen, uOpen, vOpen;
    } ejects[] = {
        {"no row selected: nothing", -1, false, false, false},
        {"the row of V:", Row('V'), false, false, true},
        {"the row of R:", Row('R'), true, false, true},
    };
    for (const Eject& e : ejects) {
        SCOPED_TRACE(e.name);
        DriveRows::Select(Ctrl(), e.row);
        List().SendMessage(WM_COMMAND, ID_EJECT_DISC);
        // The trays stay open from one step to the next, so the expectations add up: after R: is
        // ejected, V: is still open.
        EXPECT_EQ(e.rOpen, Device('R').drive().TrayOpen());
        EXPECT_EQ(e.uOpen, Device('U').drive().TrayOpen());
        EXPECT_EQ(e.vOpen, Device('V').drive().TrayOpen());
        // Ejecting another drive never changes the target; it stays U: in all three steps.
        EXPECT_EQ(kU, doc_->GetTargetDrive());
        // With nothing selected the command returns without choosing the target's row again, so
        // the usual state text is not expected then.
        if (e.row >= 0) {
            EXPECT_EQ("R:C U:SF V:C", States());
        }
    }

    // Outside the drive modes the commands do nothing.
    Device('V').drive().CloseTray();
    // The tray left open by the table is closed first, otherwise a wrongly executed eject could
    // not be noticed.
    EnterMode(MODE_DISC_TO_IMAGE);
    List().SendMessage(WM_COMMAND, ID_EJECT_DISC);
    List().SendMessage(WM_COMMAND, ID_TARGET_SET_TARGET_DRIVE);
    EXPECT_FALSE(Device('V').drive().TrayOpen());
    EXPECT_EQ(kU, doc_->GetTargetDrive());
}

TEST_F(TargetDrivesTest, SaveDialogOffersTheTypesTheSourceDiscAllows)
{
    // Each type is a pair of description and pattern, and the types are numbered from 1. In this
    // text type 2 is *.kvi, while in the next one *.kvi is type 1 and there is no other.
    const CString both = L"ISO file(*.iso)|*.iso|Image file(*.kvi)|*.kvi||";
    const CString own = L"Image file(*.kvi)|*.kvi||";
    struct Row {
        const char* name;
        Disc disc;
        // Whether the analysed disc can be saved as an ISO file. In the rows only the single Mode
        // 1 track can; two sessions or a Mode 2 track leave just the own format.
        int iso;
        CString filter;
        CString ext;
        // The type chosen in two dialogs, one after the other, and the own-format flag after each.
        DWORD firstType, secondType;
        // The flag must follow the type's meaning and not its number: type 1 clears it when ISO is
        // offered but sets it when *.kvi is the only type.
        int ownAfterFirst, ownAfterSecond;
    } rows[] = {
        {"one Mode 1 track", CdDisc::Rom().Data(TrackMode::Mode1, 1000).Closed(), 1, both, L"iso", 2, 1, 1, 0},
        {"two sessions", CdDisc::R().Data(TrackMode::Mode1, 600, WriteStyle::TrackAtOnce).CloseSession()
                             .Data(TrackMode::Mode1, 400, WriteStyle::TrackAtOnce).Closed(),
         0, own, L"kvi", 1, 1, 1, 1},
        {"one Mode 2 track", CdDisc::Rom().Data(TrackMode::Mode2Xa, 1000).Closed(), 0, own, L"kvi", 1, 1, 1, 1},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The path is emptied so that the first dialog has to propose the default name and not the
        // path of the former row.
        doc_->SetImagePath(L"");
        SourceDisc(r.disc);
        EXPECT_EQ(r.iso, doc_->m_copyCtrl.m_bIsoFile);
        const CString first = CString(L"T:\\first.") + r.ext, second = CString(L"T:\\second.") + r.ext;
        orvfw::FileDialogSeam::Clear();
        // The two answers are used up in order: the first by the direct call, the second by the
        // Browse button.
        orvfw::FileDialogSeam::Script(IDOK, {first}, r.firstType);
        orvfw::FileDialogSeam::Script(IDOK, {second}, r.secondType);
        EXPECT_EQ(1, List().BrowseImageFile(1));
        EXPECT_EQ(r.ownAfterFirst, doc_->m_copyCtrl.m_bOwnFormat);
        // The path is kept as the dialog returned it. In the first row type 2 is chosen with
        // "T:\first.iso", and the extension still stays.
        EXPECT_EQ(first, doc_->GetImagePath());
        EXPECT_EQ(std::wstring(first), PathShown());
        // The Browse button starts from the path shown.
        uidriver::Click(List().m_hWnd, IDC_TARGET_IMAGE_BROWSE);
        uidriver::Pump(0);
        EXPECT_EQ(r.ownAfterSecond, doc_->m_copyCtrl.m_bOwnFormat);
        EXPECT_EQ(second, doc_->GetImagePath());
        // With a name the target view calls the job ready.
        EXPECT_EQ(1, doc_->m_copyCtrl.m_bReadyToStart);
        const std::vector<orvfw::FileDialogRecord> shown = orvfw::FileDialogSeam::Records();
        ASSERT_EQ(2u, shown.size());
        // The first dialog proposes DISCIMAGE with the default extension, the second the path
        // stored by the first.
        const CString proposed[] = {CString(L"DISCIMAGE.") + r.ext, first};
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(shown[i].bOpen);
            EXPECT_EQ(r.filter, shown[i].filter);
            EXPECT_EQ(r.ext, shown[i].defExt);
            EXPECT_EQ(proposed[i], shown[i].fileName);
            // Only these two flags are compared; the dialog may carry others.
            EXPECT_EQ((DWORD)(OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST), shown[i].flags & (OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST));
            EXPECT_EQ(259u, shown[i].nMaxFile);
        }
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

TEST_F(TargetDrivesTest, CancelOrNoDiscKeepsTheOldPath)
{
    SourceDisc(CdDisc::Rom().Data(TrackMode::Mode1, 1000).Closed());
    // Type 1 with a Mode 1 disc is ISO, so the test starts with a known path and a cleared
    // own-format flag. Every row below must leave both unchanged.
    orvfw::FileDialogSeam::Script(IDOK, {L"T:\\old.iso"}, 1);
    ASSERT_EQ(1, List().BrowseImageFile(0));
    ASSERT_EQ(CString(L"T:\\old.iso"), doc_->GetImagePath());
    struct Row {
        const char* name;
        bool disc;
        int answer;
        // 1 is returned for Cancel as well; only a confirmed choice that cannot be used gives 0.
        int result;
        std::vector<UINT> boxes;
    } rows[] = {
        {"Cancel: done, nothing stored", true, IDCANCEL, 1, {}},
        {"no disc in the source drive: refused", false, IDOK, 0, {IDS_MSG_15277}},
        {"no disc, Cancel: done", false, IDCANCEL, 1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The document is not told of the removal, so the refusal must come from a look at the
        // drive at the time of the choice. The disc also stays away for the last row.
        if (!r.disc) Device('R').drive().RemoveDisc();
        orvfw::MessageBoxSeam::Clear();
        orvfw::FileDialogSeam::Clear();
        // The scripted answer differs from the old path in both name and type, so storing any part
        // of it would show in the path or in the flag.
        orvfw::FileDialogSeam::Script(r.answer, {L"T:\\new.kvi"}, 2);
        EXPECT_EQ(r.result, List().BrowseImageFile(0));
        EXPECT_EQ(CString(L"T:\\old.iso"), doc_->GetImagePath());
        EXPECT_EQ(L"T:\\old.iso", PathShown());
        EXPECT_EQ(0, doc_->m_copyCtrl.m_bOwnFormat);
        // The ids are collected and compared as a whole, which also catches a box too many. The
        // last row expects none: Cancel ends the call without the complaint about the missing
        // disc.
        std::vector<UINT> shown;
        for (const orvfw::MessageBoxRecord& b : orvfw::MessageBoxSeam::Records()) {
            shown.push_back(b.nIDPrompt);
            EXPECT_EQ((UINT)MB_ICONINFORMATION, b.type);
            EXPECT_NE(-1, b.text.Find(L"no disc has been inserted"));
        }
        EXPECT_EQ(r.boxes, shown);
    }
}

// Disc information and erasing are the main window's; the list then chooses the target's row again.
class TargetDrivesWindowTest : public MainWindowRig<CMainFrame> {};

TEST_F(TargetDrivesWindowTest, DiscInformationAndEraseGoThroughTheMainWindow)
{
    AddStandardDrives();
    Device('R').drive().Insert(CdDisc::Rom().Data(TrackMode::Mode1, 1000).Closed());
    CMainFrame& w = MakeMainWindow();
    w.ShowWindow(SW_SHOWNOACTIVATE);
    // The copy modes' notice is another test's.
    w.m_appOptions.bShowCopyrightDlg = 0;
    CTargetListView& list = *static_cast<CTargetListView*>(w.GetPane(PANE_TARGET_LIST));
    // The template's opening of the document sends the views their initial update; the rig's does not.
    list.SendMessage(WM_INITIALUPDATE);
    ASSERT_TRUE(w.SetMode(MODE_DISC_BACKUP));
    CListCtrl& ctrl = list.GetListCtrl();
    ASSERT_EQ(kU, doc_->GetTargetDrive());
    EXPECT_TRUE(uidriver::SaveWindowPng(list.m_hWnd, "target_drive_rows"));
    struct Row {
        UINT command;
        UINT dialog;
    } rows[] = {{ID_DISC_INFO, IDD_DISC_INFO}, {ID_ERASE_DISC, IDD_ERASE_DISC}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        // V: is selected before each command although U: is the target, so the return of the
        // selection to U: can be seen.
        DriveRows::Select(ctrl, DriveRows::Of(ctrl, 'V'));
        // The script has to be in place before the command is sent: the send does not return until
        // the dialog is closed, and closing it is the script's task.
        DialogScript script([](HWND dialog) { uidriver::Close(dialog); }, r.dialog);
        list.SendMessage(WM_COMMAND, r.command);
        EXPECT_TRUE(script.ran);
        // The selection must be back on the target's row, and the target itself must not have
        // moved to V:.
        EXPECT_EQ("R:C U:SF V:C", DriveRows::States(ctrl, "RUV"));
        EXPECT_EQ(kU, doc_->GetTargetDrive());
    }
    // The image path row of Disc to Image, with a name chosen.
    ASSERT_TRUE(w.SetMode(MODE_DISC_TO_IMAGE));
    // The source disc analysed, as choosing the source drive does.
    doc_->UpdateView(VIEWUPDATE_SOURCE_INFO);
    doc_->UpdateView(VIEWUPDATE_TARGET_INFO);
    orvfw::FileDialogSeam::Clear();
    // The answer is queued before the click, because the click opens the dialog that consumes it.
    orvfw::FileDialogSeam::Script(IDOK, {L"T:\\images\\DISCIMAGE.iso"}, 1);
    uidriver::Click(list.m_hWnd, IDC_TARGET_IMAGE_BROWSE);
    uidriver::Pump(0);
    EXPECT_EQ(CString(L"T:\\images\\DISCIMAGE.iso"), doc_->GetImagePath());
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(list.m_hWnd, IDC_TARGET_IMAGE_BROWSE)));
    EXPECT_TRUE(uidriver::SaveWindowPng(list.m_hWnd, "target_image_path_row"));
}

}  // namespace
