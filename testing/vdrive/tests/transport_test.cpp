// The transport: pass-through layouts through devio, the command log, protocol violations,
// injected faults, several drives at once and the virtual clock.
#include "helpers.h"

#include "nexrapol_ioctl.h"

#include <atomic>
#include <thread>

namespace vdrive {
namespace {

using namespace testing_support;

// Goes through devio's CreateFileW, so the letter is looked up among the virtual drives. Index 4
// is the X in the path. The caller closes the handle.
HANDLE OpenDrive(char letter, DWORD access = GENERIC_READ | GENERIC_WRITE,
                 DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
{
    wchar_t path[] = L"\\\\.\\X:";
    path[4] = wchar_t(letter);
    return devio::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One pass-through call as the caller sees it: error is 0 on success, and buf is the request
// buffer after the reply has been written over it.
struct SptResult {
    BOOL ok;
    DWORD error;
    DWORD returned;
    std::vector<uint8_t> buf;
};

// One buffer serves as input and output, as pass-through requires; it is taken by value, so the
// caller's request stays as it was and can be sent again.
SptResult Send(HANDLE h, DWORD code, std::vector<uint8_t> buf)
{
    SptResult r;
    // A preset value that no test expects, so a call that leaves the count alone cannot pass for
    // one that returned 0 bytes.
    r.returned = 0xDEAD;
    r.ok = devio::DeviceIoControl(h, code, buf.data(), DWORD(buf.size()), buf.data(), DWORD(buf.size()),
                                  &r.returned, nullptr);
    // Read straight after the call, before anything else can change the thread's last error.
    r.error = r.ok ? 0 : ::GetLastError();
    r.buf = std::move(buf);
    return r;
}

// Follows a request from the caller's raw bytes to the drive and back: data in, a failing command
// with two sense lengths, then data out checked in the page and in the log.
TEST(PassThrough, EngineLayoutThroughDevioAndTheFilter)
{
    VirtualSystem sys;
    DriveConfig c = DriveConfig::CdRw();
    c.deviceNumber = 3;
    auto drive = sys.AddDrive('D', c);
    drive->Insert(CdDisc::Rom().Data(TrackMode::Mode1, 100).Closed());
    HANDLE h = OpenDrive('D');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // Laid out by hand as a 32-bit process does: 44-byte record, sense at 48, data at 80.
    std::vector<uint8_t> req(80 + 36, 0);
    // Field offsets are those of the 32-bit record; the multi-byte fields are little-endian, and
    // since the values fit in one byte, the zeroed rest completes them.
    req[0] = 44;
    req[6] = 6;      // CDB length
    req[7] = 24;     // sense room
    req[8] = 1;      // data in
    req[12] = 36;    // transfer length
    req[16] = 180;   // seconds
    req[20] = 80;    // data offset
    req[24] = 48;    // sense offset
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(&req[28], inquiry, 6);
    SptResult r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, req);
    ASSERT_TRUE(r.ok) << r.error;
    // The count runs from the start of the buffer to the end of the data: offset 80 plus the 36
    // bytes transferred.
    EXPECT_EQ(r.returned, 80u + 36u);
    EXPECT_EQ(r.buf[2], 0);       // GOOD
    EXPECT_EQ(r.buf[5], 3);       // the filter's device number
    EXPECT_EQ(r.buf[7], 0);       // no sense
    EXPECT_EQ(Get32LE(&r.buf[12]), 36u);
    // Standard inquiry data: 05 is the CD/DVD device type and 80 the removable medium bit.
    EXPECT_EQ(Hex(&r.buf[80], 4), "05 80 00 32");

    // A failing READ(10): sense at 48, fixed format, its length in byte 7.
    const uint8_t read10[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0};
    // Block 0x1000 is 4096, far past the 100 blocks of this disc, hence sense 5/21/00. The request
    // itself still succeeds: a SCSI failure shows in the status byte, not in the return value.
    r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(read10, 10, 1, 2048, 180));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buf[2], 2);  // CHECK CONDITION
    EXPECT_EQ(r.buf[7], 18);
    // The top bit only says whether the information field is valid, so it is masked off before
    // comparing the response code.
    EXPECT_EQ(r.buf[48] & 0x7F, 0x70);
    // Sense starts at 48, so its byte 2 (key) is at 50 and its bytes 12 and 13 (code and
    // qualifier) are at 60 and 61.
    EXPECT_EQ(r.buf[50], 5);
    EXPECT_EQ(r.buf[60], 0x21);
    EXPECT_EQ(r.buf[61], 0x00);

    // A drive that returns 24 bytes of sense fills the 24 the request has room for.
    drive->mutableConfig().senseBytes = 24;
    r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(read10, 10, 1, 2048, 180));
    EXPECT_EQ(r.buf[7], 24);
    // Sense byte 7 counts what follows the first eight bytes: 24 - 8 = 16.
    EXPECT_EQ(r.buf[48 + 7], 16);

    // Data out: MODE SELECT carries its page in the data area.
    std::vector<uint8_t> page(60, 0);
    // The first 8 bytes are the mode header and stay zero; the page begins here, so page[10] is
    // byte 2 of the page, read back below as 0x42.
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = 0x42;
    page[11] = 0x04;
    page[12] = 0x08;
    const uint8_t select[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0};
    // Direction 0 is data out: 60 bytes, a 30 second time-out and 24 bytes of sense room.
    r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(select, 10, 0, 60, 30, 24, page.data()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buf[2], 0);
    EXPECT_EQ(drive->WriteParametersPage()[2], 0x42);
    LogEntry last = drive->Log().back();
    EXPECT_EQ(last.path, RequestPath::PrivatePassThrough);
    EXPECT_EQ(last.dataOut, page);
    EXPECT_EQ(last.timeout, 30u);
    // The failed reads do not count as violations: a well-formed command may still end in CHECK
    // CONDITION.
    EXPECT_TRUE(drive->Violations().empty());
    devio::CloseHandle(h);
}

// The standard control code in both record layouts, then requests that must be refused before a
// command is carried out, and finally a handle with too little access.
TEST(PassThrough, StandardCodeAndLayoutChecks)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('E', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::Ram().Open());
    HANDLE h = OpenDrive('E');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t cap[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    // The DVD-RAM utility's form: TargetId 1, 32 bytes of sense, DataIn 2 for no data.
    std::vector<uint8_t> b = BuildSpt32(tur, 6, 2, 0, 60, 32);
    b[4] = 1;
    SptResult r = Send(h, ioctl::kScsiPassThrough, b);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buf[2], 0);
    EXPECT_EQ(r.buf[5], 0);  // the standard code carries no device number back
    EXPECT_EQ(drive->Log().back().path, RequestPath::StandardPassThrough);

    // The 64-bit layout: 56 bytes, offsets 8 bytes wide.
    std::vector<uint8_t> w(96 + 8, 0);
    // Header 0-55, sense 56-87, data from 96 to 103. The gap after the sense keeps the data offset
    // a multiple of 16.
    Put16LE(&w[spt64::kLength], spt64::kSize);
    w[spt64::kCdbLength] = 10;
    w[spt64::kSenseInfoLength] = 32;
    w[spt64::kDataIn] = 1;
    Put32LE(&w[spt64::kDataTransferLength], 8);
    Put32LE(&w[spt64::kTimeOutValue], 30);
    Put32LE(&w[spt64::kDataBufferOffset], 96);
    Put32LE(&w[spt64::kSenseInfoOffset], 56);
    std::memcpy(&w[spt64::kCdb], cap, 10);
    r = Send(h, ioctl::kScsiPassThrough, w);
    ASSERT_TRUE(r.ok);
    // 96 + 8: data offset plus the capacity reply.
    EXPECT_EQ(r.returned, 104u);
    // READ CAPACITY gives the last address, not the count, and gives it big-endian; this disc thus
    // has 2236704 blocks.
    EXPECT_EQ(Get32BE(&r.buf[96]), 2236703u);

    // spoil damages one field of an otherwise valid request, and error is the Win32 code expected
    // for it. The lambdas capture nothing, so they convert to plain function pointers.
    struct Row {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
        DWORD error;
    };
    const Row rows[] = {
        {"record length 40", [](std::vector<uint8_t>& x) { x[0] = 40; }, ERROR_REVISION_MISMATCH},
        {"no time-out", [](std::vector<uint8_t>& x) { Put32LE(&x[16], 0); }, ERROR_INVALID_PARAMETER},
        {"CDB length 17", [](std::vector<uint8_t>& x) { x[6] = 17; }, ERROR_INVALID_PARAMETER},
        {"data past the buffer", [](std::vector<uint8_t>& x) { Put32LE(&x[12], 4096); }, ERROR_INVALID_PARAMETER},
        {"sense inside the header", [](std::vector<uint8_t>& x) { Put32LE(&x[24], 8); }, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so a single fault is present at a time and the error can be
        // traced to it.
        std::vector<uint8_t> x = BuildSpt32(cap, 10, 1, 8, 30);
        row.spoil(x);
        r = Send(h, ioctl::kScsiPassThrough, x);
        // Layout faults fail the call itself instead of coming back as sense data.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, row.error);
    }
    devio::CloseHandle(h);

    // Pass-through needs read and write access on the handle.
    HANDLE ro = OpenDrive('E', GENERIC_READ);
    // The request is valid and was the base of the rows above; only the access of the handle
    // differs.
    r = Send(ro, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(cap, 10, 1, 8, 30));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    devio::CloseHandle(ro);
}

// Sends one command of each data direction and one that fails, then compares the log entry by
// entry in order of sending.
TEST(CommandLog, RecordsEveryCommandAsSent)
{
    VirtualDrive d(DriveConfig::CdRw());
    d.Insert(CdDisc::R().Open());
    NoData(d, {0x00, 0, 0, 0, 0, 0});
    In(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
    // Eight zero bytes are a mode header with no page behind it, which the drive accepts.
    Out(d, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, std::vector<uint8_t>(8, 0));
    // Block 4096 does not exist on the blank disc, so the log must also show a rejected command
    // with its sense and the length asked for.
    In(d, {0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, 2048);
    // What one log entry must hold. dataOut is the number of bytes kept, which is nonzero only for
    // the command that sent data.
    struct Row {
        const char* cdb;
        DataDirection dir;
        uint32_t length;
        const char* sense;
        size_t dataOut;
    };
    const Row want[] = {
        {"00 00 00 00 00 00", DataDirection::None, 0, "0/00/00", 0},
        {"51 00 00 00 00 00 00 00 22 00", DataDirection::In, 34, "0/00/00", 0},
        {"55 10 00 00 00 00 00 00 08 00", DataDirection::Out, 8, "0/00/00", 8},
        {"28 00 00 00 10 00 00 00 01 00", DataDirection::In, 2048, "5/21/00", 0},
    };
    std::vector<LogEntry> log = d.Log();
    // Asserted, not just expected, because the loop indexes four entries.
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].cdb);
        // The logged CDB has the length that was sent: 6 bytes for the first entry, 10 for the
        // others.
        EXPECT_EQ(Hex(log[i].cdb.data(), log[i].cdb.size()), want[i].cdb);
        EXPECT_EQ(log[i].direction, want[i].dir);
        EXPECT_EQ(log[i].dataLength, want[i].length);
        char s[16];
        // Key, code and qualifier in hex, as in 5/21/00; a command that succeeded logs zeros.
        std::snprintf(s, sizeof s, "%X/%02X/%02X", log[i].sense.key, log[i].sense.asc, log[i].sense.ascq);
        EXPECT_EQ(std::string(s), want[i].sense);
        EXPECT_EQ(log[i].dataOut.size(), want[i].dataOut);
    }
    EXPECT_EQ(d.LogOf(0x51).size(), 1u);
    EXPECT_TRUE(d.Violations().empty());
}

// Malformed requests must leave exactly one message each. Four of them are also refused with
// sense, while the two whose lengths exceed the buffer still end GOOD, so the message is the only
// sign of the mistake.
TEST(Violations, WhatARealDriveWouldReject)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> cdb;
        DataDirection dir;
        uint32_t length;
        const char* sense;
        const char* text;
    };
    const Row rows[] = {
        {"READ(10) as a 12-byte CDB", Bytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}), DataDirection::In, 2048,
         "5/24/00", "28h sent with CDB length 12 instead of 10"},
        {"READ DISC INFORMATION as data out", Bytes({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), DataDirection::Out, 34,
         "5/24/00", "51h sent with data direction 0"},
        {"unknown opcode", Bytes({0xE7, 0, 0, 0, 0, 0}), DataDirection::None, 0, "5/20/00", "unknown opcode E7h"},
        {"reserved track information address type", Bytes({0x52, 3, 0, 0, 0, 1, 0, 0, 48, 0}), DataDirection::In,
         48, "5/24/00", "52h byte 1: address type 11b is reserved"},
        {"allocation length past the buffer", Bytes({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), DataDirection::In, 20,
         "GOOD", "51h allocation length 34 exceeds the data buffer of 20"},
        {"READ(10) larger than its buffer", Bytes({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}), DataDirection::In, 2048,
         "GOOD", "28h transfer length exceeds the data buffer"},
    };
    // A new drive for each row keeps the violation count at one and stops rows from affecting each
    // other.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualDrive d(DriveConfig::CdRw());
        d.Insert(CdDisc::Rom().Data(TrackMode::Mode1, 100).Closed());
        std::vector<uint8_t> buf(row.length);
        // Filled in by hand so that the CDB length, direction and buffer size can contradict the
        // opcode.
        ScsiRequest r;
        std::copy(row.cdb.begin(), row.cdb.end(), r.cdb.begin());
        r.cdbLength = uint8_t(row.cdb.size());
        r.direction = row.dir;
        r.data = buf.data();
        r.dataLength = row.length;
        // The disc holds 100 readable blocks, so the reads at block 0 have no other cause to fail.
        EXPECT_EQ(SenseText(d.Execute(r)), row.sense);
        ASSERT_EQ(d.Violations().size(), 1u);
        EXPECT_EQ(d.Violations()[0], row.text);
    }
}

// Goes through the filters and lifetimes of injected answers: opcode, block, call number, format
// and number of uses. A used-up injection gives way to the drive's own answer, which many of the
// GOOD checks rely on.
TEST(Injection, SenseBusyAndTransportFaults)
{
    VirtualDrive d(DriveConfig::DvdWriter());
    d.Insert(DvdDisc::Rom(1000).Closed());
    // Good for addresses up to 65535 and at most 255 blocks, as the lambda fills just those CDB
    // bytes.
    auto read = [&](uint32_t lba, uint16_t n) {
        ScsiReply rep;
        In(d, {0x28, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(n), 0}, n * 2048u, &rep);
        return rep;
    };
    auto tur = [&] { return NoData(d, {0, 0, 0, 0, 0, 0}); };

    // Without a count the injection serves once: the first read fails, the repeat succeeds.
    d.Inject(Injection::Check(0x28, sense::kUnrecoveredRead));
    EXPECT_EQ(SenseText(read(0, 1)), "3/11/05");
    EXPECT_EQ(SenseText(read(0, 1)), "GOOD");

    // A count of -1 lasts until cleared. The block filter matches any read whose range covers it:
    // 90-99 misses block 100, while 95-104 and 100 alone hit it.
    Injection byLba = Injection::Check(0x28, sense::kIllegalModeForTrack, -1);
    byLba.lba = 100;
    d.Inject(byLba);
    EXPECT_EQ(SenseText(read(90, 10)), "GOOD");
    EXPECT_EQ(SenseText(read(95, 10)), "5/64/00");
    EXPECT_EQ(SenseText(read(100, 1)), "5/64/00");
    d.ClearInjections();

    Injection third = Injection::Check(0x00, sense::kNotReadyAuxMemory);
    // Counts matching commands: calls one and two pass, the third fails, the fourth passes again.
    third.call = 3;
    d.Inject(third);
    EXPECT_EQ(SenseText(tur()), "GOOD");
    EXPECT_EQ(SenseText(tur()), "GOOD");
    EXPECT_EQ(SenseText(tur()), "2/04/09");
    EXPECT_EQ(SenseText(tur()), "GOOD");

    Injection toc = Injection::Check(0x43, sense::kInvalidFieldInCdb);
    // The format is the one in byte 2 of the CDB, so the request for format 1 neither fails nor
    // uses up the injection.
    toc.format = 0;
    d.Inject(toc);
    ScsiReply rep;
    In(d, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12, &rep);
    EXPECT_EQ(SenseText(rep), "GOOD");  // format 1 untouched
    In(d, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, &rep);
    EXPECT_EQ(SenseText(rep), "5/24/00");

    // Busy with a progress word twice, then ready; a progress sequence in order.
    d.Inject(Injection::Busy(0x00, {2, 4, 7}, 0x8000, 2));
    for (int i = 0; i < 2; ++i) {
        ScsiReply b = tur();
        EXPECT_EQ(SenseText(b), "2/04/07");
        EXPECT_EQ(b.sense[15], 0x80);
        EXPECT_EQ(b.Progress(), 0x8000u);
    }
    EXPECT_EQ(SenseText(tur()), "GOOD");
    // Several injections for one opcode are served in the order they were added. The zeros among
    // them show that a progress word of 0 still means busy.
    for (uint16_t p : {0x0000, 0x0000, 0x1200, 0x8000, 0x0000})
        d.Inject(Injection::Busy(0x00, sense::kFormatInProgress, p, 1));
    std::vector<uint32_t> seen;
    // Status, not progress, ends the loop: it stops at the first reply after all five are spent.
    for (ScsiReply b = tur(); b.status; b = tur())
        seen.push_back(b.Progress());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0, 0x1200, 0x8000, 0}));

    // The CDB asks for 0 blocks, so no data is needed and the busy sense can come only from the
    // injection.
    d.Inject(Injection::Busy(0x2A, sense::kLongWrite, 0, -1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SenseText(NoData(d, {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "2/04/08");
    d.ClearInjections();

    Injection empty;
    empty.kind = Injection::Kind::GoodNoData;
    empty.opcode = 0x51;
    d.Inject(empty);
    // Success with nothing transferred, although the CDB asks for 34 bytes.
    rep = d.Command({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, DataDirection::In, nullptr, 0);
    EXPECT_TRUE(rep.zeroBytesReturned);
    // A transport fault comes back as a Win32 error instead of status and sense.
    d.Inject(Injection::Fail(0x51, ERROR_SEM_TIMEOUT));
    rep = d.Command({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, DataDirection::In, nullptr, 0);
    EXPECT_EQ(rep.win32Error, static_cast<uint32_t>(ERROR_SEM_TIMEOUT));

    // A reply of the test's bytes: GOOD, cut to the buffer, fewer when fewer are given; only
    // for the format named.
    d.Inject(Injection::Reply(0x43, {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 2));
    // First of two uses: the 4-byte buffer takes four of the five bytes.
    std::vector<uint8_t> got = In(d, {0x43, 0, 5, 0, 0, 0, 0, 0, 4, 0}, 4, &rep);
    EXPECT_EQ(SenseText(rep), "GOOD");
    EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    // Another format gets the real answer and does not count as a use, so the next format 5
    // request still gets the second one.
    got = In(d, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, &rep);
    EXPECT_EQ(rep.transferred, 12u);  // format 0: the disc's own TOC
    // Second use: the buffer has room for 64, but only the five given bytes are transferred.
    got = In(d, {0x43, 0, 5, 0, 0, 0, 0, 0, 64, 0}, 64, &rep);
    EXPECT_EQ(rep.transferred, 5u);
    EXPECT_EQ(got.size(), 5u);
    got = In(d, {0x43, 0, 5, 0, 0, 0, 0, 0, 64, 0}, 64, &rep);
    EXPECT_NE(got.size(), 5u);  // used up
}

// Checks which scripts are accepted, then that an accepted one acts like injections made in code.
TEST(Injection, ScriptsInText)
{
    struct Row {
        const char* script;
        bool ok;
    };
    // Rules are separated by semicolons; each has a hex opcode or "any", then an action and
    // optional filters. An empty script is valid. Refused are an opcode with no action, a bad
    // opcode, an incomplete sense triple, zero uses, a value on nodata and an unknown word; one
    // bad rule makes the call fail even when another is good.
    const Row forms[] = {
        {"28 sense=3/11/05", true},
        {"any sense=2/04/07 progress=8000 times=forever", true},
        {"43 format=4 sense=5/24/00 call=2", true},
        {"51 nodata; 51 fail=1117", true},
        {"28 lba=100 sense=5/64/00 times=3", true},
        {"", true},
        {"28", false},
        {"zz sense=3/11/05", false},
        {"28 sense=3/11", false},
        {"28 sense=3/11/05 times=0", false},
        {"28 sense=3/11/05; 00 nodata=1", false},
        {"28 sense=3/11/05 colour=red", false},
    };
    for (const Row& row : forms) {
        SCOPED_TRACE(row.script);
        VirtualDrive d(DriveConfig::CdRw());
        EXPECT_EQ(d.InjectScript(row.script), row.ok);
    }

    // A busy drive becoming ready, a read error on one block, an empty answer.
    VirtualDrive d(DriveConfig::DvdWriter());
    d.Insert(DvdDisc::Rom(1000).Closed());
    // progress is read as hex, so 4000 is checked as 0x4000 below.
    ASSERT_TRUE(d.InjectScript("00 sense=2/04/04 progress=4000 times=2; 28 lba=7 sense=3/11/05; 51 nodata"));
    ScsiReply r = NoData(d, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(SenseText(r), "2/04/04");
    EXPECT_EQ(r.Progress(), 0x4000u);
    EXPECT_EQ(SenseText(NoData(d, {0, 0, 0, 0, 0, 0})), "2/04/04");
    EXPECT_EQ(SenseText(NoData(d, {0, 0, 0, 0, 0, 0})), "GOOD");
    ScsiReply rep;
    // Block 6 alone misses the rule for block 7; the same start with two blocks covers 6-7 and
    // fails.
    In(d, {0x28, 0, 0, 0, 0, 6, 0, 0, 1, 0}, 2048, &rep);
    EXPECT_EQ(SenseText(rep), "GOOD");
    In(d, {0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}, 4096, &rep);
    EXPECT_EQ(SenseText(rep), "3/11/05");
    EXPECT_TRUE(d.Command({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, DataDirection::In, nullptr, 0).zeroBytesReturned);
}

// Shows how each kind of fault looks to a program that knows only handles, return values and last
// errors.
TEST(Injection, ReachesTheCallerThroughDevio)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('F', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    HANDLE h = OpenDrive('F');
    const uint8_t di[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0};
    Injection empty;
    empty.kind = Injection::Kind::GoodNoData;
    empty.opcode = 0x51;
    drive->Inject(empty);
    SptResult r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(di, 10, 1, 34, 30));
    EXPECT_TRUE(r.ok);
    // The call succeeds but reports 0 bytes, without even the record header counted.
    EXPECT_EQ(r.returned, 0u);
    drive->Inject(Injection::Fail(0x51, ERROR_IO_DEVICE));
    r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(di, 10, 1, 34, 30));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_IO_DEVICE));
    // A removed drive fails every request on open handles and cannot be opened again.
    drive->SetRemoved(true);
    // Both injections served once and are spent, so this error comes from the removal alone.
    r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(di, 10, 1, 34, 30));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(OpenDrive('F'), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    devio::CloseHandle(h);
}

// Two threads read from two drives at the same time, and each byte checked tells the drive and the
// block apart.
TEST(SeveralDrives, AnswerAtOnceFromTheirOwnDiscs)
{
    VirtualSystem sys;
    auto d = sys.AddDrive('D', DriveConfig::DvdWriter());
    auto e = sys.AddDrive('E', DriveConfig::CdRw());
    Disc dvd = DvdDisc::Rom(5000).Closed();
    // The DVD fills blocks with values 00-7F and the CD with 80-FF. Block 130 is thus 02 on one
    // and 82 on the other, so an answer from the wrong drive cannot match.
    dvd.tracks[0].fill = [](uint32_t lba, uint8_t* p, size_t n) { std::memset(p, int(lba & 0x7F), n); };
    d->Insert(dvd);
    Disc cd = CdDisc::Rom().Data(TrackMode::Mode1, 5000).Closed();
    cd.tracks[0].fill = [](uint32_t lba, uint8_t* p, size_t n) { std::memset(p, int(0x80 | (lba & 0x7F)), n); };
    e->Insert(cd);
    // Atomic because both threads add to it.
    std::atomic<int> bad{0};
    auto worker = [&](char letter, uint8_t mark) {
        HANDLE h = OpenDrive(letter);
        for (uint32_t lba = 0; lba < 300; ++lba) {
            const uint8_t cdb[10] = {0x28, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0};
            SptResult r = Send(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, BuildSpt32(cdb, 10, 1, 2048, 180));
            // Data starts at 80, so this looks at byte 1000 of the block. The || order matters:
            // status and data are examined only after a successful call.
            if (!r.ok || r.buf[2] != 0 || r.buf[80 + 1000] != uint8_t(mark | (lba & 0x7F)))
                ++bad;
        }
        devio::CloseHandle(h);
    };
    std::thread t1(worker, 'D', 0x00), t2(worker, 'E', 0x80);
    // Both threads must have finished before the counter and the logs are compared.
    t1.join();
    t2.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(d->LogOf(0x28).size(), 300u);
    EXPECT_EQ(e->LogOf(0x28).size(), 300u);
}

TEST(VirtualClock, LongWaitsTakeNoRealTime)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('G', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::PlusR().Open());
    drive->Inject(Injection::Busy(0x00, sense::kLongWrite, 0, -1));
    // Two clocks are sampled: the system's own for the real time spent, and devio's for the
    // virtual time that the loop waits on.
    const DWORD realStart = ::GetTickCount();
    const DWORD start = devio::GetTickCount();
    int polls = 0;
    // A caller's wait: poll once a second until ready or 180 s have gone by.
    while (devio::GetTickCount() - start <= 180000) {
        // The drive never turns ready here, so the loop ends through the time limit alone.
        if (!NoData(*drive, {0, 0, 0, 0, 0, 0}).status)
            break;
        ++polls;
        devio::Sleep(1000);
    }
    // The limit is inclusive: polls happen at 0, 1, ... 180 seconds, which makes 181, and the last
    // sleep takes the clock to 181 s.
    EXPECT_EQ(polls, 181);
    EXPECT_EQ(sys.clock()->NowMicroseconds(), 181000000u);
    // Real sleeping would take the whole 181 s.
    EXPECT_LT(::GetTickCount() - realStart, 90000u);
}

}  // namespace
}  // namespace vdrive
