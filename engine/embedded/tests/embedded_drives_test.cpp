// Virtual drives chosen by ORV_VIRTUAL_DRIVES: the parser's good and malformed values, and the
// engine DLL, loaded with the default value, reading the drives through its exports.
#include <gtest/gtest.h>

#include <windows.h>

#include "orvantix.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "virtual_drives.h"

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

namespace {

TEST(VirtualDrivesValue, GoodValues)
{
    struct Row {
        const char* value;
        std::vector<std::string> parsed;  // "L kind media"
    } rows[] = {
        {"D=dvd-writer:dvd+r;E=cd-writer:audio-cd", {"D dvd-writer dvd+r", "E cd-writer audio-cd"}},
        {"d=dvd-rom:none", {"D dvd-rom none"}},
        {" F = hd-dvd-writer : hd-dvd-r ;", {"F hd-dvd-writer hd-dvd-r"}},
        {"G=cd-writer:cd-rw;H=dvd-writer:dvd-ram;I=dvd-writer:dvd+r-dl",
         {"G cd-writer cd-rw", "H dvd-writer dvd-ram", "I dvd-writer dvd+r-dl"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        std::vector<orv_embedded::DriveSpec> drives;
        std::string error;
        ASSERT_TRUE(orv_embedded::ParseVirtualDrives(r.value, &drives, &error)) << error;
        std::vector<std::string> got;
        for (const auto& d : drives) got.push_back(std::string(1, d.letter) + " " + d.kind + " " + d.media);
        EXPECT_EQ(r.parsed, got);
    }
}

TEST(VirtualDrivesValue, MalformedValuesInstallNothing)
{
    struct Row {
        const char* value;
        const char* why;
    } rows[] = {
        {"", "empty value"},
        {"D", "is not LETTER=kind:media"},
        {"D=dvd-writer", "is not LETTER=kind:media"},
        {"DE=dvd-writer:none", "is not LETTER=kind:media"},
        {"1=dvd-writer:none", "is not a drive letter"},
        {"D=blu-ray-writer:none", "unknown drive kind"},
        {"D=dvd-writer:bd-r", "unknown media"},
        {"D=dvd-writer:none;D=cd-rom:none", "given twice"},
        {"D=dvd-writer:none;;E=cd-rom:none", "empty drive entry"},
        {"D=dvd-writer:none;E=cd-rom", "is not LETTER=kind:media"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        std::vector<orv_embedded::DriveSpec> drives = {{'Z', "kept", "kept"}};
        std::string error;
        EXPECT_FALSE(orv_embedded::ParseVirtualDrives(r.value, &drives, &error));
        EXPECT_NE(std::string::npos, error.find(r.why)) << error;
        ASSERT_EQ(1u, drives.size());  // nothing taken from a malformed value
        EXPECT_EQ('Z', drives[0].letter);
    }
}

// The scripts/run default (a DVD writer with a blank DVD+R on D, a CD writer with a blank CD-R on
// E, a reader with a three-track audio CD on F), read through the exports of the engine DLL
// loaded after the value was set.
TEST(VirtualDrivesEngine, DefaultDrivesReadThroughTheExports)
{
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ORV_VIRTUAL_DRIVES", L"D=dvd-writer:dvd+r;E=cd-writer:cd-r;F=cd-rom:audio-cd"));
    ASSERT_EQ(nullptr, ::GetModuleHandleW(L"ORVANTIX.dll")) << "the DLL must load after the value is set";
    HMODULE dll = ::LoadLibraryW(L"ORVANTIX.dll");
    ASSERT_NE(nullptr, dll);
    auto open = reinterpret_cast<decltype(&DRV_OpenDrive)>(reinterpret_cast<void*>(::GetProcAddress(dll, "DRV_OpenDrive")));
    auto close = reinterpret_cast<decltype(&DRV_CloseDrive)>(reinterpret_cast<void*>(::GetProcAddress(dll, "DRV_CloseDrive")));
    auto deviceInfo = reinterpret_cast<decltype(&DRV_GetDeviceInfo)>(reinterpret_cast<void*>(::GetProcAddress(dll, "DRV_GetDeviceInfo")));
    auto mediaInfo = reinterpret_cast<decltype(&DRV_GetMediaInformation)>(reinterpret_cast<void*>(::GetProcAddress(dll, "DRV_GetMediaInformation")));
    auto tocInfo = reinterpret_cast<decltype(&DRV_GetTOCInformation)>(reinterpret_cast<void*>(::GetProcAddress(dll, "DRV_GetTOCInformation")));
    ASSERT_TRUE(open && close && deviceInfo && mediaInfo && tocInfo);

    HDRIVE d = open(4);
    ASSERT_NE(nullptr, d);
    ASSERT_NE(INVALID_HANDLE_VALUE, (HANDLE)d);
    _DEVICEINFO info{};
    EXPECT_EQ(ORV_OK, deviceInfo(d, &info));
    EXPECT_EQ(5, info.DeviceType);
    EXPECT_STREQ(L"VIRTUAL ", info.Vendor);
    _MEDIAINFORMATION media{};
    EXPECT_EQ(ORV_OK, mediaInfo(d, &media));
    EXPECT_EQ((uint32_t)ORV_MEDIA_DVD_PLUS_R, media.Media);
    EXPECT_EQ(0u, media.RecordedEnd);
    EXPECT_GT(media.FreeBlocks, 2000000u);
    EXPECT_EQ(ORV_OK, close(d));

    HDRIVE e = open(5);
    ASSERT_NE(nullptr, e);
    _MEDIAINFORMATION cd{};
    EXPECT_EQ(ORV_OK, mediaInfo(e, &cd));
    EXPECT_EQ((uint32_t)ORV_MEDIA_CD_R, cd.Media);
    EXPECT_EQ(0u, cd.RecordedEnd);
    EXPECT_EQ(ORV_OK, close(e));

    HDRIVE f = open(6);
    ASSERT_NE(nullptr, f);
    uint32_t starts[8] = {};
    _TOCINFORMATION toc = {0, 0, 0, starts, 0};
    EXPECT_EQ(ORV_OK, tocInfo(f, &toc, 802));
    EXPECT_EQ(1, toc.FirstTrack);
    EXPECT_EQ(3, toc.LastTrack);
    // 4, 5 and 6 seconds with a 2-second pause before the second and third.
    EXPECT_EQ(0u, starts[0]);
    EXPECT_EQ(450u, starts[1]);
    EXPECT_EQ(975u, starts[2]);
    EXPECT_EQ(1425u, toc.LeadOutStart);
    EXPECT_EQ(ORV_OK, close(f));
}

std::string FileText(const std::wstring& path)
{
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A recorded disc dumped for its drive letter: the data blocks of its complete sessions from
// block 0 and the start of the last one; the audio tracks, an open session and a disc without
// data give no data blocks.
TEST(VirtualDrivesDump, DataOfCompleteSessionsFromBlockZero)
{
    using vdrive::TrackMode;
    using vdrive::WriteStyle;
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, ::GetTempPathW(MAX_PATH, temp));
    const std::wstring folder = std::wstring(temp) + L"orv_dump_test";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    struct Row {
        const char* name;
        vdrive::Disc disc;
        uint16_t lastTrack;  // the image ends with this track and its session starts there; 0: no data
    };
    const Row rows[] = {
        {"two closed sessions", vdrive::CdDisc::R()
                                     .Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce)
                                     .CloseSession()
                                     .Data(TrackMode::Mode1, 200, WriteStyle::TrackAtOnce)
                                     .CloseSession()
                                     .Open(),
         2},
        {"open second session", vdrive::CdDisc::R()
                                     .Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce)
                                     .CloseSession()
                                     .Data(TrackMode::Mode1, 200, WriteStyle::TrackAtOnce)
                                     .Open(),
         1},
        {"audio only", vdrive::CdDisc::Rom().Audio(300).Closed(), 0},
        {"blank", vdrive::CdDisc::R().Open(), 0},
        {"dvd", vdrive::DvdDisc::PlusR().Track(700).Closed(), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto drive = std::make_shared<vdrive::VirtualDrive>(vdrive::DriveConfig::DvdWriter());
        drive->Insert(r.disc);
        uint32_t blocks = 0, lastStart = 0;
        if (r.lastTrack) {
            // Data tracks with their run-out; between sessions the lead-in's blocks.
            const vdrive::Track* last = r.disc.TrackByNumber(r.lastTrack);
            ASSERT_NE(nullptr, last);
            blocks = uint32_t(last->start) + last->recorded;
            lastStart = uint32_t(last->start);
        }
        ASSERT_TRUE(orv_embedded::DumpDisc(*drive, 'Q', folder));
        const std::string image = FileText(folder + L"\\Q.iso");
        ASSERT_EQ(size_t(blocks) * 2048, image.size());
        EXPECT_EQ(std::to_string(lastStart) + "\n", FileText(folder + L"\\Q.session"));
        if (blocks) {
            // The last block of the image is the disc's own.
            std::vector<uint8_t> last(2048);
            r.disc.ReadUser(blocks - 1, last.data(), last.size());
            EXPECT_EQ(0, memcmp(last.data(), image.data() + image.size() - 2048, 2048));
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder + L"\\Q.iso.part").c_str()));
    }
}

}  // namespace
