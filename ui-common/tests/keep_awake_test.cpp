// The keep-awake requests through a recording sink: away mode first, the retry without it when
// the system refuses the flag, and the plain continuous state at the end.
#include <gtest/gtest.h>

#include "keep_awake.h"

#include <vector>

namespace {

class Recorder : public vorUi::ExecutionStateSink {
public:
    explicit Recorder(std::vector<DWORD> answers) : answers_(std::move(answers)) {}
    DWORD SetState(DWORD flags) override
    {
        calls.push_back(flags);
        const size_t i = calls.size() - 1;
        return i < answers_.size() ? answers_[i] : ES_CONTINUOUS;
    }
    std::vector<DWORD> calls;

private:
    std::vector<DWORD> answers_;
};

struct Installed {
    explicit Installed(Recorder* r) : previous(vorUi::SetExecutionStateSink(r)) {}
    ~Installed() { vorUi::SetExecutionStateSink(previous); }
    vorUi::ExecutionStateSink* previous;
};

const DWORD kAway = ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED;
const DWORD kSystem = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

struct Case {
    const char* name;
    std::vector<DWORD> answers;
    std::vector<DWORD> expectedCalls;
    DWORD expectedResult;
};

TEST(KeepAwake, AwayModeFirstAndRetryWithoutItWhenRefused)
{
    const Case cases[] = {
        {"AwayModeAccepted", {ES_CONTINUOUS}, {kAway}, ES_CONTINUOUS},
        {"AwayModeRefusedAsOnXp", {0, ES_CONTINUOUS | 1}, {kAway, kSystem}, ES_CONTINUOUS | 1},
        {"BothRefused", {0, 0}, {kAway, kSystem}, 0},
    };
    for (const Case& c : cases) {
        Recorder recorder(c.answers);
        Installed installed(&recorder);
        EXPECT_EQ(c.expectedResult, vorUi::KeepSystemAwake()) << c.name;
        EXPECT_EQ(c.expectedCalls, recorder.calls) << c.name;
    }
}

TEST(KeepAwake, AllowSleepLeavesOnlyTheContinuousState)
{
    Recorder recorder({});
    Installed installed(&recorder);
    vorUi::AllowSystemSleep();
    EXPECT_EQ(std::vector<DWORD>{ES_CONTINUOUS}, recorder.calls);
}

TEST(KeepAwake, SystemCallIsTheDefault)
{
    // Nothing installed: the real call answers with the previous state, never 0 here.
    EXPECT_NE(0u, vorUi::KeepSystemAwake());
    EXPECT_NE(0u, vorUi::AllowSystemSleep());
}

}  // namespace
