/*
 * Tests the letter from both ends: a disc changed in the virtual drive, and the engine writing,
 * erasing and ejecting through that drive. The engine makes an image from a source tree on T:, the
 * image is loaded onto a virtual disc, and the tree read back through R: must equal the source.
 * Listener windows count the broadcasts. The letter works on its own thread, so each change is
 * followed by a wait until it is idle before anything is checked. LetterTest covers the letter
 * alone, and EngineLetter adds the engine and the filter whose release triggers a new mount.
 */
#include <windows.h>

#include <commdlg.h>
#include <dbt.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devio/clock.h"
#include "mountsim/mount.h"
#include "orvantix.h"
#include "recording/write_parameters.h"
#include "uidriver/uidriver.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "volume_listener.h"

namespace {

using Tree = std::map<std::wstring, std::string>;  // relative path -> content ("/" for a folder)

// Collects everything below root + rel into tree. rel is empty or ends in a backslash, and keys
// leave out root, so trees read from different places can be compared. A folder that cannot be
// listed adds nothing.
void Walk(const std::wstring& root, const std::wstring& rel, Tree* tree) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        // These two lead back to the folder itself and its parent, and following them would not
        // end.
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
        // A file that cannot be opened stays in the tree with empty content, so a comparison with
        // a non-empty source file fails on it.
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

// A failed ASSERT leaves only this helper; the caller goes on, with the failure recorded.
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

// Can run again over an existing tree: files are rewritten and errors for folders that exist are
// ignored. Both large files exceed one 2048-byte block and the 4096-byte read buffer, so a break
// in a file's middle is noticed.
void MakeSource() {
    std::wstring path = kSource;
    CreateDirectoryW(path.c_str(), nullptr);
    PutFile(kSource + kLong, std::string(5000, 'L'));
    PutFile(kSource + kUnicode, "unicode");
    // CreateDirectoryW makes one level at a time, so the path is cut at each backslash: one, then
    // one\two, down to seven. Each parent exists before its child.
    for (size_t at = 0; (at = kDeep.find(L'\\', at)) != std::wstring::npos; ++at)
        CreateDirectoryW((kSource + kDeep.substr(0, at)).c_str(), nullptr);
    PutFile(kSource + kDeep + L"eight.txt", std::string(70000, 'd'));
}

// The engine's data disc of the source tree in a file system.
HDATADISK SourceDisk(unsigned long fileSystem) {
    MakeSource();
    HDATADISK disk = MST_CreateDatadisk();
    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), MST_SetFileSystem(disk, fileSystem));
    const auto bad = static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE);
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + kLong).c_str(), L""));
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + kUnicode).c_str(), L""));
    // The folder is added by its top name alone; the files below it have to come along.
    EXPECT_NE(bad, MST_AddDatadiskFile(disk, (kSource + L"one").c_str(), L"one"));
    return disk;
}

using DiscOfBlocks = vdrive::Disc (*)(uint32_t blocks);
// These three share a signature so that a test table can name the kind of disc while EngineDisc
// supplies the size.
vdrive::Disc CdROf(uint32_t blocks) { return vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, blocks).Closed(); }
vdrive::Disc CdRwOf(uint32_t blocks) { return vdrive::CdDisc::Rw().Data(vdrive::TrackMode::Mode1, blocks).Closed(); }
vdrive::Disc DvdPlusROf(uint32_t blocks) { return vdrive::DvdDisc::PlusR().Track(blocks).Closed(); }

// The engine's ISO image of the source tree, loaded onto a disc.
vdrive::Disc EngineDisc(unsigned long fileSystem, DiscOfBlocks make) {
    // The disc cannot be made first: its size in blocks is known only after the engine has written
    // the image.
    HDATADISK disk = SourceDisk(fileSystem);
    const std::wstring image = L"T:\\mountsim-engine.iso";
    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE));
    MST_DestroyDatadisk(disk);

    WIN32_FILE_ATTRIBUTE_DATA fa{};
    GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &fa);
    // Rounds up to whole blocks: 2049 bytes need 2. Only the low half of the size is read, which
    // is enough for this small tree.
    const uint32_t blocks = static_cast<uint32_t>((fa.nFileSizeLow + 2047) / 2048);
    vdrive::Disc disc = make(blocks);
    uint32_t loaded = 0;
    EXPECT_TRUE(vdrive::LoadImage(disc, image, 0, &loaded));
    // A smaller count would mean that the end of the image did not reach the disc.
    EXPECT_EQ(blocks, loaded);
    DeleteFileW(image.c_str());
    return disc;
}

// True for an arrival of media in R:, which is bit 17 of the unit mask. Some device messages carry
// no record, so the pointer is tested before the fields.
bool IsRArrival(WPARAM wp, LPARAM lp) {
    const auto* vol = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lp);
    return wp == DBT_DEVICEARRIVAL && vol && vol->dbcv_devicetype == DBT_DEVTYP_VOLUME &&
           vol->dbcv_unitmask == (1u << 17) && vol->dbcv_flags == DBTF_MEDIA;
}

// Counts the R: broadcasts.
struct Listener : VolumeListener {
    Listener() : VolumeListener(1u << 17) {}
};

// Turns a listing into one error code. ERROR_PATH_NOT_FOUND means that the folder behind the
// letter is gone, whereas a folder without a match would give ERROR_FILE_NOT_FOUND.
DWORD ListError(const std::wstring& pattern) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(h);
    return ERROR_SUCCESS;
}

// Binds R: to a new drive before each test. Members are destroyed from the last to the first, so
// the letter goes while the drive it observes and the window it may still be sending to exist.
class LetterTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = std::make_shared<vdrive::VirtualDrive>();
        std::wstring error;
        letter_ = mountsim::Letter::Bind(L'R', drive_, &error);
        ASSERT_TRUE(letter_) << std::string(error.begin(), error.end());
    }
    // The letter's thread handles a change later, as the system does; the test waits for it.
    void Settle() { ASSERT_TRUE(letter_->WaitIdle()); }
    Listener listener_;
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::unique_ptr<mountsim::Letter> letter_;
};

// Takes one disc of each file system through insertion, opening and closing the tray, and removal.
// The letter must show the whole source again after the tray closes.
TEST_F(LetterTest, EngineDiscsShowTheSourceAndFollowTheTray) {
    struct Case {
        const char* name;
        unsigned long fileSystem;
        DiscOfBlocks disc;
    };
    const Case cases[] = {
        {"ISO/Joliet CD-R", ORV_FS_ISO9660_JOLIET, CdROf},
        {"UDF bridge DVD+R", ORV_FS_UDF102_BRIDGE, DvdPlusROf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters belong to the class, not to a window, so they carry over from case to case
        // unless they are reset.
        Listener::arrivals = Listener::removals = 0;
        drive_->Insert(EngineDisc(c.fileSystem, c.disc));
        Settle();
        ASSERT_EQ("", letter_->LastError());
        EXPECT_EQ(1, Listener::arrivals);
        EXPECT_EQ(0, letter_->Unanswered());
        const Tree source = TreeOf(kSource), mounted = TreeOf(L"R:\\");
        EXPECT_EQ(source, mounted);
        // Equal trees alone would also pass if both lacked the deepest file.
        EXPECT_EQ(1u, mounted.count(kDeep + L"eight.txt"));
        EXPECT_TRUE(GetFileAttributesW((L"R:\\" + kLong).c_str()) & FILE_ATTRIBUTE_READONLY);

        drive_->OpenTray();
        Settle();
        EXPECT_EQ(1, Listener::removals);
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
        drive_->CloseTray();
        Settle();
        // One arrival from the insertion and one from closing the tray.
        EXPECT_EQ(2, Listener::arrivals);
        EXPECT_EQ(source, TreeOf(L"R:\\"));
        // Leaves the drive empty for the next case, which inserts its own disc.
        drive_->RemoveDisc();
        Settle();
    }
}

// The folder follows the disc in every mode; only the broadcast differs. Automatic sends it before
// Deliver is called, Delayed keeps it until then, and None drops it, so Deliver has nothing to
// send.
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
        Settle();
        EXPECT_EQ(ERROR_SUCCESS, ListError(L"R:\\Track01.cda"));  // the letter follows the disc
        EXPECT_EQ(c.beforeDeliver, Listener::arrivals);
        // In Automatic mode nothing is held, so the count stays at 1 and a second broadcast for
        // the same disc would show.
        letter_->Deliver();
        EXPECT_EQ(c.afterDeliver, Listener::arrivals);
        drive_->RemoveDisc();
        Settle();
        // Sends the removal that Delayed mode is holding, so the case ends with nothing waiting.
        letter_->Deliver();
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
    }
}

// Each case starts and ends with a shown audio disc, so the cases can follow one another. Each
// loss must give exactly one removal and each return exactly one arrival.
TEST_F(LetterTest, EveryWayOfLosingTheDiscUnmountsAndComesBack) {
    using Change = void (*)(vdrive::VirtualDrive&);
    struct Case {
        const char* name;
        // Plain function pointers are enough because the lambdas in the table capture nothing.
        Change gone, back;
    };
    const Case cases[] = {
        {"tray opened", [](vdrive::VirtualDrive& d) { d.OpenTray(); },
         [](vdrive::VirtualDrive& d) { d.CloseTray(); }},
        {"disc taken out", [](vdrive::VirtualDrive& d) { d.RemoveDisc(); },
         [](vdrive::VirtualDrive& d) { d.Insert(vdrive::CdDisc::R().Audio(1000).Closed()); }},
        {"drive removed", [](vdrive::VirtualDrive& d) { d.SetRemoved(true); },
         [](vdrive::VirtualDrive& d) { d.SetRemoved(false); }},
    };
    drive_->Insert(vdrive::CdDisc::R().Audio(1000).Closed());
    Settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener::arrivals = Listener::removals = 0;
        c.gone(*drive_);
        Settle();
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
        EXPECT_EQ(1, Listener::removals);
        c.back(*drive_);
        Settle();
        EXPECT_EQ(ERROR_SUCCESS, ListError(L"R:\\Track01.cda"));
        EXPECT_EQ(1, Listener::arrivals);
    }
    EXPECT_EQ(0, letter_->Unanswered());
}

// Checks both edges of the delay: with 2000 ms set, nothing happens after 1999, and the mount
// comes with the one millisecond more. A removal is delayed in the same way.
TEST_F(LetterTest, DelayedByMountsOnTheProcessClock) {
    auto clock = std::make_shared<devio::VirtualClock>();
    devio::ScopedClock scoped(clock);
    letter_->SetMode(mountsim::MountMode::DelayedBy, 2000);
    struct Step {
        const char* name;
        void (*change)(vdrive::VirtualDrive&);
        // Virtual milliseconds to move the clock after the change, so the delay costs the test no
        // real time.
        DWORD advanceMs;
        DWORD listError;  // of R:\Track01.cda
        int arrivals, removals;
    };
    const Step steps[] = {
        {"inserted", [](vdrive::VirtualDrive& d) { d.Insert(vdrive::CdDisc::R().Audio(1000).Closed()); }, 0,
         ERROR_PATH_NOT_FOUND, 0, 0},
        {"a moment short", nullptr, 1999, ERROR_PATH_NOT_FOUND, 0, 0},
        {"due", nullptr, 1, ERROR_SUCCESS, 1, 0},
        {"taken out", [](vdrive::VirtualDrive& d) { d.RemoveDisc(); }, 0, ERROR_SUCCESS, 1, 0},
        {"gone after the delay", nullptr, 2000, ERROR_PATH_NOT_FOUND, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.change) s.change(*drive_);
        if (s.advanceMs) clock->Sleep(s.advanceMs);
        // Returns at once for a change that is not due, since that counts as idle, and waits for
        // one that has just become due.
        Settle();
        EXPECT_EQ(s.listError, ListError(L"R:\\Track01.cda"));
        EXPECT_EQ(s.arrivals, Listener::arrivals);
        EXPECT_EQ(s.removals, Listener::removals);
    }
}

// Returns the first match among all descendants, not just direct children, or null. The class name
// is compared without regard to case.
HWND FindChildOfClass(HWND parent, const wchar_t* cls) {
    struct Search {
        const wchar_t* cls;
        HWND found;
    } search{cls, nullptr};
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t name[64] = L"";
            GetClassNameW(h, name, 64);
            if (lstrcmpiW(name, s->cls) != 0) return TRUE;
            s->found = h;
            // Returning FALSE ends the enumeration, so a later window of the same class does not
            // replace this one.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Looks at the letter through the system's own dialog, which lists it by a different path from the
// file calls in the other tests.
TEST_F(LetterTest, OpenFileDialogAtTheLetterListsTheMountedNames) {
    drive_->Insert(EngineDisc(ORV_FS_ISO9660_JOLIET, CdROf));
    Settle();
    ASSERT_EQ("", letter_->LastError());

    // The system's own open dialog, on a thread of its own since it blocks until closed.
    const std::wstring title = L"Open from the mounted disc";
    // The thread uses title by reference, so it has to be joined before this function returns.
    std::thread shown([&title] {
        wchar_t file[MAX_PATH] = L"";
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        ofn.lpstrInitialDir = L"R:\\";
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
        GetOpenFileNameW(&ofn);
    });
    HWND dialog = uidriver::FindWindowByTitle(title);
    HWND list = dialog ? FindChildOfClass(dialog, L"SysListView32") : nullptr;
    std::vector<std::wstring> names;
    // The list fills while the dialog is already visible, so it is read afresh until it has the
    // three entries of the source's top level: two files and the folder one.
    const bool listed = list && uidriver::WaitUntil(
                                    [&] {
                                        names.clear();
                                        for (const auto& row : uidriver::ReadListView(list))
                                            if (!row.empty()) names.push_back(row[0]);
                                        return names.size() >= 3;
                                    },
                                    uidriver::kDefaultTimeoutMs, "the open dialog's list of R:\\");
    if (listed) {
        EXPECT_TRUE(uidriver::SaveWindowPng(dialog, "opendialog_r_mounted"));
        // The shell may hide the extension of a known type.
        auto shows = [&names](const std::wstring& name) {
            // A name without a dot is kept whole: rfind returns npos for one, and substr then
            // takes everything.
            const std::wstring bare = name.substr(0, name.rfind(L'.'));
            for (const std::wstring& n : names)
                if (n == name || n == bare) return true;
            return false;
        };
        EXPECT_TRUE(shows(kLong));
        EXPECT_TRUE(shows(kUnicode));
        EXPECT_TRUE(shows(L"one"));
    }
    // The dialog has to be closed on both paths, because its thread ends only when the dialog does
    // and the join below would wait for ever.
    if (dialog) uidriver::Command(dialog, IDCANCEL);
    else uidriver::CancelOpenDialogs();
    shown.join();
    // Asserted only after the join: an early return would destroy a thread that is still joinable,
    // and that ends the process.
    ASSERT_TRUE(listed);
}

// Compares the start and length stored in each track file with the drive's own track list.
TEST_F(LetterTest, AudioCdListsTrackFilesFromTheToc) {
    drive_->Insert(vdrive::CdDisc::R().Audio(4500).Audio(13574).Audio(75).Closed());
    Settle();
    ASSERT_EQ("", letter_->LastError());
    const Tree mounted = TreeOf(L"R:\\");
    ASSERT_EQ(3u, mounted.size());
    vdrive::Disc toc;
    {
        // The tracks are copied under the drive's lock, so the comparison below needs no lock.
        std::lock_guard<std::mutex> g(drive_->lock());
        toc.tracks = drive_->disc().tracks;
    }
    for (uint8_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto it = mounted.find(mountsim::CdaFileName(n));
        ASSERT_NE(mounted.end(), it);
        ASSERT_EQ(44u, it->second.size());
        const auto* p = reinterpret_cast<const uint8_t*>(it->second.data());
        // Bytes 28 to 31 hold the start and 32 to 35 the length, lowest byte first. The top byte
        // is widened to unsigned before the shift, because shifting it by 24 as an int could reach
        // the sign bit.
        const uint32_t start = p[28] | p[29] << 8 | p[30] << 16 | static_cast<uint32_t>(p[31]) << 24;
        const uint32_t length = p[32] | p[33] << 8 | p[34] << 16 | static_cast<uint32_t>(p[35]) << 24;
        const vdrive::Track* t = toc.TrackByNumber(n);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(static_cast<uint32_t>(t->start), start);
        // The third track has no visible successor, so its own size is expected; the others run to
        // the start of the next track.
        const vdrive::Track* next = toc.TrackByNumber(n + 1);
        EXPECT_EQ(next && !next->invisible ? static_cast<uint32_t>(next->start - t->start) : t->size, length);
    }
}

// Without a UDF identifier the disc goes to the ISO reader, so a failed mount must leave that
// reader's output in LastError and the letter without a folder.
TEST_F(LetterTest, UnreadableSessionGivesTheReadersMessageAndNoArrival) {
    // Pattern bytes where the volume descriptors should be.
    drive_->Insert(vdrive::CdDisc::R().Data(vdrive::TrackMode::Mode1, 1000).Closed());
    Settle();
    EXPECT_NE(std::string::npos, letter_->LastError().find("xorriso")) << letter_->LastError();
    EXPECT_EQ(0, Listener::arrivals);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));
    // Nothing was shown, so taking it out announces nothing either.
    drive_->RemoveDisc();
    Settle();
    EXPECT_EQ(0, Listener::removals);
}

// The engine on the letter's drive through the device seam, with the filter following the
// letter: its hold ends with DRV_CloseDrive, and only then does the system mount the disc.
class EngineLetter {
public:
    EngineLetter(vdrive::DriveConfig config, vdrive::Disc disc) {
        drive_ = sys_.AddDrive('R', std::move(config));
        // Inserted before the letter is bound, so Bind shows the disc without a broadcast and the
        // tests count arrivals from zero.
        drive_->Insert(std::move(disc));
        std::wstring error;
        letter_ = mountsim::Letter::Bind(L'R', drive_, &error);
        EXPECT_TRUE(letter_) << std::string(error.begin(), error.end());
        // Drive numbers start at 1 for A:, so R: is 18, the same number that is opened below.
        if (letter_) letter_->FollowFilter(&sys_.filter(), 'R' - 'A' + 1);
        h_ = DRV_OpenDrive('R' - 'A' + 1);
        EXPECT_NE(nullptr, h_);
        // Asks up to 20 times until the unit reports ready; the loop has no body because the
        // question itself is the work. A null handle skips it.
        for (int i = 0; h_ && i < 20 && orv::WaitUnitReady(h_, 1) != ORV_OK; ++i) {
        }
    }
    ~EngineLetter() {
        // h_ is null when a test has taken the handle, so the drive is not closed twice.
        if (h_) DRV_CloseDrive(h_);
        letter_.reset();  // before the filter it follows
    }
    // Hands the handle to the caller, who must close it; the destructor then leaves the drive
    // alone.
    HDRIVE TakeDrive() {
        HDRIVE h = h_;
        h_ = nullptr;
        return h;
    }
    HDRIVE drive() const { return h_; }
    mountsim::Letter* letter() const { return letter_.get(); }

private:
    // Declared first and so destroyed last, after the drive and the letter that use it.
    vdrive::VirtualSystem sys_;  // installs the devices and a virtual clock
    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::unique_ptr<mountsim::Letter> letter_;
    HDRIVE h_ = nullptr;
};

// Follows an erase through the release. While the drive is open the erase causes no broadcast.
// Closing it queues the release, which deletes the old folder without announcing a removal and
// then mounts a blank disc, hence one arrival, no removal and no folder.
TEST(LetterRelease, EraseThenCloseGivesOneArrivalAndNoFolder) {
    Listener listener;
    EngineLetter e(vdrive::DriveConfig::CdRw(), EngineDisc(ORV_FS_ISO9660_JOLIET, CdRwOf));
    ASSERT_TRUE(e.letter() && e.drive());
    EXPECT_EQ(TreeOf(kSource), TreeOf(L"R:\\"));

    ASSERT_EQ(static_cast<unsigned long>(ORV_OK), DRV_EraseMedia(e.drive(), nullptr, TRUE));
    ASSERT_TRUE(e.letter()->WaitIdle());
    EXPECT_EQ(0, Listener::arrivals);  // the filter still holds the drive

    EXPECT_EQ(static_cast<unsigned long>(ORV_OK), DRV_CloseDrive(e.TakeDrive()));
    ASSERT_TRUE(e.letter()->WaitIdle());
    EXPECT_EQ(1, Listener::arrivals);
    EXPECT_EQ(0, Listener::removals);
    EXPECT_EQ(0, e.letter()->Unanswered());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));  // blank: nothing to show
}

// The drive stays open throughout. Ejecting and loading reach the letter through the drive's media
// observer rather than the filter, so the broadcasts do not wait for a release.
TEST(LetterRelease, EngineEjectAndLoadMoveTheLetter) {
    Listener listener;
    EngineLetter e(vdrive::DriveConfig::CdRw(), EngineDisc(ORV_FS_ISO9660_JOLIET, CdROf));
    ASSERT_TRUE(e.letter() && e.drive());
    const Tree source = TreeOf(kSource);
    struct Step {
        const char* name;
        BOOL eject;
        DWORD listError;
        int arrivals, removals;
    };
    // The counts add up over both steps: loading leaves the removal from the eject at 1.
    const Step steps[] = {
        {"ejected", TRUE, ERROR_PATH_NOT_FOUND, 0, 1},
        {"loaded", FALSE, ERROR_SUCCESS, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(static_cast<unsigned long>(ORV_OK), DRV_EjectMedia(e.drive(), s.eject));
        ASSERT_TRUE(e.letter()->WaitIdle());
        EXPECT_EQ(s.listError, ListError(L"R:\\*"));
        EXPECT_EQ(s.arrivals, Listener::arrivals);
        EXPECT_EQ(s.removals, Listener::removals);
    }
    EXPECT_EQ(0, e.letter()->Unanswered());
    EXPECT_EQ(source, TreeOf(L"R:\\"));
}

// A modal dialog owned by the listener: it runs a step from its own message loop and ends once
// the letter has handled everything, counting the arrivals it got meanwhile.
struct ModalRun {
    std::function<void()> step;
    const mountsim::Letter* letter;
    int arrivals = 0;
};

INT_PTR CALLBACK ModalProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* run = reinterpret_cast<ModalRun*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_INITDIALOG:
        // Stored before the message below is posted, because handling that message needs it.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lp);
        // Posted rather than called so that the step runs from the dialog's own message loop, once
        // the dialog is set up.
        PostMessageW(hwnd, WM_APP, 0, 0);
        return TRUE;
    case WM_APP:
        run->step();
        // Started only after the step: a letter that is idle because nothing has been queued yet
        // would otherwise end the dialog too early.
        SetTimer(hwnd, 1, 20, nullptr);
        return TRUE;
    case WM_TIMER:
        // Broadcasts are sent and answered before the letter goes idle.
        if (run->letter->Idle()) EndDialog(hwnd, 0);
        return TRUE;
    case WM_DEVICECHANGE:
        if (IsRArrival(wp, lp)) ++run->arrivals;
        // A dialog procedure's return value only says that the message was handled. The answer the
        // sender sees has to be stored here.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    return FALSE;
}

// Returns 0 when ModalProc has ended the dialog and -1 when it could not be created.
INT_PTR RunModal(HWND owner, ModalRun* run) {
    // The template must be aligned to 4 bytes. It is an 18-byte header followed by three zero
    // words for menu, class and title, 24 of the 32 bytes; without DS_SETFONT in the style no font
    // data follows.
    alignas(4) WORD tpl[16] = {};  // no menu, class, title or controls
    auto* t = reinterpret_cast<DLGTEMPLATE*>(tpl);
    t->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    t->cx = 120;
    t->cy = 40;
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t, owner, ModalProc,
                                   reinterpret_cast<LPARAM>(run));
}

// Writes the source tree onto a blank disc and closes the drive while a modal dialog is running.
// The dialog and the window that owns it must each get the one arrival, although the owner is
// disabled at that time, and the letter must then list the written files.
TEST(LetterRelease, EngineWriteShowsTheNewFilesToAPlainAndAModalWindow) {
    struct Case {
        const char* name;
        vdrive::DriveConfig (*config)();
        vdrive::Disc (*blank)();
        unsigned long fileSystem;
    };
    const Case cases[] = {
        {"ISO/Joliet CD-R", vdrive::DriveConfig::CdRw, [] { return vdrive::CdDisc::R().Open(); },
         ORV_FS_ISO9660_JOLIET},
        {"UDF bridge DVD+R", vdrive::DriveConfig::DvdWriter, [] { return vdrive::DvdDisc::PlusR().Open(); },
         ORV_FS_UDF102_BRIDGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        // A new fixture for each case, because each needs its own kind of drive and blank disc.
        EngineLetter e(c.config(), c.blank());
        ASSERT_TRUE(e.letter() && e.drive());
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ListError(L"R:\\*"));

        HDATADISK disk = SourceDisk(c.fileSystem);
        ASSERT_EQ(static_cast<unsigned long>(ORV_OK),
                  MST_WriteDatadisk(e.drive(), disk, ORV_WRITE_TAO_OPEN, nullptr, TRUE, 0));
        MST_DestroyDatadisk(disk);
        ASSERT_TRUE(e.letter()->WaitIdle());
        // The write is finished, but the drive is still open, so the filter has not released it
        // and the letter must keep quiet.
        EXPECT_EQ(0, Listener::arrivals);

        // The drive is closed from a modal dialog's loop, as the write dialog does.
        unsigned long closed = ORV_ERR_FAILED;
        HDRIVE h = e.TakeDrive();
        // The step refers to closed and h, which outlive it because RunModal returns only after
        // the dialog has ended.
        ModalRun run{[&] { closed = DRV_CloseDrive(h); }, e.letter()};
        ASSERT_EQ(0, RunModal(listener.hwnd, &run));
        EXPECT_EQ(static_cast<unsigned long>(ORV_OK), closed);
        ASSERT_EQ("", e.letter()->LastError());
        EXPECT_EQ(1, run.arrivals);
        EXPECT_EQ(1, Listener::arrivals);
        EXPECT_EQ(0, e.letter()->Unanswered());
        EXPECT_EQ(TreeOf(kSource), TreeOf(L"R:\\"));
    }
}

}  // namespace
