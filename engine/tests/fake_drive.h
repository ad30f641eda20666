// A small stand-in for an optical drive behind the filter, and for the filter's control device,
// for tests that check the engine's requests byte for byte. Requests are decoded by offsets.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devio/devio.h"
#include "nexrapol_ioctl.h"

namespace fake {

// Answers device control requests from memory, so that a test can check the bytes the engine sends
// and choose what comes back. Rig installs a Drive and, if asked, a Control under their device
// paths; a successful open hands out a File that holds a raw pointer to its device, so the device
// must outlive it. A drive request goes from File to Drive::Ioctl, which records the code, and on
// to PassThrough, which decodes a SCSI request, asks the script, then the defaults, and writes the
// reply. Handles of one device share its state; its mutex is not recursive, so a holder must not
// call a method that locks.
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Writes the least significant byte first whatever the host's order: 0x00000804 becomes 04 08 00
// 00. Bytes are stored one at a time, so p needs no alignment, but four bytes must be writable.
inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

struct ScsiCall {
    std::vector<uint8_t> request;  // the whole request as sent
    std::vector<uint8_t> cdb;      // CdbLength bytes
    uint32_t timeout = 0;
    // The direction byte at offset 8: nonzero moves data to the host, 0 sends data and makes
    // PassThrough fill dataOut.
    uint8_t dataIn = 0;
    // The length the request claims at offset 12, kept as sent even when fewer data bytes follow
    // the header.
    uint32_t dataLength = 0;
    std::vector<uint8_t> dataOut;  // direction 0: the bytes at offset 80
    // A request without CDB bytes reads as opcode 0 and so reaches the default branch of Default.
    uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

// There are two ways to fail. A nonzero ioctlError fails the control request and leaves the output
// buffer untouched; a nonzero status lets the request succeed and reports the failure in the
// status and sense bytes.
struct ScsiReply {
    uint8_t status = 0;            // 2 = CHECK CONDITION
    std::vector<uint8_t> sense;    // fixed format, copied to offset 48
    std::vector<uint8_t> data;     // copied to offset 80 (at most the data length)
    DWORD ioctlError = 0;          // the control request itself fails
    // The reply is still written to the buffer; just the returned count becomes 0.
    bool nothingReturned = false;  // GOOD with 0 bytes returned

    static ScsiReply Good(std::vector<uint8_t> d = {})
    {
        ScsiReply r;
        r.data = std::move(d);
        return r;
    }
    // CHECK CONDITION with fixed-format sense key/ASC/ASCQ and optional progress (bytes 16-17).
    static ScsiReply Check(uint8_t key, uint8_t asc, uint8_t ascq, int progress = -1,
                           size_t senseLength = 18)
    {
        ScsiReply r;
        r.status = 2;
        // Bytes up to 13 are stored without a bounds check, and up to 17 with a progress, so
        // senseLength must be at least 14 or 18.
        r.sense.assign(senseLength, 0);
        r.sense[0] = 0x70;
        r.sense[2] = key;
        // Counts the bytes that follow byte 7: a length of 18 gives 10.
        r.sense[7] = uint8_t(senseLength - 8);
        r.sense[12] = asc;
        r.sense[13] = ascq;
        if (progress >= 0) {
            // The top bit marks the progress bytes as valid. Progress counts in 65536ths, so
            // 0x8000 is stored as 80 00 and means half done.
            r.sense[15] = 0x80;
            r.sense[16] = uint8_t(progress >> 8);
            r.sense[17] = uint8_t(progress);
        }
        return r;
    }
};

using Script = std::function<std::optional<ScsiReply>(const ScsiCall&)>;

// The drive's state; shared by every open of it.
class Drive : public devio::Device {
public:
    // Guards the members that are not atomic. A test that reads or changes them while an engine
    // thread may be sending requests must hold it.
    std::mutex lock;
    Script script;                  // asked first; nullopt falls back to the drive's defaults
    std::vector<ScsiCall> calls;
    std::vector<DWORD> ioctls;      // every control code received, in order
    uint8_t boundLetter = 0;        // the filter's letter for this device
    uint32_t detectionMode = 1;
    std::atomic<bool> monitor{false};
    // Set by PressEject while the monitor is on; cleared when it is read and when the monitor is
    // switched on or off.
    uint8_t latch = 0;
    // Follows bit 0 of the last 1Eh command that reached Default; a script that answers 1Eh itself
    // leaves it unchanged.
    std::atomic<bool> prevented{false};
    std::atomic<bool> trayOpen{false};
    std::atomic<bool> removed{false};  // every request fails, as when the drive is gone
    std::deque<uint8_t> mediaEvents;  // GET EVENT STATUS media event codes to report
    // Open tests this and does not lower it, so opens stay refused until the test sets it back to
    // 0.
    std::atomic<int> denyOpens{0};  // opens answered with access denied
    std::atomic<int> opens{0};
    std::atomic<int> openAttempts{0};
    std::atomic<int> volumeQueries{0};
    std::atomic<DWORD> closeError{0};  // what closing a handle reports

    DWORD Open(DWORD, DWORD, DWORD, DWORD, std::unique_ptr<devio::OpenFile>* file) override
    {
        // Counted before the refusal, so openAttempts minus opens gives the number of refused
        // opens.
        ++openAttempts;
        if (denyOpens > 0)
            return ERROR_ACCESS_DENIED;
        ++opens;
        file->reset(new File(this));
        return ERROR_SUCCESS;
    }
    DWORD GetVolumeInformation(devio::VolumeInformation* info) override
    {
        ++volumeQueries;
        info->volumeName = L"DISC";
        return ERROR_SUCCESS;
    }

    size_t CountOpcode(uint8_t opcode)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const ScsiCall& c : calls)
            n += c.Opcode() == opcode;
        return n;
    }
    // Counts codes as they arrived, including those answered with an error or received while the
    // drive is removed.
    size_t CountIoctl(DWORD code)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (DWORD c : ioctls)
            n += c == code;
        return n;
    }
    // Feeds both ways of noticing the button. The media event is queued even with the monitor off;
    // two presses queue two events but leave one latch.
    void PressEject()
    {
        std::lock_guard<std::mutex> g(lock);
        if (monitor)
            latch = 1;
        mediaEvents.push_back(1);  // EjectRequest
    }

private:
    class File : public devio::OpenFile {
    public:
        explicit File(Drive* d) : d_(d) {}
        DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override
        {
            return d_->Ioctl(code, static_cast<const uint8_t*>(in), inSize,
                             static_cast<uint8_t*>(out), outSize, returned);
        }
        DWORD Close() override { return d_->closeError; }

    private:
        Drive* d_;
    };

    // The caller must hold the lock, because this takes events off the queue. The commands decoded
    // here need at least five CDB bytes, since cdb[4] is read unchecked.
    std::optional<ScsiReply> Default(const ScsiCall& c)
    {
        switch (c.Opcode()) {
        case 0x1E:
            prevented = c.cdb[4] & 1;
            return ScsiReply::Good();
        case 0x1B:
            // Bit 1 asks for tray movement and bit 0 picks the direction: 2 opens, 3 closes, 0 and
            // 1 leave the tray alone.
            if ((c.cdb[4] & 2) && !(c.cdb[4] & 1)) {
                // Sense 5/53/02 means that medium removal is prevented; the tray stays as it was.
                if (prevented)
                    return ScsiReply::Check(5, 0x53, 0x02);
                trayOpen = true;
            } else if (c.cdb[4] & 2) {
                trayOpen = false;
            }
            return ScsiReply::Good();
        case 0x4A: {
            // Media class, polled: header of 4 bytes and one 4-byte media event.
            std::vector<uint8_t> d(8, 0);
            // Counts the bytes after the two-byte length field: 8 - 2 = 6.
            d[1] = 6;
            d[2] = 0x04;
            d[3] = 0x10;
            // One event is handed out per poll; with an empty queue the code stays 0, no change.
            if (!mediaEvents.empty()) {
                d[4] = mediaEvents.front();
                mediaEvents.pop_front();
            }
            // Bit 0 is an open tray, bit 1 a medium present, so a closed tray reports a disc.
            d[5] = trayOpen ? 1 : 2;
            return ScsiReply::Good(d);
        }
        default:
            return ScsiReply::Good(std::vector<uint8_t>(c.dataIn ? c.dataLength : 0, 0));
        }
    }

    DWORD PassThrough(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                      DWORD* returned)
    {
        // The header takes 80 bytes, with the CDB at 28, the sense at 48 and the data at 80. The
        // output must hold the whole request because it is copied there first.
        if (inSize < 80 || outSize < inSize)
            return ERROR_INVALID_PARAMETER;
        ScsiCall c;
        c.request.assign(in, in + inSize);
        // The cap of 16 keeps the copy inside the header whatever CdbLength says.
        c.cdb.assign(in + 28, in + 28 + (in[6] <= 16 ? in[6] : 16));
        c.dataIn = in[8];
        c.dataLength = Le32(in + 12);
        c.timeout = Le32(in + 16);
        // Takes the smaller of what follows the header and what was claimed: 100 bytes sent with a
        // claim of 2048 give 20 data bytes.
        if (c.dataIn == 0)
            c.dataOut.assign(in + 80, in + 80 + (inSize - 80 < c.dataLength ? inSize - 80 : c.dataLength));
        std::optional<ScsiReply> reply;
        Script s;
        {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(c);
            s = script;
        }
        // Runs on a copy and without the lock, so a script may call CountOpcode or PressEject
        // without a deadlock.
        if (s)
            reply = s(c);
        std::lock_guard<std::mutex> g(lock);
        if (!reply)
            reply = Default(c);
        if (reply->ioctlError)
            return reply->ioctlError;
        // The engine may pass one buffer for both directions, and memcpy must not be given
        // overlapping ranges.
        if (out != in)
            std::memcpy(out, in, inSize);
        out[2] = reply->status;
        size_t senseLength = reply->sense.size() < 24 ? reply->sense.size() : 24;
        out[7] = uint8_t(senseLength);
        std::memcpy(out + 48, reply->sense.data(), senseLength);
        uint32_t n = 0;
        if (reply->status == 0 && c.dataIn) {
            // A reply shorter than asked is a short read: 8 bytes against 2048 give n = 8 and 88
            // bytes returned.
            n = uint32_t(reply->data.size() < c.dataLength ? reply->data.size() : c.dataLength);
            std::memcpy(out + 80, reply->data.data(), n);
            PutLe32(out + 12, n);
        } else if (reply->status != 0) {
            // A failed command moved no data. A successful write takes neither branch and keeps
            // the length it sent.
            PutLe32(out + 12, 0);
        }
        *returned = reply->nothingReturned ? 0 : 80 + n;
        return ERROR_SUCCESS;
    }

    DWORD Ioctl(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                DWORD* returned)
    {
        {
            // The lock ends with this block because PassThrough takes it again.
            std::lock_guard<std::mutex> g(lock);
            ioctls.push_back(code);
            if (removed)
                return ERROR_DEVICE_NOT_CONNECTED;
        }
        if (code == IOCTL_NEXRAPOL_SCSI_PASS_THROUGH)
            return PassThrough(in, inSize, out, outSize, returned);
        std::lock_guard<std::mutex> g(lock);
        switch (code) {
        case IOCTL_NEXRAPOL_SET_DRIVE_LETTER:
            if (inSize < 1)
                return ERROR_INVALID_PARAMETER;
            boundLetter = in[0];
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_GET_DRIVE_LETTER:
            if (outSize < 1)
                return ERROR_INVALID_PARAMETER;
            out[0] = boundLetter;
            *returned = 1;
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_SET_EJECT_MONITOR:
            if (inSize < 4)
                return ERROR_INVALID_PARAMETER;
            monitor = Le32(in) != 0;
            latch = 0;
            *returned = 0;
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_GET_EJECT_REQUEST:
            if (outSize < 1)
                return ERROR_INVALID_PARAMETER;
            out[0] = latch;
            latch = 0;
            *returned = 1;
            return ERROR_SUCCESS;
        case IOCTL_NEXRAPOL_GET_DETECTION_MODE:
            if (outSize < 4)
                return ERROR_INVALID_PARAMETER;
            PutLe32(out, detectionMode);
            *returned = 4;
            return ERROR_SUCCESS;
        // These change nothing here; a test sees them, and their order, in ioctls.
        case 0x00090018:  // lock, dismount, unlock volume
        case 0x00090020:
        case 0x0009001C:
            return ERROR_SUCCESS;
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }
};

// The filter's control device: hides and releases drives by number.
class Control : public devio::Device {
public:
    std::mutex lock;
    // Holds refused requests and unknown codes too, but not those with fewer than 4 input bytes.
    std::vector<std::pair<DWORD, uint32_t>> requests;  // code, drive number
    // Indexed by drive number as Rig::Number gives it, 1 for A to 26 for Z, hence 27 entries; the
    // range checks below keep n inside.
    uint8_t state[27] = {};                            // 1 hidden, 0 normal
    bool refuse = false;                               // every request fails
    uint32_t antiDla = 0;

    DWORD Open(DWORD access, DWORD share, DWORD, DWORD,
               std::unique_ptr<devio::OpenFile>* file) override
    {
        if (access != 0 || share != 0)
            return ERROR_INVALID_PARAMETER;  // the engine opens it with no rights and no sharing
        file->reset(new File(this));
        return ERROR_SUCCESS;
    }
    size_t Count(DWORD code)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& r : requests)
            n += r.first == code;
        return n;
    }

private:
    class File : public devio::OpenFile {
    public:
        explicit File(Control* c) : c_(c) {}
        DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override
        {
            std::lock_guard<std::mutex> g(c_->lock);
            const uint8_t* i = static_cast<const uint8_t*>(in);
            uint8_t* o = static_cast<uint8_t*>(out);
            if (inSize < 4)
                return ERROR_INVALID_PARAMETER;
            uint32_t n = Le32(i);
            c_->requests.emplace_back(code, n);
            if (c_->refuse)
                return ERROR_GEN_FAILURE;
            *returned = 0;
            switch (code) {
            case IOCTL_NEXRAPOL_HIDE_DRIVE:
                if (n > 26)
                    return ERROR_INVALID_PARAMETER;
                c_->state[n] = 1;
                return ERROR_SUCCESS;
            case IOCTL_NEXRAPOL_RELEASE_DRIVE:
                if (n > 26)
                    return ERROR_INVALID_PARAMETER;
                c_->state[n] = 0;
                return ERROR_SUCCESS;
            case IOCTL_NEXRAPOL_QUERY_DRIVE_STATE:
                if (n > 26 || outSize < 1)
                    return ERROR_INVALID_PARAMETER;
                o[0] = c_->state[n];
                *returned = 1;
                return ERROR_SUCCESS;
            case IOCTL_NEXRAPOL_SET_ANTIDLA:
                if (outSize < 1)
                    return ERROR_INVALID_PARAMETER;
                // Here n is a setting and not a drive number, so it has no range check.
                c_->antiDla = n;
                o[0] = 1;
                *returned = 1;
                return ERROR_SUCCESS;
            default:
                return ERROR_INVALID_FUNCTION;
            }
        }

    private:
        Control* c_;
    };
};

// Installs a drive at "\\.\X:" (and optionally the control device) for a test's life.
struct Rig {
    std::shared_ptr<Drive> drive = std::make_shared<Drive>();
    std::shared_ptr<Control> control = std::make_shared<Control>();
    wchar_t letter;

    explicit Rig(wchar_t l = L'R', bool withControl = true) : letter(l)
    {
        devio::InstallDevice(Path(), drive);
        // Without it the control path is not installed, but the object still exists and its
        // request list stays empty.
        if (withControl)
            devio::InstallDevice(NEXRAPOL_CONTROL_DEVICE_PATH, control);
    }
    ~Rig()
    {
        devio::RemoveDevice(Path());
        devio::RemoveDevice(NEXRAPOL_CONTROL_DEVICE_PATH);
    }
    // Starting from a std::wstring makes the additions join text instead of moving a pointer.
    std::wstring Path() const { return std::wstring(L"\\\\.\\") + letter + L":"; }
    // R gives 18. The letter must be upper case: r would give 50, past the 26 that Control
    // accepts.
    int Number() const { return letter - L'A' + 1; }
};

}  // namespace fake
