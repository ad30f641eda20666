// Copying, end to end on the real main window and the virtual drives: an audio CD with CD-Text in
// the reader is copied onto a blank CD-R in the CD writer (Disc Backup), then made into an image
// file (Disc to Image) that goes onto a second blank CD-R (Image to Disc), each with compare.
// Every window passed through leaves a picture (e2e_copy_*.png); the source, the copies and the
// image go to e2e_discs for the outside readers (check_end_to_end.py).
#include "main_window_rig.h"

#include "cdtext_packs.h"
#include "copy_dialog_watch.h"
#include "dialog_script.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/source_list_view.h"
#include "panes/target_list_view.h"
#include "resource.h"
#include "shell/modes.h"
#include "vdrive/discs.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The source disc's CD-Text (English): album, two titles, performers.
std::vector<uint8_t> SourceCdText()
{
    return CdTextPacks({TextBlock{0x09,
                                  {{0x80, {"E2E COPY ALBUM", "First Copy", "Second Copy"}},
                                   {0x81, {"The Copyists", "Player One", "Player Two"}}},
                                  2}});
}

class EndToEndCopyTest : public MainWindowRig<CMainFrame> {
protected:
    void SetUp() override
    {
        MainWindowRig::SetUp();
        reader_ = AddDrive('R', vdrive::DriveConfig::CdRom());
        writer_ = AddDrive('V', vdrive::DriveConfig::CdRw());
        reader_->Insert(vdrive::CdDisc::Rom().Audio(1500).Audio(1200).CdText(SourceCdText()).Closed());
        writer_->Insert(vdrive::CdDisc::R().Open());
    }
    void TearDown() override
    {
        for (auto* d : {reader_.get(), writer_.get()})
            for (const std::string& v : d->Violations()) ADD_FAILURE() << "drive protocol: " << v;
        MainWindowRig::TearDown();
    }
    // The main window shown as the user sees it, its start-up command done, in that copy mode
    // (the copying notice answered and pictured once).
    void Open(UINT modeCommand, const std::string& notice)
    {
        CMainFrame& w = MakeMainWindow(1000, 700);
        // As the document template finishes a new frame: the views' first update (the target
        // list makes its image path row there).
        w.InitialUpdateFrame(doc_, TRUE);
        DropStartupCommand();
        w.m_appOptions.bShowCopyrightDlg = 1;
        const std::wstring temp = FreshFolder(L"e2e_copy_temp");
        w.m_appOptions.strTempPath = temp.c_str();
        orvfw::MessageBoxSeam::Clear();
        Mode(modeCommand, notice);
    }
    void Mode(UINT modeCommand, const std::string& notice)
    {
        DialogScript answer(
            [&](HWND dialog) {
                EXPECT_TRUE(uidriver::SaveDialogPng(dialog, CCopyRightDlg::IDD, "e2e_copy_" + notice));
                ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)::GetDlgItem(dialog, IDOK));
            },
            CCopyRightDlg::IDD);
        win_->SendMessage(WM_COMMAND, MAKEWPARAM(modeCommand, 0), 0);
        uidriver::Pump();
        EXPECT_EQ(!notice.empty(), answer.ran) << "the copying notice";
        if (!notice.empty()) win_->m_appOptions.bShowCopyrightDlg = 0;
    }
    CListCtrl& SourceRows() { return SourceListOf(*win_).GetListCtrl(); }
    CListCtrl& TargetRows() { return static_cast<CTargetListView*>(win_->GetPane(PANE_TARGET_LIST))->GetListCtrl(); }
    CWriteCtrlWnd& Column() { return *static_cast<CWriteCtrlWnd*>(win_->GetPane(PANE_WRITE_CTRL)); }
    // The row whose first column holds that text; -1 (and the rows in the failure) when none.
    static int RowWith(CListCtrl& list, const std::wstring& text)
    {
        std::string rows;
        for (int i = 0; i < list.GetItemCount(); ++i) {
            const std::wstring row = (LPCWSTR)list.GetItemText(i, 0);
            if (row.find(text) != std::wstring::npos) return i;
            rows += " [" + Narrow(row) + "]";
        }
        ADD_FAILURE() << "no row with " << Narrow(text) << ":" << rows;
        return -1;
    }
    // A click on a row the test found, and what the click sets off.
    static void Click(CListCtrl& list, int row)
    {
        ASSERT_GE(row, 0);
        ClickListRow(list, row);
        uidriver::Pump();
    }
    // The copy settings from the Recording settings command, compare ticked.
    void CompareOn(const std::string& state)
    {
        DialogScript settings(
            [&](HWND dialog) {
                ::CheckDlgButton(dialog, IDC_SETTINGS_VERIFY, BST_CHECKED);
                ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                EXPECT_TRUE(uidriver::SaveDialogPng(dialog, CCopyWriteSetDlg::IDD, "e2e_copy_" + state));
                ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)::GetDlgItem(dialog, IDOK));
            },
            CCopyWriteSetDlg::IDD);
        win_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_RECORDING_SETTINGS, 0), 0);
        uidriver::Pump();
        EXPECT_TRUE(settings.ran) << "the copy settings";
        EXPECT_EQ(1, win_->m_copySettings.m_bVerify);
    }
    void Shot(const std::string& name)
    {
        win_->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        uidriver::Pump();
        EXPECT_TRUE(uidriver::SaveWindowPng(win_->m_hWnd, "e2e_copy_" + name));
    }
    // The write column's button, as clicked; the copy dialog of each pass leaves a picture at its
    // first poll (as it opens: the virtual drives finish a pass within a poll or two). The phase
    // line each pass's dialog ends with is returned.
    std::vector<std::wstring> Press(UINT button, const std::string& job)
    {
        CopyDialogWatch watch;
        watch.beforePoll = [&](HWND dialog, const CopyDialogLook&) {
            if (watch.passes.back().polls.size() != 1) return;
            EXPECT_TRUE(uidriver::SaveDialogPng(dialog, IDD_COPY_PROGRESS,
                                                "e2e_copy_" + job + "_pass" + std::to_string(watch.passes.size())));
        };
        Column().SendMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        uidriver::Pump();
        std::vector<std::wstring> phases;
        for (const CopyDialogPass& p : watch.passes) phases.push_back(p.last.phase);
        return phases;
    }
    static std::wstring Text(UINT id)
    {
        CString s;
        s.LoadString(id);
        return std::wstring(s.GetString());
    }
    static std::wstring PhaseLine(UINT id) { return Text(id) + Text(IDS_MSG_15195); }
    static std::wstring Discs()
    {
        const std::wstring dir = uidriver::WorkDir() + L"\\e2e_discs";
        ::CreateDirectoryW(dir.c_str(), nullptr);
        return dir;
    }
    // The drive's audio CD as the outside readers take it: its tracks' blocks of 2352 bytes from
    // the first track's start (gaps as silence) in name.bin, the table of contents as name.cue and
    // the CD-Text packs as READ TOC format 5 gives them (name_cdtext.bin). The track blocks are
    // returned.
    std::vector<uint8_t> Dump(vdrive::VirtualDrive& drive, const std::string& name)
    {
        std::lock_guard<std::mutex> g(drive.lock());
        const vdrive::Disc& d = drive.disc();
        std::vector<const vdrive::Track*> tracks;
        for (const vdrive::Track& t : d.tracks)
            if (!t.invisible && t.recorded) tracks.push_back(&t);
        if (tracks.empty()) {
            ADD_FAILURE() << name << ": no tracks";
            return {};
        }
        const int32_t first = tracks.front()->start;
        const int32_t end = tracks.back()->start + int32_t(tracks.back()->recorded);
        std::vector<uint8_t> bin(size_t(end - first) * 2352);
        std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
        char line[80];
        for (const vdrive::Track* t : tracks) {
            EXPECT_EQ(0, t->control & 4) << name << ": track " << t->number << " is no audio track";
            for (uint32_t b = 0; b < t->recorded; ++b)
                d.ReadUser(uint32_t(t->start) + b, bin.data() + (size_t(t->start - first) + b) * 2352, 2352);
            std::snprintf(line, sizeof(line), "  TRACK %02u AUDIO\n", unsigned(t->number));
            cue += line;
            auto index = [&](int n, int32_t at) {
                const int32_t f = at - first;
                std::snprintf(line, sizeof(line), "    INDEX %02d %02d:%02d:%02d\n", n, f / 4500, f / 75 % 60, f % 75);
                cue += line;
            };
            if (t != tracks.front() && t->pregap) index(0, t->start - int32_t(t->pregap));
            index(1, t->start);
        }
        const std::wstring base = Discs() + L"\\" + Wide(name);
        EXPECT_TRUE(WriteBytes(base + L".bin", bin));
        EXPECT_TRUE(WriteBytes(base + L".cue", std::vector<uint8_t>(cue.begin(), cue.end())));
        std::vector<uint8_t> toc{uint8_t((d.cdText.size() + 2) >> 8), uint8_t(d.cdText.size() + 2), 0, 0};
        toc.insert(toc.end(), d.cdText.begin(), d.cdText.end());
        EXPECT_TRUE(WriteBytes(base + L"_cdtext.bin", toc));
        EXPECT_FALSE(d.cdText.empty()) << name << ": no CD-Text";
        return bin;
    }
    // The writer's disc a copy of the reader's: the same tracks (numbers, starts, lengths, audio),
    // the same blocks and CD-Text, closed; dumped as name. Both drives let go, the tray open.
    void ExpectCopy(const std::vector<uint8_t>& source, const std::string& name)
    {
        auto rows = [](const vdrive::Disc& d) {
            std::vector<std::vector<int>> out;
            for (const vdrive::Track& t : d.tracks)
                if (!t.invisible && t.recorded) out.push_back({t.number, t.start, int(t.recorded), t.control & 4});
            return out;
        };
        {
            std::lock_guard<std::mutex> g1(reader_->lock());
            std::lock_guard<std::mutex> g2(writer_->lock());
            EXPECT_EQ(rows(reader_->disc()), rows(writer_->disc()));
            EXPECT_EQ(reader_->disc().cdText, writer_->disc().cdText);
            EXPECT_EQ(2u, writer_->disc().discStatus) << "closed";
        }
        EXPECT_EQ(source, Dump(*writer_, name));
        EXPECT_TRUE(writer_->TrayOpen());
        EXPECT_FALSE(writer_->Prevented());
        EXPECT_FALSE(reader_->Prevented());
        EXPECT_FALSE(win_->IsBusy());
    }

    std::shared_ptr<vdrive::VirtualDrive> reader_, writer_;
};

// Disc Backup from the reader to the CD writer with compare: the copying notice, the source and
// target drives clicked in the panes, compare ticked in the copy settings, the Write button; the
// copy dialog's write and compare passes run to the end, and the copy holds the source's tracks
// and CD-Text.
TEST_F(EndToEndCopyTest, AudioCdCopiedWithCompare)
{
    Open(ID_MODE_DISC_BACKUP, "notice");
    ASSERT_EQ(MODE_DISC_BACKUP, win_->m_nMode);
    Click(SourceRows(), RowWith(SourceRows(), L"R:"));
    Click(TargetRows(), RowWith(TargetRows(), L"V:"));
    EXPECT_EQ('R' - 'A' + 1, doc_->GetSourceDrive());
    EXPECT_EQ('V' - 'A' + 1, doc_->GetTargetDrive());
    CompareOn("backup_settings");
    EXPECT_TRUE(doc_->m_copyCtrl.m_bSourceSupported);
    EXPECT_TRUE(doc_->m_copyCtrl.m_bReadyToStart);
    Shot("backup_ready");
    const std::vector<uint8_t> source = Dump(*reader_, "copy_source");

    orvfw::MessageBoxSeam::Script(IDS_ASK_START_BACKUP, IDOK);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15058, IDNO);
    // Recorded straight from the reader, then compared.
    const std::vector<std::wstring> phases = Press(IDC_WRITE_RECORD, "backup");
    EXPECT_EQ((std::vector<std::wstring>{PhaseLine(IDS_MSG_15190), PhaseLine(IDS_MSG_15191)}), phases);
    EXPECT_EQ((std::vector<UINT>{IDS_ASK_START_BACKUP, IDS_MSG_15058}), uidriver::MessageBoxIds());
    EXPECT_FALSE(writer_->LogOf(0x5D).empty()) << "written session-at-once with a cue sheet";
    ExpectCopy(source, "copy_backup");
    Shot("backup_done");
    EXPECT_TRUE(Reports().empty());
}

// Disc to Image: the reader's audio CD into an image file named in the file dialog; then Image to
// Disc: the file picked in the source pane goes onto a blank CD-R with compare.
TEST_F(EndToEndCopyTest, AudioCdImageWrittenToABlankDiscWithCompare)
{
    const std::wstring dir = FreshFolder(L"e2e_copy_image");
    const std::wstring image = dir + L"\\e2e_copy.kvi";
    Open(ID_MODE_DISC_TO_IMAGE, "notice_to_image");
    ASSERT_EQ(MODE_DISC_TO_IMAGE, win_->m_nMode);
    Click(SourceRows(), RowWith(SourceRows(), L"R:"));
    EXPECT_EQ('R' - 'A' + 1, doc_->GetSourceDrive());
    EXPECT_EQ(0, doc_->m_copyCtrl.m_bIsoFile) << "an audio CD makes no ISO image";
    orvfw::FileDialogSeam::Clear();
    orvfw::FileDialogSeam::Script(IDOK, {CString(image.c_str())}, 1);
    uidriver::Click(win_->GetPane(PANE_TARGET_LIST)->m_hWnd, IDC_TARGET_IMAGE_BROWSE);
    uidriver::Pump();
    const std::vector<orvfw::FileDialogRecord> dialogs = orvfw::FileDialogSeam::Records();
    ASSERT_EQ(1u, dialogs.size());
    EXPECT_FALSE(dialogs[0].bOpen);
    EXPECT_EQ(CString(L"kvi"), dialogs[0].defExt);
    EXPECT_EQ(image, std::wstring(doc_->GetImagePath()));
    Shot("to_image_ready");
    const std::vector<uint8_t> source = Dump(*reader_, "copy_source");

    orvfw::MessageBoxSeam::Script(IDS_ASK_START_DISC_TO_IMAGE, IDOK);
    const std::vector<std::wstring> made = Press(IDC_WRITE_MAKE_IMAGE, "to_image");
    EXPECT_EQ(std::vector<std::wstring>{PhaseLine(IDS_MSG_15193)}, made);
    // The closing box tells the image is made.
    EXPECT_EQ((std::vector<UINT>{IDS_ASK_START_DISC_TO_IMAGE, IDS_MSG_15170}), uidriver::MessageBoxIds());
    ASSERT_TRUE(::CopyFileW(image.c_str(), (Discs() + L"\\copy_image.kvi").c_str(), FALSE));
    Shot("to_image_done");

    // The image onto a blank CD-R the user put into the CD writer.
    writer_->RemoveDisc();
    writer_->Insert(vdrive::CdDisc::R().Open());
    orvfw::MessageBoxSeam::Clear();
    Mode(ID_MODE_IMAGE_TO_DISC, "");
    ASSERT_EQ(MODE_IMAGE_TO_DISC, win_->m_nMode);
    ITEMIDLIST* pidl = PathToItemIdList(dir.c_str());
    ASSERT_TRUE(pidl);
    tagVIEWUPDATEPARAM p;
    p.pidl = pidl;
    p.nKind = VIEWUPDATE_SOURCE_LIST;
    EXPECT_EQ(1, SourceListOf(*win_).NavigateTo(&p));
    ::CoTaskMemFree(pidl);
    uidriver::Pump();
    SourceListOf(*win_).SetViewStyle(1);
    Click(SourceRows(), RowWith(SourceRows(), L"e2e_copy"));
    EXPECT_EQ(image, std::wstring(doc_->GetImagePath()));
    Click(TargetRows(), RowWith(TargetRows(), L"V:"));
    EXPECT_EQ('V' - 'A' + 1, doc_->GetTargetDrive());
    CompareOn("to_disc_settings");
    EXPECT_TRUE(doc_->m_copyCtrl.m_bReadyToStart) << Narrow((LPCWSTR)doc_->m_copyCtrl.m_strTargetStatus) << "|"
                                                  << Narrow((LPCWSTR)doc_->m_copyCtrl.m_strTargetAdvice) << "|"
                                                  << Narrow((LPCWSTR)doc_->m_copyCtrl.m_strTargetList);
    Shot("to_disc_ready");

    orvfw::MessageBoxSeam::Script(IDS_ASK_START_IMAGE_TO_DISC, IDOK);
    orvfw::MessageBoxSeam::Script(IDS_MSG_15055, IDNO);
    // Recorded (ending with the session's closing), then compared.
    const std::vector<std::wstring> written = Press(IDC_WRITE_RECORD, "to_disc");
    EXPECT_EQ((std::vector<std::wstring>{PhaseLine(IDS_MSG_15190), PhaseLine(IDS_MSG_15191)}), written);
    EXPECT_EQ((std::vector<UINT>{IDS_ASK_START_IMAGE_TO_DISC, IDS_MSG_15055}), uidriver::MessageBoxIds());
    ExpectCopy(source, "copy_image_disc");
    Shot("to_disc_done");
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
