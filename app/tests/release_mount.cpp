/*
 * Holds back the volume report of a virtual writer until the session just recorded is mounted at
 * its letter. Bind installs a clock whose pauses call back here, Arm switches the report off, and
 * a later pause on the binding thread switches it on again. Bind must come before Arm, and each
 * Arm serves one recording.
 */
#include "release_mount.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

void ReleaseMount::GateClock::Sleep(DWORD milliseconds)
{
    CountingClock::Sleep(milliseconds);
    // Only pauses of exactly this length are taken for mount polls; others are merely counted.
    if (milliseconds == 500)
        if (ReleaseMount* mount = owner.load())
            mount->OpenWhenMounted();
}

ReleaseMount::~ReleaseMount()
{
    if (gate_)
        gate_->owner = nullptr;
}

void ReleaseMount::Bind(char letter, std::shared_ptr<vdrive::VirtualDrive> drive, vdrive::VirtualSystem& system,
                        std::shared_ptr<CountingClock>& clock, std::unique_ptr<devio::ScopedClock>& scopedClock)
{
    std::wstring error;
    letter_ = mountsim::Letter::Bind(static_cast<wchar_t>(letter), drive, &error);
    ASSERT_TRUE(letter_) << Narrow(error);
    letter_->FollowFilter(&system.filter(), DriveNumber(letter));
    system_ = &system;
    letter_char_ = letter;
    drive_ = drive;
    thread_ = ::GetCurrentThreadId();
    if (gate_)
        gate_->owner = nullptr;
    gate_ = std::make_shared<GateClock>();
    gate_->owner = this;
    // The old scoped clock goes first; plain assignment would build the new one while the old
    // still stood.
    scopedClock.reset();
    clock = gate_;
    scopedClock = std::make_unique<devio::ScopedClock>(gate_);
}

void ReleaseMount::Arm(std::function<void()> afterMount)
{
    ASSERT_TRUE(letter_);
    ASSERT_TRUE(letter_->WaitIdle());
    // Counted after the letter is idle: with 1 session here, the gate needs at least 2.
    sessionsAtArm_ = Sessions();
    afterMount_ = std::move(afterMount);
    armed_ = true;
    error_.clear();
    system_->Device(letter_char_)->SetMountReport(false);
}

uint16_t ReleaseMount::Sessions() const
{
    std::lock_guard<std::mutex> g(drive_->lock());
    return drive_->disc().CompleteSessions();
}

// The controller's mount polls pause on the recording's thread once the drive is let go: every
// release is queued by then, and the letter is waited for.
void ReleaseMount::OpenWhenMounted()
{
    // The wait comes last, so pauses on other threads or before the new session never block.
    if (!armed_ || ::GetCurrentThreadId() != thread_ || system_->Device(letter_char_)->OpenHandles() != 0 ||
        Sessions() <= sessionsAtArm_ || !letter_->WaitIdle())
        return;
    // Disarmed even when the mount failed: the error is kept and the volume stays unreported.
    armed_ = false;
    error_ = letter_->LastError();
    if (!error_.empty())
        return;
    if (afterMount_)
        afterMount_();
    system_->Device(letter_char_)->SetMountReport(true);
}
