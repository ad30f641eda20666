/*
 * Gives controller tests their surroundings: a virtual drive system, a virtual clock that counts
 * sleeps, a hidden main window that records media lock messages, and the message box watch. SetUp
 * builds these on top of the base fixture, and TearDown takes them down before calling the base.
 * The free functions create, read and list test files, and turn error reports into codes that can
 * be compared.
 */
#include "controller_rig.h"

#include <cwchar>

#include "orvantix.h"
#include "shell/window_messages.h"
#include "standins/job_script.h"

// The lock covers the count alone and is released before the base class sleeps, so other threads
// can count or query meanwhile.
void CountingClock::Sleep(DWORD milliseconds)
{
    {
        std::lock_guard<std::mutex> g(countLock_);
        ++counts_[milliseconds];
    }
    devio::VirtualClock::Sleep(milliseconds);
}

uint64_t CountingClock::SleepsOf(DWORD milliseconds) const
{
    std::lock_guard<std::mutex> g(countLock_);
    auto it = counts_.find(milliseconds);
    // A duration never slept gives 0, and the lookup adds no entry for it.
    return it == counts_.end() ? 0 : it->second;
}

void CountingClock::ClearCounts()
{
    std::lock_guard<std::mutex> g(countLock_);
    counts_.clear();
}

BOOL MediaLockFrame::CreateHidden()
{
    return CreateEx(0, AfxRegisterWndClass(0), L"controller test frame", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                    nullptr, nullptr);
}

LRESULT MediaLockFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded and answered here, so the message does not reach CWnd.
    if (message == UWM_MEDIA_LOCK) {
        mediaLocks.push_back(wParam);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void ControllerTest::SetUp()
{
    KelvasTest::SetUp();
    JobScript::Reset();
    system_ = std::make_unique<vdrive::VirtualSystem>(true, false);
    clock_ = std::make_shared<CountingClock>();
    scopedClock_ = std::make_unique<devio::ScopedClock>(clock_);
    // A thread object is made only when MFC has none for this thread; otherwise the existing one
    // is used and left in place by TearDown.
    if (!AfxGetThread())
        thread_ = std::make_unique<CWinThread>();
    ASSERT_TRUE(frame_.CreateHidden());
    // Code that looks for the application's main window finds the hidden frame, and so its
    // recorded media locks.
    AfxGetThread()->m_pMainWnd = &frame_;
    watch_.Start();
}

void ControllerTest::TearDown()
{
    watch_.Stop();
    // The pointer is cleared before the frame is destroyed, and only if it still points to this
    // frame.
    if (AfxGetThread() && AfxGetThread()->m_pMainWnd == &frame_)
        AfxGetThread()->m_pMainWnd = nullptr;
    if (frame_.GetSafeHwnd())
        frame_.DestroyWindow();
    thread_.reset();
    scopedClock_.reset();
    system_.reset();
    KelvasTest::TearDown();
}

std::shared_ptr<vdrive::VirtualDrive> ControllerTest::AddDrive(char letter, const vdrive::DriveConfig& config)
{
    return system_->AddDrive(letter, config);
}

// Picks the codes out of the message boxes shown so far, in order. Boxes without an error code are
// skipped, so a test that expects silence must look at MessageBoxes itself.
std::vector<std::wstring> ControllerTest::Reports() const
{
    std::vector<std::wstring> out;
    for (const uidriver::ShownBox& box : uidriver::MessageBoxes()) {
        size_t at = box.text.find(L"Error Code:");
        if (at == std::wstring::npos)
            continue;
        // 11 is the length of the label just found; the blanks after it are skipped too.
        at = box.text.find_first_not_of(L' ', at + 11);
        if (at != std::wstring::npos)
            out.push_back(box.text.substr(at, 9));
    }
    return out;
}

std::wstring ReportCode(int sourceFile, int line, DWORD category)
{
    wchar_t code[16];
    swprintf(code, 16, L"%02X%04X-%02X", sourceFile, line, static_cast<unsigned>(category & 0xFF));
    return code;
}

// Creates the folder or, if it exists, deletes the files directly in it. Subfolders and their
// contents stay.
std::wstring FreshFolder(const std::wstring& name)
{
    const std::wstring dir = uidriver::WorkDir() + L"\\" + name;
    ::CreateDirectoryW(dir.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ::DeleteFileW((dir + L"\\" + found.cFileName).c_str());
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    return dir;
}

// Names without their path, in the order the file system gives them. A folder that cannot be
// searched yields an empty list.
std::vector<std::wstring> FilesIn(const std::wstring& dir)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(found.cFileName);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return out;
}

// Replaces an existing file. Empty data skips the write and still succeeds, leaving an empty file;
// a short write counts as failure.
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = data.empty() || ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    ::CloseHandle(h);
    return ok && written == data.size();
}

// A missing file, an empty one and a failed or short read all give an empty vector, so callers
// that need data must check for that.
std::vector<uint8_t> ReadBytes(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size = {};
    ::GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty() && (!::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) || got != out.size()))
        out.clear();
    ::CloseHandle(h);
    return out;
}

// Repeatable pseudo-random bytes: the same seed gives the same content, and a shorter result is
// the start of a longer one. The unsigned arithmetic wraps by design of such a generator.
std::vector<uint8_t> Content(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 7;
    for (uint8_t& b : v) {
        x = x * 1103515245u + 12345u;
        // Taken from bits 16 to 23, because the low bits of this kind of generator repeat after
        // very few steps.
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Writes two patterned files, builds an ISO 9660 and Joliet image from them and returns its length
// in 2048-byte sectors. Any failure gives 0, so callers need a single check.
uint32_t MakeTwoFileIsoImage(const std::wstring& folder, const wchar_t* label, const std::wstring& image)
{
    ::CreateDirectoryW(folder.c_str(), nullptr);
    std::vector<uint8_t> text(3000), data(70000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>('a' + i % 26);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (!WriteBytes(folder + L"\\readme.txt", text) || !WriteBytes(folder + L"\\payload.bin", data)) return 0;
    HDATADISK disk = MST_CreateDatadisk();
    if (!disk || disk == INVALID_HANDLE_VALUE) return 0;
    bool ok = MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET) == ORV_OK && MST_SetVolumeLabel(disk, label) == ORV_OK;
    // After the first failure ok stays false and the remaining name is not added.
    for (const wchar_t* name : {L"readme.txt", L"payload.bin"}) {
        const HDATADISKFILE added = ok ? MST_AddDatadiskFile(disk, (folder + L"\\" + name).c_str(), L"") : nullptr;
        ok = added && added != INVALID_HANDLE_VALUE;
    }
    ok = ok && MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE) == ORV_OK;
    // Reached after success and failure alike, so the disc object is released before the early
    // return below.
    MST_DestroyDatadisk(disk);
    WIN32_FILE_ATTRIBUTE_DATA fa = {};
    if (!ok || !::GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &fa)) return 0;
    const ULONGLONG size = (static_cast<ULONGLONG>(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
    // Rounds up to whole sectors: 2049 bytes count as 2.
    return static_cast<uint32_t>((size + 2047) / 2048);
}
