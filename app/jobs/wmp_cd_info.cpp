/*
 * Asks an in-process Windows Media Player object for the titles and artists of an audio CD and
 * listens to its events. The constructor creates the player and connects a CWMPEventDispatch sink
 * to it. GetCdInfo makes the drive's playlist the current one, reads its items into a list and
 * copies them into arrays for the caller. Events that arrive through Invoke are unpacked by Args
 * and passed to one handler each; a playlist's change of name is posted to the main window. If the
 * player cannot be created, m_player stays empty and the queries return 0.
 */
#include "jobs/wmp_cd_info.h"

#include "atlmodule.h"
#include "shell/registry_ctrl.h"

#include <ocidl.h>
#include <oleauto.h>
#include <wmpids.h>

#include <cstring>
#include <cwchar>

namespace {

// {6BF52A52-394A-11D3-B153-00C04F79FAA6}
const CLSID kClsidPlayer = {0x6bf52a52, 0x394a, 0x11d3, {0xb1, 0x53, 0x00, 0xc0, 0x4f, 0x79, 0xfa, 0xa6}};
// {6C497D62-8919-413C-82DB-E935FB3EC584}
const IID kIidPlayer4 = {0x6c497d62, 0x8919, 0x413c, {0x82, 0xdb, 0xe9, 0x35, 0xfb, 0x3e, 0xc5, 0x84}};
// {19A6627B-DA9E-47C1-BB23-00B5E668236A}
const IID kIidEvents = {0x19a6627b, 0xda9e, 0x47c1, {0xbb, 0x23, 0x00, 0xb5, 0xe6, 0x68, 0x23, 0x6a}};
// {6BF52A51-394A-11D3-B153-00C04F79FAA6}
const IID kDiidOcxEvents = {0x6bf52a51, 0x394a, 0x11d3, {0xb1, 0x53, 0x00, 0xc0, 0x4f, 0x79, 0xfa, 0xa6}};

// A BSTR made for one call.
class Bstr {
public:
    explicit Bstr(LPCWSTR s) : m_b(::SysAllocString(s)) {}
    ~Bstr() { ::SysFreeString(m_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    // Only lends the string: this object still frees it, so it must outlive the call that uses it.
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

// Takes a returned BSTR into a string (a NULL BSTR is empty) and frees it.
CString Take(BSTR b)
{
    // Uses the length stored with the BSTR, so the text is not cut at an embedded null character.
    CString s = b ? CString(b, (int)::SysStringLen(b)) : CString();
    ::SysFreeString(b);
    return s;
}

// On failure *out keeps its old value. The BSTR is freed on both paths, which is harmless when it
// is still null.
bool ItemInfo(IWMPMedia* media, LPCWSTR name, CString* out)
{
    BSTR value = nullptr;
    Bstr attr(name);
    if (media->getItemInfo(attr, &value) != S_OK) {
        ::SysFreeString(value);
        return false;
    }
    *out = Take(value);
    return true;
}

// The receiver owns the array and frees it with delete[]. An empty string gives a one-character
// array, not a null pointer.
wchar_t* CopyOf(const CString& s)
{
    const int n = s.GetLength();
    wchar_t* p = new wchar_t[n + 1];
    // The zero fill supplies the terminator, as the copy below moves only the n characters of the
    // text.
    std::memset(p, 0, (n + 1) * sizeof(wchar_t));
    std::wmemcpy(p, s.GetString(), n);
    return p;
}

}  // namespace

// ---------------------------------------------------------------- the lookup

WmpCdInfo::WmpCdInfo()
{
    IWMPPlayer4* player = nullptr;
    if (::CoCreateInstance(kClsidPlayer, nullptr, CLSCTX_INPROC_SERVER, kIidPlayer4, (void**)&player) != S_OK) {
        if (player) player->Release();
        return;
    }
    m_player.Attach(player);
    m_dwCookie = 0;
    // Creation's own reference is held until the Release at the end; if no connection was made,
    // that call destroys the sink.
    CWMPEventDispatch* sink = CWMPEventDispatch::Create();
    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(m_player->QueryInterface(IID_IConnectionPointContainer, (void**)&container)) && container) {
        IConnectionPoint* point = nullptr;
        // IWMPEvents is tried first, with direct calls to the handlers. A player without that
        // connection point is asked for the dispatch interface, whose events come through Invoke.
        if (FAILED(container->FindConnectionPoint(kIidEvents, &point)) || !point) {
            if (point) point->Release();
            point = nullptr;
            if (FAILED(container->FindConnectionPoint(kDiidOcxEvents, &point))) point = nullptr;
        }
        if (point) {
            m_connectionPoint.Attach(point);
            DWORD cookie = 0;
            // The sink has two COM bases, so the cast picks one as its IUnknown; the connection
            // point then queries for the interface it needs. A cookie of 0 means not connected.
            if (SUCCEEDED(point->Advise(static_cast<IWMPEvents*>(sink), &cookie))) m_dwCookie = cookie;
        }
        container->Release();
    }
    // The connection point keeps the sink alive while advised.
    sink->Release();
}

WmpCdInfo::~WmpCdInfo()
{
    // The sink is disconnected before the player closes, so that closing sends it no events.
    if (m_dwCookie && m_connectionPoint.Get()) m_connectionPoint->Unadvise(m_dwCookie);
    m_dwCookie = 0;
    if (m_player.Get()) m_player->close();
    m_connectionPoint.Attach(nullptr);
    m_player.Attach(nullptr);
    m_playlist.Attach(nullptr);
}

// Returns the number of tracks, or 0 with both output pointers unwritten. On success the caller
// owns the two arrays and every string in them.
DWORD WmpCdInfo::GetCdInfo(wchar_t*** pppTitles, wchar_t*** pppArtists, int nDrive)
{
    if (!pppTitles || !pppArtists) return 0;
    CList<tagAUDIODATA> list(10);
    if (!ReadCdPlaylist(list, nDrive) || list.IsEmpty()) return 0;
    INT_PTR count = list.GetCount();
    if (count > kMaxTracks) count = kMaxTracks;
    // One slot more than there are tracks: entry 0 is an empty string, so the index is the track
    // number. A disc of 12 tracks gives 13 entries, with 1 to 12 in use.
    wchar_t** titles = new wchar_t*[count + 1];
    wchar_t** artists = new wchar_t*[count + 1];
    titles[0] = CopyOf(CString());
    artists[0] = CopyOf(CString());
    POSITION pos = list.GetHeadPosition();
    for (INT_PTR i = 1; i <= count && pos; ++i) {
        const tagAUDIODATA& rec = list.GetNext(pos);
        titles[i] = CopyOf(rec.strTitle);
        artists[i] = CopyOf(rec.strAuthor);
    }
    *pppTitles = titles;
    *pppArtists = artists;
    return (DWORD)count;
}

// Reads the digits up to the first other character, so "12.0" gives 12. Text that does not start
// with a digit gives 0, the same as having no player.
DWORD WmpCdInfo::GetPlayerVersion()
{
    if (!m_player.Get()) return 0;
    BSTR version = nullptr;
    if (FAILED(m_player->get_versionInfo(&version))) {
        ::SysFreeString(version);
        return 0;
    }
    const CString text = Take(version);
    DWORD major = 0;
    for (int i = 0; i < text.GetLength() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        major = major * 10 + (DWORD)(text[i] - L'0');
        // Leaving here also keeps the number from overflowing: one more digit after 0xFFFFFF still
        // fits a DWORD.
        if (major > 0xFFFFFF) break;  // no real version is this long
    }
    return major;
}

// Returns 1 once the drive's playlist is current, even if no items could be read from it; any
// failed step before that returns 0.
int WmpCdInfo::ReadCdPlaylist(CList<tagAUDIODATA>& list, int nDrive)
{
    if (!m_player.Get()) return 0;
    VARIANT_BOOL online = VARIANT_FALSE;
    // Only the success of the call counts; an offline player goes on to read the playlist too.
    if (m_player->get_isOnline(&online) != S_OK) return 0;
    CAutoComPointer<IWMPCdromCollection> drives;
    if (m_player->get_cdromCollection(&drives) != S_OK || !drives.Get()) return 0;
    LONG count = 0;
    if (drives->get_count(&count) != S_OK || count <= 0) return 0;
    wchar_t driveName[8];
    // Drives count from 1 for A, so nDrive 4 gives 64 + 4 = 68, the letter D, and "D:".
    swprintf(driveName, 8, L"%c:", (wchar_t)(64 + nDrive));
    CAutoComPointer<IWMPCdrom> drive;
    if (drives->getByDriveSpecifier(Bstr(driveName), &drive) != S_OK || !drive.Get()) return 0;
    CAutoComPointer<IWMPPlaylist> cdPlaylist;
    if (drive->get_Playlist(&cdPlaylist) != S_OK || !cdPlaylist.Get()) return 0;
    CAutoComPointer<IWMPSettings> settings;
    if (m_player->get_settings(&settings) != S_OK || !settings.Get()) return 0;
    // Making the playlist current must not start playback.
    if (settings->put_autoStart(VARIANT_FALSE) != S_OK) return 0;
    if (m_player->put_currentPlaylist(cdPlaylist) != S_OK) return 0;
    // Drops the playlist of an earlier call, so that a failure on the next line cannot leave the
    // old disc's list in use.
    m_playlist.Attach(nullptr);
    if (m_player->get_currentPlaylist(&m_playlist) != S_OK || !m_playlist.Get()) return 0;
    // The result is not needed: if nothing was read the list stays empty, and GetCdInfo checks for
    // that.
    ReadPlaylistItems(list);
    return 1;
}

int WmpCdInfo::ReadPlaylistItems(CList<tagAUDIODATA>& list)
{
    if (!m_playlist.Get()) return 1;
    LONG count = 0;
    if (m_playlist->get_count(&count) != S_OK || count <= 0) return 0;
    for (LONG i = 0; i < count; ++i) {
        // Every entry gets its record, so that positions stay those of the disc's tracks.
        tagAUDIODATA rec;
        CAutoComPointer<IWMPMedia> media;
        // The fields are read in a chain: without an author the title is not asked for, and
        // without an album title the album artist is not. Whatever was not reached stays empty in
        // the record.
        if (m_playlist->get_Item(i, &media) == S_OK && media.Get() && ItemInfo(media, L"Author", &rec.strAuthor)) {
            BSTR name = nullptr;
            if (media->get_name(&name) == S_OK) {
                rec.strTitle = Take(name);
                if (ItemInfo(media, L"WM/AlbumTitle", &rec.strAlbumTitle))
                    ItemInfo(media, L"WM/AlbumArtist", &rec.strAlbumArtist);
            } else {
                ::SysFreeString(name);
            }
        }
        // Runs for unreadable items too: if the third fails, a blank record takes its place and
        // the fourth stays fourth.
        list.AddTail(rec);
    }
    return 1;
}

// A missing or unreadable value counts as off. Only the lowest bit decides, so 3 gives 1 and 2
// gives 0.
int IsMetadataRetrievalEnabled()
{
    CRegistryCtrl reg;
    DWORD value = 0;
    if (reg.QueryDWORDValue(HKEY_CURRENT_USER, L"Software\\Microsoft\\MediaPlayer\\Preferences", L"MetadataRetrieval",
                            &value) != ERROR_SUCCESS)
        return 0;
    return (value & 1) ? 1 : 0;
}

// ---------------------------------------------------------------- the event sink

CWMPEventDispatch* CWMPEventDispatch::Create() { return new CWMPEventDispatch; }

CWMPEventDispatch::CWMPEventDispatch()
{
    // Counts the living sink as a use of the module, and the destructor takes that back. The test
    // covers a process without an ATL module.
    if (_pAtlModule) _pAtlModule->Lock();
}

CWMPEventDispatch::~CWMPEventDispatch()
{
    if (_pAtlModule) _pAtlModule->Unlock();
}

HRESULT CWMPEventDispatch::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is always answered from the same base, because COM compares these pointers to tell
    // whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == kIidEvents)
        *ppv = static_cast<IWMPEvents*>(this);
    else if (riid == IID_IDispatch || riid == kDiidOcxEvents)
        *ppv = static_cast<_WMPOCXEvents*>(this);
    else
        return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the receiver releases.
    AddRef();
    return S_OK;
}

ULONG CWMPEventDispatch::AddRef() { return (ULONG)::InterlockedIncrement(&m_nRef); }

ULONG CWMPEventDispatch::Release()
{
    // The count is kept in a local variable because the member is gone once the object has deleted
    // itself.
    LONG n = ::InterlockedDecrement(&m_nRef);
    if (n == 0) delete this;
    return (ULONG)n;
}

HRESULT CWMPEventDispatch::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CWMPEventDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CWMPEventDispatch::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CWMPEventDispatch::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    if (!params) return E_POINTER;
    // Args finds values by position alone, so a call with named arguments is refused.
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    Dispatch(dispid, *params);
    return DISP_E_MEMBERNOTFOUND;
}

namespace {

// Positional argument k of an event (the caller passes them last first); a missing or
// unconvertible one reads as empty.
class Args {
public:
    explicit Args(const DISPPARAMS& p) : m_p(p) {}
    ~Args()
    {
        // Frees the converted strings and releases the converted objects. What a handler receives
        // is therefore valid only until Dispatch returns; to keep it, the handler must copy the
        // string or add a reference.
        for (int i = 0; i < m_used; ++i) ::VariantClear(&m_temps[i]);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    // Each getter has Get convert the argument into the next free slot and then reads that slot
    // through Last.
    LONG Long(UINT k) { return Get(k, VT_I4) ? V_I4(Last()) : 0; }
    short Short(UINT k) { return Get(k, VT_I2) ? V_I2(Last()) : 0; }
    double Double(UINT k) { return Get(k, VT_R8) ? V_R8(Last()) : 0.0; }
    VARIANT_BOOL Bool(UINT k) { return Get(k, VT_BOOL) ? V_BOOL(Last()) : VARIANT_FALSE; }
    BSTR String(UINT k) { return Get(k, VT_BSTR) ? V_BSTR(Last()) : nullptr; }
    IDispatch* Object(UINT k) { return Get(k, VT_DISPATCH) ? V_DISPATCH(Last()) : nullptr; }

private:
    bool Get(UINT k, VARTYPE type)
    {
        // Four slots are enough for the longest events here, such as Click with its four
        // arguments; a fifth conversion would read as empty.
        if (k >= m_p.cArgs || !m_p.rgvarg || m_used >= kMax) return false;
        VARIANT& v = m_temps[m_used];
        ::VariantInit(&v);
        // Turns the reversed order round: with three arguments, k = 0 reads rgvarg[2] and k = 2
        // reads rgvarg[0]. A failed conversion does not advance m_used, so its slot is used again.
        if (FAILED(::VariantChangeType(&v, &m_p.rgvarg[m_p.cArgs - 1 - k], 0, type))) return false;
        ++m_used;
        return true;
    }
    // Valid only after Get has returned true, because with no slot in use the index would be -1.
    VARIANT* Last() { return &m_temps[m_used - 1]; }

    static const int kMax = 4;
    const DISPPARAMS& m_p;
    VARIANT m_temps[kMax];
    int m_used = 0;
};

}  // namespace

void CWMPEventDispatch::Dispatch(DISPID dispid, const DISPPARAMS& params)
{
    // C++ does not fix the order in which a handler's arguments are evaluated. That does no harm
    // here, as each getter returns its own value before another one runs.
    Args a(params);
    switch (dispid) {
    case DISPID_WMPCOREEVENT_OPENSTATECHANGE: OpenStateChange(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_STATUSCHANGE: StatusChange(); break;
    case DISPID_WMPCOREEVENT_PLAYSTATECHANGE: PlayStateChange(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_AUDIOLANGUAGECHANGE: AudioLanguageChange(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_ENDOFSTREAM: EndOfStream(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_POSITIONCHANGE: PositionChange(a.Double(0), a.Double(1)); break;
    case DISPID_WMPCOREEVENT_MARKERHIT: MarkerHit(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_DURATIONUNITCHANGE: DurationUnitChange(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_SCRIPTCOMMAND: ScriptCommand(a.String(0), a.String(1)); break;
    case DISPID_WMPCOREEVENT_DISCONNECT: Disconnect(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_BUFFERING: Buffering(a.Bool(0)); break;
    case DISPID_WMPCOREEVENT_NEWSTREAM: NewStream(); break;
    case DISPID_WMPCOREEVENT_ERROR: Error(); break;
    case DISPID_WMPCOREEVENT_WARNING: Warning(a.Long(0), a.Long(1), a.String(2)); break;
    case DISPID_WMPCOREEVENT_CDROMMEDIACHANGE: CdromMediaChange(a.Long(0)); break;
    case DISPID_WMPCOREEVENT_PLAYLISTCHANGE:
        PlaylistChange(a.Object(0), (WMPPlaylistChangeEventType)a.Long(1));
        break;
    case DISPID_WMPCOREEVENT_MEDIACHANGE: MediaChange(a.Object(0)); break;
    case DISPID_WMPCOREEVENT_CURRENTMEDIAITEMAVAILABLE: CurrentMediaItemAvailable(a.String(0)); break;
    case DISPID_WMPCOREEVENT_CURRENTPLAYLISTCHANGE:
        CurrentPlaylistChange((WMPPlaylistChangeEventType)a.Long(0));
        break;
    case DISPID_WMPCOREEVENT_CURRENTPLAYLISTITEMAVAILABLE: CurrentPlaylistItemAvailable(a.String(0)); break;
    case DISPID_WMPCOREEVENT_CURRENTITEMCHANGE: CurrentItemChange(a.Object(0)); break;
    case DISPID_WMPCOREEVENT_MEDIACOLLECTIONCHANGE: MediaCollectionChange(); break;
    case DISPID_WMPCOREEVENT_MEDIACOLLECTIONATTRIBUTESTRINGADDED:
        MediaCollectionAttributeStringAdded(a.String(0), a.String(1));
        break;
    case DISPID_WMPCOREEVENT_MEDIACOLLECTIONATTRIBUTESTRINGREMOVED:
        MediaCollectionAttributeStringRemoved(a.String(0), a.String(1));
        break;
    case DISPID_WMPCOREEVENT_MEDIACOLLECTIONATTRIBUTESTRINGCHANGED:
        MediaCollectionAttributeStringChanged(a.String(0), a.String(1), a.String(2));
        break;
    case DISPID_WMPCOREEVENT_PLAYLISTCOLLECTIONCHANGE: PlaylistCollectionChange(); break;
    case DISPID_WMPCOREEVENT_PLAYLISTCOLLECTIONPLAYLISTADDED: PlaylistCollectionPlaylistAdded(a.String(0)); break;
    case DISPID_WMPCOREEVENT_PLAYLISTCOLLECTIONPLAYLISTREMOVED: PlaylistCollectionPlaylistRemoved(a.String(0)); break;
    case DISPID_WMPCOREEVENT_PLAYLISTCOLLECTIONPLAYLISTSETASDELETED:
        PlaylistCollectionPlaylistSetAsDeleted(a.String(0), a.Bool(1));
        break;
    case DISPID_WMPCOREEVENT_MODECHANGE: ModeChange(a.String(0), a.Bool(1)); break;
    case DISPID_WMPCOREEVENT_MEDIAERROR: MediaError(a.Object(0)); break;
    case DISPID_WMPCOREEVENT_DOMAINCHANGE: DomainChange(a.String(0)); break;
    case DISPID_WMPCOREEVENT_OPENPLAYLISTSWITCH: OpenPlaylistSwitch(a.Object(0)); break;
    case DISPID_WMPOCXEVENT_SWITCHEDTOPLAYERAPPLICATION: SwitchedToPlayerApplication(); break;
    case DISPID_WMPOCXEVENT_SWITCHEDTOCONTROL: SwitchedToControl(); break;
    case DISPID_WMPOCXEVENT_PLAYERDOCKEDSTATECHANGE: PlayerDockedStateChange(); break;
    case DISPID_WMPOCXEVENT_PLAYERRECONNECT: PlayerReconnect(); break;
    case DISPID_WMPOCXEVENT_CLICK: Click(a.Short(0), a.Short(1), a.Long(2), a.Long(3)); break;
    case DISPID_WMPOCXEVENT_DOUBLECLICK: DoubleClick(a.Short(0), a.Short(1), a.Long(2), a.Long(3)); break;
    case DISPID_WMPOCXEVENT_KEYDOWN: KeyDown(a.Short(0), a.Short(1)); break;
    case DISPID_WMPOCXEVENT_KEYPRESS: KeyPress(a.Short(0)); break;
    case DISPID_WMPOCXEVENT_KEYUP: KeyUp(a.Short(0), a.Short(1)); break;
    case DISPID_WMPOCXEVENT_MOUSEDOWN: MouseDown(a.Short(0), a.Short(1), a.Long(2), a.Long(3)); break;
    case DISPID_WMPOCXEVENT_MOUSEMOVE: MouseMove(a.Short(0), a.Short(1), a.Long(2), a.Long(3)); break;
    case DISPID_WMPOCXEVENT_MOUSEUP: MouseUp(a.Short(0), a.Short(1), a.Long(2), a.Long(3)); break;
    // Unknown ids are ignored, so a player that sends further events does not disturb the sink.
    default: break;
    }
}

void CWMPEventDispatch::CdromMediaChange(LONG) { ::OutputDebugStringW(L"CWMPEventDispatch::CdromMediaChange\n"); }

void CWMPEventDispatch::PlaylistChange(IDispatch*, WMPPlaylistChangeEventType)
{
    ::OutputDebugStringW(L"CWMPEventDispatch::PlaylistChange\n");
}

void CWMPEventDispatch::CurrentPlaylistChange(WMPPlaylistChangeEventType change)
{
    ::OutputDebugStringW(L"CWMPEventDispatch::CurrentPlaylistChange\n");
    // Other kinds of playlist change are only traced, so the window is not told to look again for
    // each of them.
    if (change != wmplcNameChange) return;
    // The message is posted, not sent, so the player's event call does not wait for the window to
    // handle it. During start-up or shutdown there may be no main window, and the change is then
    // dropped.
    if (CWnd* pMain = AfxGetMainWnd())
        if (pMain->GetSafeHwnd()) ::PostMessageW(pMain->GetSafeHwnd(), UWM_CDINFO_CHANGED, 0, 0);
}
