// The filter installation against SetupAPI and the AutoPlay hook across processes. Both touch
// the whole Wine prefix or desktop, so this program runs alone.
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvantix.h"

namespace {

// The setup class and the device interface class Windows uses for CD-ROM drives.
const GUID kCdromClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kCdromInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Stops at the first empty string or at the end of the list, so extra zeros at the end of a buffer
// add nothing.
std::wstring MultiSzText(const std::wstring& list)
{
    // "a\0b\0\0" shown as "a b"
    std::wstring out;
    for (size_t i = 0; i < list.size() && list[i];) {
        const size_t n = std::wcslen(list.c_str() + i);
        if (!out.empty()) out += L' ';
        out += list.substr(i, n);
        i += n + 1;
    }
    return out;
}

// A CD-ROM device registered in the test prefix for the length of one test.
class FakeCdromDevice {
public:
    // Each step needs the one before it, and a failure leaves ok_ false. A test must check Ok()
    // before it uses the device.
    FakeCdromDevice()
    {
        set_ = SetupDiCreateDeviceInfoList(&kCdromClass, nullptr);
        if (set_ == INVALID_HANDLE_VALUE) return;
        data_.cbSize = sizeof data_;
        if (!SetupDiCreateDeviceInfoW(set_, L"OrvTestCdRom", &kCdromClass, L"test drive", nullptr,
                                      DICD_GENERATE_ID, &data_))
            return;
        if (!SetupDiRegisterDeviceInfo(set_, &data_, 0, nullptr, nullptr, nullptr)) return;
        // Set before the interface is created, so the destructor removes the device even when that
        // last step fails.
        registered_ = true;
        SP_DEVICE_INTERFACE_DATA iface = {};
        iface.cbSize = sizeof iface;
        ok_ = SetupDiCreateDeviceInterfaceW(set_, &data_, &kCdromInterface, nullptr, 0, &iface) != FALSE;
    }
    // Removes the device before destroying the set that the removal needs. A registered device
    // outlives the program and would be found by the next test.
    ~FakeCdromDevice()
    {
        if (registered_) {
            EXPECT_TRUE(SetupDiRemoveDevice(set_, &data_));
        }
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    bool Ok() const { return ok_; }
    // The list must bring its own terminators; its size goes over in bytes, counting them.
    bool SetFilters(const std::wstring& list)
    {
        return SetupDiSetDeviceRegistryPropertyW(set_, &data_, SPDRP_LOWERFILTERS,
                                                 reinterpret_cast<const BYTE*>(list.data()),
                                                 DWORD(list.size() * sizeof(wchar_t))) != FALSE;
    }
    // The list as words, "(none)" when the value is gone.
    std::wstring Filters()
    {
        DWORD type = 0, size = 0;
        // The first call has no buffer and serves to learn the size in bytes; a size of 0 counts
        // as no value.
        SetupDiGetDeviceRegistryPropertyW(set_, &data_, SPDRP_LOWERFILTERS, &type, nullptr, 0, &size);
        if (!size) return L"(none)";
        // Two more zero characters end the list even if the stored value lacks its terminators.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, 0);
        if (!SetupDiGetDeviceRegistryPropertyW(set_, &data_, SPDRP_LOWERFILTERS, &type,
                                               reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
            return L"(none)";
        return MultiSzText(std::wstring(buffer.data(), buffer.size()));
    }

private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA data_ = {};
    bool registered_ = false;
    bool ok_ = false;
};

// Without a CD-ROM device both calls succeed and ask for no reboot.
TEST(FilterInstallSetupApi, NoDevicesChangesNothing)
{
    EXPECT_EQ(DRV_Initialize(), ORV_OK);
    EXPECT_EQ(DRV_Uninstall(), ORV_OK);
}

TEST(FilterInstallSetupApi, ADeviceGetsTheFilterFirstAndLosesItAgain)
{
    FakeCdromDevice device;
    ASSERT_TRUE(device.Ok());
    // The text has 18 characters, 8 + 1 + 8 + 1, and the length 19 takes in the literal's own
    // terminator, which makes the closing double zero. The filter's name is in capitals and in
    // second place, so the installation must find it regardless of case and move it to the front,
    // not add it twice.
    ASSERT_TRUE(device.SetFilters(std::wstring(L"otherflt\0NEXRAPOL\0", 19)));
    ASSERT_EQ(device.Filters(), L"otherflt NEXRAPOL");
    // Wine cannot restart a device: the change takes effect after a reboot.
    EXPECT_EQ(DRV_Initialize(), ORV_ERR_REBOOT_REQUIRED);
    EXPECT_EQ(device.Filters(), L"nexrapol otherflt");
    EXPECT_EQ(DRV_Initialize(), ORV_OK);  // first already: nothing to do
    EXPECT_EQ(device.Filters(), L"nexrapol otherflt");
    // Removes its own entry and leaves the other filter in place.
    EXPECT_EQ(DRV_Uninstall(), ORV_OK);
    EXPECT_EQ(device.Filters(), L"otherflt");
}

// With no other filter in the list, the uninstall has to leave no empty list behind. The second
// round shows that installing works again after that.
TEST(FilterInstallSetupApi, ALoneEntryGoesWithItsValue)
{
    FakeCdromDevice device;
    ASSERT_TRUE(device.Ok());
    EXPECT_EQ(device.Filters(), L"(none)");
    EXPECT_EQ(DRV_Initialize(), ORV_ERR_REBOOT_REQUIRED);
    EXPECT_EQ(device.Filters(), L"nexrapol");
    EXPECT_EQ(DRV_Uninstall(), ORV_OK);
    EXPECT_EQ(device.Filters(), L"(none)");
    // Whatever Wine keeps after the removal reads as an empty list.
    EXPECT_EQ(DRV_Initialize(), ORV_ERR_REBOOT_REQUIRED);
    EXPECT_EQ(device.Filters(), L"nexrapol");
    EXPECT_EQ(DRV_Uninstall(), ORV_OK);
}

// ---- The AutoPlay hook, through the engine DLL (the static library has no module handle) ----

std::wstring WorkFolder()
{
    wchar_t base[MAX_PATH] = {};
    // Falls back to the temporary folder when ORV_WORK is not set.
    if (!GetEnvironmentVariableW(L"ORV_WORK", base, MAX_PATH)) GetTempPathW(MAX_PATH, base);
    // Trailing backslashes go, since the callers add their own before the file name.
    std::wstring b = base;
    while (!b.empty() && b.back() == L'\\') b.pop_back();
    // The result is not needed: the folder may exist already, and SetUp checks for the files
    // themselves.
    CreateDirectoryW(b.c_str(), nullptr);
    return b;
}

// Another program with its output on a pipe.
class Child {
public:
    // Starts the program with its output and error stream on a pipe. A failure shows in Started(),
    // which a test must check before it reads or waits.
    explicit Child(const std::wstring& commandLine)
    {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&read_, &writeEnd, &sa, 0)) return;
        // Both ends were created inheritable; the child needs the write end alone, so the read end
        // is taken out.
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        // CreateProcessW may write into its command line, so it gets a copy that can be changed.
        std::wstring line = commandLine;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            process_ = pi.hProcess;
            CloseHandle(pi.hThread);
        } else {
            // Saved at once, because the CloseHandle below could change the last error.
            error_ = GetLastError();
        }
        // While this process held a write end open, a read would not end when the child exits.
        CloseHandle(writeEnd);
    }
    ~Child()
    {
        if (process_) {
            WaitForSingleObject(process_, 30000);
            CloseHandle(process_);
        }
        if (read_) CloseHandle(read_);
    }
    bool Started() const { return process_ != nullptr; }
    DWORD Error() const { return error_; }
    // Reads one byte at a time so that nothing after the newline is taken from the pipe. It waits
    // until the child has written a line, or returns what came when the pipe closes, and drops the
    // carriage return.
    std::string Line()
    {
        std::string line;
        char c;
        DWORD got = 0;
        while (ReadFile(read_, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r') line += c;
        return line;
    }
    // Waits up to 30 seconds; 0xFFFFFFFF means that the child did not end in time.
    DWORD ExitCode()
    {
        DWORD code = 0xFFFFFFFF;
        if (WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD error_ = 0;
};

using HookFn = BOOL(__cdecl*)(void);

class AutoPlayHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring work = WorkFolder();
        dll_ = work + L"\\ORVANTIX.dll";
        helper_ = work + L"\\hook_window.exe";
        // Put there by the engine_system_files step before this program runs.
        ASSERT_NE(GetFileAttributesW(dll_.c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_NE(GetFileAttributesW(helper_.c_str()), INVALID_FILE_ATTRIBUTES);
        module_ = LoadLibraryW(dll_.c_str());
        ASSERT_NE(module_, nullptr) << GetLastError();
        hook_ = reinterpret_cast<HookFn>(reinterpret_cast<void*>(GetProcAddress(module_, "UTL_AutoRunHook")));
        unhook_ = reinterpret_cast<HookFn>(reinterpret_cast<void*>(GetProcAddress(module_, "UTL_AutoRunUnhook")));
        ASSERT_TRUE(hook_ && unhook_);
        // Windows gives every program that registers this string the same number, so the helper's
        // window knows the message too.
        queryCancelAutoPlay_ = RegisterWindowMessageW(L"QueryCancelAutoPlay");
    }
    // Runs after a failed SetUp as well, hence the checks. The hook must go before the DLL, which
    // holds its code.
    void TearDown() override
    {
        // Wine keeps a global hook after its installer exits: never leave one behind.
        if (unhook_) unhook_();
        if (module_) FreeLibrary(module_);
    }
    LRESULT Send(HWND window, UINT message)
    {
        // A value no window here answers with, so a send that times out cannot pass for a real
        // answer.
        DWORD_PTR answer = 0xDEAD;
        EXPECT_TRUE(SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, 20000, &answer));
        return LRESULT(answer);
    }
    // A second process's UTL_AutoRunHook.
    DWORD InstallFromAnotherProcess()
    {
        // The paths are quoted because the work folder may contain spaces. The helper exits with 1
        // if it installed a hook and 0 if it was refused; 10 and 11 mean it could not load the DLL
        // or find its functions.
        Child child(L"\"" + helper_ + L"\" install \"" + dll_ + L"\"");
        EXPECT_TRUE(child.Started()) << child.Error();
        if (!child.Started()) return 0xFFFFFFFF;
        return child.ExitCode();
    }

    std::wstring dll_, helper_;
    HMODULE module_ = nullptr;
    HookFn hook_ = nullptr, unhook_ = nullptr;
    UINT queryCancelAutoPlay_ = 0;
};

// A second install is refused rather than counted, so a single unhook is enough, and the pair can
// be used again afterwards.
TEST_F(AutoPlayHook, InstallOnceUnhookOnce)
{
    EXPECT_FALSE(unhook_());  // none installed
    EXPECT_TRUE(hook_());
    EXPECT_FALSE(hook_());  // installed already
    EXPECT_TRUE(unhook_());
    EXPECT_FALSE(unhook_());
    EXPECT_TRUE(hook_());
    EXPECT_TRUE(unhook_());
}

TEST_F(AutoPlayHook, AnotherProcessSeesTheHookUntilItGoes)
{
    EXPECT_EQ(InstallFromAnotherProcess(), 1u);  // none installed: it installs (and removes) one
    ASSERT_TRUE(hook_());
    // This process's hook is still in place, so the other process must be refused: the DLL's check
    // reaches across processes.
    EXPECT_EQ(InstallFromAnotherProcess(), 0u);
    EXPECT_TRUE(unhook_());
    EXPECT_EQ(InstallFromAnotherProcess(), 1u);
}

TEST_F(AutoPlayHook, AnotherProgramsWindowCancelsAutoPlay)
{
    Child window(L"\"" + helper_ + L"\" window");
    ASSERT_TRUE(window.Started()) << window.Error();
    // The helper prints its window handle in hexadecimal as its first line, and window handles are
    // valid across processes. Waiting for the line also ensures that the window exists.
    HWND hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::stoull(window.Line(), nullptr, 16)));
    ASSERT_TRUE(IsWindow(hwnd));

    EXPECT_EQ(Send(hwnd, queryCancelAutoPlay_), 0);  // the window's own answer
    EXPECT_EQ(Send(hwnd, WM_APP + 7), 0x5A5A);
    ASSERT_TRUE(hook_());
    EXPECT_EQ(Send(hwnd, queryCancelAutoPlay_), 1);  // the hook's
    EXPECT_EQ(Send(hwnd, WM_APP + 7), 0x5A5A);       // other messages pass on
    ASSERT_TRUE(unhook_());
    EXPECT_EQ(Send(hwnd, queryCancelAutoPlay_), 0);

    // Posted, so it does not wait. The window is destroyed, its message loop ends and the helper
    // exits with 0, which ExitCode waits for.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(window.ExitCode(), 0u);
}

}  // namespace
