// The ring of WRITE commands against the virtual drive: what the drive's log and disc show.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "devio/clock.h"
#include "drive/drive_access.h"
#include "drive/mmc.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "recording/ring_buffer.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "recording/write_parameters.h"

namespace {

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::Injection;
namespace sense = vdrive::sense;

// A WRITE command reduced to its start address and length in blocks. It stays an aggregate so that
// the tests can spell out expected commands as brace lists.
struct Write {
    uint32_t lba;
    uint32_t blocks;
    bool operator==(const Write& o) const { return lba == o.lba && blocks == o.blocks; }
};
// Lets a failed comparison print its commands as {lba,blocks} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Write& w) { return os << "{" << w.lba << "," << w.blocks << "}"; }

// Fills blocks with bytes that depend on the position and the seed. For 2048-byte blocks i * 13
// advances by 26624 per block, which is 0 modulo 256, so only the (i / blockSize) * 7 term makes
// neighbouring blocks differ. With seed 1 the blocks start with 1, 8, 15 and so on, and the
// sequence repeats after 256 blocks.
std::vector<uint8_t> Pattern(uint32_t blocks, uint32_t blockSize, uint8_t seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(blocks) * blockSize);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>((i / blockSize) * 7 + i * 13 + seed);
    return v;
}

// Spinning threads on half the cores while it lives, so that the threads under test are preempted.
class CpuLoad {
public:
    CpuLoad()
    {
        // hardware_concurrency() may return 0 when the count is unknown, so at least two threads
        // spin. Sixteen cores give eight spinners.
        const unsigned spinners = std::max(2u, std::thread::hardware_concurrency() / 2);
        for (unsigned i = 0; i < spinners; ++i)
            threads_.emplace_back([this] {
                // volatile makes each increment a real memory access, so the loop cannot be
                // optimised away.
                volatile uint64_t spin = 0;
                // Relaxed order is enough, because the flag only ends the loop and no other data
                // is handed over with it.
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    // The flag must be set before the joins, or they would wait forever. The joins are needed
    // because destroying a joinable std::thread ends the program.
    ~CpuLoad()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class RingFixture : public ::testing::Test {
protected:
    // Puts the disc into a virtual drive W and opens it. It returns void because the ASSERT_
    // macros leave the function with a plain return.
    void Open(DriveConfig config, vdrive::Disc disc)
    {
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        // Drive numbers count from 1 for A, so W is 87 - 65 + 1 = 23.
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        // Polls until the freshly inserted disc is ready, at most 20 times.
        for (int i = 0; i < 20 && orv::WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        // Drops the commands of opening and polling, so that the tests count only what they cause
        // themselves.
        drive->ClearLog();
    }
    // A formatted DVD+RW: every address writable in any order.
    void OpenPlusRw() { Open(DriveConfig::DvdWriter(), DvdDisc::PlusRw(true).Closed()); }
    // Also runs after a failed ASSERT_ in a test. The handle is still null if the drive was never
    // opened.
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    // Turns the log into the list of WRITE(10) commands that succeeded: the address is big-endian
    // in CDB bytes 2 to 5, the length in bytes 7 and 8. Refused attempts have a non-zero status
    // and are left out, so a test that counts retries has to read LogOf(0x2A) itself.
    std::vector<Write> Writes() const
    {
        std::vector<Write> out;
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A))
            if (e.status == 0)
                out.push_back({orv::GetBe32(e.cdb.data() + 2), orv::GetBe16(e.cdb.data() + 7)});
        return out;
    }
    // Copies the block while holding the drive's lock, so the result stays valid after the lock is
    // released. An address for which the disc holds no block gives an empty vector.
    std::vector<uint8_t> DiscBlock(uint32_t lba)
    {
        std::lock_guard<std::mutex> g(drive->lock());
        const std::vector<uint8_t>* b = drive->disc().blocks.Get(lba);
        return b ? *b : std::vector<uint8_t>();
    }
    void ExpectOnDisc(uint32_t lba, const uint8_t* data, uint32_t blocks)
    {
        for (uint32_t i = 0; i < blocks; ++i) {
            const std::vector<uint8_t> b = DiscBlock(lba + i);
            // The size check comes first and stops the function, so that memcmp never reads from
            // the empty vector of a missing block.
            ASSERT_EQ(b.size(), 2048u) << "block " << lba + i;
            ASSERT_EQ(std::memcmp(b.data(), data + static_cast<size_t>(i) * 2048, 2048), 0) << "block " << lba + i;
        }
    }

    // Declared before the drive pointer, so it is destroyed after it: members go in reverse order
    // of declaration.
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
};

TEST_F(RingFixture, DataThatWrapsArrivesInOrder)
{
    OpenPlusRw();
    const uint32_t blocks = 4096 * 2 + 40;  // twice round the buffer, then a short tail
    const std::vector<uint8_t> data = Pattern(blocks, 2048, 1);
    // Starts at -1 so that the check for 0 below proves that creating the ring sets the position.
    volatile LONG position = -1;
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 1000, ORV_TRACK_MODE1, 1, FALSE,
                                                  &position, nullptr, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(position, 0);
    // Puts of odd sizes, so that chunks straddle the buffer's end.
    for (uint32_t at = 0; at < blocks;) {
        // 37 does not divide 4096: 110 puts fill 4070 blocks, so the 111th places 26 blocks before
        // the buffer's end and 11 at its start. The final put carries the remaining 18.
        const uint32_t n = std::min<uint32_t>(37, blocks - at);
        ASSERT_EQ(orv::RingBufferPut(ring, data.data() + static_cast<size_t>(at) * 2048, n * 2048), ORV_OK);
        at += n;
    }
    // Finishing waits for the queued blocks to be written and reports the writer's result, so the
    // log, the position and the disc are checked only afterwards.
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    const std::vector<Write> writes = Writes();
    // 8232 blocks make 257 full WRITEs of 32 and one of 8, 258 in all. The loop below stops before
    // the last one, which starts at 1000 + 8224 = 9224.
    ASSERT_EQ(writes.size(), blocks / 32 + 1);
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        ASSERT_EQ(writes[i], (Write{1000 + 32 * static_cast<uint32_t>(i), 32}));
    EXPECT_EQ(writes.back(), (Write{1000 + blocks - 8, 8}));
    EXPECT_EQ(position, static_cast<LONG>(blocks));
    ExpectOnDisc(1000, data.data(), blocks);
}

// The producer's side without a copy: room lent up to the buffer's end, filled in place, in
// parts; a request beyond half the ring or of nothing is refused.
TEST_F(RingFixture, ReservedRoomIsFilledInPlaceAndWrapsInOrder)
{
    OpenPlusRw();
    const uint32_t blocks = 4096 * 2 + 40;
    const std::vector<uint8_t> data = Pattern(blocks, 2048, 3);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 1000, ORV_TRACK_MODE1, 1, FALSE, nullptr,
                                                  nullptr, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    // Room starts at 1 so that the 0 expected after a refusal must have been stored by the call.
    uint32_t room = 1, result = ORV_OK;
    EXPECT_EQ(orv::RingBufferReserve(ring, 0, &room, &result), nullptr);
    EXPECT_EQ(result, ORV_ERR_INVALID_PARAMETER);
    // Half of the 4096 blocks is 2048, so 2049 is the smallest request that is too large.
    EXPECT_EQ(orv::RingBufferReserve(ring, 4096 / 2 + 1, &room, &result), nullptr);
    EXPECT_EQ(room, 0u);
    // Records whether a reservation ever lent less than was asked for. Without that, the test
    // would not have reached the short loan at the buffer's end.
    bool cut = false;
    for (uint32_t at = 0; at < blocks;) {
        const uint32_t ask = std::min<uint32_t>(300, blocks - at);
        uint8_t* p = orv::RingBufferReserve(ring, ask, &room, &result);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(result, ORV_OK);
        ASSERT_GE(room, 1u);
        ASSERT_LE(room, ask);
        cut = cut || room < ask;
        // A loan of one block is committed whole, since committing 0 would never advance. With
        // full loans of 300, 299 are committed each time; after 13 rounds 209 blocks remain before
        // the buffer's end, so 208 are filled and then the single last one.
        const uint32_t fill = room > 1 ? room - 1 : room;  // less than lent: the rest is lent again
        std::memcpy(p, data.data() + static_cast<size_t>(at) * 2048, static_cast<size_t>(fill) * 2048);
        orv::RingBufferCommit(ring, fill);
        at += fill;
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    const std::vector<Write> writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (Write{1000 + blocks - 8, 8}));
    ExpectOnDisc(1000, data.data(), blocks);
}

// With padding, a short last WRITE grows to 16 blocks if it holds up to 16, otherwise to 32. So 33
// blocks leave 1 and send 16, while 50 leave 18 and send 32. A track that ends on a full WRITE
// gets no padding, and an empty track sends nothing.
TEST_F(RingFixture, LastWriteAndItsPadding)
{
    OpenPlusRw();
    struct Row {
        const char* name;
        uint32_t blocks;
        BOOL pad;
        std::vector<Write> writes;
    } rows[] = {
        {"empty track", 0, TRUE, {}},
        {"whole writes, padded", 64, TRUE, {{0, 32}, {32, 32}}},
        {"33 padded", 33, TRUE, {{0, 32}, {32, 16}}},
        {"33 unpadded", 33, FALSE, {{0, 32}, {32, 1}}},
        {"50 padded", 50, TRUE, {{0, 32}, {32, 32}}},
        {"5 padded", 5, TRUE, {{0, 16}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        drive->ClearLog();
        const std::vector<uint8_t> data = Pattern(r.blocks, 2048, 9);
        volatile LONG position = 0;
        orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, r.pad,
                                                      &position, nullptr, 0, 0, 0);
        ASSERT_NE(ring, nullptr);
        // For the empty track this is a put of 0 bytes, which must succeed as well.
        EXPECT_EQ(orv::RingBufferPut(ring, data.data(), static_cast<uint32_t>(data.size())), ORV_OK);
        EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
        EXPECT_EQ(Writes(), r.writes);
        uint32_t sent = 0;
        for (const Write& w : r.writes)
            sent += w.blocks;
        // The position counts padding too: 33 padded blocks end at 48.
        EXPECT_EQ(position, static_cast<LONG>(sent));
        ExpectOnDisc(0, data.data(), r.blocks);
        const std::vector<uint8_t> zero(2048, 0);
        // The rows overwrite the same addresses. The 64-block row has already left pattern data
        // where later rows pad, so the zeros found here must come from the padding itself.
        for (uint32_t b = r.blocks; b < sent; ++b)
            EXPECT_EQ(DiscBlock(b), zero) << "padding block " << b;
    }
}

TEST_F(RingFixture, BusyDriveIsRetriedThenSucceeds)
{
    OpenPlusRw();
    // The drive refuses the first five WRITEs as busy and accepts those after them.
    drive->Inject(Injection::Busy(0x2A, sense::kLongWrite, 0xFFFF, 5));
    const std::vector<uint8_t> data = Pattern(64, 2048, 3);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE,
                                                  nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(orv::RingBufferPut(ring, data.data(), 64 * 2048), ORV_OK);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    const std::vector<vdrive::LogEntry> log = drive->LogOf(0x2A);
    // Five refusals and two successes make seven entries. The first six carry address 0, because
    // the first chunk is repeated until it is accepted and the second is not sent before that.
    ASSERT_EQ(log.size(), 7u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(orv::GetBe32(log[i].cdb.data() + 2), 0u) << "attempt " << i;
    EXPECT_EQ(Writes(), (std::vector<Write>{{0, 32}, {32, 32}}));
    ExpectOnDisc(0, data.data(), 64);
}

TEST_F(RingFixture, EndlessBusyTimesOutAfterThreeMinutes)
{
    OpenPlusRw();
    // A count of -1 keeps the drive busy for every WRITE until the injections are cleared.
    drive->Inject(Injection::Busy(0x2A, sense::kLongWrite, 0xFFFF, -1));
    // Every attempt carries 64 KiB into the log; keep it short.
    std::atomic<bool> done{false};
    std::thread trimmer([&] {
        while (!done) {
            drive->ClearLog();
            Sleep(5);
        }
    });
    // Time is read from the virtual system's clock, which is the one the limits at the end of the
    // test refer to.
    const uint64_t before = sys.clock()->NowMicroseconds();
    const std::vector<uint8_t> data = Pattern(32, 2048, 4);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE,
                                                  nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(orv::RingBufferPut(ring, data.data(), 32 * 2048), ORV_OK);
    // The producer's next put sees the writer's result.
    uint32_t put = ORV_OK;
    // The writer fails on its own thread, so early puts may still return ORV_OK as long as there
    // is room. The loop bound keeps the test from running forever if the error never shows up.
    for (int i = 0; i < 100000 && put == ORV_OK; ++i) {
        put = orv::RingBufferPut(ring, data.data(), 16 * 2048);
        if (put == ORV_OK)
            Sleep(1);
    }
    EXPECT_EQ(put, ORV_ERR_TIMEOUT);
    // The error seen by the put is not used up by it: finishing returns the same one.
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_ERR_TIMEOUT);
    done = true;
    trimmer.join();
    const uint64_t elapsedMs = (sys.clock()->NowMicroseconds() - before) / 1000;
    // The writer must keep trying for more than 180 seconds, and two seconds are allowed for
    // noticing the limit.
    EXPECT_GT(elapsedMs, 180000u);
    EXPECT_LT(elapsedMs, 182000u);
    drive->ClearInjections();
}

TEST_F(RingFixture, CancelBeforeAnyWriteSynchronisesTheDrive)
{
    OpenPlusRw();
    orv::ProgressObject* p = orv::CreateProgressObject();
    ASSERT_NE(p, nullptr);
    // The cancel request is in place before the ring exists, so the writer finds it before it can
    // send its first block.
    InterlockedExchange(&p->status, ORV_PROGRESS_CANCEL_REQUESTED);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, FALSE,
                                                  &p->position, p, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    // More than the buffer holds: the producer must end up waiting for space, and the stop
    // event must end that wait.
    const std::vector<uint8_t> data = Pattern(5000, 2048, 5);
    EXPECT_EQ(orv::RingBufferPut(ring, data.data(), static_cast<uint32_t>(data.size())), ORV_ERR_CANCELLED);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_ERR_CANCELLED);
    // No WRITE may appear, but one SYNCHRONIZE CACHE (0x35) is still sent on the way out.
    EXPECT_TRUE(drive->LogOf(0x2A).empty());
    EXPECT_EQ(drive->LogOf(0x35).size(), 1u);
    EXPECT_EQ(p->position, 0);
    InterlockedExchange(&p->status, ORV_PROGRESS_DONE);
    PRG_DestroyProgress(orv::ToHandle(p));
}

TEST_F(RingFixture, ModeTwoBlocksCarryTheirSubheader)
{
    Open(DriveConfig::CdRw(), CdDisc::R().Open());
    // The drive has to be set to mode 2 before the ring sends such blocks. The log is cleared
    // afterwards, as this is only preparation.
    ASSERT_EQ(orv::SelectWriteParameters(h, 1, ORV_TRACK_MODE2), ORV_OK);
    drive->ClearLog();
    const uint32_t blocks = 40;
    const std::vector<uint8_t> user = Pattern(blocks, 2048, 6);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE2, 1, FALSE,
                                                  nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(ring, nullptr);
    // The caller hands over only 2048 user bytes per block; the ring adds the rest of the 2332
    // bytes that go to the drive.
    ASSERT_EQ(orv::RingBufferPutMode2(ring, user.data(), blocks * 2048), ORV_OK);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    // 28 blocks of 2332 bytes are 65296 bytes, the most that fit into 64 KiB; a 29th would make
    // 67628. The 40 blocks therefore split into 28 and 12.
    EXPECT_EQ(Writes(), (std::vector<Write>{{0, 28}, {28, 12}}));
    const std::vector<vdrive::LogEntry> log = drive->LogOf(0x2A);
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].dataOut.size(), 28u * 2332);
    // Each block starts with the same four bytes twice, followed by 2048 user bytes and 276 zeros.
    const uint8_t subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    for (uint32_t i = 0; i < blocks; ++i) {
        // Blocks 0 to 27 lie in the first WRITE. Block 28 is at offset 0 of the second.
        const uint8_t* b = (i < 28 ? log[0].dataOut.data() + i * 2332 : log[1].dataOut.data() + (i - 28) * 2332);
        ASSERT_EQ(std::memcmp(b, subheader, 8), 0) << "block " << i;
        ASSERT_EQ(std::memcmp(b + 8, user.data() + i * 2048, 2048), 0) << "block " << i;
        for (uint32_t z = 8 + 2048; z < 2332; ++z)
            ASSERT_EQ(b[z], 0) << "block " << i;
    }
    ExpectOnDisc(0, user.data(), blocks);
    EXPECT_EQ(orv::RingBufferPutMode2(nullptr, user.data(), 2048), ORV_ERR_INVALID_PARAMETER);
}

// Many short tracks while every core is kept busy: the producer's last puts and the finish
// race with the writer's look at the queue. Every block must reach the drive once, in order,
// in WRITEs of at most the normal size.
TEST_F(RingFixture, EveryBlockOfManyTracksIsWrittenOnceUnderLoad)
{
    OpenPlusRw();
    CpuLoad load;

    // What the drive's callback has seen of the current track. The test thread takes drive->lock()
    // whenever it touches these fields while writes may be running.
    struct Seen {
        uint32_t track = 0, blocks = 0, next = 0, zeros = 0;
        // The callback records faults as text and the test thread asserts on them after each
        // track. At most five are kept.
        std::vector<std::string> faults;
    } seen;
    // Called for each block in place of storing it. Each track starts at address 0, so the address
    // is also the block's index within the track, and the first eight bytes name the track and
    // block it was made for.
    drive->DiscardWrites(true, [&seen](uint32_t lba, const uint8_t* data, size_t size) {
        uint32_t tag[2];
        std::memcpy(tag, data, sizeof tag);
        if (lba >= seen.blocks) {  // padding after the track's data
            bool zero = true;
            for (size_t i = 0; i < size && zero; ++i)
                zero = data[i] == 0;
            if (!zero && seen.faults.size() < 5)
                seen.faults.push_back("padding block " + std::to_string(lba) + " is not zero");
            ++seen.zeros;
            return;
        }
        // The tag exposes data left from another track or put in the wrong place; the comparison
        // with next exposes skipped, repeated or reordered blocks.
        if ((tag[0] != seen.track || tag[1] != lba || lba != seen.next) && seen.faults.size() < 5)
            seen.faults.push_back("track " + std::to_string(seen.track) + ": block " + std::to_string(lba) +
                                  " carries " + std::to_string(tag[0]) + "/" + std::to_string(tag[1]) +
                                  ", expected block " + std::to_string(seen.next));
        // Continues from the block just seen even after a fault, so that one gap is not reported
        // again for each later block.
        seen.next = lba + 1;
    });

    // The fixed seed gives the same track lengths and put sizes in each run; only the thread
    // timing varies.
    std::mt19937 random(77);
    std::vector<uint8_t> data(200 * 2048);
    const uint32_t tracks = 500;
    // Tracks count from 1, so a zero block sent in place of data can never match the expected tag.
    for (uint32_t track = 1; track <= tracks; ++track) {
        // 0 to 199 blocks, so empty tracks occur too and the 200-block buffer is always large
        // enough.
        const uint32_t blocks = random() % 200;
        const BOOL pad = random() % 2;
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t tag[2] = {track, b};
            std::memcpy(&data[static_cast<size_t>(b) * 2048], tag, sizeof tag);
        }
        {
            // The expectations must be set before the ring is created, because its writer may send
            // blocks as soon as data is put.
            std::lock_guard<std::mutex> g(drive->lock());
            seen.track = track;
            seen.blocks = blocks;
            seen.next = 0;
            seen.zeros = 0;
        }
        drive->ClearLog();
        orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, pad,
                                                      nullptr, nullptr, 0, 0, 0);
        ASSERT_NE(ring, nullptr);
        for (uint32_t at = 0; at < blocks;) {
            // Puts of 1 to 80 blocks fall on either side of the 32-block WRITE size, so the writer
            // finds partly filled chunks as well as several full ones.
            const uint32_t n = std::min<uint32_t>(1 + random() % 80, blocks - at);
            ASSERT_EQ(orv::RingBufferPut(ring, &data[static_cast<size_t>(at) * 2048], n * 2048), ORV_OK);
            at += n;
        }
        ASSERT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK) << "track " << track;
        {
            std::lock_guard<std::mutex> g(drive->lock());
            ASSERT_TRUE(seen.faults.empty()) << seen.faults.front();
            // next equals the block count only if the last data block arrived; together with the
            // empty fault list this shows that each block came once and in order.
            ASSERT_EQ(seen.next, blocks) << "track " << track << " of " << blocks << " blocks";
            const uint32_t tail = blocks % 32;
            // 50 blocks leave a tail of 18 and need 14 zero blocks, 33 leave 1 and need 15, and 64
            // leave none and need none.
            const uint32_t padding = pad && tail ? (tail > 16 ? 32 : 16) - tail : 0;
            ASSERT_EQ(seen.zeros, padding) << "track " << track << " of " << blocks << " blocks";
        }
        for (const vdrive::LogEntry& e : drive->LogOf(0x2A))
            ASSERT_LE(orv::GetBe16(e.cdb.data() + 7), 32u) << "track " << track;
    }
    // The callback refers to the local seen, so discarding is switched off before the test
    // returns.
    drive->DiscardWrites(false);
}

// DVD-R DL layer jump: a reserved track whose layer-0 part ends at X, continuing at Y.
class LayerJumpFixture : public RingFixture {
protected:
    // Prepares a track of 96 blocks and derives the jump addresses. The write parameters are
    // selected before the track is reserved, and both before a test creates its ring.
    void SetUp() override
    {
        Open(DriveConfig::DvdWriter(), DvdDisc::MinusRDl(true).Open());
        uint8_t page[orv::kWriteParametersBytes];
        ASSERT_EQ(orv::BuildDvdWriteParametersPage(page, 1, true), 2048u);
        ASSERT_EQ(orv::MmcModeSelect10(h, page, sizeof page), ORV_OK);
        ASSERT_EQ(orv::MmcReserveTrack(h, 96), ORV_OK);
        uint8_t track[48];
        ASSERT_EQ(orv::MmcReadTrackInformation(h, 1, 1, track), ORV_OK);
        {
            std::lock_guard<std::mutex> g(drive->lock());
            const vdrive::Track& t = drive->disc().tracks.front();
            // X is the first address past the layer-0 part, and Y mirrors the last block before it
            // about the layer boundary. With a layer capacity of 1000 and X = 48, Y is 1952: block
            // 47 lies 952 before the last block of layer 0, and 1952 lies 952 after the first
            // block of layer 1.
            x = t.nextLayerJump + 1;
            y = 2 * drive->disc().layer0Capacity - x;
        }
        // A nextLayerJump of 0 would give X = 1, which means that no usable jump address was set.
        ASSERT_GT(x, 1u);
        drive->ClearLog();
    }
    uint32_t x = 0, y = 0;
};

TEST_F(LayerJumpFixture, WritesSplitAtTheJumpAddress)
{
    // X has to fall in the middle of a normal 32-block WRITE, or nothing would need splitting.
    ASSERT_EQ(x % 32, 16u);
    const std::vector<uint8_t> data = Pattern(96, 2048, 7);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, TRUE,
                                                  nullptr, nullptr, 1, x, y);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(orv::RingBufferPut(ring, data.data(), 96 * 2048), ORV_OK);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    // X is 48 here. The chunk of blocks 32 to 63 is cut into 16 blocks up to X and 16 from Y, and
    // the next full chunk follows at Y + 16.
    EXPECT_EQ(Writes(), (std::vector<Write>{{0, 32}, {32, 16}, {y, 16}, {y + 16, 32}}));
    EXPECT_TRUE(drive->Violations().empty());
    ExpectOnDisc(0, data.data(), x);
    // Data block X is the first one on the second layer, so the source moves on by X blocks while
    // the address restarts at Y.
    ExpectOnDisc(y, data.data() + static_cast<size_t>(x) * 2048, 96 - x);
}

TEST_F(LayerJumpFixture, PaddedLastWriteIsSplitToo)
{
    // 52 blocks: after the first WRITE, 20 are left and the padded WRITE of 32 crosses X.
    const std::vector<uint8_t> data = Pattern(52, 2048, 8);
    orv::RingBuffer* ring = orv::CreateRingBuffer(h, GetProcessHeap(), 0, ORV_TRACK_MODE1, 1, TRUE,
                                                  nullptr, nullptr, 1, x, y);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(orv::RingBufferPut(ring, data.data(), 52 * 2048), ORV_OK);
    EXPECT_EQ(orv::FinishRingBuffer(GetProcessHeap(), ring), ORV_OK);
    // The 20 remaining blocks are padded to 32 and then cut: 16 go to address 32, and the 16 at Y
    // hold the last 4 data blocks and 12 of padding.
    EXPECT_EQ(Writes(), (std::vector<Write>{{0, 32}, {32, 16}, {y, 16}}));
    ExpectOnDisc(0, data.data(), x);
    ExpectOnDisc(y, data.data() + static_cast<size_t>(x) * 2048, 52 - x);
}

}  // namespace
