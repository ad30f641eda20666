// The command builders: CDB bytes, lengths, time-outs, directions, byte order of returned
// fields, busy forms and retries, against a stand-in drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "devio/clock.h"
#include "fake_drive.h"
#include "drive/mmc.h"
#include "orvantix.h"

namespace {

using fake::ScsiCall;
using fake::ScsiReply;
using Bytes = std::vector<uint8_t>;

// Gives each test its own simulated drive and an open handle to it. A test sets a script that
// answers the commands, calls a builder through h, then reads the log of what reached the drive.
// The log is shared with the code that serves the commands, so the helpers read and clear it under
// the drive's lock. Set the script before the command it is meant to answer.
class MmcBuilders : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = DRV_OpenDrive(rig.Number());
        ASSERT_NE(h, nullptr);
        // Drops whatever opening the drive put in the log, so a test can count from zero.
        // RefusedArgumentsSendNothing depends on this.
        rig.drive->calls.clear();
    }
    void TearDown() override
    {
        // The test still reaches this point when SetUp failed its assertion, and h is null then.
        if (h)
            DRV_CloseDrive(h);
    }
    // Returns a copy taken under the lock, so the caller can inspect it after later commands. At
    // least one command must have been logged, because back() has no meaning on an empty log.
    ScsiCall Last()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        return rig.drive->calls.back();
    }
    size_t Calls()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        return rig.drive->calls.size();
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> g(rig.drive->lock);
        rig.drive->calls.clear();
    }
    void Answer(fake::Script s) { rig.drive->script = std::move(s); }
    // Answers every command with the given data.
    void AnswerData(Bytes d)
    {
        // The lambda holds its own copy of the bytes, so the caller's vector may go away while the
        // script is still installed.
        Answer([d](const ScsiCall&) { return std::optional<ScsiReply>(ScsiReply::Good(d)); });
    }

    fake::Rig rig{L'M'};
    HDRIVE h = nullptr;
};

// One command and everything expected of it on the wire. The send function must issue exactly one
// command, because the loop checks the last log entry after each row.
struct BuilderRow {
    const char* name;
    std::function<void(HDRIVE)> send;
    Bytes cdb;         // the whole CDB as it must go out (its length is the CDB length)
    uint32_t timeout;
    // 0 stands for data going to the drive. Commands that carry no data expect 1 with a length of
    // 0, as in the TEST UNIT READY and SEEK(10) rows.
    uint8_t dataIn;
    uint32_t dataLength;
    Bytes dataOut;     // for commands to the drive: the parameter list as the drive sees it
};

// Global so that the rows' lambdas can name it without a capture. The largest transfer in the
// table is 4096 bytes, two blocks of 2048, which just fits.
uint8_t g_buffer[4096];
// Kept apart from g_buffer because the WRITE(10) row copies its expected bytes while the table is
// built. If the read rows that run earlier shared this memory, they could change the data before
// it is sent.
uint8_t g_writeData[4096];  // never read into

TEST_F(MmcBuilders, EachBuilderSendsItsCdbTimeoutAndDirection)
{
    // Must run before the table is built, since the WRITE(10) row copies these bytes there.
    // Multiplying by 7 gives 0, 7, 14 and so on, wrapping at 256 (index 37 gives 3), so
    // neighbouring bytes differ and a shifted transfer shows up.
    for (size_t i = 0; i < sizeof(g_buffer); ++i)
        g_writeData[i] = uint8_t(i * 7);
    // Static, so the lambda below can use it without a capture. The host-order bytes 78 56 34 12
    // are the value 0x12345678 and must reach the drive as 12 34 56 78.
    static uint8_t formatList[12] = {0x00, 0x82, 0x08, 0x00, 0x78, 0x56, 0x34, 0x12,
                                     0x00, 0x00, 0x00, 0x08};
    // FORMAT UNIT: bytes 2-3, 4-7 and 10-11 given in host order.
    formatList[2] = 0x08; formatList[3] = 0x00;                      // 8
    // A local array, so its row has to capture it by reference. The six fields from offset 4 on
    // are written in host order and expected in big-endian order: 11080 is 0x2B48 and goes out as
    // 00 00 2B 48.
    uint8_t streaming[28] = {};
    streaming[0] = 0x04;
    fake::PutLe32(streaming + 4, 0);
    fake::PutLe32(streaming + 8, 0x00123456);
    fake::PutLe32(streaming + 12, 1000);
    fake::PutLe32(streaming + 16, 1000);
    fake::PutLe32(streaming + 20, 11080);
    fake::PutLe32(streaming + 24, 1000);
    static uint8_t cue[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Expected at the drive byte for byte, unlike the FORMAT UNIT and SET STREAMING lists, so the
    // caller supplies it in the drive's own order. The ten bytes not listed are zero.
    static uint8_t page[20] = {0, 18, 0, 0, 0, 0, 0, 0, 0x05, 0x0A};

    // Multi-byte CDB fields are big-endian: a length of 804 is 0x0324 and appears as 03 24. Block
    // counts come from the byte length divided by the block size, so 4096 / 2048 puts 2 in READ CD
    // and READ(10). GET PERFORMANCE asks for 808 bytes, an 8-byte header plus 50 descriptors of
    // 16. Two flags can share a byte: PREVENT with 1 and 1 gives 3, and START STOP gives 2 for
    // eject and 3 for load.
    const BuilderRow rows[] = {
        {"FORMAT UNIT", [](HDRIVE d) { orv::MmcFormatUnit(d, formatList); },
         {0x04, 0x11, 0, 0, 0, 0}, 180, 0, 12,
         {0x00, 0x82, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x08, 0x00}},
        {"INQUIRY", [](HDRIVE d) { orv::MmcInquiry(d, g_buffer); },
         {0x12, 0, 0, 0, 36, 0}, 180, 1, 36, {}},
        {"READ DISC INFORMATION", [](HDRIVE d) { orv::MmcReadDiscInformation(d, g_buffer); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 30, 1, 34, {}},
        {"TEST UNIT READY", [](HDRIVE d) { orv::MmcTestUnitReady(d); },
         {0, 0, 0, 0, 0, 0}, 30, 1, 0, {}},
        {"PREVENT persistent", [](HDRIVE d) { orv::MmcPreventAllowMediumRemoval(d, 1, 1); },
         {0x1E, 0, 0, 0, 3, 0}, 180, 1, 0, {}},
        {"ALLOW", [](HDRIVE d) { orv::MmcPreventAllowMediumRemoval(d, 0, 0); },
         {0x1E, 0, 0, 0, 0, 0}, 180, 1, 0, {}},
        {"READ TOC format 0 MSF", [](HDRIVE d) { orv::MmcReadTocPmaAtip(d, 1, 0, 0xAA, g_buffer, 804); },
         {0x43, 0x02, 0x00, 0, 0, 0, 0xAA, 0x03, 0x24, 0}, 30, 1, 804, {}},
        {"READ TOC format 5", [](HDRIVE d) { orv::MmcReadTocPmaAtip(d, 0, 5, 0, g_buffer, 4); },
         {0x43, 0x00, 0x05, 0, 0, 0, 0, 0x00, 0x04, 0}, 30, 1, 4, {}},
        {"READ TRACK INFORMATION by track",
         [](HDRIVE d) { orv::MmcReadTrackInformation(d, 1, 0x01020304, g_buffer); },
         {0x52, 0x01, 0x01, 0x02, 0x03, 0x04, 0, 0, 48, 0}, 30, 1, 48, {}},
        {"GET CONFIGURATION", [](HDRIVE d) { orv::MmcGetConfiguration(d, 0x002A, g_buffer, 16); },
         {0x46, 0x02, 0x00, 0x2A, 0, 0, 0, 0, 16, 0}, 30, 1, 16, {}},
        {"GET PERFORMANCE", [](HDRIVE d) { uint32_t r[50], w[50]; orv::MmcGetWriteSpeeds(d, r, w, 50); },
         {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 50, 0x03, 0}, 180, 1, 808, {}},
        {"MODE SELECT(10)", [](HDRIVE d) { orv::MmcModeSelect10(d, page, sizeof page); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 30, 0, 20,
         Bytes(page, page + sizeof page)},
        {"MODE SENSE(10)", [](HDRIVE d) { orv::MmcModeSense10(d, 0x05, g_buffer, 60); },
         {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 60, 0}, 30, 1, 60, {}},
        {"SET CD SPEED", [](HDRIVE d) { orv::MmcSetCdSpeed(d, 0xFFFF, 0xFFFF); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 180, 1, 0, {}},
        {"SET STREAMING", [&streaming](HDRIVE d) { orv::MmcSetStreaming(d, streaming); },
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 180, 0, 28,
         {0x04, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x12, 0x34, 0x56, 0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE8,
          0, 0, 0x2B, 0x48, 0, 0, 0x03, 0xE8}},
        {"SEND CUE SHEET", [](HDRIVE d) { orv::MmcSendCueSheet(d, cue, sizeof cue); },
         {0x5D, 0, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0}, 180, 0, 16, Bytes(cue, cue + 16)},
        {"WRITE(10)", [](HDRIVE d) { orv::MmcWrite10(d, 0x00012345, 2, g_writeData, 4096, 1); },
         {0x2A, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x02, 0}, 180, 0, 4096,
         Bytes(g_writeData, g_writeData + 4096)},
        {"START STOP eject", [](HDRIVE d) { orv::MmcStartStopUnit(d, 1, 0); },
         {0x1B, 0x01, 0, 0, 0x02, 0}, 180, 1, 0, {}},
        {"START STOP load", [](HDRIVE d) { orv::MmcStartStopUnit(d, 1, 1); },
         {0x1B, 0x01, 0, 0, 0x03, 0}, 180, 1, 0, {}},
        {"SYNCHRONIZE CACHE", [](HDRIVE d) { orv::MmcSynchronizeCache(d); },
         {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 180, 1, 0, {}},
        {"CLOSE TRACK/SESSION", [](HDRIVE d) { orv::MmcCloseTrackSession(d, 0, 1, 0, 0x0102); },
         {0x5B, 0x01, 0x02, 0, 0x01, 0x02, 0, 0, 0, 0}, 180, 1, 0, {}},
        {"BLANK minimal", [](HDRIVE d) { orv::MmcBlank(d, 1); },
         {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 180, 1, 0, {}},
        {"READ CD", [](HDRIVE d) { orv::MmcReadCd(d, 0x00001000, g_buffer, 2352, 2352, 1, 2); },
         {0xBE, 0x04, 0, 0, 0x10, 0x00, 0, 0, 1, 0xF8, 0x02, 0}, 180, 1, 2352, {}},
        {"READ CD sense form", [](HDRIVE d) { orv::MmcReadCdSense(d, 7, g_buffer, 4096, 2048, 2, 0); },
         {0xBE, 0x08, 0, 0, 0, 7, 0, 0, 2, 0xF8, 0x00, 0}, 180, 1, 4096, {}},
        {"READ(10)", [](HDRIVE d) { orv::MmcRead10(d, 0x00ABCDEF, g_buffer, 4096, 2048); },
         {0x28, 0, 0x00, 0xAB, 0xCD, 0xEF, 0, 0, 2, 0}, 180, 1, 4096, {}},
        {"READ(10) sense form", [](HDRIVE d) { orv::MmcRead10Sense(d, 16, g_buffer, 2048, 2048); },
         {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 180, 1, 2048, {}},
        {"READ FORMAT CAPACITIES", [](HDRIVE d) { orv::MmcReadFormatCapacities(d, g_buffer, 252); },
         {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 30, 1, 252, {}},
        {"RESERVE TRACK", [](HDRIVE d) { orv::MmcReserveTrack(d, 0x00A0B0C0); },
         {0x53, 0, 0, 0, 0, 0x00, 0xA0, 0xB0, 0xC0, 0}, 180, 1, 0, {}},
        {"READ DISC STRUCTURE", [](HDRIVE d) { orv::MmcReadDiscStructure(d, 0x11, g_buffer, 2053); },
         {0xAD, 0, 0, 0, 0, 0, 0, 0x11, 0x08, 0x05, 0, 0}, 30, 1, 2053, {}},
        {"SEND DISC STRUCTURE", [](HDRIVE d) { orv::MmcSendDiscStructure(d, 0x20, cue, 8); },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 8, 0, 0}, 180, 0, 8, Bytes(cue, cue + 8)},
        {"GET EVENT STATUS", [](HDRIVE d) { orv::MmcGetEventStatus(d, 0x10, g_buffer, 8); },
         {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 180, 1, 8, {}},
        {"READ CAPACITY", [](HDRIVE d) { orv::MmcReadCapacity(d, g_buffer); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 180, 1, 8, {}},
        {"SEEK(10)", [](HDRIVE d) { orv::MmcSeek10(d, 0x01020304); },
         {0x2B, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 180, 1, 0, {}},
    };
    for (const BuilderRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The log keeps growing from row to row, so the check compares against the count before
        // this command.
        size_t before = Calls();
        row.send(h);
        // Fatal on purpose: with no command or with two, Last() would describe the wrong one and
        // the checks below would mislead.
        ASSERT_EQ(Calls(), before + 1);
        ScsiCall c = Last();
        EXPECT_EQ(c.cdb, row.cdb);
        // Byte 6 of the raw request holds the CDB length, which must match the command's own size
        // of 6, 10 or 12 bytes.
        EXPECT_EQ(c.request[6], row.cdb.size());
        EXPECT_EQ(c.timeout, row.timeout);
        EXPECT_EQ(c.dataIn, row.dataIn);
        EXPECT_EQ(c.dataLength, row.dataLength);
        // The data area follows an 80-byte header in the same request, so a 36-byte INQUIRY makes
        // a request of 116 bytes. Commands without data send the header alone.
        EXPECT_EQ(c.request.size(), 80u + row.dataLength);
        // The CDB field is 16 bytes wide and starts at offset 28. For a 6-byte command this checks
        // that offsets 34 to 43 are zero, so no leftover bytes travel with a short CDB.
        for (size_t k = row.cdb.size(); k < 16; ++k)
            EXPECT_EQ(c.request[28 + k], 0) << "CDB byte " << k;
        // Rows that read have no expected outgoing data, so the comparison applies to writes
        // alone.
        if (row.dataIn == 0) {
            EXPECT_EQ(c.dataOut, row.dataOut);
        }
    }
}

// Pins down that these builders return ORV_OK for arguments they refuse. A caller cannot tell from
// the code that no command went out, and has to check its own arguments if that matters.
TEST_F(MmcBuilders, RefusedArgumentsSendNothing)
{
    struct {
        const char* name;
        std::function<unsigned long()> call;
    } rows[] = {
        {"READ TOC allocation 0", [&] { return orv::MmcReadTocPmaAtip(h, 0, 0, 1, g_buffer, 0); }},
        {"READ TOC format 6", [&] { return orv::MmcReadTocPmaAtip(h, 0, 6, 1, g_buffer, 12); }},
        {"READ TRACK INFORMATION type 3",
         [&] { return orv::MmcReadTrackInformation(h, 3, 1, g_buffer); }},
        {"WRITE(10) of no blocks", [&] { return orv::MmcWrite10(h, 0, 0, g_buffer, 0, 1); }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), ORV_OK);
        // The log is not cleared between rows, so a command sent by one row also fails the rows
        // after it.
        EXPECT_EQ(Calls(), 0u);
    }
}

// The return value has three outcomes: ORV_OK, -1 for a drive that is still working, and
// ORV_ERR_COMMAND_FAILED. Of the sense codes tried, 2/04 with 01, 07 or 08 counts as busy, while
// 2/04/09 and 2/3A/00 are failures. The progress word is written in the busy case and left alone
// in the others.
TEST_F(MmcBuilders, BusyFormsReturnMinusOneWithTheProgressWord)
{
    struct {
        const char* name;
        ScsiReply reply;
        long expected;
        // Wider than the 16-bit word itself, because 0xFFFF is a valid progress value in the table
        // and -1 has to stay distinct from it.
        int progress;  // -1: not written
    } rows[] = {
        {"becoming ready 2/04/01", ScsiReply::Check(2, 0x04, 0x01, 0x0100), -1, 0x0100},
        {"operation in progress 2/04/07", ScsiReply::Check(2, 0x04, 0x07, 0x8000), -1, 0x8000},
        {"long write 2/04/08", ScsiReply::Check(2, 0x04, 0x08, 0xFFFF), -1, 0xFFFF},
        {"2/04/09 is a failure", ScsiReply::Check(2, 0x04, 0x09, 0x1234),
         long(ORV_ERR_COMMAND_FAILED), -1},
        {"no medium 2/3A/00", ScsiReply::Check(2, 0x3A, 0x00), long(ORV_ERR_COMMAND_FAILED), -1},
        {"good", ScsiReply::Good(), long(ORV_OK), -1},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiReply reply = row.reply;
        Answer([reply](const ScsiCall&) { return std::optional<ScsiReply>(reply); });
        // A marker that matches no progress value in the table, so an untouched word can be told
        // from a written one.
        uint16_t progress = 0x5A5A;
        EXPECT_EQ(orv::MmcTestUnitReady(h, &progress), row.expected);
        EXPECT_EQ(progress, row.progress < 0 ? 0x5A5A : row.progress);
        // Set again because the call above may have overwritten it, and the second builder needs
        // its own proof.
        progress = 0x5A5A;
        uint8_t info[34] = {};
        // Has to sort the replies exactly as TEST UNIT READY does, although this command also
        // expects data.
        EXPECT_EQ(orv::MmcReadDiscInformation(h, info, &progress), row.expected);
        EXPECT_EQ(progress, row.progress < 0 ? 0x5A5A : row.progress);
        EXPECT_EQ(orv::MmcTestUnitReady(h), row.expected);  // no place for the word
    }
}

TEST_F(MmcBuilders, ReturnedFieldsComeBackInHostOrder)
{
    Bytes info(34, 0);
    info[0] = 0x00; info[1] = 0x20;
    info[12] = 0x11; info[13] = 0x22; info[14] = 0x33; info[15] = 0x44;
    // Eight different bytes, 10 to 17, show how the field is swapped. Swapping it as two 32-bit
    // halves would read back as 0x1415161710111213 and fail the check.
    for (int i = 0; i < 8; ++i)
        info[24 + i] = uint8_t(0x10 + i);
    AnswerData(info);
    uint8_t di[34] = {};
    ASSERT_EQ(orv::MmcReadDiscInformation(h, di), long(ORV_OK));
    uint16_t length; uint32_t id; uint64_t barcode;
    // The fields are copied out with memcpy because a byte array gives no alignment promise for
    // wider types.
    std::memcpy(&length, di, 2); std::memcpy(&id, di + 12, 4); std::memcpy(&barcode, di + 24, 8);
    EXPECT_EQ(length, 0x20);
    EXPECT_EQ(id, 0x11223344u);
    EXPECT_EQ(barcode, 0x1011121314151617ull);

    Bytes track(48, 0);
    track[1] = 46;
    // Each field carries its own offset in its second byte, so a swap at the wrong place is
    // noticed. Offset 8 holds 01 08 00 09 and must read back as 0x01080009. Offset 32 is not in
    // the list, so this test says nothing about it.
    for (int field : {8, 12, 16, 20, 24, 28, 36, 40, 44}) {
        track[field] = 0x01; track[field + 1] = uint8_t(field); track[field + 3] = 0x09;
    }
    track[4] = 0xAB;  // not swapped
    AnswerData(track);
    uint8_t ti[48] = {};
    ASSERT_EQ(orv::MmcReadTrackInformation(h, 1, 1, ti), ORV_OK);
    std::memcpy(&length, ti, 2);
    EXPECT_EQ(length, 46);
    EXPECT_EQ(ti[4], 0xAB);
    for (int field : {8, 12, 16, 20, 24, 28, 36, 40, 44}) {
        SCOPED_TRACE(field);
        uint32_t v;
        std::memcpy(&v, ti + field, 4);
        EXPECT_EQ(v, 0x01000009u | uint32_t(field) << 16);
    }

    // The length in byte 3 claims 16 bytes, while the caller's 12-byte area has room for 8 after
    // the header. The block count at offset 4 is expected swapped to 0x00230540.
    Bytes caps = {0, 0, 0, 16, 0x00, 0x23, 0x05, 0x40, 0x02, 0, 0x08, 0};
    AnswerData(caps);
    uint8_t fc[12] = {};
    ASSERT_EQ(orv::MmcReadFormatCapacities(h, fc, sizeof fc), ORV_OK);
    uint32_t blocks;
    std::memcpy(&blocks, fc + 4, 4);
    EXPECT_EQ(blocks, 0x00230540u);

    // READ CAPACITY stays as the drive sent it.
    AnswerData({0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00});
    uint8_t rc[8] = {};
    ASSERT_EQ(orv::MmcReadCapacity(h, rc), ORV_OK);
    // Swapped 32-bit fields would have moved the 04 to index 2 and the 08 to index 5. Callers of
    // this builder have to decode the big-endian values themselves.
    EXPECT_EQ(rc[1], 0x04);
    EXPECT_EQ(rc[6], 0x08);
}

// GET CONFIGURATION answer: header (length, current profile) and an optional 002Ah descriptor.
Bytes Configuration(uint16_t profile, int writeBit /* -1: no descriptor */)
{
    // The length counts what follows the length field itself, so a bare header says 4. The profile
    // sits big-endian in bytes 6 and 7: 0x1A becomes 00 1A.
    Bytes d = {0, 0, 0, 4, 0, 0, uint8_t(profile >> 8), uint8_t(profile)};
    if (writeBit >= 0) {
        // Four remaining header bytes plus the 8-byte descriptor make 12. A writeBit of 0 still
        // adds the descriptor, which differs from leaving it out with -1.
        d[3] = 12;
        Bytes f = {0x00, 0x2A, 0x03, 0x04, uint8_t(writeBit), 0, 0, 0};
        d.insert(d.end(), f.begin(), f.end());
    }
    return d;
}

// The write bit matters for profile 0x1A alone: a cleared bit, a missing descriptor or one cut off
// turns it into 0x10, while CD-RW with a cleared bit stays 0x0A. A failed command, a header length
// below 4 or an answer too short to hold the profile gives 0.
TEST_F(MmcBuilders, CurrentProfileReportsAnUnwritableDvdPlusRwAsDvdRom)
{
    struct {
        const char* name;
        Bytes answer;
        bool fail;
        uint16_t expected;
    } rows[] = {
        {"DVD+RW, drive writes it", Configuration(0x1A, 1), false, 0x1A},
        {"DVD+RW, write bit clear", Configuration(0x1A, 0), false, 0x10},
        {"DVD+RW, drive has no 002Ah feature", Configuration(0x1A, -1), false, 0x10},
        {"DVD-R", Configuration(0x11, -1), false, 0x11},
        {"CD-RW with the descriptor", Configuration(0x0A, 0), false, 0x0A},
        {"command fails", {}, true, 0},
        {"header length below 4", {0, 0, 0, 2, 0, 0, 0, 0x1A}, false, 0},
        {"only 6 bytes returned", {0, 0, 0, 4, 0, 0}, false, 0},
        {"descriptor claimed but cut off", {0, 0, 0, 12, 0, 0, 0, 0x1A, 0, 0x2A}, false, 0x10},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes a = row.answer;
        bool fail = row.fail;
        Answer([a, fail](const ScsiCall&) {
            return std::optional<ScsiReply>(fail ? ScsiReply::Check(5, 0x20, 0) : ScsiReply::Good(a));
        });
        EXPECT_EQ(orv::MmcGetCurrentProfile(h), row.expected);
        ScsiCall c = Last();
        EXPECT_EQ(c.cdb[0], 0x46);
        // Room for the 8-byte header and one 8-byte descriptor, the largest answer Configuration
        // builds.
        EXPECT_EQ(c.dataLength, 16u);
    }
}

// Builds an 8-byte header and one 16-byte descriptor for each pair, with the read speed at offset
// 8 and the write speed at offset 12. The header length is a separate argument so that a row can
// claim more than it sends. An honest value is 4 plus 16 for each descriptor: 52 for three.
Bytes Performance(uint32_t headerLength, const std::vector<std::pair<uint32_t, uint32_t>>& speeds)
{
    Bytes d(8, 0);
    d[0] = uint8_t(headerLength >> 24); d[1] = uint8_t(headerLength >> 16);
    d[2] = uint8_t(headerLength >> 8); d[3] = uint8_t(headerLength);
    for (auto& s : speeds) {
        Bytes e(16, 0);
        for (int i = 0; i < 4; ++i) {
            // Writes the most significant byte first: the shift runs 24, 16, 8, 0, so 11080
            // becomes 00 00 2B 48.
            e[8 + i] = uint8_t(s.first >> (24 - 8 * i));
            e[12 + i] = uint8_t(s.second >> (24 - 8 * i));
        }
        d.insert(d.end(), e.begin(), e.end());
    }
    return d;
}

// The smallest of three limits decides: the caller's capacity, the count claimed by the header and
// the bytes that really arrived. In the last row the header claims ten descriptors but 56 bytes
// come back, and (56 - 8) / 16 gives 3. Duplicates are kept, so the speeds stay in drive order.
TEST_F(MmcBuilders, WriteSpeedsStayWithinTheDescriptorsReturned)
{
    std::vector<std::pair<uint32_t, uint32_t>> sixty;
    for (uint32_t i = 0; i < 60; ++i)
        sixty.push_back({1000 + i, 2000 + i});
    std::vector<std::pair<uint32_t, uint32_t>> dup = {{11080, 5540}, {11080, 5540}, {8310, 2770}};
    struct {
        const char* name;
        Bytes answer;
        uint32_t capacity;
        uint32_t expected;
    } rows[] = {
        {"three with a duplicate, in drive order", Performance(4 + 48, dup), 50, 3},
        {"sixty descriptors fill at most 50", Performance(4 + 60 * 16, sixty), 50, 50},
        {"capacity limits", Performance(4 + 48, dup), 2, 2},
        {"header length 4", Performance(4, {}), 50, 0},
        {"header length below 4", Performance(2, {}), 50, 0},
        {"header claims more than returned", Performance(4 + 10 * 16, dup), 50, 3},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        AnswerData(row.answer);
        uint32_t reads[50], writes[50];
        // Fills both arrays with a marker, so that a write beyond the returned count can be seen.
        std::fill(reads, reads + 50, 0xEEEEEEEE);
        std::fill(writes, writes + 50, 0xEEEEEEEE);
        uint32_t n = orv::MmcGetWriteSpeeds(h, reads, writes, row.capacity);
        ASSERT_EQ(n, row.expected);
        for (uint32_t i = 0; i < n; ++i) {
            // Rebuilds the value from its two low bytes, which is enough because the speeds in
            // this table fit in 16 bits: 0x2B and 0x48 give 11080.
            EXPECT_EQ(reads[i], (row.answer[8 + 16 * i + 10] << 8) | row.answer[8 + 16 * i + 11]);
            EXPECT_EQ(writes[i], (row.answer[8 + 16 * i + 14] << 8) | row.answer[8 + 16 * i + 15]);
        }
        // With 50 results there is no slot after the last one to look at.
        if (n < 50) {
            EXPECT_EQ(writes[n], 0xEEEEEEEEu);
        }
    }
    Answer([](const ScsiCall&) { return std::optional<ScsiReply>(ScsiReply::Check(5, 0x20, 0)); });
    uint32_t r[50], w[50];
    // A failed command also gives a count of 0, so the caller sees no difference from a drive that
    // lists no speeds.
    EXPECT_EQ(orv::MmcGetWriteSpeeds(h, r, w, 50), 0u);
}

TEST_F(MmcBuilders, CapabilitiesPageBookTypeAndLayerValue)
{
    // The answer is an 8-byte header followed by the 30-byte page. The length byte says 36, the 38
    // bytes without the two of the length field.
    Bytes sense(38, 0);
    sense[1] = 36;
    for (int i = 0; i < 30; ++i)
        sense[8 + i] = uint8_t(0x2A + i);
    AnswerData(sense);
    uint8_t page[30] = {};
    ASSERT_EQ(orv::MmcReadCapabilitiesPage(h, page), ORV_OK);
    ScsiCall c = Last();
    EXPECT_EQ(c.cdb[2], 0x2A);
    EXPECT_EQ(c.dataLength, 38u);
    EXPECT_EQ(page[0], 0x2A);
    EXPECT_EQ(page[29], 0x2A + 29);
    // A short page leaves the rest of the caller's area clear.
    AnswerData(Bytes(sense.begin(), sense.begin() + 20));
    // Filled with a marker so that zeros prove the builder cleared the area. Of the 20 bytes
    // returned, 8 are header and 12 are page, so index 11 is the last real byte and index 12 must
    // be 0, although the header still claims 36.
    std::memset(page, 0xEE, sizeof page);
    ASSERT_EQ(orv::MmcReadCapabilitiesPage(h, page), ORV_OK);
    EXPECT_EQ(page[11], 0x2A + 11);
    EXPECT_EQ(page[12], 0);

    // The upper half of the byte picks the profile: 0x92 gives 9 and so 0x1A. The values 7 and F
    // have no profile and give 0.
    struct {
        uint8_t bookByte;
        uint16_t profile;
    } books[] = {{0x01, 0x10}, {0x12, 0x12}, {0x25, 0x11}, {0x32, 0x14}, {0x40, 0x50},
                 {0x50, 0x52}, {0x60, 0x51}, {0x92, 0x1A}, {0xA1, 0x1B}, {0xE1, 0x2B},
                 {0x70, 0x00}, {0xF0, 0x00}, {0xFF, 0x00}};
    for (auto& b : books) {
        SCOPED_TRACE(int(b.bookByte));
        Bytes pfi(2053, 0);
        pfi[4] = b.bookByte;
        AnswerData(pfi);
        EXPECT_EQ(orv::MmcGetBookTypeProfile(h), b.profile);
        EXPECT_EQ(Last().dataLength, 2053u);
    }
    AnswerData(Bytes(4, 0));  // nothing past the header
    EXPECT_EQ(orv::MmcGetBookTypeProfile(h), 0);

    // The 24-bit end address in bytes 13 to 15 decides the result for an appendable disc: FCFFFF
    // gives 2, F8FFFF gives 4 and the other address tried gives 0.
    struct {
        const char* name;
        uint32_t state;
        uint32_t end;
        size_t returned;
        uint32_t expected;
    } layers[] = {
        {"appendable FCFFFF", ORV_DISC_APPENDABLE, 0xFCFFFF, 2053, 2},
        {"appendable F8FFFF", ORV_DISC_APPENDABLE, 0xF8FFFF, 2053, 4},
        {"appendable other", ORV_DISC_APPENDABLE, 0x2B7FFF, 2053, 0},
        {"blank asks nothing", ORV_DISC_BLANK, 0xFCFFFF, 2053, 0},
        {"cut short", ORV_DISC_APPENDABLE, 0xFCFFFF, 14, 0},
    };
    for (auto& l : layers) {
        SCOPED_TRACE(l.name);
        Bytes pfi(2053, 0);
        pfi[13] = uint8_t(l.end >> 16); pfi[14] = uint8_t(l.end >> 8); pfi[15] = uint8_t(l.end);
        // Shortened after the address is stored, because the cut to 14 bytes removes indexes 14
        // and 15. The builder then has an incomplete address and must return 0.
        pfi.resize(l.returned);
        AnswerData(pfi);
        size_t before = Calls();
        EXPECT_EQ(orv::MmcGetDvdPlusRDlLayerValue(h, l.state), l.expected);
        // A blank disc is settled from the state argument, with no command sent.
        EXPECT_EQ(Calls(), before + (l.state == ORV_DISC_APPENDABLE ? 1 : 0));
    }
}

// A retried read is sent up to six times, with one SEEK(10) before each repeat. The sense form
// returns the sense packed as key, code and qualifier, so 3/11/05 becomes 0x031105, and -1 when
// there is none. It gives up at once on ILLEGAL REQUEST or missing sense, where the plain form
// goes on retrying.
TEST_F(MmcBuilders, ReadRetries)
{
    struct {
        const char* name;
        bool read10;
        int withSense;
        int retry;
        ScsiReply failure;
        int failures;       // failures before the drive reads (99: never)
        long expected;
        size_t reads;
        size_t seeks;
    } rows[] = {
        {"READ(10) plain retries five times", true, 0, 1, ScsiReply::Check(5, 0x21, 0), 99,
         long(ORV_ERR_COMMAND_FAILED), 6, 5},
        {"READ(10) sense form: ILLEGAL REQUEST not retried", true, 1, 1,
         ScsiReply::Check(5, 0x64, 0), 99, 0x056400, 1, 0},
        {"READ(10) sense form: medium error retried", true, 1, 1, ScsiReply::Check(3, 0x11, 5), 99,
         0x031105, 6, 5},
        {"READ(10) succeeds on the third try", true, 1, 1, ScsiReply::Check(4, 0x08, 3), 2, 0, 3, 2},
        {"READ(10) without the retry flag", true, 0, 0, ScsiReply::Check(3, 0x11, 5), 99,
         long(ORV_ERR_COMMAND_FAILED), 1, 0},
        {"READ CD not ready retried", false, 1, 1, ScsiReply::Check(2, 0x04, 0x01), 1, 0, 2, 1},
        {"READ CD sense form without sense", false, 1, 1,
         [] { ScsiReply r; r.ioctlError = ERROR_IO_DEVICE; return r; }(), 99, -1, 1, 0},
        {"READ CD plain retries a failed request", false, 0, 1,
         [] { ScsiReply r; r.ioctlError = ERROR_IO_DEVICE; return r; }(), 99,
         long(ORV_ERR_COMMAND_FAILED), 6, 5},
    };
    // The shared pointer owns the clock; raw is kept to read the time slept, and may be used while
    // the scoped clock is alive.
    devio::VirtualClock* raw = new devio::VirtualClock;
    devio::ScopedClock clock{std::shared_ptr<devio::Clock>(raw)};
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Shared ownership keeps one counter even if the script, a std::function, is copied.
        auto count = std::make_shared<int>(0);
        ScsiReply failure = row.failure;
        int failures = row.failures;
        Answer([count, failure, failures](const ScsiCall& c) -> std::optional<ScsiReply> {
            // Leaves the seeks unscripted so that they do not use up failures. With two failures
            // set, a counted seek would take the second one and the read would succeed on its
            // second try instead of its third.
            if (c.Opcode() != 0x28 && c.Opcode() != 0xBE)
                return std::nullopt;
            // Compares the count before raising it: with two failures, counts 0 and 1 fail and the
            // third read succeeds, giving 3 reads and 2 seeks.
            return (*count)++ < failures ? failure : ScsiReply::Good(Bytes(c.dataLength, 0x11));
        });
        ClearCalls();
        // The clock runs on through the rows, so each row measures from its own start.
        uint64_t slept = raw->TotalSleptMilliseconds();
        long r = row.read10 ? orv::Read10Retry(h, 99, g_buffer, 2048, 2048, row.withSense, row.retry)
                            : orv::ReadCdRetry(h, 99, g_buffer, 2352, 2352, 0, 0, row.withSense,
                                               row.retry);
        EXPECT_EQ(r, row.expected);
        EXPECT_EQ(rig.drive->CountOpcode(row.read10 ? 0x28 : 0xBE), row.reads);
        EXPECT_EQ(rig.drive->CountOpcode(0x2B), row.seeks);
        // Each retry pauses 5 ms, so five retries add up to 25 ms.
        EXPECT_EQ(raw->TotalSleptMilliseconds() - slept, 5 * row.seeks);
    }
}

// Covers the four ways out of the busy loop: the drive becomes ready, the time limit passes, a
// cancel is requested, or another error ends it at once. The waiting happens on a virtual clock,
// so three minutes cost no real time.
TEST_F(MmcBuilders, Write10WaitsOutABusyDriveOnTheClock)
{
    devio::VirtualClock* raw = new devio::VirtualClock;
    devio::ScopedClock clock{std::shared_ptr<devio::Clock>(raw)};
    auto busy = std::make_shared<int>(0);
    Answer([busy](const ScsiCall&) {
        // Counts down on every command: a start value of 3 gives three busy replies and then a
        // good one, hence four writes.
        return std::optional<ScsiReply>((*busy)-- > 0 ? ScsiReply::Check(2, 0x04, 0x08)
                                                      : ScsiReply::Good());
    });
    *busy = 3;
    EXPECT_EQ(orv::MmcWrite10(h, 0, 1, g_buffer, 2048, 1), ORV_OK);
    EXPECT_EQ(rig.drive->CountOpcode(0x2A), 4u);

    *busy = 1 << 30;  // stays busy
    uint64_t before = raw->NowMicroseconds();
    EXPECT_EQ(orv::MmcWrite10(h, 0, 1, g_buffer, 2048, 1), ORV_ERR_TIMEOUT);
    uint64_t waitedMs = (raw->NowMicroseconds() - before) / 1000;
    // The limit is 180 seconds. The upper bound leaves less than a second for the pause that
    // crosses it.
    EXPECT_GT(waitedMs, 180000u);
    EXPECT_LT(waitedMs, 181000u);

    ClearCalls();
    // The drive is still busy from the step above. With a cancel request as the last argument, the
    // write goes out once and is not repeated after the busy reply.
    EXPECT_EQ(orv::MmcWrite10(h, 0, 1, g_buffer, 2048, ORV_PROGRESS_CANCEL_REQUESTED),
              ORV_ERR_CANCELLED);
    EXPECT_EQ(rig.drive->CountOpcode(0x2A), 1u);

    // A failure that is not busy is not retried.
    Answer([](const ScsiCall&) { return std::optional<ScsiReply>(ScsiReply::Check(3, 0x0C, 0)); });
    ClearCalls();
    EXPECT_EQ(orv::MmcWrite10(h, 0, 1, g_buffer, 2048, 1), ORV_ERR_COMMAND_FAILED);
    EXPECT_EQ(rig.drive->CountOpcode(0x2A), 1u);
}

}  // namespace
