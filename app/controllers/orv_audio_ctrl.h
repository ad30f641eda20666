// The audio-CD side of the engine: what kind of audio disc lies in a drive, the CD-Text of a
// source CD, WAV lengths, a CD track ripped to a temporary WAV file, and an audio CD written
// session-at-once with CD-Text. Every operation blocks the calling (user-interface) thread and
// shows its own dialogs, messages and error reports.
#pragma once
#include "afxcoll.h"
#include "afxwin.h"

#include <functional>

#include "controllers/orv_ctrl.h"
#include "orvantix.h"

class CORVAudioCtrl : public CORVCtrl {
public:
    CORVAudioCtrl();
    ~CORVAudioCtrl() override;

    // 0 no audio track (or nothing readable), 1 all audio, 2 audio first then data, 3 data first
    // then audio.
    int GetAudioDiscType(int nDrive);
    // The number of audio tracks when the disc carries CD-Text, else 0. Every audio track's
    // record is appended to arTracks either way. With a nonzero result both arrays hold that
    // number + 1 entries (the disc first, then track 1, 2 ...; missing names empty); free them
    // with FreeCdTextArray.
    WORD ReadCdText(wchar_t*** pppTitles, wchar_t*** pppPerformers, CArray<_TRACKINFORMATION>& arTracks,
                    int nDrive);
    // The WAV file's length in CD frames.
    BOOL GetWaveDataLength(const wchar_t* lpszPath, DWORD* pdwLength);
    // The full long path of the WAV file written; empty on any failure. The file is the caller's.
    CString RipTrackToTempWav(int nTrack, int nDrive, const wchar_t* lpszFolder);
    // Writes one audio track per WAV file, session-at-once, and ejects the disc afterwards.
    // Titles and performers hold the WAV files' count + 1 entries (the disc first).
    BOOL WriteAudioCd(CList<CString>& lstWavPaths, wchar_t*** pppTitles, wchar_t*** pppPerformers,
                      int nLanguageCode, int nDoubleByte, BOOL bWithCdText);

    // Frees an array ReadCdText handed out (entries 0 .. nEntries - 1, then the array).
    static void FreeCdTextArray(wchar_t** ppTexts, int nEntries);

    // The name of a temporary WAV file in folder (which ends in a backslash): the time stamp
    // year, month, day, hour, minute, second and weekday (1 = Sunday), then "_1", "_2" ... while
    // a file of that name exists. Empty when the path would not fit MAX_PATH.
    static CString TempWavName(const CString& strFolder, const SYSTEMTIME& time,
                               const std::function<bool(const CString&)>& exists);

    wchar_t** m_ppCdTextTitles;      // last handed to the engine; not owned
    wchar_t** m_ppCdTextPerformers;  // last handed to the engine; not owned

protected:
    // The local time a temporary name is stamped with.
    virtual void GetNameTime(SYSTEMTIME* pTime);

private:
    static void ReportAudio(int nLine, DWORD dwResult, const CString& strMessage = CString());
    static void InfoBox(const CString& strText, UINT nIDPrompt);
    static CString FileMessage(const CString& strPath);
    static void ShowBadFormat(const CString& strPath);
    // The string arrays of one CD-Text column of a block, as many as the disc has audio tracks
    // + 1; null when the column cannot be read.
    static wchar_t** ReadColumn(HAUDIODISK hDisk, int nBlock, int nColumn, WORD wAudioTracks);
};
