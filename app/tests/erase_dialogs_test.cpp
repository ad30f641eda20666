// The erase dialogs (203, 204) and the disc information dialog (217) against the real engine,
// the real document and virtual drives.
#include "compare_watch.h"
#include "erase_watch.h"
#include "frame_rig.h"
#include "recording_watch.h"

#include "frame/frame_defs.h"
#include "jobs/disc_info_dlg.h"
#include "jobs/erase_disc_dlg.h"
#include "jobs/erase_progress_dlg.h"
#include "shell/error_sources.h"
#include "vdrive/discs.h"

#include <commctrl.h>

#include <functional>
#include <memory>

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

namespace {

// SCSI operation codes. The stepper holds the drive at the first two, and the tests look for the
// third in the drive's command log to tell whether an erase was really sent.
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kBlank = 0xA1;

// Tests compare this with zero at their end, so a path that opens a drive and returns without
// closing it fails there.
size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

std::wstring Text(HWND dialog, int id) { return uidriver::GetText(::GetDlgItem(dialog, id)); }

std::wstring Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return static_cast<LPCWSTR>(s);
}

// The string ids of the message boxes in the order they were shown, so comparing the whole vector
// checks order and count together.
std::vector<UINT> BoxIds()
{
    std::vector<UINT> ids;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        ids.push_back(b.stringId);
    return ids;
}

// Lets the engine's erase worker take one step per poll of the dialog: it waits at a gate
// before its first command and then before each disc-information read, one second of the
// clock apart. After `steps` polls it runs free.
class EraseStepper {
public:
    // Both callbacks capture this object, so it has to live until the dialog run is over. It also
    // overwrites onInit and beforePoll; a test that wants its own work in a poll must wrap
    // beforePoll after this constructor, not set it before.
    EraseStepper(EraseWatch& watch, vdrive::VirtualDrive& drive, size_t steps) : drive_(drive), steps_(steps)
    {
        // The gate is set while the progress dialog initialises, so the worker stops at its first
        // Inquiry and cannot get ahead of poll 0.
        watch.onInit = [this](HWND) { gate_ = drive_.Hold(kInquiry); };
        watch.beforePoll = [this](HWND, size_t index) { Step(index); };
    }
    // Covers a run that ends before poll number steps_: without the release the worker could stay
    // held at the gate.
    ~EraseStepper()
    {
        if (gate_)
            gate_->Release();
    }

private:
    // With steps_ = 3, polls 0, 1 and 2 each let the worker run on to its next disc-information
    // read, and poll 3 opens the last gate. Later polls return at once because gate_ is empty by
    // then. A failed ASSERT leaves only this function, not the test that runs the dialog.
    void Step(size_t index)
    {
        if (!gate_ || index > steps_)
            return;
        ASSERT_TRUE(gate_->WaitHeld(1));
        if (index == steps_) {
            gate_->Release();
            gate_.reset();
            return;
        }
        // The next gate must be in place before the current one opens. The other way round the
        // worker could pass its next read before anyone holds it, and the wait below would fail.
        auto next = drive_.Hold(kReadDiscInformation);
        gate_->Release();
        gate_ = next;
        // Waiting here until the worker is held again means the poll that follows sees a settled
        // state, which makes the tick and elapsed text predictable.
        ASSERT_TRUE(gate_->WaitHeld(1));
    }
    vdrive::VirtualDrive& drive_;
    size_t steps_;
    std::shared_ptr<vdrive::CommandGate> gate_;
};

// Checks of every run: the bar never looks full before the engine said done, and is full at the end.
void ExpectBarHonest(const EraseRun& run)
{
    // The comparison is strict: a position equal to the range already counts as a full bar and
    // fails, with the poll number in the message.
    for (size_t i = 0; i < run.polls.size(); ++i)
        EXPECT_LT(run.polls[i].pos, run.polls[i].range) << "poll " << i;
    EXPECT_TRUE(run.done);
    // Rules out a bar that was never given a range, where 0 of 0 would pass the comparison below.
    EXPECT_GT(run.last.range, 0);
    EXPECT_EQ(run.last.range, run.last.pos);
}

// Shared base of the tests here. The drive and its disc are set up before the document is made, so
// the document's drive records start out with that disc.
class EraseDialogsTest : public FrameTest {
protected:
    // One target drive on V: with the disc; the document made on it.
    std::shared_ptr<vdrive::VirtualDrive> OneWriter(const DriveConfig& config, std::function<vdrive::Disc()> disc)
    {
        auto drive = AddDrive('V', config);
        // An empty function means a drive without a disc.
        if (disc)
            drive->Insert(disc());
        MakeFreshDoc();
        return drive;
    }
    // The document; the reports of the letters without MMC it met are forgotten.
    void MakeFreshDoc()
    {
        MakeDoc();
        uidriver::EnableSeams();
    }
    DWORD DiscState(char letter)
    {
        // The record holds what was last read from the drive, so it is refreshed first; otherwise
        // the state from before the erase could come back.
        doc_->RefreshDriveMedia(DriveNumber(letter));
        tagDRIVEPARAM r = {};
        EXPECT_TRUE(doc_->GetDriveRecord(DriveNumber(letter), &r));
        EXPECT_EQ(static_cast<DWORD>(ORV_OK), r.dwMediaResult);
        return r.mediaInfo.DiscState;
    }
};

}  // namespace

// ---------------------------------------------------------------- the bar

TEST(EraseBarPosition, FollowsThePositionThenStaysShortOfFull)
{
    // Up to 95 % of the total the position is shown as it is; above that, 95 % of the position is
    // shown. Of 65535 the limit is 62258.25, so 62258 stays, while 62259 becomes 59146 and the
    // full 65535 becomes 62258. Results are cut, not rounded: 2295104 gives 2180348.8 and shows
    // 2180348. In the last row 65535 is first limited to the total of 513, which then gives 487.
    struct Row {
        unsigned long position, total;
        int expected;
    } rows[] = {
        {0, 65535, 0},         {62258, 65535, 62258}, {62259, 65535, 59146},
        {65535, 65535, 62258}, {513, 513, 487},       {2295104, 2295104, 2180348},
        // A position past the total (a worker's last step) is not a full bar.
        {65535, 513, 487},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, EraseBarPosition(r.position, r.total)) << r.position << "/" << r.total;
}

// ---------------------------------------------------------------- erasing through the document

struct EraseRunCase {
    const char* name;
    // Drive and disc are given as functions, so they are built inside the running test and not
    // when the cases are registered.
    DriveConfig (*drive)();
    std::function<vdrive::Disc()> disc;
    int mode;  // 1 quick, 2 full
};

class EraseRunTest : public EraseDialogsTest, public ::testing::WithParamInterface<EraseRunCase> {};

TEST_P(EraseRunTest, BlankAfterwardsWithAnHonestBarAndClock)
{
    const EraseRunCase& c = GetParam();
    auto drive = OneWriter(c.drive(), c.disc);
    MakeFrame();
    EraseWatch watch;
    EraseStepper stepper(watch, *drive, 3);
    auto saved = std::make_shared<bool>(false);
    // Keeps the stepper's callback before it is replaced. The new one calls it first, so stepping
    // goes on and the picture at poll 3 is taken after the worker was let go.
    std::function<void(HWND, size_t)> step = watch.beforePoll;
    watch.beforePoll = [&, step](HWND dialog, size_t index) {
        step(dialog, index);
        if (index == 3 && !*saved && std::string(c.name) == "QuickCdRw")
            *saved = uidriver::SaveDialogPng(dialog, IDD_ERASE_PROGRESS, "erasing");
    };

    EXPECT_TRUE(doc_->EraseDisc(c.mode, DriveNumber('V')));

    ASSERT_EQ(1u, watch.runs.size());
    const EraseRun& run = watch.runs[0];
    // The flag is 1 for a quick erase and 0 for a full one, unlike the mode, which is 1 or 2.
    EXPECT_EQ(c.mode == 1 ? 1 : 0, run.flag);
    ExpectBarHonest(run);
    // The loop below reads polls 1 to 3, so fewer than four would index past the end.
    ASSERT_GE(run.polls.size(), 4u);
    // One worker step a poll: one more second each time, shown as it passes.
    for (size_t i = 2; i < 4; ++i) {
        // Starts with the pair 1 and 2 and ends with 2 and 3, the polls at which the stepper has
        // already moved the worker from one read to the next.
        EXPECT_EQ(run.polls[i - 1].tick + 1000, run.polls[i].tick);
        EXPECT_FALSE(run.polls[i].elapsed.empty());
        EXPECT_NE(run.polls[i - 1].elapsed, run.polls[i].elapsed);
    }
    // Equal length is what lets the string comparison below stand for a comparison of times; with
    // different lengths a longer time could sort first.
    EXPECT_EQ(run.polls[2].elapsed.size(), run.polls[3].elapsed.size());
    EXPECT_LT(run.polls[2].elapsed, run.polls[3].elapsed);

    const std::vector<vdrive::LogEntry> blanks = drive->LogOf(kBlank);
    ASSERT_EQ(1u, blanks.size());
    // The low three bits of the second command byte hold the blanking type: 1 blanks minimally, 0
    // blanks the whole disc.
    EXPECT_EQ(c.mode == 1 ? 1 : 0, blanks[0].cdb[1] & 7);
    EXPECT_EQ(static_cast<DWORD>(ORV_DISC_BLANK), DiscState('V'));
    EXPECT_FALSE(drive->Prevented());
    // An erase started through the document leaves the tray shut. The eject belongs to the erase
    // started from the disc information dialog, which is tested further down.
    EXPECT_FALSE(drive->TrayOpen());
    EXPECT_EQ(0u, OpenHandles());
    EXPECT_EQ(std::vector<std::wstring>(), Reports());
}

// Both modes run on a CD-RW and on a sequential DVD-RW, each closed and holding data, so a blank
// state afterwards can only come from the erase.
INSTANTIATE_TEST_SUITE_P(Rewritable, EraseRunTest,
    ::testing::Values(
        EraseRunCase{"QuickCdRw", DriveConfig::CdRw,
                     [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed(); }, 1},
        EraseRunCase{"FullCdRw", DriveConfig::CdRw,
                     [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce).Closed(); }, 2},
        EraseRunCase{"QuickDvdRw", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRwSequential().Track(4000).Closed(); }, 1},
        EraseRunCase{"FullDvdRw", DriveConfig::DvdWriter, [] { return DvdDisc::MinusRwSequential().Track(4000).Closed(); }, 2}),
    [](const ::testing::TestParamInfo<EraseRunCase>& info) { return std::string(info.param.name); });

TEST_F(EraseDialogsTest, QuickEraseOfADvdPlusRwZeroesItsStart)
{
    auto drive = OneWriter(DriveConfig::DvdWriter(), [] { return DvdDisc::PlusRw().Track(4000).Closed(); });
    std::vector<uint8_t> block(2048);
    size_t nonZeroBefore = 0;
    {
        // The lock covers the test's direct access to the disc and ends with this block, before
        // EraseDisc starts work on the same drive.
        std::lock_guard<std::mutex> g(drive->lock());
        // Old data on the first blocks and beyond them.
        std::vector<uint8_t> old(2048, 0xA5);
        // The pattern covers 600 blocks, 87 more than the 513 that are checked, so the checked
        // range lies wholly inside old data.
        for (uint32_t lba = 0; lba < 600; ++lba)
            drive->disc().blocks.Put(lba, old.data(), old.size());
        for (uint32_t lba = 0; lba < 513; ++lba) {
            drive->disc().ReadUser(lba, block.data(), block.size());
            for (uint8_t b : block)
                nonZeroBefore += b != 0;
        }
    }
    // Without this the check after the erase would prove nothing: blocks that were zero from the
    // start would pass it too.
    ASSERT_GT(nonZeroBefore, 0u);
    EraseWatch watch;
    EXPECT_TRUE(doc_->EraseDisc(1, DriveNumber('V')));
    ASSERT_EQ(1u, watch.runs.size());
    ExpectBarHonest(watch.runs[0]);
    std::lock_guard<std::mutex> g(drive->lock());
    // Blocks 0 to 512, which is 513 blocks or 1050624 bytes, have to read back as zeros.
    for (uint32_t lba = 0; lba < 513; ++lba) {
        drive->disc().ReadUser(lba, block.data(), block.size());
        ASSERT_EQ(std::vector<uint8_t>(2048), block) << "block " << lba;
    }
}

TEST_F(EraseDialogsTest, FailureDuringTheBlankIsReportedOnceByTheDialog)
{
    auto drive = OneWriter(DriveConfig::CdRw(), [] {
        return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed();
    });
    // Every disc-information read (51) now fails with a medium error. This is set after the
    // document was made, so only the erase meets the failure and the document's first look at the
    // disc does not.
    ASSERT_TRUE(drive->InjectScript("51 sense=3/0c/00 times=forever"));
    EraseWatch watch;
    EXPECT_FALSE(doc_->EraseDisc(2, DriveNumber('V')));
    ASSERT_EQ(1u, watch.runs.size());
    EXPECT_TRUE(watch.runs[0].reported);
    EXPECT_FALSE(watch.runs[0].done);
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    // One box and one report in total: when the dialog has reported the failure, the caller must
    // not report it a second time.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(Str(IDS_MSG_15250)));
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ERASE_PROGRESS_DLG, 298, ORV_ERR_COMMAND_FAILED)}, Reports());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(EraseDialogsTest, ClosedCdRIsRefusedAndReportedByTheControllerAlone)
{
    auto drive = OneWriter(DriveConfig::CdRw(), [] {
        return CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed();
    });
    EraseWatch watch;
    EXPECT_FALSE(doc_->EraseDisc(1, DriveNumber('V')));
    ASSERT_EQ(1u, watch.runs.size());
    // The run starts, but the engine refuses the disc before the first poll. The dialog then stays
    // silent and leaves the report to the controller, the opposite division of work from a failure
    // during the blank.
    EXPECT_FALSE(watch.runs[0].reported);
    EXPECT_TRUE(watch.runs[0].polls.empty());
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_CTRL, 498, ORV_ERR_NOT_ERASABLE)}, Reports());
    EXPECT_TRUE(drive->LogOf(kBlank).empty());
    EXPECT_EQ(0u, OpenHandles());
}

// The dialog alone, on a handle of its own.
class SeamedEraseDlg : public CEraseProgressDlg {
public:
    // When set, the start timer fails the way SetTimer does, by returning 0. Other timers still go
    // to the real implementation.
    bool refuseStart = false;

protected:
    UINT_PTR StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse) override
    {
        if (refuseStart && nIDEvent == IDT_ERASE_START)
            return 0;
        return CEraseProgressDlg::StartDialogTimer(nIDEvent, nElapse);
    }
};

TEST_F(EraseDialogsTest, NoProgressObjectOrNoTimerErasesNothing)
{
    auto drive = OneWriter(DriveConfig::CdRw(), [] {
        return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed();
    });
    // The test owns this handle and closes it itself. RunErase works on it but must leave it open,
    // also when it fails.
    HDRIVE h = DRV_OpenDrive(DriveNumber('V'));
    ASSERT_TRUE(h != nullptr && h != INVALID_HANDLE_VALUE);
    EraseWatch watch;
    // Both forms of a bad handle, null and INVALID_HANDLE_VALUE, must be turned down.
    for (HPROGRESS missing : {static_cast<HPROGRESS>(nullptr), reinterpret_cast<HPROGRESS>(INVALID_HANDLE_VALUE)}) {
        CEraseProgressDlg dlg;
        EXPECT_EQ(static_cast<int>(ORV_ERR_INVALID_HANDLE), dlg.RunErase(missing, h, 1));
        EXPECT_FALSE(dlg.m_bErrorReported);
    }
    // The refusal comes before a dialog is shown, so the watch has seen no run. It leaves no
    // report either: the list checked below holds only the timer failure.
    EXPECT_TRUE(watch.runs.empty());

    HPROGRESS progress = PRG_CreateProgress();
    {
        // The inner block ends the dialog's life before the progress object it was given is
        // destroyed.
        SeamedEraseDlg dlg;
        dlg.refuseStart = true;
        EXPECT_EQ(-1, dlg.RunErase(progress, h, 1));
    }
    PRG_DestroyProgress(progress);
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ERASE_PROGRESS_DLG, 120, 0xF0)}, Reports());
    EXPECT_TRUE(drive->LogOf(kBlank).empty());
    DRV_CloseDrive(h);
    EXPECT_EQ(0u, OpenHandles());
}

// ---------------------------------------------------------------- the erase settings dialog

enum class Radio { Quick, Full, Neither };
enum class Medium { ClosedCdRw, BlankCdRw, ClosedCdR, NoDisc, CdRwTheDriveCannotWrite };

// One way through the settings dialog: the disc, the chosen radio button, the scripted answers and
// the outcome expected.
struct EraseChoiceCase {
    const char* name;
    Medium medium;
    Radio radio;
    // Only answers that differ from consent are listed. QuickYes has none, yet ends with mode 1,
    // so a question without a scripted answer counts as confirmed.
    std::vector<std::pair<UINT, int>> answers;
    std::vector<UINT> boxes;  // in order
    // True when OK leaves the dialog open, as after a No or an unsuitable disc.
    bool staysOpen;
    // 0 when nothing was confirmed, 1 for quick, 2 for full.
    int mode;                 // after the dialog
};

class EraseChoiceTest : public EraseDialogsTest, public ::testing::WithParamInterface<EraseChoiceCase> {};

TEST_P(EraseChoiceTest, QuestionsInOrderAndOkOnlyWithAConfirmedMode)
{
    const EraseChoiceCase& c = GetParam();
    // A reader that must not show up in the combo box; the row count below depends on it being
    // there.
    AddDrive('R', DriveConfig::CdRom());
    auto drive = AddDrive('V', DriveConfig::CdRw());
    switch (c.medium) {
    case Medium::ClosedCdRw:
    // Uses the same disc as the case above. What makes it unwritable is the change to the drive
    // record further down.
    case Medium::CdRwTheDriveCannotWrite:
        drive->Insert(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
        break;
    case Medium::BlankCdRw: drive->Insert(CdDisc::Rw().Open()); break;
    case Medium::ClosedCdR:
        drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
        break;
    case Medium::NoDisc: break;
    }
    MakeFreshDoc();
    CList<tagDRIVEPARAM>* list = doc_->GetDriveList();
    // GetNext hands out a reference, so the change reaches the document's own record. The drive
    // still writes CD-R and therefore stays in the list, but no longer counts as able to write the
    // CD-RW inside it. This must come after the document is made and before the dialog reads the
    // list.
    for (POSITION p = list->GetHeadPosition(); p;) {
        tagDRIVEPARAM& r = list->GetNext(p);
        if (c.medium == Medium::CdRwTheDriveCannotWrite && r.nDriveNumber == DriveNumber('V'))
            r.deviceSpecs.WritableMedia = ORV_MEDIA_CD_R;
    }
    for (const auto& a : c.answers)
        uidriver::ScriptMessageBox(a.first, a.second);

    CEraseDiscDlg dlg;
    dlg.m_pDriveList = list;
    bool stayed = false;
    uidriver::ComboContents rows;
    DialogScript script(
        [&](HWND dialog) {
            // Read before OK is pressed, while the combo box still exists.
            rows = uidriver::ReadCombo(::GetDlgItem(dialog, IDC_ERASE_DRIVE));
            if (std::string(c.name) == "QuickYes")
                uidriver::SaveDialogPng(dialog, IDD_ERASE_DISC, "choice");
            ::CheckDlgButton(dialog, IDC_ERASE_QUICK, c.radio == Radio::Quick ? BST_CHECKED : BST_UNCHECKED);
            ::CheckDlgButton(dialog, IDC_ERASE_FULL, c.radio == Radio::Full ? BST_CHECKED : BST_UNCHECKED);
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
            // OK was sent, not posted, so the questions are already answered here. ContinueModal
            // turns false once the dialog has been told to end; if it is still true, a cancel is
            // posted so that DoModal returns.
            stayed = dlg.ContinueModal() != FALSE;
            if (stayed)
                ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        IDD_ERASE_DISC);
    const INT_PTR result = dlg.DoModal();

    ASSERT_TRUE(script.ran);
    // Only the writer is offered, and it is selected.
    ASSERT_EQ(1u, rows.items.size());
    EXPECT_EQ(0u, rows.items[0].rfind(L"(V:) ", 0));
    EXPECT_EQ(0, rows.selection);
    EXPECT_EQ(c.boxes, BoxIds());
    EXPECT_EQ(c.staysOpen, stayed);
    // The conditional covers the whole "or": staying open ends in the posted cancel, and closing
    // with no mode chosen counts as a cancel too.
    EXPECT_EQ(c.staysOpen || c.mode == 0 ? IDCANCEL : IDOK, result);
    EXPECT_EQ(c.mode, dlg.m_nEraseMode);
    if (result == IDOK) {
        EXPECT_EQ(DriveNumber('V'), dlg.m_nDrive);
    }
    // The settings dialog only records a choice; nothing may have been erased by now.
    EXPECT_TRUE(drive->LogOf(kBlank).empty());
}

// A blank disc adds a question (15067) for the quick mode only, and it comes before the usual one
// (15026). BlankQuickThenNo agrees to the first and declines the second, so both boxes appear, the
// dialog stays open and the mode is 0. The full mode asks 15066 alone, blank disc or not.
INSTANTIATE_TEST_SUITE_P(Cases, EraseChoiceTest,
    ::testing::Values(
        EraseChoiceCase{"QuickYes", Medium::ClosedCdRw, Radio::Quick, {}, {IDS_MSG_15026}, false, 1},
        EraseChoiceCase{"QuickNo", Medium::ClosedCdRw, Radio::Quick, {{IDS_MSG_15026, IDNO}}, {IDS_MSG_15026}, true, 0},
        EraseChoiceCase{"FullYes", Medium::ClosedCdRw, Radio::Full, {}, {IDS_MSG_15066}, false, 2},
        EraseChoiceCase{"FullNo", Medium::ClosedCdRw, Radio::Full, {{IDS_MSG_15066, IDNO}}, {IDS_MSG_15066}, true, 0},
        EraseChoiceCase{"BlankQuickAsksTwice", Medium::BlankCdRw, Radio::Quick, {}, {IDS_MSG_15067, IDS_MSG_15026}, false, 1},
        EraseChoiceCase{"BlankQuickNo", Medium::BlankCdRw, Radio::Quick, {{IDS_MSG_15067, IDNO}}, {IDS_MSG_15067}, true, 0},
        EraseChoiceCase{"BlankQuickThenNo", Medium::BlankCdRw, Radio::Quick, {{IDS_MSG_15026, IDNO}},
                        {IDS_MSG_15067, IDS_MSG_15026}, true, 0},
        EraseChoiceCase{"BlankFullAsksOnce", Medium::BlankCdRw, Radio::Full, {}, {IDS_MSG_15066}, false, 2},
        EraseChoiceCase{"ClosedCdR", Medium::ClosedCdR, Radio::Quick, {}, {IDS_MSG_15065}, true, 0},
        EraseChoiceCase{"NoDisc", Medium::NoDisc, Radio::Full, {}, {IDS_MSG_15065}, true, 0},
        EraseChoiceCase{"NotWritableHere", Medium::CdRwTheDriveCannotWrite, Radio::Quick, {}, {IDS_MSG_15173}, true, 0},
        EraseChoiceCase{"NoModeChosen", Medium::ClosedCdRw, Radio::Neither, {}, {}, false, 0}),
    [](const ::testing::TestParamInfo<EraseChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(EraseDialogsTest, EraseChoiceWithoutWritersOrDocument)
{
    AddDrive('R', DriveConfig::CdRom());
    auto writer = AddDrive('V', DriveConfig::CdRw());
    writer->Insert(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
    MakeFreshDoc();

    // Only a reader: an empty combo; Start names the missing drives again.
    CList<tagDRIVEPARAM> readers;
    // Copies of the records, needed because the second half of the test destroys the document and
    // its list with it.
    CList<tagDRIVEPARAM> all;
    for (POSITION p = doc_->GetDriveList()->GetHeadPosition(); p;) {
        const tagDRIVEPARAM& r = doc_->GetDriveList()->GetNext(p);
        all.AddTail(r);
        if (!r.deviceSpecs.WritableMedia)
            readers.AddTail(r);
    }
    ASSERT_GE(readers.GetCount(), 1);
    {
        CEraseDiscDlg dlg;
        dlg.m_pDriveList = &readers;
        // A start value no list here would give, so that a script that never ran cannot pass for
        // an empty combo box.
        size_t rows = 99;
        bool stayed = false;
        DialogScript script(
            [&](HWND dialog) {
                rows = uidriver::ReadCombo(::GetDlgItem(dialog, IDC_ERASE_DRIVE)).items.size();
                ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                stayed = dlg.ContinueModal() != FALSE;
                ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            },
            IDD_ERASE_DISC);
        EXPECT_EQ(IDCANCEL, dlg.DoModal());
        EXPECT_EQ(0u, rows);
        EXPECT_TRUE(stayed);
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15028}, BoxIds());
    }

    // Without a document nothing is chosen, whatever the user confirmed.
    uidriver::EnableSeams();
    DestroyDoc();
    {
        CEraseDiscDlg dlg;
        dlg.m_pDriveList = &all;
        DialogScript script([&](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDOK, 0); }, IDD_ERASE_DISC);
        EXPECT_EQ(IDCANCEL, dlg.DoModal());
        EXPECT_EQ(0, dlg.m_nEraseMode);
        EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ERASE_DISC_DLG, 172, 0xF0)}, Reports());
    }
    EXPECT_TRUE(writer->LogOf(kBlank).empty());
}

// ---------------------------------------------------------------- the disc information dialog

TEST(DiscInfoTexts, RecordableDiscsByWritableBits)
{
    // Both DVD-RW kinds share one name, so either bit or both give a single "DVD-RW", and DVD-RAM
    // gives no text at all. The line break is not uniform: CD-R with CD-RW ends in one, CD-R alone
    // does not, and a DVD line gets one when HD DVD follows.
    struct Row {
        const char* name;
        DWORD bits;
        const wchar_t* expected;
    } rows[] = {
        {"AllButHd",
         ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW | ORV_MEDIA_DVD_R | ORV_MEDIA_DVD_RAM | ORV_MEDIA_DVD_RW_RO |
             ORV_MEDIA_DVD_RW_SEQ | ORV_MEDIA_DVD_PLUS_RW | ORV_MEDIA_DVD_PLUS_R | ORV_MEDIA_DVD_PLUS_R_DL,
         L" CD-R, CD-RW\n DVD-R, DVD-RW, DVD+RW, DVD+R, DVD+R DL\n"},
        {"CdWriter", ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW, L" CD-R, CD-RW\n"},
        {"CdROnly", ORV_MEDIA_CD_R, L" CD-R"},
        {"OneDvdRwKind", ORV_MEDIA_DVD_RW_SEQ, L" DVD-RW"},
        {"RamOnly", ORV_MEDIA_DVD_RAM, L""},
        {"HdWriter", ORV_MEDIA_DVD_R | ORV_MEDIA_HD_DVD_R | ORV_MEDIA_HD_DVD_R_DL, L" DVD-R\n HD DVD-R, HD DVD-R DL"},
        {"None", 0, L""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::wstring(r.expected), static_cast<LPCWSTR>(RecordableDiscsText(r.bits))) << r.name;
}

TEST(DiscInfoTexts, TrackLengthsAndSizes)
{
    // The time is minutes:seconds.frames at 75 sectors a second, with no lead-in offset added.
    // 22575 / 75 is 301 seconds, or 05:01.00. 2300000 sectors are 30666 seconds and 50 frames, or
    // 511:06.50, a minute count that does not fit in one byte.
    struct Row {
        DWORD sectors;
        const wchar_t* expected;
    } rows[] = {
        {22575, L"22575 / 05:01.00"},
        {74, L"74 / 00:00.74"},
        {0, L"0 / 00:00.00"},
        // A DVD track runs past 255 minutes.
        {2300000, L"2300000 / 511:06.50"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::wstring(r.expected), static_cast<LPCWSTR>(TrackLengthText(r.sectors)));
    const std::wstring size = static_cast<LPCWSTR>(DiscSizeText(2295104));
    const std::wstring tail = L" (4700372992 Byte)\n";
    // Some text has to stand before the byte count. This also keeps the unsigned subtraction below
    // from wrapping. The byte count itself is 2295104 * 2048 = 4700372992.
    ASSERT_GT(size.size(), tail.size());
    EXPECT_EQ(size.size() - tail.size(), size.find(tail));
}

// A copy of everything the dialog shows at one moment, so that the tests can compare several
// moments after the dialog has closed.
struct InfoLook {
    uidriver::ComboContents drives;
    std::wstring current, recordable, used, free, capacity;
    std::vector<std::vector<std::wstring>> tracks;
};

InfoLook LookAtInfo(HWND dialog)
{
    InfoLook l;
    l.drives = uidriver::ReadCombo(::GetDlgItem(dialog, IDC_INFO_DRIVE));
    l.current = Text(dialog, IDC_INFO_CURRENT_DISC);
    l.recordable = Text(dialog, IDC_INFO_RECORDABLE);
    l.used = Text(dialog, IDC_INFO_USED);
    l.free = Text(dialog, IDC_INFO_FREE);
    l.capacity = Text(dialog, IDC_INFO_CAPACITY);
    l.tracks = uidriver::ReadListView(::GetDlgItem(dialog, IDC_INFO_TRACKS));
    return l;
}

class DiscInfoTest : public EraseDialogsTest {
protected:
    // A reader on R: and a CD writer on V:; a test adds the DVD writer on U: (a letter without
    // MMC until then).
    void SetUp() override
    {
        EraseDialogsTest::SetUp();
        reader_ = AddDrive('R', DriveConfig::CdRom());
        cd_ = AddDrive('V', DriveConfig::CdRw());
    }
    void AddDvdWriter() { dvd_ = AddDrive('U', DriveConfig::DvdWriter()); }
    // Shows the dialog and runs script inside it; the dialog is closed afterwards.
    void Show(const std::function<void(HWND)>& script)
    {
        // A document made earlier by the test is kept. Otherwise it is made here, which lets a
        // test add drives and insert discs first and have the document find them.
        if (!doc_)
            MakeFreshDoc();
        dlg_.m_pDriveList = doc_->GetDriveList();
        DialogScript run(
            [&](HWND dialog) {
                script(dialog);
                ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            },
            IDD_DISC_INFO);
        EXPECT_EQ(IDOK, dlg_.DoModal());
        EXPECT_TRUE(run.ran);
    }
    void Select(HWND dialog, int index)
    {
        // CB_SETCURSEL does not notify the parent, so the selection change is sent by hand as a
        // user's click would cause it.
        HWND combo = ::GetDlgItem(dialog, IDC_INFO_DRIVE);
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INFO_DRIVE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    }
    std::shared_ptr<vdrive::VirtualDrive> reader_, dvd_, cd_;
    // A member, so that tests can still read the drive it last showed after the dialog has closed.
    CDiscInfoDlg dlg_;
};

TEST_F(DiscInfoTest, WritersOnlyAndWhatTheirDiscsHold)
{
    AddDvdWriter();
    dvd_->Insert(DvdDisc::MinusRwSequential().Open());
    cd_->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 22575).Open());
    InfoLook blank, appendable;
    tagDRIVEPARAM dvdRecord = {};
    Show([&](HWND dialog) {
        blank = LookAtInfo(dialog);
        uidriver::SaveDialogPng(dialog, IDD_DISC_INFO, "blank");
        Select(dialog, 1);
        appendable = LookAtInfo(dialog);
        uidriver::SaveDialogPng(dialog, IDD_DISC_INFO, "appendable");
        // Runs while the longer texts of the appendable disc are showing; each text that does not
        // fit its control becomes a failure of its own.
        for (const std::wstring& clipped : ClippedTexts(dialog))
            ADD_FAILURE() << "clipped: " << std::string(clipped.begin(), clipped.end());
    });
    ASSERT_TRUE(doc_->GetDriveRecord(DriveNumber('U'), &dvdRecord));

    ASSERT_EQ(2u, blank.drives.items.size());
    EXPECT_EQ(0u, blank.drives.items[0].rfind(L"(U:) ", 0));
    EXPECT_EQ(0u, blank.drives.items[1].rfind(L"(V:) ", 0));
    EXPECT_EQ(0, blank.drives.selection);
    // U: comes before V:, so the DVD writer is the first row and is shown without any selection.
    EXPECT_EQ(L"DVD-RW " + Str(IDS_MSG_15168), blank.current);
    EXPECT_EQ(static_cast<LPCWSTR>(DiscSizeText(dvdRecord.mediaInfo.Capacity)), blank.capacity);
    EXPECT_EQ(static_cast<LPCWSTR>(DiscSizeText(dvdRecord.mediaInfo.FreeBlocks)), blank.free);
    // The size comparisons above use the dialog's own formatter, so a record left at zero would
    // match as well; this excludes that.
    EXPECT_NE(0u, dvdRecord.mediaInfo.Capacity);
    EXPECT_TRUE(blank.tracks.empty());
    EXPECT_EQ(static_cast<LPCWSTR>(RecordableDiscsText(dvdRecord.deviceSpecs.WritableMedia)), blank.recordable);

    EXPECT_EQ(1, appendable.drives.selection);
    EXPECT_EQ(L"CD-R " + Str(IDS_MSG_15118), appendable.current);
    EXPECT_EQ(L" CD-R, CD-RW\n", appendable.recordable);
    ASSERT_FALSE(appendable.tracks.empty());
    ASSERT_EQ(4u, appendable.tracks[0].size());
    EXPECT_EQ(L"1", appendable.tracks[0][0]);
    EXPECT_EQ(L"MODE1", appendable.tracks[0][1]);
    EXPECT_EQ(L"0", appendable.tracks[0][2]);
    EXPECT_EQ(L"22575 / 05:01.00", appendable.tracks[0][3]);
    EXPECT_EQ(DriveNumber('V'), dlg_.m_nDrive);
    EXPECT_FALSE(dvd_->Prevented());
    EXPECT_EQ(0u, OpenHandles());
}

TEST_F(DiscInfoTest, NoDiscThenArrivalsOnlyForTheDriveShown)
{
    AddDvdWriter();
    InfoLook empty, otherArrived, ownArrived;
    Show([&](HWND dialog) {
        empty = LookAtInfo(dialog);
        cd_->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000, vdrive::WriteStyle::TrackAtOnce).Closed());
        // The record is refreshed before the message, and the message is sent, not posted, so the
        // look that follows already shows the dialog's reaction.
        doc_->RefreshDriveMedia(DriveNumber('V'));
        ::SendMessageW(dialog, UWM_DISC_CHANGED, DriveNumber('V'), 0);
        otherArrived = LookAtInfo(dialog);
        dvd_->Insert(DvdDisc::MinusR().Track(3000).Closed());
        doc_->RefreshDriveMedia(DriveNumber('U'));
        ::SendMessageW(dialog, UWM_DISC_CHANGED, DriveNumber('U'), 0);
        ownArrived = LookAtInfo(dialog);
        uidriver::SaveDialogPng(dialog, IDD_DISC_INFO, "closed");
    });
    EXPECT_EQ(Str(IDS_MSG_15090), empty.current);
    EXPECT_EQ(L"", empty.used);
    EXPECT_EQ(L"", empty.free);
    EXPECT_EQ(L"", empty.capacity);
    EXPECT_TRUE(empty.tracks.empty());
    // The recordable formats belong to the drive, so they are listed without a disc too.
    EXPECT_FALSE(empty.recordable.empty());

    // The disc arrived in V: while U: is on show, so nothing on the dialog may change.
    EXPECT_EQ(empty.current, otherArrived.current);
    EXPECT_TRUE(otherArrived.tracks.empty());

    EXPECT_EQ(L"DVD-R " + Str(IDS_MSG_15117), ownArrived.current);
    ASSERT_EQ(1u, ownArrived.tracks.size());
    // 3000 sectors at 75 a second are 40 seconds.
    EXPECT_EQ(L"3000 / 00:40.00", ownArrived.tracks[0][3]);
    EXPECT_FALSE(ownArrived.used.empty());
}

TEST_F(DiscInfoTest, AddedDriveRebuildsTheListAndShowsTheFirst)
{
    InfoLook before, after;
    Show([&](HWND dialog) {
        before = LookAtInfo(dialog);
        // The drive appears while the dialog is open. The document rebuilds its list first, and
        // only then is the dialog told to read it again.
        AddDvdWriter();
        doc_->BuildDriveList();
        ::SendMessageW(dialog, UWM_DRIVES_CHANGED, 0, 0);
        after = LookAtInfo(dialog);
    });
    ASSERT_EQ(1u, before.drives.items.size());
    EXPECT_EQ(0u, before.drives.items[0].rfind(L"(V:) ", 0));
    ASSERT_EQ(2u, after.drives.items.size());
    EXPECT_EQ(0u, after.drives.items[0].rfind(L"(U:) ", 0));
    EXPECT_EQ(0, after.drives.selection);
    // The dialog does not hold on to V:, which it was showing; after a rebuild it moves to the
    // first row, now U:, which has no disc.
    EXPECT_EQ(DriveNumber('U'), dlg_.m_nDrive);
    EXPECT_EQ(Str(IDS_MSG_15090), after.current);
}

TEST_F(DiscInfoTest, DiscEraseErasesEjectsAndRefreshes)
{
    AddDvdWriter();
    dvd_->Insert(DvdDisc::MinusRwSequential().Track(4000).Closed());
    // Made here and not left to Show, so that the document exists before the frame is created.
    MakeFreshDoc();
    MakeFrame();
    EraseWatch watch;
    bool busyDuring = false, jobDuring = false;
    // Sampled while the progress dialog initialises, the moment at which the frame must count as
    // busy with a job. Both flags must be down again once the dialogs are closed.
    watch.onInit = [&](HWND) {
        CMainFrameCtrl* ctrl = GetMainFrameCtrl();
        busyDuring = ctrl && ctrl->IsBusy();
        jobDuring = ctrl && ctrl->IsJobRunning();
    };
    uidriver::ComboContents eraseRows;
    InfoLook before, after;
    Show([&](HWND dialog) {
        before = LookAtInfo(dialog);
        // Has to be in place before the erase button is pressed: that message returns only after
        // the nested dialog and the erase are over.
        DialogScript choose(
            [&](HWND erase) {
                eraseRows = uidriver::ReadCombo(::GetDlgItem(erase, IDC_ERASE_DRIVE));
                ::PostMessageW(erase, WM_COMMAND, IDOK, 0);
            },
            IDD_ERASE_DISC);
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INFO_ERASE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_INFO_ERASE)));
        after = LookAtInfo(dialog);
    });
    // V: is a writer as well, but the erase dialog opened from here offers only the drive being
    // shown.
    ASSERT_EQ(1u, eraseRows.items.size());
    EXPECT_EQ(0u, eraseRows.items[0].rfind(L"(U:) ", 0));
    ASSERT_EQ(1u, watch.runs.size());
    EXPECT_TRUE(watch.runs[0].done);
    // The script pressed OK without touching the radio buttons, so this also shows that quick is
    // the mode chosen at the start.
    EXPECT_EQ(1, watch.runs[0].flag);
    EXPECT_TRUE(busyDuring);
    EXPECT_TRUE(jobDuring);
    EXPECT_FALSE(GetMainFrameCtrl()->IsBusy());
    EXPECT_FALSE(GetMainFrameCtrl()->IsJobRunning());
    EXPECT_EQ(L"DVD-RW " + Str(IDS_MSG_15117), before.current);
    EXPECT_EQ(1u, dvd_->LogOf(kBlank).size());
    EXPECT_TRUE(dvd_->TrayOpen());
    // The disc was ejected after the erase, so the refreshed dialog reports no disc and not a
    // blank one.
    EXPECT_EQ(Str(IDS_MSG_15090), after.current);
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15026}, BoxIds());
    EXPECT_EQ(0u, OpenHandles());
}
