// The notifier plug-in loaded as a host would load it, from a folder beside a stub main program.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// These repeat the calling conventions of the plug-in: FinalizeNotifyDll is the one called export
// without WINAPI, so NoArgs has none either.
typedef INT(WINAPI* OneArg)(INT);
typedef INT(WINAPI* TwoPointers)(INT*, INT*);
typedef INT (*NoArgs)(void);

// a must not be empty, because back() needs a last character.
std::wstring Join(const std::wstring& a, const std::wstring& b) {
    return a.back() == L'\\' ? a + b : a + L"\\" + b;
}

// Gives an empty string when the variable is not set, which LoadFrom turns into a failed
// assertion.
std::wstring WorkFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ORV_WORK", buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

// Each start of the stub leaves one file with its process id in the name, so the number of files
// is the number of starts.
int CountMarkers(const std::wstring& folder) {
    int count = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(folder, L"started_*.txt").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    // FindFirstFileW has already delivered the first match, so it is counted before the next one
    // is asked for.
    do
        ++count;
    while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

// The stub runs in its own process: wait for its markers, bounded by a generous real-time limit.
bool WaitForMarkers(const std::wstring& folder, int expected) {
    // 1200 rounds of 50 ms allow about a minute, but the loop ends as soon as enough markers
    // exist.
    for (int i = 0; i < 1200; ++i) {
        if (CountMarkers(folder) >= expected)
            return true;
        Sleep(50);
    }
    return false;
}

class NotifyKvcTest : public ::testing::Test {
protected:
    // Copies the plug-in (and the stub as Kelvas.exe when asked) into a folder of its own.
    void LoadFrom(const std::wstring& name, bool withStub) {
        std::wstring work = WorkFolder();
        ASSERT_FALSE(work.empty());
        // The result is ignored because the folder may already exist; a folder that is really
        // missing shows up in the copy below.
        CreateDirectoryW(work.c_str(), nullptr);
        folder_ = Join(work, name);
        CreateDirectoryW(folder_.c_str(), nullptr);
        std::wstring built = work;  // staged there before this program runs
        // FALSE lets the copy replace one left by an earlier run.
        ASSERT_TRUE(CopyFileW(Join(built, L"NotifyKVC.dll").c_str(), Join(folder_, L"NotifyKVC.dll").c_str(), FALSE))
            << GetLastError();
        if (withStub) {
            ASSERT_TRUE(CopyFileW(Join(built, L"kelvas_stub.exe").c_str(), Join(folder_, L"Kelvas.exe").c_str(), FALSE))
                << GetLastError();
        }
        // The full path matters: Execute asks for the path of its own module and looks for
        // Kelvas.exe in that folder.
        module_ = LoadLibraryW(Join(folder_, L"NotifyKVC.dll").c_str());
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    // Also runs after a failed assertion, when module_ may still be null.
    void TearDown() override {
        if (module_)
            FreeLibrary(module_);
    }
    // A missing export is reported by name without ending the test, so callers check the pointer
    // before calling through it.
    void* Get(const char* name) {
        void* proc = reinterpret_cast<void*>(GetProcAddress(module_, name));
        EXPECT_NE(proc, nullptr) << name;
        return proc;
    }

    std::wstring folder_;
    HMODULE module_ = nullptr;
};

TEST_F(NotifyKvcTest, OrdinalsNameTheExportsInOrder) {
    LoadFrom(L"ordinals", false);
    const char* names[] = {"InitializeNotifyDll", "GetDisplayPict", "GetDisplayText",
                           "Execute", "ShowContextMenu", "FinalizeNotifyDll"};
    // Ordinals start at 1 and the array at 0, so ordinal 4 is compared with names[3], Execute.
    for (int ordinal = 1; ordinal <= 6; ++ordinal) {
        void* byName = Get(names[ordinal - 1]);
        void* byOrdinal = reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(byName, byOrdinal) << names[ordinal - 1];
    }
}

TEST_F(NotifyKvcTest, FixedAnswersAndNullPointers) {
    LoadFrom(L"answers", false);
    auto init = reinterpret_cast<OneArg>(Get("InitializeNotifyDll"));
    auto pict = reinterpret_cast<TwoPointers>(Get("GetDisplayPict"));
    auto text = reinterpret_cast<TwoPointers>(Get("GetDisplayText"));
    auto menu = reinterpret_cast<OneArg>(Get("ShowContextMenu"));
    auto fini = reinterpret_cast<NoArgs>(Get("FinalizeNotifyDll"));
    ASSERT_TRUE(init && pict && text && menu && fini);
    EXPECT_EQ(init(12345), 0);
    // -7 is neither of the values the plug-in writes, so an untouched variable would be noticed.
    INT a = -7, b = -7;
    EXPECT_EQ(pict(&a, &b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    a = b = -7;
    EXPECT_EQ(text(&a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // The host may hand NULL: nothing is written, nothing crashes.
    a = -7;
    // Each pointer is checked on its own, so one null must not keep the other value from being
    // written.
    EXPECT_EQ(pict(nullptr, nullptr), 0);
    EXPECT_EQ(pict(&a, nullptr), 0);
    EXPECT_EQ(a, 1);
    b = -7;
    EXPECT_EQ(text(nullptr, &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(menu(0), 0);
    EXPECT_EQ(fini(), 0);
}

TEST_F(NotifyKvcTest, ExecuteStartsTheProgramBesideItEachCall) {
    LoadFrom(L"with_program", true);
    auto execute = reinterpret_cast<OneArg>(Get("Execute"));
    ASSERT_NE(execute, nullptr);
    // Execute returns 0 whether or not something started, so only the marker files prove it.
    EXPECT_EQ(execute(0), 0);
    ASSERT_TRUE(WaitForMarkers(folder_, 1)) << "the program was not started";
    EXPECT_EQ(execute(99), 0);
    // The first marker stays in place, so two in total mean that the second call started another
    // process.
    ASSERT_TRUE(WaitForMarkers(folder_, 2)) << "the second call started nothing";
}

TEST_F(NotifyKvcTest, ExecuteWithoutTheProgramStartsNothing) {
    LoadFrom(L"without_program", false);
    auto execute = reinterpret_cast<OneArg>(Get("Execute"));
    ASSERT_NE(execute, nullptr);
    EXPECT_EQ(execute(0), 0);
    EXPECT_EQ(CountMarkers(folder_), 0);
}

}  // namespace
