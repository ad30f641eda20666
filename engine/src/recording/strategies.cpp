// Per-medium recording strategies over the session context.
#include "recording/strategies.h"

#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "drive/mmc.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "recording/session_context.h"
#include "recording/write_parameters.h"

namespace orv {

namespace {

// Turns a medium's profile into the drive commands that open, fill and close a recording.
// StartRecording picks a strategy that counts the session and track, chooses the write type,
// prepares the drive and ends by attaching a ring to the context; the caller then queues its data.
// FinishRecording takes the same path for the profile: it drains the ring, then synchronises and
// closes as the medium needs. The write type set at the start decides which closes are sent, so
// the steps must run in that order on one context. A step's first error ends the sequence and is
// returned.
constexpr uint32_t kDlMiddleArea = 0x40000;  // smallest layer-0 capacity of a DVD+R DL
// Smallest reservation, in blocks, for a layer-jump track that starts at address 0;
// StartDvdMinusRDlTrack raises shorter ones to it.
constexpr uint32_t kLayerJumpMinimum = 14576;

// Rounds up to whole units of 16 blocks: 1 gives 16, 16 stays 16, 0 stays 0. Values above
// 0xFFFFFFF0 wrap to 0.
uint32_t RoundUp16(uint32_t v) { return (v + 15u) & ~15u; }
// Right only after BeginTrack has counted the track: with two tracks on the disc, the job's first
// becomes 3.
uint32_t TrackNumber(const SessionContext* c) { return c->discLastTrack + c->tracksStarted; }
// Also relies on BeginTrack having run. Code that chooses a type before it, such as
// OverwriteWriteType, has to add the 1 itself.
bool LastTrack(const SessionContext* c) { return c->tracksStarted == c->tracksToWrite; }

void SetCounter(ProgressObject* progress, int index, uint32_t value)
{
    if (progress)
        InterlockedExchange(&progress->sessionTrack[index], static_cast<LONG>(value));
}

void BeginTrack(SessionContext* c, ProgressObject* progress)
{
    // Comes first in each track start, as the write type and the track number are derived from
    // this count.
    c->tracksStarted += 1;
    SetCounter(progress, 1, c->tracksStarted);
}

// The common end of every track start: progress for the data, then the ring.
unsigned long OpenRing(SessionContext* c, uint32_t start, uint32_t total, BOOL pad,
                       ProgressObject* progress, const LayerJumpRecord* jump = nullptr)
{
    JobContext job(progress);
    job.SetPhase(ORV_PHASE_WRITING, total);
    // These media are written in 2048-byte blocks whatever track type the caller gave, hence the
    // fixed mode 1 ring.
    c->blockSize = 2048;
    // The jump addresses are handed over here as numbers, so the record must be filled in before
    // the ring is opened.
    c->ring = CreateRingBuffer(c->drive, GetProcessHeap(), start, ORV_TRACK_MODE1, c->writeType, pad,
                               progress ? &progress->position : nullptr, progress,
                               jump ? jump->layerJump : 0, jump ? jump->jumpAddress : 0,
                               jump ? jump->layer1Address : 0);
    return c->ring ? ORV_OK : ORV_ERR_OUT_OF_MEMORY;
}

// Finishes the ring; its position goes to the sectors of finished tracks.
unsigned long DrainRing(SessionContext* c, ProgressObject* progress)
{
    // Without a ring there is nothing to drain, and the caller goes on to its synchronise and
    // close.
    if (!c->ring)
        return ORV_OK;
    const unsigned long r = FinishRingBuffer(GetProcessHeap(), c->ring);
    c->ring = nullptr;
    // Read only after the writer has ended, so the count is final. It is added even when the drain
    // failed.
    if (progress)
        InterlockedExchangeAdd(&progress->sessionTrack[2], progress->position);
    return r;
}

unsigned long SetStreaming(HDRIVE drive, uint32_t start, uint32_t end)
{
    // The descriptor holds the address range, then a read rate and a write rate, each as kilobytes
    // per milliseconds. 0x7FFFFF in 1000 is more than a disc drive reaches, so neither rate sets a
    // lower limit.
    uint8_t d[28] = {};  // host order; the builder turns the numbers around
    PutLe32(d + 4, start);
    PutLe32(d + 8, end);
    PutLe32(d + 12, 0x7FFFFF);
    PutLe32(d + 16, 1000);
    PutLe32(d + 20, 0x7FFFFF);
    PutLe32(d + 24, 1000);
    return MmcSetStreaming(drive, d);
}

unsigned long FormatUnit(HDRIVE drive, uint32_t blocks, uint8_t type, uint16_t parameter)
{
    // A 4-byte header announces one 8-byte descriptor: block count, format type, parameter. The
    // type sits in the upper six bits of its byte, so 0x26 is stored as 0x98. The 0x02 bit in byte
    // 1 lets the command return before the format has ended, which is why callers wait afterwards.
    uint8_t list[12] = {};  // host order
    list[1] = 0x82;
    PutLe16(list + 2, 8);
    PutLe32(list + 4, blocks);
    list[8] = static_cast<uint8_t>(type << 2);
    PutLe16(list + 10, parameter);
    return MmcFormatUnit(drive, list);
}

// Write-parameters page of the DVD families: track mode 5, data block type 8.
unsigned long SelectDvdPage(HDRIVE drive, uint8_t writeTypeByte, bool multiSession)
{
    uint8_t page[kWriteParametersBytes];
    // Builds the whole page first and then replaces three bytes, so the values below win over what
    // the builder put there. Byte 11 becomes 0xC5 when a further session may follow, else 0x05.
    BuildDvdWriteParametersPage(page, 1, false);
    page[10] = writeTypeByte;
    page[11] = static_cast<uint8_t>((multiSession ? 0xC0 : 0x00) | 0x05);
    page[12] = 0x08;
    return MmcModeSelect10(drive, page, sizeof page);
}

unsigned long Close(SessionContext* c, ProgressObject* progress, int function, uint16_t track)
{
    // Splits the function number into three masks for track, session and disc: 5 passes 1, 0 and
    // 4, and 6 passes 0, 2 and 4. A set mask is its bit's value, not 1.
    return CloseTrackSessionAndWait(c->drive, progress, function & 1, function & 2, track, function & 4);
}

}  // namespace

// Folds profiles that share a strategy into one value; 0 means not supported, and both dispatchers
// then refuse the job. Profile 0x14 depends on the start: from address 0 it is recorded as
// restricted overwrite, further on like a DVD-R. Start and finish must therefore pass the same
// address.
uint16_t NormaliseProfile(uint16_t profile, uint32_t start, uint32_t)
{
    switch (profile) {
    case 0x09: case 0x0A: return 0x09;
    case 0x11: return 0x11;
    case 0x13: return 0x13;
    case 0x14: return start == 0 ? 0x13 : 0x11;
    case 0x15: case 0x16: return profile;
    case 0x1A: case 0x1B: case 0x2B: case 0x51: case 0x58: return profile;
    default: return 0;
    }
}

// ---- DVD-R ---------------------------------------------------------------------------------------
unsigned long StartDvdSession(SessionContext* c, ProgressObject* progress)
{
    // Only counts the session; the commands for the drive come with the track or from the prepare
    // step that calls this.
    c->sessionsStarted += 1;
    SetCounter(progress, 0, c->sessionsStarted);
    return ORV_OK;
}

unsigned long StartDvdMinusRTrack(SessionContext* c, uint32_t start, uint32_t length,
                                  uint32_t minimum, ProgressObject* progress)
{
    // The count has to be raised before LastTrack is asked below. For a job of three tracks, disc
    // at once falls back to types 1, 1, 2; a single track gets 3. A single ORV_WRITE_TAO_CLOSE
    // track gets 3 at address 0 and 2 anywhere else.
    BeginTrack(c, progress);
    // Disc at once leaves no room for a second track: only a job of one track takes it.
    if (c->tracksToWrite == 1 &&
        (c->writeMode == ORV_WRITE_DAO || (c->writeMode == ORV_WRITE_TAO_CLOSE && start == 0)))
        c->writeType = 3;
    else if ((c->writeMode == ORV_WRITE_TAO_CLOSE || c->writeMode == ORV_WRITE_DAO) && LastTrack(c))
        c->writeType = 2;
    else
        c->writeType = 1;
    // The low bits of the byte are the drive's write type: 2 for disc at once, 0 for incremental.
    // Only type 1 announces a further session.
    unsigned long r = SelectDvdPage(c->drive, c->writeType == 3 ? 0x42 : 0x40, c->writeType == 1);
    if (r != ORV_OK)
        return r;
    // The reservation depends on the write type just selected, so the page has to be set first. A
    // track shorter than the minimum still reserves the minimum.
    r = MmcReserveTrack(c->drive, length > minimum ? length : minimum);
    if (r != ORV_OK)
        return r;
    r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    return OpenRing(c, start, length, FALSE, progress);
}

unsigned long FinishDvdTrack(SessionContext* c, ProgressObject* progress)
{
    // A failed last WRITE must not be hidden by the close's success.
    unsigned long r = DrainRing(c, progress);
    if (r != ORV_OK)
        return r;
    // The drive's cache must be on the disc before the track is closed.
    r = SynchronizeCacheAndWait(c->drive, progress);
    if (r != ORV_OK)
        return r;
    // After disc at once there is no open track to close, so type 3 ends with the synchronise.
    if (c->writeType == 1 || c->writeType == 2)
        return Close(c, progress, 1, static_cast<uint16_t>(TrackNumber(c)));
    return ORV_OK;
}

unsigned long CloseDvdMinusRSession(SessionContext* c, ProgressObject* progress)
{
    // Closes the session after FinishDvdTrack has closed its track; disc at once needs neither.
    if (c->writeType == 1 || c->writeType == 2)
        return Close(c, progress, 2, 0);
    return ORV_OK;
}

// ---- Restricted overwrite and DVD+RW --------------------------------------------------------------
namespace {

uint32_t OverwriteWriteType(const SessionContext* c)
{
    if (c->writeMode == ORV_WRITE_DAO)
        return 3;
    // Runs in the prepare step, before BeginTrack, so the coming track is added by hand: a job of
    // one track has 0 + 1 >= 1 and gets type 2.
    if (c->writeMode == ORV_WRITE_TAO_CLOSE && c->tracksStarted + 1 >= c->tracksToWrite)
        return 2;
    return 1;
}

}  // namespace

unsigned long PrepareRestrictedOverwrite(SessionContext* c, uint32_t start, uint32_t length,
                                         ProgressObject* progress)
{
    StartDvdSession(c, progress);
    c->writeType = OverwriteWriteType(c);
    unsigned long r = SelectDvdPage(c->drive, 0x40, c->writeType == 1);
    if (r != ORV_OK)
        return r;
    // The range covers whole 16-block units, as the medium is written in such units.
    r = SetStreaming(c->drive, start, start + RoundUp16(length));
    if (r != ORV_OK)
        return r;
    // From address 0 the disc gets a quick format; a later start quickly grows the last border
    // instead, which keeps the data already there.
    r = FormatUnit(c->drive, 0, start != 0 ? 0x13 : 0x15, 16);
    if (r != ORV_OK)
        return r;
    // The format command returns early, so the drive must be ready again, and its disc information
    // readable, before the track start writes.
    r = WaitUnitReady(c->drive, 0);
    if (r != ORV_OK)
        return r;
    uint8_t di[34];
    return WaitDiscInformation(c->drive, di, 0);
}

unsigned long StartRestrictedOverwriteTrack(SessionContext* c, uint32_t start, uint32_t length,
                                            ProgressObject* progress)
{
    BeginTrack(c, progress);
    // Blocks between the unit's first address and the start. For start 1000 and length 100, lead
    // is 8, the ring begins at 992 and its total is RoundUp16(108) = 112 blocks.
    const uint32_t lead = start % 16;
    // The blocks of the unit before A belong to the earlier session: they go back as they are,
    // not as zeros, and a failed read stops the start before anything is written.
    std::vector<uint8_t> old(size_t(lead) * 2048);
    if (lead) {
        unsigned long r = ReadBlocksChunked(c->drive, start - lead, old.data(), uint32_t(old.size()), 2048);
        if (r != ORV_OK)
            return r;
    }
    unsigned long r = OpenRing(c, start - lead, RoundUp16(lead + length), TRUE, progress);
    // The old blocks are queued before the caller can add its own data, so they land in front of
    // it. On an error the ring stays attached to the context and still has to be finished.
    for (uint32_t i = 0; r == ORV_OK && i < lead; ++i)
        r = RingBufferPut(c->ring, old.data() + size_t(i) * 2048, 2048);
    return r;
}

unsigned long FlushOverwriteTrack(SessionContext* c, ProgressObject* progress)
{
    // Only drains. The synchronise waits for CloseOverwriteSession, which may have more blocks to
    // write first.
    return DrainRing(c, progress);
}

unsigned long CloseOverwriteSession(SessionContext* c, const RowRecord* row, ProgressObject* progress)
{
    if (row) {
        // With 20 blocks the count becomes 32, so the buffer must hold at least 65536 bytes. The
        // product is taken in 64 bits so that a large count can't wrap past the check.
        const uint32_t blocks = RoundUp16(row->blocks);
        // The rounded count is written as it stands: the caller's buffer carries the old
        // blocks up to the unit's end, and zeros would destroy them.
        if (!row->buffer || uint64_t(blocks) * 2048 > row->bufferBytes)
            return ORV_ERR_INVALID_PARAMETER;
        const uint32_t status = progress ? static_cast<uint32_t>(progress->status) : 0;
        // Goes to address 0 directly, not through a ring, so the track's ring must have been
        // drained before.
        unsigned long r = WriteBlocksChunked(c->drive, 0, 2048, row->buffer, blocks * 2048, status);
        if (r != ORV_OK)
            return r;
    }
    // One synchronise covers both the track data and the blocks just written at address 0.
    unsigned long r = SynchronizeCacheAndWait(c->drive, progress);
    if (r != ORV_OK)
        return r;
    return Close(c, progress, 2, 0);
}

unsigned long PrepareDvdPlusRw(SessionContext* c, uint32_t start, uint32_t length,
                               ProgressObject* progress)
{
    StartDvdSession(c, progress);
    c->writeType = OverwriteWriteType(c);
    uint32_t blocks = 0;
    // The block count is fetched up front, though it is used only if a format turns out to be
    // needed.
    unsigned long r = LastFormat26Blocks(c->drive, &blocks);
    if (r != ORV_OK)
        return r;
    uint8_t di[34];
    r = WaitDiscInformation(c->drive, di, 0);
    if (r != ORV_OK)
        return r;
    // The low two bits are the background format state: 0 not formatted, 1 begun but stopped, 2
    // running, 3 complete. States 2 and 3 are written to as they are, without another format.
    const uint8_t status = di[7] & 3;
    r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    if (status == 0 || status == 1) {
        r = FormatUnit(c->drive, blocks, 0x26, status);  // 1: restart a stopped format
        if (r != ORV_OK)
            return r;
    }
    return WaitDiscInformation(c->drive, di, 0);
}

unsigned long StartDvdPlusRwTrack(SessionContext* c, uint32_t start, uint32_t length,
                                  ProgressObject* progress)
{
    BeginTrack(c, progress);
    // Uses the write type left by PrepareDvdPlusRw, which must have run first.
    return OpenRing(c, start, length, FALSE, progress);
}

// ---- DVD-R DL -------------------------------------------------------------------------------------
unsigned long StartDvdMinusRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                    uint32_t minimum, LayerJumpRecord* jump, ProgressObject* progress)
{
    // Lets the code below fill a record even if the caller passed none; its values then reach the
    // ring but not the finish step. A caller's record is cleared, so nothing of an earlier track
    // remains in it.
    LayerJumpRecord local;
    if (!jump)
        jump = &local;
    *jump = LayerJumpRecord();
    BeginTrack(c, progress);
    uint8_t capacity[8] = {};
    if (MmcReadCapacity(c->drive, capacity) != ORV_OK)
        return ORV_ERR_COMMAND_FAILED;
    jump->lastLba = GetBe32(capacity);
    const uint32_t n = TrackNumber(c);
    // When the capacity is reported as 0, the last address is worked out from the next writable
    // address and the free blocks. A failure here is ignored and leaves 0.
    if (jump->lastLba == 0) {
        uint8_t ti[48] = {};
        if (MmcReadTrackInformation(c->drive, 1, n, ti) == ORV_OK)
            jump->lastLba = GetLe32(ti + 12) + GetLe32(ti + 16) - 1;
    }
    // Disc at once without a layer jump needs a job of a single session; every other job jumps
    // between the layers.
    if (c->writeMode == ORV_WRITE_DAO && c->sessionsToWrite == 1) {
        c->writeType = 3;
        jump->layerJump = 0;
    } else {
        jump->layerJump = 1;
        c->writeType = (c->writeMode == ORV_WRITE_TAO_CLOSE && LastTrack(c)) ? 2 : 1;
    }
    uint8_t boundary[12] = {};
    uint32_t got = 0;
    unsigned long r = MmcReadDiscStructure(c->drive, 0x20, boundary, sizeof boundary, &got);
    if (r != ORV_OK)
        return r;
    // The size of layer 0 in blocks, which is also the first address on layer 1. Unlike the track
    // information, this reply is read in big-endian order.
    const uint32_t c0 = GetBe32(boundary + 8);
    r = SelectDvdPage(c->drive, c->writeType == 3 ? 0x42 : 0x44, c->writeType == 1);
    if (r != ORV_OK)
        return r;
    // Worked example for start 20008, length 5000 and minimum 3000, below the layer boundary: 5000
    // lies between one and two minimums and becomes 6000. Lead is 8, so 376 units plus one spare
    // make 377 * 16 - 8 = 6024 blocks, and the track ends at 26032, a whole unit. A start beyond
    // layer 0 gets two spare units.
    uint32_t reserve = length;
    if (jump->layerJump) {
        if (reserve < kLayerJumpMinimum && start == 0)
            reserve = kLayerJumpMinimum;
        if (start != 0 && minimum <= reserve && reserve < 2 * minimum)
            reserve = 2 * minimum;
        const uint32_t lead = start % 16;
        const uint32_t k = start > c0 ? 2 : 1;
        reserve = ((reserve + lead + 15) / 16 + k) * 16 - lead;
    }
    r = MmcReserveTrack(c->drive, reserve);
    if (r != ORV_OK)
        return r;
    if (c->writeType == 1 || c->writeType == 2) {
        uint8_t ti[48] = {};
        // Asked only after the reservation, because the track's size and jump address follow from
        // it.
        r = MmcReadTrackInformation(c->drive, 1, n, ti);
        if (r != ORV_OK)
            return r;
        // The last block written on layer 0 before the jump. Writing goes on at the mirrored place
        // on layer 1: with c0 = 2000000 and j = 999999 the jump address is 1000000 and writing
        // continues at 3000000.
        const uint32_t j = GetLe32(ti + 40);
        jump->jumpAddress = j + 1;
        jump->layer1Address = 2 * c0 - j - 1;
        jump->trackStart = GetLe32(ti + 8);
        jump->trackSize = GetLe32(ti + 24);
        jump->lastRecorded = GetLe32(ti + 28);
        jump->reservedSize = reserve;
    }
    r = SetStreaming(c->drive, start, start + reserve);
    if (r != ORV_OK)
        return r;
    // The total is the reserved size, not the caller's length, and a jump track asks the ring to
    // pad its tail.
    return OpenRing(c, start, reserve, jump->layerJump ? TRUE : FALSE, progress, jump);
}

unsigned long FinishDvdMinusRDlTrack(SessionContext* c, const LayerJumpRecord* jump,
                                     ProgressObject* progress)
{
    unsigned long r = DrainRing(c, progress);
    if (r != ORV_OK)
        return r;
    r = SynchronizeCacheAndWait(c->drive, progress);
    if (r != ORV_OK)
        return r;
    if (c->writeType != 1 && c->writeType != 2)
        return ORV_OK;
    // Only a disc that already held tracks is remapped, and only if the caller kept the record
    // from the start. A track start of 30000 gives the first two addresses as 30016 and 30256.
    if (c->discLastTrack != 0 && jump) {
        // Where the drive finds the file system of a later session on a remapped disc.
        const struct {
            uint16_t selector;
            uint32_t address;
        } remap[3] = {{0x0001, jump->trackStart + 16},
                      {0x0002, jump->trackStart + 256},
                      {0x0004, RoundUp16(jump->trackSize) - 16}};
        for (const auto& m : remap) {
            // The first two bytes give the length of what follows: 10 of the 12 bytes. The numbers
            // are big-endian here, unlike the host-order lists of FormatUnit.
            uint8_t list[12] = {0x00, 0x0A, 0x00, 0x00};
            PutBe16(list + 4, m.selector);
            PutBe32(list + 8, m.address);
            r = MmcSendDiscStructure(c->drive, 0x24, list, sizeof list);
            if (r != ORV_OK)
                return r;
        }
    }
    // Sent after the remap entries; if one of them fails, the track stays unclosed.
    return Close(c, progress, 1, static_cast<uint16_t>(TrackNumber(c)));
}

unsigned long CloseDvdMinusRDlSession(SessionContext* c, ProgressObject* progress)
{
    // A closing job names its session, numbered on from those on the disc: one there before and
    // one started gives 2. Type 1 passes 0.
    if (c->writeType == 2)
        return Close(c, progress, 2, static_cast<uint16_t>(c->discLastSession + c->sessionsStarted));
    if (c->writeType == 1)
        return Close(c, progress, 2, 0);
    return ORV_OK;
}

// ---- DVD+R and DVD+R DL ---------------------------------------------------------------------------
unsigned long StartDvdPlusRTrack(SessionContext* c, uint32_t start, uint32_t length,
                                 ProgressObject* progress)
{
    BeginTrack(c, progress);
    // There is no type 3 here: a disc-at-once job is written like a closing one, with type 2 on
    // its last track.
    c->writeType = ((c->writeMode == ORV_WRITE_TAO_CLOSE || c->writeMode == ORV_WRITE_DAO) && LastTrack(c)) ? 2 : 1;
    unsigned long r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    return OpenRing(c, start, length, FALSE, progress);
}

unsigned long FinishDvdPlusTrack(SessionContext* c, ProgressObject* progress)
{
    unsigned long r = DrainRing(c, progress);
    if (r != ORV_OK)
        return r;
    r = SynchronizeCacheAndWait(c->drive, progress);
    if (r != ORV_OK)
        return r;
    // Closes the track whatever the write type, in contrast to FinishDvdTrack. The dual-layer path
    // relies on this for its type 3 too.
    return Close(c, progress, 1, static_cast<uint16_t>(TrackNumber(c)));
}

unsigned long CloseDvdPlusRSession(SessionContext* c, ProgressObject* progress)
{
    // Function 5 finalises the disc after the last track; function 2 closes the session and leaves
    // the disc open for more.
    if (c->writeType == 2)
        return Close(c, progress, 5, 0);
    if (c->writeType == 1)
        return Close(c, progress, 2, 0);
    return ORV_OK;
}

unsigned long StartDvdPlusRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                   uint32_t closeMethod, ProgressObject* progress)
{
    BeginTrack(c, progress);
    if (c->writeMode == ORV_WRITE_DAO && c->sessionsToWrite == 1)
        c->writeType = 3;
    else if ((c->writeMode == ORV_WRITE_TAO_CLOSE || c->writeMode == ORV_WRITE_DAO) && LastTrack(c))
        c->writeType = 2;
    else
        c->writeType = 1;
    unsigned long r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    if (c->writeType == 3) {
        // Splits the data so that layer 0 holds at least half: length 3000001 gives 1500001,
        // rounded to 1500016. A length of 100000 would give 50000 and is raised to 262144. The
        // drive has to learn the split before the first block is written.
        uint32_t layer0 = RoundUp16((length + 1) / 2);
        if (layer0 < kDlMiddleArea)
            layer0 = kDlMiddleArea;
        uint8_t list[12] = {0x00, 0x0A, 0x00, 0x00};
        PutBe32(list + 8, layer0);
        r = MmcSendDiscStructure(c->drive, 0x20, list, sizeof list);
        if (r != ORV_OK)
            return r;
    }
    // The data-disc writer pads a short track up to the middle area: the total follows it, so
    // that the position never passes the total.
    uint32_t total = length;
    // Start 0 and length 100000 give a total of 262144. The sum is taken in 64 bits, and the test
    // also ensures that start is below the middle area, so the subtraction can't go negative.
    if (closeMethod == 4 && uint64_t(start) + length < kDlMiddleArea)
        total = kDlMiddleArea - start;
    return OpenRing(c, start, total, FALSE, progress);
}

unsigned long CloseDvdPlusRDlSession(SessionContext* c, ProgressObject* progress)
{
    // Type 1 closes the session only; types 2 and 3 finalise the disc.
    return Close(c, progress, c->writeType == 1 ? 2 : 5, 0);
}

unsigned long CloseDvdPlusRDlSessionPadded(SessionContext* c, ProgressObject* progress)
{
    // Differs from the plain close only for type 1, which sends function 4, so just the third mask
    // is set. FinishRecording chooses it for close method 4, the one whose start raises the total
    // to the middle area.
    return Close(c, progress, c->writeType == 1 ? 4 : 5, 0);
}

// ---- HD DVD-R -------------------------------------------------------------------------------------
unsigned long StartHdDvdRTrack(SessionContext* c, uint32_t start, uint32_t length, uint32_t minimum,
                               ProgressObject* progress)
{
    BeginTrack(c, progress);
    // The type doesn't depend on the track's place in the job: three tracks of a closing job get
    // 2, 2, 2. The close steps therefore ask LastTrack themselves.
    c->writeType = (c->writeMode == ORV_WRITE_TAO_CLOSE || c->writeMode == ORV_WRITE_DAO) ? 2 : 1;
    unsigned long r = MmcReserveTrack(c->drive, length > minimum ? length : minimum);
    if (r != ORV_OK)
        return r;
    r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    return OpenRing(c, start, length, FALSE, progress);
}

unsigned long CloseHdDvdRSession(SessionContext* c, ProgressObject* progress)
{
    unsigned long r = ORV_OK;
    if (c->writeType == 1 || c->writeType == 2)
        r = Close(c, progress, 2, 0);
    // The disc is finalised only after its session was closed without error, and only behind the
    // job's last track.
    if (r == ORV_OK && c->writeType == 2 && LastTrack(c))
        r = Close(c, progress, 6, 0);
    return r;
}

unsigned long StartHdDvdRDlTrack(SessionContext* c, uint32_t start, uint32_t length,
                                 ProgressObject* progress)
{
    BeginTrack(c, progress);
    c->writeType = (c->writeMode == ORV_WRITE_TAO_CLOSE || c->writeMode == ORV_WRITE_DAO) ? 2 : 1;
    // Unlike the single-layer start, nothing is reserved here.
    unsigned long r = SetStreaming(c->drive, start, start + length);
    if (r != ORV_OK)
        return r;
    return OpenRing(c, start, length, FALSE, progress);
}

unsigned long CloseHdDvdRDlSession(SessionContext* c, ProgressObject* progress)
{
    // Sends one close at most: earlier tracks, and jobs that leave the disc open, end with the
    // track close from FinishDvdTrack.
    if (c->writeType == 2 && LastTrack(c))
        return Close(c, progress, 6, 0);
    return ORV_OK;
}

// ---- Dispatch -------------------------------------------------------------------------------------
unsigned long StartRecording(SessionContext* c, uint16_t profile, uint32_t trackType, uint32_t start,
                             uint32_t length, ProgressObject* progress, uint32_t closeMethod,
                             LayerJumpRecord* jump, uint32_t structureSize)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    // Kept because FinishRecording gets no address but must resolve profile 0x14 to the same
    // strategy.
    c->startAddress = start;
    const uint16_t strategy = NormaliseProfile(profile, start, c->writeMode);
    unsigned long r = ORV_OK;
    // Each case starts both a session and its track, so one call with its FinishRecording makes
    // one session of one track. The ring is then attached to the context for the caller's data.
    switch (strategy) {
    case 0x09: {
        if (c->writeMode == ORV_WRITE_DAO) {
            // The track follows what the disc holds: its pregap at A - 150 and the next number.
            CueTrack t = {trackType, static_cast<uint8_t>(c->discLastTrack + 1), length};
            uint32_t bytes = 0;
            uint8_t* cue = BuildCueSheet(start, &t, 1, false, &bytes);
            if (!cue)
                return ORV_ERR_OUT_OF_MEMORY;
            r = StartCdSession(c, trackType, cue, bytes, nullptr, 0, progress);
            // The session start has sent the sheet by now, so it is released before the result is
            // looked at.
            FreeCueSheet(cue);
        } else {
            r = StartCdSession(c, trackType, nullptr, 0, nullptr, 0, progress);
        }
        // The 150-block pregap is written only in session at once; for the other modes
        // StartCdTrack ignores it.
        if (r == ORV_OK)
            r = StartCdTrack(c, start, length, 150, trackType, progress);
        return r;
    }
    case 0x11:
        r = StartDvdSession(c, progress);
        // Passing the length as the minimum too makes the reservation exactly the track's length.
        return r == ORV_OK ? StartDvdMinusRTrack(c, start, length, length, progress) : r;
    case 0x13:
        r = PrepareRestrictedOverwrite(c, start, length, progress);
        return r == ORV_OK ? StartRestrictedOverwriteTrack(c, start, length, progress) : r;
    case 0x15: case 0x16:
        r = StartDvdSession(c, progress);
        return r == ORV_OK ? StartDvdMinusRDlTrack(c, start, length, structureSize, jump, progress) : r;
    case 0x1A:
        r = PrepareDvdPlusRw(c, start, length, progress);
        return r == ORV_OK ? StartDvdPlusRwTrack(c, start, length, progress) : r;
    case 0x1B:
        r = StartDvdSession(c, progress);
        return r == ORV_OK ? StartDvdPlusRTrack(c, start, length, progress) : r;
    case 0x2B:
        r = StartDvdSession(c, progress);
        return r == ORV_OK ? StartDvdPlusRDlTrack(c, start, length, closeMethod, progress) : r;
    case 0x51:
        r = StartDvdSession(c, progress);
        return r == ORV_OK ? StartHdDvdRTrack(c, start, length, length, progress) : r;
    case 0x58:
        r = StartDvdSession(c, progress);
        return r == ORV_OK ? StartHdDvdRDlTrack(c, start, length, progress) : r;
    default:
        return ORV_ERR_INVALID_PARAMETER;
    }
}

unsigned long FinishRecording(SessionContext* c, uint16_t profile, const RowRecord* row,
                              ProgressObject* progress, uint32_t closeMethod,
                              const LayerJumpRecord* jump)
{
    if (!c)
        return ORV_ERR_INVALID_PARAMETER;
    unsigned long r = ORV_OK;
    // The profile must be the one given to StartRecording. In each case the session is closed only
    // if the track was finished without error; the ring is gone either way.
    switch (NormaliseProfile(profile, c->startAddress, c->writeMode)) {
    case 0x09:
        r = FinishCdTrack(c, progress);
        return r == ORV_OK ? FinishCdSession(c, progress) : r;
    case 0x11:
        r = FinishDvdTrack(c, progress);
        return r == ORV_OK ? CloseDvdMinusRSession(c, progress) : r;
    case 0x13: case 0x1A:
        // Both overwrite media share this end. The row record matters only here; null skips the
        // write at address 0.
        r = FlushOverwriteTrack(c, progress);
        return r == ORV_OK ? CloseOverwriteSession(c, row, progress) : r;
    case 0x15: case 0x16:
        // Expects the record that the track start filled, since the remap addresses come from it.
        r = FinishDvdMinusRDlTrack(c, jump, progress);
        return r == ORV_OK ? CloseDvdMinusRDlSession(c, progress) : r;
    case 0x1B:
        r = FinishDvdPlusTrack(c, progress);
        return r == ORV_OK ? CloseDvdPlusRSession(c, progress) : r;
    case 0x2B:
        r = FinishDvdPlusTrack(c, progress);
        if (r != ORV_OK)
            return r;
        return closeMethod == 4 ? CloseDvdPlusRDlSessionPadded(c, progress) : CloseDvdPlusRDlSession(c, progress);
    case 0x51:
        r = FinishDvdTrack(c, progress);
        return r == ORV_OK ? CloseHdDvdRSession(c, progress) : r;
    case 0x58:
        r = FinishDvdTrack(c, progress);
        return r == ORV_OK ? CloseHdDvdRDlSession(c, progress) : r;
    default:
        return ORV_ERR_INVALID_PARAMETER;
    }
}

}  // namespace orv
