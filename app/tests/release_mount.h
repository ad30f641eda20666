// Windows' view of a virtual writer at its letter while the controller verifies a recording: the
// last session unpacked by an outside reader each time the drive is let go (mountsim), and the
// volume reported to the controller's mount polls only once that new session is mounted.
#pragma once
#include "controller_rig.h"

#include "devio/clock.h"
#include "mountsim/mount.h"
#include "vdrive/devices.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ReleaseMount {
public:
    ReleaseMount() = default;
    ~ReleaseMount();
    ReleaseMount(const ReleaseMount&) = delete;
    ReleaseMount& operator=(const ReleaseMount&) = delete;

    // Binds the CD letter to drive, following system's filter; the test's clock (clock, and the
    // scoped one that makes it the process's) becomes one whose pauses of the mount polls wait
    // for the mount. The thread that binds is the one whose polls wait: the recording's.
    void Bind(char letter, std::shared_ptr<vdrive::VirtualDrive> drive, vdrive::VirtualSystem& system,
              std::shared_ptr<CountingClock>& clock, std::unique_ptr<devio::ScopedClock>& scopedClock);
    // Before a recording: the volume is reported (so the controller's compare starts) only once
    // the new session is mounted; afterMount runs in between, a change after the mount.
    void Arm(std::function<void()> afterMount = {});
    // The letter goes (before the virtual system does: it follows the filter).
    void Unbind() { letter_.reset(); }

    bool Bound() const { return letter_ != nullptr; }
    // The reader's complaint, when the mount failed.
    const std::string& Error() const { return error_; }
    // "X:\" and the mounted path of a file of a source tree dropped onto the root.
    std::wstring Root() const { return std::wstring(1, static_cast<wchar_t>(letter_char_)) + L":\\"; }
    std::wstring MountedOf(const std::wstring& tree, const std::wstring& rel) const
    {
        return Root() + tree.substr(tree.rfind(L'\\') + 1) + (rel.empty() ? L"" : L"\\" + rel);
    }
    // Waits until the letter has handled every change of the drive.
    bool Idle() const { return letter_ && letter_->WaitIdle(); }

private:
    // The test's clock may outlive this object: it forgets it then.
    class GateClock : public CountingClock {
    public:
        void Sleep(DWORD milliseconds) override;
        std::atomic<ReleaseMount*> owner{nullptr};
    };
    uint16_t Sessions() const;
    void OpenWhenMounted();

    std::shared_ptr<GateClock> gate_;
    std::unique_ptr<mountsim::Letter> letter_;
    vdrive::VirtualSystem* system_ = nullptr;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    char letter_char_ = 0;
    DWORD thread_ = 0;
    uint16_t sessionsAtArm_ = 0;
    bool armed_ = false;
    std::function<void()> afterMount_;
    std::string error_;
};
