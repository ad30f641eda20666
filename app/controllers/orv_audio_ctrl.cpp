/*
 * Inspects, reads, rips and writes audio CDs through the engine. The reading calls open the drive,
 * query its tracks or CD-Text and close it again before returning. Ripping fixes a temporary file
 * name first and then hands the work to a modal dialog. Writing collects the CD-Text and one track
 * per WAV file in an audio disk object, starts the engine and lets a progress dialog follow it.
 * Failures travel as a flag instead of early returns once the drive is open for writing, so that
 * the unlock, eject and close at the end still run.
 */
#include "controllers/orv_audio_ctrl.h"

#include <cwchar>

#include "afxfile.h"
#include "jobs/file_ripping_dlg.h"
#include "jobs/temp_wav_name.h"
#include "jobs/write_media_prog_dlg.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

namespace {

// A failed open can show as null or as INVALID_HANDLE_VALUE, so both are tested; a test for null
// alone would let a bad handle through.
bool IsOpen(HDRIVE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

CString LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// The results for which the user is told which file could not be opened.
bool IsFileError(DWORD result)
{
    return result == ORV_ERR_SOURCE_MISSING || result == ORV_ERR_CREATE_FILE || result == ORV_ERR_READ_FILE;
}

// A folder of that name counts as existing too, which suits the search for a free temporary name.
bool FileExists(const CString& path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Enough different names for every track of a disc ripped within one second.

}  // namespace

CORVAudioCtrl::CORVAudioCtrl() : m_ppCdTextTitles(nullptr), m_ppCdTextPerformers(nullptr) {}

CORVAudioCtrl::~CORVAudioCtrl() = default;

void CORVAudioCtrl::ReportAudio(int nLine, DWORD dwResult, const CString& strMessage)
{
    // Taken first, because building the error object may call functions that overwrite the
    // thread's last error.
    const DWORD lastError = ::GetLastError();
    CErrorObject(ERRSRC_ORV_AUDIO_CTRL, nLine, dwResult, strMessage, lastError, nullptr);
}

void CORVAudioCtrl::InfoBox(const CString& strText, UINT nIDPrompt)
{
    OrvMessageBox(MainWindow(), strText, AfxGetAppTitle(), MB_ICONINFORMATION, nIDPrompt);
}

CString CORVAudioCtrl::FileMessage(const CString& strPath)
{
    return LoadText(IDS_MSG_15242) + LoadText(IDS_MSG_15174) + L"\n" + strPath + L"\n\n";
}

void CORVAudioCtrl::ShowBadFormat(const CString& strPath)
{
    InfoBox(LoadText(IDS_MSG_15263) + L"\n\n" + LoadText(IDS_MSG_15174) + L"\n" + strPath, IDS_MSG_15263);
}

void CORVAudioCtrl::GetNameTime(SYSTEMTIME* pTime) { ::GetLocalTime(pTime); }

// Accepts a null array and null entries, since delete[] ignores null; ReadColumn relies on that
// after moving texts out. nEntries must be the number of pointers really allocated, which for the
// arrays of ReadCdText is the audio track count + 1.
void CORVAudioCtrl::FreeCdTextArray(wchar_t** ppTexts, int nEntries)
{
    if (!ppTexts)
        return;
    for (int i = 0; i < nEntries; ++i)
        delete[] ppTexts[i];
    delete[] ppTexts;
}

// ---------------------------------------------------------------- disc kind

int CORVAudioCtrl::GetAudioDiscType(int nDrive)
{
    // ResolveDrive yields 0 when there is no drive to use; nothing has been opened yet, so a plain
    // return is enough.
    const int drive = ResolveDrive(nDrive);
    if (drive == 0)
        return 0;
    HDRIVE h = DRV_OpenDrive(drive);
    if (!IsOpen(h)) {
        InfoBox(LoadText(IDS_MSG_15028), IDS_MSG_15028);
        return 0;
    }
    const HWND mainWnd = MainWindow();
    // Closing the drive ends the lock, so the early ways out only close it.
    DWORD result = DRV_LockMedia(mainWnd, h, 1, UWM_MEDIA_LOCK);
    if (result != ORV_OK) {
        ReportAudio(51, result);
        DRV_CloseDrive(h);
        return 0;
    }
    // The record itself is not used below: the call only proves that the drive answers before the
    // tracks are queried.
    _DEVICEINFO info = {};
    result = DRV_GetDeviceInfo(h, &info);
    if (result != ORV_OK) {
        ReportAudio(57, result);
        DRV_CloseDrive(h);
        return 0;
    }
    // Track 0 with a null record asks for the number of tracks; real tracks count from 1.
    const WORD count = DRV_GetTrackInformation(h, 0, nullptr, FALSE);
    if (count == 0) {
        DRV_CloseDrive(h);
        return 0;
    }
    int audio = 0;
    bool firstIsData = false;
    for (WORD n = 1; n <= count; ++n) {
        _TRACKINFORMATION track = {};
        // An unreadable track counts neither as audio nor as data, but it still keeps audio below
        // count, so such a disc is not reported as all audio.
        if (DRV_GetTrackInformation(h, n, &track, FALSE) == 0)
            continue;
        if (track.Type == ORV_TRACK_AUDIO)
            ++audio;
        else if (n == 1)
            firstIsData = true;
    }
    // With 3 tracks, audio + audio + data gives audio = 2 and firstIsData = false, hence 2; data +
    // audio + audio gives 3; three data tracks leave 0.
    int kind = 0;
    if (audio == count)
        kind = 1;
    else if (audio > 0)
        kind = firstIsData ? 3 : 2;
    DRV_LockMedia(mainWnd, h, 0, UWM_MEDIA_LOCK);
    const DWORD closed = DRV_CloseDrive(h);
    // A failing close is reported, yet the kind found above still stands and is returned.
    if (closed != ORV_OK)
        ReportAudio(134, closed);
    return kind;
}

// ---------------------------------------------------------------- CD-Text of a source disc

wchar_t** CORVAudioCtrl::ReadColumn(HAUDIODISK hDisk, int nBlock, int nColumn, WORD wAudioTracks)
{
    // The engine is asked twice: the first call, without buffers, fills in Count and Capacity; the
    // second copies the texts into buffers of that size.
    _CDTEXTITEM item = {};
    if (AUD_GetCdTextItem(hDisk, &item, nBlock, nColumn) != ORV_OK)
        return nullptr;
    // The engine fills exactly as many buffers as the column holds texts; the caller gets one
    // entry per audio track whatever the CD-Text names.
    const uint32_t texts = item.Count;
    const uint32_t capacity = item.Capacity;
    // One pointer is allocated even for no texts; each buffer gets one extra character and starts
    // zeroed, so a text of full capacity is still terminated.
    wchar_t** engine = new wchar_t*[texts ? texts : 1];
    for (uint32_t i = 0; i < texts; ++i)
        engine[i] = new wchar_t[capacity + 1]();
    item.Strings = engine;
    // When the second call fails, the caller gets an array of empty texts, not null; null is kept
    // for a column that cannot be read at all.
    const bool filled = texts > 0 && AUD_GetCdTextItem(hDisk, &item, nBlock, nColumn) == ORV_OK;

    // Entry 0 belongs to the disc. For 12 audio tracks and 10 texts, 13 entries result: 0 to 9
    // come from the engine and 10 to 12 are empty strings.
    const int entries = wAudioTracks + 1;
    wchar_t** out = new wchar_t*[entries];
    for (int i = 0; i < entries; ++i) {
        if (filled && static_cast<uint32_t>(i) < texts) {
            out[i] = engine[i];
            // The buffer now belongs to out; without the null, the FreeCdTextArray call below
            // would free it as well.
            engine[i] = nullptr;
        } else {
            out[i] = new wchar_t[1]();
        }
    }
    // Releases the pointer array and any texts beyond the entries the caller gets.
    FreeCdTextArray(engine, static_cast<int>(texts));
    return out;
}

// Counts the audio tracks first, since that number fixes the array length, and then looks for
// CD-Text. With a result of 0 the two output pointers are not written, so the caller must not free
// them unless it set them itself.
WORD CORVAudioCtrl::ReadCdText(wchar_t*** pppTitles, wchar_t*** pppPerformers, CArray<_TRACKINFORMATION>& arTracks,
                               int nDrive)
{
    const int drive = ResolveDrive(nDrive);
    if (drive == 0)
        return 0;
    HDRIVE h = DRV_OpenDrive(drive);
    if (!IsOpen(h)) {
        InfoBox(LoadText(IDS_MSG_15028), IDS_MSG_15028);
        return 0;
    }
    _DEVICEINFO info = {};
    DWORD result = DRV_GetDeviceInfo(h, &info);
    if (result != ORV_OK) {
        ReportAudio(180, result);
        DRV_CloseDrive(h);
        return 0;
    }
    // The audio disk object works on the open drive, so it is destroyed before the drive is
    // closed.
    HAUDIODISK disk = AUD_CreateAudiodisk(h);
    if (!IsValid(disk)) {
        DRV_CloseDrive(h);
        return 0;
    }

    const WORD count = DRV_GetTrackInformation(h, 0, nullptr, FALSE);
    WORD audio = 0;
    LockMedia(1, drive);
    for (WORD n = 1; n <= count; ++n) {
        _TRACKINFORMATION track = {};
        // Data tracks are skipped, so positions in arTracks and in the text arrays follow the
        // audio tracks and can differ from the track numbers on the disc.
        if (DRV_GetTrackInformation(h, n, &track, FALSE) != 0 && track.Type == ORV_TRACK_AUDIO) {
            arTracks.Add(track);
            ++audio;
        }
    }
    LockMedia(0, drive);

    // The first language block whose titles can be read.
    const int blocks = AUD_GetCdTextNumberOfLanguage(disk);
    int block = -1;
    for (int i = 0; i < blocks && block < 0; ++i) {
        _CDTEXTITEM probe = {};
        if (AUD_GetCdTextItem(disk, &probe, i, 0) == ORV_OK)
            block = i;
    }
    WORD found = 0;
    if (block >= 0 && audio > 0) {
        wchar_t** titles = ReadColumn(disk, block, 0, audio);
        wchar_t** performers = ReadColumn(disk, block, 1, audio);
        if (!performers) {
            // A disc without performers still gets an array the caller can walk and free.
            performers = new wchar_t*[audio + 1];
            for (int i = 0; i <= audio; ++i)
                performers[i] = new wchar_t[1]();
        }
        // Ownership goes to the caller; an array nobody asked for is freed here with the same
        // length it was built with.
        if (pppTitles)
            *pppTitles = titles;
        else
            FreeCdTextArray(titles, audio + 1);
        if (pppPerformers)
            *pppPerformers = performers;
        else
            FreeCdTextArray(performers, audio + 1);
        found = audio;
    }
    AUD_DestroyAudiodisk(disk);
    DRV_CloseDrive(h);
    return found;
}

// ---------------------------------------------------------------- WAV length

BOOL CORVAudioCtrl::GetWaveDataLength(const wchar_t* lpszPath, DWORD* pdwLength)
{
    if (!lpszPath)
        return FALSE;
    unsigned long length = 0;
    const DWORD result = AUD_GetWaveFileDataLength(lpszPath, &length);
    if (result == ORV_OK) {
        // A null pdwLength is allowed: the call then only tells whether the file is a usable WAV
        // file.
        if (pdwLength)
            *pdwLength = length;
        return TRUE;
    }
    if (result == ORV_ERR_BAD_FORMAT)
        ShowBadFormat(lpszPath);
    else
        ReportAudio(337, result);
    return FALSE;
}

// ---------------------------------------------------------------- ripping

CString CORVAudioCtrl::TempWavName(const CString& strFolder, const SYSTEMTIME& time,
                                   const std::function<bool(const CString&)>& exists)
{
    return MakeTempWavName(strFolder, time, exists);
}

CString CORVAudioCtrl::RipTrackToTempWav(int nTrack, int nDrive, const wchar_t* lpszFolder)
{
    CString folder;
    if (lpszFolder && *lpszFolder) {
        // The item list serves only as a test that the shell can resolve the folder; if it cannot,
        // folder stays empty and the system's temporary folder is used.
        ITEMIDLIST* pidl = PathToItemIdList(lpszFolder);
        if (pidl) {
            folder = lpszFolder;
            ::CoTaskMemFree(pidl);
        }
    }
    if (folder.IsEmpty()) {
        wchar_t temp[MAX_PATH + 1] = {};
        // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
        // both ends of the range are checked.
        const DWORD length = ::GetTempPathW(MAX_PATH, temp);
        if (length == 0 || length > MAX_PATH) {
            ReportAudio(386, ERRCAT_API);
            return CString();
        }
        folder = temp;
    }
    // Folder cannot be empty here, so the index is valid; TempWavName expects the closing
    // backslash.
    if (folder[folder.GetLength() - 1] != L'\\')
        folder += L'\\';

    SYSTEMTIME now = {};
    GetNameTime(&now);
    const CString name = TempWavName(folder, now, FileExists);
    if (name.IsEmpty()) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        // ReportAudio picks up the last error set just above, so the report names the overlong
        // path as the reason.
        ReportAudio(388, ERRCAT_API);
        return CString();
    }

    const int drive = ResolveDrive(nDrive);
    if (drive == 0)
        return CString();
    int end;
    {
        // The inner block ends the dialog's life before the file is looked up.
        CFileRippingDlg dlg;
        end = dlg.RipTrack(nTrack, drive, name);
    }
    wchar_t longPath[MAX_PATH] = {};
    // The lookup also tests existence: GetLongPathNameW returns 0 for a missing file, and a value
    // of MAX_PATH or more means the buffer was too small.
    const DWORD length = ::GetLongPathNameW(name, longPath, MAX_PATH);
    const bool present = length > 0 && length < MAX_PATH;
    // A cancelled rip must not leave a partial WAV file behind.
    if (end == IDCANCEL) {
        if (present) {
            WIN32_FIND_DATAW found;
            HANDLE find = ::FindFirstFileW(longPath, &found);
            if (find != INVALID_HANDLE_VALUE) {
                ::FindClose(find);
                CFile::Remove(longPath);
            }
        }
        return CString();
    }
    return present ? CString(longPath) : CString();
}

// ---------------------------------------------------------------- writing an audio CD

BOOL CORVAudioCtrl::WriteAudioCd(CList<CString>& lstWavPaths, wchar_t*** pppTitles, wchar_t*** pppPerformers,
                                 int nLanguageCode, int nDoubleByte, BOOL bWithCdText)
{
    const int drive = GetTargetDrive();
    if (drive == 0)
        return FALSE;
    HDRIVE h = DRV_OpenDrive(drive);
    if (!IsOpen(h)) {
        InfoBox(LoadText(IDS_MSG_15028), IDS_MSG_15028);
        return FALSE;
    }
    const HWND mainWnd = MainWindow();
    // From here on a failure only clears ok, because the unlock, eject, flush and close at the end
    // must run in any case.
    BOOL ok = TRUE;
    HAUDIODISK disk = AUD_CreateAudiodisk(h);
    if (!IsValid(disk)) {
        disk = nullptr;
        ok = FALSE;
    }

    // CD-Text is written only when both arrays are there; the pointers are borrowed, and the
    // caller still frees them.
    if (ok && bWithCdText && pppTitles && *pppTitles && pppPerformers && *pppPerformers) {
        m_ppCdTextTitles = *pppTitles;
        m_ppCdTextPerformers = *pppPerformers;
        _CDTEXTITEM item = {};
        item.LanguageCode = static_cast<uint32_t>(nLanguageCode);
        item.DoubleByte = nDoubleByte;
        item.Strings = *pppTitles;
        item.Capacity = 0;
        // One text more than there are tracks, because entry 0 names the disc: 12 WAV files make
        // 13 entries.
        item.Count = static_cast<uint32_t>(lstWavPaths.GetCount() + 1);
        DWORD result = AUD_AddCdTextItem(disk, &item, 0);
        if (result != ORV_OK) {
            ReportAudio(625, result);
            ok = FALSE;
        }
        // The same record is reused for column 1, the performers, with language and count
        // unchanged.
        item.Strings = *pppPerformers;
        result = AUD_AddCdTextItem(disk, &item, 1);
        if (result != ORV_OK) {
            ReportAudio(634, result);
            ok = FALSE;
        }
    }

    // The list order becomes the track order; the first file that fails ends the loop.
    for (POSITION pos = lstWavPaths.GetHeadPosition(); ok && pos;) {
        const CString& path = lstWavPaths.GetNext(pos);
        const DWORD result = AUD_AddAudioTrack(disk, path);
        if (result == ORV_OK)
            continue;
        // The engine names a failed file only when it is missing: the user is told the path
        // that was just handed over.
        if (IsFileError(result))
            ReportAudio(666, result, FileMessage(path));
        else if (result == ORV_ERR_BAD_FORMAT)
            ShowBadFormat(path);
        else
            ReportAudio(672, result);
        ok = FALSE;
    }

    if (ok) {
        DRV_LockMedia(mainWnd, h, 1, UWM_MEDIA_LOCK);
        HPROGRESS progress = PRG_CreateProgress();
        // This only starts the write; RunProgress below follows it through the progress handle
        // until it ends.
        const DWORD started = AUD_WriteAudiodisk(disk, ORV_WRITE_DAO, progress);
        {
            CWriteMediaProgDlg dlg;
            wchar_t failed[MAX_PATH] = {};
            if (started == ORV_OK) {
                const int end = dlg.RunProgress(progress, 0, MODE_AUDIO_CD, FALSE);
                if (end != 0) {
                    ok = FALSE;
                    // File errors are reported here because only the engine knows which track file
                    // failed; other codes are left to the check of the progress handle below.
                    if (IsFileError(static_cast<DWORD>(end))) {
                        AUD_GetErrorWavFileName(disk, failed);
                        ReportAudio(720, static_cast<DWORD>(end), FileMessage(failed));
                    }
                }
            } else if (IsFileError(started)) {
                AUD_GetErrorWavFileName(disk, failed);
                ReportAudio(737, started, FileMessage(failed));
                ok = FALSE;
            } else {
                ReportAudio(776, started);
                ok = FALSE;
            }
            if (IsValid(progress)) {
                // A write that never started has no result of its own: it was reported above.
                if (started == ORV_OK && !dlg.m_bErrorReported) {
                    const DWORD code = PRG_GetProgressErrorCode(progress);
                    // A cancelled write is no error to report; a nonzero end of the dialog has
                    // already cleared ok.
                    if (code != ORV_OK && code != ORV_ERR_CANCELLED) {
                        ReportAudio(789, code);
                        ok = FALSE;
                    }
                }
                PRG_DestroyProgress(progress);
            }
        }
    }

    DRV_LockMedia(mainWnd, h, 0, UWM_MEDIA_LOCK);
    if (disk)
        AUD_DestroyAudiodisk(disk);
    // The disc is ejected after a failure too, and only after the unlock above, as a locked medium
    // would stay in the drive.
    const DWORD ejected = DRV_EjectMedia(h, TRUE);
    if (ejected != ORV_OK) {
        ReportAudio(832, ejected);
        ok = FALSE;
    }
    DRV_FlushDrive(h);
    if (DRV_CloseDrive(h) != ORV_OK)
        ok = FALSE;
    return ok;
}
