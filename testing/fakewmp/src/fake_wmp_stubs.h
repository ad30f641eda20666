// The methods of the player's interfaces that the fake leaves out: each answers E_NOTIMPL and is
// logged as unexpected through the class's Unexpected(). The implemented ones are defined by hand in
// fake_wmp.cpp and are missing from these lists.
#pragma once

// Fills in the interface methods that the fake's COM classes, and the event sink in the tests,
// have no use for. A class that derives from the interface puts the matching macro in its body and
// writes the remaining methods itself. The compiler holds the two halves together: override
// rejects a signature the interface lacks, a pure virtual defined in neither place leaves the
// class abstract, and one defined in both is a redefinition. The stub macros need a member
// Unexpected() that takes a wide string and returns an HRESULT. The event macro needs no such
// member, as its bodies are empty.
#define FAKEWMP_PLAYER_STUBS \
    HRESULT STDMETHODCALLTYPE get_URL(BSTR *) override { return Unexpected(L"IWMPCore::get_URL"); } \
    HRESULT STDMETHODCALLTYPE put_URL(BSTR) override { return Unexpected(L"IWMPCore::put_URL"); } \
    HRESULT STDMETHODCALLTYPE get_openState(WMPOpenState *) override { return Unexpected(L"IWMPCore::get_openState"); } \
    HRESULT STDMETHODCALLTYPE get_playState(WMPPlayState *) override { return Unexpected(L"IWMPCore::get_playState"); } \
    HRESULT STDMETHODCALLTYPE get_controls(IWMPControls **) override { return Unexpected(L"IWMPCore::get_controls"); } \
    HRESULT STDMETHODCALLTYPE get_currentMedia(IWMPMedia **) override { return Unexpected(L"IWMPCore::get_currentMedia"); } \
    HRESULT STDMETHODCALLTYPE put_currentMedia(IWMPMedia *) override { return Unexpected(L"IWMPCore::put_currentMedia"); } \
    HRESULT STDMETHODCALLTYPE get_mediaCollection(IWMPMediaCollection **) override { return Unexpected(L"IWMPCore::get_mediaCollection"); } \
    HRESULT STDMETHODCALLTYPE get_playlistCollection(IWMPPlaylistCollection **) override { return Unexpected(L"IWMPCore::get_playlistCollection"); } \
    HRESULT STDMETHODCALLTYPE launchURL(BSTR) override { return Unexpected(L"IWMPCore::launchURL"); } \
    HRESULT STDMETHODCALLTYPE get_network(IWMPNetwork **) override { return Unexpected(L"IWMPCore::get_network"); } \
    HRESULT STDMETHODCALLTYPE get_closedCaption(IWMPClosedCaption **) override { return Unexpected(L"IWMPCore::get_closedCaption"); } \
    HRESULT STDMETHODCALLTYPE get_Error(IWMPError **) override { return Unexpected(L"IWMPCore::get_Error"); } \
    HRESULT STDMETHODCALLTYPE get_status(BSTR *) override { return Unexpected(L"IWMPCore::get_status"); } \
    HRESULT STDMETHODCALLTYPE get_dvd(IWMPDVD **) override { return Unexpected(L"IWMPCore2::get_dvd"); } \
    HRESULT STDMETHODCALLTYPE newPlaylist(BSTR, BSTR, IWMPPlaylist **) override { return Unexpected(L"IWMPCore3::newPlaylist"); } \
    HRESULT STDMETHODCALLTYPE newMedia(BSTR, IWMPMedia **) override { return Unexpected(L"IWMPCore3::newMedia"); } \
    HRESULT STDMETHODCALLTYPE get_enabled(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_enabled"); } \
    HRESULT STDMETHODCALLTYPE put_enabled(VARIANT_BOOL) override { return Unexpected(L"IWMPPlayer4::put_enabled"); } \
    HRESULT STDMETHODCALLTYPE get_fullScreen(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_fullScreen"); } \
    HRESULT STDMETHODCALLTYPE put_fullScreen(VARIANT_BOOL) override { return Unexpected(L"IWMPPlayer4::put_fullScreen"); } \
    HRESULT STDMETHODCALLTYPE get_enableContextMenu(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_enableContextMenu"); } \
    HRESULT STDMETHODCALLTYPE put_enableContextMenu(VARIANT_BOOL) override { return Unexpected(L"IWMPPlayer4::put_enableContextMenu"); } \
    HRESULT STDMETHODCALLTYPE put_uiMode(BSTR) override { return Unexpected(L"IWMPPlayer4::put_uiMode"); } \
    HRESULT STDMETHODCALLTYPE get_uiMode(BSTR *) override { return Unexpected(L"IWMPPlayer4::get_uiMode"); } \
    HRESULT STDMETHODCALLTYPE get_stretchToFit(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_stretchToFit"); } \
    HRESULT STDMETHODCALLTYPE put_stretchToFit(VARIANT_BOOL) override { return Unexpected(L"IWMPPlayer4::put_stretchToFit"); } \
    HRESULT STDMETHODCALLTYPE get_windowlessVideo(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_windowlessVideo"); } \
    HRESULT STDMETHODCALLTYPE put_windowlessVideo(VARIANT_BOOL) override { return Unexpected(L"IWMPPlayer4::put_windowlessVideo"); } \
    HRESULT STDMETHODCALLTYPE get_isRemote(VARIANT_BOOL *) override { return Unexpected(L"IWMPPlayer4::get_isRemote"); } \
    HRESULT STDMETHODCALLTYPE get_playerApplication(IWMPPlayerApplication **) override { return Unexpected(L"IWMPPlayer4::get_playerApplication"); } \
    HRESULT STDMETHODCALLTYPE openPlayer(BSTR) override { return Unexpected(L"IWMPPlayer4::openPlayer"); }

// Picking a drive by index is the one call stubbed here. get_count and getByDriveSpecifier, which
// the lookup in the tests depends on, are absent, so the including class has to define them. A
// client can learn how many drives there are, but a loop over Item(0), Item(1) and so on gets
// E_NOTIMPL at once; a drive is reached by its specifier, such as E:. To implement Item, take its
// line out and define it by hand in the same change. The last line of a list must not end in a
// backslash, or the following line joins the macro.
#define FAKEWMP_CDROMCOLLECTION_STUBS \
    HRESULT STDMETHODCALLTYPE Item(LONG, IWMPCdrom **) override { return Unexpected(L"IWMPCdromCollection::Item"); }

// get_Playlist is left for the class to write, as the step that leads from a drive to the entries
// of its disc. A cdrom object does not tell which drive it stands for: get_driveSpecifier fails
// without touching the BSTR it was given, because Unexpected() gets the method's name and not the
// out pointer. The same holds for the out parameters in the other stub lists, so a caller should
// set its variable to null beforehand and look at the HRESULT before reading it. The parameters
// are unnamed because no body uses them.
#define FAKEWMP_CDROM_STUBS \
    HRESULT STDMETHODCALLTYPE get_driveSpecifier(BSTR *) override { return Unexpected(L"IWMPCdrom::get_driveSpecifier"); } \
    HRESULT STDMETHODCALLTYPE eject() override { return Unexpected(L"IWMPCdrom::eject"); }

// put_autoStart is missing from this list because the class has to act on it: a CD lookup turns
// auto-start off before it hands over a playlist. get_autoStart is stubbed, so the value cannot be
// read back; its effect shows in the call log instead, as put_autoStart(FALSE) and as the presence
// or absence of "playback started". A client that touches another setting, say put_mute, gets
// E_NOTIMPL and leaves an entry that begins with "unexpected", which a test can find by scanning
// the log for that prefix.
#define FAKEWMP_SETTINGS_STUBS \
    HRESULT STDMETHODCALLTYPE get_isAvailable(BSTR, VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::get_isAvailable"); } \
    HRESULT STDMETHODCALLTYPE get_autoStart(VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::get_autoStart"); } \
    HRESULT STDMETHODCALLTYPE get_baseURL(BSTR *) override { return Unexpected(L"IWMPSettings::get_baseURL"); } \
    HRESULT STDMETHODCALLTYPE put_baseURL(BSTR) override { return Unexpected(L"IWMPSettings::put_baseURL"); } \
    HRESULT STDMETHODCALLTYPE get_defaultFrame(BSTR *) override { return Unexpected(L"IWMPSettings::get_defaultFrame"); } \
    HRESULT STDMETHODCALLTYPE put_defaultFrame(BSTR) override { return Unexpected(L"IWMPSettings::put_defaultFrame"); } \
    HRESULT STDMETHODCALLTYPE get_invokeURLs(VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::get_invokeURLs"); } \
    HRESULT STDMETHODCALLTYPE put_invokeURLs(VARIANT_BOOL) override { return Unexpected(L"IWMPSettings::put_invokeURLs"); } \
    HRESULT STDMETHODCALLTYPE get_mute(VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::get_mute"); } \
    HRESULT STDMETHODCALLTYPE put_mute(VARIANT_BOOL) override { return Unexpected(L"IWMPSettings::put_mute"); } \
    HRESULT STDMETHODCALLTYPE get_playCount(LONG *) override { return Unexpected(L"IWMPSettings::get_playCount"); } \
    HRESULT STDMETHODCALLTYPE put_playCount(LONG) override { return Unexpected(L"IWMPSettings::put_playCount"); } \
    HRESULT STDMETHODCALLTYPE get_rate(double *) override { return Unexpected(L"IWMPSettings::get_rate"); } \
    HRESULT STDMETHODCALLTYPE put_rate(double) override { return Unexpected(L"IWMPSettings::put_rate"); } \
    HRESULT STDMETHODCALLTYPE get_balance(LONG *) override { return Unexpected(L"IWMPSettings::get_balance"); } \
    HRESULT STDMETHODCALLTYPE put_balance(LONG) override { return Unexpected(L"IWMPSettings::put_balance"); } \
    HRESULT STDMETHODCALLTYPE get_volume(LONG *) override { return Unexpected(L"IWMPSettings::get_volume"); } \
    HRESULT STDMETHODCALLTYPE put_volume(LONG) override { return Unexpected(L"IWMPSettings::put_volume"); } \
    HRESULT STDMETHODCALLTYPE getMode(BSTR, VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::getMode"); } \
    HRESULT STDMETHODCALLTYPE setMode(BSTR, VARIANT_BOOL) override { return Unexpected(L"IWMPSettings::setMode"); } \
    HRESULT STDMETHODCALLTYPE get_enableErrorDialogs(VARIANT_BOOL *) override { return Unexpected(L"IWMPSettings::get_enableErrorDialogs"); } \
    HRESULT STDMETHODCALLTYPE put_enableErrorDialogs(VARIANT_BOOL) override { return Unexpected(L"IWMPSettings::put_enableErrorDialogs"); }

// get_count and get_Item are left to the class, enough to walk a playlist from 0 to count - 1. The
// editing calls clear, insertItem, appendItem, removeItem and moveItem fail, so a client cannot
// change the entries through this interface. Some names also occur in IWMPMedia, where get_name
// and getItemInfo are not stubbed; the prefix in the logged text tells which object was asked.
// Lines cannot simply be moved between the two lists: get_isIdentical takes an IWMPPlaylist here
// and an IWMPMedia there, and override refuses the wrong one.
#define FAKEWMP_PLAYLIST_STUBS \
    HRESULT STDMETHODCALLTYPE get_name(BSTR *) override { return Unexpected(L"IWMPPlaylist::get_name"); } \
    HRESULT STDMETHODCALLTYPE put_name(BSTR) override { return Unexpected(L"IWMPPlaylist::put_name"); } \
    HRESULT STDMETHODCALLTYPE get_attributeCount(LONG *) override { return Unexpected(L"IWMPPlaylist::get_attributeCount"); } \
    HRESULT STDMETHODCALLTYPE get_attributeName(LONG, BSTR *) override { return Unexpected(L"IWMPPlaylist::get_attributeName"); } \
    HRESULT STDMETHODCALLTYPE getItemInfo(BSTR, BSTR *) override { return Unexpected(L"IWMPPlaylist::getItemInfo"); } \
    HRESULT STDMETHODCALLTYPE setItemInfo(BSTR, BSTR) override { return Unexpected(L"IWMPPlaylist::setItemInfo"); } \
    HRESULT STDMETHODCALLTYPE get_isIdentical(IWMPPlaylist *, VARIANT_BOOL *) override { return Unexpected(L"IWMPPlaylist::get_isIdentical"); } \
    HRESULT STDMETHODCALLTYPE clear() override { return Unexpected(L"IWMPPlaylist::clear"); } \
    HRESULT STDMETHODCALLTYPE insertItem(LONG, IWMPMedia *) override { return Unexpected(L"IWMPPlaylist::insertItem"); } \
    HRESULT STDMETHODCALLTYPE appendItem(IWMPMedia *) override { return Unexpected(L"IWMPPlaylist::appendItem"); } \
    HRESULT STDMETHODCALLTYPE removeItem(IWMPMedia *) override { return Unexpected(L"IWMPPlaylist::removeItem"); } \
    HRESULT STDMETHODCALLTYPE moveItem(LONG, LONG) override { return Unexpected(L"IWMPPlaylist::moveItem"); }

// get_name and getItemInfo are left to the class, so a media item can be asked for its title and
// for attributes by name, such as Author or WM/AlbumTitle. Listing the attributes or fetching one
// by atom fails, and so do put_name and setItemInfo, which makes the item read-only to a client.
// The logged text is a literal typed beside each method, not derived from it. The compiler checks
// the signature but not that text, so a line copied for a new stub needs its string changed too,
// or the log names the wrong call.
#define FAKEWMP_MEDIA_STUBS \
    HRESULT STDMETHODCALLTYPE get_isIdentical(IWMPMedia *, VARIANT_BOOL *) override { return Unexpected(L"IWMPMedia::get_isIdentical"); } \
    HRESULT STDMETHODCALLTYPE get_sourceURL(BSTR *) override { return Unexpected(L"IWMPMedia::get_sourceURL"); } \
    HRESULT STDMETHODCALLTYPE put_name(BSTR) override { return Unexpected(L"IWMPMedia::put_name"); } \
    HRESULT STDMETHODCALLTYPE get_imageSourceWidth(LONG *) override { return Unexpected(L"IWMPMedia::get_imageSourceWidth"); } \
    HRESULT STDMETHODCALLTYPE get_imageSourceHeight(LONG *) override { return Unexpected(L"IWMPMedia::get_imageSourceHeight"); } \
    HRESULT STDMETHODCALLTYPE get_markerCount(LONG *) override { return Unexpected(L"IWMPMedia::get_markerCount"); } \
    HRESULT STDMETHODCALLTYPE getMarkerTime(LONG, double *) override { return Unexpected(L"IWMPMedia::getMarkerTime"); } \
    HRESULT STDMETHODCALLTYPE getMarkerName(LONG, BSTR *) override { return Unexpected(L"IWMPMedia::getMarkerName"); } \
    HRESULT STDMETHODCALLTYPE get_duration(double *) override { return Unexpected(L"IWMPMedia::get_duration"); } \
    HRESULT STDMETHODCALLTYPE get_durationString(BSTR *) override { return Unexpected(L"IWMPMedia::get_durationString"); } \
    HRESULT STDMETHODCALLTYPE get_attributeCount(LONG *) override { return Unexpected(L"IWMPMedia::get_attributeCount"); } \
    HRESULT STDMETHODCALLTYPE getAttributeName(LONG, BSTR *) override { return Unexpected(L"IWMPMedia::getAttributeName"); } \
    HRESULT STDMETHODCALLTYPE setItemInfo(BSTR, BSTR) override { return Unexpected(L"IWMPMedia::setItemInfo"); } \
    HRESULT STDMETHODCALLTYPE getItemInfoByAtom(LONG, BSTR *) override { return Unexpected(L"IWMPMedia::getItemInfoByAtom"); } \
    HRESULT STDMETHODCALLTYPE isMemberOf(IWMPPlaylist *, VARIANT_BOOL *) override { return Unexpected(L"IWMPMedia::isMemberOf"); } \
    HRESULT STDMETHODCALLTYPE isReadOnlyItem(BSTR, VARIANT_BOOL *) override { return Unexpected(L"IWMPMedia::isReadOnlyItem"); }

// Gives an IWMPEvents sink empty bodies for the events it does not care about. Nothing is logged
// or returned, unlike in the stub lists, so the sink needs no Unexpected() member.
// CurrentPlaylistChange, PlaylistChange and CdromMediaChange are left out on purpose: they are the
// events the tests post, and the including class must define all three or it stays abstract. To
// observe another event, remove its line here and define it in each class that uses the macro. The
// order of the lines does not matter, since the interface fixes the order of the virtual
// functions.
#define FAKEWMP_EVENTS_IGNORED \
    void STDMETHODCALLTYPE OpenStateChange(LONG) override {} \
    void STDMETHODCALLTYPE PlayStateChange(LONG) override {} \
    void STDMETHODCALLTYPE AudioLanguageChange(LONG) override {} \
    void STDMETHODCALLTYPE StatusChange() override {} \
    void STDMETHODCALLTYPE ScriptCommand(BSTR, BSTR) override {} \
    void STDMETHODCALLTYPE NewStream() override {} \
    void STDMETHODCALLTYPE Disconnect(LONG) override {} \
    void STDMETHODCALLTYPE Buffering(VARIANT_BOOL) override {} \
    void STDMETHODCALLTYPE Error() override {} \
    void STDMETHODCALLTYPE Warning(LONG, LONG, BSTR) override {} \
    void STDMETHODCALLTYPE EndOfStream(LONG) override {} \
    void STDMETHODCALLTYPE PositionChange(double, double) override {} \
    void STDMETHODCALLTYPE MarkerHit(LONG) override {} \
    void STDMETHODCALLTYPE DurationUnitChange(LONG) override {} \
    void STDMETHODCALLTYPE CurrentPlaylistItemAvailable(BSTR) override {} \
    void STDMETHODCALLTYPE MediaChange(IDispatch *) override {} \
    void STDMETHODCALLTYPE CurrentMediaItemAvailable(BSTR) override {} \
    void STDMETHODCALLTYPE CurrentItemChange(IDispatch *) override {} \
    void STDMETHODCALLTYPE MediaCollectionChange() override {} \
    void STDMETHODCALLTYPE MediaCollectionAttributeStringAdded(BSTR, BSTR) override {} \
    void STDMETHODCALLTYPE MediaCollectionAttributeStringRemoved(BSTR, BSTR) override {} \
    void STDMETHODCALLTYPE MediaCollectionAttributeStringChanged(BSTR, BSTR, BSTR) override {} \
    void STDMETHODCALLTYPE PlaylistCollectionChange() override {} \
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistAdded(BSTR) override {} \
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistRemoved(BSTR) override {} \
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistSetAsDeleted(BSTR, VARIANT_BOOL) override {} \
    void STDMETHODCALLTYPE ModeChange(BSTR, VARIANT_BOOL) override {} \
    void STDMETHODCALLTYPE MediaError(IDispatch *) override {} \
    void STDMETHODCALLTYPE OpenPlaylistSwitch(IDispatch *) override {} \
    void STDMETHODCALLTYPE DomainChange(BSTR) override {} \
    void STDMETHODCALLTYPE SwitchedToPlayerApplication() override {} \
    void STDMETHODCALLTYPE SwitchedToControl() override {} \
    void STDMETHODCALLTYPE PlayerDockedStateChange() override {} \
    void STDMETHODCALLTYPE PlayerReconnect() override {} \
    void STDMETHODCALLTYPE Click(short, short, LONG, LONG) override {} \
    void STDMETHODCALLTYPE DoubleClick(short, short, LONG, LONG) override {} \
    void STDMETHODCALLTYPE KeyDown(short, short) override {} \
    void STDMETHODCALLTYPE KeyPress(short) override {} \
    void STDMETHODCALLTYPE KeyUp(short, short) override {} \
    void STDMETHODCALLTYPE MouseDown(short, short, LONG, LONG) override {} \
    void STDMETHODCALLTYPE MouseMove(short, short, LONG, LONG) override {} \
    void STDMETHODCALLTYPE MouseUp(short, short, LONG, LONG) override {}
