/*
 * Answers MCI commands for one CD-audio device whose plays move by the clock and produce no sound.
 * Positions are kept as absolute frames, 75 to a second, and converted to or from the chosen time
 * format where a command enters or leaves. Play reads the disc's table of contents, checks the
 * range, ends a running play and starts a thread that polls the drive until the end is reached,
 * the disc is gone or EndPlay stops it. lock_ guards the play state; whoever takes pending_ out
 * under it sends that notification. EndPlay waits for the thread, so it must be called without
 * lock_ held.
 */
#include "cda_device.h"

#include <mmddk.h>

#include <cwctype>

namespace fakecda {

namespace {

constexpr DWORD kFramesPerSecond = 75, kFramesPerMinute = 75 * 60;
// While a play runs the drive is asked this often whether the disc is still there.
constexpr DWORD kCheckMs = 50;

// Packs a frame count into minute, second and frame bytes: 5000 frames are one minute (4500), 6
// seconds (450) and 50 frames, so 01:06:50.
DWORD Msf(DWORD frames)
{
    return MCI_MAKE_MSF(frames / kFramesPerMinute, frames / kFramesPerSecond % 60, frames % kFramesPerSecond);
}

HWND WindowOf(DWORD_PTR callback)
{
    return reinterpret_cast<HWND>(callback);
}

// The first CD-ROM letter, for an open that names no drive.
char FirstCdLetter()
{
    // Bit 0 of the mask is drive A. Testing the bit first means GetDriveTypeW is asked about
    // existing letters alone.
    DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
        if ((drives & (1u << (letter - 'A'))) != 0 && GetDriveTypeW(root) == DRIVE_CDROM)
            return letter;
    }
    // Zero stands for no CD-ROM drive; Open turns it into MCIERR_HARDWARE.
    return 0;
}

}  // namespace

// The stop event is manual-reset: once EndPlay sets it, it stays set until Play resets it for the
// next thread.
CdaDevice::CdaDevice(MCIDEVICEID id) : id_(id), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    InitializeCriticalSection(&lock_);
}

CdaDevice::~CdaDevice()
{
    // The play thread uses both stop_ and lock_, so it has to be gone before they are destroyed.
    EndPlay(MCI_NOTIFY_ABORTED);
    CloseHandle(stop_);
    DeleteCriticalSection(&lock_);
}

void CdaDevice::Post(HWND window, UINT status)
{
    // A null window means nobody asked for a notification. PostMessageW would otherwise put the
    // message on the calling thread's own queue.
    if (window != nullptr)
        PostMessageW(window, MM_MCINOTIFY, status, id_);
}

// Derives the position from the time since the play began: 100 ms at speed 20 are 100 * 20 * 75 /
// 1000 = 150 frames past playFrom_. The speed is read at each call, so binding another speed
// during a play rescales all the time already elapsed.
DWORD CdaDevice::PositionNow()
{
    if (!playing_)
        return position_;
    // The subtraction is done in 32 bits, so it stays right when GetTickCount wraps past zero
    // during a play. The result is then widened so that the product below is formed in 64 bits.
    const ULONGLONG elapsed = DWORD(GetTickCount() - playStarted_);
    const ULONGLONG frames = elapsed * Speed() * kFramesPerSecond / 1000;
    // Compares lengths instead of adding first, so a huge frame count cannot wrap the sum. It
    // relies on playTo_ not being below playFrom_, which Play checks.
    return frames >= playTo_ - playFrom_ ? playTo_ : playFrom_ + DWORD(frames);
}

// Can be called with no play running; it then just collects the handle of a thread that ended by
// itself. It must not run on the play thread, which would wait for itself.
void CdaDevice::EndPlay(UINT status)
{
    EnterCriticalSection(&lock_);
    if (playing_) {
        // Must come before playing_ is cleared, because PositionNow returns the old position_ once
        // no play runs.
        position_ = PositionNow();
        playing_ = false;
    }
    // Taking the window out under the lock gives the notification one sender: if RunPlay has
    // already finished the play, this reads null and Post does nothing.
    HWND pending = pending_;
    pending_ = nullptr;
    HANDLE thread = thread_;
    thread_ = nullptr;
    LeaveCriticalSection(&lock_);
    if (thread != nullptr) {
        SetEvent(stop_);
        // Waits outside the lock, since the thread may need lock_ before it can return. The wait
        // can last as long as a drive command in progress.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (status != 0)
        Post(pending, status);
}

// Sends up to two messages in a fixed order: SUPERSEDED for a play's waiting notification, then
// SUCCESSFUL for this command. After EndPlay nothing is pending, so a Stop with MCI_NOTIFY during
// a notifying play yields ABORTED, then SUCCESSFUL.
void CdaDevice::NotifyDone(DWORD flags, DWORD_PTR callback)
{
    // A command without MCI_NOTIFY leaves the play's pending notification in place.
    if ((flags & MCI_NOTIFY) == 0)
        return;
    EnterCriticalSection(&lock_);
    HWND pending = pending_;
    pending_ = nullptr;
    LeaveCriticalSection(&lock_);
    Post(pending, MCI_NOTIFY_SUPERSEDED);
    Post(WindowOf(callback), MCI_NOTIFY_SUCCESSFUL);
}

// CreateThread needs a plain function, so the object travels as the argument. It outlives the
// thread because the destructor joins it through EndPlay.
DWORD WINAPI CdaDevice::PlayThread(void* self)
{
    static_cast<CdaDevice*>(self)->RunPlay();
    return 0;
}

void CdaDevice::RunPlay()
{
    for (;;) {
        // One wait serves as both the polling interval and the stop signal.
        if (WaitForSingleObject(stop_, kCheckMs) == WAIT_OBJECT_0)
            return;
        // The drive is asked without the lock, so a slow answer does not hold up other commands.
        const DWORD ready = TestUnitReady(letter_);
        EnterCriticalSection(&lock_);
        // EndPlay may have ended the play while the drive was being asked; it has then settled the
        // position and the notification itself.
        if (!playing_) {
            LeaveCriticalSection(&lock_);
            return;
        }
        UINT status = 0;
        // The drive's answer is looked at before the end position, so a disc that is gone when the
        // end is reached still counts as a failure.
        if (ready != 0) {
            // The disc went (or the drive was taken): the play fails where it stood.
            position_ = PositionNow();
            status = MCI_NOTIFY_FAILURE;
        } else if (PositionNow() >= playTo_) {
            position_ = playTo_;
            status = MCI_NOTIFY_SUCCESSFUL;
        }
        HWND pending = nullptr;
        if (status != 0) {
            // Cleared under the same lock that takes pending_, so EndPlay sees the play either
            // running with its notification or finished without it. thread_ stays set for the next
            // EndPlay to close.
            playing_ = false;
            pending = pending_;
            pending_ = nullptr;
        }
        LeaveCriticalSection(&lock_);
        if (status != 0) {
            Post(pending, status);
            return;
        }
    }
}

// Turns a caller's value in the current time format into an absolute frame. Milliseconds and MSF
// count from 00:00:00, so 2000 ms is frame 150. Apart from an unknown track number nothing is
// range-checked here; Play and Seek compare the result with the disc.
DWORD CdaDevice::ToFrame(const Toc& toc, DWORD value, DWORD* frame) const
{
    switch (format_) {
    case MCI_FORMAT_MILLISECONDS:
        *frame = DWORD(ULONGLONG(value) * kFramesPerSecond / 1000);
        return 0;
    case MCI_FORMAT_MSF:
        *frame = MCI_MSF_MINUTE(value) * kFramesPerMinute + MCI_MSF_SECOND(value) * kFramesPerSecond
                 + MCI_MSF_FRAME(value);
        return 0;
    // Set admits three formats, so this is TMSF, where the time counts from the track's start:
    // with track 2 at frame 600, 2:00:01:10 gives 600 + 75 + 10 = 685.
    default: {
        const TocTrack* track = toc.Find(MCI_TMSF_TRACK(value));
        if (track == nullptr)
            return MCIERR_OUTOFRANGE;
        *frame = track->frame + MCI_TMSF_MINUTE(value) * kFramesPerMinute
                 + MCI_TMSF_SECOND(value) * kFramesPerSecond + MCI_TMSF_FRAME(value);
        return 0;
    }
    }
}

// The return value is not an error but tells winmm how to write the number as text: plain, or as
// three or four fields parted by colons. Milliseconds round down, so frame 100 becomes 1333 ms,
// which ToFrame reads back as frame 99.
DWORD CdaDevice::FromFrame(const Toc& toc, DWORD frame, DWORD format, DWORD* value) const
{
    switch (format) {
    case MCI_FORMAT_MILLISECONDS:
        *value = DWORD(ULONGLONG(frame) * 1000 / kFramesPerSecond);
        return 0;
    case MCI_FORMAT_MSF:
        *value = Msf(frame);
        return MCI_COLONIZED3_RETURN;
    default: {
        // Needs at least one track, which a successful ReadToc provides. A frame before the first
        // track maps to that track, and the next line then makes its offset zero instead of
        // letting it wrap.
        const TocTrack& track = toc.tracks[toc.TrackAt(frame)];
        const DWORD in = frame > track.frame ? frame - track.frame : 0;
        *value = MCI_MAKE_TMSF(track.number, in / kFramesPerMinute, in / kFramesPerSecond % 60,
                               in % kFramesPerSecond);
        return MCI_COLONIZED4_RETURN;
    }
    }
}

DWORD CdaDevice::LengthValue(DWORD frames, DWORD* value) const
{
    if (format_ == MCI_FORMAT_MILLISECONDS) {
        *value = DWORD(ULONGLONG(frames) * 1000 / kFramesPerSecond);
        return 0;
    }
    // Lengths have no track: MSF in the TMSF format too.
    *value = Msf(frames);
    return MCI_COLONIZED3_RETURN;
}

// Settles the drive letter without sending the drive a command, so opening an empty drive succeeds
// and the missing disc shows in later commands.
DWORD CdaDevice::Open(DWORD flags, const MCI_OPEN_PARMSW* parms)
{
    if (parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // With MCI_OPEN_ELEMENT_ID the name field holds a number instead of a string pointer, so it is
    // refused before the name is read.
    if ((flags & MCI_OPEN_ELEMENT) != 0) {
        if ((flags & MCI_OPEN_ELEMENT_ID) != 0)
            return MCIERR_FLAGS_NOT_COMPATIBLE;
        // The element is a drive: "X:" or "X:\".
        const wchar_t* name = parms->lpstrElementName;
        // The tests run left to right and stop at the first mismatch, so a short name is not read
        // past its terminator. The 0x7F limit keeps out non-ASCII letters, which would not fit the
        // char stored below.
        if (name == nullptr || !std::iswalpha(name[0]) || name[0] > 0x7F || name[1] != L':'
            || (name[2] != 0 && !(name[2] == L'\\' && name[3] == 0)))
            return MCIERR_INVALID_FILE;
        letter_ = char(std::towupper(name[0]));
    } else {
        letter_ = FirstCdLetter();
        if (letter_ == 0)
            return MCIERR_HARDWARE;
    }
    NotifyDone(flags, parms->dwCallback);
    return 0;
}

DWORD CdaDevice::Close(DWORD flags, const MCI_GENERIC_PARMS* parms)
{
    // Ends the play but keeps the object, which lives until DriverProc receives DRV_CLOSE.
    EndPlay(MCI_NOTIFY_ABORTED);
    if (parms != nullptr)
        NotifyDone(flags, parms->dwCallback);
    return 0;
}

DWORD CdaDevice::Set(DWORD flags, const MCI_SET_PARMS* parms)
{
    if (parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Checked before anything changes, so a request that mixes the time format with an unsupported
    // setting leaves the format as it was.
    if ((flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_SET_TIME_FORMAT)) != 0)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if ((flags & MCI_SET_TIME_FORMAT) != 0) {
        const DWORD f = parms->dwTimeFormat;
        // The default branches in ToFrame and FromFrame take whatever is left as TMSF, so a format
        // added here needs its own case there.
        if (f != MCI_FORMAT_MILLISECONDS && f != MCI_FORMAT_MSF && f != MCI_FORMAT_TMSF)
            return MCIERR_BAD_TIME_FORMAT;
        EnterCriticalSection(&lock_);
        format_ = f;
        LeaveCriticalSection(&lock_);
    }
    NotifyDone(flags, parms->dwCallback);
    return 0;
}

DWORD CdaDevice::Status(DWORD flags, MCI_STATUS_PARMS* parms)
{
    if (parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if ((flags & MCI_STATUS_ITEM) == 0)
        return MCIERR_MISSING_PARAMETER;
    DWORD ret = 0;
    switch (parms->dwItem) {
    case MCI_STATUS_MEDIA_PRESENT:
    case MCI_STATUS_READY: {
        const bool present = MediaPresent(letter_);
        // The low word carries the value and the high word the id of its text.
        // MCI_RESOURCE_RETURNED tells winmm to split them, for command and string callers alike.
        parms->dwReturn = MAKEMCIRESOURCE(present, present ? MCI_TRUE : MCI_FALSE);
        ret = MCI_RESOURCE_RETURNED;
        break;
    }
    case MCI_STATUS_MODE: {
        EnterCriticalSection(&lock_);
        const bool playing = playing_;
        LeaveCriticalSection(&lock_);
        // A running play wins over the drive's state: after the disc is taken out the mode stays
        // PLAY until the play thread's next poll notices.
        const WORD mode = playing ? MCI_MODE_PLAY : MediaPresent(letter_) ? MCI_MODE_STOP : MCI_MODE_OPEN;
        parms->dwReturn = MAKEMCIRESOURCE(mode, mode);
        ret = MCI_RESOURCE_RETURNED;
        break;
    }
    case MCI_STATUS_TIME_FORMAT:
        parms->dwReturn = MAKEMCIRESOURCE(format_, MCI_FORMAT_RETURN_BASE + format_);
        ret = MCI_RESOURCE_RETURNED;
        break;
    case MCI_STATUS_NUMBER_OF_TRACKS:
    case MCI_STATUS_CURRENT_TRACK:
    case MCI_STATUS_POSITION:
    case MCI_STATUS_LENGTH:
    case MCI_CDA_STATUS_TYPE_TRACK: {
        Toc toc;
        // Read afresh for each query, so a disc changed or removed since the last one is noticed.
        const DWORD err = ReadToc(letter_, &toc);
        if (err != 0)
            return err;
        const TocTrack* track = nullptr;
        if ((flags & MCI_TRACK) != 0) {
            track = toc.Find(parms->dwTrack);
            if (track == nullptr)
                return MCIERR_OUTOFRANGE;
        }
        EnterCriticalSection(&lock_);
        DWORD now = PositionNow();
        LeaveCriticalSection(&lock_);
        // position_ is 0 until a play or seek sets it; on a disc whose first track starts at frame
        // 150 that is reported as 150.
        if (now < toc.tracks.front().frame)
            now = toc.tracks.front().frame;
        if (parms->dwItem == MCI_STATUS_NUMBER_OF_TRACKS) {
            parms->dwReturn = DWORD(toc.tracks.size());
        } else if (parms->dwItem == MCI_STATUS_CURRENT_TRACK) {
            parms->dwReturn = toc.tracks[toc.TrackAt(now)].number;
        } else if (parms->dwItem == MCI_STATUS_POSITION) {
            // A named track takes precedence over MCI_STATUS_START, and both over the current
            // position.
            const DWORD frame = track != nullptr ? track->frame
                                : (flags & MCI_STATUS_START) != 0 ? toc.tracks.front().frame
                                                                  : now;
            DWORD value = 0;
            ret = FromFrame(toc, frame, format_, &value);
            parms->dwReturn = value;
        } else if (parms->dwItem == MCI_STATUS_LENGTH) {
            // Find returned a pointer into toc.tracks, so subtracting the array's start gives the
            // index EndOf needs. The disc's length leaves out the frames before the first track.
            const DWORD frames = track != nullptr ? toc.EndOf(size_t(track - toc.tracks.data())) - track->frame
                                                  : toc.leadOut - toc.tracks.front().frame;
            DWORD value = 0;
            ret = LengthValue(frames, &value);
            parms->dwReturn = value;
        } else {
            if (track == nullptr)
                return MCIERR_MISSING_PARAMETER;
            const WORD type = track->audio ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER;
            parms->dwReturn = MAKEMCIRESOURCE(type, type);
            ret = MCI_RESOURCE_RETURNED;
        }
        break;
    }
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    // The error returns above skip this, so a failed query sends nothing and leaves a play's
    // notification pending.
    NotifyDone(flags, parms->dwCallback);
    return ret;
}

// All checks and the disc read come before EndPlay, so a refused play leaves the running one and
// its notification untouched.
DWORD CdaDevice::Play(DWORD flags, const MCI_PLAY_PARMS* parms)
{
    // Without these three flags no field is read, so a null block is accepted and plays from the
    // current position to the lead-out.
    if (parms == nullptr && (flags & (MCI_NOTIFY | MCI_FROM | MCI_TO)) != 0)
        return MCIERR_NULL_PARAMETER_BLOCK;
    Toc toc;
    DWORD err = ReadToc(letter_, &toc);
    if (err != 0)
        return err;
    EnterCriticalSection(&lock_);
    DWORD from = PositionNow();
    LeaveCriticalSection(&lock_);
    if (from < toc.tracks.front().frame)
        from = toc.tracks.front().frame;
    DWORD to = toc.leadOut;
    if ((flags & MCI_FROM) != 0 && (err = ToFrame(toc, parms->dwFrom, &from)) != 0)
        return err;
    if ((flags & MCI_TO) != 0 && (err = ToFrame(toc, parms->dwTo, &to)) != 0)
        return err;
    // An empty range, to equal to from, is accepted and succeeds at the first poll. A start past
    // the lead-out fails too, as to would have to be past it as well or below from.
    if (from < toc.tracks.front().frame || to > toc.leadOut || to < from)
        return MCIERR_OUTOFRANGE;

    // A new play interrupts the running one.
    EndPlay(MCI_NOTIFY_ABORTED);
    EnterCriticalSection(&lock_);
    playFrom_ = from;
    playTo_ = to;
    position_ = from;
    playing_ = true;
    playStarted_ = GetTickCount();
    pending_ = (flags & MCI_NOTIFY) != 0 ? WindowOf(parms->dwCallback) : nullptr;
    // EndPlay leaves the event set after stopping a thread; without the reset the new thread would
    // return at its first wait.
    ResetEvent(stop_);
    thread_ = CreateThread(nullptr, 0, &CdaDevice::PlayThread, this, 0, nullptr);
    const bool started = thread_ != nullptr;
    // The caller learns of this failure from the return value, so the notification is dropped
    // unsent.
    if (!started) {
        playing_ = false;
        pending_ = nullptr;
    }
    LeaveCriticalSection(&lock_);
    return started ? 0 : MCIERR_OUT_OF_MEMORY;
}

DWORD CdaDevice::Stop(DWORD flags, const MCI_GENERIC_PARMS* parms)
{
    // EndPlay keeps the position reached, so a later Play without MCI_FROM goes on from there.
    EndPlay(MCI_NOTIFY_ABORTED);
    if (parms != nullptr)
        NotifyDone(flags, parms->dwCallback);
    return 0;
}

DWORD CdaDevice::Seek(DWORD flags, const MCI_SEEK_PARMS* parms)
{
    if (parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    const DWORD where = flags & (MCI_SEEK_TO_START | MCI_SEEK_TO_END | MCI_TO);
    if (where == 0)
        return MCIERR_MISSING_PARAMETER;
    // Clearing the lowest set bit leaves something exactly when two or more targets were given:
    // 0x300 & 0x2FF is 0x200, while 0x100 & 0xFF is 0.
    if ((where & (where - 1)) != 0)
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    Toc toc;
    DWORD err = ReadToc(letter_, &toc);
    if (err != 0)
        return err;
    DWORD frame = where == MCI_SEEK_TO_START ? toc.tracks.front().frame : toc.leadOut;
    if (where == MCI_TO) {
        if ((err = ToFrame(toc, parms->dwTo, &frame)) != 0)
            return err;
        if (frame < toc.tracks.front().frame || frame > toc.leadOut)
            return MCIERR_OUTOFRANGE;
    }
    // EndPlay writes the interrupted position into position_, so the target has to be stored after
    // it.
    EndPlay(MCI_NOTIFY_ABORTED);
    EnterCriticalSection(&lock_);
    position_ = frame;
    LeaveCriticalSection(&lock_);
    NotifyDone(flags, parms->dwCallback);
    return 0;
}

// Answers from constants without asking the drive, and sends no notification even with MCI_NOTIFY.
DWORD CdaDevice::GetDevCaps(DWORD flags, MCI_GETDEVCAPS_PARMS* parms)
{
    if (parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if ((flags & MCI_GETDEVCAPS_ITEM) == 0)
        return MCIERR_MISSING_PARAMETER;
    bool yes = false;
    switch (parms->dwItem) {
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        parms->dwReturn = MAKEMCIRESOURCE(MCI_DEVTYPE_CD_AUDIO, MCI_DEVTYPE_CD_AUDIO);
        return MCI_RESOURCE_RETURNED;
    case MCI_GETDEVCAPS_CAN_PLAY:
    case MCI_GETDEVCAPS_HAS_AUDIO:
        yes = true;
        break;
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_CAN_SAVE:
    case MCI_GETDEVCAPS_CAN_EJECT:
    case MCI_GETDEVCAPS_HAS_VIDEO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
        break;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    parms->dwReturn = MAKEMCIRESOURCE(yes, yes ? MCI_TRUE : MCI_FALSE);
    return MCI_RESOURCE_RETURNED;
}

}  // namespace fakecda
