/*
 * Acts out a CD lookup through the player's COM interfaces from a script, without a real player.
 * Register stores the script, opens an event window and registers the factory, which builds a
 * Player; from there a caller walks from collection to drive, playlist and media. The implemented
 * lookup calls log themselves first, then ask Failure whether the script wants an error, then
 * answer. Events travel the other way: posted to the window, dispatched by the message loop and
 * handed by the player to an advised sink. Script, log and autostart flag are plain globals
 * without a lock, so all of this belongs on one thread.
 */
#include "fakewmp/fake_wmp.h"

#include "fake_wmp_stubs.h"

#include <olectl.h>

#include "vdrive/devices.h"
#include "vdrive/virtual_drive.h"

#include <algorithm>
#include <atomic>
#include <cwctype>

namespace fakewmp {

const CLSID CLSID_FakeWindowsMediaPlayer = {0x6BF52A52, 0x394A, 0x11D3, {0xB1, 0x53, 0x00, 0xC0, 0x4F, 0x79, 0xFA, 0xA6}};
const IID DIID_FakeWMPOCXEvents = {0x6BF52A51, 0x394A, 0x11D3, {0xB1, 0x53, 0x00, 0xC0, 0x4F, 0x79, 0xFA, 0xA6}};

namespace {

// Read afresh on each call, not copied into the objects, so an object that outlives its
// registration answers from the next script.
Script g_script;
std::vector<std::wstring> g_log;
// Not reset by Register: objects leaked by one test still count in the next.
std::atomic<long> g_live{0};
// Written by Settings and read by Player, which hold no pointer to each other. False means that
// setting a playlist starts playback.
bool g_autoStartOff = false;
// Zero means that no class object is registered.
DWORD g_cookie = 0;

void Note(const std::wstring& call) { g_log.push_back(call); }

// The scripted failure of a step, for one item or all.
HRESULT Failure(Step step, long item = -1)
{
    // With failItem 2, get_name on item 0 gives S_OK and on item 2 the scripted code. Callers test
    // the result for non-zero, so even S_FALSE in failAt ends the call early, with the out
    // parameter still cleared.
    HRESULT hr = g_script.failAt[step];
    if (hr == S_OK) return S_OK;
    // The filter applies only when the caller passes an index; steps that leave item at -1 fail
    // whatever failItem says.
    if (item >= 0 && g_script.failItem >= 0 && g_script.failItem != item) return S_OK;
    return hr;
}

// IUnknown and IDispatch for one object of the fake; Iface is its most derived interface and iids
// the interfaces it answers to besides IUnknown and IDispatch.
template <class Iface>
class Object : public Iface {
public:
    // The count starts at 1, so a getter can store the result of new straight into its out
    // parameter: that first reference is the caller's.
    Object(std::initializer_list<IID> iids) : m_iids(iids) { ++g_live; }
    // Must be virtual, because Release deletes through this base and the derived members (entries,
    // sinks, the current playlist) have to go too.
    virtual ~Object() { --g_live; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch);
        for (const IID& i : m_iids) known = known || IsEqualIID(riid, i);
        if (!known) return E_NOINTERFACE;
        // One interface chain: every answer is the same pointer, so identity holds.
        *ppv = static_cast<Iface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because the object may be gone by the time it is
        // returned.
        long n = --m_refs;
        if (n == 0) delete this;
        return (ULONG)n;
    }
    // QueryInterface answers for IDispatch, but the four dispatch methods do nothing, so callers
    // have to use the vtable methods.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

protected:
    HRESULT Unexpected(const wchar_t* what)
    {
        Note(std::wstring(L"unexpected ") + what);
        return E_NOTIMPL;
    }

private:
    std::vector<IID> m_iids;
    std::atomic<long> m_refs{1};
};

// A bound letter whose device pointer is null still counts as a drive; its playlist is simply
// empty.
bool HasDrive(wchar_t letter) { return g_script.drives.count(letter) || g_script.boundDrives.count(letter); }

// One entry per audio track of the bound drive's disc, as READ TOC reports them to the class driver.
std::vector<Entry> EntriesFromToc(wchar_t letter)
{
    std::vector<Entry> out;
    auto it = g_script.boundDrives.find(letter);
    if (it == g_script.boundDrives.end() || !it->second) return out;
    // Room for the 4-byte header and 100 descriptors of 8 bytes: 99 tracks and the lead-out.
    uint8_t toc[804] = {};
    vdrive::ScsiRequest r;
    // READ TOC with the allocation length big-endian in bytes 7 and 8: 804 is 0x0324, so 0x03 and
    // 0x24.
    r.cdb = {0x43, 0, 0, 0, 0, 0, 0, (uint8_t)(sizeof(toc) >> 8), (uint8_t)(sizeof(toc) & 0xFF), 0};
    r.cdbLength = 10;
    r.direction = vdrive::DataDirection::In;
    r.data = toc;
    r.dataLength = sizeof(toc);
    r.path = vdrive::RequestPath::ClassDriver;
    vdrive::ScsiReply reply = it->second->ClassRequest(r);
    // An error, a bad status or a reply shorter than the header reads as no disc: the list stays
    // empty and no READ TOC line is logged.
    if (reply.win32Error || reply.status != 0 || reply.transferred < 4) return out;
    // The length field leaves out its own two bytes, hence the +2. Three tracks and a lead-out
    // report 34, giving 36, and the loop visits offsets 4, 12, 20 and 28. Capping at the
    // transferred size keeps a short reply from yielding entries out of the zeroed rest of the
    // buffer.
    size_t length = std::min<size_t>((size_t)(toc[0] << 8 | toc[1]) + 2, reply.transferred);
    int audio = 0;
    for (size_t at = 4; at + 8 <= length; at += 8) {
        // The low nibble of a descriptor's second byte is the control field, where bit 2 marks a
        // data track; the third byte is the track number.
        const uint8_t control = toc[at + 1] & 0x0F, track = toc[at + 2];
        if (track == 0xAA || (control & 0x04)) continue;  // lead-out, data track
        Entry e;
        // Numbers count audio tracks only, not disc positions: with a data track first, the disc's
        // track 2 becomes "Track 1".
        e.name = L"Track " + std::to_wstring(++audio);
        out.push_back(e);
    }
    Note(L"READ TOC(" + std::wstring(1, letter) + L"): " + std::to_wstring(out.size()) + L" audio tracks");
    return out;
}

Entry EntryAt(const std::vector<Entry>& list, long index)
{
    // Indexes past the list occur when countOverride exceeds it; index 4 in a list of two yields
    // "Track 5" with empty author and album fields.
    if (index >= 0 && (size_t)index < list.size()) return list[(size_t)index];
    Entry e;
    e.name = L"Track " + std::to_wstring(index + 1);
    return e;
}

// Keeps its own copy of the entry, so its texts stay the same when the script is replaced. The
// index serves the log and the per-item failures.
class Media : public Object<IWMPMedia> {
public:
    Media(const Entry& e, long index) : Object({__uuidof(IWMPMedia)}), m_entry(e), m_index(index) {}
    HRESULT STDMETHODCALLTYPE get_name(BSTR* name) override
    {
        Note(L"IWMPMedia::get_name(" + std::to_wstring(m_index) + L")");
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = Failure(StepGetName, m_index)) return hr;
        // The caller owns the BSTR and frees it. With nullName the call still succeeds, which lets
        // a test cover S_OK with a NULL string.
        if (!m_entry.nullName) *name = ::SysAllocStringLen(m_entry.name.data(), (UINT)m_entry.name.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getItemInfo(BSTR attribute, BSTR* value) override
    {
        // A NULL attribute is treated as an empty string, so it ends in the unexpected branch
        // below.
        std::wstring a = attribute ? attribute : L"";
        Note(L"IWMPMedia::getItemInfo(" + std::to_wstring(m_index) + L"," + a + L")");
        if (!value) return E_POINTER;
        *value = nullptr;
        const std::wstring* text = nullptr;
        // Text and step are chosen together, so that each attribute fails by its own scripted
        // step.
        Step step = StepAuthor;
        if (a == L"Author") {
            text = &m_entry.author;
        } else if (a == L"WM/AlbumTitle") {
            text = &m_entry.albumTitle, step = StepAlbumTitle;
        } else if (a == L"WM/AlbumArtist") {
            text = &m_entry.albumArtist, step = StepAlbumArtist;
        } else {
            // An unknown attribute leaves two log lines, the ordinary call and this one, and no
            // scripted failure is consulted for it.
            Note(L"unexpected IWMPMedia::getItemInfo(" + a + L")");
            return E_INVALIDARG;
        }
        if (HRESULT hr = Failure(step, m_index)) return hr;
        *value = ::SysAllocStringLen(text->data(), (UINT)text->size());
        return S_OK;
    }
    FAKEWMP_MEDIA_STUBS

private:
    Entry m_entry;
    long m_index;
};

class Playlist : public Object<IWMPPlaylist> {
public:
    explicit Playlist(wchar_t letter) : Object({__uuidof(IWMPPlaylist)}), m_letter(letter)
    {
        // The disc is read once, here, so a playlist from a bound drive is a snapshot that a later
        // disc change does not touch. A scripted playlist wins over a bound drive, even when it is
        // empty, and then no READ TOC is sent.
        if (!g_script.drives.count(letter)) m_fromToc = EntriesFromToc(letter);
    }
    HRESULT STDMETHODCALLTYPE get_count(LONG* count) override
    {
        Note(L"IWMPPlaylist::get_count");
        if (!count) return E_POINTER;
        *count = 0;
        if (HRESULT hr = Failure(StepPlaylistCount)) return hr;
        *count = g_script.countOverride >= 0 ? g_script.countOverride : (LONG)Entries().size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, IWMPMedia** media) override
    {
        Note(L"IWMPPlaylist::get_Item(" + std::to_wstring(index) + L")");
        if (!media) return E_POINTER;
        *media = nullptr;
        if (HRESULT hr = Failure(StepGetItem, index)) return hr;
        // Has to match get_count. With an override of 5 and two entries, indexes 0 and 1 come from
        // the list, 2 to 4 become "Track 3" to "Track 5", and 5 is rejected. An override of 0
        // counts as set and makes the playlist empty.
        LONG count = g_script.countOverride >= 0 ? g_script.countOverride : (LONG)Entries().size();
        if (index < 0 || index >= count) return E_INVALIDARG;
        Entry e = EntryAt(Entries(), index);
        // This failure belongs to the entry and needs no failAt; the scripted step failure was
        // already tried above.
        if (e.fails) return E_FAIL;
        if (!e.nullItem) *media = new Media(e, index);
        return S_OK;
    }
    FAKEWMP_PLAYLIST_STUBS

private:
    // Returns a reference into the script or into this object, so it must not be kept across a
    // Register call or past the playlist's life.
    const std::vector<Entry>& Entries() const
    {
        auto it = g_script.drives.find(m_letter);
        return it == g_script.drives.end() ? m_fromToc : it->second;
    }
    wchar_t m_letter;
    std::vector<Entry> m_fromToc;
};

// Holds just the letter. Each get_Playlist builds a new Playlist, so asking again on a bound drive
// reads the TOC again.
class Cdrom : public Object<IWMPCdrom> {
public:
    explicit Cdrom(wchar_t letter) : Object({__uuidof(IWMPCdrom)}), m_letter(letter) {}
    HRESULT STDMETHODCALLTYPE get_Playlist(IWMPPlaylist** playlist) override
    {
        Note(L"IWMPCdrom::get_Playlist");
        if (!playlist) return E_POINTER;
        *playlist = nullptr;
        if (HRESULT hr = Failure(StepCdromPlaylist)) return hr;
        *playlist = new Playlist(m_letter);
        return S_OK;
    }
    FAKEWMP_CDROM_STUBS

private:
    wchar_t m_letter;
};

class CdromCollection : public Object<IWMPCdromCollection> {
public:
    CdromCollection() : Object({__uuidof(IWMPCdromCollection)}) {}
    HRESULT STDMETHODCALLTYPE get_count(LONG* count) override
    {
        Note(L"IWMPCdromCollection::get_count");
        if (!count) return E_POINTER;
        *count = 0;
        if (HRESULT hr = Failure(StepCdromCount)) return hr;
        LONG n = (LONG)g_script.drives.size();
        // A letter in both maps is one drive: with E scripted and E and F bound, the count is 1 +
        // 0 + 1 = 2.
        for (const auto& b : g_script.boundDrives) n += g_script.drives.count(b.first) ? 0 : 1;
        *count = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getByDriveSpecifier(BSTR driveName, IWMPCdrom** drive) override
    {
        std::wstring s = driveName ? driveName : L"";
        Note(L"IWMPCdromCollection::getByDriveSpecifier(" + s + L")");
        if (!drive) return E_POINTER;
        *drive = nullptr;
        if (HRESULT hr = Failure(StepGetByDriveSpecifier)) return hr;
        // Exactly a letter and a colon.
        if (s.size() != 2 || s[1] != L':') return E_INVALIDARG;
        // "e:" and "E:" reach the same drive. The script's map keys are not converted, so they
        // have to be upper case to be found.
        wchar_t letter = (wchar_t)towupper(s[0]);
        if (!HasDrive(letter)) return E_INVALIDARG;
        *drive = new Cdrom(letter);
        return S_OK;
    }
    FAKEWMP_CDROMCOLLECTION_STUBS
};

class Settings : public Object<IWMPSettings> {
public:
    Settings() : Object({__uuidof(IWMPSettings)}) {}
    HRESULT STDMETHODCALLTYPE put_autoStart(VARIANT_BOOL start) override
    {
        Note(start ? L"IWMPSettings::put_autoStart(TRUE)" : L"IWMPSettings::put_autoStart(FALSE)");
        if (HRESULT hr = Failure(StepPutAutoStart)) return hr;
        // When the script does not honour the setting, the call still returns S_OK and only the
        // flag stays as it was, so the caller cannot tell from the result.
        if (g_script.honourAutoStart) g_autoStartOff = !start;
        return S_OK;
    }
    FAKEWMP_SETTINGS_STUBS
};

class Player;
// The most recently created player, the one that receives events. It holds no reference; the
// player's destructor clears it.
Player* g_player = nullptr;
HWND g_eventWindow = nullptr;
// Messages from WM_APP upwards are left to applications, so this one cannot collide with a system
// message.
const UINT WM_FAKEWMP_EVENT = WM_APP + 0x57;
// The values index the name and DISPID tables in Player::Deliver and travel as the message's
// WPARAM, so their order must match those tables.
enum EventKind { EventCurrentPlaylistChange, EventPlaylistChange, EventCdromMediaChange };

// One connection point, part of the player: its references are the player's.
class Point : public IConnectionPoint {
public:
    Point(Player* owner, const IID& iid) : m_owner(owner), m_iid(iid) {}
    // Runs as part of the player's destruction and releases a sink that was never unadvised.
    ~Point() { Drop(); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The point answers as an object of its own: it does not lead to the player's interfaces,
        // although it shares the player's count.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) return E_NOINTERFACE;
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    // Defined below Player, because forwarding the count needs the complete class.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        if (!iid) return E_POINTER;
        *iid = m_iid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        Note(IsEqualIID(m_iid, DIID_FakeWMPOCXEvents) ? L"IConnectionPoint::Advise(_WMPOCXEvents)"
                                                       : L"IConnectionPoint::Advise(IWMPEvents)");
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        // One sink per point; a second Advise is refused until the first has been unadvised.
        if (m_sink) return CONNECT_E_ADVISELIMIT;
        // Player::Deliver casts the stored pointer without another query, so the interface asked
        // for here must be the one it calls: IDispatch for the dispatch point, IWMPEvents for the
        // other.
        const IID& want = IsEqualIID(m_iid, DIID_FakeWMPOCXEvents) ? IID_IDispatch : m_iid;
        IUnknown* held = nullptr;
        if (FAILED(sink->QueryInterface(want, (void**)&held)) || !held) return CONNECT_E_CANNOTCONNECT;
        // The reference from QueryInterface is kept and given back in Drop. A sink that itself
        // holds the player keeps both alive until Unadvise.
        m_sink = held;
        *cookie = m_cookie = ++s_nextCookie;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        Note(L"IConnectionPoint::Unadvise");
        if (!m_sink || cookie != m_cookie) return CONNECT_E_NOCONNECTION;
        Drop();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override
    {
        Note(L"unexpected IConnectionPoint::EnumConnections");
        return E_NOTIMPL;
    }
    IUnknown* Sink() const { return m_sink; }

private:
    void Drop()
    {
        if (m_sink) m_sink->Release();
        m_sink = nullptr;
        m_cookie = 0;
    }
    Player* m_owner;
    IID m_iid;
    IUnknown* m_sink = nullptr;
    DWORD m_cookie = 0;
    static DWORD s_nextCookie;
};
// Shared by both points, so they do not hand out the same cookie. It is incremented before use:
// the first cookie is 0x101.
DWORD Point::s_nextCookie = 0x100;

// Has two COM bases, each with its own IUnknown methods. The overrides below send both to the
// single count in Object, so it does not matter through which interface a caller releases.
class Player : public Object<IWMPPlayer4>, public IConnectionPointContainer {
public:
    Player()
        : Object({__uuidof(IWMPCore), __uuidof(IWMPCore2), __uuidof(IWMPCore3), __uuidof(IWMPPlayer4)}),
          m_events(this, __uuidof(IWMPEvents)), m_dispatchEvents(this, DIID_FakeWMPOCXEvents)
    {
        // Autostart is on again for each new player, so a caller must switch it off for the player
        // it is about to use.
        g_autoStartOff = false;
        g_player = this;
    }
    ~Player() override
    {
        // The two points are destroyed after this body, which releases any remaining sinks.
        if (m_current) m_current->Release();
        // A newer player may have taken the place already; it must keep receiving events.
        if (g_player == this) g_player = nullptr;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // This interface lives in the second base at another address, so the single pointer that
        // Object hands out would be wrong for it. A null ppv falls through to Object's own check.
        if (ppv && IsEqualIID(riid, IID_IConnectionPointContainer)) {
            *ppv = static_cast<IConnectionPointContainer*>(this);
            Object::AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override
    {
        return Unexpected(L"IConnectionPointContainer::EnumConnectionPoints");
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        const bool events = IsEqualIID(riid, __uuidof(IWMPEvents));
        const bool dispatch = IsEqualIID(riid, DIID_FakeWMPOCXEvents);
        Note(events ? L"FindConnectionPoint(IWMPEvents)" : dispatch ? L"FindConnectionPoint(_WMPOCXEvents)"
                                                                    : L"FindConnectionPoint(other)");
        if (!point) return E_POINTER;
        *point = nullptr;
        // A point switched off in the script looks like one the player does not know:
        // CONNECT_E_NOCONNECTION.
        Point* p = events && g_script.offerEventsPoint     ? &m_events
                   : dispatch && g_script.offerDispatchPoint ? &m_dispatchEvents
                                                             : nullptr;
        if (!p) return CONNECT_E_NOCONNECTION;
        // Counts on the player, so a caller that keeps just the point still keeps the player
        // alive.
        p->AddRef();
        *point = p;
        return S_OK;
    }
    // Each event goes to one sink at most: when both points are advised, the IWMPEvents sink gets
    // it and the dispatch sink does not.
    void Deliver(EventKind kind, long value)
    {
        static const wchar_t* const names[] = {L"CurrentPlaylistChange", L"PlaylistChange", L"CdromMediaChange"};
        static const DISPID dispids[] = {5804, 5801, 5701};
        if (IUnknown* s = m_events.Sink()) {
            IWMPEvents* e = static_cast<IWMPEvents*>(s);
            Note(std::wstring(L"event IWMPEvents::") + names[kind] + L"(" + std::to_wstring(value) + L")");
            if (kind == EventCurrentPlaylistChange) e->CurrentPlaylistChange((WMPPlaylistChangeEventType)value);
            // The playlist is null when none has been set or after close.
            if (kind == EventPlaylistChange) e->PlaylistChange(m_current, (WMPPlaylistChangeEventType)value);
            if (kind == EventCdromMediaChange) e->CdromMediaChange(value);
        } else if (IUnknown* d = m_dispatchEvents.Sink()) {
            Note(L"event Invoke(" + std::to_wstring(dispids[kind]) + L"," + std::to_wstring(value) + L")");
            VARIANT arg;
            ::VariantInit(&arg);
            arg.vt = VT_I4;
            arg.lVal = value;
            // One positional argument and no named ones. The VARIANT holds a plain integer, so
            // nothing has to be cleared afterwards.
            DISPPARAMS params = {&arg, nullptr, 1, 0};
            static_cast<IDispatch*>(d)->Invoke(dispids[kind], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                               nullptr, nullptr, nullptr);
        } else {
            Note(std::wstring(L"event without a sink: ") + names[kind]);
        }
    }
    HRESULT STDMETHODCALLTYPE get_isOnline(VARIANT_BOOL* online) override
    {
        Note(L"IWMPCore::get_isOnline");
        if (!online) return E_POINTER;
        *online = VARIANT_FALSE;
        if (HRESULT hr = Failure(StepIsOnline)) return hr;
        *online = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_cdromCollection(IWMPCdromCollection** collection) override
    {
        Note(L"IWMPCore::get_cdromCollection");
        if (!collection) return E_POINTER;
        *collection = nullptr;
        if (HRESULT hr = Failure(StepCdromCollection)) return hr;
        *collection = new CdromCollection;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_settings(IWMPSettings** settings) override
    {
        Note(L"IWMPCore::get_settings");
        if (!settings) return E_POINTER;
        *settings = nullptr;
        if (HRESULT hr = Failure(StepGetSettings)) return hr;
        *settings = new Settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_currentPlaylist(IWMPPlaylist* playlist) override
    {
        Note(L"IWMPCore::put_currentPlaylist");
        if (HRESULT hr = Failure(StepPutCurrentPlaylist)) return hr;
        // The new playlist is referenced before the old one is released, so setting the current
        // playlist again cannot destroy it in between.
        if (playlist) playlist->AddRef();
        if (m_current) m_current->Release();
        m_current = playlist;
        // The log line stands in for playback. A caller that wants silence has to call
        // put_autoStart(FALSE) before this; setting a null playlist starts nothing.
        if (playlist && !g_autoStartOff) Note(L"playback started");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_currentPlaylist(IWMPPlaylist** playlist) override
    {
        Note(L"IWMPCore::get_currentPlaylist");
        if (!playlist) return E_POINTER;
        *playlist = nullptr;
        if (HRESULT hr = Failure(StepGetCurrentPlaylist)) return hr;
        // Without a current playlist the call succeeds and hands out null.
        if (m_current) m_current->AddRef();
        *playlist = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_versionInfo(BSTR* version) override
    {
        Note(L"IWMPCore::get_versionInfo");
        if (!version) return E_POINTER;
        *version = ::SysAllocStringLen(g_script.version.data(), (UINT)g_script.version.size());
        return S_OK;
    }
    // Drops only the playlist. Advised sinks stay connected, and the player still receives events
    // until it is destroyed.
    HRESULT STDMETHODCALLTYPE close() override
    {
        Note(L"IWMPCore::close");
        if (m_current) m_current->Release();
        m_current = nullptr;
        return S_OK;
    }
    FAKEWMP_PLAYER_STUBS

private:
    IWMPPlaylist* m_current = nullptr;
    Point m_events;
    Point m_dispatchEvents;
};

ULONG Point::AddRef() { return m_owner->AddRef(); }
ULONG Point::Release() { return m_owner->Release(); }
HRESULT Point::GetConnectionPointContainer(IConnectionPointContainer** c)
{
    if (!c) return E_POINTER;
    *c = static_cast<IConnectionPointContainer*>(m_owner);
    m_owner->AddRef();
    return S_OK;
}

LRESULT CALLBACK EventWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_FAKEWMP_EVENT) {
        if (g_player) {
            // A sink may release the last outside reference to the player while handling the
            // event; this one keeps the player alive until Deliver has returned.
            g_player->AddRef();
            g_player->Deliver((EventKind)wParam, (long)lParam);
            g_player->Release();
        } else {
            // The player is looked up on delivery, not on posting, so an event posted before the
            // player went away ends here.
            Note(L"event without a player");
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Returns before the event is delivered: the test must run its message loop to see any effect.
void Post(EventKind kind, long value)
{
    if (!g_eventWindow) {
        Note(L"event without a registration");
        return;
    }
    ::PostMessageW(g_eventWindow, WM_FAKEWMP_EVENT, (WPARAM)kind, (LPARAM)value);
}

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Lives as long as the program: the registration holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // The counts are fixed because the factory is a static object that must never delete itself.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Note(L"CreateInstance");
        Player* p = new Player;
        HRESULT hr = p->QueryInterface(riid, ppv);
        // Gives up the construction reference. If the query succeeded, the caller's reference
        // remains (1, 2, then 1); if it failed, the count reaches 0 and the player is destroyed.
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

const wchar_t* StepName(Step s)
{
    // In the order of the Step enum; a new step needs its name at the same position.
    static const wchar_t* const names[StepCount] = {
        L"isOnline",   L"cdromCollection", L"cdrom count", L"getByDriveSpecifier", L"cdrom playlist",
        L"settings",   L"autoStart",       L"put playlist", L"get playlist",       L"playlist count",
        L"item",       L"name",            L"Author",       L"WM/AlbumTitle",      L"WM/AlbumArtist"};
    return s < StepCount ? names[s] : L"?";
}

HRESULT Register(const Script& script)
{
    // Removes an earlier registration and its window first, so a test may register again with
    // another script without calling Revoke itself.
    Revoke();
    g_script = script;
    g_log.clear();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = EventWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeWmpEvents";
    ::RegisterClassW(&wc);  // a second registration fails harmlessly
    // A message-only window is never shown and gets no broadcasts. It belongs to the calling
    // thread, so events are delivered when that thread dispatches messages.
    g_eventWindow = ::CreateWindowExW(0, L"FakeWmpEvents", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // With REGCLS_MULTIPLEUSE one registration serves any number of player creations.
    return ::CoRegisterClassObject(CLSID_FakeWindowsMediaPlayer, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &g_cookie);
}

// Call it on the thread that registered, since a window can only be destroyed by its own thread.
// Zeroing both handles makes a repeated call do nothing. Log and script are kept, so a test can
// still read the log afterwards.
void Revoke()
{
    if (g_cookie) ::CoRevokeClassObject(g_cookie);
    g_cookie = 0;
    if (g_eventWindow) ::DestroyWindow(g_eventWindow);
    g_eventWindow = nullptr;
}

void PostCurrentPlaylistChange(long change) { Post(EventCurrentPlaylistChange, change); }
void PostPlaylistChange(long change) { Post(EventPlaylistChange, change); }
void PostCdromMediaChange(long cdrom) { Post(EventCdromMediaChange, cdrom); }

namespace {
const wchar_t kPrefsKey[] = L"Software\\Microsoft\\MediaPlayer\\Preferences";
}

MetadataRetrievalValue::MetadataRetrievalValue()
{
    HKEY key = nullptr;
    // Without the key there is no old value: m_had stays false and the destructor deletes whatever
    // the test has set.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kPrefsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    DWORD size = sizeof(m_old), type = 0;
    m_had = ::RegQueryValueExW(key, L"MetadataRetrieval", nullptr, &type, (BYTE*)&m_old, &size) == ERROR_SUCCESS &&
            type == REG_DWORD;
    ::RegCloseKey(key);
}

MetadataRetrievalValue::~MetadataRetrievalValue()
{
    if (m_had)
        Set(m_old);
    else
        Delete();
}

LONG MetadataRetrievalValue::Set(DWORD value)
{
    HKEY key = nullptr;
    // Opens the key or creates it with any missing parents, so this works for a user who has never
    // run the player.
    LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kPrefsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ::RegSetValueExW(key, L"MetadataRetrieval", 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
    ::RegCloseKey(key);
    return rc;
}

LONG MetadataRetrievalValue::Delete()
{
    HKEY key = nullptr;
    LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, kPrefsKey, 0, KEY_SET_VALUE, &key);
    // A missing key or a missing value counts as success, because the value is absent either way.
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    rc = ::RegDeleteValueW(key, L"MetadataRetrieval");
    ::RegCloseKey(key);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Returns a copy, so calls made later do not change what a test is looking at.
std::vector<std::wstring> Log() { return g_log; }
void ClearLog() { g_log.clear(); }
long LiveObjects() { return g_live.load(); }

}  // namespace fakewmp
