/*
 * Replaces both players with versions that play no sound: calls are noted in one shared record,
 * and CMusicPlayer also keeps the item's play state and mute flag. Tests read the calls back
 * through Joined and feed GetEvent through the record's event queue.
 */
#include "standins/music_player_standin.h"

#include "shell/error_object.h"
#include "shell/kelvas_doc.h"

#include <cstring>

MusicPlayerRecord& StandInPlayer()
{
    static MusicPlayerRecord record;
    return record;
}

std::string MusicPlayerRecord::Joined() const
{
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : " ") + c;
    return s;
}

namespace {
void Log(const char* call) { StandInPlayer().calls.push_back(call); }
// Reports a null owner through an error object; callers then leave the item's state as it was.
bool Owned(CWnd* pOwner)
{
    if (pOwner) return true;
    CErrorObject(ERRSRC_MUSIC_PLAYER, 1, ERRCAT_API, CString(), 0, nullptr);
    return false;
}
}  // namespace

CCdAudioPlayer::CCdAudioPlayer() = default;
CCdAudioPlayer::~CCdAudioPlayer() = default;

int CCdAudioPlayer::GetMute(CWnd*)
{
    ++StandInPlayer().getMuteCalls;
    return StandInPlayer().muteAnswer;
}

void CCdAudioPlayer::Close(CWnd* pOwner, BOOL bNotify)
{
    Log(bNotify ? "CdClose(notify)" : "CdClose");
    // SendMessage returns only after the owner has handled the message, so its handler runs inside
    // Close, after the call was logged.
    if (bNotify && pOwner) pOwner->SendMessage(0x800E, 0, 0);
}

CMusicPlayer::CMusicPlayer()
{
    memset(&m_item, 0, sizeof m_item);
    memset(&m_nextItem, 0, sizeof m_nextItem);
}

CMusicPlayer::~CMusicPlayer() = default;

void CMusicPlayer::SetItem(LPCWSTR pszPath, int nRow, int nPane)
{
    Log("SetItem");
    // wcsncpy adds no terminator when the source fills the count, hence the explicit one: a
    // 300-character path keeps its first 259. A null path is stored as empty.
    wcsncpy(m_item.path, pszPath ? pszPath : L"", 259);
    m_item.path[259] = L'\0';
    m_item.row = nRow;
    m_item.pane = nPane;
}

void CMusicPlayer::Play(CWnd* pOwner, CSliderCtrl* pSlider)
{
    // Logged before the checks, so a refused call still shows up in the record.
    Log("Play");
    if (!Owned(pOwner) || !pSlider) return;
    pSlider->EnableWindow(TRUE);
    m_item.playState = PLAYSTATE_PLAYING;
}

void CMusicPlayer::Stop(CWnd*, CSliderCtrl* pSlider)
{
    Log("Stop");
    // Stop works without a slider or owner; the state changes either way.
    if (pSlider && pSlider->m_hWnd) pSlider->SetPos(0);
    m_item.playState = PLAYSTATE_STOPPED;
}

void CMusicPlayer::Pause(CWnd* pOwner)
{
    Log("Pause");
    if (Owned(pOwner)) m_item.playState = PLAYSTATE_PAUSED;
}

void CMusicPlayer::Resume(CWnd* pOwner)
{
    Log("Resume");
    if (Owned(pOwner)) m_item.playState = PLAYSTATE_PLAYING;
}

void CMusicPlayer::ToggleMute(CWnd* pOwner)
{
    Log("ToggleMute");
    if (Owned(pOwner)) m_item.mute = !m_item.mute;
}

void CMusicPlayer::Shutdown(CWnd*, CSliderCtrl*) { Log("Shutdown"); }
void CMusicPlayer::OnTimer(CWnd*, CSliderCtrl*) { Log("OnTimer"); }

void CMusicPlayer::OnSeek(CWnd*, UINT nCode, CSliderCtrl*)
{
    StandInPlayer().calls.push_back("OnSeek(" + std::to_string(nCode) + ")");
}

int CMusicPlayer::GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long)
{
    // Returns 0 and leaves the outputs untouched when a pointer is null or no event waits;
    // otherwise one event is taken per call, oldest first, with both parameters 0.
    if (!plEventCode || !plParam1 || !plParam2 || StandInPlayer().events.empty()) return 0;
    *plEventCode = StandInPlayer().events.front();
    StandInPlayer().events.pop_front();
    *plParam1 = *plParam2 = 0;
    return 1;
}

void CMusicPlayer::FreeEventParams(long, LONG_PTR, LONG_PTR) { ++StandInPlayer().freedEvents; }
