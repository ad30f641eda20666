// The fake player through real COM activation, with a client that takes the steps of a CD lookup in
// the product's order: names in order, failures at each step, the call log and live objects.
#include "fakewmp/fake_wmp.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Owns one COM reference and releases it at the end of its scope. Copying is deleted because two
// owners would release the same reference twice. The tests depend on the scopes: LiveObjects() can
// drop to 0 only after the pointers to the fake's objects are gone.
template <class T>
class Ptr {
public:
    Ptr() = default;
    ~Ptr() { Reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    // Releases the old object before giving out the slot, so a Ptr can be reused for a second call
    // without a leak. It also means the pointer is null if the call then fails without writing to
    // it.
    T** Out()
    {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    // Lets a caller tell S_OK with an object from S_OK with a null pointer, which the lookup
    // treats as a failed step.
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        // Clearing the pointer afterwards makes a second Reset, or the destructor after an
        // explicit Reset, do nothing.
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Takes ownership of the BSTR: the caller must not use or free it afterwards. A null BSTR becomes
// an empty string.
std::wstring Take(BSTR b)
{
    // The length comes from the BSTR's own prefix, so the text is not cut at an embedded null
    // character.
    std::wstring s = b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
    ::SysFreeString(b);
    return s;
}

// An empty field can mean an empty or null value as well as a call that failed or was not reached;
// the fields alone do not tell these apart.
struct Track {
    std::wstring title, author, albumTitle, albumArtist;
};

// A CD lookup as the product makes it; stops at the first failed step (its name in stoppedAt).
struct Lookup {
    // One element per playlist position, including positions whose item could not be read, so
    // index i here is item i on the disc.
    std::vector<Track> tracks;
    // Stays empty when the lookup got as far as reading the items; failures of single items are
    // not recorded here.
    std::wstring stoppedAt;
};

// Needs COM initialised on the calling thread. The drive text is passed on unchanged, so "E" and
// "E:" are different requests.
Lookup RunLookup(const wchar_t* drive)
{
    Lookup out;
    Ptr<IWMPPlayer4> player;
    HRESULT hr = ::CoCreateInstance(fakewmp::CLSID_FakeWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IWMPPlayer4), (void**)player.Out());
    // Without a player there is nothing to close, so this is the one path that returns before
    // close().
    if (hr != S_OK) {
        out.stoppedAt = L"create";
        return out;
    }
    // The call is made before its out value is looked at.
    auto step = [&](HRESULT r, auto&& got, const wchar_t* name) {
        // got is a callable, not a bool, because the order in which function arguments are
        // evaluated is unspecified: a plain (bool)drives could be computed before the call had
        // filled drives. Here it runs inside the body, and only after S_OK.
        if (r == S_OK && got()) return true;
        out.stoppedAt = name;
        return false;
    };
    auto yes = [] { return true; };
    // The steps run in a lambda that is called on the spot. A return at a failed step leaves just
    // the lambda, so its pointers are released first and the close() below still runs.
    [&] {
        VARIANT_BOOL online = VARIANT_FALSE;
        // Only the HRESULT counts; a player that answers "offline" does not stop the lookup.
        if (!step(player->get_isOnline(&online), yes, L"isOnline")) return;
        Ptr<IWMPCdromCollection> drives;
        if (!step(player->get_cdromCollection(drives.Out()), [&] { return (bool)drives; }, L"cdromCollection")) return;
        LONG count = 0;
        if (!step(drives->get_count(&count), [&] { return count > 0; }, L"cdrom count")) return;
        Ptr<IWMPCdrom> cd;
        BSTR driveName = ::SysAllocString(drive);
        // The result is kept in hr so that the BSTR can be freed before step() gets a chance to
        // return.
        hr = drives->getByDriveSpecifier(driveName, cd.Out());
        ::SysFreeString(driveName);
        if (!step(hr, [&] { return (bool)cd; }, L"getByDriveSpecifier")) return;
        Ptr<IWMPPlaylist> cdList;
        if (!step(cd->get_Playlist(cdList.Out()), [&] { return (bool)cdList; }, L"cdrom playlist")) return;
        Ptr<IWMPSettings> settings;
        if (!step(player->get_settings(settings.Out()), [&] { return (bool)settings; }, L"settings")) return;
        // Has to come before put_currentPlaylist, since handing over a playlist with auto-start on
        // begins playback.
        if (!step(settings->put_autoStart(VARIANT_FALSE), yes, L"autoStart")) return;
        if (!step(player->put_currentPlaylist(cdList.Get()), yes, L"put playlist")) return;
        Ptr<IWMPPlaylist> current;
        // The entries are read from the playlist the player hands back, not from cdList, so this
        // getter is exercised as well.
        if (!step(player->get_currentPlaylist(current.Out()), [&] { return (bool)current; }, L"get playlist")) return;
        LONG n = 0;
        // A drive without a disc ends here: it still has a playlist object, but with a count of 0.
        if (!step(current->get_count(&n), [&] { return n > 0; }, L"playlist count")) return;
        for (LONG i = 0; i < n; ++i) {
            Track t;
            Ptr<IWMPMedia> media;
            // From here on a failure affects one position only; the loop goes on with the next
            // item.
            if (current->get_Item(i, media.Out()) == S_OK && media) {
                BSTR b = nullptr;
                BSTR author = ::SysAllocString(L"Author");
                BSTR album = ::SysAllocString(L"WM/AlbumTitle");
                BSTR albumArtist = ::SysAllocString(L"WM/AlbumArtist");
                // The reads are nested in the order author, name, album title, album artist, and
                // the first failure skips the rest. If get_name fails, the track keeps its author
                // but has no title, album or album artist. b is read only after an S_OK, so the
                // stale pointer left by Take() is not used again.
                if (media->getItemInfo(author, &b) == S_OK) {
                    t.author = Take(b);
                    if (media->get_name(&b) == S_OK) {
                        t.title = Take(b);
                        if (media->getItemInfo(album, &b) == S_OK) {
                            t.albumTitle = Take(b);
                            if (media->getItemInfo(albumArtist, &b) == S_OK) t.albumArtist = Take(b);
                        }
                    }
                }
                ::SysFreeString(author);
                ::SysFreeString(album);
                ::SysFreeString(albumArtist);
            }
            // Added even when the item failed, so that later tracks keep their positions.
            out.tracks.push_back(t);
        }
    }();
    player->close();
    return out;
}

// Brings COM up and down around each test and offers searches in the fake's call log. The
// apartment is single-threaded, which fits the event tests: they pump messages on the thread that
// created the player.
class FakeWmp : public ::testing::Test {
protected:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override
    {
        // Comes before CoUninitialize so that the class is withdrawn while COM is still up. It
        // also runs after the test that registers nothing.
        fakewmp::Revoke();
        ::CoUninitialize();
    }
    // Compares whole entries, so an argument that is part of the entry must be given too, as in
    // getByDriveSpecifier(E:).
    static bool Logged(const std::wstring& call)
    {
        auto log = fakewmp::Log();
        return std::find(log.begin(), log.end(), call) != log.end();
    }
    // Index of the first matching entry, or -1 if there is none.
    static long Position(const std::wstring& call)
    {
        auto log = fakewmp::Log();
        auto it = std::find(log.begin(), log.end(), call);
        return it == log.end() ? -1 : (long)(it - log.begin());
    }
};

// A disc in drive E whose names count from 1 while the entries are indexed from 0: drives[L'E'][2]
// is "Title 3".
fakewmp::Script FiveTracks()
{
    fakewmp::Script s;
    for (int i = 1; i <= 5; ++i) {
        fakewmp::Entry e;
        e.name = L"Title " + std::to_wstring(i);
        e.author = L"Artist " + std::to_wstring(i);
        e.albumTitle = L"Album";
        e.albumArtist = L"Band";
        s.drives[L'E'].push_back(e);
    }
    return s;
}

TEST_F(FakeWmp, NamesInOrderWithAFailingEntryKeptInPlace)
{
    fakewmp::Script s = FiveTracks();
    // Index 2 is the third track, which is why the third title and author below are empty.
    s.drives[L'E'][2].fails = true;
    s.drives[L'D'] = {};  // a drive without a disc
    ASSERT_EQ(S_OK, fakewmp::Register(s));
    Lookup got = RunLookup(L"E:");
    EXPECT_EQ(L"", got.stoppedAt);
    ASSERT_EQ(5u, got.tracks.size());
    const wchar_t* titles[] = {L"Title 1", L"Title 2", L"", L"Title 4", L"Title 5"};
    const wchar_t* authors[] = {L"Artist 1", L"Artist 2", L"", L"Artist 4", L"Artist 5"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(titles[i], got.tracks[i].title) << i;
        EXPECT_EQ(authors[i], got.tracks[i].author) << i;
    }
    EXPECT_TRUE(Logged(L"IWMPCdromCollection::getByDriveSpecifier(E:)"));
    // Checks the order of the two calls, not just that both were made.
    EXPECT_LT(Position(L"IWMPSettings::put_autoStart(FALSE)"), Position(L"IWMPCore::put_currentPlaylist"));
    EXPECT_TRUE(Logged(L"IWMPCore::close"));
    EXPECT_FALSE(Logged(L"playback started"));
    // find() gives 0 only when an entry starts with the word, so this fails on any call that ended
    // in a stub.
    for (const std::wstring& call : fakewmp::Log()) EXPECT_NE(0u, call.find(L"unexpected"));
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

// Fails one step per row and checks two things: the lookup names that step, and the fake logged
// the failing call as the last one before close. The rows cover the steps ahead of the item loop,
// hence no tracks.
TEST_F(FakeWmp, EachFailureSwitchStopsTheLookupThere)
{
    struct Row {
        fakewmp::Step step;
        const wchar_t* lastCall;  // the log's last entry before close
    } rows[] = {
        {fakewmp::StepIsOnline, L"IWMPCore::get_isOnline"},
        {fakewmp::StepCdromCollection, L"IWMPCore::get_cdromCollection"},
        {fakewmp::StepCdromCount, L"IWMPCdromCollection::get_count"},
        {fakewmp::StepGetByDriveSpecifier, L"IWMPCdromCollection::getByDriveSpecifier(E:)"},
        {fakewmp::StepCdromPlaylist, L"IWMPCdrom::get_Playlist"},
        {fakewmp::StepGetSettings, L"IWMPCore::get_settings"},
        {fakewmp::StepPutAutoStart, L"IWMPSettings::put_autoStart(FALSE)"},
        {fakewmp::StepPutCurrentPlaylist, L"IWMPCore::put_currentPlaylist"},
        {fakewmp::StepGetCurrentPlaylist, L"IWMPCore::get_currentPlaylist"},
        {fakewmp::StepPlaylistCount, L"IWMPPlaylist::get_count"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE((int)r.step);
        fakewmp::Script s = FiveTracks();
        s.failAt[r.step] = E_FAIL;
        ASSERT_EQ(S_OK, fakewmp::Register(s));
        Lookup got = RunLookup(L"E:");
        // The texts given to step() in RunLookup have to match StepName(), so a renamed step must
        // be changed in both places.
        EXPECT_EQ(fakewmp::StepName(r.step), got.stoppedAt);
        EXPECT_TRUE(got.tracks.empty());
        auto log = fakewmp::Log();
        // Guards the size() - 2 index below, which would wrap around on a shorter log.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(L"IWMPCore::close", log.back());
        EXPECT_EQ(r.lastCall, log[log.size() - 2]);
        EXPECT_EQ(0, fakewmp::LiveObjects());
    }
}

// The rows follow the nested reads in RunLookup: each later failure leaves one more field of the
// second track filled, from nothing at all up to everything but the album artist.
TEST_F(FakeWmp, PerItemFailuresLeaveThatPositionEmpty)
{
    struct Row {
        fakewmp::Step step;
        const wchar_t* title;
        const wchar_t* author;
        const wchar_t* albumTitle;
        const wchar_t* albumArtist;
    } rows[] = {
        {fakewmp::StepGetItem, L"", L"", L"", L""},
        {fakewmp::StepAuthor, L"", L"", L"", L""},
        {fakewmp::StepGetName, L"", L"Artist 2", L"", L""},
        {fakewmp::StepAlbumTitle, L"Title 2", L"Artist 2", L"", L""},
        {fakewmp::StepAlbumArtist, L"Title 2", L"Artist 2", L"Album", L""},
    };
    for (const Row& r : rows) {
        fakewmp::Script s = FiveTracks();
        s.failAt[r.step] = E_FAIL;
        // Zero-based, so this picks "Title 2". The checks on tracks[2] show that the failure does
        // not spread to the next item.
        s.failItem = 1;
        ASSERT_EQ(S_OK, fakewmp::Register(s));
        Lookup got = RunLookup(L"E:");
        ASSERT_EQ(5u, got.tracks.size());
        EXPECT_EQ(r.title, got.tracks[1].title);
        EXPECT_EQ(r.author, got.tracks[1].author);
        EXPECT_EQ(r.albumTitle, got.tracks[1].albumTitle);
        EXPECT_EQ(r.albumArtist, got.tracks[1].albumArtist);
        EXPECT_EQ(L"Title 3", got.tracks[2].title);
        EXPECT_EQ(L"Band", got.tracks[2].albumArtist);
        EXPECT_EQ(0, fakewmp::LiveObjects());
    }
}

TEST_F(FakeWmp, ScriptedNamesAndEntries)
{
    fakewmp::Script s;
    fakewmp::Entry unicode, longName, nullName, nullItem;
    unicode.name = L"\u65E5\u672C\u8A9E \u00E9";
    // Long enough to show up a fixed-size buffer anywhere on the way; the check is on the full
    // length.
    longName.name = std::wstring(10000, L'x');
    nullName.nullName = true;
    // The author is read before the name, so it is expected to survive although the title comes
    // out empty.
    nullName.author = L"someone";
    nullItem.nullItem = true;
    // The order matters, as the checks below go by position: the null item is last and must still
    // produce a fourth, empty track.
    s.drives[L'F'] = {unicode, longName, nullName, nullItem};
    ASSERT_EQ(S_OK, fakewmp::Register(s));
    Lookup got = RunLookup(L"F:");
    ASSERT_EQ(4u, got.tracks.size());
    EXPECT_EQ(unicode.name, got.tracks[0].title);
    EXPECT_EQ(10000u, got.tracks[1].title.size());
    EXPECT_EQ(L"", got.tracks[2].title);
    EXPECT_EQ(L"someone", got.tracks[2].author);
    EXPECT_EQ(L"", got.tracks[3].title);
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

// A specifier has to be a letter and a colon: a bare "E" and "E:\" find no drive, while "e:" finds
// E. A drive that exists without a disc gets further, down to the playlist count.
TEST_F(FakeWmp, DrivesThatAreNotThereAndDiscsThatAreNot)
{
    fakewmp::Script s = FiveTracks();
    s.drives[L'D'] = {};
    ASSERT_EQ(S_OK, fakewmp::Register(s));
    struct Row {
        const wchar_t* driveName;
        const wchar_t* stoppedAt;
    } rows[] = {{L"G:", L"getByDriveSpecifier"}, {L"E", L"getByDriveSpecifier"}, {L"E:\\", L"getByDriveSpecifier"},
                {L"D:", L"playlist count"}, {L"e:", L""}};
    for (const Row& r : rows) {
        Lookup got = RunLookup(r.driveName);
        // The length printed on failure helps tell the rows apart, for example 1 for "E" and 3 for
        // "E:\".
        EXPECT_EQ(r.stoppedAt, got.stoppedAt) << (int)std::wstring(r.driveName).size();
    }
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

TEST_F(FakeWmp, AutoStartIgnoredStartsPlayback)
{
    fakewmp::Script s = FiveTracks();
    // put_autoStart(FALSE) is still called, but the fake acts as if auto-start were on, so
    // put_currentPlaylist leads to playback.
    s.honourAutoStart = false;
    ASSERT_EQ(S_OK, fakewmp::Register(s));
    RunLookup(L"E:");
    EXPECT_TRUE(Logged(L"playback started"));
}

// The script holds five entries while the count claims another number. With 100, the last item is
// index 99 and is called "Track 100"; with 5, it is the scripted "Title 5". 70000 does not fit in
// 16 bits, and 6 is the smallest count that needs a made-up entry. The version text comes back as
// it was given, even when empty or not a number.
TEST_F(FakeWmp, CountsAndVersionsAsScripted)
{
    struct Row {
        long count;
        const wchar_t* version;
    } rows[] = {{100, L"12.0.7601.16982"}, {70000, L"9.00.00.4503"}, {5, L""}, {6, L"abc"}};
    for (const Row& r : rows) {
        const long count = r.count;
        fakewmp::Script s = FiveTracks();
        s.countOverride = count;
        s.version = r.version;
        ASSERT_EQ(S_OK, fakewmp::Register(s));
        Ptr<IWMPPlayer4> player;
        ASSERT_EQ(S_OK, ::CoCreateInstance(fakewmp::CLSID_FakeWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(IWMPPlayer4), (void**)player.Out()));
        BSTR v = nullptr;
        ASSERT_EQ(S_OK, player->get_versionInfo(&v));
        EXPECT_EQ(r.version, Take(v));
        Ptr<IWMPCdromCollection> drives;
        ASSERT_EQ(S_OK, player->get_cdromCollection(drives.Out()));
        Ptr<IWMPCdrom> cd;
        BSTR driveName = ::SysAllocString(L"E:");
        ASSERT_EQ(S_OK, drives->getByDriveSpecifier(driveName, cd.Out()));
        ::SysFreeString(driveName);
        Ptr<IWMPPlaylist> list;
        ASSERT_EQ(S_OK, cd->get_Playlist(list.Out()));
        LONG n = 0;
        ASSERT_EQ(S_OK, list->get_count(&n));
        EXPECT_EQ(count, n);
        Ptr<IWMPMedia> last;
        ASSERT_EQ(S_OK, list->get_Item(n - 1, last.Out()));
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, last->get_name(&name));
        EXPECT_EQ(count > 5 ? L"Track " + std::to_wstring(count) : std::wstring(L"Title 5"), Take(name));
        // Valid indexes end at n - 1. Out() lets go of the last item before the call is made.
        EXPECT_NE(S_OK, list->get_Item(n, last.Out()));
    }
}

// COM requires that asking any interface of one object for IUnknown gives the same pointer; the
// test compares the answers reached through IWMPPlayer4 and IWMPCore.
TEST_F(FakeWmp, IdentityAndUnimplementedMethods)
{
    ASSERT_EQ(S_OK, fakewmp::Register(FiveTracks()));
    {
        Ptr<IWMPPlayer4> player;
        ASSERT_EQ(S_OK, ::CoCreateInstance(fakewmp::CLSID_FakeWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(IWMPPlayer4), (void**)player.Out()));
        Ptr<IUnknown> a, b;
        Ptr<IWMPCore> core;
        ASSERT_EQ(S_OK, player->QueryInterface(IID_IUnknown, (void**)a.Out()));
        ASSERT_EQ(S_OK, player->QueryInterface(__uuidof(IWMPCore), (void**)core.Out()));
        ASSERT_EQ(S_OK, core->QueryInterface(IID_IUnknown, (void**)b.Out()));
        EXPECT_EQ(a.Get(), b.Get());
        Ptr<IWMPControls> controls;
        // The player object does not itself offer the controls interface, and the request must be
        // refused, not answered with a wrong pointer.
        EXPECT_EQ(E_NOINTERFACE, player->QueryInterface(__uuidof(IWMPControls), (void**)controls.Out()));
        BSTR url = nullptr;
        EXPECT_EQ(E_NOTIMPL, player->get_URL(&url));
        EXPECT_TRUE(Logged(L"unexpected IWMPCore::get_URL"));
        // LiveObjects() counts objects, not references: player, core, a and b all hold the same
        // one.
        EXPECT_EQ(1, fakewmp::LiveObjects());
    }
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

TEST_F(FakeWmp, WinesOwnPlayerHasNoCdromCollection)
{
    // Not registered: the class id reaches Wine's player.
    fakewmp::ClearLog();
    Ptr<IWMPPlayer4> player;
    HRESULT hr = ::CoCreateInstance(fakewmp::CLSID_FakeWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IWMPPlayer4), (void**)player.Out());
    ASSERT_EQ(S_OK, hr);
    Ptr<IWMPCdromCollection> drives;
    EXPECT_EQ(E_NOTIMPL, player->get_cdromCollection(drives.Out()));
    // The log was cleared at the start, so an empty one shows that the fake did not take the call.
    EXPECT_TRUE(fakewmp::Log().empty());
}

}  // namespace

// ---- connection points and events ----

#include "fake_wmp_stubs.h"

#include <olectl.h>

namespace {

// Records the three playlist and CD events. It lives on the test's stack, so Release() only counts
// and does not delete; refs - 1 is the number of references others hold.
class EventsSink : public IWMPEvents {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(IWMPEvents))) return E_NOINTERFACE;
        *ppv = static_cast<IWMPEvents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; }
    void STDMETHODCALLTYPE CurrentPlaylistChange(WMPPlaylistChangeEventType change) override
    {
        current.push_back((long)change);
    }
    void STDMETHODCALLTYPE PlaylistChange(IDispatch*, WMPPlaylistChangeEventType change) override
    {
        playlist.push_back((long)change);
    }
    void STDMETHODCALLTYPE CdromMediaChange(LONG num) override { cdrom.push_back(num); }
    // Supplies the rest of IWMPEvents; without it the class would be abstract.
    FAKEWMP_EVENTS_IGNORED

    long refs = 1;  // the test's own
    // Each list keeps the order of arrival within one kind of event; the order between kinds is
    // not recorded.
    std::vector<long> current, playlist, cdrom;
};

// The IDispatch counterpart of EventsSink, with the same counting and no deletion. It keeps all
// events in one list, so the order across different events can be checked.
class DispatchSink : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; }
    // The type information and name lookups are refused, so a source has to call Invoke with ids
    // it already knows.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // With no parameter block or no arguments, VT_EMPTY and 0 are recorded instead of reading
        // rgvarg. Otherwise the first slot is recorded; lVal is meaningful there only if vt is
        // VT_I4, so the tests check vt as well.
        calls.push_back({id, p ? p->cArgs : 0u, p && p->cArgs ? p->rgvarg[0].vt : (VARTYPE)VT_EMPTY,
                         p && p->cArgs ? p->rgvarg[0].lVal : 0});
        return S_OK;
    }
    struct Call {
        DISPID id;
        UINT args;
        VARTYPE vt;
        LONG value;
    };
    long refs = 1;
    std::vector<Call> calls;
};

// Delivers what is queued for this thread; posted events wait for it.
void Pump()
{
    // The null window in PeekMessageW takes in all messages of this thread. The loop does not
    // wait: it ends as soon as the queue is empty.
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
}

class FakeWmpEvents : public FakeWmp {
protected:
    // The player and its container, created through COM.
    void Create(const fakewmp::Script& s)
    {
        // The ASSERT macros return from the enclosing function without a value, so Create has to
        // be void.
        ASSERT_EQ(S_OK, fakewmp::Register(s));
        ASSERT_EQ(S_OK, ::CoCreateInstance(fakewmp::CLSID_FakeWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(IWMPPlayer4), (void**)player.Out()));
        // A second interface of the player, so container holds a reference of its own and must be
        // reset as well before the object can go.
        ASSERT_EQ(S_OK, player->QueryInterface(IID_IConnectionPointContainer, (void**)container.Out()));
    }
    // Fixture members are destroyed after TearDown, that is after CoUninitialize, so the tests
    // reset both pointers themselves before they count live objects.
    Ptr<IWMPPlayer4> player;
    Ptr<IConnectionPointContainer> container;
};

TEST_F(FakeWmpEvents, EventsReachAnIWMPEventsSinkAfterTheCallReturns)
{
    Create(FiveTracks());
    // Declared outside the block so that it outlives the connection point that may hold a
    // reference to it.
    EventsSink sink;
    {
        Ptr<IConnectionPoint> point;
        ASSERT_EQ(S_OK, container->FindConnectionPoint(__uuidof(IWMPEvents), point.Out()));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
        // One reference is the test's own and one was taken by Advise.
        EXPECT_EQ(2, sink.refs);

        fakewmp::PostCurrentPlaylistChange(8);
        EXPECT_TRUE(sink.current.empty());  // posted: nothing before the loop runs
        Pump();
        fakewmp::PostCurrentPlaylistChange(3);
        fakewmp::PostPlaylistChange(2);
        fakewmp::PostCdromMediaChange(0);
        Pump();
        // The 8 came with the first Pump and the 3 with the second, so the list spans both.
        EXPECT_EQ((std::vector<long>{8, 3}), sink.current);
        EXPECT_EQ((std::vector<long>{2}), sink.playlist);
        EXPECT_EQ((std::vector<long>{0}), sink.cdrom);

        // An unknown cookie is refused and must leave the existing connection alone, as the
        // unchanged count of 2 shows.
        EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie + 1));
        EXPECT_EQ(2, sink.refs);
        EXPECT_EQ(S_OK, point->Unadvise(cookie));
        EXPECT_EQ(1, sink.refs);  // the point let go of the sink
        // Posting with nobody connected is allowed: the sink still has two entries and the log
        // notes the lost event.
        fakewmp::PostCurrentPlaylistChange(8);
        Pump();
        EXPECT_EQ(2u, sink.current.size());
        EXPECT_TRUE(Logged(L"event without a sink: CurrentPlaylistChange"));
    }
    player->close();
    container.Reset();
    player.Reset();
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

TEST_F(FakeWmpEvents, DispatchPointWhenTheEventsPointIsOff)
{
    fakewmp::Script s = FiveTracks();
    s.offerEventsPoint = false;
    Create(s);
    Ptr<IConnectionPoint> point;
    // Switching off the IWMPEvents point makes a client fall back to the dispatch interface asked
    // for next.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(__uuidof(IWMPEvents), point.Out()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(fakewmp::DIID_FakeWMPOCXEvents, point.Out()));
    IID iid{};
    ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(fakewmp::DIID_FakeWMPOCXEvents, iid));
    DispatchSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
    fakewmp::PostCurrentPlaylistChange(8);
    fakewmp::PostPlaylistChange(1);
    fakewmp::PostCdromMediaChange(0);
    EXPECT_TRUE(sink.calls.empty());
    Pump();
    ASSERT_EQ(3u, sink.calls.size());
    // Both arrays follow the order of the three posts: 5804 with 8 for CurrentPlaylistChange, 5801
    // with 1 for PlaylistChange, 5701 with 0 for CdromMediaChange.
    const DISPID ids[] = {5804, 5801, 5701};
    const LONG values[] = {8, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], sink.calls[i].id);
        EXPECT_EQ(1u, sink.calls[i].args);
        EXPECT_EQ(VT_I4, sink.calls[i].vt);
        EXPECT_EQ(values[i], sink.calls[i].value);
    }
    // sink is declared after point and so destroyed before it; the connection has to be ended
    // here, while the sink still exists.
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(1, sink.refs);
    point.Reset();
    container.Reset();
    player.Reset();
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

TEST_F(FakeWmp, MetadataRetrievalValueIsPutBack)
{
    // Gives false when either the key or the value is missing. The key is opened, not created, so
    // looking does not change the registry.
    auto read = [](DWORD* value) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\MediaPlayer\\Preferences", 0, KEY_QUERY_VALUE,
                            &key) != ERROR_SUCCESS)
            return false;
        DWORD size = sizeof(*value);
        bool ok = ::RegQueryValueExW(key, L"MetadataRetrieval", nullptr, nullptr, (BYTE*)value, &size) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        return ok;
    };
    DWORD v = 0;
    {
        // Two guards are nested to show that each puts back the value it found: outer sets 7,
        // inner deletes it and then writes 1, and when inner goes out of scope the value reads 7
        // again.
        fakewmp::MetadataRetrievalValue outer;
        ASSERT_EQ(ERROR_SUCCESS, outer.Set(7));
        {
            fakewmp::MetadataRetrievalValue inner;
            ASSERT_EQ(ERROR_SUCCESS, inner.Delete());
            EXPECT_FALSE(read(&v));
            ASSERT_EQ(ERROR_SUCCESS, inner.Set(1));
            ASSERT_TRUE(read(&v));
            EXPECT_EQ(1u, v);
        }
        ASSERT_TRUE(read(&v));  // the inner one put back 7
        EXPECT_EQ(7u, v);
    }
}

}  // namespace

// ---- playlists from a virtual drive's disc ----

#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

namespace {

// Playlists built from a virtual disc instead of scripted entries. Only audio tracks count: E has
// three, and F has two because its data track in the second session gives no entry.
TEST_F(FakeWmp, BoundDriveGivesOneEntryPerAudioTrack)
{
    vdrive::VirtualSystem system;
    auto e = system.AddDrive('E', vdrive::DriveConfig::CdRw());
    auto f = system.AddDrive('F', vdrive::DriveConfig::CdRw());
    auto g = system.AddDrive('G', vdrive::DriveConfig::CdRw());
    e->Insert(vdrive::CdDisc::Rom().Audio(3000).Audio(4000).Audio(5000).Closed());
    // Enhanced CD: two audio tracks, then a data session.
    f->Insert(vdrive::CdDisc::Rom().Audio(3000).Audio(4000).CloseSession().Data(vdrive::TrackMode::Mode1, 2000).Closed());
    fakewmp::Script s;
    s.boundDrives[L'E'] = system.Device('E');
    s.boundDrives[L'F'] = system.Device('F');
    // Bound but empty, so the drive is found and the lookup stops at the playlist count; H is not
    // bound at all and stops one stage earlier, at getByDriveSpecifier.
    s.boundDrives[L'G'] = system.Device('G');  // no disc
    ASSERT_EQ(S_OK, fakewmp::Register(s));

    struct Row {
        const wchar_t* driveName;
        size_t tracks;
        const wchar_t* stoppedAt;
    } rows[] = {{L"E:", 3, L""}, {L"F:", 2, L""}, {L"G:", 0, L"playlist count"}, {L"H:", 0, L"getByDriveSpecifier"}};
    for (const Row& r : rows) {
        Lookup got = RunLookup(r.driveName);
        EXPECT_EQ(r.stoppedAt, got.stoppedAt) << (int)r.tracks;
        // ASSERT rather than EXPECT, since the loop below indexes tracks up to the expected
        // number.
        ASSERT_EQ(r.tracks, got.tracks.size());
        // No names are scripted for a bound drive, so the titles are numbered from 1: index 0 is
        // "Track 1".
        for (size_t i = 0; i < r.tracks; ++i) EXPECT_EQ(L"Track " + std::to_wstring(i + 1), got.tracks[i].title);
    }
    EXPECT_EQ(0, fakewmp::LiveObjects());
}

}  // namespace
