// The write sequence on the real main window and the virtual drives: which question each drive
// and disc bring, and how every wait ends without a write. The user's answers come through the
// message-box seam; discs are swapped while a box is up.
#include "main_window_rig.h"

#include "audio_write_rig.h"

#include "dialog_script.h"
#include "panes/source_list_view.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "frame/frame_defs.h"
#include "jobs/data_write_set_dlg.h"
#include "jobs/write_ctrl_wnd.h"
#include "jobs/write_sequence.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

namespace {

const int kU = 'U' - 'A' + 1;

DriveConfig SequentialDlWriter()
{
    DriveConfig c = DriveConfig::DvdWriter();
    c.layerJump = false;
    return c;
}

// The engine reads byte 5 of the HD DVD features as the double-layer bit (a reserved byte that
// these drives use); the virtual drive keeps it at byte 6.
DriveConfig HdDvdDlWriter()
{
    DriveConfig c = DriveConfig::HdDvdWriter();
    c.hdDvdRead[1] = c.hdDvdWrite[1] = 1;
    return c;
}

}  // namespace

class WriteSequenceTest : public MainWindowRig<CMainFrame> {
protected:
    void TearDown() override
    {
        if (u_) u_->InjectScript("");
        MainWindowRig<CMainFrame>::TearDown();
    }
    // A writer on U: as the target holding disc, the main window in mode.
    void Start(const DriveConfig& config, vdrive::Disc disc, int mode = MODE_DATA_DISC)
    {
        u_ = AddDrive('U', config);
        u_->Insert(std::move(disc));
        MakeMainWindow();
        // Shown, as the user sees it; the start-up command is not this test's (its mode command
        // would ask 15005 from inside the first modal loop).
        ShowWithoutStartupCommand();
        doc_->SetTargetDrive(kU);
        // The media-player notice of audio mode stays away.
        win_->m_audioSettings.bUseWmp = 0;
        win_->m_audioSettings.m_bWmpNotRefused = 1;
        win_->m_audioSettings.m_bWmpSetRefused = 1;
        win_->SetMode(mode);
        win_->m_dataSettings.nVerifyMode = 0;
        orvfw::MessageBoxSeam::Clear();
    }
    // A compilation of one file of that many bytes, measured by the write column.
    void Compile(size_t bytes, const wchar_t* name = L"one.bin")
    {
        ASSERT_TRUE(doc_->m_dataCtrl.RecreateDataDisc(kU));
        // A folder of its own for each file: an appended session holds the earlier files too.
        const std::wstring folder = FreshFolder(std::wstring(L"wseq_") + name);
        ASSERT_TRUE(WriteBytes(folder + L"\\" + name, Content(bytes, 7)));
        CMapStringToString items;
        items.SetAt((folder + L"\\" + name).c_str(), name);
        ASSERT_EQ(1, doc_->AddFilesToDataDisc(&items));
        ASSERT_NE(0u, doc_->GetDataDiscSize());
        win_->UpdateTargetMediaInfo();
    }
    int Run(int mode)
    {
        CWriteSequence sequence;
        EXPECT_EQ(doc_, sequence.m_pDoc);
        EXPECT_EQ(win_, sequence.m_pMainWnd);
        const int result = sequence.Run(mode);
        accepted_ = sequence.m_dwAccepted;
        return result;
    }
    _MEDIAINFORMATION Media()
    {
        _MEDIAINFORMATION m = {};
        doc_->GetMediaInformation(kU, &m);
        return m;
    }
    // A table row's window, document and drive go before the next row makes its own.
    void EndRow()
    {
        CloseWindow();
        DestroyDoc();
        devio::RemoveDevice(L"\\\\.\\U:");
    }
    CWriteCtrlWnd& Column() { return *static_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL)); }

    // A 1.44 MB floppy image with a boot signature, written there and loaded as the boot image.
    static constexpr size_t kFloppyBytes = 1474560;
    void LoadBootFloppy(const std::wstring& path, int seed)
    {
        std::vector<uint8_t> floppy = Content(kFloppyBytes, seed);
        floppy[510] = 0x55;
        floppy[511] = 0xAA;
        ASSERT_TRUE(WriteBytes(path, floppy));
        ASSERT_TRUE(doc_->ReadBootImage(win_, 0, path.c_str(), IDS_MSG_15044));
        ASSERT_TRUE(doc_->IsBootImage(0));
    }

    // The disc in U: as an image for the outside readers (check_write_sequence.py), with a line
    // that tells them what to check: the kind, each session's first block and the work folders
    // whose files together make that session's root (';' between folders, '|' between sessions).
    void DumpDisc(const std::string& name, const std::string& kind, const std::string& sessionFolders)
    {
        const std::wstring dir = uidriver::WorkDir() + L"\\wseq_discs";
        ::CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring base = dir + L"\\" + std::wstring(name.begin(), name.end());
        std::string starts;
        {
            std::lock_guard<std::mutex> g(u_->lock());
            const vdrive::Disc& d = u_->disc();
            ASSERT_TRUE(vdrive::DumpImage(d, base + L".img"));
            starts = vdrive::SessionStarts(d);
        }
        // The sources as they are now: a later test compiles other files under the same names.
        const std::wstring kept = base + L"_src";
        std::string folders;
        for (char c : sessionFolders + "|") {
            if (c != ';' && c != '|') {
                folders += c;
                continue;
            }
            const std::size_t at = folders.find_last_of(";|");
            const std::string folder = folders.substr(at == std::string::npos ? 0 : at + 1);
            const std::wstring from = uidriver::WorkDir() + L"\\" + std::wstring(folder.begin(), folder.end());
            const std::wstring to = kept + L"\\" + std::wstring(folder.begin(), folder.end());
            ::CreateDirectoryW(kept.c_str(), nullptr);
            ::CreateDirectoryW(to.c_str(), nullptr);
            for (const std::wstring& f : FilesIn(from)) {
                ASSERT_TRUE(::CopyFileW((from + L"\\" + f).c_str(), (to + L"\\" + f).c_str(), FALSE));
            }
            folders.replace(at == std::string::npos ? 0 : at + 1, std::string::npos, "wseq_discs/" + name + "_src/" + folder);
            folders += c;
        }
        folders.pop_back();
        const std::string line = kind + "\t" + starts + "\t" + folders + "\n";
        ASSERT_TRUE(WriteBytes(base + L".txt", std::vector<uint8_t>(line.begin(), line.end())));
    }

    std::shared_ptr<vdrive::VirtualDrive> u_;
    DWORD accepted_ = 0;
};

// The first question by mode, drive and disc; No ends the job before the disc is touched.
TEST_F(WriteSequenceTest, TheFirstQuestionFollowsTheDriveAndTheDisc)
{
    struct Row {
        const char* name;
        std::function<DriveConfig()> drive;
        std::function<vdrive::Disc()> disc;
        int mode;
        int closeDisc;
        int hdDvdFs;
        UINT question;  // 230: the Layer Jump notice
    } rows[] = {
        {"audio CD", [] { return DriveConfig::CdRw(); }, [] { return CdDisc::R().Open(); }, MODE_AUDIO_CD, 0, 5, IDS_MSG_15031},
        {"data on DVD+R", [] { return DriveConfig::DvdWriter(); }, [] { return DvdDisc::PlusR().Open(); }, MODE_DATA_DISC, 0, 5,
         IDS_MSG_15032},
        {"close-disc on", [] { return DriveConfig::DvdWriter(); }, [] { return DvdDisc::PlusR().Open(); }, MODE_DATA_DISC, 1, 5,
         IDS_MSG_15284},
        {"DVD-R DL, sequential only", SequentialDlWriter, [] { return DvdDisc::MinusRDl(false).Open(); }, MODE_DATA_DISC, 0, 5,
         IDS_MSG_15280},
        {"DVD-R DL, layer jump", [] { return DriveConfig::DvdWriter(); }, [] { return DvdDisc::MinusRDl(true).Open(); },
         MODE_DATA_DISC, 0, 5, IDD_DATA_FORMAT4},
        {"HD DVD-R DL, file system 5", HdDvdDlWriter, [] { return DvdDisc::HdDvdRDl().Open(); },
         MODE_DATA_DISC, 0, 5, IDS_MSG_15305},
        {"HD DVD-R DL, UDF 2.50 already", HdDvdDlWriter, [] { return DvdDisc::HdDvdRDl().Open(); },
         MODE_DATA_DISC, 0, 4, IDS_MSG_15032},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(r.drive(), r.disc(), r.mode);
        win_->m_dataSettings.bCloseDisc = r.closeDisc;
        win_->m_dataSettings.nHdDvdFileSystem = r.hdDvdFs;
        orvfw::MessageBoxSeam::ScriptNext(IDNO);
        std::unique_ptr<DialogScript> notice;
        if (r.question == IDD_DATA_FORMAT4) {
            notice = std::make_unique<DialogScript>(
                [](HWND dialog) {
                    uidriver::SaveDialogPng(dialog, IDD_DATA_FORMAT4, "write_sequence");
                    if (CDialog* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog))) d->EndDialog(IDCANCEL);
                },
                IDD_DATA_FORMAT4);
        }
        EXPECT_EQ(0, Run(r.mode));
        if (notice) {
            EXPECT_TRUE(notice->ran);
            EXPECT_EQ(std::vector<UINT>{}, uidriver::MessageBoxIds());
        } else {
            EXPECT_EQ(std::vector<UINT>{r.question}, uidriver::MessageBoxIds());
            ASSERT_EQ(1u, uidriver::MessageBoxes().size());
            EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION), uidriver::MessageBoxes()[0].type & (MB_TYPEMASK | MB_ICONMASK));
        }
        EXPECT_FALSE(u_->TrayOpen());
        EXPECT_EQ(0u, accepted_);
        // The stored settings are the user's.
        EXPECT_EQ(r.hdDvdFs, win_->m_dataSettings.nHdDvdFileSystem);
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EndRow();
    }
}

TEST_F(WriteSequenceTest, NoTargetDriveAnswers15028)
{
    Start(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    doc_->SetTargetDrive(0);
    ASSERT_EQ(0, doc_->GetTargetDrive());
    EXPECT_EQ(0, Run(MODE_DATA_DISC));
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15028}, uidriver::MessageBoxIds());
}

// Data waits that end with 0 and no write: which boxes come, whether the tray ends open, and
// that the job leaves the write state and the tray lock as they were.
TEST_F(WriteSequenceTest, DataWaitsThatEndWithoutAWrite)
{
    struct Row {
        const char* name;
        std::function<DriveConfig()> drive;
        std::function<vdrive::Disc()> disc;
        size_t bytes;          // 0: an empty compilation
        const char* inject;    // a drive fault for the whole job
        std::vector<UINT> boxes;
        bool trayOpen;
    } rows[] = {
        {"an empty compilation ends quietly", [] { return DriveConfig::DvdWriter(); }, [] { return DvdDisc::PlusR().Open(); }, 0,
         "", {IDS_MSG_15032}, false},
        {"a closed disc that cannot be erased", [] { return DriveConfig::DvdWriter(); },
         [] { return DvdDisc::PlusR().Track(2000).Closed(); }, 4096, "", {IDS_MSG_15032, IDS_MSG_15151, IDS_MSG_15056}, true},
        {"a CD-R too small, then no disc", [] { return DriveConfig::CdRw(); }, [] { return CdDisc::R(1000).Open(); },
         3 << 20, "", {IDS_MSG_15032, IDS_MSG_15276, IDS_MSG_15056}, true},
        {"a CD-R too small in a drive that will not eject", [] { return DriveConfig::CdRw(); },
         [] { return CdDisc::R(1000).Open(); }, 3 << 20, "1b sense=5/53/02 times=forever", {IDS_MSG_15032}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(r.drive(), r.disc());
        if (r.bytes) Compile(r.bytes);
        if (*r.inject) {
            ASSERT_TRUE(u_->InjectScript(r.inject));
        }
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDCANCEL);
        EXPECT_EQ(0, Run(MODE_DATA_DISC));
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds());
        EXPECT_EQ(r.trayOpen, u_->TrayOpen());
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EXPECT_FALSE(u_->Prevented());
        EXPECT_FALSE(win_->IsBusy());
        EXPECT_FALSE(win_->IsJobRunning());
        u_->InjectScript("");
        EndRow();
    }
}

// A medium whose capacity reads 0 (the drive refuses its ATIP) is given up after ten passes of a
// second each, in both waits, instead of being read for ever.
TEST_F(WriteSequenceTest, ACapacityOfZeroIsGivenUpAfterTenPasses)
{
    for (int mode : {MODE_DATA_DISC, MODE_AUDIO_CD}) {
        SCOPED_TRACE(mode);
        Start(DriveConfig::CdRw(), CdDisc::R().Open(), mode);
        if (mode == MODE_DATA_DISC) Compile(4096);
        ASSERT_TRUE(u_->InjectScript("43 sense=5/24/00 times=forever"));
        ASSERT_EQ(0u, Media().Capacity);
        ASSERT_NE(0u, Media().Media);
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15031, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDCANCEL);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15163, IDCANCEL);
        const uint64_t sleptBefore = clock_->TotalSleptMilliseconds();
        EXPECT_EQ(0, Run(mode));
        const UINT first = mode == MODE_DATA_DISC ? IDS_MSG_15032 : IDS_MSG_15031;
        const UINT last = mode == MODE_DATA_DISC ? IDS_MSG_15056 : IDS_MSG_15163;
        EXPECT_EQ((std::vector<UINT>{first, last}), uidriver::MessageBoxIds());
        EXPECT_EQ((UINT)MB_OKCANCEL, uidriver::MessageBoxes().back().type & MB_TYPEMASK);
        // Ten passes of a second (and the data wait's second after its box).
        EXPECT_GE(clock_->TotalSleptMilliseconds() - sleptBefore, 10000u);
        EXPECT_TRUE(u_->TrayOpen());
        u_->InjectScript("");
        EndRow();
    }
}

// While a data disc is awaited an appendable disc counts with its whole recorded area, so the
// wait measures it (the column used to show 0 and the wait ended at once).
TEST_F(WriteSequenceTest, TheColumnCountsTheRecordedAreaWhileADiscIsAwaited)
{
    Start(DriveConfig::DvdWriter(), DvdDisc::PlusR().Track(3000).CloseSession().Open());
    Compile(8192);
    const _MEDIAINFORMATION m = Media();
    ASSERT_EQ((uint32_t)ORV_DISC_APPENDABLE, m.DiscState);
    ASSERT_GT(m.Capacity, m.FreeBlocks);
    const ULONGLONG size = doc_->GetDataDiscSize();
    for (int state : {WRITESTATE_IDLE, WRITESTATE_WAIT_MEDIA}) {
        SCOPED_TRACE(state);
        doc_->SetWriteState(state);
        ASSERT_TRUE(win_->UpdateTargetMediaInfo());
        const ULONGLONG expected = state == WRITESTATE_IDLE ? 0 : size + (ULONGLONG)(m.Capacity - m.FreeBlocks) * 2048;
        EXPECT_EQ(expected, Column().m_ullTotalBytes);
    }
    doc_->SetWriteState(WRITESTATE_IDLE);
}

// An appendable disc whose recorded area and compilation together overflow it: 15296, then the
// erase offer on a rewritable disc, or the eject on a write-once one.
TEST_F(WriteSequenceTest, AnAppendableDiscWithoutRoomShows15296)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        std::vector<UINT> boxes;
    } rows[] = {
        {"CD-R", [] { return CdDisc::R(3000).Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce).Open(); },
         {IDS_MSG_15032, IDS_MSG_15296, IDS_MSG_15056}},
        {"CD-RW", [] { return CdDisc::Rw(3000).Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce).Open(); },
         {IDS_MSG_15032, IDS_MSG_15296, IDS_MSG_15059, IDS_MSG_15056}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(DriveConfig::CdRw(), r.disc());
        Compile(3 << 20);
        const _MEDIAINFORMATION m = Media();
        ASSERT_EQ((uint32_t)ORV_DISC_APPENDABLE, m.DiscState);
        // The compilation alone fits; with the recorded area it does not.
        ASSERT_LT(doc_->GetDataDiscSize(), (ULONGLONG)m.Capacity * 2048);
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15059, IDNO);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDCANCEL);
        EXPECT_EQ(0, Run(MODE_DATA_DISC));
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds());
        EXPECT_TRUE(u_->TrayOpen());
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EndRow();
    }
}

// A blank DVD+R is written; another copy is asked for, the next blank disc goes in while the
// insert-a-disc box is up, and the second copy ends the job with the tray open.
// Every add of files rebuilds the tree over the compilation: on a blank disc that is still a new
// disc, finished with the offer of another copy, not an append.
TEST_F(WriteSequenceTest, ACompilationShownInTheTreeGoesOnTheBlankDiscAsANewDisc)
{
    Start(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    Compile(64 << 10);
    CTargetTreeView* tree = static_cast<CTargetTreeView*>(win_->GetPane(PANE_TARGET_TREE));
    ASSERT_TRUE(tree);
    tree->SendMessage(WM_KEYDOWN, VK_F5);
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
    orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    EXPECT_EQ(1, Run(MODE_DATA_DISC));
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15032, IDS_MSG_15055}), uidriver::MessageBoxIds());
    EXPECT_GT(u_->LogOf(0x2A).size(), 0u);
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
}

TEST_F(WriteSequenceTest, ABlankDvdIsWrittenAndASecondCopyFollows)
{
    Start(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
    Compile(64 << 10);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDOK);
    std::vector<size_t> writesPerDisc;
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15056, [&] {
        writesPerDisc.push_back(u_->LogOf(0x2A).size());
        DumpDisc("copy1", "iso", "wseq_one.bin");
        u_->Insert(DvdDisc::PlusR().Open());
    });
    // The main window behind the first recording dialog.
    int looks = 0;
    DialogScript shot(
        [&](HWND dialog) {
            if (looks++ == 0) {
                win_->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                EXPECT_TRUE(uidriver::SaveWindowPng(win_->m_hWnd, "main_window_recording_dialog"));
            }
            uidriver::SaveDialogPng(dialog, IDD_WRITE_MEDIA_PROGRESS, "write_sequence");
        },
        IDD_WRITE_MEDIA_PROGRESS);
    EXPECT_EQ(1, Run(MODE_DATA_DISC));
    EXPECT_TRUE(shot.ran);
    writesPerDisc.push_back(u_->LogOf(0x2A).size());
    DumpDisc("copy2", "iso", "wseq_one.bin");
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15032, IDS_MSG_15055, IDS_MSG_15056, IDS_MSG_15055}), uidriver::MessageBoxIds());
    ASSERT_EQ(2u, writesPerDisc.size());
    EXPECT_GT(writesPerDisc[0], 0u);
    EXPECT_GT(writesPerDisc[1], writesPerDisc[0]);
    EXPECT_TRUE(u_->TrayOpen());
    EXPECT_FALSE(u_->Prevented());
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
    EXPECT_FALSE(win_->IsBusy());
    EXPECT_FALSE(win_->IsJobRunning());
}

// Double-layer and HD DVD discs: the accepted question decides how this disc is written, and the
// user's stored settings stay as they were.
TEST_F(WriteSequenceTest, DoubleLayerAndHdDvdDiscsAreWrittenAsAccepted)
{
    struct Row {
        const char* name;
        std::function<DriveConfig()> drive;
        std::function<vdrive::Disc()> disc;
        UINT question;         // IDD_DATA_FORMAT4: the Layer Jump notice
        DWORD accepted;
        unsigned long fileSystem;
        int closed;  // -1: left to the engine
        const char* dump;
        const char* kind;  // what the outside readers must find
    } rows[] = {
        {"DVD-R DL, sequential only: closed", SequentialDlWriter, [] { return DvdDisc::MinusRDl(false).Open(); }, IDS_MSG_15280,
         ACCEPTED_DL_CLOSE, ORV_FS_UDF102_BRIDGE, 1, "dl_sequential", "bridge"},
        {"DVD-R DL, layer jump: UDF 1.02 only", [] { return DriveConfig::DvdWriter(); },
         [] { return DvdDisc::MinusRDl(true).Open(); }, IDD_DATA_FORMAT4, ACCEPTED_LAYER_JUMP, ORV_FS_UDF102, -1,
         "dl_layer_jump", "udf102only"},
        {"HD DVD-R DL: UDF 2.50", HdDvdDlWriter, [] { return DvdDisc::HdDvdRDl().Open(); }, IDS_MSG_15305, ACCEPTED_HD_DVD_UDF250,
         ORV_FS_UDF250, 0, "hddvd_dl", "udf250"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(r.drive(), r.disc());
        win_->m_dataSettings.nDvdFileSystem = ORV_FS_UDF102_BRIDGE;
        win_->m_dataSettings.nHdDvdFileSystem = ORV_FS_UDF250_BRIDGE;
        win_->m_dataSettings.bCloseDisc = 0;
        Compile(64 << 10);
        orvfw::MessageBoxSeam::Script(r.question, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        std::unique_ptr<DialogScript> notice;
        if (r.question == IDD_DATA_FORMAT4) {
            notice = std::make_unique<DialogScript>(
                [](HWND dialog) {
                    if (CDialog* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog))) d->EndDialog(IDOK);
                },
                IDD_DATA_FORMAT4);
        }
        EXPECT_EQ(1, Run(MODE_DATA_DISC));
        const std::vector<UINT> boxes = uidriver::MessageBoxIds();
        if (notice) {
            EXPECT_TRUE(notice->ran);
            EXPECT_EQ((std::vector<UINT>{IDS_MSG_15055}), boxes);
        } else {
            // Asked once: the wait does not ask again what the start accepted.
            EXPECT_EQ((std::vector<UINT>{r.question, IDS_MSG_15055}), boxes);
        }
        EXPECT_EQ(r.accepted, accepted_);
        EXPECT_EQ(r.fileSystem, MST_GetFileSystem(doc_->m_dataCtrl.m_hDataDisk));
        EXPECT_EQ(ORV_FS_UDF102_BRIDGE, win_->m_dataSettings.nDvdFileSystem);
        EXPECT_EQ(ORV_FS_UDF250_BRIDGE, win_->m_dataSettings.nHdDvdFileSystem);
        EXPECT_EQ(0, win_->m_dataSettings.bCloseDisc);
        EXPECT_GT(u_->LogOf(0x2A).size(), 0u);
        u_->CloseTray();
        const _MEDIAINFORMATION m = Media();
        if (r.closed >= 0) {
            EXPECT_EQ(r.closed == 1, m.DiscState == ORV_DISC_CLOSED) << m.DiscState;
        }
        DumpDisc(r.dump, r.kind, "wseq_one.bin");
        EndRow();
    }
}

// A DVD+R written once stays appendable. A compilation made while the tray is open waits for a
// disc; the appendable one goes in while the sequence asks for it, the session is imported and
// the tray locked while writing, and the job ends with 15186. With close-disc on, 15284 comes
// before 15157.
TEST_F(WriteSequenceTest, AnAppendableDvdInsertedWhileWaitingIsAppendedTo)
{
    for (int closeDisc : {0, 1}) {
        SCOPED_TRACE(closeDisc);
        Start(DriveConfig::DvdWriter(), DvdDisc::PlusR().Open());
        Compile(64 << 10);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        ASSERT_EQ(1, Run(MODE_DATA_DISC));
        ASSERT_TRUE(u_->TrayOpen());
        const size_t firstWrites = u_->LogOf(0x2A).size();

        win_->SetMode(MODE_DATA_DISC);
        win_->m_dataSettings.bCloseDisc = closeDisc;
        Compile(32 << 10, L"two.bin");
        ASSERT_NE(WRITESTATE_MERGE, doc_->GetWriteState());
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDOK);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15284, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15157, IDYES);
        orvfw::MessageBoxSeam::OnShow(IDS_MSG_15056, [&] { u_->CloseTray(); });
        bool imported = false;
        orvfw::MessageBoxSeam::OnShow(IDS_MSG_15186, [&] { imported = doc_->GetWriteState() == WRITESTATE_IMPORTED; });
        EXPECT_EQ(1, Run(MODE_DATA_DISC));
        std::vector<UINT> boxes{IDS_MSG_15032, IDS_MSG_15056};
        if (closeDisc) boxes.push_back(IDS_MSG_15284);
        boxes.push_back(IDS_MSG_15157);
        boxes.push_back(IDS_MSG_15186);
        EXPECT_EQ(boxes, uidriver::MessageBoxIds());
        EXPECT_TRUE(imported);
        EXPECT_GT(u_->LogOf(0x2A).size(), firstWrites);
        // The second session holds the imported file beside the new one.
        DumpDisc(closeDisc ? "append_closed" : "append", "iso", "wseq_one.bin|wseq_one.bin;wseq_two.bin");
        EXPECT_TRUE(u_->TrayOpen());
        EXPECT_FALSE(u_->Prevented());
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EndRow();
    }
}

// A rewritable disc that cannot take the compilation as it is: 15059 Yes erases it and the
// compilation is written on it from the first block.
TEST_F(WriteSequenceTest, ARewritableDiscIsErasedAndWritten)
{
    struct Row {
        const char* name;
        std::function<vdrive::Disc()> disc;
        std::vector<UINT> boxes;
        const char* dump;
    } rows[] = {
        {"closed CD-RW", [] { return CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce).Closed(); },
         {IDS_MSG_15032, IDS_MSG_15059, IDS_MSG_15055}, "erased_closed"},
        {"appendable CD-RW without room",
         [] { return CdDisc::Rw(3000).Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce).Open(); },
         {IDS_MSG_15032, IDS_MSG_15296, IDS_MSG_15059, IDS_MSG_15055}, "erased_full"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(DriveConfig::CdRw(), r.disc());
        Compile(3 << 20);
        ASSERT_NE((uint32_t)ORV_DISC_BLANK, Media().DiscState);
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_MSG_15032, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15059, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        EXPECT_EQ(1, Run(MODE_DATA_DISC));
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds());
        EXPECT_EQ(1u, u_->LogOf(0xA1).size());
        EXPECT_GT(u_->LogOf(0x2A).size(), 0u);
        EXPECT_TRUE(u_->TrayOpen());
        EXPECT_FALSE(u_->Prevented());
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EXPECT_FALSE(win_->IsBusy());
        EXPECT_FALSE(win_->IsJobRunning());
        DumpDisc(r.dump, "iso", "wseq_one.bin");
        EndRow();
    }
}

// A bootable compilation asks 15061 instead of the data question and writes the disc closed with
// its boot record; 15062 Yes waits for the next blank disc and writes it the same way.
TEST_F(WriteSequenceTest, ABootableDiscIsWrittenAndWrittenAgain)
{
    Start(DriveConfig::CdRw(), CdDisc::R().Open());
    win_->m_dataSettings.bCloseDisc = 0;
    Compile(64 << 10);
    // Kept beside the dumps for the reader.
    const std::wstring image = FreshFolder(L"wseq_boot_image") + L"\\floppy.img";
    LoadBootFloppy(image, 99);
    // The panes show the compilation as after a drop.
    tagVIEWUPDATEPARAM rebuild;
    rebuild.nKind = VIEWUPDATE_TARGET_TREE;
    rebuild.nAction = 1;
    win_->UpdateView(&rebuild);
    CTargetListView* list = dynamic_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST));
    ASSERT_TRUE(list);
    ASSERT_GT(list->GetListCtrl().GetItemCount(), 0);
    win_->UpdateTargetMediaInfo();
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15061, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15062, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15062, IDNO);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15056, IDOK);
    std::vector<uint32_t> states;
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15056, [&] {
        u_->CloseTray();
        states.push_back(Media().DiscState);
        DumpDisc("boot1", "boot", "wseq_one.bin");
        u_->Insert(CdDisc::R().Open());
    });
    EXPECT_EQ(1, Run(MODE_DATA_DISC));
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15061, IDS_MSG_15062, IDS_MSG_15056, IDS_MSG_15062}), uidriver::MessageBoxIds());
    EXPECT_TRUE(u_->TrayOpen());
    u_->CloseTray();
    states.push_back(Media().DiscState);
    DumpDisc("boot2", "boot", "wseq_one.bin");
    // A bootable disc is always closed, whatever the stored setting says.
    EXPECT_EQ((std::vector<uint32_t>{ORV_DISC_CLOSED, ORV_DISC_CLOSED}), states);
    EXPECT_EQ(0, win_->m_dataSettings.bCloseDisc);
    EXPECT_FALSE(u_->Prevented());
    EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
    EXPECT_FALSE(win_->IsBusy());
    EXPECT_FALSE(win_->IsJobRunning());
    EXPECT_TRUE(::CopyFileW(image.c_str(), (uidriver::WorkDir() + L"\\wseq_discs\\boot_floppy.img").c_str(), FALSE));
}

// The list shows an empty folder of the bootable compilation: the compilation is still written.
TEST_F(WriteSequenceTest, ABootableDiscIsWrittenWhileTheListShowsAnEmptyFolder)
{
    Start(DriveConfig::CdRw(), CdDisc::R().Open());
    Compile(64 << 10);
    HDATADISKFILE empty = doc_->m_dataCtrl.CreateFolder(nullptr, L"Empty");
    ASSERT_NE(nullptr, empty);
    LoadBootFloppy(FreshFolder(L"wseq_boot_empty") + L"\\floppy.img", 98);
    tagVIEWUPDATEPARAM show;
    show.nKind = VIEWUPDATE_TARGET_LIST;
    show.hNode = empty;
    win_->UpdateView(&show);
    CTargetListView* list = dynamic_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST));
    ASSERT_TRUE(list);
    ASSERT_EQ(0, list->GetListCtrl().GetItemCount());
    win_->UpdateTargetMediaInfo();
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Script(IDS_MSG_15061, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15062, IDNO);
    EXPECT_EQ(1, Run(MODE_DATA_DISC));
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15061, IDS_MSG_15062}), uidriver::MessageBoxIds());
    EXPECT_TRUE(u_->TrayOpen());
    u_->CloseTray();
    const _MEDIAINFORMATION m = Media();
    EXPECT_EQ(static_cast<unsigned long>(ORV_DISC_CLOSED), m.DiscState);
    // The file and the boot image are on the disc.
    EXPECT_FALSE(u_->LogOf(0x2A).empty());
    std::lock_guard<std::mutex> g(u_->lock());
    const vdrive::Track* t = u_->disc().TrackByNumber(1);
    ASSERT_NE(nullptr, t);
    EXPECT_GE(uint64_t(t->recorded) * 2048, uint64_t(kFloppyBytes + (64 << 10)));
}

// The copy modes run the copy job after its own start question and end, like a recording, with
// the target's tray open, the write state IDLE and 1. What each writes is left for the outside
// readers beside its source image (check_write_sequence.py: cmp and xorriso).
TEST_F(WriteSequenceTest, CopyModesEndWithTheDiscEjected)
{
    const int kR = 'R' - 'A' + 1;
    const std::wstring files = FreshFolder(L"wseq_copy_files");
    const std::wstring source = uidriver::WorkDir() + L"\\wseq_copy_source.iso";
    const uint32_t blocks = MakeTwoFileIsoImage(files, L"KWSEQ", source);
    ASSERT_GT(blocks, 16u);
    const std::wstring made = uidriver::WorkDir() + L"\\wseq_copy_made.iso";
    struct Row {
        const char* name;
        int mode;
        const char* dump;  // what the copy wrote, under wseq_discs
        std::vector<UINT> boxes;
        std::function<vdrive::Disc()> target;
    } rows[] = {
        {"disc backup", MODE_DISC_BACKUP, "copy_backup", {IDS_ASK_START_BACKUP, IDS_MSG_15058},
         [] { return DvdDisc::PlusR().Open(); }},
        {"disc to image", MODE_DISC_TO_IMAGE, "copy_to_image", {IDS_ASK_START_DISC_TO_IMAGE, IDS_MSG_15170},
         [] { return DvdDisc::PlusR().Open(); }},
        {"image to disc", MODE_IMAGE_TO_DISC, "copy_to_disc", {IDS_ASK_START_IMAGE_TO_DISC, IDS_MSG_15055},
         [] { return DvdDisc::PlusR().Open(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A DVD-ROM of the two files in R:, a blank disc in U:.
        vdrive::Disc rom = DvdDisc::Rom(blocks).Closed();
        ASSERT_TRUE(vdrive::LoadImage(rom, source));
        AddDrive('R', DriveConfig::DvdWriter())->Insert(std::move(rom));
        Start(DriveConfig::DvdWriter(), r.target(), r.mode);
        ::DeleteFileW(made.c_str());
        doc_->SetSourceDrive(kR);
        win_->SetMode(r.mode);
        if (r.mode == MODE_DISC_TO_IMAGE) {
            doc_->m_copyCtrl.m_bOwnFormat = 0;
            doc_->SetImagePath(made.c_str());
        } else if (r.mode == MODE_IMAGE_TO_DISC) {
            doc_->SetImagePath(source.c_str());
        }
        // As after the user's choice of a drive or an image: the info panes read both sides.
        doc_->UpdateView(VIEWUPDATE_SOURCE_INFO);
        doc_->UpdateView(VIEWUPDATE_TARGET_INFO);
        win_->UpdateHeaderState(-1);
        ASSERT_TRUE(doc_->m_copyCtrl.m_bReadyToStart)
            << (LPCWSTR)doc_->m_copyCtrl.m_strTargetStatus << "|" << (LPCWSTR)doc_->m_copyCtrl.m_strTargetAdvice << "|"
            << (LPCWSTR)doc_->m_copyCtrl.m_strImagePath;
        orvfw::MessageBoxSeam::Clear();
        for (UINT id : {IDS_ASK_START_BACKUP, IDS_ASK_START_DISC_TO_IMAGE, IDS_ASK_START_IMAGE_TO_DISC})
            orvfw::MessageBoxSeam::Script(id, IDOK);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15058, IDNO);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        EXPECT_EQ(1, Run(r.mode));
        std::wstring texts;
        for (const uidriver::ShownBox& b : uidriver::MessageBoxes()) texts += b.text + L"\n";
        EXPECT_EQ(r.boxes, uidriver::MessageBoxIds()) << texts;
        EXPECT_TRUE(u_->TrayOpen());
        EXPECT_FALSE(u_->Prevented());
        EXPECT_EQ(WRITESTATE_IDLE, doc_->GetWriteState());
        EXPECT_FALSE(win_->IsBusy());
        EXPECT_FALSE(win_->IsJobRunning());

        const std::wstring base = uidriver::WorkDir() + L"\\wseq_discs\\" + std::wstring(r.dump, r.dump + strlen(r.dump));
        ::CreateDirectoryW((uidriver::WorkDir() + L"\\wseq_discs").c_str(), nullptr);
        if (r.mode == MODE_DISC_TO_IMAGE) {
            EXPECT_FALSE(u_->LogOf(0x2A).size());
            EXPECT_EQ(ReadBytes(source), ReadBytes(made));
            EXPECT_TRUE(::CopyFileW(made.c_str(), (base + L".img").c_str(), FALSE));
        } else {
            EXPECT_GT(u_->LogOf(0x2A).size(), 0u);
            std::lock_guard<std::mutex> g(u_->lock());
            EXPECT_TRUE(vdrive::DumpImage(u_->disc(), base + L".img"));
        }
        EXPECT_TRUE(::CopyFileW(source.c_str(), (base + L"_source.iso").c_str(), FALSE));
        EndRow();
        devio::RemoveDevice(L"\\\\.\\R:");
    }
}

// A fresh window, Image to Disc chosen from the menu and an ISO file picked in the source list:
// the first job may start (its mode is known before any copy ran) and writes the file, onto a
// DVD+R and onto a CD-R (a file shorter than a CD track's 4 seconds).
TEST_F(WriteSequenceTest, ImageToDiscFromAFreshWindowWritesTheIso)
{
    const std::wstring files = FreshFolder(L"wseq_copy_files");
    const std::wstring folder = FreshFolder(L"wseq_fresh_iso");
    const std::wstring iso = folder + L"\\fresh.iso";
    const uint32_t blocks = MakeTwoFileIsoImage(files, L"KWSEQ", iso);
    ASSERT_GT(blocks, 16u);
    ASSERT_LT(blocks, 300u);
    struct Row {
        const char* name;
        const char* dump;  // under wseq_discs
        DriveConfig config;
        std::function<vdrive::Disc()> blank;
    } rows[] = {
        {"DVD+R", "copy_fresh_dvdplusr", DriveConfig::DvdWriter(), [] { return DvdDisc::PlusR().Open(); }},
        {"CD-R", "copy_fresh_cdr", DriveConfig::CdRw(), [] { return CdDisc::R().Open(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Start(r.config, r.blank());
        win_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_MODE_IMAGE_TO_DISC, 0), 0);
        ASSERT_EQ(MODE_IMAGE_TO_DISC, win_->m_nMode);
        // The user opens the file's folder and picks the file.
        CSourceListView* list = static_cast<CSourceListView*>(win_->GetPane(PANE_SOURCE_LIST));
        ASSERT_NE(nullptr, list);
        ITEMIDLIST* dir = PathToItemIdList(folder.c_str());
        ITEMIDLIST* file = PathToItemIdList(iso.c_str());
        ASSERT_NE(nullptr, dir);
        ASSERT_NE(nullptr, file);
        tagVIEWUPDATEPARAM show;
        show.pidl = dir;
        show.nKind = VIEWUPDATE_SOURCE_LIST;
        EXPECT_EQ(1, list->NavigateTo(&show));
        win_->SelectSourceItem(1, file);
        ::CoTaskMemFree(dir);
        ::CoTaskMemFree(file);
        uidriver::Pump(0);
        ASSERT_EQ(iso, std::wstring((LPCWSTR)doc_->m_copyCtrl.m_strImagePath));
        EXPECT_TRUE(doc_->m_copyCtrl.m_bIsoFile);
        EXPECT_TRUE(::IsWindowEnabled(Column().m_writeButton.GetSafeHwnd()))
            << (LPCWSTR)doc_->m_copyCtrl.m_strTargetStatus << "|" << (LPCWSTR)doc_->m_copyCtrl.m_strTargetAdvice;
        ASSERT_TRUE(doc_->m_copyCtrl.m_bReadyToStart);

        orvfw::MessageBoxSeam::Script(IDS_ASK_START_IMAGE_TO_DISC, IDOK);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        EXPECT_EQ(1, Run(MODE_IMAGE_TO_DISC));
        std::wstring texts;
        for (const uidriver::ShownBox& b : uidriver::MessageBoxes()) texts += b.text + L"\n";
        EXPECT_EQ((std::vector<UINT>{IDS_ASK_START_IMAGE_TO_DISC, IDS_MSG_15055}), uidriver::MessageBoxIds()) << texts;
        EXPECT_TRUE(u_->TrayOpen());
        const std::wstring base = uidriver::WorkDir() + L"\\wseq_discs\\" + std::wstring(r.dump, r.dump + strlen(r.dump));
        ::CreateDirectoryW((uidriver::WorkDir() + L"\\wseq_discs").c_str(), nullptr);
        {
            std::lock_guard<std::mutex> g(u_->lock());
            const vdrive::Track* t = u_->disc().TrackByNumber(1);
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(0, t->start);
            EXPECT_TRUE(vdrive::DumpImage(u_->disc(), base + L".img"));
        }
        const std::vector<uint8_t> source = ReadBytes(iso), dump = ReadBytes(base + L".img");
        ASSERT_GE(dump.size(), source.size());
        EXPECT_TRUE(std::equal(source.begin(), source.end(), dump.begin()));
        EXPECT_TRUE(::CopyFileW(iso.c_str(), (base + L"_source.iso").c_str(), FALSE));
        EndRow();
    }
}

// ---------------------------------------------------------------- audio CD

class WriteSequenceAudioTest : public WriteSequenceTest {
protected:
    void SetUp() override
    {
        WriteSequenceTest::SetUp();
        rig_.Register();
    }
    void TearDown() override
    {
        WriteSequenceTest::TearDown();
        rig_.Revoke();
    }
    CTargetListView& List() { return *static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST)); }
    // The main window in Audio CD mode with a WAV, an MP3 and a WMA row, titled for CD-Text.
    void StartWithThreeRows(vdrive::Disc disc)
    {
        Start(DriveConfig::CdRw(), std::move(disc), MODE_AUDIO_CD);
        temp_ = FreshFolder(L"wseq_audio_temp");
        win_->m_appOptions.strTempPath = temp_.c_str();
        win_->SetCdTextMode(CDTEXT_SINGLE_BYTE);
        ASSERT_TRUE(win_->SetMode(MODE_AUDIO_CD));
        for (const wchar_t* name : {L"tone_44k16s.wav", L"cbr_id3v23.mp3", L"tone_wmav2.wma"}) {
            ITEMIDLIST* pidl = PathToItemIdList(AudioRigFile(name).c_str());
            ASSERT_EQ(1, List().AddAudioTrack(pidl, -1, -1));
            ::CoTaskMemFree(pidl);
        }
        CListCtrl& list = List().GetListCtrl();
        ASSERT_EQ(3, list.GetItemCount());
        const wchar_t* titles[] = {L"Wave Tone", L"Layer Three", L"Windows Media"};
        const wchar_t* performers[] = {L"Player A", L"Player B", L"Player C"};
        for (int i = 0; i < 3; ++i) {
            list.SetItemText(i, 1, titles[i]);
            list.SetItemText(i, 3, performers[i]);
        }
        ASSERT_TRUE(win_->SetTargetHeaderText(L"WSEQ ALBUM", 0));
        ASSERT_TRUE(win_->SetTargetHeaderText(L"The Sequencers", 1));
        // The list joins the document as its audio list on its first paint (in the program long
        // before a user can click Write); without it the recording fails with 15253.
        List().UpdateWindow();
        ASSERT_EQ(&List(), doc_->GetAudioList());
        orvfw::MessageBoxSeam::Clear();
    }
    void ExpectTracksOf(const vdrive::Disc& disc, const std::string& name)
    {
        ::ExpectTracksOf(List().GetListCtrl(), disc, uidriver::WorkDir() + L"\\wseq_audio", name);
    }

    AudioWriteRig rig_;
    std::wstring temp_;
};

// A WAV, an MP3 and a WMA row on a blank CD-R: converted once, written, another copy on a second
// blank disc that goes in while the sequence asks for one, then No.
TEST_F(WriteSequenceAudioTest, ThreeRowsAreWrittenOnTwoBlankCds)
{
    StartWithThreeRows(CdDisc::R().Open());
    orvfw::MessageBoxSeam::Script(IDS_MSG_15031, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDYES);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15163, IDOK);
    std::vector<vdrive::Disc> written;
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15163, [&] {
        {
            std::lock_guard<std::mutex> g(u_->lock());
            written.push_back(u_->disc());
        }
        u_->Insert(CdDisc::R().Open());
    });
    EXPECT_EQ(1, Run(MODE_AUDIO_CD));
    {
        std::lock_guard<std::mutex> g(u_->lock());
        written.push_back(u_->disc());
    }
    EXPECT_EQ((std::vector<UINT>{IDS_MSG_15031, IDS_MSG_15055, IDS_MSG_15163, IDS_MSG_15055}), uidriver::MessageBoxIds());
    // Three conversions, kept for the second disc.
    EXPECT_EQ(3u, FilesIn(temp_).size());
    EXPECT_TRUE(u_->TrayOpen());
    EXPECT_FALSE(u_->Prevented());
    EXPECT_FALSE(win_->IsBusy());
    EXPECT_FALSE(win_->IsJobRunning());
    ASSERT_EQ(2u, written.size());
    ExpectTracksOf(written[0], "disc1");
    ExpectTracksOf(written[1], "disc2");
}

// A closed CD-RW: 15059 Yes erases and writes it; No ejects it and the sequence asks for another
// disc, where Cancel ends the job with 0.
TEST_F(WriteSequenceAudioTest, AClosedCdRwIsErasedOnlyWhenTheUserSaysSo)
{
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        StartWithThreeRows(CdDisc::Rw().Data(vdrive::TrackMode::Mode1, 2000, vdrive::WriteStyle::TrackAtOnce).Closed());
        orvfw::MessageBoxSeam::Script(IDS_MSG_15031, IDYES);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15059, answer);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
        orvfw::MessageBoxSeam::Script(IDS_MSG_15163, IDCANCEL);
        EXPECT_EQ(answer == IDYES ? 1 : 0, Run(MODE_AUDIO_CD));
        std::vector<UINT> boxes{IDS_MSG_15031, IDS_MSG_15059};
        boxes.push_back(answer == IDYES ? IDS_MSG_15055 : IDS_MSG_15163);
        EXPECT_EQ(boxes, uidriver::MessageBoxIds());
        EXPECT_EQ(answer == IDYES ? 1u : 0u, u_->LogOf(0xA1).size());
        EXPECT_TRUE(u_->TrayOpen());
        if (answer == IDYES) {
            std::lock_guard<std::mutex> g(u_->lock());
            ExpectTracksOf(u_->disc(), "erased");
        }
        EndRow();
    }
}
