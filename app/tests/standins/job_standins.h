// What the stand-ins of the settings holders and the write sequence answer;
// each test starts with a fresh record (JobStandIns() = {}). Their calls are logged to the job
// script.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct JobStandInRecord {
    // CWriteSequence::Run: the results of the jobs it ran.
    std::vector<int> jobResults;
    // Flags seen while the job ran: job flag, busy flag.
    std::vector<std::pair<BOOL, BOOL>> flagsDuringJob;
    // When set, CWriteSequence::Run calls it with the mode instead of running a job and returns
    // what it returns.
    std::function<int(int nMode)> onRun;
};

JobStandInRecord& JobStandIns();
