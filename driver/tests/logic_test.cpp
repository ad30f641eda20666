// The filter's decisions without a kernel: codes, hide states and faked replies, the eject latch,
// the filter list, and the checks of callers' pass-through records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "nexrapol_ioctl.h"
#include "nxp_logic.h"
#include "spt32.h"

using nxptest::BuildSpt;
using nxptest::Spt;
using Bytes = std::vector<uint8_t>;

namespace {

// Walks a table of control codes. Private aliases must classify as such and map to the standard
// code in the last column. Codes the driver handles itself, unknown codes of its own range,
// standard SCSI codes and foreign codes must land in separate classes, because the class decides
// what happens to a request.
TEST(DriveCodes, ClassifiedAndAliasesRewritten)
{
    struct Row {
        const char *name;
        uint32_t code;
        int kind;
        // Compared in alias rows only; the 0 in the other rows is a filler, not an expected
        // result.
        uint32_t standard;
    } rows[] = {
        {"private pass-through", IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, NXP_CODE_ALIAS, 0x4D004},
        {"miniport", IOCTL_NEXRAPOL_SCSI_MINIPORT, NXP_CODE_ALIAS, 0x4D008},
        {"pass-through direct", IOCTL_NEXRAPOL_SCSI_PASS_THROUGH_DIRECT, NXP_CODE_ALIAS, 0x4D014},
        {"ide pass-through", IOCTL_NEXRAPOL_IDE_PASS_THROUGH, NXP_CODE_ALIAS, 0x4D028},
        {"inquiry data", IOCTL_NEXRAPOL_SCSI_GET_INQUIRY_DATA, NXP_CODE_ALIAS, 0x4100C},
        {"capabilities", IOCTL_NEXRAPOL_SCSI_GET_CAPABILITIES, NXP_CODE_ALIAS, 0x41010},
        {"address", IOCTL_NEXRAPOL_SCSI_GET_ADDRESS, NXP_CODE_ALIAS, 0x41018},
        {"rescan", IOCTL_NEXRAPOL_SCSI_RESCAN_BUS, NXP_CODE_ALIAS, 0x4101C},
        {"dump pointers", IOCTL_NEXRAPOL_SCSI_GET_DUMP_POINTERS, NXP_CODE_ALIAS, 0x41020},
        {"free dump pointers", IOCTL_NEXRAPOL_SCSI_FREE_DUMP_POINTERS, NXP_CODE_ALIAS, 0x41024},
        {"set letter", IOCTL_NEXRAPOL_SET_DRIVE_LETTER, NXP_CODE_PRIVATE, 0},
        {"get letter", IOCTL_NEXRAPOL_GET_DRIVE_LETTER, NXP_CODE_PRIVATE, 0},
        {"eject monitor", IOCTL_NEXRAPOL_SET_EJECT_MONITOR, NXP_CODE_PRIVATE, 0},
        {"eject request", IOCTL_NEXRAPOL_GET_EJECT_REQUEST, NXP_CODE_PRIVATE, 0},
        {"detection mode", IOCTL_NEXRAPOL_GET_DETECTION_MODE, NXP_CODE_PRIVATE, 0},
        {"control-device code on a drive", IOCTL_NEXRAPOL_HIDE_DRIVE, NXP_CODE_OWN_UNKNOWN, 0},
        {"unknown ECD0", 0xECD0E0A4u, NXP_CODE_OWN_UNKNOWN, 0},
        {"standard pass-through", 0x4D004, NXP_CODE_STANDARD, 0},
        {"standard get address", 0x41018, NXP_CODE_STANDARD, 0},
        {"storage code", 0x2D1400, NXP_CODE_OTHER, 0},
        {"cdrom code", 0x24000, NXP_CODE_OTHER, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.kind, NxpClassifyDriveCode(r.code));
        // The mapping is asked for aliases alone, so what it returns for other codes is not fixed
        // by this test.
        if (r.kind == NXP_CODE_ALIAS) {
            EXPECT_EQ(r.standard, NxpAliasToStandard(r.code));
        }
    }
}

// The index counts from 1 ('A' gives 1, 'Z' gives 26), which leaves 0 free to mean "no such
// drive". The refused inputs sit at the edges: an unset letter, a lower-case one, and '[', the
// character right after 'Z'.
TEST(DriveCodes, HideIndexOnlyForUpperCaseLetters)
{
    EXPECT_EQ(1u, NxpHideIndex('A'));
    EXPECT_EQ(26u, NxpHideIndex('Z'));
    EXPECT_EQ(0u, NxpHideIndex(0));
    EXPECT_EQ(0u, NxpHideIndex('a'));
    EXPECT_EQ(0u, NxpHideIndex('['));
}

// Stores a letter, tries three bad stores, then reads the letter back through the buffer
// interface.
TEST(PrivateCodes, DriveLetter)
{
    NxpFilterCore dev{};
    uint8_t b[4] = {'E'};
    uint32_t info = 0;
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpSetDriveLetter(&dev, b, 1));
    b[0] = 'a';
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetDriveLetter(&dev, b, 1));
    b[0] = 'F';
    // A valid letter with length 0 is still refused: the length decides whether there is input,
    // not the byte in the buffer.
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetDriveLetter(&dev, b, 0));
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetDriveLetter(&dev, nullptr, 1));
    // The three refused calls must leave the earlier letter in place.
    EXPECT_EQ('E', dev.DriveLetter);

    // Cleared so that the 'E' seen below can only have come from the device, not from an earlier
    // use of the buffer.
    b[0] = 0;
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpGetDriveLetter(&dev, b, 0, &info));
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpGetDriveLetter(&dev, b, 1, &info));
    EXPECT_EQ('E', b[0]);
    EXPECT_EQ(1u, info);
}

// The latch is read destructively: a successful query returns it and resets it. Setting the
// monitor also drops a pending latch, with or without input, so a request latched before the call
// is not reported after it.
TEST(PrivateCodes, EjectLatchReadsOnceAndMonitorClearsIt)
{
    NxpFilterCore dev{};
    uint8_t b[4] = {1};
    uint32_t info = 0;
    // Four bytes are passed but the first one carries the switch.
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpSetEjectMonitor(&dev, b, 4));
    EXPECT_EQ(1, dev.EjectMonitor);
    dev.EjectLatch = 1;
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpGetEjectRequest(&dev, b, 1, &info));
    EXPECT_EQ(1, b[0]);
    EXPECT_EQ(1u, info);
    // The buffer still holds 1 from the first query, so the 0 expected here must be written by
    // this second one.
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpGetEjectRequest(&dev, b, 1, &info));
    EXPECT_EQ(0, b[0]);

    dev.EjectLatch = 1;
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpSetEjectMonitor(&dev, nullptr, 0)); // no input: only clears
    EXPECT_EQ(0, dev.EjectLatch);
    // With no input byte the monitor switch keeps its value, although the latch was cleared.
    EXPECT_EQ(1, dev.EjectMonitor);
    b[0] = 0;
    NxpSetEjectMonitor(&dev, b, 1);
    EXPECT_EQ(0, dev.EjectMonitor);

    dev.EjectLatch = 1; // no room for the answer: the latch is kept
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpGetEjectRequest(&dev, b, 0, &info));
    EXPECT_EQ(1, dev.EjectLatch);
}

// The data is a reply to GET EVENT STATUS NOTIFICATION. The low three bits of byte 2 give the
// event class, 4 being media, and byte 4 holds the event, 1 being an eject request. Thus 0x84 & 7
// = 4 is accepted, while an event byte of 0x81 is refused because that byte is compared whole.
TEST(EjectLatch, OnlyAMediaEjectRequestCounts)
{
    struct Row {
        const char *name;
        Bytes data;
        bool eject;
    } rows[] = {
        {"media eject request", {0, 6, 4, 0x10, 1, 0, 0, 0}, true},
        {"class bits above 3 ignored", {0, 6, 0x84, 0x10, 1, 0, 0, 0}, true},
        {"upper bits in the event code", {0, 6, 4, 0x10, 0x81, 0, 0, 0}, false},
        {"new media", {0, 6, 4, 0x10, 2, 0, 0, 0}, false},
        {"power class", {0, 6, 2, 0x10, 1, 0, 0, 0}, false},
        {"no event available", {0, 2, 0x84, 0x10}, false},
        {"header only", {0, 6, 4, 0x10}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The vector's real size is passed, so the four-byte rows end before the event byte and
        // must be refused without reading it.
        EXPECT_EQ(r.eject, NxpIsEjectRequestEvent(r.data.data(), uint32_t(r.data.size())) != 0);
    }
    // The length is plausible here, so the null pointer alone has to cause the refusal.
    EXPECT_FALSE(NxpIsEjectRequestEvent(nullptr, 8));
}

// ---- Control-device hide codes ----

Bytes Le32(uint32_t v)
{
    // Least significant byte first, the layout the control codes take their drive number in: 5
    // becomes 05 00 00 00.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Follows drive 5 through a hide, a query and a release. Hide and release merely store a state in
// the table; the later steps to hidden and normal are made when requests of the drive are
// answered.
TEST(HideCodes, HideReleaseQuery)
{
    NxpGlobal g;
    NxpGlobalInit(&g);
    Bytes five = Le32(5);
    uint8_t out[4];
    uint32_t info = 0;

    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpHideDrive(&g, five.data(), 4));
    // The query reads the drive number from the same buffer it writes its one-byte answer to, so
    // the number has to be put there first.
    std::memcpy(out, five.data(), 4);
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpQueryDriveState(&g, out, 4, 1, &info));
    EXPECT_EQ(NXP_HIDE_REQUESTED, out[0]);
    EXPECT_EQ(1u, info);

    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpReleaseDrive(&g, five.data(), 4));
    // The table is indexed by the drive number itself. The release takes effect even though no
    // request has yet moved the drive from requested to hidden.
    EXPECT_EQ(NXP_HIDE_RELEASING, g.HideStates[5]);

    // Valid numbers are 1 to 26. Numbers outside that range and inputs shorter than four bytes are
    // reported as success but must change nothing.
    struct Row {
        const char *name;
        Bytes in;
    } ignored[] = {{"zero", Le32(0)}, {"27", Le32(27)}, {"huge", Le32(0xFFFFFFFFu)}, {"short", {3, 0}}};
    for (const Row &r : ignored) {
        SCOPED_TRACE(r.name);
        // The whole structure is copied, but only the state table is compared below. Slot 5 is
        // still releasing, so a stray write to it would show as well.
        NxpGlobal before = g;
        EXPECT_EQ(NXP_STATUS_SUCCESS, NxpHideDrive(&g, r.in.data(), uint32_t(r.in.size())));
        EXPECT_EQ(NXP_STATUS_SUCCESS, NxpReleaseDrive(&g, r.in.data(), uint32_t(r.in.size())));
        EXPECT_EQ(0, std::memcmp(before.HideStates, g.HideStates, sizeof g.HideStates));
    }
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpHideDrive(&g, nullptr, 0));
}

// Unlike hide and release, which ignore a bad number, the query must report it, as it has no state
// to return. Missing output space gives a different status from a bad number or a short input.
TEST(HideCodes, QueryRefusesWhatItCannotAnswer)
{
    NxpGlobal g;
    NxpGlobalInit(&g);
    uint32_t info = 7;
    struct Row {
        const char *name;
        Bytes in;
        uint32_t out_length;
        int32_t status;
    } rows[] = {
        {"no output space", Le32(3), 0, NXP_STATUS_UNSUCCESSFUL},
        {"number 27 past the table", Le32(27), 4, NXP_STATUS_INVALID_PARAMETER},
        {"number 1000", Le32(1000), 4, NXP_STATUS_INVALID_PARAMETER},
        {"number 0", Le32(0), 4, NXP_STATUS_INVALID_PARAMETER},
        {"short input", {5, 0}, 4, NXP_STATUS_INVALID_PARAMETER},
        {"drive 26", Le32(26), 4, NXP_STATUS_SUCCESS},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = r.in;
        // Keeps four real bytes behind the pointer while the call is still told the row's own
        // input length, 2 for the short row.
        b.resize(4);
        info = 7;
        EXPECT_EQ(r.status, NxpQueryDriveState(&g, b.data(), uint32_t(r.in.size()), r.out_length, &info));
        // The preset 7 must survive a failed query: the count is written on success alone.
        EXPECT_EQ(r.status == NXP_STATUS_SUCCESS ? 1u : 7u, info);
    }
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpQueryDriveState(&g, nullptr, 4, 4, &info));
}

// ---- Faked replies of a hidden drive ----

struct SrbCase {
    const char *name;
    // 1 is hidden, 2 is hide requested, 3 is releasing; a new_state of 0 means the drive is
    // visible again.
    uint8_t state;
    Bytes cdb;
    // A length of 0 here or in sense_length makes the test pass a null pointer for that buffer.
    uint32_t data_length;
    uint32_t sense_length;
    int32_t status;
    uint8_t srb_status;
    uint8_t scsi_status;
    // Its size doubles as the expected DataLength and Information, so an empty vector means that
    // no bytes are returned.
    Bytes data;        // returned bytes
    Bytes sense;       // the sense buffer afterwards (0xEE where untouched)
    uint8_t new_state;
};

// GET EVENT STATUS NOTIFICATION, polled. Byte 4 is a bit mask of wanted classes: 0x10 is bit 4,
// the media class. Bytes 7 and 8 allow an 8-byte reply.
const Bytes kGesnMedia = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
// The same poll asking for bit 2, power management, so a media event must not be put in its reply.
const Bytes kGesnPower = {0x4A, 0x01, 0, 0, 0x04, 0, 0, 0, 8, 0};
const Bytes kRead10 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
const Bytes kTur = {0, 0, 0, 0, 0, 0};

// Expected fixed-format sense for a missing medium: key 2 (not ready) and additional code 3Ah. The
// additional length 6 covers 8 + 6 = 14 bytes; the rest stays 0xEE to show it was not written. The
// length must be at least 13, because byte 12 is set without a check.
Bytes NoMediumSense(uint32_t length)
{
    Bytes s(length, 0xEE);
    for (uint32_t i = 0; i < length && i < 14; i++)
        s[i] = 0;
    s[0] = 0x70, s[2] = 0x02, s[7] = 0x06, s[12] = 0x3A;
    return s;
}

// Expected sense for a medium that may have changed: key 6 (unit attention) with additional code
// 28h, which makes a host look at the medium again. Up to 18 bytes are cleared; as above, the
// length must be at least 13.
Bytes UnitAttentionSense(uint32_t length)
{
    Bytes s(length, 0xEE);
    for (uint32_t i = 0; i < length && i < 18; i++)
        s[i] = 0;
    s[0] = 0x70, s[2] = 0x06, s[7] = 0x0E, s[12] = 0x28;
    return s;
}

// Checks replies and state steps together. The state moves on once the change has been reported: a
// requested hide becomes hidden after a poll or a no-medium sense, a release ends after a poll or
// a unit attention. Sense code byte 12 needs 13 bytes of room, so with 12 the state stays and a
// later request can still report the change.
TEST(HiddenSrbReplies, ByteExact)
{
    const int32_t ok = NXP_STATUS_SUCCESS, err = NXP_STATUS_IO_DEVICE_ERROR;
    // In the media replies, bytes 0 and 1 count the 6 bytes that follow them, byte 2 is the class,
    // and byte 4 the event: 3 removal, 2 new media, 0 no change. A 4-byte buffer gets the header
    // alone, yet the state still advances. A read during a release keeps failing and leaves the
    // state at 3, since it does not announce the new medium.
    SrbCase rows[] = {
        {"hiding: event poll reports removal", 2, kGesnMedia, 8, 18, ok, 0x01, 0, {0, 6, 4, 0, 3, 0, 0, 0}, Bytes(18, 0xEE), 1},
        {"hiding: poll without media class", 2, kGesnPower, 8, 18, ok, 0x01, 0, {}, Bytes(18, 0xEE), 1},
        {"hiding: short event buffer", 2, kGesnMedia, 4, 18, ok, 0x01, 0, {0, 6, 4, 0}, Bytes(18, 0xEE), 1},
        {"hiding: read fails no medium", 2, kRead10, 2048, 18, err, 0x84, 2, {}, NoMediumSense(18), 1},
        {"hiding: 13-byte sense is enough", 2, kRead10, 2048, 13, err, 0x84, 2, {}, NoMediumSense(13), 1},
        {"hiding: 12-byte sense keeps the request", 2, kRead10, 2048, 12, err, 0x84, 2, {}, Bytes(12, 0xEE), 2},
        {"hidden: event poll no change", 1, kGesnMedia, 8, 18, ok, 0x01, 0, {0, 6, 4, 0, 0, 0, 0, 0}, Bytes(18, 0xEE), 1},
        {"hidden: long event buffer gets 8", 1, kGesnMedia, 64, 18, ok, 0x01, 0, {0, 6, 4, 0, 0, 0, 0, 0}, Bytes(18, 0xEE), 1},
        {"hidden: test unit ready no medium", 1, kTur, 0, 18, err, 0x84, 2, {}, NoMediumSense(18), 1},
        {"hidden: no sense buffer", 1, kRead10, 2048, 0, err, 0x84, 2, {}, {}, 1},
        {"releasing: event poll new media", 3, kGesnMedia, 8, 18, ok, 0x01, 0, {0, 6, 4, 0, 2, 0, 0, 0}, Bytes(18, 0xEE), 0},
        {"releasing: poll without media class", 3, kGesnPower, 8, 18, ok, 0x01, 0, {}, Bytes(18, 0xEE), 0},
        {"releasing: unit attention", 3, kTur, 0, 18, err, 0xC4, 2, {}, UnitAttentionSense(18), 0},
        {"releasing: unit attention in 14 bytes", 3, kTur, 0, 14, err, 0xC4, 2, {}, UnitAttentionSense(14), 0},
        {"releasing: 12-byte sense stays", 3, kTur, 0, 12, err, 0xC4, 2, {}, Bytes(12, 0xEE), 3},
        {"releasing: read no medium", 3, kRead10, 2048, 18, err, 0x84, 2, {}, NoMediumSense(18), 3},
    };
    for (const SrbCase &r : rows) {
        SCOPED_TRACE(r.name);
        // Filled with 0xEE so that a byte written beyond the expected reply is visible.
        Bytes data(r.data_length, 0xEE), sense(r.sense_length, 0xEE);
        NxpSrbView v{r.cdb.data(), uint32_t(r.cdb.size()), data.empty() ? nullptr : data.data(), r.data_length,
                     sense.empty() ? nullptr : sense.data(), r.sense_length};
        NxpSrbReply reply{};
        // The new state is returned rather than stored; NxpAnswerHiddenSrb, tested further down,
        // is the call that updates a stored state.
        uint8_t state = NxpHiddenSrbReply(r.state, &v, &reply);
        EXPECT_EQ(r.new_state, state);
        EXPECT_EQ(r.status, reply.Status);
        EXPECT_EQ(r.srb_status, reply.SrbStatus);
        EXPECT_EQ(r.scsi_status, reply.ScsiStatus);
        EXPECT_EQ(r.data.size(), reply.DataLength);
        EXPECT_EQ(r.data.size(), reply.Information);
        EXPECT_EQ(r.data, Bytes(data.begin(), data.begin() + reply.DataLength));
        // Bytes past the reported length must be untouched. In the 64-byte row the reply is 8
        // bytes, so bytes 8 to 63 are checked here.
        for (size_t i = reply.DataLength; i < data.size(); i++)
            ASSERT_EQ(0xEE, data[i]) << "data byte " << i << " written";
        EXPECT_EQ(r.sense, sense);
    }
}

// A media poll without a data buffer succeeds with zero bytes and still completes the hide. This
// differs from a sense buffer that is too short, which holds the state back.
TEST(HiddenSrbReplies, EventPollWithoutReachableDataReturnsNothing)
{
    NxpSrbView v{kGesnMedia.data(), 10, nullptr, 0, nullptr, 0};
    NxpSrbReply reply{};
    EXPECT_EQ(NXP_HIDE_HIDDEN, NxpHiddenSrbReply(NXP_HIDE_REQUESTED, &v, &reply));
    EXPECT_EQ(NXP_STATUS_SUCCESS, reply.Status);
    EXPECT_EQ(0u, reply.DataLength);
}

// The pass-through path answers differently from the SRB path: TEST UNIT READY succeeds on a
// hidden drive here, while a read fails. Either answer turns a requested hide into hidden; a
// record that cannot be judged leaves the state alone.
TEST(HiddenPassThrough, OtherCallersSeeNoMedium)
{
    struct Row {
        const char *name;
        uint8_t state;
        Bytes cdb;
        // The length claimed to the call. 44 is the size of the 32-bit pass-through record, so 43
        // is the longest input that is still too short.
        uint32_t in_length;
        int32_t status;
        uint8_t new_state;
    } rows[] = {
        {"hiding: read fails", 2, kRead10, 44, NXP_STATUS_IO_DEVICE_ERROR, 1},
        {"hidden: read fails", 1, kRead10, 80, NXP_STATUS_IO_DEVICE_ERROR, 1},
        {"hidden: test unit ready passes", 1, kTur, 80, NXP_STATUS_SUCCESS, 1},
        {"hiding: test unit ready passes", 2, kTur, 80, NXP_STATUS_SUCCESS, 1},
        {"short record has no CDB", 2, kRead10, 43, NXP_STATUS_INVALID_PARAMETER, 2},
        {"no CDB length", 1, {}, 80, NXP_STATUS_INVALID_PARAMETER, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Spt s;
        s.cdb = r.cdb;
        Bytes b = BuildSpt(s);
        // Offset 2 is the record's SCSI status. It starts out non-zero so that the check after a
        // success proves it was set to GOOD.
        b[2] = 0x55;
        uint8_t state = r.state;
        uint32_t info = 9;
        EXPECT_EQ(r.status, NxpHiddenPassThroughReply(&state, b.data(), r.in_length, &info));
        // The count starts at 9 and must be 0 afterwards in the refused rows too, so no stale
        // length goes back to the sender.
        EXPECT_EQ(0u, info);
        EXPECT_EQ(r.new_state, state);
        if (r.status == NXP_STATUS_SUCCESS) {
            EXPECT_EQ(0, b[2]);
        }
    }
}

// Here the state is updated in place, and the return value tells whether the request was answered:
// 0 for a normal drive, whose request goes on as usual. The second table covers NxpEndRelease,
// which turns releasing into normal and leaves the other three states as they are.
TEST(HiddenSrbReplies, AnsweredFromOneReadOfTheState)
{
    const Bytes read = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    const Bytes gesn = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
    struct Row {
        const char *name;
        uint8_t state;
        Bytes cdb;
        int answered;
        uint8_t next;
    } rows[] = {
        {"normal drive passes", NXP_HIDE_NORMAL, read, 0, NXP_HIDE_NORMAL},
        {"hold requested, poll", NXP_HIDE_REQUESTED, gesn, 1, NXP_HIDE_HIDDEN},
        {"hidden, read", NXP_HIDE_HIDDEN, read, 1, NXP_HIDE_HIDDEN},
        {"releasing, poll", NXP_HIDE_RELEASING, gesn, 1, NXP_HIDE_NORMAL},
        {"releasing, read", NXP_HIDE_RELEASING, read, 1, NXP_HIDE_RELEASING},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes data(8), sense(18);
        NxpSrbView v{r.cdb.data(), uint32_t(r.cdb.size()), data.data(), 8, sense.data(), 18};
        NxpSrbReply reply{};
        uint8_t state = r.state;
        EXPECT_EQ(r.answered, NxpAnswerHiddenSrb(&state, &v, &reply));
        EXPECT_EQ(r.next, state);
    }
    struct EndRow {
        // acted_on is the returned state, after is what remains stored. They agree in these rows,
        // so a caller can use the return value without reading the shared byte again.
        uint8_t state, acted_on, after;
    } ends[] = {
        {NXP_HIDE_NORMAL, NXP_HIDE_NORMAL, NXP_HIDE_NORMAL},
        {NXP_HIDE_HIDDEN, NXP_HIDE_HIDDEN, NXP_HIDE_HIDDEN},
        {NXP_HIDE_REQUESTED, NXP_HIDE_REQUESTED, NXP_HIDE_REQUESTED},
        {NXP_HIDE_RELEASING, NXP_HIDE_NORMAL, NXP_HIDE_NORMAL},
    };
    for (const EndRow &e : ends) {
        uint8_t state = e.state;
        EXPECT_EQ(e.acted_on, NxpEndRelease(&state));
        EXPECT_EQ(e.after, state);
    }
}

// HIDE and RELEASE store from another processor while the SCSI path moves the state on: a
// release against a read of a hidden drive must leave state 3; a hold against the first poll
// after a release must never leave state 0.
TEST(HiddenSrbReplies, NoTransitionLosesAConcurrentStore)
{
    // delay() multiplies the round by 7919 in an int: 200000 * 7919 = 1583800000 still fits, but
    // more than 271181 rounds would overflow.
    const int kRounds = 200000;
    const Bytes read = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    const Bytes gesn = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
    NxpGlobal g;
    NxpGlobalInit(&g);
    // One handshake per round: go releases the holder, armed says it has arrived, done says its
    // store is finished. Neither thread can start the next round before the other has finished
    // this one, so comparing a flag for equality with the round is enough.
    std::atomic<int> go{0}, armed{0}, done{0};
    auto await = [](std::atomic<int> &flag, int round) {
        for (unsigned spin = 1; flag.load() != round; spin++)
            if (spin % 4096 == 0)
                std::this_thread::yield();
    };
    // Sweeps the store across the other side's transition, before and after.
    auto delay = [](int round) { return (round * 7919) % 400 - 200; };
    // The delay runs from -200 to 199. Positive values make this thread wait, negative ones the
    // main thread. Round 1 gives 7919 % 400 - 200 = 119, so the store comes late; round 3 gives
    // -43, so the answer does. 7919 and 400 share no factor, so the rounds pass through all 400
    // offsets.
    std::thread holder([&] {
        const Bytes five = Le32(5);
        for (int round = 1; round <= kRounds; round++) {
            await(go, round);
            armed.store(round);
            // The volatile counter keeps the compiler from dropping the empty loop.
            for (volatile int spin = 0; spin < delay(round); spin = spin + 1)
                ;
            // Odd rounds release and even rounds hide. The main loop picks its starting state and
            // its command by the same parity, and the two must stay in step.
            if (round & 1)
                NxpReleaseDrive(&g, five.data(), 4);
            else
                NxpHideDrive(&g, five.data(), 4);
            done.store(round);
        }
    });
    int lost_release = 0, lost_hide = 0;
    for (int round = 1; round <= kRounds; round++) {
        const bool release = round & 1;
        // Set before go is stored, while the holder is still waiting, so this write does not
        // compete with the one under test.
        g.HideStates[5] = release ? NXP_HIDE_HIDDEN : NXP_HIDE_RELEASING;
        Bytes data(8), sense(18);
        const Bytes &cdb = release ? read : gesn;
        NxpSrbView v{cdb.data(), uint32_t(cdb.size()), data.data(), 8, sense.data(), 18};
        NxpSrbReply reply{};
        go.store(round);
        await(armed, round);
        for (volatile int spin = 0; spin < -delay(round); spin = spin + 1)
            ;
        NxpAnswerHiddenSrb(&g.HideStates[5], &v, &reply);
        // The holder's store may come after the answer, so the state is final only once done has
        // reached this round.
        await(done, round);
        const uint8_t state = g.HideStates[5];
        // Both orders must end at releasing: a read leaves that state alone if the store came
        // first, and the store overwrites hidden if it came second.
        lost_release += release && state != NXP_HIDE_RELEASING;
        // A store before the poll gives requested, then hidden; a store after it gives normal,
        // then requested. Ending at normal means the poll wrote over a hide it had not seen.
        lost_hide += !release && state == NXP_HIDE_NORMAL;
    }
    holder.join();
    EXPECT_EQ(0, lost_release);
    EXPECT_EQ(0, lost_hide);
}

// ---- Mount reads and the implementation identifier ----

// CRC-16/CCITT bit by bit, apart from the driver's table.
uint16_t Crc16(const uint8_t *p, size_t n)
{
    // The register starts at zero, as descriptor tags require; another start value would make the
    // tags built below invalid.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        // The byte enters at the top because this CRC shifts left, highest bit first.
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; b++)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A Logical Volume Integrity Descriptor as the engine writes it: N partitions, the
// implementation use (46 bytes) with the identifier at 80 + 8N, a valid tag.
Bytes Lvid(uint32_t partitions, uint8_t version, uint16_t crc_length, const std::string &id = "*ORVANTIX02000001")
{
    // Bytes 0 to 15 are the tag: identifier 9, version at 2, checksum at 4, CRC at 8, CRC length
    // at 10, location at 12. The parameters let a test claim counts and lengths that do not fit
    // the block.
    Bytes b(2048, 0);
    b[0] = 9;
    b[2] = version;
    b[6] = 1;
    b[10] = uint8_t(crc_length);
    b[11] = uint8_t(crc_length >> 8);
    b[12] = 0x2C; // location 300
    b[13] = 0x01;
    for (int i = 0; i < 4; i++)
        b[72 + i] = uint8_t(partitions >> (8 * i));
    b[76] = 46;
    // One byte past the identifier's start, behind its flags byte. The sum is 64-bit because 8 *
    // 20000000h is 100000000h: in 32 bits it would wrap to 0 and put the name at 81, as if the
    // count were 0.
    const uint64_t at = 81 + 8ull * partitions;
    for (size_t i = 0; i < id.size() && at + i < b.size(); i++)
        b[size_t(at + i)] = uint8_t(id[i]);
    if (at + 24 < b.size())
        std::memcpy(&b[size_t(at + 24)], "\x02\x01\x03\x00\x00\x00\x00\x00", 8); // suffix
    // 2032 is what remains of the 2048 bytes behind the tag. The cap keeps a claimed length of
    // 40000 from reading past the block.
    const uint16_t crc = Crc16(&b[16], std::min<size_t>(crc_length, 2032));
    b[8] = uint8_t(crc);
    b[9] = uint8_t(crc >> 8);
    // The checksum has to come last because it covers the CRC bytes just stored. Byte 4, the
    // checksum itself, is left out of the sum.
    unsigned sum = 0;
    for (int i = 0; i < 16; i++)
        sum += i == 4 ? 0 : b[i];
    b[4] = uint8_t(sum);
    return b;
}

// Recomputes checksum and CRC with the test's own code. The length is compared with 2032 before
// Crc16 runs, so a bad length fails instead of reading past the block.
bool TagValid(const Bytes &b)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; i++)
        sum += i == 4 ? 0 : b[i];
    const uint16_t length = uint16_t(b[10] | b[11] << 8);
    return uint8_t(sum) == b[4] && length <= 2032 && Crc16(&b[16], length) == uint16_t(b[8] | b[9] << 8);
}

// A replacement has to leave a valid descriptor, and a refusal has to leave the block as it was.
// The CRC lengths match the layout: with one partition 80 + 8 + 46 = 134 = 16 + 118, with two 142
// = 16 + 126. A length of 100 ends at 116, inside the identifier that spans 88 to 119.
TEST(AntiDla, EngineIdentifierReplacedInsideItsBounds)
{
    struct Row {
        const char *name;
        Bytes block;
        bool changed;
        // Used to find the name in rows that change; the value in the other rows is not read.
        uint32_t partitions;
    } rows[] = {
        {"UDF 1.02 of the engine", Lvid(1, 2, 118), true, 1},
        {"UDF 2.50 of the engine keeps version 3 and 126", Lvid(2, 3, 126), true, 2},
        {"another implementation", Lvid(1, 2, 118, "*OTHER WRITER"), false, 1},
        {"identifier without the star", Lvid(1, 2, 118, "ORVANTIX"), false, 1},
        {"N = 20000000h", Lvid(0x20000000u, 2, 118), false, 0},
        {"N = 243: identifier past the block", Lvid(243, 2, 2032, "*ORVANTIX"), false, 243},
        {"CRC length 0", Lvid(1, 2, 0), false, 1},
        {"CRC length 40000", Lvid(1, 2, 40000), false, 1},
        {"descriptor ends inside the identifier", Lvid(1, 2, 100), false, 1},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes before = r.block;
        EXPECT_EQ(r.changed ? 1 : 0, NxpDisguiseLvid(r.block.data()));
        if (!r.changed) {
            // Compares the full block, so a refusal after a partial edit would be caught, tag
            // bytes included.
            EXPECT_EQ(before, r.block);
            continue;
        }
        const size_t at = 81 + 8 * r.partitions;
        // The name field is 23 bytes: 7 characters and 16 zeros. The zeros matter, since the old
        // name is longer and its tail would otherwise remain.
        EXPECT_EQ(std::string("*Prassi") + std::string(16, '\0'), std::string(r.block.begin() + at, r.block.begin() + at + 23));
        EXPECT_EQ(Bytes(before.begin() + at + 23, before.end()), Bytes(r.block.begin() + at + 23, r.block.end()))
            << "the suffix and the rest stay";
        // The checksum and CRC must have been recomputed, because the changed name lies within the
        // bytes the CRC covers.
        EXPECT_TRUE(TagValid(r.block));
        EXPECT_EQ(before[2], r.block[2]) << "version";
        EXPECT_EQ(Bytes(before.begin() + 10, before.begin() + 16), Bytes(r.block.begin() + 10, r.block.begin() + 16))
            << "CRC length and location";
    }
}

// Recognises a mount read by its exact shape, a 10-byte READ(10) of 32 blocks at block 64, then
// checks the process names, then the search through the data read. A READ(12) of the same blocks
// is not taken for one.
TEST(AntiDla, MountReadAndItsRequestor)
{
    const Bytes read64x32 = {0x28, 0, 0, 0, 0, 64, 0, 0, 32, 0};
    const Bytes read64x16 = {0x28, 0, 0, 0, 0, 64, 0, 0, 16, 0};
    const Bytes read65x32 = {0x28, 0, 0, 0, 0, 65, 0, 0, 32, 0};
    EXPECT_TRUE(NxpIsMountReadCdb(read64x32.data(), 10));
    EXPECT_FALSE(NxpIsMountReadCdb(read64x16.data(), 10));
    EXPECT_FALSE(NxpIsMountReadCdb(read65x32.data(), 10));
    EXPECT_FALSE(NxpIsMountReadCdb(read64x32.data(), 6));
    const Bytes read12 = {0xA8, 0, 0, 0, 0, 64, 0, 0, 0, 32, 0, 0};
    EXPECT_FALSE(NxpIsMountReadCdb(read12.data(), 12));

    struct Row {
        const char *requestor, *current;
        int system;
    } rows[] = {
        {"System", "System", 1},
        {"SYSTEM", "SYSTEM", 1},
        {"system", "System", 0}, // the two names differ
        {nullptr, "System", 0},  // no requestor is not the system
        {"System", nullptr, 0},
        {"explorer.exe", "System", 0},
        {"SystemX", "SystemX", 0},
        {"Systemabcdefgh", "Systemabcdefgh", 0}, // 12 characters kept: not "System"
    };
    for (const Row &r : rows) {
        // A std::string cannot be built from a null pointer, so absent names get a printable
        // substitute.
        SCOPED_TRACE(std::string(r.requestor ? r.requestor : "(none)") + " / " + (r.current ? r.current : "(none)"));
        EXPECT_EQ(r.system, NxpIsSystemProcess(r.requestor, r.current));
    }

    // A mount read's 32 blocks: the LVID may lie in any of them.
    Bytes data(NXP_MOUNT_READ_BYTES, 0);
    Bytes lvid = Lvid(1, 2, 118);
    std::copy(lvid.begin(), lvid.end(), data.begin() + 5 * 2048);
    // The descriptor lies wholly inside the shortened length, yet nothing may be changed. The next
    // call still finds the old name, which confirms it.
    EXPECT_EQ(0u, NxpDisguiseMountRead(data.data(), NXP_MOUNT_READ_BYTES - 1)) << "too short";
    EXPECT_EQ(1u, NxpDisguiseMountRead(data.data(), NXP_MOUNT_READ_BYTES));
    // With one partition the name starts at 81 + 8 = 89 within block 5; one further skips the star
    // and reaches the first letter of the new name.
    EXPECT_EQ('P', data[5 * 2048 + 89 + 1]);
}

// ---- Pass-through records ----

TEST(PassThroughCheck, LengthsAndOffsetsMustFitTheBuffer)
{
    // A READ(10) of one block, used wherever the command itself is not what the row is about.
    const Bytes read = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    struct Row {
        const char *name;
        // After the command come direction (0 out, 1 in, 2 none), data length, data offset, sense
        // length, sense offset, record length and buffer size. In the wrapping row 0xFFFFFFF0 +
        // 0x20 is 0x10 in 32 bits, which would seem to fit. Sense at 48 with 32 bytes ends exactly
        // at 80; at 60 it ends at 92 and is refused.
        Spt spt;
        uint32_t in_length, out_length; // 0: the buffer size
        // For the direct variant the data field is a pointer instead of an offset into the buffer,
        // so it is not range-checked; the sense offset still is.
        int direct;
        bool ok;
    } rows[] = {
        {"read of one block", {read, 1, 2048}, 0, 0, 0, true},
        {"no data", {read, 2, 0}, 80, 80, 0, true},
        {"write data inside the input", {read, 0, 2048}, 0, 80, 0, true},
        {"write data beyond the input", {read, 0, 2048}, 1000, 0, 0, false},
        {"read data beyond the output", {read, 1, 2048}, 0, 1000, 0, false},
        {"data offset inside the record", {read, 1, 16, 40}, 80, 80, 0, false},
        {"data offset wraps around", {read, 1, 0x20, 0xFFFFFFF0u, 32, 48, 44, 128}, 128, 128, 0, false},
        {"short record", {read, 1, 0}, 43, 80, 0, false},
        {"wrong record length", {read, 1, 0, 80, 32, 48, 56}, 80, 80, 0, false},
        {"no CDB", {{}, 1, 0}, 80, 80, 0, false},
        {"CDB of 17 bytes", {Bytes(17, 0), 1, 0}, 80, 80, 0, false},
        {"sense beyond the output", {read, 1, 0, 80, 32, 60}, 80, 80, 0, false},
        {"sense inside the record", {read, 1, 0, 80, 32, 8}, 80, 80, 0, false},
        {"direct: data pointer not judged", {read, 1, 2048, 0x12345678u, 32, 48, 44, 80}, 80, 80, 1, true},
        {"direct: sense still checked", {read, 1, 2048, 0x12345678u, 32, 70, 44, 80}, 80, 80, 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = BuildSpt(r.spt);
        uint32_t in = r.in_length ? r.in_length : uint32_t(b.size());
        uint32_t out = r.out_length ? r.out_length : uint32_t(b.size());
        // Makes the real buffer at least as long as the lengths claimed, so the check may read
        // anything within them.
        if (b.size() < std::max(in, out))
            b.resize(std::max(in, out));
        EXPECT_EQ(r.ok ? NXP_STATUS_SUCCESS : NXP_STATUS_INVALID_PARAMETER,
                  NxpCheckPassThrough(b.data(), in, out, r.direct));
    }
    EXPECT_EQ(NXP_STATUS_INVALID_PARAMETER, NxpCheckPassThrough(nullptr, 0, 0, 0));
}

// The number goes to offset 5 of the record, its LUN byte, but only if the request returned bytes
// and the code is one of the two pass-through codes. 116 is the 80 bytes before the data plus 36
// bytes of inquiry data.
TEST(WriteDeviceNumber, PutsTheNumberIntoTheReturnedLun)
{
    Bytes b = BuildSpt({{0x12, 0, 0, 0, 36, 0}, 1, 36});
    NxpWriteDeviceNumber(NXP_IOCTL_SCSI_PASS_THROUGH, b.data(), uint32_t(b.size()), 116, 2);
    EXPECT_EQ(2, b[5]);
    // Cleared between calls so that a number from the previous call cannot satisfy the next check.
    b[5] = 0;
    NxpWriteDeviceNumber(NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT, b.data(), uint32_t(b.size()), 44, 3);
    EXPECT_EQ(3, b[5]);
    b[5] = 0;
    NxpWriteDeviceNumber(NXP_IOCTL_SCSI_PASS_THROUGH, b.data(), uint32_t(b.size()), 0, 4);
    EXPECT_EQ(0, b[5]) << "nothing returned, nothing written";
    NxpWriteDeviceNumber(0x41018, b.data(), uint32_t(b.size()), 44, 4);
    EXPECT_EQ(0, b[5]) << "other codes carry no LUN";
}

// For inquiry data the place of the LUN comes from an offset inside the reply, so that offset has
// to be checked against the bytes returned before anything is written.
TEST(WriteDeviceNumber, InquiryDataOnlyWithinTheReturnedBytes)
{
    // Builds a reply with one bus: the bus count at 0, the unit count of that bus at 4, and at 8
    // the offset of its first inquiry entry.
    auto bus_info = [](uint32_t offset, uint8_t units) {
        Bytes b(64, 0);
        b[0] = 1;     // one bus
        b[4] = units; // units on it
        nxptest::PutLe32(b, 8, offset);
        return b;
    };
    Bytes b = bus_info(16, 1);
    NxpWriteDeviceNumber(NXP_IOCTL_SCSI_GET_INQUIRY_DATA, b.data(), 64, 60, 5);
    // The entry starts at 16 and its LUN is the third byte, hence 18.
    EXPECT_EQ(5, b[18]);

    // With an entry at 58 the LUN would be byte 60, the first one past the 60 returned, although
    // the buffer itself has 64. A header of 11 bytes ends inside the offset field, which occupies
    // bytes 8 to 11.
    struct Row {
        const char *name;
        Bytes buf;
        uint32_t returned;
    } refused[] = {
        {"offset past the returned bytes", bus_info(58, 1), 60},
        {"offset far outside", bus_info(0x7FFFFFF0u, 1), 64},
        {"offset into the header", bus_info(4, 1), 64},
        {"no units on the bus", bus_info(16, 0), 64},
        {"header cut short", bus_info(16, 1), 11},
    };
    for (Row &r : refused) {
        SCOPED_TRACE(r.name);
        Bytes before = r.buf;
        NxpWriteDeviceNumber(NXP_IOCTL_SCSI_GET_INQUIRY_DATA, r.buf.data(), 64, r.returned, 5);
        EXPECT_EQ(before, r.buf);
    }
}

// ---- Filter list ----

struct ListFixture : ::testing::Test {
    NxpGlobal g;
    // The first three are put on the list by SetUp. The fourth stays zeroed, to be added later or
    // to stand for a device that was never listed.
    NxpFilterCore dev[4]{};
    void SetUp() override
    {
        // The list head must be set up before the first device is added.
        NxpGlobalInit(&g);
        for (int i = 0; i < 3; i++)
            NxpListAdd(&g, &dev[i]);
    }
    std::vector<int> Numbers() const
    {
        std::vector<int> n;
        // A removed device has its link pointing at itself, shown as -1; its old number would mean
        // nothing.
        for (int i = 0; i < 3; i++)
            n.push_back(dev[i].Link.Flink == &dev[i].Link ? -1 : dev[i].DeviceNumber);
        return n;
    }
};

// Numbers start at 0 and equal the count at the time of adding, so the first number not in use is
// 3.
TEST_F(ListFixture, NumberedInOrderOfArrival)
{
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Numbers());
    EXPECT_EQ(3, g.DeviceCount);
    EXPECT_EQ(&dev[2], NxpListFindNumber(&g, 2));
    EXPECT_EQ(nullptr, NxpListFindNumber(&g, 3));
}

// The devices behind the removed one move down: number 2 becomes 1. A second removal, or one of a
// device never listed, returns false and must not lower the count again.
TEST_F(ListFixture, RemovalRenumbersWhileNotTracing)
{
    EXPECT_TRUE(NxpListRemove(&g, &dev[1]));
    EXPECT_EQ((std::vector<int>{0, -1, 1}), Numbers());
    EXPECT_EQ(2, g.DeviceCount);
    EXPECT_EQ(&dev[2], NxpListFindNumber(&g, 1));
    EXPECT_FALSE(NxpListRemove(&g, &dev[1])) << "already gone";
    EXPECT_FALSE(NxpListRemove(&g, &dev[3])) << "never added";
    EXPECT_EQ(2, g.DeviceCount);
}

// Trace records carry the device number, so numbers must not shift during a trace. The count
// therefore stays 3 with two devices on the list, and the gap is noted in RemovedWhileTracing.
TEST_F(ListFixture, RemovalWhileTracingKeepsNumbersAndCountsIt)
{
    g.TracingActive = 1;
    EXPECT_TRUE(NxpListRemove(&g, &dev[1]));
    EXPECT_EQ((std::vector<int>{0, -1, 2}), Numbers());
    EXPECT_EQ(3, g.DeviceCount);
    EXPECT_EQ(1, g.RemovedWhileTracing);
}

// The removal has already closed the gap, so the count is 2 and is free as a number; NxpListAdd
// returns the number it gave.
TEST_F(ListFixture, NewDeviceAfterRemovalTakesTheCount)
{
    NxpListRemove(&g, &dev[0]);
    EXPECT_EQ(2, NxpListAdd(&g, &dev[3]));
    EXPECT_EQ(0, dev[1].DeviceNumber);
    EXPECT_EQ(1, dev[2].DeviceNumber);
}

// Setting and reading use different orders: setting goes by position in the list, reading by
// device number. The two agree until a device is removed during a trace, which the middle part of
// the test brings about.
TEST_F(ListFixture, TraceFlagsByListOrderAndByNumber)
{
    // Set: byte i to the i-th device, oldest first; too few bytes or no buffer is refused.
    const Bytes flags = {1, 0, 1};
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpSetTraceFlags(&g, flags.data(), 3));
    EXPECT_EQ((std::vector<int>{1, 0, 1}), (std::vector<int>{dev[0].TraceFlag, dev[1].TraceFlag, dev[2].TraceFlag}));
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetTraceFlags(&g, flags.data(), 2));
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetTraceFlags(&g, nullptr, 0));

    // Get: byte k is the flag of the device numbered k, the rest of the answer 0.
    Bytes out(8, 0xEE);
    uint32_t info = 0;
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpGetTraceFlags(&g, out.data(), 8, &info));
    EXPECT_EQ(3u, info);
    EXPECT_EQ((Bytes{1, 0, 1, 0xEE}), Bytes(out.begin(), out.begin() + 4));
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpGetTraceFlags(&g, out.data(), 2, &info)) << "no room for every device";

    // Removed while tracing: the number stays in use, its byte reads 0, nothing is written past it.
    g.TracingActive = 1;
    NxpListRemove(&g, &dev[1]);
    // Refilled so that the 0 expected in byte 1 must be written by the call, and the byte after
    // the answer shows that it stops in time.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpGetTraceFlags(&g, out.data(), 3, &info));
    EXPECT_EQ(3u, info);
    EXPECT_EQ((Bytes{1, 0, 1, 0xEE}), Bytes(out.begin(), out.begin() + 4));
    const Bytes two = {0, 1};
    // Setting needs one byte per listed device, now two, while reading still needs three. Byte 1
    // goes to the second device in the list, dev[2], although its number is still 2.
    EXPECT_EQ(NXP_STATUS_SUCCESS, NxpSetTraceFlags(&g, two.data(), 2)) << "two devices are left";
    EXPECT_EQ(1, dev[2].TraceFlag);

    // The stop settles the removal: count and numbers close up.
    g.TracingActive = 0;
    // Called with tracing already off. It takes the noted removals off the count and renumbers, so
    // dev[2] goes from 2 to 1; with nothing noted, the second call changes nothing.
    NxpTraceSettleRemovals(&g);
    EXPECT_EQ(2, g.DeviceCount);
    EXPECT_EQ(0, g.RemovedWhileTracing);
    EXPECT_EQ((std::vector<int>{0, -1, 1}), Numbers());
    NxpTraceSettleRemovals(&g);
    EXPECT_EQ(2, g.DeviceCount) << "settled once";

    NxpGlobal empty;
    NxpGlobalInit(&empty);
    EXPECT_EQ(NXP_STATUS_UNSUCCESSFUL, NxpSetTraceFlags(&empty, flags.data(), 3)) << "no device at all";
}

// ---- CDB tracing ----

TEST(TraceSizes, RecordsAreSizedIn64Bits)
{
    // The sizes agree with 120 bytes before the data plus the bytes kept, rounded up to a multiple
    // of 16: 120 + 17 = 137 becomes 144, and 120 + 64 = 184 becomes 192. The last row passes 4
    // GiB, so the result has to be 64-bit.
    struct Row {
        const char *name;
        uint32_t transfer, io;
        uint64_t size;
    } rows[] = {
        {"no data", 0, 64, 128},
        {"2048 bytes cut to 64", 2048, 64, 192},
        {"fewer bytes than the limit", 5, 64, 128 + 0},
        {"17 bytes", 17, 64, 144},
        {"512 of 512", 512, 512, 640},
        {"near 4 GiB does not wrap", 0xFFFFFFFFu, 0xFFFFFFF8u, 0x100000070ull},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.size, NxpTraceRecordSize(r.transfer, r.io));
        EXPECT_GE(r.size, NXP_TR_DATA + std::min<uint64_t>(r.transfer, r.io)) << "room for the data";
    }
    // The log must be larger than the largest record, not equal to it: a limit of 512 makes
    // 640-byte records, so 640 is refused and 641 accepted. For 0xFFFFFFF8 a 32-bit size would
    // wrap to 0x70 and seem to fit in 0x1000.
    struct Fit {
        uint32_t io, log;
        bool fits;
    } fits[] = {
        {512, 600, false}, {512, 640, false}, {512, 641, true}, {0, 129, true}, {0, 128, false},
        {0xFFFFFFF8u, 0x1000, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    for (const Fit &f : fits)
        EXPECT_EQ(f.fits, bool(NxpTraceSizesFit(f.io, f.log))) << f.io << " in " << f.log;
}

struct RingFixture : ::testing::Test {
    NxpTraceRing ring{};
    void SetUp() override
    {
        // With a limit of 64 a full record takes 192 bytes, so three fill 576 and leave 24, too
        // little for even a 128-byte record without data.
        ring.Size = 600;
        ring.IoLength = 64;
    }
    // Allocates one record and checks on every success that it lies within the ring and has the
    // computed size. A null offset or generation pointer means the caller does not need that
    // value.
    int Take(uint32_t transfer, uint32_t *offset = nullptr, int32_t *generation = nullptr)
    {
        uint32_t o = 0, size = 0;
        int32_t g = -1;
        int r = NxpTraceAllocate(&ring, transfer, &o, &size, &g);
        if (r == NXP_TRACE_TAKEN) {
            // Added in 64 bits, so that a huge size cannot wrap to a small sum and pass.
            EXPECT_LE(uint64_t(o) + size, ring.Size) << "record inside the buffer";
            EXPECT_EQ(NxpTraceRecordSize(transfer, ring.IoLength), size);
        }
        if (offset)
            *offset = o;
        if (generation)
            *generation = g;
        return r;
    }
};

// A record is named by its offset and generation. One from the previous generation survives while
// the write position has not yet reached its offset. The wrap moves the position to 128, which
// destroys the record at 0 but not those at 192 and 384; the following two allocations move it to
// 320 and 512 and destroy those in turn.
TEST_F(RingFixture, WrapStartsANewGenerationAndOverwritesInOrder)
{
    uint32_t at[4];
    int32_t gen[4];
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(NXP_TRACE_TAKEN, Take(2048, &at[i], &gen[i]));
    EXPECT_EQ((std::vector<uint32_t>{0, 192, 384}), (std::vector<uint32_t>{at[0], at[1], at[2]}));
    EXPECT_EQ(576u, ring.WritePosition);
    EXPECT_EQ(0u, ring.Wrapped);

    ASSERT_EQ(NXP_TRACE_TAKEN, Take(0, &at[3], &gen[3])) << "128 bytes do not fit after 576";
    EXPECT_EQ(0u, at[3]);
    EXPECT_EQ(1, gen[3]);
    EXPECT_EQ(1u, ring.Wrapped);
    EXPECT_FALSE(NxpTraceRecordIntact(&ring, at[0], gen[0])) << "overwritten by the new record";
    EXPECT_TRUE(NxpTraceRecordIntact(&ring, at[1], gen[1]));
    EXPECT_TRUE(NxpTraceRecordIntact(&ring, at[2], gen[2]));
    EXPECT_TRUE(NxpTraceRecordIntact(&ring, at[3], gen[3]));

    ASSERT_EQ(NXP_TRACE_TAKEN, Take(2048));  // 128..320
    EXPECT_FALSE(NxpTraceRecordIntact(&ring, at[1], gen[1]));
    EXPECT_TRUE(NxpTraceRecordIntact(&ring, at[2], gen[2]));
    ASSERT_EQ(NXP_TRACE_TAKEN, Take(2048));  // 320..512
    EXPECT_FALSE(NxpTraceRecordIntact(&ring, at[2], gen[2]));

    // Two generations on, nothing of the first survives whatever its place.
    ring.Generation += 1;
    // Offset 590 lies beyond the write position of 512, so by place alone it would pass as intact;
    // the distance of two generations must rule it out.
    EXPECT_FALSE(NxpTraceRecordIntact(&ring, 590, 0));
}

// With method 1 the ring does not start over. The refused record sets Wrapped, but position and
// generation stay, so the three records already taken are kept.
TEST_F(RingFixture, MethodOneStopsWhenFull)
{
    ring.Method = 1;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(NXP_TRACE_TAKEN, Take(2048));
    EXPECT_EQ(NXP_TRACE_FULL, Take(0));
    EXPECT_EQ(1u, ring.Wrapped);
    EXPECT_EQ(0, ring.Generation);
    EXPECT_EQ(576u, ring.WritePosition);
}

TEST_F(RingFixture, NoRecordLargerThanTheBuffer)
{
    // Settings a start would refuse, reached anyway: nothing is handed out.
    ring.IoLength = 0xFFFFFFFFu;
    EXPECT_EQ(NXP_TRACE_NONE, Take(0xFFFFFFFFu));
    // 480 bytes of data need 600, which rounds up to 608 and no longer fits in 600. The 100 bytes
    // below need 224.
    EXPECT_EQ(NXP_TRACE_NONE, Take(600 - 120));
    EXPECT_EQ(NXP_TRACE_TAKEN, Take(100));
    // A record too large for the ring is refused without counting as a wrap, and the next one that
    // fits is still accepted.
    EXPECT_EQ(0u, ring.Wrapped);
}

// Writes a record in its two steps, start and completion, and checks the bytes at fixed offsets,
// which are the format a reader of the trace relies on.
TEST(TraceRecord, FieldsAtTheirOffsetsAndCutToTheirRoom)
{
    const Bytes cdb = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    Bytes out(100);
    // Rising values, so that data copied from or to a shifted position would not match.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = uint8_t(i);
    Bytes buf(512, 0xCC);
    const uint32_t size = uint32_t(NxpTraceRecordSize(100, 64));
    ASSERT_EQ(192u, size);
    NxpTraceStart start{};
    start.Device = 3;
    start.Image = "averyveryverylongimagename.exe";
    start.Cdb = cdb.data();
    start.CdbLength = 200;  // a lying length takes no more than the field
    start.Kind = NXP_TR_SPT_OUT;
    start.Function = 0x4D004;
    start.Transfer = 100;
    start.Data = out.data();
    start.DataLength = 100;
    start.Counter = 0x1122334455667788ull;
    NxpTraceWriteStart(buf.data(), size, &start);

    EXPECT_EQ("KVTRACE_CDB_", std::string(buf.begin(), buf.begin() + 12));
    EXPECT_EQ(3, buf[12]);
    // The name field takes 25 characters and a closing zero, bytes 13 to 38, so longer names are
    // cut.
    EXPECT_EQ("averyveryverylongimagenam", std::string(buf.begin() + 13, buf.begin() + 38));
    EXPECT_EQ(0, buf[38]);
    EXPECT_EQ(0x2A, buf[39]);
    EXPECT_EQ(16, buf[55]);
    EXPECT_EQ(NXP_TR_SPT_OUT, buf[83]);
    EXPECT_EQ(size, nxptest::GetLe32(&buf[84]));
    EXPECT_EQ(0x4D004u, nxptest::GetLe32(&buf[88]));
    EXPECT_EQ(100u, nxptest::GetLe32(&buf[92]));
    // The room is 192 - 120 = 72, more than the limit of 64 because of the rounding. The copy
    // fills that room, while the field before it keeps the full transfer of 100.
    EXPECT_EQ(72u, nxptest::GetLe32(&buf[96])) << "cut to the record's room";
    // The 64-bit counter is stored low half first, at 104 and 108.
    EXPECT_EQ(0x55667788u, nxptest::GetLe32(&buf[104]));
    EXPECT_EQ(0x11223344u, nxptest::GetLe32(&buf[108]));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 72), Bytes(buf.begin() + 120, buf.begin() + 192));
    EXPECT_EQ(0xCC, buf[192]) << "nothing past the record";

    Bytes sense(40, 0x70);
    NxpTraceEnd end{};
    end.SrbStatus = 0x84;
    end.ScsiStatus = 2;
    end.Sense = sense.data();
    end.SenseLength = 40;
    end.Status = int32_t(0xC0000185);
    end.Counter = 99;
    NxpTraceWriteEnd(buf.data(), &end);
    EXPECT_EQ(0x84, buf[56]);
    EXPECT_EQ(2, buf[57]);
    // The sense field holds 24 bytes, 58 to 81, and the length stored behind it is the cut one,
    // not the 40 offered.
    EXPECT_EQ(24, buf[82]);
    EXPECT_EQ(Bytes(24, 0x70), Bytes(buf.begin() + 58, buf.begin() + 82));
    EXPECT_EQ(0xC0000185u, nxptest::GetLe32(&buf[100]));
    EXPECT_EQ(99u, nxptest::GetLe32(&buf[112]));
    // This completion brings no data of its own, so the length and bytes stored at the start must
    // stay.
    EXPECT_EQ(72u, nxptest::GetLe32(&buf[96])) << "outgoing data kept";

    // Incoming data at completion, in a record without room: header only.
    Bytes small(160, 0xCC);
    NxpTraceStart bare{};
    bare.Kind = NXP_TR_SRB_IN;
    // A 128-byte record leaves 128 - 120 = 8 bytes for data.
    NxpTraceWriteStart(small.data(), 128, &bare);
    EXPECT_EQ(0, small[13]) << "no requestor, no name";
    NxpTraceEnd in{};
    in.Transfer = 36;
    in.Data = out.data();
    in.DataLength = 36;
    // The completion call gets no size, so its limit has to come from the record the start wrote.
    // Of 36 bytes received 8 are stored, the full count is still recorded, and byte 128 must stay
    // untouched.
    NxpTraceWriteEnd(small.data(), &in);
    EXPECT_EQ(36u, nxptest::GetLe32(&small[92]));
    EXPECT_EQ(8u, nxptest::GetLe32(&small[96]));
    EXPECT_EQ(0xCC, small[128]);
}

} // namespace
