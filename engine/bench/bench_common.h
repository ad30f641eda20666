// What the timing programs share: a seconds clock and a trimmer of the virtual drive's log.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "vdrive/virtual_drive.h"

namespace bench {

inline double Now()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

// The virtual drive keeps every command it saw; drop them so that only the work is measured.
class LogTrimmer {
public:
    explicit LogTrimmer(std::shared_ptr<vdrive::VirtualDrive> drive)
        : thread_([this, drive] {
              while (!done_) {
                  drive->ClearLog();
                  Sleep(20);
              }
          })
    {
    }
    ~LogTrimmer()
    {
        done_ = true;
        thread_.join();
    }
    LogTrimmer(const LogTrimmer&) = delete;
    LogTrimmer& operator=(const LogTrimmer&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace bench
