// What the stand-ins of the settings holders, the write column, the media-player lookup and the
// write sequence answer; each test starts with a fresh record (JobStandIns() = {}). Their calls
// are logged to the job script.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct JobStandInRecord {
    // WmpCdInfo::GetCdInfo: the count it reports and the names it hands out (count + 1 entries
    // each, entry 0 empty, are made from these; missing names are empty).
    DWORD wmpResult = 0;
    std::vector<std::wstring> wmpTitles, wmpArtists;
    int wmpCalls = 0;
    int wmpObjects = 0;  // WmpCdInfo objects alive
    int checkWmpCalls = 0;
    int fillSizeListResult = 1;
    int fillSizeListCalls = 0;
    std::vector<ULONGLONG> capacities;  // SetCapacity arguments
    // CWriteSequence::Run: the results of the jobs it ran.
    std::vector<int> jobResults;
    // Flags seen while the job ran: job flag, busy flag.
    std::vector<std::pair<BOOL, BOOL>> flagsDuringJob;
};

JobStandInRecord& JobStandIns();
