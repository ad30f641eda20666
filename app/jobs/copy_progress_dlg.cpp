/*
 * Follows one pass of a copy job in a modal dialog with a bar for the pass and one for the whole
 * job. Each tick of a one-second timer samples the engine, CopyPassBars turns the sample into two
 * positions from 0 to 1000, and the phase text and elapsed time follow. When the pass is no longer
 * running, the tick reports a failure and closes the dialog with the engine's result. The free
 * functions decide from their arguments alone. The mode and pass fields are read from OnInitDialog
 * on, so they must be set before RunProgress.
 */
#include "jobs/copy_progress_dlg.h"

#include "devio/clock.h"
#include "keep_awake.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/modes.h"

namespace {

constexpr unsigned long long kBarRange = 1000;
// The total bar stops short of the end until the last pass is done.
constexpr unsigned long long kRunningCap = 950;
// Blocks a session's lead-in/lead-out (b) and the disc's closing (c) are worth on the bar.
constexpr unsigned long long kSessionWeight = 13500;
constexpr unsigned long long kClosingWeight = 20200;
// The drive reports its closing progress as 0..65535.
constexpr unsigned long long kDriveProgressRange = 65535;
constexpr int kBusyRereads = 100;

bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool IsRecordingPhase(DWORD phase)
{
    return phase == ORV_PHASE_WRITING || phase == ORV_PHASE_SYNCHRONIZING || phase == ORV_PHASE_CLOSING ||
           phase == ORV_PHASE_IMAGE;
}

bool IsReadingPhase(DWORD phase) { return phase == ORV_PHASE_RIP || phase == ORV_PHASE_READ_DISC; }

// Scales a part to 0..1000 and caps it there: 300 of 1,200 gives 250, 1,300 of 1,200 gives 1000.
// An empty whole gives 0.
unsigned long long Share(unsigned long long part, unsigned long long whole)
{
    if (whole == 0)
        return 0;
    const unsigned long long d = part * kBarRange / whole;
    return d < kBarRange ? d : kBarRange;
}

// Places the pass on its bar in blocks. The closing of session 1 is worth cw and that of each
// later session b, so the last one ends exactly at W once D has reached T. Three sessions with
// 300,000 blocks make W = 300,000 + 27,000 + 20,200 = 347,200.
unsigned long long CurrentPosition(const CopyPassSample& p)
{
    const _SESSIONTRACKPROGRESS& c = p.counters;
    const unsigned long long s = c.CurrentSession, S = c.SessionCount, D = c.BlocksDone, T = c.TotalBlocks;
    const unsigned long long position = p.position;
    // A single session without the flag gets no weights, and its closing then adds nothing to the
    // bar.
    const bool weighted = S != 1 || p.weightedSingleSession;
    const unsigned long long b = weighted ? kSessionWeight : 0;
    const unsigned long long cw = weighted ? kClosingWeight : 0;
    const unsigned long long W = T + b * (S > 0 ? S - 1 : 0) + cw;
    const bool done = p.status == ORV_PROGRESS_DONE;

    switch (p.phase) {
    case ORV_PHASE_WRITING:
    case ORV_PHASE_SYNCHRONIZING: {
        if (p.phase == ORV_PHASE_SYNCHRONIZING && done && s == S)
            return kBarRange;
        // No block count from the engine: with plainProgress the pass's own position and total
        // serve instead, and synchronizing then counts as full.
        if (T == 0) {
            if (!p.plainProgress || p.total == 0)
                return 0;
            return p.phase == ORV_PHASE_WRITING ? Share(position, p.total) : kBarRange;
        }
        // Sessions 0 and 1 are taken out first, because the unsigned s - 2 below would wrap for
        // them.
        if (s == 0)
            return 0;
        if (s == 1)
            return Share(D + position, W);
        return Share(b * (s - 2) + D + cw + position, W);
    }
    case ORV_PHASE_CLOSING:
        if (T == 0)
            return done && s == S ? kBarRange : 0;
        if (s == 0)
            return 0;
        // With one weighted session and D = T = 300,000, a drive position of 32,767 gives 10,099 +
        // 300,000 of 320,200, which is 968.
        if (s == 1)
            return Share(cw * position / kDriveProgressRange + D, W);
        return Share(b * (s - 2) + D + b * position / kDriveProgressRange + cw, W);
    case ORV_PHASE_RIP:
    case ORV_PHASE_READ_DISC:
    case ORV_PHASE_COMPARE:
        if (p.total != 0)
            return Share(position, p.total);
        return done ? kBarRange : 0;
    default:
        return 0;
    }
}

}  // namespace

// Each pass owns an equal part of the total bar: at 600 in the second of three passes it stands at
// 333 + 200 = 533. A pass count of 0 leaves it at 0.
CopyBarPositions CopyPassBars(const CopyPassSample& sample)
{
    const unsigned long long d = CurrentPosition(sample);
    CopyBarPositions bars = {static_cast<int>(d), 0};
    if (sample.passCount == 0)
        return bars;
    const unsigned long long base = static_cast<unsigned long long>(sample.passIndex) * kBarRange / sample.passCount;
    unsigned long long total = d / sample.passCount + base;
    // The second of two passes at 980 comes to 990 and is held at 950 until the status is no
    // longer running.
    if (sample.status == ORV_PROGRESS_RUNNING && total > kRunningCap)
        total = kRunningCap;
    bars.total = static_cast<int>(total);
    return bars;
}

// 0 means no text for this mode and phase; the tick then shows only the common part.
UINT CopyPhaseText(int nMode, DWORD phase)
{
    switch (phase) {
    case ORV_PHASE_WRITING:
        return nMode == MODE_DISC_BACKUP ? IDS_MSG_15190 : nMode == MODE_IMAGE_TO_DISC ? IDS_MSG_15194 : 0;
    case ORV_PHASE_SYNCHRONIZING:
    case ORV_PHASE_CLOSING:
        return IDS_MSG_15190;
    case ORV_PHASE_RIP:
    case ORV_PHASE_READ_DISC:
        return nMode == MODE_DISC_BACKUP ? IDS_MSG_15189 : nMode == MODE_DISC_TO_IMAGE ? IDS_MSG_15193 : 0;
    case ORV_PHASE_COMPARE:
        return IDS_MSG_15191;
    default:
        return 0;
    }
}

// Picks the text by what the pass was doing; 0 leaves the report without one, as for a reading
// phase in MODE_IMAGE_TO_DISC.
UINT CopyFailureMessage(int nMode, DWORD phase)
{
    const bool recording = IsRecordingPhase(phase);
    const bool reading = IsReadingPhase(phase);
    const bool comparing = phase == ORV_PHASE_COMPARE;
    if (!recording && !reading && !comparing)
        return 0;
    switch (nMode) {
    case MODE_DISC_BACKUP:
        return recording ? IDS_MSG_15153 : reading ? IDS_MSG_15158 : IDS_MSG_15154;
    case MODE_DISC_TO_IMAGE:
        return IDS_MSG_15222;
    case MODE_IMAGE_TO_DISC:
        return recording ? IDS_MSG_15153 : reading ? 0 : IDS_MSG_15154;
    default:
        return 0;
    }
}

UINT CopyCancelQuestion(DWORD phase) { return IsRecordingPhase(phase) ? IDS_MSG_15218 : IDS_MSG_15235; }

BEGIN_MESSAGE_MAP(CCopyProgressDlg, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(IDCANCEL, &CCopyProgressDlg::OnCancelButton)
END_MESSAGE_MAP()

CCopyProgressDlg::CCopyProgressDlg()
    : CDialog(IDD), m_nMode(0), m_dwPassCount(1), m_dwPassIndex(0), m_bPlainProgress(FALSE),
      m_bWeightedSingleSession(FALSE), m_dwStartTick(0), m_dwPauseStart(0), m_dwPauseEnd(0), m_hProgress(nullptr),
      m_dwBase(0)
{
    // Lasts as long as the object, not just the dialog on screen; the destructor ends it.
    vorUi::KeepSystemAwake();
}

CCopyProgressDlg::~CCopyProgressDlg() { vorUi::AllowSystemSleep(); }

void CCopyProgressDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COPY_CURRENT_PROGRESS, m_currentBar);
    DDX_Control(pDX, IDC_COPY_TOTAL_PROGRESS, m_totalBar);
}

// Returns 0 without showing the dialog for a null or all-ones handle; m_hProgress is set only
// while DoModal runs.
int CCopyProgressDlg::RunProgress(HPROGRESS hProgress)
{
    if (!IsValid(hProgress))
        return 0;
    m_hProgress = hProgress;
    const int result = static_cast<int>(DoModal());
    m_hProgress = nullptr;
    return result;
}

BOOL CCopyProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    const UINT title = m_nMode == MODE_DISC_BACKUP     ? IDS_MSG_15291
                       : m_nMode == MODE_DISC_TO_IMAGE ? IDS_MSG_15292
                                                       : IDS_MSG_15293;
    CString text;
    text.LoadString(title);
    SetWindowText(text);
    m_currentBar.SetRange32(0, static_cast<int>(kBarRange));
    m_totalBar.SetRange32(0, static_cast<int>(kBarRange));
    if (m_dwPassCount != 0) {
        // The total bar starts where the earlier passes ended: index 1 of 2 gives 500.
        m_dwBase = static_cast<DWORD>(static_cast<unsigned long long>(m_dwPassIndex) * kBarRange / m_dwPassCount);
        m_totalBar.SetPos(static_cast<int>(m_dwBase));
        SetTimer(IDT_COPY_POLL, 1000);
    }
    return TRUE;
}

void CCopyProgressDlg::OnTimer(UINT_PTR)
{
    CopyPassSample sample = {};
    unsigned long phase = 0, position = 0, total = 0;
    sample.status = PRG_GetProgressStatus(m_hProgress, &phase, &position, &total);
    PRG_GetSessionTrackProgress(m_hProgress, &sample.counters);
    sample.phase = phase;
    sample.position = position;
    sample.total = total;
    sample.plainProgress = m_bPlainProgress;
    sample.weightedSingleSession = m_bWeightedSingleSession;
    sample.passCount = m_dwPassCount;
    sample.passIndex = m_dwPassIndex;

    const CopyBarPositions bars = CopyPassBars(sample);
    m_currentBar.SetPos(bars.current);
    m_totalBar.SetPos(bars.total);

    CString text, part;
    if (const UINT id = CopyPhaseText(m_nMode, phase))
        text.LoadString(id);
    part.LoadString(IDS_MSG_15195);
    SetDlgItemText(IDC_COPY_PHASE, text + part);

    if (IsRecordingPhase(phase) || IsReadingPhase(phase) || phase == ORV_PHASE_COMPARE) {
        const DWORD now = devio::GetTickCount();
        // 0 means the clock has not started; it starts at the first tick in a working phase, so
        // earlier phases do not count.
        if (m_dwStartTick == 0) {
            m_dwStartTick = now;
        } else {
            const bool paused = m_dwPauseStart != 0 || m_dwPauseEnd != 0;
            // A pause moves the start forward by its length: start 10,000 with a pause from 15,000
            // to 18,000 counts from 13,000.
            const DWORD from = paused ? m_dwStartTick + (m_dwPauseEnd - m_dwPauseStart) : m_dwStartTick;
            SetDlgItemText(IDC_COPY_ELAPSED, FormatElapsedTime(from, now));
        }
    }

    if (sample.status == ORV_PROGRESS_RUNNING)
        return;

    DWORD result = PRG_GetProgressErrorCode(m_hProgress);
    // Stopped before the waits and the report below, so no new tick starts a second ending.
    KillTimer(IDT_COPY_POLL);
    for (int i = 0; i < kBusyRereads && result == ORV_ERR_BUSY; ++i) {
        devio::Sleep(10);
        result = PRG_GetProgressErrorCode(m_hProgress);
    }
    if (sample.status == ORV_PROGRESS_DONE) {
        if (m_dwPassCount == m_dwPassIndex + 1) {
            // Both bars full; a pass without a size still gets a range to fill.
            const int range = total ? static_cast<int>(total) : static_cast<int>(kBarRange);
            m_currentBar.SetRange32(0, range);
            m_currentBar.SetPos(range + 100);
            m_totalBar.SetRange32(0, static_cast<int>(kBarRange));
            m_totalBar.SetPos(static_cast<int>(kBarRange) + 100);
            UpdateWindow();
            devio::Sleep(1000);
        }
        devio::Sleep(500);
    } else if (sample.status == ORV_PROGRESS_ERROR) {
        ReportFailure(result, phase);
    }
    if (::IsWindow(m_hWnd))
        EndDialog(static_cast<int>(result));
}

void CCopyProgressDlg::ReportFailure(DWORD result, DWORD phase)
{
    // Neither result is reported here; the caller still gets it through EndDialog.
    if (result == ORV_OK || result == ORV_ERR_NEEDS_FULL_ERASE)
        return;
    const DWORD lastError = ::GetLastError();
    if (result == ORV_ERR_COMMAND_FAILED) {
        CString message;
        if (const UINT id = CopyFailureMessage(m_nMode, phase))
            message.LoadString(id);
        CErrorObject(ERRSRC_COPY_PROGRESS_DLG, 615, result, lastError, DRV_GetLastCommandError(nullptr), message,
                     m_hWnd);
        return;
    }
    CErrorObject(ERRSRC_COPY_PROGRESS_DLG, 621, result, CString(), lastError, m_hWnd);
}

void CCopyProgressDlg::OnCancelButton()
{
    unsigned long phase = 0;
    PRG_GetProgressStatus(m_hProgress, &phase, nullptr, nullptr);
    // The question depends on the phase at the click: recording has its own.
    const UINT question = CopyCancelQuestion(phase);
    CString text;
    text.LoadString(question);
    if (OrvMessageBox(m_hWnd, text, AfxGetAppTitle(), MB_YESNO | MB_ICONWARNING, question) != IDYES)
        return;
    // The pass ends through the poll; a refused request leaves it running, as the user sees.
    PRG_CancelProgress(m_hProgress);
}
