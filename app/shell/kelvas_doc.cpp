/*
 * Holds the state the main window works on, namely the drive list, the tracks and names of the
 * source CD and the current mode, and forwards disc work to one of three controllers. SetMode
 * points m_pCurrentCtrl at the audio, data or copy controller, and the drive, media and track
 * calls mostly go through that pointer, while audio and data-disc calls name their controller
 * directly. The drive list is sorted by drive number and carries the source and target marks,
 * which other methods look up each time instead of storing a drive number. Each record owns its
 * root item ID list, and the CD name arrays are owned here too. LoadSourceCdTrackNames must run
 * before titles, artists or lengths can be looked up.
 */
#include "shell/kelvas_doc.h"

#include "frame/main_frame_ctrl.h"
#include "jobs/wmp_cd_info.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/modes.h"

#include <cwchar>
#include <cwctype>

IMPLEMENT_DYNCREATE(CKelvasDoc, CDocument)

CRuntimeClass* KelvasDocumentClass() { return RUNTIME_CLASS(CKelvasDoc); }

namespace {

// An audio CD has at most 99 tracks; name counts are capped here and RipSourceTrack refuses higher
// numbers.
constexpr int kMaxNames = 99;
constexpr int kNameChars = 259;  // a folder name or candidate, without its terminator

// The count must be the one recorded when the array was received, since it is handed on with the
// pointer. Both are cleared through the references, so a second call does nothing.
void FreeNames(wchar_t**& pp, int& nEntries)
{
    if (pp) CORVAudioCtrl::FreeCdTextArray(pp, nEntries);
    pp = nullptr;
    nEntries = 0;
}

}  // namespace

CKelvasDoc::CKelvasDoc()
    : m_pCurrentCtrl(nullptr),
      m_pAudioList(nullptr),
      m_nMode(MODE_AUDIO_CD),
      m_ppTitles(nullptr),
      m_nTitleEntries(0),
      m_ppArtists(nullptr),
      m_nArtistEntries(0),
      m_wNameCount(0),
      m_pCdInfo(nullptr),
      m_nWriteState(WRITESTATE_IDLE)
{
    // Must come before BuildDriveList, which already locks and queries drives through this
    // pointer.
    m_pCurrentCtrl = &m_audioCtrl;
    BuildDriveList();
}

CKelvasDoc::~CKelvasDoc()
{
    FreeTrackNames();
    // Every listed drive is unlocked, not just the target, so that no disc stays locked in after
    // the program ends. This needs the list and therefore comes before FreeDriveList.
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;)
        m_pCurrentCtrl->LockMedia(0, m_driveList.GetNext(pos).nDriveNumber);
    delete m_pCdInfo;
    m_pCdInfo = nullptr;
    m_sourceTracks.RemoveAll();
    m_cdTextTracks.RemoveAll();
    FreeDriveList();
}

BOOL CKelvasDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

// nLine is a fixed number chosen by the caller to identify the place, not the current source line.
// The temporary object shows its box while it is being constructed, so the call returns after the
// user has closed it.
void CKelvasDoc::Report(int nLine)
{
    CErrorObject(ERRSRC_KELVAS_DOC, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// An unknown mode returns early and leaves both the controller and m_nMode as they were, so the
// two stay in step.
void CKelvasDoc::SetMode(int nMode)
{
    switch (nMode) {
    case MODE_AUDIO_CD: m_pCurrentCtrl = &m_audioCtrl; break;
    case MODE_DATA_DISC: m_pCurrentCtrl = &m_dataCtrl; break;
    case MODE_DISC_BACKUP:
    case MODE_DISC_TO_IMAGE:
    case MODE_IMAGE_TO_DISC:
        m_pCurrentCtrl = &m_copyCtrl;
        // The copy controller's target checks depend on its mode (an ISO file is judged by its
        // own table only in image to disc): it must know the mode before the first job.
        m_copyCtrl.m_nMode = nMode;
        break;
    default: return;
    }
    m_nMode = nMode;
}


// The path goes in as an argument of "%s" and not as the format itself, so a percent sign in a
// file name is kept. NULL clears the path.
void CKelvasDoc::SetImagePath(LPCWSTR pszPath) { m_copyCtrl.m_strImagePath.Format(L"%s", pszPath ? pszPath : L""); }

// ---------------------------------------------------------------- audio forwarders

int CKelvasDoc::GetAudioDiscType(int nDrive) { return m_audioCtrl.GetAudioDiscType(nDrive); }

int CKelvasDoc::GetWaveDataLength(LPCWSTR pszPath, DWORD* pdwLength)
{
    if (!pszPath) return 0;
    return m_audioCtrl.GetWaveDataLength(pszPath, pdwLength);
}

// ---------------------------------------------------------------- data-disc forwarders

int CKelvasDoc::AccessVolumeLabel(LPWSTR pszLabel, int bSet)
{
    // The same buffer is read when bSet is nonzero and filled otherwise, so for reading it must be
    // writable and large enough for the label.
    return bSet ? m_dataCtrl.SetVolumeLabel(pszLabel) : m_dataCtrl.GetVolumeLabel(pszLabel);
}

HDATADISKFILE CKelvasDoc::GetDataRoot() { return m_dataCtrl.GetRoot(); }

// The answer is checked as well as the argument, so callers walking the tree need only test for
// NULL.
HDATADISKFILE CKelvasDoc::GetDataParent(HDATADISKFILE hNode)
{
    if (!IsValidNode(hNode)) return nullptr;
    HDATADISKFILE h = m_dataCtrl.GetParent(hNode);
    return IsValidNode(h) ? h : nullptr;
}

HDATADISKFILE CKelvasDoc::GetDataChild(HDATADISKFILE hNode)
{
    if (!IsValidNode(hNode)) return nullptr;
    HDATADISKFILE h = m_dataCtrl.GetChild(hNode);
    return IsValidNode(h) ? h : nullptr;
}

HDATADISKFILE CKelvasDoc::GetDataNext(HDATADISKFILE hNode)
{
    if (!IsValidNode(hNode)) return nullptr;
    return m_dataCtrl.GetNext(hNode);
}

int CKelvasDoc::GetDataSourceFilename(HDATADISKFILE hNode, LPWSTR pszBuffer)
{
    if (!IsValidNode(hNode) || !pszBuffer) return 0;
    return m_dataCtrl.GetSourcePath(hNode, pszBuffer);
}

int CKelvasDoc::GetDataFilename(HDATADISKFILE hNode, LPWSTR pszBuffer)
{
    // An invalid node would reach the engine through this forwarder alone.
    if (!pszBuffer || !IsValidNode(hNode)) return 0;
    return m_dataCtrl.GetDiscPath(hNode, pszBuffer);
}

BOOL CKelvasDoc::GetDataFindData(HDATADISKFILE hNode, WIN32_FIND_DATAW* pFindData)
{
    if (!IsValidNode(hNode)) return FALSE;
    // GetFindData reports success as 0, so the comparison turns it into TRUE.
    return m_dataCtrl.GetFindData(hNode, pFindData) == 0;
}

HDATADISKFILE CKelvasDoc::FindDataFullPath(LPCWSTR pszDiscPath)
{
    if (!pszDiscPath) return nullptr;
    HDATADISKFILE h = m_dataCtrl.FindFullPath(pszDiscPath);
    return IsValidNode(h) ? h : nullptr;
}

ULONGLONG CKelvasDoc::GetDataDiscSize() { return m_dataCtrl.GetDataDiscSize(); }

// Climbs from hStart through the parents and returns FALSE on meeting hTested; hStart itself
// counts. The climb ends before hStop is compared, so hTested equal to hStop gives TRUE. With
// root/A/B, a start at B, A tested and the root as stop, B is passed, A matches and the result is
// FALSE.
BOOL CKelvasDoc::IsNotAncestor(HDATADISKFILE hStop, HDATADISKFILE hTested, HDATADISKFILE hStart)
{
    for (HDATADISKFILE h = hStart; h && h != hStop; h = GetDataParent(h))
        if (h == hTested) return FALSE;
    return TRUE;
}

int CKelvasDoc::MoveDataItem(HDATADISKFILE hNode, HDATADISKFILE hNewParent)
{
    if (!IsValidNode(hNode)) return 0;
    return m_dataCtrl.Move(hNode, hNewParent);
}

BOOL CKelvasDoc::DeleteDataItem(HDATADISKFILE hNode)
{
    if (!IsValidNode(hNode)) return FALSE;
    return m_dataCtrl.Delete(hNode) ? TRUE : FALSE;
}

HDATADISKFILE CKelvasDoc::RenameDataItem(HDATADISKFILE hNode, CString strName)
{
    if (!IsValidNode(hNode) || strName.IsEmpty()) return nullptr;
    return m_dataCtrl.Rename(hNode, strName);
}

HDATADISKFILE CKelvasDoc::CreateDataFolder(HDATADISKFILE hParent, LPCWSTR pszName)
{
    if (!pszName || !*pszName) return nullptr;
    const size_t len = wcslen(pszName);
    // Guarantees that the copy below fits: 259 characters and the terminator fill the candidate
    // array exactly.
    if (len > (size_t)kNameChars) return nullptr;
    wchar_t candidate[kNameChars + 1];
    wcscpy(candidate, pszName);
    const wchar_t* dot = wcsrchr(pszName, L'.');
    // Counts up until the parent has no child of that name. The number goes before the last dot,
    // so "Set.old" becomes "Set(1).old", then "Set(2).old"; without a dot it goes at the end. Each
    // try is built from pszName and not from the previous candidate, or the numbers would pile up.
    for (int n = 1; IsValidNode(m_dataCtrl.FindChild(hParent, candidate)); ++n) {
        int written = dot ? swprintf(candidate, kNameChars + 1, L"%.*ls(%d).%ls", (int)(dot - pszName), pszName, n, dot + 1)
                          : swprintf(candidate, kNameChars + 1, L"%ls(%d)", pszName, n);
        // swprintf returns a negative value when the text does not fit. Giving up here creates no
        // folder, rather than one with a truncated name.
        if (written < 0 || written > kNameChars) return nullptr;
    }
    HDATADISKFILE h = m_dataCtrl.CreateFolder(hParent, candidate);
    return IsValidNode(h) ? h : nullptr;
}

BOOL CKelvasDoc::IsBootImage(int nWhich)
{
    if (nWhich != 0 && nWhich != 1) return FALSE;
    return m_dataCtrl.IsBootImage(nWhich);
}

BOOL CKelvasDoc::ReadBootImage(CWnd* pOwner, int nFloppyDrive, LPCWSTR pszPath, int nEmulation)
{
    // With a drive given, these three values read the image from that drive and ignore pszPath,
    // but only for a live owner window. Any other combination reads the file and needs the path.
    if (nFloppyDrive != 0 && nEmulation >= 15043 && nEmulation <= 15045) {
        if (!pOwner || !::IsWindow(pOwner->GetSafeHwnd())) return FALSE;
        return m_dataCtrl.ReadBootImageDrive(0, nFloppyDrive);
    }
    if (!pszPath) return FALSE;
    return m_dataCtrl.ReadBootImageFile(pszPath, nEmulation, 0);
}

int CKelvasDoc::CreateBootImageEntry(LPCWSTR pszName)
{
    if (!pszName || !*pszName) return 0;
    return m_dataCtrl.CreateBootImageEntry(pszName);
}

int CKelvasDoc::SaveBootImageFile(LPCWSTR pszPath)
{
    if (!pszPath || !*pszPath) return 0;
    return m_dataCtrl.SaveBootImage(pszPath);
}

int CKelvasDoc::DeleteBootImage()
{
    if (!m_dataCtrl.IsBootImage(0)) return 0;
    return m_dataCtrl.DeleteBootImage();
}

int CKelvasDoc::ImportDiscSession() { return m_dataCtrl.ImportDiscSession(); }

int CKelvasDoc::ResetDataDisc()
{
    m_dataCtrl.ResetDataDisc();
    return 1;
}

int CKelvasDoc::SaveProject(LPCWSTR pszPath)
{
    if (!pszPath) return 0;
    return m_dataCtrl.SaveProject(pszPath);
}

int CKelvasDoc::LoadProject(LPCWSTR pszPath)
{
    if (!pszPath) return 0;
    return m_dataCtrl.LoadProject(pszPath);
}



// ---------------------------------------------------------------- drive list

void CKelvasDoc::FreeDriveList()
{
    // The list holds plain records, so RemoveAll alone would leak the item lists. They come from
    // the shell, whose allocator is the COM task allocator.
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;) {
        tagDRIVEPARAM& r = m_driveList.GetNext(pos);
        if (r.pRootItem) ::CoTaskMemFree(r.pRootItem);
        r.pRootItem = nullptr;
    }
    m_driveList.RemoveAll();
}

POSITION CKelvasDoc::FindDrive(int nDrive)
{
    for (POSITION pos = m_driveList.GetHeadPosition(); pos; m_driveList.GetNext(pos))
        if (m_driveList.GetAt(pos).nDriveNumber == nDrive) return pos;
    return nullptr;
}

int CKelvasDoc::BuildDriveList()
{
    FreeDriveList();
    // All queries of the scan run between this call and its counterpart at the end; an early
    // return added in between would skip the second call.
    m_pCurrentCtrl->LockMedia(1, 0);
    wchar_t roots[260] = {};
    DWORD len = ::GetLogicalDriveStringsW(260, roots);
    if (len > 0 && len < 260) {
        // The buffer holds strings such as "C:\" and "D:\" one after another, closed by an empty
        // one, so each step skips a string and its terminator. The full set of 26 needs 105
        // characters, well within 260.
        for (const wchar_t* p = roots; *p; p += wcslen(p) + 1) {
            if (::GetDriveTypeW(p) != DRIVE_CDROM) continue;
            tagDRIVEPARAM record;
            FillDriveRecord(std::towupper(p[0]) - L'A' + 1, &record);
            if (!AddDriveRecord(record) && record.pRootItem) ::CoTaskMemFree(record.pRootItem);
        }
    }
    m_pCurrentCtrl->LockMedia(0, 0);
    return 1;
}

BOOL CKelvasDoc::FillDriveRecord(int nDrive, tagDRIVEPARAM* pRecord)
{
    if (!pRecord) {
        Report(371);
        return FALSE;
    }
    // Cleared first, so that a query that fails leaves zeros: WritableMedia then reads as 0 and
    // the drive is not taken for a writer.
    memset(pRecord, 0, sizeof *pRecord);
    pRecord->nDriveNumber = nDrive;
    CString root;
    root.Format(L"%c:\\", L'A' + nDrive - 1);
    pRecord->pRootItem = PathToItemIdList(root);
    DWORD info = m_pCurrentCtrl->QueryDeviceInfo(nDrive, &pRecord->deviceInfo);
    DWORD specs = m_pCurrentCtrl->QueryDeviceSpecifications(nDrive, &pRecord->deviceSpecs);
    // The media result is stored, not judged: the return value depends on the two device queries
    // alone, so a drive without a disc can still succeed.
    pRecord->dwMediaResult = m_pCurrentCtrl->QueryMediaInformation(nDrive, &pRecord->mediaInfo);
    pRecord->bSource = FALSE;
    pRecord->bTarget = FALSE;
    return info == ORV_OK && specs == ORV_OK;
}

BOOL CKelvasDoc::AddDriveRecord(tagDRIVEPARAM record)
{
    // The new record is not in the list yet, so 0 means that no listed drive has the mark. The
    // first drive added becomes the source and its tracks are read at once.
    if (GetSourceDrive() == 0) {
        record.bSource = TRUE;
        ReadTrackList(record.nDriveNumber);
    }
    if (GetTargetDrive() == 0) {
        record.bTarget = TRUE;
    } else if (record.deviceSpecs.WritableMedia != 0) {
        // A drive that cannot write keeps the mark only until one that can is found: a reader
        // listed first would otherwise refuse every disc.
        POSITION pos = FindDrive(GetTargetDrive());
        // For example, reader D is added first and gets the mark; when writer E follows, D loses
        // it and E takes it. A later writer F changes nothing, since E can write.
        if (pos && m_driveList.GetAt(pos).deviceSpecs.WritableMedia == 0) {
            m_driveList.GetAt(pos).bTarget = FALSE;
            record.bTarget = TRUE;
        }
    }
    // An item list whose first cb is 0 is empty and names the desktop, not the drive, so a drive
    // that reads media gets a second attempt at its root.
    if (record.deviceSpecs.ReadableMedia != 0 && (!record.pRootItem || record.pRootItem->mkid.cb == 0)) {
        if (record.pRootItem) ::CoTaskMemFree(record.pRootItem);
        CString root;
        root.Format(L"%c:\\", L'A' + record.nDriveNumber - 1);
        record.pRootItem = PathToItemIdList(root);
        if (!record.pRootItem) return FALSE;
    }
    // Keeps the list in ascending drive order. The Promote methods depend on it when they look for
    // a neighbour.
    for (POSITION pos = m_driveList.GetHeadPosition(); pos; m_driveList.GetNext(pos)) {
        if (m_driveList.GetAt(pos).nDriveNumber > record.nDriveNumber) {
            m_driveList.InsertBefore(pos, record);
            return TRUE;
        }
    }
    m_driveList.AddTail(record);
    return TRUE;
}

// A source or target mark disappears with the record and is not passed on. To hand it to another
// drive, call the matching Promote method first, while this drive is still listed.
BOOL CKelvasDoc::RemoveDriveRecord(int nDrive)
{
    POSITION pos = FindDrive(nDrive);
    if (!pos) return FALSE;
    if (m_driveList.GetAt(pos).pRootItem) ::CoTaskMemFree(m_driveList.GetAt(pos).pRootItem);
    m_driveList.RemoveAt(pos);
    return TRUE;
}

BOOL CKelvasDoc::GetDriveRecord(int nDrive, tagDRIVEPARAM* pRecord)
{
    if (!pRecord) {
        Report(643);
        return FALSE;
    }
    // The caller receives a copy whose pRootItem still points at the list's own item. It must not
    // be freed there, and it becomes invalid once the record is removed or the list rebuilt.
    POSITION pos = FindDrive(nDrive);
    if (!pos) return FALSE;
    *pRecord = m_driveList.GetAt(pos);
    return TRUE;
}

BOOL CKelvasDoc::RefreshDriveMedia(int nDrive)
{
    // Remembered, so that the unlock at the end happens exactly when the lock was made.
    const BOOL bLocked = GetTargetDrive() != 0;
    if (bLocked) m_pCurrentCtrl->LockMedia(1, GetTargetDrive());
    POSITION pos = FindDrive(nDrive);
    if (pos) {
        tagDRIVEPARAM& r = m_driveList.GetAt(pos);
        r.dwMediaResult = m_dataCtrl.QueryMediaInformation(nDrive, &r.mediaInfo);
        // m_sourceTracks describes the source drive only; refreshing another drive must not
        // replace it.
        if (r.bSource) ReadTrackList(nDrive);
    }
    if (bLocked) m_pCurrentCtrl->LockMedia(0, GetTargetDrive());
    // TRUE means that the drive is listed. Whether the disc could be read is in its dwMediaResult.
    return pos != nullptr;
}

// Exactly the records with this number keep the mark, so an unlisted drive leaves no source at
// all. The track list is not reread here and describes the former drive until ReadTrackList runs.
void CKelvasDoc::SetSourceDrive(int nDrive)
{
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;) {
        tagDRIVEPARAM& r = m_driveList.GetNext(pos);
        r.bSource = r.nDriveNumber == nDrive;
    }
    m_copyCtrl.m_bSourceChosen = 1;
}

int CKelvasDoc::SetTargetDrive(int nDrive)
{
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;) {
        tagDRIVEPARAM& r = m_driveList.GetNext(pos);
        // Choosing a drive that cannot write clears the mark everywhere. The method still returns
        // 1, so only GetTargetDrive, then 0, tells the caller.
        r.bTarget = r.nDriveNumber == nDrive && r.deviceSpecs.WritableMedia != 0;
    }
    m_copyCtrl.m_bTargetChosen = 1;
    return 1;
}

int CKelvasDoc::GetSourceDrive()
{
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& r = m_driveList.GetNext(pos);
        if (r.bSource) return r.nDriveNumber;
    }
    // Drive numbers start at A = 1, which leaves 0 free to mean that no drive is marked.
    return 0;
}

int CKelvasDoc::GetTargetDrive()
{
    for (POSITION pos = m_driveList.GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& r = m_driveList.GetNext(pos);
        if (r.bTarget) return r.nDriveNumber;
    }
    return 0;
}

// Marks the following drive, or the preceding one when nDrive is last: with D, E and F listed, F
// hands over to E. The old mark is not cleared, so two drives are marked until nDrive's record is
// removed. Returns 0 when nDrive is not the source or is the only drive.
int CKelvasDoc::PromoteSourceDrive(int nDrive)
{
    POSITION pos = FindDrive(nDrive);
    if (!pos || !m_driveList.GetAt(pos).bSource) return 0;
    POSITION next = pos;
    m_driveList.GetNext(next);
    if (!next) {
        next = pos;
        m_driveList.GetPrev(next);
    }
    if (!next) return 0;
    m_driveList.GetAt(next).bSource = TRUE;
    return m_driveList.GetAt(next).nDriveNumber;
}

int CKelvasDoc::PromoteTargetDrive(int nDrive)
{
    POSITION pos = FindDrive(nDrive);
    if (!pos || !m_driveList.GetAt(pos).bTarget) return 0;
    POSITION p = pos;
    m_driveList.GetNext(p);
    // Looks for the nearest writer after nDrive, then below for the nearest one before it. With D
    // a writer, E the target and F a reader, F is skipped and D is chosen. As with the source, E
    // keeps its mark until its record goes.
    while (p) {
        tagDRIVEPARAM& r = m_driveList.GetNext(p);
        if (r.deviceSpecs.WritableMedia) {
            r.bTarget = TRUE;
            return r.nDriveNumber;
        }
    }
    p = pos;
    m_driveList.GetPrev(p);
    while (p) {
        tagDRIVEPARAM& r = m_driveList.GetPrev(p);
        if (r.deviceSpecs.WritableMedia) {
            r.bTarget = TRUE;
            return r.nDriveNumber;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- media and tracks

DWORD CKelvasDoc::GetMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo)
{
    if (!pInfo) {
        Report(945);
        return ORV_ERR_INVALID_PARAMETER;
    }
    return m_pCurrentCtrl->GetMediaInformation(nDrive, pInfo);
}

int CKelvasDoc::GetTrackInformation(int nDrive, WORD wTrack, _TRACKINFORMATION* pInfo)
{
    // Track 0 asks for the number of tracks and needs no structure, which is how ReadTrackList
    // gets its count; any other track has to be given somewhere to write.
    if (wTrack != 0 && !pInfo) {
        Report(619);
        return 0;
    }
    return m_pCurrentCtrl->QueryTrackInformation(nDrive, wTrack, pInfo, 0);
}

int CKelvasDoc::ReadTrackList(int nDrive)
{
    m_sourceTracks.RemoveAll();
    const int target = GetTargetDrive();
    if (target) m_pCurrentCtrl->LockMedia(1, target);
    const int count = GetTrackInformation(nDrive, 0, nullptr);
    for (int n = 1; n <= count; ++n) {
        _TRACKINFORMATION track = {};
        // Tracks that cannot be read are left out, so an index in m_sourceTracks need not be the
        // track number less one.
        if (GetTrackInformation(nDrive, (WORD)n, &track)) m_sourceTracks.Add(track);
    }
    if (target) m_pCurrentCtrl->LockMedia(0, target);
    return 1;
}

BOOL CKelvasDoc::LockTargetMedia(int nLock, int nDrive)
{
    if (GetTargetDrive() == 0) return FALSE;
    return m_pCurrentCtrl->LockMedia(nLock, nDrive) == ORV_OK;
}

BOOL CKelvasDoc::EraseDisc(int nQuick, int nDrive) { return m_pCurrentCtrl->EraseMedia(nQuick == 1 ? 1 : 0, nDrive); }

BOOL CKelvasDoc::EjectDisc(int nWhich)
{
    // 0 and 1 stand for the target and the source; higher values are drive numbers. The number 1
    // therefore never means drive A here, and without a marked drive 0 is passed on.
    int drive = nWhich == 0 ? GetTargetDrive() : nWhich == 1 ? GetSourceDrive() : nWhich;
    return m_pCurrentCtrl->EjectMedia(drive);
}

// ---------------------------------------------------------------- source CD names

void CKelvasDoc::FreeTrackNames()
{
    FreeNames(m_ppTitles, m_nTitleEntries);
    FreeNames(m_ppArtists, m_nArtistEntries);
    m_wNameCount = 0;
}

// The fallback in LoadSourceCdTrackNames needs this object, so it has to be created before the
// names are loaded.
void CKelvasDoc::RecreateCdInfo()
{
    delete m_pCdInfo;
    m_pCdInfo = new WmpCdInfo;
}

void CKelvasDoc::DeleteCdInfo()
{
    delete m_pCdInfo;
    m_pCdInfo = nullptr;
}

// Old names and lengths are dropped first, so they never outlive a disc change. CD-Text is tried
// first, then the media player's data if that is enabled. The result is 1 in every case, even when
// nothing was found; m_wNameCount tells the difference.
int CKelvasDoc::LoadSourceCdTrackNames(int nLoad, int nDrive)
{
    FreeTrackNames();
    m_cdTextTracks.RemoveAll();
    if (!nLoad) return 1;
    if (m_audioCtrl.GetAudioDiscType(nDrive) == 0) return 1;
    wchar_t** titles = nullptr;
    wchar_t** artists = nullptr;
    WORD count = m_audioCtrl.ReadCdText(&titles, &artists, m_cdTextTracks, nDrive);
    if (count) {
        // The reader hands out count + 1 entries in each array.
        m_ppTitles = titles;
        m_nTitleEntries = titles ? count + 1 : 0;
        m_ppArtists = artists;
        m_nArtistEntries = artists ? count + 1 : 0;
        m_wNameCount = (WORD)(count > kMaxNames ? kMaxNames : count);
        return 1;
    }
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (pCtrl && m_pCdInfo && pCtrl->m_audioSettings.bUseWmp) {
        DWORD info = m_pCdInfo->GetCdInfo(&titles, &artists, nDrive);
        WORD n = LOWORD(info);
        if (n) {
            // These arrays are released later by the same FreeNames as the CD-Text ones, so both
            // sources must allocate them in the same way. The count in the low word excludes entry
            // 0, hence n + 1 entries.
            m_ppTitles = titles;
            m_nTitleEntries = titles ? n + 1 : 0;
            m_ppArtists = artists;
            m_nArtistEntries = artists ? n + 1 : 0;
            m_wNameCount = (WORD)(n > kMaxNames ? kMaxNames : n);
        } else {
            // No arrays: the names stay empty, only lengths can be looked up.
            INT_PTR tracks = m_cdTextTracks.GetSize();
            m_wNameCount = (WORD)(tracks > kMaxNames ? kMaxNames : tracks);
        }
    }
    return 1;
}

BOOL CKelvasDoc::GetSourceTrackInfo(int nTrack, CString* pTitle, CString* pArtist, DWORD* pdwLength)
{
    // Name arrays are indexed by track number, with entry 0 in front, while the lengths start at
    // 0: track 3 uses m_ppTitles[3] and m_cdTextTracks[2]. A missing name leaves the caller's
    // string untouched.
    if (nTrack >= 1 && nTrack <= m_wNameCount && m_ppTitles && m_ppArtists) {
        // Only entries that exist are read: an array may be shorter than the name count.
        if (pTitle && m_ppTitles[0] && nTrack < m_nTitleEntries && m_ppTitles[nTrack]) *pTitle = m_ppTitles[nTrack];
        if (pArtist && m_ppArtists[0] && nTrack < m_nArtistEntries && m_ppArtists[nTrack]) *pArtist = m_ppArtists[nTrack];
    }
    // The return value speaks for the length alone; a title or artist may have been filled in even
    // when it is FALSE.
    if (nTrack < 1 || nTrack > m_cdTextTracks.GetSize() || !pdwLength) return FALSE;
    *pdwLength = m_cdTextTracks[nTrack - 1].Length;
    return TRUE;
}

BOOL CKelvasDoc::GetCdaTrackInfo(LPCWSTR pszPath, CString* pTitle, CString* pArtist, DWORD* pdwLength)
{
    if (!pszPath) return FALSE;
    // Reduces the path to its bare name and takes the number behind the first five characters:
    // "D:\Track07.cda" becomes "track07", then "07", then 7. Text without digits there gives 0,
    // which finds neither names nor a length.
    CString name = pszPath;
    int slash = name.ReverseFind(L'\\');
    if (slash >= 0) name = name.Mid(slash + 1);
    int dot = name.ReverseFind(L'.');
    if (dot >= 0) name = name.Left(dot);
    name.MakeLower();
    // Only the characters after the fifth are read, and only those that exist.
    int nTrack = name.GetLength() > 5 ? _wtoi((LPCWSTR)name + 5) : 0;
    // Unlike in GetSourceTrackInfo, a track beyond the name count is refused outright, even if its
    // length is known.
    if (nTrack > m_wNameCount) return FALSE;
    if (nTrack >= 1 && m_ppTitles && m_ppArtists) {
        if (pTitle && m_ppTitles[0] && nTrack < m_nTitleEntries && m_ppTitles[nTrack]) *pTitle = m_ppTitles[nTrack];
        if (pArtist && m_ppArtists[0] && nTrack < m_nArtistEntries && m_ppArtists[nTrack]) *pArtist = m_ppArtists[nTrack];
    }
    if (m_cdTextTracks.IsEmpty() || !pdwLength) return FALSE;
    if (nTrack < 1 || nTrack > m_cdTextTracks.GetSize()) return FALSE;
    *pdwLength = m_cdTextTracks[nTrack - 1].Length;
    return TRUE;
}

CString CKelvasDoc::RipSourceTrack(int nTrack, int nDrive, LPCWSTR pszFolder)
{
    // A track number outside 1 to 99 never reaches the controller; the empty string stands for no
    // file.
    if (nTrack < 1 || nTrack > kMaxNames) return CString();
    return m_audioCtrl.RipTrackToTempWav(nTrack, nDrive, pszFolder);
}
