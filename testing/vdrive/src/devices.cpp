/*
 * Puts a VirtualDrive behind the device paths a Windows program opens, and models a filter driver
 * that can hide the drive. Opens and control codes for a drive letter arrive at a DriveDevice,
 * which applies access, sharing and volume-lock rules and the filter's hide state before a SCSI
 * command reaches the drive. The control device changes that hide state through the shared
 * FilterState, so a hide or release sent there alters how the drive's own path answers. Private
 * pass-through requests skip the hide check and still reach a hidden drive. VirtualSystem installs
 * the paths and, when asked, a virtual clock, and undoes both when destroyed.
 */
#include "vdrive/devices.h"

#include "nexrapol_ioctl.h"

#include <algorithm>
#include <cstring>

namespace vdrive {

// ---- FilterState

uint8_t FilterState::HideState(uint32_t index) const
{
    std::lock_guard<std::mutex> g(lock_);
    return index < 27 ? hide_[index] : 0;
}

void FilterState::SetHideState(uint32_t index, uint8_t state)
{
    std::lock_guard<std::mutex> g(lock_);
    // Slot 0 stands for a drive without a letter. It is refused here, so hiding and releasing act
    // on slots 1 to 26 alone, and an index from outside that range is ignored without an error.
    if (index >= 1 && index < 27)
        hide_[index] = state;
}

bool FilterState::AntiDla() const
{
    std::lock_guard<std::mutex> g(lock_);
    return antiDla_;
}

void FilterState::SetAntiDla(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    antiDla_ = on;
}

bool FilterState::Loaded() const
{
    std::lock_guard<std::mutex> g(lock_);
    return loaded_;
}

void FilterState::SetLoaded(bool loaded)
{
    std::lock_guard<std::mutex> g(lock_);
    loaded_ = loaded;
}

std::vector<FilterState::ControlRequest> FilterState::Requests() const
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void FilterState::Record(DWORD code, uint32_t n)
{
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back({code, n});
}

void FilterState::SetReleaseObserver(ReleaseObserver observer)
{
    std::lock_guard<std::mutex> o(observerLock_);
    releaseObserver_ = std::move(observer);
}

void FilterState::NotifyRelease(uint32_t n)
{
    // The observer runs with observerLock_ held but not lock_. It may therefore read or change the
    // filter state, but must not call SetReleaseObserver, which would wait for the same lock. In
    // return, SetReleaseObserver does not come back while an earlier observer is still running.
    std::lock_guard<std::mutex> o(observerLock_);
    if (releaseObserver_)
        releaseObserver_(n);
}

uint32_t FilterState::CountOf(DWORD code, uint32_t n) const
{
    std::lock_guard<std::mutex> g(lock_);
    uint32_t k = 0;
    for (const ControlRequest& r : requests_)
        if (r.code == code && r.driveNumber == n)
            ++k;
    return k;
}

// ---- DriveDevice

namespace {

// MAXIMUM_ALLOWED counts as both read and write, so such an open takes part in the sharing checks
// in both directions. An access mask with none of these bits gives a handle for queries that
// sharing and volume locks leave alone.
bool WantsRead(DWORD a)
{
    return a & (GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_READ_DATA);
}

bool WantsWrite(DWORD a)
{
    return a & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA | FILE_APPEND_DATA);
}

}  // namespace

// One open of the drive's path. It holds a shared reference, so the device outlives its handles
// even after the path has been removed. DriveDevice keeps raw pointers to these objects and drops
// them in Close, so a handle has to be closed before it is destroyed.
class DriveDevice::Handle : public devio::OpenFile {
public:
    Handle(std::shared_ptr<DriveDevice> dev, DWORD access, DWORD share)
        : dev_(std::move(dev)), read(WantsRead(access)), write(WantsWrite(access)), share(share)
    {
    }
    DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD* returned) override
    {
        return dev_->Control(this, code, in, inSize, out, outSize, returned);
    }
    DWORD Close() override
    {
        // The handle is unregistered before an injected error is looked at, so a failing Close
        // still gives up its volume lock and removal prevention. CloseHandleOf takes lock_ itself,
        // and the mutex is not recursive, so the guard below has to come after the call.
        dev_->CloseHandleOf(this);
        std::lock_guard<std::mutex> g(dev_->lock_);
        if (dev_->closeTimes_ != 0) {
            if (dev_->closeTimes_ > 0)
                --dev_->closeTimes_;
            return dev_->closeError_;
        }
        return ERROR_SUCCESS;
    }

    std::shared_ptr<DriveDevice> dev_;
    bool read, write;
    DWORD share;
    bool classPrevent = false;
};

DriveDevice::DriveDevice(std::shared_ptr<VirtualDrive> drive, std::shared_ptr<FilterState> filter)
    : drive_(std::move(drive)), filter_(std::move(filter))
{
}

DWORD DriveDevice::Open(DWORD access, DWORD share, DWORD disposition, DWORD,
                        std::unique_ptr<devio::OpenFile>* file)
{
    if (drive_->Removed())
        return ERROR_FILE_NOT_FOUND;
    if (disposition != OPEN_EXISTING)
        return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> g(lock_);
    // A positive count is used up by one per refused open, a negative count refuses for good, and
    // 0 means no refusal. This comes before the lock and sharing checks, so the injected error
    // wins over theirs.
    if (denyTimes_ != 0) {
        if (denyTimes_ > 0)
            --denyTimes_;
        return denyError_;
    }
    const bool r = WantsRead(access), w = WantsWrite(access);
    if (r || w) {
        // While a volume lock is held, a new open for reading or writing gets access denied
        // instead of a sharing violation, whatever share flags it passes.
        if (lockOwner_)
            return ERROR_ACCESS_DENIED;
        for (const Handle* h : handles_) {
            if (!h->read && !h->write)
                continue;
            // Sharing is checked both ways: the older handle must share what the new one wants,
            // and the new one must share what the older one has. If a reader opened with
            // FILE_SHARE_READ alone, a later open for read and write fails on the write half, even
            // if it shares everything itself.
            if ((r && !(h->share & FILE_SHARE_READ)) || (w && !(h->share & FILE_SHARE_WRITE)) ||
                (h->read && !(share & FILE_SHARE_READ)) || (h->write && !(share & FILE_SHARE_WRITE)))
                return ERROR_SHARING_VIOLATION;
        }
    }
    auto h = std::make_unique<Handle>(shared_from_this(), access, share);
    handles_.push_back(h.get());
    *file = std::move(h);
    return ERROR_SUCCESS;
}

void DriveDevice::CloseHandleOf(Handle* h)
{
    bool dropPrevent = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        if (lockOwner_ == h)
            lockOwner_ = nullptr;
        if (h->classPrevent) {
            h->classPrevent = false;
            // The drive has a single class-prevent flag while the handles have one each, so the
            // drive's flag is cleared when the last handle that set one goes away. The closing
            // handle is already out of the list at this point.
            dropPrevent = std::none_of(handles_.begin(), handles_.end(),
                                       [](const Handle* o) { return o->classPrevent; });
        }
    }
    // The drive is called after lock_ is released. GetVolumeInformation takes the two locks the
    // other way round, the drive's first and then lock_ through MountReport, so holding lock_
    // across a call that locks the drive could deadlock.
    if (dropPrevent)
        drive_->SetClassPrevent(false);
}

DWORD DriveDevice::GetVolumeInformation(devio::VolumeInformation* info)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Counted before the checks, so queries that fail are included in VolumeQueries.
        ++volumeQueries_;
    }
    if (drive_->Removed())
        return ERROR_FILE_NOT_FOUND;
    uint8_t st = filter_->HideState(HideIndex());
    // States 1 and 2 make the drive look empty. State 3, a drive just released, passes here and is
    // not used up by a volume query.
    if (st == 1 || st == 2 || !drive_->HasDisc() || drive_->TrayOpen())
        return ERROR_NOT_READY;
    std::lock_guard<std::mutex> g(drive_->lock());
    const Disc& d = drive_->disc();
    std::wstring fileSystem = d.fileSystem, label = d.volumeLabel;
    // A file system name set on the disc wins. The sectors are examined when that name is empty
    // and mount reports are on, and if nothing is recognised there the name stays empty and the
    // volume is reported as unrecognised.
    if (fileSystem.empty() && MountReport())
        RecogniseVolume(d, &fileSystem, &label);
    if (fileSystem.empty())
        return ERROR_UNRECOGNIZED_VOLUME;
    info->volumeName = label;
    info->fileSystemName = fileSystem;
    info->serialNumber = d.discId;
    info->fileSystemFlags = FILE_READ_ONLY_VOLUME | FILE_UNICODE_ON_DISK;
    return ERROR_SUCCESS;
}

void DriveDevice::SetMountReport(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    mountReport_ = on;
}

bool DriveDevice::MountReport() const
{
    std::lock_guard<std::mutex> g(lock_);
    return mountReport_;
}

namespace {

bool IsOverwritable(uint16_t p)
{
    return p == profile::kDvdRam || p == profile::kDvdMinusRwRestricted || p == profile::kDvdPlusRw ||
           p == profile::kHdDvdRam;
}

// The first block of the volume the system mounts: the last complete session's first track.
bool VolumeStart(const Disc& d, uint32_t* start)
{
    // Rewritable media with random access hold one volume that starts at block 0, and block 16,
    // where the descriptors begin, must lie below the last readable one. Other media use the count
    // of complete sessions as the session number: with two complete sessions and a third still
    // open, the volume starts at the first visible data track of session 2.
    if (IsOverwritable(d.profile)) {
        *start = 0;
        return d.LastReadableLba() > 16;
    }
    const uint16_t session = d.CompleteSessions();
    if (session == 0)
        return false;
    for (const Track& t : d.tracks)
        if (t.session == session && !t.invisible && t.mode != TrackMode::Audio) {
            *start = uint32_t(t.start);
            return true;
        }
    return false;
}

std::wstring TrimmedAnsi(const uint8_t* p, size_t n)
{
    // Each byte is widened to one character with no code page applied, and the padding at the end,
    // spaces or zeros, is cut off.
    std::wstring s(p, p + n);
    while (!s.empty() && (s.back() == L' ' || s.back() == 0))
        s.pop_back();
    return s;
}

std::wstring TrimmedUcs2Be(const uint8_t* p, size_t n)
{
    std::wstring s;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += wchar_t((p[i] << 8) | p[i + 1]);
    while (!s.empty() && (s.back() == L' ' || s.back() == 0))
        s.pop_back();
    return s;
}

// A UDF dstring: compression id 8 (one byte a character) or 16 (big-endian), length last.
std::wstring Dstring(const uint8_t* p, size_t field)
{
    // The last byte of the field counts the used bytes, the compression id included. In a 128-byte
    // field, a count of 5 with id 8 gives the four characters at p[1] to p[4]. A count of 0 or one
    // that would reach the length byte itself gives an empty label.
    const size_t used = p[field - 1];
    if (used < 1 || used > field - 1)
        return L"";
    if (p[0] == 8)
        return std::wstring(p + 1, p + used);
    if (p[0] == 16)
        return TrimmedUcs2Be(p + 1, used - 1);
    return L"";
}

// The logical volume identifier, by the anchor at start + 256 and its main descriptor
// sequence (absolute addresses, or relative to the session when those do not hold it).
std::wstring UdfLabel(const Disc& d, uint32_t start)
{
    std::vector<uint8_t> b(2048);
    d.ReadUser(start + 256, b.data(), b.size());
    // Tag 2 marks the anchor. Its extent length is in bytes, so 32768 means 16 sectors to search,
    // and the loop stops at 64 however long the extent claims to be.
    if (Get16LE(b.data()) != 2)
        return L"";
    const uint32_t length = Get32LE(b.data() + 16) / 2048;
    const uint32_t location = Get32LE(b.data() + 20);
    for (uint32_t base : {0u, start}) {
        for (uint32_t i = 0; i < length && i < 64; ++i) {
            d.ReadUser(base + location + i, b.data(), b.size());
            const uint16_t tag = Get16LE(b.data());
            // Tag 6 is the logical volume descriptor, with its 128-byte identifier at offset 84.
            // Tag 8 ends the sequence and tag 0 means no descriptor is there; both end this pass
            // and let the next one try addresses relative to the session. Other tags are passed
            // over.
            if (tag == 6)
                return Dstring(b.data() + 84, 128);
            if (tag == 8 || tag == 0)
                break;
        }
    }
    return L"";
}

}  // namespace

// What the system's file-system recognisers would find: UDF when the volume recognition
// sequence names NSR02 or NSR03, else CDFS when a CD001 descriptor is there (the Joliet
// label preferred).
void DriveDevice::RecogniseVolume(const Disc& d, std::wstring* fileSystem, std::wstring* label)
{
    uint32_t start = 0;
    // Both outputs are left as they were when no volume start or no known descriptor is found. The
    // disc is read here without taking a lock, so the caller must already hold the drive's lock.
    if (!VolumeStart(d, &start))
        return;
    std::vector<uint8_t> b(2048);
    bool iso = false, udf = false;
    std::wstring isoLabel, jolietLabel;
    // The search goes on after a CD001 descriptor, because on a bridge disc the NSR descriptor
    // that decides for UDF follows the ISO 9660 ones. It ends at the first sector with an unknown
    // identifier, or after 64 sectors.
    for (uint32_t i = 16; i < 16 + 64; ++i) {
        d.ReadUser(start + i, b.data(), b.size());
        const std::string id(b.begin() + 1, b.begin() + 6);
        if (id == "CD001") {
            iso = true;
            if (b[0] == 1)
                isoLabel = TrimmedAnsi(b.data() + 40, 32);
            else if (b[0] == 2 && b[88] == '%' && b[89] == '/')
                jolietLabel = TrimmedUcs2Be(b.data() + 40, 32);
        } else if (id == "NSR02" || id == "NSR03") {
            udf = true;
        } else if (id != "BEA01" && id != "TEA01" && id != "BOOT2" && id != "CDW02") {
            break;
        }
    }
    if (udf) {
        *fileSystem = L"UDF";
        *label = UdfLabel(d, start);
    } else if (iso) {
        *fileSystem = L"CDFS";
        *label = jolietLabel.empty() ? isoLabel : jolietLabel;
    }
}

uint8_t DriveDevice::HideIndex() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Maps 'A' to 1 and 'Z' to 26, so 'E' gives slot 5. The letter is the one sent with the
    // set-letter code, not the path the device is installed under; AddDrive does not set it. This
    // takes lock_, so it must not be called with that lock held.
    return letter_ >= 'A' && letter_ <= 'Z' ? uint8_t(letter_ - 'A' + 1) : 0;
}

void DriveDevice::DenyOpens(DWORD error, int times)
{
    std::lock_guard<std::mutex> g(lock_);
    denyError_ = error;
    denyTimes_ = times;
}

void DriveDevice::FailIoctl(DWORD code, DWORD error, int times)
{
    std::lock_guard<std::mutex> g(lock_);
    faults_.push_back({code, error, times});
}

void DriveDevice::FailClose(DWORD error, int times)
{
    std::lock_guard<std::mutex> g(lock_);
    closeError_ = error;
    closeTimes_ = times;
}

char DriveDevice::FilterLetter() const
{
    std::lock_guard<std::mutex> g(lock_);
    return letter_;
}

bool DriveDevice::EjectMonitor() const
{
    std::lock_guard<std::mutex> g(lock_);
    return monitor_;
}

bool DriveDevice::EjectLatch() const
{
    std::lock_guard<std::mutex> g(lock_);
    return latch_;
}

size_t DriveDevice::OpenHandles() const
{
    std::lock_guard<std::mutex> g(lock_);
    return handles_.size();
}

uint32_t DriveDevice::Dismounts() const
{
    std::lock_guard<std::mutex> g(lock_);
    return dismounts_;
}

uint32_t DriveDevice::VolumeQueries() const
{
    std::lock_guard<std::mutex> g(lock_);
    return volumeQueries_;
}

bool DriveDevice::VolumeLocked() const
{
    std::lock_guard<std::mutex> g(lock_);
    return lockOwner_ != nullptr;
}

std::vector<IoctlRecord> DriveDevice::Ioctls() const
{
    std::lock_guard<std::mutex> g(ioctlLock_);
    return ioctls_;
}

DWORD DriveDevice::Control(Handle* h, DWORD code, const void* in, DWORD inSize, void* out,
                           DWORD outSize, DWORD* returned)
{
    *returned = 0;
    DWORD error = ERROR_SUCCESS;
    // Logs the request with its result, so each return path has to go through it exactly once.
    // Several cases call it while holding lock_ or the drive's lock, which makes ioctlLock_ the
    // innermost lock: nothing may take another lock under it.
    auto finish = [&](DWORD e) {
        std::lock_guard<std::mutex> g(ioctlLock_);
        ioctls_.push_back({code, inSize, outSize, e});
        return e;
    };
    {
        std::lock_guard<std::mutex> g(lock_);
        // The first fault for this code with uses left decides; a negative count does not run out.
        // Faults come before the removal and access checks, so an injected error is returned even
        // for a removed drive or a handle without the needed access.
        for (IoctlFault& f : faults_)
            if (f.code == code && f.times != 0) {
                if (f.times > 0)
                    --f.times;
                error = f.error;
                break;
            }
    }
    if (error)
        return finish(error);
    if (drive_->Removed())
        return finish(drive_->RemovedError());
    // The I/O manager checks the access the code asks for against the handle's.
    const DWORD need = (code >> 14) & 3;
    if (((need & 1) && !h->read) || ((need & 2) && !h->write))
        return finish(ERROR_ACCESS_DENIED);

    const uint8_t* ib = static_cast<const uint8_t*>(in);
    uint8_t* ob = static_cast<uint8_t*>(out);
    const DWORD deviceType = code >> 16;

    // Without the filter the class driver and the port see an unknown code.
    if (deviceType == NEXRAPOL_DEVICE_TYPE && !filter_->Loaded())
        return finish(ERROR_INVALID_FUNCTION);
    if (deviceType == NEXRAPOL_DEVICE_TYPE) {
        switch (code) {
        case IOCTL_NEXRAPOL_SET_DRIVE_LETTER:
            if (!ib || inSize < 1 || ib[0] < 'A' || ib[0] > 'Z')
                return finish(ERROR_GEN_FAILURE);
            {
                std::lock_guard<std::mutex> g(lock_);
                letter_ = char(ib[0]);
            }
            return finish(ERROR_SUCCESS);
        case IOCTL_NEXRAPOL_GET_DRIVE_LETTER:
            if (!ob || outSize < 1)
                return finish(ERROR_GEN_FAILURE);
            ob[0] = uint8_t(FilterLetter());
            *returned = 1;
            return finish(ERROR_SUCCESS);
        case IOCTL_NEXRAPOL_SET_EJECT_MONITOR: {
            std::lock_guard<std::mutex> g(lock_);
            // Any call with this code clears a waiting eject request. Monitoring is turned on by
            // the value 1 and off by any other, and stays as it was when no input byte is given.
            latch_ = false;
            if (ib && inSize >= 1)
                monitor_ = ib[0] == 1;
        }
            return finish(ERROR_SUCCESS);
        case IOCTL_NEXRAPOL_GET_EJECT_REQUEST: {
            // Without room for the answer the latch stays for the next read.
            std::lock_guard<std::mutex> g(lock_);
            if (!ob || outSize < 1)
                return finish(ERROR_GEN_FAILURE);
            ob[0] = latch_ ? 1 : 0;
            *returned = 1;
            latch_ = false;
        }
            return finish(ERROR_SUCCESS);
        case IOCTL_NEXRAPOL_GET_DETECTION_MODE: {
            if (!ob || outSize < 4)
                return finish(ERROR_GEN_FAILURE);
            const auto mode = drive_->config().detectionMode;
            if (!mode)
                return finish(ERROR_FILE_NOT_FOUND);
            Put32LE(ob, *mode);
            *returned = 4;
            return finish(ERROR_SUCCESS);
        }
        case IOCTL_NEXRAPOL_SCSI_PASS_THROUGH:
            // Handled before the hide check for standard SCSI codes further down, so this path
            // reaches the drive in any hide state and does not alter that state.
            return finish(PassThrough(in, inSize, out, outSize, returned, RequestPath::PrivatePassThrough));
        default:
            // The other aliases stand for standard codes that nothing here models.
            return finish(ERROR_NOT_SUPPORTED);
        }
    }

    if (deviceType == 4) {  // standard SCSI codes: the filter's hide check first
        const uint8_t idx = HideIndex();
        const uint8_t st = filter_->Loaded() ? filter_->HideState(idx) : 0;
        if (st == 3) {
            // The first standard SCSI code after a release ends the released state and then goes
            // on as for a visible drive.
            filter_->SetHideState(idx, 0);
        } else if (st == 1 || st == 2) {
            if (code == ioctl::kScsiPassThrough || code == ioctl::kScsiPassThroughDirect) {
                // State 2, freshly hidden, becomes 1 on the first pass-through request, and state
                // 1 lasts until the control device changes it. While hidden, a command with opcode
                // 00h succeeds with GOOD status and other commands fail with an I/O error, without
                // the drive seeing either.
                if (st == 2)
                    filter_->SetHideState(idx, 1);
                if (!ib || inSize < spt32::kSize)
                    return finish(ERROR_INVALID_PARAMETER);
                const uint32_t cdbAt = Get16LE(ib) == spt64::kSize ? spt64::kCdb : spt32::kCdb;
                if (ib[cdbAt] != 0x00)
                    return finish(ERROR_IO_DEVICE);
                if (ob && outSize > spt32::kScsiStatus)
                    ob[spt32::kScsiStatus] = 0;
                return finish(ERROR_SUCCESS);
            }
            return finish(ERROR_NOT_SUPPORTED);
        }
        if (code == ioctl::kScsiPassThrough)
            return finish(PassThrough(in, inSize, out, outSize, returned, RequestPath::StandardPassThrough));
        return finish(ERROR_NOT_SUPPORTED);
    }

    switch (code) {
    case ioctl::kStorageQueryProperty: {
        if (!ib || inSize < 8)
            return finish(ERROR_INVALID_PARAMETER);
        if (Get32LE(ib) != 0 || Get32LE(ib + 4) != 0)
            return finish(ERROR_NOT_SUPPORTED);
        const DriveConfig& k = drive_->config();
        std::vector<uint8_t> d(40, 0);
        auto addString = [&](const std::string& s, uint32_t at) {
            // The size before the insert is the offset where the string will start, so it has to
            // be stored first. With the default names the strings land at 40, 49 and 66, and the
            // whole descriptor is 71 bytes long.
            Put32LE(&d[at], uint32_t(d.size()));
            d.insert(d.end(), s.begin(), s.end());
            d.push_back(0);
        };
        d[8] = 0x05;  // CD-ROM device type
        d[10] = 1;    // removable
        addString(k.vendor, 12);
        addString(k.product, 16);
        addString(k.revision, 20);
        Put32LE(&d[28], 1);  // BusTypeScsi... ATAPI
        Put32LE(&d[0], 40);
        Put32LE(&d[4], uint32_t(d.size()));
        if (!ob || outSize < 8)
            return finish(ERROR_INSUFFICIENT_BUFFER);
        // A short buffer gets a truncated descriptor, but the size field at offset 4 holds the
        // full length, so the caller can ask again with enough room.
        DWORD n = std::min<DWORD>(outSize, DWORD(d.size()));
        std::memcpy(ob, d.data(), n);
        *returned = n;
        return finish(ERROR_SUCCESS);
    }
    case ioctl::kDiskIsWritable: {
        if (!drive_->HasDisc() || drive_->TrayOpen())
            return finish(ERROR_NOT_READY);
        std::lock_guard<std::mutex> g(drive_->lock());
        const Disc& d = drive_->disc();
        const bool random = d.profile == profile::kDvdRam || d.profile == profile::kHdDvdRam;
        // Of all media, DVD-RAM and HD DVD-RAM alone can count as writable disks, and then with
        // none of the three low write-protection bits set.
        if (!random || (d.writeProtection & 0x07))
            return finish(ERROR_WRITE_PROTECT);
        return finish(ERROR_SUCCESS);
    }
    case ioctl::kStorageMediaRemoval: {
        if (!ib || inSize < 1)
            return finish(ERROR_INVALID_PARAMETER);
        bool any;
        {
            std::lock_guard<std::mutex> g(lock_);
            h->classPrevent = ib[0] != 0;
            // Allowing removal on one handle must not undo the prevention another handle still
            // asks for, so the drive is told the combined state of all open handles.
            any = std::any_of(handles_.begin(), handles_.end(),
                              [](const Handle* o) { return o->classPrevent; });
        }
        drive_->SetClassPrevent(any);
        return finish(ERROR_SUCCESS);
    }
    case ioctl::kStorageEjectMedia: {
        ScsiRequest r;
        // START STOP UNIT with LoEj set and Start clear opens the tray. It is sent as a class
        // driver request, so a hidden drive answers it with the faked no-medium error and the tray
        // does not move.
        r.cdb = {0x1B, 0, 0, 0, 0x02};
        r.cdbLength = 6;
        r.timeoutSeconds = 60;
        r.path = RequestPath::ClassDriver;
        ScsiReply rep = ClassRequest(r);
        if (rep.win32Error)
            return finish(rep.win32Error);
        return finish(rep.status ? (rep.Triple() == sense::kRemovalPrevented ? ERROR_INVALID_FUNCTION
                                                                               : ERROR_NOT_READY)
                                 : ERROR_SUCCESS);
    }
    case ioctl::kLockVolume: {
        std::lock_guard<std::mutex> g(lock_);
        if (lockOwner_ && lockOwner_ != h)
            return finish(ERROR_ACCESS_DENIED);
        // A lock is granted when no other handle has read or write access; handles opened for
        // queries do not stand in the way. Asking again on the handle that owns the lock succeeds.
        for (const Handle* o : handles_)
            if (o != h && (o->read || o->write))
                return finish(ERROR_ACCESS_DENIED);
        lockOwner_ = h;
        return finish(ERROR_SUCCESS);
    }
    case ioctl::kUnlockVolume: {
        std::lock_guard<std::mutex> g(lock_);
        if (lockOwner_ != h)
            return finish(ERROR_NOT_LOCKED);
        lockOwner_ = nullptr;
        return finish(ERROR_SUCCESS);
    }
    case ioctl::kDismountVolume: {
        std::lock_guard<std::mutex> g(lock_);
        ++dismounts_;
        return finish(ERROR_SUCCESS);
    }
    default:
        return finish(ERROR_INVALID_FUNCTION);
    }
}

DWORD DriveDevice::PassThrough(const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned, RequestPath path)
{
    const uint8_t* ib = static_cast<const uint8_t*>(in);
    if (!ib || inSize < 2)
        return ERROR_INVALID_PARAMETER;
    // The first field holds the record's own size, and that alone tells the layouts apart: 44 for
    // the 32-bit one, 56 for the 64-bit one. Fields up to the timeout sit at the same offsets in
    // both, so the spt32 offsets serve for either.
    const uint32_t length = Get16LE(ib);
    const bool wide = length == spt64::kSize;
    if (length != spt32::kSize && !wide)
        return ERROR_REVISION_MISMATCH;
    if (inSize < length || outSize < length || !out)
        return ERROR_INVALID_PARAMETER;
    // Field places of the layout the caller used.
    const uint32_t oCdbLength = spt32::kCdbLength, oSenseLen = spt32::kSenseInfoLength,
                   oDataIn = spt32::kDataIn, oXfer = spt32::kDataTransferLength,
                   oTimeout = spt32::kTimeOutValue,
                   oDataOff = wide ? spt64::kDataBufferOffset : spt32::kDataBufferOffset,
                   oSenseOff = wide ? spt64::kSenseInfoOffset : spt32::kSenseInfoOffset,
                   oCdb = wide ? spt64::kCdb : spt32::kCdb;
    const uint8_t cdbLength = ib[oCdbLength];
    const uint8_t senseLength = ib[oSenseLen];
    const uint8_t dataIn = ib[oDataIn];
    const uint32_t xfer = Get32LE(ib + oXfer);
    const uint32_t timeout = Get32LE(ib + oTimeout);
    const uint32_t dataOff = Get32LE(ib + oDataOff);  // low half of the 64-bit offset
    const uint32_t senseOff = Get32LE(ib + oSenseOff);
    if (cdbLength == 0 || cdbLength > 16 || dataIn > 2 || timeout == 0)
        return ERROR_INVALID_PARAMETER;
    // The sums are made in 64 bits so that a large offset plus length cannot wrap around and pass
    // the check. Data in must fit the output buffer and data out the input buffer.
    if (xfer && dataIn == 1 && uint64_t(dataOff) + xfer > outSize)
        return ERROR_INVALID_PARAMETER;
    if (xfer && dataIn == 0 && uint64_t(dataOff) + xfer > inSize)
        return ERROR_INVALID_PARAMETER;
    if (senseLength && (senseOff < length || uint64_t(senseOff) + senseLength > outSize))
        return ERROR_INVALID_PARAMETER;
    if (xfer && dataOff < length)
        return ERROR_INVALID_PARAMETER;

    // Buffered I/O: one system buffer serves as input and output.
    std::vector<uint8_t> sys(std::max(inSize, outSize), 0);
    // The drive works on this copy and the caller's buffer is written at the end, so a transport
    // error or a reply without bytes leaves the caller's output untouched.
    std::memcpy(sys.data(), ib, inSize);
    ScsiRequest r;
    std::memcpy(r.cdb.data(), &sys[oCdb], 16);
    for (size_t i = cdbLength; i < 16; ++i)
        r.cdb[i] = 0;
    r.cdbLength = cdbLength;
    r.direction = xfer == 0 ? DataDirection::None
                            : (dataIn == 0 ? DataDirection::Out
                                           : (dataIn == 1 ? DataDirection::In : DataDirection::None));
    r.data = xfer ? &sys[dataOff] : nullptr;
    r.dataLength = xfer;
    r.timeoutSeconds = timeout;
    r.path = path;
    if (dataIn == 2 && xfer)
        r.direction = DataDirection::None;
    ScsiReply rep = drive_->Execute(r);
    if (rep.win32Error)
        return rep.win32Error;
    if (rep.zeroBytesReturned) {
        *returned = 0;
        return ERROR_SUCCESS;
    }
    sys[spt32::kScsiStatus] = rep.status;
    uint8_t senseBack = 0;
    if (rep.status) {
        // Sense is cut to the smaller of the caller's room and what the drive returned, and the
        // length field is set to the bytes really copied, which is 0 after GOOD status.
        senseBack = std::min<uint8_t>(senseLength, rep.senseLength);
        std::memcpy(&sys[senseOff], rep.sense.data(), senseBack);
    }
    sys[oSenseLen] = senseBack;
    if (r.direction == DataDirection::In)
        Put32LE(&sys[oXfer], rep.transferred);
    // The port driver's count: up to the end of the data for data in, else up to the end of
    // the sense.
    const uint64_t back = dataIn == 1 ? uint64_t(dataOff) + (r.direction == DataDirection::In ? rep.transferred : 0)
                                      : uint64_t(senseOff) + senseBack;
    if (path == RequestPath::PrivatePassThrough)
        sys[spt32::kLun] = drive_->config().deviceNumber;  // the filter writes its device number
    std::memcpy(out, sys.data(), outSize);
    *returned = DWORD(std::min<uint64_t>(back, outSize));
    return ERROR_SUCCESS;
}

ScsiReply DriveDevice::ClassRequest(ScsiRequest r, uint8_t senseRoom)
{
    r.path = RequestPath::ClassDriver;
    const uint8_t idx = HideIndex();
    const bool loaded = filter_->Loaded();
    const uint8_t st = loaded ? filter_->HideState(idx) : 0;
    const uint8_t op = r.cdb[0];
    ScsiReply rep;
    auto event = [&](uint8_t code) {
        // Bit 4 of the request asks for the media event class, and without it no event is written.
        // The answer carries class 4 and the event code, cut to the caller's buffer: 3 for
        // removal, 2 for new media, 0 for no change.
        if (r.cdb[4] & 0x10) {
            const uint8_t e[8] = {0x00, 0x06, 0x04, 0x00, code, 0, 0, 0};
            uint32_t n = std::min<uint32_t>(8, r.dataLength);
            if (r.data)
                std::memcpy(r.data, e, n);
            rep.transferred = n;
        }
    };
    // The filter's faked sense: zeroed as far as the buffer reaches, written only with room.
    auto fake = [&](uint8_t key, uint8_t additional, uint8_t asc, uint8_t zeroUpTo, uint8_t need) {
        rep.status = 2;
        rep.win32Error = ERROR_IO_DEVICE;
        rep.sense.fill(0);
        rep.senseLength = std::min(senseRoom, zeroUpTo);
        // With too little room the sense stays zeroed and false is returned, and the callers then
        // keep the hide state. The change is thus reported again until a request with enough room
        // has received it.
        if (senseRoom < need)
            return false;
        rep.sense[0] = 0x70;
        rep.sense[2] = key;
        rep.sense[7] = additional;
        rep.sense[12] = asc;
        return true;
    };
    auto noMedium = [&] { return fake(0x02, 0x06, 0x3A, 14, 13); };
    // A freshly hidden drive reports one removal event or a no-medium error and moves to state 1,
    // where events say no change and other commands keep finding no medium.
    if (st == 2 || st == 1) {
        if (op == 0x4A) {
            event(st == 2 ? 3 : 0);
            filter_->SetHideState(idx, 1);
        } else if (noMedium()) {
            filter_->SetHideState(idx, 1);
        }
        return rep;
    }
    if (st == 3) {
        if (op == 0x4A) {
            event(2);
            filter_->SetHideState(idx, 0);
        } else if (op == 0x00) {
            // After a release, TEST UNIT READY gets a medium-changed unit attention, which makes
            // the drive visible again, as a new-media event poll does. Other commands still find
            // no medium and leave the state at 3, so the change cannot be missed.
            if (fake(0x06, 0x0E, 0x28, 18, 14))
                filter_->SetHideState(idx, 0);
        } else {
            noMedium();
        }
        return rep;
    }
    rep = drive_->Execute(r);
    // Watches the drive's real answer for a media event with code 1, an eject request. At least 5
    // bytes must have arrived, because the event code is the fifth. The latch is set while the
    // monitor is on and the filter loaded, and keeps the request until it is read or the monitor
    // is set again.
    if (op == 0x4A && rep.status == 0 && !rep.win32Error && r.data && rep.transferred >= 5 &&
        (r.data[2] & 7) == 4 && r.data[4] == 1) {
        std::lock_guard<std::mutex> g(lock_);
        if (monitor_ && loaded)
            latch_ = true;
    }
    return rep;
}

// ---- ControlDevice

class ControlDevice::Handle : public devio::OpenFile {
public:
    Handle(std::shared_ptr<FilterState> f, std::function<size_t()> count)
        : filter_(std::move(f)), count_(std::move(count))
    {
    }
    DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD* returned) override
    {
        const uint8_t* ib = static_cast<const uint8_t*>(in);
        uint8_t* ob = static_cast<uint8_t*>(out);
        *returned = 0;
        // The drive number is a 32-bit value, 1 for A up to 26 for Z. Missing or short input gives
        // 0, which the checks below treat as no drive.
        const uint32_t n = ib && inSize >= 4 ? Get32LE(ib) : 0;
        switch (code) {
        case IOCTL_NEXRAPOL_HIDE_DRIVE:
        case IOCTL_NEXRAPOL_RELEASE_DRIVE:
            // Logged before the number is checked, so requests for a drive out of range are
            // recorded too. For those, hide and release still report success but change nothing.
            filter_->Record(code, n);
            if (n >= 1 && n <= 26) {
                // Hiding starts at state 2 and releasing at state 3, the two states that still owe
                // the system a change report. The state is set before the observer is called, so
                // the observer already sees the drive as released.
                filter_->SetHideState(n, code == IOCTL_NEXRAPOL_HIDE_DRIVE ? 2 : 3);
                if (code == IOCTL_NEXRAPOL_RELEASE_DRIVE)
                    filter_->NotifyRelease(n);
            }
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_QUERY_DRIVE_STATE:
            filter_->Record(code, n);
            if (!ob || outSize < 1)
                return ERROR_GEN_FAILURE;
            // The state table has 27 slots: a number outside 1-26 is refused.
            if (!ib || inSize < 4 || n < 1 || n > 26)
                return ERROR_INVALID_PARAMETER;
            ob[0] = filter_->HideState(n);
            *returned = 1;
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_SET_ANTIDLA:
            filter_->Record(code, ib && inSize ? ib[0] : 0);
            if (!ib || inSize < 1)
                return ERROR_GEN_FAILURE;
            // 1 on, 0 off, any other value changes nothing.
            if (ib[0] <= 1)
                filter_->SetAntiDla(ib[0] == 1);
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_GET_DEVICE_COUNT:
            filter_->Record(code, 0);
            if (!ob || outSize < 1)
                return ERROR_GEN_FAILURE;
            ob[0] = uint8_t(count_());
            *returned = 1;
            return ERROR_SUCCESS;
        default:
            filter_->Record(code, n);
            return ERROR_NOT_SUPPORTED;
        }
    }

private:
    std::shared_ptr<FilterState> filter_;
    std::function<size_t()> count_;
};

ControlDevice::ControlDevice(std::shared_ptr<FilterState> filter, std::function<size_t()> count)
    : filter_(std::move(filter)), count_(std::move(count))
{
}

DWORD ControlDevice::Open(DWORD, DWORD, DWORD disposition, DWORD,
                          std::unique_ptr<devio::OpenFile>* file)
{
    if (disposition != OPEN_EXISTING)
        return ERROR_ACCESS_DENIED;
    {
        std::lock_guard<std::mutex> g(lock_);
        ++opens_;
    }
    *file = std::make_unique<Handle>(filter_, count_);
    return ERROR_SUCCESS;
}

uint32_t ControlDevice::Opens() const
{
    std::lock_guard<std::mutex> g(lock_);
    return opens_;
}

// ---- VirtualSystem

VirtualSystem::VirtualSystem(bool filterLoaded, bool virtualClock)
    : filter_(std::make_shared<FilterState>())
{
    // The lambda refers to this system, so the device count must not be asked for once the system
    // has been destroyed, even through a handle that is still open.
    control_ = std::make_shared<ControlDevice>(filter_, [this] { return devices_.size(); });
    filter_->SetLoaded(filterLoaded);
    if (filterLoaded)
        devio::InstallDevice(NEXRAPOL_CONTROL_DEVICE_PATH, control_);
    if (virtualClock) {
        clock_ = std::make_shared<devio::VirtualClock>();
        // The clock is global to the process. The earlier one is kept and put back by the
        // destructor, so systems with virtual clocks have to be destroyed in the reverse order of
        // their creation.
        previousClock_ = devio::SetClock(clock_);
    }
}

VirtualSystem::~VirtualSystem()
{
    devio::RemoveDevice(NEXRAPOL_CONTROL_DEVICE_PATH);
    for (auto& d : devices_) {
        wchar_t path[] = L"\\\\.\\X:";
        path[4] = wchar_t(d.first);
        devio::RemoveDevice(path);
    }
    if (clock_)
        devio::SetClock(previousClock_);
}

std::shared_ptr<VirtualDrive> VirtualSystem::AddDrive(char letter, DriveConfig config)
{
    if (letter >= 'a' && letter <= 'z')
        letter = char(letter - 'a' + 'A');
    auto drive = std::make_shared<VirtualDrive>(std::move(config));
    auto dev = std::make_shared<DriveDevice>(drive, filter_);
    // Adding a second drive under the same letter replaces the first in the table. The path is
    // built by overwriting the X at index 4 of \\.\X:.
    devices_[letter] = dev;
    wchar_t path[] = L"\\\\.\\X:";
    path[4] = wchar_t(letter);
    devio::InstallDevice(path, dev);
    return drive;
}

std::shared_ptr<DriveDevice> VirtualSystem::Device(char letter) const
{
    if (letter >= 'a' && letter <= 'z')
        letter = char(letter - 'a' + 'A');
    auto it = devices_.find(letter);
    return it == devices_.end() ? nullptr : it->second;
}

void VirtualSystem::SetFilterLoaded(bool loaded)
{
    // Unloading hides the control path and turns off the private codes and the hide check for SCSI
    // requests. The control device object and the hide states are kept, so loading again brings
    // back the same states and the same count of opens.
    filter_->SetLoaded(loaded);
    if (loaded)
        devio::InstallDevice(NEXRAPOL_CONTROL_DEVICE_PATH, control_);
    else
        devio::RemoveDevice(NEXRAPOL_CONTROL_DEVICE_PATH);
}

}  // namespace vdrive
