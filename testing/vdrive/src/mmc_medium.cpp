// Tray, medium, locks and events.
#include "internal.h"

#include <algorithm>

namespace vdrive {

// Models the tray, the disc in it, the removal locks and the events a host polls for. Insert,
// RemoveDisc, OpenTray and CloseTray act from outside the command path: they change the state
// under lock_ and call NotifyMedia once it is released. The command handlers work on the same
// flags and event queue without taking lock_ themselves. Each path that closes the tray on a disc
// goes through LoadMedium, and GetEventStatus takes queued events out one per call.
void VirtualDrive::QueueEvent(MediaEvent e)
{
    mediaEvents_.push_back(e);
}

// Takes no lock, so Insert and CloseTray call it while holding lock_. disc_ must already be the
// new disc, because its protection bits are edited here.
void VirtualDrive::LoadMedium()
{
    notReadyLeft_ = config_.becomeReadyPolls;
    disc_.writeProtection &= uint8_t(~1);  // SWPP lasts until the medium changes; PWP stays on the disc
    MediumLoaded();  // a new medium forgets cue sheet, reservations and busy state
    unitAttention_ = config_.unitAttentionOnChange;
    QueueEvent(MediaEvent::NewMedia);
}

void VirtualDrive::Insert(Disc disc)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        disc_ = std::move(disc);
        hasDisc_ = true;
        trayOpen_ = false;
        LoadMedium();
    }
    NotifyMedia();
}

void VirtualDrive::RemoveDisc()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // With the tray already open, the removal was queued when it opened, so it is not reported
        // twice.
        if (hasDisc_ && !trayOpen_)
            QueueEvent(MediaEvent::Removal);
        hasDisc_ = false;
        trayOpen_ = true;
        disc_ = Disc();
    }
    NotifyMedia();
}

void VirtualDrive::OpenTray()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (trayOpen_)
            return;
        // Ignores the prevent flags; PressEjectButton and StartStopUnit check them before opening.
        // The disc stays in the open tray, and CloseTray loads it again.
        trayOpen_ = true;
        if (hasDisc_) {
            disc_.writeProtection &= uint8_t(~1);
            QueueEvent(MediaEvent::Removal);
            unitAttention_ = config_.unitAttentionOnChange;
        }
    }
    NotifyMedia();
}

void VirtualDrive::CloseTray()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!trayOpen_)
            return;
        trayOpen_ = false;
        if (hasDisc_)
            LoadMedium();
    }
    NotifyMedia();
}

void VirtualDrive::PressEjectButton()
{
    bool open;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Queued even when the tray is locked, so the host learns of the request and can eject by
        // command.
        QueueEvent(MediaEvent::EjectRequest);
        open = !(prevent_ || persistent_ || classPrevent_);
    }
    // OpenTray takes lock_ itself and std::mutex is not recursive, so the call has to wait until
    // the block above has released it.
    if (open)
        OpenTray();
}

bool VirtualDrive::TrayOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return trayOpen_;
}

bool VirtualDrive::HasDisc() const
{
    std::lock_guard<std::mutex> g(lock_);
    return hasDisc_;
}

bool VirtualDrive::Prevented() const
{
    std::lock_guard<std::mutex> g(lock_);
    return prevent_ || persistent_ || classPrevent_;
}

bool VirtualDrive::PersistentPrevent() const
{
    std::lock_guard<std::mutex> g(lock_);
    return persistent_;
}

void VirtualDrive::SetClassPrevent(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    classPrevent_ = on;
}

void VirtualDrive::SetDeviceBusyEvent(uint8_t status, uint16_t time)
{
    std::lock_guard<std::mutex> g(lock_);
    // Holds one pending event; a second call before the host polls replaces the first.
    busyEvent_ = true;
    busyStatus_ = status;
    busyTime_ = time;
}

void VirtualDrive::TestUnitReady(Context&) {}

void VirtualDrive::RequestSense(Context& c)
{
    if (c.cdb[1] & 1)
        return RejectField(c, 1, "descriptor format sense is not supported");
    c.allocation = c.cdb[4];
    // A pending unit attention is reported (and so cleared) first; during a long operation the
    // answer is its not-ready sense with the progress word; else the last command's sense.
    SenseTriple s = lastSense_;
    int progress = -1;
    if (unitAttention_) {
        unitAttention_ = false;
        s = sense::kMediumChanged;
    } else if (hasDisc_) {
        BusyProgress(&s, &progress);
    }
    ScsiReply r;
    FillSense(r, s, progress, -1, config_.senseBytes, 0, false);
    // The sense bytes travel as ordinary data, and the command itself succeeds.
    c.out.assign(r.sense.begin(), r.sense.begin() + r.senseLength);
}

void VirtualDrive::PreventAllow(Context& c)
{
    if (c.cdb[4] & 0xFC)
        return RejectField(c, 4, "reserved bits of PREVENT ALLOW set");
    bool prevent = c.cdb[4] & 1;
    // Bit 1 picks which lock bit 0 sets or clears: 3 sets the persistent one and 2 clears it, 1
    // and 0 do the same for the plain one. Neither affects the other.
    if (c.cdb[4] & 2)
        persistent_ = prevent;
    else
        prevent_ = prevent;
}

void VirtualDrive::StartStopUnit(Context& c)
{
    const uint8_t b4 = c.cdb[4];
    if (!(b4 & 2))
        return;  // spin up or down only
    if (!(b4 & 1)) {
        // persistent_ is left out on purpose of the rule: a persistent prevent disables the
        // button, but the host may still eject by command.
        if (prevent_ || classPrevent_)
            return c.Fail(sense::kRemovalPrevented);
        if (!trayOpen_) {
            trayOpen_ = true;
            if (hasDisc_)
                QueueEvent(MediaEvent::Removal);
        }
    } else if (trayOpen_) {
        trayOpen_ = false;
        if (hasDisc_)
            LoadMedium();
    }
}

void VirtualDrive::GetEventStatus(Context& c)
{
    if (!(c.cdb[1] & 1))
        return RejectField(c, 1, "asynchronous event notification is not supported");
    c.allocation = Get16BE(c.cdb + 7);
    const uint8_t supported = 0x52;  // operational change, media, device busy
    const uint8_t request = c.cdb[4];
    std::vector<uint8_t>& o = c.out;
    o.assign(4, 0);
    o[3] = supported;
    if (!(request & supported)) {
        o[1] = 2;
        o[2] = 0x80;  // NEA: no event of a requested class can be reported
        return;
    }
    // Has to run before the class is chosen, since that choice reads busyEvent_.
    RefreshBusyEvent();
    int cls = -1;
    if ((request & 0x10) && !mediaEvents_.empty())
        cls = 4;
    else if ((request & 0x40) && busyEvent_)
        cls = 6;
    else
        for (int b = 1; b < 8; ++b)
            if ((request & supported) & (1 << b)) {
                cls = b;
                break;
            }
    uint8_t d[4] = {0, 0, 0, 0};
    if (cls == 4) {
        if (!mediaEvents_.empty()) {
            d[0] = uint8_t(mediaEvents_.front());
            mediaEvents_.pop_front();
        }
        // Describes the state now, not at the time of the queued event: 2 for a disc in a closed
        // tray, 1 for an open tray.
        d[1] = uint8_t((hasDisc_ && !trayOpen_ ? 2 : 0) | (trayOpen_ ? 1 : 0));
    } else if (cls == 6) {
        if (busyEvent_) {
            d[0] = 1;
            d[1] = busyStatus_;
            Put16BE(d + 2, busyTime_);
            busyEvent_ = false;
        }
    }
    // Counts the bytes after the length field: two of header and four of event data.
    o[1] = 6;
    o[2] = uint8_t(cls);
    o.insert(o.end(), d, d + 4);
}

}  // namespace vdrive
