// Ground for the engine controllers' tests: the real engine with virtual drives behind the
// prefix's folder-backed CD-ROM letters, a counting virtual clock, the framework's seams, a
// fresh job script, and a hidden frame as this thread's main window that records what the
// engine's eject watcher sends it.
#pragma once
#include "kelvas_fixture.h"
#include "recording_watch.h"

#include "afxwin.h"
#include "devio/clock.h"
#include "devio/devio.h"
#include "vdrive/devices.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The prefix's CD-ROM letters in the order the system lists them. A letter without a virtual
// drive is a CD-ROM drive that answers no MMC command.
constexpr char kCdLetters[] = {'R', 'U', 'V'};

inline int DriveNumber(char letter) { return letter - 'A' + 1; }

// Virtual time that also counts the pauses by their length.
class CountingClock : public devio::VirtualClock {
public:
    void Sleep(DWORD milliseconds) override;
    uint64_t SleepsOf(DWORD milliseconds) const;
    void ClearCounts();

private:
    mutable std::mutex countLock_;
    std::map<DWORD, uint64_t> counts_;
};

// Records the media-lock messages; it is never shown.
class MediaLockFrame : public CWnd {
public:
    BOOL CreateHidden();
    std::vector<WPARAM> mediaLocks;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// "SSLLLL-CC" of a report from that source file and line with that category.
std::wstring ReportCode(int sourceFile, int line, DWORD category);

// A fresh, empty folder of the test work folder.
std::wstring FreshFolder(const std::wstring& name);
// The names of the files (not folders) in a folder.
std::vector<std::wstring> FilesIn(const std::wstring& dir);
// A whole file written (replaced) or read; reading gives nothing for a missing or short file.
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadBytes(const std::wstring& path);
// Reproducible pseudo-random bytes: one seed, one content.
std::vector<uint8_t> Content(size_t bytes, uint32_t seed);
// The engine's ISO9660/Joliet image (at image) of two files it writes into folder, readme.txt
// (3000 letters) and payload.bin (70000 bytes), under the volume label; its size in 2048-byte
// blocks, 0 when it could not be made.
uint32_t MakeTwoFileIsoImage(const std::wstring& folder, const wchar_t* label, const std::wstring& image);

class ControllerTest : public KelvasTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<vdrive::VirtualDrive> AddDrive(char letter, const vdrive::DriveConfig& config);
    vdrive::DriveDevice& Device(char letter) { return *system_->Device(letter); }
    // Error reports shown so far, as the "SSLLLL-CC" of their "Error Code:" lines.
    std::vector<std::wstring> Reports() const;

    std::unique_ptr<vdrive::VirtualSystem> system_;
    std::shared_ptr<CountingClock> clock_;
    std::unique_ptr<devio::ScopedClock> scopedClock_;
    std::unique_ptr<CWinThread> thread_;
    MediaLockFrame frame_;
    RecordingWatch watch_;
};
