// The recording progress dialog (211). Its polls are driven by hand: a thread timer of the test
// thread, which runs inside the dialog's modal loop, writes the engine's progress object and
// sends the dialog its poll and remount ticks, then reads the bars back. Real recordings go
// through the engine's data writer to a virtual drive behind a CD letter.
#include <gtest/gtest.h>

#include "controller_rig.h"
#include "fake_progress.h"

#include <commctrl.h>
#include "jobs/write_media_prog_dlg.h"
#include "progress/progress.h"
#include "resource.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "standins/job_script.h"
#include "uidriver/uidriver.h"
#include "vdrive/discs.h"

#include <functional>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;

namespace {

struct Bar {
    int pos, range;
};
bool operator==(const Bar& a, const Bar& b) { return a.pos == b.pos && a.range == b.range; }
std::ostream& operator<<(std::ostream& os, const Bar& b) { return os << b.pos << "/" << b.range; }

Bar ReadBar(HWND dialog, int id)
{
    HWND bar = ::GetDlgItem(dialog, id);
    return {static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)),
            static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0))};
}

void Poll(HWND dialog) { ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0); }

std::wstring LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s.GetString();
}

class WriteDlgTest : public ControllerTest {};

// ---------------------------------------------------------------- polls

TEST_F(WriteDlgTest, NoProgressObjectShowsNothing)
{
    CWriteMediaProgDlg dlg;
    EXPECT_EQ(0, dlg.RunProgress(nullptr, 0, MODE_AUDIO_CD, FALSE));
    EXPECT_EQ(0, dlg.RunProgress(reinterpret_cast<HPROGRESS>(INVALID_HANDLE_VALUE), 0, MODE_AUDIO_CD, FALSE));
    EXPECT_TRUE(watch_.titles.empty());
}

// Writing and closing: the total bar stays below 95 % of its range until the engine is done,
// then both bars stand at 100 of 100.
TEST_F(WriteDlgTest, TotalBarIsCappedUntilDone)
{
    FakeProgress progress;
    struct Step {
        LONG phase, position, total, done, all;
        Bar current, totalBar;
        UINT text;
    };
    // Closing weight 100 blocks: the cap (8645 of 9100) bites before the last block.
    const Step steps[] = {
        {ORV_PHASE_WRITING, 2000, 9000, 0, 9000, {2000, 9000}, {2000, 9100}, IDS_MSG_15271},
        {ORV_PHASE_WRITING, 9000, 9000, 0, 9000, {9000, 9000}, {8645, 9100}, IDS_MSG_15271},
        {ORV_PHASE_WRITING, 3000, 3000, 6000, 9000, {3000, 3000}, {8645, 9100}, IDS_MSG_15271},
        {ORV_PHASE_SYNCHRONIZING, 0, 1, 9000, 9000, {0, 1}, {8645, 9100}, IDS_MSG_15272},
        {ORV_PHASE_CLOSING, 50, 100, 9000, 9000, {50, 100}, {8645, 9100}, IDS_MSG_15272},
    };
    std::vector<std::string> failures;
    Bar endCurrent{}, endTotal{};
    std::wstring title, elapsed;
    DialogScript script([&](HWND dialog) {
        title = uidriver::GetText(dialog);
        for (const Step& s : steps) {
            progress.Blocks(s.done, s.all);
            progress.Set(ORV_PROGRESS_RUNNING, s.phase, s.position, s.total);
            clock_->Sleep(1000);
            Poll(dialog);
            const Bar current = ReadBar(dialog, IDC_WRITE_CURRENT_PROGRESS);
            const Bar total = ReadBar(dialog, IDC_WRITE_TOTAL_PROGRESS);
            const std::wstring text = uidriver::GetText(::GetDlgItem(dialog, IDC_WRITE_PHASE));
            if (!(current == s.current) || !(total == s.totalBar) || text != LoadText(s.text))
                failures.push_back("phase " + std::to_string(s.phase) + " position " + std::to_string(s.position) +
                                   ": current " + std::to_string(current.pos) + "/" + std::to_string(current.range) +
                                   " total " + std::to_string(total.pos) + "/" + std::to_string(total.range));
            if (s.phase == ORV_PHASE_WRITING && s.position == 9000)
                uidriver::SaveDialogPng(dialog, IDD_WRITE_MEDIA_PROGRESS, "writing");
            if (s.phase == ORV_PHASE_CLOSING && s.position == 50)
                uidriver::SaveDialogPng(dialog, IDD_WRITE_MEDIA_PROGRESS, "closing");
        }
        elapsed = uidriver::GetText(::GetDlgItem(dialog, IDC_WRITE_ELAPSED));
        progress.End(ORV_PROGRESS_DONE, ORV_OK);
        Poll(dialog);
        endCurrent = ReadBar(dialog, IDC_WRITE_CURRENT_PROGRESS);
        endTotal = ReadBar(dialog, IDC_WRITE_TOTAL_PROGRESS);
    });
    CWriteMediaProgDlg dlg;
    EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle(), 100, MODE_DATA_DISC, FALSE));
    EXPECT_TRUE(script.ran);
    EXPECT_EQ(std::vector<std::string>(), failures);
    EXPECT_EQ(LoadText(IDS_MSG_15290), title);
    // The first write poll starts the clock; the last running poll is four seconds later.
    EXPECT_EQ(std::wstring(FormatElapsedTime(0, 4000).GetString()), elapsed);
    EXPECT_EQ((Bar{100, 100}), endCurrent);
    EXPECT_EQ((Bar{100, 100}), endTotal);
    EXPECT_FALSE(dlg.m_bErrorReported);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(WriteDlgTest, TitleByMode)
{
    const struct {
        int mode;
        UINT text;
    } rows[] = {{MODE_AUDIO_CD, IDS_MSG_15289}, {MODE_DATA_DISC, IDS_MSG_15290}, {MODE_IMAGE_TO_DISC, IDS_MODE_IMAGE_TO_DISC}};
    for (const auto& r : rows) {
        FakeProgress progress;
        std::wstring title;
        DialogScript script([&](HWND dialog) {
            title = uidriver::GetText(dialog);
            progress.End(ORV_PROGRESS_DONE, ORV_OK);
            Poll(dialog);
        });
        CWriteMediaProgDlg dlg;
        EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle(), 0, r.mode, FALSE));
        EXPECT_EQ(LoadText(r.text), title) << r.mode;
    }
}

// Estimate mode (a DVD-R DL written disc-at-once): the cache phase is shown against the measured
// writing time. A write seen on one poll only leaves no writing time: the drive's report is
// shown instead of a division by zero.
TEST_F(WriteDlgTest, EstimateModeFollowsTheClockAgainstTheWritingTime)
{
    struct Case {
        const char* name;
        int writePolls;  // write polls, a second apart, each past the closing weight
        Bar current[2];  // the bars at the first two cache polls, a second apart
        Bar total[2];
    };
    // Closing weight 1000, 9000 blocks written; the drive reports 10 and 20 of 40 while it flushes.
    const Case cases[] = {
        // Writing took 3 s (first to last write poll): 1 s of cache is a third of the weight.
        {"FourWritePolls", 4, {{0, 3000}, {1000, 3000}}, {{9000, 10000}, {9333, 10000}}},
        // The writing time is taken at the first cache poll instead: 1 s.
        {"OneWritePollOnly", 1, {{0, 1000}, {950, 1000}}, {{9000, 10000}, {9500, 10000}}},
        // No writing time at all: the drive's report.
        {"NoWritePoll", 0, {{10, 40}, {20, 40}}, {{9250, 10000}, {9500, 10000}}},
    };
    for (const Case& c : cases) {
        FakeProgress progress;
        progress.Blocks(9000, 9000);
        std::vector<Bar> currents, totals;
        DialogScript script([&](HWND dialog) {
            for (int i = 1; i <= c.writePolls; ++i) {
                progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_WRITING, 9000 * i / c.writePolls, 9000);
                Poll(dialog);
                clock_->Sleep(1000);
            }
            for (int i = 1; i <= 2; ++i) {
                progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_SYNCHRONIZING, 10 * i, 40);
                Poll(dialog);
                currents.push_back(ReadBar(dialog, IDC_WRITE_CURRENT_PROGRESS));
                totals.push_back(ReadBar(dialog, IDC_WRITE_TOTAL_PROGRESS));
                if (i == 2 && c.writePolls == 4)
                    uidriver::SaveDialogPng(dialog, IDD_WRITE_MEDIA_PROGRESS, "estimate");
                clock_->Sleep(1000);
            }
            progress.End(ORV_PROGRESS_DONE, ORV_OK);
            Poll(dialog);
        });
        CWriteMediaProgDlg dlg;
        EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle(), 1000, MODE_DATA_DISC, TRUE)) << c.name;
        ASSERT_EQ(2u, currents.size()) << c.name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.current[i], currents[i]) << c.name << " cache poll " << i;
            EXPECT_EQ(c.total[i], totals[i]) << c.name << " cache poll " << i;
        }
    }
}

TEST_F(WriteDlgTest, BusyResultIsReadAgainAHundredTimesAtMost)
{
    const struct {
        int busyFor;
        int expected;
        int pauses;
    } rows[] = {{50, static_cast<int>(ORV_ERR_CANCELLED), 50}, {150, static_cast<int>(ORV_ERR_BUSY), 100}};
    for (const auto& r : rows) {
        auto clock = std::make_shared<BusyClock>();
        devio::ScopedClock scoped(clock);
        FakeProgress progress;
        clock->busyFor = r.busyFor;
        clock->progress = &progress;
        DialogScript script([&](HWND dialog) {
            clock->pauses = 0;
            // A cancel request whose worker is still winding up: the result reads busy.
            progress.End(ORV_PROGRESS_CANCEL_REQUESTED, ORV_ERR_CANCELLED, true);
            Poll(dialog);
        });
        CWriteMediaProgDlg dlg;
        EXPECT_EQ(r.expected, dlg.RunProgress(progress.handle(), 0, MODE_AUDIO_CD, FALSE)) << r.busyFor;
        EXPECT_EQ(r.pauses, clock->pauses) << r.busyFor;
    }
}

// Error ends: a failed drive command gets the command form with its message, other codes the
// general form, the file errors are left to the caller; the flag is set for every error.
TEST_F(WriteDlgTest, ErrorEndsAreReportedByKind)
{
    const struct {
        const char* name;
        LONG status;
        DWORD code;
        int line;  // 0: no report
    } rows[] = {
        {"CommandFailed", ORV_PROGRESS_ERROR, ORV_ERR_COMMAND_FAILED, 901},
        {"OtherCode", ORV_PROGRESS_ERROR, ORV_ERR_TIMEOUT, 912},
        {"SourceMissing", ORV_PROGRESS_ERROR, ORV_ERR_SOURCE_MISSING, 0},
        {"ReadFile", ORV_PROGRESS_ERROR, ORV_ERR_READ_FILE, 0},
        {"Cancelled", ORV_PROGRESS_CANCELLED, ORV_ERR_CANCELLED, 0},
    };
    for (const auto& r : rows) {
        uidriver::EnableSeams();
        FakeProgress progress;
        DialogScript script([&](HWND dialog) {
            progress.End(r.status, r.code);
            Poll(dialog);
        });
        CWriteMediaProgDlg dlg;
        EXPECT_EQ(static_cast<int>(r.code), dlg.RunProgress(progress.handle(), 0, MODE_AUDIO_CD, FALSE)) << r.name;
        EXPECT_EQ(r.status == ORV_PROGRESS_ERROR, dlg.m_bErrorReported == TRUE) << r.name;
        const std::vector<std::wstring> reports = Reports();
        if (r.line) {
            ASSERT_EQ(1u, reports.size()) << r.name;
            EXPECT_EQ(ReportCode(ERRSRC_WRITE_MEDIA_PROG_DLG, r.line, r.code & 0xFF), reports[0]) << r.name;
        } else {
            EXPECT_TRUE(reports.empty()) << r.name;
        }
        if (r.line == 901) {
            const std::wstring text = uidriver::MessageBoxes()[0].text;
            EXPECT_NE(std::wstring::npos, text.find(L"The following error occurred in recording data."));
        }
    }
}

// Cancel asks first; No leaves the job alone, Yes asks the engine to stop.
TEST_F(WriteDlgTest, CancelAsksFirst)
{
    for (int answer : {IDNO, IDYES}) {
        uidriver::EnableSeams();
        FakeProgress progress;
        LONG statusAfter = 0;
        DialogScript script([&](HWND dialog) {
            progress.StartWorker(ORV_ERR_CANCELLED);
            uidriver::ScriptMessageBox(IDS_MSG_15218, answer);
            // The engine waits for its worker, which here only ends afterwards: a time-out, no box.
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            statusAfter = static_cast<LONG>(PRG_GetProgressStatus(progress.handle(), nullptr, nullptr, nullptr));
            progress.Release();
            progress.Set(ORV_PROGRESS_CANCELLED, 0, 0, 0);
            Poll(dialog);
        });
        CWriteMediaProgDlg dlg;
        dlg.RunProgress(progress.handle(), 0, MODE_AUDIO_CD, FALSE);
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15218}, uidriver::MessageBoxIds()) << answer;
        EXPECT_EQ(answer == IDYES ? ORV_PROGRESS_CANCEL_REQUESTED : ORV_PROGRESS_RUNNING, statusAfter) << answer;
    }
}

}  // namespace
