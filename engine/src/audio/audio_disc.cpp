/*
 * Keeps audio discs that callers fill with WAV tracks, and hands them out as opaque handles. A
 * handle is the disc's own address, honoured only while that address stands in a process-wide list
 * behind a spin lock, so exports given a handle look it up before they touch the memory. Track
 * numbers are not stored: they are positions in a linked list, so deleting a track renumbers those
 * after it. The lock guards the list of discs and not their contents; tracks and fields are read
 * and changed without it.
 */
#include "audio/audio_disc.h"

#include <cwchar>
#include <vector>

#include "audio/cdtext.h"
#include "audio/wav_file.h"
#include "drive/drive_access.h"

namespace orv {

// ---- Live audio discs ---------------------------------------------------------------------------
namespace {

// 0 is free and 1 is held. The exchange returns the old value, so the thread that gets 0 back owns
// the lock.
volatile LONG g_listLock = 0;

// Not recursive: Register, Unregister and LookupAudiodisk each take the lock, so calling one of
// them while holding it would spin forever.
struct ListLock {
    ListLock()
    {
        while (InterlockedExchange(&g_listLock, 1) != 0) Sleep(0);
    }
    ~ListLock() { InterlockedExchange(&g_listLock, 0); }
};

// Callers hold the list lock while they use the returned reference.
std::vector<AudioDisc*>& LiveDiscs()
{
    static std::vector<AudioDisc*> discs;
    return discs;
}

HAUDIODISK ToHandle(AudioDisc* disc) { return reinterpret_cast<HAUDIODISK>(disc); }

bool Register(AudioDisc* disc)
{
    ListLock lock;
    // push_back can throw; turning that into false keeps the exception from crossing the exported
    // interface.
    try {
        LiveDiscs().push_back(disc);
    } catch (...) {
        return false;
    }
    return true;
}

void Unregister(AudioDisc* disc)
{
    ListLock lock;
    auto& discs = LiveDiscs();
    for (size_t i = 0; i < discs.size(); ++i)
        if (discs[i] == disc) {
            discs.erase(discs.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Zeroed memory stands in for constructors: a new disc has no tracks, an empty failed path and
// failed track 0.
void* Alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
bool Free(void* p) { return !p || HeapFree(GetProcessHeap(), 0, p); }

// Copies at most 259 characters and the terminator.
void CopyPath(wchar_t* to, const wchar_t* from)
{
    size_t n = 0;
    // A null source gives an empty string. The count stops at 259, which leaves the last element
    // for the terminator.
    for (; from && from[n] && n < kAudioPathChars - 1; ++n) to[n] = from[n];
    to[n] = L'\0';
}

}  // namespace

AudioDisc* LookupAudiodisk(HAUDIODISK handle)
{
    if (IsBadHandle(handle)) return nullptr;
    ListLock lock;
    // Only addresses are compared, so a stale handle is never dereferenced.
    for (AudioDisc* d : LiveDiscs())
        if (ToHandle(d) == handle) return d;
    return nullptr;
}

uint32_t CountAudioTracks(const AudioDisc* disc)
{
    uint32_t n = 0;
    for (const AudioTrack* t = disc->first; t; t = t->next) ++n;
    return n;
}

void RecordFailedTrack(AudioDisc* disc, const wchar_t* path, uint16_t trackNumber)
{
    CopyPath(disc->failedPath, path);
    disc->failedTrack = trackNumber;
}

bool HasIllegalWavNameCharacter(const wchar_t* path)
{
    // Only the last part is checked: "C:\a.wav" passes because its colon precedes the backslash,
    // while "C:a.wav" is refused.
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    return wcspbrk(name, L"/:*?\"<>|") != nullptr;
}

}  // namespace orv

using namespace orv;

ORV_API HAUDIODISK ORV_CALL AUD_CreateAudiodisk(HDRIVE drive)
{
    HAUDIODISK bad = static_cast<HAUDIODISK>(ORV_INVALID_HANDLE_VALUE);
    if (IsBadHandle(drive)) return bad;
    auto* disc = static_cast<AudioDisc*>(Alloc(sizeof(AudioDisc)));
    if (!disc) return bad;
    disc->drive = drive;
    // A disc without CD-Text, or one whose CD-Text cannot be read, still makes an audio disc.
    disc->cdText = ReadCdText(drive);
    // Registration comes last, so no handle can resolve to a half-built disc.
    if (!Register(disc)) {
        FreeCdTextModel(disc->cdText);
        Free(disc);
        return bad;
    }
    return reinterpret_cast<HAUDIODISK>(disc);
}

ORV_API unsigned long ORV_CALL AUD_DestroyAudiodisk(HAUDIODISK disk)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    // The handle stops resolving before its memory is released.
    Unregister(disc);
    bool ok = true;
    for (AudioTrack* t = disc->first; t;) {
        AudioTrack* next = t->next;
        // Free stands before ok so that a failed release does not stop the later ones.
        ok = Free(t) && ok;
        t = next;
    }
    ok = FreeCdTextModel(disc->cdText) && ok;
    ok = Free(disc) && ok;
    return ok ? ORV_OK : ORV_ERR_HEAP_FREE;
}

ORV_API unsigned long ORV_CALL AUD_AddAudioTrack(HAUDIODISK disk, const wchar_t* path)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadHandle(path)) return ORV_ERR_INVALID_PARAMETER;
    if (HasIllegalWavNameCharacter(path)) return ORV_ERR_ILLEGAL_CHARACTER;
    // A node holds 259 characters; a cut path would name another file.
    if (wcslen(path) >= kAudioPathChars) return ORV_ERR_NAME_TOO_LONG;
    // Counted before the file is looked at, since a missing file is recorded under the number it
    // would have had: 4 on a disc with three tracks.
    const uint32_t count = CountAudioTracks(disc);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        RecordFailedTrack(disc, path, static_cast<uint16_t>(count + 1));
        return ORV_ERR_SOURCE_MISSING;
    }
    WavTrackInfo info{};
    const uint32_t checked = CheckWavFile(path, &info);
    if (checked != ORV_OK) return checked;
    auto* node = static_cast<AudioTrack*>(Alloc(sizeof(AudioTrack)));
    if (!node) return ORV_ERR_OUT_OF_MEMORY;
    if (count >= kMaxAudioTracks) {
        Free(node);
        return ORV_ERR_TOO_MANY_TRACKS;
    }
    CopyPath(node->path, path);
    node->dataOffset = info.dataOffset;
    node->dataBytes = info.dataBytes;
    node->frames = info.frames;
    // Walking the links rather than the nodes lets an empty list and a tail be handled alike.
    AudioTrack** link = &disc->first;
    while (*link) link = &(*link)->next;
    *link = node;
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL AUD_DeleteAudioTrack(HAUDIODISK disk, unsigned short track)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (track == 0) return ORV_ERR_INVALID_PARAMETER;
    AudioTrack** link = &disc->first;
    // Track 1 leaves link at the head; a number past the end stops at the null link and is
    // refused.
    for (unsigned short n = 1; *link && n < track; ++n) link = &(*link)->next;
    if (!*link) return ORV_ERR_INVALID_PARAMETER;
    AudioTrack* node = *link;
    *link = node->next;
    return Free(node) ? ORV_OK : ORV_ERR_HEAP_FREE;
}

ORV_API unsigned short ORV_CALL AUD_GetNumberOfAudioTrack(HAUDIODISK disk)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    // Cannot be mistaken for a count, which stops at 99.
    if (!disc) return 0xFFFF;
    return static_cast<unsigned short>(CountAudioTracks(disc));
}

ORV_API unsigned long ORV_CALL AUD_GetWaveFileDataLength(const wchar_t* path, unsigned long* sectors)
{
    if (IsBadHandle(sectors)) return ORV_ERR_INVALID_HANDLE;
    if (IsBadHandle(path)) return ORV_ERR_INVALID_PARAMETER;
    if (HasIllegalWavNameCharacter(path)) return ORV_ERR_ILLEGAL_CHARACTER;
    WavTrackInfo info{};
    const uint32_t result = CheckWavFile(path, &info);
    // The caller's value is left alone on failure.
    if (result == ORV_OK) *sectors = info.frames;
    return result;
}

ORV_API unsigned short ORV_CALL AUD_GetErrorWavFileName(HAUDIODISK disk, wchar_t* buffer)
{
    AudioDisc* disc = LookupAudiodisk(disk);
    if (!disc) return 0xFFFF;
    // The buffer needs room for 260 wide characters. A bad buffer is skipped and the track number
    // is still returned.
    if (!IsBadHandle(buffer)) CopyPath(buffer, disc->failedPath);
    return disc->failedTrack;
}
