#include "controllers/orv_copy_ctrl.h"

#include <shlwapi.h>

#include <cwchar>

#include "jobs/copy_progress_dlg.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/modes.h"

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

bool IsOpen(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The lowest medium of the largest class a plain ISO file of this many blocks can be.
DWORD IsoMediaForBlocks(ULONGLONG blocks)
{
    if (blocks < 359847) return 0x1;
    if (blocks < 2295104) return 0x8;
    if (blocks < 4171712) return 0x2000;
    if (blocks < 7361600) return 0x20000;
    if (blocks < 14648576) return 0x80000;
    return 0;
}

}  // namespace

CORVCopyCtrl::CORVCopyCtrl()
    : m_bSourceSupported(0), m_bReadyToStart(0), m_bJobRunning(0), m_bSourceChosen(0), m_bTargetChosen(0),
      m_wTrackCount(0), m_bIsoFile(0), m_bOwnFormat(0), m_bMultiBorder(0), m_bHdMultiTrack(0), m_bAppendable(0),
      m_dwSourceMedia(0), m_ullImageSize(0), m_dwTargetMask(0), m_bFullErasePending(0), m_nMode(0),
      m_nPassCount(1), m_nPassIndex(0), m_nRepeatCount(0), m_ullSourceSize(0), m_nSectorType(0), m_nWriteMode(0),
      m_bCompare(0), m_pSharedProgress(nullptr)
{
}

CORVCopyCtrl::~CORVCopyCtrl() { delete m_pSharedProgress; }

void CORVCopyCtrl::Report(int nLine, DWORD dwCategory, DWORD dwLastError)
{
    CErrorObject(ERRSRC_ORV_COPY_CTRL, nLine, dwCategory, CString(), dwLastError, nullptr);
}

// ---------------------------------------------------------------- tables

void CORVCopyCtrl::SetPassCount(BOOL bTempImage)
{
    const UINT c = m_bCompare ? 1 : 0;
    switch (m_nMode) {
    case MODE_DISC_BACKUP: m_nPassCount = (bTempImage ? 2 : 1) + c; break;
    case MODE_DISC_TO_IMAGE: m_nPassCount = 1; break;
    case MODE_IMAGE_TO_DISC: m_nPassCount = 1 + c; break;
    default: break;
    }
}

DWORD CORVCopyCtrl::GetMultiTrackTargets(DWORD dwMedia) const
{
    switch (dwMedia) {
    case 0x1: case 0x2: case 0x4: return 0x6;
    case 0x10: case 0x40: case 0x80: return 0xD0;
    case 0x8:
        // Only a single-track DVD-ROM also goes to DVD+ media, and to DVD-R DL without borders.
        if (m_wTrackCount != 1)
            return 0xD0;
        return m_bMultiBorder ? 0x23D0 : 0xE3D0;
    case 0x100: return 0x2300;
    case 0x200: return 0x2200;
    case 0x2000: return 0x2000;
    case 0x4000: return 0x4000;
    case 0x8000: return 0x8000;
    case 0x10000: case 0x20000: return m_bHdMultiTrack ? 0x20000 : 0xA0000;
    case 0x80000: return 0x80000;
    default: return 0;
    }
}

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
    if (m_nMode == MODE_IMAGE_TO_DISC && m_bIsoFile) {
        m_dwTargetMask = GetIsoTargets(m_dwSourceMedia) & dwWritable;
        return m_dwTargetMask;
    }
    if (m_wTrackCount == 0)
        return m_dwTargetMask;
    const DWORD table =
        m_wTrackCount > 1 ? GetMultiTrackTargets(m_dwSourceMedia) : GetSingleTrackTargets(m_dwSourceMedia);
    DWORD mask = table & dwWritable;
    if (mask & kDvdRDlLayerJump)
        mask |= kDvdRDlSequential;
    m_dwTargetMask = mask;
    return mask;
}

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
    m_ullImageSize = static_cast<ULONGLONG>(size.QuadPart);

    CString ext = m_strImagePath.Right(4);
    ext.MakeLower();
    HDISKIMAGE image = CPY_OpenDiskImage(m_strImagePath);
    if (IsOpen(image)) {
        const WORD count = CPY_GetTrackInformation(image, 0, nullptr);
        if (count == 0) {
            // Nothing to write: an image without tracks must not keep the previous image's facts.
            CPY_CloseDiskImage(image);
            return FALSE;
        }
        _TRACKINFORMATION last = {};
        for (WORD i = 1; i <= count; ++i) {
            _TRACKINFORMATION rec = {};
            CPY_GetTrackInformation(image, i, &rec);
            pTracks->Add(rec);
            last = rec;
        }
        m_ullImageSize = (static_cast<ULONGLONG>(last.Start) + last.Length) * kBlock;
        m_wTrackCount = count;
        m_dwSourceMedia = CPY_GetMediaDiskImage(image);
        m_bMultiBorder = (m_dwSourceMedia & kBorderedBits) && (last.TrackNumber > 1 || last.SessionNumber > 1);
        m_bAppendable = CPY_IsAppendDiskImage(image) ? 1 : 0;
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
    CString out;
    bool rwDone = false, dlDone = false;
    for (int bit = 0; bit < 32; ++bit) {
        const DWORD b = 1u << bit;
        if (!(dwMask & b) || b == kDvdRamBit)
            continue;
        if (b & kDvdRwBits) {
            if (rwDone)
                continue;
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

void CORVCopyCtrl::AdjustWriteModeForTarget(DWORD dwTargetMedia)
{
    if (dwTargetMedia == kDvdPlusRw)
        m_nWriteMode = ORV_WRITE_TAO_OPEN;
    else if (dwTargetMedia == kDvdRDlSequential && m_dwSourceMedia != kDvdRDlLayerJump)
        m_nWriteMode = ORV_WRITE_DAO;
}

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
    m_dwSourceMedia = 0;
    const _MEDIAINFORMATION& mi = pSource->mediaInfo;
    const wchar_t letter = DriveLetter(pSource);

    bool describe = false;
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
        m_bMultiBorder = (mi.Media & kBorderedBits) && (last.TrackNumber > 1 || last.SessionNumber > 1);
        m_bHdMultiTrack = (mi.Media & 0x20000) && last.TrackNumber > 1;
        if (!appendable && (last.TrackNumber == 1 || (mi.Media & kCdBits)))
            m_nWriteMode = ORV_WRITE_DAO;
        else if (appendable)
            m_nWriteMode = ORV_WRITE_TAO_OPEN;
        else
            m_nWriteMode = ORV_WRITE_TAO_CLOSE;
    }

    m_bSourceSupported = 0;
    if (mi.Media & pSource->deviceSpecs.ReadableMedia) {
        HDRIVE drive = DRV_OpenDrive(pSource->nDriveNumber);
        if (!IsOpen(drive)) {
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
    m_ullSourceSize = pSource->mediaInfo.RecordedEnd * kBlock;
    bool showList = true;
    const DWORD writable = pTarget->deviceSpecs.WritableMedia;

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
    if (pTracks->GetSize() == 1 && pTracks->GetAt(0).Type == 1) {
        m_bIsoFile = 1;
    } else {
        m_strTargetStatus = Str(pTracks->GetSize() == 1 ? IDS_MSG_15137 : IDS_MSG_15138);
        m_bOwnFormat = 1;
        m_bIsoFile = 0;
    }
    m_strTargetStatus += Str(m_bIsoFile ? IDS_MSG_15139 : IDS_MSG_15140);
    if (!m_strImagePath.IsEmpty()) {
        m_strTargetAdvice = Str(IDS_MSG_15141);
        m_bReadyToStart = 1;
    } else {
        m_strTargetAdvice = Str(IDS_MSG_15142);
    }
    return m_bSourceSupported;
}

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
    m_dwSourceMedia = 0;
    m_ullImageSize = 0;
    if (m_strImagePath.IsEmpty()) {
        m_strTargetAdvice = Str(IDS_MSG_15143);
        return TRUE;
    }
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
        if (ti.Capacity * kBlock < m_ullImageSize) {
            m_strTargetStatus = Str(IDS_MSG_15146);
            m_strTargetAdvice = Str(IDS_MSG_15204);
        } else {
            m_strTargetAdvice = Str(IDS_MSG_15147);
            m_bReadyToStart = 1;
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
