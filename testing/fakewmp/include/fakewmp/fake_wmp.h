// A Windows Media Player object for tests: registered per test under the player's class id as an
// in-process class object on the calling (UI) thread, with playlists per drive letter, failures at
// any step, a call log and a count of live objects, all set by the test.
#pragma once
#include <windows.h>
#include <wmp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdrive {
class DriveDevice;
}

namespace fakewmp {

// {6BF52A52-394A-11D3-B153-00C04F79FAA6}
extern const CLSID CLSID_FakeWindowsMediaPlayer;
// The player's dispatch event interface {6BF52A51-394A-11D3-B153-00C04F79FAA6}.
extern const IID DIID_FakeWMPOCXEvents;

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
    // Virtual drives by letter: a letter with no scripted playlist has one entry ("Track n") per
    // audio track of the drive's disc, counted from READ TOC on the class driver's path; no disc
    // gives an empty playlist.
    std::map<wchar_t, std::shared_ptr<vdrive::DriveDevice>> boundDrives;
    // The playlist's count when not -1 (entries past the list are named "Track n").
    long countOverride = -1;
    std::wstring version = L"12.0.7601.16982";
    HRESULT failAt[StepCount] = {};  // S_OK: the step works
    long failItem = -1;              // for the per-item steps: that index only (-1: every item)
    bool honourAutoStart = true;     // false: put_autoStart(FALSE) is ignored and playback starts
    // The connection points the player offers (Wine's own offers only the dispatch one).
    bool offerEventsPoint = true;
    bool offerDispatchPoint = true;
};

// Registers the class object (CoRegisterClassObject, CLSCTX_INPROC_SERVER) on the calling thread;
// Revoke undoes it. One registration at a time.
HRESULT Register(const Script& script);
void Revoke();

// Events of the live player, posted to the fake's message-only window and delivered from the
// thread's message loop to the advised sinks: the IWMPEvents method, or IDispatch::Invoke with
// DISPID 5804, 5801 or 5701 and one VT_I4 argument. Without a sink the event is logged and dropped.
void PostCurrentPlaylistChange(long change);
void PostPlaylistChange(long change);
void PostCdromMediaChange(long cdrom);

// Calls in order ("IWMPCore::get_isOnline", "IWMPCdromCollection::getByDriveSpecifier(E:)", ...);
// unimplemented methods appear as "unexpected IWMPCore::get_URL".
std::vector<std::wstring> Log();
void ClearLog();
// Objects of the fake that are alive (player, collections, drives, playlists, media, settings).
long LiveObjects();

// Sets or deletes HKCU\Software\Microsoft\MediaPlayer\Preferences "MetadataRetrieval" for one test
// and puts back what was there when it goes.
class MetadataRetrievalValue {
public:
    MetadataRetrievalValue();
    ~MetadataRetrievalValue();
    MetadataRetrievalValue(const MetadataRetrievalValue&) = delete;
    MetadataRetrievalValue& operator=(const MetadataRetrievalValue&) = delete;
    LONG Set(DWORD value);
    LONG Delete();

private:
    bool m_had = false;
    DWORD m_old = 0;
};

}  // namespace fakewmp
