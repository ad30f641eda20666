// A CD letter that shows what a virtual drive holds, as Windows would mount it: the last
// session's file system unpacked by an outside reader, or TrackNN.cda files for an audio disc,
// followed by the device broadcast.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mountsim/mountsim.h"
#include "vdrive/devices.h"
#include "vdrive/virtual_drive.h"

namespace mountsim {

// Runs a script with the host's /bin/sh and waits for it at most timeoutMs. Returns its exit
// status, or -1 when it could not start or did not finish; *output gets what it wrote.
int RunHost(const std::string& script, DWORD timeoutMs, std::string* output);
// The host path of a Windows path; empty when Wine gives none.
std::string HostPath(const std::wstring& path);

enum class MountMode {
    Automatic,  // mounts and broadcasts as the change happens
    Delayed,    // mounts as the change happens, broadcasts held until Deliver()
    DelayedBy,  // mounts and broadcasts a set time after the change, on the process clock
    None,       // the letter follows the disc, nothing is broadcast
};

// Changes of the drive are handled in order on the letter's own thread, which also sends the
// broadcasts, as the system's mount does: the thread that moved the tray or closed the drive
// gets them later, from its message loop (or WaitIdle).
class Letter {
public:
    // Binds a CD letter of the prefix to drive; null with *error when the letter is no CD letter.
    // A disc already in the drive is mounted at once, without a broadcast.
    static std::unique_ptr<Letter> Bind(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive,
                                        std::wstring* error);
    ~Letter();
    Letter(const Letter&) = delete;
    Letter& operator=(const Letter&) = delete;

    // delayMs counts for DelayedBy only: the time on devio's clock from a change to its mount.
    void SetMode(MountMode mode, DWORD delayMs = 0);
    // Sends the broadcasts held back in delayed mode (from the calling thread).
    void Deliver();
    // Mounts the disc again and announces it, as after the filter releases its hold.
    void Remount();
    // Remounts each time the filter releases its hold on driveNumber (1 for A:), as DRV_CloseDrive
    // does after a write, rip or erase. The filter must outlive the letter; null stops following.
    void FollowFilter(vdrive::FilterState* filter, uint32_t driveNumber);

    // True when no change is being handled and none is due yet.
    bool Idle() const;
    // Waits until Idle(), handling what is sent to this thread's windows meanwhile; false when
    // limitMs of real time passed first.
    bool WaitIdle(DWORD limitMs = 300000) const;

    std::wstring Root() const;   // L"R:\\"
    // Messages of the reader's last failure; empty after a good mount.
    std::string LastError() const;
    int Arrivals() const;        // broadcasts sent so far
    int Removals() const;
    int Unanswered() const;      // windows that did not answer in time

private:
    enum class Change { Arrived, Gone, Released };
    struct Job {
        Change change;
        bool timed;   // waits until due on the process clock
        DWORD due;
    };
    Letter(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive);
    void Enqueue(Change change);
    void Run();
    void Handle(Change change);
    bool DiscVisible() const;
    bool Mount();    // false when the reader failed (no folder then)
    void Unmount();
    void Announce(VolumeEvent event);
    bool IdleLocked() const;

    const wchar_t letter_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    vdrive::FilterState* filter_ = nullptr;
    std::string hostBase_;    // the work folder on the host, with the trailing slash
    std::string folder_;      // where the letter points, on the host
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool busy_ = false, stop_ = false, finished_ = false;
    bool shown_ = false;      // an arrival (or the first mount) stands with no removal since
    std::thread worker_;
    MountMode mode_ = MountMode::Automatic;
    DWORD delayMs_ = 0;
    std::vector<VolumeEvent> held_;
    std::string lastError_;
    int arrivals_ = 0, removals_ = 0, unanswered_ = 0;
};

}  // namespace mountsim
