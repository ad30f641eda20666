#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "mountsim/mount.h"
#include "orvantix.h"
#include "vdrive/discs.h"

namespace {

using Tree = std::map<std::wstring, std::string>;  // relative path -> content ("/" for a folder)

void Walk(const std::wstring& root, const std::wstring& rel, Tree* tree) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*tree)[rel + name] = "/";
            Walk(root, rel + name + L"\\", tree);
            continue;
        }
        std::string content;
        HANDLE f = CreateFileW((root + rel + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        char buf[4096];
        DWORD got = 0;
        while (f != INVALID_HANDLE_VALUE && ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
            content.append(buf, got);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        (*tree)[rel + name] = content;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

Tree TreeOf(const std::wstring& root) {
    Tree t;
    Walk(root, L"", &t);
    return t;
}

void PutFile(const std::wstring& path, const std::string& content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD put = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    CloseHandle(h);
}

// A source tree of long, Unicode and eight-deep names.
const std::wstring kSource = L"T:\\mountsim-src\\";
const std::wstring kLong = L"A rather long name for a file on the disc.txt";
const std::wstring kUnicode = L"\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c\u8a9e \u0436.txt";
const std::wstring kDeep = L"one\\two\\three\\four\\five\\six\\seven\\";

void MakeSource() {
    std::wstring path = kSource;
    CreateDirectoryW(path.c_str(), nullptr);
    PutFile(kSource + kLong, std::string(5000, 'L'));
    PutFile(kSource + kUnicode, "unicode");
    for (size_t at = 0; (at = kDeep.find(L'\\', at)) != std::wstring::npos; ++at)
        CreateDirectoryW((kSource + kDeep.substr(0, at)).c_str(), nullptr);
    PutFile(kSource + kDeep + L"eight.txt", std::string(70000, 'd'));
}

// The engine's ISO image of the source tree in a file system, as a disc of the given kind.
vdrive::Disc EngineDisc(unsigned long fileSystem, bool dvd) {
    MakeSource();
    HDATADISK disk = MST_CreateDatadisk();
    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), MST_SetFileSystem(disk, fileSystem));
    const auto bad = static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE);
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + kLong).c_str(), L""));
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + kUnicode).c_str(), L""));
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + L"one").c_str(), L"one"));
    const std::wstring image = L"T:\\mountsim-engine.iso";
    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE));
    MST_DestroyDatadisk(disk);

    WIN32_FILE_ATTRIBUTE_DATA fa{};
    GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &fa);
    const uint32_t blocks = static_cast<uint32_t>((fa.nFileSizeLow + 2047) / 2048);
    vdrive::Disc disc = dvd ? vdrive::DvdDisc::PlusR().Track(blocks).Closed()
                            : vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, blocks).Closed();
    uint32_t loaded = 0;
    EXPECT_TRUE(vdrive::LoadImage(disc, image, 0, &loaded));
    EXPECT_EQ(blocks, loaded);
    DeleteFileW(image.c_str());
    return disc;
}

// A top-level window of the test thread counting the R: broadcasts.
struct Listener {
    static int arrivals, removals;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_DEVICECHANGE) {
            const auto* vol = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lp);
            if (vol && vol->dbcv_devicetype == DBT_DEVTYP_VOLUME && vol->dbcv_unitmask == (1u << 17) &&
                vol->dbcv_flags == DBTF_MEDIA) {
                if (wp == DBT_DEVICEARRIVAL) ++arrivals;
                if (wp == DBT_DEVICEREMOVECOMPLETE) ++removals;
            }
            return TRUE;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    Listener() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MountsimLetterListener";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"letter", WS_OVERLAPPED, 0, 0, 100, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
        arrivals = removals = 0;
    }
    ~Listener() { DestroyWindow(hwnd); }
    HWND hwnd;
};
int Listener::arrivals, Listener::removals;

DWORD ListError(const std::wstring& pattern) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(h);
    return ERROR_SUCCESS;
}

class LetterTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = std::make_shared<vdrive::VirtualDrive>();
        std::wstring error;
        letter_ = mountsim::Letter::Bind(L'R', drive_, &error);
        ASSERT_TRUE(letter_) << std::string(error.begin(), error.end());
    }
    Listener listener_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::unique_ptr<mountsim::Letter> letter_;
};

TEST_F(LetterTest, EngineDiscsShowTheSourceAndFollowTheTray) {
    struct Case {
        const char* name;
        unsigned long fileSystem;
        bool dvd;
    };
    const Case cases[] = {
        {"ISO/Joliet CD-R", ORV_FS_ISO9660_JOLIET, false},
        {"UDF bridge DVD+R", ORV_FS_UDF102_BRIDGE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener::arrivals = Listener::removals = 0;
        drive_->Insert(EngineDisc(c.fileSystem, c.dvd));
        ASSERT_EQ("", letter_->LastError());
        EXPECT_EQ(1, Listener::arrivals);
        EXPECT_EQ(0, letter_->Unanswered());
        const Tree source = TreeOf(kSource), mounted = TreeOf(L"R:\\");
        EXPECT_EQ(source, mounted);
        EXPECT_EQ(1u, mounted.count(kDeep + L"eight.txt"));
        EXPECT_TRUE(GetFileAttributesW((L"R:\\" + kLong).c_str()) & FILE_ATTRIBUTE_READONLY);

        drive_->OpenTray();
        EXPECT_EQ(1, Listener::removals);
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
        drive_->CloseTray();
        EXPECT_EQ(2, Listener::arrivals);
        EXPECT_EQ(source, TreeOf(L"R:\\"));
        drive_->RemoveDisc();
    }
}

TEST_F(LetterTest, ModesDecideWhenTheBroadcastGoes) {
    struct Case {
        mountsim::MountMode mode;
        int beforeDeliver, afterDeliver;
    };
    const Case cases[] = {
        {mountsim::MountMode::Automatic, 1, 1},
        {mountsim::MountMode::Delayed, 0, 1},
        {mountsim::MountMode::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        letter_->SetMode(c.mode);
        Listener::arrivals = 0;
        drive_->Insert(vdrive::CdDisc::R().Audio(1000).Closed());
        EXPECT_EQ(ERROR_SUCCESS, ListError(L"R:\\Track01.cda"));  // the letter follows the disc
        EXPECT_EQ(c.beforeDeliver, Listener::arrivals);
        letter_->Deliver();
        EXPECT_EQ(c.afterDeliver, Listener::arrivals);
        drive_->RemoveDisc();
        letter_->Deliver();
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
    }
}

TEST_F(LetterTest, AudioCdListsTrackFilesFromTheToc) {
    drive_->Insert(vdrive::CdDisc::R().Audio(4500).Audio(13574).Audio(75).Closed());
    ASSERT_EQ("", letter_->LastError());
    const Tree mounted = TreeOf(L"R:\\");
    ASSERT_EQ(3u, mounted.size());
    vdrive::Disc toc;
    {
        std::lock_guard<std::mutex> g(drive_->lock());
        toc.tracks = drive_->disc().tracks;
    }
    for (uint8_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto it = mounted.find(mountsim::CdaFileName(n));
        ASSERT_NE(mounted.end(), it);
        ASSERT_EQ(44u, it->second.size());
        const auto* p = reinterpret_cast<const uint8_t*>(it->second.data());
        const uint32_t start = p[28] | p[29] << 8 | p[30] << 16 | static_cast<uint32_t>(p[31]) << 24;
        const uint32_t length = p[32] | p[33] << 8 | p[34] << 16 | static_cast<uint32_t>(p[35]) << 24;
        const vdrive::Track* t = toc.TrackByNumber(n);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(static_cast<uint32_t>(t->start), start);
        const vdrive::Track* next = toc.TrackByNumber(n + 1);
        EXPECT_EQ(next && !next->invisible ? static_cast<uint32_t>(next->start - t->start) : t->size, length);
    }
}

TEST_F(LetterTest, UnreadableSessionGivesTheReadersMessageAndNoArrival) {
    // Pattern bytes where the volume descriptors should be.
    drive_->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000).Closed());
    EXPECT_NE(std::string::npos, letter_->LastError().find("xorriso")) << letter_->LastError();
    EXPECT_EQ(0, Listener::arrivals);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
}

}  // namespace
