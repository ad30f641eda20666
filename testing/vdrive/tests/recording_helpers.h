// Helpers of the recording tests: a drive on virtual time, page 05h, writes and reads by
// raw commands.
#pragma once

#include "helpers.h"

#include "devio/clock.h"

#include <memory>

namespace vdrive {
namespace testing_support {

// Fills a block from its address and byte offset, so a read-back shows which block it came from.
// XOR with a nonzero salt changes every byte, which tells a second write of the same block from
// the first; salt 0 leaves the plain pattern.
inline std::vector<uint8_t> BlockData(uint32_t lba, uint32_t size, uint8_t salt = 0)
{
    std::vector<uint8_t> b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = uint8_t(PatternByte(lba, i) ^ salt);
    return b;
}

// Members are built in declaration order and destroyed in reverse: the clock, then its scope, then
// the drive. The drive therefore lives entirely within the scope of the virtual clock; reordering
// them would break that.
struct Recorder {
    std::shared_ptr<devio::VirtualClock> clock = std::make_shared<devio::VirtualClock>();
    devio::ScopedClock scoped{clock};
    VirtualDrive drive;
    Recorder(DriveConfig config, Disc disc) : drive(std::move(config)) { drive.Insert(std::move(disc)); }

    // MODE SELECT(10) of page 05h: write type byte, multi-session and track mode byte, data
    // block type, session format.
    ScsiReply Page(uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b16 = 0)
    {
        // 60 bytes are an 8-byte mode header plus the 52-byte page: two bytes of page head and the
        // 0x32 (50) that p[9] announces. Page byte n sits at p[8 + n].
        std::vector<uint8_t> p(60, 0);
        p[8] = 0x05;
        p[9] = 0x32;
        p[10] = b10;
        p[11] = b11;
        p[12] = b12;
        p[16] = b16;
        p[22] = 0x00;
        p[23] = 0x96;
        return Out(drive, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, p);
    }
    // WRITE(10) of count blocks of size bytes, each from BlockData.
    ScsiReply Write(int32_t lba, uint32_t count, uint32_t size = 2048, uint8_t salt = 0)
    {
        // Block addresses wrap modulo 2^32, so a write starting at -1 gives its second block the
        // pattern of block 0.
        std::vector<uint8_t> data;
        data.reserve(size_t(count) * size);
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> b = BlockData(uint32_t(lba) + i, size, salt);
            data.insert(data.end(), b.begin(), b.end());
        }
        return WriteRaw(lba, count, data);
    }
    ScsiReply WriteRaw(int32_t lba, uint32_t count, std::vector<uint8_t> data)
    {
        // A negative address travels as two's complement: -150 becomes FF FF FF 6A. The count
        // field has 16 bits, and data must already hold count blocks, as nothing here compares the
        // two.
        const uint32_t a = uint32_t(lba);
        return Out(drive, {0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0,
                           uint8_t(count >> 8), uint8_t(count), 0}, std::move(data));
    }
    // Writes in pieces of 16 blocks, as recorders send them.
    std::string WriteChunked(int32_t lba, uint32_t count, uint32_t size = 2048)
    {
        // 40 blocks go out as 16, 16 and 8. The first failing piece ends the run and its sense
        // text is returned; a count of 0 sends nothing and yields GOOD.
        for (uint32_t done = 0; done < count; done += 16) {
            ScsiReply r = Write(lba + int32_t(done), std::min<uint32_t>(16, count - done), size);
            if (r.status)
                return SenseText(r);
        }
        return "GOOD";
    }
    ScsiReply Sync(bool immed = false) { return NoData(drive, {0x35, uint8_t(immed ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0}); }
    ScsiReply Close(uint8_t func, uint16_t number = 0, bool immed = false)
    {
        // Byte 2 selects what is closed and bytes 4-5 carry the track or session number, high byte
        // first.
        return NoData(drive, {0x5B, uint8_t(immed ? 1 : 0), func, 0, uint8_t(number >> 8), uint8_t(number), 0, 0, 0, 0});
    }
    ScsiReply Reserve(uint32_t blocks)
    {
        return NoData(drive, {0x53, 0, 0, 0, 0, uint8_t(blocks >> 24), uint8_t(blocks >> 16), uint8_t(blocks >> 8),
                              uint8_t(blocks), 0});
    }
    ScsiReply Format(uint8_t type, uint32_t blocks, uint32_t param, bool immed = true)
    {
        // A 4-byte header and one 8-byte descriptor, whose length goes in byte 3. The format type
        // fills the upper six bits of byte 8, so type 0x26 is stored as 0x98; param keeps 24 bits.
        std::vector<uint8_t> l(12, 0);
        l[1] = immed ? 0x82 : 0x80;
        l[3] = 8;
        Put32BE(&l[4], blocks);
        l[8] = uint8_t(type << 2);
        Put24BE(&l[9], param);
        return Out(drive, {0x04, 0x11, 0, 0, 0, 0}, l);
    }
    ScsiReply Tur() { return NoData(drive, {0, 0, 0, 0, 0, 0}); }
    std::vector<uint8_t> DiscInfo(ScsiReply* r = nullptr) { return In(drive, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, r); }
    std::vector<uint8_t> TrackInfo(uint32_t n, uint8_t type = 1, ScsiReply* r = nullptr)
    {
        // The address type decides how n is read: 0 as a block address, 1 as a track number, 2 as
        // a session number.
        return In(drive, {0x52, type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 48, 0}, 48, r);
    }
    std::vector<uint8_t> Read(uint32_t lba, uint32_t count, ScsiReply* r = nullptr)
    {
        return In(drive, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                          uint8_t(count >> 8), uint8_t(count), 0}, count * 2048, r);
    }
    std::vector<uint8_t> Structure(uint8_t format, uint16_t length, ScsiReply* r = nullptr)
    {
        return In(drive, {0xAD, 0, 0, 0, 0, 0, 0, format, uint8_t(length >> 8), uint8_t(length), 0, 0}, length, r);
    }
    ScsiReply SendStructure(uint8_t format, std::vector<uint8_t> list)
    {
        const uint16_t n = uint16_t(list.size());
        return Out(drive, {0xBF, 0, 0, 0, 0, 0, 0, format, uint8_t(n >> 8), uint8_t(n), 0, 0}, list);
    }
    std::vector<uint8_t> FormatCapacities()
    {
        return In(drive, {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 252);
    }
    uint16_t CurrentProfile()
    {
        // Asks for the 8-byte feature header alone, which ends with the current profile in bytes
        // 6-7. A shorter reply, such as that of a failed command, gives 0.
        std::vector<uint8_t> c = In(drive, {0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
        return c.size() >= 8 ? uint16_t(Get16BE(&c[6])) : 0;
    }
    // Polls TEST UNIT READY once a (virtual) second until it stops answering busy; returns
    // the progress words seen.
    std::vector<uint32_t> WaitReady(const char* busySense, uint32_t maxPolls = 100000)
    {
        // Each busy reply adds one word and moves the virtual clock on by a second, which lets the
        // drive's timed work advance. A drive ready at the first poll gives an empty list; running
        // out of polls fails the test but still returns the words.
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < maxPolls; ++i) {
            ScsiReply r = Tur();
            if (r.status == 0)
                return words;
            EXPECT_EQ(SenseText(r), busySense);
            EXPECT_EQ(r.sense[15], 0x80);  // SKSV with a progress indication
            words.push_back(r.Progress());
            clock->Sleep(1000);
        }
        ADD_FAILURE() << "still busy";
        return words;
    }
};

// Equal neighbours pass, so {0, 0, 5} is accepted and {5, 4} is not. An empty list fails, which
// catches a wait that never saw the drive busy.
inline bool Increasing(const std::vector<uint32_t>& w)
{
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] < w[i - 1])
            return false;
    return !w.empty();
}

}  // namespace testing_support
}  // namespace vdrive
