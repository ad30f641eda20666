// A CD letter that shows what a virtual drive holds, as Windows would mount it: the last
// session's file system unpacked by an outside reader, or TrackNN.cda files for an audio disc,
// followed by the device broadcast.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mountsim/mountsim.h"
#include "vdrive/virtual_drive.h"

namespace mountsim {

// Runs a script with the host's /bin/sh and waits for it at most timeoutMs. Returns its exit
// status, or -1 when it could not start or did not finish; *output gets what it wrote.
int RunHost(const std::string& script, DWORD timeoutMs, std::string* output);
// The host path of a Windows path; empty when Wine gives none.
std::string HostPath(const std::wstring& path);

enum class MountMode {
    Automatic,  // broadcasts as the change happens
    Delayed,    // broadcasts held until Deliver()
    None,       // the letter follows the disc, nothing is broadcast
};

class Letter {
public:
    // Binds a CD letter of the prefix to drive; null with *error when the letter is no CD letter.
    // A disc already in the drive is mounted at once.
    static std::unique_ptr<Letter> Bind(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive,
                                        std::wstring* error);
    ~Letter();
    Letter(const Letter&) = delete;
    Letter& operator=(const Letter&) = delete;

    void SetMode(MountMode mode);
    // Sends the broadcasts held back in delayed mode.
    void Deliver();
    // Mounts the disc again and announces it, as after the filter releases its hold.
    void Remount();

    std::wstring Root() const;   // L"R:\\"
    // Messages of the reader's last failure; empty after a good mount.
    std::string LastError() const;
    int Arrivals() const;        // broadcasts sent so far
    int Removals() const;
    int Unanswered() const;      // windows that did not answer in time

private:
    Letter(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive);
    void OnChange(vdrive::VirtualDrive::MediaChange change);
    bool Mount();    // false when the reader failed (no folder then)
    void Unmount();
    void Announce(VolumeEvent event);

    const wchar_t letter_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::string hostBase_;    // the work folder on the host, with the trailing slash
    std::string folder_;      // where the letter points, on the host
    mutable std::mutex lock_;
    MountMode mode_ = MountMode::Automatic;
    std::vector<VolumeEvent> held_;
    std::string lastError_;
    int arrivals_ = 0, removals_ = 0, unanswered_ = 0;
};

}  // namespace mountsim
