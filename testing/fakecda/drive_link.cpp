/*
 * Carries SCSI commands from the CD-audio driver to whatever callback is bound, and decodes the
 * replies. Bind stores callback, context and speed under g_lock; Run copies them out for each
 * command, and ErrorOf turns its status and sense key into an MCI error. ReadToc builds a Toc in
 * frames, which the lookup methods then search, while TestUnitReady and MediaPresent ask whether a
 * disc is there.
 */
#include "drive_link.h"

#include <mmsystem.h>

#include <cstring>

namespace fakecda {

namespace {

CRITICAL_SECTION g_lock;
// Built during static initialisation, so the lock is ready before a caller can reach Bind or Run.
struct LockInit {
    LockInit() { InitializeCriticalSection(&g_lock); }
} g_lockInit;

FakeCdaCommandFn g_command = nullptr;
void* g_context = nullptr;
DWORD g_speed = 1;

constexpr BYTE kKeyNotReady = 0x02, kKeyUnitAttention = 0x06;

// Runs one command; a unit attention (a disc just inserted) is answered once more, as the class
// driver does.
int Run(char letter, const BYTE* cdb, BYTE cdbLength, BYTE* data, DWORD dataLength, BYTE* key)
{
    // The lock covers just the copy. The callback runs outside it, so a command already under way
    // may still use the old context after Bind returns.
    EnterCriticalSection(&g_lock);
    FakeCdaCommandFn command = g_command;
    void* context = g_context;
    LeaveCriticalSection(&g_lock);
    *key = 0;
    // With nothing bound, the reply imitates a drive without a disc.
    if (command == nullptr) {
        *key = kKeyNotReady;
        return 2;
    }
    int status = command(context, letter, cdb, cdbLength, data, dataLength, key);
    if (status == 2 && *key == kKeyUnitAttention)
        status = command(context, letter, cdb, cdbLength, data, dataLength, key);
    return status;
}

DWORD ErrorOf(int status, BYTE key)
{
    if (status == 0)
        return 0;
    return status == 2 && key == kKeyNotReady ? MCIERR_DEVICE_NOT_READY : MCIERR_HARDWARE;
}

}  // namespace

// Keeps the last track that starts at or before the frame, which relies on ascending starts. With
// starts 150 and 450, frame 449 gives index 0 and 450 gives 1; a frame before the first track also
// gives 0.
size_t Toc::TrackAt(DWORD frame) const
{
    size_t at = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].frame <= frame)
            at = i;
    }
    return at;
}

const TocTrack* Toc::Find(unsigned number) const
{
    for (const TocTrack& t : tracks) {
        if (t.number == number)
            return &t;
    }
    return nullptr;
}

DWORD Toc::EndOf(size_t index) const
{
    return index + 1 < tracks.size() ? tracks[index + 1].frame : leadOut;
}

void Bind(FakeCdaCommandFn command, void* context, DWORD speed)
{
    EnterCriticalSection(&g_lock);
    g_command = command;
    g_context = context;
    g_speed = speed;
    LeaveCriticalSection(&g_lock);
}

DWORD Speed()
{
    EnterCriticalSection(&g_lock);
    DWORD speed = g_speed;
    LeaveCriticalSection(&g_lock);
    return speed;
}

DWORD ReadToc(char letter, Toc* toc)
{
    // READ TOC/PMA/ATIP, format 0, addresses as LBA, room for 100 descriptors.
    BYTE data[4 + 8 * 100] = {};
    const DWORD room = sizeof data;
    const BYTE cdb[10] = {0x43, 0, 0, 0, 0, 0, 0, BYTE(room >> 8), BYTE(room), 0};
    BYTE key = 0;
    const int status = Run(letter, cdb, sizeof cdb, data, room, &key);
    const DWORD err = ErrorOf(status, key);
    if (err != 0)
        return err;
    // The length field does not count its own two bytes. Four tracks and a lead-out report 5 * 8 +
    // 2 = 42, so 44 bytes are valid; a larger claim is cut to the buffer.
    DWORD length = (DWORD(data[0]) << 8 | data[1]) + 2;
    if (length > room)
        length = room;
    toc->tracks.clear();
    toc->leadOut = 0;
    bool leadOut = false;
    for (DWORD at = 4; at + 8 <= length; at += 8) {
        const BYTE* d = data + at;
        const LONG lba = LONG(DWORD(d[4]) << 24 | DWORD(d[5]) << 16 | DWORD(d[6]) << 8 | d[7]);
        // LBA -150 is frame 0; anything lower would wrap to a huge unsigned frame.
        if (lba < -150)
            return MCIERR_HARDWARE;
        const DWORD frame = DWORD(lba + 150);
        // Track number 0xAA marks the lead-out, which is kept out of the track list.
        if (d[2] == 0xAA) {
            toc->leadOut = frame;
            leadOut = true;
        } else {
            // Bit 2 of the control field is set for a data track.
            toc->tracks.push_back({d[2], (d[1] & 0x04) == 0, frame});
        }
    }
    // A disc without tracks or without a lead-out has nothing to play.
    return toc->tracks.empty() || !leadOut ? MCIERR_HARDWARE : 0;
}

DWORD TestUnitReady(char letter)
{
    const BYTE cdb[6] = {0x00, 0, 0, 0, 0, 0};
    BYTE key = 0;
    const int status = Run(letter, cdb, sizeof cdb, nullptr, 0, &key);
    return ErrorOf(status, key);
}

bool MediaPresent(char letter)
{
    // GET EVENT STATUS NOTIFICATION, polled, media class.
    BYTE data[8] = {};
    const BYTE cdb[10] = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, sizeof data, 0};
    BYTE key = 0;
    if (Run(letter, cdb, sizeof cdb, data, sizeof data, &key) == 0) {
        const DWORD length = (DWORD(data[0]) << 8 | data[1]) + 2;
        // The reply counts if it reaches byte 5 and its class is 4, media; bit 1 of that byte then
        // says whether a disc is present.
        if (length >= 6 && (data[2] & 0x07) == 4)
            return (data[5] & 0x02) != 0;
    } else if (key == kKeyNotReady) {
        return false;
    }
    // Reached when the event reply is unusable or the command failed for a reason other than not
    // ready.
    return TestUnitReady(letter) == 0;
}

}  // namespace fakecda
