// Stand-ins of the one-question dialogs, the write control column and the write sequence;
// modal answers come from the job script.
#include "afxwin.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/write_ctrl_wnd.h"
#include "jobs/write_sequence.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "standins/job_script.h"
#include "standins/job_standins.h"
#include "standins/pane_standins.h"

#include <cwchar>
#include <string>

JobStandInRecord& JobStandIns()
{
    static JobStandInRecord record;
    return record;
}

IMPLEMENT_DYNCREATE(CWriteCtrlWnd, CWnd)
CWriteCtrlWnd::CWriteCtrlWnd() = default;
CWriteCtrlWnd::~CWriteCtrlWnd() = default;
int CWriteCtrlWnd::CreateControls()
{
    PaneLog().calls.emplace_back("CWriteCtrlWnd::CreateControls");
    return 1;
}
int CWriteCtrlWnd::SetMode(int nMode)
{
    PaneLog().calls.emplace_back("CWriteCtrlWnd::SetMode " + std::to_string(nMode));
    return 1;
}
int CWriteCtrlWnd::SetCapacity(ULONGLONG ullCapacity)
{
    JobStandIns().capacities.push_back(ullCapacity);
    return 1;
}
int CWriteCtrlWnd::FillSizeList()
{
    ++JobStandIns().fillSizeListCalls;
    return JobStandIns().fillSizeListResult;
}
void CWriteCtrlWnd::EnableRecordButtons(BOOL bEnable)
{
    m_bWriteEnabled = bEnable;
    m_bImageEnabled = bEnable;
}
LRESULT CWriteCtrlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_WRITE_CTRL, this);
    return CWnd::WindowProc(message, wParam, lParam);
}

CWriteSequence::CWriteSequence() : m_pDoc(GetAppDocument()), m_pMainWnd(AfxGetMainWnd()) {}
CWriteSequence::~CWriteSequence() = default;
int CWriteSequence::Run(int nMode)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!m_pDoc || !pCtrl) return 0;
    // The job flag and the busy flag stay set while the job runs, as the real sequence keeps them.
    pCtrl->SetJobRunning(TRUE);
    pCtrl->SetBusy(TRUE);
    JobStandIns().flagsDuringJob.emplace_back(pCtrl->IsJobRunning(), pCtrl->IsBusy());
    int result = 0;
    switch (nMode) {
    case MODE_AUDIO_CD: result = m_pDoc->WriteAudioCd(&pCtrl->m_audioSettings); break;
    case MODE_DATA_DISC: result = m_pDoc->WriteDataDisc(&pCtrl->m_dataSettings); break;
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC: result = m_pDoc->RunCopyJob(&pCtrl->m_copySettings, nMode); break;
    case MODE_DISC_TO_IMAGE: result = m_pDoc->RunCopyJob(nullptr, nMode); break;
    default: break;
    }
    pCtrl->SetBusy(FALSE);
    pCtrl->SetJobRunning(FALSE);
    JobStandIns().jobResults.push_back(result);
    JobScript::Current().Log("CWriteSequence::Run mode=%d result=%d", nMode, result);
    return 1;
}
