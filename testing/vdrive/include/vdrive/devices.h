// The device face of virtual drives: "\\.\X:" with the filter driver's drive-handle codes and
// the standard storage codes, and the filter's control device "\\.\NEXRAPOL".
#pragma once

#include "vdrive/virtual_drive.h"

#include "devio/clock.h"
#include "devio/devio.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vdrive {

// Win32 control codes the drive handle answers.
namespace ioctl {
constexpr DWORD kScsiPassThrough = 0x0004D004;
constexpr DWORD kScsiPassThroughDirect = 0x0004D014;
constexpr DWORD kStorageQueryProperty = 0x002D1400;
constexpr DWORD kStorageMediaRemoval = 0x002D4804;
constexpr DWORD kStorageEjectMedia = 0x002D4808;
constexpr DWORD kDiskIsWritable = 0x00070024;
constexpr DWORD kLockVolume = 0x00090018;
constexpr DWORD kUnlockVolume = 0x0009001C;
constexpr DWORD kDismountVolume = 0x00090020;
}  // namespace ioctl

// State the filter driver keeps across drives: hide states per letter, AntiDLA, and a record
// of every control-device request.
class FilterState {
public:
    struct ControlRequest {
        DWORD code;
        uint32_t driveNumber;
    };
    uint8_t HideState(uint32_t index) const;
    void SetHideState(uint32_t index, uint8_t state);
    bool AntiDla() const;
    void SetAntiDla(bool on);
    // Without the filter in the drive stacks, drive handles refuse its codes as the class
    // driver does and nothing is hidden.
    bool Loaded() const;
    void SetLoaded(bool loaded);
    std::vector<ControlRequest> Requests() const;
    void Record(DWORD code, uint32_t driveNumber);
    uint32_t CountOf(DWORD code, uint32_t driveNumber) const;
    // Called outside the state's lock after each release of a drive's hold (drive number 1-26):
    // the moment the system sees the medium again and mounts it.
    using ReleaseObserver = std::function<void(uint32_t driveNumber)>;
    void SetReleaseObserver(ReleaseObserver observer);
    void NotifyRelease(uint32_t driveNumber);

private:
    mutable std::mutex lock_;
    std::mutex observerLock_;  // one call at a time, and none after the observer is replaced
    ReleaseObserver releaseObserver_;
    uint8_t hide_[27] = {};
    bool antiDla_ = false;
    bool loaded_ = true;
    std::vector<ControlRequest> requests_;
};

// One control request made on a drive handle.
struct IoctlRecord {
    DWORD code;
    DWORD inSize, outSize;
    DWORD error;
};

class DriveDevice : public devio::Device, public std::enable_shared_from_this<DriveDevice> {
public:
    DriveDevice(std::shared_ptr<VirtualDrive> drive, std::shared_ptr<FilterState> filter);

    DWORD Open(DWORD access, DWORD shareMode, DWORD disposition, DWORD flags,
               std::unique_ptr<devio::OpenFile>* file) override;
    DWORD GetVolumeInformation(devio::VolumeInformation* info) override;

    // A request of the CD-ROM class driver (SRB path), through the filter's hide and latch;
    // senseRoom is the size of the SRB's sense buffer.
    ScsiReply ClassRequest(ScsiRequest request, uint8_t senseRoom = 18);

    // Faults of the device itself.
    void DenyOpens(DWORD error, int times);            // -1: forever
    void FailIoctl(DWORD code, DWORD error, int times);  // -1: forever
    void FailClose(DWORD error, int times);

    // Once a recording has completed a session, GetVolumeInformationW reports the file system
    // its volume descriptors name (CD001: "CDFS" with the label; NSR02/NSR03: "UDF"), as the
    // system mounts it; a disc's own fileSystem field wins. Off: such a disc stays unmounted.
    void SetMountReport(bool on);
    bool MountReport() const;

    VirtualDrive& drive() { return *drive_; }
    char FilterLetter() const;
    bool EjectMonitor() const;
    bool EjectLatch() const;
    size_t OpenHandles() const;
    uint32_t Dismounts() const;
    uint32_t VolumeQueries() const;
    bool VolumeLocked() const;
    std::vector<IoctlRecord> Ioctls() const;

private:
    class Handle;
    friend class Handle;
    DWORD Control(Handle* h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned);
    DWORD PassThrough(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                      RequestPath path);
    uint8_t HideIndex() const;
    static void RecogniseVolume(const Disc& d, std::wstring* fileSystem, std::wstring* label);
    void CloseHandleOf(Handle* h);

    std::shared_ptr<VirtualDrive> drive_;
    std::shared_ptr<FilterState> filter_;
    mutable std::mutex lock_;
    char letter_ = 0;
    bool monitor_ = false, latch_ = false;
    std::vector<Handle*> handles_;
    Handle* lockOwner_ = nullptr;
    uint32_t dismounts_ = 0, volumeQueries_ = 0;
    bool mountReport_ = true;
    DWORD denyError_ = 0;
    int denyTimes_ = 0;
    DWORD closeError_ = 0;
    int closeTimes_ = 0;
    struct IoctlFault {
        DWORD code, error;
        int times;
    };
    std::vector<IoctlFault> faults_;
    mutable std::mutex ioctlLock_;
    std::vector<IoctlRecord> ioctls_;
};

class ControlDevice : public devio::Device {
public:
    ControlDevice(std::shared_ptr<FilterState> filter, std::function<size_t()> deviceCount);
    DWORD Open(DWORD access, DWORD shareMode, DWORD disposition, DWORD flags,
               std::unique_ptr<devio::OpenFile>* file) override;
    uint32_t Opens() const;

private:
    class Handle;
    std::shared_ptr<FilterState> filter_;
    std::function<size_t()> count_;
    mutable std::mutex lock_;
    uint32_t opens_ = 0;
};

// The virtual devices of one test: drives by letter, the control device when the filter is
// loaded, and a virtual clock. Everything is removed again when it goes.
class VirtualSystem {
public:
    explicit VirtualSystem(bool filterLoaded = true, bool virtualClock = true);
    ~VirtualSystem();
    VirtualSystem(const VirtualSystem&) = delete;
    VirtualSystem& operator=(const VirtualSystem&) = delete;

    std::shared_ptr<VirtualDrive> AddDrive(char letter, DriveConfig config = DriveConfig::DvdWriter());
    std::shared_ptr<DriveDevice> Device(char letter) const;
    void SetFilterLoaded(bool loaded);
    FilterState& filter() { return *filter_; }
    std::shared_ptr<ControlDevice> control() { return control_; }
    devio::VirtualClock* clock() { return clock_.get(); }

private:
    std::shared_ptr<FilterState> filter_;
    std::shared_ptr<ControlDevice> control_;
    std::map<char, std::shared_ptr<DriveDevice>> devices_;
    std::shared_ptr<devio::VirtualClock> clock_;
    std::shared_ptr<devio::Clock> previousClock_;
};

}  // namespace vdrive
