// Track names of an audio CD looked up through the in-process media player, and the sink that
// tells the main window when the player renames its current playlist.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/general_util.h"

#include <wmp.h>

// Posted to the main window when the player has renamed its current playlist (new names ready).
#ifndef UWM_CDINFO_CHANGED
#define UWM_CDINFO_CHANGED 0x8014
#endif

// One entry of the player's playlist.
struct tagAUDIODATA {
    CString strTitle;
    CString strAuthor;
    CString strAlbumTitle;
    CString strAlbumArtist;
};

class WmpCdInfo {
public:
    WmpCdInfo();
    ~WmpCdInfo();
    WmpCdInfo(const WmpCdInfo&) = delete;
    WmpCdInfo& operator=(const WmpCdInfo&) = delete;

    // Low 16 bits: the track count (0 when nothing was read; the arrays are then untouched). On
    // success *pppTitles and *pppArtists are arrays of count + 1 strings (entry 0 empty) made with
    // new that the caller frees. At most kMaxTracks names are handed out.
    DWORD GetCdInfo(wchar_t*** pppTitles, wchar_t*** pppArtists, int nDrive);
    // The player's major version; 0 without a player.
    DWORD GetPlayerVersion();
    // Makes the CD playlist of drive nDrive (1 = A) current and reads it; 1 when read.
    int ReadCdPlaylist(CList<tagAUDIODATA>& list, int nDrive);
    // One record per entry of the current playlist; 0 when its count cannot be read or is 0.
    int ReadPlaylistItems(CList<tagAUDIODATA>& list);

    bool HasPlayer() const { return m_player.Get() != nullptr; }
    bool IsAdvised() const { return m_dwCookie != 0; }

    // A CD holds at most 99 tracks, and callers keep the count in 16 bits.
    static const int kMaxTracks = 99;

private:
    CAutoComPointer<IWMPPlaylist> m_playlist;
    CAutoComPointer<IWMPPlayer4> m_player;
    CAutoComPointer<IConnectionPoint> m_connectionPoint;
    DWORD m_dwCookie = 0;
};

// Nonzero when the player may look media information up on the Internet ("MetadataRetrieval"
// bit 0 of its preferences); 0 when the value is missing.
int IsMetadataRetrievalEnabled();

// The player's event sink: both the event interface and its dispatch form. Only a renamed
// current playlist matters: it is posted to the main window. Creating it locks the program's COM
// module until it goes.
class CWMPEventDispatch : public IWMPEvents, public _WMPOCXEvents {
public:
    // A new object with one reference.
    static CWMPEventDispatch* Create();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch (the dispatch events arrive here)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

    // IWMPEvents
    void STDMETHODCALLTYPE OpenStateChange(LONG) override {}
    void STDMETHODCALLTYPE PlayStateChange(LONG) override {}
    void STDMETHODCALLTYPE AudioLanguageChange(LONG) override {}
    void STDMETHODCALLTYPE StatusChange() override {}
    void STDMETHODCALLTYPE ScriptCommand(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE NewStream() override {}
    void STDMETHODCALLTYPE Disconnect(LONG) override {}
    void STDMETHODCALLTYPE Buffering(VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE Error() override {}
    void STDMETHODCALLTYPE Warning(LONG, LONG, BSTR) override {}
    void STDMETHODCALLTYPE EndOfStream(LONG) override {}
    void STDMETHODCALLTYPE PositionChange(double, double) override {}
    void STDMETHODCALLTYPE MarkerHit(LONG) override {}
    void STDMETHODCALLTYPE DurationUnitChange(LONG) override {}
    void STDMETHODCALLTYPE CdromMediaChange(LONG) override;
    void STDMETHODCALLTYPE PlaylistChange(IDispatch*, WMPPlaylistChangeEventType) override;
    void STDMETHODCALLTYPE CurrentPlaylistChange(WMPPlaylistChangeEventType change) override;
    void STDMETHODCALLTYPE CurrentPlaylistItemAvailable(BSTR) override {}
    void STDMETHODCALLTYPE MediaChange(IDispatch*) override {}
    void STDMETHODCALLTYPE CurrentMediaItemAvailable(BSTR) override {}
    void STDMETHODCALLTYPE CurrentItemChange(IDispatch*) override {}
    void STDMETHODCALLTYPE MediaCollectionChange() override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringAdded(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringRemoved(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringChanged(BSTR, BSTR, BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionChange() override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistAdded(BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistRemoved(BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistSetAsDeleted(BSTR, VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE ModeChange(BSTR, VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE MediaError(IDispatch*) override {}
    void STDMETHODCALLTYPE OpenPlaylistSwitch(IDispatch*) override {}
    void STDMETHODCALLTYPE DomainChange(BSTR) override {}
    void STDMETHODCALLTYPE SwitchedToPlayerApplication() override {}
    void STDMETHODCALLTYPE SwitchedToControl() override {}
    void STDMETHODCALLTYPE PlayerDockedStateChange() override {}
    void STDMETHODCALLTYPE PlayerReconnect() override {}
    void STDMETHODCALLTYPE Click(short, short, LONG, LONG) override {}
    void STDMETHODCALLTYPE DoubleClick(short, short, LONG, LONG) override {}
    void STDMETHODCALLTYPE KeyDown(short, short) override {}
    void STDMETHODCALLTYPE KeyPress(short) override {}
    void STDMETHODCALLTYPE KeyUp(short, short) override {}
    void STDMETHODCALLTYPE MouseDown(short, short, LONG, LONG) override {}
    void STDMETHODCALLTYPE MouseMove(short, short, LONG, LONG) override {}
    void STDMETHODCALLTYPE MouseUp(short, short, LONG, LONG) override {}

private:
    CWMPEventDispatch();
    virtual ~CWMPEventDispatch();
    CWMPEventDispatch(const CWMPEventDispatch&) = delete;
    CWMPEventDispatch& operator=(const CWMPEventDispatch&) = delete;
    // Calls the event method of a dispatch id with the positional arguments.
    void Dispatch(DISPID dispid, const DISPPARAMS& params);

    volatile LONG m_nRef = 1;
};
