// The five modes, the guide pictures and the write column's sizes, and the small requests of the
// panes and the tool bar to the main window.
#include "frame/main_frame_ctrl.h"

#include "jobs/music_player.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/source_frame_wnd.h"
#include "panes/source_list_view.h"
#include "panes/source_tree_view.h"
#include "panes/target_ctrl_wnd.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <cmath>

namespace {

// NULL selects the system call: CheckPowerSource tests this pointer on each call, so a reader can
// be set or taken away at any time between calls.
PowerStatusReader g_pPowerReader = nullptr;

// Masks for testing a medium's family with one AND. Write-once and rewritable DVDs stay apart
// because a rewritable one counts as a usable target even when full, while a write-once one must
// still be open.
const DWORD kCdGroup = ORV_MEDIA_CD_ROM | ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW;
const DWORD kRecordableDvd = ORV_MEDIA_DVD_R | ORV_MEDIA_DVD_PLUS_R;
const DWORD kRewritableDvd = ORV_MEDIA_DVD_RW_RO | ORV_MEDIA_DVD_RW_SEQ | ORV_MEDIA_DVD_PLUS_RW;
const DWORD kDvdGroup = ORV_MEDIA_DVD_ROM | kRecordableDvd | kRewritableDvd;
// Kept out of kDvdGroup because double-layer discs have their own picture (5, not 4) and their own
// size-list entry (4, not 3).
const DWORD kDoubleLayerDvd = ORV_MEDIA_DVD_PLUS_R_DL | ORV_MEDIA_DVD_R_DL_SEQ | ORV_MEDIA_DVD_R_DL_JUMP;
// A CD of at least this many blocks takes the 700MB entry.
const DWORD kLongCdBlocks = 336075;

// A string that cannot be loaded comes back empty, and the callers show it without a further
// check.
CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

// A drive as the guide pictures see it: no record counts as no medium.
struct DriveView {
    BOOL bRecord = FALSE;
    // These four stay 0 unless a record was read, so each mask test on a missing drive fails and
    // its state is neither blank nor open.
    DWORD media = 0, state = 0, readable = 0, writable = 0;
    tagDRIVEPARAM rec{};
    BOOL HasMedium() const { return bRecord && media != 0; }
};

// Drive number 0 means that no drive is chosen and is not looked up. It gives the same empty view
// as a failed lookup, so UpdateHeaderState needs no separate case for either.
DriveView ReadDrive(CKelvasDoc* pDoc, int nDrive)
{
    DriveView v;
    if (nDrive && pDoc->GetDriveRecord(nDrive, &v.rec)) {
        v.bRecord = TRUE;
        v.media = v.rec.mediaInfo.Media;
        v.state = v.rec.mediaInfo.DiscState;
        v.readable = v.rec.deviceSpecs.ReadableMedia;
        v.writable = v.rec.deviceSpecs.WritableMedia;
    }
    return v;
}

// The picture of a medium by its family (3 CD, 4 DVD, 5 double-layer DVD, 9, 10 HD DVD-R
// single and double layer); 2 for any other.
int PictureOfReadable(DWORD media)
{
    // The first matching family wins, so the order matters if several bits are set. The groups
    // must stay disjoint for the later tests to be reached.
    if (media & kCdGroup) return 3;
    if (media & kDvdGroup) return 4;
    if (media & kDoubleLayerDvd) return 5;
    if (media & ORV_MEDIA_HD_DVD_R) return 9;
    if (media & ORV_MEDIA_HD_DVD_R_DL) return 10;
    return 2;
}

// The picture of a target medium that can still take data (open: blank or appendable).
int PictureOfWritable(DWORD media, BOOL bUsable)
{
    // bUsable matters for write-once media alone: a full CD-R gives 2, a full CD-RW still gives 3
    // because it can be erased. The caller decides what usable means, either open (blank or
    // appendable) or strictly blank.
    if (((media & ORV_MEDIA_CD_R) && bUsable) || (media & ORV_MEDIA_CD_RW)) return 3;
    if (((media & kRecordableDvd) && bUsable) || (media & kRewritableDvd)) return 4;
    if ((media & kDoubleLayerDvd) && bUsable) return 5;
    if ((media & ORV_MEDIA_HD_DVD_R) && bUsable) return 9;
    if ((media & ORV_MEDIA_HD_DVD_R_DL) && bUsable) return 10;
    return 2;
}

// Blocks a drive reports outside the recorded area and the free space: an appendable disc's
// session overhead. A drive that reports more free blocks than that gives 0, not a wrapped
// count that would make every disc look too small.
ULONGLONG OverheadBytes(const _MEDIAINFORMATION& m)
{
    // Widened to signed 64 bits before subtracting, so a negative result can be seen. With a
    // capacity of 2,000,000, a recorded end of 500,000 and 1,400,000 free, 100,000 blocks are
    // left, which is 204,800,000 bytes.
    const long long blocks = (long long)m.Capacity - (long long)m.RecordedEnd - (long long)m.FreeBlocks;
    return blocks > 0 ? (ULONGLONG)blocks * 2048 : 0;
}

// The size-list entry of a recordable target; -1 leaves it unchanged.
int SizeEntryOfTarget(const _MEDIAINFORMATION& m)
{
    // A disc that is closed and cannot be erased offers no room, so it takes entry 0. An erasable
    // one goes on to be sized by its family, whatever its state.
    if (!(m.DiscState != 0 || m.Erasable)) return 0;
    // The limit itself belongs to the longer entry: 336,074 blocks give 1 and 336,075 give 2.
    if (m.Media & (ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW)) return m.Capacity < kLongCdBlocks ? 1 : 2;
    if (m.Media & 0x3D0) return 3;
    if (m.Media & (ORV_MEDIA_DVD_PLUS_R_DL | 0xC000)) return 4;
    if (m.Media & ORV_MEDIA_HD_DVD_R) return 5;
    if (m.Media & ORV_MEDIA_HD_DVD_R_DL) return 6;
    return -1;
}

}  // namespace

void SetPowerStatusReader(PowerStatusReader pReader) { g_pPowerReader = pReader; }

// The entry point for a change the user asked for: it asks first, swaps the CD information object
// and then leaves the work to SetMode. Calling SetMode directly skips the question and the swap.
// Asking for the current mode runs through the same steps and can prompt too.
BOOL CMainFrameCtrl::ChangeMode(int nMode)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        Report(__LINE__);
        return FALSE;
    }
    // Stays FALSE for the copy and image modes, which therefore change without a question.
    BOOL bAsk = FALSE;
    if (m_nMode == MODE_AUDIO_CD) {
        CWnd* pFrame = GetPane(PANE_TARGET_FRAME);
        CListView* pList = dynamic_cast<CListView*>(GetPane(PANE_TARGET_LIST));
        if (!pFrame || !pList) {
            Report(__LINE__);
            return FALSE;
        }
        bAsk = pList->GetListCtrl().GetItemCount() > 0;
    } else if (m_nMode == MODE_DATA_DISC) {
        // Data mode has something to lose in two cases: a root node exists, or the write state is
        // a merge, which counts even without a root.
        bAsk = pDoc->GetDataRoot() != nullptr || pDoc->GetWriteState() == WRITESTATE_MERGE;
    }
    // The CD information object changes only once the user agreed: a refusal keeps Audio CD
    // mode with its media player's names.
    if (bAsk && AskYesNo(IDS_ASK_CHANGE_MODE) != IDYES) {
        // Sets the tool bar to the mode that stays in force, so that it does not show the refused
        // one.
        if (CMainToolBar* pBar = ToolBar()) pBar->SetMode(m_nMode);
        return FALSE;
    }
    // The object belongs to Audio CD mode: entering that mode builds it anew, even from Audio CD
    // itself, and going to another mode deletes it.
    if (nMode == MODE_AUDIO_CD)
        pDoc->RecreateCdInfo();
    else
        pDoc->DeleteCdInfo();
    SetMode(nMode);
    return TRUE;
}

// Applies the mode from the inside out: the document first, then the tool bar and the frames, then
// the sizes and pictures, which are worked out from the state set before. Calling it with the
// current mode is a valid reset: it clears the data compilation and the write state and measures
// the target disc again.
BOOL CMainFrameCtrl::SetMode(int nMode)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        Report(__LINE__);
        return FALSE;
    }
    const int nOldMode = m_nMode;
    if (nOldMode == MODE_DATA_DISC) pDoc->ResetDataDisc();
    if (nOldMode < MODE_AUDIO_CD || nOldMode > MODE_IMAGE_TO_DISC) return FALSE;
    // The two disc modes set both shown flags to FALSE, so saving them on the way out would
    // overwrite the user's choice. Going from Data with both trees shown to Disc Backup, then Disc
    // to Image, then Data saves TRUE once, skips two saves and shows both trees again.
    if (nOldMode != MODE_DISC_BACKUP && nOldMode != MODE_DISC_TO_IMAGE) {
        m_bSavedSourceTree = m_bSourceTreeShown;
        m_bSavedTargetTree = m_bTargetTreeShown;
    }
    // Must come before the size and picture updates below, because UpdateTargetMediaInfo and
    // UpdateHeaderState choose their branch by m_nMode.
    m_nMode = nMode;
    pDoc->SetMode(nMode);
    // The target drive's medium is refreshed before the updates further down read that drive's
    // record.
    pDoc->RefreshDriveMedia(pDoc->GetTargetDrive());
    // UpdateTargetMediaInfo reads this state in Data mode. A leftover merge or wait state would
    // make it count the recorded area of the disc as part of the new compilation.
    pDoc->SetWriteState(WRITESTATE_IDLE);

    if (nMode == MODE_AUDIO_CD) {
        CGeneralUtil util;
        ULONGLONG freeBytes = 0;
        CString folder = m_appOptions.strTempPath;
        // The empty test comes first because the index of the last character would be -1 for an
        // empty path. "D:\Temp" becomes "D:\Temp\", and an empty path becomes "\", the root of the
        // current drive.
        if (folder.IsEmpty() || folder[folder.GetLength() - 1] != L'\\') folder += L"\\";
        // Warns at 1,073,741,824 free bytes or fewer. The warning does not stop the mode change,
        // and a failed query gives no warning.
        if (util.GetFreeDiskSpace(folder, &freeBytes) && freeBytes <= (1ull << 30)) {
            HWND hOwner = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
            OrvMessageBox(hOwner, LoadText(IDS_MSG_15207), AfxGetAppTitle(), MB_ICONWARNING, IDS_MSG_15207);
        }
        pDoc->LoadSourceCdTrackNames(0, 0);
        if (!GetPane(PANE_TARGET_FRAME)) {
            Report(__LINE__);
            return FALSE;
        }
        CString strTitle, strArtist;
        CTargetCtrlWnd* pBar = dynamic_cast<CTargetCtrlWnd*>(GetPane(PANE_TARGET_CTRL));
        // Without CD text both strings stay empty, so the two calls below clear the title and
        // artist fields instead of filling in the default texts.
        if (m_audioSettings.bCdText) {
            if (pBar) pBar->EnableFields(TRUE);
            const BOOL bTwoByte = m_audioSettings.b2ByteCdText != 0;
            strTitle = LoadText(bTwoByte ? IDS_MSG_15063 : IDS_MSG_15201);
            strArtist = LoadText(bTwoByte ? IDS_MSG_15064 : IDS_MSG_15202);
        } else if (pBar) {
            pBar->EnableFields(FALSE);
        }
        SetTargetHeaderText(strTitle, 0);
        SetTargetHeaderText(strArtist, 1);
    }

    if (CMainToolBar* pBar = ToolBar()) pBar->SetMode(nMode);
    // These casts are unchecked: they rely on each role having been registered with a window of
    // the matching class. Registering another class under PANE_SOURCE_FRAME or PANE_TARGET_FRAME
    // would break the calls below.
    CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    if (!pSource || !pTarget) {
        Report(__LINE__);
        return FALSE;
    }
    pSource->SetMode(nMode);
    pTarget->SetMode(nMode);
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.ShowButtonsForMode(nMode);

    // Brings the shown flags in line with the mode. Data mode is the one case that also calls
    // ShowTree, with the saved values. In Audio CD and Image to Disc the source flag keeps its
    // value.
    switch (nMode) {
    case MODE_DISC_BACKUP:
    case MODE_DISC_TO_IMAGE:
        m_bSourceTreeShown = FALSE;
        m_bTargetTreeShown = FALSE;
        break;
    case MODE_AUDIO_CD:
    case MODE_IMAGE_TO_DISC:
        m_bTargetTreeShown = FALSE;
        break;
    case MODE_DATA_DISC:
        pSource->ShowTree(m_bSavedSourceTree);
        pTarget->ShowTree(m_bSavedTargetTree);
        m_bSourceTreeShown = m_bSavedSourceTree;
        m_bTargetTreeShown = m_bSavedTargetTree;
        break;
    default:
        break;
    }

    // Cleared here because UpdateTargetMediaInfo does not set both counts on every path. In Audio
    // CD mode it leaves the compilation size alone, so the previous mode's bytes would stay on
    // show.
    if (CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL))) {
        pColumn->m_ullCompilationBytes = 0;
        pColumn->m_ullRecordedBytes = 0;
    }
    UpdateTargetMediaInfo();
    // Runs after UpdateTargetMediaInfo; in the copy and image modes it has the last word on the
    // record buttons.
    UpdateHeaderState(-1);
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);

    // Runs on entering Audio CD mode, not when a job resets a mode that was already Audio CD.
    // Startup stage 1 is the exception, where old and new mode may be the same.
    if (nMode == MODE_AUDIO_CD && (nOldMode != MODE_AUDIO_CD || m_nStartupStage == 1)) m_audioSettings.CheckWmpSettings();
    return TRUE;
}

// Works in two steps: the switch picks a picture number for each side, then the end of the method
// applies those that were picked. nState is a code whose meaning depends on the mode, so the same
// number can lead to different pictures; -1 asks for a choice by the media.
int CMainFrameCtrl::UpdateHeaderState(int nState)
{
    CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    CKelvasDoc* pDoc = GetDocument();
    if (!pSource || !pTarget || !pDoc) {
        Report(__LINE__);
        return 0;
    }
    const DriveView src = ReadDrive(pDoc, pDoc->GetSourceDrive());
    const DriveView tgt = ReadDrive(pDoc, pDoc->GetTargetDrive());
    const BOOL bSupported = pDoc->m_copyCtrl.m_bSourceSupported != 0;
    // Ready implies supported, so a test of bReady alone covers both conditions.
    const BOOL bReady = bSupported && pDoc->m_copyCtrl.m_bReadyToStart != 0;
    const BOOL bTargetOpen = tgt.state != 0;
    const BOOL bTargetBlank = tgt.state == 1;
    const BOOL bSourceNotBlank = src.state != 1;
    // -2: leave the picture as it is.
    int nSourcePic = -2, nTargetPic = -2;

    switch (m_nMode) {
    case MODE_AUDIO_CD:
        if (nState == -1) {
            // An Audio CD needs a blank CD-R or any CD-RW. An appendable CD-R gets picture 2 here,
            // although Data mode would accept it.
            if (!tgt.HasMedium())
                nTargetPic = 1;
            else if (((tgt.media & ORV_MEDIA_CD_R) && bTargetBlank) || (tgt.media & ORV_MEDIA_CD_RW))
                nTargetPic = 3;
            else
                nTargetPic = 2;
        } else {
            // States 2 and 3 share picture 2, and state 4 gives picture 3. A state outside the
            // table also gives 2.
            static const int map[] = {0, 1, 2, 2, 3};
            nTargetPic = nState >= 0 && nState <= 4 ? map[nState] : 2;
        }
        break;
    case MODE_DATA_DISC:
        if (nState == -1) {
            if (!tgt.HasMedium())
                nTargetPic = 1;
            else if (!(tgt.media & tgt.writable))
                nTargetPic = 2;
            else
                nTargetPic = PictureOfWritable(tgt.media, bTargetOpen);
        } else if (nState == 0 || nState == 1) {
            nTargetPic = nState;
        } else if (nState >= 3 && nState <= 6) {
            // States 3 to 6 map to pictures 2 to 5, so state 4 shows the CD picture, 3. State 2
            // and other values leave the picture as it is.
            nTargetPic = nState - 1;
        }
        break;
    case MODE_IMAGE_TO_DISC:
        if (nState == -1 && tgt.HasMedium()) {
            // Passes blank rather than open, unlike Data mode: an image needs an empty write-once
            // disc, so an appendable DVD-R gives 2 here and 4 there.
            nTargetPic = !(tgt.media & tgt.writable) ? 2 : PictureOfWritable(tgt.media, bTargetBlank);
        } else {
            // Also reached with -1 when the drive is empty; -1 lies outside the table and so gives
            // picture 1. State 7 gives 9.
            static const int map[] = {0, 1, 1, 2, 3, 4, 5, 9, 10};
            nTargetPic = nState >= 0 && nState <= 8 ? map[nState] : 1;
        }
        break;
    case MODE_DISC_BACKUP:
        // With one drive for both roles the disc inside is taken as the source, so the target
        // picture follows nState and not the medium.
        if (pDoc->GetSourceDrive() == pDoc->GetTargetDrive()) {
            if (!src.HasMedium())
                nSourcePic = 1;
            else if (!bReady)
                nSourcePic = 2;
            else {
                nSourcePic = bSourceNotBlank ? PictureOfReadable(src.media) : 2;
                // Past the first state the source takes a second set of pictures: 3, 4 and 5
                // become 6, 7 and 8, while 9 and 10 become 11 and 12. Picture 2 has no counterpart
                // and stays.
                if (nSourcePic != 2 && nState != 0 && nState != -1) nSourcePic = nSourcePic <= 5 ? nSourcePic + 3 : nSourcePic + 2;
            }
            // State 2 holds -2, which leaves the target picture unchanged, as does a state above
            // 8.
            static const int map[] = {0, 1, -2, 2, 3, 4, 5, 9, 10};
            if (nState == -1)
                nTargetPic = 0;
            else if (nState >= 0 && nState <= 8)
                nTargetPic = map[nState];
        } else {
            // With two drives nState is not used: both pictures come from the media, and the
            // target also needs a copy that is ready to start.
            if (!src.HasMedium())
                nSourcePic = 1;
            else if (!bSupported)
                nSourcePic = 2;
            else
                nSourcePic = bSourceNotBlank ? PictureOfReadable(src.media) : 2;
            if (!tgt.HasMedium())
                nTargetPic = 1;
            else if (!bReady || !(tgt.media & tgt.writable))
                nTargetPic = 2;
            else
                nTargetPic = PictureOfWritable(tgt.media, bTargetOpen);
        }
        break;
    case MODE_DISC_TO_IMAGE:
        // There is no target disc in this mode, so nTargetPic keeps -2 and the target frame is not
        // touched.
        if (!src.HasMedium())
            nSourcePic = 1;
        else if (!(src.media & src.readable) || !bSupported)
            nSourcePic = 2;
        else
            nSourcePic = bSourceNotBlank ? PictureOfReadable(src.media) : 2;
        break;
    default:
        break;
    }
    if (nSourcePic != -2) pSource->SetDiscPicture(nSourcePic);
    if (nTargetPic != -2) pTarget->SetDiscPicture(nTargetPic);
    // In these modes the buttons depend on the copy being ready. In Audio CD and Data mode they
    // depend on the sizes instead, so this method must leave them alone there.
    if (m_nMode == MODE_DISC_BACKUP || m_nMode == MODE_DISC_TO_IMAGE || m_nMode == MODE_IMAGE_TO_DISC)
        if (CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL))) pColumn->EnableRecordButtons(bReady);
    return 0;
}

// Recomputes the column's byte counts after the compilation changed. ullBlocks is used in Audio CD
// mode alone; Data mode asks the document for its size. In the other modes just the capacity is
// set.
BOOL CMainFrameCtrl::UpdateCompilationSize(ULONGLONG ullBlocks)
{
    CKelvasDoc* pDoc = GetDocument();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    if (!pDoc || !pTarget) {
        Report(__LINE__);
        return FALSE;
    }
    // Starts zeroed and the lookup's result is not tested: without a record the capacity is 0 and
    // no overhead is added.
    tagDRIVEPARAM rec{};
    pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &rec);
    const _MEDIAINFORMATION& m = rec.mediaInfo;
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    if (pColumn) {
        if (m_nMode == MODE_DATA_DISC) {
            if (m.DiscState != 0) pColumn->m_ullRecordedBytes = (ULONGLONG)m.RecordedEnd * 2048;
            ULONGLONG size = pDoc->GetDataDiscSize();
            // All ones stands for no size. It must become 0 before the overhead is added, or the
            // sum would wrap round.
            if (size == ~0ull) size = 0;
            if (m.DiscState == 2) size += OverheadBytes(m);
            pColumn->m_ullCompilationBytes = size;
            pColumn->EnableRecordButtons(pColumn->m_ullCompilationBytes != 0 || pColumn->m_ullRecordedBytes != 0);
        } else if (m_nMode == MODE_AUDIO_CD) {
            pColumn->m_ullRecordedBytes = 0;
            // An audio block holds 2352 bytes: one minute is 4,500 blocks, or 10,584,000 bytes.
            // The all-ones test keeps the product from overflowing.
            pColumn->m_ullCompilationBytes = ullBlocks == ~0ull ? 0 : ullBlocks * 2352;
            pColumn->EnableRecordButtons(pColumn->m_ullCompilationBytes != 0);
        }
    }
    // The same disc holds more bytes as audio: 336,075 blocks are 790,448,400 bytes at 2352 and
    // 688,281,600 at 2048. The unit must match the one used for the compilation size.
    pTarget->SetCapacity((ULONGLONG)m.Capacity * (m_nMode == MODE_AUDIO_CD ? 2352 : 2048));
    return TRUE;
}

// Measures the disc that decides the size: the source when there is no separate target drive,
// otherwise the target. It sets the column's byte counts, then the size-list entry and the
// capacity of the target frame; some branches return before those last two.
BOOL CMainFrameCtrl::UpdateTargetMediaInfo()
{
    CKelvasDoc* pDoc = GetDocument();
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    if (!pDoc || !pTarget) {
        Report(__LINE__);
        return FALSE;
    }
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    const BOOL bOneDrive = pDoc->GetSourceDrive() == pDoc->GetTargetDrive();
    if (m_nMode == MODE_DISC_TO_IMAGE || (m_nMode == MODE_DISC_BACKUP && bOneDrive)) {
        tagDRIVEPARAM rec{};
        pDoc->GetDriveRecord(pDoc->GetSourceDrive(), &rec);
        const _MEDIAINFORMATION& m = rec.mediaInfo;
        const ULONGLONG ullEnd = (ULONGLONG)m.RecordedEnd * 2048;
        if (pColumn) {
            pColumn->m_ullCompilationBytes = ullEnd;
            pColumn->m_ullRecordedBytes = 0;
        }
        const DWORD current = rec.deviceSpecs.CurrentMedia;
        // A failed media query selects entry 0. A medium of none of the three families leaves the
        // entry as it was.
        if (rec.dwMediaResult != 0)
            pTarget->SetInsertedMediaSize(0);
        else if (current & kCdGroup)
            pTarget->SetInsertedMediaSize(ullEnd > 681576447ull ? 2 : 1);
        else if (current & kDvdGroup)
            pTarget->SetInsertedMediaSize(3);
        else if (current & kDoubleLayerDvd)
            pTarget->SetInsertedMediaSize(4);
        pTarget->SetCapacity((ULONGLONG)m.Capacity * 2048);
        return TRUE;
    }

    tagDRIVEPARAM rec{};
    pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &rec);
    const _MEDIAINFORMATION& m = rec.mediaInfo;
    const ULONGLONG sector = m_nMode == MODE_AUDIO_CD ? 2352 : 2048;
    const ULONGLONG ullEnd = (ULONGLONG)m.RecordedEnd * 2048;
    switch (m_nMode) {
    case MODE_AUDIO_CD: {
        if (pColumn) pColumn->m_ullRecordedBytes = 0;
        int entry = 0;
        // Needs a blank CD-R or CD-RW, or a CD-RW that can be erased. Any other disc takes entry
        // 0, since an audio compilation is not appended to one.
        if ((m.DiscState == 1 && (m.Media & (ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW))) || (m.Erasable && (m.Media & ORV_MEDIA_CD_RW)))
            entry = m.Capacity < kLongCdBlocks ? 1 : 2;
        pTarget->SetInsertedMediaSize(entry);
        break;
    }
    case MODE_DATA_DISC: {
        ULONGLONG size = pDoc->GetDataDiscSize();
        if (size == ~0ull) size = 0;
        if (pColumn) {
            pColumn->m_ullCompilationBytes = size + (m.DiscState == 2 ? OverheadBytes(m) : 0);
            const int state = pDoc->GetWriteState();
            // While the write sequence waits for a disc, an appendable one is measured with its
            // whole recorded area, and a closed one (to be erased) by the compilation alone.
            if (state == WRITESTATE_WAIT_MEDIA && m.RecordedEnd != 0) {
                // The capacity test keeps the subtraction from going below zero. With 359,000
                // blocks and 300,000 free, 59,000 blocks or 120,832,000 bytes count as recorded.
                // That figure already contains the session overhead, so the total adds it to the
                // plain size and not to m_ullCompilationBytes.
                const ULONGLONG recorded =
                    m.DiscState == ORV_DISC_APPENDABLE && m.Capacity > m.FreeBlocks ? (ULONGLONG)(m.Capacity - m.FreeBlocks) * 2048 : 0;
                pColumn->m_ullTotalBytes = size + recorded;
                pColumn->m_ullRecordedBytes = recorded;
                pColumn->EnableRecordButtons(TRUE);
                break;
            }
            // A disc with data that is not being merged or imported has no total to show. This
            // returns at once, leaving the recorded bytes, the buttons, the size entry and the
            // capacity as they were.
            if (state != WRITESTATE_MERGE && state != WRITESTATE_IMPORTED && m.RecordedEnd != 0) {
                pColumn->m_ullTotalBytes = 0;
                return TRUE;
            }
            // Reached for an empty disc, where ullEnd is 0, or for a merge or import, where the
            // existing sessions count towards the total.
            pColumn->m_ullTotalBytes = size + ullEnd;
            pColumn->m_ullRecordedBytes = ullEnd;
            pColumn->EnableRecordButtons(m.RecordedEnd != 0 || size != 0);
        }
        break;
    }
    case MODE_DISC_BACKUP: {
        tagDRIVEPARAM source{};
        // The source disc gives the compilation size while the target gives the entry and the
        // capacity below, so without a source record nothing more is updated.
        if (!pDoc->GetDriveRecord(pDoc->GetSourceDrive(), &source)) return FALSE;
        if (pColumn) {
            pColumn->m_ullCompilationBytes = (ULONGLONG)source.mediaInfo.RecordedEnd * 2048;
            pColumn->m_ullRecordedBytes = 0;
        }
        break;
    }
    case MODE_IMAGE_TO_DISC:
        if (pColumn) {
            pColumn->m_ullCompilationBytes = pDoc->m_copyCtrl.m_ullImageSize;
            pColumn->m_ullRecordedBytes = 0;
        }
        break;
    default:
        break;
    }
    // Audio CD mode has chosen its entry by its own stricter rule above; the general one would
    // accept DVDs and overwrite it.
    if (m_nMode != MODE_AUDIO_CD) {
        const int entry = SizeEntryOfTarget(m);
        if (entry >= 0) pTarget->SetInsertedMediaSize(entry);
    }
    pTarget->SetCapacity((ULONGLONG)m.Capacity * sector);
    return TRUE;
}

// Answers 0 without a report in other modes and when the target drive has no record, as both are
// normal states. A missing document or write column is reported.
int CMainFrameCtrl::UpdateImageSize()
{
    if (m_nMode != MODE_IMAGE_TO_DISC) return 0;
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        Report(__LINE__);
        return 0;
    }
    tagDRIVEPARAM rec{};
    if (!pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &rec)) return 0;
    CWriteCtrlWnd* pColumn = dynamic_cast<CWriteCtrlWnd*>(GetPane(PANE_WRITE_CTRL));
    if (!pColumn) {
        Report(__LINE__);
        return 0;
    }
    pColumn->m_ullCompilationBytes = pDoc->m_copyCtrl.m_ullImageSize;
    pColumn->m_ullRecordedBytes = 0;
    const int nResult = pColumn->FillSizeList();
    pColumn->SetCapacity((ULONGLONG)rec.mediaInfo.Capacity * 2048);
    return nResult;
}

BOOL CMainFrameCtrl::GetTargetHeaderText(CString& strText, int nIndex)
{
    if (nIndex != 0 && nIndex != 1) return FALSE;
    if (!GetPane(PANE_TARGET_FRAME)) {
        Report(__LINE__);
        return FALSE;
    }
    // The bar is looked up by checked cast, and its absence is a quiet FALSE; a missing target
    // frame is reported instead.
    CTargetCtrlWnd* pBar = dynamic_cast<CTargetCtrlWnd*>(GetPane(PANE_TARGET_CTRL));
    return pBar ? pBar->GetFieldText(strText, nIndex) : FALSE;
}

BOOL CMainFrameCtrl::SetTargetHeaderText(CString strText, int nIndex)
{
    if (nIndex != 0 && nIndex != 1) return FALSE;
    if (!GetPane(PANE_TARGET_FRAME)) {
        Report(__LINE__);
        return FALSE;
    }
    CTargetCtrlWnd* pBar = dynamic_cast<CTargetCtrlWnd*>(GetPane(PANE_TARGET_CTRL));
    return pBar ? pBar->SetFieldText(strText, nIndex) : FALSE;
}

BOOL CMainFrameCtrl::EjectDisc(int nDrive)
{
    CKelvasDoc* pDoc = GetDocument();
    if (!pDoc) {
        Report(__LINE__);
        return 0;
    }
    return pDoc->EjectDisc(nDrive);
}

BOOL CMainFrameCtrl::SetFocusedView(int nFocus)
{
    if (m_bBusy) return FALSE;
    // Stored before the checks below, so the choice counts even when no window takes the focus.
    // DeleteTargetSelection goes by this value and not by the system's focus.
    m_nFocusView = nFocus;
    if ((m_nMode != MODE_AUDIO_CD && m_nMode != MODE_DATA_DISC) || nFocus == FOCUS_NONE) return TRUE;
    if ((HANDLE)m_wndSplitter.m_hWnd == INVALID_HANDLE_VALUE) {
        CErrorObject(ERRSRC_MAIN_FRAME_CTRL, __LINE__, ERRCAT_BAD_HANDLE, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    if (m_wndSplitter.GetSafeHwnd()) m_wndSplitter.SetFocusState(nFocus);
    // Must follow the order of the FOCUS_* values from source tree to target list, because nFocus
    // - 1 is the index.
    static const UINT roles[] = {PANE_SOURCE_TREE, PANE_SOURCE_LIST, PANE_TARGET_TREE, PANE_TARGET_LIST};
    if (nFocus < FOCUS_SOURCE_TREE || nFocus > FOCUS_TARGET_LIST) return TRUE;
    CWnd* pView = GetPane(roles[nFocus - 1]);
    if (!pView || !pView->GetSafeHwnd()) {
        Report(__LINE__);
        return FALSE;
    }
    // SetFocus sends its messages before it returns, so handlers that run inside it already find
    // the new m_nFocusView.
    pView->SetFocus();
    return TRUE;
}

// Switches between two layouts: 1 gives the source side the width, 2 the target side. A side's
// button widens that side, or hands the width to the other side if it is wide already.
int CMainFrameCtrl::ToggleSplitterLayout(int nButton)
{
    CSourceFrameWnd* pSource = static_cast<CSourceFrameWnd*>(GetPane(PANE_SOURCE_FRAME));
    CTargetFrameWnd* pTarget = static_cast<CTargetFrameWnd*>(GetPane(PANE_TARGET_FRAME));
    CWnd* pSourceTree = GetPane(PANE_SOURCE_TREE);
    CWnd* pTargetTree = GetPane(PANE_TARGET_TREE);
    // Each tree must be a direct child of its frame's inner splitter, or the cast gives NULL and
    // nothing is changed.
    CSplitterWnd* pSourceInner = pSourceTree ? dynamic_cast<CSplitterWnd*>(pSourceTree->GetParent()) : nullptr;
    CSplitterWnd* pTargetInner = pTargetTree ? dynamic_cast<CSplitterWnd*>(pTargetTree->GetParent()) : nullptr;
    if (!pSource || !pTarget || !pSourceInner || !pTargetInner) {
        Report(__LINE__);
        return 0;
    }
    if (nButton != 3 && nButton != 4) return 0;
    const BOOL bSourceWide = m_nSplitterLayout == 1;
    // In layout 1 button 3 falls to the other branch and gives layout 2; in layout 2 button 4
    // comes here and gives layout 1. From any other value, 3 gives 1 and 4 gives 2.
    if ((nButton == 3 && !bSourceWide) || (nButton == 4 && m_nSplitterLayout == 2)) {
        CRect rc;
        if (m_pFrame && m_pFrame->GetSafeHwnd()) m_pFrame->GetClientRect(&rc);
        // Leaves 300 pixels for the target side: a client width of 1024 puts the bar at 724.
        const int cx = rc.Width() - 300;
        if (m_wndSplitter.GetSafeHwnd()) {
            m_wndSplitter.SetColumnInfo(0, cx, 0);
            // SetColumnInfo just stores the width; the panes move when the layout is recalculated.
            // The ratio is then taken from the same position.
            m_wndSplitter.RecalcLayout();
            m_wndSplitter.SetRatioFromPos(cx);
        }
        m_nSplitterLayout = 1;
        pSource->SetWideLayout(TRUE);
        pTarget->SetWideLayout(FALSE);
    } else {
        int cxCur = 0, cxMin = 0;
        // The source side shrinks to its tree column plus 100 pixels, so a tree 180 wide puts the
        // bar at 280.
        pSourceInner->GetColumnInfo(0, cxCur, cxMin);
        const int cx = cxCur + 100;
        if (m_wndSplitter.GetSafeHwnd()) {
            m_wndSplitter.SetColumnInfo(0, cx, 0);
            m_wndSplitter.RecalcLayout();
            m_wndSplitter.SetRatioFromPos(cx);
        }
        m_nSplitterLayout = 2;
        pSource->SetWideLayout(FALSE);
        pTarget->SetWideLayout(TRUE);
    }
    return 0;
}

int CMainFrameCtrl::GoUpFolder(int nSide)
{
    if (nSide == SIDE_SOURCE) {
        CSourceTreeView* pTree = static_cast<CSourceTreeView*>(GetPane(PANE_SOURCE_TREE));
        if (pTree)
            pTree->GoToParentFolder();
        else
            Report(__LINE__);
    } else if (nSide == SIDE_TARGET) {
        CTargetTreeView* pTree = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE));
        if (pTree)
            pTree->GoToParentFolder();
        else
            Report(__LINE__);
    }
    return 0;
}

BOOL CMainFrameCtrl::DeleteTargetSelection()
{
    if (m_nFocusView == FOCUS_TARGET_TREE) {
        CTargetTreeView* pTree = static_cast<CTargetTreeView*>(GetPane(PANE_TARGET_TREE));
        if (!pTree) {
            Report(__LINE__);
            return FALSE;
        }
        // TRUE below means that the delete was handed to the view, not that items are gone, since
        // the view's own outcome is not passed back.
        pTree->DeleteWithPrompt(nullptr);
        return TRUE;
    }
    if (m_nFocusView == FOCUS_TARGET_LIST) {
        CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
        if (!pList) {
            Report(__LINE__);
            return FALSE;
        }
        pList->OnDelete();
        return TRUE;
    }
    return FALSE;
}

int CMainFrameCtrl::MoveSelectedTrack(int nWhere)
{
    if (m_nMode != MODE_AUDIO_CD) return 0;
    if (!GetPane(PANE_TARGET_FRAME)) {
        Report(__LINE__);
        return 0;
    }
    CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
    if (!pList) {
        Report(__LINE__);
        return 0;
    }
    return pList->MoveSelectedTracks(nWhere);
}

// The string parameter is a path for PLAYER_SET_ITEM and a mere flag for PLAYER_PLAY, where NULL
// refuses. Next and previous go to the list that nPane names, 0 the source and 1 the target, and
// return that list's result. Other panes and unknown operations answer 1 without doing anything.
int CMainFrameCtrl::PlayerCommand(int nOperation, LPCWSTR pszPathOrFlag, int nRow, int nPane)
{
    CMainToolBar* pBar = ToolBar();
    if (!pBar) {
        Report(__LINE__);
        return 0;
    }
    CMusicPlayer* pPlayer = pBar->GetMusicPlayer();
    switch (nOperation) {
    case PLAYER_SET_ITEM:
        pPlayer->SetItem(pszPathOrFlag, nRow, nPane);
        return 1;
    case PLAYER_PLAY:
        if (!pszPathOrFlag) return 0;
        // Reset first so that OnPlayPause, which serves both play and pause, starts from the
        // stopped state whatever the player was doing.
        pPlayer->m_item.playState = PLAYSTATE_STOPPED;
        pBar->OnPlayPause();
        return 1;
    case PLAYER_STOP:
        pBar->OnStop();
        return 1;
    case PLAYER_NEXT:
    case PLAYER_PREVIOUS:
        if (nPane == 0) {
            CSourceListView* pList = static_cast<CSourceListView*>(GetPane(PANE_SOURCE_LIST));
            if (!pList) {
                Report(__LINE__);
                return 0;
            }
            // nOperation is passed on because one list method handles both directions.
            return pList->PlayAdjacentTrack(nOperation, pszPathOrFlag, nRow);
        }
        if (nPane == 1) {
            CTargetListView* pList = static_cast<CTargetListView*>(GetPane(PANE_TARGET_LIST));
            if (!pList) {
                Report(__LINE__);
                return 0;
            }
            return pList->PlayAdjacentTrack(nOperation, pszPathOrFlag, nRow);
        }
        return 1;
    default:
        return 1;
    }
}

int CMainFrameCtrl::GetPlayerState()
{
    CMainToolBar* pBar = ToolBar();
    if (!pBar) {
        Report(__LINE__);
        return 0;
    }
    return pBar->GetMusicPlayer()->m_item.playState;
}

DWORD CMainFrameCtrl::CheckPowerSource()
{
    SYSTEM_POWER_STATUS status{};
    const BOOL ok = g_pPowerReader ? g_pPowerReader(&status) : ::GetSystemPowerStatus(&status);
    if (!ok) {
        // Read before Report, whose own calls could replace the thread's last error. The code is
        // also the answer, so a failed query with a non-zero error lets the job go on.
        const DWORD err = ::GetLastError();
        Report(__LINE__);
        return err;
    }
    // Windows gives 0 for battery, 1 for mains and 255 for unknown, so an unknown source counts as
    // mains and shows no message.
    if (status.ACLineStatus != 0) return 1;
    HWND hOwner = m_pFrame ? m_pFrame->GetSafeHwnd() : nullptr;
    OrvMessageBox(hOwner, LoadText(IDS_MSG_15162), AfxGetAppTitle(), MB_ICONINFORMATION, IDS_MSG_15162);
    // Running on battery is a notice and not a refusal: the job goes on once the box is closed.
    return 1;
}
