// What the stand-ins of the settings holders, the write column and the write sequence answer;
// each test starts with a fresh record (JobStandIns() = {}). Their calls are logged to the job
// script.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct JobStandInRecord {
    int fillSizeListResult = 1;
    int fillSizeListCalls = 0;
    std::vector<ULONGLONG> capacities;  // SetCapacity arguments
    // CWriteSequence::Run: the results of the jobs it ran.
    std::vector<int> jobResults;
    // Flags seen while the job ran: job flag, busy flag.
    std::vector<std::pair<BOOL, BOOL>> flagsDuringJob;
};

JobStandInRecord& JobStandIns();
