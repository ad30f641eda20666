// The program in the language of the run (LC_ALL and ORV_LANG set by each language's ctest
// entry): the start-up menu, the main window's menu bar, the options dialog and the recording
// dialog show that language's own resources, and leave lang_<language>_<window>.png behind.
#include "controller_rig.h"
#include "dialog_script.h"
#include "fake_progress.h"
#include "kelvas_fixture.h"

#include "jobs/write_media_prog_dlg.h"
#include "resource.h"
#include "shell/modes.h"
#include "uidriver/resource_texts.h"

#include <string>

namespace {

HMODULE Module() { return ::GetModuleHandleW(nullptr); }

// What is on the screen of the window, painted first (it may belong to another thread).
void SaveLanguagePng(HWND h, const std::string& what)
{
    ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(uidriver::SaveWindowPng(h, "lang_" + uidriver::LanguageOfRun().tag + "_" + what));
}

// The run's language, checked and held; a build without its resources skips the test.
template <class Base>
class InRunLanguage : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        const std::string skip = uidriver::LanguageRunSkipReason(Module(), RT_MENU, MAKEINTRESOURCEW(IDR_MAINFRAME));
        if (!skip.empty()) GTEST_SKIP() << skip;
        lang_ = uidriver::LanguageOfRun().id;
    }
    LANGID lang_ = 0;
};

class LanguageRunTest : public InRunLanguage<KelvasTest> {};
class LanguageRunRecordingTest : public InRunLanguage<ControllerTest> {};

}  // namespace

// The program as a user starts it: the start-up menu, then the main window in the chosen mode,
// then the options dialog from its command.
TEST_F(LanguageRunTest, StartupMenuMainWindowAndOptions)
{
    StartSetup setup;
    setup.realStartMenu = true;
    RunningApp app(setup);
    HWND menu = uidriver::FindDialog(IDD_MODE_SELECT);
    ASSERT_NE(nullptr, menu);
    uidriver::ExpectDialogInLanguage(menu, Module(), IDD_MODE_SELECT, lang_, {{IDC_MODE_ADVANCED, IDS_ADVANCED_MENU}});
    SaveLanguagePng(menu, "startup_menu");
    uidriver::Click(menu, IDC_MODE_DATA_DISC);

    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    uidriver::ExpectMenuInLanguage(frame, Module(), IDR_MAINFRAME, lang_);
    SaveLanguagePng(frame, "main");

    ::PostMessageW(frame, WM_COMMAND, MAKEWPARAM(ID_APP_OPTION, 0), 0);
    HWND options = uidriver::FindDialog(IDD_APP_OPTION);
    ASSERT_NE(nullptr, options);
    uidriver::ExpectDialogInLanguage(options, Module(), IDD_APP_OPTION, lang_);
    SaveLanguagePng(options, "options");
    uidriver::Command(options, IDCANCEL);
    uidriver::WaitUntil([options] { return !::IsWindow(options); }, uidriver::kDefaultTimeoutMs, "the options dialog to close");
    EXPECT_EQ(0, app.CloseAndWait());
}

// The recording dialog of a data disc while it writes: its title and phase come from the
// string table.
TEST_F(LanguageRunRecordingTest, RecordingDialog)
{
    FakeProgress progress;
    DialogScript script([&](HWND dialog) {
        progress.Blocks(0, 9000);
        progress.Set(ORV_PROGRESS_RUNNING, ORV_PHASE_WRITING, 3000, 9000);
        clock_->Sleep(1000);
        ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0);
        uidriver::ExpectDialogInLanguage(dialog, Module(), IDD_WRITE_MEDIA_PROGRESS, lang_,
                                         {{0, IDS_MSG_15290}, {IDC_WRITE_PHASE, IDS_MSG_15271}});
        SaveLanguagePng(dialog, "recording");
        progress.End(ORV_PROGRESS_DONE, ORV_OK);
        ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0);
    });
    CWriteMediaProgDlg dlg;
    EXPECT_EQ(ORV_OK, dlg.RunProgress(progress.handle(), 100, MODE_DATA_DISC, FALSE));
    EXPECT_TRUE(script.ran);
}
