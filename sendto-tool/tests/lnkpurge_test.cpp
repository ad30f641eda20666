// lnkpurge against fixture profiles under the test prefix's profiles folder, run out of process.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "debug_run.h"
#include "sendto_walk.h"

namespace {

// Runs the staged lnkpurge.exe as a separate process against made-up profiles and checks the exit
// code, debug output and files left behind. The fixture first writes three source shortcuts into
// the current user's SendTo folder, then builds sibling profiles beside the user's own, whose
// paths the tests share through members. A test plants stale or broken items, runs the tool and
// compares contents: "shortcut 0" to "shortcut 2" mark the source text, "old" marks a file left
// untouched. TearDown deletes the profiles and source shortcuts and puts back a changed registry
// setting.
const wchar_t* const kNames[] = {
    L"VORANTE Platterforge(Audio).lnk",
    L"VORANTE Platterforge(Data).lnk",
    L"VORANTE Platterforge(Image).lnk",
};
const wchar_t kRelativeSendTo[] = L"AppData\\Roaming\\Microsoft\\Windows\\SendTo";

// The first argument must not be empty, because its last character is read to avoid doubling a
// separator: "C:\" and "x" give "C:\x", "C:\a" and "x" give "C:\a\x".
std::wstring Join(const std::wstring& a, const std::wstring& b) {
    return a.back() == L'\\' ? a + b : a + L"\\" + b;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads at most 4096 bytes, plenty for the short marker texts used here. A path that cannot be
// opened yields "<missing>", which equals no marker, so a content check also proves that the file
// exists.
std::string ReadAll(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[4096];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
}

void WriteAll(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD done = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
    CloseHandle(h);
}

// Creates the parents from the top down, since CreateDirectoryW makes one level per call. Results
// are ignored because upper levels usually exist already; callers that depend on the folder check
// it themselves.
void MakeTree(const std::wstring& path) {
    // Starts behind the drive root, so paths must have the form "C:\...". For "C:\Users\x" the
    // search finds index 8 and creates "C:\Users"; the call after the loop creates the last level.
    size_t pos = 3;
    while ((pos = path.find(L'\\', pos)) != std::wstring::npos) {
        CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
        ++pos;
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

// Deletes depth first, because RemoveDirectoryW refuses a folder that still has entries. A folder
// that is already gone makes the calls fail quietly, so cleanup works whatever the tool removed.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(path, L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = Join(path, name);
            // A read-only file cannot be deleted, so attributes are cleared first. The folder test
            // below still works, as it reads the attributes captured by the search.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &data));
        // The search handle must be closed before the folder is removed; while open it would keep
        // the directory from going away.
        FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    // On success the count excludes the terminator; when the buffer is too small it is the size
    // needed, at least MAX_PATH. Unset and oversized values therefore both come back as an empty
    // string.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

class LnkpurgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // The tool, staged into the work folder before this program runs.
        work_ = Env(L"ORV_WORK");
        ASSERT_FALSE(work_.empty());
        tool_ = Join(work_, L"lnkpurge.exe");
        ASSERT_TRUE(Exists(tool_)) << "lnkpurge.exe was not staged";

        wchar_t path[MAX_PATH] = {};
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_SENDTO, TRUE));
        source_ = path;
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROFILE, FALSE));
        std::wstring profile = path;
        // Cuts the last component to get the folder holding all profiles: "C:\Users\A" becomes
        // "C:\Users". The fixture's profiles must lie there to be siblings of the real one.
        profiles_ = profile.substr(0, profile.find_last_of(L'\\'));
        // The fixture profiles are built with the fixed relative path, so the tests make sense
        // only if the real SendTo folder sits at the same place in its profile.
        ASSERT_TRUE(Join(profile, kRelativeSendTo) == source_) << "unexpected SendTo place";

        // The process id keeps these folder names apart from real profiles and from another test
        // process running at the same time.
        prefix_ = L"lpt" + std::to_wstring(GetCurrentProcessId()) + L"_";
        for (size_t i = 0; i < 3; ++i)
            WriteAll(Join(source_, kNames[i]), "shortcut " + std::to_string(i));

        // One with SendTo and a foreign item, one with an empty SendTo, one without SendTo,
        // one hidden profile with SendTo.
        withItems_ = AddProfile(L"items", true);
        WriteAll(Join(withItems_, L"Notes.txt"), "the user's own");
        empty_ = AddProfile(L"empty", true);
        // The member still holds the path where SendTo would be, so a test can check that the tool
        // did not create it.
        noSendTo_ = AddProfile(L"plain", false);
        hidden_ = AddProfile(L"hidden", true);
        SetFileAttributesW(Join(profiles_, prefix_ + L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    }

    void TearDown() override {
        for (const auto& folder : created_)
            RemoveTree(folder);
        for (const wchar_t* name : kNames)
            DeleteFileW(Join(source_, name).c_str());
        // Empty means the registry was never changed, so most tests skip the restore.
        if (!savedSendTo_.empty())
            RestoreSendToSetting();
        CoUninitialize();
    }

    // Returns the profile's SendTo path (made only when withSendTo).
    std::wstring AddProfile(const std::wstring& name, bool withSendTo) {
        std::wstring root = Join(profiles_, prefix_ + name);
        // Recorded before anything is created, so TearDown also clears a profile that was only
        // partly built.
        created_.push_back(root);
        MakeTree(Join(root, L"AppData\\Roaming"));
        std::wstring sendTo = Join(root, kRelativeSendTo);
        if (withSendTo)
            MakeTree(sendTo);
        return sendTo;
    }

    DebugRun Run(const std::wstring& args) {
        // The command line is passed on unchanged, so the program path is quoted here and the
        // switch follows after a space. Without arguments nothing is appended, not even the space.
        DebugRun run = RunUnderDebugger(tool_, L"\"" + tool_ + L"\"" + (args.empty() ? L"" : L" " + args), work_);
        EXPECT_TRUE(run.started) << GetLastError();
        EXPECT_NE(run.exitCode, static_cast<DWORD>(STILL_ACTIVE)) << "lnkpurge did not end";
        return run;
    }

    void ExpectShortcuts(const std::wstring& folder) {
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(ReadAll(Join(folder, kNames[i])), "shortcut " + std::to_string(i)) << folder;
    }
    void ExpectNoShortcuts(const std::wstring& folder) {
        for (const wchar_t* name : kNames)
            EXPECT_FALSE(Exists(Join(folder, name))) << folder;
    }
    // The text "old" differs from the source contents, which lets a test tell an overwritten
    // shortcut from one left alone.
    void PlaceShortcuts(const std::wstring& folder) {
        for (const wchar_t* name : kNames)
            WriteAll(Join(folder, name), "old");
    }

    static constexpr wchar_t kShellFolders[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    void MoveSendToSetting(const std::wstring& where) {
        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
        wchar_t value[1024] = {};
        DWORD size = sizeof(value), type = 0;
        if (RegQueryValueExW(key, L"SendTo", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
            savedSendTo_ = value;
            savedType_ = type;
        } else {
            // "-" records that there was no value, so that restoring deletes the setting instead
            // of writing one. Any other non-empty text is the previous value.
            savedSendTo_ = L"-";
        }
        // The size is in bytes and includes the terminator: a path of 10 characters is stored as
        // 22 bytes.
        RegSetValueExW(key, L"SendTo", 0, REG_SZ, reinterpret_cast<const BYTE*>(where.c_str()),
                       static_cast<DWORD>((where.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    void RestoreSendToSetting() {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
            return;
        if (savedSendTo_ == L"-")
            RegDeleteValueW(key, L"SendTo");
        else
            RegSetValueExW(key, L"SendTo", 0, savedType_, reinterpret_cast<const BYTE*>(savedSendTo_.c_str()),
                           static_cast<DWORD>((savedSendTo_.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        savedSendTo_.clear();
    }

    std::wstring work_, tool_, source_, profiles_, prefix_;
    std::wstring withItems_, empty_, noSendTo_, hidden_;
    std::vector<std::wstring> created_;
    std::wstring savedSendTo_;
    DWORD savedType_ = REG_SZ;
};

struct SwitchCase {
    const char* name;
    const wchar_t* args;
    lnkpurge::Action action;
};

class LnkpurgeSwitchTest : public LnkpurgeTest, public ::testing::WithParamInterface<SwitchCase> {};

// Checks the parser in process, then passes the same text to the real program, so both must agree
// on the action. Exit code 0 is expected even when the switch is not recognized.
TEST_P(LnkpurgeSwitchTest, ActsOnlyOnSlashAOrR) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(lnkpurge::ParseSwitch(c.args), c.action);
    // For the remove rows the shortcuts are there to be removed.
    PlaceShortcuts(withItems_);
    PlaceShortcuts(hidden_);
    DebugRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 0u) << run.AllOutput().c_str();
    EXPECT_FALSE(Exists(noSendTo_)) << "a SendTo folder was made";
    switch (c.action) {
    case lnkpurge::Action::Add:
        ExpectShortcuts(withItems_);
        ExpectShortcuts(empty_);
        ExpectShortcuts(hidden_);
        ExpectShortcuts(source_);  // the source is left as it was
        EXPECT_NE(run.AllOutput().find(L"dwMajorVersion 6 "), std::wstring::npos);
        break;
    case lnkpurge::Action::Remove:
        ExpectNoShortcuts(withItems_);
        // The foreign file must survive with its contents, which also proves that its folder was
        // kept.
        EXPECT_EQ(ReadAll(Join(withItems_, L"Notes.txt")), "the user's own");
        EXPECT_TRUE(Exists(empty_)) << "a folder it never touched went";
        EXPECT_FALSE(Exists(hidden_)) << "the folder it emptied stays";
        ExpectNoShortcuts(source_);
        EXPECT_EQ(run.AllOutput().find(L"dwMajorVersion"), std::wstring::npos);
        break;
    case lnkpurge::Action::None:
        for (const auto& folder : {withItems_, hidden_})
            for (const wchar_t* name : kNames)
                EXPECT_EQ(ReadAll(Join(folder, name)), "old");
        ExpectNoShortcuts(empty_);
        ExpectShortcuts(source_);
        EXPECT_TRUE(run.output.empty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LnkpurgeSwitchTest,
    ::testing::Values(SwitchCase{"SlashLowerA", L"/a", lnkpurge::Action::Add},
                      SwitchCase{"SlashAdd", L"/ADD", lnkpurge::Action::Add},
                      SwitchCase{"SlashLowerR", L"/r", lnkpurge::Action::Remove},
                      SwitchCase{"DashA", L"-a", lnkpurge::Action::None},
                      SwitchCase{"BareA", L"a", lnkpurge::Action::None},
                      SwitchCase{"Empty", L"", lnkpurge::Action::None}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// One broken profile among good ones: the others are still served and the run reports failure.
struct FailureCase {
    const char* name;
    // A lambda without captures converts to this plain function pointer. It stands outside the
    // fixture class and cannot reach protected members, so the test hands them over; whatever it
    // creates must be added to the list for TearDown.
    void (*breakProfile)(LnkpurgeTest* test, const std::wstring& profilesFolder, const std::wstring& prefix,
                         std::vector<std::wstring>* created);
};

class LnkpurgeFailureTest : public LnkpurgeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LnkpurgeFailureTest, AnyFailedProfileGivesExitOne) {
    GetParam().breakProfile(this, profiles_, prefix_, &created_);
    DebugRun run = Run(L"/A");
    EXPECT_EQ(run.exitCode, 1u);
    ExpectShortcuts(withItems_);
    ExpectShortcuts(hidden_);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LnkpurgeFailureTest,
    ::testing::Values(
        FailureCase{"ShortcutNameTakenByFolder",
                    [](LnkpurgeTest*, const std::wstring& profiles, const std::wstring& prefix,
                       std::vector<std::wstring>* created) {
                        std::wstring root = Join(profiles, prefix + L"broken");
                        created->push_back(root);
                        // The last path component is a shortcut's name, so a directory occupies
                        // the place where the second file would be copied.
                        MakeTree(Join(Join(root, kRelativeSendTo), kNames[1]));
                    }},
        // The SendTo path fits, the shortcut's full path does not: refused, never cut.
        FailureCase{"ShortcutPathTooLong",
                    [](LnkpurgeTest*, const std::wstring& profiles, const std::wstring& prefix,
                       std::vector<std::wstring>* created) {
                        std::wstring name = prefix + L"long";
                        size_t sendToLength = profiles.size() + 1 + name.size() + 1 + wcslen(kRelativeSendTo);
                        // Pads the profile name until the SendTo path has 240 characters. With
                        // "C:\Users" and "lpt1234_long" the length is 8+1+12+1+40 = 62, so 178 are
                        // added. The folder can still be created, but a separator and a shortcut
                        // name of 30 or 31 characters make 271 or 272, beyond MAX_PATH (260).
                        name.append(240 - sendToLength, L'x');
                        std::wstring root = Join(profiles, name);
                        created->push_back(root);
                        std::wstring sendTo = Join(root, kRelativeSendTo);
                        ASSERT_EQ(sendTo.size(), 240u);
                        MakeTree(sendTo);
                        ASSERT_TRUE(Exists(sendTo));
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The source folder is itself the SendTo of a profile in the walked folder, so its files must come
// through with their contents intact.
TEST_F(LnkpurgeTest, AddOverwritesAndSkipsTheSource) {
    PlaceShortcuts(withItems_);
    DebugRun run = Run(L"/A");
    EXPECT_EQ(run.exitCode, 0u);
    ExpectShortcuts(withItems_);
    ExpectShortcuts(source_);
    EXPECT_EQ(ReadAll(Join(withItems_, L"Notes.txt")), "the user's own");
}

TEST_F(LnkpurgeTest, MissingSourceShortcutFailsTheRun) {
    // Removes the middle name, so the copies before and after the gap can be told apart.
    DeleteFileW(Join(source_, kNames[1]).c_str());
    DebugRun run = Run(L"/a");
    EXPECT_EQ(run.exitCode, 1u);
    // Copies stop at the missing one.
    EXPECT_EQ(ReadAll(Join(empty_, kNames[0])), "shortcut 0");
    EXPECT_FALSE(Exists(Join(empty_, kNames[2])));
}

TEST_F(LnkpurgeTest, SendToOutsideTheProfileChangesNothingAndFails) {
    std::wstring elsewhere = Join(work_, L"elsewhere");
    MakeTree(elsewhere);
    // The new place gets a full set of shortcuts, so a failing run cannot be blamed on missing
    // source files.
    for (size_t i = 0; i < 3; ++i)
        WriteAll(Join(elsewhere, kNames[i]), "shortcut " + std::to_string(i));
    MoveSendToSetting(elsewhere);
    wchar_t path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_SENDTO, FALSE));
    // Confirms that the shell already reports the redirected folder; otherwise the run would not
    // exercise this case. SameFolder tolerates a different spelling of the path.
    ASSERT_TRUE(lnkpurge::SameFolder(path, elsewhere.c_str())) << path;
    DebugRun run = Run(L"/A");
    EXPECT_EQ(run.exitCode, 1u);
    ExpectNoShortcuts(withItems_);
    ExpectNoShortcuts(empty_);
}

TEST(LnkpurgeSameFolder, IgnoresCaseSeparatorsAndTrailingSlash) {
    EXPECT_TRUE(lnkpurge::SameFolder(L"C:\\Users\\A\\SendTo", L"c:/users/a/sendto\\"));
    EXPECT_FALSE(lnkpurge::SameFolder(L"C:\\Users\\A\\SendTo", L"C:\\Users\\B\\SendTo"));
}

}  // namespace
