#include "fakewmp/fake_wmp.h"

#include "fake_wmp_stubs.h"

#include <atomic>
#include <cwctype>

namespace fakewmp {

const CLSID CLSID_FakeWindowsMediaPlayer = {0x6BF52A52, 0x394A, 0x11D3, {0xB1, 0x53, 0x00, 0xC0, 0x4F, 0x79, 0xFA, 0xA6}};

namespace {

Script g_script;
std::vector<std::wstring> g_log;
std::atomic<long> g_live{0};
bool g_autoStartOff = false;
DWORD g_cookie = 0;

void Note(const std::wstring& call) { g_log.push_back(call); }

// The scripted failure of a step, for one item or all.
HRESULT Failure(Step step, long item = -1)
{
    HRESULT hr = g_script.failAt[step];
    if (hr == S_OK) return S_OK;
    if (item >= 0 && g_script.failItem >= 0 && g_script.failItem != item) return S_OK;
    return hr;
}

// IUnknown and IDispatch for one object of the fake; Iface is its most derived interface and iids
// the interfaces it answers to besides IUnknown and IDispatch.
template <class Iface>
class Object : public Iface {
public:
    Object(std::initializer_list<IID> iids) : m_iids(iids) { ++g_live; }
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
        long n = --m_refs;
        if (n == 0) delete this;
        return (ULONG)n;
    }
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

Entry EntryAt(const std::vector<Entry>& list, long index)
{
    if (index >= 0 && (size_t)index < list.size()) return list[(size_t)index];
    Entry e;
    e.name = L"Track " + std::to_wstring(index + 1);
    return e;
}

class Media : public Object<IWMPMedia> {
public:
    Media(const Entry& e, long index) : Object({__uuidof(IWMPMedia)}), m_entry(e), m_index(index) {}
    HRESULT STDMETHODCALLTYPE get_name(BSTR* name) override
    {
        Note(L"IWMPMedia::get_name(" + std::to_wstring(m_index) + L")");
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = Failure(StepGetName, m_index)) return hr;
        if (!m_entry.nullName) *name = ::SysAllocStringLen(m_entry.name.data(), (UINT)m_entry.name.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getItemInfo(BSTR attribute, BSTR* value) override
    {
        std::wstring a = attribute ? attribute : L"";
        Note(L"IWMPMedia::getItemInfo(" + std::to_wstring(m_index) + L"," + a + L")");
        if (!value) return E_POINTER;
        *value = nullptr;
        const std::wstring* text = nullptr;
        Step step = StepAuthor;
        if (a == L"Author") {
            text = &m_entry.author;
        } else if (a == L"WM/AlbumTitle") {
            text = &m_entry.albumTitle, step = StepAlbumTitle;
        } else if (a == L"WM/AlbumArtist") {
            text = &m_entry.albumArtist, step = StepAlbumArtist;
        } else {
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
    explicit Playlist(wchar_t letter) : Object({__uuidof(IWMPPlaylist)}), m_letter(letter) {}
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
        LONG count = g_script.countOverride >= 0 ? g_script.countOverride : (LONG)Entries().size();
        if (index < 0 || index >= count) return E_INVALIDARG;
        Entry e = EntryAt(Entries(), index);
        if (e.fails) return E_FAIL;
        if (!e.nullItem) *media = new Media(e, index);
        return S_OK;
    }
    FAKEWMP_PLAYLIST_STUBS

private:
    const std::vector<Entry>& Entries() const
    {
        static const std::vector<Entry> none;
        auto it = g_script.drives.find(m_letter);
        return it == g_script.drives.end() ? none : it->second;
    }
    wchar_t m_letter;
};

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
        *count = (LONG)g_script.drives.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getByDriveSpecifier(BSTR spec, IWMPCdrom** drive) override
    {
        std::wstring s = spec ? spec : L"";
        Note(L"IWMPCdromCollection::getByDriveSpecifier(" + s + L")");
        if (!drive) return E_POINTER;
        *drive = nullptr;
        if (HRESULT hr = Failure(StepGetByDriveSpecifier)) return hr;
        // Exactly a letter and a colon.
        if (s.size() != 2 || s[1] != L':') return E_INVALIDARG;
        wchar_t letter = (wchar_t)towupper(s[0]);
        if (!g_script.drives.count(letter)) return E_INVALIDARG;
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
        if (g_script.honourAutoStart) g_autoStartOff = !start;
        return S_OK;
    }
    FAKEWMP_SETTINGS_STUBS
};

class Player : public Object<IWMPPlayer4> {
public:
    Player()
        : Object({__uuidof(IWMPCore), __uuidof(IWMPCore2), __uuidof(IWMPCore3), __uuidof(IWMPPlayer4)})
    {
        g_autoStartOff = false;
    }
    ~Player() override
    {
        if (m_current) m_current->Release();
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
        if (playlist) playlist->AddRef();
        if (m_current) m_current->Release();
        m_current = playlist;
        if (playlist && !g_autoStartOff) Note(L"playback started");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_currentPlaylist(IWMPPlaylist** playlist) override
    {
        Note(L"IWMPCore::get_currentPlaylist");
        if (!playlist) return E_POINTER;
        *playlist = nullptr;
        if (HRESULT hr = Failure(StepGetCurrentPlaylist)) return hr;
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
};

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
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Note(L"CreateInstance");
        Player* p = new Player;
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

const wchar_t* StepName(Step s)
{
    static const wchar_t* const names[StepCount] = {
        L"isOnline",   L"cdromCollection", L"cdrom count", L"getByDriveSpecifier", L"cdrom playlist",
        L"settings",   L"autoStart",       L"put playlist", L"get playlist",       L"playlist count",
        L"item",       L"name",            L"Author",       L"WM/AlbumTitle",      L"WM/AlbumArtist"};
    return s < StepCount ? names[s] : L"?";
}

HRESULT Register(const Script& script)
{
    Revoke();
    g_script = script;
    g_log.clear();
    return ::CoRegisterClassObject(CLSID_FakeWindowsMediaPlayer, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &g_cookie);
}

void Revoke()
{
    if (g_cookie) ::CoRevokeClassObject(g_cookie);
    g_cookie = 0;
}

std::vector<std::wstring> Log() { return g_log; }
void ClearLog() { g_log.clear(); }
long LiveObjects() { return g_live.load(); }

}  // namespace fakewmp
