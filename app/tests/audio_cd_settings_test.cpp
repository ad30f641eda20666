// Track names from the media player (against the fake player and Wine's own), its event sink, the
// audio CD settings with their media-player notices, and the track list's two dialogs, shown
// modally on a user-interface thread of their own.
#include "kelvas_fixture.h"

#include "atlmodule.h"
#include "fakewmp/fake_wmp.h"
#include "jobs/audio_track_dlgs.h"
#include "jobs/audio_write_set_dlg.h"
#include "jobs/wmp_cd_info.h"
#include "resource.h"
#include "shell/registry_ctrl.h"

#include <shlwapi.h>
#include <wmpids.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

// Reads the code page a run is meant to have from the environment. The number is compared with
// GetACP(), so a run set up for the wrong code page stops at once instead of failing later on the
// two-byte box.
UINT ExpectedAcp()
{
    wchar_t buf[16] = {0};
    // An unset or empty variable yields 0, which the caller takes as "no expectation" and then
    // skips its check of the code page.
    return ::GetEnvironmentVariableW(L"ORV_EXPECT_ACP", buf, 16) ? (UINT)_wtoi(buf) : 0;
}

// Counts the log entries equal to the whole text given, so a call must be spelled exactly as the
// fake player logs it, arguments and drive letter included. A partial text counts nothing, which
// would make an expectation of zero pass for the wrong reason.
size_t CountInLog(const std::wstring& call)
{
    const std::vector<std::wstring> log = fakewmp::Log();
    return (size_t)std::count(log.begin(), log.end(), call);
}

// A player class whose objects cannot be made, as on a system without the player.
class NoPlayerFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // The out pointer is cleared before the interface is checked, because a COM caller may
        // rely on it being NULL when E_NOINTERFACE comes back.
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The counts are fixed because the one factory is a global object: no reference keeps it alive
    // and Release must not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        // The class itself is found, since the factory is registered, and the failure comes only
        // when an object is asked for. The code under test therefore has to cope with a failed
        // creation.
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
NoPlayerFactory g_noPlayer;

// Which player the code under test meets on its thread.
enum class Player { Fake, Missing, Wine };

// COM on the calling thread with the chosen player registered; undone when it goes.
class PlayerScope {
public:
    // COM is initialised per thread, so the scope has to be built on the thread that will create
    // the player. For the modal dialogs this is the user-interface thread, which is why those
    // tests build it inside the thread's function.
    PlayerScope(Player kind, const fakewmp::Script& script = fakewmp::Script())
    {
        m_com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (kind == Player::Fake) m_registered = fakewmp::Register(script) == S_OK;
        // The failing factory takes the same class ID as the fake player, so the code under test
        // asks for its usual class and meets the failure. The cookie is kept because the
        // registration can only be revoked with it.
        if (kind == Player::Missing)
            m_registered = ::CoRegisterClassObject(fakewmp::CLSID_FakeWindowsMediaPlayer, &g_noPlayer, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &m_cookie) == S_OK;
        // Nothing is registered here, so creation goes to whatever player the system itself has
        // installed. Ready() says nothing about that player; the test checks HasPlayer() for it.
        if (kind == Player::Wine) m_registered = true;
    }
    ~PlayerScope()
    {
        // Registrations are withdrawn before COM is closed on the thread. Revoke() runs for each
        // kind of player, while the cookie is nonzero only after the failing factory was
        // registered.
        fakewmp::Revoke();
        if (m_cookie) ::CoRevokeClassObject(m_cookie);
        // S_FALSE, meaning COM was already initialised on this thread, also counts as success and
        // also needs its matching CoUninitialize, so the test is SUCCEEDED and not a comparison
        // with S_OK.
        if (SUCCEEDED(m_com)) ::CoUninitialize();
    }
    // A copy would revoke the registration and uninitialise COM a second time, so copying is ruled
    // out.
    PlayerScope(const PlayerScope&) = delete;
    PlayerScope& operator=(const PlayerScope&) = delete;
    bool Ready() const { return m_registered; }

private:
    HRESULT m_com = E_FAIL;
    DWORD m_cookie = 0;
    bool m_registered = false;
};

// Each entry gets the same album texts. The names test still expects entry 0 to come back empty,
// so an album text that slipped into it would show.
fakewmp::Entry Named(const std::wstring& title, const std::wstring& author)
{
    fakewmp::Entry e;
    e.name = title;
    e.author = author;
    e.albumTitle = L"album";
    e.albumArtist = L"band";
    return e;
}

// The names GetCdInfo hands out, entry 0 included; the arrays are freed.
struct Names {
    DWORD result = 0;
    // True when GetCdInfo replaced at least one of the two array pointers, which it must not do
    // when it finds nothing.
    bool touched = false;
    std::vector<std::wstring> titles, artists;
};

// Calls GetCdInfo, copies what it hands out and frees it. The caller owns the two arrays and each
// string in them, all released with delete[], so the copies in Names stay valid after the lookup.
Names LookUp(WmpCdInfo& info, int drive)
{
    Names n;
    // Both pointers start at this dummy array and not at NULL, so a lookup that sets them to NULL
    // is told apart from one that leaves them alone.
    wchar_t* sentinel[1] = {nullptr};
    wchar_t** titles = sentinel;
    wchar_t** artists = sentinel;
    n.result = info.GetCdInfo(&titles, &artists, drive);
    n.touched = titles != sentinel || artists != sentinel;
    if (titles != sentinel && artists != sentinel) {
        // The bound is inclusive because entry 0 stands before the numbered tracks: a result of 2
        // means three strings in each array, at 0, 1 and 2.
        for (DWORD i = 0; i <= LOWORD(n.result); ++i) {
            // A NULL string is written as "(null)" so that it cannot pass for an empty one; the
            // tests expect empty strings where a name is missing. Deleting a NULL pointer
            // afterwards does nothing.
            n.titles.push_back(titles[i] ? titles[i] : L"(null)");
            n.artists.push_back(artists[i] ? artists[i] : L"(null)");
            delete[] titles[i];
            delete[] artists[i];
        }
        delete[] titles;
        delete[] artists;
    }
    return n;
}

// Drives are numbered from A as 1, so 5 is E, the letter under which the scripts put their disc
// and which the log shows as "E:".
const int kDriveE = 5;

// ---------------------------------------------------------------- a main window for the sink

int g_cdInfoPosts = 0;

// The counter is a global because a window procedure has no object of its own to keep it in. The
// message still goes on to the default handling.
LRESULT CALLBACK CountingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == UWM_CDINFO_CHANGED) ++g_cdInfoPosts;
    return ::DefWindowProcW(h, msg, wp, lp);
}

// A hidden window made the thread's main window; it counts UWM_CDINFO_CHANGED.
class MainWindowScope {
public:
    MainWindowScope()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = CountingProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvCdInfoMain";
        ::RegisterClassW(&wc);
        // The class stays registered from the first scope on. When a later scope registers it
        // again that call fails, and the window is made from the class already there.
        m_wnd.m_hWnd = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                         wc.hInstance, nullptr);
        m_thread.m_pMainWnd = &m_wnd;
        // The count starts afresh with each scope, so posts seen by an earlier window do not carry
        // over.
        g_cdInfoPosts = 0;
    }
    ~MainWindowScope()
    {
        // The thread lets go of its main window first, so that a late change cannot be posted to a
        // window that is being destroyed.
        m_thread.m_pMainWnd = nullptr;
        ::DestroyWindow(m_wnd.m_hWnd);
        // The handle is dropped because the window is already gone; otherwise the CWnd would be
        // left holding a dead handle when its own destructor runs.
        m_wnd.m_hWnd = nullptr;
    }
    MainWindowScope(const MainWindowScope&) = delete;
    MainWindowScope& operator=(const MainWindowScope&) = delete;
    // Everything queued, and whatever that posts in turn.
    static int Delivered()
    {
        uidriver::Pump(0);
        uidriver::Pump(0);
        // The figure is the total since the scope began or the counter was last reset, not the
        // number delivered by this call. A test that calls it twice sees the same 1 again when
        // nothing new was posted.
        return g_cdInfoPosts;
    }

private:
    CWinThread m_thread;
    CWnd m_wnd;
};

}  // namespace

// ---------------------------------------------------------------- names

TEST_F(KelvasTest, WmpCdInfoNamesKeepTheirPositions)
{
    // 10,240 characters, long enough to show up a fixed-size buffer anywhere on the way from the
    // player to the caller.
    const std::wstring longName(10 * 1024, L'n');
    // The entry has texts of its own, so if a failed fetch were wrongly used the names would read
    // "lost" and not be empty.
    auto failing = [] {
        fakewmp::Entry e = Named(L"lost", L"lost");
        e.fails = true;
        return e;
    };
    auto nullItem = [] {
        fakewmp::Entry e;
        e.nullItem = true;
        return e;
    };
    // Only the name is NULL here. The author is expected to survive, which shows that the two
    // texts are taken independently once the entry has been fetched.
    auto nullName = [] {
        fakewmp::Entry e = Named(L"", L"only the author");
        e.nullName = true;
        return e;
    };
    std::vector<fakewmp::Entry> many;
    // More entries than the lookup hands out: of 120 only the first 99 are expected, and the texts
    // carry their number so that t99 can be recognised as the last.
    for (int i = 1; i <= 120; ++i) many.push_back(Named(L"t" + std::to_wstring(i), L"a" + std::to_wstring(i)));

    struct Row {
        const char* name;
        std::vector<fakewmp::Entry> entries;
        fakewmp::Step failStep;  // StepCount: none
        // Counted from 0 within the playlist, so 0 spoils the first entry and 1 the second; -1
        // ties the failure to no particular entry.
        long failItem;
        DWORD count;
        // Only as many names are compared as are listed here, so the long playlist can give its
        // first three.
        std::vector<std::wstring> titles, artists;  // entries 1..count (up to the first 3)
    } rows[] = {
        {"plain", {Named(L"One", L"A"), Named(L"Two", L"B")}, fakewmp::StepCount, -1, 2, {L"One", L"Two"}, {L"A", L"B"}},
        {"an entry that cannot be fetched", {Named(L"One", L"A"), failing(), Named(L"Three", L"C")}, fakewmp::StepCount,
         -1, 3, {L"One", L"", L"Three"}, {L"A", L"", L"C"}},
        {"a NULL entry", {nullItem(), Named(L"Two", L"B")}, fakewmp::StepCount, -1, 2, {L"", L"Two"}, {L"", L"B"}},
        {"a NULL name", {nullName(), Named(L"Two", L"B")}, fakewmp::StepCount, -1, 2, {L"", L"Two"},
         {L"only the author", L"B"}},
        {"no author: the entry stays empty", {Named(L"One", L"A"), Named(L"Two", L"B")}, fakewmp::StepAuthor, 0, 2,
         {L"", L"Two"}, {L"", L"B"}},
        {"no name: the author stays", {Named(L"One", L"A"), Named(L"Two", L"B")}, fakewmp::StepGetName, 1, 2,
         {L"One", L""}, {L"A", L"B"}},
        {"no album title: names stay", {Named(L"One", L"A")}, fakewmp::StepAlbumTitle, -1, 1, {L"One"}, {L"A"}},
        {"10 KB names", {Named(longName, longName), Named(L"Two", L"B")}, fakewmp::StepCount, -1, 2, {longName, L"Two"},
         {longName, L"B"}},
        {"120 entries give 99", many, fakewmp::StepCount, -1, 99, {L"t1", L"t2", L"t3"}, {L"a1", L"a2", L"a3"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakewmp::Script script;
        script.drives[L'E'] = r.entries;
        if (r.failStep != fakewmp::StepCount) script.failAt[r.failStep] = E_FAIL;
        script.failItem = r.failItem;
        PlayerScope player(Player::Fake, script);
        ASSERT_TRUE(player.Ready());
        {
            // The lookup object lives in a block of its own inside the player's scope. It has to
            // be destroyed while COM and the registration still stand, and before the count of
            // live objects below is taken.
            WmpCdInfo info;
            ASSERT_TRUE(info.HasPlayer());
            Names n = LookUp(info, kDriveE);
            EXPECT_EQ(r.count, n.result);
            // One more than the result, for the entry 0 that precedes the tracks. The assertion
            // also guards the indexing below.
            ASSERT_EQ(r.count + 1, n.titles.size());
            EXPECT_EQ(L"", n.titles[0]);
            EXPECT_EQ(L"", n.artists[0]);
            for (size_t i = 0; i < r.titles.size(); ++i) {
                // Row texts count from 0 and tracks from 1, so titles[0] of the row is compared
                // with entry 1 of the lookup.
                EXPECT_EQ(r.titles[i], n.titles[i + 1]) << i + 1;
                EXPECT_EQ(r.artists[i], n.artists[i + 1]) << i + 1;
            }
            if (r.count == 99) {
                EXPECT_EQ(L"t99", n.titles[99]);
            }
            EXPECT_EQ(1u, CountInLog(L"IWMPCdromCollection::getByDriveSpecifier(E:)"));
            // Reading the names makes the disc's playlist the current one, and that must not set
            // the disc playing.
            EXPECT_EQ(0u, CountInLog(L"playback started"));
        }
        // Each object the player handed out must have been released by now, also for entries that
        // failed or were NULL.
        EXPECT_EQ(0, fakewmp::LiveObjects());
    }
}

TEST_F(KelvasTest, WmpCdInfoEachFailedStepGivesNothing)
{
    struct Row {
        const char* name;
        // The row's step is the one call that fails; the remaining steps would succeed, so each
        // row isolates a single way out of the lookup.
        fakewmp::Step step;  // StepCount: the drive is not there
    } rows[] = {
        {"isOnline", fakewmp::StepIsOnline},
        {"CD drives", fakewmp::StepCdromCollection},
        {"CD drive count", fakewmp::StepCdromCount},
        {"drive specifier", fakewmp::StepGetByDriveSpecifier},
        {"drive's playlist", fakewmp::StepCdromPlaylist},
        {"settings", fakewmp::StepGetSettings},
        {"autoStart", fakewmp::StepPutAutoStart},
        {"making it current", fakewmp::StepPutCurrentPlaylist},
        {"reading it back", fakewmp::StepGetCurrentPlaylist},
        {"playlist count", fakewmp::StepPlaylistCount},
        {"no drive E", fakewmp::StepCount},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakewmp::Script script;
        // For the row without a failing step the disc is put in F, so a player with a drive is
        // there but the lookup for E finds none.
        script.drives[r.step == fakewmp::StepCount ? L'F' : L'E'] = {Named(L"One", L"A")};
        if (r.step != fakewmp::StepCount) script.failAt[r.step] = E_FAIL;
        PlayerScope player(Player::Fake, script);
        ASSERT_TRUE(player.Ready());
        {
            WmpCdInfo info;
            Names n = LookUp(info, kDriveE);
            EXPECT_EQ(0u, n.result);
            // On failure the caller's own pointers must survive, because a caller would otherwise
            // free or read arrays that were never made.
            EXPECT_FALSE(n.touched) << "the arrays stay as they were";
        }
        // A lookup that stops halfway must still give back what it had obtained up to then. A
        // leaked reference on any of the early exits would be counted here.
        EXPECT_EQ(0, fakewmp::LiveObjects());
    }
    // A CD drive list without drives.
    PlayerScope player(Player::Fake, fakewmp::Script());
    WmpCdInfo info;
    EXPECT_EQ(0u, LookUp(info, kDriveE).result);
    // With no drives in the list the lookup stops before it asks for E by its letter, so the call
    // does not appear in the log at all.
    EXPECT_EQ(0u, CountInLog(L"IWMPCdromCollection::getByDriveSpecifier(E:)"));
}

TEST_F(KelvasTest, WmpCdInfoPlayerVersionAndMissingPlayer)
{
    struct Row {
        const wchar_t* version;
        // The number formed by the leading digits: "12.0.7601.16982" gives 12 and "10a.2" gives
        // 10, while a text that does not start with a digit, or is empty, gives 0.
        DWORD major;
    } rows[] = {{L"12.0.7601.16982", 12}, {L"7.1", 7}, {L"9", 9}, {L"", 0}, {L"beta", 0}, {L"10a.2", 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::string(r.version, r.version + wcslen(r.version)));
        fakewmp::Script script;
        script.version = r.version;
        PlayerScope player(Player::Fake, script);
        WmpCdInfo info;
        EXPECT_EQ(r.major, info.GetPlayerVersion());
    }
    // Without a player: nothing to ask, nothing advised.
    PlayerScope none(Player::Missing);
    ASSERT_TRUE(none.Ready());
    WmpCdInfo info;
    EXPECT_FALSE(info.HasPlayer());
    EXPECT_FALSE(info.IsAdvised());
    // A missing player reports the same 0 as an unreadable version, so only HasPlayer() tells the
    // two apart.
    EXPECT_EQ(0u, info.GetPlayerVersion());
    EXPECT_EQ(0u, LookUp(info, kDriveE).result);
}

TEST_F(KelvasTest, WmpCdInfoWithWinesOwnPlayer)
{
    PlayerScope player(Player::Wine);
    // The module's count is taken as a base and compared by difference, because other objects in
    // the process may already hold it.
    const LONG locks = _pAtlModule->GetLockCount();
    {
        WmpCdInfo info;
        ASSERT_TRUE(info.HasPlayer()) << "the prefix's player could not be made";
        EXPECT_TRUE(info.IsAdvised()) << "the dispatch events are offered";
        // The event sink accounts for the one extra lock. It must be gone again after the block,
        // or the module would count as in use for ever.
        EXPECT_EQ(locks + 1, _pAtlModule->GetLockCount());
        Names n = LookUp(info, kDriveE);
        EXPECT_EQ(0u, n.result);
        EXPECT_FALSE(n.touched);
    }
    EXPECT_EQ(locks, _pAtlModule->GetLockCount());
}

TEST_F(KelvasTest, WmpCdInfoMetadataRetrievalBitZero)
{
    fakewmp::MetadataRetrievalValue value;
    struct Row {
        bool present;
        DWORD stored;
        // Only the lowest bit decides: 3 is on because it contains 1, and 0xFFFFFFFE is off
        // although all other bits are set. A missing value counts as off.
        int enabled;
    } rows[] = {{false, 0, 0}, {true, 0, 0}, {true, 1, 1}, {true, 2, 0}, {true, 3, 1}, {true, 0xFFFFFFFE, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        if (r.present)
            ASSERT_EQ(ERROR_SUCCESS, value.Set(r.stored));
        else
            value.Delete();
        // The answer is reduced to 1 or 0 first, so any nonzero return would count as enabled.
        EXPECT_EQ(r.enabled, IsMetadataRetrievalEnabled() ? 1 : 0);
    }
}

// ---------------------------------------------------------------- events

TEST_F(KelvasTest, WmpCdInfoRenamedPlaylistPostsOnceOnEitherEventPath)
{
    // The sink can be attached in two ways: to the IWMPEvents connection point, or to the dispatch
    // events when the player does not offer the first. Both runs expect the same posts, so the
    // rest of the program need not know which path was taken.
    for (bool eventsPoint : {true, false}) {
        SCOPED_TRACE(eventsPoint ? "IWMPEvents" : "_WMPOCXEvents");
        fakewmp::Script script;
        script.offerEventsPoint = eventsPoint;
        PlayerScope player(Player::Fake, script);
        MainWindowScope main;
        const LONG locks = _pAtlModule->GetLockCount();
        {
            WmpCdInfo info;
            ASSERT_TRUE(info.IsAdvised());
            EXPECT_EQ(1u, CountInLog(eventsPoint ? L"IConnectionPoint::Advise(IWMPEvents)"
                                                 : L"IConnectionPoint::Advise(_WMPOCXEvents)"));
            EXPECT_EQ(locks + 1, _pAtlModule->GetLockCount()) << "the sink holds the module";
            // Other changes and other events post nothing.
            for (long change : {0L, 1L, 2L, 7L, 9L, 10L}) fakewmp::PostCurrentPlaylistChange(change);
            // The same value 8 in a different event. Only a rename of the current playlist counts,
            // so this must not be mistaken for one.
            fakewmp::PostPlaylistChange(8);
            fakewmp::PostCdromMediaChange(0);
            EXPECT_EQ(0, MainWindowScope::Delivered());
            // On the dispatch path the log shows that change 10 was delivered through Invoke, so
            // the zero posts above come from filtering and not from a lost event. With IWMPEvents
            // nothing goes through Invoke.
            EXPECT_EQ(eventsPoint ? 0u : 1u, CountInLog(L"event Invoke(5804,10)"));
            // 8 is the name change, the single value the sink turns into a posted message.
            fakewmp::PostCurrentPlaylistChange(8);
            EXPECT_EQ(1, MainWindowScope::Delivered());
        }
        // Leaving the mode: unadvised, closed, released, and the module's count is back.
        EXPECT_EQ(1u, CountInLog(L"IConnectionPoint::Unadvise"));
        EXPECT_EQ(1u, CountInLog(L"IWMPCore::close"));
        EXPECT_EQ(0, fakewmp::LiveObjects());
        EXPECT_EQ(locks, _pAtlModule->GetLockCount());
        // With the lookup object gone the same rename must reach nobody: the total stays at the 1
        // counted before.
        fakewmp::PostCurrentPlaylistChange(8);
        EXPECT_EQ(1, MainWindowScope::Delivered());
    }
}

TEST_F(KelvasTest, WmpCdInfoSinkInvokeMapsTheDispatchIds)
{
    MainWindowScope main;
    const LONG locks = _pAtlModule->GetLockCount();
    // Create hands back a sink that already carries a reference for the caller and holds the
    // module. It is given up by the Release at the end of the test.
    CWMPEventDispatch* sink = CWMPEventDispatch::Create();
    EXPECT_EQ(locks + 1, _pAtlModule->GetLockCount());
    IDispatch* disp = nullptr;
    ASSERT_EQ(S_OK, sink->QueryInterface(IID_IDispatch, (void**)&disp));
    UINT count = 0;
    EXPECT_EQ(E_NOTIMPL, disp->GetTypeInfoCount(&count));
    ITypeInfo* type = nullptr;
    EXPECT_EQ(E_NOTIMPL, disp->GetTypeInfo(0, 0, &type));
    LPOLESTR name = const_cast<LPOLESTR>(L"CurrentPlaylistChange");
    DISPID id = 0;
    EXPECT_EQ(E_NOTIMPL, disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));

    // Builds the argument block of an automation call. The arguments come in by value, so turning
    // them round leaves the row as it was, but the copy is shallow: a text in it is still the
    // row's and must not be freed here. For {0, 8} the block starts with 8.
    auto invoke = [&](DISPID dispid, std::vector<VARIANT> args, bool named = false) {
        std::reverse(args.begin(), args.end());  // last argument first
        DISPID namedId = 0;
        DISPPARAMS p = {args.empty() ? nullptr : args.data(), named ? &namedId : nullptr, (UINT)args.size(),
                        named ? 1u : 0u};
        return disp->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
    };
    auto i4 = [](LONG v) {
        VARIANT x;
        ::VariantInit(&x);
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    };
    // Passes the number as text, as a scripting caller might, so the sink has to convert it before
    // comparing.
    auto str = [](LONG v) {
        VARIANT x;
        ::VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = ::SysAllocString(std::to_wstring(v).c_str());
        return x;
    };
    struct Row {
        const char* name;
        DISPID dispid;
        std::vector<VARIANT> args;
        bool named;
        // DISP_E_MEMBERNOTFOUND is expected even for the renames that do post. The return value
        // therefore does not show whether an event was acted on; the number of posts does.
        HRESULT result;
        int posts;
    };
    std::vector<Row> rows = {
        {"renamed", DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, {i4(8)}, false, DISP_E_MEMBERNOTFOUND, 1},
        {"renamed, as text", DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, {str(8)}, false, DISP_E_MEMBERNOTFOUND, 1},
        {"another change", DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, {i4(3)}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"no argument", DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, {}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"named argument", DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, {i4(8)}, true, DISP_E_NONAMEDARGS, 0},
        {"playlist change 8", DISPID_WMPCOREEVENT_PLAYLISTCHANGE, {i4(0), i4(8)}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"media change", DISPID_WMPCOREEVENT_CDROMMEDIACHANGE, {i4(8)}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"first id", DISPID_WMPCOREEVENT_OPENSTATECHANGE, {i4(8)}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"last id", DISPID_WMPOCXEVENT_MOUSEUP, {i4(1), i4(0), i4(5), i4(6)}, false, DISP_E_MEMBERNOTFOUND, 0},
        {"three texts", DISPID_WMPCOREEVENT_MEDIACOLLECTIONATTRIBUTESTRINGCHANGED, {str(1), str(2), str(8)}, false,
         DISP_E_MEMBERNOTFOUND, 0},
        {"unknown id", 4999, {i4(8)}, false, DISP_E_MEMBERNOTFOUND, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one window, so the counter is set back for each of them.
        g_cdInfoPosts = 0;
        EXPECT_EQ(r.result, invoke(r.dispid, r.args, r.named));
        EXPECT_EQ(r.posts, MainWindowScope::Delivered());
        // Frees the texts made for the row, after the call has finished with the shallow copies.
        for (VARIANT& v : r.args) ::VariantClear(&v);
    }
    EXPECT_EQ(E_POINTER, disp->Invoke(DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE, IID_NULL, 0, DISPATCH_METHOD, nullptr,
                                      nullptr, nullptr, nullptr));
    // The event interface itself.
    g_cdInfoPosts = 0;
    sink->CurrentPlaylistChange(wmplcNameChange);
    sink->CurrentPlaylistChange(wmplcAppend);
    EXPECT_EQ(1, MainWindowScope::Delivered());
    // Two references are held, one from Create and one from QueryInterface. Both have to go before
    // the module's count can return to its base.
    disp->Release();
    sink->Release();
    EXPECT_EQ(locks, _pAtlModule->GetLockCount());
}

// ---------------------------------------------------------------- the audio CD settings

namespace {

// Gives the stored number as text, or "-" when the value cannot be read. That way "never written"
// differs from a stored 0.
std::wstring Stored(const wchar_t* name)
{
    DWORD value = 0;
    if (CRegistryCtrl().QueryDWORDValue(HKEY_CURRENT_USER, kSettingsKey, name, &value) != ERROR_SUCCESS) return L"-";
    return std::to_wstring(value);
}

void Store(const wchar_t* name, DWORD value) { CRegistryCtrl().SetDWORDValue(HKEY_CURRENT_USER, kSettingsKey, name, value); }

// The order matters: the lists that tests compare with StoredAudioValues() follow it position by
// position.
const wchar_t* const kAudioValues[] = {L"ChkUseWMP", L"ChkUseCDTEXT", L"ChkUse2Byte", L"ChkAudioWMPSet", L"ChkAudioWMPNot"};

std::vector<std::wstring> StoredAudioValues()
{
    std::vector<std::wstring> out;
    for (const wchar_t* name : kAudioValues) out.push_back(Stored(name));
    return out;
}

// Asks the dialog class's own rule, so expectations about the two-byte box follow the code page
// the test happens to run under.
bool TwoByteAcp() { return CAudioWriteSetDlg::IsTwoByteCodePage(::GetACP()); }

// A click on a check box as the user makes it (the box toggles, then tells the dialog); waits for
// the new state.
void Tick(HWND dlg, int id)
{
    HWND box = uidriver::Control(dlg, id);
    // The state is read before the click is posted, so that the wait below has something to
    // compare with. The click is posted and not sent because its handler may open a modal notice,
    // and a sent message would then hold the test until somebody answered it.
    const LRESULT before = ::SendMessageW(box, BM_GETCHECK, 0, 0);
    ::PostMessageW(box, BM_CLICK, 0, 0);
    // This waits for the mark only. The dialog's reaction can come later, so callers that depend
    // on it wait for that separately.
    uidriver::WaitUntil([&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) != before; }, uidriver::kDefaultTimeoutMs,
                        "the box toggled");
}

LRESULT Checked(HWND dlg, int id) { return ::SendMessageW(uidriver::Control(dlg, id), BM_GETCHECK, 0, 0); }

tagDRIVEPARAM Drive(int number, const wchar_t* vendor, const wchar_t* product, const wchar_t* revision, DWORD writable,
                    BOOL target)
{
    tagDRIVEPARAM d{};
    d.nDriveNumber = number;
    // wcsncpy adds no terminator when the text fills the limit, as the four characters of "2.10"
    // do for the revision. Whatever follows the text is then what the zeroed structure holds.
    wcsncpy(d.deviceInfo.Vendor, vendor, 8);
    wcsncpy(d.deviceInfo.Product, product, 16);
    wcsncpy(d.deviceInfo.Revision, revision, 4);
    // The mask of writable media decides whether the settings dialog lists the drive: 0 marks a
    // mere reader, which is left out.
    d.deviceSpecs.WritableMedia = writable;
    d.bTarget = target;
    return d;
}

// The settings dialog shown on a thread of its own, with the chosen player on that thread.
struct SettingsRun {
    CAudioWriteSetDlg& dlg;
    CList<tagDRIVEPARAM>* list;
    Player kind;
    fakewmp::Script script;
    // Starts at a value that is neither IDOK, IDCANCEL nor a dialog failure's -1. It is written on
    // the other thread, so read it only after ui.Join().
    INT_PTR result = -2;
    HWND hWnd = nullptr;
    // Declared last on purpose: members are set up in the order they are declared, and the thread
    // uses the dialog, list, player kind and script as soon as it runs. Moving it up would let it
    // read members not yet initialised.
    uidriver::UiThread ui{[this] {
        PlayerScope player(kind, script);
        result = dlg.ShowModal(list);
    }};
    SettingsRun(CAudioWriteSetDlg& d, CList<tagDRIVEPARAM>* l, Player k = Player::Fake,
                const fakewmp::Script& s = fakewmp::Script())
        : dlg(d), list(l), kind(k), script(s)
    {
        // Returns once the dialog is on screen. The handle is NULL if it never appears, so each
        // test asserts it before touching any control.
        hWnd = uidriver::FindDialog(IDD_AUDIO_WRITE_SET);
    }
};

// The notice's texts, then its answer: 0 OK, 1 OK with the box ticked, 2 Esc.
std::vector<std::wstring> AnswerNotice(int answer, const char* png = nullptr)
{
    HWND h = uidriver::FindDialog(IDD_AUDIO_WMP_CDDB);
    // No notice gives an empty list, which the callers' comparisons report as a mismatch.
    if (!h) return {};
    std::vector<std::wstring> texts;
    for (int id : {IDC_WMP_NOTE_1, IDC_WMP_NOTE_2, IDC_WMP_NOTE_3}) texts.push_back(uidriver::GetText(uidriver::Control(h, id)));
    if (png) uidriver::SaveDialogPng(h, IDD_AUDIO_WMP_CDDB, png);
    if (answer == 1) Tick(h, IDC_WMP_DONT_SHOW);
    // A click on the first text does nothing.
    uidriver::Command(h, IDC_WMP_NOTE_1);
    uidriver::Command(h, answer == 2 ? IDCANCEL : IDOK);
    // Waits until the window is really gone, so that a following search cannot find the notice
    // that was just answered.
    uidriver::WaitUntil([h] { return !::IsWindow(h); }, uidriver::kDefaultTimeoutMs, "the notice closed");
    return texts;
}

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

TEST_F(KelvasTest, AudioSettingsDefaultsDrivesAndCodePage)
{
    const UINT acp = ExpectedAcp();
    if (acp) {
        ASSERT_EQ(acp, ::GetACP());
    }
    CList<tagDRIVEPARAM> drives;
    // A reader, a writer and a marked writer. Dropping the reader makes row numbers differ from
    // positions in this list: the marked drive is third here but row 1 in the box.
    drives.AddTail(Drive(4, L"READER", L"ROM ONLY", L"1.00", 0, FALSE));
    drives.AddTail(Drive(5, L"VENDOR", L"DVD WRITER", L"2.10", 0x3F, FALSE));
    drives.AddTail(Drive(7, L"OTHER", L"CD WRITER", L"0.9", 0x03, TRUE));
    {
        CAudioWriteSetDlg dlg;
        EXPECT_EQ(0, dlg.nTargetDrive);
        EXPECT_EQ(1, dlg.bCdText);
        EXPECT_EQ(TwoByteAcp() ? 1 : 0, dlg.b2ByteCdText);
        EXPECT_EQ(1, dlg.bUseWmp);
        EXPECT_EQ(0, dlg.m_bWmpSetRefused);
        EXPECT_EQ(0, dlg.m_bWmpNotRefused);
        EXPECT_EQ(nullptr, dlg.pDriveList);
        // Only writers are listed; the marked target is selected and becomes the target drive.
        {
            SettingsRun run(dlg, &drives);
            ASSERT_NE(nullptr, run.hWnd);
            uidriver::ComboContents combo = uidriver::ReadCombo(uidriver::Control(run.hWnd, IDC_AUDIO_DRIVE));
            // The letters come from the drive numbers, 5 giving E and 7 giving G, and drive 4 is
            // absent because it cannot write.
            EXPECT_EQ((std::vector<std::wstring>{L"(E:) VENDOR DVD WRITER (2.10)", L"(G:) OTHER CD WRITER (0.9)"}),
                      combo.items);
            EXPECT_EQ(1, combo.selection);
            EXPECT_EQ(BST_CHECKED, Checked(run.hWnd, IDC_AUDIO_CDTEXT));
            EXPECT_EQ(TwoByteAcp() ? BST_CHECKED : BST_UNCHECKED, Checked(run.hWnd, IDC_AUDIO_2BYTE));
            EXPECT_EQ(BST_CHECKED, Checked(run.hWnd, IDC_AUDIO_WMP));
            HWND twoByte = uidriver::Control(run.hWnd, IDC_AUDIO_2BYTE);
            // The code page decides only whether the box is visible. Whether it is enabled depends
            // on CD-Text, which is ticked here, so it is enabled even while hidden.
            EXPECT_EQ(TwoByteAcp(), ::IsWindowVisible(twoByte) != FALSE);
            EXPECT_TRUE(::IsWindowEnabled(twoByte));
            uidriver::SaveDialogPng(run.hWnd, IDD_AUDIO_WRITE_SET, "cp" + std::to_string(::GetACP()));
            EXPECT_TRUE(uidriver::MessageBoxes().empty());
            // Choosing a row and OK takes its drive.
            ::SendMessageW(uidriver::Control(run.hWnd, IDC_AUDIO_DRIVE), CB_SETCURSEL, 0, 0);
            // Selecting a row by message raises no selection notice in the dialog, so the drive
            // has to be read from the box when OK is pressed. Row 0 then yields drive 5.
            uidriver::Click(run.hWnd, IDOK);
            ASSERT_TRUE(run.ui.Join());
            EXPECT_EQ(IDOK, run.result);
        }
        // The dialog keeps a pointer to the caller's list and not a copy, so the list must outlive
        // its use there.
        EXPECT_EQ(&drives, dlg.pDriveList);
        EXPECT_EQ(5, dlg.nTargetDrive);
        EXPECT_EQ((std::vector<std::wstring>{L"-", L"-", L"-", L"-", L"-"}), StoredAudioValues()) << "stored only at the end";
    }
    // The five values are written when the dialog object is destroyed, not when OK closes the
    // window, which is why the check stands after the block.
    EXPECT_EQ((std::vector<std::wstring>{L"1", L"1", TwoByteAcp() ? L"1" : L"0", L"0", L"0"}), StoredAudioValues());
    // The same five values as the prefix's own registry tool exports them.
    const std::wstring file = uidriver::WorkDir() + L"\\audio_settings.reg";
    ::DeleteFileW(file.c_str());
    wchar_t system[MAX_PATH] = {0};
    ::GetSystemDirectoryW(system, MAX_PATH);
    ProcessEnd end = RunProgram(std::wstring(system) + L"\\reg.exe",
                                L"export \"HKCU\\" + std::wstring(kSettingsKey) + L"\" \"" + file + L"\" /y", 30000);
    ASSERT_TRUE(end.ended);
    ASSERT_EQ(0u, end.code);
    std::string text;
    HANDLE f = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) text.append(buf, got);
    ::CloseHandle(f);
    // The export is UTF-16: keep the ASCII bytes.
    std::string ascii;
    // Dropping the zero bytes turns the two-byte characters into plain ones, and dropping the
    // carriage returns keeps the lines simple to search. The leading byte order mark stays but
    // does not disturb a search for a substring.
    for (char c : text)
        if (c && c != '\r') ascii += c;
    for (const char* line : {"\"ChkUseWMP\"=dword:00000001", "\"ChkUseCDTEXT\"=dword:00000001",
                             "\"ChkAudioWMPSet\"=dword:00000000", "\"ChkAudioWMPNot\"=dword:00000000"})
        EXPECT_NE(std::string::npos, ascii.find(line)) << line << "\n" << ascii;
    EXPECT_NE(std::string::npos, ascii.find(TwoByteAcp() ? "\"ChkUse2Byte\"=dword:00000001" : "\"ChkUse2Byte\"=dword:00000000"));
}

TEST_F(KelvasTest, AudioSettingsWithoutDrives)
{
    CAudioWriteSetDlg dlg;
    // A target that no list contains, to show that closing with OK and no drive selected leaves
    // the earlier choice alone.
    dlg.nTargetDrive = 6;
    CList<tagDRIVEPARAM> empty;
    // The rows run in order on one dialog object, and the third depends on the second: passing
    // NULL keeps the empty list given before, so the message no longer appears. Only a dialog that
    // never had a list shows it.
    struct Row {
        const char* name;
        CList<tagDRIVEPARAM>* list;
        bool box;
    } rows[] = {
        {"no list ever given", nullptr, true},
        {"an empty list", &empty, false},
        {"NULL keeps the empty list", nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uidriver::EnableSeams();
        SettingsRun run(dlg, r.list);
        ASSERT_NE(nullptr, run.hWnd);
        EXPECT_TRUE(uidriver::ReadCombo(uidriver::Control(run.hWnd, IDC_AUDIO_DRIVE)).items.empty());
        uidriver::Click(run.hWnd, IDOK);
        ASSERT_TRUE(run.ui.Join());
        EXPECT_EQ(IDOK, run.result);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(r.box ? 1u : 0u, boxes.size());
        if (r.box) {
            EXPECT_EQ((UINT)IDS_MSG_15028, boxes[0].stringId);
            EXPECT_EQ(std::wstring(Str(IDS_MSG_15028)), boxes[0].text);
            EXPECT_TRUE(boxes[0].type & MB_ICONINFORMATION);
            EXPECT_EQ(std::wstring(AfxGetAppTitle()), boxes[0].caption);
        }
        EXPECT_EQ(6, dlg.nTargetDrive) << "the earlier target stays";
    }
}

TEST_F(KelvasTest, AudioSettingsCdTextBoxesStoreOnlyAtOk)
{
    struct Row {
        const char* name;
        // Written to the registry before the dialog object is made, because its constructor is
        // what reads the settings.
        DWORD stored2Byte;
        int cdTextClicks;
        int button;
        const wchar_t* cdText;  // stored afterwards
        const wchar_t* twoByte;
    } rows[] = {
        // A stored two-byte value stays checked behind the hidden box and is saved back.
        {"two-byte kept, OK", 1, 0, IDOK, L"1", L"1"},
        // Unticking disables the two-byte box but keeps its mark.
        {"CD-Text off, OK", 1, 1, IDOK, L"0", L"1"},
        {"three clicks, Cancel", 0, 3, IDCANCEL, L"1", L"0"},
        {"one click, Cancel", 1, 1, IDCANCEL, L"1", L"1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ::SHDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
        Store(L"ChkUse2Byte", r.stored2Byte);
        Store(L"ChkUseCDTEXT", 1);
        {
            CAudioWriteSetDlg dlg;
            EXPECT_EQ((int)r.stored2Byte, dlg.b2ByteCdText);
            CList<tagDRIVEPARAM> drives;
            SettingsRun run(dlg, &drives);
            ASSERT_NE(nullptr, run.hWnd);
            HWND twoByte = uidriver::Control(run.hWnd, IDC_AUDIO_2BYTE);
            EXPECT_EQ(r.stored2Byte ? BST_CHECKED : BST_UNCHECKED, Checked(run.hWnd, IDC_AUDIO_2BYTE));
            for (int i = 0; i < r.cdTextClicks; ++i) {
                Tick(run.hWnd, IDC_AUDIO_CDTEXT);
                const bool on = Checked(run.hWnd, IDC_AUDIO_CDTEXT) == BST_CHECKED;
                // The mark changes before the dialog has handled the click, so the enabling of the
                // other box is awaited and not checked straight away.
                uidriver::WaitUntil([&] { return (::IsWindowEnabled(twoByte) != FALSE) == on; }, uidriver::kDefaultTimeoutMs,
                                    "the two-byte box follows");
                EXPECT_EQ(1, dlg.bCdText) << "nothing changes before OK";
                // Disabling the box must not clear it, or the stored two-byte choice would be lost
                // by merely switching CD-Text off.
                EXPECT_EQ(r.stored2Byte ? BST_CHECKED : BST_UNCHECKED, Checked(run.hWnd, IDC_AUDIO_2BYTE));
            }
            uidriver::Click(run.hWnd, r.button);
            ASSERT_TRUE(run.ui.Join());
            EXPECT_EQ(r.button, run.result);
        }
        // Checked after the object has gone, since its destructor does the storing. For the
        // cancelled rows this writes back the values read at the start.
        EXPECT_EQ(r.cdText, Stored(L"ChkUseCDTEXT"));
        EXPECT_EQ(r.twoByte, Stored(L"ChkUse2Byte"));
        // The key was wiped for this row, so this 1 is the default, written by the destructor even
        // when the dialog was cancelled.
        EXPECT_EQ(L"1", Stored(L"ChkUseWMP"));
    }
}

TEST_F(KelvasTest, AudioSettingsPlayerNotices)
{
    fakewmp::MetadataRetrievalValue metadata;
    enum Notice { None, Version, Settings };
    // The next answer to give. It moves through OK, OK with the box ticked and Esc, one step for
    // each notice shown, so the answers are spread over the combinations.
    int answer = 0;
    int shown[3] = {0, 0, 0};
    for (Player kind : {Player::Missing, Player::Fake}) {
        for (const wchar_t* version : {L"7.1.0", L"12.0.7601.16982"}) {
            // Without a player the version text is never read, so one version is enough and the
            // one beginning with 1 is skipped.
            if (kind == Player::Missing && version[0] == L'1') continue;
            const DWORD major = kind == Player::Missing ? 0 : (DWORD)_wtoi(version);
            for (DWORD bit : {0u, 1u})
                for (int setRefused : {0, 1})
                    for (int notRefused : {0, 1})
                        for (int useWmp : {1, 0}) {
                            SCOPED_TRACE(::testing::Message() << "version " << major << " MetadataRetrieval " << bit
                                                              << " ChkAudioWMPSet " << setRefused << " ChkAudioWMPNot "
                                                              << notRefused << " ChkUseWMP " << useWmp);
                            // Another bit is set in both values, so a test for "nonzero" in place
                            // of bit 0 would be caught by 0x10.
                            metadata.Set(bit ? 0x11u : 0x10u);
                            Notice expect = None;
                            // The version notice comes first and, once refused, no longer stands
                            // in the way of the other. Version 7 with ChkAudioWMPNot 1,
                            // ChkAudioWMPSet 0, the player in use and bit 0 clear therefore gives
                            // the settings notice.
                            if (major <= 8 && !notRefused)
                                expect = Version;
                            else if (!setRefused && useWmp && !bit)
                                expect = Settings;
                            CAudioWriteSetDlg dlg;
                            dlg.m_bWmpSetRefused = setRefused;
                            dlg.m_bWmpNotRefused = notRefused;
                            dlg.bUseWmp = useWmp;
                            fakewmp::Script script;
                            script.version = version;
                            int result = -1;
                            // The call shows a modal notice and returns only when it is answered,
                            // so it runs on its own thread while this one gives the answer.
                            uidriver::UiThread ui([&] {
                                PlayerScope player(kind, script);
                                result = dlg.CheckWmpSettings();
                            });
                            const int given = answer;
                            std::vector<std::wstring> texts;
                            if (expect != None) {
                                std::string png;
                                // Only the first showing of each kind of notice is saved as a
                                // picture.
                                if (!shown[expect]++) png = expect == Version ? "version" : "settings";
                                texts = AnswerNotice(given, png.empty() ? nullptr : png.c_str());
                                answer = (answer + 1) % 3;
                            }
                            ASSERT_TRUE(ui.Join());
                            EXPECT_EQ(0, result);
                            EXPECT_EQ(nullptr, uidriver::TryFindDialog(IDD_AUDIO_WMP_CDDB));
                            if (expect == Version) {
                                EXPECT_EQ((std::vector<std::wstring>{std::wstring(Str(IDS_MSG_15281)), L"", L""}), texts);
                                // The flag takes the answer itself: 0 for a plain OK, 1 with the
                                // box ticked, 2 for Esc. The other notice's flag must stay as it
                                // was.
                                EXPECT_EQ(given, dlg.m_bWmpNotRefused);
                            } else {
                                EXPECT_EQ(notRefused, dlg.m_bWmpNotRefused);
                            }
                            if (expect == Settings) {
                                EXPECT_EQ((std::vector<std::wstring>{std::wstring(Str(IDS_MSG_15285)),
                                                                     std::wstring(Str(IDS_MSG_15287)),
                                                                     std::wstring(Str(IDS_MSG_15288))}),
                                          texts);
                                EXPECT_EQ(given, dlg.m_bWmpSetRefused);
                            } else {
                                EXPECT_EQ(setRefused, dlg.m_bWmpSetRefused);
                            }
                            // Neither notice switches the player off, however it is answered.
                            EXPECT_EQ(useWmp, dlg.bUseWmp);
                        }
        }
    }
    // Guards the expectations above: each kind of notice must really have come up at least once
    // during the loops.
    EXPECT_GT(shown[Version], 0);
    EXPECT_GT(shown[Settings], 0);
    // The answers reach the registry with the holder.
    ::SHDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    {
        CAudioWriteSetDlg dlg;
        // The answer is stored as a number and not cut down to yes or no, so a 2 must come back as
        // 2.
        dlg.m_bWmpSetRefused = 2;
        dlg.m_bWmpNotRefused = 1;
    }
    EXPECT_EQ(L"2", Stored(L"ChkAudioWMPSet"));
    EXPECT_EQ(L"1", Stored(L"ChkAudioWMPNot"));
}

TEST_F(KelvasTest, AudioSettingsTickingThePlayerBoxShowsTheNotice)
{
    fakewmp::MetadataRetrievalValue metadata;
    // Removing the value counts as retrieval switched off, one of the conditions for the settings
    // notice.
    metadata.Delete();
    Store(L"ChkUseWMP", 0);
    CAudioWriteSetDlg dlg;
    ASSERT_EQ(0, dlg.bUseWmp);
    {
        CList<tagDRIVEPARAM> drives;
        SettingsRun run(dlg, &drives);
        ASSERT_NE(nullptr, run.hWnd);
        EXPECT_EQ(BST_UNCHECKED, Checked(run.hWnd, IDC_AUDIO_WMP));
        // The flag is still off, yet the ticked box asks for the notice.
        Tick(run.hWnd, IDC_AUDIO_WMP);
        std::vector<std::wstring> texts = AnswerNotice(1);
        ASSERT_EQ(3u, texts.size());
        EXPECT_EQ(std::wstring(Str(IDS_MSG_15285)), texts[0]);
        // The refusal is kept in the object at once, while the player choice itself waits for OK.
        EXPECT_EQ(1, dlg.m_bWmpSetRefused);
        EXPECT_EQ(0, dlg.bUseWmp) << "nothing is stored before OK";
        // Clearing the box asks nothing; ticking again after the refusal neither.
        Tick(run.hWnd, IDC_AUDIO_WMP);
        // Two clicks clear and set the box again. The conditions for the notice are met a second
        // time except for the refusal recorded above, so that alone keeps it away.
        Tick(run.hWnd, IDC_AUDIO_WMP);
        uidriver::Pump(0);
        EXPECT_EQ(nullptr, uidriver::TryFindDialog(IDD_AUDIO_WMP_CDDB));
        uidriver::Click(run.hWnd, IDOK);
        ASSERT_TRUE(run.ui.Join());
        EXPECT_EQ(IDOK, run.result);
    }
    EXPECT_EQ(1, dlg.bUseWmp);
}

// ---------------------------------------------------------------- track dialogs

TEST_F(KelvasTest, AudioTrackPropertyRoundTripsItsTexts)
{
    CAudioPropertyDlg dlg;
    dlg.m_strTrackTitle = L"Track title";
    dlg.m_strTrackArtist = L"Track artist";
    dlg.m_strDiscTitle = L"Disc title";
    dlg.m_strDiscArtist = L"Disc artist";
    const int ids[] = {IDC_TRACK_TITLE, IDC_TRACK_ARTIST, IDC_DISC_TITLE, IDC_DISC_ARTIST};
    // Cancel runs first on the same object. The OK round then has to show the original texts
    // again, which proves that the cancelled edits were not taken over.
    for (int button : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(button);
        INT_PTR result = -2;
        uidriver::UiThread ui([&] { result = dlg.DoModal(); });
        HWND h = uidriver::FindDialog(IDD_AUDIO_PROPERTY);
        ASSERT_NE(nullptr, h);
        std::vector<std::wstring> shown;
        for (int id : ids) shown.push_back(uidriver::GetText(uidriver::Control(h, id)));
        EXPECT_EQ((std::vector<std::wstring>{L"Track title", L"Track artist", L"Disc title", L"Disc artist"}), shown);
        if (button == IDOK) uidriver::SaveDialogPng(h, IDD_AUDIO_PROPERTY, "filled");
        uidriver::SetText(h, IDC_TRACK_TITLE, L"New title");
        uidriver::SetText(h, IDC_TRACK_ARTIST, L"New artist");
        uidriver::SetText(h, IDC_DISC_TITLE, L"");
        // Longer than the usual path-sized buffers; it must come back in full, all 300 characters.
        uidriver::SetText(h, IDC_DISC_ARTIST, std::wstring(300, L'x'));
        uidriver::Click(h, button);
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(button, result);
    }
    EXPECT_EQ(CString(L"New title"), dlg.m_strTrackTitle);
    EXPECT_EQ(CString(L"New artist"), dlg.m_strTrackArtist);
    EXPECT_EQ(CString(L""), dlg.m_strDiscTitle);
    EXPECT_EQ(CString(std::wstring(300, L'x').c_str()), dlg.m_strDiscArtist);
}

TEST_F(KelvasTest, AudioRateDialogAnswers)
{
    struct Row {
        const char* name;
        int button;
        // "Yes to All" ends the dialog with IDOK like a plain yes, so a caller can tell them apart
        // only by m_bYesToAll.
        INT_PTR result;
        int yesToAll;
    } rows[] = {
        {"Yes", IDOK, IDOK, 0},
        {"Yes to All", IDC_RATE_YES_ALL, IDOK, 1},
        {"Cancel", IDCANCEL, IDCANCEL, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioRateDlg dlg;
        EXPECT_EQ(0, dlg.m_bYesToAll);
        EXPECT_TRUE(dlg.GetFileName().IsEmpty());
        const wchar_t* file = L"T:\\music\\low rate 22050 Hz.wav";
        // Set before the dialog is shown, because the text is expected in the control as soon as
        // the window can be found.
        dlg.SetFileName(file);
        INT_PTR result = -2;
        uidriver::UiThread ui([&] { result = dlg.DoModal(); });
        HWND h = uidriver::FindDialog(IDD_AUDIO_RATE);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(std::wstring(file), uidriver::GetText(uidriver::Control(h, IDC_RATE_FILE_NAME)));
        EXPECT_EQ(L"VORANTE Platterforge", uidriver::GetText(h));
        if (r.button == IDOK) uidriver::SaveDialogPng(h, IDD_AUDIO_RATE, "asked");
        uidriver::Click(h, r.button);
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.yesToAll, dlg.m_bYesToAll);
    }
    // Without a file name the text stays empty.
    CAudioRateDlg dlg;
    uidriver::UiThread ui([&] { dlg.DoModal(); });
    HWND h = uidriver::FindDialog(IDD_AUDIO_RATE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(L"", uidriver::GetText(uidriver::Control(h, IDC_RATE_FILE_NAME)));
    uidriver::Click(h, IDCANCEL);
    // The thread works on the local dialog object by reference, so it must have ended before that
    // object goes out of scope.
    ASSERT_TRUE(ui.Join());
}
