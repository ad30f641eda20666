/*
 * Routes each playback request for the current item to one of two back ends: the CD player when
 * m_item.cdTrack is set, the DirectShow graph otherwise. Both write the same m_item.playState
 * through a pointer. SetItem describes the item, Play opens and starts it, and pausing, stopping,
 * seeking and timer ticks then take the same cdTrack branch. The destructor does nothing of its
 * own, so the owner calls Shutdown while its window still exists.
 */
#include "jobs/music_player.h"

#include "shell/error_object.h"
#include "shell/os_version.h"

#include <cstring>
#include <cwchar>

namespace {
// A failed version read counts as the older system, which mutes files by the graph's own volume
// instead of through m_cdPlayer.
bool VistaOrLater()
{
    OSVERSIONINFOEXW version;
    return ReadOsVersion(version) && version.dwMajorVersion >= 6;
}
}  // namespace

// The struct is plain data, so zero bytes make a valid empty item: stopped, not muted, and routed
// to DirectShow.
CMusicPlayer::CMusicPlayer() { memset(&m_item, 0, sizeof m_item); }

CMusicPlayer::~CMusicPlayer() = default;

// On failure it reports the caller's line number, and the caller returns with m_item untouched.
bool CMusicPlayer::Checked(CWnd* pOwner, CSliderCtrl* pSlider, int nLine, bool bNeedSlider)
{
    if (pOwner && (!bNeedSlider || pSlider)) return true;
    CErrorObject(ERRSRC_MUSIC_PLAYER, nLine, ERRCAT_API, CString(), 0, nullptr);
    return false;
}

// Leaves cdTrack, playState and mute alone: mute carries over to the next item, and whoever
// changes the kind of item sets cdTrack directly.
void CMusicPlayer::SetItem(LPCWSTR pszPath, int nRow, int nPane)
{
    // wcsncpy writes no terminator when the source fills the count, so the next line sets one; a
    // path of 300 characters keeps its first 259.
    wcsncpy(m_item.path, pszPath ? pszPath : L"", 259);
    m_item.path[259] = L'\0';
    m_item.row = nRow;
    m_item.pane = nPane;
}

void CMusicPlayer::Play(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Checked(pOwner, pSlider, __LINE__, true)) return;
    if (m_item.cdTrack) {
        m_cdPlayer.Stop(pOwner, &m_item.playState, pSlider);
        m_cdPlayer.Close(pOwner, FALSE);
        m_cdPlayer.SetMute(pOwner, m_item.mute);
        // List rows count from 0 and CD tracks from 1, so row 4 opens track 5.
        if (!m_cdPlayer.Open(pOwner, m_item.row + 1, m_item.path)) return;
        m_cdPlayer.InitSlider(pOwner, pSlider);
        m_cdPlayer.Play(pOwner, &m_item.playState);
        return;
    }
    m_cdPlayer.SetMute(pOwner, m_item.mute);
    // Each file gets a new graph, so no filters rendered for the previous file remain in it.
    m_directShow.ResetGraph(pOwner, &m_item.playState);
    // A file the graph cannot render leaves the player stopped without a message.
    if (FAILED(m_directShow.PrepareMedia(pOwner, m_item.path))) return;
    m_directShow.InitSlider(pSlider);
    if (VistaOrLater()) {
        if (m_item.mute != m_cdPlayer.GetMute(pOwner)) m_cdPlayer.SetMute(pOwner, m_item.mute);
    } else if (m_item.mute) {
        // The new graph does not know the item's mute, so it is applied before OnPlay starts the
        // sound.
        m_directShow.Mute(pOwner);
    }
    m_directShow.OnPlay(pOwner, &m_item.playState);
}

void CMusicPlayer::Pause(CWnd* pOwner)
{
    if (!Checked(pOwner, nullptr, __LINE__, false)) return;
    if (m_item.cdTrack) {
        m_cdPlayer.KillPositionTimer(pOwner);
        m_cdPlayer.Pause(pOwner, &m_item.playState);
    } else {
        m_directShow.KillPositionTimer(pOwner);
        m_directShow.Pause(pOwner, &m_item.playState);
    }
}

void CMusicPlayer::Resume(CWnd* pOwner)
{
    if (!Checked(pOwner, nullptr, __LINE__, false)) return;
    if (m_item.cdTrack) {
        m_cdPlayer.Play(pOwner, &m_item.playState);
    } else {
        m_directShow.Run(pOwner, &m_item.playState);
        // Pause killed the timer; without a new one the slider would stand still while the sound
        // goes on.
        m_directShow.StartPositionTimer(pOwner);
    }
}

void CMusicPlayer::Stop(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Checked(pOwner, pSlider, __LINE__, true)) return;
    if (m_item.cdTrack) {
        m_cdPlayer.Stop(pOwner, &m_item.playState, pSlider);
        m_cdPlayer.Close(pOwner, FALSE);
    } else {
        // The graph and its file stay loaded at the start position, whereas the CD branch closes
        // its device.
        m_directShow.Rewind(pOwner, &m_item.playState, pSlider);
    }
}

void CMusicPlayer::ToggleMute(CWnd* pOwner)
{
    if (!Checked(pOwner, nullptr, __LINE__, false)) return;
    // The item's flag is flipped first and the device is then made to match it.
    m_item.mute = !m_item.mute;
    if (!VistaOrLater() && !m_item.cdTrack) {
        if (m_item.mute)
            m_directShow.Mute(pOwner);
        else
            m_directShow.Unmute();
    } else if (m_item.mute != m_cdPlayer.GetMute(pOwner)) {
        m_cdPlayer.SetMute(pOwner, m_item.mute);
    }
}

void CMusicPlayer::Shutdown(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Checked(pOwner, pSlider, __LINE__, true)) return;
    // A stopped item still holds its graph and maybe the CD device: let both go in every state,
    // or the graph's threads outlive the window and the last file stays open.
    if (m_item.playState != PLAYSTATE_STOPPED) m_cdPlayer.Stop(pOwner, &m_item.playState, pSlider);
    // Both back ends are let go whatever cdTrack says, since it may have been changed after the
    // last Play.
    m_cdPlayer.Close(pOwner, FALSE);
    m_directShow.ReleaseGraph(pOwner, &m_item.playState);
}

void CMusicPlayer::OnTimer(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Checked(pOwner, pSlider, __LINE__, true)) return;
    if (m_item.cdTrack)
        m_cdPlayer.OnTimer(pOwner, pSlider);
    else
        m_directShow.OnTimer(pSlider);
}

void CMusicPlayer::OnSeek(CWnd* pOwner, UINT nCode, CSliderCtrl* pSlider)
{
    if (!Checked(pOwner, pSlider, __LINE__, true)) return;
    if (m_item.cdTrack)
        m_cdPlayer.OnSeek(pOwner, nCode, pSlider);
    else
        m_directShow.Seek(nCode, pSlider);
}

int CMusicPlayer::GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long lTimeoutMs)
{
    return m_directShow.GetEvent(plEventCode, plParam1, plParam2, lTimeoutMs) ? 1 : 0;
}

// Every event fetched by GetEvent is to be passed back here with its values unchanged, because
// DirectShow may have allocated them.
void CMusicPlayer::FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2)
{
    m_directShow.FreeEventParams(lEventCode, lParam1, lParam2);
}
