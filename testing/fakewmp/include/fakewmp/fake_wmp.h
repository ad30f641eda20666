// A Windows Media Player object for tests: registered per test under the player's class id as an
// in-process class object on the calling (UI) thread, with playlists per drive letter, failures at
// any step, a call log and a count of live objects, all set by the test.
#pragma once
#include <windows.h>
#include <wmp.h>

#include <map>
#include <string>
#include <vector>

namespace fakewmp {

// {6BF52A52-394A-11D3-B153-00C04F79FAA6}
extern const CLSID CLSID_FakeWindowsMediaPlayer;

// The player's steps that a test can make fail (the order a CD lookup takes them).
enum Step {
    StepIsOnline,
    StepCdromCollection,
    StepCdromCount,
    StepGetByDriveSpecifier,
    StepCdromPlaylist,
    StepGetSettings,
    StepPutAutoStart,
    StepPutCurrentPlaylist,
    StepGetCurrentPlaylist,
    StepPlaylistCount,
    StepGetItem,       // per item (Script::failItem)
    StepGetName,       // per item
    StepAuthor,        // per item
    StepAlbumTitle,    // per item
    StepAlbumArtist,   // per item
    StepCount
};
const wchar_t* StepName(Step s);

struct Entry {
    std::wstring name;
    std::wstring author;
    std::wstring albumTitle;
    std::wstring albumArtist;
    bool nullName = false;  // get_name hands out a NULL BSTR
    bool nullItem = false;  // get_item succeeds with NULL
    bool fails = false;     // get_item fails
};

struct Script {
    // Playlists by drive letter ('E'); a letter missing here has no drive. A drive with an empty
    // playlist stands for a drive without a disc.
    std::map<wchar_t, std::vector<Entry>> drives;
    // The playlist's count when not -1 (entries past the list are named "Track n").
    long countOverride = -1;
    std::wstring version = L"12.0.7601.16982";
    HRESULT failAt[StepCount] = {};  // S_OK: the step works
    long failItem = -1;              // for the per-item steps: that index only (-1: every item)
    bool honourAutoStart = true;     // false: put_autoStart(FALSE) is ignored and playback starts
};

// Registers the class object (CoRegisterClassObject, CLSCTX_INPROC_SERVER) on the calling thread;
// Revoke undoes it. One registration at a time.
HRESULT Register(const Script& script);
void Revoke();

// Calls in order ("IWMPCore::get_isOnline", "IWMPCdromCollection::getByDriveSpecifier(E:)", ...);
// unimplemented methods appear as "unexpected IWMPCore::get_URL".
std::vector<std::wstring> Log();
void ClearLog();
// Objects of the fake that are alive (player, collections, drives, playlists, media, settings).
long LiveObjects();

}  // namespace fakewmp
