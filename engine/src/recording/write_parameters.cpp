// Write parameters, cue sheets, the busy waits, chunked transfers, synchronise and close.
#include "recording/write_parameters.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "core/engine_clock.h"
#include "drive/mmc.h"
#include "drive/mmc_command.h"
#include "progress/progress.h"

namespace orv {

namespace {

// Builds write-parameters pages and cue sheets, moves blocks in commands of at most 16, and waits
// for a drive that answers busy. The waits run through BusyLoop, which takes the question to ask
// as a callable. Synchronise and close first set the phase on the progress object, then send their
// command, and go on to WaitForDrive only if the drive accepted it. Cue sheets come from the
// process heap and belong to the caller, who gives them back through FreeCueSheet.
constexpr uint32_t kChunkBlocks = 16;
// BusyLoop compares its count of pauses with a limit in seconds, so the limits hold only while one
// pause lasts one second.
constexpr DWORD kBusyPauseMs = 1000;
// A drive may answer UNIT ATTENTION once or twice after fixation (its medium "changed"); the
// close itself succeeded, so the wait asks again rather than failing the write.
constexpr int kUnitAttentionRetries = 3;

// The 8-byte header stays zero. The page starts at offset 8 with its code, and 0x32 counts the 50
// bytes that follow the length byte: 8 + 2 + 50 = 60. The 150 at offset 22 is the audio pause
// length, two seconds at 75 blocks each.
void PageHeader(uint8_t* b)
{
    std::memset(b, 0, kWriteParametersBytes);
    b[8] = 0x05;
    b[9] = 0x32;
    PutBe16(b + 22, 150);
}

// TEST UNIT READY in the busy form that also tells a unit attention apart.
long TestUnitReady(HDRIVE drive, uint16_t* indication, bool* attention)
{
    _MMCCOMMAND c;
    std::memset(&c, 0, sizeof c);
    c.cdbLength = 6;
    c.timeout = kTimeoutShort;
    c.direction = kDirFromDrive;
    unsigned long r = SendMmcCommand(drive, &c);
    *attention = false;
    // Sense data is looked at only when the drive refused the command. Busy is tested first, so a
    // busy answer leaves attention false, and indication is written in that case alone.
    if (r == ORV_ERR_COMMAND_FAILED) {
        if (SenseIsBusy(c.sense)) {
            *indication = GetBe16(c.sense + 16);
            return kMmcBusy;
        }
        *attention = SenseKey(c.sense) == 6;
    }
    return static_cast<long>(r);
}

// The busy loop shared by the waits: ask() answers kMmcBusy (with the progress word) or a result.
template <class Ask>
unsigned long BusyLoop(Ask ask, uint32_t limitSeconds, JobContext* job)
{
    // Counts the sleeps, not the time spent inside ask(), so the real wait can outlast the limit
    // when the commands themselves are slow.
    uint32_t pauses = 0;
    int attentions = 0;
    for (;;) {
        // Both are set afresh on each round, so an ask() that leaves them alone reports no
        // progress and no unit attention.
        uint16_t indication = 0xFFFF;
        bool attention = false;
        long r = ask(&indication, &attention);
        if (r == kMmcBusy) {
            if (job) {
                // FFFFh means the drive gives no indication.
                if (indication != 0xFFFF)
                    job->GrowPosition(indication);
                // Cancelling is noticed only between two busy answers. It ends the wait and sends
                // nothing to the drive, which may still be working.
                if (job->CancelRequested())
                    return ORV_ERR_CANCELLED;
            }
            ClockSleep(kBusyPauseMs);
            // The pause comes before the test, so a limit of 2 sleeps three times: counts 1 and 2
            // pass, and 3 returns the timeout.
            if (++pauses > limitSeconds)
                return ORV_ERR_TIMEOUT;
            continue;
        }
        // Asks again at once, without a pause. The count runs over the whole wait, so a fourth
        // unit attention is returned as the result. Waits without a job hand back the first one.
        if (job && attention && attentions < kUnitAttentionRetries) {
            ++attentions;
            continue;
        }
        return static_cast<unsigned long>(r);
    }
}

}  // namespace

uint32_t BuildWriteParametersPage(uint8_t* b, uint32_t writeType, uint32_t trackType)
{
    if (!b)
        return 0;
    // Cleared before the types are checked, so a refused call leaves a blank page and not the
    // caller's old bytes.
    std::memset(b, 0, kWriteParametersBytes);
    if (writeType < 1 || writeType > 3)
        return 0;
    uint8_t trackMode, blockType, sessionFormat;
    uint32_t blockSize;
    switch (trackType) {
    case ORV_TRACK_AUDIO: trackMode = 0; blockType = 0x00; sessionFormat = 0x00; blockSize = 2352; break;
    case ORV_TRACK_MODE1: trackMode = 4; blockType = 0x08; sessionFormat = 0x00; blockSize = 2048; break;
    case ORV_TRACK_MODE2: trackMode = 4; blockType = 0x0D; sessionFormat = 0x20; blockSize = 2336; break;
    default: return 0;
    }
    PageHeader(b);
    // The low digit is the write type (1 track at once, 2 session at once), and 0x40 is the buffer
    // underrun protection bit. In the next byte, 0xC0 lets another session follow, which only
    // write type 1 asks for. Write type 1 with a Mode 1 track thus gives 0x41 and 0xC4.
    b[10] = writeType == 3 ? 0x42 : 0x41;
    b[11] = static_cast<uint8_t>((writeType == 1 ? 0xC0 : 0x00) | trackMode);
    b[12] = blockType;
    b[16] = sessionFormat;
    return blockSize;
}

uint32_t BuildDvdWriteParametersPage(uint8_t* b, uint32_t writeType, bool dualLayer)
{
    if (!b)
        return 0;
    std::memset(b, 0, kWriteParametersBytes);
    if (writeType < 1 || writeType > 3)
        return 0;
    PageHeader(b);
    // Session at once wins over dualLayer, which picks between layer jump (4) and incremental (0)
    // for write types 1 and 2 only. Those two types differ just in the 0xC0 bits of the next byte,
    // which keep the disc open for a further session.
    if (writeType == 3)
        b[10] = 0x42;
    else
        b[10] = dualLayer ? 0x44 : 0x40;
    b[11] = writeType == 1 ? 0xC5 : 0x05;
    b[12] = 0x08;
    return 2048;
}

unsigned long SelectWriteParameters(HDRIVE drive, uint32_t writeType, uint32_t trackType)
{
    uint8_t page[kWriteParametersBytes];
    if (!BuildWriteParametersPage(page, writeType, trackType))
        return ORV_ERR_INVALID_PARAMETER;
    return MmcModeSelect10(drive, page, sizeof page);
}

void SelectTrackInformationPage(HDRIVE drive, uint16_t profile)
{
    uint8_t page[kWriteParametersBytes];
    // Profiles 08h to 0Ah are CD-ROM, CD-R and CD-RW. Any other profile gets the DVD page, with
    // layer jump for 16h alone.
    const bool cd = profile >= 0x08 && profile <= 0x0A;
    const uint32_t size = cd ? BuildWriteParametersPage(page, 1, ORV_TRACK_MODE1)
                             : BuildDvdWriteParametersPage(page, 1, profile == 0x16);
    if (size)
        MmcModeSelect10(drive, page, sizeof page);
}

unsigned long WaitUnitReady(HDRIVE drive, uint32_t limitSeconds)
{
    if (limitSeconds == 0)
        limitSeconds = kLongestDriveWaitSeconds;
    // Without a job there is no progress, no cancelling and no second try after a unit attention,
    // which ends this wait as an ordinary result.
    return BusyLoop([&](uint16_t* indication, bool*) { return MmcTestUnitReady(drive, indication); },
                    limitSeconds, nullptr);
}

unsigned long WaitDiscInformation(HDRIVE drive, uint8_t* discInformation34, uint32_t limitSeconds)
{
    if (limitSeconds == 0)
        limitSeconds = kLongestDriveWaitSeconds;
    uint8_t answer[34];
    unsigned long r = BusyLoop(
        [&](uint16_t* indication, bool*) {
            // Each try reads into a cleared local buffer, and the caller's copy is filled only
            // from a good answer. After a timeout or an error the caller's buffer is as it was.
            std::memset(answer, 0, sizeof answer);
            long a = MmcReadDiscInformation(drive, answer, indication);
            if (a == long(ORV_OK) && discInformation34)
                std::memcpy(discInformation34, answer, sizeof answer);
            return a;
        },
        limitSeconds, nullptr);
    return r;
}

unsigned long WriteZeroBlocks(HDRIVE drive, uint32_t start, uint32_t blocks, uint32_t blockSize,
                              ProgressObject* progress)
{
    if (blockSize == 0)
        return ORV_ERR_INVALID_PARAMETER;
    std::vector<uint8_t> zeros;
    // The exception is turned into an error code here, as callers of this function work with
    // result codes.
    try {
        zeros.assign(size_t(kChunkBlocks) * blockSize, 0);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    // One zero buffer serves each command, with a shorter last one: 40 blocks go out as 16, 16 and
    // 8. A count of 0 writes nothing and succeeds. After a failure the blocks already written stay
    // written.
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t n = blocks - done < kChunkBlocks ? blocks - done : kChunkBlocks;
        // Read again before each command, so a status changed during the loop reaches the next
        // write.
        const uint32_t status = progress ? static_cast<uint32_t>(progress->status) : 0;
        unsigned long r = MmcWrite10(drive, start + done, static_cast<uint16_t>(n), zeros.data(),
                                     n * blockSize, status);
        if (r != ORV_OK)
            return r;
        done += n;
    }
    return ORV_OK;
}

unsigned long WriteBlocksChunked(HDRIVE drive, uint32_t start, uint32_t blockSize,
                                 const void* data, uint32_t byteLength, uint32_t status)
{
    // The length must be a whole number of blocks. A null pointer is accepted only with length 0,
    // which then succeeds without a command.
    if (blockSize == 0 || byteLength % blockSize != 0 || (byteLength && !data))
        return ORV_ERR_INVALID_PARAMETER;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint32_t blocks = byteLength / blockSize;
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t n = blocks - done < kChunkBlocks ? blocks - done : kChunkBlocks;
        unsigned long r = MmcWrite10(drive, start + done, static_cast<uint16_t>(n),
                                     p + size_t(done) * blockSize, n * blockSize, status);
        if (r != ORV_OK)
            return r;
        done += n;
    }
    return ORV_OK;
}

unsigned long ReadBlocksChunked(HDRIVE drive, uint32_t start, void* data, uint32_t byteLength,
                                uint32_t blockSize)
{
    if (blockSize == 0 || byteLength % blockSize != 0 || (byteLength && !data))
        return ORV_ERR_INVALID_PARAMETER;
    uint8_t* p = static_cast<uint8_t*>(data);
    const uint32_t blocks = byteLength / blockSize;
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t n = blocks - done < kChunkBlocks ? blocks - done : kChunkBlocks;
        // The first failing read ends the loop, with the earlier chunks already in the caller's
        // buffer.
        long r = Read10Retry(drive, start + done, p + size_t(done) * blockSize, n * blockSize,
                             blockSize, 0, 1);
        if (r != long(ORV_OK))
            return static_cast<unsigned long>(r);
        done += n;
    }
    return ORV_OK;
}

unsigned long WaitForDrive(HDRIVE drive, ProgressObject* progress)
{
    // The two waits run in this order and share the job, so both report progress and can be
    // cancelled. Each has its own pause limit, so together they may take twice the longest wait.
    JobContext job(progress);
    unsigned long r = BusyLoop([&](uint16_t* indication, bool* attention) {
                                   return TestUnitReady(drive, indication, attention);
                               },
                               kLongestDriveWaitSeconds, &job);
    if (r != ORV_OK)
        return r;
    uint8_t info[34];
    // Only the result counts here and the bytes read are dropped. The callable never sets
    // attention, so a unit attention at this stage is returned and not asked again.
    return BusyLoop([&](uint16_t* indication, bool*) { return MmcReadDiscInformation(drive, info, indication); },
                    kLongestDriveWaitSeconds, &job);
}

unsigned long SynchronizeCacheAndWait(HDRIVE drive, ProgressObject* progress)
{
    JobContext job(progress);
    // Set before the command so that the phase already shows while the drive takes it. The total
    // of 0xFFFF matches the 16-bit progress word that BusyLoop passes on.
    job.SetPhase(ORV_PHASE_SYNCHRONIZING, 0xFFFF);
    unsigned long r = MmcSynchronizeCache(drive);
    if (r != ORV_OK)
        return r;
    return WaitForDrive(drive, progress);
}

unsigned long CloseTrackSessionAndWait(HDRIVE drive, ProgressObject* progress, int close0,
                                       int close1, uint16_t trackNumber, int close2)
{
    JobContext job(progress);
    job.SetPhase(ORV_PHASE_CLOSING, 0xFFFF);
    // The flags are reduced to 0 or 1. Note the order: this function takes trackNumber before
    // close2, while the command takes it last.
    unsigned long r = MmcCloseTrackSession(drive, close0 ? 1 : 0, close1 ? 1 : 0, close2 ? 1 : 0,
                                           trackNumber);
    if (r != ORV_OK)
        return r;
    return WaitForDrive(drive, progress);
}

// ---- Cue sheets ---------------------------------------------------------------------------------
namespace {

// ctl holds the control bits in its high digit; PutEntry adds the low one.
struct CueForm {
    uint8_t ctl;
    uint8_t form;
};

// The builders call this first because LeadForm and TrackForm treat an unknown type as Mode 1
// data.
bool KnownType(uint32_t type)
{
    return type == ORV_TRACK_MODE1 || type == ORV_TRACK_MODE2 || type == ORV_TRACK_AUDIO;
}

// Lead-in and lead-out: by the last track; the CD-Text form only on the lead-in.
CueForm LeadForm(uint32_t lastType, bool cdText)
{
    switch (lastType) {
    case ORV_TRACK_AUDIO: return {0x00, static_cast<uint8_t>(cdText ? 0x41 : 0x01)};
    case ORV_TRACK_MODE2: return {0x40, 0x24};
    default: return {0x40, 0x14};
    }
}

// A track's own entries: CTL by its type, the data form of data tracks by the first track's mode.
CueForm TrackForm(uint32_t type, uint32_t firstType)
{
    if (type == ORV_TRACK_AUDIO)
        return {0x00, 0x00};
    // With a Mode 2 first track, a later Mode 1 track also gets 0x20. After an audio first track,
    // each data track goes by its own type.
    const uint32_t mode = firstType == ORV_TRACK_AUDIO ? type : firstType;
    return {0x40, static_cast<uint8_t>(mode == ORV_TRACK_MODE2 ? 0x20 : 0x10)};
}

// The address is stored as binary minutes, seconds and frames, not BCD: 4650 is 62 seconds and
// becomes 1, 2, 0. Nothing is added here, so callers pass addresses that already include the
// 150-block offset.
void PutEntry(uint8_t* e, CueForm f, uint8_t tno, uint8_t index, uint32_t address)
{
    e[0] = static_cast<uint8_t>(f.ctl | 0x01);
    e[1] = tno;
    e[2] = index;
    e[3] = f.form;
    e[4] = 0;
    const uint32_t seconds = address / 75;
    e[5] = static_cast<uint8_t>(seconds / 60);
    e[6] = static_cast<uint8_t>(seconds % 60);
    e[7] = static_cast<uint8_t>(address % 75);
}

uint8_t* AllocateCue(uint32_t entries)
{
    return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, entries * kCueEntryBytes));
}

}  // namespace

// Track addresses come from the running sum of lengths, and only the first track gets an index 0
// entry. With start 0 and lengths 1000 and 2000, the entries are lead-in 0, index 0 at 0, index 1
// at 150 and 1150, and lead-out at 3150: five entries, 40 bytes. On failure byteCount is 0.
uint8_t* BuildCueSheet(uint32_t start, const CueTrack* tracks, uint32_t count, bool cdText,
                       uint32_t* byteCount)
{
    if (byteCount)
        *byteCount = 0;
    if (!tracks || count < 1 || count > 99)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        if (!KnownType(tracks[i].type))
            return nullptr;
    const uint32_t entries = count + 3;
    uint8_t* cue = AllocateCue(entries);
    if (!cue)
        return nullptr;
    const uint32_t firstType = tracks[0].type, lastType = tracks[count - 1].type;
    uint8_t* e = cue;
    PutEntry(e, LeadForm(lastType, cdText), 0, 0, 0);
    e += kCueEntryBytes;
    PutEntry(e, TrackForm(firstType, firstType), tracks[0].number, 0, start);
    e += kCueEntryBytes;
    uint32_t a = start + 150;
    for (uint32_t i = 0; i < count; ++i, e += kCueEntryBytes) {
        PutEntry(e, TrackForm(tracks[i].type, firstType), tracks[i].number, 1, a);
        a += tracks[i].length;
    }
    PutEntry(e, LeadForm(lastType, false), 0xAA, 1, a);
    if (byteCount)
        *byteCount = entries * kCueEntryBytes;
    return cue;
}

// Uses the tracks' own start addresses, so gaps of the source disc survive as index 0 entries.
// Tracks at 0 (length 1000) and 1150 (length 500) give index 0 and 1 at 0 and 150, then at 1150
// and 1300, and the lead-out at 1800.
uint8_t* BuildCopyCueSheet(const CopyCueTrack* tracks, uint32_t count, bool cdText,
                           uint32_t* byteCount, uint32_t session)
{
    if (byteCount)
        *byteCount = 0;
    if (!tracks || count < 1 || count > 99)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        if (!KnownType(tracks[i].type))
            return nullptr;
    uint8_t* cue = AllocateCue(2 * count + 2);
    if (!cue)
        return nullptr;
    const uint32_t firstType = tracks[0].type, lastType = tracks[count - 1].type;
    uint32_t made = 0;
    PutEntry(cue, LeadForm(lastType, cdText), 0, 0, 0);
    ++made;
    // d is where the previous track ended, 150 included. Taking the bare start for the first track
    // puts its index 0 exactly 150 blocks before its index 1. In session 1 the gap instead reaches
    // back to address 0, however late the track starts.
    uint32_t d = tracks[0].start;
    if (session == 1 && tracks[0].start != 0)
        d = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CueForm f = TrackForm(tracks[i].type, firstType);
        const uint32_t e = tracks[i].start + 150;
        // A track that begins right where the last one ended has no gap and gets no index 0 entry.
        // This is why the sheet can be shorter than its allocation and made, not count, gives the
        // size.
        if (d != e)
            PutEntry(cue + kCueEntryBytes * made++, f, tracks[i].number, 0, d);
        PutEntry(cue + kCueEntryBytes * made++, f, tracks[i].number, 1, e);
        d = tracks[i].start + tracks[i].length + 150;
    }
    PutEntry(cue + kCueEntryBytes * made++, LeadForm(lastType, false), 0xAA, 1, d);
    if (byteCount)
        *byteCount = made * kCueEntryBytes;
    return cue;
}

// Takes only pointers from the two builders, as the memory must belong to the process heap. Null
// counts as success.
unsigned long FreeCueSheet(uint8_t* cueSheet)
{
    if (!cueSheet)
        return ORV_OK;
    return HeapFree(GetProcessHeap(), 0, cueSheet) ? ORV_OK : ORV_ERR_HEAP_FREE;
}

}  // namespace orv
