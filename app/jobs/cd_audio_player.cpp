/*
 * Plays one track of an audio CD with MCI commands and keeps a slider in step. Open picks the
 * drive and track; m_dwPosition then holds both the track and the place to play from, and Play,
 * Pause, Stop, the timer tick and the slider drag work through it. Failed commands mostly end in
 * Close, which can tell the owner with UWM_CDPLAY_STOPPED, so callers look at m_bOpen again after
 * a query that may have closed the device. The mixer methods stand apart: they need no open CD and
 * look the mute control up once.
 */
#include "jobs/cd_audio_player.h"

#include "frame/frame_defs.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/os_version.h"

namespace {
// One drag at a time for the process: the MCI mode when the thumb first moved.
BOOL s_bFirstMove = TRUE;
// Holds good only while s_bFirstMove is FALSE, between the first message of a drag and its
// SB_ENDSCROLL.
DWORD s_dwSavedMode = 0;

bool Owned(CWnd* pOwner, int nLine)
{
    if (pOwner && pOwner->m_hWnd) return true;
    CErrorObject(ERRSRC_CD_AUDIO_PLAYER, nLine, ERRCAT_API, CString(), 0, nullptr);
    return false;
}

void Warn(CWnd* pOwner, UINT nID)
{
    CString text, caption;
    text.LoadString(nID);
    caption.LoadString(IDS_CAPTION_ERROR);
    OrvMessageBox(pOwner ? pOwner->m_hWnd : nullptr, text, caption, MB_OK | MB_ICONWARNING, nID);
}

bool VistaOrLater()
{
    OSVERSIONINFOEXW version;
    return ReadOsVersion(version) && version.dwMajorVersion >= 6;
}

HMIXEROBJ Obj(HMIXER h) { return reinterpret_cast<HMIXEROBJ>(h); }
}  // namespace

CCdAudioPlayer::CCdAudioPlayer() = default;
CCdAudioPlayer::~CCdAudioPlayer() = default;

void CCdAudioPlayer::ReportOpenFailure(int nLine, DWORD dwError)
{
    CString text;
    text.LoadString(IDS_MSG_15255);
    CWnd* pMain = AfxGetMainWnd();
    CErrorObject(ERRSRC_CD_AUDIO_PLAYER, nLine, ERRCAT_API, text, dwError, pMain ? pMain->m_hWnd : nullptr);
}

// Returns 1 only when the device is open, speaks TMSF and reports at least one track; a failure
// after the owner check is reported, ends in Close and gives 0.
int CCdAudioPlayer::Open(CWnd* pOwner, int nTrack, LPCWSTR pszPath)
{
    if (!Owned(pOwner, __LINE__)) return 0;
    wchar_t drive[_MAX_DRIVE] = {};
    if (pszPath) _wsplitpath(pszPath, drive, nullptr, nullptr, nullptr);
    m_strDrive = drive;

    MCI_OPEN_PARMSW open{};
    open.lpstrDeviceType = reinterpret_cast<LPCWSTR>(MCI_DEVTYPE_CD_AUDIO);
    open.lpstrElementName = m_strDrive;
    MCIERROR err = ::mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE,
                                     reinterpret_cast<DWORD_PTR>(&open));
    if (err) {
        ReportOpenFailure(__LINE__, err);
        Close(pOwner, TRUE);
        return 0;
    }
    m_wDeviceID = open.wDeviceID;
    m_bOpen = TRUE;
    // The start of the track: track 3 gives 0x00000003, with minute, second and frame in the
    // higher bytes.
    m_dwPosition = MCI_MAKE_TMSF(nTrack, 0, 0, 0);

    MCI_SET_PARMS set{};
    // Without TMSF the device would take the track byte of the positions sent to it for minutes.
    set.dwTimeFormat = MCI_FORMAT_TMSF;
    err = ::mciSendCommandW(m_wDeviceID, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set));
    if (err) {
        ReportOpenFailure(__LINE__, err);
        Close(pOwner, TRUE);
        return 0;
    }
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_NUMBER_OF_TRACKS;
    err = ::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
    m_dwTracks = err ? 0 : (DWORD)status.dwReturn;
    if (m_dwTracks == 0) {
        ReportOpenFailure(__LINE__, err);
        Close(pOwner, FALSE);
        return 0;
    }
    return 1;
}

// Plays from m_dwPosition to the end of its track. The state becomes 2 only once the device has
// accepted the command; Pause sets 1 and Stop 0. Without an open device it returns 1 and leaves
// the state alone.
int CCdAudioPlayer::Play(CWnd* pOwner, int* pPlayState)
{
    if (!Owned(pOwner, __LINE__)) return 0;
    if (!pPlayState) {
        CErrorObject(ERRSRC_CD_AUDIO_PLAYER, __LINE__, ERRCAT_API, CString(), 0, nullptr);
        return 0;
    }
    if (!m_bOpen) return 1;
    const int track = Track();
    if (!IsAudioTrack(track)) {
        Warn(pOwner, IDS_MSG_15256);
        Close(pOwner, FALSE);
        return 0;
    }
    MCI_PLAY_PARMS play{};
    // MCI_NOTIFY makes the device post MM_MCINOTIFY to this window when the play ends.
    play.dwCallback = reinterpret_cast<DWORD_PTR>(pOwner->m_hWnd);
    play.dwFrom = m_dwPosition;
    DWORD flags = MCI_NOTIFY | MCI_FROM;
    // The end is the start of the next track: track 3 of 12 plays up to track 4, while track 12
    // has no successor and plays to the end of the disc.
    if ((DWORD)track < m_dwTracks) {
        flags |= MCI_TO;
        play.dwTo = MCI_MAKE_TMSF(track + 1, 0, 0, 0);
    }
    if (::mciSendCommandW(m_wDeviceID, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play))) {
        Warn(pOwner, IDS_MSG_15255);
        Close(pOwner, TRUE);
        return 0;
    }
    *pPlayState = 2;
    StartPositionTimer(pOwner);
    return 1;
}

// Stops the device rather than pausing it, so the position must be read first: Play later starts
// again from m_dwPosition.
int CCdAudioPlayer::Pause(CWnd* pOwner, int* pPlayState)
{
    if (!Owned(pOwner, __LINE__)) return 0;
    if (!pPlayState) {
        CErrorObject(ERRSRC_CD_AUDIO_PLAYER, __LINE__, ERRCAT_API, CString(), 0, nullptr);
        return 0;
    }
    if (!m_bOpen) return 1;
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_POSITION;
    MCIERROR err = ::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
    if (!err) {
        m_dwPosition = (DWORD)status.dwReturn;
        err = ::mciSendCommandW(m_wDeviceID, MCI_STOP, 0, 0);
    }
    if (err) {
        Warn(pOwner, IDS_MSG_15259);
        return 0;
    }
    *pPlayState = 1;
    return 1;
}

void CCdAudioPlayer::Stop(CWnd* pOwner, int* pPlayState, CSliderCtrl* pSlider)
{
    if (!Owned(pOwner, __LINE__)) return;
    if (!pPlayState) {
        CErrorObject(ERRSRC_CD_AUDIO_PLAYER, __LINE__, ERRCAT_API, CString(), 0, nullptr);
        return;
    }
    if (!pSlider || !m_bOpen) return;
    // Stopped first, so that no tick moves the slider after it is set to 0.
    KillPositionTimer(pOwner);
    if (::mciSendCommandW(m_wDeviceID, MCI_STOP, 0, 0)) {
        Warn(pOwner, IDS_MSG_15258);
        return;
    }
    *pPlayState = 0;
    const int track = Track();
    MCI_SEEK_PARMS seek{};
    // Only the time is dropped: 2:31 into track 5 becomes the start of track 5, and Play finds the
    // same track again.
    seek.dwTo = MCI_MAKE_TMSF(track, 0, 0, 0);
    MCIERROR err = ::mciSendCommandW(m_wDeviceID, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek));
    m_dwPosition = MCI_MAKE_TMSF(track, 0, 0, 0);
    if (err) {
        Close(pOwner, TRUE);
        return;
    }
    if (pSlider->m_hWnd) pSlider->SendMessage(TBM_SETPOS, TRUE, 0);
}

void CCdAudioPlayer::Close(CWnd* pOwner, BOOL bNotify)
{
    if (!Owned(pOwner, __LINE__)) return;
    KillPositionTimer(pOwner);
    // Sent, not posted: the owner's handler runs to its end here, before the device is closed.
    if (bNotify) pOwner->SendMessage(UWM_CDPLAY_STOPPED, 0, 0);
    // The owner's answer to the notification may have closed the device already.
    if (m_bOpen) {
        ::mciSendCommandW(m_wDeviceID, MCI_CLOSE, 0, 0);
        m_bOpen = FALSE;
        m_wDeviceID = 0;
        m_strDrive.Empty();
    }
}

// 0 can be a real value or a failure; a failure has closed the device, so m_bOpen tells the two
// apart.
DWORD CCdAudioPlayer::GetStatus(CWnd* pOwner, DWORD dwItem)
{
    if (!Owned(pOwner, __LINE__) || !m_bOpen) return 0;
    MCI_STATUS_PARMS status{};
    status.dwItem = dwItem;
    if (::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status))) {
        Close(pOwner, TRUE);
        return 0;
    }
    return (DWORD)status.dwReturn;
}

int CCdAudioPlayer::IsAudioTrack(int nTrack)
{
    if (!m_bOpen) return 0;
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_CDA_STATUS_TYPE_TRACK;
    status.dwTrack = (DWORD)nTrack;
    MCIERROR err =
        ::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK, reinterpret_cast<DWORD_PTR>(&status));
    return !err && status.dwReturn == MCI_CDA_TRACK_AUDIO;
}

// The length comes packed as minute, second and frame, without a track byte; InitSlider unpacks
// it.
DWORD CCdAudioPlayer::GetTrackLength(CWnd* pOwner)
{
    if (!Owned(pOwner, __LINE__) || !m_bOpen) return 0;
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_LENGTH;
    status.dwTrack = (DWORD)Track();
    if (::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK, reinterpret_cast<DWORD_PTR>(&status))) {
        Close(pOwner, TRUE);
        return 0;
    }
    return (DWORD)status.dwReturn;
}

void CCdAudioPlayer::InitSlider(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Owned(pOwner, __LINE__)) return;
    if (!pSlider || !pSlider->m_hWnd) {
        CErrorObject(ERRSRC_CD_AUDIO_PLAYER, __LINE__, ERRCAT_API, CString(), 0, nullptr);
        return;
    }
    pSlider->SendMessage(TBM_SETPOS, TRUE, 0);
    m_ullTrackLength = 0;
    pSlider->EnableWindow(FALSE);
    if (!m_bOpen) return;
    DWORD msf = GetTrackLength(pOwner);
    // A second has 75 frames and a minute 4,500: 3:25:10 gives 13,500 + 1,875 + 10 = 15,385.
    m_ullTrackLength = (ULONGLONG)MCI_MSF_MINUTE(msf) * 4500 + MCI_MSF_SECOND(msf) * 75 + MCI_MSF_FRAME(msf);
    // GetTrackLength may have closed the device, and a zero length leaves nothing to seek in.
    if (m_bOpen && m_ullTrackLength != 0) pSlider->EnableWindow(TRUE);
}

void CCdAudioPlayer::OnTimer(CWnd* pOwner, CSliderCtrl* pSlider)
{
    if (!Owned(pOwner, __LINE__) || !m_bOpen) return;
    if (GetStatus(pOwner, MCI_STATUS_MEDIA_PRESENT) == 0) {
        // A failed query has closed and told the owner already.
        if (m_bOpen) Close(pOwner, TRUE);
        return;
    }
    if (VistaOrLater() && !m_strDrive.IsEmpty()) {
        CString root = m_strDrive + L"\\";
        ::SetErrorMode(SEM_FAILCRITICALERRORS);
        BOOL present = ::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
        ::SetErrorMode(SEM_FAILCRITICALERRORS);
        if (!present) {
            Close(pOwner, TRUE);
            return;
        }
    }
    const int track = Track();
    DWORD current = GetStatus(pOwner, MCI_STATUS_CURRENT_TRACK);
    // Past the track m_dwPosition stays as it was, so Track() goes on naming the track being
    // played.
    if (!m_bOpen || current > (DWORD)track) return;  // the end notification follows
    DWORD position = GetStatus(pOwner, MCI_STATUS_POSITION);
    if (!m_bOpen) return;
    // Stored only after the check: the 0 of a failed query would wipe out the track number.
    m_dwPosition = position;
    // 64 bits: a 99-minute track holds 445,500 frames, and times 10,000 leaves 32 bits.
    ULONGLONG frames = ((ULONGLONG)MCI_TMSF_MINUTE(position) * 60 + MCI_TMSF_SECOND(position)) * 75 + MCI_TMSF_FRAME(position);
    // The slider runs from 0 to 10,000 over the track: 9,000 of 15,385 frames gives 5,849.
    LPARAM pos = m_ullTrackLength ? (LPARAM)(frames * 10000 / m_ullTrackLength) : 0;
    if (pSlider && pSlider->m_hWnd) pSlider->SendMessage(TBM_SETPOS, TRUE, pos);
}

// The first message of a drag stops the device and saves its mode, the following ones only work
// out the new position, and SB_ENDSCROLL resumes play if it was playing.
void CCdAudioPlayer::OnSeek(CWnd* pOwner, UINT nCode, CSliderCtrl* pSlider)
{
    if (!Owned(pOwner, __LINE__) || !m_bOpen) return;
    if (!pSlider || !pSlider->m_hWnd) {
        CErrorObject(ERRSRC_CD_AUDIO_PLAYER, __LINE__, ERRCAT_API, CString(), 0, nullptr);
        return;
    }
    ULONGLONG p = (ULONGLONG)pSlider->SendMessage(TBM_GETPOS);
    if (s_bFirstMove) {
        // A tick during the drag would pull the thumb back to the playing position.
        KillPositionTimer(pOwner);
        MCI_STATUS_PARMS status{};
        status.dwItem = MCI_STATUS_MODE;
        if (::mciSendCommandW(m_wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status))) {
            Close(pOwner, TRUE);
            return;
        }
        s_dwSavedMode = (DWORD)status.dwReturn;
        s_bFirstMove = FALSE;
        if (::mciSendCommandW(m_wDeviceID, MCI_STOP, 0, 0)) {
            s_bFirstMove = TRUE;
            Close(pOwner, TRUE);
            return;
        }
    }
    // 64 bits: in 32 a drag near the end of a track over 95.4 minutes wrapped to near its start.
    ULONGLONG frames = p * m_ullTrackLength / 10000;
    // The reverse of OnTimer's scale: 5,000 on a track of 15,385 frames is frame 7,692, which is
    // 1:42:42. The track byte is kept.
    m_dwPosition = MCI_MAKE_TMSF(Track(), (BYTE)(frames / 4500), (BYTE)(frames / 75 % 60), (BYTE)(frames % 75));
    if (nCode == SB_ENDSCROLL) {
        if (s_dwSavedMode == MCI_MODE_STOP) {
            ::mciSendCommandW(m_wDeviceID, MCI_STOP, 0, 0);
        } else if (s_dwSavedMode == MCI_MODE_PLAY) {
            int state = (int)s_dwSavedMode;
            // Play closes without a notification when the track is not audio, so the owner is told
            // here.
            if (!Play(pOwner, &state)) pOwner->SendMessage(UWM_CDPLAY_STOPPED, 0, 0);
        }
        s_bFirstMove = TRUE;
    }
}

void CCdAudioPlayer::StartPositionTimer(CWnd* pOwner)
{
    // Ends an earlier timer first, so at most one runs. The ticks, ten a second, go to the owner's
    // window.
    KillPositionTimer(pOwner);
    if (pOwner && pOwner->m_hWnd) m_nTimer = ::SetTimer(pOwner->m_hWnd, IDT_CDPLAY_POSITION, 100, nullptr);
}

void CCdAudioPlayer::KillPositionTimer(CWnd* pOwner)
{
    if (m_nTimer != 0 && pOwner && pOwner->m_hWnd) ::KillTimer(pOwner->m_hWnd, m_nTimer);
    m_nTimer = 0;
}

// Opens the first mixer device once and keeps the handle; null and all ones both mean not open. A
// system without a mixer gives 0 with no warning.
int CCdAudioPlayer::OpenMixer(CWnd* pOwner)
{
    if (m_hMixer != nullptr && m_hMixer != (HMIXER)(LONG_PTR)-1) return 1;
    if (::mixerGetNumDevs() == 0) return 0;
    if (::mixerOpen(&m_hMixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
        m_hMixer = nullptr;
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    if (::mixerGetDevCapsW((UINT_PTR)m_hMixer, &m_mixerCaps, sizeof m_mixerCaps) != MMSYSERR_NOERROR) {
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    return 1;
}

int CCdAudioPlayer::FindMuteControl(CWnd* pOwner)
{
    // All ones means the control has not been found yet; after a success the id is reused.
    if (m_dwMuteControl != (DWORD)-1) return 1;
    if (!OpenMixer(pOwner)) return 0;
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    DWORD how = MIXER_OBJECTF_HMIXER;
    // From Vista on the mute is that of the first destination line, before it that of the CD
    // source line.
    if (VistaOrLater()) {
        line.dwDestination = 0;
        how |= MIXER_GETLINEINFOF_DESTINATION;
    } else {
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
        how |= MIXER_GETLINEINFOF_COMPONENTTYPE;
    }
    if (::mixerGetLineInfoW(Obj(m_hMixer), &line, how) != MMSYSERR_NOERROR) {
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    MIXERCONTROLW control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    if (::mixerGetLineControlsW(Obj(m_hMixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
        MMSYSERR_NOERROR) {
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    m_dwMuteControl = control.dwControlID;
    return 1;
}

int CCdAudioPlayer::SetMute(CWnd* pOwner, int nValue)
{
    if (!FindMuteControl(pOwner)) return 0;
    MIXERCONTROLDETAILS_BOOLEAN value{(LONG)(nValue ? 1 : 0)};
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = m_dwMuteControl;
    // A channel count of 1 applies the one value to the whole line.
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    if (::mixerSetControlDetails(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    return 1;
}

int CCdAudioPlayer::GetMute(CWnd* pOwner)
{
    if (!FindMuteControl(pOwner)) return 0;
    MIXERCONTROLDETAILS_BOOLEAN value{};
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = m_dwMuteControl;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    if (::mixerGetControlDetailsW(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
        Warn(pOwner, IDS_MSG_15260);
        return 0;
    }
    return value.fValue ? 1 : 0;
}
