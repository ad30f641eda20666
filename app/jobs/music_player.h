// The preview player the tool bar owns: CD tracks through MCI and the mixer, audio files through
// a DirectShow graph. The tool bar and the main-frame controller read and write the current item
// directly.
#pragma once
#include "afxwin.h"
#include "afxcmn.h"
#include "jobs/cd_audio_player.h"
#include "jobs/my_direct_show.h"

struct tagPLAYITEMPARAM {
    wchar_t path[260];
    int row;        // list row; for a CD track the track number is row + 1
    int playState;  // PLAYSTATE_*
    int cdTrack;    // 1: through MCI cdaudio, 0: the file through DirectShow
    int mute;
    int pane;       // 0 source list, 1 target list
};

#define PLAYSTATE_STOPPED 0
#define PLAYSTATE_PAUSED 1
#define PLAYSTATE_PLAYING 2

class CMusicPlayer {
public:
    CMusicPlayer();
    ~CMusicPlayer();

    void SetItem(LPCWSTR pszPath, int nRow, int nPane);
    void Play(CWnd* pOwner, CSliderCtrl* pSlider);
    void Stop(CWnd* pOwner, CSliderCtrl* pSlider);
    void Pause(CWnd* pOwner);
    void Resume(CWnd* pOwner);
    void ToggleMute(CWnd* pOwner);
    void Shutdown(CWnd* pOwner, CSliderCtrl* pSlider);
    void OnTimer(CWnd* pOwner, CSliderCtrl* pSlider);
    void OnSeek(CWnd* pOwner, UINT nCode, CSliderCtrl* pSlider);
    // Nonzero while the graph had an event to return within the time-out.
    int GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long lTimeoutMs);
    void FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2);

    tagPLAYITEMPARAM m_item;
    CCdAudioPlayer m_cdPlayer;
    CMyDirectShow m_directShow;

private:
    bool Checked(CWnd* pOwner, CSliderCtrl* pSlider, int nLine, bool bNeedSlider);
};
