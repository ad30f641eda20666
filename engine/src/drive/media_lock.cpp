#include "drive/media_lock.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "devio/clock.h"
#include "devio/devio.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "nexrapol_ioctl.h"

namespace orv {
namespace {

// How long an unlock or a hold waits for a watcher that is inside a drive command or a message.
constexpr DWORD kWatcherWaitMs = 10000;

// One eject watcher. It is paused and stopped only between two polls, never in the middle of a
// drive command or a heap call, so holding or unlocking cannot freeze the thread that asks.
struct Watcher {
    HDRIVE drive = nullptr;
    HWND window = nullptr;
    UINT message = 0;
    HANDLE stopEvent = nullptr;  // manual reset: set once, to end the watcher
    HANDLE runEvent = nullptr;   // manual reset: set while not paused
    HANDLE idleEvent = nullptr;  // manual reset: set while not inside a poll
    std::mutex lock;
    bool stop = false;
    bool paused = false;
    bool busy = false;
    DWORD notifiedThread = 0;  // the window's thread while a notification is being sent

    ~Watcher()
    {
        for (HANDLE h : {stopEvent, runEvent, idleEvent})
            if (h)
                ::CloseHandle(h);
    }
    bool Create()
    {
        stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        runEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        idleEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        return stopEvent && runEvent && idleEvent;
    }
};

struct LockNode {
    int drive = 0;
    HDRIVE lockHandle = nullptr;  // the handle the drive was locked through
    HANDLE thread = nullptr;
    std::shared_ptr<Watcher> watcher;
};

std::mutex g_listLock;
std::vector<LockNode> g_locked;  // in locking order

// Waits for one of the handles while letting messages sent to this thread's windows through: a
// watcher may be inside SendMessageW to a window of the waiting thread.
bool WaitPumping(const HANDLE* handles, DWORD count, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        DWORD w = ::MsgWaitForMultipleObjects(count, handles, FALSE, timeoutMs - elapsed,
                                              QS_SENDMESSAGE);
        if (w < WAIT_OBJECT_0 + count)
            return true;
        if (w != WAIT_OBJECT_0 + count)
            return false;
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// Starts a poll unless the watcher is to stop; waits while it is paused.
bool EnterPoll(Watcher& w)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.stop)
                return false;
            if (!w.paused) {
                w.busy = true;
                ::ResetEvent(w.idleEvent);
                return true;
            }
        }
        HANDLE wake[2] = {w.stopEvent, w.runEvent};
        ::WaitForMultipleObjects(2, wake, FALSE, INFINITE);
    }
}

void LeavePoll(Watcher& w)
{
    std::lock_guard<std::mutex> g(w.lock);
    w.busy = false;
    ::SetEvent(w.idleEvent);
}

bool StopRequested(Watcher& w) { return ::WaitForSingleObject(w.stopEvent, 0) == WAIT_OBJECT_0; }

// The pause between polls, on the engine's clock; true when the watcher is to stop.
bool PauseBetweenPolls(Watcher& w, DWORD ms)
{
    std::shared_ptr<devio::Clock> clock = devio::GetClock();
    if (dynamic_cast<devio::RealClock*>(clock.get()))
        return ::WaitForSingleObject(w.stopEvent, ms) == WAIT_OBJECT_0;
    clock->Sleep(ms);
    return StopRequested(w);
}

// Sends a notification; false when the watcher is to stop (then it touches the drive no more:
// the window may have unlocked and closed it meanwhile).
bool Notify(Watcher& w, WPARAM what)
{
    if (StopRequested(w))
        return false;
    DWORD thread = ::GetWindowThreadProcessId(w.window, nullptr);
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.notifiedThread = thread;
    }
    ::SendMessageW(w.window, w.message, what, 0);
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.notifiedThread = 0;
    }
    return !StopRequested(w);
}

// True when the calling thread is the one handling this watcher's notification: waiting for
// the watcher there would wait for ourselves.
bool CalledFromNotification(Watcher& w)
{
    std::lock_guard<std::mutex> g(w.lock);
    return w.notifiedThread != 0 && w.notifiedThread == ::GetCurrentThreadId();
}

bool ReadEjectLatch(HDRIVE drive, uint8_t* latch)
{
    DWORD returned = 0;
    *latch = 0;
    return devio::DeviceIoControl(drive, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, latch, 1,
                                  &returned, nullptr) &&
           returned >= 1;
}

// GET EVENT STATUS NOTIFICATION, media class; *ejectRequest when the drive reports a press.
unsigned long PollMediaEvent(HDRIVE drive, bool* ejectRequest)
{
    uint8_t event[8] = {};
    uint32_t got = 0;
    unsigned long r = MmcGetEventStatus(drive, 0x10, event, sizeof event, &got);
    // Only a media-class event that the drive actually sent counts (NEA clear, class 4).
    *ejectRequest = r == ORV_OK && got >= 5 && !(event[2] & 0x80) && (event[2] & 0x07) == 4 &&
                    (event[4] & 0x0F) == 1;
    return r;
}

DWORD WINAPI EjectWatcher(LPVOID parameter)
{
    std::shared_ptr<Watcher> owned(*static_cast<std::shared_ptr<Watcher>*>(parameter));
    delete static_cast<std::shared_ptr<Watcher>*>(parameter);
    Watcher& w = *owned;
    const int mode = GetDetectionMode(w.drive);
    for (;;) {
        if (!EnterPoll(w))
            return 0;
        if (mode == 2) {
            uint8_t latch = 0;
            bool pressed = ReadEjectLatch(w.drive, &latch) && latch == 1;
            if (PauseBetweenPolls(w, 1000)) {
                LeavePoll(w);
                return 0;
            }
            if (pressed) {
                if (!Notify(w, ORV_EJECTMSG_EJECT_REQUEST)) {
                    LeavePoll(w);
                    return 0;
                }
                ReadEjectLatch(w.drive, &latch);  // drops a press latched meanwhile
            }
        } else {
            bool pressed = false;
            unsigned long r = PollMediaEvent(w.drive, &pressed);
            if (PauseBetweenPolls(w, 1000)) {
                LeavePoll(w);
                return 0;
            }
            if (r != ORV_OK) {
                LeavePoll(w);
                Notify(w, ORV_EJECTMSG_WATCH_ENDED);
                return r;
            }
            if (pressed) {
                if (!Notify(w, ORV_EJECTMSG_EJECT_REQUEST)) {
                    LeavePoll(w);
                    return 0;
                }
                uint8_t latch = 0;
                ReadEjectLatch(w.drive, &latch);
                PollMediaEvent(w.drive, &pressed);  // consumes the event
            }
        }
        LeavePoll(w);
    }
}

void StopWatcher(LockNode& node)
{
    if (!node.watcher)
        return;
    Watcher& w = *node.watcher;
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.stop = true;
    }
    ::SetEvent(w.stopEvent);
    // A watcher that does not end in time, or that waits for this very thread to answer its
    // notification, ends on its own: it owns its state.
    if (node.thread && !CalledFromNotification(w))
        WaitPumping(&node.thread, 1, kWatcherWaitMs);
    if (node.thread)
        ::CloseHandle(node.thread);
    node.thread = nullptr;
    node.watcher.reset();
}

std::shared_ptr<Watcher> FindWatcher(int driveNumber)
{
    std::lock_guard<std::mutex> g(g_listLock);
    for (const LockNode& node : g_locked)
        if (node.drive == driveNumber)
            return node.watcher;
    return nullptr;
}

void SetEjectMonitor(HDRIVE drive, uint32_t on)
{
    uint8_t in[4] = {static_cast<uint8_t>(on), 0, 0, 0};
    uint8_t out = 0;
    DWORD returned = 0;
    devio::DeviceIoControl(drive, IOCTL_NEXRAPOL_SET_EJECT_MONITOR, in, sizeof in, &out, 1,
                           &returned, nullptr);
}

// Starts the watcher of a drive whose tray was just locked and lists the drive. When another
// call listed it meanwhile, that one's watcher stays and ours is stopped again.
unsigned long AddLockedDrive(HWND window, HDRIVE drive, int driveNumber, UINT message)
{
    auto* w = new (std::nothrow) Watcher;
    std::shared_ptr<Watcher> watcher(w);
    auto* parameter = w && w->Create() ? new (std::nothrow) std::shared_ptr<Watcher>(watcher) : nullptr;
    if (!parameter)
        return ORV_ERR_OUT_OF_MEMORY;
    watcher->drive = drive;
    watcher->window = window;
    watcher->message = message;
    LockNode node;
    node.drive = driveNumber;
    node.lockHandle = drive;
    node.watcher = watcher;
    SetEjectMonitor(drive, 1);  // also clears the latch
    node.thread = ::CreateThread(nullptr, 0, EjectWatcher, parameter, 0, nullptr);
    if (!node.thread) {
        delete parameter;
        SetEjectMonitor(drive, 0);
        return ORV_ERR_CREATE_THREAD;
    }
    bool listed = false;
    {
        std::lock_guard<std::mutex> g(g_listLock);
        for (const LockNode& other : g_locked)
            listed = listed || other.drive == driveNumber;
        if (!listed) {
            try {
                g_locked.push_back(node);
                return ORV_OK;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    StopWatcher(node);
    if (listed)
        return ORV_OK;
    SetEjectMonitor(drive, 0);
    return ORV_ERR_OUT_OF_MEMORY;
}

}  // namespace

void PauseEjectWatcher(int driveNumber)
{
    std::shared_ptr<Watcher> w = FindWatcher(driveNumber);
    if (!w)
        return;
    bool wasBusy;
    {
        std::lock_guard<std::mutex> g(w->lock);
        w->paused = true;
        ::ResetEvent(w->runEvent);
        wasBusy = w->busy;
    }
    if (wasBusy && !CalledFromNotification(*w)) {
        HANDLE done[2] = {w->idleEvent, w->stopEvent};
        WaitPumping(done, 2, kWatcherWaitMs);
    }
}

void ResumeEjectWatcher(int driveNumber)
{
    std::shared_ptr<Watcher> w = FindWatcher(driveNumber);
    if (!w)
        return;
    std::lock_guard<std::mutex> g(w->lock);
    w->paused = false;
    ::SetEvent(w->runEvent);
}

bool LockedThroughOtherHandle(int driveNumber, HDRIVE drive)
{
    HDRIVE owner = nullptr;
    {
        std::lock_guard<std::mutex> g(g_listLock);
        for (const LockNode& node : g_locked)
            if (node.drive == driveNumber)
                owner = node.lockHandle;
    }
    return owner && owner != drive && IsTrackedOpenDrive(owner);
}

int GetDetectionMode(HDRIVE drive)
{
    uint8_t out[4] = {};
    DWORD returned = 0;
    if (!devio::DeviceIoControl(drive, IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, out,
                                sizeof out, &returned, nullptr))
        return 0;
    uint32_t mode = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                    uint32_t(out[3]) << 24;
    return mode == 1 || mode == 2 ? static_cast<int>(mode) : 0;
}

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL DRV_LockMedia(HWND window, HDRIVE drive, int lock, UINT message)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    if (lock != 0 && lock != 1)
        return ORV_ERR_INVALID_PARAMETER;
    const int n = DRV_GetDriveNumber(drive);
    if (lock) {
        {
            std::lock_guard<std::mutex> g(g_listLock);
            for (const LockNode& node : g_locked)
                if (node.drive == n)
                    return ORV_OK;  // already locked: not even the window changes
        }
        MmcPreventAllowMediumRemoval(drive, 1, 1);
        const unsigned long result = MmcPreventAllowMediumRemoval(drive, 1, 0);
        // The drive enters the list only once its tray is locked and watched: a failed lock is
        // not remembered, so the next call tries again.
        if (result != ORV_OK)
            return result;
        const unsigned long started = AddLockedDrive(window, drive, n, message);
        if (started != ORV_OK) {
            MmcPreventAllowMediumRemoval(drive, 0, 1);
            MmcPreventAllowMediumRemoval(drive, 0, 0);
        }
        return started;
    }

    MmcPreventAllowMediumRemoval(drive, 0, 1);
    const unsigned long result = MmcPreventAllowMediumRemoval(drive, 0, 0);

    LockNode removed;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(g_listLock);
        for (auto it = g_locked.begin(); it != g_locked.end(); ++it) {
            if (it->drive == n) {
                removed = *it;
                g_locked.erase(it);
                found = true;
                break;
            }
        }
    }
    if (found) {
        StopWatcher(removed);
        SetEjectMonitor(drive, 0);
    }
    return result;
}

unsigned long ORV_CALL DRV_EjectMedia(HDRIVE drive, BOOL eject)
{
    if (IsBadHandle(drive))
        return ORV_ERR_INVALID_HANDLE;
    return MmcStartStopUnit(drive, 1, eject ? 0 : 1);
}
