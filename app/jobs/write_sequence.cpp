// The job behind the Write button: confirmations, the wait for a usable disc, the writes and the
// further copies. Every drive operation goes through the document and the main frame's
// controller; the user is asked through message boxes by string id.
#include "jobs/write_sequence.h"

#include "devio/clock.h"
#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/audio_write_set_dlg.h"
#include "jobs/copy_write_set_dlg.h"
#include "jobs/data_disc_notices.h"
#include "jobs/data_write_set_dlg.h"
#include "jobs/write_ctrl_wnd.h"
#include "panes/target_frame_wnd.h"
#include "panes/target_list_view.h"
#include "panes/target_tree_view.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

namespace {

// GetConfirmText's Layer Jump case: dialog 230 is shown instead of a box.
const UINT kLayerJumpNotice = 15294;

// Matches a DVD-R DL disc in either recording form, sequential or layer jump.
const DWORD kDvdRDl = ORV_MEDIA_DVD_R_DL_SEQ | ORV_MEDIA_DVD_R_DL_JUMP;
// Write-once media that a close-disc setting closes.
const DWORD kClosableMedia = 0xAE216;
// The same among the media that can be appended to here.
const DWORD kClosableAppendable = 0x2216;
// Passes in a row that read a capacity of 0 before the medium counts as unusable (an ATIP the
// drive cannot read never gets better by waiting).
const int kZeroCapacityPasses = 10;
// Milliseconds between two looks at the drive; with ten passes, an unreadable capacity is given up
// after about ten seconds.
const DWORD kPassPause = 1000;

CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

}  // namespace

// A missing document is only reported here; Run then refuses to start.
CWriteSequence::CWriteSequence()
{
    m_pDoc = GetAppDocument();
    if (!m_pDoc) CErrorObject(ERRSRC_WRITE_SEQUENCE, 29, ERRCAT_API, CString(), ::GetLastError(), nullptr);
    m_pMainWnd = AfxGetMainWnd();
}

// Frees the settings copy that Run leaves behind when the user declines in ConfirmStart.
CWriteSequence::~CWriteSequence()
{
    delete m_pDataSettings;
    m_pDataSettings = nullptr;
}

// Null if the main window is not the expected frame. Run checks this once, and the other methods
// use the result unchecked, so they may only run below Run.
CMainFrameCtrl* CWriteSequence::Ctrl() const { return dynamic_cast<CMainFrameCtrl*>(m_pMainWnd); }

// The string id is passed along with the loaded text, and a missing main window leaves the box
// without an owner.
int CWriteSequence::Box(UINT nID, UINT nType)
{
    return OrvMessageBox(m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr, LoadText(nID), AfxGetAppTitle(), nType, nID);
}

BOOL CWriteSequence::Eject() { return Ctrl()->EjectDisc(0); }

// The document's drive data is renewed first, then the media display and the header are updated.
void CWriteSequence::Refresh()
{
    m_pDoc->RefreshDriveMedia(m_nTarget);
    Ctrl()->UpdateTargetMediaInfo();
    Ctrl()->UpdateHeaderState(-1);
}

// On failure the display is not refreshed and FALSE comes back. The wait loops ignore that result
// and judge whatever pInfo then holds, which they fill beforehand from the drive record.
BOOL CWriteSequence::ReadMedia(_MEDIAINFORMATION* pInfo)
{
    if (m_pDoc->GetMediaInformation(m_nTarget, pInfo) != ORV_OK) return FALSE;
    Refresh();
    return TRUE;
}

// Takes the total from the write column, that is the compilation plus the data on the inserted
// disc, so the value follows the pane's current state. FALSE means the target frame was not found.
BOOL CWriteSequence::GetUsedSize(ULONGLONG* pBytes)
{
    CTargetFrameWnd* pFrame = dynamic_cast<CTargetFrameWnd*>(Ctrl()->GetPane(PANE_TARGET_FRAME));
    if (!pFrame) return FALSE;
    *pBytes = pFrame->GetWriteColumn().m_ullTotalBytes;
    return TRUE;
}

// The job and busy flags are set and cleared as a pair around an erase or a write.
void CWriteSequence::SetGuards(BOOL bJob, BOOL bBusy)
{
    Ctrl()->SetJobRunning(bJob);
    Ctrl()->SetBusy(bBusy);
}

// TRUE tells the wait loop to read the disc again. Passes one to nine with capacity 0 return TRUE;
// the tenth sets *pUnusable and returns FALSE, so the caller goes on to its unusable-disc branch.
// A nonzero capacity restarts the count.
BOOL CWriteSequence::ReadAgainForCapacity(DWORD dwCapacity, BOOL* pUnusable)
{
    if (*pUnusable) return FALSE;
    if (dwCapacity != 0) {
        m_nZeroCapacityPasses = 0;
        return FALSE;
    }
    if (++m_nZeroCapacityPasses < kZeroCapacityPasses) return TRUE;
    m_nZeroCapacityPasses = 0;
    *pUnusable = TRUE;
    return FALSE;
}

// Audio and data runs go through ConfirmStart and WriteLoop; the three copy modes are handed to
// the document's RunCopyJob. The drives are read once at the start and kept for the whole run.
int CWriteSequence::Run(int nMode)
{
    CMainFrameCtrl* pCtrl = Ctrl();
    if (!m_pDoc || !pCtrl) return 0;
    switch (nMode) {
    case MODE_AUDIO_CD:
    case MODE_DATA_DISC:
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC:
    case MODE_DISC_TO_IMAGE: break;
    default: return 0;
    }
    m_nMode = nMode;
    m_nTarget = m_pDoc->GetTargetDrive();
    m_nSource = m_pDoc->GetSourceDrive();
    // Drive number 0 means that no target is chosen.
    if (m_nTarget == 0) {
        Box(IDS_MSG_15028, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (!m_pDoc->GetDriveRecord(m_nTarget, &m_targetDrive)) return 0;

    if (nMode == MODE_DATA_DISC) {
        CDataWriteSetDlg* pSettings = dynamic_cast<CDataWriteSetDlg*>(pCtrl->GetSettingsDlg(1));
        if (!pSettings) return 0;
        // A copy from an earlier run that ended in ConfirmStart may still be here.
        delete m_pDataSettings;
        // A private copy, because the wait for a disc changes the close and file-system settings,
        // and those changes must not reach the settings dialog.
        m_pDataSettings = new tagDATASETPARAM(*static_cast<tagDATASETPARAM*>(pSettings));
    }

    if (nMode == MODE_AUDIO_CD || nMode == MODE_DATA_DISC) {
        // Remembered before WaitDataMedia overwrites the state, so that it can be put back if no
        // disc was taken.
        const int nStateBefore = m_pDoc->GetWriteState();
        if (!ConfirmStart()) return 0;
        m_bWrote = FALSE;
        // Playback is stopped only after the user has confirmed, so a refusal leaves it running.
        pCtrl->PlayerCommand(PLAYER_STOP, nullptr, -1, 0);
        WriteLoop();
        // From here on the clean-up is the same for a written, failed or abandoned run: job flag
        // off, tray unlocked, settings copy gone.
        pCtrl->SetJobRunning(FALSE);
        m_pDoc->LockTargetMedia(0, m_nTarget);
        delete m_pDataSettings;
        m_pDataSettings = nullptr;
        if (!m_bWrote) {
            // Nothing was written: the session state the user had before comes back.
            if (m_pDoc->GetWriteState() == WRITESTATE_WAIT_MEDIA) m_pDoc->SetWriteState(nStateBefore);
            return 0;
        }
    } else {
        CCopyWriteSetDlg* pCopy = dynamic_cast<CCopyWriteSetDlg*>(pCtrl->GetSettingsDlg(2));
        if (nMode == MODE_DISC_TO_IMAGE) {
            // Making an image from a disc takes no write settings and leaves the drive data alone
            // at this point.
            m_pDoc->RunCopyJob(nullptr, nMode);
        } else if (m_pDoc->RunCopyJob(pCopy, nMode) != IDCANCEL) {
            // A backup also reads from the source drive, so its media data is renewed as well as
            // the target's.
            if (nMode == MODE_DISC_BACKUP) m_pDoc->RefreshDriveMedia(m_nSource);
            m_pDoc->RefreshDriveMedia(m_nTarget);
        }
    }

    // The copy modes come here whatever RunCopyJob returned, a cancel included.
    m_pDoc->SetWriteState(WRITESTATE_IDLE);
    Eject();
    m_pDoc->RefreshDriveMedia(m_nTarget);
    return 1;
}

// Asks the opening question. Each special answer is stored as a flag in m_dwAccepted, so
// WaitDataMedia does not ask the same thing again when it meets the disc.
int CWriteSequence::ConfirmStart()
{
    UINT nID = IDS_MSG_15031;
    if (m_nMode == MODE_DATA_DISC) {
        // A boot disc has its own question and skips the checks on media and close settings.
        if (m_pDoc->IsBootImage(0)) {
            nID = IDS_MSG_15061;
        } else {
            nID = GetConfirmText();
            if (nID == kLayerJumpNotice) {
                // The layer jump case uses a dialog instead of a yes/no box, so it returns here
                // and never reaches Box with its id.
                CDataFormat4Dlg notice(m_pMainWnd);
                if (notice.DoModal() != IDOK) return 0;
                m_dwAccepted |= ACCEPTED_LAYER_JUMP;
                return 1;
            }
        }
    }
    if (Box(nID, MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;
    if (nID == IDS_MSG_15280) m_dwAccepted |= ACCEPTED_DL_CLOSE;
    if (nID == IDS_MSG_15284) m_dwAccepted |= ACCEPTED_CLOSE_DISC;
    if (nID == IDS_MSG_15305) m_dwAccepted |= ACCEPTED_HD_DVD_UDF250;
    return 1;
}

// Picks the question for the disc now in the drive, by the first rule that matches; IDS_MSG_15032
// is the ordinary case. WaitDataMedia calls it again for each blank disc, since the disc may have
// been changed. Without a settings copy, the disc counts as one that is left open.
UINT CWriteSequence::GetConfirmText()
{
    _MEDIAINFORMATION m = {};
    m_pDoc->GetMediaInformation(m_nTarget, &m);
    const BOOL bClose = m_pDataSettings && m_pDataSettings->bCloseDisc;
    const int nHdDvdFs = m_pDataSettings ? m_pDataSettings->nHdDvdFileSystem : 0;
    const DWORD writable = m_targetDrive.deviceSpecs.WritableMedia;
    const BOOL bBlank = m.DiscState == ORV_DISC_BLANK;
    // Has to come before the next rule, which would match the same blank DL disc: here the drive
    // writes DVD-R DL sequentially but not by layer jump.
    if ((m.Media & kDvdRDl) && bBlank && (writable & ORV_MEDIA_DVD_R_DL_SEQ) && !(writable & ORV_MEDIA_DVD_R_DL_JUMP) &&
        !bClose)
        return IDS_MSG_15280;
    if ((m.Media & kDvdRDl) && (writable & kDvdRDl) && !bClose && bBlank) return kLayerJumpNotice;
    if ((m.Media & kClosableMedia) && bClose) return IDS_MSG_15284;
    // Applies only while the bridge format is still selected; once WaitDataMedia has switched to
    // plain UDF 2.50, the same disc falls through to the ordinary question.
    if ((m.Media & ORV_MEDIA_HD_DVD_R_DL) && (writable & ORV_MEDIA_HD_DVD_R_DL) && !bClose &&
        nHdDvdFs == ORV_FS_UDF250_BRIDGE && bBlank)
        return IDS_MSG_15305;
    return IDS_MSG_15032;
}

// Each round waits for a usable disc, writes it and repeats if the user wants another copy. A wait
// that returns 0 ends the loop.
int CWriteSequence::WriteLoop()
{
    // Also supplies the media data that the wait loops start from before their first read.
    if (!m_pDoc->FillDriveRecord(m_nTarget, &m_targetDrive)) return 0;
    int again = 0;
    do {
        int waited = 0;
        if (m_nMode == MODE_AUDIO_CD) {
            waited = WaitAudioMedia();
            if (waited) {
                m_bWrote = TRUE;
                again = FinishAudioCd();
            }
        } else if (m_pDoc->IsBootImage(0)) {
            // Boot discs are closed whatever the user set.
            m_pDataSettings->bCloseDisc = 1;
            waited = WaitBootMedia();
            if (waited) {
                m_bWrote = TRUE;
                again = FinishBootDisc();
            }
        } else {
            // Each copy starts from the user's settings; the accepted questions stay.
            const tagDATASETPARAM kept = *m_pDataSettings;
            waited = WaitDataMedia();
            if (waited) {
                m_bWrote = TRUE;
                again = FinishDataDisc();
            }
            // Undoes what WaitDataMedia changed for this disc, so the next copy is judged by the
            // user's own choices.
            m_pDataSettings->bCloseDisc = kept.bCloseDisc;
            m_pDataSettings->nDvdFileSystem = kept.nDvdFileSystem;
            m_pDataSettings->nHdDvdFileSystem = kept.nHdDvdFileSystem;
        }
        // A failed write can leave the job flag set for its message box; it is cleared here before
        // the loop ends or repeats.
        Ctrl()->SetJobRunning(FALSE);
        if (!waited) return 0;
    } while (again);
    return 1;
}

// Returns 1 once a blank CD with enough room is in the drive, and 0 when the user gives up or an
// eject fails. The size is read once, before the loop.
int CWriteSequence::WaitAudioMedia()
{
    ULONGLONG used = 0;
    if (!GetUsedSize(&used)) return 0;
    for (;;) {
        _MEDIAINFORMATION m = m_targetDrive.mediaInfo;
        ReadMedia(&m);
        devio::Sleep(kPassPause);
        const BOOL bErasable = m.Erasable == 1;
        // Audio needs a CD-R or CD-RW. A disc that already holds data is refused unless it can be
        // erased.
        BOOL bUnusable = m.Media == 0 || ((m.DiscState == ORV_DISC_CLOSED || m.DiscState == ORV_DISC_APPENDABLE) && !bErasable) ||
                         !(m.Media & (ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW));
        // Must precede the size test, where a capacity of 0 would make almost any compilation look
        // too large.
        if (ReadAgainForCapacity(m.Capacity, &bUnusable)) continue;
        if (bUnusable) {
            m_pDoc->RefreshDriveMedia(m_nTarget);
            if (!Eject()) return 0;
            if (Box(IDS_MSG_15163, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL) {
                EjectAndRefresh();
                return 0;
            }
            continue;
        }
        // Audio blocks hold 2352 bytes, so 360,000 blocks take 846,720,000 bytes.
        if (used > (ULONGLONG)m.Capacity * 2352) {
            if (!Eject()) return 0;
            m_pDoc->RefreshDriveMedia(m_nTarget);
            Box(IDS_MSG_15276, MB_OK | MB_ICONINFORMATION);
            continue;
        }
        if (m.DiscState == ORV_DISC_BLANK) return 1;
        // A yes leads to another pass, which reads the erased disc again before accepting it.
        if (bErasable && !AskErase()) return 0;
    }
}

// Works like the audio wait, but refuses an empty compilation and accepts any media type the drive
// can write.
int CWriteSequence::WaitBootMedia()
{
    ULONGLONG used = 0;
    if (!GetUsedSize(&used) || used == 0) return 0;
    for (;;) {
        _MEDIAINFORMATION m = m_targetDrive.mediaInfo;
        ReadMedia(&m);
        devio::Sleep(kPassPause);
        const BOOL bErasable = m.Erasable == 1;
        BOOL bUnusable = m.Media == 0 || (m.DiscState != ORV_DISC_BLANK && !bErasable);
        if (ReadAgainForCapacity(m.Capacity, &bUnusable)) continue;
        if (bUnusable) {
            EjectAndRefresh();
            if (Box(IDS_MSG_15056, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) return 0;
            continue;
        }
        // Both values are bit masks; no common bit means the drive cannot write this type of disc.
        if (!(m_targetDrive.deviceSpecs.WritableMedia & m.Media)) {
            Box(IDS_MSG_15159, MB_OK | MB_ICONINFORMATION);
            if (!Eject()) return 0;
            if (Box(IDS_MSG_15056, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) {
                EjectAndRefresh();
                return 0;
            }
            continue;
        }
        // Data blocks hold 2048 bytes. The cast comes first because a 32-bit product would wrap at
        // 2,097,152 blocks, fewer than a single-layer DVD has.
        if (used > (ULONGLONG)m.Capacity * 2048) {
            if (!EjectAndRefresh()) return 0;
            Box(IDS_MSG_15276, MB_OK | MB_ICONINFORMATION);
            continue;
        }
        if (m.DiscState == ORV_DISC_BLANK) return 1;
        if (bErasable && !AskErase()) return 0;
    }
}

// Returns 1 when a disc is accepted, 0 when the run should stop. Acceptance is only noted during a
// pass and takes effect at the top of the next one; an imported or merged session is accepted
// there without any question.
int CWriteSequence::WaitDataMedia()
{
    _MEDIAINFORMATION m = m_targetDrive.mediaInfo;
    BOOL bAccepted = FALSE;
    for (;;) {
        const int state = m_pDoc->GetWriteState();
        if ((bAccepted || state == WRITESTATE_MERGE || state == WRITESTATE_IMPORTED) && m.Media != 0) return 1;
        m_pDoc->SetWriteState(WRITESTATE_WAIT_MEDIA);
        ReadMedia(&m);
        devio::Sleep(kPassPause);
        ULONGLONG used = 0;
        // Read on every pass, unlike in the other waits, because the total includes the data on
        // the disc now inserted.
        if (!GetUsedSize(&used) || used == 0) return 0;

        BOOL bUnusable = m.Media == 0;
        const BOOL bErasable = m.Erasable == 1;
        const ULONGLONG capacity = (ULONGLONG)m.Capacity * 2048;
        // The user is told why a finished write-once disc is refused before the general request
        // for another disc.
        if (!bUnusable && m.DiscState == ORV_DISC_CLOSED && !bErasable) {
            Box(IDS_MSG_15151, MB_OK | MB_ICONINFORMATION);
            bUnusable = TRUE;
        }
        if (ReadAgainForCapacity(m.Capacity, &bUnusable)) continue;
        if (bUnusable) {
            if (Eject() && m_pDoc->RefreshDriveMedia(m_nTarget)) {
                Ctrl()->UpdateTargetMediaInfo();
                Ctrl()->UpdateHeaderState(-1);
            }
            const int answer = Box(IDS_MSG_15056, MB_OKCANCEL | MB_ICONQUESTION);
            devio::Sleep(kPassPause);
            if (answer == IDCANCEL) {
                EjectAndRefresh();
                return 0;
            }
            continue;
        }
        if (!(m_targetDrive.deviceSpecs.WritableMedia & m.Media)) {
            Box(IDS_MSG_15159, MB_OK | MB_ICONINFORMATION);
            EjectAndRefresh();
            if (Box(IDS_MSG_15056, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) return 0;
            continue;
        }
        // The used size of an appendable disc already holds its recorded area: it is measured
        // below, once, so that the erase offer can follow.
        if (m.DiscState != ORV_DISC_APPENDABLE && used > capacity) {
            if (!EjectAndRefresh()) return 0;
            Box(IDS_MSG_15276, MB_OK | MB_ICONINFORMATION);
            continue;
        }

        // Only erasable discs get here closed; the others were refused above.
        if (m.DiscState == ORV_DISC_CLOSED) {
            if (!AskErase()) return 0;
            continue;
        }
        if (m.DiscState == ORV_DISC_APPENDABLE) {
            // Asked only if the close question was not already accepted, at the start or for an
            // earlier disc.
            if ((m.Media & kClosableAppendable) && m_pDataSettings->bCloseDisc && !(m_dwAccepted & ACCEPTED_CLOSE_DISC)) {
                if (Box(IDS_MSG_15284, MB_YESNO | MB_ICONQUESTION) != IDYES) {
                    EjectAndRefresh();
                    continue;
                }
                m_dwAccepted |= ACCEPTED_CLOSE_DISC;
            }
            BOOL bAppend = FALSE;
            // With too little room left, appending is not offered; bAppend stays FALSE and the
            // code goes on to the erase or eject step.
            if (used > capacity) {
                Box(IDS_MSG_15296, MB_OK | MB_ICONINFORMATION);
            } else if (Box(IDS_MSG_15157, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                CTargetTreeView* pTree = dynamic_cast<CTargetTreeView*>(Ctrl()->GetPane(PANE_TARGET_TREE));
                // A session that could not be read cannot be appended to: the disc is handled
                // as one that was not taken.
                if (m_pDoc->ImportDiscSession()) {
                    if (!pTree) return 0;
                    pTree->SyncRootFolders();
                    // The tray is locked because the compilation now depends on this very disc.
                    // Run unlocks it at the end.
                    m_pDoc->LockTargetMedia(1, m_nTarget);
                    m_pDoc->SetWriteState(WRITESTATE_IMPORTED);
                    bAccepted = TRUE;
                    bAppend = TRUE;
                }
            }
            if (bAppend) continue;
            // The disc was not taken for appending: a rewritable one may be erased, any other is
            // ejected, and the loop then waits again.
            if (bErasable) {
                if (!AskErase()) return 0;
            } else if (!EjectAndRefresh()) {
                return 0;
            }
            continue;
        }
        // A state that is none of the three known ones is simply read again.
        if (m.DiscState != ORV_DISC_BLANK) continue;

        // The start question was asked about the disc inserted then; this one may need a different
        // answer. Refusing ejects the disc and keeps waiting.
        switch (GetConfirmText()) {
        case IDS_MSG_15032: bAccepted = TRUE; break;
        case IDS_MSG_15284:
            if (!(m_dwAccepted & ACCEPTED_CLOSE_DISC)) {
                if (Box(IDS_MSG_15284, MB_YESNO | MB_ICONQUESTION) != IDYES) {
                    EjectAndRefresh();
                    break;
                }
                m_dwAccepted |= ACCEPTED_CLOSE_DISC;
            }
            bAccepted = TRUE;
            break;
        case IDS_MSG_15280:
            if (!(m_dwAccepted & ACCEPTED_DL_CLOSE)) {
                if (Box(IDS_MSG_15280, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                    m_dwAccepted |= ACCEPTED_DL_CLOSE;
                    bAccepted = TRUE;
                } else {
                    EjectAndRefresh();
                }
            } else {
                bAccepted = TRUE;
            }
            // The user agreed to have the disc closed, so the setting follows for this copy, also
            // when the agreement came from ConfirmStart.
            if (m_dwAccepted & ACCEPTED_DL_CLOSE) m_pDataSettings->bCloseDisc = 1;
            break;
        case kLayerJumpNotice:
            // Agreeing in the notice only sets the flag; the next pass finds it and accepts the
            // disc.
            if (m_dwAccepted & ACCEPTED_LAYER_JUMP) {
                bAccepted = TRUE;
            } else {
                CDataFormat4Dlg notice(m_pMainWnd);
                if (notice.DoModal() == IDOK) m_dwAccepted |= ACCEPTED_LAYER_JUMP;
                else EjectAndRefresh();
            }
            if (m_dwAccepted & ACCEPTED_LAYER_JUMP) m_pDataSettings->nDvdFileSystem = ORV_FS_UDF102;
            break;
        case IDS_MSG_15305:
            // After a yes the file system changes below, so the next pass gets the ordinary
            // question id and accepts the disc there.
            if (m_dwAccepted & ACCEPTED_HD_DVD_UDF250) {
                bAccepted = TRUE;
            } else if (Box(IDS_MSG_15305, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                m_dwAccepted |= ACCEPTED_HD_DVD_UDF250;
            } else {
                EjectAndRefresh();
            }
            if (m_dwAccepted & ACCEPTED_HD_DVD_UDF250) m_pDataSettings->nHdDvdFileSystem = ORV_FS_UDF250;
            break;
        default: break;
        }
    }
}

// Returns 1 to let the wait loop look at the drive again, not as proof of an erased disc: a
// declined erase with a successful eject, or a failed one the user wants to go on from, gives 1 as
// well.
int CWriteSequence::AskErase()
{
    if (Box(IDS_MSG_15059, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        SetGuards(TRUE, TRUE);
        const BOOL bErased = m_pDoc->EraseDisc(1, m_nTarget);
        SetGuards(FALSE, FALSE);
        if (bErased) {
            m_pDoc->RefreshDriveMedia(m_nTarget);
            return 1;
        }
        return Box(IDS_MSG_15252, MB_YESNO | MB_ICONWARNING) == IDYES ? 1 : 0;
    }
    if (!Eject()) return 0;
    return m_pDoc->RefreshDriveMedia(m_nTarget) ? 1 : 0;
}

// Stops at the first failing step, so the display is not updated if the eject or the refresh
// fails. Some callers end the run on 0, others keep waiting.
int CWriteSequence::EjectAndRefresh()
{
    if (!Eject()) return 0;
    if (!m_pDoc->RefreshDriveMedia(m_nTarget)) return 0;
    Ctrl()->UpdateTargetMediaInfo();
    Ctrl()->UpdateHeaderState(-1);
    return 1;
}

// One write of the current compilation in audio or data mode. The guards are lifted and the disc
// ejected whether or not it worked; 0 means failure.
int CWriteSequence::WriteOnce()
{
    SetGuards(TRUE, TRUE);
    int result = 0;
    if (m_nMode == MODE_AUDIO_CD)
        result = m_pDoc->WriteAudioCd(dynamic_cast<CAudioWriteSetDlg*>(Ctrl()->GetSettingsDlg(0)));
    else if (m_nMode == MODE_DATA_DISC)
        result = m_pDoc->WriteDataDisc(m_pDataSettings);
    SetGuards(FALSE, FALSE);
    Eject();
    return result;
}

// Returns 1 only if the disc was written and the user wants another copy.
int CWriteSequence::FinishAudioCd()
{
    CTargetListView* pList = dynamic_cast<CTargetListView*>(Ctrl()->GetPane(PANE_TARGET_LIST));
    if (!pList || !pList->GetSafeHwnd() || pList->GetListCtrl().GetItemCount() == 0) return 0;
    // The tracks must exist as WAV before the write starts; if that fails, the tray is unlocked
    // first so that it can open.
    if (!pList->ConvertTracksToWav()) {
        Box(IDS_MSG_15253, MB_OK | MB_ICONINFORMATION);
        Ctrl()->SetMode(MODE_AUDIO_CD);
        m_pDoc->LockTargetMedia(0, m_nTarget);
        Eject();
        return 0;
    }
    if (!WriteOnce()) {
        Eject();
        m_pDoc->RefreshDriveMedia(m_nTarget);
        Ctrl()->SetMode(MODE_AUDIO_CD);
        // Keeps the job flag set while the message is open; WriteLoop clears it afterwards.
        Ctrl()->SetJobRunning(TRUE);
        Box(IDS_MSG_15253, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    return Box(IDS_MSG_15055, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
}

int CWriteSequence::FinishBootDisc()
{
    // What is written is the compilation, not the folder the list happens to show: an empty
    // folder there must not end the job as if the disc had been written.
    if (!m_pDoc->GetDataRoot()) return 0;
    if (!WriteOnce()) {
        Eject();
        m_pDoc->RefreshDriveMedia(m_nTarget);
        Ctrl()->SetJobRunning(TRUE);
        Box(IDS_MSG_15254, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    return Box(IDS_MSG_15062, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
}

// Like the other two, returns 1 for a further copy, but holds the busy flag while its boxes are
// open.
int CWriteSequence::FinishDataDisc()
{
    CMainFrameCtrl* pCtrl = Ctrl();
    if (!WriteOnce()) {
        EjectAndRefresh();
        pCtrl->SetBusy(TRUE);
        Box(IDS_MSG_15254, MB_OK | MB_ICONINFORMATION);
        pCtrl->SetBusy(FALSE);
        return 0;
    }
    const int state = m_pDoc->GetWriteState();
    // A run that extended an existing session ends with a message; no further copy is offered.
    if (state == WRITESTATE_MERGE || state == WRITESTATE_IMPORTED) {
        pCtrl->SetBusy(TRUE);
        Box(IDS_MSG_15186, MB_OK | MB_ICONINFORMATION);
        pCtrl->SetBusy(FALSE);
        return 0;
    }
    pCtrl->SetBusy(TRUE);
    const int answer = Box(IDS_MSG_15055, MB_YESNO | MB_ICONQUESTION);
    pCtrl->SetBusy(FALSE);
    Eject();
    return answer == IDYES ? 1 : 0;
}
