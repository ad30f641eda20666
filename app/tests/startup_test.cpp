// The application's start-up and shutdown: in-process with a scripted menu and recorded engine
// calls, and the real Kelvas.exe for what other processes see (registration, the mutex, the
// AutoPlay object in the running-object table).
#include "kelvas_fixture.h"

#include "resource.h"
#include "shell/kelvas_app.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// These paths are relative to HKEY_CLASSES_ROOT. The braced id in this key must stay the same text
// as the AppID value that the registration test expects under the Kelvas.EXE key.
const wchar_t kAppIdKey[] = L"AppID\\{57D45112-6323-4017-A19D-4A03FEF57419}";
const wchar_t kAppExeKey[] = L"AppID\\Kelvas.EXE";
const wchar_t kTypeLibKey[] = L"TypeLib\\{B8C4023D-C1E7-424D-9C57-00FBB80E75B2}";

// -1 when the value is missing.
int StoredDword(const wchar_t* name)
{
    // size goes in as the room available, 4 bytes, and comes back as the stored length. A longer
    // value makes the query fail and so reads as -1.
    DWORD value = 0, size = sizeof value, type = 0;
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    ::RegCloseKey(key);
    // A value of another type counts as missing too, so a row that expects -1 does not tell an
    // absent value from a wrongly typed one.
    return rc == ERROR_SUCCESS && type == REG_DWORD ? (int)value : -1;
}

void StoreDword(const wchar_t* name, int value)
{
    // A negative value means "leave it out". The key is not created either, so with -1 for both
    // values a start finds no settings key at all.
    if (value < 0) return;
    HKEY key;
    // The assertion leaves only this helper. The calling test records the failure but goes on with
    // its next line.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    DWORD v = (DWORD)value;
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    ::RegCloseKey(key);
}

bool ClassesKeyExists(const std::wstring& sub)
{
    HKEY key;
    // Any failure to open counts as "not there", a refused access as well as a missing key.
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// "<none>" when missing.
std::wstring ClassesString(const wchar_t* sub, const wchar_t* name)
{
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<none>";
    wchar_t buf[260] = {};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buf) : L"<none>";
}

std::vector<std::string> Lines(const std::wstring& path)
{
    // The path is narrowed character by character, which keeps it intact only for plain ASCII
    // paths. A file that cannot be opened gives an empty vector, because the first getline already
    // fails.
    std::ifstream in(std::string(path.begin(), path.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------- mode selection
struct StartCase {
    const char* name;
    const wchar_t* commandLine;
    int storedMenu;  // "ChkModeDlg" before the start, -1: none
    int storedMode;  // "CurrentWriteMode" before the start, -1: none
    // The scripted answer of the menu. In the rows the first number is the outcome (0, IDCANCEL,
    // or -1 for a menu without pictures), the second the mode, and the third the tick box: 1 there
    // with outcome 0 turns a stored ChkModeDlg of 1 into 0.
    StartMenuResult menu;
    bool menuShown;
    bool started;
    // Both "after" values use -1 for a value that is still absent, so a row can demand that the
    // start wrote nothing.
    int menuAfter;
    int modeAfter;
    // The words expected to remain as parameters: "/SendTo:AD a.mp3 b.wav" must leave a.mp3 and
    // b.wav, without the program name and the switch.
    std::vector<std::wstring> params;
};

TEST_F(KelvasTest, StartModeComesFromTheCommandLineTheMenuOrTheStoredValue)
{
    // Where the menu must stay away, several rows still script an answer with a different mode.
    // "Menu switched off" stores MODE_DISC_TO_IMAGE and scripts MODE_AUDIO_CD, so a start that
    // used the menu by mistake would end with the wrong stored mode.
    const StartCase cases[] = {
        {"first start shows the menu", L"Kelvas.exe", -1, -1, {0, MODE_DATA_DISC, 0}, true, true, 1, MODE_DATA_DISC, {}},
        {"ticked box stores no menu", L"Kelvas.exe", 1, MODE_AUDIO_CD, {0, MODE_DISC_BACKUP, 1}, true, true, 0, MODE_DISC_BACKUP, {}},
        {"menu switched off uses the stored mode", L"Kelvas.exe", 0, MODE_DISC_TO_IMAGE, {0, MODE_AUDIO_CD, 0}, false, true, 0,
         MODE_DISC_TO_IMAGE, {}},
        {"SendTo switch skips the menu", L"Kelvas.exe /SendTo:AD a.mp3 b.wav", 1, MODE_DATA_DISC, {0, MODE_DISC_BACKUP, 0}, false,
         true, 1, MODE_AUDIO_CD, {L"a.mp3", L"b.wav"}},
        {"one image file", L"Kelvas.exe C:\\x\\disc.ISO", -1, -1, {}, false, true, -1, MODE_IMAGE_TO_DISC, {L"C:\\x\\disc.ISO"}},
        {"unknown switch keeps the stored mode", L"Kelvas.exe /SendTo:XX", 1, MODE_DISC_TO_IMAGE, {}, false, true, 1,
         MODE_DISC_TO_IMAGE, {}},
        {"framework switch keeps the stored mode", L"Kelvas.exe /dde", 1, MODE_DISC_BACKUP, {}, false, true, 1, MODE_DISC_BACKUP, {}},
        {"cancelled menu ends the start", L"Kelvas.exe", 1, MODE_DISC_BACKUP, {IDCANCEL, 0, 0}, true, false, 1, MODE_DISC_BACKUP, {}},
        {"menu without pictures keeps the stored mode", L"Kelvas.exe", 1, MODE_IMAGE_TO_DISC, {-1, 0, 1}, true, true, 1,
         MODE_IMAGE_TO_DISC, {}},
        {"menu without pictures writes nothing", L"Kelvas.exe", -1, -1, {-1, 0, 0}, true, true, -1, -1, {}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
        // The settings key was deleted just before, so nothing a former row stored can reach this
        // one; a -1 here really means a missing value.
        StoreDword(L"ChkModeDlg", c.storedMenu);
        StoreDword(L"CurrentWriteMode", c.storedMode);
        StartSetup setup;
        setup.commandLine = c.commandLine;
        setup.menu = c.menu;
        RunningApp app(setup);
        HWND frame = app.WaitForMainWindow();
        // A start that ends early has no main window, so the null frame and the failed
        // InitInstance must agree.
        EXPECT_EQ(c.started, frame != nullptr);
        EXPECT_EQ(c.started, app.InitSucceeded());
        EXPECT_EQ(c.menuShown ? 1 : 0, app.menu().shown);
        EXPECT_EQ(c.params, app.StartParameters());
        // The values are read while the program is still open. They therefore prove what the start
        // stored, not what the shutdown may write.
        EXPECT_EQ(c.menuAfter, StoredDword(L"ChkModeDlg"));
        EXPECT_EQ(c.modeAfter, StoredDword(L"CurrentWriteMode"));
        // Each row must end its program before the next one starts; otherwise the next start would
        // find a running instance and end without a window.
        if (frame)
            EXPECT_EQ(0, app.CloseAndWait());
        else
            app.WaitForEnd();
    }
}

// The hook is taken away only by the process that installed it: a second start installs none.
// The main window's controller makes sure of the driver once more before it uses a drive, and
// takes the hook away on its own end too, but only the hook of its process.
TEST_F(KelvasTest, EngineCallsRunOnceEachAndUnhookFollowsOnlyOwnHook)
{
    static const struct {
        const char* name;
        BOOL hook;
        StartMenuResult menu;
        // The whole sequence in order. With the hook installed, the start gives "hook" and "init",
        // the main window's controller adds the second "init", and each of the two ends with an
        // "unhook". A cancelled start has no main window, so one "init" and one "unhook" are left.
        std::vector<std::string> calls;
    } cases[] = {
        {"hook installed", TRUE, {0, MODE_DATA_DISC, 0}, {"hook", "init", "init", "unhook", "unhook"}},
        {"hook not installed", FALSE, {0, MODE_DATA_DISC, 0}, {"hook", "init", "init"}},
        {"cancelled start", TRUE, {IDCANCEL, 0, 0}, {"hook", "init", "unhook"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartSetup setup;
        setup.hookResult = c.hook;
        setup.menu = c.menu;
        RunningApp app(setup);
        // Both branches wait for the end, because the "unhook" calls are made during shutdown and
        // would be absent from a list read earlier.
        if (app.WaitForMainWindow())
            app.CloseAndWait();
        else
            app.WaitForEnd();
        EXPECT_EQ(c.calls, app.engine().Calls());
    }
}

// ---------------------------------------------------------------- single instance
TEST_F(KelvasTest, SecondStartEndsWithoutWindowAndLeavesTheHookOfTheFirst)
{
    // The first program stays open during the whole second start, since only a living instance
    // makes the second one give up.
    RunningApp first;
    ASSERT_NE(nullptr, first.WaitForMainWindow());
    StartSetup second;
    second.hookResult = FALSE;  // the first instance's hook is in place
    RunningApp other(second);
    EXPECT_EQ(nullptr, other.WaitForMainWindow());
    other.WaitForEnd();
    EXPECT_EQ(0, other.menu().shown);
    // The second start does call "hook" and "init" before it ends, but its hook call returned
    // FALSE, so no "unhook" may follow; one would take away the hook the first instance still
    // uses.
    EXPECT_EQ((std::vector<std::string>{"hook", "init"}), other.engine().Calls());
    EXPECT_EQ(0, first.CloseAndWait());
    // The list is read after closing and must be the same as for a lone program, which shows that
    // the second start changed nothing for the first.
    EXPECT_EQ((std::vector<std::string>{"hook", "init", "init", "unhook", "unhook"}), first.engine().Calls());

    // The mutex went with the first instance: the next start is a first instance again.
    RunningApp next;
    EXPECT_NE(nullptr, next.WaitForMainWindow());
    next.CloseAndWait();
}

// A mutex this user may not open (another session's) gives the box and ends the start.
TEST_F(KelvasTest, RefusedMutexShowsTheBoxAndEnds)
{
    SECURITY_DESCRIPTOR sd;
    ACL acl;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // The list gets no entries, so its bare header is all the room it needs.
    ASSERT_TRUE(::InitializeAcl(&acl, sizeof acl, ACL_REVISION));
    // A DACL that is present but empty grants access to nobody. Passing a null list instead would
    // grant it to everyone, and the start could then open the mutex.
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    // The name has to be the one the program itself uses, otherwise the start would simply create
    // its own mutex and open a window.
    std::wstring name = std::wstring(L"Global\\") + kAppTitle;
    // The creator gets its handle whatever the DACL says; only later attempts to open the same
    // name are refused.
    HANDLE foreign = ::CreateMutexW(&sa, FALSE, name.c_str());
    ASSERT_NE(nullptr, foreign);
    {
        // The inner block makes the program end while the foreign mutex still exists.
        RunningApp app;
        EXPECT_EQ(nullptr, app.WaitForMainWindow());
        EXPECT_FALSE(app.InitSucceeded());
        app.WaitForEnd();
        EXPECT_EQ(0, app.menu().shown);
    }
    ::CloseHandle(foreign);
    auto boxes = uidriver::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    // The refusal comes before there is a main window, so the box has no owner.
    EXPECT_EQ(nullptr, boxes[0].owner);
    EXPECT_EQ((UINT)IDS_ALREADY_RUNNING, boxes[0].stringId);
    EXPECT_EQ(L"It is possible that this application is already running or another user is already using it.\n"
              L"Please confirm if this application is not running.\n",
              boxes[0].text);
    EXPECT_EQ(kAppTitle, boxes[0].caption);
    EXPECT_EQ((UINT)MB_ICONINFORMATION, boxes[0].type);
}

// ---------------------------------------------------------------- COM server
TEST_F(KelvasTest, RegServerAndUnregServerWriteAndRemoveTheServerEntries)
{
    ProcessEnd reg = RunKelvas(L"/RegServer");
    EXPECT_TRUE(reg.ended);
    EXPECT_EQ(0u, reg.code);
    EXPECT_EQ(L"Kelvas", ClassesString(kAppIdKey, nullptr));
    // This named value leads from the program's file name to its id, so it must repeat the id of
    // the other key.
    EXPECT_EQ(L"{57D45112-6323-4017-A19D-4A03FEF57419}", ClassesString(kAppExeKey, L"AppID"));
    EXPECT_TRUE(ClassesKeyExists(std::wstring(kTypeLibKey) + L"\\1.0"));
    EXPECT_EQ(-1, StoredDword(L"CurrentWriteMode")) << "a registration start chooses no mode";

    // The other switch character is used here on purpose of coverage: both "/" and "-" must be
    // understood.
    ProcessEnd unreg = RunKelvas(L"-UnregServer");
    EXPECT_TRUE(unreg.ended);
    EXPECT_EQ(0u, unreg.code);
    EXPECT_FALSE(ClassesKeyExists(kAppIdKey));
    EXPECT_FALSE(ClassesKeyExists(kAppExeKey));
    EXPECT_FALSE(ClassesKeyExists(kTypeLibKey));
    // The shared parent key has to survive; removing the registration may delete the program's own
    // entries only.
    EXPECT_TRUE(ClassesKeyExists(L"AppID"));

    // Registered again for the outside reader (wine reg query) after this program.
    EXPECT_EQ(0u, RunKelvas(L"/RegServer").code);
}

// The registration of a second start is done, not handed to the running instance.
TEST_F(KelvasTest, RegServerWhileTheProgramRunsRegistersAndLeavesItAlone)
{
    // The entries are removed first, so that finding them later proves that the second process
    // wrote them.
    ASSERT_EQ(0u, RunKelvas(L"/UnregServer").code);
    ASSERT_FALSE(ClassesKeyExists(kAppIdKey));
    StartSetup setup;
    // This answer makes the running program store MODE_DISC_BACKUP, a known value that the
    // registration process must leave as it is.
    setup.menu = {0, MODE_DISC_BACKUP, 0};
    RunningApp app(setup);
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    ProcessEnd reg = RunKelvas(L"/RegServer");
    EXPECT_TRUE(reg.ended);
    EXPECT_EQ(0u, reg.code);
    EXPECT_EQ(L"Kelvas", ClassesString(kAppIdKey, nullptr));
    // The window must still exist and, at the end, close normally: the second process neither
    // closed nor disturbed it.
    EXPECT_TRUE(::IsWindow(frame));
    EXPECT_EQ(MODE_DISC_BACKUP, StoredDword(L"CurrentWriteMode"));
    EXPECT_EQ(0, app.CloseAndWait());
}

TEST_F(KelvasTest, EmbeddingStartEndsAtOnceWithoutTheMutex)
{
    ProcessEnd r = RunKelvas(L"-Embedding", 10000);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(0u, r.code);
    // A normal start directly afterwards must get its main window, so the embedding start may not
    // leave anything behind that looks like a running instance.
    RunningApp next;
    EXPECT_NE(nullptr, next.WaitForMainWindow());
    next.CloseAndWait();
}

// ---------------------------------------------------------------- AutoPlay
TEST_F(KelvasTest, AutoPlayObjectAnswersAnotherProcessWhileTheProgramRuns)
{
    const std::wstring probe = BuildPath(L"\\app\\tests\\kelvas_rot_probe.exe");
    const std::wstring out = uidriver::WorkDir() + L"\\rot_probe.txt";
    RunningApp app;
    ASSERT_NE(nullptr, app.WaitForMainWindow());
    EXPECT_NE(0u, app.AutoPlayCookie());
    ::DeleteFileW(out.c_str());
    // After the output file come pairs of drive and content type, and the probe writes one result
    // line per pair after its two opening lines. 80004002 is E_NOINTERFACE and 00000001 is
    // S_FALSE, the cancelling answer; only the first pair, R: with 0x20, gets it.
    ProcessEnd r = RunProgram(probe, L"\"" + out + L"\" R:\\ 0x20 C:\\ 0x20 R:\\ 0 R:\\ 0x400", 30000);
    EXPECT_TRUE(r.ended);
    // Found; no IDispatch; blank CD on the CD letter cancelled; the hard disk, content 0 and a
    // kind outside the mask allowed.
    EXPECT_EQ((std::vector<std::string>{"found", "qi 80004002 null", "00000001", "00000000", "00000000", "00000000"}),
              Lines(out));
    EXPECT_EQ(0, app.CloseAndWait());

    ::DeleteFileW(out.c_str());
    // The file was deleted again, so the lines of the first run cannot be read as the second
    // result. With the program closed, the object must be gone from the table.
    EXPECT_TRUE(RunProgram(probe, L"\"" + out + L"\"", 30000).ended);
    EXPECT_EQ((std::vector<std::string>{"missing"}), Lines(out));
}

// ---------------------------------------------------------------- commands
class EnableRecord : public CCmdUI {
public:
    int enabled = -1;  // -1: the handler left it alone
    // The base method is not called: it would act on a menu item or a control, and this record has
    // neither.
    void Enable(BOOL bOn) override { enabled = bOn ? 1 : 0; }
};

TEST_F(KelvasTest, PlayerCommandsFollowThePlayerState)
{
    // State 0 enables all four transport commands, 1 leaves only pause and stop, and 2 disables
    // the four. Mute stays at -1 in every state.
    static const struct {
        int state;
        int pause, stop, next, previous, mute;
    } cases[] = {{0, 1, 1, 1, 1, -1}, {1, 1, 1, 0, 0, -1}, {2, 0, 0, 0, 0, -1}};
    CKelvasApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        app.SetPlayerCommandState(c.state);
        const std::pair<UINT, int> rows[] = {{ID_PLAY_PAUSE, c.pause}, {ID_PLAY_STOP, c.stop}, {ID_PLAY_NEXT, c.next},
                                             {ID_PLAY_PREVIOUS, c.previous}, {ID_PLAY_MUTE, c.mute}};
        for (const auto& row : rows) {
            // A fresh record for each command, so an answer for one command cannot be taken for
            // that of the next.
            EnableRecord ui2;
            ui2.m_nID = row.first;
            // This is how the framework asks a command target for an update. TRUE means that a
            // handler was found, so the -1 of the mute command comes from a handler that left the
            // item alone, not from a missing one.
            EXPECT_TRUE(app.OnCmdMsg(row.first, (int)CN_UPDATE_COMMAND_UI, &ui2, nullptr)) << row.first;
            EXPECT_EQ(row.second, ui2.enabled) << row.first;
        }
    }
    app.ExitInstance();
}

TEST_F(KelvasTest, AboutShowsIconTitleAndVersion)
{
    RunningApp app;
    HWND frame = app.WaitForMainWindow();
    ASSERT_NE(nullptr, frame);
    ::PostMessageW(frame, WM_COMMAND, ID_APP_ABOUT, 0);
    // The command was posted, not sent: a send would return only after the handler, and the dialog
    // has to be found while it is open.
    HWND about = uidriver::FindDialog(IDD_ABOUTBOX);
    ASSERT_NE(nullptr, about);
    EXPECT_EQ(L"About VORANTE Platterforge", uidriver::GetText(about));
    std::vector<std::wstring> texts;
    HWND icon = nullptr;
    for (HWND c = ::GetWindow(about, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        // The mask keeps only the type bits of the style, so other style flags do not hinder the
        // comparison with SS_ICON.
        if ((::GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) icon = c;
        texts.push_back(uidriver::GetText(c));
    }
    ASSERT_NE(nullptr, icon);
    // The control can exist without a picture, so the icon handle is asked for as well.
    EXPECT_NE(nullptr, (HICON)::SendMessageW(icon, STM_GETICON, 0, 0));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"VORANTE Platterforge"));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"Version: 2.0.0.0"));
    EXPECT_TRUE(uidriver::SaveDialogPng(about, IDD_ABOUTBOX, "shown"));
    uidriver::Click(about, IDOK);
    // The click may return before the window is destroyed, so the test waits for that before it
    // closes the main window.
    uidriver::WaitUntil([about] { return !::IsWindow(about); }, uidriver::kDefaultTimeoutMs, "the About box to close");
    EXPECT_EQ(0, app.CloseAndWait());
}

}  // namespace
