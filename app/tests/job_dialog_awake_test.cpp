// Every job dialog keeps the machine awake for as long as it exists, and lets it sleep after.
#include <gtest/gtest.h>

#include "kelvas_fixture.h"
#include "jobs/copy_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"
#include "jobs/erase_progress_dlg.h"
#include "jobs/write_media_prog_dlg.h"
#include "keep_awake.h"

#include <vector>

namespace {

// Keeps the requested flags in call order, so the test sees both what a dialog asked for and how
// often it asked.
class StateRecorder : public vorUi::ExecutionStateSink {
public:
    DWORD SetState(DWORD flags) override
    {
        states.push_back(flags);
        return ES_CONTINUOUS;
    }
    std::vector<DWORD> states;
};

template <class Dialog>
class JobDialogAwakeTest : public KelvasTest {};

using JobDialogs = ::testing::Types<CCopyProgressDlg, CDataDiscCompDlg, CEraseProgressDlg, CWriteMediaProgDlg>;
TYPED_TEST_SUITE(JobDialogAwakeTest, JobDialogs);

TYPED_TEST(JobDialogAwakeTest, KeepsTheSystemAwakeWhileItExists)
{
    constexpr DWORD kAwake = ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED;
    StateRecorder recorder;
    vorUi::ExecutionStateSink* previous = vorUi::SetExecutionStateSink(&recorder);
    {
        // Constructing the dialog is enough to make the request; the inner scope then destroys it
        // before the second check.
        TypeParam dlg;
        EXPECT_EQ(std::vector<DWORD>{kAwake}, recorder.states);
    }
    // Put back only after the dialog is gone, so its release call still lands in the recorder, and
    // before the recorder leaves scope.
    vorUi::SetExecutionStateSink(previous);
    EXPECT_EQ((std::vector<DWORD>{kAwake, ES_CONTINUOUS}), recorder.states);
}

}  // namespace
