/*
 * Exercises the devio calls end to end, both on virtual devices and on real files, pipes and
 * drives. Most virtual cases install an EchoDevice under a device path, open it through
 * devio::CreateFileW and compare results, last errors and the device's own statistics. The tables
 * behind these calls are shared by the whole process, so the fixture empties the device table
 * after each test and checks that no virtual handle is left open.
 */
#include "devio/devio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Creates only the last folder level. The result is ignored, so a folder that already exists does
// no harm.
std::wstring WorkDir()
{
    // The rig's folder for this program, also when ORV_WORK did not come through.
    const wchar_t* w = _wgetenv(L"ORV_WORK");
    std::wstring dir = w ? w : L"T:\\devio_tests";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// A device that echoes ioctl input reversed and records what it was asked.
class EchoDevice : public devio::Device {
public:
    // Lives in the device and is reached by its files through a raw pointer, so the device must
    // outlive them. Tests that read the statistics hold their own shared_ptr to the device.
    struct Stats {
        std::atomic<int> opens{0};
        std::atomic<int> closes{0};
        std::atomic<int> destroyed{0};
        DWORD lastAccess = 0;
        DWORD lastShare = 0;
    };

    class File : public devio::OpenFile {
    public:
        explicit File(Stats* s) : s_(s) {}
        ~File() override { ++s_->destroyed; }
        // Two codes are set aside for failures; any other code echoes. Input 1,2,3 with room for 8
        // gives 3,2,1 and a count of 3. With room for 2 the output would be 3,2, the end of the
        // input. returned is written without a null check, which works because DeviceIoControl
        // passes its own local.
        DWORD Ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override
        {
            if (code == 0x1234)
                return ERROR_NOT_READY;
            if (code == 0x1238) {  // a result that does not fit: part of it and a warning
                *returned = outSize;
                return ERROR_MORE_DATA;
            }
            DWORD n = inSize < outSize ? inSize : outSize;
            const auto* src = static_cast<const unsigned char*>(in);
            auto* dst = static_cast<unsigned char*>(out);
            for (DWORD i = 0; i < n; ++i)
                dst[i] = src[inSize - 1 - i];
            *returned = n;
            return ERROR_SUCCESS;
        }
        DWORD Read(void* buffer, DWORD size, DWORD* done) override
        {
            std::memset(buffer, 0x5A, size);
            *done = size;
            return ERROR_SUCCESS;
        }
        // Counts the call even when it reports an error. closes tells how often this ran,
        // destroyed when the object itself went away.
        DWORD Close() override
        {
            ++s_->closes;
            return closeError;
        }
        DWORD closeError = ERROR_SUCCESS;

    private:
        Stats* s_;
    };

    // A refused open returns before the statistics change and leaves file empty. The creation
    // disposition and flags are not looked at.
    DWORD Open(DWORD access, DWORD share, DWORD, DWORD,
               std::unique_ptr<devio::OpenFile>* file) override
    {
        if (refuse != ERROR_SUCCESS)
            return refuse;
        stats.lastAccess = access;
        stats.lastShare = share;
        ++stats.opens;
        auto f = std::make_unique<File>(&stats);
        // The close result is copied at open time, so a test must set closeError before it opens
        // the handle.
        f->closeError = closeError;
        *file = std::move(f);
        return ERROR_SUCCESS;
    }

    DWORD GetVolumeInformation(devio::VolumeInformation* info) override
    {
        info->volumeName = L"DISC_LABEL";
        info->fileSystemName = L"UDF";
        info->serialNumber = 0x12345678;
        return ERROR_SUCCESS;
    }

    Stats stats;
    DWORD refuse = ERROR_SUCCESS;
    DWORD closeError = ERROR_SUCCESS;
};

class DevioTest : public ::testing::Test {
protected:
    // RemoveAllDevices leaves open handles in place, so the count catches a test that forgot to
    // close one. Emptying the table also matters between tests: one installs a device for S:, and
    // another needs S: to reach the real drive.
    void TearDown() override
    {
        devio::RemoveAllDevices();
        EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);
    }
};

// A request that a virtual device answers at once, through an OVERLAPPED: success and a
// warning fill it and set the event; a hard failure keeps the device's error, leaves the
// OVERLAPPED and the byte count as they were and signals nothing, as kernel32 does.
TEST_F(DevioTest, OverlappedRequestsReportAsKernel32Does)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\E:", dev);
    HANDLE h = devio::CreateFileW(L"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Row {
        const char* name;
        DWORD code;
        BOOL result;
        DWORD error;
        bool signalled;
        DWORD bytes;  // what the caller's count holds afterwards (preset 77)
    } rows[] = {
        {"success", 0x1000, TRUE, ERROR_SUCCESS, true, 4},
        {"warning", 0x1238, FALSE, ERROR_MORE_DATA, true, 4},
        {"hard error", 0x1234, FALSE, ERROR_NOT_READY, false, 77},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Manual reset keeps the event set after the wait, and a new event per row keeps one row's
        // signal out of the next.
        HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED ov{};
        ov.hEvent = event;
        // Marker values that a completed request must replace and a hard error must leave.
        ov.Internal = 0xDEAD;
        ov.InternalHigh = 0xBEEF;
        unsigned char in[4] = {1, 2, 3, 4}, out[4] = {};
        DWORD bytes = 77;
        ::SetLastError(0);
        EXPECT_EQ(r.result, devio::DeviceIoControl(h, r.code, in, 4, out, 4, &bytes, &ov));
        EXPECT_EQ(r.error, ::GetLastError());
        EXPECT_EQ(r.bytes, bytes);
        EXPECT_EQ(r.signalled, ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0);
        if (r.signalled) {
            EXPECT_EQ(4u, ov.InternalHigh);
            DWORD got = 0;
            // The virtual handle means nothing to kernel32. With no waiting asked for, the result
            // comes from the OVERLAPPED alone: status 0 gives TRUE, and 0x80000005 gives FALSE
            // with ERROR_MORE_DATA.
            EXPECT_EQ(r.result, ::GetOverlappedResult(h, &ov, &got, FALSE));
            EXPECT_EQ(r.error, ::GetLastError());
            EXPECT_EQ(4u, got);
        } else {
            EXPECT_EQ(0xDEADu, ov.Internal);
            EXPECT_EQ(0xBEEFu, ov.InternalHigh);
        }
        ::CloseHandle(event);
    }
    EXPECT_TRUE(devio::CloseHandle(h));
}

TEST_F(DevioTest, UnclaimedPathsReachRealFiles)
{
    std::wstring path = WorkDir() + L"\\real.bin";
    HANDLE h = devio::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(devio::IsVirtualHandle(h));
    DWORD n = 0;
    ASSERT_TRUE(devio::WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(devio::FlushFileBuffers(h));
    // A real handle can go straight to a Win32 function. The write left the file pointer at 5, so
    // it must return to 0 before the read.
    ASSERT_EQ(::SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    char buf[8] = {};
    ASSERT_TRUE(devio::ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_TRUE(devio::CloseHandle(h));
    // A missing file fails exactly as Win32 does.
    HANDLE missing = devio::CreateFileW((WorkDir() + L"\\nope\\x").c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    // The folder nope is missing, not just the file in it, hence this code and not
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The length of a real file comes from Win32, a virtual open's from its Size (none by default).
TEST_F(DevioTest, FileSizeOfRealFilesAndVirtualOpens)
{
    // Overrides Size alone; closing goes through the base Close, which succeeds. The length needs
    // more than 32 bits, so a cut to a DWORD would show.
    class SizedFile : public devio::OpenFile {
    public:
        DWORD Size(ULONGLONG* size) override
        {
            *size = 0x123456789ull;
            return ERROR_SUCCESS;
        }
    };
    class SizedDevice : public devio::Device {
    public:
        DWORD Open(DWORD, DWORD, DWORD, DWORD, std::unique_ptr<devio::OpenFile>* file) override
        {
            *file = std::make_unique<SizedFile>();
            return ERROR_SUCCESS;
        }
    };
    const std::wstring path = WorkDir() + L"\\sized.bin";
    HANDLE real = devio::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(devio::WriteFile(real, "12345", 5, &n, nullptr));
    LARGE_INTEGER size = {};
    ASSERT_TRUE(devio::GetFileSizeEx(real, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_TRUE(devio::CloseHandle(real));

    devio::InstallDevice(L"\\\\.\\S:", std::make_shared<SizedDevice>());
    devio::InstallDevice(L"\\\\.\\E:", std::make_shared<EchoDevice>());
    HANDLE sized = devio::CreateFileW(L"\\\\.\\S:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE echo = devio::CreateFileW(L"\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sized, INVALID_HANDLE_VALUE);
    ASSERT_NE(echo, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(devio::GetFileSizeEx(sized, &size));
    EXPECT_EQ(size.QuadPart, 0x123456789ll);
    // A marker: EchoDevice has no Size of its own, so the base version fails and the 7 must
    // survive.
    size.QuadPart = 7;
    EXPECT_FALSE(devio::GetFileSizeEx(echo, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(size.QuadPart, 7);
    EXPECT_TRUE(devio::CloseHandle(sized));
    EXPECT_TRUE(devio::CloseHandle(echo));
    // The closed value is still in the virtual range, so it is turned down by the table lookup and
    // not passed to Win32.
    EXPECT_FALSE(devio::GetFileSizeEx(sized, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DevioTest, NamedPipesStayReal)
{
    const wchar_t* name = L"\\\\.\\pipe\\devio_test_pipe";
    HANDLE server = ::CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                       64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The server end uses plain Win32. The client may connect before ConnectNamedPipe runs, since
    // the pipe already exists; the read works either way. FlushFileBuffers waits until the client
    // has read the reply, so closing the server later loses nothing.
    std::thread t([&] {
        ::ConnectNamedPipe(server, nullptr);
        char cmd[16] = {};
        DWORD n = 0;
        ::ReadFile(server, cmd, sizeof cmd, &n, nullptr);
        ::WriteFile(server, "ok!!", 4, &n, nullptr);
        ::FlushFileBuffers(server);
    });
    HANDLE client = devio::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(devio::IsVirtualHandle(client));
    DWORD n = 0;
    EXPECT_TRUE(devio::WriteFile(client, "\\\\.\\D:", 6, &n, nullptr));
    char reply[4] = {};
    EXPECT_TRUE(devio::ReadFile(client, reply, 4, &n, nullptr));
    EXPECT_EQ(std::string(reply, 4), "ok!!");
    EXPECT_TRUE(devio::CloseHandle(client));
    t.join();
    ::CloseHandle(server);
}

TEST_F(DevioTest, VirtualDeviceOpensByPathIgnoringCase)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\D:", dev);
    HANDLE a = devio::CreateFileW(L"\\\\.\\d:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b = devio::CreateFileW(L"\\\\.\\D:", GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    EXPECT_TRUE(devio::IsVirtualHandle(a));
    EXPECT_EQ(dev->stats.opens, 2);
    // The statistics keep the latest open, so these are the values passed for b, not a.
    EXPECT_EQ(dev->stats.lastAccess, static_cast<DWORD>(GENERIC_READ));
    EXPECT_EQ(dev->stats.lastShare, static_cast<DWORD>(FILE_SHARE_WRITE));
    EXPECT_EQ(devio::OpenVirtualHandleCount(), 2u);

    unsigned char in[3] = {1, 2, 3}, out[8] = {};
    DWORD got = 99;
    ASSERT_TRUE(devio::DeviceIoControl(a, 7, in, 3, out, 8, &got, nullptr));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_FALSE(devio::DeviceIoControl(a, 0x1234, in, 3, out, 8, &got, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

    char buf[4] = {};
    DWORD n = 0;
    ASSERT_TRUE(devio::ReadFile(b, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buf[3], 0x5A);
    // Writing was not implemented by this device.
    EXPECT_FALSE(devio::WriteFile(b, buf, 4, &n, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

    EXPECT_TRUE(devio::CloseHandle(a));
    EXPECT_TRUE(devio::CloseHandle(b));
    EXPECT_EQ(dev->stats.closes, 2);
    // The handle table held the last reference to each file, so closing also destroyed it.
    EXPECT_EQ(dev->stats.destroyed, 2);
}

TEST_F(DevioTest, ClosedVirtualHandlesAreInvalid)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\NEXRAPOL", dev);
    HANDLE h = devio::CreateFileW(L"\\\\.\\NEXRAPOL", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(devio::CloseHandle(h));
    // Lambdas without captures convert to plain function pointers, which gives calls with
    // different signatures one shape. Each must fail at the handle lookup, before a buffer is
    // touched.
    struct Row {
        const char* name;
        BOOL (*call)(HANDLE);
    };
    const Row rows[] = {
        {"close twice", [](HANDLE x) { return devio::CloseHandle(x); }},
        {"ioctl", [](HANDLE x) {
             DWORD r;
             return devio::DeviceIoControl(x, 1, nullptr, 0, nullptr, 0, &r, nullptr);
         }},
        {"read", [](HANDLE x) {
             char c;
             DWORD r;
             return devio::ReadFile(x, &c, 1, &r, nullptr);
         }},
        {"write", [](HANDLE x) {
             DWORD r;
             return devio::WriteFile(x, "x", 1, &r, nullptr);
         }},
        {"flush", [](HANDLE x) { return devio::FlushFileBuffers(x); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::SetLastError(0);
        EXPECT_FALSE(row.call(h));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A new open never gets the value just closed.
    HANDLE again = devio::CreateFileW(L"\\\\.\\NEXRAPOL", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The slot counter moves on with each open and comes back to h only after a full round of
    // 4,194,303 slots.
    EXPECT_NE(again, h);
    devio::CloseHandle(again);
}

TEST_F(DevioTest, RefusedOpenAndFailedCloseReportTheirErrors)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\E:", dev);
    dev->refuse = ERROR_SHARING_VIOLATION;
    EXPECT_EQ(devio::CreateFileW(L"\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);

    // The installed device is changed in place; the file copies closeError at the open that
    // follows.
    dev->refuse = ERROR_SUCCESS;
    dev->closeError = ERROR_GEN_FAILURE;
    HANDLE h = devio::CreateFileW(L"\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(devio::CloseHandle(h));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(devio::OpenVirtualHandleCount(), 0u);  // gone all the same
}

TEST_F(DevioTest, RemovedDeviceFallsBackToWin32AndOpenHandlesLive)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\NEXRAPOL", dev);
    HANDLE h = devio::CreateFileW(L"\\\\.\\NEXRAPOL", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The lower-case spelling finds the entry as well. Only the path is forgotten: h keeps working
    // through the handle table, and dev keeps the statistics alive for its file.
    devio::RemoveDevice(L"\\\\.\\nexrapol");
    // No such device exists under Wine: the open fails the real way.
    HANDLE real = devio::CreateFileW(L"\\\\.\\NEXRAPOL", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(real, INVALID_HANDLE_VALUE);
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    unsigned char in = 9, out = 0;
    DWORD got = 0;
    EXPECT_TRUE(devio::DeviceIoControl(h, 1, &in, 1, &out, 1, &got, nullptr));
    EXPECT_EQ(out, 9);
    EXPECT_TRUE(devio::CloseHandle(h));
}

TEST_F(DevioTest, VolumeInformationOfAnInstalledDriveRoot)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\Q:", dev);
    wchar_t name[259] = {}, fs[16] = {};
    DWORD serial = 0, maxc = 0, flags = 0;
    ASSERT_TRUE(devio::GetVolumeInformationW(L"q:\\", name, 259, &serial, &maxc, &flags, fs, 16));
    EXPECT_EQ(std::wstring(name), L"DISC_LABEL");
    EXPECT_EQ(std::wstring(fs), L"UDF");
    EXPECT_EQ(serial, 0x12345678u);
    // DISC_LABEL needs 10 + 1 = 11 characters and gets 4. The null file system buffer with size 0
    // is no failure in itself.
    EXPECT_FALSE(devio::GetVolumeInformationW(L"Q:\\", name, 4, nullptr, nullptr, nullptr,
                                              nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    // S: is the real source drive, unclaimed.
    EXPECT_TRUE(devio::GetVolumeInformationW(L"S:\\", name, 259, nullptr, nullptr, nullptr,
                                             nullptr, 0));
}

TEST_F(DevioTest, ManyThreadsOpenUseAndClose)
{
    auto dev = std::make_shared<EchoDevice>();
    devio::InstallDevice(L"\\\\.\\F:", dev);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                HANDLE h = devio::CreateFileW(L"\\\\.\\F:", GENERIC_READ, 3, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
                // The pair names the thread and the round, at most 7 and 199, so both fit a byte.
                // An answer mixed up between threads shows as a mismatch.
                unsigned char in[2] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
                unsigned char out[2] = {};
                DWORD got = 0;
                // The conditions run left to right and stop at the first failure. After a wrong
                // echo the handle is not closed, so TearDown reports it too.
                if (h == INVALID_HANDLE_VALUE ||
                    !devio::DeviceIoControl(h, 5, in, 2, out, 2, &got, nullptr) || out[0] != in[1] ||
                    out[1] != in[0] || !devio::CloseHandle(h))
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    // 8 threads x 200 rounds = 1600 opens, with every file destroyed by the time the threads are
    // joined.
    EXPECT_EQ(dev->stats.opens, 1600);
    EXPECT_EQ(dev->stats.destroyed, 1600);
}

}  // namespace
