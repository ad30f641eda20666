// The DVD-RAM drive layer against the virtual drive, in virtual time.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/devio.h"
#include "drive/drive_status.h"
#include "drive/ram_commands.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

using vdrive::DriveConfig;
using vdrive::DvdDisc;
using vdrive::Injection;

std::string HexOf(const std::vector<uint8_t>& bytes) {
    return vdrive::Hex(bytes.data(), bytes.size());
}

// A message-only window that records what reaches it.
class MessageSink {
public:
    // Each sink registers the same class again. After the first one the call fails because the
    // class exists, and CreateWindowExW still finds it by name, so the result is not needed.
    MessageSink() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"RamDriveTestSink";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        // The pointer is stored only once the window exists, so Proc sees null user data for the
        // messages sent during creation and must test for it.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, LONG_PTR(this));
    }
    // DestroyWindow works only on the thread that created the window, so a sink has to be built
    // and destroyed on the same thread.
    ~MessageSink() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Filled by Proc in order of arrival and never cleared here, so indexes and counts run over
    // the sink's whole life.
    std::vector<Message> messages;

    // Pumps until count messages of this kind arrived; real-time bound for a worker thread.
    bool WaitFor(UINT message, size_t count, DWORD milliseconds = 30000) {
        // Pumping comes before the count, so a message already queued is accepted without waiting.
        // The count includes messages from earlier waits: a test that has seen one answer asks for
        // 2 to get the next.
        DWORD start = GetTickCount();
        for (;;) {
            Pump();
            if (Count(message) >= count)
                return true;
            // Unsigned subtraction gives the right span even when the tick counter wraps between
            // the two readings.
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= milliseconds)
                return false;
            // With no handles to wait on, this sleeps until the thread's queue gets input or the
            // remaining time is up. The queue was emptied just before, so a message that a worker
            // posts after that wakes the wait.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
        }
    }
    void Pump() {
        MSG msg;
        // The null window means any window of the calling thread, so this must run on the thread
        // that owns the sink.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    size_t Count(UINT message) const {
        size_t n = 0;
        for (const auto& m : messages)
            n += m.message == message;
        return n;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<MessageSink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Only application messages are kept. System traffic to the window would otherwise upset
        // the tests that check the size or the first entry of the list.
        if (self && message >= WM_APP)
            self->messages.push_back({message, wParam, lParam});
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    HWND hwnd_;
};

// Fixture with one virtual system and any number of drives by letter. Tests add a drive, insert a
// disc and open a handle; TearDown closes the handles and then requires that no drive recorded a
// violation, so each test also checks that what it sent was well formed.
class RamDriveTest : public ::testing::Test {
protected:
    void Add(char letter, DriveConfig config) { drives_[letter] = sys_.AddDrive(letter, std::move(config)); }
    // Add must have been called for the letter: operator[] on an unknown one inserts an empty
    // pointer, which is then dereferenced.
    vdrive::VirtualDrive& Drive(char letter = 'R') { return *drives_[letter]; }

    HANDLE Open(char letter = 'R') {
        std::wstring path = L"\\\\.\\?:";
        // Index 4 is the question mark: two backslashes, the dot and one backslash come before it.
        // For 'R' the path becomes \\.\R:.
        path[4] = wchar_t(letter);
        HANDLE h = devio::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a handle. A failed handle is still recorded, and TearDown
        // skips it.
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        handles_.push_back(h);
        return h;
    }
    void TearDown() override {
        for (HANDLE h : handles_)
            if (h != INVALID_HANDLE_VALUE)
                devio::CloseHandle(h);
        // A test that provokes a violation on purpose has to call ClearViolations before it ends,
        // or it fails here.
        for (auto& d : drives_)
            EXPECT_TRUE(d.second->Violations().empty())
                << d.first << ": " << (d.second->Violations().empty() ? "" : d.second->Violations().front());
    }

    // Declared first and therefore destroyed last, after the fixture has let go of its drive
    // pointers.
    vdrive::VirtualSystem sys_;
    std::map<char, std::shared_ptr<vdrive::VirtualDrive>> drives_;
    std::vector<HANDLE> handles_;
};

// ---- The executor and the command blocks -------------------------------------------------

TEST_F(RamDriveTest, CommandBlocksAsSent) {
    // Each row makes one call and compares the single logged command with the bytes expected on
    // the wire. Multi-byte fields are big-endian: the 2052 bytes of READ DISC STRUCTURE show as 08
    // 04, the 24 of GET CONFIGURATION as 00 18.
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    HANDLE h = Open();
    uint8_t buffer[2052] = {};
    struct Row {
        const char* name;
        std::function<DWORD()> call;
        const char* cdb;
        vdrive::DataDirection direction;
        uint32_t length;
    };
    uint8_t format[12] = {};
    // FORMAT UNIT has to stay last. Every row clears the drive's log first, and the checks after
    // the loop look for that command in the log and for its request as the last ioctl.
    Row rows[] = {
        {"READ DISC INFORMATION", [&] { return ReadDiscInformation(h, buffer); }, "51 00 00 00 00 00 00 00 22 00",
         vdrive::DataDirection::In, 34},
        {"READ CAPACITY", [&] { return ReadCapacity(h, buffer); }, "25 00 00 00 00 00 00 00 00 00",
         vdrive::DataDirection::In, 8},
        {"GET CONFIGURATION", [&] { return GetConfiguration(h, 0x0020, 24, buffer); },
         "46 02 00 20 00 00 00 00 18 00", vdrive::DataDirection::In, 24},
        {"READ FORMAT CAPACITIES", [&] { return ReadFormatCapacities(h, 12, buffer); },
         "23 00 00 00 00 00 00 00 0C 00", vdrive::DataDirection::In, 12},
        {"MODE SENSE(10) 2Ah", [&] { return ModeSenseCapabilities(h, buffer); }, "5A 08 2A 00 00 00 00 00 28 00",
         vdrive::DataDirection::In, 40},
        {"TEST UNIT READY", [&] { return TestUnitReady(h, nullptr); }, "00 00 00 00 00 00",
         vdrive::DataDirection::None, 0},
        {"READ DISC STRUCTURE 00h", [&] { return ReadDiscStructure(h, 0x00, 2052, buffer); },
         "AD 00 00 00 00 00 00 00 08 04 00 00", vdrive::DataDirection::In, 2052},
        {"SEND DISC STRUCTURE C0h",
         [&] {
             const uint8_t list[8] = {0, 6, 0, 0, 0, 0, 0, 0};
             return SendWriteProtection(h, list);
         },
         "BF 00 00 00 00 00 00 C0 00 08 00 00", vdrive::DataDirection::Out, 8},
        {"FORMAT UNIT",
         [&] {
             format[1] = 0x82;
             const uint16_t len = 8;
             const uint32_t blocks = 2236704;
             // The caller fills the list in host order and the command layer swaps it: 2236704 is
             // 0x222120, stored here as 20 21 22 00 and expected on the wire as 00 22 21 20.
             std::memcpy(format + 2, &len, 2);
             std::memcpy(format + 4, &blocks, 4);
             format[9] = 0x00;
             // 2048 in three bytes is 00 08 00 in either order, so this row does not show the swap
             // of that field. The 12 34 56 descriptor in FormatListLengthBoundedByWhatCameBack
             // does.
             format[10] = 0x08;  // 2048, host order
             return FormatUnit(h, format);
         },
         "04 11 00 00 00 00", vdrive::DataDirection::Out, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Drive().ClearLog();
        DWORD result = r.call();
        EXPECT_TRUE(CommandSucceeded(result)) << std::hex << result;
        // The top byte of a result is the operation code of the command that produced it, also on
        // success. The first two characters of the expected block supply it, for example "AD" for
        // 0xAD.
        EXPECT_EQ(result >> 24, std::stoul(std::string(r.cdb, 2), nullptr, 16));
        auto log = Drive().Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(HexOf(log[0].cdb), r.cdb);
        EXPECT_EQ(log[0].dataLength, r.length);
        // Without data the direction is not compared; only TEST UNIT READY is in that case.
        if (r.length) {
            EXPECT_EQ(log[0].direction, r.direction);
        }
        EXPECT_EQ(log[0].timeout, 60u);
        EXPECT_EQ(log[0].path, vdrive::RequestPath::StandardPassThrough);
    }
    // The format list went big-endian: descriptor length, blocks, 24-bit parameter.
    auto formats = Drive().LogOf(0x04);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(HexOf(formats[0].dataOut), "00 82 00 08 00 22 21 20 00 00 08 00");
    // Input and output of the control request are the transfer plus the 80-byte head.
    auto ioctls = sys_.Device('R')->Ioctls();
    ASSERT_FALSE(ioctls.empty());
    EXPECT_EQ(ioctls.back().code, kIoctlScsiPassThrough);
    EXPECT_EQ(ioctls.back().inSize, 12u + 80u);
    EXPECT_EQ(ioctls.back().outSize, 12u + 80u);
}

// The result is one DWORD: operation code, sense key, ASC, ASCQ. Sense 3/31/00 on command 25h
// gives 0x25033100. FFh in place of the sense key marks a failed ioctl, with the Windows error in
// the low word: ERROR_SEM_TIMEOUT is 121, so 0x25FF0079. A bad status without sense puts the
// status in the low byte.
TEST_F(RamDriveTest, ExecutorResults) {
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    HANDLE h = Open();
    uint8_t buffer[8];
    struct Row {
        const char* name;
        Injection injection;
        DWORD expected;
    } rows[] = {
        {"sense", Injection::Check(0x25, {3, 0x31, 0x00}), 0x25033100},
        {"ioctl failed", Injection::Fail(0x25, ERROR_SEM_TIMEOUT), 0x25FF0079},
        // A nonzero status with no sense is a failure that names the status.
        {"BUSY without sense", Injection::Status(0x25, 0x08), 0x25000008},
        {"CHECK CONDITION without autosense", Injection::Status(0x25, 0x02), 0x25000002},
        {"RESERVATION CONFLICT", Injection::Status(0x25, 0x18), 0x25000018},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Leftover injections are dropped so that a row cannot be answered by the one before it.
        Drive().ClearInjections();
        Drive().Inject(r.injection);
        DWORD result = ReadCapacity(h, buffer);
        EXPECT_EQ(result, r.expected) << std::hex << result;
        EXPECT_FALSE(CommandSucceeded(result));
        EXPECT_EQ(IoctlFailed(result), (r.expected & 0xFF0000) == 0xFF0000);
    }
    Drive().ClearInjections();
    // Success is not zero here, since the operation code stays in the top byte. Callers have to
    // use CommandSucceeded instead of comparing with 0.
    EXPECT_EQ(ReadCapacity(h, buffer), 0x25000000u);

    // A transfer beyond the data area is refused before anything is sent.
    Drive().ClearLog();
    uint8_t request[ramspt::kBufferSize] = {};
    request[ramspt::kCdbLength] = 10;
    request[ramspt::kDataIn] = ramspt::kDataInDir;
    request[ramspt::kCdb] = 0x23;
    // The caller's buffer holds more than the 2065 bytes asked for, so the refusal comes from the
    // size of the request's own data area. The result has the form of a failed ioctl, 0x23FF0057,
    // although no ioctl was made.
    std::vector<uint8_t> big(4096);
    EXPECT_EQ(ExecutePassThrough(h, request, big.data(), 2065), 0x23FF0000u | ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Drive().Log().empty());
}

// The profile reported depends on both disc and drive. When the drive cannot write the disc's
// type, the read-only profile of the family is expected: 0010h for DVD, 0008h for CD. The second
// half checks the mapping from profile to media bit.
TEST_F(RamDriveTest, ProfileDowngradesAndMediaBits) {
    // Takes the configuration by value, so switching a capability off changes only this row's
    // copy.
    auto without = [](DriveConfig c, void (*off)(DriveConfig&)) {
        off(c);
        return c;
    };
    struct Row {
        const char* name;
        DriveConfig config;
        vdrive::Disc disc;
        WORD profile;
    } rows[] = {
        {"writer, DVD-RAM", DriveConfig::DvdWriter(), DvdDisc::Ram(true).Open(), 0x0012},
        {"reader, DVD-RAM", DriveConfig::DvdRamReader(), DvdDisc::Ram(true).Open(), 0x0010},
        {"writer, DVD+RW", DriveConfig::DvdWriter(), DvdDisc::PlusRw(true).Open(), 0x001A},
        {"no DVD+RW writing, DVD+RW",
         without(DriveConfig::DvdWriter(), [](DriveConfig& c) { c.dvdPlusRwWrite = false; }),
         DvdDisc::PlusRw(true).Open(), 0x0010},
        {"writer, DVD-RW", DriveConfig::DvdWriter(), DvdDisc::MinusRwSequential().Open(), 0x0014},
        {"no DVD-RW writing, DVD-RW",
         without(DriveConfig::DvdWriter(), [](DriveConfig& c) { c.dvdMinusRwWrite = false; }),
         DvdDisc::MinusRwSequential().Open(), 0x0010},
        {"CD-RW drive, CD-RW", DriveConfig::CdRw(), vdrive::CdDisc::Rw().Open(), 0x000A},
        {"no CD-RW writing, CD-RW",
         without(DriveConfig::CdRw(), [](DriveConfig& c) { c.capsWrite &= uint8_t(~0x02); }),
         vdrive::CdDisc::Rw().Open(), 0x0008},
        {"writer, DVD-R", DriveConfig::DvdWriter(), DvdDisc::MinusR().Open(), 0x0011},
    };
    char letter = 'D';
    // The reference is not const because the disc is moved out of the row. Each row gets its own
    // drive letter, so no disc or handle carries over to the next.
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        Add(letter, r.config);
        Drive(letter).Insert(std::move(r.disc));
        EXPECT_EQ(GetCurrentProfile(Open(letter)), r.profile);
        ++letter;
    }
    // No profile gives no bits. Profiles without a bit of their own, such as 0015h and 0051h,
    // share the top bit, so an unlisted disc can still be told from an empty drive.
    struct Bit {
        WORD profile;
        DWORD bit;
    } bits[] = {{0x0000, 0}, {0x0008, 0x1}, {0x0009, 0x2}, {0x000A, 0x4}, {0x0010, 0x8}, {0x0011, 0x10},
                {0x0012, 0x20}, {0x0013, 0x40}, {0x0014, 0x80}, {0x001A, 0x100}, {0x001B, 0x200},
                {0x0020, 0x400}, {0x0021, 0x800}, {0x0022, 0x1000}, {0x002B, 0x2000}, {0x0015, 0x80000000},
                {0x0051, 0x80000000}};
    for (const Bit& b : bits)
        EXPECT_EQ(ProfileToMediaBit(b.profile), b.bit) << b.profile;
}

// ---- Drive and disc states ---------------------------------------------------------------

struct StateRow {
    const char* name;
    bool writer;
    int disc;  // 0 none, 1 unformatted, 2 formatted
    // Called before the disc goes in, so it can change the disc itself or prepare the drive's
    // answers. Null when the row needs neither.
    void (*adjust)(vdrive::VirtualDrive&, vdrive::Disc&);
    DWORD mediaBit, formatState, writeProtectState;
    bool swpp = false;  // set once the disc is in: a medium change clears it
};

// Media bit 0x20 stands for profile 0012h and 0x8 for 0010h, which a drive that only reads reports
// for the same disc. The reader rows repeat the writer's discs to show that the drive's lack of
// support outweighs any state of the disc, even an empty tray.
const StateRow kStateRows[] = {
    {"writer, no disc", true, 0, nullptr, 0, FMTSTATE_DISC_UNSUPPORTED, WPSTATE_DISC_UNSUPPORTED},
    // No capacity yet: nothing to protect.
    {"writer, unformatted", true, 1, nullptr, 0x20, FMTSTATE_UNFORMATTED, WPSTATE_DISC_UNSUPPORTED},
    {"writer, formatted", true, 2, nullptr, 0x20, FMTSTATE_FORMATTED, WPSTATE_OFF},
    {"writer, 3/31/00 on READ CAPACITY", true, 2,
     [](vdrive::VirtualDrive& d, vdrive::Disc&) { d.Inject(Injection::Check(0x25, {3, 0x31, 0}, -1)); }, 0x20,
     FMTSTATE_ILLEGAL_FORMAT, WPSTATE_DISC_UNSUPPORTED},
    {"writer, PWP set", true, 2, [](vdrive::VirtualDrive&, vdrive::Disc& disc) { disc.writeProtection = 2; },
     0x20, FMTSTATE_WRITE_PROTECTED, WPSTATE_ON},
    {"writer, 0020h not current", true, 2, nullptr, 0x20, FMTSTATE_WRITE_PROTECTED, WPSTATE_ON, true},
    {"writer, part version 1", true, 2,
     [](vdrive::VirtualDrive&, vdrive::Disc& disc) { disc.physical.partVersion = 1; }, 0x20,
     FMTSTATE_FORMATTED, WPSTATE_DISC_UNSUPPORTED},
    {"reader, no disc", false, 0, nullptr, 0, FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
    {"reader, unformatted", false, 1, nullptr, 0x8, FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
    {"reader, formatted", false, 2, nullptr, 0x8, FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
    {"reader, 3/31/00 on READ CAPACITY", false, 2,
     [](vdrive::VirtualDrive& d, vdrive::Disc&) { d.Inject(Injection::Check(0x25, {3, 0x31, 0}, -1)); }, 0x8,
     FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
    {"reader, PWP set", false, 2, [](vdrive::VirtualDrive&, vdrive::Disc& disc) { disc.writeProtection = 2; },
     0x8, FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
    {"reader, 0020h not current", false, 2, nullptr, 0x8, FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED,
     true},
    {"reader, part version 1", false, 2,
     [](vdrive::VirtualDrive&, vdrive::Disc& disc) { disc.physical.partVersion = 1; }, 0x8,
     FMTSTATE_DRIVE_UNSUPPORTED, WPSTATE_DRIVE_UNSUPPORTED},
};

class RamStateTest : public RamDriveTest, public ::testing::WithParamInterface<StateRow> {};

// With a null window the query runs inside the call: it returns 0 instead of RAM_QUERY_PENDING,
// and the record can be read at once.
TEST_P(RamStateTest, StatusQueryInPlace) {
    const StateRow& r = GetParam();
    Add('R', r.writer ? DriveConfig::DvdWriter() : DriveConfig::DvdRamReader());
    vdrive::Disc disc = DvdDisc::Ram(r.disc == 2).Open();
    if (r.adjust)
        r.adjust(Drive(), disc);
    if (r.disc)
        Drive().Insert(std::move(disc));
    if (r.swpp) {
        // The guard ends with this block, so the drive's lock is free again before the query sends
        // its commands.
        std::lock_guard<std::mutex> g(Drive().lock());
        Drive().disc().writeProtection = 1;
    }
    tagDRIVESTATUS status(STATUSQUERY_FORMAT | STATUSQUERY_WRITEPROTECT);
    EXPECT_EQ(StartStatusQuery(L'R', nullptr, &status), 0);
    WCHAR letter = 0;
    // 99 is none of the expected values, so an output that Read fails to fill shows up as a
    // mismatch.
    DWORD media = 99, wp = 99, fmt = 99;
    status.Read(&letter, &media, &wp, &fmt);
    EXPECT_EQ(letter, L'R');
    EXPECT_EQ(media, r.mediaBit);
    EXPECT_EQ(fmt, r.formatState);
    EXPECT_EQ(wp, r.writeProtectState);
    // The query opens its own handle to the drive and has to close it before it returns.
    EXPECT_EQ(sys_.Device('R')->OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RamStateTest, ::testing::ValuesIn(kStateRows),
                         [](const ::testing::TestParamInfo<StateRow>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique within the suite. "writer, no disc" becomes
                             // writer__no_disc. The cast is needed because isalnum is undefined
                             // for negative char values.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Each page asks only for the state it shows. The other one reads as 0, and Read accepts null for
// outputs the caller does not want.
TEST_F(RamDriveTest, QueryFlagsChooseTheStates) {
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    tagDRIVESTATUS formatPage(STATUSQUERY_FORMAT), protectPage(STATUSQUERY_WRITEPROTECT);
    EXPECT_EQ(StartStatusQuery(L'R', nullptr, &formatPage), 0);
    EXPECT_EQ(StartStatusQuery(L'R', nullptr, &protectPage), 0);
    DWORD wp = 9, fmt = 9;
    formatPage.Read(nullptr, nullptr, &wp, &fmt);
    EXPECT_EQ(fmt, DWORD(FMTSTATE_FORMATTED));
    EXPECT_EQ(wp, 0u);
    protectPage.Read(nullptr, nullptr, &wp, &fmt);
    EXPECT_EQ(wp, DWORD(WPSTATE_OFF));
    EXPECT_EQ(fmt, 0u);
}

// ---- Write protection --------------------------------------------------------------------

TEST_F(RamDriveTest, WriteProtectionRoundTrip) {
    // Switches protection on and off again, and checks after each step that the state functions
    // and the volume's own writability answer agree.
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    HANDLE h = Open();
    DWORD returned = 0;
    EXPECT_TRUE(devio::DeviceIoControl(h, kIoctlDiskIsWritable, nullptr, 0, nullptr, 0, &returned, nullptr));

    EXPECT_TRUE(CommandSucceeded(SetWriteProtect(h, TRUE)));
    EXPECT_EQ(GetWriteProtectState(h), DWORD(WPSTATE_ON));
    EXPECT_EQ(GetFormatState(h), DWORD(FMTSTATE_WRITE_PROTECTED));
    EXPECT_FALSE(devio::DeviceIoControl(h, kIoctlDiskIsWritable, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
    // Asking again sends nothing.
    Drive().ClearLog();
    EXPECT_TRUE(CommandSucceeded(SetWriteProtect(h, TRUE)));
    EXPECT_TRUE(Drive().LogOf(0xBF).empty());

    EXPECT_TRUE(CommandSucceeded(SetWriteProtect(h, FALSE)));
    EXPECT_EQ(GetWriteProtectState(h), DWORD(WPSTATE_OFF));
    EXPECT_TRUE(devio::DeviceIoControl(h, kIoctlDiskIsWritable, nullptr, 0, nullptr, 0, &returned, nullptr));

    // The log was cleared after protection was switched on, so the one command left is the one
    // that switched it off. It still carries the 00 06 length, with all protection bits 0.
    auto sends = Drive().LogOf(0xBF);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(HexOf(sends[0].dataOut), "00 06 00 00 00 00 00 00");
}

// Byte 4 of the list holds the bits: 01h is SWPP, 02h PWP, 08h MSWI. Setting changes only PWP and
// keeps SWPP as read: 01h before gives 03h sent. MSWI is left out of what is sent but stays on the
// disc, so 08h before gives 02h sent and 0Ah after.
TEST_F(RamDriveTest, WriteProtectionSendsOnlyWritableFields) {
    struct Row {
        const char* name;
        uint8_t before;  // the disc's protection bits
        BOOL on;
        const char* sent;  // "" when nothing is to be sent
        uint8_t after;
    } rows[] = {
        {"on", 0x00, TRUE, "00 06 00 00 02 00 00 00", 0x02},
        // Not writable only because of SWPP: PWP was never set, so it is sent.
        {"on while SWPP makes 0020h not current", 0x01, TRUE, "00 06 00 00 03 00 00 00", 0x03},
        // MSWI is read-only: it must not be echoed back.
        {"on with MSWI reported", 0x08, TRUE, "00 06 00 00 02 00 00 00", 0x0A},
        {"off", 0x02, FALSE, "00 06 00 00 00 00 00 00", 0x00},
        {"off while not writable sends the clear", 0x01, FALSE, "00 06 00 00 01 00 00 00", 0x01},
        {"off with nothing set", 0x00, FALSE, "", 0x00},
    };
    char letter = 'D';
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Add(letter, DriveConfig::DvdWriter());
        vdrive::Disc disc = DvdDisc::Ram(true).Open();
        disc.writeProtection = r.before;
        Drive(letter).Insert(std::move(disc));
        HANDLE h = Open(letter);
        // Inserting forgets SWPP (it lasts only until the medium changes): set it again.
        if (r.before & 1) {
            std::lock_guard<std::mutex> g(Drive(letter).lock());
            Drive(letter).disc().writeProtection = r.before;
        }
        EXPECT_TRUE(CommandSucceeded(SetWriteProtect(h, r.on)));
        auto sends = Drive(letter).LogOf(0xBF);
        // An empty string in the row means that no command may go out at all, not that one goes
        // out with an empty list.
        if (*r.sent) {
            ASSERT_EQ(sends.size(), 1u);
            EXPECT_EQ(HexOf(sends[0].dataOut), r.sent);
        } else {
            EXPECT_TRUE(sends.empty());
        }
        std::lock_guard<std::mutex> g(Drive(letter).lock());
        EXPECT_EQ(Drive(letter).disc().writeProtection, r.after);
        ++letter;
    }
}

// Sets both protection bits, changes the medium by opening and closing the tray, and finds only
// PWP (value 2) left. The refusals that follow show the two sense codes: 5/24/00 for a field in
// the command block and 5/26/00 for one in the parameter list.
TEST_F(RamDriveTest, SwppGoesWithTheMediumPwpStays) {
    Add('R', DriveConfig::DvdWriter());
    vdrive::Disc disc = DvdDisc::Ram(true).Open();
    Drive().Insert(disc);
    HANDLE h = Open();
    const uint8_t both[8] = {0, 6, 0, 0, 3, 0, 0, 0};
    EXPECT_TRUE(CommandSucceeded(SendWriteProtection(h, both)));
    Drive().OpenTray();
    Drive().CloseTray();
    uint8_t read[8] = {};
    ASSERT_TRUE(CommandSucceeded(ReadDiscStructure(h, 0xC0, 8, read)));
    EXPECT_EQ(read[4] & 3, 2);
    // A drive that does not write DVD-RAM refuses the structure.
    Add('S', DriveConfig::DvdRamReader());
    Drive('S').Insert(disc);
    EXPECT_EQ(SendWriteProtection(Open('S'), both), 0xBF052400u);
    // Reserved bits and a wrong data length are refused and reported.
    const uint8_t stray[8] = {0, 8, 0, 0, 0x06, 0, 0, 0};
    EXPECT_EQ(SendWriteProtection(h, stray), 0xBF052600u);
    EXPECT_EQ(Drive().Violations().size(), 1u);
    // The violation was provoked and counted above; left in place it would fail the test in
    // TearDown.
    Drive().ClearViolations();
}

// ---- Physical format ---------------------------------------------------------------------

TEST_F(RamDriveTest, FormatProgressAsReported) {
    // Checks how progress words turn into percentages, without a real format behind them.
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    HANDLE h = Open();
    MessageSink sink;
    // The drive takes the format at once; its progress words are given.
    Drive().Inject(Injection::Reply(0x04, {}));
    // A word is a fraction of 65536: 0x1200 is 4608, or 7 percent, and 0x8000 is 50. Zero counts
    // as 0 only until progress has been seen; the last zero comes after 50 and is reported as 99,
    // so the bar does not jump back.
    for (uint16_t word : {0x0000, 0x0000, 0x1200, 0x8000, 0x0000})
        Drive().Inject(Injection::Busy(0x00, {2, 0x04, 0x04}, word, 1));
    // Success is all zeros because the last command was TEST UNIT READY, whose operation code is
    // 0. The messages are in the sink when the call returns, so no pumping is needed.
    EXPECT_EQ(PhysicalFormat(h, sink.hwnd()), 0x00000000u);
    std::vector<LPARAM> percent;
    for (const auto& m : sink.messages) {
        EXPECT_EQ(m.message, UWM_RAM_FORMAT_PROGRESS);
        EXPECT_EQ(m.wParam, 16u);
        percent.push_back(m.lParam);
    }
    EXPECT_EQ(percent, (std::vector<LPARAM>{0, 0, 7, 50, 99}));
}

// Runs a whole format on the drive's simulated timing, from unformatted to formatted. The clock is
// virtual, so the minutes pass without real waiting.
TEST_F(RamDriveTest, FormatOfAnUnformattedDiscInVirtualTime) {
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(false).Open());
    HANDLE h = Open();
    EXPECT_EQ(GetFormatState(h), DWORD(FMTSTATE_UNFORMATTED));
    MessageSink sink;
    const uint64_t before = sys_.clock()->NowMicroseconds();
    EXPECT_TRUE(CommandSucceeded(PhysicalFormat(h, sink.hwnd())));
    // Fifteen minutes of drive time, polled once a second.
    EXPECT_GE(sys_.clock()->NowMicroseconds() - before, 850ull * 1000000);
    ASSERT_GT(sink.messages.size(), 100u);
    LPARAM last = 0;
    // Progress may stand still but not go back, and it stops at 99: the end is told by the return
    // value, not by a message with 100.
    for (const auto& m : sink.messages) {
        EXPECT_GE(m.lParam, last);
        EXPECT_LE(m.lParam, 99);
        last = m.lParam;
    }
    EXPECT_GE(last, 90);
    auto formats = Drive().LogOf(0x04);
    ASSERT_EQ(formats.size(), 1u);
    // Unformatted: the current descriptor's blocks and block length, FOV and IMMED.
    EXPECT_EQ(HexOf(formats[0].dataOut), "00 82 00 08 00 22 21 20 00 00 08 00");
    EXPECT_EQ(GetFormatState(h), DWORD(FMTSTATE_FORMATTED));
}

// A reply is a 4-byte header with the list length in byte 3, then 8-byte descriptors: the current
// one first, then the formattable ones. Low bits 2 in byte 4 of the current descriptor mean
// formatted, 1 unformatted. A formatted disc uses the descriptor of type 0 if one came, otherwise
// the current one. Fields that never arrived go out as 0.
TEST_F(RamDriveTest, FormatListLengthBoundedByWhatCameBack) {
    struct Row {
        const char* name;
        std::vector<uint8_t> reply;  // both READ FORMAT CAPACITIES answers
        const char* formatList;      // FORMAT UNIT parameter list sent
    } rows[] = {
        {"list length 0", {0, 0, 0, 0}, "00 82 00 08 00 00 00 00 00 00 00 00"},
        {"list length 4", {0, 0, 0, 4, 0, 0x10, 0, 0}, "00 82 00 08 00 10 00 00 00 00 00 00"},
        {"list length 12, current only", {0, 0, 0, 12, 0, 0x10, 0, 0, 0x02, 0, 0x08, 0},
         "00 82 00 08 00 10 00 00 00 00 08 00"},
        // The list claims a descriptor that never came: the current one is used, not zeros.
        {"list length 16, one descriptor missing", {0, 0, 0, 16, 0, 0x10, 0, 0, 0x02, 0, 0x08, 0},
         "00 82 00 08 00 10 00 00 00 00 08 00"},
        {"full-format descriptor", {0, 0, 0, 24, 0, 0x10, 0, 0, 0x02, 0, 0x08, 0,
                                    0, 0x0F, 0, 0, 0x04, 0, 0, 1,
                                    0, 0x0E, 0, 0, 0x00, 0x12, 0x34, 0x56},
         "00 82 00 08 00 0E 00 00 00 12 34 56"},
        {"unformatted uses the current descriptor", {0, 0, 0, 16, 0, 0x10, 0, 0, 0x01, 0, 0x08, 0,
                                                     0, 0x0E, 0, 0, 0x00, 0x12, 0x34, 0x56},
         "00 82 00 08 00 10 00 00 00 00 08 00"},
    };
    char letter = 'D';
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Add(letter, DriveConfig::DvdWriter());
        Drive(letter).Insert(DvdDisc::Ram(true).Open());
        Drive(letter).Inject(Injection::Reply(0x23, r.reply, -1, 2));
        // The format is answered without the drive acting on it, because this test is only about
        // the parameter list.
        Drive(letter).Inject(Injection::Reply(0x04, {}));
        HANDLE h = Open(letter);
        EXPECT_TRUE(CommandSucceeded(PhysicalFormat(h, nullptr)));
        auto rfc = Drive(letter).LogOf(0x23);
        ASSERT_EQ(rfc.size(), 2u);
        // The capacities are read twice: the first answer gives the list length, the second
        // request asks for that plus the 4-byte header. A length of 24 asks for 28 bytes. The row
        // with length 16 asks for 20 and gets 12, so the length claimed cannot stand in for the
        // length received.
        EXPECT_EQ(rfc[1].cdb[8], uint8_t(r.reply.size() >= 4 ? r.reply[3] + 4 : 4));
        auto formats = Drive(letter).LogOf(0x04);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(HexOf(formats[0].dataOut), r.formatList);
        ++letter;
    }
}

// Fails the sequence at three points: reading the capacities, sending the format, and polling for
// its end. The result is that of the command that failed, recognizable by its top byte, and
// nothing later replaces it.
TEST_F(RamDriveTest, FormatStopsAtTheFirstFailure) {
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    HANDLE h = Open();
    Drive().Inject(Injection::Check(0x23, {5, 0x24, 0}));
    EXPECT_EQ(PhysicalFormat(h, nullptr), 0x23052400u);
    Drive().Inject(Injection::Check(0x04, {5, 0x26, 0}));
    EXPECT_EQ(PhysicalFormat(h, nullptr), 0x04052600u);
    Drive().Inject(Injection::Reply(0x04, {}));
    Drive().Inject(Injection::Busy(0x00, {2, 0x04, 0x04}, 0x4000, 1));
    Drive().Inject(Injection::Check(0x00, {3, 0x31, 0x01}));
    MessageSink sink;
    EXPECT_EQ(PhysicalFormat(h, sink.hwnd()), 0x00033101u);
    // Only the busy answer is reported as progress; the poll that fails sends no message.
    EXPECT_EQ(sink.messages.size(), 1u);
}

// ---- Drive names -------------------------------------------------------------------------

TEST_F(RamDriveTest, DriveDisplayText) {
    // Covers the normal text, a product name far too long, and a drive that cannot be opened.
    Add('R', DriveConfig::DvdWriter());
    WCHAR text[260];
    EXPECT_EQ(GetDriveDisplayText(text, L'R'), 0);
    EXPECT_STREQ(text, L"(R:) VIRTUAL  DVD MULTI WRITER 1.00");

    DriveConfig longName = DriveConfig::DvdWriter();
    longName.product = std::string(300, 'P');
    Add('S', longName);
    // The caller's array is taken to hold 260 characters, terminator included, so at most 259 are
    // visible. The extra marked space beyond it shows a write past the end at index 260.
    std::vector<WCHAR> guarded(300, L'#');
    EXPECT_EQ(GetDriveDisplayText(guarded.data(), L'S'), 0);
    std::wstring shown(guarded.data());
    EXPECT_LE(shown.size(), 259u);
    EXPECT_EQ(shown.substr(0, 18), L"(S:) VIRTUAL  PPPP");
    EXPECT_EQ(guarded[260], L'#');

    sys_.Device('R')->DenyOpens(ERROR_ACCESS_DENIED, -1);
    // Old text in the buffer has to be gone after a failure, so a caller that ignores the result
    // shows nothing instead of another drive's name. The result is ERROR_ACCESS_DENIED (5) as an
    // HRESULT.
    wcscpy(text, L"stale");
    EXPECT_EQ(GetDriveDisplayText(text, L'R'), HRESULT(0x80070005));
    EXPECT_STREQ(text, L"");
}

// ---- Status queries on workers -------------------------------------------------------------

TEST_F(RamDriveTest, WorkerPostsItsAnswer) {
    // With a window the query returns RAM_QUERY_PENDING at once, and a worker posts
    // UWM_RAM_STATUS_READY when the record is filled. The result travels in wParam.
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    MessageSink sink;
    tagDRIVESTATUS status(STATUSQUERY_FORMAT);
    EXPECT_EQ(StartStatusQuery(L'R', sink.hwnd(), &status), RAM_QUERY_PENDING);
    ASSERT_TRUE(sink.WaitFor(UWM_RAM_STATUS_READY, 1));
    EXPECT_EQ(sink.messages[0].wParam, 0u);
    EXPECT_EQ(sink.messages[0].lParam, 0);
    DWORD media = 0, fmt = 0;
    status.Read(nullptr, &media, nullptr, &fmt);
    EXPECT_EQ(media, 0x20u);
    EXPECT_EQ(fmt, DWORD(FMTSTATE_FORMATTED));

    // A drive that cannot be opened: the Windows error, the states stay 0.
    sys_.Device('R')->DenyOpens(ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(StartStatusQuery(L'R', sink.hwnd(), &status), RAM_QUERY_PENDING);
    ASSERT_TRUE(sink.WaitFor(UWM_RAM_STATUS_READY, 2));
    // Only the low 32 bits are compared, because a negative HRESULT may be sign-extended when
    // WPARAM has 64 bits. The record is used a second time here, so the media bit of the first
    // answer has to be replaced by 0.
    EXPECT_EQ(DWORD(sink.messages[1].wParam), 0x80070005u);
    status.Read(nullptr, &media, nullptr, &fmt);
    EXPECT_EQ(media, 0u);
    EXPECT_EQ(fmt, 0u);
}

// Starts a query on R, stops it in the middle, and starts another on S with the same record. The
// answer for S must win, and the late one for R must neither overwrite it nor post.
TEST_F(RamDriveTest, OnlyTheLatestQueryIsStoredAndPosted) {
    Add('R', DriveConfig::DvdWriter());
    Drive('R').Insert(DvdDisc::Ram(true).Open());
    Add('S', DriveConfig::DvdWriter());  // no disc
    // Holds the worker at GET CONFIGURATION, so the first query is certain to be unfinished when
    // the second starts.
    auto gate = Drive('R').Hold(0x46);
    MessageSink sink;
    {
        tagDRIVESTATUS status(STATUSQUERY_FORMAT);
        EXPECT_EQ(StartStatusQuery(L'R', sink.hwnd(), &status), RAM_QUERY_PENDING);
        ASSERT_TRUE(gate->WaitHeld(1));
        EXPECT_EQ(StartStatusQuery(L'S', sink.hwnd(), &status), RAM_QUERY_PENDING);
        ASSERT_TRUE(sink.WaitFor(UWM_RAM_STATUS_READY, 1));
        gate->Release();
        // Destruction waits for the held worker; then its answer must not have landed.
        WCHAR letter = 0;
        DWORD media = 9, fmt = 9;
        status.Read(&letter, &media, nullptr, &fmt);
        EXPECT_EQ(letter, L'S');
        EXPECT_EQ(media, 0u);
        EXPECT_EQ(fmt, DWORD(FMTSTATE_DISC_UNSUPPORTED));
    }
    // The record has been destroyed with the block above, and its destructor waits for the
    // workers, so the one for R must have closed its handle by now.
    EXPECT_EQ(sys_.Device('R')->OpenHandles(), 0u);
    sink.Pump();
    EXPECT_EQ(sink.Count(UWM_RAM_STATUS_READY), 1u);
}

// Closing a page while its query still runs: the destructor must block until the worker has ended,
// and no message may follow. The record is on the heap so that another thread can delete it.
TEST_F(RamDriveTest, DestroyWaitsForAHeldWorkerAndPostsNothing) {
    Add('R', DriveConfig::DvdWriter());
    Drive().Insert(DvdDisc::Ram(true).Open());
    auto gate = Drive().Hold(0x46);
    MessageSink sink;
    auto* status = new tagDRIVESTATUS(STATUSQUERY_FORMAT | STATUSQUERY_WRITEPROTECT);
    EXPECT_EQ(StartStatusQuery(L'R', sink.hwnd(), status), RAM_QUERY_PENDING);
    ASSERT_TRUE(gate->WaitHeld(1));
    size_t handlesAtReturn = 99;
    // The delete needs its own thread because it blocks until the gate opens, and this thread has
    // to open it. The handle count is taken right after the delete, at the moment when a worker
    // that is still running would show.
    std::thread destroyer([&] {
        delete status;
        handlesAtReturn = sys_.Device('R')->OpenHandles();
    });
    // Let the worker go only once the record is going away.
    for (int i = 0; i < 100000 && !status->IsClosing(); ++i)
        SwitchToThread();
    gate->Release();
    // The join also makes the other thread's write to handlesAtReturn visible before it is read
    // below.
    destroyer.join();
    EXPECT_EQ(handlesAtReturn, 0u) << "the destructor returned before the worker ended";
    sink.Pump();
    EXPECT_EQ(sink.Count(UWM_RAM_STATUS_READY), 0u);
}

}  // namespace
