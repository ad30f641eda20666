// The copy progress dialog (221): the bar arithmetic as a table, and the dialog itself driven by
// hand. A thread timer of the test thread, which runs inside the dialog's modal loop, writes the
// progress object as the engine's worker would and sends the dialog its poll, then reads the
// controls back.
#include <gtest/gtest.h>

#include "controller_rig.h"
#include "copy_dialog_watch.h"
#include "fake_progress.h"

#include <commctrl.h>
#include "jobs/copy_progress_dlg.h"
#include "resource.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "uidriver/uidriver.h"

#include <string>
#include <vector>

namespace {

std::wstring LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s.GetString();
}

// Sends the message instead of posting it, so the dialog has finished handling the poll when this
// returns and its controls can be read at once.
void Poll(HWND dialog) { ::SendMessageW(dialog, WM_TIMER, IDT_COPY_POLL, 0); }

// ---------------------------------------------------------------- bar arithmetic

struct BarRow {
    // The fields up to index feed the sample; the last two are the expected positions of the pass
    // bar and the total bar, both on a scale of 0 to 1000.
    const char* name;
    DWORD status, phase, position, total;
    DWORD session, done, sessions, blocks;  // s, D, S, T
    BOOL plain, weighted;
    DWORD count, index;
    int current, totalBar;
};

// Starts from a zeroed sample, so whatever a row does not name stays 0.
CopyPassSample Sample(const BarRow& r)
{
    CopyPassSample p = {};
    p.status = r.status;
    p.phase = r.phase;
    p.position = r.position;
    p.total = r.total;
    p.counters.CurrentSession = r.session;
    p.counters.BlocksDone = r.done;
    p.counters.SessionCount = r.sessions;
    p.counters.TotalBlocks = r.blocks;
    p.plainProgress = r.plain;
    p.weightedSingleSession = r.weighted;
    p.passCount = r.count;
    p.passIndex = r.index;
    return p;
}

constexpr DWORD R = ORV_PROGRESS_RUNNING;
constexpr DWORD F = ORV_PROGRESS_DONE;

// Divisions drop their remainder: 32,000,000 / 120,200 gives 266. In pass 2 of 3, 500 / 3 is cut
// to 166 before 333 is added, which makes 499 and not 500. A total bar that would pass 950 while
// the last pass is still running is expected to stop at 950, as in the row with 666 + 333 = 999;
// once that pass is done, the same sum shows as 999.
TEST(CopyPassBars, PositionTable)
{
    // Session weights: 13,500 blocks a further session, 20,200 the closing.
    const BarRow rows[] = {
        // (30000 + 2000) x 1000 / 100000
        {"one session, plain block counts", R, 1, 2000, 50000, 1, 30000, 1, 100000, 0, 0, 1, 0, 320, 320},
        // W = 100000 + 20200
        {"one session, weighted flag", R, 1, 2000, 50000, 1, 30000, 1, 100000, 0, 1, 1, 0, 266, 266},
        // W = 100000 + 13500 + 20200
        {"two sessions, first", R, 1, 2000, 50000, 1, 30000, 2, 100000, 0, 0, 1, 0, 239, 239},
        // (60000 + 20200 + 2000) x 1000 / 133700
        {"two sessions, second", R, 1, 2000, 40000, 2, 60000, 2, 100000, 0, 0, 1, 0, 614, 614},
        // (13500 + 80000 + 20200 + 1000) x 1000 / (100000 + 27000 + 20200)
        {"three sessions, third", R, 1, 1000, 20000, 3, 80000, 3, 100000, 0, 0, 1, 0, 779, 779},
        {"no session yet", R, 1, 2000, 50000, 0, 0, 2, 100000, 0, 0, 1, 0, 0, 0},
        {"cache as writing", R, 2, 0, 0, 2, 100000, 2, 100000, 0, 0, 1, 0, 899, 899},
        {"cache of the last session done", F, 2, 0, 0, 2, 100000, 2, 100000, 0, 0, 1, 0, 1000, 1000},
        {"cache without totals, plain", R, 2, 3, 5, 0, 0, 0, 0, 1, 0, 1, 0, 1000, 950},
        {"cache without totals", R, 2, 3, 5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        // (20200 x 32768 / 65535 + 100000) x 1000 / 120200
        {"closing one weighted session", R, 3, 32768, 65535, 1, 100000, 1, 100000, 0, 1, 1, 0, 915, 915},
        // (100000 + 13500 x 32768 / 65535 + 20200) x 1000 / 133700
        {"closing the second session", R, 3, 32768, 65535, 2, 100000, 2, 100000, 0, 0, 1, 0, 949, 949},
        {"closing without totals, done", F, 3, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1000, 1000},
        {"closing without totals, running", R, 3, 100, 65535, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0},
        {"writing, plain flag", R, 1, 250, 1000, 0, 0, 0, 0, 1, 0, 1, 0, 250, 250},
        {"writing, plain flag, no size", R, 1, 250, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0},
        {"writing, no totals, no flag", R, 1, 250, 1000, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"reading", R, 80, 123, 1000, 0, 0, 0, 0, 0, 0, 1, 0, 123, 123},
        {"reading without size, done", F, 80, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1000, 1000},
        {"reading without size, running", R, 80, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"ripping", R, 32, 1, 3, 0, 0, 0, 0, 0, 0, 1, 0, 333, 333},
        {"comparing", R, 96, 2, 3, 0, 0, 0, 0, 0, 0, 1, 0, 666, 666},
        {"erasing is no copy phase", R, 16, 2, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        // 500 / 3 + 333
        {"pass 2 of 3", R, 80, 500, 1000, 0, 0, 0, 0, 0, 0, 3, 1, 500, 499},
        {"pass 3 of 3, nearly done", R, 96, 999, 1000, 0, 0, 0, 0, 0, 0, 3, 2, 999, 950},
        {"pass 3 of 3, done", F, 96, 1000, 1000, 0, 0, 0, 0, 0, 0, 3, 2, 1000, 999},
        {"pass 1 of 2, done", F, 80, 1000, 1000, 0, 0, 0, 0, 0, 0, 2, 0, 1000, 500},
    };
    for (const BarRow& r : rows) {
        const CopyBarPositions bars = CopyPassBars(Sample(r));
        EXPECT_EQ(r.current, bars.current) << r.name;
        EXPECT_EQ(r.totalBar, bars.total) << r.name;
    }
}

// An HD DVD-R DL image (the largest the copy takes) stepped block by block through its whole
// range: 1000 times a position above 4,294,967 does not fit 32 bits.
TEST(CopyPassBars, LargestDiscStaysMonotonicToTheEnd)
{
    // Times 1000 this is 14,648,575,000, more than three times what 32 bits hold, so a narrow
    // product would wrap several times on the way up and show as a bar jumping back.
    const DWORD blocks = 14648575;
    const struct {
        const char* name;
        DWORD phase;
        bool sessions;  // the write's session counters hold the size
        BOOL plain;
    } rows[] = {
        {"writing one session", ORV_PHASE_WRITING, true, FALSE},
        {"writing an ISO file", ORV_PHASE_WRITING, false, TRUE},
        {"reading", ORV_PHASE_READ_DISC, false, FALSE},
        {"comparing", ORV_PHASE_COMPARE, false, FALSE},
    };
    for (const auto& r : rows) {
        CopyPassSample p = {};
        p.status = ORV_PROGRESS_RUNNING;
        p.phase = r.phase;
        p.total = blocks;
        p.plainProgress = r.plain;
        p.passCount = 1;
        // A single session without the weighted flag weighs just TotalBlocks, and BlocksDone stays
        // 0, so the position alone carries the bar from 0 to 1000. The other rows leave the
        // counters at zero and are measured against the total.
        if (r.sessions) {
            p.counters.CurrentSession = 1;
            p.counters.SessionCount = 1;
            p.counters.TotalBlocks = blocks;
        }
        int previous = 0;
        int backwards = 0;
        // The last step has the position equal to the size, so the value left in previous is the
        // end position that is checked after the loop.
        for (DWORD at = 0; at <= blocks; ++at) {
            p.position = at;
            const int d = CopyPassBars(p).current;
            if (d < previous)
                ++backwards;
            previous = d;
        }
        EXPECT_EQ(0, backwards) << r.name;
        EXPECT_EQ(1000, previous) << r.name;
        // Checks the size of a value and not just its direction. A product cut to 32 bits would be
        // 705,032,704 and give 48 here.
        p.position = 5000000;  // 5,000,000,000 / 14,648,575
        EXPECT_EQ(341, CopyPassBars(p).current) << r.name;
    }
}

// Texts by job mode and phase: the phase line, the stage message of a failed drive command and
// the cancel question.
TEST(CopyPassTexts, ByModeAndPhase)
{
    // The order of this array is the column order of both tables below and of the questions
    // further down, so a phase added or moved here has to be changed in all of them. A 0 in a
    // table means that no text is expected; erasing has neither a phase line nor a failure message
    // in these three modes.
    const LONG phases[] = {ORV_PHASE_WRITING, ORV_PHASE_SYNCHRONIZING, ORV_PHASE_CLOSING, ORV_PHASE_IMAGE,
                           ORV_PHASE_RIP,     ORV_PHASE_READ_DISC,     ORV_PHASE_COMPARE, ORV_PHASE_ERASING};
    const struct {
        int mode;
        UINT phase[8], failure[8];
    } rows[] = {
        {MODE_DISC_BACKUP,
         {IDS_MSG_15190, IDS_MSG_15190, IDS_MSG_15190, 0, IDS_MSG_15189, IDS_MSG_15189, IDS_MSG_15191, 0},
         {IDS_MSG_15153, IDS_MSG_15153, IDS_MSG_15153, IDS_MSG_15153, IDS_MSG_15158, IDS_MSG_15158, IDS_MSG_15154, 0}},
        {MODE_DISC_TO_IMAGE,
         {0, IDS_MSG_15190, IDS_MSG_15190, 0, IDS_MSG_15193, IDS_MSG_15193, IDS_MSG_15191, 0},
         {IDS_MSG_15222, IDS_MSG_15222, IDS_MSG_15222, IDS_MSG_15222, IDS_MSG_15222, IDS_MSG_15222, IDS_MSG_15222, 0}},
        {MODE_IMAGE_TO_DISC,
         {IDS_MSG_15194, IDS_MSG_15190, IDS_MSG_15190, 0, 0, 0, IDS_MSG_15191, 0},
         {IDS_MSG_15153, IDS_MSG_15153, IDS_MSG_15153, IDS_MSG_15153, 0, 0, IDS_MSG_15154, 0}},
    };
    for (const auto& r : rows)
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(r.phase[i], CopyPhaseText(r.mode, phases[i])) << r.mode << " phase " << phases[i];
            EXPECT_EQ(r.failure[i], CopyFailureMessage(r.mode, phases[i])) << r.mode << " phase " << phases[i];
        }
    // The question depends on the phase alone, not on the mode. The first four phases share one
    // text, and ripping, reading, comparing and erasing share the other.
    const UINT questions[] = {IDS_MSG_15218, IDS_MSG_15218, IDS_MSG_15218, IDS_MSG_15218,
                              IDS_MSG_15235, IDS_MSG_15235, IDS_MSG_15235, IDS_MSG_15235};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(questions[i], CopyCancelQuestion(phases[i])) << phases[i];
}

// ---------------------------------------------------------------- the dialog

class CopyDlgTest : public ControllerTest {};

// The watch hooks this thread, so a copy dialog that opened even briefly would have left a pass.
// An empty list together with the result 0 shows that none was initialised.
TEST_F(CopyDlgTest, NoProgressObjectShowsNothing)
{
    CopyDialogWatch watch;
    CCopyProgressDlg dlg;
    EXPECT_EQ(0, dlg.RunProgress(nullptr));
    EXPECT_TRUE(watch.passes.empty());
}

// Any value other than the first two modes comes out as "to_disc", so this is meant for the three
// job modes alone. The names become part of the picture names as well as of the failure messages.
const char* ModeName(int mode)
{
    return mode == MODE_DISC_BACKUP ? "backup" : mode == MODE_DISC_TO_IMAGE ? "to_image" : "to_disc";
}

// Each mode in a reading, a writing and a comparing phase: the title, the phase text with the
// request to wait, and no clipped text. Leaves dialog221_<mode>_<phase>.png.
TEST_F(CopyDlgTest, TitleAndPhaseTextByMode)
{
    const struct {
        int mode;
        UINT title;
        UINT read, write, compare;  // 0: no phase text
    } rows[] = {
        {MODE_DISC_BACKUP, IDS_MSG_15291, IDS_MSG_15189, IDS_MSG_15190, IDS_MSG_15191},
        {MODE_DISC_TO_IMAGE, IDS_MSG_15292, IDS_MSG_15193, 0, IDS_MSG_15191},
        {MODE_IMAGE_TO_DISC, IDS_MSG_15293, 0, IDS_MSG_15194, IDS_MSG_15191},
    };
    // The request to wait follows the phase text in each case, and stands alone where a mode has
    // no text for the phase: a disc to image job in its writing phase is expected to show just
    // this.
    const std::wstring wait = LoadText(IDS_MSG_15195);
    for (const auto& r : rows) {
        const struct {
            const char* name;
            LONG phase;
            UINT text;
        } phases[] = {{"read", ORV_PHASE_READ_DISC, r.read},
                      {"write", ORV_PHASE_WRITING, r.write},
                      {"compare", ORV_PHASE_COMPARE, r.compare}};
        FakeProgress progress;
        progress.Sessions(1, 0, 1, 4000);
        std::wstring title;
        std::vector<std::wstring> texts;
        std::vector<std::string> clipped;
        // RunProgress blocks in the dialog's modal loop, so the script has to do its work from
        // inside it. It only collects titles, texts and clipped controls in locals declared
        // outside, and the comparisons follow once the dialog has gone.
        DialogScript script([&](HWND dialog) {
            title = uidriver::GetText(dialog);
            for (const auto& p : phases) {
                progress.Set(ORV_PROGRESS_RUNNING, p.phase, 1500, 4000);
                // Moves the clock on by more than a minute before each poll, so that the elapsed
                // line has a time to show when its fit is measured. No real time needs to pass for
                // it.
                clock_->Sleep(61000);
                Poll(dialog);
                texts.push_back(uidriver::GetText(::GetDlgItem(dialog, IDC_COPY_PHASE)));
                for (int id : {IDC_COPY_PHASE, IDC_COPY_ELAPSED})
                    if (!TextFits(::GetDlgItem(dialog, id)))
                        clipped.push_back(p.name + std::string(" control ") + std::to_string(id));
                uidriver::SaveDialogPng(dialog, IDD_COPY_PROGRESS, std::string(ModeName(r.mode)) + "_" + p.name);
            }
            // The dialog closes only when a poll finds the pass ended. Without these two steps
            // RunProgress would not return.
            progress.End(ORV_PROGRESS_DONE, ORV_OK);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        dlg.m_nMode = r.mode;
        EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle())) << ModeName(r.mode);
        EXPECT_EQ(LoadText(r.title), title) << ModeName(r.mode);
        // Stops the test here if a poll was missed, as the loop below reads three entries by
        // index.
        ASSERT_EQ(3u, texts.size());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ((phases[i].text ? LoadText(phases[i].text) : L"") + wait, texts[i])
                << ModeName(r.mode) << " " << phases[i].name;
        EXPECT_EQ(std::vector<std::string>(), clipped) << ModeName(r.mode);
    }
}

// The total bar of pass 2 of 3 starts at 333 and follows a third of the pass; a pass that is not
// the last leaves the bars where they were, the last one fills both.
TEST_F(CopyDlgTest, PassesShareTheTotalBar)
{
    // Each pass owns a third of the total bar, so the starts are 0, 333 and 666. Half a pass adds
    // 500 / 3 = 166, giving 166, 499 and 832. A finished pass adds 333, and the first two end at
    // 333 and 666. The last would reach only 999 that way, so it is expected to fill the bar to
    // 1000 and to show its own bar as 4000 of 4000, the size of the pass.
    const struct {
        DWORD index;
        int start;              // total bar once shown
        int atHalf;             // total bar with the pass half done
        int endCurrent, endTotal;  // as the dialog goes
        int endCurrentRange;
    } rows[] = {
        {0, 0, 166, 1000, 333, 1000},
        {1, 333, 499, 1000, 666, 1000},
        {2, 666, 832, 4000, 1000, 4000},
    };
    for (const auto& r : rows) {
        // Has to exist before RunProgress: the hooks deliver the state right after initialisation
        // and the one at the end, neither of which the script can read for itself. The half way
        // look is taken by the script.
        CopyDialogWatch watch;
        FakeProgress progress;
        CopyDialogLook half = {};
        DialogScript script([&](HWND dialog) {
            progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_READ_DISC, 2000, 4000);
            Poll(dialog);
            half = LookAtCopyDialog(dialog);
            // Puts the position at the end before the pass is marked as done, so the final poll
            // has a complete pass to show.
            progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_READ_DISC, 4000, 4000);
            progress.End(ORV_PROGRESS_DONE, ORV_OK);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        dlg.m_nMode = MODE_DISC_BACKUP;
        dlg.m_dwPassCount = 3;
        dlg.m_dwPassIndex = r.index;
        EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle()));
        ASSERT_EQ(1u, watch.passes.size());
        const CopyDialogPass& pass = watch.passes[0];
        EXPECT_EQ(r.start, pass.first.total) << r.index;
        EXPECT_EQ(1000, pass.first.totalRange) << r.index;
        EXPECT_EQ(500, half.current) << r.index;
        EXPECT_EQ(r.atHalf, half.total) << r.index;
        EXPECT_EQ(r.endCurrent, pass.last.current) << r.index;
        EXPECT_EQ(r.endCurrentRange, pass.last.currentRange) << r.index;
        EXPECT_EQ(r.endTotal, pass.last.total) << r.index;
    }
}

// The first copy poll takes the start; later ones show the time since, less a pause interval
// the caller set (a disc swap).
TEST_F(CopyDlgTest, ElapsedTimeLeavesOutThePause)
{
    // The second row runs 725,000 ms with a pause of 600,000 ms inside, which leaves 125,000 ms.
    // Both rows must therefore show the same text, and a pause that was not taken off would show
    // ten minutes more.
    const struct {
        const char* name;
        DWORD pause;  // ms between pause start and end (0: none)
        DWORD run;    // ms of virtual time between the polls
        DWORD shown;  // ms the text shows
    } rows[] = {
        {"no pause", 0, 125000, 125000},
        {"ten minute swap", 600000, 725000, 125000},
    };
    for (const auto& r : rows) {
        FakeProgress progress;
        std::wstring first, later;
        DialogScript script([&](HWND dialog) {
            // This poll only sets the start, so the elapsed text is still expected to be empty
            // after it. The later poll comes in another phase, which shows that the time runs on
            // across phases of one pass.
            progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_RIP, 0, 100);
            Poll(dialog);
            first = uidriver::GetText(::GetDlgItem(dialog, IDC_COPY_ELAPSED));
            clock_->Sleep(r.run);
            progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_WRITING, 0, 100);
            Poll(dialog);
            later = uidriver::GetText(::GetDlgItem(dialog, IDC_COPY_ELAPSED));
            progress.End(ORV_PROGRESS_CANCELLED, ORV_ERR_CANCELLED);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        dlg.m_nMode = MODE_DISC_BACKUP;
        if (r.pause) {
            // The pause lies inside the run: a swap between two passes of one dialog object.
            dlg.m_dwPauseStart = devio::GetTickCount() + 1000;
            dlg.m_dwPauseEnd = dlg.m_dwPauseStart + r.pause;
        }
        EXPECT_EQ(static_cast<int>(ORV_ERR_CANCELLED), dlg.RunProgress(progress.handle())) << r.name;
        EXPECT_EQ(L"", first) << r.name;
        // The expected text comes from the program's own formatter, so this checks the number of
        // milliseconds and not how a time is written.
        EXPECT_EQ(std::wstring(FormatElapsedTime(0, r.shown).GetString()), later) << r.name;
    }
}

// A failed pass is reported by mode and phase: a failed drive command with the message of its
// stage, other codes in the general form; a full-erase request is left to the caller.
TEST_F(CopyDlgTest, FailureReportsByModeAndPhase)
{
    struct Row {
        int mode;
        LONG phase;
        DWORD code;
        // The source line number that goes into the report code. ReportCode below is given it
        // together with the error source, so these values have to match what the dialog reports:
        // 615 for a failed drive command and 621 for the general form.
        int line;     // 0: no report
        UINT message;  // 0: none
    };
    // One row for each message and each way to none (the whole table is checked above).
    const Row rows[] = {
        {MODE_DISC_BACKUP, ORV_PHASE_CLOSING, ORV_ERR_COMMAND_FAILED, 615, IDS_MSG_15153},
        {MODE_DISC_BACKUP, ORV_PHASE_READ_DISC, ORV_ERR_COMMAND_FAILED, 615, IDS_MSG_15158},
        {MODE_DISC_BACKUP, ORV_PHASE_COMPARE, ORV_ERR_COMMAND_FAILED, 615, IDS_MSG_15154},
        {MODE_DISC_BACKUP, ORV_PHASE_ERASING, ORV_ERR_COMMAND_FAILED, 615, 0},
        {MODE_DISC_TO_IMAGE, ORV_PHASE_RIP, ORV_ERR_COMMAND_FAILED, 615, IDS_MSG_15222},
        {MODE_IMAGE_TO_DISC, ORV_PHASE_READ_DISC, ORV_ERR_COMMAND_FAILED, 615, 0},
        {MODE_DISC_BACKUP, ORV_PHASE_WRITING, ORV_ERR_TIMEOUT, 621, 0},
        {MODE_IMAGE_TO_DISC, ORV_PHASE_WRITING, ORV_ERR_NEEDS_FULL_ERASE, 0, 0},
    };
    // Every message of the table, to tell a wrong one from none.
    const UINT messages[] = {IDS_MSG_15153, IDS_MSG_15154, IDS_MSG_15158, IDS_MSG_15222};
    for (const Row& r : rows) {
        const std::string name = std::string(ModeName(r.mode)) + " phase " + std::to_string(r.phase) + " code " +
                                 std::to_string(r.code & 0xFF);
        // Runs again for each row, as the checks below count on finding just this row's report and
        // message box.
        uidriver::EnableSeams();
        FakeProgress progress;
        DialogScript script([&](HWND dialog) {
            // The phase is set first because End is given only a status and a code, and it is the
            // phase at the time of the failure that selects the message.
            progress.Set(ORV_PROGRESS_RUNNING, r.phase, 10, 100);
            progress.End(ORV_PROGRESS_ERROR, r.code);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        dlg.m_nMode = r.mode;
        EXPECT_EQ(static_cast<int>(r.code), dlg.RunProgress(progress.handle())) << name;
        const std::vector<std::wstring> reports = Reports();
        // Nothing was shown for this row, so there is no message box to look into. The code itself
        // must still have come back from RunProgress, which is checked above.
        if (!r.line) {
            EXPECT_TRUE(reports.empty()) << name;
            continue;
        }
        ASSERT_EQ(1u, reports.size()) << name;
        // The report carries just the low byte of the engine's code, while RunProgress returns the
        // code whole.
        EXPECT_EQ(ReportCode(ERRSRC_COPY_PROGRESS_DLG, r.line, r.code & 0xFF), reports[0]) << name;
        const std::wstring text = uidriver::MessageBoxes()[0].text;
        // Each of the four messages must be present exactly when it is the row's own. For a row
        // with message 0 that means all four must be absent, so a report with the wrong stage text
        // fails as surely as one with none.
        for (UINT m : messages)
            EXPECT_EQ(m == r.message, text.find(LoadText(m)) != std::wstring::npos) << name << " message " << m;
    }
}

// Cancel asks by phase; only Yes asks the engine to stop, and the dialog stays until the poll
// sees the pass end.
TEST_F(CopyDlgTest, CancelAsksByPhase)
{
    // Covers both questions with both answers. Writing and closing ask one, comparing and reading
    // the other, and each pair has one yes and one no.
    const struct {
        LONG phase;
        int answer;
        UINT question;
    } rows[] = {{ORV_PHASE_WRITING, IDYES, IDS_MSG_15218},
                {ORV_PHASE_CLOSING, IDNO, IDS_MSG_15218},
                {ORV_PHASE_COMPARE, IDYES, IDS_MSG_15235},
                {ORV_PHASE_READ_DISC, IDNO, IDS_MSG_15235}};
    for (const auto& p : rows) {
        const int answer = p.answer;
        uidriver::EnableSeams();
        FakeProgress progress;
        LONG statusAfter = 0;
        bool stillShown = false;
        DialogScript script([&](HWND dialog) {
            progress.Set(ORV_PROGRESS_RUNNING, p.phase, 10, 100);
            // The worker's result is matched to the answer: a yes ends in ORV_ERR_CANCELLED and a
            // no in ORV_OK, which is what RunProgress is expected to return at the end.
            progress.StartWorker(answer == IDYES ? ORV_ERR_CANCELLED : ORV_OK);
            // The answer has to be in place before the click is sent. SendMessage returns only
            // after the dialog has handled the click, question included, so there is no later
            // moment to give it.
            uidriver::ScriptMessageBox(p.question, answer);
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            // Read between the click and the Set below, which overwrites the status. At this point
            // a yes must have left ORV_PROGRESS_CANCEL_REQUESTED and a no must have left the pass
            // running.
            statusAfter = progress.Status();
            // Even after a yes the dialog must still be up, because the request alone does not end
            // the pass.
            stillShown = ::IsWindowVisible(dialog) != FALSE;
            progress.Release();
            progress.Set(answer == IDYES ? ORV_PROGRESS_CANCELLED : ORV_PROGRESS_DONE, p.phase, 100, 100);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        dlg.m_nMode = MODE_DISC_BACKUP;
        const int result = dlg.RunProgress(progress.handle());
        const std::string name = "phase " + std::to_string(p.phase) + (answer == IDYES ? " yes" : " no");
        EXPECT_EQ(std::vector<UINT>{p.question}, uidriver::MessageBoxIds()) << name;
        EXPECT_EQ(answer == IDYES ? ORV_PROGRESS_CANCEL_REQUESTED : ORV_PROGRESS_RUNNING, statusAfter) << name;
        EXPECT_TRUE(stillShown) << name;
        EXPECT_EQ(answer == IDYES ? static_cast<int>(ORV_ERR_CANCELLED) : ORV_OK, result) << name;
        EXPECT_EQ(LoadText(p.question), uidriver::MessageBoxes()[0].text) << name;
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), uidriver::MessageBoxes()[0].type) << name;
    }
}

// A result that reads as busy is tried again after a pause. With 30 busy reads the real result
// arrives after 30 pauses; with 150 the dialog gives up after 100 and returns ORV_ERR_BUSY, so a
// worker that never finishes cannot hold it for good.
TEST_F(CopyDlgTest, BusyResultIsReadAgainAHundredTimesAtMost)
{
    const struct {
        int busyFor;
        int expected;
        int pauses;
    } rows[] = {{30, static_cast<int>(ORV_ERR_CANCELLED), 30}, {150, static_cast<int>(ORV_ERR_BUSY), 100}};
    for (const auto& r : rows) {
        auto clock = std::make_shared<BusyClock>();
        // Puts the counting clock in place for this row only; the scope ends with the loop body,
        // and the next row starts with a clock of its own.
        devio::ScopedClock scoped(clock);
        FakeProgress progress;
        clock->busyFor = r.busyFor;
        clock->progress = &progress;
        DialogScript script([&](HWND dialog) {
            // Clears the count just before the pass ends, so that pauses made while the dialog was
            // opening are not taken for retries.
            clock->pauses = 0;
            progress.End(ORV_PROGRESS_CANCEL_REQUESTED, ORV_ERR_CANCELLED, true);
            Poll(dialog);
        }, IDD_COPY_PROGRESS);
        CCopyProgressDlg dlg;
        EXPECT_EQ(r.expected, dlg.RunProgress(progress.handle())) << r.busyFor;
        EXPECT_EQ(r.pauses, clock->pauses) << r.busyFor;
    }
}

}  // namespace
