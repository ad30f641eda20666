// The preview's CD player: one track of an audio CD through the MCI CD-audio device, the tool
// bar's slider kept in step with it, and the program's access to the mixer's mute switch.
#pragma once
#include "afxwin.h"
#include "afxcmn.h"

#include <mmsystem.h>

class CCdAudioPlayer {
public:
    CCdAudioPlayer();
    ~CCdAudioPlayer();

    int Open(CWnd* pOwner, int nTrack, LPCWSTR pszPath);
    int Play(CWnd* pOwner, int* pPlayState);
    int Pause(CWnd* pOwner, int* pPlayState);
    void Stop(CWnd* pOwner, int* pPlayState, CSliderCtrl* pSlider);
    // Closes an open device; with bNotify the owner first gets UWM_CDPLAY_STOPPED.
    void Close(CWnd* pOwner, BOOL bNotify);
    DWORD GetStatus(CWnd* pOwner, DWORD dwItem);
    int IsAudioTrack(int nTrack);
    DWORD GetTrackLength(CWnd* pOwner);
    void InitSlider(CWnd* pOwner, CSliderCtrl* pSlider);
    void OnTimer(CWnd* pOwner, CSliderCtrl* pSlider);
    void OnSeek(CWnd* pOwner, UINT nCode, CSliderCtrl* pSlider);
    void StartPositionTimer(CWnd* pOwner);
    void KillPositionTimer(CWnd* pOwner);
    int OpenMixer(CWnd* pOwner);
    int FindMuteControl(CWnd* pOwner);
    int SetMute(CWnd* pOwner, int nValue);
    // The mixer's mute (nonzero muted); 0 with a warning box when the mixer fails.
    int GetMute(CWnd* pOwner);

    BOOL IsOpen() const { return m_bOpen; }
    DWORD Position() const { return m_dwPosition; }
    ULONGLONG TrackLength() const { return m_ullTrackLength; }
    UINT_PTR PositionTimer() const { return m_nTimer; }
    MCIDEVICEID Device() const { return m_wDeviceID; }

    MCIDEVICEID m_wDeviceID = 0;
    BOOL m_bOpen = FALSE;
    DWORD m_dwTracks = 0;
    DWORD m_dwPosition = 0;  // TMSF: byte 0 the track
    HMIXER m_hMixer = nullptr;
    MIXERCAPSW m_mixerCaps{};
    DWORD m_dwMuteControl = (DWORD)-1;
    UINT_PTR m_nTimer = 0;
    ULONGLONG m_ullTrackLength = 0;  // frames
    CString m_strDrive;

private:
    int Track() const { return (int)MCI_TMSF_TRACK(m_dwPosition); }
    void ReportOpenFailure(int nLine, DWORD dwError);
};
