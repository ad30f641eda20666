/*
 * Works out which media a disc or image file can be copied to and runs the copy jobs: disc to
 * image, image to disc, and disc to disc with one or two drives. The info methods must run first:
 * they store source medium, track count, size and write mode and derive the target mask, and the
 * jobs rely on those fields. A job waits for a suitable target disc, starts an engine operation
 * with a progress handle and lets RunPass follow it to its end. Result codes steer the loops: some
 * ask for another disc, and ORV_ERR_NEEDS_FULL_ERASE makes the jobs that write from an image go
 * round again with the same disc.
 */
#include "controllers/orv_copy_ctrl.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "devio/clock.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/copy_progress_dlg.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

namespace {

constexpr DWORD kDvdRamBit = 0x20;
constexpr DWORD kDvdRwBits = 0x40 | 0x80;
constexpr DWORD kDvdRDlSequential = 0x4000;
constexpr DWORD kDvdRDlLayerJump = 0x8000;
constexpr DWORD kDvdPlusRw = 0x100;
constexpr DWORD kCdBits = 0x7;
// DVD-ROM, DVD-R and sequential DVD-RW: the media that can carry several borders.
constexpr DWORD kBorderedBits = 0x98;
constexpr ULONGLONG kBlock = 2048;

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

CString Fmt(UINT id, wchar_t letter)
{
    CString s;
    s.Format(Str(id), letter);
    return s;
}

wchar_t DriveLetter(const tagDRIVEPARAM* p) { return static_cast<wchar_t>(p->nDriveNumber + 0x40); }

// Both null and INVALID_HANDLE_VALUE mean a failed open; taking a plain pointer lets it test
// drives, disk images and audio disks alike.
bool IsOpen(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The lowest medium of the largest class a plain ISO file of this many blocks can be.
DWORD IsoMediaForBlocks(ULONGLONG blocks)
{
    // The limits are exclusive and rise from test to test, so their order matters: 359846 blocks
    // give 0x1, 359847 give 0x8. Beyond the last limit the result is 0, for which GetIsoTargets
    // knows no target.
    if (blocks < 359847) return 0x1;
    if (blocks < 2295104) return 0x8;
    if (blocks < 4171712) return 0x2000;
    if (blocks < 7361600) return 0x20000;
    if (blocks < 14648576) return 0x80000;
    return 0;
}

}  // namespace

// A null m_pSharedProgress means that no dialog is shared yet: StartFrom then copies nothing and
// RecordImageFile makes one.
CORVCopyCtrl::CORVCopyCtrl()
    : m_bSourceSupported(0), m_bReadyToStart(0), m_bJobRunning(0), m_bSourceChosen(0), m_bTargetChosen(0),
      m_wTrackCount(0), m_bIsoFile(0), m_bOwnFormat(0), m_bMultiBorder(0), m_bHdMultiTrack(0), m_bAppendable(0),
      m_dwSourceMedia(0), m_ullImageSize(0), m_dwTargetMask(0), m_bFullErasePending(0), m_nMode(0),
      m_nPassCount(1), m_nPassIndex(0), m_nRepeatCount(0), m_ullSourceSize(0), m_nSectorType(0), m_nWriteMode(0),
      m_bCompare(0), m_pSharedProgress(nullptr), m_bReadingPassDropped(0)
{
}

// The shared dialog belongs to this object; deleting null is harmless when no job left one.
CORVCopyCtrl::~CORVCopyCtrl() { delete m_pSharedProgress; }

void CORVCopyCtrl::Report(int nLine, DWORD dwCategory, DWORD dwLastError)
{
    // The temporary is built just for what its constructor does and is gone at the end of the
    // statement.
    CErrorObject(ERRSRC_ORV_COPY_CTRL, nLine, dwCategory, CString(), dwLastError, nullptr);
}

// ---------------------------------------------------------------- tables

void CORVCopyCtrl::SetPassCount(BOOL bTempImage)
{
    // Counts reading, writing and comparing as one pass each. A backup through a temporary image
    // with comparison takes 2 + 1 = 3 passes, directly from drive to drive 1 + 1 = 2. For a mode
    // not listed, the previous count stays.
    const UINT c = m_bCompare ? 1 : 0;
    switch (m_nMode) {
    case MODE_DISC_BACKUP: m_nPassCount = (bTempImage ? 2 : 1) + c; break;
    case MODE_DISC_TO_IMAGE: m_nPassCount = 1; break;
    case MODE_IMAGE_TO_DISC: m_nPassCount = 1 + c; break;
    default: break;
    }
}

// Maps the one medium bit of the source to the set of medium bits it may be written to; 0 means no
// target. For example, 0xD0 stands for 0x10, 0x40 and 0x80 together.
DWORD CORVCopyCtrl::GetMultiTrackTargets(DWORD dwMedia) const
{
    switch (dwMedia) {
    case 0x1: case 0x2: case 0x4: return 0x6;
    case 0x10: case 0x40: case 0x80: return 0xD0;
    case 0x8:
        // Only a single-track DVD-ROM also goes to DVD+ media, and to DVD-R DL without borders.
        if (m_wTrackCount != 1)
            return 0xD0;
        // The two sets differ by 0xC000, the two DVD-R DL bits, which a source with several
        // borders must not use.
        return m_bMultiBorder ? 0x23D0 : 0xE3D0;
    case 0x100: return 0x2300;
    case 0x200: return 0x2200;
    case 0x2000: return 0x2000;
    case 0x4000: return 0x4000;
    case 0x8000: return 0x8000;
    // 0xA0000 is 0x20000 plus 0x80000; a source with several tracks loses the 0x80000 target.
    case 0x10000: case 0x20000: return m_bHdMultiTrack ? 0x20000 : 0xA0000;
    case 0x80000: return 0x80000;
    default: return 0;
    }
}

// Wider than the table for several tracks, since a single track needs no track or border structure
// on the target. For 0x10000 and 0x20000 it defers to that table, where m_bHdMultiTrack decides.
DWORD CORVCopyCtrl::GetSingleTrackTargets(DWORD dwMedia) const
{
    switch (dwMedia) {
    case 0x1: case 0x2: case 0x4: return 0x6;
    case 0x8: case 0x10: case 0x40: case 0x80: case 0x100: case 0x200: return 0xE3D0;
    case 0x2000: case 0x4000: return 0x6000;
    case 0x8000: return 0x4000;
    case 0x10000: case 0x20000: return GetMultiTrackTargets(dwMedia);
    case 0x80000: return 0x80000;
    default: return 0;
    }
}

// Keyed by the medium class IsoMediaForBlocks chose from the file size. The sets for 0x1 and 0x8
// differ only by 0x6, so a file too large for the first class loses just those two bits.
DWORD CORVCopyCtrl::GetIsoTargets(DWORD dwMedia)
{
    switch (dwMedia) {
    case 0x1: return 0xA63D6;
    case 0x8: return 0xA63D0;
    case 0x2000: return 0x6000;
    case 0x20000: return 0xA0000;
    case 0x80000: return 0x80000;
    default: return 0;
    }
}

DWORD CORVCopyCtrl::BuildTargetMask(DWORD dwWritable)
{
    // An ISO file has its own table, because its source medium is only estimated from its size and
    // its track count is always 1.
    if (m_nMode == MODE_IMAGE_TO_DISC && m_bIsoFile) {
        m_dwTargetMask = GetIsoTargets(m_dwSourceMedia) & dwWritable;
        return m_dwTargetMask;
    }
    // Without tracks there is nothing to derive a mask from; the earlier mask is returned
    // unchanged.
    if (m_wTrackCount == 0)
        return m_dwTargetMask;
    const DWORD table =
        m_wTrackCount > 1 ? GetMultiTrackTargets(m_dwSourceMedia) : GetSingleTrackTargets(m_dwSourceMedia);
    DWORD mask = table & dwWritable;
    // A drive that writes 0x8000 is taken to write 0x4000 as well, so that a disc reported under
    // the second bit passes the mask test. With the table 0xE3D0 and a drive mask of 0x8010, the
    // intersection 0x8010 becomes 0xC010.
    if (mask & kDvdRDlLayerJump)
        mask |= kDvdRDlSequential;
    m_dwTargetMask = mask;
    return mask;
}

// pszOut must hold MAX_PATH characters. It is emptied before the other checks, so after a failure
// the caller finds an empty string and no half-built path.
BOOL CORVCopyCtrl::MakeTempImagePath(LPCWSTR pszFolder, LPWSTR pszOut)
{
    static const wchar_t kName[] = L"TempFile.kvi";
    if (!pszOut)
        return FALSE;
    pszOut[0] = 0;
    if (!pszFolder)
        return FALSE;
    size_t len = wcslen(pszFolder);
    const bool slash = len > 0 && (pszFolder[len - 1] == L'\\' || pszFolder[len - 1] == L'/');
    // The name has 12 characters, so C:\Temp needs 7 + 1 + 12 = 20. The terminator is not counted,
    // which is why a need equal to MAX_PATH is already too long.
    const size_t need = len + (slash ? 0 : 1) + wcslen(kName);
    if (need >= MAX_PATH) {
        Report(6554, ERRCAT_API, ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    wcscpy(pszOut, pszFolder);
    if (!slash)
        wcscat(pszOut, L"\\");
    wcscat(pszOut, kName);
    return TRUE;
}

// ---------------------------------------------------------------- image files

BOOL CORVCopyCtrl::OpenImageFile(CTrackArray* pTracks)
{
    if (m_strImagePath.IsEmpty())
        return FALSE;
    if (!pTracks) {
        Report(3456, ERRCAT_API);
        return FALSE;
    }
    // Opened with read sharing and closed at once: this proves the file can be read and gives its
    // size, before the engine opens it by path.
    HANDLE file = ::CreateFileW(m_strImagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Report(3475, ERRCAT_BAD_HANDLE);
        return FALSE;
    }
    LARGE_INTEGER size;
    size.QuadPart = 0;
    ::GetFileSizeEx(file, &size);
    ::CloseHandle(file);
    // The file size is the final value only for an ISO file; an image the engine can open replaces
    // it below by the size of its tracks.
    m_ullImageSize = static_cast<ULONGLONG>(size.QuadPart);

    CString ext = m_strImagePath.Right(4);
    ext.MakeLower();
    HDISKIMAGE image = CPY_OpenDiskImage(m_strImagePath);
    if (IsOpen(image)) {
        // Index 0 asks for the track count, as for a disc; the records themselves start at 1.
        const WORD count = CPY_GetTrackInformation(image, 0, nullptr);
        if (count == 0) {
            // Nothing to write: an image without tracks must not keep the previous image's facts.
            CPY_CloseDiskImage(image);
            return FALSE;
        }
        _TRACKINFORMATION last = {};
        // After the loop, last holds the final track, from which the size, the border test and the
        // write mode are derived.
        for (WORD i = 1; i <= count; ++i) {
            _TRACKINFORMATION rec = {};
            CPY_GetTrackInformation(image, i, &rec);
            pTracks->Add(rec);
            last = rec;
        }
        // The end of the last track counts, not the file size. A last track starting at block 1000
        // with 500 blocks gives 1500 * 2048 = 3072000 bytes. The cast comes first so that the sum
        // is formed in 64 bits.
        m_ullImageSize = (static_cast<ULONGLONG>(last.Start) + last.Length) * kBlock;
        m_wTrackCount = count;
        m_dwSourceMedia = CPY_GetMediaDiskImage(image);
        m_bMultiBorder = (m_dwSourceMedia & kBorderedBits) && (last.TrackNumber > 1 || last.SessionNumber > 1);
        m_bAppendable = CPY_IsAppendDiskImage(image) ? 1 : 0;
        // An appendable image must leave the target open. Otherwise a single track or a CD is
        // written in one go, and several tracks on other media are written track by track and
        // closed.
        if (m_bAppendable)
            m_nWriteMode = ORV_WRITE_TAO_OPEN;
        else if (last.TrackNumber == 1 || (m_dwSourceMedia & kCdBits))
            m_nWriteMode = ORV_WRITE_DAO;
        else
            m_nWriteMode = ORV_WRITE_TAO_CLOSE;
        m_bIsoFile = 0;
        return CPY_CloseDiskImage(image) == ORV_OK;
    }
    // An own-format image the engine refuses is damaged: burning it raw would make a coaster.
    if (ext != L".iso")
        return FALSE;
    // The engine did not open the file, so an ISO file is treated as one track of 2048-byte
    // blocks; its medium class comes from the size rounded down to whole blocks.
    m_bIsoFile = 1;
    m_wTrackCount = 1;
    m_bAppendable = 0;
    m_nWriteMode = ORV_WRITE_DAO;
    m_dwSourceMedia = IsoMediaForBlocks(m_ullImageSize / kBlock);
    return TRUE;
}

// ---------------------------------------------------------------- texts

CString CORVCopyCtrl::MediaList(DWORD dwMask, BOOL bMergeDualLayer)
{
    // Walks the mask from the lowest bit up and writes one line per medium name. DVD-RAM is left
    // out and the two DVD-RW bits share a line. With merging, 0xE3D0 has 8 bits but gives 6 lines:
    // 0x40 and 0x80 share one, and 0x4000 and 0x8000 share one.
    CString out;
    bool rwDone = false, dlDone = false;
    for (int bit = 0; bit < 32; ++bit) {
        const DWORD b = 1u << bit;
        if (!(dwMask & b) || b == kDvdRamBit)
            continue;
        if (b & kDvdRwBits) {
            if (rwDone)
                continue;
            // Set at the first DVD-RW bit found, so the line bears the name of the lower bit when
            // both are in the mask.
            rwDone = true;
        }
        if (bMergeDualLayer && (b & (kDvdRDlSequential | kDvdRDlLayerJump))) {
            if (!dlDone)
                out += L"   DVD-R DL\n";
            dlDone = true;
            continue;
        }
        out.AppendFormat(L"   %s\n", m_names.MediaTypeName(b));
    }
    return out;
}

CString CORVCopyCtrl::TrackLine(int nIndex, const _TRACKINFORMATION& track)
{
    // Minutes are shown in full: a DVD track runs far beyond 255 minutes of 75-per-second blocks.
    const unsigned long length = track.Length;
    // There are 75 blocks to a second: 20000 blocks give 266 seconds and 50 blocks over, shown as
    // 04:26.50.
    const unsigned long seconds = length / 75;
    CString line;
    line.Format(L"   #%02d  %s : %07lu ( %07lu / %02lu:%02lu.%02lu )\n", nIndex,
                m_names.TrackModeName(static_cast<int>(track.Type)), static_cast<unsigned long>(track.Start),
                length, seconds / 60, seconds % 60, length % 75);
    return line;
}

CString CORVCopyCtrl::SizeLine(UINT nLabel, ULONGLONG ullBytes)
{
    wchar_t shortSize[32] = {};
    ::StrFormatByteSizeW(static_cast<LONGLONG>(ullBytes), shortSize, 32);
    CString line;
    line.Format(L"   %s%s (%I64u Byte)\n", static_cast<LPCWSTR>(Str(nLabel)), shortSize, ullBytes);
    return line;
}

// Corrects the write mode chosen from the source for targets that need another one; for other
// media the mode stays. It overwrites m_nWriteMode, so the mode has to be derived from the source
// again before another target is judged.
void CORVCopyCtrl::AdjustWriteModeForTarget(DWORD dwTargetMedia)
{
    if (dwTargetMedia == kDvdPlusRw)
        m_nWriteMode = ORV_WRITE_TAO_OPEN;
    else if (dwTargetMedia == kDvdRDlSequential && m_dwSourceMedia != kDvdRDlLayerJump)
        m_nWriteMode = ORV_WRITE_DAO;
}

// Describes the source disc and stores its facts for the target methods. FALSE is returned only
// for a null argument; a missing or unsuitable disc gives TRUE with m_bSourceSupported at 0.
BOOL CORVCopyCtrl::SourceDiscInfo(tagDRIVEPARAM* pSource, CTrackArray* pTracks)
{
    if (!pSource) {
        Report(2549, ERRCAT_API);
        return FALSE;
    }
    if (!pTracks) {
        Report(2554, ERRCAT_API);
        return FALSE;
    }
    m_strSourceStatus.Empty();
    m_strSourceAdvice.Empty();
    m_strSourceInfo.Empty();
    // Cleared at the start, so that a disc without tracks does not keep the medium of the disc
    // before it.
    m_dwSourceMedia = 0;
    const _MEDIAINFORMATION& mi = pSource->mediaInfo;
    const wchar_t letter = DriveLetter(pSource);

    bool describe = false;
    // An empty drive gets no status text, only the list of readable media below.
    if (pSource->dwMediaResult == ORV_ERR_NOT_READY) {
    } else if (pSource->dwMediaResult != ORV_OK) {
        m_strSourceStatus = mi.Media == kDvdRamBit ? Str(IDS_MSG_15126) : Fmt(IDS_MSG_15127, letter);
        m_strSourceAdvice = Str(IDS_MSG_15128);
    } else if (mi.DiscState == ORV_DISC_BLANK) {
        m_strSourceStatus = Fmt(IDS_MSG_15124, letter);
        m_strSourceAdvice = Str(IDS_MSG_15128);
    } else {
        describe = true;
    }
    // Without a usable disc the text lists what the drive can read, and the track facts further
    // down are left untouched.
    if (!describe) {
        m_strSourceInfo = Str(IDS_MSG_15129);
        DWORD readable = pSource->deviceSpecs.ReadableMedia;
        m_strSourceInfo += MediaList(readable, FALSE);
        m_bSourceSupported = 0;
        return TRUE;
    }

    const bool appendable = mi.DiscState == ORV_DISC_APPENDABLE;
    CString& info = m_strSourceInfo;
    info = Str(IDS_MSG_15116);
    info.AppendFormat(L"   %s%s ", static_cast<LPCWSTR>(Str(IDS_MSG_15205)), m_names.MediaTypeName(mi.Media));
    info += Str(appendable ? IDS_MSG_15118 : IDS_MSG_15117);
    info += SizeLine(IDS_MSG_15121, mi.Capacity * kBlock);
    info += L"\n";
    info += SizeLine(IDS_MSG_15119, mi.RecordedEnd * kBlock);
    info += SizeLine(IDS_MSG_15120, mi.FreeBlocks * kBlock);
    info += L"\n";
    info += Str(IDS_MSG_15122);
    for (INT_PTR i = 0; i < pTracks->GetSize(); ++i)
        info += TrackLine(static_cast<int>(i + 1), pTracks->GetAt(i));
    m_wTrackCount = static_cast<WORD>(pTracks->GetSize());
    if (pTracks->GetSize() > 0) {
        const _TRACKINFORMATION& last = pTracks->GetAt(pTracks->GetUpperBound());
        m_dwSourceMedia = mi.Media;
        // Either a second track or a second session is enough to count as several borders; on
        // media outside kBorderedBits the flag is 0.
        m_bMultiBorder = (mi.Media & kBorderedBits) && (last.TrackNumber > 1 || last.SessionNumber > 1);
        m_bHdMultiTrack = (mi.Media & 0x20000) && last.TrackNumber > 1;
        // The same choice as for an image file in OpenImageFile: appendable stays open, a single
        // track or a CD is written in one go, the rest track by track and closed.
        if (!appendable && (last.TrackNumber == 1 || (mi.Media & kCdBits)))
            m_nWriteMode = ORV_WRITE_DAO;
        else if (appendable)
            m_nWriteMode = ORV_WRITE_TAO_OPEN;
        else
            m_nWriteMode = ORV_WRITE_TAO_CLOSE;
    }

    m_bSourceSupported = 0;
    // The engine is asked only when the drive lists the medium as readable; otherwise the source
    // stays unsupported without the drive being opened.
    if (mi.Media & pSource->deviceSpecs.ReadableMedia) {
        HDRIVE drive = DRV_OpenDrive(pSource->nDriveNumber);
        if (!IsOpen(drive)) {
            // A drive that cannot be opened now leaves the question unanswered and the source
            // counts as supported; the job opens the drive again and reports a failure then.
            m_bSourceSupported = 1;
        } else {
            m_bSourceSupported = CPY_GetBackupSupportMedia(drive) == ORV_OK ? 1 : 0;
            DRV_CloseDrive(drive);
        }
    }
    if (!m_bSourceSupported)
        m_strSourceStatus = Fmt(IDS_MSG_15134, letter);
    return TRUE;
}

// Judges the target for a disc backup and sets m_bReadyToStart. It needs the facts SourceDiscInfo
// stored, above all m_bSourceSupported and m_wTrackCount, so that one runs first. FALSE comes only
// from a null argument.
BOOL CORVCopyCtrl::BackupTargetInfo(tagDRIVEPARAM* pSource, tagDRIVEPARAM* pTarget)
{
    if (!pSource) {
        Report(2812, ERRCAT_API);
        return FALSE;
    }
    if (!pTarget) {
        Report(2817, ERRCAT_API);
        return FALSE;
    }
    m_strTargetStatus.Empty();
    m_strTargetAdvice.Empty();
    m_strTargetList.Empty();
    m_bReadyToStart = 0;
    // Kept in bytes for CheckTargetMedium, which compares it with the capacity of the disc
    // inserted later.
    m_ullSourceSize = pSource->mediaInfo.RecordedEnd * kBlock;
    bool showList = true;
    const DWORD writable = pTarget->deviceSpecs.WritableMedia;

    // With one drive the source disc still lies in it, so no target disc can be judged yet; a
    // nonempty mask is enough, and the real check follows in WaitForTargetDisc.
    if (pSource->nDriveNumber == pTarget->nDriveNumber) {
        if (m_bSourceSupported) {
            if (BuildTargetMask(writable))
                m_bReadyToStart = 1;
        } else {
            m_dwTargetMask = writable;
            m_strTargetAdvice = Fmt(IDS_MSG_15125, DriveLetter(pSource));
        }
    } else if (m_bSourceSupported) {
        if (BuildTargetMask(writable)) {
            const _MEDIAINFORMATION& ti = pTarget->mediaInfo;
            // The tests go from no disc to an unreadable one, a written one that cannot be erased,
            // a wrong medium and too little room. The first that applies sets the texts, and only
            // a disc that passes them all makes the job ready.
            if (pTarget->dwMediaResult == ORV_ERR_NOT_READY) {
                m_strTargetAdvice = Fmt(IDS_MSG_15056, DriveLetter(pTarget));
            } else if (pTarget->dwMediaResult != ORV_OK) {
                m_strTargetStatus = Fmt(IDS_MSG_15134, DriveLetter(pTarget));
                m_strTargetAdvice = Str(IDS_MSG_15152);
            } else if (ti.DiscState != ORV_DISC_BLANK && !ti.Erasable) {
                m_strTargetStatus = Str(IDS_MSG_15132);
                m_strTargetAdvice = Str(IDS_MSG_15152);
            } else if (!(ti.Media & m_dwTargetMask)) {
                m_strTargetStatus = Str(IDS_MSG_15130);
                m_strTargetAdvice = Str(IDS_MSG_15131);
            } else if (ti.Capacity < pSource->mediaInfo.RecordedEnd) {
                m_strTargetStatus = Str(IDS_MSG_15146);
                m_strTargetAdvice = Str(IDS_MSG_15204);
            } else {
                m_bReadyToStart = 1;
                // A suitable disc is already in the drive, so the list of possible media would be
                // of no use.
                showList = false;
                AdjustWriteModeForTarget(ti.Media);
            }
        }
    } else {
        m_dwTargetMask = writable;
        m_strTargetAdvice = Fmt(IDS_MSG_15125, DriveLetter(pSource));
    }

    if (m_bReadyToStart) {
        m_strTargetAdvice += Str(IDS_MSG_15136);
    } else if (m_dwTargetMask == 0) {
        m_strTargetStatus = Fmt(IDS_MSG_15133, DriveLetter(pSource));
        m_strTargetAdvice = Str(IDS_MSG_15128);
        return TRUE;
    }
    if (showList) {
        m_strTargetList = Str(IDS_MSG_15135);
        m_strTargetList += MediaList(m_dwTargetMask, TRUE);
    }
    return TRUE;
}

// Judges whether a disc can be read into an image file and which format that takes. Besides the
// null checks, 0 is returned when the disc is missing, has no tracks or size, or is unsupported.
int CORVCopyCtrl::ImageTargetInfo(tagDRIVEPARAM* pSource, CTrackArray* pTracks)
{
    if (!pSource) {
        Report(3055, ERRCAT_API);
        return FALSE;
    }
    if (!pTracks) {
        Report(3060, ERRCAT_API);
        return FALSE;
    }
    m_strTargetStatus.Empty();
    m_strTargetAdvice.Empty();
    m_strTargetList.Empty();
    m_bReadyToStart = 0;
    m_ullSourceSize = pSource->mediaInfo.RecordedEnd * kBlock;
    if (pSource->dwMediaResult != ORV_OK || pTracks->IsEmpty() || m_ullSourceSize == 0 || !m_bSourceSupported) {
        m_strTargetAdvice = Fmt(IDS_MSG_15125, DriveLetter(pSource));
        m_bSourceSupported = 0;
        return 0;
    }
    // Only a disc with exactly one track of type 1 fits an ISO file, which holds plain blocks and
    // no track list.
    if (pTracks->GetSize() == 1 && pTracks->GetAt(0).Type == 1) {
        m_bIsoFile = 1;
    } else {
        m_strTargetStatus = Str(pTracks->GetSize() == 1 ? IDS_MSG_15137 : IDS_MSG_15138);
        // This flag makes CreateImage call ReadDiscToImage instead of ReadDiscToIso.
        m_bOwnFormat = 1;
        m_bIsoFile = 0;
    }
    m_strTargetStatus += Str(m_bIsoFile ? IDS_MSG_15139 : IDS_MSG_15140);
    // The job can start only once a path is chosen; until then the advice asks for one.
    if (!m_strImagePath.IsEmpty()) {
        m_strTargetAdvice = Str(IDS_MSG_15141);
        m_bReadyToStart = 1;
    } else {
        m_strTargetAdvice = Str(IDS_MSG_15142);
    }
    return m_bSourceSupported;
}

// Opens the chosen image file, lists its tracks and judges the disc in the target drive. A missing
// path or an unusable file still returns TRUE, with the advice text set and m_bReadyToStart at 0.
BOOL CORVCopyCtrl::ImageFileInfo(tagDRIVEPARAM* pTarget, CTrackArray* pTracks)
{
    if (!pTarget) {
        Report(3178, ERRCAT_API);
        return FALSE;
    }
    if (!pTracks) {
        Report(3183, ERRCAT_API);
        return FALSE;
    }
    m_bReadyToStart = 0;
    m_bSourceSupported = 0;
    m_strTargetStatus.Empty();
    m_strTargetAdvice.Empty();
    m_strTargetList.Empty();
    // Medium and size are cleared before the file is opened, so that a failed open leaves no
    // values of an earlier image behind.
    m_dwSourceMedia = 0;
    m_ullImageSize = 0;
    if (m_strImagePath.IsEmpty()) {
        m_strTargetAdvice = Str(IDS_MSG_15143);
        return TRUE;
    }
    // OpenImageFile appends to the array, so the tracks of an earlier image must go first.
    pTracks->RemoveAll();
    if (!OpenImageFile(pTracks)) {
        m_strTargetAdvice = Str(IDS_MSG_15148);
        return TRUE;
    }
    m_strTargetList = Str(IDS_MSG_15144);
    m_strTargetList.AppendFormat(L"   %s\n\n", static_cast<LPCWSTR>(m_strImagePath));
    if (pTracks->GetSize() > 0) {
        CString original;
        original.Format(Str(IDS_MSG_15145), m_names.MediaTypeName(m_dwSourceMedia));
        m_strTargetList += original;
        m_strTargetList += Str(m_bAppendable ? IDS_MSG_15118 : IDS_MSG_15117);
        m_strTargetList += L"\n";
        m_strTargetList += Str(IDS_MSG_15122);
        for (INT_PTR i = 0; i < pTracks->GetSize() && i < m_wTrackCount; ++i)
            m_strTargetList += TrackLine(static_cast<int>(i + 1), pTracks->GetAt(i));
        m_strTargetList += L"\n";
    }
    // From here on the file itself is fine; what can still stop the job is the target drive or its
    // disc.
    m_bSourceSupported = 1;

    const DWORD writable = pTarget->deviceSpecs.WritableMedia;
    if (BuildTargetMask(writable) == 0) {
        m_strTargetAdvice = Str(IDS_MSG_15148);
        return TRUE;
    }
    const _MEDIAINFORMATION& ti = pTarget->mediaInfo;
    if (pTarget->dwMediaResult == ORV_ERR_NOT_READY) {
        m_strTargetAdvice.AppendFormat(L"%s\n", static_cast<LPCWSTR>(Str(IDS_MSG_15056)));
        BuildTargetMask(writable);
        if (m_dwSourceMedia == 0)
            m_dwTargetMask = writable;
    } else if (pTarget->dwMediaResult != ORV_OK) {
        m_strTargetStatus = Fmt(IDS_MSG_15134, DriveLetter(pTarget));
        m_strTargetAdvice.AppendFormat(L"%s\n", static_cast<LPCWSTR>(Str(IDS_MSG_15056)));
    } else if (!(ti.Media & m_dwTargetMask)) {
        m_strTargetStatus = Str(IDS_MSG_15151);
        m_strTargetAdvice = Str(IDS_MSG_15152);
    } else if (ti.DiscState == ORV_DISC_BLANK || ti.Erasable) {
        // The image size is in bytes and the capacity in blocks, hence the factor: 1000000 blocks
        // hold 2048000000 bytes.
        if (ti.Capacity * kBlock < m_ullImageSize) {
            m_strTargetStatus = Str(IDS_MSG_15146);
            m_strTargetAdvice = Str(IDS_MSG_15204);
        } else {
            m_strTargetAdvice = Str(IDS_MSG_15147);
            m_bReadyToStart = 1;
            // OpenImageFile has just set the mode from the image again, so a correction made for
            // an earlier target does not add up.
            AdjustWriteModeForTarget(ti.Media);
        }
    } else {
        m_strTargetStatus = Str(IDS_MSG_15132);
        m_strTargetAdvice = Str(IDS_MSG_15152);
    }
    m_strTargetList += Str(IDS_MSG_15135);
    m_strTargetList += MediaList(m_dwTargetMask, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------- target checks

void CORVCopyCtrl::SetHeaderState(int nState)
{
    // There may be no main frame; the call then has no effect.
    if (CMainFrameCtrl* frame = GetMainFrameCtrl())
        frame->UpdateHeaderState(nState);
}

// Returns ORV_OK only for a disc that can be written at once, if need be after erasing it. The
// codes for not ready, not writable and no space make WaitForTargetDisc ask for another disc, so
// discs refused with the last two are ejected here first.
DWORD CORVCopyCtrl::CheckTargetMedium(HWND hOwner, int nDrive, HDRIVE hDrive, _MEDIAINFORMATION* pTarget)
{
    if (!hOwner) {
        Report(1597, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!pTarget) {
        Report(1602, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    // No medium type is treated like an empty drive, which leads to a request for a disc.
    if (pTarget->Media == 0)
        return ORV_ERR_NOT_READY;
    if (!MainWindow())
        return ORV_ERR_CANCELLED;
    // Shows the class of the inserted disc even if it is refused below; a medium outside these
    // three groups leaves the header as it was.
    if (pTarget->Media & 0x6)
        SetHeaderState(4);
    else if (pTarget->Media & 0x3D0)
        SetHeaderState(5);
    else if (pTarget->Media & 0x2000)
        SetHeaderState(6);

    if (!(pTarget->Media & m_dwTargetMask)) {
        EjectMedia(nDrive);
        return ORV_ERR_NOT_WRITABLE;
    }
    // An image is measured by its own size: the source size is what the last disc text left.
    const ULONGLONG needed = m_nMode == MODE_IMAGE_TO_DISC ? m_ullImageSize : m_ullSourceSize;
    if (needed > pTarget->Capacity * kBlock) {
        EjectMedia(nDrive);
        return ORV_ERR_NO_SPACE;
    }
    if (pTarget->DiscState == ORV_DISC_BLANK) {
        // A blank disc is normally ready. If an attempt to write several borders ended with
        // ORV_ERR_NEEDS_FULL_ERASE, the flag set by RecordImageFile leads here and the disc gets a
        // full erase first.
        if (!(m_bMultiBorder && m_bFullErasePending))
            return ORV_OK;
        const DWORD result = ConfirmAndErase(hOwner, nDrive, hDrive, 0);
        if (result == ORV_ERR_INVALID_PARAMETER)
            return result;
        // The request is used up whether the erase worked, failed or was declined; keeping it
        // would also erase the next blank disc.
        m_bFullErasePending = 0;
        return result;
    }
    if (pTarget->Erasable) {
        // Several borders on DVD-RW call for a full erase (0); in other cases the quick one (1) is
        // enough.
        const int quick = m_bMultiBorder && (pTarget->Media & kDvdRwBits) ? 0 : 1;
        return ConfirmAndErase(hOwner, nDrive, hDrive, quick);
    }
    EjectMedia(nDrive);
    return ORV_ERR_NOT_WRITABLE;
}

// Asks before erasing. A refusal and a failed erase both return ORV_ERR_NOT_READY, so the waiting
// loop goes on and asks for another disc instead of ending the job. hDrive is only checked for
// null; the erase itself goes by the drive number.
DWORD CORVCopyCtrl::ConfirmAndErase(HWND hOwner, int nDrive, HDRIVE hDrive, int nQuick)
{
    if (!hOwner) {
        Report(1716, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!hDrive)
        return ORV_ERR_INVALID_PARAMETER;
    const UINT question = nQuick ? IDS_MSG_15059 : IDS_MSG_15060;
    if (OrvMessageBox(hOwner, Str(question), AfxGetAppTitle(), MB_ICONQUESTION | MB_YESNO, question) != IDYES) {
        EjectMedia(nDrive);
        return ORV_ERR_NOT_READY;
    }
    // The busy flag covers just the erase, not the question before it.
    m_bBusy = 1;
    const BOOL erased = EraseMedia(nQuick, nDrive);
    m_bBusy = 0;
    if (erased)
        return ORV_OK;
    // The failed erase has ejected the disc already.
    OrvMessageBox(hOwner, Str(IDS_MSG_15057), Str(IDS_CAPTION_ERROR), MB_ICONWARNING, IDS_MSG_15057);
    return ORV_ERR_NOT_READY;
}

// Returns once the drive holds a disc CheckTargetMedium accepts, or with the code that ends the
// wait. The disc already in the drive is tried first without any prompt. The user ends the wait
// with Cancel, which gives ORV_ERR_CANCELLED.
DWORD CORVCopyCtrl::WaitForTargetDisc(HWND hOwner, int nDrive, HDRIVE hDrive, _MEDIAINFORMATION* pTarget)
{
    if (!hOwner) {
        Report(3687, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!pTarget) {
        Report(3697, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!IsOpen(hDrive))
        return ORV_ERR_INVALID_PARAMETER;
    std::memset(pTarget, 0, sizeof(*pTarget));
    DWORD result = DRV_GetMediaInformation(hDrive, pTarget);
    if (result == ORV_OK) {
        result = CheckTargetMedium(hOwner, nDrive, hDrive, pTarget);
        // A wrong parameter cannot be cured by another disc, so it is returned at once, here and
        // in the loop.
        if (result == ORV_OK || result == ORV_ERR_INVALID_PARAMETER)
            return result;
    }
    if (!MainWindow())
        return ORV_ERR_CANCELLED;
    SetHeaderState(1);
    // Built once, since the mask does not change while waiting.
    const CString wanted = Str(IDS_MSG_15152) + MediaList(m_dwTargetMask, TRUE);
    // Only these three codes can be settled by changing the disc; any other leaves the loop and
    // goes to the caller.
    while (result == ORV_ERR_NOT_READY || result == ORV_ERR_NOT_WRITABLE || result == ORV_ERR_NO_SPACE) {
        // Waits a second before each prompt, also after a disc was just ejected by the check.
        devio::Sleep(1000);
        CString message;
        UINT id = IDS_MSG_15152;
        if (result == ORV_ERR_NOT_WRITABLE) {
            message = Str(IDS_MSG_15151) + L"\n\n";
            id = IDS_MSG_15151;
        } else if (result == ORV_ERR_NO_SPACE) {
            message = Str(IDS_MSG_15276) + L"\n\n";
            id = IDS_MSG_15276;
        }
        message += wanted;
        if (OrvMessageBox(hOwner, message, AfxGetAppTitle(), MB_ICONINFORMATION | MB_OKCANCEL, id) != IDOK) {
            SetHeaderState(1);
            return ORV_ERR_CANCELLED;
        }
        // The record is cleared before each query, so a failed one cannot leave facts of the
        // previous disc.
        std::memset(pTarget, 0, sizeof(*pTarget));
        result = GetMediaInformation(nDrive, pTarget);
        if (result == ORV_OK) {
            result = CheckTargetMedium(hOwner, nDrive, hDrive, pTarget);
            if (result == ORV_ERR_INVALID_PARAMETER)
                return result;
            if (result == ORV_OK) {
                SetHeaderState(pTarget->Media & 0x6 ? 4 : pTarget->Media & 0x3D0 ? 5 : 6);
                return ORV_OK;
            }
        }
        SetHeaderState(result == ORV_ERR_NOT_WRITABLE ? 3 : 1);
    }
    return result;
}

// ---------------------------------------------------------------- job helpers

HDRIVE CORVCopyCtrl::OpenJobDrive(HWND hOwner, int nDrive, int nLine)
{
    // Null is answered with a message box, INVALID_HANDLE_VALUE with an error report; both come
    // back as null, so the callers test for null only. A returned handle belongs to the caller,
    // who must close it.
    HDRIVE h = DRV_OpenDrive(nDrive);
    if (h == nullptr) {
        OrvMessageBox(hOwner, Str(IDS_MSG_15028), Str(IDS_CAPTION_ERROR), MB_ICONWARNING, IDS_MSG_15028);
        return nullptr;
    }
    if (h == INVALID_HANDLE_VALUE) {
        Report(nLine, ERRCAT_BAD_HANDLE);
        return nullptr;
    }
    return h;
}

// True means that the drive was opened and closed properly and *pResult tells how the wait ended,
// which may still be an error. False means that opening or closing failed, and *pResult holds that
// code.
bool CORVCopyCtrl::WaitOnJobDrive(HWND hOwner, int nDrive, int nLine, _MEDIAINFORMATION* pTarget, DWORD* pResult)
{
    HDRIVE h = OpenJobDrive(hOwner, nDrive, nLine);
    if (!h) {
        *pResult = ORV_ERR_OPEN_DRIVE;
        return false;
    }
    *pResult = WaitForTargetDisc(hOwner, nDrive, h, pTarget);
    // Closed again before the job goes on, because RecordImageFile and RecordIsoFile open the
    // drive themselves.
    const DWORD closed = DRV_CloseDrive(h);
    if (closed != ORV_OK) {
        OrvMessageBox(hOwner, Str(IDS_MSG_15092), Str(IDS_CAPTION_ERROR), MB_ICONWARNING, IDS_MSG_15092);
        *pResult = closed;
        return false;
    }
    return true;
}

void CORVCopyCtrl::ReportStage(UINT nStage, int nCommandLine, int nLine, DWORD dwResult)
{
    // Taken before the text is loaded, since that could change the last error.
    const DWORD lastError = ::GetLastError();
    const CString message = nStage ? Str(nStage) : CString();
    // A failed drive command is reported with the drive's own error record and under its own
    // number, nCommandLine; other results use nLine.
    if (dwResult == ORV_ERR_COMMAND_FAILED)
        CErrorObject(ERRSRC_ORV_COPY_CTRL, nCommandLine, dwResult, lastError, DRV_GetLastCommandError(nullptr),
                     message, nullptr);
    else
        CErrorObject(ERRSRC_ORV_COPY_CTRL, nLine, dwResult, message, lastError, nullptr);
}

// A failing clean-up step replaces the result.
void CORVCopyCtrl::CleanUp(DWORD dwStep, int nLine, DWORD* pResult)
{
    // The step has already run when its result arrives here. Success leaves an earlier error in
    // place; of several failing steps the last one wins, so a cancelled write followed by a failed
    // flush returns the flush error.
    if (dwStep == ORV_OK)
        return;
    Report(nLine, dwStep);
    *pResult = dwStep;
}

// Shows one engine operation in the dialog until it ends. The engine must already have accepted
// the operation, because the dialog only follows its progress handle.
DWORD CORVCopyCtrl::RunPass(CCopyProgressDlg& dlg, HPROGRESS hProgress)
{
    dlg.m_nMode = m_nMode;
    dlg.m_dwPassCount = m_nPassCount;
    dlg.m_dwPassIndex = m_nPassIndex;
    // The index moves on before the pass runs, so a pass that has to be repeated must be taken
    // back by the caller, as RecordImageFile does.
    ++m_nPassIndex;
    const int code = dlg.RunProgress(hProgress);
    // 0 is success and 2 the cancel button's code, which becomes ORV_ERR_CANCELLED; any other
    // number is passed on as an engine result.
    if (code == 0)
        return ORV_OK;
    if (code == 2)
        return ORV_ERR_CANCELLED;
    return static_cast<DWORD>(code);
}

void CORVCopyCtrl::StartFrom(CCopyProgressDlg& dlg) const
{
    if (!m_pSharedProgress)
        return;
    // Copies the start and pause ticks so that the reading pass of a one-drive backup runs on the
    // same clock as the recording that follows.
    dlg.m_dwStartTick = m_pSharedProgress->m_dwStartTick;
    dlg.m_dwPauseStart = m_pSharedProgress->m_dwPauseStart;
    dlg.m_dwPauseEnd = m_pSharedProgress->m_dwPauseEnd;
    dlg.m_bPlainProgress = m_pSharedProgress->m_bPlainProgress;
    dlg.m_bWeightedSingleSession = m_pSharedProgress->m_bWeightedSingleSession;
}

void CORVCopyCtrl::NewSharedProgress()
{
    // A dialog left from an earlier copy is replaced, so each one begins with a fresh start tick.
    delete m_pSharedProgress;
    m_pSharedProgress = new CCopyProgressDlg;
    m_pSharedProgress->m_dwStartTick = devio::GetTickCount();
}

void CORVCopyCtrl::DeleteSharedProgress()
{
    delete m_pSharedProgress;
    // Set to null because StartFrom, RecordImageFile and the destructor all go by this pointer.
    m_pSharedProgress = nullptr;
}

// ---------------------------------------------------------------- entries

DWORD CORVCopyCtrl::CreateImage(int nDrive)
{
    HWND main = MainWindow();
    if (!main)
        return 2;
    m_nPassIndex = 0;
    m_nRepeatCount = 0;
    // The argument matters only for a disc backup; in the other modes the count does not depend on
    // a temporary image.
    SetPassCount(TRUE);
    m_bJobRunning = 1;
    const DWORD result =
        m_bOwnFormat ? ReadDiscToImage(main, nDrive, m_strImagePath) : ReadDiscToIso(main, nDrive);
    if (result == ORV_OK)
        OrvMessageBox(main, Str(IDS_MSG_15170), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15170);
    else
        EjectMedia(nDrive);
    m_bJobRunning = 0;
    // The path is dropped after success and failure alike, so the next job needs a new choice.
    m_strImagePath.Empty();
    return result;
}

DWORD CORVCopyCtrl::WriteImage(int nDrive)
{
    HWND main = MainWindow();
    if (!main)
        return 2;
    m_nPassIndex = 0;
    m_nRepeatCount = 0;
    SetPassCount(TRUE);
    m_bJobRunning = 1;
    DWORD result;
    // Each round is one attempt: wait for a disc, record, then decide. ORV_ERR_NEEDS_FULL_ERASE
    // goes round again with the same disc, a wish for another copy goes round with a new one, and
    // anything else ends the loop.
    for (;;) {
        _MEDIAINFORMATION target;
        if (!WaitOnJobDrive(main, nDrive, 237, &target, &result))
            break;
        if (result == ORV_ERR_NEEDS_FULL_ERASE)
            continue;
        if (result != ORV_OK)
            break;
        if (m_bIsoFile) {
            result = RecordIsoFile(main, nDrive);
        } else {
            // A new dialog for each attempt, since RecordImageFile would otherwise go on using the
            // one that is already there.
            NewSharedProgress();
            result = RecordImageFile(main, nDrive, m_strImagePath, m_nWriteMode, m_bCompare);
            DeleteSharedProgress();
        }
        if (result == ORV_ERR_INVALID_PARAMETER)
            break;
        // The disc stays in the drive when a full erase is needed, as the next round erases that
        // very disc.
        if (result != ORV_ERR_NEEDS_FULL_ERASE)
            EjectMedia(nDrive);
        if (result == ORV_OK) {
            if (OrvMessageBox(main, Str(IDS_MSG_15055), AfxGetAppTitle(), MB_ICONQUESTION | MB_YESNO,
                              IDS_MSG_15055) != IDYES)
                break;  // declining another copy leaves the run a success
            // The passes of the next copy count from the start again.
            m_nPassIndex = 0;
            continue;
        }
        if (result != ORV_ERR_NEEDS_FULL_ERASE)
            break;
    }
    m_bJobRunning = 0;
    m_strImagePath.Empty();
    return result;
}

DWORD CORVCopyCtrl::BackupDisc(int nSource, int nTarget)
{
    HWND main = MainWindow();
    if (!main)
        return 2;
    m_nPassIndex = 0;
    m_nRepeatCount = 0;
    m_bJobRunning = 1;
    DWORD result;
    // One drive has to go through a temporary image, which adds a reading pass; two drives copy
    // directly and read and write in the same pass.
    if (nSource == nTarget) {
        SetPassCount(TRUE);
        result = BackupWithOneDrive(main, nSource, m_nWriteMode, m_bCompare);
    } else {
        SetPassCount(FALSE);
        result = BackupDriveToDrive(main, nSource, nTarget, m_nWriteMode, m_bCompare);
    }
    m_bJobRunning = 0;
    return result;
}

// ---------------------------------------------------------------- reading

DWORD CORVCopyCtrl::ReadDiscToImage(HWND hOwner, int nDrive, LPCWSTR pszPath)
{
    if (!hOwner) {
        Report(599, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!pszPath) {
        Report(604, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    // The drive is opened only after the arguments are checked, so the returns above have nothing
    // to close.
    HDRIVE h = OpenJobDrive(hOwner, nDrive, 630);
    if (!h)
        return ORV_ERR_OPEN_DRIVE;
    m_bBusy = 1;
    devio::Sleep(500);
    // Locked while it is read, so that the disc cannot be taken out in the middle of the pass.
    DWORD result = DRV_LockMedia(hOwner, h, 1, UWM_MEDIA_LOCK);
    if (result != ORV_OK) {
        Report(654, result);
    } else {
        devio::Sleep(500);
        HPROGRESS progress = PRG_CreateProgress();
        result = CPY_CreateDiskImage(h, pszPath, progress);
        if (result != ORV_OK) {
            const UINT stage =
                m_nMode == MODE_DISC_BACKUP ? IDS_MSG_15158 : m_nMode == MODE_DISC_TO_IMAGE ? IDS_MSG_15222 : 0;
            ReportStage(stage, 744, 749, result);
        } else {
            CCopyProgressDlg dlg;
            // During a one-drive backup this takes over the clock started by BackupWithOneDrive;
            // with no shared dialog it changes nothing.
            StartFrom(dlg);
            result = RunPass(dlg, progress);
        }
        PRG_DestroyProgress(progress);
        // Only reached when the lock succeeded. The progress handle goes first, then the lock, and
        // the flush and close below run on both paths.
        CleanUp(DRV_LockMedia(hOwner, h, 0, UWM_MEDIA_LOCK), 762, &result);
    }
    m_bBusy = 0;
    CleanUp(DRV_FlushDrive(h), 778, &result);
    CleanUp(DRV_CloseDrive(h), 785, &result);
    return result;
}

DWORD CORVCopyCtrl::ReadDiscToIso(HWND hOwner, int nDrive)
{
    if (!hOwner) {
        Report(2060, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    HDRIVE h = OpenJobDrive(hOwner, nDrive, 2087);
    if (!h)
        return ORV_ERR_OPEN_DRIVE;
    m_bBusy = 1;
    devio::Sleep(500);
    DWORD result = DRV_LockMedia(hOwner, h, 1, UWM_MEDIA_LOCK);
    if (result != ORV_OK) {
        Report(2103, result);
    } else {
        devio::Sleep(500);
        HPROGRESS progress = PRG_CreateProgress();
        // Only track 1 is read, as plain data straight into the chosen file; a disc with more
        // tracks needs ReadDiscToImage.
        result = DRV_RippingTrack(h, 1, progress, m_strImagePath);
        if (result != ORV_OK) {
            ReportStage(IDS_MSG_15222, 2187, 2192, result);
        } else {
            CCopyProgressDlg dlg;
            dlg.m_bPlainProgress = TRUE;
            result = RunPass(dlg, progress);
        }
        PRG_DestroyProgress(progress);
        CleanUp(DRV_LockMedia(hOwner, h, 0, UWM_MEDIA_LOCK), 2203, &result);
    }
    m_bBusy = 0;
    CleanUp(DRV_CloseDrive(h), 2216, &result);
    return result;
}

// ---------------------------------------------------------------- writing

void CORVCopyCtrl::DropReadingPass()
{
    // A further copy from the same temporary image has no reading pass.
    if (m_nRepeatCount >= 1 && !m_bReadingPassDropped && m_nPassCount > 1) {
        --m_nPassCount;
        m_bReadingPassDropped = 1;
    }
}

// Writes an image to the disc in the drive and, on request, compares the two. It expects a disc
// that WaitForTargetDisc has accepted. ORV_ERR_NEEDS_FULL_ERASE asks the caller to wait and call
// again with the disc still inserted.
DWORD CORVCopyCtrl::RecordImageFile(HWND hOwner, int nDrive, LPCWSTR pszPath, int nMode, BOOL bCompare)
{
    if (!hOwner) {
        Report(816, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    if (!pszPath) {
        Report(821, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    HDRIVE h = DRV_OpenDrive(nDrive);
    // Guarantees the dialog that both passes below use without checking for null.
    if (!m_pSharedProgress)
        NewSharedProgress();
    if (h == nullptr) {
        OrvMessageBox(hOwner, Str(IDS_MSG_15028), Str(IDS_CAPTION_ERROR), MB_ICONWARNING, IDS_MSG_15028);
        return ORV_ERR_OPEN_DRIVE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        Report(865, ERRCAT_BAD_HANDLE);
        return ORV_ERR_OPEN_DRIVE;
    }
    m_bBusy = 1;
    DWORD result = ORV_OK;
    HDISKIMAGE image = CPY_OpenDiskImage(pszPath);
    if (!IsOpen(image)) {
        if (image == nullptr)
            OrvMessageBox(hOwner, Str(IDS_MSG_15075), Str(IDS_CAPTION_ERROR), MB_ICONWARNING, IDS_MSG_15075);
        // Turned into null so that the clean-up below does not close an image that was never
        // opened.
        image = nullptr;
        result = ORV_ERR_CREATE_FILE;
    } else if ((result = DRV_LockMedia(hOwner, h, 1, UWM_MEDIA_LOCK)) != ORV_OK) {
        Report(903, result);
    } else {
        // An image with CD-Text is written in one go whatever mode was asked for.
        if (CPY_IsCdTextDiskImage(image))
            nMode = ORV_WRITE_DAO;
        HPROGRESS progress = PRG_CreateProgress();
        result = CPY_WriteDiskImage(h, image, static_cast<unsigned long>(nMode), progress, 4);
        if (result != ORV_OK) {
            ReportStage(IDS_MSG_15153, 1020, 1025, result);
        } else {
            DropReadingPass();
            // Follows the mode really used, after the change for CD-Text above.
            m_pSharedProgress->m_bWeightedSingleSession = nMode == ORV_WRITE_TAO_OPEN;
            result = RunPass(*m_pSharedProgress, progress);
            if (result == ORV_ERR_NEEDS_FULL_ERASE) {
                // Takes back the step RunPass made, so the repeated write shows the same pass
                // number; the pending flag makes CheckTargetMedium erase the disc fully even if it
                // looks blank.
                --m_nPassIndex;
                m_bFullErasePending = 1;
            }
        }
        PRG_DestroyProgress(progress);
        // The comparison needs the disc still in the drive and the image still open, so it comes
        // before the unlock, close and eject below. It gets its own progress handle, as the first
        // one is already destroyed.
        if (result == ORV_OK && bCompare) {
            progress = PRG_CreateProgress();
            result = CPY_CompareDiskImage(h, image, progress);
            if (result != ORV_OK)
                ReportStage(IDS_MSG_15154, 1114, 1119, result);
            else
                result = RunPass(*m_pSharedProgress, progress);
            PRG_DestroyProgress(progress);
        }
        CleanUp(DRV_LockMedia(hOwner, h, 0, UWM_MEDIA_LOCK), 1132, &result);
    }
    if (image)
        CleanUp(CPY_CloseDiskImage(image), 1146, &result);
    // Ejected after the unlock, and not at all when the same disc is to be erased and written
    // again.
    if (result != ORV_ERR_NEEDS_FULL_ERASE)
        CleanUp(DRV_EjectMedia(h, TRUE), 1162, &result);
    CleanUp(DRV_FlushDrive(h), 1171, &result);
    CleanUp(DRV_CloseDrive(h), 1178, &result);
    m_bBusy = 0;
    return result;
}

// The counterpart of RecordImageFile for a plain ISO file: the engine reads the file by path, and
// each pass has its own dialog in place of the shared one.
DWORD CORVCopyCtrl::RecordIsoFile(HWND hOwner, int nDrive)
{
    if (!hOwner) {
        Report(2239, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    HDRIVE h = OpenJobDrive(hOwner, nDrive, 2265);
    if (!h)
        return ORV_ERR_OPEN_DRIVE;
    m_bBusy = 1;
    DWORD result = DRV_LockMedia(hOwner, h, 1, UWM_MEDIA_LOCK);
    if (result != ORV_OK) {
        Report(2283, result);
    } else {
        m_nSectorType = ORV_SECTOR_2048;
        HPROGRESS progress = PRG_CreateProgress();
        result = CPY_WriteISOImage(h, static_cast<unsigned long>(m_nWriteMode), ORV_SECTOR_2048, m_strImagePath,
                                   progress);
        if (result != ORV_OK) {
            ReportStage(IDS_MSG_15153, 2370, 2375, result);
        } else {
            DropReadingPass();
            CCopyProgressDlg dlg;
            dlg.m_bPlainProgress = TRUE;
            result = RunPass(dlg, progress);
        }
        PRG_DestroyProgress(progress);
        if (result == ORV_OK && m_bCompare) {
            // The track just written is the last one on the disc, and that is the one compared
            // with the file.
            const WORD lastTrack = DRV_GetLastTrack(h);
            // The comparison takes an open file handle, not a path, so it is opened here and
            // closed once the pass has ended.
            HANDLE file = ::CreateFileW(m_strImagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                // The requested verification cannot run: the run must not end as a success.
                result = ORV_ERR_READ_FILE;
                ReportStage(IDS_MSG_15154, 2399, 2399, result);
            } else {
                progress = PRG_CreateProgress();
                result = CPY_CompareDiskISO(h, lastTrack, ORV_SECTOR_2048, file, progress);
                if (result != ORV_OK) {
                    ReportStage(IDS_MSG_15154, 2472, 2477, result);
                } else {
                    CCopyProgressDlg dlg;
                    dlg.m_bPlainProgress = TRUE;
                    result = RunPass(dlg, progress);
                }
                ::CloseHandle(file);
                PRG_DestroyProgress(progress);
            }
        }
        CleanUp(DRV_LockMedia(hOwner, h, 0, UWM_MEDIA_LOCK), 2492, &result);
    }
    m_bBusy = 0;
    if (result != ORV_ERR_CREATE_FILE) {
        CleanUp(DRV_EjectMedia(h, TRUE), 2510, &result);
        CleanUp(DRV_FlushDrive(h), 2517, &result);
    }
    CleanUp(DRV_CloseDrive(h), 2524, &result);
    return result;
}

// ---------------------------------------------------------------- backups

DWORD CORVCopyCtrl::BackupWithOneDrive(HWND hOwner, int nDrive, int nMode, BOOL bCompare)
{
    // Copies the source into a temporary image, has the disc changed and records from that image
    // as often as the user wants. The image is read only once and removed after the last copy.
    if (!hOwner) {
        Report(381, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    wchar_t folder[MAX_PATH] = {};
    // The chosen folder is used if it fits the buffer, otherwise the system's temporary folder.
    if (!m_strTempFolder.IsEmpty() && m_strTempFolder.GetLength() < MAX_PATH) {
        wcscpy(folder, m_strTempFolder);
    } else {
        wchar_t temp[MAX_PATH] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH, temp);
        // The long form of the path is preferred. If it does not fit, folder is cleared, and an
        // empty folder is then filled with the path as GetTempPathW gave it.
        if (n == 0 || n >= MAX_PATH || ::GetLongPathNameW(temp, folder, MAX_PATH) >= MAX_PATH)
            folder[0] = 0;
        if (!folder[0])
            wcscpy(folder, temp);
    }
    wchar_t image[MAX_PATH];
    if (!MakeTempImagePath(folder, image))
        return ORV_ERR_CREATE_FILE;

    // Must come before the reading pass, which copies its start tick from the shared dialog.
    NewSharedProgress();
    m_bReadingPassDropped = 0;
    DWORD result = ReadDiscToImage(hOwner, nDrive, image);
    // The source comes out after a failure too; after success this makes room for the target disc.
    EjectMedia(nDrive);
    devio::Sleep(1000);
    if (result != ORV_OK) {
        DeleteSharedProgress();
        return result;
    }
    // Marks the start of the disc change; its end is set just before the first recording, so that
    // the waiting time can be told apart from the work.
    m_pSharedProgress->m_dwPauseStart = devio::GetTickCount();
    SetHeaderState(1);
    devio::Sleep(500);
    // The drive must be empty before the wait for a target begins. A source still inside would be
    // checked as a target, and an erasable one would even be offered for erasing.
    if (WaitForNoMedium(nDrive) != ORV_ERR_NOT_READY) {
        EjectMedia(nDrive);
        devio::Sleep(1000);
    }
    for (;;) {
        _MEDIAINFORMATION target;
        if (!WaitOnJobDrive(hOwner, nDrive, 472, &target, &result))
            break;
        if (result == ORV_OK) {
            // Each copy starts from the source's write mode: a DVD+RW target's must not close the
            // next copy's DVD-R open.
            int copyMode = nMode;
            if (target.Media == kDvdPlusRw)
                copyMode = ORV_WRITE_TAO_OPEN;
            else if (target.Media == kDvdRDlSequential && m_dwSourceMedia != kDvdRDlLayerJump)
                copyMode = ORV_WRITE_DAO;
            // Only the first copy has a pause start; it was set after the reading pass and is
            // cleared after the recording.
            if (m_pSharedProgress->m_dwPauseStart)
                m_pSharedProgress->m_dwPauseEnd = devio::GetTickCount();
            result = RecordImageFile(hOwner, nDrive, image, copyMode, bCompare);
            // Cleared so that a further copy does not carry on the clock of the first one, which
            // included the reading pass.
            m_pSharedProgress->m_dwStartTick = 0;
            m_pSharedProgress->m_dwPauseStart = 0;
            m_pSharedProgress->m_dwPauseEnd = 0;
        }
        if (result == ORV_ERR_INVALID_PARAMETER)
            break;
        if (result != ORV_ERR_NEEDS_FULL_ERASE && result != ORV_OK) {
            EjectMedia(nDrive);
            SetHeaderState(1);
        }
        if (result == ORV_OK) {
            SetHeaderState(1);
            if (OrvMessageBox(hOwner, Str(IDS_MSG_15058), AfxGetAppTitle(), MB_ICONQUESTION | MB_YESNO,
                              IDS_MSG_15058) != IDYES) {
                SetHeaderState(0);
                break;  // declining another copy leaves the run a success
            }
            // Tells DropReadingPass that the next copy comes from the image already read.
            ++m_nRepeatCount;
            m_nPassIndex = 0;
            continue;
        }
        SetHeaderState(0);
        // The disc was left in the drive, so the loop goes on and the wait erases it before the
        // next attempt; any other failure ends the backup.
        if (result != ORV_ERR_NEEDS_FULL_ERASE)
            break;
    }
    WIN32_FIND_DATAW found;
    // Every way out of the loop passes here, so the temporary image is removed after success,
    // cancel and failure. The file is looked up first because MFC's CFile::Remove throws when
    // there is nothing to delete.
    HANDLE find = ::FindFirstFileW(image, &found);
    if (find == INVALID_HANDLE_VALUE) {
        Report(558, ERRCAT_BAD_HANDLE);
    } else {
        ::FindClose(find);
        CFile::Remove(image);
    }
    DeleteSharedProgress();
    return result;
}

// At least one language block counts as CD-Text. The audio disk object exists only for this
// question; the drive handle stays open and remains the caller's.
bool CORVCopyCtrl::SourceHasCdText(HDRIVE hSource)
{
    HAUDIODISK disk = AUD_CreateAudiodisk(hSource);
    if (!IsOpen(disk))
        return false;
    const bool cdText = AUD_GetCdTextNumberOfLanguage(disk) > 0;
    AUD_DestroyAudiodisk(disk);
    return cdText;
}

DWORD CORVCopyCtrl::BackupDriveToDrive(HWND hOwner, int nSource, int nTarget, int nMode, BOOL bCompare)
{
    if (!hOwner) {
        Report(1211, ERRCAT_API);
        return ORV_ERR_INVALID_PARAMETER;
    }
    // One round makes one copy. Both drives are opened and closed in each round, and the nesting
    // takes the place of early returns so that the source is closed on every path below its
    // opening.
    for (;;) {
        HDRIVE source = OpenJobDrive(hOwner, nSource, 1243);
        if (!source)
            return ORV_ERR_OPEN_DRIVE;
        DWORD result = ORV_OK;
        bool another = false;
        HDRIVE target = OpenJobDrive(hOwner, nTarget, 1263);
        if (!target) {
            result = ORV_ERR_OPEN_DRIVE;
        } else {
            _MEDIAINFORMATION info;
            result = WaitForTargetDisc(hOwner, nTarget, target, &info);
            if (result != ORV_OK) {
                // The target drive is closed however the wait ended.
                CleanUp(DRV_CloseDrive(target), 1537, &result);
            } else {
                m_bBusy = 1;
                // The source is locked before the target and unlocked after it; if the target's
                // lock fails, only the source's is undone.
                result = DRV_LockMedia(hOwner, source, 1, UWM_MEDIA_LOCK);
                if (result != ORV_OK) {
                    Report(1289, result);
                } else {
                    result = DRV_LockMedia(hOwner, target, 1, UWM_MEDIA_LOCK);
                    if (result != ORV_OK) {
                        Report(1298, result);
                    } else {
                        // Each copy starts from the source's write mode.
                        int copyMode = nMode;
                        // Checked only when the mode is not yet the one needed, which saves a look
                        // at the disc; CD-Text from the source calls for writing in one go.
                        if (copyMode != ORV_WRITE_DAO && SourceHasCdText(source))
                            copyMode = ORV_WRITE_DAO;
                        // One dialog serves both the write and the comparison of this copy.
                        CCopyProgressDlg dlg;
                        HPROGRESS progress = PRG_CreateProgress();
                        result = CPY_WriteDrive(target, source, static_cast<unsigned long>(copyMode), progress, 4);
                        if (result != ORV_OK) {
                            ReportStage(IDS_MSG_15153, 1399, 1404, result);
                        } else {
                            dlg.m_bWeightedSingleSession = copyMode == ORV_WRITE_TAO_OPEN;
                            result = RunPass(dlg, progress);
                        }
                        PRG_DestroyProgress(progress);
                        // Both discs are still locked and their drives open, as the comparison
                        // reads them against each other.
                        if (result == ORV_OK && bCompare) {
                            progress = PRG_CreateProgress();
                            result = CPY_CompareDrive(target, source, progress);
                            if (result != ORV_OK)
                                ReportStage(IDS_MSG_15154, 1480, 1485, result);
                            else
                                result = RunPass(dlg, progress);
                            PRG_DestroyProgress(progress);
                        }
                        CleanUp(DRV_LockMedia(hOwner, target, 0, UWM_MEDIA_LOCK), 1495, &result);
                    }
                    CleanUp(DRV_LockMedia(hOwner, source, 0, UWM_MEDIA_LOCK), 1504, &result);
                }
                m_bBusy = 0;
                // The target is ejected after a failed copy too, so the next round starts with an
                // empty drive; the source stays in for further copies.
                CleanUp(DRV_EjectMedia(target, TRUE), 1519, &result);
                CleanUp(DRV_FlushDrive(target), 1530, &result);
                CleanUp(DRV_CloseDrive(target), 1537, &result);
                if (result == ORV_OK) {
                    another = OrvMessageBox(hOwner, Str(IDS_MSG_15058), AfxGetAppTitle(),
                                            MB_ICONQUESTION | MB_YESNO, IDS_MSG_15058) == IDYES;
                    // Only the pass index starts again; the pass count stays, since a direct copy
                    // has no separate reading pass to drop.
                    if (another)
                        m_nPassIndex = 0;
                }
            }
        }
        CleanUp(DRV_CloseDrive(source), 1568, &result);
        // Declining another copy leaves the run a success.
        if (result != ORV_OK || !another)
            return result;
    }
}
