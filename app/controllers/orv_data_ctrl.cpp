/*
 * Holds the file tree of a data disc together with the drive it is meant for, and takes both from
 * import to recording. RecreateDataDisc starts over with an empty tree and tries
 * ImportDiscSession, which on success leaves the drive open in m_hKeptDrive. The tree, label,
 * option and boot methods then work on that tree through the engine. WriteDataDisc hands the drive
 * to the write dialog and, if a comparison is set, waits for the mount and compares. A null tree
 * means there is nothing to work on, so an invalid tree handle from the engine is replaced by
 * null.
 */
#include "controllers/orv_data_ctrl.h"

#include <cstring>

#include "devio/clock.h"
#include "devio/devio.h"
#include "jobs/boot_img_progress_dlg.h"
#include "jobs/data_disc_comp_dlg.h"
#include "jobs/file_progress_dlg.h"
#include "jobs/write_media_prog_dlg.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/modes.h"
#include "shell/window_messages.h"

namespace {

// Windows mounts a recorded disc within about 20 s; the volume is asked for every half second.
constexpr int kMountPolls = 41;
constexpr DWORD kMountPollMs = 500;
// The comparison dialog also ends with 4 when every file matched.
constexpr DWORD kCompareMatched = 4;
// A boot floppy is loaded at the standard BIOS segment, one sector at a time.
constexpr unsigned short kBootLoadSegment = 0x7C0;

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

int ShowBox(HWND owner, UINT id, UINT type) { return OrvMessageBox(owner, Str(id), AfxGetAppTitle(), type, id); }

}  // namespace

CORVDataCtrl::CORVDataCtrl() : m_nCompareMode(0), m_nWriteMethod(0), m_dwFreeBlocks(0), m_hDataDisk(nullptr) {}

// The base class releases no handle, so the tree, the kept drive and the tray lock have to be let
// go here.
CORVDataCtrl::~CORVDataCtrl() { ResetDataDisc(); }

void CORVDataCtrl::Report(int nLine, DWORD dwCategory, DWORD dwLastError)
{
    CErrorObject(ERRSRC_ORV_DATA_CTRL, nLine, dwCategory, CString(), dwLastError, nullptr);
}

// Can be called with nothing held. Clearing the member afterwards makes KeptHandleFor answer null,
// and the queries open the drive themselves again.
void CORVDataCtrl::CloseKeptDrive()
{
    if (IsValid(m_hKeptDrive))
        DRV_CloseDrive(m_hKeptDrive);
    m_hKeptDrive = nullptr;
}

// ---------------------------------------------------------------- tree and labels

HDATADISKFILE CORVDataCtrl::GetRoot()
{
    if (!m_hDataDisk)
        return nullptr;
    HDATADISKFILE node = MST_GetRootDatadiskFile(m_hDataDisk);
    if (node == INVALID_HANDLE_VALUE) {
        Report(480, ERRCAT_BAD_HANDLE);
        return nullptr;
    }
    return node;
}

HDATADISKFILE CORVDataCtrl::GetParent(HDATADISKFILE hNode)
{
    if (!m_hDataDisk || !IsValid(hNode))
        return nullptr;
    HDATADISKFILE node = MST_GetParentDatadiskFile(m_hDataDisk, hNode);
    if (node == INVALID_HANDLE_VALUE) {
        Report(507, ERRCAT_BAD_HANDLE);
        return nullptr;
    }
    return node;
}

HDATADISKFILE CORVDataCtrl::GetChild(HDATADISKFILE hNode)
{
    if (!m_hDataDisk || !IsValid(hNode))
        return nullptr;
    // An invalid handle is taken as "no child" here and, unlike in the sibling and parent lookups,
    // is not reported.
    HDATADISKFILE node = MST_GetChildDatadiskFile(m_hDataDisk, hNode);
    return node == INVALID_HANDLE_VALUE ? nullptr : node;
}

HDATADISKFILE CORVDataCtrl::GetNext(HDATADISKFILE hNode)
{
    if (!m_hDataDisk || !IsValid(hNode))
        return nullptr;
    HDATADISKFILE node = MST_GetNextDatadiskFile(m_hDataDisk, hNode);
    if (node == INVALID_HANDLE_VALUE) {
        Report(571, ERRCAT_BAD_HANDLE);
        return nullptr;
    }
    return node;
}

DWORD CORVDataCtrl::GetFindData(HDATADISKFILE hNode, WIN32_FIND_DATAW* pFindData)
{
    if (!m_hDataDisk)
        return 0;
    if (!IsValid(hNode))
        return ORV_ERR_FAILED;
    const DWORD result = MST_GetFindDataDatadiskFile(m_hDataDisk, hNode, pFindData);
    if (result != ORV_OK)
        Report(627, result);
    return result;
}

// The buffer must hold MAX_PATH characters. The engine is given that size in bytes, 260 * 2 = 520,
// and not the caller's real size.
BOOL CORVDataCtrl::GetDiscPath(HDATADISKFILE hNode, LPWSTR pszBuffer)
{
    if (!m_hDataDisk)
        return FALSE;
    const DWORD result = MST_GetDatadiskFilename(m_hDataDisk, hNode, pszBuffer, MAX_PATH * sizeof(wchar_t));
    if (result != ORV_OK) {
        Report(687, result);
        return FALSE;
    }
    return TRUE;
}

BOOL CORVDataCtrl::GetSourcePath(HDATADISKFILE hNode, LPWSTR pszBuffer, int cchBuffer)
{
    // The buffer length is in characters and is doubled for the engine: 261 characters become 522
    // bytes.
    if (!m_hDataDisk || !IsValid(hNode) || !pszBuffer || cchBuffer <= 0)
        return FALSE;
    // The engine is told the buffer's real size: a longest source path and its terminator fill
    // MAX_PATH + 1 characters exactly.
    return MST_GetSourceFilename(m_hDataDisk, hNode, pszBuffer,
                                 static_cast<unsigned long>(cchBuffer) * sizeof(wchar_t)) == ORV_OK;
}

HDATADISKFILE CORVDataCtrl::FindFullPath(LPCWSTR pszDiscPath)
{
    if (!m_hDataDisk || !pszDiscPath)
        return nullptr;
    // The engine fills this record along with the search; only the node is of use here.
    WIN32_FIND_DATAW findData = {};
    HDATADISKFILE node = MST_FindFullPathDatadiskFile(m_hDataDisk, pszDiscPath, &findData);
    return IsValid(node) ? node : nullptr;
}

HDATADISKFILE CORVDataCtrl::FindChild(HDATADISKFILE hParent, LPCWSTR pszName)
{
    if (!m_hDataDisk || !pszName)
        return nullptr;
    HDATADISKFILE node = MST_FindDatadiskFile(m_hDataDisk, hParent, pszName);
    if (node == INVALID_HANDLE_VALUE) {
        Report(1696, ERRCAT_BAD_HANDLE);
        return nullptr;
    }
    return node;
}

HDATADISKFILE CORVDataCtrl::CreateFolder(HDATADISKFILE hParent, LPCWSTR pszName)
{
    if (!m_hDataDisk || !pszName || !*pszName)
        return nullptr;
    // A parent that is given must still answer for its data before a folder is created under it; a
    // null parent skips this check.
    if (hParent) {
        WIN32_FIND_DATAW findData = {};
        const DWORD result = GetFindData(hParent, &findData);
        if (result != ORV_OK) {
            Report(1727, result);
            return nullptr;
        }
    }
    HDATADISKFILE node = MST_CreateDatadiskFolder(m_hDataDisk, hParent, pszName);
    return IsValid(node) ? node : nullptr;
}

// Callers have three answers to tell apart: null when the rename was not tried (no tree, bad node,
// empty name), INVALID_HANDLE_VALUE when the engine did not carry it out, else the node to go on
// with.
HDATADISKFILE CORVDataCtrl::Rename(HDATADISKFILE hNode, const CString& strName)
{
    if (!m_hDataDisk || !IsValid(hNode) || strName.IsEmpty())
        return nullptr;
    HDATADISKFILE node = MST_RenameDatadiskFile(m_hDataDisk, hNode, strName);
    return IsValid(node) ? node : static_cast<HDATADISKFILE>(INVALID_HANDLE_VALUE);
}

// Four refusals are the user's to solve and get a message box; any other error goes to the error
// report. Both kinds return FALSE.
BOOL CORVDataCtrl::Move(HDATADISKFILE hNode, HDATADISKFILE hTarget)
{
    if (!IsValid(m_hDataDisk) || !IsValid(hNode))
        return FALSE;
    WIN32_FIND_DATAW findData = {};
    // This first reading only checks that the target answers. A null target is passed on to the
    // engine unchecked.
    if (hTarget && MST_GetFindDataDatadiskFile(m_hDataDisk, hTarget, &findData) != ORV_OK)
        return FALSE;
    // The record is filled again, now with the data of the node itself, which is what the move is
    // given.
    MST_GetFindDataDatadiskFile(m_hDataDisk, hNode, &findData);
    const DWORD result = MST_MoveDatadiskFile(m_hDataDisk, hNode, hTarget, &findData);
    UINT text = 0;
    switch (result) {
    case ORV_OK:
        return TRUE;
    case ORV_ERR_NAME_EXISTS: text = IDS_MSG_15275; break;
    case ORV_ERR_MOVE_SAME_FOLDER: text = IDS_MSG_15037; break;
    case ORV_ERR_MOVE_INTO_ITSELF: text = IDS_MSG_15038; break;
    case ORV_ERR_MOVE_TARGET_NOT_FOLDER: text = IDS_MSG_15036; break;
    default:
        Report(1633, result);
        return FALSE;
    }
    ShowBox(MainWindow(), text, MB_ICONINFORMATION);
    return FALSE;
}

BOOL CORVDataCtrl::Delete(HDATADISKFILE hNode)
{
    if (!m_hDataDisk || !IsValid(hNode))
        return FALSE;
    const DWORD result = MST_DeleteDatadiskFile(m_hDataDisk, hNode);
    if (result != ORV_OK) {
        Report(1663, result);
        return FALSE;
    }
    return TRUE;
}

BOOL CORVDataCtrl::GetVolumeLabel(LPWSTR pszBuffer)
{
    if (!m_hDataDisk)
        return FALSE;
    const DWORD result = MST_GetVolumeLabel(m_hDataDisk, pszBuffer);
    if (result != ORV_OK)
        Report(407, result);
    return TRUE;
}

BOOL CORVDataCtrl::SetVolumeLabel(LPCWSTR pszLabel)
{
    if (!m_hDataDisk)
        return FALSE;
    // Null and an empty string both clear the label, without the box for an unusable one.
    if (!pszLabel || !*pszLabel) {
        const DWORD result = MST_SetVolumeLabel(m_hDataDisk, L"");
        if (result != ORV_OK) {
            Report(452, result);
            return FALSE;
        }
        return TRUE;
    }
    CString label(pszLabel);
    // The label is stored in capitals without blanks at its ends: " my disc " becomes "MY DISC".
    label.MakeUpper();
    label.Trim();
    const DWORD result = MST_SetVolumeLabel(m_hDataDisk, label);
    // The engine's refusal of the label itself is shown to the user; other failures are only
    // reported.
    if (result == ORV_ERR_INVALID_PARAMETER) {
        ShowBox(MainWindow(), IDS_MSG_15297, MB_OK);
        return FALSE;
    }
    if (result != ORV_OK) {
        Report(443, result);
        return FALSE;
    }
    return TRUE;
}

ULONGLONG CORVDataCtrl::GetDataDiscSize()
{
    if (!m_hDataDisk)
        return 0;
    // A drive kept since an import is measured through its own handle, and only a handle opened
    // here is closed.
    HDRIVE kept = KeptHandleFor(0);
    ULONGLONG size;
    if (kept) {
        size = MST_GetDatadiskSize(m_hDataDisk, kept);
    } else {
        HDRIVE h = OpenDrive(0);
        size = MST_GetDatadiskSize(m_hDataDisk, h);
        if (h)
            DRV_CloseDrive(h);
    }
    // The engine answers all ones for an empty tree: nothing is to be recorded.
    return size == ~0ULL ? 0 : size;
}

// ---------------------------------------------------------------- options

BOOL CORVDataCtrl::SetFileSystem(int nSelector)
{
    if (!m_hDataDisk)
        return FALSE;
    switch (nSelector) {
    case ORV_FS_ISO9660_JOLIET:
    case ORV_FS_UDF102_BRIDGE:
    case ORV_FS_UDF250:
    case ORV_FS_UDF250_BRIDGE:
        break;
    // Plain UDF 1.02 is the one choice that depends on the tree: a boot image must be deleted
    // before it can be selected.
    case ORV_FS_UDF102:
        // A boot catalog needs ISO9660.
        if (MST_IsBootImage(m_hDataDisk))
            return FALSE;
        break;
    default:
        return FALSE;
    }
    // An imported session locks the file system: the engine then refuses without harm.
    MST_SetFileSystem(m_hDataDisk, static_cast<unsigned long>(nSelector));
    // TRUE tells that the selector is a known one and was passed on, not that the engine took it
    // over.
    return TRUE;
}

BOOL CORVDataCtrl::SetDataMode(int nMode)
{
    if (!m_hDataDisk || (nMode != ORV_DATAMODE_MODE1 && nMode != ORV_DATAMODE_MODE2_XA))
        return FALSE;
    MST_SetDataMode(m_hDataDisk, static_cast<unsigned long>(nMode));
    return TRUE;
}

BOOL CORVDataCtrl::SetWriteMethod(int nMethod)
{
    // The range test relies on the order of the constants: open track-at-once is the lowest method
    // and disc-at-once the highest.
    if (nMethod < ORV_WRITE_TAO_OPEN || nMethod > ORV_WRITE_DAO)
        return FALSE;
    m_nWriteMethod = nMethod;
    return TRUE;
}

// Any value is stored as it is; the return tells whether a comparison will follow the recording.
BOOL CORVDataCtrl::SetCompareMode(int nMode)
{
    m_nCompareMode = nMode;
    return nMode != 0;
}

// The blocks to allow for beyond the files, 2048 bytes each, chosen by write method first and by
// medium second. The order of the tests matters: a closing or disc-at-once recording on anything
// but DVD-R DL is settled before the medium is looked at. If the medium cannot be read its bits
// are 0, and the answer is 1024 for those two methods and 0 for the rest.
int CORVDataCtrl::GetExtraBlocks()
{
    _MEDIAINFORMATION media = {};
    QueryMediaInformation(0, &media);
    const DWORD m = media.Media;
    const bool appendable = media.DiscState == ORV_DISC_APPENDABLE;
    const bool minusRDl = (m & (ORV_MEDIA_DVD_R_DL_SEQ | ORV_MEDIA_DVD_R_DL_JUMP)) != 0;
    if ((m_nWriteMethod == ORV_WRITE_TAO_CLOSE || m_nWriteMethod == ORV_WRITE_DAO) && !minusRDl)
        return 1024;
    // With a capacity of 4,000,000 blocks, 1,000,000 blocks of files give 1,000,000, as much again
    // for the other layer. From half the capacity on it is what is left: 3,000,000 blocks also
    // give 1,000,000.
    if (m_nWriteMethod == ORV_WRITE_DAO && minusRDl) {
        const ULONGLONG s = GetDataDiscSize() / 2048;
        const ULONGLONG c = media.Capacity;
        return static_cast<int>(s < c / 2 ? s : c - s);
    }
    // From here on a medium that already has a session often needs less than a blank one: a blank
    // CD gives 12288 blocks, or 24 MB, an appendable one 7168, or 14 MB.
    if (m & (ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW))
        return appendable ? 7168 : 12288;
    if (m & ORV_MEDIA_DVD_R)
        return appendable ? 7168 : 92160;
    if (m & (ORV_MEDIA_DVD_RW_RO | ORV_MEDIA_DVD_RW_SEQ))
        return appendable ? 1024 : 65536;
    if (m & (ORV_MEDIA_DVD_PLUS_R | ORV_MEDIA_DVD_PLUS_R_DL))
        return 3072;
    if (m & ORV_MEDIA_DVD_PLUS_RW)
        return 1024;
    // Reached by DVD-R DL with each method except disc-at-once, which was settled above.
    if (minusRDl)
        return appendable ? 57344 : 188416;
    return 0;
}

// ---------------------------------------------------------------- boot image

BOOL CORVDataCtrl::IsBootImage(int nWhich)
{
    if (!m_hDataDisk)
        return FALSE;
    if (nWhich == 0)
        return MST_IsBootImage(m_hDataDisk);
    if (nWhich == 1) {
        if (m_hDataDisk == INVALID_HANDLE_VALUE) {
            Report(1776, ERRCAT_BAD_HANDLE);
            return FALSE;
        }
        return MST_IsBootImageFile(m_hDataDisk);
    }
    return FALSE;
}

// The choice arrives as the resource id of its text and sets how the BIOS is to treat the image.
// dwValue takes no part in the reading; it only goes into the error report.
BOOL CORVDataCtrl::ReadBootImageFile(LPCWSTR pszPath, int nChoice, DWORD dwValue)
{
    if (!IsValid(m_hDataDisk))
        return FALSE;
    unsigned char emulation;
    unsigned short segment, sectors;
    switch (nChoice) {
    // Four sectors of 512 bytes make 2048 bytes, one block of the disc. In a boot catalog segment
    // 0 stands for the usual 0x7C0.
    case IDS_MSG_15041: emulation = ORV_BOOT_NO_EMULATION; segment = 0; sectors = 4; break;
    // A hard-disk image is started as a fixed disk is: its first sector at the BIOS segment.
    case IDS_MSG_15042: emulation = ORV_BOOT_HARD_DISK; segment = kBootLoadSegment; sectors = 1; break;
    case IDS_MSG_15043: emulation = ORV_BOOT_FLOPPY_1200K; segment = kBootLoadSegment; sectors = 1; break;
    case IDS_MSG_15044: emulation = ORV_BOOT_FLOPPY_1440K; segment = kBootLoadSegment; sectors = 1; break;
    case IDS_MSG_15045: emulation = ORV_BOOT_FLOPPY_2880K; segment = kBootLoadSegment; sectors = 1; break;
    case IDS_MSG_15046: emulation = ORV_BOOT_NO_EMULATION; segment = 0; sectors = 4; break;
    // An id outside the list leaves the tree as it is and counts as success.
    default:
        return TRUE;
    }
    const DWORD result = MST_ReadBootImageFile(m_hDataDisk, pszPath, emulation, segment, sectors);
    // An image that does not fit the chosen emulation is an ordinary refusal and is not reported.
    if (result == ORV_ERR_BOOT_IMAGE)
        return FALSE;
    if (result != ORV_OK) {
        Report(1847, result, dwValue);
        return FALSE;
    }
    // Pre-installation images look their files up without the ";1" suffix.
    if (nChoice == IDS_MSG_15046)
        MST_SetFileVersionNumber(m_hDataDisk, FALSE);
    return TRUE;
}

// The first parameter is ignored. The engine call starts the reading, and the dialog then follows
// it through the progress object to its end.
BOOL CORVDataCtrl::ReadBootImageDrive(int, int nFloppyDrive)
{
    if (m_hDataDisk == INVALID_HANDLE_VALUE) {
        Report(1869, ERRCAT_BAD_HANDLE);
        return FALSE;
    }
    if (!m_hDataDisk)
        return FALSE;
    // An image already in the tree is kept and the floppy is not read; DeleteBootImage has to come
    // first to replace it.
    if (MST_IsBootImage(m_hDataDisk))
        return TRUE;
    HPROGRESS progress = PRG_CreateProgress();
    DWORD result = MST_ReadBootImageDrive(m_hDataDisk, progress, static_cast<unsigned long>(nFloppyDrive),
                                          kBootLoadSegment, 1);
    if (result == ORV_OK) {
        // The dialog's end code replaces the start result, so the tests below cover both a failed
        // start and a failed reading.
        CBootImgProgressDlg dlg;
        result = static_cast<DWORD>(dlg.RunProgress(progress));
    }
    if (result == ORV_ERR_OPEN_DRIVE)
        ShowBox(MainWindow(), IDS_MSG_15012, MB_ICONINFORMATION);
    else if (result != ORV_OK && result != ORV_ERR_CANCELLED && result != static_cast<DWORD>(-1))
        Report(1897, result);
    // Destroyed on each path, after the block above has ended the dialog that used it.
    PRG_DestroyProgress(progress);
    return result == ORV_OK;
}

BOOL CORVDataCtrl::CreateBootImageEntry(LPCWSTR pszName)
{
    if (!m_hDataDisk || !MST_IsBootImage(m_hDataDisk))
        return FALSE;
    return MST_CreateBootImageFileEntry(m_hDataDisk, pszName) == ORV_OK;
}

BOOL CORVDataCtrl::SaveBootImage(LPCWSTR pszPath)
{
    if (!m_hDataDisk || !MST_IsBootImage(m_hDataDisk))
        return FALSE;
    const DWORD result = MST_CreateBootImageFile(m_hDataDisk, pszPath);
    if (result != ORV_OK) {
        Report(1989, result);
        return FALSE;
    }
    return TRUE;
}

BOOL CORVDataCtrl::DeleteBootImage()
{
    if (!m_hDataDisk)
        return FALSE;
    const DWORD result = MST_DeleteBootImage(m_hDataDisk);
    if (result != ORV_OK) {
        Report(2016, result);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------- long operations

BOOL CORVDataCtrl::AddItems(CMapStringToString* pItems)
{
    if (!pItems || !m_hDataDisk)
        return FALSE;
    CFileProgressDlg dlg;
    // The dialog ends with 0 when the items were added; any other end code gives FALSE.
    return dlg.AddItems(m_hDataDisk, pItems) == 0;
}

BOOL CORVDataCtrl::SaveProject(LPCWSTR pszPath)
{
    if (!pszPath || !m_hDataDisk)
        return FALSE;
    HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
    if (!fileProgress)
        return FALSE;
    if (fileProgress == INVALID_HANDLE_VALUE) {
        Report(2159, ERRCAT_BAD_HANDLE);
        return FALSE;
    }
    const DWORD result = MST_SaveProjectDatadisk(m_hDataDisk, fileProgress, pszPath);
    // Released before the result is looked at, so the error path needs no release of its own.
    PRG_DestroyFileProgress(fileProgress);
    if (result != ORV_OK) {
        Report(2167, result);
        return FALSE;
    }
    return TRUE;
}

int CORVDataCtrl::LoadProject(LPCWSTR pszPath)
{
    if (!pszPath)
        return 0;
    HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
    if (!fileProgress)
        return 0;
    if (fileProgress == INVALID_HANDLE_VALUE) {
        Report(2198, ERRCAT_BAD_HANDLE);
        return 0;
    }
    if (m_hDataDisk) {
        // The dialog lives in this block only, so it is gone before the progress object it was
        // given is destroyed.
        CFileProgressDlg dlg;
        dlg.LoadProject(m_hDataDisk, pszPath, fileProgress);
    }
    PRG_DestroyFileProgress(fileProgress);
    return 0;
}

// On success the opened handle passes to m_hKeptDrive, and later queries, the size and the
// recording go through it. On each failure path after the open the handle is closed, and an older
// kept one with it.
BOOL CORVDataCtrl::ImportDiscSession()
{
    if (!m_hDataDisk)
        return FALSE;
    HDRIVE h = nullptr;
    if (OpenTargetDrive(&h, 0) != ORV_OK)
        return FALSE;
    _MEDIAINFORMATION media = {};
    // ReadMediaInformation shows an appendable medium as closed when this drive cannot write it,
    // so such a disc is not imported either.
    if (ReadMediaInformation(h, &media) != ORV_OK || media.CdContent == 3 ||
        media.DiscState != ORV_DISC_APPENDABLE) {
        DRV_CloseDrive(h);
        CloseKeptDrive();
        return FALSE;
    }

    // Starts as a failure, so that a progress object that could not be created takes the same
    // clean-up path as a failed import.
    int ended = -1;
    DWORD importResult = ORV_ERR_FAILED;
    HFILEPROGRESS fileProgress = PRG_CreateFileProgress();
    if (IsValid(fileProgress)) {
        CFileProgressDlg dlg;
        ended = dlg.ReadFileSystem(m_hDataDisk, h, fileProgress);
        // The error code is held by the progress object and has to be read before that is
        // destroyed.
        importResult = PRG_GetFileProgressErrorCode(fileProgress);
        PRG_DestroyFileProgress(fileProgress);
    }
    if (ended != 0) {
        // A failed import has emptied the tree; a cancelled one leaves part of the old session
        // locked for appending, which would record a session that hides the rest. Either way
        // nothing is appended and the drive is let go.
        DRV_CloseDrive(h);
        CloseKeptDrive();
        if (importResult == ORV_ERR_CANCELLED) {
            MST_DestroyDatadisk(m_hDataDisk);
            m_hDataDisk = MST_CreateDatadisk();
            if (m_hDataDisk == INVALID_HANDLE_VALUE) {
                Report(2240, ERRCAT_BAD_HANDLE);
                m_hDataDisk = nullptr;
            }
        }
        return FALSE;
    }

    _FILESYSTEMINFORMATION fileSystem = {};
    // The new disc takes over the label of the imported session. A disc without a readable label
    // is still a good import.
    if (DRV_GetFileSystemInformation(h, 0, &fileSystem) == ORV_OK) {
        CString label(fileSystem.VolumeLabel);
        label.MakeUpper();
        label.Trim();
        SetVolumeLabel(label);
    }
    // An older kept handle is closed before it is replaced, or nothing would refer to it any more.
    CloseKeptDrive();
    m_hKeptDrive = h;
    return TRUE;
}

DWORD CORVDataCtrl::WaitForMount(int nDrive)
{
    // Drive 4 gives L'A' + 3, so the root is "D:\".
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + nDrive - 1), L':', L'\\', 0};
    // Without this mode Windows could show its own "no disk" box while the volume is not there
    // yet. The previous mode is put back on leaving the loop.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    DWORD result = ORV_ERR_NOT_READY;
    for (int poll = 1;; ++poll) {
        wchar_t name[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
        DWORD serial = 0, length = 0, flags = 0;
        if (devio::GetVolumeInformationW(root, name, MAX_PATH + 1, &serial, &length, &flags, fileSystem,
                                         MAX_PATH + 1)) {
            result = ORV_OK;
            break;
        }
        // The 41st failed question ends the wait without another pause, so there are 40 pauses of
        // 500 ms, 20 s in all.
        if (poll >= kMountPolls)
            break;
        devio::Sleep(kMountPollMs);
    }
    ::SetErrorMode(previous);
    return result;
}

// The tray is locked for the time of the comparison. 0 means no difference was found; any other
// end code of the dialog is passed on.
int CORVDataCtrl::CompareRecordedDisc(int nDrive)
{
    LockMedia(1, -1);
    int result = 0;
    {
        // The block ends the dialog before the tray is unlocked.
        CDataDiscCompDlg dlg;
        if (dlg.SetCompare(nDrive, m_hDataDisk, m_nCompareMode)) {
            dlg.DoModal();
            result = dlg.m_dwResult == kCompareMatched ? 0 : static_cast<int>(dlg.m_dwResult);
        }
    }
    // The comparison's lock lives on the lock handle: released there, not through another open.
    LockMedia(0, -1);
    return result;
}

// Returns TRUE only when the recording and, if one is set, the comparison both succeeded. In the
// end no drive stays kept, whatever the outcome.
BOOL CORVDataCtrl::WriteDataDisc()
{
    // The reserve and the medium are queried first, while a kept drive can still be read through
    // its handle; further down that handle is given away.
    const int extra = GetExtraBlocks();
    const int drive = GetTargetDrive();
    _MEDIAINFORMATION media = {};
    const DWORD queried = QueryMediaInformation(0, &media);

    // Remembered before a handle is opened below, since afterwards a drive held since an import
    // and a fresh one look the same.
    const bool imported = IsValid(m_hKeptDrive);
    if (!imported) {
        HDRIVE h = nullptr;
        if (OpenTargetDrive(&h, 0) != ORV_OK)
            return FALSE;
        m_hKeptDrive = h;
    }

    int result;
    // Only an imported session makes the failed query decisive. Without one the recording goes
    // ahead and the dialog gets the record as the query left it.
    if (imported && queried != ORV_OK) {
        // The medium held since the import no longer answers as it did (swapped, gone): it is
        // not written.
        result = static_cast<int>(queried);
    } else {
        HDRIVE h = m_hKeptDrive;
        // The handle now belongs to the dialog. Clearing the member first keeps the code below
        // from closing it a second time.
        m_hKeptDrive = nullptr;
        CWriteMediaProgDlg dlg;
        result = dlg.WriteData(h, m_hDataDisk, drive, static_cast<DWORD>(extra), m_nWriteMethod, MODE_DATA_DISC,
                               &media);
        // The dialog flushes and closes the drive when it goes, which ends the engine's hold:
        // only then can Windows mount the disc.
    }

    if (result != 0) {
        // Still valid only when an imported medium was refused above; after the dialog has run the
        // member is null.
        if (IsValid(m_hKeptDrive)) {
            DRV_FlushDrive(m_hKeptDrive);
            DRV_CloseDrive(m_hKeptDrive);
        }
        m_hKeptDrive = nullptr;
    } else if (m_nCompareMode != 0) {
        // The comparison needs the mounted volume, so a disc that does not mount in time makes the
        // whole call fail with the wait's result.
        result = static_cast<int>(WaitForMount(drive));
        if (result == 0)
            result = CompareRecordedDisc(drive);
    }

    // The drive is opened once more just to release the tray lock, because the handle used for
    // writing is gone by now.
    if (!IsValid(m_hKeptDrive)) {
        HDRIVE h = nullptr;
        OpenTargetDrive(&h, 0);
        m_hKeptDrive = h;
    }
    if (IsValid(m_hKeptDrive)) {
        DRV_LockMedia(MainWindow(), m_hKeptDrive, 0, UWM_MEDIA_LOCK);
        DRV_FlushDrive(m_hKeptDrive);
        DRV_CloseDrive(m_hKeptDrive);
    }
    // Also clears an invalid handle that a failed reopen may have stored.
    m_hKeptDrive = nullptr;
    return result == 0;
}

// Drops the tree, the kept drive and the tray lock, in that order. The handles are cleared as they
// go, so it can run repeatedly, as it does when the destructor follows an earlier reset.
BOOL CORVDataCtrl::ResetDataDisc()
{
    if (m_hDataDisk) {
        const DWORD result = MST_DestroyDatadisk(m_hDataDisk);
        if (result != ORV_OK)
            Report(277, result);
        m_hDataDisk = nullptr;
    }
    CloseKeptDrive();
    // Without a target nothing was locked; the search for one is not started here.
    if (m_nTargetDrive != -1)
        LockMedia(0, m_nTargetDrive);
    return TRUE;
}

// Returns FALSE only when no target drive is set. A drive that does not open, an unreadable medium
// or a failed import still end in TRUE, with a tree that holds no imported session.
BOOL CORVDataCtrl::RecreateDataDisc(int nDrive)
{
    if (nDrive == -1)
        GetTargetDrive();
    else
        SetTargetDrive(nDrive);
    // A search without a result leaves the member at -1, and then the present tree and handles are
    // left untouched.
    if (m_nTargetDrive == -1)
        return FALSE;

    // The kept and the lock handle are let go before the engine is initialized again.
    ResetDataDisc();
    DRV_Initialize();

    HDRIVE h = nullptr;
    if (OpenTargetDrive(&h, 0) != ORV_OK) {
        ShowBox(MainWindow(), IDS_MSG_15028, MB_ICONWARNING);
        // The user can still put files together without a usable drive, so an empty tree is made
        // here too.
        m_hDataDisk = MST_CreateDatadisk();
        if (m_hDataDisk == INVALID_HANDLE_VALUE) {
            Report(84, ERRCAT_BAD_HANDLE);
            m_hDataDisk = nullptr;
        }
        return TRUE;
    }
    _MEDIAINFORMATION media = {};
    // Updated only by a good reading; otherwise the figure from the previous disc stays.
    if (ReadMediaInformation(h, &media) == ORV_OK)
        m_dwFreeBlocks = media.FreeBlocks;
    // Closed here because the import opens the target itself and may keep that handle.
    DRV_CloseDrive(h);

    m_hDataDisk = MST_CreateDatadisk();
    if (m_hDataDisk == INVALID_HANDLE_VALUE) {
        Report(115, ERRCAT_BAD_HANDLE);
        m_hDataDisk = nullptr;
    }
    if (m_hDataDisk)
        ImportDiscSession();
    return TRUE;
}
