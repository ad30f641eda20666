// Refuses: no job is started through it.
#include "jobs/copy_progress_dlg.h"

CCopyProgressDlg::CCopyProgressDlg()
    : m_nMode(0), m_dwPassCount(1), m_dwPassIndex(0), m_bPlainProgress(FALSE), m_bWeightedSingleSession(FALSE),
      m_dwStartTick(0), m_dwPauseStart(0), m_dwPauseEnd(0)
{
}
CCopyProgressDlg::~CCopyProgressDlg() = default;
// IDCANCEL is what a cancelled dialog returns, so the refusal reads as a cancelled copy; the
// handle is ignored.
int CCopyProgressDlg::RunProgress(HPROGRESS) { return IDCANCEL; }
