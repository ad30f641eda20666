// What other software sees of a drive: share modes, the volume and storage codes, the filter's
// drive-handle codes, and its control device with drive hiding.
#include "helpers.h"

#include "nexrapol_ioctl.h"

namespace vdrive {
namespace {

using namespace testing_support;

// The letter replaces the X at index 4 of the device path, which is why the path is a local array
// and not a pointer to a literal. The handle comes from devio and has to be closed through
// devio::CloseHandle.
HANDLE Open(char letter, DWORD access, DWORD share)
{
    wchar_t path[] = L"\\\\.\\X:";
    path[4] = wchar_t(letter);
    return devio::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARE_RW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Passes one buffer pair to the device and hands back the byte count only if the caller wants it.
// The const_cast is there because DeviceIoControl takes a non-const input pointer. Callers may
// pass the same buffer as input and output, as the pass-through calls below do.
BOOL Ioctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got = nullptr)
{
    DWORD n = 0;
    BOOL ok = devio::DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
    if (got)
        *got = n;
    return ok;
}

TEST(DriveHandle, ShareModesBetweenOpens)
{
    struct Row {
        const char* name;
        DWORD access1, share1, access2, share2;
        DWORD error;  // of the second open
    };
    // The check runs both ways: what each open asks for must be shared by the other. In the fourth
    // row the second open only reads, but it refuses to share writing while the first handle has
    // write access, so it fails. An open with access 0 takes no part, even beside a handle that
    // shares nothing.
    const Row rows[] = {
        {"both share", RW, SHARE_RW, RW, SHARE_RW, ERROR_SUCCESS},
        {"first shares nothing", RW, 0, GENERIC_READ, SHARE_RW, ERROR_SHARING_VIOLATION},
        {"first does not share writing", GENERIC_READ, FILE_SHARE_READ, RW, SHARE_RW, ERROR_SHARING_VIOLATION},
        {"second refuses the first's writing", RW, SHARE_RW, GENERIC_READ, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {"query opens do not count", 0, 0, RW, 0, ERROR_SUCCESS},
        {"a query open beside an exclusive one", RW, 0, 0, 0, ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualSystem sys;
        sys.AddDrive('D');
        HANDLE a = Open('D', row.access1, row.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = Open('D', row.access2, row.share2);
        // The last error is read only when the open failed, since a successful call need not reset
        // it.
        EXPECT_EQ(b == INVALID_HANDLE_VALUE ? ::GetLastError() : DWORD(ERROR_SUCCESS), row.error);
        devio::CloseHandle(a);
        if (b != INVALID_HANDLE_VALUE)
            devio::CloseHandle(b);
        // Once the first is closed the second open works.
        HANDLE c = Open('D', row.access2, row.share2);
        EXPECT_NE(c, INVALID_HANDLE_VALUE);
        devio::CloseHandle(c);
    }
}

TEST(DriveHandle, RefusedOpensAndVolumeLock)
{
    VirtualSystem sys;
    sys.AddDrive('D');
    auto dev = sys.Device('D');
    // The count of 1 makes the refusal a single one, so the same open with the same arguments
    // succeeds right after it.
    dev->DenyOpens(ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(Open('D', RW, SHARE_RW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE a = Open('D', RW, SHARE_RW);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open('D', GENERIC_READ, SHARE_RW);
    // A volume lock needs the locking handle to be the only one open. It fails while b exists and
    // succeeds once b is closed; from then on it is new opens that are refused with the same
    // error.
    EXPECT_FALSE(Ioctl(a, ioctl::kLockVolume, nullptr, 0, nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    devio::CloseHandle(b);
    EXPECT_TRUE(Ioctl(a, ioctl::kLockVolume, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Open('D', GENERIC_READ, SHARE_RW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(Ioctl(a, ioctl::kDismountVolume, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(Ioctl(a, ioctl::kUnlockVolume, nullptr, 0, nullptr, 0));
    // A second unlock is an error of its own, ERROR_NOT_LOCKED, which shows that the first one
    // really ended the lock.
    EXPECT_FALSE(Ioctl(a, ioctl::kUnlockVolume, nullptr, 0, nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(dev->Dismounts(), 1u);
    // Closing the locking handle ends the lock.
    EXPECT_TRUE(Ioctl(a, ioctl::kLockVolume, nullptr, 0, nullptr, 0));
    devio::CloseHandle(a);
    EXPECT_FALSE(dev->VolumeLocked());
    // The refused opens above must not be counted as handles, or this would not come back to zero.
    EXPECT_EQ(dev->OpenHandles(), 0u);
}

TEST(DriveHandle, StorageQueriesAndWritability)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('D', DriveConfig::DvdWriter());
    HANDLE q = Open('D', 0, SHARE_RW);  // no access rights: device queries only
    ASSERT_NE(q, INVALID_HANDLE_VALUE);
    const uint8_t query[12] = {0};
    uint8_t head[8];
    DWORD got = 0;
    // The descriptor's size is not known in advance. The first call takes only 8 bytes, whose
    // second half is the full size, and the second call repeats the query with a buffer of that
    // size.
    ASSERT_TRUE(Ioctl(q, ioctl::kStorageQueryProperty, query, 12, head, 8, &got));
    EXPECT_EQ(got, 8u);
    const uint32_t size = Get32LE(&head[4]);
    std::vector<uint8_t> desc(size);
    ASSERT_TRUE(Ioctl(q, ioctl::kStorageQueryProperty, query, 12, desc.data(), size, &got));
    EXPECT_EQ(got, size);
    // The descriptor stores offsets, not texts: bytes 12, 16 and 20 each hold a little-endian
    // offset to a zero-terminated string in the same buffer. The strings keep their padding, hence
    // the blank after VIRTUAL.
    auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&desc[Get32LE(&desc[at])])); };
    EXPECT_EQ(text(12), "VIRTUAL ");
    EXPECT_EQ(text(16), "DVD MULTI WRITER");
    EXPECT_EQ(text(20), "1.00");
    EXPECT_EQ(desc[8], 0x05);

    struct Row {
        const char* name;
        void (*setup)(VirtualDrive&);
        DWORD error;
    };
    // The rows share one drive, and each Insert puts its disc in place of the previous one.
    // Recordable does not mean writable here: an open DVD-R answers ERROR_WRITE_PROTECT, as does a
    // DVD-RAM with its protection set.
    const Row rows[] = {
        {"no medium", [](VirtualDrive&) {}, ERROR_NOT_READY},
        {"DVD-RAM", [](VirtualDrive& d) { d.Insert(DvdDisc::Ram().Open()); }, ERROR_SUCCESS},
        {"DVD-RAM with PWP",
         [](VirtualDrive& d) {
             Disc x = DvdDisc::Ram().Open();
             x.writeProtection = 0x02;
             d.Insert(x);
         },
         ERROR_WRITE_PROTECT},
        {"DVD-R", [](VirtualDrive& d) { d.Insert(DvdDisc::MinusR().Open()); }, ERROR_WRITE_PROTECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.setup(*drive);
        BOOL ok = Ioctl(q, ioctl::kDiskIsWritable, nullptr, 0, nullptr, 0);
        EXPECT_EQ(ok ? DWORD(ERROR_SUCCESS) : ::GetLastError(), row.error);
    }
    // The DVD-R from the last row is still inserted and would give ERROR_WRITE_PROTECT, so
    // ERROR_ACCESS_DENIED can only be the injected failure.
    sys.Device('D')->FailIoctl(ioctl::kDiskIsWritable, ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(Ioctl(q, ioctl::kDiskIsWritable, nullptr, 0, nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    devio::CloseHandle(q);
}

TEST(DriveHandle, MediaRemovalLockAndEject)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('D', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::PlusR().Open());
    HANDLE a = Open('D', GENERIC_READ, SHARE_RW);
    const uint8_t on = 1;
    EXPECT_TRUE(Ioctl(a, ioctl::kStorageMediaRemoval, &on, 1, nullptr, 0));
    EXPECT_TRUE(drive->Prevented());
    // The lock holds against the very handle that set it, so a caller has to lift it or close the
    // handle before ejecting.
    EXPECT_FALSE(Ioctl(a, ioctl::kStorageEjectMedia, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(drive->TrayOpen());
    devio::CloseHandle(a);  // the class driver drops a handle's lock when it closes
    EXPECT_FALSE(drive->Prevented());
    HANDLE b = Open('D', GENERIC_READ, SHARE_RW);
    EXPECT_TRUE(Ioctl(b, ioctl::kStorageEjectMedia, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(drive->TrayOpen());
    devio::CloseHandle(b);
}

TEST(FilterCodes, LetterMonitorLatchAndDetectionMode)
{
    VirtualSystem sys;
    DriveConfig c = DriveConfig::DvdWriter();
    c.detectionMode = 2;
    auto drive = sys.AddDrive('D', c);
    drive->Insert(DvdDisc::PlusR().Open());
    auto dev = sys.Device('D');
    HANDLE h = Open('D', RW, SHARE_RW);
    uint8_t letter = 'D';
    EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0));
    letter = 'a';
    // A lower-case letter is refused and leaves the stored one alone: the other handle still reads
    // 'D' below.
    EXPECT_FALSE(Ioctl(h, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0));
    HANDLE other = Open('D', RW, SHARE_RW);  // one letter per filter device, seen by every handle
    uint8_t got = 0;
    DWORD n = 0;
    EXPECT_TRUE(Ioctl(other, IOCTL_NEXRAPOL_GET_DRIVE_LETTER, &got, 1, &got, 1, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(got, 'D');
    EXPECT_FALSE(Ioctl(other, IOCTL_NEXRAPOL_GET_DRIVE_LETTER, nullptr, 0, nullptr, 0));

    uint8_t mode[4] = {};
    EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, mode, 4, &n));
    EXPECT_EQ(Get32LE(mode), 2u);
    // Two bytes cannot hold the 4-byte mode, so the call fails even though a mode is set. A mode
    // that is not configured is a different failure, ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(Ioctl(h, IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, mode, 2, &n));
    drive->mutableConfig().detectionMode.reset();
    EXPECT_FALSE(Ioctl(h, IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, mode, 4, &n));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Another component polls events through the class driver; with the monitor on, an eject
    // request it consumes is latched for the engine, read once.
    std::vector<uint8_t> ev(8);
    // The request points into ev and is sent again for each poll. ClassRequest sends it the way
    // other software's requests travel, so the filter sees the reply, unlike a command given
    // straight to the drive with NoData.
    ScsiRequest poll;
    poll.cdb = {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0};
    poll.cdbLength = 10;
    poll.direction = DataDirection::In;
    poll.data = ev.data();
    poll.dataLength = 8;
    const uint32_t monitorOn = 1, monitorOff = 0;
    uint8_t latch = 0xFF;
    struct Row {
        const char* name;
        const uint32_t* monitor;
        bool press;
        uint8_t first, second;
    };
    // Each row reads the latch twice. Only the first row latches anything, and its second read
    // returns 0 because reading clears the latch.
    const Row rows[] = {
        {"monitor on, button pressed", &monitorOn, true, 1, 0},
        {"monitor off, button pressed", &monitorOff, true, 0, 0},
        {"monitor on, nothing pressed", &monitorOn, false, 0, 0},
    };
    // With the tray locked, a press of the button raises an eject request and the tray stays
    // closed, so each row starts with the medium still in place.
    EXPECT_EQ(SenseText(NoData(*drive, {0x1E, 0, 0, 0, 1, 0})), "GOOD");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_SET_EJECT_MONITOR, row.monitor, 4, &latch, 1, &n));
        EXPECT_EQ(n, 0u);
        // A poll takes one event, and the Insert at the start left a new-medium event behind. The
        // queue has to be empty here so that the poll after the press meets the eject request and
        // nothing older.
        dev->ClassRequest(poll);  // drain older events
        dev->ClassRequest(poll);
        if (row.press)
            drive->PressEjectButton();
        dev->ClassRequest(poll);
        EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, &latch, 1, &n));
        EXPECT_EQ(latch, row.first);
        EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, &latch, 1, &n));
        EXPECT_EQ(latch, row.second);
    }
    EXPECT_FALSE(Ioctl(h, 0xECD0E0A4, nullptr, 0, nullptr, 0));
    // An unknown code gets ERROR_NOT_SUPPORTED while the filter is loaded. The test without the
    // filter expects ERROR_INVALID_FUNCTION for its codes, so the two situations can be told
    // apart.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    devio::CloseHandle(h);
    devio::CloseHandle(other);
}

// Opens the control device anew for each request, sends one little-endian 32-bit number and closes
// it again, so no state is tied to a handle between calls. It returns FALSE both when the device
// cannot be opened and when the request fails. Drives are numbered from A = 1, so D is 4 and E is
// 5.
BOOL Control(DWORD code, uint32_t drive, uint8_t* out = nullptr, DWORD outSize = 0)
{
    HANDLE c = devio::CreateFileW(NEXRAPOL_CONTROL_DEVICE_PATH, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c == INVALID_HANDLE_VALUE)
        return FALSE;
    uint8_t in[4];
    Put32LE(in, drive);
    DWORD n = 0;
    BOOL ok = devio::DeviceIoControl(c, code, in, 4, out, outSize, &n, nullptr);
    devio::CloseHandle(c);
    return ok;
}

// Two values mark trouble: EEh if the request failed, and FFh if it succeeded without writing the
// state byte.
uint8_t State(uint32_t drive)
{
    uint8_t s = 0xFF;
    return Control(IOCTL_NEXRAPOL_QUERY_DRIVE_STATE, drive, &s, 1) ? s : 0xEE;
}

TEST(ControlDevice, HidingAndReleasingADrive)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('E', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::Rom(1000).Label(L"DATA").Closed());
    auto dev = sys.Device('E');
    HANDLE h = Open('E', RW, SHARE_RW);
    uint8_t letter = 'E';
    ASSERT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0));
    wchar_t label[64] = {};
    EXPECT_TRUE(devio::GetVolumeInformationW(L"E:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::wstring(label), L"DATA");

    // The hold moves through states that the polls drive. Hiding gives 2, the poll that reports
    // the removal turns it into 1, release gives 3, and the reported medium change brings it back
    // to 0. A drive never hidden, such as number 4, reads 0.
    ASSERT_TRUE(Control(IOCTL_NEXRAPOL_HIDE_DRIVE, 5));
    EXPECT_EQ(State(5), 2);
    EXPECT_EQ(State(4), 0);

    std::vector<uint8_t> ev(8);
    ScsiRequest poll;
    poll.cdb = {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0};
    poll.cdbLength = 10;
    poll.direction = DataDirection::In;
    poll.data = ev.data();
    poll.dataLength = 8;
    ScsiReply r = dev->ClassRequest(poll);
    // The fourth byte is 00 where the drive's own replies carry 52h, so this answer was made up by
    // the filter and did not come from the drive. The removal is reported once; the next poll has
    // no event.
    EXPECT_EQ(Hex(ev.data(), 8), "00 06 04 00 03 00 00 00");
    EXPECT_EQ(State(5), 1);
    dev->ClassRequest(poll);
    EXPECT_EQ(Hex(ev.data(), 8), "00 06 04 00 00 00 00 00");
    // With room for four bytes only the header may be written. The AAh filling shows that nothing
    // goes past dataLength, while the length field still states the full 06.
    poll.dataLength = 4;
    std::fill(ev.begin(), ev.end(), 0xAA);
    dev->ClassRequest(poll);
    EXPECT_EQ(Hex(ev.data(), 8), "00 06 04 00 AA AA AA AA");

    // The file system's reads see no medium; the engine's private pass-through still works.
    std::vector<uint8_t> buf(2048);
    ScsiRequest read;
    read.cdb = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    read.cdbLength = 10;
    read.direction = DataDirection::In;
    read.data = buf.data();
    read.dataLength = 2048;
    r = dev->ClassRequest(read);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Hex(r.sense.data(), 14), "70 00 02 00 00 00 00 06 00 00 00 00 3A 00");
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    std::vector<uint8_t> spt = BuildSpt32(cdb, 10, 1, 2048, 180);
    DWORD n = 0;
    EXPECT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, spt.data(), DWORD(spt.size()), spt.data(),
                      DWORD(spt.size()), &n));
    // Byte 2 of the pass-through structure is the SCSI status, so 0 means the drive itself
    // completed the read although it is hidden from others.
    EXPECT_EQ(spt[2], 0);
    // The previous call wrote its results into the same buffer, so the request is built afresh.
    // The identical read through the standard code then fails at the call itself.
    spt = BuildSpt32(cdb, 10, 1, 2048, 180);
    EXPECT_FALSE(Ioctl(h, ioctl::kScsiPassThrough, spt.data(), DWORD(spt.size()), spt.data(), DWORD(spt.size())));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    const uint8_t tur[6] = {0};
    spt = BuildSpt32(tur, 6, 2, 0, 60);
    // TEST UNIT READY does get through the standard code on a hidden drive. Only the success of
    // the call is checked here, not the SCSI status it carries.
    EXPECT_TRUE(Ioctl(h, ioctl::kScsiPassThrough, spt.data(), DWORD(spt.size()), spt.data(), DWORD(spt.size())));
    EXPECT_FALSE(devio::GetVolumeInformationW(L"E:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

    // Release: a TEST UNIT READY whose sense has room reports the medium change once; with
    // too little room it fails without sense and the release stays pending.
    ASSERT_TRUE(Control(IOCTL_NEXRAPOL_RELEASE_DRIVE, 5));
    EXPECT_EQ(State(5), 3);
    ScsiRequest t;
    t.cdbLength = 6;
    // Twelve bytes of sense room end just before byte 12, where the additional sense code 28h
    // belongs, so the change cannot be reported. The command fails with empty sense and the state
    // stays 3; the same request with the default room then completes the release.
    r = dev->ClassRequest(t, 12);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.sense[2], 0);
    EXPECT_EQ(State(5), 3);
    r = dev->ClassRequest(t);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.sense[2], 6);
    EXPECT_EQ(r.sense[12], 0x28);
    EXPECT_EQ(State(5), 0);
    r = dev->ClassRequest(t);
    EXPECT_EQ(r.status, 0);

    // The counts are kept per code and number, so each shows that exactly one request for drive 5
    // arrived.
    EXPECT_EQ(sys.filter().CountOf(IOCTL_NEXRAPOL_HIDE_DRIVE, 5), 1u);
    EXPECT_EQ(sys.filter().CountOf(IOCTL_NEXRAPOL_RELEASE_DRIVE, 5), 1u);
    // Numbers outside 1-26 change nothing and still succeed.
    EXPECT_TRUE(Control(IOCTL_NEXRAPOL_HIDE_DRIVE, 27));
    // For this code the number is a switch and not a drive.
    EXPECT_TRUE(Control(IOCTL_NEXRAPOL_SET_ANTIDLA, 1));
    EXPECT_TRUE(sys.filter().AntiDla());
    devio::CloseHandle(h);
}

// Without the filter in the stack the class driver and the port answer its codes as unknown,
// other software's standard pass-through still reaches the drive and nothing is hidden.
TEST(DriveHandle, FilterCodesRefusedWhenTheFilterIsNotLoaded)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('E', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::Rom(1000).Label(L"DATA").Closed());
    HANDLE h = Open('E', RW, SHARE_RW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint32_t one = 1;
    const uint8_t letter = 'E';
    // The letter has to be set while the filter is still loaded, because the same call is refused
    // later. Together with the stored hide state it sets up a hold that would apply if the filter
    // were in the stack.
    ASSERT_TRUE(Ioctl(h, IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, nullptr, 0));
    sys.filter().SetHideState(5, 1);
    sys.SetFilterLoaded(false);
    uint8_t out[64] = {};
    const struct {
        const char* name;
        DWORD code;
        const void* in;
        DWORD inSize, outSize;
    } codes[] = {
        {"letter", IOCTL_NEXRAPOL_SET_DRIVE_LETTER, &letter, 1, 0},
        {"letter read", IOCTL_NEXRAPOL_GET_DRIVE_LETTER, nullptr, 0, 1},
        {"eject monitor", IOCTL_NEXRAPOL_SET_EJECT_MONITOR, &one, 4, 1},
        {"eject request", IOCTL_NEXRAPOL_GET_EJECT_REQUEST, nullptr, 0, 1},
        {"detection mode", IOCTL_NEXRAPOL_GET_DETECTION_MODE, nullptr, 0, 4},
        {"private pass-through", IOCTL_NEXRAPOL_SCSI_PASS_THROUGH, out, 64, 64},
        {"an alias", IOCTL_NEXRAPOL_SCSI_GET_ADDRESS, nullptr, 0, 32},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Ioctl(h, c.code, c.in, c.inSize, out, c.outSize));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    }
    // The hold stored before the filter went away hides nothing now.
    ScsiRequest tur;
    tur.cdbLength = 6;
    tur.timeoutSeconds = 10;
    EXPECT_EQ(sys.Device('E')->ClassRequest(tur).status, 0);
    devio::CloseHandle(h);
}

TEST(ControlDevice, AbsentWhenTheFilterIsNotLoaded)
{
    VirtualSystem sys(false);
    sys.AddDrive('D');
    HANDLE c = devio::CreateFileW(NEXRAPOL_CONTROL_DEVICE_PATH, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(c, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    sys.SetFilterLoaded(true);
    // Loading and unloading take effect without a new system: the state is 0 once the device
    // exists, and EEh again when Control can no longer open it.
    EXPECT_EQ(State(4), 0);
    sys.SetFilterLoaded(false);
    EXPECT_EQ(State(4), 0xEE);
}

}  // namespace
}  // namespace vdrive

namespace vdrive {
namespace {

// Volume descriptors written into a disc's blocks as a recording would leave them.
void PutDescriptor(Disc& d, uint32_t lba, uint8_t type, const char* id, const std::string& label = "",
                   bool joliet = false)
{
    // Lays out one 2048-byte descriptor: type in byte 0, five identifier characters from byte 1,
    // version 1 in byte 6. The label field is the 32 bytes from 40, so a label can have at most 32
    // characters, or 16 in Joliet.
    std::vector<uint8_t> b(2048, 0);
    b[0] = type;
    std::memcpy(&b[1], id, 5);
    b[6] = 1;
    if (!label.empty()) {
        // A plain label is padded with blanks. A Joliet one uses two bytes per character, high
        // byte first, so the field is zeroed and only the odd positions are filled: the J of
        // JOLIET goes to byte 41.
        std::fill(b.begin() + 40, b.begin() + 72, joliet ? 0 : ' ');
        for (size_t i = 0; i < label.size(); ++i) {
            if (joliet)
                b[40 + 2 * i + 1] = uint8_t(label[i]);
            else
                b[40 + i] = uint8_t(label[i]);
        }
        if (joliet) {
            // These three characters are the escape sequence that marks a type 2 descriptor as
            // Joliet; without them it would be an ordinary supplementary descriptor.
            b[88] = '%';
            b[89] = '/';
            b[90] = 'E';
        }
    }
    d.blocks.Put(lba, b.data(), b.size());
}

// A null fileSystem means that mounting must fail, and label is then not looked at.
struct MountCase {
    const char* name;
    std::vector<std::pair<uint8_t, std::string>> descriptors;  // type and identifier from block 16
    const wchar_t* fileSystem;  // null: not recognised
    const wchar_t* label;
};

class MountReportTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountReportTest, RecordedSessionNamesItsFileSystem)
{
    const MountCase& c = GetParam();
    VirtualSystem sys;
    auto drive = sys.AddDrive('E', DriveConfig::CdRw());
    Disc disc = CdDisc::R().Data(TrackMode::Mode1, 400, WriteStyle::TrackAtOnce).CloseSession()
                    .Data(TrackMode::Mode1, 400, WriteStyle::TrackAtOnce).Closed();
    // The mounted volume is the last session's; the first one's descriptors say otherwise.
    const uint32_t second = uint32_t(disc.tracks[1].start);
    // This descriptor is present in every case. If the first session were mounted, "NoDescriptors"
    // would succeed as CDFS and the others would show the label FIRST.
    PutDescriptor(disc, 16, 1, "CD001", "FIRST");
    uint32_t lba = second + 16;
    // The descriptors take consecutive blocks from 16 past the start of the second session. Type 1
    // is labelled PLAIN and type 2 JOLIET, so the label that comes back tells which one was used;
    // other types get none.
    for (const auto& d : c.descriptors)
        PutDescriptor(disc, lba++, d.first, d.second.c_str(), d.first == 1 ? "PLAIN" : d.first == 2 ? "JOLIET" : "",
                      d.first == 2);
    drive->Insert(disc);
    wchar_t label[64] = {}, fs[16] = {};
    const BOOL ok = devio::GetVolumeInformationW(L"E:\\", label, 64, nullptr, nullptr, nullptr, fs, 16);
    EXPECT_EQ(c.fileSystem != nullptr, ok == TRUE);
    if (c.fileSystem) {
        EXPECT_EQ(std::wstring(c.fileSystem), fs);
        EXPECT_EQ(std::wstring(c.label), label);
    } else {
        EXPECT_EQ(static_cast<DWORD>(ERROR_UNRECOGNIZED_VOLUME), ::GetLastError());
    }
    // Switched off, a disc without a file system of its own is not mounted.
    sys.Device('E')->SetMountReport(false);
    EXPECT_FALSE(devio::GetVolumeInformationW(L"E:\\", label, 64, nullptr, nullptr, nullptr, fs, 16));
}

// UDF takes precedence over ISO 9660 when both are recorded, and the Joliet label over the plain
// one. The UDF cases expect an empty label because only identifiers are written, no UDF volume
// name. The case names become test names and so may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptors, MountReportTest,
    ::testing::Values(
        MountCase{"Iso", {{1, "CD001"}, {255, "CD001"}}, L"CDFS", L"PLAIN"},
        MountCase{"JolietLabelWins", {{1, "CD001"}, {2, "CD001"}, {255, "CD001"}}, L"CDFS", L"JOLIET"},
        MountCase{"BridgeMountsUdf", {{1, "CD001"}, {255, "CD001"}, {0, "BEA01"}, {0, "NSR02"}, {0, "TEA01"}}, L"UDF", L""},
        MountCase{"Udf250", {{0, "BEA01"}, {0, "NSR03"}, {0, "TEA01"}}, L"UDF", L""},
        MountCase{"NoDescriptors", {}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

TEST(MountReport, OpenSessionIsNotMounted)
{
    VirtualSystem sys;
    auto drive = sys.AddDrive('E', DriveConfig::CdRw());
    // The disc is left open, with a valid descriptor in block 16. The refusal therefore depends on
    // the session not being closed, not on missing data.
    Disc disc = CdDisc::R().Open();
    PutDescriptor(disc, 16, 1, "CD001", "NEW");
    drive->Insert(disc);
    wchar_t label[64] = {};
    EXPECT_FALSE(devio::GetVolumeInformationW(L"E:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
}

}  // namespace
}  // namespace vdrive
