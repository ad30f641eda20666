// Tray lock, the eject watcher's messages in both detection modes, holding, and eject.
#include <gtest/gtest.h>

#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "devio/clock.h"
#include "drive/drive_access.h"
#include "fake_drive.h"
#include "message_window.h"
#include "drive/mmc.h"
#include "orvantix.h"

namespace {

using fake::ScsiCall;

// Each test starts with a fake drive, an open handle to it and a live window, all under a virtual
// clock. Members are destroyed in reverse order, so the window goes first and the clock outlasts
// the rig. TearDown runs before any of that, while the fake drive can still answer the closing
// handle.
class MediaLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = DRV_OpenDrive(rig.Number());
        ASSERT_NE(h, nullptr);
        ASSERT_NE(window.hwnd, nullptr);
        Clear();
    }
    void TearDown() override
    {
        // A test that closes the handle itself must set h to null, or it would be closed a second
        // time here.
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        rig.drive->calls.clear();
        rig.drive->ioctls.clear();
        rig.drive->mediaEvents.clear();
        rig.drive->latch = 0;
    }
    // Returns byte 4 of each logged PREVENT ALLOW MEDIUM REMOVAL command (1Eh), in the order sent.
    // Bit 0 asks for prevention and bit 1 makes the request a persistent one, so 03h, 01h is a
    // full lock and 02h, 00h a full unlock.
    std::vector<uint8_t> PreventBytes()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        std::vector<uint8_t> v;
        for (const ScsiCall& c : rig.drive->calls)
            if (c.Opcode() == 0x1E)
                v.push_back(c.cdb[4]);
        return v;
    }
    unsigned long Lock() { return DRV_LockMedia(window.hwnd, h, 1, kMediaLockMessage); }
    unsigned long Unlock() { return DRV_LockMedia(nullptr, h, 0, 0); }

    // Watchers poll once a second on the engine's clock; virtual time keeps the tests short.
    devio::ScopedClock clock{std::make_shared<devio::VirtualClock>()};
    fake::Rig rig{L'L'};
    MessageWindow window;
    HDRIVE h = nullptr;
};

TEST_F(MediaLock, LockingTwiceSendsPreventOnceAndStartsOneWatcher)
{
    EXPECT_EQ(Lock(), ORV_OK);
    EXPECT_EQ(Lock(), ORV_OK);
    EXPECT_EQ(PreventBytes(), (std::vector<uint8_t>{0x03, 0x01}));  // persistent, then not
    EXPECT_TRUE(rig.drive->prevented);
    EXPECT_TRUE(rig.drive->monitor);
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 1u);
    EXPECT_EQ(Unlock(), ORV_OK);
    EXPECT_EQ(PreventBytes(), (std::vector<uint8_t>{0x03, 0x01, 0x02, 0x00}));
    EXPECT_FALSE(rig.drive->prevented);
    EXPECT_FALSE(rig.drive->monitor);
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 2u);
}

TEST_F(MediaLock, AFailedLockIsNotRememberedAndStartsNoWatcher)
{
    std::atomic<int> refusals{2};  // both PREVENTs of the first lock
    rig.drive->script = [&](const ScsiCall& c) -> std::optional<fake::ScsiReply> {
        // The decrement comes last in the condition, so only commands that ask for prevention use
        // up a refusal. The first lock's 03h sees 2 and its 01h sees 1, both refused; the next
        // lock's 03h sees 0 and goes through.
        if (c.Opcode() == 0x1E && (c.cdb[4] & 1) && refusals-- > 0)
            return fake::ScsiReply::Check(5, 0x24, 0x00);
        return std::nullopt;
    };
    EXPECT_EQ(Lock(), ORV_ERR_COMMAND_FAILED);
    EXPECT_FALSE(rig.drive->prevented);
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 0u);
    // The next lock is sent to the drive again and then holds the tray.
    EXPECT_EQ(Lock(), ORV_OK);
    // Four bytes are two complete attempts: the refusal of 03h did not keep 01h from being sent,
    // and the failed lock did not suppress the second one.
    EXPECT_EQ(PreventBytes(), (std::vector<uint8_t>{0x03, 0x01, 0x03, 0x01}));
    EXPECT_TRUE(rig.drive->prevented);
    EXPECT_TRUE(rig.drive->monitor);
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 1u);
    EXPECT_EQ(DRV_EjectMedia(h, TRUE), ORV_ERR_COMMAND_FAILED);
    EXPECT_FALSE(rig.drive->trayOpen);
    EXPECT_EQ(Unlock(), ORV_OK);
    // The script refers to the local counter, and the fixture still closes the handle after this
    // body has returned, so the script must be removed first.
    rig.drive->script = nullptr;
}

TEST_F(MediaLock, UnlockingADriveNeverLockedOnlyAllowsRemoval)
{
    EXPECT_EQ(Unlock(), ORV_OK);
    EXPECT_EQ(PreventBytes(), (std::vector<uint8_t>{0x02, 0x00}));
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 0u);
    EXPECT_TRUE(window.Received().empty());
}

TEST_F(MediaLock, EjectButtonReachesTheWindowOnceInBothDetectionModes)
{
    // Mode 2 takes the button press from the filter's latch, and mode 1 polls the drive with GET
    // EVENT STATUS NOTIFICATION (4Ah). The 4Ah counts below tell the two apart.
    for (uint32_t mode : {2u, 1u}) {
        SCOPED_TRACE(mode);
        rig.drive->detectionMode = mode;
        Clear();
        window.onMessage = nullptr;
        // The window keeps the messages of earlier passes, so the second pass measures against
        // what the first one left behind.
        std::vector<WPARAM> before = window.Received();
        ASSERT_EQ(Lock(), ORV_OK);
        window.PumpFor(50);
        rig.drive->PressEject();
        ASSERT_TRUE(window.PumpUntil([&] { return window.Received().size() > before.size(); }));
        // Pumping on after the first message gives a duplicate time to arrive; without it the
        // count of one would prove little.
        window.PumpFor(200);
        std::vector<WPARAM> got = window.Received();
        ASSERT_EQ(got.size(), before.size() + 1);
        EXPECT_EQ(got.back(), WPARAM(ORV_EJECTMSG_EJECT_REQUEST));
        if (mode == 1) {  // the event watcher goes on polling
            EXPECT_TRUE(window.PumpUntil([&] { return rig.drive->CountOpcode(0x4A) > 2u; }));
        }
        EXPECT_EQ(Unlock(), ORV_OK);
        if (mode == 2) {
            EXPECT_EQ(rig.drive->CountOpcode(0x4A), 0u);  // the filter's latch only
        }
        // The watcher has ended: the drive hears nothing more from it.
        size_t calls = rig.drive->ioctls.size();
        window.PumpFor(100);
        EXPECT_EQ(rig.drive->ioctls.size(), calls);
    }
}

TEST_F(MediaLock, ARemovedDriveEndsTheEventWatcherOnce)
{
    rig.drive->detectionMode = 1;
    ASSERT_EQ(Lock(), ORV_OK);
    rig.drive->removed = true;
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(ORV_EJECTMSG_WATCH_ENDED) > 0; }));
    window.PumpFor(200);
    EXPECT_EQ(window.Received(), (std::vector<WPARAM>{ORV_EJECTMSG_WATCH_ENDED}));
    rig.drive->removed = false;
    // The drive stays in the list until it is unlocked.
    EXPECT_EQ(Lock(), ORV_OK);
    // The second Lock found the drive still listed and did not set the monitor again, so the count
    // stays at the one from the first lock.
    EXPECT_EQ(rig.drive->CountIoctl(IOCTL_NEXRAPOL_SET_EJECT_MONITOR), 1u);
    EXPECT_EQ(Unlock(), ORV_OK);
    EXPECT_FALSE(rig.drive->monitor);
}

TEST_F(MediaLock, EjectIsRefusedWhileLockedAndWorksAfterUnlock)
{
    ASSERT_EQ(Lock(), ORV_OK);
    EXPECT_EQ(DRV_EjectMedia(h, TRUE), ORV_ERR_COMMAND_FAILED);
    // 1Bh is the START STOP UNIT opcode, followed by sense key 5 and 53h/02h, medium removal
    // prevented.
    EXPECT_EQ(DRV_GetLastCommandError(nullptr), 0x1B055302u);
    EXPECT_FALSE(rig.drive->trayOpen);
    ASSERT_EQ(Unlock(), ORV_OK);
    EXPECT_EQ(DRV_EjectMedia(h, TRUE), ORV_OK);
    EXPECT_TRUE(rig.drive->trayOpen);
    EXPECT_EQ(DRV_EjectMedia(h, FALSE), ORV_OK);
    EXPECT_FALSE(rig.drive->trayOpen);
    std::vector<std::vector<uint8_t>> startStop;
    for (const ScsiCall& c : rig.drive->calls)
        if (c.Opcode() == 0x1B)
            startStop.push_back(c.cdb);
    // The refused eject is in the list too, so the engine sends it and the drive does the
    // refusing. In byte 4, 2 ejects and 3 loads.
    EXPECT_EQ(startStop, (std::vector<std::vector<uint8_t>>{{0x1B, 1, 0, 0, 2, 0},
                                                            {0x1B, 1, 0, 0, 2, 0},
                                                            {0x1B, 1, 0, 0, 3, 0}}));
}

TEST_F(MediaLock, TheNotifiedWindowCanUnlockAndEjectAtOnce)
{
    // The main program answers the eject button by unlocking and ejecting from its handler,
    // while the watcher is still waiting for that handler to return.
    for (uint32_t mode : {2u, 1u}) {
        SCOPED_TRACE(mode);
        rig.drive->detectionMode = mode;
        // The first pass ends with the tray open, which would satisfy the second pass's check
        // without an eject.
        rig.drive->trayOpen = false;
        unsigned long unlock = 1, eject = 1;
        DWORD took = 0;
        window.onMessage = [&](WPARAM w) {
            if (w != ORV_EJECTMSG_EJECT_REQUEST)
                return;
            DWORD start = ::GetTickCount();
            unlock = DRV_LockMedia(window.hwnd, h, 0, kMediaLockMessage);
            eject = DRV_EjectMedia(h, TRUE);
            took = ::GetTickCount() - start;
        };
        ASSERT_EQ(Lock(), ORV_OK);
        rig.drive->PressEject();
        ASSERT_TRUE(window.PumpUntil([&] { return eject != 1; }));
        EXPECT_EQ(unlock, ORV_OK);
        EXPECT_EQ(eject, ORV_OK);
        EXPECT_TRUE(rig.drive->trayOpen);
        // Waiting for the watcher instead of letting its message through would cost the whole
        // 10-second watcher wait.
        EXPECT_LT(took, 10000u);
        // The handler refers to locals of this pass, so it is dropped before they go out of scope.
        window.onMessage = nullptr;
    }
}

TEST_F(MediaLock, HoldingTheDriveParksItsWatcherUntilRelease)
{
    rig.drive->detectionMode = 1;
    ASSERT_EQ(Lock(), ORV_OK);
    window.PumpFor(30);
    ASSERT_EQ(orv::HoldDrive(rig.Number()), 1);
    // Read after HoldDrive has returned, so the watcher must already be parked by then; a single
    // late poll would break the equality below.
    size_t polls = rig.drive->CountOpcode(0x4A);
    rig.drive->PressEject();
    window.PumpFor(200);
    EXPECT_EQ(rig.drive->CountOpcode(0x4A), polls);
    EXPECT_TRUE(window.Received().empty());
    ASSERT_EQ(orv::ReleaseDrive(rig.Number()), 1);
    // The press made during the hold is not lost; it is reported once polling resumes.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(ORV_EJECTMSG_EJECT_REQUEST) == 1; }));
    // Holding a drive that is not locked parks nothing and does not fail.
    EXPECT_EQ(orv::HoldDrive(rig.Number() + 1), 1);
    EXPECT_EQ(orv::ReleaseDrive(rig.Number() + 1), 1);
    EXPECT_EQ(Unlock(), ORV_OK);
}

TEST_F(MediaLock, ClosingTheLockingHandleEndsTheLockButAnUnrelatedHandleDoesNot)
{
    ASSERT_EQ(Lock(), ORV_OK);
    HDRIVE other = DRV_OpenDrive(rig.Number());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(DRV_CloseDrive(other), ORV_OK);
    EXPECT_TRUE(rig.drive->prevented);
    EXPECT_TRUE(rig.drive->monitor);
    EXPECT_EQ(PreventBytes().size(), 2u);
    rig.drive->PressEject();
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(ORV_EJECTMSG_EJECT_REQUEST) == 1; }));

    EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
    h = nullptr;
    EXPECT_FALSE(rig.drive->prevented);
    EXPECT_FALSE(rig.drive->monitor);
    size_t calls = rig.drive->ioctls.size();
    window.PumpFor(100);
    EXPECT_EQ(rig.drive->ioctls.size(), calls);

    // An explicit unlock through any handle of the drive still unlocks it.
    h = DRV_OpenDrive(rig.Number());
    ASSERT_EQ(Lock(), ORV_OK);
    other = DRV_OpenDrive(rig.Number());
    EXPECT_EQ(DRV_LockMedia(nullptr, other, 0, 0), ORV_OK);
    EXPECT_FALSE(rig.drive->prevented);
    EXPECT_FALSE(rig.drive->monitor);
    EXPECT_EQ(DRV_CloseDrive(other), ORV_OK);
}

// Each of the four drives gets two threads: one locks and unlocks it 25 times while the other
// holds and releases it. The window passed is null, so the test looks at results and final state,
// not at messages.
TEST(MediaLockThreads, LockingUnlockingAndHoldingFromSeveralThreads)
{
    devio::ScopedClock clock{std::make_shared<devio::VirtualClock>()};
    std::vector<std::unique_ptr<fake::Rig>> rigs;
    for (wchar_t l : {L'E', L'F', L'G', L'H'}) {
        rigs.push_back(std::make_unique<fake::Rig>(l, false));
        // F uses the latch and the other three poll, so both kinds of watcher run side by side.
        rigs.back()->drive->detectionMode = l == L'F' ? 2 : 1;
    }
    fake::Control control;
    // The control object lives on the stack, so the shared pointer gets a deleter that does
    // nothing, and the device must be removed before the function returns.
    devio::InstallDevice(NEXRAPOL_CONTROL_DEVICE_PATH,
                         std::shared_ptr<devio::Device>(&control, [](devio::Device*) {}));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (auto& rig : rigs) {
        // The rigs vector is complete before the first thread starts and stays unchanged until the
        // joins, so this raw pointer remains valid.
        fake::Rig* r = rig.get();
        threads.emplace_back([r, &failures] {
            HDRIVE d = DRV_OpenDrive(r->Number());
            if (!d) {
                ++failures;
                return;
            }
            for (int i = 0; i < 25; ++i) {
                failures += DRV_LockMedia(nullptr, d, 1, 0) != ORV_OK;
                failures += DRV_LockMedia(nullptr, d, 0, 0) != ORV_OK;
            }
            // This lock is left in place so that closing the handle has to end it.
            failures += DRV_LockMedia(nullptr, d, 1, 0) != ORV_OK;
            failures += DRV_CloseDrive(d) != ORV_OK;
        });
        threads.emplace_back([r] {
            for (int i = 0; i < 25; ++i) {
                orv::HoldDrive(r->Number());
                orv::ReleaseDrive(r->Number());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto& rig : rigs) {
        SCOPED_TRACE(char(rig->letter));
        EXPECT_FALSE(rig->drive->prevented);  // the last close ended every lock
        EXPECT_FALSE(rig->drive->monitor);
    }
    devio::RemoveDevice(NEXRAPOL_CONTROL_DEVICE_PATH);
    EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);
}

}  // namespace
